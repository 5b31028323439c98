#pragma once
// The cut points of the incision: the crossings of one curve with its
// cutters, merged in increasing curve parameter.
#include "editor/geometry/EntityIntersect.h"

#include <vector>

namespace editing {

// All points of all lists by increasing t; a point is kept when it differs
// from the last kept one by more than tolerance in x, y, z or t.
std::vector<IntersectionPoint> MergeCutPoints(const std::vector<const CListeIntersections*>& lists,
                                              double tolerance);

}  // namespace editing
