/*
 * Checks the speed optimiser, which rewrites a PCB program so that its non-stop sections carry
 * feeds the machine can follow. Most tests build a program with PcbWriter, run it through Optimise
 * and compare either the exact bytes or the decoded records. ProgrammedPath and
 * CheckFeedsFollowTheProgram work as a pair: the first remembers which feed was asked for at each
 * place, the second walks the output and holds every sampled point against it. The tests at the
 * end cover settings taken from a controller or a board profile, and reading and writing files.
 */
#include "control/core/SpeedOptimiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "platform/profile/Profile.h"
#include "tests/control/core/TestFolder.h"

namespace control {
namespace {

using testing::TestFolder;

// Outcome of one run. The records are decoded from the bytes, so both describe the same output,
// and after a fault both may hold the part written before it.
struct Result {
    int err = 0;
    double time = 0;
    std::vector<uint8_t> bytes;
    std::vector<PcbRecord> records;
};

// Runs the optimiser in memory and decodes what it wrote, whatever the error, so tests can also
// look at the output of a failed run.
Result Optimise(const std::vector<uint8_t>& in, const SpeedPlanSettings& s = {}) {
    Result r;
    r.err = OptimiseSpeedsInMemory(in.data(), in.size(), r.bytes, &r.time, s);
    // Decoding stops at the first record the reader refuses, without reporting it. Tests that
    // expect a PcbEnd as the last record thereby also check that the whole output could be read.
    PcbReader reader(r.bytes);
    PcbRecord rec;
    while (!reader.AtEnd() && reader.Next(rec) == 0) r.records.push_back(rec);
    return r;
}

// Feed in force before a program sets one. The bits are those of the float next above 30, about
// 30.0000019, which a decimal literal would not make obvious.
float StartFeed() {
    const uint32_t bits = 0x41F00001u;
    float f;
    // Copying the bytes is the defined way to read an integer's bits as a float; a pointer cast
    // would break the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}

// A point that names X alone, so the optimiser has to supply the other axes from the position it
// keeps.
PcbPointRecord X(float x) { PcbPointRecord p; p.Set(PcbX, x); return p; }

// The third argument is a number of decimals: values closer than 10^-n compare equal, otherwise
// the result is the sign of the first minus the second. With n = 4, a gap of 0.00005 gives 0 and a
// gap of 0.0002 gives 1.
TEST(CompareWithinTest, ToleranceBoundary) {
    EXPECT_EQ(CompareWithin(1.0, 1.0 + 0.5e-7, 7), 0);
    EXPECT_EQ(CompareWithin(1.0, 1.0 - 0.5e-7, 7), 0);
    EXPECT_EQ(CompareWithin(2.0, 1.0, 7), 1);
    EXPECT_EQ(CompareWithin(1.0, 2.0, 7), -1);
    // With no decimals the tolerance is 1, so 0.5 still counts as equal.
    EXPECT_EQ(CompareWithin(0.0, 0.5, 0), 0);
    EXPECT_EQ(CompareWithin(0.0, 1.0, 0), -1);  // exactly 10^-n apart counts as different
    EXPECT_EQ(CompareWithin(1.00005, 1.0, 4), 0);
    EXPECT_EQ(CompareWithin(1.0002, 1.0, 4), 1);
}

TEST(SpeedOptimiserTest, ProgramWithoutSectionsIsCopiedWithCompleteMoves) {
    PcbWriter in;
    in.Text("header");
    // The same stock and tool objects go into the input and the expected output, so those records
    // must come through unchanged.
    PcbStockDef stock;
    stock.name = "bois";
    in.StockDefinition(stock);
    PcbToolDef tool;
    tool.name = "fraise";
    in.ToolDefinition(tool);
    in.ToolChange(1);
    in.SpindleSpeed(12000);
    in.Feed(600);
    in.Rapid(PcbPointRecord::OnlyZ(5));    // position not known yet: written as programmed
    in.Rapid(PcbPointRecord::Xy(0, 0));    // makes it known
    // Names X only. The last Z was 5 and the last Y was 0, so the move is expected as X 10, Y 0, Z
    // 5.
    in.Linear(X(10));
    in.Feed(600);                          // repeats the feed: dropped
    in.Linear(PcbPointRecord::Xy(10, 10));
    in.OptimisedMarker();                  // dropped
    in.DataBlock("abc");                   // dropped
    in.SpindleState(1);
    in.DwellSeconds(2);
    in.DwellMs(500);
    in.MFunction(5);
    in.Label(3, 4);
    PcbPointRecord g;
    g.Set(PcbX, 1).Set(PcbI, 7);
    in.GFunction(17, g);
    PcbPointRecord origin;
    // U is kept here although the G function loses its I: an origin record is carried over with
    // the axes it was given.
    origin.Set(PcbX, 1).Set(PcbU, 2);
    in.PartOrigin(origin);
    PcbPointRecord home;
    home.Name(PcbX);
    in.Homing(home);
    in.InitCn();
    in.End();

    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    PcbWriter out;
    // The optimiser puts its own marker at the front, which is why the one inside the input is
    // dropped and not copied as a second.
    out.OptimisedMarker();
    out.Text("header");
    out.StockDefinition(stock);
    out.ToolDefinition(tool);
    out.ToolChange(1);
    out.SpindleSpeed(12000);
    out.Feed(600);
    out.Rapid(PcbPointRecord::OnlyZ(5));
    out.Rapid(PcbPointRecord::Xy(0, 0));
    // From here on moves are written with all three axes, while the two rapids before, which
    // established the position, keep the form they were programmed in.
    out.Linear(PcbPointRecord::Xyz(10, 0, 5));
    out.Linear(PcbPointRecord::Xyz(10, 10, 5));
    out.SpindleState(1);
    out.DwellSeconds(2);
    out.DwellMs(500);
    out.MFunction(5);
    out.Label(3, 4);
    out.GFunction(17, X(1));  // move form: I is not written
    out.PartOrigin(origin);
    out.Homing(home);
    out.InitCn();
    out.End();
    // Comparing bytes checks the order, the encoding and the absence of extra records at once.
    EXPECT_EQ(r.bytes, out.Bytes());
    EXPECT_GT(r.time, 0.0);
}

// A feed equal to the one in force is dropped as a repeat, and the starting feed lies only one
// float step from 30. A first feed of 30 could therefore pass for a repeat under a tolerant
// comparison, yet it has to be written.
TEST(SpeedOptimiserTest, FirstFeedOfThirtyIsWritten) {
    PcbWriter in;
    in.Feed(30);
    in.End();
    PcbWriter out;
    out.OptimisedMarker();
    out.Feed(30);
    out.End();
    EXPECT_EQ(Optimise(in.Bytes()).bytes, out.Bytes());
}

TEST(SpeedOptimiserTest, EmptySectionWritesItsFrameAndTheFeed) {
    PcbWriter in;
    // Makes the position known, so that the section is opened where it stands and not put off.
    in.Linear(PcbPointRecord::Xyz(0, 0, 0));
    in.BeginNonStop();
    in.EndNonStop();
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    PcbWriter out;
    out.OptimisedMarker();
    out.Linear(PcbPointRecord::Xyz(0, 0, 0));
    out.BeginNonStop();
    out.EndNonStop();
    // The feed after a section restores the programmed one. None was set here, so the starting
    // feed is written.
    out.Feed(StartFeed());
    out.End();
    EXPECT_EQ(r.bytes, out.Bytes());
}

TEST(SpeedOptimiserTest, SectionOpenedBeforeThePositionIsKnown) {
    PcbWriter in;
    // Opening the section is put off until a move has named the axes. That move is therefore
    // written ahead of the opening record and only the next one is planned.
    in.BeginNonStop();
    in.Feed(600);
    in.Linear(PcbPointRecord::Xyz(1, 1, 1));  // makes the position known: written, then 14
    in.Linear(PcbPointRecord::Xyz(5, 1, 1));
    in.EndNonStop();
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    // Guards the fixed indexes used below, both from the front and from the back.
    ASSERT_GE(r.records.size(), 7u);
    EXPECT_EQ(r.records[0].type, PcbOptimisedMarker);
    EXPECT_EQ(r.records[1].type, PcbFeed);  // written while the position is unknown
    EXPECT_EQ(r.records[2].type, PcbLinear);
    EXPECT_EQ(r.records[3].type, PcbBeginNonStop);
    // Counted from the back, the output ends with the last move, the end of the section, the
    // restored feed and the end record, so the last move is the fourth from the end.
    const PcbRecord& last = r.records[r.records.size() - 4];
    EXPECT_EQ(last.type, PcbLinear);
    EXPECT_FLOAT_EQ(last.point.Value(PcbX), 5);
    EXPECT_EQ(r.records[r.records.size() - 3].type, PcbEndNonStop);
    EXPECT_EQ(r.records[r.records.size() - 2].type, PcbFeed);
    EXPECT_FLOAT_EQ(r.records[r.records.size() - 2].feed, 600);
}

// A long section is cut into several, each closed before the next is opened, and no programmed
// move may be lost at a cut.
TEST(SpeedOptimiserTest, SixHundredMovesAreSplitIntoThreeSections) {
    PcbWriter in;
    in.Feed(600);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    in.BeginNonStop();
    // X equals the number of the move, so a written X tells which move it was. Y swings between 0
    // and 1, which makes each step 1.414 mm long and each corner a right angle.
    auto point = [](int i) { return PcbPointRecord::Xyz(float(i), float(i % 2), 0); };
    for (int i = 1; i <= 600; ++i) in.Linear(point(i));
    in.EndNonStop();
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);

    std::vector<size_t> begins, ends;
    for (size_t i = 0; i < r.records.size(); ++i) {
        if (r.records[i].type == PcbBeginNonStop) begins.push_back(i);
        if (r.records[i].type == PcbEndNonStop) ends.push_back(i);
    }
    ASSERT_EQ(begins.size(), 3u);
    ASSERT_EQ(ends.size(), 3u);
    // A section takes 251 moves: 251, then 502, and the remaining 98 end at 600.
    const int lastPoint[3] = {251, 502, 600};
    for (int s = 0; s < 3; ++s) {
        // The indexes have to be in order before the record in front of the section's end is read.
        ASSERT_LT(begins[s], ends[s]);
        if (s > 0) {
            EXPECT_LT(ends[s - 1], begins[s]);
        }
        // Each section is written whole: its moves, its own feeds, the closing feed.
        const PcbRecord& lastMove = r.records[ends[s] - 1];
        ASSERT_EQ(lastMove.type, PcbLinear);
        EXPECT_FLOAT_EQ(lastMove.point.Value(PcbX), float(lastPoint[s]));
        EXPECT_EQ(r.records[ends[s] + 1].type, PcbFeed);
        // The programmed feed is restored after each part and not only after the last one.
        EXPECT_FLOAT_EQ(r.records[ends[s] + 1].feed, 600);
        bool feedInside = false;
        for (size_t i = begins[s]; i < ends[s]; ++i) {
            if (r.records[i].type == PcbFeed) {
                feedInside = true;
                EXPECT_GT(r.records[i].feed, 0.0f);
                // No planned feed may pass the programmed 600; the small margin allows for float
                // rounding.
                EXPECT_LE(r.records[i].feed, 600.0f + 1e-3f);
            }
        }
        EXPECT_TRUE(feedInside);
    }
    EXPECT_EQ(r.records.back().type, PcbEnd);
    // 600 moves of 1.41 mm at no more than 10 mm/s.
    EXPECT_GT(r.time, 600 * 1.414 / 10.0);
}

// An arc outside any section gets a section of its own, since it has to be replaced by many short
// lines run without stopping.
TEST(SpeedOptimiserTest, LoneArcBecomesASectionOfChords) {
    PcbWriter in;
    in.Feed(600);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    PcbPointRecord arc;
    arc.Set(PcbX, 10).Set(PcbI, 5).Set(PcbJ, 0);
    in.Move(PcbArcCcw, arc);  // half circle below the X axis
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    // The smallest valid output has eight records: marker, feed, rapid, section start, one move,
    // section end, restored feed and end.
    ASSERT_GE(r.records.size(), 8u);
    EXPECT_EQ(r.records[2].type, PcbRapid);
    EXPECT_EQ(r.records[3].type, PcbBeginNonStop);
    const size_t n = r.records.size();
    EXPECT_EQ(r.records[n - 1].type, PcbEnd);
    EXPECT_EQ(r.records[n - 2].type, PcbFeed);
    EXPECT_FLOAT_EQ(r.records[n - 2].feed, 600);
    EXPECT_EQ(r.records[n - 3].type, PcbEndNonStop);
    int moves = 0;
    PcbPointRecord lastPoint;
    for (size_t i = 4; i < n - 3; ++i) {
        const PcbRecord& rec = r.records[i];
        if (rec.type == PcbDwellMs) {
            // A dwell in milliseconds is accepted in the section only as its first record,
            // directly after the start record at index 3.
            EXPECT_EQ(i, 4u);
            continue;
        }
        if (rec.type == PcbFeed) continue;
        ASSERT_EQ(rec.type, PcbLinear);
        ++moves;
        // Measured from the centre at X 5, Y 0, so the radius of each written end point can be
        // compared with 5.
        const double dx = rec.point.Value(PcbX) - 5.0, dy = rec.point.Value(PcbY);
        const double radius = std::sqrt(dx * dx + dy * dy);
        EXPECT_LE(radius, 5.0 + 1e-4);
        EXPECT_GE(radius, 5.0 - 0.011);  // within the chord tolerance of 10 micrometres
        // Counter-clockwise from the left end of the diameter runs through negative Y, so a point
        // above the axis would mean the wrong direction.
        EXPECT_LE(rec.point.Value(PcbY), 1e-4);
        lastPoint = rec.point;
    }
    // A chord that strays 10 micrometres from a circle of radius 5 spans about 0.126 rad, so half
    // a turn needs about 25 of them.
    EXPECT_GT(moves, 20);
    // The last chord has to end on the programmed point, so that rounding along the arc is not
    // carried into later moves.
    EXPECT_FLOAT_EQ(lastPoint.Value(PcbX), 10);
    EXPECT_NEAR(lastPoint.Value(PcbY), 0, 1e-5);
}

// A dwell inside a section is never dropped: the section is planned up to it, the dwell is
// written outside any section, and the moves after it form a section of their own.
TEST(SpeedOptimiserTest, DwellInsideASectionStopsTheSection) {
    PcbWriter in;
    in.Feed(600);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    in.BeginNonStop();
    in.Linear(X(10));
    in.DwellSeconds(2);
    in.DwellMs(500);
    in.Linear(X(20));
    in.EndNonStop();
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    // The depth tells records inside a section from those between sections. Only sections holding
    // at least one move are counted, so an empty frame would not upset the total.
    int depth = 0, sectionsWithMoves = 0;
    bool moved = false;
    double dwellMs = 0;
    float lastX = 0;
    for (const PcbRecord& rec : r.records) {
        // The comma keeps both actions under the one condition: a new section starts out as having
        // no move.
        if (rec.type == PcbBeginNonStop) ++depth, moved = false;
        if (rec.type == PcbEndNonStop) --depth, sectionsWithMoves += moved;
        if (rec.type == PcbLinear && depth > 0) moved = true;
        // A dwell in seconds is checked wherever it stands. One in milliseconds counts only
        // outside a section, because a section may also begin with such a record, as the lone
        // arc's test allows.
        if (rec.type == PcbDwellSeconds || (rec.type == PcbDwellMs && depth == 0)) {
            EXPECT_EQ(depth, 0);
            // Made where the program makes it: after the move to 10, before the one to 20.
            EXPECT_FLOAT_EQ(lastX, 10);
            // Brings both kinds to milliseconds: 2 seconds and 500 ms add up to the 2500 expected
            // below.
            dwellMs += rec.type == PcbDwellSeconds ? 1000.0 * rec.byteValue : rec.number;
        }
        if (rec.type == PcbLinear) lastX = rec.point.Value(PcbX);
    }
    EXPECT_EQ(dwellMs, 2500);
    // One section for the move to 10 and one for the move to 20, with the dwells between them.
    EXPECT_EQ(sectionsWithMoves, 2);
    EXPECT_FLOAT_EQ(lastX, 20);
}

// The circle is only 10 micrometres across, so any number of chords would stay within the chord
// tolerance. At least three are needed for it not to collapse into a point or a line.
TEST(SpeedOptimiserTest, TinyFullCircleBecomesThreeChords) {
    PcbWriter in;
    in.Feed(600);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    PcbPointRecord arc;
    arc.Set(PcbX, 0).Set(PcbY, 0).Set(PcbI, 0.005f).Set(PcbJ, 0);  // radius 5 micrometres
    in.Move(PcbArcCcw, arc);
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    // Height of the two corners off the axis: with centre (0.005, 0) and a start at 180 degrees,
    // steps of 120 degrees lead to 300, 60 and back to 180 degrees.
    const double h = 0.005 * std::sqrt(3.0) / 2;
    const double vertices[3][2] = {{0.0075, -h}, {0.0075, h}, {0.0, 0.0}};
    int next = 0;
    for (const PcbRecord& rec : r.records) {
        // The corners must turn up in this order, but other moves may stand between them. The
        // check on next also keeps the loop from reading past the third corner.
        if (rec.type != PcbLinear || next == 3) continue;
        if (std::fabs(rec.point.Value(PcbX) - vertices[next][0]) < 1e-6 &&
            std::fabs(rec.point.Value(PcbY) - vertices[next][1]) < 1e-6)
            ++next;
    }
    EXPECT_EQ(next, 3);
}

TEST(SpeedOptimiserTest, ClockwiseFullCircleIsAFullTurn) {
    PcbWriter in;
    in.Feed(600);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    PcbPointRecord arc;
    // The end equals the start, which has to be taken as a whole turn and not as no movement. The
    // top of the circle is at (5, 5).
    arc.Set(PcbX, 0).Set(PcbY, 0).Set(PcbI, 5).Set(PcbJ, 0);
    in.Move(PcbArcCw, arc);
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    bool above = false;
    for (const PcbRecord& rec : r.records)
        if (rec.type == PcbLinear && rec.point.Value(PcbY) > 4.9f) above = true;  // clockwise from (0,0) passes the top
    EXPECT_TRUE(above);
}

TEST(SpeedOptimiserTest, HelixKeepsItsTurnsAndEndsOnTheTarget) {
    PcbWriter in;
    in.Feed(600);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    PcbPointRecord arc;
    // K is the descent per turn. The start is on the left of the centre and the end on the right,
    // which gives the half turn, and 3 mm at 1 mm per turn gives the three whole ones.
    arc.Set(PcbX, 10).Set(PcbY, 0).Set(PcbZ, -3).Set(PcbI, 5).Set(PcbJ, 0).Set(PcbK, 1);
    in.Move(PcbArcCcw, arc);  // half a turn plus three whole turns
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    int passesRight = 0;
    float lastZ = 0;
    PcbPointRecord last;
    for (const PcbRecord& rec : r.records) {
        if (rec.type != PcbLinear) continue;
        EXPECT_LE(rec.point.Value(PcbZ), lastZ + 1e-5f);  // always going down
        lastZ = rec.point.Value(PcbZ);
        // The right side is passed after 0.5, 1.5, 2.5 and 3.5 turns, so four times. More points
        // may count because two neighbouring chord ends can both lie beyond 9.99.
        if (rec.point.Value(PcbX) > 9.99f) ++passesRight;
        last = rec.point;
    }
    EXPECT_GE(passesRight, 4);
    EXPECT_FLOAT_EQ(last.Value(PcbX), 10);
    EXPECT_FLOAT_EQ(last.Value(PcbZ), -3);
}

// Extreme values must neither fail nor produce endless output. The cases are a radius so large
// that the arc is almost straight, a pitch so small that the helix has a vast number of turns, and
// a negative pitch.
TEST(SpeedOptimiserTest, HostileArcsStayBounded) {
    PcbWriter in;
    in.Feed(600);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    PcbPointRecord huge;
    huge.Set(PcbX, 10).Set(PcbR, 1e30f);
    in.Move(PcbArcCw, huge);
    PcbPointRecord helix;
    // 100 mm at a millionth of a millimetre per turn would be a hundred million turns if nothing
    // limited them.
    helix.Set(PcbX, 10).Set(PcbY, 0).Set(PcbZ, -100).Set(PcbI, 5).Set(PcbJ, 0).Set(PcbK, 1e-6f);
    in.Move(PcbArcCcw, helix);
    PcbPointRecord back;
    back.Set(PcbX, 0).Set(PcbI, 5).Set(PcbJ, 0).Set(PcbK, -2);  // negative pitch
    in.Move(PcbArcCcw, back);
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(r.records.back().type, PcbEnd);
    // Upper limit for the three arcs together: 750000 records.
    EXPECT_LT(r.records.size(), 3u * 250000u);
}

TEST(SpeedOptimiserTest, BlocksEndAtDeltaVAndNeverExceedTheFeed) {
    SpeedPlanSettings s;
    PcbWriter in;
    in.Feed(3000);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    in.BeginNonStop();
    // Mixes long sides, slanted moves and steps of half a millimetre, so that both full speed and
    // blocks too short to reach it occur.
    const float pts[][3] = {{50, 0, 0}, {50, 50, 0}, {0, 50, -1}, {0, 0, -1}, {0.5f, 0, -1}, {0.5f, 0.5f, -1}, {20, 0.5f, -1}};
    for (const auto& p : pts) in.Linear(PcbPointRecord::Xyz(p[0], p[1], p[2]));
    in.Feed(60);  // a short slow plunge right after a fast move
    in.Linear(PcbPointRecord::Xyz(20, 0.5f, -1.5f));
    in.EndNonStop();
    in.End();
    const Result r = Optimise(in.Bytes(), s);
    ASSERT_EQ(r.err, 0);
    float lastFeed = 0;
    float feedOfLastMove = 0;
    bool inside = false;
    for (const PcbRecord& rec : r.records) {
        if (rec.type == PcbBeginNonStop) inside = true;
        if (rec.type == PcbEndNonStop) inside = false;
        // The feed restored after the section lies outside it and must not be taken for the speed
        // of the last block.
        if (!inside) continue;
        if (rec.type == PcbFeed) {
            EXPECT_GT(rec.feed, 0.0f);
            EXPECT_LE(rec.feed, 3000.0f + 1e-2f);
            lastFeed = rec.feed;
        }
        if (rec.type == PcbLinear) {
            feedOfLastMove = lastFeed;
            // The moves before it stay at Z -1 or higher, so a Z below -1.2 can only belong to the
            // plunge to -1.5, even when that is cut into several blocks.
            if (rec.point.Value(PcbZ) < -1.2f) {
                EXPECT_LE(lastFeed, 60.0f + 1e-3f);  // the plunge is never run faster than asked
            }
        }
    }
    // The section must end slowly enough for the machine to stop at once. deltaV is in metres per
    // second and a feed in mm/min, hence the factor 60000: 0.005 m/s would allow 300 mm/min.
    EXPECT_LE(feedOfLastMove, s.deltaV * 60000 + 1e-3);
}

TEST(SpeedOptimiserTest, EstimatedTimeOfAStraightMove) {
    PcbWriter in;
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    in.Feed(600);
    in.Linear(X(100));
    in.End();
    const Result r = Optimise(in.Bytes());
    ASSERT_EQ(r.err, 0);
    EXPECT_NEAR(r.time, 10.0, 0.1);  // 100 mm at 10 mm/s
}

// Joins byte pieces into one program, letting a case mix records from a writer with hand-written
// ones.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST(SpeedOptimiserTest, BadProgramsGiveTheirErrors) {
    // Sets the position to the origin. The arc cases begin with it, so that they fail or pass on
    // their geometry and not because the start is unknown.
    PcbWriter known;
    known.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    PcbWriter series;
    series.PointSeries({{1, 1}, {2, 2}});
    PcbWriter arcNoCentre, arcOnCentre, arcR, arcRClosed;
    arcNoCentre.Move(PcbArcCw, X(10));
    PcbPointRecord onCentre;
    // The centre coincides with the start, which leaves a radius of zero.
    onCentre.Set(PcbX, 10).Set(PcbI, 0).Set(PcbJ, 0);
    arcOnCentre.Move(PcbArcCw, onCentre);
    PcbPointRecord withR;
    // Half the chord of 10 is exactly the radius, so a single half circle fits.
    withR.Set(PcbX, 10).Set(PcbR, 5);
    arcR.Move(PcbArcCw, withR);
    PcbPointRecord closedR;
    // Start and end are the same point, and endless circles of radius 5 pass through it.
    closedR.Set(PcbX, 0).Set(PcbY, 0).Set(PcbR, 5);
    arcRClosed.Move(PcbArcCcw, closedR);
    // R given with the centre: the same half circle, or another arc (another size, or the
    // sign of the arc over a half turn for a quarter turn).
    PcbWriter arcRSame, arcRLarger, arcRSide;
    PcbPointRecord same;
    // The centre gives a radius of 5, so this R differs by 0.001 and is accepted as rounding; the
    // 7 set below is not.
    same.Set(PcbX, 10).Set(PcbI, 5).Set(PcbJ, 0).Set(PcbR, 5.001f);
    arcRSame.Move(PcbArcCw, same);
    PcbPointRecord larger = same;
    larger.Set(PcbR, 7);
    arcRLarger.Move(PcbArcCw, larger);
    PcbPointRecord side;
    // Clockwise from (0, 0) to (5, 5) about (5, 0) is a quarter turn, while a negative R asks for
    // the arc longer than half a turn. The two contradict each other although the size agrees.
    side.Set(PcbX, 5).Set(PcbY, 5).Set(PcbI, 5).Set(PcbJ, 0).Set(PcbR, -5);
    arcRSide.Move(PcbArcCw, side);
    // A radius too short for its chord reaches neither end, unless only by rounding: a half
    // circle whose R was written a place short.
    PcbWriter arcRShort, arcRHalfRounded;
    PcbPointRecord shortR;
    // Half the chord is 13, more than the radius of 10, so no such circle reaches both ends.
    shortR.Set(PcbX, 26).Set(PcbY, 0).Set(PcbR, 10);
    arcRShort.Move(PcbArcCcw, shortR);
    PcbPointRecord halfRounded;
    // Short of half the chord by 0.001 only, which is accepted as a half circle.
    halfRounded.Set(PcbX, 10).Set(PcbY, 0).Set(PcbR, 4.999f);
    arcRHalfRounded.Move(PcbArcCcw, halfRounded);
    // A centre 5 mm from the start and 5.3 mm from the end: the move would end off its circle;
    // 5.007 mm is the rounding of a program's last place.
    PcbWriter arcOffCircle, arcRoundedCentre;
    PcbPointRecord offCircle;
    offCircle.Set(PcbX, 10.3f).Set(PcbY, 0).Set(PcbI, 5).Set(PcbJ, 0);
    arcOffCircle.Move(PcbArcCw, offCircle);
    // Keeps the centre and Y of the refused arc, so that the distance of the end from the circle
    // is the only difference between the two cases.
    PcbPointRecord roundedCentre = offCircle;
    roundedCentre.Set(PcbX, 10.007f);
    arcRoundedCentre.Move(PcbArcCw, roundedCentre);
    const std::vector<uint8_t> begin = {PcbBeginNonStop}, end = {PcbEnd};

