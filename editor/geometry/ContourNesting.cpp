#include "editor/geometry/ContourNesting.h"

#include "platform/base/Numeric.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "editor/geometry/ContourPrimitives.h"

namespace {

constexpr double kDefaultChordTolerance = 0.0025;
// The finest tolerance the chords follow: a tenth of a micron, far below any machine's step.
// The chords of an arc grow as one over the square root of the tolerance, so no setting gives
// more than about five times the chords of the default (sqrt(0.0025 / 0.0001)); below it the
// computation of a pocket would grow without bound for no visible gain.
constexpr double kMinChordTolerance = 0.0001;
// Far more chords than any drawing needs; only arcs of kilometres of radius reach it. It keeps
// a hostile radius from asking for an unbounded number of segments.
constexpr double kMaxChordsPerArc = 65536.0;

ContourProfileReader& ProfileReader()
{
    static ContourProfileReader reader;
    return reader;
}

bool Closed(const CContour& c) { return c.First().start == c.Last().end; }

CElementContour Segment(const CPoint3D& a, const CPoint3D& b)
{
    CElementContour e;
    e.start = a;
    e.end = b;
    return e;
}

double Dist3(const CPoint3D& a, const CPoint3D& b) { return (b - a).Length(); }

void CloseContour(CContour& c)
{
    if (Closed(c))
        c.First().start = c.Last().end;
    else
        c.Add(Segment(c.Last().end, c.First().start));
}

// Welds t onto the end of s (s's end to t's start) and removes t from the list.
void WeldAfter(CListeContours& list, int s, int t)
{
    CContour& cs = list[s];
    CContour& ct = list[t];
    if (cs.Last().end == ct.First().start)
        ct.First().start = cs.Last().end;
    else
        cs.Add(Segment(cs.Last().end, ct.First().start));
    cs.Append(ct);
    for (int32_t id : ct.entityIds)
        cs.AddEntityId(id);
    list.RemoveAt(t);
}

}  // namespace

void SetContourProfileReader(ContourProfileReader reader) { ProfileReader() = std::move(reader); }

double ChordToleranceOf(const std::string& text)
{
    // A value no chord can follow (0, empty, not a number, below zero) means the default; a
    // positive one is held to the finest tolerance, so that no setting makes an arc's chords
    // beyond a bounded multiple of the default's.
    const double value = platform::SettingNumber(text);
    if (!(value > 0.0) || !std::isfinite(value))
        return kDefaultChordTolerance;
    return std::max(kMinChordTolerance, value);
}

double ChordTolerance()
{
    const ContourProfileReader& reader = ProfileReader();
    if (!reader)
        return kDefaultChordTolerance;
    return ChordToleranceOf(reader("Preferences\\Avances", "Segmentation", "0.0025"));
}

void WeldContours(CListeContours* list, bool weld, double weldDistance, bool autoClose)
{
    if (!list || list->IsEmpty())
        return;
    CListeContours& l = *list;
    if (autoClose && l.GetSize() == 1) {
        if (!l[0].IsEmpty())
            CloseContour(l[0]);
        return;
    }
    int s = 0;
    while (s < l.GetSize()) {
        if (l[s].IsEmpty()) {
            ++s;
            continue;
        }
        if (Closed(l[s])) {
            l[s].First().start = l[s].Last().end;
            ++s;
            continue;
        }
        double best = weldDistance;
        int mode = 0, partner = -1;
        if (weld) {
            const CPoint3D ss = l[s].First().start, se = l[s].Last().end;
            for (int t = s + 1; t < l.GetSize(); ++t) {
                if (l[t].IsEmpty() || Closed(l[t]))
                    continue;
                const CPoint3D ts = l[t].First().start, te = l[t].Last().end;
                const double gaps[4] = {Dist3(ss, te), Dist3(se, ts), Dist3(ss, ts),
                                        Dist3(se, te)};
                for (int g = 0; g < 4; ++g) {
                    if (gaps[g] < best) {
                        best = gaps[g];
                        mode = g + 1;
                        partner = t;
                    }
                }
            }
            if (Dist3(se, ss) < best)
                mode = 0;
        }
        switch (mode) {
        case 0:
            if (autoClose)
                CloseContour(l[s]);
            ++s;
            break;
        case 1: {
            // t's end meets s's start: s goes after t.
            CContour& ct = l[partner];
            CContour& cs = l[s];
            if (ct.Last().end == cs.First().start)
                cs.First().start = ct.Last().end;
            else
                ct.Add(Segment(ct.Last().end, cs.First().start));
            ct.Append(cs);
            for (int32_t id : cs.entityIds)
                ct.AddEntityId(id);
            l.RemoveAt(s);
            break;
        }
        case 3:
            l[s].Reverse();
            WeldAfter(l, s, partner);
            break;
        case 4:
            l[partner].Reverse();
            WeldAfter(l, s, partner);
            break;
        default:
            WeldAfter(l, s, partner);
            break;
        }
    }
}

