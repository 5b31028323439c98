/*
 * Forwards section engine calls to functions held in one shared table, read afresh on each call.
 * Each wrapper tests only its own entry, so a partly filled table works: a set entry's result is
 * returned unchanged, a null one takes that wrapper's default. Register before the first call that
 * needs a real strategy.
 */
#include "kernel/core/StrategySeams.h"

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/ToolpathOutput.h"

namespace kernel {

namespace {

StrategyServices g_services;

// A missing callback yields 0, so the caller sees success.
int CallOutput(int32_t op) {
    const KernelCallbacks* cb = CurrentCallbacks();
    if (!cb || !cb->output) return 0;
    const double point[3] = {0, 0, 0};
    const int rc = cb->output(point, 0, op);
    // Only negative codes go through SetKernelError; a positive return such as 2 becomes 0.
    return rc < 0 ? SetKernelError(rc) : 0;
}

}  // namespace

// Copies the whole table: passing one with only restMachining set drops an earlier openOutput. To
// change one entry, start from a copy of CurrentStrategyServices().
void SetStrategyServices(const StrategyServices& services) { g_services = services; }
const StrategyServices& CurrentStrategyServices() { return g_services; }

int OpenToolpathOutput() { return g_services.openOutput ? g_services.openOutput() : CallOutput(kOutputOpen); }
int CloseToolpathOutput() { return g_services.closeOutput ? g_services.closeOutput() : CallOutput(kOutputClose); }

int BuildParallelPasses() {
    // SetKernelError is called only for the missing service; a registered function's own failure
    // code passes through without it.
    return g_services.buildParallelPasses ? g_services.buildParallelPasses() : SetKernelError(kKernelErrNotAvailable);
}

int RestMachining() {
    return g_services.restMachining ? g_services.restMachining() : SetKernelError(kKernelErrNotAvailable);
}

int ProfileAlongPolyline(SectionSet* set, const double* polyline, int32_t count, int argument) {
    return g_services.profileAlongPolyline ? g_services.profileAlongPolyline(set, polyline, count, argument)
                                           : SetKernelError(kKernelErrNotAvailable);
}

int RecordRestContacts(SectionSet* set, int32_t first, int32_t end) {
    return g_services.recordRestContacts ? g_services.recordRestContacts(set, first, end) : 0;
}

int ApplyRestMarks(int slot, int element) {
    return g_services.applyRestMarks ? g_services.applyRestMarks(slot, element) : 0;
}

}  // namespace kernel
