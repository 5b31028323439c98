/*
 * Checks the text entity from its stored bytes to its drawn pixels. The helpers build a CTexte,
 * lay it out into its display cache and flatten that cache to a list of coordinates, which the
 * tests compare with positions worked out by hand. Layout takes outlines from a vector font file
 * when the font folder has one of that name, and otherwise from a TrueType family. Tests that
 * change the font folder setting or the refusal callback put them back, since both live in the
 * application services that the other tests use too.
 */
#include "editor/entities/Texte.h"

#include "TexteTestSupport.h"
#include "editor/entities/Palette.h"
#include "platform/base/Archive.h"
#include "platform/base/Paths.h"
#include "platform/gfx/DeviceContext.h"
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>

#include "tests/platform/base/HostileFiles.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using texttest::ScopedRoot;
using texttest::TempDir;

// The insertion point (5, 7, 2) and the default size 10 are the base of the coordinates expected
// below: a capital in a vector font stands on y = 7 and reaches y = 17. A null text skips SetText,
// leaving the entity with no text at all.
std::unique_ptr<CTexte> MakeText(const char* text, const char* font = "ROMANS", double size = 10.0)
{
    auto t = std::make_unique<CTexte>();
    t->SetFontName(font);
    t->SetSize(size);
    t->SetPosition(5.0, 7.0, 2.0);
    if (text != nullptr)
        t->SetText(static_cast<int>(std::strlen(text)), text);
    return t;
}

// Builds the cache only when there is none, so a test sees what a setter left in place. The
// reference is into the text's own cache and must not be used after a setter that drops it.
const CCacheAffichage& Cache(CTexte& t)
{
    if (t.GetDisplayCache() == nullptr)
        t.BuildDisplayCache();
    return *t.GetDisplayCache();
}

// Flattens groups and polylines in cache order to x, y, z triples, which is why the loops over the
// result step by 3. Two layouts can be compared point by point only if their sizes match, so the
// callers check that first.
std::vector<double> AllPoints(CTexte& t)
{
    std::vector<double> out;
    const CCacheAffichage& c = Cache(t);
    for (int g = 0; g < c.GetGroupCount(); ++g)
        for (const CachePolyline& pl : c.GetGroup(g).polylines)
            out.insert(out.end(), pl.points.begin(), pl.points.end());
    return out;
}

// Writes the text's own data alone, without the common record around it, so offsets in the result
// count from the position field.
std::vector<std::uint8_t> ChunkOf(CTexte& t)
{
    platform::Archive ar;
    t.SerializeData(ar, 3, 0);
    return ar.Bytes();
}

// AfterSerialize has to follow SerializeData, as the reader of a full record would do it, so that
// state derived from the stored fields is up to date. It runs after a failed read too, and the
// caller learns of the failure only through the optional flag.
std::unique_ptr<CTexte> ReadChunk(const std::vector<std::uint8_t>& bytes, int major, int minor,
                                  bool* failed = nullptr)
{
    auto t = std::make_unique<CTexte>();
    platform::Archive in(bytes);
    t->SerializeData(in, major, minor);
    t->AfterSerialize();
    if (failed != nullptr)
        *failed = in.Failed();
    return t;
}

// ------------------------------------------------------------------ record

TEST(TexteRecord, NewTextHasTheDefaults)
{
    // With no text the data is 24 (position) + 4 (length) + 32 (font) + 8 (size) + 4 (style) + 128
    // (matrix) = 200 bytes; each character adds one.
    CTexte t;
    EXPECT_EQ(t.GetType(), kEntTexte);
    EXPECT_STREQ(t.GetFontName(), "Times New Roman");
    EXPECT_EQ(t.GetSize(), 36.0);
    EXPECT_EQ(t.GetText(), nullptr);
    EXPECT_EQ(t.GetStyle(), 0);
    EXPECT_TRUE(t.IsIdentityPlacement());
    EXPECT_EQ(t.GetDisplayCache(), nullptr);
    EXPECT_EQ(t.GetDataSize(), 200);
}

