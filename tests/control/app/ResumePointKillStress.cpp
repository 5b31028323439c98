// Outside CI (disabled by default): a program with a resume point replaced by another one in a
// Rastor killed with SIGKILL at a random moment of that load, 200 times, on the older
// controllers and on the board in turn; after each kill Rastor starts again, loads the second
// program and "Reprise dernier bloc" must not offer the first program's point.
//
//     QT_QPA_PLATFORM=offscreen build/tests/control/app/test_control_app_windows \
//         --gtest_also_run_disabled_tests --gtest_filter='ResumePointKills.*'
//
// The killed load runs in a child process: this same test binary, running the child case below.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "RastorLoadFixture.h"
#include "control/app/RunRecord.h"

extern char** environ;

namespace rastor::testing {
namespace {

constexpr char kProgramVariable[] = "RASTOR_KILL_STRESS_PROGRAM";
constexpr char kBoardVariable[] = "RASTOR_KILL_STRESS_BOARD";
constexpr int kLoads = 200;

// The child: Rastor in the parent's folders (inherited through the environment) loads the
// program named, telling the parent on its standard output when the load begins.
TEST(ResumePointKillChild, DISABLED_LoadsTheProgram)
{
    const char* program = std::getenv(kProgramVariable);
    if (program == nullptr)
        GTEST_SKIP() << "run by ResumePointKills.DISABLED_NoOtherProgramsPointAfterKilledLoads";
    const bool board = std::getenv(kBoardVariable) != nullptr && std::string(std::getenv(kBoardVariable)) == "1";
    ui::testing::EnsureApplication();
    KitCalls kit;
    BoardStart start;
    MachineStandIn machine;
    SetKit(&kit);
    SetStartupHooks(&start);
    SetMachineLink(&machine);
    std::unique_ptr<CModulePilotageApp> app;
    ASSERT_NO_FATAL_FAILURE(StartAgainOn(board, start, app));
    std::fputs("loading\n", stdout);
    std::fflush(stdout);
    ASSERT_NO_FATAL_FAILURE(OpenThroughTheMenu(*app, program));
    std::fputs("loaded\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);   // the parent reads the folders as a kill would leave them
}

class ResumePointKills : public RastorLoad {
protected:
    // Runs the child; it is killed `delay` after it said the load begins, unless it ended
    // first. True when the load ended before the kill.
    bool LoadInAChild(const std::string& program, bool board, std::chrono::microseconds delay, bool kill)
    {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ::setenv(kProgramVariable, program.c_str(), 1);
        ::setenv(kBoardVariable, board ? "1" : "0", 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=ResumePointKillChild.DISABLED_LoadsTheProgram";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        pid_t child = -1;
        EXPECT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::unsetenv(kProgramVariable);
        ::unsetenv(kBoardVariable);
        ::close(out[1]);
        std::string said;
        const auto readLine = [&] {
            said.clear();
            char c = 0;
            while (::read(out[0], &c, 1) == 1 && c != '\n')
                said += c;
            return said;
        };
        while (readLine() != "loading" && !said.empty()) {
        }
        const auto begun = std::chrono::steady_clock::now();
        bool loaded = false;
        if (kill) {
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
        } else {
            while (readLine() != "loaded" && !said.empty()) {
            }
            loaded = said == "loaded";
            loadTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(out[0]);
        return loaded || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::chrono::microseconds loadTime{0};   // of the last load not killed
};

TEST_F(ResumePointKills, DISABLED_NoOtherProgramsPointAfterKilledLoads)
{
    fs::create_directories(fs::path(DataFile("")));
    const std::string first = Write("ancien.pcb", SamplePcb());
    const std::string second = Write("nouveau.pcb", SamplePcb(false));
    const std::string offered = "Le fichier sera usiné depuis la commande : 3";
    // How long a load takes in the child, to spread the kills over it.
    ASSERT_TRUE(LoadInAChild(second, false, {}, false));
    const std::chrono::microseconds whole = loadTime;
    std::mt19937 random(std::random_device{}());
    int offers = 0, finished = 0;
    for (int i = 0; i < kLoads; ++i) {
        const bool board = i % 2 == 1;
        SCOPED_TRACE(std::to_string(i) + (board ? " board" : " older controllers"));
        ASSERT_NO_FATAL_FAILURE(StartAgainOn(board, board_, app_));
        ASSERT_NO_FATAL_FAILURE(OpenThroughTheMenu(*app_, first));
        ASSERT_EQ(WriteResumePoint(board, DataFile("DernierBloc"), 3, ResumeText(3, 130, 160, -2),
                                   Loaded().programMark),
                  0);
        ASSERT_EQ(ResumeThroughTheMenu(*app_), offered);
        app_.reset();
        const std::chrono::microseconds delay(std::uniform_int_distribution<long>(0, whole.count())(random));
        if (LoadInAChild(second, board, delay, true))
            ++finished;
        ASSERT_NO_FATAL_FAILURE(StartAgainOn(board, board_, app_));
        ASSERT_NO_FATAL_FAILURE(OpenThroughTheMenu(*app_, second));
        if (ResumeThroughTheMenu(*app_) == offered)
            ++offers;
    }
    std::printf("%d loads killed (%d ended before the kill): %d offers of the other program's point\n", kLoads,
                finished, offers);
    EXPECT_EQ(offers, 0);
}

}  // namespace
}  // namespace rastor::testing
