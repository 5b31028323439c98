/*
 * Works the keys of a manual panel through emulated controller inputs and checks what
 * NcPanelJogStep makes of them in Panel(), in its report and on the emulated machine. A new key
 * combination acts only once two readings agree, so the helpers repeat the call while it answers
 * kCallAgain. Panel() keeps mode, axis and feeds between calls, which lets a test build on its
 * earlier presses. The key tests first confirm a reading with no key down.
 */
#include <gtest/gtest.h>

#include "FramedFixture.h"

using namespace control::pilot;

namespace {

// Keys K1..K4 are wired to inputs 5, 7, 8, 4 (default parameters).
class PanelTest : public kirvtest::FramedTest {
protected:
    void SetUp() override {
        FramedTest::SetUp();
        // Upper limit for the Z feed, which the speed test runs into.
        Nc().cfg.machine.axes[AxZ].panelSpeed = 400;
        ASSERT_EQ(NcPanelJogStep(3000, 300, nullptr, nullptr, false), 0);
    }
    void Keys(int k1, int k2, int k3, int k4) {
        emu.SetInput(5, k1);
        emu.SetInput(7, k2);
        emu.SetInput(8, k3);
        emu.SetInput(4, k4);
    }
    // One call.
    int Call() { return NcPanelJogStep(0, 0, &report, &nothing, false); }
    // Calls until the step is over (a new key state needs two readings).
    int Step() {
        // Starting from kCallAgain ensures at least one call. A step that never ends gives
        // kCallAgain after 20 calls, which fails the caller's check instead of hanging.
        int rc = kCallAgain;
        for (int i = 0; i < 20 && rc == kCallAgain; ++i) rc = Call();
        return rc;
    }
    // Presses a combination and releases it.
    void Press(int k1, int k2, int k3, int k4) {
        // The release belongs to the press: a combination that stays down acts once, so an equal
        // second press would go unnoticed without it.
        Keys(k1, k2, k3, k4);
        ASSERT_EQ(Step(), 0);
        Keys(0, 0, 0, 0);
        ASSERT_EQ(Step(), 0);
    }
    PanelReport report;
    unsigned char nothing = 0;
};

}  // namespace

TEST_F(PanelTest, FirstReportGivesEveryValueThenMarkers) {
    Keys(0, 0, 0, 0);
    EXPECT_EQ(Call(), kCallAgain);  // first reading: not yet confirmed
    EXPECT_EQ(Call(), 0);
    EXPECT_EQ(report.mode, 4);
    EXPECT_EQ(report.speedIndicator, 0);
    EXPECT_EQ(report.axis, 0);
    EXPECT_EQ(report.direction, 0);
    EXPECT_EQ(report.spindle, 0);
    EXPECT_EQ(Call(), 0);
    // Nothing changed since the last report, so each field holds its marker. The markers differ
    // from field to field because 0 is a real value for axis and spindle, but not for mode.
    EXPECT_EQ(nothing, 1);
    EXPECT_EQ(report.mode, 0);
    EXPECT_EQ(report.speedIndicator, -2);
    EXPECT_EQ(report.axis, -1);
    EXPECT_EQ(report.direction, -2);
    EXPECT_EQ(report.spindle, -1);
}

