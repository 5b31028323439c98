// "Quitter" clicked again, or Rastor closed by its close box, while the stop that a first
// "Quitter" asked parks the machine: the parking is held within 0.2 s of the click, on the
// emulator's own clock, on every family; nothing moves after it, and the run ends as the
// operator's stop, never as a fault. Rastor started on each family's emulator, driven through
// its windows; the older controllers' moves take the time their feeds give.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/RastorUi.h"
#include "control/app/RunRecord.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/PcbFile.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/RastorOnAFamily.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/app/StopLatency.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

using testing::Family;

const char* Name(Family f) { return f == Family::Framed ? "framed" : f == Family::Isel ? "Isel" : "board"; }

// Cuts back and forth along X at 1 mm deep, from above the first point.
std::vector<uint8_t> Cuts()
{
    control::PcbWriter w;
    w.Feed(900);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 2));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.Feed(3000);
    for (int i = 0; i < 16; ++i)
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 40.0f : 10.0f, 10.0f + 0.5f * float(i)));
    w.Rapid(control::PcbPointRecord::OnlyZ(2));
    w.End();
    return w.TakeBytes();
}

class StopSequenceHold : public testing::OnAFamilyTest {
protected:
    // Rastor on `family`'s emulator with the cuts loaded, the part's Z zero 30 mm under the top
    // of the Z travel.
    void Begin(Family family)
    {
        ASSERT_NO_FATAL_FAILURE(BeginOn(family, "rastor-stop-hold"));
        ASSERT_NO_FATAL_FAILURE(rastor_.PutPartZeroUnderTheTop(30));
        testing::LoadProgram(rastor_.Dir(), Cuts());
    }
    void End() { rastor_.End(); }
    double Now() const { return rastor_.Now(); }

    // The first stop has reached the controller: the older controllers' stop order, the board's
    // stream left.
    bool FirstStopDone(int stopsBefore) const
    {
        if (family_ == Family::Board)
            return !machine_->Board().Machine().streaming;
        return machine_->Stops() > stopsBefore;
    }
    // X or Y of the machine moves now, as the emulator has it, in a move that started from the
    // `from`th on.
    bool XOrYMoving(size_t from) const
    {
        if (family_ == Family::Board) {
            const devices::BoardMachine m = machine_->Board().Machine();
            return m.axisState[0] != 0 || m.axisState[1] != 0;
        }
        const std::vector<devices::RecordedMove> moves = machine_->Moves();
        for (size_t i = from; i < moves.size(); ++i)
            if (moves[i].startAt >= 0 && moves[i].endAt < 0 && AlongXOrY(moves[i]))
                return true;
        return false;
    }
    bool AlongXOrY(const devices::RecordedMove& m) const
    {
        const double least = family_ == Family::Isel ? 8 : 0.01;   // Isel steps are 1/800 mm
        for (char axis : {'X', 'Y'}) {
            const auto t = m.target.find(axis);
            const auto f = m.from.find(axis);
            if (t != m.target.end() && f != m.from.end() && std::abs(t->second - f->second) > least)
                return true;
        }
        return false;
    }
};

