/*
 * Settles where the tool may go, at which positions the sections lie and how far each section line
 * reaches; results go to g_pass and the job's work record. PrepareSectionPlanes runs its steps in
 * the order they depend on each other: arc tables, then the box, which yields the position range
 * and perhaps a new pitch, then the pitch array sized from both. PlaceSections fills a set with
 * sections, and ComputeVariablePitch turns their slopes into closer pitches that another placement
 * can take as its variable table.
 */
#include "kernel/core/SectionPlanes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"

namespace kernel {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = 3.141592653589793 / 180.0;
// A pass never places more sections than this: a hostile pitch must not exhaust memory.
constexpr double kMaxSections = 4.0e6;

SectionPassState g_pass;
// A section worker's own copy: contact buffers and grid counts are written by every slicer.
thread_local SectionPassState* t_pass = nullptr;

bool FirstTwoPoints(const GeomEntity& e, double out[6]) {
    const GeometryRecord& g = e.geom;
    if (g.kind == kKindLine) {
        for (int k = 0; k < 3; ++k) {
            out[k] = g.curve.line[0][k];
            out[3 + k] = g.curve.line[1][k];
        }
        return true;
    }
    if (g.kind == kKindString && g.curve.pointCount >= 1 && g.curve.points.size() >= 3) {
        for (int k = 0; k < 3; ++k) out[k] = out[3 + k] = g.curve.points[size_t(k)];
        if (g.curve.pointCount >= 2 && g.curve.points.size() >= 6)
            for (int k = 0; k < 3; ++k) out[3 + k] = g.curve.points[size_t(3 + k)];
        return true;
    }
    if (g.kind == kKindPoint) {
        for (int k = 0; k < 3; ++k) out[k] = out[3 + k] = g.point[k];
        return true;
    }
    for (int k = 0; k < 3; ++k) {
        out[k] = e.min[k];
        out[3 + k] = e.max[k];
    }
    return true;
}

// Flips the last character between 1 and 2 to name the partner file: abc1 gives abc2, abc2 gives
// abc1, and a name ending in anything else gets a 1 there. An empty name stays empty.
void CrossingName(const char* name, char* out, size_t size) {
    std::snprintf(out, size, "%s", name);
    size_t n = std::strlen(out);
    if (n > 0) out[n - 1] = out[n - 1] == '1' ? '2' : '1';
}

void NameDumps(KernelJob* job) {
    const char* names[3] = {job->params.RclfFileName, job->params.CclfFileName, job->params.SclfFileName};
    for (int m = 0; m < 3; ++m) {
        char cross[kParamNameSize + 1];
        CrossingName(names[m], cross, sizeof cross);
        SectionSet& main = job->sections[2 * m];
        SectionSet& crossing = job->sections[2 * m + 1];
        if (KernelJobFilePath(names[m], main.dump.path, sizeof main.dump.path) < 0) main.dump.path[0] = 0;
        if (KernelJobFilePath(cross, crossing.dump.path, sizeof crossing.dump.path) < 0) crossing.dump.path[0] = 0;
    }
}

}  // namespace

SectionPassState& CurrentSectionPass() { return t_pass ? *t_pass : g_pass; }

void BindWorkerSectionPass(SectionPassState* state) { t_pass = state; }

// Turns (x, y) into the section frame with the cosine and sine left by SetSectionDirection, or
// leaves it unturned without a job. In direction 1, c is 0 and s is 1, so (3, 5) becomes abscissa
// 5, position -3.
void SectionFrame(double x, double y, double* u, double* v) {
    const KernelWork* w = CurrentWork();
    const double c = w ? w->rot[0] : 1, s = w ? w->rot[1] : 0;
    *u = c * x + s * y;
    *v = -s * x + c * y;
}

void SetSectionDirection() {
    KernelWork* w = CurrentWork();
    if (!w) return;
    if (w->direction == 0) w->angle = 0;
    if (w->direction == 1) w->angle = 90;
    double c = std::cos(w->angle * kDeg), s = std::sin(w->angle * kDeg);
    // cos(90 degrees) comes out near 6e-17, not 0, so the two axis directions get exact values and
    // lines along an axis stay free of rounding.
    if (w->direction == 0) c = 1, s = 0;
    if (w->direction == 1) c = 0, s = 1;
    w->rot[0] = c;
    w->rot[1] = s;
    w->rot[2] = -s;
    w->rot[3] = c;
}

