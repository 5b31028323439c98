/*
 * Runs the dashboard against an in-memory machine and kit, so a test can set the state beforehand,
 * drive the window, then look at the log, the moves and the resulting positions. SetUp installs
 * both objects through global pointers and TearDown takes them out again. Most operations pass
 * through Fail, which records the call and decides its result; state-changing ones such as homing,
 * parking or moving touch the state only once Fail has answered 0. Origins live in two sets,
 * pending and validated, and EndManualMode copies one over the other.
 */
#pragma once
// A small machine for the dashboard's tests: positions, origins, door, homing and spindle,
// each operation logged and any of them made to fail; a kit that records the travel box.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/RastorStrings.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "platform/ui/Testing.h"

namespace rastor::testing {

struct FakeMachine : ManualMachine {
    std::array<float, 3> position{200, 100, 50};     // machine mm
    std::array<float, 3> validated{100, 50, 20};
    std::array<float, 3> pending{100, 50, 20};
    std::array<float, 3> travel{600, 400, 120};
    float thickness = 0;
    int maxXY = 3000, maxZ = 3000;
    int speedXY = 0, speedZ = 0;
    bool panel = false, handwheel = false, homingNeeded = false, spindle = false;
    std::deque<bool> doors;          // door states answered in turn; closed when empty
    // The key is the exact text that gets logged, arguments included: "pop 0" fails only axis 0,
    // and a thickness of 12.5 is keyed "thickness 12.500000", as std::to_string writes it.
    // Handwheel polls are the exception, keyed plain "poll".
    std::map<std::string, std::deque<int>> failures;   // errors an operation answers in turn
    std::vector<std::string> log;
    std::vector<std::array<float, 4>> moves;   // axis1, target1, axis2, target2

    // Logs before looking for an error, so failed attempts count too. A queued 0 lets one call
    // through: with failures["home"] = {0, 5} the first homing succeeds, the second returns 5 and
    // later ones succeed again.
    int Fail(const std::string& op)
    {
        log.push_back(op);
        auto it = failures.find(op);
        if (it == failures.end() || it->second.empty())
            return 0;
        const int e = it->second.front();
        it->second.pop_front();
        return e;
    }
    // Whole entries are compared, so "jog" does not match "jog 0+".
    int Count(const std::string& op) const
    {
        int n = 0;
        for (const auto& l : log)
            n += l == op;
        return n;
    }

