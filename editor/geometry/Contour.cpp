/*
 * Works out boxes, containment, direction and crossings for contours, which are chains of lines
 * and arcs. To find crossings, one contour puts its element boxes in a tree and the other queries
 * it, so the exact intersection runs only on pairs whose boxes overlap. Containment and direction
 * use the chords between element ends: crossings of a horizontal line are counted, and the one
 * nearest the mean point tells the direction. A tree answers from the boxes of its last build,
 * since it keeps its own copy.
 */
#include "editor/geometry/Contour.h"

#include <algorithm>
#include <cmath>

#include "editor/geometry/ContourPrimitives.h"

namespace {

constexpr double kTol = kContourTolerance;

inline double DistXY(const CPoint3D& a, const CPoint3D& b)
{
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
}

// Stands for a single crossing point as an element whose start and end coincide, at z 0.
CElementContour PointElement(CPoint2D p)
{
    CElementContour e;
    e.start = CPoint3D(p, 0.0);
    e.end = e.start;
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ContourBox and ContourBoxTree

bool ContourBox::IsStrictlyInside(const ContourBox& o) const
{
    // A shared edge is enough to fail, so a box is not strictly inside itself.
    return xmin > o.xmin && ymin > o.ymin && xmax < o.xmax && ymax < o.ymax;
}

void ContourBoxTree::Build(const std::vector<ContourBox>& boxes)
{
    boxes_ = boxes;
    // Only this index list is reordered during the build; the boxes stay put, so queries report
    // positions in the caller's vector.
    order_.resize(boxes_.size());
    for (size_t i = 0; i < order_.size(); ++i)
        order_[i] = static_cast<int32_t>(i);
    nodes_.clear();
    if (!boxes_.empty()) {
        nodes_.reserve(2 * boxes_.size() / 4 + 2);
        BuildNode(0, static_cast<int32_t>(boxes_.size()));
    }
}

int32_t ContourBoxTree::BuildNode(int32_t begin, int32_t end)
{
    // The node is reached by index throughout, because the recursive calls append to nodes_ and
    // may move its storage, which would leave a reference dangling.
    const int32_t index = static_cast<int32_t>(nodes_.size());
    nodes_.push_back(Node{});
    // Reads the first item unconditionally, so the range must not be empty. Build skips an empty
    // list, and a range that is split has at least 7 items, which leaves both halves filled.
    ContourBox box = boxes_[static_cast<size_t>(order_[static_cast<size_t>(begin)])];
    double cxmin = 1e300, cxmax = -1e300, cymin = 1e300, cymax = -1e300;
    for (int32_t i = begin; i < end; ++i) {
        const ContourBox& b = boxes_[static_cast<size_t>(order_[static_cast<size_t>(i)])];
        box.Union(b);
        const double cx = 0.5 * (b.xmin + b.xmax), cy = 0.5 * (b.ymin + b.ymax);
        cxmin = std::min(cxmin, cx);
        cxmax = std::max(cxmax, cx);
        cymin = std::min(cymin, cy);
        cymax = std::max(cymax, cy);
    }
    nodes_[static_cast<size_t>(index)].box = box;
    if (end - begin <= 6) {
        nodes_[static_cast<size_t>(index)].begin = begin;
        nodes_[static_cast<size_t>(index)].end = end;
        return index;
    }
    // Splits across the axis on which the box centres spread wider, which keeps the halves compact
    // and lets queries discard more of them.
    const bool splitX = (cxmax - cxmin) >= (cymax - cymin);
    const int32_t mid = begin + (end - begin) / 2;
    // Puts the lower half by centre before mid without a full sort. Halving by count keeps the
    // tree balanced even when all centres coincide: 13 items give 6 and 7, and the 7 then give 3
    // and 4.
    std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                     [&](int32_t a, int32_t b) {
                         const ContourBox& ba = boxes_[static_cast<size_t>(a)];
                         const ContourBox& bb = boxes_[static_cast<size_t>(b)];
                         // The sum of the two limits is twice the centre, so it orders the same
                         // way without the halving.
                         return splitX ? ba.xmin + ba.xmax < bb.xmin + bb.xmax
                                       : ba.ymin + ba.ymax < bb.ymin + bb.ymax;
                     });
    const int32_t left = BuildNode(begin, mid);
    const int32_t right = BuildNode(mid, end);
    nodes_[static_cast<size_t>(index)].left = left;
    nodes_[static_cast<size_t>(index)].right = right;
    return index;
}

// Appends to out without clearing it; the order of the hits follows the tree, not the input.
void ContourBoxTree::Query(const ContourBox& box, std::vector<int32_t>& out) const
{
    if (nodes_.empty())
        return;
    int32_t stack[128];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const Node& node = nodes_[static_cast<size_t>(stack[--depth])];
        if (!node.box.Overlaps(box))
            continue;
        // A negative left marks a leaf, whose items are still tested one by one because the leaf's
        // box covers more than each of them.
        if (node.left < 0) {
            for (int32_t i = node.begin; i < node.end; ++i) {
                const int32_t item = order_[static_cast<size_t>(i)];
                if (boxes_[static_cast<size_t>(item)].Overlaps(box))
                    out.push_back(item);
            }
        } else {
            // The tree is balanced, so its depth stays far below the stack size.
            stack[depth++] = node.left;
            stack[depth++] = node.right;
        }
    }
}

