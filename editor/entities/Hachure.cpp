/*
 * Computes the segments that fill a set of boundary loops, keeps them in the display cache, and
 * draws, measures and stores the hatching. Changing the loops, spacing or angle, or loading, drops
 * the cache; the extents and both draw methods rebuild it when it is null. The record holds only
 * the view type, loops, spacing and angle, so the segments are always derived data. The build
 * works in coordinates turned by the hatch angle, where each hatch line has a constant v.
 */
#include "editor/entities/Hachure.h"

#include "editor/entities/TraceurPointille.h"
#include "platform/base/Archive.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>

#include <algorithm>
#include <functional>
#include <cmath>

namespace {

// One boundary segment in hatch coordinates.
struct Edge {
    double ua, va, ub, vb;
    double vlow, vhigh;  // the scan lines v with vlow <= v < vhigh cross it
};

}  // namespace

CHachure::CHachure() : CEntite(kEntHachure) {}

int CHachure::GetDataSize() const
{
    // View type and loop count take 4 bytes each, spacing and angle 8 each. One loop of 5 points
    // gives 24 + 4 + 120 = 148. This must match what SerializeData writes.
    int size = 24;
    for (const HatchLoop& loop : m_loops)
        size += 4 + 24 * loop.count;
    return size;
}

void CHachure::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_viewType);
        ar.WriteInt32(static_cast<std::int32_t>(m_loops.size()));
        for (const HatchLoop& loop : m_loops) {
            ar.WriteInt32(loop.count);
            for (int i = 0; i < 3 * loop.count; ++i)
                ar.WriteDouble(loop.points[i]);
        }
        ar.WriteDouble(m_spacing);
        ar.WriteDouble(m_angle);
        return;
    }
    DropDisplayCache();
    m_loops.clear();
    m_viewType = ar.ReadInt32();
    const std::int32_t m = ar.ReadInt32();
    // Each loop takes at least its count, and spacing and angle follow.
    if (ar.Failed() || m < 0 || ar.Remaining() < 16 ||
        static_cast<size_t>(m) > (ar.Remaining() - 16) / 4) {
        ar.SetFailed();
        return;
    }
    // Loops are read into a local list and moved into the member only after the last read
    // succeeded, so a failure part way leaves m_loops empty.
    std::vector<HatchLoop> loops(static_cast<size_t>(m));
    for (HatchLoop& loop : loops) {
        const std::int32_t n = ar.ReadInt32();
        // The 16 bytes kept back are the spacing and angle. Testing for fewer than 16 first keeps
        // the subtraction from going below zero, and the limit is checked before the points are
        // allocated.
        if (ar.Failed() || n < 0 || ar.Remaining() < 16 ||
            static_cast<size_t>(n) > (ar.Remaining() - 16) / 24) {
            ar.SetFailed();
            return;
        }
        loop.count = n;
        if (n != 0) {
            loop.points.resize(3 * static_cast<size_t>(n));
            for (double& v : loop.points)
                v = ar.ReadDouble();
        }
    }
    m_spacing = ar.ReadDouble();
    m_angle = ar.ReadDouble();
    if (ar.Failed())
        return;
    m_loops = std::move(loops);
}

void CHachure::SetLoops(int count, const HatchLoop* loops)
{
    m_loops.clear();
    for (int i = 0; i < count && loops != nullptr; ++i) {
        HatchLoop copy;
        copy.count = std::max(0, loops[i].count);
        // Takes no more values than the source holds, then rounds down to whole points: a count of
        // 3 with only 7 values copies 7, sets the count to 2 and trims the array to 6.
        copy.points.assign(loops[i].points.begin(),
                           loops[i].points.begin() +
                               std::min<size_t>(3 * static_cast<size_t>(copy.count),
                                                loops[i].points.size()));
        copy.count = static_cast<std::int32_t>(copy.points.size() / 3);
        copy.points.resize(3 * static_cast<size_t>(copy.count));
        m_loops.push_back(std::move(copy));
    }
    DropDisplayCache();
}

