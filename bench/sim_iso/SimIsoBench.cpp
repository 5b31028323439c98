// The kit's ISO reading and interpretation of the one-million-line milling program of the ISO
// conversion benchmark, pushed with NCTAPE's reader on the shipped control file and run to its
// end into the record store. Prints lines/s, MB/s, the records written and the errors
// reported on the program.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/iso_convert/IsoBenchProgram.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitInterpreter.h"
#include "control/sim/cl/KitLanguageInit.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitWindow.h"

namespace {

using namespace control::sim;

// Runs the program on the shipped kit data copied below a folder of its own.
void BM_SimIso(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zephan_bench_sim_iso_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "nctape");
    fs::copy(ZEPHAN_KIT_DATA, dir, fs::copy_options::recursive);
    const std::string program = isobench::MakeProgram();
    std::ofstream(dir / "nctape" / "prog.iso", std::ios::binary) << program;
    KitSetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return 1; });
    KitSetBaseFolder(dir.string());
    SiteCreateForKit("Simulation\\Ostrel.dat");
    // The kit's reports go to standard output without a window; the run's own are counted.
    std::fflush(stdout);
    const int saved = ::dup(1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) state.SkipWithError("no /dev/null");
    KitLanguageInit("Simulation\\Ostrel.dat");
    std::int32_t records = 0, errors = 0;
    // The share of the run spent opening the program (reading its file whole), apart from the
    // statements' reading and execution.
    double pushSeconds = 0;
    for (auto _ : state) {
        KitSelectContext(0);
        InputReset();
        InterpreterReset();
        StoreReset(0);
        KitFileSlots[0].active = 1;
        KitFileSlots[0].errors = 0;
        const auto before = std::chrono::steady_clock::now();
        const std::int32_t pushed = InputPush(kInputNcTape, "prog.iso", nullptr, nullptr);
        pushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        if (pushed != 1 || ClRunLevel(1) != 0) {
            state.SkipWithError("program not run");
            break;
        }
        records = KitFileSlots[0].records.count;
        errors = KitFileSlots[0].errors;
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    state.SetLabel("lines=" + std::to_string(isobench::kLines) + " bytes=" + std::to_string(program.size()));
    state.counters["lines/s"] = benchmark::Counter(double(isobench::kLines), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(double(program.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records"] = records;
    state.counters["errors"] = errors;
    state.counters["open ms"] = benchmark::Counter(pushSeconds * 1e3, benchmark::Counter::kAvgIterations);
    StoreFree(0);
    KitReleaseAll();
    fs::remove_all(dir);
}

BENCHMARK(BM_SimIso)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
