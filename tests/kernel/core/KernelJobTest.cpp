/*
 * Runs whole kernel jobs on small parameter and geometry files, with a fake strategy that records
 * what it finds in the current job and sends a short path to the output callback. The cases then
 * check the return code, the recorded values and the files left in the temporary folder. A second
 * group skips the files: it builds a job record, binds it as the current one and checks model
 * preparation, derived values and progress phases. The strategy table, the progress hook, the
 * bound job and g_seen are shared by the whole process, so cases reset those they use.
 */
#include "kernel/core/KernelJob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/ToolpathOutput.h"
#include "tests/kernel/core/KernelTestUtil.h"

namespace kernel {
namespace {

using testing::CrLf;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A trimmed planar NURBS patch (a disc-like hexagon cut out of 40 x 20) and a two-facet mesh.
const char* const kGeometry =
    "#\n# Meridial -\tfichier\tgeometrie (v3.1)\n#\n\nmodel = surface\n\n"
    "type\t   = nurbs\ndeg\t   = 1\t1\nnbknots = 4\t4\nnbpoles = 2\t2\norg\t = 0.0 0.0 0.0\n"
    "knotU = \n\t  0.0\n\t  0.0\n\t  1.0\n\t  1.0\nknotV = \n\t  0.0\n\t  0.0\n\t  1.0\n\t  1.0\n"
    "poles = \n\t  0.0 0.0\t0.0 1.0\n\t  0.0 20.0\t0.0 1.0\n\t  40.0 0.0\t2.0 1.0\n\t  40.0 20.0\t2.0 1.0\n"
    "nbloop =\t1\nloop\t  =\t0\nnbedge =\t1\nedge\t  =\t0\nnbpts  =\t5\npts\t  =\t\n"
    "\t  0.1 0.1\n\t  0.9 0.1\n\t  0.9 0.9\n\t  0.1 0.9\n\t  0.1 0.1\n\n"
    "type\t = mesh3\nnbfct = 2\nfct\t = \n"
    "\t  50.0 0.0\t1.0\n\t  60.0 0.0\t1.0\n\t  50.0 10.0\t1.0\n\t  0.0 0.0\t1.0\n"
    "\t  60.0 0.0\t1.0\n\t  60.0 10.0\t1.0\n\t  50.0 10.0\t1.0\n\t  0.0 0.0\t1.0\n"
    "model = contain_string\n\ntype\t = string\nnbpts = 3\npts = \n\t  0 0\t0\n\t  10 0\t0\n\t  10 10\t0\n";

// Names neither a cutting plane nor a roughing or recut mode, so the defaults lead to the
// plane-parallel strategy. StepOver is 0 while Scallop is set, which makes the kernel derive the
// step-over from the scallop height. Cases append further sections to this text to change single
// values.
const char* const kParams =
    "#\n# Meridial -\tfichier\tparametres (v3.1)\n#\n\n"
    "[Adm]\nSaveTessel =\t0\nMemTessel  =\t0\n#\n\n"
    "[File]\nOutputFormat\t= 1\n#\n\n"
    "[Model]\nTransModel0 = 1 0 0 100\n#\n\n"
    "[Tool]\nType\t= 0\nDiam\t= 6.00\nCorn\t= 3.00\n#\n\n"
    "[Mach]\nCHTol = 0.050\nStepOver\t= 0.0\nScallop = 0.010\nStock = 0.25\nUseStock = 1\n#\n\n";

// What the fake strategy saw of the job.
struct Seen {
    int calls = 0;
    int surfaceCount = 0;
    int kinds[2] = {0, 0};
    double surfaceMin[3] = {0, 0, 0};
    double surfaceMax[3] = {0, 0, 0};
    int stringCount = 0;
    int tessellated = 0;
    int tessRows = 0;
    double stepOver = 0;
    double largestStock = 0;
    int progressReply = 0;
    std::string folder;
};
// Global because a strategy is a plain function without arguments and has no other way to hand its
// findings to the case.
Seen g_seen;

// A stand-in for the plane-parallel strategy: tessellates, reports progress and writes a path.
int FakeStrategy() {
    ++g_seen.calls;
    KernelJob* job = CurrentKernelJob();
    GeomModel* models = CurrentModels();
    g_seen.folder = job->folder;
    g_seen.surfaceCount = models[2].entityCount;
    // Slot 2 holds the surfaces and slot 3 the containment strings. The extra bound of 2 keeps the
    // loop inside the kinds array if a job brings more surfaces.
    for (int i = 0; i < models[2].entityCount && i < 2; ++i) g_seen.kinds[i] = models[2].entities[i].geom.kind;
    std::memcpy(g_seen.surfaceMin, models[2].min, sizeof g_seen.surfaceMin);
    std::memcpy(g_seen.surfaceMax, models[2].max, sizeof g_seen.surfaceMax);
    g_seen.stringCount = models[3].entityCount;
    g_seen.stepOver = CurrentParams()->StepOver;
    g_seen.largestStock = CurrentWork()->largestStock;
    // Runs after the bounds were copied, so the values in g_seen show what the preparation before
    // the strategy had already worked out, not a result of tessellation.
    if (int rc = PrepareAndTessellateModels(job); rc < 0) return rc;
    for (const GeomEntity& e : models[2].entities) {
        if (e.tessState == 1 || e.tessState == 3) {
            ++g_seen.tessellated;
            g_seen.tessRows = e.geom.surface.tess.nU;
        }
    }
    ProgressState* progress = CurrentProgress();
    // The current phase starts at -1, so a strategy steps into a phase by adding one before it
    // reports, and the first report is for phase 0.
    ++progress->currentPhase;
    progress->fraction = 0;
    int reply = CurrentCallbacks()->progress(progress);
    // Stored before the early return, so a case can still see the reply that stopped the strategy.
    // Output has not been opened at that point, which is why a stopped job leaves no toolpath
    // file.
    g_seen.progressReply = reply;
    if (reply < 0) return reply;
    KernelOutputFn out = CurrentCallbacks()->output;
    const double a[3] = {0, 0, 10}, b[3] = {0, 0, 1}, c[3] = {5, 0, 1};
    int rc = out(nullptr, 0, kOutputOpen);
    if (rc >= 0) rc = out(nullptr, 0, kOutputFeedKind);
    if (rc >= 0) rc = out(a, 0, kOutputPoint);
    if (rc >= 0) rc = out(b, 0, kOutputPoint);
    // A change of feed kind starts a new block in the file. Three points are sent but the expected
    // text has four: the second block opens by repeating 0 0 1, the last point of the first, so
    // that it is complete by itself.
    if (rc >= 0) rc = out(nullptr, 1, kOutputFeedKind);
    if (rc >= 0) rc = out(c, 0, kOutputPoint);
    if (rc >= 0) rc = out(nullptr, 0, kOutputClose);
    return rc < 0 ? rc : 0;
}

int StopAlways(ProgressState*) { return -1; }

class KernelJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = Seen{};
        // Each case registers the strategy it runs: none is there to begin with (the kernel
        // starts with one registered, and a case before may have left others).
        ClearStrategies();
        params_ = dir_.File("mrdl1.prm");
        std::snprintf(geometry_.path, sizeof geometry_.path, "%s", dir_.File("mrdl.geo").c_str());
        output_ = dir_.File("mrdl1.prc");
        WriteFile(params_, CrLf(kParams));
        WriteFile(geometry_.path, CrLf(kGeometry));
    }
    void TearDown() override { ClearStrategies(); }
    static void ClearStrategies() {
        // Walks the enumeration by number, so its values must run from 0 without gaps and Count
        // must stay last. A null function takes the strategy out of the table.
        for (int s = 0; s < int(KernelStrategy::Count); ++s) SetKernelStrategy(KernelStrategy(s), nullptr);
    }

