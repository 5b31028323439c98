#include "editor/entities/TraceurPointille.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

int ClampToInt(long long v)
{
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

int BuildDashPattern(int pattern[8], int widen, int w, int kind)
{
    if (kind == 0)
        return 0;
    const long long lw = w;
    long long c = widen ? 2 * lw : lw;
    const long long d = widen ? 4 * lw : 3 * lw;
    if (kind > 5)
        c *= 2;
    const int W = w, C = ClampToInt(c), D = ClampToInt(d), D2 = ClampToInt(2 * d);
    switch (kind) {
    case 1:
    case 6:
        pattern[0] = D;
        pattern[1] = C;
        return 2;
    case 2:
    case 7:
        pattern[0] = W;
        pattern[1] = C;
        return 2;
    case 3:
    case 8:
        pattern[0] = D2;
        pattern[1] = C;
        pattern[2] = W;
        pattern[3] = C;
        return 4;
    case 4:
    case 9:
        pattern[0] = D2;
        pattern[1] = C;
        pattern[2] = W;
        pattern[3] = C;
        pattern[4] = W;
        pattern[5] = C;
        return 6;
    default:
        // Kind 5, kinds above 9 and, as ever, negative kinds.
        pattern[0] = D2;
        for (int i = 1; i < 8; i += 2)
            pattern[i] = C;
        for (int i = 2; i < 8; i += 2)
            pattern[i] = W;
        return 8;
    }
}

int DashKindForLineType(int lineType)
{
    switch (lineType) {
    case 1:
        return 1;
    case 2:
        return 3;
    default:
        return 0;
    }
}

CTraceurPointille::CTraceurPointille(platform::gfx::DeviceContext& dc, const int* pattern,
                                     int length)
    : m_dc(dc)
{
    SetPattern(pattern, length);
}

void CTraceurPointille::SetPattern(const int* pattern, int length)
{
    if (length < 0 || pattern == nullptr)
        length = 0;
    m_pattern.assign(pattern, pattern + length);
    m_length = length;
    Reset();
}

void CTraceurPointille::Reset()
{
    m_phase = 0;
    if (m_length != 0)
        m_remaining = m_pattern[0];
}

void CTraceurPointille::MoveTo(int x, int y)
{
    Reset();
    m_x = x;
    m_y = y;
    m_dc.MoveTo(x, y);
}

void CTraceurPointille::LineTo(int x, int y)
{
    if (m_length != 0) {
        DashedLineTo(x, y);
        return;
    }
    m_dc.LineTo(x, y);
    m_x = x;
    m_y = y;
}

void CTraceurPointille::Polyline(const platform::gfx::POINT* points, int count)
{
    if (count <= 0)
        return;
    MoveTo(points[0].x, points[0].y);
    for (int i = 1; i < count; ++i)
        LineTo(points[i].x, points[i].y);
}

// Integer stepping along the major axis with the minor axis following by the
// usual error term, switching the pen whenever the current pattern element is
// used up. Instead of walking every device step, it jumps from one switch to
// the next: after k steps the minor axis has moved floor(k * |minor| / steps)
// times, exactly as the step-by-step error term gives. A line longer than a
// page has far more steps than switches, and a damaged drawing mapped to the
// device can ask for billions of steps.
void CTraceurPointille::DashedLineTo(int x, int y)
{
    const long long dx = static_cast<long long>(x) - m_x;
    const long long dy = static_cast<long long>(y) - m_y;
    const bool majorIsY = std::llabs(dx) < std::llabs(dy);
    const long long dMajor = majorIsY ? dy : dx;
    const long long dMinor = majorIsY ? dx : dy;
    const unsigned long long steps = static_cast<unsigned long long>(std::llabs(dMajor));
    const unsigned long long minorAbs = static_cast<unsigned long long>(std::llabs(dMinor));
    const long long sMajor = dMajor < 0 ? -1 : 1;
    const long long sMinor = dMinor < 0 ? -1 : 1;
    const long long startX = m_x, startY = m_y;

    auto pointAt = [&](unsigned long long k, int& px, int& py) {
        const long long major = sMajor * static_cast<long long>(k);
        const long long minor =
            steps == 0 ? 0 : sMinor * static_cast<long long>((k * minorAbs) / steps);
        px = static_cast<int>(startX + (majorIsY ? minor : major));
        py = static_cast<int>(startY + (majorIsY ? major : minor));
    };

    // Beyond this many switches on one line the rest is drawn in the current
    // pen state: no page has such a line, only a damaged drawing does.
    constexpr int kMaxSwitchesPerLine = 1 << 20;
    int switches = 0;
    unsigned long long done = 0;
    while (done < steps) {
        const unsigned long long left = steps - done;
        // A count at or below 0 never comes back to exactly 0: that element
        // (a zero-length one, from a pen of width 0) never ends.
        if (m_remaining <= 0 || static_cast<unsigned long long>(m_remaining) > left ||
            switches >= kMaxSwitchesPerLine) {
            if (m_remaining > 0)
                m_remaining -= static_cast<int>(std::min<unsigned long long>(left, INT_MAX));
            else
                m_remaining = -1;
            done = steps;
            break;
        }
        done += static_cast<unsigned long long>(m_remaining);
        m_phase = (m_phase + 1) % m_length;
        m_remaining = m_pattern[m_phase];
        ++switches;
        int px = 0, py = 0;
        pointAt(done, px, py);
        m_x = px;
        m_y = py;
        if (m_phase % 2 == 1)
            m_dc.LineTo(px, py);  // a dash ends
        else
            m_dc.MoveTo(px, py);  // a gap ends
    }
    m_x = x;
    m_y = y;
    if (m_phase % 2 == 0)
        m_dc.LineTo(x, y);
}
