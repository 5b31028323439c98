// The 2D machining computation and the machining file writer on three
// workloads, each phase timed on its own:
//   (a) a 200 x 150 mm outline around 40 circles of radius 5 mm, inside
//       pocket, 6 mm tool, 60 % overlap;
//   (b) 400 circles of radius 1.5 mm pocketed with a 2 mm tool;
//   (c) a toolpath of 1,000,000 points written as a machining file.
// Phases of (a) and (b): chain (selection to contours), weld, contours (nest,
// offset, link, passes, add: the computation proper) and, apart, rings (the
// offsetting of the nested contours alone, so that contours - rings is what
// lies outside the offsetter). Phases of (c): encode and file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "editor/document/CaoDoc.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/geometry/ContourNesting.h"
#include "editor/machining/Machining2D.h"
#include "editor/machining/PcbFileWriter.h"
#include "platform/base/HeapTuning.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The static g_settings below is constructed before main, so ZEPHAN_PROFILE_DIR is set before a
// benchmark creates its first document. The process id in the folder name keeps two runs at the
// same time apart, and the destructor removes the folder once main has returned.
struct OwnSettings {
    OwnSettings()
    {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("zephan-bench-machining-" + std::to_string(::getpid()));
        // The folder has to exist on disk, not just be named, since BM_C_WriteMillionPoints puts
        // its machining file directly in it.
        std::filesystem::create_directories(dir);
        ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
        folder = dir;
    }
    ~OwnSettings() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};
OwnSettings g_settings;

void Select(CCaoDoc& doc, std::unique_ptr<CEntite> e)
{
    // Ownership of the entity passes to the document, and what AddEntity returns is what
    // SelectEntity needs to find it again.
    doc.SelectEntity(doc.AddEntity(std::move(e)), false);
}

void AddCircle(CCaoDoc& doc, double x, double y, double r)
{
    auto c = std::make_unique<CArcCercle>();
    const double centre[3] = {x, y, 0.0};
    c->SetCentre(centre);
    c->SetRadius(r);
    c->SetFullCircle(1);
    Select(doc, std::move(c));
}

// Lengths are in millimetres and overlap is a percentage. The tool goes into the finishing fields,
// and RunPhases reads finishingTool.diameter back from there for its separate ring offsetting, so
// both measurements use the same tool.
void Pocketing(MachiningRecord& r, double diameter, double overlap)
{
    r.kind = kMachiningInsidePocket;
    r.depth = 2.0;
    r.roughingStepOver = overlap;
    r.finishingTool.slot = 0;
    r.finishingTool.toolKind = 2;
    r.finishingTool.diameter = diameter;
    r.finishingCutting.spindleSpeed = 18000;
    r.finishingCutting.plungeFeed = 2;
    r.finishingCutting.feed = 10;
}

std::unique_ptr<CCaoDoc> WorkloadA()
{
    auto doc = std::make_unique<CCaoDoc>();
    // Five x, y, z triplets: the first corner is repeated at the end, which closes the rectangle.
    const double outline[] = {0, 0, 0, 200, 0, 0, 200, 150, 0, 0, 150, 0, 0, 0, 0};
    auto p = std::make_unique<CPolyligne>();
    p->SetPoints(5, outline);
    Select(*doc, std::move(p));
    // Centres run from 20 to 177.5 in x and from 20 to 130 in y. With the 5 mm radius the circles
    // span 15 to 182.5 and 15 to 135, clear of the outline.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 5; ++j)
            AddCircle(*doc, 20 + 22.5 * i, 20 + 27.5 * j, 5.0);
    Pocketing(doc->m_machining, 6.0, 60.0);
    return doc;
}

std::unique_ptr<CCaoDoc> WorkloadB()
{
    auto doc = std::make_unique<CCaoDoc>();
    // Centres lie 5 mm apart from 5 to 100, so circles 3 mm across leave 2 mm between neighbours.
    // A 2 mm tool fits each one, with its centre free to move 0.5 mm from the middle.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            AddCircle(*doc, 5 + 5.0 * i, 5 + 5.0 * j, 1.5);
    Pocketing(doc->m_machining, 2.0, 50.0);
    return doc;
}

