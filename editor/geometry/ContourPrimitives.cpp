/*
 * Distances, projections and crossings of lines, segments, circles and arcs. Most element tests
 * run in two steps: the infinite line or whole circle is solved first, then IsPointOnSegment and
 * IsPointOnArc drop the candidates outside the element, and Compact packs the survivors into
 * result flags. Segment pairs that are not parallel go through ClosestPointsOfSegments instead and
 * meet when their closest points coincide. The offset variants add the position along the first
 * element and the crossing sense to the points kept. Outputs may hold rejected candidates or stay
 * unwritten, so a caller must look at the return value before reading them.
 */
#include "editor/geometry/ContourPrimitives.h"

#include <cmath>

namespace {

constexpr double kTol = kContourTolerance;
constexpr double kTwoPi = 6.283185307179586;

// Positive when b lies counter-clockwise of a; its size is |a| |b| times the sine of the angle
// between them.
inline double Cross(CPoint2D a, CPoint2D b) { return a.x * b.y - a.y * b.x; }

inline bool Parallel(CPoint2D u, CPoint2D v)
{
    // Scaling by both lengths makes this a test on the sine of the angle, whatever the size of the
    // vectors. A zero vector gives 0 < 0 and so is not parallel; callers reject short elements
    // first.
    return std::fabs(Cross(u, v)) < kTol * Norm2D(u) * Norm2D(v);
}

// Direction of travel of an arc at one of its points.
inline CPoint2D ArcDirection(CPoint2D point, CPoint2D c, bool cw)
{
    // The vector has the length of the radius, not 1; that is enough for CrossingSense, which
    // looks only at a sign.
    CPoint2D d = (point - c).Perpendicular();
    return cw ? d * -1.0 : d;
}

// Arc length from the arc's start to the point, in the arc's direction; a point exactly at the
// start counts a full turn.
double ArcPosition(CPoint2D point, CPoint2D c, CPoint2D s, CPoint2D e, bool cw)
{
    const double as = std::atan2(s.y - c.y, s.x - c.x);
    const double ap = std::atan2(point.y - c.y, point.x - c.x);
    double a;
    // atan2 jumps from pi to -pi, so a difference with the wrong sign is taken round the full
    // turn. Counter-clockwise from 170 to -170 degrees: ap is not above as, so the sweep is 360 -
    // 340 = 20 degrees.
    if (!cw)
        a = ap > as ? ap - as : kTwoPi - (as - ap);
    else
        a = ap <= as ? as - ap : kTwoPi - (ap - as);
    // The radius is measured to the end point, as in the other arc functions, so positions agree
    // with the circle that was solved.
    return a * Norm2D(c - e);
}

// Gets the sense from the side of dirB towards which dirA points. With side true, dirB = (1, 0)
// and dirA = (0, 1), the dot product is 1, kappa is -1 and the sense is -1. Directions need not be
// unit vectors.
int CrossingSense(CPoint2D point, CPoint2D dirA, CPoint2D dirB, bool side, CPoint2D startA,
                  CPoint2D endA)
{
    const int kappa = dirB.Perpendicular().Dot(dirA) <= 0.0 ? 1 : -1;
    // When a chain of elements is crossed exactly at a shared vertex, a -1 is kept at the end of
    // one element and cleared at the start of the next; a +1 is cleared at the end and kept at the
    // start. The sum over the chain therefore counts the crossing once.
    int t = (side ? 1 : -1) * kappa;
    if (t == 1 && point == endA)
        t = 0;
    else if (t == -1 && point == startA)
        t = 0;
    return t;
}

// Keeps the valid candidates of a one- or two-point solve, compacted into out1 (and out2).
int Compact(int n, bool valid1, bool valid2, CPoint2D* out1, CPoint2D* out2)
{
    // With n == 1 the second candidate was never written, so valid2 is not consulted.
    if (n == 1)
        return valid1 ? kFirstPoint : 0;
    if (valid1)
        return valid2 ? (kFirstPoint | kSecondPoint) : kFirstPoint;
    // A lone survivor always moves to out1, so kSecondPoint never appears without kFirstPoint.
    if (valid2) {
        *out1 = *out2;
        return kFirstPoint;
    }
    return 0;
}

}  // namespace

// out must have room for two points and is left untouched on failure.
bool LineFromPoints(CPoint2D p0, CPoint2D p1, CPoint2D* out)
{
    if (SamePoint2D(p0, p1))
        return false;
    CPoint2D d = p1 - p0;
    out[0] = p0;
    out[1] = d / Norm2D(d);
    return true;
}

