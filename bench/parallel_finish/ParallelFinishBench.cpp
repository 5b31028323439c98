// Plane-parallel finishing with a 6 mm ball, passes 1 mm apart along X, zigzag with surface
// links (slicing, pass building, linking and emission) of a generated terrain mesh (100 x 100
// mm, about 100,000 triangles) at chordal tolerances 0.01 and 0.001 mm, and of a 10 x 10 grid
// of bicubic NURBS patches over the same area run from kernel files at 0.01 mm; each on one
// thread and on every core. Each run prints its time, a digest of the surface profiles and a
// digest of the toolpath: both must match whatever the thread count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
uint64_t g_pathDigest = 0;

void MixPath(const void* data, size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) g_pathDigest = (g_pathDigest ^ b[i]) * 1099511628211ull;
}

int ThreadsShown(int threads) { return threads > 0 ? threads : int(std::thread::hardware_concurrency()); }

int CountOutput(const double* p, int32_t arg, int32_t op) {
    MixPath(p, 3 * sizeof(double));
    MixPath(&arg, sizeof arg);
    MixPath(&op, sizeof op);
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

// Arguments: chordal tolerance in micrometres, worker threads (0: one per core).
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
        const double tol = double(state.range(0)) / 1000.0;
        job->params.CHTol = tol;
        job->limits.Threads = int32_t(state.range(1));
        job->params.StepOver = 1;
        job->params.CutPlane = 0;
        job->params.LaceMode = 0;
        job->params.RetractMode = 0;
        job->callbacks.output = CountOutput;
        g_counts = Counts{};
        g_pathDigest = 1469598103934665603ull;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = KernelDispatch(job);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        long profilePoints = 0;
        const uint64_t profiles = testing::ProfileDigest(&GetJobSectionSets(job)[4], &profilePoints);
        std::printf("terrain %zu triangles, ball 6 mm, pitch 1 mm, CHTol %g mm, threads %d: rc %d, passes %ld, "
                    "points %ld, tip z %.2f to %.2f, profile digest %016llx, toolpath digest %016llx, %.3f s\n",
                    facets.size() / 12, tol, ThreadsShown(int(state.range(1))), rc, g_counts.passes, g_counts.points,
                    g_counts.zmin, g_counts.zmax, static_cast<unsigned long long>(profiles),
                    static_cast<unsigned long long>(g_pathDigest), seconds);
        std::fflush(stdout);
        FreeKernelJob(job);
        BindKernelJob(nullptr);
    }
}
BENCHMARK(BM_ParallelFinishTerrain)
    ->Args({10, 1})
    ->Args({10, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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

// Argument: worker threads (0: one per core). The toolpath digest is printed; the profiles
// belong to the job inside the kernel entry.
void BM_ParallelFinishNurbsPatches(benchmark::State& state) {
    RegisterKernelStrategies();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_parallel_finish";
    std::filesystem::create_directories(dir);
    const std::string params = (dir / "param.tmp").string();
    GeomSource geometry;
    std::snprintf(geometry.path, sizeof geometry.path, "%s", (dir / "geom.tmp").string().c_str());
    std::ofstream(geometry.path, std::ios::binary) << NurbsGeometry(10, 100);
    std::ofstream(params, std::ios::binary) << "[Adm]\nThreads = " << state.range(0) << "\n#\n"
                                               "[Tool]\nType = 0\nDiam = 6.0\nCorn = 3.0\n#\n"
                                               "[Mach]\nCHTol = 0.01\nStepOver = 1.0\nCutPlane = 0\n#\n"
                                               "[Path]\nLaceMode = 0\nRetractMode = 0\n#\n";
    for (auto _ : state) {
        g_counts = Counts{};
        g_pathDigest = 1469598103934665603ull;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = KernelRunJob(params.c_str(), &geometry, nullptr, nullptr, nullptr, CountOutput);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("100 bicubic NURBS patches, ball 6 mm, pitch 1 mm, CHTol 0.01 mm, threads %d: rc %d, passes %ld, "
                    "points %ld, tip z %.2f to %.2f, toolpath digest %016llx, %.3f s\n",
                    ThreadsShown(int(state.range(0))), rc, g_counts.passes, g_counts.points, g_counts.zmin,
                    g_counts.zmax, static_cast<unsigned long long>(g_pathDigest), seconds);
        std::fflush(stdout);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ParallelFinishNurbsPatches)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
