// The property bar on the selection: what its controls show, and each
// confirmed edit, picked item or clicked button applied in one undo step.
#include "tests/editor/document/pages/PageTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace testpages;

namespace {

// Records what the document shows in each control.
class RecordingBar : public IPropertyBar {
public:
    // -99 marks a member that the call did not concern; it is kept distinct from -1, which the
    // document passes for "no item selected".
    struct Shown {
        std::string text;
        int item = -99;
        int state = -99;
        bool enabled = true;
    };
    // Keyed by control id, and a later call replaces the whole entry. A missing id means the
    // document did not write that control since the last clear.
    std::map<int, Shown> shown;
    // 0 means that no control has the focus.
    int focused = 0;
    std::vector<std::string> fonts = {"Arial", "Courier New", "Times New Roman"};
    bool HasFocus(int id) const override { return id == focused; }
    void SetEdit(int id, const std::string& text, bool enabled) override { shown[id] = {text, -99, -99, enabled}; }
    void SetComboItem(int id, int item, bool enabled) override { shown[id] = {"", item, -99, enabled}; }
    // Case-insensitive prefix search that starts at item 1 and comes to item 0 last: with three
    // fonts the order is 1, 2, 0. "Courier" finds "Courier New" at 1, and "arial" is found at k =
    // 3, since 3 % 3 = 0. An empty name matches the first item tried; an empty list gives -1.
    int FindFontItem(const std::string& name) const override
    {
        for (size_t k = 1; k <= fonts.size(); ++k) {
            const std::string& f = fonts[k % fonts.size()];
            if (f.size() >= name.size() && strncasecmp(f.c_str(), name.c_str(), name.size()) == 0)
                return static_cast<int>(k % fonts.size());
        }
        return -1;
    }
    void SetButton(int id, int state, bool enabled) override { shown[id] = {"", -99, state, enabled}; }
};

struct Bar : SheetFixture {
    RecordingBar bar;
    // Clearing first ensures that what a test reads comes from this showing and not from an
    // earlier one. The returned reference is the member itself, so f.bar.shown can be read
    // afterwards without showing again.
    RecordingBar& Show()
    {
        bar.shown.clear();
        doc->ShowPropertyBar(bar);
        return bar;
    }
    // Goes through the command's update handler, as a menu would, so the tests see whether an undo
    // step exists without looking into the stack.
    bool UndoEnabled()
    {
        DocCmdUI ui;
        doc->OnUpdateEditUndo(ui);
        return ui.enabled;
    }
    // The extents hold the minimum and maximum of X, then those of Y: indices 0 to 3.
    double MinX() const { return doc->m_selectionExtents[0]; }
    double Width() const { return doc->m_selectionExtents[1] - doc->m_selectionExtents[0]; }
};

TEST(PropertyBar, NoSelectionEmptiesAndDisablesEveryControl)
{
    Bar f;
    // The square is in the drawing but not selected, so it is the empty selection, not an empty
    // drawing, that blanks the bar.
    f.Add(testdoc::MakeSquare(0, 0, 10));
    f.doc->RebuildPropertySheet();
    const auto& shown = f.Show().shown;
    // at() throws for an id that was not recorded, so the loop also requires the document to write
    // each of these controls.
    for (int id : {kBarX, kBarY, kBarZ, kBarDX, kBarDY, kBarDZ, kBarText}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(shown.at(id).text, "");
        EXPECT_FALSE(shown.at(id).enabled);
    }
    for (int id : {kBarColour, kBarLineType, kBarThickness, kBarLayer, kBarFont, kBarSize, kBarBold, kBarItalic}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(shown.at(id).enabled);
    }
    EXPECT_FALSE(f.doc->ApplyPropertyBarEdit(kBarX, "5"));
    EXPECT_FALSE(f.UndoEnabled());
}

TEST(PropertyBar, MixedColoursShowNothingAndAPickGivesItToBoth)
{
    Bar f;
    const int line = f.Add(testdoc::MakeSquare(0, 0, 10));
    const int text = f.Add(MakeText("abc", 10));
    f.doc->GetEntity(line)->SetColour(1);
    f.doc->GetEntity(text)->SetColour(2);
    f.Select({line, text});
    // Colours 1 and 2 differ, so no item is shown, but the list stays enabled: picking from it is
    // how both get the same colour.
    EXPECT_EQ(f.Show().shown.at(kBarColour).item, -1);
    EXPECT_TRUE(f.bar.shown.at(kBarColour).enabled);
    EXPECT_TRUE(f.doc->ApplyPropertyBarItem(kBarColour, 4, "4"));
    EXPECT_EQ(f.doc->GetEntity(line)->GetColour(), 4);
    EXPECT_EQ(f.doc->GetEntity(text)->GetColour(), 4);
    EXPECT_EQ(f.Show().shown.at(kBarColour).item, 4) << "the summary follows the change";
    // The line type concerns the line only.
    EXPECT_TRUE(f.doc->ApplyPropertyBarItem(kBarLineType, 2, "2"));
    EXPECT_EQ(f.doc->GetEntity(line)->GetLineType(), 2);
    EXPECT_EQ(f.doc->GetEntity(text)->GetLineType(), 0);
    // One undo step per change.
    f.doc->OnEditUndo();
    // One undo takes back the line type and leaves the earlier colour change in place, which shows
    // that the two were separate steps.
    EXPECT_EQ(f.doc->GetEntity(line)->GetLineType(), 0);
    EXPECT_EQ(f.doc->GetEntity(line)->GetColour(), 4);
}

// dX of a 10 mm wide square becomes 20: about its centre with anchor 4,
// about its left edge with anchor 6.
TEST(PropertyBar, SizeEditScalesAboutTheAnchor)
{
    struct Case {
        int anchor;
        double minX;
    };
    // The scale is 20 / 10 = 2. About the centre, x = 5, the left edge goes from 0 to 5 - 5 * 2 =
    // -5; about the left edge, x = 0, it stays at 0.
    for (const Case c : {Case{4, -5.0}, Case{6, 0.0}}) {
        SCOPED_TRACE(c.anchor);
        Bar f;
        f.Select({f.Add(testdoc::MakeSquare(0, 0, 10))});
        f.doc->m_anchor = c.anchor;
        EXPECT_TRUE(f.doc->ApplyPropertyBarEdit(kBarDX, "20"));
        EXPECT_NEAR(f.Width(), 20.0, 1e-9);
        EXPECT_NEAR(f.MinX(), c.minX, 1e-9);
        EXPECT_EQ(f.Show().shown.at(kBarDX).text, "20.00");
        EXPECT_EQ(f.doc->m_selectionExtents[3] - f.doc->m_selectionExtents[2], 10.0) << "Y untouched";
    }
}

TEST(PropertyBar, EditsThatChangeNothingTakeNoStep)
{
    Bar f;
    // 10.123 does not fit the two decimals shown, so an unwanted rewrite from the rounded text
    // would shift the square and be noticed.
    f.Select({f.Add(testdoc::MakeSquare(10.123, 0, 10))});
    // Label, then typed text; the label's start also chooses the control. A width of 10.0004
    // counts as the present 10, and a width of 0 is ignored because nothing can be scaled to it.
    const char* unchanged[][2] = {
        {"dX zero", "0"}, {"dX same", "10.0004"}, {"X empty", ""}, {"X not a number", "abc"}, {"X blank", "   "},
        {"X with a letter inside", "15O00"}, {"dX a number and more", "20 mm"}, {"X nan", "nan"},
        {"X inf", "inf"}, {"X hexadecimal", "0x10"}, {"X exponent", "1e2"}, {"X two commas", "12,5,0"},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c[0]);
        const int id = std::string(c[0]).rfind("dX", 0) == 0 ? kBarDX : kBarX;
        EXPECT_FALSE(f.doc->ApplyPropertyBarEdit(id, c[1]));
        EXPECT_NEAR(f.MinX(), 10.123, 1e-9);
        EXPECT_FALSE(f.UndoEnabled());
    }
    // The shown value, confirmed as it is, still moves by the rounding.
    EXPECT_EQ(f.Show().shown.at(kBarX).text, "10.12");
    // 10.12 differs from the stored 10.123 by 0.003, which is enough to count as a move.
    EXPECT_TRUE(f.doc->ApplyPropertyBarEdit(kBarX, "10.12"));
    EXPECT_NEAR(f.MinX(), 10.12, 1e-9);
}