// out receives three values. Since (a, b) has length 1, a x + b y + c is the signed distance,
// positive on the left. From (0, 2) to (4, 2) the result is 0, 1, -2, the line y = 2.
bool LineEquationFromPoints(CPoint2D p0, CPoint2D p1, double* out)
{
    if (SamePoint2D(p0, p1))
        return false;
    CPoint2D d = p1 - p0;
    d = d / Norm2D(d);
    out[0] = -d.y;
    out[1] = d.x;
    out[2] = -(out[0] * p0.x + out[1] * p0.y);
    return true;
}

// The foot is not limited to the stretch between A and B; SegmentNearestPoint does the clamped
// version.
int ProjectPointOnLine(CPoint2D p, CPoint2D a, CPoint2D b, CPoint2D* out)
{
    CPoint2D v = b - a;
    const double l = Norm2D(v);
    if (l < kTol)
        return 0;
    CPoint2D u = v / l;
    *out = a + u * u.Dot(p - a);
    return 1;
}

double DistancePointLine(CPoint2D p, CPoint2D a, CPoint2D b)
{
    if (SamePoint2D(a, b))
        return -1.0;
    CPoint2D v = b - a;
    CPoint2D u = v / Norm2D(v);
    // With u of length 1 this is the size of the cross product of p - a and u, which is the
    // distance from the line; fabs drops the side.
    return std::fabs((p - a).Perpendicular().Dot(u));
}

// Area of the parallelogram spanned by the line and the vector to P, divided by the base. For P =
// (0, 3, 4) and a line from the origin to (2, 0, 0) that is 10 / 2 = 5.
double DistancePointLine3D(double px, double py, double pz, double ax, double ay, double az,
                           double bx, double by, double bz)
{
    const double dx = bx - ax, dy = by - ay, dz = bz - az;
    const double wx = px - ax, wy = py - ay, wz = pz - az;
    // Only exactly equal points count as degenerate here, and the result is then the distance to
    // that point rather than -1.
    if (dx == 0.0 && dy == 0.0 && dz == 0.0)
        return std::sqrt(wx * wx + wy * wy + wz * wz);
    const double cx = dy * wz - dz * wy, cy = dz * wx - dx * wz, cz = dx * wy - dy * wx;
    return std::sqrt(cx * cx + cy * cy + cz * cz) / std::sqrt(dx * dx + dy * dy + dz * dz);
}

double DistancePointLineEquation(double x, double y, double a, double b, double c)
{
    const double n = std::sqrt(a * a + b * b);
    if (n < kTol)
        return -1.0;
    // Dividing by n lets the coefficients have any scale: 3x + 4y - 10 = 0 is 10 / 5 = 2 away from
    // the origin.
    return std::fabs(a * x + b * y + c) / n;
}

double DistancePointLineDirection(CPoint2D p, CPoint2D a, CPoint2D d)
{
    // Nothing is divided by the length of d, so a direction of length 2 would double the result.
    return std::fabs((p - a).Perpendicular().Dot(d));
}

int NearestPointIndexToLine(const CPoint2D* points, int n, CPoint2D a, CPoint2D b)
{
    // An empty list also gives 0, the same value as for the first point, so the caller has to know
    // that n is positive before using the index.
    if (n <= 0)
        return 0;
    double best = DistancePointLine(points[0], a, b);
    // The marker depends only on A and B, so testing it on the first point covers the whole list.
    // Real distances are never negative, which makes the exact comparison sound.
    if (best == -1.0)
        return -1;
    int index = 0;
    for (int i = 1; i < n; ++i) {
        const double d = DistancePointLine(points[i], a, b);
        if (d < best) {
            best = d;
            index = i;
        }
    }
    return index;
}

bool CrossLines(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1, CPoint2D* outA,
                CPoint2D* outB)
{
    const CPoint2D v = b1 - b0, u = a1 - a0, w = b0 - a0;
    const double lv = Norm2D(v), lu = Norm2D(u);
    if (lv < kTol || lu < kTol)
        return false;
    // The size of c is lu lv times the sine of the angle, hence the relative test below. It must
    // precede the divisions by c squared.
    const double c = Cross(u, v);
    if (std::fabs(c) < kTol * lv * lu)
        return false;
    const double wu = w.Dot(u), wv = w.Dot(v), uv = u.Dot(v);
    const double c2 = c * c;
    // Solves for the parameters where the joining vector is perpendicular to both lines; the
    // determinant of that system is c squared. For (0,0)-(2,0) and (1,-1)-(1,1): wu = 2, wv = -2,
    // uv = 0, c = 4, so s = 8 / 16 and t = 8 / 16, and both points are (1, 0).
    const double s = (wu * lv * lv - wv * uv) / c2;
    const double t = (wu * uv - wv * lu * lu) / c2;
    *outA = a0 + u * s;
    *outB = b0 + v * t;
    return true;
}

