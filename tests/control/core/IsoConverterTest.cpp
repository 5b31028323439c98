/*
 * Writes short ISO programs to a test folder, converts them with ConvertIsoToPcb and reads back
 * the PCB file and the report ErrIso.dat. Expected PCB bytes are built record by record with a
 * PcbWriter, so the order of its calls is the order of the records. One rule explains much of that
 * order: a move is held until a later block shows what follows it, and feed moves that follow each
 * other share a section opened by a label, while a feed move alone has neither. The larger tables
 * of cases go through CheckCases, which compares both files for each program.
 */
#include "control/core/IsoConverter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "tests/control/core/TestFolder.h"

namespace control {
namespace {

using testing::TestFolder;

std::string Bytes(const PcbWriter& w) { return std::string(w.Bytes().begin(), w.Bytes().end()); }

// Windows-1252 texts of the report.
const std::string kIgnoree = "ignor\xE9" "e";
// The text record that stands in the PCB file where a word was left out. The report words the same
// event differently, see IgnoredRemark, so a test of both files needs both helpers.
std::string Ignored(const std::string& word) { return "[ Commande ISO \"" + word + "\" " + kIgnoree + ". ]"; }

// Fixture with one fixed set of file names in the test folder. The helpers below build the report
// piece by piece, with CR LF line ends, so a whole report can be compared as one string: Header,
// then one Remark per entry, then Summary.
class IsoConverterTest : public TestFolder {
protected:
    // Converts `gcode` (written as the ISO file) and returns the result code.
    int Convert(const std::string& gcode, float unit = 1.0f, IsoConversionSettings settings = {}) {
        // Each call overwrites the program, the PCB file and the report. A test that compares two
        // conversions must copy the first results before it converts again.
        Write("prog.iso", gcode);
        return ConvertIsoToPcb(Path("prog.iso"), Path("prog.pcb"), unit, settings);
    }
    std::string Pcb() const { return Read("prog.pcb"); }
    std::string Report() const { return Read("ErrIso.dat"); }
    std::string Header() const { return "Conversion ISO -> PCB du fichier " + Path("prog.iso") + " :\r\n\r\n"; }
    // The error count is fixed at 0 because an error stops the conversion before any summary is
    // written: a report that ends with this line had remarks at most.
    static std::string Summary(int remarks) {
        return "\r\nConversion ISO -> PCB : " + std::to_string(remarks) + " remarque(s), 0 erreur(s).\r\n";
    }
    // The text is the line as the converter read it, in upper case and without blanks: "N10 G40 X1
    // F50" is quoted as N10G40X1F50. Lines count from 1.
    static std::string Remark(int line, const std::string& text, const std::string& what) {
        return "Ligne " + std::to_string(line) + " : " + text + "\r\n  --> " + what + "\r\n";
    }
};

// The PCB program of "G1 X10 Y10 F600" and "X20": a label, a section, the feed and both moves.
std::string TwoHeldMoves() {
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(600);
    w.Linear(PcbPointRecord::Xy(10, 10));
    // The block X20 names X alone, so its record carries no Y. A Y 10 added here would change the
    // bytes and fail the comparison.
    PcbPointRecord x20;
    x20.Set(PcbX, 20);
    w.Linear(x20);
    w.EndNonStop();
    w.End();
    return Bytes(w);
}

// The first move cannot be written when it is read, since only the next block tells whether a
// section is needed. X20 is a second feed move, so the label, the section start and the feed go
// out ahead of the first move.
TEST_F(IsoConverterTest, HeldMoveOpensASectionWithLabelAndFeed) {
    ASSERT_EQ(Convert("G1 X10 Y10 F600\r\nX20\r\n"), 0);
    EXPECT_EQ(Pcb(), TwoHeldMoves());
    EXPECT_EQ(Report(), Header() + Summary(0));
}

TEST_F(IsoConverterTest, SecondMoveIsHeldUntilTheNextBlock) {
    // Without the end of the program the second move is not yet in the file: an error on the
    // third line stops the conversion with the first move written only.
    std::string longLine(2100, 'X');
    // The line of 2100 characters is over the limit of 1998. By then X20 has released the first
    // move but is itself still held, so the file stops after X10 Y10, with neither the section's
    // end nor the program's end. The report quotes the first 80 characters of the refused line.
    ASSERT_EQ(Convert("G1X10Y10F600\r\nX20\r\n" + longLine + "\r\n"), NcErrReceiveOverflow);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(600);
    w.Linear(PcbPointRecord::Xy(10, 10));
    EXPECT_EQ(Pcb(), Bytes(w));
    // The line refused is named, with its beginning; no summary after an error.
    EXPECT_EQ(Report(), Header() + Remark(3, std::string(80, 'X'),
                                          "Ligne de plus de 1998 caract\xE8res : programme non converti."));
}

TEST_F(IsoConverterTest, RepeatedCoordinatesAreLeftOutUntilAModalReset) {
    // An axis is left out when it repeats the last value written. S, T and G52 each make the
    // converter forget those values: after S1000 the unchanged X5 Y2 Z3 is written in full, after
    // T2 both named axes are, and after G52 so is X5. Each of these rapids follows another rapid,
    // so one label serves them all.
    ASSERT_EQ(Convert("G0X1Y2Z3\nX5Y2Z3\nS1000\nX5Y2Z3\nT2\nX5Y2\nG52X0Y0\nX5\n"), 0);
    PcbWriter w;
    w.Label(1, 1);  // first rapid after the initial feed motion
    w.Rapid(PcbPointRecord::Xyz(1, 2, 3));
    PcbPointRecord x5;
    x5.Set(PcbX, 5);
    w.Rapid(x5);  // Y and Z repeat
    w.SpindleSpeed(1000);
    w.Rapid(PcbPointRecord::Xyz(5, 2, 3));  // all named axes again
    w.ToolChange(2);
    w.Rapid(PcbPointRecord::Xy(5, 2));
    // Homing records name their axes through Name, without a value. The zeros of G52X0Y0 therefore
    // do not appear in what is expected.
    PcbPointRecord home;
    home.Name(PcbX).Name(PcbY);
    w.Homing(home);
    w.Rapid(x5);
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, LongProgramIsWrittenWholeInPiecesEachTimeItIsConverted) {
    // Hundreds of kilobytes of records go out in several writes; a second conversion in the
    // same process, as the control program makes them, writes the same bytes again.
    constexpr int kMoves = 150000;
    std::string gcode;
    PcbWriter w;
    w.Label(1, 1);
    for (int i = 1; i <= kMoves; ++i) {
        gcode += "G0X" + std::to_string(i) + "\n";
        PcbPointRecord p;
        // Whole numbers up to 150000 are exact in a float, so the expected bytes do not depend on
        // rounding.
        p.Set(PcbX, float(i));
        w.Rapid(p);
    }
    w.End();
    // Guards the test itself: 3 x 256 x 1024 is 786432 bytes, enough that the output is well
    // beyond a few hundred kilobytes. A smaller record format would fail here and not pass without
    // testing anything.
    ASSERT_GT(w.Size(), 3u * 256 * 1024);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Convert(gcode), 0) << "conversion " << round;
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the whole
        // contents.
        EXPECT_TRUE(Pcb() == Bytes(w)) << "conversion " << round << ": " << Pcb().size() << " bytes, "
                                       << w.Size() << " expected";
    }
}

// Pages this process has taken from the system so far (its minor page faults).
long PagesTaken() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The counter covers the whole life of the process and only grows, so callers take the
    // difference of two readings.
    return usage.ru_minflt;
}

TEST_F(IsoConverterTest, ProgramConvertedAgainInOneProcessTakesNoFreshMemory) {
    // The control program converts one program after another in one process: the second
    // conversion of a program of a megabyte finds its room again instead of having every page
    // of it mapped and faulted in afresh.
    std::string gcode;
    // Builds lines until the text reaches 1 MiB. The two remainders make X change on every line
    // and Y on nearly every one, so the moves are not repeats that could be left out.
    for (int i = 0; gcode.size() < (size_t(1) << 20); ++i)
        gcode += "G1 X" + std::to_string(i % 500) + ".125 Y" + std::to_string(i % 7) + " F600\n";
    Write("prog.iso", gcode);
    ASSERT_EQ(ConvertIsoToPcb(Path("prog.iso"), Path("prog.pcb"), 1.0f), 0);
    // The first result is copied before the page count is read. Otherwise the memory taken by this
    // copy would be charged to the second conversion.
    const std::string first = Pcb();
    const long before = PagesTaken();
    ASSERT_EQ(ConvertIsoToPcb(Path("prog.iso"), Path("prog.pcb"), 1.0f), 0);
    const long taken = PagesTaken() - before;
    // One MiB gives 256 pages of 4096 bytes, so the limit is fewer than 32 fresh pages. Mapping
    // the program's text again would alone take about 256.
    const long programPages = long(gcode.size() / 4096);
    EXPECT_LT(taken, programPages / 8) << "the second conversion of a program of " << programPages
                                       << " pages took " << taken << " pages afresh";
    EXPECT_TRUE(Pcb() == first);

    // A small program converted next in the same room is read alone, nothing of the larger one
    // after its end.
    ASSERT_EQ(Convert("G1X10Y10F600\r\nX20\r\n"), 0);
    EXPECT_EQ(Pcb(), TwoHeldMoves());
}

