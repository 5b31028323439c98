#pragma once
// The moves around Z-level finishing passes: straight or half-circle tangent approaches and
// retreats in the plane of a pass, and the links between passes of one stack. A lead circle
// is used only when it stays clear of every contour of its height. Points are handed to the
// emitter with the working direction X, so x and y are world coordinates.
#include <cstdint>
#include <vector>

#include "kernel/strategies/LevelContours.h"

namespace kernel {

// One cutting pass along a contour run; all points at the contour's height.
struct FinishPass {
    double sense = 0;  // of its contour: > 0 the part lies on the left
    int32_t count = 0;
    std::vector<double> points;  // count triples (x, y, z)
};

struct FinishPassList {
    std::vector<FinishPass> passes;
    int32_t count() const { return int32_t(passes.size()); }
};

int EmitFinishPass(const FinishPass* pass);
// Plane distance from the end of k to the start of k1; with LaceMode 0 an open pass k1 is
// reversed when its far end is nearer.
double PassLinkDistance(const FinishPass* k, FinishPass* k1);
int LeadInFinishPass(const FinishPass* pass, const LevelContourList* contours);
int LeadOutFinishPass(const FinishPass* pass, const LevelContourList* contours);
int LinkFinishPasses(const FinishPass* k, FinishPass* k1, double L, const LevelContourList* contours);

// S, E, T, N: (x, y, z); T and N horizontal units.
int LeadInArc(const double* S, const double* T, const double* N, double clearance, const LevelContourList* contours);
int LeadOutArc(const double* E, const double* T, const double* N, double clearance, const LevelContourList* contours);
int LinkArcs(const double* E, const double* T1, const double* N1, const double* S, const double* T2,
             const double* N2, double H, bool isLong, const LevelContourList* contours);
// 1 when a contour at Q's height comes closer than R to Q (closing segments not tested).
int LeadCircleCollides(const double* Q, double R, const LevelContourList* contours);
// Chords of a half circle of radius R within the chord tolerance.
int32_t LeadArcChords(double R);

}  // namespace kernel