    // An expected error of 0 marks a program that has to be accepted. Such cases stand beside the
    // refused ones to show on which side of a limit each falls.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int err;
    } cases[] = {
        {"empty", {}, NcErrPcbInvalid},
        {"no end record", known.Bytes(), NcErrPcbInvalid},
        {"mask cut", {PcbLinear}, NcErrPcbInvalid},
        {"value cut", {PcbLinear, 0x40, 0, 0}, NcErrPcbInvalid},
        {"feed cut", {PcbFeed, 0, 0}, NcErrPcbInvalid},
        {"text cut", {PcbText, 5, 'a'}, NcErrPcbInvalid},
        {"tool cut", {PcbToolDefinition, 30, 1, 2}, NcErrPcbInvalid},
        {"data block cut", {PcbDataBlock, 0xFF, 0xFF, 1}, NcErrPcbInvalid},
        {"series cut", Concat({known.Bytes(), begin, {PcbPointSeries, 3, 0, 0}}), NcErrPcbInvalid},
        {"type 12", {12, PcbEnd}, NcErrPcbUnknownCommand},
        {"type 17", {17}, NcErrPcbUnknownCommand},
        {"type 201", {201}, NcErrPcbUnknownCommand},
        {"type 255", {255}, NcErrPcbUnknownCommand},
        {"second mask bit 7", {PcbLinear, 0x80, 0x80, PcbEnd}, NcErrPcbBitFields},
        {"series before known", Concat({series.Bytes(), end}), NcErrFirstMovesXyz},
        {"series outside", Concat({known.Bytes(), series.Bytes(), end}), NcErrSeriesOutsideNonStop},
        {"arc without centre", Concat({known.Bytes(), arcNoCentre.Bytes(), end}), NcErrArcCentreUndefined},
        {"arc from its centre", Concat({known.Bytes(), arcOnCentre.Bytes(), end}), NcErrArcCentre},
        {"arc with radius", Concat({known.Bytes(), arcR.Bytes(), end}), 0},
        // A radius names no circle through one point.
        {"arc by its radius back to its start", Concat({known.Bytes(), arcRClosed.Bytes(), end}), NcErrArcSameEnds},
        {"arc with a radius that fits its centre", Concat({known.Bytes(), arcRSame.Bytes(), end}), 0},
        {"arc with a radius of another size than its centre's",
         Concat({known.Bytes(), arcRLarger.Bytes(), end}), NcErrArcCentreUndefined},
        {"arc with a radius for the other side of its chord", Concat({known.Bytes(), arcRSide.Bytes(), end}),
         NcErrArcCentreUndefined},
        {"arc by a radius shorter than half its chord", Concat({known.Bytes(), arcRShort.Bytes(), end}),
         NcErrArcCentreUndefined},
        {"half circle by a radius rounded short", Concat({known.Bytes(), arcRHalfRounded.Bytes(), end}), 0},
        {"arc ending 0.3 mm off the circle of its centre", Concat({known.Bytes(), arcOffCircle.Bytes(), end}),
         NcErrArcCentreUndefined},
        {"arc ending 0.007 mm off the circle of its centre", Concat({known.Bytes(), arcRoundedCentre.Bytes(), end}),
         0},
        {"section never closed", Concat({known.Bytes(), begin, known.Bytes(), end}), 0},
    };
    for (const Case& c : cases) {
        const Result r = Optimise(c.bytes);
        EXPECT_EQ(r.err, c.err) << c.name;
        // The marker is written before the program is read, so even a program refused at its first
        // byte leaves output. The test must stop here if it does not, as the next check reads the
        // first byte.
        ASSERT_FALSE(r.bytes.empty()) << c.name;
        EXPECT_EQ(r.bytes[0], PcbOptimisedMarker) << c.name;
    }
}