void ContourBoxTree::QuerySorted(const ContourBox& box, std::vector<int32_t>& out) const
{
    // Sorts only what this query added, so entries already in out keep their places.
    const size_t first = out.size();
    Query(box, out);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

// ---------------------------------------------------------------------------------------------
// CElementContour

CPoint3D CElementContour::RecentreArc()
{
    // Makes the centre equidistant from both ends when the two radii differ by more than the
    // tolerance; otherwise the centre is left exactly as it was.
    const double e2 =
        (end.x - centre.x) * (end.x - centre.x) + (end.y - centre.y) * (end.y - centre.y);
    const double s2 = (start.x - centre.x) * (start.x - centre.x) +
                      (start.y - centre.y) * (start.y - centre.y);
    const double rEnd = std::sqrt(e2);
    const double rStart = std::sqrt(s2);
    if (std::fabs(rEnd - rStart) <= kTol)
        return centre;
    const CPoint2D chord = end.To2D() - start.To2D();
    const double l = Norm2D(chord);
    const double r = 0.5 * (rEnd + rStart);
    const CPoint3D mid((start.x + end.x) * 0.5, (start.y + end.y) * 0.5, (start.z + end.z) * 0.5);
    // With a chord about as long as the diameter, or almost no chord, there is no usable offset
    // from the midpoint. Leaving here also keeps the root below from going negative and the
    // division by l away from zero.
    if (2.0 * r - kTol < l || l < kTol) {
        centre = mid;
        return centre;
    }
    const CPoint2D normal = chord.Perpendicular();
    // Picks the side of the chord on which the old centre lies, so the arc keeps its bulge.
    const double s = normal.Dot(centre.To2D() - start.To2D()) > 0.0 ? 1.0 : -1.0;
    // The normal is as long as the chord, hence the division by l. With chord 6 and mean radius 5,
    // the centre lands sqrt(25 - 9) = 4 from the midpoint.
    const CPoint2D c = mid.To2D() + normal * (s * std::sqrt(r * r - l * l / 4.0) / l);
    centre = CPoint3D(c, mid.z);
    return centre;
}

bool CElementContour::ContainsAngle(CPoint2D p) const
{
    if (kind != kArc)
        return false;
    if (p == start.To2D() || p == end.To2D())
        return true;
    const CPoint2D c = centre.To2D();
    if (std::fabs((p - c).Length() - (end.To2D() - c).Length()) > kTol)
        return false;
    // The chord cuts the circle in two, and a counterclockwise arc lies to its right. For the arc
    // from (1, 0) to (0, 1) about the origin, (-1, 0) gives v = 2 and is rejected. When start and
    // end coincide v is 0, so the full circle is accepted.
    const double v = (end.To2D() - start.To2D()).Perpendicular().Dot(p - start.To2D());
    return ccw ? v <= 0.0 : v >= 0.0;
}

ContourBox CElementContour::BoundingBox() const
{
    if (kind != kArc || ArcStaysInEndsBox())
        return ContourBox{std::min(start.x, end.x), std::max(start.x, end.x),
                          std::min(start.y, end.y), std::max(start.y, end.y)};
    return ArcBoxThroughExtremes();
}

ContourBox CElementContour::ArcBoxThroughExtremes() const
{
    ContourBox b;
    b.xmin = std::min(start.x, end.x);
    b.xmax = std::max(start.x, end.x);
    b.ymin = std::min(start.y, end.y);
    b.ymax = std::max(start.y, end.y);
    // The arc reaches the extreme of its circle in a direction when that point lies on it: the
    // same test as ContainsAngle, for points known to lie on the circle.
    const double cx = centre.x, cy = centre.y;
    const double r = DistXY(centre, end);
    const double nx = -(end.y - start.y), ny = end.x - start.x;  // left normal of the chord
    const double n2 = nx * nx + ny * ny;
    auto reaches = [&](double px, double py) {
        const double sx = px - start.x, sy = py - start.y;
        const double v = nx * sx + ny * sy;
        if (ccw ? v <= 0.0 : v >= 0.0)
            return true;
        // A point within the tolerance of an end lies that close to the chord's line.
        if (v * v > kTol * kTol * n2)
            return false;
        const double ex = px - end.x, ey = py - end.y;
        return sx * sx + sy * sy < kTol * kTol || ex * ex + ey * ey < kTol * kTol;
    };
    // For a counterclockwise half circle from (1, 0) to (-1, 0) about the origin, the top gives v
    // = -2 and is reached, the bottom gives v = 2 and is not, so y runs from 0 to 1.
    if (reaches(cx + r, cy))
        b.xmax = cx + r;
    if (reaches(cx - r, cy))
        b.xmin = cx - r;
    if (reaches(cx, cy + r))
        b.ymax = cy + r;
    if (reaches(cx, cy - r))
        b.ymin = cy - r;
    return b;
}

void CElementContour::UnionBoundingBox(ContourBox& box) const
{
    // Nothing is added for a line, so the caller must already have put both ends into box.
    if (kind != kArc)
        return;  // its box is that of its ends
    // BoundingBox reaches beyond the ends only to the extremes of the circle, centre +- r with
    // this very r: when all four lie inside box, the union leaves box as it is.
    const double r = DistXY(centre, end);
    if (centre.x + r <= box.xmax && centre.x - r >= box.xmin && centre.y + r <= box.ymax &&
        centre.y - r >= box.ymin)
        return;
    box.Union(BoundingBox());
}

// ---------------------------------------------------------------------------------------------
// CContour

void CContour::SetSize(int n) { elements_.resize(static_cast<size_t>(std::max(n, 0))); }

void CContour::RemoveAt(int index, int count)
{
    // Indices are not checked: index and index + count must lie within the contour.
    elements_.erase(elements_.begin() + index, elements_.begin() + index + count);
}

void CContour::InsertAt(int index, const CElementContour& e, int count)
{
    elements_.insert(elements_.begin() + index, static_cast<size_t>(count), e);
}

void CContour::AddEntityId(int32_t id)
{
    // Each id is kept once, in the order of first arrival.
    if (std::find(entityIds.begin(), entityIds.end(), id) == entityIds.end())
        entityIds.push_back(id);
}

void CContour::Append(const CContour& other)
{
    // Takes the elements but not the entity ids. The other contour must be a different object,
    // since a vector cannot insert a range of itself.
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

bool CContour::IsClosed() const
{
    return !elements_.empty() && elements_.front().start == elements_.back().end;
}

CPoint2D CContour::MeanPoint() const
{
    if (elements_.empty())
        return CPoint2D();
    // Averages the vertices, counting the first start and then each end but the last.
    double sx = elements_.front().start.x, sy = elements_.front().start.y, k = 1.0;
    for (size_t i = 0; i + 1 < elements_.size(); ++i) {
        sx += elements_[i].end.x;
        sy += elements_[i].end.y;
        k += 1.0;
    }
    const CPoint3D& last = elements_.back().end;
    const CPoint3D& first = elements_.front().start;
    const double dx = last.x - first.x, dy = last.y - first.y;
    // The last end counts only if it differs from the first start, so a closed contour does not
    // weigh that vertex twice: a square gives k = 4.
    if (dx * dx + dy * dy > kTol * kTol) {
        sx += last.x;
        sy += last.y;
        k += 1.0;
    }
    return CPoint2D(sx / k, sy / k);
}

bool CContour::ContainsPoint(CPoint2D p, int* nearest) const
{
    if (nearest)
        *nearest = -1;
    double best = 1e20;  // squared distance of the nearest crossing
    int right = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
        const CPoint3D& a = elements_[i].start;
        const CPoint3D& b = elements_[i].end;
        // The half-open ranges count a vertex shared by two rising chords once, and they skip
        // horizontal chords, which would divide by zero below.
        if (!((a.y <= p.y && p.y < b.y) || (b.y <= p.y && p.y < a.y)))
            continue;
        // Where the chord crosses the horizontal line through p; the chord is not horizontal.
        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x >= p.x)
            ++right;
        // Crossings on both sides of p compete here, although only those at or right of p decide
        // the parity.
        if (nearest && (x - p.x) * (x - p.x) < best) {
            best = (x - p.x) * (x - p.x);
            *nearest = static_cast<int>(i);
        }
    }
    return (right & 1) != 0;
}

