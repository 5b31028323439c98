#pragma once
// Tool-radius offsetting of a contour with islands.
//
// OffsetContours prepares the source (arcs to chords, collinear segments merged, islands split
// off at separators and oriented), builds the raw offset with join arcs, trims the raw curves at
// their mutual crossings and assembles the kept pieces into loops (ContourTrim.h).
#include <functional>

#include "editor/geometry/Contour.h"

// The offsetter is long-running and runs on the user-interface thread; at a few fixed points it
// gives the application the chance to handle one pending window message. The editor installs
// its event-loop step here; without a hook nothing happens. A hook must not touch the contours
// being offset.
using ContourMessagePump = std::function<void()>;
void SetContourMessagePump(ContourMessagePump pump);
// Calls the installed hook once, if any.
void DispatchOnePendingMessage();

// Offsets source by distance to its left (side true) or right (side false). source is prepared
// in place. result is cleared and filled with one or more loops one after another (a loop
// starts where the previous one did not end). islands: null for none; an empty list to split
// the source at its separators (first sub-path = outer loop, the others islands, offset the same
// way; on return the list holds the offset islands that stayed apart from result, and result
// also holds, after the outer loop if any is left, the pockets that merged islands enclose:
// loops that run clockwise like the outer loop); a non-empty list of islands from an earlier
// pass, which are only oriented and trimmed against result.
// Returns the element count of result (0 = nothing left; result is then left as it was when the
// source is or becomes empty).
int OffsetContours(CContour* source, bool side, double distance, CContour* result,
                   CListeContours* islands);

// Splits the islands off contour (only when islands is an empty list), jitters them by 0.001 mm
// in a direction drawn from a generator seeded with a fixed value, orients contour clockwise
// and the islands counter-clockwise. Returns the number of islands.
int PrepareOffsetIslands(CContour* contour, CListeContours* islands);
