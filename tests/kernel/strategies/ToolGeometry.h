/*
 * Measures how deep a ball sinks into a triangle mesh by finding its centre's distance to the
 * nearest facet. The mesh query skips facets out of reach and passes the rest to the
 * point-triangle routine, keeping the smallest squared distance. Neither function holds state, and
 * a square root is taken once, at the end.
 */
#pragma once
// Exact distances between a ball tool and a triangle mesh, for the strategy property tests.
#include <algorithm>
#include <cmath>
#include <vector>

namespace kernel::testing {

// Squared distance from p to the triangle abc.
inline double PointTriangleDistance2(const double* p, const double* a, const double* b, const double* c) {
    auto sub = [](const double* u, const double* v, double* o) {
        o[0] = u[0] - v[0], o[1] = u[1] - v[1], o[2] = u[2] - v[2];
    };
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    double ab[3], ac[3], ap[3], q[3];
    sub(b, a, ab), sub(c, a, ac), sub(p, a, ap);
    auto at = [&](double v, double w) {
        for (int k = 0; k < 3; ++k) q[k] = a[k] + ab[k] * v + ac[k] * w;
    };
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    // The nearest corner, edge or interior is picked by the signs of dot products; each later test
    // relies on the earlier ones having failed.
    if (d1 <= 0 && d2 <= 0) {
        at(0, 0);
    } else {
        double bp[3];
        sub(p, b, bp);
        const double d3 = dot(ab, bp), d4 = dot(ac, bp);
        double cp[3];
        sub(p, c, cp);
        const double d5 = dot(ab, cp), d6 = dot(ac, cp);
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0 && d4 <= d3) {
            at(1, 0);
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            // d1 - d3 is the squared length of ab: with length 4 and p projecting 1 from a, 4 / (4
            // + 12) = 0.25.
            at(d1 / (d1 - d3), 0);
        } else if (d6 >= 0 && d5 <= d6) {
            at(0, 1);
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            at(0, d2 / (d2 - d6));
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
            at(1 - w, w);
        } else {
            const double den = 1 / (va + vb + vc);
            at(vb * den, vc * den);
        }
    }
    double d[3];
    sub(p, q, d);
    return dot(d, d);
}

// How deep a ball of radius r centred at p sinks into the facets (0 when clear).
inline double BallPenetration(const std::vector<double>& facets, const double* p, double r) {
    // Starting at r squared caps the search, so the result runs from 0 to r, reached with the
    // centre on a facet.
    double best = r * r;
    // Each facet takes 12 doubles: three corners, then three values not read here.
    for (size_t f = 0; f < facets.size(); f += 12) {
        const double* a = &facets[f];
        const double* b = a + 3;
        const double* c = a + 6;
        bool far = false;
        for (int k = 0; k < 3 && !far; ++k) {
            const double lo = std::min({a[k], b[k], c[k]}), hi = std::max({a[k], b[k], c[k]});
            far = p[k] < lo - r || p[k] > hi + r;
        }
        if (far) continue;
        best = std::min(best, PointTriangleDistance2(p, a, b, c));
    }
    return r - std::sqrt(best);
}

}  // namespace kernel::testing
