#include "editor/geometry/ContourOffset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "editor/geometry/ContourNesting.h"
#include "editor/geometry/ContourParallel.h"
#include "editor/geometry/ContourPrimitives.h"
#include "editor/geometry/ContourTrim.h"

namespace {

// Below this many islands chording and raw offsetting stay on the calling thread. These stages
// cost enough per island to pay for waking the workers from a few dozen islands on.
constexpr int kParallelIslands = 16;
// Counting the chords of an island costs a fraction of a microsecond: it is shared from a
// hundred islands on.
constexpr int kParallelCounts = 100;

ContourMessagePump& Pump()
{
    static ContourMessagePump pump;
    return pump;
}

// Uniform integers 0 to 32767. Seeded with the same value at every call that splits islands,
// so that a drawing always gives the same toolpath.
class JitterGenerator {
public:
    int Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

private:
    uint32_t state_ = 1u;
};

CPoint2D Tangent(const CElementContour& e, const CPoint3D& at)
{
    if (e.kind != CElementContour::kArc)
        return e.end.To2D() - e.start.To2D();
    CPoint2D t = (at.To2D() - e.centre.To2D()).Perpendicular();
    return e.ccw ? t : t * -1.0;
}

}  // namespace

void SetContourMessagePump(ContourMessagePump pump) { Pump() = std::move(pump); }

void DispatchOnePendingMessage()
{
    if (Pump())
        Pump()();
}

namespace {

// The join test below compares the angle between the tangents with the angle at which the arc
// would stray from its chord by about 1e-8: this is its cosine.
double FlatJoinCosine(double distance)
{
    const double q = distance / (distance + 1e-8);
    return 2.0 * q * q - 1.0;
}

// CElementContour::MakeJoinArc, with the cosine of FlatJoinCosine worked out by the caller.
inline CElementContour JoinArc(const CPoint3D& vertex, const CElementContour& previous,
                               const CElementContour& next, bool side, double k)
{
    CElementContour j;
    j.kind = CElementContour::kArc;
    j.start = previous.end;
    j.end = next.start;
    j.centre = vertex;
    const CPoint2D tPrev = Tangent(previous, previous.end);
    const CPoint2D tNext = Tangent(next, next.start);
    const CPoint2D gap = j.end.To2D() - j.start.To2D();
    if (gap.Dot(gap) < 1.0) {
        // The angle test tPrev.tNext > |tPrev| |tNext| k, squared where k is not negative (any
        // distance above about 1e-8): it runs for every join, and the root was its slowest step.
        const double dot = tPrev.Dot(tNext);
        const double norms = tPrev.Dot(tPrev) * tNext.Dot(tNext);
        const bool flat = k >= 0.0 ? dot > 0.0 && dot * dot > norms * k * k
                                   : dot > std::sqrt(norms) * k;
        if (flat)
            j.end = j.start;
    }
    const int turn = (tPrev.x * tNext.y - tPrev.y * tNext.x) > 0.0 ? 1 : -1;
    j.ccw = turn == 1 ? 1 : 0;
    j.collapsed = ((turn == 1 && side) || (turn == -1 && !side)) ? 1 : 0;
    j.FixArcCentre();
    return j;
}

}  // namespace

CElementContour CElementContour::MakeJoinArc(CPoint3D vertex, const CElementContour& previous,
                                             const CElementContour& next, bool side,
                                             double distance)
{
    return JoinArc(vertex, previous, next, side, FlatJoinCosine(distance));
}

