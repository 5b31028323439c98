#pragma once
// The wait of a tool changer for its spindle-stopped input, on every controller family.
#include <algorithm>

namespace control {

// Reads of the spindle-stopped input, one each half second, for "TpsArretBroche" seconds: at
// most ten minutes whatever the setting holds (its dialog takes far more), and one read
// always.
inline int SpindleStopReads(int seconds) { return 1 + 2 * std::clamp(seconds, 0, 600); }

}  // namespace control