// Programs as converters write them: axes a machine lacks, moves before the position is known,
// spindle speeds between sections. Each is optimised; the records up to the first planned
// section are as listed, and an axis the program never names is never written.
// Every axis the program moves is moved by the optimised program: a move that turns A (or moves
// B, C, U, V or W), which the planner cannot plan, is written as programmed, in its place among
// the planned moves, and the section goes on after it. The axes end where the program ends them
// and the other axes pass through the same values in the same order.
TEST(SpeedOptimiserTest, MovesOfOtherAxesAreCarriedThrough) {
    // Half circle about (15, 0) that starts from X 10, so its case first moves there.
    PcbPointRecord arcA;
    arcA.Set(PcbX, 20).Set(PcbY, 0).Set(PcbI, 15).Set(PcbJ, 0).Set(PcbA, 90);
    // std::function is used in place of a plain function pointer because the arc case captures
    // arcA.
    struct Case {
        const char* name;
        std::function<void(PcbWriter&)> program;
    } cases[] = {
        {"A alone after the last move",
         [](PcbWriter& w) {
             w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
             w.Linear(PcbPointRecord().Set(PcbA, -360));
         }},
        {"A alone inside a section",
         [](PcbWriter& w) {
             w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
             w.BeginNonStop();
             w.Linear(X(10));
             w.Linear(PcbPointRecord().Set(PcbA, -360));
             w.Linear(X(20));
             w.Linear(PcbPointRecord().Set(PcbA, 0));
             w.EndNonStop();
         }},
        {"A with X inside a section",
         [](PcbWriter& w) {
             w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
             w.BeginNonStop();
             w.Linear(X(10));
             w.Linear(PcbPointRecord().Set(PcbX, 20).Set(PcbA, 90));
             w.Linear(X(30));
             w.EndNonStop();
         }},
        {"B, C, U, V and W",
         [](PcbWriter& w) {
             w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
             w.BeginNonStop();
             w.Linear(PcbPointRecord().Set(PcbB, 45).Set(PcbC, 10));
             w.Linear(X(10));
             w.Linear(PcbPointRecord().Set(PcbU, 5).Set(PcbV, 6).Set(PcbW, 7));
             w.EndNonStop();
         }},
        {"an arc that turns A",
         [&](PcbWriter& w) {
             w.Rapid(PcbPointRecord::Xyz(10, 0, 0));
             w.BeginNonStop();
             w.Linear(X(10));
             w.Move(PcbArcCcw, arcA);
             w.Linear(X(30));
             w.EndNonStop();
         }},
        {"A before the position is known",
         [](PcbWriter& w) {
             w.Rapid(PcbPointRecord().Set(PcbA, 30));
             w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
             w.Linear(X(5));
         }},
    };
    // The values each axis takes, in order, and where X, Y and Z end.
    struct Walk {
        // Indexed by axis. Only the axes other than X, Y and Z are filled in, since planning may
        // cut X, Y and Z moves into many blocks.
        std::array<std::vector<float>, PcbAxisCount> values;
        float end[3] = {0, 0, 0};
    };
    const auto walk = [](const std::vector<PcbRecord>& records) {
        Walk w;
        for (const PcbRecord& rec : records) {
            // The move types, from rapid to counter-clockwise arc, have the lowest numbers, so
            // this skips every record that is not a move.
            if (rec.type > PcbArcCcw) continue;
            for (PcbAxis a : {PcbA, PcbB, PcbC, PcbU, PcbV, PcbW})
                if (rec.point.Has(a) && (w.values[a].empty() || w.values[a].back() != rec.point.Value(a)))
                    w.values[a].push_back(rec.point.Value(a));
            // X, Y and Z are the first three axes, which lets a plain index stand for them.
            for (int a = 0; a < 3; ++a)
                if (rec.point.Has(PcbAxis(a))) w.end[a] = rec.point.Value(PcbAxis(a));
        }
        return w;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcbWriter in;
        in.Feed(600);
        c.program(in);
        in.End();
        std::vector<PcbRecord> programmed;
        {
            // The input is decoded with the same reader as the output, so both walks start from
            // records of the same form.
            PcbReader reader(in.Bytes());
            PcbRecord rec;
            while (!reader.AtEnd() && reader.Next(rec) == 0) programmed.push_back(rec);
        }
        const Result r = Optimise(in.Bytes());
        ASSERT_EQ(r.err, 0);
        const Walk want = walk(programmed), got = walk(r.records);
        // Compared exactly: these values are carried over and not recalculated. Repeats in a row
        // were already folded by the walk, so naming an unchanged axis again does no harm.
        for (PcbAxis a : {PcbA, PcbB, PcbC, PcbU, PcbV, PcbW}) EXPECT_EQ(got.values[a], want.values[a]) << "axis " << a;
        // The end of X, Y and Z gets a small margin, as planned points pass through calculations.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(got.end[a], want.end[a], 1e-3) << "axis " << a;
        EXPECT_EQ(r.records.back().type, PcbEnd);
    }
}

