#pragma once
// The one bound by which the readers of ISO programs (the converter, the speed optimiser and the
// simulation kit) tell an arc written with rounded numbers from a wrong one. Header only: the
// kit does not link the machine-control core.
#include <algorithm>

namespace control {

// The largest gap (mm) allowed between an arc's radius at its start and at its end (or between
// its R word and the radius its centre gives), for an arc of radius radiusMm of a program
// written in inches or in millimetres. A CAM post rounds start, end and centre to its last
// place; with 3 places, the two radii can differ by up to about 2.8 of those places, so the
// bound is 3 places of thousandths of an inch (0.0762 mm) or 0.01 mm, whatever the digits a
// line happens to show. A share of the radius covers the precision of very large arcs.
inline double IsoArcRadiusBound(double radiusMm, bool inchProgram) {
    const double places = inchProgram ? 0.003 * 25.4 : 0.01;
    return places + 1e-5 * std::max(0.0, radiusMm);
}

}  // namespace control
