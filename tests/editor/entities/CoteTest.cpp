// The dimension base: label text, label attributes, the common stored part
// and the records of the three dimension types.
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Cote3Points.h"
#include "editor/entities/CoteRayon.h"
#include "editor/entities/EntityFactory.h"
#include "platform/base/Text.h"
#include "tests/editor/entities/CoteTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Checks how dimensions turn a measured value and optional texts into a label, and how they store
// themselves. The label and setter tests build the display cache or just the label text, then look
// at the printed text or at whether a setter dropped the cache. The storage tests write into an
// empty platform::Archive, reopen its bytes in a second one to read them, and check the archive's
// failed state as well as the result. SerializeCommon serves both directions, so the archive
// decides whether it writes or reads.
COTE_FONT_ENVIRONMENT();

using cotetest::UseBoxFont;

struct FormatCase {
    double value;
    int decimals;
    const char* printed;
};

// The value is scaled by a power of ten, rounded to an integer with halves going away from zero,
// and printed without trailing decimal zeros.
TEST(CoteLabel, PrintedValues)
{
    // 2.625 scales to 262.5 and rounds to 263, hence 2.63, while -2.5 becomes -3. -0.004 rounds to
    // zero and must lose its minus sign. 120 and 10 with no decimals guard against stripping zeros
    // that belong to the integer part.
    const FormatCase cases[] = {
        {12.5, 2, "12.5"},    {12.0, 2, "12"},  {100.0, 2, "100"}, {2.625, 2, "2.63"},
        {-0.004, 2, "0"},     {12.0, 0, "12"},  {-2.5, 0, "-3"},   {2.5, 0, "3"},
        {0.999, 2, "1"},      {120.0, 0, "120"}, {10.0, 0, "10"},  {-12.345, 2, "-12.35"},
        {0.5, 3, "0.5"},      {1.23456, 6, "1.23456"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(CCote::FormatValue(c.value, c.decimals), c.printed)
            << c.value << " with " << c.decimals << " decimals";
}

TEST(CoteLabel, ValuesBeyondTheRoundingRangeStayPrintable)
{
    // Beyond 2^31 after scaling the rounding cannot hold the integer: the
    // number is printed by the format itself instead of wrapping.
    EXPECT_EQ(CCote::FormatValue(1e12, 2), "1000000000000");
    // No scaling is needed to leave the range here: -3000000000 is already below -2147483648.
    EXPECT_EQ(CCote::FormatValue(-3e9, 0), "-3000000000");
    EXPECT_EQ(CCote::FormatValue(std::numeric_limits<double>::infinity(), 2), "inf");
    // Decimals out of range are kept within 0 to 9.
    EXPECT_EQ(CCote::FormatValue(2.5, -4), "3");
    // 40 is cut to 9 decimals. The scaled value, about 123456789, still fits the rounding range,
    // so this goes the normal way.
    EXPECT_EQ(CCote::FormatValue(0.1234567891234, 40), "0.123456789");
}

// The label joins prefix, value and suffix with single spaces. An override takes the place of the
// value only, so prefix and suffix stay around it.
TEST(CoteLabel, PrefixSuffixAndOverride)
{
    CCote2Points c;
    c.SetValue(12.5);
    c.SetPrefix(1, "R");
    c.SetSuffix(2, "mm");
    EXPECT_EQ(c.GetLabelString(), "R 12.5 mm");

    // The length counts bytes: 0xD8, a space and the digit make 3. The space also ends the hex
    // escape, which would otherwise take in the 8.
    c.SetOverrideText(3, "\xD8 8");  // Windows-1252 bytes are kept as they are
    EXPECT_EQ(c.GetLabelString(), "R \xD8 8 mm");
}

TEST(CoteLabel, OverrideIsPrintedWhateverTheMeasuredValue)
{
    CCote2Points c;
    UseBoxFont(c, 3, 6.0);
    const double a[3] = {0, 0, 0}, b[3] = {40, 0, 0}, t[3] = {20, 10, 0};
    c.SetPoints(a, b);
    c.SetTextPosition(t);
    c.SetOverrideText(3, "ABC");
    // The build measures the distance between the two points, 40 here, and also fills the label
    // read below.
    c.BuildDisplayCache();
    EXPECT_DOUBLE_EQ(c.GetValue(), 40.0);  // still measured and stored
    ASSERT_NE(c.GetLabel().GetText(), nullptr);
    EXPECT_STREQ(c.GetLabel().GetText(), "ABC");
}

// BuildLabelText alone is enough to fill the label. With no points set and no display cache built,
// the value given to SetValue is the one printed.
TEST(CoteLabel, BuildHandsAttributesToTheLabel)
{
    CCote2Points c;
    c.SetValue(7.25);
    c.SetDecimals(1);
    c.SetFontName(cotetest::kFontName);
    c.SetTextSize(4.0);
    const std::uint8_t style[4] = {0, 1, 0, 1};
    c.SetStyleFlags(style);
    c.BuildLabelText();
    const CTexte& label = c.GetLabel();
    // 7.25 with one decimal scales to 72.5, which rounds away from zero to 73 and prints as 7.3.
    EXPECT_STREQ(label.GetText(), "7.3");
    EXPECT_STREQ(label.GetFontName(), cotetest::kFontName);
    EXPECT_DOUBLE_EQ(label.GetSize(), 4.0);
    // Each style flag becomes one bit by its position: flag 1 gives 2 and flag 3 gives 8, so {0,
    // 1, 0, 1} makes 10.
    EXPECT_EQ(label.GetStyle(), 2 + 8);
    // The label lies at the origin: three box glyphs (the point has one too).
    const double* e = label.GetExtents();
    EXPECT_NEAR(e[0], 0.0, 1e-12);
    EXPECT_NEAR(e[3], 4.0, 1e-12);
    // Italic vector text leans: the top right corner of the last glyph moves right.
    EXPECT_NEAR(e[1], 6.0 + std::tan(0.17453292519943278) * 4.0, 1e-9);
}

// ---- Attribute setters ----

class CoteSetters : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseBoxFont(c, 3, 6.0);
        const double a[3] = {0, 0, 0}, b[3] = {40, 0, 0}, t[3] = {20, 10, 0};
        c.SetPoints(a, b);
        c.SetTextPosition(t);
        c.SetDate(123.0);
        Rebuild();
    }
    // Needed after each setter that drops the cache, otherwise the next check would find it
    // already gone. The failed assertion leaves only this function, not the test that called it.
    void Rebuild()
    {
        c.BuildDisplayCache();
        ASSERT_NE(c.GetDisplayCache(), nullptr);
    }
    bool HasCache() const { return c.GetDisplayCache() != nullptr; }
    CCote2Points c;
};