TEST(TexteRecord, ChunkOfFiveCharactersIs205BytesInFieldOrder)
{
    auto t = MakeText("Hello");
    // Flags 1 and 3 set give the style 2 + 8 = 10 that is read back below.
    std::uint8_t style[4] = {0, 1, 0, 1};
    t->SetStyleFlags(style);
    EXPECT_EQ(t->GetDataSize(), 205);
    const auto bytes = ChunkOf(*t);
    ASSERT_EQ(bytes.size(), 205u);
    platform::Archive in(bytes);
    EXPECT_EQ(in.ReadDouble(), 5.0);
    EXPECT_EQ(in.ReadDouble(), 7.0);
    EXPECT_EQ(in.ReadDouble(), 2.0);
    EXPECT_EQ(in.ReadInt32(), 5);
    char text[5];
    in.Read(text, 5);
    EXPECT_EQ(std::string(text, 5), "Hello");
    char font[32];
    in.Read(font, 32);
    EXPECT_STREQ(font, "ROMANS");
    EXPECT_EQ(in.ReadDouble(), 10.0);
    EXPECT_EQ(in.ReadInt32(), 10);
    // Elements 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix, so this expects the identity.
    // Its 128 bytes end the chunk, and nothing may remain after them.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(in.ReadDouble(), i % 5 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(TexteRecord, RoundTripKeepsEveryByteOfTheFontField)
{
    // The last character lies outside ASCII and must come back as the same single byte, not
    // converted to another encoding.
    auto t = MakeText("Ab\xE9");
    auto bytes = ChunkOf(*t);
    // Bytes after the terminator of the name travel with the field.
    bytes[24 + 4 + 3 + 20] = 'x';
    // Offset 20 in the font field is beyond "ROMANS" and its terminator, which fill bytes 0 to 6.
    // The name therefore reads the same, yet writing must give back the whole 32-byte field and
    // not just the name.
    auto back = ReadChunk(bytes, 3, 0);
    EXPECT_EQ(back->GetTextLength(), 3);
    EXPECT_STREQ(back->GetText(), "Ab\xE9");
    EXPECT_STREQ(back->GetFontName(), "ROMANS");
    EXPECT_EQ(ChunkOf(*back), bytes);
}

TEST(TexteRecord, LegacySizeIsConvertedOnlyForVersionOneZero)
{
    // The size 10 is read as 10 x 96 x 25.4 / 5184 = 4.7037 for version 1.0. Versions 1.1 and 0.0
    // are in the loop to show that neither the major nor the minor number decides alone.
    auto t = MakeText("A", "ROMANS", 10.0);
    const auto bytes = ChunkOf(*t);
    EXPECT_NEAR(ReadChunk(bytes, 1, 0)->GetSize(), 10.0 * 96 * 25.4 / 5184, 1e-12);
    EXPECT_NEAR(ReadChunk(bytes, 1, 0)->GetSize(), 4.7037037037, 1e-9);
    for (auto [major, minor] : {std::pair{1, 1}, {2, 0}, {3, 0}, {0, 0}})
        EXPECT_EQ(ReadChunk(bytes, major, minor)->GetSize(), 10.0) << major << "." << minor;
}

TEST(TexteRecord, IdentityFlagComesFromTheStoredMatrix)
{
    auto t = MakeText("H");
    auto bytes = ChunkOf(*t);
    EXPECT_TRUE(ReadChunk(bytes, 3, 0)->IsIdentityPlacement());

    // The matrix starts at 72 + n; its element [0][3] is the fourth double.
    const size_t at = 72 + 1 + 3 * 8;
    // The smallest double above zero: the flag must come from an exact comparison, as a test with
    // a tolerance would still call this matrix the identity.
    double tiny = std::nextafter(0.0, 1.0);
    std::memcpy(&bytes[at], &tiny, 8);
    auto moved = ReadChunk(bytes, 3, 0);
    EXPECT_FALSE(moved->IsIdentityPlacement());
    // The outlines are mapped through the matrix (the shift is too small to
    // see, but a big one shows the mapping is applied).
    double big = 100.0;
    std::memcpy(&bytes[at], &big, 8);
    auto shifted = ReadChunk(bytes, 3, 0);
    const auto p0 = AllPoints(*t);
    const auto p1 = AllPoints(*shifted);
    ASSERT_EQ(p0.size(), p1.size());
    ASSERT_FALSE(p0.empty());
    // Element [0][3] is the x translation, so only x moves, by 100, and y stays.
    for (size_t i = 0; i < p0.size(); i += 3) {
        EXPECT_NEAR(p1[i], p0[i] + 100.0, 1e-9);
        EXPECT_NEAR(p1[i + 1], p0[i + 1], 1e-9);
    }
}

TEST(TexteRecord, TruncatedOrHostileChunkIsRefused)
{
    auto t = MakeText("Hello");
    const auto bytes = ChunkOf(*t);
    // The cuts fall in the position (0, 10), in the length (27), right after it (28), in the
    // matrix (100, as it starts at 77 here) and one byte before the end.
    for (size_t cut : {size_t{0}, size_t{10}, size_t{27}, size_t{28}, size_t{100}, bytes.size() - 1}) {
        bool failed = false;
        ReadChunk(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut), 3, 0, &failed);
        EXPECT_TRUE(failed) << cut;
    }
    // Besides negative and huge lengths, 6 is only one more than the real 5: the text itself can
    // be read, but every later field shifts by one byte and the matrix runs out at its end. The
    // text must be absent then too, so a failed read leaves no half-read content behind.
    for (std::int32_t n : {-1, 1 << 30, 0x7FFFFFFF, 6}) {
        auto bad = bytes;
        std::memcpy(&bad[24], &n, 4);
        bool failed = false;
        auto r = ReadChunk(bad, 3, 0, &failed);
        EXPECT_TRUE(failed) << n;
        EXPECT_EQ(r->GetText(), nullptr);
    }
}

// Writing a record builds the cache when it is missing and stores it. Reading passes over those
// bytes without keeping them, so the text is laid out afresh when it is next needed.
TEST(TexteRecord, RecordCarriesTheCacheAndComesBackWithout)
{
    auto t = MakeText("AB");
    platform::Archive ar;
    t->SerializeRecord(ar, 3, 0);
    ASSERT_NE(t->GetDisplayCache(), nullptr);
    const int cacheSize = t->GetDisplayCache()->GetSize();
    // The 202 is the text's data, 200 + 2 characters; the cache comes on top with the size it
    // reports itself.
    EXPECT_EQ(static_cast<int>(ar.Size()), 100 + 4 + 16 + 202 + cacheSize);
    platform::Archive in(ar.Bytes());
    auto back = CEntite::ReadRecord(in, 3, 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetType(), kEntTexte);
    EXPECT_EQ(back->GetDisplayCache(), nullptr);
    EXPECT_STREQ(static_cast<CTexte&>(*back).GetText(), "AB");
    // Nothing may remain: cache bytes left unread would be taken for the start of the next record.
    EXPECT_EQ(in.Remaining(), 0u);
}

// ------------------------------------------------------------------ setters

TEST(TexteSetters, StylePacksAndUnpacks)
{
    CTexte t;
    // Flag i is bit i of the style: bold 1, italic 2, and the last flag 8. Bold and italic give 3.
    const std::uint8_t boldItalic[4] = {1, 1, 0, 0};
    t.SetStyleFlags(boldItalic);
    EXPECT_EQ(t.GetStyle(), 3);
    const std::uint8_t strike[4] = {0, 0, 0, 1};
    // The whole set is replaced, so the earlier bold and italic are gone and 8 is left.
    t.SetStyleFlags(strike);
    EXPECT_EQ(t.GetStyle(), 8);
    std::uint8_t out[4];
    t.GetStyleFlags(out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 1);
    // The single setters touch only their own bit: 8 + 1 + 2 = 11, then 10 once bold is cleared,
    // with the 8 kept.
    t.SetBold(1);
    t.SetItalic(1);
    EXPECT_EQ(t.GetStyle(), 11);
    t.SetBold(0);
    EXPECT_EQ(t.GetStyle(), 10);
}

