/*
 * Checks the text form of a settings document in both directions, in memory and without touching
 * the disk. The tests build a Document with Set, turn it into text with FormatDocument, and read
 * text back with ParseDocument, which returns false and gives a line number when the text is
 * damaged. Lookups with Find and SubKeys then show that names match whatever their case and that
 * backslashes split section paths into a tree.
 */
#include "platform/profile/ProfileFile.h"

#include <gtest/gtest.h>

using namespace platform::profile;

namespace {

Value Text(std::string name, std::string text) {
    Value v;
    v.name = std::move(name);
    v.kind = Kind::Text;
    v.text = std::move(text);
    return v;
}

}  // namespace

// The bytes 0 to 255 serve as name and text at once, so NUL, quotes, backslashes and line feeds
// must survive on both sides of the equals sign.
TEST(ProfileFile, EveryByteOfNamesAndTextsSurvivesTheFile) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    Document doc;
    doc.Set("Bytes", Text(all, all));
    doc.Set("Bytes", Text("quotes", "\"a\\b\"\r\n\t"));
    // C3 lacks its continuation byte and E2 82 stops one byte short, so this is not valid UTF-8
    // and must be carried byte for byte.
    doc.Set("Bytes", Text("broken utf8", "\xC3(\xE2\x82"));
    Value n;
    n.name = "n";
    n.kind = Kind::Number;
    n.number = 0xFFFFFFFFu;
    doc.Set("", n);
    Value b;
    b.name = "";
    b.kind = Kind::Binary;
    doc.Set("Empty\\Binary", b);

    std::string text = FormatDocument(doc, "header\nsecond line");
    Document back;
    int line = -1;
    ASSERT_TRUE(ParseDocument(text, back, &line)) << "line " << line << "\n" << text;
    EXPECT_EQ(back, doc);
    // One value a line: every line feed of the data is escaped.
    EXPECT_EQ(text.find("\n\""), text.find("\r\n\"") + 1);
}

TEST(ProfileFile, WritesReadableLines) {
    Document doc;
    doc.Set("Preferences\\Couleur", Text("Fond", "Congé bleu"));
    Value n;
    n.name = "Taille";
    n.kind = Kind::Number;
    n.number = 10;
    doc.Set("Preferences\\Couleur", n);
    Value b;
    b.name = "Fenetre";
    b.kind = Kind::Binary;
    b.bytes = {1, 2, 0xFF};
    doc.Set("Preferences\\Couleur", b);
    // Values come out sorted by name, not in the order of the Set calls: Fenetre was set last but
    // is written first.
    EXPECT_EQ(FormatDocument(doc, "Zephan"),
              "; Zephan\r\n"
              "\r\n"
              "[Preferences\\Couleur]\r\n"
              "\"Fenetre\"=hex:01,02,ff\r\n"
              "\"Fond\"=sz:\"Congé bleu\"\r\n"
              "\"Taille\"=dword:0000000a\r\n");
}

TEST(ProfileFile, ReadsHandEditedText) {
    Document doc;
    // Stray and doubled backslashes in the first section line reduce to Export\DXF. The later
    // [export\dxf] line therefore reopens the same section, and its PATH replaces the text of
    // Path.
    ASSERT_TRUE(ParseDocument("# comment\n"
                              "  ; another\n"
                              "\n"
                              "[\\Export\\\\DXF\\]   \n"
                              "  \"Path\"  =  sz:\"/usr/bin/dxf\"  \n"
                              "\"Count\"=dword:A\n"
                              "\"Blob\"=hex: 0a , 0B,ff\n"
                              "[export\\dxf]\n"
                              "\"PATH\"=sz:\"second\"\n",
                              doc));
    const Value* path = doc.Find("EXPORT\\dxf", "path");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text, "second");
    EXPECT_EQ(path->name, "Path");  // keeps the case first written
    ASSERT_NE(doc.Find("Export\\DXF", "Count"), nullptr);
    EXPECT_EQ(doc.Find("Export\\DXF", "Count")->number, 10u);
    EXPECT_EQ(doc.Find("Export\\DXF", "Blob")->bytes, (std::vector<uint8_t>{0x0A, 0x0B, 0xFF}));
    EXPECT_EQ(doc.sections.begin()->second.path, "Export\\DXF");
}

TEST(ProfileFile, ReportsTheDamagedLine) {
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"\"a\"=sz:\"before any section\"\n", 1},
        {"[s]\n\"a\"=sz:\"unterminated\n", 2},
        {"[s]\n\"a\"=sz:\"bad escape \\q\"\n", 2},
        {"[s]\n\"a\"=sz:\"short hex \\x4\"\n", 2},
        {"[s]\n\"a\"=sz:\"x\" trailing\n", 2},
        {"[s]\n\"a\"=dword:\n", 2},
        {"[s]\n\"a\"=dword:123456789\n", 2},
        {"[s]\n\"a\"=dword:12g\n", 2},
        {"[s]\n\"a\"=hex:01,\n", 2},
        {"[s]\n\"a\"=hex:1\n", 2},
        {"[s]\n\"a\"=hex:01 02\n", 2},
        {"[s]\n\"a\"=qword:01\n", 2},
        {"[s]\n\"a\" sz:\"x\"\n", 2},
        {"[s]\na=sz:\"x\"\n", 2},
        {"[s\n", 1},
        {"[s\x01]\n", 1},
        {"[s]\n\n\n\x01\x02", 4},
    };
    for (const Case& c : cases) {
        Document doc;
        // The document starts with a value in it, so the checks below prove that a failed parse
        // empties it instead of leaving old or half-read content.
        doc.Set("keep", Text("x", "y"));
        int line = 0;
        EXPECT_FALSE(ParseDocument(c.text, doc, &line)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_TRUE(doc.sections.empty()) << c.text;
    }
}

TEST(ProfileFile, SubKeysIncludeImplicitParentsAndAreSortedWithoutCase) {
    Document doc;
    for (const char* s : {"Export\\zeta", "Export\\Alpha\\Deep\\Er", "Export\\beta", "EXPORT\\Beta\\x",
                          "Exporter", "Import\\DXF", ""})
        doc.Set(s, Text("v", "1"));
    // Alpha was never set itself and appears because Export\Alpha\Deep\Er implies it. Exporter
    // shares the prefix but is no child of Export.
    EXPECT_EQ(doc.SubKeys("export"), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(doc.SubKeys(""), (std::vector<std::string>{"Export", "Exporter", "Import"}));
    EXPECT_EQ(doc.SubKeys("Export\\Alpha"), (std::vector<std::string>{"Deep"}));
    EXPECT_TRUE(doc.SubKeys("Import\\DXF").empty());
    EXPECT_TRUE(doc.SubKeys("Nothing").empty());
}
