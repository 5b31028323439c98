// ISO conversion of a generated program of one million lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/core/IsoConverter.h"

namespace {

constexpr int kLines = 1000000;

// A milling program: feed moves in sections, arcs, rapids between passes, comments, tool and
// spindle words and a few words the converter ignores.
std::string MakeProgram() {
    std::string s;
    s.reserve(size_t(kLines) * 24);
    s += "%1\r\n(Programme de test)\r\nT1\r\nS12000M3\r\nG0X0Y0Z5\r\n";
    int line = 5;
    char buf[96];
    for (int pass = 0; line < kLines - 2; ++pass) {
        std::snprintf(buf, sizeof buf, "G0X%.3fY0.000Z2.000\r\nG1Z-%.3fF300\r\nF1200\r\n", pass * 0.5, 0.1 + (pass % 7) * 0.1);
        s += buf;
        line += 3;
        for (int i = 1; i <= 200 && line < kLines - 2; ++i, ++line) {
            if (i % 50 == 0) {
                std::snprintf(buf, sizeof buf, "G2X%.3fY%.3fI%.3fJ%.3f\r\n", pass * 0.5 + 1.0, i * 0.25, pass * 0.5 + 0.5, i * 0.25 - 0.5);
            } else if (i % 61 == 0) {
                std::snprintf(buf, sizeof buf, "(passe %d ligne %d)\r\n", pass, i);
            } else if (i % 97 == 0) {
                std::snprintf(buf, sizeof buf, "G17M8\r\n");
            } else {
                std::snprintf(buf, sizeof buf, "X%.3fY%.3fZ-%.3f\r\n", pass * 0.5 + (i % 2) * 0.25, i * 0.25, 0.1 + (i % 5) * 0.01);
            }
            s += buf;
        }
    }
    s += "M5\r\nM2\r\n";
    return s;
}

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