TEST(TexteSetters, WhichSettersDropTheCache)
{
    auto t = MakeText("A");
    // Makes sure a cache exists before each setter, so that a null cache afterwards can only come
    // from that setter.
    const auto rebuilt = [&] {
        Cache(*t);
        return t.get();
    };
    rebuilt()->SetSize(10.0);  // same value
    EXPECT_NE(t->GetDisplayCache(), nullptr);
    rebuilt()->SetFontName("ROMANS");
    EXPECT_NE(t->GetDisplayCache(), nullptr);
    // Moving the text after a layout thus leaves the old outlines in the cache; a position has to
    // be set before the cache is built for the outlines to use it.
    rebuilt()->SetPosition(1, 2, 3);  // kept, as the position is not re-laid out
    EXPECT_NE(t->GetDisplayCache(), nullptr);
    rebuilt()->SetSize(11.0);
    EXPECT_EQ(t->GetDisplayCache(), nullptr);
    rebuilt()->SetFontName("ROMAND");
    EXPECT_EQ(t->GetDisplayCache(), nullptr);
    // Bold was already off: unlike the size and the font name, this setter drops the cache even
    // when the value does not change.
    rebuilt()->SetBold(0);
    EXPECT_EQ(t->GetDisplayCache(), nullptr);
}

TEST(TexteSetters, SetTextWithLengthZeroDropsTheCacheButKeepsTheText)
{
    auto t = MakeText("AB");
    Cache(*t);
    const double before = t->GetDate();
    // Length zero is no way to clear the text: "AB" stays, and only the cache goes.
    t->SetText(0, "zz");
    EXPECT_EQ(t->GetDisplayCache(), nullptr);
    EXPECT_STREQ(t->GetText(), "AB");
    EXPECT_GE(t->GetDate(), before);
    // A null pointer is ignored even with a length given, so the old text stays here as well.
    t->SetText(3, nullptr);
    EXPECT_STREQ(t->GetText(), "AB");
}

TEST(TexteSetters, LongFontNameIsCutToThirtyOneBytes)
{
    CTexte t;
    // The stored field has 32 bytes, so 31 characters and the terminator are the most it can hold.
    const std::string longName(40, 'x');
    t.SetFontName(longName.c_str());
    EXPECT_EQ(std::strlen(t.GetFontName()), 31u);
}

TEST(TexteSetters, TransformMultipliesAndKeepsTheInsertionPoint)
{
    // These points are taken before any transform, as the reference for both steps below; each
    // Transform drops the cache, so AllPoints lays the text out again.
    auto t = MakeText("A");
    const auto before = AllPoints(*t);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A product with the identity changes no number, yet the placement counts as transformed from
    // now on, and the outlines must come out exactly equal by way of the matrix.
    t->Transform(identity);
    EXPECT_FALSE(t->IsIdentityPlacement());
    EXPECT_EQ(t->GetDisplayCache(), nullptr);
    EXPECT_EQ(AllPoints(*t), before);

    // The shift adds (3, 4) and the rotation takes (x, y) to (-y, x). Applied in this order, a
    // point at (5, 7) goes to (8, 11) and then to (-11, 8).
    const double shift[16] = {1, 0, 0, 3, 0, 1, 0, 4, 0, 0, 1, 0, 0, 0, 0, 1};
    const double rotate[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    t->Transform(shift);
    t->Transform(rotate);  // M = rotate x shift
    double m[16];
    t->GetMatrix(m);
    // The translation of the product is the shift turned by the rotation: (3, 4) becomes (-4, 3).
    // In the opposite order it would still be (3, 4), so these two values pin the order of
    // multiplication.
    EXPECT_EQ(m[3], -4.0);
    EXPECT_EQ(m[7], 3.0);
    // The insertion point is not transformed itself. The matrix is applied to outlines laid out
    // from it, and moving it too would apply the transform twice.
    EXPECT_EQ(t->GetPosition()[0], 5.0);
    const auto after = AllPoints(*t);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i += 3) {
        EXPECT_NEAR(after[i], -(before[i + 1] + 4.0), 1e-9);
        EXPECT_NEAR(after[i + 1], before[i] + 3.0, 1e-9);
    }
    t->AfterSerialize();
    EXPECT_FALSE(t->IsIdentityPlacement());
}

// ------------------------------------------------------------------ vector fonts

TEST(TexteVectorFont, ShippedFontIsFoundCaseInsensitivelyAndLaidOut)
{
    // The shipped file has its name in capitals, so finding it under "romans" depends on a lookup
    // that ignores case.
    auto t = MakeText("H", "romans");
    const CCacheAffichage& c = Cache(*t);
    // Hershey's H: three strokes, each one polyline.
    ASSERT_EQ(c.GetGroupCount(), 3);
    for (int g = 0; g < 3; ++g) {
        ASSERT_EQ(c.GetGroup(g).GetPolylineCount(), 1);
        EXPECT_EQ(c.GetGroup(g).polylines[0].kind, 1);
    }
    t->ComputeExtents();
    const double* e = t->GetExtents();
    // Capitals are one em high, standing on the base line.
    EXPECT_NEAR(e[2], 7.0, 1e-9);
    EXPECT_NEAR(e[3], 17.0, 1e-9);
    EXPECT_NEAR(e[4], 2.0, 1e-12);
    EXPECT_NEAR(e[5], 2.0, 1e-12);
    // The H starts to the right of the insertion point, as the glyph has some room on its left.
    EXPECT_GT(e[0], 5.0);
    // The size kept in the cache must match one counted afresh, since a record is written with it.
    EXPECT_EQ(c.GetSize(), c.ComputeSize());
}

TEST(TexteVectorFont, ItalicSlantsByTenDegrees)
{
    auto upright = MakeText("HA");
    auto italic = MakeText("HA");
    italic->SetItalic(1);
    const auto a = AllPoints(*upright);
    const auto b = AllPoints(*italic);
    ASSERT_EQ(a.size(), b.size());
    // The shift is tan(10°) times the height above the base line: a point at the cap height, y =
    // 17, moves 1.763 to the right, one on the base line stays, and one below it moves left.
    // Heights do not change at all.
    for (size_t i = 0; i < a.size(); i += 3) {
        const double yEm = (a[i + 1] - 7.0) / 10.0;
        EXPECT_NEAR(b[i] - a[i], 0.17632698070846498 * yEm * 10.0, 1e-9);
        EXPECT_EQ(b[i + 1], a[i + 1]);
    }
}

