// Rest machining run through the kernel's dispatcher on triangle meshes: it cuts only where
// the previous, larger tool could not reach, links its regions with or without path
// optimisation, keeps its temporary file beside the job's files and removes it, and grows
// past the sizes of fixed tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/MeshContacts.h"
#include "kernel/strategies/RestMachining.h"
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

// The cell marks are read back only from a file the strategy could have written: whole 9-byte
// records of marks 0 to 2 on triangle 0 or 1 of a cell. Any other file is refused, naming it,
// and marks nothing; from a good one, a facet side seen machined and untouched needs rest.
TEST(RestMachining, MarksAreReadBackOnlyFromWholeRecordsOfKnownMarks) {
    const auto record = [](int16_t facet, int16_t triangle, uint8_t mark) {
        const uint8_t r[9] = {0, 0, uint8_t(triangle), 0, uint8_t(facet), 0, 0, 0, mark};
        return std::vector<uint8_t>(r, r + 9);
    };
    const auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int rc;
    };
    const Case cases[] = {
        {"machined and untouched", join({record(0, 0, 0), record(0, 0, 2), record(1, 1, 0)}), 0},
        {"empty", {}, 0},
        {"a mark the strategy never writes", join({record(0, 0, 0), record(1, 0, 100)}), kKernelErrSyntax},
        {"a third triangle", join({record(0, 2, 1)}), kKernelErrSyntax},
        {"cut inside a record", join({record(0, 0, 0), {1, 2, 3, 4}}), kKernelErrSyntax},
    };
    ScratchFolder folder("rest_marks");
    const std::string path = (folder.path / "mrdlrep.tmp").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelJob* job = MakeMeshJob(Groove(1, 6, 4, 4, 2));
        BindKernelJob(job);
        std::FILE* w = std::fopen(path.c_str(), "wb");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), w), c.bytes.size());
        std::fclose(w);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        BindRestFile(f);
        EXPECT_EQ(ApplyRestMarksImpl(2, 0), c.rc);
        const std::vector<uint8_t> marks = CurrentMeshRestMarks().marks;
        if (c.rc < 0) {
            EXPECT_STREQ(job->error.fileName, "mrdlrep.tmp");
        } else if (!c.bytes.empty()) {
            ASSERT_GE(marks.size(), 4u);
            EXPECT_EQ(marks[0], 1);   // facet 0, triangle 0: machined, then untouched
            EXPECT_EQ(marks[1], 3);   // facet 0, triangle 1: nothing known
            EXPECT_EQ(marks[3], 0);   // facet 1, triangle 1: machined
        }
        BindRestFile(nullptr);
        std::fclose(f);
        CurrentMeshRestMarks() = MeshRestMarks{};
        EndJob(job);
    }
}

}  // namespace
}  // namespace kernel::testing
