#pragma once
// A three-axis framed-ASCII machine on the emulator, with the controller library installed,
// short time limits everywhere, and helpers that step the library's machines the way the
// application's threads do (every loop bounded).
#include <gtest/gtest.h>

#include <string>

#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "devices/FramedEmulator.h"
#include "tests/control/core/Kirv_Pilot/EmulatedMachine.h"
#include "tests/control/core/Kirv_Pilot/LinkFixture.h"

namespace kexectest {

using namespace control::pilot;
using kirvtest::Action;
using kirvtest::Hook;
using kirvtest::kCancelled;
using kirvtest::RunOutcome;

inline constexpr char kProgram[] = "KexecTest";
inline constexpr int kDoorInput = 12;

class ExecMachine : public kirvtest::EmulatedMachine<devices::FramedEmulator, 3000> {
protected:
    ExecMachine() : EmulatedMachine(kProgram, "kexec") {}

    // The machine of TestMachine.h, one controller unit per millimetre, the door switch on
    // input 12.
    void Configure() override {
        NcMachineState& s = Nc();
        kirvtest::GenerousWaits();
        s.timings.queueRoomSleepMs = 2;
        FramedDriverState& f = FramedState();
        f.BusyPollLimit = 1.0;
        f.RehomeWaitLimit = 0.5;
        f.IdleStallTime = 0.2;
        f.MoveUntilInputLimit = 1.0;
        f.MotionWaitLimit = 1.0;
        f.ResetSettleSeconds = 0.0;
        f.ResetTextWait = 0.02;
        f.ParameterSettleSeconds = 0.0;
        Timings().restWaitLimit = 1.5;
        Timings().pollSleep = 0.001;
        Timings().ioSleepScale = 0.001;
        SetAuxInputPollSeconds(0.002);

        auto& m = s.cfg.machine;
        m.controllerType = 1;  // framed family, model 1
        m.flags |= 1u << 4;    // door switch fitted
        m.librarySetting88 = kDoorInput;
        kirvtest::SetTestMachineAxes(s);
        kirvtest::SetFramedAxisUnits(s);
        s.cfg.options.comPort = 1;
        kirvtest::FinishTestMachine(s);
        emu.EditMachine([](devices::FramedMachine& mm) {
            for (char a : {'X', 'Y', 'Z'}) mm.scale[a] = 1.0 / 80;
        });
    }

    // Machine coordinate of an axis as the emulator holds it (one unit per millimetre).
    double EmuMm(char axis) const { return emu.Position(axis); }
};

}  // namespace kexectest