TEST_F(IsoConverterTest, IncrementalMovesAddToThePosition) {
    // S resets the modal values; incremental moves still start from the real position.
    ASSERT_EQ(Convert("G0X0\nG91\nG1X5F100\nS500\nX5\n"), 0);
    PcbWriter w;
    PcbPointRecord p;
    w.Label(1, 1);
    p.Set(PcbX, 0);
    w.Rapid(p);
    // S500 stands between the two feed moves, so neither joins a section and no second label is
    // written. In the next test the same moves follow each other directly and do get one.
    w.Feed(100);
    p.Set(PcbX, 5);
    w.Linear(p);
    w.SpindleSpeed(500);
    // Position 5 plus the incremental 5. Had the spindle word reset the position along with the
    // modal values, this would be 5.
    p.Set(PcbX, 10);
    w.Linear(p);
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

// X0 is a known position like any other: the two incremental steps come out as the absolute values
// 5 and 10. The second number of the label counts up within the same first number, from 1, 1 for
// the rapid to 1, 2 for the section.
TEST_F(IsoConverterTest, TwoIncrementalBlocksAfterAMoveToZero) {
    ASSERT_EQ(Convert("G0X0\nG91G1X5F100\nX5\n"), 0);
    PcbWriter w;
    PcbPointRecord p;
    w.Label(1, 1);
    p.Set(PcbX, 0);
    w.Rapid(p);
    w.Label(1, 2);
    w.BeginNonStop();
    w.Feed(100);
    p.Set(PcbX, 5);
    w.Linear(p);
    p.Set(PcbX, 10);
    w.Linear(p);
    w.EndNonStop();
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, DwellTakesTheFWordWithoutChangingTheFeed) {
    // F2 on the G4 line is a time of two seconds. If it also became the feed, a record Feed(2)
    // would stand before the move to X2 Y2.
    ASSERT_EQ(Convert("G1X1Y1F500\nG4F2\nX2Y2\n"), 0);
    PcbWriter w;
    w.Feed(500);
    w.Linear(PcbPointRecord::Xy(1, 1));
    w.DwellSeconds(2);
    // The machine stops for the dwell: the next move stands alone.
    w.Linear(PcbPointRecord::Xy(2, 2));
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, DrillingCycleIsSkippedUpToG80) {
    // The three holes give no moves, and only the first line of the cycle is reported. G80 ends
    // the skip, and the rapid after it is converted as usual.
    ASSERT_EQ(Convert("G83X1Y1Z-5R1F50\r\nX2Y2\r\nX3Y3\r\nG80\r\nG0X9Y9\r\n"), 0);
    PcbWriter w;
    w.Text(Ignored("G83...G80 (cycle de per\xE7" "age)"));
    w.Feed(50);  // the cycle's feed stays in force
    w.Label(1, 1);
    w.Rapid(PcbPointRecord::Xy(9, 9));
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
    EXPECT_EQ(Report(), Header() + Remark(1, "G83X1Y1Z-5R1F50", "Commandes " + std::string("ignor\xE9" "es : G83 \xE0 G80")) +
                            Summary(1));
}

TEST_F(IsoConverterTest, MWordsCloseTheSection) {
    // M06 ends the section without a record or a remark of its own. M07 is unknown to the
    // converter and becomes a text, while M3, M4 and M5 give the spindle states 1, 2 and 0.
    ASSERT_EQ(Convert("G1X1Y1F100\nX2Y2\nM06\nG1X3Y3\nX4Y4\nM07\nM3\nM4\nM5\n"), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(100);
    w.Linear(PcbPointRecord::Xy(1, 1));
    w.Linear(PcbPointRecord::Xy(2, 2));
    w.EndNonStop();
    // No feed record in this section: F100 was already written in the first one and still holds.
    w.Label(1, 2);
    w.BeginNonStop();
    w.Linear(PcbPointRecord::Xy(3, 3));
    w.Linear(PcbPointRecord::Xy(4, 4));
    w.EndNonStop();
    // The word is rebuilt from its number, M7, although the program says M07. The report quotes
    // the line as M07 and names the word as M7.
    w.Text(Ignored("M7"));
    w.SpindleState(1);
    w.SpindleState(2);
    w.SpindleState(0);
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
    EXPECT_EQ(Report(), Header() + Remark(6, "M07", "Commande " + kIgnoree + " : \"M7\".") + Summary(1));
}

TEST_F(IsoConverterTest, CommentOverThreeLinesGivesOneTextRecord) {
    // Only the part of the comment on its first line becomes a record, with its nested parentheses
    // and its last blank. The rest is dropped, and reading resumes after "end)". Small x and y are
    // read as axes, while comment text keeps its case.
    ASSERT_EQ(Convert("(First part (nested) \r\nsecond Line\r\nend) G0 x1 y2 (Tail)\r\n"), 0);
    PcbWriter w;
    w.Text("First part (nested) ");
    w.Label(1, 1);
    w.Rapid(PcbPointRecord::Xy(1, 2));
    w.Text("Tail");
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

// A line that goes on with a comment left open closes it at the ")" that matches no "(" of its
// own: what a nested comment holds is comment, what follows the close is read.
TEST_F(IsoConverterTest, ContinuedCommentClosesAtItsMatchingParenthesis) {
    // The texts after "(A)" tell where the comment was taken to end: 2e5 and 1.2.3 would be
    // refused as numbers if the first ")" had closed it. The third case puts such a number after
    // the true close, where it must be refused.
    const struct {
        const char* gcode;
        int result;
    } cases[] = {
        {"(see\nmore (A) 2e5 end) G0X1Y2\n", 0},
        {"(see\nmore (A) 1.2.3 end) G0X1Y2\n", 0},
        {"(see\nmore (A) end) G0X2e5\n", NcErrImportFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gcode);
        EXPECT_EQ(Convert(c.gcode), c.result);
        if (c.result == 0) {
            PcbWriter w;
            w.Text("see");
            w.Label(1, 1);
            w.Rapid(PcbPointRecord::Xy(1, 2));
            w.End();
            EXPECT_EQ(Pcb(), Bytes(w));
        } else {
            // Only the quoted word is looked for. The rest of the message is left open by this
            // test.
            EXPECT_NE(Report().find("Nombre \"X2e5\""), std::string::npos) << Report();
        }
    }
}

// ";" opens a remark to the end of its line, a text record as a comment in parentheses: what
// it holds (points, commas, parentheses) is never read as words or numbers, and inside
// parentheses it is comment text.
TEST_F(IsoConverterTest, SemicolonRemarksRunToTheEndOfTheirLine) {
    PcbPointRecord x3;
    x3.Set(PcbX, 3);
    const struct {
        const char* name;
        const char* gcode;
        std::function<void(PcbWriter&)> expected;
        int remarks = 0;  // the comment left open is remarked
    } cases[] = {
        {"a generator's first line and a last move with a remark",
         ";PYCAM-META-DATA: Version: 0.5.1.1\r\nG0 X1 Y2 ; Return to 0,0\r\n",
         [](PcbWriter& w) {
             w.Text("PYCAM-META-DATA: Version: 0.5.1.1");
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 2));
             // The blank after ";" is part of the text. The 0,0 is not read as a number, so no
             // decimal comma and no move come out of it.
             w.Text(" Return to 0,0");
         }},
        {"a parenthesis in the remark opens no comment", "G0 X1 Y2 ; see (note\nG0 X3\n",
         [&](PcbWriter& w) {
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 2));
             w.Text(" see (note");
             w.Rapid(x3);
         }},
        {"a semicolon inside parentheses", "(a ; b) G0 X1 Y2\n",
         [](PcbWriter& w) {
             w.Text("a ; b");
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 2));
         }},
        {"a semicolon inside a comment continued from the line before", "(a\nb ; c) G0 X1 Y2\n",
         [](PcbWriter& w) {
             // As with any continued comment, only the part on the first line gives a text. The
             // ";" on the second line does not hide the ")" after it, otherwise the rapid to X1 Y2
             // would be lost.
             w.Text("a");
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 2));
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Convert(c.gcode), 0) << Report();
        PcbWriter w;
        c.expected(w);
        w.End();
        EXPECT_EQ(Pcb(), Bytes(w));
        const std::string report = Report();
        // Only the end of the report is compared: the summary holds the number of remarks, and the
        // wording of the one for the open comment is not checked here.
        EXPECT_TRUE(report.ends_with(Summary(c.remarks))) << report;
    }
}

TEST_F(IsoConverterTest, CommentLeftOpenAtTheEndOfTheFileStillEndsTheProgram) {
    // Everything after the open parenthesis is comment, so the line "more" gives no word and no
    // record. The end record must still be written, or the PCB program would have no end.
    ASSERT_EQ(Convert("G0X1Y1\n(never closed\nmore\n"), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.Rapid(PcbPointRecord::Xy(1, 1));
    w.Text("never closed");
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, SectionRulesOfTheOptionWordNeedACommonAxis) {
    IsoConversionSettings s;
    s.nonStopRules = true;
    // Y2 shares the Y axis with X1 Y1 and stays in its section. X3 has no axis in common with Y2,
    // so the section is closed first and X3 is written alone.
    ASSERT_EQ(Convert("G1X1Y1F100\nY2\nX3\n", 1.0f, s), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(100);
    w.Linear(PcbPointRecord::Xy(1, 1));
    PcbPointRecord y2, x3;
    y2.Set(PcbY, 2);
    x3.Set(PcbX, 3);
    w.Linear(y2);
    w.EndNonStop();  // X3 shares no axis with Y2
    w.Linear(x3);
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, ProgramMarkersNumbersAndIgnoredWords) {
    const std::string iso =
        "%12\r\n"           // program number noted, rest ignored
        "N10 G40 X1 F50\r\n"  // label from N; an ignored setting leaves its axis words a move
        "N20 D3 E1 H2 L4 P5 Q6 :7\r\n"
        "O1000 X5\r\n"      // unknown letter: rest of the line
        "G94 F200\r\n"
        "G1 X1 Y1\r\n"
        "% end\r\n"
        "G0 X99\r\n";       // after the end of the program
    ASSERT_EQ(Convert(iso), 0);
    PcbWriter w;
    // The first number comes from N10, the second counts from 0 and is 1 at the next label. N20,
    // whose line holds no move, gives no label, and the later section still counts under 10.
    w.Label(10, 0);
    w.Text(Ignored("G40"));
    for (const char* word : {"D3", "E1", "H2", "L4", "P5", "Q6", ":7"}) w.Text(Ignored(word));
    // The unknown letter O takes the X5 behind it along. Had X5 been read as a move, the last
    // block's X1 would no longer be a repeat and would have to be written.
    w.Text(Ignored("O1000X5"));
    // Texts go out as they are read, but the move X1 F50 of the second line is held. That is why
    // its feed and move come only after the texts of the lines that follow it.
    w.Feed(50);
    w.Linear(PcbPointRecord().Set(PcbX, 1));  // held until the F line
    w.Feed(200);
    w.Label(10, 1);
    w.BeginNonStop();
    w.Text(Ignored("%END (trait\xE9" "e comme fin de programme)"));
    w.Linear(PcbPointRecord().Set(PcbY, 1));  // the held move is written at the end; X 1 repeats
    w.EndNonStop();
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));

    std::string report = Header();
    report += Remark(2, "N10G40X1F50", "Commande " + kIgnoree + " : \"G40\".");
    for (const char* word : {"D3", "E1", "H2", "L4", "P5", "Q6", ":7"})
        report += Remark(3, "N20D3E1H2L4P5Q6:7", "Commande " + kIgnoree + " : \"" + word + "\".");
    report += Remark(4, "O1000X5", "Commande(s) " + kIgnoree + "(s) : \"O1000X5\".");
    report += Remark(7, "%END", "Commande \"%END\" trait\xE9" "e comme fin de programme");
    // Ten remarks: one for G40, seven for the words of the N20 line, one for O1000X5 and one for
    // the end marker.
    report += Summary(10);
    EXPECT_EQ(Report(), report);
}

