// The steps of fixed-frame arcs written two and four at a time, on the arcs an ISO milling
// program makes most (flat, in the XY plane, about ten steps each) and on longer helices, with
// the shipped mill's solve. Reports steps written per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "control/sim/render/KitArc.h"

using namespace control::sim;

namespace {

struct Arc {
    KitVec centre, radial;
    double radius, theta, rise;
    std::int32_t steps;
};

std::vector<Arc> Arcs(std::int32_t steps, double rise) {
    std::vector<Arc> arcs;
    for (int i = 0; i < 1000; ++i) {
        const double start = 0.37 * i, radius = 2 + (i % 17) * 0.75;
        arcs.push_back({{float(10 + i % 50), float(-20 + i % 31), -5}, {float(std::cos(start)), float(std::sin(start)), 0},
                        radius, (i % 2 ? 1 : -1) * (0.4 + (i % 7) * 0.3), rise, steps});
    }
    return arcs;
}

void Write(benchmark::State& state, std::int32_t steps, double rise) {
    const auto lanes = state.range(0) == 4 ? KitArcLanes::kFour : KitArcLanes::kTwo;
    if (lanes == KitArcLanes::kFour && !KitArcFourLanes()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    KinLinearSolver solver;
    solver.tip0 = {0, 0, 100};
    solver.count = 3;
    for (int k = 0; k < 3; ++k) {
        solver.coordinate[k] = k;
        solver.direction[k] = {k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f};
    }
    const std::vector<Arc> arcs = Arcs(steps, rise);
    std::vector<TREC> records(steps);
    float least[3] = {0, 0, 0}, most[3] = {0, 0, 0}, xyz[3];
    std::int64_t written = 0;
    for (auto _ : state) {
        for (const Arc& a : arcs) {
            KitArcSteps s(a.centre, {0, 0, 1}, a.radial, a.radius, a.theta, a.rise, a.steps);
            s.Offset(0);
            s.Advance();
            const KitVec last = KitArcWriteSteps(s, 1, solver, {records.data(), 6, 3, least, most}, xyz, lanes);
            benchmark::DoNotOptimize(last);
            written += a.steps;
        }
        benchmark::ClobberMemory();
    }
    state.counters["steps/s"] = benchmark::Counter(double(written), benchmark::Counter::kIsRate);
}

void BM_FlatTenSteps(benchmark::State& state) { Write(state, 10, 0); }
void BM_HelixHundredSteps(benchmark::State& state) { Write(state, 100, -2.5); }

}  // namespace

BENCHMARK(BM_FlatTenSteps)->Arg(2)->Arg(4);
BENCHMARK(BM_HelixHundredSteps)->Arg(2)->Arg(4);
BENCHMARK_MAIN();
