// The machining file written from the document's machining order: golden
// bytes for small programs, traces of the decoded records for the depth
// levels and drilling cycles, and the refusals. Every file written reads
// back through the machine-control core's reader, and its writer gives the
// same bytes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "control/core/PcbFile.h"
#include "editor/machining/MachiningStores.h"
#include "editor/machining/MachiningTexts.h"
#include "editor/machining/PcbFileWriter.h"
#include "MachiningTestSupport.h"

using namespace mtest;

namespace {

// Reads hexadecimal bytes separated by white space. String pieces that the compiler joins need a
// space between them: "41" directly followed by "00" would be read as 4100 and cut down to the
// single byte 00.
std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// Reads the whole program; it must end with an end of non-stop section then
// its end record, and writing the records again must give the same bytes.
std::vector<control::PcbRecord> ReadsBack(const std::vector<std::uint8_t>& bytes)
{
    std::vector<control::PcbRecord> records;
    control::PcbReader reader(bytes);
    control::PcbWriter again;
    control::PcbRecord rec;
    while (!reader.Finished()) {
        const int error = reader.Next(rec);
        EXPECT_EQ(error, 0) << "at " << reader.Position();
        // After an error the reader may not have moved on, so going round again might not end.
        if (error != 0)
            break;
        again.Write(rec);
        records.push_back(rec);
    }
    // The position shows that no byte is left behind the last record, and the rewriting that each
    // record kept all it needs to be written again.
    EXPECT_EQ(reader.Position(), bytes.size());
    EXPECT_EQ(again.Bytes(), bytes);
    EXPECT_GE(records.size(), 2u);
    // The guard is needed because EXPECT_GE does not stop the function, and indexing from the end
    // of a shorter list would be out of range.
    if (records.size() >= 2) {
        EXPECT_EQ(records[records.size() - 2].type, control::PcbEndNonStop);
        EXPECT_EQ(records.back().type, control::PcbEnd);
    }
    return records;
}

// A stream's default of six significant digits hides the rounding of a float: -8.01f prints as
// "-8.01" and 5.0f as "5".
std::string Num(float v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// The moves and their settings as short words: "R x10 y20", "F z-5",
// "feed 600", "tool 3", "speed 18000", "[", "]"; header records left out.
std::string Trace(const std::vector<std::uint8_t>& bytes)
{
    // Built on ReadsBack, so every test that compares a trace also checks the end records and the
    // rewriting of the file.
    std::string out;
    for (const control::PcbRecord& r : ReadsBack(bytes)) {
        std::string word;
        switch (r.type) {
        case control::PcbRapid:
        case control::PcbLinear:
            word = r.type == control::PcbRapid ? "R" : "F";
            // Only the axes present in the record are printed, so a cut along X alone reads "F
            // x10". The letter is computed from the axis number, which relies on X, Y and Z being
            // numbered from 0 in that order.
            for (int a = control::PcbX; a <= control::PcbZ; ++a)
                if (r.point.Has(static_cast<control::PcbAxis>(a)))
                    word += std::string(" ") + static_cast<char>('x' + a) +
                            Num(r.point.Value(static_cast<control::PcbAxis>(a)));
            break;
        case control::PcbFeed: word = "feed " + Num(r.feed); break;
        case control::PcbToolChange: word = "tool " + std::to_string(r.number); break;
        case control::PcbSpindleSpeed: word = "speed " + std::to_string(r.number); break;
        case control::PcbBeginNonStop: word = "["; break;
        case control::PcbEndNonStop: word = "]"; break;
        case control::PcbEnd: word = "end"; break;
        // This continues the for loop, not the switch, so a header record adds neither a word nor
        // a separator.
        default: continue;
        }
        out += (out.empty() ? "" : " | ") + word;
    }
    return out;
}

int CountType(const std::vector<std::uint8_t>& bytes, std::uint8_t type)
{
    int n = 0;
    for (const control::PcbRecord& r : ReadsBack(bytes))
        n += r.type == type ? 1 : 0;
    return n;
}

// The fixture gives settings and stock that the expected traces depend on: a change to any of them
// changes the numbers in nearly every test below.
class PcbWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Gives the "R z5" of the traces, the height at which the tool travels between passes.
        SetSetting("Preferences\\Avances", "Retrait", "5.0");
        // The margin at which a rapid stops before a plunge: 1 above the stock top gives "R z1",
        // and 1 above a level already cut at -2 gives "R z-1".
        SetSetting("Preferences\\Avances", "DeltaZSecureForG0", "1.0");
        SetSetting("Outils et materiaux", "MatPath", "");
        // Only the name without its folder appears in the header, as "piece.zpn".
        d.doc.SetPathName("/dessins/piece.zpn");
        const double stock[3] = {100.0, 100.0, 25.0};
        d.doc.SetStockSize(stock);
    }