TEST_F(IsoConverterTest, ArcsCarryCentreAndRadiusInFullForm) {
    // The unit factor 2 applies to coordinates, centres and radii, so X20 I15 becomes X40 I30 and
    // R5 becomes R10, but F100 stays 100. I15 is the absolute centre between X10 and X20. J 0 is
    // written even though the equally unchanged Y 0 is left out.
    ASSERT_EQ(Convert("G0X0Y0\nG1X10F100\nG2X20Y0I15J0\nG3X30R5\nG1X40\n", 2.0f), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.Rapid(PcbPointRecord::Xy(0, 0));
    w.Label(1, 2);
    w.BeginNonStop();
    w.Feed(100);
    PcbPointRecord p;
    p.Set(PcbX, 20);
    w.Linear(p);  // unit factor 2
    PcbPointRecord arc1;
    arc1.Set(PcbX, 40).Set(PcbI, 30).Set(PcbJ, 0);  // Y 0 repeats
    w.Move(PcbArcCw, arc1);
    PcbPointRecord arc2;
    arc2.Set(PcbX, 60).Set(PcbR, 10);
    w.Move(PcbArcCcw, arc2);
    PcbPointRecord last;
    last.Set(PcbX, 80);
    w.Linear(last);
    w.EndNonStop();
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, ArcAfterAMoveWithZStartsANewSection) {
    // The first move has a Z and the arc cannot share its section, so that move is written alone,
    // without a label. The section then starts at the arc and takes in the move to X20.
    ASSERT_EQ(Convert("G1X0Y0Z-1F100\nG2X10Y0R5\nG1X20\n"), 0);
    PcbWriter w;
    w.Feed(100);
    w.Linear(PcbPointRecord::Xyz(0, 0, -1));
    PcbPointRecord arc;
    arc.Set(PcbX, 10).Set(PcbR, 5);
    w.Label(1, 1);
    w.BeginNonStop();
    w.Move(PcbArcCw, arc);
    PcbPointRecord x20;
    x20.Set(PcbX, 20);
    w.Linear(x20);
    w.EndNonStop();
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, ManualSectionsAndToolWords) {
    // G14, G15 and G16 leave no record of their own, not even the text of an ignored word. The
    // section around the two moves is closed before the tool change.
    ASSERT_EQ(Convert("G16\nG14\nG1X1Y1F100\nX2Y2\nG15\nT3\nS0\nG52Z0\n"), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(100);
    w.Linear(PcbPointRecord::Xy(1, 1));
    w.Linear(PcbPointRecord::Xy(2, 2));
    w.EndNonStop();
    w.ToolChange(3);  // S0 writes no speed
    PcbPointRecord z;
    z.Name(PcbZ);
    w.Homing(z);
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, LiftConfigurationInsertsALiftAfterAnArc) {
    IsoConversionSettings s;
    s.liftConfiguration = true;
    // The option adds a lift after the arc. Z must be known for that, which is why the program
    // starts with Z0: the lift goes to 0 + 5 and comes back down to 0.
    ASSERT_EQ(Convert("G1Z0F100\nX0Y0\nG2X10Y0R5\n", 1.0f, s), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(100);
    w.Linear(PcbPointRecord::OnlyZ(0));
    w.Linear(PcbPointRecord::Xy(0, 0));
    // The arc stays pending; the generated lines follow.
    w.Text("Montee/descente Kirv_Pilot");
    PcbPointRecord arc;
    arc.Set(PcbX, 10).Set(PcbR, 5);
    w.Move(PcbArcCw, arc);
    w.EndNonStop();
    w.Rapid(PcbPointRecord::OnlyZ(5));  // no label: the previous motion was an arc
    // "G1G91Z-5" is held, then "G90" and the end write it.
    w.Linear(PcbPointRecord::OnlyZ(0));
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, LineEndsAndReportLineEnds) {
    // LF only, CR only and doubled CR line ends are all accepted.
    ASSERT_EQ(Convert("G0X1\nG0X2\rG0X3\r\r\nM07\r\n"), 0);
    PcbWriter w;
    PcbPointRecord p;
    w.Label(1, 1);
    p.Set(PcbX, 1); w.Rapid(p);
    p.Set(PcbX, 2); w.Rapid(p);
    p.Set(PcbX, 3); w.Rapid(p);
    w.Text(Ignored("M7"));
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
    const std::string report = Report();
    EXPECT_EQ(report.find("\r\r"), std::string::npos);
    for (size_t i = 0; i < report.size(); ++i) {
        if (report[i] == '\n') {
            EXPECT_EQ(report[i - 1], '\r') << "at " << i;
        }
    }
    EXPECT_NE(report.find("Ligne 5 : M07\r\n"), std::string::npos);  // the empty line counts
}

TEST_F(IsoConverterTest, LongTextsAreCutToOneRecord) {
    const std::string word(400, 'Z');
    // A text record holds at most 255 bytes. The comment of 300 characters simply loses its end,
    // while the message about the ignored word must keep its closing words.
    ASSERT_EQ(Convert("(" + std::string(300, 'c') + ")\nO" + word + "\n"), 0);
    const std::string pcb = Pcb();
    PcbReader reader(reinterpret_cast<const uint8_t*>(pcb.data()), pcb.size());
    PcbRecord rec;
    ASSERT_EQ(reader.Next(rec), 0);
    EXPECT_EQ(rec.type, PcbText);
    EXPECT_EQ(rec.bytes, std::string(255, 'c'));
    ASSERT_EQ(reader.Next(rec), 0);
    EXPECT_EQ(rec.type, PcbText);
    EXPECT_EQ(rec.bytes.size(), 255u);
    // These 12 characters are the quote and a blank (2), the word (7) and the closing ". ]" (3).
    // Finding them shows that the long word was shortened and not the message around it.
    EXPECT_EQ(rec.bytes.substr(rec.bytes.size() - 12), "\" " + kIgnoree + ". ]");
    ASSERT_EQ(reader.Next(rec), 0);
    EXPECT_EQ(rec.type, PcbEnd);
}

// Constructs that used to change the geometry without a word: each fixture gives the records
// the program means and the remark or error that says what the converter did.
struct HazardCase {
    const char* name;
    // Each line must end with a line feed, since CheckCases splits on it to find the line a remark
    // quotes. Lines must also be in upper case and without blanks, as the report quotes them.
    std::string gcode;
    std::function<void(PcbWriter&)> pcb;               // records expected in the PCB file
    std::vector<std::pair<int, std::string>> entries;  // report entries: line, message
    // With any result but 0, CheckCases expects neither an end record nor a summary, so `pcb`
    // lists just the records written before the error.
    int result = 0;
    // Converts the case with the lift option on.
    bool lift = false;
};

PcbPointRecord Arc(float x, float y, float i, float j) {
    PcbPointRecord p;
    p.Set(PcbX, x).Set(PcbY, y).Set(PcbI, i).Set(PcbJ, j);
    return p;
}
PcbPointRecord One(PcbAxis a, float v) {
    PcbPointRecord p;
    p.Set(a, v);
    return p;
}

const std::string kDrillText = Ignored("G83...G80 (cycle de per\xE7" "age)");
// Such literals are split after the escape because a hexadecimal escape takes in the hexadecimal
// digits behind it, and "e" is one.
const std::string kDrillRemark = "Commandes ignor\xE9" "es : G83 \xE0 G80";
std::string IgnoredRemark(const std::string& word) { return "Commande " + kIgnoree + " : \"" + word + "\"."; }

// "G1X1Y1F100", a dwell, then "X2Y2": the machine stops for the dwell, each move stands alone.
std::function<void(PcbWriter&)> DwellBetweenFeeds(std::function<void(PcbWriter&)> dwell) {
    // The dwell records are captured by copy, as the function returned here runs later, when
    // CheckCases builds the expected file.
    return [dwell](PcbWriter& w) {
        w.Feed(100);
        w.Linear(PcbPointRecord::Xy(1, 1));
        dwell(w);
        w.Linear(PcbPointRecord::Xy(2, 2));
    };
}

std::string NoNumberRemark(char axis) {
    return std::string("Axe ") + axis + " sans valeur num\xE9rique : axe ignor\xE9.";
}
const std::string kOffsetsRemark =
    "Centres d'arc I, J lus relatifs au point de d\xE9part : seule lecture o\xF9 d\xE9part et "
    "arriv\xE9" "e sont \xE0 \xE9gale distance du centre.";
const std::string kAbsoluteRemark =
    "Centres d'arc I, J lus absolus : seule lecture o\xF9 d\xE9part et arriv\xE9" "e sont \xE0 "
    "\xE9gale distance du centre.";
const std::string kDeclaredRemark =
    "Arc : d\xE9part et arriv\xE9" "e ne sont pas \xE0 \xE9gale distance du centre lu selon "
    "G90.1/G91.1.";
// G80 cancels the motion mode, so axis words that come later without G0 to G3 have no motion to
// belong to. The line is refused and not guessed to be a rapid or a feed move.
const std::string kNoMotionError =
    "Axes sans mode de d\xE9placement : G80 a annul\xE9 le mode G0 \xE0 G3 et la ligne n'en donne "
    "aucun, ligne non convertie.";
const std::string kMachineZRemark =
    "G53 sur Z seul trait\xE9 comme une prise d'origine de Z (remont\xE9" "e en haut de course).";
// The refusal names the axis words of its line.
std::string MachineAxesError(const std::string& words) {
    return "G53 ailleurs qu'\xE0 l'origine machine (" + words + ") : d\xE9placement en coordonn\xE9" "es "
           "machine non converti.";
}
const std::string kMachineParkRemark =
    "G53 aux valeurs 0 trait\xE9 comme une prise d'origine des axes nomm\xE9s (Z remont\xE9 "
    "en haut de course d'abord).";
// The gap is the difference between the distances from the centre to the start and to the end, in
// millimetres with four decimals. A case must give it to that precision, since the whole report is
// compared.
std::string ArcRadiusError(double gap) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Arc : d\xE9part et arriv\xE9" "e ne sont pas \xE0 \xE9gale distance du centre (\xE9" "cart "
                  "%.4f mm) : d\xE9placement non converti.",
                  gap);
    return text;
}
std::string OffPlaneWordError(const std::string& word) {
    return "Arc G2/G3 : " + word + ", mot hors du plan de l'arc : d\xE9placement non converti.";
}

// Runs tables of HazardCase. Each case lists its PCB records and report entries in full, so an
// extra record or remark fails it just as a missing one does.
class IsoHazardTest : public IsoConverterTest {
protected:
    // Converts each case and compares the PCB file and the report with what it means.
    void CheckCases(const std::vector<HazardCase>& cases) {
        for (const HazardCase& c : cases) {
            SCOPED_TRACE(c.name);
            IsoConversionSettings settings;
            settings.liftConfiguration = c.lift;
            // A failed comparison does not end the loop, so one run shows every case that differs,
            // each under its own name.
            EXPECT_EQ(Convert(c.gcode, 1.0f, settings), c.result);
            PcbWriter w;
            c.pcb(w);
            // A refused program stops where the error was met, and its file has no end record.
            if (c.result == 0) w.End();
            EXPECT_EQ(Pcb(), Bytes(w));

            // Report entries quote their line as read: upper case, no blanks.
            std::vector<std::string> lines;
            size_t from = 0;
            for (size_t at; (at = c.gcode.find('\n', from)) != std::string::npos; from = at + 1)
                lines.push_back(c.gcode.substr(from, at - from));
            // Report entries come in the order of the list. Two entries for the same line must
            // therefore be listed in the order in which the converter meets them.
            std::string report = Header();
            for (const auto& [line, what] : c.entries) report += Remark(line, lines[size_t(line - 1)], what);
            if (c.result == 0) report += Summary(int(c.entries.size()));
            EXPECT_EQ(Report(), report);
        }
    }
};

TEST_F(IsoHazardTest, HazardsAreConvertedAsMeantOrReported) {
    const std::vector<HazardCase> cases = {
        {"offsets from the start are the only fitting reading: one remark per file",
         "G0X-5Y0\nG2X0Y5I5J0F100\nG2X5Y0I0J-5\n",
         [](PcbWriter& w) {
             // From (-5, 0) the offsets I5 J0 give the centre (0, 0), 5 from both ends. Read as
             // absolute, the centre (5, 0) would be 10 from the start and about 7.07 from the end.
             // The second arc agrees with the first, so it adds no remark.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(-5, 0));
             w.Label(1, 2);
             w.BeginNonStop();
             w.Feed(100);
             w.Move(PcbArcCw, Arc(0, 5, 0, 0));
             w.Move(PcbArcCw, Arc(5, 0, 0, 0));
             w.EndNonStop();
         },
         {{2, kOffsetsRemark}}},
        {"G91.1 offsets, a missing J is 0",
         "G91.1\nG0X-5Y0\nG2X5Y0I5F100\n",
         [](PcbWriter& w) {
             // The centre is the start plus the offsets: -5 + 5 = 0 for I, and 0 + 0 for the J
             // that the line leaves out. Both are written.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(-5, 0));
             PcbPointRecord arc;
             arc.Set(PcbX, 5).Set(PcbI, 0).Set(PcbJ, 0);  // Y 0 repeats
             w.Feed(100);
             w.Move(PcbArcCw, arc);
         },
         {}},
        {"G91.1 decides: an arc that fits only the absolute reading is refused with its line",
         "G91.1\nG0X-5Y0\nG3X0Y-5I0J0F100\n",
         [](PcbWriter& w) {
             // As offsets, I0 J0 put the centre on the start itself: distances 0 and 7.0711. The
             // absolute reading would fit, with 5 on both sides, but the declared G91.1 is not
             // overruled.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(-5, 0));
         },
         {{3, ArcRadiusError(7.0711)}},
         NcErrImportFile},
        {"G91.1 with a rounding of the program's last decimal: a remark",
         "G91.1\nG0X-5Y0\nG2X0Y5.003I5J0F100\n",
         [](PcbWriter& w) {
             // Distances 5 and 5.003 differ by 0.003 mm. That is converted with a remark, whereas
             // the 0.02 mm of the two cases that follow is refused.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(-5, 0));
             w.Feed(100);
             w.Move(PcbArcCw, Arc(0, 5.003f, 0, 0));
         },
         {{3, kDeclaredRemark}}},
        {"neither reading fits: refused with its line",
         "G0X-5Y0\nG2X0Y5.02I5J0F100\n",
         [](PcbWriter& w) {
             // As offsets the distances are 5 and 5.02, as absolute values 10 and about 7.09. The
             // error gives the smaller gap, 0.0200.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(-5, 0));
         },
         {{2, ArcRadiusError(0.0200)}},
         NcErrImportFile},
        {"neither fits after an arc that showed offsets: refused with its line",
         "G0X-5Y0\nG2X0Y5I5J0F100\nG2X5.02Y0I0J-5\n",
         [](PcbWriter& w) {
             // The first arc was read and remarked, but it is still held when the third line
             // fails. The file therefore ends with the rapid, and neither the arc nor its feed is
             // in it.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(-5, 0));
         },
         {{2, kOffsetsRemark}, {3, ArcRadiusError(0.0200)}},
         NcErrImportFile},
        {"K in an arc of the XY plane is refused with its line",
         "G17G0X0Y0\nG2X10Y0I5J0K1F100\n",
         [](PcbWriter& w) {
             // I5 J0 alone would describe a proper half circle from X0 to X10. The K is enough to
             // refuse the line, because it does not belong to the plane of G17.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(0, 0));
         },
         {{2, OffPlaneWordError("K en G17")}},
         NcErrImportFile},
        {"J in an arc of the ZX plane is refused with its line",
         "G18G0X0Z0\nG2X10Z0I5K0J2F100\n",
         [](PcbWriter& w) {
             w.Label(1, 1);
             w.Rapid(PcbPointRecord().Set(PcbX, 0).Set(PcbZ, 0));
         },
         {{2, OffPlaneWordError("J en G18")}},
         NcErrImportFile},
        {"decimal G codes are not their integer part",
         "G0X1Y1\nG91.1\nG0X5\nG2.2X7Y7\nG38.2Z-10\n",
         [](PcbWriter& w) {
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 1));
             // Taken for G91, the code would have made this 1 + 5 = 6.
             w.Rapid(One(PcbX, 5));  // G91.1 leaves distances absolute
             // Taken for G2, this would have been an arc. The ignored command also takes X7 Y7
             // with it, as G38.2 takes its Z-10, so no move follows.
             w.Text(Ignored("G2.2"));
             w.Text(Ignored("G38.2"));
         },
         {{4, IgnoredRemark("G2.2")}, {5, IgnoredRemark("G38.2")}}},
        {"an ignored command takes every axis word of its line",
         "G0X1Y1\nG10L2P1X0Y0Z0\n",
         [](PcbWriter& w) {
             // G10, L2 and P1 each get a text and a remark. X0 Y0 Z0 get neither and do not move
             // the machine.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 1));
             w.Text(Ignored("G10"));
             w.Text(Ignored("L2"));
             w.Text(Ignored("P1"));
         },
         {{2, IgnoredRemark("G10")}, {2, IgnoredRemark("L2")}, {2, IgnoredRemark("P1")}}},
        {"an ignored setting leaves the axis words of its line a move, in the modal motion",
         "G0X-5Y0\nG40G2X0Y5I0J0F100\nG0G54X1\nG54X3\n",
         [](PcbWriter& w) {
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(-5, 0));
             // Both texts stand before the arc. The arc of the G40 line is held until the X1 of
             // the next line is read, and that line's G54 has gone out by then.
             w.Text(Ignored("G40"));
             w.Text(Ignored("G54"));
             w.Feed(100);
             w.Move(PcbArcCw, Arc(0, 5, 0, 0));
             w.Rapid(One(PcbX, 1));
             w.Text(Ignored("G54"));
             w.Rapid(One(PcbX, 3));
         },
         {{2, IgnoredRemark("G40")}, {2, kAbsoluteRemark}, {3, IgnoredRemark("G54")}, {4, IgnoredRemark("G54")}}},
        {"a block left with only I and J writes no move",
         "G1X1Y1F100\nI5J0\nX2Y2\n",
         [](PcbWriter& w) {
             w.Label(1, 1);
             w.BeginNonStop();
             w.Feed(100);
             w.Linear(PcbPointRecord::Xy(1, 1));
             w.Linear(PcbPointRecord::Xy(2, 2));
             w.EndNonStop();
         },
         {}},
        {"an axis word without a number is no position",
         "G0X1Y1Z1\nZ[#1]\nX-Y2\n",
         [](PcbWriter& w) {
             // Neither Z nor X has a number behind it, so both axes stay at 1. The Y2 on the same
             // line as the bad X is still a good word and is converted.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(1, 1, 1));
             w.Text(Ignored("[#1]"));
             w.Rapid(One(PcbY, 2));
         },
         {{2, NoNumberRemark('Z')},
          {2, "Commande(s) " + kIgnoree + "(s) : \"[#1]\"."},
          {3, NoNumberRemark('X')}}},
        {"G53 on Z alone is the Z homing",
         "G0X1Y1\nG53G0Z0\nX2\n",
         [](PcbWriter& w) {
             // The G0 on the G53 line gives no rapid: the homing record replaces the move. The
             // remark tells the operator of this reading.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 1));
             PcbPointRecord z;
             z.Name(PcbZ);
             w.Homing(z);
             w.Rapid(One(PcbX, 2));
         },
         {{2, kMachineZRemark}}},
        {"G53 X0 Y0 is the park at machine zero: Z homed first, then X and Y",
         "G0X1Y1Z-1\nG0G53X0Y0\nG0X5\n",
         [](PcbWriter& w) {
             // Two homing records are expected because the order matters: Z is raised before X and
             // Y travel across the work.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(1, 1, -1));
             PcbPointRecord z, xy;
             z.Name(PcbZ);
             xy.Name(PcbX);
             xy.Name(PcbY);
             w.Homing(z);
             w.Homing(xy);
             w.Rapid(One(PcbX, 5));
         },
         {{2, kMachineParkRemark}}},
        {"G53 away from machine zero stops the conversion",
         "G0X1Y1\nG0G53X-10Y0\nG0X5\n",
         [](PcbWriter& w) {
             // The refusal quotes both axis words of the line, also the Y0 that alone would have
             // been accepted.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 1));
         },
         {{2, MachineAxesError("X-10, Y0")}},
         NcErrImportFile},
        {"the cycle skip ends at a motion word or at G80, whose line goes on",
         "G83X1Y1Z-5R1F50\nX2Y2\nG0Z5\nG83X3Y3Z-5R1F50\nG80G0X9Y9\n",
         [&](PcbWriter& w) {
             // The first skip ends at G0Z5, the second at G80, and in both cases the line that
             // ends it is converted. The feed is written after each cycle's text, although it is
             // 50 both times.
             w.Text(kDrillText);
             w.Feed(50);
             w.Label(1, 1);
             w.Rapid(One(PcbZ, 5));
             w.Text(kDrillText);
             w.Feed(50);
             w.Rapid(PcbPointRecord::Xy(9, 9));
         },
         {{1, kDrillRemark}, {4, kDrillRemark}}},
        {"G80 cancels the motion mode: axis words after it without G0 to G3 are refused with their line",
         "G0X1\nG80X5\n",
         [](PcbWriter& w) {
             // G0 was in force before, but G80 on the same line has cancelled it, so X5 has no
             // motion. The next G80 case shows the same with the axis word on a later line.
             w.Label(1, 1);
             w.Rapid(One(PcbX, 1));
         },
         {{2, kNoMotionError}},
         NcErrImportFile},
        {"G53 with another axis than X, Y and Z names that axis alone", "G0X1\nG53G0Z0W0\n",
         [](PcbWriter& w) {
             // Z0 alone would be the Z homing. W makes the line unreadable as a park position, and
             // the message names W0 and not Z0.
             w.Label(1, 1);
             w.Rapid(One(PcbX, 1));
         },
         {{2, "G53 avec W0 : seuls X, Y et Z ont une origine machine o\xF9 se garer, d\xE9placement en "
              "coordonn\xE9" "es machine non converti."}},
         NcErrImportFile},
        {"G80 on a line of its own, then axis words", "G0X1\nG80\nX5\n",
         [](PcbWriter& w) {
             w.Label(1, 1);
             w.Rapid(One(PcbX, 1));
         },
         {{3, kNoMotionError}},
         NcErrImportFile},
        {"a cycle whose holes run up to M30 ends with the program",
         "G0X1\nG83X1Y1Z-5\nX2Y2\nM30\nG0X7\n",
         [&](PcbWriter& w) {
             // No G80 ever comes: M30 ends both the cycle and the program. The G0X7 behind it must
             // not appear.
             w.Label(1, 1);
             w.Rapid(One(PcbX, 1));
             w.Text(kDrillText);
         },
         {{2, kDrillRemark}}},
        {"axis words after an F word are positions, also after G52",
         "G0X1Y1\nG52X0Y0\nF500X10Y10\n",
         [](PcbWriter& w) {
             // G52 takes only the axis words of its own line. On the next line F500 sets the feed,
             // and X10 Y10 move in the G0 that is still in force.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 1));
             PcbPointRecord home;
             home.Name(PcbX).Name(PcbY);
             w.Homing(home);
             w.Feed(500);
             w.Rapid(PcbPointRecord::Xy(10, 10));
         },
         {}},
        {"G4 P is the dwell in seconds",
         "G1X1Y1F100\nG4P3\nX2Y2\n",
         DwellBetweenFeeds([](PcbWriter& w) { w.DwellSeconds(3); }),
         {}},
        {"the lift keeps modal arcs arcs",
         "G1Z0F100\nX0Y0\nG2X10Y0R5\nX0Y0R5\n",
         [](PcbWriter& w) {
             // The last line has no G word and must still be an arc. The lift inserted before it
             // uses G0 and G1 of its own, and if one of these stayed in force X0 Y0 would come out
             // as a straight move.
             w.Label(1, 1);
             w.BeginNonStop();
             w.Feed(100);
             w.Linear(PcbPointRecord::OnlyZ(0));
             w.Linear(PcbPointRecord::Xy(0, 0));
             w.Text("Montee/descente Kirv_Pilot");
             PcbPointRecord arc;
             arc.Set(PcbX, 10).Set(PcbR, 5);
             w.Move(PcbArcCw, arc);
             w.EndNonStop();
             w.Rapid(One(PcbZ, 5));
             w.Linear(One(PcbZ, 0));
             w.Text("Montee/descente Kirv_Pilot");
             arc.Set(PcbX, 0);
             w.Move(PcbArcCw, arc);  // a feed move before
             w.Rapid(One(PcbZ, 5));
             w.Linear(One(PcbZ, 0));
         },
         {},
         0,
         true},
    };
    CheckCases(cases);
}

