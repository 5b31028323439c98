#pragma once
// Trimming of raw offset curves at their mutual crossings and assembly of the kept pieces into
// loops. In an ElementRef here, contour 0 is the offset contour and i + 1 is island i.
#include <vector>

#include "editor/geometry/Contour.h"

// Where the walked element crosses another element.
struct ContourCrossing {
    CPoint2D point;
    ElementRef other;
    double distance = 0.0;  // along the walked element from its start (arc length on an arc)
    int32_t sign = 0;       // -1 leaving the other element's band, +1 entering it, 0 not counted
};

// Crossings of a (walked) with b; flags 0 (none), 0x10 (first), 0x30 (two, first having the
// greater distance) or -1 (degenerate element). Fills point, distance and sign of the crossings;
// the caller fills their other element.
int FindElementCrossings(const CElementContour& a, const CElementContour& b, bool side,
                         ContourCrossing* first, ContourCrossing* second, double* tFirst,
                         double* tSecond, int* signFirst, int* signSecond);

// Replaces the raw offset contour by the trimmed and assembled result and, when islands is not
// empty, the islands by what is left of them. useIslands: islands are trimmed against each other
// too and their pieces are chained into closed loops, also when nothing of the offset contour is
// left; a loop that runs clockwise encloses material and joins result as a pocket, the others
// stay islands. rawOffsets: the curves come
// straight from CContour::OffsetElements, whose consecutive elements are both straight or
// tangent to each other, so they can meet at their shared vertex only and are not compared.
// islandBounds, when given: a box holding each island (it may be larger), one per island.
void OffsetContoursCore(CContour* contour, bool side, CListeContours* islands, bool useIslands,
                        bool rawOffsets = false,
                        const std::vector<ContourBox>* islandBounds = nullptr);

// Chains the kept pieces (and island pieces the path runs into) into result; with useIslands the
// island pieces left are chained as OffsetContoursCore describes.
void AssembleOffsetLoops(CContour* result, CContour* kept, CListeContours* islandPieces,
                         bool useIslands);
