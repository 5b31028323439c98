// Z-level strategies on one thread (the kernel's section workers are limited to one; each run
// prints the count, and its processor time beside the wall time shows that no other thread
// worked): finishing of a generated terrain mesh (100 x 100 mm, 15,664 triangles) at 10 levels
// with a 6 mm ball, and roughing of a pocketed block in 10 layers. Each run prints its levels,
// contour paths (and how many of them end away from where they start: a level contour of a
// closed model must close), points, times and the process's peak memory. The goal on the terrain:
// under 22 s and under 107 MiB (half the time and a quarter of the memory of the best public
// waterline on a model of that size at 10 levels).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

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
    long paths = 0;  // cutting paths: entered after a rapid move
    long open = 0;   // passes whose cutting points at their level do not come back to the first
    int feed = -1;
    // Fingerprint of every point written (its coordinates' bits, in order): a change that must
    // not alter the toolpath is checked by comparing it before and after.
    uint64_t fingerprint = 1469598103934665603ull;
    std::set<double> levels;  // heights of horizontal cutting moves
    double lastZ = 0;
    // The pass being read: its first and last points at its level (plunged to, then cut).
    bool inPass = false, passStarted = false;
    double first[3] = {0, 0, 0}, last[3] = {0, 0, 0};
};
Counts g_counts;

void EndPass() {
    Counts& c = g_counts;
    if (c.passStarted && std::hypot(c.last[0] - c.first[0], c.last[1] - c.first[1]) > 1e-6) ++c.open;
    c.inPass = c.passStarted = false;
}

int CountOutput(const double* p, int32_t arg, int32_t op) {
    // The markers around a pass's first point belong to it; any other ends it.
    if (op == kOutputMarker && arg != kMarkerArriveBegin && arg != kMarkerArriveEnd) {
        EndPass();
        g_counts.inPass = arg == kMarkerPassStart;
    }
    if (op == kOutputPoint) {
        ++g_counts.points;
        for (int k = 0; k < 3; ++k) {
            uint64_t bits;
            std::memcpy(&bits, &p[k], sizeof bits);
            g_counts.fingerprint = (g_counts.fingerprint ^ bits) * 1099511628211ull;
        }
        if (g_counts.feed == kFeedCut && p[2] == g_counts.lastZ) g_counts.levels.insert(p[2]);
        g_counts.lastZ = p[2];
        if (g_counts.inPass && g_counts.feed != kFeedRapid && (!g_counts.passStarted || p[2] == g_counts.first[2])) {
            if (!g_counts.passStarted) std::copy(p, p + 3, g_counts.first);
            std::copy(p, p + 3, g_counts.last);
            g_counts.passStarted = true;
        }
    }
    if (op == kOutputFeedKind) {
        if (g_counts.feed == kFeedRapid && arg != kFeedRapid) ++g_counts.paths;
        g_counts.feed = arg;
    }
    return 0;
}

double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// Every job of this benchmark computes its sections on this many threads.
constexpr int32_t kThreads = 1;

// Processor time of the whole process (every thread), in seconds.
double ProcessorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and processor time of a run: on one thread the processor time cannot exceed the wall
// time, so the report says when it does.
struct RunClock {
    std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();
    double cpu0 = ProcessorSeconds();
};

void Report(const char* what, int rc, const RunClock& clock) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock.wall0).count();
    const double cpu = ProcessorSeconds() - clock.cpu0;
    EndPass();
    std::printf("%s, threads %d: rc %d, levels %zu, contour paths %ld (open %ld), points %ld (fingerprint %016llx), %.3f s (processor %.3f s%s), "
                "peak memory %.1f MiB\n",
                what, kThreads, rc, g_counts.levels.size(), g_counts.paths, g_counts.open, g_counts.points,
                (unsigned long long)g_counts.fingerprint, seconds, cpu,
                cpu > 1.05 * seconds + 0.01 ? ": MORE THAN ONE THREAD AT WORK" : "", PeakMiB());
}

// Ten cut planes evenly spread over the heights of the terrain.
void AddLevels(KernelJob* job, double lo, double hi, int n) {
    std::vector<int32_t> numbers(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; ++k) numbers[size_t(k)] = 1000 + k;
    AddModelEntities(job->models[6], n, numbers.data(), 0);
    for (int k = 0; k < n; ++k) {
        GeomEntity& e = job->models[6].entities[size_t(k)];
        e.geom.kind = kKindPoint;
        e.geom.point[2] = e.min[2] = e.max[2] = lo + (hi - lo) * (k + 0.5) / n;
    }
}

void BM_ZLevelFinishTerrain(benchmark::State& state) {
    const std::vector<double> facets = testing::HeightFieldMesh(0, 100, 0, 100, 88, 89, [](double x, double y) {
        return 5 * std::sin(x / 7) * std::cos(y / 9) + 2 * std::sin(x / 3 + y / 5);
    });
    RegisterKernelStrategies();
    for (auto _ : state) {
        KernelJob* job = testing::MakeMeshJob(facets);
        job->limits.Threads = kThreads;
        MachParams& p = job->params;
        p.Type = 0;
        p.Diam = 6;
        p.Corn = 3;
        p.CHTol = 0.01;
        p.StepOver = 1;
        p.CutPlane = 2;
        p.RecutAngle = 0;
        p.ToolTip = false;
        p.ClearPlaneZabs = 50;
        p.ApproachPlaneZabs = 40;
        AddLevels(job, -4, 10, 10);  // ball centres from just above the lowest valleys to the tops
        job->callbacks.output = CountOutput;
        g_counts = Counts{};
        const RunClock clock;
        const int rc = KernelDispatch(job);
        char what[160];
        std::snprintf(what, sizeof what, "Z-level finishing, terrain of %zu triangles, ball 6 mm, CHTol 0.01 mm",
                      facets.size() / 12);
        Report(what, rc, clock);
        FreeKernelJob(job);
        BindKernelJob(nullptr);
    }
}
BENCHMARK(BM_ZLevelFinishTerrain)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ZLevelRoughPocket(benchmark::State& state) {
    const std::vector<double> facets = testing::PocketMesh(50, 25, 30, 5);
    RegisterKernelStrategies();
    for (auto _ : state) {
        KernelJob* job = testing::MakeMeshJob(facets);
        job->limits.Threads = kThreads;
        MachParams& p = job->params;
        p.Type = 0;
        p.Diam = 6;
        p.Corn = 3;
        p.CHTol = 0.01;
        p.StepOver = 3;
        p.CutPlane = 0;
        p.RoughMode = 5;
        p.NbPasses = 10;
        p.ToolTip = false;
        p.ClearPlaneZabs = 60;
        p.ApproachPlaneZabs = 50;
        job->callbacks.output = CountOutput;
        g_counts = Counts{};
        const RunClock clock;
        const int rc = KernelDispatch(job);
        Report("Z-level roughing with layer contours, pocketed block 100 x 100 x 30 mm, ball 6 mm, step over 3 mm", rc,
               clock);
        FreeKernelJob(job);
        BindKernelJob(nullptr);
    }
}
BENCHMARK(BM_ZLevelRoughPocket)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
