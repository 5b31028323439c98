// The editing commands on large selections: three duplications of 100,000
// selected polylines by the translation (300,000 copies in one undo step),
// and the weld of 20,000 segments of one chain given in shuffled order and
// orientation. Goal: each under one second. The time of one command is the
// benchmark's time; building the drawing is not counted.
#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Polyligne.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

constexpr int kPolylines = 100000;
constexpr int kCopies = 3;
constexpr int kSegments = 20000;

void OwnSettings()
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan-bench-editing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    GetCaoAppServices().moduleFlag = 0;
}

void AddPolyline(CCaoDoc& doc, const double* xyz, int n)
{
    auto p = std::make_unique<CPolyligne>();
    p->SetPoints(n, xyz);
    p->ComputeExtents();
    doc.AddEntity(std::move(p));
}

void BM_DuplicateSelection(benchmark::State& state)
{
    OwnSettings();
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<CCaoDoc>();
        for (int i = 0; i < kPolylines; ++i) {
            const double x = i % 1000, y = i / 1000;
            const double xyz[9] = {x, y, 0, x + 0.5, y, 0, x + 0.5, y + 0.5, 0};
            AddPolyline(*doc, xyz, 3);
        }
        doc->OnSelectAll();
        doc->m_memory.translation[0] = 1000.0;
        doc->m_memory.translationCopy = 1;
        doc->m_memory.copyCount = kCopies;
        state.ResumeTiming();

        doc->ApplyTranslation();

        state.PauseTiming();
        if (doc->GetEntityCount() != kPolylines * (kCopies + 1))
            state.SkipWithError("copies missing");
        doc.reset();
        state.ResumeTiming();
    }
    state.counters["polylines"] = kPolylines;
    state.counters["copies"] = kPolylines * kCopies;
}

void BM_WeldShuffledChain(benchmark::State& state)
{
    OwnSettings();
    std::mt19937 random(31);
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<CCaoDoc>();
        doc->m_segmentationStep = 0.0025;
        std::vector<int> order(kSegments);
        for (int i = 0; i < kSegments; ++i)
            order[static_cast<size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order) {
            // A wavy chain, each segment stored one way or the other.
            const double x0 = i, y0 = (i % 7) * 0.3, x1 = i + 1, y1 = ((i + 1) % 7) * 0.3;
            const double forward[6] = {x0, y0, 0, x1, y1, 0};
            const double backward[6] = {x1, y1, 0, x0, y0, 0};
            AddPolyline(*doc, random() % 2 == 0 ? forward : backward, 2);
        }
        doc->OnSelectAll();
        state.ResumeTiming();

        doc->OnWeld();

        state.PauseTiming();
        if (doc->GetEntityCount() != kSegments + 1)
            state.SkipWithError("the chain did not weld into one curve");
        doc.reset();
        state.ResumeTiming();
    }
    state.counters["segments"] = kSegments;
}

}  // namespace

BENCHMARK(BM_DuplicateSelection)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WeldShuffledChain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
