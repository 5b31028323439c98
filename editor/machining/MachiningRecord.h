#pragma once
// The complete parameter block of one machining: its kind, the material the
// cutting values were chosen for, the roughing and finishing (or 2D) tools
// with their cutting values, the 3D strategies, the 2D contour options and
// the estimated times.
//
// The 600-byte image of the record is a file format (the layer-linked
// machinings keep raw images of it), so every field has a fixed offset and
// the pad bytes are kept: WriteMachiningRecord and ReadMachiningRecord move
// the record field by field, pads included, and a record read and written
// again is byte-identical. The record is plain data: it knows nothing of the
// document or of the entities that embed it.
#include <array>
#include <cstdint>

namespace platform {
class ArchiveMover;
class Archive;
class Profile;
}  // namespace platform

inline constexpr int kMachiningRecordSize = 600;
inline constexpr int kToolStoreEntrySize = 104;
inline constexpr int kMachiningFieldCount = 70;
// A record's double that has not been given a value yet (2^31).
inline constexpr double kMachiningUnsetValue = 2147483648.0;

// Machining kinds (MachiningRecord::kind); 0 = not yet chosen. 1 to 3 are the
// 3D kinds, 4 to 6 the drilling kinds, 7 to 12 the contour kinds.
enum MachiningKind : std::int32_t {
    kMachiningNone = 0,
    kMachiningRoughing3D = 1,
    kMachiningFinishing3D = 2,
    kMachiningRoughingFinishing3D = 3,
    kMachiningDrilling = 4,
    kMachiningPeckDrilling = 5,
    kMachiningChipBreakDrilling = 6,
    kMachiningToolCentre2D = 7,
    kMachiningToolCentre3D = 8,
    kMachiningOutsideContour = 9,
    kMachiningInsideContour = 10,
    kMachiningOutsidePocket = 11,
    kMachiningInsidePocket = 12,
};

// A tool as held in memory (a copy of a tool store slot); also the two tool
// blocks of the record. 104 bytes.
struct ToolStoreEntry {
    std::int32_t slot = -1;               // 0   slot in the tool store; -1 no tool
    char name[50] = {};                   // 4   zero-terminated
    std::uint8_t namePad[2] = {};         // 54
    std::int32_t shape = 0;               // 56  0 flat, 1 cone, 2 ball, 3 drill, 4 cone with a height, 5 corner radius
    std::int32_t toolKind = 0;            // 60  1 engraving, 2 milling, 3 drilling
    double diameter = 0.0;                // 64  mm
    double angleOrCorner = 0.0;           // 72  cone angle in degrees (1, 4) or corner radius in mm (5)
    double cuttingLength = 0.0;           // 80  mm; the cone height for shape 4
    double usefulLength = 0.0;            // 88  mm
    std::uint32_t colour = 0;             // 96  COLORREF
    std::uint8_t pad[4] = {};             // 100
};

// Cutting values of one tool in one material. 56 bytes.
struct CuttingDataValues {
    double spindleSpeed = 0.0;      // rev/min
    double plungeFeed = 0.0;        // mm/s
    double feed = 0.0;              // mm/s
    double maxDepthPerPass = 0.0;   // mm
    double peckStep = 0.0;          // mm
    double chipBreakDescent = 0.0;  // mm
    double chipBreakRetract = 0.0;  // mm
};