    int Run(KernelProgressFn progress = nullptr) {
        return KernelRunJob(params_.c_str(), &geometry_, output_.c_str(), progress, nullptr, nullptr);
    }

    TempDir dir_;
    std::string params_;
    GeomSource geometry_;
    std::string output_;
};

TEST_F(KernelJobTest, RunsThroughReadingPreparationAndTessellationToTheStrategy) {
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, FakeStrategy);
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.folder, dir_.path());
    EXPECT_EQ(g_seen.surfaceCount, 2);
    EXPECT_EQ(g_seen.kinds[0], kKindNurbs);
    EXPECT_EQ(g_seen.kinds[1], kKindMesh3);
    EXPECT_EQ(g_seen.stringCount, 1);
    // TransModel moves everything by 100 in x.
    EXPECT_NEAR(g_seen.surfaceMin[0], 100.0, 1e-9);
    EXPECT_NEAR(g_seen.surfaceMax[0], 160.0, 1e-9);
    // Height 2 is reached only at the patch's poles at x = 40. The trimming loop ends at u = 0.9,
    // where the height is 1.8, so the box covers the untrimmed surface.
    EXPECT_NEAR(g_seen.surfaceMax[2], 2.0, 1e-9);
    // The step-over s for a ball of diameter D and scallop height h is 2 * sqrt(h * (D - h)), here
    // about 0.4895. The float constants match the precision of the value read from the file.
    EXPECT_NEAR(g_seen.stepOver, 2 * std::sqrt(0.01f * (6 - 0.01f)), 1e-6);
    EXPECT_NEAR(g_seen.largestStock, 0.25, 1e-7);
    EXPECT_EQ(g_seen.tessellated, 1);  // the NURBS patch; the mesh has no grid
    EXPECT_GE(g_seen.tessRows, 2);
    // OutputFormat 1: the text toolpath.
    EXPECT_EQ(ReadFile(output_), CrLf("# " + output_ + "\n2 1\n0.0000 0.0000 10.0000\n0.0000 0.0000 1.0000\n"
                                      "2 2\n0.0000 0.0000 1.0000\n5.0000 0.0000 1.0000\n"));
    EXPECT_FALSE(Exists(dir_.File("mrdl1.aux")));  // RoughMode -1 writes no plunge-point file
}

