// The kit's load road and its display of a large program, as the machine-control program uses
// them: 1,000,000 moves (a raster of 1,000 rows of 1,000 points, a rapid at each row's start)
// through ToolpathAddMove and KitEndToolpath; a redraw of that toolpath into a 1280 x 1024
// window; the machine state put at the last link with KitSimGotoLink.
// Goals: 5 million moves a second (load and end together), a redraw under 0.1 s, the replay
// to the last link under 0.05 s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitPlayback.h"
#include "control/sim/render/KitViews.h"
#include "platform/ui/DrawingSurface.h"
#include "platform/ui/Testing.h"

using namespace control::sim;

namespace {

constexpr std::int32_t kRows = 1000, kPerRow = 1000;
constexpr std::int32_t kMoves = kRows * kPerRow;

std::unique_ptr<ui::DrawingSurface> gSurface;

void Start() {
    if (KitInitDone != 0) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::testing::EnsureApplication();
    KitSetBaseFolder(std::string(ZEPHAN_SOURCE_DIR) + "/resources/Rastor");
    if (KitInit(0, 0, 0, 20, "Simulation\\Ostrel.dat") != 0) std::fprintf(stderr, "kit start failed\n");
    gSurface = std::make_unique<ui::DrawingSurface>("kit", 1280, 1024);
    KitAttachWindow(gSurface.get(), 1280, 1024, 1);
}

void Load() {
    KitSelectContext(0);
    KitEtats[0].dual = 1;
    KitFileSlots[0].active = 1;
    KitCurrentFileSlot = 0;
    putfile(4, nullptr);
    float p[3] = {0, 0, -1};
    std::int32_t block = 0;
    for (std::int32_t row = 0; row < kRows; ++row) {
        p[1] = 0.1f * float(row);
        for (std::int32_t i = 0; i < kPerRow; ++i) {
            p[0] = 0.1f * float((row & 1) ? kPerRow - 1 - i : i);
            ToolpathAddMove(1, i == 0 ? 0 : 1, p, block++);
        }
    }
    KitEndToolpath();
}

void BM_LoadMillionMoves(benchmark::State& state) {
    Start();
    for (auto _ : state) Load();
    state.SetItemsProcessed(state.iterations() * kMoves);
    state.counters["links"] = double(KitFileSlots[0].links.count);
}
BENCHMARK(BM_LoadMillionMoves)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RedrawToolpath(benchmark::State& state) {
    Start();
    if (KitFileSlots[0].links.count != kMoves) Load();
    for (auto _ : state) KitRedraw(nullptr, nullptr);
}
BENCHMARK(BM_RedrawToolpath)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GotoLastLink(benchmark::State& state) {
    Start();
    if (KitFileSlots[0].links.count != kMoves) Load();
    const std::int32_t last = LinkNextAtLevel(0, 0, -1);
    for (auto _ : state) KitSimGotoLink(0, last);
    state.counters["x"] = double(EtatActiveState(KitEtats[0]).pts[0]);
}
BENCHMARK(BM_GotoLastLink)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
