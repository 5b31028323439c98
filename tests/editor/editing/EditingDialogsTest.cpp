// The transformation dialogs: range checks on OK, the keep-proportions
// factors, and the interlocks between their controls.
#include "EditingTestSupport.h"

#include <QAbstractButton>

#include <cstdio>
#include <functional>
#include <memory>

using namespace edittest;
using testdoc::MakePolyline;
using ui::testing::Script;

namespace {

// A click on a check box or radio button of an open dialog, as the user makes it.
void Click(ui::Dialog& dlg, unsigned id)
{
    // ClickButton hands back an error text, empty when the click went through. A failed ASSERT
    // leaves this helper but not the calling test, which goes on with its next line.
    ASSERT_EQ(ui::testing::ClickButton(dlg.GetDlgItem(id)), "");
}

bool IsEnabled(const ui::Dialog& dlg, unsigned id) { return dlg.GetDlgItem(id).IsWindowEnabled(); }

TEST_F(EditingTest, NoDuplicationCountBelowOneEvenWithoutDuplication)
{
    // The duplicate box is never ticked here, yet a copy count of 0 still makes OK refuse, so the
    // count is checked whether or not it will be used.
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Select({a});
    // The answers are queued before Run because the dialog is modal: Run does not return until the
    // script has closed it.
    Script s;
    s.OnDialog(kIddTranslation)
        .Set(CDlgTranslation::kIdDeltaX, "5")
        .Set(CDlgTranslation::kIdCopies, "0")
        .Press(ui::IDOK)       // refused: the dialog stays
        .Press(ui::IDCANCEL);
    ASSERT_TRUE(Run(kCmdTranslation));
    ASSERT_TRUE(s.Done()) << s.Report();
    // One message for two presses: the refused OK speaks, the Cancel is silent.
    ASSERT_EQ(s.Messages().size(), 1u);
    EXPECT_NE(s.Messages()[0].text.find("100"), std::string::npos) << s.Messages()[0].text;
    // The 5 typed for delta X was valid in itself, but a dialog left by Cancel must not write to
    // the remembered values, so the first component stays 0.
    EXPECT_EQ(Doc().m_memory.translation[0], 0.0);
    EXPECT_FALSE(CanUndo());
}

TEST_F(EditingTest, ScaleFactorsOutsideTheRangeAreRefused)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 10, 0}));
    Select({a});
    Script s;
    // 0.0005 lies below the range and brings the one message expected further down; 1000 is still
    // accepted, and the second OK stores it.
    s.OnDialog(kIddEchelle)
        .Set(CDlgEchelle::kIdScaleX, "0.0005")
        .Press(ui::IDOK)  // refused
        .Set(CDlgEchelle::kIdScaleX, "1000")
        .Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdScale));
    ASSERT_TRUE(s.Done()) << s.Report();
    EXPECT_EQ(s.Messages().size(), 1u);
    EXPECT_EQ(Doc().m_memory.scale[0], 1000.0);
}

TEST_F(EditingTest, LeavingAFactorWithKeepProportionsSetsTheOthers)
{
    // The second point is (10, 10, 1), so the z factor shows in the result as well as the x
    // factor.
    const int a = Add(MakePolyline({0, 0, 0, 10, 10, 1}));
    Doc().m_anchor = 6;
    // The remembered flag opens the dialog with keep-proportions already on. Typing 2.5 in Y and
    // then leaving that field for OK is what carries the factor to X and Z.
    Doc().m_memory.keepProportions = 1;
    Select({a});
    Script s;
    s.OnDialog(kIddEchelle).Set(CDlgEchelle::kIdScaleY, "2.5").Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdScale));
    ASSERT_TRUE(s.Done()) << s.Report();
    for (double f : Doc().m_memory.scale)
        EXPECT_EQ(f, 2.5);
    // The same index still gives the polyline, now scaled in place. With anchor 6 the point (0, 0,
    // 0) stays fixed, so x goes from 10 to 10 * 2.5 = 25 and z from 1 to 2.5.
    const double* p = static_cast<CPolyligne*>(Doc().GetEntity(a))->GetPoints();
    EXPECT_DOUBLE_EQ(p[3], 25.0);
    EXPECT_DOUBLE_EQ(p[5], 2.5);
}

