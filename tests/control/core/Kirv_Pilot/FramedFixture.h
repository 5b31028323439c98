/*
 * Builds the state each driver test starts from and takes it down again. The library is reset
 * before the link comes up, then the limits, axis configuration and default parameters are
 * written, and from these the travel and the scales are worked out. TestOps stands behind the
 * dispatch and counts the non-stop starts. The helpers work on both ends: some set targets in the
 * shared Nc() state, the others read back the frames the emulator accepted.
 */
#pragma once
// A framed-ASCII machine on the emulator: three axes whose controller units are millimetres
// (travel X -1..310, Y -1..250, Z -1..90), default controller parameters, the dispatch
// installed, axes homed, short time limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/PanelJog.h"

namespace kirvtest {

// The executor's share of the seam, as small as the driver tests need.
class TestOps : public control::pilot::NcDispatchOps {
public:
    // Starts may be nested: NcBeginNonStop runs only if no non-stop run is active, while the depth
    // and begins go up at each call. Two calls in a row therefore start one run and leave begins
    // at 2.
    void BeginNonStop() override {
        auto& s = control::pilot::Nc();
        if (!s.NonStop) control::pilot::NcBeginNonStop();
        s.NonStop = -1;
        ++s.NonStopDepth;
        ++begins;
    }
    // Both arc hooks report success and leave the centre as it is.
    int ArcCenterFromRadius(bool) override { return 0; }
    int ArcCenterCorrect() override { return 0; }
    int begins = 0;
};

// A settable clock for the time rules.
inline double g_fakeNow = 1000.0;
// Time stands still until a test writes g_fakeNow. Neither SetUp nor TearDown puts it back, so a
// test that installs this clock sets the time itself first.
inline double FakeClock() { return g_fakeNow; }

class FramedTest : public LinkTest {
protected:
    void SetUp() override {
        using namespace control::pilot;
        ResetControllerLibraryState();
        LinkTest::SetUp();
        InstallNcDispatch(&ops);
        SetFramedSettingsProgram("KirvTest");
        auto& f = FramedState();
        f.BusyPollLimit = 2.0;
        f.RehomeWaitLimit = 2.0;
        f.MotionWaitLimit = 2.0;
        f.MoveUntilInputLimit = 2.0;
        f.ResetSettleSeconds = 0.01;
        f.ResetTextWait = 0.05;
        f.ParameterSettleSeconds = 0;
        f.IdleStallTime = 3.0;
        auto& s = Nc();
        s.cfg.machine.controllerType = 0;
        FramedCnDefaultParameters();
        const float upper[3] = {310, 250, 90};
        for (int i = 0; i < 3; ++i) {
            s.axes[i].Present = -1;
            s.cfg.machine.axes[i].flags = control::kAxisInUse;
            s.cfg.machine.axes[i].upperLimit = upper[i];
            s.cfg.machine.axes[i].lowerLimit = -1;
            s.cfg.machine.axes[i].panelSpeed = 3000;
        }
        // The travel comes from the limits written in the loop above, so it has to follow them. A
        // failure here ends SetUp, and gtest then skips the test body but still runs TearDown.
        ASSERT_EQ(FramedCnDeriveAxisTravel(), 0);
        ASSERT_EQ(ComputeAxisScales(), 0);
        s.MaxFeed = 6000;
        s.ProgrammedFeed = 600;
        s.FeedOverride = 1.0f;
        s.DirectMode = -1;
        s.CurrentCommand = -1;
    }
    void TearDown() override {
        using namespace control::pilot;
        SetFramedClock(nullptr);
        // The dispatch was given the address of ops, a member of this object, so it must let go
        // before the fixture is destroyed.
        InstallNcDispatch(nullptr);
        SetNcControllerOps(nullptr);
        LinkTest::TearDown();
        ResetControllerLibraryState();
    }
    // Flags a target (mm relative to the part origin).
    static void Target(char letter, float value) {
        // The lookup result is not checked and i starts at 0, so pass only letters that
        // AxisIndexFromLetter knows.
        int i = 0;
        control::pilot::AxisIndexFromLetter(letter, i);
        control::pilot::Nc().TargetPoint[i].set = -1;
        control::pilot::Nc().TargetPoint[i].value = value;
    }
    static void ClearTargets() {
        // Only the flag is cleared. The old value stays, so a value counts only while set is
        // non-zero.
        for (auto& t : control::pilot::Nc().TargetPoint) t.set = 0;
    }
    std::vector<std::string> Frames() const { return emu.AcceptedFrames(); }
    bool Sent(const std::string& text) const {
        auto f = Frames();
        return std::find(f.begin(), f.end(), text) != f.end();
    }
    // Frames beginning with prefix, in order.
    std::vector<std::string> FramesStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& f : Frames())
            if (f.rfind(prefix, 0) == 0) out.push_back(f);
        return out;
    }
    TestOps ops;
};

}  // namespace kirvtest
