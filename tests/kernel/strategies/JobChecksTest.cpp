// Jobs whose parameters the kernel cannot work with are refused before any output, through
// the files and the job entry the editor uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelError.h"
#include "kernel/strategies/Strategies.h"
#include "tests/kernel/core/KernelTestUtil.h"
#include "tests/kernel/core/SectionTestModels.h"

namespace kernel::testing {
namespace {

// A height field as the geometry file's surface model, and optional extra models.
std::string MeshGeometry(const std::vector<double>& facets, const std::string& extra = "") {
    std::ostringstream g;
    g << "model = surface\n\ntype = mesh3\nnbfct = " << facets.size() / 12 << "\nfct =\n";
    char line[128];
    for (size_t f = 0; f < facets.size(); f += 12)
        for (int c = 0; c < 4; ++c) {
            std::snprintf(line, sizeof line, "\t%.6f %.6f\t%.6f\n", facets[f + 3 * c], facets[f + 3 * c + 1],
                          facets[f + 3 * c + 2]);
            g << line;
        }
    return CrLf(g.str() + extra);
}

class JobChecksTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterKernelStrategies(); }

    // Runs a job from a parameter file and a geometry file into a toolpath file.
    int Run(const std::string& params, const std::string& geometry) {
        const std::string paramPath = dir_.File("mrdl1.prm");
        const std::string geomPath = dir_.File("geom.tmp");
        WriteFile(paramPath, CrLf(params));
        WriteFile(geomPath, geometry);
        std::snprintf(source_.path, sizeof source_.path, "%s", geomPath.c_str());
        std::remove(Output().c_str());
        return KernelRunJob(paramPath.c_str(), &source_, Output().c_str(), nullptr, nullptr, nullptr);
    }
    std::string Output() const { return dir_.File("path.prc"); }

    TempDir dir_;
    GeomSource source_;
};

// A ball of 6 mm over a part whose top is at 3.5: a clearance of 30 is well above it.
const char kGoodParams[] =
    "[File]\nOutputFormat = 1\n#\n[Tool]\nType = 0\nDiam = 6.0\nCorn = 3.0\n#\n"
    "[Mach]\nCHTol = 0.01\nStepOver = 2.0\nCutPlane = 1\n#\n"
    "[Path]\nClearPlaneType = 0\nClearPlaneZabs = 30\n#\n";

std::vector<double> Part() {
    return HeightFieldMesh(0, 20, 0, 10, 8, 4, [](double x, double y) { return 1 + 0.1 * x + 0.5 * std::sin(y); });
}

TEST_F(JobChecksTest, AParameterFileWithOneBadFieldIsRefusedWithoutOutput) {
    const std::string part = MeshGeometry(Part());
    const std::string verticalClearPlane = MeshGeometry(Part(), "model = clear_plane\ntype = line\npts =\n 0 0 50\n 1 0 50\n");
    const std::string verticalApproachPlane =
        MeshGeometry(Part(), "model = approach_plane\ntype = line\npts =\n 0 0 20\n 0 1 20\n");
    struct Case {
        const char* override;  // appended to the good file: its last value wins
        const std::string* geometry;
        int code;
        const char* key;  // what the recorded line starts with
    } const cases[] = {
        {"[Tool]\nDiam = -1\n", &part, kKernelErrParamValue, "Diam"},
        {"[Tool]\nDiam = 0\n", &part, kKernelErrParamValue, "Diam"},
        {"[Tool]\nCorn = 1e30\n", &part, kKernelErrParamValue, "Corn"},
        {"[Tool]\nCorn = -0.5\n", &part, kKernelErrParamValue, "Corn"},
        {"[Tool]\nCorn = 3.5\n", &part, kKernelErrParamValue, "Corn"},  // above the tool's radius
        {"[Tool]\nType = 7\n", &part, kKernelErrParamValue, "Type"},
        {"[Mach]\nCHTol = 0\n", &part, kKernelErrParamValue, "CHTol"},
        {"[Mach]\nCHTol = 6\n", &part, kKernelErrParamValue, "CHTol"},  // the tool's diameter
        {"[Mach]\nCHTol = 7.5\n", &part, kKernelErrParamValue, "CHTol"},
        {"[Mach]\nStepOver = 0\n", &part, kKernelErrParamValue, "StepOver"},
        {"[Mach]\nStepOver = -1\n", &part, kKernelErrParamValue, "StepOver"},
        {"[Mach]\nCutPlane = -1\n", &part, kKernelErrParamValue, "CutPlane"},
        {"[Mach]\nCutPlane = 4\n", &part, kKernelErrParamValue, "CutPlane"},
        {"[Mach]\nUseStock = 4\n", &part, kKernelErrParamValue, "UseStock"},
        {"[Mach]\nNbPlanes = 65537\n", &part, kKernelErrSyntax, "NbPlanes"},
        {"[Path]\nRoughMode = 0\nMaxDepth = 0\n", &part, kKernelErrParamValue, "MaxDepth"},
        {"[Path]\nClearPlaneType = 5\n", &part, kKernelErrParamValue, "ClearPlaneType"},
        {"[Path]\nApproachPlaneType = 3\n", &part, kKernelErrParamValue, "ApproachPlaneType"},
        {"[Path]\nClearPlaneZabs = 0\n", &part, kKernelErrClearance, "ClearPlaneZabs"},
        {"[Path]\nClearPlaneType = 1\nClearPlaneZinc = 1\n", &part, kKernelErrClearance, "ClearPlaneZinc"},
        {"[Path]\nClearPlaneType = 2\n", &verticalClearPlane, kKernelErrClearPlane, "ClearPlaneType"},
        {"[Path]\nApproachPlaneType = 2\n", &verticalApproachPlane, kKernelErrApproachPlane, "ApproachPlaneType"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(std::string(kGoodParams) + c.override, *c.geometry), c.code) << c.override;
        EXPECT_FALSE(Exists(Output())) << c.override;
        EXPECT_EQ(LastJobError().code, c.code) << c.override;
        EXPECT_EQ(std::strncmp(LastJobError().line, c.key, std::strlen(c.key)), 0)
            << c.override << " recorded \"" << LastJobError().line << "\"";
    }
    // The good file runs.
    EXPECT_EQ(Run(kGoodParams, part), 0);
    EXPECT_TRUE(Exists(Output()));
    EXPECT_EQ(LastJobError().code, 0);
}

