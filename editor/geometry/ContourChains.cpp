#include "editor/geometry/ContourChains.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <type_traits>

#include "editor/geometry/ContourParallel.h"
#include "editor/geometry/ContourPrimitives.h"

namespace {

using E = CElementContour;

// Below this many contours the element pass stays on the calling thread.
constexpr int kParallelContours = 16;
// Below this many grid cells (about one per chain) the chains are paired on the calling thread.
constexpr int kParallelCells = 64;
// Below this many elements their candidate lists are sorted on the calling thread.
constexpr int kParallelElements = 4096;
// Below this many pairs the candidate lists take too little sorting to be worth sharing.
constexpr size_t kParallelPairs = 65536;

// The box of an element's ends, which is the box of a segment.
inline ContourBox EndsBox(const E& e)
{
    return ContourBox{std::min(e.start.x, e.end.x), std::max(e.start.x, e.end.x),
                      std::min(e.start.y, e.end.y), std::max(e.start.y, e.end.y)};
}

bool Overlap(const ContourBox& a, const ContourBox& b)
{
    return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

// Direction of travel at the start (atEnd false) or the end of an element.
inline CPoint2D Direction(const E& e, bool atEnd)
{
    if (e.kind != E::kArc)
        return e.end.To2D() - e.start.To2D();
    const CPoint3D& p = atEnd ? e.end : e.start;
    const CPoint2D r = p.To2D() - e.centre.To2D();
    return e.ccw ? CPoint2D(-r.y, r.x) : CPoint2D(r.y, -r.x);
}

double SquaredRadius(const E& e)
{
    if (e.kind != E::kArc)
        return 0.0;
    const double dx = e.end.x - e.centre.x, dy = e.end.y - e.centre.y;
    return dx * dx + dy * dy;
}

}  // namespace

void ContourPairFinder::Build(const std::vector<const CContour*>& contours,
                              bool islandNeighbours, const std::vector<ContourBox>* bounds)
{
    if (bounds && bounds->size() + 1 != contours.size())
        bounds = nullptr;
    islandNeighbours_ = islandNeighbours;
    contours_ = contours;
    // The per-element arrays are written below where they are needed; resizing keeps their
    // storage.
    offsets_.clear();
    contourBoxes_.clear();
    chains_.clear();
    pairs_.clear();
    size_t total = 0;
    for (const CContour* c : contours)
        total += c->Elements().size();
    boxes_.Reserve(total);
    contourOf_.Reserve(total);
    shape_.Reserve(total);
    convex_.assign(contours.size(), 0);
    offsets_.resize(contours.size() + 1);
    offsets_[0] = 0;
    for (size_t c = 0; c < contours.size(); ++c)
        offsets_[c + 1] = offsets_[c] + static_cast<int32_t>(contours[c]->Elements().size());
    contourBoxes_.resize(contours.size());
    // A box around each contour, that of the first exactly: its elements are indexed at once, as
    // its box may hold everything. The others get a box that may be a little too large (an arc
    // counts as its whole circle, its radius bounded without a root), enough to tell which of
    // them are apart from all others; their elements are indexed only when they are paired
    // (below). A contour apart from all others that is a convex loop has no pair at all and is
    // left out, its elements never boxed one by one. The caller may know such boxes already.
    const int count = static_cast<int>(contours.size());
    // With the boxes given, only the first contour has work here: it stays on this thread.
    ContourParallelFor(count, bounds ? count + 1 : kParallelContours, [&](int cb, int ce) {
        for (int c = cb; c < ce; ++c) {
            if (c == 0) {
                IndexElements(0);
                continue;
            }
            if (bounds) {
                contourBoxes_[static_cast<size_t>(c)] = (*bounds)[static_cast<size_t>(c) - 1];
                continue;
            }
            ContourBox all{1e300, -1e300, 1e300, -1e300};
            for (const E& e : contours[static_cast<size_t>(c)]->Elements()) {
                ContourBox b = EndsBox(e);
                if (e.kind == E::kArc) {
                    // |dx| + |dy| is at least the radius.
                    const double r = std::fabs(e.end.x - e.centre.x) +
                                     std::fabs(e.end.y - e.centre.y) + kContourTolerance;
                    b = ContourBox{e.centre.x - r, e.centre.x + r, e.centre.y - r, e.centre.y + r};
                }
                all.Union(b);
            }
            contourBoxes_[static_cast<size_t>(c)] = all;
        }
    });
    if (!contours.empty())
        contourBoxes_[0] = BuildChains(0, chains_);
    // Only a contour apart from all others can be left out, and only then is its convexity
    // worth its cost. The others are indexed and cut into chains, each contour apart; the
    // chains are then joined in contour order. Every contour ends with its exact box.
    const std::vector<char> apart = ApartContours();
    contourChains_.resize(contours.size());
    ContourParallelFor(count, kParallelContours, [&](int cb, int ce) {
        for (int c = std::max(cb, 1); c < ce; ++c) {
            std::vector<Chain>& own = contourChains_[static_cast<size_t>(c)];
            own.clear();
            if (apart[static_cast<size_t>(c)]) {
                // The walk gathers the box of the ends on its way; it stops at the first turn
                // that is not convex, and the contour is then indexed below.
                const std::vector<E>& el = contours[static_cast<size_t>(c)]->Elements();
                ConvexWalk convex;
                ContourBox box{1e300, -1e300, 1e300, -1e300};
                for (const E& e : el) {
                    convex.Step(e);
                    if (!convex.ok)
                        break;
                    box.Union(EndsBox(e));
                }
                convex_[static_cast<size_t>(c)] =
                    convex.Convex(el.size() >= 2 && SamePoint3D(el.back().end, el.front().start));
                if (convex_[static_cast<size_t>(c)]) {
                    // The arcs that may reach beyond their ends.
                    for (const E& e : el)
                        e.UnionBoundingBox(box);
                    contourBoxes_[static_cast<size_t>(c)] = box;
                    continue;
                }
            }
            IndexElements(c);
            contourBoxes_[static_cast<size_t>(c)] = BuildChains(c, own);
        }
    });
    for (size_t c = 1; c < contours.size(); ++c) {
        if (convex_[c])
            continue;
        chains_.insert(chains_.end(), contourChains_[c].begin(), contourChains_[c].end());
        if (islandNeighbours)
            AddNeighbours(static_cast<int32_t>(c));
    }
    ChainPairs();

    // Candidate lists: the pairs counted per walked element, then placed from the end of each
    // list (which leaves first_ at its start), then sorted and made unique.
    const size_t n = total;
    first_.assign(n + 1, 0);
    for (int64_t p : pairs_)
        ++first_[static_cast<size_t>(p >> 32)];
    for (size_t i = 0; i < n; ++i)
        first_[i + 1] += first_[i];
    others_.resize(pairs_.size());
    for (int64_t p : pairs_)
        others_[static_cast<size_t>(--first_[static_cast<size_t>(p >> 32)])] =
            static_cast<int32_t>(p & 0xFFFFFFFF);
    // Each list is sorted and made unique where it lies; the duplicates leave a gap behind it.
    last_.Reserve(n);
    const int sortMin =
        pairs_.size() >= kParallelPairs ? kParallelElements : static_cast<int>(n) + 1;
    ContourParallelFor(static_cast<int>(n), sortMin, [&](int b, int e) {
        // Most elements have no candidates or one: their lists end where the next begins.
        const int32_t* first = first_.data();
        int32_t* last = &last_[0];
        std::copy(first + b + 1, first + e + 1, last + b);
        for (int i = b; i < e; ++i) {
            if (first[i + 1] - first[i] < 2)
                continue;
            int32_t* begin = others_.data() + first[i];
            int32_t* end = others_.data() + first[i + 1];
            std::sort(begin, end);
            last[i] = static_cast<int32_t>(std::unique(begin, end) - others_.data());
        }
    });
}

void ContourPairFinder::IndexElements(int32_t contour)
{
    size_t at = static_cast<size_t>(offsets_[static_cast<size_t>(contour)]);
    for (const E& e : contours_[static_cast<size_t>(contour)]->Elements()) {
        const bool endsBox = e.kind != E::kArc || e.ArcStaysInEndsBox();
        const ContourBox b = endsBox ? EndsBox(e) : e.ArcBoxThroughExtremes();
        boxes_[at] = b;
        contourOf_[at] = contour;
        // An arc that reaches beyond its ends in x or y is not monotone.
        const bool monotone = endsBox ||
                              (b.xmin >= std::min(e.start.x, e.end.x) &&
                               b.xmax <= std::max(e.start.x, e.end.x) &&
                               b.ymin >= std::min(e.start.y, e.end.y) &&
                               b.ymax <= std::max(e.start.y, e.end.y));
        shape_[at++] = static_cast<uint8_t>((e.end.x >= e.start.x ? kXUp : 0) |
                                            (e.end.y >= e.start.y ? kYUp : 0) |
                                            (monotone ? kMonotone : 0));
    }
}

ContourBox ContourPairFinder::BuildChains(int32_t contour, std::vector<Chain>& out) const
{
    ContourBox all{1e300, -1e300, 1e300, -1e300};
    const int32_t begin = offsets_[static_cast<size_t>(contour)];
    const int32_t end = offsets_[static_cast<size_t>(contour) + 1];
    for (int32_t i = begin; i < end;) {
        const uint8_t shape = shape_[static_cast<size_t>(i)];
        Chain chain{i, i + 1, (shape & kXUp) != 0, (shape & kYUp) != 0,
                    boxes_[static_cast<size_t>(i)]};
        // A chain runs on while the elements are monotone the same way in x and y; a
        // non-monotone arc is a chain of its own.
        if (shape & kMonotone) {
            while (chain.end < end && shape_[static_cast<size_t>(chain.end)] == shape) {
                chain.box.Union(boxes_[static_cast<size_t>(chain.end)]);
                ++chain.end;
            }
        }
        out.push_back(chain);
        all.Union(chain.box);
        i = chain.end;
    }
    return all;
}

std::vector<char> ContourPairFinder::ApartContours()
{
    // Boxes: the elements of contour 0 (its own box, or that of a chain, may hold everything),
    // then the other contours; a sweep along x over them.
    std::vector<ContourBox> boxes;
    std::vector<int32_t> owner;  // contour of each box
    boxes.reserve(static_cast<size_t>(offsets_[1]) + offsets_.size());
    owner.reserve(boxes.capacity());
    for (int32_t i = 0; i < offsets_[1]; ++i) {
        boxes.push_back(boxes_[static_cast<size_t>(i)]);
        owner.push_back(0);
    }
    for (size_t c = 1; c + 1 < offsets_.size(); ++c) {
        boxes.push_back(contourBoxes_[c]);
        owner.push_back(static_cast<int32_t>(c));
    }
    std::vector<char> apart(offsets_.size() - 1, 1);
    order_.resize(boxes.size());
    for (size_t i = 0; i < order_.size(); ++i)
        order_[i] = static_cast<int32_t>(i);
    std::sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
        return boxes[static_cast<size_t>(a)].xmin < boxes[static_cast<size_t>(b)].xmin;
    });
    active_.clear();
    for (int32_t bi : order_) {
        const ContourBox& b = boxes[static_cast<size_t>(bi)];
        size_t keep = 0;
        for (int32_t ai : active_) {
            const ContourBox& a = boxes[static_cast<size_t>(ai)];
            if (a.xmax < b.xmin)
                continue;
            active_[keep++] = ai;
            const int32_t oa = owner[static_cast<size_t>(ai)], ob = owner[static_cast<size_t>(bi)];
            if (oa != ob && a.ymin <= b.ymax && b.ymin <= a.ymax)
                apart[static_cast<size_t>(oa)] = apart[static_cast<size_t>(ob)] = 0;
        }
        active_.resize(keep);
        active_.push_back(bi);
    }
    return apart;
}

