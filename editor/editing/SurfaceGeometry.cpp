/*
 * Computes point grids for lofted and swept surfaces from plain arrays of x, y, z doubles, without
 * touching the document. The sweep places copies of the profile along the guide as rows, adds
 * turned rows at sharp corners, then joins the rows by Bezier lines through the profile's anchors.
 * The parallelogram rule runs last, because it derives the inner patch points from those rows and
 * lines. A loft calls LoftKnots first, to cut its profiles alike, and finishes with the same rule.
 */
#include "editor/editing/SurfaceGeometry.h"

#include "editor/entities/CurveTools.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace editing {

namespace {

constexpr double kZero = 1e-10;
constexpr double kSixtyDegrees = 1.0471975511965967;

// Points are stored line after line, nv to a line, three doubles each. The pointer is lost when
// the grid is resized.
double* Pt(std::vector<double>& grid, int nv, int line, int column)
{
    return grid.data() + 3 * (static_cast<size_t>(line) * nv + column);
}

// One row: the profile placed at a guide point, facing the XY direction t.
std::vector<double> PlaceRow(int n, const double* q, const double at[3], double tx, double ty)
{
    std::vector<double> row(3 * static_cast<size_t>(n));
    for (int b = 0; b < n; ++b) {
        const double* p = q + 3 * b;
        // (ty, -tx) is the right-hand normal of t, so p[0] goes sideways and p[1] forward. With t
        // = (1, 0), the local point (2, 0, 5) lands at the guide point plus (0, -2, 5).
        row[3 * b] = at[0] + p[0] * ty + p[1] * tx;
        row[3 * b + 1] = at[1] - p[0] * tx + p[1] * ty;
        row[3 * b + 2] = at[2] + p[2];
    }
    return row;
}

// The row turned about the vertical through c by angle (radians).
std::vector<double> TurnRow(const std::vector<double>& row, const double c[3], double angle)
{
    std::vector<double> out(row);
    const double cs = std::cos(angle), sn = std::sin(angle);
    for (size_t b = 0; b < row.size(); b += 3) {
        const double dx = row[b] - c[0], dy = row[b + 1] - c[1];
        out[b] = c[0] + cs * dx - sn * dy;
        out[b + 1] = c[1] + sn * dx + cs * dy;
    }
    return out;
}

// Fails on a vertical or zero direction and then leaves ux and uy untouched, so the result must be
// tested.
bool UnitXY(double x, double y, double& ux, double& uy)
{
    const double l = std::hypot(x, y);
    if (l < kZero)
        return false;
    ux = x / l;
    uy = y / l;
    return true;
}

double Cross2(const double* a, const double* b, const double* c)
{
    // (A - B) x (A - C) in XY.
    return (a[0] - b[0]) * (a[1] - c[1]) - (a[1] - b[1]) * (a[0] - c[0]);
}
// For collinear points, negative when A lies between B and C.
double Dot2(const double* a, const double* b, const double* c)
{
    return (a[0] - b[0]) * (a[0] - c[0]) + (a[1] - b[1]) * (a[1] - c[1]);
}

// How the rows from one span to the next are joined.
struct Span {
    enum Kind { kStraight, kCurved, kCorner } kind;
    // Row where the span starts; its last row is also the first row of the next span.
    int firstRow;
    double centre[3];
    double angle;  // corner step, signed
};

}  // namespace

std::vector<double> LoftKnots(const std::vector<int>& counts)
{
    std::vector<int> s(counts);
    long long L = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        // L becomes a common multiple of the counts; factors it already holds are divided out of
        // later counts to keep it small. It need not be the least one: 4 and 6 give 24.
        if (s[i] <= 1)
            continue;
        L *= s[i];
        for (size_t j = i + 1; j < s.size(); ++j) {
            if (s[j] % s[i] == 0)
                s[j] /= s[i];
            else if (s[i] % s[j] == 0)
                s[j] = 1;
        }
    }
    // Whole marks out of L are exact, so equal fractions such as 1/2 and 2/4 merge in the set.
    // Counts 2 and 3 give L = 6, marks 0, 2, 3, 4, 6 and knots 0, 1/3, 1/2, 2/3, 1.
    std::set<long long> marks{0, L};
    for (int S : counts)
        for (int v = 1; v < S; ++v)
            marks.insert(v * L / S);
    std::vector<double> knots;
    for (long long m : marks)
        knots.push_back(static_cast<double>(m) / static_cast<double>(L));
    return knots;
}

