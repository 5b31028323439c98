#pragma once
// The travel check of a whole program, every copy of it, before a run moves anything.
#include <cstdint>
#include <string>
#include <vector>

namespace rastor {

// The copies of a duplicated run, laid out as the run makes them: along X first, then each row
// along Y; the part origins in force are those of copy (doneX, doneY).
struct TravelCopies {
    int countX = 0, countY = 0;      // extra copies along X and along Y
    float offsetX = 0, offsetY = 0;  // millimetres between two copies
    int doneX = 0, doneY = 0;
    bool Any() const { return countX > 0 || countY > 0; }
};

// Empty when every point `program` reaches (its targets, the sweep of its arcs) lies within the
// machine's travel, in the family's own coordinates (on the newer board: its part origin, the
// stock thickness applied at the load, the copy's place); otherwise the French text that refuses
// the run, naming the first block out of reach as the run counts blocks. With copies, the first
// copy of the run checks every copy (the first one out of reach, in the run's order, is named
// with its own coordinates); a later copy checks itself, on the origins in force.
std::string ProgramTravelRefusal(const std::vector<uint8_t>& program, bool board, const TravelCopies& copies = {});

// The same for a run taken up again (after a pause, a tool change, a measurement): the rest of
// the copy in force from the record at byte `from` (the point the run goes back to first), then
// every later copy whole, with the part origins in force now (whatever changed during the
// interruption); empty when all of it fits, else the text that refuses the resume.
std::string ResumeTravelRefusal(const std::vector<uint8_t>& program, size_t from, bool board,
                                const TravelCopies& copies = {});

// Empty when the tool can be taken over the stock top of the last run (0 before any stock is
// known) under the top of the Z travel, with the Z origin in force, on the family in use (the
// newer board crosses at that top); else the French text that refuses the tool-sensor approach
// before anything moves, naming the stock top and the top of the travel.
std::string SensorApproachRefusal(bool board);

// The part Z of the top of the stock `program` starts with, as the executor reads a stock
// record (the higher face); 0 without one (the part's face).
float ProgramStockTop(const std::vector<uint8_t>& program);
// Tells the older controllers' executor the stock top its own moves cross over (the start's
// raise, a parking, a change, the first approach), whether or not it executed the stock record
// itself: from the load on, and from the run's start.
void HandStockTopToTheController(float stockTop);

// The byte offset of the record at which a run that has counted `blocks` blocks goes on.
size_t RecordAtBlock(const std::vector<uint8_t>& program, int blocks);

}  // namespace rastor
