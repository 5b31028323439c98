/*
 * Arithmetic on points and vectors held in plain double arrays, a matrix product, a linear solver,
 * intersection and nearest-point queries, and the mapping between line widths and list indices.
 * The three general line intersections build difference vectors with Sub3D, let SolveTwoLines find
 * both parameters in XY, then interpolate the point together with its z. The vertical and
 * horizontal cases share one helper indexed by axis, and the arc case passes each candidate point
 * through AngleOnArc. Results go into arrays supplied by the caller, so the return code has to be
 * checked before they are read.
 */
#include "editor/geometry/Vector.h"

#include <cmath>

double Distance3D(const double* a, const double* b)
{
    const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double Distance2D(const double* a, const double* b)
{
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    return std::sqrt(dx * dx + dy * dy);
}

double Norm3D(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double Norm2D(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
double Dot2D(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1]; }
double Dot3D(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Positive when b lies counterclockwise from a with Y pointing up: (1, 0) and (0, 1) give 1.
// Parallel vectors give 0.
double Cross2D(const double* a, const double* b) { return a[0] * b[1] - a[1] * b[0]; }

int Cross3D(const double* a, const double* b, double* out)
{
    // All three components are computed before the first write, so out may be the same array as a
    // or b.
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
    return 0;
}

int Sub2D(const double* a, const double* b, double* out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    return 0;
}

int Sub3D(const double* a, const double* b, double* out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
    return 0;
}

int Add2D(const double* a, const double* b, double* out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    return 0;
}

int Add3D(const double* a, const double* b, double* out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
    return 0;
}

int UnitVector3D(const double* p, const double* q, double* out)
{
    Sub3D(q, p, out);
    // For p = (0, 0, 0) and q = (3, 4, 0) the length is 5 and out becomes (0.6, 0.8, 0).
    const double len = Norm3D(out);
    if (len <= kVectorTolerance)
        return -1;
    out[0] /= len;
    out[1] /= len;
    out[2] /= len;
    return 0;
}

int MultiplyMatrix4x4(const double* a, const double* b, double* out)
{
    // The product is built aside because later sums still read a and b; writing straight into out
    // would spoil them when out is one of the two.
    double tmp[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * r + k] * b[4 * k + c];
            tmp[4 * r + c] = sum;
        }
    for (int i = 0; i < 16; ++i)
        out[i] = tmp[i];
    return 0;
}

// Reduces A to an upper triangle with ones on the diagonal, then substitutes backwards. With A =
// {0, 2, 4, 4} and b = {2, 12} the rows are swapped first, b becomes {3, 1}, and x = {2, 1}.
int SolveLinearSystem(int n, double* A, double* x, double* b)
{
    auto at = [A, n](int row, int col) -> double& { return A[row * n + col]; };
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        double best = std::fabs(at(i, i));
        for (int j = i + 1; j < n; ++j) {
            const double v = std::fabs(at(j, i));
            if (v > best) {
                best = v;
                pivot = j;
            }
        }
        // Only an exact zero stops the solve; a tiny pivot is accepted. By then A and b may
        // already be partly reduced.
        if (best == 0.0)
            return -1;
        if (pivot != i) {
            // Columns left of i are already zero in both rows, so the swap can start at i.
            for (int c = i; c < n; ++c) {
                const double t = at(i, c);
                at(i, c) = at(pivot, c);
                at(pivot, c) = t;
            }
            const double t = b[i];
            b[i] = b[pivot];
            b[pivot] = t;
        }
        const double diag = at(i, i);
        b[i] = b[i] / diag;
        // One pass per column k: the pivot row's entry is divided first, because the rows below
        // subtract multiples of the divided value. b[i] likewise has to be divided before b[k]
        // uses it.
        for (int k = i + 1; k < n; ++k) {
            at(i, k) = at(i, k) / diag;
            b[k] = b[k] - at(k, i) * b[i];
            for (int l = i + 1; l < n; ++l)
                at(l, k) = at(l, k) - at(l, i) * at(i, k);
        }
        at(i, i) = 1.0;
        // Column i holds the multipliers for the whole elimination above, so it is cleared only
        // once that is finished.
        for (int k = i + 1; k < n; ++k)
            at(k, i) = 0.0;
    }
    // Runs from the last unknown upwards, as each row needs the x values to its right. No division
    // is needed with a unit diagonal.
    for (int i = n - 1; i >= 0; --i) {
        double sum = b[i];
        for (int j = i + 1; j < n; ++j)
            sum -= at(i, j) * x[j];
        x[i] = sum;
    }
    return 0;
}

namespace {

// Closed range [-1e-10, 1.0000000001]; the upper bound is written as the
// literal so that it is exactly the double nearest 1.0000000001.
bool InUnitRange(double t) { return t >= -kVectorTolerance && t <= 1.0000000001; }

// Shared core of the three line intersections: d1 = q - p, d2 = second
// direction, d3 = (end of the second line) - p. -1 when degenerate or parallel.
int SolveTwoLines(const double* d1, const double* d2, const double* d3, double* t1, double* t2)
{
    // Tests the XY lengths only, so a segment running purely along z counts as degenerate.
    if (Norm2D(d1) < kVectorTolerance || Norm2D(d2) < kVectorTolerance)
        return -1;
    // Cramer's rule for d3 = t1 * d1 + t2 * d2. The determinant is compared with exact zero, so
    // nearly parallel lines still give an answer, with very large parameters.
    const double det = d1[0] * d2[1] - d1[1] * d2[0];
    if (det == 0.0)
        return -1;
    *t1 = (d3[0] * d2[1] - d3[1] * d2[0]) / det;
    *t2 = (d1[0] * d3[1] - d1[1] * d3[0]) / det;
    return 0;
}

}  // namespace

// For p = (0, 0), q = (4, 0), r = (1, -1), s = (1, 3): d1 = (4, 0), d2 = (0, 4), d3 = (1, 3) and
// the determinant is 16. That gives t1 = 0.25, t2 = 0.75 and the point (1, 0).
int IntersectSegments2D(const double* p, const double* q, const double* r, const double* s,
                        double* outPoint, double* outT1, double* outT2)
{
    double d1[3], d2[3], d3[3], t1 = 0.0, t2 = 0.0;
    Sub3D(q, p, d1);
    Sub3D(s, r, d2);
    Sub3D(s, p, d3);
    if (SolveTwoLines(d1, d2, d3, &t1, &t2) != 0)
        return -1;
    // Measured back from s, because d3 was taken to s; the point is written even when it lies
    // outside the segments.
    for (int i = 0; i < 3; ++i)
        outPoint[i] = s[i] - t2 * d2[i];
    *outT1 = t1;
    *outT2 = t2;
    return (InUnitRange(t1) && InUnitRange(t2)) ? 1 : 0;
}

int IntersectSegmentLine2D(const double* p, const double* q, const double* a, const double* b,
                           double* outPoint, double* outT)
{
    double d1[3], d2[3], d3[3], t1 = 0.0, t2 = 0.0;
    Sub3D(q, p, d1);
    Sub3D(b, a, d2);
    Sub3D(b, p, d3);
    if (SolveTwoLines(d1, d2, d3, &t1, &t2) != 0)
        return -1;
    // Starting from p along d1 gives the point the segment's z; t2 is dropped because the line has
    // no ends.
    for (int i = 0; i < 3; ++i)
        outPoint[i] = p[i] + t1 * d1[i];
    *outT = t1;
    return InUnitRange(t1) ? 1 : 0;
}

int IntersectLines2D(const double* p, const double* q, const double* r, const double* s,
                     double* outPoint)
{
    double d1[3], d2[3], d3[3], t1 = 0.0, t2 = 0.0;
    Sub3D(q, p, d1);
    Sub3D(s, r, d2);
    Sub3D(s, p, d3);
    if (SolveTwoLines(d1, d2, d3, &t1, &t2) != 0)
        return -1;
    // The z comes from the second line, as in IntersectSegments2D.
    for (int i = 0; i < 3; ++i)
        outPoint[i] = s[i] - t2 * d2[i];
    return 0;
}

namespace {

// axis 0: the line X = value; axis 1: the line Y = value.
int IntersectSegmentAxisLine(const double* p, const double* q, int axis, double value,
                             double* outPoint, double* outT)
{
    const double a = p[axis], b = q[axis];
    // Accepts either direction of travel and has no tolerance at the ends. A NaN coordinate fails
    // both comparisons and counts as not spanning.
    const bool spans = (a <= value && value <= b) || (a >= value && value >= b);
    if (!spans || std::fabs(b - a) <= kVectorTolerance)
        return 0;
    // From (0, 0, 0) to (10, 5, 20) with X = 4, t is 0.4 and the point is (4, 2, 8).
    const double t = (value - a) / (b - a);
    const int other = 1 - axis;
    // The given value is stored as it is, so the point lies exactly on the line without rounding
    // from the interpolation.
    outPoint[axis] = value;
    outPoint[other] = p[other] + (q[other] - p[other]) * t;
    outPoint[2] = p[2] + (q[2] - p[2]) * t;
    *outT = t;
    return 1;
}

}  // namespace

int IntersectSegmentVertical(const double* p, const double* q, double x, double* outPoint,
                             double* outT)
{
    return IntersectSegmentAxisLine(p, q, 0, x, outPoint, outT);
}

int IntersectSegmentHorizontal(const double* p, const double* q, double y, double* outPoint,
                               double* outT)
{
    return IntersectSegmentAxisLine(p, q, 1, y, outPoint, outT);
}

namespace {

// Angle of a point on the arc's circle, brought into the arc's range by whole
// turns. False when the point has no angle (ratio outside [-1, 1]) or the
// angle is off the arc.
bool AngleOnArc(const double* point, const double* centre, double radius, double a0, double a1,
                double* outAngle)
{
    double alpha = std::acos((point[0] - centre[0]) / radius);
    if (std::isnan(alpha))
        return false;
    // acos covers only the upper half circle, so points below the centre are mirrored: straight
    // down gives a quarter turn from acos and becomes three quarters.
    if (point[1] - centre[1] < 0.0)
        alpha = kFullTurnArc - alpha;
    // Turn by turn, as the arc code always did; a start angle many turns away
    // (or not finite) from a damaged file is settled in one step instead of
    // looping without end.
    int turns = 0;
    while (alpha < a0 && turns < 64) {
        alpha += kFullTurnArc;
        ++turns;
    }
    if (alpha < a0) {
        if (!std::isfinite(a0))
            return false;
        // Adds all missing turns at once; the check after it covers rounding that leaves the angle
        // just short of a0.
        alpha += std::ceil((a0 - alpha) / kFullTurnArc) * kFullTurnArc;
        if (alpha < a0)
            alpha += kFullTurnArc;
    }
    // Written as a negation so that a NaN limit is rejected. The end angle must not be below the
    // start angle, or no point passes: an arc across zero is given as 350 to 370, and a point at 5
    // degrees is then tested as 365.
    if (!(alpha >= a0 && alpha <= a1))
        return false;
    *outAngle = alpha;
    return true;
}

}  // namespace

// Drops a perpendicular from the centre to the line and steps half a chord each way. For p = (0,
// 0), q = (10, 0), centre (5, 3) and radius 5: s = 5, h = 3, m = 4, so a full circle is met at
// distances 1 and 9.
int IntersectSegmentArc(const double* p, const double* q, const ArcGeometry& arc,
                        double* outPoint1, double* outPoint2, double* outT1, double* outT2,
                        double* outAngle1, double* outAngle2)
{
    const double* c = arc.centre;
    const double a0 = arc.startAngle * kDegToRadArc;
    const double a1 = arc.endAngle * kDegToRadArc;
    const double radius = arc.radius;

    const double d[2] = {q[0] - p[0], q[1] - p[1]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    if (len < kVectorTolerance)
        return -1;
    // Signed distance from p to the foot of the perpendicular; it may be negative or exceed len.
    const double s = ((c[0] - p[0]) * d[0] + (c[1] - p[1]) * d[1]) / len;
    const double foot[3] = {p[0] + d[0] * s / len, p[1] + d[1] * s / len, 0.0};
    const double h = Distance2D(c, foot);
    if (radius + kVectorTolerance < h)
        return 0;

    // Within the tolerance band around the radius the line counts as tangent and gives one point,
    // the foot itself.
    if (h >= radius - kVectorTolerance) {
        if (s < -kVectorTolerance || s > len + kVectorTolerance)
            return 0;
        double angle = 0.0;
        if (!AngleOnArc(foot, c, radius, a0, a1, &angle))
            return 0;
        outPoint1[0] = foot[0];
        outPoint1[1] = foot[1];
        outPoint1[2] = 0.0;
        *outT1 = s;
        *outAngle1 = angle;
        return 1;
    }

    // The band above has taken every h close to the radius, so the root is of a positive number.
    const double m = std::sqrt(radius * radius - h * h);
    const double candidates[2] = {s - m, s + m};
    int found = 0;
    for (int i = 0; i < 2; ++i) {
        const double u = candidates[i];
        if (u < -kVectorTolerance || u > len + kVectorTolerance)
            continue;
        const double sign = (i == 0) ? -1.0 : 1.0;
        const double point[3] = {foot[0] + sign * d[0] * m / len,
                                 foot[1] + sign * d[1] * m / len, 0.0};
        double angle = 0.0;
        if (!AngleOnArc(point, c, radius, a0, a1, &angle))
            continue;
        // Slots fill by hits, not by candidate: when the nearer one is rejected, the farther one
        // goes into slot 1.
        double* outPoint = (found == 0) ? outPoint1 : outPoint2;
        outPoint[0] = point[0];
        outPoint[1] = point[1];
        outPoint[2] = 0.0;
        *((found == 0) ? outT1 : outT2) = u;
        *((found == 0) ? outAngle1 : outAngle2) = angle;
        ++found;
    }
    return found;
}

// Projects r onto the segment in XY and clamps to the ends. For p = (0, 0), q = (10, 0), r = (4,
// 3) the projection is 4, out is (4, 0) and the result is 9.
double NearestPointOnSegment2D(const double* p, const double* q, const double* r, double* out)
{
    const double v[2] = {q[0] - p[0], q[1] - p[1]};
    const double w[2] = {r[0] - p[0], r[1] - p[1]};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    // A segment whose ends coincide in XY has no direction: p is its point.
    const double b = (len > 0.0) ? (v[0] * w[0] + v[1] * w[1]) / len : 0.0;
    // The negated test also sends a NaN projection to p.
    if (!(b > 0.0)) {
        out[0] = p[0]; out[1] = p[1]; out[2] = p[2];
    } else if (b >= len) {
        out[0] = q[0]; out[1] = q[1]; out[2] = q[2];
    } else {
        out[0] = p[0] + v[0] * b / len;
        out[1] = p[1] + v[1] * b / len;
        out[2] = p[2] + (q[2] - p[2]) * b / len;
    }
    // r is read again after out is written, so out must not be r's array.
    const double dx = out[0] - r[0], dy = out[1] - r[1];
    return dx * dx + dy * dy;
}

// Here z takes part in the projection: on a vertical segment this finds the nearest height, where
// the 2D function sees coinciding ends and gives p.
double NearestPointOnSegment3D(const double* p, const double* q, const double* r, double* out)
{
    const double v[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    const double len = Norm3D(v);
    const double b = (len > 0.0) ? Dot3D(v, w) / len : 0.0;
    if (!(b > 0.0)) {
        out[0] = p[0]; out[1] = p[1]; out[2] = p[2];
    } else if (b >= len) {
        out[0] = q[0]; out[1] = q[1]; out[2] = q[2];
    } else {
        for (int i = 0; i < 3; ++i)
            out[i] = p[i] + v[i] * b / len;
    }
    const double dx = out[0] - r[0], dy = out[1] - r[1], dz = out[2] - r[2];
    return dx * dx + dy * dy + dz * dz;
}

// The first threshold above the width decides, so 0.5 gives 1 and exactly 0.6 already gives 2.
// Each width of the list maps back to its own index.
int LineWidthToIndex(double width)
{
    static constexpr double kThresholds[8] = {0.35, 0.6, 0.85, 1.1, 1.35, 1.6, 2.1, 2.6};
    for (int i = 0; i < 8; ++i)
        if (width < kThresholds[i])
            return i;
    // Widths beyond the list have always shown as the 1.25 mm entry.
    return 4;
}

double IndexToLineWidth(int index)
{
    static constexpr double kWidths[8] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5};
    // An index outside the list falls back to the width of entry 2.
    if (index < 0 || index > 7)
        return 0.75;
    return kWidths[index];
}
