#pragma once
// The feed of every descent into the stock that the run adds by itself, on every controller
// family: the way back after a pause or a tool change, a resume, and the approach of a first
// rapid that ends below the stock top. Each goes straight down from the crossing height, and
// that last stretch cuts into material that may still be there: it goes at the feed of the
// program's last plunge, never at the feed of its cuts across the part; before the program
// plunged, at the slower of the feed in force and the machining's default feed.
#include <algorithm>

namespace control {

// `plungeFeed`: the feed of the program's last plunge (0 none yet); `feedInForce`: the feed the
// run would cut at; `defaultFeed`: the machining's default feed (0 none). Millimetres per
// minute. Without a default feed the feed in force is kept as it is, even one that is not a
// number, which the move that would take it then refuses.
inline float DescentFeed(float plungeFeed, float feedInForce, float defaultFeed) {
    if (plungeFeed > 0) return plungeFeed;
    if (!(defaultFeed > 0)) return feedInForce;
    return feedInForce > 0 ? std::min(feedInForce, defaultFeed) : defaultFeed;
}

}  // namespace control
