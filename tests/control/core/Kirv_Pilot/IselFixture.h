#pragma once
// A three-axis Isel machine on the emulated controller, with the controller library installed
// and short time limits: the same travel, part origin, parking and tool-change positions as
// the framed-ASCII machine of ExecFixture.h, 80 controller steps per millimetre.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/Kirv_Pilot/RunControl.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "control/core/PcbFile.h"
#include "devices/IselEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"

namespace iseltest {

using namespace control::pilot;

inline constexpr char kProgram[] = "IselTest";
inline constexpr double kStepsPerMm = 80.0;
inline constexpr int kIselDoorInput = 3;

inline constexpr int kCancelled = 500;

// How a run of a PCB program ended.
struct RunOutcome {
    int error = 0;
    size_t records = 0;
    bool finished = false;
};

enum class Action { None, Stop };
using Hook = std::function<Action(size_t index, const control::PcbRecord& rec)>;

class IselMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("isel-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        setenv("ZEPHAN_PROFILE_DIR", dir_.c_str(), 1);
        platform::serial::SetPortProfileProgram(kProgram);
        SetFramedSettingsProgram(kProgram);
        SetToolChangerProgram(kProgram);

        ResetControllerLibraryState();
        ClearAuxFunctionTable(AuxTable());
        InstallControllerLibrary();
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
        IselState().CommandWait = 2.0;
        IselState().InitWait = 3.0;
        IselState().PulseSeconds = 0.5;
        IselState().StatusInterval = IselDriverState{}.StatusInterval;
        IselState().SilenceLimit = IselDriverState{}.SilenceLimit;
        ResetToolChangeStep();
        unsetenv("ZEPHAN_PROFILE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // X 0..300, Y 0..200, Z 0..100 mm; part origin at (50, 50, 50); Z parks at 90, X and Y at
    // 10; the door switch on input 3.
    void Configure() {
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
        m.maxFeed = 6000;
        m.flags |= 1u << 4;     // door switch fitted
        m.librarySetting88 = kIselDoorInput;
        const float upper[3] = {300, 200, 100};
        for (int i = 0; i < 3; ++i) {
            auto& a = m.axes[i];
            a.flags = control::kAxisInUse;
            a.upperLimit = upper[i];
            a.lowerLimit = 0;
            a.parkPosition = i == AxZ ? 90.0f : 10.0f;
            a.toolChangePosition = i == AxZ ? 80.0f : 20.0f;
            a.iselDrive1 = 1;   // steps per millimetre: drive 2 / drive 1
            a.iselDrive2 = static_cast<float>(kStepsPerMm);
            a.iselDrive3 = 300;  // reference speed, mm/min
            a.panelSpeed = 3000; // rapid speed, mm/min
            s.axes[i].Present = -1;
            s.cfg.machining.axes[i].partOrigin = 50;
            s.axes[i].Origin = 50;
        }
        NcDefaultParameters();
        IselDeriveAxisTravel();
        s.cfg.machining.defaultFeed = 1000;
        s.MaxFeed = m.maxFeed;
        s.cfg.options.comPort = 1;
        s.ConfigLoaded = -1;
        ComputeAxisScales();
    }

    // Opens the link (a full initialisation) and homes the machine.
    void ConnectAndHome() {
        ASSERT_EQ(NcApiConnect(true), 0);
        ASSERT_NE(CheckAllAxesHomed(), 0);
        ASSERT_EQ(Repeat([] { return NcApiHomeMachine(); }), 0);
        ASSERT_EQ(CheckAllAxesHomed(), 0);
    }

    // Repeats a call while it answers 600 (and 603 when asked), at most `limit` seconds.
    static int Repeat(const std::function<int()>& call, bool also603 = false, double limit = 5.0) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const int rc = call();
            if (rc != 600 && !(also603 && rc == 603)) return rc;
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit)
                return -600;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Calls `f` under the library lock, repeated while it answers 600 or 603.
    static int Locked(const std::function<int()>& f, double limit = 5.0) {
        return Repeat([&] {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            return f();
        }, true, limit);
    }

    // The machining thread: start, each record under the lock until done (tool changes by the
    // tool-change thread's loop), stop when asked. Every wait is bounded by Repeat, each step
    // by `stepLimit` seconds.
    RunOutcome Run(const std::vector<uint8_t>& program, const Hook& hook = {}, double stepLimit = 5.0) {
        RunOutcome out;
        out.error = Locked([] { return NcStartProgramStep(false, 0); });
        if (out.error != 0) return out;
        Nc().StatusWord |= 2;
        control::PcbReader reader(program);
        for (size_t index = 0; !reader.AtEnd(); ++index) {
            control::PcbRecord rec;
            out.error = reader.Next(rec);
            if (out.error != 0) return out;
            if (hook && hook(index, rec) == Action::Stop) {
                const int end = Repeat([] { return NcApiEndProgram(); });
                out.error = end != 0 ? end : kCancelled;
                return out;
            }
            if (rec.type == control::PcbToolChange) {
                out.error = Locked([] { return NcPauseProgramStep(false); });
                if (out.error == 0) out.error = Repeat([&] { return NcApiChangeTool(rec.number); });
                if (out.error == 0) out.error = Repeat([] { return NcApiRunFromBlock(false); });
                if (out.error != 0) return out;
            }
            const uint8_t* at = program.data() + rec.offset;
            const size_t available = program.size() - rec.offset;
            out.error = Locked([&] { return PcbExecuteStep(at, available, false); }, stepLimit);
            if (out.error != 0) return out;
            ++out.records;
            if (rec.type == control::PcbEnd) out.finished = true;
        }
        return out;
    }

    // Machine coordinate of an axis as the emulator holds it, in millimetres.
    double EmuMm(char axis) const { return static_cast<double>(emu.Position(axis)) / kStepsPerMm; }
    const std::filesystem::path& Dir() const { return dir_; }

public:
    void SetChanger(const std::string& entry, int value) {
        platform::Profile(kProgram).WriteInt(kToolChangerSection, entry, value);
    }
    int Changer(const std::string& entry, int def = 0) const {
        return platform::Profile(kProgram).GetInt(kToolChangerSection, entry, def);
    }

protected:
    devices::IselEmulator emu;

private:
    std::filesystem::path dir_;
    static inline int counter_ = 0;
};

}  // namespace iseltest
