// Sections computed on several worker threads: the toolpath file is the same byte for byte
// whatever the thread count and the progress still rises to the end of the phase; a Stop
// while sections run ends the job with the stop code and leaves no worker behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelJob.h"
#include "kernel/strategies/Strategies.h"
#include "tests/kernel/core/KernelTestUtil.h"
#include "tests/kernel/strategies/StrategyTestModels.h"

namespace kernel::testing {
namespace {

double Relief(double x, double y) { return 2 * std::sin(x / 3) * std::cos(y / 4) + 0.5 * std::sin(x + y / 2); }

// A 2 x 2 grid of bicubic patches whose poles lie on the relief.
std::string PatchGeometry() {
    std::string out = "model = surface\n\n";
    char line[160];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            out += "type = nurbs\ndeg = 3 3\nnbknots = 8 8\nnbpoles = 4 4\norg = 0.0 0.0 0.0\n";
            for (const char* key : {"knotU", "knotV"}) {
                out += key;
                out += " =\n 0.0\n 0.0\n 0.0\n 0.0\n 1.0\n 1.0\n 1.0\n 1.0\n";
            }
            out += "poles =\n";
            for (int u = 0; u < 4; ++u)
                for (int v = 0; v < 4; ++v) {
                    const double x = (i + u / 3.0) * 8, y = (j + v / 3.0) * 6;
                    std::snprintf(line, sizeof line, " %.6f %.6f %.6f 1.0\n", x, y, Relief(x, y));
                    out += line;
                }
            out += "\n";
        }
    return out;
}

size_t RunningThreads() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

struct Progress {
    std::vector<std::pair<int, double>> seen;  // phase, fraction
    int stopWith = 0;                          // a negative reply once sections are under way
    bool stoppedInSections = false;
    size_t threadsAtStop = 0;
};
Progress g_progress;

int RecordProgress(ProgressState* state) {
    g_progress.seen.emplace_back(state->currentPhase, state->fraction);
    if (g_progress.stopWith < 0 && state->currentPhase == 0 && state->fraction > 0 && state->fraction < 1) {
        if (!g_progress.stoppedInSections) g_progress.threadsAtStop = RunningThreads();
        g_progress.stoppedInSections = true;
        return g_progress.stopWith;
    }
    return 0;
}

class ParallelSectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterKernelStrategies();
        g_progress = Progress{};
    }

    // Writes the job and runs it with the given worker count; returns the kernel's result.
    int Run(const std::string& geometry, const std::string& settings, int threads) {
        GeomSource source;
        std::snprintf(source.path, sizeof source.path, "%s", dir_.File("geom.tmp").c_str());
        WriteFile(source.path, CrLf(geometry));
        const std::string params = dir_.File("param.tmp");
        WriteFile(params, CrLf("[Adm]\nThreads = " + std::to_string(threads) + "\n#\n[File]\nOutputFormat = 1\n#\n" +
                               settings + "[Path]\nLaceMode = 0\nClearPlaneType = 0\nClearPlaneZabs = 30\n#\n"));
        g_progress.seen.clear();
        return KernelRunJob(params.c_str(), &source, Output().c_str(), RecordProgress, nullptr, nullptr);
    }
    std::string Output() const { return dir_.File("path.prc"); }

    TempDir dir_;
};

