/*
 * Evaluates, converts and builds Bezier curves held as flat arrays of x, y, z doubles. Points and
 * derivatives come from one Bernstein sum over a table of binomials, and the adaptive
 * discretisation picks its parameter steps from the second derivative found that way. Extraction
 * and fitting work on piecewise cubics, whose neighbouring pieces share an end point, so p pieces
 * take 3p + 1 control points. The only shared state is the binomial table, built on first use and
 * constant afterwards.
 */
#include "editor/entities/CurveTools.h"

#include "editor/entities/CourbeBezier.h"
#include "editor/geometry/Vector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Pascal's triangle: each entry is the sum of the two above it, so row 4 becomes 1, 4, 6, 4, 1.
// Entries with i > p keep the zero of the initialiser.
struct BinomialTable {
    double c[11][11] = {};
    BinomialTable()
    {
        for (int p = 0; p <= 10; ++p) {
            c[p][0] = 1.0;
            for (int i = 1; i <= p; ++i)
                c[p][i] = c[p - 1][i - 1] + (i <= p - 1 ? c[p - 1][i] : 0.0);
        }
    }
};

const BinomialTable& Binomials()
{
    static const BinomialTable table;
    return table;
}

// Sum over i = 0..p of C(p, i) t^i (1 - t)^(p - i) v(i), v(i) given by a
// functor writing three doubles.
template <typename V>
void BernsteinSum(int p, double t, V v, double out[3])
{
    const BinomialTable& b = Binomials();
    out[0] = out[1] = out[2] = 0.0;
    for (int i = 0; i <= p; ++i) {
        // Building the powers by multiplication leaves, at t = 0, only i = 0 with a weight
        // (exactly 1) and, at t = 1, only i = p, so the curve's ends are reproduced without
        // rounding.
        double w = b.c[p][i];
        for (int k = 0; k < i; ++k)
            w *= t;
        for (int k = 0; k < p - i; ++k)
            w *= (1.0 - t);
        double vi[3];
        v(i, vi);
        for (int c = 0; c < 3; ++c)
            out[c] += w * vi[c];
    }
}

}  // namespace

double BezierBinomial(int p, int i)
{
    if (p < 0 || p > 10 || i < 0 || i > 10)
        return 0.0;
    return Binomials().c[p][i];
}

void TransformPoint(const double m[16], const double p[3], double out[3])
{
    // All three inputs are read before the first write, which lets TransformPoints pass the same
    // address for p and out.
    const double x = p[0];
    const double y = p[1];
    const double z = p[2];
    for (int r = 0; r < 3; ++r)
        out[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
}

void TransformPoints(const double m[16], std::vector<double>& points, int count)
{
    for (int i = 0; i < count; ++i)
        TransformPoint(m, points.data() + 3 * i, points.data() + 3 * i);
}

void PointsFromHandles(const HandleSet& handles, std::vector<double>& points, int& count)
{
    const int n = handles.GetCount();
    // With an equal count the array is taken to hold n points already. It is not shrunk, so count,
    // not points.size(), tells how many points are valid.
    if (n != count && static_cast<int>(points.size() / 3) < n)
        points.assign(3 * static_cast<size_t>(n), 0.0);
    count = n;
    for (int i = 0; i < n; ++i) {
        const EntityHandle& h = handles.handles[i];
        points[3 * i] = h.x;
        points[3 * i + 1] = h.y;
        points[3 * i + 2] = h.z;
    }
}

void ExtentsOfPoints(const double* xyz, int count, double extents[6])
{
    for (int c = 0; c < 3; ++c)
        extents[2 * c] = extents[2 * c + 1] = xyz[c];
    for (int i = 1; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double v = xyz[3 * i + c];
            extents[2 * c] = std::min(extents[2 * c], v);
            extents[2 * c + 1] = std::max(extents[2 * c + 1], v);
        }
    }
}

int EvalBezierPoint(int n, const double* ctrl, double t, double out[3])
{
    if (n < 1 || n > kMaxBezierControlPoints) {
        out[0] = out[1] = out[2] = 0.0;
        return -1;
    }
    BernsteinSum(n - 1, t, [&](int i, double* v) {
        for (int c = 0; c < 3; ++c)
            v[c] = ctrl[3 * i + c];
    }, out);
    return 0;
}

