#pragma once
// A three-axis Isel machine on the emulated controller, with the controller library installed
// and short time limits: the machine of TestMachine.h, as the framed-ASCII one of ExecFixture.h
// is, 80 controller steps per millimetre.
#include <gtest/gtest.h>

#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "devices/IselEmulator.h"
#include "tests/control/core/Kirv_Pilot/EmulatedMachine.h"

namespace iseltest {

using namespace control::pilot;
using kirvtest::Action;
using kirvtest::Hook;
using kirvtest::kCancelled;
using kirvtest::RunOutcome;

inline constexpr char kProgram[] = "IselTest";
inline constexpr double kStepsPerMm = kirvtest::kIselStepsPerMm;
inline constexpr int kIselDoorInput = 3;

class IselMachineTest : public kirvtest::EmulatedMachine<devices::IselEmulator, 5000> {
protected:
    IselMachineTest() : EmulatedMachine(kProgram, "isel") {}

    // The machine of TestMachine.h, the door switch on input 3.
    void Configure() override {
        NcMachineState& s = Nc();
        FramedDriverState& f = FramedState();
        f.MotionWaitLimit = 1.0;
        IselDriverState& st = IselState();
        st.CommandWait = 2.0;
        st.InitWait = 3.0;
        st.PulseSeconds = 0.0;
        Timings().restWaitLimit = 1.5;
        Timings().pollSleep = 0.001;
        Timings().ioSleepScale = 0.001;
        SetAuxInputPollSeconds(0.002);

        auto& m = s.cfg.machine;
        m.controllerType = 10;  // Isel family, model 0
        m.flags |= 1u << 4;     // door switch fitted
        m.librarySetting88 = kIselDoorInput;
        kirvtest::SetTestMachineAxes(s);
        kirvtest::SetIselDrives(s);
        NcDefaultParameters();
        IselDeriveAxisTravel();
        s.cfg.options.comPort = 1;
        kirvtest::FinishTestMachine(s);
    }
    void ResetDriver() override {
        IselState().CommandWait = 2.0;
        IselState().InitWait = 3.0;
        IselState().PulseSeconds = 0.5;
        IselState().StatusInterval = IselDriverState{}.StatusInterval;
        IselState().SilenceLimit = IselDriverState{}.SilenceLimit;
    }

    // Machine coordinate of an axis as the emulator holds it, in millimetres.
    double EmuMm(char axis) const { return static_cast<double>(emu.Position(axis)) / kStepsPerMm; }
};

}  // namespace iseltest