// {framed, Isel, board} x {"Quitter" again, Rastor's close box} while the machine goes along X
// or Y to its parking after a first "Quitter": held within 0.2 s, nothing moving after, told
// once as the operator's stop.
TEST_F(StopSequenceHold, EveryStopClickHoldsTheStopsParking)
{
    enum class Second { Quit, Close };
    for (Family family : {Family::Framed, Family::Isel, Family::Board}) {
        for (Second second : {Second::Quit, Second::Close}) {
            std::ostringstream trace;
            trace << Name(family) << (second == Second::Quit ? ", \"Quitter\" again" : ", Rastor closed");
            SCOPED_TRACE(trace.str());
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            // The older controllers' moves take their time; the board's parking moves too.
            machine_->SetTimed(1);
            ui::testing::Script boxes;
            boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
            size_t movesAtStart = 0, movesAfterStop = SIZE_MAX;
            int stopsBefore = 0;
            double firstAt = -1, secondAt = -1;
            size_t commandsAtSecond = 0, settledCommands = 0;
            double settledSince = 0;
            EXPECT_TRUE(testing::OpenRunAndWait(app_, family == Family::Board ? 2 : 3, 90, [&] {
                if (firstAt < 0) {
                    // Cutting: a few moves of the program made.
                    if (movesAtStart == 0)
                        movesAtStart = machine_->Moves().size() + 1;
                    const bool cutting = family == Family::Board ? machine_->Board().Machine().executing
                                                                 : machine_->Moves().size() > movesAtStart + 3;
                    if (!cutting)
                        return;
                    if (family == Family::Board)
                        machine_->Board().SetMoveTimeMs(3000);
                    stopsBefore = machine_->Stops();
                    firstAt = Now();
                    testing::ClickRunQuit();
                    return;
                }
                // The parking of the stop: an X or Y move begun once the stop went out.
                if (movesAfterStop == SIZE_MAX) {
                    if (FirstStopDone(stopsBefore))
                        movesAfterStop = machine_->Moves().size();
                    return;
                }
                if (secondAt >= 0 || !XOrYMoving(movesAfterStop))
                    return;
                // The board's parking starts X and Y one after the other: clicked once it has
                // sent nothing new for a tenth of a second, both under way.
                if (family == Family::Board) {
                    const size_t sent = machine_->Commands().size();
                    if (sent != settledCommands) {
                        settledCommands = sent;
                        settledSince = Now();
                        return;
                    }
                    if (Now() - settledSince < 0.1)
                        return;
                }
                secondAt = Now();
                commandsAtSecond = machine_->Commands().size();
                if (second == Second::Quit)
                    testing::ClickRunQuit();
                else
                    app_->GetMainFrame()->Widget()->close();
            }));
            ui::testing::ProcessEvents();
            ASSERT_GE(firstAt, 0) << "the run never cut; " << boxes.Report();
            ASSERT_GE(secondAt, 0) << "the stop never parked along X or Y; " << boxes.Report();
            for (const auto& m : boxes.Messages())
                EXPECT_EQ(m.text.find("Erreur"), std::string::npos) << boxes.Report();
            std::string after;
            if (family == Family::Board) {
                std::vector<devices::BoardHoldRecord> holds = machine_->Board().Holds();
                holds.erase(std::remove_if(holds.begin(), holds.end(),
                                           [&](const devices::BoardHoldRecord& h) { return h.at < secondAt; }),
                            holds.end());
                ASSERT_FALSE(holds.empty()) << "no hold after the click";
                EXPECT_LT(holds.front().at - secondAt, 0.2) << "s from the click to the hold";
                const std::vector<std::string> commands = machine_->Commands();
                for (size_t i = commandsAtSecond; i < commands.size(); ++i)
                    if (commands[i].size() == 2 && commands[i][0] == 'B')
                        after += commands[i] + " ";
                EXPECT_EQ(after, "") << "axes started after the click";
            } else {
                bool found = false;
                for (const devices::RecordedMove& m : machine_->Moves()) {
                    std::ostringstream d;
                    d << m.command << " [" << m.startAt << ", " << m.endAt << "] ";
                    if (m.startAt >= 0 && m.startAt <= secondAt && (m.endAt < 0 || m.endAt > secondAt) && AlongXOrY(m)) {
                        found = true;
                        EXPECT_GE(m.endAt, 0) << d.str() << "still moving";
                        EXPECT_LT(m.endAt - secondAt, 0.2) << d.str() << "s from the click to the end of the parking";
                        EXPECT_TRUE(m.cutShort) << d.str();
                    }
                    if (m.startAt > secondAt && m.Length() > (family == Family::Isel ? 8 : 0.01))
                        after += d.str();
                }
                EXPECT_TRUE(found) << "no parking under way at the click";
                EXPECT_EQ(after, "") << "moves after the click";
            }
            EXPECT_TRUE(machine_->AtRest());
            End();
        }
    }
}

}  // namespace
}  // namespace rastor
