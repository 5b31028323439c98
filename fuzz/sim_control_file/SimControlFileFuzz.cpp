// Any bytes as a control file with its machine description: never a crash, a read past a line
// or a field, an element pointing outside the tree, or an alternative chain that loops. A read
// that fails leaves the machine on its defaults.
#include <cstdint>
#include <cstring>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitGrammar.h"
#include "control/sim/cl/KitMachine.h"
#include "control/sim/render/KitWindow.h"
#include "fuzz/FuzzTempFile.h"

using namespace control::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::TempFile file("sim_control_file");
    static const bool started = [] {
        KitSetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return 1; });
        EtatRegisterServices();
        ControlFileRegisterServices();
        return true;
    }();
    (void)started;
    if (!file.Write(data, size)) return 0;
    // Words a file declares stay for the next input: start each one from the built-in table.
    GrammarBuildMajors();
    const std::int32_t refused = EtatInit(0, file.Path().c_str());
    const ETAT& e = KitEtats[0];
    if (refused != 0 && (e.axisCount != 0 || e.headCount != 0)) __builtin_trap();
    for (std::int32_t i = 0; i < e.axisCount; ++i) {
        const AXE& a = e.axes[i];
        if (a.parent >= i || a.parent < -1) __builtin_trap();
        for (std::int32_t l = 0; l < a.linkCount; ++l)
            if (a.links[l].child <= i || a.links[l].child >= e.axisCount) __builtin_trap();
        for (std::int32_t c = 0; c < a.collisionCount; ++c)
            if (a.collisions[c] < 0 || a.collisions[c] >= e.axisCount) __builtin_trap();
    }
    for (std::int32_t h = 0; h < e.headCount; ++h)
        if (e.heads[h].element < 0 || e.heads[h].element >= e.axisCount) __builtin_trap();
    if (e.chainCount > kRotaryChainSlots) __builtin_trap();
    for (std::int32_t start = 0; start < KitCodeCount; ++start) {
        std::int32_t steps = 0;
        for (std::int32_t i = KitCodes[start].nextAlternative; i >= 0; i = KitCodes[i].nextAlternative)
            if (++steps > KitCodeCount || i >= KitCodeCount) __builtin_trap();
        if (std::memchr(KitCodes[start].label, '\0', sizeof KitCodes[start].label) == nullptr) __builtin_trap();
    }
    char text[64];
    for (std::int32_t f = 0; f < KitFormatCount; ++f) FormatNumber(KitFormats[f], text, -1234.5678);
    EtatRelease(0);
    return 0;
}
