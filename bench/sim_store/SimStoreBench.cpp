// The record store filled as a loaded program fills it: 10 million motion records through
// StoreAddMove in links of 1,000, then a walk over every record of every link and
// StoreLastMoveReversed. Goals: 20 million records a second, and at most 16 bytes of store
// memory a record, its share of the links included.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "control/sim/cl/KitStore.h"

using namespace control::sim;

namespace {

constexpr std::int32_t kRecords = 10'000'000;
constexpr std::int32_t kPerLink = 1000;

void Fill() {
    StoreFree(0);
    KitCurrentFileSlot = 0;
    KitFileSlots[0].active = 1;
    putfile(4, nullptr);
    float p[3] = {0, 0, 5};
    for (std::int32_t link = 0; link < kRecords / kPerLink; ++link) {
        putlien(0, link);
        for (std::int32_t i = 0; i < kPerLink; ++i) {
            p[0] = static_cast<float>(i % 200);
            p[1] = static_cast<float>(link % 300);
            StoreAddMove(i == 0 ? 0 : 1, p);
        }
    }
}

double Walk() {
    const FICHIER& slot = KitFileSlots[0];
    double sum = 0;
    for (std::int32_t l = 0; l >= 0 && l < slot.links.count; l = slot.links[l].next) {
        const TLIEN& link = slot.links[l];
        for (std::int32_t r = link.first; r < link.first + link.count; ++r) sum += slot.records[r].x;
    }
    return sum;
}

void BM_StoreFillWalk(benchmark::State& state) {
    double bytesPerRecord = 0;
    for (auto _ : state) {
        Fill();
        benchmark::DoNotOptimize(Walk());
        benchmark::DoNotOptimize(StoreLastMoveReversed());
        const FICHIER& slot = KitFileSlots[0];
        bytesPerRecord = (double(slot.records.capacity) * sizeof(TREC) + double(slot.links.capacity) * sizeof(TLIEN)) /
                         slot.records.count;
    }
    state.counters["records/s"] = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes/record"] = bytesPerRecord;
}
BENCHMARK(BM_StoreFillWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StoreFill(benchmark::State& state) {
    for (auto _ : state) Fill();
    state.counters["records/s"] = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreFill)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    std::printf("%d motion records in links of %d; goal 20e6 records/s, <= 16 bytes a record with its links\n",
                kRecords, kPerLink);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