TEST_F(EditingTest, CheckingKeepProportionsTakesTheFirstPositiveFactor)
{
    struct Case {
        double x, y, z, expected;
    };
    // The search runs x, y, z and skips zero and negative factors: {0, 3, 4} gives 3, {2, 3, 4}
    // gives 2, and {-1, 0, 0.5} gets as far as z for 0.5.
    const Case cases[] = {{0, 3, 4, 3}, {2, 3, 4, 2}, {-1, 0, 0.5, 0.5}};
    for (const Case& c : cases) {
        CDlgEchelle dlg;
        dlg.scaleX = c.x;
        dlg.scaleY = c.y;
        dlg.scaleZ = c.z;
        Script s;
        // Ticking the box replaces all three factors before OK checks them, which is why OK passes
        // even in the cases that start with 0 or -1.
        s.OnDialog(kIddEchelle).Check(CDlgEchelle::kIdKeep).Press(ui::IDOK);
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        ASSERT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(dlg.scaleX, c.expected) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(dlg.scaleY, c.expected);
        EXPECT_EQ(dlg.scaleZ, c.expected);
        EXPECT_EQ(dlg.keepProportions, 1);
    }
}

TEST_F(EditingTest, TheZFieldFollowsTheThreeDimensionalMode)
{
    for (int is3D : {0, 1}) {
        CDlgTranslation translation;
        // The flag has to be set before EnsureWindow, which builds the controls without running
        // the dialog, so their state can be read directly.
        translation.zEnabled = is3D;
        ASSERT_TRUE(translation.EnsureWindow());
        EXPECT_EQ(IsEnabled(translation, CDlgTranslation::kIdDeltaZ), is3D != 0);
        CDlgEchelle scale;
        scale.zEnabled = is3D;
        ASSERT_TRUE(scale.EnsureWindow());
        EXPECT_EQ(IsEnabled(scale, CDlgEchelle::kIdScaleZ), is3D != 0);
    }
}

TEST_F(EditingTest, StandardSymmetriesExcludeEachOtherWithoutDuplication)
{
    struct Case {
        int copy;
        int horizontal, vertical;  // after checking horizontal, then vertical
    };
    // Without duplication the later click wins, so vertical replaces horizontal (0, 1). With
    // duplication both stay ticked (1, 1), as several copies can be made at once.
    for (const Case& c : {Case{0, 0, 1}, Case{1, 1, 1}}) {
        CDlgSymetrie dlg;
        dlg.type = 0;
        dlg.copy = c.copy;
        ASSERT_TRUE(dlg.EnsureWindow());
        Click(dlg, CDlgSymetrie::kIdHorizontal);
        Click(dlg, CDlgSymetrie::kIdVertical);
        EXPECT_EQ(dlg.IsDlgButtonChecked(CDlgSymetrie::kIdHorizontal), c.horizontal) << c.copy;
        EXPECT_EQ(dlg.IsDlgButtonChecked(CDlgSymetrie::kIdVertical), c.vertical) << c.copy;
        // Turning duplication off keeps the first of several.
        if (c.copy != 0) {
            // All three boxes are now ticked, and the next click takes duplication from on to off.
            // Horizontal survives although origin was clicked last, unlike the case without
            // duplication, where the last click wins.
            Click(dlg, CDlgSymetrie::kIdOrigin);
            Click(dlg, CDlgSymetrie::kIdCopy);
            EXPECT_EQ(dlg.IsDlgButtonChecked(CDlgSymetrie::kIdHorizontal), 1);
            EXPECT_EQ(dlg.IsDlgButtonChecked(CDlgSymetrie::kIdVertical), 0);
            EXPECT_EQ(dlg.IsDlgButtonChecked(CDlgSymetrie::kIdOrigin), 0);
        }
    }
}

TEST_F(EditingTest, OtherSymmetryTypesDisableTheStandardBoxesWithoutClearingThem)
{
    CDlgSymetrie dlg;
    dlg.type = 0;
    dlg.horizontal = 1;
    dlg.showCentre = 1;
    ASSERT_TRUE(dlg.EnsureWindow());
    // The radio buttons have consecutive ids starting at kIdType, so kIdType + n selects type n.
    Click(dlg, CDlgSymetrie::kIdType + 1);  // "axe quelconque"
    for (unsigned id : {CDlgSymetrie::kIdHorizontal, CDlgSymetrie::kIdVertical, CDlgSymetrie::kIdOrigin,
                        CDlgSymetrie::kIdShowCentre})
        EXPECT_FALSE(IsEnabled(dlg, id)) << id;
    // The ticks must outlast the disabling, so that going back to the standard type finds the
    // earlier choices again.
    EXPECT_EQ(dlg.IsDlgButtonChecked(CDlgSymetrie::kIdHorizontal), 1);
    EXPECT_EQ(dlg.IsDlgButtonChecked(CDlgSymetrie::kIdShowCentre), 1);
    Click(dlg, CDlgSymetrie::kIdType);  // "standards"
    EXPECT_TRUE(IsEnabled(dlg, CDlgSymetrie::kIdHorizontal));
    // Opened on a plane, the boxes start disabled.
    CDlgSymetrie plane;
    // No click happens here: the boxes must get their state from the type when the window is
    // built, not just from a change of radio button.
    plane.type = 2;
    ASSERT_TRUE(plane.EnsureWindow());
    EXPECT_FALSE(IsEnabled(plane, CDlgSymetrie::kIdVertical));
}

