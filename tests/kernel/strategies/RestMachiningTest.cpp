// Rest machining run through the kernel's dispatcher on triangle meshes: it cuts only where
// the previous, larger tool could not reach, links its regions with or without path
// optimisation, keeps its temporary file beside the job's files and removes it, and grows
// past the sizes of fixed tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kernel/core/KernelError.h"
#include "tests/kernel/strategies/ZLevelTestUtil.h"

namespace kernel::testing {
namespace {

// A V-groove z = k |x| along Y, finely meshed.
std::vector<double> Groove(double k, double halfWidth, double halfLength, int nx, int ny) {
    return HeightFieldMesh(-halfWidth, halfWidth, -halfLength, halfLength, nx, ny,
                           [k](double x, double) { return k * std::fabs(x); });
}

struct RestCase {
    const char* name;
    double slope;       // of the groove's flanks (0: a flat plate)
    double prevDiam;    // previous tool
    bool optim;
};

// A ball of radius R resting in the groove touches its flanks |x| = R k / sqrt(1 + k^2) from
// the middle; nearer the middle it cannot reach.
double Unreached(const RestCase& c) {
    return c.slope > 0 ? c.prevDiam / 2 * c.slope / std::sqrt(1 + c.slope * c.slope) : 0;
}

KernelJob* RestJob(const std::vector<double>& facets, double prevDiam, bool optim) {
    KernelJob* job = MakeBallJob(facets, 2);
    MachParams& p = job->params;
    p.RecutMode = 1;
    p.PrevType = 0;
    p.PrevDiam = prevDiam;
    p.PrevCorn = prevDiam / 2;
    p.StepOver = 0.3;
    p.CutPlane = 0;
    p.OptimPath = optim;
    p.LaceMode = 0;
    return job;
}

const RestCase kRestCases[] = {
    {"groove 45 degrees, previous ball 6", 1, 6, false},
    {"groove 45 degrees, previous ball 6, optimised", 1, 6, true},
    {"groove 31 degrees, previous ball 8", 0.6, 8, false},
    {"groove 31 degrees, previous ball 8, optimised", 0.6, 8, true},
    {"flat plate: all reached", 0, 6, false},
    {"flat plate: all reached, optimised", 0, 6, true},
};

class RestMachiningProperties : public ::testing::TestWithParam<int> {};

TEST_P(RestMachiningProperties, CutsOnlyWhereThePreviousToolCouldNotReach) {
    const RestCase& c = kRestCases[GetParam()];
    SCOPED_TRACE(c.name);
    const std::vector<double> facets = Groove(c.slope, 6, 4, 48, 16);
    KernelJob* job = RestJob(facets, c.prevDiam, c.optim);
    ASSERT_EQ(KernelDispatch(job), 0);
    const double clearance = job->work.clearanceHeight;
    EndJob(job);
    const double r = 1, reach = Unreached(c);
    // The contact of the ball centred at q with the groove: on the flank facing it.
    int cutting = 0;
    double worst = 0;
    for (const Move& m : RecordedMoves()) {
        if (m.feed == kFeedRapid || m.b[2] > clearance - 1) continue;
        ++cutting;
        // Nearest point of the groove's surface to the ball centre.
        double best = 1e300, contact = 0;
        for (double x = -6; x <= 6; x += 0.002) {
            const double d = std::hypot(m.b[0] - x, m.b[2] - c.slope * std::fabs(x));
            if (d < best) best = d, contact = x;
        }
        EXPECT_GE(best, r - 0.012) << "gouge at " << m.b[0] << " " << m.b[1] << " " << m.b[2];
        worst = std::max(worst, std::fabs(contact));
    }
    if (c.slope == 0) {
        EXPECT_EQ(cutting, 0);
        return;
    }
    EXPECT_GT(cutting, 20);
    // Marks are kept per facet side: the cut may reach one facet (0.25 wide) past the line.
    EXPECT_LE(worst, reach + 0.25 + 0.01);
    EXPECT_GE(worst, reach - 0.25);
}

INSTANTIATE_TEST_SUITE_P(Grooves, RestMachiningProperties, ::testing::Range(0, int(std::size(kRestCases))));

// Descents from the approach plane (at 30) onto the part.
int CuttingPaths() {
    int paths = 0;
    for (const Move& m : RecordedMoves())
        if (m.a[2] >= 30 && m.b[2] < 30) ++paths;
    return paths;
}

TEST(RestMachining, OneWayCutsEverySectionTheSameWayAndOptimisedPiecesFormOnePath) {
    const std::vector<double> facets = Groove(1, 6, 4, 48, 16);
    KernelJob* job = RestJob(facets, 6, false);
    job->params.LaceMode = 1;
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    int along = 0;
    for (const Move& m : RecordedMoves())
        if (m.feed == kFeedCut && m.a[1] == m.b[1] && m.a[0] != m.b[0]) {
            EXPECT_GT(m.b[0], m.a[0]);
            ++along;
        }
    EXPECT_GT(along, 20);

    // The groove's rest region is one strip: its pieces chain into one path.
    job = RestJob(facets, 6, true);
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    EXPECT_EQ(CuttingPaths(), 1);
}

// More sections with pieces than a table of 1000 would hold.
TEST(RestMachining, ALongGrooveWithManyPiecesStillRuns) {
    const std::vector<double> facets = Groove(1, 4, 32, 16, 32);
    KernelJob* job = RestJob(facets, 6, true);
    job->params.StepOver = 0.05;
    job->params.CHTol = 0.05;
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    std::set<double> sections;
    for (const Move& m : RecordedMoves())
        if (m.feed == kFeedCut) sections.insert(m.b[1]);
    EXPECT_GT(sections.size(), 1100u);
    EXPECT_EQ(CuttingPaths(), 1);
}

TEST(RestMachining, TheTemporaryFileLivesBesideTheJobAndGoesAway) {
    const std::vector<double> facets = Groove(1, 6, 4, 24, 8);
    ScratchFolder folder("rest_machining_job");
    for (bool optim : {false, true}) {
        KernelJob* job = RestJob(facets, 6, optim);
        std::snprintf(job->folder, sizeof job->folder, "%s", folder.path.string().c_str());
        ::testing::internal::CaptureStdout();
        const int rc = KernelDispatch(job);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EndJob(job);
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(std::filesystem::exists(folder.path / "mrdlrep.tmp"));
        EXPECT_FALSE(std::filesystem::exists("mrdlrep.tmp"));
    }
    // A folder that cannot hold the file: the first phase fails with its numbered name.
    KernelJob* job = RestJob(facets, 6, false);
    std::snprintf(job->folder, sizeof job->folder, "%s", (folder.path / "missing" / "deeper").string().c_str());
    EXPECT_EQ(KernelDispatch(job), kKernelErrOpen);
    EXPECT_STREQ(job->error.fileName, "mrdlrep.tmp (1)");
    EndJob(job);
    EXPECT_TRUE(RecordedOps().empty());
}

}  // namespace
}  // namespace kernel::testing
