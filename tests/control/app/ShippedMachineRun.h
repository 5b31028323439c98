#pragma once
// What a test of a run through Rastor's windows on an emulated machine does around the run:
// the program's shared state as a fresh start leaves it, a machining file chosen as a load
// leaves it, and the run window opened and waited on until its run closes it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"

namespace rastor::testing {

inline void ResetForARun(SimulationKit* kit)
{
    ResetStartFlags();
    platform::serial::SetPortProfileProgram("Rastor");
    control::board::SetBoardProfileProgram("Rastor");
    control::pilot::ResetControllerLibraryState();
    SetKit(kit);
    SetStartupHooks(nullptr);
    CurrentRun().~RunState();
    new (&CurrentRun()) RunState();
    Loaded().resumeBlock = 0;   // a resume point chosen by an earlier test is not this one's
    Loaded().running = false;   // nor a run an earlier test left suspended as its program closed
    Loaded().boardPaused = false;
}

// The machining file written in `dir` ("piece.pcb").
inline std::filesystem::path WriteProgram(const std::filesystem::path& dir, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path file = dir / "piece.pcb";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
}

// The machining file written in `dir` and taken as the loaded one.
inline void LoadProgram(const std::filesystem::path& dir, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path file = WriteProgram(dir, bytes);
    Loaded().machiningFilePath = file.string();
    Loaded().simLinkCount = 4;
}

// The homing question a run asks first when the machine needs a homing (the board's homing
// flag, or an axis of the older controllers not homed), answered OK; nothing when it does not.
inline void AnswerTheHomingQuestionIfDue(ui::testing::Script& boxes)
{
    bool needed = false;
    if (Flags().boardConnected) {
        control::board::BoardIsHomingNeeded(&needed);
    } else {
        // As the run's own check counts: the axes the machine has and drives.
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        needed = control::pilot::CheckAllAxesHomed() != 0;
    }
    if (needed)
        boxes.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
}

// Opens the run window for a run of `kind` and waits until the run closes it (false when it is
// still open after `seconds`); `eachPass` runs on the UI thread while the window is open. The
// window is destroyed either way.
inline bool RunUntilTheWindowCloses(int kind, int seconds, const std::function<void()>& eachPass = {})
{
    CurrentRun().runKind = kind;
    if (!RunWindow().EnsureWindow())
        return false;
    int result = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!RunWindow().ScriptFinished(&result) && std::chrono::steady_clock::now() < end) {
        if (eachPass)
            eachPass();
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool closed = RunWindow().ScriptFinished(&result);
    RunWindow().DestroyWindow();
    return closed;
}

}  // namespace rastor::testing