TEST_F(EditingTest, CircularTranslationNeedsTheShownCentre)
{
    CDlgRotation dlg;
    ASSERT_TRUE(dlg.EnsureWindow());
    EXPECT_FALSE(IsEnabled(dlg, CDlgRotation::kIdCircular));
    Click(dlg, CDlgRotation::kIdShowCentre);
    // This has to be an ASSERT, since the clicks that follow need an enabled box.
    ASSERT_TRUE(IsEnabled(dlg, CDlgRotation::kIdCircular));
    Click(dlg, CDlgRotation::kIdCircular);
    Click(dlg, CDlgRotation::kIdShowCentre);  // unchecked: cleared and disabled
    EXPECT_FALSE(IsEnabled(dlg, CDlgRotation::kIdCircular));
    // Unlike the symmetry boxes, which keep their ticks while greyed, this one must lose its tick
    // along with the centre it depends on.
    EXPECT_EQ(dlg.IsDlgButtonChecked(CDlgRotation::kIdCircular), 0);
}

// Every number of the transformation dialogs, opened by their commands over a selection: a
// text that is not one number of the field's range is refused with a message naming the
// field, and the drawing is left as it was.
TEST_F(EditingTest, EveryTransformNumberTakesOnlyOneNumberOfItsRange)
{
    const struct {
        const char* name;
        unsigned command, dialog;
    } windows[] = {
        {"translation", kCmdTranslation, kIddTranslation},
        {"échelle", kCmdScale, kIddEchelle},
        {"rotation", kCmdRotation, kIddRotation},
    };
    for (const auto& w : windows) {
        const int a = Add(MakePolyline({0, 0, 0, 10, 10, 1}));
        Select({a});
        std::vector<ui::testing::NumberField> fields;
        {
            // A first opening just lists the number fields and cancels. The block ends this script
            // before the next ones are made, while the list, declared outside, lives on.
            Script look;
            look.OnDialog(w.dialog)
                .Look([&fields](QWidget* window) { fields = ui::testing::NumberFields(window); })
                .Press(ui::IDCANCEL);
            ASSERT_TRUE(Run(w.command));
            ASSERT_TRUE(look.Done()) << w.name << look.Report();
        }
        ASSERT_FALSE(fields.empty()) << w.name;
        for (const ui::testing::NumberField& f : fields) {
            // A greyed field takes no typing, so there is nothing to refuse.
            if (!f.enabled)
                continue;
            const std::string where = std::string(w.name) + " / " + f.name;
            ASSERT_FALSE(f.name.empty()) << where;
            // The refused texts are built from the field's range, so a field without one could not
            // be tested.
            ASSERT_TRUE(f.hasRange) << where;
            const std::vector<std::string> refused = ui::testing::TextsRefusedBy(f);
            Script s;
            // Held by reference so that the loop keeps adding to the same dialog visit; each
            // refused OK leaves that dialog open, and the final Cancel closes it.
            auto& step = s.OnDialog(w.dialog);
            for (const std::string& text : refused)
                step.Set(f.id, text).Press(ui::IDOK);
            step.Press(ui::IDCANCEL);
            ASSERT_TRUE(Run(w.command));
            ASSERT_TRUE(s.Done()) << where << s.Report();
            // One message per refused text lets message i be matched with text i, and stopping
            // here on a mismatch keeps the loop below within bounds.
            ASSERT_EQ(s.Messages().size(), refused.size()) << where << s.Report();
            for (size_t i = 0; i < refused.size(); ++i)
                EXPECT_TRUE(ui::testing::NamesField(s.Messages()[i].text, f))
                    << where << " \"" << refused[i] << "\": " << s.Messages()[i].text;
            // Adding the polyline leaves nothing to undo, so an undo step here could come just
            // from a dialog that changed the drawing.
            EXPECT_FALSE(CanUndo()) << where;
        }
    }
}

