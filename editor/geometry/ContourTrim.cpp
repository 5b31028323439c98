#include "editor/geometry/ContourTrim.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "editor/geometry/ContourChains.h"
#include "editor/geometry/ContourOffset.h"
#include "editor/geometry/ContourParallel.h"
#include "editor/geometry/ContourPrimitives.h"

namespace {

constexpr double kTol = kContourTolerance;
constexpr double kPi = 3.141592653589793;
// Below this many islands the islands are trimmed on the calling thread alone.
constexpr int kParallelIslands = 16;
// Islands that meet nothing (see AssembleLoops): kWholeConvex when also a convex loop run
// counter-clockwise.
constexpr char kWhole = 1;
constexpr char kWholeConvex = 2;

using E = CElementContour;

// ---------------------------------------------------------------------------------------------
// Trimming

// All elements of the offset contour (0) and the islands (1..), with the pairs whose boxes
// overlap. The finder's arrays are kept from call to call: pocketing offsets again and again.
class ElementIndex {
public:
    ElementIndex(const CContour& contour, const CListeContours* islands, bool islandNeighbours,
                 const std::vector<ContourBox>* islandBounds)
        : finder_(Finder())
    {
        contours_.push_back(&contour);
        if (islands)
            for (const CContour& island : islands->Items())
                contours_.push_back(&island);
        finder_.Build(contours_, islandNeighbours, islandBounds);
    }

    const E& Element(ElementRef r) const
    {
        return (*contours_[static_cast<size_t>(r.contour)])[r.element];
    }
    int Count(int32_t contour) const { return contours_[static_cast<size_t>(contour)]->GetSize(); }

    // Inside test of contour c, with its box tested first.
    bool Contains(int32_t contour, CPoint2D p) const
    {
        const ContourBox& b = finder_.ContourBoxOf(contour);
        if (p.x < b.xmin || p.x > b.xmax || p.y < b.ymin || p.y > b.ymax)
            return false;
        return contours_[static_cast<size_t>(contour)]->ContainsPoint(p);
    }

    // True when p lies inside a contour after the first other than self.
    bool InsideOtherIsland(int32_t self, CPoint2D p)
    {
        const int32_t count = static_cast<int32_t>(contours_.size());
        if (cellFirst_.empty())
            BuildIslandGrid();
        const int64_t cx = static_cast<int64_t>(std::floor((p.x - gridBox_.xmin) / cellW_));
        const int64_t cy = static_cast<int64_t>(std::floor((p.y - gridBox_.ymin) / cellH_));
        if (cx < 0 || cy < 0 || cx >= grid_ || cy >= grid_)
            return false;
        const size_t cell = static_cast<size_t>(cy * grid_ + cx);
        for (int32_t k = cellFirst_[cell]; k < cellFirst_[cell + 1]; ++k) {
            const int32_t c = cellItems_[static_cast<size_t>(k)];
            if (c != self && c < count && Contains(c, p))
                return true;
        }
        return false;
    }

    // Builds what InsideOtherIsland needs up front, so that several threads may then call it.
    void PrepareInsideTests()
    {
        if (cellFirst_.empty())
            BuildIslandGrid();
    }

    bool IsConvexLoop(int32_t contour) const { return finder_.IsConvexLoop(contour); }

    // True when no element of the contour overlaps another element.
    bool Untouched(int32_t contour) const
    {
        return finder_.HasNoCandidates(contour);
    }

    // The elements whose boxes overlap the box of (contour, element), ascending, without the
    // element itself and without neighbours that can meet it at their shared vertex only; as
    // flat indices, which Ref turns into contour and element.
    struct Range {
        const int32_t* first;
        const int32_t* last;
        const int32_t* begin() const { return first; }
        const int32_t* end() const { return last; }
    };
    Range Candidates(int32_t contour, int32_t element) const
    {
        const int32_t self = finder_.Offset(contour) + element;
        return Range{finder_.CandidatesBegin(self), finder_.CandidatesEnd(self)};
    }
    ElementRef Ref(int32_t flat) const
    {
        const int32_t c = finder_.ContourOf(flat);
        return ElementRef{c, flat - finder_.Offset(c)};
    }

private:
    // A grid over the boxes of the contours after the first: each cell lists the contours whose
    // boxes overlap it, so that an inside test looks at the few islands around a point.
    void BuildIslandGrid()
    {
        const int32_t count = static_cast<int32_t>(contours_.size());
        gridBox_ = ContourBox{1e300, -1e300, 1e300, -1e300};
        for (int32_t c = 1; c < count; ++c)
            if (!contours_[static_cast<size_t>(c)]->IsEmpty())
                gridBox_.Union(finder_.ContourBoxOf(c));
        grid_ = 1;
        while (grid_ * grid_ < count)
            ++grid_;
        cellW_ = std::max((gridBox_.xmax - gridBox_.xmin) / static_cast<double>(grid_), 1e-9);
        cellH_ = std::max((gridBox_.ymax - gridBox_.ymin) / static_cast<double>(grid_), 1e-9);
        cellFirst_.assign(static_cast<size_t>(grid_ * grid_) + 1, 0);
        auto range = [&](const ContourBox& b, int64_t& x0, int64_t& x1, int64_t& y0, int64_t& y1) {
            auto clampCell = [&](double v) {
                return std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(std::floor(v)), 0),
                                         grid_ - 1);
            };
            x0 = clampCell((b.xmin - gridBox_.xmin) / cellW_);
            x1 = clampCell((b.xmax - gridBox_.xmin) / cellW_);
            y0 = clampCell((b.ymin - gridBox_.ymin) / cellH_);
            y1 = clampCell((b.ymax - gridBox_.ymin) / cellH_);
        };
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<int32_t> fill;
            if (pass == 1) {
                for (size_t i = 1; i < cellFirst_.size(); ++i)
                    cellFirst_[i] += cellFirst_[i - 1];
                cellItems_.assign(static_cast<size_t>(cellFirst_.back()), 0);
                fill.assign(cellFirst_.begin(), cellFirst_.end() - 1);
            }
            for (int32_t c = 1; c < count; ++c) {
                if (contours_[static_cast<size_t>(c)]->IsEmpty())
                    continue;
                int64_t x0, x1, y0, y1;
                range(finder_.ContourBoxOf(c), x0, x1, y0, y1);
                for (int64_t y = y0; y <= y1; ++y)
                    for (int64_t x = x0; x <= x1; ++x) {
                        const size_t cell = static_cast<size_t>(y * grid_ + x);
                        if (pass == 0)
                            ++cellFirst_[cell + 1];
                        else
                            cellItems_[static_cast<size_t>(fill[cell]++)] = c;
                    }
            }
        }
    }

    // Shared by the calls of one thread; no window message is dispatched while an index is in
    // use, so an offset started from a message cannot disturb it.
    static ContourPairFinder& Finder()
    {
        thread_local ContourPairFinder finder;
        return finder;
    }

    std::vector<const CContour*> contours_;
    ContourPairFinder& finder_;
    ContourBox gridBox_;
    int64_t grid_ = 0;
    double cellW_ = 1.0;
    double cellH_ = 1.0;
    std::vector<int32_t> cellFirst_;
    std::vector<int32_t> cellItems_;
};

