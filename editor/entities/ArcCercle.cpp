/*
 * Keeps a circular arc or full circle as centre, radius and angles in degrees in its own plane,
 * plus a 4x4 placement that takes it into the world. Drawing and extents work from a cached
 * polyline built on demand, while Discretize and ToBezier compute their points afresh. A change of
 * shape must drop that cache and refresh the stored end points. Transform folds the placement back
 * into the centre, radius and angles when it can, and m_identity tells the other methods whether a
 * placement is left to apply.
 */
#include "editor/entities/ArcCercle.h"

#include "editor/entities/CurveTools.h"
#include "platform/base/Archive.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// The arc's own values: 3.14159265358979 / 180, a quarter turn and the
// pi of its angle conversion.
constexpr double kQuarterTurn = 1.570796326794895;
constexpr double kArcPi = 3.14159265358979;
// Sets the number of Bézier pieces of a partial arc: a 90 degree sweep gives trunc(1.5 + 1) = 2
// pieces of 45 degrees.
constexpr double kSixtyDegrees = 1.0471975511965967;
constexpr double kTol = 1e-10;

// Point count of a cache or discretisation: truncate(sweep / step) + 2, and
// for a full circle one more than a multiple of 4 so the quadrant points are
// vertices. A negative or undefined quotient (an unvalidated arc) gives the
// two end points; -1 when the count would exceed `cap`.
int ArcPointCount(double sweep, double step, bool full, double cap)
{
    // With a step of 0.5, a quarter turn gives trunc(3.14) + 2 = 5 points. A full circle gives
    // trunc(12.57) + 2 = 14, raised to 12 + 5 = 17, that is 4 segments per quarter.
    double q = sweep / step;
    if (!(q >= 0.0))
        q = 0.0;
    // Tested before the cast to int, which a huge quotient would overflow. The count can exceed
    // `cap` by up to 7 (2 here, 5 for a full circle), hence the `- 7` in the callers.
    if (q > cap)
        return -1;
    int n = static_cast<int>(std::trunc(q)) + 2;
    if (full)
        n = (n / 4) * 4 + 5;
    return n;
}

}  // namespace

CArcCercle::CArcCercle() : CEntite(kEntArcCercle) {}

void CArcCercle::SetCentre(const double c[3])
{
    for (int i = 0; i < 3; ++i)
        m_centre[i] = c[i];
    Touch();
    DropDisplayCache();
    UpdateEndPoints();
}

void CArcCercle::SetRadius(double radius)
{
    m_radius = radius;
    Touch();
    DropDisplayCache();
    UpdateEndPoints();
}

void CArcCercle::SetFullCircle(int fullCircle)
{
    m_fullCircle = fullCircle;
    Touch();
    DropDisplayCache();
    UpdateEndPoints();
}

void CArcCercle::SetAngles(double start, double end)
{
    // Stored as given, in degrees; an end below the start is accepted here and raised by whole
    // turns in Validate.
    m_startAngle = start;
    m_endAngle = end;
    Touch();
    DropDisplayCache();
    UpdateEndPoints();
}

double CArcCercle::GetStartAngle() const { return m_fullCircle ? 0.0 : m_startAngle; }
double CArcCercle::GetEndAngle() const { return m_fullCircle ? 360.0 : m_endAngle; }

void CArcCercle::GetMatrix(double out[16]) const
{
    std::copy(m_placement, m_placement + 16, out);
}

void CArcCercle::Place(double p[3]) const
{
    if (m_identity != 1)
        TransformPoint(m_placement, p, p);
}

// Takes radians and works in the arc's own plane, before the placement. The radius is a parameter
// because ToBezier also puts points outside the circle.
void CArcCercle::PointAtAngle(double a, double r, double out[3]) const
{
    out[0] = m_centre[0] + r * std::cos(a);
    out[1] = m_centre[1] + r * std::sin(a);
    out[2] = m_centre[2];
}

