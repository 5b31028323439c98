/*
 * Reads the tool store, a fixed-layout binary file of a header and twenty equal records, into
 * entries the program can display. ReadToolStore checks the total size once, then walks the
 * records and packs the defined ones at the front. Each kept entry gets its colour from its
 * position in the file, not from its place in the packed array.
 */
#include "control/app/ToolStore.h"

#include <vector>

#include "control/app/Globals.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Text.h"

namespace rastor {

namespace {
constexpr size_t kNameBytes = 50;
constexpr size_t kHeaderBytes = 4 + kNameBytes + 2;
// One record is 176 bytes; with the 56-byte header, twenty of them need at least 3576 bytes.
constexpr size_t kPositionBytes = kNameBytes + 2 + 4 + 4 + 4 * 4 + 100;
constexpr uint64_t kStoreCap = 1 << 20;

// Assembles a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters.
int32_t Int32At(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
}  // namespace

uint32_t ToolStoreColour(int position)
{
    static constexpr uint8_t kLevels[4] = {96, 128, 192, 255};
    // Which of red, green, blue each ramp lights.
    static constexpr bool kRamps[5][3] = {
        {false, false, true}, {false, true, false}, {true, false, false}, {false, true, true}, {true, true, false}};
    if (position < 0 || position >= ToolStorePositions)
        return 0;
    // Position 6 gives level 192 on ramp 1, green only: 0x00C000.
    const uint8_t level = kLevels[position % 4];
    const bool* ramp = kRamps[position / 4];
    return uint32_t(ramp[0] ? level : 0) | uint32_t(ramp[1] ? level : 0) << 8 |
           uint32_t(ramp[2] ? level : 0) << 16;
}

int ReadToolStore(const std::string& path, std::array<ToolStoreEntry, ToolStorePositions>& entries)
{
    std::vector<uint8_t> bytes;
    if (path.empty() || platform::ReadWholeFile(path, kStoreCap, bytes) != platform::OpenStatus::Ok)
        return -1;
    // A store cut short is not a store: nothing of it is offered.
    if (bytes.size() < kHeaderBytes + ToolStorePositions * kPositionBytes)
        return -1;
    int kept = 0;
    const uint8_t* p = bytes.data() + kHeaderBytes;
    for (int i = 0; i < ToolStorePositions; ++i, p += kPositionBytes) {
        const int32_t kind = Int32At(p + kNameBytes + 2 + 4);
        if (kind == 0)
            continue;
        ToolStoreEntry& e = entries[kept++];
        size_t nameLength = 0;
        // The name may fill its field without a terminating zero, hence the length bound.
        while (nameLength < kNameBytes && p[nameLength] != 0)
            ++nameLength;
        ToolSlot cut;
        ToolSlotTable::SetName(cut, platform::Cp1252ToUtf8(
                                        std::string_view(reinterpret_cast<const char*>(p), nameLength)));
        e.name = cut.name;
        e.spare = Int32At(p + kNameBytes + 2);
        e.kind = kind;
        const uint8_t* values = p + kNameBytes + 2 + 8;
        // Dimensions are stored in hundredths: 650 becomes 6.5.
        e.diameter = Int32At(values) / 100.0;
        e.angleOrRadius = Int32At(values + 4) / 100.0;
        e.cuttingHeight = Int32At(values + 8) / 100.0;
        e.usableHeight = Int32At(values + 12) / 100.0;
        // With only positions 0 and 3 defined, entries[1] has number 3.
        e.number = i;
        e.colour = ToolStoreColour(i);
    }
    return kept;
}

}  // namespace rastor