// True when elements a and b of one contour of count elements are consecutive (cyclically):
// the same vertex found on both of them.
bool Consecutive(const ElementRef& a, const ElementRef& b, int count)
{
    if (a.contour != b.contour)
        return false;
    const int32_t d = a.element - b.element;
    return d == 1 || d == -1 || (count > 1 && (d == count - 1 || d == 1 - count));
}

void InsertCrossing(std::vector<ContourCrossing>& list, const ContourCrossing& x,
                    const ElementIndex& index)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const ContourCrossing& l = list[i];
        if (l.distance >= x.distance) {
            if (std::fabs(l.distance - x.distance) <= kTol && l.sign == x.sign &&
                Consecutive(x.other, l.other, index.Count(l.other.contour)))
                return;  // one vertex of the other contour, found on its two elements
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), x);
            return;
        }
    }
    list.push_back(x);
}

// Walks one element along its sorted crossings, keeping the parts at the lowest level reached.
struct LevelWalk {
    int level = 0;
    int minimum = 0;
    // Per kept piece: whether another path may join it at its start. A piece of an element
    // without crossings that follows one without crossings is reached from its predecessor only.
    std::vector<char> joinable;
    bool previousCrossed = true;

    void Keep(CContour& kept, const E& piece, bool join)
    {
        if (level < minimum) {
            kept.RemoveAll();
            joinable.clear();
            minimum = level;
        }
        if (level <= minimum) {
            // A piece that does not continue the one before it starts a path of its own.
            join = join || kept.IsEmpty() || !SamePoint3D(kept.Last().end, piece.start);
            kept.Add(piece);
            joinable.push_back(join ? 1 : 0);
        }
    }

    // Most elements meet nothing: they are kept whole here, and only the others are cut.
    void Walk(const E& element, const std::vector<ContourCrossing>& crossings, CContour& kept,
              const ElementIndex& index)
    {
        const bool crossed = !crossings.empty();
        const bool join = crossed || previousCrossed;
        previousCrossed = crossed;
        if (crossed) {
            Cut(element, crossings, kept, index);
            return;
        }
        // Kept whole, or not at all.
        if (!SamePoint3D(element.start, element.end))
            Keep(kept, element, join);
        else if (!kept.IsEmpty() && SamePoint3D(kept.Last().end, element.end))
            kept.Last().end = element.end;
    }

    // Out of line, so that the elements kept whole pay for none of its registers.
    [[gnu::noinline]] void Cut(const E& element, const std::vector<ContourCrossing>& crossings,
                               CContour& kept, const ElementIndex& index)
    {
        bool join = true;
        E piece = element;
        for (size_t i = 0; i < crossings.size(); ++i) {
            const ContourCrossing& x = crossings[i];
            if (!SamePoint2D(x.point, piece.start.To2D())) {
                E part = piece;
                part.end = CPoint3D(x.point, 0.0);
                Keep(kept, part, join);
                join = true;
                piece.start = CPoint3D(x.point, 0.0);
            } else if (i > 0 && crossings[i - 1].sign == x.sign &&
                       Consecutive(x.other, crossings[i - 1].other,
                                   index.Count(x.other.contour))) {
                level -= x.sign;  // the same vertex counted twice
            }
            level += x.sign;
        }
        if (!SamePoint3D(piece.start, element.end)) {
            Keep(kept, piece, join);
        } else if (!kept.IsEmpty() && SamePoint3D(kept.Last().end, element.end)) {
            kept.Last().end = element.end;
        }
    }
};

