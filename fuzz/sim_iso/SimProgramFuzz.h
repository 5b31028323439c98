#pragma once
// Shared by the program fuzz targets: the kit started once on the shipped kit data (control
// file, macros, tools), the program folders in a private temporary folder, and a run of one
// input with the checks every run must pass.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitClMotion.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitInterpreter.h"
#include "control/sim/cl/KitLanguageInit.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitWindow.h"
#include "fuzz/FuzzTempFile.h"

namespace simfuzz {

// The folder of the programs, below $TMPDIR and removed at exit; the kit started on first use.
inline const std::string& Start() {
    static const std::string folder = [] {
        using namespace control::sim;
        static const fuzzsupport::TempFolder programs("sim_program");
        const std::string dir = programs.Made() ? programs.Path() : "/tmp";
        for (const char* variable : {"LMR_CLFILE", "LMR_APT", "LMR_NCTAPE"}) setenv(variable, dir.c_str(), 1);
        // The kit shows its reports on standard output without a window: not worth the time.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("stdout");
        KitSetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return 1; });
        KitSetBaseFolder(ZEPHAN_KIT_DATA);
        SiteCreateForKit("Simulation\\Ostrel.dat");
        if (KitLanguageInit("Simulation\\Ostrel.dat") != 0) __builtin_trap();
        // A run per input stays short; an endless program still ends on the budget, and one
        // that asks for more than 32 MB in one block (arcs of the most steps, repeated) is
        // refused its room as a machine short of memory would refuse it.
        KitStatementBudget = 3000;
        KitSetAllocGuard([](std::size_t bytes) { return bytes > (std::size_t(32) << 20); });
        return dir;
    }();
    return folder;
}

// The machine's motion states as the kit set them up, put back before each run, so that what a
// run sets (a tolerance, a compensation) does not carry over into the next input's run.
struct StartStates {
    control::sim::EtatMotionState initial, current;
};
inline StartStates& Started() {
    static StartStates states = [] {
        Start();
        const control::sim::ETAT& e = control::sim::KitEtats[0];
        return StartStates{e.initial, e.current};
    }();
    return states;
}

inline void Run(std::int32_t kind, const char* name, const uint8_t* data, size_t size) {
    using namespace control::sim;
    const std::string path = Start() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return;
    KitEtats[0].initial = Started().initial;
    KitEtats[0].current = Started().current;
    EtatReset(0);
    KitSelectContext(0);
    InputReset();
    InterpreterReset();
    StoreReset(0);
    KitFileSlots[0].active = 1;
    if (InputPush(kind, name, nullptr, nullptr) == 1) ClRunLevel(1);
    if (KitInputLevel < 0 || KitInputLevel >= kInputLevels) __builtin_trap();
    // Every record the run wrote lies in its slot's storage.
    const FICHIER& slot = KitFileSlots[0];
    for (std::int32_t i = 0; i < slot.links.count; ++i) {
        const TLIEN& l = slot.links[i];
        if (l.first >= slot.records.count || l.first + l.count > slot.records.count) __builtin_trap();
    }
    InputReset();
    for (KitStatement& s : KitStatementStack) StatementClear(s);
}

}  // namespace simfuzz
