#pragma once
// A three-axis framed-ASCII machine on the emulator, with the controller library installed,
// short time limits everywhere, and helpers that step the library's machines the way the
// application's threads do (every loop bounded).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/Kirv_Pilot/RunControl.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "control/core/PcbFile.h"
#include "devices/FramedEmulator.h"
#include "tests/control/core/Kirv_Pilot/LinkFixture.h"
#include "tests/control/core/Kirv_Pilot/TestMachine.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"

namespace kexectest {

using namespace control::pilot;

inline constexpr char kProgram[] = "KexecTest";
inline constexpr int kDoorInput = 12;

class ExecMachine : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kexec-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        setenv("ZEPHAN_PROFILE_DIR", dir_.c_str(), 1);
        platform::serial::SetPortProfileProgram(kProgram);
        kirvtest::SettingsUnder(kProgram);
        kirvtest::FreshControllerLibrary();
        ASSERT_TRUE(emu.Start());
        platform::Profile(kProgram).WriteString(platform::serial::kPortsSection, "COM1", emu.DevicePath());
        Configure();
    }

    void TearDown() override {
        WincomClose();
        emu.Stop();
        ResetControllerLibraryState();
        ClearAuxFunctionTable(AuxTable());
        Timings() = ExecTimings{};
        ResetToolChangeStep();
        unsetenv("ZEPHAN_PROFILE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The machine of TestMachine.h, one controller unit per millimetre, the door switch on
    // input 12.
    void Configure() {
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

    // Opens the link (a full initialisation) and homes the machine.
    void ConnectAndHome() {
        ASSERT_EQ(NcApiConnect(true), 0);
        ASSERT_NE(CheckAllAxesHomed(), 0);
        ASSERT_EQ(Repeat([] { return NcApiHomeMachine(); }), 0);
        ASSERT_EQ(CheckAllAxesHomed(), 0);
    }

    // Repeats a call while it answers 600 (and 603 when asked), at most `limit` seconds.
    static int Repeat(const std::function<int()>& call, bool also603 = false, double limit = 3.0) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const int rc = call();
            if (rc != 600 && !(also603 && rc == 603)) return rc;
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit)
                return -600;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The test's own temporary folder (also the settings folder).
    const std::filesystem::path& Dir() const { return dir_; }

    // Machine coordinate of an axis as the emulator holds it (one unit per millimetre).
    double EmuMm(char axis) const { return emu.Position(axis); }

public:
    void SetChanger(const std::string& entry, int value) {
        platform::Profile(kProgram).WriteInt(kToolChangerSection, entry, value);
    }
    int Changer(const std::string& entry, int def = 0) const {
        return platform::Profile(kProgram).GetInt(kToolChangerSection, entry, def);
    }

protected:
    devices::FramedEmulator emu;

private:
    std::filesystem::path dir_;
    static inline int counter_ = 0;
};

}  // namespace kexectest
