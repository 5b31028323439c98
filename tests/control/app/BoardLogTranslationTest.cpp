// The board memory log's records decoded into readable lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/app/BoardLogTranslation.h"

namespace rastor {
namespace {

const float kSteps[3] = {1600.0f, 800.0f, 400.0f};

// A record as the board writes it: the colon, the kind at 2, D at 7, each byte two digits at
// base+2, base+5, base+8, least significant first.
std::string Record(char kind, char d, const std::vector<uint32_t>& wide, uint32_t t)
{
    const size_t length = kind == '3' ? 114 : 87;
    std::string r(length, '.');
    r[0] = ':';
    r[2] = kind;
    r[7] = d;
    auto put = [&r](size_t base, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", (value >> (8 * i)) & 0xFF);
            r[base + 2 + size_t(i) * 3] = two[0];
            r[base + 3 + size_t(i) * 3] = two[1];
        }
    };
    for (size_t i = 0; i < wide.size(); ++i)
        put(7 + i * 9, wide[i], 3);
    put(kind == '3' ? 88 : 61, t, 2);
    return r;
}

TEST(BoardLogTranslation, RecordKindsAndLabels)
{
    const std::vector<uint32_t> nine = {160000, 8000, 400, 11, 12, 13, 21, 22, 23};
    const std::vector<uint32_t> six(nine.begin(), nine.begin() + 6);
    const struct {
        std::string record;
        const char* line;
    } table[] = {
        {Record('3', '1', nine, 500),
         "Com a,x100.00,y 10.00,z  1.00,vx 11.00,vy 12.00,vz 13.00,t500.00,ax 21.00,ay 22.00,az 23.00\n"},
        {Record('3', '0', nine, 0),
         "Com d,x100.00,y 10.00,z  1.00,vx 11.00,vy 12.00,vz 13.00,t  0.00,ax 21.00,ay 22.00,az 23.00\n"},
        {Record('2', '1', six, 65535), "Com A,x100.00,y 10.00,z  1.00,vx 11.00,vy 12.00,vz 13.00,t65535.00\n"},
        {Record('2', 'C', six, 1), "Com P,x100.00,y 10.00,z  1.00,vx 11.00,vy 12.00,vz 13.00,t  1.00\n"},
        {Record('2', '7', six, 1), "Com D,x100.00,y 10.00,z  1.00,vx 11.00,vy 12.00,vz 13.00,t  1.00\n"},
        // Three FF bytes are the largest unsigned value, never -1.
        {Record('2', '1', {0, 0, 0, 0xFFFFFF, 0, 0}, 0),
         "Com A,x  0.00,y  0.00,z  0.00,vx16777215.00,vy  0.00,vz  0.00,t  0.00\n"},
        // Other kinds are skipped; nothing before the first colon counts.
        {"garbage:1....................", ""},
        {"", ""},
        {"no colon at all, 3 2 1", ""},
    };
    for (const auto& row : table)
        EXPECT_EQ(TranslateBoardLog(row.record, kSteps), row.line) << row.record;
}

TEST(BoardLogTranslation, RecordsFollowEachOther)
{
    const std::vector<uint32_t> six = {1600, 0, 0, 1, 2, 3};
    // A skipped record is 22 characters long; the records behind it are found again.
    const std::string text = ":9" + std::string(20, '-') + Record('2', '1', six, 7) + "\r\n" +
                             Record('3', '1', {0, 0, 0, 0, 0, 0, 0, 0, 0}, 9);
    int pumped = 0;
    const std::string out = TranslateBoardLog(text, kSteps, [&pumped] { ++pumped; });
    EXPECT_EQ(out, "Com A,x  1.00,y  0.00,z  0.00,vx  1.00,vy  2.00,vz  3.00,t  7.00\n"
                   "Com a,x  0.00,y  0.00,z  0.00,vx  0.00,vy  0.00,vz  0.00,t  9.00,ax  0.00,ay  0.00,az  0.00\n");
    EXPECT_GE(pumped, 3);   // the windows are served during the translation
}

TEST(BoardLogTranslation, RecordCutShortIsNotDecoded)
{
    const std::string whole = Record('3', '1', {1, 2, 3, 4, 5, 6, 7, 8, 9}, 10);
    // The last digit read is at 94: every shorter text stops before the time field's end.
    for (size_t length : {size_t(3), size_t(8), size_t(40), size_t(94)})
        EXPECT_EQ(TranslateBoardLog(std::string_view(whole).substr(0, length), kSteps), "") << length;
    EXPECT_NE(TranslateBoardLog(std::string_view(whole).substr(0, 95), kSteps), "");
    EXPECT_EQ(TranslateBoardLog(":", kSteps), "");
    EXPECT_EQ(TranslateBoardLog(":3", kSteps), "");
}

TEST(BoardLogTranslation, HexDigitsAndFields)
{
    const struct {
        char c;
        int value;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'G', 16}, {'g', 16}, {' ', 16}};
    for (const auto& d : digits)
        EXPECT_EQ(HexDigitValue(d.c), d.value) << d.c;

    const struct {
        const char* text;
        bool wide;
        bool ok;
        uint32_t value;
    } fields[] = {
        {"..FF FF FF", true, true, 0xFFFFFF},
        {"..a0 00 00", true, true, 160},       // lower-case digits count
        {"..G0 00 00", true, true, 0},         // 16 x 16 kept in 8 bits
        {"..01 02 03", true, true, 0x030201},  // least significant first
        {"..01 02 0", true, false, 0},         // the last digit is past the text
        {"..34 12", false, true, 0x1234},
        {"..34 1", false, false, 0},
    };
    for (const auto& f : fields) {
        uint32_t value = 99;
        const bool ok = f.wide ? ParseHex24(f.text, 0, value) : ParseHex16(f.text, 0, value);
        EXPECT_EQ(ok, f.ok) << f.text;
        EXPECT_EQ(value, f.value) << f.text;
    }
}

}  // namespace
}  // namespace rastor
