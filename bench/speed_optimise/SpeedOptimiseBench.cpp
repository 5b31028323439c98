// Speed optimisation of a PCB program of one million moves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/core/PcbFile.h"
#include "control/core/SpeedOptimiser.h"

namespace {

// Rapids count too: a full pass adds 2 rapids and 400 cuts, so 2,487 full passes give 999,774
// moves and the last pass stops after 224 cuts.
constexpr int kMoves = 1000000;

// Finishing passes as the editor writes them: each pass a non-stop section of 400 feed moves
// over a wavy surface, joined by rapids outside the sections.
std::vector<uint8_t> MakeProgram() {
    control::PcbWriter w;
    w.Text("benchmark");
    w.ToolChange(1);
    w.SpindleSpeed(12000);
    w.Feed(1800);
    int moves = 0;
    for (int pass = 0; moves < kMoves; ++pass) {
        const float y = pass * 0.2f;
        w.Rapid(control::PcbPointRecord::Xyz(0, y, 5));
        w.Rapid(control::PcbPointRecord::Xyz(0, y, 0));
        moves += 2;
        w.BeginNonStop();
        // The second limit ends the last pass on exactly kMoves; control still reaches EndNonStop,
        // so the shortened section is closed before End.
        for (int i = 1; i <= 400 && moves < kMoves; ++i, ++moves) {
            const float x = i * 0.25f;
            w.Linear(control::PcbPointRecord::Xyz(x, y, float(-1.0 - std::sin(x * 0.3) * std::cos(y * 0.2))));
        }
        w.EndNonStop();
    }
    w.End();
    return w.TakeBytes();
}

void BM_OptimiseFile(benchmark::State& state) {
    // The process id in the name keeps two runs at the same time from sharing files or deleting
    // each other's.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan_bench_opt_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.pcb").string(), out = (dir / control::kOptimisedProgramFileName).string();
    const std::vector<uint8_t> program = MakeProgram();
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the first timed call reads it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
    state.SetLabel("moves=" + std::to_string(kMoves) + " bytes=" + std::to_string(program.size()));
    double time = 0;
    int err = 0;
    // Codes are OR-ed, so one failed iteration still shows after the loop, and the directory is
    // removed either way.
    for (auto _ : state) err |= control::OptimiseSpeeds(in, out, &time, {});
    if (err) state.SkipWithError("optimisation failed");
    // The library multiplies this by the iterations and divides by the elapsed time: 0.5 s an
    // iteration shows as 2,000,000 moves a second.
    state.counters["moves/s"] = benchmark::Counter(double(kMoves), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["machining_s"] = time;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OptimiseFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OptimiseInMemory(benchmark::State& state) {
    const std::vector<uint8_t> program = MakeProgram();
    std::vector<uint8_t> out;
    double time = 0;
    int err = 0;
    for (auto _ : state) err |= control::OptimiseSpeedsInMemory(program.data(), program.size(), out, &time, {});
    if (err) state.SkipWithError("optimisation failed");
    state.counters["moves/s"] = benchmark::Counter(double(kMoves), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["out_bytes"] = double(out.size());
}
BENCHMARK(BM_OptimiseInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