namespace {

struct NestState {
    bool candidate = true;
    bool inner = false;
    std::vector<int> children;
};

ContourBox ContourBoundingBox(const CContour& c)
{
    ContourBox box = c[0].BoundingBox();
    for (int i = 1; i < c.GetSize(); ++i)
        box.Union(c[i].BoundingBox());
    return box;
}

}  // namespace

void NestContours(CListeContours* list)
{
    if (!list)
        return;
    CListeContours& l = *list;
    for (int i = l.GetSize() - 1; i >= 0; --i)
        if (l[i].IsEmpty())
            l.RemoveAt(i);
    const int n = l.GetSize();
    if (n == 0)
        return;
    std::vector<ContourBox> boxes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        boxes[static_cast<size_t>(i)] = ContourBoundingBox(l[i]);
    ContourBoxTree tree;
    tree.Build(boxes);
    std::vector<NestState> state(static_cast<size_t>(n));
    std::vector<int32_t> others;
    for (int m = 0; m < n; ++m) {
        NestState& sm = state[static_cast<size_t>(m)];
        if (!sm.candidate)
            continue;
        others.clear();
        tree.QuerySorted(boxes[static_cast<size_t>(m)], others);
        for (int32_t o : others) {
            if (o == m || !state[static_cast<size_t>(o)].candidate)
                continue;
            if (boxes[static_cast<size_t>(m)].IsStrictlyInside(boxes[static_cast<size_t>(o)]) &&
                l[m].IsInside(l[o]))
                sm.inner = true;
            else if (boxes[static_cast<size_t>(o)].IsStrictlyInside(boxes[static_cast<size_t>(m)]) &&
                     l[o].IsInside(l[m]))
                sm.children.push_back(o);
        }
        if (sm.inner)
            for (int c : sm.children)
                state[static_cast<size_t>(c)].candidate = false;
    }
    CListeContours nested, deeper;
    for (int m = 0; m < n; ++m) {
        const NestState& sm = state[static_cast<size_t>(m)];
        if (!sm.candidate) {
            deeper.Add(l[m]);
            continue;
        }
        if (sm.inner)
            continue;
        CContour head = l[m];
        for (int c : sm.children) {
            if (!state[static_cast<size_t>(c)].candidate)
                continue;
            CElementContour separator;
            separator.kind = CElementContour::kSeparator;
            head.Add(separator);
            head.Append(l[c]);
            for (int32_t id : l[c].entityIds)
                head.AddEntityId(id);
        }
        nested.Add(head);
    }
    l = std::move(nested);
    if (!deeper.IsEmpty()) {
        NestContours(&deeper);
        for (CContour& c : deeper.Items())
            l.Add(c);
    }
}

namespace {

// How an arc is cut into chords: from angle a0, n chords of da radians each (signed).
struct ArcCut {
    double a0 = 0.0;
    double da = 0.0;
    double r = 0.0;
    int n = 0;
};

ArcCut CutArc(const CElementContour& e, double tol)
{
    ArcCut cut;
    cut.a0 = std::atan2(e.start.y - e.centre.y, e.start.x - e.centre.x);
    double a1 = std::atan2(e.end.y - e.centre.y, e.end.x - e.centre.x);
    cut.r = std::hypot(e.start.x - e.centre.x, e.start.y - e.centre.y);
    const double q = 1.0 - tol / cut.r;
    double step;
    if (q > 0.5)
        step = 2.0 * std::asin(std::sqrt(1.0 - q * q));
    else if (q > 0.0)
        step = 2.0 * std::acos(q);
    else
        step = 2.0;
    constexpr double kTwoPi = 6.283185307179586;
    if (e.ccw) {
        if (a1 < cut.a0)
            a1 += kTwoPi;
    } else if (a1 > cut.a0) {
        a1 -= kTwoPi;
    }
    const double sweep = std::fabs(cut.a0 - a1);
    double count = std::ceil(sweep / step);
    if (!(count >= 2.0))
        count = 2.0;
    count = std::min(count, kMaxChordsPerArc);
    cut.n = static_cast<int>(count);
    cut.da = e.ccw ? sweep / cut.n : -sweep / cut.n;
    return cut;
}

}  // namespace

size_t SegmentArcsCount(const std::vector<CElementContour>& elements, double tol)
{
    size_t total = 0;
    for (const CElementContour& e : elements)
        total += e.kind == CElementContour::kArc ? static_cast<size_t>(CutArc(e, tol).n) : 1;
    return total;
}

void SegmentArcs(CContour* contour)
{
    if (contour)
        SegmentArcs(contour, ChordTolerance());
}

