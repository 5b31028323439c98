#pragma once
// The floating prompt window: what the current tool waits for, in large
// yellow letters on a blue ground. The main frame shows it while a tool
// prompt other than the idle text is shown; the user drags it by clicking
// into it and resizes it by its border; it comes back where it was.
#include "platform/gfx/DeviceContext.h"
#include "platform/ui/PaintedWindow.h"

#include <memory>

class QWidget;

// Keeps a prompt window's rectangle on the screen and at least minWidth x
// minHeight: off the left or top edge it moves back to 0, too small it
// grows, past the right or bottom edge it moves back inside.
platform::gfx::RECT KeepPromptOnScreen(platform::gfx::RECT r, int minWidth, int minHeight, int screenWidth,
                                       int screenHeight);

class CDlgConsigne {
public:
    static constexpr unsigned kIdlePrompt = 57345;
    // The longest prompt: the window is made wide enough for it.
    static constexpr unsigned kLongestPrompt = 106;

    unsigned prompt = kIdlePrompt;
    platform::gfx::RECT placement{0, 0, 10, 10};

    CDlgConsigne() = default;
    ~CDlgConsigne();
    CDlgConsigne(const CDlgConsigne&) = delete;
    CDlgConsigne& operator=(const CDlgConsigne&) = delete;

    // Makes and shows the window over `mainWindow`, sized for the longest
    // prompt in the system's font and placed where it was last.
    bool Create(QWidget* mainWindow);
    // Shows the text of that string id at once.
    void SetPrompt(unsigned stringId);
    // Keeps the window's rectangle for its next showing, then removes it.
    void DestroyWindow();
    bool IsShown() const { return m_window != nullptr; }
    ui::PaintedWindow* Window() const { return m_window.get(); }

    // Whether a placement was set in this run of the program (the first
    // showing only takes the default position).
    static bool s_placementSet;

private:
    platform::gfx::Font MakeFont() const;
    void Paint(platform::gfx::DeviceContext& dc, const platform::gfx::RECT& client) const;

    std::unique_ptr<ui::PaintedWindow> m_window;
};