TEST_F(ParallelSectionsTest, TheToolpathIsTheSameWhateverTheThreadCount) {
    const std::string mesh =
        MeshGeometryText(HeightFieldMesh(0, 16, 0, 12, 16, 12, [](double x, double y) { return Relief(x, y); }));
    struct Case {
        const char* name;
        std::string geometry;
        std::string settings;
    };
    const Case cases[] = {
        {"ball along X", mesh, "[Tool]\nType = 0\nDiam = 6.0\nCorn = 3.0\n#\n[Mach]\nCHTol = 0.01\nStepOver = 0.6\n#\n"},
        {"corner radius at 30 degrees, cross-cut marks", mesh,
         "[Tool]\nType = 1\nDiam = 6.0\nCorn = 1.0\n#\n[Mach]\nCHTol = 0.01\nStepOver = 0.6\nCutPlane = 3\n"
         "CutAngle = 30\nCrossCut = 1\nCrossAngle = 40\nprv_cutplane = 0\n#\n"},
        {"flat end mill along Y, cross-cut marks", mesh,
         "[Tool]\nType = 2\nDiam = 4.0\nCorn = 0.0\n#\n[Mach]\nCHTol = 0.01\nStepOver = 0.5\nCutPlane = 1\n"
         "CrossCut = 1\nCrossAngle = 40\nprv_cutplane = 0\n#\n"},
        {"NURBS patches, ball", PatchGeometry(),
         "[Tool]\nType = 0\nDiam = 4.0\nCorn = 2.0\n#\n[Mach]\nCHTol = 0.01\nStepOver = 0.5\n#\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reference;
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ASSERT_EQ(Run(c.geometry, c.settings, threads), 0);
            const std::string bytes = ReadFile(Output());
            ASSERT_GT(bytes.size(), 1000u);
            if (threads == 1)
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference) << "the toolpath file differs from the one-thread run";
            // The progress of the slicing phase never goes back and ends at 1.
            double last = 0, end = -1;
            for (const auto& [phase, fraction] : g_progress.seen) {
                if (phase != 0) continue;
                EXPECT_GE(fraction, last - 1e-12);
                last = fraction;
                end = fraction;
            }
            EXPECT_EQ(end, 1.0);
        }
    }
}

TEST_F(ParallelSectionsTest, AStopWhileSectionsRunEndsTheJobWithTheStopCodeAndNoThreadLeft) {
    // Fine enough that the sections take a while on any machine.
    const std::string mesh =
        MeshGeometryText(HeightFieldMesh(0, 20, 0, 20, 40, 40, [](double x, double y) { return Relief(x, y); }));
    const std::string settings =
        "[Tool]\nType = 0\nDiam = 6.0\nCorn = 3.0\n#\n[Mach]\nCHTol = 0.001\nStepOver = 0.5\n#\n";
    for (int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        g_progress = Progress{};
        g_progress.stopWith = -3;
        std::filesystem::remove(Output());
        const size_t before = RunningThreads();
        EXPECT_EQ(Run(mesh, settings, threads), -3);
        EXPECT_TRUE(g_progress.stoppedInSections);
        // The workers the setting asked for were at work when Stop came, and are gone now.
        EXPECT_EQ(g_progress.threadsAtStop, before + (threads > 1 ? size_t(threads) : 0));
        EXPECT_EQ(RunningThreads(), before);
        EXPECT_FALSE(Exists(Output()));
        // No progress after the Stop: the job ended where it was told to.
        ASSERT_FALSE(g_progress.seen.empty());
        EXPECT_GT(g_progress.seen.back().second, 0);
        EXPECT_LT(g_progress.seen.back().second, 1);
    }
}

// Without a thread count, the sections run on as many workers as the processors the job may run
// on: a job restricted to a few of them starts no more.
TEST_F(ParallelSectionsTest, TheDefaultWorkerCountIsTheProcessorsTheJobMayRunOn) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &own)) cpus.push_back(c);
    const size_t n = std::min<size_t>(3, cpus.size());
    const std::string mesh =
        MeshGeometryText(HeightFieldMesh(0, 20, 0, 20, 40, 40, [](double x, double y) { return Relief(x, y); }));
    const std::string settings =
        "[Tool]\nType = 0\nDiam = 6.0\nCorn = 3.0\n#\n[Mach]\nCHTol = 0.001\nStepOver = 0.5\n#\n";
    g_progress.stopWith = -3;
    size_t before = 0;
    int rc = 0;
    bool restricted = false;
    std::thread job([&] {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &some);
        if (sched_setaffinity(0, sizeof some, &some) != 0) return;
        restricted = true;
        before = RunningThreads();
        rc = Run(mesh, settings, 0);
    });
    job.join();
    ASSERT_TRUE(restricted);
    EXPECT_EQ(rc, -3);
    ASSERT_TRUE(g_progress.stoppedInSections);
    EXPECT_EQ(g_progress.threadsAtStop, before + (n > 1 ? n : 0));
}

}  // namespace
}  // namespace kernel::testing
