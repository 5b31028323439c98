// Any bytes as an ISO NC program pushed with NCTAPE and run with the shipped control file: no
// crash, hang or overrun, and the input stack is back in bounds.
#include "fuzz/sim_iso/SimProgramFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    simfuzz::Run(control::sim::kInputNcTape, "fuzz.iso", data, size);
    return 0;
}
