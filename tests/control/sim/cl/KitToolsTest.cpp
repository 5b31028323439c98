/*
 * Takes tools from a library text file to the solid that is drawn and checks each stage. Reading
 * turns lines into records, a profile gives a record its half outline from tip to top, and the
 * solid is that outline turned about the axis. Profile and solid are kept in the record once
 * built, so code that changes a record has to drop its solid. Table 0 holds the library and the
 * tools loaded for context c sit in table c + 2; KitToolContext names the table that drawing and
 * length queries use.
 */
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/control/sim/cl/EtatFixture.h"

namespace control::sim::testing {
namespace {

namespace fs = std::filesystem;

class KitToolsTest : public EtatFixture {
protected:
    void SetUp() override {
        EtatFixture::SetUp();
        // The process id keeps test runs in parallel processes out of each other's folder.
        folder_ = fs::temp_directory_path() / ("kit-tools-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        fs::remove_all(folder_);
        EtatFixture::TearDown();
    }
    // Writes a library and points table 0 at it.
    void Library(const std::string& text) {
        const fs::path file = folder_ / "defaut.lib";
        // The stream is a temporary, so the file is closed and complete before a test reads it.
        // Binary mode keeps the line endings exactly as given.
        std::ofstream(file, std::ios::binary) << text;
        std::snprintf(KitToolTables[0].fileName, kToolFileNameSize, "%s", file.c_str());
    }
    static const KitTool& Tool(std::int32_t i) { return KitToolTables[0].tools[i]; }

    fs::path folder_;
};

// A library line with the type, number, twenty name columns and the values from column 34.
std::string Line(const char* head, const char* name, const char* values) {
    char line[300];
    // The widths pad but do not cut: a head over 11 characters or a name over 20 would shift the
    // values. 11 + 1 + 20 + 1 is 33, hence column 34.
    std::snprintf(line, sizeof line, "%-11s*%-20s*%s", head, name, values);
    return line;
}

TEST_F(KitToolsTest, LibraryLinesGiveToolsByType) {
    struct Case {
        std::string line;
        std::int32_t type, number, colour;
        const char* name;
        float diameter, corner, cutting, total, angle, second;
    };
    // The values stand for diameter, corner, cutting length, total length, angle, second angle and
    // colour, but the type decides which count. Type 1 keeps the default angles 118 and 20, type 2
    // ignores the corner 1 and second angle 5 of its line, and type 3 takes just total length,
    // both angles and colour. Blanks are dropped from names, so "FR 6 MM" becomes "FR6MM". A value
    // that is not a number ends the list like a missing one.
    const std::vector<Case> cases = {
        {Line(" 1*       7", "FR 6 MM", "6.0*0*20*60*0*0*3"), 1, 7, 3, "FR6MM", 6, 0, 20, 60, 118, 20},
        {Line(" 2*      20", "FORET 8", "8*1*40*90*118*5*5"), 2, 20, 5, "FORET8", 8, 0, 40, 90, 118, 20},
        {Line(" 3*      30", "QUEUE", "1*2*3*25*60*15*7"), 3, 30, 7, "QUEUE", 10, 0, 50, 25, 60, 15},
        // Another type keeps every default past its name.
        {Line(" 5*      40", "AUTRE", "1*2*3*4*5*6*7"), 5, 40, 0, "AUTRE", 10, 0, 50, 100, 118, 20},
        // Values stop at the first one missing; the others keep their defaults.
        {Line(" 1*       8", "COURT", "4*0.5*12"), 1, 8, 0, "COURT", 4, 0.5f, 12, 100, 118, 20},
        {Line(" 1*       9", "NAN", "nan*1*2*3*0*0*1"), 1, 9, 0, "NAN", 10, 0, 50, 100, 118, 20},
        // A short line's name ends with the line.
        {" 1*       6*FR 2", 1, 6, 0, "FR2", 10, 0, 50, 100, 118, 20},
        // A head that does not read leaves type and number at their defaults.
        {"xx", 1, 0, 0, "", 10, 0, 50, 100, 118, 20},
        {"", 1, 0, 0, "", 10, 0, 50, 100, 118, 20},
    };
    std::string text;
    for (const Case& c : cases) text += c.line + "\r\n";
    Library(text);
    ASSERT_EQ(KitToolLibRead(0), kToolLibRead);
    // The empty line and "xx" count too: a line that gives no values still becomes a record of
    // defaults.
    ASSERT_EQ(KitToolTables[0].tools.count, std::int32_t(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const KitTool& t = Tool(std::int32_t(i));
        SCOPED_TRACE(c.line);
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.number, c.number);
        EXPECT_EQ(t.colour, c.colour);
        EXPECT_STREQ(t.name, c.name);
        EXPECT_EQ(t.diameter, c.diameter);
        EXPECT_EQ(t.cornerRadius, c.corner);
        EXPECT_EQ(t.cuttingLength, c.cutting);
        EXPECT_EQ(t.totalLength, c.total);
        EXPECT_EQ(t.angle, c.angle);
        EXPECT_EQ(t.secondAngle, c.second);
    }
}

TEST_F(KitToolsTest, ReadingReplacesTheToolsAndKeepsDuplicatesInOrder) {
    // The profile built on this record gives the read a tool with storage to replace. The
    // reference is not used after the read, which throws the record away.
    KitTool& old = LibraryTool(3);
    KitToolBuildProfile(0, 0);
    ASSERT_NE(old.profile, nullptr);
    Library(Line(" 1*       4", "A", "1*0*1*2*0*0*1") + "\n" + Line(" 2*       4", "B", "1*0*1*2*0*0*1") + "\n");
    ASSERT_EQ(KitToolLibRead(0), kToolLibRead);
    ASSERT_EQ(KitToolTables[0].tools.count, 2);
    EXPECT_EQ(KitToolFind(3, 0), -1);
    EXPECT_EQ(KitToolFind(4, 0), 0);  // the first of the two
    // Points the cache at the second tool 4. The answer must stay 0, the first match, whatever the
    // cache says.
    KitToolLookupCache = 1;
    EXPECT_EQ(KitToolFind(4, 0), 0);
}

TEST_F(KitToolsTest, OverlongLineIsRefusedWithItsNumber) {
    // A line may have 255 characters, not counting its end; 256 is refused. The refused line
    // leaves no empty record, so tool 3 follows at index 1, and the blank line of 255 gives the
    // third record. Line numbers in the message count from 1.
    Library(Line(" 1*       1", "A", "1*0*1*2*0*0*1") + "\n" + std::string(256, '7') + "\n" +
            Line(" 1*       3", "C", "1*0*1*2*0*0*1") + "\n" + std::string(255, ' ') + "\n");
    const auto shown = ShownBy([] { EXPECT_EQ(KitToolLibRead(0), kToolLibRead); });
    ASSERT_EQ(KitToolTables[0].tools.count, 3);
    EXPECT_EQ(Tool(1).number, 3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ERREUR ligne trop longue : 2");
}

TEST_F(KitToolsTest, MissingLibraryShowsItsMessageAndChangesNothing) {
    LibraryTool(3);
    std::snprintf(KitToolTables[0].fileName, kToolFileNameSize, "%s", (folder_ / "absent.lib").c_str());
    const auto shown = ShownBy([] { EXPECT_EQ(KitToolLibRead(0), kToolLibMissing); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], " le fichier outil n existe pas");
    // The old tool is still there: a missing file must not empty the table.
    EXPECT_EQ(KitToolTables[0].tools.count, 1);
}

TEST_F(KitToolsTest, ARecordThatCannotBeAddedStopsTheRead) {
    std::string text;
    for (int i = 1; i <= 12; ++i) text += Line((" 1*" + std::string(7, ' ') + std::to_string(i % 10)).c_str(), "X", "1*0*1*2*0*0*1") + "\n";
    Library(text);
    // Ten records fit in the largest request the guard allows. The eleventh needs a larger one, so
    // the read stops there, keeps the first ten and shows a message with 11 in it.
    KitSetAllocGuard([](std::size_t bytes) { return bytes > 10 * sizeof(KitTool); });
    const auto shown = ShownBy([] { EXPECT_EQ(KitToolLibRead(0), kToolLibStopped); });
    EXPECT_EQ(KitToolTables[0].tools.count, 10);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(": 11"), std::string::npos) << shown[0];
}

TEST_F(KitToolsTest, ProfilesByType) {
    struct Case {
        const char* what;
        std::int32_t type;
        float diameter, corner, cutting, total, angle;
        std::vector<ToolProfilePoint> points;  // empty: only the count is checked
        std::int32_t count;
    };
    // A point is radius, height, the two parts of its normal and a cutting flag. Corners appear
    // twice, since a point has one normal: the end mill's (3, 60) first faces outward, then up.
    // Diameter 6 gives radius 3, the end mill's side starts 0.005 above its corner, and its last
    // cutting point is at 20. The flared tool of length 25 and angle 90 has radius 25 tan 45 = 25.
    const std::vector<Case> cases = {
        {"flat end mill", 1, 6, 0, 20, 60, 118,
         {{0, 0, 0, -1, 1}, {3, 0, 0, -1, 1}, {3, 0.005f, 1, 0, 1}, {3, 20, 1, 0, 1}, {3, 60, 1, 0, 0},
          {3, 60, 0, 1, 0}, {0, 60, 0, 1, 0}},
         7},
        {"flat drill tip", 2, 8, 0, 40, 90, 0,
         {{0, 0, 0, -1, 1}, {4, 0, 0, -1, 1}, {4, 0, 1, 0, 1}, {4, 40, 1, 0, 1}, {4, 90, 1, 0, 0}, {4, 90, 0, 1, 0},
          {0, 90, 0, 1, 0}},
         7},
        {"90 degree point", 2, 10, 0, 40, 90, 90, {}, 7},
        {"flared", 3, 0, 0, 0, 25, 90,
         {{0, 0, 0, -1, 1}, {25, 0, 0, -1, 1}, {25, 0, 0.70710677f, 0.70710677f, 1}, {0, 25, 0.70710677f, 0.70710677f, 1}},
         4},
        {"other type", 4, 10, 0, 50, 100, 118, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KitToolLibRelease(0);
        KitTool& t = LibraryTool(1, c.type, c.diameter, c.total);
        t.cornerRadius = c.corner;
        t.cuttingLength = c.cutting;
        t.angle = c.angle;
        // The call returns the record even for a type that has no profile, so the point count, not
        // the pointer, tells whether one was built.
        ASSERT_EQ(KitToolBuildProfile(0, 0), &Tool(0));
        ASSERT_EQ(Tool(0).profileCount, c.count);
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            const ToolProfilePoint &got = Tool(0).profile[i], &want = c.points[i];
            EXPECT_NEAR(got.radius, want.radius, 1e-5) << i;
            EXPECT_NEAR(got.height, want.height, 1e-5) << i;
            EXPECT_NEAR(got.normalRadial, want.normalRadial, 1e-5) << i;
            EXPECT_NEAR(got.normalAxial, want.normalAxial, 1e-5) << i;
            EXPECT_EQ(got.cutting, want.cutting) << i;
        }
    }
    // 90 degree point: the cone ends at the radius, one radius above the tip.
    KitToolLibRelease(0);
    KitTool& drill = LibraryTool(1, 2, 10, 100);
    drill.angle = 90;
    KitToolBuildProfile(0, 0);
    // The radius is 5 and half the point angle is 45, so the cone is 5 / tan 45 = 5 high.
    EXPECT_NEAR(drill.profile[1].height, 5.0, 1e-5);
}

TEST_F(KitToolsTest, BallCornerRunsFromTheAxisToTheSide) {
    KitTool& t = LibraryTool(1, kToolEndMill, 6, 60);
    t.cornerRadius = 3;
    ASSERT_NE(KitToolBuildProfile(0, 0), nullptr);
    // A square corner gives 7 points; a rounded one puts m more after the first two, at indexes 2
    // to m + 1. With corner radius and tool radius both 3 the flat bottom shrinks to nothing, so
    // point 1 lies on the axis.
    const std::int32_t m = t.profileCount - 7;
    ASSERT_GT(m, 0);
    EXPECT_EQ(t.profile[1].radius, 0.0f);
    for (std::int32_t k = 2; k < 2 + m; ++k) {
        EXPECT_GT(t.profile[k].radius, t.profile[k - 1].radius);
        EXPECT_LT(t.profile[k].radius, 3.0f);
        // On the corner arc about (0, 3).
        EXPECT_NEAR(std::hypot(t.profile[k].radius, t.profile[k].height - 3.0f), 3.0, 1e-5);
    }
    EXPECT_EQ(t.profile[2 + m].radius, 3.0f);
    EXPECT_FLOAT_EQ(t.profile[2 + m].height, 3.005f);
}

// Angular steps of a tool's solid: faces over the profile edges that are not degenerate.
std::int32_t TurnSteps(const KitTool& t) {
    std::int32_t edges = 0;
    // Points that share a place, such as the doubled corners, form an edge without length and get
    // no faces.
    for (std::int32_t j = 0; j + 1 < t.profileCount; ++j)
        if (std::hypot(t.profile[j + 1].radius - t.profile[j].radius, t.profile[j + 1].height - t.profile[j].height) >= 1e-4)
            ++edges;
    // A real edge gives one face per step, so 60 faces over 5 edges are 12 steps. The solid must
    // be built and have a real edge, or this reads a null shape or divides by zero.
    return t.shape->faceCount / edges;
}

TEST_F(KitToolsTest, SolidsTurnInStepsByTheirLargestRadius) {
    struct Case {
        float diameter;
        std::int32_t steps;
    };
    for (const Case& c : {Case{1.0f, 12}, Case{10.0f, 12}, Case{100.0f, 20}}) {
        SCOPED_TRACE(c.diameter);
        KitToolLibRelease(0);
        LibraryTool(2, kToolEndMill, c.diameter, 100);
        float length[3];
        ENT* body = KitToolGetShape(length, 2);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(TurnSteps(Tool(0)), c.steps);
        // Every inner profile point off the axis gets a closed parallel of the same steps.
        std::int32_t lastOfChain = 0;
        for (std::int32_t i = 0; i < body->elementCount; ++i) lastOfChain += body->elements[i].kind == 3;
        // Five parallels close one chain each: the profile has 7 points and its two ends lie on
        // the axis. The remaining chain ends, one per step, belong to the turned outlines.
        EXPECT_EQ(lastOfChain, c.steps + 5);
    }
}

TEST_F(KitToolsTest, SolidOfAnEndMill) {
    KitColourSlots.tools[3] = 41;
    KitColourSlots.stock = 7;
    KitTool& t = LibraryTool(7, kToolEndMill, 6, 60);
    t.cuttingLength = 20;
    t.colour = 3;
    float length[3] = {9, 9, 9};
    ENT* body = KitToolGetShape(length, 7);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(length[0], 0.0f);
    EXPECT_EQ(length[2], 60.0f);
    EXPECT_EQ(body->colour, 41);
    EXPECT_EQ(KitToolGetShape(length, 7), body);  // built once
    for (std::int32_t f = 0; f < body->faceCount; ++f) {
        const FACETTE& face = body->faces[f];
        bool atAxis = false;
        for (int c = 0; c < face.corners; ++c) {
            const KitVec& p = body->points[face.points[c]];
            atAxis = atAxis || std::hypot(p.x, p.y) < 1e-4;
            EXPECT_LE(std::hypot(p.x, p.y), 3.0001);
        }
        // A four-cornered face that touches the axis would have two corners in one place there, so
        // it is stored as a triangle.
        EXPECT_EQ(face.corners, atAxis ? 3 : 4) << f;
        EXPECT_EQ(face.tag, -1);
        // The shank above the cutting length is drawn in the stock colour.
        const float top = body->points[face.points[face.corners - 1]].z;
        // The margin leaves out faces that end at 20 itself, which still belong to the cutting
        // part.
        if (top > 20.0f + 1e-3f) {
            EXPECT_EQ(face.colour, 7) << f;
        }
    }
    EXPECT_GE(body->nodeCount, 1);  // the face groups are built
    // Tips of all faces of the bottom lie at z 0, the top at z 60.
    float low = 1e9f, high = -1e9f;
    for (std::int32_t p = 0; p < body->pointCount; ++p) {
        low = std::fmin(low, body->points[p].z);
        high = std::fmax(high, body->points[p].z);
    }
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 60.0f);
}

TEST_F(KitToolsTest, FlaredToolWithTwoAnglesIsAnEllipse) {
    KitTool& t = LibraryTool(3, kToolFlared, 0, 10);
    t.angle = 90;        // radius 10 tan 45 = 10
    t.secondAngle = 45;  // y factor tan 45 / tan 90: the section is flattened to a line
    ENT* body = KitToolGetShape(std::array<float, 3>{}.data(), 3);
    ASSERT_NE(body, nullptr);
    // In floating point tan 90 is huge but finite, so y comes out near 0 and not exactly 0.
    for (std::int32_t p = 0; p < body->pointCount; ++p) EXPECT_LT(std::fabs(body->points[p].y), 1e-3) << p;
}

TEST_F(KitToolsTest, ColourOutsideTheSlotsAndUnknownTypes) {
    KitColourSlots.tools[0] = 12;
    KitColourSlots.tools[24] = 13;
    struct Case {
        std::int32_t type, colour;
        bool solid;
        std::int32_t bodyColour;
    };
    // Colour slots run from 0 to 24; 25 and -1 fall back to slot 0, which holds 12. Types 0 and 4
    // give no solid, and the length is then set to 0 instead of being left at 1.
    for (const Case& c : {Case{1, 25, true, 12}, Case{1, -1, true, 12}, Case{1, 24, true, 13}, Case{0, 1, false, 0},
                          Case{4, 1, false, 0}}) {
        SCOPED_TRACE(c.colour);
        KitToolLibRelease(0);
        KitTool& t = LibraryTool(5, c.type);
        t.colour = c.colour;
        float length[3] = {1, 1, 1};
        ENT* body = KitToolGetShape(length, 5);
        EXPECT_EQ(body != nullptr, c.solid);
        EXPECT_EQ(length[2], c.solid ? 100.0f : 0.0f);
        if (body != nullptr) {
            EXPECT_EQ(body->colour, c.bodyColour);
        }
    }
}

TEST_F(KitToolsTest, LengthOffsetsByAxisCode) {
    LibraryTool(2, kToolEndMill, 10, 100);
    struct Case {
        std::int32_t tool, code;
        float expected[3];
    };
    // The size of the code names the axis, 1 for x, 2 for y and 3 for z, and its sign the
    // direction; 0 and 7 fall back to plus z. Tool 8 is not in the table and gives zeros.
    for (const Case& c : {Case{2, -2, {0, -100, 0}}, Case{2, 7, {0, 0, 100}}, Case{2, 1, {100, 0, 0}},
                          Case{2, -3, {0, 0, -100}}, Case{2, 0, {0, 0, 100}}, Case{8, 3, {0, 0, 0}}}) {
        float v[3] = {5, 5, 5};
        KitToolLengthOffset(v, c.tool, 0, c.code);
        EXPECT_EQ(std::memcmp(v, c.expected, sizeof v), 0) << c.code;
    }
    EXPECT_EQ(KitToolRadiusOffset(2, 0), 0.0);
    EXPECT_EQ(KitToolRadiusOffset(8, 0), 0.0);
}

TEST_F(KitToolsTest, LoadingToolsIntoTheLoadedTable) {
    KitTool& lib = LibraryTool(4, kToolDrill, 8, 70);
    std::snprintf(lib.name, sizeof lib.name, "FORET");
    KitToolBuildProfile(0, 0);
    KitToolLoad(1, 4, nullptr);  // context 1 takes it from context 0's library too
    KitToolLoad(1, 6, nullptr);  // unknown: the defaults with that number
    KitToolLoad(1, 4, nullptr);  // already there
    KitToolLoad(1, 0, nullptr);  // no tool
    // Four calls leave two records: a number already loaded and number 0 add nothing. Context 1
    // writes to table 3.
    ASSERT_EQ(KitToolTables[3].tools.count, 2);
    const KitTool& copy = KitToolTables[3].tools[0];
    EXPECT_EQ(copy.type, kToolDrill);
    EXPECT_EQ(copy.diameter, 8.0f);
    EXPECT_STREQ(copy.name, "FORET");
    EXPECT_EQ(copy.profile, nullptr);  // the library's profile stays the library's
    const KitTool& unknown = KitToolTables[3].tools[1];
    EXPECT_EQ(unknown.number, 6);
    EXPECT_EQ(unknown.type, kToolEndMill);
    EXPECT_EQ(unknown.diameter, 10.0f);
    EXPECT_STREQ(unknown.name, "Non defini");

    // A defined cutter replaces the loaded record, whose old solid goes.
    KitCutter cutter{1, 1, 2, 5.0f, 0.5f, 0, 0, 30.0f, 0, 12.0f, 40.0f};
    KitToolLoad(1, 4, &cutter);
    const KitTool& cut = KitToolTables[3].tools[0];
    EXPECT_EQ(cut.type, kToolDrill);  // an angle makes it a drill
    EXPECT_EQ(cut.diameter, 5.0f);
    EXPECT_EQ(cut.cuttingLength, 12.0f);
    EXPECT_EQ(cut.totalLength, 40.0f);
    EXPECT_EQ(cut.angle, 30.0f);
    EXPECT_EQ(cut.secondAngle, 0.0f);
    EXPECT_STREQ(cut.name, "Creation");
    cutter.word = 0;  // without the leading word the cutter is not applied
    cutter.d = 99.0f;
    KitToolLoad(1, 4, &cutter);
    EXPECT_EQ(KitToolTables[3].tools[0].diameter, 5.0f);

    KitLoadedToolsClear(1);
    EXPECT_EQ(KitToolTables[3].tools.count, 0);
    EXPECT_EQ(KitToolTables[3].tools.data, nullptr);
}

TEST_F(KitToolsTest, ChangedToolsGetANewSolid) {
    LibraryTool(1, kToolEndMill, 10, 100);
    KitToolLoad(0, 1, nullptr);
    LoadProgram();  // the drawing now takes the loaded tools of slot 0
    float length[3];
    ENT* before = KitToolGetShape(length, 1);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(KitToolContext, 2);
    KitCutter cutter{1, 1, 0, 40.0f, 0, 0, 0, 0, 0, 30.0f, 50.0f};
    // Dropping the solid is part of applying the cutter, so the pointer in before must not be used
    // past this call.
    KitToolFromCutter(KitToolTables[2].tools[0], cutter);
    EXPECT_EQ(KitToolTables[2].tools[0].shape, nullptr);
    ENT* after = KitToolGetShape(length, 1);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(length[2], 50.0f);
    float widest = 0;
    for (std::int32_t p = 0; p < after->pointCount; ++p) widest = std::fmax(widest, after->points[p].x);
    EXPECT_FLOAT_EQ(widest, 20.0f);
}

TEST_F(KitToolsTest, RefusedStorageLeavesTheToolWithoutProfileOrSolid) {
    LibraryTool(1, kToolEndMill, 10, 100);
    // Set after the tool is added, because a new record may need storage too.
    KitSetAllocGuard([](std::size_t) { return true; });
    float length[3];
    EXPECT_EQ(KitToolBuildProfile(0, 0), nullptr);
    EXPECT_EQ(KitToolGetShape(length, 1), nullptr);
    // A refusal leaves null pointers and no partial result, so the later call can build from the
    // start.
    EXPECT_EQ(Tool(0).profile, nullptr);
    EXPECT_EQ(Tool(0).shape, nullptr);
    KitSetAllocGuard({});
    EXPECT_NE(KitToolGetShape(length, 1), nullptr);  // tried again
}

// The length is kept between calls only while no table changes: after each kind of change the
// next call gives what the tables now say.
TEST_F(KitToolsTest, CurrentToolLengthFollowsEveryChangeOfTheTables) {
    // apply makes one change after a first call has stored the length 100. Cases that write fields
    // directly call KitToolDropShape afterwards, since a plain field write gives no sign that the
    // kept length is out of date.
    struct Case {
        const char* change;
        std::function<void()> apply;
        float expected;
    };
    const Case cases[] = {
        {"library read again",
         [this] {
             Library(Line(" 1*       3", "FR", "10*0*30*55*0*0*1"));
             KitToolLibRead(0);
         },
         55},
        {"library released", [] { KitToolLibRelease(0); }, 0},
        {"tool added",
         [] {
             // The first record no longer answers; a new one does.
             KitToolAt(0, 0)->number = 9;
             KitToolDropShape(*KitToolAt(0, 0));
             LibraryTool(3, kToolEndMill, 10, 70);
         },
         70},
        {"record redefined",
         [] {
             KitTool* t = KitToolAt(0, 0);
             t->totalLength = 80;
             KitToolDropShape(*t);
         },
         80},
        {"cutter applied",
         [] { KitToolFromCutter(*KitToolAt(0, 0), KitCutter{1, 1, 0, 4.0f, 0, 0, 0, 0, 0, 9.0f, 45.0f}); }, 45},
        {"record copied",
         [] {
             KitTool other = *KitToolAt(0, 0);
             other.totalLength = 65;
             // The temporary must not share the profile and solid of the record it is about to
             // overwrite, or both would point to the same storage.
             other.profile = nullptr, other.shape = nullptr;
             KitToolCopy(*KitToolAt(0, 0), other);
         },
         65},
        {"type no longer a tool",
         [] {
             KitTool* t = KitToolAt(0, 0);
             t->type = 9;
             KitToolDropShape(*t);
         },
         0},
        {"loaded table", [] { KitToolContext = 2; }, 0},
    };
    for (const Case& c : cases) {
        KitToolLibRelease(0);
        // Table 2 is emptied as well, so the last case finds no tool 3 there and expects 0.
        KitToolLibRelease(2);
        KitToolContext = 0;
        LibraryTool(3, kToolEndMill, 10, 100);
        float length[3] = {1, 1, 1};
        KitCurrentToolLength(length, 3);
        // This first call makes the length a kept one; without it the second call would have
        // nothing stale to return.
        ASSERT_EQ(length[2], 100.0f) << c.change;
        c.apply();
        KitCurrentToolLength(length, 3);
        EXPECT_EQ(length[2], c.expected) << c.change;
        EXPECT_EQ(length[0], 0.0f) << c.change;
        EXPECT_EQ(length[1], 0.0f) << c.change;
    }
    KitToolContext = 0;
}

TEST_F(KitToolsTest, CurrentToolLengthOfTheLoadedTableFollowsLoadsAndClears) {
    LibraryTool(4, kToolEndMill, 10, 100);
    KitToolContext = 2;
    float length[3];
    KitCurrentToolLength(length, 4);
    EXPECT_EQ(length[2], 0.0f);  // not loaded yet
    // The 0 of a tool that is not there must not be kept either: the load changes the answer to
    // 100, the cutter to 40, and the clear back to 0.
    KitToolLoad(0, 4, nullptr);
    KitCurrentToolLength(length, 4);
    EXPECT_EQ(length[2], 100.0f);
    KitCutter cutter{1, 1, 0, 5.0f, 0, 0, 0, 0, 0, 12.0f, 40.0f};
    KitToolLoad(0, 4, &cutter);
    KitCurrentToolLength(length, 4);
    EXPECT_EQ(length[2], 40.0f);
    KitLoadedToolsClear(0);
    KitCurrentToolLength(length, 4);
    EXPECT_EQ(length[2], 0.0f);
    KitToolContext = 0;
}

TEST_F(KitToolsTest, ALengthWhoseProfileWasRefusedIsReadAgain) {
    LibraryTool(1, kToolEndMill, 10, 100);
    float length[3];
    KitSetAllocGuard([](std::size_t) { return true; });
    KitCurrentToolLength(length, 1);
    // A length of 0 caused by refused storage looks like that of an unknown tool. It must not be
    // kept, so that the next call tries the profile again.
    EXPECT_EQ(length[2], 0.0f);
    KitSetAllocGuard({});
    KitCurrentToolLength(length, 1);
    EXPECT_EQ(length[2], 100.0f);
    EXPECT_NE(Tool(0).profile, nullptr);
}

}  // namespace
}  // namespace control::sim::testing