// A point in the middle of an element.
CPoint2D ProbeElement(const E& e)
{
    const CPoint2D mid = (e.start.To2D() + e.end.To2D()) * 0.5;
    if (e.kind != E::kArc)
        return mid;
    const CPoint2D c = e.centre.To2D();
    const double r = Norm2D(e.end.To2D() - c);
    CPoint2D chord = e.end.To2D() - e.start.To2D();
    // The arc's middle lies on the bulge side of the chord.
    CPoint2D bulge = e.ccw ? chord.Perpendicular() * -1.0 : chord.Perpendicular();
    const double lb = Norm2D(bulge);
    if (lb <= 0.0)
        return mid;
    const CPoint2D toMid = mid - c;
    const double side = toMid.Dot(bulge);
    const double lm = Norm2D(toMid);
    CPoint2D dir = lm > kTol && side > 0.0 ? toMid / lm : bulge / lb;
    return c + dir * r;
}

// A point in the middle of the longest of the pieces, away from every crossing.
CPoint2D Probe(const CContour& pieces)
{
    const E* best = &pieces[0];
    double bestLength = -1.0;
    for (const E& e : pieces.Elements()) {
        const CPoint2D d = e.end.To2D() - e.start.To2D();
        const double l = d.Dot(d);
        if (l > bestLength) {
            bestLength = l;
            best = &e;
        }
    }
    return ProbeElement(*best);
}

void AddCrossings(int flags, ContourCrossing& first, ContourCrossing& second, ElementRef other,
                  std::vector<ContourCrossing>& list, const ElementIndex& index)
{
    if (flags <= 0 || !(flags & kFirstPoint))
        return;
    first.other = other;
    second.other = other;
    if (flags & kSecondPoint) {
        InsertCrossing(list, second, index);
        InsertCrossing(list, first, index);
    } else {
        InsertCrossing(list, first, index);
    }
}

// ---------------------------------------------------------------------------------------------
// Assembly

// A list of pieces from which pieces are taken out in any order; the next live piece at or
// after a position is found in near-constant time.
struct PieceList {
    std::vector<E> pieces;
    std::vector<int32_t> parent;  // union-find towards the next live position
    int alive = 0;

    std::vector<char> joinable;  // see LevelWalk; empty: every piece may be joined

    void Init(std::vector<E>&& p, std::vector<char>&& join = {})
    {
        pieces = std::move(p);
        joinable = join.size() == pieces.size() ? std::move(join) : std::vector<char>();
        parent.resize(pieces.size() + 1);
        for (size_t i = 0; i < parent.size(); ++i)
            parent[i] = static_cast<int32_t>(i);
        alive = static_cast<int>(pieces.size());
    }
    int Size() const { return static_cast<int>(pieces.size()); }
    int NextAlive(int i)
    {
        int root = i;
        while (parent[static_cast<size_t>(root)] != root)
            root = parent[static_cast<size_t>(root)];
        while (parent[static_cast<size_t>(i)] != root) {
            const int next = parent[static_cast<size_t>(i)];
            parent[static_cast<size_t>(i)] = root;
            i = next;
        }
        return root;
    }
    bool IsAlive(int i) { return i < Size() && NextAlive(i) == i; }
    void Kill(int i)
    {
        parent[static_cast<size_t>(i)] = i + 1;
        --alive;
    }
    std::vector<E> Remaining()
    {
        std::vector<E> out;
        for (int i = NextAlive(0); i < Size(); i = NextAlive(i + 1))
            out.push_back(pieces[static_cast<size_t>(i)]);
        return out;
    }
};

class Assembler {
public:
    // lists[0] are the kept pieces of the offset contour, lists[i + 1] those of island i.
    explicit Assembler(std::vector<PieceList>& lists)
        : lists_(lists), absorbed_(lists.size()), starts_(Table())
    {
        // Only the starts that another path may reach are looked up: those that do not
        // simply continue the piece before them (marked by the level walk, which sees every
        // piece as it keeps it; without its marks every start is looked up).
        size_t count = 0;
        for (PieceList& pl : lists_) {
            if (pl.joinable.empty())
                pl.joinable.assign(pl.pieces.size(), 1);
            for (char j : pl.joinable)
                count += j ? 1 : 0;
        }
        starts_.Reset(count);
        // The pieces were mostly kept by other threads, so reading their starts waits on memory:
        // the starts are listed first and each is fetched a few entries ahead of its use.
        std::vector<std::pair<int32_t, int32_t>>& at = Joinable();
        at.clear();
        for (size_t l = 0; l < lists_.size(); ++l) {
            absorbed_[l] = lists_[l].alive == 0;
            const PieceList& pl = lists_[l];
            for (int i = 0; i < pl.Size(); ++i)
                if (pl.joinable[static_cast<size_t>(i)])
                    at.emplace_back(static_cast<int32_t>(l), i);
        }
        constexpr size_t kAhead = 8;
        for (size_t k = 0; k < at.size(); ++k) {
            if (k + kAhead < at.size()) {
                const auto [l, i] = at[k + kAhead];
                __builtin_prefetch(&lists_[static_cast<size_t>(l)].pieces[static_cast<size_t>(i)]);
            }
            const auto [l, i] = at[k];
            const CPoint3D& p = lists_[static_cast<size_t>(l)].pieces[static_cast<size_t>(i)].start;
            starts_.Insert(CellKey(Cell(p.x), Cell(p.y)), l, i);
        }
    }