// A full circle ends where it starts, so start and end are equally far from any centre and the
// geometry cannot tell the two readings apart.
const std::string kBothRemark =
    "Centres d'arc I, J lus relatifs au point de d\xE9part : les deux lectures conviennent et le "
    "programme n'en a encore montr\xE9 aucune.";
const std::string kArcNoCentreError = "Arc G2/G3 sans centre (I, J, K ou R) : d\xE9placement non converti.";
const std::string kToolLengthRemark =
    "Correction de longueur d'outil (G43/G44/G49) non appliqu\xE9" "e : les axes de la ligne "
    "sont un d\xE9placement.";
const std::string kOffPlaneRemark = "Arcs hors du plan XY (G18/G19) \xE9" "crits en segments droits.";

// An arc record with a centre and no end point: on a full circle X and Y repeat the start and are
// left out.
PcbPointRecord Centre(float i, float j) {
    PcbPointRecord p;
    p.Set(PcbI, i).Set(PcbJ, j);
    return p;
}

// Habits of programs found in the wild, each read as its author means it or refused with its line.
TEST_F(IsoHazardTest, ProgramsFromTheWildAreReadAsMeant) {
    const std::vector<HazardCase> cases = {
        {"a full circle by I and J reads offsets when the program showed no reading yet",
         "G0X10Y0\nG2X10Y0I2J0F100\n",
         [](PcbWriter& w) {
             // Offsets are assumed here: 10 + 2 = 12. The remark is needed because an absolute
             // centre of 2 would fit just as well.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(10, 0));
             w.Feed(100);
             w.Move(PcbArcCw, Centre(12, 0));  // X and Y repeat
         },
         {{2, kBothRemark}}},
        {"a full circle after an arc that showed absolute centres stays absolute",
         "G0X-5Y0\nG2X0Y5I0J0F100\nG2X0Y5I3J0\n",
         [](PcbWriter& w) {
             // The first arc settles the reading, since it fits only with the centre (0, 0) as
             // absolute. The circle then keeps I3 J0, where offsets would have given (3, 5).
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(-5, 0));
             w.Label(1, 2);
             w.BeginNonStop();
             w.Feed(100);
             w.Move(PcbArcCw, Arc(0, 5, 0, 0));
             w.Move(PcbArcCw, Centre(3, 0));
             w.EndNonStop();
         },
         {{2, kAbsoluteRemark}}},
        {"G90.1 decides a full circle without a remark",
         "G90.1\nG0X10Y0\nG2X10Y0I2J0F100\n",
         [](PcbWriter& w) {
             // The same circle as in the first case, now with the reading declared: the centre
             // stays at 2 and nothing needs a remark.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(10, 0));
             w.Feed(100);
             w.Move(PcbArcCw, Centre(2, 0));
         },
         {}},
        {"a modal arc without a centre is refused with its line",
         "G0X0Y0\nG2X10Y0R5F100\nX20Y0\n",
         [](PcbWriter& w) {
             // R5 does not carry over to the next line, although G2 does. The first arc is still
             // held when the error comes, so it is missing from the file.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(0, 0));
         },
         {{3, kArcNoCentreError}},
         NcErrImportFile},
        {"M30 ends the program",
         "G0X1\nM30\nG0X5\n",
         [](PcbWriter& w) {
             w.Label(1, 1);
             w.Rapid(One(PcbX, 1));
         },
         {}},
        {"a dwell of half a second keeps its milliseconds",
         "G1X1Y1F100\nG4P0.5\nX2Y2\n",
         DwellBetweenFeeds([](PcbWriter& w) { w.DwellMs(500); }),
         {}},
        {"a long dwell is written in records of at most 255 s",
         "G1X1Y1F100\nG04P1500\nX2Y2\n",
         DwellBetweenFeeds([](PcbWriter& w) {
             // Five times 255 is 1275, and the 225 left make up 1500.
             for (int i = 0; i < 5; ++i) w.DwellSeconds(255);
             w.DwellSeconds(225);
         }),
         {{2, "Temporisation de 1500 s, plus d'une minute : v\xE9rifier que P n'est pas en millisecondes."}}},
        {"G4 X is the dwell in seconds, kept to the millisecond",
         "G1X1Y1F100\nG4X2.25\nX2Y2\n",
         DwellBetweenFeeds([](PcbWriter& w) {
             // 2.25 s is split into 2 whole seconds and 250 ms.
             w.DwellSeconds(2);
             w.DwellMs(250);
         }),
         {}},
        {"a dwell with another axis word is refused",
         "G1X1Y1F100\nG4X2Y1\nX2Y2\n",
         [](PcbWriter&) {},
         {{2, "Temporisation G4 avec l'axe Y : une temporisation ne d\xE9place pas la machine, ligne non "
              "convertie."}},
         NcErrImportFile},
        {"spindle words inside a skipped cycle still give their records",
         "G83X1Y1Z-5R1F50\nX2Y2M5\nG80\nG0X9Y9\n",
         [](PcbWriter& w) {
             // M5 stands on the line of a skipped hole. The hole is dropped, but the spindle must
             // still be stopped, so its record comes before the rapid.
             w.Text(kDrillText);
             w.Feed(50);
             w.SpindleState(0);
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(9, 9));
         },
         {{1, kDrillRemark}}},
        {"every canned cycle is skipped up to G80, its holes included",
         "G0X1Y1Z5\nG81X2Y2Z-1R1F50\nX3Y3\nG80\nG0X9\n",
         [](PcbWriter& w) {
             // The skipped holes leave the position alone. The rapid to X9 writes X only, and
             // having a rapid before it, it needs no new label.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(1, 1, 5));
             w.Text(Ignored("G81...G80 (cycle de per\xE7" "age)"));
             w.Feed(50);
             w.Rapid(One(PcbX, 9));
         },
         {{2, "Commandes ignor\xE9" "es : G81 \xE0 G80"}}},
        {"the axis words of a tool-length line move in the modal motion",
         "G0X1Y1\nG43H1Z5\n",
         [](PcbWriter& w) {
             // G43 and H1 each leave a text. Z5 is then a rapid, because G0 is still in force, and
             // the G43 remark says that the length itself is not applied.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(1, 1));
             w.Text(Ignored("G43"));
             w.Text(Ignored("H1"));
             w.Rapid(One(PcbZ, 5));
         },
         {{2, kToolLengthRemark}, {2, IgnoredRemark("H1")}}},
    };
    CheckCases(cases);
}

