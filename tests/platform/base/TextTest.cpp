#include "platform/base/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

TEST(CodePage, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(CodePage, MapsBytesToTheirCharacters) {
    struct Case {
        unsigned char byte;
        const char* utf8;
    };
    const Case cases[] = {
        {'A', "A"},          {0x80, "\u20AC"},     {0x81, "\u0081"},      {0x8A, "\u0160"},
        {0x8D, "\u008D"},    {0x8F, "\u008F"},     {0x90, "\u0090"},      {0x92, "\u2019"},
        {0x9D, "\u009D"},    {0x9F, "\u0178"},     {0xA0, "\u00A0"},      {0xB0, "\u00B0"},
        {0xE9, "\u00E9"},    {0xFF, "\u00FF"},
    };
    for (const Case& c : cases) {
        std::string byte(1, char(c.byte));
        EXPECT_EQ(Cp1252ToUtf8(byte), c.utf8) << int(c.byte);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), byte) << int(c.byte);
    }
    EXPECT_EQ(Cp1252ToUtf8("Cong\xE9 \x80"), "Congé €");
    EXPECT_EQ(Cp1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, UnmappableAndIllFormedBecomeQuestionMarks) {
    struct Case {
        std::string utf8;
        std::string cp1252;
    };
    const Case cases[] = {
        {"\u4E2D", "?"},                  // not in the code page
        {"\u0080", "?"},                  // C1 control whose byte means the euro sign
        {"\U0001F600x", "?x"},            // one character outside the BMP: one '?'
        {"\x80", "?"},                    // lone continuation byte
        {"\xC3", "?"},                    // truncated at the end
        {"\xE2\x82z", "?z"},              // truncated before an ASCII byte
        {"\xC0\x80", "??"},               // overlong NUL
        {"\xED\xA0\x80", "???"},          // UTF-16 surrogate
        {"\xF4\x90\x80\x80", "????"},     // above U+10FFFF
        {"\xFF\xFE", "??"},
        {"d\xC3\xA9j\xC3\xA0", "d\xE9j\xE0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
}

// A name field of a stored record: its bytes up to the first zero, never beyond the field.
TEST(CodePage, StoredNameFields) {
    struct Case {
        const char* what;
        std::string field;  // the field's bytes, whole
        std::string utf8;
    };
    const Case cases[] = {
        {"accented, zero-terminated", std::string("Fraise h\xE9misph\xE9rique\0\0\0", 21), "Fraise hémisphérique"},
        {"degree sign", std::string("Outil \xE0 graver 30\xB0\0", 19), "Outil à graver 30°"},
        {"bytes after the zero are not read", std::string("Ch\xEAne\0Pin", 9), "Chêne"},
        {"no zero: the whole field", std::string("Noyer"), "Noyer"},
        {"empty slot", std::string(4, '\0'), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoredText(c.field.data(), c.field.size()), c.utf8) << c.what;
    char fixed[8] = {'H', '\xEA', 't', 'r', 'e', 0, 'x', 'x'};
    EXPECT_EQ(StoredText(fixed), "Hêtre");
}

// A typed text goes back to the code page whole, or is refused whole: never a '?' in place
// of a character the code page lacks.
TEST(StoredText, TypedTextIsStoredOrRefusedWhole) {
    struct Case {
        const char* what;
        std::string utf8;
        bool stored;
        std::string bytes;
    };
    const Case cases[] = {
        {"accented", "Cote échelle ±", true, "Cote \xE9" "chelle \xB1"},
        {"euro and oe, above 0x80", "€ œ", true, "\x80 \x9C"},
        {"empty", "", true, ""},
        {"a letter the code page lacks", "Ω ohm", false, ""},
        {"a sign the code page lacks", "⌀ 12", false, ""},
        {"not UTF-8", "R\xE9", false, ""},
    };
    for (const Case& c : cases) {
        std::string bytes = "kept";
        EXPECT_EQ(ToStoredText(c.utf8, bytes), c.stored) << c.what;
        EXPECT_EQ(bytes, c.stored ? c.bytes : "kept") << c.what;
        if (c.stored)
            EXPECT_EQ(Cp1252ToUtf8(bytes), c.utf8) << c.what;
    }
}

TEST(NoCase, FoldsTheLettersOfTheCodePage) {
    EXPECT_TRUE(EqualsNoCase("Ostravel.cfg", "OSTRAVEL.CFG"));
    EXPECT_TRUE(EqualsNoCase("Préférences", "PRÉFÉRENCES"));
    EXPECT_TRUE(EqualsNoCase("\u0152uvre \u0178", "\u0153UVRE \u00FF"));
    EXPECT_FALSE(EqualsNoCase("a", "b"));
    EXPECT_FALSE(EqualsNoCase("\u00D7", "\u00F7"));  // × and ÷ are not a letter pair
    EXPECT_LT(CompareNoCase("alpha", "BETA"), 0);
    EXPECT_GT(CompareNoCase("Gamma", "beta"), 0);
    // Ill-formed bytes compare as themselves rather than vanishing.
    EXPECT_FALSE(EqualsNoCase("a\xFF", "a"));
}
