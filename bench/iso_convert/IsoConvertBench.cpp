// ISO conversion of a realistic milling program of one million lines, as CAM programs write
// them: block numbers, blanks between words, CR LF line ends, arcs with I and J given as offsets
// from their start, feed changes, comments, tool and spindle words. Prints lines/s and MB/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/iso_convert/IsoBenchProgram.h"
#include "control/core/IsoConverter.h"

namespace {

using isobench::kLines;
using isobench::MakeProgram;

void BM_IsoConvert(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan_bench_iso_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string iso = (dir / "prog.iso").string(), pcb = (dir / "prog.pcb").string();
    const std::string program = MakeProgram();
    std::ofstream(iso, std::ios::binary) << program;
    state.SetLabel("lines=" + std::to_string(kLines) + " bytes=" + std::to_string(program.size()));
    int err = 0;
    for (auto _ : state) err |= control::ConvertIsoToPcb(iso, pcb, 1.0f);
    if (err) state.SkipWithError("conversion failed");
    state.counters["lines/s"] = benchmark::Counter(double(kLines), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(double(program.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pcb_bytes"] = double(std::filesystem::file_size(pcb));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IsoConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
