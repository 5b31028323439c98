/*
 * Converts three controller parameter records between structs and fixed-layout file images. A read
 * loads the whole file, cuts it into records, decodes them field by field into a copy and assigns
 * that copy to the caller's struct when no record was cut short. A write encodes the whole struct
 * into a byte string first and then hands it over as one atomic file write. The load functions sit
 * on top of the plain reads and adjust old or unusable values in memory. Small accessors interpret
 * measuring and spray settings that the records keep as raw bytes and integers.
 */
#include "control/core/ParameterFiles.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "control/core/DescentFeed.h"
#include "control/core/NcErrors.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"

namespace control {

namespace {

using platform::Archive;

// Each size must equal the bytes its reader and writer move, because the cursor advances by this
// number and not by what the decoder consumed. For the machine file, 132 + 9 x 84 + 188 = 1076;
// for the machining file, 144 + 9 x 60 = 684.
constexpr size_t kMachineMainSize = 132;
constexpr size_t kMachineAxisSize = 84;
constexpr size_t kMachineExtensionSize = 188;
constexpr size_t kMachiningMainSize = 144;
constexpr size_t kMachiningAxisSize = 60;

// The length comes from the array type, so resizing an array in a struct changes the file layout
// and shifts the fields behind it.
template <size_t N> void ReadBytes(Archive& ar, std::array<uint8_t, N>& a) { ar.Read(a.data(), N); }
template <size_t N> void WriteBytes(Archive& ar, const std::array<uint8_t, N>& a) { ar.Write(a.data(), N); }
template <size_t N> void ReadInts(Archive& ar, std::array<int32_t, N>& a) { for (auto& v : a) v = ar.ReadInt32(); }
template <size_t N> void WriteInts(Archive& ar, const std::array<int32_t, N>& a) { for (auto v : a) ar.WriteInt32(v); }

// ---- machine parameters ----

void ReadMachineMain(Archive& ar, MachineParameters& m) {
    // The order of these calls is the file layout: nothing seeks, so a field's offset is the sum
    // of what was read before it. Adding, dropping or swapping a call misreads the rest of the
    // record.
    ReadBytes(ar, m.text);
    m.jerkMode = ar.ReadInt32();
    m.controllerType = ar.ReadInt32();
    m.stored56 = ar.ReadInt32();
    m.maxFeed = ar.ReadFloat();
    m.framedLink = ar.ReadInt32();
    m.parity = ar.ReadInt32();
    m.dataBits = ar.ReadInt32();
    m.stopBits = ar.ReadInt32();
    m.flags = ar.ReadUInt32();
    m.librarySetting84 = ar.ReadInt32();
    m.librarySetting88 = ar.ReadInt32();
    m.spinUpDelay = ar.ReadInt32();
    m.librarySetting96 = ar.ReadInt32();
    // These four bytes have no meaning here but must be consumed to bring the position to 104,
    // where precision lies.
    ReadBytes(ar, m.stored100);
    m.precision = ar.ReadFloat();
    m.minSegmentTime = ar.ReadFloat();
    m.jerkTime = ar.ReadFloat();
    m.stored116 = ar.ReadFloat();
    ReadBytes(ar, m.stored120);
    m.version = ar.ReadFloat();
    m.stored128 = ar.ReadInt32();
}

// Mirrors ReadMachineMain call for call; change both together. The version is written as it stands
// in the struct, so upgrading it is left to LoadMachineParameters.
void WriteMachineMain(Archive& ar, const MachineParameters& m) {
    WriteBytes(ar, m.text);
    ar.WriteInt32(m.jerkMode);
    ar.WriteInt32(m.controllerType);
    ar.WriteInt32(m.stored56);
    ar.WriteFloat(m.maxFeed);
    ar.WriteInt32(m.framedLink);
    ar.WriteInt32(m.parity);
    ar.WriteInt32(m.dataBits);
    ar.WriteInt32(m.stopBits);
    ar.WriteUInt32(m.flags);
    ar.WriteInt32(m.librarySetting84);
    ar.WriteInt32(m.librarySetting88);
    ar.WriteInt32(m.spinUpDelay);
    ar.WriteInt32(m.librarySetting96);
    WriteBytes(ar, m.stored100);
    ar.WriteFloat(m.precision);
    ar.WriteFloat(m.minSegmentTime);
    ar.WriteFloat(m.jerkTime);
    ar.WriteFloat(m.stored116);
    WriteBytes(ar, m.stored120);
    ar.WriteFloat(m.version);
    ar.WriteInt32(m.stored128);
}

void ReadMachineAxis(Archive& ar, MachineAxisParams& a) {
    a.flags = ar.ReadUInt32();
    a.iselDrive1 = ar.ReadFloat();
    a.iselDrive2 = ar.ReadFloat();
    a.upperLimit = ar.ReadFloat();
    a.lowerLimit = ar.ReadFloat();
    a.panelSpeed = ar.ReadFloat();
    a.iselDrive3 = ar.ReadFloat();
    a.parkPosition = ar.ReadFloat();
    a.toolChangePosition = ar.ReadFloat();
    a.maxSpeedChange = ar.ReadFloat();
    ReadBytes(ar, a.stored);
}

void WriteMachineAxis(Archive& ar, const MachineAxisParams& a) {
    ar.WriteUInt32(a.flags);
    ar.WriteFloat(a.iselDrive1);
    ar.WriteFloat(a.iselDrive2);
    ar.WriteFloat(a.upperLimit);
    ar.WriteFloat(a.lowerLimit);
    ar.WriteFloat(a.panelSpeed);
    ar.WriteFloat(a.iselDrive3);
    ar.WriteFloat(a.parkPosition);
    ar.WriteFloat(a.toolChangePosition);
    ar.WriteFloat(a.maxSpeedChange);
    WriteBytes(ar, a.stored);
}

void ReadMachineExtension(Archive& ar, MachineExtension& e) {
    ReadInts(ar, e.ints);
    // Two bytes here and two in the next call fill offsets 24 to 27, so the integers that follow
    // start at 28.
    e.value16 = ar.ReadUInt16();
    ReadBytes(ar, e.bytes);
    ReadInts(ar, e.more);
}

void WriteMachineExtension(Archive& ar, const MachineExtension& e) {
    WriteInts(ar, e.ints);
    ar.WriteUInt16(e.value16);
    WriteBytes(ar, e.bytes);
    WriteInts(ar, e.more);
}

// ---- program options ----

void ReadOptions(Archive& ar, ProgramOptions& o) {
    ReadBytes(ar, o.text);
    o.stored40 = ar.ReadInt32();
    o.comPort = ar.ReadInt32();
    // Carries 1052 uninterpreted bytes, offsets 48 to 1099, so that a read followed by a write
    // gives them back unchanged.
    ReadBytes(ar, o.stored48);
    o.options = ar.ReadUInt32();
    o.zCeiling = ar.ReadInt32();
    o.options2 = ar.ReadUInt32();
    o.speedUnit = ar.ReadInt32();
    ReadInts(ar, o.stored1116);
}

void WriteOptions(Archive& ar, const ProgramOptions& o) {
    WriteBytes(ar, o.text);
    ar.WriteInt32(o.stored40);
    ar.WriteInt32(o.comPort);
    WriteBytes(ar, o.stored48);
    ar.WriteUInt32(o.options);
    ar.WriteInt32(o.zCeiling);
    ar.WriteUInt32(o.options2);
    ar.WriteInt32(o.speedUnit);
    WriteInts(ar, o.stored1116);
}

// ---- machining parameters ----

void ReadMachiningMain(Archive& ar, MachiningParameters& m) {
    ReadBytes(ar, m.text);
    m.stored48 = ar.ReadInt32();
    m.stored52 = ar.ReadFloat();
    m.stored56 = ar.ReadFloat();
    m.stored60 = ar.ReadFloat();
    m.defaultFeed = ar.ReadFloat();
    ReadBytes(ar, m.stored68);
    m.flags = ar.ReadUInt16();
    // The padding after the 16-bit flags is read as data: 92 + 2 + 2 = 96, the offset of the tool
    // reference. Keeping it also lets a rewritten file retain those bytes.
    ReadBytes(ar, m.pad94);
    m.toolReference = ar.ReadFloat();
    m.stockThickness = ar.ReadFloat();
    m.appliedStockThickness = ar.ReadFloat();
    m.unitFactor = ar.ReadFloat();
    ReadInts(ar, m.stored112);
}

void WriteMachiningMain(Archive& ar, const MachiningParameters& m) {
    WriteBytes(ar, m.text);
    ar.WriteInt32(m.stored48);
    ar.WriteFloat(m.stored52);
    ar.WriteFloat(m.stored56);
    ar.WriteFloat(m.stored60);
    ar.WriteFloat(m.defaultFeed);
    WriteBytes(ar, m.stored68);
    ar.WriteUInt16(m.flags);
    WriteBytes(ar, m.pad94);
    ar.WriteFloat(m.toolReference);
    ar.WriteFloat(m.stockThickness);
    ar.WriteFloat(m.appliedStockThickness);
    ar.WriteFloat(m.unitFactor);
    WriteInts(ar, m.stored112);
}

void ReadMachiningAxis(Archive& ar, MachiningAxisParams& a) {
    a.partOrigin = ar.ReadFloat();
    a.stored4 = ar.ReadInt32();
    a.stored8 = ar.ReadUInt16();
    ReadBytes(ar, a.pad10);
    a.libraryFactor = ar.ReadFloat();
    ReadInts(ar, a.stored16);
}

void WriteMachiningAxis(Archive& ar, const MachiningAxisParams& a) {
    ar.WriteFloat(a.partOrigin);
    ar.WriteInt32(a.stored4);
    ar.WriteUInt16(a.stored8);
    WriteBytes(ar, a.pad10);
    ar.WriteFloat(a.libraryFactor);
    WriteInts(ar, a.stored16);
}

// ---- files ----

// Reads a whole (small) file: 221 when it is missing or cannot be opened, 222 when it is no
// regular file (a folder, a FIFO, a device), is larger than any parameter file (the records
// are about a kilobyte) or cannot be read.
int ReadSmallFile(const std::string& path, std::vector<uint8_t>& bytes) {
    constexpr uint64_t kLimit = 64 * 1024;
    switch (platform::ReadWholeFile(path, kLimit, bytes)) {
    case platform::OpenStatus::Ok: return 0;
    case platform::OpenStatus::Missing:
    case platform::OpenStatus::Unreadable: return NcErrFileAccess;
    default: return NcErrFileRead;
    }
}

// Hands out one fixed-size record after another. A file may end after a whole record (the
// records it does not hold keep their values) but never inside one: a record cut short is a
// damaged file, not a record of zeros.
class RecordCursor {
public:
    // Keeps a reference, not a copy, so the byte vector must outlive the cursor and stay
    // unmodified while records are taken.
    explicit RecordCursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // 1 when the record was decoded, 0 at the end of the file, -1 when the file ends inside it.
    template <typename F> int Take(size_t size, F&& decode) {
        // Cannot wrap below zero: the position moves on by a record's size only after that many
        // bytes were found to remain.
        const size_t remaining = bytes_.size() - pos_;
        if (remaining == 0) return 0;
        if (remaining < size) return -1;
        // The archive is given this record's bytes alone, so a decoder starts at offset 0 of its
        // own record.
        Archive ar(bytes_.data() + pos_, size);
        decode(ar);
        pos_ += size;
        return 1;
    }
private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

// Reader result of one record: a whole record read goes on, the end of the file stops with
// success, a record cut short (or a file without its first record) is a read error.
int RecordResult(int taken, bool first) {
    // The result has three kinds: 0 goes on, a positive code is an error, and -1 is a quiet stop.
    // At the end of the file the first record gives 222 while a later one gives -1, so callers
    // must test for r > 0 before reporting an error.
    if (taken > 0) return 0;
    return taken < 0 || first ? NcErrFileRead : -1;
}

int WriteImage(const std::string& path, const std::string& image) {
    if (platform::WriteFileAtomic(path, image.data(), image.size())) return 0;
    // Tell a file that cannot be created (missing or read-only folder) from a failed write.
    const size_t slash = path.find_last_of('/');
    // The folder is "." for "a.fpu", "/" for "/a.fpu" and "cfg" for "cfg/a.fpu". The root needs
    // its own case because the text before its slash is empty.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // The code is chosen from the folder's permissions after the failure, not from the failure
    // itself: a folder that is absent or not writable gives 221, anything else 223.
    return ::access(folder.c_str(), W_OK) != 0 ? NcErrFileAccess : NcErrFileWrite;
}

std::string ToString(const Archive& ar) {
    return std::string(ar.Bytes().begin(), ar.Bytes().end());
}

}  // namespace

// ---- defaults ----

void ResetMachineExtra(MachineParameters& m) {
    // Setting the valid flag along with the clearing keeps LoadMachineParameters from resetting
    // the extension again once the record has been saved.
    m.extension.ints.fill(0);
    m.extension.value16 = 0;
    m.extension.more.fill(0);
    m.flags |= kMachineExtensionValid;
}

void SetMachineDefaults(MachineParameters& m) {
    // Ends the text at its first byte; the other 47 bytes stay and are still written to the file.
    // The version, stored100 and stored120 are not assigned below either, so they keep their
    // values too.
    m.text[0] = 0;
    m.jerkMode = 1;
    m.controllerType = 1;
    m.stored56 = 1;
    m.maxFeed = 3000;
    m.framedLink = 3;
    m.parity = 0;
    m.dataBits = 1;
    m.stopBits = 2;
    // Bit 2 and the high word are kept; bit 7 set, the rest of the low word cleared.
    m.flags = (m.flags & 0xFFFF0004u) | kMachineExtensionValid;
    m.librarySetting84 = 0;
    m.librarySetting88 = 0;
    m.spinUpDelay = 3;
    m.librarySetting96 = 0;
    m.precision = 0.05f;
    m.minSegmentTime = 0.03f;
    m.jerkTime = 0.15f;
    m.stored116 = 50;
    m.stored128 = 0;
    for (int i = 0; i < kParamAxisCount; ++i) {
        MachineAxisParams& a = m.axes[size_t(i)];
        const bool xyz = i < 3;
        // X, Y and Z start in use, with low bits 0x19; the six other axes start as not driven,
        // with 0x98. Y and Z also get the home-negative bit, which makes theirs 0x59.
        uint32_t def = xyz ? (kAxisInUse | (1u << 3) | (1u << 4)) : ((1u << 3) | (1u << 4) | kAxisNotDriven);
        if (i == 1 || i == 2) def |= kAxisHomeNegative;
        // Bits 1, 2 and the high word are kept.
        a.flags = (a.flags & 0xFFFF0006u) | def;
        a.iselDrive1 = 5;
        a.iselDrive2 = 4000;
        a.upperLimit = 20000;
        a.lowerLimit = -20000;
        a.panelSpeed = 3000;
        a.iselDrive3 = 300;
        // Uses the upper limit assigned just above, so that must come first. X parks at 1, Y and Z
        // at 20000 - 2 = 19998, the rest at 0; for the tool change Y is at 1 instead.
        a.parkPosition = i == 0 ? 1.0f : (i < 3 ? a.upperLimit - 2 : 0.0f);
        a.toolChangePosition = i < 2 ? 1.0f : (i == 2 ? a.upperLimit - 2 : 0.0f);
        a.maxSpeedChange = 50;
        a.stored.fill(0);
    }
    m.extension.ints.fill(0);
    m.extension.value16 = 0;
    m.extension.more.fill(0);
}

void SetProgramOptionsDefaults(ProgramOptions& o) {
    o.text[0] = 0;
    o.stored40 = 1;
    o.comPort = 2;
    o.stored48[0] = 0;
    // The mask keeps the high word and bit 10, the Isel command log choice. The four bits set add
    // up to 0x9A and include the default machining file option.
    o.options = (o.options & 0xFFFF0400u) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 7);
    o.zCeiling = 0;
    o.options2 = 0;
    o.speedUnit = 1;
    o.stored1116.fill(0);
}

void SetMachiningDefaults(MachiningParameters& m) {
    m.text[0] = 0;
    m.stored48 = 1;
    m.stored52 = m.stored56 = m.stored60 = 1;
    m.defaultFeed = kFallbackDefaultFeed;
    m.flags = 0;
    m.toolReference = 0;
    m.stockThickness = 0;
    m.appliedStockThickness = 0;
    m.unitFactor = 1;
    // Clears the measuring options and both sensor inputs, which live in the first three integers.
    // The measuring position lies in stored68, which is not touched, so it survives the defaults.
    m.stored112.fill(0);
    for (int i = 0; i < kParamAxisCount; ++i) {
        MachiningAxisParams& a = m.axes[size_t(i)];
        // Only Z gets a non-zero part origin, 80, and only X and Y get a library factor of 1.
        a.partOrigin = i == 2 ? 80.0f : 0.0f;
        a.stored4 = 0;
        a.stored8 = 0;
        a.libraryFactor = i < 2 ? 1.0f : 0.0f;
        a.stored16.fill(0);
    }
}

// ---- encoding ----

std::string EncodeMachineParameters(const MachineParameters& m) {
    // The records go out in the order ReadMachineFile takes them: main, nine axes, extension. The
    // image is always the full 1076 bytes, so rewriting a file that ended early completes it with
    // the values held in memory.
    Archive ar;
    WriteMachineMain(ar, m);
    for (const auto& a : m.axes) WriteMachineAxis(ar, a);
    WriteMachineExtension(ar, m.extension);
    return ToString(ar);
}

std::string EncodeProgramOptions(const ProgramOptions& o) {
    Archive ar;
    WriteOptions(ar, o);
    return ToString(ar);
}

std::string EncodeMachiningParameters(const MachiningParameters& m) {
    Archive ar;
    WriteMachiningMain(ar, m);
    for (const auto& a : m.axes) WriteMachiningAxis(ar, a);
    return ToString(ar);
}

// ---- reading and writing ----

int ReadMachineFile(const std::string& path, MachineParameters& m) {
    if (path.empty()) return 0;
    std::vector<uint8_t> bytes;
    if (int e = ReadSmallFile(path, bytes)) return e;
    // Decoded into a copy: a damaged file changes nothing.
    MachineParameters read = m;
    RecordCursor cur(bytes);
    int r = RecordResult(cur.Take(kMachineMainSize, [&](Archive& ar) { ReadMachineMain(ar, read); }), true);
    // Stops at the first result other than 0. A 300-byte file gives the main record (132) and the
    // X and Y axes (2 x 84), then ends cleanly, and the other axes keep their values. A 250-byte
    // file leaves 34 bytes for Y and fails with 222.
    for (size_t i = 0; r == 0 && i < read.axes.size(); ++i)
        r = RecordResult(cur.Take(kMachineAxisSize, [&](Archive& ar) { ReadMachineAxis(ar, read.axes[i]); }), false);
    if (r == 0)
        r = RecordResult(cur.Take(kMachineExtensionSize, [&](Archive& ar) { ReadMachineExtension(ar, read.extension); }), false);
    // A result of -1 means the file ended between records and counts as success, so what was
    // decoded is still taken over. Bytes after the extension are ignored.
    if (r > 0) return r;
    m = read;
    return 0;
}

int ReadProgramOptionsFile(const std::string& path, ProgramOptions& o) {
    if (path.empty()) return 0;
    std::vector<uint8_t> bytes;
    if (int e = ReadSmallFile(path, bytes)) return e;
    ProgramOptions read = o;
    RecordCursor cur(bytes);
    // With a single record flagged as first, RecordResult gives 0 or 222 but never -1, so any
    // non-zero result can be returned directly.
    if (int r = RecordResult(cur.Take(kProgramOptionsFileSize, [&](Archive& ar) { ReadOptions(ar, read); }), true)) return r;
    o = read;
    return 0;
}

int ReadMachiningFile(const std::string& path, MachiningParameters& m) {
    if (path.empty()) return 0;
    std::vector<uint8_t> bytes;
    if (int e = ReadSmallFile(path, bytes)) return e;
    MachiningParameters read = m;
    RecordCursor cur(bytes);
    int r = RecordResult(cur.Take(kMachiningMainSize, [&](Archive& ar) { ReadMachiningMain(ar, read); }), true);
    for (size_t i = 0; r == 0 && i < read.axes.size(); ++i)
        r = RecordResult(cur.Take(kMachiningAxisSize, [&](Archive& ar) { ReadMachiningAxis(ar, read.axes[i]); }), false);
    if (r > 0) return r;
    m = read;
    return 0;
}

int WriteMachineFile(const std::string& path, const MachineParameters& m) {
    return path.empty() ? 0 : WriteImage(path, EncodeMachineParameters(m));
}

int WriteProgramOptionsFile(const std::string& path, const ProgramOptions& o) {
    return path.empty() ? 0 : WriteImage(path, EncodeProgramOptions(o));
}

int WriteMachiningFile(const std::string& path, const MachiningParameters& m) {
    return path.empty() ? 0 : WriteImage(path, EncodeMachiningParameters(m));
}

int LoadMachineParameters(const std::string& path, MachineParameters& m) {
    const int error = ReadMachineFile(path, m);
    if (error) return error;
    // Tests the flags just read from the main record. When the flag is set but the file ends
    // before the extension, the extension the caller passed in is kept.
    if (!(m.flags & kMachineExtensionValid)) ResetMachineExtra(m);
    // The upgrade happens in memory only, so an old file goes through it at each load until the
    // record is written back. Raising the version is what stops it from overwriting values changed
    // later.
    if (m.version < 3.2f) {
        m.version = 3.2f;
        if (m.controllerType == 2 || m.controllerType == 3) {
            m.flags |= kMachineFeedOverrideLimited;
            // The chain gives all three fields 0.03; the next line then raises the jerk time to
            // 0.1 unless the jerk mode is 3, so the two must stay in this order.
            m.precision = m.minSegmentTime = m.jerkTime = 0.03f;
            if (m.jerkMode != 3) m.jerkTime = 0.1f;
            m.stored116 = 30;
            for (auto& a : m.axes)
                if (a.flags & kAxisInUse) a.maxSpeedChange = 1000;
        }
    }
    return 0;
}

int LoadMachiningParameters(const std::string& path, MachiningParameters& m, bool& markSave) {
    // The error is held back because the steps below also apply after a failed read, when m still
    // has the caller's values; the unit factor ends up above 0 either way.
    const int error = ReadMachiningFile(path, m);
    // Written as a negated comparison so that a NaN, for which every ordered comparison is false,
    // is replaced by 1 as well.
    if (!(m.unitFactor > 0)) m.unitFactor = 1;
    // Asks for a save whenever the thickness is non-zero, even if the flag was already set. With a
    // thickness of 0 the flag is left as read, not cleared.
    if (m.stockThickness != 0) {
        m.flags |= kMachiningStockGiven;
        markSave = true;
    } else {
        markSave = false;
    }
    return error;
}

namespace {
// Assembles the value from its lowest byte up, so the result does not depend on the host's byte
// order: 00 00 80 3F becomes 0x3F800000, which is 1.0. The offset may be at most 20, since four
// bytes are read from 24.
float FloatAt(const std::array<uint8_t, 24>& b, size_t at) {
    const uint32_t u = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    float v = 0;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
// Exact inverse of FloatAt: the bit pattern is stored unrounded, so a value survives a set and a
// get unchanged.
void PutFloat(std::array<uint8_t, 24>& b, size_t at, float v) {
    uint32_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    for (size_t k = 0; k < 4; ++k) b[at + k] = uint8_t(u >> (8 * k));
}
}  // namespace

MeasuringSettings GetMeasuringSettings(const MachiningParameters& m) {
    MeasuringSettings v;
    // Offsets here count from the start of stored68, so 0, 4 and 8 are file offsets 68, 72 and 76.
    v.x = FloatAt(m.stored68, 0);
    v.y = FloatAt(m.stored68, 4);
    v.z = FloatAt(m.stored68, 8);
    v.options = static_cast<uint32_t>(m.stored112[0]);
    v.toolSensorInput = m.stored112[1];
    v.surfaceProbeInput = m.stored112[2];
    return v;
}

void SetMeasuringSettings(MachiningParameters& m, const MeasuringSettings& v) {
    // Bytes 12 to 23 of stored68 and the last five integers of stored112 are left alone, so
    // whatever else the record holds there is preserved.
    PutFloat(m.stored68, 0, v.x);
    PutFloat(m.stored68, 4, v.y);
    PutFloat(m.stored68, 8, v.z);
    m.stored112[0] = static_cast<int32_t>(v.options);
    m.stored112[1] = v.toolSensorInput;
    m.stored112[2] = v.surfaceProbeInput;
}

SpraySettings GetSpraySettings(const MachineParameters& m) {
    SpraySettings v;
    v.options = static_cast<uint32_t>(m.extension.ints[0]);
    // The archive decoded these floats as integers, so their bits are copied, not their numeric
    // value: the integer 0x3F000000 stands for 0.5 seconds, and a cast would give about a billion.
    std::memcpy(&v.interval, &m.extension.ints[1], sizeof v.interval);
    std::memcpy(&v.duration, &m.extension.ints[2], sizeof v.duration);
    return v;
}

void SetSpraySettings(MachineParameters& m, const SpraySettings& v) {
    // The extension's valid flag is not set here. It must already be set in the record, or the
    // next LoadMachineParameters clears these three values.
    m.extension.ints[0] = static_cast<int32_t>(v.options);
    std::memcpy(&m.extension.ints[1], &v.interval, sizeof v.interval);
    std::memcpy(&m.extension.ints[2], &v.duration, sizeof v.duration);
}

SprayCycle SprayCycleOf(const SpraySettings& v) {
    // Milliseconds, as the run window's sliders show them; a value that is not a sound
    // duration (negative, not a number, beyond a day) leaves the spray off.
    auto ms = [](float seconds) {
        // The range is checked before the conversion because turning a NaN or an oversized float
        // into an int is undefined. The upper bound gives 86,400,000, which fits; 1.5 gives 1500.
        return std::isfinite(seconds) && seconds > 0 && seconds <= 86400 ? int(seconds * 1000.0f) : 0;
    };
    SprayCycle c;
    c.interval = ms(v.interval);
    c.duration = ms(v.duration);
    // Tests the converted times, so a positive duration under a millisecond, such as 0.0004 s,
    // truncates to 0 and also makes the spray unavailable.
    c.available = (v.options & kSprayAvailable) != 0 && c.interval > 0 && c.duration > 0;
    return c;
}

}  // namespace control
