// The drawing tools of the view: what each click gives (snap sub-modes, tool
// picks, magnetic objects, grid), the constraints that shape the point, and
// the entities the tools build.
#include "editor/app/ViewInput.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Cote3Points.h"
#include "editor/entities/CoteRayon.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/CurveTools.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Texte.h"
#include "editor/geometry/EntityIntersect.h"
#include "editor/geometry/Vector.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace velmar {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// kNoConstraintValue marks an empty entry, and a value counts as set only when it is strictly
// greater. An entry equal to the mark or below it reads as unset, so 0 is a real constraint if the
// mark lies below 0.
bool IsSet(double v)
{
    return v > kNoConstraintValue;
}

// Compares exactly, without a tolerance, and ignores z. Its main use is to catch a zero vector
// before a direction is taken from it, as Round15 and the bisector code divide by the length.
bool SameXY(const double a[3], const double b[3])
{
    return a[0] == b[0] && a[1] == b[1];
}

// The direction of d rounded to 15 degrees.
double Round15(double dx, double dy)
{
    // The vector must not be zero, since its length is a divisor; callers test SameXY first. For
    // (10, 3) the angle is 16.7 degrees, or 1.11 steps of 15; adding 0.5 and truncating gives 1,
    // so 15 degrees. The result runs from 0 up to and including 2 pi: 359 degrees rounds to step
    // 24.
    const double len = std::hypot(dx, dy);
    double b = std::acos(std::clamp(dx / len, -1.0, 1.0));
    if (dy < 0)
        b = kTwoPi - b;
    return kPi / 12.0 * std::trunc(b * 12.0 / kPi + 0.5);
}

// The entity kinds that the on-entity and intersection snaps accept, and that can serve as a guide
// curve. A loft also takes point entities, which ToolPick handles apart from this test.
bool IsCurve(int type)
{
    return type == kEntPolyligne || type == kEntCourbeBezier || type == kEntArcCercle;
}

// The angle of a point seen from a centre, in 0 .. 2 pi.
double AngleFrom(const double c[3], double r, const double p[3])
{
    // r must be above zero. The clamp matters because rounding can push the quotient just past 1,
    // where acos gives NaN. acos alone covers only 0 to pi, so a point below the centre is
    // mirrored: straight down gives 2 pi - pi/2, or 270 degrees.
    double a = std::acos(std::clamp((p[0] - c[0]) / r, -1.0, 1.0));
    if ((p[1] - c[1]) / r < 0)
        a = kTwoPi - a;
    return a;
}

// The two centres on the perpendicular bisector of P0 P1 whose circle through
// P0 touches the line S + t D; false when there are none.
bool TangentCentres(const double* p0, const double* p1, const double* s, const double* d,
                    double c1[2], double c2[2])
{
    // D must be a unit vector, or the cross products below are not distances. A centre M + t n
    // lies at squared distance t² + h2 from P0, and setting this equal to its squared distance to
    // the line gives a t² + b t + c = 0. With P0 = (0, 1), P1 = (0, 3) and the x axis as line, a =
    // 1, b = 0 and c = -3, so the centres are (-1.73, 2) and (1.73, 2), both with radius 2.
    const double mx = (p0[0] + p1[0]) / 2.0, my = (p0[1] + p1[1]) / 2.0;
    const double cx = p1[0] - p0[0], cy = p1[1] - p0[1];
    const double chord = std::hypot(cx, cy);
    if (chord < 1e-12)
        return false;
    const double nx = -cy / chord, ny = cx / chord;  // along the bisector
    const double h2 = (chord / 2.0) * (chord / 2.0);
    // Signed distance of M + t n to the line: e0 + t e1.
    const double e0 = (mx - s[0]) * d[1] - (my - s[1]) * d[0];
    const double e1 = nx * d[1] - ny * d[0];
    const double a = 1.0 - e1 * e1, b = -2.0 * e0 * e1, c = h2 - e0 * e0;
    double t1, t2;
    // a vanishes when the chord runs parallel to the line, which leaves a linear equation with one
    // centre. For P0 = (-1, 0), P1 = (1, 0) and the line y = -1, b = -2 and c = 0, so t = 0 and
    // the unit circle about the origin is found. Both outputs then get the same centre.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) < 1e-12)
            return false;
        t1 = t2 = -c / b;
    } else {
        double disc = b * b - 4.0 * a * c;
        // A double root belongs to an end of the chord that lies on the line itself. Rounding
        // could turn that zero slightly negative and lose the circle, so tiny values are flattened
        // before the sign test.
        if (std::fabs(disc) < 1e-10)
            disc = 0.0;
        // The discriminant is negative when P0 and P1 lie on opposite sides of the line: no circle
        // through both can then touch it without crossing.
        if (disc < 0.0)
            return false;
        const double r = std::sqrt(disc);
        t1 = (-b - r) / (2.0 * a);
        t2 = (-b + r) / (2.0 * a);
    }
    c1[0] = mx + t1 * nx, c1[1] = my + t1 * ny;
    c2[0] = mx + t2 * nx, c2[1] = my + t2 * ny;
    return true;
}

// Of two centres, the one whose circle through P0 passes nearer P2 (the second on a tie).
void NearerCircle(const double* p0, const double* p2, const double c1[2], const double c2[2],
                  double out[2])
{
    // The gap is how far P2 lies from the circle, inside or outside, with the radius taken as the
    // distance from the centre to P0.
    auto gap = [&](const double c[2]) {
        return std::fabs(std::hypot(p2[0] - c[0], p2[1] - c[1]) - std::hypot(p0[0] - c[0], p0[1] - c[1]));
    };
    const double* c = gap(c1) < gap(c2) ? c1 : c2;
    out[0] = c[0], out[1] = c[1];
}

double Dist3(const double* a, const double* b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

void StyleBytes(int bold, int italic, int underline, int strike, std::uint8_t out[4])
{
    // The order bold, italic, underline, strike is the one the text and dimension entities receive
    // through SetStyleFlags. Any non-zero setting becomes exactly 1.
    out[0] = bold != 0, out[1] = italic != 0, out[2] = underline != 0, out[3] = strike != 0;
}

}  // namespace