    bool Absorbed(size_t list) const { return absorbed_[list]; }
    // A list left empty because its island is handled on its own: not absorbed.
    void KeepApart(size_t list) { absorbed_[list] = false; }

    // Chains the pieces of list own (then of lists 1..lastIsland) into out. Returns false when
    // a collapsed piece discards the chain.
    bool Chain(int own, int lastIsland, bool setLink, CContour& out)
    {
        own_ = own;
        lastIsland_ = lastIsland;
        PieceList& mine = lists_[static_cast<size_t>(own)];
        if (mine.alive == 0)
            return true;
        int first = mine.NextAlive(0);
        if (mine.pieces[static_cast<size_t>(first)].collapsed)
            return false;
        out.Add(mine.pieces[static_cast<size_t>(first)]);
        mine.Kill(first);
        int list = own, pos = 0;
        bool visitedIslands = false;
        for (;;) {
            if (mine.alive == 0 && list == own) {
                if (SamePoint3D(out.Last().end, out.First().start)) {
                    out.Last().end = out.First().start;
                    return true;
                }
                if (!visitedIslands) {
                    visitedIslands = true;
                    int next = -1;
                    for (int l = 1; l <= lastIsland_; ++l)
                        if (l != own && lists_[static_cast<size_t>(l)].alive > 0) {
                            next = l;
                            break;
                        }
                    if (next < 0)
                        return true;
                    list = next;
                    pos = 0;
                } else {
                    // The path is still open: follow it wherever it continues rather than
                    // leaving an open loop behind.
                    int l2, p2;
                    if (!Search(out.Last().end, l2, p2))
                        return true;
                    list = l2;
                    pos = p2;
                }
            }
            PieceList& cur = lists_[static_cast<size_t>(list)];
            int at = cur.NextAlive(pos);
            bool found = at < cur.Size() &&
                         SamePoint3D(cur.pieces[static_cast<size_t>(at)].start, out.Last().end);
            if (!found) {
                int l2, p2;
                if (Search(out.Last().end, l2, p2)) {
                    list = l2;
                    at = p2;
                    found = true;
                }
            }
            if (found) {
                PieceList& from = lists_[static_cast<size_t>(list)];
                const E& source = from.pieces[static_cast<size_t>(at)];
                if (source.collapsed)
                    return false;
                const CPoint3D joint = out.Last().end;  // before the array may grow
                out.Add(source);
                E& piece = out.Last();
                piece.start = joint;
                if (list != own) {
                    if (setLink)
                        piece.link = 1;
                    absorbed_[static_cast<size_t>(list)] = true;
                }
                from.Kill(at);
                pos = at;
                if (from.NextAlive(pos) >= from.Size()) {
                    if (list != own && from.alive > 1) {
                        pos = 0;
                    } else {
                        list = own;
                        pos = 0;
                    }
                }
            } else {
                list = own;
                pos = 0;
                if (mine.alive > 0) {
                    first = mine.NextAlive(0);
                    if (mine.pieces[static_cast<size_t>(first)].collapsed)
                        return false;
                    out.Add(mine.pieces[static_cast<size_t>(first)]);
                    mine.Kill(first);
                }
            }
        }
    }

private:
    static constexpr double kCell = 1e-5;  // far above the equality tolerance

    // Piece starts by grid cell: open addressing, several entries per key allowed. Its slots
    // are kept from call to call.
    class StartTable {
    public:
        // Slots of earlier calls are told apart by their generation, so nothing is cleared.
        void Reset(size_t count)
        {
            size_t capacity = 16;
            while (capacity < 2 * count)
                capacity *= 2;
            if (capacity > slots_.size() || ++generation_ == 0) {
                slots_.assign(std::max(capacity, slots_.size()), Slot{});
                generation_ = 1;
            }
            mask_ = capacity - 1;
        }
        void Insert(uint64_t key, int32_t list, int32_t index)
        {
            size_t h = Hash(key);
            while (slots_[h].generation == generation_)
                h = (h + 1) & mask_;
            slots_[h] = Slot{key, list, index, generation_};
        }
        template <class F>
        void ForEach(uint64_t key, F&& f) const
        {
            for (size_t h = Hash(key); slots_[h].generation == generation_; h = (h + 1) & mask_)
                if (slots_[h].key == key)
                    f(slots_[h].list, slots_[h].index);
        }

    private:
        struct Slot {
            uint64_t key = 0;
            int32_t list = 0;
            int32_t index = 0;
            uint32_t generation = 0;
        };
        size_t Hash(uint64_t key) const
        {
            key ^= key >> 31;
            key *= 0xBF58476D1CE4E5B9ull;
            key ^= key >> 29;
            return static_cast<size_t>(key) & mask_;
        }
        std::vector<Slot> slots_;
        size_t mask_ = 0;
        uint32_t generation_ = 0;
    };

    static StartTable& Table()
    {
        thread_local StartTable table;
        return table;
    }
    // The joinable pieces as (list, index), kept from call to call.
    static std::vector<std::pair<int32_t, int32_t>>& Joinable()
    {
        thread_local std::vector<std::pair<int32_t, int32_t>> at;
        return at;
    }
    static int64_t Cell(double v) { return static_cast<int64_t>(std::floor(v / kCell)); }
    static uint64_t CellKey(int64_t ix, int64_t iy)
    {
        return static_cast<uint64_t>(ix) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(iy);
    }

