#pragma once
// The machine of TestMachine.h on an emulated controller reached as port COM1 through a private
// profile, with the controller library installed, and the helpers that step the library's
// machines the way the application's threads do (every loop bounded). A family's fixture
// derives from it and gives the controller's set-up (Configure).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/Kirv_Pilot/RunControl.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "control/core/PcbFile.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "tests/control/core/Kirv_Pilot/TestMachine.h"

namespace kirvtest {

// The error of a run that the test stopped itself.
inline constexpr int kCancelled = 500;

// How a run of a PCB program ended.
struct RunOutcome {
    int error = 0;
    size_t records = 0;   // records completed
    bool finished = false;
};

// What the test does before a record runs: go on (after injecting a fault, if it likes) or stop.
enum class Action { None, Stop };
using Hook = std::function<Action(size_t index, const control::PcbRecord& rec)>;

// `Emulator`: the controller on its pseudo-terminal; `RepeatLimitMs`: how long Repeat waits by
// default for a step that asks to be called again.
template <class Emulator, int RepeatLimitMs>
class EmulatedMachine : public ::testing::Test {
protected:
    // `program` names the profile the settings are kept under, `folder` the test's temporary
    // folder.
    EmulatedMachine(const char* program, const char* folder) : program_(program), folder_(folder) {}

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (folder_ + "-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        setenv("ZEPHAN_PROFILE_DIR", dir_.c_str(), 1);
        platform::serial::SetPortProfileProgram(program_);
        SettingsUnder(program_);
        FreshControllerLibrary();
        ASSERT_TRUE(emu.Start());
        platform::Profile(program_).WriteString(platform::serial::kPortsSection, "COM1", emu.DevicePath());
        Configure();
    }

    void TearDown() override {
        using namespace control::pilot;
        WincomClose();
        emu.Stop();
        ResetControllerLibraryState();
        ClearAuxFunctionTable(AuxTable());
        Timings() = ExecTimings{};
        ResetDriver();
        ResetToolChangeStep();
        unsetenv("ZEPHAN_PROFILE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The controller's set-up: the machine of TestMachine.h in its units, short time limits.
    virtual void Configure() = 0;
    // Puts back what Configure changed in the driver's own state.
    virtual void ResetDriver() {}

    // Opens the link (a full initialisation) and homes the machine. The fixtures' short reset
    // settle lets the controller's start-up texts arrive after the initialisation looked for
    // them when the computer is loaded (each crossing of the pseudo-terminal may then be a
    // tenth of a second late), and the next exchange then times out: the connection is made
    // again, as an operator would, a few times within the fixture's limit, and any other
    // answer is the test's.
    void ConnectAndHome() {
        using namespace control::pilot;
        int connected = NcApiConnect(true);
        const auto start = std::chrono::steady_clock::now();
        for (int attempt = 1; connected == kErrTimeout && attempt < 4 &&
                              std::chrono::steady_clock::now() - start < std::chrono::milliseconds(RepeatLimitMs);
             ++attempt)
            connected = NcApiConnect(true);
        ASSERT_EQ(connected, 0);
        ASSERT_NE(CheckAllAxesHomed(), 0);
        ASSERT_EQ(Repeat([] { return NcApiHomeMachine(); }), 0);
        ASSERT_EQ(CheckAllAxesHomed(), 0);
    }

    // Repeats a call while it answers 600 (and 603 when asked), at most `limit` seconds.
    static int Repeat(const std::function<int()>& call, bool also603 = false, double limit = RepeatLimitMs / 1000.0) {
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
    static int Locked(const std::function<int()>& f, double limit = RepeatLimitMs / 1000.0) {
        return Repeat([&] {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            return f();
        }, true, limit);
    }

    // The machining thread: start, each record under the lock until done (tool changes by the
    // tool-change thread's loop), stop when asked. Every wait is bounded by Repeat, each step by
    // `stepLimit` seconds.
    RunOutcome Run(const std::vector<uint8_t>& program, const Hook& hook = {},
                   double stepLimit = RepeatLimitMs / 1000.0) {
        using namespace control::pilot;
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
                // A tool change inside a run: pause, change, come back to where the run stood.
                out.error = Locked([] { return NcPauseProgramStep(false); });
                if (out.error == 0) out.error = Repeat([&] { return NcApiChangeTool(rec.number); }, false, 5.0);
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

    // "Quitter" during a run, as the machining thread answers it: the stop (under the lock,
    // the request cleared first), then the stop sequence, pause and end of program.
    struct QuitOutcome {
        int stop = -1, pause = -1, end = -1;
        bool operator==(const QuitOutcome&) const = default;
    };
    static QuitOutcome QuitAsTheRunDoes() {
        using namespace control::pilot;
        QuitOutcome out;
        {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            ClearStopRequest();
            out.stop = NcApiStopJog();
        }
        out.pause = Locked([] { return NcPauseProgramStep(false); });
        out.end = Locked([] { return NcEndProgramStep(false); });
        return out;
    }

    // A run of `program` stopped as the machining thread stops it, inside its first rapid:
    // `hold` keeps the controller from finishing the moves sent next, "Quitter" is asked while
    // the executor waits on them; `release` lets the controller go on before the stop sequence.
    void QuitInTheFirstRapid(const std::vector<uint8_t>& program, const std::function<void()>& hold,
                             const std::function<void()>& release) {
        using namespace control::pilot;
        ASSERT_EQ(Locked([] { return NcStartProgramStep(false, 0); }), 0);
        control::PcbReader reader(program);
        control::PcbRecord rec;
        while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbRapid) {
            const uint8_t* at = program.data() + rec.offset;
            ASSERT_EQ(Locked([&] { return PcbExecuteStep(at, program.size() - rec.offset, false); }), 0);
        }
        ASSERT_EQ(rec.type, control::PcbRapid);
        hold();
        ArmStopRequests(true);
        RequestStop();
        // Stepped as the run steps it until it answers other than "again": the stop reaches it
        // in its wait for the held moves.
        const uint8_t* at = program.data() + rec.offset;
        const int rc = Repeat([&] {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            return PcbExecuteStep(at, program.size() - rec.offset, false);
        });
        EXPECT_EQ(rc, kStopAsked);
        release();
        const QuitOutcome quit = QuitAsTheRunDoes();
        EXPECT_TRUE(quit == (QuitOutcome{0, 0, 0})) << quit.stop << " " << quit.pause << " " << quit.end;
        ArmStopRequests(false);
    }

    // The test's own temporary folder (also the settings folder).
    const std::filesystem::path& Dir() const { return dir_; }

public:
    void SetChanger(const std::string& entry, int value) {
        platform::Profile(program_).WriteInt(control::pilot::kToolChangerSection, entry, value);
    }
    int Changer(const std::string& entry, int def = 0) const {
        return platform::Profile(program_).GetInt(control::pilot::kToolChangerSection, entry, def);
    }

protected:
    Emulator emu;

private:
    std::string program_, folder_;
    std::filesystem::path dir_;
    static inline int counter_ = 0;
};

}  // namespace kirvtest