    // A 2D machining of the given kind over one pass list 1, added to the
    // machining order.
    CTrajectoire3D& Machining(int kind, std::vector<std::vector<double>> passes, double depth,
                              double step, int toolKind = 2)
    {
        auto path = std::make_unique<CTrajectoire3D>();
        // The record is copied, changed and set back, so the toolpath receives it whole.
        MachiningRecord r = *path->GetMachiningRecord();
        r.kind = kind;
        r.crossRecut = 0;
        r.depth = depth;
        GiveFlatTool(r, 3.0, toolKind);
        r.finishingCutting.maxDepthPerPass = step;
        path->SetMachiningRecord(r);
        for (auto& points : passes) {
            ToolPass p;
            // Kinds 4 to 6 are the drillings. Their passes are plunges of kind 3 at feed 2, the
            // others cuts of kind 2 at feed 10; the traces show these feeds times 60, as "feed
            // 120" and "feed 600".
            p.kind = kind >= 4 && kind <= 6 ? 3 : 2;
            p.feed = kind >= 4 && kind <= 6 ? 2.0 : 10.0;
            p.points = std::move(points);
            path->GetPassList(1)->passes.push_back(std::move(p));
        }
        // The drawing takes ownership here and gives back the index. The order holds indexes and
        // not pointers, and a machining is written only if it is listed there.
        const int index = d.Add(std::move(path), false);
        d.doc.GetMachiningOrder().push_back(index);
        // Tests use this reference to change the record or add passes after the machining is in
        // the order, which works because nothing is written before Write().
        return *static_cast<CTrajectoire3D*>(d.doc.GetEntity(index));
    }

    // Checks that the writing succeeded and returns the bytes from the disk, so the tests see what
    // was really stored.
    std::vector<std::uint8_t> Write()
    {
        const std::string path = TempFile("programme.pcb");
        EXPECT_EQ(WritePcbFile(d.doc, path), 0);
        return ReadBytes(path);
    }

    // The trace after the header: from the first tool change on.
    std::string Moves()
    {
        const std::string t = Trace(Write());
        const auto at = t.find("tool ");
        return at == std::string::npos ? t : t.substr(at);
    }

    Drawing d;
};

// Points follow one another as x, y, z. The fifth equals the first, which is what makes this
// contour a closed one.
const std::vector<double> kSquare = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0, 0};

}  // namespace

TEST_F(PcbWriterTest, ToolpathsOnHiddenLayersLeaveTheHeaderAlone)
{
    CTrajectoire3D& path = Machining(kMachiningInsideContour, {kSquare}, 2.0, 0.0);
    path.SetLayer(1);
    // The machining stays in the order; only its hidden layer keeps it out. The file must go from
    // the stock straight to its end, without a tool definition.
    d.doc.SetLayerVisible(1, false);
    EXPECT_EQ(Write(), Hex("04 09 70 69 65 63 65 2E 7A 70 6E"           // "piece.zpn"
                           " 65 1B C0 C0 C0 00 00 C8 42 00 00 C8 42 00 00 C8 41"
                           " 00 00 00 00 00 00 00 00 00 00 00 00"      // grey, 100 x 100 x 25
                           " 0F 08"));
}