    // Rank of a list in the search order: own list first, then the islands 1..lastIsland.
    int Rank(int list) const
    {
        if (list == own_)
            return 0;
        if (list >= 1 && list <= lastIsland_)
            return list;
        return -1;
    }

    // The first live piece starting at p: in the own list in order, then in the islands.
    bool Search(const CPoint3D& p, int& list, int& pos)
    {
        const int64_t ix = Cell(p.x), iy = Cell(p.y);
        // A match lies in a neighbouring cell only when p is that close to its border.
        const double near = 2.0 * kContourTolerance;
        const int64_t x0 = p.x - near < ix * kCell ? ix - 1 : ix;
        const int64_t x1 = p.x + near >= (ix + 1) * kCell ? ix + 1 : ix;
        const int64_t y0 = p.y - near < iy * kCell ? iy - 1 : iy;
        const int64_t y1 = p.y + near >= (iy + 1) * kCell ? iy + 1 : iy;
        int bestRank = -1, bestList = -1, bestPos = -1;
        for (int64_t cx = x0; cx <= x1; ++cx)
            for (int64_t cy = y0; cy <= y1; ++cy)
                starts_.ForEach(CellKey(cx, cy), [&](int32_t l, int32_t index) {
                    const int rank = Rank(l);
                    if (rank < 0)
                        return;
                    PieceList& pl = lists_[static_cast<size_t>(l)];
                    if (!pl.IsAlive(index) ||
                        !SamePoint3D(pl.pieces[static_cast<size_t>(index)].start, p))
                        return;
                    if (bestRank < 0 || rank < bestRank || (rank == bestRank && index < bestPos)) {
                        bestRank = rank;
                        bestList = l;
                        bestPos = index;
                    }
                });
        if (bestRank < 0)
            return false;
        list = bestList;
        pos = bestPos;
        return true;
    }

    std::vector<PieceList>& lists_;
    std::vector<bool> absorbed_;
    StartTable& starts_;
    int own_ = 0;
    int lastIsland_ = 0;
};

// The loops of one chain: a loop starts where the previous piece did not end.
std::vector<CContour> SplitChain(CContour&& chain)
{
    std::vector<CContour> loops;
    if (chain.IsEmpty())
        return loops;
    int jumps = 0;
    for (int i = 1; i < chain.GetSize(); ++i)
        jumps += SamePoint3D(chain[i].start, chain[i - 1].end) ? 0 : 1;
    if (jumps == 0) {
        loops.push_back(std::move(chain));
        return loops;
    }
    for (int i = 0; i < chain.GetSize(); ++i) {
        if (i == 0 || !SamePoint3D(chain[i].start, chain[i - 1].end))
            loops.emplace_back();
        loops.back().Add(chain[i]);
    }
    return loops;
}

// Signed area of a closed loop, positive counter-clockwise; an arc adds the area between its
// chord and itself.
double LoopSignedArea(const CContour& loop)
{
    double a = 0.0;
    for (const E& e : loop.Elements()) {
        a += 0.5 * (e.start.x * e.end.y - e.end.x * e.start.y);
        if (e.kind != E::kArc)
            continue;
        const CPoint2D s = e.start.To2D() - e.centre.To2D(), t = e.end.To2D() - e.centre.To2D();
        double sweep = std::atan2(s.x * t.y - s.y * t.x, s.Dot(t));
        if (e.ccw && sweep < 0.0)
            sweep += 2.0 * kPi;
        if (!e.ccw && sweep > 0.0)
            sweep -= 2.0 * kPi;
        a += 0.5 * s.Dot(s) * (sweep - std::sin(sweep));
    }
    return a;
}

// True when a closed loop runs clockwise (negative signed area). The chords decide when the
// area between the arcs and their chords cannot change the sign; otherwise the arcs count.
bool RunsClockwise(const CContour& loop)
{
    double chords = 0.0, arcBound = 0.0;
    for (const E& e : loop.Elements()) {
        chords += 0.5 * (e.start.x * e.end.y - e.end.x * e.start.y);
        if (e.kind != E::kArc)
            continue;
        const CPoint2D s = e.start.To2D() - e.centre.To2D(), t = e.end.To2D() - e.centre.To2D();
        const double r2 = s.Dot(s);
        const double cross = s.x * t.y - s.y * t.x;
        const bool minor = e.ccw ? cross > 0.0 : cross < 0.0;
        // Between a minor arc of chord c and its chord: at most c times the arc's height, which
        // is at most c^2 / 4r (r - sqrt(r^2 - c^2/4) = (c^2/4) / (r + sqrt(r^2 - c^2/4))): c^3 / 4r,
        // far below c r for the short arcs of an offset. A major arc: the disc.
        const CPoint2D chord = e.end.To2D() - e.start.To2D();
        const double c2 = chord.Dot(chord);
        arcBound += minor ? 0.25 * c2 * std::sqrt(c2 / r2) : kPi * r2;
    }
    if (std::fabs(chords) > arcBound)
        return chords < 0.0;
    return LoopSignedArea(loop) < 0.0;
}

