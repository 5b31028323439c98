// Envelopes of tool moves and the removal they make, checked against the volume the tool sweeps.
#include <gtest/gtest.h>

#include "tests/control/sim/render/KitSimFixture.h"

namespace control::sim::testing {
namespace {}
}  // namespace control::sim::testing
