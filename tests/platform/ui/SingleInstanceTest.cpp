#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

#include "platform/ui/App.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Testing.h"

namespace {

// Runs the UI thread's events until the flag is set, for at most thirty seconds: the other
// side is a thread that a loaded machine may run late.
void WaitFor(const std::atomic<bool>& done) {
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(SingleInstance, SecondStartHandsItsCommandLineToTheFirst) {
    ui::SingleInstance first("OSTRELCFAO_TEST");
    std::vector<std::string> received;
    // The receiver refuses a text that names no file it can open.
    ASSERT_TRUE(first.Listen([&received](const std::string& text) {
        received.push_back(text);
        return text.find("absent") == std::string::npos;
    }));

    // The socket lives in the private runtime folder, which only this user may enter; from a
    // runtime folder too deep for a socket file's path, on a name of the abstract namespace of
    // this user's (checked at both ends, as the hand-overs below go through).
    const std::string name = first.ServerName();
    if (name.find('/') != std::string::npos) {
        ASSERT_LT(name.size(), sizeof(sockaddr_un{}.sun_path)) << name;
        struct stat st {};
        std::string dir = name.substr(0, name.find_last_of('/'));
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
    } else {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            EXPECT_GE(std::string(runtime).size() + std::strlen("/zephan-OSTRELCFAO_TEST"),
                      sizeof(sockaddr_un{}.sun_path));
        EXPECT_EQ(name.rfind("zephan-" + std::to_string(::getuid()) + "-", 0), 0u) << name;
    }

    struct Case {
        std::string text;
        int answer;
    };
    const Case cases[] = {{"\"/home/u/mon dessin.zpn\"", 1}, {"", 1}, {"\"/a b/c.zpn\" /S", 1},
                          {"/tmp/absent.zpn", 0}};
    for (const Case& c : cases) {
        std::atomic<bool> done{false}, handed{false};
        std::atomic<int> answer{-2};
        std::thread second([&] {
            ui::SingleInstance other("OSTRELCFAO_TEST");
            handed = other.HandOver(c.text);
            answer = other.LastAnswer();
            done = true;
        });
        WaitFor(done);
        second.join();
        EXPECT_TRUE(handed) << c.text;
        EXPECT_EQ(answer, c.answer) << c.text;
    }
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0], cases[0].text);   // the quotes arrive; the receiver strips them
    EXPECT_EQ(received[1], "");
    EXPECT_EQ(received[2], cases[2].text);
}

// A mkdtemp template in the temporary folder of the run (TMPDIR).
std::string TempTemplate(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
}

// A private runtime folder of `length` characters below the temporary folder (0700, as a
// runtime folder is), or the shortest one there when the temporary folder is already longer.
std::string RuntimeFolderOfLength(std::size_t length) {
    std::string base = TempTemplate("si-");
    if (!::mkdtemp(base.data())) return {};
    std::string dir = base + "/";
    dir += std::string(dir.size() < length ? length - dir.size() : 1, 'r');
    if (::mkdir(dir.c_str(), 0700) != 0) return {};
    return dir;
}

// The hand-over works whatever the length of the runtime folder's path: one whose socket path
// would pass the 107 bytes of a socket address is served as well as a short one, and nothing
// but the socket of the short one is left in the folder.
TEST(SingleInstance, HandOverWorksWithARuntimeFolderOfAnyLength) {
    const std::string saved = ::getenv("XDG_RUNTIME_DIR") ? ::getenv("XDG_RUNTIME_DIR") : "";
    for (std::size_t length : {std::size_t(1), std::size_t(100), std::size_t(200)}) {
        SCOPED_TRACE(length);
        const std::string dir = RuntimeFolderOfLength(length);
        ASSERT_FALSE(dir.empty());
        ASSERT_GE(dir.size(), length);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        {
            ui::SingleInstance first("OSTRELCFAO_LONG");
            std::vector<std::string> received;
            ASSERT_TRUE(first.Listen([&received](const std::string& text) {
                received.push_back(text);
                return true;
            }));
            std::atomic<bool> done{false}, handed{false};
            std::atomic<int> answer{-2};
            std::thread second([&] {
                ui::SingleInstance other("OSTRELCFAO_LONG");
                handed = other.HandOver("\"/a/dessin.zpn\"");
                answer = other.LastAnswer();
                done = true;
            });
            WaitFor(done);
            second.join();
            EXPECT_TRUE(handed);
            EXPECT_EQ(answer, 1);
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], "\"/a/dessin.zpn\"");
            // A second listener on a live name is refused there too.
            ui::SingleInstance again("OSTRELCFAO_LONG");
            EXPECT_FALSE(again.Listen([](const std::string&) { return true; }));
        }
        // The name is free again once the first has ended.
        {
            ui::SingleInstance next("OSTRELCFAO_LONG");
            EXPECT_TRUE(next.Listen([](const std::string&) { return true; }));
        }
        std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
    }
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(SingleInstance, NobodyListeningMeansFirstStart) {
    ui::SingleInstance alone("OSTRELCFAO_NOBODY");
    EXPECT_FALSE(alone.HandOver("x", 200));
    // A second listener on a live name is refused; after the first ends, a new one starts
    // even over the socket file left behind.
    {
        ui::SingleInstance a("OSTRELCFAO_TWICE");
        ASSERT_TRUE(a.Listen([](const std::string&) { return true; }));
        ui::SingleInstance b("OSTRELCFAO_TWICE");
        EXPECT_FALSE(b.Listen([](const std::string&) { return true; }));
    }
    ui::SingleInstance c("OSTRELCFAO_TWICE");
    EXPECT_TRUE(c.Listen([](const std::string&) { return true; }));
}

