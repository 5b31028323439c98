#pragma once
// APT source texts as kit inputs: one statement text (with its label and comment) per call,
// read from the level's bytes.
#include "control/sim/cl/KitInput.h"

namespace control::sim {

InputReader AptTextReader();

}  // namespace control::sim
