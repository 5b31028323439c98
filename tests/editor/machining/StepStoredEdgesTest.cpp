// The machining wizard's steps with a value stored at the edges of its field's range, and past
// them, left as shown: the step closes on its OK with nothing refused and the machining record
// as it was, unless the toolpath kernel cannot work with the value (then the field is named)
// or the step that finishes asks for a spindle speed the machine cannot turn at.
//
// The steps are run through the document's own step operations. The windows are listed here;
// their number fields come from each window's declaration (ui::testing::NumberFields), and
// the record value each field keeps is found by typing a number of its range and reading
// which of the record's numbers the OK changed.
#include <gtest/gtest.h>

#include <QWidget>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "MachiningTestSupport.h"
#include "StepOpeners.h"
#include "editor/app/EditorResources.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/DlgTrajectoireUsinage.h"
#include "editor/machining/MachiningStores.h"
#include "editor/machining/WizardSteps3D.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"

namespace {

using ui::testing::NumberField;
using ui::testing::Script;
using steps::Window;
using steps::Windows;

// Every number the record keeps (the tool blocks and the times are not a step's to type).
std::vector<double MachiningRecord::*> RecordDoubles()
{
    using R = MachiningRecord;
    return {&R::depth, &R::weldDistance, &R::roughingTolerance, &R::roughingSweepAngle, &R::roughingStepOver,
            &R::roughingStock, &R::finishingTolerance, &R::finishingSweepAngle, &R::recutAngle,
            &R::scallopHeight, &R::finishingStock};
}
std::vector<double CuttingDataValues::*> CuttingDoubles()
{
    using C = CuttingDataValues;
    return {&C::spindleSpeed, &C::plungeFeed, &C::feed, &C::maxDepthPerPass,
            &C::peckStep, &C::chipBreakDescent, &C::chipBreakRetract};
}

// A record number by its place: the record's own, then the roughing and the finishing cutting values.
double& Number(MachiningRecord& r, std::size_t at)
{
    const auto own = RecordDoubles();
    const auto cut = CuttingDoubles();
    if (at < own.size())
        return r.*own[at];
    at -= own.size();
    return at < cut.size() ? r.roughingCutting.*cut[at] : r.finishingCutting.*cut[at - cut.size()];
}
std::size_t NumberCount() { return RecordDoubles().size() + 2 * CuttingDoubles().size(); }

struct StepStoredEdges : ::testing::Test {
    mtest::Drawing d;
    static void SetUpTestSuite()
    {
        ui::testing::EnsureApplication();
        velmar::RegisterEditorStrings();
    }
    MachiningRecord& R() { return d.doc.m_machining; }
};

// What a step rightly does with a stored value left as shown, instead of closing.
enum class Outcome {
    Kept,
    Refused,   // the toolpath kernel cannot work with it: refused naming its field
    Asked,     // the step that finishes asks for a value the machine cannot run with
};

Outcome Expected(const Window& w, const MachiningRecord& r, std::size_t at, double v)
{
    const double diameter = r.finishingTool.diameter;
    const bool threeD = r.kind <= kMachiningRoughingFinishing3D;
    const auto own = RecordDoubles();
    if (at < own.size()) {
        const auto m = own[at];
        // The kernel's file holds these with 3 or 2 decimals.
        const double t = std::round(v * 1000) / 1000, h = std::round(v * 100) / 100;
        if (threeD && (m == &MachiningRecord::roughingTolerance || m == &MachiningRecord::finishingTolerance))
            return t > 0 && t < diameter ? Outcome::Kept : Outcome::Refused;
        // A pocket overlap of a whole tool or more, or below none, gives the pocket no step.
        if (!threeD && m == &MachiningRecord::roughingStepOver)
            return v >= 0 && v < 100 ? Outcome::Kept : Outcome::Refused;
        if (threeD && m == &MachiningRecord::roughingStepOver)
            return std::round(v * diameter / 100 * 1000) / 1000 > 0 ? Outcome::Kept : Outcome::Refused;
        if (threeD && m == &MachiningRecord::scallopHeight)
            return t > 0 ? Outcome::Kept : Outcome::Refused;
        if (threeD && (m == &MachiningRecord::finishingStock || m == &MachiningRecord::roughingStock))
            return diameter / 2 + h > 0 ? Outcome::Kept : Outcome::Refused;
        return Outcome::Kept;
    }
    const std::size_t c = (at - own.size()) % CuttingDoubles().size();
    const auto m = CuttingDoubles()[c];
    // A speed the machining file cannot keep in whole turns (1 to 65535): none given yet is
    // asked for, another refused as the field refuses it typed.
    if (m == &CuttingDataValues::spindleSpeed)
        return SpindleSpeedTaken(v)                                                     ? Outcome::Kept
               : v == 0 || w.dialog == CDlgParametresCoupe::kDialogId ? Outcome::Asked
                                                                                        : Outcome::Refused;
    // The 2D cutting step finishes the 2D machining: it asks for a feed, a plunge feed and a
    // pass depth the machine can run with.
    if (w.dialog == CDlgParametresCoupe::kDialogId) {
        if (m == &CuttingDataValues::feed || m == &CuttingDataValues::plungeFeed)
            return v > 0 ? Outcome::Kept : Outcome::Asked;
        if (m == &CuttingDataValues::maxDepthPerPass)
            return v >= 0 ? Outcome::Kept : Outcome::Asked;
    }
    // The 3D cutting step asks for a feed of none as the 2D step does; one below none no machine
    // moves at, refused as the field refuses it typed.
    if (w.dialog == CDlgParametresCoupe3D::kDialogId &&
        (m == &CuttingDataValues::feed || m == &CuttingDataValues::plungeFeed))
        return v > 0 ? Outcome::Kept : v == 0 ? Outcome::Asked : Outcome::Refused;
    return Outcome::Kept;
}

TEST_F(StepStoredEdges, EveryNumberStoredAtTheEdgesOfItsRangeIsKeptByAnUnchangedOK)
{
    for (const Window& w : Windows()) {
        SCOPED_TRACE(w.name);
        // Ends the window on OK; `stayed` when it is still open after (then Annuler).
        const auto okUntouched = [&w](bool& stayed) {
            return [&w, &stayed](Script::DialogStep& step) {
                step.Press(w.ok).Look([&stayed](QWidget*) { stayed = true; }).Press(w.cancel);
            };
        };
        std::vector<NumberField> fields;
        std::vector<std::string> shown;
        w.prepare(d.doc);
        {
            Script look;
            w.run(d.doc, look, [&](Script::DialogStep& step) {
                step.Look([&](QWidget* window) {
                        fields = ui::testing::NumberFields(window);
                        for (const NumberField& f : fields)
                            shown.push_back(ui::testing::FindControl(window, f.id).GetWindowText());
                    })
                    .Press(w.cancel);
            });
            ASSERT_TRUE(look.Done()) << look.Report();
        }
        ASSERT_FALSE(fields.empty());
        for (std::size_t at = 0; at < fields.size(); ++at) {
            const NumberField& f = fields[at];
            if (!f.enabled || !f.hasRange || f.blank)
                continue;   // greyed: not the user's to give, it never blocks
            const std::string name = f.name.empty() ? std::to_string(f.id) : f.name;
            SCOPED_TRACE(name);
            // The record number this field keeps: a number of its range typed, other than the one shown.
            const double top = std::isinf(f.max) ? f.min + 1000 : f.max;
            double marker = top - f.min > 2 ? f.min + 1 : f.whole ? f.min : (f.min + top) / 2;
            if (ui::NumberText(marker) == shown[at])
                marker = top - f.min > 2 ? f.min + 2 : top;
            w.prepare(d.doc);
            MachiningRecord start = R();   // a copy, read through Number()
            {
                Script typed;
                bool stayed = false;
                w.run(d.doc, typed, [&](Script::DialogStep& step) {
                    step.Set(f.id, ui::NumberText(marker));
                    okUntouched(stayed)(step);
                });
                ASSERT_FALSE(stayed) << "typed " << ui::NumberText(marker) << typed.Report();
            }
            std::vector<std::size_t> changed;
            for (std::size_t n = 0; n < NumberCount(); ++n)
                if (!(Number(R(), n) == Number(start, n)))
                    changed.push_back(n);
            ASSERT_FALSE(changed.empty()) << "typed " << ui::NumberText(marker) << ": no record number changed";
            // A field may keep a multiple of what it shows (the finishing coefficient keeps a feed).
            std::size_t kept = changed[0];
            for (std::size_t n : changed)
                if (Number(R(), n) == marker)
                    kept = n;
            const double scale = Number(R(), kept) / marker;
            // The ends, one past each, and 0 where the range leaves it out (a value written as 0).
            for (int edge = 0; edge < 5; ++edge) {
                if ((edge == 2 || edge == 3) && std::isinf(f.max))
                    continue;
                // A pass feed of 0 carries no finishing coefficient: the window gives it one.
                if (edge == 4 && ((f.min <= 0 && 0 <= f.max) || scale != 1))
                    continue;
                const double v = edge == 0   ? f.min
                                 : edge == 1 ? f.min - 1
                                 : edge == 2 ? f.max
                                 : edge == 3 ? f.max + 1
                                             : 0.0;
                w.prepare(d.doc);
                Number(R(), kept) = v * scale;
                MachiningRecord before = R();
                // The finishing coefficient's 2^31 is the record's "no value yet": asked for.
                const Outcome expected =
                    v == kMachiningUnsetValue ? Outcome::Asked : Expected(w, before, kept, v * scale);
                SCOPED_TRACE("stored " + ui::NumberText(v * scale) + " outcome " + std::to_string(int(expected)));
                Script script;
                // A question on a value kept (a depth past the stock) is answered "Oui": keep it.
                script.OnAnyMessageBox([](const std::string&, unsigned type) {
                    return (type & 0xFu) == unsigned(ui::MB_YESNO) ? ui::IDYES : ui::IDOK;
                });
                bool stayed = false;
                w.run(d.doc, script, okUntouched(stayed));
                EXPECT_EQ(stayed, expected != Outcome::Kept) << script.Report();
                std::size_t naming = 0, refusals = 0;
                for (const auto& m : script.Messages()) {
                    naming += ui::testing::NamesField(m.text, f);
                    refusals += m.text.rfind("Champ", 0) == 0;
                }
                EXPECT_EQ(naming, expected == Outcome::Refused ? 1u : 0u) << script.Report();
                EXPECT_EQ(refusals, naming) << script.Report();
                if (expected == Outcome::Asked)
                    EXPECT_FALSE(script.Messages().empty());
                EXPECT_EQ(Number(R(), kept), v * scale);
                for (std::size_t n = 0; n < NumberCount(); ++n)
                    EXPECT_EQ(Number(R(), n), Number(before, n)) << "record number " << n;
            }
        }
    }
}

}  // namespace