double DistanceBetweenLines(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1)
{
    if (SamePoint2D(a1, a0) || SamePoint2D(b1, b0))
        return -1.0;
    CPoint2D pa, pb;
    // Lines that cross leave only the rounding gap between the two computed points, so the result
    // is practically 0. Past this test the lines are parallel, and the distance from any point of
    // one to the other will do.
    if (CrossLines(a0, a1, b0, b1, &pa, &pb))
        return Norm2D(pa - pb);
    CPoint2D foot;
    if (!ProjectPointOnLine(b0, a0, a1, &foot))
        return -1.0;
    return Norm2D(b0 - foot);
}

CPoint2D CrossLinesPoint(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1)
{
    CPoint2D pa, pb;
    if (CrossLines(a0, a1, b0, b1, &pa, &pb))
        return pa;
    // CrossLines fails for degenerate and for parallel lines alike, so the two causes are told
    // apart here.
    if (SamePoint2D(a1, a0) || SamePoint2D(b1, b0))
        return CPoint2D(-1.0, -1.0);
    CPoint2D foot;
    if (!ProjectPointOnLine(b0, a0, a1, &foot))
        return CPoint2D(-1.0, -1.0);
    return Norm2D(b0 - foot) < kTol ? CPoint2D(-2.0, -2.0) : CPoint2D(-3.0, -3.0);
}

CPoint2D Midpoint(CPoint2D a, CPoint2D b) { return (a + b) * 0.5; }

bool SameDirection3D(CPoint3D p0, CPoint3D p1, CPoint3D q0, CPoint3D q1)
{
    // Only an angle above 90 degrees fails: perpendicular directions and zero-length ones count as
    // the same direction.
    return (p0 - p1).Dot(q0 - q1) >= 0.0;
}

double DistancePointSegment(CPoint2D p, CPoint2D a, CPoint2D b)
{
    const CPoint2D v = b - a;
    const double l = Norm2D(v);
    if (l < kTol)
        return Norm2D(p - a);
    const CPoint2D u = v / l;
    // Length along the segment from A to the foot; outside 0 to l an end point is nearest. For
    // (0,0)-(4,0) and P = (7, 4), c is 7, beyond 4, and the distance to B is 5.
    const double c = u.Dot(p - a);
    if (c < 0.0)
        return Norm2D(p - a);
    if (c > l)
        return Norm2D(p - b);
    return std::fabs((p - a).Perpendicular().Dot(u));
}

bool IsPointOnSegment(CPoint2D p, CPoint2D a, CPoint2D b)
{
    // The tolerance reaches past the ends as well as sideways, and a degenerate segment acts as a
    // single point.
    return DistancePointSegment(p, a, b) < kTol;
}

bool SegmentNearestPoint(CPoint2D p, CPoint2D a, CPoint2D b, CPoint2D* out)
{
    const CPoint2D v = b - a;
    const double l = Norm2D(v);
    // out stays unwritten here. ClosestPointsOfSegments ignores the return value because it has
    // checked both lengths beforehand.
    if (l < kTol)
        return false;
    const CPoint2D u = v / l;
    const double c = u.Dot(p - a);
    if (c < 0.0)
        *out = a;
    else if (c > l)
        *out = b;
    else
        *out = a + u * c;
    return true;
}

