// The editor's side of a 3D machining computed by the toolpath kernel:
//   (a) the geometry file of a 100,352-facet mesh, written as one mesh
//       ("mesh3") and as one patch per facet ("spole");
//   (b) a toolpath file of 1,000,000 points read back into pass lists;
//   (c) a finishing of a 100,352-triangle terrain, whole, with the share of
//       the editor's own work (job files written, toolpath read back) in it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Maillage.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/KernelFiles.h"
#include "editor/machining/Machining3D.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The cfao subfolder is created here because Settings names it as the temporary path, and
// BM_FinishTerrain later looks for the kernel's job files in it.
struct OwnSettings {
    OwnSettings()
    {
        folder = fs::temp_directory_path() / ("zephan-bench-machining3d-" + std::to_string(::getpid()));
        fs::create_directories(folder / "cfao");
        ::setenv("ZEPHAN_PROFILE_DIR", folder.c_str(), 1);
    }
    ~OwnSettings() { fs::remove_all(folder); }
    fs::path folder;
};
OwnSettings g_settings;

constexpr int kGrid = 225;  // vertices a side: 2 x 224 x 224 = 100,352 facets
constexpr double kSize = 200.0;

// Below the stock top (z = 0), as a part is drawn.
double Height(double x, double y) { return -16.0 + 6.0 * std::sin(x / 23.0) * std::cos(y / 31.0); }

// A terrain of kSize x kSize mm: per facet its normal, then three vertices.
std::unique_ptr<CMaillage> Terrain()
{
    std::vector<double> f;
    // A grid cell gives two facets of 12 doubles, a normal and three vertices, hence 24 a cell and
    // 1,204,224 in all.
    f.reserve(static_cast<std::size_t>(kGrid - 1) * (kGrid - 1) * 24);
    const double step = kSize / (kGrid - 1);
    auto vertex = [&](int i, int j, double* p) {
        p[0] = i * step;
        p[1] = j * step;
        p[2] = Height(p[0], p[1]);
    };
    auto facet = [&](const double* a, const double* b, const double* c) {
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product of two edges points to the side from which a, b, c run
        // counterclockwise. Its length cannot be zero here, since every facet covers half a grid
        // cell in plan, so the division below holds.
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n) x /= len;
        f.insert(f.end(), n, n + 3);
        f.insert(f.end(), a, a + 3);
        f.insert(f.end(), b, b + 3);
        f.insert(f.end(), c, c + 3);
    };
    for (int i = 0; i + 1 < kGrid; ++i)
        for (int j = 0; j + 1 < kGrid; ++j) {
            double p00[3], p10[3], p01[3], p11[3];
            vertex(i, j, p00);
            vertex(i + 1, j, p10);
            vertex(i, j + 1, p01);
            vertex(i + 1, j + 1, p11);
            // Both facets share the diagonal from p00 to p11 and run counterclockwise seen from
            // above, so all normals have a positive z. Swapping two corners in one call would turn
            // that facet's normal downwards.
            facet(p00, p10, p11);
            facet(p00, p11, p01);
        }
    auto m = std::make_unique<CMaillage>();
    // SetFacets takes a count of facets, not of doubles: 1,204,224 / 12 = 100,352.
    m->SetFacets(static_cast<int>(f.size() / 12), f.data());
    m->ComputeExtents();
    return m;
}

// Has to run before any kernel file is written, as it sets the folder and the form of the mesh.
// Both BM_WriteMeshGeometry and BM_FinishTerrain call it ahead of their first document.
void Settings(bool mesh3)
{
    auto& s = GetCaoAppServices();
    s.WriteProfileString("Temp", "Path", (g_settings.folder / "cfao").string());
    s.WriteProfileInt("Preferences\\Avances", "UseMesh3", mesh3 ? 1 : 0);
    s.WriteProfileInt("Preferences\\Avances", "MaillageOriente", 1);
}

// Keeps the last message the computation shows, to explain a failure.
struct LastMessage : IMessageSink {
    std::string text;
    // Answers every message with OK at once, so a run never waits for a user. A later message
    // replaces an earlier one.
    int ShowMessage(int, int, const std::string& t) override
    {
        text = t;
        return kIdOk;
    }
};

