#pragma once
// Controls that hold a position in a range: sliders (track bars), scroll bars and progress
// bars, made by code inside a parent window and found by their id like every control; and an
// inverting pen that draws a rubber-band rectangle over a window and erases it by drawing it
// again.
#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx/DeviceContext.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ScrollCodes.h"

namespace ui {


class RangeControl : public Control {
public:
    using Control::Control;
    void SetRange(int min, int max);
    int GetRangeMin() const;
    int GetRangeMax() const;
    // Clamped into the range; no change handler is called for a position set by code.
    void SetPos(int pos);
    int GetPos() const;
    // Called when the user moves the control: the code of the move and the new position.
    void OnChanged(std::function<void(int code, int pos)> handler);
    // What a user's move does (tests, keyboard): the position after a code, and the handler.
    void UserScroll(int code, int trackPos = 0);
};

class Slider : public RangeControl {
public:
    using RangeControl::RangeControl;
    static Slider Create(QWidget* parent, unsigned id, bool horizontal = true);
};

class ScrollBar : public RangeControl {
public:
    using RangeControl::RangeControl;
    static ScrollBar Create(QWidget* parent, unsigned id, bool horizontal);
    // Moves of the line and page codes (default 1 and 10).
    void SetSteps(int line, int page);
};

class ProgressBar : public RangeControl {
public:
    using RangeControl::RangeControl;
    static ProgressBar Create(QWidget* parent, unsigned id);
};

// A rectangle drawn with inverted pixels over a window: drawing the same rectangle twice
// leaves the window as it was.
class InvertingPen {
public:
    explicit InvertingPen(QWidget* window) : window_(window) {}
    ~InvertingPen();
    InvertingPen(const InvertingPen&) = delete;
    InvertingPen& operator=(const InvertingPen&) = delete;
    // Draws the outline from a to b; drawn where it already shows, it disappears.
    void Rectangle(int ax, int ay, int bx, int by);
    // The outlines that show now, oldest first.
    std::vector<platform::gfx::RECT> Shown() const;

private:
    struct Band;   // the drawn outline, gone with the window when the window goes first
    struct Outline {
        platform::gfx::RECT rect;
        std::shared_ptr<Band> band;
    };
    QWidget* window_;
    std::vector<Outline> shown_;
};

}  // namespace ui