TEST_F(CoteSetters, DropTheCacheOnlyWhenTheValueChanges)
{
    c.SetValue(40.0);  // what the build measured
    EXPECT_TRUE(HasCache());
    // The rebuild below measures the points again, so the 41 set here does not last and the value
    // returns to 40.
    c.SetValue(41.0);
    EXPECT_FALSE(HasCache());

    Rebuild();
    // Two decimals are already in force after the setup, so this is the unchanged case.
    c.SetDecimals(2);
    EXPECT_TRUE(HasCache());
    c.SetDecimals(3);
    EXPECT_FALSE(HasCache());

    Rebuild();
    c.SetTextSize(c.GetTextSize());
    EXPECT_TRUE(HasCache());
    c.SetTextSize(9.0);
    EXPECT_FALSE(HasCache());

    Rebuild();
    // The setup has already put this font name in place, so setting it again keeps the cache.
    c.SetFontName(cotetest::kFontName);
    EXPECT_TRUE(HasCache());
    c.SetFontName("Arial");
    EXPECT_FALSE(HasCache());
    EXPECT_STREQ(c.GetFontName(), "Arial");

    Rebuild();
    // The view type is stored without dropping the cache.
    c.SetViewType(3);
    EXPECT_TRUE(HasCache());
    EXPECT_EQ(c.GetViewType(), 3);
    EXPECT_EQ(c.GetDate(), 123.0);  // no setter touches the date
}

// SetStyleFlags stores the four flags and leaves the cache alone, while SetBold and SetItalic drop
// it without comparing old and new values.
TEST_F(CoteSetters, StyleFlagsDoNotDropTheCacheButBoldAndItalicDo)
{
    const std::uint8_t style[4] = {1, 0, 1, 0};
    c.SetStyleFlags(style);
    EXPECT_TRUE(HasCache());  // the new style shows only after another change
    // The filler 9 is no value used in the style, so the comparison also proves that GetStyleFlags
    // writes all four entries.
    std::uint8_t out[4] = {9, 9, 9, 9};
    c.GetStyleFlags(out);
    EXPECT_EQ(0, std::memcmp(out, style, 4));

    c.SetBold(1);  // even when unchanged
    EXPECT_FALSE(HasCache());
    Rebuild();
    // Italic was already 0 from the flags above, so this too is an unchanged value that drops the
    // cache.
    c.SetItalic(0);
    EXPECT_FALSE(HasCache());
    c.GetStyleFlags(out);
    // Bold sits in entry 0 and italic in entry 1 of the flags.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
}