// True when an arc's circle stays farther than the tolerance from the other element (its line
// segment or its circle), so that they cannot cross; false also for degenerate elements, which
// the primitives report.
bool CirclesApart(const E& a, const E& b)
{
    const double t2 = kTol * kTol;
    auto radius2 = [](const E& e) {
        const CPoint2D r = e.end.To2D() - e.centre.To2D();
        return r.Dot(r);
    };
    if (a.kind == E::kArc && b.kind == E::kArc) {
        const double r1 = std::sqrt(radius2(a)), r2 = std::sqrt(radius2(b));
        if (r1 < kTol || r2 < kTol)
            return false;
        const CPoint2D dc = a.centre.To2D() - b.centre.To2D();
        const double d = Norm2D(dc);
        return d > r1 + r2 + kTol || d < std::fabs(r1 - r2) - kTol;
    }
    const E& arc = a.kind == E::kArc ? a : b;
    const E& seg = a.kind == E::kArc ? b : a;
    const CPoint2D c = arc.centre.To2D(), p0 = seg.start.To2D(), p1 = seg.end.To2D();
    const double r2 = radius2(arc);
    const CPoint2D u = p1 - p0;
    const double l2 = u.Dot(u);
    if (r2 < t2 || l2 < t2)
        return false;
    // The segment's line passes farther than r + tol from the centre.
    const double cross = u.x * (c.y - p0.y) - u.y * (c.x - p0.x);
    const double r = std::sqrt(r2);
    if (cross * cross > (r + kTol) * (r + kTol) * l2)
        return true;
    // Both ends deeper than tol inside the circle: so is the whole segment.
    if (r <= kTol)
        return false;
    const CPoint2D w0 = p0 - c, w1 = p1 - c;
    const double inner = (r - kTol) * (r - kTol);
    return w0.Dot(w0) < inner && w1.Dot(w1) < inner;
}

}  // namespace

int FindElementCrossings(const CElementContour& a, const CElementContour& b, bool side,
                         ContourCrossing* first, ContourCrossing* second, double* tFirst,
                         double* tSecond, int* signFirst, int* signSecond)
{
    const CPoint2D as = a.start.To2D(), ae = a.end.To2D(), ac = a.centre.To2D();
    const CPoint2D bs = b.start.To2D(), be = b.end.To2D(), bc = b.centre.To2D();
    const bool aArc = a.kind == E::kArc, bArc = b.kind == E::kArc;
    if ((aArc || bArc) && CirclesApart(a, b))
        return 0;
    CPoint2D p1, p2;
    double d1 = 0.0, d2 = 0.0;
    int s1 = 0, s2 = 0;
    int flags;
    if (!aArc && !bArc)
        flags = IntersectOffsetSegSeg(as, ae, bs, be, side, &p1, &p2, &d1, &d2, &s1, &s2);
    else if (!aArc)
        flags = IntersectOffsetSegArc(as, ae, bc, bs, be, !b.ccw, side, &p1, &p2, &d1, &d2, &s1,
                                      &s2);
    else if (!bArc)
        flags = IntersectOffsetArcSeg(ac, as, ae, !a.ccw, bs, be, side, &p1, &p2, &d1, &d2, &s1,
                                      &s2);
    else
        flags = IntersectOffsetArcArc(ac, as, ae, !a.ccw, bc, bs, be, !b.ccw, side, &p1, &p2, &d1,
                                      &d2, &s1, &s2);
    if (flags <= 0 || !(flags & kFirstPoint))
        return flags < 0 ? -1 : 0;
    // On an arc a crossing at the very start is measured as a full turn; it belongs at the
    // start of the walk, where a segment would put it.
    if (aArc) {
        if (p1 == as)
            d1 = 0.0;
        if ((flags & kSecondPoint) && p2 == as)
            d2 = 0.0;
    }
    if ((flags & kSecondPoint) && d1 < d2) {
        std::swap(p1, p2);
        std::swap(d1, d2);
        std::swap(s1, s2);
    }
    first->point = p1;
    first->distance = d1;
    first->sign = s1;
    *tFirst = d1;
    *signFirst = s1;
    if (flags & kSecondPoint) {
        second->point = p2;
        second->distance = d2;
        second->sign = s2;
        *tSecond = d2;
        *signSecond = s2;
    }
    return flags & (kFirstPoint | kSecondPoint);
}

static void AssembleLoops(CContour* result, CContour* kept, CListeContours* islandPieces,
                          bool useIslands, const std::vector<char>& whole,
                          std::vector<std::vector<char>>& joinable);