// Every kind, alone and after another machining, opens and closes its
// non-stop sections in turn, and the file ends with none open.
TEST_F(PcbWriterTest, NonStopSectionsAreBalancedForEveryKind)
{
    const std::vector<double> open = {0, 0, 0, 10, 0, 0, 10, 5, 0};
    const std::vector<double> surface = {0, 0, -1, 10, 0, -2, 10, 10, -1};
    // Relies on the kinds being consecutive numbers, from the 3D ones through the drillings to the
    // pockets.
    for (int kind = kMachiningRoughing3D; kind <= kMachiningInsidePocket; ++kind) {
        for (bool afterAnother : {false, true}) {
            // The order is emptied for each combination, so the file holds one machining, or two
            // when another one goes first.
            d.doc.GetMachiningOrder().clear();
            if (afterAnother)
                Machining(kMachiningInsideContour, {kSquare}, 4.0, 2.0);
            const bool drilling = kind >= kMachiningDrilling && kind <= kMachiningChipBreakDrilling;
            const bool threeD = kind < kMachiningDrilling;
            std::vector<std::vector<double>> passes;
            if (drilling)
                passes = {{0, 0, 0}, {10, 0, 0}};
            else
                passes = {threeD ? surface : kSquare, open};
            CTrajectoire3D& path = Machining(kind, passes, threeD ? 0.0 : 5.0, 2.0, drilling ? 3 : 2);
            MachiningRecord& r = *path.GetMachiningRecord();
            r.finishingCutting.peckStep = 2.0;
            r.finishingCutting.chipBreakDescent = 1.0;
            r.finishingCutting.chipBreakRetract = 0.5;
            // The 3D kinds also get roughing passes in list 0 and recut passes in list 2, copied
            // from list 1. The roughing tool and cutting values are copied as well, since a
            // roughing reads those and not the finishing ones.
            if (threeD) {
                r.roughingTool = r.finishingTool;
                r.roughingCutting = r.finishingCutting;
                *path.GetPassList(0) = *path.GetPassList(1);
                r.crossRecut = 1;
                *path.GetPassList(2) = *path.GetPassList(1);
            }
            int depth = 0;
            std::vector<control::PcbRecord> records = ReadsBack(Write());
            // ReadsBack has checked that each file ends with an end of section and the end record.
            // That last end of section has no opening of its own, so it is taken out before the
            // counting.
            records.erase(records.end() - 2);  // the closing pair's end of section
            for (const control::PcbRecord& rec : records) {
                if (rec.type == control::PcbBeginNonStop) {
                    EXPECT_EQ(++depth, 1) << "kind " << kind << ": a section opened inside another";
                } else if (rec.type == control::PcbEndNonStop) {
                    EXPECT_EQ(--depth, 0) << "kind " << kind << ": a section closed that was not open";
                } else if (rec.type == control::PcbEnd) {
                    EXPECT_EQ(depth, 0) << "kind " << kind << ": the program ends inside a section";
                }
                // Brings the count back into range after a failure, so one mistake is not reported
                // again at each later section: after two openings the count goes from 2 to 1, and
                // the next closing is judged normally.
                depth = std::clamp(depth, 0, 1);
            }
        }
    }
}

TEST_F(PcbWriterTest, SimpleDrillingGoldenBytes)
{
    // A single hole at X 10, Y 20, with a depth of 5 below the stock top at 0, hence the plunge to
    // -5.
    Machining(kMachiningDrilling, {{10, 20, 0}}, 5.0, 0.0, 3);
    EXPECT_EQ(Write(),
              Hex("04 09 70 69 65 63 65 2E 7A 70 6E"
                  " 65 1B C0 C0 C0 00 00 C8 42 00 00 C8 42 00 00 C8 41 00 00 00 00 00 00 00 00 00 "
                  "00 00 00"
                  // tool 3 (slot 2), colour (128, 128, 0), drill, 3 / 10 / 20, radius 1.5, "Fraise"
                  " 64 1B 03 80 80 00 03 00 00 40 40 00 00 20 41 00 00 A0 41 00 00 C0 3F"
                  " 46 72 61 69 73 65"
                  " 07 03 00 06 50 46"               // tool change, 18000 rev/min
                  " 00 10 00 00 A0 40"               // first up to the retract height
                  " 00 60 00 00 20 41 00 00 A0 41"   // rapid to X 10 Y 20
                  " 05 00 00 F0 42"                  // 2 mm/s
                  " 01 10 00 00 A0 C0"               // feed down to -5
                  " 00 10 00 00 A0 40"               // back to the retract height
                  " 00 10 00 00 A0 40"               // end of the machining
                  " 0F 08"));
}

TEST_F(PcbWriterTest, DepthLevelsReachTheFullDepthOnTheLast)
{
    // Levels go down by whole steps and the last one is cut short: 5 by steps of 2 gives -2, -4,
    // -5. An exact division adds no empty level (4 by 2 stops at -4), a step larger than the depth
    // gives one level, and so does a step of 0.
    const struct {
        double depth, step;
        std::vector<float> levels;
    } cases[] = {{5, 2, {-2, -4, -5}}, {4, 2, {-2, -4}}, {1, 2, {-1}}, {3, 0, {-3}}};
    for (const auto& c : cases) {
        Drawing fresh;
        // The exchange with a new drawing leaves the tested document with an empty order.
        std::swap(d.doc.GetMachiningOrder(), fresh.doc.GetMachiningOrder());
        Machining(kMachiningInsideContour, {kSquare}, c.depth, c.step);
        std::vector<float> plunges;
        // A plunge is recognised as a feed move that holds Z and no other axis; the cuts of the
        // square move in X or Y and are passed over.
        for (const control::PcbRecord& r : ReadsBack(Write()))
            if (r.type == control::PcbLinear && r.point.Count() == 1 && r.point.Has(control::PcbZ))
                plunges.push_back(r.point.Value(control::PcbZ));
        EXPECT_EQ(plunges, c.levels) << c.depth << " / " << c.step;
        d.doc.GetMachiningOrder().clear();
    }
}

