// Trajectory frames: timing of the moves, wire layout, and the program walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "control/core/BoardProtocol.h"
#include "control/core/PcbFile.h"
#include "tests/control/core/Kirv_Pilot/FirstApproachCases.h"

namespace boardtest {
namespace {

struct Decoded {
    char kind;
    int duration;
    int32_t target[3];
    uint32_t p1[3];
};

Decoded Decode(const TrajectoryFrame& f) {
    Decoded d{};
    d.kind = static_cast<char>(f.bytes[0]);
    d.duration = f.duration;
    for (int i = 0; i < 3; ++i) {
        d.target[i] = GetSigned24(f.bytes + 1 + 3 * i);
        d.p1[i] = GetUnsigned24(f.bytes + 10 + 3 * i);
    }
    return d;
}

std::string Kinds() {
    std::string k;
    for (const TrajectoryFrame& f : StreamState().frames) k += static_cast<char>(f.bytes[0]);
    return k;
}

class FramesTest : public BoardScope {
protected:
    void SetUp() override {
        BoardScope::SetUp();
        BoardStateRecord& b = BoardState();
        for (int i = 0; i < 3; ++i) {
            b.stepsPerMm[i] = 1000.0f;
            b.travel[i] = 500000.0f;
        }
        b.runMaxAcceleration = 375.0f;
        b.runMaxSpeedXY = 3000.0f;
        b.runMaxSpeedZ = 3000.0f;
        b.spindleStartDelay = 50;
        b.nonStopThreshold = 1000;
    }
    void MoveX(double length, float speed) {
        StreamState().currentTarget[0] = length;
        ASSERT_EQ(AppendLineFrames(speed), 0);
    }
};

TEST_F(FramesTest, HundredMillimetresAtThreeMetresAMinuteGiveTheTrapezoidDurations) {
    MoveX(100.0, 3000.0f);
    ASSERT_EQ(Kinds(), "ALD");
    const Decoded a = Decode(StreamState().frames[0]), l = Decode(StreamState().frames[1]),
                  d = Decode(StreamState().frames[2]);
    EXPECT_EQ(a.duration, 134);
    EXPECT_EQ(l.duration, 1864);
    EXPECT_EQ(d.duration, 137);  // 138 first, corrected because the speed would overshoot
    EXPECT_EQ(a.target[0], 3350);
    EXPECT_NEAR(l.target[0] - a.target[0], 93200, 1);
    EXPECT_NEAR(d.target[0], 100000, 1);
    EXPECT_NEAR(100000 - l.target[0], 3450, 1);
    // Constant part: the speed in steps per second; deceleration: bit 23 marks each axis.
    EXPECT_EQ(l.p1[0], 50000u);
    EXPECT_EQ(l.p1[1], 0u);
    EXPECT_NE(d.p1[0] & 0x800000u, 0u);
    EXPECT_NE(d.p1[1] & 0x800000u, 0u);
    EXPECT_EQ(StreamState().frames[2].cumulated, 134 + 1864 + 137);
}

TEST_F(FramesTest, ShortMoveIsATriangleOfTwoHalves) {
    MoveX(0.5, 3000.0f);
    ASSERT_EQ(Kinds(), "AD");
    const Decoded a = Decode(StreamState().frames[0]), d = Decode(StreamState().frames[1]);
    EXPECT_EQ(a.duration, d.duration);
    EXPECT_GE(a.duration, 21);  // never shorter than the minimum frame time
    EXPECT_EQ(a.target[0], 250);
    EXPECT_EQ(d.target[0], 500);
}

TEST_F(FramesTest, LongConstantPartIsSplitIntoPiecesOf65500Milliseconds) {
    // At 600 mm/min the constant part of 700.3 mm lasts about 70000 ms.
    MoveX(700.3, 600.0f);
    ASSERT_EQ(Kinds(), "ALLD");
    EXPECT_EQ(StreamState().frames[1].duration, 65500);
    EXPECT_NEAR(StreamState().frames[2].duration, 4500, 20);
    EXPECT_NEAR(Decode(StreamState().frames[3]).target[0], 700300, 1);
}

TEST_F(FramesTest, EveryFrameCarriesItsLengthAndCheckByte) {
    MoveX(100.0, 3000.0f);
    AppendOutputFrame(1, 0x0102);
    AppendDwellFrame(70000);  // clamped to the 16-bit duration
    float exit = 1200.0f;
    StreamState().currentTarget[1] = 10.0;
    ASSERT_EQ(AppendNonStopFrames(&exit, 0.0f), 0);
    for (const TrajectoryFrame& f : StreamState().frames) {
        ASSERT_EQ(static_cast<size_t>(f.length), FrameLength(f.bytes[0])) << f.bytes[0];
        EXPECT_EQ(f.bytes[f.length - 1], FrameCheckByte(f.bytes, static_cast<size_t>(f.length) - 1));
    }
    const auto& frames = StreamState().frames;
    EXPECT_EQ(frames[3].bytes[1], 1);
    EXPECT_EQ(frames[3].bytes[2], 0x02);
    EXPECT_EQ(frames[3].bytes[3], 0x01);
    EXPECT_EQ(frames[3].duration, 0);
    EXPECT_EQ(frames[4].duration, 65535);
}

TEST_F(FramesTest, NonStopMovesEndOnTheirTargetAndPassTheExitSpeedOn) {
    float speed = 0;
    const double path[][2] = {{10, 0}, {20, 1}, {30, 0}, {30.2, 0}};
    for (const auto& p : path) {
        StreamState().currentTarget[0] = p[0];
        StreamState().currentTarget[1] = p[1];
        float feed = 1200.0f;
        ASSERT_EQ(AppendNonStopFrames(&feed, speed), 0);
        speed = feed;
        EXPECT_GT(speed, 0.0f);
        const Decoded last = Decode(StreamState().frames.back());
        EXPECT_NEAR(last.target[0], p[0] * 1000, 1);
        EXPECT_NEAR(last.target[1], p[1] * 1000, 1);
        std::copy(StreamState().currentTarget, StreamState().currentTarget + 3, StreamState().lastTarget);
    }
    for (char k : Kinds()) EXPECT_TRUE(k == 'a' || k == 'd' || k == 'L') << k;
    // No move: nothing appended, the exit speed is the entry speed.
    const size_t before = StreamState().frames.size();
    float feed = 1200.0f;
    ASSERT_EQ(AppendNonStopFrames(&feed, 600.0f), 0);
    EXPECT_EQ(feed, 600.0f);
    EXPECT_EQ(StreamState().frames.size(), before);
}

// ---------------------------------------------------------------------------------------------
// The program walk.

class ProgramTest : public FramesTest {
protected:
    void SetUp() override {
        FramesTest::SetUp();
        Settings().WriteInt(kSectionParam, "DemarrAutoBroche", 0);
        Settings().WriteInt(kSectionParam, "G0DebUsi", 0);
        Settings().WriteInt(kSectionParam, "Lubrification", 1);  // disabled
        // Board Y = 100 - y, board Z = 100 - z; travel 500 mm.
        BoardState().programOffset[1] = 100;
        BoardState().programOffset[2] = 100;
    }
    int Build(const control::PcbWriter& w, bool stopAtChange = false) {
        return BuildTrajectoryFrames(w.Bytes().data(), w.Size(), stopAtChange, 600.0f);
    }
};

TEST_F(ProgramTest, RecordsTheFramesCannotCarryAreRefusedWithTheirErrorLine) {
    struct Case {
        const char* name;
        void (*write)(control::PcbWriter&);
        int error;
    };
    const Case cases[] = {
        {"arc", [](control::PcbWriter& w) { w.Move(control::PcbArcCw, control::PcbPointRecord::Xy(5, 5)); }, 605},
        {"part origin", [](control::PcbWriter& w) { w.PartOrigin(control::PcbPointRecord::Xy(1, 1)); }, 605},
        {"point series", [](control::PcbWriter& w) { w.PointSeries({{1, 1}, {2, 2}}); }, 607},
        {"rapid in non-stop",
         [](control::PcbWriter& w) {
             w.BeginNonStop();
             w.Rapid(control::PcbPointRecord::Xy(5, 5));
         },
         606},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::PcbWriter w;
        w.Linear(control::PcbPointRecord::Xyz(1, 1, 0));
        c.write(w);
        w.End();
        EXPECT_EQ(Build(w), c.error);
        const std::string log = ReadLog(kFrameErrorLogName);
        EXPECT_EQ(log.rfind("X1:", 0), 0u) << log;
        EXPECT_NE(log.find("VmaxXY3000.00"), std::string::npos) << log;
    }
}

TEST_F(ProgramTest, TargetsOutsideTheTravelAreRefusedPerAxisAndSide) {
    struct Case {
        control::PcbPointRecord p;
        int error;
    };
    const Case cases[] = {
        {control::PcbPointRecord::Xyz(-0.2f, 0, 0), 289}, {control::PcbPointRecord::Xyz(500.2f, 0, 0), 290},
        {control::PcbPointRecord::Xyz(0, 100.2f, 0), 292}, {control::PcbPointRecord::Xyz(0, -400.2f, 0), 291},
        {control::PcbPointRecord::Xyz(0, 0, -400.2f), 293}, {control::PcbPointRecord::Xyz(0, 0, 100.2f), 294},
        {control::PcbPointRecord::Xyz(-0.05f, 100.05f, 100.05f), 0},
        // A damaged record's coordinate that is not a number is outside the travel too.
        {control::PcbPointRecord::Xyz(std::nanf(""), 0, 0), 289},
        {control::PcbPointRecord::Xyz(0, std::nanf(""), 0), 292},
        {control::PcbPointRecord::Xyz(0, 0, std::nanf("")), 293},
    };
    for (const Case& c : cases) {
        control::PcbWriter w;
        w.Linear(c.p);
        w.End();
        EXPECT_EQ(Build(w), c.error) << c.p.Value(control::PcbX) << " " << c.p.Value(control::PcbY) << " "
                                     << c.p.Value(control::PcbZ);
    }
}

TEST_F(ProgramTest, FeedsNoMoveCanBeTimedAtAreRefused) {
    const struct {
        float feed;
        int error;
    } cases[] = {{1e-30f, 607}, {std::nanf(""), 607}, {-5.0f, 607}, {0.5f, 0}};
    for (const auto& c : cases) {
        control::PcbWriter w;
        w.Feed(c.feed);
        w.Linear(control::PcbPointRecord::Xyz(100, 0, 0));
        w.End();
        EXPECT_EQ(Build(w), c.error) << c.feed;
    }
}

TEST_F(ProgramTest, BuildingWhileARunStreamsIsRefusedAndKeepsTheFrames) {
    control::PcbWriter w;
    w.Linear(control::PcbPointRecord::Xy(10, 0));
    w.End();
    ASSERT_EQ(Build(w), 0);
    const size_t frames = StreamState().frames.size();
    StreamState().running = true;
    EXPECT_EQ(Build(w), 704);
    EXPECT_EQ(StreamState().frames.size(), frames);
    StreamState().running = false;
}

TEST_F(ProgramTest, FirstMoveStartsTheSpindleAndApproachesFromTheTop) {
    Settings().WriteInt(kSectionParam, "DemarrAutoBroche", 1);
    Settings().WriteInt(kSectionParam, "G0DebUsi", 1);
    Settings().WriteInt(kSectionParam, "Lubrification", 0);
    Settings().WriteInt(kSectionParam, "SortieLubrification", 9);
    control::PcbWriter w;
    w.Linear(control::PcbPointRecord::Xyz(10, 0, -2));
    w.Rapid(control::PcbPointRecord::OnlyZ(0));
    w.End();
    ASSERT_EQ(Build(w), 0);
    const auto& f = StreamState().frames;
    const std::string k = Kinds();
    // Spindle on and its delay, rapid to X 10 at the top, lubrication on, plunge, lubrication off, retract.
    ASSERT_EQ(k.substr(0, 2), "OT");
    EXPECT_EQ(f[0].bytes[2], 1);
    EXPECT_EQ(f[1].duration, 50);
    const size_t lubOn = k.find('O', 2);
    ASSERT_NE(lubOn, std::string::npos);
    EXPECT_EQ(f[lubOn].bytes[1], 1);
    EXPECT_EQ(f[lubOn].bytes[2], 9);
    EXPECT_NEAR(Decode(f[lubOn - 1]).target[0], 10000, 1);  // the approach ends above the target
    EXPECT_EQ(Decode(f[lubOn - 1]).target[2], 0);
    // The way down (board Z runs downwards): at rapid to 5 mm above the stock's top, the rest at
    // the descent feed.
    EXPECT_EQ(k.substr(lubOn + 1, 6), "ALDALD");
    EXPECT_NEAR(Decode(f[lubOn + 3]).target[2], 95000, 1);
    EXPECT_NEAR(Decode(f[lubOn + 6]).target[2], 102000, 1);
    EXPECT_EQ(k[lubOn + 7], 'O');                            // lubrication off before the rapid
    EXPECT_EQ(f[lubOn + 7].bytes[1], 2);
    EXPECT_EQ(StreamState().progress.count, static_cast<int32_t>(f.size()));
    EXPECT_EQ(StreamState().progress.totalTime, f.back().cumulated);
}

// The first rapid of a run (see FirstApproachCases.h), with the approach setting off and on:
// no segment that moves X or Y starts or ends below the stock top, and the point is reached at
// the feed (600 mm/min) when it lies below the top, at the rapid speed (3000) otherwise.
TEST_F(ProgramTest, FirstRapidBelowTheTopComesFromAbove) {
    for (const int g0 : {0, 1}) {
        for (const kirvtest::ApproachCase& c : kirvtest::ApproachCases()) {
            SCOPED_TRACE(std::string(c.name) + (g0 ? " with" : " without") + " the approach setting");
            Settings().WriteInt(kSectionParam, "G0DebUsi", g0);
            const std::vector<uint8_t> program = kirvtest::ApproachProgram(c);
            ASSERT_EQ(BuildTrajectoryFrames(program.data(), program.size(), false, 600.0f), 0);
            // Program millimetres: board X = x, board Y = 100 - y, board Z = 100 - z.
            const auto at = [](const int32_t target[3]) {
                return std::vector<double>{target[0] / 1000.0, 100 - target[1] / 1000.0, 100 - target[2] / 1000.0};
            };
            std::vector<kirvtest::Stand> walked{{"", 0, 100, 100}};
            for (const TrajectoryFrame& f : StreamState().frames) {
                if (f.duration <= 0 || !std::strchr("ALDald", static_cast<char>(f.bytes[0]))) continue;
                const std::vector<double> p = at(Decode(f).target);
                kirvtest::Stand& from = walked.back();
                const double length = std::sqrt(std::pow(p[0] - from.x, 2) + std::pow(p[1] - from.y, 2) +
                                                std::pow(p[2] - from.z, 2));
                from.command = std::to_string(length / f.duration * 60000.0);  // mm/min
                walked.push_back({"", p[0], p[1], p[2]});
            }
            EXPECT_EQ(kirvtest::CrossesBelowTop(walked, c.top), "");
            const std::string arrival = kirvtest::ArrivalAt(walked, c.x, c.y, c.z);
            ASSERT_FALSE(arrival.empty());
            // The segment's mean speed (whole milliseconds): the feed's, or well above it.
            if (c.approach)
                EXPECT_LT(std::stod(arrival), 700.0) << arrival;
            else
                EXPECT_GT(std::stod(arrival), 1000.0) << arrival;
        }
    }
}

// A resume whose point lies 8 mm deep: the approach comes down at rapid only to 5 mm above the
// part's zero, then goes the rest at the program's plunge feed (when none is known, the slower
// of the feed in force and the machining's default feed, 600 mm/min when it gives none), held to
// Z's maximum speed (3000 mm/min) and never at rapid into material that may still be there. Z
// counts 1000 steps a millimetre: 600 mm/min is 10000 steps a second.
TEST_F(ProgramTest, ResumeApproachGoesDownIntoThePartAtThePlungeFeed) {
    const struct Case {
        const char* name;
        float plungeFeed;    // the program's last plunge before the resume point, 0 none
        float feed;          // the feed in force at the resume point
        float defaultFeed;   // the machining's default feed, 0 none
        uint32_t zSpeed;     // steps a second of the way down
    } cases[] = {
        {"no plunge, a feed under the default: the feed in force", 0, 300, 0, 5000},
        {"the plunge feed, not the cuts' feed", 900, 3000, 0, 15000},
        {"a plunge feed above Z's limit: held to it", 6000, 600, 0, 50000},
        {"no plunge, no default feed: 600 mm/min, not the cuts' feed", 0, 6000, 0, 10000},
        {"no plunge: the machining's default feed, under the feed in force", 0, 3000, 450, 7500},
        {"no plunge, a default feed above Z's limit: held to it", 0, 6000, 4000, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardApp().resumePosition[0] = 10;
        BoardApp().resumePosition[2] = -8;
        BoardApp().resumePlungeFeed = c.plungeFeed;
        BoardApp().defaultFeed = c.defaultFeed;
        control::PcbWriter w;
        w.Feed(c.feed);
        w.Linear(control::PcbPointRecord::Xy(12, 0));
        w.End();
        ASSERT_EQ(Build(w), 0);
        bool stoppedAbove = false, reachedPoint = false, cruised = false;
        for (const TrajectoryFrame& frame : StreamState().frames) {
            const Decoded d = Decode(frame);
            if (d.kind != 'A' && d.kind != 'L' && d.kind != 'D') continue;
            // Board Z = 100 - z: 5 mm above the part's zero is 95 mm, the point 108 mm.
            if (std::abs(d.target[2] - 95000) <= 1) stoppedAbove = true;
            if (d.kind == 'L' && d.target[2] > 95001 && !reachedPoint) {
                EXPECT_NEAR(double(d.p1[2]), double(c.zSpeed), 1.0) << "down to " << d.target[2];
                cruised = true;
            }
            if (std::abs(d.target[2] - 108000) <= 1) reachedPoint = true;
        }
        EXPECT_TRUE(stoppedAbove);
        EXPECT_TRUE(cruised);
        EXPECT_TRUE(reachedPoint);
    }
}

// A tool's first move into the stock: a ramp (a feed move naming X, Y and Z) at the run's start
// with 3000 mm/min in force, after a change with no feed record (the trajectory starting after
// it, 3000 in force), at a feed above Z's maximum; a first rapid to 2 mm under the top of a stock
// 5 mm above the part's zero whose record a label, an M and a G record follow, in the trajectory
// or before it (after a change), with the approach setting on and off. No frame that goes down
// to end below the stock top goes faster down than the descent rule gives before the tool
// plunged (the slower of the feed in force and 600 mm/min), and none moves X or Y there.
TEST_F(ProgramTest, AToolsFirstMoveIntoTheStockGoesDownNoFasterThanTheDescentRule) {
    enum class From { Start, AfterAChange };
    const struct Case {
        const char* name;
        From from;
        bool ramp;         // else a rapid
        float feed;        // in force: a feed record at the start, the build's feed after a change
        float top;         // the stock's top (program Z); above 0 its record has others after it
        int approach;      // the setting
    } cases[] = {
        {"ramp at the start, 3000 in force", From::Start, true, 3000, 0, 1},
        {"ramp after a change, no feed record", From::AfterAChange, true, 3000, 0, 1},
        {"ramp at a feed above Z's maximum", From::Start, true, 4000, 0, 1},
        {"rapid under a raised stock top, records after the stock", From::Start, false, 3000, 5, 1},
        {"the same without the approach setting", From::Start, false, 3000, 5, 0},
        {"rapid under a raised stock top after a change", From::AfterAChange, false, 3000, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "G0DebUsi", c.approach);
        control::PcbWriter w;
        control::PcbStockDef stock;
        stock.sizeX = stock.sizeY = 100;
        stock.sizeZ = 10;
        stock.originZ = -c.top;
        w.StockDefinition(stock);
        w.Label(1, 0);
        w.MFunction(8);
        w.GFunction(90, control::PcbPointRecord{});
        if (c.from == From::AfterAChange) {
            w.Feed(c.feed);
            w.Rapid(control::PcbPointRecord::Xyz(50, 50, c.top + 10));
            w.ToolChange(2);
        }
        const size_t start = c.from == From::AfterAChange ? w.Size() : 0;
        if (c.from == From::Start) w.Feed(c.feed);
        const float z = c.ramp ? c.top - 1 : c.top - 2;
        if (c.ramp) w.Linear(control::PcbPointRecord::Xyz(10, 10, z));
        else w.Rapid(control::PcbPointRecord::Xyz(10, 10, z));
        w.Linear(control::PcbPointRecord::Xy(30, 10));
        w.End();
        BoardApp().restartRun = c.from == From::AfterAChange;
        BoardApp().currentToolNumber = 2;
        BoardApp().stockTop = StockTopBefore(w.Bytes().data(), w.Size(), start);
        ASSERT_EQ(BuildTrajectoryFrames(w.Bytes().data() + start, w.Size() - start, false, c.feed), 0);
        // Program millimetres: board X = x, board Z = 100 - z; the run starts at the board's zero.
        double from[3] = {0, 100, 100};
        bool reached = false;
        for (const TrajectoryFrame& f : StreamState().frames) {
            if (f.duration <= 0 || !std::strchr("ALDald", static_cast<char>(f.bytes[0]))) continue;
            const Decoded d = Decode(f);
            const double to[3] = {d.target[0] / 1000.0, 100 - d.target[1] / 1000.0, 100 - d.target[2] / 1000.0};
            if (!reached && to[2] < c.top - 0.001) {
                const double zSpeed = (from[2] - to[2]) / f.duration * 60000.0;
                EXPECT_LE(zSpeed, std::min(c.feed, 600.0f) * 1.02)
                    << static_cast<char>(f.bytes[0]) << " from Z " << from[2] << " to Z " << to[2];
                EXPECT_LT(std::hypot(to[0] - from[0], to[1] - from[1]), 0.001)
                    << "across under the top from X " << from[0] << " to X " << to[0];
            }
            if (std::abs(to[0] - 10) < 0.001 && std::abs(to[1] - 10) < 0.001 && std::abs(to[2] - z) < 0.001)
                reached = true;
            std::copy(to, to + 3, from);
        }
        EXPECT_TRUE(reached);
    }
}

// The stock top a trajectory takes from before its first record: the last stock record's, 0
// without one, whatever records follow it.
TEST_F(ProgramTest, StockTopBeforeATrajectoryIsTheLastStockRecordsBeforeIt) {
    control::PcbWriter w;
    const size_t none = w.Size();
    control::PcbStockDef stock;
    stock.sizeZ = 10;
    stock.originZ = -5;  // top 5
    w.StockDefinition(stock);
    w.Label(1, 0);
    w.MFunction(8);
    const size_t first = w.Size();
    stock.originZ = -12;  // top 12
    w.StockDefinition(stock);
    w.ToolChange(2);
    const size_t second = w.Size();
    w.End();
    EXPECT_EQ(StockTopBefore(w.Bytes().data(), w.Size(), none), 0.0);
    EXPECT_EQ(StockTopBefore(w.Bytes().data(), w.Size(), first), 5.0);
    EXPECT_EQ(StockTopBefore(w.Bytes().data(), w.Size(), second), 12.0);
}

TEST_F(ProgramTest, ToolAndSpindleChangesStopTheBuildOnlyWhenAsked) {
    BoardApp().currentToolNumber = 1;
    control::PcbWriter w;
    w.Linear(control::PcbPointRecord::Xy(10, 0));
    w.ToolChange(2);
    w.Linear(control::PcbPointRecord::Xy(20, 0));
    w.End();
    ASSERT_EQ(Build(w, true), 0);
    EXPECT_EQ(StreamState().blockCounter, 1);
    ASSERT_EQ(Build(w, false), 0);
    EXPECT_EQ(StreamState().blockCounter, 2);
}

}  // namespace
}  // namespace boardtest
