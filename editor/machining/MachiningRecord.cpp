/*
 * Fills, copies, compares and stores the parameter block of one machining. One field-by-field
 * walk, MoveRecord, serves both reading and writing, so the order of its calls is the file layout,
 * and the tool and cutting blocks inside it have walks of their own that are also used alone. The
 * readers measure what is left in the archive before the walk touches the caller's data.
 * Comparison only clears flags, so a caller sets them all with SetMachiningFieldFlags first and
 * may then compare several records one after another into the same flags.
 */
#include "editor/machining/MachiningRecord.h"

#include "platform/base/Archive.h"
#include "platform/base/Numeric.h"
#include "platform/profile/Profile.h"

#include <cstring>
#include <string>

// The order of the calls is the stored order: seven doubles of 8 bytes, 56 bytes in all. Moving
// one line shifts the meaning of the values in existing images without any error.
void ExchangeCuttingValues(platform::ArchiveMover& m, CuttingDataValues& c)
{
    m.Double(c.spindleSpeed);
    m.Double(c.plungeFeed);
    m.Double(c.feed);
    m.Double(c.maxDepthPerPass);
    m.Double(c.peckStep);
    m.Double(c.chipBreakDescent);
    m.Double(c.chipBreakRetract);
}

namespace {

const char kAdvancedSection[] = "Preferences\\Avances";

using FieldMover = platform::ArchiveMover;

// Moves 4 + 50 + 2 + 4 + 4 + 4 x 8 + 4 + 4 = 104 bytes, which has to stay equal to
// kToolStoreEntrySize because ReadToolStoreEntry checks the archive against that constant.
void MoveTool(FieldMover& m, ToolStoreEntry& t)
{
    m.Int(t.slot);
    m.Bytes(t.name, sizeof t.name);
    m.Bytes(t.namePad, sizeof t.namePad);
    m.Int(t.shape);
    m.Int(t.toolKind);
    m.Double(t.diameter);
    m.Double(t.angleOrCorner);
    m.Double(t.cuttingLength);
    m.Double(t.usefulLength);
    m.UInt(t.colour);
    m.Bytes(t.pad, sizeof t.pad);
}


// The direction comes from the archive behind the mover, so a field added or moved here changes
// reading and writing together. The total must stay kMachiningRecordSize, which
// ReadMachiningRecord relies on.
void MoveRecord(FieldMover& m, MachiningRecord& r)
{
    m.Int(r.kind);
    m.Bytes(r.materialName, sizeof r.materialName);
    m.Double(r.depth);
    m.Int(r.roughingClimb);
    m.Int(r.autoClose);
    m.Int(r.autoWeld);
    // Four pad bytes after offset 76 bring weldDistance to offset 80, a multiple of eight. Leaving
    // a pad out would shift every field that follows it.
    m.Bytes(r.pad76, sizeof r.pad76);
    m.Double(r.weldDistance);
    m.Int(r.climbDirection);
    m.Int(r.reserved92);
    m.Double(r.reserved96);
    m.Int(r.reserved104);
    m.Int(r.roughAndFinish);
    m.Int(r.singlePassFinish);
    m.Bytes(r.pad116, sizeof r.pad116);
    MoveTool(m, r.roughingTool);
    ExchangeCuttingValues(m, r.roughingCutting);
    m.Int(r.roughingManual);
    m.Bytes(r.pad284, sizeof r.pad284);
    m.Double(r.roughingTolerance);
    m.Int(r.roughingContourFinish);
    m.Bytes(r.pad300, sizeof r.pad300);
    m.Double(r.roughingSweepAngle);
    m.Int(r.roughingSweepDirection);
    m.Int(r.roughingMethod);
    m.Double(r.roughingStepOver);
    m.Double(r.roughingStock);
    m.Double(r.roughingTime);
    MoveTool(m, r.finishingTool);
    ExchangeCuttingValues(m, r.finishingCutting);
    m.Int(r.finishingManual);
    m.Int(r.finishingQuality);
    m.Double(r.finishingTolerance);
    m.Double(r.finishingSweepAngle);
    m.Int(r.finishingMethod);
    m.Int(r.crossRecut);
    m.Double(r.recutAngle);
    m.Int(r.recutDirection);
    m.Bytes(r.pad548, sizeof r.pad548);
    m.Double(r.scallopHeight);
    m.Int(r.variableStep);
    m.Bytes(r.pad564, sizeof r.pad564);
    m.Double(r.finishingStock);
    m.Double(r.finishingTime);
    m.Int(r.complementaryShown);
    m.Int(r.zoneActive);
    m.Int(r.zoneToolInside);
    m.Int(r.avoidRestrictionSurfaces);
}

// The default is passed as text too, so it goes through the same number conversion as a stored
// setting.
double ProfileDouble(const platform::Profile& profile, const char* entry, const char* def)
{
    const std::string text = profile.GetString(kAdvancedSection, entry, def);
    return platform::SettingNumber(text);
}

// Texts compared as zero-terminated texts, never past their field.
template <size_t N>
bool SameText(const char (&a)[N], const char (&b)[N])
{
    // A field with no zero in it counts as N bytes long. Bytes after the zero are ignored, so
    // leftovers behind a shorter name do not make two equal names differ.
    const size_t la = strnlen(a, N);
    const size_t lb = strnlen(b, N);
    return la == lb && std::memcmp(a, b, la) == 0;
}

}  // namespace