int ClosestPointsOfSegments(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1, CPoint2D* outA,
                            CPoint2D* outB)
{
    const CPoint2D v = b1 - b0, u = a1 - a0;
    const double lv = Norm2D(v), lu = Norm2D(u);
    if (lv < kTol || lu < kTol)
        return 0;
    // Parallel lines have no crossing to start from and c would be about 0 in the divisions below,
    // so they are handled apart.
    if (Parallel(u, v)) {
        // Parallel segments: the best of the four end-to-segment pairs.
        CPoint2D pa, pb, bestA = a0, bestB = b0;
        // Negative means that no pair has been considered yet; a later pair of equal distance does
        // not replace the first.
        double best = -1.0;
        auto consider = [&](CPoint2D qa, CPoint2D qb) {
            const double d = Norm2D(qa - qb);
            if (best < 0.0 || d < best) {
                best = d;
                bestA = qa;
                bestB = qb;
            }
        };
        SegmentNearestPoint(a0, b0, b1, &pb);
        consider(a0, pb);
        SegmentNearestPoint(a1, b0, b1, &pb);
        consider(a1, pb);
        SegmentNearestPoint(b0, a0, a1, &pa);
        consider(pa, b0);
        SegmentNearestPoint(b1, a0, a1, &pa);
        consider(pa, b1);
        *outA = bestA;
        *outB = bestB;
        return 1;
    }
    const CPoint2D w = b0 - a0;
    const double c = Cross(u, v);
    const double wu = w.Dot(u), wv = w.Dot(v), uv = u.Dot(v);
    // Same solution as in CrossLines. s and t between 0 and 1 mean that the crossing lies within
    // both segments; otherwise the answer lies at an end of at least one.
    const double s = (wu * lv * lv - wv * uv) / (c * c);
    const double t = (wu * uv - wv * lu * lu) / (c * c);
    // Both parameters outside: compare the two end-point candidates.
    auto corner = [&](CPoint2D aEnd, CPoint2D bEnd) {
        // outA and outB first hold the nearest points to the opposite ends, then the losing one is
        // overwritten. For (0,0)-(4,0) and (3,1)-(-1,3), s = 1.25 and t = -0.5 give the corner
        // (4,0), (3,1). The gaps are 1 from (3,1) to (3,0) and about 1.41 from (4,0) to (3,1), so
        // the pair is (3,0), (3,1).
        SegmentNearestPoint(bEnd, a0, a1, outA);
        SegmentNearestPoint(aEnd, b0, b1, outB);
        if (Norm2D(*outB - aEnd) <= Norm2D(*outA - bEnd))
            *outA = aEnd;
        else
            *outB = bEnd;
    };
    if (s < 0.0 && t < 0.0)
        corner(a0, b0);
    else if (s < 0.0 && t > 1.0)
        corner(a0, b1);
    else if (s > 1.0 && t < 0.0)
        corner(a1, b0);
    else if (s > 1.0 && t > 1.0)
        corner(a1, b1);
    else if (s < 0.0) {
        *outA = a0;
        SegmentNearestPoint(a0, b0, b1, outB);
    } else if (s > 1.0) {
        *outA = a1;
        SegmentNearestPoint(a1, b0, b1, outB);
    } else if (t < 0.0) {
        *outB = b0;
        SegmentNearestPoint(b0, a0, a1, outA);
    } else if (t > 1.0) {
        *outB = b1;
        SegmentNearestPoint(b1, a0, a1, outA);
    } else {
        *outA = a0 + u * s;
        *outB = b0 + v * t;
    }
    return 1;
}

double DistanceBetweenSegments(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1)
{
    // The points are not written when a segment is shorter than the tolerance; equal starting
    // values then make the result 0.
    CPoint2D pa(0.0, 0.0), pb(0.0, 0.0);
    ClosestPointsOfSegments(a0, a1, b0, b1, &pa, &pb);
    return Norm2D(pa - pb);
}

int IntersectLineCircle(CPoint2D c, CPoint2D p, CPoint2D q0, CPoint2D q1, CPoint2D* out1,
                        CPoint2D* out2)
{
    const double r = Norm2D(c - p);
    const double d = DistancePointLine(c, q0, q1);
    if (d == -1.0)
        return -1;
    if (d >= r + kTol)
        return 0;
    // With the centre on the line, f - c has no usable direction, so the points are set out along
    // the line itself, out1 ahead in the direction Q0 to Q1.
    if (d < kTol) {
        CPoint2D u = q1 - q0;
        u = u * (r / Norm2D(u));
        *out1 = c + u;
        *out2 = c - u;
        return 2;
    }
    CPoint2D f;
    ProjectPointOnLine(c, q0, q1, &f);
    // Within the tolerance of tangency a single point is placed halfway between circle and line,
    // (r + d) / 2 from the centre.
    if (d >= r - kTol) {
        *out1 = c + (f - c) * ((r + d) / (2.0 * d));
        return 1;
    }
    // f - c has length d, so this scaling gives half the chord: r = 5 and d = 3 put the points 4
    // either side of the foot. Their order depends on the side on which the centre lies, not on
    // the direction of the line.
    const CPoint2D w = (f - c).Perpendicular() * (std::sqrt(r * r - d * d) / d);
    *out1 = f + w;
    *out2 = f - w;
    if (SamePoint2D(*out1, *out2)) {
        *out1 = (*out1 + *out2) * 0.5;
        return 1;
    }
    return 2;
}

