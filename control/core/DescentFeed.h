#pragma once
// The feed of every descent into the stock that the run adds by itself, on every controller
// family: the way back after a pause or a tool change, a resume, and the approach of a first
// rapid that ends below the stock top. Each goes straight down from the crossing height, and
// that last stretch cuts into material that may still be there: it goes at the feed of the
// program's last plunge with the tool in the spindle, never at the feed of its cuts across the
// part; before that tool plunged (a tool change starts the new tool with none), at the slower
// of the feed in force and the machining's default feed.
#include <algorithm>
#include <cstdint>

#include "control/core/PcbFile.h"

namespace control {

// The default feed of a machining that gives none: the older controllers' own, 600 mm/min. A new
// machining configuration starts with it too.
inline constexpr float kFallbackDefaultFeed = 600.0f;

// The default feed of a machining (mm/min): its own, or 600 mm/min when it gives none usable.
inline float DefaultFeedOf(float machiningDefaultFeed) {
    return machiningDefaultFeed > 0 ? machiningDefaultFeed : kFallbackDefaultFeed;
}

// `plungeFeed`: the feed of the last plunge of the tool in the spindle (0 none yet);
// `feedInForce`: the feed the run would cut at; `defaultFeed`: the machining's default feed
// (0 none: 600 mm/min). Millimetres per minute. A feed in force that is not a usable number
// gives the default feed.
inline float DescentFeed(float plungeFeed, float feedInForce, float defaultFeed) {
    if (plungeFeed > 0) return plungeFeed;
    const float fallback = DefaultFeedOf(defaultFeed);
    return feedInForce > 0 ? std::min(feedInForce, fallback) : fallback;
}

// The plunge feed in force once a record of the program has gone by, every reader of the program
// alike (the controller's executor, the run's record walk): a plunge (IsPlunge, its three axes
// given) made at a usable feed takes that feed; a tool change leaves the new tool with none, so
// that its first descent goes at the slower of its feed and the default one, never at the
// previous tool's plunge feed; any other record leaves it as it was.
inline float PlungeFeedAfter(float plungeFeed, std::uint8_t recordType, const PlungeAxis& x, const PlungeAxis& y,
                             const PlungeAxis& z, float feedInForce) {
    if (recordType == PcbToolChange) return 0.0f;
    if (feedInForce > 0 && IsPlunge(recordType, x, y, z)) return feedInForce;
    return plungeFeed;
}

}  // namespace control
