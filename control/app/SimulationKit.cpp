/*
 * Holds the program's current kit, falling back to a static default instead of null.
 */
#include "control/app/SimulationKit.h"

namespace rastor {

namespace {
SimulationKit g_default;
SimulationKit* g_kit = &g_default;
}  // namespace

SimulationKit& Kit() { return *g_kit; }
void SetKit(SimulationKit* kit) { g_kit = kit != nullptr ? kit : &g_default; }

}  // namespace rastor
