// Material removal of a 3D finishing program, as the machine-control program simulates it: a
// ball end mill of 6 mm follows z = 5 sin(x/10) cos(y/10) - 5 over a 100 x 100 mm stock in 200
// zigzag passes 0.5 mm apart, in moves of 0.2 mm (100,000 feed moves, one block each), with a
// shortest cutting move of 0.1 mm. The stock is simulated in the top view at 10 pixels a
// millimetre (a 1000 x 1000 depth image) and cut block by block through KitSimCutLink.
// Goal: at least 20,000 moves a second on one core. Printed: moves a second, nodes used and
// the peak memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitPlayback.h"
#include "control/sim/render/KitSim.h"
#include "control/sim/render/KitSweep.h"
#include "control/sim/render/KitViews.h"
#include "platform/ui/DrawingSurface.h"
#include "platform/ui/Testing.h"

using namespace control::sim;

namespace {

constexpr std::int32_t kPasses = 200, kPerPass = 500;
constexpr std::int32_t kMoves = kPasses * kPerPass;
constexpr float kScale = 10;

std::unique_ptr<ui::DrawingSurface> gSurface;

float Surface(float x, float y) { return 5.0f * std::sin(x / 10) * std::cos(y / 10) - 5.0f; }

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
    const float ball[4] = {6, 3, 20, 40};
    KitToolDefineMill(1, ball, 1);
    std::int32_t block = 0;
    float p[3] = {0, 0, 5};
    ToolpathAddMove(1, 0, p, block++);
    for (std::int32_t pass = 0; pass < kPasses; ++pass) {
        p[1] = 0.5f * float(pass);
        for (std::int32_t i = 0; i < kPerPass; ++i) {
            const std::int32_t k = (pass & 1) ? kPerPass - i : i + 1;
            p[0] = 0.2f * float(k);
            p[2] = Surface(p[0], p[1]);
            ToolpathAddMove(1, 1, p, block++);
        }
    }
    const float stock[6] = {0, 0, -20, 100, 100, 0};
    ModelMakeBox(0, stock);
    KitEndToolpath();
    KitMinSweepLength = 0.1f;
}

void Begin() {
    KitView v;
    ViewSetStandard(v, 1);
    v.scale = kScale;
    v.offsetX = 0;
    v.offsetY = 100 * kScale;
    const std::int32_t size[2] = {1000, 1000};
    KitSimStart(0, &v, size, 0);
    KitFileSlots[0].currentLink = 0;
    KitSimGotoLink(0, 0);
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_FinishingRemoval(benchmark::State& state) {
    Start();
    if (KitFileSlots[0].links.count != kMoves + 1) Load();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Begin();
        state.ResumeTiming();
        // The thread's own CPU time: other work on a shared machine does not count against it.
        const double t0 = ThreadSeconds();
        for (std::int32_t b = 0; b <= kMoves; ++b) KitSimCutLink(0, b);
        seconds += ThreadSeconds() - t0;
    }
    const SIMUL& sim = KitSimRecords[0];
    const double rate = double(kMoves) * double(state.iterations()) / seconds;
    state.SetItemsProcessed(state.iterations() * kMoves);
    state.counters["moves/s"] = rate;
    state.counters["nodes"] = double(sim.nodesUsed);
    state.counters["peak MB"] = PeakMegabytes();
    std::printf("program: %d feed moves, ball 6 mm, top view 1000 x 1000 pixels (10 px/mm), sweep 0.1 mm\n", kMoves);
    std::printf("moves/s: %.0f  nodes used: %d (capacity %d)  peak memory: %.1f MB  active: %d\n", rate, sim.nodesUsed,
                sim.nodeCapacity, PeakMegabytes(), sim.active);
}
BENCHMARK(BM_FinishingRemoval)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