// The clearance height is compared with the highest point the tool can reach inside the
// machining limits, plus the stock left on it and the tool's corner radius.
TEST_F(JobChecksTest, AClearanceBelowTheModelIsRefused) {
    // A floor at z 1 up to x 10, a block at z 10 beyond it.
    const std::string geometry = MeshGeometry(HeightFieldMesh(0, 20, 0, 10, 20, 4, [](double x, double) {
        return x < 9.5 ? 1.0 : 10.0;
    }));
    const char* tool = "[Tool]\nType = 0\nDiam = 2.0\nCorn = 1.0\n#\n[Mach]\nCHTol = 0.01\nStepOver = 1\nCutPlane = 0\n#\n";
    struct Case {
        const char* what;
        const char* path;
        int code;
    } const cases[] = {
        {"above the block", "[Path]\nClearPlaneZabs = 11\n", 0},
        {"at the block's top less the corner radius", "[Path]\nClearPlaneZabs = 10.5\n", kKernelErrClearance},
        {"inside the block", "[Path]\nClearPlaneZabs = 5\n", kKernelErrClearance},
        {"above the block but not above its stock", "[Mach]\nStock = 1\n[Path]\nClearPlaneZabs = 11.5\n",
         kKernelErrClearance},
        {"limits keep the tool over the floor",
         "[Limit]\nUseXYZmax = 1 0 0\nXYZmax = 5 0 0\nXYZmode = 1 0 1\n[Path]\nClearPlaneZabs = 5\n", 0},
        {"limits reach the block",
         "[Limit]\nUseXYZmax = 1 0 0\nXYZmax = 9 0 0\nXYZmode = 0 0 1\n[Path]\nClearPlaneZabs = 5\n",
         kKernelErrClearance},
        {"relative to the model top", "[Path]\nClearPlaneType = 1\nClearPlaneZinc = 1\n", 0},
        {"tilted plane dips into the block",
         "[Path]\nClearPlaneType = 2\n", kKernelErrClearance},
    };
    for (const Case& c : cases) {
        std::string g = geometry;
        if (std::strstr(c.path, "ClearPlaneType = 2"))  // through (0, 0, 30), falling 1 per mm along X
            g += CrLf("model = clear_plane\ntype = line\npts =\n 0 0 30\n 1 0 31\n");
        EXPECT_EQ(Run(std::string("[File]\nOutputFormat = 1\n") + tool + c.path, g), c.code) << c.what;
        EXPECT_EQ(Exists(Output()), c.code == 0) << c.what;
        if (c.code != 0) EXPECT_NE(std::strstr(LastJobError().line, "Clear"), nullptr) << LastJobError().line;
    }
}

}  // namespace
}  // namespace kernel::testing
