// Pasting a large clipboard metafile (100,000 records: 10-point polylines,
// Bézier curves, ellipses and stroked paths) and hatching 1,000 nested closed
// polylines at once. Each reports its time (ms) and entities made a second.
#include "editor/document/CaoDoc.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Polyligne.h"

#include "EmfBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRecords = 100000;
constexpr int kLoops = 1000;

// Milliseconds elapsed since `from`, as a fraction; the steady clock is unaffected by changes to
// the system time.
double Millis(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

void OwnSettings()
{
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan-bench-emf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
}

// Draws figures on a grid of 300 columns, 30 units apart, cycling through four kinds. A cycle adds
// 1 + 1 + 1 + 7 = 10 to the tally, which starts at 1: after 9,999 cycles it is 99,991, and one
// more ends the loop at 100,001, with 40,000 figures drawn. A path is never cut short to hit the
// target exactly.
std::vector<unsigned char> LargeMetafile()
{
    testemf::EmfBuilder emf(10000, 1000);
    int records = 1;
    for (int i = 0; records < kRecords - 1; ++i) {
        const int x = (i % 300) * 30, y = (i / 300) * 30;
        switch (i % 4) {
        case 0: {
            std::vector<U_POINTL> p;
            // A zigzag: (0,0), (2,5), (4,0) and so on to (18,5), relative to the cell.
            for (int k = 0; k < 10; ++k)
                p.push_back(point32_set(x + k * 2, y + (k % 2) * 5));
            emf.Polyline(p);
            records += 1;
            break;
        }
        case 1:
            emf.PolyBezier({point32_set(x, y), point32_set(x + 5, y + 10), point32_set(x + 15, y + 10),
                            point32_set(x + 20, y)});
            records += 1;
            break;
        case 2:
            emf.Ellipse(x, y, x + 20, y + 10);
            records += 1;
            break;
        default:
            emf.Add(U_EMRBEGINPATH_set()).MoveTo(x, y).LineTo(x + 20, y).LineTo(x + 20, y + 20);
            emf.Add(U_EMRCLOSEFIGURE_set()).Add(U_EMRENDPATH_set());
            emf.Add(U_EMRSTROKEPATH_set(rectl_set(point32_set(x, y), point32_set(x + 20, y + 20))));
            // Begin, move, two lines, close, end and stroke. This must match the calls above, or
            // the tally drifts from what was emitted.
            records += 7;
            break;
        }
    }
    return emf.End().bytes;
}

void BM_PasteMetafile(benchmark::State& state)
{
    OwnSettings();
    const std::vector<unsigned char> bytes = LargeMetafile();
    double ms = 0.0, made = 0.0;
    for (auto _ : state) {
        CCaoDoc doc;
        // Taken after the document is built, so paste_ms leaves out its construction and
        // destruction, which the library's own time includes.
        const auto t = std::chrono::steady_clock::now();
        if (!doc.PasteMetafileBytes(bytes))
            state.SkipWithError("metafile refused");
        ms += Millis(t);
        made += doc.GetEntityCount();
    }
    state.counters["paste_ms"] = ms / double(state.iterations());
    // ms is the total over all passes, as is made, so the quotient is an overall rate: 80,000
    // entities in 2,000 ms give 40,000 a second.
    state.counters["entities_per_s"] = made / (ms / 1000.0);
}
BENCHMARK(BM_PasteMetafile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AutoHatchNestedLoops(benchmark::State& state)
{
    OwnSettings();
    double ms = 0.0, loops = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CCaoDoc doc;
        doc.m_hatchDefaults.spacing = 5.0;
        for (int i = 0; i < kLoops; ++i) {
            // Concentric squares, each 1 unit inside the previous one: loop 0 runs from 0 to 2000,
            // loop 999 from 999 to 1001, so none touch.
            const double a = i * 1.0, b = 2 * kLoops - i * 1.0;
            // Five x, y, z points; the last repeats the first to close the square.
            const double xyz[15] = {a, a, 0, b, a, 0, b, b, 0, a, b, 0, a, a, 0};
            auto p = std::make_unique<CPolyligne>();
            p->SetPoints(5, xyz);
            p->ComputeExtents();
            doc.SelectEntity(doc.AddEntity(std::move(p)), false);
        }
        state.ResumeTiming();
        // Only the hatching call falls between this and Millis; the library's time also covers the
        // document's destruction at the end of the pass.
        const auto t = std::chrono::steady_clock::now();
        doc.OnAutoHatch();
        ms += Millis(t);
        loops += kLoops;
        // The whole selection must yield a single new entity: 1,000 squares plus one hatching.
        if (doc.GetEntityCount() != kLoops + 1)
            state.SkipWithError("no hatching made");
    }
    state.counters["hatch_ms"] = ms / double(state.iterations());
    state.counters["loops_per_s"] = loops / (ms / 1000.0);
}
BENCHMARK(BM_AutoHatchNestedLoops)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Defines main, so a program linking this source cannot have another.
BENCHMARK_MAIN();
