#include "kernel/core/ContactGrid.h"

#include <algorithm>
#include <cmath>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"

namespace kernel {

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

// Every section worker fills contacts of its own.
thread_local ProfilePoint g_contact = [] {
    ProfilePoint p;
    p.source = 0;
    p.entity = 0;
    return p;
}();

double Len3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

void Cross3(const double* a, const double* b, double* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}

// Corner normals of a quad q0..q3 (q(i,j), q(i+1,j), q(i+1,j+1), q(i,j+1)); valid[k] when
// the normal is longer than 0.0001.
void QuadCornerNormals(const double* const* q, double (*wn)[3], bool* valid) {
    double e[4][3];
    for (int k = 0; k < 4; ++k) {
        const double* a = q[k];
        const double* b = q[(k + 1) % 4];
        for (int c = 0; c < 3; ++c) e[k][c] = b[c] - a[c];
        const double l = Len3(e[k]);
        for (int c = 0; c < 3; ++c) e[k][c] = l > 0.0001 ? e[k][c] / l : 0.0;
    }
    Cross3(e[3], e[0], wn[0]);
    Cross3(e[0], e[1], wn[1]);
    Cross3(e[1], e[2], wn[2]);
    Cross3(e[2], e[3], wn[3]);
    for (int k = 0; k < 4; ++k) valid[k] = Len3(wn[k]) > 0.0001;
}

}  // namespace

// Cross-cut mark and slope value of a grid quad (edge slicer: cross-cut allowed).
bool QuadAttributesNeeded(bool allowCross) {
    const MachParams* p = CurrentParams();
    return p && CurrentWork() && g_contact.source == 2 && ((allowCross && p->CrossCut) || p->CutPlane == 2);
}

void QuadAttributes(const double* const* q, bool allowCross) {
    ProfilePoint& proto = g_contact;
    proto.slope = 0;
    if (!QuadAttributesNeeded(allowCross)) return;
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const bool cross = allowCross && p->CrossCut;
    double wn[4][3];
    bool valid[4];
    QuadCornerNormals(q, wn, valid);
    if (cross) {
        double pc = 1, ps = 0;
        if (w->prevCutPlane == 1) pc = 0, ps = 1;
        if (w->prevCutPlane == 3) pc = std::cos(w->prevCutAngle * kDeg), ps = std::sin(w->prevCutAngle * kDeg);
        const double limit = std::cos(w->crossAngle * kDeg);
        int nValid = 0;
        double best = -1, firstValue = 0;
        for (int k = 0; k < 4; ++k) {
            if (!valid[k]) continue;
            const double v = std::fabs(pc * wn[k][1] - ps * wn[k][0]) / Len3(wn[k]);
            if (nValid == 0) firstValue = v;
            if (v > best) best = v;
            ++nValid;
        }
        // A quad without any corner normal is not marked: keeping the mark of the quad sliced
        // before it would make the mark depend on which sections a worker slices.
        if (nValid == 4)
            proto.crossMark = best >= limit ? 1 : 0;
        else
            proto.crossMark = nValid > 0 && firstValue >= limit ? 1 : 0;
        return;
    }
    double best = 0;
    for (int k = 0; k < 4; ++k)
        if (valid[k]) best = std::max(best, std::fabs(wn[k][2]) / Len3(wn[k]));
    proto.slope = best;
}

namespace {

int SliceGridParallel(SectionSet* set, bool edge) {
    ProfilePoint& proto = g_contact;
    proto.slope = 0;
    proto.crossMark = 0;
    proto.restMark = 0;
    SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    if (!w || set->count <= 0) return 0;
    const double c = w->rot[0], s = w->rot[1];
    const int32_t rows = ps.gridRows, cols = ps.gridColumns;
    if (rows < 2 || cols < 2 || size_t(rows) * size_t(cols) * 3 > ps.points.size()) return 0;
    const double* base = ps.points.data();
    // Most quads of a fine grid lie between two sections: the position coordinate of every
    // grid point is computed once, and a quad is looked at only when a section lies within
    // the range of its corners.
    const size_t n = size_t(rows) * size_t(cols);
    if (ps.gridV.size() < n) ps.gridV.resize(n);
    double* V = ps.gridV.data();
    for (size_t k = 0; k < n; ++k) V[k] = c * base[3 * k + 1] - s * base[3 * k];
    SectionLocator locate(set);
    const bool skip = ps.useSectionSkip;
    for (int32_t i = 0; i + 1 < rows; ++i) {
        const double* v0 = V + size_t(i) * cols;
        const double* v1 = v0 + cols;
        for (int32_t j = 0; j + 1 < cols; ++j) {
            const double v[4] = {v0[j], v1[j], v1[j + 1], v0[j + 1]};
            const double lo = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
            const double hi = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
            int32_t k = locate.First(lo, hi);
            if (k < 0) continue;
            const double* q[4] = {base + (size_t(i) * cols + j) * 3, base + (size_t(i + 1) * cols + j) * 3,
                                  base + (size_t(i + 1) * cols + j + 1) * 3, base + (size_t(i) * cols + j + 1) * 3};
            bool attributesDone = false;
            for (; k >= 0; k = locate.Next(k, lo, hi)) {
                if (skip && ps.sectionSkip[size_t(k)]) continue;
                SectionProfile& sec = set->sections[k];
                double pts[5][3];
                const int m = PolygonCrossings(q, v, 4, sec.position, pts);
                if (m < 2) continue;
                if (!attributesDone) {
                    QuadAttributes(q, edge);
                    attributesDone = true;
                }
                int rc = InsertCrossingSegments(&sec, pts, m, c, s, sec.position,
                                                skip ? &ps.sectionReach[2 * size_t(k)] : nullptr);
                if (rc < 0) return rc;
            }
        }
    }
    return 0;
}

}  // namespace

