#pragma once
// Intersections of drawing entities with each other and with lines, and the
// projection of a point onto an entity, in the XY plane. Both work on the
// entity's discretisation, except that a polyline against an arc whose
// placement is the identity is solved exactly, and a projection onto such an
// arc uses its supporting circle.
//
// The objects are built for one question (or a few) on the stack, or in
// arrays by the editing commands; the caller passes the document's
// segmentation step as tolerance and reads `points` and `count` directly.

class CEntite;
class CArcCercle;

// One intersection: its position, and t, its place along the first entity of
// the question in that entity's own curve parameter (length along a
// polyline, angle in radians on an arc, ...).
struct IntersectionPoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double t = 0.0;
};

// Sort comparator of the lists: 1 when a.t > b.t, -1 when a.t < b.t, else 0.
int CompareIntersectionParam(const IntersectionPoint& a, const IntersectionPoint& b);

class CListeIntersections {
public:
    // Points closer than this in t to a kept point are dropped as duplicates.
    static constexpr double kDuplicateParam = 1e-10;

    CListeIntersections() = default;
    virtual ~CListeIntersections();
    CListeIntersections(const CListeIntersections&) = delete;
    CListeIntersections& operator=(const CListeIntersections&) = delete;

    // Frees the array: points null, count 0.
    void Clear();

    // Each appends its hits to the points already held, then sorts the whole
    // list by t and drops duplicates; returns the count.
    int IntersectEntities(CEntite& a, CEntite& b, double tolerance);
    int IntersectVerticalLine(CEntite& entity, double x, double tolerance);
    int IntersectHorizontalLine(CEntite& entity, double y, double tolerance);
    // The line through point at angle (radians) from the X axis.
    int IntersectLineAtAngle(CEntite& entity, const double point[3], double angle,
                             double tolerance);
    int IntersectLineThroughPoints(CEntite& entity, const double p[3], const double q[3],
                                   double tolerance);

    // The exact cases of IntersectEntities (they only append): a polyline
    // against a planar arc, t the length along the polyline; and a planar arc
    // against a polyline, t the angle on the arc in radians.
    void IntersectPolylineArc(CEntite& polyline, const CArcCercle& arc, double tolerance);
    void IntersectArcPolyline(const CArcCercle& arc, CEntite& polyline, double tolerance);

    // Adds one point at the end. A point with a coordinate or t that is not
    // finite is not a place on the drawing and is left out (it would also
    // break the ordering by t).
    void AppendPoint(double x, double y, double z, double t);
    // Sorts by t ascending and drops, behind each kept point, those closer
    // than kDuplicateParam to it (only when more than one point is held).
    void SortAndClean();

    IntersectionPoint* points = nullptr;  // count points, null when empty
    int count = 0;

private:
    int m_capacity = 0;
};

class CProjectionEntite {
public:
    CProjectionEntite() = default;
    virtual ~CProjectionEntite() = default;

    // Stores in `point` the point of the entity nearest to p in XY; for a
    // planar arc, the point of its whole supporting circle in the direction
    // of p (3D). An entity with fewer than two discretisation points leaves
    // `point` as it was. Returns 0.
    int Project(CEntite& entity, const double p[3], double tolerance);

    double point[3];  // the last projection; not set by the constructor
};