TEST(TexteVectorFont, SizesDifferOnlyByScaleAboutTheInsertionPoint)
{
    // Italic is included because its slant must grow with the size as well; a fixed slant would
    // break the factor of 3 between sizes 4 and 12.
    for (int italic : {0, 1}) {
        auto small = MakeText("Ag", "ROMAND", 4.0);
        auto big = MakeText("Ag", "ROMAND", 12.0);
        small->SetItalic(italic);
        big->SetItalic(italic);
        const auto a = AllPoints(*small);
        const auto b = AllPoints(*big);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i += 3) {
            // Offsets from (5, 7) are compared and not plain coordinates, as the insertion point
            // is the one place that does not scale. The z value is not scaled either.
            EXPECT_NEAR(b[i] - 5.0, 3.0 * (a[i] - 5.0), 1e-9);
            EXPECT_NEAR(b[i + 1] - 7.0, 3.0 * (a[i + 1] - 7.0), 1e-9);
            EXPECT_EQ(b[i + 2], 2.0);
        }
    }
}

TEST(TexteVectorFont, EmptyTextOrSpacesShowThePlaceholderRectangle)
{
    struct Case {
        const char* text;
        double width;  // in em
    };
    // A Hershey space of the Roman simplex font is 16 units wide (one em is 21).
    for (const Case& c : {Case{nullptr, 0.0}, Case{" ", 16.0 / 21}, Case{"  ", 32.0 / 21}}) {
        auto t = MakeText(c.text, "ROMANS", 10.0);
        const CCacheAffichage& cache = Cache(*t);
        ASSERT_EQ(cache.GetGroupCount(), 1);
        const CachePolyline& pl = cache.GetGroup(0).polylines.at(0);
        ASSERT_EQ(pl.GetPointCount(), 5);
        const double w = c.width * 10.0;
        // One em high from the insertion point, with the first corner repeated to close the
        // outline, hence five points.
        const double expected[5][2] = {{5, 7}, {5 + w, 7}, {5 + w, 17}, {5, 17}, {5, 7}};
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(pl.GetPoint(i)[0], expected[i][0], 1e-9);
            EXPECT_NEAR(pl.GetPoint(i)[1], expected[i][1], 1e-9);
            EXPECT_EQ(pl.GetPoint(i)[2], 2.0);
        }
    }
}

TEST(TexteVectorFont, CharacterWithoutGlyphIsSkippedWithoutMovingThePen)
{
    auto plain = MakeText("AB");
    // The literal is split because a hex escape takes every hex digit that follows: "\x01B" would
    // be the single character 0x1B and the B would be lost.
    auto withGap = MakeText("A\xC8\x01" "B");
    EXPECT_EQ(AllPoints(*plain), AllPoints(*withGap));
}

TEST(TexteVectorFont, FontNamesOnlySelectFilesInsideTheFontFolder)
{
    const std::string folder = CTexte::GetFontFolder();
    EXPECT_FALSE(CTexte::FindVectorFontFile(folder, "ROMANS").empty());
    EXPECT_FALSE(CTexte::FindVectorFontFile(folder, "Romans").empty());
    // Several of these would lead to a real font if joined to the folder path, so the refusal has
    // to come from the form of the name: separators of both kinds, a drive prefix and a control
    // character. "NOPE" is well formed and merely has no file.
    for (const char* name : {"", "..", "../POLICES/ROMANS", "..\\POLICES\\ROMANS", "/tmp/ROMANS",
                             "sub/ROMANS", "C:ROMANS", "ROMANS\n", "NOPE"})
        EXPECT_TRUE(CTexte::FindVectorFontFile(folder, name).empty()) << name;
    const std::string longName(300, 'a');
    EXPECT_TRUE(CTexte::FindVectorFontFile(folder, longName.c_str()).empty());
}

TEST(TexteVectorFont, FontFolderComesFromTheProfile)
{
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/Mes polices");
    std::filesystem::copy_file(texttest::ShippedRoot() + "/CFAO/POLICES/ROMANS.fnt",
                               dir.Path() + "/Mes polices/MINE.fnt");
    // The setting holds a Windows path, so the folder is converted when written here and converted
    // back by the lookup.
    GetCaoAppServices().WriteProfileString("Fontes", "Path",
                                           platform::ToWindowsPath(dir.Path() + "/Mes polices"));
    auto mine = MakeText("H", "MINE");
    // The groups are counted before the setting is deleted, since the layout has to run while the
    // profile still names this folder. The three strokes of the H show that the copy was the font
    // used.
    const int groups = Cache(*mine).GetGroupCount();
    GetCaoAppServices().GetProfile().DeleteValue("Fontes", "Path");
    EXPECT_EQ(groups, 3);
}

// Font lookups are kept between texts: they must follow the setting and the
// folder's content.
TEST(TexteFontLookup, TheFontFolderFollowsEveryChangeOfTheSetting)
{
    TempDir dir;
    for (const char* sub : {"/A", "/B"})
        std::filesystem::create_directories(dir.Path() + sub);
    std::filesystem::copy_file(texttest::ShippedRoot() + "/CFAO/POLICES/ROMANS.fnt", dir.Path() + "/B/ONLYB.fnt");
    // Folder A is visited again after B, so an answer remembered from B, or B's loaded font, would
    // show up as three groups where none are expected.
    for (const char* sub : {"/A", "/B", "/A"}) {
        GetCaoAppServices().WriteProfileString("Fontes", "Path", platform::ToWindowsPath(dir.Path() + sub));
        EXPECT_EQ(CTexte::GetFontFolder(), dir.Path() + sub);
        auto t = MakeText("H", "ONLYB");
        // In A the name is no vector font (and no TrueType family): no outline.
        EXPECT_EQ(Cache(*t).GetGroupCount(), std::string(sub) == "/B" ? 3 : 0) << sub;
    }
    GetCaoAppServices().GetProfile().DeleteValue("Fontes", "Path");
}