// Every turn, inside arcs and between elements, to the left (or straight on), and the
// direction turning once around in all: the number of times it passes the +x direction.
inline void ContourPairFinder::ConvexWalk::Step(const E& e)
{
    if (!ok)
        return;
    if (e.kind == E::kSeparator || e.collapsed || (e.kind == E::kArc && !e.ccw)) {
        ok = false;
        return;
    }
    const CPoint2D startDir = Direction(e, false);
    if (count == 0)
        firstDir = startDir;
    else
        ok = Turn(lastDir, startDir);
    lastDir = e.kind == E::kArc ? Direction(e, true) : startDir;
    if (e.kind == E::kArc && ok)
        ok = Turn(startDir, lastDir);
    ++count;
}

bool ContourPairFinder::ConvexWalk::Convex(bool closed)
{
    return ok && closed && count >= 2 && Turn(lastDir, firstDir) && winding == 1;
}

inline bool ContourPairFinder::ConvexWalk::Turn(const CPoint2D& u, const CPoint2D& v)
{
    const double cross = u.x * v.y - u.y * v.x, dot = u.x * v.x + u.y * v.y;
    if (dot <= 0.0 && cross <= 0.0)
        return false;  // a reversal or a turn of half a circle or more
    if (cross < 0.0 && cross * cross > 1e-24 * (u.x * u.x + u.y * u.y) * (v.x * v.x + v.y * v.y))
        return false;  // to the right
    if ((u.y < 0.0) != (v.y < 0.0)) {
        const double x = u.x + (v.x - u.x) * (-u.y) / (v.y - u.y);
        if (x > 0.0)
            winding += v.y >= 0.0 ? 1 : -1;
    }
    return true;
}