// A canned cycle still in force when the program ends (M2, M30 or the end of the file) ends with
// it: the moves before it are converted, its holes are left out with the cycle's one remark.
TEST_F(IsoHazardTest, CycleEndedByTheEndOfTheProgram) {
    // One list of records for all the cases, because the end of the program closes the cycle in
    // the same way wherever it stands. The cycle's feed is written even though no move follows it.
    const auto before = [](PcbWriter& w) {
        w.Label(1, 1);
        w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
        w.Text(Ignored("G81...G80 (cycle de per\xE7" "age)"));
        w.Feed(100);
    };
    const std::string remark = "Commandes ignor\xE9" "es : G81 \xE0 G80";
    const std::vector<HazardCase> cases = {
        {"M2", "G0X0Y0Z5\nG81X1Y1Z-1R2F100\nM2\n", before, {{2, remark}}},
        {"M30 after a second hole, and nothing after it",
         "G0X0Y0Z5\nG81X1Y1Z-1R2F100\nX2Y2\nM30\nG0X9\n", before, {{2, remark}}},
        {"M2 on the hole's line", "G0X0Y0Z5\nG81X1Y1Z-1R2F100\nX2Y2M2\n", before, {{2, remark}}},
        {"the end of the file", "G0X0Y0Z5\nG81X1Y1Z-1R2F100\nX2Y2\n", before, {{2, remark}}},
    };
    CheckCases(cases);
}