int EvalBezierDerivatives(int n, const double* ctrl, double t, double p[3], double d1[3],
                          double d2[3])
{
    d1[0] = d1[1] = d1[2] = 0.0;
    d2[0] = d2[1] = d2[2] = 0.0;
    if (EvalBezierPoint(n, ctrl, t, p) != 0)
        return -1;
    const int deg = n - 1;
    if (deg >= 1) {
        // The derivative is a Bezier of one degree less over the differences of neighbouring
        // control points, times deg. The second derivative below uses second differences; for a
        // cubic the factors are 3 and 6.
        BernsteinSum(deg - 1, t, [&](int i, double* v) {
            for (int c = 0; c < 3; ++c)
                v[c] = ctrl[3 * (i + 1) + c] - ctrl[3 * i + c];
        }, d1);
        for (int c = 0; c < 3; ++c)
            d1[c] *= deg;
    }
    if (deg >= 2) {
        BernsteinSum(deg - 2, t, [&](int i, double* v) {
            for (int c = 0; c < 3; ++c)
                v[c] = ctrl[3 * (i + 2) + c] - 2.0 * ctrl[3 * (i + 1) + c] + ctrl[3 * i + c];
        }, d2);
        for (int c = 0; c < 3; ++c)
            d2[c] *= deg * (deg - 1);
    }
    return 0;
}

int ElevateBezierDegree(int n, double* ctrl)
{
    if (n < 1 || n > 10)
        return -1;
    // Q(i) needs P(i - 1) and P(i) only: going down, neither is overwritten yet.
    for (int c = 0; c < 3; ++c)
        ctrl[3 * n + c] = ctrl[3 * (n - 1) + c];
    // Each inner point becomes i/n of P(i - 1) plus (n - i)/n of P(i). For a quadratic (n = 3),
    // Q(1) = P(0)/3 + 2P(1)/3 and Q(2) = 2P(1)/3 + P(2)/3.
    for (int i = n - 1; i >= 1; --i) {
        const double f = static_cast<double>(n - i) / n;
        for (int c = 0; c < 3; ++c) {
            const double a = ctrl[3 * (i - 1) + c];
            ctrl[3 * i + c] = a + f * (ctrl[3 * i + c] - a);
        }
    }
    return 0;
}

int DiscretizeBezierPiece(int n, const double* ctrl, double tol, CDiscretisation& out,
                          double maxStep)
{
    out.count = 0;
    out.points.clear();
    out.params.clear();
    if (n < 1 || n > kMaxBezierControlPoints)
        return -1;
    // The smallest local step: a tolerance of 0 or a huge curvature would
    // otherwise stop the parameter from advancing.
    constexpr double kMinStep = 1e-6;

    std::vector<double> t(static_cast<size_t>(n) + 1);
    std::vector<double> dt(static_cast<size_t>(n) + 1);
    for (int k = 0; k <= n; ++k) {
        t[k] = static_cast<double>(k) / n;
        double p[3], d1[3], d2[3];
        EvalBezierDerivatives(n, ctrl, t[k], p, d1, d2);
        const double a = Norm3D(d2);
        double step = 1.0;
        // A chord over a parameter step h strays from the curve by about h * h * |C''| / 8; solved
        // for h, tol 0.01 with |C''| = 8 allows 0.1. Below 0.0001 the curve counts as straight
        // here.
        if (!(a < 0.0001))
            step = std::min(1.0, std::sqrt(8.0 * tol / a));
        if (!(step >= kMinStep))
            step = kMinStep;
        dt[k] = step;
    }
    // Each interval takes the smaller step of its two ends. Going up, dt[k] still holds its own
    // node's value when read, so a small step does not spread further left.
    for (int k = 1; k <= n; ++k)
        dt[k - 1] = std::min(dt[k - 1], dt[k]);

    std::vector<double> u;
    u.reserve(100);
    u.push_back(0.0);
    int last = 1;
    while (u.back() < 1.0) {
        const double cur = u.back();
        int q = n;
        for (int s = last; s <= n; ++s) {
            if (t[s] >= cur) {
                q = s;
                break;
            }
        }
        last = q;
        double next = cur + dt[q - 1];
        // A step that runs into later intervals must respect their limits too, so it is cut back
        // to t[s] + dt[s] where that is nearer. That is still at least kMinStep beyond cur, so the
        // loop ends.
        for (int s = q; s < n && t[s] < next; ++s) {
            if (t[s] + dt[s] < next)
                next = t[s] + dt[s];
        }
        u.push_back(next);
    }
    u.back() = 1.0;

    if (maxStep > 1e-10) {
        // Count the cut first so that the arrays are allocated once and a
        // step too small for the curve is refused.
        std::vector<double> pts(3 * u.size());
        for (size_t i = 0; i < u.size(); ++i)
            EvalBezierPoint(n, ctrl, u[i], pts.data() + 3 * i);
        double total = static_cast<double>(u.size());
        for (size_t i = 1; i < u.size(); ++i) {
            const double parts = std::trunc(Distance3D(pts.data() + 3 * (i - 1), pts.data() + 3 * i) / maxStep);
            // An unusable quotient counts as the full limit, which forces the refusal below and
            // keeps the later cast to int in range.
            total += std::isfinite(parts) ? parts : kMaxDiscretisationPoints;
        }
        if (total > kMaxDiscretisationPoints)
            return -1;
        std::vector<double> cut;
        cut.reserve(static_cast<size_t>(total));
        cut.push_back(u[0]);
        for (size_t i = 1; i < u.size(); ++i) {
            const double d = Distance3D(pts.data() + 3 * (i - 1), pts.data() + 3 * i);
            // A chord of 2.5 with maxStep 1 gives k = 3, so two parameters are inserted, evenly
            // spaced between its ends.
            const int k = static_cast<int>(std::trunc(d / maxStep)) + 1;
            for (int j = 1; j < k; ++j)
                cut.push_back(u[i - 1] + (u[i] - u[i - 1]) * j / k);
            cut.push_back(u[i]);
        }
        u.swap(cut);
    }

    const int count = static_cast<int>(u.size());
    out.count = count;
    out.points.assign(3 * u.size(), 0.0);
    out.params = u;
    for (int i = 0; i < count; ++i)
        EvalBezierPoint(n, ctrl, u[i], out.points.data() + 3 * i);
    return count;
}

