/*
 * Checks the strategies that move a tool along guide curves, from single sections up to complete
 * jobs. A test builds a job from mesh facets and curves, then either calls the steps itself
 * (sections along a polyline, collecting, thinning, emission) or dispatches the job with a recut
 * mode. The job's output callback records what is sent in g_ops, and Runs() turns that record back
 * into cutting runs. Expected values come from plain geometry or from sampling the mesh
 * independently. The capture variables and the bound job are global, so the fixture resets them
 * around each test.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/core/ToolpathOutput.h"
#include "kernel/strategies/CurvePairs.h"
#include "kernel/strategies/GuideProjection.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/PolylineSections.h"
#include "kernel/strategies/Strategies.h"
#include "tests/kernel/strategies/GuideTestModels.h"

namespace kernel {
namespace {

using guidetesting::HeightFieldMesh;
using guidetesting::HemisphereMesh;
using guidetesting::MakeMeshJob;
using guidetesting::ModelSamples;
using Curve = std::vector<std::array<double, 3>>;

// ---------------------------------------------------------------------------------------
// Output capture

struct Op {
    int op, arg;
    double x, y, z;
};
std::vector<Op> g_ops;
int g_failOp = -1;       // operation that answers -7
int g_failAfter = 0;     // ... after this many successful calls of it

int Capture(const double p[3], int32_t arg, int32_t op) {
    // The counter goes down just for the chosen operation. With g_failAfter at 1 the first such
    // call succeeds, and the second and later ones answer -7. A refused call is not recorded, so
    // g_ops holds accepted operations alone.
    if (op == g_failOp && g_failAfter-- <= 0) return -7;
    // The point is read for every operation, so the caller must pass a valid array even when it
    // opens, closes or changes the feed.
    g_ops.push_back({op, arg, p[0], p[1], p[2]});
    return 0;
}

int g_progressCalls = 0;
// Lets the first call through and answers -3 from the second on, so a stop arrives after work has
// begun.
int StopProgress(ProgressState*) { return ++g_progressCalls > 1 ? -3 : 0; }

using Run = std::vector<std::array<double, 3>>;

// The cutting runs: points sent at plunge or cutting feed, split wherever the feed turns rapid.
std::vector<Run> Runs() {
    std::vector<Run> runs;
    int kind = -1;
    bool open = false;
    for (const Op& o : g_ops) {
        if (o.op == kOutputFeedKind) {
            kind = o.arg;
            // A change from plunge to cutting feed leaves the run open, so the point reached by
            // plunging is the first point of its run. A run is created at its first point, and a
            // feed change without points adds no empty run.
            if (kind == kFeedRapid) open = false;
        } else if (o.op == kOutputPoint && kind != kFeedRapid) {
            if (!open) runs.emplace_back();
            open = true;
            runs.back().push_back({o.x, o.y, o.z});
        }
    }
    return runs;
}

int CountOps(int op) {
    int n = 0;
    for (const Op& o : g_ops) n += o.op == op;
    return n;
}

bool AllFinite() {
    for (const Op& o : g_ops)
        if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.z)) return false;
    return true;
}

// Fills a model slot with one string entity per curve, numbered from 100. Slot 4 holds the guide
// curves and slot 3 the boundaries of the allowed regions. Entities are written from index 0, so
// the slot should be empty beforehand.
void SetCurves(KernelJob* job, int slot, const std::vector<Curve>& curves) {
    GeomModel& m = job->models[slot];
    std::vector<int32_t> numbers(curves.size());
    for (size_t i = 0; i < curves.size(); ++i) numbers[i] = int32_t(100 + i);
    AddModelEntities(m, int(curves.size()), numbers.data(), 0);
    for (int k = 0; k < 3; ++k) {
        // The box starts inverted so that the first point sets both of its ends. If no curve has a
        // point it stays inverted, with min above max.
        m.min[k] = 1e300;
        m.max[k] = -1e300;
    }
    for (size_t i = 0; i < curves.size(); ++i) {
        GeomEntity& e = m.entities[i];
        e.geom.kind = kKindString;
        // The count is stored apart from the flat x, y, z list and must match it, at three values
        // per point.
        e.geom.curve.pointCount = int32_t(curves[i].size());
        for (const auto& p : curves[i]) {
            e.geom.curve.points.insert(e.geom.curve.points.end(), p.begin(), p.end());
            for (int k = 0; k < 3; ++k) {
                m.min[k] = std::fmin(m.min[k], p[size_t(k)]);
                m.max[k] = std::fmax(m.max[k], p[size_t(k)]);
            }
        }
    }
}

// Puts one mesh element into a model slot (the containment surfaces, slot 1).
void SetMesh(KernelJob* job, int slot, const std::vector<double>& facets) {
    testing::SetMeshModel(job, slot, 50, facets);
}

// Spaces n points evenly from one end to the other, both ends included. n must be at least 2,
// since the step divides by n - 1.
Curve Line(double x0, double y0, double x1, double y1, int n = 2, double z = 0) {
    Curve c;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / (n - 1);
        c.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, z});
    }
    return c;
}

// Returns n + 1 points, the last one repeating the first to close the curve. The two agree up to
// the rounding of sine and cosine, not bit for bit.
Curve Circle(double r, int n) {
    Curve c;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * 3.141592653589793 * i / n;
        c.push_back({r * std::cos(a), r * std::sin(a), 0});
    }
    return c;
}

Curve Square(double x0, double y0, double x1, double y1) {
    return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}};
}

// Owns one job at a time and readies the kernel's global state around it. Tests that loop over
// cases call SetUp and TearDown themselves, so both have to stand being run several times within
// one test.
class GuideCurvesTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterKernelStrategies();
        ResetPointEmitter();
        g_ops.clear();
        // No operation code used here is -1, so no call fails until a test chooses one.
        g_failOp = -1;
        g_failAfter = 0;
        g_progressCalls = 0;
    }
    void TearDown() override {
        // job_ still holds the freed pointer afterwards. A test that calls TearDown by hand must
        // set it to null or build a new job before the framework's own TearDown runs, or the job
        // would be freed twice.
        if (job_) FreeKernelJob(job_);
        BindKernelJob(nullptr);
        ReleaseCurveBuffers();
    }
    // A job on the given facets (none: an empty surface model), ball tool of 6 mm.
    KernelJob* Make(const std::vector<double>& facets) {
        // The fixture keeps ownership of the job. Calling Make again without a TearDown in between
        // would lose the previous one.
        job_ = facets.empty() ? CreateKernelJob() : MakeMeshJob(facets);
        job_->modelsPrepared = true;
        MachParams& p = job_->params;
        p.Type = 0;
        p.Diam = 6;
        // A corner radius of half the diameter makes the tool a ball. With ToolTip off, heights
        // are those of the ball's centre, so on a plane at z 0 the path lies at z 3.
        p.Corn = 3;
        p.StepOver = 1;
        p.CHTol = 0.01;
        p.ToolTip = false;
        // Both planes lie well above the test parts, so a point at z 50 in the output is a raised
        // one and not a cut.
        p.ClearPlaneZabs = 50;
        p.ApproachPlaneZabs = 50;
        job_->callbacks.output = Capture;
        return job_;
    }
    // Binds the job and readies the section tables, as a strategy does before slicing.
    void Ready() {
        // The binding comes first because the following calls take no job and work on the bound
        // one. Models must already be in place, since the section tables are prepared from the
        // job's state at this moment.
        BindKernelJob(job_);
        DeriveKernelWorkValues();
        KernelWork* w = CurrentWork();
        w->pitch = 1;
        SetWorkingDirection(0, 0);
        ASSERT_EQ(PrepareSectionPlanes(), 0);
    }
    int Dispatch(int recutMode) {
        // The recut mode selects the strategy: 4 drops guide curves onto the part, 6 fills the
        // band between a pair of curves.
        job_->params.RecutMode = int16_t(recutMode);
        return KernelDispatch(job_);
    }
    KernelJob* job_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Sections along a polyline

TEST_F(GuideCurvesTest, SectionsFollowTheSegmentsAndSkipShortOnes) {
    Make({});
    Ready();
    struct Case {
        std::vector<double> points;
        std::vector<double> angles;
    };
    // Angles are headings in degrees from 0 up to 360. From (10, 0) to (10, -10) the heading is
    // -90, given as 270. In the fourth case (-2, 4, 0) to (-2, 4, 1) differs in height alone, has
    // no length in plan and gets no section.
    const Case cases[] = {
        {{0, 0, 0, 0.00005, 0, 0}, {}},                               // closer than 0.0001: no section
        {{0, 0, 0}, {}},                                               // a single point
        {{0, 0, 0, 10, 0, 0, 10, -10, 0}, {0, 270}},
        {{1, 1, 0, 1, 1, 0, -2, 4, 0, -2, 4, 1, -2, 1, 0}, {135, 270}},  // repeated points skipped
        {{0, 0, 0, 0, 5, 0, -5, 5, 0}, {90, 180}},
    };
    for (const Case& c : cases) {
        SectionSet set;
        InitSectionSet(&set);
        ASSERT_EQ(SectionsAlongPolyline(&set, c.points.data(), int32_t(c.points.size() / 3), false), 0);
        ASSERT_EQ(set.count, int32_t(c.angles.size()));
        EXPECT_EQ(set.direction, 4);
        EXPECT_EQ(set.modelSlot, 2);
        for (int32_t k = 0; k < set.count; ++k) {
            const SectionProfile& s = set.sections[k];
            EXPECT_EQ(s.direction, 3);
            EXPECT_NEAR(s.angle, c.angles[size_t(k)], 1e-9);
            EXPECT_EQ(s.state, kSectionComputed);
            // The section's line passes through its segment's ends.
            const double a = s.angle * 3.141592653589793 / 180, co = std::cos(a), si = std::sin(a);
            EXPECT_LT(s.absStart, s.absEnd);
            // Turns the section's own coordinates, distance along its line and offset from the
            // origin, back into x and y. For the segment from (10, 0) to (10, -10) the angle is
            // 270, the position 10, and the distance runs from 0 to 10.
            const double x0 = co * s.absStart - si * s.position, y0 = si * s.absStart + co * s.position;
            const double x1 = co * s.absEnd - si * s.position, y1 = si * s.absEnd + co * s.position;
            // The box is ordered min x, min y, max x, max y, while a section may run toward
            // smaller x. The start is therefore compared with whichever side of the box it lies
            // on.
            EXPECT_NEAR(x0, std::fmin(x0, x1) == x0 ? s.xyBox[0] : s.xyBox[2], 1e-9);
            EXPECT_NEAR(std::fmin(y0, y1), s.xyBox[1], 1e-9);
            EXPECT_NEAR(std::fmax(x0, x1), s.xyBox[2], 1e-9);
            EXPECT_NEAR(std::fmax(y0, y1), s.xyBox[3], 1e-9);
        }
        FreeSectionSet(&set);
    }
}

TEST_F(GuideCurvesTest, WithTheFloorOnAnEmptyRegionGivesThePolylineItself) {
    Make({});
    Ready();
    const double pts[] = {0, 0, 1, 5, 0, 2, 5, 5, 0.5, 2, 8, -1};
    SectionSet set;
    InitSectionSet(&set);
    // The last argument makes the polyline's own heights a lower limit. With no surface above
    // them, the profile has to reproduce the heights 1, 2, 0.5 and -1 exactly.
    ASSERT_EQ(SectionsAlongPolyline(&set, pts, 4, true), 0);
    ASSERT_EQ(CollectPolylineToolpath(&set), 0);
    EXPECT_EQ(set.count, 0);  // freed
    const PolylineToolpath& list = CurrentPolylineToolpath();
    ASSERT_EQ(list.count, 5);
    // Approached from the clearance height above the first point.
    EXPECT_DOUBLE_EQ(list.points[2], 50);
    // List points take four doubles each, and the index is shifted by one to step over the
    // approach point.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(list.points[size_t(i + 1) * 4 + size_t(k)], pts[i * 3 + k], 1e-9) << i;
    for (int i = 0; i < list.count; ++i) EXPECT_EQ(list.points[size_t(i) * 4 + 3], 0);
}

TEST_F(GuideCurvesTest, WithoutTheFloorAnEmptyRegionDropsToTheBoxFloor) {
    Make({});
    Ready();
    const double pts[] = {0, 0, 1, 5, 0, 2};
    SectionSet set;
    InitSectionSet(&set);
    ASSERT_EQ(SectionsAlongPolyline(&set, pts, 2, false), 0);
    ASSERT_EQ(CollectPolylineToolpath(&set), 0);
    const PolylineToolpath& list = CurrentPolylineToolpath();
    // At least the approach point and the two ends of the segment. The loop below starts at 1
    // because the approach is at the clearance height, not on the floor.
    ASSERT_GE(list.count, 3);
    for (int i = 1; i < list.count; ++i) EXPECT_DOUBLE_EQ(list.points[size_t(i) * 4 + 2], CurrentWork()->box[2]);
}

// The polyline route never lets the tool into the part, for every tool shape, along paths at
// several headings across a dome, and its contacts really touch the part.
struct ToolCase {
    // A tool shape for the parameterised test. Half the diameter and the corner radius together
    // describe the profile: equal for the ball, 0 for the flat tool, and in between for the
    // rounded corner.
    const char* name;
    int16_t type;
    double diam, corn;
};
class PolylineNoGouge : public GuideCurvesTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(PolylineNoGouge, ProfilesAlongPathsNeverGouge) {
    const ToolCase tool = GetParam();
    const std::vector<double> facets = HemisphereMesh(8, 6, 12);
    Make(facets);
    job_->params.Type = tool.type;
    job_->params.Diam = tool.diam;
    job_->params.Corn = tool.corn;
    Ready();
    // An independent sampling of the same facets. A positive penetration means the tool is inside
    // the part and a negative one is the gap left to it.
    const ModelSamples samples(facets, 0.1);
    const double R = tool.diam / 2, r = tool.corn, tol = 0.015;
    // A diagonal, a bent path and an arc across the dome.
    std::vector<std::vector<double>> paths = {{-11, -9, 0, 10, 11, 0},
                                              {-12, 2, 0, -1, 1, 0, 3, -6, 0, 12, -7, 0}};
    // 25 points on a circle of radius 6 around (-1, 0), sweeping 3.3 radians, a little over half a
    // turn. Its 24 short segments give sections at many headings.
    std::vector<double> arc;
    for (int i = 0; i <= 24; ++i) {
        const double a = 3.3 * i / 24;
        arc.insert(arc.end(), {6 * std::cos(a) - 1, 6 * std::sin(a), 0});
    }
    paths.push_back(arc);
    int contacts = 0;
    for (const auto& path : paths) {
        SectionSet set;
        InitSectionSet(&set);
        ASSERT_EQ(SectionsAlongPolyline(&set, path.data(), int32_t(path.size() / 3), false), 0);
        for (int32_t k = 0; k < set.count; ++k) {
            const SectionProfile& sec = set.sections[k];
            const double a = sec.angle * 3.141592653589793 / 180, c = std::cos(a), s = std::sin(a);
            auto world = [&](double x, double z, double* out) {
                out[0] = c * x - s * sec.position;
                out[1] = s * x + c * sec.position;
                out[2] = z;
            };
            int32_t prev = -1;
            // Profile points form a chain through their next indices, from index 0 until a
            // negative one. Their order in the array is not the order of travel, so the list must
            // not be walked by position.
            for (int32_t i = 0; i >= 0; prev = i, i = sec.points[i].next) {
                const ProfilePoint& p = sec.points[i];
                ASSERT_FALSE(std::isnan(p.x) || std::isnan(p.z));
                // Points this far out are not compared with the part. The loop still makes such a
                // point prev, which is why the pair check further down tests q against the same
                // limits.
                if (p.z > 1e9 || std::fabs(p.x) > 1e9) continue;
                double at[3];
                world(p.x, p.z, at);
                const double pen = samples.Penetration(at, R, r);
                EXPECT_LE(pen, tol) << "gouge at " << at[0] << " " << at[1] << " " << at[2];
                // A tool held high above the part would pass the gouge check, so surface points
                // must also come within 0.015 + 0.05 = 0.065 of touching. Points followed by a
                // vertical step are left out through the 1e-3 condition on the next point.
                if (p.source == 2 && p.kind <= kPointVertex && p.next >= 0 && sec.points[p.next].x - p.x > 1e-3) {
                    ++contacts;
                    EXPECT_GE(pen, -(tol + 0.05)) << "off the part at " << at[0] << " " << at[1];
                }
                if (prev >= 0) {
                    const ProfilePoint& q = sec.points[prev];
                    if (q.z < 1e9 && std::fabs(q.x) < 1e9 && p.x - q.x > 1e-3) {
                        // The tool moves straight between two points, and over a convex dome that
                        // chord sags below the true path. Both ends can be clear while the middle
                        // cuts in, so the midpoint is checked as well.
                        double mid[3];
                        world((p.x + q.x) / 2, (p.z + q.z) / 2, mid);
                        EXPECT_LE(samples.Penetration(mid, R, r), tol) << "gouge between points at " << mid[0];
                    }
                }
            }
        }
        // The collected toolpath points are profile points: they never gouge either.
        ASSERT_EQ(CollectPolylineToolpath(&set), 0);
        const PolylineToolpath& list = CurrentPolylineToolpath();
        for (int32_t i = 0; i < list.count; ++i) {
            const double* q = &list.points[size_t(i) * 4];
            ASSERT_TRUE(std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]));
            EXPECT_LE(samples.Penetration(q, R, r), tol);
        }
    }
    // Without this the contact checks could pass simply because no point qualified for them.
    EXPECT_GT(contacts, 20);
}

INSTANTIATE_TEST_SUITE_P(Tools, PolylineNoGouge,
                         ::testing::Values(ToolCase{"ball", 0, 6, 3}, ToolCase{"flat", 2, 6, 0},
                                           ToolCase{"corner", 1, 6, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Thinning and emission

TEST_F(GuideCurvesTest, ThinningKeepsCornersTurnsAndPointsOffTheLine) {
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> in, out;
    };
    // The tolerance is 0.01, so offsets of 0.002 and 0.005 disappear while 0.05 stays. In the
    // near-duplicate case the final point wins over its neighbour, because the ends of the path
    // are kept. On the way out and back, start and end coincide and the whole path is collinear,
    // yet dropping (10, 0, 0) would lose the entire movement.
    const Case cases[] = {
        {"collinear within the tolerance",
         {{0, 0, 0}, {1, 0.002, 0}, {2, -0.002, 0}, {3, 0, 0.005}, {4, 0, 0}},
         {{0, 0, 0}, {4, 0, 0}}},
        {"a point off the line stays", {{0, 0, 0}, {1, 0.05, 0}, {2, 0, 0}}, {{0, 0, 0}, {1, 0.05, 0}, {2, 0, 0}}},
        {"a corner stays", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}}, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}},
        {"a height change counts", {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}}},
        {"near duplicates go", {{0, 0, 0}, {0.00001, 0, 0}, {1, 0, 0}, {1, 0.00002, 0}}, {{0, 0, 0}, {1, 0.00002, 0}}},
        {"a way out and back keeps its turning point",
         {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {5, 0, 0}, {0, 0, 0}},
         {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}},
        {"a single point", {{1, 2, 3}}, {{1, 2, 3}}},
    };
    for (const Case& c : cases) {
        PolylineToolpath list;
        for (const auto& p : c.in) list.points.insert(list.points.end(), {p[0], p[1], p[2], 0});
        list.count = int32_t(c.in.size());
        ASSERT_EQ(ThinPolylinePoints(&list, 0.01), 0);
        ASSERT_EQ(list.count, int32_t(c.out.size())) << c.name;
        for (size_t i = 0; i < c.out.size(); ++i)
            for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(list.points[i * 4 + size_t(k)], c.out[i][size_t(k)]) << c.name;
    }
}

TEST_F(GuideCurvesTest, EmissionApproachesPlungesCutsAndRisesPerRunInWorldCoordinates) {
    Make({});
    Ready();
    job_->params.CHTol = 0.01;
    SetPolylineApproachHeight(50);
    // Work in another direction: the list's world points must still pass unchanged.
    SetWorkingDirection(3, 30);
    PolylineToolpath& list = CurrentPolylineToolpath();
    list.count = 0;
    list.points.clear();
    // Two runs separated by points at the approach height 50. The last point, at z 60, is not
    // sent: the second run ends with a rise straight above its last cut point, to (6, 5, 50).
    const double pts[][3] = {{0, 0, 50}, {0, 0, 1}, {1, 0, 2}, {2, 1, 2}, {2, 1, 50}, {5, 5, 50}, {5, 5, 3}, {6, 5, 3}, {7, 7, 60}};
    for (const auto& p : pts) list.points.insert(list.points.end(), {p[0], p[1], p[2], 0});
    list.count = 9;
    ASSERT_EQ(OpenToolpathOutput(), 0);
    ASSERT_EQ(EmitPolylineToolpath(), 0);
    ASSERT_EQ(CloseToolpathOutput(), 0);
    EXPECT_EQ(CurrentWork()->direction, 3);
    EXPECT_DOUBLE_EQ(CurrentWork()->angle, 30);
    struct Want {
        int op, arg;
        double x, y, z;
    };
    // Operation 0 opens, 1 closes, 2 sets the feed (0 rapid, 2 plunge, 1 cutting) and 4 is a
    // point. Each run is a rapid to the approach height, a plunge to the first cut point, cutting
    // moves, and a rapid rise.
    const Want want[] = {{0, 0, 0, 0, 0},  {2, 0, 0, 0, 0},  {4, 0, 0, 0, 50}, {2, 2, 0, 0, 0},  {4, 0, 0, 0, 1},
                         {2, 1, 0, 0, 0},  {4, 0, 1, 0, 2},  {4, 0, 2, 1, 2},  {2, 0, 0, 0, 0},  {4, 0, 2, 1, 50},
                         {2, 0, 0, 0, 0},  {4, 0, 5, 5, 50}, {2, 2, 0, 0, 0},  {4, 0, 5, 5, 3},  {2, 1, 0, 0, 0},
                         {4, 0, 6, 5, 3},  {2, 0, 0, 0, 0},  {4, 0, 6, 5, 50}, {1, 0, 0, 0, 0}};
    // Feed-kind changes to a kind already current are not sent twice.
    std::vector<Want> expected;
    int kind = -1;
    // The rise of the first run and the approach of the second are both rapid, so one of the 19
    // listed rows drops out and 18 operations are expected.
    for (const Want& w : want) {
        if (w.op == 2) {
            if (w.arg == kind) continue;
            kind = w.arg;
        }
        expected.push_back(w);
    }
    ASSERT_EQ(g_ops.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_ops[i].op, expected[i].op) << i;
        EXPECT_EQ(g_ops[i].arg, expected[i].arg) << i;
        if (expected[i].op == 4) {
            EXPECT_NEAR(g_ops[i].x, expected[i].x, 1e-12) << i;
            EXPECT_NEAR(g_ops[i].y, expected[i].y, 1e-12) << i;
            EXPECT_NEAR(g_ops[i].z, expected[i].z, 1e-12) << i;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Guide-curve projection

TEST_F(GuideCurvesTest, EmptyProjectionModelOpensAndClosesOnly) {
    Make(HemisphereMesh(8, 4, 8));
    EXPECT_EQ(Dispatch(4), 0);
    ASSERT_EQ(g_ops.size(), 2u);
    // With no guide curve in slot 4 the strategy still brackets its empty output properly.
    EXPECT_EQ(g_ops[0].op, kOutputOpen);
    EXPECT_EQ(g_ops[1].op, kOutputClose);
}

TEST_F(GuideCurvesTest, CurveOverTheDomeIsDroppedOntoIt) {
    const std::vector<double> facets = HemisphereMesh(8, 6, 12);
    Make(facets);
    SetCurves(job_, 4, {Line(-12, 0.5, 12, 0.5, 7)});
    ASSERT_EQ(Dispatch(4), 0);
    ASSERT_TRUE(AllFinite());
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    const ModelSamples samples(facets, 0.1);
    int onPart = 0;
    for (const auto& p : runs[0]) {
        // Dropping a curve changes heights and leaves the plan position alone, so y stays at the
        // curve's 0.5.
        EXPECT_NEAR(p[1], 0.5, 1e-9);
        const double pen = samples.Penetration(p.data(), 3, 3);
        EXPECT_LE(pen, 0.015);
        if (p[2] > job_->work.box[2] + 0.1) {
            // Off the floor, every point sent is a contact: the tool rides on the dome.
            EXPECT_GE(pen, -0.07) << p[0];
            ++onPart;
        }
    }
    // Makes sure the contact check above was reached by a good number of points, and not skipped
    // because the path stayed on the floor.
    EXPECT_GT(onPart, 20);
    EXPECT_GT(runs[0].front()[0], -12.01);
    EXPECT_LT(runs[0].back()[0], 12.01);
    EXPECT_EQ(g_ops.back().op, kOutputClose);
    EXPECT_EQ(job_->work.direction, 0);
    EXPECT_EQ(PolylineProgressSpan(), 0);
}

TEST_F(GuideCurvesTest, ContainmentSurfacesAreMergedInAndLiftTheToolOverThem) {
    // The part is a plane at z 0; a containment plate at z 2 covers x in [2, 6]. Wherever the
    // tool would touch the plate, the path rises to the clearance height.
    Make(HeightFieldMesh(-10, 10, -5, 5, 4, 2, [](double, double) { return 0.0; }));
    // The plate goes in before Ready(), which prepares the work values and section tables from the
    // models present.
    SetMesh(job_, 1, HeightFieldMesh(2, 6, -5, 5, 2, 2, [](double, double) { return 2.0; }));
    Ready();
    const double pts[] = {-8, 0, 0, 0, 0, 0, 8, 0, 0};
    SectionSet set;
    InitSectionSet(&set);
    ASSERT_EQ(SectionsAlongPolyline(&set, pts, 3, false), 0);
    ASSERT_EQ(CollectPolylineToolpath(&set), 0);
    const PolylineToolpath& list = CurrentPolylineToolpath();
    ASSERT_GE(list.count, 4);
    int cut = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        const double* q = &list.points[size_t(i) * 4];
        if (q[2] == 50) continue;
        ++cut;
        EXPECT_NEAR(q[2], 3, 0.02);      // ball centre on the part
        // The ball's centre runs at z 3, one above the plate. It meets the edge at x 2 when the
        // horizontal distance is sqrt(9 - 1) = 2.83, so cutting has to stop at about x -0.83. On
        // the far side the ball would come free at 6 + 2.83 = 8.83, past the curve's end at 8, so
        // no second stretch follows.
        EXPECT_LE(q[0], 2 - std::sqrt(8.0) + 0.01);  // where the ball reaches the plate's edge
    }
    EXPECT_GE(cut, 2);
    EXPECT_EQ(list.points[size_t(list.count - 1) * 4 + 2], 50);  // lifted at the plate
}

TEST_F(GuideCurvesTest, TheCoreSeamLaysPolylineSectionsOnceRegistered) {
    Make(HemisphereMesh(8, 4, 8));
    Ready();
    const double pts[] = {-9, 0, 0, 0, 0, 0, 0, 9, 0};
    SectionSet set;
    InitSectionSet(&set);
    // Goes through the core's entry point instead of the strategy function; the strategies
    // registered in SetUp stand behind it. The final 1 is the floor switch.
    ASSERT_EQ(ProfileAlongPolyline(&set, pts, 3, 1), 0);
    EXPECT_EQ(set.count, 2);
    EXPECT_EQ(set.direction, 4);
    // The floor switch reached the sections: nothing lies below the polyline's height 0.
    for (int32_t k = 0; k < set.count; ++k)
        for (int32_t i = 0; i >= 0; i = set.sections[k].points[i].next) EXPECT_GE(set.sections[k].points[i].z, -1e-9);
    FreeSectionSet(&set);
}

TEST_F(GuideCurvesTest, LaceModeThreeKeepsTheToolAtTheCurveWhenItIsAboveThePart) {
    for (int lace : {3, 0}) {
        SetUp();
        const std::vector<double> facets = HemisphereMesh(8, 6, 12);
        Make(facets);
        job_->params.LaceMode = int16_t(lace);
        // The curve runs at z 20 over a dome of radius 8. With LaceMode 3 the ball's centre stays
        // at 20; otherwise it comes down to at most 8 + 3 = 11.
        SetCurves(job_, 4, {Line(-2, 0, 2, 0, 2, 20)});
        ASSERT_EQ(Dispatch(4), 0);
        const auto runs = Runs();
        ASSERT_EQ(runs.size(), 1u);
        for (const auto& p : runs[0]) {
            if (lace == 3) {
                EXPECT_NEAR(p[2], 20, 1e-9);
            }
            else
                EXPECT_LT(p[2], 11.01);
        }
        TearDown();
        // The framework calls TearDown once more after the test, and it must not see the freed
        // job.
        job_ = nullptr;
    }
}

TEST_F(GuideCurvesTest, ContainmentSplitsARunAndHidesACurveOutsideIt) {
    Make(HeightFieldMesh(-12, 12, -6, 6, 6, 3, [](double, double) { return 1.0; }));
    // Two allowed regions with a forbidden gap between them.
    SetCurves(job_, 3, {Square(-10, -5, -2, 5), Square(2, -5, 10, 5)});
    SetCurves(job_, 4, {Line(-8, 0, 8, 0, 2), Line(-8, 5.5, 8, 5.5, 2)});
    // Kept different from the clearance height of 50, so that the points counted at z 50 below
    // show which of the two heights the rises use.
    job_->params.ApproachPlaneZabs = 20;
    ASSERT_EQ(Dispatch(4), 0);
    const auto runs = Runs();
    // The first curve: two runs, one per region; the second lies outside both: nothing.
    ASSERT_EQ(runs.size(), 2u);
    // The allowed regions end at x -2 and begin again at x 2, so the cut has to stop and resume
    // there, give or take 0.1.
    EXPECT_LT(runs[0].back()[0], -1.9);
    EXPECT_GT(runs[1].front()[0], 1.9);
    for (const auto& run : runs)
        for (const auto& p : run) {
            EXPECT_NEAR(p[1], 0, 1e-9);
            EXPECT_NEAR(p[2], 4, 0.02);  // ball centre on the plane at z 1
        }
    // Between the runs the tool rises to the clearance height, then comes down again.
    int rises = 0;
    for (const Op& o : g_ops) rises += o.op == kOutputPoint && o.z == 50;
    // Each of the two runs contributes an approach from above and a rise at its end.
    EXPECT_GE(rises, 4);
}

TEST_F(GuideCurvesTest, DegenerateCurvesGiveNoToolpathAndNoError) {
    struct Case {
        const char* name;
        std::vector<Curve> curves;
        double clear;
    };
    // None of these curves has a segment with length in plan, so there is no heading to lay a
    // section along. That counts as nothing to do: the output is opened and closed and the result
    // is 0.
    const Case cases[] = {
        {"zero length", {Curve{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}}, 50},
        {"single point", {Curve{{1, 1, 0}}}, 50},
        {"no point", {Curve{}}, 50},
    };
    for (const Case& c : cases) {
        SetUp();
        Make(HemisphereMesh(8, 6, 12));
        job_->params.ClearPlaneZabs = c.clear;
        SetCurves(job_, 4, c.curves);
        EXPECT_EQ(Dispatch(4), 0) << c.name;
        EXPECT_EQ(CountOps(kOutputPoint), 0) << c.name;
        EXPECT_EQ(g_ops.back().op, kOutputClose) << c.name;
        TearDown();
        job_ = nullptr;
    }
}

TEST_F(GuideCurvesTest, CurveOutsideTheModelRunsOnTheBoxFloor) {
    Make(HemisphereMesh(8, 4, 8));
    // The curve lies wholly beside the dome of radius 8, where the tool has nothing to touch.
    SetCurves(job_, 4, {Line(30, 30, 40, 35, 3)});
    ASSERT_EQ(Dispatch(4), 0);
    ASSERT_TRUE(AllFinite());
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    for (const auto& p : runs[0]) EXPECT_DOUBLE_EQ(p[2], job_->work.box[2]);
}

TEST_F(GuideCurvesTest, FailuresOfOutputAndProgressEndTheStrategyAndCloseTheOutput) {
    // A failing point: the code comes back and the output is still closed.
    Make(HemisphereMesh(8, 4, 8));
    SetCurves(job_, 4, {Line(-12, 0, 12, 0)});
    g_failOp = kOutputPoint;
    // The first point is accepted and the second fails, so the error strikes in the middle of the
    // output.
    g_failAfter = 1;
    EXPECT_EQ(Dispatch(4), -7);
    EXPECT_EQ(g_ops.back().op, kOutputClose);
    // A failing open: nothing else is sent.
    TearDown();
    SetUp();
    Make(HemisphereMesh(8, 4, 8));
    SetCurves(job_, 4, {Line(-12, 0, 12, 0)});
    g_failOp = kOutputOpen;
    EXPECT_EQ(Dispatch(4), -7);
    // The refused open is not recorded, and an empty list shows that no close was sent for an
    // output that had not opened.
    EXPECT_TRUE(g_ops.empty());
    // A stop asked through the progress callback.
    TearDown();
    SetUp();
    Make(HemisphereMesh(8, 4, 8));
    // Two curves give the strategy reason to report progress more than once, which StopProgress
    // needs before it answers -3.
    SetCurves(job_, 4, {Line(-12, 0, 12, 0), Line(-12, 3, 12, 3)});
    job_->callbacks.progress = StopProgress;
    EXPECT_EQ(Dispatch(4), -3);
    EXPECT_EQ(g_ops.back().op, kOutputClose);
}

// ---------------------------------------------------------------------------------------
// Curve pairs

TEST_F(GuideCurvesTest, PitchFollowsTheToolShapeWithVarStep) {
    struct Case {
        bool varStep;
        int16_t type;
        double diam, corn, chtol, radius;
    };
    // A radius of -1 marks the case where StepOver itself is the pitch. Otherwise the pitch is the
    // distance between passes that leaves a ridge of height CHTol: for radius 3, sqrt(0.01 * 5.99)
    // = 0.245. Small corners are raised to 0.6 for a diameter of 6. In the last row a radius of
    // 0.005 would make 2r - h zero and so the pitch too, and 0.01 is expected instead.
    const Case cases[] = {
        {false, 0, 6, 3, 0.01, -1},    {true, 0, 6, 3, 0.01, 3},     {true, 1, 6, 1, 0.01, 1},
        {true, 1, 6, 0.5, 0.01, 0.6},  {true, 2, 6, 0, 0.01, 0.6},   {true, 7, 6, 0, 0.01, 3},
        {true, 2, 0.05, 0, 0.01, 0.01},
    };
    for (const Case& c : cases) {
        MachParams p;
        p.VarStep = c.varStep;
        p.Type = c.type;
        p.Diam = c.diam;
        p.Corn = c.corn;
        p.CHTol = c.chtol;
        p.StepOver = 0.7;
        const double want = c.radius < 0 ? 0.7 : std::sqrt(c.chtol * (2 * c.radius - c.chtol));
        EXPECT_NEAR(CurvePairPitch(p), want, 1e-12) << c.type << " " << c.corn;
    }
}

TEST_F(GuideCurvesTest, TransversalLacedPassesAreSeparateToolpathsAndAThirdCurveIsIgnored) {
    Make(HeightFieldMesh(-2, 12, -2, 8, 7, 5, [](double, double) { return 0.0; }));
    // With VarStep off, CutPlane 1 runs the passes across the band from rail to rail and 0 runs
    // them along it. LaceMode 1 keeps the passes apart.
    job_->params.CutPlane = 1;
    job_->params.LaceMode = 1;
    // The rails have three and two points, so stations have to be spread by length and not taken
    // from the vertices.
    SetCurves(job_, 4, {Line(0, 0, 10, 0, 3), Line(0, 6, 10, 6, 2), Line(0, 20, 10, 20, 2)});
    ASSERT_EQ(Dispatch(6), 0);
    const auto runs = Runs();
    // trunc(10 / 1) + 2 stations on each rail, one pass from each to its facing station.
    ASSERT_EQ(runs.size(), 12u);
    for (size_t g = 0; g < runs.size(); ++g) {
        // Twelve stations leave eleven gaps, so the spacing is 10 / 11 = 0.91, a little below the
        // StepOver of 1, and both ends of the rail are covered.
        const double x = 10.0 * double(g) / 11;
        EXPECT_NEAR(runs[g].front()[0], x, 1e-9);
        EXPECT_NEAR(runs[g].front()[1], 0, 1e-9);
        EXPECT_NEAR(runs[g].back()[0], x, 1e-9);
        EXPECT_NEAR(runs[g].back()[1], 6, 1e-9);
        for (const auto& p : runs[g]) EXPECT_LE(p[1], 6 + 1e-9);  // never toward the third curve
    }
    // Each pass has its own rapid approach from and rise to the approach height.
    int raised = 0;
    for (const Op& o : g_ops) raised += o.op == kOutputPoint && o.z == 50;
    EXPECT_EQ(raised, 2 * 12);
}

TEST_F(GuideCurvesTest, TransversalWithoutLaceIsOneZigzag) {
    Make(HeightFieldMesh(-2, 12, -2, 8, 7, 5, [](double, double) { return 0.0; }));
    job_->params.CutPlane = 1;
    job_->params.LaceMode = 0;
    job_->params.StepOver = 2.5;
    SetCurves(job_, 4, {Line(0, 0, 10, 0), Line(0, 6, 10, 6)});
    ASSERT_EQ(Dispatch(6), 0);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    // trunc(10 / 2.5) + 2 = 6 stations 2 apart: the zigzag turns at each of them and ends
    // on rail 0 (six crossings).
    const auto& r = runs[0];
    ASSERT_EQ(r.size(), 12u);
    for (size_t i = 0; i < r.size(); ++i) {
        // Each station contributes two points, so x advances at every second index while y
        // switches between them: (0, 0), (0, 6), (2, 6), (2, 0), (4, 0) and so on.
        EXPECT_NEAR(r[i][0], 2.0 * double(i / 2), 1e-9) << i;
        EXPECT_NEAR(r[i][1], (i + 1) / 2 % 2 ? 6 : 0, 1e-9) << i;
    }
}

TEST_F(GuideCurvesTest, LongitudinalClosedRailsWithLaceTwoMakeOneSpiral) {
    Make(HeightFieldMesh(-10, 10, -10, 10, 4, 4, [](double, double) { return 0.0; }));
    job_->params.CutPlane = 0;
    job_->params.LaceMode = 2;
    job_->params.StepOver = 1;
    SetCurves(job_, 4, {Circle(3, 36), Circle(8, 36)});
    ASSERT_EQ(Dispatch(6), 0);
    ASSERT_TRUE(AllFinite());
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto& r = runs[0];
    EXPECT_NEAR(std::hypot(r.front()[0], r.front()[1]), 3, 1e-6);
    EXPECT_NEAR(std::hypot(r.back()[0], r.back()[1]), 8, 1e-6);
    // The radius grows steadily along the spiral, never jumping back.
    double prev = 0;
    for (const auto& p : r) {
        const double rad = std::hypot(p[0], p[1]);
        // Between the 36 corners of the polygon the radius dips by up to 8 * (1 - cos 5 degrees) =
        // 0.03, so a small step back is allowed. A return to the inner circle would be far larger.
        EXPECT_GE(rad, prev - 0.06);
        prev = std::max(prev, rad);
    }
}

TEST_F(GuideCurvesTest, LongitudinalOpenRailsGiveOnePassPerBlend) {
    Make(HeightFieldMesh(-2, 12, -2, 8, 7, 5, [](double, double) { return 0.0; }));
    job_->params.CutPlane = 0;
    job_->params.LaceMode = 1;
    job_->params.StepOver = 2;
    SetCurves(job_, 4, {Line(0, 0, 10, 0, 4), Line(0, 6, 10, 6, 3)});
    ASSERT_EQ(Dispatch(6), 0);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 5u);  // trunc(6 / 2) + 2 blends
    // Five blends leave four gaps of 6 / 4 = 1.5, so pass g lies at y 1.5 * g. Since the rails
    // carry four and three points, straight passes also show that points are paired by length
    // along the rails.
    for (size_t g = 0; g < runs.size(); ++g)
        for (const auto& p : runs[g]) EXPECT_NEAR(p[1], 6.0 * double(g) / 4, 1e-9);
}

TEST_F(GuideCurvesTest, VarStepTransversalProvisionalPassesGiveFinalPassesAlongTheRails) {
    // A plane rising across the band: the final passes are StepOver apart measured on it.
    const double slope = 1.0;
    Make(HeightFieldMesh(-2, 12, -2, 8, 7, 5, [&](double, double y) { return slope * y; }));
    job_->params.VarStep = true;
    job_->params.CutPlane = 0;
    job_->params.LaceMode = 1;
    job_->params.StepOver = 1;
    SetCurves(job_, 4, {Line(0, 0, 10, 0), Line(0, 6, 10, 6)});
    ASSERT_EQ(Dispatch(6), 0);
    ASSERT_TRUE(AllFinite());
    const auto runs = Runs();
    // Surface length across the band is 6 * sqrt(2): trunc(8.48) + 2 final passes, the first
    // on rail 0 and the last on rail 1.
    ASSERT_EQ(runs.size(), 10u);
    EXPECT_NEAR(runs.front()[0][1], 0, 1e-9);
    EXPECT_NEAR(runs.back()[0][1], 6, 1e-9);
    for (const auto& run : runs) {
        ASSERT_GE(run.size(), 2u);
        // Each final pass runs along the rails: constant y.
        EXPECT_NEAR(run.front()[1], run.back()[1], 1e-6);
        // The signed difference shows that these passes run in the same direction, toward larger
        // x, rather than alternating.
        EXPECT_NEAR(run.back()[0] - run.front()[0], 10, 1e-6);
    }
    for (size_t j = 1; j < runs.size(); ++j) {
        // Neighbouring passes differ in y and z, so the distance is taken in that plane. Ball
        // centres over a plane lie on a parallel plane, which makes the spacing between centres
        // equal to the spacing on the surface: 8.49 / 9 = 0.94.
        const double d = std::hypot(runs[j][0][1] - runs[j - 1][0][1], runs[j][0][2] - runs[j - 1][0][2]);
        EXPECT_NEAR(d, 6 * std::sqrt(2.0) / 9, 0.05) << j;
    }
}

TEST_F(GuideCurvesTest, VarStepOnClosedRailsMakesOneSpiralOrChainedLoops) {
    for (int lace : {2, 1}) {
        SetUp();
        Make(HeightFieldMesh(-10, 10, -10, 10, 4, 4, [](double, double) { return 0.0; }));
        job_->params.VarStep = true;
        job_->params.CutPlane = 0;  // transversal provisional passes, final passes around the rails
        job_->params.LaceMode = int16_t(lace);
        job_->params.StepOver = 1;
        SetCurves(job_, 4, {Circle(3, 24), Circle(7, 24)});
        ASSERT_EQ(Dispatch(6), 0);
        ASSERT_TRUE(AllFinite());
        const auto runs = Runs();
        // Closed rails give a single run in both modes: LaceMode 1 links its loops here, where
        // open rails would have separate passes.
        ASSERT_EQ(runs.size(), 1u) << lace;
        const auto& r = runs[0];
        EXPECT_NEAR(std::hypot(r.front()[0], r.front()[1]), 3, 0.01);
        EXPECT_NEAR(std::hypot(r.back()[0], r.back()[1]), 7, 0.01);
        double prev = std::hypot(r.front()[0], r.front()[1]);
        int steps = 0;
        for (const auto& p : r) {
            const double rad = std::hypot(p[0], p[1]);
            EXPECT_GE(rad, prev - 0.3) << lace;  // within a loop the polygon's sides dip a little
            // Steps between loops are 4 / 5 = 0.8, well above this limit, while the spiral spreads
            // the same growth over the sides of a whole turn and stays below it.
            if (rad > prev + 0.5) ++steps;
            prev = std::max(prev, rad);
        }
        // A spiral grows on every side; chained loops step out once per loop (4 mm in 5 steps).
        if (lace == 1) {
            EXPECT_EQ(steps, 5);
        } else {
            EXPECT_EQ(steps, 0);
        }
        TearDown();
        job_ = nullptr;
    }
}

TEST_F(GuideCurvesTest, RebuildWithoutLaceIsOneZigzagJoinedAlongTheOuterPasses) {
    Make({});
    Ready();
    job_->params.StepOver = 2.5;
    job_->params.LaceMode = 0;
    // The store has to be sized before its profiles are filled in, and freed at the end because it
    // outlives the test's job.
    ASSERT_EQ(InitCurveProfileStore(3), 0);
    auto& store = CurrentCurveProfileStore();
    for (int k = 0; k < 3; ++k) {
        // Three straight profiles at x 0, 5 and 10, each running from y 0 to 10. Points take four
        // values; the rebuild works out the fourth itself, so it starts at 0.
        store[size_t(k)].points = {5.0 * k, 0, 0, 0, 5.0 * k, 10, 0, 0};
        store[size_t(k)].count = 2;
    }
    SetPolylineApproachHeight(50);
    // The rebuild emits the final passes directly, so the output must be open and the approach
    // height set before it is called.
    ASSERT_EQ(OpenToolpathOutput(), 0);
    ASSERT_EQ(RebuildPassesBySurfaceLength(3), 0);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    // Thinned to the corners: (0, 0) (10, 0) (10, 2) (0, 2) (0, 4) (10, 4) ...
    ASSERT_EQ(runs[0].size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(runs[0][i][0], (i + 1) / 2 % 2 ? 10 : 0, 1e-9) << i;
        EXPECT_NEAR(runs[0][i][1], 2.0 * double(i / 2), 1e-9) << i;
    }
    FreeCurveProfileStore();
}

TEST_F(GuideCurvesTest, DegenerateCurvePairsFinishWithoutNaN) {
    struct Case {
        const char* name;
        std::vector<Curve> curves;
        int16_t cutPlane;
        bool varStep;
        int16_t lace;
        int want;
    };
    const Curve point{{2, 2, 0}};
    const Curve still{{2, 2, 0}, {2, 2, 0}};
    const Case cases[] = {
        {"one curve", {Line(0, 0, 5, 0)}, 1, false, 1, 0},
        {"coincident transversal", {Line(0, 0, 5, 0), Line(0, 0, 5, 0)}, 1, false, 1, 0},
        {"coincident longitudinal", {Line(0, 0, 5, 0), Line(0, 0, 5, 0)}, 0, false, 0, 0},
        {"coincident with VarStep", {Line(0, 0, 5, 0), Line(0, 0, 5, 0)}, 0, true, 1, 0},
        {"zero-length curves", {still, still}, 0, false, 2, 0},
        {"single points, closed", {point, point}, 3, false, 2, 0},
        {"single points with VarStep", {point, Line(0, 0, 5, 0)}, 3, true, 0, 0},
        {"an empty curve", {Curve{}, Line(0, 0, 5, 0)}, 1, false, 1, 0},
        {"an empty curve longitudinal", {Curve{}, Line(0, 0, 5, 0)}, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        Make(HemisphereMesh(8, 4, 8));
        job_->params.CutPlane = c.cutPlane;
        job_->params.VarStep = c.varStep;
        job_->params.LaceMode = c.lace;
        SetCurves(job_, 4, c.curves);
        EXPECT_EQ(Dispatch(6), c.want) << c.name;
        EXPECT_TRUE(AllFinite()) << c.name;
        EXPECT_EQ(g_ops.back().op, kOutputClose) << c.name;
        // The check for no points applies to a lone curve and to cases whose name contains the
        // word transversal, so renaming a case can change what is tested. The remaining cases may
        // emit points, as long as their coordinates are finite.
        if (c.curves.size() < 2 || std::string(c.name).find("transversal") != std::string::npos) {
            EXPECT_EQ(CountOps(kOutputPoint), 0) << c.name;
        }
        TearDown();
        job_ = nullptr;
    }
}

TEST_F(GuideCurvesTest, APitchTooSmallOrNoneIsRefusedNotAttempted) {
    struct Case {
        double stepOver;
        int16_t cutPlane;
        int want;
    };
    // No step at all is refused before the output is opened; a step too small to be made
    // fails inside the strategy, which closes the output it opened.
    const Case cases[] = {{0, 1, kKernelErrParamValue}, {-1, 0, kKernelErrParamValue}, {1e-9, 1, kKernelErrMemory},
                          {1e-9, 0, kKernelErrMemory}};
    // A step of 1e-9 asks for about 1e10 stations on the 10 mm rails, or 6e9 blends over the 6 mm
    // between them. Both are beyond a 32-bit count, so the request has to be turned down before
    // storage is sized from it.
    for (const Case& c : cases) {
        SetUp();
        Make(HemisphereMesh(8, 4, 8));
        job_->params.StepOver = c.stepOver;
        job_->params.CutPlane = c.cutPlane;
        SetCurves(job_, 4, {Line(0, 0, 10, 0), Line(0, 6, 10, 6)});
        EXPECT_EQ(Dispatch(6), c.want) << c.stepOver;
        if (c.want == kKernelErrParamValue) {
            EXPECT_TRUE(g_ops.empty());
        }
        else
            EXPECT_EQ(g_ops.back().op, kOutputClose);
        TearDown();
        job_ = nullptr;
    }
}

TEST_F(GuideCurvesTest, StoredProfilesLeaveOneRaisedPointAtABlockedStretch) {
    Make(HeightFieldMesh(-12, 12, -6, 6, 6, 3, [](double, double) { return 1.0; }));
    SetCurves(job_, 3, {Square(-10, -5, -2, 5), Square(2, -5, 10, 5)});
    Ready();
    const double pts[] = {-8, 0, 0, 8, 0, 0};
    SectionSet set;
    InitSectionSet(&set);
    ASSERT_EQ(SectionsAlongPolyline(&set, pts, 2, false), 0);
    ASSERT_EQ(InitCurveProfileStore(1), 0);
    ASSERT_EQ(StoreCurveProfile(0, &set), 0);
    const CurveProfile& e = CurrentCurveProfileStore()[0];
    // The same line is sectioned again, so that the stored profile and the collected list are
    // compared on equal input.
    ASSERT_EQ(SectionsAlongPolyline(&set, pts, 2, false), 0);
    ASSERT_EQ(CollectPolylineToolpath(&set), 0);
    const PolylineToolpath& list = CurrentPolylineToolpath();
    // The collected list keeps the blocked point and lifts it; the store lifts the last cut point.
    ASSERT_EQ(e.count + 1, list.count);
    // Raised: the approach of the first run, the rise over the gap, the approach of the second.
    int raised = 0;
    for (int32_t i = 0; i < e.count; ++i) {
        const double* q = &e.points[size_t(i) * 4];
        EXPECT_EQ(q[3], 0);
        if (q[2] == 50) {
            ++raised;
            if (i > 0 && e.points[size_t(i - 1) * 4 + 2] < 50) {
                // The rise keeps the x of the cut point before it, so the tool goes straight up
                // instead of travelling to the blocked point on the way.
                EXPECT_EQ(q[0], e.points[size_t(i - 1) * 4]);  // over the last cut point
            }
        }
    }
    EXPECT_EQ(raised, 3);
    // The store was sized for one profile, so index 1 has to be refused rather than written.
    EXPECT_EQ(StoreCurveProfile(1, &set), kKernelErrArgs);  // past the store
    FreeCurveProfileStore();
}

TEST_F(GuideCurvesTest, RebuildInterpolatesByLengthAndKeepsLiftedStretchesAtClearance) {
    Make({});
    Ready();
    job_->params.StepOver = 2.5;
    job_->params.LaceMode = 1;
    job_->params.CutPlane = 1;
    // Two provisional passes of length 10: one flat, one lifted to the clearance in its middle.
    ASSERT_EQ(InitCurveProfileStore(2), 0);
    auto& store = CurrentCurveProfileStore();
    store[0].points = {0, 0, 0, 0, 0, 10, 0, 0};
    store[0].count = 2;
    // The second pass cuts from y 0 to 3, rises to 50, crosses to y 7, comes down and cuts on to
    // 10. Counting the vertical moves would add 100 to its length and shift the interpolated
    // points.
    store[1].points = {5, 0, 0, 0, 5, 3, 0, 0, 5, 3, 50, 0, 5, 7, 50, 0, 5, 7, 0, 0, 5, 10, 0, 0};
    store[1].count = 6;
    SetPolylineApproachHeight(50);
    ASSERT_EQ(OpenToolpathOutput(), 0);
    ASSERT_EQ(RebuildPassesBySurfaceLength(2), 0);
    // Lengths: 10 and 3 + 4 + 3 (measured flat over the lifted part) = 10.
    EXPECT_DOUBLE_EQ(store[1].length, 10);
    // The rebuild leaves in the fourth value how far along its pass a point lies, as a share of
    // the length. The third point, raised over y 3, is at 3 / 10.
    EXPECT_DOUBLE_EQ(store[1].points[2 * 4 + 3], 0.3);
    // Six final passes at u = 0, 0.2 .. 1, each on its own (LaceMode 1, open rails). At u = 0.4
    // and 0.6 pass 1 lies on its lifted stretch: those final points stay at the clearance
    // height, so only the point on pass 0 is cut.
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 6u);
    for (size_t j = 0; j < runs.size(); ++j) {
        // u 0.4 and 0.6 fall at lengths 4 and 6 of the second pass, inside its lifted stretch from
        // 3 to 7. Raised points travel at rapid feed, and Runs() leaves them out.
        ASSERT_EQ(runs[j].size(), j == 2 || j == 3 ? 1u : 2u) << j;
        EXPECT_NEAR(runs[j][0][0], 0, 1e-9);
        EXPECT_NEAR(runs[j][0][1], 2.0 * double(j), 1e-9);
        EXPECT_EQ(runs[j][0][2], 0);
    }
    EXPECT_NEAR(runs[1][1][1], 2, 1e-9);
    // u 0.8 falls at length 8, past the lifted stretch, so the second pass is cut again there.
    EXPECT_NEAR(runs[4][1][1], 8, 1e-9);
    FreeCurveProfileStore();
}

}  // namespace
}  // namespace kernel
