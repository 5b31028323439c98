// The document's hot paths on a large drawing: adding 100,000 polylines,
// selecting them all, one undo step that moves every one of them, undo,
// redo, deleting a tenth, compacting and saving. Each phase's time is
// reported as a counter (milliseconds) of one run of the whole sequence.
#include "editor/document/CaoDoc.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Polyligne.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kEntities = 100000;

double Millis(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

void BM_DocumentLifecycle(benchmark::State& state)
{
    // Settings and the saved file go to a folder of this run's own.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan-bench-doc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    const std::string path = (dir / "bench.zpn").string();

    double add = 0, select = 0, step = 0, undo = 0, redo = 0, del = 0, compact = 0, save = 0;
    for (auto _ : state) {
        CCaoDoc doc;
        auto t = std::chrono::steady_clock::now();
        for (int i = 0; i < kEntities; ++i) {
            auto p = std::make_unique<CPolyligne>();
            const double xyz[6] = {double(i % 1000), double(i / 1000), 0.0,
                                   double(i % 1000) + 0.5, double(i / 1000) + 0.5, 0.0};
            p->SetPoints(2, xyz);
            p->ComputeExtents();
            doc.AddEntity(std::move(p));
        }
        add += Millis(t);

        t = std::chrono::steady_clock::now();
        doc.OnSelectAll();
        select += Millis(t);
        if (doc.m_selectedCount != kEntities)
            state.SkipWithError("select all missed entities");

        t = std::chrono::steady_clock::now();
        const double v[3] = {1.0, 2.0, -3.0};
        doc.TranslateAllEntities(v);  // one undo step keeping a copy of every entity
        step += Millis(t);

        t = std::chrono::steady_clock::now();
        doc.OnEditUndo();
        undo += Millis(t);

        t = std::chrono::steady_clock::now();
        doc.OnEditRedo();
        redo += Millis(t);

        t = std::chrono::steady_clock::now();
        doc.BeginUndoStep();
        for (int i = 0; i < kEntities; i += 10) {
            doc.KeepUndoCopy(i);
            doc.DeleteEntity(i);
        }
        del += Millis(t);

        t = std::chrono::steady_clock::now();
        const int left = doc.CompactEntities();
        compact += Millis(t);
        benchmark::DoNotOptimize(left);

        t = std::chrono::steady_clock::now();
        if (doc.SaveDocumentTo(path) != 0)
            state.SkipWithError("save failed");
        save += Millis(t);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["entities"] = kEntities;
    state.counters["add_ms"] = add / n;
    state.counters["select_all_ms"] = select / n;
    state.counters["undo_step_ms"] = step / n;
    state.counters["undo_ms"] = undo / n;
    state.counters["redo_ms"] = redo / n;
    state.counters["delete_tenth_ms"] = del / n;
    state.counters["compact_ms"] = compact / n;
    state.counters["save_ms"] = save / n;
    std::error_code ec;
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_DocumentLifecycle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
