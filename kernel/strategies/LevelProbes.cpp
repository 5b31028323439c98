// Extra sections for the level contours. The regular sections lie one pitch apart; a feature
// of a level that is narrower than the pitch (a neck of free space between two walls, a sliver
// of material, the tip of either) may fall between two of them, so that the contours merge,
// split or stop short. Where the crossings of a level show such a feature, sections of the
// crossing direction are laid through it, and sections of the same direction are laid between
// two that disagree about it, until the sections lie closer than the chord tolerance. Each
// extra section is sliced over a few pitches of its line around its feature only: the rest of
// the line is known from the regular sections, and slicing it all would cost as much as a
// regular section for every extra one.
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

}  // namespace

LevelProbes::LevelProbes() = default;
LevelProbes::~LevelProbes() = default;

int RefineLevelCrossings(ContourCrossingSets sets, double z, LevelProbes* probes) {
    const MachParams* p = CurrentParams();
    if (!p || !probes) return SetKernelError(kKernelErrArgs);
    // Closer than this, two sections of one direction would count as one in the tracing (which
    // ignores offsets below half the tolerance).
    const double spacing = 0.75 * p->CHTol;
    // The sections of a rest machining job are made from the previous tool's contacts: extra
    // sections sliced plainly would not match them.
    if (!(spacing > 0) || p->RecutMode == 1) return 0;
    // An extra section shows the feature it is laid for and what lies around it within a
    // few pitches, enough for the contour's search there.
    const KernelWork* w = CurrentWork();
    const double margin = 2 * (w ? w->pitch : 0);
    for (int round = 0; round < kMaxRounds; ++round) {
        std::vector<Wanted> want[2];
        try {
            CollectProbePositions(sets, spacing, margin, want);
            if (want[0].empty() && want[1].empty()) break;
            for (int d = 0; d < 2; ++d) {
                if (want[d].empty()) continue;
                if (int rc = SliceProbeSections(d, want[d], spacing, probes); rc < 0) return rc;
            }
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
        for (int d = 0; d < 2; ++d)
            if (int rc = FindContourCrossings(sets, d, z, probes); rc < 0) return rc;
    }
    return 0;
}

}  // namespace kernel
