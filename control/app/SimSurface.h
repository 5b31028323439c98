#pragma once
// The run window's drawing surface: the kit's image, and the mouse on it. A right-button drag
// draws a rubber band and zooms on it; a left-button drag turns the view.
#include <functional>

#include "platform/ui/RangeControls.h"

class QObject;
class QWidget;

namespace rastor {

class SimulationKit;

class SimSurface {
public:
    SimSurface(QWidget* window, SimulationKit& kit);
    ~SimSurface();
    QWidget* Window() const { return window_; }
    void OnRButtonDown(int x, int y);
    void OnLButtonDown(int x, int y);
    // leftHeld / rightHeld: the buttons held during the move.
    void OnMouseMove(bool leftHeld, bool rightHeld, int x, int y);
    void OnRButtonUp(int x, int y);
    const ui::InvertingPen& Pen() const { return pen_; }
    // Called with the surface's new size whenever the window lays it out again.
    void OnResize(std::function<void(int, int)> handler) { resize_ = std::move(handler); }
    void Resized(int width, int height)
    {
        if (resize_)
            resize_(width, height);
    }

private:
    QWidget* window_;
    SimulationKit& kit_;
    ui::InvertingPen pen_;
    int anchorX_ = 0, anchorY_ = 0, cornerX_ = 0, cornerY_ = 0;
    QObject* filter_ = nullptr;
    std::function<void(int, int)> resize_;
};

}  // namespace rastor
