/*
 * Turns plain structs into the byte image of a document, with no checks on the values, so a test
 * can also describe inconsistent input. Encode lays down the prologue, then appends the result of
 * EncodeOperation for each operation in list order. The subVersion, passed along as g, selects the
 * layout in both: from 2 up, lengths are 8-byte doubles instead of 4-byte integers, and from 3 up
 * the operation header is packed. All writes go through Bytes at explicit offsets, so the offsets,
 * the record sizes and HeaderSize must change together.
 */
#pragma once
// Builds legacy machining documents byte by byte from their layout, for the
// converter's tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace faotest {

struct Element {
    double sx, sy, ex, ey;  // hundredths of a mm
    std::uint8_t arc = 0, ccw = 0;
    double cx = 0, cy = 0;
};

struct Move {
    double x, y;
    std::int32_t code;
    double cx = 0, cy = 0;
    std::int32_t level = 0;
};

// The links, tool and parameters are stored as given, never derived from the operation's place in
// the list. The last two fields make the stored length or count disagree with the bytes really
// written.
struct Operation {
    std::int32_t continuation = -1;
    std::int32_t next = -1;
    std::int32_t tool = 7;
    std::int32_t skipped = 0;
    bool params = true;
    std::int32_t toolKind = 2, toolNumber = 5, depth = 250, code = 1, variant = 0;
    std::int32_t spindle = 12000, pass = 150, feed = 20;
    std::int32_t depthPerPass = 100, peck = 50, chipStep = 30, chipRetract = 10, cycle = 1;
    std::int32_t rest = 0, stock = 20, factor = 50;
    std::int32_t flag64 = 1, flag68 = 1, flag72 = 0, weld = 10, flag88 = 0, v92 = 3, v96 = 40, stepOver = 60,
                 flag104 = 1, flag112 = 0;
    std::vector<Element> elements;
    std::vector<Move> moves;
    std::int32_t lengthAdjust = 0;           // added to the stored byte length
    std::int32_t elementCountOverride = -1;  // stored instead of the real count when >= 0
};

class Bytes {
public:
    std::vector<std::uint8_t> b;
    // Low byte first on any host; the unsigned cast makes -1 come out as FF FF FF FF.
    void I32(size_t at, std::int32_t v) { Fit(at + 4); for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)); }
    void F64(size_t at, double v) { Fit(at + 8); std::uint64_t u; std::memcpy(&u, &v, 8); for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i)); }
    void U8(size_t at, std::uint8_t v) { Fit(at + 1); b[at] = v; }
    // The narrow form drops the fraction, 12.7 becoming 12, and the value must fit in 32 bits.
    void Len(size_t at, double v, bool wide) { if (wide) F64(at, v); else I32(at, static_cast<std::int32_t>(v)); }
    // Grows with zeros and never shrinks, so offsets may be written in any order and gaps read as
    // zero.
    void Fit(size_t n) { if (b.size() < n) b.resize(n, 0); }
};

// Where the skipped entries, or else the elements, begin; the g 3 size ends right after its last
// one-byte flag, at 134.
inline int HeaderSize(int g) { return g <= 1 ? 148 : (g == 2 ? 156 : 135); }