TEST_F(PcbWriterTest, AClosedContourGoesDownInPlaceAnOpenOneComesBackFromAbove)
{
    // The last point of the square is also its first, so after -2 the tool plunges to -4 where it
    // stands, within the same non-stop section and without a retract.
    Machining(kMachiningInsideContour, {kSquare}, 4.0, 2.0);
    EXPECT_EQ(Moves(),
              "tool 3 | speed 18000 | R z5 | R x0 y0 | [ | feed 120 | F z-2 | feed 600 | F x10 | "
              "F y10 | F x0 | F y0 | feed 120 | F z-4 | feed 600 | F x10 | F y10 | F x0 | F y0 | "
              "] | R z5 | ] | end");

    d.doc.GetMachiningOrder().clear();
    // The line ends at X 10 and must start again at X 0. The section is closed, the tool rises to
    // 5, comes back, and goes down at rapid to -1, that is 1 above the level already cut at -2,
    // before it plunges to -4.
    Machining(kMachiningToolCentre2D, {{0, 0, 0, 10, 0, 0}}, 4.0, 2.0);
    EXPECT_EQ(Moves(),
              "tool 3 | speed 18000 | R z5 | R x0 y0 | [ | feed 120 | F z-2 | feed 600 | F x10 | "
              "] | R z5 | R x0 | R z-1 | [ | feed 120 | F z-4 | feed 600 | F x10 | ] | R z5 | ] | end");
}

// A 3D finishing of a surface smaller than the stock: its passes come down
// at rapid to 2 mm above the surface, 10 mm below the stock top, where the
// stock is still whole. The approach stops above the stock top and the rest
// goes at the plunge feed; a rapid that ends over ground the program has
// already cleared stays a rapid.
TEST_F(PcbWriterTest, RapidsEndBelowTheStockTopOnlyOverMaterialAlreadyRemoved)
{
    // Replaces the whole order with one 3D finishing made of the given passes. Pass kind 1 is a
    // rapid travel and 2 a cut, so each call spells out what the strategy asked for.
    auto finishing = [&](std::vector<std::pair<int, std::vector<double>>> passes) {
        d.doc.GetMachiningOrder().clear();
        CTrajectoire3D& path = Machining(kMachiningFinishing3D, {}, 0.0, 0.0);
        for (auto& [kind, points] : passes) {
            ToolPass p;
            p.kind = kind;
            p.feed = 10.0;
            p.points = std::move(points);
            path.GetPassList(1)->passes.push_back(std::move(p));
        }
    };
    // Into the whole stock, from the start of the file.
    finishing({{1, {20, 20, 5, 20, 20, -8.01}}, {2, {20, 20, -10.01, 40, 20, -10.01}}});
    EXPECT_EQ(Moves(), "tool 3 | speed 18000 | R z5 | R x20 y20 | R z1 | [ | feed 120 | F z-8.01 | ] | "
                       "[ | feed 600 | F z-10.01 | F x40 | ] | R z5 | ] | end");

    // A tool whose first move is a cut comes from above the same way.
    finishing({{2, {20, 20, -10, 40, 20, -10}}});
    EXPECT_EQ(Moves(), "tool 3 | speed 18000 | R z5 | R x20 y20 | R z1 | [ | feed 120 | F z-10 | "
                       "feed 600 | F x40 | ] | R z5 | ] | end");

    // A travel that stays low goes up first when uncut stock lies on its way.
    finishing({{1, {20, 20, 5, 20, 20, -8.01}}, {2, {20, 20, -10.01, 40, 20, -10.01}},
               {1, {40, 20, -8.01, 40, 40, -8.01}}, {2, {40, 40, -10.01, 20, 40, -10.01}}});
    EXPECT_EQ(Moves(), "tool 3 | speed 18000 | R z5 | R x20 y20 | R z1 | [ | feed 120 | F z-8.01 | ] | "
                       "[ | feed 600 | F z-10.01 | F x40 | ] | R z-8.01 | R z5 | R y40 | R z1 | [ | "
                       "feed 120 | F z-8.01 | ] | [ | feed 600 | F z-10.01 | F x20 | ] | R z5 | ] | end");

    // Over a patch the program has cleared (a zigzag 1 mm apart with a 3 mm
    // tool), the rapid goes down to where it was asked.
    std::vector<double> zigzag;
    for (int k = 0; k <= 20; ++k) {
        const double y = 20.0 + k;
        // Even lines run from X 20 to 40 and odd ones back, so each line begins on the side where
        // the last one ended. The 21st line, at Y 40, is an even one and ends at X 40, Y 40, where
        // the next travel starts.
        const double x0 = k % 2 == 0 ? 20.0 : 40.0, x1 = k % 2 == 0 ? 40.0 : 20.0;
        for (double v : {x0, y, -10.0, x1, y, -10.0})
            zigzag.push_back(v);
    }
    finishing({{1, {20, 20, 5, 20, 20, -8}}, {2, zigzag}, {1, {40, 40, 5, 30, 30, 5, 30, 30, -9}},
               {2, {30, 30, -10, 31, 30, -10}}});
    const std::string t = Moves();
    // Only the end of the trace is compared, as the zigzag before it is long. The descent over X
    // 30, Y 30 is a single "R z-9", with no stop at 1 and no feed at the plunge speed.
    EXPECT_NE(t.find("F x40 | ] | R z5 | R x30 y30 | R z-9 | [ | F z-10 | F x31 | ]"),
              std::string::npos)
        << t;
}