ProfilePoint& ContactPrototype() { return g_contact; }

int ReserveContactGrid(int32_t rows, int32_t columns) {
    SectionPassState& ps = CurrentSectionPass();
    if (rows < 0 || columns < 0) return SetKernelError(kKernelErrArgs);
    const size_t need = size_t(rows) * size_t(columns);
    if (need > size_t(1) << 28) return SetKernelError(kKernelErrMemory);
    if (need * 3 > ps.points.size()) {
        try {
            ps.points.resize(need * 3);
        } catch (...) {
            return SetKernelError(kKernelErrMemory);
        }
        ps.pointCapacity = int32_t(need);
    }
    ps.gridRows = rows;
    ps.gridColumns = columns;
    return 0;
}

double* ContactGridPoint(int32_t row, int32_t column) {
    SectionPassState& ps = CurrentSectionPass();
    return ps.points.data() + (size_t(row) * size_t(ps.gridColumns) + size_t(column)) * 3;
}

void BallOffset(const double* p, const double* n, double r, double* out) {
    for (int k = 0; k < 3; ++k) out[k] = p[k] + r * n[k];
}

void TorusOffset(const double* p, const double* n, double f, double r, double* out) {
    const double s = std::sqrt(n[0] * n[0] + n[1] * n[1]);
    const double k = s > 0.0001 ? f / s : 0.0;
    out[0] = p[0] + (k + r) * n[0];
    out[1] = p[1] + (k + r) * n[1];
    out[2] = p[2] + r * n[2];
}

void FacetedArcPoints(const double* p, const double* a, const double* b, const double* t, double f, double r,
                      double* out1, double* out2) {
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double L[3];
    Cross3(d, t, L);
    const double l = Len3(L);
    if (l > 1e-12)
        for (double& x : L) x /= l;
    else
        L[0] = L[1] = L[2] = 0;
    const double h = std::sqrt(L[0] * L[0] + L[1] * L[1]);
    const double k = h > 0.0001 ? f / h : 0.0;
    for (int c = 0; c < 3; ++c) {
        const double side = c < 2 ? k * L[c] : 0.0;
        out1[c] = p[c] + r * a[c] + side;
        out2[c] = p[c] + r * b[c] + side;
    }
}

namespace {

// Whether the set's positions are known to be in order: checked when its sections were placed,
// and the count and end positions are still those that were checked.
bool PositionsInOrder(const SectionSet* set) {
    const int32_t m = set->count - 1;
    return set->positionsOrdered && set->orderedCount == set->count && set->sections[0].position == set->firstPosition &&
           set->sections[m].position == set->lastPosition;
}

// Whether [first, last] holds every section of an ordered set whose position lies in [lo, hi]:
// the section before it lies below lo and the one after it above hi.
bool RangeHoldsAll(const SectionSet* set, double lo, double hi, int32_t first, int32_t last) {
    const int32_t m = set->count - 1;
    const int32_t before = std::min(first, m + 1) - 1, after = std::max(last, -1) + 1;
    return (before < 0 || set->sections[before].position < lo) && (after > m || set->sections[after].position > hi);
}

}  // namespace

