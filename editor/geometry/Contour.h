#pragma once
// The contour model of the 2D contour engine: elements (segments and arcs), contours (chains of
// elements remembering the drawing entities they came from), lists of contours, element boxes,
// and the geometric queries the rest of the engine builds on. All tests are made in XY; z values
// are carried along.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "editor/geometry/ContourPrimitives.h"
#include "editor/geometry/Point.h"

// Axis-aligned box of contour elements and contours.
struct ContourBox {
    double xmin = 0.0;
    double xmax = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;

    // Component-wise union.
    void Union(const ContourBox& o)
    {
        xmin = o.xmin < xmin ? o.xmin : xmin;
        xmax = o.xmax > xmax ? o.xmax : xmax;
        ymin = o.ymin < ymin ? o.ymin : ymin;
        ymax = o.ymax > ymax ? o.ymax : ymax;
    }
    // True when this box lies strictly inside other on all four sides.
    bool IsStrictlyInside(const ContourBox& other) const;
    // Closed-interval overlap on both axes (boxes that touch overlap).
    bool Overlaps(const ContourBox& other) const
    {
        return xmin <= other.xmax && other.xmin <= xmax && ymin <= other.ymax &&
               other.ymin <= ymax;
    }
};

// Names one element of one contour; ordered by contour, then element.
struct ElementRef {
    int32_t contour = 0;
    int32_t element = 0;
    bool operator<(const ElementRef& o) const
    {
        return contour != o.contour ? contour < o.contour : element < o.element;
    }
    bool operator==(const ElementRef& o) const
    {
        return contour == o.contour && element == o.element;
    }
};

// Finds every box of a fixed set that overlaps a query box (closed intervals on both axes, so
// boxes that merely touch are found). Built once in O(n log n); a query costs about
// O(log n + answers), which keeps the pairwise searches of the engine far from all pairs.
class ContourBoxTree {
public:
    void Build(const std::vector<ContourBox>& boxes);
    // Appends to out the indices of the overlapping boxes, unsorted.
    void Query(const ContourBox& box, std::vector<int32_t>& out) const;
    // The same, sorted ascending.
    void QuerySorted(const ContourBox& box, std::vector<int32_t>& out) const;

private:
    struct Node {
        ContourBox box;
        int32_t left = -1;   // child nodes, or -1 for a leaf
        int32_t right = -1;
        int32_t begin = 0;   // leaf range in order_
        int32_t end = 0;
    };
    int32_t BuildNode(int32_t begin, int32_t end);
    std::vector<ContourBox> boxes_;
    std::vector<int32_t> order_;
    std::vector<Node> nodes_;
};

// One element of a contour: a straight segment, a circular arc or a separator.
struct CElementContour {
    enum : uint8_t { kSegment = 0, kArc = 1, kSeparator = 2 };

    CPoint3D start;
    CPoint3D end;
    CPoint3D centre;        // arcs only
    uint8_t kind = 0;
    uint8_t ccw = 0;        // arcs: 1 counter-clockwise from start to end
    uint8_t collapsed = 0;  // marked invalid by the offsetter
    uint8_t link = 0;       // a piece taken from an island into the outer loop

    // Arcs: makes the centre equidistant from both ends again; returns the centre.
    CPoint3D FixArcCentre();
    // FixArcCentre for an arc whose centre was not shown equidistant without roots.
    CPoint3D RecentreArc();
    // Arcs: true when p lies on the arc; false for other kinds.
    bool ContainsAngle(CPoint2D p) const;
    ContourBox BoundingBox() const;
    // Arcs: true when the arc is shown, without roots, to reach no extreme of its circle, so that
    // its box is that of its ends (most join arcs of an offset); false when that is not sure.
    bool ArcStaysInEndsBox() const;
    // Arcs: the box of the ends widened to the extremes of the circle the arc reaches.
    ContourBox ArcBoxThroughExtremes() const;
    // box.Union(BoundingBox()), for a box that already holds both ends: an element whose box
    // cannot reach beyond it (an arc whose whole circle lies inside it) is not boxed at all.
    void UnionBoundingBox(ContourBox& box) const;
    // The element moved sideways by distance: to its left when side is true.
    CElementContour Offset(bool side, double distance);
    // The join arc about vertex from previous's end to next's start.
    static CElementContour MakeJoinArc(CPoint3D vertex, const CElementContour& previous,
                                       const CElementContour& next, bool side, double distance);
};

