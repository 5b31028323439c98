#pragma once
// A private folder per test for the program's profile, run-time sockets and data, and the
// program's start flags and the drivers' shared state put back as a fresh start finds them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "control/app/Globals.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RunRecord.h"
#include "control/app/RunWindow.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/Testing.h"

namespace rastor::testing {

// Puts back what a test changed in the program's shared state however the test leaves its
// scope, a failed assertion's early return included.
class OnLeaving {
public:
    explicit OnLeaving(std::function<void()> putBack) : putBack_(std::move(putBack)) {}
    ~OnLeaving() { putBack_(); }
    OnLeaving(const OnLeaving&) = delete;
    OnLeaving& operator=(const OnLeaving&) = delete;

private:
    std::function<void()> putBack_;
};

// A program that an earlier test closed asked the application to quit. The request stays with
// the application until its event loop runs, and meanwhile ends at once every modal window a
// later test opens (its run window among them): the loop is run once, which takes it.
inline void ForgetQuitRequest()
{
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// The start flags as before any start.
inline void ResetStartFlags()
{
    StartFlags& f = Flags();
    f.fileOnCommandLine = f.noMachine = f.simulationOnly = f.boardConnected = false;
    f.newerBoardModel = f.firstLayoutPending = f.measureAfterToolChange = false;
    f.sprayAvailable = false;
    f.sprayInterval = f.sprayDuration = 0;
    // A program starting holds no run suspended by an earlier test's program (its loads
    // would be greyed as during a suspended run).
    Loaded().running = false;
}

// The controller library as a fresh program finds it. Its reset keeps the Isel driver's waits,
// which are settings; the program's exit shortens them to stop a silent controller quickly, and
// an earlier test's exit would otherwise leave them short (a run's moves then outlast them).
inline void ResetControllerLibrary()
{
    control::pilot::ResetControllerLibraryState();
    control::pilot::IselState() = control::pilot::IselDriverState{};
}

// The drivers' process-wide state as a fresh program finds it: the newer board's record and
// timings, the controller library's machine and configuration, and the settings both read.
inline void ResetSharedDriverState()
{
    platform::serial::SetPortProfileProgram("Rastor");
    control::board::SetBoardProfileProgram("Rastor");
    control::board::ResetBoardState();
    control::board::BoardTiming() = control::board::BoardTimings{};
    ResetControllerLibrary();
}

// The run window lives for the program's life and keeps the operator's display choices from one
// run to the next (shading, view, what is shown): an earlier test's choices are not this one's.
inline void ResetRunWindowChoices()
{
    CContSimul& w = RunWindow();
    w.ShowTool = 1;
    w.ShowToolpath = 1;
    w.ShowStock = 0;
    w.Colours = 1;
    w.DisplayStyle = 0;
    w.ViewChoice = 0;
    w.ShowDone = 0;
}

// A program an earlier test started leaves its load and its run in the process: the machining
// file still loaded (which greys "Charger" and offers "Lancer"), its version and resume point,
// a run marked going on, the run's record; and its start flags and the drivers' state. A fresh
// start has none of them.
inline void ForgetEarlierPrograms()
{
    ResetStartFlags();
    ResetSharedDriverState();
    Loaded().~LoadedProgram();
    new (&Loaded()) LoadedProgram();
    CurrentRun().~RunState();
    new (&CurrentRun()) RunState();
}

// A new folder of the running test in the temporary folder ("<prefix>-XXXXXX", kept short so
// that the single-instance socket's path inside it fits a socket address), with the profile,
// run-time and data homes pointed into it; the Qt application made; and what earlier tests of
// this process left behind forgotten (ForgetEarlierPrograms), so that every fixture that starts
// the program finds the state a fresh start finds, in any order of the tests.
inline std::filesystem::path EnterPrivateProgramFolder(const std::string& prefix)
{
    namespace fs = std::filesystem;
    std::string name = (fs::temp_directory_path() / (prefix.substr(0, 8) + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr)
        ADD_FAILURE() << "no folder " << name;
    const fs::path dir = name;
    fs::create_directories(dir / "rt");
    fs::permissions(dir / "rt", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("ZEPHAN_PROFILE_DIR", (dir / "profile").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "rt").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ui::testing::EnsureApplication();
    ForgetQuitRequest();
    ForgetEarlierPrograms();
    return dir;
}

// Whether a message box whose text starts with `start` was shown.
inline bool Shown(const std::vector<ui::testing::ShownMessage>& shown, const std::string& start)
{
    for (const ui::testing::ShownMessage& m : shown)
        if (m.text.rfind(start, 0) == 0)
            return true;
    return false;
}
inline bool Shown(const ui::testing::Script& script, const std::string& start) { return Shown(script.Messages(), start); }

}  // namespace rastor::testing
