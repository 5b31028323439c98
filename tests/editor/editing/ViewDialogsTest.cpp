// The layers dialog driven by its command, the print scale dialog and the
// numeric entry sheet answered by script.
#include "EditingTestSupport.h"

#include "editor/editing/ViewDialogs.h"

#include <QToolButton>
#include <QWidget>

using namespace edittest;
using ui::testing::Script;

namespace {

std::vector<bool> Visibility(CCaoDoc& doc)
{
    std::vector<bool> v;
    for (int k = 0; k < doc.GetLayerCount(); ++k)
        v.push_back(doc.IsLayerVisible(k));
    return v;
}

TEST_F(EditingTest, LayersDialogWritesTheVisibilityOnOkOnly)
{
    ASSERT_GE(Doc().GetLayerCount(), 3);
    Doc().SetLayerVisible(1, false);
    const std::vector<bool> before = Visibility(Doc());
    const std::vector<bool> none(before.size(), false);
    std::vector<bool> row2 = before;
    row2[2] = !row2[2];
    struct Case {
        const char* name;
        std::vector<unsigned> clicks;
        int toggledRow;
        int press;
        std::vector<bool> expected;
    } cases[] = {
        {"Aucun then OK", {CDlgCalques::kIdNone}, -1, ui::IDOK, none},
        {"Tous then Annuler", {CDlgCalques::kIdAll}, -1, ui::IDCANCEL, before},
        {"Aucun then Annuler", {CDlgCalques::kIdNone}, -1, ui::IDCANCEL, before},
        {"one row clicked", {}, 2, ui::IDOK, row2},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < Doc().GetLayerCount(); ++k)
            Doc().SetLayerVisible(k, before[static_cast<size_t>(k)]);
        Script s;
        auto& step = s.OnDialog(kIddCalques);
        for (unsigned id : c.clicks)
            step.Click(id);
        if (c.toggledRow >= 0)
            step.Select(CDlgCalques::kIdList, c.toggledRow);
        step.Press(c.press);
        ASSERT_TRUE(Run(kCmdLayers));
        ASSERT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(Visibility(Doc()), c.expected) << c.name;
    }
}

TEST_F(EditingTest, LayersDialogWithoutDocumentListsTheDefaultNames)
{
    CDlgCalques dlg;
    ASSERT_TRUE(dlg.EnsureWindow());
    const ui::ListBox list = dlg.GetListBox(CDlgCalques::kIdList);
    ASSERT_EQ(list.GetCount(), 8);
    EXPECT_EQ(list.GetText(0), "Dessin");
    EXPECT_EQ(list.GetText(7), "Plan 4");
    EXPECT_EQ(list.GetSelCount(), 8);
    dlg.DestroyWindow();
}

// A scale the view kept out of the range, left as shown, is kept by OK whether the page is
// fitted or not; only what is typed is checked.
TEST_F(EditingTest, PrintScaleIsCheckedUnlessFittedToThePage)
{
    for (int fit : {0, 1}) {
        SCOPED_TRACE(fit);
        CDlgEchelleImpression dlg;
        dlg.scale = 5;  // what the view kept, out of range
        dlg.fitToPage = fit;
        Script s;
        s.OnDialog(kIddEchelleImpression).Press(ui::IDOK);
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        ASSERT_TRUE(s.Done()) << s.Report();
        EXPECT_TRUE(s.Messages().empty()) << s.Report();
        EXPECT_EQ(dlg.scale, 5);
    }
    // Anything but one whole number of 10 to 1000 is refused, the message naming the scale.
    for (const char* typed : {"15O00", "abc", "", "-1", "1001", "9", "50.5"}) {
        SCOPED_TRACE(typed);
        CDlgEchelleImpression dlg;
        dlg.scale = 100;
        Script s;
        s.OnDialog(kIddEchelleImpression).Set(CDlgEchelleImpression::kIdScale, typed).Press(ui::IDOK).Press(ui::IDCANCEL);
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
        ASSERT_TRUE(s.Done()) << s.Report();
        ASSERT_EQ(s.Messages().size(), 1u);
        EXPECT_EQ(s.Messages()[0].text, "Champ « Echelle (%) » :\nEntrez un entier compris entre 10 et 1000.");
        EXPECT_EQ(dlg.scale, 100);
    }
    // A scale in range is taken; the check box disables the edit.
    CDlgEchelleImpression dlg;
    dlg.scale = 100;
    Script s;
    s.OnDialog(kIddEchelleImpression).Set(CDlgEchelleImpression::kIdScale, "250").Press(ui::IDOK);
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(dlg.scale, 250);
}

