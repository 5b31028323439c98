// The kit's ISO reading and interpretation of the one-million-line milling program of the ISO
// conversion benchmark, pushed with NCTAPE's reader on the shipped control file and run to its
// end into the record store. Prints lines/s, MB/s, the records written and the errors
// reported on the program.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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
#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitWindow.h"

namespace {

using namespace control::sim;

// A fingerprint of what the run left: every record, every link's fields, the motion memory,
// the extent reached and the machine elements' frames and origins. Work on the reader or the
// motions must leave it unchanged; it is printed so that two builds can be compared (a second
// iteration starts where the first left the machine, so compare runs of one iteration).
struct Fingerprint {
    std::uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T> void Value(const T& v) { Bytes(&v, sizeof v); }
};

std::uint64_t StoreFingerprint() {
    Fingerprint f;
    const FICHIER& slot = KitFileSlots[0];
    for (std::int32_t i = 0; i < slot.records.count; ++i) {
        const TREC& r = slot.records.data[i];
        f.Value(r.kind), f.Value(r.sub), f.Value(r.x), f.Value(r.y), f.Value(r.z);
    }
    for (std::int32_t i = 0; i < slot.links.count; ++i) {
        const TLIEN& l = slot.links.data[i];
        f.Value(l.count), f.Value(l.file), f.Value(l.first), f.Value(l.param), f.Value(l.time), f.Value(l.next),
            f.Value(l.level);
    }
    f.Bytes(KitMotion.lastPose, sizeof KitMotion.lastPose);
    f.Value(KitMotion.newestOffset);
    for (const KitVec* v : {&KitMotion.lastPoint, &KitMotion.lastAxis, &KitMotion.lastReference, &KitMotion.defaultOffset})
        f.Value(v->x), f.Value(v->y), f.Value(v->z);
    const ETAT& e = CurrentMachine();
    f.Bytes(e.limit1.max, sizeof e.limit1.max);
    f.Bytes(e.limit1.min, sizeof e.limit1.min);
    for (std::int32_t i = 0; i < e.axisCount; ++i) {
        f.Bytes(&e.axes[i].frame, sizeof e.axes[i].frame);
        f.Value(e.axes[i].origin.x), f.Value(e.axes[i].origin.y), f.Value(e.axes[i].origin.z);
    }
    return f.h;
}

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
    std::uint64_t fingerprint = 0;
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
        state.PauseTiming();
        fingerprint = StoreFingerprint();
        state.ResumeTiming();
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    char print[24];
    std::snprintf(print, sizeof print, "%016llx", static_cast<unsigned long long>(fingerprint));
    state.SetLabel("lines=" + std::to_string(isobench::kLines) + " bytes=" + std::to_string(program.size()) +
                   " store=" + print);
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
