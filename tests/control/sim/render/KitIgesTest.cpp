// Reading IGES model files into model slots: every entity kind the reader knows, trimmed
// surfaces with parameter-space and model-space loops, a B-rep solid, transforms, line ends,
// delimiters, and hostile files that must be refused entity by entity.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/render/KitIges.h"
#include "control/sim/render/KitSurface.h"
#include "tests/control/sim/render/IgesText.h"

namespace control::sim {
namespace {

using testing::IgesEntity;
using testing::IgesText;

const std::string kData = std::string(ZEPHAN_TEST_DATA_DIR) + "/sim/iges/";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class IgesFixture : public ::testing::Test {
protected:
    void SetUp() override { ModelSlotInit(slot); }
    void TearDown() override {
        ModelSlotClear(slot, 1);
        KitSetAllocGuard({});
    }
    std::int32_t Read(const std::string& file) { return IgesFileRead((kData + file).c_str(), slot); }
    std::int32_t ReadText(const std::string& text) { return IgesReadImage(text, "memory", slot); }
    std::map<int, int> Kinds() const {
        std::map<int, int> kinds;
        for (std::int32_t i = 0; i < slot.itemCount; ++i) ++kinds[slot.items[i].kind];
        return kinds;
    }
    const KitItem3d* First(int kind, int skip = 0) const {
        for (std::int32_t i = 0; i < slot.itemCount; ++i)
            if (slot.items[i].kind == kind && skip-- == 0) return &slot.items[i];
        return nullptr;
    }
    KitModelSlot slot;
};

TEST_F(IgesFixture, EveryKnownEntityKindBecomesItsItem) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Read("entities.igs"), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(slot.kind, 2);
    EXPECT_NE(std::string(slot.name).find("entities.igs"), std::string::npos);
    // 2 points, 1 line + 2 composite members, circle and ellipse, list, spline, plane.
    EXPECT_EQ(Kinds(), (std::map<int, int>{{kItemPoint, 2}, {kItemLine, 3}, {kItemArc, 2}, {kItemCopious, 1},
                                            {kItemSpline, 1}, {kItemPlane, 1}}));
    EXPECT_NE(out.find(" conique pas prise en compte"), std::string::npos);
    EXPECT_NE(out.find("Unknown type 112"), std::string::npos);

    const auto* circle = static_cast<ItArc*>(First(kItemArc)->record);
    EXPECT_FLOAT_EQ(circle->t1 - circle->t0, float(2 * M_PI));
    EXPECT_FLOAT_EQ(circle->centre.z, 5.0f);
    // A closed ellipse goes all the way round.
    const auto* ellipse = static_cast<ItArc*>(First(kItemArc, 1)->record);
    EXPECT_FLOAT_EQ(ellipse->u.x, 4.0f);
    EXPECT_FLOAT_EQ(ellipse->v.y, 2.0f);
    EXPECT_FLOAT_EQ(ellipse->t1 - ellipse->t0, float(2 * M_PI));

    // The composite's members take its level, not their own.
    EXPECT_EQ(First(kItemLine)->level, 3);
    EXPECT_EQ(First(kItemLine, 1)->level, 7);
    EXPECT_EQ(First(kItemLine, 2)->level, 7);
    EXPECT_EQ(slot.levels[7], 1);

    // The point with a translation matrix moved by it.
    const KitVec moved = static_cast<ItPoint*>(First(kItemPoint, 1)->record)->p;
    EXPECT_FLOAT_EQ(moved.x, 11.0f);
    EXPECT_FLOAT_EQ(moved.y, 21.0f);
    EXPECT_FLOAT_EQ(moved.z, 31.0f);

    const auto* plane = static_cast<ItPlane*>(First(kItemPlane)->record);
    EXPECT_FLOAT_EQ(plane->o.z, 5.0f);
    EXPECT_FLOAT_EQ(plane->n.z, 1.0f);

