#pragma once
// The three store files kept by the outside tool and material store editor:
// the tool store (20 tool slots), the material store (50 material slots) and
// the cutting-data store (seven tables of one value per tool slot and
// material slot). The machine-control program reads the same tool store, so
// the layouts are shared formats. Dimensions and cutting values are stored
// as integers times 100 (the spindle speed as it is).
//
// Every reader opens its file through one guarded read: a path that is not a
// regular file, or a file shorter than its layout, is a missing store (-1);
// only the bytes of the layout are read.
#include <cstdint>
#include <string>

#include "editor/machining/MachiningRecord.h"

inline constexpr int kToolStoreSlots = 20;
inline constexpr int kMaterialStoreSlots = 50;
inline constexpr int kToolStoreFileSize = 3576;
inline constexpr int kMaterialStoreFileSize = 12704;
inline constexpr int kCuttingDataFileSize = 28100;
inline constexpr int kCuttingDataTables = 7;

// One material slot as held in memory.
struct MaterialStoreEntry {
    std::int32_t slot = -1;         // slot in the file, -1 for an unused entry
    char name[50] = {};             // zero-terminated, at most 49 bytes
    std::uint8_t data[200] = {};    // kept, not interpreted
    std::uint32_t colour = 0;       // red in the low byte, then green, then blue
};

// The display colour of a tool slot (red in the low byte); 0 outside 0..19.
std::uint32_t ToolSlotColour(int slot);

// Reads the 20 tool slots into tools[0..19] in slot order, empty slots
// included; returns 20, or -1 for a missing store.
int ReadToolStoreFile(const std::string& path, ToolStoreEntry tools[kToolStoreSlots]);
// Marks all 50 entries unused, then fills the used slots first, in slot order;
// returns their number, or -1 for a missing store.
int ReadMaterialStoreFile(const std::string& path, MaterialStoreEntry materials[kMaterialStoreSlots]);
// The slot (0..49) of the first material named exactly name (case-sensitive),
// or -1 when none is or the store is missing.
int FindMaterialSlot(const std::string& path, const std::string& name);
// Reads the seven values of (tool slot, material slot); 0, or -1 for a
// missing store or a slot outside the tables.
int ReadCuttingDataFile(const std::string& path, CuttingDataValues* values, int toolSlot,
                        int materialSlot);

// The cutting-data store beside a tool store: the path with its last three
// characters replaced by "prm"; empty for a path of fewer than three.
std::string CuttingDataPathOf(const std::string& toolStorePath);