void CContour::OffsetElements(CContour* result, bool side, bool closed, double distance)
{
    result->RemoveAll();
    std::vector<CElementContour>& source = elements_;
    std::vector<CElementContour>& out = result->Elements();
    out.reserve(2 * source.size());
    const double flat = FlatJoinCosine(distance);
    size_t kept = 0;  // the source is compacted in place, without the elements that vanish
    for (size_t i = 0; i < source.size(); ++i) {
        CElementContour o = source[i].Offset(side, distance);
        if (SamePoint3D(o.start, o.end))
            continue;  // separators and zero-length elements vanish with their source
        if (kept != i)
            source[kept] = source[i];
        ++kept;
        if (!out.empty()) {
            const CPoint3D lastEnd = out.back().end;
            if (!SamePoint3D(o.start, lastEnd)) {
                CElementContour j = JoinArc(source[kept - 1].start, out.back(), o, side, flat);
                if (!SamePoint3D(j.start, j.end)) {
                    out.push_back(j);
                } else {
                    o.start = lastEnd;
                    o.FixArcCentre();
                }
            } else {
                o.start = lastEnd;
                o.FixArcCentre();
            }
        }
        out.push_back(o);
    }
    source.resize(kept);
    if (closed && !out.empty()) {
        bool snap = true;
        if (!SamePoint3D(out.front().start, out.back().end)) {
            CElementContour j = JoinArc(source.empty() ? out.front().start : source.front().start,
                                        out.back(), out.front(), side, flat);
            if (!SamePoint3D(j.start, j.end)) {
                out.push_back(j);
                snap = false;
            }
        }
        if (snap) {
            out.front().start = out.back().end;
            out.front().FixArcCentre();
        }
    }
}

namespace {

// Moves the sub-paths after the first separator of contour to islands, one per separator.
// Returns false (and changes nothing) when contour holds no separator.
bool SplitIslands(CContour* contour, CListeContours* islands)
{
    std::vector<CElementContour>& all = contour->Elements();
    auto separator = [](const CElementContour& e) { return e.kind == CElementContour::kSeparator; };
    const size_t firstSeparator =
        static_cast<size_t>(std::find_if(all.begin(), all.end(), separator) - all.begin());
    if (firstSeparator == all.size())
        return false;
    for (size_t i = firstSeparator; i < all.size();) {
        size_t j = i + 1;
        while (j < all.size() && all[j].kind != CElementContour::kSeparator)
            ++j;
        CContour island;
        island.Elements().assign(all.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 all.begin() + static_cast<std::ptrdiff_t>(j));
        islands->Add(std::move(island));
        i = j;
    }
    all.resize(firstSeparator);
    return true;
}

// Shifts an island by 0.001 mm in the direction of angle a (radians, a drawn integer).
void Jitter(CContour& island, double a)
{
    const CPoint2D shift(0.001 * std::cos(a), 0.001 * std::sin(a));
    for (CElementContour& e : island.Elements()) {
        e.start = e.start + shift;
        e.end = e.end + shift;
    }
}

void OrientIsland(CContour& island)
{
    if (!island.IsEmpty() && island.IsClockwise())
        island.Reverse();
}

bool SameElements(const std::vector<CElementContour>& a, const std::vector<CElementContour>& b)
{
    auto same = [](const CPoint3D& p, const CPoint3D& q) {
        return p.x == q.x && p.y == q.y && p.z == q.z;
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](const CElementContour& e, const CElementContour& f) {
                          return e.kind == f.kind && e.ccw == f.ccw &&
                                 e.collapsed == f.collapsed && e.link == f.link &&
                                 same(e.start, f.start) && same(e.end, f.end) &&
                                 same(e.centre, f.centre);
                      });
}

// An island as split off (input) and, once kept, as chorded, merged, shifted and oriented
// (prepared).
// A box that holds every element of a prepared island: its chords' ends, and the circles of the
// arcs that were not cut into chords.
ContourBox PreparedBox(const CContour& prepared)
{
    ContourBox box{1e300, -1e300, 1e300, -1e300};
    for (const CElementContour& e : prepared.Elements()) {
        box.Union(ContourBox{std::min(e.start.x, e.end.x), std::max(e.start.x, e.end.x),
                             std::min(e.start.y, e.end.y), std::max(e.start.y, e.end.y)});
        if (e.kind == CElementContour::kArc) {
            const double r = std::fabs(e.end.x - e.centre.x) + std::fabs(e.end.y - e.centre.y) +
                             kContourTolerance;
            box.Union(
                ContourBox{e.centre.x - r, e.centre.x + r, e.centre.y - r, e.centre.y + r});
        }
    }
    return box;
}