std::unique_ptr<CCourbeBezier> ExtractBezierPiece(int count, const double* ctrl, double t0,
                                                  double t1)
{
    if (count < 4 || ctrl == nullptr)
        return nullptr;
    const int pieces = count / 3;
    auto snap = [](double& t) {
        const double whole = std::trunc(t + 0.5);
        if (std::fabs(t - whole) <= 1e-10)
            t = whole;
    };
    // The whole part of a parameter selects the piece and the fraction the place in it. Snapping
    // keeps rounding noise from adding a sliver of the neighbouring piece.
    snap(t0);
    snap(t1);
    // Written so that NaN parameters are refused too.
    if (!(t0 >= 0.0) || !(t1 <= pieces) || !(t0 < t1))
        return nullptr;
    const int i0 = static_cast<int>(std::trunc(t0));
    int i1 = static_cast<int>(std::trunc(t1));
    // A whole t1 is the end of the previous piece, not the start of the next: t0 = 0.5, t1 = 2
    // uses pieces 0 and 1, hence n = 7.
    if (t1 == static_cast<double>(i1))
        --i1;
    const int n = (i1 - i0 + 1) * 3 + 1;
    std::vector<double> p(ctrl + 3 * i0 * 3, ctrl + 3 * i0 * 3 + 3 * static_cast<size_t>(n));

    const double u0 = t0 - i0;
    // De Casteljau in place: going up, p[k + 1] still has the previous round's value. The part
    // after u0 remains, with p[3] unchanged, so the joint to the next piece holds.
    if (u0 > 1e-10) {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k <= 2 - r; ++k)
                for (int c = 0; c < 3; ++c)
                    p[3 * k + c] = u0 * p[3 * (k + 1) + c] + (1.0 - u0) * p[3 * k + c];
    }
    double u1 = t1 - i1;
    // With its start cut off, a single piece runs from 0 to 1 over what is left, so u1 is
    // rescaled: 0.25 to 0.75 gives 0.5 / 0.75 = 2/3.
    if (i0 == i1)
        u1 = (u1 - u0) / (1.0 - u0);
    // The same blending, downwards, keeps the part before u1 and leaves last[0] unchanged.
    if (u1 < 0.9999999999) {
        double* last = p.data() + 3 * (n - 4);
        for (int r = 0; r < 3; ++r)
            for (int k = 3; k >= r + 1; --k)
                for (int c = 0; c < 3; ++c)
                    last[3 * k + c] = u1 * last[3 * k + c] + (1.0 - u1) * last[3 * (k - 1) + c];
    }
    auto curve = std::make_unique<CCourbeBezier>();
    curve->SetControlPoints(n, p.data());
    return curve;
}