const std::string kRadiusClosedError =
    "Arc G2/G3 par R revenant \xE0 son d\xE9part : cercle non d\xE9" "fini, d\xE9placement non "
    "converti.";
const std::string kInverseTimeError =
    "Avance en inverse du temps (G93) : les avances de la machine sont en mm/min, programme "
    "non converti.";
// The lift is relative to the present Z. Until the program has given one there is no height to
// return to, so it is left out.
const std::string kLiftWithoutZRemark =
    "Mont\xE9" "e/descente de 5 mm non ins\xE9r\xE9" "e tant que Z n'a pas de valeur dans le "
    "programme.";

// Inches as the converter reads them: the value times 25.4, then a float.
float Inch(double v) { return float(v * 25.4); }

// The words of a line apply as a reader of ISO programs applies them, a line ending a cycle
// like any other; work offsets move; roundings of four-place inch arcs keep their reading; the
// programs no reading can hold are refused with their line; the lift moves only a Z the
// program gave.
TEST_F(IsoHazardTest, ProgramsOfTheWildReadWordsInTheReadersOrder) {
    const auto atZ5 = [](PcbWriter& w) {
        w.Label(1, 1);
        w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    };
    const std::string g81 = Ignored("G81...G80 (cycle de per\xE7" "age)");
    const std::string g81Remark = "Commandes ignor\xE9" "es : G81 \xE0 G80";
    const std::vector<HazardCase> cases = {
        {"a cycle ended by a rapid that sets absolute distances before it",
         "G90G0X0Y0Z5\nG91G81X10Y10Z-3R2F50\nX5\nG90G0X20Y0Z2\n",
         [&](PcbWriter& w) {
             // G90 must take effect before the axis words of its line: Z2 is absolute, where G91
             // would have made it 5 + 2 = 7. Y 0 counts as a repeat, so the skipped holes at Y10
             // did not change the position.
             atZ5(w);
             w.Text(g81);
             w.Feed(50);
             PcbPointRecord p;
             p.Set(PcbX, 20).Set(PcbZ, 2);  // Y 0 repeats
             w.Rapid(p);
         },
         {{2, g81Remark}}},
        {"a cycle ended by an incremental rapid",
         "G90G0X5Y5Z5\nG81X10Y10Z-3R2F50\nG91G0X1Y1\n",
         [&](PcbWriter& w) {
             // The rapid adds 1 to the 5 where the machine stands. Counting from the skipped hole
             // at X10 would give 11.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(5, 5, 5));
             w.Text(g81);
             w.Feed(50);
             w.Rapid(PcbPointRecord::Xy(6, 6));
         },
         {{2, g81Remark}}},
        {"a distance mode after the axis words of its line",
         "G0X5Y0Z0\nX10G91\n",
         [](PcbWriter& w) {
             // G91 stands behind X10 but holds for the whole line: 5 + 10 = 15.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(5, 0, 0));
             w.Rapid(One(PcbX, 15));
         },
         {}},
        {"a skipped line sets nothing",
         "G0X5Y0Z0\n/G91X5\nX2\n",
         [](PcbWriter& w) {
             // The G91 on the skipped line must not take effect, or X2 would become 5 + 2 = 7.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(5, 0, 0));
             w.Rapid(One(PcbX, 2));
         },
         {}},
        {"a work offset with axis words and no motion word, then a plunge",
         "G90G0X0Y0Z5\nG54X30Y20\nG1Z-1F100\n",
         [&](PcbWriter& w) {
             // The axis words beside G54 are a rapid in the G0 still in force. If they were lost,
             // the plunge to Z-1 would happen at X0 Y0.
             atZ5(w);
             w.Text(Ignored("G54"));
             w.Rapid(PcbPointRecord::Xy(30, 20));
             w.Feed(100);
             w.Linear(One(PcbZ, -1));
         },
         {{2, IgnoredRemark("G54")}}},
        {"a four-place inch arc 0.0021 mm off its circle reads offsets",
         "G20G17G90G0X0.9496Y0.7316Z0\nG2X0.9789Y0.9582I0.1927J0.0902F10\n",
         [](PcbWriter& w) {
             // The start lies about 0.21277 inch from the centre and the end about 0.21285, a
             // difference of 0.0021 mm that comes from rounding to four places. The feed of 10
             // inches per minute becomes 254.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(Inch(0.9496), Inch(0.7316), 0));
             w.Feed(254);
             // Start and offset are added in double and rounded once at the end. The files are
             // compared byte for byte, so adding them in float could differ in the last bit.
             w.Move(PcbArcCw, Arc(Inch(0.9789), Inch(0.9582), float(double(Inch(0.9496)) + Inch(0.1927)),
                                  float(double(Inch(0.7316)) + Inch(0.0902))));
         },
         {{2, kOffsetsRemark}}},
        {"an arc by R back to its start is refused with its line",
         "G17G90G0X10Y0Z0\nG2X10Y0R5F100\n",
         [](PcbWriter& w) {
             // With the end on the start, any circle of radius 5 through that point would do, so R
             // says nothing about where the centre lies.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(10, 0, 0));
         },
         {{2, kRadiusClosedError}},
         NcErrImportFile},
        {"a program in inverse time is refused with its line",
         "G90G0X0Y0Z0\nG93G1X10Y5F2\nX20\n",
         [](PcbWriter& w) {
             // Under G93 the F2 is no speed in mm per minute, so writing it as a feed would give a
             // wrong one. Only the rapid before it is in the file.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
         },
         {{2, kInverseTimeError}},
         NcErrImportFile},
        {"the lift is left out while Z has no value, with one remark",
         "G90G0X0Y0\nG1X10Y0F100\nG2X20Y0I5J0\nG1X30\nG2X40Y0I5J0\n",
         [](PcbWriter& w) {
             // Neither arc gets a lift, yet the remark stands once. Without the lift's records
             // between them, all four feed moves stay in one section.
             w.Label(1, 1);
             w.Rapid(PcbPointRecord::Xy(0, 0));
             w.Label(1, 2);
             w.BeginNonStop();
             w.Feed(100);
             w.Linear(One(PcbX, 10));
             PcbPointRecord arc;
             // I5 is an offset from X10, giving 15. The second arc starts at X30, so the same I5
             // gives 35.
             arc.Set(PcbX, 20).Set(PcbI, 15).Set(PcbJ, 0);  // Y 0 repeats
             w.Move(PcbArcCw, arc);
             w.Linear(One(PcbX, 30));
             arc.Set(PcbX, 40).Set(PcbI, 35);
             w.Move(PcbArcCw, arc);
             w.EndNonStop();
         },
         {{3, kOffsetsRemark}, {3, kLiftWithoutZRemark}},
         0,
         true},
    };
    CheckCases(cases);
}

