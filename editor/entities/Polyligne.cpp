/*
 * Stores a chain of vertices as flat x, y, z triples and derives everything else from them:
 * extents, drawing, cut-up points and Bezier control points. m_count says how many vertices are in
 * use. The handles are a second copy of the vertices, so setting, reading and transforming all end
 * by rebuilding them, and ApplyHandles carries changes the other way.
 */
#include "editor/entities/Polyligne.h"

#include "editor/entities/CurveTools.h"
#include "editor/geometry/Vector.h"
#include "platform/base/Archive.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>

#include <cmath>

CPolyligne::CPolyligne() : CEntite(kEntPolyligne) {}

void CPolyligne::SetPoints(int n, const double* xyz)
{
    if (n < 0 || xyz == nullptr)
        n = 0;
    // The array is replaced only when it is too small, so it may hold more than m_count vertices
    // afterwards.
    if (GetCapacity() < n)
        m_points.assign(3 * static_cast<size_t>(n), 0.0);
    m_count = n;
    for (int i = 0; i < 3 * n; ++i)
        m_points[i] = xyz[i];
    // Must follow the two steps above, since it reads both m_count and m_points.
    RebuildHandles();
    Touch();
}

void CPolyligne::RebuildHandles()
{
    m_handles.kind = 0;
    m_handles.markedCount = 0;
    // Every handle is made afresh, so any marks are lost along with the old ones.
    m_handles.handles.assign(static_cast<size_t>(m_count), EntityHandle{});
    for (int i = 0; i < m_count; ++i) {
        EntityHandle& h = m_handles.handles[i];
        h.x = m_points[3 * i];
        h.y = m_points[3 * i + 1];
        h.z = m_points[3 * i + 2];
    }
}

int CPolyligne::ComputeExtents()
{
    if (m_count < 1)
        return 0;  // no vertex: the extents stay as they were
    ExtentsOfPoints(m_points.data(), m_count, m_extents);
    return 0;
}

void CPolyligne::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_count);
        for (int i = 0; i < 3 * m_count; ++i)
            ar.WriteDouble(m_points[i]);
        return;
    }
    const std::int32_t n = ar.ReadInt32();
    // A vertex takes 24 bytes: with 100 bytes left, at most 4 fit. Dividing the remainder avoids
    // an overflow in n * 24, and the sign is tested before the cast, which would turn -1 into a
    // huge number.
    if (ar.Failed() || n < 0 || static_cast<size_t>(n) > ar.Remaining() / 24) {
        // A count the chunk cannot hold: refused, the polyline left empty.
        m_count = 0;
        m_points.clear();
        RebuildHandles();
        ar.SetFailed();
        return;
    }
    if (n != 0) {
        m_points.assign(3 * static_cast<size_t>(n), 0.0);
        for (double& v : m_points)
            v = ar.ReadDouble();
    }
    m_count = n;
    RebuildHandles();
}

void CPolyligne::DrawShapeGL(int)
{
    DrawDescribedShapeGL();
}

bool CPolyligne::DescribeShapeGL(GlShape& shape)
{
    shape.size = static_cast<float>(m_thickness * 96.0 / 25.4);
    // An empty polyline adds no batch but still counts as described.
    if (m_count > 0)
        shape.batches.push_back({GL_LINE_STRIP, m_points.data(), m_count});
    return true;
}

void CPolyligne::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    DrawPolylineGDI(dc, t, m_points.data(), m_count);
}

int CPolyligne::Transform(const double m[16])
{
    TransformPoints(m, m_points, m_count);
    RebuildHandles();
    Touch();
    return 0;
}

int CPolyligne::GetPointList(CListePoints& list)
{
    list.kind = 0;
    list.count = m_count;
    // The list receives a pointer to the polyline's own vertices, not a copy made here.
    list.points = GetPoints();
    return m_count;
}

int CPolyligne::ApplyHandles()
{
    PointsFromHandles(m_handles, m_points, m_count);
    return 0;
}