TEST_F(KernelJobTest, WithoutTheSelectedStrategyTheJobEndsNotAvailable) {
    EXPECT_EQ(Run(), kKernelErrNotAvailable);
    EXPECT_FALSE(Exists(output_));
}

TEST_F(KernelJobTest, AStopFromTheProgressCallbackEndsTheJobWithoutAnError) {
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, FakeStrategy);
    // The strategy returns the -1 it got from the callback, and KernelRunJob turns that into 0.
    // Only the recorded reply and the missing output tell a stopped job from a finished one.
    EXPECT_EQ(Run(StopAlways), 0);
    EXPECT_EQ(g_seen.progressReply, -1);
    EXPECT_FALSE(Exists(output_));
}

TEST_F(KernelJobTest, TheDefaultProgressForwardsToTheHostHook) {
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, FakeStrategy);
    // The host's -7 reaches the strategy as -1, so the default callback passes on the wish to stop
    // but not the host's own number. The hook is removed before the checks because it would stay
    // set for later cases.
    SetKernelProgressHook([](ProgressState*) { return -7; });
    EXPECT_EQ(Run(), 0);
    SetKernelProgressHook(nullptr);
    EXPECT_EQ(g_seen.progressReply, -1);
}

TEST_F(KernelJobTest, BadArgumentsTouchNoFile) {
    // With the parameter file gone, a run that got as far as reading it would return the open
    // error instead of the argument error.
    std::remove(params_.c_str());
    EXPECT_EQ(KernelRunJob(nullptr, &geometry_, output_.c_str(), nullptr, nullptr, nullptr), kKernelErrArgs);
    EXPECT_EQ(KernelRunJob(params_.c_str(), nullptr, output_.c_str(), nullptr, nullptr, nullptr), kKernelErrArgs);
    EXPECT_EQ(KernelRunJob(params_.c_str(), &geometry_, nullptr, nullptr, nullptr, nullptr), kKernelErrArgs);
    EXPECT_FALSE(Exists(output_));
    EXPECT_EQ(KernelDispatch(nullptr), kKernelErrArgs);
}

TEST_F(KernelJobTest, FileErrorsComeBackUnchanged) {
    std::snprintf(geometry_.path, sizeof geometry_.path, "%s", dir_.File("none.geo").c_str());
    std::string missing = dir_.File("none.prm");
    EXPECT_EQ(KernelRunJob(missing.c_str(), &geometry_, output_.c_str(), nullptr, nullptr, nullptr), kKernelErrOpen);
    EXPECT_EQ(Run(), kKernelErrOpen);  // parameters read, geometry missing
    WriteFile(params_, "[Mach]\nStepOver 2\n");
    // The geometry file is still missing here, so a syntax error rather than an open error shows
    // that the parameters are read first.
    EXPECT_EQ(Run(), kKernelErrSyntax);
    // A failure before any job binds its record goes to the static record.
    EXPECT_EQ(SetKernelError(-4), -4);
    EXPECT_EQ(CurrentKernelError()->code, -4);
}