// The phases of Compute2DMachining, called in its order.
void RunPhases(benchmark::State& state, std::unique_ptr<CCaoDoc> (*make)())
{
    double chain = 0, weld = 0, contours = 0, rings = 0, total = 0;
    int entities = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The computation adds its toolpaths to the document, so each iteration needs a new one,
        // built with the timer paused.
        auto doc = make();
        std::vector<int> selected;
        // The indices are taken before the computation, so they cover the source entities alone.
        // Their number is subtracted from the entity count further down to give the toolpaths
        // added.
        for (int i = 0; i < doc->GetEntityCount(); ++i)
            selected.push_back(i);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        CListeContours list;
        ChainSelectionContours(*doc, list, selected);
        const auto t1 = Clock::now();
        const MachiningRecord& r = doc->m_machining;
        WeldContours(&list, r.autoWeld != 0, r.weldDistance, r.autoClose != 0);
        const auto t2 = Clock::now();
        state.PauseTiming();
        // The copy is taken after welding and before the computation receives list by reference,
        // so the rings phase starts from the same welded contours. Copying falls outside both
        // t1..t2 and t3..t4.
        CListeContours nested = list;
        state.ResumeTiming();
        bool all = true;
        const auto t3 = Clock::now();
        ComputeContourMachining(*doc, list, all);
        const auto t4 = Clock::now();
        state.PauseTiming();
        // Nesting is done before t5, which leaves only the offsetting in the rings time. Each
        // contour then gets its own empty output list.
        NestContours(&nested);
        const auto t5 = Clock::now();
        for (const CContour& c : nested.Items()) {
            CListeContours out;
            OffsetContourRings(*doc, c, out, true, r.finishingTool.diameter, nullptr, false);
        }
        const auto t6 = Clock::now();
        entities = doc->GetEntityCount() - static_cast<int>(selected.size());
        // r refers to a record inside the document, so the document may go only after the last use
        // of r. Resetting it while the timer is paused keeps its destruction out of the measured
        // time.
        doc.reset();
        state.ResumeTiming();
        chain += Seconds(t0, t1);
        weld += Seconds(t1, t2);
        contours += Seconds(t3, t4);
        rings += Seconds(t5, t6);
        // The rings time is left out of the total because that offsetting is an extra run beside
        // the computation, not a fourth phase of it.
        total += Seconds(t0, t1) + Seconds(t1, t2) + Seconds(t3, t4);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["chain_s"] = chain / n;
    state.counters["weld_s"] = weld / n;
    state.counters["contours_s"] = contours / n;
    state.counters["rings_s"] = rings / n;
    state.counters["total_s"] = total / n;
    // A ratio of sums over all iterations: a total of 2.0 s with 1.5 s of rings gives 25 %.
    state.counters["outside_offsetter_pct"] = 100.0 * (total - rings) / total;
    state.counters["toolpaths"] = entities;
}

void BM_A_Outline40Circles(benchmark::State& state) { RunPhases(state, WorkloadA); }
void BM_B_400SmallCircles(benchmark::State& state) { RunPhases(state, WorkloadB); }

void BM_C_WriteMillionPoints(benchmark::State& state)
{
    CCaoDoc doc;
    auto path = std::make_unique<CTrajectoire3D>();
    MachiningRecord r = *path->GetMachiningRecord();
    r.kind = kMachiningToolCentre2D;
    r.crossRecut = 0;
    r.finishingTool.slot = 0;
    r.finishingTool.toolKind = 1;
    r.finishingCutting = {18000, 2, 10, 0, 0, 0, 0};
    path->SetMachiningRecord(r);
    ToolPass pass;
    pass.feed = 10;
    const int n = 1000000;
    // Three doubles a point make 24 MB, reserved at once so that the vector does not regrow while
    // it is filled.
    pass.points.reserve(3 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The points follow a spiral around (100, 100) whose radius grows by 0.00009 mm a point to
        // about 90 mm. Coordinates thus stay between 10 and 190 mm.
        const double a = i * 0.001;
        pass.points.insert(pass.points.end(), {100 + 0.00009 * i * std::cos(a), 100 + 0.00009 * i * std::sin(a), 0.0});
    }
    path->GetPassList(1)->passes.push_back(std::move(pass));
    // The move empties path, so its record and its pass must be in place before this line. The
    // encoder and the writer receive only the document, hence the entry in its machining order.
    doc.GetMachiningOrder().push_back(doc.AddEntity(std::move(path)));
    const std::string file = (g_settings.folder / "million.pcb").string();

    double encode = 0, write = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<std::uint8_t> program;
        std::string refusal;
        EncodePcbProgram(doc, program, refusal);
        const auto t1 = Clock::now();
        // The writer is given the document and not the bytes encoded above, so the two times are
        // taken on separate calls.
        if (WritePcbFile(doc, file) != 0)
            state.SkipWithError("write failed");
        const auto t2 = Clock::now();
        encode += Seconds(t0, t1);
        write += Seconds(t1, t2);
        bytes = program.size();
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["encode_s"] = encode / it;
    state.counters["write_file_s"] = write / it;
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_A_Outline40Circles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_B_400SmallCircles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_C_WriteMillionPoints)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Written out instead of using BENCHMARK_MAIN so that the heap setting is in force before the
// first benchmark allocates.
int main(int argc, char** argv)
{
    platform::KeepFreedHeapMemory();  // as the editor sets it at its start
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows from argv, so whatever is left is a mistyped or
    // foreign option and ends the run with code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