// Every number of the transformation dialogs takes what a user types for a number of its
// range (its ends, a comma or a point) and stores that number; a greyed field holding a value
// out of its range (delta Z in 2D) never blocks OK and keeps its value.
TEST_F(EditingTest, EveryTransformNumberTakesEachWayOfWritingANumberOfItsRange)
{
    // make gives a fresh dialog whose fields can all be typed in; member finds the value that a
    // control id was stored in after OK.
    struct Window {
        const char* name;
        std::function<std::unique_ptr<ui::Dialog>()> make;
        std::function<double(const ui::Dialog&, unsigned)> member;
    };
    const Window windows[] = {
        {"translation",
         [] {
             auto d = std::make_unique<CDlgTranslation>();
             d->zEnabled = 1;
             // OK checks the other fields too, so the ones not under test must already hold a
             // valid number; a count of 0 would be refused.
             d->copies = 1;
             return d;
         },
         [](const ui::Dialog& dlg, unsigned id) {
             const auto& d = static_cast<const CDlgTranslation&>(dlg);
             // Any id not named here falls through to deltaZ, so a new number field needs its own
             // branch or it would be compared with the wrong member.
             return id == CDlgTranslation::kIdCopies ? d.copies
                 : id == CDlgTranslation::kIdDeltaX  ? d.deltaX
                 : id == CDlgTranslation::kIdDeltaY  ? d.deltaY
                                                     : d.deltaZ;
         }},
        {"échelle",
         [] {
             auto d = std::make_unique<CDlgEchelle>();
             d->zEnabled = 1;
             // Factors of 1 keep the two fields not being typed in within their range.
             d->scaleX = d->scaleY = d->scaleZ = 1;
             return d;
         },
         [](const ui::Dialog& dlg, unsigned id) {
             const auto& d = static_cast<const CDlgEchelle&>(dlg);
             return id == CDlgEchelle::kIdScaleX ? d.scaleX : id == CDlgEchelle::kIdScaleY ? d.scaleY : d.scaleZ;
         }},
        {"rotation",
         [] {
             auto d = std::make_unique<CDlgRotation>();
             d->copies = 1;
             return d;
         },
         [](const ui::Dialog& dlg, unsigned id) {
             const auto& d = static_cast<const CDlgRotation&>(dlg);
             return id == CDlgRotation::kIdAngle ? d.angle : static_cast<double>(d.copies);
         }},
    };
    for (const Window& w : windows) {
        std::vector<ui::testing::NumberField> fields;
        {
            auto probe = w.make();
            Script look;
            look.OnDialog(probe->Id())
                .Look([&fields](QWidget* window) { fields = ui::testing::NumberFields(window); })
                .Press(ui::IDCANCEL);
            probe->DoModal();
        }
        ASSERT_FALSE(fields.empty()) << w.name;
        for (const ui::testing::NumberField& f : fields) {
            // Stricter than the refusal test, which skips greyed fields: make has enabled Z, so a
            // greyed field here is a failure.
            ASSERT_TRUE(f.enabled) << w.name << " / " << f.name;
            for (const ui::testing::TakenText& t : ui::testing::TextsTakenBy(f)) {
                const std::string where = std::string(w.name) + " / " + f.name + " \"" + t.text + "\"";
                // A new dialog for every text, so that a value stored by the previous one cannot
                // satisfy the check.
                auto dlg = w.make();
                Script s;
                s.OnDialog(dlg->Id()).Set(f.id, t.text).Press(ui::IDOK);
                ASSERT_EQ(dlg->DoModal(), ui::IDOK) << where << s.Report();
                EXPECT_TRUE(s.Done()) << where << s.Report();
                EXPECT_DOUBLE_EQ(w.member(*dlg, f.id), t.value) << where;
            }
        }
    }
    // Greyed in 2D, delta Z keeps a value out of its range and lets OK through.
    CDlgTranslation dlg;
    dlg.zEnabled = 0;
    dlg.copies = 1;
    dlg.deltaZ = 250000.0;
    Script s;
    // The comma is read as the decimal separator, so "12,5" is stored as 12.5. OK also has to pass
    // over the greyed delta Z without a message and without altering its 250000.
    s.OnDialog(dlg.Id()).Set(CDlgTranslation::kIdDeltaX, "12,5").Press(ui::IDOK);
    ASSERT_EQ(dlg.DoModal(), ui::IDOK) << s.Report();
    EXPECT_TRUE(s.Messages().empty()) << s.Report();
    EXPECT_EQ(dlg.deltaX, 12.5);
    EXPECT_EQ(dlg.deltaZ, 250000.0);
}

}  // namespace
