// The loader's record walk, stock box, estimated time, resume file and the tool store, on
// small PCB programs built with the core's writer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "RastorTestSupport.h"
#include "control/app/Globals.h"
#include "control/app/LoaderWalk.h"
#include "control/app/SimulationKit.h"
#include "control/app/ToolStore.h"
#include "control/core/PcbFile.h"

namespace rastor {
namespace {

using control::PcbPointRecord;

// One toolpath call as the walk made it: the tool in use, the kind of move, the end point, and the
// block number given to it.
struct Move {
    int tool, kind, block;
    float x, y, z;
};

// A kit that draws nothing and writes down what the walk asks of it, in order. Lines and arcs
// share `moves`, so an index there is the rank among all stored moves; the shape, colour and view
// calls go to `calls` as short texts that a test can compare whole.
struct KitLog : SimulationKit {
    std::vector<Move> moves;
    std::vector<std::string> calls;
    std::vector<KitArc> arcs;
    int ToolpathAddMove(int tool, int kind, const float p[3], int block) override
    {
        moves.push_back({tool, kind, block, p[0], p[1], p[2]});
        return 0;
    }
    int ToolpathAddArc(int tool, const KitArc& arc, const float p[3], int block) override
    {
        // An arc is logged twice: its geometry here, and its end point in `moves` under kind 2, so
        // that the block sequence has no gap where an arc stands.
        arcs.push_back(arc);
        moves.push_back({tool, 2, block, p[0], p[1], p[2]});
        return 0;
    }
    void KitToolDefineMill(int n, const float v[4]) override
    {
        // The radius is written in tenths and cut to an integer: 3 gives "r30", 0 gives "r0".
        calls.push_back("mill " + std::to_string(n) + " r" + std::to_string(int(v[1] * 10)));
    }
    void KitToolDefineConical(int n, const float v[4]) override
    {
        // Unlike the mill's radius, this value is not scaled: it is cut to its whole part, so 2
        // gives "a2".
        calls.push_back("cone " + std::to_string(n) + " a" + std::to_string(int(v[1])));
    }
    void KitSetToolColour(int n, int r, int g, int b) override
    {
        calls.push_back("colour " + std::to_string(n) + " " + std::to_string(r) + "," + std::to_string(g) + "," +
                        std::to_string(b));
    }
    // The arguments are dropped: only the number of refits matters, and the refit test counts
    // these entries.
    void ViewFitAll(int, int) override { calls.push_back("fit"); }
};

// Plays the operator: `ask` turns the questions on, `ok` is the reply to each suggestion, `chosen`
// is the tool picked. What was shown, suggested and asked is kept for the test to check.
struct Answers : WalkHooks {
    bool ask = false;
    bool ok = true;
    // Different from the numbers the walk asks about in the tests (1 and 5), so a picked tool
    // cannot be mistaken for the one asked for.
    int chosen = 7;
    std::vector<std::string> shown, suggested;
    std::vector<std::pair<int, bool>> choices;
    bool AskForTools() override { return ask; }
    bool Suggest(const std::string& text) override
    {
        suggested.push_back(text);
        return ok;
    }
    void Show(const std::string& text) override { shown.push_back(text); }
    // With `shapeOnly` the tool keeps its number and only its shape is in question; otherwise
    // `chosen` replaces the number. The hook fills the current slot itself and moves the index on,
    // so two choices in a row land in slots 0 and 1.
    int ChooseSimulationTool(int number, bool shapeOnly) override
    {
        choices.emplace_back(number, shapeOnly);
        const int n = shapeOnly ? number : chosen;
        ToolSlots()[Loaded().currentToolSlot].toolNumber = n;
        ++Loaded().currentToolSlot;
        return n;
    }
};

// The walk leaves part of its result in the program-wide Loaded() and ToolSlots(), so a test reads
// those as well as the returned WalkResult, the kit's log and the hooks' log.
class LoaderWalk : public testing::RastorFixture {
protected:
    // Some tests call this again between two walks. It resets the shared program state but not
    // `kit_` or `hooks_`, whose logs go on growing: a test that walks twice clears those itself.
    void SetUp() override
    {
        RastorFixture::SetUp();
        ToolSlots().Reset();
        LoadedProgram& l = Loaded();
        // -1 means that no tool or speed has been met yet. The walk keeps the first one it finds,
        // so a value left by an earlier walk would stick.
        l.firstTool = l.firstSpindleSpeed = -1;
        l.simLinkCount = l.currentToolSlot = 0;
    }
    WalkResult Walk(const std::vector<uint8_t>& bytes, bool large = false)
    {
        return WalkProgram(bytes.data(), bytes.size(), large, kit_, hooks_);
    }
    // A tool with known values: diameter 6 gives the radius 3 seen in "r30", and the colour gives
    // "10,20,30". The number is cut to a byte here, so a definition cannot carry a number such as
    // 300, which a tool change can.
    static control::PcbToolDef Tool(int number, int shape, const std::string& name = "T")
    {
        control::PcbToolDef t;
        t.number = uint8_t(number);
        t.shape = uint8_t(shape);
        t.diameter = 6;
        // Comes back as the slot's `angleOrRadius`, and as "a2" in the cone call of shape 1.
        t.fourth = 2;
        t.cuttingHeight = 20;
        t.usableHeight = 40;
        t.red = 10;
        t.green = 20;
        t.blue = 30;
        t.name = name;
        return t;
    }
    KitLog kit_;
    Answers hooks_;
};

// Each stored move carries the block the run counts: moves to the current point are neither
// stored nor counted, every point of a series is one block.
TEST_F(LoaderWalk, MovesCarryTheBlockTheRunCounts)
{
    control::PcbWriter w;
    w.ToolChange(3);
    w.Rapid(PcbPointRecord::Xyz(1, 2, 5));
    w.Rapid(PcbPointRecord::Xyz(1, 2, 5));      // to the current point: skipped
    w.Linear(PcbPointRecord::OnlyZ(-1));
    w.Linear(PcbPointRecord::OnlyZ(-1));        // skipped
    w.PointSeries({{4, 4}, {5, 5}});
    // A label between two moves takes no block number: the move after it is block 4, right after
    // the series' 2 and 3.
    w.Label(1, 2);
    w.Linear(PcbPointRecord::Xy(9, 9));
    w.End();
    const auto bytes = w.TakeBytes();
    const WalkResult r = Walk(bytes);
    ASSERT_EQ(r.error, 0);
    // The rapid is block 0, the plunge 1, the two series points 2 and 3, and the last feed move 4.
    ASSERT_EQ(kit_.moves.size(), 5u);
    for (size_t i = 0; i < kit_.moves.size(); ++i) {
        EXPECT_EQ(kit_.moves[i].block, int(i));
        EXPECT_EQ(kit_.moves[i].tool, 3);
    }
    EXPECT_FLOAT_EQ(kit_.moves[3].z, -1);   // the series runs at the current Z
    EXPECT_EQ(Loaded().simLinkCount, 5);

    // The run's counter, over the same records, reaches the same blocks.
    control::PcbReader reader(bytes);
    control::PcbRecord rec;
    BlockCounter counter;
    // The end record stops the loop before it is counted, and AtEnd is asked first so that Next is
    // not called once the data is used up.
    while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbEnd)
        counter.Count(rec);
    // A total of 5 matches blocks 0 to 4: the total is also the number the next move would take.
    EXPECT_EQ(counter.Total(), 5);
}

TEST_F(LoaderWalk, ToolNumbersKeepSixteenBitsAndFirstValuesStick)
{
    control::PcbWriter w;
    w.SpindleSpeed(12000);
    w.SpindleSpeed(8000);
    // 300 does not fit in a byte: cut to eight bits it would come back as 44.
    w.ToolChange(300);
    w.ToolChange(4);
    w.Linear(PcbPointRecord::Xyz(1, 1, 1));
    w.End();
    ASSERT_EQ(Walk(w.TakeBytes()).error, 0);
    EXPECT_EQ(Loaded().firstSpindleSpeed, 12000);
    EXPECT_EQ(Loaded().firstTool, 300);
    EXPECT_EQ(ToolSlots()[0].toolNumber, 300);
    EXPECT_EQ(ToolSlots()[1].toolNumber, 4);
    // The move carries the tool in use when it is made, not the first tool of the program.
    EXPECT_EQ(kit_.moves.at(0).tool, 4);
}

TEST_F(LoaderWalk, ToolDefinitionsFillSlotsAndKitShapes)
{
    // Shapes 0 and 2 are mills, 1 and 3 cones. Shape 9 is unknown: the kit gets its colour but no
    // shape, and the slot is filled all the same.
    const struct {
        int shape;
        const char* kit;
    } table[] = {{0, "mill 1 r0"}, {1, "cone 1 a2"}, {2, "mill 1 r30"}, {3, "cone 1 a236"}, {9, ""}};
    for (const auto& row : table) {
        kit_.calls.clear();
        // Each row starts again at slot 0, where the checks below look; otherwise the tools would
        // pile up in the following slots.
        Loaded().currentToolSlot = 0;
        control::PcbWriter w;
        w.ToolDefinition(Tool(1, row.shape, std::string(60, 'n')));
        w.End();
        ASSERT_EQ(Walk(w.TakeBytes()).error, 0);
        // The order counts too: the colour is expected before the shape.
        const std::vector<std::string> expected =
            row.kit[0] ? std::vector<std::string>{"colour 1 10,20,30", row.kit}
                       : std::vector<std::string>{"colour 1 10,20,30"};
        EXPECT_EQ(kit_.calls, expected) << row.shape;
        EXPECT_EQ(ToolSlots()[0].toolNumber, 1);
        // The 60 letters of the name are cut to the 49 a slot holds.
        EXPECT_EQ(ToolSlots()[0].name, std::string(49, 'n'));
        EXPECT_FLOAT_EQ(ToolSlots()[0].angleOrRadius, 2);
        EXPECT_FLOAT_EQ(ToolSlots()[0].usableHeight, 40);
    }
}

// The editor writes a tool's name as its store holds it (Windows-1252): the slots show it with
// its accents, and a name cut to the slot's length never ends in half a character.
TEST_F(LoaderWalk, ToolNamesKeepTheirAccents)
{
    const struct {
        // In the last row the stored name is 49 bytes, but each accented letter takes two bytes in
        // UTF-8: 47 + 2 = 49 fits, the second letter would make 51 and is dropped whole.
        std::string stored, shown;
    } rows[] = {
        {"Fraise h\xE9misph\xE9rique 2 mm", "Fraise hémisphérique 2 mm"},
        {"Outil \xE0 graver 30\xB0", "Outil à graver 30°"},
        {std::string(47, 'n') + "\xE9\xE9", std::string(47, 'n') + "é"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        Loaded().currentToolSlot = 0;
        control::PcbWriter w;
        w.ToolDefinition(Tool(1, 0, row.stored));
        w.End();
        ASSERT_EQ(Walk(w.TakeBytes()).error, 0);
        EXPECT_EQ(ToolSlots()[0].name, row.shown);
    }
}

// The 20th tool record lands in the last slot with message 569; each one after it replaces it.
TEST_F(LoaderWalk, TwentyAndTwentyOneTools)
{
    for (int count : {20, 21}) {
        ToolSlots().Reset();
        Loaded().currentToolSlot = 0;
        hooks_.shown.clear();
        control::PcbWriter w;
        for (int n = 1; n <= count; ++n)
            w.ToolDefinition(Tool(n, 0));
        w.End();
        ASSERT_EQ(Walk(w.TakeBytes()).error, 0);
        // One message for each tool from the 20th on: 20 tools give 1, 21 give 2.
        EXPECT_EQ(hooks_.shown.size(), size_t(count - 19)) << count;
        for (const std::string& text : hooks_.shown)
            EXPECT_EQ(text, "L'usinage comporte trop d'outils pour la simulation");
        EXPECT_EQ(ToolSlots()[19].toolNumber, count);
        EXPECT_EQ(ToolSlots()[18].toolNumber, 19);
        // The index stays on the last slot instead of moving to 20, which is why a 21st tool
        // overwrites the 20th while slot 18 keeps tool 19.
        EXPECT_EQ(Loaded().currentToolSlot, 19);
    }
}

// With "Demander" set, a tool without shape is offered to the choice (shape only), and a feed
// move before any tool change asks for a tool once.
TEST_F(LoaderWalk, QuestionsForMissingTools)
{
    hooks_.ask = true;
    control::PcbWriter w;
    // No tool is known yet, so this move raises the first question and tool 7 is picked. The
    // second move finds that tool in use and asks nothing.
    w.Linear(PcbPointRecord::Xyz(1, 1, -1));
    w.Linear(PcbPointRecord::Xyz(2, 1, -1));
    w.ToolChange(5);
    w.ToolChange(5);   // now in a slot: no question
    w.End();
    ASSERT_EQ(Walk(w.TakeBytes()).error, 0);
    ASSERT_EQ(hooks_.suggested.size(), 2u);
    EXPECT_EQ(hooks_.suggested[0].rfind("Le fichier ne spécifie pas d'outil.", 0), 0u);
    EXPECT_NE(hooks_.suggested[1].find("l'outil n° 5 pour la simulation"), std::string::npos);
    ASSERT_EQ(hooks_.choices.size(), 2u);
    // The walk asks for tool 1 with a free choice, hence the answer 7; for the tool change it asks
    // only for the shape, and number 5 is kept.
    EXPECT_EQ(hooks_.choices[0], std::make_pair(1, false));
    EXPECT_EQ(hooks_.choices[1], std::make_pair(5, true));
    EXPECT_EQ(Loaded().firstTool, 7);   // the chosen tool
    EXPECT_EQ(kit_.moves.at(0).tool, 7);
    EXPECT_EQ(ToolSlots()[0].toolNumber, 7);
    EXPECT_EQ(ToolSlots()[1].toolNumber, 5);

    // Answered Cancel: the slot takes the number, no choice.
    SetUp();
    // SetUp leaves the hooks alone: without fresh ones, the choices of the first walk would still
    // be there and the check for none would fail.
    hooks_ = Answers{};
    hooks_.ask = true;
    hooks_.ok = false;
    control::PcbWriter w2;
    w2.ToolChange(5);
    w2.End();
    ASSERT_EQ(Walk(w2.TakeBytes()).error, 0);
    EXPECT_TRUE(hooks_.choices.empty());
    // Declining the suggestion leaves the tool without a chosen shape, but its number still takes
    // the slot.
    EXPECT_EQ(ToolSlots()[0].toolNumber, 5);
}

// Both arcs are halves of the same circle, centre 5,0 and radius 5, one given by its centre and
// the other by its radius. The sign of the axis tells the direction: +1 counterclockwise, -1
// clockwise.
TEST_F(LoaderWalk, ArcsFromCentreAndFromRadius)
{
    control::PcbWriter w;
    w.Rapid(PcbPointRecord::Xyz(0, 0, -1));
    PcbPointRecord ij = PcbPointRecord::Xy(10, 0);
    // The arc starts at 0,0, so these values give the same centre whether taken from the start
    // point or from the origin.
    ij.Set(control::PcbI, 5).Set(control::PcbJ, 0);
    w.Move(control::PcbArcCcw, ij);
    PcbPointRecord r = PcbPointRecord::Xy(0, 0);
    // From 10,0 back to 0,0 the chord is 10, twice the radius, so the middle of the chord is the
    // one possible centre.
    r.Set(control::PcbR, 5);
    w.Move(control::PcbArcCw, r);
    w.End();
    ASSERT_EQ(Walk(w.TakeBytes()).error, 0);
    ASSERT_EQ(kit_.arcs.size(), 2u);
    EXPECT_FLOAT_EQ(kit_.arcs[0].centre[0], 5);
    EXPECT_FLOAT_EQ(kit_.arcs[0].radius, 5);
    EXPECT_FLOAT_EQ(kit_.arcs[0].axis[2], 1);
    // The arc names no Z, so its centre sits at the current one, -1.
    EXPECT_FLOAT_EQ(kit_.arcs[0].centre[2], -1);
    EXPECT_NEAR(kit_.arcs[1].centre[0], 5, 1e-4);
    EXPECT_NEAR(kit_.arcs[1].centre[1], 0, 1e-4);
    EXPECT_FLOAT_EQ(kit_.arcs[1].axis[2], -1);
    EXPECT_EQ(kit_.moves[2].block, 2);
}

// In large-file mode, feed moves and arcs past 2,000,000 bytes are counted, not stored;
// rapids and series still are.
TEST_F(LoaderWalk, LargeFileStoresOnlyRapidsAndSeriesPastTheLimit)
{
    control::PcbWriter w;
    // Data blocks are padding: they bring the file to the limit without adding a move, so the feed
    // move that follows is still block 0.
    w.DataBlock(std::string(60000, 'x'));
    while (w.Size() < LargeFileBytes)
        w.DataBlock(std::string(60000, 'x'));
    w.Linear(PcbPointRecord::Xyz(1, 1, -1));
    w.Rapid(PcbPointRecord::Xyz(2, 1, 1));
    w.PointSeries({{3, 3}});
    w.End();
    const auto bytes = w.TakeBytes();
    ASSERT_EQ(Walk(bytes, true).error, 0);
    ASSERT_EQ(kit_.moves.size(), 2u);
    // Block 0 was the feed move, counted but not stored. The numbers of the stored moves therefore
    // do not start at 0 nor match their index.
    EXPECT_EQ(kit_.moves[0].block, 1);
    EXPECT_EQ(kit_.moves[1].block, 2);
    EXPECT_EQ(Loaded().simLinkCount, 3);
    // The same bytes out of large-file mode: all three moves are stored, whatever their place in
    // the file.
    kit_.moves.clear();
    SetUp();
    ASSERT_EQ(Walk(bytes, false).error, 0);
    EXPECT_EQ(kit_.moves.size(), 3u);
}

// Bad input: a message or an error each; the walk never reads past the block.
TEST_F(LoaderWalk, BadRecords)
{
    // No end record is written, so each row's bytes can follow this one good move. It is the move
    // every row expects to find stored.
    control::PcbWriter good;
    good.Rapid(PcbPointRecord::Xyz(1, 1, 1));
    const auto head = good.Bytes();
    // A record cut short returns error 2 with no message; an unknown command shows a message but
    // returns 0, and the moves already read are kept.
    const struct {
        std::vector<uint8_t> tail;
        int error;
        const char* shown;
        size_t moves;
    } table[] = {
        {{0, 0x70, 0, 0}, 2, nullptr, 1},                  // a move cut short
        {{16, 10, 0, 1, 2}, 2, nullptr, 1},                // a data block running past the end
        {{100, 30, 1}, 2, nullptr, 1},                     // a tool definition cut short
        {{57, 8}, 0, "Commande PCB N° 57 inconnue.", 1},   // unknown: the program ends there
        {{}, 0, nullptr, 1},                               // no end record: ends with the data
    };
    for (const auto& row : table) {
        SetUp();
        kit_.moves.clear();
        hooks_.shown.clear();
        auto bytes = head;
        bytes.insert(bytes.end(), row.tail.begin(), row.tail.end());
        const WalkResult r = Walk(bytes);
        // The row is named by its command byte; an empty tail has none to read, so it prints 0.
        EXPECT_EQ(r.error, row.error) << int(row.tail.empty() ? 0 : row.tail[0]);
        EXPECT_EQ(kit_.moves.size(), row.moves);
        if (row.shown != nullptr) {
            ASSERT_EQ(hooks_.shown.size(), 1u);
            EXPECT_EQ(hooks_.shown[0], row.shown);
        } else {
            EXPECT_TRUE(hooks_.shown.empty());
        }
    }
}

TEST_F(LoaderWalk, RefitsAfterTenThousandMovesThenAtEachDoubling)
{
    control::PcbWriter w;
    // Y grows at each step, so no move repeats the point before it and gets skipped. 20,003 moves
    // pass 10,000 and 20,000 but not 40,000, hence two refits.
    for (int i = 0; i < 20003; ++i)
        w.Rapid(PcbPointRecord::Xy(float(i % 2), float(i)));
    w.End();
    ASSERT_EQ(Walk(w.TakeBytes()).error, 0);
    EXPECT_EQ(std::count(kit_.calls.begin(), kit_.calls.end(), "fit"), 2);
}

// The result of a walk whose moves were all feeds: feed and move bounds are the same. Each low
// value must not exceed its high one. The other fields keep their defaults, so a test wanting the
// stock record sets `stockSeen` itself.
WalkResult FeedBounds(float x0, float y0, float z0, float x1, float y1, float z1)
{
    WalkResult w;
    w.anyFeed = w.anyMove = true;
    const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    for (int a = 0; a < 3; ++a) {
        w.feedMin[a] = w.moveMin[a] = lo[a];
        w.feedMax[a] = w.moveMax[a] = hi[a];
    }
    return w;
}

TEST_F(LoaderWalk, StockBoxAndThickness)
{
    // From the stock record: size 100 x 60 x 20, origin on top of it.
    WalkResult stock = FeedBounds(0, 0, -25, 10, 10, 0);
    // With this set, the box comes from the size and origin in Loaded(), which the walk would have
    // filled. The feed bounds then serve for the depth cut below the stock.
    stock.stockSeen = true;
    LoadedProgram& l = Loaded();
    const float size[3] = {100, 60, 20}, origin[3] = {0, 0, 0};
    std::memcpy(l.stockSize, size, sizeof size);
    std::memcpy(l.stockOrigin, origin, sizeof origin);
    // The 7 is the thickness read beforehand; the record's own height, 20, wins over it.
    StockOutcome s = ComputeStock(stock, true, 7);
    ASSERT_TRUE(s.hasBox);
    EXPECT_FLOAT_EQ(s.thickness, 20);
    const float box[6] = {0, 0, -20, 100, 60, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(s.box[i], box[i]) << i;
    EXPECT_DOUBLE_EQ(s.spoilBoardDepth, 5);   // 25 deep in 20 of stock
    EXPECT_FLOAT_EQ(ComputeStock(stock, false, 7).thickness, 0);

    // From the feed moves: the box rises 2 mm over them; the thickness read is kept.
    const StockOutcome f = ComputeStock(FeedBounds(-5, 0, -3, 5, 8, 0), true, 4);
    EXPECT_FLOAT_EQ(f.box[0], -5);
    // The highest feed move is at 0, plus the 2 mm.
    EXPECT_FLOAT_EQ(f.box[5], 2);
    EXPECT_FLOAT_EQ(f.thickness, 4);
    // ComputeStock also writes the stock back to Loaded(), over the record's values set above: the
    // origin is the low corner negated, -5 giving 5, and the size is the extent, 8 - 0 in Y.
    EXPECT_FLOAT_EQ(l.stockOrigin[0], 5);
    EXPECT_FLOAT_EQ(l.stockSize[1], 8);
    // The feeds go 3 deep in a thickness of 4, so nothing is cut below the stock.
    EXPECT_DOUBLE_EQ(f.spoilBoardDepth, 0);
    // The only change is a feed top at 1 instead of 0: the thickness read no longer holds and
    // comes back as 0.
    EXPECT_FLOAT_EQ(ComputeStock(FeedBounds(-5, 0, -3, 5, 8, 1), true, 4).thickness, 0);

    // Rapids only: the box of every move. No move: no box.
    WalkResult rapids;
    // `anyFeed` stays false, so the bounds of all moves are used. The same 2 mm is added on top: 3
    // becomes 5.
    rapids.anyMove = true;
    for (int a = 0; a < 3; ++a) {
        rapids.moveMin[a] = 1;
        rapids.moveMax[a] = 3;
    }
    const StockOutcome r = ComputeStock(rapids, true, 0);
    EXPECT_TRUE(r.hasBox);
    EXPECT_FLOAT_EQ(r.box[0], 1);
    EXPECT_FLOAT_EQ(r.box[5], 5);
    EXPECT_FALSE(ComputeStock(WalkResult{}, true, 0).hasBox);
}

TEST_F(LoaderWalk, EstimatedTimeText)
{
    EXPECT_EQ(EstimatedTimeText(1, 0), "1 usinage(s) d'une durée totale de 0 j 00 h 00 min 00 sec");
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit, so a wrong carry or a swapped field would
    // show.
    EXPECT_EQ(EstimatedTimeText(3, 90061), "3 usinage(s) d'une durée totale de 1 j 01 h 01 min 01 sec");
    // The estimate of a damaged program is shown bounded, never converted out of range.
    const struct {
        // Fractions are dropped, not rounded. In C++, converting a NaN or a double too large for
        // the integer type is undefined, so these values have to be sorted out before the
        // conversion.
        double seconds;
        long long whole;
    } table[] = {{90061.7, 90061}, {-3, 0}, {std::nan(""), 0}, {1e300, kMaxShownSeconds},
                 {std::numeric_limits<double>::infinity(), kMaxShownSeconds}};
    for (const auto& row : table)
        EXPECT_EQ(WholeSeconds(row.seconds), row.whole) << row.seconds;
}

TEST_F(LoaderWalk, ResumeText)
{
    // A resume point is a block number followed by X, Y and Z, all three required; a line end
    // after them is accepted. Text that is not a number must come out as corrupt, since reading it
    // as 0 would mean starting from the beginning. 1e39 is refused because a float stops near
    // 3.4e38.
    const struct {
        const char* text;
        ResumeRead kind;
        int block;
        float x, y, z;
    } table[] = {
        {"0", ResumeRead::FromStart, 0, 0, 0, 0},
        {"12X1.5Y2Z-3", ResumeRead::Block, 12, 1.5f, 2, -3},
        {"12X1.5Y2Z-3\r\n", ResumeRead::Block, 12, 1.5f, 2, -3},
        {"12X123456789012345678901Y2Z3", ResumeRead::Corrupt, 0, 0, 0, 0},
        {"12X1Y2", ResumeRead::Corrupt, 0, 0, 0, 0},
        {"abcX1Y2Z3", ResumeRead::Corrupt, 0, 0, 0, 0},
        {"", ResumeRead::Corrupt, 0, 0, 0, 0},
        // A position the machine could not go back to is no resume point.
        {"12XnanY2Z3", ResumeRead::Corrupt, 0, 0, 0, 0},
        {"12X1Y-infZ3", ResumeRead::Corrupt, 0, 0, 0, 0},
        {"12X1Y2Z1e39", ResumeRead::Corrupt, 0, 0, 0, 0},
        // Block 0 is the start however it is spelt.
        {"-0X7Y0Z0", ResumeRead::FromStart, 0, 0, 0, 0},
        {"+0X7Y0Z0", ResumeRead::FromStart, 0, 0, 0, 0},
    };
    for (const auto& row : table) {
        const ResumePoint p = ParseResumeText(row.text);
        EXPECT_EQ(p.kind, row.kind) << row.text;
        EXPECT_EQ(p.block, row.block) << row.text;
        // A start or a corrupt text gives a zero position: the 7 of "-0X7Y0Z0" is not kept.
        EXPECT_FLOAT_EQ(p.x, row.x);
        EXPECT_FLOAT_EQ(p.y, row.y);
        EXPECT_FLOAT_EQ(p.z, row.z);
    }
    // A file that is not there is told apart from one that cannot be understood.
    EXPECT_EQ(ReadResumeFile(DataDir() + "/none").kind, ResumeRead::Missing);
    EXPECT_EQ(ResetResumeFile(DataDir() + "/DernierBloc"), 0);
    // The reset writes the bare "0" that ParseResumeText reads as a start from the beginning.
    EXPECT_EQ(ReadFile("DernierBloc"), "0");
    EXPECT_EQ(ResetResumeFile(DataDir() + "/no/such/DernierBloc"), 320);
}

// A store file: header, then 20 positions of 176 bytes.
std::string StoreBytes(const std::vector<std::pair<int, std::string>>& defined)
{
    // The header is all zeros here; with the 20 positions the file makes 56 + 20 x 176 = 3576
    // bytes.
    std::string bytes(56, '\0');
    for (int i = 0; i < 20; ++i) {
        // A position not listed in `defined` stays all zeros, which the reader takes as empty.
        std::string pos(176, '\0');
        for (const auto& [at, name] : defined) {
            if (at != i)
                continue;
            // A shorter name is ended by the zeros already there; one of 50 bytes fills the field
            // and has no terminator.
            std::memcpy(pos.data(), name.data(), std::min<size_t>(name.size(), 50));
            pos[56] = 1;                                   // kind
            // Read back as diameter 6, angle 45 and, from the last value, usable height 30.
            const int32_t v[4] = {600, 4500, 2000, 3000};  // hundredths
            std::memcpy(pos.data() + 60, v, sizeof v);
        }
        bytes += pos;
    }
    return bytes;
}

TEST_F(LoaderWalk, ToolStorePositionsAndColours)
{
    WriteFile("store.otl", StoreBytes({{0, "Fraise"}, {3, "Foret"}, {7, "Cone"}}));
    std::array<ToolStoreEntry, ToolStorePositions> e;
    // The count is of defined positions, and the entries are packed at the front of the array:
    // position 7 is found at index 2, its `number` telling where it came from.
    ASSERT_EQ(ReadToolStore(DataDir() + "/store.otl", e), 3);
    const struct {
        int number;
        const char* name;
        // The three tools differ only by name and position, and the colour follows the position,
        // as ToolStoreColour does below.
        uint32_t colour;
    } expected[] = {{0, "Fraise", 96u << 16}, {3, "Foret", 255u << 16}, {7, "Cone", 255u << 8}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].number, expected[i].number);
        EXPECT_EQ(e[i].name, expected[i].name);
        EXPECT_EQ(e[i].colour, expected[i].colour);
        EXPECT_DOUBLE_EQ(e[i].diameter, 6);
        EXPECT_DOUBLE_EQ(e[i].angleOrRadius, 45);
        EXPECT_DOUBLE_EQ(e[i].usableHeight, 30);
    }
    EXPECT_EQ(ToolStoreColour(12), 96u << 8 | 96u << 16);
    EXPECT_EQ(ToolStoreColour(19), 255u | 255u << 8);

    // A 50-byte name without terminator is cut to the slot's 49.
    WriteFile("long.otl", StoreBytes({{1, std::string(50, 'a')}}));
    ASSERT_EQ(ReadToolStore(DataDir() + "/long.otl", e), 1);
    EXPECT_EQ(e[0].name, std::string(49, 'a'));

    EXPECT_EQ(ReadToolStore(DataDir() + "/none.otl", e), -1);
    EXPECT_EQ(ReadToolStore("", e), -1);
    // 300 bytes hold the header and the whole first position (56 + 176 = 232), yet the file is
    // refused outright rather than read in part.
    WriteFile("short.otl", StoreBytes({{0, "x"}}).substr(0, 300));
    EXPECT_EQ(ReadToolStore(DataDir() + "/short.otl", e), -1);
}

}  // namespace
}  // namespace rastor
