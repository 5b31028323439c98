// The document's property sheet on 100,000 selected entities of mixed types (polylines,
// points, hatchings, dimensions, texts): rebuilding the sheet from the selection (it runs on
// every selection change; goal under 50 ms), applying a colour and an X position through the
// sheet as the user's OK does (goal under 1 s) and undoing it (goal under 1 s).
#include "editor/document/CaoDoc.h"
#include "editor/document/pages/SelectionSheet.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Texte.h"
#include "platform/ui/Testing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kEntities = 100000;

double Millis(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

// The remainder by 5 picks the type, so kEntities gives 20,000 of each. Positions follow a 2 mm
// grid of 1,000 a row: entity 2002 is a hatching at (4, 4). Points and dimensions are not placed
// on it.
std::unique_ptr<CEntite> Make(int i)
{
    const double x = (i % 1000) * 2.0, y = (i / 1000) * 2.0;
    switch (i % 5) {
    case 0: {
        auto p = std::make_unique<CPolyligne>();
        const double pts[6] = {x, y, 0, x + 1, y + 1, 0};
        p->SetPoints(2, pts);
        p->ComputeExtents();
        return p;
    }
    case 1: {
        auto p = std::make_unique<CPointCao>();
        p->ComputeExtents();
        return p;
    }
    case 2: {
        auto h = std::make_unique<CHachure>();
        // The square's first corner is repeated as the fifth point to close the loop.
        const double loop[15] = {x, y, 0, x + 1, y, 0, x + 1, y + 1, 0, x, y + 1, 0, x, y, 0};
        h->AddLoop(5, loop);
        h->SetSpacing(0.5);
        h->SetAngle(45);
        h->ComputeExtents();
        return h;
    }
    case 3: {
        auto c = std::make_unique<CCote2Points>();
        c->SetFontName("Arial");
        return c;
    }
    default: {
        auto t = std::make_unique<CTexte>();
        t->SetText(4, "abcd");
        t->SetSize(5);
        t->SetPosition(x, y, 0);
        return t;
    }
    }
}

void BM_PropertySheet(benchmark::State& state)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan-bench-sheet-" + std::to_string(::getpid()));
    // The folder and its variable are set up before the application and the first document, so
    // that settings are looked for there from the start.
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    ui::testing::EnsureApplication();

    // Building the document is not excluded from the benchmark's own time, so the figures to
    // compare with the goals are these sums, divided by runs at the end.
    double rebuild = 0, apply = 0, undo = 0;
    int runs = 0;
    for (auto _ : state) {
        // A new document and sheet for each iteration, so every run starts from unchanged
        // entities.
        CCaoDoc doc;
        CDocPropertySheet sheet;
        doc.SetPropertySheet(&sheet);
        for (int i = 0; i < kEntities; ++i)
            doc.AddEntity(Make(i));
        // Selecting happens before the clock is read, so the first figure covers the explicit
        // Rebuild alone.
        doc.OnSelectAll();

        auto t = std::chrono::steady_clock::now();
        sheet.Rebuild(doc);
        rebuild += Millis(t);

        ui::testing::Script script;
        // The answers must be waiting before ApplyPropertySheet opens the dialog: two fields are
        // filled in, then OK is pressed.
        script.OnDialog(30090).Set(1021, "10").Set(1039, "Bleu").Press(ui::IDOK);
        t = std::chrono::steady_clock::now();
        const int applied = doc.ApplyPropertySheet();
        apply += Millis(t);
        // Three conditions must hold: a zero result, a script played to its end, and colour 3 on
        // entity 0, a polyline that serves as the sample for the whole selection.
        if (applied != 0 || !script.Done() || doc.GetEntity(0)->GetColour() != 3)
            state.SkipWithError("the sheet was not applied");

        t = std::chrono::steady_clock::now();
        // Undo comes after the check above, which needs the new colour still in place.
        doc.OnEditUndo();
        undo += Millis(t);
        ++runs;
    }
    // The documents of the loop are gone by now, so nothing of theirs still needs the folder.
    std::filesystem::remove_all(dir);
    state.counters["entities"] = kEntities;
    state.counters["rebuild_ms"] = rebuild / runs;
    state.counters["apply_ms"] = apply / runs;
    state.counters["undo_ms"] = undo / runs;
    std::printf("property sheet, %d selected entities: rebuild %.1f ms (goal < 50), apply colour "
                "and X %.1f ms (goal < 1000), undo %.1f ms (goal < 1000)\n",
                kEntities, rebuild / runs, apply / runs, undo / runs);
}
BENCHMARK(BM_PropertySheet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