TEST(SpeedOptimiserTest, ProgramsWithPartialPositionsAreOptimised) {
    PcbPointRecord arc;
    arc.Set(PcbX, 10).Set(PcbR, 5);
    PcbPointRecord xz0, xz5, xz10;
    xz0.Set(PcbX, 0).Set(PcbZ, 0);
    xz5.Set(PcbX, 5).Set(PcbZ, -1);
    xz10.Set(PcbX, 10).Set(PcbZ, -1);
    // Describes a program by its parts, so that both the input and the expected beginning of the
    // output can be built from the same functions.
    struct Case {
        const char* name;
        std::function<void(PcbWriter&)> before;   // records before the section, written back as they are
        std::function<void(PcbWriter&)> section;  // the moves of the one section
        PcbAxis absent;                           // never written; PcbT when every axis is named
        float lastX;                              // X of the last move
        // The section's first moves, written as programmed before the section is planned.
        std::function<void(PcbWriter&)> unplanned = [](PcbWriter&) {};
    };
    // An axis that is never named must not hold up planning, as the plane and the lathe show,
    // whereas after a tool change Z has to be named again before planning starts.
    const std::vector<Case> cases = {
        {"a plane without Z",
         [](PcbWriter& w) {
             w.Feed(600);
             w.Rapid(PcbPointRecord::Xy(0, 0));
         },
         [](PcbWriter& w) {
             w.Linear(PcbPointRecord::Xy(10, 0));
             w.Linear(PcbPointRecord::Xy(10, 10));
         },
         PcbZ, 10},
        {"a lathe without Y",
         [&](PcbWriter& w) {
             w.Feed(600);
             w.Rapid(xz0);
         },
         [&](PcbWriter& w) {
             w.Linear(xz5);
             w.Linear(xz10);
         },
         PcbY, 10},
        {"a spindle speed keeps the position",
         [](PcbWriter& w) {
             w.Feed(600);
             w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
             w.SpindleSpeed(9000);
         },
         [](PcbWriter& w) {
             w.Linear(PcbPointRecord::Xyz(5, 0, 0));
             w.Linear(PcbPointRecord::Xyz(10, 0, 0));
         },
         PcbT, 10},
        {"a tool change forgets it: the section is planned from the first full position",
         [](PcbWriter& w) {
             w.Feed(600);
             w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
             w.ToolChange(2);
         },
         [](PcbWriter& w) {
             w.Linear(PcbPointRecord::Xy(5, 0));
             w.Linear(PcbPointRecord::Xyz(5, 0, 1));
             w.Linear(PcbPointRecord::Xyz(10, 0, 1));
         },
         PcbT, 10,
         [](PcbWriter& w) {
             w.Linear(PcbPointRecord::Xy(5, 0));
             w.Linear(PcbPointRecord::Xyz(5, 0, 1));
         }},
        {"an axis named twice before the position is known",
         [](PcbWriter& w) {
             w.Rapid(PcbPointRecord::OnlyZ(5));
             w.Rapid(PcbPointRecord::OnlyZ(6));
             w.Rapid(PcbPointRecord::Xy(1, 1));
         },
         [](PcbWriter& w) { w.Linear(PcbPointRecord::Xyz(10, 1, 6)); },
         PcbT, 10},
        {"an arc before the position is known",
         [&](PcbWriter& w) {
             w.Move(PcbArcCw, arc);
             w.Rapid(PcbPointRecord::Xyz(10, 0, 0));
         },
         [](PcbWriter& w) { w.Linear(PcbPointRecord::Xyz(10, 5, 0)); },
         PcbT, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcbWriter in;
        c.before(in);
        in.BeginNonStop();
        c.section(in);
        in.EndNonStop();
        in.End();
        const Result r = Optimise(in.Bytes());
        ASSERT_EQ(r.err, 0);
        // The output after the marker, up to the first planned section.
        PcbWriter head;
        head.OptimisedMarker();
        // Calling the same function again makes the expected records, which therefore have to come
        // out exactly as they went in.
        c.before(head);
        c.unplanned(head);
        // The section start is expected after the unplanned moves, although the input has it
        // before them.
        head.BeginNonStop();
        // Stops the test before an iterator is formed beyond the end of a shorter output.
        ASSERT_GE(r.bytes.size(), head.Bytes().size());
        EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + long(head.Bytes().size())),
                  head.Bytes());
        // No case ends at -1, so output without any X would be noticed.
        float lastX = -1;
        for (const PcbRecord& rec : r.records) {
            if (rec.type > PcbArcCcw) continue;
            // Holds for the whole output and not just the part compared above: a planned move must
            // not invent a value for an axis the program left out.
            if (c.absent != PcbT) EXPECT_FALSE(rec.point.Has(c.absent));
            if (rec.point.Has(PcbX)) lastX = rec.point.Value(PcbX);
        }
        EXPECT_FLOAT_EQ(lastX, c.lastX);
        EXPECT_EQ(r.records.back().type, PcbEnd);
    }
}

