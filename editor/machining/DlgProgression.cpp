/*
 * Shows the progress of a job with a picture of raw stock, one of machined stock and a Stop
 * button. Create resets the state and must come first, since SetPos does nothing without a window.
 * SetPos turns a position into a pixel width, and PumpMessages handles pending events so that a
 * click on Stop can reach OnStop, which sets m_cancelled.
 */
#include "editor/machining/DlgProgression.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Numeric.h"
#include "platform/ui/EventPump.h"

namespace {

// Packs an opaque 0xAARRGGBB pixel; clamping keeps a channel from spilling into its neighbour.
std::uint32_t Rgb(int r, int g, int b)
{
    return 0xFF000000u | static_cast<std::uint32_t>(std::clamp(r, 0, 255)) << 16 |
           static_cast<std::uint32_t>(std::clamp(g, 0, 255)) << 8 |
           static_cast<std::uint32_t>(std::clamp(b, 0, 255));
}

// A block of stock seen from above on a dark bench: raw (a dull, grainy
// face) or machined (a bright face with the tool's concentric passes).
ui::Picture MakePicture(bool machined)
{
    const int w = CDlgProgression::kPictureWidth;
    const int h = CDlgProgression::kPictureHeight;
    ui::Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(static_cast<std::size_t>(w) * h);
    const int x0 = 24, y0 = 48, x1 = w - 24, y1 = h - 24;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint32_t c;
            if (x < x0 || x >= x1 || y < y0 || y >= y1) {
                const int shade = 52 + y * 24 / h;
                c = Rgb(shade, shade + 4, shade + 12);
            } else if (x < x0 + 2 || x >= x1 - 2 || y < y0 + 2 || y >= y1 - 2) {
                c = Rgb(20, 20, 24);
            } else if (!machined) {
                // The two waves add up to at most 14 either way, so no channel leaves 0 to 255.
                const int grain = static_cast<int>(8.0 * std::sin(x * 0.37 + y * 0.11) +
                                                   6.0 * std::sin(y * 0.9));
                c = Rgb(176 + grain, 164 + grain, 140 + grain);
            } else {
                // Distance to the block's edge in passes of 14 pixels.
                const int d = std::min({x - x0, x1 - 1 - x, y - y0, y1 - 1 - y});
                // The outline covers distances 0 and 1, so the face starts at ring 2. Distances 14
                // and 15 give the first dark groove, 16 to 20 a bright band, 21 to 27 the base
                // colour.
                const int ring = d % 14;
                const int light = ring < 2 ? -40 : (ring < 7 ? 10 : 0);
                c = Rgb(120 + light, 170 + light, 210 + light);
            }
            p.pixels[static_cast<std::size_t>(y) * w + x] = c;
        }
    }
    return p;
}

}  // namespace

const ui::Picture& CDlgProgression::EmptyPicture()
{
    static const ui::Picture picture = MakePicture(false);
    return picture;
}

const ui::Picture& CDlgProgression::FullPicture()
{
    static const ui::Picture picture = MakePicture(true);
    return picture;
}

CDlgProgression::CDlgProgression() = default;

CDlgProgression::~CDlgProgression() = default;

void CDlgProgression::Create(const std::string&)
{
    m_position = 0;
    m_range = 100;
    m_cancelled = false;
    // Button 1291 at (10, 10), 50 x 14 dialog units of an 8-point font.
    m_window.Create(EmptyPicture(), FullPicture(), kStopButton, "Stop", 15, 16, 75, 23,
                    [this] { OnStop(); });
}

int CDlgProgression::SetPos(int position)
{
    if (!m_window.Exists())
        return 0;
    m_window.Show();
    position = std::clamp(position, 0, m_range);
    const int width = EmptyPicture().width;
    const int before = platform::MulDiv(width, m_position, m_range);
    const int after = platform::MulDiv(width, position, m_range);
    // Positions that map to the same width skip the redraw and leave m_position at the last one
    // drawn. In a picture 40 pixels wide, 10 and 11 would both give 4.
    if (before == after)
        return 0;
    m_position = position;
    m_window.SetFillWidth(after);
    return 0;
}

void CDlgProgression::PumpMessages(int)
{
    // After Stop no more events are handled here until Create clears the flag.
    if (!m_cancelled)
        ui::PumpPendingEvents();
}

void CDlgProgression::OnStop()
{
    m_cancelled = true;
    m_window.Hide();
    ui::ProgressWindow::ActivateMainWindow();
}