void OffsetContoursCore(CContour* contour, bool side, CListeContours* islands, bool useIslands,
                        bool rawOffsets, const std::vector<ContourBox>* islandBounds)
{
    const bool haveIslands = islands && !islands->IsEmpty();
    if (islandBounds && (!haveIslands || islandBounds->size() != islands->Items().size()))
        islandBounds = nullptr;
    ElementIndex index(*contour, haveIslands ? islands : nullptr, !rawOffsets, islandBounds);
    std::vector<ContourCrossing> crossings;
    ContourCrossing first, second;
    double t1 = 0.0, t2 = 0.0;
    int g1 = 0, g2 = 0;

    // The offset contour against itself and the islands.
    const int n = contour->GetSize();
    CContour kept;
    kept.Elements().reserve(static_cast<size_t>(n));
    LevelWalk walk;
    walk.joinable.reserve(static_cast<size_t>(n));
    // The walk counts levels relative to where it starts, so a curve that never crosses
    // anything would be kept wherever it lies. In a pocket (offset to the right) the kept pieces
    // are checked once more: pieces of the offset contour lying inside an island's band, or
    // island pieces lying outside the offset contour (or inside another island's band), are at
    // no valid level and are dropped.
    const bool checkLevels = !side && haveIslands;
    for (int k = 0; k < n; ++k) {
        const E& element = (*contour)[k];
        crossings.clear();
        for (const int32_t flat : index.Candidates(0, k)) {
            const ElementRef r = index.Ref(flat);
            if (r.contour == 0) {
                const int e = r.element;
                if (k == e + 1 || k == e - 1 || (e == n - 1 && k == 0) || (e == 0 && k == n - 1))
                    continue;  // neighbours meet at their shared vertex only
            }
            const int flags = FindElementCrossings(element, index.Element(r), side, &first,
                                                   &second, &t1, &t2, &g1, &g2);
            AddCrossings(flags, first, second, r, crossings, index);
        }
        walk.Walk(element, crossings, kept, index);
    }
    std::vector<std::vector<char>> joinable(1 + (haveIslands ? islands->GetSize() : 0));
    if (checkLevels && !kept.IsEmpty()) {
        const CPoint2D p = Probe(kept);
        if (index.InsideOtherIsland(0, p))
            kept.RemoveAll();
    }

    // The islands against the offset contour (and against each other with useIslands).
    CListeContours islandPieces;
    std::vector<char> whole(haveIslands ? static_cast<size_t>(islands->GetSize()) : 0, 0);
    if (haveIslands) {
        islandPieces.SetSize(islands->GetSize());
        if (checkLevels && useIslands)
            index.PrepareInsideTests();  // shared by the islands below, which only read it
        // Each island reads the shared index and writes only its own entries, so the islands
        // are shared among threads without changing the result.
        ContourParallelFor(islands->GetSize(), kParallelIslands, [&](int jb, int je) {
            std::vector<ContourCrossing> crossings;
            ContourCrossing first, second;
            double t1 = 0.0, t2 = 0.0;
            int g1 = 0, g2 = 0;
            for (int j = jb; j < je; ++j) {
                const CContour& island = (*islands)[j];
                const int32_t self = j + 1;
                const int m = island.GetSize();
                CContour& pieces = islandPieces[j];
                // An island that meets nothing keeps all its elements: they are moved over below,
                // once no other island needs them for its inside tests.
                const bool untouched = index.Untouched(self);
                if (!untouched)
                    pieces.Elements().reserve(static_cast<size_t>(m));
                LevelWalk iwalk;
                if (!untouched)
                    iwalk.joinable.reserve(static_cast<size_t>(m));
                for (int k = 0; k < m && !untouched; ++k) {
                    const E& element = island[k];
                    crossings.clear();
                    for (const int32_t flat : index.Candidates(self, k)) {
                        const ElementRef r = index.Ref(flat);
                        if (!useIslands && r.contour != 0)
                            continue;
                        const E& other = index.Element(r);
                        const bool same = r.contour == self;
                        if (same && (r.element == k - 1 || r.element == k + 1) &&
                            element.kind != E::kArc && other.kind != E::kArc)
                            continue;
                        int flags = FindElementCrossings(element, other, side, &first, &second, &t1,
                                                         &t2, &g1, &g2);
                        if (flags <= 0)
                            continue;
                        const bool two = (flags & kSecondPoint) != 0;
                        if (same && (r.element == k - 1 || (k == 0 && r.element == m - 1))) {
                            // The element before: ignore the contact at the shared start.
                            if (two && second.point == element.start.To2D())
                                flags = kFirstPoint;
                            else if (!two && first.point == element.start.To2D())
                                continue;
                        }
                        if (same && (r.element == k + 1 || (k == m - 1 && r.element == 0))) {
                            // The element after: ignore the contact at the shared end.
                            if (first.point == element.end.To2D()) {
                                if (flags & kSecondPoint) {
                                    first = second;
                                    flags = kFirstPoint;
                                } else {
                                    continue;
                                }
                            }
                        }
                        AddCrossings(flags, first, second, r, crossings, index);
                    }
                    iwalk.Walk(element, crossings, pieces, index);
                }
                const CContour& keptHere = untouched ? island : pieces;
                bool drop = false;
                if (checkLevels && !keptHere.IsEmpty()) {
                    // Without crossings any element is away from them.
                    const CPoint2D p = untouched ? ProbeElement(island[0]) : Probe(keptHere);
                    drop = n > 0 && !index.Contains(0, p);
                    if (useIslands && !drop)
                        drop = index.InsideOtherIsland(j + 1, p);
                    if (drop)
                        pieces.RemoveAll();
                }
                const char convex = index.IsConvexLoop(self) ? kWholeConvex : kWhole;
                whole[static_cast<size_t>(j)] =
                    untouched && !drop && !island.IsEmpty() ? convex : 0;
                joinable[static_cast<size_t>(j) + 1] = std::move(iwalk.joinable);
            }
        });
        for (int j = 0; j < islands->GetSize(); ++j)
            if (whole[static_cast<size_t>(j)])
                islandPieces[j].Elements().swap((*islands)[j].Elements());
    }

    contour->RemoveAll();
    contour->FreeExtra();
    DispatchOnePendingMessage();
    joinable[0] = std::move(walk.joinable);
    AssembleLoops(contour, &kept, haveIslands ? &islandPieces : nullptr, useIslands, whole,
                  joinable);
    if (haveIslands)
        *islands = std::move(islandPieces);
}

