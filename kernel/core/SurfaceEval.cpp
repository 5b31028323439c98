/*
 * Evaluates points and partial derivatives up to second order on polynomial Bezier patches and on
 * rational B-spline surfaces. The Bezier functions weight the poles by products of two Bernstein
 * values and take derivatives from differences of neighbouring poles. The NURBS functions first go
 * through PrepareBasis, which validates the record, finds one knot span per direction and fills
 * the basis tables; then only the (degU + 1) by (degV + 1) poles acting on that span are summed.
 * Nothing is kept between calls except constant tables.
 */
#include "kernel/core/SurfaceEval.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace kernel {

namespace {

// Binomial coefficients of rows 0..10.
struct BinomialTable {
    double c[kMaxSpoleDegree + 1][kMaxSpoleDegree + 1] = {};
    constexpr BinomialTable() {
        for (int n = 0; n <= kMaxSpoleDegree; ++n) {
            c[n][0] = c[n][n] = 1;
            // Pascal's rule reads row n - 1, so the rows have to be filled in ascending order; row
            // 4 comes out as 1 4 6 4 1.
            for (int i = 1; i < n; ++i) c[n][i] = c[n - 1][i - 1] + c[n - 1][i];
        }
    }
};
constexpr BinomialTable kBinomial;

// B(i, n, t) for i = 0..n into b; n in 0..10.
void Bernstein(int n, double t, double* b) {
    double tp[kMaxSpoleDegree + 1], sp[kMaxSpoleDegree + 1];
    // Both power tables start at 1, so t = 0, t = 1 and n = 0 need no special case. For n = 2 and
    // t = 0.25 the result is 0.5625, 0.375, 0.0625, which sums to 1.
    tp[0] = sp[0] = 1;
    for (int i = 1; i <= n; ++i) {
        tp[i] = tp[i - 1] * t;
        sp[i] = sp[i - 1] * (1 - t);
    }
    for (int i = 0; i <= n; ++i) b[i] = kBinomial.c[n][i] * tp[i] * sp[n - i];
}

// Poles are packed x, y, z with j running fastest: with nv = 4, pole (1, 2) starts at real (1 * 4
// + 2) * 3 = 18.
inline const double* Pole(const SpoleData& s, int i, int j) { return &s.poles[(size_t(i) * s.nv + j) * 3]; }

}  // namespace

int EvaluateBezierPatch(const SpoleData& s, double u, double v, double out[3]) {
    // Must precede Bernstein, whose degree indexes fixed arrays of kMaxSpoleDegree + 1 values. On
    // failure out is left untouched.
    if (!SpoleIsConsistent(s)) return -1;
    double bu[kMaxSpoleDegree + 1], bv[kMaxSpoleDegree + 1];
    Bernstein(s.degU, u, bu);
    Bernstein(s.degV, v, bv);
    out[0] = out[1] = out[2] = 0;
    for (int i = 0; i < s.nu; ++i)
        for (int j = 0; j < s.nv; ++j) {
            const double w = bu[i] * bv[j];
            const double* p = Pole(s, i, j);
            for (int k = 0; k < 3; ++k) out[k] += w * p[k];
        }
    return 0;
}

