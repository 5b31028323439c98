#pragma once
// The geometry of the surfaces built from profiles, without a drawing:
// the common knots of a loft, the parallelogram rule that fills the inner
// points of a Bezier grid, and the sweep of a profile along a guide curve.
#include <vector>

namespace editing {

// The knots (0 .. 1, increasing) at which profiles of these segment counts
// are all cut so that they share one subdivision.
std::vector<double> LoftKnots(const std::vector<int>& segmentCounts);

// Fills the inner points of every patch of a grid of nu lines of nv points
// (x, y, z each) from the points on lines 3c and columns 3i.
void ApplyParallelogramRule(std::vector<double>& grid, int nu, int nv);

// Sweeps a profile of n = 3k+1 local points (sideways, along the guide,
// height) along a guide of g = 3s+1 Bezier control points; the profile turns
// about the vertical at the guide's corners, one circular step per full 60
// degrees of turn. Writes n lines of columns points into grid and returns
// the column count, or -1.
int SweepProfileAlongCurve(int n, const double* profile, int g, const double* guide,
                           std::vector<double>& grid);

}  // namespace editing