bool IsPointOnArc(CPoint2D p, CPoint2D c, CPoint2D s, CPoint2D e, bool cw)
{
    if (SamePoint2D(p, s) || SamePoint2D(p, e))
        return true;
    // The side test below assumes a point on the circle, so the radius has to be checked before
    // it.
    if (std::fabs(Norm2D(c - e) - Norm2D(c - p)) > kTol)
        return false;
    // The chord splits the circle in two, and k is positive on its right going from S to E, where
    // a counter-clockwise arc lies. For S = (1, 0), E = (0, 1) about the origin, (0.6, 0.8) gives
    // 0.4 and is on the arc; (-1, 0) gives -2 and is not. With S equal to E, k is 0 and both
    // directions accept the point.
    const double k = (s - e).Perpendicular().Dot(p - s);
    return cw ? k <= 0.0 : k >= 0.0;
}

double DistancePointArc(CPoint2D p, CPoint2D c, CPoint2D s, CPoint2D e, bool cw)
{
    const double r = Norm2D(c - e);
    const double q = Norm2D(p - c);
    // At the centre every point of the arc is r away, and the projection below would divide by
    // about 0.
    if (q < kTol)
        return r;
    const CPoint2D onCircle = c + (p - c) * (r / q);
    // The nearest point of the circle lies on the ray from the centre through P. If the arc does
    // not hold it, the nearer end is the closest point of the arc.
    if (IsPointOnArc(onCircle, c, s, e, cw))
        return std::fabs(r - q);
    const double ds = Norm2D(p - s), de = Norm2D(p - e);
    return ds < de ? ds : de;
}

int IntersectCircles(CPoint2D c1, CPoint2D p1, CPoint2D c2, CPoint2D p2, CPoint2D* out1,
                     CPoint2D* out2)
{
    const double r1 = Norm2D(c1 - p1), r2 = Norm2D(c2 - p2);
    const double dd = Norm2D(c2 - c1);
    // Concentric circles must be settled first, since every later step divides by the distance of
    // the centres.
    if (dd < kTol)
        return std::fabs(r1 - r2) < kTol ? -1 : 0;
    // Circles meet when the distance of the centres lies between the difference and the sum of the
    // radii; both limits are widened so that near-tangent circles still count.
    if (!(dd < r1 + r2 + kTol && std::fabs(r2 - r1) < dd + kTol))
        return 0;
    if (dd > r1 + r2 - kTol) {
        *out1 = c1 + (c2 - c1) * (r1 / dd);
        return 1;
    }
    if (dd < std::fabs(r2 - r1) + kTol) {
        // In inner contact the point lies beyond the centre of the smaller circle. With r1 = 1 at
        // the origin and r2 = 3 at (2, 0), sigma is -1 and the point is (-1, 0).
        const double sigma = r1 <= r2 ? -1.0 : 1.0;
        *out1 = c1 + (c2 - c1) * ((r1 / dd) * sigma);
        return 1;
    }
    const CPoint2D n = (c2 - c1) / dd;
    // a is the distance from C1 along the centre line to the common chord, h half that chord.
    // Radii 5 and 5 with centres 6 apart give a = 3 and h = 4. The tangent cases are gone by now,
    // which keeps the root's argument positive.
    const double a = (dd * dd + r1 * r1 - r2 * r2) / (2.0 * dd);
    const double h = std::sqrt(r1 * r1 - a * a);
    *out1 = c1 + n * a + n.Perpendicular() * h;
    *out2 = c1 + n * a - n.Perpendicular() * h;
    if (SamePoint2D(*out1, *out2)) {
        *out1 = (*out1 + *out2) * 0.5;
        return 1;
    }
    return 2;
}

bool IsInsideCircle(CPoint2D p, CPoint2D c, CPoint2D q)
{
    // The radius is |q - c|, and points on the circle count as inside.
    return Norm2D(p - c) < Norm2D(q - c) + kTol;
}