// Runs the three optional texts through four ways of saying "no text", twelve cases in all. Each
// must end with a null getter and a label that shows the plain value.
TEST_F(CoteSetters, AnEmptyTextRemovesItAndTheValueShowsAgain)
{
    using Setter = void (CCote::*)(int, const char*);
    using Getter = const char* (CCote::*)() const;
    struct Field {
        const char* name;
        Setter set;
        Getter get;
    };
    const Field fields[] = {
        {"override", &CCote::SetOverrideText, &CCote::GetOverrideText},
        {"prefix", &CCote::SetPrefix, &CCote::GetPrefix},
        {"suffix", &CCote::SetSuffix, &CCote::GetSuffix},
    };
    struct Empty {
        const char* name;
        int length;
        const char* text;
    };
    const Empty empties[] = {{"length 0", 0, "CD"}, {"null text", 2, nullptr},
                             {"negative length", -5, "CD"}, {"empty text", 3, ""}};
    for (const Field& f : fields) {
        for (const Empty& e : empties) {
            SCOPED_TRACE(std::string(f.name) + ", " + e.name);
            (c.*f.set)(2, "AB");
            Rebuild();
            // Proves that the text really reached the label before it is removed. Without this the
            // later comparison with 40 could pass for a setter that does nothing.
            ASSERT_STRNE(c.GetLabel().GetText(), "40");
            (c.*f.set)(e.length, e.text);
            EXPECT_EQ((c.*f.get)(), nullptr);
            EXPECT_FALSE(HasCache());
            Rebuild();
            EXPECT_STREQ(c.GetLabel().GetText(), "40");
            // 84 is the size with no optional text, so this also shows that no bytes of the
            // removed text are still counted.
            EXPECT_EQ(c.GetCommonDataSize(), 84);
            // Clearing an absent text changes nothing.
            (c.*f.set)(e.length, e.text);
            EXPECT_TRUE(HasCache());
        }
    }

    EXPECT_EQ(c.GetOverrideText(), nullptr);
    EXPECT_EQ(c.GetSuffix(), nullptr);
    // Going from no text to a text must drop the cache, which the last pass of the loop left in
    // place.
    c.SetSuffix(1, "X");
    EXPECT_FALSE(HasCache());
    EXPECT_STREQ(c.GetSuffix(), "X");
    // A length longer than the text stops at its terminator.
    c.SetOverrideText(50, "abc");
    EXPECT_EQ(c.GetOverrideTextLength(), 3);
}

// The font field has 32 bytes, one of them for the terminator, so a 40 byte name is cut to 31.
TEST(CoteFontName, KeepsAtMostThirtyOneBytes)
{
    CCote3Points c;
    EXPECT_STREQ(c.GetFontName(), "Arial");
    const std::string longName(40, 'x');
    c.SetFontName(longName.c_str());
    EXPECT_EQ(std::string(c.GetFontName()), std::string(31, 'x'));
}

