// The incision (cut all) of 500 selected horizontal lines across 500
// unselected vertical ones: 250,000 crossings, every line cut into 501
// pieces, in one undo step. Goal: under 2 s. Building the drawing is not
// counted.
#include "editor/document/CaoDoc.h"
#include "editor/editing/EditFrame.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Polyligne.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLines = 500;

void BM_IncisionOfAGrid(benchmark::State& state)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan-bench-incision-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    GetCaoAppServices().moduleFlag = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<CCaoDoc>();
        for (int i = 0; i < 2 * kLines; ++i) {
            const double c = 1.0 + (i % kLines);
            const double h[6] = {0.0, c, 0.0, kLines + 1.0, c, 0.0};
            const double v[6] = {c, 0.0, 0.0, c, kLines + 1.0, 0.0};
            auto p = std::make_unique<CPolyligne>();
            p->SetPoints(2, i < kLines ? h : v);
            p->ComputeExtents();
            const int index = doc->AddEntity(std::move(p));
            if (i < kLines)
                doc->SelectEntity(index, false);
        }
        doc->m_curveMemory.incisionMode = 0;
        state.ResumeTiming();
        // What the command runs once its dialog is answered.
        editing::RunCommandFrame(*doc, [&] {
            doc->CutEntities();
            doc->DeselectAll();
            return 0;
        });
        state.PauseTiming();
        if (doc->GetEntityCount() != 2 * kLines + 2 * kLines * (kLines + 1))
            state.SkipWithError("unexpected piece count");
        doc.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_IncisionOfAGrid)->Unit(benchmark::kMillisecond)->Iterations(1);
