#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/system/Process.h"

namespace {

TEST(Process, RunReturnsTheExitCode) {
    EXPECT_EQ(platform::RunProcess({"/bin/sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(platform::RunProcess({"true"}), 0);             // found in PATH
    EXPECT_EQ(platform::RunProcess({"/bin/sh", "-c", "kill -9 $$"}), -2);
}

TEST(Process, ProgramThatCannotStartIsReported) {
    EXPECT_EQ(platform::RunProcess({"/nonexistent/program"}), -1);
    EXPECT_EQ(platform::RunProcess({"zephan-no-such-program"}), -1);
    EXPECT_EQ(platform::RunProcess({}), -1);
    EXPECT_EQ(platform::StartProcess({"/nonexistent/program"}), -1);
    EXPECT_EQ(platform::StartProcess({""}), -1);
}

// Arguments reach the program as they are: no shell sees them.
TEST(Process, ArgumentsAreNotInterpreted) {
    const std::string out = std::string(::testing::TempDir()) + "zephan_process_args-" + std::to_string(::getpid()) + ".txt";
    std::remove(out.c_str());
    const std::string tricky = "\"C:\\a b\\FAOTEMP.PCB\"/S; rm -rf $HOME `id`";
    ASSERT_EQ(platform::RunProcess({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out}), 0);
    std::ifstream in(out);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, tricky);
    std::remove(out.c_str());
}

// The started program waits for a file that the caller makes only after StartProcess has
// returned: a StartProcess that waited would let it give up without its answer. The folder is
// the test's own, so that two runs of the suite at once do not answer each other's program.
TEST(Process, StartDoesNotWaitAndRunsInTheFolderGiven) {
    std::string dir = std::string(::testing::TempDir()) + "zephan-start-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string go = dir + "/zephan_go", done = dir + "/zephan_done";
    // The program gives up after about a minute, the caller waits for it as long: a loaded
    // machine may start a shell slowly, yet neither side waits without end.
    int pid = platform::StartProcess(
        {"/bin/sh", "-c", "i=0; while [ ! -e zephan_go ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; "
                          "[ -e zephan_go ] && : > zephan_done"},
        dir);
    ASSERT_GT(pid, 0);
    std::ofstream(go) << "";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access(done.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(::access(done.c_str(), F_OK), 0);
    std::remove(go.c_str());
    std::remove(done.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace

namespace {

// Polls until the child ends, sleeping between polls, for at most thirty seconds (a loaded
// machine may take long to start a shell).
bool PollUntilEnded(platform::ChildProcess& child, int& code) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        if (child.Poll(code)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

TEST(ChildProcess, PollGivesTheExitCodeOnceEnded) {
    struct Case { std::vector<std::string> argv; int code; };
    const Case cases[] = {
        {{"true"}, 0},
        {{"/bin/sh", "-c", "exit 7"}, 7},
        {{"/bin/sh", "-c", "kill -9 $$"}, -2},
    };
    for (const Case& c : cases) {
        platform::ChildProcess child;
        ASSERT_TRUE(child.Start(c.argv));
        int code = 99;
        ASSERT_TRUE(PollUntilEnded(child, code));
        EXPECT_EQ(code, c.code) << c.argv.back();
        EXPECT_FALSE(child.Running());
        EXPECT_FALSE(child.Poll(code)) << "an ended child is reported once";
    }
}

TEST(ChildProcess, ProgramThatCannotStartIsRefused) {
    platform::ChildProcess child;
    EXPECT_FALSE(child.Start({"/nonexistent/program"}));
    EXPECT_FALSE(child.Start({}));
    EXPECT_FALSE(child.Running());
}

// A program that ignores the polite request is killed after the grace time and reaped.
TEST(ChildProcess, TerminateEndsEvenAStubbornProgram) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"}));
    int code = 0;
    EXPECT_FALSE(child.Poll(code));
    EXPECT_FALSE(child.Start({"true"})) << "one program at a time";
    child.Terminate(200);
    EXPECT_FALSE(child.Running());
    EXPECT_TRUE(child.Start({"true"})) << "free again once ended";
    EXPECT_TRUE(PollUntilEnded(child, code));
}

}  // namespace