// Builds a full circle or an arc from the first n rows of P, with angles in radians. When tangent
// is set, segStart and segDir describe the line to touch and segDir must be a unit vector. Use out
// only after a true result: some failing paths have already filled part of it.
bool ConstructCircle(int variant, int n, const double (*P)[3], bool tangent, const double segStart[3],
                     const double segDir[3], CircleConstruction& out)
{
    out = {};
    if (variant == kCircleCentrePoint) {
        if (n < 2)
            return false;
        double p1[3] = {P[1][0], P[1][1], P[1][2]};
        if (tangent) {
            // With a tangency the second click no longer sets the size: it is replaced by the foot
            // of the perpendicular from the centre to the line. Centre (2, 3) with the x axis as
            // line gives t = 2, the foot (2, 0) and radius 3.
            const double t = (P[0][0] - segStart[0]) * segDir[0] + (P[0][1] - segStart[1]) * segDir[1];
            p1[0] = segStart[0] + t * segDir[0], p1[1] = segStart[1] + t * segDir[1], p1[2] = segStart[2];
        }
        std::copy(P[0], P[0] + 3, out.centre);
        out.radius = Dist3(P[0], p1);
        out.full = true;
        out.start = 0.0, out.end = kTwoPi;
        return true;
    }
    if (n < 3)
        return false;
    const double* p0 = P[0];
    const double* p1 = P[1];
    const double* p2 = P[2];
    double c[2];
    if (variant == kCircleThreePoints) {
        if (SameXY(p1, p0) && SameXY(p2, p0))
            return false;
        if (tangent) {
            double c1[2], c2[2];
            if (!TangentCentres(p0, p1, segStart, segDir, c1, c2))
                return false;
            NearerCircle(p0, p2, c1, c2, c);
        } else {
            // Equal distance from the centre to P0 and P1, then to P1 and P2, gives two linear
            // equations, as the squared terms cancel. For (0, 0), (2, 0), (0, 2) they read 2x = 2
            // and -2x + 2y = 0, so the centre is (1, 1).
            double A[4] = {p1[0] - p0[0], p1[1] - p0[1], p2[0] - p1[0], p2[1] - p1[1]};
            double b[2] = {(p1[0] * p1[0] - p0[0] * p0[0] + p1[1] * p1[1] - p0[1] * p0[1]) / 2.0,
                           (p2[0] * p2[0] - p1[0] * p1[0] + p2[1] * p2[1] - p1[1] * p1[1]) / 2.0};
            const double det = A[0] * A[3] - A[1] * A[2];
            // The determinant grows with the square of the point spacing, so the test for points
            // in a line is made relative to it. A fixed limit would reject small drawings or
            // accept nearly straight large ones.
            const double scale = std::max({std::fabs(A[0]), std::fabs(A[1]), std::fabs(A[2]), std::fabs(A[3]), 1e-300});
            // Points in a line have no circle: the middle of two of them stands in.
            if (std::fabs(det) <= 1e-12 * scale * scale || SolveLinearSystem(2, A, c, b) < 0 ||
                !std::isfinite(c[0]) || !std::isfinite(c[1])) {
                // P1 is the partner of P0 unless the two share the same x, in which case P2 is
                // taken. For (0, 0), (4, 0), (6, 0) the centre is (2, 0) with radius 2; for (0,
                // 0), (0, 2), (0, 6) it is (0, 3) with radius 3.
                const double* q = p0[0] == p1[0] ? p2 : p1;
                c[0] = (p0[0] + q[0]) / 2.0, c[1] = (p0[1] + q[1]) / 2.0;
            }
        }
        out.centre[0] = c[0], out.centre[1] = c[1], out.centre[2] = 0.0;
        out.radius = Dist3(p0, out.centre);
        out.full = true;
        out.start = 0.0, out.end = kTwoPi;
        return out.radius > 0.0;
    }
    // The arc by its two ends, then a point that chooses the centre.
    if (SameXY(p0, p1))
        return false;
    // The two ends and the line leave at most two centres, so here P2 only selects between them
    // and its exact position is not kept.
    if (tangent) {
        double c1[2], c2[2];
        if (!TangentCentres(p0, p1, segStart, segDir, c1, c2))
            return false;
        NearerCircle(p0, p2, c1, c2, c);
    } else {
        const double mx = (p0[0] + p1[0]) / 2.0, my = (p0[1] + p1[1]) / 2.0;
        const double cx = p1[0] - p0[0], cy = p1[1] - p0[1];
        const double len = std::hypot(cx, cy);
        const double nx = -cy / len, ny = cx / len;
        // Only the part of P2 along the bisector counts, which keeps the centre equally far from
        // both ends. With ends (0, 0) and (4, 0) and P2 = (3, 5), M is (2, 0), t is 5 and the
        // centre is (2, 5), not the clicked point.
        const double t = (p2[0] - mx) * nx + (p2[1] - my) * ny;
        c[0] = mx + t * nx, c[1] = my + t * ny;
    }
    out.centre[0] = c[0], out.centre[1] = c[1], out.centre[2] = p0[2];
    out.radius = std::hypot(p0[0] - c[0], p0[1] - c[1]);
    // AngleFrom divides by the radius, so it must be positive at this point. Written as a
    // negation, the test refuses NaN as well.
    if (!(out.radius > 0.0))
        return false;
    out.full = false;
    out.start = AngleFrom(out.centre, out.radius, p0);
    out.end = AngleFrom(out.centre, out.radius, p1);
    // The arc runs counter-clockwise from P0 to P1, so the end must not be smaller than the start.
    // A start at 270 degrees and an end at 90 become 270 and 450. Clicking the ends in the other
    // order therefore gives the other part of the circle.
    if (out.end < out.start)
        out.end += kTwoPi;
    return true;
}