void CHachure::AddLoop(int count, const double* points)
{
    HatchLoop loop;
    // A count of zero or less, or null points, still appends a loop, but an empty one. Otherwise
    // points must hold 3 * count values.
    if (count > 0 && points != nullptr) {
        loop.count = count;
        loop.points.assign(points, points + 3 * static_cast<size_t>(count));
    }
    m_loops.push_back(std::move(loop));
    DropDisplayCache();
}

void CHachure::SetSpacing(double spacing)
{
    if (spacing != m_spacing)
        DropDisplayCache();
    m_spacing = spacing;
}

void CHachure::SetAngle(double degrees)
{
    if (degrees != m_angle)
        DropDisplayCache();
    m_angle = degrees;
}

int CHachure::Transform(const double m[16])
{
    for (HatchLoop& loop : m_loops)
        for (int i = 0; i < loop.count; ++i) {
            double* p = loop.points.data() + 3 * i;
            // The old coordinates are copied first because each row of the product needs all
            // three. The matrix is in row order with the translation in m[3], m[7] and m[11]; its
            // last row is not used.
            const double x = p[0], y = p[1], z = p[2];
            for (int r = 0; r < 3; ++r)
                p[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
        }
    DropDisplayCache();
    return 0;
}

void CHachure::BuildDisplayCache()
{
    // The new cache is set before any early return, so an empty or refused hatching has an empty
    // cache rather than a null one and is not rebuilt on every draw.
    SetDisplayCache(std::make_unique<CCacheAffichage>());
    CCacheAffichage& cache = *GetDisplayCache();
    cache.UpdateSize();
    m_refused = false;

    const double radians = m_angle * 3.14159265358979 / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);

    std::vector<Edge> edges;
    bool any = false;
    double vmin = 0.0, vmax = 0.0;
    for (const HatchLoop& loop : m_loops) {
        for (int i = 0; i < loop.count; ++i) {
            const double* p = loop.points.data() + 3 * i;
            // Turns the point by minus the angle: u runs along the hatch lines, v across them. At
            // 90 degrees (2, 3) becomes u = 3, v = -2, and the inverse used below gives (2, 3)
            // back.
            const double u = c * p[0] + s * p[1];
            const double v = c * p[1] - s * p[0];
            if (!any || v < vmin)
                vmin = v;
            if (!any || v > vmax)
                vmax = v;
            any = true;
            if (i > 0) {
                const double* q = p - 3;
                const double ua = c * q[0] + s * q[1];
                const double va = c * q[1] - s * q[0];
                // An edge parallel to the hatch lines is left out: its half-open v range is empty,
                // and the crossing formula would divide by zero.
                if (va != v)
                    edges.push_back({ua, va, u, v, std::min(va, v), std::max(va, v)});
            }
        }
    }
    if (!any)
        return;
    // A spacing that is not a positive number, or that would need more scan
    // lines than kMaxScanLines, is refused: the hatching stays empty.
    const double spacing = m_spacing;
    // Written as !(spacing > 0.0) so that NaN is refused along with zero and negative values.
    if (!(spacing > 0.0) || !std::isfinite(spacing) || !std::isfinite(vmin) ||
        !std::isfinite(vmax) || (vmax - vmin) / spacing + 3.0 > kMaxScanLines) {
        m_refused = true;
        return;
    }
    const double lo = std::trunc(vmin / spacing - 1.0) * spacing;
    const double hi = std::trunc(vmax / spacing + 1.0) * spacing;

    // Scan lines in increasing v; edges join the active list when the line
    // reaches their low end and leave it at their high end, which gives the
    // same crossings as testing every edge on every line. The first pass only
    // counts, so a hatching beyond the cap is refused before anything is built.
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.vlow < b.vlow; });
    std::vector<const Edge*> active;
    std::vector<double> crossings;
    const int maxLines = static_cast<int>(kMaxScanLines) + 4;
    auto scan = [&](const std::function<bool(double v)>& line) {
        active.clear();
        size_t next = 0;
        double v = lo;
        for (int n = 0; n < maxLines && v < hi; ++n) {
            while (next < edges.size() && edges[next].vlow <= v)
                active.push_back(&edges[next++]);
            // Because vhigh is excluded and vlow included, a corner where the boundary passes
            // through the line counts once, and a peak or dip counts zero times or twice, which
            // keeps the crossings paired.
            active.erase(std::remove_if(active.begin(), active.end(),
                                        [v](const Edge* e) { return e->vhigh <= v; }),
                         active.end());
            crossings.clear();
            // Interpolates u along the edge at this v. The crossings vector is shared with the
            // callback, which reads it before the next line clears it.
            for (const Edge* e : active)
                crossings.push_back(e->ua + (e->ub - e->ua) * (v - e->va) / (e->vb - e->va));
            if (!line(v))
                return false;
            const double after = v + spacing;
            if (!(after > v))
                return false;  // the spacing is lost in v's precision
            v = after;
        }
        return true;
    };
    long long segments = 0;
    const bool complete = scan([&](double) {
        // Counting needs no sorting. The halving drops an odd crossing, as from an open loop, just
        // as the pairing in the second pass does.
        segments += static_cast<long long>(crossings.size() / 2);
        return segments <= kMaxSegments;
    });
    if (!complete) {
        m_refused = true;
        return;
    }
    // Repeats the same lines, now known to be within the cap, so the result of this pass need not
    // be checked.
    scan([&](double v) {
        if (crossings.size() < 2)
            return true;
        std::sort(crossings.begin(), crossings.end());
        // Even-odd pairing: sorted crossings 0, 4, 6, 10 give segments 0 to 4 and 6 to 10, leaving
        // 4 to 6 as a hole.
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            CachePolyline& pl = cache.AddGroup().AddPolyline(1, 2);
            const double u0 = crossings[k], u1 = crossings[k + 1];
            pl.GetPoint(0)[0] = c * u0 - s * v;
            pl.GetPoint(0)[1] = s * u0 + c * v;
            pl.GetPoint(1)[0] = c * u1 - s * v;
            pl.GetPoint(1)[1] = s * u1 + c * v;
        }
        return true;
    });
    cache.UpdateSize();
}

