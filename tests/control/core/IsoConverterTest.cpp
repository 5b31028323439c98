#include "control/core/IsoConverter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
std::string Ignored(const std::string& word) { return "[ Commande ISO \"" + word + "\" " + kIgnoree + ". ]"; }

class IsoConverterTest : public TestFolder {
protected:
    // Converts `gcode` (written as the ISO file) and returns the result code.
    int Convert(const std::string& gcode, float unit = 1.0f, IsoConversionSettings settings = {}) {
        Write("prog.iso", gcode);
        return ConvertIsoToPcb(Path("prog.iso"), Path("prog.pcb"), unit, settings);
    }
    std::string Pcb() const { return Read("prog.pcb"); }
    std::string Report() const { return Read("ErrIso.dat"); }
    std::string Header() const { return "Conversion ISO -> PCB du fichier " + Path("prog.iso") + " :\r\n\r\n"; }
    static std::string Summary(int remarks) {
        return "\r\nConversion ISO -> PCB : " + std::to_string(remarks) + " remarque(s), 0 erreur(s).\r\n";
    }
    static std::string Remark(int line, const std::string& text, const std::string& what) {
        return "Ligne " + std::to_string(line) + " : " + text + "\r\n  --> " + what + "\r\n";
    }
};

TEST_F(IsoConverterTest, HeldMoveOpensASectionWithLabelAndFeed) {
    ASSERT_EQ(Convert("G1 X10 Y10 F600\r\nX20\r\n"), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(600);
    w.Linear(PcbPointRecord::Xy(10, 10));
    PcbPointRecord x20;
    x20.Set(PcbX, 20);
    w.Linear(x20);
    w.EndNonStop();
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
    EXPECT_EQ(Report(), Header() + Summary(0));
}

TEST_F(IsoConverterTest, SecondMoveIsHeldUntilTheNextBlock) {
    // Without the end of the program the second move is not yet in the file: an error on the
    // third line stops the conversion with the first move written only.
    std::string longLine(2100, 'X');
    ASSERT_EQ(Convert("G1X10Y10F600\r\nX20\r\n" + longLine + "\r\n"), NcErrReceiveOverflow);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(600);
    w.Linear(PcbPointRecord::Xy(10, 10));
    EXPECT_EQ(Pcb(), Bytes(w));
    EXPECT_EQ(Report(), Header());  // no summary after an error
}

TEST_F(IsoConverterTest, RepeatedCoordinatesAreLeftOutUntilAModalReset) {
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
    PcbPointRecord home;
    home.Name(PcbX).Name(PcbY);
    w.Homing(home);
    w.Rapid(x5);
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, IncrementalMovesAddToThePosition) {
    // S resets the modal values; incremental moves still start from the real position.
    ASSERT_EQ(Convert("G0X0\nG91\nG1X5F100\nS500\nX5\n"), 0);
    PcbWriter w;
    PcbPointRecord p;
    w.Label(1, 1);
    p.Set(PcbX, 0);
    w.Rapid(p);
    w.Feed(100);
    p.Set(PcbX, 5);
    w.Linear(p);
    w.SpindleSpeed(500);
    p.Set(PcbX, 10);
    w.Linear(p);
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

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
    ASSERT_EQ(Convert("G1X1Y1F500\nG4F2\nX2Y2\n"), 0);
    PcbWriter w;
    w.Feed(500);
    w.Linear(PcbPointRecord::Xy(1, 1));
    w.DwellSeconds(2);
    // The pending block was written by the dwell line; the next move follows it alone.
    w.Label(1, 1);
    w.BeginNonStop();
    w.Linear(PcbPointRecord::Xy(2, 2));
    w.EndNonStop();
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, DrillingCycleIsSkippedUpToG80) {
    ASSERT_EQ(Convert("G83X1Y1Z-5R1F50\r\nX2Y2\r\nX3Y3\r\nG80\r\nG0X9Y9\r\n"), 0);
    PcbWriter w;
    w.Text(Ignored("G83...G80 (cycle de per\xE7" "age)"));
    w.Label(1, 1);
    w.Rapid(PcbPointRecord::Xy(9, 9));
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
    EXPECT_EQ(Report(), Header() + Remark(1, "G83X1Y1Z-5R1F50", "Commandes " + std::string("ignor\xE9" "es : G83 \xE0 G80")) +
                            Summary(1));
}

TEST_F(IsoConverterTest, MWordsCloseTheSection) {
    ASSERT_EQ(Convert("G1X1Y1F100\nX2Y2\nM06\nG1X3Y3\nX4Y4\nM07\nM3\nM4\nM5\n"), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(100);
    w.Linear(PcbPointRecord::Xy(1, 1));
    w.Linear(PcbPointRecord::Xy(2, 2));
    w.EndNonStop();
    w.Label(1, 2);
    w.BeginNonStop();
    w.Linear(PcbPointRecord::Xy(3, 3));
    w.Linear(PcbPointRecord::Xy(4, 4));
    w.EndNonStop();
    w.Text(Ignored("M7"));
    w.SpindleState(1);
    w.SpindleState(2);
    w.SpindleState(0);
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
    EXPECT_EQ(Report(), Header() + Remark(6, "M07", "Commande " + kIgnoree + " : \"M7\".") + Summary(1));
}

TEST_F(IsoConverterTest, CommentOverThreeLinesGivesOneTextRecord) {
    ASSERT_EQ(Convert("(First part (nested) \r\nsecond Line\r\nend) G0 x1 y2 (Tail)\r\n"), 0);
    PcbWriter w;
    w.Text("First part (nested) ");
    w.Label(1, 1);
    w.Rapid(PcbPointRecord::Xy(1, 2));
    w.Text("Tail");
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, CommentLeftOpenAtTheEndOfTheFileStillEndsTheProgram) {
    ASSERT_EQ(Convert("G0X1Y1\n(never closed\nmore\n"), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.Rapid(PcbPointRecord::Xy(1, 1));
    w.Text("never closed");
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, DrillingCycleLeftOpenAtTheEndOfTheFileStillEndsTheProgram) {
    ASSERT_EQ(Convert("G0X1\nG83X1Y1Z-5"), 0);
    PcbWriter w;
    PcbPointRecord p;
    w.Label(1, 1);
    p.Set(PcbX, 1);
    w.Rapid(p);
    w.Text(Ignored("G83...G80 (cycle de per\xE7" "age)"));
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, SectionRulesOfTheOptionWordNeedACommonAxis) {
    IsoConversionSettings s;
    s.nonStopRules = true;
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
        "N10 G17 X1\r\n"    // label from N; unknown G consumes its axis words
        "N20 D3 E1 H2 L4 P5 Q6 :7\r\n"
        "O1000 X5\r\n"      // unknown letter: rest of the line
        "G94 F200\r\n"
        "G1 X1 Y1\r\n"
        "% end\r\n"
        "G0 X99\r\n";       // after the end of the program
    ASSERT_EQ(Convert(iso), 0);
    PcbWriter w;
    w.Label(10, 0);
    w.Text(Ignored("G17"));
    for (const char* word : {"D3", "E1", "H2", "L4", "P5", "Q6", ":7"}) w.Text(Ignored(word));
    w.Text(Ignored("O1000X5"));
    w.Feed(200);
    w.Text(Ignored("%END (trait\xE9" "e comme fin de programme)"));
    w.Linear(PcbPointRecord::Xy(1, 1));  // the held move is written at the end
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));

    std::string report = Header();
    report += Remark(2, "N10G17X1", "Commande " + kIgnoree + " : \"G17\".");
    for (const char* word : {"D3", "E1", "H2", "L4", "P5", "Q6", ":7"})
        report += Remark(3, "N20D3E1H2L4P5Q6:7", "Commande " + kIgnoree + " : \"" + word + "\".");
    report += Remark(4, "O1000X5", "Commande(s) " + kIgnoree + "(s) : \"O1000X5\".");
    report += Remark(7, "%END", "Commande \"%END\" trait\xE9" "e comme fin de programme");
    report += Summary(10);
    EXPECT_EQ(Report(), report);
}

TEST_F(IsoConverterTest, ArcsCarryCentreAndRadiusInFullForm) {
    ASSERT_EQ(Convert("G0X0Y0\nG1X10F100\nG2X20Y0I15J0\nG3X30R5\nX40\n", 2.0f), 0);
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
    w.Linear(last);  // modal G3 without a centre is a feed move
    w.EndNonStop();
    w.End();
    EXPECT_EQ(Pcb(), Bytes(w));
}

TEST_F(IsoConverterTest, ArcAfterAMoveWithZStartsANewSection) {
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
    ASSERT_EQ(Convert("G1X0Y0F100\nG2X10Y0R5\n", 1.0f, s), 0);
    PcbWriter w;
    w.Label(1, 1);
    w.BeginNonStop();
    w.Feed(100);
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
    EXPECT_EQ(rec.bytes.substr(rec.bytes.size() - 12), "\" " + kIgnoree + ". ]");
    ASSERT_EQ(reader.Next(rec), 0);
    EXPECT_EQ(rec.type, PcbEnd);
}

TEST(IsoConversionSettingsTest, FromTheMachineConfiguration) {
    IsoConversionSettings s = MakeIsoConversionSettings(1u << 8, 1, 0, 100, true);
    EXPECT_TRUE(s.nonStopRules);
    EXPECT_FALSE(s.liftConfiguration);
    s = MakeIsoConversionSettings(0xFFFFFEFFu, 10, 1, 250, false);
    EXPECT_FALSE(s.nonStopRules);
    EXPECT_TRUE(s.liftConfiguration);
    EXPECT_EQ(s.liftMoveLimit, 250);
    EXPECT_FALSE(s.machineHasZ);
    EXPECT_FALSE(MakeIsoConversionSettings(0, 20, 1, 100, true).liftConfiguration);
    EXPECT_FALSE(MakeIsoConversionSettings(0, 19, 2, 100, true).liftConfiguration);
}

TEST_F(IsoConverterTest, Errors) {
    EXPECT_EQ(ConvertIsoToPcb(Path("missing.iso"), Path("out.pcb"), 1.0f), NcErrFileNotFound);
    EXPECT_FALSE(Exists("ErrIso.dat"));

    Write("p.iso", "G0X1\n");
    EXPECT_EQ(ConvertIsoToPcb(Path("p.iso"), Path("nofolder/out.pcb"), 1.0f), NcErrFileAccess);
    IsoConversionSettings s;
    s.reportFolder = Path("nofolder");
    EXPECT_EQ(ConvertIsoToPcb(Path("p.iso"), Path("out.pcb"), 1.0f, s), NcErrFileAccess);
    s.reportFolder = dir_.string();
    EXPECT_EQ(ConvertIsoToPcb(Path("p.iso"), Path("out.pcb"), 1.0f, s), 0);

    // A line of 1998 characters is read; one more is too long.
    EXPECT_EQ(Convert("(" + std::string(1996, 'a') + ")\n"), 0);
    EXPECT_EQ(Convert("(" + std::string(1997, 'a') + ")\n"), NcErrReceiveOverflow);
    // Blanks dropped outside comments do not count.
    EXPECT_EQ(Convert("G0X1" + std::string(3000, ' ') + "\n"), 0);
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
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

}  // namespace
}  // namespace control