// A program built move by move, remembering the path and feed every move was programmed with,
// so that the optimised output can be checked against what was asked.
struct ProgrammedPath {
    PcbWriter pcb;
    // Straight stretch of the path from a to b with the feed that was in force when it was
    // programmed.
    struct Piece { double a[3], b[3]; float feed; };
    std::vector<Piece> pieces;
    // Current position. It has to follow every record written, since the next piece starts from
    // it.
    double at[3] = {0, 0, 0};
    float feed = 0;
    std::vector<std::array<float, 3>> ends;  // end point of every programmed feed move

    // The assignment inside the call writes the record and remembers the feed in one step, so the
    // two cannot differ.
    void Feed(float f) { pcb.Feed(feed = f); }
    // Moves the position without adding a piece, so a rapid is not part of the path that the feeds
    // are checked against.
    void Rapid(float x, float y, float z) {
        pcb.Rapid(PcbPointRecord::Xyz(x, y, z));
        at[0] = x; at[1] = y; at[2] = z;
    }
    void Line(float x, float y, float z) {
        pcb.Linear(PcbPointRecord::Xyz(x, y, z));
        // The piece is stored before the position is updated, because it needs the old one as its
        // start.
        pieces.push_back({{at[0], at[1], at[2]}, {x, y, z}, feed});
        ends.push_back({x, y, z});
        at[0] = x; at[1] = y; at[2] = z;
    }
    // Counter-clockwise arc in XY about (cx, cy), kept as fine pieces for the check.
    void ArcCcw(float x, float y, float cx, float cy) {
        PcbPointRecord p;
        p.Set(PcbX, x).Set(PcbY, y).Set(PcbI, cx).Set(PcbJ, cy);
        pcb.Move(PcbArcCcw, p);
        // The radius is taken from the start point alone, so callers must give an end that lies on
        // the same circle.
        const double r = std::hypot(at[0] - cx, at[1] - cy);
        double a0 = std::atan2(at[1] - cy, at[0] - cx), a1 = std::atan2(y - cy, x - cx);
        // Keeps the sweep counter-clockwise: an end angle at or behind the start gets a whole turn
        // added, so equal angles make a full circle. From (50, 0) to (60, 10) about (50, 10) the
        // angles are -90 and 0 degrees, and nothing is added.
        if (a1 <= a0) a1 += 2 * M_PI;
        // Fine enough to act as the true arc: a quarter turn of radius 10 strays less than a
        // millionth of a millimetre from its pieces, against the 0.02 mm that FeedAt allows.
        const int n = 2000;
        double prev[3] = {at[0], at[1], at[2]};
        for (int i = 1; i <= n; ++i) {
            const double a = a0 + (a1 - a0) * i / n;
            const double q[3] = {cx + r * std::cos(a), cy + r * std::sin(a), at[2]};
            pieces.push_back({{prev[0], prev[1], prev[2]}, {q[0], q[1], q[2]}, feed});
            std::copy(q, q + 3, prev);
        }
        // Records the programmed end and not the last calculated point, as that is where a written
        // move has to arrive.
        ends.push_back({x, y, float(at[2])});
        at[0] = x; at[1] = y;
    }