bool CContour::IsClockwise() const
{
    if (elements_.empty())
        return false;
    const CPoint2D m = MeanPoint();
    int k = -1;
    const bool inside = ContainsPoint(m, &k);
    // No chord crosses the level of the mean point, as in a flat contour, so there is no direction
    // to tell.
    if (k < 0)
        return false;
    const CElementContour& e = elements_[static_cast<size_t>(k)];
    const CPoint2D a = e.start.To2D() - m, b = e.end.To2D() - e.start.To2D();
    // Negative when the nearest chord runs clockwise as seen from m; if m lies outside, the sense
    // is inverted. For a counterclockwise unit square, m is (0.5, 0.5) and the right side gives c
    // = 0.5, so the result is false.
    const double c = a.Perpendicular().Dot(b);
    return c < 0.0 ? inside : !inside;
}

bool CContour::IsInside(const CContour& other) const
{
    // One point inside is enough once no elements cross. The cheap point test goes first and often
    // spares the intersection work.
    return !elements_.empty() && other.ContainsPoint(elements_.front().start.To2D()) &&
           !Intersects(other);
}

bool CContour::Intersects(const CContour& other) const
{
    if (elements_.empty() || other.elements_.empty())
        return false;
    std::vector<ContourBox> boxes;
    boxes.reserve(other.elements_.size());
    for (const CElementContour& e : other.elements_)
        boxes.push_back(e.BoundingBox());
    ContourBoxTree tree;
    tree.Build(boxes);
    std::vector<int32_t> candidates;
    CElementContour o1, o2;
    for (const CElementContour& e : elements_) {
        candidates.clear();
        tree.QuerySorted(e.BoundingBox(), candidates);
        for (int32_t j : candidates)
            if (IntersectElements(e, other.elements_[static_cast<size_t>(j)], &o1, &o2) != 0)
                return true;
    }
    return false;
}

