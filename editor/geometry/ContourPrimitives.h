#pragma once
// Segment, line, circle and arc primitives of the 2D contour engine.
//
// Everything works in the XY plane on CPoint2D values and keeps no state. One tolerance,
// kContourTolerance (1e-8), is used throughout: shorter lengths are degenerate, points closer
// than it are equal, two directions u, v are parallel when |u x v| < 1e-8 |u| |v|.
//
// An arc is given by its centre C, start S, end E and a clockwise flag cw; its radius is |E - C|.
// An arc whose start equals its end counts as the whole circle for IsPointOnArc.
#include <cmath>

#include "editor/geometry/Point.h"

inline constexpr double kContourTolerance = 1e-8;

// Point equality within the tolerance, as CPoint2D/CPoint3D == answer it, on squared distances.
inline bool SamePoint2D(const CPoint2D& a, const CPoint2D& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy < kContourTolerance * kContourTolerance;
}
inline double Norm2D(const CPoint2D& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline bool SamePoint3D(const CPoint3D& a, const CPoint3D& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz < kContourTolerance * kContourTolerance;
}

// Result flags of the element intersections (-1 is returned alone for degenerate input).
enum ContourIntersectFlags : int {
    kOverlapStartA = 0x01,   // the start of the first element lies on the second
    kOverlapEndA = 0x02,     // the end of the first element lies on the second
    kOverlapStartB = 0x04,   // the start of the second element lies on the first
    kOverlapEndB = 0x08,     // the end of the second element lies on the first
    kFirstPoint = 0x10,      // out1 written
    kSecondPoint = 0x20,     // out2 written
    kOverlap = 0x40,         // collinear segments or arcs of one circle
    kSameCircleSpan = 0x80,  // arcs of one circle each holding both ends of the other
    kSpanBothCw = 0x100,
    kSpanCwCcw = 0x200,
    kSpanCcwCw = 0x400,
    kSpanBothCcw = 0x800,
};

// --- lines -----------------------------------------------------------------------------------
// out[0] = P0, out[1] = unit direction P0 -> P1; false when P0 == P1.
bool LineFromPoints(CPoint2D p0, CPoint2D p1, CPoint2D* out);
// a x + b y + c = 0 with (a, b) the unit left normal; false when P0 == P1.
bool LineEquationFromPoints(CPoint2D p0, CPoint2D p1, double* out);
// Foot of the perpendicular from P on line AB; 0 (out untouched) when |B - A| < 1e-8, else 1.
int ProjectPointOnLine(CPoint2D p, CPoint2D a, CPoint2D b, CPoint2D* out);
// -1.0 when A == B.
double DistancePointLine(CPoint2D p, CPoint2D a, CPoint2D b);
double DistancePointLine3D(double px, double py, double pz, double ax, double ay, double az,
                           double bx, double by, double bz);
// -1 when |(a, b)| < 1e-8.
double DistancePointLineEquation(double x, double y, double a, double b, double c);
// d must be a unit direction.
double DistancePointLineDirection(CPoint2D p, CPoint2D a, CPoint2D d);
// Index of the point nearest to line AB (first of equal ones); -1 for a degenerate line.
int NearestPointIndexToLine(const CPoint2D* points, int n, CPoint2D a, CPoint2D b);
// Crossing of the infinite lines A0A1 and B0B1, computed on each line; false when parallel or
// degenerate.
bool CrossLines(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1, CPoint2D* outA,
                CPoint2D* outB);
double DistanceBetweenLines(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1);
// The crossing, or a marker: (-1, -1) degenerate line, (-2, -2) coincident parallel lines,
// (-3, -3) other parallel lines.
CPoint2D CrossLinesPoint(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1);
CPoint2D Midpoint(CPoint2D a, CPoint2D b);
bool SameDirection3D(CPoint3D p0, CPoint3D p1, CPoint3D q0, CPoint3D q1);

// --- segments --------------------------------------------------------------------------------
double DistancePointSegment(CPoint2D p, CPoint2D a, CPoint2D b);
bool IsPointOnSegment(CPoint2D p, CPoint2D a, CPoint2D b);
bool SegmentNearestPoint(CPoint2D p, CPoint2D a, CPoint2D b, CPoint2D* out);
// 0 when a segment is degenerate; else 1 with the closest points on each segment.
int ClosestPointsOfSegments(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1, CPoint2D* outA,
                            CPoint2D* outB);
double DistanceBetweenSegments(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1);

// --- circles and arcs ------------------------------------------------------------------------
// Circle of centre C through P against line Q0Q1: -1 degenerate line, else 0, 1 or 2 points.
int IntersectLineCircle(CPoint2D c, CPoint2D p, CPoint2D q0, CPoint2D q1, CPoint2D* out1,
                        CPoint2D* out2);
bool IsPointOnArc(CPoint2D p, CPoint2D c, CPoint2D s, CPoint2D e, bool cw);
double DistancePointArc(CPoint2D p, CPoint2D c, CPoint2D s, CPoint2D e, bool cw);
// -1 for one and the same circle, else 0, 1 or 2 points.
int IntersectCircles(CPoint2D c1, CPoint2D p1, CPoint2D c2, CPoint2D p2, CPoint2D* out1,
                     CPoint2D* out2);
bool IsInsideCircle(CPoint2D p, CPoint2D c, CPoint2D q);

// --- element intersections for the contour tests (flags above) --------------------------------
int IntersectSegSeg(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1, CPoint2D* out1,
                    CPoint2D* out2);
int IntersectArcSeg(CPoint2D c, CPoint2D s, CPoint2D e, bool cw, CPoint2D q0, CPoint2D q1,
                    CPoint2D* out1, CPoint2D* out2);
int IntersectArcArc(CPoint2D c1, CPoint2D s1, CPoint2D e1, bool cw1, CPoint2D c2, CPoint2D s2,
                    CPoint2D e2, bool cw2, CPoint2D* out1, CPoint2D* out2);

// --- element intersections for the offsetter --------------------------------------------------
// For each crossing k: the point, its position dk along the first element (distance from a
// segment's start; arc length from an arc's start in its direction, a point at the very start
// counting a full turn) and the sense tk in which the second element is crossed: with
// side == true, -1 when the first element passes from the second's right to its left, +1 the
// other way; reversed for side == false. tk is 0 for tangent arc contacts, and a +1 at the first
// element's end or a -1 at its start becomes 0, so that a crossing at a vertex counts once.
// Returns -1 (degenerate), 0, 0x10 (first set) or 0x30 (both sets).
int IntersectOffsetSegSeg(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1, bool side,
                          CPoint2D* out1, CPoint2D* out2, double* d1, double* d2, int* t1,
                          int* t2);
int IntersectOffsetArcSeg(CPoint2D c, CPoint2D s, CPoint2D e, bool cw, CPoint2D q0, CPoint2D q1,
                          bool side, CPoint2D* out1, CPoint2D* out2, double* d1, double* d2,
                          int* t1, int* t2);
int IntersectOffsetSegArc(CPoint2D q0, CPoint2D q1, CPoint2D c, CPoint2D s, CPoint2D e, bool cw,
                          bool side, CPoint2D* out1, CPoint2D* out2, double* d1, double* d2,
                          int* t1, int* t2);
int IntersectOffsetArcArc(CPoint2D c1, CPoint2D s1, CPoint2D e1, bool cw1, CPoint2D c2,
                          CPoint2D s2, CPoint2D e2, bool cw2, bool side, CPoint2D* out1,
                          CPoint2D* out2, double* d1, double* d2, int* t1, int* t2);