// Returns 1 when a placement was applied and 0 when the arc's own centre is already the world
// centre; the two end point getters do the same.
int CArcCercle::GetWorldCentre(double out[3]) const
{
    std::copy(m_centre, m_centre + 3, out);
    Place(out);
    return m_identity != 1 ? 1 : 0;
}

int CArcCercle::GetStartPoint(double out[3]) const
{
    PointAtAngle(m_startAngle * kDegToRadArc, m_radius, out);
    Place(out);
    return m_identity != 1 ? 1 : 0;
}

int CArcCercle::GetEndPoint(double out[3]) const
{
    PointAtAngle(m_endAngle * kDegToRadArc, m_radius, out);
    Place(out);
    return m_identity != 1 ? 1 : 0;
}

void CArcCercle::UpdateEndPoints()
{
    // m_ends holds the start in its first three values and the end in the next three, both already
    // placed.
    GetStartPoint(m_ends);
    GetEndPoint(m_ends + 3);
}

int CArcCercle::GetPointList(CListePoints& list)
{
    list.kind = 2;
    list.count = 2;
    // The list points at the arc's own storage, so it is valid only as long as the arc exists.
    list.points = m_ends;
    return 2;
}

int CArcCercle::AfterSerialize()
{
    // m_identity is not in the archive, so it is worked out again here, as are the end points. The
    // comparison is exact: a matrix off by rounding still counts as a placement.
    bool identity = true;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m_placement[4 * r + c] != (r == c ? 1.0 : 0.0))
                identity = false;
    m_identity = identity ? 1 : 0;
    UpdateEndPoints();
    return 0;
}

// The order of the fields is the file format, so the reading half must mirror the writing half.
// AfterSerialize has to follow a load, because this leaves m_identity and the end points stale.
void CArcCercle::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        for (double v : m_centre)
            ar.WriteDouble(v);
        ar.WriteDouble(m_radius);
        ar.WriteDouble(m_startAngle);
        ar.WriteDouble(m_endAngle);
        ar.WriteInt32(m_fullCircle);
        for (double v : m_placement)
            ar.WriteDouble(v);
        return;
    }
    for (double& v : m_centre)
        v = ar.ReadDouble();
    m_radius = ar.ReadDouble();
    m_startAngle = ar.ReadDouble();
    m_endAngle = ar.ReadDouble();
    m_fullCircle = ar.ReadInt32();
    for (double& v : m_placement)
        v = ar.ReadDouble();
    DropDisplayCache();
}

void CArcCercle::BuildDisplayCache()
{
    if (m_fullCircle) {
        m_startAngle = 0.0;
        m_endAngle = 360.0;
    }
    const double t = kCacheTolerance;
    const double sweep = (m_endAngle - m_startAngle) * kDegToRadArc;
    // A chord spanning `step` strays from the circle by r * (1 - cos(step / 2)); setting that to t
    // gives this formula. For t / r = 0.01 the step is 0.283 radians, about 16 degrees, and a full
    // circle gets 29 points.
    double step = 2.0 * std::acos(1.0 - t / m_radius);
    // No chord formula for a radius below t / 2 (nor for a damaged radius):
    // the quarter-turn cap that Discretize uses.
    if (!(t / m_radius <= 2.0) || !(step > 0.0))
        step = kQuarterTurn;
    int n = ArcPointCount(sweep, step, m_fullCircle != 0, kMaxCachePoints - 7);
    // Too many points only makes the display coarser, whereas Discretize fails in that case.
    if (n < 0)
        n = kMaxCachePoints;
    // The sweep is shared out evenly, so the real step is a little smaller than the one allowed.
    const double a = sweep / (n - 1);
    const double a0 = m_startAngle * kDegToRadArc;

    auto cache = std::make_unique<CCacheAffichage>();
    cache->SetTolerance(t);
    CachePolyline& poly = cache->AddGroup().AddPolyline(1, n);
    for (int i = 0; i < n; ++i)
        PointAtAngle(a0 + i * a, m_radius, poly.GetPoint(i));
    // Computed again from the end angle itself, so that rounding in a0 + i * a doesn't shift the
    // last vertex.
    PointAtAngle(m_endAngle * kDegToRadArc, m_radius, poly.GetPoint(n - 1));
    if (m_identity != 1)
        for (int i = 0; i < n; ++i)
            TransformPoint(m_placement, poly.GetPoint(i), poly.GetPoint(i));
    cache->UpdateSize();
    SetDisplayCache(std::move(cache));
}