int IntersectSegSeg(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1, CPoint2D* out1,
                    CPoint2D* out2)
{
    const CPoint2D v = b1 - b0, u = a1 - a0;
    const double lv = Norm2D(v), lu = Norm2D(u);
    if (lv < kTol || lu < kTol)
        return -1;
    if (std::fabs(Cross(v, u)) >= kTol * lv * lu) {
        CPoint2D pa, pb;
        ClosestPointsOfSegments(a0, a1, b0, b1, &pa, &pb);
        if (!SamePoint2D(pa, pb))
            return 0;
        *out1 = pa;
        return kFirstPoint;
    }
    // Parallel but on separate lines. The left side is the gap between the lines times lv, hence
    // the scaled tolerance.
    if (std::fabs(v.Perpendicular().Dot(b0 - a0)) >= kTol * lv)
        return 0;
    int f = 0;
    // The common stretch is bounded by ends that lie on the other segment. For (0,0)-(4,0) and
    // (2,0)-(6,0), A1 becomes out1 and B0 becomes out2, and the result is 0x76; the points
    // therefore need not follow the direction of A.
    if (IsPointOnSegment(a0, b0, b1)) {
        *out1 = a0;
        f |= kFirstPoint | kOverlapStartA;
    }
    if (IsPointOnSegment(a1, b0, b1)) {
        f |= kOverlapEndA;
        if (f & kFirstPoint) {
            *out2 = a1;
            f |= kSecondPoint;
        } else {
            *out1 = a1;
            f |= kFirstPoint;
        }
    }
    auto other = [&](CPoint2D p, int bit) {
        if (!IsPointOnSegment(p, a0, a1))
            return;
        f |= bit;
        // The end flag is set even when the point itself is already held. Collinear segments that
        // share only one end thus return a single point along with kOverlap.
        if (!(f & kFirstPoint)) {
            *out1 = p;
            f |= kFirstPoint;
        } else if (!(f & kSecondPoint) && !SamePoint2D(p, *out1)) {
            *out2 = p;
            f |= kSecondPoint;
        }
    };
    other(b0, kOverlapStartB);
    other(b1, kOverlapEndB);
    return f ? (f | kOverlap) : 0;
}

int IntersectArcSeg(CPoint2D c, CPoint2D s, CPoint2D e, bool cw, CPoint2D q0, CPoint2D q1,
                    CPoint2D* out1, CPoint2D* out2)
{
    const int n = IntersectLineCircle(c, e, q0, q1, out1, out2);
    if (n <= 0)
        return n;
    // The candidates come from the whole circle and the infinite line, so each must pass both
    // elements' own limits.
    const bool v1 = IsPointOnArc(*out1, c, s, e, cw) && IsPointOnSegment(*out1, q0, q1);
    const bool v2 = n == 2 && IsPointOnArc(*out2, c, s, e, cw) && IsPointOnSegment(*out2, q0, q1);
    return Compact(n, v1, v2, out1, out2);
}