TEST(TexteFontLookup, FontFilesAddedOrRemovedAfterALookupAreSeen)
{
    TempDir dir;
    const std::string folder = dir.Path() + "/Polices";
    std::filesystem::create_directories(folder);
    // A folder unchanged for a while: its answers are kept.
    const auto settle = [&] {
        // An old folder time lets a lookup trust what it remembers; a folder changed only just now
        // could change again within the same time step.
        std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    };
    settle();
    EXPECT_TRUE(CTexte::FindVectorFontFile(folder, "MINE").empty());
    // The copy renews the folder's time, which must undo the remembered "not found". The path
    // returned keeps the letter case of the file on disk, not that of the name asked for.
    std::filesystem::copy_file(texttest::ShippedRoot() + "/CFAO/POLICES/ROMANS.fnt", folder + "/Mine.fnt");
    EXPECT_EQ(CTexte::FindVectorFontFile(folder, "MINE"), folder + "/Mine.fnt");
    settle();
    EXPECT_EQ(CTexte::FindVectorFontFile(folder, "mine"), folder + "/Mine.fnt");
    // This time a remembered hit has to go: returning the old path would name a file that no
    // longer exists.
    std::filesystem::remove(folder + "/Mine.fnt");
    EXPECT_TRUE(CTexte::FindVectorFontFile(folder, "MINE").empty());
    // The same folder replaced by another of the same name and time.
    settle();
    EXPECT_TRUE(CTexte::FindVectorFontFile(folder, "MINE").empty());
    // The new folder is again made to look about an hour old, so its time says little about the
    // replacement, and the "not found" remembered just before must still not be used.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(texttest::ShippedRoot() + "/CFAO/POLICES/ROMANS.fnt", folder + "/MINE.fnt");
    settle();
    EXPECT_EQ(CTexte::FindVectorFontFile(folder, "MINE"), folder + "/MINE.fnt");
}

// A font folder holding hand-made font files.
class HostileFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir.Path() + "/CFAO/POLICES");
    }
    // Header, table with the glyph of 'A' at `glyph` (or the given table
    // offset), then the glyph bytes.
    void WriteFont(const std::string& name, const std::vector<std::uint8_t>& glyph,
                   std::int32_t offsetOfA = 128 + 1024, std::int32_t magic = CTexte::kFontMagic,
                   std::int32_t version = 100)
    {
        // The layout is 4 + 4 + 120 = 128 bytes of header, then 256 offsets of 4 bytes, one per
        // character code. The glyph therefore starts at 128 + 1024 = 1152, the default offset of
        // 'A'; the other characters hold -1, meaning no glyph.
        platform::Archive ar;
        ar.WriteInt32(magic);
        ar.WriteInt32(version);
        for (int i = 0; i < 120; ++i)
            ar.WriteByte(0);
        for (int c = 0; c < 256; ++c)
            ar.WriteInt32(c == 'A' ? offsetOfA : -1);
        ar.Write(glyph.data(), glyph.size());
        std::ofstream(m_dir.Path() + "/CFAO/POLICES/" + name + ".fnt", std::ios::binary)
            .write(reinterpret_cast<const char*>(ar.Bytes().data()),
                   static_cast<std::streamsize>(ar.Size()));
    }
    static std::vector<std::uint8_t> Glyph(double advance, const std::vector<std::int32_t>& ints,
                                           int points)
    {
        // The advance comes first, then the integers, then the points, all in em. For one contour
        // of one segment the integers are contour count, segment count, segment kind and point
        // count. Since all points follow all integers, this helper only fits glyphs with at most
        // one segment that has points.
        platform::Archive ar;
        ar.WriteDouble(advance);
        for (std::int32_t v : ints)
            ar.WriteInt32(v);
        for (int i = 0; i < points; ++i) {
            ar.WriteDouble(0.1 * i);
            ar.WriteDouble(0.05 * i);
        }
        return ar.Bytes();
    }
    TempDir m_dir;
};

TEST_F(HostileFontTest, BezierSegmentsBecomeCubicEntries)
{
    // One contour, one Bezier segment of 7 points: two cubic entries.
    WriteFont("BEZ", Glyph(1.0, {1, 1, 1, 7}, 7));
    ScopedRoot root(m_dir.Path());
    // Seven points make two curves sharing the middle one: points 0 to 3 and 3 to 6.
    auto t = MakeText("A", "BEZ", 10.0);
    const CCacheAffichage& c = Cache(*t);
    ASSERT_EQ(c.GetGroupCount(), 1);
    ASSERT_EQ(c.GetGroup(0).GetPolylineCount(), 2);
    for (const CachePolyline& pl : c.GetGroup(0).polylines) {
        EXPECT_EQ(pl.kind, 2);
        EXPECT_EQ(pl.GetPointCount(), 4);
    }
    // The second curve starts at point 3, whose x is 0.3 em, so at size 10 it lies at 5 + 3 = 8.
    EXPECT_NEAR(c.GetGroup(0).polylines[1].GetPoint(0)[0], 5.0 + 0.3 * 10.0, 1e-9);
}

TEST_F(HostileFontTest, BezierCountNotOfTheFormThreeMPlusOneUsesItsWholeCurves)
{
    // A cubic needs 4 points and each further one 3 more: 0, 1 and 3 points give no curve, while 5
    // and 6 give one and leave the rest unused. The contour keeps its group even when that stays
    // empty. The file is rewritten under one name each time, so an earlier glyph must not be
    // served again.
    for (int n : {0, 1, 3, 5, 6}) {
        WriteFont("ODD", Glyph(1.0, {1, 1, 2, n}, n));
        ScopedRoot root(m_dir.Path());
        auto t = MakeText("A", "ODD", 10.0);
        const CCacheAffichage& c = Cache(*t);
        ASSERT_EQ(c.GetGroupCount(), 1) << n;
        EXPECT_EQ(c.GetGroup(0).GetPolylineCount(), n >= 4 ? (n - 1) / 3 : 0) << n;
    }
}

TEST_F(HostileFontTest, DamagedGlyphsNeitherCrashNorAllocateWithoutBound)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> glyph;
        std::int32_t offset;
    };
    // Each case spoils one field and keeps the others plausible, so the reader gets as far as the
    // damaged value. The last glyph has 6 bytes, too few even for the 8-byte advance.
    const std::vector<Case> cases = {
        {"offset past the end", Glyph(1.0, {1, 1, 0, 2}, 2), 1 << 30},
        {"offset inside the header", Glyph(1.0, {1, 1, 0, 2}, 2), 4},
        {"huge contour count", Glyph(1.0, {0x7FFFFFFF, 1, 0, 2}, 2), 128 + 1024},
        {"huge segment count", Glyph(1.0, {1, 0x7FFFFFFF, 0, 2}, 2), 128 + 1024},
        {"huge point count", Glyph(1.0, {1, 1, 0, 0x7FFFFFFF}, 2), 128 + 1024},
        {"negative counts", Glyph(1.0, {-5, -1, 0, -3}, 2), 128 + 1024},
        {"truncated glyph", std::vector<std::uint8_t>(6, 0), 128 + 1024},
    };
    for (const Case& c : cases) {
        WriteFont("EVIL", c.glyph, c.offset);
        ScopedRoot root(m_dir.Path());
        // The damaged glyph is asked for four times, so the limit on points covers repeated use as
        // well as the first read.
        auto t = MakeText("AAAA", "EVIL", 10.0);
        const CCacheAffichage& cache = Cache(*t);
        std::int64_t points = 0;
        for (int g = 0; g < cache.GetGroupCount(); ++g)
            for (const CachePolyline& pl : cache.GetGroup(g).polylines)
                points += pl.GetPointCount();
        EXPECT_LT(points, 100) << c.what;
        EXPECT_EQ(cache.GetSize(), cache.ComputeSize()) << c.what;
    }
}