    static double DistanceToPiece(const Piece& s, const double p[3]) {
        double d[3], w[3], dd = 0, t = 0;
        for (int k = 0; k < 3; ++k) { d[k] = s.b[k] - s.a[k]; w[k] = p[k] - s.a[k]; dd += d[k] * d[k]; t += d[k] * w[k]; }
        // t is the place of the nearest point along the piece, limited to its two ends. A piece of
        // zero length has dd = 0 and is measured from its start, which avoids dividing by zero.
        t = dd > 0 ? std::clamp(t / dd, 0.0, 1.0) : 0.0;
        double e = 0;
        for (int k = 0; k < 3; ++k) e += (s.a[k] + t * d[k] - p[k]) * (s.a[k] + t * d[k] - p[k]);
        return std::sqrt(e);
    }
    // Programmed feed of the move nearest to p (the lower one where two moves meet); -1 when
    // p lies more than 0.02 mm off the path.
    float FeedAt(const double p[3]) const {
        float f = -1;
        // Starting from the largest distance allowed means that a piece further away is never
        // chosen, and f stays -1.
        double best = 0.02;
        for (const Piece& s : pieces) {
            const double d = DistanceToPiece(s, p);
            // A clearly nearer piece replaces the feed; at equal distance only a lower feed does.
            // Where a move at 3000 meets one at 300, both distances are 0: the first sets 3000 and
            // the second brings it down to 300.
            if (d < best - 1e-9) { best = d; f = s.feed; }
            else if (d < best + 1e-9 && f >= 0 && s.feed < f) f = s.feed;
        }
        return f;
    }
};

// Walks the feed moves of the optimised sections. A move starts at the speed the previous one
// ended with (0 at the start of a section) and changes to its own feed record at once, so
// every point of it runs at no more than the larger of the two: that must not pass the feed
// programmed for the path at that point. Returns the end points of the moves written.
std::vector<std::array<float, 3>> CheckFeedsFollowTheProgram(const Result& r, const ProgrammedPath& path) {
    std::vector<std::array<float, 3>> written;
    // feed is the last value written, entry the speed at which the previous block ended. They
    // differ as soon as a new feed record is read.
    float feed = 0, entry = 0;
    bool inside = false;
    double at[3] = {0, 0, 0};
    for (const PcbRecord& rec : r.records) {
        // The machine stands still when a section starts, so the first block is entered at zero.
        if (rec.type == PcbBeginNonStop) { inside = true; entry = 0; }
        if (rec.type == PcbEndNonStop) inside = false;
        // Also followed outside sections, since a feed set earlier stays in force until another is
        // written.
        if (rec.type == PcbFeed) feed = rec.feed;
        if (rec.type != PcbLinear && rec.type != PcbRapid) continue;
        const double to[3] = {rec.point.Value(PcbX), rec.point.Value(PcbY), rec.point.Value(PcbZ)};
        if (inside) {
            written.push_back({float(to[0]), float(to[1]), float(to[2])});
            // Sample the move: its every part lies on the programmed path.
            for (int i = 0; i <= 8; ++i) {
                double q[3];
                for (int k = 0; k < 3; ++k) q[k] = at[k] + (to[k] - at[k]) * i / 8.0;
                // At a joint this is the lower of the two feeds. A block at 3000 that runs right
                // up to a slow move at 300 therefore fails, so the fast move has to slow down
                // within its own length.
                const float programmed = path.FeedAt(q);
                EXPECT_GE(programmed, 0.0f) << "off the path at " << q[0] << " " << q[1] << " " << q[2];
                // The move starts at the entry speed, changes to its feed and ends at its feed.
                const float speed = i == 0 ? entry : i == 8 ? feed : std::max(entry, feed);
                // Speed is the entry speed at the first sample, the block's own feed at the last,
                // and the larger of the two between them. The 0.01 allows for rounding.
                EXPECT_LE(speed, programmed + 0.01f)
                    << "at " << q[0] << " " << q[1] << " " << q[2] << " (entry " << entry << ", feed " << feed << ")";
            }
            entry = feed;
        }
        // Done outside sections too, so that the first block of a section starts where the rapid
        // before it ended.
        std::copy(to, to + 3, at);
    }
    return written;
}

TEST(SpeedOptimiserTest, NoMoveIsEnteredAboveItsProgrammedFeed) {
    // Three degrees in radians: a slope so slight that the direction hardly changes, which leaves
    // the lower feed as the main reason to slow down.
    const double ramp = 3.0 * M_PI / 180.0;
    struct Case {
        const char* name;
        std::function<void(ProgrammedPath&)> build;
        // False leaves the section open until the end record. The output must still close it.
        bool closeSection;
    } cases[] = {
        {"slow collinear move after a fast one",
         [](ProgrammedPath& p) { p.Feed(3000); p.Line(50, 0, 0); p.Feed(300); p.Line(60, 0, 0); p.Feed(3000); p.Line(120, 0, 0); },
         true},
        {"slow three-degree ramp into material",
         [ramp](ProgrammedPath& p) {
             p.Feed(3000); p.Line(50, 0, 0);
             // Runs 20 mm along the slope, to about X 69.97 and Z -1.05.
             p.Feed(300); p.Line(float(50 + 20 * std::cos(ramp)), 0, float(-20 * std::sin(ramp)));
         },
         true},
        {"slow tangent arc after a fast line",
         [](ProgrammedPath& p) { p.Feed(3000); p.Line(50, 0, 0); p.Feed(300); p.ArcCcw(60, 10, 50, 10); },
         true},
        {"fast moves after slow ones accelerate inside the fast move",
         [](ProgrammedPath& p) { p.Feed(300); p.Line(5, 0, 0); p.Feed(3000); p.Line(80, 0, 0); p.Line(80, 40, 0); },
         true},
        {"section still open at the end record",
         [](ProgrammedPath& p) { p.Feed(1200); p.Line(30, 0, 0); p.Line(30, 30, 0); p.Feed(300); p.Line(0, 30, -2); },
         false},
    };
    for (const Case& c : cases) {
        ProgrammedPath path;
        path.Feed(3000);
        // Gives a known start for the section; without it the first move would be written before
        // planning begins.
        path.Rapid(0, 0, 0);
        path.pcb.BeginNonStop();
        c.build(path);
        if (c.closeSection) path.pcb.EndNonStop();
        path.pcb.End();
        const Result r = Optimise(path.pcb.Bytes());
        ASSERT_EQ(r.err, 0) << c.name;
        const auto written = CheckFeedsFollowTheProgram(r, path);
        // Every programmed end point is reached by a written move.
        for (const auto& e : path.ends) {
            // Blocks may be cut anywhere along a move, so the end is searched for among all of
            // them with the same 0.02 mm margin as the path.
            bool found = false;
            for (const auto& w : written)
                found = found || (std::fabs(w[0] - e[0]) < 0.02f && std::fabs(w[1] - e[1]) < 0.02f && std::fabs(w[2] - e[2]) < 0.02f);
            EXPECT_TRUE(found) << c.name << ": no move ends at " << e[0] << " " << e[1] << " " << e[2];
        }
        // The section is framed and the program still ends with its end record.
        int begins = 0, ends = 0;
        for (const PcbRecord& rec : r.records) {
            // A comparison adds 1 when true and 0 when false, so this counts the records.
            begins += rec.type == PcbBeginNonStop;
            ends += rec.type == PcbEndNonStop;
        }
        EXPECT_EQ(begins, 1) << c.name;
        EXPECT_EQ(ends, 1) << c.name;
        ASSERT_FALSE(r.records.empty());
        EXPECT_EQ(r.records.back().type, PcbEnd) << c.name;
    }
}

