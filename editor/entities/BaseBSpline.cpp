/*
 * Computes, for one parameter value, the B-spline basis functions that are non-zero on its knot
 * span, together with their derivatives. Evaluate finds the span, builds a triangle of values and
 * knot differences, derives the derivatives from that triangle and leaves the results in the table
 * and the first index. GetBasis only reads that table, so results must be taken before the next
 * Evaluate replaces them.
 */
#include "editor/entities/BaseBSpline.h"

#include <algorithm>
#include <cstring>

CBaseBSpline::CBaseBSpline(int order, int poleCount, const double* knots)
    : m_order(order), m_poleCount(poleCount), m_knots(order <= kMaxOrder ? knots : nullptr)
{
    std::memset(m_table, 0, sizeof(m_table));
}

double CBaseBSpline::GetBasis(int j, int d) const
{
    if (j < 0 || j >= kMaxOrder || d < 0 || d >= kMaxOrder)
        return 0.0;
    return m_table[j][d];
}

namespace {

// a / b, with 0 for an empty knot interval (only reached through knot
// vectors whose spans are all empty).
double SafeDivide(double a, double b) { return b != 0.0 ? a / b : 0.0; }

}  // namespace

int CBaseBSpline::Evaluate(int derivativeOrder, double u)
{
    std::memset(m_table, 0, sizeof(m_table));
    const int k = m_order;
    const int n = m_poleCount;
    // The first index is not touched on this path and keeps the value of the previous call.
    if (m_knots == nullptr || k < 1 || k > kMaxOrder || n < k || derivativeOrder < 0)
        return -1;
    const double* t = m_knots;

    // Span s runs from t[s - 1] to t[s], s = k .. n.
    int s;
    // With order 2, four poles and knots 0, 0, 0, 1, 2, 2, u = 0 starts at s = 2, whose span is
    // empty, and stops at s = 3.
    if (u <= t[k - 1]) {
        s = k;
        while (s < n && t[s - 1] == t[s])
            ++s;
    } else {
        s = 0;  // set below
    }
    if (u >= t[n - 1]) {
        s = n;
        while (s > k && t[s - 1] == t[s])
            --s;
    } else if (!(u <= t[k - 1])) {
        int lo = k, hi = n;
        // Keeps t[lo - 1] <= u < t[hi - 1], so the span found is never empty, even among repeated
        // knots.
        while (lo + 1 < hi) {
            const int mid = (lo + hi) / 2;
            if (u >= t[mid - 1])
                lo = mid;
            else
                hi = mid;
        }
        s = lo;
    }
    m_first = s - k;

    // Cox-de Boor triangle with the knot differences kept (Piegl and Tiller,
    // algorithm A2.3), p = k - 1, span index i = s - 1.
    const int p = k - 1;
    double ndu[kMaxOrder][kMaxOrder];
    double left[kMaxOrder], right[kMaxOrder];
    ndu[0][0] = 1.0;
    for (int e = 1; e <= p; ++e) {
        left[e] = u - t[s - e];
        right[e] = t[s + e - 1] - u;
        double saved = 0.0;
        for (int r = 0; r < e; ++r) {
            // The parameter cancels out, which leaves t[s + r] - t[s + r - e]. For order 2, knots
            // 0, 0, 1, 1 and u = 0.25, the two values become 0.75 and 0.25.
            ndu[e][r] = right[r + 1] + left[e - r];  // lower triangle: knot differences
            const double temp = SafeDivide(ndu[r][e - 1], ndu[e][r]);
            ndu[r][e] = saved + right[r + 1] * temp;
            saved = left[e - r] * temp;
        }
        ndu[e][e] = saved;
    }
    for (int j = 0; j <= p; ++j)
        m_table[j][0] = ndu[j][p];

    const int top = std::min(derivativeOrder, p);
    if (top == 0)
        return 0;
    // Two rows are enough: the coefficients of derivative d need just those of d - 1, and the swap
    // exchanges their roles.
    double a[2][kMaxOrder];
    for (int r = 0; r <= p; ++r) {
        int s1 = 0, s2 = 1;
        a[0][0] = 1.0;
        for (int d = 1; d <= top; ++d) {
            double value = 0.0;
            const int rk = r - d;
            const int pk = p - d;
            if (r >= d) {
                a[s2][0] = SafeDivide(a[s1][0], ndu[pk + 1][rk]);
                value = a[s2][0] * ndu[rk][pk];
            }
            const int j1 = (rk >= -1) ? 1 : -rk;
            const int j2 = (r - 1 <= pk) ? d - 1 : p - r;
            for (int j = j1; j <= j2; ++j) {
                a[s2][j] = SafeDivide(a[s1][j] - a[s1][j - 1], ndu[pk + 1][rk + j]);
                value += a[s2][j] * ndu[rk + j][pk];
            }
            if (r <= pk) {
                a[s2][d] = SafeDivide(-a[s1][d - 1], ndu[pk + 1][r]);
                value += a[s2][d] * ndu[r][pk];
            }
            m_table[r][d] = value;
            std::swap(s1, s2);
        }
    }
    // The factor is p! / (p - d)!; for degree 3 it runs 3, 6, 6.
    double factor = p;
    for (int d = 1; d <= top; ++d) {
        for (int j = 0; j <= p; ++j)
            m_table[j][d] *= factor;
        factor *= (p - d);
    }
    return 0;
}
