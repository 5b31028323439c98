/*
 * Evaluates the curves and surfaces of a model in their parameters and turns them into the points,
 * normals, wire elements and facets of a body. A record comes as a kind number with an untyped
 * pointer, and a switch on the kind selects the formula; a bounded surface passes the call on to
 * the surface it wraps. Wire and facet building first ask for sample counts derived from a
 * tolerance, then for the parameter range, and then evaluate at even steps. Unknown kinds leave a
 * range untouched, so callers set it beforehand.
 */
#include "control/sim/render/KitSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace control::sim {

namespace {

// Hostile sizes (a huge radius against a small tolerance) would ask for endless samples.
constexpr std::int32_t kMaxSamples = 1024;
// The inversion's first grid: finer grids only cost time, the refinement passes find the point.
constexpr std::int32_t kMaxInversionGrid = 128;

KitVec Add(const KitVec& a, const KitVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
KitVec Sub(const KitVec& a, const KitVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KitVec Scale(const KitVec& a, double s) { return {float(a.x * s), float(a.y * s), float(a.z * s)}; }
double Dot(const KitVec& a, const KitVec& b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
double Len(const KitVec& a) { return std::sqrt(Dot(a, a)); }
KitVec Cross(const KitVec& a, const KitVec& b) {
    KitVec out;
    KitVecCross(a, b, out);
    return out;
}

// Distance of m from the line through a and b.
double ChordDistance(const KitVec& a, const KitVec& b, const KitVec& m) {
    KitVec d = Sub(b, a);
    const double len = Len(d);
    // Coincident ends have no direction, and dividing by their length would give NaN. The short
    // vector is kept as it is, which makes the cross product, and so the distance, come out near
    // zero.
    if (len > 0.0001) d = Scale(d, 1.0 / len);
    return Len(Cross(Sub(m, a), d));
}

// Basis values of one degree on a span (zero denominators give zero terms).
void BasisLevel(const float* k, std::int32_t span, std::int32_t deg, double t, double* n) {
    // Builds the degree up from 0, each level mixing neighbouring values of the one below in
    // place. n receives deg + 1 values. For degree 1 on a span from 0 to 1 at t = 0.25, left[1] is
    // 0.25 and right[1] is 0.75, which gives n = {0.75, 0.25}.
    double left[kMaxSplineOrder + 1], right[kMaxSplineOrder + 1];
    n[0] = 1.0;
    for (std::int32_t j = 1; j <= deg; ++j) {
        left[j] = t - k[span + 1 - j];
        right[j] = k[span + j] - t;
        double saved = 0.0;
        for (std::int32_t r = 0; r < j; ++r) {
            const double den = right[r + 1] + left[j - r];
            const double temp = den != 0.0 ? n[r] / den : 0.0;
            n[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        n[j] = saved;
    }
}

// The evaluators index knots and points without checks and rely on this test. A cubic with 4
// points needs 8 knots; the degree limit keeps degree + 1 values within the fixed arrays.
bool SplineUsable(const ItSpline& s) {
    return s.degree >= 0 && s.degree < kMaxSplineOrder && s.ctrlCount >= s.degree + 1 &&
           s.knotCount == s.ctrlCount + s.degree + 1 && s.knots != nullptr && s.ctrl != nullptr;
}

// The same rule for each direction. Control points lie in rows of ctrlU, four floats each: x, y, z
// and weight.
bool SurfUsable(const ItSurf& s) {
    return s.degreeU >= 0 && s.degreeU < kMaxSplineOrder && s.degreeV >= 0 && s.degreeV < kMaxSplineOrder &&
           s.ctrlU >= s.degreeU + 1 && s.ctrlV >= s.degreeV + 1 && s.knotCountU == s.ctrlU + s.degreeU + 1 &&
           s.knotCountV == s.ctrlV + s.degreeV + 1 && s.knotsU && s.knotsV && s.ctrl;
}

// Rational combination of weighted points: point, and with derivative weights its derivative.
struct Rational {
    // a and w are the weighted sums of the points and of the weights; da and dw are the same sums
    // taken with the derivatives of the basis.
    double a[3] = {0, 0, 0}, w = 0, da[3] = {0, 0, 0}, dw = 0;
    void Add(const float* p, double n, double dn) {
        // Points are stored unweighted beside their weight, so the weight is multiplied in here.
        const double pw = p[3];
        for (int c = 0; c < 3; ++c) {
            a[c] += n * pw * p[c];
            da[c] += dn * pw * p[c];
        }
        w += n * pw;
        dw += dn * pw;
    }
    bool Point(KitVec& out) const {
        if (w == 0.0) return false;
        out = {float(a[0] / w), float(a[1] / w), float(a[2] / w)};
        return true;
    }
    KitVec Derivative() const {
        // Quotient rule on a / w. It divides by w, so call it after Point has returned true.
        const double x[3] = {a[0] / w, a[1] / w, a[2] / w};
        return {float((da[0] - x[0] * dw) / w), float((da[1] - x[1] * dw) / w), float((da[2] - x[2] * dw) / w)};
    }
};

// Span, basis values and derivatives at t; false when the degree is refused.
bool SpanBasis(const float* knots, std::int32_t knotCount, std::int32_t degree, double t, std::int32_t& span,
               double* n, double* dn) {
    // t is clamped for the span search alone. The basis is computed with t as given, so a
    // parameter outside the knots continues the polynomial of the end span.
    span = NspFindSpan(knots, knotCount, degree, t);
    return NspBasis(knots, span, degree, t, n, dn) == 0;
}

// Point and partial derivatives of a rational surface.
bool NsurfEval(const ItSurf& s, double u, double v, KitVec& p, KitVec* du, KitVec* dv) {
    if (!SurfUsable(s)) return false;
    double nu[kMaxSplineOrder], dnu[kMaxSplineOrder], nv[kMaxSplineOrder], dnv[kMaxSplineOrder];
    std::int32_t su, sv;
    if (!SpanBasis(s.knotsU, s.knotCountU, s.degreeU, u, su, nu, dnu)) return false;
    if (!SpanBasis(s.knotsV, s.knotCountV, s.degreeV, v, sv, nv, dnv)) return false;
    Rational ru, rv;
    for (std::int32_t j = 0; j <= s.degreeV; ++j)
        for (std::int32_t i = 0; i <= s.degreeU; ++i) {
            // Rows run along v and columns along u. The span is the index of the last of the
            // degree + 1 control points that have influence at the parameter, hence the start at
            // span - degree.
            const float* c = s.ctrl + 4 * (std::size_t(sv - s.degreeV + j) * s.ctrlU + (su - s.degreeU + i));
            ru.Add(c, nu[i] * nv[j], dnu[i] * nv[j]);
            rv.Add(c, nu[i] * nv[j], nu[i] * dnv[j]);
        }
    if (!ru.Point(p)) return false;
    if (du) *du = ru.Derivative();
    if (dv) *dv = rv.Derivative();
    return true;
}

// The iso curve of a surface along v at u (alongV) or along u at v, in caller storage.
bool NsurfIsoCurve(const ItSurf& s, bool alongV, double fixed, ItSpline& out, std::vector<float>& ctrl) {
    // Blends the fixed parameter out of the control net, leaving one control point per row or
    // column. out borrows the surface's knots and the data of ctrl, so it is valid as long as both
    // stay unchanged.
    if (!SurfUsable(s)) return false;
    const std::int32_t degFixed = alongV ? s.degreeU : s.degreeV;
    double n[kMaxSplineOrder], dn[kMaxSplineOrder];
    std::int32_t span;
    if (!SpanBasis(alongV ? s.knotsU : s.knotsV, alongV ? s.knotCountU : s.knotCountV, degFixed, fixed, span, n, dn))
        return false;
    const std::int32_t count = alongV ? s.ctrlV : s.ctrlU;
    // Points whose blended weight is zero keep these zeros, and their zero weight makes them add
    // nothing to the curve.
    ctrl.assign(std::size_t(count) * 4, 0.0f);
    for (std::int32_t j = 0; j < count; ++j) {
        double a[3] = {0, 0, 0}, w = 0, ww = 0;
        for (std::int32_t i = 0; i <= degFixed; ++i) {
            const std::int32_t k = span - degFixed + i;
            // Along v, j picks the row and k the column within the span; along u the two change
            // places.
            const float* c = s.ctrl + 4 * (alongV ? std::size_t(j) * s.ctrlU + k : std::size_t(k) * s.ctrlU + j);
            for (int q = 0; q < 3; ++q) a[q] += n[i] * c[3] * c[q];
            w += n[i] * c[3];
            ww += n[i] * c[3] * c[3];
        }
        if (w != 0.0)
            for (int q = 0; q < 3; ++q) ctrl[std::size_t(j) * 4 + q] = float(a[q] / w);
        ctrl[std::size_t(j) * 4 + 3] = w != 0.0 ? float(ww / w) : 0.0f;
    }
    out.degree = alongV ? s.degreeV : s.degreeU;
    out.knotCount = alongV ? s.knotCountV : s.knotCountU;
    out.ctrlCount = count;
    out.t0 = alongV ? s.v0 : s.u0;
    out.t1 = alongV ? s.v1 : s.u1;
    out.knots = alongV ? s.knotsV : s.knotsU;
    out.ctrl = ctrl.data();
    return true;
}

// Largest sample count of the iso curves along one direction.
std::int32_t NsurfDirectionCount(const ItSurf& s, bool alongV, double tolerance) {
    const std::int32_t c = alongV ? s.ctrlU : s.ctrlV;
    // Up to 8 control points across, there is one test curve per point. Beyond that the number
    // grows with the root, so 24 points give 8 + 4 = 12 curves. The most demanding curve decides
    // for the whole direction.
    const std::int32_t m = c <= 8 ? c : 8 + std::int32_t(std::sqrt(double(c - 8)));
    const double a = alongV ? s.u0 : s.v0, b = alongV ? s.u1 : s.v1;
    std::int32_t best = 2;
    std::vector<float> ctrl;
    for (std::int32_t k = 0; k < m; ++k) {
        // A single test curve lies at the start of the range, which also avoids dividing by zero.
        const double t = m > 1 ? a + (b - a) * k / (m - 1) : a;
        ItSpline iso{};
        if (NsurfIsoCurve(s, alongV, t, iso, ctrl)) best = std::max(best, NspSampleCount(iso, tolerance));
    }
    return best;
}

}  // namespace

// Adaptive chord count over a parameter range, shared by spline curves and trimming curves:
// n grows by a tenth plus one until two passes in a row keep every chord middle within the
// tolerance, or n passes 100. The result is n - 1 segments.
std::int32_t KitAdaptiveSampleCount(const std::function<KitVec(double)>& at, double t0, double t1, std::int32_t start,
                                    double tolerance) {
    std::int32_t n = start, passes = 0;
    std::vector<KitVec> pts;
    for (;;) {
        // From a start of 3 the counts run 4, 5, 6; if 4 and 5 both keep the tolerance, the result
        // is 4. A start of 200 jumps to 221, beyond the limit, and returns 220 without evaluating
        // a point.
        n = std::int32_t(1.1 * n + 1);
        if (n > 100) break;
        pts.resize(std::size_t(n));
        for (std::int32_t i = 0; i < n; ++i) pts[std::size_t(i)] = at(t0 + i * (t1 - t0) / (n - 1));
        bool ok = true;
        for (std::int32_t i = 0; ok && i + 1 < n; ++i) {
            const KitVec m = at(t0 + (i + 0.5) * (t1 - t0) / (n - 1));
            // A NaN distance fails this comparison, so such a curve counts as not flat and the
            // loop still ends through the growth of n.
            ok = ChordDistance(pts[std::size_t(i)], pts[std::size_t(i) + 1], m) <= tolerance;
        }
        // A failed pass starts the count again. One good pass could be chance, when the chord
        // middles of a wavy curve happen to fall on the chords.
        passes = ok ? passes + 1 : 0;
        if (passes == 2) break;
    }
    return n - 1;
}

std::int32_t NspFindSpan(const float* knots, std::int32_t knotCount, std::int32_t degree, double t) {
    // The last span with a full set of control points. At the end of the range no half-open
    // interval contains t and the search stops here: knots 0 0 1 2 2, degree 1 and t = 2 give span
    // 2.
    const std::int32_t last = knotCount - degree - 2;
    if (t < knots[0]) t = knots[0];
    if (t > knots[knotCount - 1]) t = knots[knotCount - 1];
    std::int32_t s = degree;
    while (s < last && !(knots[s] <= t && t < knots[s + 1])) ++s;
    return s;
}

std::int32_t NspBasis(const float* knots, std::int32_t span, std::int32_t degree, double t, double* values,
                      double* derivatives) {
    // Both output arrays need room for degree + 1 values; derivatives may be null when just the
    // values are wanted.
    if (degree + 1 > kMaxSplineOrder || degree < 0) {
        std::fputs(" ERROR maximum degree for NSPLINE  = 20\n", stdout);
        return -1;
    }
    BasisLevel(knots, span, degree, t, values);
    if (derivatives == nullptr) return 0;
    // Degree 0 is constant on its span and has no lower level to differentiate from.
    if (degree == 0) {
        derivatives[0] = 0.0;
        return 0;
    }
    double low[kMaxSplineOrder];
    BasisLevel(knots, span, degree - 1, t, low);
    for (std::int32_t r = 0; r <= degree; ++r) {
        // i is the function's index in the whole knot vector. Its derivative is degree times the
        // difference of two functions of the lower degree, each divided by its own knot distance.
        // low has one entry less than the result, so the first function lacks the left term and
        // the last one the right term. For degree 1 on a span from 0 to 1 this gives -1 and 1.
        const std::int32_t i = span - degree + r;
        double d = 0.0;
        if (r >= 1) {
            const double den = double(knots[i + degree]) - knots[i];
            if (den != 0.0) d += low[r - 1] / den;
        }
        if (r <= degree - 1) {
            const double den = double(knots[i + degree + 1]) - knots[i + 1];
            if (den != 0.0) d -= low[r] / den;
        }
        derivatives[r] = degree * d;
    }
    return 0;
}

std::int32_t NspPointTangent(const ItSpline& s, double t, KitVec& point, KitVec* tangent) {
    // Zeroed first, so a caller that ignores a refusal (-1) reads the origin and a zero tangent.
    // The tangent is not brought to unit length here; CurvePointTangent does that.
    point = {};
    if (tangent) *tangent = {};
    if (!SplineUsable(s)) return -1;
    double n[kMaxSplineOrder], dn[kMaxSplineOrder];
    std::int32_t span;
    if (!SpanBasis(s.knots, s.knotCount, s.degree, t, span, n, dn)) return -1;
    Rational r;
    for (std::int32_t j = 0; j <= s.degree; ++j) r.Add(s.ctrl + 4 * std::size_t(span - s.degree + j), n[j], dn[j]);
    if (!r.Point(point)) return -1;
    if (tangent) *tangent = r.Derivative();
    return 0;
}

std::int32_t NspSampleCount(const ItSpline& s, double tolerance) {
    // More control points can hold more detail, so the search starts higher: degree 3 with 50
    // points starts at 5 and tries 6 points first.
    const std::int32_t start = std::int32_t(std::max(double(s.degree), 0.1 * s.ctrlCount));
    return KitAdaptiveSampleCount(
        [&](double t) {
            KitVec p;
            NspPointTangent(s, t, p, nullptr);
            return p;
        },
        s.t0, s.t1, start, tolerance);
}

void CurveParamRange(std::int32_t kind, const void* record, double& t0, double& t1) {
    // A polyline counts one unit per segment, so 5 points give the range 0 to 4. Arc limits are
    // angles in radians.
    switch (kind) {
        case kItemLine: t0 = 0, t1 = 1; break;
        case kItemArc: t0 = static_cast<const ItArc*>(record)->t0, t1 = static_cast<const ItArc*>(record)->t1; break;
        case kItemSpline:
            t0 = static_cast<const ItSpline*>(record)->t0, t1 = static_cast<const ItSpline*>(record)->t1;
            break;
        case kItemCopious: t0 = 0, t1 = static_cast<const ItCopious*>(record)->count - 1; break;
        default: break;
    }
}

void CurvePointTangent(std::int32_t kind, const void* record, double t, KitVec& point, KitVec& tangent) {
    point = tangent = {};
    switch (kind) {
        case kItemPoint: point = static_cast<const ItPoint*>(record)->p; return;
        case kItemLine: {
            const auto& l = *static_cast<const ItLine*>(record);
            // The full vector from start to end serves to place the point and is scaled to unit
            // length after the switch.
            tangent = Sub(l.end, l.start);
            point = Add(l.start, Scale(tangent, t));
            break;
        }
        case kItemArc: {
            const auto& a = *static_cast<const ItArc*>(record);
            // u leads from the centre to the point at angle 0 and v to the one at a quarter turn;
            // unequal lengths give an ellipse.
            point = Add(a.centre, Add(Scale(a.u, std::cos(t)), Scale(a.v, std::sin(t))));
            tangent = Add(Scale(a.u, -std::sin(t)), Scale(a.v, std::cos(t)));
            break;
        }
        case kItemSpline: NspPointTangent(*static_cast<const ItSpline*>(record), t, point, &tangent); break;
        case kItemCopious: {
            const auto& c = *static_cast<const ItCopious*>(record);
            if (c.count <= 0 || c.points == nullptr) return;
            if (c.count == 1) {
                point = c.points[0];
                return;
            }
            // The last vertex belongs to the segment before it: with 5 points, t = 4 gives i = 3
            // and a full step along that segment. Clamping comes before the conversion, which
            // would be undefined for values outside the integer range. A finite t outside the
            // curve extends its first or last segment.
            std::int32_t i = std::isfinite(t) ? std::int32_t(std::clamp(std::trunc(t), 0.0, double(c.count - 2))) : 0;
            tangent = Sub(c.points[i + 1], c.points[i]);
            point = Add(c.points[i], Scale(tangent, t - i));
            break;
        }
        default: return;
    }
    // A very short tangent stays as it is, so callers must expect a vector near zero.
    const double len = Len(tangent);
    if (len > 0.0001) tangent = Scale(tangent, 1.0 / len);
}

void CurvePoint(std::int32_t kind, const void* record, double t, KitVec& out) {
    KitVec tangent;
    CurvePointTangent(kind, record, t, out, tangent);
}

std::int32_t CurveSampleCount(std::int32_t kind, const void* record, double tolerance) {
    // Kinds without a length, such as a point, keep 0. Callers that divide by the count less one
    // have to test it or raise it first.
    std::int32_t n = 0;
    switch (kind) {
        case kItemLine: n = 2; break;
        case kItemArc: {
            const auto& a = *static_cast<const ItArc*>(record);
            n = KitArcSegmentCount(double(a.t1) - a.t0, std::min(Len(a.u), Len(a.v)), tolerance, 4);
            break;
        }
        case kItemSpline: n = NspSampleCount(*static_cast<const ItSpline*>(record), tolerance); break;
        case kItemCopious: n = static_cast<const ItCopious*>(record)->count; break;
        default: break;
    }
    return std::min(n, kMaxSamples);
}

namespace {

// Parameter rectangle of the loops of a bounded plane, from their sampled points.
void PlaneLoopsRange(const ItBounded& b, double& u0, double& u1, double& v0, double& v1) {
    // A plane has no range of its own, so the box around its trimming loops is used, with x and y
    // of the loop points as u and v. If the loops give no point, the four values stay as the
    // caller set them.
    bool first = true;
    for (std::int32_t l = 0; l < b.loopCount; ++l)
        for (std::int32_t c = 0; c < b.loops[l].count; ++c) {
            const ItEntry& e = b.loops[l].entries[c];
            double t0 = 0, t1 = 0;
            CurveParamRange(e.kind, e.record, t0, t1);
            // At least both ends are sampled, which also keeps n - 1 from being zero.
            const std::int32_t n = std::max<std::int32_t>(CurveSampleCount(e.kind, e.record, 0.01), 2);
            for (std::int32_t i = 0; i < n; ++i) {
                KitVec p;
                CurvePoint(e.kind, e.record, t0 + (t1 - t0) * i / (n - 1), p);
                if (first) u0 = u1 = p.x, v0 = v1 = p.y, first = false;
                u0 = std::min(u0, double(p.x)), u1 = std::max(u1, double(p.x));
                v0 = std::min(v0, double(p.y)), v1 = std::max(v1, double(p.y));
            }
        }
}

}  // namespace

void SurfParamRange(std::int32_t kind, const void* record, double& u0, double& u1, double& v0, double& v1) {
    switch (kind) {
        case kItemNsurf: {
            const auto& s = *static_cast<const ItSurf*>(record);
            u0 = s.u0, u1 = s.u1, v0 = s.v0, v1 = s.v1;
            break;
        }
        // u follows the profile curve and v the straight direction g.
        case kItemTcyl: {
            const auto& s = *static_cast<const ItTcyl*>(record);
            CurveParamRange(s.dirKind, s.dir, u0, u1);
            v0 = s.v0, v1 = s.v1;
            break;
        }
        // u follows the generator and v is the angle about the axis.
        case kItemSrev: {
            const auto& s = *static_cast<const ItSrev*>(record);
            CurveParamRange(s.genKind, s.gen, u0, u1);
            v0 = s.a0, v1 = s.a1;
            break;
        }
        case kItemRsur: u0 = 0, u1 = 1, v0 = 0, v1 = 1; break;
        case kItemPlane: u0 = u1 = v0 = v1 = 0; break;
        case kItemBounded: {
            const auto& b = *static_cast<const ItBounded*>(record);
            // The plane case above would give an empty range, so the loops are measured instead.
            if (b.surfKind == kItemPlane) PlaneLoopsRange(b, u0, u1, v0, v1);
            else SurfParamRange(b.surfKind, b.surf, u0, u1, v0, v1);
            break;
        }
        default: break;
    }
}

namespace {

// Point and the two parameter derivatives of a surface (not normalised).
void SurfDerivatives(std::int32_t kind, const void* record, double u, double v, KitVec& p, KitVec& du, KitVec& dv) {
    p = du = dv = {};
    switch (kind) {
        case kItemNsurf: {
            const auto& s = *static_cast<const ItSurf*>(record);
            NsurfEval(s, u, v, p, &du, &dv);
            // A collapsed edge: look just beside it for a usable direction.
            for (double d : {0.0001, -0.0001}) {
                // dv vanishes where a line of constant u shrinks to a point, so it is read a
                // little to one side along u, then to the other. The shifted point goes to q,
                // which leaves p exact.
                if (Len(dv) >= 0.0001) break;
                KitVec q, ignore;
                NsurfEval(s, u + d, v, q, &ignore, &dv);
            }
            for (double d : {0.0001, -0.0001}) {
                if (Len(du) >= 0.0001) break;
                KitVec q, ignore;
                NsurfEval(s, u, v + d, q, &du, &ignore);
            }
            break;
        }
        case kItemTcyl: {
            const auto& s = *static_cast<const ItTcyl*>(record);
            KitVec c;
            CurvePointTangent(s.dirKind, s.dir, u, c, du);
            p = Add(c, Scale(s.g, v));
            dv = s.g;
            break;
        }
        case kItemSrev: {
            const auto& s = *static_cast<const ItSrev*>(record);
            KitVec g, t;
            CurvePointTangent(s.genKind, s.gen, u, g, t);
            // The rotation turns vectors about the origin, so the point is taken relative to the
            // axis and moved back afterwards. The tangent is a direction and needs no shift.
            KitVec r = Sub(g, s.axisPoint);
            KitMatRotateAboutVector(r, s.axisDir, v);
            KitMatRotateAboutVector(t, s.axisDir, v);
            p = Add(s.axisPoint, r);
            du = t;
            dv = Cross(s.axisDir, r);
            // A point on the axis does not move when turned, so dv is zero there. The direction
            // square to generator and axis takes its place, and a generator that meets the axis at
            // an angle still gets a normal.
            if (Len(dv) < 0.0001) dv = Cross(du, s.axisDir);
            break;
        }
        case kItemRsur: {
            const auto& s = *static_cast<const ItRsur*>(record);
            double a0 = 0, a1 = 0, b0 = 0, b1 = 0;
            CurveParamRange(s.kind1, s.curve1, a0, a1);
            CurveParamRange(s.kind2, s.curve2, b0, b1);
            KitVec a, ta, b, tb;
            CurvePointTangent(s.kind1, s.curve1, a0 + u * (a1 - a0), a, ta);
            // The shared u from 0 to 1 runs each curve over its own range. With flag set the
            // second curve goes from its end to its start, and its tangent is reversed to match.
            CurvePointTangent(s.kind2, s.curve2, s.flag == 0 ? b0 + u * (b1 - b0) : b1 + u * (b0 - b1), b, tb);
            if (s.flag != 0) tb = Scale(tb, -1.0);
            p = Add(a, Scale(Sub(b, a), v));
            du = Add(ta, Scale(Sub(tb, ta), v));
            dv = Sub(a, b);
            break;
        }
        case kItemPlane: {
            const auto& s = *static_cast<const ItPlane*>(record);
            p = Add(s.o, Add(Scale(s.u, u), Scale(s.v, v)));
            du = s.u;
            dv = s.v;
            break;
        }
        case kItemBounded: {
            const auto& b = *static_cast<const ItBounded*>(record);
            SurfDerivatives(b.surfKind, b.surf, u, v, p, du, dv);
            break;
        }
        default: break;
    }
}

}  // namespace

void SurfPoint(std::int32_t kind, const void* record, double u, double v, KitVec& out) {
    KitVec du, dv;
    SurfDerivatives(kind, record, u, v, out, du, dv);
}

void SurfPointNormal(std::int32_t kind, const void* record, double u, double v, KitVec& point, KitVec& normal) {
    KitVec du, dv;
    SurfDerivatives(kind, record, u, v, point, du, dv);
    // A plane's normal is read from its record and not formed from the derivatives, also when a
    // bounded surface wraps the plane.
    const std::int32_t inner = kind == kItemBounded ? static_cast<const ItBounded*>(record)->surfKind : kind;
    if (inner == kItemPlane) {
        normal = (kind == kItemBounded ? static_cast<const ItPlane*>(static_cast<const ItBounded*>(record)->surf)
                                       : static_cast<const ItPlane*>(record))->n;
        return;
    }
    normal = Cross(du, dv);
    KitVecNormalize(normal, 0.0001);
}

void SurfSampleCounts(std::int32_t kind, const void* record, double tolerance, std::int32_t& nu, std::int32_t& nv) {
    // Two samples are enough where a surface is straight, as in v of the tabulated and ruled
    // kinds, which leave nv alone.
    nu = nv = 2;
    switch (kind) {
        case kItemNsurf: {
            const auto& s = *static_cast<const ItSurf*>(record);
            if (!SurfUsable(s)) return;
            // The count for v comes from curves that run along v at fixed u, and the count for u
            // the other way round.
            nv = NsurfDirectionCount(s, true, tolerance);
            nu = NsurfDirectionCount(s, false, tolerance);
            break;
        }
        case kItemTcyl: {
            const auto& s = *static_cast<const ItTcyl*>(record);
            nu = CurveSampleCount(s.dirKind, s.dir, tolerance);
            break;
        }
        case kItemSrev: {
            const auto& s = *static_cast<const ItSrev*>(record);
            nu = CurveSampleCount(s.genKind, s.gen, tolerance);
            double t0 = 0, t1 = 0, r = 0;
            CurveParamRange(s.genKind, s.gen, t0, t1);
            for (std::int32_t i = 0; i < nu; ++i) {
                KitVec g;
                CurvePoint(s.genKind, s.gen, nu > 1 ? t0 + (t1 - t0) * i / (nu - 1) : t0, g);
                const KitVec rel = Sub(g, s.axisPoint);
                // For a unit axisDir the length of this cross product is the distance from the
                // axis. The widest point of the generator sets the angular step.
                r = std::max(r, Len(Cross(rel, s.axisDir)));
            }
            nv = 5;
            if (r > tolerance) {
                // Angle whose chord strays from the circle by the tolerance. For r = 10 and
                // tolerance 0.1 it is 2 * acos(0.99), about 0.283, so a full turn gives 22. Radii
                // within the tolerance skip this and keep 5.
                const double step = 2.0 * std::acos((r - tolerance) / r);
                const double n = step > 0 ? std::trunc(std::fabs(double(s.a1) - s.a0) / step) : 0;
                nv = std::int32_t(std::clamp(std::isfinite(n) ? n : 5.0, 5.0, double(kMaxSamples)));
            }
            break;
        }
        case kItemRsur: {
            const auto& s = *static_cast<const ItRsur*>(record);
            nu = std::max(CurveSampleCount(s.kind1, s.curve1, tolerance), CurveSampleCount(s.kind2, s.curve2, tolerance));
            break;
        }
        // Zero counts make SurfFacetsRect return without adding facets.
        case kItemPlane: nu = nv = 0; break;
        case kItemBounded: {
            const auto& b = *static_cast<const ItBounded*>(record);
            SurfSampleCounts(b.surfKind, b.surf, tolerance, nu, nv);
            break;
        }
        default: break;
    }
    nu = std::min(nu, kMaxSamples);
    nv = std::min(nv, kMaxSamples);
}

std::int32_t SurfInvertPoint(std::int32_t kind, const void* record, const KitVec& point, double tolerance,
                             double& u, double& v) {
    std::int32_t nu, nv;
    SurfSampleCounts(kind, record, tolerance, nu, nv);
    // The steps below divide by the count less one, so 2 is the least; a plane arrives here with
    // 0.
    nu = std::clamp(nu, 2, kMaxInversionGrid), nv = std::clamp(nv, 2, kMaxInversionGrid);
    double umin = 0, umax = 0, vmin = 0, vmax = 0;
    SurfParamRange(kind, record, umin, umax, vmin, vmax);
    double du = (umax - umin) / (nu - 1), dv = (vmax - vmin) / (nv - 1);
    double best = -1, bu = umin, bv = vmin;
    // Writes u and v on each trial, so on a hit they hold the parameters found; they are the
    // answer when the function returns 1. The first trial within the tolerance ends the search,
    // even if a nearer point exists.
    auto test = [&](double a, double b) {
        KitVec p;
        SurfPoint(kind, record, a, b, p);
        u = a, v = b;
        const double d = Len(Sub(p, point));
        if (best < 0 || d < best) best = d, bu = a, bv = b;
        return d <= tolerance;
    };
    for (std::int32_t j = 0; j < nv; ++j)
        for (std::int32_t i = 0; i < nu; ++i)
            if (test(umin + i * du, vmin + j * dv)) return 1;
    for (int pass = 0; pass < 20; ++pass) {
        // The window reaches one step to each side of the best trial, cut off at the range, and is
        // divided into thirds. Away from the borders a step of 0.3 becomes 0.2, so 20 passes
        // shrink it to about 0.0003 of its first size.
        const double lu = std::max(umin, bu - du), hu = std::min(umax, bu + du);
        const double lv = std::max(vmin, bv - dv), hv = std::min(vmax, bv + dv);
        du = (hu - lu) / 3.0, dv = (hv - lv) / 3.0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                if (test(lu + i * du, lv + j * dv)) return 1;
    }
    return 0;
}

namespace {

// Appends one kind and value pair to the body. Chains use kind 1 for the first point, 2 for those
// between, 3 for the last and 0 for a lone point, with the point's index as value; kind 4 comes
// before them and carries the item.
bool Element(ENT& body, std::int32_t kind, std::int32_t value) {
    FILAIRE* e = EntAddElement(body, kind);
    if (e == nullptr) return false;
    e->value = value;
    return true;
}

bool ChainPoint(ENT& body, std::int32_t kind, const KitVec& p) {
    // The point is stored first because the element refers to it by index.
    const std::int32_t index = EntAddPoint(body, p);
    return index >= 0 && Element(body, kind, index);
}

}  // namespace

std::int32_t WirePoint(ENT& body, std::int32_t item, const KitVec& point) {
    // The chain of conditions stops at the first failure, and what was added before it stays in
    // the body.
    return Element(body, 4, item) && ChainPoint(body, 0, point) ? 0 : -1;
}

std::int32_t WireLine(ENT& body, std::int32_t item, const ItLine& line) {
    return Element(body, 4, item) && ChainPoint(body, 1, line.start) && ChainPoint(body, 3, line.end) ? 0 : -1;
}

std::int32_t WireCurve(ENT& body, std::int32_t item, std::int32_t kind, const void* record, double tolerance) {
    const std::int32_t n = CurveSampleCount(kind, record, tolerance) - 1;
    // A curve with nothing to draw is no error. The test comes before the item element, so no
    // empty chain is left behind.
    if (n < 1) return 0;
    double t0 = 0, t1 = 0;
    CurveParamRange(kind, record, t0, t1);
    if (!Element(body, 4, item)) return -1;
    for (std::int32_t i = 0; i <= n; ++i) {
        KitVec p;
        // The last point uses t1 itself, because the stepped value can miss it by rounding and
        // adjoining curves would not meet. A polyline of 5 points has n = 4 and is sampled at its
        // vertices.
        CurvePoint(kind, record, i == n ? t1 : t0 + i * (t1 - t0) / n, p);
        if (!ChainPoint(body, i == 0 ? 1 : i == n ? 3 : 2, p)) return -1;
    }
    return 0;
}

std::int32_t SurfFacetsRect(ENT& body, std::int32_t item, std::int32_t kind, const void* record, double tolerance) {
    std::int32_t nu, nv;
    SurfSampleCounts(kind, record, tolerance, nu, nv);
    if (nu < 2 || nv < 2) return 0;
    double umin = 0, umax = 0, vmin = 0, vmax = 0;
    SurfParamRange(kind, record, umin, umax, vmin, vmax);
    // The body may already hold points of other items, so grid indexes are counted from here.
    const std::int32_t first = body.pointCount;
    for (std::int32_t j = 0; j < nv; ++j)
        for (std::int32_t i = 0; i < nu; ++i) {
            KitVec p, n;
            SurfPointNormal(kind, record, umin + (umax - umin) * i / (nu - 1), vmin + (vmax - vmin) * j / (nv - 1), p, n);
            if (EntAddPoint(body, p) < 0 || EntAddNormal(body, n) < 0) return -1;
        }
    // Points and normals are numbered separately. The loop has just added nu * nv normals, so the
    // first of them lies that far back from the count.
    const std::int32_t firstNormal = body.normalCount - nu * nv;
    auto at = [&](std::int32_t i, std::int32_t j) { return j * nu + i; };
    // Borders as the rectangle loop runs: u min upwards, v max, u max downwards, v min.
    for (std::int32_t border = 0; border < 4; ++border) {
        if (!Element(body, 4, item) || !Element(body, 5, 0) || !Element(body, 6, border)) return -1;
        // Neighbouring borders share their corner point by index. For nu = 3 and nv = 2 they read
        // 0 3, then 3 4 5, then 5 2, then 2 1 0.
        const std::int32_t count = border % 2 == 0 ? nv : nu;
        for (std::int32_t k = 0; k < count; ++k) {
            std::int32_t index = 0;
            switch (border) {
                case 0: index = at(0, k); break;
                case 1: index = at(k, nv - 1); break;
                case 2: index = at(nu - 1, nv - 1 - k); break;
                default: index = at(nu - 1 - k, 0); break;
            }
            if (!Element(body, k == 0 ? 1 : k == count - 1 ? 3 : 2, first + index)) return -1;
        }
    }
    for (std::int32_t j = 0; j + 1 < nv; ++j)
        for (std::int32_t i = 0; i + 1 < nu; ++i) {
            FACETTE* f = EntAddFace(body, 4, item);
            if (f == nullptr) return -1;
            // Corners run round the cell, u first, in the same sense for each cell. With nu = 3
            // and nv = 2 the first face has 0, 1, 4, 3.
            const std::int32_t corners[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            for (int c = 0; c < 4; ++c) {
                f->points[c] = first + corners[c];
                f->normals[c] = firstNormal + corners[c];
            }
        }
    return 0;
}

void BodyPlacementFromSlot(const KitModelSlot& slot, ENT& body) {
    // Slot angles are in degrees; this turns them into radians.
    constexpr double k = 0.017453292519943295;
    KitMat rx, ry, rz, ryz, r;
    KitMatRotationAboutAxis(rx, 1, slot.angles.x * k);
    KitMatRotationAboutAxis(ry, 2, slot.angles.y * k);
    KitMatRotationAboutAxis(rz, 3, slot.angles.z * k);
    // Rotations do not commute, so another order of these products would turn the body
    // differently.
    KitMatMul(ry, rz, ryz);
    KitMatMul(rx, ryz, r);
    KitVec origin = slot.position;
    KitMat frame = r;
    // A placement record is applied inside the slot's own rotation: its point is turned by r
    // before the slot position is added, and its frame is combined with r. With an index out of
    // range the slot's position and angles are used alone.
    if (slot.placements != nullptr && slot.placementIndex >= 0 && slot.placementIndex < slot.placementCount) {
        const KitPlacementRecord& rec = slot.placements[slot.placementIndex];
        KitVec turned;
        KitMatMulVec(r, rec.point, turned);
        origin = Add(turned, slot.position);
        KitMatMul(r, rec.frame, frame);
    }
    // Base and current placement are set equal, so a move already applied to the body is
    // overwritten.
    body.baseOrigin = body.origin = origin;
    body.baseMatrix = body.matrix = frame;
}

}  // namespace control::sim
