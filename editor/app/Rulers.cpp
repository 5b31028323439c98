/*
 * Lays out and paints a ruler that maps a world range linearly onto a strip of pixels. SetRange
 * and SetCursorMark store values and then call the host's callback, telling it whether a full or a
 * marks-only repaint is due. A full Paint draws the face, asks Ticks for the graduations and
 * inverts the mark on top; Ticks in turn gets its spacing from Step and its pixels from Position.
 * PaintMarks relies on what was painted before it: inverting a line twice restores the pixels, so
 * each move of the mark needs one quick paint, or a full one.
 */
#include "editor/app/Rulers.h"

#include "platform/base/Numeric.h"
#include "platform/gfx/DeviceContext.h"

#include <cmath>
#include <cstdio>

namespace velmar {

namespace gfx = platform::gfx;

namespace {

// Two finite bounds can still have an infinite difference, such as -1e308 and 1e308, so the
// difference is tested as well. A reversed range passes.
bool UsableRange(double min, double max)
{
    return std::isfinite(min) && std::isfinite(max) && max != min && std::isfinite(max - min);
}

// A pixel position, saturated: a value far outside the range stays off the ruler.
int ToPixel(double p)
{
    // Converting a double outside the range of int is undefined, so positions stop at a million
    // pixels either way.
    constexpr double kFar = 1e6;
    // Written as a negation so that NaN, which fails every comparison, also ends here and not in
    // the cast.
    if (!(p > -kFar))
        return static_cast<int>(-kFar);
    if (p > kFar)
        return static_cast<int>(kFar);
    return static_cast<int>(p);
}

}  // namespace

int CViewRuler::SetRange(double min, double max)
{
    m_min = min;
    m_max = max;
    if (invalidate)
        invalidate(false);
    return 0;
}

int CViewRuler::SetCursorMark(double position)
{
    // The old mark is saved before it is overwritten, because PaintMarks needs it to erase the
    // line on screen.
    m_previousMark = m_mark;
    m_mark = position;
    if (invalidate)
        invalidate(true);
    return 0;
}

// Takes the first table step strictly greater than s, so s = 2 gives 5, not 2. From 1000 upwards,
// and for NaN, the result is 10000.
double CViewRuler::StepFor(double s)
{
    static constexpr double kSteps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,   2,
                                        5,    10,   20,   50,  100, 200, 500, 1000};
    for (double step : kSteps)
        if (step > s)
            return step;
    return 10000.0;
}

double CViewRuler::Step(int width, int height) const
{
    const int pixels = m_orientation == kVertical ? height : width;
    if (pixels <= 0)
        return StepFor(0.0);
    // World length of ten pixels: a range of 0 to 100 over 500 pixels gives 2, hence a step of 5,
    // or 25 pixels between ticks.
    return StepFor((m_max - m_min) * 10.0 / pixels);
}

// Divides by the range, so callers check it with UsableRange first. The vertical axis is flipped
// because y grows downwards: with a range of 0 to 100 and a height of 200, the value 25 lands at
// 150.
int CViewRuler::Position(double value, int width, int height) const
{
    const double f = (value - m_min) / (m_max - m_min);
    if (m_orientation == kVertical)
        return ToPixel(height * (1.0 - f));
    return ToPixel(width * f);
}

std::vector<CViewRuler::Tick> CViewRuler::Ticks(int width, int height) const
{
    std::vector<Tick> ticks;
    // An empty range would divide by zero in the positions.
    if (m_orientation == kNone || !UsableRange(m_min, m_max) || width <= 0 || height <= 0)
        return ticks;
    const bool vertical = m_orientation == kVertical;
    const double step = Step(width, height);
    // Tick numbers stay doubles: a far window must not overflow an integer.
    const double k = std::trunc(m_min / step + 0.5);
    // The step table keeps at least ten pixels between ticks up to its last value; beyond
    // it ticks crowd, and more than one a pixel shows nothing more.
    const int limit = (vertical ? height : width) + 2;
    double v = step * k;
    // The count also ends the loop when v is so large that adding the step no longer changes it.
    for (int count = 0; v < m_max && count < limit; ++count) {
        // Repeated addition lets v drift off the exact multiple, so the tick number is rounded
        // before the remainder tests. With a step of 5, labels fall on multiples of 50 and medium
        // ticks on the odd multiples of 25.
        const double n = std::round(v / step);
        const bool tenth = std::fmod(n, 10.0) == 0.0, fifth = std::fmod(n, 5.0) == 0.0;
        Tick t;
        t.value = v;
        t.position = Position(v, width, height);
        // The ruler's thickness, across the direction of measurement. Ticks are drawn from the far
        // edge back to reach, so a smaller reach is a longer tick: a thickness of 20 gives 10, 13
        // and 15.
        const int size = vertical ? width : height;
        if (tenth)
            t.reach = size / 2;
        else if (fifth)
            t.reach = size * 2 / 3;
        else
            t.reach = size * 3 / 4;
        if (tenth) {
            // Pushes the value away from zero so that a drifted 49.9999999 truncates to 50 and not
            // 49.
            double shown = v >= 0.0 ? v + 0.01 : v - 0.01;
            // The sign changes only the printed number; the tick keeps its position.
            if (m_sign < 1)
                shown = -shown;
            char text[64];
            // Below a step of 0.1 the labelled ticks are tenths apart or a little more and need a
            // decimal; from there on they are whole numbers. Adding 0.0 turns a negative zero into
            // plain zero, so no "-0" is printed.
            if (step < 0.1)
                std::snprintf(text, sizeof text, "%.1f", shown);
            else
                std::snprintf(text, sizeof text, "%.0f", std::trunc(shown) + 0.0);
            t.label = text;
        }
        ticks.push_back(std::move(t));
        v += step;
    }
    return ticks;
}

