// Plane-parallel finishing with a 6 mm ball, passes 1 mm apart along X, zigzag with surface
// links, chordal tolerance 0.01 mm, on one thread (slicing, pass building, linking and
// emission) of a generated terrain mesh (100 x 100 mm, about 100,000 triangles) and of a
// 10 x 10 grid of bicubic NURBS patches over the same area, run from kernel files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/ToolpathOutput.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/Strategies.h"
#include "tests/kernel/strategies/StrategyTestModels.h"

namespace {

using namespace kernel;

struct Counts {
    long points = 0;
    long passes = 0;  // pass entries: after a rapid descent or through a surface link
    int feed = -1;
    double zmin = 1e300, zmax = -1e300;  // of the points below the clearance height
};
Counts g_counts;

int CountOutput(const double* p, int32_t arg, int32_t op) {
    if (op == kOutputPoint) {
        ++g_counts.points;
        if (p[2] < 50) g_counts.zmin = std::fmin(g_counts.zmin, p[2]), g_counts.zmax = std::fmax(g_counts.zmax, p[2]);
    }
    if (op == kOutputMarker && arg == kMarkerArriveBegin) ++g_counts.passes;
    if (op == kOutputFeedKind) {
        if (g_counts.feed == kFeedRapid && arg == kFeedPlunge) ++g_counts.passes;
        g_counts.feed = arg;
    }
    return 0;
}

void BM_ParallelFinishTerrain(benchmark::State& state) {
    const std::vector<double> facets = testing::HeightFieldMesh(0, 100, 0, 100, 224, 224, [](double x, double y) {
        return 5 * std::sin(x / 7) * std::cos(y / 9) + 2 * std::sin(x / 3 + y / 5);
    });
    RegisterKernelStrategies();
    for (auto _ : state) {
        KernelJob* job = testing::MakeMeshJob(facets);
        job->params.Type = 0;
        job->params.Diam = 6;
        job->params.Corn = 3;
        job->params.CHTol = 0.01;
        job->params.StepOver = 1;
        job->params.CutPlane = 0;
        job->params.LaceMode = 0;
        job->params.RetractMode = 0;
        job->callbacks.output = CountOutput;
        g_counts = Counts{};
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = KernelDispatch(job);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("terrain %zu triangles, ball 6 mm, pitch 1 mm, CHTol 0.01 mm: rc %d, passes %ld, points %ld, "
                    "tip z %.2f to %.2f, %.3f s\n",
                    facets.size() / 12, rc, g_counts.passes, g_counts.points, g_counts.zmin, g_counts.zmax, seconds);
        FreeKernelJob(job);
        BindKernelJob(nullptr);
    }
}
BENCHMARK(BM_ParallelFinishTerrain)->Unit(benchmark::kMillisecond)->Iterations(1);

double Relief(double x, double y) { return 5 * std::sin(x / 7) * std::cos(y / 9) + 2 * std::sin(x / 3 + y / 5); }

// Bicubic patches interpolating nothing in particular: their poles lie on the relief, and
// neighbouring patches share their border poles.
std::string NurbsGeometry(int n, double size) {
    std::string out = "model = surface\n\n";
    char line[160];
    const double step = size / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            out += "type = nurbs\ndeg = 3 3\nnbknots = 8 8\nnbpoles = 4 4\norg = 0.0 0.0 0.0\n";
            for (const char* key : {"knotU", "knotV"}) {
                out += key;
                out += " =\n 0.0\n 0.0\n 0.0\n 0.0\n 1.0\n 1.0\n 1.0\n 1.0\n";
            }
            out += "poles =\n";
            for (int u = 0; u < 4; ++u)
                for (int v = 0; v < 4; ++v) {
                    const double x = (i + u / 3.0) * step, y = (j + v / 3.0) * step;
                    std::snprintf(line, sizeof line, " %.6f %.6f %.6f 1.0\n", x, y, Relief(x, y));
                    out += line;
                }
            out += "\n";
        }
    return out;
}

void BM_ParallelFinishNurbsPatches(benchmark::State& state) {
    RegisterKernelStrategies();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_parallel_finish";
    std::filesystem::create_directories(dir);
    const std::string params = (dir / "param.tmp").string();
    GeomSource geometry;
    std::snprintf(geometry.path, sizeof geometry.path, "%s", (dir / "geom.tmp").string().c_str());
    std::ofstream(geometry.path, std::ios::binary) << NurbsGeometry(10, 100);
    std::ofstream(params, std::ios::binary) << "[Tool]\nType = 0\nDiam = 6.0\nCorn = 3.0\n#\n"
                                               "[Mach]\nCHTol = 0.01\nStepOver = 1.0\nCutPlane = 0\n#\n"
                                               "[Path]\nLaceMode = 0\nRetractMode = 0\n#\n";
    for (auto _ : state) {
        g_counts = Counts{};
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = KernelRunJob(params.c_str(), &geometry, nullptr, nullptr, nullptr, CountOutput);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("100 bicubic NURBS patches, ball 6 mm, pitch 1 mm, CHTol 0.01 mm: rc %d, passes %ld, points %ld, "
                    "tip z %.2f to %.2f, %.3f s\n",
                    rc, g_counts.passes, g_counts.points, g_counts.zmin, g_counts.zmax, seconds);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ParallelFinishNurbsPatches)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