int CPolyligne::Discretize(double, CDiscretisation& out, double maxStep)
{
    // A step of 1e-10 or less, zero and negatives included, means no cutting: the result is just
    // the vertices.
    const bool cut = maxStep > 1e-10;
    const double* p = m_points.data();
    // Count first, so that both arrays are allocated once and a step too
    // small for the segments is refused instead of exhausting memory.
    double total = m_count;
    if (cut) {
        for (int i = 1; i < m_count; ++i) {
            const double d = Distance3D(p + 3 * (i - 1), p + 3 * i);
            // A segment adds trunc(d / maxStep) points between its ends. Vertices 10 apart with a
            // step of 3 give 2 + 3 = 5 points.
            const double parts = std::trunc(d / maxStep);
            // An infinite or NaN length counts as the whole limit, which together with the
            // vertices makes the total too large and gets it refused.
            total += std::isfinite(parts) ? parts : kMaxDiscretisationPoints;
        }
    }
    if (total > kMaxDiscretisationPoints) {
        out.count = 0;
        out.points.clear();
        out.params.clear();
        return -1;
    }
    const int count = static_cast<int>(total);
    out.count = count;
    out.points.assign(3 * static_cast<size_t>(count), 0.0);
    out.params.assign(static_cast<size_t>(count), 0.0);
    if (count == 0)
        return 0;

    int k = 0;
    for (int c = 0; c < 3; ++c)
        out.points[c] = p[c];
    out.params[0] = 0.0;
    double param = 0.0;
    for (int i = 1; i < m_count; ++i) {
        const double* a = p + 3 * (i - 1);
        const double* b = p + 3 * i;
        const double d = Distance3D(a, b);
        // Must agree with the count above, or k would run past the arrays. For 10 and 3 this is 4
        // parts of 2.5; an exact multiple gets one part more, so 6 and 3 give 3 parts of 2.
        const int parts = cut ? static_cast<int>(std::trunc(d / maxStep)) + 1 : 1;
        const double step = d / parts;
        for (int j = 1; j <= parts; ++j) {
            ++k;
            // The last point of a segment is copied from the vertex, so no rounding moves it.
            for (int c = 0; c < 3; ++c)
                out.points[3 * k + c] = (j == parts) ? b[c] : a[c] + (b[c] - a[c]) * j / parts;
            // The parameter is the length travelled from the first vertex.
            param += step;
            out.params[k] = param;
        }
    }
    return count;
}

int CPolyligne::ToBezier(CDiscretisation& out)
{
    if (m_count < 1) {
        out.count = 0;
        out.points.clear();
        out.params.clear();
        return 0;
    }
    // One starting point plus three per segment, as neighbouring cubics share an end: 3 vertices
    // give 7 points.
    const int count = 3 * m_count - 2;
    out.count = count;
    out.points.assign(3 * static_cast<size_t>(count), 0.0);
    out.params.assign(static_cast<size_t>(count), 0.0);
    const double* p = m_points.data();
    for (int c = 0; c < 3; ++c)
        out.points[c] = p[c];
    double param = 0.0;
    for (int i = 1; i < m_count; ++i) {
        const double* a = p + 3 * (i - 1);
        const double* b = p + 3 * i;
        const double third = Distance3D(a, b) / 3.0;
        // Segment 1 fills points 1 to 3 and segment 2 fills points 4 to 6; point 0 was set above.
        double* o = out.points.data() + 3 * (3 * i - 2);
        for (int c = 0; c < 3; ++c) {
            // Inner control points at one and two thirds of the way make the cubic a straight line
            // run at even speed.
            const double d = (b[c] - a[c]) / 3.0;
            o[c] = a[c] + d;
            o[3 + c] = b[c] - d;
            o[6 + c] = b[c];
        }
        for (int j = 0; j < 3; ++j) {
            // Each control point advances the parameter by a third of the segment, so at a vertex
            // it equals the length so far.
            param += third;
            out.params[3 * i - 2 + j] = param;
        }
    }
    return count;
}
