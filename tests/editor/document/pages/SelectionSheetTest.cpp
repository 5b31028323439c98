// The document's property sheet on the selection, driven through the Propriétés command:
// which pages it holds, what it gathers from the selected entities, and what OK writes back.
#include "tests/editor/document/pages/PageTestSupport.h"

#include "editor/geometry/Vector.h"

#include <gtest/gtest.h>

#include <QTabWidget>

#include <cstdio>
#include <vector>

using namespace testpages;
using ui::testing::Script;

namespace {

constexpr unsigned kSheet = 30090;

struct PageSetCase {
    const char* name;
    std::vector<int> kinds;   // 0 line, 1 text, 2 hatching, 3 dimension
    std::vector<std::string> titles;
    bool textBar;
};

TEST(PropertySheetPages, PagesFollowTheSelection)
{
    const PageSetCase cases[] = {
        {"nothing", {}, {"Brut et grille", "Dessin", "Texte", "Hachure", "Cotation", "Surface", "Usinage"}, false},
        {"line and text", {0, 1}, {"Géométrie", "Dessin", "Texte"}, true},
        {"two texts", {1, 1}, {"Géométrie", "Texte"}, false},
        {"hatching and dimension", {2, 3}, {"Géométrie", "Hachure", "Cotation"}, false},
    };
    for (const PageSetCase& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f;
        std::vector<int> indices;
        for (int kind : c.kinds) {
            if (kind == 0)
                indices.push_back(f.Add(testdoc::MakeSquare(0, 0, 10)));
            else if (kind == 1)
                indices.push_back(f.Add(MakeText("abc", 10)));
            else if (kind == 2)
                indices.push_back(f.Add(MakeHatch(30)));
            else
                indices.push_back(f.Add(MakeDimension("Arial")));
        }
        for (int i : indices)
            f.doc->SelectEntity(i, false);
        f.doc->RebuildPropertySheet();
        EXPECT_EQ(f.Titles(), c.titles);
        EXPECT_EQ(f.frame.textBarShown, c.textBar ? 1 : 0);
    }
}

TEST(PropertySheetPages, DifferingValuesAreShownEmptyAndKept)
{
    SheetFixture f;
    const int a = f.Add(MakeText("un", 10));
    const int b = f.Add(MakeText("deux", 12, 1));
    const int h1 = f.Add(MakeHatch(30));
    const int h2 = f.Add(MakeHatch(45));
    const int d1 = f.Add(MakeDimension("Courier"));
    const int d2 = f.Add(MakeDimension("Courier"));
    f.Select({a, b, h1, h2, d1, d2});
    EXPECT_DOUBLE_EQ(f.sheet.m_texte.m_size, 0.0);
    EXPECT_TRUE(f.sheet.m_texte.m_text.empty());
    EXPECT_DOUBLE_EQ(f.sheet.m_hachure.m_angle, CDlgHachure::kEmpty);
    EXPECT_DOUBLE_EQ(f.sheet.m_hachure.m_spacing, 2.0);
    EXPECT_EQ(f.sheet.m_cotation.m_font, "Courier");
    EXPECT_EQ(f.sheet.m_texte.m_style[0], 1);   // one of the texts is bold
    EXPECT_EQ(f.doc->m_common.bold, 2);
    EXPECT_EQ(f.doc->m_common.textIndex, -1);
    EXPECT_FALSE(f.doc->m_common.textCommon);
    EXPECT_FALSE(f.doc->m_common.fontCommon);   // Arial texts, Courier dimensions

    Script script;
    script.OnDialog(kSheet).Page(1).Press(ui::IDOK);
    f.doc->OnProperties();
    EXPECT_TRUE(script.Done()) << script.Report();
    auto text = [&](int i) { return static_cast<CTexte*>(f.doc->GetEntity(i)); };
    EXPECT_DOUBLE_EQ(text(a)->GetSize(), 10.0);
    EXPECT_DOUBLE_EQ(text(b)->GetSize(), 12.0);
    EXPECT_STREQ(text(a)->GetText(), "un");
    EXPECT_STREQ(text(b)->GetText(), "deux");
    EXPECT_DOUBLE_EQ(static_cast<CHachure*>(f.doc->GetEntity(h1))->GetAngle(), 30.0);
    EXPECT_DOUBLE_EQ(static_cast<CHachure*>(f.doc->GetEntity(h2))->GetAngle(), 45.0);
    // Untouched style flags are not written: the plain text stays plain.
    std::uint8_t st[4];
    text(a)->GetStyleFlags(st);
    EXPECT_EQ(st[0], 0);
}

TEST(PropertySheetPages, LongTextIsKeptWholeUnlessEdited)
{
    const std::string longText = std::string(90, 'a') + "é";
    struct Case { const char* typed; std::string expected; };
    for (const Case& c : {Case{nullptr, longText}, Case{"court", "court"}}) {
        SheetFixture f;
        const int t = f.Add(MakeText(longText.c_str(), 10));
        f.Select({t});
        Script script;
        auto& step = script.OnDialog(kSheet).Page(1);
        if (c.typed != nullptr)
            step.Set(1092, c.typed);
        step.Press(ui::IDOK);
        ASSERT_EQ(f.doc->ApplyPropertySheet(), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(static_cast<CTexte*>(f.doc->GetEntity(t))->GetText(), c.expected);
    }
}

// A text as drawings hold it (Windows-1252) is shown with its accents on the page and in the
// property bar's text, and a text typed on the page is stored the same way.
TEST(PropertySheetPages, TextsKeepTheirAccents)
{
    SheetFixture f;
    const int t = f.Add(MakeText("Ch\xEAne", 10));
    f.Select({t});
    EXPECT_EQ(f.sheet.m_texte.m_text, "Chêne");
    EXPECT_EQ(f.doc->m_common.text, "Chêne");
    Script script;
    script.OnDialog(kSheet).Page(1).Set(1092, "Hêtre à 30°").Press(ui::IDOK);
    ASSERT_EQ(f.doc->ApplyPropertySheet(), 0);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_STREQ(static_cast<CTexte*>(f.doc->GetEntity(t))->GetText(), "H\xEAtre \xE0 30\xB0");
}

TEST(PropertySheetPages, CommonFontOfDimensions)
{
    SheetFixture f;
    const int d1 = f.Add(MakeDimension("Courier"));
    const int d2 = f.Add(MakeDimension("Courier"));
    f.Select({d1, d2});
    EXPECT_EQ(f.doc->m_common.font, "Courier");
    EXPECT_TRUE(f.doc->m_common.fontCommon);
}

TEST(PropertySheetPages, FontDialogStyleIsWrittenToEveryText)
{
    SheetFixture f;
    const int a = f.Add(MakeText("un", 10));
    const int b = f.Add(MakeText("deux", 12, 1));
    f.Select({a, b});
    // "Police..." answered OK with the bold shown: both texts become bold.
    Script script;
    script.OnDialog(kSheet).Page(1).Click(1053).Press(ui::IDOK);
    f.doc->OnProperties();
    EXPECT_TRUE(script.Done()) << script.Report();
    for (int i : {a, b}) {
        std::uint8_t st[4];
        static_cast<CTexte*>(f.doc->GetEntity(i))->GetStyleFlags(st);
        EXPECT_EQ(st[0], 1) << i;
    }
}

class PlacementTest : public ::testing::Test {
protected:
    SheetFixture f;
    int line = -1;
    void SetUp() override
    {
        // A box from (10, 20) to (50, 50): 40 x 30, plus a second entity left alone.
        line = f.Add(testdoc::MakePolyline({10, 20, 0, 50, 50, 0}));
        f.Add(testdoc::MakeSquare(200, 200, 5));
        f.Select({line});
    }
    const double* Box() { return f.doc->GetEntity(line)->GetExtents(); }
    // The number fields of the "Géométrie" page, as the sheet opens on it.
    std::vector<ui::testing::NumberField> GeometryFields()
    {
        std::vector<ui::testing::NumberField> fields;
        Script look;
        look.OnDialog(kSheet)
            .Look([&fields](QWidget* w) {
                if (auto* tabs = w->findChild<QTabWidget*>())
                    fields = ui::testing::NumberFields(tabs->currentWidget());
            })
            .Press(ui::IDCANCEL);
        f.doc->ApplyPropertySheet();
        EXPECT_TRUE(look.Done()) << look.Report();
        return fields;
    }
};

TEST_F(PlacementTest, UntouchedOkMovesNothing)
{
    // A box whose corners do not fall on thousandths.
    auto odd = testdoc::MakePolyline({0.12345, 0.98765, 0, 3.33333, 7.77777, 0});
    const int o = f.Add(std::move(odd));
    f.doc->DeselectAll();
    f.Select({o});
    Script script;
    script.OnDialog(kSheet).Press(ui::IDOK);
    ASSERT_EQ(f.doc->ApplyPropertySheet(), 0);
    EXPECT_TRUE(script.Done()) << script.Report();
    const double* x = f.doc->GetEntity(o)->GetExtents();
    EXPECT_EQ(x[0], 0.12345);
    EXPECT_EQ(x[1], 3.33333);
    EXPECT_EQ(x[2], 0.98765);
    EXPECT_EQ(x[3], 7.77777);
}

TEST_F(PlacementTest, PositionOfTheCentreAndScaleAboutIt)
{
    struct Case { int anchor; const char* x; const char* y; const char* dimX; double box[4]; };
    const Case cases[] = {
        // Centre (30, 35) moved to (100, 100).
        {4, "100", "100", "40", {80, 120, 85, 115}},
        // Centre kept, X doubled about it.
        {4, "30", "35", "80", {-10, 70, 20, 50}},
        // Top-left corner (10, 50) to (0, 0).
        {0, "0", "0", "40", {0, 40, -30, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        f.doc->m_anchor = c.anchor;
        f.doc->RebuildPropertySheet();
        Script script;
        script.OnDialog(kSheet).Set(1021, c.x).Set(1019, c.y).Set(1025, c.dimX).Press(ui::IDOK);
        ASSERT_EQ(f.doc->ApplyPropertySheet(), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(Box()[k], c.box[k], 1e-9) << k;
        EXPECT_EQ(f.doc->m_anchor, c.anchor);
        f.doc->OnEditUndo();
        f.doc->SelectEntity(line, false);
        f.doc->RebuildPropertySheet();
    }
}

// Every number of the "Géométrie" page: a text that is not one number of its range is refused
// with a message naming the field, the sheet stays open, and nothing moves.
TEST_F(PlacementTest, EveryNumberTakesOnlyOneNumberOfItsRange)
{
    const std::vector<ui::testing::NumberField> fields = GeometryFields();
    ASSERT_GE(fields.size(), 6u);
    const std::vector<double> box(Box(), Box() + 6);
    for (const ui::testing::NumberField& field : fields) {
        if (!field.enabled)
            continue;
        ASSERT_FALSE(field.name.empty()) << field.id;
        // A position may lie anywhere a drawing does; a dimension has its range.
        const bool position = field.id == 1021 || field.id == 1019 || field.id == 1020;
        ASSERT_EQ(field.hasRange, !position) << field.name;
        const std::vector<std::string> refused = ui::testing::TextsRefusedBy(field);
        for (const std::string& text : refused) {
            SCOPED_TRACE(field.name + " \"" + text + "\"");
            Script script;
            script.OnDialog(kSheet).Set(field.id, text).Press(ui::IDOK).Press(ui::IDCANCEL);
            f.doc->ApplyPropertySheet();
            EXPECT_TRUE(script.Done()) << script.Report();
            ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
            EXPECT_TRUE(ui::testing::NamesField(script.Messages()[0].text, field))
                << script.Messages()[0].text;
            EXPECT_EQ(std::vector<double>(Box(), Box() + 6), box);
        }
    }
}

// Every number of the "Géométrie" page takes what a user types for a number (its range's
// ends, a comma or a point): OK takes it, and a position is stored as that number.
TEST_F(PlacementTest, EveryNumberTakesEachWayOfWritingANumber)
{
    const std::vector<ui::testing::NumberField> fields = GeometryFields();
    const auto member = [this](unsigned id) {
        const CGeometry& g = f.sheet.m_geometry;
        switch (id) {
        case 1021: return g.m_position[0];
        case 1019: return g.m_position[1];
        case 1020: return g.m_position[2];
        case 1025: return g.m_dimensions[0];
        case 1026: return g.m_dimensions[1];
        default: return g.m_dimensions[2];
        }
    };
    for (const ui::testing::NumberField& field : fields) {
        if (!field.enabled)
            continue;
        std::vector<ui::testing::TakenText> taken = ui::testing::TextsTakenBy(field);
        if (!field.hasRange) {
            // Far beyond 100 m from the origin, where a drawing's file may place it.
            taken.push_back({"150000", 150000});
            taken.push_back({"-2500000,25", -2500000.25});
        } else {
            // A dimension above the stock's largest: a drawing may be of any size.
            taken.push_back({"6000", 6000});
            taken.push_back({"250000,5", 250000.5});
        }
        for (const ui::testing::TakenText& t : taken) {
            SCOPED_TRACE(field.name + " \"" + t.text + "\"");
            Script script;
            // Proportions off: the typed dimension alone is stored.
            script.OnDialog(kSheet).Check(1030, 0).Set(field.id, t.text).Press(ui::IDOK);
            ASSERT_EQ(f.doc->ApplyPropertySheet(), 0);
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_TRUE(script.Messages().empty()) << script.Report();
            // A position is stored as typed; a dimension is then the selection's, rescaled.
            if (!field.hasRange)
                EXPECT_DOUBLE_EQ(member(field.id), t.value);
            DocCmdUI undo;
            f.doc->OnUpdateEditUndo(undo);
            if (undo.enabled)
                f.doc->OnEditUndo();
            f.doc->DeselectAll();
            f.Select({line});
        }
    }
}

// A selection far from the origin or larger than any stock, or a hatching whose stored angle
// is beyond a turn, opens a sheet whose OK works and changes nothing.
TEST(PropertySheetPages, StoredValuesOfAnyDrawingKeepOkWorking)
{
    struct Case {
        const char* name;
        bool hatch;
        double where, angle;
        double side = 10;
    } cases[] = {
        {"150 m from the origin", false, 150000, 0},
        {"3 km to the left", false, -3000000, 0},
        {"hatching at 725 degrees", true, 0, 725},
        {"hatching at -1080 degrees", true, 0, -1080},
        {"6 m wide", false, 0, 0, 6000},          // wider than any stock
        {"2 km wide, far away", false, -3000000, 0, 2000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f;
        const int i = c.hatch ? f.Add(MakeHatch(c.angle)) : f.Add(testdoc::MakeSquare(c.where, 0, c.side));
        f.Select({i});
        const std::vector<double> box(f.doc->GetEntity(i)->GetExtents(), f.doc->GetEntity(i)->GetExtents() + 6);
        Script script;
        script.OnDialog(kSheet).Page(c.hatch ? 1 : 0).Press(ui::IDOK);
        f.doc->OnProperties();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        EXPECT_EQ(std::vector<double>(f.doc->GetEntity(i)->GetExtents(), f.doc->GetEntity(i)->GetExtents() + 6), box);
        if (c.hatch)
            EXPECT_DOUBLE_EQ(static_cast<CHachure*>(f.doc->GetEntity(i))->GetAngle(), c.angle);
    }
}

// The hatching's angle takes any number a drawing may hold, typed either way; an empty one
// leaves the angle, and what is no number is refused naming the field.
TEST(PropertySheetPages, HatchingAngleTakesAnyNumber)
{
    struct Case {
        const char* typed;
        bool taken;
        double angle;
    } cases[] = {
        {"12,5", true, 12.5},   {"12.5", true, 12.5}, {"725", true, 725},   {"-360", true, -360},
        {"-1080,5", true, -1080.5}, {"", true, 30},     {"nan", false, 30},   {"inf", false, 30},
        {"0x10", false, 30},    {"15O00", false, 30}, {"-1000000", false, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SheetFixture f;
        const int h = f.Add(MakeHatch(30));
        f.Select({h});
        Script script;
        auto& step = script.OnDialog(kSheet).Page(1).Set(1125, c.typed).Press(ui::IDOK);
        if (!c.taken)
            step.Press(ui::IDCANCEL);
        f.doc->OnProperties();
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), c.taken ? 0u : 1u) << script.Report();
        if (!c.taken)
            EXPECT_EQ(script.Messages()[0].text.rfind("Champ « Angle (degrés) » :\n", 0), 0u) << script.Messages()[0].text;
        EXPECT_DOUBLE_EQ(static_cast<CHachure*>(f.doc->GetEntity(h))->GetAngle(), c.angle);
    }
}

// The hatching's spacing: more than 0, and any larger spacing a drawing may hold is kept.
TEST(PropertySheetPages, HatchingSpacingIsMoreThanZero)
{
    struct Case {
        const char* typed;
        double stored;
        bool taken;
        double spacing;
    } cases[] = {
        {"0", 1, false, 1},          {"-1", 1, false, 1},        {"0,0", 1, false, 1},
        {"0,5", 1, true, 0.5},       {"12.5", 1, true, 12.5},    {"20000", 1, true, 20000},
        {nullptr, 50000, true, 50000},  // a stored large spacing, the sheet left as shown
        // Stored spacings finer than the decimals shown, the sheet left as shown: kept exactly,
        // never read back from their rounded text (0.000 would be refused).
        {nullptr, 0.0003, true, 0.0003}, {nullptr, 1.23456, true, 1.23456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "as stored");
        SheetFixture f;
        auto hatch = MakeHatch(30);
        hatch->SetSpacing(c.stored);
        const int h = f.Add(std::move(hatch));
        f.Select({h});
        Script script;
        auto& step = script.OnDialog(kSheet).Page(1);
        if (c.typed)
            step.Set(1133, c.typed);
        step.Press(ui::IDOK);
        if (!c.taken)
            step.Press(ui::IDCANCEL);
        f.doc->OnProperties();
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), c.taken ? 0u : 1u) << script.Report();
        if (!c.taken)
            EXPECT_EQ(script.Messages()[0].text.rfind("Champ « Espacement (mm) » :\n", 0), 0u)
                << script.Messages()[0].text;
        EXPECT_DOUBLE_EQ(static_cast<CHachure*>(f.doc->GetEntity(h))->GetSpacing(), c.spacing);
    }
}

TEST_F(PlacementTest, ZeroHeightIsNeverScaled)
{
    const int flat = f.Add(testdoc::MakePolyline({0, 5, 0, 10, 5, 0}));
    f.doc->DeselectAll();
    f.Select({flat});
    Script script;
    script.OnDialog(kSheet).Set(1026, "30").Press(ui::IDOK);
    ASSERT_EQ(f.doc->ApplyPropertySheet(), 0);
    const double* x = f.doc->GetEntity(flat)->GetExtents();
    EXPECT_DOUBLE_EQ(x[2], 5.0);
    EXPECT_DOUBLE_EQ(x[3], 5.0);
}

TEST_F(PlacementTest, ColourAndMoveAreOneUndoStepAndCancelChangesNothing)
{
    {
        Script script;
        script.OnDialog(kSheet).Set(1021, "999").Page(1).Set(1039, "Bleu").Press(ui::IDCANCEL);
        EXPECT_EQ(f.doc->ApplyPropertySheet(), -1);
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    EXPECT_DOUBLE_EQ(Box()[0], 10.0);
    EXPECT_NE(f.doc->GetEntity(line)->GetColour(), 3);
    // The page left during the cancelled showing shows the drawing again.
    EXPECT_NE(f.sheet.m_geometry.m_position[0], 999.0);

    f.doc->m_anchor = 0;
    f.doc->RebuildPropertySheet();
    {
        Script script;
        script.OnDialog(kSheet).Set(1021, "10").Page(1).Set(1039, "Bleu").Press(ui::IDOK);
        EXPECT_EQ(f.doc->ApplyPropertySheet(), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    EXPECT_EQ(f.doc->GetEntity(line)->GetColour(), 3);
    EXPECT_DOUBLE_EQ(Box()[0], 10.0);
    EXPECT_TRUE(f.doc->IsModified());
    f.doc->OnEditUndo();
    EXPECT_NE(f.doc->GetEntity(line)->GetColour(), 3);
}

TEST(PropertySheetDefaults, NoSelectionWritesTheDrawingDefaults)
{
    SheetFixture f;
    f.doc->RebuildPropertySheet();
    Script script;
    script.OnDialog(kSheet)
        .Set(1000, "200")
        .Page(1)
        .Set(1039, "Rouge")
        .Select(1040, 7)
        .Page(3)
        .Set(1125, "")      // hatch angle left empty: the default stays
        .Set(1133, "2,5,0")   // refused: not one number
        .Press(ui::IDOK)
        .Set(1133, "2")
        .Press(ui::IDOK);
    ASSERT_EQ(f.doc->ApplyPropertySheet(), 0);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_DOUBLE_EQ(f.doc->GetStockX(), 200.0);
    EXPECT_EQ(f.doc->m_drawingDefaults.colour, 1);
    EXPECT_DOUBLE_EQ(f.doc->m_drawingDefaults.thickness, 2.5);
    EXPECT_DOUBLE_EQ(f.doc->m_hatchDefaults.angle, 45.0);
    EXPECT_DOUBLE_EQ(f.doc->m_hatchDefaults.spacing, 2.0);
    EXPECT_TRUE(f.doc->IsModified());
    EXPECT_EQ(f.frame.attrColour, 1);
    EXPECT_EQ(f.doc->m_undoStack[0], nullptr);   // no undo step for defaults
}

TEST(PropertySheetDefaults, MachiningModuleMaterialAndMargins)
{
    struct Case { int materials; size_t pages; };
    for (const Case& c : {Case{0, 1u}, Case{2, 7u}}) {
        SheetFixture f;
        GetCaoAppServices().moduleFlag = 1;
        f.doc->materialStoreReader = [n = c.materials](std::vector<std::string>& names) {
            names.assign(static_cast<size_t>(n), "Acier");
            if (n > 1)
                names[1] = "Alu";
            return n;
        };
        f.doc->RebuildPropertySheet();
        EXPECT_EQ(f.Titles().size(), c.pages);
        if (c.materials > 0) {
            Script script;
            script.OnDialog(kSheet).Set(1237, "Alu").Click(1262).Press(ui::IDOK);
            script.OnDialog(266).Set(1268, "2").Press(ui::IDOK);
            ASSERT_EQ(f.doc->ApplyPropertySheet(), 0);
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_EQ(f.doc->GetMaterialName(), "Alu");
            EXPECT_DOUBLE_EQ(f.doc->m_stockMargins[5], 2.0);
        }
        GetCaoAppServices().moduleFlag = 0;
    }
}

TEST(PropertySheetDefaults, OutOfRangeKeepsTheSheetAndChangesNothing)
{
    SheetFixture f;
    f.doc->RebuildPropertySheet();
    const double before = f.doc->GetStockX();
    Script script;
    script.OnDialog(kSheet).Set(1000, "6000").Press(ui::IDOK).Press(ui::IDCANCEL);
    EXPECT_EQ(f.doc->ApplyPropertySheet(), -1);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_NE(script.Messages()[0].text.find("5000"), std::string::npos);
    EXPECT_DOUBLE_EQ(f.doc->GetStockX(), before);
}

TEST(PropertySheetCommand, EnabledOnlyBelowTheDrawingModes)
{
    SheetFixture f;
    for (const auto& [mode, enabled] : std::vector<std::pair<int, bool>>{{1, true}, {9, true}, {10, false}, {20, false}}) {
        f.doc->m_interaction.mode = mode;
        DocCmdUI state;
        f.doc->OnUpdateProperties(state);
        EXPECT_EQ(state.enabled, enabled) << mode;
    }
}

}  // namespace