void ApplyParallelogramRule(std::vector<double>& grid, int nu, int nv)
{
    for (int c = 0; c + 3 < nu; c += 3) {
        for (int i = 0; i + 3 < nv; i += 3) {
            for (int k = 0; k < 3; ++k) {
                const int l0 = c, l1 = c + 1, l2 = c + 2, l3 = c + 3;
                // Each inner point completes a parallelogram with the nearest patch corner and
                // that corner's two border neighbours, which makes the twist there zero. Only
                // inner points are written, so patch order is free, but the borders must be filled
                // beforehand.
                Pt(grid, nv, l1, i + 1)[k] = Pt(grid, nv, l0, i + 1)[k] + Pt(grid, nv, l1, i)[k] - Pt(grid, nv, l0, i)[k];
                Pt(grid, nv, l1, i + 2)[k] =
                    Pt(grid, nv, l0, i + 2)[k] + Pt(grid, nv, l1, i + 3)[k] - Pt(grid, nv, l0, i + 3)[k];
                Pt(grid, nv, l2, i + 1)[k] = Pt(grid, nv, l2, i)[k] + Pt(grid, nv, l3, i + 1)[k] - Pt(grid, nv, l3, i)[k];
                Pt(grid, nv, l2, i + 2)[k] =
                    Pt(grid, nv, l2, i + 3)[k] + Pt(grid, nv, l3, i + 2)[k] - Pt(grid, nv, l3, i + 3)[k];
            }
        }
    }
}