// Builds two boxes, low corner in [0..2] and high corner in [3..5]: outer, the models plus a
// margin, and box, narrowed by the user's limits. From box it derives the position range in
// g_pass, so the direction and angle must be set before.
int ComputeMachiningBox() {
    KernelJob* job = CurrentKernelJob();
    if (!job || !job->models) return SetKernelError(kKernelErrArgs);
    const MachParams& p = job->params;
    KernelWork& w = job->work;
    const GeomModel* m = job->models;
    const double D = p.Diam, C = p.Corn, S = w.largestStock;
    const double M = D + 2 * S;
    for (int k = 0; k < 2; ++k) {
        double lo = m[2].min[k], hi = m[2].max[k];
        for (int slot : {4, 3}) {
            if (m[slot].entityCount > 0) {
                lo = std::min(lo, m[slot].min[k]);
                hi = std::max(hi, m[slot].max[k]);
            }
        }
        if (p.UseXYZmin[k]) lo = std::min(lo, p.XYZmin[k]);
        if (p.UseXYZmax[k]) hi = std::max(hi, p.XYZmax[k]);
        const double margin = p.UseXYZmargin[k] ? p.XYZmargin[k] : M;
        w.outer[k] = lo - margin;
        w.outer[3 + k] = hi + margin;
    }
    {
        double lo = m[2].min[2], hi = m[2].max[2];
        if (m[0].entityCount > 0) hi = std::max(hi, m[0].max[2]);
        if (p.UseXYZmin[2]) lo = std::min(lo, p.XYZmin[2]);
        if (p.UseXYZmax[2]) hi = std::max(hi, p.XYZmax[2]);
        const double margin = p.UseXYZmargin[2] ? p.XYZmargin[2] : M;
        w.outer[2] = lo - margin;
        w.outer[5] = hi + margin;
    }
    // A user limit now replaces the outer one, drawn inwards by the stock and, in mode 1, by half
    // the diameter: limit 0, stock 1 and Diam 10 put lo at 6. A filled slot 3 then trims the
    // result to its own extent.
    for (int k = 0; k < 2; ++k) {
        double lo = w.outer[k], hi = w.outer[3 + k];
        if (p.UseXYZmin[k]) lo = p.XYZmin[k] + p.XYZstock[k] + (p.XYZmode[k] == 1 ? D / 2 : 0);
        if (p.UseXYZmax[k]) hi = p.XYZmax[k] - p.XYZstock[k] - (p.XYZmode[k] == 1 ? D / 2 : 0);
        if (m[3].entityCount > 0) {
            lo = std::max(lo, m[3].min[k]);
            hi = std::min(hi, m[3].max[k]);
        }
        w.box[k] = lo;
        w.box[3 + k] = hi;
    }
    w.box[2] = p.UseXYZmin[2] ? p.XYZmin[2] + p.XYZstock[2] + (p.XYZmode[2] == 1 ? C : 0) : w.outer[2];
    w.box[5] = p.UseXYZmax[2] ? p.XYZmax[2] + p.XYZstock[2] + (p.XYZmode[2] == 1 ? C : 0) : w.outer[5];

    switch (p.ClearPlaneType) {
    case 0: w.clearanceHeight = p.ClearPlaneZabs; break;
    case 1: w.clearanceHeight = m[2].max[2] + p.ClearPlaneZinc; break;
    case 2: {
        w.clearanceHeight = 10000;
        if (m[7].entityCount <= 0) return SetKernelError(kKernelErrClearPlane);
        double pts[6];
        FirstTwoPoints(m[7].entities[0], pts);
        for (int k = 0; k < 3; ++k) {
            w.clearPlane[k] = pts[k];
            w.clearPlane[3 + k] = pts[3 + k] - pts[k];
        }
        break;
    }
    default: break;
    }
    if (p.ApproachPlaneType == 2) {
        if (m[8].entityCount <= 0) return SetKernelError(kKernelErrApproachPlane);
        double pts[6];
        FirstTwoPoints(m[8].entities[0], pts);
        for (int k = 0; k < 3; ++k) {
            w.approachPlane[k] = pts[k];
            w.approachPlane[3 + k] = pts[3 + k] - pts[k];
        }
    }
    SectionPassState& ps = g_pass;
    switch (w.direction) {
    case 0:
        ps.rangeStart = w.box[1];
        ps.rangeEnd = w.box[4];
        break;
    case 1:
        ps.rangeStart = -w.box[3];
        ps.rangeEnd = -w.box[0];
        break;
    case 3: {
        const double corners[4][2] = {{w.box[0], w.box[1]}, {w.box[3], w.box[1]}, {w.box[3], w.box[4]}, {w.box[0], w.box[4]}};
        const double c = std::cos(w.angle * kDeg), s = std::sin(w.angle * kDeg);
        // The range spans the four turned corners: a square from 0 to 10 at 45 degrees gives about
        // -7.07 to 7.07. The first corner overwrites both ends, so nothing of an earlier range
        // remains.
        for (int i = 0; i < 4; ++i) {
            const double v = -s * corners[i][0] + c * corners[i][1];
            if (i == 0 || v < ps.rangeStart) ps.rangeStart = v;
            if (i == 0 || v > ps.rangeEnd) ps.rangeEnd = v;
        }
        break;
    }
    default: break;
    }
    // A requested number of planes overrides the pitch, 20 planes over a range of 100 giving 5. It
    // needs the range just computed, and NewPitchArray reads the result.
    if (p.NbPlanes != 0 && p.RecutMode != 3) w.pitch = (ps.rangeEnd - ps.rangeStart) / p.NbPlanes;
    return 0;
}

