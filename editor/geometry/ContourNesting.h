#pragma once
// Clean-up of chained contours before offsetting: welding open contours, nesting closed ones
// into outer loops with their islands, replacing arcs by chords and merging collinear segments;
// and the width a tool cuts at a given depth.
#include <functional>
#include <string>

#include "editor/geometry/Contour.h"

// The engine reads one value of the editor's settings: "Preferences\Avances" "Segmentation",
// the chord tolerance in mm, read as text and converted as every setting of the editor is. The
// application installs a reader of its profile here; without one the default "0.0025" applies.
using ContourProfileReader = std::function<std::string(
    const std::string& section, const std::string& entry, const std::string& defaultValue)>;
void SetContourProfileReader(ContourProfileReader reader);
// The chord tolerance, read afresh at every call.
double ChordTolerance();
// The tolerance a stored "Segmentation" text gives, for the engine and the document alike: the
// default 0.0025 for 0, an empty text or no number, and never finer than 0.0001 mm.
double ChordToleranceOf(const std::string& text);

// The fields of a machining's cutting-tool block that the contour engine reads.
struct ToolBlock {
    enum Shape : int32_t { kCone = 1, kBall = 2, kConeWithHeight = 4, kCornerRadius = 5 };
    int32_t shape = 0;        // any other code is a cylinder
    double diameter = 0.0;    // mm
    double angle = 0.0;       // cone angle in degrees (shapes 1, 4) or corner radius in mm (5)
    double coneHeight = 0.0;  // mm, shape 4
};

// Joins open contours whose ends lie closer than weldDistance (when weld) and closes open
// contours (when autoClose).
void WeldContours(CListeContours* list, bool weld, double weldDistance, bool autoClose);
// Turns a flat list of closed contours into outer loops, each followed (after a separator
// element) by the islands that lie directly inside it; deeper loops follow level by level.
void NestContours(CListeContours* list);
// Replaces every arc by chords within the chord tolerance (or within tolerance, read once by a
// caller that treats many contours).
void SegmentArcs(CContour* contour);
void SegmentArcs(CContour* contour, double tolerance);
// The number of elements SegmentArcs(contour, tolerance) leaves for these elements.
size_t SegmentArcsCount(const std::vector<CElementContour>& elements, double tolerance);
// Removes zero-length elements and merges consecutive segments lying on one line within the
// chord tolerance (or tolerance); returns the element count afterwards.
int MergeCollinearSegments(CContour* contour);
int MergeCollinearSegments(CContour* contour, double tolerance);
// Width in mm that the tool cuts at depth; never above the diameter.
double ToolWidthAtDepth(ToolBlock tool, double depth);
