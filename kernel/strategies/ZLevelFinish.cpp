/*
 * Finishes a model in horizontal levels. FinishByZLevels slices the model in two directions and
 * opens the output, then FinishLevels crosses those sections with one height after another and
 * traces the crossings into a shared list of contours. EmitFinishContours aligns the contours'
 * starts, links them into stacks and chains, cuts them into passes and writes these with their
 * links. The list is changed on the way: points are inserted, starts rotated, open contours
 * reversed, and each point's `free` field is reused as a class, so the order of these steps
 * matters.
 */
#include "kernel/strategies/ZLevelFinish.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/KernelVector.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/PolylineSections.h"
#include "kernel/strategies/StrategyProgress.h"

namespace kernel {

namespace {

// Cost of a free link end. A candidate must cost less than this to be linked at all.
constexpr double kFar = 1e10;
constexpr char kCornerFile[] = "coin.tmp";

bool HasElements(int slot) {
    const GeomModel* m = CurrentModels();
    return m && m[slot].entityCount > 0;
}

// Link tables: one entry per contour.
struct LinkEntry {
    // Indices into the contour list, -1 for a free end. A link is stored at both of its ends with
    // the same cost, so both entries must change together.
    int32_t prev = -1, next = -1;
    double prevCost = kFar, nextCost = kFar;
};

// Links `from` above `to` when c beats both ends' current links, undoing those first.
void LinkIfBetter(std::vector<LinkEntry>& t, int32_t from, int32_t to, double c) {
    // The strict comparison keeps the earlier link on a tie. If `from` holds a link of cost 5 and
    // `to` one of cost 3, a cost of 4 is refused, while 2 cuts both old links and leaves their
    // other ends free for pairs that are still to come.
    if (!(c < t[size_t(from)].nextCost && c < t[size_t(to)].prevCost)) return;
    if (int32_t old = t[size_t(from)].next; old >= 0) {
        t[size_t(old)].prev = -1;
        t[size_t(old)].prevCost = kFar;
    }
    if (int32_t old = t[size_t(to)].prev; old >= 0) {
        t[size_t(old)].next = -1;
        t[size_t(old)].nextCost = kFar;
    }
    t[size_t(from)].next = to;
    t[size_t(from)].nextCost = c;
    t[size_t(to)].prev = from;
    t[size_t(to)].prevCost = c;
}

double SpaceDistance(double x1, double y1, double z1, double x2, double y2, double z2) {
    return KernelPointDistance(x1, y1, z1, x2, y2, z2);
}

// The contour's exit point: its start when closed, else its end.
void ExitPoint(const LevelContour& c, double* P) {
    P[0] = c.closed ? c.start[0] : c.end[0];
    P[1] = c.closed ? c.start[1] : c.end[1];
}

void RemoveCornerFile() {
    char path[512];
    if (KernelJobFilePath(kCornerFile, path, sizeof path) == 0) std::remove(path);
}

}  // namespace

// Gives the step down to the next level for slope value t, from the scallop height and the tool
// shape. Types 1 and 2 are capped at StepOver, and the default shrinks StepOver by sqrt(1 - t *
// t): t = 0.6 gives 0.8 of it.
double ZLevelVariableStep(double t) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const double s = p->StepOver, R = p->Corn, h = w->scallopHeight;
    // The clamp keeps a t slightly above 1 from giving the root of a negative number.
    const double st = std::sqrt(std::max(0.0, 1 - t * t));
    switch (p->Type) {
    case 1: {
        if (t < 0.0001) return s;
        const bool low = t <= 0.7071067811865476;
        const double c = low ? st : t, n = low ? t : st;
        const double E = (1 - c) * R, g = (2 * R - h) * h;
        double v;
        // While h is below E, the step is the full chord of a circle of radius R at depth h,
        // scaled by st. With R = 5, h = 0.5 and t = 0.6, E is 1 and g is 4.75, so v is 4.36 and,
        // after the scaling, 3.49, unless s is smaller.
        if (h < E) {
            v = 2 * std::sqrt(std::max(0.0, g));
        } else {
            const double q = n / c, I = (1 - n) * R;
            if (h < I)
                v = R * n + (h - E) / q + std::sqrt(std::max(0.0, g));
            else
                v = (n + c) * R + (h - E) / q + (h - I) * q;
        }
        v *= st;
        return v > s ? s : v;
    }
    // Limits step times t to h. With h = 0.1, s = 1 and t = 0.5 the step is 0.2. At t = 0 the
    // comparison fails for a non-negative h, so there is no division by zero.
    case 2: return (h / s < t) ? h / t : s;
    default: return st * s;  // ball end, and any other tool shape like it
    }
}

