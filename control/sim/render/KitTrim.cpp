/*
 * Turns one trimmed surface into wires and faces of a body. The loop curves are sampled first,
 * each sample going into the body as a wire point and into a polygon in the surface's parameters;
 * then a sorted list of v lines is built, and the strips between neighbouring lines are filled
 * with faces. The stages hand their results on through one shared work record, so they must run in
 * that order and for one surface at a time. Parameter values are snapped to a common grid, which
 * lets neighbouring strips find the same corner again.
 */
#include "control/sim/render/KitTrim.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>
#include <vector>

#include "control/sim/cl/KitMessages.h"
#include "control/sim/render/KitSurface.h"

namespace control::sim {

namespace {

constexpr double kSame = 1e-6;        // two parameter values closer than this are one
constexpr double kSamePoint = 3e-6;   // a loop sample this close to the previous one is dropped
constexpr double kThinStrip = 5e-6;   // lines closer than this make no faces between them

struct Uv {
    double u, v;
};

// Work lists kept between the surfaces of one facet build.
struct TessWork {
    std::vector<Uv> points;
    std::vector<std::pair<std::int32_t, std::int32_t>> contours;  // first point, end
    std::vector<double> lines;
    std::vector<double> columns;
    std::vector<std::pair<double, double>> spans;  // u at the lower and upper line of an edge
    // Point index by line and snapped u. It holds for one surface only, because line numbers start
    // again with the next.
    std::unordered_map<std::int64_t, std::int32_t> corners;
};
TessWork work;

bool Element(ENT& body, std::int32_t kind, std::int32_t value) {
    FILAIRE* e = EntAddElement(body, kind);
    if (e == nullptr) return false;
    e->value = value;
    return true;
}

void AddPoint(std::int32_t contourStart, double u, double v) {
    const Uv p{TessSnap(u), TessSnap(v)};
    if (std::int32_t(work.points.size()) > contourStart) {
        const Uv& last = work.points.back();
        // Both points sit on the 4e-06 grid, so this drops only a sample that landed on the same
        // grid point, such as a curve's start repeating the end of the one before. contourStart
        // keeps the first point of a loop from being compared with the previous loop.
        if (std::hypot(p.u - last.u, p.v - last.v) < kSamePoint) return;
    }
    work.points.push_back(p);
}

// Samples every loop curve: a wire chain on the surface and the contour polygons.
bool SampleLoops(std::int32_t item, const ItBounded& b, ENT& body, double tolerance) {
    for (std::int32_t l = 0; l < b.loopCount; ++l) {
        const std::int32_t start = std::int32_t(work.points.size());
        const ItLoop& loop = b.loops[l];
        for (std::int32_t c = 0; loop.entries != nullptr && c < loop.count; ++c) {
            const ItEntry& e = loop.entries[c];
            if (e.record == nullptr) continue;
            double t0 = 0, t1 = 0;
            CurveParamRange(e.kind, e.record, t0, t1);
            // The curve is given in the surface's parameters, so it is carried through the surface
            // and the tolerance is judged on points in space, not in u and v.
            auto onSurface = [&](double t) {
                KitVec uv, p;
                CurvePoint(e.kind, e.record, t, uv);
                SurfPoint(b.surfKind, b.surf, uv.x, uv.y, p);
                return p;
            };
            // At least one step, which keeps the division by n below defined.
            const std::int32_t n = std::max(1, KitAdaptiveSampleCount(onSurface, t0, t1, 1, tolerance));
            if (!Element(body, 4, item) || !Element(body, 5, l) || !Element(body, 6, c)) return false;
            for (std::int32_t i = 0; i <= n; ++i) {
                const double t = i == n ? t1 : t0 + i * (t1 - t0) / n;
                KitVec uv, p;
                CurvePoint(e.kind, e.record, t, uv);
                SurfPoint(b.surfKind, b.surf, uv.x, uv.y, p);
                const std::int32_t index = EntAddPoint(body, p);
                if (index < 0 || !Element(body, i == 0 ? 1 : i == n ? 3 : 2, index)) return false;
                AddPoint(start, uv.x, uv.y);
            }
        }
        std::int32_t end = std::int32_t(work.points.size());
        // BuildStrips joins the last point to the first itself, so a repeated first point would
        // only add an empty edge.
        if (end - start > 1 && std::hypot(work.points[end - 1].u - work.points[start].u,
                                          work.points[end - 1].v - work.points[start].v) < kSame) {
            work.points.pop_back();
            --end;
        }
        // Fewer than three points enclose nothing and make no contour, but the loop's wires stay
        // in the body.
        if (end - start >= 3) work.contours.emplace_back(start, end);
    }
    return true;
}

// The iso lines: every contour vertex's v and the grid rows inside the contours' v range,
// sorted, lines closer than a thin strip being one.
void BuildLines(std::int32_t nv, double vmin, double vmax) {
    // With no contour both stay 0, no grid row fits between them, and the empty line list gives no
    // strips.
    double low = 0, high = 0;
    bool first = true;
    for (const auto& [s, e] : work.contours)
        for (std::int32_t i = s; i < e; ++i) {
            const double v = work.points[i].v;
            work.lines.push_back(v);
            if (first) low = high = v, first = false;
            low = std::min(low, v), high = std::max(high, v);
        }
    if (nv > 1 && vmax - vmin >= kSame)
        for (std::int32_t j = 0; j < nv; ++j) {
            const double v = TessSnap(vmin + (vmax - vmin) * j / (nv - 1));
            // Rows outside the contours would only bound empty strips: with v from 0 to 1, nv 5
            // and contours from 0.2 to 0.6, the rows 0.25 and 0.5 are kept.
            if (v > low && v < high) work.lines.push_back(v);
        }
    std::sort(work.lines.begin(), work.lines.end());
    std::vector<double> kept;
    for (double v : work.lines)
        if (kept.empty() || v - kept.back() >= kThinStrip) kept.push_back(v);
    work.lines.swap(kept);
}

struct Corner {
    double u;
    std::int32_t line;
};

class StripBuilder {
public:
    StripBuilder(std::int32_t item, const ItBounded& b, ENT& body) : item_(item), b_(b), body_(body) {}

