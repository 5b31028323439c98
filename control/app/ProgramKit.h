#pragma once
#include "control/app/SimulationKit.h"

namespace rastor {
// The kit that forwards to the simulation kit's facade; the program installs it at start.
SimulationKit& ProgramKit();
}  // namespace rastor