TEST_F(KernelJobTest, ABadElementStopsThePreparation) {
    // Degree 1 1 needs four poles and one is given. Indexing does not look that far, so the error
    // appears when the element is loaded, before the strategy is called.
    WriteFile(geometry_.path, "model = surface\ntype = spole\ndeg = 1 1\npoles =\n 0 0 0\n");
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, FakeStrategy);
    EXPECT_EQ(Run(), kKernelErrSyntax);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(KernelJobTest, RoughingWritesThePlungePointFileBesideTheToolpath) {
    WriteFile(params_, CrLf(std::string(kParams) + "[Path]\nRoughMode = 3\n"));
    // RoughMode 3 selects this strategy because the cutting plane is not 2. The second argument of
    // a plunge point, 3 here, becomes the first number of its line in the file.
    SetKernelStrategy(KernelStrategy::RoughByZLevels, [] {
        KernelOutputFn out = CurrentCallbacks()->output;
        const double p[3] = {1, 2, -0.5};
        out(nullptr, 0, kOutputOpen);
        out(p, 3, kOutputPlungePoint);
        return out(nullptr, 0, kOutputClose);
    });
    ASSERT_EQ(Run(), 0);
    EXPECT_STREQ(ToolpathPlungePointPath(), dir_.File("mrdl1.aux").c_str());
    EXPECT_EQ(ReadFile(dir_.File("mrdl1.aux")),
              CrLf("# " + dir_.File("mrdl1.aux") + "\nPLUNGEPOINT\n3 1.00000 2.00000 -0.50000\n"));
}

TEST_F(KernelJobTest, StoreFilesGoToTheJobsFolder) {
    // The appended Adm section sets SaveTessel again, and the later value replaces the 0 of
    // kParams. The store name is built from the last part of HistoryFileName, the slot number and
    // the extension: "..\hist" and slot 2 give hist2.mdl.
    WriteFile(params_, CrLf(std::string(kParams) + "[Adm]\nSaveTessel = 1\n[File]\nHistoryFileName = ..\\hist\n"));
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, FakeStrategy);
    TempDir other;
    std::string params2 = other.File("mrdl1.prm");
    WriteFile(params2, ReadFile(params_));
    ASSERT_EQ(Run(), 0);
    // The geometry still comes from the first folder while parameters and output lie in the other
    // one, so the store file found there shows that the job's folder does not follow the geometry.
    ASSERT_EQ(KernelRunJob(params2.c_str(), &geometry_, other.File("out.prc").c_str(), nullptr, nullptr, nullptr), 0);
    // Slot 2 (surface) and slot 3 (contain_string) have elements; folder parts of the name are dropped.
    EXPECT_TRUE(Exists(dir_.File("hist2.mdl")));
    EXPECT_TRUE(Exists(dir_.File("hist3.mdl")));
    EXPECT_TRUE(Exists(other.File("hist2.mdl")));
    EXPECT_FALSE(Exists(dir_.File("hist0.mdl")));
    EXPECT_FALSE(Exists("hist2.mdl"));
    std::string store = ReadFile(dir_.File("hist2.mdl"));
    ASSERT_GE(store.size(), 128u);
    EXPECT_EQ(store.substr(0, 4), "LDRM");
}

TEST_F(KernelJobTest, NoStoreFileWithoutSaveTessel) {
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, FakeStrategy);
    ASSERT_EQ(Run(), 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_NE(entry.path().extension(), ".mdl") << entry.path();
}

// ---------------------------------------------------------------------------------------
// The job record and its preparation, without files.

class JobRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        job_ = CreateKernelJob();
        ASSERT_NE(job_, nullptr);
        BindKernelJob(job_);
    }
    void TearDown() override {
        FreeKernelJob(job_);
        BindKernelJob(nullptr);
    }
    // Call it once per role, with at least one number: an empty list gets exactly the room asked
    // for, and count then advances as the entries are filled in.
    void AddIndex(int role, std::vector<int32_t> numbers) {
        GeomIndexList& l = job_->index.lists[role];
        ASSERT_EQ(GrowIndexList(&l, int(numbers.size())), 0);
        for (int32_t n : numbers) l.numbers[size_t(l.count++)] = n;
    }
    // Stands in for the file loader and, like it, returns the kind of the element. Any number
    // yields a point, so preparation can be tested without a geometry file.
    static int PointLoader(int32_t number, GeometryRecord* record) {
        InitPointGeometry(*record);
        record->kind = kKindPoint;
        record->number = number;
        record->point[0] = number;
        return kKindPoint;
    }

    KernelJob* job_ = nullptr;
};