void SegmentArcs(CContour* contour, double tol)
{
    if (!contour)
        return;
    std::vector<ArcCut> cuts;
    size_t total = 0;
    for (const CElementContour& e : contour->Elements()) {
        if (e.kind == CElementContour::kArc) {
            cuts.push_back(CutArc(e, tol));
            total += static_cast<size_t>(cuts.back().n);
        } else {
            ++total;
        }
    }
    if (cuts.empty())
        return;
    // The chords go to a buffer kept from call to call; it swaps places with the contour's array.
    thread_local std::vector<CElementContour> out;
    out.clear();
    out.reserve(total);
    size_t arc = 0;
    for (const CElementContour& e : contour->Elements()) {
        if (e.kind != CElementContour::kArc) {
            out.push_back(e);
            continue;
        }
        const ArcCut& cut = cuts[arc++];
        const double dz = (e.end.z - e.start.z) / cut.n;
        CElementContour seg = e;
        seg.kind = CElementContour::kSegment;
        CPoint3D previous = e.start;
        // The directions turn by a fixed step: a rotation, taken afresh from the sine and
        // cosine every few chords so that rounding cannot build up.
        const double cd = std::cos(cut.da), sd = std::sin(cut.da);
        const double ca = std::cos(cut.a0), sa = std::sin(cut.a0);  // cos(a0 + k da) from these
        double c = 1.0, s = 0.0;
        for (int k = 1; k < cut.n; ++k) {
            if (k % 32 == 0) {
                c = std::cos(k * cut.da);
                s = std::sin(k * cut.da);
            } else {
                const double nc = c * cd - s * sd;
                s = s * cd + c * sd;
                c = nc;
            }
            const CPoint3D p(e.centre.x + cut.r * (ca * c - sa * s),
                             e.centre.y + cut.r * (sa * c + ca * s), e.start.z + k * dz);
            seg.start = previous;
            seg.end = p;
            out.push_back(seg);
            previous = p;
        }
        seg.start = previous;
        seg.end = e.end;
        out.push_back(seg);
    }
    contour->Elements().swap(out);
}

int MergeCollinearSegments(CContour* contour)
{
    return contour ? MergeCollinearSegments(contour, ChordTolerance()) : 0;
}

int MergeCollinearSegments(CContour* contour, double tol)
{
    if (!contour)
        return 0;
    std::vector<CElementContour>& el = contour->Elements();
    auto zeroLength = [](const CElementContour& e) {
        return e.kind != CElementContour::kSeparator && SamePoint3D(e.start, e.end);
    };
    // Within tol of the line through the reference run's first segment, on squared lengths:
    // |d x w|^2 <= tol^2 |d|^2 (a zero-length reference measures the distance to its point).
    auto nearLine = [tol](const CPoint3D& a, const CPoint3D& b, const CPoint3D& p) {
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        const double wx = p.x - a.x, wy = p.y - a.y, wz = p.z - a.z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 == 0.0)
            return wx * wx + wy * wy + wz * wz <= tol * tol;
        const double cx = dy * wz - dz * wy, cy = dz * wx - dx * wz, cz = dx * wy - dy * wx;
        return cx * cx + cy * cy + cz * cz <= tol * tol * d2;
    };
    // Merging only shrinks the array, so it is compacted in place.
    size_t i = 0;
    while (i < el.size() && zeroLength(el[i]))
        ++i;
    size_t write = 0;
    if (i < el.size()) {
        el[write] = el[i];
        CPoint3D refStart = el[write].start, refEnd = el[write].end;
        for (++i; i < el.size(); ++i) {
            const CElementContour& next = el[i];
            if (zeroLength(next))
                continue;
            CElementContour& current = el[write];
            // The line test first: it turns down almost every pair of chords.
            const bool merge =
                current.kind == CElementContour::kSegment &&
                next.kind == CElementContour::kSegment && nearLine(refStart, refEnd, next.end) &&
                SamePoint3D(current.end, next.start) &&
                (next.end - next.start).Dot(refEnd - refStart) >= 0.0;  // the same way
            if (merge) {
                current.end = next.end;
            } else {
                ++write;
                if (write != i)
                    el[write] = next;
                refStart = el[write].start;
                refEnd = el[write].end;
            }
        }
        ++write;
    }
    el.resize(write);
    return contour->GetSize();
}

double ToolWidthAtDepth(ToolBlock tool, double depth)
{
    constexpr double kPi = 3.141592653589793;
    const double d = tool.diameter;
    auto clampAngle = [](double a) { return std::clamp(a, 1.0, 8000.0); };
    switch (tool.shape) {
    case ToolBlock::kCone: {
        const double w = 2.0 * depth / std::tan(clampAngle(tool.angle) * kPi / 180.0);
        // An angle past the right angle would give a negative width.
        return std::max(std::min(w, d), 0.0);
    }
    case ToolBlock::kConeWithHeight: {
        const double h = tool.coneHeight;
        if (depth >= h)
            return d;
        const double w = d - 2.0 * (h - depth) / std::tan(clampAngle(tool.angle) * kPi / 180.0);
        return std::max(std::min(w, d), 0.0);
    }
    case ToolBlock::kCornerRadius: {
        const double r = tool.angle;
        if (depth >= r)
            return d;
        const double under = std::max(r * r - (r - depth) * (r - depth), 0.0);
        const double w = d - 2.0 * (r - std::sqrt(under));
        return std::max(std::min(w, d), 0.0);
    }
    case ToolBlock::kBall: {
        const double r = d / 2.0;
        if (depth >= r)
            return d;
        const double under = std::max(r * r - (r - depth) * (r - depth), 0.0);
        const double w = 2.0 * std::sqrt(under);
        return std::max(std::min(w, d), 0.0);
    }
    default:
        return d;
    }
}
