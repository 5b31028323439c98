/*
 * Keeps a flat patch as four 3D corners plus trim loops held as (u, v) points, and turns them into
 * outlines, extents, a stored record and a shaded surface. BuildDisplayCache maps the loops to 3D,
 * and the extents and both draw paths read that shared cache, building it when it is absent. Code
 * that changes the corners or the loops therefore has to drop the cache, or stale outlines stay in
 * use. The shaded fill bypasses the cache and hands the corners and the raw loops to GLU. A
 * separate routine fixes the loops' directions in place by casting scan lines through the
 * parameter plane.
 */
#include "editor/entities/SurfacePlane.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CurveTools.h"
#include "editor/entities/Polyligne.h"
#include "platform/base/Archive.h"
#include "platform/base/Numeric.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Stops at the first infinity or NaN; an empty array counts as finite.
bool AllFinite(const double* v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

}  // namespace

CSurfacePlane::CSurfacePlane() : CEntite(kEntSurfacePlane) {}

void CSurfacePlane::GetCorners(double out[12]) const { std::memcpy(out, m_corners, sizeof m_corners); }

void CSurfacePlane::SetCorners(const double corners[12])
{
    Touch();
    std::memcpy(m_corners, corners, sizeof m_corners);
    DropDisplayCache();  // the outlines follow at the next draw
}

// Leaves the display cache alone, since MapParameter takes u and v as they come and never looks at
// the range.
void CSurfacePlane::SetParameterRange(const double range[4])
{
    std::memcpy(m_range, range, sizeof m_range);
}

int CSurfacePlane::SetTrimLoops(int n, const TrimPolyline* loops)
{
    Touch();
    // With n forced to 0 a null pointer gives an empty range, so the call simply clears the loops.
    if (n < 0 || loops == nullptr)
        n = 0;
    m_loops.assign(loops, loops + n);
    DropDisplayCache();
    return 0;
}

// With the default corners, (0.5, 0.25) gives (50, 25, 0): half of the c2 side plus a quarter of
// the c1 side. Values outside 0 to 1 are not clamped and extrapolate the parallelogram.
void CSurfacePlane::MapParameter(double u, double v, double out[3]) const
{
    const double* c0 = m_corners;
    const double* c1 = m_corners + 3;
    const double* c2 = m_corners + 6;
    for (int k = 0; k < 3; ++k)
        out[k] = c0[k] + u * (c2[k] - c0[k]) + v * (c1[k] - c0[k]);
}

std::unique_ptr<CPolyligne> CSurfacePlane::TrimLoopToPolyline(int index) const
{
    if (index < 0 || index >= GetTrimLoopCount())
        return nullptr;
    const TrimPolyline& loop = m_loops[index];
    const int n = loop.GetPointCount();
    std::vector<double> xyz(3 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        MapParameter(loop.GetPoint(i)[0], loop.GetPoint(i)[1], xyz.data() + 3 * i);
    auto polyline = std::make_unique<CPolyligne>();
    polyline->SetPoints(n, xyz.data());
    return polyline;
}

double CSurfacePlane::ReadParametricTolerance()
{
    return platform::SettingNumber(
        GetCaoAppServices().GetProfileString("Preferences\\Avances", "ParametricTolerance", "2.0"));
}

int CSurfacePlane::ComputeExtents()
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    // Stays true until a polyline with points has been merged, so the first box replaces the old
    // extents instead of growing them.
    bool first = true;
    for (int g = 0; g < cache->GetGroupCount(); ++g) {
        for (const CachePolyline& p : cache->GetGroup(g).polylines) {
            const int n = p.GetPointCount();
            // BuildDisplayCache adds a group even for a loop without points, so empty polylines do
            // occur here.
            if (n == 0)
                continue;
            double e[6];
            ExtentsOfPoints(p.points.data(), n, e);
            for (int c = 0; c < 3; ++c) {
                m_extents[2 * c] = first ? e[2 * c] : std::min(m_extents[2 * c], e[2 * c]);
                m_extents[2 * c + 1] =
                    first ? e[2 * c + 1] : std::max(m_extents[2 * c + 1], e[2 * c + 1]);
            }
            first = false;
        }
    }
    return 0;  // without any loop point the extents stay as they were
}