TEST_F(JobRecordTest, StartsFromTheDefaults) {
    EXPECT_EQ(job_->error.code, 0);
    EXPECT_EQ(CurrentKernelError(), &job_->error);
    EXPECT_EQ(job_->progress.currentPhase, -1);
    EXPECT_DOUBLE_EQ(GetJobParams(job_)->Diam, 0.25);
    EXPECT_EQ(GetJobLimits(job_)->MaxIso, 4000);
    EXPECT_EQ(GetJobCallbacks(job_)->loader, nullptr);
    for (int i = 0; i < kSectionSetCount; ++i) EXPECT_EQ(GetJobSectionSets(job_)[i].modelSlot, i / 2);
    EXPECT_EQ(GetJobModels(job_)[2].entityCount, 0);
    EXPECT_STREQ(job_->folder, ".");
}

TEST_F(JobRecordTest, Interset1AloneDoesNotReplaceTheSurfaceList) {
    AddIndex(kRoleSurface, {0, 1});
    AddIndex(kRoleInterset1, {2});
    AddIndex(kRoleIntercurv, {3});
    job_->callbacks.loader = PointLoader;
    ASSERT_EQ(PrepareModels(job_), 0);
    EXPECT_EQ(job_->models[2].entityCount, 2);
    EXPECT_EQ(job_->models[2].entities[1].number, 1);
    EXPECT_EQ(job_->models[4].entityCount, 1);  // proj_string empty: intercurv
    // A second preparation changes nothing.
    ASSERT_EQ(PrepareModels(job_), 0);
    EXPECT_EQ(job_->models[2].entityCount, 2);
    EXPECT_EQ(job_->models[4].entityCount, 1);
    EXPECT_DOUBLE_EQ(job_->work.largestStock, 0);
}

TEST_F(JobRecordTest, BothIntersetListsFillTheSurfaceSlotInGroups) {
    AddIndex(kRoleSurface, {0});
    AddIndex(kRoleInterset1, {1});
    AddIndex(kRoleInterset2, {2, 3});
    job_->callbacks.loader = PointLoader;
    ASSERT_EQ(PrepareModels(job_), 0);
    // With both lists present, surface element 0 is left out. Element 1 from interset1 gets group
    // 0, and elements 2 and 3 from interset2 get group 1, in that order.
    ASSERT_EQ(job_->models[2].entityCount, 3);
    EXPECT_EQ(job_->models[2].entities[0].group, 0);
    EXPECT_EQ(job_->models[2].entities[2].group, 1);
    EXPECT_EQ(job_->models[2].entities[2].number, 3);
}

TEST_F(JobRecordTest, SetJobIndexCopiesDeeply) {
    GeomIndex index;
    ASSERT_EQ(GrowIndexList(&index.lists[kRoleCutPlanes], 1), 0);
    index.lists[kRoleCutPlanes].numbers[0] = 5;
    index.lists[kRoleCutPlanes].count = 1;
    ASSERT_EQ(SetJobIndex(job_, &index), 0);
    // The source is emptied before the check, so the 5 can only come from the job's own copy.
    FreeGeomIndex(&index);
    EXPECT_EQ(GetJobIndex(job_)->lists[kRoleCutPlanes].numbers[0], 5);
}

struct DeriveCase {
    double diam, scallop, stepOver, minStep;
    double wantStepOver, wantScallop, wantMinPitch;
};