// The caller must already have set the R2_NOT raster mode, otherwise the line is drawn with the
// pen and cannot be undone by a second call.
void CViewRuler::InvertMark(gfx::DeviceContext& dc, double value, int width, int height) const
{
    if (!UsableRange(m_min, m_max))
        return;
    const int p = Position(value, width, height);
    if (m_orientation == kHorizontal) {
        dc.MoveTo(p, 0);
        dc.LineTo(p, height - 1);
    } else if (m_orientation == kVertical) {
        dc.MoveTo(0, p);
        dc.LineTo(width - 1, p);
    }
}

void CViewRuler::PaintMarks(gfx::DeviceContext& dc, int width, int height) const
{
    if (m_orientation == kNone)
        return;
    const int oldRop = dc.SetROP2(gfx::R2_NOT);
    // Erases the old line, then draws the new one. When both marks share a position the two
    // inversions cancel and the visible line stays.
    InvertMark(dc, m_previousMark, width, height);
    InvertMark(dc, m_mark, width, height);
    dc.SetROP2(oldRop);
}

void CViewRuler::Paint(gfx::DeviceContext& dc, int width, int height) const
{
    // The raised face of a push button.
    gfx::Brush face = gfx::CreateSolidBrush(gfx::RGB(192, 192, 192));
    const gfx::Brush oldBrush = dc.SelectBrush(face);
    dc.FillRect({0, 0, width, height}, face);
    gfx::Pen light = gfx::CreatePen(gfx::PS_SOLID, 1, gfx::RGB(255, 255, 255));
    gfx::Pen shadow = gfx::CreatePen(gfx::PS_SOLID, 1, gfx::RGB(128, 128, 128));
    gfx::Pen black = gfx::CreatePen(gfx::PS_SOLID, 1, gfx::RGB(0, 0, 0));
    const gfx::Pen oldPen = dc.SelectPen(light);
    dc.MoveTo(0, height - 1);
    dc.LineTo(0, 0);
    dc.LineTo(width - 1, 0);
    dc.SelectPen(shadow);
    dc.MoveTo(1, height - 2);
    dc.LineTo(width - 2, height - 2);
    dc.LineTo(width - 2, 0);
    dc.SelectPen(black);
    dc.MoveTo(0, height - 1);
    dc.LineTo(width - 1, height - 1);
    dc.LineTo(width - 1, -1);
    // Without an orientation only the face is drawn. The font, text modes and alignment are not
    // changed yet, so just the pen and brush are put back.
    if (m_orientation == kNone) {
        dc.SelectPen(oldPen);
        dc.SelectBrush(oldBrush);
        return;
    }
    const bool vertical = m_orientation == kVertical;
    const int pointHeight = -platform::MulDiv(8, dc.GetDeviceCaps(gfx::LOGPIXELSY), 72);
    gfx::Font font = gfx::CreateFont(pointHeight, vertical ? 900 : 0, gfx::FW_NORMAL, false,
                                     "ARIAL");
    const gfx::Font oldFont = dc.SelectFont(font);
    const int oldMode = dc.SetBkMode(gfx::TRANSPARENT);
    const std::uint32_t oldAlign =
        dc.SetTextAlign(vertical ? (gfx::TA_LEFT | gfx::TA_TOP) : (gfx::TA_CENTER | gfx::TA_TOP));
    for (const Tick& t : Ticks(width, height)) {
        if (vertical) {
            dc.MoveTo(width - 1, t.position);
            dc.LineTo(t.reach, t.position);
        } else {
            dc.MoveTo(t.position, height - 1);
            dc.LineTo(t.position, t.reach);
        }
        if (t.label.empty())
            continue;
        if (vertical) {
            // The turned text runs upwards from its reference point.
            const int length = dc.GetTextExtent(t.label).cx;
            // Starting half the text length below the tick centres the number on it: a text 20
            // pixels long at tick 100 runs from 110 up to 90.
            dc.TextOut(0, t.position + length / 2, t.label);
        } else {
            dc.TextOut(t.position, 0, t.label);
        }
    }
    // The mark goes on last, over the finished picture, so that the next PaintMarks can remove it
    // by inverting the same pixels.
    const int oldRop = dc.SetROP2(gfx::R2_NOT);
    InvertMark(dc, m_mark, width, height);
    dc.SetROP2(oldRop);
    dc.SetTextAlign(oldAlign);
    dc.SetBkMode(oldMode);
    dc.SelectFont(oldFont);
    dc.SelectPen(oldPen);
    dc.SelectBrush(oldBrush);
}

}  // namespace velmar
