#pragma once
// The three store files kept by the outside tool and material store editor:
// the tool store (20 tool slots), the material store (50 material slots) and
// the cutting-data store (seven tables of one value per tool slot and
// material slot). The machine-control program reads the same tool store, so
// the layouts are shared formats. Dimensions and cutting values are stored
// as integers times 100 (the spindle speed as it is).
//
// Every reader reads its file through one guarded read: a path that is not a
// regular file, a file above 1 MB, one changed while it was read or one
// shorter than its layout is a missing store (-1), with its reason kept for
// LastStoreRefusal.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editor/machining/MachiningRecord.h"

namespace platform {
class Profile;
}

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

// Why the last store read of this thread (a reader above or LoadStoreImage)
// failed, in French, naming the file; empty after a read that succeeded or
// of an empty path.
std::string LastStoreRefusal();

// The cutting-data store beside a tool store: the path with its last three
// characters replaced by "prm"; empty for a path of fewer than three.
std::string CuttingDataPathOf(const std::string& toolStorePath);
// That store as it is on disk: its name found in its folder without regard
// to case (the name above when none is there); empty as above.
std::string FindCuttingDataStore(const std::string& toolStorePath);

// ---- Whole store images, for the programs that write the stores ----
// A store is edited as the whole file in memory, so that a rewrite keeps every
// byte this system does not interpret (headers, title, spare bytes, material
// data, bytes past the layout). The readers above parse the same images.

enum class StoreLoad {
    Ok,        // the file's bytes
    Missing,   // no file: a zeroed image of the layout's size, to be created
    Unusable,  // not a regular file, unreadable, changed while read, shorter than the layout or far too large
};
// When given, *reason receives the French reason of a refusal (empty for Ok; for
// Missing, the file was not found).
StoreLoad LoadStoreImage(const std::string& path, int layoutSize, std::vector<std::uint8_t>& bytes,
                         std::string* reason = nullptr);