int InitMachiningRecord(MachiningRecord& record, const platform::Profile& profile)
{
    // Starts from the member initialisers, so a reused record keeps nothing of its former values
    // in the fields not set below.
    record = MachiningRecord{};
    record.kind = 0;
    record.autoWeld = 1;
    record.weldDistance = 0.05;
    record.singlePassFinish = 1;
    // Slot 0 is a real slot of the tool store, so "no tool" has to be -1.
    record.roughingTool.slot = -1;
    record.roughingTolerance = ProfileDouble(profile, "EbChtol", "0.1");
    record.roughingContourFinish = 1;
    record.roughingSweepAngle = 15.0;
    record.roughingStepOver = ProfileDouble(profile, "EbStepover", "50.0");
    record.roughingStock = ProfileDouble(profile, "EbStock", "0.5");
    record.finishingTool.slot = -1;
    record.finishingQuality = 1;
    record.finishingTolerance = ProfileDouble(profile, "FiChtolMoy", "0.05");
    record.finishingSweepAngle = 15.0;
    record.crossRecut = 1;
    record.recutAngle = 15.0;
    record.scallopHeight = ProfileDouble(profile, "fiScallopMoy", "0.05");
    return 0;
}

int InitMachiningRecord(MachiningRecord& record)
{
    const platform::Profile profile("Velmar");
    return InitMachiningRecord(record, profile);
}

int CopyMachiningRecord(MachiningRecord& destination, const MachiningRecord& source)
{
    // A whole copy: the texts keep their terminating zero and every other
    // field, pads included, comes along.
    if (&destination != &source)
        destination = source;
    return 0;
}

// Gives the starting state for CompareMachiningRecords. With three records, set the flags once,
// then compare the first with the second and with the third: a flag still at 1 means that all
// three agree.
int SetMachiningFieldFlags(MachiningFieldFlags& flags)
{
    flags.fill(1);
    return 0;
}