TEST_F(PcbWriterTest, DrillingCyclesPeckAndBreakChips)
{
    CTrajectoire3D& peck = Machining(kMachiningPeckDrilling, {{0, 0, 0}}, 5.0, 0.0, 3);
    // With a peck of 2 the hole goes to -2, -4 and then -5 instead of -6. After each peck the tool
    // leaves the hole up to 1, and returns at rapid to the depth already reached.
    peck.GetMachiningRecord()->finishingCutting.peckStep = 2.0;
    EXPECT_EQ(Moves(),
              "tool 3 | speed 18000 | R z5 | R x0 y0 | feed 120 | F z-2 | R z1 | R z-2 | F z-4 | "
              "R z1 | R z-4 | F z-5 | R z1 | R z5 | R z5 | ] | end");

    d.doc.GetMachiningOrder().clear();
    CTrajectoire3D& chips = Machining(kMachiningChipBreakDrilling, {{0, 0, 0}}, 3.0, 0.0, 3);
    // The tool descends by 1 and lifts by 0.5 without leaving the hole: -1, up to -0.5, back to
    // -1, on to -2. After the last descent to -3 it lifts to -2.5 and then retracts, with no
    // return to the bottom.
    chips.GetMachiningRecord()->finishingCutting.chipBreakDescent = 1.0;
    chips.GetMachiningRecord()->finishingCutting.chipBreakRetract = 0.5;
    EXPECT_EQ(Moves(),
              "tool 3 | speed 18000 | R z5 | R x0 y0 | feed 120 | F z-1 | R z-0.5 | R z-1 | "
              "F z-2 | R z-1.5 | R z-2 | F z-3 | R z-2.5 | R z5 | R z5 | ] | end");
}

TEST_F(PcbWriterTest, TheFinishingPassIsCutInOneLevelWhenAskedSo)
{
    // The same machining is written with the single level asked for and not, so the two lists of
    // plunges differ only through that switch.
    for (int single : {1, 0}) {
        d.doc.GetMachiningOrder().clear();
        CTrajectoire3D& path = Machining(kMachiningInsideContour, {kSquare}, 4.0, 2.0);
        MachiningRecord& r = *path.GetMachiningRecord();
        r.roughAndFinish = 1;
        r.singlePassFinish = single;
        ToolPass finishing;
        finishing.feed = 4.0;
        finishing.points = kSquare;
        // The finishing pass goes into list 2, after the roughing passes that Machining() put into
        // list 1.
        path.GetPassList(2)->passes.push_back(finishing);
        std::vector<float> plunges;
        for (const control::PcbRecord& rec : ReadsBack(Write()))
            if (rec.type == control::PcbLinear && rec.point.Count() == 1 && rec.point.Has(control::PcbZ))
                plunges.push_back(rec.point.Value(control::PcbZ));
        // The roughing makes -2 and -4 either way. The finishing then adds -4 alone when it is cut
        // in one level, or its own -2 and -4 otherwise.
        const std::vector<float> expected =
            single ? std::vector<float>{-2, -4, -4} : std::vector<float>{-2, -4, -2, -4};
        EXPECT_EQ(plunges, expected) << single;
    }
}

TEST_F(PcbWriterTest, ToolsSpeedsAndFeedsAreWrittenWhenTheyChange)
{
    auto same = [&](double speed, int slot) {
        CTrajectoire3D& p = Machining(kMachiningToolCentre2D, {{0, 0, 0, 10, 0, 0}}, 1.0, 0.0);
        MachiningRecord& r = *p.GetMachiningRecord();
        r.finishingCutting.spindleSpeed = speed;
        // The passes also have feed 10, so plunges and cuts share one speed and the only feed
        // record expected is the first.
        r.finishingCutting.plungeFeed = 10.0;  // one feed for every move
        r.finishingTool.slot = slot;
    };
    // The second machining repeats the first and adds no setting, the third changes the speed and
    // the fourth the tool. Counting the first, that makes two definitions, two tool changes and
    // two speeds.
    same(18000, 2);
    same(18000, 2);
    same(12000, 2);
    same(12000, 5);
    const std::vector<std::uint8_t> bytes = Write();
    EXPECT_EQ(CountType(bytes, control::PcbToolDefinition), 2);
    EXPECT_EQ(CountType(bytes, control::PcbToolChange), 2);
    EXPECT_EQ(CountType(bytes, control::PcbSpindleSpeed), 2);
    EXPECT_EQ(CountType(bytes, control::PcbFeed), 1);  // a tool change keeps the feed
}