TEST_F(EditingTest, CoordinateFieldsReadCommasRefuseWhatIsPartlyANumberAndLeaveEmptyFieldsEmpty)
{
    struct Case {
        const char* typed;
        bool accepted;
        double value;
    } cases[] = {
        {"12,5", true, 12.5},
        {"1,5,2", false, 0},   // partly a number: refused
        {"15O00", false, 0},
        {" 4,5 ", true, 4.5},
        {"", true, kEmptyCoordinate},
        {"12.5", true, 12.5},
        {"-32,25", true, -32.25},
        // A long coordinate is read whole, not cut after its 18th character.
        {"0000000000000000012,5", true, 12.5},
        {"1000000000000000000000000", true, 1e24},
        {"000000000000000000012,5mm", false, 0},
        {"-3.25e1", false, 0},   // an exponent is no number a user types
        {"nan", false, 0},
        {"inf", false, 0},
        {"0x10", false, 0},
        {"abc", false, 0},
        {"-1000000", false, 0},
        {"-2000000", false, 0},
    };
    for (const Case& c : cases) {
        CAbsolu page;
        page.x = 7.0;
        CAccro sheet("Saisie numérique");
        sheet.AddPage(&page);
        Script s;
        auto& step = s.OnDialog(kIddAccro).Set(CAbsolu::kIdX, c.typed).Press(ui::IDOK);
        if (!c.accepted)
            step.Press(ui::IDCANCEL);
        const int result = sheet.DoModal();
        ASSERT_TRUE(s.Done()) << c.typed << s.Report();
        EXPECT_EQ(result, c.accepted ? ui::IDOK : ui::IDCANCEL) << c.typed;
        EXPECT_EQ(page.x, c.accepted ? c.value : 7.0) << c.typed;
        ASSERT_EQ(s.Messages().size(), c.accepted ? 0u : 1u) << c.typed;
        if (!c.accepted)
            EXPECT_EQ(s.Messages()[0].text.rfind("Champ « X » :\n", 0), 0u) << s.Messages()[0].text;
    }
}

TEST_F(EditingTest, CoordinateFieldsShowThreeDecimalsAndZFollowsTheMode)
{
    CAbsolu page;
    page.x = 1.0 / 3.0;
    page.y = kEmptyCoordinate;
    page.z = 4.0004;
    page.is3D = 0;
    ASSERT_TRUE(page.EnsureWindow());
    EXPECT_EQ(page.GetDlgItemText(CAbsolu::kIdX), "0.333");
    EXPECT_EQ(page.GetDlgItemText(CAbsolu::kIdY), "");
    EXPECT_EQ(page.GetDlgItemText(CAbsolu::kIdZ), "4.000");
    EXPECT_FALSE(page.GetDlgItem(CAbsolu::kIdZ).IsWindowEnabled());
    // The greyed Z keeps the value it holds, not the rounded text it shows.
    ASSERT_TRUE(page.UpdateData(true));
    EXPECT_EQ(page.z, 4.0004);
    page.DestroyWindow();
    // A coordinate of any size is shown whole, and OK reads back the same one.
    for (const double far : {1e60, 1e300, -999999.5}) {
        CAbsolu large;
        large.x = 1.0;
        large.y = far;
        ASSERT_TRUE(large.EnsureWindow());
        const std::string shown = large.GetDlgItemText(CAbsolu::kIdY);
        EXPECT_EQ(shown.substr(shown.size() - 4), far == -999999.5 ? ".500" : ".000") << far;
        ASSERT_TRUE(large.UpdateData(true)) << far;
        EXPECT_EQ(large.y, far);
        large.DestroyWindow();
    }
}

}  // namespace