// Inline: every join arc of an offset passes here, nearly always through the first test.
inline CPoint3D CElementContour::FixArcCentre()
{
    if (kind != kArc)
        return centre;
    // Without roots first: (e - s)^2 (e + s)^2 = (e^2 - s^2)^2 and (e + s)^2 >= e^2 + s^2, so
    // this bound already proves |e - s| <= tol.
    const double e2 =
        (end.x - centre.x) * (end.x - centre.x) + (end.y - centre.y) * (end.y - centre.y);
    const double s2 = (start.x - centre.x) * (start.x - centre.x) +
                      (start.y - centre.y) * (start.y - centre.y);
    if ((e2 - s2) * (e2 - s2) <= kContourTolerance * kContourTolerance * (e2 + s2))
        return centre;
    return RecentreArc();
}

inline bool CElementContour::ArcStaysInEndsBox() const
{
    // Most arcs of an offset are short join arcs lying inside one quadrant of their circle: with
    // both ends a hundredth of the radius or more away from the axes through the centre, they
    // reach no extreme of the circle, and each extreme lies so far from the ends and so clearly
    // beyond the chord that the tests of ArcBoxThroughExtremes, rounding included, tell the same.
    // The ends must lie on one circle, closer to it than a millionth of the chord, and the arc
    // must turn less than half a circle.
    const double sx = start.x - centre.x, sy = start.y - centre.y;
    const double ex = end.x - centre.x, ey = end.y - centre.y;
    const double r2 = ex * ex + ey * ey, s2 = sx * sx + sy * sy;
    const double m2 = 1e-4 * r2;
    const double turn = ccw ? sx * ey - sy * ex : sy * ex - sx * ey;
    const double cx = ex - sx, cy = ey - sy;  // the chord
    // All tests are made, without branches between them: the answer varies from arc to arc.
    const bool inQuadrant = (sx * ex > 0.0) & (sy * ey > 0.0) & (sx * sx > m2) & (ex * ex > m2) &
                            (sy * sy > m2) & (ey * ey > m2);
    const bool shortArc = (m2 > 4.0 * kContourTolerance * kContourTolerance) &
                          (turn > 1e-6 * r2) &
                          ((s2 - r2) * (s2 - r2) <= 1e-12 * r2 * (cx * cx + cy * cy));
    return inQuadrant & shortArc;
}

// Defined here so that the offsetter's loop over thousands of elements builds each in place.
inline CElementContour CElementContour::Offset(bool side, double distance)
{
    CElementContour o;
    if (kind == kSegment) {
        const CPoint2D v = end.To2D() - start.To2D();
        CPoint2D n = CPoint2D(-v.y, v.x) * (distance / std::sqrt(v.x * v.x + v.y * v.y));
        if (!side)
            n = n * -1.0;
        o.start = start + n;
        o.end = end + n;
        o.kind = kSegment;
    } else if (kind == kArc) {
        const CPoint2D s = start.To2D() - centre.To2D();
        const double r = std::sqrt(s.x * s.x + s.y * s.y);
        const CPoint3D c = FixArcCentre();
        o.kind = kArc;
        o.ccw = ccw;
        o.centre = c;
        const bool inner = (ccw && side) || (!ccw && !side);
        const double f = inner ? -distance / r : distance / r;
        o.start = start + s * f;
        o.end = end + (end.To2D() - c.To2D()) * f;
        if (inner && r < distance)
            o.collapsed = 1;
    }
    return o;
}

// One chain of elements in path order, with the ids of the drawing entities it came from.
class CContour {
public:
    CContour() = default;
    CContour(const CContour&) = default;
    CContour& operator=(const CContour&) = default;
    CContour(CContour&&) noexcept = default;
    CContour& operator=(CContour&&) noexcept = default;
    ~CContour() = default;

