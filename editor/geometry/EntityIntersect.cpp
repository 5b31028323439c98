/*
 * Turns geometric questions about entities into segment-by-segment tests and gathers the hits in
 * one growable list. Each question discretises its entity, runs a segment solver over consecutive
 * point pairs, appends every hit with its parameter on the first entity, then sorts and removes
 * duplicates. A polyline against an arc with identity placement skips discretising the arc and
 * uses the arc itself. The list owns a malloc-style array that grows while hits arrive and keeps
 * earlier hits until Clear. Projection runs apart from the list and keeps only the nearest
 * candidate.
 */
#include "editor/geometry/EntityIntersect.h"

#include "editor/entities/ArcCercle.h"
#include "editor/entities/Entite.h"
#include "editor/geometry/Vector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The entity's points and curve parameters for the caller's chord tolerance
// and no maximum step. The count is the one Discretize returns, never more
// than the record actually holds.
int DiscretizeEntity(CEntite& entity, double tolerance, CDiscretisation& d)
{
    d.count = 0;
    d.points.clear();
    d.params.clear();
    int n = entity.Discretize(tolerance, d, 0.0);
    // The smallest of the four counts wins, so callers can index points and params without further
    // checks. With 5 reported, 5 params and 12 coordinates, n becomes 4. Callers loop while i + 1
    // < n, so 0 or 1 point simply yields no segment.
    n = std::min(n, d.count);
    n = std::min(n, static_cast<int>(d.params.size()));
    n = std::min(n, static_cast<int>(d.points.size() / 3));
    return n < 0 ? 0 : n;
}

// An arc solved with the exact segment formulas: type 4 placed by the identity.
const CArcCercle* AsPlanarArc(const CEntite& entity)
{
    if (entity.GetType() != kEntArcCercle)
        return nullptr;
    // The result points into the entity itself, so it is valid only as long as the entity is. Null
    // sends the caller to the discretised path.
    const auto* arc = dynamic_cast<const CArcCercle*>(&entity);
    return (arc != nullptr && arc->IsIdentityPlacement()) ? arc : nullptr;
}

bool IsPolyline(const CEntite& entity)
{
    return entity.GetType() == kEntPolyligne;
}

}  // namespace

int CompareIntersectionParam(const IntersectionPoint& a, const IntersectionPoint& b)
{
    if (a.t > b.t)
        return 1;
    if (a.t < b.t)
        return -1;
    return 0;
}

CListeIntersections::~CListeIntersections()
{
    Clear();
}

void CListeIntersections::Clear()
{
    std::free(points);
    points = nullptr;
    count = 0;
    // Capacity must drop to 0 together with the pointer; otherwise the next AppendPoint would skip
    // allocation and write through null.
    m_capacity = 0;
}

void CListeIntersections::AppendPoint(double x, double y, double z, double t)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(t))
        return;
    if (count == m_capacity) {
        // Doubling a larger capacity would overflow int, so the point is dropped and the list
        // stays unchanged. Otherwise capacity runs 8, 16, 32 and so on.
        if (m_capacity > INT_MAX / 2)
            return;
        const int capacity = (m_capacity == 0) ? 8 : 2 * m_capacity;
        // The array may move here, so a pointer or reference into points does not survive an
        // append. Moving raw bytes is valid because IntersectionPoint holds only doubles.
        void* grown = std::realloc(points, sizeof(IntersectionPoint) * static_cast<size_t>(capacity));
        if (grown == nullptr)
            return;  // out of memory: the hit is lost, the list stays whole
        points = static_cast<IntersectionPoint*>(grown);
        m_capacity = capacity;
    }
    points[count] = IntersectionPoint{x, y, z, t};
    ++count;
}

