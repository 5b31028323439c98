#pragma once
// Builders and a pocketing driver shared by the contour engine tests.
#include <cmath>
#include <vector>

#include "editor/geometry/Contour.h"
#include "editor/geometry/ContourOffset.h"

namespace contour_test {

inline CElementContour Seg(double x0, double y0, double x1, double y1)
{
    CElementContour e;
    e.start = CPoint3D(x0, y0, 0.0);
    e.end = CPoint3D(x1, y1, 0.0);
    return e;
}

inline CElementContour Arc(double cx, double cy, double x0, double y0, double x1, double y1,
                           bool ccw)
{
    CElementContour e = Seg(x0, y0, x1, y1);
    e.kind = CElementContour::kArc;
    e.centre = CPoint3D(cx, cy, 0.0);
    e.ccw = ccw ? 1 : 0;
    return e;
}

inline CElementContour Separator()
{
    CElementContour e;
    e.kind = CElementContour::kSeparator;
    return e;
}

// Closed polygon through the points in order.
inline CContour Polygon(const std::vector<CPoint2D>& p)
{
    CContour c;
    for (size_t i = 0; i < p.size(); ++i) {
        const CPoint2D& a = p[i];
        const CPoint2D& b = p[(i + 1) % p.size()];
        c.Add(Seg(a.x, a.y, b.x, b.y));
    }
    return c;
}

// Counter-clockwise rectangle.
inline CContour Rect(double x0, double y0, double x1, double y1)
{
    return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Counter-clockwise circle made of two half arcs.
inline CContour Circle(double cx, double cy, double r)
{
    CContour c;
    c.Add(Arc(cx, cy, cx + r, cy, cx - r, cy, true));
    c.Add(Arc(cx, cy, cx - r, cy, cx + r, cy, true));
    return c;
}

// Counter-clockwise rectangle with rounded corners of radius r.
inline CContour RoundedRect(double x0, double y0, double x1, double y1, double r)
{
    CContour c;
    c.Add(Seg(x0 + r, y0, x1 - r, y0));
    c.Add(Arc(x1 - r, y0 + r, x1 - r, y0, x1, y0 + r, true));
    c.Add(Seg(x1, y0 + r, x1, y1 - r));
    c.Add(Arc(x1 - r, y1 - r, x1, y1 - r, x1 - r, y1, true));
    c.Add(Seg(x1 - r, y1, x0 + r, y1));
    c.Add(Arc(x0 + r, y1 - r, x0 + r, y1, x0, y1 - r, true));
    c.Add(Seg(x0, y1 - r, x0, y0 + r));
    c.Add(Arc(x0 + r, y0 + r, x0, y0 + r, x0 + r, y0, true));
    return c;
}

// Splits an offset result into its loops: a loop starts where the previous element did not end.
inline std::vector<CContour> SplitLoops(const CContour& result)
{
    std::vector<CContour> loops;
    for (int i = 0; i < result.GetSize(); ++i) {
        if (i == 0 || result[i].start != result[i - 1].end)
            loops.emplace_back();
        loops.back().Add(result[i]);
    }
    return loops;
}

// Signed area of a closed loop (positive counter-clockwise), arcs counted exactly.
inline double SignedArea(const CContour& loop)
{
    double a = 0.0;
    for (const CElementContour& e : loop.Elements()) {
        a += 0.5 * (e.start.x * e.end.y - e.end.x * e.start.y);
        if (e.kind != CElementContour::kArc)
            continue;
        const double r = std::hypot(e.start.x - e.centre.x, e.start.y - e.centre.y);
        const double a0 = std::atan2(e.start.y - e.centre.y, e.start.x - e.centre.x);
        double sweep = std::atan2(e.end.y - e.centre.y, e.end.x - e.centre.x) - a0;
        if (e.ccw && sweep < 0.0)
            sweep += 6.283185307179586;
        if (!e.ccw && sweep > 0.0)
            sweep -= 6.283185307179586;
        a += 0.5 * r * r * (sweep - std::sin(sweep));
    }
    return a;
}

// The loops of one offset call: those of the result, then the islands that stayed apart.
inline std::vector<CContour> PassLoops(const CContour& result, const CListeContours& islands)
{
    std::vector<CContour> loops = SplitLoops(result);
    for (const CContour& island : islands.Items())
        if (!island.IsEmpty())
            loops.push_back(island);
    return loops;
}

// Area left to machine inside the loops of a pass: pockets run clockwise and islands
// counter-clockwise, so it is minus the sum of their signed areas.
inline double PassArea(const std::vector<CContour>& loops)
{
    double a = 0.0;
    for (const CContour& l : loops)
        a -= SignedArea(l);
    return a;
}

// The source of an offset call with islands: the outer loop, then a separator and each island.
inline CContour WithIslands(const CContour& outer, const std::vector<CContour>& islands)
{
    CContour source = outer;
    for (const CContour& island : islands) {
        source.Add(Separator());
        source.Append(island);
    }
    return source;
}

struct PocketRun {
    std::vector<std::vector<CContour>> passes;  // the loops of each pass
    std::vector<std::vector<CContour>> islandsAfter;  // islands left apart after each pass
    long elements = 0;
};

// Pocketing as the machining computation drives it: the first pass at the tool radius with the
// islands split off the source, then one pass per stepover, each loop offset on its own with the
// islands that lie inside it, until nothing is left.
inline PocketRun RunPocket(const CContour& outer, const std::vector<CContour>& islands,
                           double toolRadius, double stepover, int maxPasses = 1000)
{
    PocketRun run;
    CContour source = WithIslands(outer, islands);
    CListeContours apart;
    CContour result;
    if (OffsetContours(&source, false, toolRadius, &result, &apart) <= 0)
        return run;
    std::vector<CContour> loops = SplitLoops(result);
    while (!loops.empty() && static_cast<int>(run.passes.size()) < maxPasses) {
        run.passes.push_back(loops);
        run.islandsAfter.push_back(apart.Items());
        for (const CContour& l : loops)
            run.elements += l.GetSize();
        std::vector<CContour> next;
        CListeContours stillApart;
        for (const CContour& loop : loops) {
            CListeContours mine;
            for (const CContour& island : apart.Items()) {
                if (island.IsEmpty())
                    continue;
                if (loop.ContainsPoint(island[0].start.To2D()))
                    mine.Add(island);
            }
            CContour src = loop, out;
            const int n =
                OffsetContours(&src, false, stepover, &out, mine.IsEmpty() ? nullptr : &mine);
            if (n <= 0)
                continue;
            for (CContour& l : SplitLoops(out))
                next.push_back(l);
            for (const CContour& island : mine.Items())
                stillApart.Add(island);
        }
        // Islands outside every loop of this pass are no longer reachable.
        apart = stillApart;
        loops = next;
    }
    return run;
}

}  // namespace contour_test