struct PreparedIsland {
    std::vector<CElementContour> input;
    CContour prepared;
    ContourBox box;  // PreparedBox(prepared), once it is kept
    int shift = -1;
    bool kept = false;

    bool Matches(const std::vector<CElementContour>& elements, int withShift) const
    {
        return shift == withShift && !input.empty() && SameElements(input, elements);
    }
};

// The islands a thread prepared in its last call that split islands off, by position; the
// workers of that call each fill the positions they take.
struct PreparedIslands {
    double tolerance = 0.0;
    std::vector<PreparedIsland> islands;
};

PreparedIslands& Prepared()
{
    thread_local PreparedIslands prepared;
    return prepared;
}

}  // namespace

int PrepareOffsetIslands(CContour* contour, CListeContours* islands)
{
    if (islands && islands->IsEmpty() && SplitIslands(contour, islands)) {
        JitterGenerator random;
        for (CContour& island : islands->Items())
            Jitter(island, random.Next());
    }
    if (!contour->IsEmpty() && !contour->IsClockwise())
        contour->Reverse();
    if (!islands || islands->IsEmpty())
        return 0;
    for (CContour& island : islands->Items())
        OrientIsland(island);
    return islands->GetSize();
}

int OffsetContours(CContour* source, bool side, double distance, CContour* result,
                   CListeContours* islands)
{
    if (!source || !result || source->IsEmpty())
        return 0;
    const bool prepare = !(islands && !islands->IsEmpty());
    // Islands to split off: chords, merging, the shift, the orientation and the raw offset
    // are each local to one sub-path, so every island goes through all of them while it is
    // at hand. The outer loop gets the same treatment as the whole source would.
    const bool split = islands && islands->IsEmpty() && SplitIslands(source, islands);
    const double tolerance = ChordTolerance();
    SegmentArcs(source, tolerance);
    MergeCollinearSegments(source, tolerance);
    DispatchOnePendingMessage();
    if (split) {
        if (!source->IsEmpty() && !source->IsClockwise())
            source->Reverse();
    } else {
        PrepareOffsetIslands(source, islands);
    }
    DispatchOnePendingMessage();
    const bool haveIslands = islands && !islands->IsEmpty();
    std::vector<ContourBox> bounds;  // of the islands' offsets, when split off here
    if (split) {
        // The shifts are drawn in island order first, so that the islands can then be treated
        // in any order.
        JitterGenerator random;
        std::vector<int> shifts(islands->Items().size());
        for (int& a : shifts)
            a = random.Next();
        const bool offset = !source->IsEmpty();  // else the islands stay as prepared
        std::vector<CContour>& all = islands->Items();
        // The islands as split off are set aside, and each island gets room for its offset (at
        // most two elements per chord), here on the calling thread: the workers then allocate
        // and free nothing but their own buffers, and the memory stays with this thread. Only
        // the chords are counted beforehand by all threads, as that takes a few roots and
        // angles per arc.
        // When the islands are treated on this thread alone, the offset makes its own room and
        // counting the chords would only cut every arc twice.
        std::vector<std::vector<CElementContour>> splitOff(all.size());
        for (size_t i = 0; i < all.size(); ++i)
            splitOff[i].swap(all[i].Elements());
        // The passes of a pocket hand in the same islands again and again: an island this
        // thread prepared in its previous calls, from the same elements, tolerance and shift,
        // is taken as prepared then.
        PreparedIslands& cache = Prepared();
        if (cache.tolerance != tolerance) {
            cache.islands.clear();
            cache.tolerance = tolerance;
        }
        cache.islands.resize(all.size());
        bounds.resize(all.size());
        if (ContourThreads() > 1 && static_cast<int>(all.size()) >= kParallelIslands) {
            std::vector<size_t> chords(all.size());
            ContourParallelFor(static_cast<int>(all.size()), kParallelCounts, [&](int b, int e) {
                for (int i = b; i < e; ++i) {
                    const size_t k = static_cast<size_t>(i);
                    const PreparedIsland& ready = cache.islands[k];
                    chords[k] = ready.kept && ready.Matches(splitOff[k], shifts[k])
                                    ? ready.prepared.Elements().size()
                                    : SegmentArcsCount(splitOff[k], tolerance);
                }
            });
            for (size_t i = 0; i < all.size(); ++i)
                all[i].Elements().reserve((offset ? 2 : 1) * chords[i]);
        }
        ContourParallelFor(static_cast<int>(all.size()), kParallelIslands, [&](int b, int e) {
            for (int i = b; i < e; ++i) {
                const size_t k = static_cast<size_t>(i);
                CContour& island = all[k];
                std::vector<CElementContour>& input = splitOff[k];
                PreparedIsland& ready = cache.islands[k];
                const bool seen = ready.Matches(input, shifts[k]);
                CContour* prepared = &ready.prepared;
                if (!seen || !ready.kept) {
                    // An island seen for the first time is prepared in a contour this thread
                    // reuses, so that a single call keeps nothing; it is kept from its second
                    // call on. Nothing matches while it is being made.
                    ready.input.clear();
                    ready.kept = false;
                    thread_local CContour work;
                    if (!seen)
                        prepared = &work;
                    prepared->Elements().assign(input.begin(), input.end());
                    SegmentArcs(prepared, tolerance);
                    MergeCollinearSegments(prepared, tolerance);
                    Jitter(*prepared, shifts[k]);
                    OrientIsland(*prepared);
                    ready.input.swap(input);
                    ready.shift = shifts[k];
                    ready.kept = seen;
                    if (seen)
                        ready.box = PreparedBox(*prepared);
                }
                if (offset) {
                    // Every element of the offset lies within the distance of a vertex of its
                    // chords (the margin covers the rounding): the trimming takes this box to
                    // tell the islands apart from each other without going over their elements.
                    // A kept island's box was taken when it was prepared.
                    const ContourBox box = ready.kept ? ready.box : PreparedBox(*prepared);
                    const double grow = distance * (1.0 + 1e-9) + 1e-6;
                    bounds[k] = ContourBox{box.xmin - grow, box.xmax + grow, box.ymin - grow,
                                           box.ymax + grow};
                    // The offset drops the elements that vanish from its source; a kept island
                    // that lost some is made again next time.
                    const int before = prepared->GetSize();
                    prepared->OffsetElements(&island, side, true, distance);
                    if (ready.kept && prepared->GetSize() != before) {
                        ready.input.clear();
                        ready.kept = false;
                    }
                } else {
                    island.Elements().assign(prepared->Elements().begin(),
                                             prepared->Elements().end());
                }
            }
        });
    }
    if (source->IsEmpty())
        return 0;
    const bool closed = source->First().start == source->Last().end;
    if (closed)
        source->First().start = source->Last().end;
    source->OffsetElements(result, side, closed, distance);
    DispatchOnePendingMessage();
    if (prepare && haveIslands && !split) {
        std::vector<CContour>& all = islands->Items();
        ContourParallelFor(static_cast<int>(all.size()), kParallelIslands, [&](int b, int e) {
            CContour raw;
            for (int i = b; i < e; ++i) {
                all[static_cast<size_t>(i)].OffsetElements(&raw, side, true, distance);
                all[static_cast<size_t>(i)].Elements().swap(raw.Elements());
            }
        });
    }
    // Islands handed in from an earlier pass are trimmed against result only, so every curve
    // compared with itself is a raw offset.
    OffsetContoursCore(result, side, islands, prepare && haveIslands, true,
                       split && haveIslands ? &bounds : nullptr);
    return result->GetSize();
}