void CListeIntersections::SortAndClean()
{
    if (count <= 1)
        return;
    // Every t is finite (AppendPoint), so the comparison is a strict weak order.
    std::sort(points, points + count, [](const IntersectionPoint& a, const IntersectionPoint& b) {
        return CompareIntersectionParam(a, b) < 0;
    });
    // Duplicates are measured from the kept point k, not from their neighbour. With t values 0,
    // 0.6e-10 and 1.2e-10, the second is dropped and the third stays, since it is 1.2e-10 away
    // from the first. The sort must come first, because the scan stops at the first point far
    // enough away.
    for (int k = 0; k < count - 1; ++k) {
        int l = k + 1;
        while (l < count && points[l].t - points[k].t < kDuplicateParam)
            ++l;
        const int removed = l - (k + 1);
        if (removed > 0) {
            // Closes the gap by moving the tail down; source and destination can overlap, which
            // memmove allows and memcpy does not.
            std::memmove(points + k + 1, points + l,
                         sizeof(IntersectionPoint) * static_cast<size_t>(count - l));
            count -= removed;
        }
    }
}

void CListeIntersections::IntersectPolylineArc(CEntite& polyline, const CArcCercle& arc,
                                               double tolerance)
{
    CDiscretisation d;
    const int n = DiscretizeEntity(polyline, tolerance, d);
    const double* pts = d.points.data();
    for (int i = 0; i + 1 < n; ++i) {
        double p1[3], p2[3], t1 = 0.0, t2 = 0.0, a1 = 0.0, a2 = 0.0;
        // r is the number of hits: p1, t1 and a1 are used from 1 on, p2, t2 and a2 only when it is
        // 2.
        const int r = IntersectSegmentArc(pts + 3 * i, pts + 3 * (i + 1), arc, p1, p2, &t1, &t2,
                                          &a1, &a2);
        // t1 is added unscaled, unlike the fraction in the general case, so it counts as a length
        // from the segment start. A segment starting at 10 with t1 = 4 gives t = 14.
        if (r >= 1)
            AppendPoint(p1[0], p1[1], 0.0, d.params[i] + t1);
        if (r == 2)
            AppendPoint(p2[0], p2[1], 0.0, d.params[i] + t2);
    }
}

void CListeIntersections::IntersectArcPolyline(const CArcCercle& arc, CEntite& polyline,
                                               double tolerance)
{
    CDiscretisation d;
    const int n = DiscretizeEntity(polyline, tolerance, d);
    const double* pts = d.points.data();
    for (int i = 0; i + 1 < n; ++i) {
        double p1[3], p2[3], t1 = 0.0, t2 = 0.0, a1 = 0.0, a2 = 0.0;
        const int r = IntersectSegmentArc(pts + 3 * i, pts + 3 * (i + 1), arc, p1, p2, &t1, &t2,
                                          &a1, &a2);
        // Same solver call as in IntersectPolylineArc, but the arc is now the first entity, so its
        // angle becomes t and the polyline's params are not needed.
        if (r >= 1)
            AppendPoint(p1[0], p1[1], 0.0, a1);
        if (r == 2)
            AppendPoint(p2[0], p2[1], 0.0, a2);
    }
}

int CListeIntersections::IntersectEntities(CEntite& a, CEntite& b, double tolerance)
{
    const CArcCercle* arcA = AsPlanarArc(a);
    const CArcCercle* arcB = AsPlanarArc(b);
    // Argument order picks the branch because t must lie on a. Two arcs, or an arc with another
    // placement, fall through to the general case, where both sides are discretised and every
    // segment pair is tested.
    if (IsPolyline(a) && arcB != nullptr) {
        IntersectPolylineArc(a, *arcB, tolerance);
    } else if (IsPolyline(b) && arcA != nullptr) {
        IntersectArcPolyline(*arcA, b, tolerance);
    } else {
        CDiscretisation da, db;
        const int na = DiscretizeEntity(a, tolerance, da);
        const int nb = DiscretizeEntity(b, tolerance, db);
        const double* pa = da.points.data();
        const double* pb = db.points.data();
        for (int i = 0; i + 1 < na; ++i) {
            for (int j = 0; j + 1 < nb; ++j) {
                double p[3], t1 = 0.0, t2 = 0.0;
                if (IntersectSegments2D(pa + 3 * i, pa + 3 * (i + 1), pb + 3 * j,
                                        pb + 3 * (j + 1), p, &t1, &t2) != 1)
                    continue;
                AppendPoint(p[0], p[1], p[2],
                            da.params[i] + (da.params[i + 1] - da.params[i]) * t1);
            }
        }
    }
    SortAndClean();
    return count;
}

