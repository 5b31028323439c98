/*
 * Runs tables of inputs through a 32-bit multiply-then-divide helper and through three readers
 * that turn text into numbers. The two readers of typed text report success as a bool and write
 * through a pointer; their output is preset to -99, so each refused row also shows that the
 * caller's value stays as it was. The settings reader has no failure result and answers 0 where no
 * finite number can be read.
 */
#include "platform/base/Numeric.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using platform::MulDiv;

// The failure answer -1 is also an ordinary quotient: -1 * 1 / 2 is -0.5, which rounds to -1. A
// caller cannot tell the two apart from the result alone.
TEST(MulDiv, RoundsHalfAwayFromZeroWithAWideIntermediate) {
    struct Case {
        int32_t a, b, c, expected;
    };
    // 50000 * 50000 is 2500000000, already past 2147483647, although the quotient 25000 fits. A
    // 32-bit product would spoil such rows, so only the final quotient may be checked against the
    // range.
    const Case cases[] = {
        {300, 5, 6, 250},
        {10, 5, 6, 8},                          // 8.33
        {1, 1, 2, 1},                           // 0.5 rounds up
        {-1, 1, 2, -1},                         // -0.5 rounds down
        {1, -1, 2, -1},
        {1, 1, -2, -1},
        {-1, -1, -2, -1},
        {-1, -1, 2, 1},
        {2, 1, 3, 1},                           // 0.67
        {1, 1, 3, 0},
        {-7, 3, 2, -11},                        // -10.5
        {7, 3, -2, -11},
        {0, 5, 7, 0},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},   // the product needs 62 bits
        {INT_MIN + 1, 2, 2, INT_MIN + 1},
        {50000, 50000, 100000, 25000},
        {INT_MAX, 2, 1, -1},                    // overflow
        {INT_MIN, 1, 1, -1},                    // -2^31 is reported as overflow too
        {INT_MIN, -1, 1, -1},
        {INT_MIN, INT_MIN, INT_MIN, -1},
        {3, 2, 0, -1},                          // divide by zero
        {0, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(ReadTypedNumber, TakesOnePlainDecimalWithAPointOrACommaAndNothingElse) {
    struct Case {
        const char* text;
        bool taken;
        double value;
    };
    // Blanks around the number and one leading sign are accepted, and the separator may come first
    // or last as long as there is a digit. Blanks between digits, exponents, hexadecimal and units
    // are refused. The text 15O00 holds a letter O, not a zero.
    const Case cases[] = {
        {"12,5", true, 12.5},   {"12.5", true, 12.5},   {" \t-12,5 ", true, -12.5},
        {"+3", true, 3},        {",5", true, 0.5},      {"7.", true, 7},
        {"-0", true, 0},        {"100000", true, 100000},
        {"", false, 0},         {"  ", false, 0},       {"-", false, 0},
        {".", false, 0},        {",", false, 0},        {"12,5,0", false, 0},
        {"12.5.0", false, 0},   {"1 000", false, 0},    {"15O00", false, 0},
        {"abc", false, 0},      {"nan", false, 0},      {"-nan", false, 0},
        {"inf", false, 0},      {"-infinity", false, 0}, {"0x10", false, 0},
        {"1e3", false, 0},      {"4.59e-17", false, 0}, {"12mm", false, 0},
        {"--1", false, 0},      {"+-1", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -99, so an untouched output cannot be mistaken for a written 0.
        double v = -99;
        EXPECT_EQ(platform::ReadTypedNumber(c.text, &v), c.taken) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(v, c.taken ? c.value : -99) << '"' << c.text << '"';
    }
    // A number too long to be finite is refused, never taken as an infinity; one too small for
    // a double is refused too, never taken as 0, while the smallest a double holds and any
    // number of zeros are taken.
    const std::string zeros(330, '0');
    // 320 nines lie far above the largest double, about 1.8e308. With 330 zeros after the point
    // the 5 means 5e-331, which would round to 0, while 323 zeros give 5e-324, which rounds to the
    // smallest positive double.
    const struct {
        std::string text;
        bool taken;
        double value;
    } extremes[] = {
        {std::string(320, '9'), false, 0},
        {"0." + zeros + "5", false, 0},
        {"-0," + zeros + "5", false, 0},
        {"0." + zeros + "0", true, 0},
        {"0." + std::string(323, '0') + "5", true, 4.9406564584124654e-324},
        {"0." + std::string(309, '0') + "1", true, 1e-310},
    };
    for (const auto& c : extremes) {
        double v = -99;
        // The length is printed instead of the text, which runs to hundreds of characters.
        EXPECT_EQ(platform::ReadTypedNumber(c.text, &v), c.taken) << c.text.size() << " characters";
        // Exact equality is needed here: EXPECT_DOUBLE_EQ allows four units in the last place, and
        // the smallest positive double is a single unit away from 0.
        EXPECT_EQ(v, c.taken ? c.value : -99) << c.text.size() << " characters";
    }
}

TEST(ReadTypedNumber, WholeNumbersAreDigitsWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        bool taken;
        int32_t value;
    };
    // Both ends of the 32-bit range are taken and 2147483648, one past the top, is refused. The
    // row of twenty nines does not fit in 64 bits either, so a wrapped wider value must not slip
    // through. Unlike the decimal reader, this one refuses even a bare trailing point.
    const Case cases[] = {
        {"40", true, 40},       {" -7 ", true, -7},          {"+0", true, 0},
        {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"99999999999999999999", false, 0},
        {"12,5", false, 0},     {"12.", false, 0},           {"0x10", false, 0},
        {"1e3", false, 0},      {"", false, 0},              {"-", false, 0},
        {"15O00", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = -99;
        EXPECT_EQ(platform::ReadTypedWholeNumber(c.text, &v), c.taken) << '"' << c.text << '"';
        EXPECT_EQ(v, c.taken ? c.value : -99) << '"' << c.text << '"';
    }
}

// Settings texts are read as the C library's atof reads them, without the locale, and never
// give a value no setting may hold.
TEST(SettingNumber, LikeTheCLibraryButAlwaysFinite) {
    // Reading stops at the first character that does not fit: 7,5 gives 7, and 1e gives 1 because
    // its exponent has no digits. The nan, infinity and 1e999 rows are where the result departs
    // from atof, which would return a value that is not finite.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.1", 0.1},     {"  \t12.5", 12.5}, {"+3", 3.0},  {"-2.5e1x", -25.0},
        {".5", 0.5},      {"1e", 1.0},        {"abc", 0.0}, {"", 0.0},
        {"--1", 0.0},     {"7,5", 7.0},       {" -", 0.0},  {"50.0", 50.0},
        {"nan", 0.0},     {"-inf", 0.0},      {"infinity", 0.0}, {"1e999", 0.0},
        {" -nan", 0.0},   {"+-1", 0.0},       {".", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::SettingNumber(c.text), c.value) << c.text;
}