// The flags of the tool blocks, 13 to 21 and 38 to 46, come out as they went in, so a caller that
// needs to know whether the tools agree must compare them itself. The pads have no index.
int CompareMachiningRecords(MachiningRecord a, MachiningRecord b, MachiningFieldFlags& flags)
{
    // Writes only on a difference, so what an earlier comparison cleared stays cleared.
    auto check = [&flags](int index, bool same) {
        if (!same)
            flags[static_cast<size_t>(index)] = 0;
    };
    check(0, a.kind == b.kind);
    check(1, SameText(a.materialName, b.materialName));
    check(2, a.depth == b.depth);
    check(3, a.roughingClimb == b.roughingClimb);
    check(4, a.autoClose == b.autoClose);
    check(5, a.autoWeld == b.autoWeld);
    check(6, a.weldDistance == b.weldDistance);
    check(7, a.climbDirection == b.climbDirection);
    check(8, a.reserved92 == b.reserved92);
    check(9, a.reserved96 == b.reserved96);
    check(10, a.reserved104 == b.reserved104);
    check(11, a.roughAndFinish == b.roughAndFinish);
    check(12, a.singlePassFinish == b.singlePassFinish);
    // 13 to 21: the roughing tool block is not compared.
    auto compareCutting = [&check](int first, const CuttingDataValues& x,
                                   const CuttingDataValues& y) {
        // The argument first is the index of the spindle speed: 22 covers flags 22 to 28 and 47
        // covers 47 to 53, right after the nine indexes of each tool block.
        check(first + 0, x.spindleSpeed == y.spindleSpeed);
        check(first + 1, x.plungeFeed == y.plungeFeed);
        check(first + 2, x.feed == y.feed);
        check(first + 3, x.maxDepthPerPass == y.maxDepthPerPass);
        check(first + 4, x.peckStep == y.peckStep);
        check(first + 5, x.chipBreakDescent == y.chipBreakDescent);
        check(first + 6, x.chipBreakRetract == y.chipBreakRetract);
    };
    compareCutting(22, a.roughingCutting, b.roughingCutting);
    check(29, a.roughingManual == b.roughingManual);
    check(30, a.roughingTolerance == b.roughingTolerance);
    check(31, a.roughingContourFinish == b.roughingContourFinish);
    check(32, a.roughingSweepAngle == b.roughingSweepAngle);
    check(33, a.roughingSweepDirection == b.roughingSweepDirection);
    check(34, a.roughingMethod == b.roughingMethod);
    check(35, a.roughingStepOver == b.roughingStepOver);
    check(36, a.roughingStock == b.roughingStock);
    check(37, a.roughingTime == b.roughingTime);
    // 38 to 46: the finishing tool block is not compared.
    compareCutting(47, a.finishingCutting, b.finishingCutting);
    check(54, a.finishingManual == b.finishingManual);
    check(55, a.finishingQuality == b.finishingQuality);
    check(56, a.finishingTolerance == b.finishingTolerance);
    check(57, a.finishingSweepAngle == b.finishingSweepAngle);
    check(58, a.finishingMethod == b.finishingMethod);
    check(59, a.crossRecut == b.crossRecut);
    check(60, a.recutAngle == b.recutAngle);
    check(61, a.recutDirection == b.recutDirection);
    check(62, a.scallopHeight == b.scallopHeight);
    check(63, a.variableStep == b.variableStep);
    check(64, a.finishingStock == b.finishingStock);
    check(65, a.finishingTime == b.finishingTime);
    check(66, a.complementaryShown == b.complementaryShown);
    check(67, a.zoneActive == b.zoneActive);
    check(68, a.zoneToolInside == b.zoneToolInside);
    check(69, a.avoidRestrictionSurfaces == b.avoidRestrictionSurfaces);
    return 0;
}

bool MachiningHasRoughing(const MachiningRecord& record)
{
    return record.kind == kMachiningRoughing3D || record.kind == kMachiningRoughingFinishing3D;
}

bool MachiningHasFinishing(const MachiningRecord& record)
{
    return record.kind == kMachiningFinishing3D || record.kind == kMachiningRoughingFinishing3D;
}

// The kind has to be tested as well, since InitMachiningRecord sets crossRecut to 1 whatever the
// kind becomes later; a roughing alone would otherwise claim a rest job.
bool MachiningHasRestJob(const MachiningRecord& record)
{
    return MachiningHasFinishing(record) && record.crossRecut != 0;
}

// A range test, which holds as long as the three drilling kinds keep the adjacent values 4, 5 and
// 6.
bool IsDrilling(const MachiningRecord& record)
{
    return record.kind >= kMachiningDrilling && record.kind <= kMachiningChipBreakDrilling;
}

void WriteMachiningRecord(platform::Archive& ar, const MachiningRecord& record)
{
    // The mover takes references it could write through, as it also serves reading, so it works on
    // a copy and the caller's record stays const.
    MachiningRecord copy = record;
    FieldMover m(ar);
    MoveRecord(m, copy);
}

bool ReadMachiningRecord(platform::Archive& ar, MachiningRecord& record)
{
    // Tested before the first field moves; a short archive would otherwise leave the record half
    // old and half new.
    if (ar.Failed() || ar.Remaining() < static_cast<size_t>(kMachiningRecordSize)) {
        ar.SetFailed();
        return false;
    }
    FieldMover m(ar);
    MoveRecord(m, record);
    return !ar.Failed();
}

void WriteToolStoreEntry(platform::Archive& ar, const ToolStoreEntry& tool)
{
    ToolStoreEntry copy = tool;
    FieldMover m(ar);
    MoveTool(m, copy);
}

bool ReadToolStoreEntry(platform::Archive& ar, ToolStoreEntry& tool)
{
    // The same guard as for the whole record, with the 104 bytes of one tool block.
    if (ar.Failed() || ar.Remaining() < static_cast<size_t>(kToolStoreEntrySize)) {
        ar.SetFailed();
        return false;
    }
    FieldMover m(ar);
    MoveTool(m, tool);
    return !ar.Failed();
}
