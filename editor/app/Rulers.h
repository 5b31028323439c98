#pragma once
// CViewRuler: a ruler with graduations and numbers along one edge of a 2D view,
// with a mark that follows the cursor. It maps its own world range linearly
// onto its client area and knows nothing of the view. The painting goes
// through the platform device context, so it is drawn the same on a widget and
// on an image; the widget that hosts it installs `invalidate`.
#include <functional>
#include <string>
#include <vector>

namespace platform::gfx {
class DeviceContext;
}

namespace velmar {

class CViewRuler {
public:
    enum Orientation : int { kNone = 0, kHorizontal = 1, kVertical = 2 };

    // One graduation of a full paint.
    struct Tick {
        double value = 0.0;
        int position = 0;   // x for a horizontal ruler, y for a vertical one
        int reach = 0;      // where the tick ends: the y (horizontal) or x (vertical) reached
        std::string label;  // empty except at every tenth tick
    };

    int SetOrientation(int orientation)
    {
        m_orientation = orientation;
        return 0;
    }
    int SetSign(int sign)
    {
        m_sign = sign;
        return 0;
    }
    // Stores the range and repaints the whole ruler.
    int SetRange(double min, double max);
    // Moves the mark: the current mark becomes the previous one, and only the
    // two marks are repainted.
    int SetCursorMark(double position);

    int GetOrientation() const { return m_orientation; }
    int GetSign() const { return m_sign; }
    double GetRangeMin() const { return m_min; }
    double GetRangeMax() const { return m_max; }
    double GetCursorMark() const { return m_mark; }
    double GetPreviousCursorMark() const { return m_previousMark; }

    // The step between two ticks for the world length of ten pixels.
    static double StepFor(double rawStep);
    // The step for a client area of the given size.
    double Step(int width, int height) const;
    // Pixel position of a world value (truncated toward zero).
    int Position(double value, int width, int height) const;
    // The graduations of a full paint of a client area; none while the range
    // is empty or the ruler has no orientation.
    std::vector<Tick> Ticks(int width, int height) const;

    // Full paint: the raised face, the graduations with their numbers and the mark.
    void Paint(platform::gfx::DeviceContext& dc, int width, int height) const;
    // Quick paint after SetCursorMark: inverts the line of the previous mark
    // and then that of the current one.
    void PaintMarks(platform::gfx::DeviceContext& dc, int width, int height) const;

    // Set by the hosting widget: repaint everything (false) or the marks only (true).
    std::function<void(bool marksOnly)> invalidate;

private:
    void InvertMark(platform::gfx::DeviceContext& dc, double value, int width, int height) const;

    int m_orientation = kNone;
    int m_sign = 1;
    double m_min = 0.0;
    double m_max = 100.0;
    double m_mark = 0.0;
    double m_previousMark = 0.0;
};

}  // namespace velmar