// Inch programs (G20) come out in millimetres, G21 back; each move in the units in force on its
// line, wherever the G20 or G21 stands on it; rotary axes keep their degrees, feeds become
// millimetres per minute; no remark.
TEST_F(IsoConverterTest, InchProgramsComeOutInMillimetres) {
    // A full position after a move. Records leave out axes that do not change, so the loop below
    // carries the last values along before it compares.
    struct End {
        float x, y, z;
    };
    struct Case {
        const char* name;
        const char* gcode;
        std::vector<End> ends;   // X, Y, Z after each move
        float feed;              // the last feed record (0: none)
        float a = 0;             // the last A word written
        float centreI = 0, radius = 0;  // of the last arc
    } cases[] = {
        {"a 1 inch square", "G20\nG0X0Y0Z0\nG1X1F10\nY1\nX0\nY0\n",
         {{0, 0, 0}, {25.4f, 0, 0}, {25.4f, 25.4f, 0}, {0, 25.4f, 0}, {0, 0, 0}}, 254},
        {"G21 after G20", "G20\nG0X1Y1Z1\nG21\nG0X1Y1Z1\n", {{25.4f, 25.4f, 25.4f}, {1, 1, 1}}, 0},
        {"relative moves in inches", "G20G91\nG0X1Y0Z0\nX1\nG21X1\n",
         {{25.4f, 0, 0}, {50.8f, 0, 0}, {51.8f, 0, 0}}, 0},
        {"G20 after the axis words of its line", "G0X1Y2Z0G20\n", {{25.4f, 50.8f, 0}}, 0},
        {"an arc by its centre", "G20G91.1\nG0X1Y0Z0\nG2X3Y0I1J0F20\n", {{25.4f, 0, 0}, {76.2f, 0, 0}}, 508, 0, 50.8f},
        {"an arc by its radius", "G20\nG0X0Y0Z0\nG3X2Y0R1F20\n", {{0, 0, 0}, {50.8f, 0, 0}}, 508, 0, 0, 25.4f},
        {"the A axis stays in degrees", "G20\nG0X1Y0Z0A90\n", {{25.4f, 0, 0}}, 0, 90},
    };
    // Feeds and lengths scale alike: F10 becomes 254 and F20 becomes 508. In the relative case two
    // inches give 50.8, and G21X1 then adds one millimetre to reach 51.8. The arc's offset of 1
    // inch from X1 puts its centre at 2 inches, 50.8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Convert(c.gcode), 0);
        const std::string bytes = Pcb();
        const std::vector<uint8_t> data(bytes.begin(), bytes.end());
        PcbReader reader(data);
        PcbRecord rec;
        float at[3] = {0, 0, 0}, feed = 0, a = 0, radius = 0, centre[2] = {0, 0};
        std::vector<End> ends;
        while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != PcbEnd) {
            if (rec.type == PcbFeed) feed = rec.feed;
            // Skips records that are not moves. This relies on the rapid, linear and arc types
            // having the lowest values in the enumeration, with PcbArcCcw as the last of them.
            if (rec.type > PcbArcCcw) continue;
            for (int k = 0; k < 3; ++k)
                if (rec.point.Has(PcbAxis(k))) at[k] = rec.point.Value(PcbAxis(k));
            if (rec.point.Has(PcbA)) a = rec.point.Value(PcbA);
            if (rec.point.Has(PcbR)) radius = rec.point.Value(PcbR);
            if (rec.point.Has(PcbI)) centre[0] = rec.point.Value(PcbI);
            ends.push_back({at[0], at[1], at[2]});
        }
        ASSERT_EQ(ends.size(), c.ends.size());
        for (size_t i = 0; i < ends.size(); ++i) {
            // Near and not equal, since 25.4 has no exact float and sums of converted steps may
            // differ in the last digits.
            EXPECT_NEAR(ends[i].x, c.ends[i].x, 1e-4) << "move " << i;
            EXPECT_NEAR(ends[i].y, c.ends[i].y, 1e-4) << "move " << i;
            EXPECT_NEAR(ends[i].z, c.ends[i].z, 1e-4) << "move " << i;
        }
        EXPECT_NEAR(feed, c.feed, 1e-3);
        // Compared exactly: degrees are not multiplied by 25.4, so no rounding is allowed for.
        EXPECT_EQ(a, c.a);
        EXPECT_NEAR(centre[0], c.centreI, 1e-4);
        EXPECT_NEAR(radius, c.radius, 1e-4);
        EXPECT_EQ(Report(), Header() + Summary(0));
    }
}

// An arc in the ZX or YZ plane becomes feed moves on the arc, within the chord tolerance, with
// one remark per program.
TEST_F(IsoConverterTest, ArcsOutsideTheXyPlaneBecomeFeedMovesOnTheArc) {
    struct PlaneCase {
        const char* name;
        std::string gcode;         // a half turn there and one back
        // G18 cases list Z before X and G19 cases Y before Z. The centre and the halfway point
        // below follow the same order: for G18 the values 0 and 15 mean Z 0, X 15.
        PcbAxis u, v;              // the plane's axes
        float cu, cv, radius;      // the arcs' centre and radius
        float hu, hv;              // the first arc's point halfway: its direction's side
        float endX, endY, endZ;    // where the last move ends
    };
    const std::vector<PlaneCase> cases = {
        {"G18 counter-clockwise", "G0X10Y0Z0\nG18G3X20Z0I5K0F100\nG3X10Z0I-5K0\n",
         PcbZ, PcbX, 0, 15, 5, 5, 15, 10, 0, 0},
        {"G19 clockwise helix", "G0X0Y10Z0\nG19G2Y20Z0X4J5K0F100\nG2Y10Z0J-5K0X8\n",
         PcbY, PcbZ, 15, 0, 5, 15, 5, 8, 10, 0},
        {"G18 by radius", "G0X10Y0Z0\nG18G3X20Z0R5F100\nG3X10Z0R5\n",
         PcbZ, PcbX, 0, 15, 5, 5, 15, 10, 0, 0},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Convert(c.gcode), 0);
        const std::string pcb = Pcb();
        PcbReader reader(reinterpret_cast<const uint8_t*>(pcb.data()), pcb.size());
        PcbRecord rec;
        std::array<float, PcbAxisCount> at{};
        bool sawHalfway = false;
        int feeds = 0;
        while (reader.Next(rec) == 0 && rec.type != PcbEnd) {
            // An arc record would be read in the XY plane, so none may be written for these
            // programs. The check comes before the filter that passes over records which are not
            // straight moves.
            ASSERT_NE(rec.type, PcbArcCw);
            ASSERT_NE(rec.type, PcbArcCcw);
            if (rec.type != PcbLinear && rec.type != PcbRapid) continue;
            for (int a = 0; a < PcbAxisCount; ++a)
                if (rec.point.Has(PcbAxis(a))) at[a] = rec.point.Value(PcbAxis(a));
            if (rec.type != PcbLinear) continue;
            ++feeds;
            // Each end point must lie on the circle. For the helix this looks at the plane's two
            // axes only, as X moves along at the same time.
            EXPECT_NEAR(std::hypot(at[c.u] - c.cu, at[c.v] - c.cv), c.radius, 1e-3);
            // A chord that strays 0.01 mm from a radius of 5 is about 0.63 mm long, so some end
            // point lies within half of that, about 0.32 mm, of any place on the arc. The limit of
            // 0.4 leaves a little room.
            if (std::hypot(at[c.u] - c.hu, at[c.v] - c.hv) < 0.4) sawHalfway = true;
        }
        EXPECT_TRUE(sawHalfway);
        // A half turn of radius 5 is 15.7 mm long and needs at least 22 such chords. Asking for
        // more than 20 over both arcs is a loose lower bound.
        EXPECT_GT(feeds, 2 * 10);  // chords within 0.01 mm of a radius of 5 are below 0.7 mm
        EXPECT_NEAR(at[PcbX], c.endX, 1e-4);
        EXPECT_NEAR(at[PcbY], c.endY, 1e-4);
        EXPECT_NEAR(at[PcbZ], c.endZ, 1e-4);
        const std::string report = Report();
        EXPECT_NE(report.find(kOffPlaneRemark), std::string::npos);
        // First and last occurrence are the same, so the remark stands once although the program
        // has two such arcs.
        EXPECT_EQ(report.find(kOffPlaneRemark), report.rfind(kOffPlaneRemark));
    }
}

TEST(IsoConversionSettingsTest, FromTheMachineConfiguration) {
    // The section rules hang on bit 8 of the first argument alone: set by itself it turns them on,
    // and with every other bit set but this one they are off.
    IsoConversionSettings s = MakeIsoConversionSettings(1u << 8, 1, 0, 100, true);
    EXPECT_TRUE(s.nonStopRules);
    EXPECT_FALSE(s.liftConfiguration);
    s = MakeIsoConversionSettings(0xFFFFFEFFu, 10, 1, 250, false);
    EXPECT_FALSE(s.nonStopRules);
    EXPECT_TRUE(s.liftConfiguration);
    EXPECT_EQ(s.liftMoveLimit, 250);
    EXPECT_FALSE(s.machineHasZ);
    // The lift depends on the second and third arguments together: 10 with 1 turns it on, while 20
    // with 1 and 19 with 2 do not.
    EXPECT_FALSE(MakeIsoConversionSettings(0, 20, 1, 100, true).liftConfiguration);
    EXPECT_FALSE(MakeIsoConversionSettings(0, 19, 2, 100, true).liftConfiguration);
}

