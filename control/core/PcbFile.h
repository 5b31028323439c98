#pragma once
// The PCB machining file: a plain stream of records, each a type byte followed by the payload
// that the type defines (no header, no count, no padding; little-endian; f32 floats).
//
// PcbReader decodes one record at a time from a byte block and never reads past its end:
// a record cut short, a data block that ends without an end record, an unknown type byte or
// an invalid second mask byte are reported with the core's error numbers (NcErrors.h).
// PcbWriter appends records to a byte buffer; writers of the core (ISO converter, speed
// optimiser) and tests use it so that every record has exactly one encoding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace control {

// The type byte of a record.
enum PcbRecordType : uint8_t {
    PcbRapid = 0,            // G00, point record
    PcbLinear = 1,           // G01 at the current feed, point record
    PcbArcCw = 2,            // G02, point record (end point, centre I/J, radius R, helix pitch K)
    PcbArcCcw = 3,           // G03, as PcbArcCw
    PcbText = 4,             // u8 n, n bytes
    PcbFeed = 5,             // f32 mm/min
    PcbSpindleSpeed = 6,     // u16 rev/min
    PcbToolChange = 7,       // u16 tool number
    PcbEnd = 8,              // end of program
    PcbGFunction = 9,        // u16 G number, point record
    PcbMFunction = 10,       // u16 M number
    PcbPointSeries = 11,     // u8 count, count x (f32 X, f32 Y)
    PcbLabel = 13,           // u16 block, u16 sub-block
    PcbBeginNonStop = 14,
    PcbEndNonStop = 15,
    PcbDataBlock = 16,       // u16 n, n bytes
    PcbToolDefinition = 100, // u8 L, then L bytes (see PcbToolDef)
    PcbStockDefinition = 101,// u8 L, then L bytes (see PcbStockDef)
    PcbOptimisedMarker = 200,
    PcbDwellMs = 249,        // u16 milliseconds
    PcbSpindleState = 250,   // u8: 0 stop, 1 clockwise, other counter-clockwise
    PcbDwellSeconds = 251,   // u8 seconds
    PcbPartOrigin = 252,     // point record: offsets from the current position
    PcbHoming = 253,         // mask byte(s) of a point record, no values
    PcbInitCn = 254,
};

// True for every type byte whose payload the format defines.
bool IsKnownPcbRecordType(uint8_t type);

// Axis slots of a point record, in the order of its values.
enum PcbAxis : int {
    PcbX = 0, PcbY, PcbZ, PcbA, PcbB, PcbC, PcbR,
    PcbU, PcbV, PcbW, PcbI, PcbJ, PcbK, PcbT,
    PcbAxisCount
};
// Letter of each slot, indexed by PcbAxis.
inline constexpr char kPcbAxisLetters[] = "XYZABCRUVWIJKT";

// A point record: first mask byte (bit 6 X .. bit 0 R, bit 7 = a second byte follows), optional
// second mask byte (bit 6 U .. bit 0 T, bit 7 invalid), then one f32 per named axis in PcbAxis
// order. `secondMask` says whether the second byte is (or is to be) present even when none of
// its axes is named, so that a record reads back byte for byte.
struct PcbPointRecord {
    std::array<bool, PcbAxisCount> present{};
    std::array<float, PcbAxisCount> value{};
    bool secondMask = false;

    bool Has(PcbAxis a) const { return present[a]; }
    float Value(PcbAxis a) const { return value[a]; }
    PcbPointRecord& Set(PcbAxis a, float v) { present[a] = true; value[a] = v; return *this; }
    // Names an axis without a value (homing records carry masks only).
    PcbPointRecord& Name(PcbAxis a) { present[a] = true; return *this; }
    bool Empty() const;
    int Count() const;
    uint8_t Mask1() const;  // includes bit 7 when a second byte is written
    uint8_t Mask2() const;

    static PcbPointRecord Xy(float x, float y) { PcbPointRecord p; p.Set(PcbX, x).Set(PcbY, y); return p; }
    static PcbPointRecord Xyz(float x, float y, float z) {
        PcbPointRecord p; p.Set(PcbX, x).Set(PcbY, y).Set(PcbZ, z); return p;
    }
    static PcbPointRecord OnlyZ(float z) { PcbPointRecord p; p.Set(PcbZ, z); return p; }
};

