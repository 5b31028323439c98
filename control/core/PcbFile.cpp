/*
 * Decodes, encodes and checks machining programs held as a byte stream of type-tagged records.
 * PcbReader::Next measures each payload against the bytes left and moves its read position only
 * after the whole record has decoded, so a failed call leaves the position on the record that
 * caused it. FindPcbDamage drives that reader from the first byte to the end record, remembering
 * the feed and spindle speed in force so that a cut can be judged by them. PcbWriter is the mirror
 * image: its methods append the same layouts to one buffer, so field order and length limits must
 * change in both halves together.
 */
#include "control/core/PcbFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "control/core/NcErrors.h"

namespace control {

namespace {

// Bit of each axis within its mask byte: slots 0..6 in the first byte, 7..13 in the second,
// both from bit 6 down to bit 0.
constexpr uint8_t AxisBit(int slot) { return uint8_t(0x40 >> (slot < 7 ? slot : slot - 7)); }

// Low byte first: the bytes 0x10 0x27 give 0x2710, which is 10000. There is no bounds check here,
// so the caller must already know that two bytes are there.
inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Assembling the value by shifts gives the same result on a host of either byte order and needs no
// alignment of p. The memcpy then reinterprets the bits without breaking the aliasing rules: 00 00
// 80 3F becomes 1.0. The caller checks that four bytes are available.
inline float LoadF32(const uint8_t* p) {
    uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

}  // namespace

bool IsKnownPcbRecordType(uint8_t type) {
    // Types 0 to 16 are contiguous except for 12, which the format leaves undefined. A type added
    // here also needs its case in PcbReader::Next and PcbWriter::Write.
    if (type <= 16) return type != 12;
    switch (type) {
    case PcbToolDefinition: case PcbStockDefinition: case PcbOptimisedMarker:
    case PcbDwellMs: case PcbSpindleState: case PcbDwellSeconds:
    case PcbPartOrigin: case PcbHoming: case PcbInitCn:
        return true;
    default:
        return false;
    }
}

bool IsPlunge(uint8_t type, const PlungeAxis& x, const PlungeAxis& y, const PlungeAxis& z) {
    // In millimetres. With X standing at 10, a record naming X 10.0004 still counts as staying,
    // while X 10.002 makes the move a slanted one.
    constexpr float kSamePlace = 1.0e-3f;
    const auto stays = [&](const PlungeAxis& a) {
        return !a.named || (a.known && std::fabs(a.target - a.at) < kSamePlace);
    };
    // An unknown position can't prove a plunge: Z must be known, and so must X or Y if the record
    // names it. Z must go strictly down, so a move to the present height is no plunge. A NaN fails
    // these comparisons and gives false as well.
    return type == PcbLinear && z.named && z.known && z.target < z.at && stays(x) && stays(y);
}

bool PcbPointRecord::Empty() const {
    return std::none_of(present.begin(), present.end(), [](bool b) { return b; });
}

int PcbPointRecord::Count() const {
    return int(std::count(present.begin(), present.end(), true));
}

uint8_t PcbPointRecord::Mask2() const {
    // Slot 9 (W), for example, is the third of this byte and gives 0x40 >> 2 = 0x10. Bit 7 is
    // never set here, which keeps the byte valid for the reader.
    uint8_t m = 0;
    for (int i = 7; i < PcbAxisCount; ++i)
        if (present[i]) m |= AxisBit(i);
    return m;
}

uint8_t PcbPointRecord::Mask1() const {
    uint8_t m = 0;
    for (int i = 0; i < 7; ++i)
        if (present[i]) m |= AxisBit(i);
    if (secondMask || Mask2() != 0) m |= 0x80;
    return m;
}

// Reads the mask byte(s) and, when wanted, the values of a point record at p. On success p
// is past the record. On failure `error` is set and the reader's position is left alone.
bool PcbReader::ReadPoint(size_t& p, PcbPointRecord& point, bool withValues, int& error) {
    // Callers reuse one record for many reads, so axes and the secondMask flag of an earlier point
    // have to be cleared first.
    point = PcbPointRecord{};
    if (p >= size_) { error = NcErrPcbInvalid; return false; }
    const uint8_t m1 = data_[p++];
    uint8_t m2 = 0;
    if (m1 & 0x80) {
        if (p >= size_) { error = NcErrPcbInvalid; return false; }
        m2 = data_[p++];
        point.secondMask = true;
        if (m2 & 0x80) { error = NcErrPcbBitFields; return false; }
    }
    for (int i = 0; i < PcbAxisCount; ++i)
        point.present[i] = ((i < 7 ? m1 : m2) & AxisBit(i)) != 0;
    if (!withValues) return true;
    // The masks alone fix the payload size: three named axes need 12 bytes. Since p never exceeds
    // size_, the subtraction in the test below cannot wrap around.
    const size_t need = size_t(point.Count()) * 4;
    if (size_ - p < need) { error = NcErrPcbInvalid; return false; }
    for (int i = 0; i < PcbAxisCount; ++i) {
        if (!point.present[i]) continue;
        point.value[i] = LoadF32(data_ + p);
        p += 4;
    }
    return true;
}

// All reading goes through the local p; pos_ changes only at the bottom, so every early return
// leaves the position where it was. The type and offset in rec are set even on failure, but fields
// that the current type does not use keep what an earlier call left in them.
int PcbReader::Next(PcbRecord& rec) {
    if (pos_ >= size_) return NcErrPcbInvalid;  // the data ended without an end record
    size_t p = pos_;
    const uint8_t type = data_[p++];
    rec.type = type;
    rec.offset = pos_;
    int error = 0;
    // Bytes still available after the type byte.
    auto has = [&](size_t n) { return size_ - p >= n; };

    switch (type) {
    case PcbRapid: case PcbLinear: case PcbArcCw: case PcbArcCcw: case PcbPartOrigin:
        if (!ReadPoint(p, rec.point, true, error)) return error;
        break;
    case PcbHoming:
        // Homing names axes without values, so no floats are consumed; reading them would swallow
        // the records that follow.
        if (!ReadPoint(p, rec.point, false, error)) return error;
        break;
    case PcbText: {
        if (!has(1)) return NcErrPcbInvalid;
        const size_t n = data_[p++];
        if (!has(n)) return NcErrPcbInvalid;
        rec.bytes.assign(reinterpret_cast<const char*>(data_ + p), n);
        p += n;
        break;
    }
    case PcbFeed:
        if (!has(4)) return NcErrPcbInvalid;
        rec.feed = LoadF32(data_ + p);
        p += 4;
        break;
    case PcbSpindleSpeed: case PcbToolChange: case PcbMFunction: case PcbDwellMs:
        if (!has(2)) return NcErrPcbInvalid;
        rec.number = LoadU16(data_ + p);
        p += 2;
        break;
    case PcbGFunction:
        if (!has(2)) return NcErrPcbInvalid;
        rec.number = LoadU16(data_ + p);
        p += 2;
        if (!ReadPoint(p, rec.point, true, error)) return error;
        break;
    case PcbPointSeries: {
        if (!has(1)) return NcErrPcbInvalid;
        const size_t n = data_[p++];
        // The count is one byte, so at most 255 * 8 = 2040 bytes are asked for. A count of 0 is
        // accepted and leaves an empty series.
        if (!has(n * 8)) return NcErrPcbInvalid;
        rec.series.resize(n);
        for (size_t i = 0; i < n; ++i, p += 8)
            rec.series[i] = {LoadF32(data_ + p), LoadF32(data_ + p + 4)};
        break;
    }
    case PcbLabel:
        if (!has(4)) return NcErrPcbInvalid;
        rec.number = LoadU16(data_ + p);
        rec.subBlock = LoadU16(data_ + p + 2);
        p += 4;
        break;
    case PcbDataBlock: {
        if (!has(2)) return NcErrPcbInvalid;
        const size_t n = LoadU16(data_ + p);
        p += 2;
        if (!has(n)) return NcErrPcbInvalid;
        rec.bytes.assign(reinterpret_cast<const char*>(data_ + p), n);
        p += n;
        break;
    }
    case PcbToolDefinition: {
        if (!has(1)) return NcErrPcbInvalid;
        const size_t len = data_[p++];
        // The fixed fields take 21 bytes; a shorter length cannot hold them.
        if (len < 21 || !has(len)) return NcErrPcbInvalid;
        // Five single bytes and four floats make the 21 fixed bytes. Whatever remains of len is
        // the name, so a length of 21 means an empty name and 255 a name of 234 bytes.
        const uint8_t* q = data_ + p;
        PcbToolDef& t = rec.tool;
        t.number = q[0]; t.red = q[1]; t.green = q[2]; t.blue = q[3]; t.shape = q[4];
        t.diameter = LoadF32(q + 5);
        t.cuttingHeight = LoadF32(q + 9);
        t.usableHeight = LoadF32(q + 13);
        t.fourth = LoadF32(q + 17);
        t.name.assign(reinterpret_cast<const char*>(q + 21), len - 21);
        p += len;
        break;
    }
    case PcbStockDefinition: {
        if (!has(1)) return NcErrPcbInvalid;
        const size_t len = data_[p++];
        // Three colour bytes and six floats make 27 fixed bytes. Testing this before the name is
        // taken also keeps len - 27 from wrapping to a huge size.
        if (len < 27 || !has(len)) return NcErrPcbInvalid;
        const uint8_t* q = data_ + p;
        PcbStockDef& s = rec.stock;
        s.red = q[0]; s.green = q[1]; s.blue = q[2];
        s.sizeX = LoadF32(q + 3);
        s.sizeY = LoadF32(q + 7);
        s.sizeZ = LoadF32(q + 11);
        s.originX = LoadF32(q + 15);
        s.originY = LoadF32(q + 19);
        s.originZ = LoadF32(q + 23);
        s.name.assign(reinterpret_cast<const char*>(q + 27), len - 27);
        p += len;
        break;
    }
    case PcbSpindleState: case PcbDwellSeconds:
        if (!has(1)) return NcErrPcbInvalid;
        rec.byteValue = data_[p++];
        break;
    case PcbEnd:
        // This only records the fact. Another call would go on decoding whatever bytes follow, so
        // the caller has to stop at the end record itself.
        finished_ = true;
        break;
    case PcbBeginNonStop: case PcbEndNonStop: case PcbOptimisedMarker: case PcbInitCn:
        break;
    default:
        // The length of an unknown record can't be told, so there is no way to skip it and find
        // the next one. The position stays on its type byte.
        return NcErrPcbUnknownCommand;
    }
    // Must come before pos_ moves, as it is measured from the old position. A linear move naming X
    // and Y has 1 type byte, 1 mask byte and 8 value bytes, so its length is 10.
    rec.length = p - pos_;
    pos_ = p;
    return 0;
}

// The finite test is needed for infinity, which would pass the comparison on its own.
bool UsableFeed(float mmPerMin) { return std::isfinite(mmPerMin) && mmPerMin >= kSlowestFeed; }

bool IsCuttingRecord(uint8_t type) {
    return type == PcbLinear || type == PcbArcCw || type == PcbArcCcw || type == PcbPointSeries;
}

namespace {
// The records that give the machine something to do.
bool DoesSomething(uint8_t type) {
    // Feeds, tool changes, labels, texts and G function records are not counted: a program made
    // only of these is reported as NothingToDo.
    switch (type) {
    case PcbRapid: case PcbLinear: case PcbArcCw: case PcbArcCcw: case PcbPointSeries:
    case PcbSpindleSpeed: case PcbSpindleState: case PcbDwellMs: case PcbDwellSeconds:
    case PcbMFunction: case PcbHoming:
        return true;
    default:
        return false;
    }
}
}  // namespace

PcbDamage FindPcbDamage(const uint8_t* data, size_t size, bool unknownEnds, const PcbLoadRules& rules) {
    PcbDamage d;
    d.size = size;
    // The default position is the end of the data. It stands for an empty program, for one without
    // an end record and for one without a fault; the other results overwrite it.
    d.offset = size;
    if (size == 0) {
        d.fault = PcbFault::Empty;
        d.error = NcErrPcbInvalid;
        return d;
    }
    // The feed and the spindle speed in force: the last record of each, the values a cut uses.
    const PcbRecord none;
    // Whole records are kept rather than bare values, because a fault is reported at the record
    // that set the value and not at the cut. With a feed of 0 at offset 0 and a linear move at
    // offset 5, offset is 0 and cutOffset is 5.
    PcbRecord feed = none, speed = none;
    bool feedGiven = false, speedGiven = false, something = false;
    const auto refuse = [&](PcbFault fault, const PcbRecord& at, size_t cut) {
        d.fault = fault;
        d.error = NcErrPcbInvalid;
        d.offset = at.offset;
        d.type = at.type;
        d.feed = at.feed;
        d.cutOffset = cut;
        return d;
    };
    PcbReader reader(data, size);
    PcbRecord rec;
    while (!reader.AtEnd()) {
        const int rc = reader.Next(rec);
        if (rc == 0) {
            if (rec.type == PcbEnd) {
                if (!something) return refuse(PcbFault::NothingToDo, rec, 0);
                // The check stops at the first end record; bytes after it are not examined.
                return d;
            }
            something = something || DoesSomething(rec.type);
            if (rec.type == PcbFeed) {
                // A later feed replaces the earlier one, so an unusable feed that is corrected
                // before the next cut raises no fault.
                feed = rec;
                feedGiven = true;
            } else if (rec.type == PcbSpindleSpeed) {
                speed = rec;
                speedGiven = true;
            } else if (IsCuttingRecord(rec.type) && !(rec.type == PcbPointSeries && rec.series.empty())) {
                // A cut with no feed record before it passes this check: only a feed the program
                // gave can be refused here.
                if (feedGiven && !UsableFeed(feed.feed)) return refuse(PcbFault::UnusableFeed, feed, rec.offset);
                if (rules.regulatedSpindle && speedGiven && speed.number == 0)
                    return refuse(PcbFault::ZeroSpindle, speed, rec.offset);
            }
            continue;
        }
        // Next has left the position on the faulty record, and the loop condition guarantees that
        // it lies inside the data, so the type byte can be read again.
        d.offset = reader.Position();
        d.type = data[d.offset];
        d.error = rc;
        if (rc == NcErrPcbUnknownCommand) {
            // The program ends here; one that did nothing before it is told by this record.
            if (unknownEnds && something) return PcbDamage{PcbFault::None, 0, size, size, 0, 0, 0, 0};
            // With unknownEnds set, this is reached only when no earlier record did anything.
            d.fault = PcbFault::UnknownRecord;
        } else if (rc == NcErrPcbBitFields) {
            d.fault = PcbFault::BitFields;
        } else if ((d.type == PcbToolDefinition || d.type == PcbStockDefinition) && d.offset + 1 < size &&
                   data[d.offset + 1] < (d.type == PcbToolDefinition ? 21 : 27)) {
            // Next returns the same error for a short length and for a cut record, so the length
            // byte is looked at again. A tool definition giving 20 is a ShortLength, even if the
            // data also ends early; one giving 30 with only 10 bytes left is a CutInRecord.
            d.fault = PcbFault::ShortLength;
            d.length = data[d.offset + 1];
        } else {
            d.fault = PcbFault::CutInRecord;
        }
        return d;
    }
    // The data ran out exactly between two records; offset still holds the size set at the start.
    d.fault = PcbFault::NoEndRecord;
    d.error = NcErrPcbInvalid;
    return d;
}

// ---------------------------------------------------------------------------------------------

void PcbWriter::UInt16(uint16_t v) {
    // Low byte first, as LoadU16 expects: 10000 goes out as 0x10 0x27.
    bytes_.push_back(uint8_t(v & 0xFF));
    bytes_.push_back(uint8_t(v >> 8));
}

void PcbWriter::Float(float v) {
    uint32_t u;
    // Copies the bit pattern, not a converted number, so LoadF32 gets the same float back without
    // rounding.
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(u >> (8 * i)));
}

void PcbWriter::Point(const PcbPointRecord& p, bool withValues) {
    const uint8_t m1 = p.Mask1();
    bytes_.push_back(m1);
    // The second byte follows exactly when bit 7 says so, since ReadPoint decides by that bit
    // alone. The values must then go out in slot order.
    if (m1 & 0x80) bytes_.push_back(p.Mask2());
    if (!withValues) return;
    for (int i = 0; i < PcbAxisCount; ++i)
        if (p.present[i]) Float(p.value[i]);
}

void PcbWriter::Move(PcbRecordType type, const PcbPointRecord& p) {
    Byte(type);
    Point(p);
}

void PcbWriter::Text(std::string_view s) {
    // The cut has to come before the count is written. A text of 300 bytes would otherwise store
    // 300 - 256 = 44 as its count, and the reader would take the remaining 256 bytes for records.
    const size_t n = std::min<size_t>(s.size(), 255);
    Byte(PcbText);
    Byte(uint8_t(n));
    bytes_.insert(bytes_.end(), s.begin(), s.begin() + n);
}

void PcbWriter::Feed(float mmPerMin) { Byte(PcbFeed); Float(mmPerMin); }
void PcbWriter::SpindleSpeed(uint16_t rpm) { Byte(PcbSpindleSpeed); UInt16(rpm); }
void PcbWriter::ToolChange(uint16_t tool) { Byte(PcbToolChange); UInt16(tool); }
void PcbWriter::End() { Byte(PcbEnd); }
void PcbWriter::GFunction(uint16_t g, const PcbPointRecord& p) { Byte(PcbGFunction); UInt16(g); Point(p); }
void PcbWriter::MFunction(uint16_t m) { Byte(PcbMFunction); UInt16(m); }

void PcbWriter::PointSeries(const std::vector<std::pair<float, float>>& points) {
    // Points beyond the 255th are dropped without notice, so a caller with a longer path must
    // split it over several records.
    const size_t n = std::min<size_t>(points.size(), 255);
    Byte(PcbPointSeries);
    Byte(uint8_t(n));
    for (size_t i = 0; i < n; ++i) { Float(points[i].first); Float(points[i].second); }
}

void PcbWriter::Label(uint16_t block, uint16_t subBlock) { Byte(PcbLabel); UInt16(block); UInt16(subBlock); }
void PcbWriter::BeginNonStop() { Byte(PcbBeginNonStop); }
void PcbWriter::EndNonStop() { Byte(PcbEndNonStop); }

void PcbWriter::DataBlock(std::string_view s) {
    const size_t n = std::min<size_t>(s.size(), 65535);
    Byte(PcbDataBlock);
    UInt16(uint16_t(n));
    bytes_.insert(bytes_.end(), s.begin(), s.begin() + n);
}

void PcbWriter::ToolDefinition(const PcbToolDef& t) {
    // The length byte covers the fixed fields too: 21 + 234 = 255 is the most it can hold. The
    // fields below must keep the order in which Next reads them.
    const size_t n = std::min<size_t>(t.name.size(), 255 - 21);
    Byte(PcbToolDefinition);
    Byte(uint8_t(21 + n));
    Byte(t.number); Byte(t.red); Byte(t.green); Byte(t.blue); Byte(t.shape);
    Float(t.diameter); Float(t.cuttingHeight); Float(t.usableHeight); Float(t.fourth);
    bytes_.insert(bytes_.end(), t.name.begin(), t.name.begin() + n);
}

void PcbWriter::StockDefinition(const PcbStockDef& s) {
    // Same limit as for tools, with 27 fixed bytes: 27 + 228 = 255.
    const size_t n = std::min<size_t>(s.name.size(), 255 - 27);
    Byte(PcbStockDefinition);
    Byte(uint8_t(27 + n));
    Byte(s.red); Byte(s.green); Byte(s.blue);
    Float(s.sizeX); Float(s.sizeY); Float(s.sizeZ);
    Float(s.originX); Float(s.originY); Float(s.originZ);
    bytes_.insert(bytes_.end(), s.name.begin(), s.name.begin() + n);
}

void PcbWriter::OptimisedMarker() { Byte(PcbOptimisedMarker); }
void PcbWriter::DwellMs(uint16_t ms) { Byte(PcbDwellMs); UInt16(ms); }
void PcbWriter::SpindleState(uint8_t state) { Byte(PcbSpindleState); Byte(state); }
void PcbWriter::DwellSeconds(uint8_t seconds) { Byte(PcbDwellSeconds); Byte(seconds); }
void PcbWriter::PartOrigin(const PcbPointRecord& offsets) { Byte(PcbPartOrigin); Point(offsets); }
// Passing false leaves out the values, even if the caller set some, to match how Next reads this
// type.
void PcbWriter::Homing(const PcbPointRecord& axes) { Byte(PcbHoming); Point(axes, false); }
void PcbWriter::InitCn() { Byte(PcbInitCn); }

// Encodes from the type and its fields; offset and length in the record are ignored. The size
// limits of the methods called cut nothing from a record that Next decoded, as its counts came
// from fields of the same width.
void PcbWriter::Write(const PcbRecord& r) {
    switch (r.type) {
    case PcbRapid: case PcbLinear: case PcbArcCw: case PcbArcCcw:
        Move(PcbRecordType(r.type), r.point); break;
    case PcbText: Text(r.bytes); break;
    case PcbFeed: Feed(r.feed); break;
    case PcbSpindleSpeed: SpindleSpeed(r.number); break;
    case PcbToolChange: ToolChange(r.number); break;
    case PcbEnd: End(); break;
    case PcbGFunction: GFunction(r.number, r.point); break;
    case PcbMFunction: MFunction(r.number); break;
    case PcbPointSeries: PointSeries(r.series); break;
    case PcbLabel: Label(r.number, r.subBlock); break;
    case PcbBeginNonStop: BeginNonStop(); break;
    case PcbEndNonStop: EndNonStop(); break;
    case PcbDataBlock: DataBlock(r.bytes); break;
    case PcbToolDefinition: ToolDefinition(r.tool); break;
    case PcbStockDefinition: StockDefinition(r.stock); break;
    case PcbOptimisedMarker: OptimisedMarker(); break;
    case PcbDwellMs: DwellMs(r.number); break;
    case PcbSpindleState: SpindleState(r.byteValue); break;
    case PcbDwellSeconds: DwellSeconds(r.byteValue); break;
    case PcbPartOrigin: PartOrigin(r.point); break;
    case PcbHoming: Homing(r.point); break;
    case PcbInitCn: InitCn(); break;
    default: Byte(r.type); break;  // not part of the format: only the type byte is known
    }
}

}  // namespace control