TEST_F(PcbWriterTest, StockColourAndNameComeFromTheMaterialStore)
{
    std::vector<std::uint8_t> store(kMaterialStoreFileSize, 0);
    PutText(store, 4 + 50 * 3, "Bois");
    // The colour sits at the same index, 3, as the name: 4 + 150 = 154 for the text and 12504 + 12
    // = 12516 for the colour. Its lowest byte is the red, so 0x00302010 must come out as 0x10,
    // 0x20, 0x30.
    PutInt(store, 12504 + 4 * 3, 0x00302010);
    const std::string storePath = TempFile("stock.mat");
    WriteBytes(storePath, store);
    SetSetting("Outils et materiaux", "MatPath", storePath);
    d.doc.SetMaterialName("Bois");
    for (const control::PcbRecord& r : ReadsBack(Write())) {
        if (r.type != control::PcbStockDefinition)
            continue;
        EXPECT_EQ(r.stock.red, 0x10);
        EXPECT_EQ(r.stock.green, 0x20);
        EXPECT_EQ(r.stock.blue, 0x30);
        EXPECT_EQ(r.stock.name, "Bois");
    }
}

TEST_F(PcbWriterTest, DecliningTheMaterialQuestionWritesNothing)
{
    CTrajectoire3D& path = Machining(kMachiningInsideContour, {kSquare}, 2.0, 0.0);
    // The machining was made for one material and the drawing now has another, which is what
    // brings up the question.
    std::strcpy(path.GetMachiningRecord()->materialName, "Alu");
    d.doc.SetMaterialName("Bois");
    const std::string file = TempFile("refus.pcb");
    // A file left by an earlier run would make the check after the refusal fail for the wrong
    // reason.
    std::filesystem::remove(file);
    d.messages.answers = {kIdNo};
    EXPECT_EQ(WritePcbFile(d.doc, file), -1);
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_EQ(d.messages.texts.size(), 1u);
    EXPECT_NE(d.messages.texts[0].find("Souhaitez vous tout de même continuer ?"), std::string::npos);
    // The same document is written once the question is answered with yes, so the answer alone
    // made the difference.
    d.messages.answers = {kIdYes};
    EXPECT_EQ(WritePcbFile(d.doc, file), 0);
    ReadsBack(ReadBytes(file));
}

