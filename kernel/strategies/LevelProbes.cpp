// Extra sections for the level contours. The regular sections lie one pitch apart; a feature
// of a level that is narrower than the pitch (a neck of free space between two walls, a sliver
// of material, the tip of either) may fall between two of them, so that the contours merge,
// split or stop short. Where the crossings of a level show such a feature, sections of the
// crossing direction are laid through it, and sections of the same direction are laid between
// two that disagree about it, until the sections lie closer than the chord tolerance. Each
// extra section is sliced over a few pitches of its line around its feature only: the rest of
// the line is known from the regular sections, and slicing it all would cost as much as a
// regular section for every extra one. Once a level is traced, a move between two points of a
// contour that may cut into the part by more than the chord tolerance (round a convex edge or
// vertex, where the contour runs askew to both directions) gets an extra section through its
// middle too, and the level is traced again.
#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/strategies/LevelContours.h"
#include "kernel/strategies/PolylineSections.h"

namespace kernel {

namespace {

// Enough rounds for a pitch to be halved down to the chord tolerance many times over.
constexpr int kMaxRounds = 12;

void DeleteSectionSet(SectionSet* set) {
    FreeSectionSet(set);
    delete set;
}

// A section line of a record: its line coordinate (y of a set-0 line, x of a set-1 line) and
// the abscissas it shows.
struct Line {
    double position, from, to;
};

// An extra section wanted: its line coordinate and the abscissas to slice it over.
struct Wanted {
    double position, lo, hi;
};

// The lines of a record, by position.
std::vector<Line> RecordLines(const ContourCrossingSet& cs) {
    std::vector<Line> out;
    out.reserve(cs.sections.size());
    for (const CrossingSection& s : cs.sections) out.push_back({s.position, s.from, s.to});
    std::sort(out.begin(), out.end(), [](const Line& a, const Line& b) { return a.position < b.position; });
    return out;
}

std::vector<Line>::const_iterator FirstAfter(const std::vector<Line>& lines, double v) {
    return std::upper_bound(lines.begin(), lines.end(), v, [](double x, const Line& l) { return x < l.position; });
}

// Lines strictly between lo and hi that show the abscissas [a, b].
int32_t CountShowing(const std::vector<Line>& lines, double lo, double hi, double a, double b) {
    int32_t n = 0;
    for (auto it = FirstAfter(lines, lo); it != lines.end() && it->position < hi; ++it)
        if (it->from <= a && b <= it->to) ++n;
    return n;
}

// Adds an extra section at v over [lo, hi] unless a line closer than `spacing` shows that
// stretch already; one wanted closer than that over an overlapping stretch takes the stretch
// in instead.
void Want(std::vector<Wanted>& want, const std::vector<Line>& lines, double v, double lo, double hi, double spacing) {
    for (auto it = FirstAfter(lines, v - spacing); it != lines.end() && it->position < v + spacing; ++it)
        if (it->from <= lo && hi <= it->to) return;
    for (Wanted& w : want)
        if (std::fabs(w.position - v) < spacing && w.lo <= hi && lo <= w.hi) {
            w.lo = std::min(w.lo, lo);
            w.hi = std::max(w.hi, hi);
            return;
        }
    want.push_back({v, lo, hi});
}

// Slices the wanted sections of direction d into a new set owned by `probes`, and files their
// profiles by position. An earlier extra section closer than `spacing` to a wanted one, over
// an overlapping stretch, is replaced by it, its stretch taken in.
int SliceProbeSections(int d, std::vector<Wanted> want, double spacing, LevelProbes* probes) {
    KernelWork* w = CurrentWork();
    const GeomModel* models = CurrentModels();
    if (!w || !models) return SetKernelError(kKernelErrArgs);
    std::vector<const SectionProfile*>& all = probes->profiles[d];
    for (Wanted& q : want) {
        // Section positions: y for set 0, -x for set 1.
        const double position = d == 0 ? q.position : -q.position;
        std::erase_if(all, [&](const SectionProfile* s) {
            // Two sections that close may not show the same abscissas: their crossings
            // would be found twice.
            if (!(std::fabs(s->position - position) < spacing) || s->absStart > q.hi || q.lo > s->absEnd) return false;
            q.lo = std::min(q.lo, s->absStart);
            q.hi = std::max(q.hi, s->absEnd);
            return true;
        });
        q.position = position;
    }
    std::sort(want.begin(), want.end(), [](const Wanted& a, const Wanted& b) { return a.position < b.position; });
    std::unique_ptr<SectionSet, void (*)(SectionSet*)> set(new (std::nothrow) SectionSet, DeleteSectionSet);
    if (!set) return SetKernelError(kKernelErrMemory);
    InitSectionSet(set.get());
    set->modelSlot = 2;
    const int16_t direction = w->direction;
    const double angle = w->angle;
    double rot[4];
    std::copy(w->rot, w->rot + 4, rot);
    SectionPassState& ps = CurrentSectionPass();
    const double span = ps.progressSpan;
    w->direction = int16_t(d);
    SetSectionDirection();
    int rc = ResetSectionTables();
    if (rc >= 0) rc = ReserveSectionSet(set.get(), int32_t(want.size()));
    if (rc >= 0) {
        set->direction = w->direction;
        set->angle = w->angle;
        for (const Wanted& q : want) {
            SectionProfile& s = set->sections[set->count];
            PlaceSectionAt(set.get(), &s, q.position);
            // Only the stretch around the feature: the rest of the line is known from the
            // regular sections.
            s.absStart = std::max(s.absStart, q.lo);
            s.absEnd = std::min(s.absEnd, q.hi);
            if (!(s.absStart < s.absEnd)) continue;
            const double x0 = d == 0 ? s.absStart : -q.position, x1 = d == 0 ? s.absEnd : -q.position;
            const double y0 = d == 0 ? q.position : s.absStart, y1 = d == 0 ? q.position : s.absEnd;
            s.xyBox[0] = x0, s.xyBox[1] = y0, s.xyBox[2] = x1, s.xyBox[3] = y1;
            ++set->count;
        }
        UpdateSectionSetExtremes(set.get());
        const int32_t n = set->count;
        // The slicing reports its progress within the level's: it adds nothing to it.
        SetSectionProgressSpan(0);
        if (n > 0 && (rc = ResetSectionRange(set.get(), 0, n)) >= 0 &&
            (rc = ClipSectionsByContainmentStrings(set.get(), 0, n)) >= 0 && (rc = ClipSectionsByLimits(set.get(), 0, n)) >= 0 &&
            (rc = ComputeSectionRange(set.get(), 0, n)) >= 0 && models[1].entityCount > 0)
            rc = MergeContainmentSurfaces(set.get(), 0);
        SetSectionProgressSpan(span);
    }
    FreeSectionTables();
    w->direction = direction;
    w->angle = angle;
    std::copy(rot, rot + 4, w->rot);
    if (rc < 0) return rc;
    try {
        for (int32_t k = 0; k < set->count; ++k) all.push_back(&set->sections[k]);
        std::sort(all.begin(), all.end(),
                  [](const SectionProfile* a, const SectionProfile* b) { return a->position < b->position; });
        probes->slices[d].push_back(std::move(set));
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

// The extra sections that the crossings of both records ask for; `spacing` is the closest two
// sections of one direction may lie, `margin` how far an extra section reaches on either side
// of the feature it is laid for.
void CollectProbePositions(const ContourCrossingSets sets, double spacing, double margin, std::vector<Wanted> (&want)[2]) {
    const std::vector<Line> lines[2] = {RecordLines(sets[0]), RecordLines(sets[1])};
    for (int d = 0; d < 2; ++d) {
        const ContourCrossingSet& cs = sets[d];
        const std::vector<Line>& other = lines[1 - d];
        if (other.empty()) continue;
        const double first = other.front().position, last = other.back().position;
        for (int32_t k = 0; k < int32_t(cs.sections.size()); ++k) {
            const CrossingSection& sec = cs.sections[size_t(k)];
            const double p = sec.position;
            for (int32_t i = sec.first; i + 1 < sec.first + sec.count; ++i) {
                const ContourCrossing& c0 = cs.crossings[size_t(i)];
                const double lo = CrossingAbscissa(c0, d), hi = CrossingAbscissa(cs.crossings[size_t(i + 1)], d);
                // A stretch that no section of the other direction crosses: lay one through
                // its middle, within the other direction's range.
                const double mid = (lo + hi) / 2;
                if (mid > first && mid < last && CountShowing(other, lo, hi, p, p) == 0)
                    Want(want[1 - d], other, mid, p - margin, p + margin, spacing);
                // A stretch with nothing of its kind beside it on the nearest section on one
                // side that shows it ends between the two; unless sections of the other
                // direction follow it there, lay one between them.
                const bool material = c0.code % 2 == 0;
                for (int step = -1; step <= 1; step += 2) {
                    const int32_t j = NeighbourShowing(cs, k, step, lo, hi);
                    if (j < 0) continue;
                    const double q = cs.sections[size_t(j)].position;
                    if (!(std::fabs(q - p) / 2 >= spacing)) continue;
                    if (CountShowing(other, lo, hi, std::min(p, q), std::max(p, q)) < 2 &&
                        !SectionHasStretch(cs, d, j, lo, hi, material))
                        Want(want[d], lines[d], (p + q) / 2, lo - margin, hi + margin, spacing);
                }
            }
        }
    }
}

// The horizontal part of the tool envelope's normal at crossing q, where the contour runs along
// the unit vector (tx, ty): the crossing's section sees the envelope's slope across the contour
// scaled by how squarely it crosses the contour. 1 (a wall) where it runs nearly along it.
double HorizontalNormal(const ContourCrossing& q, double tx, double ty) {
    const double across = q.code / 2 == 0 ? std::fabs(ty) : std::fabs(tx);
    if (across < 0.05) return 1;
    const double g = q.rise / across;
    return g > 0 ? 1 / std::sqrt(1 + 1 / (g * g)) : 0;
}

// How deep the move from b to c may cut into the tool envelope: the contour between them taken
// as an arc of the circle through b, c and a neighbour (a before b, or d after c), where it
// turns towards the part (there the move cuts into it); the gap in plan scaled by the
// horizontal part of the envelope's normal. `sense` > 0: the part lies to the left. 0 when
// neither neighbour shows such a turn.
double ChordDepth(const ContourCrossing* a, const ContourCrossing& b, const ContourCrossing& c, const ContourCrossing* d,
                  double sense) {
    const double L = std::hypot(c.x - b.x, c.y - b.y);
    if (!(L > 0)) return 0;
    double sag = 0;
    auto arc = [&](const ContourCrossing& p, const ContourCrossing& q, const ContourCrossing& r) {
        // Turn at q from p -> q to q -> r, its side given by the sign.
        const double turn = (q.x - p.x) * (r.y - q.y) - (q.y - p.y) * (r.x - q.x);
        if (!(turn * sense > 0)) return;
        const double ab = std::hypot(q.x - p.x, q.y - p.y), bc = std::hypot(r.x - q.x, r.y - q.y),
                     ca = std::hypot(r.x - p.x, r.y - p.y);
        const double radius = ab * bc * ca / (2 * std::fabs(turn));
        const double half = L / 2;
        sag = std::max(sag, half < radius ? radius - std::sqrt(radius * radius - half * half) : half);
    };
    if (a) arc(*a, b, c);
    if (d) arc(b, c, *d);
    if (!(sag > 0)) return 0;
    const double tx = (c.x - b.x) / L, ty = (c.y - b.y) / L;
    return sag * std::max(HorizontalNormal(b, tx, ty), HorizontalNormal(c, tx, ty));
}

// Extra sections through the middle of every move of the contours [first, end) of the list
// that may cut into the part by more than `tolerance` (a section of the direction that
// crosses the move the more squarely), over `margin` on either side of it.
void CollectChordProbes(const ContourCrossingSets sets, const LevelContourList& list, int32_t first, double tolerance,
                        double spacing, double margin, std::vector<Wanted> (&want)[2]) {
    const std::vector<Line> lines[2] = {RecordLines(sets[0]), RecordLines(sets[1])};
    for (int32_t k = first; k < list.count(); ++k) {
        const LevelContour& c = list.contours[size_t(k)];
        const int32_t n = c.count;
        if (n < 3) continue;
        const bool closed = c.closed != 0;
        const auto at = [&](int32_t i) -> const ContourCrossing* {
            if (closed) return &c.points[size_t((i % n + n) % n)];
            return i >= 0 && i < n ? &c.points[size_t(i)] : nullptr;
        };
        for (int32_t i = 0; i < (closed ? n : n - 1); ++i) {
            const ContourCrossing &b = *at(i), &e = *at(i + 1);
            if (!(ChordDepth(at(i - 1), b, e, at(i + 2), c.sense) > tolerance)) continue;
            const double mx = (b.x + e.x) / 2, my = (b.y + e.y) / 2;
            if (std::fabs(e.x - b.x) >= std::fabs(e.y - b.y))
                Want(want[1], lines[1], mx, my - margin, my + margin, spacing);
            else
                Want(want[0], lines[0], my, mx - margin, mx + margin, spacing);
        }
    }
}

// The closest two extra sections of one direction may lie (closer, the tracing, which ignores
// offsets below half the tolerance, would count them as one) and how far an extra section
// reaches on either side of the feature it is laid for (a few pitches, enough for the
// contour's search there). False where none may be laid: the sections of a rest machining job
// are made from the previous tool's contacts, and extra sections sliced plainly would not
// match them.
bool ProbeLimits(double* spacing, double* margin) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    *spacing = p ? 0.75 * p->CHTol : 0;
    *margin = 2 * (w ? w->pitch : 0);
    return p && *spacing > 0 && p->RecutMode != 1;
}

// Slices the wanted extra sections of both directions.
int SliceWanted(std::vector<Wanted> (&want)[2], double spacing, LevelProbes* probes) {
    for (int d = 0; d < 2; ++d) {
        if (want[d].empty()) continue;
        if (int rc = SliceProbeSections(d, want[d], spacing, probes); rc < 0) return rc;
    }
    return 0;
}

}  // namespace

LevelProbes::LevelProbes() = default;
LevelProbes::~LevelProbes() = default;

int RefineLevelCrossings(ContourCrossingSets sets, double z, LevelProbes* probes) {
    if (!CurrentParams() || !probes) return SetKernelError(kKernelErrArgs);
    double spacing, margin;
    if (!ProbeLimits(&spacing, &margin)) return 0;
    for (int round = 0; round < kMaxRounds; ++round) {
        std::vector<Wanted> want[2];
        try {
            CollectProbePositions(sets, spacing, margin, want);
            if (want[0].empty() && want[1].empty()) break;
            if (int rc = SliceWanted(want, spacing, probes); rc < 0) return rc;
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
        for (int d = 0; d < 2; ++d)
            if (int rc = FindContourCrossings(sets, d, z, probes); rc < 0) return rc;
    }
    return 0;
}

int TraceLevelContoursWithinTolerance(ContourCrossingSets sets, double z, LevelContourList* list, LevelProbes* probes) {
    const MachParams* p = CurrentParams();
    if (!p || !list || !probes) return SetKernelError(kKernelErrArgs);
    double spacing, margin;
    const bool refine = ProbeLimits(&spacing, &margin);
    const int32_t first = list->count();
    for (int round = 0;; ++round) {
        if (int rc = TraceLevelContours(sets, list); rc < 0) return rc;
        // The pitch keeps the moves within the tolerance on contours that curve no tighter
        // than the tool, between crossings one pitch apart. Round a vertex of the part (where
        // the contour is a circle smaller than the tool) or where the contour runs askew to
        // both directions (crossings up to a pitch and a half apart) they may cut deeper.
        if (round == kMaxRounds || !refine) return 0;
        std::vector<Wanted> want[2];
        try {
            // The depth is estimated from the points alone, and falls short where the contour's
            // curvature changes (where an arc round an edge meets a straight run): from three
            // quarters of the tolerance on, a move gets a point in its middle. Only that point is
            // wanted of the section: half the usual stretch shows it.
            CollectChordProbes(sets, *list, first, 0.75 * p->CHTol, spacing, margin / 2, want);
            if (want[0].empty() && want[1].empty()) return 0;
            if (int rc = SliceWanted(want, spacing, probes); rc < 0) return rc;
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
        list->contours.resize(size_t(first));
        for (int d = 0; d < 2; ++d)
            if (int rc = FindContourCrossings(sets, d, z, probes); rc < 0) return rc;
        if (int rc = RefineLevelCrossings(sets, z, probes); rc < 0) return rc;
    }
}

}  // namespace kernel
