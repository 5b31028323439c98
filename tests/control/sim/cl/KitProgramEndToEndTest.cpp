// Whole programs through the kit: an ISO pocket pushed with NCTAPE on the shipped control file
// fills the store with the end points that the machine-control program's own ISO conversion
// finds, and an APT source with a macro's IF, a copied section and cutter compensation gives
// the expected moves.
#include <cmath>
#include <fstream>
#include <iterator>

#include "control/core/IsoConverter.h"
#include "control/core/PcbFile.h"
#include "control/sim/render/KitPlayback.h"
#include "tests/control/sim/cl/KitRunFixture.h"

namespace control::sim::testing {
namespace {

class ProgramEndToEndTest : public KitRunFixture {};

TEST_F(ProgramEndToEndTest, IsoPocketEndsWhereTheIsoConversionEnds) {
    Start();
    const std::string pocket =
        "(POCHE 40 X 20)\r\n"
        "N10 G90 G17 G94\r\n"
        "N20 G0 X10 Y10 Z5\r\n"
        "N30 G1 Z-2 F300\r\n"
        "N40 X50\r\n"
        "N50 Y30\r\n"
        "N60 X10\r\n"
        "N70 Y10\r\n"
        "N80 G91 X5 Y5\r\n"
        "N90 X30\r\n"
        "N100 Y10\r\n"
        "N110 X-30 Y-10\r\n"
        "N112 G90 G1 X40 Y20\r\n"
        "N114 G2 X30 Y10 I-10 J0\r\n"
        "N116 G3 X20 Y20 I0 J10\r\n"
        "N120 G90 G0 Z5\r\n"
        "N130 X0 Y0\r\n";
    Write("nctape/poche.iso", pocket);
    Write("apt/run.apt", "NCTAPE/'poche.iso'\n");
    Run(kInputApt, "run.apt");
    // The end of each motion: an arc's steps end at its last one.
    std::vector<std::array<float, 3>> kit;
    std::vector<std::array<float, 3>> arcStarts;
    const FICHIER& f = KitFileSlots[0];
    bool inArc = false;
    for (std::int32_t i = 0; i < f.records.count; ++i) {
        const TREC& r = f.records[i];
        const std::int32_t k = r.kind & 0xff;
        if (k == 8) inArc = false;
        if (k == 2 || k == 3 || k == 5 || ((k == 6 || k == 7) && !inArc)) kit.push_back({r.x, r.y, r.z});
        else if (k == 6 || k == 7) kit.back() = {r.x, r.y, r.z};
        if (k == 6 || k == 7) inArc = true;
        if (k == 10) arcStarts.push_back({r.x, r.y, r.z});
    }
    // The two arcs are recorded as arcs, each from where the tool stood.
    ASSERT_EQ(arcStarts.size(), 2u);
    EXPECT_EQ(arcStarts[0], (std::array<float, 3>{40, 20, 98}));
    EXPECT_EQ(arcStarts[1], (std::array<float, 3>{30, 10, 98}));
    for (const TREC& r : RecordsOfKind(6)) EXPECT_NEAR(std::hypot(r.x - 30, r.y - 20), 10, 1e-3);

    const std::string iso = (root_ / "poche.iso").string(), pcb = (root_ / "poche.pcb").string();
    Write("poche.iso", pocket);
    ASSERT_EQ(control::ConvertIsoToPcb(iso, pcb, 1.0f), 0);
    std::ifstream in(pcb, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    control::PcbReader reader(bytes);
    control::PcbRecord rec;
    std::array<float, 3> at{0, 0, 0};
    std::vector<std::array<float, 3>> converted;
    while (!reader.AtEnd() && !reader.Finished() && reader.Next(rec) == 0) {
        if (rec.type > control::PcbArcCcw) continue;
        for (int k = 0; k < 3; ++k)
            if (rec.point.Has(static_cast<control::PcbAxis>(k))) at[k] = rec.point.Value(static_cast<control::PcbAxis>(k));
        converted.push_back(at);
    }
    // The conversion keeps the program's axis values; the kit records the tool point, which
    // without a loaded tool is the spindle nose, 100 above the Z axis value on this mill.
    ASSERT_EQ(kit.size(), converted.size());
    const float nose = 100;
    for (std::size_t i = 0; i < kit.size(); ++i) {
        EXPECT_NEAR(kit[i][0], converted[i][0], 1e-4) << i;
        EXPECT_NEAR(kit[i][1], converted[i][1], 1e-4) << i;
        EXPECT_NEAR(kit[i][2] - nose, converted[i][2], 1e-4) << i;
    }
    EXPECT_EQ(kit.back(), (std::array<float, 3>{0, 0, 5 + nose}));
    EXPECT_EQ(Errors(), 0);
    // Each block of the program has its link.
    EXPECT_GE(KitFileSlots[0].links.count, 17);

    // Replaying the store to its last link leaves the machine where the program ended.
    Active().pts[0] = Active().pts[1] = -1;
    KitSimGotoLink(0, -1);
    const EtatMotionState& end = EtatActiveState(KitEtats[0]);
    EXPECT_NEAR(end.pts[0], 0, 1e-4);
    EXPECT_NEAR(end.pts[1], 0, 1e-4);
    EXPECT_NEAR(end.pts[2], 5 + nose, 1e-4);
    EXPECT_NEAR(end.xyzabc[0], 0, 1e-4);
    EXPECT_NEAR(end.xyzabc[1], 0, 1e-4);
    EXPECT_NEAR(end.xyzabc[2], 5, 1e-4);
}

TEST_F(ProgramEndToEndTest, AptSourceWithAMacroIfACopiedSectionAndCompensation) {
    Write("macro/SPINDL", "PASSE=PASSE+1\nIF (PASSE>1) THEN\nDEPTH=-2\nELSE\nDEPTH=-1\nENDIF\n");
    Start();
    Write("apt/part.apt",
          "PASSE=0\n"
          "DEPTH=0\n"
          "FROM/0,0,10\n"
          "INDEX/1\n"
          "SPINDL/ON\n"
          "CUTCOM/LEFT,2\n"
          "GOTO/10,0,DEPTH\n"
          "GOTO/20,0,DEPTH\n"
          "GOTO/20,10,DEPTH\n"
          "CUTCOM/OFF\n"
          "GOTO/20,10,10\n"
          "INDEX/1,NOMORE\n"
          "COPY/1,TRANSL,30,0,0,1\n"
          "GOTO/0,0,10\n");
    const auto shown = Run(kInputApt, "part.apt");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    std::vector<std::array<float, 3>> points;
    for (const TREC& r : Motions()) points.push_back({r.x, r.y, r.z});
    const std::vector<std::array<float, 3>> expected{
        {0, 0, 10},   {10, 0, -1},  {20, 0, -1},  {20, 10, -1}, {20, 10, 10},
        {40, 0, -2},  {50, 0, -2},  {50, 10, -2}, {50, 10, 10}, {0, 0, 10},
    };
    EXPECT_EQ(points, expected);
    // Compensation writes an offset before every move. In each pass the left turn at the
    // corner is an inside corner: the offset before it now ends where the two offset lines
    // meet, 2 before the corner and 2 to the left. The second pass's lead-in comes down at an
    // angle and meets the first side's offset line the same way.
    std::vector<std::array<float, 3>> offsets;
    for (const TREC& r : RecordsOfKind(22)) offsets.push_back({r.x, r.y, r.z});
    const float leadIn = static_cast<float>(2 * std::tan(std::atan(0.5) / 2));
    const std::vector<std::array<float, 3>> expectedOffsets{
        {0, 2, 0}, {-2, 2, 0}, {-2, 0, 0}, {0, 0, 0}, {leadIn, 2, 0}, {-2, 2, 0}, {-2, 0, 0}, {0, 0, 0},
    };
    ASSERT_EQ(offsets.size(), expectedOffsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(offsets[i][k], expectedOffsets[i][k], 1e-4) << i;
}

}  // namespace
}  // namespace control::sim::testing