int IntersectArcArc(CPoint2D c1, CPoint2D s1, CPoint2D e1, bool cw1, CPoint2D c2, CPoint2D s2,
                    CPoint2D e2, bool cw2, CPoint2D* out1, CPoint2D* out2)
{
    const int n = IntersectCircles(c1, e1, c2, e2, out1, out2);
    if (n == 0)
        return 0;
    // A negative count means one and the same circle, where there are no isolated points and the
    // shared span is described by arc ends instead.
    if (n > 0) {
        const bool v1 = IsPointOnArc(*out1, c1, s1, e1, cw1) && IsPointOnArc(*out1, c2, s2, e2, cw2);
        const bool v2 = n == 2 && IsPointOnArc(*out2, c1, s1, e1, cw1) &&
                        IsPointOnArc(*out2, c2, s2, e2, cw2);
        return Compact(n, v1, v2, out1, out2);
    }
    // Both arcs lie on one circle.
    const bool fullA = SamePoint2D(s1, e1), fullB = SamePoint2D(s2, e2);
    if (fullA && fullB) {
        if (SamePoint2D(s1, s2)) {
            *out1 = s1;
            // kOverlap, kFirstPoint and all four end flags.
            return 0x5F;
        }
        return 0;
    }
    if (fullA) {
        if (!IsPointOnArc(s1, c2, s2, e2, cw2))
            return 0;
        *out1 = s1;
        // 0x53 is kOverlap, kFirstPoint and both ends of the first arc, which are one point here.
        // 0x57 adds the second arc's start, 0x5B its end.
        return SamePoint2D(s1, s2) ? 0x57 : (SamePoint2D(s1, e2) ? 0x5B : 0x53);
    }
    if (fullB) {
        if (!IsPointOnArc(s2, c1, s1, e1, cw1))
            return 0;
        *out1 = s2;
        // Mirror of the case above: 0x5C carries both ends of the second arc, 0x5D adds the first
        // arc's start and 0x5E its end.
        return SamePoint2D(s2, s1) ? 0x5D : (SamePoint2D(s2, e1) ? 0x5E : 0x5C);
    }
    int f = 0;
    if (IsPointOnArc(s1, c2, s2, e2, cw2)) {
        *out1 = s1;
        f = kFirstPoint | kOverlapStartA;
    }
    if (IsPointOnArc(e1, c2, s2, e2, cw2)) {
        if (!(f & kFirstPoint)) {
            *out1 = e1;
            f |= kFirstPoint | kOverlapEndA;
        } else {
            // The pair is ordered so that going from out1 to out2 runs clockwise along the first
            // arc: S1, E1 when it is clockwise, E1, S1 when not. No equality test is needed, as
            // whole circles have already returned.
            if (!cw1) {
                *out2 = *out1;
                *out1 = e1;
            } else {
                *out2 = e1;
            }
            f |= kSecondPoint | kOverlapEndA;
        }
    }
    if (IsPointOnArc(s2, c1, s1, e1, cw1)) {
        f |= kOverlapStartB;
        if (!(f & kFirstPoint)) {
            *out1 = s2;
            f |= kFirstPoint;
        } else if (!(f & kSecondPoint) && !SamePoint2D(s2, *out1)) {
            // Keeps the clockwise order. If S1 is held, S2 comes later in the arc's own direction;
            // if E1 is held, S2 comes earlier, so the choice flips.
            const bool putFirst = (f & kOverlapStartA) ? !cw1 : cw1;
            if (putFirst) {
                *out2 = *out1;
                *out1 = s2;
            } else {
                *out2 = s2;
            }
            f |= kSecondPoint;
        }
    }
    if (IsPointOnArc(e2, c1, s1, e1, cw1)) {
        f |= kOverlapEndB;
        if (!(f & kFirstPoint)) {
            *out1 = e2;
            f |= kFirstPoint;
        } else if (!(f & kSecondPoint) && !SamePoint2D(e2, *out1)) {
            // Same ordering rule; when only S2 is held, the second arc's direction decides.
            bool putFirst;
            if (f & kOverlapStartA)
                putFirst = !cw1;
            else if (f & kOverlapEndA)
                putFirst = cw1;
            else
                putFirst = !cw2;
            if (putFirst) {
                *out2 = *out1;
                *out1 = e2;
            } else {
                *out2 = e2;
            }
            // Each arc holds both ends of the other. The span flags are added unless the arcs
            // cover the same span, whose ends pair up start to start for equal directions and
            // start to end for opposite ones. Counter-clockwise arcs 0 to 270 and 180 to 90
            // degrees share two stretches and return 0x8FF.
            f |= kSecondPoint;
        } else if ((f & kSecondPoint) && (f & kOverlapStartA) && (f & kOverlapEndA) &&
                   (f & kOverlapStartB)) {
            if (cw1 && cw2 && (!SamePoint2D(s1, s2) || !SamePoint2D(e1, e2)))
                f |= 0x180;
            else if (cw1 && !cw2 && (!SamePoint2D(s1, e2) || !SamePoint2D(e1, s2)))
                f |= 0x280;
            else if (!cw1 && cw2 && (!SamePoint2D(e1, s2) || !SamePoint2D(s1, e2)))
                f |= 0x480;
            else if (!cw1 && !cw2 && (!SamePoint2D(e1, e2) || !SamePoint2D(s1, s2)))
                f |= 0x880;
        }
    }
    return f ? (f | kOverlap) : 0;
}

// Two segments that are not parallel meet at one point at most, so the second set of outputs is
// never written. Collinear overlaps count as no crossing.
int IntersectOffsetSegSeg(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1, bool side,
                          CPoint2D* out1, CPoint2D* /*out2*/, double* d1, double* /*d2*/,
                          int* t1, int* /*t2*/)
{
    const CPoint2D v = b1 - b0, u = a1 - a0;
    const double lv = Norm2D(v), lu = Norm2D(u);
    if (lv < kTol || lu < kTol)
        return -1;
    if (Parallel(u, v))
        return 0;
    // Both ends of one segment farther than the tolerance on one side of the other's line:
    // no point of the two lies within the tolerance of the other.
    auto apart = [](CPoint2D p0, CPoint2D dir, double len, CPoint2D q0, CPoint2D q1) {
        // Each cross product is the distance from the line times len, so scaling the tolerance by
        // len avoids a division. This spares most distant pairs the closest-point solve.
        const double c0 = Cross(dir, q0 - p0), c1 = Cross(dir, q1 - p0), m = kTol * len;
        return (c0 > m && c1 > m) || (c0 < -m && c1 < -m);
    };
    if (apart(a0, u, lu, b0, b1) || apart(b0, v, lv, a0, a1))
        return 0;
    CPoint2D pa, pb;
    ClosestPointsOfSegments(a0, a1, b0, b1, &pa, &pb);
    if (!SamePoint2D(pa, pb))
        return 0;
    *out1 = pa;
    *d1 = Norm2D(pa - a0);
    *t1 = CrossingSense(pa, u, v, side, a0, a1);
    return kFirstPoint;
}