TEST(SingleInstance, ASenderThatLeavesBeforeTheAnswerIsNotWrittenTo) {
    ui::SingleInstance first("OSTRELCFAO_GONE");
    int calls = 0;
    std::atomic<bool> done{false};
    // The receiver runs the event loop until the sender has given up and gone.
    ASSERT_TRUE(first.Listen([&calls, &done](const std::string&) {
        ++calls;
        WaitFor(done);
        return true;
    }));
    std::atomic<int> answer{-2};
    std::thread second([&] {
        ui::SingleInstance other("OSTRELCFAO_GONE");
        other.HandOver("/x.zpn", 200);
        answer = other.LastAnswer();
        done = true;
    });
    WaitFor(done);
    second.join();
    // Let the listener run its receiver (a loaded machine may take long to get to it), then
    // finish it and find the connection closed.
    QElapsedTimer t;
    t.start();
    while (calls == 0 && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.restart();
    while (t.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer, -1);  // no answer within its wait
}

TEST(SingleInstance, FallbackFolderWritableByOthersTurnsHandOverOff) {
    // Another user could have made the fallback folder first: one that others may write is
    // refused, and the program runs without hand-over.
    std::string baseName = TempTemplate("sit-");
    char* base = baseName.data();
    ASSERT_NE(::mkdtemp(base), nullptr);
    const std::string dir = std::string(base) + "/zephan-" + std::to_string(::getuid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ::chmod(dir.c_str(), 0777);
    const std::string savedXdg = ::getenv("XDG_RUNTIME_DIR") ? ::getenv("XDG_RUNTIME_DIR") : "";
    const char* savedTmp = ::getenv("TMPDIR");
    const std::string tmp = savedTmp ? savedTmp : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", base, 1);
    {
        ui::SingleInstance s("OSTRELCFAO_SHARED");
        EXPECT_FALSE(s.IsUsable());
        EXPECT_FALSE(s.HandOver("x", 200));
        EXPECT_FALSE(s.Listen([](const std::string&) { return true; }));
    }
    // Made private again, it serves.
    ::chmod(dir.c_str(), 0700);
    {
        ui::SingleInstance s("OSTRELCFAO_SHARED");
        EXPECT_TRUE(s.IsUsable());
        // Its socket in that folder (on the name standing for it, when the temporary folder
        // is too deep for a socket file there).
        EXPECT_EQ(s.ServerName(), ui::detail::LocalSocketNameFor(dir + "/zephan-OSTRELCFAO_SHARED").name);
    }
    if (savedTmp) ::setenv("TMPDIR", tmp.c_str(), 1); else ::unsetenv("TMPDIR");
    if (!savedXdg.empty()) ::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
    ::rmdir(dir.c_str());
    ::rmdir(base);
}

TEST(SingleInstance, OtherUsersRuntimeFolderIsNotUsed) {
    // A runtime folder open to others is not trusted: a private folder of our own is made.
    std::string openName = TempTemplate("sio-");
    char* open = openName.data();
    ASSERT_NE(::mkdtemp(open), nullptr);
    ::chmod(open, 0777);
    // The private folder it makes instead lies below a temporary folder of the test's own,
    // removed with it.
    std::string baseName = TempTemplate("sib-");
    char* base = baseName.data();
    ASSERT_NE(::mkdtemp(base), nullptr);
    std::string saved = ::getenv("XDG_RUNTIME_DIR");
    const char* savedTmp = ::getenv("TMPDIR");
    const std::string tmp = savedTmp ? savedTmp : "";
    ::setenv("XDG_RUNTIME_DIR", open, 1);
    ::setenv("TMPDIR", base, 1);
    ui::SingleInstance s("OSTRELCFAO_OPEN");
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    if (savedTmp) ::setenv("TMPDIR", tmp.c_str(), 1); else ::unsetenv("TMPDIR");
    EXPECT_EQ(s.ServerName().rfind(open, 0), std::string::npos);
    EXPECT_EQ(s.ServerName(), ui::detail::LocalSocketNameFor(std::string(base) + "/zephan-" +
                                                             std::to_string(::getuid()) + "/zephan-OSTRELCFAO_OPEN")
                                  .name);
    ::rmdir(open);
    ::rmdir((std::string(base) + "/zephan-" + std::to_string(::getuid())).c_str());
    ::rmdir(base);
}

}  // namespace