// What the user types goes into the fields as Windows-1252, whole or not at all: a name or
// a text the fields cannot hold leaves the stored one as it was.
TEST(CoteTypedTexts, StoredInTheCodePageOrRefusedWhole)
{
    struct Case {
        const char* what;
        std::string typed;
        bool stored;
        std::string bytes;  // in the field once stored
    };
    // 31 accented letters are 62 bytes of UTF-8 but fill the font field exactly.
    std::string e31;
    for (int k = 0; k < 31; ++k)
        e31 += "é";
    // A name that is too long is cut to 31 bytes and still counts as stored; only a character
    // missing from the code page is refused. The literal after \xC9 is split because the following
    // c is a hex digit and would join the escape.
    const Case fonts[] = {
        {"accented", "Écriture", true, "\xC9" "criture"},
        {"31 accented letters", e31, true, std::string(31, '\xE9')},
        {"32 letters: the field keeps 31", std::string(32, 'x'), true, std::string(31, 'x')},
        {"a letter the code page lacks", "Ω Sans", false, ""},
    };
    for (const Case& c : fonts) {
        CCote2Points dim;
        CTexte text;
        // The names are captured before the call, so the refused case compares with what each
        // object really held instead of assuming a default.
        const std::string dimBefore = dim.GetFontName(), textBefore = text.GetFontName();
        EXPECT_EQ(dim.SetFontNameUtf8(c.typed), c.stored) << c.what;
        EXPECT_EQ(text.SetFontNameUtf8(c.typed), c.stored) << c.what;
        EXPECT_EQ(std::string(dim.GetFontName()), c.stored ? c.bytes : dimBefore) << c.what;
        EXPECT_EQ(std::string(text.GetFontName()), c.stored ? c.bytes : textBefore) << c.what;
        if (c.stored) {
            // Compared with the converted stored bytes rather than the typed name, because the 32
            // letter name comes back one letter shorter.
            EXPECT_EQ(dim.GetFontNameUtf8(), platform::Cp1252ToUtf8(c.bytes)) << c.what;
            EXPECT_EQ(text.GetFontNameUtf8(), platform::Cp1252ToUtf8(c.bytes)) << c.what;
        }
    }
    // These texts use one byte for each character in the field. The euro sign, three bytes in
    // UTF-8, is stored as 0x80.
    const Case texts[] = {
        {"accented", "côté", true, "c\xF4t\xE9"},
        {"euro sign", "12 €", true, "12 \x80"},
        {"a sign the code page lacks", "≈ 3", false, ""},
    };
    using Get = std::string (CCote::*)() const;
    using Set = bool (CCote::*)(const std::string&);
    using Raw = const char* (CCote::*)() const;
    const struct {
        const char* field;
        Get get;
        Set set;
        Raw raw;
    } fields[] = {
        {"override", &CCote::GetOverrideTextUtf8, &CCote::SetOverrideTextUtf8, &CCote::GetOverrideText},
        {"prefix", &CCote::GetPrefixUtf8, &CCote::SetPrefixUtf8, &CCote::GetPrefix},
        {"suffix", &CCote::GetSuffixUtf8, &CCote::SetSuffixUtf8, &CCote::GetSuffix},
    };
    for (const auto& f : fields)
        for (const Case& c : texts) {
            CCote2Points dim;
            // Each case starts from a known text, so a refusal that cleared or partly overwrote
            // the field would show.
            ASSERT_TRUE((dim.*f.set)("avant"));
            EXPECT_EQ((dim.*f.set)(c.typed), c.stored) << f.field << ", " << c.what;
            EXPECT_STREQ((dim.*f.raw)(), c.stored ? c.bytes.c_str() : "avant") << f.field << ", " << c.what;
            EXPECT_EQ((dim.*f.get)(), c.stored ? c.typed : "avant") << f.field << ", " << c.what;
        }
}

// ---- Stored form ----

TEST(CoteCommonPart, SizesAndLayout)
{
    CCote2Points linear;
    CCoteRayon radius;
    CCote3Points angular;
    EXPECT_EQ(linear.GetCommonDataSize(), 84);
    // The type's own parts add up too: 76 is one int and nine doubles for the linear type, and 100
    // is one int and twelve doubles for the angular one.
    EXPECT_EQ(linear.GetDataSize(), 84 + 76);
    EXPECT_EQ(radius.GetDataSize(), 84 + 80);
    EXPECT_EQ(angular.GetDataSize(), 84 + 100);

    linear.SetValue(12.5);
    linear.SetDecimals(3);
    linear.SetViewType(2);
    linear.SetTextSize(5.0);
    const std::uint8_t style[4] = {1, 0, 0, 1};
    linear.SetStyleFlags(style);
    linear.SetOverrideText(2, "ov");
    linear.SetPrefix(1, "p");
    linear.SetSuffix(3, "suf");
    EXPECT_EQ(linear.GetCommonDataSize(), 84 + 2 + 1 + 3);

    platform::Archive ar;
    linear.SerializeCommon(ar);
    // The texts add 2 + 1 + 3 bytes to the fixed 84. The reads below must follow the written order
    // exactly, since the archive holds no field names.
    ASSERT_EQ(ar.Size(), 90u);
    platform::Archive in(ar.Bytes());
    EXPECT_EQ(in.ReadDouble(), 12.5);
    EXPECT_EQ(in.ReadInt32(), 3);
    EXPECT_EQ(in.ReadInt32(), 2);
    char font[32];
    in.Read(font, 32);
    EXPECT_STREQ(font, "Arial");
    EXPECT_EQ(in.ReadDouble(), 5.0);
    // The style flags are bytes in memory but take a 32 bit integer each in the stored form.
    EXPECT_EQ(in.ReadInt32(), 1);
    EXPECT_EQ(in.ReadInt32(), 0);
    EXPECT_EQ(in.ReadInt32(), 0);
    EXPECT_EQ(in.ReadInt32(), 1);
    EXPECT_EQ(in.ReadInt32(), 2);
    EXPECT_EQ(in.ReadByte(), 'o');
    EXPECT_EQ(in.ReadByte(), 'v');
    EXPECT_EQ(in.ReadInt32(), 1);
    EXPECT_EQ(in.ReadByte(), 'p');
    EXPECT_EQ(in.ReadInt32(), 3);
}

