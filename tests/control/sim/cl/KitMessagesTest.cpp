/*
 * Checks the kit's message texts, from the table they are stored in to the way they are shown and
 * counted. Texts are found by group and number in the current language, and the MsgFormat
 * functions add a value to them in a shared buffer cut at 255 characters. The report functions
 * pass the result to the message box hook and count it on the current file slot. Because language,
 * slot, services and buffer are global, a test sets the ones it depends on before it calls.
 */
#include <cstring>
#include <string>

#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

using KitMessagesTest = KitFixture;

TEST_F(KitMessagesTest, TableIsOrderedWithOnePairEach) {
    // The lookup is a binary search: a pair out of order or given twice would hide texts.
    std::int32_t count = 0;
    const KitMessage* table = KitMessageTable(count);
    ASSERT_GT(count, 0);
    for (std::int32_t i = 1; i < count; ++i) {
        // Both comparisons are strict, so two equal pairs fail just as a wrong order does.
        const bool ordered = table[i - 1].group < table[i].group ||
                             (table[i - 1].group == table[i].group && table[i - 1].number < table[i].number);
        EXPECT_TRUE(ordered) << table[i].group << " " << table[i].number;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        // Looking up the entries one by one proves that the search reaches them all, the first and
        // the last included.
        EXPECT_EQ(MsgTextFr(table[i].group, table[i].number), std::string(table[i].french));
        EXPECT_EQ(std::strpbrk(table[i].french, "\t\r\n"), nullptr);
    }
}

TEST_F(KitMessagesTest, TextsAndFallback) {
    // Language 1 is French and 2 is English. A pair that the table lacks, negative numbers
    // included, gives "? group number ?" instead of null, so callers can print the result
    // directly.
    struct Case {
        std::int32_t group, number, language;
        const char* text;
    } cases[] = {
        {6, 47, 1, "Fraiseuse"},
        {6, 47, 2, "mill"},
        {6, 5, 1, "findebloc"},
        {2, 28, 1, "ERREUR macro LABEL  en double"},
        {5, 29, 1, "ERREUR trop de parenthese () "},
        {9, 2, 1, " ATTENTION instructions non decodees "},
        {3, 18, 1, "ERREUR il manque le numero d INDEX"},
        {3, 21, 1, "ERREUR il manque le numero d INDEX"},
        {18, 1, 1, "ERREUR d'allocation BLOC"},
        {16, 4, 1, "? 16 4 ?"},
        {0, 0, 1, "? 0 0 ?"},
        {-3, 2, 1, "? -3 2 ?"},
        {1, 9, 1, "? 1 9 ?"},
    };
    for (const Case& c : cases) {
        KitLanguage = c.language;
        EXPECT_EQ(std::string(MsgText(c.group, c.number)), c.text) << c.group << " " << c.number;
    }
}

TEST_F(KitMessagesTest, KeywordsMatchEitherLanguageExactly) {
    struct Case {
        const char* word;
        std::int32_t group, number, expected;
    } cases[] = {
        {"mill", 6, 47, 1},      {"Fraiseuse", 6, 47, 1}, {"fraiseuse", 6, 47, 0}, {"Mill", 6, 47, 0},
        {"comment", 6, 6, 1},    {"commentaire", 6, 6, 1}, {"mill", 6, 48, 0},     {"Fraiseus", 6, 47, 0},
        {"? 16 4 ?", 16, 4, 0},  {"", 6, 47, 0},
    };
    // The whole word has to match, case included, in either language whatever the current one is.
    // The placeholder of a pair without a text is not a keyword, so "? 16 4 ?" does not match 16,
    // 4.
    for (const Case& c : cases)
        EXPECT_EQ(MsgWordMatches(c.word, c.group, c.number), c.expected) << c.word;
}

TEST_F(KitMessagesTest, FormattedTexts) {
    EXPECT_STREQ(MsgFormatLong(2, 9, 1002), "ERREUR le majeur existe : 1002");
    EXPECT_STREQ(MsgFormatLong(1, 6, -1), "ERREUR d allocation TREC  : -1");
    EXPECT_STREQ(MsgFormatReal(5, 5, 0.5), "ERREUR indice de variable trop grand : 0.5000");
    // Reals are shown with four decimals and rounded, so -2/3 becomes -0.6667.
    EXPECT_STREQ(MsgFormatReal(5, 5, -2.0 / 3.0), "ERREUR indice de variable trop grand : -0.6667");
    EXPECT_STREQ(MsgFormatMacro(2, 14, "GOTO", "goto.mac"), "ERREUR d allocation MACRO : GOTO macro goto.mac");
}