void AssembleOffsetLoops(CContour* result, CContour* kept, CListeContours* islandPieces,
                         bool useIslands)
{
    DispatchOnePendingMessage();
    std::vector<std::vector<char>> joinable;
    AssembleLoops(result, kept, islandPieces, useIslands, {}, joinable);
}

namespace {

// A closed loop of pieces that the chaining would rebuild as they are: snapped shut, and
// dropped (false) when a piece is collapsed.
bool CloseWholeLoop(CContour& loop)
{
    for (const E& e : loop.Elements())
        if (e.collapsed)
            return false;
    if (!loop.IsEmpty() && SamePoint3D(loop.Last().end, loop.First().start))
        loop.Last().end = loop.First().start;
    return true;
}

}  // namespace

// whole[i]: island i kept all its elements and meets nothing, so it is a loop of its own that
// no other chain can reach (any piece ending on it would have met it); it skips the chaining.
static void AssembleLoops(CContour* result, CContour* kept, CListeContours* islandPieces,
                          bool useIslands, const std::vector<char>& whole,
                          std::vector<std::vector<char>>& joinable)
{
    const int islandCount = islandPieces ? islandPieces->GetSize() : 0;
    // Merged islands may enclose pockets of their own, so their pieces are chained even when
    // nothing of the offset contour is left.
    const bool chainIslands = useIslands && islandCount > 0;
    if (kept->IsEmpty() && !chainIslands)
        return;
    std::vector<PieceList> lists(static_cast<size_t>(islandCount) + 1);
    joinable.resize(static_cast<size_t>(islandCount) + 1);
    lists[0].Init(std::move(kept->Elements()), std::move(joinable[0]));
    auto isWhole = [&](int i) {
        return static_cast<size_t>(i) < whole.size() && whole[static_cast<size_t>(i)] != 0;
    };
    for (int i = 0; i < islandCount; ++i)
        lists[static_cast<size_t>(i) + 1].Init(
            isWhole(i) ? std::vector<E>() : std::move((*islandPieces)[i].Elements()),
            std::move(joinable[static_cast<size_t>(i) + 1]));
    Assembler assembler(lists);
    for (int i = 0; i < islandCount; ++i)
        if (isWhole(i))
            assembler.KeepApart(static_cast<size_t>(i) + 1);
    // The outer path may run through the pieces of any island: room for all of them at once
    // spares the copies of a growing array.
    size_t allPieces = 0;
    for (const PieceList& pl : lists)
        allPieces += pl.pieces.size();
    CContour out;
    out.Elements().reserve(allPieces);
    if (!assembler.Chain(0, islandCount, true, out)) {
        // A collapsed piece: the result is discarded and the islands keep their pieces.
        result->RemoveAll();
        for (int i = 0; i < islandCount; ++i)
            if (!isWhole(i))
                (*islandPieces)[i].Elements() = std::move(lists[static_cast<size_t>(i) + 1].pieces);
        return;
    }
    result->Elements().swap(out.Elements());
    kept->RemoveAll();
    if (!islandPieces)
        return;
    CListeContours remaining;
    if (chainIslands) {
        // Every island with pieces left is chained, from the last to the first, also when the
        // outer loop took some of its pieces: the rest may bound a pocket.
        std::vector<CContour> apart, pockets;
        for (int j = islandCount - 1; j >= 0; --j) {
            CContour chain;
            if (isWhole(j)) {
                chain = std::move((*islandPieces)[j]);
                if (whole[static_cast<size_t>(j)] == kWholeConvex) {
                    // A convex loop run counter-clockwise: closed, intact, an island.
                    chain.Last().end = chain.First().start;
                    apart.push_back(std::move(chain));
                    continue;
                }
                if (!CloseWholeLoop(chain))
                    continue;
            } else {
                chain.Elements().reserve(lists[static_cast<size_t>(j) + 1].pieces.size());
                if (!assembler.Chain(j + 1, j, false, chain))
                    continue;  // an island turned inside out is dropped
            }
            for (CContour& loop : SplitChain(std::move(chain))) {
                // Island pieces run counter-clockwise around the material they bound; a
                // closed loop of them that runs clockwise encloses material to machine.
                if (loop.IsClosed() && RunsClockwise(loop)) {
                    for (E& e : loop.Elements())
                        e.link = 1;
                    pockets.push_back(std::move(loop));
                } else {
                    apart.push_back(std::move(loop));
                }
            }
        }
        for (auto it = apart.rbegin(); it != apart.rend(); ++it)
            remaining.Add(std::move(*it));
        size_t total = result->Elements().size();
        for (const CContour& pocket : pockets)
            total += pocket.Elements().size();
        result->Elements().reserve(total);
        for (auto it = pockets.rbegin(); it != pockets.rend(); ++it) {
            if (!result->IsEmpty() && it->First().start == result->Last().end)
                std::rotate(it->Elements().begin(), it->Elements().begin() + 1,
                            it->Elements().end());  // keep the jump to a new loop visible
            result->Append(*it);
        }
    } else {
        for (int j = 0; j < islandCount; ++j) {
            const size_t l = static_cast<size_t>(j) + 1;
            if (assembler.Absorbed(l))
                continue;
            if (isWhole(j)) {
                remaining.Add(std::move((*islandPieces)[j]));
                continue;
            }
            CContour pieces;
            pieces.Elements() = lists[l].Remaining();
            remaining.Add(std::move(pieces));
        }
    }
    *islandPieces = std::move(remaining);
}