// Generated sections of short and long moves, turns, ramps and feed changes, planned with
// several accelerations and minimum times: every written feed follows the programmed ones.
TEST(SpeedOptimiserTest, GeneratedSectionsFollowTheirProgrammedFeeds) {
    // A fixed start value makes every run test the same programs, so a failing number can be
    // repeated. Adding or removing a draw changes all that follow it.
    uint32_t seed = 12345;
    // Simple generator that relies on unsigned overflow. The low eight bits are dropped and the
    // remaining 24 are scaled to a value from 0 up to, but not including, 1.
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return (seed >> 8) / double(1u << 24); };
    const float feeds[] = {60, 300, 1200, 3000, 6000};
    for (int program = 0; program < 60; ++program) {
        ProgrammedPath path;
        path.Feed(3000);
        path.Rapid(0, 0, 0);
        path.pcb.BeginNonStop();
        float x = 0, y = 0, z = 0;
        double heading = 0;
        for (int m = 0; m < 40; ++m) {
            // Below 1, the draw times 5 gives an index from 0 to 4. On average a new feed is set
            // about every third move.
            if (next() < 0.3) path.Feed(feeds[int(next() * 5) % 5]);
            // Mostly gentle turns, sometimes sharp ones; lengths from 0.05 mm to 30 mm.
            heading += next() < 0.7 ? (next() - 0.5) * 0.3 : (next() - 0.5) * 3.0;
            const double length = next() < 0.5 ? 0.05 + next() * 2 : next() * 30;
            x += float(length * std::cos(heading));
            y += float(length * std::sin(heading));
            // Only ever descends, by at most a twentieth of the length, so the ramps stay gentle.
            if (next() < 0.2) z -= float(length * 0.05 * next());
            path.Line(x, y, z);
        }
        path.pcb.EndNonStop();
        path.pcb.End();
        SpeedPlanSettings settings;
        // Three accelerations and two minimum times, chosen by remainders of 3 and 2, give six
        // combinations that come up ten times each in 60 programs.
        settings.acc = program % 3 == 0 ? 0.2 : program % 3 == 1 ? 1.0 : 3.0;
        settings.tMin = program % 2 ? 0.02 : 0.06;
        // The jerk time may not be shorter than the minimum time, so it is raised along with it.
        settings.tJerk = settings.tMin;
        const Result r = Optimise(path.pcb.Bytes(), settings);
        ASSERT_EQ(r.err, 0) << program;
        CheckFeedsFollowTheProgram(r, path);
        // The checks inside the helper record failures without leaving this loop. Stopping at the
        // first bad program names it and keeps the report short.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "program " << program;
            return;
        }
    }
}

TEST(SpeedOptimiserTest, SettingsThePlannerCannotUseAreRefused) {
    PcbWriter in;
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    in.BeginNonStop();
    in.Feed(600);
    in.Linear(X(10));
    in.EndNonStop();
    in.End();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One set of controller values per row, with the words the message must contain for the bad
    // one. A null pointer marks the row that has to be accepted; each of the others spoils a
    // single value of it.
    struct Controller { double maxFeed, tMin, tJerk, precision, speedChange, acc; const char* setting; } controllers[] = {
        {3000, 0.03, 0.15, 0.05, 50, 1.0, nullptr},
        {-3000, 0.03, 0.15, 0.05, 50, 1.0, "vitesse maximale"},
        {0, 0.03, 0.15, 0.05, 50, 1.0, "vitesse maximale"},
        {nan, 0.03, 0.15, 0.05, 50, 1.0, "vitesse maximale"},
        {inf, 0.03, 0.15, 0.05, 50, 1.0, "vitesse maximale"},
        {3000, 0.03, 0.15, 0.05, 0, 1.0, "variation instantanée"},
        {3000, 0.03, 0.15, 0.05, nan, 1.0, "variation instantanée"},
        {3000, 0.03, 0.15, 0.05, 50, 0.0, "accélération"},
        {3000, 0.03, 0.15, 0.05, 50, nan, "accélération"},
        {3000, 0.03, 0.15, 0.0, 50, 1.0, "précision"},
        {3000, 0.0, 0.15, 0.05, 50, 1.0, "temps minimal"},
        {3000, 0.03, 0.02, 0.05, 50, 1.0, "temps de secousse"},
    };
    for (const Controller& c : controllers) {
        const SpeedPlanSettings s = ControllerSpeedPlanSettings(c.maxFeed, c.tMin, c.tJerk, c.precision, c.speedChange, c.acc);
        const Result r = Optimise(in.Bytes(), s);
        if (!c.setting) {
            EXPECT_EQ(r.err, 0);
            continue;
        }
        EXPECT_EQ(r.err, NcErrSpeedParameters) << c.setting;
        // Settings are examined before anything is written, so not even the marker appears, unlike
        // with a faulty program.
        EXPECT_TRUE(r.bytes.empty()) << c.setting;
        const std::string message = SpeedOptimiseErrorMessage(r.err, s);
        EXPECT_NE(message.find("251"), std::string::npos) << message;
        // The message has to name the offending setting, and not merely give the error number.
        EXPECT_NE(message.find(c.setting), std::string::npos) << message;
    }
}

TEST(SpeedOptimiserTest, ControllerValuesAreConverted) {
    // Speeds go from mm/min to metres per second and lengths from mm to metres: 6000 / 60000 =
    // 0.1, 300 / 60000 = 0.005, and 0.05 mm becomes 0.00005. The rapid feed stays in mm/min.
    const SpeedPlanSettings s = ControllerSpeedPlanSettings(6000, 0.03, 0.15, 0.05, 300, 2.0);
    EXPECT_DOUBLE_EQ(s.vmax, 0.1);
    EXPECT_DOUBLE_EQ(s.vmaxZ, 0.1);
    EXPECT_FLOAT_EQ(s.rapidFeed, 6000);
    EXPECT_DOUBLE_EQ(s.precision, 0.00005);
    EXPECT_DOUBLE_EQ(s.deltaV, 0.005);
    EXPECT_DOUBLE_EQ(s.acc, 2.0);
    EXPECT_DOUBLE_EQ(s.segmentTimeBudget, 0.075);
    EXPECT_TRUE(s.olderControllers);
}

TEST(SpeedOptimiserTest, ZCeilingReplacesPositiveZ) {
    SpeedPlanSettings s;
    // With a ceiling of 2, the programmed height of 50 is written as 2.
    s.zCeiling = 2;
    PcbWriter in;
    in.Rapid(PcbPointRecord::Xyz(0, 0, 50));
    in.End();
    const Result r = Optimise(in.Bytes(), s);
    ASSERT_EQ(r.err, 0);
    ASSERT_EQ(r.records[1].type, PcbRapid);
    EXPECT_FLOAT_EQ(r.records[1].point.Value(PcbZ), 2);
}

class SpeedOptimiserFileTest : public TestFolder {};

