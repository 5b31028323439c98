#pragma once
// The travel check of a whole program before a run on the older controllers moves anything.
#include <cstdint>
#include <string>
#include <vector>

namespace rastor {

// Empty when every target of `program` lies within the machine's travel (and always on the
// newer board, whose own check refuses a trajectory before it streams); otherwise the French
// text that refuses the run, naming the first block out of reach as the run counts blocks.
std::string ProgramTravelRefusal(const std::vector<uint8_t>& program, bool board);

}  // namespace rastor
