// Any bytes as a CL file: the first byte picks the dialect, the rest is the file, read and run
// by the interpreter with the shipped control file. No crash, hang or overrun.
#include <cstdio>

#include "control/sim/cl/KitSite.h"
#include "fuzz/sim_iso/SimProgramFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kDialects[] = {"CADDS", "CATIA", "IBM", "PTC", "GOELAN", "CTRLDATA"};
    if (size == 0) return 0;
    simfuzz::Start();
    control::sim::KitSite* site = control::sim::KitCurrentSite();
    if (site == nullptr) return 0;
    std::snprintf(site->fields[control::sim::SITE_CLTYPE], control::sim::kSiteFieldSize, "%s", kDialects[data[0] % 6]);
    simfuzz::Run(control::sim::kInputClFile, "fuzz.cl", data + 1, size - 1);
    return 0;
}