int CArcCercle::ComputeExtents()
{
    if (!GetDisplayCache())
        BuildDisplayCache();
    // An unplaced circle gets its exact box, ordered as min and max of x, then y, then z. Other
    // arcs use the box of the cached points, which can fall short of the true curve by about the
    // cache tolerance.
    if (m_fullCircle && m_identity == 1) {
        m_extents[0] = m_centre[0] - m_radius;
        m_extents[1] = m_centre[0] + m_radius;
        m_extents[2] = m_centre[1] - m_radius;
        m_extents[3] = m_centre[1] + m_radius;
        m_extents[4] = m_extents[5] = m_centre[2];
        return 0;
    }
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache->GetGroupCount() > 0 && cache->GetGroup(0).GetPolylineCount() > 0) {
        const CachePolyline& p = cache->GetGroup(0).polylines[0];
        if (p.GetPointCount() > 0)
            ExtentsOfPoints(p.points.data(), p.GetPointCount(), m_extents);
    }
    return 0;
}

void CArcCercle::DrawShapeGL(int)
{
    DrawDescribedShapeGL();
}

bool CArcCercle::DescribeShapeGL(GlShape& shape)
{
    if (!GetDisplayCache())
        BuildDisplayCache();
    shape.size = static_cast<float>(m_thickness * 96.0 / 25.4);
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache->GetGroupCount() > 0 && cache->GetGroup(0).GetPolylineCount() > 0) {
        const CachePolyline& p = cache->GetGroup(0).polylines[0];
        // The cached points are already placed, so they are handed over without a matrix.
        shape.batches.push_back({GL_LINE_STRIP, p.points.data(), p.GetPointCount()});
    }
    return true;
}

void CArcCercle::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    if (!GetDisplayCache())
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache->GetGroupCount() > 0 && cache->GetGroup(0).GetPolylineCount() > 0) {
        const CachePolyline& p = cache->GetGroup(0).polylines[0];
        DrawPolylineGDI(dc, t, p.points.data(), p.GetPointCount());
    }
}

int CArcCercle::Transform(const double T[16])
{
    // The product goes to a local array because m_placement is also one of its operands.
    double result[16];
    MultiplyMatrix4x4(T, m_placement, result);
    std::copy(result, result + 16, m_placement);
    DropDisplayCache();
    // Must be cleared before NormalizePlacement, which returns at once when the flag is 1. The end
    // points come last, once the folding has settled the values they depend on.
    m_identity = 0;
    NormalizePlacement();
    Touch();
    UpdateEndPoints();
    return 0;
}

