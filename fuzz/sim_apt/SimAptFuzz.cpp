// Any bytes as an APT source text run by the interpreter with the shipped control file and
// macros: no crash, hang or overrun, and the input stack is back in bounds.
#include "fuzz/sim_iso/SimProgramFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    simfuzz::Run(control::sim::kInputApt, "fuzz.apt", data, size);
    return 0;
}
