#pragma once
// Contours of the part at horizontal heights. The section profiles of the surface model in
// two crossing directions (set 0 along the working direction, set 1 ninety degrees further)
// are cut with a height; every place where a profile rises through it becomes a crossing,
// and the crossings of both directions are chained into contours by a nearest-neighbour
// search that keeps the part on one side and prefers straight continuation.
//
// Coordinates are those of set 0: x along its section lines, y across them. A crossing on a
// set-1 section at abscissa u of a section at position p lies at (-p, u).
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/core/SectionSet.h"

namespace kernel {

struct ContourCrossing {
    double x = 0, y = 0;
    int32_t source = 0;   // model slot of the contact (2 surface, 1 containment)
    int32_t entity = -1;  // surface element touched, -1 none
    int32_t kind = 0;     // profile point kind of the segment's start
    int32_t aux = 0;      // second attribute word of that point (its sub-index), copied
    double slope = 0;     // cosine of the surface slope at the contact (1 flat, 0 wall)
    // Steepness of the section's profile where it crosses the height: |dz| / |du| along the
    // section (1e300 on a vertical link).
    double rise = 0;
    int32_t code = 0;     // 2 d when rising, 2 d + 1 when falling, d the direction
    int32_t free = 1;     // 1 until used; Z-level finishing reuses it as the point's class
};

// Side of the part at a crossing (the material vector), from its code.
void ContourMaterialVector(int32_t code, double* mx, double* my);

struct CrossingSection {
    int32_t count = 0;
    int32_t first = 0;
    double position = 0;  // y of a set-0 section line, x of a set-1 section line
    // Abscissas the section shows: all of them for a regular section, a short stretch for an
    // extra one. Its crossings lie within, and nothing is known of it outside.
    double from = -1e300, to = 1e300;
    bool startsInPart = false;  // the part is there where the stretch starts
};

struct ContourCrossingSet {
    double height = 0;
    double maxSlope = 0;
    int32_t sectionCount = 0;
    std::vector<CrossingSection> sections;
    std::vector<ContourCrossing> crossings;  // grows by doubling
    // The regular sections' part of the above at one height: found once for a level, and
    // reused while extra sections are laid at it.
    struct Regular {
        const SectionProfile* profiles = nullptr;  // the surface set's sections they come from
        double height = 0;
        double maxSlope = 0;
        std::vector<CrossingSection> sections;
        std::vector<ContourCrossing> crossings;
    } regular;
};

struct LevelContour {
    double height = 0;
    double sense = 0;  // > 0: the part lies left of the direction of travel
    double start[2] = {0, 0}, end[2] = {0, 0};
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    double width = 0, depth = 0;
    int32_t closed = 0;
    int32_t done = 0;
    int32_t count = 0;
    std::vector<ContourCrossing> points;  // count used, room for one more
};

struct LevelContourList {
    std::vector<LevelContour> contours;
    int32_t count() const { return int32_t(contours.size()); }
};

// The two crossing records of a level pass; sets[d] is direction d.
using ContourCrossingSets = ContourCrossingSet[2];

// Extra sections laid between the regular ones of each direction where a level has features
// narrower than the section pitch (a neck between two walls, a sliver, a tip that ends between
// two sections). Each is sliced over a short stretch of its line around the feature only; a
// profile holds at every height, so they are kept for the following levels.
struct LevelProbes {
    LevelProbes();
    ~LevelProbes();
    LevelProbes(const LevelProbes&) = delete;
    LevelProbes& operator=(const LevelProbes&) = delete;
    std::vector<std::unique_ptr<SectionSet, void (*)(SectionSet*)>> slices[2];  // owners of the profiles
    std::vector<const SectionProfile*> profiles[2];  // every extra profile of a direction, by position
};

int InitContourCrossings(ContourCrossingSets sets);
void FreeContourCrossings(ContourCrossingSets sets);
int InitLevelContourList(LevelContourList* list, int32_t capacity);
void FreeLevelContourList(LevelContourList* list);

// Contours of the n heights, in the order given, into `list` (replaced). 0 or a negative
// code (section engine errors unchanged, -70 recorded).
int BuildLevelContours(LevelContourList* list, int32_t n, const double* heights);
// Fills direction d for height z from the surface set of that direction (and the extra
// sections of `probes`, in position order with the regular ones). 0 or -70.
int FindContourCrossings(ContourCrossingSets sets, int d, double z, const LevelProbes* probes = nullptr);
// Lays extra sections where the crossings of height z show a feature that the sections do not
// resolve, and finds the crossings again, until none is needed or the sections lie closer
// than the chord tolerance. 0 or a negative code (section engine errors unchanged).
int RefineLevelCrossings(ContourCrossingSets sets, double z, LevelProbes* probes);
// Chains every crossing of both directions; appends the contours to the list. 0 or -70.
int TraceLevelContours(ContourCrossingSets sets, LevelContourList* list);
// Traces the contours of height z as TraceLevelContours does, then lays extra sections across
// every move between two of their points that may cut into the part by more than the chord
// tolerance, and traces them again, until none does (or the sections lie closer than the
// chord tolerance). 0 or a negative code (section engine errors unchanged).
int TraceLevelContoursWithinTolerance(ContourCrossingSets sets, double z, LevelContourList* list, LevelProbes* probes);

// Candidate window of a point: sections [first, last] of each set (none when first > last)
// and the x and y ranges.
struct ContourWindow {
    int32_t first[2] = {0, 0}, last[2] = {-1, -1};
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
};
ContourWindow SectionWindow(const std::vector<CrossingSection>& set0, const std::vector<CrossingSection>& set1,
                            double x, double y, double r);
ContourWindow ContourSearchWindow(const ContourCrossingSets sets, const ContourCrossing& point);

// Removes points lying within tolerance / 3 of a straight run of the same source and entity;
// the new count.
int32_t ThinLevelContour(LevelContour* contour, double tolerance);
void CopyContourPoint(ContourCrossing* to, const ContourCrossing& from);
// Thins n points of three doubles (x, y, z) in place: from each kept point, the points that
// stay within `band` of the line towards the next distinct point are skipped, and the last
// of them is kept. The new count.
int32_t ThinPlanePoints(double* xyz, int32_t n, double band);

// Abscissa of a crossing along the sections of its direction d.
double CrossingAbscissa(const ContourCrossing& c, int d);
// Whether section k of direction record cs (direction d) has a stretch of the part (material)
// or of free space overlapping the abscissas (lo, hi) at the record's height (false where
// the section does not show them).
bool SectionHasStretch(const ContourCrossingSet& cs, int d, int32_t k, double lo, double hi, bool material);
// Whether section k shows all of the abscissas [lo, hi].
bool SectionShows(const ContourCrossingSet& cs, int32_t k, double lo, double hi);
// The nearest section after k (step 1) or before it (step -1) that shows [lo, hi], or -1.
int32_t NeighbourShowing(const ContourCrossingSet& cs, int32_t k, int step, double lo, double hi);
// Whether a contour may step between crossings a and b of section k straight across the
// section: only between neighbours on it, and only where the stretch between them ends
// before one of the neighbouring sections (the nearest ones that show it).
bool StepAcrossAllowed(const ContourCrossingSet& cs, int d, int32_t k, int32_t a, int32_t b);

// Weight of a turn cosine for the chaining searches: straight 63, right angle 12.75,
// reversal 0.0001.
double ContourTurnWeight(double cosine);

// Sets a contour's start, end, box, width, depth and closed flag from its points; `reach`
// is the largest gap between its ends that still closes it.
void UpdateContourExtent(LevelContour* contour, double reach);

}  // namespace kernel
