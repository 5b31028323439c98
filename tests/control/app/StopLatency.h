#pragma once
// How fast "Quitter" stops a run: from the click on the run window's own button to the stop
// order in the emulator's record (steady clock), and the largest gap between two ticks of a
// short timer on the window's thread meanwhile (a frozen window shows as a long gap).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "control/app/RastorIds.h"
#include "control/app/RunWindow.h"

namespace rastor::testing {

using StopClock = std::chrono::steady_clock;

// Ticks every 10 ms on the window's thread while it lives, keeping the largest gap.
class UiTickGap {
public:
    UiTickGap()
    {
        last_ = StopClock::now();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = StopClock::now();
            largest_ = std::max(largest_, now - last_);
            last_ = now;
        });
        timer_.start(10);
    }
    std::chrono::milliseconds Largest() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(largest_, StopClock::now() - last_));
    }

private:
    QTimer timer_;
    StopClock::time_point last_;
    StopClock::duration largest_{0};
};

// "Quitter" of the run window, clicked as the operator does: the real button, shown and live.
inline void ClickRunQuit()
{
    auto* quit = qobject_cast<QAbstractButton*>(RunWindow().GetDlgItem(IDC_RUN_QUIT).Widget());
    ASSERT_NE(quit, nullptr);
    ASSERT_TRUE(!quit->isHidden() && quit->isEnabled());
    quit->click();
}

// Watches for the stop: `begun` says when the state starts (the window's gaps are measured
// from then), `due` when to click "Quitter" (the real button), `stopSeen` when the emulator has
// recorded the stop order. Call Pass() on each pass of the window's loop.
class QuitClick {
public:
    QuitClick(std::function<bool()> begun, std::function<bool()> due, std::function<bool()> stopSeen)
        : begun_(std::move(begun)), due_(std::move(due)), stopSeen_(std::move(stopSeen))
    {
    }
    void Pass()
    {
        if (!gap_ && begun_())
            gap_.emplace();
        if (gap_ && !clicked_ && due_()) {
            clicked_ = StopClock::now();
            ClickRunQuit();
        }
        if (clicked_ && !stopped_ && stopSeen_()) {
            stopped_ = StopClock::now();
            gapDuringStop_ = gap_->Largest();
        }
    }
    bool Clicked() const { return clicked_.has_value(); }
    bool Stopped() const { return stopped_.has_value(); }
    // From the click to the stop order seen in the emulator's record.
    std::chrono::milliseconds Latency() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(*stopped_ - *clicked_);
    }
    // The window's largest gap between the click and the stop order.
    std::chrono::milliseconds Gap() const { return gapDuringStop_; }
    // The verdict of the table: the stop in under a second, the window never frozen as long.
    void Expect(const char* state) const
    {
        SCOPED_TRACE(state);
        ASSERT_TRUE(Clicked()) << "the state was never reached";
        ASSERT_TRUE(Stopped()) << "no stop order reached the controller";
        EXPECT_LT(Latency().count(), 1000) << "ms from the click to the stop order";
        EXPECT_LT(Gap().count(), 1000) << "ms without a tick of the window's thread";
    }

private:
    std::function<bool()> begun_, due_, stopSeen_;
    std::optional<StopClock::time_point> clicked_, stopped_;
    std::optional<UiTickGap> gap_;
    std::chrono::milliseconds gapDuringStop_{0};
};

}  // namespace rastor::testing
