// Numbered messages from any thread to the UI thread, and key releases with their repeat flag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <thread>
#include <vector>

#include "UiFixture.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Testing.h"
#include "tests/platform/ui/PumpUntil.h"

namespace {

using zephan_test_support::PumpUntil;

// The worker is joined before the event loop runs, so both accepted posts are already queued when
// the first handler starts. That makes the emptiness check and the order check independent of
// thread timing.
TEST(Messages, PostedFromAWorkerRunOnTheUiThreadInOrder) {
    ui::testing::EnsureApplication();
    ui::MessageTarget target;
    std::vector<std::pair<unsigned, intptr_t>> seen;
    std::atomic<bool> offThread{false};
    // The ids are registered as 0x1401 then 0x1403 but posted the other way round, so the expected
    // 0x1403, 0x1401 can only come from the order of posting, not of registration or number.
    for (unsigned id : {0x1401u, 0x1403u})
        target.OnMessage(id, [&, id](uintptr_t, intptr_t l) {
            if (QThread::currentThread() != qApp->thread()) offThread = true;
            seen.emplace_back(id, l);
            return 0L;
        });
    std::thread worker([&] {
        EXPECT_TRUE(target.PostMessage(0x1403, 0, 1));
        EXPECT_TRUE(target.PostMessage(0x1401, 0, 2));
        EXPECT_FALSE(target.PostMessage(0x1402));   // nobody takes it
    });
    // After the join no other thread is posting, and the handlers run inside PumpUntil on this
    // thread, so the plain vector needs no lock.
    worker.join();
    EXPECT_TRUE(seen.empty());   // nothing runs before the event loop does
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0], std::make_pair(0x1403u, intptr_t(1)));
    EXPECT_EQ(seen[1], std::make_pair(0x1401u, intptr_t(2)));
    EXPECT_FALSE(offThread);
}

TEST(Messages, SentFromAWorkerWaitsForTheUiThreadsAnswer) {
    ui::testing::EnsureApplication();
    ui::MessageTarget target;
    // The answer tells which thread ran the handler: 21 gives 42 on the UI thread and -1 anywhere
    // else.
    target.OnMessage(0x1405, [](uintptr_t w, intptr_t) {
        return QThread::currentThread() == qApp->thread() ? long(w) * 2 : -1L;
    });
    std::atomic<long> answer{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        answer = target.SendMessage(0x1405, 21);
        finished = true;
    });
    // The pump has to come before the join: the worker stays in SendMessage until this thread runs
    // the handler, so joining first would leave each waiting for the other.
    ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(target.SendMessage(0x1405, 5), 10);   // on the UI thread: at once
    // An id without a handler answers 0.
    EXPECT_EQ(target.SendMessage(0x1409), 0);
}

TEST(Messages, APostToAGoneTargetIsDropped) {
    ui::testing::EnsureApplication();
    // Declared outside the block so that it outlives the target: a handler run too late would be
    // counted here instead of writing to a dead variable.
    int handled = 0;
    {
        // The block ends with the post still queued, since no events run inside it; ProcessEvents
        // then meets a message whose target is gone.
        ui::MessageTarget target;
        target.OnMessage(0x1403, [&](uintptr_t, intptr_t) { return long(++handled); });
        EXPECT_TRUE(target.PostMessage(0x1403));
    }
    ui::testing::ProcessEvents();
    EXPECT_EQ(handled, 0);
}

// Key releases reach the application once, with the repeat flag of an auto-repeat.
class KeyUpApp : public ui::WinApp {
public:
    KeyUpApp() : ui::WinApp("UiTest") {}
    bool PreTranslateMessage(const ui::KeyMessage& key) override {
        downs.push_back({key.vk, key.repeat});
        return false;
    }
    bool PreTranslateKeyUp(const ui::KeyMessage& key) override {
        ups.push_back({key.vk, key.repeat});
        return true;
    }
    // Whole histories rather than the last key, so that a key reported a second time on its way up
    // through the parents shows as an extra entry.
    std::vector<std::pair<unsigned, bool>> downs, ups;
};

TEST(Keys, ReleasesCarryTheRepeatFlag) {
    uitest::RegisterTestResources();
    KeyUpApp app;
    auto* frame = new ui::MDIFrameWnd();
    ASSERT_TRUE(frame->LoadFrame(uitest::kFrameId));
    app.SetMainWnd(frame);
    frame->ShowWindow(ui::SW_SHOW);
    ui::StatusBar bar;
    ASSERT_TRUE(bar.Create(frame));
    ui::Edit edit = bar.AddEdit(103);
    // A held arrow: press, auto-repeated release and press, final release; sent to a control
    // inside the frame, so that the event also travels up through its parents.
    const struct { QEvent::Type type; bool autoRepeat; } sequence[] = {
        {QEvent::KeyPress, false}, {QEvent::KeyRelease, true}, {QEvent::KeyPress, true},
        {QEvent::KeyRelease, false},
    };
    for (const auto& s : sequence) {
        // The event can live on the stack because sendEvent delivers it before returning and does
        // not take ownership; for the same reason no event pumping is needed before the checks.
        QKeyEvent e(s.type, Qt::Key_Left, Qt::NoModifier, QString(), s.autoRepeat);
        QApplication::sendEvent(edit.Widget(), &e);
    }
    const std::vector<std::pair<unsigned, bool>> downs = {{ui::VK_LEFT, false}, {ui::VK_LEFT, true}};
    const std::vector<std::pair<unsigned, bool>> ups = {{ui::VK_LEFT, true}, {ui::VK_LEFT, false}};
    EXPECT_EQ(app.downs, downs);
    EXPECT_EQ(app.ups, ups);
}

}  // namespace