// The common part as a file could hold it.
std::vector<uint8_t> CommonPart(int32_t overrideLength, const std::vector<int32_t>& style,
                                const std::string& tail = "")
{
    platform::Archive ar;
    ar.WriteDouble(3.0);
    ar.WriteInt32(1);
    ar.WriteInt32(0);
    char font[32] = "Helv";
    font[20] = 'z';  // bytes after the terminator are kept
    ar.Write(font, 32);
    ar.WriteDouble(2.0);
    for (int32_t s : style)
        ar.WriteInt32(s);
    ar.WriteInt32(overrideLength);
    ar.Write(tail.data(), tail.size());
    return ar.TakeBytes();
}

// Non-zero style values, even negative ones, read as 1, and a length of zero or less reads as no
// text.
TEST(CoteCommonPart, ReadingNormalisesStylesAndLengths)
{
    std::vector<uint8_t> bytes = CommonPart(-7, {5, 0, -1, 0});
    platform::Archive more;
    more.WriteInt32(0);  // prefix length 0
    more.WriteInt32(2);  // suffix "xy"
    more.Write("xy", 2);
    bytes.insert(bytes.end(), more.Bytes().begin(), more.Bytes().end());

    CCote3Points c;
    platform::Archive in(bytes);
    c.SerializeCommon(in);
    ASSERT_FALSE(in.Failed());
    // Nothing may be left over: the override length of -7 must not consume or skip bytes, or the
    // prefix and suffix lengths would be read from the wrong place.
    EXPECT_EQ(in.Remaining(), 0u);
    std::uint8_t style[4];
    c.GetStyleFlags(style);
    EXPECT_EQ(style[0], 1);
    EXPECT_EQ(style[1], 0);
    EXPECT_EQ(style[2], 1);
    EXPECT_EQ(c.GetOverrideText(), nullptr);
    EXPECT_EQ(c.GetPrefix(), nullptr);
    EXPECT_STREQ(c.GetSuffix(), "xy");
    EXPECT_STREQ(c.GetFontName(), "Helv");
    EXPECT_EQ(c.GetCommonDataSize(), 86);

    // Written back, the font field comes out byte for byte.
    platform::Archive out;
    c.SerializeCommon(out);
    // The font starts at 16, after the value (8), decimals (4) and view type (4). Comparing the
    // full 32 bytes catches a writer that copies only up to the terminator and loses the z.
    EXPECT_EQ(0, std::memcmp(out.Bytes().data() + 16, bytes.data() + 16, 32));
}

TEST(CoteCommonPart, HostileTextLengthsAreRefused)
{
    // Only 3 bytes follow the length, so each of these promises more than the archive holds. 5 is
    // the near miss, and 0x7FFFFFFF is the largest 32 bit value.
    for (int32_t length : {0x7FFFFFFF, 5, 1 << 20}) {
        CCote2Points c;
        std::vector<uint8_t> bytes = CommonPart(length, {0, 0, 0, 0}, "abc");
        platform::Archive in(bytes);
        c.SerializeCommon(in);
        EXPECT_TRUE(in.Failed()) << length;
        EXPECT_EQ(c.GetOverrideText(), nullptr);
    }
    // Truncated inside the fixed part.
    CCote2Points c;
    std::vector<uint8_t> bytes = CommonPart(0, {0, 0, 0, 0});
    // The font field covers bytes 16 to 47, so a cut at 40 falls inside it.
    bytes.resize(40);
    platform::Archive in(bytes);
    c.SerializeCommon(in);
    EXPECT_TRUE(in.Failed());
}