void PolygonSectionRange(const SectionSet* set, double lo, double hi, int32_t* first, int32_t* last) {
    const int32_t m = set->count - 1;
    *first = 0;
    *last = -1;
    if (m < 0) return;
    if (m == 0) {
        // One section: no pitch to divide by; testing the section alone is enough.
        *last = 0;
        return;
    }
    const SectionProfile* sections = set->sections;
    if (!PositionsInOrder(set)) {
        // No order to rely on: from the first to the last section in reach, the callers
        // testing each one.
        int32_t f = 0, l = m;
        while (f <= m && !(sections[f].position >= lo && sections[f].position <= hi)) ++f;
        while (l >= f && !(sections[l].position >= lo && sections[l].position <= hi)) --l;
        *first = f;
        *last = l;
        return;
    }
    const MachParams* p = CurrentParams();
    const SectionPassState& ps = CurrentSectionPass();
    const double p0 = sections[0].position;
    const double pitch = sections[1].position - p0;
    // The pitch of the first two sections places the others when the sections are evenly
    // spread, which is the common case and the cheapest; the range it gives is checked against
    // the sections on either side of it, so that sections at other positions (extra sections,
    // variable pitch, cut planes) are searched instead of missed.
    if (!(p && p->VarStep) && !ps.useCutPlanes && pitch > 1e-12) {
        const double a = (lo - p0) / pitch, b = (hi - p0) / pitch;
        if (!(a < 2e9) || !(b > -2e9)) {
            // Far outside (or not a number): none, when the set agrees.
            if (RangeHoldsAll(set, lo, hi, 0, -1)) return;
        } else {
            int64_t f = int64_t(std::max(a, -2e9));
            int64_t l = int64_t(std::min(b, 2e9)) + 1;
            if (f < 0) f = 0;
            if (l > m) l = m;
            if (RangeHoldsAll(set, lo, hi, int32_t(std::min<int64_t>(f, m + 1)), int32_t(l))) {
                *first = int32_t(f);
                *last = int32_t(l);
                return;
            }
        }
    }
    // The first section at or above lo and the last at or below hi.
    const SectionProfile* end = sections + m + 1;
    *first = int32_t(std::partition_point(sections, end, [lo](const SectionProfile& s) { return s.position < lo; }) -
                     sections);
    *last = int32_t(std::partition_point(sections, end, [hi](const SectionProfile& s) { return s.position <= hi; }) -
                    sections) -
            1;
}

SectionLocator::SectionLocator(const SectionSet* set) : set_(set), m_(set ? set->count - 1 : -1) {
    if (m_ < 1) return;
    const MachParams* p = CurrentParams();
    const SectionPassState& ps = CurrentSectionPass();
    const double p0 = set->sections[0].position;
    const double pitch = set->sections[1].position - p0;
    if ((p && p->VarStep) || ps.useCutPlanes || !(pitch > 1e-12)) return;
    positions_.resize(size_t(m_) + 1);
    for (int32_t k = 0; k <= m_; ++k) {
        positions_[size_t(k)] = set->sections[k].position;
        const double expected = p0 + k * pitch;
        if ((k > 0 && !(positions_[size_t(k)] > positions_[size_t(k - 1)])) ||
            !(std::fabs(positions_[size_t(k)] - expected) <= 1e-9 * pitch)) {
            positions_.clear();
            return;
        }
    }
    regular_ = true;
    p0_ = p0;
    inverse_ = 1.0 / pitch;
}

int32_t SectionLocator::Search(double lo, double hi) {
    if (!regular_) {
        PolygonSectionRange(set_, lo, hi, &first_, &last_);
        return Next(first_ - 1, lo, hi);
    }
    const double a = (lo - p0_) * inverse_;
    if (!(a < 2e9)) return -1;
    // One below the estimate: the product may round past an integer.
    int32_t k = a > 0 ? int32_t(a) - 1 : 0;
    if (k < 0) k = 0;
    const double* P = positions_.data();
    if (k > m_) k = m_;
    while (k > 0 && P[k - 1] >= lo) --k;
    while (k <= m_ && P[k] < lo) ++k;
    return k <= m_ && P[k] < hi ? k : -1;
}

int32_t SectionLocator::Next(int32_t k, double lo, double hi) const {
    if (regular_) return k + 1 <= m_ && positions_[size_t(k + 1)] < hi ? k + 1 : -1;
    for (++k; k <= last_; ++k) {
        const double p = set_->sections[k].position;
        if (p >= lo && p < hi) return k;
    }
    return -1;
}

int InsertCrossingSegments(SectionProfile* profile, double (*pts)[3], int count, double c, double s, double P,
                           const double* reach) {
    for (int k = 0; k + 1 < count; ++k) {
        double A[3] = {c * pts[k][0] + s * pts[k][1], P, pts[k][2]};
        double B[3] = {c * pts[k + 1][0] + s * pts[k + 1][1], P, pts[k + 1][2]};
        // Clear of the stretch the element can raise (both ends off the same side, with the
        // envelope's tolerance twice over): the segment lies below the profile.
        if (reach && (std::max(A[0], B[0]) + 2e-4 < reach[0] || std::min(A[0], B[0]) - 2e-4 > reach[1])) continue;
        int rc = InsertEnvelopeSegment(profile, A, B, g_contact);
        if (rc < 0) return rc;
    }
    return 0;
}

