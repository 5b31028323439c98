#pragma once
// Dashed lines on a device context. Entities draw their line types on paper
// and on the clipboard through a CTraceurPointille, whose pattern comes from
// BuildDashPattern; the pen itself is the one CEntite::DrawGDI selected.
#include "platform/gfx/DeviceContext.h"

#include <cstdint>
#include <vector>

// Fills pattern (room for 8) for a pen of width w device units and returns the
// pattern's length; kind 0 is a solid line (length 0, pattern untouched).
// Even elements are pen down, odd elements pen up, in device steps.
//   kind 1, 6: dash, gap            kind 2, 7: dot, gap
//   kind 3, 8: long dash, gap, dot, gap (dash-dot)
//   kind 4, 9: long dash and two dots; kind 5 and above 9: three dots
// With widen, gaps are 2w and dashes 4w (else w and 3w); kinds above 5 double
// the gaps again.
int BuildDashPattern(int pattern[8], int widen, int w, int kind);

// The dash pattern of an entity line type: 0 solid, 1 dashed, 2 dash-dot.
int DashKindForLineType(int lineType);

class CTraceurPointille {
public:
    CTraceurPointille(platform::gfx::DeviceContext& dc, const int* pattern, int length);
    ~CTraceurPointille() = default;
    CTraceurPointille(const CTraceurPointille&) = delete;
    CTraceurPointille& operator=(const CTraceurPointille&) = delete;

    // Stores a copy of the pattern (none for a length of 0), then Reset.
    void SetPattern(const int* pattern, int length);
    // Back to the start of the pattern.
    void Reset();
    // Restarts the pattern at (x, y).
    void MoveTo(int x, int y);
    // Draws from the current point, the pattern running on from the previous
    // LineTo; without a pattern, a plain line.
    void LineTo(int x, int y);
    // MoveTo the first point, LineTo each following one.
    void Polyline(const platform::gfx::POINT* points, int count);

    int GetPhase() const { return m_phase; }
    int GetRemaining() const { return m_remaining; }

private:
    void DashedLineTo(int x, int y);

    platform::gfx::DeviceContext& m_dc;
    int m_phase = 0;
    int m_length = 0;
    int m_remaining = 0;
    std::vector<int> m_pattern;
    int m_x = 0;
    int m_y = 0;
};