// Writes the image whole or not at all (a temporary file renamed over the store).
bool SaveStoreImage(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A change that spans stores (a tool or a material removed with its cutting
// data) is written through a journal beside the cutting-data store, so that a
// kill at any moment leaves the old stores or the new ones once the next start
// has mended them.
std::string StoreJournalPath(const std::string& toolStorePath);
// Writes the journal, then each image, then removes the journal; false when
// one could not be written (the journal then stays when it was written).
bool SaveStoreChange(const std::string& journal,
                     const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& images);
// Finishes the change a journal names, when each of its stores is one of
// `stores` and is still as the change found it or made it, and removes the
// journal; false when a journal was not applied (stale, damaged, or a write
// failed). No journal: true.
bool MendStoreChange(const std::string& journal, const std::vector<std::string>& stores);

// Parsing an image of at least the layout's size.
void ToolsFromImage(const std::vector<std::uint8_t>& image, ToolStoreEntry tools[kToolStoreSlots]);
int MaterialsFromImage(const std::vector<std::uint8_t>& image,
                       MaterialStoreEntry materials[kMaterialStoreSlots]);
CuttingDataValues CuttingDataFromImage(const std::vector<std::uint8_t>& image, int toolSlot,
                                       int materialSlot);

// What a store keeps of a value: the value times `scale` to the nearest whole;
// false when that is negative, not a number or beyond 32 bits.
bool StoredHundredths(double value, double scale, std::int32_t* out);

// Why a tool, a material name or a pair's cutting values cannot be stored.
enum class StoreRefusal {
    None,
    EmptyName,
    NameTooLong,        // more than 49 bytes once in Windows-1252
    NameNotEncodable,   // a character Windows-1252 cannot hold
    DuplicateName,      // another material has exactly this name
    ToolKind,           // not 1 (engraving), 2 (milling) or 3 (drilling)
    ToolShape,          // not 0 to 5
    Diameter,           // below 0.01 (it would be stored as 0)
    ConeAngle,          // shapes 1 and 4: not strictly between 0 and 90 degrees
    CornerRadius,       // shape 5: not above 0 or above half the diameter
    CuttingLength,      // below 0.01
    UsefulLength,       // below the cutting length
    SpindleSpeed,       // below kStoreMinSpindleSpeed, or above kStoreMaxSpindleSpeed
    PlungeFeed,         // below 0.01 (it would be stored as no feed)
    Feed,               // below 0.01 for a tool other than a drill, below 0 for a drill
    DepthPerPass,       // below 0
    DrillingHeights,    // a peck step, chip-break descent or retract below 0
    TooLarge,           // a value the 32-bit field cannot hold
};
inline constexpr double kStoreMaxSpindleSpeed = 65535.0;
// The largest value a hundredths field of a store holds (2147483647 hundredths), and the least
// length or feed it keeps as more than none.
inline constexpr double kStoreMaxHundredths = 21474836.47;
inline constexpr double kStoreMinLength = 0.01;
// The slowest spindle speed: the stores and the machining file keep whole turns a minute, and
// a slower one would be kept as 0, a spindle that cuts nothing. The one bound of every window
// that takes a speed, of the stores and of the machining file.
inline constexpr double kStoreMinSpindleSpeed = 1.0;
inline bool SpindleSpeedTaken(double speed)
{
    return speed >= kStoreMinSpindleSpeed && speed <= kStoreMaxSpindleSpeed;
}
// The whole turns a minute a store or a machining file keeps of a speed taken: the nearest.
inline int StoredSpindleSpeed(double speed) { return static_cast<int>(std::lround(speed)); }

// name: UTF-8. The tool's slot must be 0..19.
StoreRefusal CheckToolEntry(const ToolStoreEntry& tool, const std::string& name);
// Names of the other used slots are compared exactly (case-sensitive, as the
// material search compares).
StoreRefusal CheckMaterialName(const std::vector<std::uint8_t>& image, int slot, const std::string& name);
StoreRefusal CheckCuttingData(const CuttingDataValues& values, int toolKind);

// Writing into an image of at least the layout's size; the entries must have
// passed the checks above, or be values read from a store (kept as they were,
// so that a value the user left is written back unchanged). Bytes outside the
// written fields are kept.
void PutTool(std::vector<std::uint8_t>& image, const ToolStoreEntry& tool, const std::string& name);
void ClearTool(std::vector<std::uint8_t>& image, int slot);
void PutMaterial(std::vector<std::uint8_t>& image, int slot, const std::string& name, std::uint32_t colour);
// The slot's name, data and colour become zero: the slot is free again.
void ClearMaterial(std::vector<std::uint8_t>& image, int slot);
void PutCuttingData(std::vector<std::uint8_t>& image, int toolSlot, int materialSlot,
                    const CuttingDataValues& values);
// The seven stored integers of a pair, in table order, as they are.
void PutCuttingEntries(std::vector<std::uint8_t>& image, int toolSlot, int materialSlot,
                       const std::int32_t entries[kCuttingDataTables]);

// ---- Where the stores are ----
// The stores ship below the program's root folder in "CFAO"; each user works
// on copies in the user's data folder ("zephan/Velmar3d" in the XDG data
// home), seeded from the shipped files. The installed tree is never written.
inline constexpr const char kToolStoreFileName[] = "outils.out";
inline constexpr const char kCuttingDataFileName[] = "outils.prm";
inline constexpr const char kMaterialStoreFileName[] = "matieres.mat";
inline constexpr const char kStoreSettingsSection[] = "Outils et materiaux";

// The user's store folder; empty when no home folder is known.
std::string UserStoreFolder();
// Copies each shipped store of rootFolder/CFAO that the user's folder lacks
// (a copy the user already has is kept); false, with nothing made, when the
// root folder has no shipped stores, and false when a copy fails.
bool SeedUserStores(const std::string& rootFolder);
// The store a setting ("OutPath" or "MatPath") names, as a POSIX path. A
// setting never written takes the user's copy: the copies are seeded and the
// setting written, so the machine-control program, which reads the same
// setting, finds the same store (empty, with nothing written, when there is
// no copy to name). A written value, even empty, is kept as the user chose it.
std::string StoreSettingPath(platform::Profile& profile, const std::string& rootFolder,
                             const std::string& entry);
// At the program's start: gives the two settings never written their
// default, as above, and seeds again a copy of the user's that is missing.
void PrepareUserStores(platform::Profile& profile, const std::string& rootFolder);