// Glyphs that are each read correctly but ask for far more than a glyph holds: a 4 MiB font
// of one glyph with a million empty contours, and a glyph at the most a glyph may hold in a
// long text. What one text lays out stays bounded (about a million points, a few hundred
// thousand entries), whatever the text.
TEST_F(HostileFontTest, CraftedFontsLayOutABoundedText)
{
    // The first number is the contour count, and each of the 1,048,576 zeros after it is a contour
    // without segments.
    std::vector<std::int32_t> emptyContours(1 + 1024 * 1024, 0);
    emptyContours[0] = 1024 * 1024;
    platform::Archive full;  // 1024 contours of one 64-point polyline each
    full.WriteDouble(1.0);
    full.WriteInt32(1024);
    for (int c = 0; c < 1024; ++c) {
        full.WriteInt32(1);
        full.WriteInt32(0);
        full.WriteInt32(64);
        for (int k = 0; k < 2 * 64; ++k)
            full.WriteDouble(0.01 * k);
    }
    struct Case {
        const char* what;
        std::vector<std::uint8_t> glyph;
        int length;
        std::int64_t maxGroups;
        std::int64_t maxPoints;
    };
    // One full glyph holds 1024 x 64 = 65,536 points, so 200 of them would ask for 13,107,200. The
    // limit of 1,048,576 is reached after 16 glyphs. For the empty contours, one group of five
    // points leaves room for just the placeholder rectangle.
    const std::vector<Case> cases = {
        {"a million empty contours", Glyph(1.0, emptyContours, 0), 10, 1, 5},
        {"full glyphs in a long text", full.Bytes(), 200, 256 * 1024,
         1024 * 1024},
    };
    for (const Case& c : cases) {
        WriteFont("HUGE", c.glyph);
        ScopedRoot root(m_dir.Path());
        auto t = MakeText(std::string(static_cast<size_t>(c.length), 'A').c_str(), "HUGE", 10.0);
        const CCacheAffichage& cache = Cache(*t);
        std::int64_t points = 0;
        for (int g = 0; g < cache.GetGroupCount(); ++g)
            for (const CachePolyline& pl : cache.GetGroup(g).polylines)
                points += pl.GetPointCount();
        EXPECT_LE(cache.GetGroupCount(), c.maxGroups) << c.what;
        EXPECT_LE(points, c.maxPoints) << c.what;
    }
}

