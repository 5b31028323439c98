// The editing windows on large drawings: a label sheet of 100 x 100 labels
// each holding two lines in a system font (goal: under 2 s), and Tout
// sélectionner over 100,000 entities in the main frame while the filtered
// selection's sheet is open (goal: under 0.2 s). Building the drawing and
// starting the editor are not counted.
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/EditorResources.h"
#include "editor/app/MainFrm.h"
#include "editor/document/CaoDoc.h"
#include "editor/editing/FontChoice.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/PointCao.h"
#include "platform/ui/Testing.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Both benchmarks call this before creating a document. The process id in the directory name keeps
// concurrent runs apart, and any inherited ZEPHAN_PROFILE_DIR is overwritten.
void OwnSettings()
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan-bench-windows-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    GetCaoAppServices().moduleFlag = 0;
}

void BM_LabelSheet100x100(benchmark::State& state)
{
    OwnSettings();
    const std::vector<std::string> fonts = ScreenFontFamilies();
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<CCaoDoc>();
        CParamEtiquettes& p = doc->m_labels;
        p.rows = p.columns = 100;
        p.font = fonts.empty() ? "Arial" : fonts.front();
        // One text per cell, 100 x 100 = 10,000; the CR LF inside each gives the label its two
        // lines.
        p.texts.assign(10000, "Etiquette\r\nNuméro 12345");
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc->BuildLabelSheet());
        // The document is destroyed off the clock. The timer must run again before the body ends,
        // because the library stops it itself after the last pass.
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}

void BM_SelectAllWithTheFilterOpen(benchmark::State& state)
{
    OwnSettings();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt reads QT_QPA_PLATFORM when its application is created, so the variable is set first; the
    // overwrite flag 0 lets a value already in the environment win.
    ui::testing::EnsureApplication();
    auto app = std::make_unique<velmar::CCaoApp>();
    app->SetArguments({"Velmar3d"});
    if (!app->InitInstance()) {
        state.SkipWithError("the editor did not start");
        return;
    }
    velmar::CMainFrame& frame = *app->GetMainFrame();
    auto document = std::make_unique<velmar::CCaoDocument>();
    CCaoDoc& doc = document->Doc();
    doc.SetMainFrame(&frame);
    for (int i = 0; i < 100000; ++i) {
        auto point = std::make_unique<CPointCao>();
        // Colours cycle through 0 to 14, so point 15 has colour 0 again.
        point->SetColour(i % 15);
        point->ComputeExtents();
        doc.AddEntity(std::move(point));
    }
    frame.SetActiveDocument(&doc);
    frame.RouteCommand(velmar::ID_FILTERED_SELECTION);
    // Without the open sheet the loop would time a plain selection, so the run is reported as an
    // error instead.
    if (!frame.IsFilterSheetOpen()) {
        state.SkipWithError("no filter sheet");
        return;
    }
    // Each pass works on the same document with no deselection between, so the second and third
    // start from the selection the previous one left.
    for (auto _ : state) {
        doc.OnSelectAll();
        benchmark::DoNotOptimize(doc.m_selectedCount);
    }
    state.counters["selected"] = doc.m_selectedCount;
    // Frame and document drop their pointers to each other before either is destroyed; the
    // document then goes before the application that supplied the frame.
    frame.SetActiveDocument(nullptr);
    doc.SetMainFrame(nullptr);
    document.reset();
    app.reset();
}

}  // namespace

BENCHMARK(BM_LabelSheet100x100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SelectAllWithTheFilterOpen)->Unit(benchmark::kMillisecond)->Iterations(3);