// Tabulates half a unit circle from the top (0, 1) over negative x to the bottom (0, -1). The
// radius affects the number of steps, not the size of the stored circle.
int BuildToolArcTables() {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    const double R = p->Diam / 2 + w->largestStock;
    const double tol = p->BndTol > 0.0001 ? p->BndTol : p->CHTol;
    const double t = tol / 3;
    double a = 2.0943951023931957;
    // A chord spanning angle a strays from the circle by R * (1 - cos(a / 2)), solved here for a.
    // With R 5 and t 0.01, a is about 0.1265 and kPi / a about 24.8, so n becomes 25 and then 26.
    // If t is large against R, the starting angle stays and n is 2.
    if (!(0.414 * R <= t) && R > 0) a = 2 * std::acos(1 - t / R);
    if (!(a > 1e-4)) a = 1e-4;  // a zero tolerance must not ask for an unbounded table
    int32_t n = int32_t(kPi / a) + 1;
    if (n % 2) ++n;
    SectionPassState& ps = g_pass;
    try {
        ps.arcX.assign(size_t(n) + 1, 0.0);
        ps.arcZ.assign(size_t(n) + 1, 0.0);
    } catch (...) {
        return SetKernelError(kKernelErrMemory);
    }
    ps.arcCount = n;
    ps.arcStep = kPi / n;
    const double cs = std::cos(ps.arcStep), sn = std::sin(ps.arcStep);
    ps.arcX[0] = 0;
    ps.arcZ[0] = 1;
    for (int32_t i = 1; i < n; ++i) {
        ps.arcX[size_t(i)] = cs * ps.arcX[size_t(i) - 1] - sn * ps.arcZ[size_t(i) - 1];
        ps.arcZ[size_t(i)] = sn * ps.arcX[size_t(i) - 1] + cs * ps.arcZ[size_t(i) - 1];
    }
    ps.arcX[size_t(n)] = 0;
    ps.arcZ[size_t(n)] = -1;
    return 0;
}

