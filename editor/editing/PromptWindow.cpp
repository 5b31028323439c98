/*
 * Creates, places and paints the floating prompt. Having a window is what counts as being shown:
 * Create makes it, DestroyWindow saves its rectangle in placement and drops it, and the next
 * Create starts from that rectangle. The prompt id lives outside the window, so it can be set at
 * any time.
 */
#include "editor/editing/PromptWindow.h"

#include "platform/base/StringTable.h"

#include <algorithm>

using platform::gfx::RECT;

bool CDlgConsigne::s_placementSet = false;

namespace {
constexpr platform::gfx::COLORREF kBlue = platform::gfx::RGB(0, 0, 255);
constexpr platform::gfx::COLORREF kYellow = platform::gfx::RGB(255, 255, 0);
constexpr int kFontPoints = 16;
}  // namespace

RECT KeepPromptOnScreen(RECT r, int minWidth, int minHeight, int screenWidth, int screenHeight)
{
    auto shift = [](RECT& rect, int dx, int dy) {
        rect.left += dx, rect.right += dx, rect.top += dy, rect.bottom += dy;
    };
    if (r.left < 0)
        shift(r, -r.left, 0);
    if (r.top < 0)
        shift(r, 0, -r.top);
    // Growing keeps the top left corner, so the right and bottom tests must come after it: 900 to
    // 950 with a minimum of 300 on a screen of 1000 grows to 900 to 1200, then moves to 700 to
    // 1000.
    if (r.right - r.left < minWidth)
        r.right = r.left + minWidth;
    if (r.bottom - r.top < minHeight)
        r.bottom = r.top + minHeight;
    if (r.right > screenWidth)
        shift(r, screenWidth - r.right, 0);
    if (r.bottom > screenHeight)
        shift(r, 0, screenHeight - r.bottom);
    return r;
}

CDlgConsigne::~CDlgConsigne() = default;

platform::gfx::Font CDlgConsigne::MakeFont() const
{
    const int dpi = m_window ? m_window->Dpi() : 96;
    // Turns points into pixels, and the 36 rounds to the nearest: 16 points give 21 at 96 dpi and
    // 27 at 120.
    return platform::gfx::CreateFont(-(kFontPoints * dpi + 36) / 72, 0, 400, false, "ARIAL");
}

bool CDlgConsigne::Create(QWidget* mainWindow)
{
    if (m_window)
        return true;
    // Made before anything is measured, as MakeFont takes its dpi from the window. The handlers
    // capture this object, which owns the window and cannot be copied.
    m_window = std::make_unique<ui::PaintedWindow>(mainWindow);
    m_window->SetBackground(kBlue);
    m_window->SetPaint([this](platform::gfx::DeviceContext& dc, const RECT& client) { Paint(dc, client); });
    // A click anywhere drags the window, as its caption would.
    m_window->SetLeftDown([this](int, int) { m_window->StartMove(); });
    // The text is centred, so a new size moves it and the whole window is drawn again.
    m_window->SetSize([this](int, int) { m_window->Redraw(); });

    const RECT main = ui::GetScreenRect(mainWindow);
    const platform::gfx::SIZE text = m_window->MeasureText(MakeFont(), platform::LoadString(kLongestPrompt));
    const int half = (main.right - main.left) / 2;
    // At least half the main window: with a text of 500 and a main window of 1400, 700 wins over
    // 600.
    const int w = std::max(text.cx + 100, half);
    const int h = 2 * text.cy;
    const int width = w + 4 * ui::GetSystemMetrics(ui::SM_CXEDGE);
    const int height = h + 3 * ui::GetSystemMetrics(ui::SM_CYEDGE);
    if (!s_placementSet) {
        placement = {100, 100, 100 + width, 100 + height};
        s_placementSet = true;
    }
    // Also run on a remembered placement, since the screen or the needed size may differ from last
    // time.
    placement = KeepPromptOnScreen(placement, width, height, ui::GetSystemMetrics(ui::SM_CXSCREEN),
                                   ui::GetSystemMetrics(ui::SM_CYSCREEN));
    // Shown first, so that the frame the system adds is known.
    m_window->Show();
    m_window->MoveWindow(placement);
    return true;
}

void CDlgConsigne::SetPrompt(unsigned stringId)
{
    prompt = stringId;
    if (m_window)
        m_window->Redraw();
}

void CDlgConsigne::DestroyWindow()
{
    if (!m_window)
        return;
    // Read before the reset, while there is still a window to ask.
    placement = m_window->GetWindowRect();
    m_window.reset();
}

void CDlgConsigne::Paint(platform::gfx::DeviceContext& dc, const RECT& client) const
{
    const platform::gfx::Font font = MakeFont();
    const platform::gfx::Font old = dc.SelectFont(font);
    dc.SetBkMode(platform::gfx::TRANSPARENT);
    dc.SetTextColor(kYellow);
    const std::string text = platform::LoadString(prompt);
    const platform::gfx::SIZE size = dc.GetTextExtent(text);
    dc.TextOut((client.left + client.right - size.cx) / 2, (client.top + client.bottom - size.cy) / 2, text);
    dc.SelectFont(old);
}