// A confirmed position is read as every window reads a number: the comma as the point.
TEST(PropertyBar, PositionTakesTheNumberTypedEitherWay)
{
    const struct {
        const char* typed;
        double minX;
    } cases[] = {{"12,5", 12.5}, {"12.5", 12.5}, {" -7,25 ", -7.25}, {"150000,5", 150000.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new document for each text, so the undo state seen at the end comes from this edit
        // alone.
        Bar f;
        f.Select({f.Add(testdoc::MakeSquare(10.123, 0, 10))});
        EXPECT_TRUE(f.doc->ApplyPropertyBarEdit(kBarX, c.typed));
        EXPECT_NEAR(f.MinX(), c.minX, 1e-9);
        EXPECT_TRUE(f.UndoEnabled());
    }
}

TEST(PropertyBar, PositionIsFromTheCoordinateOrigin)
{
    Bar f;
    // The bar shows positions relative to this origin: 150 - 100 = 50. A typed 60 is converted
    // back the same way, to 160 in the drawing.
    f.doc->m_origin[0] = 100.0;
    f.Select({f.Add(testdoc::MakeSquare(150, 0, 10))});
    EXPECT_EQ(f.Show().shown.at(kBarX).text, "50.00");
    // While the user types, the value is not shown again over the typing.
    f.bar.focused = kBarX;
    // Show has just cleared the record, so a count of 0 proves that the focused control was not
    // written at all.
    EXPECT_EQ(f.Show().shown.count(kBarX), 0u);
    EXPECT_TRUE(f.doc->ApplyPropertyBarEdit(kBarX, "60"));
    EXPECT_NEAR(f.MinX(), 160.0, 1e-9);
    f.doc->OnEditUndo();
    EXPECT_NEAR(f.doc->GetEntity(0)->GetExtents()[0], 150.0, 1e-9);
}

TEST(PropertyBar, BoldMixedIsIndeterminateAndTheButtonCycleApplies)
{
    Bar f;
    // The third argument is the bold flag: one bold and one plain text make the button show 2, the
    // indeterminate state.
    const int a = f.Add(MakeText("un", 10, 1));
    const int b = f.Add(MakeText("deux", 12, 0));
    const int d = f.Add(MakeDimension("Arial"));
    f.Select({a, b, d});
    EXPECT_EQ(f.Show().shown.at(kBarBold).state, 2);
    EXPECT_EQ(f.bar.shown.at(kBarSize).item, -1) << "sizes differ";
    EXPECT_TRUE(f.bar.shown.at(kBarSize).enabled);
    // Click: indeterminate becomes off, then on.
    EXPECT_TRUE(f.doc->ApplyPropertyBarButton(kBarBold, 0));
    EXPECT_EQ(f.Show().shown.at(kBarBold).state, 0);
    EXPECT_TRUE(f.doc->ApplyPropertyBarButton(kBarBold, 1));
    EXPECT_EQ(f.Show().shown.at(kBarBold).state, 1);
    // The texts are already bold, so the call must return false and not record an empty undo step.
    EXPECT_FALSE(f.doc->ApplyPropertyBarButton(kBarBold, 1)) << "same state: no step";
    // Size item 13 is 14 mm, for both texts.
    EXPECT_TRUE(f.doc->ApplyPropertyBarItem(kBarSize, 13, "14"));
    EXPECT_EQ(static_cast<CTexte*>(f.doc->GetEntity(a))->GetSize(), 14.0);
    EXPECT_EQ(static_cast<CTexte*>(f.doc->GetEntity(b))->GetSize(), 14.0);
}

TEST(PropertyBar, TextEditChangesTheOneSelectedText)
{
    Bar f;
    const int t = f.Add(MakeText("abc", 10));
    f.Select({t});
    EXPECT_EQ(f.Show().shown.at(kBarText).text, "abc");
    // An empty text is refused, so the entity keeps "abc".
    EXPECT_FALSE(f.doc->ApplyPropertyBarEdit(kBarText, ""));
    EXPECT_TRUE(f.doc->ApplyPropertyBarEdit(kBarText, "xyz"));
    EXPECT_EQ(f.Show().shown.at(kBarText).text, "xyz");
    // Accents typed in the bar are held as drawings store texts, and shown back as typed.
    EXPECT_TRUE(f.doc->ApplyPropertyBarEdit(kBarText, "Gravé"));
    // The accented letter is stored as the single byte E9, not as the two bytes it takes in UTF-8.
    EXPECT_STREQ(static_cast<CTexte*>(f.doc->GetEntity(t))->GetText(), "Grav\xE9");
    EXPECT_EQ(f.Show().shown.at(kBarText).text, "Gravé");
    // The typed and stored texts must be compared in the same encoding; byte by byte they differ
    // at the accent, and confirming an unchanged text would add an undo step.
    EXPECT_FALSE(f.doc->ApplyPropertyBarEdit(kBarText, "Gravé"));  // the same text: no step
}

}  // namespace