// One axis of a move as the plunge reading sees it: whether the record names the axis and the
// value it names, and whether the axis's position before the move is known and what it is.
struct PlungeAxis {
    bool named = false;
    float target = 0;
    bool known = false;
    float at = 0;
};
// A plunge: a feed move (type 1) straight down, Z named below where it stands and X and Y either
// not named or named where they already stand (within a micrometre). The one reading of a plunge
// for every controller family: the way back into the part after an interruption goes down at
// the feed of the program's last plunge, however the program wrote it.
bool IsPlunge(uint8_t type, const PlungeAxis& x, const PlungeAxis& y, const PlungeAxis& z);

// Tool definition (type 100). L = 21 + name length; the name is not zero-terminated in the file.
struct PcbToolDef {
    uint8_t number = 1;  // 1-based
    uint8_t red = 0, green = 0, blue = 0;
    uint8_t shape = 0;   // 0 cylindrical, 1 conical, 2 hemispherical, 3 drill
    float diameter = 0, cuttingHeight = 0, usableHeight = 0;
    float fourth = 0;    // cone angle (shape 1) or cutting radius (shape 2)
    std::string name;    // raw bytes (Windows-1252), at most 234
};

// Stock definition (type 101). L = 27 + name length.
struct PcbStockDef {
    uint8_t red = 0, green = 0, blue = 0;
    float sizeX = 0, sizeY = 0, sizeZ = 0;
    float originX = 0, originY = 0, originZ = 0;
    std::string name;    // raw bytes (Windows-1252), at most 228
};

// One decoded record. Only the fields of its type are meaningful.
struct PcbRecord {
    uint8_t type = PcbEnd;
    size_t offset = 0;     // offset of the type byte in the block
    size_t length = 0;     // bytes of the whole record, type byte included
    PcbPointRecord point;  // 0-3, 9, 252, 253
    uint16_t number = 0;   // 6 speed, 7 tool, 9 G, 10 M, 13 block, 249 milliseconds
    uint16_t subBlock = 0; // 13
    uint8_t byteValue = 0; // 250 spindle state, 251 seconds
    float feed = 0;        // 5, mm/min
    std::string bytes;     // 4 text, 16 data block (raw bytes)
    std::vector<std::pair<float, float>> series;  // 11
    PcbToolDef tool;       // 100
    PcbStockDef stock;     // 101
};

// Walks a block of PCB bytes. The block must outlive the reader.
class PcbReader {
public:
    PcbReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit PcbReader(const std::vector<uint8_t>& bytes) : PcbReader(bytes.data(), bytes.size()) {}

    // Decodes the record at the read position into `rec` and moves past it. Returns 0, or:
    //   NcErrPcbUnknownCommand (3): the type byte is not part of the format (rec.type holds it);
    //   NcErrPcbBitFields (1): a second mask byte with bit 7 set;
    //   NcErrPcbInvalid (2): the record is cut short by the end of the block, a tool or stock
    //     definition is shorter than its fixed fields, or the block ends without an end record.
    // On an error the read position stays on the faulty record's type byte (or at the end).
    int Next(PcbRecord& rec);

    size_t Position() const { return pos_; }
    size_t Size() const { return size_; }
    bool AtEnd() const { return pos_ >= size_; }
    // True once an end record (type 8) has been read.
    bool Finished() const { return finished_; }

private:
    bool ReadPoint(size_t& p, PcbPointRecord& point, bool withValues, int& error);

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool finished_ = false;
};

// The slowest feed (mm/min) a program may cut at. Below it a controller is no longer given that
// feed: the framed controller writes steps per second to three decimals (1e-30 mm/min goes out
// as "F0"), the board whole steps per second on each axis (below one step a second, 60 mm/min
// on a machine of 60 steps/mm, an axis gets none), and the Isel controller raises anything
// below its slowest speed to it. One millimetre a minute is sent as a feed by every family.
inline constexpr float kSlowestFeed = 1.0f;
// A feed a controller of any family sends as that feed: a finite number of at least
// kSlowestFeed. The one test of a feed, for the load's check of a program and for the feed a
// run takes from it.
bool UsableFeed(float mmPerMin);

// True for the records that cut: a feed move, an arc, a point series.
bool IsCuttingRecord(uint8_t type);