TEST_F(SpeedOptimiserFileTest, BoardValuesComeFromTheProfile) {
    ::setenv("ZEPHAN_PROFILE_DIR", dir_.c_str(), 1);
    platform::Profile profile("Rastor");
    // The last two arguments are the steps per millimetre of two axes, and the larger sets the
    // acceleration: 120000 / 200 is 600 mm/s2, or 0.6 m/s2. In the second call the larger comes
    // first, and 250000 / 250 gives 1.0.
    SpeedPlanSettings s = BoardSpeedPlanSettings(profile, 100, 200);
    EXPECT_DOUBLE_EQ(s.tMin, 0.02);
    EXPECT_DOUBLE_EQ(s.tJerk, 0.02);
    EXPECT_DOUBLE_EQ(s.vmaxZ, 0.05);
    EXPECT_DOUBLE_EQ(s.vmax, 0.05);
    EXPECT_FLOAT_EQ(s.rapidFeed, 3000);
    EXPECT_DOUBLE_EQ(s.precision, 0.00001);
    EXPECT_DOUBLE_EQ(s.deltaV, 0.005);
    EXPECT_DOUBLE_EQ(s.acc, 0.6);  // 120000 steps/s2 at 200 steps/mm
    EXPECT_DOUBLE_EQ(s.segmentTimeBudget, 0.02);
    EXPECT_FALSE(s.olderControllers);

    const std::string section = "Preferences\\ParamTVK1";
    // Each stored value differs from its default, so a setting that was not read would show. Times
    // are stored in milliseconds, precision in micrometres and speeds in mm/min: 30 becomes 0.03
    // s, 5 becomes 0.000005 m and 600 becomes 0.01 m/s.
    ASSERT_TRUE(profile.WriteInt(section, "TMinCN", 30));
    ASSERT_TRUE(profile.WriteInt(section, "TSecousseCN", 40));
    ASSERT_TRUE(profile.WriteString(section, "VmaxZ", "1200"));
    ASSERT_TRUE(profile.WriteString(section, "Vmax", "6000"));
    ASSERT_TRUE(profile.WriteInt(section, "PrecisionTVK1", 5));
    ASSERT_TRUE(profile.WriteInt(section, "DeltaVBondsMinMn", 600));
    ASSERT_TRUE(profile.WriteString(section, "Accmax", "250000"));
    s = BoardSpeedPlanSettings(profile, 250, 100);
    EXPECT_DOUBLE_EQ(s.tMin, 0.03);
    EXPECT_DOUBLE_EQ(s.tJerk, 0.04);
    EXPECT_DOUBLE_EQ(s.vmaxZ, 0.02);
    EXPECT_DOUBLE_EQ(s.vmax, 0.1);
    // Follows VmaxZ, the lower of the two stored speeds, and not Vmax, which is 6000 here.
    EXPECT_FLOAT_EQ(s.rapidFeed, 1200);
    EXPECT_DOUBLE_EQ(s.precision, 0.000005);
    EXPECT_DOUBLE_EQ(s.deltaV, 0.01);
    EXPECT_DOUBLE_EQ(s.acc, 1.0);
    ::unsetenv("ZEPHAN_PROFILE_DIR");
}

TEST_F(SpeedOptimiserFileTest, WritesTheOutputFileAndReportsFileErrors) {
    PcbWriter in;
    in.Feed(600);
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    for (int i = 0; i < 2000; ++i) in.Linear(PcbPointRecord::Xyz(float(i % 7), float(i % 5), 0));
    in.End();
    Write("in.pcb", std::string(in.Bytes().begin(), in.Bytes().end()));
    std::vector<int> seen;
    // Starts at a value no run can give, so that the comparison below proves it was set.
    double time = -1;
    ASSERT_EQ(OptimiseSpeeds(Path("in.pcb"), Path(kOptimisedProgramFileName), &time, {},
                             [&](int p) { seen.push_back(p); }),
              0);
    const Result mem = Optimise(in.Bytes());
    const std::string file = Read(kOptimisedProgramFileName);
    // The file version has to write the very bytes that the in-memory version returns, and report
    // the same time.
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.end()), mem.bytes);
    EXPECT_DOUBLE_EQ(time, mem.time);
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.back(), 100);
    // The last report may be 99 or 100; an exact 100 is not required here, unlike for the listing.
    EXPECT_GE(seen.back(), 99);

    EXPECT_EQ(OptimiseSpeeds(Path("missing.pcb"), Path("o.pcb"), &time, {}), NcErrFileNotFound);
    // The time still held the result of the good run, so this shows that a failed run resets it.
    EXPECT_EQ(time, 0.0);
    Write("empty.pcb", "");
    // An empty file is refused as a file error, whereas an empty program in memory gives
    // NcErrPcbInvalid.
    EXPECT_EQ(OptimiseSpeeds(Path("empty.pcb"), Path("o.pcb"), &time, {}), NcErrFileAccess);
    // The input is good here, so the error comes from the output, whose folder does not exist.
    EXPECT_EQ(OptimiseSpeeds(Path("in.pcb"), Path("nofolder/o.pcb"), &time, {}), NcErrFileOpen);
    // A fault keeps what was written before it.
    Write("bad.pcb", std::string("\x05\x00\x00\x16\x44\x0C", 6));
    // The first five bytes of the file are one valid record, and 0x0C, which is 12, is an unknown
    // type.
    EXPECT_EQ(OptimiseSpeeds(Path("bad.pcb"), Path("o.pcb"), &time, {}), NcErrPcbUnknownCommand);
    // The marker and the valid record are kept, with no end record added. The length is given
    // because the bytes contain zeros, which would end the string early.
    EXPECT_EQ(Read("o.pcb"), std::string("\xC8\x05\x00\x00\x16\x44", 6));
}

TEST_F(SpeedOptimiserFileTest, BoardSettingsThePlannerCannotUseAreRefused) {
    // A folder below the test's own, so that it can be wiped for each case without losing the
    // input program.
    const std::string profileDir = (dir_ / "profile").string();
    ::setenv("ZEPHAN_PROFILE_DIR", profileDir.c_str(), 1);
    PcbWriter in;
    in.Rapid(PcbPointRecord::Xyz(0, 0, 0));
    in.Feed(600);
    in.Linear(X(10));
    in.End();
    Write("in.pcb", std::string(in.Bytes().begin(), in.Bytes().end()));
    const std::string section = "Preferences\\ParamTVK1";
    // With a text the value is stored as a string, otherwise as the number. Each row makes one
    // setting unusable; a zero TSecousseCN also falls below the default minimum time.
    struct Case { const char* name; const char* text; int number; } cases[] = {
        {"Accmax", "0", 0}, {"Accmax", "-120000", 0},
        {"Vmax", "0", 0},   {"VmaxZ", "-3000", 0},
        {"DeltaVBondsMinMn", nullptr, 0}, {"PrecisionTVK1", nullptr, 0},
        {"TMinCN", nullptr, 0}, {"TSecousseCN", nullptr, 0},
    };
    for (const Case& c : cases) {
        // Removes the bad value of the previous case, leaving a single wrong setting at a time, so
        // the message can only be about that one.
        std::filesystem::remove_all(profileDir);
        platform::Profile profile("Rastor");
        ASSERT_TRUE(c.text ? profile.WriteString(section, c.name, c.text) : profile.WriteInt(section, c.name, c.number));
        const SpeedPlanSettings s = BoardSpeedPlanSettings(profile, 100, 100);
        double time = -1;
        EXPECT_EQ(OptimiseSpeeds(Path("in.pcb"), Path("out.pcb"), &time, s), NcErrSpeedParameters) << c.name;
        EXPECT_EQ(time, 0.0);
        // The refusal comes before the output is opened, so a wrong setting does not leave a new
        // file behind.
        EXPECT_FALSE(std::filesystem::exists(Path("out.pcb"))) << c.name;
        const std::string message = SpeedOptimiseErrorMessage(NcErrSpeedParameters, s);
        // For settings read from the board profile the message names the stored key, where
        // controller settings are named in words.
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
    }
    // The defaults plan, and a stored text that is not one plain number stands for the default,
    // as the board parameters window shows it.
    std::filesystem::remove_all(profileDir);
    platform::Profile profile("Rastor");
    const SpeedPlanSettings defaults = BoardSpeedPlanSettings(profile, 100, 100);
    // The time is optional: a null pointer is accepted when the caller does not want it.
    EXPECT_EQ(OptimiseSpeeds(Path("in.pcb"), Path("out.pcb"), nullptr, defaults), 0);
    // The first pair spells out its type so that the list has one for the other braces to convert
    // to. The texts include forms a lenient number parser would accept, such as "nan", "1e3" and a
    // number followed by a unit.
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"Accmax", "abc"}, {"VmaxZ", "nan"},
                                     {"Vmax", "3000 mm"}, {"Vmax", "1e3"}}) {
        ASSERT_TRUE(profile.WriteString(section, name, text));
        const SpeedPlanSettings s = BoardSpeedPlanSettings(profile, 100, 100);
        EXPECT_EQ(s.acc, defaults.acc) << text;
        EXPECT_EQ(s.vmax, defaults.vmax) << text;
        EXPECT_EQ(s.vmaxZ, defaults.vmaxZ) << text;
        // Takes the text out again so that the next one is tried against defaults alone.
        profile.DeleteValue(section, name);
    }
    ::unsetenv("ZEPHAN_PROFILE_DIR");
}

}  // namespace
}  // namespace control