int IntersectOffsetArcSeg(CPoint2D c, CPoint2D s, CPoint2D e, bool cw, CPoint2D q0, CPoint2D q1,
                          bool side, CPoint2D* out1, CPoint2D* out2, double* d1, double* d2,
                          int* t1, int* t2)
{
    const int n = IntersectLineCircle(c, e, q0, q1, out1, out2);
    if (n <= 0)
        return n;
    const bool v1 = IsPointOnArc(*out1, c, s, e, cw) && IsPointOnSegment(*out1, q0, q1);
    const bool v2 = n == 2 && IsPointOnArc(*out2, c, s, e, cw) && IsPointOnSegment(*out2, q0, q1);
    const int f = Compact(n, v1, v2, out1, out2);
    const CPoint2D dirB = q1 - q0;
    // Runs after Compact, so that the position and sense belong to the point finally stored in
    // each slot. n counts the contacts of the full line and circle: 1 means tangency and sense 0,
    // while a secant with only one point on both elements still gets its sense.
    auto fill = [&](CPoint2D p, double* d, int* t) {
        *d = ArcPosition(p, c, s, e, cw);
        *t = n == 1 ? 0 : CrossingSense(p, ArcDirection(p, c, cw), dirB, side, s, e);
    };
    if (f & kFirstPoint)
        fill(*out1, d1, t1);
    if (f & kSecondPoint)
        fill(*out2, d2, t2);
    return f;
}

int IntersectOffsetSegArc(CPoint2D q0, CPoint2D q1, CPoint2D c, CPoint2D s, CPoint2D e, bool cw,
                          bool side, CPoint2D* out1, CPoint2D* out2, double* d1, double* d2,
                          int* t1, int* t2)
{
    const int n = IntersectLineCircle(c, e, q0, q1, out1, out2);
    if (n <= 0)
        return n;
    const bool v1 = IsPointOnArc(*out1, c, s, e, cw) && IsPointOnSegment(*out1, q0, q1);
    const bool v2 = n == 2 && IsPointOnArc(*out2, c, s, e, cw) && IsPointOnSegment(*out2, q0, q1);
    const int f = Compact(n, v1, v2, out1, out2);
    const CPoint2D dirA = q1 - q0;
    // The segment is the first element here, so the position is the distance from Q0, the vertex
    // rule applies to Q0 and Q1, and the arc's tangent at the point serves as the crossed
    // direction.
    auto fill = [&](CPoint2D p, double* d, int* t) {
        *d = Norm2D(p - q0);
        *t = n == 1 ? 0 : CrossingSense(p, dirA, ArcDirection(p, c, cw), side, q0, q1);
    };
    if (f & kFirstPoint)
        fill(*out1, d1, t1);
    if (f & kSecondPoint)
        fill(*out2, d2, t2);
    return f;
}

int IntersectOffsetArcArc(CPoint2D c1, CPoint2D s1, CPoint2D e1, bool cw1, CPoint2D c2,
                          CPoint2D s2, CPoint2D e2, bool cw2, bool side, CPoint2D* out1,
                          CPoint2D* out2, double* d1, double* d2, int* t1, int* t2)
{
    const int n = IntersectCircles(c1, e1, c2, e2, out1, out2);
    // Arcs of one circle give -1 in IntersectCircles and are reported as no crossing, unlike in
    // the arc and segment variants, which pass a negative result on.
    if (n <= 0)
        return 0;
    const bool v1 = IsPointOnArc(*out1, c1, s1, e1, cw1) && IsPointOnArc(*out1, c2, s2, e2, cw2);
    const bool v2 = n == 2 && IsPointOnArc(*out2, c1, s1, e1, cw1) &&
                    IsPointOnArc(*out2, c2, s2, e2, cw2);
    const int f = Compact(n, v1, v2, out1, out2);
    // Position and vertex rule follow the first arc; both tangents are taken at the crossing
    // point, since an arc's direction changes along its length.
    auto fill = [&](CPoint2D p, double* d, int* t) {
        *d = ArcPosition(p, c1, s1, e1, cw1);
        *t = n == 1 ? 0
                    : CrossingSense(p, ArcDirection(p, c1, cw1), ArcDirection(p, c2, cw2), side,
                                    s1, e1);
    };
    if (f & kFirstPoint)
        fill(*out1, d1, t1);
    if (f & kSecondPoint)
        fill(*out2, d2, t2);
    return f;
}
