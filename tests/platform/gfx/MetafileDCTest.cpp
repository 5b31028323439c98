// The recorded metafile as libuemf reads it: every record valid, the header's totals and frame
// right, and the drawing calls kept in logical units with their pens.
#include "platform/gfx/MetafileDC.h"

#include <uemf.h>
#include <uemf_safe.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace platform::gfx;

namespace {

// `bytes` holds the whole record, including the type and size at its start, so offsets taken from
// the U_EMR structures apply to it directly.
struct Record {
    std::uint32_t type;
    std::vector<unsigned char> bytes;
};

// Copies the bytes out, as the buffer gives no alignment guarantee for T. There is no bounds
// check: offset + sizeof(T) must lie within the vector.
template <typename T>
T At(const std::vector<unsigned char>& b, std::size_t offset)
{
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// Splits the metafile into records, checking each with libuemf.
std::vector<Record> Records(const std::vector<unsigned char>& emf)
{
    std::vector<Record> out;
    std::size_t at = 0;
    while (at + 8 <= emf.size()) {
        const auto type = At<std::uint32_t>(emf, at);
        const auto size = At<std::uint32_t>(emf, at + 4);
        EXPECT_GE(size, 8u);
        EXPECT_LE(at + size, emf.size());
        // The EXPECT lines above record a failure but go on, so this test has to stop the loop: a
        // size of 0 would never advance, and one too large would read past the end.
        if (size < 8 || at + size > emf.size())
            break;
        EXPECT_NE(U_emf_record_safe(reinterpret_cast<const char*>(emf.data() + at)), 0) << "record " << type;
        out.push_back({type, std::vector<unsigned char>(emf.begin() + long(at), emf.begin() + long(at + size))});
        at += size;
    }
    // Fails when trailing bytes are too few for another record header, or when the loop stopped
    // early.
    EXPECT_EQ(at, emf.size());
    return out;
}

std::vector<std::uint32_t> Types(const std::vector<Record>& records)
{
    std::vector<std::uint32_t> t;
    for (const Record& r : records)
        t.push_back(r.type);
    return t;
}

TEST(MetafileDC, RecordsTheDrawingWithItsPensAndTotals)
{
    MetafileDC dc("whatever");
    dc.SetMapMode(MM_HIMETRIC);
    Pen pen = ExtCreatePen(PS_GEOMETRIC | PS_JOIN_MITER, 35, LOGBRUSH{BS_SOLID, RGB(255, 0, 0), 0});
    Pen old = dc.SelectPen(pen);
    dc.MoveTo(0, 0);
    dc.LineTo(1000, 500);
    dc.MoveTo(5, 5);
    dc.LineTo(10, 5);
    dc.LineTo(10, 10);
    const POINT line[] = {{0, 0}, {100, 0}, {100, 100}};
    ASSERT_TRUE(dc.Polyline(line, 3));
    // Beyond 16 bits: the 32-bit record.
    const POINT far[] = {{0, 0}, {70000, -70000}};
    ASSERT_TRUE(dc.Polyline(far, 2));
    dc.SelectPen(old);
    // Close hands the metafile over once; a second call gives an empty vector.
    const std::vector<unsigned char> emf = dc.Close();
    EXPECT_TRUE(dc.Close().empty()) << "closed once";

    const std::vector<Record> records = Records(emf);
    ASSERT_FALSE(records.empty());
    // The pen is written at its first use, hence after the first move. One LineTo alone stays a
    // LINETO, while the two after the second move are merged into one POLYLINETO16. The created
    // pen is deleted before the end record. The indexes 3, 7 and 8 used below follow this order.
    const std::vector<std::uint32_t> expected = {
        U_EMR_HEADER,    U_EMR_SETMAPMODE, U_EMR_MOVETOEX,     U_EMR_EXTCREATEPEN, U_EMR_SELECTOBJECT,
        U_EMR_LINETO,    U_EMR_MOVETOEX,   U_EMR_POLYLINETO16, U_EMR_POLYLINE16,   U_EMR_POLYLINE,
        U_EMR_SELECTOBJECT, U_EMR_DELETEOBJECT, U_EMR_EOF};
    EXPECT_EQ(Types(records), expected);
    EXPECT_EQ(At<std::uint32_t>(emf, offsetof(U_EMRHEADER, nBytes)), emf.size());
    EXPECT_EQ(At<std::uint32_t>(emf, offsetof(U_EMRHEADER, nRecords)), records.size());
    EXPECT_EQ(At<std::uint32_t>(emf, offsetof(U_EMRHEADER, dSignature)), U_ENHMETA_SIGNATURE);

    const Record& penRecord = records[3];
    const std::size_t elp = offsetof(U_EMREXTCREATEPEN, elp);
    EXPECT_EQ(At<std::uint32_t>(penRecord.bytes, elp + offsetof(U_EXTLOGPEN, elpWidth)), 35u);
    // Red is in the low byte of the colour, so RGB(255, 0, 0) is 0x0000FF.
    EXPECT_EQ(At<std::uint32_t>(penRecord.bytes, elp + offsetof(U_EXTLOGPEN, elpColor)) & 0xFFFFFF, 0x0000FFu);
    const Record& lines = records[7];
    EXPECT_EQ(At<std::uint32_t>(lines.bytes, offsetof(U_EMRPOLYLINETO16, cpts)), 2u);
    const Record& poly = records[8];
    EXPECT_EQ(At<std::uint32_t>(poly.bytes, offsetof(U_EMRPOLYLINE16, cpts)), 3u);
    // A 16-bit point takes 4 bytes, so the third one starts at 8, with its y at 10: the point
    // (100, 100).
    EXPECT_EQ(At<std::int16_t>(poly.bytes, offsetof(U_EMRPOLYLINE16, apts) + 8), 100);
    EXPECT_EQ(At<std::int16_t>(poly.bytes, offsetof(U_EMRPOLYLINE16, apts) + 10), 100);
}

// The frame (hundredths of a mm, Y down) follows the mapping mode of the drawing.
TEST(MetafileDC, FrameIsInHundredthsOfAMillimetre)
{
    struct Case {
        int mode;
        int right;   // frame right for a drawing 100 logical units wide
        int bottom;  // frame bottom for a drawing from y = -50 up to 0
    };
    // One unit is 0.01 mm in MM_HIMETRIC, 0.1 mm in MM_LOMETRIC and 0.01 inch, or 0.254 mm, in
    // MM_LOENGLISH. So 100 units make 100, 1000 and 2540 hundredths, and 50 units half as much.
    const Case cases[] = {{MM_HIMETRIC, 100, 50}, {MM_LOMETRIC, 1000, 500}, {MM_LOENGLISH, 2540, 1270}};
    for (const Case& c : cases) {
        MetafileDC dc;
        dc.SetMapMode(c.mode);
        // Y points up in these modes, so the drawing goes down to -50, which becomes a positive
        // bottom in the frame.
        const POINT line[] = {{0, 0}, {100, -50}};
        dc.Polyline(line, 2);
        const std::vector<unsigned char> emf = dc.Close();
        const auto frame = At<U_RECTL>(emf, offsetof(U_EMRHEADER, rclFrame));
        EXPECT_EQ(frame.left, 0) << c.mode;
        EXPECT_EQ(frame.right, c.right) << c.mode;
        EXPECT_EQ(frame.top, 0) << c.mode;
        EXPECT_EQ(frame.bottom, c.bottom) << c.mode;
    }
}

// Pens are recorded only when the drawing uses a new one.
TEST(MetafileDC, SamePenIsNotRecordedTwice)
{
    MetafileDC dc;
    const Pen a = ExtCreatePen(PS_GEOMETRIC, 10, LOGBRUSH{BS_SOLID, RGB(0, 0, 0), 0});
    const Pen b = ExtCreatePen(PS_GEOMETRIC, 20, LOGBRUSH{BS_SOLID, RGB(0, 0, 0), 0});
    // The second `a` follows an identical pen and adds no record. The last one comes after `b` and
    // is recorded again, so the creations are a, b, a: three.
    for (const Pen& p : {a, a, b, a}) {
        dc.SelectPen(p);
        dc.MoveTo(0, 0);
        dc.LineTo(5, 5);
    }
    int pens = 0;
    for (const Record& r : Records(dc.Close()))
        pens += r.type == U_EMR_EXTCREATEPEN;
    EXPECT_EQ(pens, 3);
}

}  // namespace