TEST_F(PcbWriterTest, AMachiningThatCannotBeWrittenRefusesTheFileAndKeepsTheOldOne)
{
    const struct {
        const char* what;
        int kind;
        // A plain function pointer: the lambdas below capture nothing and convert to it. Each one
        // spoils a single machining, through its record or its first pass.
        void (*spoil)(MachiningRecord&, ToolPass&);
        const char* told = nullptr;   // the value the message names, when given
    } cases[] = {
        {"slot 20", kMachiningInsideContour, [](MachiningRecord& r, ToolPass&) { r.finishingTool.slot = 20; }},
        {"no tool", kMachiningInsideContour, [](MachiningRecord& r, ToolPass&) { r.finishingTool.slot = -1; }},
        {"speed unset", kMachiningInsideContour,
         [](MachiningRecord& r, ToolPass&) { r.finishingCutting.spindleSpeed = kMachiningUnsetValue; }},
        {"speed 65536", kMachiningInsideContour,
         [](MachiningRecord& r, ToolPass&) { r.finishingCutting.spindleSpeed = 65536; }},
        // Kept from older windows: the file would hold a spindle that does not turn.
        {"speed 0.5", kMachiningInsideContour,
         [](MachiningRecord& r, ToolPass&) { r.finishingCutting.spindleSpeed = 0.5; }},
        {"speed 0", kMachiningInsideContour, [](MachiningRecord& r, ToolPass&) { r.finishingCutting.spindleSpeed = 0; }},
        {"peck 0", kMachiningPeckDrilling, [](MachiningRecord& r, ToolPass&) { r.finishingCutting.peckStep = 0; }},
        {"descent -1", kMachiningChipBreakDrilling,
         [](MachiningRecord& r, ToolPass&) { r.finishingCutting.chipBreakDescent = -1; }},
        {"10001 levels", kMachiningInsideContour, [](MachiningRecord& r, ToolPass&) {
             // A depth of 10001 by steps of 1 asks for 10001 levels, which the writer must refuse
             // before it writes anything.
             r.depth = 10001;
             r.finishingCutting.maxDepthPerPass = 1;
         }},
        {"NaN point", kMachiningInsideContour,
         [](MachiningRecord&, ToolPass& p) { p.points[4] = std::nan(""); }},
        {"huge point", kMachiningInsideContour, [](MachiningRecord&, ToolPass& p) { p.points[3] = 1e300; }},
        {"infinite depth", kMachiningInsideContour,
         [](MachiningRecord& r, ToolPass&) { r.depth = INFINITY; }},
        // Feeds the machine would stand still at, each named.
        {"feed 0", kMachiningInsideContour, [](MachiningRecord& r, ToolPass&) { r.finishingCutting.feed = 0; },
         "vitesse d'avance"},
        {"feed -5", kMachiningInsideContour, [](MachiningRecord& r, ToolPass&) { r.finishingCutting.feed = -5; },
         "vitesse d'avance"},
        {"pass feed 0", kMachiningInsideContour, [](MachiningRecord&, ToolPass& p) { p.feed = 0; }, "vitesse d'avance"},
        {"plunge 0", kMachiningInsideContour,
         [](MachiningRecord& r, ToolPass&) { r.finishingCutting.plungeFeed = 0; }, "vitesse de descente"},
        {"drilling plunge 0", kMachiningPeckDrilling,
         [](MachiningRecord& r, ToolPass&) { r.finishingCutting.plungeFeed = 0; }, "vitesse de descente"},
        // A 3D plunge goes at the plunge feed: the plunge is what is named.
        {"3D plunge 0", kMachiningFinishing3D,
         [](MachiningRecord& r, ToolPass& p) {
             r.finishingCutting.plungeFeed = 0;
             // Pass kind 3 makes this a plunge. Its own feed is 0 too, so the case tells which of
             // the two values the message names.
             p.kind = 3;
             p.feed = 0;
         },
         "vitesse de descente"},
        {"3D pass feed 0", kMachiningFinishing3D, [](MachiningRecord&, ToolPass& p) { p.feed = 0; },
         "vitesse d'avance"},
        // A drill chosen for a contour does not make its moves along the part free of a feed.
        {"contour with a drill, feed 0", kMachiningInsideContour,
         [](MachiningRecord& r, ToolPass&) {
             r.finishingTool.toolKind = 3;
             r.finishingCutting.feed = 0;
         },
         "vitesse d'avance"},
    };
    const std::string file = TempFile("ancien.pcb");
    for (const auto& c : cases) {
        Drawing fresh;
        std::swap(d.doc.GetMachiningOrder(), fresh.doc.GetMachiningOrder());
        // The spoiled machining comes second, so the message must say "n°2", and a writer that
        // wrote as it went would already have replaced the old file.
        Machining(kMachiningInsideContour, {kSquare}, 2.0, 0.0);  // a sound one first
        CTrajectoire3D& bad =
            Machining(c.kind, {kSquare}, 2.0, 0.0, c.kind >= 4 && c.kind <= 6 ? 3 : 2);
        // Peck and chip-break cycles need steps above 0. They are given before the spoiling, so
        // that the value under test is the only wrong one, and so that "peck 0" is not
        // overwritten.
        if (c.kind == kMachiningPeckDrilling || c.kind == kMachiningChipBreakDrilling) {
            bad.GetMachiningRecord()->finishingCutting.peckStep = 1.0;
            bad.GetMachiningRecord()->finishingCutting.chipBreakDescent = 1.0;
        }
        c.spoil(*bad.GetMachiningRecord(), bad.GetPassList(1)->passes[0]);
        WriteBytes(file, {1, 2, 3});
        d.messages.texts.clear();
        EXPECT_EQ(WritePcbFile(d.doc, file), -1) << c.what;
        // The three bytes put there beforehand must still be all that the file holds after the
        // refusal.
        EXPECT_EQ(ReadBytes(file), (std::vector<std::uint8_t>{1, 2, 3})) << c.what;
        ASSERT_EQ(d.messages.texts.size(), 1u) << c.what;
        EXPECT_NE(d.messages.texts[0].find("n°2 (" + MachiningKindLabel(c.kind) + ")"), std::string::npos)
            << d.messages.texts[0];
        if (c.told != nullptr) {
            // The value that is wrong, and not the other feed.
            EXPECT_NE(d.messages.texts[0].find(c.told), std::string::npos) << d.messages.texts[0];
            // The message may name only the feed at fault: of the two phrases, the one that is not
            // `told` must be absent.
            for (const char* feed : {"vitesse d'avance", "vitesse de descente"})
                if (std::string(feed) != c.told)
                    EXPECT_EQ(d.messages.texts[0].find(feed), std::string::npos) << d.messages.texts[0];
        }
        d.doc.GetMachiningOrder().clear();
    }
}