// What makes a program's bytes unreadable, found at its first faulty record.
enum class PcbFault {
    None,           // every record reads, up to an end record
    Empty,          // no byte at all
    NoEndRecord,    // the records read whole, but the bytes end before an end record
    CutInRecord,    // the bytes end inside a record
    UnknownRecord,  // a type byte the format does not define
    ShortLength,    // a tool or stock definition whose length cannot hold its fixed fields
    BitFields,      // a second mask byte with bit 7 set
    UnusableFeed,   // a cut at a feed no machine can cut at (not UsableFeed)
    ZeroSpindle,    // a cut at a spindle speed of 0 where the program sets the spindle's speed
    NothingToDo,    // no move, no spindle, dwell, output or homing record before the end
};
struct PcbDamage {
    PcbFault fault = PcbFault::None;
    int error = 0;        // the core's error number for it (NcErrors.h), 0 for None
    size_t offset = 0;    // the faulty record's type byte; NoEndRecord, Empty: the size;
                          // NothingToDo: the end record (or the unknown record that ends it)
    size_t size = 0;      // bytes of the program
    uint8_t type = 0;     // the faulty record's type byte
    size_t length = 0;    // ShortLength: the length the record gives
    float feed = 0;       // UnusableFeed: the feed the record gives
    size_t cutOffset = 0; // UnusableFeed, ZeroSpindle: the first cut that would use the value
};
// What the machine does with a program's values, as the check of its records needs it.
struct PcbLoadRules {
    // The program sets the spindle's speed ("RegulBroche"): a cut at a speed of 0 would be
    // made with the spindle still. Otherwise the speed is only shown for the operator to set.
    bool regulatedSpindle = false;
};
// The first fault of a program, read as PcbReader reads it. A value is a fault only where a
// move would use it: a feed record in force at a cut that is not UsableFeed, a spindle speed of
// 0 in force at a cut under `rules.regulatedSpindle`; a record no cut follows is left as the
// run takes it (an unusable feed is ignored there). A program that does nothing (no move, no
// spindle, dwell, output or homing record) is a fault of its own. With `unknownEnds` a record
// of an unknown type ends the program there (as the loader takes it) instead of being a fault,
// unless nothing was done before it.
PcbDamage FindPcbDamage(const uint8_t* data, size_t size, bool unknownEnds, const PcbLoadRules& rules = {});

// Appends records to a byte buffer.
class PcbWriter {
public:
    PcbWriter() = default;
    // A writer that writes into `room`: its bytes are dropped, its capacity serves.
    explicit PcbWriter(std::vector<uint8_t>&& room) : bytes_(std::move(room)) { bytes_.clear(); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t> TakeBytes() { return std::move(bytes_); }
    // Forgets the bytes written but keeps their room, for a writer whose bytes are written out
    // piece by piece: the next piece grows no buffer again.
    void Clear() { bytes_.clear(); }
    size_t Size() const { return bytes_.size(); }

    // Writes any record decoded by PcbReader back in the same form.
    void Write(const PcbRecord& rec);

    void Move(PcbRecordType type, const PcbPointRecord& p);  // 0 to 3
    void Rapid(const PcbPointRecord& p) { Move(PcbRapid, p); }
    void Linear(const PcbPointRecord& p) { Move(PcbLinear, p); }
    void Text(std::string_view bytes);  // longer texts are cut to 255 bytes
    void Feed(float mmPerMin);
    void SpindleSpeed(uint16_t rpm);
    void ToolChange(uint16_t tool);
    void End();
    void GFunction(uint16_t g, const PcbPointRecord& p);
    void MFunction(uint16_t m);
    void PointSeries(const std::vector<std::pair<float, float>>& points);  // at most 255 points
    void Label(uint16_t block, uint16_t subBlock);
    void BeginNonStop();
    void EndNonStop();
    void DataBlock(std::string_view bytes);  // at most 65535 bytes
    void ToolDefinition(const PcbToolDef& tool);    // names cut to 234 bytes
    void StockDefinition(const PcbStockDef& stock); // names cut to 228 bytes
    void OptimisedMarker();
    void DwellMs(uint16_t ms);
    void SpindleState(uint8_t state);
    void DwellSeconds(uint8_t seconds);
    void PartOrigin(const PcbPointRecord& offsets);
    void Homing(const PcbPointRecord& axes);  // masks only
    void InitCn();

    // Low-level pieces for writers that build records themselves.
    void Byte(uint8_t v) { bytes_.push_back(v); }
    void UInt16(uint16_t v);
    void Float(float v);
    void Point(const PcbPointRecord& p, bool withValues = true);

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace control