// Anything but a font in place of the drawing's font file: the text opens nothing of it
// (without waiting), is laid out from TrueType instead, and the user is told why, once.
TEST_F(HostileFontTest, FontFileThatIsNotARegularFileOrTooLargeIsToldAndNotRead)
{
    namespace zt = zephan_test_support;
    const std::string folder = m_dir.Path() + "/CFAO/POLICES";
    std::vector<std::string> told;
    // The callback refers to the local list, so it must not stay installed once this function has
    // returned; it is reset at the end.
    GetCaoAppServices().refusalTeller = [&told](const std::string& reason) { told.push_back(reason); };
    ScopedRoot root(m_dir.Path());
    ::alarm(20);
    // If opening one of these files blocked, the alarm set above would end the process after 20
    // seconds instead of leaving the run waiting.
    for (const zt::HostileFile& f : zt::MakeHostileFiles(folder, ".fnt", std::uint64_t(2) << 30)) {
        SCOPED_TRACE(f.what);
        const std::string name = std::filesystem::path(f.path).stem().string();
        told.clear();
        // The text is laid out twice, as a redraw would do, but the reason may be told only once
        // per file; the list is emptied before each file so that the count is exact.
        for (int layout = 0; layout < 2; ++layout) {
            auto t = MakeText("A", name.c_str(), 10.0);
            EXPECT_EQ(Cache(*t).GetGroupCount(), 0);
        }
        if (f.what == "missing") {
            EXPECT_TRUE(told.empty());  // no font of that name: TrueType, as always
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        // The message must name the file as well as the reason, or the user could not tell which
        // font was refused.
        EXPECT_NE(told[0].find(f.path), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(f.reason), std::string::npos) << told[0];
    }
    ::alarm(0);
    GetCaoAppServices().refusalTeller = nullptr;
}

// A font rewritten or grown while a text is laid out from it: nothing read of it is kept and
// the user is told; laid out again once the file is settled, the text has its outlines.
TEST_F(HostileFontTest, FontChangedWhileReadIsToldAndItsOutlinesDropped)
{
    namespace zt = zephan_test_support;
    std::vector<std::string> told;
    GetCaoAppServices().refusalTeller = [&told](const std::string& reason) { told.push_back(reason); };
    const std::string path = m_dir.Path() + "/CFAO/POLICES/MINE.fnt";
    ScopedRoot root(m_dir.Path());
    for (const char* change : {"grown", "rewritten"}) {
        SCOPED_TRACE(change);
        std::filesystem::copy_file(texttest::ShippedRoot() + "/CFAO/POLICES/ROMANS.fnt", path,
                                   std::filesystem::copy_options::overwrite_existing);
        told.clear();
        {
            // Just one of the two is created. Both end with this block, before the font is copied
            // back, so the second layout reads a file that nothing disturbs.
            std::unique_ptr<zt::GrowsWhileRead> grows;
            std::unique_ptr<zt::RewrittenWhileRead> rewritten;
            // The comparison goes through std::string because comparing two char pointers would
            // compare addresses, not text.
            if (change == std::string("grown"))
                grows = std::make_unique<zt::GrowsWhileRead>(path);
            else
                rewritten = std::make_unique<zt::RewrittenWhileRead>(path);
            auto t = MakeText("AB", "MINE", 10.0);
            // No groups at all, not even for a letter read before the change was noticed: a text
            // with part of its outlines would look finished.
            EXPECT_EQ(Cache(*t).GetGroupCount(), 0);
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("Le fichier " + path + " a changé pendant sa lecture."), std::string::npos) << told[0];
        std::filesystem::copy_file(texttest::ShippedRoot() + "/CFAO/POLICES/ROMANS.fnt", path,
                                   std::filesystem::copy_options::overwrite_existing);
        auto t = MakeText("AB", "MINE", 10.0);
        EXPECT_GT(Cache(*t).GetGroupCount(), 0);
        // Still one message: the successful layout adds none, and the earlier failure is not
        // remembered against the restored file.
        EXPECT_EQ(told.size(), 1u);
    }
    GetCaoAppServices().refusalTeller = nullptr;
}

TEST_F(HostileFontTest, NotAFontFileFallsBackToTrueType)
{
    // Another magic, another version, or a file shorter than eight bytes:
    // the name is then taken as a TrueType family, which this one is not.
    WriteFont("MAGIC", Glyph(1.0, {1, 1, 0, 2}, 2), 128 + 1024, 0x12345678);
    // Glyph, table and offset are the same as in a usable font, so only the version can be the
    // cause of the refusal.
    WriteFont("VERSION", Glyph(1.0, {1, 1, 0, 2}, 2), 128 + 1024, CTexte::kFontMagic, 101);
    std::ofstream(m_dir.Path() + "/CFAO/POLICES/SHORT.fnt") << "NHPZ";
    ScopedRoot root(m_dir.Path());
    for (const char* name : {"MAGIC", "VERSION", "SHORT"}) {
        auto t = MakeText("A", name, 10.0);
        EXPECT_EQ(Cache(*t).GetGroupCount(), 0) << name;
    }
}

// ------------------------------------------------------------------ TrueType

TEST(TexteTrueType, DejaVuGlyphsAreClosedChainsOfQuadraticPieces)
{
    auto t = MakeText("O", "DejaVu Sans", 10.0);
    const CCacheAffichage& c = Cache(*t);
    ASSERT_EQ(c.GetGroupCount(), 2);  // outer and inner contour of the O
    for (int g = 0; g < 2; ++g) {
        const auto& pls = c.GetGroup(g).polylines;
        ASSERT_FALSE(pls.empty());
        for (size_t i = 0; i < pls.size(); ++i) {
            // TrueType curves are quadratic, with three points, though they share kind 2 with the
            // four-point cubics of the vector fonts. Code reading the cache must go by the point
            // count to tell them apart.
            if (pls[i].kind == 2) {
                EXPECT_EQ(pls[i].GetPointCount(), 3);
            }
            // The modulo pairs the last entry with the first, so the loop checks that the contour
            // closes too. The comparison is exact: ends are shared values, not merely close ones.
            const auto& next = pls[(i + 1) % pls.size()];
            const double* end = pls[i].GetPoint(pls[i].GetPointCount() - 1);
            // Entries chain end to start, the last back to the first.
            EXPECT_EQ(end[0], next.GetPoint(0)[0]);
            EXPECT_EQ(end[1], next.GetPoint(0)[1]);
            EXPECT_EQ(end[2], 0.0);  // TrueType outlines lie at z = 0
        }
    }
    t->ComputeExtents();
    const double* e = t->GetExtents();
    // The O of DejaVu Sans rises about 0.75 em above the base line.
    EXPECT_NEAR(e[3] - 7.0, 7.5, 0.4);
    // The lower edge is slightly below the base line, as round letters overshoot it.
    EXPECT_NEAR(e[2] - 7.0, -0.15, 0.2);
}

TEST(TexteTrueType, CoordinatesAreWholeTenthsOfAMillimetre)
{
    auto t = MakeText("S", "DejaVu Sans", 7.3);
    const auto pts = AllPoints(*t);
    ASSERT_FALSE(pts.empty());
    for (size_t i = 0; i < pts.size(); i += 3) {
        // On-curve midpoints may fall on half units.
        const double ux = (pts[i] - 5.0) * 20.0;
        EXPECT_NEAR(ux, std::round(ux), 1e-6);
    }
}

TEST(TexteTrueType, SpaceAddsNoGroupButAdvancesThePen)
{
    auto ab = MakeText("II", "DejaVu Sans", 10.0);
    auto spaced = MakeText("I I", "DejaVu Sans", 10.0);
    const CCacheAffichage& a = Cache(*ab);
    const CCacheAffichage& b = Cache(*spaced);
    ASSERT_EQ(a.GetGroupCount(), 2);
    ASSERT_EQ(b.GetGroupCount(), 2);
    const double shiftA = a.GetGroup(1).polylines[0].GetPoint(0)[0];
    const double shiftB = b.GetGroup(1).polylines[0].GetPoint(0)[0];
    // DejaVu's space is 0.318 em wide: about 3.2 mm at size 10.
    EXPECT_NEAR(shiftB - shiftA, 3.2, 0.15);
}

TEST(TexteTrueType, BoldAndItalicChangeTheOutlines)
{
    auto plain = MakeText("l", "DejaVu Sans", 10.0);
    auto bold = MakeText("l", "DejaVu Sans", 10.0);
    bold->SetBold(1);
    auto italic = MakeText("l", "DejaVu Sans", 10.0);
    italic->SetItalic(1);
    plain->ComputeExtents();
    bold->ComputeExtents();
    italic->ComputeExtents();
    const double wPlain = plain->GetExtents()[1] - plain->GetExtents()[0];
    EXPECT_GT(bold->GetExtents()[1] - bold->GetExtents()[0], wPlain);
    // The letter l is a narrow upright bar, so slanting it widens its box by far more than half,
    // while a broad letter would show much less.
    EXPECT_GT(italic->GetExtents()[1] - italic->GetExtents()[0], wPlain * 1.5);
}

TEST(TexteTrueType, OutlinesFollowTheSizeOfEachText)
{
    // Outlines are kept per font and size: a second size is not served the first one's.
    auto small = MakeText("HO", "DejaVu Sans", 10.0);
    auto large = MakeText("HO", "DejaVu Sans", 20.0);
    auto again = MakeText("HO", "DejaVu Sans", 10.0);
    const std::vector<double> a = AllPoints(*small);
    const std::vector<double> b = AllPoints(*large);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i + 2 < a.size(); i += 3) {
        // Both start at (5, 7): offsets from there double, within the whole tenths.
        EXPECT_NEAR(b[i] - 5.0, 2 * (a[i] - 5.0), 0.2);
        EXPECT_NEAR(b[i + 1] - 7.0, 2 * (a[i + 1] - 7.0), 0.2);
    }
    EXPECT_EQ(AllPoints(*again), a);
}