    // One point and normal per (line, u), shared by every face that uses it.
    std::int32_t Index(const Corner& c) {
        // The line goes in the upper half and u, counted in grid steps, below it: u 0.5 is 125000.
        // Rounding recovers the whole step from a snapped u, so a corner met from two strips gives
        // one key.
        const std::int64_t key = (std::int64_t(c.line) << 32) ^ std::int64_t(std::llround(c.u * 250000.0));
        if (auto it = work.corners.find(key); it != work.corners.end()) return it->second;
        KitVec p, n;
        SurfPointNormal(b_.surfKind, b_.surf, c.u, work.lines[c.line], p, n);
        const std::int32_t pi = EntAddPoint(body_, p);
        const std::int32_t ni = pi < 0 ? -1 : EntAddNormal(body_, n);
        if (ni < 0) return -1;
        work.corners.emplace(key, pi);
        normalOf_.emplace(pi, ni);
        return pi;
    }

    bool Face(std::initializer_list<Corner> corners) {
        std::int32_t pts[4], count = 0;
        for (const Corner& c : corners) {
            pts[count] = Index(c);
            if (pts[count] < 0) return false;
            ++count;
        }
        FACETTE* f = EntAddFace(body_, count, item_);
        if (f == nullptr) return false;
        for (std::int32_t i = 0; i < count; ++i) {
            f->points[i] = pts[i];
            // Index files a new point in both maps together. That is enough only because
            // work.corners is empty when a builder is made; a corner left from another surface
            // would get normal 0 here.
            f->normals[i] = normalOf_[pts[i]];
        }
        return true;
    }

    // The span between two contour edges on one strip: corners at the edges and at the grid
    // columns between them, joined lower to upper as quadrilaterals where both lines have the
    // same column and as triangles elsewhere (an apex gives triangles only).
    bool Span(std::int32_t lower, double ll, double lr, std::int32_t upper, double ul, double ur) {
        // With a column at 0.5, lower 0 to 1 and upper 0.2 to 0.8 give the chains 0, 0.5, 1 and
        // 0.2, 0.5, 0.8. The shared 0.5 makes a quadrilateral, then 0.8 comes first and makes a
        // triangle on the upper line, and the remaining step to 1 makes one on the lower line.
        std::vector<double> lo = Chain(ll, lr), up = Chain(ul, ur);
        std::size_t i = 0, j = 0;
        while (i + 1 < lo.size() || j + 1 < up.size()) {
            const bool li = i + 1 < lo.size(), uj = j + 1 < up.size();
            bool ok;
            if (li && uj && std::fabs(lo[i + 1] - up[j + 1]) < kSame) {
                ok = Face({{lo[i], lower}, {lo[i + 1], lower}, {up[j + 1], upper}, {up[j], upper}});
                ++i, ++j;
            } else if (li && (!uj || lo[i + 1] < up[j + 1])) {
                ok = Face({{lo[i], lower}, {lo[i + 1], lower}, {up[j], upper}});
                ++i;
            } else {
                ok = Face({{lo[i], lower}, {up[j + 1], upper}, {up[j], upper}});
                ++j;
            }
            if (!ok) return false;
        }
        return true;
    }

private:
    // A span narrower than kSame collapses to one u, the apex case. Columns within kSame of an end
    // are left out, as they would make slivers.
    static std::vector<double> Chain(double left, double right) {
        std::vector<double> out{left};
        if (right - left < kSame) return out;
        for (double c : work.columns)
            if (c > left + kSame && c < right - kSame) out.push_back(c);
        out.push_back(right);
        return out;
    }

