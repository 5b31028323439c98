// Tessellation of trimmed NURBS surfaces: a generated 200 x 200 mm freeform made of 10 x 10
// bicubic patches, each trimmed by a rounded loop, at chord tolerances 0.01 and 0.001 mm.
// Reports triangles per second (two per grid cell) and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/Tessellation.h"

namespace {

using namespace kernel;

constexpr double kPi = 3.141592653589793;
constexpr int kPatchesPerSide = 10;
constexpr double kSize = 200.0;  // mm

double Height(double x, double y) {
    return 12 * std::sin(x / 31.0) * std::cos(y / 23.0) + 0.0004 * (x - 100) * (y - 100) + 3 * std::sin((x + y) / 11.0);
}

// One bicubic patch over [x0, x0 + w] x [y0, y0 + w]: 5 x 5 poles with an interior knot in
// each direction and mildly varying weights, trimmed by a rounded square inside it.
GeometryRecord Patch(double x0, double y0, double w) {
    GeometryRecord r;
    InitSurfaceGeometry(r);
    r.kind = kKindNurbs;
    NurbsData& n = r.surface.nurbs;
    n.degU = n.degV = 3;
    n.nu = n.nv = 5;
    n.knotsU = n.knotsV = {0, 0, 0, 0, 0.5, 1, 1, 1, 1};
    n.knotCountU = n.knotCountV = 9;
    n.spansU = n.spansV = 9 - 2 * 3 - 1;
    n.rangeU[1] = n.rangeV[1] = 1;
    // Greville abscissae of the knot vector place the poles.
    const double g[5] = {0, 1.0 / 6, 0.5, 5.0 / 6, 1};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const double x = x0 + w * g[i], y = y0 + w * g[j];
            n.poles.insert(n.poles.end(), {x, y, Height(x, y), 1.0 + 0.1 * ((i + j) % 2)});
        }
    TrimLoops& t = r.surface.trim;
    TrimLoop loop;
    TrimEdge edge;
    const int points = 48;
    for (int k = 0; k <= points; ++k) {
        const double a = 2 * kPi * (k % points) / points;
        // A superellipse: nearly square with rounded corners.
        const double c = std::cos(a), s = std::sin(a);
        const double u = 0.5 + 0.45 * std::copysign(std::pow(std::fabs(c), 0.4), c);
        const double v = 0.5 + 0.45 * std::copysign(std::pow(std::fabs(s), 0.4), s);
        edge.points.push_back(u);
        edge.points.push_back(v);
    }
    edge.pointCount = points + 1;
    loop.edgeCount = 1;
    loop.pointCount = edge.pointCount;
    loop.umin = loop.vmin = 0.05;
    loop.umax = loop.vmax = 0.95;
    loop.edges.push_back(edge);
    t.loops.push_back(loop);
    t.loopCount = 1;
    t.edgeCount = 1;
    t.pointCount = loop.pointCount;
    t.umin = t.vmin = 0.05;
    t.umax = t.vmax = 0.95;
    return r;
}

void MakeFreeform(GeomModel& m) {
    InitGeomModel(m);
    const double w = kSize / kPatchesPerSide;
    std::vector<int32_t> numbers(kPatchesPerSide * kPatchesPerSide);
    for (size_t k = 0; k < numbers.size(); ++k) numbers[k] = int32_t(k);
    AddModelEntities(m, int(numbers.size()), numbers.data(), 0);
    for (int i = 0; i < kPatchesPerSide; ++i)
        for (int j = 0; j < kPatchesPerSide; ++j) {
            GeomEntity& e = m.entities[size_t(i * kPatchesPerSide + j)];
            e.geom = Patch(i * w, j * w, w);
            e.geom.number = e.number;
        }
}

double PeakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_TessellateTrimmedFreeform(benchmark::State& state) {
    const double chordTol = state.range(0) == 0 ? 0.01 : 0.001;
    GeomModel model;
    MakeFreeform(model);
    const TessSettings settings = MakeTessSettings(chordTol, false, 0, false, 0, 0, 6, 30);
    int64_t triangles = 0, kept = 0, nodes = 0;
    for (auto _ : state) {
        triangles = kept = nodes = 0;
        for (int e = 0; e < model.entityCount; ++e) {
            ReleaseEntityTessellation(model, e);
            if (TessellateEntity(model, e, settings) != 0) {
                state.SkipWithError("tessellation failed");
                return;
            }
            const SurfaceTessellation& t = model.entities[size_t(e)].geom.surface.tess;
            nodes += int64_t(t.nU) * t.nV;
            for (int i = 0; i + 1 < t.nU; ++i)
                for (int j = 0; j + 1 < t.nV; ++j) {
                    triangles += 2;
                    if (t.Node(i, j).cell != 0) kept += 2;
                }
        }
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["triangles"] = double(triangles);
    state.counters["triangles_in_trim"] = double(kept);
    state.counters["nodes"] = double(nodes);
    state.counters["triangles_per_s"] =
        benchmark::Counter(double(triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    char label[160];
    std::snprintf(label, sizeof label, "%.0fx%.0f mm, %d trimmed bicubic NURBS patches, CHTol %.3f mm", kSize, kSize,
                  kPatchesPerSide * kPatchesPerSide, chordTol);
    state.SetLabel(label);
    FreeGeomModel(model);
}

BENCHMARK(BM_TessellateTrimmedFreeform)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