void ContourPairFinder::ChainPairs()
{
    // A grid of about as many cells as chains; each cell lists the chains whose boxes overlap
    // it. A pair of chains is compared in one cell only: the one holding the lower left corner
    // of the overlap of their boxes.
    const size_t n = chains_.size();
    if (n < 2)
        return;
    ContourBox all = chains_[0].box;
    for (const Chain& c : chains_)
        all.Union(c.box);
    int64_t g = 1;
    while (static_cast<size_t>(g * g) < n)
        ++g;
    const double cw = std::max((all.xmax - all.xmin) / static_cast<double>(g), 1e-9);
    const double ch = std::max((all.ymax - all.ymin) / static_cast<double>(g), 1e-9);
    auto cell = [g](double v) {
        return std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(v), 0), g - 1);
    };
    auto cellX = [&](double x) { return cell((x - all.xmin) / cw); };
    auto cellY = [&](double y) { return cell((y - all.ymin) / ch); };
    cellFirst_.assign(static_cast<size_t>(g * g) + 1, 0);
    for (const Chain& c : chains_)
        for (int64_t y = cellY(c.box.ymin); y <= cellY(c.box.ymax); ++y)
            for (int64_t x = cellX(c.box.xmin); x <= cellX(c.box.xmax); ++x)
                ++cellFirst_[static_cast<size_t>(y * g + x) + 1];
    for (size_t i = 1; i < cellFirst_.size(); ++i)
        cellFirst_[i] += cellFirst_[i - 1];
    cellItems_.resize(static_cast<size_t>(cellFirst_.back()));
    active_.assign(cellFirst_.begin(), cellFirst_.end() - 1);  // write positions
    for (size_t k = 0; k < n; ++k) {
        const Chain& c = chains_[k];
        for (int64_t y = cellY(c.box.ymin); y <= cellY(c.box.ymax); ++y)
            for (int64_t x = cellX(c.box.xmin); x <= cellX(c.box.xmax); ++x)
                cellItems_[static_cast<size_t>(active_[static_cast<size_t>(y * g + x)]++)] =
                    static_cast<int32_t>(k);
    }
    // The cells are shared among threads when there are many; each range of cells collects its
    // pairs apart. The candidate lists are sorted afterwards, so the order they are gathered in
    // does not matter.
    std::mutex partsMutex;
    std::vector<std::vector<int64_t>> parts;
    const int cells = static_cast<int>(g * g);
    ContourParallelFor(cells, kParallelCells, [&](int cb, int ce) {
        // All cells in one range (on one thread): straight into the pairs, whose room is kept
        // from call to call.
        const bool whole = cb == 0 && ce == cells;
        std::vector<int64_t> part;
        std::vector<int64_t>& found = whole ? pairs_ : part;
        for (int64_t cell = cb; cell < ce; ++cell) {
            const int32_t b = cellFirst_[static_cast<size_t>(cell)];
            const int32_t e = cellFirst_[static_cast<size_t>(cell) + 1];
            for (int32_t i = b; i < e; ++i) {
                const Chain& p = chains_[static_cast<size_t>(cellItems_[static_cast<size_t>(i)])];
                for (int32_t j = i + 1; j < e; ++j) {
                    const Chain& q =
                        chains_[static_cast<size_t>(cellItems_[static_cast<size_t>(j)])];
                    if (!Overlap(p.box, q.box))
                        continue;
                    if (cellY(std::max(p.box.ymin, q.box.ymin)) * g +
                            cellX(std::max(p.box.xmin, q.box.xmin)) !=
                        cell)
                        continue;  // compared in another cell
                    CompareChains(p, q, found);
                }
            }
        }
        if (whole)
            return;
        std::lock_guard<std::mutex> lock(partsMutex);
        parts.push_back(std::move(part));
    });
    for (const std::vector<int64_t>& part : parts)
        pairs_.insert(pairs_.end(), part.begin(), part.end());
}