    std::int32_t item_;
    const ItBounded& b_;
    ENT& body_;
    std::unordered_map<std::int32_t, std::int32_t> normalOf_;
};

// Within a strip the crossing edges are sorted by u and taken in pairs, the surface lying between
// the first and second of each. An outline from u 0 to 10 with a hole from 4 to 6 gives edges 0,
// 4, 6, 10, so faces fill 0 to 4 and 6 to 10.
bool BuildStrips(std::int32_t item, const ItBounded& b, ENT& body) {
    StripBuilder builder(item, b, body);
    for (std::size_t k = 1; k < work.lines.size(); ++k) {
        const double va = work.lines[k - 1], vb = work.lines[k];
        // Every vertex lies on a line, so an edge either spans the whole strip or misses it.
        work.spans.clear();
        for (const auto& [s, e] : work.contours)
            for (std::int32_t i = s; i < e; ++i) {
                const Uv& p = work.points[i == s ? e - 1 : i - 1];
                const Uv& q = work.points[i];
                const double lo = std::min(p.v, q.v), hi = std::max(p.v, q.v);
                // An edge along a line bounds no strip and would divide by about zero in the
                // interpolation below.
                if (hi - lo < kSame || lo > va + kSame || hi < vb - kSame) continue;
                const auto at = [&](double v) { return TessSnap(p.u + (v - p.v) * (q.u - p.u) / (q.v - p.v)); };
                work.spans.emplace_back(at(va), at(vb));
            }
        // The sum is twice the edge's u at mid strip, so edges meeting in a point on one line are
        // still ordered by their other ends.
        std::sort(work.spans.begin(), work.spans.end(), [](const auto& a, const auto& c) {
            return a.first + a.second < c.first + c.second;
        });
        if (work.spans.size() % 2 != 0) KitReportError(MsgFormatLong(16, 6, std::int32_t(k)));
        for (std::size_t e = 0; e + 1 < work.spans.size(); e += 2) {
            const auto& l = work.spans[e];
            const auto& r = work.spans[e + 1];
            if (r.first - l.first < kSame && r.second - l.second < kSame) continue;
            if (!builder.Span(std::int32_t(k - 1), l.first, r.first, std::int32_t(k), l.second, r.second)) return false;
        }
    }
    return true;
}

}  // namespace

// Exact halves go toward zero, alike for both signs: 0.000011 is 2.75 steps and becomes 3 steps,
// 0.000012. Above 1e12 the scaled value has no fraction left to round, so x is returned as it is,
// like infinities and NaN.
double TessSnap(double x) {
    if (!std::isfinite(x) || std::fabs(x) > 1e12) return x;
    const double scaled = x * 250000.0;
    double whole = std::trunc(scaled);
    const double rest = scaled - whole;
    if (rest > 0.5) whole += 1;
    else if (rest < -0.5) whole -= 1;
    return whole * 4e-06;
}

std::int32_t SurfFacetsTrimmed(std::int32_t item, const ItBounded& b, ENT& body, double tolerance) {
    try {
        work.points.clear();
        work.contours.clear();
        work.lines.clear();
        work.columns.clear();
        work.corners.clear();
        std::int32_t nu, nv;
        SurfSampleCounts(b.surfKind, b.surf, tolerance, nu, nv);
        double umin = 0, umax = 0, vmin = 0, vmax = 0;
        SurfParamRange(b.surfKind, b.surf, umin, umax, vmin, vmax);
        if (!SampleLoops(item, b, body, tolerance)) return -1;
        if (nu > 1 && umax - umin > kSame)
            for (std::int32_t k = 0; k < nu; ++k) work.columns.push_back(TessSnap(umin + (umax - umin) * k / (nu - 1)));
        BuildLines(nv, vmin, vmax);
        return BuildStrips(item, b, body) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        // Only the containers used here end up in this handler. A body that refuses an element,
        // point, normal or face is reported by the -1 returns above, and what was added before
        // then stays in the body.
        KitFatalError(MsgText(16, 1));
        return -1;
    }
}

void TessFreeAll() { work = TessWork{}; }

}  // namespace control::sim
