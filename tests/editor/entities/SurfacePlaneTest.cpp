/*
 * Checks a planar surface given by corner points and trimmed by closed loops in (u, v): how the
 * loops are oriented, stored, outlined and drawn. The loops stay in parameter space, and the
 * corners turn them into world points when extents, polylines or drawings are asked for. The
 * outlines are kept in a display cache, so a change of corners or loops has to renew it. Archive
 * tests write a surface, read it back and then patch single counts to see the read refused. One
 * test edits a tolerance in the shared profile and removes it again at the end.
 */
#include "OwnProfileDir.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Palette.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/SurfacePlane.h"
#include "platform/base/Archive.h"
#include "platform/profile/Profile.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gfx = platform::gfx;

namespace {

TrimPolyline Loop(std::vector<double> uv)
{
    TrimPolyline t;
    t.SetPoints(static_cast<int>(uv.size() / 2), uv.data());
    return t;
}

// The square [a, b] x [a, b], clockwise or counter-clockwise, closed.
TrimPolyline Square(double a, double b, bool clockwise)
{
    // With u to the right and v upwards, going up first is clockwise and going right first is
    // counter-clockwise. Both forms start and end at (a, a).
    if (clockwise)
        return Loop({a, a, a, b, b, b, b, a, a, a});
    return Loop({a, a, b, a, b, b, a, b, a, a});
}

// Compares the points one by one and exactly, so the same outline started from another corner
// counts as different. The tests thus fix the order of the points as well as the direction.
bool SameLoop(const TrimPolyline& x, const TrimPolyline& y) { return x.points == y.points; }

TrimPolyline Reversed(const TrimPolyline& t)
{
    // Because a closed loop ends on its first point, the reversed copy starts at the same corner
    // as the original.
    TrimPolyline r;
    for (int i = t.GetPointCount() - 1; i >= 0; --i)
        r.points.insert(r.points.end(), t.GetPoint(i), t.GetPoint(i) + 2);
    return r;
}

TEST(OrientTrimLoops, OuterBoundariesCounterClockwiseHolesClockwise)
{
    struct Case {
        const char* name;
        std::vector<TrimPolyline> loops;
        std::vector<bool> reversed;
    };
    // The direction follows the nesting depth: an even depth must end counter-clockwise, an odd
    // one clockwise. For three nested clockwise squares the first and third are turned and the
    // middle one is kept. The result does not depend on the order in which the loops are listed.
    const Case cases[] = {
        {"clockwise square alone", {Square(0, 1, true)}, {true}},
        {"counter-clockwise square alone", {Square(0, 1, false)}, {false}},
        {"square with a square inside, both counter-clockwise",
         {Square(0, 1, false), Square(0.25, 0.75, false)},
         {false, true}},
        {"three nested squares, all clockwise",
         {Square(0, 1, true), Square(0.2, 0.8, true), Square(0.4, 0.6, true)},
         {true, false, true}},
        {"hole listed before its boundary",
         {Square(0.25, 0.75, false), Square(0, 1, true)},
         {true, true}},
        // Two islands side by side: the scan line of the first does not meet
        // the second, which is oriented on a pass of its own.
        {"two separate outer loops",
         {Square(0, 1, true), Loop({3, 0, 3, 1, 4, 1, 4, 0, 3, 0})},
         {true, true}},
        // All points on one u: no crossing at all, the order is kept.
        {"degenerate vertical loop", {Loop({0.5, 0, 0.5, 1, 0.5, 0})}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrimPolyline> loops = c.loops;
        // The loops are turned in place, hence the working copy; c.loops keeps the input from
        // which the expected order is built.
        ASSERT_EQ(OrientTrimLoops(static_cast<int>(loops.size()), loops.data()), 0);
        for (size_t i = 0; i < loops.size(); ++i) {
            const TrimPolyline expected = c.reversed[i] ? Reversed(c.loops[i]) : c.loops[i];
            EXPECT_TRUE(SameLoop(loops[i], expected)) << "loop " << i;
        }
    }
    EXPECT_EQ(OrientTrimLoops(0, nullptr), 0);
    // No loops at all, with a null pointer, and a loop without points both count as success.
    TrimPolyline empty;
    EXPECT_EQ(OrientTrimLoops(1, &empty), 0);
}

TEST(SurfacePlane, NewPlaneDefaultsAndChunkSize)
{
    CSurfacePlane p;
    EXPECT_EQ(p.GetType(), kEntSurfacePlane);
    double c[12];
    p.GetCorners(c);
    // The corners are the origin, the end of the v side, the end of the u side and the opposite
    // corner. Confusing the second and third would swap u and v in the outlines.
    const double expected[12] = {0, 0, 0, 0, 100, 0, 100, 0, 0, 100, 100, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(c[i], expected[i]) << i;
    const double* r = p.GetParameterRange();
    EXPECT_EQ(r[0], 0.0);
    EXPECT_EQ(r[1], 1.0);
    EXPECT_EQ(r[2], 0.0);
    EXPECT_EQ(r[3], 1.0);
    EXPECT_EQ(p.GetTrimLoopCount(), 0);
    // Twelve corner coordinates (96 bytes), four range values (32) and a 32-bit loop count make
    // 132.
    EXPECT_EQ(p.GetDataSize(), 132);
    platform::Archive ar;
    p.SerializeData(ar, 5, 0);
    EXPECT_EQ(ar.Size(), 132u);

    // Each loop of n points adds 4 + 16 n.
    const TrimPolyline loops[2] = {Square(0, 1, false), Loop({0.1, 0.1, 0.2, 0.2})};
    p.SetTrimLoops(2, loops);
    EXPECT_EQ(p.GetDataSize(), 132 + (4 + 16 * 5) + (4 + 16 * 2));
    platform::Archive ar2;
    p.SerializeData(ar2, 5, 0);
    EXPECT_EQ(static_cast<int>(ar2.Size()), p.GetDataSize());
}

TEST(SurfacePlane, RecordRoundTrip)
{
    CSurfacePlane p;
    // The corner and range values are mostly distinct, and the fourth corner does not close a
    // parallelogram, so mixed-up fields show and a recomputed corner would not pass for the stored
    // one.
    const double corners[12] = {1, 2, 3, 1, 52, 3, 41, 2, 3, 41, 52, 4};
    p.SetCorners(corners);
    const double range[4] = {-1, 2, 0.5, 0.75};
    p.SetParameterRange(range);
    const TrimPolyline loops[2] = {Square(0, 1, false), Square(0.25, 0.5, true)};
    p.SetTrimLoops(2, loops);
    p.SetColour(4);
    p.SetLayer(2);

    platform::Archive out;
    p.SerializeRecord(out, 5, 0);
    // Two loops of five points make the data 132 + 2 * 84 = 300 bytes and the whole record 412.
    EXPECT_EQ(static_cast<int>(out.Size()), 100 + 4 + 8 + p.GetDataSize());
    platform::Archive in(out.Bytes());
    std::unique_ptr<CEntite> read = CEntite::ReadRecord(in, 5, 0);
    ASSERT_TRUE(read);
    ASSERT_FALSE(in.Failed());
    auto* back = dynamic_cast<CSurfacePlane*>(read.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetColour(), 4);
    EXPECT_EQ(back->GetLayer(), 2);
    double c[12];
    back->GetCorners(c);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(c[i], corners[i]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back->GetParameterRange()[i], range[i]);
    ASSERT_EQ(back->GetTrimLoopCount(), 2);
    EXPECT_TRUE(SameLoop(back->GetTrimLoops()[0], loops[0]));
    EXPECT_TRUE(SameLoop(back->GetTrimLoops()[1], loops[1]));
    // The record stores no display cache for this type.
    EXPECT_EQ(back->GetDisplayCache(), nullptr);
    platform::Archive again;
    back->SerializeRecord(again, 5, 0);
    EXPECT_EQ(again.Bytes(), out.Bytes());
}

TEST(SurfacePlane, HostileLoopCountsAreRefused)
{
    CSurfacePlane p;
    const TrimPolyline loop = Square(0, 1, false);
    p.SetTrimLoops(1, &loop);
    platform::Archive out;
    p.SerializeData(out, 5, 0);
    const std::vector<std::uint8_t> good = out.Bytes();

    // Overwrites four bytes of a good chunk. Offset 128 is the loop count, after 96 bytes of
    // corners and 32 of range; offset 132 is the point count of the first loop.
    auto patched = [&good](size_t at, std::int32_t v) {
        std::vector<std::uint8_t> b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"loop count beyond the bytes", patched(128, 1000000)},
        {"negative loop count", patched(128, -1)},
        {"point count beyond the bytes", patched(132, 0x7FFFFFFF)},
        {"negative point count", patched(132, -5)},
        {"truncated points", std::vector<std::uint8_t>(good.begin(), good.end() - 8)},
        {"truncated corners", std::vector<std::uint8_t>(good.begin(), good.begin() + 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurfacePlane q;
        platform::Archive in(c.bytes);
        q.SerializeData(in, 5, 0);
        EXPECT_TRUE(in.Failed());
        EXPECT_EQ(q.GetTrimLoopCount(), 0);
    }
    // The unpatched bytes must still load, which shows that the refusals above come from the
    // patches and not from the chunk itself.
    CSurfacePlane q;
    platform::Archive in(good);
    q.SerializeData(in, 5, 0);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(q.GetTrimLoopCount(), 1);
}

TEST(SurfacePlane, CacheExtentsAndPolylinesUseTheParallelogram)
{
    CSurfacePlane p;
    // c3 does not complete the parallelogram: the outlines ignore it.
    const double corners[12] = {10, 20, 5, 10, 60, 5, 110, 20, 5, 500, 500, 500};
    p.SetCorners(corners);
    const TrimPolyline loops[2] = {Square(0, 1, false), Loop({0.5, 0.5, 0.5, 0.75, 0.5, 0.5})};
    // Points come from the first three corners as c0 + u * (c2 - c0) + v * (c1 - c0). The 500s of
    // the fourth corner must therefore not appear in the extents, which stay 10 to 110 and 20 to
    // 60.
    p.SetTrimLoops(2, loops);
    EXPECT_EQ(p.GetDisplayCache(), nullptr);
    p.ComputeExtents();
    const CCacheAffichage* cache = p.GetDisplayCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetGroupCount(), 2);
    // 16 for the cache, 4 per group, 8 per polyline and 24 per point: 16 + 8 + 128 + 80 = 232.
    EXPECT_EQ(cache->GetSize(), 16 + 4 * 2 + (8 + 24 * 5) + (8 + 24 * 3));
    const double* e = p.GetExtents();
    EXPECT_DOUBLE_EQ(e[0], 10);
    EXPECT_DOUBLE_EQ(e[1], 110);
    EXPECT_DOUBLE_EQ(e[2], 20);
    EXPECT_DOUBLE_EQ(e[3], 60);
    EXPECT_DOUBLE_EQ(e[4], 5);
    EXPECT_DOUBLE_EQ(e[5], 5);

    std::unique_ptr<CPolyligne> line = p.TrimLoopToPolyline(1);
    ASSERT_TRUE(line);
    ASSERT_EQ(line->GetPointCount(), 3);
    EXPECT_DOUBLE_EQ(line->GetPoints()[3], 60);   // u 0.5 -> x 10 + 0.5 * 100
    EXPECT_DOUBLE_EQ(line->GetPoints()[4], 50);   // v 0.75 -> y 20 + 0.75 * 40
    EXPECT_DOUBLE_EQ(line->GetPoints()[5], 5);
    EXPECT_FALSE(p.TrimLoopToPolyline(2));
    EXPECT_FALSE(p.TrimLoopToPolyline(-1));

    // Without loops the extents stay as they were.
    CSurfacePlane bare;
    // GetExtents gives access to the stored values, so a mark of 7 can be planted to see whether
    // ComputeExtents overwrites it.
    bare.GetExtents()[1] = 7;
    bare.ComputeExtents();
    EXPECT_EQ(bare.GetExtents()[1], 7);
}

TEST(SurfacePlane, TranslationMovesCornersNotLoops)
{
    CSurfacePlane p;
    const TrimPolyline loop = Square(0.25, 0.75, false);
    p.SetTrimLoops(1, &loop);
    // With the date put to 0, a later value above 0 shows that Transform has stamped it.
    p.SetDate(0);
    p.ComputeExtents();
    ASSERT_NE(p.GetDisplayCache(), nullptr);
    const double m[16] = {1, 0, 0, 5, 0, 1, 0, -10, 0, 0, 1, 2, 0, 0, 0, 1};
    EXPECT_EQ(p.Transform(m), 0);
    EXPECT_GT(p.GetDate(), 0.0);
    EXPECT_EQ(p.GetDisplayCache(), nullptr);  // dropped: the next draw follows the corners
    double c[12];
    p.GetCorners(c);
    EXPECT_EQ(c[0], 5);
    EXPECT_EQ(c[1], -10);
    EXPECT_EQ(c[2], 2);
    EXPECT_EQ(c[9], 105);
    EXPECT_EQ(c[10], 90);
    EXPECT_TRUE(SameLoop(p.GetTrimLoops()[0], loop));
    p.ComputeExtents();
    // The loop still spans 0.25 to 0.75 of the 100 mm sides, now from (5, -10): x runs from 30 to
    // 80 and y from 15 to 65.
    EXPECT_DOUBLE_EQ(p.GetExtents()[0], 30);
    EXPECT_DOUBLE_EQ(p.GetExtents()[1], 80);
    EXPECT_DOUBLE_EQ(p.GetExtents()[2], 15);
    EXPECT_DOUBLE_EQ(p.GetExtents()[3], 65);
}

TEST(SurfacePlane, SettersTouchTheDateAndRenewTheOutlines)
{
    CSurfacePlane p;
    const double corners[12] = {0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 10, 0};
    p.SetCorners(corners);
    EXPECT_GT(p.GetDate(), 0.0);
    const TrimPolyline loop = Square(0, 1, false);
    p.SetDate(0);
    p.SetTrimLoops(1, &loop);
    EXPECT_GT(p.GetDate(), 0.0);
    p.ComputeExtents();
    EXPECT_EQ(p.GetExtents()[1], 10);
    // A drawn plane given new corners or loops shows them at the next draw.
    const double bigger[12] = {0, 0, 0, 0, 20, 0, 20, 0, 0, 20, 20, 0};
    p.SetCorners(bigger);
    p.ComputeExtents();
    EXPECT_EQ(p.GetExtents()[1], 20);
    // Half of the 20 mm side brings the extent back to 10. A stale cache would still report 20.
    const TrimPolyline half = Square(0, 0.5, false);
    p.SetTrimLoops(1, &half);
    p.ComputeExtents();
    EXPECT_EQ(p.GetExtents()[1], 10);
}

TEST(SurfacePlane, ParametricToleranceIsReadAtEveryCall)
{
    CaoAppServices& app = GetCaoAppServices();
    // Removing the value first makes the default of 2.0 visible whatever an earlier test has
    // written.
    app.GetProfile().DeleteValue("Preferences\\Avances", "ParametricTolerance");
    EXPECT_EQ(CSurfacePlane::ReadParametricTolerance(), 2.0);
    ASSERT_TRUE(app.WriteProfileString("Preferences\\Avances", "ParametricTolerance", "0.5"));
    EXPECT_EQ(CSurfacePlane::ReadParametricTolerance(), 0.5);
    ASSERT_TRUE(app.WriteProfileString("Preferences\\Avances", "ParametricTolerance", "x"));
    EXPECT_EQ(CSurfacePlane::ReadParametricTolerance(), 0.0);
    // Never a tolerance no computation can use.
    for (const char* text : {"nan", "-inf", "1e999"}) {
        // These texts stand for values that are not finite, 1e999 because it is too large for a
        // double. They must give 0.0, like text that is no number.
        ASSERT_TRUE(app.WriteProfileString("Preferences\\Avances", "ParametricTolerance", text));
        EXPECT_EQ(CSurfacePlane::ReadParametricTolerance(), 0.0) << text;
    }
    app.GetProfile().DeleteValue("Preferences\\Avances", "ParametricTolerance");
}

TEST(SurfacePlane, GdiDrawsTheLoopOutlinesInTheLineType)
{
    PaletteReset();
    CSurfacePlane p;
    const TrimPolyline loop = Square(0.2, 0.8, false);
    p.SetTrimLoops(1, &loop);
    p.SetColour(1);
    p.SetThickness(3.0);
    DeviceTransform t;  // 1 device unit per mm
    gfx::ImageDC dc(120, 120);
    p.DrawGDI(dc, t);
    const gfx::COLORREF red = gfx::RGB(255, 0, 0);
    EXPECT_EQ(dc.PixelAt(50, 20), red);   // bottom edge v = 0.2 -> y 20
    EXPECT_EQ(dc.PixelAt(80, 50), red);   // right edge
    EXPECT_EQ(dc.PixelAt(50, 50), gfx::RGB(255, 255, 255));  // inside: no fill
    EXPECT_EQ(dc.PixelAt(10, 10), gfx::RGB(255, 255, 255));

    // Dashed: gaps appear along the edge.
    p.SetLineType(1);
    p.SetThickness(2.0);
    gfx::ImageDC dashed(120, 120);
    p.DrawGDI(dashed, t);
    int lit = 0, blank = 0;
    // Counts along the bottom edge between the corners at 20 and 80 but clear of them, where the
    // side lines would add lit pixels of their own.
    for (int x = 22; x < 78; ++x)
        (dashed.PixelAt(x, 20) == red ? lit : blank)++;
    EXPECT_GT(lit, 0);
    EXPECT_GT(blank, 0);
}

}  // namespace
