// Listing of a PCB program of one million moves into a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "control/core/PcbFile.h"
#include "control/core/PcbListing.h"

namespace {

constexpr int kMoves = 1000000;

// Text, tool, spindle speed and feed come first, then the moves inside one non-stop section. The
// bytes are taken only after End has closed the program.
std::vector<uint8_t> MakeProgram() {
    control::PcbWriter w;
    w.Text("Banc d'essai du listage");
    w.ToolDefinition(control::PcbToolDef{1, 0, 0, 255, 0, 6, 20, 30, 0, "Fraise 6"});
    w.ToolChange(1);
    w.SpindleSpeed(18000);
    w.Feed(1200);
    w.BeginNonStop();
    // Even moves carry x and y, odd ones also z, so both record forms alternate. Move 1000 goes to
    // (1, 0.5) and move 1001 to (1.001, 98.999, -1.5).
    for (int i = 0; i < kMoves; ++i) {
        const float t = float(i) * 0.001f;
        if (i % 2)
            w.Linear(control::PcbPointRecord::Xyz(t, 100.0f - t, -1.5f));
        else
            w.Linear(control::PcbPointRecord::Xy(t, t * 0.5f));
    }
    w.EndNonStop();
    w.End();
    return w.TakeBytes();
}

void BM_PcbListing(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count. The program is built only once.
    static const std::vector<uint8_t> program = MakeProgram();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("bench_PcbTexte_" + std::to_string(::getpid()) + ".txt")).string();
    int percent = 0;
    for (auto _ : state) {
        const int error = control::WritePcbListing(program.data(), program.size(), "banc.pcb", path,
                                                   [&](int p) { percent = p; });
        if (error != 0) state.SkipWithError("listing failed");
    }
    state.counters["moves"] = kMoves;
    state.counters["program_bytes"] = double(program.size());
    // The size must be read before the file is removed below.
    state.counters["listing_bytes"] = double(std::filesystem::file_size(path));
    state.counters["moves/s"] = benchmark::Counter(double(kMoves) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}

}  // namespace

// Wall-clock time includes waiting for the disk, and the moves/s rate is based on it too.
BENCHMARK(BM_PcbListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
