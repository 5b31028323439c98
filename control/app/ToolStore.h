#pragma once
// The tool store that the editor and the store editor maintain, read so that the simulation
// can show real tool shapes when a machining file names a tool without describing it.
#include <array>
#include <cstdint>
#include <string>

namespace rastor {

inline constexpr int ToolStorePositions = 20;

// One defined tool of the store.
struct ToolStoreEntry {
    int32_t number = 0;        // the tool's position in the store, 0 to 19
    std::string name;          // UTF-8, at most 49 bytes of the stored name
    int32_t spare = 0;
    int32_t kind = 0;          // 0: empty position
    double diameter = 0;
    double angleOrRadius = 0;
    double cuttingHeight = 0;
    double usableHeight = 0;
    uint32_t colour = 0;       // bytes red, green, blue, 0 from the lowest
};

// Display colour of a store position: five ramps of four intensities (blue, green, red,
// green with blue, red with green).
uint32_t ToolStoreColour(int position);
inline uint8_t ColourRed(uint32_t c) { return uint8_t(c & 0xFF); }
inline uint8_t ColourGreen(uint32_t c) { return uint8_t((c >> 8) & 0xFF); }
inline uint8_t ColourBlue(uint32_t c) { return uint8_t((c >> 16) & 0xFF); }

// Reads the store at `path`: the defined tools packed at the start of `entries` in store
// order; their count (0 to 20), or -1 when the file cannot be opened or is cut short.
int ReadToolStore(const std::string& path, std::array<ToolStoreEntry, ToolStorePositions>& entries);

}  // namespace rastor