// The comments give each field's byte offset in the 600-byte image.
struct MachiningRecord {
    std::int32_t kind = 0;                    // 0
    char materialName[52] = {};               // 4   zero-terminated, at most 50 bytes with the zero
    double depth = 0.0;                       // 56  2D depth, mm
    std::int32_t roughingClimb = 0;           // 64
    std::int32_t autoClose = 0;               // 68
    std::int32_t autoWeld = 0;                // 72
    std::uint8_t pad76[4] = {};               // 76
    double weldDistance = 0.0;                // 80  mm
    std::int32_t climbDirection = 0;          // 88
    std::int32_t reserved92 = 0;              // 92
    double reserved96 = 0.0;                  // 96
    std::int32_t reserved104 = 0;             // 104
    std::int32_t roughAndFinish = 0;          // 108
    std::int32_t singlePassFinish = 0;        // 112
    std::uint8_t pad116[4] = {};              // 116
    ToolStoreEntry roughingTool;              // 120
    CuttingDataValues roughingCutting;        // 224
    std::int32_t roughingManual = 0;          // 280
    std::uint8_t pad284[4] = {};              // 284
    double roughingTolerance = 0.0;           // 288 mm
    std::int32_t roughingContourFinish = 0;   // 296
    std::uint8_t pad300[4] = {};              // 300
    double roughingSweepAngle = 0.0;          // 304 degrees
    std::int32_t roughingSweepDirection = 0;  // 312 0 X, 1 Y, 2 at the angle
    std::int32_t roughingMethod = 0;          // 316 0 Z levels, 1 plunging
    double roughingStepOver = 0.0;            // 320 percent of the diameter
    double roughingStock = 0.0;               // 328 mm
    double roughingTime = 0.0;                // 336 s
    ToolStoreEntry finishingTool;             // 344 also the only tool of the 2D kinds
    CuttingDataValues finishingCutting;       // 448
    std::int32_t finishingManual = 0;         // 504
    std::int32_t finishingQuality = 0;        // 508 0 fine, 1 medium, 2 rapid
    double finishingTolerance = 0.0;          // 512 mm
    double finishingSweepAngle = 0.0;         // 520 degrees
    std::int32_t finishingMethod = 0;         // 528 0 X, 1 Y, 2 at the angle, 3 concentric
    std::int32_t crossRecut = 0;              // 532
    double recutAngle = 0.0;                  // 536 degrees
    std::int32_t recutDirection = 0;          // 544 0 automatic, 1 X, 2 Y, 3 at the angle
    std::uint8_t pad548[4] = {};              // 548
    double scallopHeight = 0.0;               // 552 mm
    std::int32_t variableStep = 0;            // 560
    std::uint8_t pad564[4] = {};              // 564
    double finishingStock = 0.0;              // 568 mm; the finishing allowance of the 2D kinds
    double finishingTime = 0.0;               // 576 s
    std::int32_t complementaryShown = 0;      // 584
    std::int32_t zoneActive = 0;              // 588
    std::int32_t zoneToolInside = 0;          // 592
    std::int32_t avoidRestrictionSurfaces = 0;  // 596
};

// One byte per field in the order of the field list (the tool blocks count
// nine fields each, the cutting values seven each): 1 when every machining
// edited together has the same value in that field.
using MachiningFieldFlags = std::array<std::uint8_t, kMachiningFieldCount>;

// Fills the record with its defaults; five of them come from the profile,
// section "Preferences\Avances": "EbChtol" ("0.1"), "EbStepover" ("50.0"),
// "EbStock" ("0.5"), "FiChtolMoy" ("0.05") and "fiScallopMoy" ("0.05"),
// read as text (a text that is not a number gives 0). Returns 0.
int InitMachiningRecord(MachiningRecord& record, const platform::Profile& profile);
// The same with the editor's own settings ("Velmar").
int InitMachiningRecord(MachiningRecord& record);

// Copies every field of the source into the destination; 0.
int CopyMachiningRecord(MachiningRecord& destination, const MachiningRecord& source);

// Sets all 70 flags to 1; 0.
int SetMachiningFieldFlags(MachiningFieldFlags& flags);
// Clears the flag of every field whose values differ in a and b (texts as
// zero-terminated texts, doubles by exact equality); never sets a flag. The
// two tool blocks are not compared. 0.
int CompareMachiningRecords(MachiningRecord a, MachiningRecord b, MachiningFieldFlags& flags);

// Kind tests: roughing for kinds 1 and 3, finishing for 2 and 3, the rest job
// when finishing is present with a cross recut.
bool MachiningHasRoughing(const MachiningRecord& record);
bool MachiningHasFinishing(const MachiningRecord& record);
bool MachiningHasRestJob(const MachiningRecord& record);
// A drilling (kinds 4 to 6) cuts only while it plunges, with its cycle, whatever tool was
// chosen for it: its feed may be 0 and its moves are the cycle's.
bool IsDrilling(const MachiningRecord& record);

// The 600-byte image, field by field, pads included.
// The seven cutting values in their stored order (shared by every layout that embeds them).
void ExchangeCuttingValues(platform::ArchiveMover& m, CuttingDataValues& c);
void WriteMachiningRecord(platform::Archive& ar, const MachiningRecord& record);
// Reads a 600-byte image. With fewer than 600 bytes left the archive is
// marked failed, the record left as it was and false returned.
bool ReadMachiningRecord(platform::Archive& ar, MachiningRecord& record);

// The 104-byte tool block, field by field, pads included.
void WriteToolStoreEntry(platform::Archive& ar, const ToolStoreEntry& tool);
// Reads a 104-byte tool block; with fewer bytes left the archive is marked
// failed, the entry left as it was and false returned.
bool ReadToolStoreEntry(platform::Archive& ar, ToolStoreEntry& tool);