// A drilling cuts only while it plunges: its feed may be 0, and its moves are its cycle's,
// whatever tool was chosen for it, a drill or a cutter.
TEST_F(PcbWriterTest, DrillingsWithAFeedOfNoneAreWrittenWhateverTheirTool)
{
    // All three holes are 3 deep with a peck or descent of 1, so the cycles stop at -1, -2 and -3,
    // while the simple drilling goes to -3 at once.
    const struct {
        int kind;
        const char* moves;
    } cases[] = {
        {kMachiningDrilling, "tool 3 | speed 18000 | R z5 | R x0 y0 | feed 120 | F z-3 | R z5 | R z5 | ] | end"},
        {kMachiningPeckDrilling, "tool 3 | speed 18000 | R z5 | R x0 y0 | feed 120 | F z-1 | R z1 | R z-1 | "
                                 "F z-2 | R z1 | R z-2 | F z-3 | R z1 | R z5 | R z5 | ] | end"},
        {kMachiningChipBreakDrilling, "tool 3 | speed 18000 | R z5 | R x0 y0 | feed 120 | F z-1 | R z-0.5 | "
                                      "R z-1 | F z-2 | R z-1.5 | R z-2 | F z-3 | R z-2.5 | R z5 | R z5 | ] | end"},
    };
    for (const auto& c : cases)
        for (int toolKind : {3, 2}) {
            // Each cycle is written with a drill (3) and with a cutter (2), and the expected moves
            // are the same for both.
            SCOPED_TRACE(MachiningKindLabel(c.kind) + ", tool kind " + std::to_string(toolKind));
            d.doc.GetMachiningOrder().clear();
            d.messages.texts.clear();
            CTrajectoire3D& hole = Machining(c.kind, {{0, 0, 0}}, 3.0, 0.0, toolKind);
            MachiningRecord& r = *hole.GetMachiningRecord();
            // The same 0 gets a contour refused in the test above; here the plunge feed is the
            // only one used, as "feed 120" shows.
            r.finishingCutting.feed = 0;
            r.finishingCutting.peckStep = 1.0;
            r.finishingCutting.chipBreakDescent = 1.0;
            r.finishingCutting.chipBreakRetract = 0.5;
            EXPECT_EQ(Moves(), c.moves);
            EXPECT_TRUE(d.messages.texts.empty());
        }
}

TEST_F(PcbWriterTest, AFileThatCannotBeWrittenIsReported)
{
    Machining(kMachiningInsideContour, {kSquare}, 2.0, 0.0);
    // The folder "absent" is not there, so the file cannot be opened; the message must give the
    // path that was asked for.
    EXPECT_EQ(WritePcbFile(d.doc, TempFile("absent/programme.pcb")), -1);
    ASSERT_EQ(d.messages.texts.size(), 1u);
    EXPECT_NE(d.messages.texts[0].find("absent/programme.pcb"), std::string::npos);
}

TEST_F(PcbWriterTest, IsoProgramHoldsThe3DPassesOnly)
{
    Machining(kMachiningInsideContour, {kSquare}, 2.0, 0.0);
    const std::string pcb = TempFile("iso.pcb");
    // The program goes beside the given file, under the same name with the extension .iso.
    ASSERT_EQ(WriteIsoProgram(d.doc, pcb), 0);
    const auto text2d = ReadBytes(TempFile("iso.iso"));
    // The contour is 2D and leaves no line: only the program number and the end remain.
    EXPECT_EQ(std::string(text2d.begin(), text2d.end()), "%100\r\nN1 M2\r\n");

    d.doc.GetMachiningOrder().clear();
    auto path = std::make_unique<CTrajectoire3D>();
    MachiningRecord r = *path->GetMachiningRecord();
    r.kind = kMachiningFinishing3D;
    r.crossRecut = 0;
    path->SetMachiningRecord(r);
    ToolPass p;
    p.kind = 2;
    // Written per minute: 12.5 times 60 gives F750.00. The second move repeats neither G1 nor F,
    // since both still hold.
    p.feed = 12.5;
    // Coordinates are written with two decimals. The value -0.125 lies exactly between two of them
    // and is expected as -0.12.
    p.points = {0, 0, 0, 1.5, -2.25, -0.125};
    path->GetPassList(1)->passes.push_back(p);
    d.doc.GetMachiningOrder().push_back(d.Add(std::move(path), false));
    ASSERT_EQ(WriteIsoProgram(d.doc, pcb), 0);
    const auto text = ReadBytes(TempFile("iso.iso"));
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "%100\r\nN1 T1\r\nN2 G1 X0.00\tY0.00 Z0.00\tF750.00\r\nN3 X1.50\tY-2.25 Z-0.12\r\n"
              "N4 M2\r\n");
}
