#pragma once
// The feed of every descent into the stock that the run adds by itself, on every controller
// family: the way back after a pause or a tool change, a resume, and the approach of a first
// rapid that ends below the stock top. Each goes straight down from the crossing height, and
// that last stretch cuts into material that may still be there: it goes at the feed of the
// program's last plunge with the tool in the spindle, never at the feed of its cuts across the
// part; before that tool plunged (a tool change starts the new tool with none), at the slower
// of the feed in force and the machining's default feed.
#include <algorithm>

namespace control {

// The default feed of a machining that gives none: the older controllers' own, 600 mm/min.
inline constexpr float kFallbackDefaultFeed = 600.0f;

// `plungeFeed`: the feed of the last plunge of the tool in the spindle (0 none yet);
// `feedInForce`: the feed the run would cut at; `defaultFeed`: the machining's default feed
// (0 none: 600 mm/min). Millimetres per minute. A feed in force that is not a usable number
// gives the default feed.
inline float DescentFeed(float plungeFeed, float feedInForce, float defaultFeed) {
    if (plungeFeed > 0) return plungeFeed;
    const float fallback = defaultFeed > 0 ? defaultFeed : kFallbackDefaultFeed;
    return feedInForce > 0 ? std::min(feedInForce, fallback) : fallback;
}

}  // namespace control
