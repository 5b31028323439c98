#pragma once
// A plain drawing window for code that paints by itself (the simulation kit): a control placed
// by id in a frame or dialog, or a top-level window. It shows the last image handed to it and
// passes its events to one C++ handler.
//
//     ui::DrawingSurface surface(frame.Widget(), 1200, {0, 0, 640, 480});
//     surface.SetHandler([](ui::DrawingSurface& s, const ui::SurfaceEvent& e) {
//         if (e.kind == ui::SurfaceEvent::Paint) e.dc->TextOut(4, 4, "ok");
//     });
//     surface.Present(image);            // any thread: copied, repaint queued to the UI thread
//
// Painting first draws the handed image, then gives the handler a device context on the window.
// Keys arrive as on the original platform: KeyDown / KeyUp carry a virtual key (VK_* of
// Resources.h, plus 0x10 Shift and 0x11 Control), Char a character (printable ones and
// backspace 8, tab 9, return 13, escape 27). Everything but Present, Invalidate and PostCommand
// belongs to the UI thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/gfx/DeviceContext.h"

class QWidget;

namespace ui {

class DrawingSurface;

struct SurfaceEvent {
    enum Kind { Size, Paint, MouseDown, MouseUp, MouseMove, KeyDown, KeyUp, Char, Timer, Command, Destroy };
    Kind kind = Paint;
    int x = 0, y = 0;           // mouse position in the window
    int width = 0, height = 0;  // Size: the new client size
    int button = 0;             // 1 left, 2 middle, 3 right
    unsigned key = 0;           // virtual key or character
    unsigned id = 0;            // timer or command id
    platform::gfx::DeviceContext* dc = nullptr;  // Paint only, valid during the call
};

class DrawingSurface {
public:
    using Handler = std::function<void(DrawingSurface&, const SurfaceEvent&)>;
    enum Cursor { CursorWait, CursorArrow, CursorIBeam, CursorCross, CursorSizeWE, CursorSizeNS };

    // A child control with its id, at rect in the parent's coordinates.
    DrawingSurface(QWidget* parent, unsigned id, const platform::gfx::RECT& rect);
    // A top-level window; closing it sends Destroy to the handler.
    DrawingSurface(const std::string& title, int width, int height);
    // Destroys the window (no event reaches the handler any more).
    ~DrawingSurface();
    DrawingSurface(const DrawingSurface&) = delete;
    DrawingSurface& operator=(const DrawingSurface&) = delete;

    void SetHandler(Handler handler);
    unsigned Id() const { return id_; }
    QWidget* Widget() const;
    int Width() const;
    int Height() const;
    void Show(bool show = true);
    bool IsVisible() const;
    void MoveWindow(const platform::gfx::RECT& rect);
    void SetTitle(const std::string& title);
    void SetCursor(Cursor cursor);
    // Fills what the handed image does not cover before each paint (default: the system's
    // window colour).
    void SetBackground(platform::gfx::COLORREF colour);
    void SetFocus();

    // Any thread. The image is copied (the overlay, when given, draws on the copy) and shown at
    // the next repaint; the caller keeps its image.
    void Present(const platform::gfx::ImageDC& image,
                 const std::function<void(platform::gfx::DeviceContext&)>& overlay = {});
    // The pixel of the last handed copy (CLR_INVALID when none or outside).
    platform::gfx::COLORREF PresentedPixel(int x, int y) const;
    void Invalidate();
    void PostCommand(unsigned id);

    void SetTimer(unsigned id, int milliseconds);
    void KillTimer(unsigned id);

    // Runs the UI thread's events until QuitEventLoop; nested loops end innermost first.
    // Returns the code given to QuitEventLoop.
    static int RunEventLoop();
    static void QuitEventLoop(int code);
    static int EventLoopDepth();

    struct Impl;

private:
    unsigned id_ = 0;
    std::shared_ptr<Impl> impl_;  // shared with the window, which may be deleted later
};

namespace testing {
// Real window-system events delivered to the surface, as a user's would be.
void SendKey(DrawingSurface& surface, unsigned virtualKey);   // press and release
void TypeText(DrawingSurface& surface, const std::string& text);  // one key per character
void SendMouse(DrawingSurface& surface, int x, int y, int button, bool press);
void MoveMouse(DrawingSurface& surface, int x, int y);
// Runs events until the window (or its top-level window) is on screen and painted; false after
// the time-out.
// The wait is long because a loaded machine can take seconds to map a first window; it ends
// as soon as the window is shown.
bool WaitForExposed(DrawingSurface& surface, int milliseconds = 15000);
// The user closes the window (its close box).
void CloseWindow(DrawingSurface& surface);
// What the window shows on screen, as a PNG.
bool SaveScreenshot(DrawingSurface& surface, const std::string& path);
platform::gfx::COLORREF ScreenPixel(DrawingSurface& surface, int x, int y);
}  // namespace testing

}  // namespace ui