namespace {

// The line questions share everything but the segment/line function.
template <typename SegmentLine>
void IntersectWithLine(CListeIntersections& list, CEntite& entity, double tolerance,
                       SegmentLine segmentLine)
{
    CDiscretisation d;
    const int n = DiscretizeEntity(entity, tolerance, d);
    const double* pts = d.points.data();
    for (int i = 0; i + 1 < n; ++i) {
        double p[3], u = 0.0;
        if (segmentLine(pts + 3 * i, pts + 3 * (i + 1), p, &u) != 1)
            continue;
        // u is the fraction along the segment, mapped linearly between its end parameters: params
        // 10 and 25 with u = 0.4 give t = 16. A hit reported at a shared vertex by both neighbours
        // gets the same t from each and is merged by SortAndClean.
        list.AppendPoint(p[0], p[1], p[2], d.params[i] + (d.params[i + 1] - d.params[i]) * u);
    }
    list.SortAndClean();
}

}  // namespace

int CListeIntersections::IntersectVerticalLine(CEntite& entity, double x, double tolerance)
{
    IntersectWithLine(*this, entity, tolerance,
                      [x](const double* p, const double* q, double* out, double* u) {
                          return IntersectSegmentVertical(p, q, x, out, u);
                      });
    return count;
}

int CListeIntersections::IntersectHorizontalLine(CEntite& entity, double y, double tolerance)
{
    IntersectWithLine(*this, entity, tolerance,
                      [y](const double* p, const double* q, double* out, double* u) {
                          return IntersectSegmentHorizontal(p, q, y, out, u);
                      });
    return count;
}

int CListeIntersections::IntersectLineAtAngle(CEntite& entity, const double point[3],
                                              double angle, double tolerance)
{
    // A second point one unit away fixes the direction; from (3, 4) at a quarter turn it is about
    // (3, 5).
    const double second[3] = {point[0] + std::cos(angle), point[1] + std::sin(angle), point[2]};
    return IntersectLineThroughPoints(entity, point, second, tolerance);
}

int CListeIntersections::IntersectLineThroughPoints(CEntite& entity, const double p[3],
                                                    const double q[3], double tolerance)
{
    IntersectWithLine(*this, entity, tolerance,
                      [p, q](const double* a, const double* b, double* out, double* u) {
                          return IntersectSegmentLine2D(a, b, p, q, out, u);
                      });
    return count;
}

int CProjectionEntite::Project(CEntite& entity, const double p[3], double tolerance)
{
    if (const CArcCercle* arc = AsPlanarArc(entity)) {
        const double* c = arc->GetCentre();
        const double r = arc->GetRadius();
        double v[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        const double len = Norm3D(v);
        // At the centre no direction exists and dividing by len would blow up, so the +X direction
        // is taken. Otherwise, with centre (0, 0, 0) and radius 5, p = (6, 8, 0) gives v = (0.6,
        // 0.8, 0) and the point (3, 4, 0).
        if (len < 1e-10) {
            v[0] = 1.0;
            v[1] = 0.0;
            v[2] = 0.0;
        } else {
            for (double& component : v)
                component /= len;
        }
        for (int k = 0; k < 3; ++k)
            point[k] = c[k] + r * v[k];
        return 0;
    }

    CDiscretisation d;
    const int n = DiscretizeEntity(entity, tolerance, d);
    const double* pts = d.points.data();
    double best = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        double candidate[3];
        const double dist = NearestPointOnSegment2D(pts + 3 * i, pts + 3 * (i + 1), p, candidate);
        // The first segment seeds best, whose initial 0 would otherwise reject every candidate. On
        // equal distances the earlier segment wins.
        if (i == 0 || dist < best) {
            best = dist;
            point[0] = candidate[0];
            point[1] = candidate[1];
            point[2] = candidate[2];
        }
    }
    return 0;
}
