/*
 * Checks how a PCB byte program becomes its French text listing. Each test builds a program with
 * PcbWriter, or spells out raw bytes for the faulty ones, and passes it to FormatPcbListing, often
 * through List, which decodes the Windows-1252 result to UTF-8. Expected texts are put together
 * from kHeader, a numbered entry for each record, and then kEnd or, after a fault, Trailer. The
 * last tests call WritePcbListing in a temporary folder and look at the file and at the error
 * codes.
 */
#include "control/core/PcbListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "platform/base/Text.h"

namespace control {
namespace {

// Holds the file name that List passes in, so the two must change together. The first numbered
// entry follows straight after its last line end.
const std::string kHeader =
    "Visualisation du fichier essai.pcb\r\n------------------------\r\n(pos. PCB)\r\n";
// Text of the end record without its position: the tests put the position in front, since it
// depends on the length of the program.
const std::string kEnd = "Fin du P.C.B. (OK)\r\n------------------\r\n";

// The listing of `bytes`, decoded to UTF-8 for comparison with the French texts.
int List(const std::vector<uint8_t>& bytes, std::string& text) {
    std::vector<uint8_t> exact(bytes);  // exactly the bytes: no slack to read into
    std::string raw;
    const int error = FormatPcbListing(exact.data(), exact.size(), "essai.pcb", raw);
    // The expected texts are UTF-8 literals while the listing is Windows-1252, so an accented
    // letter would differ in bytes without this step.
    text = platform::Cp1252ToUtf8(raw);
    return error;
}

// Closing lines of an interrupted listing. They begin with a line end, so they close a position
// left without text, or leave an empty line after a finished entry.
std::string Trailer(int error) {
    return "\r\nERREUR " + std::to_string(error) + ". Conversion interrompue.\r\n"
           "*************************************\r\n";
}

TEST(PcbListing, OptimisedMarkerAndEnd) {
    PcbWriter w;
    w.OptimisedMarker();
    w.End();
    std::string text;
    ASSERT_EQ(List(w.Bytes(), text), 0);
    // Positions count bytes from 1 and are right-aligned in eight columns. The marker takes one
    // byte, so the end record stands at 2.
    EXPECT_EQ(text, kHeader + "(       1)  Fichier PCB optimisé\r\n(       2)  " + kEnd);
}

TEST(PcbListing, EntriesOfRecords) {
    // The writers are plain function pointers, so the lambdas of the table cannot capture
    // anything.
    struct Case { const char* what; void (*write)(PcbWriter&); std::string entry; };
    // Feeds are programmed in mm/min and listed in whole mm/s, cut rather than rounded: 89 / 60 =
    // 1.48 gives 1, 750 / 60 = 12.5 gives 12, and NaN gives 0. Text lines are filled with stars up
    // to 50 less the stored length: 10 characters get 40 stars, and the 6 bytes of "a\nb\r\nc" get
    // 44, counted before the lone line feed gains its carriage return. A text of 60 still gets
    // three.
    const Case cases[] = {
        {"rapid", [](PcbWriter& w) { w.Rapid(PcbPointRecord::Xy(10, 20)); },
         "G00   X    10.000   Y    20.000"},
        {"feed move Z", [](PcbWriter& w) { w.Linear(PcbPointRecord::OnlyZ(-5)); }, "G01   Z    -5.000"},
        {"arc", [](PcbWriter& w) { w.Move(PcbArcCw, PcbPointRecord().Set(PcbX, 1).Set(PcbR, 2).Set(PcbK, 3)); },
         "G02   X     1.000   R     2.000   K     3.000"},
        {"feed 3000", [](PcbWriter& w) { w.Feed(3000); }, "F 50 mm/s"},
        {"feed 89", [](PcbWriter& w) { w.Feed(89); }, "F 1 mm/s"},
        {"feed 12.5 mm/s", [](PcbWriter& w) { w.Feed(750); }, "F 12 mm/s"},
        {"feed NaN", [](PcbWriter& w) { w.Feed(std::nanf("")); }, "F 0 mm/s"},
        {"spindle speed", [](PcbWriter& w) { w.SpindleSpeed(18000); }, "Vitesse broche : 18000 t/min"},
        {"tool", [](PcbWriter& w) { w.ToolChange(3); }, "T 3 (N° outil)"},
        {"G", [](PcbWriter& w) { w.GFunction(4, PcbPointRecord().Set(PcbT, 1)); },
         "G4 (fonction préparatoire)   T     1.000"},
        {"M", [](PcbWriter& w) { w.MFunction(12); }, "M12 (fonction auxiliaire)"},
        {"series", [](PcbWriter& w) { w.PointSeries({{1, 2}, {3.5f, -4}}); },
         "Série de 2 points :\r\n"
         "              Point   1 :  X     1.000  Y     2.000\r\n"
         "              Point   2 :  X     3.500  Y    -4.000\r\n"
         "            Fin de la série."},
        {"label", [](PcbWriter& w) { w.Label(5, 6); }, "Etiquette : Bloc 5, sous-bloc 6"},
        {"non-stop", [](PcbWriter& w) { w.BeginNonStop(); }, "Début du mode Sans arrêt"},
        {"non-stop end", [](PcbWriter& w) { w.EndNonStop(); }, "Fin du mode Sans arrêt"},
        {"dwell ms", [](PcbWriter& w) { w.DwellMs(250); }, "Tempo 250 millisec."},
        {"spindle stop", [](PcbWriter& w) { w.SpindleState(0); }, "Arrêt broche"},
        {"spindle on", [](PcbWriter& w) { w.SpindleState(1); }, "Marche broche"},
        {"spindle ccw", [](PcbWriter& w) { w.SpindleState(7); }, "Marche anti-horaire broche"},
        {"dwell s", [](PcbWriter& w) { w.DwellSeconds(4); }, "Tempo 4 sec."},
        {"part origin", [](PcbWriter& w) { w.PartOrigin(PcbPointRecord().Set(PcbZ, 1.5f)); },
         "Prise d'Origine Pièce en position courante + les décalages suivants :\r\n   Z     1.500"},
        {"homing", [](PcbWriter& w) { w.Homing(PcbPointRecord().Name(PcbX).Name(PcbZ)); },
         "Prise d'Origine Machine sur tous les axes.\r\n Alors qu'une POM était demandée sur les axes "
         "suivants  :\r\n   X   Z"},
        {"init", [](PcbWriter& w) { w.InitCn(); }, "Initialisation de la CN"},
        {"text of 10", [](PcbWriter& w) { w.Text("0123456789"); },
         "*** 0123456789 " + std::string(40, '*')},
        {"text of 60", [](PcbWriter& w) { w.Text(std::string(60, 'a')); },
         "*** " + std::string(60, 'a') + " ***"},
        {"text with its own line feed", [](PcbWriter& w) { w.Text("a\nb\r\nc"); },
         "*** a\r\nb\r\nc " + std::string(44, '*')},
        {"stock", [](PcbWriter& w) { w.StockDefinition(PcbStockDef{1, 2, 3, 100, 50, 10, 0, 0, 0, "Bois"}); },
         "Format du Brut :\r\n"
         "               Libellé       : Bois\r\n"
         "               Dimensions    : X=100.0, Y=50.0, Z=10.0\r\n"
         "               Couleurs      : Rouge=1, Vert=2, Bleu=3\r\n"
         "               Origine pièce : X=0.0, Y=0.0, Z=0.0 (Z vaut 0 en surface)\r\n"},
        {"conical tool", [](PcbWriter& w) { w.ToolDefinition(PcbToolDef{2, 9, 8, 7, 1, 6, 20, 30, 45, "V"}); },
         "Déf. Outil N°2\r\n"
         "               Libellé  : V\r\n"
         "               Couleurs : Rouge=9, Vert=8, Bleu=7\r\n"
         "               Profil   : cônique\r\n"
         "               Diamètre : 6.00 mm\r\n"
         "               Hauteur coupant 20.00 mm, Hauteur maxi utilisable 30.00 mm\r\n"
         "               Angle    : 45.00 degrés"},
        {"ball tool", [](PcbWriter& w) { w.ToolDefinition(PcbToolDef{1, 0, 0, 0, 2, 6, 20, 30, 3, ""}); },
         "Déf. Outil N°1\r\n"
         "               Libellé  : \r\n"
         "               Couleurs : Rouge=0, Vert=0, Bleu=0\r\n"
         "               Profil   : hémisphérique\r\n"
         "               Diamètre : 6.00 mm\r\n"
         "               Hauteur coupant 20.00 mm, Hauteur maxi utilisable 30.00 mm\r\n"
         "               Rayon du coupant : 3.00 mm"},
    };
    for (const Case& c : cases) {
        PcbWriter w;
        c.write(w);
        w.End();
        std::string text;
        ASSERT_EQ(List(w.Bytes(), text), 0) << c.what;
        // The end record is the last byte, so its position counted from 1 equals the program size.
        // For the one-byte non-stop record the size is 2, giving seven spaces and a 2. The padding
        // holds for sizes of up to eight digits.
        const std::string endPos = "(" + std::string(8 - std::to_string(w.Size()).size(), ' ') +
                                   std::to_string(w.Size()) + ")  ";
        // Every entry gets a line end after it, so the stock entry, whose text already closes its
        // last line, is followed by an empty line.
        EXPECT_EQ(text, kHeader + "(       1)  " + c.entry + "\r\n" + endPos + kEnd) << c.what;
    }
}

// Covers the shapes that have no line of their own after the heights. Shapes 1 and 2, which add an
// angle or a cutter radius, are in the table of the test above.
TEST(PcbListing, ToolShapesAndLongNames) {
    for (int shape : {0, 3, 9}) {
        // The name is longer than the listing shows, so that the cut can be seen below.
        PcbToolDef t{1, 0, 0, 0, uint8_t(shape), 6, 20, 30, 0, std::string(150, 'n')};
        PcbWriter w;
        w.ToolDefinition(t);
        w.End();
        std::string text;
        ASSERT_EQ(List(w.Bytes(), text), 0);
        const char* name = shape == 0 ? "cylindrique" : shape == 3 ? "foret" : "(non identifié)";
        EXPECT_NE(text.find(std::string("Profil   : ") + name + "\r\n"), std::string::npos) << shape;
        // The label text in front and the line end behind pin the length: 150 characters come out
        // as exactly 99.
        EXPECT_NE(text.find("Libellé  : " + std::string(99, 'n') + "\r\n"), std::string::npos);
        // No fourth line: the entry ends after the heights, with the empty line of its end.
        EXPECT_NE(text.find("utilisable 30.00 mm\r\n\r\n("), std::string::npos) << shape;
    }
}

TEST(PcbListing, FaultsEndTheListingWithTheTrailer) {
    struct Case { const char* what; std::vector<uint8_t> bytes; int error; std::string tail; };
    // The position printed is that of the first byte of the faulty record: in {14, 12, 8} the
    // one-byte record 14 is listed at 1 and type 12 fails at 2. A program that simply stops has no
    // faulty record, so the trailer follows the last entry, or the header when there are no bytes.
    // The number given to Trailer is the printed value of the error code beside it.
    const Case cases[] = {
        {"type 12", {14, 12, 8}, NcErrPcbUnknownCommand,
         "(       2)  \r\nERREUR : La commande PCB N° 12 n'existe pas !\r\n********\r\n" + Trailer(3)},
        {"type 16", {16, 1, 0, 0, 8}, NcErrPcbUnknownCommand,
         "(       1)  \r\nERREUR : La commande PCB N° 16 n'existe pas !\r\n********\r\n" + Trailer(3)},
        {"type 201", {201}, NcErrPcbUnknownCommand,
         "(       1)  \r\nERREUR : La commande PCB N° 201 n'existe pas !\r\n********\r\n" + Trailer(3)},
        {"second mask bit 7", {1, 0x80, 0x80}, NcErrPcbBitFields, "(       1)  " + Trailer(1)},
        {"record cut short", {0, 0x40, 0, 0}, NcErrPcbInvalid, "(       1)  " + Trailer(2)},
        {"no end record", {14, 15}, NcErrPcbInvalid,
         "(       2)  Fin du mode Sans arrêt\r\n" + Trailer(2)},
        {"empty program", {}, NcErrPcbInvalid, "(pos. PCB)\r\n" + Trailer(2)},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(List(c.bytes, text), c.error) << c.what;
        // Must stop the test here: with a listing shorter than the tail, the subtraction below
        // would wrap round and substr would throw.
        ASSERT_GE(text.size(), c.tail.size()) << c.what;
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << c.what;
    }
}

// Uses the records whose entries span several lines, together with a plain text, because their
// inner line ends are written apart from the one that closes an entry.
TEST(PcbListing, LinesEndWithOneCarriageReturn) {
    PcbWriter w;
    w.Text("x");
    w.ToolDefinition(PcbToolDef{});
    w.StockDefinition(PcbStockDef{});
    w.Homing(PcbPointRecord().Name(PcbX));
    w.PointSeries({{1, 1}});
    w.End();
    std::string raw;
    // The raw listing is searched without decoding, as carriage return and line feed are the same
    // single bytes in both encodings.
    ASSERT_EQ(FormatPcbListing(w.Bytes().data(), w.Size(), "a", raw), 0);
    // A doubled carriage return would mean that a line end had been converted twice.
    EXPECT_EQ(raw.find("\r\r"), std::string::npos);
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == '\n') {
            // The test on i comes first so that a line feed at the very start fails the check
            // instead of reading before the text.
            EXPECT_TRUE(i > 0 && raw[i - 1] == '\r') << i;
        }
}

TEST(PcbListing, ProgressRisesToOneHundred) {
    PcbWriter w;
    // Enough records for progress to be reported along the way and not just at both ends.
    for (int i = 0; i < 300; ++i) w.Linear(PcbPointRecord::Xy(float(i), 0));
    w.End();
    std::vector<int> seen;
    std::string raw;
    ASSERT_EQ(FormatPcbListing(w.Bytes().data(), w.Size(), "a", raw, [&](int p) { seen.push_back(p); }), 0);
    // front and back are undefined on an empty vector, so the test stops here if nothing was
    // reported.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    // Equal neighbours pass: the same percentage may be reported twice, but it may not go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Gives each test an empty folder and removes it afterwards with all it holds.
class PcbListingFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test programs that run at the same time out of each other's
        // folder.
        dir_ = std::filesystem::temp_directory_path() /
               ("cfiles_listing_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(PcbListingFile, WritesWindows1252WithTheSameBytes) {
    PcbWriter w;
    w.OptimisedMarker();
    w.Text("\xE9t\xE9");  // stored texts are Windows-1252 and pass through unchanged
    w.End();
    const std::string path = (dir_ / kPcbListingFileName).string();
    ASSERT_EQ(WritePcbListing(w.Bytes().data(), w.Size(), "pièce.pcb", path), 0);
    // Binary mode keeps the line ends as stored, which the comparison with the text in memory
    // relies on.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator stop the line from being read as a function
    // declaration.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string memory;
    ASSERT_EQ(FormatPcbListing(w.Bytes().data(), w.Size(), "pièce.pcb", memory), 0);
    EXPECT_EQ(file, memory);
    // The literal is split after \xE8 because the following c is a hexadecimal digit and would be
    // taken into the escape.
    EXPECT_NE(file.find("Visualisation du fichier pi\xE8" "ce.pcb\r\n"), std::string::npos);
    EXPECT_NE(file.find("optimis\xE9\r\n"), std::string::npos);
    EXPECT_NE(file.find("*** \xE9t\xE9 "), std::string::npos);
}

TEST_F(PcbListingFile, ErrorsOfTheFile) {
    PcbWriter w;
    w.End();
    // The folder "missing" is not created, so the file cannot be opened.
    EXPECT_EQ(WritePcbListing(w.Bytes().data(), w.Size(), "a", (dir_ / "missing" / "PcbTexte.txt").string()),
              NcErrFileAccess);
    // A fault of the program still leaves the listing so far in the file.
    const std::vector<uint8_t> bad = {14, 12};
    const std::string path = (dir_ / "PcbTexte.txt").string();
    EXPECT_EQ(WritePcbListing(bad.data(), bad.size(), "a", path), NcErrPcbUnknownCommand);
    // Larger than the header alone, so at least the entries up to the fault reached the file.
    EXPECT_GT(std::filesystem::file_size(path), kHeader.size());
    // On Linux this device opens normally and then fails every write as if the disk were full,
    // which tells a write error from an open error. Systems without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(WritePcbListing(w.Bytes().data(), w.Size(), "a", "/dev/full"), NcErrFileWrite);
    }
}

}  // namespace
}  // namespace control
