#pragma once
// The run window's figures: what is left of a run in time, from the program's moves at the
// speeds the machine runs them, and how much of it is done, from the moves the machine did.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rastor {

// The speeds a move is made at, in mm/min: rapids at `rapid`, feed moves at the programmed feed
// bounded by `maxFeed` (0: no bound).
struct MoveSpeeds {
    double rapid = 0;
    double maxFeed = 0;
};

// The machining time of each block of a program (numbered as the run counts them), summed from
// the end: Left(b) is the time of the blocks from b on. A move whose length or speed cannot be
// known (a feed move before any feed, a rapid without a rapid speed) makes the time unknown;
// a move from a position not known yet (the first one, the one after a homing) takes no time.
class MoveTimes {
public:
    MoveTimes() = default;
    MoveTimes(const uint8_t* program, size_t size, const MoveSpeeds& speeds);
    bool Known() const { return known_ && !left_.empty(); }
    int Blocks() const { return left_.empty() ? 0 : int(left_.size()) - 1; }
    double Total() const { return Left(0); }
    double Left(int doneBlocks) const;

private:
    std::vector<double> left_;
    bool known_ = false;
};

// "Usinage %i/%i. Durée restante :..." for the run, or only the run's number when the time left
// cannot be known.
std::string RunTimeText(int runNumber, int runTotal, bool known, double secondsLeft);

// The machine's speeds as the installed controller runs the program.
MoveSpeeds InstalledMachineSpeeds();

}  // namespace rastor
