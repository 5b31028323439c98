/*
 * Drops the guide curves of one model slot onto the part and emits each as a toolpath.
 * ProjectGuideCurves clears the shared buffers, opens the output, runs the curves and closes the
 * output again. For each curve, DropGuideCurves copies the geometry into a shared polyline, cuts
 * sections along it, collects them into the polyline toolpath and emits that before the next curve
 * starts. Negative codes stop the loop but still pass through the cleanup.
 */
#include "kernel/strategies/GuideProjection.h"

#include <algorithm>
#include <new>

#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/strategies/CurvePairs.h"
#include "kernel/strategies/PointEmitter.h"

namespace kernel {

namespace {

constexpr int kProjStringSlot = 4;

// Holds one curve at a time; each CopyModelCurve call from DropGuideCurves overwrites it.
KernelPolyline g_polyline;

}  // namespace

KernelPolyline& CurrentCurvePolyline() { return g_polyline; }

void PrepareCurveBuffers() {
    g_polyline.count = 0;
    g_polyline.points.clear();
    PolylineToolpath& list = CurrentPolylineToolpath();
    list.count = 0;
    list.points.clear();
}

void ReleaseCurveBuffers() {
    g_polyline.count = 0;
    // Swapping with an empty vector gives the memory back, whereas the clear() in
    // PrepareCurveBuffers keeps the capacity.
    std::vector<double>().swap(g_polyline.points);
    ClearPolylineToolpath();
    FreeCurveProfileStore();
}

int CopyModelCurve(int slot, int32_t index, KernelPolyline* polyline) {
    GeomModel* models = CurrentModels();
    if (!models || !polyline || slot < 0 || slot >= kModelSlotCount || index < 0 ||
        index >= models[slot].entityCount || size_t(index) >= models[slot].entities.size())
        return SetKernelError(kKernelErrArgs);
    const GeometryRecord& g = models[slot].entities[size_t(index)].geom;
    const CurveGeometry& cv = g.curve;
    polyline->count = 0;
    try {
        if (g.kind == kKindLine) {
            polyline->points.assign(&cv.line[0][0], &cv.line[0][0] + 6);
            polyline->count = 2;
        } else if (g.kind == kKindString) {
            // The count is trusted only as far as the points really go.
            const int32_t n = std::max(0, std::min<int32_t>(cv.pointCount, int32_t(cv.points.size() / 3)));
            // With a pointCount of 10 but 24 stored values, n is 8 and exactly those 24 values are
            // copied.
            polyline->points.assign(cv.points.begin(), cv.points.begin() + size_t(n) * 3);
            polyline->count = n;
        } else {
            // Other kinds of entity are not an error: they yield an empty polyline and a result of
            // 0.
            polyline->points.clear();
        }
    } catch (const std::bad_alloc&) {
        polyline->count = 0;
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

void AdvanceCurveProgressPhase() {
    ProgressState* progress = CurrentProgress();
    if (!progress) return;
    // The last phase is never passed; there only the fraction restarts.
    if (progress->currentPhase + 1 < kProgressMaxPhases) ++progress->currentPhase;
    progress->fraction = 0;
}

int FinishCurveStrategy(int result) {
    if (result < 0) {
        // The strategy's own error wins, so the code returned by closing is dropped here.
        CloseToolpathOutput();
        return result;
    }
    const int rc = CloseToolpathOutput();
    if (rc < 0) return rc;
    SetPolylineProgressSpan(0);
    return 0;
}

int DropGuideCurves() {
    GeomModel* models = CurrentModels();
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!models || !p || !w) return SetKernelError(kKernelErrArgs);
    const int32_t n = models[kProjStringSlot].entityCount;
    if (n <= 0) return 0;
    AdvanceCurveProgressPhase();
    int rc = ReportSectionProgress(0);
    if (rc < 0) return rc;
    if ((rc = PrepareSectionPlanes()) < 0) return rc;
    SetPolylineApproachHeight(w->clearanceHeight);
    // Each curve gets an equal share of the progress: with 4 curves, curve 2 starts at 0.5 and
    // spans 0.25.
    SetPolylineProgressSpan(1.0 / n);
    for (int32_t i = 0; i < n && rc >= 0; ++i) {
        if ((rc = ReportSectionProgress(double(i) / n)) < 0) break;
        if ((rc = CopyModelCurve(kProjStringSlot, i, &g_polyline)) < 0) break;
        SectionSet set;
        InitSectionSet(&set);
        rc = SectionsAlongPolyline(&set, g_polyline, p->LaceMode == 3);
        if (rc < 0) {
            // The set is freed here only when slicing fails; after that point it is left to
            // CollectPolylineToolpath.
            FreeSectionSet(&set);
            break;
        }
        if ((rc = CollectPolylineToolpath(&set)) < 0) break;
        rc = EmitPolylineToolpath();
    }
    // Reached on success and on a break from the loop alike, so the tables do not outlive the run.
    FreeSectionTables();
    if (rc < 0) return rc;
    return ReportSectionProgress(1.0);
}

int ProjectGuideCurves() {
    PrepareCurveBuffers();
    // Every point of this strategy is in world coordinates.
    SetWorkingDirection(0, 0);
    int rc = OpenToolpathOutput();
    if (rc < 0) return rc;
    const int r = DropGuideCurves();
    // The result is kept in r so that the buffers are released whether or not the curves
    // succeeded.
    ReleaseCurveBuffers();
    return FinishCurveStrategy(r);
}

}  // namespace kernel