int FinishByZLevels() {
    MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    // VarStep is moved into zLevelVarStep before slicing, so the sections are computed with it off
    // and the variable step applies to the level heights in FinishLevels.
    if (p->VarStep) {
        p->VarStep = false;
        w->zLevelVarStep = 1;
    }
    // Width of a circle of diameter Diam at depth CHTol, so neighbouring sections leave a ridge of
    // about CHTol. Diam = 10 and CHTol = 0.1 give a pitch of 1.99. CHTol must not exceed Diam, or
    // the root is not a number.
    w->pitch = 2 * std::sqrt(p->CHTol * (p->Diam - p->CHTol));
    int rc = ComputeSectionsTwoDirections();
    if (rc < 0) return rc;
    w->direction = 0;
    w->angle = 0;
    SetSectionDirection();
    if ((rc = OpenToolpathOutput()) < 0) return rc;
    rc = FinishLevels();
    RemoveCornerFile();
    // The output is open by now, so it is closed after a failure too. The first error is the one
    // returned; the result of closing counts only when the levels succeeded.
    if (rc < 0) {
        CloseToolpathOutput();
        return RecordedResult(rc);
    }
    return RecordedResult(CloseToolpathOutput());
}

int FinishLevels() {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const GeomModel* models = CurrentModels();
    SectionSet* sets = CurrentSectionSets();
    if (!p || !w || !models || !sets) return SetKernelError(kKernelErrArgs);
    NextProgressPhase();
    const double zmin = w->box[2], zmax = w->box[5];
    const int32_t nl = int32_t((zmax - zmin) / p->StepOver) + 1;
    ContourCrossingSets crossings;
    LevelContourList list;
    int rc = InitContourCrossings(crossings);
    if (rc < 0) return rc;
    if ((rc = InitLevelContourList(&list, 10 * std::max(nl, 1))) < 0) return rc;
    // For each direction d, set 2 + d is merged into set 4 + d when model slot 1 has elements.
    // Both sets need their profiles before the merge.
    for (int d = 0; d < 2; ++d) {
        if ((rc = EnsureSectionProfiles(&sets[4 + d])) < 0) return rc;
        if (HasElements(1)) {
            if ((rc = EnsureSectionProfiles(&sets[2 + d])) < 0) return rc;
            if ((rc = MergeSectionSetInto(&sets[2 + d], &sets[4 + d])) < 0) return rc;
        }
    }
    // Elements in model slot 6 replace the stepped levels completely: each one gives a level at
    // its lowest z. Equal heights are not dropped, so each repeat traces its level again.
    std::vector<double> cuts;
    try {
        for (int32_t i = 0; i < models[6].entityCount; ++i) cuts.push_back(models[6].entities[size_t(i)].min[2]);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    std::sort(cuts.begin(), cuts.end());
    const double span = zmax - zmin;
    LevelProbes probes;
    // Handles one height. Both directions must have their crossings before these are refined, and
    // tracing comes last because it reads the refined crossings and adds contours to the list.
    auto level = [&](double z) {
        int r = ReportProgressFraction(span > 0 ? (zmax - z) / span : 0);
        if (r < 0) return r;
        if ((r = FindContourCrossings(crossings, 0, z, &probes)) < 0) return r;
        if ((r = FindContourCrossings(crossings, 1, z, &probes)) < 0) return r;
        if ((r = RefineLevelCrossings(crossings, z, &probes)) < 0) return r;
        return TraceLevelContoursWithinTolerance(crossings, z, &list, &probes);
    };
    if (!cuts.empty()) {
        for (double z : cuts)
            if ((rc = level(z)) < 0) return rc;
    } else {
        // The highest fixed level at or below zmax. With zmin = 0, zmax = 10 and StepOver = 3, nl
        // is 4 and the levels are 9, 6, 3 and 0; the 0.0001 keeps the last one despite rounding.
        double z = zmin + (nl - 1) * p->StepOver;
        while (z >= zmin - 0.0001) {
            if ((rc = level(z)) < 0) return rc;
            double step = p->StepOver;
            if (w->zLevelVarStep) {
                // The larger slope of the two directions at this level sets the distance to the
                // next one, with minPitch as the lower limit.
                const double t = std::max(crossings[0].maxSlope, crossings[1].maxSlope);
                step = std::max(ZLevelVariableStep(t), w->minPitch);
                // A step that vanishes (no minimum step and a flat answer) would never reach
                // the bottom: fall back to the fixed step.
                if (!(step > 0.0001)) step = p->StepOver;
            }
            z -= step;
        }
    }
    if ((rc = ReportProgressFraction(1)) < 0) return rc;
    FreeContourCrossings(crossings);
    if ((rc = DumpCornerSamples(&list)) < 0) return rc;
    rc = EmitFinishContours(&list);
    FreeLevelContourList(&list);
    return rc;
}

// Inserts a point where the contour crosses x = a, at the lowest y if there are several crossings,
// and returns its index. Returns -1 with the contour unchanged when nothing crosses.
int32_t InsertContourSplitPoint(LevelContour* c, double a) {
    const int32_t n = c->count;
    if (n <= 0) return -1;
    std::vector<ContourCrossing>& p = c->points;
    p.resize(size_t(n));
    try {
        p.push_back(p[0]);  // the closing segment
    } catch (const std::bad_alloc&) {
        return -1;
    }
    int32_t best = -1;
    double bestY = 0;
    for (int32_t i = 0; i < n; ++i) {
        const ContourCrossing& A = p[size_t(i)];
        const ContourCrossing& B = p[size_t(i + 1)];
        // Both half-open tests need A.x and B.x to differ, so vertical segments are passed over
        // and the division below cannot be by zero. From (0, 0) to (10, 5) with a = 4, y is 2.
        if (!((A.x < a && a <= B.x) || (a <= A.x && B.x < a))) continue;
        const double y = A.y + (B.y - A.y) * (a - A.x) / (B.x - A.x);
        if (best < 0 || y < bestY) {
            best = i;
            bestY = y;
        }
    }
    if (best < 0) {
        p.resize(size_t(n));
        return -1;
    }
    // The new point takes its remaining fields, such as source and slope, from the start of the
    // segment it splits.
    ContourCrossing q = p[size_t(best)];
    q.x = a;
    q.y = bestY;
    p.insert(p.begin() + best + 1, q);
    p.resize(size_t(n + 1));  // drops the temporary copy of the first point
    c->count = n + 1;
    return best + 1;
}

int RotateContourStart(LevelContour* c, int32_t k) {
    if (k > 0 && k < c->count) std::rotate(c->points.begin(), c->points.begin() + k, c->points.begin() + c->count);
    // The flag is put back after UpdateContourExtent, so a contour stays closed or open whatever
    // that call makes of it with this huge tolerance.
    const int32_t closed = c->closed;
    UpdateContourExtent(c, 1e300);
    c->closed = closed;
    return 0;
}

void ReverseContour(LevelContour* c) {
    std::reverse(c->points.begin(), c->points.begin() + c->count);
    const int32_t closed = c->closed;
    UpdateContourExtent(c, 1e300);
    c->closed = closed;
}

// Gives closed contours a common start x so that links between stacked ones stay short. Each round
// takes a small contour and starts every unfinished closed contour that crosses its middle there;
// the rest wait for a later round. Contours spanning x 0 to 10 and 2 to 6 both start at x = 4.
// Open contours keep their ends.
int AlignContourStarts(LevelContourList* list) {
    std::vector<LevelContour>& cs = list->contours;
    for (;;) {
        int rc = ReportProgressPulse();
        if (rc < 0) return rc;
        int32_t pick = -1;
        for (int32_t i = 0; i < int32_t(cs.size()); ++i) {
            if (cs[size_t(i)].done) continue;
            // A contour replaces the pick only when it is no larger in both width and depth, so
            // for mixed shapes the pick depends on list order.
            if (pick < 0 || (cs[size_t(i)].width <= cs[size_t(pick)].width && cs[size_t(i)].depth <= cs[size_t(pick)].depth))
                pick = i;
        }
        if (pick < 0) return 0;
        const double a = (cs[size_t(pick)].xmin + cs[size_t(pick)].xmax) / 2;
        bool progressed = false;
        for (LevelContour& c : cs) {
            if (c.done) continue;
            if (!c.closed) {
                c.done = 1;
                progressed = true;
                continue;
            }
            const int32_t k = InsertContourSplitPoint(&c, a);
            if (k < 0) continue;
            if ((rc = RotateContourStart(&c, k)) < 0) return rc;
            c.done = 1;
            progressed = true;
        }
        // The picked contour always crosses its own middle; guard anyway against a contour
        // that never could (a degenerate box), which would loop forever.
        if (!progressed) cs[size_t(pick)].done = 1;
    }
}

// Measures from the exit of contour i to the entry of contour j, but may also change the list:
// with LaceMode 0 an open contour j whose end is nearer is reversed, so that it is entered there.
double ContourStackDistance(LevelContourList* list, int32_t i, int32_t j) {
    const MachParams* p = CurrentParams();
    const LevelContour& a = list->contours[size_t(i)];
    LevelContour& b = list->contours[size_t(j)];
    double P[2];
    ExitPoint(a, P);
    const double d1 = SpaceDistance(P[0], P[1], a.height, b.start[0], b.start[1], b.height);
    if (b.closed) return d1;
    const double d2 = SpaceDistance(P[0], P[1], a.height, b.end[0], b.end[1], b.height);
    if (p->LaceMode == 0 && d1 > d2) {
        ReverseContour(&b);
        return d2;
    }
    return d1;
}

// Unlike ContourStackDistance, this reverses nothing, so chaining leaves the finished stacks as
// they are.
double ContourChainDistance(const LevelContourList* list, int32_t i, int32_t j) {
    const LevelContour& a = list->contours[size_t(i)];
    const LevelContour& b = list->contours[size_t(j)];
    double P[2];
    ExitPoint(a, P);
    return SpaceDistance(P[0], P[1], a.height, b.start[0], b.start[1], b.height);
}

int InitFinishPassList(FinishPassList* passes, int32_t capacity) {
    passes->passes.clear();
    try {
        passes->passes.reserve(size_t(std::max(capacity, 1)));
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

void FreeFinishPassList(FinishPassList* passes) { passes->passes = std::vector<FinishPass>(); }

int32_t ThinFinishPass(FinishPass* pass, double t) {
    // Thinning works in place and returns the new point count; the resize then drops the leftover
    // coordinates, three per point.
    pass->count = ThinPlanePoints(pass->points.data(), pass->count, t);
    pass->points.resize(3 * size_t(pass->count));
    return pass->count;
}

int AddFinishPass(const LevelContour* c, FinishPassList* passes, int32_t first, int32_t n) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (n <= 1 || c->count <= 0) return 0;
    // Indices wrap, so a run may go over the end of the list, and n = count + 1 repeats the first
    // point to close a loop.
    auto pt = [&](int32_t k) -> const ContourCrossing& { return c->points[size_t((first + k) % c->count)]; };
    double length = 0;
    for (int32_t k = 0; k + 1 < n; ++k) length += std::hypot(pt(k + 1).x - pt(k).x, pt(k + 1).y - pt(k).y);
    // A run shorter than this limit is dropped without an error. A ratio of 2 and a pitch of 1.5
    // drop lengths under 3.
    if (p->RetractRatio * w->pitch > length) return 0;
    FinishPass pass;
    pass.sense = c->sense;
    pass.count = n;
    try {
        pass.points.resize(3 * size_t(n));
        for (int32_t k = 0; k < n; ++k) {
            pass.points[3 * size_t(k)] = pt(k).x;
            pass.points[3 * size_t(k) + 1] = pt(k).y;
            pass.points[3 * size_t(k) + 2] = c->height;
        }
        ThinFinishPass(&pass, p->CHTol / 10);
        passes->passes.push_back(std::move(pass));
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

// Cuts one contour into passes by giving each point a class in its `free` field: 0 is left out, 1
// is machined and 2 is undecided. Undecided runs are settled by their neighbours and their length
// before the runs of class 1 become passes.
int SplitContourPasses(LevelContour* c, FinishPassList* passes) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const int32_t n = c->count;
    if (n <= 0) return 0;
    const bool closed = c->closed != 0;
    const double cosr = std::cos(w->recutAngle);
    auto cls = [&](int32_t i) -> int32_t& { return c->points[size_t(i)].free; };
    auto pred = [&](int32_t i) { return i == 0 ? n - 1 : i - 1; };
    auto succ = [&](int32_t i) { return i == n - 1 ? 0 : i + 1; };
    auto any = [&](int32_t k) {
        for (int32_t i = 0; i < n; ++i)
            if (cls(i) == k) return true;
        return false;
    };
    for (int32_t i = 0; i < n; ++i) {
        const ContourCrossing& q = c->points[size_t(i)];
        cls(i) = q.source == 1 ? 0 : (q.source == 2 && q.slope <= cosr) ? 1 : 2;
    }
    if (!any(1)) return 0;
    // Runs of class 2 that touch an excluded point become excluded, forwards then backwards;
    // a run goes on over the end of the list only on a closed contour.
    auto propagate = [&]() {
        // For example, classes 1 2 2 0 2 2 1 become 1 2 2 0 0 0 1 going forwards and 1 0 0 0 0 0 1
        // going backwards.
        for (int32_t i = 0; i < n; ++i) {
            if (cls(i) != 2 || cls(pred(i)) != 0) continue;
            for (int32_t j = i, steps = 0; cls(j) == 2 && steps < n; ++steps) {
                cls(j) = 0;
                if (j == n - 1 && !closed) break;
                j = succ(j);
            }
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            if (cls(i) != 2 || cls(succ(i)) != 0) continue;
            for (int32_t j = i, steps = 0; cls(j) == 2 && steps < n; ++steps) {
                cls(j) = 0;
                if (j == 0 && !closed) break;
                j = pred(j);
            }
        }
    };
    if (any(0) && any(2)) propagate();
    if (any(2)) {
        const double bridge = p->RetractRatio * w->pitch;
        for (int32_t i = 0; i < n; ++i) {
            // Undecided runs that follow a machined point are bridged when short, which saves a
            // retract, and left out when long. With a bridge of 3, a run 2 long joins the passes
            // on either side. A single point has length 0 and is joined.
            if (cls(i) != 2 || cls(pred(i)) != 1) continue;
            std::vector<int32_t> run;
            double length = 0;
            for (int32_t j = i; cls(j) == 2 && int32_t(run.size()) < n;) {
                if (!run.empty()) {
                    const ContourCrossing& a = c->points[size_t(run.back())];
                    const ContourCrossing& b = c->points[size_t(j)];
                    length += std::hypot(b.x - a.x, b.y - a.y);
                }
                run.push_back(j);
                if (j == n - 1 && !closed) break;
                j = succ(j);
            }
            const int32_t to = length <= bridge ? 1 : 0;
            for (int32_t j : run) cls(j) = to;
        }
    }
    // Mode 1 puts points of kind 5 in doubt, mode 2 those of kinds 1 and 2, and other non-zero
    // modes all three. Such points are lost only if their run touches an excluded one: 0 2 1
    // becomes 0 0 1, but 1 2 1 goes back to 1 1 1.
    if (p->FallOverSurfMode != 0) {
        bool changed = false;
        for (int32_t i = 0; i < n; ++i) {
            if (cls(i) != 1) continue;
            const int32_t kind = c->points[size_t(i)].kind;
            if ((p->FallOverSurfMode != 1 && (kind == 1 || kind == 2)) || (p->FallOverSurfMode != 2 && kind == 5)) {
                cls(i) = 2;
                changed = true;
            }
        }
        if (!any(1)) return 0;
        if (any(0) && changed) {
            propagate();
            for (int32_t i = 0; i < n; ++i)
                if (cls(i) == 2) cls(i) = 1;
        }
    }
    // Nothing is left out, so the whole contour is one pass; a closed one gets an extra point to
    // end where it began.
    if (!any(0)) return AddFinishPass(c, passes, 0, closed ? n + 1 : n);
    for (int32_t i = 0; i < n; ++i) {
        // On an open contour a leading steep run starts a pass as well: nothing precedes it.
        if (cls(i) != 1 || !((!closed && i == 0) || cls(pred(i)) == 0)) continue;
        int32_t len = 0;
        for (int32_t j = i; cls(j) == 1 && len < n;) {
            ++len;
            if (j == n - 1 && !closed) break;
            j = succ(j);
        }
        if (int rc = AddFinishPass(c, passes, i, len); rc < 0) return rc;
    }
    return 0;
}

// Writes the total and the contour count, then for each contour its index, its sample count and
// the samples as three doubles each. Counts are known only afterwards, so zeros are written first
// and overwritten later.
int DumpCornerSamples(const LevelContourList* list) {
    const KernelWork* w = CurrentWork();
    int rc = ResetSectionTables();
    if (rc < 0) return rc;
    char path[512];
    std::FILE* f = KernelJobFilePath(kCornerFile, path, sizeof path) == 0 ? std::fopen(path, "wb") : nullptr;
    if (!f) {  // nothing reads the samples: without the file there is nothing to do
        FreeSectionTables();
        return 0;
    }
    auto put32 = [&](int32_t v) { std::fwrite(&v, sizeof v, 1, f); };
    int32_t total = 0;
    put32(0);
    put32(list->count());
    SectionSet probe;
    InitSectionSet(&probe);
    // One probe line from `from` along `dir` two pitches past `to`, offset sideways; its first
    // two inner points become samples.
    auto sample = [&](const ContourCrossing& from, const ContourCrossing& to, const double* dir, double z, bool negate,
                      int32_t* count) {
        double o[2] = {-0.0001 * dir[1], 0.0001 * dir[0]};
        if (negate) o[0] = -o[0], o[1] = -o[1];
        const double line[6] = {from.x + o[0], from.y + o[1], z,
                                to.x + 2 * w->pitch * dir[0] + o[0], to.y + 2 * w->pitch * dir[1] + o[1], z};
        int r = SectionsAlongPolyline(&probe, line, 2, true);
        if (r >= 0 && probe.count > 0) {
            const SectionProfile& s = probe.sections[0];
            // Profile points lie in the section's own frame and are turned back by its angle. At
            // 90 degrees the result is (-position, x, z).
            const double a = s.angle * 3.141592653589793 / 180, ca = std::cos(a), sa = std::sin(a);
            int32_t k = 0;
            for (int32_t i = s.linkedCount > 0 ? 0 : -1; i >= 0 && k < 4; i = s.points[i].next, ++k) {
                if (k < 2) continue;
                const ProfilePoint& q = s.points[i];
                const double out[3] = {q.x * ca - s.position * sa, q.x * sa + s.position * ca, q.z};
                std::fwrite(out, sizeof out, 1, f);
                ++*count;
            }
        }
        FreeSectionSet(&probe);
        return r;
    };
    for (int32_t ci = 0; ci < list->count() && rc >= 0; ++ci) {
        const LevelContour& c = list->contours[size_t(ci)];
        put32(ci);
        const long at = std::ftell(f);
        put32(0);
        int32_t count = 0;
        const int32_t n = c.count;
        for (int32_t i = 1; i < n && n >= 3 && rc >= 0; ++i) {
            // Four neighbouring points form a corner, and the last two rounds wrap round. With n =
            // 6, i = 4 takes points 3, 4, 0, 1 and i = 5 takes 4, 0, 1, 2.
            int32_t a = i, b = i + 1, cc = i + 2;
            if (i == n - 2) a = n - 2, b = 0, cc = 1;
            if (i == n - 1) a = 0, b = 1, cc = 2;
            const ContourCrossing& P = c.points[size_t(i - 1)];
            const ContourCrossing& A = c.points[size_t(a)];
            const ContourCrossing& B = c.points[size_t(b)];
            const ContourCrossing& C = c.points[size_t(cc)];
            if (A.entity == B.entity) continue;
            const double p0[2] = {P.x, P.y}, p1[2] = {A.x, A.y}, p2[2] = {B.x, B.y}, p3[2] = {C.x, C.y};
            if (KernelVec2SegmentCosine(p0, p1, p2, p3) > 0.9) continue;
            double d1[2] = {A.x - P.x, A.y - P.y}, d2[2] = {B.x - C.x, B.y - C.y};
            // d2 points backwards, from C to B, so a left turn gives a negative product: (1, 0)
            // and (0, -1) give -1. Only corners turning to the side that `sense` selects are
            // sampled.
            if ((d1[0] * d2[1] - d1[1] * d2[0]) * c.sense < 0) continue;
            const double l1 = std::hypot(d1[0], d1[1]), l2 = std::hypot(d2[0], d2[1]);
            if (l1 <= 0 || l2 <= 0) continue;
            d1[0] /= l1, d1[1] /= l1, d2[0] /= l2, d2[1] /= l2;
            // The two probes run into the corner from opposite ends, so the opposite `negate`
            // values put both on the same side of the contour.
            if ((rc = sample(P, A, d1, c.height, c.sense > 0, &count)) < 0) break;
            if ((rc = sample(C, B, d2, c.height, !(c.sense > 0), &count)) < 0) break;
        }
        const long endAt = std::ftell(f);
        std::fseek(f, at, SEEK_SET);
        put32(count);
        std::fseek(f, endAt, SEEK_SET);
        total += count;
    }
    std::fseek(f, 0, SEEK_SET);
    put32(total);
    std::fclose(f);
    FreeSectionTables();
    return rc < 0 ? rc : 0;
}

int EmitFinishContours(LevelContourList* list) {
    const MachParams* p = CurrentParams();
    const int32_t n = list->count();
    if (n == 0) return 0;
    int rc = AlignContourStarts(list);
    if (rc < 0) return rc;
    std::vector<LinkEntry> stack, chain;
    try {
        stack.resize(size_t(n));
        chain.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    // Links longer than this are marked as long, the others as short.
    const double L = p->RetractRatio * p->StepOver;
    std::vector<LevelContour>& cs = list->contours;
    // Stacks join contours of different heights from the top down. They must be complete before
    // chaining, which links only the stack heads.
    if (p->OptimPath) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) {
                if ((rc = ReportProgressPulse()) < 0) return rc;
                const double c = ContourStackDistance(list, i, j);
                if (cs[size_t(j)].height < cs[size_t(i)].height)
                    LinkIfBetter(stack, i, j, c);
                else if (cs[size_t(j)].height > cs[size_t(i)].height)
                    LinkIfBetter(stack, j, i, c);
            }
        for (int32_t i = 0; i < n; ++i) {
            if (stack[size_t(i)].prev >= 0) continue;
            for (int32_t j = i + 1; j < n; ++j) {
                if (stack[size_t(j)].prev >= 0) continue;
                if ((rc = ReportProgressPulse()) < 0) return rc;
                const double c = ContourChainDistance(list, i, j);
                // Links go from higher to lower, and at equal heights to the larger index, so a
                // chain cannot close into a ring.
                if (!(cs[size_t(j)].height > cs[size_t(i)].height))
                    LinkIfBetter(chain, i, j, c);
                else
                    LinkIfBetter(chain, j, i, c);
            }
        }
    } else {
        // Without OptimPath each contour is a stack of its own, and the chain follows list order.
        for (int32_t i = 0; i + 1 < n; ++i) {
            chain[size_t(i)].next = i + 1;
            chain[size_t(i + 1)].prev = i;
        }
    }
    bool firstStack = true;
    FinishPassList passes;
    for (int32_t head = 0; head < n; ++head) {
        if (stack[size_t(head)].prev >= 0 || chain[size_t(head)].prev >= 0) continue;
        for (int32_t q = head, guard = 0; q >= 0 && guard < n; q = chain[size_t(q)].next, ++guard) {
            if ((rc = ReportProgressPulse()) < 0) return rc;
            if (!firstStack && (rc = EmitPathSeparator(kSeparatorContourStack)) < 0) return rc;
            firstStack = false;
            if ((rc = InitFinishPassList(&passes, n)) < 0) return rc;
            // Passes of the whole stack are collected first, so that each link is made with both
            // its neighbours known.
            for (int32_t s = q, g = 0; s >= 0 && g < n; s = stack[size_t(s)].next, ++g)
                if ((rc = SplitContourPasses(&cs[size_t(s)], &passes)) < 0) return rc;
            std::vector<FinishPass>& ps = passes.passes;
            if (!ps.empty()) {
                if ((rc = EmitPathMarker(kMarkerLongLink)) < 0) return rc;
                if ((rc = LeadInFinishPass(&ps[0], list)) < 0) return rc;
                for (size_t k = 0; k < ps.size(); ++k) {
                    if ((rc = EmitFinishPass(&ps[k])) < 0) return rc;
                    if (k + 1 < ps.size()) {
                        const double h = PassLinkDistance(&ps[k], &ps[k + 1]);
                        if ((rc = EmitPathMarker(h > L ? kMarkerLongLink : kMarkerShortLink)) < 0) return rc;
                        if ((rc = LinkFinishPasses(&ps[k], &ps[k + 1], L, list)) < 0) return rc;
                    }
                }
                if ((rc = EmitPathMarker(kMarkerFinalLeadOut)) < 0) return rc;
                if ((rc = LeadOutFinishPass(&ps.back(), list)) < 0) return rc;
            }
            FreeFinishPassList(&passes);
        }
    }
    return EmitPathMarker(kMarkerPassStart);
}

}  // namespace kernel
