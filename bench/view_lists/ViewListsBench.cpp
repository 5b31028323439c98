// Builds the display lists of a drawing of 100,000 entities and replays the
// scene in an off-screen context: entity lists compiled per second, the first
// paint (which compiles the paint's block lists once), and frames per second
// of the paint with the whole drawing in view and zoomed on a tenth of it.
// Goals: 200,000 lists/s; 10 frames/s whole, 30 frames/s on a tenth.
#include "editor/app/ViewCore.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "platform/gfx/OffscreenGL.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kEntityCount = 100000;
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

struct Scene {
    platform::gfx::OffscreenGL gl{kWidth, kHeight};
    CCaoDoc doc;
    velmar::ViewCore core;

    Scene()
    {
        GetCaoAppServices().moduleFlag = 0;
        doc.GetProperties().stock[1] = 1000.0;
        doc.GetProperties().stock[3] = 1000.0;
        doc.GetProperties().stock[5] = 50.0;
        doc.m_viewRedrawSuspended = 1;
        // Nine polylines of eight vertices for every point, spread over the stock.
        for (int i = 0; i < kEntityCount; ++i) {
            const double x = (i % 316) * 3.16, y = (i / 316) * 3.16;
            if (i % 10 == 0) {
                auto p = std::make_unique<CPointCao>();
                const double xyz[3] = {x, y, -1.0};
                p->SetPosition(xyz);
                doc.AddEntity(std::move(p));
            } else {
                double pts[24];
                for (int k = 0; k < 8; ++k) {
                    pts[3 * k] = x + k * 0.3;
                    pts[3 * k + 1] = y + std::sin(k + i) * 1.2;
                    pts[3 * k + 2] = -1.0;
                }
                auto p = std::make_unique<CPolyligne>();
                p->SetPoints(8, pts);
                doc.AddEntity(std::move(p));
            }
            doc.GetEntity(i)->SetColour(1 + i % 6);
        }
        doc.m_viewRedrawSuspended = 0;
        core.makeCurrent = [this] { return gl.MakeCurrent(); };
        core.SetDocument(&doc);
        core.InitContextState();
        core.Resize(kWidth, kHeight);
        core.BuildStockOutlineList();
        core.BuildGridList();
        std::printf("view_lists: %d entities (%d points, %d polylines of 8 vertices), "
                    "%d x %d off-screen view\n",
                    kEntityCount, kEntityCount / 10, kEntityCount - kEntityCount / 10, kWidth,
                    kHeight);
    }
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void BM_BuildEntityLists(benchmark::State& state)
{
    Scene& s = GetScene();
    if (!s.gl.IsValid()) {
        state.SkipWithError("no off-screen context");
        return;
    }
    for (auto _ : state) {
        s.core.RebuildAllEntityLists();
        glFinish();
    }
    state.counters["lists_per_s"] =
        benchmark::Counter(kEntityCount, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildEntityLists)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstPaint(benchmark::State& state)
{
    Scene& s = GetScene();
    if (!s.gl.IsValid()) {
        state.SkipWithError("no off-screen context");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        s.core.OnZoomPage();
        s.core.RebuildAllEntityLists();
        glFinish();
        state.ResumeTiming();
        s.core.DrawSingleView();
        glFinish();
    }
    state.counters["block_lists"] = static_cast<double>(s.core.Counters().blockLists);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 1 the whole drawing, 10 a window on a tenth of its area.
void BM_ReplayScene(benchmark::State& state)
{
    Scene& s = GetScene();
    if (!s.gl.IsValid()) {
        state.SkipWithError("no off-screen context");
        return;
    }
    s.core.RebuildAllEntityLists();
    s.core.OnZoomPage();
    if (state.range(0) > 1) {
        const velmar::WorldWindow w = s.core.GetWorldWindow();
        const double k = 1.0 / std::sqrt(static_cast<double>(state.range(0)));
        const double cx = (w.xmin + w.xmax) / 2.0, cy = (w.ymin + w.ymax) / 2.0;
        const double hw = (w.xmax - w.xmin) * k / 2.0, hh = (w.ymax - w.ymin) * k / 2.0;
        s.core.ApplyZoomWindow({cx - hw, cx + hw, cy - hh, cy + hh});
    }
    s.core.DrawSingleView();  // compiles the block lists once
    glFinish();
    for (auto _ : state) {
        s.core.DrawSingleView();
        glFinish();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReplayScene)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