TEST_F(IsoConverterTest, Errors) {
    EXPECT_EQ(ConvertIsoToPcb(Path("missing.iso"), Path("out.pcb"), 1.0f), NcErrFileNotFound);
    // A missing program is refused before the report is opened, so no report is left behind.
    EXPECT_FALSE(Exists("ErrIso.dat"));

    Write("p.iso", "G0X1\n");
    EXPECT_EQ(ConvertIsoToPcb(Path("p.iso"), Path("nofolder/out.pcb"), 1.0f), NcErrFileAccess);
    IsoConversionSettings s;
    // A report folder that does not exist fails the conversion, although the program and the PCB
    // path are good. The next call changes the folder only and succeeds.
    s.reportFolder = Path("nofolder");
    EXPECT_EQ(ConvertIsoToPcb(Path("p.iso"), Path("out.pcb"), 1.0f, s), NcErrFileAccess);
    s.reportFolder = dir_.string();
    EXPECT_EQ(ConvertIsoToPcb(Path("p.iso"), Path("out.pcb"), 1.0f, s), 0);
    // An ISO path that names no file that can be read; an empty file is an empty program.
    std::filesystem::create_directory(dir_ / "folder.iso");
    // A folder can be found but not read as a program, so the code differs from that of a missing
    // file.
    EXPECT_EQ(ConvertIsoToPcb(Path("folder.iso"), Path("out.pcb"), 1.0f), NcErrFileAccess);
    ASSERT_EQ(Convert(""), 0);
    PcbWriter end;
    end.End();
    EXPECT_EQ(Pcb(), Bytes(end));

    // A line of 1998 characters is read; one more is too long.
    EXPECT_EQ(Convert("(" + std::string(1996, 'a') + ")\n"), 0);
    // The parentheses count too: 1997 letters and two of them make 1999 characters, one over the
    // limit.
    EXPECT_EQ(Convert("(" + std::string(1997, 'a') + ")\n"), NcErrReceiveOverflow);
    // Blanks dropped outside comments do not count.
    EXPECT_EQ(Convert("G0X1" + std::string(3000, ' ') + "\n"), 0);
    // The longest line made of one-letter words: every word is read.
    for (const char letter : {'G', 'X'}) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(Convert(std::string(1998, letter) + "\nG0X1\n"), 0);
        // The summary is written only when the conversion runs to its end, so finding it shows
        // that the line of bare letters was read through.
        EXPECT_NE(Report().find("0 erreur(s)"), std::string::npos);
    }
}

// Words written out of their order of execution convert as the same words written in that
// order, each line on its own whatever the lines before it held; the report quotes the line as
// written. Remarks stay after their word, a tail stays last, a decimal comma still reads.
TEST_F(IsoConverterTest, WordsOutOfOrderConvertAsTheSameWordsInOrder) {
    // Both programs must have the same number of lines, each ended by a line feed, because the
    // report is translated line by line below.
    struct Case {
        const char* name;
        std::string written, ordered;  // lines as read: upper case, no blanks
    };
    // The longest line (1998 characters), every other word moved.
    std::string longWritten, longS, longF;
    // 499 groups of 4 characters and the X1 added later make 1998, the longest line allowed. In
    // order, all S words come before all F words, so nearly every word has to move.
    for (int i = 0; i < 499; ++i) {
        longWritten += "F1S1";
        longS += "S1";
        longF += "F1";
    }
    // The ordered column shows the ranks: N, S, T, M, then G, the axis words and F last. Words of
    // one rank keep the order they were written in, as M3 and M8 would if only other words moved
    // between them.
    const std::vector<Case> cases = {
        {"the spindle word after the axis words of every line",
         "G0X0Y0Z2\nM3S0\nG1Z-0.2F1500\nG1X0.1Y0S512\nG1X0.2Y0S498\nX0.3Y0.1S480\nX0.4Y0.1\n",
         "G0X0Y0Z2\nS0M3\nG1Z-0.2F1500\nS512G1X0.1Y0\nS498G1X0.2Y0\nS480X0.3Y0.1\nX0.4Y0.1\n"},
        {"every rank written backwards, remarks after their words, an ignored word",
         "G0X0Y0Z5\nM8(ARROSAGE)X1G54Y2F300G90(ABSOLU)M3T2S1000N5\nX2\nM9\n",
         "G0X0Y0Z5\nN5S1000T2M3M8(ARROSAGE)G90(ABSOLU)G54X1Y2F300\nX2\nM9\n"},
        {"a remark first, a tail last",
         "G1X0Y0Z0F100\n(DEBUT)X5S200;FIN X9\nY5S300/X7\n",
         "G1X0Y0Z0F100\n(DEBUT)S200X5;FIN X9\nS300Y5/X7\n"},
        {"a dwell line, whose P is the dwell",
         "G1X0Y0Z0F100\nX1\nG4P2S300\nX2\n",
         "G1X0Y0Z0F100\nX1\nS300G4P2\nX2\n"},
        {"a number refused on a line out of order, after one put in order",
         "G1X0Y0Z0F100\nG0X5S10\nX1.2.3S5\n",
         "G1X0Y0Z0F100\nS10G0X5\nS5X1.2.3\n"},
        {"a decimal comma on a line put in order",
         "G1X0Y0Z0F100\nX1,5Y2S300\n",
         "G1X0Y0Z0F100\nS300X1.5Y2\n"},
        {"the longest line, then short lines",
         "G1X0Y0Z0F100\n" + longWritten + "X1\nX2S5\nY3\n",
         "G1X0Y0Z0F100\n" + longS + longF + "X1\nS5X2\nY3\n"},
    };
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
            out.push_back(text.substr(from, at - from));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ordered program goes first and its outcome, which may be an error, is the standard
        // for the other. Its files are copied because the next call overwrites them.
        const int result = Convert(c.ordered);
        const std::string pcb = Pcb();
        std::string report = Report();
        EXPECT_EQ(Convert(c.written), result);
        EXPECT_EQ(Pcb(), pcb);
        // The report of the lines in order, quoting each line as written.
        const std::vector<std::string> written = lines(c.written), ordered = lines(c.ordered);
        ASSERT_EQ(written.size(), ordered.size());
        for (size_t i = 0; i < written.size(); ++i) {
            const std::string quoted = "Ligne " + std::to_string(i + 1) + " : ";
            // Repeats because one line may have several remarks. The search goes on behind the
            // text just put in, so a replaced line is not looked at again.
            for (size_t at = 0; (at = report.find(quoted + ordered[i] + "\r\n", at)) != std::string::npos;
                 at += quoted.size() + written[i].size())
                report.replace(at + quoted.size(), ordered[i].size(), written[i]);
        }
        EXPECT_EQ(Report(), report);
    }
}

// Outside remarks blanks and TABs are dropped wherever they stand, control bytes and bytes
// above 0x7E between words, and letters read in upper case; a remark keeps its bytes. A byte
// no word may hold inside a word (before a digit, sign or point of it) refuses the line.
TEST_F(IsoConverterTest, DroppedBytesAndLowerCaseAnywhereOnTheLine) {
    const std::string line = "N10G1X1.5Y2.25Z-3F100S200M3(Fin \xE9t\xE9)";
    // A move before and one after the tested line, so that a byte which spoils the neighbouring
    // lines shows as well.
    const std::string program = "G0X0Y0Z5\n" + line + "\nX7\n";
    ASSERT_EQ(Convert(program), 0);
    const std::string pcb = Pcb(), report = Report();
    // Both ends of each class of dropped bytes.
    const std::string dropped("\x00\x09\x1F \x7F\x80\xE9\xFF", 8);
    const size_t remark = line.find('(');
    // Stops at the position just before the parenthesis. Beyond it the bytes belong to the remark,
    // which keeps them, so the PCB file would rightly change.
    for (size_t at = 0; at <= remark; ++at) {
        // The string was built with an explicit length of 8, so its leading zero byte is tried
        // like the others.
        for (const char c : dropped) {
            SCOPED_TRACE("byte " + std::to_string(uint8_t(c)) + " at " + std::to_string(at));
            std::string changed = line;
            changed.insert(at, 1, c);
            // True when the byte falls inside a word: a letter, digit, sign or point before it and
            // a digit, sign or point after it. Between the 1 and the 0 of N10 it splits a number
            // and is refused, between N10 and G1 it is dropped. Blanks and TABs are exempt and
            // vanish anywhere.
            const bool inWord = at > 0 && c != ' ' && c != '\t' && (std::isalnum(uint8_t(line[at - 1])) || std::strchr("+-.", line[at - 1]) != nullptr) &&
                                std::strchr("0123456789+-.", line[at]) != nullptr;
            if (inWord) {
                ASSERT_EQ(Convert("G0X0Y0Z5\n" + changed + "\nX7\n"), NcErrImportFile);
                EXPECT_NE(Report().find("Ligne 2 : "), std::string::npos);
                EXPECT_NE(Report().find("Octet de code " + std::to_string(uint8_t(c)) + " dans le mot"), std::string::npos)
                    << Report();
                continue;
            }
            ASSERT_EQ(Convert("G0X0Y0Z5\n" + changed + "\nX7\n"), 0);
            ASSERT_EQ(Pcb(), pcb);
            ASSERT_EQ(Report(), report);
        }
        std::string lower = line;
        // Lowers the line from this position up to the remark, so mixed lines are tried as well as
        // one all in lower case. The remark is left alone because its case is part of the PCB
        // text.
        for (size_t i = at; i < remark; ++i) lower[i] = char(std::tolower(uint8_t(lower[i])));
        ASSERT_EQ(Convert("G0X0Y0Z5\n" + lower + "\nX7\n"), 0);
        EXPECT_EQ(Pcb(), pcb) << lower;
    }
}

TEST_F(IsoConverterTest, ProgressReachesTheEnd) {
    std::string iso;
    for (int i = 0; i < 500; ++i) iso += "G1X" + std::to_string(i) + "Y1F100\r\n";
    Write("prog.iso", iso);
    std::vector<int> seen;
    ASSERT_EQ(ConvertIsoToPcb(Path("prog.iso"), Path("prog.pcb"), 1.0f, {},
                              [&](int p) { seen.push_back(p); }),
              0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    // Each value must be higher than the one before, so a percentage is reported once and the
    // display does not run backwards. The last one is 100.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

}  // namespace
}  // namespace control