    int EnterManualMode() override { return Fail("enter"); }
    bool HasPanel() override { return panel; }
    bool HasHandwheel() override { return handwheel; }
    int GetStockThickness(float& t) override { t = thickness; return Fail("get thickness"); }
    int SetStockThickness(float t) override
    {
        if (int e = Fail("thickness " + std::to_string(t)))
            return e;
        // Both Z origins follow the stock's top by the change in thickness, so the old thickness
        // must still be there: from 0 to 12 takes Z origin 20 to 32, then from 12 to 5 takes it to
        // 25.
        validated[2] += t - thickness;
        pending[2] += t - thickness;
        thickness = t;
        return 0;
    }
    int MaxJogSpeedXY() override { return maxXY; }
    int MaxJogSpeedZ() override { return maxZ; }
    // The speed is stored even when the call is made to fail, unlike the setters that return
    // early.
    int SetJogSpeedXY(int s) override { speedXY = s; return Fail("speed xy " + std::to_string(s)); }
    int SetJogSpeedZ(int s) override { speedZ = s; return Fail("speed z " + std::to_string(s)); }
    int GetOrigins(int a, float& v, float& p) override { v = validated[a]; p = pending[a]; return 0; }
    int SetNewOrigin(int a, float v) override
    {
        if (int e = Fail("new origin"))
            return e;
        pending[a] = v;
        return 0;
    }
    int SetPartOriginHere(int a) override
    {
        if (int e = Fail("pop " + std::to_string(a)))
            return e;
        // Only the pending origin changes; the validated one waits for EndManualMode(true). On Z
        // the stock thickness is added: position 50 with thickness 12 gives 62.
        pending[a] = position[a] + (a == 2 ? thickness : 0.0f);
        return 0;
    }
    int Travel(int a, float& mm) override { mm = travel[a]; return 0; }
    int ReadPosition(int a, float& m, float& r) override
    {
        // Both values are filled in before a queued error is returned. The relative one is
        // measured from the validated origin, so a pending origin shows only through
        // ReadRelativeToNew.
        m = position[a];
        r = position[a] - validated[a];
        return Fail("read");
    }
    int ReadRelativeToNew(int a, float& v) override { v = position[a] - pending[a]; return 0; }
    int CheckDoor(bool& open) override
    {
        open = false;
        // A queued door state is used up even if this same call then reports an error, so the two
        // queues advance independently.
        if (!doors.empty()) {
            open = doors.front();
            doors.pop_front();
        }
        return Fail("door");
    }
    int HomingNeeded(bool& needed) override { needed = homingNeeded; return 0; }
    int Home() override
    {
        if (int e = Fail("home"))
            return e;
        homingNeeded = false;
        // Homing ends at X 0, Y 0 and the top of the Z travel, 120 by default.
        position = {0, 0, travel[2]};
        return 0;
    }
    int ApproachToolSensor() override { return Fail("approach"); }
    int MeasureTool() override { return Fail("measure"); }
    bool overSensor = true;   // the spindle over the sensor's known place
    bool OverToolSensor() override { return overSensor; }
    int TeachToolSensor() override { return Fail("teach"); }
    int SetSpindle(bool on) override
    {
        if (int e = Fail(on ? "spindle on" : "spindle off"))
            return e;
        spindle = on;
        return 0;
    }
    int SetSpindleSpeed(int rpm) override { return Fail("rpm " + std::to_string(rpm)); }
    int Park(bool toolChange) override
    {
        if (int e = Fail(toolChange ? "park tool" : "park clear"))
            return e;
        position = {10, 10, travel[2]};
        return 0;
    }
    int StartJog(int a1, bool p1, int a2, bool p2) override
    {
        // A negative second axis means a single-axis jog: "jog 0+" against "jog 0+ 1-". The
        // position stays put; a test that needs motion changes it itself.
        return Fail("jog " + std::to_string(a1) + (p1 ? "+" : "-") +
                    (a2 < 0 ? std::string() : " " + std::to_string(a2) + (p2 ? "+" : "-")));
    }
    int StopJog() override { return Fail("stop"); }
    int MoveTo(int a1, float m1, int a2, float m2) override
    {
        if (int e = Fail("move"))
            return e;
        // Recorded only for moves that succeed, and with the second axis still negative when there
        // is none. Targets are not limited to the travel here.
        moves.push_back({float(a1), m1, float(a2), m2});
        position[a1] = m1;
        if (a2 >= 0)
            position[a2] = m2;
        return 0;
    }
    int EndManualMode(bool validate) override
    {
        if (int e = Fail(validate ? "validate" : "drop"))
            return e;
        // After a success both sets are equal, whichever way the mode ended; after an error both
        // stay as they were.
        if (validate)
            validated = pending;
        else
            pending = validated;
        return 0;
    }
    int UpdateHandwheel(int& last) override
    {
        // Does not use Fail, because the logged text carries the caller's last value while the
        // errors are queued under plain "poll". An error leaves last unchanged; a success sets it
        // to 3, so a caller that keeps it logs "poll 3" next.
        log.push_back("poll " + std::to_string(last));
        auto it = failures.find("poll");
        if (it != failures.end() && !it->second.empty()) {
            const int e = it->second.front();
            it->second.pop_front();
            return e;
        }
        last = 3;
        return 0;
    }
    int EndHandwheel() override { return Fail("end handwheel"); }
};

struct BoxKit : SimulationKit {
    std::vector<std::array<float, 6>> boxes;
    std::vector<std::string> calls;
    int ModelMakeBox(int slot, const float b[6]) override
    {
        // Boxes for other slots are accepted but not kept.
        if (slot == 1)
            boxes.push_back({b[0], b[1], b[2], b[3], b[4], b[5]});
        return 0;
    }
    void KitSolidMode(int on) override { calls.push_back("solid " + std::to_string(on)); }
    void KitShowModelSlots(int on) override { calls.push_back("slots " + std::to_string(on)); }
    void ModelSlotClear(int slot) override { calls.push_back("clear " + std::to_string(slot)); }
};

// A private profile, the program's strings, the application object and the fake machine.
class DashboardFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep test processes running side by side out of each other's
        // settings.
        dir_ = std::filesystem::temp_directory_path() /
               ("rastor-dash-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("ZEPHAN_PROFILE_DIR", dir_.c_str(), 1);
        ui::testing::EnsureApplication();
        ASSERT_TRUE(RegisterRastorStrings());
        StartFlags& f = Flags();
        f.noMachine = f.boardConnected = f.newerBoardModel = f.measureAfterToolChange = false;
        // These globals outlive a test, so each one starts from cleared values.
        Jog() = JogState{};
        StockOrigin() = {};
        StockSize() = {};
        control::pilot::Nc().cfg.options.speedUnit = 2;
        SetManualMachine(&machine);
        SetKit(&kit);
        Panels() = DashboardPanels{};
        // The one dashboard keeps its jog mode and steps between openings (and tests).
        TableauBord().m_jogMode = 0;
        TableauBord().m_incrementXY = TableauBord().m_incrementZ = 0;
        clock_ = 1000.0;
        // The jog clock stands still until a test changes clock_. The lambda holds this fixture,
        // hence its removal in TearDown.
        SetJogClock([this] { return clock_; });
    }
    void TearDown() override
    {
        CTableauBord& d = TableauBord();
        // The dashboard is cancelled and destroyed while the fake machine and kit are still
        // installed; both are members of this fixture, so the global pointers must be cleared
        // before it goes away.
        if (d.IsOpen())
            d.OnCancel();
        d.DestroyWindow();
        SetJogClock(nullptr);
        SetKit(nullptr);
        SetManualMachine(nullptr);
        std::filesystem::remove_all(dir_);
    }
    // Opens the dashboard without a modal loop, so that a test can hold a button down.
    CTableauBord& Open()
    {
        CTableauBord& d = TableauBord();
        EXPECT_TRUE(d.Create());
        EXPECT_TRUE(d.IsOpen());
        return d;
    }

    FakeMachine machine;
    BoxKit kit;
    double clock_ = 0;
    std::filesystem::path dir_;
};

}  // namespace rastor::testing