// The document's numeric entry opens the sheet on the page asked for, shows
// the values it is given and hands back what was typed on OK only.
TEST_F(EditingTest, TheDocumentsNumericEntryOpensTheSheetOnItsPage)
{
    struct Case {
        int page;
        unsigned id;
        const char* typed;
        int slot;
        int button;
        double expected;
    } cases[] = {
        {0, CAbsolu::kIdX, "12,5", 0, ui::IDOK, 12.5},
        {1, CRelatif::kIdDeltaY, "-4", 4, ui::IDOK, -4.0},
        {2, CPolaire::kIdDistance, "", 7, ui::IDOK, kEmptyCoordinate},
        {2, CPolaire::kIdAngle, "30", 6, ui::IDCANCEL, 45.0},
    };
    for (const Case& c : cases) {
        NumericEntryValues v;
        v.is3D = false;
        v.values[2] = 3.0;     // Z, kept in XY-only mode
        v.values[6] = 45.0;
        v.values[7] = 10.0;
        Script s;
        s.OnDialog(kIddAccro).Set(c.id, c.typed).Press(c.button);
        const bool ok = Doc().GetDialogs()->AskNumericEntry(v, c.page);
        ASSERT_TRUE(s.Done()) << c.typed << s.Report();
        EXPECT_EQ(ok, c.button == ui::IDOK);
        EXPECT_EQ(v.values[c.slot], c.expected) << c.typed;
        EXPECT_EQ(v.values[2], 3.0);
    }
}

// Holding an arrow of the scale's spin button steps faster with time: by 1,
// then 10 after 2 s, 20 after 5 s and 50 after 10 s, within 10 to 1000. An
// arrow steps from the number typed in the field, or from the last one when
// the text is not one whole number.
TEST_F(EditingTest, PrintScaleSpinAcceleratesWhileHeld)
{
    double now = 0.0;
    ui::SpinButton::SetClock([&now] { return now; });
    struct Case {
        int start;
        const char* typed;  // nullptr: the field as shown
        const char* arrow;
        double heldFor;
        int expected;
    } cases[] = {
        {100, nullptr, "spin-up", 0.0, 101},     // pressed once
        {100, nullptr, "spin-up", 1.0, 102},     // press, then one repeat by 1
        {100, nullptr, "spin-up", 3.0, 111},
        {100, nullptr, "spin-down", 6.0, 79},
        {100, nullptr, "spin-up", 10.5, 151},
        {995, nullptr, "spin-up", 10.5, 1000},   // held at the top of the range
        {12, nullptr, "spin-down", 10.5, 10},
        {100, " 250 ", "spin-up", 0.0, 251},
        {100, "5000", "spin-down", 0.0, 999},
        {100, "15O00", "spin-up", 0.0, 101},
        {100, "25abc", "spin-down", 0.0, 99},
        {100, "2,5", "spin-up", 0.0, 101},
        {100, "", "spin-up", 0.0, 101},
    };
    for (const Case& c : cases) {
        CDlgEchelleImpression dlg;
        dlg.scale = c.start;
        ASSERT_TRUE(dlg.EnsureWindow());
        if (c.typed != nullptr)
            dlg.SetDlgItemText(CDlgEchelleImpression::kIdScale, c.typed);
        auto* arrow = dlg.GetEdit(CDlgEchelleImpression::kIdScale).Widget()->findChild<QToolButton*>(c.arrow);
        ASSERT_NE(arrow, nullptr);
        now = 100.0;
        emit arrow->pressed();
        if (c.heldFor > 0.0) {
            now += c.heldFor;
            emit arrow->clicked();  // one repeat of the held arrow
        }
        emit arrow->released();
        emit arrow->clicked();      // the click at the release steps no further
        ASSERT_TRUE(dlg.UpdateData(true)) << c.heldFor;
        EXPECT_EQ(dlg.scale, c.expected) << (c.typed ? c.typed : "") << " " << c.arrow << " " << c.heldFor;
    }
    ui::SpinButton::SetClock(nullptr);
}
