// Slices a generated terrain mesh (100 x 100 mm, about 100,000 triangles) with a 6 mm ball,
// sections 1 mm apart along X, at chordal tolerances 0.01 and 0.001 mm, on one thread and on
// every core. Each run prints its time and a digest of the profiles: the digests of one
// tolerance must match whatever the thread count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "tests/kernel/core/SectionTestModels.h"

namespace {

using namespace kernel;

// Arguments: chordal tolerance in micrometres, worker threads (0: one per core).
void BM_SliceTerrain(benchmark::State& state) {
    const std::vector<double> facets = testing::HeightFieldMesh(0, 100, 0, 100, 224, 224, [](double x, double y) {
        return 5 * std::sin(x / 7) * std::cos(y / 9) + 2 * std::sin(x / 3 + y / 5);
    });
    const double tol = double(state.range(0)) / 1000.0;
    const int threads = int(state.range(1));
    for (auto _ : state) {
        KernelJob* job = testing::MakeMeshJob(facets);
        job->params.Type = 0;
        job->params.Diam = 6;
        job->params.Corn = 3;
        job->params.CHTol = tol;
        job->params.StepOver = 1;
        job->limits.Threads = threads;
        BindKernelJob(job);
        DeriveKernelWorkValues();
        KernelWork* w = CurrentWork();
        w->pitch = 1;
        w->direction = 0;
        SetSectionDirection();
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = ComputeSections(false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const SectionSet* set = CurrentDirectionSet(2);
        long points = 0;
        const uint64_t digest = testing::ProfileDigest(set, &points);
        std::printf("triangles %zu, ball 6 mm, pitch 1 mm, tolerance %g mm, threads %d: rc %d, sections %d, "
                    "profile points %ld, digest %016llx, %.3f s\n",
                    facets.size() / 12, tol, threads > 0 ? threads : int(std::thread::hardware_concurrency()), rc,
                    set->count, points, static_cast<unsigned long long>(digest), seconds);
        std::fflush(stdout);
        state.counters["sections"] = set->count;
        state.counters["points"] = double(points);
        FreeKernelJob(job);
        BindKernelJob(nullptr);
    }
}
BENCHMARK(BM_SliceTerrain)
    ->Args({10, 1})
    ->Args({10, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