void ContourPairFinder::CompareChains(const Chain& a, const Chain& b,
                                      std::vector<int64_t>& out) const
{
    // Positions t along a chain in the order of growing x; boxes along it grow in x, and in y
    // when the chain runs the same way in both.
    struct Run {
        Run(const Chain& c, const ContourBox* boxes)
            : chain(c), first(c.xUp ? c.begin : c.end - 1), step(c.xUp ? 1 : -1),
              boxOfFirst(boxes + first)
        {
        }
        const Chain& chain;
        const int32_t first;  // index of position 0
        const int32_t step;
        const ContourBox* const boxOfFirst;
        int32_t Index(int32_t t) const { return first + step * t; }
        const ContourBox& Box(int32_t t) const { return boxOfFirst[step * t]; }
        int32_t Size() const { return chain.end - chain.begin; }
        // The positions whose boxes overlap the box q: one run [lo, hi), maybe empty.
        void Facing(const ContourBox& q, int32_t& lo, int32_t& hi) const
        {
            const int32_t n = Size();
            if (n == 1) {
                lo = 0;
                hi = Overlap(Box(0), q) ? 1 : 0;
                return;
            }
            // The overlapping boxes form one run. Chains that follow each other along a
            // contour meet at an end, where the run is usually a few elements long: it is
            // walked from that end rather than searched.
            if (Overlap(Box(n - 1), q)) {
                hi = n;
                lo = n - 1;
                while (lo > 0 && Overlap(Box(lo - 1), q))
                    --lo;
                return;
            }
            if (Overlap(Box(0), q)) {
                lo = 0;
                hi = 1;
                while (hi < n && Overlap(Box(hi), q))
                    ++hi;
                return;
            }
            auto first = [&](auto pred) {  // first t where pred holds; pred is monotone
                int32_t l = 0, h = Size();
                while (l < h) {
                    const int32_t m = (l + h) / 2;
                    if (pred(Box(m)))
                        h = m;
                    else
                        l = m + 1;
                }
                return l;
            };
            // Each test below holds from some position on (x grows along the run, and y grows
            // or falls with it), so both together, or either of them, do too: the run starts
            // where the box reaches q in x and in y, and ends where it has passed q in either.
            if (chain.xUp == chain.yUp) {
                lo = first(
                    [&](const ContourBox& x) { return x.xmax >= q.xmin && x.ymax >= q.ymin; });
                hi = first(
                    [&](const ContourBox& x) { return x.xmin > q.xmax || x.ymin > q.ymax; });
            } else {
                lo = first(
                    [&](const ContourBox& x) { return x.xmax >= q.xmin && x.ymin <= q.ymax; });
                hi = first(
                    [&](const ContourBox& x) { return x.xmin > q.xmax || x.ymax < q.ymin; });
            }
        }
    };
    const Run ra(a, boxes_.data()), rb(b, boxes_.data());
    int32_t a0, a1, b0, b1;
    ra.Facing(b.box, a0, a1);
    if (a0 >= a1)
        return;
    rb.Facing(a.box, b0, b1);
    // A merge along x. Along each run y grows, or falls, with x as well: a position of b whose
    // box has passed that of a position of a in y is passed for the rest of the row, and, when y
    // goes the same way along both runs, one left behind in y is left behind for the following
    // rows too.
    auto merge = [&](auto aYUp, auto bYUp) {
        constexpr bool sameWay = decltype(aYUp)::value == decltype(bYUp)::value;
        constexpr bool up = decltype(bYUp)::value;
        int32_t lo = b0;
        for (int32_t s = a0; s < a1; ++s) {
            const ContourBox& bs = ra.Box(s);
            while (lo < b1 && (rb.Box(lo).xmax < bs.xmin ||
                               (sameWay && (up ? rb.Box(lo).ymax < bs.ymin
                                               : rb.Box(lo).ymin > bs.ymax))))
                ++lo;
            for (int32_t t = lo; t < b1; ++t) {
                const ContourBox& bt = rb.Box(t);
                if (bt.xmin > bs.xmax || (up ? bt.ymin > bs.ymax : bt.ymax < bs.ymin))
                    break;
                if (Overlap(bs, bt))
                    Emit(ra.Index(s), rb.Index(t), out);
            }
        }
    };
    using Up = std::true_type;
    using Down = std::false_type;
    const bool aUp = a.xUp == a.yUp, bUp = b.xUp == b.yUp;
    if (aUp)
        bUp ? merge(Up(), Up()) : merge(Up(), Down());
    else
        bUp ? merge(Down(), Up()) : merge(Down(), Down());
}