inline std::vector<std::uint8_t> EncodeOperation(const Operation& op, int g)
{
    const bool wide = g >= 2;
    const int H = HeaderSize(g);
    Bytes o;
    o.Fit(H);
    const int es = wide ? 50 : 26, ms = wide ? 60 : 36;
    // The length counts the header and this field itself. With g 3, two elements and three moves
    // it is 135 + 2 * 50 + 3 * 60 = 415.
    const std::int32_t L = H + 12 * op.skipped + es * static_cast<int>(op.elements.size()) +
                           ms * static_cast<int>(op.moves.size());
    o.I32(0, L + op.lengthAdjust);
    o.I32(4, op.continuation);
    o.I32(8, op.next);
    o.I32(12, op.tool);
    const int d = g <= 1 ? 0 : 8;  // g 2 and 3 shift the first fields by 8
    o.I32(28 + d, op.skipped);
    o.I32(32 + d, op.elementCountOverride >= 0 ? op.elementCountOverride : static_cast<std::int32_t>(op.elements.size()));
    // A false params clears just this word: the parameters after it are still written, so the
    // offsets hold.
    o.I32(36 + d, op.params ? 1 : 0);
    o.I32(40 + d, op.toolKind);
    o.I32(44 + d, op.toolNumber);
    o.I32(48 + d, op.depth);
    o.I32(52 + d, op.code);
    o.I32(56 + d, op.variant);
    o.I32(64 + d, op.spindle);
    o.I32(68 + d, op.pass);
    o.I32(72 + d, op.feed);
    o.I32(76 + d, op.depthPerPass);
    o.I32(80 + d, op.cycle);
    o.I32(84 + d, op.peck);
    o.I32(88 + d, op.chipStep);
    o.I32(92 + d, op.chipRetract);
    // Up to g 2 every field here takes four bytes and flag68 has no place. From g 3 the flags and
    // rest shrink to their low byte, which leaves the integers unaligned: stepOver sits at 132 for
    // g 1, 140 for g 2 and 129 for g 3.
    if (g <= 2) {
        o.I32(96 + d, op.rest);
        o.I32(100 + d, op.stock);
        o.I32(104 + d, op.factor);
        o.I32(108 + d, op.flag64);
        o.I32(112 + d, op.flag72);
        o.I32(116 + d, op.weld);
        o.I32(120 + d, op.flag88);
        o.I32(124 + d, op.v92);
        o.I32(128 + d, op.v96);
        o.I32(132 + d, op.stepOver);
        o.I32(136 + d, op.flag104);
        o.I32(140 + d, op.flag112);
    } else {
        o.U8(104, static_cast<std::uint8_t>(op.rest));
        o.I32(105, op.stock);
        o.I32(109, op.factor);
        o.U8(113, static_cast<std::uint8_t>(op.flag64));
        o.U8(114, static_cast<std::uint8_t>(op.flag68));
        o.U8(115, static_cast<std::uint8_t>(op.flag72));
        o.I32(116, op.weld);
        o.U8(120, static_cast<std::uint8_t>(op.flag88));
        o.I32(121, op.v92);
        o.I32(125, op.v96);
        o.I32(129, op.stepOver);
        o.U8(133, static_cast<std::uint8_t>(op.flag104));
        o.U8(134, static_cast<std::uint8_t>(op.flag112));
    }
    size_t at = static_cast<size_t>(H) + 12 * static_cast<size_t>(op.skipped);
    o.Fit(at);
    // Each skipped entry is 12 bytes: four of 0x5A, then eight left at zero.
    for (std::int32_t i = 0; i < op.skipped; ++i)
        o.I32(H + 12 * static_cast<size_t>(i), 0x5A5A5A5A);
    for (const Element& e : op.elements) {
        const size_t w = wide ? 8 : 4;
        o.Len(at, e.sx, wide);
        o.Len(at + w, e.sy, wide);
        o.Len(at + 2 * w, e.ex, wide);
        o.Len(at + 3 * w, e.ey, wide);
        // The two flag bytes push the centre off alignment: in the wide form cx is at 34 and cy at
        // 42, ending the 50-byte record.
        o.U8(at + 4 * w, e.arc);
        o.U8(at + 4 * w + 1, e.ccw);
        o.Len(at + 4 * w + 2, e.cx, wide);
        o.Len(at + 5 * w + 2, e.cy, wide);
        at += es;
        o.Fit(at);
    }
    for (const Move& m : op.moves) {
        o.Len(at, m.x, wide);
        o.Len(at + (wide ? 8 : 4), m.y, wide);
        o.Len(at + (wide ? 24 : 12), m.cx, wide);
        o.Len(at + (wide ? 32 : 16), m.cy, wide);
        // Level comes before code in the file, the reverse of the struct; the gaps around the
        // centre and between these two stay zero.
        o.I32(at + (wide ? 48 : 24), m.level);
        o.I32(at + (wide ? 56 : 32), m.code);
        at += ms;
        o.Fit(at);
    }
    return o.b;
}

struct Document {
    int version = 1;
    int subVersion = 2;
    double stock[6] = {-1000, -2000, -300, 15000, 12000, -500};  // hundredths, file order
    std::string material = "Aluminium";
    std::int16_t materialNumber = 0x0203;
    std::int32_t extra = 77;
    std::int32_t countAdjust = 0;
    std::vector<Operation> operations;
};

inline std::vector<std::uint8_t> Encode(const Document& doc)
{
    const int g = doc.subVersion;
    const bool wide = g >= 2;
    Bytes f;
    // The copy below does not grow the buffer, so the room must exist first.
    f.Fit(128);
    std::memcpy(f.b.data(), "ZFAO", 4);
    f.I32(8, doc.version);
    f.I32(12, doc.subVersion);
    for (int i = 0; i < 6; ++i)
        f.Len(128 + (wide ? 8 : 4) * i, doc.stock[i], wide);
    const size_t m = wide ? 176 : 152;
    f.Fit(m + 48);
    // A name over 48 bytes is cut with no terminator, a shorter one is padded with zeros.
    std::memcpy(f.b.data() + m, doc.material.data(), std::min<size_t>(doc.material.size(), 48));
    f.U8(m + 48, static_cast<std::uint8_t>(doc.materialNumber & 0xFF));
    f.U8(m + 49, static_cast<std::uint8_t>(doc.materialNumber >> 8));
    f.I32(m + 50, static_cast<std::int32_t>(doc.operations.size()) + doc.countAdjust);
    // Without this word the operations start four bytes earlier: at 206 for g 0, against 210 for g
    // 1 and 234 from g 2.
    if (g >= 1)
        f.I32(m + 54, doc.extra);
    f.Fit(m + (g >= 1 ? 58 : 54));
    for (const Operation& op : doc.operations) {
        const auto bytes = EncodeOperation(op, g);
        f.b.insert(f.b.end(), bytes.begin(), bytes.end());
    }
    return f.b;
}

// A small current-version document: one operation with two contour lines and its three moves.
inline std::vector<std::uint8_t> SmallDocument()
{
    Document doc;
    doc.subVersion = 3;
    Operation op;
    op.elements = {{0, 0, 5000, 0}, {5000, 0, 5000, 3000}};
    op.moves = {{0, 0, 0}, {5000, 0, 1}, {5000, 3000, 1}};
    doc.operations = {op};
    // The result is 649 bytes, a 234-byte prologue and one operation of 415.
    return Encode(doc);
}

}  // namespace faotest