int CSurfacePlane::GetDataSize() const
{
    // 12 corner doubles (96 bytes), 4 range doubles (32) and the 4-byte loop count. This must stay
    // in step with what SerializeData writes.
    long long size = 132;
    for (const TrimPolyline& loop : m_loops)
        size += loop.GetStoredSize();
    // The sum is kept in 64 bits so that it can be capped rather than wrap when narrowed to int.
    return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

void CSurfacePlane::BuildDisplayCache()
{
    DropDisplayCache();
    auto cache = std::make_unique<CCacheAffichage>();
    for (const TrimPolyline& loop : m_loops) {
        const int n = loop.GetPointCount();
        CachePolyline& p = cache->AddGroup().AddPolyline(1, n);
        for (int i = 0; i < n; ++i)
            MapParameter(loop.GetPoint(i)[0], loop.GetPoint(i)[1], p.GetPoint(i));
    }
    cache->UpdateSize();
    SetDisplayCache(std::move(cache));
}

// Reading must follow the order of writing exactly: corners, range, loop count, then the loops.
void CSurfacePlane::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        for (double v : m_corners)
            ar.WriteDouble(v);
        for (double v : m_range)
            ar.WriteDouble(v);
        ar.WriteInt32(GetTrimLoopCount());
        for (const TrimPolyline& loop : m_loops)
            WriteTrimPolyline(ar, loop);
        return;
    }
    DropDisplayCache();
    m_loops.clear();
    for (double& v : m_corners)
        v = ar.ReadDouble();
    for (double& v : m_range)
        v = ar.ReadDouble();
    const std::int32_t n = ar.ReadInt32();
    // Each loop needs at least its 4-byte point count.
    if (ar.Failed() || !CountFitsRemaining(ar, n, 4)) {
        ar.SetFailed();
        return;
    }
    // Sized only after the count has been checked against the bytes left, so a damaged count
    // cannot trigger a huge allocation.
    m_loops.resize(static_cast<size_t>(n));
    for (TrimPolyline& loop : m_loops) {
        if (!ReadTrimPolyline(ar, loop)) {
            m_loops.clear();  // refused: the plane is left without loops
            return;
        }
    }
}

void CSurfacePlane::DrawTrimmedSurfaceGL() const
{
    // Only the fill is given up here; DrawShapeGL still goes on to draw the outlines.
    if (!AllFinite(m_corners, 12))
        return;
    GLUnurbsObj* nurbs = gluNewNurbsRenderer();
    if (nurbs == nullptr)
        return;
    // A value GLU cannot use (0, negative, not a number) leaves its default,
    // as GLU itself does for the first two.
    const double tolerance = ReadParametricTolerance();
    if (std::isfinite(tolerance) && tolerance > 0.0)
        gluNurbsProperty(nurbs, GLU_PARAMETRIC_TOLERANCE, static_cast<GLfloat>(tolerance));
    // GLU consults the parametric tolerance only under this sampling method.
    gluNurbsProperty(nurbs, GLU_SAMPLING_METHOD, GLU_PARAMETRIC_ERROR);
    gluNurbsProperty(nurbs, GLU_DISPLAY_MODE, GLU_FILL);

    GLfloat knots[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    GLfloat ctrl[12];
    for (int i = 0; i < 12; ++i)
        ctrl[i] = static_cast<GLfloat>(m_corners[i]);
    std::vector<GLfloat> uv;
    gluBeginSurface(nurbs);
    // Order 2 with knots 0 0 1 1 makes the patch linear in each direction. The u stride of 6
    // floats steps from c0 to c2 and the v stride of 3 from c0 to c1, which puts c3 at (1, 1).
    gluNurbsSurface(nurbs, 4, knots, 4, knots, 6, 3, ctrl, 2, 2, GL_MAP2_VERTEX_3);
    // GLU keeps what lies to the left of a trim curve, so direction matters: loops are passed as
    // stored, and nothing here calls OrientTrimLoops. With no loops at all the whole patch is
    // filled.
    for (const TrimPolyline& loop : m_loops) {
        const int n = loop.GetPointCount();
        // A loop GLU cannot take (no segment, or a damaged value) is left out
        // rather than handed to the tessellator.
        if (n < 2 || !AllFinite(loop.points.data(), loop.points.size()))
            continue;
        uv.assign(loop.points.begin(), loop.points.end());
        gluBeginTrim(nurbs);
        gluPwlCurve(nurbs, n, uv.data(), 2, GLU_MAP1_TRIM_2);
        gluEndTrim(nurbs);
    }
    gluEndSurface(nurbs);
    gluDeleteNurbsRenderer(nurbs);
}

void CSurfacePlane::DrawShapeGL(int shaded)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    // Converts millimetres to pixels at 96 per inch: a thickness of 0.5 gives about 1.89.
    glLineWidth(static_cast<GLfloat>(m_thickness * 96.0 / 25.4));
    if (shaded != 0)
        DrawTrimmedSurfaceGL();
    const CCacheAffichage* cache = GetDisplayCache();
    for (int g = 0; g < cache->GetGroupCount(); ++g) {
        for (const CachePolyline& p : cache->GetGroup(g).polylines) {
            glBegin(GL_LINE_STRIP);
            for (int i = 0; i < p.GetPointCount(); ++i)
                glVertex3dv(p.GetPoint(i));
            glEnd();
        }
    }
    glLineWidth(1.0f);
}