namespace {

int NewPitchArray() {
    SectionPassState& ps = g_pass;
    const KernelWork* w = CurrentWork();
    ps.pitch = w ? w->pitch : 0;
    double count = 2;
    // One entry more than the planes that fit, which leaves room for the look at entry k + 1 in
    // PlaceSections: a range of 10 at pitch 3 gives 3 + 2 = 5 entries for planes at 0, 3, 6 and 9.
    if (ps.pitch > 0) count = std::floor((ps.rangeEnd - ps.rangeStart) / ps.pitch) + 2;
    if (!(count >= 2) || count > kMaxSections) return SetKernelError(kKernelErrMemory);
    ps.planeCount = int32_t(count);
    try {
        ps.pitches.assign(size_t(ps.planeCount), ps.pitch);
    } catch (...) {
        return SetKernelError(kKernelErrMemory);
    }
    ps.pointCapacity = 0;
    ps.points.clear();
    ps.points.shrink_to_fit();
    ps.valueCount = 0;
    ps.values.clear();
    ps.values.shrink_to_fit();
    ps.progressSpan = 0;
    return 0;
}

}  // namespace

int PrepareSectionPlanes() {
    KernelJob* job = CurrentKernelJob();
    if (!job) return SetKernelError(kKernelErrArgs);
    int rc = BuildToolArcTables();
    if (rc < 0) return rc;
    if ((rc = ComputeMachiningBox()) < 0) return rc;
    if ((rc = NewPitchArray()) < 0) return rc;
    NameDumps(job);
    return 0;
}

int ResetSectionTables() {
    int rc = BuildToolArcTables();
    if (rc < 0) return rc;
    return NewPitchArray();
}

void FreeSectionTables() {
    SectionPassState& ps = g_pass;
    ps.arcX = {};
    ps.arcZ = {};
    ps.arcCount = 0;
    ps.pitches = {};
    ps.points = {};
    ps.pointCapacity = 0;
    ps.values = {};
    ps.valueCount = 0;
    ps.gridRows = ps.gridColumns = 0;
}

