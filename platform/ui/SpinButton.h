#pragma once
// A spin button on an edit: two small arrows inside the edit's right end that
// step the number shown, faster the longer an arrow is held (acceleration
// steps), within a range. The time comes from a clock that tests replace.
//
//     ui::SpinButton spin;
//     spin.Attach(dlg.GetEdit(1001));
//     spin.SetRange(10, 1000);
//     spin.SetPos(100);
//     spin.SetAccel({{2, 10}, {5, 20}, {10, 50}});   // after 2 s by 10, after 5 s by 20, ...
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Controls.h"

namespace ui {

// After `seconds` of holding, each step moves by `increment`.
struct UDACCEL {
    int seconds;
    int increment;
};

class SpinButton {
public:
    SpinButton();
    ~SpinButton();
    SpinButton(const SpinButton&) = delete;
    SpinButton& operator=(const SpinButton&) = delete;

    // Puts the arrows into the edit; the edit shows the position from then on.
    void Attach(Edit buddy);
    void SetRange(int lower, int upper);
    // 10 shows decimal numbers, 16 hexadecimal ones.
    void SetBase(int base);
    int SetPos(int position);   // clamped into the range; the previous position
    int GetPos() const;         // the number the edit shows, clamped
    void SetAccel(std::vector<UDACCEL> steps);

    // The user presses an arrow (+1 up, -1 down); each repeat while it is held steps by the
    // increment of the time held so far; releasing ends the hold.
    void Press(int direction);
    void Repeat();
    void Release();

    // The clock in seconds; null restores the steady clock.
    static void SetClock(std::function<double()> clock);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui
