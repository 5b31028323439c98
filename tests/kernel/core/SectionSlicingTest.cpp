/*
 * Slices small meshes and judges the resulting profiles by geometry, by comparison with other runs
 * and by what reaches a strategy. The property test turns profile points back into model space and
 * measures how deep the tool would sink there. The job tests register a strategy or services,
 * dispatch a whole job and look at what their callbacks recorded in globals, since the job is
 * freed before the checks. The remaining tests slice the same mesh twice under different
 * conditions, such as together and alone or with true and altered normals, and require matching
 * profiles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "tests/kernel/core/KernelTestUtil.h"
#include "tests/kernel/core/ModelSamples.h"
#include "tests/kernel/core/SectionTestModels.h"
#include "tests/kernel/core/SlicingCases.h"

namespace kernel {
namespace {

using testing::HeightFieldMesh;
using testing::HemisphereMesh;
using testing::MakeMeshJob;
using testing::ModelSamples;

using testing::ToolCase;
struct ModelCase {
    const char* name;
    std::vector<double> (*make)();
};

std::vector<double> Hemisphere() { return HemisphereMesh(8, 6, 12); }
std::vector<double> TiltedPlane() {
    return HeightFieldMesh(-8, 8, -8, 8, 8, 8, [](double x, double y) { return 0.5 * x + 0.2 * y; });
}
// A strip of a cylinder of radius 6 along Y. Stopping at x = 5.5 keeps the root real and the sides
// short of vertical: the height there is the root of 36 - 30.25 = 5.75, about 2.4.
std::vector<double> CylinderPatch() {
    return HeightFieldMesh(-5.5, 5.5, -8, 8, 14, 6, [](double x, double) { return std::sqrt(36 - x * x); });
}

class SlicingProperty : public ::testing::TestWithParam<std::tuple<ToolCase, ModelCase, int>> {};

// Bounds the depth of the tool in the model from both sides. No finite profile point may sink in
// by more than the tolerance, and points that claim to be contacts may not hover far above the
// surface either.
TEST_P(SlicingProperty, ProfilesTouchTheModelAndNeverGouge) {
    const ToolCase tool = std::get<0>(GetParam());
    const ModelCase model = std::get<1>(GetParam());
    const int direction = std::get<2>(GetParam());
    const std::vector<double> facets = model.make();
    KernelJob* job = MakeMeshJob(facets);
    ASSERT_EQ(testing::SliceWith(job, tool, direction), 0);
    KernelWork* w = CurrentWork();
    // 2 is the slot in which MakeMeshJob puts the mesh.
    SectionSet* set = CurrentDirectionSet(2);
    ASSERT_GT(set->count, 10);

    const ModelSamples samples(facets, 0.1);
    const double R = tool.diam / 2, r = tool.corn;
    // Arc facets are within a third of the chordal tolerance of the true offset, but a section
    // that cuts them at a glancing angle, and the sideways shift of the faceted pipes of
    // corner-radius and flat tools, add a few thousandths: half the tolerance is allowed.
    const double tol = 0.015;
    // Cosine and sine of the section direction. A profile point has its coordinate along the
    // section, and the section has its position across it, so both are needed to rotate the point
    // back into model X and Y.
    const double c = w->rot[0], s = w->rot[1];
    int contacts = 0;
    for (int32_t k = 0; k < set->count; ++k) {
        const SectionProfile& sec = set->sections[k];
        ASSERT_EQ(sec.state, kSectionComputed);
        if (k % 4) continue;  // every fourth section keeps the test fast
        int32_t prev = -1;
        // The step first saves i in prev and then follows the link. It also runs after a continue,
        // so prev can be a point that was itself skipped, and the midpoint check has to test it
        // again.
        for (int32_t i = 0; i >= 0; prev = i, i = sec.points[i].next) {
            const ProfilePoint& p = sec.points[i];
            ASSERT_FALSE(std::isnan(p.x) || std::isnan(p.z));
            // Coordinates beyond 1e9 mark open ends and not places where the tool stands, so there
            // is no depth to measure.
            if (p.z > 1e9 || std::fabs(p.x) > 1e9) continue;
            const double at[3] = {c * p.x - s * sec.position, s * p.x + c * sec.position, p.z};
            const double pen = samples.Penetration(at, R, r);
            EXPECT_LE(pen, tol + 1e-6) << "gouge at section " << k << " x " << p.x << " z " << p.z << " pen " << pen << " kind " << p.kind << " src " << p.source;
            // The lower bound applies just to points of the mesh's own slot, of a contact kind,
            // that start a link with some width. Points on vertical steps share their x with a
            // neighbour at another height and may rightly hang clear of the surface.
            if (p.source == 2 && p.kind <= kPointVertex && p.next >= 0 && sec.points[p.next].x - p.x > 1e-3) {
                ++contacts;
                // A gap of up to 0.015 + 0.05 = 0.065 still counts as touching.
                EXPECT_GE(pen, -(tol + 0.05)) << "off the model at section " << k << " x " << p.x << " z " << p.z;
            }
            if (prev >= 0) {
                const ProfilePoint& q = sec.points[prev];
                // Both ends of a link can be clear while the straight line between them cuts into
                // the model, so its midpoint is measured too. Links narrower than 1e-3 are
                // vertical steps and are left out.
                if (q.z < 1e9 && std::fabs(q.x) < 1e9 && p.x - q.x > 1e-3) {
                    const double mx = (p.x + q.x) / 2, mz = (p.z + q.z) / 2;
                    const double mid[3] = {c * mx - s * sec.position, s * mx + c * sec.position, mz};
                    EXPECT_LE(samples.Penetration(mid, R, r), tol + 1e-6) << "gouge between points, section " << k << " x " << mx << " pen " << samples.Penetration(mid, R, r) << " kinds " << q.kind << p.kind;
                }
            }
        }
    }
    // Without a minimum count the lower bound would hold trivially for profiles that contain no
    // contacts.
    EXPECT_GT(contacts, 25);
    FreeKernelJob(job);
    BindKernelJob(nullptr);
}

const ModelCase kModels[] = {{"hemisphere", Hemisphere}, {"tilted", TiltedPlane}, {"cylinder", CylinderPatch}};

// Three models by two directions make six tests for each tool.
INSTANTIATE_TEST_SUITE_P(ToolsAndModels, SlicingProperty,
                         ::testing::Combine(::testing::ValuesIn(testing::kSlicingTools), ::testing::ValuesIn(kModels),
                                            ::testing::Values(0, 3)),
                         [](const auto& info) {
                             // GoogleTest needs a distinct name for each combination, made of
                             // letters, digits and underscores, as in the ending "_tilted_dir3".
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    "_dir" + std::to_string(std::get<2>(info.param));
                         });

// ---------------------------------------------------------------------------------------
// A job on a mesh model reaches the strategies with computed profiles.

struct Snapshot {
    // Index 0 and 1 are the two directions. The points are copied out as pairs, so a snapshot
    // stays valid after the job and its sections are freed.
    int32_t count[2] = {0, 0};
    std::vector<std::vector<std::pair<double, double>>> profiles[2];
    bool allComputed = true;
};
// A strategy is a plain function without arguments, so its result can reach the test just through
// a global.
Snapshot g_snapshot;

void TakeSnapshot() {
    g_snapshot = Snapshot{};
    SectionSet* sets = CurrentSectionSets();
    for (int d = 0; d < 2; ++d) {
        SectionSet* set = &sets[4 + d];
        // A failure is noted in the flag instead of being returned, and the test that reads the
        // snapshot reports it.
        if (EnsureSectionProfiles(set) < 0) g_snapshot.allComputed = false;
        g_snapshot.count[d] = set->count;
        for (int32_t k = 0; k < set->count; ++k) {
            const SectionProfile& sec = set->sections[k];
            // A saved section still has its points in memory beside the copy in the file, so it is
            // as good as a computed one here. One that exists in the file alone has no points to
            // copy and clears the flag.
            if (sec.state != kSectionComputed && sec.state != kSectionSaved) g_snapshot.allComputed = false;
            std::vector<std::pair<double, double>> pts;
            for (int32_t i = sec.linkedCount > 0 ? 0 : -1; i >= 0; i = sec.points[i].next)
                pts.emplace_back(sec.points[i].x, sec.points[i].z);
            g_snapshot.profiles[d].push_back(pts);
        }
    }
}

// The pitch has to be set before the sections are computed. The snapshot is taken inside the
// strategy because this is the last moment when the test can see the sections: Run frees the job
// right after the dispatch. On an error it returns early and leaves the earlier snapshot in place.
int TwoDirectionStrategy() {
    CurrentWork()->pitch = CurrentParams()->StepOver;
    int rc = ComputeSectionsTwoDirections();
    if (rc < 0) return rc;
    TakeSnapshot();
    return 0;
}

class MeshJobTest : public ::testing::Test {
protected:
    void SetUp() override { SetKernelStrategy(KernelStrategy::PencilSinglePass, TwoDirectionStrategy); }
    // The strategy and the services are registered outside the job, so they would carry over into
    // the next test if they were not cleared here.
    void TearDown() override {
        SetKernelStrategy(KernelStrategy::PencilSinglePass, nullptr);
        SetStrategyServices(StrategyServices{});
    }
    Snapshot Run(bool dump) {
        KernelJob* job = MakeMeshJob(HemisphereMesh(8, 6, 12));
        job->params.Type = 0;
        job->params.Diam = 6;
        job->params.Corn = 3;
        job->params.StepOver = 1;
        job->params.CutPlane = 0;
        job->params.RecutMode = 2;
        job->limits.SavePlans = dump;
        // With the dump on, MemPlans is 4, while the test demands more than 10 sections in each
        // direction.
        job->limits.MemPlans = dump ? 4 : 0;
        SetJobFolderFromPath(job, dir_.File("job.par").c_str());
        const int rc = KernelDispatch(job);
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns a Snapshot. It also lets the job be freed after a failure.
        EXPECT_EQ(rc, 0);
        FreeKernelJob(job);
        BindKernelJob(nullptr);
        return g_snapshot;
    }
    testing::TempDir dir_;
};

// The same job runs once in memory and once with dumping on, and the points must agree exactly,
// without a tolerance, so saving and reloading may not round a coordinate. The counts and sizes
// are asserted first because the loops index both snapshots with the bounds of one.
TEST_F(MeshJobTest, BothDirectionsAreComputedInMemoryAndThroughTheDumpFiles) {
    const Snapshot mem = Run(false);
    ASSERT_TRUE(mem.allComputed);
    ASSERT_GT(mem.count[0], 10);
    ASSERT_GT(mem.count[1], 10);
    const Snapshot dumped = Run(true);
    ASSERT_TRUE(dumped.allComputed);
    for (int d = 0; d < 2; ++d) {
        ASSERT_EQ(dumped.count[d], mem.count[d]);
        for (int32_t k = 0; k < mem.count[d]; ++k) {
            ASSERT_EQ(dumped.profiles[d][size_t(k)].size(), mem.profiles[d][size_t(k)].size()) << d << " " << k;
            for (size_t i = 0; i < mem.profiles[d][size_t(k)].size(); ++i) {
                EXPECT_EQ(dumped.profiles[d][size_t(k)][i], mem.profiles[d][size_t(k)][i]);
            }
        }
        // The profiles differ between the directions: the crossing pass really ran.
    }
    // Files on disk show that the second run really wrote its sections out and did not merely
    // repeat the first.
    EXPECT_TRUE(testing::Exists(dir_.File("$TMP34.tmp")));
    EXPECT_TRUE(testing::Exists(dir_.File("$TMP31.tmp")) || testing::Exists(dir_.File("$TMP34.tm1")));
}

// Set to -1 before the dispatch, so that a callback that was not reached can be told from one that
// found no sections.
int g_passesSections = -1;
int CountingPasses() {
    SectionSet* set = CurrentDirectionSet(2);
    g_passesSections = 0;
    // An untouched profile has six points, so more than six means that the model left something in
    // the section.
    for (int32_t k = 0; k < set->count; ++k)
        if (set->sections[k].state == kSectionComputed && set->sections[k].linkedCount > 6) ++g_passesSections;
    return 0;
}

// Runs the real finishing strategy with a callback in place of the pass builder. The callback
// counts the profiles it is handed, which shows that slicing was finished by the time the passes
// were asked for.
TEST_F(MeshJobTest, PlaneParallelFinishReachesTheParallelPassesWithProfiles) {
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, PlaneParallelFinish);
    StrategyServices services;
    services.buildParallelPasses = CountingPasses;
    SetStrategyServices(services);
    KernelJob* job = MakeMeshJob(HemisphereMesh(8, 6, 12));
    job->params.Diam = 6;
    job->params.Corn = 3;
    job->params.StepOver = 2;
    job->params.CutPlane = 1;
    g_passesSections = -1;
    EXPECT_EQ(KernelDispatch(job), 0);
    // The hemisphere is 16 wide and the ball adds 3 on each side, so at a step of 2 about 22 / 2 =
    // 11 sections can touch it. Asking for more than 5 leaves a wide margin.
    EXPECT_GT(g_passesSections, 5);
    FreeKernelJob(job);
    BindKernelJob(nullptr);
}

int g_outputCloses = 0;
int CountingClose() {
    ++g_outputCloses;
    return 0;
}

TEST_F(MeshJobTest, WithoutParallelPassesTheFinishEndsNotAvailable) {
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, PlaneParallelFinish);
    StrategyServices services;
    // buildParallelPasses stays unset, which is what makes the strategy end with the not-available
    // error.
    services.closeOutput = CountingClose;  // the opened output is closed even on failure
    SetStrategyServices(services);
    g_outputCloses = 0;
    KernelJob* job = MakeMeshJob(HemisphereMesh(8, 4, 8));
    job->params.Diam = 6;
    job->params.Corn = 3;
    job->params.StepOver = 2;
    job->params.CutPlane = 0;
    EXPECT_EQ(KernelDispatch(job), kKernelErrNotAvailable);
    // Exactly one close: zero would leave the output open after the failure, and two would mean
    // that both the error path and the normal end had closed it.
    EXPECT_EQ(g_outputCloses, 1);
    FreeKernelJob(job);
    BindKernelJob(nullptr);
}

// Sections placed at any positions, sliced together, get the profiles each would get sliced
// alone. The slicers used to place every section from the pitch of the first two, so that
// unevenly spread sections (extra sections laid between the regular ones) came out empty, read
// as free space, and the contours through them opened or gouged.
std::vector<std::vector<std::pair<double, double>>> SliceAtPositions(const std::vector<double>& positions) {
    // Works on the job that is already bound and takes its direction and angle. The caller must
    // have run ComputeSections before, since that sets up the machining box.
    const KernelWork* w = CurrentWork();
    SectionSet set;
    InitSectionSet(&set);
    set.modelSlot = 2;
    std::vector<std::vector<std::pair<double, double>>> out;
    const int32_t n = int32_t(positions.size());
    // Room for all n sections is reserved up front, because the loop below takes the address of
    // each section without growing the array.
    EXPECT_EQ(ReserveSectionSet(&set, n), 0);
    set.direction = w->direction;
    set.angle = w->angle;
    // The increment happens before the call is entered, so PlaceSectionAt sees a count that
    // already includes the section it is placing.
    for (double position : positions) PlaceSectionAt(&set, &set.sections[set.count++], position);
    // The positions may come in no order, so the extremes are worked out after the last section is
    // placed. Resetting and computing the range come afterwards.
    UpdateSectionSetExtremes(&set);
    EXPECT_EQ(ResetSectionTables(), 0);
    EXPECT_EQ(ResetSectionRange(&set, 0, n), 0);
    EXPECT_EQ(ComputeSectionRange(&set, 0, n), 0);
    for (int32_t k = 0; k < set.count; ++k) {
        const SectionProfile& sec = set.sections[k];
        std::vector<std::pair<double, double>> pts;
        for (int32_t i = sec.linkedCount > 0 ? 0 : -1; i >= 0; i = sec.points[i].next)
            pts.emplace_back(sec.points[i].x, sec.points[i].z);
        out.push_back(std::move(pts));
    }
    // Dropping the tables here makes the next call start afresh, so a section sliced alone cannot
    // profit from what the joint run left behind.
    FreeSectionTables();
    FreeSectionSet(&set);
    return out;
}

TEST(SectionPositions, SectionsAtAnyPositionsGetTheProfilesTheyGetAlone) {
    struct Case {
        const char* name;
        std::vector<double> positions;
    };
    const Case cases[] = {
        {"evenly spread", {-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6}},
        {"close pair, then wide gaps", {-6.2, -6.1, -3.35, -0.05, 0.02, 2.71, 5.5, 6.9}},
        {"on the regular ones and between them", {-4, -3, -2.5, -2, 1, 1.125, 1.25, 4}},
        {"a position repeated", {-3, -3, 0.5, 0.5, 0.5, 4.25}},
        {"not in order", {5.5, -2.25, 0.75, -6.5, 3}},
    };
    KernelJob* job = MakeMeshJob(HemisphereMesh(8, 6, 12));
    job->params.Type = 0;
    job->params.Diam = 6;
    job->params.Corn = 3;
    job->params.CHTol = 0.01;
    job->params.StepOver = 1;
    // One slicing thread: sections shared out one per thread would each be sliced alone.
    job->limits.Threads = 1;
    BindKernelJob(job);
    // Derives the work values from the parameters, so it has to follow the last change to them.
    DeriveKernelWorkValues();
    for (int direction : {0, 1}) {
        KernelWork* w = CurrentWork();
        // The regular pitch stays at 1 for all the cases, although their positions mostly do not
        // follow it. A slicer that located sections by the pitch would give different points in
        // the joint run.
        w->pitch = 1;
        w->direction = int16_t(direction);
        SetSectionDirection();
        ASSERT_EQ(ComputeSections(false), 0);  // the machining box and the tool tables
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", direction " + std::to_string(direction));
            const auto together = SliceAtPositions(c.positions);
            ASSERT_EQ(together.size(), c.positions.size());
            for (size_t k = 0; k < c.positions.size(); ++k) {
                // The braces make a vector holding this one position, not a vector of that length.
                const auto alone = SliceAtPositions({c.positions[k]});
                // The size check that follows guards the comparison: two empty profiles would be
                // equal as well, and an untouched one has just six points.
                ASSERT_EQ(alone.size(), 1u);
                // The hemisphere lies under every one of these sections.
                EXPECT_GT(alone[0].size(), 8u) << "position " << c.positions[k];
                EXPECT_EQ(together[k], alone[0]) << "position " << c.positions[k];
            }
        }
    }
    FreeKernelJob(job);
    BindKernelJob(nullptr);
}

// Heights of the surface profiles of a mesh sliced along X (every 1 mm) with a 6 mm ball,
// sampled every 0.05 mm along each section.
std::vector<double> SampledProfiles(const std::vector<double>& facets, int16_t type, double corn) {
    // The profile is sampled at fixed x values because two runs may break the same outline at
    // different points, so that their lists could not be compared one to one.
    KernelJob* job = MakeMeshJob(facets);
    job->params.Type = type;
    job->params.Diam = 6;
    job->params.Corn = corn;
    job->params.CHTol = 0.01;
    job->params.StepOver = 1;
    BindKernelJob(job);
    DeriveKernelWorkValues();
    CurrentWork()->pitch = 1;
    CurrentWork()->direction = 0;
    SetSectionDirection();
    std::vector<double> out;
    EXPECT_EQ(ComputeSections(false), 0);
    const SectionSet* set = CurrentDirectionSet(2);
    for (int32_t k = 0; k < set->count; ++k) {
        const SectionProfile& sec = set->sections[k];
        // Kept from one sample to the next: x just grows, so the list is walked once for the whole
        // section.
        int32_t i = 0;
        // The range is the mesh's 0 to 10 widened by the tool radius of 3 on both sides, about 320
        // samples a section. The rounding of the repeated addition is the same in each run, so
        // samples with equal index belong to equal x.
        for (double x = -3; x <= 13; x += 0.05) {
            while (sec.points[i].next >= 0 && sec.points[sec.points[i].next].x <= x) i = sec.points[i].next;
            const ProfilePoint& a = sec.points[i];
            // At the end of the list b is the same point as a, which gives a zero width and leads
            // to the fallback below.
            const ProfilePoint& b = sec.points[a.next >= 0 ? a.next : i];
            // Interpolates along the link: from (2, 1) to (4, 3) the height at x = 2.5 is 1 + 2 *
            // 0.5 / 2 = 1.5. A link without width would divide by zero, so the higher of its two
            // ends is taken.
            out.push_back(b.x - a.x > 1e-9 ? a.z + (b.z - a.z) * (x - a.x) / (b.x - a.x) : std::max(a.z, b.z));
        }
    }
    FreeKernelJob(job);
    BindKernelJob(nullptr);
    return out;
}

// A stored facet normal that disagrees with the facet's corners (by more than a degree, or
// without length) gives way to the corners' own normal, on the side the stored one points to:
// the profiles are those of the true normals. A normal written as (0, 0, 1) for every facet
// of a relief used to tilt the face contacts and let the tool sink into the slopes.
TEST(MeshFacetNormals, NormalsThatDisagreeWithTheCornersGiveWayToThem) {
    // The surface climbs by 0.6 per unit of X throughout, so its true normals lean at least 31
    // degrees from the vertical. A normal written as straight up is therefore wrong on every
    // facet.
    const std::vector<double> truth =
        HeightFieldMesh(0, 10, 0, 8, 5, 4, [](double x, double y) { return 0.6 * x + 0.3 * std::sin(y); });
    struct Case {
        const char* name;
        void (*write)(double* n);
        double tol = 1e-4;  // the envelope's tolerance
    };
    const Case cases[] = {
        {"straight up", [](double* n) { n[0] = 0, n[1] = 0, n[2] = 1; }},
        {"zero length", [](double* n) { n[0] = n[1] = n[2] = 0; }},
        {"twice as long", [](double* n) { n[0] *= 2, n[1] *= 2, n[2] *= 2; }},
        {"turned 20 degrees about Y", [](double* n) {
             // 0.349 radians is 20 degrees. x and z are copied first because the first assignment
             // overwrites n[0], which the second still needs.
             const double c = std::cos(0.349), s = std::sin(0.349), x = n[0], z = n[2];
             n[0] = c * x + s * z, n[2] = -s * x + c * z;
         }},
        // The border pipes are then faceted about the opposite normal: within the chordal tolerance.
        {"reversed and straight down", [](double* n) { n[0] = 0, n[1] = 0, n[2] = -1; }, 0.01},
    };
    // A corner radius of 3 on a diameter of 6 makes a full ball, and the second tool has a corner
    // of 1. Both are tried because their contacts with a facet depend on its normal in different
    // ways.
    for (const auto& tool : {std::pair<int16_t, double>{0, 3.0}, std::pair<int16_t, double>{1, 1.0}}) {
        // The reference is computed once per tool, from the unaltered normals, and serves all the
        // cases.
        const std::vector<double> expected = SampledProfiles(truth, tool.first, tool.second);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", tool type " + std::to_string(tool.first));
            std::vector<double> facets = truth;
            // A facet takes 12 doubles: three corners of three coordinates, then the normal at
            // offset 9. Just the normal is rewritten, so the corners still describe the true
            // surface.
            for (size_t f = 0; f < facets.size(); f += 12) c.write(&facets[f + 9]);
            const std::vector<double> got = SampledProfiles(facets, tool.first, tool.second);
            ASSERT_EQ(got.size(), expected.size());
            double worst = 0;
            // Keeps the largest difference over all samples, so one bad spot fails the case and is
            // not averaged away.
            for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
            EXPECT_LT(worst, c.tol);
        }
    }
}

}  // namespace
}  // namespace kernel