// Appends x, y, z triples to out without clearing it. A spiral can fail after some of its turns
// have been written, so the points may be used only when the result is true.
bool ConstructShape(int variant, const double p0[3], const double p1[3], int sides, int turns,
                    double tol, std::vector<double>& out)
{
    auto push = [&out](double x, double y, double z) {
        out.push_back(x), out.push_back(y), out.push_back(z);
    };
    if (variant == kShapeRectangle) {
        // The whole outline lies at the z of P0, whatever z the opposite corner has. The first
        // corner is repeated as fifth point to close it.
        push(p0[0], p0[1], p0[2]);
        push(p1[0], p0[1], p0[2]);
        push(p1[0], p1[1], p0[2]);
        push(p0[0], p1[1], p0[2]);
        push(p0[0], p0[1], p0[2]);
        return true;
    }
    const double v[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    if (variant == kShapePolygon) {
        if (sides < 1)
            return false;
        // P0 is the centre and P1 the first vertex; the others come from turning the same vector
        // again and again by a. Four sides with P0 = (0, 0) and P1 = (1, 0) give (1, 0), (0, 1),
        // (-1, 0), (0, -1). The vertices take the z of P1.
        const double a = kTwoPi / sides;
        double w[2] = {v[0], v[1]};
        for (int k = 0; k < sides; ++k) {
            push(p0[0] + w[0], p0[1] + w[1], p0[2] + v[2]);
            // The new x waits in a local because the next line still needs the old w[0].
            const double x = std::cos(a) * w[0] - std::sin(a) * w[1];
            w[1] = std::sin(a) * w[0] + std::cos(a) * w[1];
            w[0] = x;
        }
        // Closes the polygon with a copy of the first vertex instead of the turned vector, whose
        // rounding errors would leave a small gap. Counting back from the end finds that vertex
        // even if out held points beforehand. The values are passed by copy, so growth of the
        // vector cannot disturb them.
        push(out[out.size() - 3 * sides], out[out.size() - 3 * sides + 1], out[out.size() - 3 * sides + 2]);
        return true;
    }
    if (variant != kShapeSpiral || turns < 1)
        return false;
    const double L = std::hypot(v[0], v[1]);
    // The radius gained per turn; turn i ends at the radius step * (i + 1).
    const double step = L / turns;
    // Below half the chord tolerance the first turn has no chord step at all.
    if (!(tol > 0.0) || !(step >= tol / 2.0))
        return false;
    for (int i = 0; i < turns; ++i) {
        const double r = step * (i + 1);
        // The angle whose chord strays from a circle of radius r by exactly tol. The outer radius
        // of the turn is used, so its inner part comes out finer than needed. With r = 10 and tol
        // = 0.1, acos(0.99) is 0.1415 and a is 0.283.
        const double a = 2.0 * std::acos(std::clamp(1.0 - tol / r, -1.0, 1.0));
        // One more than the whole number of steps keeps every step below the angle a. For a =
        // 0.283 the quotient is 22.2, so the turn gets 23 steps.
        const double kd = std::floor(kTwoPi / a) + 1.0;
        // Tested while still a double, because converting a value too large for an int is
        // undefined. If tol / r is too small to change 1.0, a is zero and kd infinite, which ends
        // here too.
        if (!(kd < 1e6))
            return false;  // a step finer than any drawing needs
        const int k = static_cast<int>(kd);
        for (int j = 0; j < k; ++j) {
            // th counts on over all turns and f is the share of the whole path covered, so radius
            // and height grow together from nothing at P0. With two turns, th = 2 pi gives f =
            // 0.5: the point lies halfway along v, in the direction of P1.
            const double th = kTwoPi * i + j * (kTwoPi / k);
            const double f = th / (kTwoPi * turns);
            push(p0[0] + (std::cos(th) * v[0] - std::sin(th) * v[1]) * f,
                 p0[1] + (std::sin(th) * v[0] + std::cos(th) * v[1]) * f, p0[2] + v[2] * f);
        }
    }
    // The loop stops one step short of the last turn's end. Adding P1 itself finishes the spiral
    // without the rounding of sine and cosine.
    push(p0[0] + v[0], p0[1] + v[1], p0[2] + v[2]);
    return true;
}

// ---------------------------------------------------------------- constraints

bool ViewInput::NearestIntersection(CListeIntersections& list, const double p[3], double out[3]) const
{
    // An empty list returns false and leaves out untouched, so callers can keep the point they
    // had.
    if (list.count <= 0 || list.points == nullptr)
        return false;
    double best = -1.0;
    for (int k = 0; k < list.count; ++k) {
        const IntersectionPoint& q = list.points[k];
        const double pq[3] = {q.x, q.y, q.z};
        const double d = Dist3(p, pq);
        // A negative best means that nothing has been found yet, and among equal distances the
        // first point stays. out must not be the same array as p, or the later distances would be
        // measured from the point just found; callers pass a separate hit.
        if (best < 0.0 || d < best) {
            best = d;
            std::copy(pq, pq + 3, out);
        }
    }
    return true;
}

// Moves p in place to obey the locks, typed values, on-entity snap and shift held in the
// interaction state. Two locked axes decide alone; with none locked, angle and distance come
// before the entity, and the entity before plain shift; one locked axis has its own order. Angles
// and distances start from previousPoint. If nothing applies, p stays as it came.
void ViewInput::ApplyPointConstraints(double p[3])
{
    CCaoDoc* doc = Doc();
    const InteractionState& s = doc->m_interaction;
    const double* q = s.previousPoint;
    const double* v = s.referenceValues;
    const bool angleSet = IsSet(v[6]), distSet = IsSet(v[7]);
    const double angle = v[6] * kPi / 180.0, dist = v[7];
    const double tol = doc->m_segmentationStep;
    CEntite* entity = s.onEntity >= 0 ? doc->GetEntity(s.onEntity) : nullptr;
    // An entity whose type is zero or negative is treated as if no on-entity snap had been made.
    if (entity != nullptr && entity->GetType() <= 0)
        entity = nullptr;
    const bool shift = s.shiftFlag;
    const bool lockX = s.constraintFlags[0] != 0, lockY = s.constraintFlags[1] != 0;
    const double X = s.constraintValues[0], Y = s.constraintValues[1];
    double hit[3];
    if (lockX && lockY) {
        p[0] = X, p[1] = Y;
    } else if (!lockX && !lockY) {
        if (angleSet && distSet) {
            // Angle and distance together fix the point and the mouse no longer matters: 30
            // degrees and 10 from (5, 5) give (13.66, 10).
            p[0] = q[0] + dist * std::cos(angle), p[1] = q[1] + dist * std::sin(angle);
        } else if (angleSet) {
            // With only an angle, the crossing of that line and the entity nearest to the mouse
            // wins. Without an entity or a crossing, the mouse is projected on the line instead.
            CListeIntersections list;
            if (entity != nullptr && list.IntersectLineAtAngle(*entity, q, angle, tol) > 0 &&
                NearestIntersection(list, p, hit)) {
                std::copy(hit, hit + 3, p);
            } else {
                const double u[2] = {std::cos(angle), std::sin(angle)};
                // t may be negative, so the point can fall behind the previous one. From (0, 0) at
                // 45 degrees, a mouse at (2, 0) gives t = 1.414 and the point (1, 1).
                const double t = (p[0] - q[0]) * u[0] + (p[1] - q[1]) * u[1];
                p[0] = q[0] + t * u[0], p[1] = q[1] + t * u[1];
            }
        } else if (distSet) {
            bool done = false;
            if (entity != nullptr) {
                // A temporary circle about the previous point stands for the points at the wanted
                // distance; where it crosses the entity, both conditions hold. Its extents are
                // computed once centre, radius and the full-circle flag are in place.
                CArcCercle circle;
                circle.SetCentre(q);
                circle.SetRadius(dist);
                circle.SetFullCircle(1);
                circle.ComputeExtents();
                CListeIntersections list;
                done = list.IntersectEntities(*entity, circle, tol) > 0 && NearestIntersection(list, p, hit);
                if (done)
                    std::copy(hit, hit + 3, p);
            }
            if (!done) {
                // A mouse exactly on the previous point gives no direction, so the distance is
                // laid off along positive x.
                if (SameXY(p, q)) {
                    p[0] = q[0] + dist, p[1] = q[1];
                } else {
                    double b = std::atan2(p[1] - q[1], p[0] - q[0]);
                    if (shift)
                        b = Round15(p[0] - q[0], p[1] - q[1]);
                    p[0] = q[0] + dist * std::cos(b), p[1] = q[1] + dist * std::sin(b);
                }
            }
        } else if (entity != nullptr) {
            // With an entity and shift, the crossing with the ray rounded to 15 degrees is tried
            // first. If there is none, the point is simply projected on the entity and the
            // rounding is dropped.
            bool done = false;
            if (shift && !SameXY(p, q)) {
                CListeIntersections list;
                done = list.IntersectLineAtAngle(*entity, q, Round15(p[0] - q[0], p[1] - q[1]), tol) > 0 &&
                       NearestIntersection(list, p, hit);
                if (done)
                    std::copy(hit, hit + 3, p);
            }
            if (!done) {
                CProjectionEntite projection;
                // The projection starts out holding p, so if Project writes no point, copying it
                // back changes nothing.
                std::copy(p, p + 3, projection.point);
                projection.Project(*entity, p, tol);
                std::copy(projection.point, projection.point + 3, p);
            }
        } else if (shift && !SameXY(p, q)) {
            // Shift alone turns the segment but keeps its length: the offset (10, 3) has length
            // 10.44 and rounds to 15 degrees, giving (10.08, 2.70).
            const double len = std::hypot(p[0] - q[0], p[1] - q[1]);
            const double b = Round15(p[0] - q[0], p[1] - q[1]);
            p[0] = q[0] + len * std::cos(b), p[1] = q[1] + len * std::sin(b);
        }
    } else {
        // One axis locked: a = the locked axis, o = the other.
        const int a = lockX ? 0 : 1, o = 1 - a;
        const double L = lockX ? X : Y;
        // The lock is entered first, so the nearest crossing and the shift direction below are
        // judged from the locked position and not from the raw mouse.
        p[a] = L;
        // The part of the ray's direction along the locked axis. Near zero the ray runs parallel
        // to the locked line and does not usefully meet it, so the angle is then passed over. The
        // value means nothing unless angleSet is true, which is tested before it.
        const double ca = lockX ? std::cos(angle) : std::sin(angle);
        CListeIntersections list;
        // Where the ray from the previous point meets the locked line. With x locked at 10, q =
        // (4, 1) and 45 degrees, y = 1 + 1 * 6 = 7; with y locked at 10 instead, x = 4 + 9 / 1 =
        // 13.
        auto along = [&](double b) {  // the other coordinate on the ray at angle b
            return lockX ? q[1] + std::tan(b) * (L - q[0]) : q[0] + (L - q[1]) / std::tan(b);
        };
        if (angleSet && std::fabs(ca) > 0.001) {
            p[o] = along(angle);
        } else if (entity != nullptr &&
                   (lockX ? list.IntersectVerticalLine(*entity, L, tol) : list.IntersectHorizontalLine(*entity, L, tol)) > 0 &&
                   NearestIntersection(list, p, hit)) {
            std::copy(hit, hit + 3, p);
        } else if (shift && !SameXY(p, q)) {
            const double b = Round15(p[0] - q[0], p[1] - q[1]);
            if (std::fabs(lockX ? std::cos(b) : std::sin(b)) > 0.001) {
                p[o] = along(b);
            } else {
                const double len = std::hypot(p[0] - q[0], p[1] - q[1]);
                p[0] = q[0] + len * std::cos(b), p[1] = q[1] + len * std::sin(b);
            }
        }
    }
    // The z lock is independent of the others and comes last, because copying a crossing or a
    // projection overwrites z as well.
    if (s.constraintFlags[2] != 0)
        p[2] = s.constraintValues[2];
}

// Places the next point of a polyline or hatch on a line through the last input point that is
// tangent to a circle or follows a picked direction. Without such a snap, or before the first
// point, it hands over to ApplyPointConstraints. First the unit direction u is found, then the
// signed length t along it.
void ViewInput::ApplySegmentConstraints(double p[3])
{
    CCaoDoc* doc = Doc();
    const InteractionState& s = doc->m_interaction;
    const int count = std::min(s.inputPointCount, kMaxInputPoints);
    if (count < 1 || (!s.tangentArcActive && !s.directionActive)) {
        ApplyPointConstraints(p);
        return;
    }
    const double* L = s.inputPoints[count - 1];
    const double tol = doc->m_segmentationStep;
    const bool lockX = s.constraintFlags[0] != 0, lockY = s.constraintFlags[1] != 0;
    const double X = s.constraintValues[0], Y = s.constraintValues[1];
    const double dist = s.referenceValues[7];
    CEntite* on = s.onEntity >= 0 ? doc->GetEntity(s.onEntity) : nullptr;
    double u[2];
    double t;
    if (s.tangentArcActive) {
        const double* C = s.tangentArcCentre;
        const double R = s.tangentArcRadius;
        const double vx = L[0] - C[0], vy = L[1] - C[1];
        double d = std::hypot(vx, vy);
        // An early return here leaves p as the mouse gave it, and even the z lock is not applied.
        if (d < R - 1e-10)
            return;  // the last point lies inside the circle: no tangent
        // Centre, last point and touching point form a right triangle, so g is the sine of the
        // angle between the tangent and the line to the centre, and sq its cosine. A point on the
        // circle, within rounding, has g = 1 and its tangent is perpendicular to the radius.
        double g = d > 0.0 ? R / d : 1.0, sq;
        if (g >= 1.0)
            g = 1.0, sq = 0.0, d = R;
        else
            sq = std::sqrt(1.0 - g * g);
        if (!(d > 0.0))
            return;
        // The two tangents are the vector from the centre to L turned by that angle either way.
        // With the centre at (0, 0), R = 3 and L = (5, 0), g is 0.6, sq is 0.8 and the directions
        // are (0.8, 0.6) and (0.8, -0.6).
        const double u1[2] = {(sq * vx - g * vy) / d, (g * vx + sq * vy) / d};
        const double u2[2] = {(sq * vx + g * vy) / d, (sq * vy - g * vx) / d};
        const double t1 = (p[0] - L[0]) * u1[0] + (p[1] - L[1]) * u1[1];
        const double t2 = (p[0] - L[0]) * u2[0] + (p[1] - L[1]) * u2[1];
        // The larger projection belongs to the tangent closer to the mouse direction. Absolute
        // values are compared because the mouse may lie on either side of L.
        const bool first = std::fabs(t1) >= std::fabs(t2);
        u[0] = first ? u1[0] : u2[0], u[1] = first ? u1[1] : u2[1];
        t = first ? t1 : t2;
    } else {
        u[0] = s.direction[0], u[1] = s.direction[1];
        t = (p[0] - L[0]) * u[0] + (p[1] - L[1]) * u[1];
    }
    // What sets the length, in order: the x lock, the y lock, the typed distance, the mouse. A
    // lock is passed over when u has no part along its axis, which would mean dividing by zero.
    // With L = (2, 0), u = (0.8, 0.6) and x locked at 6, t = 5 and the point is (6, 3). For a
    // typed distance, the mouse only decides the side.
    bool fixedLength = true;
    if (lockX && u[0] != 0.0)
        t = (X - L[0]) / u[0];
    else if (lockY && u[1] != 0.0)
        t = (Y - L[1]) / u[1];
    else if (IsSet(dist))
        t = t < 0 ? -std::fabs(dist) : std::fabs(dist);
    else
        fixedLength = false;
    bool placed = false;
    // If the point is to lie on the very circle that the segment touches, the touching point is
    // meant: the centre projected on the tangent. For L = (5, 0), u = (0.8, 0.6) and a centre at
    // the origin, t = -4 and the point is (1.8, -2.4), at distance 3 from the centre.
    if (s.tangentArcActive && on != nullptr && s.onEntity == s.tangentEntity) {
        t = (s.tangentArcCentre[0] - L[0]) * u[0] + (s.tangentArcCentre[1] - L[1]) * u[1];
    } else if (on != nullptr && on->GetType() > 0 && (s.tangentArcActive || !fixedLength)) {
        // Crossing another entity overrides a fixed length for a tangent, but for a picked
        // direction it is tried only when no length is fixed. The line is given by L and a second
        // point one unit along u.
        const double l2[3] = {L[0] + u[0], L[1] + u[1], L[2]};
        CListeIntersections list;
        double hit[3];
        if (list.IntersectLineThroughPoints(*on, L, l2, tol) > 0 && NearestIntersection(list, p, hit)) {
            std::copy(hit, hit + 3, p);
            placed = true;
        }
    }
    if (!placed)
        p[0] = L[0] + t * u[0], p[1] = L[1] + t * u[1];
    if (s.constraintFlags[2] != 0)
        p[2] = s.constraintValues[2];
}

// Puts coordinates of p into the constraints instead of making an input point, so the lock acts on
// the click that follows. Centre and intersection lock x and y but not z, and a copy snap locks
// its one axis. Leaving snapMode cleared is what lets the next click be an ordinary one.
void ViewInput::LockPoint(int snap, const double p[3])
{
    InteractionState& s = Doc()->m_interaction;
    double* v = s.referenceValues;
    auto lock = [&](int a) {
        s.constraintFlags[a] = 1;
        s.constraintValues[a] = p[a];
        v[a] = p[a];
        v[3 + a] = kNoConstraintValue;
    };
    if (snap == kSnapCentre || snap == kSnapIntersection) {
        lock(0), lock(1);
        // An angle or distance typed earlier would compete with the new lock, above all when just
        // one axis is locked and the angle decides the other. The z copy leaves them alone, as z
        // is applied apart from them.
        v[6] = v[7] = kNoConstraintValue;
    } else if (snap == kSnapCopyX || snap == kSnapCopyY) {
        lock(snap == kSnapCopyX ? 0 : 1);
        v[6] = v[7] = kNoConstraintValue;
    } else if (snap == kSnapCopyZ) {
        lock(2);
    }
    s.snapMode = kSnapNone;
}

// Runs after an input point has been handled, since locks, typed values and the on-entity snap
// serve one point only. A direction or tangent circle is dropped only if the caller says that it
// was used, so one picked ahead of the first polyline point still waits for its segment.
void ViewInput::ResetOneShot(bool directionUsed, bool arcUsed)
{
    InteractionState& s = Doc()->m_interaction;
    std::fill(std::begin(s.constraintFlags), std::end(s.constraintFlags), 0);
    std::fill(std::begin(s.constraintValues), std::end(s.constraintValues), kNoConstraintValue);
    std::fill(std::begin(s.referenceValues), std::end(s.referenceValues), kNoConstraintValue);
    if (directionUsed)
        s.directionActive = false;
    if (arcUsed)
        s.tangentArcActive = false;
    s.onEntity = -1;
    // tangentEntity has to outlive this call while a tangency is still armed, because
    // ApplySegmentConstraints compares it with onEntity to find the touching point.
    if (!s.directionActive && !s.tangentArcActive)
        s.tangentEntity = -1;
    s.snapMode = kSnapNone;
}

// ---------------------------------------------------------------- clicks

bool ViewInput::MagneticPoint(int x, int y, const std::vector<int>& hits, double out[3],
                              bool skipMarkedHandles)
{
    // Goes through the hits in their given order and stops at the first entity with a point under
    // the mouse. False means that none was found; out is then unchanged and the caller falls back
    // on the grid.
    CCaoDoc* doc = Doc();
    for (int index : hits) {
        CEntite* e = doc->GetEntity(index);
        if (e == nullptr)
            continue;
        const HandleSet* hs = e->GetHandleSet();
        // Handles are left out only for entities in selection state 2. The index checks come
        // before the array access, and a candidate passed as -1, such as an arc end, is not tied
        // to a handle and so is not skipped.
        auto marked = [&](int h) {
            return skipMarkedHandles && e->GetSelectionState() == 2 && h >= 0 &&
                   h < hs->GetCount() && hs->handles[static_cast<size_t>(h)].mark > 0;
        };
        // Candidates: (handle index, point).
        std::vector<double> pts;
        // Gains one entry for each three coordinates in pts, so its size is the number of
        // candidates given to the pick.
        std::vector<int> ids;
        auto add = [&](int h, const double* p) {
            if (marked(h))
                return;
            pts.insert(pts.end(), p, p + 3);
            ids.push_back(h);
        };
        switch (e->GetType()) {
        case kEntPoint:
            // A point entity among the hits is taken at once, without a second pick and without
            // looking at its handles.
            std::copy(static_cast<CPointCao*>(e)->GetPosition(),
                      static_cast<CPointCao*>(e)->GetPosition() + 3, out);
            return true;
        case kEntPolyligne: {
            auto* pl = static_cast<CPolyligne*>(e);
            for (int k = 0; k < pl->GetPointCount(); ++k)
                add(k, pl->GetPoints() + 3 * k);
            break;
        }
        case kEntCourbeBezier: {
            auto* bz = static_cast<CCourbeBezier*>(e);
            const int n = bz->GetPointCount();
            // Only the two ends are offered, since a Bezier curve passes through its first and
            // last control points but in general not through the inner ones. A single point is
            // added once.
            if (n >= 1) {
                add(0, bz->GetPoints());
                if (n > 1)
                    add(n - 1, bz->GetPoints() + 3 * (n - 1));
            }
            break;
        }
        case kEntArcCercle: {
            auto* arc = static_cast<CArcCercle*>(e);
            // A full circle has no ends to offer, so the search moves on to the next hit.
            if (arc->IsFullCircle())
                break;
            double a[3], b[3];
            arc->GetStartPoint(a);
            arc->GetEndPoint(b);
            add(-1, a);
            add(-1, b);
            break;
        }
        default:
            break;
        }
        const int k = m_core.PickPointOfList(static_cast<int>(ids.size()), pts.data(), x, GlY(y));
        if (k >= 0) {
            // k counts candidates, not handles: where marked handles were left out the two differ,
            // so the point is read from pts and not from the entity.
            std::copy(pts.begin() + 3 * k, pts.begin() + 3 * k + 3, out);
            return true;
        }
    }
    return false;
}

// Gives 1 when the click is nearer the first point of the curve and -1 when it is nearer the last
// or equally far. A curve without points counts as 1. Guides and loft profiles use this to run
// from the end that was clicked.
int ViewInput::CurveDirection(CEntite& e, const double click[3]) const
{
    CListePoints list;
    if (e.GetPointList(list) < 0 || list.count < 1 || list.points == nullptr)
        return 1;
    const double* first = list.points;
    const double* last = list.points + 3 * (list.count - 1);
    return Dist3(click, first) < Dist3(click, last) ? 1 : -1;
}

// The press only takes the mouse capture, so the release reaches this view even if the pointer has
// left it. The click is worked out on release, in ToolButtonUp.
void ViewInput::BeginToolClick(unsigned, int, int)
{
    if (m_core.GetViewType() == kViewXY)
        SetCapture();
}

void ViewInput::ToolRightDown(unsigned, int, int)
{
    if (m_core.GetViewType() == kViewXY)
        SetCapture();
}

// 0: the sub-mode took the click (or failed and stays armed); -1 no sub-mode of this kind.
int ViewInput::SnapSubModeClick(int x, int y, double out[3])
{
    (void)out;
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    const int snap = s.snapMode;
    const bool sub = snap == kSnapCentre || snap == kSnapOnEntity || snap == kSnapIntersection ||
                     snap == kSnapParallel || snap == kSnapPerpendicular || snap == kSnapAngle ||
                     snap == kSnapTangent;
    // The copy snaps are not in this group: they need a finished point, which ToolButtonUp works
    // out first and then hands to LockPoint.
    if (!sub)
        return -1;
    const std::vector<int> hits = PickEntitiesAt(x, y);
    CEntite* e = hits.empty() ? nullptr : doc->GetEntity(hits.front());
    if (e == nullptr)
        return 0;
    const int type = e->GetType();
    // Finds the segment of the polyline under the mouse, from point seg to seg + 1. The entity is
    // cast without a check, so callers must test for a polyline first, as the order of their
    // conditions does.
    auto segmentUnder = [&](double a[3], double b[3]) {
        auto* pl = static_cast<CPolyligne*>(e);
        const int seg = m_core.PickSegmentOfPolyline(pl->GetPointCount(), pl->GetPoints(), x, GlY(y));
        if (seg < 0)
            return false;
        std::copy(pl->GetPoints() + 3 * seg, pl->GetPoints() + 3 * seg + 3, a);
        std::copy(pl->GetPoints() + 3 * seg + 3, pl->GetPoints() + 3 * seg + 6, b);
        return true;
    };
    double a[3], b[3];
    switch (snap) {
    case kSnapParallel:
    case kSnapPerpendicular:
    case kSnapAngle: {
        if (type != kEntPolyligne || !segmentUnder(a, b))
            return 0;
        double dx = b[0] - a[0], dy = b[1] - a[1];
        // Perpendicular is a quarter turn, (dx, dy) to (-dy, dx); the angle snap turns by
        // constraintAngle degrees. A segment (4, 0) becomes (0, 4) with either, if the angle is
        // 90.
        if (snap == kSnapPerpendicular) {
            const double t = dx;
            dx = -dy, dy = t;
        } else if (snap == kSnapAngle) {
            const double r = s.constraintAngle * kPi / 180.0;
            const double t = std::cos(r) * dx - std::sin(r) * dy;
            dy = std::sin(r) * dx + std::cos(r) * dy, dx = t;
        }
        // The direction is stored at length 1 because ApplySegmentConstraints uses the factor
        // along it directly as a length. A segment without length leaves the snap armed.
        const double len = std::hypot(dx, dy);
        if (len == 0.0)
            return 0;
        s.direction[0] = dx / len, s.direction[1] = dy / len, s.direction[2] = 0.0;
        s.directionActive = true;
        s.snapMode = kSnapNone;
        return 0;
    }
    case kSnapTangent:
        if (s.mode == kModeCircleTool && type == kEntPolyligne) {
            if (!segmentUnder(a, b))
                return 0;
            const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
            if (len < 1e-10)
                return 0;  // a point has no direction: the tangency stays armed
            // For a circle the line to touch is kept as a start point and a unit direction, the
            // form ConstructCircle takes; directionActive then serves as its tangent flag. Another
            // pairing of tool and entity changes nothing, and the snap stays armed.
            s.tangentStart[0] = a[0], s.tangentStart[1] = a[1], s.tangentStart[2] = 0.0;
            s.direction[0] = (b[0] - a[0]) / len, s.direction[1] = (b[1] - a[1]) / len, s.direction[2] = 0.0;
            s.directionActive = true;
            s.tangentEntity = hits.front();
            s.snapMode = kSnapNone;
        } else if ((s.mode == kModePolylineTool || s.mode == kModeHatchTool) && type == kEntArcCercle) {
            auto* arc = static_cast<CArcCercle*>(e);
            arc->GetWorldCentre(s.tangentArcCentre);
            s.tangentArcRadius = arc->GetRadius();
            s.tangentArcActive = true;
            s.tangentEntity = hits.front();
            s.snapMode = kSnapNone;
        }
        return 0;
    case kSnapOnEntity:
        if (IsCurve(type)) {
            // Only the index is noted. The constraint code brings the next point onto the entity,
            // and ResetOneShot then forgets it.
            s.onEntity = hits.front();
            s.snapMode = kSnapNone;
        }
        return 0;
    case kSnapCentre: {
        double c[3];
        if (type == kEntArcCercle) {
            static_cast<CArcCercle*>(e)->GetWorldCentre(c);
        } else if (type == kEntPolyligne && segmentUnder(a, b)) {
            // A straight segment has no centre, so its middle is used; an arc or circle gives its
            // own.
            for (int k = 0; k < 3; ++k)
                c[k] = (a[k] + b[k]) / 2.0;
        } else {
            return 0;
        }
        LockPoint(kSnapCentre, c);
        return 0;
    }
    default: {  // intersection of two entities
        if (!IsCurve(type)) {
            doc->ShowMessage(kMsgPickCurve, kMbOk, CCaoDoc::LoadText(kMsgPickCurve));
            return 0;
        }
        // Two picks are needed: the first is stored and the snap stays armed. A stored index whose
        // entity no longer exists is replaced, as if this were the first pick.
        if (s.snapEntities[0] < 0 || doc->GetEntity(s.snapEntities[0]) == nullptr) {
            s.snapEntities[0] = hits.front();
            return 0;
        }
        CListeIntersections list;
        list.IntersectEntities(*doc->GetEntity(s.snapEntities[0]), *e, doc->m_segmentationStep);
        // Cleared before the outcome is known, so the next intersection snap starts with a fresh
        // first pick even when this one finds nothing.
        s.snapEntities[0] = s.snapEntities[1] = -1;
        double uv[2];
        ClientToWorld(x, y, uv);
        // Two curves may cross several times; the crossing nearest to the second click is locked.
        const double click[3] = {uv[0], uv[1], 0.0};
        double hit[3];
        if (!NearestIntersection(list, click, hit)) {
            doc->ShowMessage(kMsgNoIntersection, kMbOk, CCaoDoc::LoadText(kMsgNoIntersection));
            s.snapMode = kSnapNone;
            return 0;
        }
        LockPoint(kSnapIntersection, hit);
        return 0;
    }
    }
}

// The picks some tools make instead of taking a point: 1 the pick gives the
// point in out, 0 not a picking tool, 2 the pick is done (or found nothing).
int ViewInput::ToolPick(int x, int y, double out[3])
{
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    // Each flag stands for a stage at which the click must pick an entity. For the radius
    // dimension and the guided extrusion that stage ends with the first good pick, after which 0
    // is returned and the next click is an ordinary point.
    const bool fillet = s.mode == kModeFilletTool;
    const bool radius = s.mode == kModeDimensionTool && s.dimensionVariant == kDimensionArc && s.radiusDimState == 0;
    const bool guide = s.mode == kModeSurfaceBuildTool && s.surfaceBuildVariant == kSurfaceExtrusion &&
                       s.extrusionGuideOption == 1 && s.extrusionGuideCurve < 0;
    const bool loft = s.mode == kModeSurfaceBuildTool && s.surfaceBuildVariant == kSurfaceChainedProfiles;
    const bool follow = s.mode == kModeSurfaceEditTool && s.surfaceToolVariant == kSurfaceToolGuideCurves;
    if (!fillet && !radius && !guide && !loft && !follow)
        return 0;
    const std::vector<int> hits = PickEntitiesAt(x, y);
    double uv[2];
    ClientToWorld(x, y, uv);
    const double click[3] = {uv[0], uv[1], 0.0};
    if (fillet) {
        for (int index : hits) {
            auto* pl = dynamic_cast<CPolyligne*>(doc->GetEntity(index));
            if (pl == nullptr)
                continue;
            // A polyline hit away from its vertices is passed over in favour of the next hit. The
            // vertex fills the first free slot, and ToolInputPoint then tries the fillet.
            const int v = m_core.PickPointOfList(pl->GetPointCount(), pl->GetPoints(), x, GlY(y));
            if (v < 0)
                continue;
            const int slot = s.snapEntities[0] < 0 ? 0 : 1;
            s.snapEntities[slot] = index;
            s.filletVertices[slot] = v;
            std::copy(pl->GetPoints() + 3 * v, pl->GetPoints() + 3 * v + 3, out);
            return 1;
        }
        return 2;
    }
    if (radius) {
        for (int index : hits) {
            auto* arc = dynamic_cast<CArcCercle*>(doc->GetEntity(index));
            // Arcs with a placement other than the identity are passed over, and the search goes
            // on.
            if (arc == nullptr || !arc->IsIdentityPlacement())
                continue;
            arc->GetWorldCentre(s.radiusArcCentre);
            s.radiusArcRadius = arc->GetRadius();
            s.radiusArcAngles[0] = arc->GetStartAngle();
            s.radiusArcAngles[1] = arc->GetEndAngle();
            s.radiusArcFull = arc->IsFullCircle();
            // The centre becomes the first input point, so the following click is the second one,
            // which ToolInputPoint takes as the text position.
            s.radiusDimState = 1;
            s.inputPointCount = 1;
            std::copy(s.radiusArcCentre, s.radiusArcCentre + 3, s.inputPoints[0]);
            return 2;
        }
        return 2;
    }
    if (guide) {
        for (int index : hits) {
            CEntite* e = doc->GetEntity(index);
            // Only an entity that is not selected yet can become the guide. It then replaces the
            // whole selection.
            if (e == nullptr || e->GetSelectionState() != 0 || !IsCurve(e->GetType()))
                continue;
            s.extrusionGuideDirection = CurveDirection(*e, click);
            doc->DeselectAll();
            doc->SelectEntity(index, false);
            s.extrusionGuideCurve = index;
            return 2;
        }
        return 2;
    }
    if (loft) {
        for (int index : hits) {
            CEntite* e = doc->GetEntity(index);
            // A profile must be in selection state 1 and can be chained only once, so another
            // click on the same one falls through to the next hit.
            if (e == nullptr || e->GetSelectionState() != 1 ||
                std::find(s.loftProfiles.begin(), s.loftProfiles.end(), index) != s.loftProfiles.end())
                continue;
            if (IsCurve(e->GetType())) {
                const int dir = CurveDirection(*e, click);
                CListePoints list;
                e->GetPointList(list);
                if (list.count < 1 || list.points == nullptr)
                    continue;
                // The end nearer to the click is given out as the input point, so the chain is
                // drawn through the ends that were chosen.
                const double* end = dir > 0 ? list.points : list.points + 3 * (list.count - 1);
                std::copy(end, end + 3, out);
                s.loftDirections.push_back(dir);
            } else if (e->GetType() == kEntPoint) {
                std::copy(static_cast<CPointCao*>(e)->GetPosition(),
                          static_cast<CPointCao*>(e)->GetPosition() + 3, out);
                s.loftDirections.push_back(1);
            } else {
                continue;
            }
            // loftProfiles and loftDirections run in parallel: a branch that accepts the entity
            // has already stored its direction, and the others skip this line. FinishToolInput
            // compares the count with the expected number.
            s.loftProfiles.push_back(index);
            s.chainedProfileCount = static_cast<int>(s.loftProfiles.size());
            return 1;
        }
        return 2;
    }
    // Follow object: one or two guide curves.
    CEntite* e = hits.empty() ? nullptr : doc->GetEntity(hits.front());
    if (e == nullptr || !IsCurve(e->GetType()))
        return 2;
    const int dir = CurveDirection(*e, click);
    // A single guide curve is applied at once. With two, the first pick is stored and the second
    // applies both. The tool ends and its picks are cleared even when no editing object is
    // present.
    if (s.guideCurveCount == 1) {
        if (editing != nullptr)
            editing->FollowCurve(*doc, hits.front(), dir);
        s.followCurves[0] = -1, s.followDirections[0] = 0;
        EndTool(true);
    } else if (s.followCurves[0] < 0) {
        s.followCurves[0] = hits.front(), s.followDirections[0] = dir;
    } else {
        if (editing != nullptr)
            editing->FollowBetweenCurves(*doc, s.followCurves[0], s.followDirections[0], hits.front(), dir);
        s.followCurves[0] = s.followCurves[1] = -1;
        s.followDirections[0] = s.followDirections[1] = 0;
        EndTool(true);
    }
    return 2;
}

// A click goes through the stages in order: snap sub-mode, tool pick, magnetic point, grid. The
// first that takes it ends the search, and the point found goes to ToolInputPoint, or to LockPoint
// when a copy snap is armed.
void ViewInput::ToolButtonUp(unsigned flags, int x, int y)
{
    CCaoDoc* doc = Doc();
    if (m_core.GetViewType() != kViewXY)
        return;
    InteractionState& s = doc->m_interaction;
    // Stored in the shared state because the constraint methods read shift from there and do not
    // receive the mouse flags.
    s.shiftFlag = (flags & kMkShift) != 0;
    double p[3];
    // Remembered because ending a tool can switch the mode, and the preview below must not be
    // refreshed for a mode that has changed.
    const int mode = s.mode;
    if (SnapSubModeClick(x, y, p) < 0) {
        const int picked = ToolPick(x, y, p);
        if (picked == 0) {
            bool found = false;
            if (doc->m_magneticObjects != 0)
                found = MagneticPoint(x, y, PickEntitiesAt(x, y), p);
            if (!found) {
                double uv[2];
                ClientToWorld(x, y, uv);
                SnapToGrid(uv);
                p[0] = uv[0], p[1] = uv[1], p[2] = 0.0;
            }
            // With a copy snap the click gives just one coordinate. It is locked and no input
            // point is used up.
            if (s.snapMode == kSnapCopyX || s.snapMode == kSnapCopyY || s.snapMode == kSnapCopyZ)
                LockPoint(s.snapMode, p);
            else
                ToolInputPoint(p);
        } else if (picked == 1) {
            ToolInputPoint(p);
        }
    }
    // A tool that has just completed shows no preview until the next move.
    if (s.mode == mode && (s.inputPointCount > 0 || !m_completed))
        doc->UpdateHighlightInViews();
    m_completed = false;
    doc->UpdateViews();
    doc->ShowModePrompt();
}

// Takes ownership of raw on its first line, so callers must not use the pointer afterwards. The
// undo step is opened before the entity is added, so that the addition belongs to it. A negative
// index means that it was not added, and the document is then not marked as modified.
int ViewInput::AddNewEntity(CEntite* raw)
{
    std::unique_ptr<CEntite> entity(raw);
    CCaoDoc* doc = Doc();
    entity->ComputeExtents();
    doc->BeginUndoStep();
    const int index = doc->AddEntity(std::move(entity));
    if (index >= 0)
        doc->SetModifiedFlag();
    return index;
}

// Sets the point count to zero but leaves the coordinates in place. With false the mode is kept,
// so the tool can start on its next object; with true the view returns to selection. m_completed
// tells ToolButtonUp to leave out the preview for this click.
void ViewInput::EndTool(bool toSelection)
{
    CCaoDoc* doc = Doc();
    doc->m_interaction.inputPointCount = 0;
    m_core.SetListFlag(kListHighlight, false);
    m_completed = true;
    if (toSelection)
        doc->EnterSelectionMode();
}

int ViewInput::ToolInputPoint(const double point[3])
{
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    const int mode = s.mode;
    double p[3] = {point[0], point[1], point[2]};
    // Nothing is written past the last input point: a full open-ended input
    // ends as the right button would end it.
    const bool openEnded = mode == kModePolylineTool || mode == kModeCurveTool || mode == kModeHatchTool ||
                           (mode == kModeSurfaceBuildTool && s.surfaceBuildVariant == kSurfaceChainedProfiles);
    // The last slot stays free because the provisional point and the closing point of a hatch are
    // written just behind the accepted ones. The click that meets the limit is not added.
    if (s.inputPointCount >= kMaxInputPoints - 1) {
        if (openEnded)
            FinishToolInput(0, 0, 0);
        else
            EndTool(false);
        return 0;
    }
    // A fillet takes its point unconstrained, since ToolPick has given the exact vertex.
    if (mode == kModePolylineTool || mode == kModeHatchTool)
        ApplySegmentConstraints(p);
    else if (mode != kModeFilletTool)
        ApplyPointConstraints(p);
    // The ranges rely on the numeric order of the mode constants, so a mode inserted between them
    // would start to collect points. Modes outside them act on p alone.
    const bool appends = (mode >= kModePolylineTool && mode <= kModeShapeTool) ||
                         (mode >= kModeDimensionTool && mode <= kModeSurfaceBuildTool) ||
                         mode == kModeSurfaceEditTool;
    if (appends) {
        std::copy(p, p + 3, s.inputPoints[s.inputPointCount]);
        ++s.inputPointCount;
    }
    const int n = s.inputPointCount;
    const auto& P = s.inputPoints;
    bool directionUsed = false, arcUsed = false;
    switch (mode) {
    case kModePointTool: {
        auto* e = new CPointCao();
        e->SetPosition(p);
        AddNewEntity(e);
        EndTool(false);
        break;
    }
    case kModePolylineTool:
    case kModeHatchTool:
        // The first point has no segment that could use a direction or tangency, so both stay
        // armed until the second.
        directionUsed = arcUsed = n >= 2;
        break;
    case kModeCircleTool: {
        const int need = s.circleVariant == kCircleCentrePoint ? 2 : 3;
        if (n < need)
            break;
        CircleConstruction c;
        // If the points allow no circle, nothing is added, but the tool still ends and drops them.
        if (ConstructCircle(s.circleVariant, n, P, s.directionActive, s.tangentStart, s.direction, c)) {
            auto* arc = new CArcCercle();
            arc->SetCentre(c.centre);
            arc->SetRadius(c.radius);
            arc->SetFullCircle(c.full ? 1 : 0);
            if (!c.full)
                arc->SetAngles(c.start * 180.0 / 3.14159265358979, c.end * 180.0 / 3.14159265358979);
            AddNewEntity(arc);
        }
        directionUsed = s.directionActive;
        EndTool(false);
        break;
    }
    case kModeShapeTool: {
        if (n < 2)
            break;
        std::vector<double> pts;
        // The document's segmentation step serves as chord tolerance, which only the spiral uses.
        if (ConstructShape(s.shapeVariant, P[0], P[1], s.polygonSides, s.spiralTurns,
                           doc->m_segmentationStep, pts)) {
            auto* pl = new CPolyligne();
            pl->SetPoints(static_cast<int>(pts.size() / 3), pts.data());
            AddNewEntity(pl);
        }
        EndTool(false);
        break;
    }
    case kModeTextTool: {
        // Freed before the dialog opens, as a captured mouse would keep sending its messages to
        // the view.
        ReleaseCapture();
        std::string text = doc->m_textDefaults.text;
        IDocDialogs* dialogs = doc->GetDialogs();
        if (dialogs != nullptr && dialogs->AskText(text) && !text.empty()) {
            // The entity holds its text as the drawing file stores it (Windows-1252).
            std::string stored = platform::Utf8ToCp1252(text);
            // Cut after the conversion, when one byte is one character; cutting the UTF-8 text
            // could split a character in the middle.
            if (stored.size() > 79)
                stored.resize(79);
            const TextDefaults& d = doc->m_textDefaults;
            auto* t = new CTexte();
            t->SetPosition(p[0], p[1], p[2]);
            t->SetText(static_cast<int>(stored.size()), stored.c_str());
            t->SetFontNameUtf8(d.font);
            t->SetSize(d.height);
            std::uint8_t style[4];
            StyleBytes(d.bold, d.italic, d.underline, d.strikeOut, style);
            t->SetStyleFlags(style);
            AddNewEntity(t);
        }
        EndTool(false);
        break;
    }
    case kModeFilletTool: {
        if (s.snapEntities[0] < 0)
            break;
        // The picked vertex is first tried alone. If that fails and there is no second pick, the
        // first one waits for the next click; with two, the ends are joined and the picks are
        // cleared whatever the result.
        int r = editing != nullptr ? editing->FilletPolylineVertex(*doc, s.snapEntities[0], s.filletVertices[0]) : -1;
        bool clear = r >= 0;
        if (r < 0 && s.snapEntities[1] >= 0) {
            r = editing != nullptr ? editing->FilletPolylineEnds(*doc, s.snapEntities[0], s.filletVertices[0],
                                                                 s.snapEntities[1], s.filletVertices[1])
                                   : -1;
            clear = true;
        }
        if (clear) {
            s.snapEntities[0] = s.snapEntities[1] = -1;
            s.filletVertices[0] = s.filletVertices[1] = -1;
        }
        break;
    }
    case kModeDimensionTool: {
        const DimensionDefaults& d = doc->m_dimensionDefaults;
        std::uint8_t style[4];
        StyleBytes(d.bold, d.italic, d.underline, d.strikeOut, style);
        const int v = s.dimensionVariant;
        if (v >= kDimension181 && v <= kDimension183 && n >= 3) {
            // The three variants measure along x, along y or directly. For points (0, 0) and (3,
            // 4) they give 3, 4 and 5, and the orientation passed on is 0, 1 or 2. The range test
            // needs these constants to follow one another.
            double w[3] = {P[1][0] - P[0][0], P[1][1] - P[0][1], 0.0};
            if (v == kDimension181)
                w[1] = 0.0;
            else if (v == kDimension182)
                w[0] = 0.0;
            const double value = std::hypot(w[0], w[1]);
            // Points without a distance in the measured direction give no dimension, but the tool
            // ends just the same.
            if (value > 1e-10) {
                auto* c = new CCote2Points();
                c->SetValue(value);
                c->SetFontNameUtf8(d.font);
                c->SetTextSize(d.textHeight);
                c->SetStyleFlags(style);
                c->SetOrientation(v - kDimension181);
                c->SetPoints(P[0], P[1]);
                c->SetTextPosition(P[2]);
                AddNewEntity(c);
            }
            EndTool(false);
        } else if (v == kDimensionArc && s.radiusDimState == 1 && n >= 2) {
            s.radiusDimState = 2;
            std::copy(P[1], P[1] + 3, s.radiusTextPosition);
            auto* c = new CCoteRayon();
            c->SetValue(s.radiusArcRadius);
            c->SetFontNameUtf8(d.font);
            c->SetTextSize(d.textHeight);
            c->SetStyleFlags(style);
            c->SetCentre(s.radiusArcCentre);
            c->SetRadius(s.radiusArcRadius);
            c->SetFullCircle(static_cast<std::uint8_t>(s.radiusArcFull));
            c->SetAngles(s.radiusArcAngles[0], s.radiusArcAngles[1]);
            c->SetTextPosition(P[1]);
            AddNewEntity(c);
            // Back to 0, so the next click picks another arc instead of placing a text.
            s.radiusDimState = 0;
            EndTool(false);
        } else if (v == kDimensionAngle && n >= 4) {
            const double u[2] = {P[1][0] - P[0][0], P[1][1] - P[0][1]};
            const double w[2] = {P[2][0] - P[0][0], P[2][1] - P[0][1]};
            const double lu = std::hypot(u[0], u[1]), lw = std::hypot(w[0], w[1]);
            if (lu > 1e-10 && lw > 1e-10) {
                // P0 is the vertex, P1 and P2 lie on the sides and P3 places the text. acos gives
                // at most 180 degrees, so the sign of the cross product decides whether the angle,
                // counted counter-clockwise from P1 to P2, is larger. From (0, 1) to (1, 0) the
                // cross product is -1, and 90 becomes 270 degrees.
                double a = std::acos(std::clamp((u[0] * w[0] + u[1] * w[1]) / (lu * lw), -1.0, 1.0));
                if (u[0] * w[1] - u[1] * w[0] < 0)
                    a = kTwoPi - a;
                if (a > 1e-10) {
                    auto* c = new CCote3Points();
                    c->SetValue(a * 57.29577951308238);
                    c->SetFontNameUtf8(d.font);
                    c->SetTextSize(d.textHeight);
                    c->SetStyleFlags(style);
                    c->SetPoints(P[0], P[1], P[2]);
                    c->SetTextPosition(P[3]);
                    AddNewEntity(c);
                }
            }
            EndTool(false);
        } else if (v == kDimensionArc && s.radiusDimState == 0) {
            s.inputPointCount = 0;  // the arc is picked first
        }
        break;
    }
    case kModeSurfaceBuildTool: {
        const int v = s.surfaceBuildVariant;
        if (v == kSurfaceExtrusion && s.extrusionGuideOption == 1) {
            if (s.extrusionGuideCurve < 0)
                break;
            // The point is copied to the state first, because the input is emptied before the
            // extrusion is built.
            std::copy(P[0], P[0] + 3, s.guideAnchor);
            s.inputPointCount = 0;
            ReleaseCapture();
            if (editing != nullptr)
                editing->BuildGuideExtrusion(*doc);
            s.extrusionGuideCurve = -1;
            s.extrusionGuideDirection = 0;
            EndTool(true);
        } else if (v == kSurfaceExtrusion && n >= 2) {
            for (int k = 0; k < 3; ++k)
                s.extrusionVector[k] = P[1][k] - P[0][k];
            // The vector is stored before the tool ends, and the build gets only the document to
            // work from. The revolution below keeps the same order.
            EndTool(false);
            if (editing != nullptr)
                editing->BuildExtrudedSurface(*doc);
        } else if (v == kSurfaceRevolution && n >= 2) {
            std::copy(P[0], P[0] + 3, s.revolutionPoint);
            double axis[3];
            if (UnitVector3D(P[0], P[1], axis) == 0)
                std::copy(axis, axis + 3, s.revolutionAxis);
            EndTool(false);
            if (editing != nullptr)
                editing->BuildRevolutionSurface(*doc);
        }
        break;
    }
    case kModeSurfaceEditTool: {
        // In 2D one point is enough, as the axis is z. In 3D a second point sets the axis; z is
        // filled in first and remains if UnitVector3D does not return 0.
        if (s.surfaceToolVariant == kSurfaceToolRotation && n >= (doc->m_3D != 0 ? 2 : 1)) {
            std::copy(P[0], P[0] + 3, s.rotationCentre);
            s.rotationAxis[0] = 0.0, s.rotationAxis[1] = 0.0, s.rotationAxis[2] = 1.0;
            double axis[3];
            if (doc->m_3D != 0 && UnitVector3D(P[0], P[1], axis) == 0)
                std::copy(axis, axis + 3, s.rotationAxis);
            s.inputPointCount = 0;
            if (editing != nullptr)
                editing->ApplyRotation(*doc);
            // The symmetry type also gives the number of points: type 0 needs one, type 1 two and
            // type 2 three.
            EndTool(true);
        } else if (s.surfaceToolVariant == kSurfaceToolSymmetry && n >= s.symmetryType + 1) {
            std::copy(P[0], P[0] + 3, s.symmetryPoint);
            if (s.symmetryType == 1) {
                s.symmetryNormal[0] = 0.0, s.symmetryNormal[1] = 1.0, s.symmetryNormal[2] = 0.0;
                // The second point takes the z of the first, so the stored vector lies flat: (0,
                // 0, 5) and (3, 4, 9) give (0.6, 0.8, 0).
                const double q[3] = {P[1][0], P[1][1], P[0][2]};
                double axis[3];
                if (UnitVector3D(P[0], q, axis) == 0)
                    std::copy(axis, axis + 3, s.symmetryNormal);
            } else if (s.symmetryType == 2) {
                s.symmetryNormal[0] = 1.0, s.symmetryNormal[1] = 0.0, s.symmetryNormal[2] = 0.0;
                const double a[3] = {P[1][0] - P[0][0], P[1][1] - P[0][1], P[1][2] - P[0][2]};
                const double b[3] = {P[2][0] - P[1][0], P[2][1] - P[1][1], P[2][2] - P[1][2]};
                // The cross product of two edges is perpendicular to the plane through the three
                // points. For (0, 0, 0), (1, 0, 0), (1, 1, 0) it is (0, 0, 1). Points in a line
                // give length zero and leave the default x direction.
                const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
                const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                if (len > 0.0)
                    for (int k = 0; k < 3; ++k)
                        s.symmetryNormal[k] = c[k] / len;
            }
            s.inputPointCount = 0;
            if (editing != nullptr)
                editing->ApplySymmetry(*doc);
            EndTool(true);
        }
        break;
    }
    case kModeOriginTool: {
        const double xy[2] = {p[0], p[1]};
        doc->SetOrigin(xy);
        EndTool(true);
        break;
    }
    default:
        break;
    }
    // Must follow the switch, whose cases still read the direction and the tangency. The
    // constrained point then becomes the origin for the next angle or distance.
    ResetOneShot(directionUsed, arcUsed);
    std::copy(p, p + 3, s.previousPoint);
    return 0;
}

// Ends an input whose length the user decides, using only accepted points and not the provisional
// one. Without any point it leaves the tool and returns to selection.
void ViewInput::FinishToolInput(unsigned, int, int)
{
    CCaoDoc* doc = Doc();
    if (m_core.GetViewType() != kViewXY)
        return;
    InteractionState& s = doc->m_interaction;
    // The bound keeps P[n], which the hatch writes below, inside the array.
    const int n = std::min(s.inputPointCount, kMaxInputPoints - 1);
    if (n <= 0) {
        doc->EnterSelectionMode();
    } else {
        double(*P)[3] = s.inputPoints;
        const int mode = s.mode;
        const int sv = s.surfaceBuildVariant, tv = s.surfaceToolVariant;
        if (mode == kModePolylineTool) {
            if (n >= 2) {
                auto* pl = new CPolyligne();
                pl->SetPoints(n, &P[0][0]);
                AddNewEntity(pl);
            }
            EndTool(false);
        } else if (mode == kModeCurveTool) {
            if (n >= 2) {
                // n points are joined by n - 1 cubic pieces that share their ends, which makes 3n
                // - 2 control points of three coordinates. Four points need 10 control points, or
                // 30 doubles.
                std::vector<double> ctrl(3 * (3 * static_cast<size_t>(n) - 2));
                const int m = FitBezierThroughPoints(n, &P[0][0], ctrl.data());
                if (m >= 1) {
                    auto* bz = new CCourbeBezier();
                    bz->SetControlPoints(m, ctrl.data());
                    AddNewEntity(bz);
                }
            }
            EndTool(false);
        } else if (mode == kModeHatchTool) {
            // The loop must be closed, so the first point is repeated behind the last. The test
            // below then requires at least two clicked points.
            std::copy(P[0], P[0] + 3, P[n]);
            if (n + 1 > 2) {
                auto* h = new CHachure();
                h->SetSpacing(doc->m_hatchDefaults.spacing);
                h->SetAngle(doc->m_hatchDefaults.angle);
                h->AddLoop(n + 1, &P[0][0]);
                AddNewEntity(h);
            }
            EndTool(false);
        } else if (mode == kModeSurfaceBuildTool && sv == kSurfaceRevolution) {
            // Ending after a single point turns the profile about an axis through it, parallel to
            // z.
            std::copy(P[0], P[0] + 3, s.revolutionPoint);
            s.revolutionAxis[0] = 0.0, s.revolutionAxis[1] = 0.0, s.revolutionAxis[2] = 1.0;
            EndTool(false);
            if (editing != nullptr)
                editing->BuildRevolutionSurface(*doc);
        } else if (mode == kModeSurfaceBuildTool && sv == kSurfaceChainedProfiles) {
            // On a wrong number of profiles the picks are kept, so the user can go on picking
            // after the message.
            if (s.chainedProfileCount != s.loftExpectedCount) {
                ReleaseCapture();
                doc->ShowMessage(kMsgProfilesNotChained, kMbOk, CCaoDoc::LoadText(kMsgProfilesNotChained));
            } else {
                EndTool(false);
                if (editing != nullptr)
                    editing->BuildLoftedSurface(*doc);
                // Emptied only after the build, which is given nothing but the document and so
                // needs the picks still stored there.
                s.chainedProfileCount = 0;
                s.loftProfiles.clear();
                s.loftDirections.clear();
            }
        } else if (mode == kModeSurfaceEditTool && tv == kSurfaceToolRotation) {
            std::copy(P[0], P[0] + 3, s.rotationCentre);
            s.rotationAxis[0] = 0.0, s.rotationAxis[1] = 0.0, s.rotationAxis[2] = 1.0;
            s.inputPointCount = 0;
            if (editing != nullptr)
                editing->ApplyRotation(*doc);
            EndTool(true);
        } else if ((mode == kModeSurfaceBuildTool && sv == kSurfaceExtrusion) ||
                   (mode == kModeSurfaceEditTool &&
                    (tv == kSurfaceToolSymmetry || tv == kSurfaceToolGuideCurves))) {
            // These keep their input.
        } else {
            EndTool(false);
        }
    }
    s.snapMode = kSnapNone;
    doc->UpdateViews();
}

// Tells in which modes the next point follows the mouse. Like the test in ToolInputPoint, it
// relies on the numeric order of the mode constants.
bool ModeTracksInput(int mode)
{
    return (mode >= kModePointTool && mode <= kModeTextTool) ||
           (mode >= kModeDimensionTool && mode <= kModeSurfaceBuildTool) || mode == kModeSurfaceEditTool ||
           mode == kModeOriginTool;
}

void ViewInput::TrackToolInput(unsigned flags, int x, int y)
{
    (void)flags;
    CCaoDoc* doc = Doc();
    if (m_core.GetViewType() != kViewXY)
        return;
    InteractionState& s = doc->m_interaction;
    const int mode = s.mode;
    // The provisional point is written at index inputPointCount, so a count equal to the maximum
    // would write past the array.
    if (!ModeTracksInput(mode) || s.inputPointCount < 0 || s.inputPointCount >= kMaxInputPoints)
        return;
    double uv[2];
    ClientToWorld(x, y, uv);
    // While the mouse moves only the grid is used; magnetic points are looked up on the click, so
    // the final point can differ from the preview.
    SnapToGrid(uv);
    PlaceProvisionalPoint(uv);
}

// Uses the same choice of constraint method as ToolInputPoint, so the preview follows the rules
// the click will follow.
void ViewInput::PlaceProvisionalPoint(const double uv[2])
{
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    const int mode = s.mode;
    double p[3] = {uv[0], uv[1], 0.0};
    if (mode == kModePolylineTool || mode == kModeHatchTool)
        ApplySegmentConstraints(p);
    else
        ApplyPointConstraints(p);
    const int c = s.inputPointCount;
    // Written behind the accepted points without raising the count, so the next move or click
    // overwrites it.
    std::copy(p, p + 3, s.inputPoints[c]);
    std::copy(p, p + 3, s.currentPoint);
    // The arc by its ends shows its centre where the third click would put it.
    if (mode == kModeCircleTool && s.circleVariant == kCircleArcEndsCentre && c == 2) {
        // The mouse position serves as third point, and the centre found replaces its x and y in
        // the slot. currentPoint keeps the constrained mouse position, and if no arc is possible
        // the slot does too.
        CircleConstruction arc;
        if (ConstructCircle(kCircleArcEndsCentre, 3, s.inputPoints, s.directionActive, s.tangentStart,
                            s.direction, arc))
            s.inputPoints[2][0] = arc.centre[0], s.inputPoints[2][1] = arc.centre[1];
    }
    doc->UpdateHighlightInViews();
    doc->UpdateViews();
    if (readout) {
        // Read from the slot and not from p, so for an arc by its ends the readout shows the
        // centre.
        const double shown[2] = {s.inputPoints[c][0], s.inputPoints[c][1]};
        readout(shown);
    }
}

}  // namespace velmar