int CHachure::ComputeExtents()
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    // The box comes from the hatch segments, not from the boundary points, so it can be smaller
    // than the loops.
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache != nullptr)
        cache->ComputeBox(m_extents);
    return 0;
}

void CHachure::DrawShapeGL(int)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    // A thickness of 0.5 gives a width of about 1.89. The width must be set outside glBegin and
    // glEnd, and it is put back to 1 afterwards because it is global GL state.
    glLineWidth(static_cast<GLfloat>(m_thickness * 96.0 / 25.4));
    glBegin(GL_LINES);
    for (int g = 0; cache != nullptr && g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& pl : cache->GetGroup(g).polylines)
            if (pl.GetPointCount() >= 2) {
                glVertex3dv(pl.GetPoint(0));
                glVertex3dv(pl.GetPoint(1));
            }
    glEnd();
    glLineWidth(1.0f);
}

void CHachure::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    int pattern[8] = {};
    const int length =
        BuildDashPattern(pattern, 1, TruncateToDevice(t.m0 * m_thickness),
                         DashKindForLineType(m_lineType));
    CTraceurPointille tracer(dc, pattern, length);
    for (int g = 0; cache != nullptr && g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& pl : cache->GetGroup(g).polylines)
            if (pl.GetPointCount() >= 2) {
                int x0, y0, x1, y1;
                t.Map(pl.GetPoint(0), x0, y0);
                t.Map(pl.GetPoint(1), x1, y1);
                // Each segment starts with its own MoveTo, so separate hatch lines are not joined.
                tracer.MoveTo(x0, y0);
                tracer.LineTo(x1, y1);
            }
}