int EvaluateBezierDerivatives(const SpoleData& s, double u, double v, double out[18]) {
    // Cleared before the check, so a failed call hands back zeros and the sums below can
    // accumulate straight into their slots.
    std::memset(out, 0, sizeof(double) * 18);
    if (EvaluateBezierPatch(s, u, v, out) != 0) return -1;
    const int du = s.degU, dv = s.degV;
    double bu[kMaxSpoleDegree + 1], bv[kMaxSpoleDegree + 1];
    double bu1[kMaxSpoleDegree + 1], bv1[kMaxSpoleDegree + 1];
    double bu2[kMaxSpoleDegree + 1], bv2[kMaxSpoleDegree + 1];
    Bernstein(du, u, bu);
    Bernstein(dv, v, bv);
    Bernstein(du - 1, u, bu1);
    Bernstein(dv - 1, v, bv1);
    // A direction of degree 1 has no basis two degrees lower: the array stays unset and the
    // matching sum is skipped, leaving that second derivative at 0.
    if (du >= 2) Bernstein(du - 2, u, bu2);
    if (dv >= 2) Bernstein(dv - 2, v, bv2);
    double* Su = out + 3;
    double* Sv = out + 6;
    double* Suu = out + 9;
    double* Suv = out + 12;
    double* Svv = out + 15;
    for (int i = 0; i < du; ++i)
        for (int j = 0; j <= dv; ++j) {
            // Differentiating lowers the degree by one and replaces poles by their differences,
            // scaled by the degree: a cubic sums three differences per column, each times 3.
            const double w = du * bu1[i] * bv[j];
            for (int k = 0; k < 3; ++k) Su[k] += w * (Pole(s, i + 1, j)[k] - Pole(s, i, j)[k]);
        }
    for (int i = 0; i <= du; ++i)
        for (int j = 0; j < dv; ++j) {
            const double w = dv * bu[i] * bv1[j];
            for (int k = 0; k < 3; ++k) Sv[k] += w * (Pole(s, i, j + 1)[k] - Pole(s, i, j)[k]);
        }
    if (du >= 2)
        for (int i = 0; i + 2 <= du; ++i)
            for (int j = 0; j <= dv; ++j) {
                // Second differences carry the factor du * (du - 1), which is 6 for a cubic.
                const double w = du * (du - 1) * bu2[i] * bv[j];
                for (int k = 0; k < 3; ++k)
                    Suu[k] += w * (Pole(s, i + 2, j)[k] - 2 * Pole(s, i + 1, j)[k] + Pole(s, i, j)[k]);
            }
    if (dv >= 2)
        for (int i = 0; i <= du; ++i)
            for (int j = 0; j + 2 <= dv; ++j) {
                const double w = dv * (dv - 1) * bu[i] * bv2[j];
                for (int k = 0; k < 3; ++k)
                    Svv[k] += w * (Pole(s, i, j + 2)[k] - 2 * Pole(s, i, j + 1)[k] + Pole(s, i, j)[k]);
            }
    for (int i = 0; i < du; ++i)
        for (int j = 0; j < dv; ++j) {
            // On a bilinear patch the weight is 1 everywhere, so Suv is the constant P11 - P10 -
            // P01 + P00.
            const double w = du * dv * bu1[i] * bv1[j];
            for (int k = 0; k < 3; ++k)
                Suv[k] += w * (Pole(s, i + 1, j + 1)[k] - Pole(s, i + 1, j)[k] - Pole(s, i, j + 1)[k] +
                               Pole(s, i, j)[k]);
        }
    return 0;
}

int FindNurbsSpan(const double* k, int n, int p, double t) {
    if (n <= p) return -1;
    int span;
    // At or before the domain start, take the first span from p upwards that has length. The
    // parameter itself is not clamped, so a t outside the domain extrapolates the end span.
    if (t <= k[p]) {
        span = p;
        while (span < n - 1 && !(k[span + 1] > k[span])) ++span;
    } else if (t >= k[n - 1]) {
        // Covers the last span and everything beyond it, stepping back over repeated knots. With
        // knots 0 0 0 1 1 2 2 2, n = 5 and p = 2, t = 1 gives span 4 at once, while t = 0.5 goes
        // to the search below and gives 2.
        span = n - 1;
        while (span > p && !(k[span + 1] > k[span])) --span;
    } else {
        int lo = p, hi = n - 1;  // k[lo] <= t < k[hi]
        while (hi - lo > 1) {
            int mid = (lo + hi) / 2;
            if (t < k[mid]) hi = mid;
            else lo = mid;
        }
        span = lo;
    }
    // Still empty here means that no usable span was found; DersBasis relies on a span of non-zero
    // length.
    if (!(k[span + 1] > k[span])) return -1;
    return span;
}

