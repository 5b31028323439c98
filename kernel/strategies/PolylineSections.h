#pragma once
// Sections along a polyline: one vertical section plane per polyline segment, so that the
// tool's envelope over the part is known along any XY path. The curve strategies turn the
// profiles of such a set into a toolpath list (world coordinates), thin it and emit it.
#include <cstdint>
#include <vector>

#include "kernel/core/SectionSet.h"

namespace kernel {

// Segments shorter than this in XY make no section.
inline constexpr double kPolylineMinSegment = 0.0001;

// A polyline of points (x, y, z) in world coordinates.
struct KernelPolyline {
    int32_t count = 0;
    std::vector<double> points;  // count * 3 used
};

// The polyline toolpath list: points of four values (x, y, z and a fourth value, 0 here), in
// world coordinates.
struct PolylineToolpath {
    int32_t count = 0;
    std::vector<double> points;  // count * 4 used
};

// Lays one section per segment of XY length 0.0001 or more into `set` (model role surface,
// direction code 4), clips the sections, slices the surface model (and the containment
// surfaces, merged in) into them. With `floor` on, each section's profile never goes below
// its segment. 0 or a negative code (-70 recorded when memory runs out; slicer codes).
int SectionsAlongPolyline(SectionSet* set, const double* points, int32_t count, bool floor);
inline int SectionsAlongPolyline(SectionSet* set, const KernelPolyline& polyline, bool floor) {
    return SectionsAlongPolyline(set, polyline.points.data(), polyline.count, floor);
}
// Slices the containment surfaces into a scratch copy of the set's planes and merges them in
// (progress `span` for the slicing). 0 or a negative code.
int MergeContainmentSurfaces(SectionSet* set, double span);
// The same, in the form of the core's polyline-profile seam (argument != 0: floor on).
int ProfileAlongPolylineService(SectionSet* set, const double* points, int32_t count, int argument);

// A profile point is blocked (no cutting there) when it comes from the containment model, or
// when it is a vertical point next to a containment point. `chain` holds the point indices of
// the profile in chain order and `k` the position in it.
bool PolylineProfilePointBlocked(const SectionProfile& profile, const std::vector<int32_t>& chain, size_t k);
// Chain order of a profile's points (guarded against broken links); -70 when memory runs out.
int PolylineProfileChain(const SectionProfile& profile, std::vector<int32_t>* chain);

// Replaces the polyline toolpath list by the points of the set's profiles, lifted to the
// clearance height over blocked stretches, then frees the set. 0 or -70.
int CollectPolylineToolpath(SectionSet* set);
// Removes the points that lie within `tolerance` of the line from the previous kept point.
int ThinPolylinePoints(PolylineToolpath* list, double tolerance);
// Thins the list with CHTol and emits its runs below the clearance height, each with a rapid
// approach, a plunge and a rapid rise. 0 or the emitter's negative result.
int EmitPolylineToolpath();

// Module state shared by the curve strategies.
PolylineToolpath& CurrentPolylineToolpath();
void ClearPolylineToolpath();  // frees the list's points
void SetPolylineProgressSpan(double span);
double PolylineProgressSpan();
void SetPolylineApproachHeight(double z);
double PolylineApproachHeight();

}  // namespace kernel
