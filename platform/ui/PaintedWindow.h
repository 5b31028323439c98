#pragma once
// A floating window without caption that its owner paints through a device context, with a
// sizing border; a left click can hand the window to the system to be dragged, as by a caption.
// Also the screen metrics the placement of such windows needs.
//
//     ui::PaintedWindow w(frame.Widget());
//     w.SetPaint([](platform::gfx::DeviceContext& dc, const platform::gfx::RECT& client) { ... });
//     w.SetLeftDown([&w](int, int) { w.StartMove(); });
//     w.MoveWindow({100, 100, 600, 160});
//     w.Show();
#include <functional>
#include <memory>

#include "platform/gfx/DeviceContext.h"

class QWidget;

namespace ui {

// GetSystemMetrics indices.
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXEDGE = 45, SM_CYEDGE = 46;
// The primary screen's size in pixels and the 3D edge sizes; 0 for an unknown index.
int GetSystemMetrics(int index);
// A window's rectangle in screen coordinates, frame included (empty for a null widget).
platform::gfx::RECT GetScreenRect(QWidget* widget);

class PaintedWindow {
public:
    using PaintHandler = std::function<void(platform::gfx::DeviceContext& dc, const platform::gfx::RECT& client)>;
    // A window owned by `owner` (it stays above it); hidden until shown.
    explicit PaintedWindow(QWidget* owner);
    ~PaintedWindow();
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

    void SetPaint(PaintHandler handler);
    // The client area is filled with this colour before each paint.
    void SetBackground(platform::gfx::COLORREF colour);
    // A left button press at (x, y) of the client area.
    void SetLeftDown(std::function<void(int x, int y)> handler);
    // After a change of size (client width and height).
    void SetSize(std::function<void(int cx, int cy)> handler);

    // Screen rectangle of the whole window.
    platform::gfx::RECT GetWindowRect() const;
    void MoveWindow(const platform::gfx::RECT& screenRect);
    void Show(bool show = true);
    bool IsVisible() const;
    // Repaints the whole window at once.
    void Redraw();
    // Lets the system drag the window with the pressed button (as by a caption); false when
    // the platform cannot.
    bool StartMove();
    // The extent of a text in a font on the window's device context.
    platform::gfx::SIZE MeasureText(const platform::gfx::Font& font, const std::string& text) const;
    // Pixels per inch of the window's screen, vertically.
    int Dpi() const;
    QWidget* Widget() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui
