// Slices a generated terrain mesh (100 x 100 mm, about 100,000 triangles) with a 6 mm ball,
// sections 1 mm apart along X, chordal tolerance 0.01 mm, on one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "tests/kernel/core/SectionTestModels.h"

namespace {

using namespace kernel;

void BM_SliceTerrain(benchmark::State& state) {
    const std::vector<double> facets = testing::HeightFieldMesh(0, 100, 0, 100, 224, 224, [](double x, double y) {
        return 5 * std::sin(x / 7) * std::cos(y / 9) + 2 * std::sin(x / 3 + y / 5);
    });
    for (auto _ : state) {
        KernelJob* job = testing::MakeMeshJob(facets);
        job->params.Type = 0;
        job->params.Diam = 6;
        job->params.Corn = 3;
        job->params.CHTol = 0.01;
        job->params.StepOver = 1;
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
        for (int32_t k = 0; k < set->count; ++k) points += set->sections[k].linkedCount;
        std::printf("triangles %zu, ball 6 mm, pitch 1 mm, tolerance 0.01 mm: rc %d, sections %d, profile points %ld, "
                    "%.3f s\n",
                    facets.size() / 12, rc, set->count, points, seconds);
        state.counters["sections"] = set->count;
        state.counters["points"] = double(points);
        FreeKernelJob(job);
        BindKernelJob(nullptr);
    }
}
BENCHMARK(BM_SliceTerrain)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