namespace {

constexpr int kMaxOrder = kMaxNurbsOrder;

// Basis functions and their derivatives up to order nd at t (The NURBS Book, A2.3):
// ders[d][r] for r = 0..p.
void DersBasis(const double* k, int span, int p, double t, int nd, double ders[3][kMaxOrder]) {
    // One square table serves two purposes: on and above the diagonal, ndu[r][j] is basis function
    // r of degree j; below it, ndu[j][r] is the knot difference that divided it.
    double ndu[kMaxOrder][kMaxOrder];
    double left[kMaxOrder], right[kMaxOrder];
    ndu[0][0] = 1;
    for (int j = 1; j <= p; ++j) {
        left[j] = t - k[span + 1 - j];
        right[j] = k[span + j] - t;
        double saved = 0;
        for (int r = 0; r < j; ++r) {
            ndu[j][r] = right[r + 1] + left[j - r];
            // A zero knot difference counts as a zero term, the usual 0/0 convention for repeated
            // knots. Each ratio feeds two neighbouring functions, and saved carries the second
            // share to the next r.
            double temp = ndu[j][r] != 0 ? ndu[r][j - 1] / ndu[j][r] : 0;
            ndu[r][j] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        ndu[j][j] = saved;
    }
    for (int d = 0; d < 3; ++d)
        for (int r = 0; r < kMaxOrder; ++r) ders[d][r] = 0;
    for (int j = 0; j <= p; ++j) ders[0][j] = ndu[j][p];
    double a[2][kMaxOrder];
    for (int r = 0; r <= p; ++r) {
        // The two rows of a hold the coefficients of the previous and the current derivative order
        // and swap roles after each d.
        int s1 = 0, s2 = 1;
        a[0][0] = 1;
        for (int d = 1; d <= nd; ++d) {
            double dd = 0;
            int rk = r - d, pk = p - d;
            if (r >= d) {
                a[s2][0] = ndu[pk + 1][rk] != 0 ? a[s1][0] / ndu[pk + 1][rk] : 0;
                dd = a[s2][0] * ndu[rk][pk];
            }
            // j1 and j2 keep rk + j inside the table. For p = 3, r = 0, d = 2 they are 2 and 1, so
            // the loop is empty and only the last term counts.
            int j1 = rk >= -1 ? 1 : -rk;
            int j2 = (r - 1 <= pk) ? d - 1 : p - r;
            for (int j = j1; j <= j2; ++j) {
                a[s2][j] = ndu[pk + 1][rk + j] != 0 ? (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j] : 0;
                dd += a[s2][j] * ndu[rk + j][pk];
            }
            if (r <= pk) {
                a[s2][d] = ndu[pk + 1][r] != 0 ? -a[s1][d - 1] / ndu[pk + 1][r] : 0;
                dd += a[s2][d] * ndu[r][pk];
            }
            ders[d][r] = dd;
            std::swap(s1, s2);
        }
    }
    // The sums above lack the factor p! / (p - d)!; for p = 3 it is 3 for the first derivative and
    // 6 for the second.
    int f = p;
    for (int d = 1; d <= nd; ++d) {
        for (int j = 0; j <= p; ++j) ders[d][j] *= f;
        f *= (p - d);
    }
}

// Shared front end: checks, spans and basis functions with nd derivatives per direction.
struct NurbsBasis {
    int spanU = 0, spanV = 0, ndU = 0, ndV = 0;
    double Nu[3][kMaxOrder], Nv[3][kMaxOrder];
};

int PrepareBasis(const NurbsData& n, double u, double v, int wantDerivs, NurbsBasis& b) {
    // DersBasis works in fixed arrays of kMaxOrder entries, so the degree limit has to hold before
    // anything is computed.
    if (n.degU + 1 >= kMaxNurbsOrder || n.degV + 1 >= kMaxNurbsOrder) return -1;
    if (!NurbsIsConsistent(n)) return -1;
    b.spanU = FindNurbsSpan(n.knotsU.data(), n.nu, n.degU, u);
    b.spanV = FindNurbsSpan(n.knotsV.data(), n.nv, n.degV, v);
    if (b.spanU < 0 || b.spanV < 0) return -1;
    // The order is capped at 2 by the three rows of Nu and Nv, and at the degree because DersBasis
    // would otherwise form a negative index p - d.
    b.ndU = wantDerivs ? std::min(n.degU, 2) : 0;
    b.ndV = wantDerivs ? std::min(n.degV, 2) : 0;
    DersBasis(n.knotsU.data(), b.spanU, n.degU, u, b.ndU, b.Nu);
    DersBasis(n.knotsV.data(), b.spanV, n.degV, v, b.ndV, b.Nv);
    return 0;
}

}  // namespace

int EvaluateNurbsPoint(const NurbsData& n, double u, double v, double out[3]) {
    NurbsBasis b;
    if (PrepareBasis(n, u, v, 0, b) != 0) return -1;
    double A[3] = {0, 0, 0}, W = 0;
    for (int i = 0; i <= n.degU; ++i) {
        const int pi = b.spanU - n.degU + i;
        for (int j = 0; j <= n.degV; ++j) {
            const int pj = b.spanV - n.degV + j;
            const double* P = &n.poles[(size_t(pi) * n.nv + pj) * 4];
            const double f = P[3] * b.Nu[0][i] * b.Nv[0][j];
            A[0] += f * P[0];
            A[1] += f * P[1];
            A[2] += f * P[2];
            W += f;
        }
    }
    // The quotient is undefined when the weights cancel; out has not been written at this point.
    if (std::fabs(W) < 1e-12) return -1;
    for (int k = 0; k < 3; ++k) out[k] = A[k] / W;
    return 0;
}

int EvaluateNurbsDerivatives(const NurbsData& n, double u, double v, double out[3][3][3]) {
    std::memset(out, 0, sizeof(double) * 27);
    NurbsBasis b;
    if (PrepareBasis(n, u, v, 1, b) != 0) return -1;
    double A[3][3][3] = {}, W[3][3] = {};
    for (int i = 0; i <= n.degU; ++i) {
        const int pi = b.spanU - n.degU + i;
        for (int j = 0; j <= n.degV; ++j) {
            const int pj = b.spanV - n.degV + j;
            const double* P = &n.poles[(size_t(pi) * n.nv + pj) * 4];
            for (int k = 0; k <= b.ndU; ++k)
                for (int l = 0; l <= b.ndV && k + l <= 2; ++l) {
                    const double f = P[3] * b.Nu[k][i] * b.Nv[l][j];
                    A[k][l][0] += f * P[0];
                    A[k][l][1] += f * P[1];
                    A[k][l][2] += f * P[2];
                    W[k][l] += f;
                }
        }
    }
    if (std::fabs(W[0][0]) < 1e-12) return -1;
    // Binomial coefficients for the quotient rule: A = W * S is differentiated and solved for the
    // newest derivative of S.
    static constexpr double C[3][3] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 1}};
    for (int k = 0; k <= b.ndU; ++k)
        for (int l = 0; l <= b.ndV && k + l <= 2; ++l) {
            double t[3] = {A[k][l][0], A[k][l][1], A[k][l][2]};
            // Only lower derivatives already in out are used, which is why k and l must ascend.
            // For k = 2, l = 0 this yields (A20 - 2 * W10 * S10 - W20 * S00) / W00.
            for (int j = 1; j <= l; ++j)
                for (int c = 0; c < 3; ++c) t[c] -= C[l][j] * W[0][j] * out[k][l - j][c];
            for (int i = 1; i <= k; ++i) {
                for (int c = 0; c < 3; ++c) t[c] -= C[k][i] * W[i][0] * out[k - i][l][c];
                for (int j = 1; j <= l; ++j)
                    for (int c = 0; c < 3; ++c) t[c] -= C[k][i] * C[l][j] * W[i][j] * out[k - i][l - j][c];
            }
            for (int c = 0; c < 3; ++c) out[k][l][c] = t[c] / W[0][0];
        }
    return 0;
}

}  // namespace kernel