TEST_F(PanelTest, HeldKeyActsOnce) {
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    Keys(1, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    EXPECT_EQ(Panel().mode, 3);
    EXPECT_EQ(report.mode, 3);
    // Three more steps with K1 still down leave the mode at 3; only a release and a new press take
    // it to 2.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(), 0);
    EXPECT_EQ(Panel().mode, 3);
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    Press(1, 0, 0, 0);
    EXPECT_EQ(Panel().mode, 2);
    Press(1, 0, 0, 0);
    Press(1, 0, 0, 0);
    EXPECT_EQ(Panel().mode, 4);  // 1 wraps to continuous
}

TEST_F(PanelTest, UnstableKeysAreIgnored) {
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    Keys(1, 0, 0, 0);
    EXPECT_EQ(Call(), kCallAgain);
    // The second reading differs from the first, so K1 is dropped and K2 has to be confirmed
    // afresh. The third reading does that: the mode stays 4 and the axis goes from 0 to 1.
    Keys(0, 1, 0, 0);
    EXPECT_EQ(Call(), kCallAgain);
    EXPECT_EQ(Panel().mode, 4);
    EXPECT_EQ(Call(), 0);
    EXPECT_EQ(Panel().mode, 4);
    EXPECT_EQ(Panel().axis, 1);
}

TEST_F(PanelTest, StepModeMovesTheSelectedAxisByATenth) {
    Nc().axes[AxX].Position = 50;
    emu.SetPosition('X', 50);
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    Press(1, 0, 0, 0);
    Press(1, 0, 0, 0);
    ASSERT_EQ(Panel().mode, 2);
    // K3 alone moves in the negative direction, here from 50 to 49.9, and the stored position
    // follows the machine.
    Press(0, 0, 1, 0);
    EXPECT_NEAR(emu.Position('X'), 49.9, 1e-4);
    EXPECT_NEAR(Nc().axes[AxX].Position, 49.9f, 1e-4);
    EXPECT_EQ(Panel().state, 0);
}

TEST_F(PanelTest, StepMoveNeedsDirectMode) {
    Nc().DirectMode = 0;
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    Press(1, 0, 0, 0);
    // Press would assert success, so the keys are set directly to see the error. The panel must
    // return to idle after it, not stay in a half-started move.
    Keys(0, 0, 1, 0);
    EXPECT_EQ(Step(), kErrNotDirectMode);
    EXPECT_EQ(Panel().state, 0);
}

TEST_F(PanelTest, SpeedKeysStayWithinTheLimits) {
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    Press(0, 1, 1, 0);
    EXPECT_FLOAT_EQ(Panel().xyFeed, 3000);  // already at X's maximum
    // The first press takes Z from 300 to 360; the second is stopped at the panelSpeed of 400.
    EXPECT_FLOAT_EQ(Panel().zFeed, 360);
    Press(0, 1, 1, 0);
    EXPECT_FLOAT_EQ(Panel().zFeed, 400);
    // Enough presses to bring both feeds down to their lower limit of 60, where further ones
    // change nothing.
    for (int i = 0; i < 60; ++i) Press(1, 0, 1, 0);
    EXPECT_FLOAT_EQ(Panel().xyFeed, 60);
    EXPECT_FLOAT_EQ(Panel().zFeed, 60);
    EXPECT_EQ(Panel().speedIndicator, 0);  // reset on release
}

TEST_F(PanelTest, ContinuousJogRunsWhileTheKeysAreHeld) {
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    Press(0, 1, 0, 0);  // Y
    emu.SetPosition('Y', 100);
    Nc().axes[AxY].Position = 100;
    // The emulated jog covers 7, so the position read back after the stop should be 100 + 7 = 107.
    emu.EditMachine([](devices::FramedMachine& m) { m.jogDistance = 7; });
    Keys(1, 1, 0, 0);
    ASSERT_EQ(Step(), 0);
    EXPECT_TRUE(emu.Machine().jogging);
    EXPECT_EQ(report.direction, 1);
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    EXPECT_FALSE(emu.Machine().jogging);
    // The stop is still pending after the step that ends the jog, and the next step clears it.
    EXPECT_NE(Panel().stopPending, 0);
    EXPECT_NEAR(Nc().axes[AxY].Position, 107, 0.0125);
    ASSERT_EQ(Step(), 0);
    EXPECT_EQ(Panel().stopPending, 0);
}

TEST_F(PanelTest, SpindleKeys) {
    Keys(0, 0, 0, 0);
    ASSERT_EQ(Step(), 0);
    Press(1, 1, 1, 0);
    EXPECT_EQ(emu.Machine().spindle, 1);
    EXPECT_EQ(Nc().SpindleState, 1);
    Press(0, 0, 0, 1);
    EXPECT_EQ(emu.Machine().spindle, 0);
    // The three keys together toggle: the first press starts the spindle again, the second stops
    // it.
    Press(1, 1, 1, 0);
    Press(1, 1, 1, 0);
    EXPECT_EQ(emu.Machine().spindle, 0);
}

TEST_F(PanelTest, ResetReturnsToIdle) {
    // State 3 stands for a step left half done. Both the reset argument and the general
    // NcResetSteps have to bring it back to 0.
    Panel().state = 3;
    EXPECT_EQ(NcPanelJogStep(0, 0, &report, &nothing, true), 0);
    EXPECT_EQ(Panel().state, 0);
    Panel().state = 3;
    EXPECT_EQ(NcResetSteps(), 0);
    EXPECT_EQ(Panel().state, 0);
}
