/*
 * Calls the input, output, override, panel, hand-wheel and parameter functions against the
 * emulator and compares both ends: the frames or state on the machine side, and what Nc() records
 * on this side. A test first changes the configuration or the machine, then makes the call, then
 * checks the result. The failure cases silence the controller or make it answer badly, and some
 * then repeat the call to see that the work is done again. The periodic output tests run on the
 * fake clock.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "FramedFixture.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "platform/profile/Profile.h"

using namespace control::pilot;
using kirvtest::FramedTest;

// --- Inputs and outputs -----------------------------------------------------------------------

TEST_F(FramedTest, InputNumbersOutsideTheRangeAreNotSent) {
    int active = -1;
    // 0 and 65 lie on either side of the range. The number is refused with 103 before anything
    // goes out, which is why the frame list stays empty.
    for (int n : {0, 65, -3}) {
        EXPECT_EQ(FramedCnReadInput(n, active), 103) << n;
        EXPECT_EQ(FramedCnWriteOutput(n, 1, true), 103) << n;
    }
    EXPECT_TRUE(Frames().empty());
}

TEST_F(FramedTest, InputsReadWhatTheMachineHas) {
    emu.SetInput(3, true);
    int active = 0;
    ASSERT_EQ(NcReadInput(3, active), 0);
    EXPECT_EQ(active, 1);
    // active still holds 1 from the previous read, so this also shows that an inactive input is
    // written back as 0.
    ASSERT_EQ(NcReadInput(4, active), 0);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(Frames().back(), "LE4");
}

TEST_F(FramedTest, InputGroupsPutInputFirstPlusIInBitI) {
    // Counted from 10, these inputs have the offsets 0, 2 and 8. The group of eight sees the first
    // two (1 + 4 = 5), and the group of sixteen adds bit 8 (5 + 256 = 261).
    for (int n : {10, 12, 18}) emu.SetInput(n, true);
    int value = 0;
    ASSERT_EQ(NcReadInput8(10, value), 0);
    EXPECT_EQ(value, 0b101);
    ASSERT_EQ(NcReadInput16(10, value), 0);
    EXPECT_EQ(value, 0b100000101);
    // The first LE frame belongs to the group of eight, which was read first: 10 + 7 = 17.
    EXPECT_EQ(FramesStarting("LE").front(), "LE17");  // highest first
}

TEST_F(FramedTest, InputQueryAnsweredWithNonsenseGivesUp) {
    emu.SetReply("LE5", "Q");
    // Q is neither A nor E, so the query is repeated. With a limit of 3 it goes out three times
    // before the call gives up with kErrBadReply.
    FramedState().UnexpectedReplyLimit = 3;
    int active = 0;
    EXPECT_EQ(FramedCnReadInput(5, active), kErrBadReply);
    EXPECT_EQ(FramesStarting("LE5").size(), 3u);
    emu.SetReply("LE6", "EA");  // an "E" reply that is not exactly "E": asked again
    EXPECT_EQ(FramedCnReadInput(6, active), kErrBadReply);
}

TEST_F(FramedTest, OutputsImmediateAndQueued) {
    ASSERT_EQ(FramedCnWriteOutput(7, 1, true), 0);
    EXPECT_EQ(Frames().back(), "B/SA7");
    EXPECT_TRUE(emu.Output(7));
    emu.SetHoldExecution(true);
    // NcWriteOutput sends with R/ where the immediate write above used B/. Such a write waits its
    // turn with the motions, so output 7 stays on until one held entry is executed.
    ASSERT_EQ(NcWriteOutput(7, 0), 0);
    EXPECT_EQ(Frames().back(), "R/RA7");
    EXPECT_TRUE(emu.Output(7));  // queued behind nothing but held
    emu.ExecuteMotions(1);
    EXPECT_FALSE(emu.Output(7));
    emu.SetHoldExecution(false);
    // Bit i drives output first + i: bits 0, 1 and 7 set outputs 1, 2 and 8, and the zero bits
    // switch the others off, 7 among them.
    ASSERT_EQ(NcWriteOutput8(1, 0b10000011), 0);
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(emu.Output(n), n == 1 || n == 2 || n == 8) << n;
    // Bits 0 and 15 of 0x8001 land on outputs 17 and 32.
    ASSERT_EQ(NcWriteOutput16(17, 0x8001), 0);
    EXPECT_TRUE(emu.Output(17));
    EXPECT_TRUE(emu.Output(32));
    EXPECT_FALSE(emu.Output(18));
}

// --- Periodic output ------------------------------------------------------------------------

TEST_F(FramedTest, PeriodicOutputCyclesWhileCutting) {
    SetFramedClock(kirvtest::FakeClock);
    kirvtest::g_fakeNow = 100;
    auto& f = FramedState();
    auto& ext = Nc().cfg.machine.extension;
    // ints[5] holds the output number. The on time (0.5 s) and the off time (2 s) are floats kept
    // bit for bit in integer fields, so they must go through bit_cast; a plain conversion would
    // store another pattern.
    ext.ints[5] = 9;
    ext.ints[3] = std::bit_cast<int32_t>(0.5f);
    ext.ints[4] = std::bit_cast<int32_t>(2.0f);
    f.PeriodicLastSwitch = 100;
    Dispatch().InFeedMove = 1;
    // The off time must be exceeded, not just reached: counted from 100 the output is still off at
    // 102.0 and on at 102.01. The on time ends after 102.51, so it is off at 102.52. The next off
    // time runs until 104.52, hence off at 104.0 and on at 104.6.
    struct Step { double t; bool on; } steps[] = {{101.0, false}, {102.0, false}, {102.01, true},
                                                   {102.4, true}, {102.52, false}, {104.0, false},
                                                   {104.6, true}};
    for (const auto& st : steps) {
        kirvtest::g_fakeNow = st.t;
        ASSERT_EQ(NcPeriodicOutput(), 0);
        EXPECT_EQ(emu.Output(9), st.on) << st.t;
    }
    // A rapid move switches it off at the next service call.
    Dispatch().InFeedMove = 0;
    // Only 0.1 s after the last switch the on time of 0.5 s is not yet over, so it is the end of
    // the feed move that switches the output off.
    kirvtest::g_fakeNow = 104.7;
    ASSERT_EQ(NcPeriodicOutput(), 0);
    EXPECT_FALSE(emu.Output(9));
    EXPECT_EQ(f.PeriodicOutputOn, 0);
}

TEST_F(FramedTest, ActiveLowPeriodicOutputIsInverted) {
    SetFramedClock(kirvtest::FakeClock);
    kirvtest::g_fakeNow = 10;
    auto& ext = Nc().cfg.machine.extension;
    // A negative number means output 4 with inverted sense, so switching it on sends the clearing
    // command RA and not SA.
    ext.ints[5] = -4;
    ext.ints[3] = std::bit_cast<int32_t>(0.1f);
    Dispatch().InFeedMove = 1;
    ASSERT_EQ(NcPeriodicOutput(), 0);
    EXPECT_EQ(Frames().back(), "R/RA4");
}

// --- Override -------------------------------------------------------------------------------

TEST_F(FramedTest, OverrideIsSentInPerCent) {
    int sent = 0;
    // The fraction is dropped: 1.235 is 123.5 per cent and goes out as 123.
    Nc().FeedOverride = 1.235f;
    ASSERT_EQ(NcSendFeedOverride(sent), 0);
    EXPECT_EQ(sent, -1);
    EXPECT_EQ(Frames().back(), "PO123");
    EXPECT_EQ(emu.Machine().overridePercent, 123);
    // A factor of 0 does not go out as PO0. It is treated as a feed hold, and the controller is
    // set to 100 per cent.
    ASSERT_EQ(NcSetFeedOverride(0.0f), 0);
    EXPECT_EQ(Frames().back(), "PO100");
    ASSERT_EQ(NcSetFeedOverride(0.8f), 0);
    EXPECT_EQ(emu.Machine().overridePercent, 80);
}

// The controller state takes an override only once the controller acknowledged it: a send
// that fails (here: a silent controller) leaves factor and hold as they were, so that the
// next call sends it again instead of taking it for done. During a run too, where frames are
// otherwise not waited for.
TEST_F(FramedTest, OverrideIsRecordedOnlyOnceTheControllerHasIt) {
    // For a hold, recorded stays at the old 1.2 while FeedHold becomes -1, so the factor in force
    // before the hold is not lost.
    struct Case {
        const char* name;
        float factor;
        bool duringRun;
        float recorded;  // FeedOverride once sent
        int hold;
        int percent;     // what the controller runs at once sent
    } cases[] = {{"faster", 1.5f, false, 1.5f, 0, 150},
                 {"faster during a run", 1.5f, true, 1.5f, 0, 150},
                 {"hold", 0.0f, false, 1.2f, -1, 100}};
    for (const Case& c : cases) {
        // Each case starts again from 1.2 on both sides; otherwise the result of the case before
        // could pass for this one's.
        Nc().FeedOverride = 1.2f;
        Nc().FeedHold = 0;
        Nc().ExecutorBusy = c.duringRun ? -1 : 0;
        emu.EditMachine([](devices::FramedMachine& m) { m.overridePercent = 120; });
        Silence(true);
        EXPECT_EQ(NcSetFeedOverride(c.factor), kErrTimeout) << c.name;
        EXPECT_FLOAT_EQ(Nc().FeedOverride, 1.2f) << c.name;
        EXPECT_EQ(Nc().FeedHold, 0) << c.name;
        Silence(false);
        ASSERT_EQ(NcSetFeedOverride(c.factor), 0) << c.name;
        EXPECT_FLOAT_EQ(Nc().FeedOverride, c.recorded) << c.name;
        EXPECT_EQ(Nc().FeedHold, c.hold) << c.name;
        EXPECT_EQ(emu.Machine().overridePercent, c.percent) << c.name;
        // No acknowledgement is left open, even in the case that runs with ExecutorBusy set.
        EXPECT_EQ(Nc().AckPending, 0) << c.name;
    }
    Nc().ExecutorBusy = 0;
}

// --- Panel and hand-wheel ----------------------------------------------------------------------

TEST_F(FramedTest, PanelKeysAndTheirFeedOverride) {
    int flag = 0;
    ASSERT_EQ(NcHasPanel(flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(NcHasHandwheel(flag), 0);
    EXPECT_EQ(flag, 0);
    // Keys 1..4 are inputs 5, 7, 8, 4.
    emu.SetInput(5, true);
    emu.SetInput(7, true);
    int k1, k2, k3, k4;
    ASSERT_EQ(NcReadPanelKeys(k1, k2, k3, k4), 0);
    // Packs the four key flags into decimal digits, so 1100 means that keys 1 and 2 are down and 3
    // and 4 are up.
    EXPECT_EQ(k1 * 1000 + k2 * 100 + k3 * 10 + k4, 1100);
    Nc().FeedOverride = 1.0f;
    // Key 2 (input 7) stays down throughout. Together with key 1 it raises the factor by 0.05, and
    // together with key 4 it lowers it by the same step.
    ASSERT_EQ(NcPanelFeedKeys(), 0);
    EXPECT_FLOAT_EQ(Nc().FeedOverride, 1.05f);
    EXPECT_EQ(emu.Machine().overridePercent, 105);
    emu.SetInput(5, false);
    emu.SetInput(4, true);
    ASSERT_EQ(NcPanelFeedKeys(), 0);
    EXPECT_FLOAT_EQ(Nc().FeedOverride, 1.0f);
    Nc().FeedOverride = 0.2f;
    ASSERT_EQ(NcPanelFeedKeys(), 0);
    EXPECT_FLOAT_EQ(Nc().FeedOverride, 0.2f);  // not below 0.2
    // Clearing the flags takes away the panel bit of the default 8. The log is emptied next, so
    // the empty list shows that the keys are not even queried.
    Nc().cfg.framed.flags = 0;
    emu.ClearLogs();
    ASSERT_EQ(NcPanelFeedKeys(), 0);
    EXPECT_TRUE(Frames().empty());
}

TEST_F(FramedTest, HandwheelSelectorChangeEndsThePreviousSelectionFirst) {
    auto& axes = Nc().cfg.machine.axes;
    axes[AxX].iselDrive1 = 2;
    axes[AxX].iselDrive2 = 800;  // 800 / (4 * 2) = 100
    axes[AxY].iselDrive1 = 1;
    axes[AxY].iselDrive2 = 400;
    // The reply to the counter query comes back as the second number of PDC241 and PDC242.
    emu.EditMachine([](devices::FramedMachine& m) { m.liaReply = "77"; });
    emu.SetPosition('Y', 12);
    int reset = -1;
    ASSERT_EQ(NcUpdateHandwheel(reset), 0);
    EXPECT_EQ(reset, 0);
    // All three selectors are set to 0 before the new axis gets its step, its counter and finally
    // the 4 that selects it. The last digit of the parameter number is the axis: 1 for X, 2 for Y.
    const std::vector<std::string> first = {"PDC231,0", "PDC232,0", "PDC233,0", "PDC11,100", "PDC241,77", "PDC231,4"};
    EXPECT_EQ(emu.Machine().handwheelTexts, first);
    // X is the selected axis, yet the position of Y is refreshed too.
    EXPECT_NEAR(Nc().axes[AxY].Position, 12, 0.0125);
    // Same selection: nothing more.
    ASSERT_EQ(NcUpdateHandwheel(reset), 0);
    EXPECT_EQ(emu.Machine().handwheelTexts.size(), first.size());
    // Selector on Y, fine step (input 8: x0.1).
    emu.SetInput(11, true);
    // The step for Y is 400 / (4 * 1) = 100, and the fine input brings it down to 10, as in
    // PDC12,10.
    emu.SetInput(8, true);
    ASSERT_EQ(NcUpdateHandwheel(reset), 0);
    const auto texts = emu.Machine().handwheelTexts;
    ASSERT_EQ(texts.size(), first.size() + 6);
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 6, texts.end()),
              (std::vector<std::string>{"PDC231,0", "PDC232,0", "PDC233,0", "PDC12,10", "PDC242,77", "PDC232,4"}));
}

// A hand-wheel selection the controller did not take is set up again at the next call.
TEST_F(FramedTest, HandwheelSelectionIsRecordedOnlyOnceTheControllerHasIt) {
    auto& axes = Nc().cfg.machine.axes;
    axes[AxX].iselDrive1 = 2;
    axes[AxX].iselDrive2 = 800;
    // A reply too long for the counter query breaks the selection half way.
    emu.EditMachine([](devices::FramedMachine& m) { m.liaReply = "1234567890"; });
    int reset = -1;
    EXPECT_EQ(NcUpdateHandwheel(reset), kErrReplyTooLong);
    emu.EditMachine([](devices::FramedMachine& m) { m.liaReply = "77"; });
    ASSERT_EQ(NcUpdateHandwheel(reset), 0);
    const auto texts = emu.Machine().handwheelTexts;
    // The failed attempt may have left texts of its own, so only the last three are compared:
    // step, counter and selection of the successful call.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"PDC11,100", "PDC241,77", "PDC231,4"}));
}

// --- Parameters -----------------------------------------------------------------------------

TEST_F(FramedTest, DefaultParameters) {
    const auto& p = Nc().cfg.framed;
    EXPECT_STREQ(reinterpret_cast<const char*>(p.name.data()), "QVA4 type 1");
    EXPECT_EQ(p.flags, 8);
    EXPECT_FLOAT_EQ(p.fullTurnStep, 0.2f);
    EXPECT_EQ(p.panelKeyInputs[3], 4);
    const auto& z = Nc().cfg.framedAxes[AxZ];
    EXPECT_EQ(z.active, -1);
    // 90 is the Z limit set by the fixture. Axis A is not in use there, so it stays inactive and
    // keeps the default travel of 100.
    EXPECT_EQ(z.upperTravel, 90);
    EXPECT_EQ(Nc().cfg.framedAxes[AxA].active, 0);
    EXPECT_EQ(Nc().cfg.framedAxes[AxA].upperTravel, 100);
    double res = 0;
    ASSERT_EQ(FramedCnAxisResolution(AxX, res), 0);
    EXPECT_DOUBLE_EQ(res, 0.01);
    EXPECT_EQ(FramedCnAxisResolution(9, res), kErrUnknownAxis);
    // Five decimals are refused with 100, and deriving the travel passes the same error on.
    Nc().cfg.framedAxes[AxX].decimals = 5;
    EXPECT_EQ(FramedCnAxisResolution(AxX, res), 100);
    EXPECT_EQ(FramedCnDeriveAxisTravel(), 100);
}

TEST_F(FramedTest, ParameterUploadShortensTheScale) {
    // Every frame is counted: a reply late on a loaded machine must not make one go out again.
    Nc().timings.ackWait = 5.0;
    Nc().cfg.machine.controllerType = 0;
    Nc().cfg.framedAxes[AxX].direction = 1;
    ASSERT_EQ(FramedCnSendAxisParameters(AxX), 0);
    const auto m = emu.Machine();
    // Yields "?" for a parameter that never arrived, so that a missing one fails its own
    // comparison where at() would throw and end the test.
    auto param = [&](const char* k) { return m.parameters.count(k) ? m.parameters.at(k) : std::string("?"); };
    EXPECT_EQ(param("XA"), "2");
    EXPECT_EQ(param("XB"), "5");
    EXPECT_EQ(param("XC"), "4");
    EXPECT_EQ(param("XF"), "130");
    // Travel goes out in steps of the axis resolution: 310 / 0.01 = 31000, and the lower limit -1
    // becomes -100.
    EXPECT_EQ(param("XH"), "31000");
    EXPECT_EQ(param("XI"), "-100");
    EXPECT_EQ(param("XK"), "-1336");
    EXPECT_EQ(param("XO"), "0");  // inverted on models 0 and 1
    EXPECT_EQ(param("XP"), "0");
    const auto sent = FramesStarting("PX");
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent.front(), "PXA2");
    EXPECT_EQ(sent.back(), "PXP0");
    EXPECT_EQ(FramedCnSendAxisParameters(9), kErrUnknownAxis);
}

TEST_F(FramedTest, ParameterUploadOnLaterModels) {
    Nc().cfg.machine.controllerType = 2;
    // The version has to be set before the upload, since it decides the unit of the travel: 250
    // goes out as it is, where steps of 0.01 would give 25000.
    FramedState().FirmwareVersion = 9.0f;
    ASSERT_EQ(FramedCnSendAxisParameters(AxY), 0);
    const auto m = emu.Machine();
    EXPECT_EQ(m.parameters.at("YF"), "1300");
    EXPECT_EQ(m.parameters.at("YH"), "250");  // old firmware: whole units
    EXPECT_EQ(m.parameters.at("YO"), "0");
}

TEST_F(FramedTest, SendParametersCommitsAndTheControllerTakesTheScale) {
    Nc().cfg.framedAxes[AxY].numerator = 1;
    Nc().cfg.framedAxes[AxY].denominator = 50;
    ASSERT_EQ(NcSendParameters(), 0);
    const auto m = emu.Machine();
    EXPECT_EQ(m.parameterCommits, 1);
    // Shortening takes out common factors of ten only while both numbers stay whole: divided by
    // 10000 they give 10 and 5, and it does not go on to 2 and 1.
    EXPECT_EQ(m.parameters.at("YB"), "10");  // 100000 and 50000 shortened
    EXPECT_EQ(m.parameters.at("YC"), "5");
    EXPECT_DOUBLE_EQ(m.scale.at('Y'), 0.02);
    EXPECT_FALSE(m.parameters.count("AA"));  // inactive axis
    emu.SetPosition('Y', 40);
    float pos = 0;
    ASSERT_EQ(NcReadPosition("Y", pos, nullptr), 0);
    // The tolerance is one step of the new scale, 1 / 50 = 0.02.
    EXPECT_NEAR(pos, 40, 0.02);
}

TEST_F(FramedTest, ParametersFromTheAxisConfiguration) {
    auto& m = Nc().cfg.machine;
    // The call stops with 309 until the link fields below are filled in.
    EXPECT_EQ(NcParametersFromConfig(), 309);
    m.framedLink = 3;
    m.parity = 0;
    m.dataBits = 1;
    m.stopBits = 2;
    // Every axis in use needs a non-zero iselDrive2: at the end a 0 on Y alone makes the whole
    // call fail with 237.
    for (int i = AxX; i <= AxZ; ++i) {
        m.axes[i].iselDrive1 = 5;
        m.axes[i].iselDrive2 = 400;
    }
    auto& x = m.axes[AxX];
    x.flags = control::kAxisInUse | (3u << 3) | 0x20u;  // direction -1, flag set
    // Travel limits are cut towards zero, so 300.7 becomes 300 and -2.2 becomes -2, not -3.
    x.upperLimit = 300.7f;
    x.lowerLimit = -2.2f;
    x.iselDrive1 = 5;
    x.iselDrive2 = 400;
    x.panelSpeed = 3000;   // k = 0.75: 4000
    x.iselDrive3 = 1.125f; // -1.5 rounds away from zero
    ASSERT_EQ(NcParametersFromConfig(), 0);
    const auto& p = Nc().cfg.framedAxes[AxX];
    EXPECT_EQ(p.direction, -1);
    EXPECT_EQ(p.configFlag, -1);
    EXPECT_EQ(p.upperTravel, 300);
    EXPECT_EQ(p.lowerTravel, -2);
    EXPECT_EQ(p.speed1, 4000);
    EXPECT_EQ(p.speed2, -2);
    m.axes[AxY].iselDrive2 = 0;
    EXPECT_EQ(NcParametersFromConfig(), 237);
}

TEST_F(FramedTest, TravelOverrunGoesOutAsParameterI) {
    // The program name must be the one the fixture gave to SetFramedSettingsProgram, because the
    // overrun is looked up under it.
    platform::Profile("KirvTest").WriteInt("Preferences\\ChangeurOutil", "Depassement", 150);
    ASSERT_EQ(NcSetTravelOverrun(true, AxY), 0);
    EXPECT_EQ(emu.Machine().parameters.at("YI"), "-15000");
    EXPECT_EQ(Frames().back(), "PR");
    ASSERT_EQ(NcSetTravelOverrun(false, AxY), 0);
    EXPECT_EQ(emu.Machine().parameters.at("YI"), "-100");
    EXPECT_EQ(emu.Machine().parameterCommits, 2);
}