    const auto* list = static_cast<ItCopious*>(First(kItemCopious)->record);
    ASSERT_EQ(list->count, 3);
    EXPECT_FLOAT_EQ(list->points[2].y, 1.0f);
}

TEST_F(IgesFixture, TrimmedSurfacesKeepTheirLoops) {
    ASSERT_EQ(Read("trimmed.igs"), 0);
    ASSERT_EQ(Kinds(), (std::map<int, int>{{kItemBounded, 2}}));
    // A loop in parameter space: one entry per composite member.
    const auto* square = static_cast<ItBounded*>(First(kItemBounded)->record);
    EXPECT_EQ(square->marker, kItemBounded);
    EXPECT_EQ(square->surfKind, kItemNsurf);
    ASSERT_EQ(square->loopCount, 1);
    ASSERT_EQ(square->loops[0].count, 4);
    EXPECT_EQ(square->loops[0].entries[0].kind, kItemLine);
    // A model-space loop: each member projected into a point list in (u, v).
    const auto* triangle = static_cast<ItBounded*>(First(kItemBounded, 1)->record);
    ASSERT_EQ(triangle->loopCount, 1);
    ASSERT_EQ(triangle->loops[0].count, 3);
    const ItEntry& first = triangle->loops[0].entries[0];
    ASSERT_EQ(first.kind, kItemCopious);
    const auto* points = static_cast<ItCopious*>(first.record);
    ASSERT_GE(points->count, 2);
    EXPECT_NEAR(points->points[0].x, 0.2, 0.06);
    EXPECT_NEAR(points->points[0].y, 0.2, 0.06);
    EXPECT_NEAR(points->points[points->count - 1].x, 0.8, 0.06);
}

TEST_F(IgesFixture, BrepSolidBecomesItsFacesSurfaces) {
    ASSERT_EQ(Read("brep.igs"), 0);
    ASSERT_EQ(Kinds(), (std::map<int, int>{{kItemBounded, 6}}));
    for (std::int32_t i = 0; i < slot.itemCount; ++i) {
        const auto* b = static_cast<ItBounded*>(slot.items[i].record);
        // Bounded by the whole parameter rectangle: a loop of four lines.
        EXPECT_EQ(b->marker, kItemNsurf);
        ASSERT_EQ(b->loopCount, 1);
        ASSERT_EQ(b->loops[0].count, 4);
        const auto* l = static_cast<ItLine*>(b->loops[0].entries[0].record);
        EXPECT_FLOAT_EQ(l->end.y, 1.0f);
    }
}

TEST_F(IgesFixture, LineEndsAndDelimiters) {
    std::string crlf = Slurp(kData + "crlf.igs");
    ASSERT_NE(crlf.find("\r\n"), std::string::npos);
    EXPECT_EQ(IgesRecordLength(crlf), 81);
    ASSERT_EQ(Read("crlf.igs"), 0);
    ASSERT_EQ(Kinds(), (std::map<int, int>{{kItemPoint, 1}, {kItemLine, 1}}));
    EXPECT_FLOAT_EQ(static_cast<ItPoint*>(First(kItemPoint)->record)->p.z, 6.0f);
    EXPECT_FLOAT_EQ(static_cast<ItLine*>(First(kItemLine)->record)->end.z, 7.0f);

    // The Global section names "/" and "!" as delimiters.
    ASSERT_EQ(Read("delimiters.igs"), 0);
    ASSERT_EQ(Kinds(), (std::map<int, int>{{kItemPoint, 1}}));
    EXPECT_FLOAT_EQ(static_cast<ItPoint*>(First(kItemPoint)->record)->p.y, 8.0f);
}

TEST_F(IgesFixture, RefusedFilesLeaveTheSlotEmpty) {
    ASSERT_EQ(Read("entities.igs"), 0);
    EXPECT_EQ(Read("not_iges.txt"), 3);
    EXPECT_EQ(slot.itemCount, 0);
    EXPECT_EQ(slot.kind, 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Read("no_such_file.igs"), 1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(" IMPOSSIBLE de lire "), std::string::npos);
    EXPECT_EQ(slot.itemCount, 0);

    // A file over the cap is refused before a byte of it is read (a sparse file: no disk used).
    const std::string big = ::testing::TempDir() + "kit_big-" + std::to_string(::getpid()) + ".igs";
    { std::ofstream(big) << Slurp(kData + "entities.igs"); }
    std::filesystem::resize_file(big, kIgesFileCap + 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(IgesFileRead(big.c_str(), slot), 2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(slot.itemCount, 0);
    std::filesystem::remove(big);
}

struct ParameterCase {
    const char* text;
    int kind;
    bool read;
    std::int32_t integer;
    double real;
    const char* string;
    bool present;
    std::size_t after;  // cursor afterwards
};

TEST(IgesParameters, FieldsAndHollerithStrings) {
    const ParameterCase cases[] = {
        {"12,5", 1, true, 12, 0, "", false, 3},
        {"1.5D2,", 2, true, 0, 150, "", false, 6},
        {",7", 1, true, 0, 0, "", false, 1},           // empty field
        {"", 1, false, 0, 0, "", false, 0},            // end of text: nothing read
        {"-3;", 1, true, -3, 0, "", false, 3},         // record delimiter ends a field
        {"3H,;a,5", 3, true, 0, 0, ",;a", true, 6},    // delimiters inside the string
        {"4Hab", 3, true, 0, 0, "ab", true, 4},        // the text ends at the bytes read
        {"12,", 3, true, 0, 0, "", false, 3},          // no H: no string
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t pos = 0;
        std::int32_t i = -1;
        double r = -1;
        std::string s = "x";
        bool present = true;
        EXPECT_EQ(IgesNextParameter(c.text, pos, ',', ';', c.kind, i, r, s, present), c.read);
        EXPECT_EQ(i, c.integer);
        EXPECT_DOUBLE_EQ(r, c.real);
        EXPECT_EQ(s, c.string);
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(pos, c.after);
    }
}

// A degree 19 spline (20 control points on a line) and the same of degree 20.
std::string Spline(int degree) {
    const int k = degree;  // k + 1 control points
    std::string s = std::to_string(k) + "," + std::to_string(degree) + ",0,0,1,0";
    for (int i = 0; i <= degree; ++i) s += ",0";
    for (int i = 0; i <= degree; ++i) s += ",1";
    for (int i = 0; i <= k; ++i) s += ",1";
    for (int i = 0; i <= k; ++i) s += "," + std::to_string(i) + ",0,0";
    return s + ",0,1";
}

TEST_F(IgesFixture, SplineDegreeLimitRefusesOnlyThatEntity) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ReadText(IgesText({{126, Spline(19)}, {126, Spline(20)}, {116, "1,2,3"}})), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" ERROR maximum degree for NSPLINE  = 20"), std::string::npos);
    ASSERT_EQ(Kinds(), (std::map<int, int>{{kItemSpline, 1}, {kItemPoint, 1}}));
    const auto* s = static_cast<ItSpline*>(First(kItemSpline)->record);
    EXPECT_EQ(s->degree, 19);
    KitVec p, t;
    CurvePointTangent(kItemSpline, s, 0.5, p, t);
    EXPECT_NEAR(p.x, 9.5, 1e-3);
}