int SweepProfileAlongCurve(int n, const double* q, int g, const double* G, std::vector<double>& grid)
{
    if (n < 4 || (n - 1) % 3 != 0 || g < 4 || (g - 1) % 3 != 0)
        return -1;
    double p[3], d1[3], d2[3];
    if (EvalBezierDerivatives(4, G, 0.0, p, d1, d2) != 0)
        return -1;
    const int s = (g - 1) / 3;
    const double* last = G + 3 * (g - 1);
    const bool closed = std::hypot(G[0] - last[0], G[1] - last[1], G[2] - last[2]) < kZero;

    std::vector<std::vector<double>> rows;
    std::vector<Span> spans;
    for (int i = 0; i < s; ++i) {
        const double* A = G + 9 * i;
        const double *B = A + 3, *C = A + 6, *D = A + 9;
        const bool straight = std::fabs(Cross2(A, B, C)) < kZero && Dot2(A, B, C) >= 0 &&
                              std::fabs(Cross2(A, B, D)) < kZero && Dot2(A, B, D) >= 0;
        std::vector<std::vector<double>> seg;
        if (straight) {
            double tx, ty;
            if (!UnitXY(D[0] - A[0], D[1] - A[1], tx, ty))
                return -1;
            seg.push_back(PlaceRow(n, q, A, tx, ty));
            seg.push_back(PlaceRow(n, q, D, tx, ty));
        } else {
            // Four rows facing the tangent give the later fit three cubic pieces for this segment.
            for (double t : {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}) {
                double tx, ty;
                if (EvalBezierDerivatives(4, A, t, p, d1, d2) != 0 || !UnitXY(d1[0], d1[1], tx, ty))
                    return -1;
                seg.push_back(PlaceRow(n, q, p, tx, ty));
            }
        }
        if (rows.empty())
            rows.push_back(seg[0]);
        else
            rows.back() = seg[0];
        // The joint row is shared, and the new segment's facing has just replaced the old one, so
        // the span starts at the last row present.
        spans.push_back({straight ? Span::kStraight : Span::kCurved, static_cast<int>(rows.size()) - 1, {}, 0.0});
        rows.insert(rows.end(), seg.begin() + 1, seg.end());

        // The turn to the next segment.
        const bool hasNext = i + 1 < s || closed;
        if (!hasNext)
            continue;
        const double* E = i + 1 < s ? D : G;
        const double* F = E + 3;
        // Both directions point backwards along the guide, so the angle between them equals the
        // turn from arriving to leaving.
        const double e[2] = {C[0] - D[0], C[1] - D[1]};
        const double f[2] = {E[0] - F[0], E[1] - F[1]};
        const double le = std::hypot(e[0], e[1]), lf = std::hypot(f[0], f[1]);
        if (le < kZero || lf < kZero)
            continue;
        // Rounding can push the cosine just past 1, where acos would give NaN.
        double a = std::acos(std::clamp((e[0] * f[0] + e[1] * f[1]) / (le * lf), -1.0, 1.0));
        if (e[0] * f[1] - e[1] * f[0] < 0)
            a = -a;
        // Truncation leaves turns under 60 degrees without a corner span, and the loop then never
        // divides by zero. A turn of 150 degrees makes two steps of 75.
        const int steps = static_cast<int>(std::fabs(a) / kSixtyDegrees);
        for (int k = 0; k < steps; ++k) {
            spans.push_back({Span::kCorner, static_cast<int>(rows.size()) - 1, {D[0], D[1], D[2]}, a / steps});
            rows.push_back(TurnRow(rows.back(), D, a / steps));
        }
    }
    const int R = static_cast<int>(rows.size());
    // One cubic joins neighbouring rows, so row r sits at column 3r. Two straight segments with a
    // 90 degree corner give 4 rows and 10 columns.
    const int columns = 3 * (R - 1) + 1;
    grid.assign(3 * static_cast<size_t>(n) * columns, 0.0);
    for (int r = 0; r < R; ++r)
        for (int b = 0; b < n; ++b)
            for (int k = 0; k < 3; ++k)
                Pt(grid, columns, b, 3 * r)[k] = rows[r][3 * b + k];

    // The anchor lines run through the rows.
    for (int j = 0; 3 * j < n; ++j) {
        const int b = 3 * j;
        // The spans wait until here because a joint row may be replaced while the rows are still
        // being collected.
        for (const Span& sp : spans) {
            const int r0 = sp.firstRow;
            if (sp.kind == Span::kCorner) {
                const double* a = rows[r0].data() + 3 * b;
                const double* c = rows[r0 + 1].data() + 3 * b;
                double* out1 = Pt(grid, columns, b, 3 * r0 + 1);
                double* out2 = Pt(grid, columns, b, 3 * r0 + 2);
                const double r = std::hypot(a[0] - sp.centre[0], a[1] - sp.centre[1]);
                // An anchor on the turning axis does not move, so its piece shrinks to a point.
                if (r < kZero) {
                    std::copy(a, a + 3, out1);
                    std::copy(a, a + 3, out2);
                    continue;
                }
                const double phi = std::fabs(sp.angle);
                // This handle length makes the three legs of the control polygon equal. For r = 1
                // and 90 degrees, h = 1.414 / 2.414 = 0.586.
                const double h = 2 * r * std::sin(phi / 2) / (2 * std::cos(phi / 2) + 1);
                const double beta = sp.angle < 0 ? -std::atan(h / r) : std::atan(h / r);
                const double l = std::hypot(h, r);
                // A handle of length h at right angles to the radius ends at distance l from the
                // centre, turned by beta. Turning and scaling the anchor gives that point
                // directly; the far end uses -beta to look back.
                auto inner = [&](const double* from, double turn, double* out) {
                    const double dx = from[0] - sp.centre[0], dy = from[1] - sp.centre[1];
                    out[0] = sp.centre[0] + l / r * (std::cos(turn) * dx - std::sin(turn) * dy);
                    out[1] = sp.centre[1] + l / r * (std::sin(turn) * dx + std::cos(turn) * dy);
                    out[2] = from[2];
                };
                inner(a, beta, out1);
                inner(c, -beta, out2);
                continue;
            }
            // Spans are fitted separately, so a line may change direction sharply where two of
            // them meet. Two points give 4 control points, four give 10.
            const int count = sp.kind == Span::kStraight ? 2 : 4;
            std::vector<double> through;
            for (int r = r0; r < r0 + count; ++r)
                through.insert(through.end(), rows[r].begin() + 3 * b, rows[r].begin() + 3 * b + 3);
            std::vector<double> fitted(3 * static_cast<size_t>(3 * count - 2));
            // The grid is already resized and partly filled here, so its contents are of no use
            // after -1.
            if (FitBezierThroughPoints(count, through.data(), fitted.data()) != 3 * count - 2)
                return -1;
            for (int k = 0; k < 3 * count - 2; ++k)
                std::copy(fitted.begin() + 3 * k, fitted.begin() + 3 * k + 3, Pt(grid, columns, b, 3 * r0 + k));
        }
    }
    // Rows and anchor lines now fill the patch borders that the rule reads.
    ApplyParallelogramRule(grid, n, columns);
    return columns;
}

}  // namespace editing
