#include "control/core/TextFields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "control/core/NcErrors.h"

namespace control {
namespace {

TEST(TextFields, ReadNumberStopsOnTheSeparator) {
    const char* text = "=  12.5;";
    int32_t pos = 0, end = 0;
    double v = 0;
    ReadNumberField(pos, text, v, end);
    EXPECT_DOUBLE_EQ(v, 12.5);
    EXPECT_EQ(text[pos], ';');
    EXPECT_EQ(end, 0);
    // At most 20 characters are taken.
    const char* longText = "123456789012345678901234";
    pos = 0;
    ReadNumberField(pos, longText, v, end);
    EXPECT_EQ(pos, 20);
    EXPECT_DOUBLE_EQ(v, 12345678901234567890.0);
    // A number at the end of the text sets the end flag.
    pos = 0;
    ReadNumberField(pos, "  -3", v, end);
    EXPECT_DOUBLE_EQ(v, -3);
    EXPECT_EQ(end, -1);
}

// Numbers must read exactly as the C library reads them in the "C" locale: converted programs
// stay byte for byte what they were.
TEST(TextFields, DecimalsReadAsTheCLibraryReadsThem) {
    struct Case {
        const char* text;
        bool number;
    };
    const Case cases[] = {
        {"12.5", true}, {"+5", true}, {"-0", true}, {".5", true}, {"-.25", true}, {"5.", true},
        {"1.2.3", true}, {"5-3", true}, {"0.1", true}, {"123456789012345", true},
        {"1234567890123456789", true}, {"0.0000000000000000000000001", true},
        {"99999999999999999999999999999999999999.5", true}, {"-", false}, {".", false},
        {"+-5", false}, {"-+5", false}, {"", false}, {"+", false},
    };
    for (const Case& c : cases) {
        double v = 7;
        EXPECT_EQ(ParseDecimal(c.text, c.text + std::strlen(c.text), v), c.number) << c.text;
        const double expected = std::strtod(c.text, nullptr);
        EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << c.text << ": " << v << " vs " << expected;
    }
    // Random numbers of every length as programs write them, down to the last bit.
    std::mt19937_64 rng(7);
    for (int k = 0; k < 200000; ++k) {
        std::string t = rng() % 3 == 0 ? "-" : "";
        const int intDigits = int(rng() % 10), fracDigits = int(rng() % 12);
        for (int d = 0; d < intDigits; ++d) t += char('0' + rng() % 10);
        if (fracDigits > 0 || rng() % 2) t += '.';
        for (int d = 0; d < fracDigits; ++d) t += char('0' + rng() % 10);
        double v;
        ParseDecimal(t.data(), t.data() + t.size(), v);
        const double expected = std::strtod(t.c_str(), nullptr);
        ASSERT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << t;
    }
}

TEST(TextFields, ReadWordStopsOnTheSeparator) {
    const char* text = "  ABC(1)";
    int32_t pos = 0, end = 0;
    std::string word;
    ReadWordField(pos, text, '(', word, 30, end);
    EXPECT_EQ(word, "ABC");
    EXPECT_EQ(text[pos], '(');
    EXPECT_EQ(end, 0);
    // Non-word characters before the separator are stepped over; the maximum cuts the word.
    const char* other = "ABCDEF-x;rest";
    pos = 0;
    ReadWordField(pos, other, ';', word, 4, end);
    EXPECT_EQ(word, "ABCD");
    EXPECT_EQ(other[pos], ';');
    // Without the separator the position stops on the terminating zero.
    pos = 0;
    ReadWordField(pos, "  WORD", ';', word, 30, end);
    EXPECT_EQ(word, "WORD");
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(end, -1);
}

TEST(TextFields, ReadTextKeepsBlanks) {
    const char* text = "a b \"c\",next";
    int32_t pos = 0, end = 0;
    std::string s;
    ReadTextField(pos, text, ',', s, 100, end);
    EXPECT_EQ(s, "a b \"c\"");
    EXPECT_EQ(text[pos], ',');
    pos = 0;
    ReadTextField(pos, "xyz", ',', s, 2, end);
    EXPECT_EQ(s, "xy");
    EXPECT_EQ(end, -1);
}

TEST(TextFields, SkipToFieldAtTheEnd) {
    int32_t pos = 0, end = 5;
    SkipToField(pos, " \t;:", end);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(end, -1);
    pos = 0;
    SkipToField(pos, " ;.5", end);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(end, 0);
}

TEST(TextFields, FindKeywordNumber) {
    struct Case { const char* keyword; const char* table; int error; int number; };
    const Case cases[] = {
        {"open", "  7 OPEN ", 0, 7},
        {"open", "AB7 OPEN ", 0, 0},
        {"open", "  7 OPENED ", NcErrUnknownKeyword, 0},
        {"FctDesactiv", "01/ FCTACTIV 02/ FCTDESACTIV 03/ FINSOURCE ", 0, 2},
        {"finsource", "01/ FCTACTIV 02/ FCTDESACTIV 03/ FINSOURCE ", 0, 3},
        {"x", " X ", 0, 0},  // a keyword near the start reads from the start, not before it
    };
    for (const Case& c : cases) {
        int32_t n = -1;
        EXPECT_EQ(FindKeywordNumber(c.keyword, c.table, n), c.error) << c.keyword << " in " << c.table;
        if (c.error == 0) {
            EXPECT_EQ(n, c.number) << c.keyword << " in " << c.table;
        }
    }
    int32_t n = 0;
    EXPECT_EQ(FindKeywordNumber(std::string(99, 'K'), "", n), NcErrSoftware);
    EXPECT_EQ(FindKeywordNumber(std::string(98, 'K'), "", n), NcErrUnknownKeyword);
}

}  // namespace
}  // namespace control