// ---- Records ----

std::unique_ptr<CEntite> RoundTrip(CEntite& e, std::vector<uint8_t>* keep = nullptr)
{
    platform::Archive ar;
    e.SerializeRecord(ar, 3, 0);
    // The copy has to be made before TakeBytes below hands the buffer to the reading archive.
    if (keep != nullptr)
        *keep = ar.Bytes();
    platform::Archive in(ar.TakeBytes());
    std::unique_ptr<CEntite> back = CEntite::ReadRecord(in, 3, 0);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(in.Remaining(), 0u);
    return back;
}

TEST(CoteRecord, LinearRoundTrip)
{
    CCote2Points c;
    c.SetOrientation(2);
    const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, t[3] = {7, 8, 9};
    c.SetPoints(a, b);
    c.SetTextPosition(t);
    c.SetPrefix(1, "L");
    // No display cache is built in this test, so the points are not measured and 99 stays. Reading
    // it back shows that loading keeps the stored value as well.
    c.SetValue(99.0);
    std::vector<uint8_t> bytes;
    std::unique_ptr<CEntite> back = RoundTrip(c, &bytes);
    ASSERT_NE(back, nullptr);
    // Must hold before the static_cast below, which does not check the type itself.
    ASSERT_EQ(back->GetType(), kEntCote2Points);
    // One chunk: the dimensions do not store their cache.
    EXPECT_EQ(bytes.size(), 100u + 4 + 8 + 85 + 76);
    auto* r = static_cast<CCote2Points*>(back.get());
    EXPECT_EQ(r->GetOrientation(), 2);
    // The points lie in one array of x, y, z triples, so index 4 is the y of the second point.
    EXPECT_EQ(r->GetPoints()[4], 5.0);
    EXPECT_EQ(r->GetTextPosition()[2], 9.0);
    EXPECT_STREQ(r->GetPrefix(), "L");
    EXPECT_EQ(r->GetValue(), 99.0);
    EXPECT_EQ(r->GetDisplayCache(), nullptr);
    // The handle is rebuilt at the text position.
    ASSERT_EQ(r->GetHandleSet()->GetCount(), 1);
    EXPECT_EQ(r->GetHandleSet()->handles[0].x, 7.0);
    EXPECT_EQ(r->GetHandleSet()->handles[0].kind, 0);
}

TEST(CoteRecord, RadiusRoundTripAndFullCircleFlag)
{
    CCoteRayon c;
    c.SetMode(4);
    const double centre[3] = {1, 2, 0}, t[3] = {20, 5, 0};
    c.SetCentre(centre);
    c.SetRadius(7.5);
    c.SetAngles(10.0, 80.0);
    c.SetFullCircle(0);
    c.SetTextPosition(t);
    std::vector<uint8_t> bytes;
    std::unique_ptr<CEntite> back = RoundTrip(c, &bytes);
    ASSERT_NE(back, nullptr);
    auto* r = static_cast<CCoteRayon*>(back.get());
    EXPECT_EQ(r->GetMode(), 4);
    EXPECT_EQ(r->GetCentre()[1], 2.0);
    EXPECT_EQ(r->GetRadius(), 7.5);
    EXPECT_EQ(r->GetAngles()[0], 10.0);
    EXPECT_EQ(r->GetAngles()[1], 80.0);
    EXPECT_EQ(r->IsFullCircle(), 0);
    EXPECT_EQ(r->GetHandleSet()->handles.at(0).x, 20.0);

    // The flag is stored as an int at offset 36 after the common part; any
    // non-zero value reads back as 1.
    const size_t flagAt = 100 + 4 + 8 + 84 + 36;
    // The flag was written as 0, so changing this one byte is enough to make the integer non-zero.
    bytes[flagAt] = 7;
    platform::Archive in(bytes);
    std::unique_ptr<CEntite> again = CEntite::ReadRecord(in, 3, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<CCoteRayon*>(again.get())->IsFullCircle(), 1);
}