TEST_F(JobRecordTest, DerivesScallopStepOverAndMinimumPitch) {
    // With D = 6, a scallop of 0.01 wins over the given step-over of 0.2. Without a scallop the
    // height follows from the step-over as (D - sqrt(D * D - s * s)) / 2: s = 6 gives 3 and s = 2
    // gives about 0.1716. A scallop of 5 lies beyond the radius of 3, where the usual formula
    // would shrink the step-over again to about 4.47, so the full diameter is used.
    const DeriveCase cases[] = {
        {6, 0.01, 0.2, 0.02, 2 * std::sqrt(0.01 * 5.99), 0.01, 0.02},  // about 0.4895
        {6, 0, 6, 0.02, 6, 3, 0.02},                                   // step-over = diameter
        {6, 0, 2, 0, 2, (6 - std::sqrt(32.0)) / 2, 0.01},              // MinStep 0: CHTol
        {6, 5, 0.2, 0.02, 6, 5, 0.02},  // a scallop beyond the radius: the widest step-over
        {6, 0, 0, 0.02, 0, 0, 0.02},    // neither: nothing set
    };
    for (const DeriveCase& c : cases) {
        // The work values are cleared each round, or the row with neither value would show the
        // scallop height of the row before.
        job_->work = KernelWork{};
        job_->params.Diam = c.diam;
        job_->params.Scallop = c.scallop;
        job_->params.StepOver = c.stepOver;
        job_->params.MinStep = c.minStep;
        DeriveKernelWorkValues();
        EXPECT_NEAR(job_->params.StepOver, c.wantStepOver, 1e-12) << c.scallop << " " << c.stepOver;
        EXPECT_NEAR(job_->work.scallopHeight, c.wantScallop, 1e-12) << c.scallop << " " << c.stepOver;
        EXPECT_DOUBLE_EQ(job_->work.minPitch, c.wantMinPitch);
    }
    EXPECT_NEAR(2 * std::sqrt(0.01 * 5.99), 0.4895, 1e-4);
}

TEST_F(JobRecordTest, DerivesAnglesAndTheCrossingDirection) {
    job_->work.restWritePhase = 1;
    job_->work.crossPassIndex = 1;
    job_->params.RecutAngle = 90;
    job_->params.CrossAngle = 30;
    job_->params.CrossCut = true;
    job_->params.prv_cutplane = 3;
    job_->params.prv_cutangle = 15;
    DeriveKernelWorkValues();
    EXPECT_EQ(job_->work.restWritePhase, 0);
    EXPECT_EQ(job_->work.crossPassIndex, 0);
    // The recut angle is converted to radians while the crossing angle stays in degrees, so code
    // that uses these two must not treat them alike.
    EXPECT_DOUBLE_EQ(job_->work.recutAngle, 3.141592653589793 / 2);
    EXPECT_DOUBLE_EQ(job_->work.crossAngle, 30);
    EXPECT_EQ(job_->work.prevCutPlane, 3);
    EXPECT_DOUBLE_EQ(job_->work.prevCutAngle, 15);

    job_->work = KernelWork{};
    job_->params.CrossCut = false;
    job_->params.RecutMode = 5;
    DeriveKernelWorkValues();
    // The parameters still say 3 for the earlier cutting plane; with CrossCut off and RecutMode 5,
    // the result must be 2 regardless.
    EXPECT_EQ(job_->work.prevCutPlane, 2);
}

struct PhaseCase {
    int recutMode, cutPlane, roughMode, nbPlanes;
    bool optimPath;
    std::vector<double> weights;
};

TEST_F(JobRecordTest, PhaseWeightsFollowTheStrategy) {
    // The weights are percentages of the whole job and add up to 100 in each row. The recut modes
    // 1 to 3 are looked at before the cutting plane and the roughing mode. For multi-pass pencil
    // work with NbPlanes = 2 there are 2 * 2 + 1 = 5 groups, each worth 20 and split 50, 30 and 20
    // percent into 10, 6 and 4, which makes 15 phases. NbPlanes = 0 leaves one group: 50, 30, 20.
    const PhaseCase cases[] = {
        {1, 3, -1, 0, true, {40, 22.5, 22.5, 15}},
        {1, 2, 3, 0, false, {50, 25, 25}},  // rest machining wins over Z-level finishing here
        {2, 1, -1, 0, false, {30, 20, 20, 30}},
        {2, 0, -1, 0, false, {50, 30, 20}},
        {3, 1, -1, 0, false, {30, 20, 20, 30}},
        {3, 0, -1, 2, false, {10, 6, 4, 10, 6, 4, 10, 6, 4, 10, 6, 4, 10, 6, 4}},
        {3, 0, -1, 0, false, {50, 30, 20}},
        {0, 2, -1, 0, false, {50, 30, 20}},
        {0, 3, 3, 0, false, {50, 30, 20}},
        {0, 3, 5, 0, false, {40, 25, 17.5, 17.5}},
        {0, 3, -1, 0, false, {100}},
        {0, 3, 7, 0, false, {100}},
        {0, 3, 1, 0, false, {90, 10}},
    };
    for (const PhaseCase& c : cases) {
        job_->params.RecutMode = int16_t(c.recutMode);
        job_->params.CutPlane = int16_t(c.cutPlane);
        job_->params.RoughMode = int16_t(c.roughMode);
        job_->params.NbPlanes = int16_t(c.nbPlanes);
        job_->params.OptimPath = c.optimPath;
        job_->progress.currentPhase = 4;
        SetProgressPhases();
        ASSERT_EQ(job_->progress.phaseCount, int(c.weights.size())) << c.recutMode << " " << c.roughMode;
        double total = 0;
        for (size_t i = 0; i < c.weights.size(); ++i) {
            EXPECT_NEAR(job_->progress.weights[i], c.weights[i], 1e-12);
            total += job_->progress.weights[i];
        }
        EXPECT_NEAR(total, 100, 1e-9);
        EXPECT_EQ(job_->progress.currentPhase, -1);
    }
    // Far more pencil planes than phases: the weights stay inside the record and add up.
    job_->params.RecutMode = 3;
    // At the rate of the two-plane row, 1000 planes would make 2001 groups of three, or 6003
    // phases, so the count has to be limited to the size of the weights array.
    job_->params.NbPlanes = 1000;
    SetProgressPhases();
    EXPECT_LE(job_->progress.phaseCount, kProgressMaxPhases);
}

