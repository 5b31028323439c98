#pragma once
// A move as an emulated machine executed it: what was asked (end point, feed) and where it
// ended, so that tests assert the motion and its feed, not only the messages exchanged.
// Positions and feeds are in each emulator's own units (see its Moves()).
#include <cmath>
#include <map>
#include <string>

namespace devices {

struct RecordedMove {
    std::string command;            // the command (or frame kind) that made the move
    std::map<char, double> from;    // where the axes it names stood when it began
    std::map<char, double> target;  // its programmed end point, the axes it names
    std::map<char, double> end;     // where those axes stopped (short of the target on a probe or a jog)
    double feed = 0;                // its programmed feed
    bool rapid = false;             // a rapid: the machine's own top speed, whatever the feed
    bool probe = false;             // a move that stops on an input
    bool jog = false;               // a jog, running until stopped
    // When it began and ended, seconds on the emulator's clock (its Now()); -1 when not known
    // (an emulator that does not time its moves, a move still under way). A move that takes no
    // time begins and ends when it executed.
    double startAt = -1, endAt = -1;
    bool cutShort = false;          // a stop ended it part-way: `end` is where the axes stood
    // What ended it before its target, as the controller took it, where the emulator tells it:
    // the framed controller's "BSS" (its stop, a jog's own end too), "RI" (its interpolator's
    // reset) or "reset" (its reset sequence). Empty when nothing did.
    std::string cutBy;

    // Straight-line length from `from` to `end` over the axes it names.
    double Length() const
    {
        double sum = 0;
        for (const auto& [axis, p] : end) {
            const auto f = from.find(axis);
            const double d = p - (f == from.end() ? p : f->second);
            sum += d * d;
        }
        return std::sqrt(sum);
    }
};

}  // namespace devices