TEST_F(IgesFixture, HostileEntitiesAreSkippedOneByOne) {
    std::vector<IgesEntity> entities = {
        {102, "2,999,-5"},                 // members outside the directory
        {110, "1,2"},                      // too few parameters
        {126, "2000000000,3,0,0,1,0,1,2"}, // counts far beyond the text
        {106, "2,100000000,1,2,3"},        // point count beyond the text
        {144, "77,1,0,1"},                 // surface pointer outside
        {116, "1,1,1", 0, 9999},           // matrix pointer outside: the point stays
        {116, "4,5,6", -3},                // negative level keeps its items
    };
    // A trimmed surface whose loop is a chain of composites each holding the next, deeper
    // than curves may nest: the loop is refused, the surface kept.
    const int surface = int(entities.size());
    entities.push_back({128, testing::FlatPatch(1, 10, 0), 0, 0, 0, 1});
    const int chain = int(entities.size());
    for (int i = 0; i < 40; ++i) entities.push_back({102, "1," + std::to_string(2 * (chain + i + 1) + 1), 0, 0, 0, 1});
    entities.push_back({110, "0,0,0,1,1,0", 0, 0, 0, 1});
    const int curve = int(entities.size());
    entities.push_back({142, "1," + std::to_string(2 * surface + 1) + "," + std::to_string(2 * chain + 1) + ",0,1",
                        0, 0, 0, 1});
    entities.push_back({144, std::to_string(2 * surface + 1) + ",1,0," + std::to_string(2 * curve + 1)});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ReadText(IgesText(entities)), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Kinds(), (std::map<int, int>{{kItemPoint, 2}, {kItemBounded, 1}}));
    EXPECT_EQ(static_cast<ItBounded*>(First(kItemBounded)->record)->loopCount, 0);
    // The matrix pointer outside the directory leaves the point where it was.
    EXPECT_FLOAT_EQ(static_cast<ItPoint*>(First(kItemPoint)->record)->p.x, 1.0f);
    // A negative level keeps its item and marks no level flag.
    EXPECT_EQ(First(kItemPoint, 1)->level, -3);
    int flags = 0;
    for (std::uint16_t flag : slot.levels) flags += flag;
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(slot.levels[0], 1);
}

// Ruled surfaces each naming the next one as both their curves: within the depth limit this
// is 2^32 reads unless shared references are budgeted. Reading stops, what came before stays.
TEST_F(IgesFixture, EntitiesNamingTheNextTwiceStopReading) {
    std::vector<IgesEntity> entities = {{116, "1,2,3"}};
    const int chain = int(entities.size());
    for (int i = 0; i < 40; ++i) {
        const std::string next = std::to_string(2 * (chain + i + 1) + 1);
        entities.push_back({118, next + "," + next + ",0", 0, 0, 0, i == 0 ? 0 : 1});
    }
    entities.push_back({110, "0,0,0,1,1,0", 0, 0, 0, 1});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ReadText(IgesText(entities)), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" IGES ERROR too many references, reading stopped"), std::string::npos);
    EXPECT_EQ(Kinds(), (std::map<int, int>{{kItemPoint, 1}}));
}

TEST_F(IgesFixture, RefusedAllocationSkipsEntitiesWithTheirText) {
    const std::string text = Slurp(kData + "entities.igs");
    int left = 3;
    KitSetAllocGuard([&](std::size_t) { return left-- <= 0; });
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ReadText(text), 0);
    ::testing::internal::GetCapturedStdout();
    KitSetAllocGuard({});
    EXPECT_LT(slot.itemCount, 12);
    EXPECT_NE(std::string(KitMessageBuffer).find("ERREUR d allocation ENTITE"), std::string::npos);
}

}  // namespace
}  // namespace control::sim