// Consecutive elements inside one chain are never compared there; those of an island that may
// meet again besides their shared vertex are added here.
void ContourPairFinder::AddNeighbours(int32_t contour)
{
    const int32_t begin = offsets_[static_cast<size_t>(contour)];
    const int32_t end = offsets_[static_cast<size_t>(contour) + 1];
    for (int32_t i = begin; i + 1 < end; ++i)
        if (!MeetOnlyAtVertex(i, i + 1))
            Emit(i, i + 1, pairs_);
    if (end - begin > 2 && !MeetOnlyAtVertex(end - 1, begin))
        Emit(end - 1, begin, pairs_);
}

bool ContourPairFinder::MeetOnlyAtVertex(int32_t a, int32_t b) const
{
    const E& p = Element(a);
    const E& q = Element(b);
    if (p.kind != E::kArc && q.kind != E::kArc)
        return true;  // two segments meet at their vertex only (collinear ones yield no crossing)
    if (p.kind == E::kArc && q.kind == E::kArc &&
        (p.centre.To2D() - q.centre.To2D()).Dot(p.centre.To2D() - q.centre.To2D()) <=
            kContourTolerance * kContourTolerance)
        return false;  // arcs of one circle may overlap
    // Tangent at the shared vertex: a second common point would lie within the tolerance.
    // Squared: 2 r |u x v| <= tol |u| |v|.
    const CPoint2D u = Direction(p, true), v = Direction(q, false);
    const double cross = u.x * v.y - u.y * v.x;
    return u.Dot(v) > 0.0 && 4.0 * std::max(SquaredRadius(p), SquaredRadius(q)) * cross * cross <=
                                 kContourTolerance * kContourTolerance * u.Dot(u) * v.Dot(v);
}

void ContourPairFinder::Emit(int32_t a, int32_t b, std::vector<int64_t>& out) const
{
    const int32_t ca = contourOf_[static_cast<size_t>(a)];
    if (ca == contourOf_[static_cast<size_t>(b)]) {
        const int32_t begin = offsets_[static_cast<size_t>(ca)];
        const int32_t count = offsets_[static_cast<size_t>(ca) + 1] - begin;
        const int32_t d = a - b;
        const bool consecutive =
            d == 1 || d == -1 || (count > 2 && (d == count - 1 || d == 1 - count));
        const bool bFirst = d == 1 || d == 1 - count;  // b comes just before a
        if (consecutive && (ca == 0 || !islandNeighbours_ ||
                            MeetOnlyAtVertex(bFirst ? b : a, bFirst ? a : b)))
            return;
    }
    out.push_back(static_cast<int64_t>(a) << 32 | static_cast<int64_t>(b));
    out.push_back(static_cast<int64_t>(b) << 32 | static_cast<int64_t>(a));
}