    // Element array operations. Indices must lie inside the array.
    int GetSize() const { return static_cast<int>(elements_.size()); }
    bool IsEmpty() const { return elements_.empty(); }
    CElementContour& operator[](int i) { return elements_[static_cast<std::size_t>(i)]; }
    const CElementContour& operator[](int i) const { return elements_[static_cast<std::size_t>(i)]; }
    CElementContour& ElementAt(int i) { return elements_[static_cast<std::size_t>(i)]; }
    CElementContour GetAt(int i) const { return elements_[static_cast<std::size_t>(i)]; }
    void SetAt(int i, const CElementContour& e) { elements_[static_cast<std::size_t>(i)] = e; }
    int Add(const CElementContour& e)
    {
        elements_.push_back(e);
        return static_cast<int>(elements_.size()) - 1;
    }
    void SetSize(int n);
    void RemoveAt(int index, int count = 1);
    void InsertAt(int index, const CElementContour& e, int count = 1);
    // Copies the element array of another contour (not its ids).
    void CopyElements(const CContour& other) { elements_ = other.elements_; }
    void FreeExtra() { elements_.shrink_to_fit(); }
    CElementContour& First() { return elements_.front(); }
    CElementContour& Last() { return elements_.back(); }
    const CElementContour& First() const { return elements_.front(); }
    const CElementContour& Last() const { return elements_.back(); }
    std::vector<CElementContour>& Elements() { return elements_; }
    const std::vector<CElementContour>& Elements() const { return elements_; }

    // Source entity ids, without duplicates.
    int EntityIdCount() const { return static_cast<int>(entityIds.size()); }
    void AddEntityId(int32_t id);

    // Removes all elements; the entity ids stay.
    void RemoveAll() { elements_.clear(); }
    void RemoveElements(int first, int count) { RemoveAt(first, count); }
    // Appends the other contour's elements (not its ids).
    void Append(const CContour& other);
    void InsertElementAt(int index, const CElementContour& element, int count)
    {
        InsertAt(index, element, count);
    }

    // Closed when the first start equals the last end (3D, 1e-8).
    bool IsClosed() const;
    // Mean of the distinct vertices; needs at least one element.
    CPoint2D MeanPoint() const;
    // Ray-cast inside test over the element chords; nearest (optional) receives the element
    // with the crossing nearest to p, -1 when there is none.
    bool ContainsPoint(CPoint2D p, int* nearest = nullptr) const;
    bool IsClockwise() const;
    // This contour lies inside other without touching it.
    bool IsInside(const CContour& other) const;
    // Some element of this contour meets some element of other.
    bool Intersects(const CContour& other) const;
    // Optionally reverses, then rotates the contour to start at the element whose start is
    // nearest point; point receives that start with z 0.
    void StartNearestPoint(double point[3], bool reverse, bool* linkFlag);
    void Reverse();
    // Raw offset with join arcs (see ContourOffset.h).
    void OffsetElements(CContour* result, bool side, bool closed, double distance);

    std::vector<int32_t> entityIds;

private:
    std::vector<CElementContour> elements_;
};

// A list of contours; contours are copied in and out by value.
class CListeContours {
public:
    int GetSize() const { return static_cast<int>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    CContour& operator[](int i) { return items_[static_cast<std::size_t>(i)]; }
    const CContour& operator[](int i) const { return items_[static_cast<std::size_t>(i)]; }
    CContour& ElementAt(int i) { return items_[static_cast<std::size_t>(i)]; }
    int Add(const CContour& c)
    {
        items_.push_back(c);
        return GetSize() - 1;
    }
    int Add(CContour&& c)
    {
        items_.push_back(std::move(c));
        return GetSize() - 1;
    }
    void SetAt(int i, const CContour& c) { items_[static_cast<std::size_t>(i)] = c; }
    void InsertAt(int index, const CContour& c) { items_.insert(items_.begin() + index, c); }
    void RemoveAt(int index, int count = 1)
    {
        items_.erase(items_.begin() + index, items_.begin() + index + count);
    }
    void RemoveAll() { items_.clear(); }
    void SetSize(int n) { items_.resize(static_cast<std::size_t>(n)); }
    std::vector<CContour>& Items() { return items_; }
    const std::vector<CContour>& Items() const { return items_; }

private:
    std::vector<CContour> items_;
};

// Common points of two elements written to out1/out2 as point elements (or the common part of
// overlapping elements); 0 when they share nothing, else 1 or 2.
int IntersectElements(const CElementContour& a, const CElementContour& b, CElementContour* out1,
                      CElementContour* out2);