void CSurfacePlane::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    for (int g = 0; g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& p : cache->GetGroup(g).polylines)
            DrawPolylineGDI(dc, t, p.points.data(), p.GetPointCount());
}

int CSurfacePlane::Transform(const double m[16])
{
    Touch();
    // All four corners move, c3 included, because the shaded patch uses it. The loops need no
    // change, being relative to the corners. Source and destination are the same array, so
    // TransformPoint has to cope with that.
    for (int c = 0; c < 4; ++c)
        TransformPoint(m, m_corners + 3 * c, m_corners + 3 * c);
    DropDisplayCache();
    return 0;
}

int OrientTrimLoops(int n, TrimPolyline* loops)
{
    if (n <= 0 || loops == nullptr)
        return 0;
    struct Crossing {
        double v;
        int loop;
        int direction;
    };
    // 0 is undecided, 1 keeps the loop as it is, -1 marks it for reversal. Nothing is reversed
    // until all are decided, so every scan sees the original directions.
    std::vector<int> state(static_cast<size_t>(n), 0);
    std::vector<Crossing> crossings;
    auto firstUndetermined = [&state, n]() {
        for (int i = 0; i < n; ++i)
            if (state[i] == 0)
                return i;
        return -1;
    };
    // Each pass settles at least loop b, so there are at most n passes; the continue below also
    // moves on to the next undecided loop.
    for (int b = 0; b >= 0; b = firstUndetermined()) {
        const TrimPolyline& scan = loops[b];
        if (scan.GetPointCount() == 0) {
            state[b] = 1;  // nothing to orient
            continue;
        }
        double umin = scan.GetPoint(0)[0];
        double umax = umin;
        for (int i = 1; i < scan.GetPointCount(); ++i) {
            umin = std::min(umin, scan.GetPoint(i)[0]);
            umax = std::max(umax, scan.GetPoint(i)[0]);
        }
        // The middle of the loop's u range, so that the scan line u = e cuts any closed loop that
        // has some width.
        const double e = (umin + umax) / 2.0;

        crossings.clear();
        // Loops already settled are crossed again, because the even and odd positions only mean
        // entry and exit when every boundary is counted.
        for (int j = 0; j < n; ++j) {
            const TrimPolyline& loop = loops[j];
            for (int i = 0; i + 1 < loop.GetPointCount(); ++i) {
                const double ua = loop.GetPoint(i)[0];
                const double va = loop.GetPoint(i)[1];
                const double ub = loop.GetPoint(i + 1)[0];
                const double vb = loop.GetPoint(i + 1)[1];
                int direction = 0;
                // The half-open tests count a vertex lying on the line once: with e = 0.5, the
                // path 0.2, 0.5, 0.8 crosses only on its second segment. They also rule out ub =
                // ua, so the division below is never by zero.
                if (ua > e && e >= ub)
                    direction = 1;
                else if (ua <= e && e < ub)
                    direction = -1;
                if (direction != 0)
                    crossings.push_back({va + (e - ua) * (vb - va) / (ub - ua), j, direction});
            }
        }
        // Exchange sort: ties keep the order this sort gives them, which
        // decides which crossing of a tie stands at an even position.
        for (size_t i = 0; i < crossings.size(); ++i)
            for (size_t k = i + 1; k < crossings.size(); ++k)
                if (crossings[k].v < crossings[i].v)
                    std::swap(crossings[i], crossings[k]);
        // Even positions enter the material. Take a unit square holding a square hole from 0.25 to
        // 0.75, both counter-clockwise: the crossings lie at v = 0, 0.25, 0.75 and 1. Position 0
        // has the outer loop with u increasing, so it is kept; position 2 has the hole with u
        // decreasing, so it is reversed.
        for (size_t i = 0; i < crossings.size(); i += 2) {
            int& s = state[crossings[i].loop];
            if (s == 0)
                s = crossings[i].direction == -1 ? 1 : -1;
        }
        if (state[b] == 0)
            state[b] = 1;  // no crossing of its own at an even position: kept as it is
    }
    for (int j = 0; j < n; ++j) {
        if (state[j] != -1)
            continue;
        double* p = loops[j].points.data();
        const int count = loops[j].GetPointCount();
        // Swaps whole (u, v) pairs from both ends; with 5 points, 0 and 4 then 1 and 3 change
        // places and the middle one stays. A loop whose last point repeats its first remains
        // closed.
        for (int i = 0; i < count / 2; ++i) {
            std::swap(p[2 * i], p[2 * (count - 1 - i)]);
            std::swap(p[2 * i + 1], p[2 * (count - 1 - i) + 1]);
        }
    }
    return 0;
}
