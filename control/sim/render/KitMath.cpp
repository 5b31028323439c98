/*
 * Supplies vector, matrix, rotation and intersection arithmetic, counts of chords for arcs, and
 * small readers for fields in control text. The intersection routines build on one another: a
 * circle through three points is found where two lines meet, and the line where two planes meet is
 * found by cutting a line with a plane. They write their outputs only once a solution exists and
 * return 0 for it, except the circle through three points, which returns 1. The text readers share
 * one cursor convention: the caller's position moves past what was read, so repeated calls walk
 * along the line. The only state kept here is the square root table, which holds zeros until it is
 * built.
 */
#include "control/sim/render/KitMath.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace control::sim {

// Entry i holds the root of i / 999, so a value v from 0 to 1 is looked up at index v * 999.
float KitSqrtTable[1000];

namespace {

// One absolute threshold for lengths, component differences and determinants alike, so it does not
// scale with the size of the input. The double precision paths use 1e-06 instead.
constexpr double kEps = 0.0001;

inline float Dot(const KitVec& a, const KitVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KitVec Sub(const KitVec& a, const KitVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline KitVec Add(const KitVec& a, const KitVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline KitVec Scale(const KitVec& a, double k) {
    return {static_cast<float>(a.x * k), static_cast<float>(a.y * k), static_cast<float>(a.z * k)};
}
// Widened to double before multiplying, so that squares of large or tiny floats neither overflow
// nor vanish.
inline double Length(const KitVec& a) { return std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z); }
inline KitVec Cross(const KitVec& u, const KitVec& v) {
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

inline double DotD(const KitVecD& a, const KitVecD& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KitVecD SubD(const KitVecD& a, const KitVecD& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline KitVecD CrossD(const KitVecD& u, const KitVecD& v) {
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}
inline double LengthD(const KitVecD& a) { return std::sqrt(DotD(a, a)); }

// Closest points of two lines, each cut by the plane that holds the other line and their
// common normal; `eps` bounds the degenerate cases.
template <class V, class R>
std::int32_t ClosestPoints(const V& a0, const V& a1, const V& b0, const V& b1, V& onA, V& onB,
                           double eps) {
    auto sub = [](const V& p, const V& q) { return V{p.x - q.x, p.y - q.y, p.z - q.z}; };
    auto cross = [](const V& u, const V& v) {
        return V{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    };
    auto dot = [](const V& p, const V& q) { return R(p.x) * q.x + R(p.y) * q.y + R(p.z) * q.z; };
    auto len = [&](const V& p) { return std::sqrt(dot(p, p)); };
    auto unit = [&](const V& p) {
        const R l = len(p);
        return V{static_cast<decltype(p.x)>(p.x / l), static_cast<decltype(p.x)>(p.y / l),
                 static_cast<decltype(p.x)>(p.z / l)};
    };
    const V da = sub(a1, a0), db = sub(b1, b0);
    // A line given by two coinciding points has no direction: code 1, as distinct from 2 for lines
    // that are parallel.
    if (len(da) <= eps || len(db) <= eps) return 1;
    const V ua = unit(da), ub = unit(db);
    const V n = cross(ua, ub);
    // Both directions are units, so the length of n is the sine of the angle between the lines.
    if (len(n) <= eps) return 2;
    // Cuts the line p0-p1 with the plane through planePoint spanned by inPlaneDir and n. The
    // signed distances s0 and s1 give the place: 2 and -2 give t = 0.5, halfway; 2 and 1 give t =
    // 2, beyond p1, since the lines are not limited to their points.
    auto cut = [&](const V& planePoint, const V& inPlaneDir, const V& p0, const V& p1, V& out) {
        const V m = unit(cross(inPlaneDir, n));
        const R s0 = dot(sub(p0, planePoint), m), s1 = dot(sub(p1, planePoint), m);
        if (std::fabs(s1 - s0) < eps) return false;
        const R t = s0 / (s0 - s1);
        out = V{static_cast<decltype(p0.x)>(p0.x + (p1.x - p0.x) * t),
                static_cast<decltype(p0.x)>(p0.y + (p1.y - p0.y) * t),
                static_cast<decltype(p0.x)>(p0.z + (p1.z - p0.z) * t)};
        return true;
    };
    // Both cuts go to locals first, so onA and onB stay untouched when the second one fails.
    V pb, pa;
    if (!cut(a0, ua, b0, b1, pb) || !cut(b0, ub, a0, a1, pa)) return 2;
    onA = pa;
    onB = pb;
    return 0;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Text numbers are read without the user's locale (a French desktop would want "0,5").
bool ReadFloat(const char* s, float& out) {
    while (*s == ' ' || *s == '\t') ++s;
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (*s == '+') ++s;
    const char* end = s + std::strlen(s);
    float v = 0;
    const auto r = std::from_chars(s, end, v);
    // Only the start of the text has to be a number: "12abc" reads as 12. On failure out keeps its
    // value.
    if (r.ec != std::errc() || r.ptr == s) return false;
    out = v;
    return true;
}

// Appends c to a field cut at kKitFieldSize - 1 characters.
inline void Put(char* out, int& n, char c) {
    // n goes on counting past the cut, so it tells how long the field was, not how much was
    // stored; Finish brings it back into range for the terminator.
    if (n < kKitFieldSize - 1) out[n] = c;
    ++n;
}
inline void Finish(char* out, int n) { out[n < kKitFieldSize - 1 ? n : kKitFieldSize - 1] = '\0'; }

std::int32_t ScanTokenImpl(const char* text, int& pos, char* out, bool stopAtEquals, bool label) {
    int n = 0;
    while (text[pos] != '\0') {
        const char c = text[pos++];
        // The separator is consumed, so the next call starts behind it. At the end of the text pos
        // stays on the terminator, and further calls return 0 just as an empty field does.
        if (c == ',' || (stopAtEquals && c == '=')) break;
        if (c == ' ' || c == '\n' || c == '\r') continue;
        // Label characters are replaced after the blanks were dropped, so a blank made from '_'
        // survives: "AB_1.5, X" gives "AB 1,5" and leaves pos behind the comma.
        Put(out, n, label ? (c == '_' ? ' ' : c == '.' ? ',' : c) : c);
    }
    Finish(out, n);
    return static_cast<std::int32_t>(std::strlen(out));
}

}  // namespace

void KitVecCross(const KitVec& u, const KitVec& v, KitVec& out) { out = Cross(u, v); }

// The test is written so that a NaN length is refused too; v is then left as it was.
std::int32_t KitVecNormalizeD(KitVecD& v, double epsilon) {
    const double l = std::sqrt(std::fabs(v.x * v.x + v.y * v.y + v.z * v.z));
    if (!(l > epsilon)) return 1;
    v = {v.x / l, v.y / l, v.z / l};
    return 0;
}

// Compares component by component, not by distance; a NaN in either vector makes them unequal.
std::int32_t KitVecNearlyEqual(const KitVec& a, const KitVec& b) {
    return std::fabs(a.x - b.x) <= kEps && std::fabs(a.y - b.y) <= kEps && std::fabs(a.z - b.z) <= kEps;
}

void KitVecAxisUnit(int axis, KitVec& out) {
    out = {};
    switch (axis) {
    case 1: out.x = 1; break;
    case 2: out.y = 1; break;
    case 3: out.z = 1; break;
    case -1: out.x = -1; break;
    case -2: out.y = -1; break;
    case -3: out.z = -1; break;
    default: break;
    }
}

// A vector along X has no cross product with X, so Y is tried next: (0,0,1) gives (0,1,0) at once,
// (1,0,0) gives (0,0,1) by the second way. out must not be the same object as v, which is read
// again after out was written.
std::int32_t KitPerpendicular(const KitVec& v, KitVec& out) {
    out = Cross(v, KitVec{1, 0, 0});
    if (Length(out) > kEps) return KitVecNormalize(out, 0.0);
    out = Cross(v, KitVec{0, 1, 0});
    return KitVecNormalize(out, 0.0);
}

void KitMatMulVec(const KitMat& m, const KitVec& v, KitVec& out) {
    // Built aside so that out may be the same vector as v, as the linear axis solver calls it.
    const KitVec r{m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z, m.m[3] * v.x + m.m[4] * v.y + m.m[5] * v.z,
                   m.m[6] * v.x + m.m[7] * v.y + m.m[8] * v.z};
    out = r;
}

void KitMatMul(const KitMat& a, const KitMat& b, KitMat& out) {
    KitMat r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i * 3 + j] = a.m[i * 3] * b.m[j] + a.m[i * 3 + 1] * b.m[3 + j] + a.m[i * 3 + 2] * b.m[6 + j];
    // Stored only when complete, so out may be either factor.
    out = r;
}

// Divides the transposed cofactors by the determinant. Since the limit on the determinant is
// absolute, a uniform scale of 0.04 (determinant 0.000064) is refused with 1 and out is left
// alone.
std::int32_t KitMatInvert(const KitMat& in, KitMat& out) {
    const float* m = in.m;
    const double c00 = double(m[4]) * m[8] - double(m[5]) * m[7];
    const double c01 = double(m[5]) * m[6] - double(m[3]) * m[8];
    const double c02 = double(m[3]) * m[7] - double(m[4]) * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (std::fabs(det) < kEps) return 1;
    KitMat r;
    r.m[0] = float(c00 / det);
    r.m[1] = float((double(m[2]) * m[7] - double(m[1]) * m[8]) / det);
    r.m[2] = float((double(m[1]) * m[5] - double(m[2]) * m[4]) / det);
    r.m[3] = float(c01 / det);
    r.m[4] = float((double(m[0]) * m[8] - double(m[2]) * m[6]) / det);
    r.m[5] = float((double(m[2]) * m[3] - double(m[0]) * m[5]) / det);
    r.m[6] = float(c02 / det);
    r.m[7] = float((double(m[1]) * m[6] - double(m[0]) * m[7]) / det);
    r.m[8] = float((double(m[0]) * m[4] - double(m[1]) * m[3]) / det);
    out = r;
    return 0;
}

// The angle is in radians. A negative axis number turns the opposite way about the same axis; a
// quarter turn about 3 takes X to Y. An axis number outside 1 to 3 gives a default KitMat.
void KitMatRotationAboutAxis(KitMat& out, int axis, double angle) {
    if (axis < 0) {
        axis = -axis;
        angle = -angle;
    }
    const float c = float(std::cos(angle)), s = float(std::sin(angle));
    switch (axis) {
    case 1: out = KitMat{{1, 0, 0, 0, c, -s, 0, s, c}}; break;
    case 2: out = KitMat{{c, 0, s, 0, 1, 0, -s, 0, c}}; break;
    case 3: out = KitMat{{c, -s, 0, s, c, 0, 0, 0, 1}}; break;
    default: out = KitMat{}; break;
    }
}

// Splits the vector into a height along the axis, which a turn keeps, and a part along w, square
// to the axis, which turns towards u. The axis must be a unit vector. For (1,0,2) about Z, u is Y,
// w is X, along is 1 and height is 2.
KitTurner::KitTurner(const KitVec& v, const KitVec& a) : vector(v), axis(a) {
    u = Cross(a, v);
    // The length is taken once: it decides whether the vector turns and makes u a unit.
    const double l = Length(u);
    // A vector lying on the axis, or of no length, has no direction to turn in. The members after
    // this are then not set, so turns must be tested before At is used.
    turns = l > kEps;
    if (!turns) return;
    u = Scale(u, 1.0 / l);
    w = Cross(u, a);
    along = Dot(w, v);
    height = Dot(a, v);
}

void KitMatRotateAboutVector(KitVec& v, const KitVec& a, double angle) {
    const KitTurner turner(v, a);
    if (turner.turns) v = turner.At(std::cos(angle), std::sin(angle));
}

// Only the first two columns are turned; the third is rebuilt as their cross product. The result
// is therefore right-handed, and a mirrored or scaled third column in the input is not kept.
void KitMatRotateColumns(KitMat& m, const KitVec& axis, double angle) {
    KitVec c0{m.m[0], m.m[3], m.m[6]}, c1{m.m[1], m.m[4], m.m[7]};
    KitMatRotateAboutVector(c0, axis, angle);
    KitMatRotateAboutVector(c1, axis, angle);
    const KitVec c2 = Cross(c0, c1);
    m.m[0] = c0.x, m.m[3] = c0.y, m.m[6] = c0.z;
    m.m[1] = c1.x, m.m[4] = c1.y, m.m[7] = c1.z;
    m.m[2] = c2.x, m.m[5] = c2.y, m.m[8] = c2.z;
}

double KitAtan2(double y, double x) {
    // Near the origin the direction is only rounding noise: y = 0.00005 with x = -0.00005 would
    // otherwise report 135 degrees.
    if (std::fabs(x) <= kEps && std::fabs(y) <= kEps) return 0.0;
    return std::atan2(y, x);
}

std::int32_t KitLineSphereIntersect(const KitVec& p0, const KitVec& p1, const KitVec& centre,
                                    double radius, double tolerance, KitVec& out0, KitVec& out1) {
    KitVec u = Sub(p1, p0);
    if (Length(u) <= kEps) return 1;
    KitVecNormalize(u, 0.0);
    // The point of the line nearest the centre; the two solutions lie at equal distances on either
    // side of it.
    const KitVec foot = Add(p0, Scale(u, Dot(Sub(centre, p0), u)));
    const double dist = Length(Sub(centre, foot));
    if (dist > radius + tolerance) return 2;
    // With radius 5 and distance 3 the half chord is 4. A line passing outside the sphere but
    // within the tolerance counts as touching, and both points are then the foot. out0 lies
    // further along from p0 towards p1, and neither is limited to that stretch.
    const double h = dist < radius ? std::sqrt(radius * radius - dist * dist) : 0.0;
    out0 = Add(foot, Scale(u, h));
    out1 = Sub(foot, Scale(u, h));
    return 0;
}

std::int32_t KitLineLineIntersect(const KitVec& a0, const KitVec& a1, const KitVec& b0,
                                  const KitVec& b1, KitVec& onA, KitVec& onB) {
    return ClosestPoints<KitVec, double>(a0, a1, b0, b1, onA, onB, kEps);
}

std::int32_t KitLineLineIntersectD(const KitVecD& a0, const KitVecD& a1, const KitVecD& b0,
                                   const KitVecD& b1, KitVecD& onA, KitVecD& onB) {
    return ClosestPoints<KitVecD, double>(a0, a1, b0, b1, onA, onB, 1e-06);
}

std::int32_t KitLinePlaneIntersect(const KitVec& planePoint, const KitVec& planeNormal,
                                   const KitVec& linePoint, const KitVec& lineDir, KitVec& out) {
    const double dn = Dot(lineDir, planeNormal);
    if (std::fabs(dn) < kEps) return 1;
    // The length of the normal cancels out here, so it need not be a unit, though it does weigh in
    // the parallel test above. t may be negative: the line runs both ways from linePoint.
    const double t = Dot(Sub(planePoint, linePoint), planeNormal) / dn;
    out = Add(linePoint, Scale(lineDir, t));
    return 0;
}

std::int32_t KitPlanePlaneIntersect(const KitVec& pointA, const KitVec& normalA,
                                    const KitVec& pointB, const KitVec& normalB,
                                    KitVec& linePoint, KitVec& lineDir) {
    KitVec dir = Cross(normalA, normalB);
    if (Length(dir) <= kEps) return 1;
    KitVecNormalize(dir, 0.0);
    KitVec p;
    // The cross product of normalA and dir lies in plane A and is square to the wanted line, so
    // following it from pointA to plane B reaches a point common to both planes.
    if (KitLinePlaneIntersect(pointB, normalB, pointA, Cross(normalA, dir), p) != 0) return 2;
    linePoint = p;
    lineDir = dir;
    return 0;
}

std::int32_t KitCircleThrough3Points(const KitVec& p1, const KitVec& p2, const KitVec& p3,
                                     KitVec& centre, float& radius, KitVec& axis) {
    const KitVecD a{p1.x, p1.y, p1.z}, b{p2.x, p2.y, p2.z}, c{p3.x, p3.y, p3.z};
    const KitVecD d12 = SubD(b, a), d23 = SubD(c, b);
    KitVecD n = CrossD(d12, d23);
    // The cross product's length is twice the triangle's area, so points in a row or coinciding
    // are refused here.
    if (LengthD(n) <= 1e-06) return 0;
    KitVecNormalizeD(n, 0.0);
    const KitVecD m1{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
    const KitVecD m2{(b.x + c.x) / 2, (b.y + c.y) / 2, (b.z + c.z) / 2};
    // Directions in the circle's plane square to each chord: drawn from the chord midpoints they
    // are the perpendicular bisectors, which meet at the centre.
    const KitVecD e1 = CrossD(n, d12), e2 = CrossD(n, d23);
    const KitVecD m1e{m1.x + e1.x, m1.y + e1.y, m1.z + e1.z}, m2e{m2.x + e2.x, m2.y + e2.y, m2.z + e2.z};
    KitVecD onA, onB;
    if (KitLineLineIntersectD(m1, m1e, m2, m2e, onA, onB) != 0) return 0;
    centre = {float(onB.x), float(onB.y), float(onB.z)};
    radius = float(LengthD(SubD(a, onB)));
    // The axis follows the order of the points: (1,0,0), (0,1,0), (-1,0,0) gives +Z, and the
    // reverse order gives -Z.
    axis = {float(n.x), float(n.y), float(n.z)};
    return 1;
}

// Works in the XY plane; the Z of both results is taken from c1 and that of c2 is ignored.
std::int32_t KitCircleCircleIntersect(const KitVec& c1, const KitVec& c2, double r1, double r2,
                                      KitVec& out0, KitVec& out1) {
    const double dx = double(c2.x) - c1.x, dy = double(c2.y) - c1.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < kEps) return 1;
    // Distance from c1, along the line of centres, to the chord through both crossings: radii 5
    // and 5 with centres 6 apart give a = 3 and h = 4.
    const double a = (r1 * r1 - r2 * r2 + d * d) / (2 * d);
    const double h2 = r1 * r1 - a * a;
    // Negative when the circles are too far apart or one lies inside the other.
    if (h2 < 0) return 2;
    const double h = std::sqrt(h2), ux = dx / d, uy = dy / d;
    // out0 lies to the left when looking from c1 to c2, out1 to the right.
    out0 = {float(c1.x + ux * a - uy * h), float(c1.y + uy * a + ux * h), c1.z};
    out1 = {float(c1.x + ux * a + uy * h), float(c1.y + uy * a - ux * h), c1.z};
    return 0;
}

std::int32_t KitArcSegmentCount(double angle, double radius, double tolerance, int minimum) {
    double n = 0;
    // A tolerance of zero would ask for endless segments: it counts as no tolerance at all.
    if (radius > tolerance && tolerance > 0) {
        // The angle of a chord that departs from the arc by just the tolerance. Radius 10 and
        // tolerance 0.1 give about 0.283, so a full circle takes 22 segments.
        const double step = 2.0 * std::acos((radius - tolerance) / radius);
        // A tolerance lost in rounding beside the radius makes the step zero; n stays 0 and the
        // minimum applies.
        if (step > 0) n = std::trunc(std::fabs(angle) / step);
    }
    // Converting a double outside the integer's range is undefined in C++, so infinite, NaN and
    // oversized counts become the largest integer.
    const double cap = std::numeric_limits<std::int32_t>::max();
    const std::int32_t count = static_cast<std::int32_t>(std::isfinite(n) && n < cap ? n : cap);
    return count < minimum ? minimum : count;
}

double KitChordCount(double angle, double radius, double tolerance, double limit) {
    if (!(radius > tolerance)) return 0;
    const double x = (radius - tolerance) / radius, a = std::fabs(angle);
    // A tolerance small beside the radius (x near 1, the usual case): acos(x) = 2 asin(s) with
    // s = sqrt((1 - x) / 2) at most 1/8, where five terms of the series of asin come within
    // 3e-11 of it. A count that stays the same over a margin far wider than that is the one the
    // arc cosine gives; near a whole number the arc cosine decides.
    if (x >= 0.96875 && x < 1) {
        const double s = std::sqrt((1.0 - x) * 0.5), s2 = s * s;
        const double series = 1.0 + s2 * (1.0 / 6 + s2 * (3.0 / 40 + s2 * (5.0 / 112 + s2 * (35.0 / 1152))));
        const double estimate = a / (4.0 * s * series);
        // Both ends of the margin must cut to the same whole number: an estimate of 22.196 settles
        // at 22, while 22.0000000001 has its low end under 22 and goes on to the arc cosine.
        const double low = estimate * (1 - 1e-9), high = estimate * (1 + 1e-9);
        // Whole numbers this small are cut exactly by the conversion to an integer.
        if (high < limit && high < 1e15) {
            const auto whole = static_cast<std::int64_t>(high);
            if (static_cast<std::int64_t>(low) == whole) return double(whole);
        }
    }
    // Also reached with a zero tolerance, where x is 1 and the chord 0: the count is then 0, not
    // endless.
    const double chord = 2.0 * std::acos(x);
    const double count = chord > 0 ? a / chord : 0.0;
    // Returns the limit itself, also when it is not a whole number.
    if (count >= limit) return limit;
    return count >= 0 ? std::trunc(count) : 0.0;
}

// Returns -1 for an empty field, 0 for one starting with a letter and 1 for anything else. A
// separator of '\0' means fields parted by blanks.
std::int32_t KitScanField(const char* text, int& pos, char separator, char* out) {
    int n = 0;
    if (separator != '\0') {
        while (text[pos] != '\0') {
            const char c = text[pos++];
            if (c == separator) break;
            // Blanks inside a separated field are dropped, not treated as its end: "1 2" reads as
            // "12".
            if (c == ' ' || c == '\n' || c == '\r') continue;
            Put(out, n, c);
        }
    } else {
        while (text[pos] == ' ') ++pos;
        // The blank that ends the field is left in place; the next call skips it before reading.
        while (text[pos] != '\0' && text[pos] != ' ') {
            const char c = text[pos++];
            if (c == '\n' || c == '\r') continue;
            Put(out, n, c);
        }
    }
    Finish(out, n);
    if (n == 0) return -1;
    return IsLetter(out[0]) ? 0 : 1;
}

// A letter anywhere refuses the field, so "1e5" is not taken as a number. pos has moved past the
// field even when it is refused, while out is unchanged.
std::int32_t KitParseNumberField(const char* text, int& pos, char separator, float& out) {
    char field[kKitFieldSize];
    if (KitScanField(text, pos, separator, field) < 0) return 1;
    for (const char* p = field; *p != '\0'; ++p)
        if (IsLetter(*p)) return 1;
    // A field that is no number at all (such as "-") is refused like a word.
    return ReadFloat(field, out) ? 0 : 1;
}

std::int32_t KitScanToken(const char* text, int& pos, char* out, bool stopAtEquals) {
    return ScanTokenImpl(text, pos, out, stopAtEquals, false);
}

std::int32_t KitScanLabelToken(const char* text, int& pos, char* out, bool stopAtEquals) {
    return ScanTokenImpl(text, pos, out, stopAtEquals, true);
}

// The result tells whether the field held any characters, not whether they were a number: "X5"
// returns 1 with out at 0.
std::int32_t KitScanNumber(const char* text, int& pos, float& out) {
    out = 0;
    char field[kKitFieldSize];
    if (ScanTokenImpl(text, pos, field, false, false) == 0) return 0;
    ReadFloat(field, out);
    return 1;
}

// The terminator counts as a name character, so a loop over text must test for its end separately.
std::int32_t KitIsNameChar(char c) {
    switch (c) {
    case ' ': case '+': case '-': case '*': case '/': case '"': case '\'': case '[': case ',': case ')':
        return 0;
    default:
        return 1;
    }
}

// EBCDIC keeps its capitals in three separate runs, A to I, J to R and S to Z, so each needs its
// own offset: 0xD3 is 'J' + 2, 'L'. Codes with no case here, small letters among them, become '_'.
char KitEbcdicToAscii(unsigned char b) {
    if (b >= 0xC1 && b <= 0xC9) return char('A' + (b - 0xC1));
    if (b >= 0xD1 && b <= 0xD9) return char('J' + (b - 0xD1));
    if (b >= 0xE2 && b <= 0xE9) return char('S' + (b - 0xE2));
    if (b >= 0xF0 && b <= 0xF9) return char('0' + (b - 0xF0));
    switch (b) {
    case 0x40: return ' ';
    case 0x4B: return '.';
    case 0x4E: return '+';
    case 0x50: return '&';
    case 0x5A: return ';';
    case 0x5B: return '$';
    case 0x5E: return ';';
    case 0x60: return '-';
    case 0x6B: return ',';
    case 0x6C: return '%';
    case 0x6F: return '?';
    case 0x7C: return '@';
    case 0x7D: return '\'';
    case 0x7E: return '=';
    default: return '_';
    }
}

// Dividing by 999 makes the last entry exactly 1. It must run before the table is first read.
void KitBuildSqrtTable() {
    for (int i = 0; i < 1000; ++i) KitSqrtTable[i] = float(std::sqrt(i / 999.0));
}

}  // namespace control::sim