namespace {

CElementContour Reversed(const CElementContour& e)
{
    CElementContour r = e;
    r.start = e.end;
    r.end = e.start;
    // The same arc walked backwards turns the other way; without the flip it would become the rest
    // of the circle.
    if (r.kind == CElementContour::kArc)
        r.ccw = e.ccw ? 0 : 1;
    return r;
}

}  // namespace

void CContour::StartNearestPoint(double point[3], bool reverse, bool* linkFlag)
{
    if (elements_.empty())
        return;
    const CPoint3D p(point[0], point[1], point[2]);
    // Must come before the search, because reversing turns the ends into starts and so changes the
    // candidates.
    if (reverse)
        Reverse();
    double best = 4294967295.0;
    size_t first = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
        const double d = DistXY(p, elements_[i].start);
        // On a tie the earlier element wins: distances 5, 2, 2 select index 1.
        if (d < best) {
            best = d;
            first = i;
        }
    }
    if (first != 0)
        std::rotate(elements_.begin(), elements_.begin() + static_cast<std::ptrdiff_t>(first),
                    elements_.end());
    // Hands the chosen start back to the caller through point, with z set to 0.
    point[0] = elements_.front().start.x;
    point[1] = elements_.front().start.y;
    point[2] = 0.0;
    // The flag is only ever cleared here; otherwise the caller's value stands.
    if (elements_.front().link && linkFlag)
        *linkFlag = false;
}

