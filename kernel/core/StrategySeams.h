#pragma once
// The services that the section engine calls in the kernel's strategies and toolpath
// emitter. The strategies register their implementations here; until they do, the output
// pair forwards to the job's output callback and the rest answer as documented below.
#include <cstdint>

#include "kernel/core/SectionSet.h"

namespace kernel {

struct StrategyServices {
    int (*openOutput)() = nullptr;
    int (*closeOutput)() = nullptr;
    int (*buildParallelPasses)() = nullptr;
    int (*restMachining)() = nullptr;
    int (*recordRestContacts)(SectionSet* set, int32_t first, int32_t end) = nullptr;
    int (*applyRestMarks)(int slot, int element) = nullptr;
    // polyline: count points of three doubles.
    int (*profileAlongPolyline)(SectionSet* set, const double* polyline, int32_t count, int argument) = nullptr;
};

// Replaces the registered services (null members fall back to the defaults).
void SetStrategyServices(const StrategyServices& services);
const StrategyServices& CurrentStrategyServices();

// Output callback with operation 0 (open) or 1 (close); 0 or the callback's negative code.
int OpenToolpathOutput();
int CloseToolpathOutput();
// Not registered: kKernelErrNotAvailable.
int BuildParallelPasses();
int RestMachining();
int ProfileAlongPolyline(SectionSet* set, const double* polyline, int32_t count, int argument);
// Not registered: 0 (no rest marks are recorded or applied).
int RecordRestContacts(SectionSet* set, int32_t first, int32_t end);
int ApplyRestMarks(int slot, int element);

}  // namespace kernel