// Returns the sign by comparison, since a difference cut to int would call 1.2 and 1.6 equal.
int CompareDoubles(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int CollectCutPlanePositions() {
    SectionPassState& ps = g_pass;
    ps.useCutPlanes = false;
    ps.cutCount = 0;
    GeomModel* models = CurrentModels();
    const KernelWork* w = CurrentWork();
    if (!models || !w) return 0;
    const GeomModel& m = models[6];
    if (m.entityCount <= 0) return 0;
    // The position store is fixed; refusing a larger model beats dropping planes silently.
    if (m.entityCount > kMaxCutPositions) return SetKernelError(kKernelErrArgs);
    const double s = std::sin(w->angle * kDeg), c = std::cos(w->angle * kDeg);
    for (int32_t i = 0; i < m.entityCount; ++i) {
        double pts[6];
        FirstTwoPoints(m.entities[size_t(i)], pts);
        double v;
        if (w->direction == 0)
            v = pts[1];
        else if (w->direction == 1)
            v = -pts[0];
        else
            v = -s * pts[0] + c * pts[1];
        ps.cutPositions[ps.cutCount++] = v;
    }
    // PlaceSections walks the cuts with a cursor that never goes back, so they must ascend. Equal
    // positions may stay, as it skips over repeats.
    std::qsort(ps.cutPositions, size_t(ps.cutCount), sizeof(double), CompareDoubles);
    return 0;
}

// Steps from start to end and places a section at each stop, adapting the steps near cut
// positions. With start 0, end 10, p 3 and a cut at 7, the sections lie at 0, 3, 5, 7 and 10;
// without the cut, at 0, 3, 6 and 9. Returns the number placed.
int PlaceSections(SectionSet* set, double start, double end, double p, const double* variable, int32_t count,
                  const double* cuts) {
    const KernelWork* w = CurrentWork();
    if (!set || !w || !(p > 0) || !std::isfinite(start) || !std::isfinite(end)) return SetKernelError(kKernelErrArgs);
    const double want = std::floor((end - start) / p) + 1;
    if (want > kMaxSections) return SetKernelError(kKernelErrMemory);
    set->direction = w->direction;
    set->angle = w->angle;
    set->count = 0;
    int rc = ReserveSectionSet(set, want > 0 ? int32_t(want) : 1);
    if (rc < 0) return rc;
    const SectionPassState& ps = g_pass;
    int32_t j = 0;
    while (j < count && !(cuts[j] > start)) ++j;
    double g = start;
    while (!(g > end)) {
        if (set->count >= set->allocated) {
            if (set->count >= int32_t(kMaxSections)) return SetKernelError(kKernelErrMemory);
            if ((rc = ReserveSectionSet(set, 0)) < 0) return rc;
        }
        SectionProfile& s = set->sections[set->count];
        FreeSectionProfile(&s);
        PlaceSectionAt(set, &s, g);
        ++set->count;
        double q = p;
        int32_t k = 0;
        if (variable) {
            // Table entries are spaced by the uniform p, whatever the real steps were: from start
            // 0 with p 3, g = 7 reads entry 2.
            k = int32_t((g - start) / p);
            if (k < 0) k = 0;
            if (k >= ps.planeCount) k = ps.planeCount - 1;
            q = k >= 0 && size_t(k) < ps.pitches.size() ? variable[k] : p;
            if (!(q > 0)) q = p;
        }
        double next;
        if (j < count) {
            const double c = cuts[j];
            if (c - g <= q) {
                next = c;
                while (j < count && !(cuts[j] > c)) ++j;
            } else if (c - g < 2 * q) {
                // The cut is more than one step but less than two away. Halving the distance
                // avoids a full step followed by a thin leftover: with q 3 and 4 to go, two steps
                // of 2 instead of 3 and 1.
                next = g + (c - g) / 2;
            } else {
                next = g + q;
            }
        } else {
            next = g + q;
        }
        if (variable && k + 1 < ps.planeCount) {
            const double cap = start + p * (k + 1) + variable[k + 1];
            if (next > cap) next = cap;
        }
        if (!(next > g)) next = g + p;  // always move on
        g = next;
    }
    UpdateSectionSetExtremes(set);
    return set->count;
}

// Section i sets entry i, so the set must have been placed at the uniform pitch and its slopes
// computed. The slope is read as a sine, which makes sqrt(1 - s * s) the cosine.
int ComputeVariablePitch(SectionSet* set) {
    const MachParams* prm = CurrentParams();
    const KernelWork* w = CurrentWork();
    SectionPassState& ps = g_pass;
    if (!set || !prm || !w) return SetKernelError(kKernelErrArgs);
    const double p = ps.pitch, h = w->scallopHeight, C = prm->Corn;
    const int32_t n = std::min<int32_t>(set->count, int32_t(ps.pitches.size()));
    for (int32_t i = 0; i < n; ++i) {
        double s = std::min(1.0, std::fabs(set->sections[i].largestSlope));
        double& out = ps.pitches[size_t(i)];
        switch (prm->Type) {
        // Keeps the spacing measured along the slope at p: slope 0.6 and p 2 give 1.6.
        case 0: out = std::sqrt(1 - s * s) * p; break;
        case 1: {
            // Nearly flat: A below would approach zero, and it is a divisor.
            if (s < 0.0001) {
                out = p;
                break;
            }
            double m, v;
            if (s <= 0.7071067811865476) {
                m = std::sqrt(1 - s * s);
                v = s;
            } else {
                m = s;
                v = std::sqrt(1 - s * s);
            }
            const double o = C * (1 - m), wv = C * (1 - v), A = v / m;
            double u;
            // Below o the width is the chord of a circle of radius C at height h. With C 5, h 0.01
            // and slope 0.6, o is 1, u about 0.632 and the pitch 0.8 * 0.632, about 0.506, unless
            // p is smaller.
            if (h < o)
                u = 2 * std::sqrt(std::max(0.0, h * (2 * C - h)));
            else if (h < wv)
                u = C * v + (h - o) / A + std::sqrt(std::max(0.0, h * (2 * C - h)));
            else
                u = C * (m + v) + (h - o) / A + A * (h - wv);
            out = std::sqrt(1 - s * s) * u;
            if (out > p) out = p;
            break;
        }
        // A step of h / s climbs h: with h 0.5, p 2 and slope 0.5 the pitch is 1. At slopes up to
        // h / p the full p climbs no more than h.
        case 2: out = (s > 0 && s > h / p) ? h / s : p; break;
        default: break;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        if (ps.pitches[size_t(i)] < w->minPitch) ps.pitches[size_t(i)] = w->minPitch;
    // A section also honours the pitch of its successor. The pass runs forwards, so a narrow entry
    // reaches back by one place: 3, 3, 1 becomes 3, 1, 1.
    for (int32_t i = 0; i + 1 < int32_t(ps.pitches.size()) && i < n; ++i)
        if (ps.pitches[size_t(i) + 1] < ps.pitches[size_t(i)]) ps.pitches[size_t(i)] = ps.pitches[size_t(i) + 1];
    return 0;
}

// ---------------------------------------------------------------------------------------
// Section line extent

int CutSegmentAtPosition(const double* a, const double* b, double* out, double position) {
    // Returns 1 or 2 when an end lies on the position, 3 for a crossing in between and 0 for a
    // miss. The ends are tested first so that they come back unrounded.
    if (a[1] == position) {
        out[0] = a[0];
        out[1] = position;
        out[2] = a[2];
        return 1;
    }
    if (b[1] == position) {
        out[0] = b[0];
        out[1] = position;
        out[2] = b[2];
        return 2;
    }
    if ((a[1] < position) != (b[1] < position)) {
        if (std::fabs(b[1] - a[1]) < 0.0001) {
            out[0] = a[0];
            out[2] = a[2];
        } else {
            const double t = (position - a[1]) / (b[1] - a[1]);
            out[0] = a[0] + t * (b[0] - a[0]);
            out[2] = a[2] + t * (b[2] - a[2]);
        }
        out[1] = position;
        return 3;
    }
    return 0;
}

// The old dump offset is cleared, so ReloadSection refuses until the section is saved again.
// Points are left alone: PlaceSections frees them beforehand.
void PlaceSectionAt(const SectionSet* set, SectionProfile* s, double position) {
    s->direction = set->direction;
    s->angle = set->angle;
    s->position = position;
    s->state = kSectionNotComputed;
    s->dumpOffset = -1;
    s->largestSlope = 0;
    ComputeSectionLineExtent(s);
}

int ComputeSectionLineExtent(SectionProfile* s) {
    const KernelWork* w = CurrentWork();
    if (!s || !w) return 0;
    const double xmin = w->outer[0], ymin = w->outer[1], xmax = w->outer[3], ymax = w->outer[4];
    const double p = s->position;
    switch (s->direction) {
    case 0:
        s->absStart = xmin;
        s->absEnd = xmax;
        s->xyBox[0] = xmin, s->xyBox[1] = p, s->xyBox[2] = xmax, s->xyBox[3] = p;
        break;
    case 1:
        s->absStart = ymin;
        s->absEnd = ymax;
        s->xyBox[0] = -p, s->xyBox[1] = ymin, s->xyBox[2] = -p, s->xyBox[3] = ymax;
        break;
    case 3: {
        const double c = std::cos(s->angle * kDeg), sn = std::sin(s->angle * kDeg);
        const double corners[4][2] = {{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}};
        double f[4][3];
        for (int i = 0; i < 4; ++i) {
            f[i][0] = c * corners[i][0] + sn * corners[i][1];
            f[i][1] = -sn * corners[i][0] + c * corners[i][1];
            f[i][2] = 0;
        }
        // A line that misses the box leaves these values, and absStart then lies above absEnd.
        double lo = 1e10, hi = -1e10;
        for (int i = 0; i < 4; ++i) {
            double out[3];
            if (CutSegmentAtPosition(f[i], f[(i + 1) % 4], out, p) > 0) {
                lo = std::min(lo, out[0]);
                hi = std::max(hi, out[0]);
            }
        }
        s->absStart = lo;
        s->absEnd = hi;
        const double x1 = c * lo - sn * p, y1 = sn * lo + c * p;
        const double x2 = c * hi - sn * p, y2 = sn * hi + c * p;
        s->xyBox[0] = std::min(x1, x2);
        s->xyBox[1] = std::min(y1, y2);
        s->xyBox[2] = std::max(x1, x2);
        s->xyBox[3] = std::max(y1, y2);
        break;
    }
    default: break;
    }
    return 0;
}

}  // namespace kernel