void CContour::Reverse()
{
    std::vector<CElementContour> rev;
    rev.reserve(elements_.size());
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it)
        rev.push_back(Reversed(*it));
    elements_.swap(rev);
}

// ---------------------------------------------------------------------------------------------

int IntersectElements(const CElementContour& a, const CElementContour& b, CElementContour* out1,
                      CElementContour* out2)
{
    using E = CElementContour;
    if (a.kind == E::kSeparator || b.kind == E::kSeparator)
        return 0;
    CPoint2D p1, p2;
    int flags;
    if (a.kind != E::kArc && b.kind != E::kArc) {
        flags = IntersectSegSeg(a.start.To2D(), a.end.To2D(), b.start.To2D(), b.end.To2D(), &p1,
                                &p2);
    } else if (a.kind == E::kArc && b.kind != E::kArc) {
        flags = IntersectArcSeg(a.centre.To2D(), a.start.To2D(), a.end.To2D(), !a.ccw,
                                b.start.To2D(), b.end.To2D(), &p1, &p2);
    } else if (a.kind != E::kArc) {
        // IntersectArcSeg takes the arc first, so the roles of a and b are swapped.
        flags = IntersectArcSeg(b.centre.To2D(), b.start.To2D(), b.end.To2D(), !b.ccw,
                                a.start.To2D(), a.end.To2D(), &p1, &p2);
    } else {
        flags = IntersectArcArc(a.centre.To2D(), a.start.To2D(), a.end.To2D(), !a.ccw,
                                b.centre.To2D(), b.start.To2D(), b.end.To2D(), !b.ccw, &p1, &p2);
    }
    if (flags <= 0 || !(flags & kFirstPoint))
        return 0;
    *out1 = PointElement(p1);
    if (!(flags & kSecondPoint))
        return 1;
    // An overlap is reported as one result: out1 holds the shared stretch between the two points,
    // with the kind and direction of a, and out2 is left untouched.
    if (flags & kOverlap) {
        // The common part of overlapping elements.
        CElementContour common = a;
        common.start = CPoint3D(p1, 0.0);
        common.end = CPoint3D(p2, 0.0);
        common.collapsed = 0;
        common.link = 0;
        if (common.kind == E::kArc)
            common.FixArcCentre();
        *out1 = common;
        return 1;
    }
    *out2 = PointElement(p2);
    return 2;
}
