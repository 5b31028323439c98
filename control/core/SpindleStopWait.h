#pragma once
// The wait of a tool changer for its spindle-stopped input, on every controller family.
#include <algorithm>

namespace control {

// The longest wait of any changer for its spindle's stop, in seconds ("TpsArretBroche"); the
// setting's field takes no more.
inline constexpr int kSpindleStopWaitMax = 600;

// Reads of the spindle-stopped input, one each half second, for "TpsArretBroche" seconds: at
// most kSpindleStopWaitMax whatever the setting holds, and one read always.
inline int SpindleStopReads(int seconds) { return 1 + 2 * std::clamp(seconds, 0, kSpindleStopWaitMax); }

}  // namespace control
