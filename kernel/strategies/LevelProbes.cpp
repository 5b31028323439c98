// Extra sections for the level contours. The regular sections lie one pitch apart; a feature
// of a level that is narrower than the pitch (a neck of free space between two walls, a sliver
// of material, the tip of either) may fall between two of them, so that the contours merge,
// split or stop short. Where the crossings of a level show such a feature, sections of the
// crossing direction are laid through it, and sections of the same direction are laid between
// two that disagree about it, until the sections lie closer than the chord tolerance.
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

// Line coordinates (y of a set-0 line, x of a set-1 line) of every section of a record,
// ascending.
std::vector<double> LinePositions(const ContourCrossingSet& cs) {
    std::vector<double> out;
    out.reserve(cs.sections.size());
    for (const CrossingSection& s : cs.sections) out.push_back(s.position);
    std::sort(out.begin(), out.end());
    return out;
}

int32_t CountInside(const std::vector<double>& sorted, double lo, double hi) {
    auto a = std::upper_bound(sorted.begin(), sorted.end(), lo);
    auto b = std::lower_bound(sorted.begin(), sorted.end(), hi);
    return b > a ? int32_t(b - a) : 0;
}

double NearestDistance(const std::vector<double>& sorted, double v) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), v);
    double best = 1e300;
    if (it != sorted.end()) best = *it - v;
    if (it != sorted.begin()) best = std::min(best, v - *(it - 1));
    return best;
}

// Adds v to `want` unless it lies closer than `spacing` to a section or to a wanted position.
void Want(std::vector<double>& want, const std::vector<double>& existing, double v, double spacing) {
    if (NearestDistance(existing, v) < spacing) return;
    for (double w : want)
        if (std::fabs(w - v) < spacing) return;
    want.push_back(v);
}

// Slices sections of direction d at the given line coordinates into a new set owned by
// `probes`, and files its profiles by position.
int SliceProbeSections(int d, std::vector<double> lines, LevelProbes* probes) {
    KernelWork* w = CurrentWork();
    const GeomModel* models = CurrentModels();
    if (!w || !models) return SetKernelError(kKernelErrArgs);
    // Section positions: y for set 0, -x for set 1.
    for (double& v : lines) v = d == 0 ? v : -v;
    std::sort(lines.begin(), lines.end());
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
    if (rc >= 0) rc = ReserveSectionSet(set.get(), int32_t(lines.size()));
    if (rc >= 0) {
        set->direction = w->direction;
        set->angle = w->angle;
        for (double position : lines) PlaceSectionAt(set.get(), &set->sections[set->count++], position);
        UpdateSectionSetExtremes(set.get());
        const int32_t n = set->count;
        // The slicing reports its progress within the level's: it adds nothing to it.
        SetSectionProgressSpan(0);
        // The extra sections lie at arbitrary positions: the slicers must look each one up
        // rather than derive it from a pitch.
        const bool uneven = ps.useCutPlanes;
        ps.useCutPlanes = true;
        if ((rc = ResetSectionRange(set.get(), 0, n)) >= 0 && (rc = ClipSectionsByContainmentStrings(set.get(), 0, n)) >= 0 &&
            (rc = ClipSectionsByLimits(set.get(), 0, n)) >= 0 && (rc = ComputeSectionRange(set.get(), 0, n)) >= 0 &&
            models[1].entityCount > 0)
            rc = MergeContainmentSurfaces(set.get(), 0);
        SetSectionProgressSpan(span);
        ps.useCutPlanes = uneven;
    }
    FreeSectionTables();
    w->direction = direction;
    w->angle = angle;
    std::copy(rot, rot + 4, w->rot);
    if (rc < 0) return rc;
    try {
        std::vector<const SectionProfile*>& all = probes->profiles[d];
        for (int32_t k = 0; k < set->count; ++k) all.push_back(&set->sections[k]);
        std::sort(all.begin(), all.end(),
                  [](const SectionProfile* a, const SectionProfile* b) { return a->position < b->position; });
        probes->slices[d].push_back(std::move(set));
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

// Positions (line coordinates) of the extra sections that the crossings of both records ask
// for; `spacing` is the closest two sections of one direction may lie.
void CollectProbePositions(const ContourCrossingSets sets, double spacing, std::vector<double> (&want)[2]) {
    const std::vector<double> lines[2] = {LinePositions(sets[0]), LinePositions(sets[1])};
    for (int d = 0; d < 2; ++d) {
        const ContourCrossingSet& cs = sets[d];
        const std::vector<double>& other = lines[1 - d];
        if (other.empty()) continue;
        // A stretch between two crossings of a section that no section of the other direction
        // crosses: lay one through its middle, within the other direction's range.
        for (const CrossingSection& sec : cs.sections)
            for (int32_t i = sec.first; i + 1 < sec.first + sec.count; ++i) {
                const double lo = CrossingAbscissa(cs.crossings[size_t(i)], d);
                const double hi = CrossingAbscissa(cs.crossings[size_t(i + 1)], d);
                const double mid = (lo + hi) / 2;
                if (CountInside(other, lo, hi) == 0 && mid > other.front() && mid < other.back())
                    Want(want[1 - d], other, mid, spacing);
            }
        // A stretch on one section with nothing of its kind beside it on the neighbouring one
        // ends between the two; unless sections of the other direction follow it there, lay
        // one between them.
        for (size_t k = 0; k + 1 < cs.sections.size(); ++k) {
            const double a = cs.sections[k].position, b = cs.sections[k + 1].position;
            if (!(std::fabs(b - a) / 2 >= spacing)) continue;
            bool ends = false;
            for (size_t side = 0; side < 2 && !ends; ++side) {
                const CrossingSection& sec = cs.sections[k + side];
                const int32_t neighbour = int32_t(k + 1 - side);
                for (int32_t i = sec.first; i + 1 < sec.first + sec.count && !ends; ++i) {
                    const ContourCrossing& c0 = cs.crossings[size_t(i)];
                    const double lo = CrossingAbscissa(c0, d), hi = CrossingAbscissa(cs.crossings[size_t(i + 1)], d);
                    const bool material = c0.code % 2 == 0;
                    ends = CountInside(other, lo, hi) < 2 && !SectionHasStretch(cs, d, neighbour, lo, hi, material);
                }
            }
            if (ends) Want(want[d], lines[d], (a + b) / 2, spacing);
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
    for (int round = 0; round < kMaxRounds; ++round) {
        std::vector<double> want[2];
        try {
            CollectProbePositions(sets, spacing, want);
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
        if (want[0].empty() && want[1].empty()) break;
        for (int d = 0; d < 2; ++d) {
            if (want[d].empty()) continue;
            if (int rc = SliceProbeSections(d, want[d], probes); rc < 0) return rc;
        }
        for (int d = 0; d < 2; ++d)
            if (int rc = FindContourCrossings(sets, d, z, probes); rc < 0) return rc;
    }
    return 0;
}

}  // namespace kernel