TEST(TexteTrueType, TextsLaidOutOnSeveralThreadsAtOnceGetTheSameOutlines)
{
    // Laid out on this thread before the others start, as the reference for all four results.
    const std::vector<double> expected = AllPoints(*MakeText("Etiquette 12345", "DejaVu Sans", 3.5));
    ASSERT_FALSE(expected.empty());
    // The results have their final number before the threads start, so each thread writes only its
    // own element and the vector never moves. The index is captured by value, since the loop
    // variable changes.
    std::vector<std::vector<double>> got(4);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < got.size(); ++k)
        threads.emplace_back([&, k] {
            // Other sizes and styles at the same time fill the shared font store meanwhile.
            for (int i = 0; i < 20; ++i) {
                // The sizes of the threads overlap: 2 + 2 + 0 and 2 + 0 + 2 both ask for size 4
                // without bold, so several threads may need the same entry of the store.
                auto other = MakeText("Numero", "DejaVu Sans", 2.0 + i + k);
                other->SetBold(i % 2);
                AllPoints(*other);
            }
            got[k] = AllPoints(*MakeText("Etiquette 12345", "DejaVu Sans", 3.5));
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::vector<double>& g : got)
        EXPECT_EQ(g, expected);
}

TEST(TexteTrueType, MissingFamilyIsNotSubstituted)
{
    auto t = MakeText("Abc", "No Such Family Zq", 10.0);
    // A marker no layout would produce: if it survives ComputeExtents, the extents were left alone
    // because there were no outlines to measure.
    t->GetExtents()[0] = -42.0;
    t->ComputeExtents();
    EXPECT_EQ(Cache(*t).GetGroupCount(), 0);
    EXPECT_EQ(t->GetExtents()[0], -42.0);  // kept
    // A name that tries to leave the font folder is no vector font, and no
    // TrueType family either.
    auto evil = MakeText("Abc", "../POLICES/ROMANS", 10.0);
    EXPECT_EQ(Cache(*evil).GetGroupCount(), 0);
}

TEST(TexteTrueType, SizesBeyondTheUsualRangeStayDefined)
{
    // Nothing is asked of the shape here, only that layout returns with a consistent cache. NaN is
    // included because comparisons with it are false, so a plain range check can let it through.
    for (double size : {0.01, 0.0, -5.0, 1e9, std::nan("")}) {
        auto t = MakeText("A", "DejaVu Sans", size);
        const CCacheAffichage& c = Cache(*t);
        EXPECT_EQ(c.GetSize(), c.ComputeSize()) << size;
    }
    auto large = MakeText("A", "DejaVu Sans", 5000.0);
    EXPECT_GT(Cache(*large).GetGroupCount(), 0);
}

// ------------------------------------------------------------------ GDI

TEST(TexteGdi, InkLandsOnTheGlyphs)
{
    // "HI" in ROMANS at size 40 from (10, 10), drawn 2 px per mm with y up.
    auto t = MakeText("HI", "ROMANS", 40.0);
    // The position is changed before the first layout, as a cache built earlier would keep its
    // outlines at (5, 7).
    t->SetPosition(10.0, 10.0, 0.0);
    t->SetThickness(0.5);
    platform::gfx::ImageDC dc(200, 120);
    DeviceTransform xf;
    // This maps x to 2x and y to 119 - 2y, so the insertion point (10, 10) falls on pixel (20, 99)
    // and the cap height, y = 50, on row 19.
    xf.m0 = 2.0;
    xf.m5 = -2.0;
    xf.m7 = 119.0;
    t->DrawGDI(dc, xf);
    int ink = 0, inkOutside = 0;
    t->ComputeExtents();
    const double* e = t->GetExtents();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) {
            if (dc.PixelAt(x, y) == 0xFFFFFF)
                continue;
            // The inverse of the transform above, to compare pixels with extents in millimetres.
            // The margin of 1 mm is two pixels, for pen width and rounding.
            const double mx = x / 2.0, my = (119 - y) / 2.0;
            if (mx >= e[0] - 1 && mx <= e[1] + 1 && my >= e[2] - 1 && my <= e[3] + 1)
                ++ink;
            else
                ++inkOutside;
        }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(inkOutside, 0);
    // The left stem of the H is a vertical line at its left.
    const int stemX = static_cast<int>(e[0] * 2.0);
    int stem = 0;
    // Three columns are searched because rounding may put the stem beside the computed one. The
    // rows go from 29 to 89, y = 45 down to 15, which keeps clear of both ends of the stem.
    for (int dx = -1; dx <= 1; ++dx)
        for (int y = 119 - 2 * 45; y <= 119 - 2 * 15; ++y)
            if (dc.PixelAt(stemX + dx, y) != 0xFFFFFF)
                ++stem;
    EXPECT_GT(stem, 40);
}

TEST(TexteGdi, TrueTypeCurvesAreFlattened)
{
    auto t = MakeText("O", "DejaVu Sans", 40.0);
    t->SetPosition(10.0, 10.0, 0.0);
    platform::gfx::ImageDC dc(200, 120);
    DeviceTransform xf;
    xf.m0 = 2.0;
    xf.m5 = -2.0;
    xf.m7 = 119.0;
    t->DrawGDI(dc, xf);
    // Ink on the O's ring, none in its middle.
    t->ComputeExtents();
    const double* e = t->GetExtents();
    // The centre is half the sum of the extents, and at 2 pixels per mm the two factors cancel, so
    // the plain sum is already the pixel.
    const int cx = static_cast<int>((e[0] + e[1]));
    const int cy = 119 - static_cast<int>((e[2] + e[3]));
    EXPECT_EQ(dc.PixelAt(cx, cy), 0xFFFFFFu);
    int ring = 0;
    for (int x = 0; x < 200; ++x) {
        if (dc.PixelAt(x, cy) != 0xFFFFFF)
            ++ring;
    }
    // The middle row crosses the outer and the inner contour on the left and again on the right,
    // four crossings of at least one pixel each. An outline with missing curves would give fewer.
    EXPECT_GE(ring, 4);
}

}  // namespace