// Folds a placement made of a turn about z, an even scale in the plane and a shift into the arc's
// own values, then resets it to identity. It also takes one that turns the plane over. With any
// other matrix the placement is kept as it is.
void CArcCercle::NormalizePlacement()
{
    const double* M = m_placement;
    auto at = [M](int r, int c) { return M[4 * r + c]; };
    if (m_identity == 1)
        return;
    // Any mixing of z with x or y means the arc is tilted, which a centre and angles can't
    // express.
    if (std::fabs(at(0, 2)) > kTol || std::fabs(at(1, 2)) > kTol || std::fabs(at(2, 0)) > kTol ||
        std::fabs(at(2, 1)) > kTol)
        return;
    const bool mirror = at(2, 2) < 0.0;
    // The plane part must read [a -b; b a] for a plain turn, or [a b; b -a] when z is flipped. An
    // uneven scale fits neither, as it would make an ellipse.
    if (!mirror) {
        if (!(std::fabs(at(0, 0) - at(1, 1)) <= kTol && std::fabs(at(0, 1) + at(1, 0)) <= kTol))
            return;
    } else {
        if (!(std::fabs(at(0, 0) + at(1, 1)) <= kTol && std::fabs(at(0, 1) - at(1, 0)) <= kTol))
            return;
    }
    const double s = std::sqrt(at(0, 0) * at(0, 0) + at(0, 1) * at(0, 1));
    // A placement that collapses the plane has no rotation to fold.
    if (!(s > kTol))
        return;
    // The old centre is kept aside because each new coordinate needs the old x and y.
    const double cx = m_centre[0];
    const double cy = m_centre[1];
    const double cz = m_centre[2];
    m_centre[0] = at(0, 0) * cx + at(0, 1) * cy + at(0, 3);
    m_centre[1] = at(1, 0) * cx + at(1, 1) * cy + at(1, 3);
    m_centre[2] = at(2, 2) * cz + at(2, 3);
    m_radius *= s;
    if (!m_fullCircle) {
        // Turning the plane over negates the angles and reverses their order, so they swap to keep
        // the end above the start: 30 to 90 becomes -90 to -30. The turn is added afterwards.
        if (mirror) {
            const double start = m_startAngle;
            m_startAngle = -m_endAngle;
            m_endAngle = -start;
        }
        // Rounding may put the cosine a hair beyond 1.
        double u = std::acos(std::clamp(at(0, 0) / s, -1.0, 1.0)) * 180.0 / kArcPi;
        // acos gives 0 to 180 degrees, so the sign comes from the sine term. For a turn of -90 the
        // cosine is 0 and the sine -1, which makes 90 into -90.
        if (at(1, 0) < 0.0)
            u = -u;
        m_startAngle += u;
        m_endAngle += u;
    }
    for (int i = 0; i < 16; ++i)
        m_placement[i] = (i % 5 == 0) ? 1.0 : 0.0;
    DropDisplayCache();
    m_identity = 1;
}

// Fills `out` with placed points and their angles in radians. Returns the point count, or -1 with
// `out` empty when the count would pass the limit.
int CArcCercle::Discretize(double tol, CDiscretisation& out, double maxStep)
{
    out.count = 0;
    out.points.clear();
    out.params.clear();
    const bool full = m_fullCircle != 0;
    const double a0 = full ? 0.0 : m_startAngle * kDegToRadArc;
    const double a1 = full ? kFullTurnArc : m_endAngle * kDegToRadArc;
    const double sweep = a1 - a0;
    double step = (tol / m_radius >= 1.0) ? kQuarterTurn : 2.0 * std::acos(1.0 - tol / m_radius);
    // A maxStep above 1e-10 adds a second limit, and the smaller step wins. With radius 10, tol
    // 0.1 allows about 16.2 degrees and maxStep 1 about 11.5, so 11.5 is used.
    if (maxStep > 1e-10) {
        const double s2 =
            (maxStep / m_radius >= 1.0) ? kQuarterTurn : 2.0 * std::asin(maxStep / m_radius);
        step = std::min(step, s2);
    }
    const int n = ArcPointCount(sweep, step, full, kMaxDiscretisationPoints - 7);
    if (n < 0)
        return -1;
    step = sweep / (n - 1);
    out.count = n;
    out.points.assign(3 * static_cast<size_t>(n), 0.0);
    out.params.assign(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        const double a = (i == n - 1) ? a1 : a0 + i * step;
        PointAtAngle(a, m_radius, out.points.data() + 3 * i);
        out.params[i] = a;
        Place(out.points.data() + 3 * i);
    }
    return n;
}

