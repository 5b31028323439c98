#pragma once
// Reading an emulator's record of moves with every axis tracked. A recorded move names only the
// axes its command named: an X/Y-only command carries no Z, and the Z it moved at is the one the
// moves before it left. These helpers carry each axis from move to move, so that a check of the
// height at which X and Y moved reads the height the tool really stood at.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "devices/RecordedMove.h"

namespace emulator_motion {

// One recorded move with every axis known so far: where each stood when it began, and where the
// move left each (an axis the command did not name stays where it was).
struct TrackedMove {
    const devices::RecordedMove* move = nullptr;
    size_t index = 0;                   // in the record
    std::map<char, double> from, end;   // the emulator's own units
    // Whether the axis is known (named by this move or one before it, or given at the start).
    bool Knows(char axis) const { return from.count(axis) != 0 && end.count(axis) != 0; }
    // The axis moved by more than `tolerance`.
    bool Moves(char axis, double tolerance) const
    {
        const auto f = from.find(axis), e = end.find(axis);
        return f != from.end() && e != end.end() && std::abs(e->second - f->second) > tolerance;
    }
    bool MovesXy(double tolerance) const { return Moves('X', tolerance) || Moves('Y', tolerance); }
};

// The record `moves` from `first` on, each axis carried from the moves before (those before
// `first` included) and from `start` (where the axes stood before the first recorded move, when
// known).
inline std::vector<TrackedMove> TrackAxes(const std::vector<devices::RecordedMove>& moves, size_t first = 0,
                                          std::map<char, double> start = {})
{
    std::vector<TrackedMove> tracked;
    std::map<char, double> at = std::move(start);
    for (size_t i = 0; i < moves.size(); ++i) {
        const devices::RecordedMove& m = moves[i];
        TrackedMove t;
        t.move = &m;
        t.index = i;
        t.from = at;
        for (const auto& [axis, value] : m.from)
            t.from[axis] = value;
        t.end = t.from;
        for (const auto& [axis, value] : m.end)
            t.end[axis] = value;
        at = t.end;
        if (i >= first)
            tracked.push_back(std::move(t));
    }
    return tracked;
}

// The lowest Z the tool stood at during a move (the lower of its two ends: a straight move has
// no lower point), in the units `partZ` turns a Z of the record into.
inline double LowestZ(const TrackedMove& t, const std::function<double(double)>& partZ)
{
    return std::min(partZ(t.from.at('Z')), partZ(t.end.at('Z')));
}

// Each move among `tracked` that `counted` takes (the moves to check: those the run made by
// itself) and that moved X or Y by more than `tolerance` while Z (in part millimetres by
// `partZ`) lay under `floor` less `slack`, told as a line of text; also a move across whose Z is
// not known at all. Empty when there is none.
inline std::vector<std::string> XyMovesUnder(const std::vector<TrackedMove>& tracked, double floor, double slack,
                                             double tolerance, const std::function<double(double)>& partZ,
                                             const std::function<bool(const TrackedMove&)>& counted = {})
{
    std::vector<std::string> faults;
    for (const TrackedMove& t : tracked) {
        if (!t.MovesXy(tolerance) || (counted && !counted(t)))
            continue;
        if (!t.Knows('Z')) {
            faults.push_back("move " + std::to_string(t.index) + " (" + t.move->command + "): Z not known");
            continue;
        }
        const double low = LowestZ(t, partZ);
        if (low < floor - slack)
            faults.push_back("move " + std::to_string(t.index) + " (" + t.move->command + ") across at Z " +
                             std::to_string(low) + ", under " + std::to_string(floor));
    }
    return faults;
}

}  // namespace emulator_motion
