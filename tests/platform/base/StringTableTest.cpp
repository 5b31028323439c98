/*
 * Checks a table of texts keyed by unsigned 32-bit numbers and the registry that looks through
 * several such tables. A table is loaded from lines made of a number, a tab and a text. Loading is
 * all or nothing: the first bad line is reported by its number and no entry is kept. The registry
 * is shared by the whole process, so its test clears it at the start and at the end.
 */
#include "platform/base/StringTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace platform;

TEST(StringTable, ParsesEntriesEscapesCommentsAndCrLf) {
    StringTable t;
    // Preset to a value that is no result, so the 0 below shows that a successful load writes it
    // too.
    int line = -1;
    ASSERT_TRUE(t.LoadFromText("# Rastor\r\n"
                               "137\tUsinage %i/%i. Durée restante\r\n"
                               "\n"
                               "602\tAucun port.\\n\\nOUI\\t Dans le 1er cas\\\\x\n"
                               "4294967295\tlast",
                               &line));
    EXPECT_EQ(line, 0);
    EXPECT_EQ(t.Size(), 3u);
    EXPECT_EQ(t.Get(137), "Usinage %i/%i. Durée restante");
    EXPECT_EQ(t.Get(602), "Aucun port.\n\nOUI\t Dans le 1er cas\\x");
    EXPECT_EQ(t.Get(4294967295u), "last");
    EXPECT_EQ(t.Get(138), "");
    EXPECT_FALSE(t.Has(138));
}

TEST(StringTable, EmptyTextIsAnEntry) {
    StringTable t;
    ASSERT_TRUE(t.LoadFromText("5\t\n"));
    // Get returns an empty text both for this entry and for an unknown number; Has tells them
    // apart.
    EXPECT_TRUE(t.Has(5));
    EXPECT_EQ(t.Get(5), "");
}

TEST(StringTable, RejectsMalformedLinesAndAddsNothing) {
    struct Case {
        const char* text;
        int line;
    };
    // Lines count from 1, and good lines before the bad one are dropped as well. A number repeated
    // within one text is an error, although separately registered tables may share one.
    const Case cases[] = {
        {"1\tok\nno tab here\n", 2},
        {"\tno id\n", 1},
        {"12a\tbad id\n", 1},
        {"-1\tnegative\n", 1},
        {"4294967296\ttoo big\n", 1},
        {"1\tok\n1\tagain\n", 2},
        {"1\tbad escape \\q\n", 1},
        {"1\ttrailing backslash\\", 1},
    };
    for (const Case& c : cases) {
        StringTable t;
        int line = 0;
        EXPECT_FALSE(t.LoadFromText(c.text, &line)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(t.Size(), 0u) << c.text;
    }
}

TEST(StringTable, LoadsFromAFile) {
    char path[] = "/tmp/zephan-strings-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The descriptor is not needed: mkstemp has created the file, and the stream below reopens it
    // by name.
    close(fd);
    std::ofstream(path) << "30080\tTous les fichiers|*.*|\n";
    StringTable t;
    EXPECT_TRUE(t.LoadFromFile(path));
    EXPECT_EQ(t.Get(30080), "Tous les fichiers|*.*|");
    std::remove(path);
    int line = -1;
    EXPECT_FALSE(t.LoadFromFile(path, &line));
    EXPECT_EQ(line, 0);
}

TEST(StringRegistry, LooksUpRegisteredTablesAndLaterOnesWin) {
    ClearStringTables();
    EXPECT_EQ(LoadString(235), "");
    StringTable a, b;
    a.Set(235, "Calcul usinage n°%i/%i");
    a.Set(1, "un");
    b.Set(1, "one");
    RegisterStringTable(a);
    RegisterStringTable(b);
    // Number 235 is absent from the later table and is still found in the earlier one: tables
    // override each other entry by entry, not as a whole.
    EXPECT_EQ(LoadString(235), "Calcul usinage n°%i/%i");
    EXPECT_EQ(LoadString(1), "one");
    EXPECT_TRUE(HasString(1));
    EXPECT_FALSE(HasString(2));
    EXPECT_FALSE(RegisterStringFile("/nonexistent/strings.txt"));
    ClearStringTables();
    EXPECT_EQ(LoadString(1), "");
}