struct TerrainDoc {
    CCaoDoc doc;
    LastMessage message;
    TerrainDoc()
    {
        // The sink is passed by address and lives in the same object, so a TerrainDoc must stay in
        // place and not be copied.
        doc.SetMessageSink(&message);
        doc.SelectEntity(doc.AddEntity(Terrain()), false);
        // The relief lies between z = -22 and z = -10, inside a block 30 mm thick whose top is at
        // 0.
        const double stock[3] = {kSize, kSize, 30.0};
        doc.SetStockSize(stock);
        // The record is initialised first and the assignments below then replace single values. In
        // the other order they could be lost.
        InitMachiningRecord(doc.m_machining);
        MachiningRecord& r = doc.m_machining;
        r.kind = 2;
        r.finishingTool.slot = 1;
        std::strcpy(r.finishingTool.name, "Boule 10");
        r.finishingTool.shape = 2;
        r.finishingTool.toolKind = 2;
        r.finishingTool.diameter = 10.0;
        r.finishingMethod = 0;
        r.finishingTolerance = 0.05;
        r.scallopHeight = 0.5;
        r.finishingCutting.feed = 10.0;
        r.finishingCutting.plungeFeed = 2.0;
        r.finishingCutting.spindleSpeed = 12000.0;
    }
};

void BM_WriteMeshGeometry(benchmark::State& state)
{
    const bool mesh3 = state.range(0) == 1;
    Settings(mesh3);
    TerrainDoc t;
    kernel::GeomSource source;
    // The path is a fixed array inside the structure. Passing its size makes snprintf cut a longer
    // path short instead of writing past the end.
    std::snprintf(source.path, sizeof source.path, "%s", (g_settings.folder / "bench.geo").c_str());
    for (auto _ : state)
        if (WriteKernelGeometryFile(t.doc, source) != 0) state.SkipWithError("geometry file not written");
    state.SetLabel(mesh3 ? "mesh3" : "spole");
    state.counters["MB"] = static_cast<double>(fs::file_size(source.path)) / 1e6;
}
BENCHMARK(BM_WriteMeshGeometry)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ReadToolpathFile(benchmark::State& state)
{
    // 1,000 passes of 1,000 points.
    const fs::path path = g_settings.folder / "bench.prc";
    {
        // The stream lives in its own block so that it is flushed and closed before the timed loop
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        out << "# toolpath\n";
        char line[96];
        for (int p = 0; p < 1000; ++p) {
            // The count at the head of a pass must agree with the number of point lines the inner
            // loop writes.
            out << "1000\t1\n";
            for (int i = 0; i < 1000; ++i) {
                // Points and passes are 0.2 mm apart, so x and y both run from 0 to 199.8 and stay
                // on the terrain. The longest line is under 30 characters, well within the buffer.
                std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", i * 0.2, p * 0.2, Height(i * 0.2, p * 0.2));
                out << line;
            }
        }
    }
    for (auto _ : state) {
        // A new list for each read keeps points of earlier iterations from piling up. Its release
        // counts in the measured time.
        PassList list;
        if (ReadKernelToolpathFile(path.string(), &list) != 0) state.SkipWithError("toolpath not read");
        benchmark::DoNotOptimize(list.passes.data());
    }
    state.counters["points"] = 1e6;
}
BENCHMARK(BM_ReadToolpathFile)->Unit(benchmark::kMillisecond);

void BM_FinishTerrain(benchmark::State& state)
{
    Settings(true);
    // Called once ahead of the loop, so its cost is not part of the finishing time.
    PrepareKernel();
    double total = 0, own = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TerrainDoc t;
        state.ResumeTiming();
        const auto a = Clock::now();
        if (Compute3DToolpath(t.doc) != 0) {
            state.SkipWithError(("finishing failed: " + t.message.text).c_str());
            // Leaving here keeps total at zero on a first failure, which is why the share after
            // the loop is guarded against dividing by it.
            break;
        }
        const auto b = Clock::now();
        state.PauseTiming();
        // The editor's own share: the job files and the toolpath read back.
        std::string folder = (g_settings.folder / "cfao").string();
        kernel::GeomSource source;
        std::snprintf(source.path, sizeof source.path, "%s", KernelGeometryPath(folder).c_str());
        // The same paths as the job are used again: the parameter and geometry files are
        // rewritten, then the toolpath left by the kernel is read. This can therefore only follow
        // a successful Compute3DToolpath.
        const auto c = Clock::now();
        WriteKernelParamFile(t.doc, KernelParamPath(folder, 1), 1);
        WriteKernelGeometryFile(t.doc, source);
        PassList list;
        ReadKernelToolpathFile(KernelToolpathPath(folder, 1), &list);
        const auto d = Clock::now();
        total += std::chrono::duration<double>(b - a).count();
        own += std::chrono::duration<double>(d - c).count();
        state.counters["passes"] = static_cast<double>(list.passes.size());
        state.counters["points"] = static_cast<double>(
            [&] { std::size_t n = 0; for (const auto& p : list.passes) n += p.GetPointCount(); return n; }());
        state.ResumeTiming();
    }
    // The share compares the repeated file work with the whole computation: 0.4 s of 8 s gives 5
    // %.
    if (total > 0) state.counters["own_share_pct"] = 100.0 * own / total;
}
BENCHMARK(BM_FinishTerrain)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
