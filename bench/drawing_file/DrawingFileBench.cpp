// Writing and reading back a drawing of 100,000 mixed entities: points,
// polylines, arcs, circles, Bezier curves, groups and id lists. Prints the
// drawing's size and the entities and megabytes per second of each way.
#include <benchmark/benchmark.h>

#include "editor/entities/ArcCercle.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/DrawingFile.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "platform/base/Archive.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Builds one deterministic drawing in memory and times its conversion to archive bytes and back,
// as two independent benchmarks. Both fill their own drawing before the timed loop, so
// construction of the entities is not counted. The writer starts each iteration with an empty
// archive, while the reader parses the same byte vector into a new drawing each time. Rates are
// totals over all iterations, divided by the elapsed time by the library.
constexpr int kEntities = 100000;

// The last digit of i picks the kind, so each run of ten entities holds the same mix. Integer
// division lays them out in rows of 1000 at 0.5 spacing: i = 12345 gives x = 172.5 and y = 6.
std::unique_ptr<CEntite> MakeEntity(int i)
{
    const double x = (i % 1000) * 0.5;
    const double y = (i / 1000) * 0.5;
    switch (i % 10) {
    case 0:
    case 1: {
        auto p = std::make_unique<CPointCao>();
        const double xyz[3] = {x, y, 0};
        p->SetPosition(xyz);
        return p;
    }
    case 2:
    case 3: {
        auto p = std::make_unique<CPolyligne>();
        double v[24];
        for (int k = 0; k < 8; ++k) {
            v[3 * k] = x + k;
            v[3 * k + 1] = y + (k % 2);
            v[3 * k + 2] = 0;
        }
        p->SetPoints(8, v);
        return p;
    }
    case 4: {
        auto a = std::make_unique<CArcCercle>();
        const double c[3] = {x, y, 0};
        a->SetCentre(c);
        a->SetRadius(2 + i % 7);
        a->SetFullCircle(0);
        a->SetAngles(10, 250);
        return a;
    }
    case 5: {
        auto a = std::make_unique<CArcCercle>();
        const double c[3] = {x, y, 0};
        a->SetCentre(c);
        a->SetRadius(1 + i % 5);
        return a;
    }
    case 6:
    case 7: {
        auto b = std::make_unique<CCourbeBezier>();
        // Seven control points make two cubic pieces that share the fourth, (x + 3, y). Its
        // neighbours lie on one line through it, so the curve passes the joint without a corner.
        const double ctrl[21] = {x, y, 0, x + 1, y + 2, 0, x + 2, y + 2, 0, x + 3, y, 0,
                                 x + 4, y - 2, 0, x + 5, y - 2, 0, x + 6, y, 0};
        b->SetControlPoints(7, ctrl);
        return b;
    }
    case 8: {
        auto g = std::make_unique<CGroupe>();
        // i ends in 8 here, so the subtraction cannot go below zero; i = 18 gives 10 and 11.
        const int members[2] = {i - 8, i - 7};
        g->SetMembers(2, members);
        return g;
    }
    default: {
        auto l = std::make_unique<CListeIds>();
        const int ids[3] = {i - 5, i - 4, i - 3};
        l->SetIds(3, ids);
        return l;
    }
    }
}

void FillDrawing(DrawingFile& d)
{
    d.entities.SetCapacity(kEntities);
    for (int i = 0; i < kEntities; ++i) {
        std::unique_ptr<CEntite> e = MakeEntity(i);
        e->SetId(i + 1);
        // Extents are computed only once the geometry is set, and before the move below leaves e
        // empty.
        e->ComputeExtents();
        d.entities.Append(std::move(e));
    }
}

void BM_WriteDrawing(benchmark::State& state)
{
    DrawingFile d;
    FillDrawing(d);
    size_t bytes = 0;
    for (auto _ : state) {
        platform::Archive ar;
        if (WriteDrawingFile(d, ar, 45000.0) != kDrawingFileOk)
            state.SkipWithError("write failed");
        // Every iteration writes the same drawing, so the last size stands for all of them in the
        // rates below.
        bytes = ar.Size();
        benchmark::DoNotOptimize(ar.Bytes().data());
    }
    state.counters["entities/s"] = benchmark::Counter(
        static_cast<double>(kEntities) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadDrawing(benchmark::State& state)
{
    DrawingFile d;
    FillDrawing(d);
    platform::Archive ar;
    WriteDrawingFile(d, ar, 45000.0);
    // Taken once outside the loop, so the timing covers reading alone.
    const std::vector<uint8_t> bytes = ar.TakeBytes();
    for (auto _ : state) {
        // Declared inside the loop, so releasing the entities read is part of the measured time.
        DrawingFile r;
        if (ReadDrawingFile(bytes, r) != kDrawingFileOk || r.entities.GetCount() != kEntities)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r.entities.GetAt(0));
    }
    state.counters["entities/s"] = benchmark::Counter(
        static_cast<double>(kEntities) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(bytes.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["file MB"] = static_cast<double>(bytes.size()) / 1e6;
}

}  // namespace

BENCHMARK(BM_WriteDrawing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDrawing)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // These shares restate the switch in MakeEntity by hand and must change with it. They are
    // exact because kEntities is a multiple of ten.
    std::printf("Drawing of %d entities: 20%% points, 20%% polylines of 8 vertices, 10%% arcs, "
                "10%% circles, 20%% two-piece Bezier curves, 10%% groups, 10%% id lists\n",
                kEntities);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