TEST_F(KitMessagesTest, TextArgumentIsCutAtItsLineEndInTheCallersBuffer) {
    struct Case {
        const char* given;
        const char* kept;
    } cases[] = {{"piece.nc\r\n", "piece.nc"}, {"piece.nc\nrest", "piece.nc"}, {"\r", ""}, {"piece.nc", "piece.nc"}};
    for (const Case& c : cases) {
        char name[64];
        // MsgFormatText cuts its argument in place at the first carriage return or line feed, so
        // it needs a writable copy and the caller sees the shortened name afterwards.
        std::strcpy(name, c.given);
        EXPECT_EQ(std::string(MsgFormatText(3, 2, name)), std::string("ERREUR a l ouverture : ") + c.kept);
        EXPECT_STREQ(name, c.kept);
    }
}

TEST_F(KitMessagesTest, MessageBufferMayBeTheTextArgument) {
    MsgText(16, 4);  // the fallback lands in the shared buffer
    // The argument is the shared buffer itself, so its text must survive while the new message is
    // composed; writing the prefix over it first would lose "? 16 4 ?".
    EXPECT_STREQ(MsgFormatText(5, 27, KitMessageBuffer), "ERREUR la variable n existe pas : ? 16 4 ?");
}

TEST_F(KitMessagesTest, ComposedTextsStopAt255Characters) {
    std::string longName(400, 'n');
    // The prefix takes 23 characters, which leaves room for 232 of the 400 letters.
    const std::string result = MsgFormatText(3, 2, longName.data());
    EXPECT_EQ(result.size(), 255u);
    EXPECT_EQ(result.rfind("ERREUR a l ouverture : nnn", 0), 0u);

    KitServices s;
    s.runningMacroWord = [] { return "GOTO"; };
    SetKitServices(s);
    const auto shown = ShownBy([] { KitReportError(std::string(300, 'e').c_str()); });
    ASSERT_EQ(shown.size(), 1u);
    // The running macro's word would follow the text, but 300 letters already exceed the limit, so
    // nothing of " : GOTO" is left.
    EXPECT_EQ(shown[0], std::string(255, 'e'));
}

TEST_F(KitMessagesTest, ErrorsAndWarningsAreShownAndCounted) {
    FICHIER& slot = KitFileSlots[0];
    // An error counts only while the slot is active, a warning in either state; both are shown
    // regardless. The macro's word follows the error reported on the active slot, giving "ERREUR
    // de syntaxe GOTO : GOTO", but not the warning.
    struct Case {
        std::int32_t active;
        const char* macro;
        bool warning;
        const char* shown;
        std::int32_t errors, warnings;
    } cases[] = {
        {1, nullptr, false, "ERREUR de syntaxe GOTO", 1, 0},
        {1, "GOTO", false, "ERREUR de syntaxe GOTO : GOTO", 1, 0},
        {0, nullptr, false, "ERREUR de syntaxe GOTO", 0, 0},
        {0, "GOTO", true, "ERREUR de syntaxe GOTO", 0, 1},
        {1, nullptr, true, "ERREUR de syntaxe GOTO", 0, 1},
    };
    for (const Case& c : cases) {
        // Clears the counts of the previous case, so the expected numbers are those of a single
        // report.
        StoreReset(0);
        slot.active = c.active;
        // Being static, the variable can be used by the lambda below without a capture. It is
        // assigned separately because an initialiser would run only for the first case.
        static const char* macro;
        macro = c.macro;
        KitServices s;
        s.runningMacroWord = [] { return macro; };
        SetKitServices(s);
        const bool warning = c.warning;
        EXPECT_EQ(ShownBy([warning] {
                      if (warning) KitReportWarning(MsgText(3, 14));
                      else KitReportError(MsgText(3, 14));
                  }),
                  std::vector<std::string>{c.shown});
        EXPECT_EQ(slot.errors, c.errors);
        EXPECT_EQ(slot.warnings, c.warnings);
    }
}

TEST_F(KitMessagesTest, MessageLineCountsAreTheCurrentSlots) {
    StoreReset(1);
    KitCurrentFileSlot = 1;
    KitFileSlots[1].active = 1;
    KitReportError("x");
    KitReportWarning("y");
    KitReportWarning("z");
    // Starting at -1 makes a call that writes nothing fail. The warnings come first in the
    // argument list, the errors second.
    std::int32_t warnings = -1, errors = -1;
    ASSERT_TRUE(KitMessageCounts);
    KitMessageCounts(warnings, errors);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(warnings, 2);
}

TEST_F(KitMessagesTest, FatalErrorShowsItsTextAndReturns) {
    // The temporary string lives until the end of the full statement, so its writable buffer is
    // valid throughout the call.
    KitFatalError(MsgFormatText(5, 3, std::string("V").data()));
    EXPECT_EQ(boxes, std::vector<std::string>{"ERREUR d allocation VARIABLE valeur : V"});

    // Without a hook the text goes to standard error.
    KitSetMessageBoxHook(nullptr);
    ::testing::internal::CaptureStderr();
    // Standard error gets a line end after the text, which the hook does not receive.
    KitFatalError("ERREUR grammaire MAJOR non defini");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERREUR grammaire MAJOR non defini\n");
}

}  // namespace
}  // namespace control::sim::testing
