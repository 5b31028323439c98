#pragma once
// A modeless progress window without caption: a picture that fills from left to right over
// an empty picture, and one push button. The window's client area is the size of the
// pictures; it opens centred on the application's main window, shown without taking the
// focus.
//
// While the window exists the main frame is disabled (only this window takes input); it is
// enabled again when the window is destroyed, whatever ends the computation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace ui {

// A picture as 0xAARRGGBB pixels, row by row from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

class ProgressWindow {
public:
    ProgressWindow();
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Makes the window (hidden) with the two pictures, of equal size, and the button
    // (id, text, at x, y in pixels, width x height); onButton runs when it is pressed.
    // false when there is no application object.
    bool Create(const Picture& empty, const Picture& full, unsigned buttonId,
                const std::string& buttonText, int x, int y, int width, int height,
                std::function<void()> onButton);
    void Destroy();
    bool Exists() const;
    bool IsVisible() const;
    // Shows without activating, and redraws whole.
    void Show();
    void Hide();
    // The full picture covers [0, width) from now on; the strip between the old and the new
    // width is repainted at once.
    void SetFillWidth(int width);
    int FillWidth() const { return fill_; }
    // Strips repainted since creation (tests: positions that map to the same width repaint
    // nothing).
    int RepaintCount() const { return repaints_; }
    // Brings the application's main window to the front.
    static void ActivateMainWindow();
    QWidget* Widget() const;
    // The window's client area as a picture (tests and screenshots).
    Picture Grab() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int fill_ = 0;
    int repaints_ = 0;
};

// The progress window that is open now, or null (the event pump lets input reach it alone).
QWidget* OpenProgressWidget();

}  // namespace ui