// Writes the control points of k cubic pieces, 3k + 1 in all as neighbours share an end. A full
// circle gives 6 pieces and 19 points.
int CArcCercle::ToBezier(CDiscretisation& out)
{
    out.count = 0;
    out.points.clear();
    out.params.clear();
    const bool full = m_fullCircle != 0;
    const double a0 = full ? 0.0 : m_startAngle * kDegToRadArc;
    const double a1 = full ? kFullTurnArc : m_endAngle * kDegToRadArc;
    const double sweep = a1 - a0;
    double kd = full ? 6.0 : std::trunc(sweep / kSixtyDegrees + 1.0);
    if (!(kd >= 1.0))
        kd = 1.0;  // an unvalidated arc (end before start) still gives one piece
    if (kd > kMaxDiscretisationPoints / 3)
        return -1;
    const int k = static_cast<int>(kd);
    const double q = sweep / k;
    const double r = m_radius;
    // c is the distance from an end point to its inner control point along the tangent, chosen so
    // that the three legs of a piece's control polygon are equally long. For radius 10 and a 60
    // degree piece c is about 3.66.
    const double c = 2.0 * r * std::sin(q / 2.0) / (2.0 * std::cos(q / 2.0) + 1.0);
    // Gives the inner control point in polar form: s is its angle from the end point and R its
    // distance from the centre, here about 20.1 degrees and 10.65.
    const double s = std::atan(c / r);
    const double R = std::sqrt(r * r + c * c);
    const int count = 3 * k + 1;
    out.count = count;
    out.points.assign(3 * static_cast<size_t>(count), 0.0);
    out.params.assign(static_cast<size_t>(count), 0.0);
    auto put = [&](int i, double angle, double radius) {
        PointAtAngle(angle, radius, out.points.data() + 3 * i);
        out.params[i] = angle;
    };
    for (int j = 0; j < k; ++j) {
        put(3 * j, a0 + j * q, r);
        put(3 * j + 1, a0 + j * q + s, R);
        put(3 * j + 2, a0 + (j + 1) * q - s, R);
    }
    put(3 * k, a1, r);
    // Placing the control points places the whole curve, because a Bézier curve follows an affine
    // map of its control points.
    for (int i = 0; i < count; ++i)
        Place(out.points.data() + 3 * i);
    return count;
}

int CArcCercle::Validate(double tol)
{
    // Written as a negated comparison so that a NaN radius is refused too; the sweep test below
    // does the same.
    if (!(m_radius >= 1e-10))
        return -1;
    if (!m_fullCircle && !(std::fabs(m_endAngle - m_startAngle) >= 1e-10))
        return -1;
    if (m_endAngle < m_startAngle) {
        // An end below the start goes up by whole turns: 350 to 10 becomes 350 to 370, and 10 to
        // -800 needs ceil(810 / 360) = 3 turns, ending at 280.
        const double turns = std::ceil((m_startAngle - m_endAngle) / 360.0);
        if (turns <= 1000.0) {
            while (m_endAngle < m_startAngle)
                m_endAngle += 360.0;
        } else {
            // Adding a turn at a time would never end for huge angles.
            m_endAngle += 360.0 * turns;
        }
        DropDisplayCache();
        UpdateEndPoints();
    }
    // Runs after the angles are settled, so the box belongs to the corrected arc. An arc smaller
    // than tol along all three axes is refused.
    ComputeExtents();
    if (m_extents[1] - m_extents[0] < tol && m_extents[3] - m_extents[2] < tol &&
        m_extents[5] - m_extents[4] < tol)
        return -1;
    return 0;
}

int IntersectSegmentArc(const double* p, const double* q, const CArcCercle& arc,
                        double* outPoint1, double* outPoint2, double* outT1, double* outT2,
                        double* outAngle1, double* outAngle2)
{
    ArcGeometry g;
    arc.GetWorldCentre(g.centre);
    g.radius = arc.GetRadius();
    // The getters report a full circle as 0 to 360 degrees whatever angles are stored.
    g.startAngle = arc.GetStartAngle();
    g.endAngle = arc.GetEndAngle();
    return IntersectSegmentArc(p, q, g, outPoint1, outPoint2, outT1, outT2, outAngle1, outAngle2);
}
