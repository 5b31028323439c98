#pragma once
// A connected machine on the emulated board: 320 steps per millimetre on every axis, travels
// of 300, 210 and 100 mm, the operation layers installed.
#include <algorithm>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/NcErrors.h"

namespace boardtest {

using Strings = std::vector<std::string>;

class MachineTest : public BoardTest {
protected:
    static constexpr float kSpm = 320.0f;
    static constexpr float kTravelMm[3] = {300.0f, 210.0f, 100.0f};

    void SetUp() override {
        BoardTest::SetUp();
        BoardStateRecord& s = BoardState();
        s.connected = true;
        for (int a = 0; a < 3; ++a) {
            s.stepsPerMm[a] = kSpm;
            s.travel[a] = kTravelMm[a] * kSpm;
        }
        s.jogSpeedText[0] = s.jogSpeedText[1] = "16000";
        s.jogSpeedText[2] = "8000";
        ResetBoardPowerCut();
        InstallBoardOperationLayers();
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
    }
    // The commands without the status reads, whose number depends on the timing.
    Strings Sent() const {
        Strings out;
        for (const std::string& c : emu.Commands())
            if (c != "RDS") out.push_back(c);
        return out;
    }
    long StatusReads() const {
        const Strings all = emu.Commands();
        return static_cast<long>(std::count(all.begin(), all.end(), "RDS"));
    }
    bool HomingNeeded() const { return Settings().GetInt(kSectionParam, "PomNecessaire", 0) != 0; }
    // The last commands sent end with `tail`.
    bool EndsWith(const Strings& tail) const {
        const Strings s = Sent();
        return s.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), s.rbegin());
    }
    void SetCounters(int32_t x, int32_t y, int32_t z) {
        emu.EditMachine([=](devices::BoardMachine& m) {
            m.counter[0] = x;
            m.counter[1] = y;
            m.counter[2] = z;
        });
    }
    // Counter of a machine position in millimetres.
    static int32_t Counter(int axis, float mm) {
        return static_cast<int32_t>(axis == 0 ? mm * kSpm : (kTravelMm[axis] - mm) * kSpm);
    }
};

}  // namespace boardtest