TEST(KernelStrategySelection, FirstMatchWins) {
    struct Case {
        int cutPlane, roughMode, recutMode;
        KernelStrategy want;
    };
    // The rows set several modes at once to fix their order: cutting plane 2 wins over everything,
    // then roughing mode 6 wins over rest machining. Roughing mode 2 does not lead to Z-level
    // roughing, so recut mode 6 decides in the third row. Values that select nothing fall through
    // to plane-parallel finishing.
    const Case cases[] = {
        {2, 3, 1, KernelStrategy::FinishByZLevels},
        {3, 6, 1, KernelStrategy::RoughByZLevels},
        {3, 2, 6, KernelStrategy::MachineBetweenCurvePairs},
        {3, -1, 4, KernelStrategy::ProjectGuideCurves},
        {3, -1, 1, KernelStrategy::RestMachining},
        {3, -1, 2, KernelStrategy::PencilSinglePass},
        {3, -1, 3, KernelStrategy::PencilMultiPass},
        {3, -1, 5, KernelStrategy::PlaneParallelFinish},
        {0, 0, 0, KernelStrategy::PlaneParallelFinish},
    };
    for (const Case& c : cases) {
        MachParams p;
        p.CutPlane = int16_t(c.cutPlane);
        p.RoughMode = int16_t(c.roughMode);
        p.RecutMode = int16_t(c.recutMode);
        EXPECT_EQ(SelectKernelStrategy(&p), c.want) << c.cutPlane << " " << c.roughMode << " " << c.recutMode;
    }
}

TEST(KernelTrackedAllocations, CountLiveBlocksAndFreeThemAll) {
    // The counters belong to the whole process and are compared with absolute numbers, so no
    // tracked block may be live when this case starts.
    void* a = KernelTrackedMalloc(100);
    void* b = KernelTrackedMalloc(0);  // 16 bytes instead
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(KernelTrackedLiveBlocks(), 2);
    EXPECT_EQ(KernelTrackedLiveBytes(), 116);
    // The new size replaces the old one in the total: 300 + 16 = 316. The block may move, so the
    // returned pointer must take the place of a.
    a = KernelTrackedRealloc(a, 300);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(KernelTrackedLiveBytes(), 316);
    int local = 0;
    EXPECT_EQ(KernelTrackedRealloc(&local, 10), nullptr);  // not recorded: untouched
    KernelTrackedFree(b);
    EXPECT_EQ(KernelTrackedLiveBlocks(), 1);
    std::vector<void*> many;
    for (int i = 0; i < 1500; ++i) many.push_back(KernelTrackedMalloc(1));  // the table doubles
    EXPECT_EQ(KernelTrackedLiveBlocks(), 1501);
    // Frees the 1501 blocks in one go. The pointers in a and many are dead from here on and must
    // not be freed singly.
    FreeKernelTrackedAllocations();
    EXPECT_EQ(KernelTrackedLiveBlocks(), 0);
    EXPECT_EQ(KernelTrackedLiveBytes(), 0);
    EXPECT_STREQ(KernelVersionText(), "Meridial V3.11");
}

}  // namespace
}  // namespace kernel