int SliceEdgeGridParallel(SectionSet* set) { return SliceGridParallel(set, true); }
int SliceVertexGridParallel(SectionSet* set) { return SliceGridParallel(set, false); }

int SliceGridPerSection(SectionSet* set) {
    ProfilePoint& proto = g_contact;
    proto.slope = 0;
    proto.crossMark = 0;
    proto.restMark = 0;
    SectionPassState& ps = CurrentSectionPass();
    const int32_t rows = ps.gridRows, cols = ps.gridColumns;
    if (rows < 2 || cols < 2 || size_t(rows) * size_t(cols) * 3 > ps.points.size()) return 0;
    const double* base = ps.points.data();
    for (int32_t i = 0; i + 1 < rows; ++i) {
        for (int32_t j = 0; j + 1 < cols; ++j) {
            const double* q[4] = {base + (size_t(i) * cols + j) * 3, base + (size_t(i + 1) * cols + j) * 3,
                                  base + (size_t(i + 1) * cols + j + 1) * 3, base + (size_t(i) * cols + j + 1) * 3};
            if (!QuadMayTouchBox(q, set->xyBox)) continue;
            for (int32_t k = 0; k < set->count; ++k) {
                SectionProfile& sec = set->sections[k];
                if (!QuadMayTouchBox(q, sec.xyBox)) continue;
                const double c = std::cos(sec.angle * kDeg), s = std::sin(sec.angle * kDeg);
                double frame[4][2], v[4];
                for (int m = 0; m < 4; ++m) {
                    frame[m][0] = c * q[m][0] + s * q[m][1];
                    frame[m][1] = v[m] = c * q[m][1] - s * q[m][0];
                }
                if (!QuadMayTouchSection(frame, &sec)) continue;
                double pts[5][3];
                const int n = PolygonCrossings(q, v, 4, sec.position, pts);
                if (n < 2) continue;
                int rc = InsertCrossingSegments(&sec, pts, n, c, s, sec.position);
                if (rc < 0) return rc;
            }
        }
    }
    return 0;
}

int SliceEdgeGrid(SectionSet* set) {
    if (!set) return SetKernelError(kKernelErrArgs);
    return set->direction == 4 ? SliceGridPerSection(set) : SliceEdgeGridParallel(set);
}

int SliceVertexGrid(SectionSet* set) {
    if (!set) return SetKernelError(kKernelErrArgs);
    return set->direction == 4 ? SliceGridPerSection(set) : SliceVertexGridParallel(set);
}

}  // namespace kernel

namespace kernel {

int SliceVertexDisc(SectionSet* set, const double* p, double f) {
    if (!set || !(f > 0)) return 0;
    const KernelWork* w = CurrentWork();
    if (!w) return 0;
    // The flat bottom carries no slope and no marks of its own. Inheriting those of the
    // contact sliced before it would make it depend on which sections a worker slices.
    ProfilePoint& proto = ContactPrototype();
    proto.slope = 0;
    proto.crossMark = 0;
    proto.restMark = 0;
    const SectionPassState& ps = CurrentSectionPass();
    auto one = [&](SectionProfile& sec, double c, double s) {
        const double u = c * p[0] + s * p[1];
        const double d = std::fabs(c * p[1] - s * p[0] - sec.position);
        if (!(d < f)) return 0;
        const double g = std::sqrt(f * f - d * d);
        double A[3] = {u - g, sec.position, p[2]};
        double B[3] = {u + g, sec.position, p[2]};
        if (ps.useSectionSkip) {
            const double* reach = &ps.sectionReach[2 * size_t(&sec - set->sections)];
            if (B[0] + 2e-4 < reach[0] || A[0] - 2e-4 > reach[1]) return 0;
        }
        return InsertEnvelopeSegment(&sec, A, B, ContactPrototype());
    };
    if (set->direction == 4) {
        for (int32_t k = 0; k < set->count; ++k) {
            SectionProfile& sec = set->sections[k];
            int rc = one(sec, std::cos(sec.angle * kDeg), std::sin(sec.angle * kDeg));
            if (rc < 0) return rc;
        }
        return 0;
    }
    const double c = w->rot[0], s = w->rot[1];
    const double v = c * p[1] - s * p[0];
    int32_t first, last;
    PolygonSectionRange(set, v - f, v + f, &first, &last);
    for (int32_t k = first; k <= last; ++k) {
        if (ps.useSectionSkip && ps.sectionSkip[size_t(k)]) continue;
        int rc = one(set->sections[k], c, s);
        if (rc < 0) return rc;
    }
    return 0;
}

}  // namespace kernel
