/*
 * Holds the process-wide machine state, its lock and the replaceable controller seam, which starts
 * on a default object.
 */
#include "control/core/Kirv_Pilot/NcMachineState.h"

namespace control::pilot {

namespace {
NcControllerOps g_defaultOps;
NcControllerOps* g_ops = &g_defaultOps;
}  // namespace

NcMachineState& Nc() {
    static NcMachineState state;
    return state;
}

void ResetNcMachineState() { Nc() = NcMachineState {}; }

std::recursive_mutex& NcApiLock() {
    static std::recursive_mutex lock;
    return lock;
}

NcControllerOps& Ops() { return *g_ops; }
// Null restores the default, so Ops() has an object to return.
void SetNcControllerOps(NcControllerOps* ops) { g_ops = ops ? ops : &g_defaultOps; }

}  // namespace control::pilot