int FitBezierThroughPoints(int n, const double* points, double* out)
{
    if (n < 2)
        return -1;
    const int m = 3 * n - 2;
    std::vector<double> C(3 * static_cast<size_t>(m), 0.0);
    auto P = [&](int k) { return points + 3 * k; };
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c)
            C[3 * (3 * k) + c] = P(k)[c];
    if (n == 2) {
        for (int c = 0; c < 3; ++c) {
            const double d = P(1)[c] - P(0)[c];
            C[3 + c] = P(0)[c] + d / 3.0;
            C[6 + c] = P(1)[c] - d / 3.0;
        }
    } else {
        auto unit = [](double v[3]) {
            const double l = Norm3D(v);
            // A zero vector, from coincident points or an exact reversal of direction, becomes the
            // X axis to avoid dividing by zero.
            if (l <= 1e-10) {
                v[0] = 1.0;
                v[1] = 0.0;
                v[2] = 0.0;
            } else {
                for (int c = 0; c < 3; ++c)
                    v[c] /= l;
            }
        };
        for (int i = 1; i < n - 1; ++i) {
            double u1[3], u2[3], T[3];
            Sub3D(P(i), P(i - 1), u1);
            Sub3D(P(i + 1), P(i), u2);
            const double l1 = Norm3D(u1);
            const double l2 = Norm3D(u2);
            unit(u1);
            unit(u2);
            // The tangent bisects the two chord directions. Both handles of P(i) lie along it on
            // opposite sides, each a third of its own chord long; l1 and l2 were taken before unit
            // overwrote the vectors.
            Add3D(u1, u2, T);
            unit(T);
            for (int c = 0; c < 3; ++c) {
                C[3 * (3 * i - 1) + c] = P(i)[c] - l1 * T[c] / 3.0;
                C[3 * (3 * i + 1) + c] = P(i)[c] + l2 * T[c] / 3.0;
            }
        }
        // The end pieces mirror their only inner control point about the chord.
        auto mirror = [](const double v[3], const double w[3], double out[3]) {
            const double L2 = Dot3D(v, v);
            const double k = std::sqrt(L2) <= 1e-10 ? 0.0 : 2.0 * Dot3D(v, w) / L2;
            for (int c = 0; c < 3; ++c)
                out[c] = k * v[c] - w[c];
        };
        double v[3], w[3], r[3];
        // With P(0) = (0, 0), P(1) = (3, 0) and inner handle (2, 1), w is (1, -1), k is 2/3 and r
        // is (1, 1), which puts the first handle at (1, 1). C[6] must already be set by the loop
        // above.
        Sub3D(P(1), P(0), v);
        Sub3D(P(1), &C[6], w);
        mirror(v, w, r);
        for (int c = 0; c < 3; ++c)
            C[3 + c] = P(0)[c] + r[c];
        Sub3D(&C[3 * (m - 1)], &C[3 * (m - 4)], v);
        Sub3D(&C[3 * (m - 3)], &C[3 * (m - 4)], w);
        mirror(v, w, r);
        for (int c = 0; c < 3; ++c)
            C[3 * (m - 2) + c] = C[3 * (m - 1) + c] - r[c];
    }
    std::copy(C.begin(), C.end(), out);
    return m;
}

int BezierThroughPoints(int n, const double* points, double* out, int mode)
{
    if (n < 2 || n > kMaxBezierControlPoints)
        return -1;
    std::vector<double> t(static_cast<size_t>(n), 0.0);
    if (mode == 1) {
        double total = 0.0;
        for (int k = 1; k < n; ++k) {
            total += Distance3D(points + 3 * (k - 1), points + 3 * k);
            t[k] = total;
        }
        if (!(total > 0.0))
            return -1;
        for (int k = 1; k < n; ++k)
            t[k] /= total;
    } else {
        for (int k = 0; k < n; ++k)
            t[k] = static_cast<double>(k) / (n - 1);
    }
    const int p = n - 1;
    std::vector<double> A0(static_cast<size_t>(n * n));
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i <= p; ++i) {
            // Row k holds the weight of every control point at t[k], so solving the system makes
            // the curve pass through point k at that parameter.
            double w = BezierBinomial(p, i);
            for (int j = 0; j < i; ++j)
                w *= t[k];
            for (int j = 0; j < p - i; ++j)
                w *= (1.0 - t[k]);
            A0[k * n + i] = w;
        }
    }
    std::vector<double> result(3 * static_cast<size_t>(n));
    for (int c = 0; c < 3; ++c) {
        // Each axis gets a fresh copy of the matrix, so whatever the solver leaves in it cannot
        // affect the next axis.
        std::vector<double> A = A0;
        std::vector<double> b(static_cast<size_t>(n));
        std::vector<double> x(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            b[k] = points[3 * k + c];
        if (SolveLinearSystem(n, A.data(), x.data(), b.data()) != 0)
            return -1;
        for (int k = 0; k < n; ++k)
            result[3 * k + c] = x[k];
    }
    // Written once all three axes are solved; a failure leaves out untouched.
    std::copy(result.begin(), result.end(), out);
    return 0;
}
