// 100,000 polylines of a drawing printed to a PDF file and copied to the clipboard as a
// metafile, through the editor's own commands (File > Imprimer, Edition > Copier) on the
// offscreen platform. Each reports its time (ms) and the size of what it wrote.
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Polyligne.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Testing.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

constexpr int kPolylines = 100000;
constexpr int kPoints = 5;

// One editor serves both benchmarks through TheEditor, so the costly start and the 100,000
// selected polylines are set up once. Both commands act on that same selection.
struct Editor {
    fs::path dir;
    std::unique_ptr<CCaoApp> app;
    CCaoDocument* doc = nullptr;
    CCaoView* view = nullptr;

    Editor()
    {
        dir = fs::temp_directory_path() / ("zephan-bench-print-" + std::to_string(::getpid()));
        fs::create_directories(dir / "runtime");
        // The XDG convention asks for a runtime directory that only its owner can access.
        fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (dir / "profile").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Qt chooses its platform when the application object is created, so the environment must
        // be complete before this call. QT_QPA_PLATFORM is set without overwriting, which lets a
        // value from the caller stand.
        ui::testing::EnsureApplication();
        app = std::make_unique<CCaoApp>();
        app->SetArguments({"Velmar3d"});
        if (!app->InitInstance())
            std::abort();
        {
            // The script has to exist before the command is routed, because dialog 30090 opens
            // during RouteCommand and is answered from it.
            ui::testing::Script script;
            script.OnDialog(30090).Press(ui::IDOK);
            app->GetMainFrame()->RouteCommand(57600);
        }
        // RouteCommand hands back no document, so the one it opened is looked up through the
        // application's templates.
        for (const auto& t : app->Templates())
            for (ui::Document* d : t->Documents())
                doc = dynamic_cast<CCaoDocument*>(d);
        view = dynamic_cast<CCaoView*>(doc->Views().front());
        app->GetMainFrame()->SetActiveDocument(&doc->Doc());
        CCaoDoc& d = doc->Doc();
        const double stock[3] = {250, 250, 10};
        d.SetStockSize(stock);
        // A field of small zigzags covering the stock, every one selected.
        for (int i = 0; i < kPolylines; ++i) {
            // Rows hold 400 zigzags: number 401 starts at (0.6, 1.0) and the last at (239.4, 249).
            // Each is 0.48 mm wide and 0.5 mm high, so neighbours do not touch and the field ends
            // at (239.88, 249.5), inside the 250 mm stock.
            const double x0 = (i % 400) * 0.6, y0 = (i / 400) * 1.0;
            double p[3 * kPoints];
            for (int k = 0; k < kPoints; ++k) {
                p[3 * k] = x0 + 0.12 * k;
                p[3 * k + 1] = y0 + (k % 2) * 0.5;
                p[3 * k + 2] = 0.0;
            }
            auto line = std::make_unique<CPolyligne>();
            line->SetPoints(kPoints, p);
            line->ComputeExtents();
            d.SelectEntity(d.AddEntity(std::move(line)), false);
        }
        QWidget* w = view->Widget();
        w->window()->activateWindow();
        QApplication::setActiveWindow(w->window());
        w->setFocus();
        // Lets pending activation and focus events take effect before the first command is sent.
        ui::testing::ProcessEvents();
    }
    ~Editor()
    {
        // The flag is kept both by the application's document and by the CCaoDoc inside it. Both
        // are cleared so that neither counts as changed when the application closes.
        doc->SetModifiedFlag(false);
        doc->Doc().SetModifiedFlag(false);
        // The application goes before the folder, since its profile and runtime directories lie in
        // there.
        app.reset();
        fs::remove_all(dir);
    }
};

Editor& TheEditor()
{
    // Built on the first call, which both benchmarks make before their timed loop, so the start-up
    // is not measured.
    static Editor editor;
    return editor;
}

double Millis(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

void BM_PrintToPdf(benchmark::State& state)
{
    Editor& e = TheEditor();
    const fs::path pdf = e.dir / "page.pdf";
    for (auto _ : state) {
        // Each print needs a new script, which answers dialog 744 and then the print dialog. It is
        // prepared before t0 and so left out of the reported ms.
        ui::testing::Script script;
        script.OnDialog(744).Press(ui::IDOK);
        script.OnPrintDialog().ToPdf(pdf.string());
        const auto t0 = std::chrono::steady_clock::now();
        e.app->GetMainFrame()->RouteCommand(57607);
        // Assigned, not added up: after three iterations the counter shows the last print, not a
        // mean.
        state.counters["ms"] = Millis(t0);
        if (!script.Done())
            state.SkipWithError(script.Report().c_str());
    }
    state.counters["polylines"] = kPolylines;
    state.counters["pdf_kB"] = double(fs::file_size(pdf)) / 1024.0;
}
BENCHMARK(BM_PrintToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyAsMetafile(benchmark::State& state)
{
    Editor& e = TheEditor();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.app->GetMainFrame()->RouteCommand(57634);
        state.counters["ms"] = Millis(t0);
    }
    // Read after the loop, so this is the result of the last copy and fetching it costs no
    // measured time.
    const auto bytes = ui::ClipboardData("image/emf");
    if (bytes.empty())
        state.SkipWithError("nothing on the clipboard");
    state.counters["polylines"] = kPolylines;
    state.counters["emf_kB"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_CopyAsMetafile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
