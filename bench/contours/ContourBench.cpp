// Pocketing with many circular islands: a 200 x 150 mm rectangle, tool radius 3 mm, stepover
// 2.4 mm, every pass until nothing is left. Prints the passes, output elements and time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "editor/geometry/Contour.h"
#include "editor/geometry/ContourOffset.h"

namespace {

CElementContour Seg(double x0, double y0, double x1, double y1)
{
    CElementContour e;
    e.start = CPoint3D(x0, y0, 0.0);
    e.end = CPoint3D(x1, y1, 0.0);
    return e;
}

CElementContour HalfCircle(double cx, double cy, double r, bool upper)
{
    CElementContour e = upper ? Seg(cx + r, cy, cx - r, cy) : Seg(cx - r, cy, cx + r, cy);
    e.kind = CElementContour::kArc;
    e.ccw = 1;
    e.centre = CPoint3D(cx, cy, 0.0);
    return e;
}

// The pocket with a columns x rows grid of islands, as nesting hands it to the offsetter: the
// outer loop, then a separator and the island for each island.
CContour Workload(int columns, int rows, double radius)
{
    const double w = 200.0, h = 150.0;
    CContour c;
    c.Add(Seg(0, 0, w, 0));
    c.Add(Seg(w, 0, w, h));
    c.Add(Seg(w, h, 0, h));
    c.Add(Seg(0, h, 0, 0));
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j) {
            const double cx = w * (i + 0.5) / columns, cy = h * (j + 0.5) / rows;
            CElementContour sep;
            sep.kind = CElementContour::kSeparator;
            c.Add(sep);
            c.Add(HalfCircle(cx, cy, radius, true));
            c.Add(HalfCircle(cx, cy, radius, false));
        }
    return c;
}

std::vector<CContour> Loops(const CContour& result)
{
    std::vector<CContour> loops;
    for (int i = 0; i < result.GetSize(); ++i) {
        if (i == 0 || result[i].start != result[i - 1].end)
            loops.emplace_back();
        loops.back().Add(result[i]);
    }
    return loops;
}

struct Figures {
    int passes = 0;
    long elements = 0;
};

// Every pass until nothing is left; each loop is offset on its own with the islands inside it.
Figures Pocket(const CContour& workload)
{
    Figures f;
    CContour source = workload, result;
    CListeContours islands;
    if (OffsetContours(&source, false, 3.0, &result, &islands) <= 0)
        return f;
    std::vector<CContour> loops = Loops(result);
    while (!loops.empty() && f.passes < 1000) {
        ++f.passes;
        std::vector<CContour> next;
        CListeContours apart;
        for (const CContour& loop : loops) {
            f.elements += loop.GetSize();
            CListeContours mine;
            for (const CContour& island : islands.Items())
                if (!island.IsEmpty() && loop.ContainsPoint(island[0].start.To2D()))
                    mine.Add(island);
            CContour src = loop, out;
            if (OffsetContours(&src, false, 2.4, &out, mine.IsEmpty() ? nullptr : &mine) <= 0)
                continue;
            for (CContour& l : Loops(out))
                next.push_back(l);
            for (const CContour& island : mine.Items())
                apart.Add(island);
        }
        islands = apart;
        loops = next;
    }
    return f;
}

void Run(benchmark::State& state, int columns, int rows, double radius, const char* name)
{
    const CContour workload = Workload(columns, rows, radius);
    Figures f;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f = Pocket(workload);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(f);
    }
    state.counters["passes"] = f.passes;
    state.counters["elements"] = static_cast<double>(f.elements);
    std::printf("%s: 200 x 150 mm pocket, %d islands of radius %.1f mm, tool radius 3 mm, "
                "stepover 2.4 mm: %d passes, %ld output elements, %.3f s\n",
                name, columns * rows, radius, f.passes, f.elements, seconds);
}

void BM_Pocket40Islands(benchmark::State& state) { Run(state, 8, 5, 5.0, "workload a"); }
void BM_Pocket400Islands(benchmark::State& state) { Run(state, 25, 16, 1.5, "workload b"); }

}  // namespace

BENCHMARK(BM_Pocket40Islands)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pocket400Islands)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
