#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "platform/ui/App.h"
#include "platform/ui/Testing.h"

namespace {

// Runs the UI thread's events until the flag is set (or a second passed).
void WaitFor(const std::atomic<bool>& done) {
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(SingleInstance, SecondStartHandsItsCommandLineToTheFirst) {
    ui::SingleInstance first("OSTRELCFAO_TEST");
    std::vector<std::string> received;
    ASSERT_TRUE(first.Listen([&received](const std::string& text) { received.push_back(text); }));

    // The socket lives in the private runtime folder, which only this user may enter.
    struct stat st {};
    std::string name = first.ServerName();
    std::string dir = name.substr(0, name.find_last_of('/'));
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    const std::string texts[] = {"\"/home/u/mon dessin.zpn\"", "", "\"/a b/c.zpn\" /S"};
    for (const std::string& text : texts) {
        std::atomic<bool> done{false}, handed{false};
        std::thread second([&] {
            ui::SingleInstance other("OSTRELCFAO_TEST");
            handed = other.HandOver(text);
            done = true;
        });
        WaitFor(done);
        second.join();
        EXPECT_TRUE(handed);
    }
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], texts[0]);   // the quotes arrive; the receiver strips them
    EXPECT_EQ(received[1], "");
    EXPECT_EQ(received[2], texts[2]);
}

TEST(SingleInstance, NobodyListeningMeansFirstStart) {
    ui::SingleInstance alone("OSTRELCFAO_NOBODY");
    EXPECT_FALSE(alone.HandOver("x", 200));
    // A second listener on a live name is refused; after the first ends, a new one starts
    // even over the socket file left behind.
    {
        ui::SingleInstance a("OSTRELCFAO_TWICE");
        ASSERT_TRUE(a.Listen([](const std::string&) {}));
        ui::SingleInstance b("OSTRELCFAO_TWICE");
        EXPECT_FALSE(b.Listen([](const std::string&) {}));
    }
    ui::SingleInstance c("OSTRELCFAO_TWICE");
    EXPECT_TRUE(c.Listen([](const std::string&) {}));
}

TEST(SingleInstance, OtherUsersRuntimeFolderIsNotUsed) {
    // A runtime folder open to others is not trusted: a private folder of our own is made.
    char open[] = "/tmp/zephan-ui-open-XXXXXX";
    ASSERT_NE(::mkdtemp(open), nullptr);
    ::chmod(open, 0777);
    std::string saved = ::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", open, 1);
    ui::SingleInstance s("OSTRELCFAO_OPEN");
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(s.ServerName().rfind(open, 0), std::string::npos);
    ::rmdir(open);
}

}  // namespace