TEST(CoteRecord, AngularRoundTrip)
{
    CCote3Points c;
    c.SetMode(1);
    const double v[3] = {1, 1, 0}, e1[3] = {5, 1, 0}, e2[3] = {1, 9, 0}, t[3] = {6, 6, 0};
    c.SetPoints(v, e1, e2);
    c.SetTextPosition(t);
    c.SetSuffix(1, "d");
    std::unique_ptr<CEntite> back = RoundTrip(c);
    ASSERT_NE(back, nullptr);
    auto* r = static_cast<CCote3Points*>(back.get());
    EXPECT_EQ(r->GetMode(), 1);
    // Nine values are three points of three coordinates: v, e1 and e2.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(r->GetPoints()[i], c.GetPoints()[i]);
    EXPECT_EQ(r->GetTextPosition()[1], 6.0);
    EXPECT_STREQ(r->GetSuffix(), "d");
}

TEST(CoteRecord, TruncatedAndHostileRecordsAreRefused)
{
    CCote3Points c;
    c.SetOverrideText(4, "abcd");
    platform::Archive ar;
    c.SerializeRecord(ar, 3, 0);
    const std::vector<uint8_t> bytes = ar.TakeBytes();

    // Cut anywhere inside the type data: refused, never a crash.
    for (size_t cut = 112; cut < bytes.size(); cut += 7) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
        platform::Archive in(part);
        EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr) << cut;
        EXPECT_TRUE(in.Failed()) << cut;
    }
    // An override length far beyond the record.
    std::vector<uint8_t> hostile = bytes;
    // 112 bytes come before the type data, and the override length is 72 bytes into the common
    // part, after value, decimals, view type, font, size and style.
    const size_t lengthAt = 100 + 4 + 8 + 72;
    hostile[lengthAt] = 0xFF;
    hostile[lengthAt + 1] = 0xFF;
    hostile[lengthAt + 2] = 0xFF;
    // With the low byte first, the four bytes make 0x7FFFFFFF, the largest positive length. It
    // passes a test for negative lengths, so it has to be checked against the bytes that remain.
    hostile[lengthAt + 3] = 0x7F;
    platform::Archive in(hostile);
    EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr);
    EXPECT_TRUE(in.Failed());
}

TEST(CoteRecord, TheBaseTypeIsNeverLoaded)
{
    EXPECT_EQ(CreateEntityForType(kEntCote), nullptr);
    EXPECT_NE(CreateEntityForType(kEntCote2Points), nullptr);
    EXPECT_NE(CreateEntityForType(kEntCoteRayon), nullptr);
    EXPECT_NE(CreateEntityForType(kEntCote3Points), nullptr);

    // A record of type 200 is skipped by its size; the next one is read.
    CCote2Points c;
    platform::Archive ar;
    c.SerializeRecord(ar, 3, 0);
    std::vector<uint8_t> first = ar.Bytes();
    first[0] = 200;
    CCoteRayon next;
    platform::Archive ar2;
    next.SerializeRecord(ar2, 3, 0);
    first.insert(first.end(), ar2.Bytes().begin(), ar2.Bytes().end());
    platform::Archive in(first);
    // A null result has two meanings: a skipped record leaves the archive usable, while a refused
    // one marks it failed. A caller must ask Failed() before reading on.
    EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr);
    ASSERT_FALSE(in.Failed());
    std::unique_ptr<CEntite> second = CEntite::ReadRecord(in, 3, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetType(), kEntCoteRayon);
}

TEST(CoteCopy, CloneKeepsEverythingAndOwnsItsTexts)
{
    CCote2Points c;
    UseBoxFont(c, 2, 4.0);
    const double a[3] = {0, 0, 0}, b[3] = {30, 0, 0}, t[3] = {15, 10, 0};
    c.SetPoints(a, b);
    c.SetTextPosition(t);
    c.SetPrefix(2, "ab");
    c.SetViewType(5);
    c.BuildDisplayCache();
    // Copied after the build, so the copy should come with a display cache and a handle set of its
    // own.
    CCote2Points copy(c);
    // Changing the original replaces its prefix and drops its cache. The copy must notice neither,
    // which it could not manage if it shared them.
    c.SetPrefix(2, "cd");
    EXPECT_STREQ(copy.GetPrefix(), "ab");
    EXPECT_EQ(copy.GetViewType(), 5);
    ASSERT_NE(copy.GetDisplayCache(), nullptr);
    // The four visible characters a, b, 3 and 0 give one group each; the other five belong to the
    // rest of the dimension drawing.
    EXPECT_EQ(copy.GetDisplayCache()->GetGroupCount(), 5 + 4);  // "ab 30": the space has no contour
    EXPECT_EQ(copy.GetHandleSet()->GetCount(), 1);
}

}  // namespace
