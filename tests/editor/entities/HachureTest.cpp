#include "editor/entities/Hachure.h"

#include "platform/base/Archive.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Seg {
    double x0, y0, x1, y1;
};

std::vector<Seg> Segments(CHachure& h)
{
    if (h.GetDisplayCache() == nullptr)
        h.BuildDisplayCache();
    std::vector<Seg> out;
    const CCacheAffichage& c = *h.GetDisplayCache();
    for (int g = 0; g < c.GetGroupCount(); ++g) {
        EXPECT_EQ(c.GetGroup(g).GetPolylineCount(), 1);
        const CachePolyline& pl = c.GetGroup(g).polylines[0];
        EXPECT_EQ(pl.kind, 1);
        EXPECT_EQ(pl.GetPointCount(), 2);
        out.push_back({pl.GetPoint(0)[0], pl.GetPoint(0)[1], pl.GetPoint(1)[0], pl.GetPoint(1)[1]});
    }
    return out;
}

void AddSquare(CHachure& h, double x0, double y0, double x1, double y1)
{
    const double p[] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0, x0, y0, 0};
    h.AddLoop(5, p);
}

TEST(Hachure, NewHatchingHasTheDefaults)
{
    CHachure h;
    EXPECT_EQ(h.GetType(), kEntHachure);
    EXPECT_EQ(h.GetSpacing(), 1.0);
    EXPECT_EQ(h.GetAngle(), 45.0);
    EXPECT_EQ(h.GetViewType(), 0);
    EXPECT_EQ(h.GetLoopCount(), 0);
    EXPECT_EQ(h.GetDataSize(), 24);
}

TEST(Hachure, SquareAtAngleZeroHatchesTheBottomEdgeNotTheTop)
{
    CHachure h;
    AddSquare(h, 0, 0, 10, 10);
    h.SetAngle(0.0);
    const auto segs = Segments(h);
    ASSERT_EQ(segs.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(segs[i].x0, 0.0, 1e-12);
        EXPECT_NEAR(segs[i].x1, 10.0, 1e-12);
        EXPECT_NEAR(segs[i].y0, i, 1e-12);
        EXPECT_NEAR(segs[i].y1, i, 1e-12);
    }
    EXPECT_EQ(h.GetDisplayCache()->GetSize(), 16 + 10 * (4 + 8 + 48));
}

TEST(Hachure, InnerLoopIsAHole)
{
    CHachure h;
    AddSquare(h, 0, 0, 10, 10);
    AddSquare(h, 3, 3, 7, 7);
    h.SetAngle(0.0);
    const auto segs = Segments(h);
    ASSERT_EQ(segs.size(), 14u);
    size_t k = 0;
    for (int y = 0; y < 10; ++y) {
        if (y >= 3 && y <= 6) {
            EXPECT_NEAR(segs[k].x0, 0, 1e-12);
            EXPECT_NEAR(segs[k].x1, 3, 1e-12);
            EXPECT_NEAR(segs[k + 1].x0, 7, 1e-12);
            EXPECT_NEAR(segs[k + 1].x1, 10, 1e-12);
            EXPECT_NEAR(segs[k + 1].y0, y, 1e-12);
            k += 2;
        } else {
            EXPECT_NEAR(segs[k].x0, 0, 1e-12);
            EXPECT_NEAR(segs[k].x1, 10, 1e-12);
            ++k;
        }
    }
}

TEST(Hachure, OpenLoopLeavesTheOddCrossingOut)
{
    // The square without its closing left edge: each line crosses the right
    // edge only, once, and gives nothing.
    CHachure h;
    const double p[] = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0};
    h.AddLoop(4, p);
    h.SetAngle(0.0);
    EXPECT_TRUE(Segments(h).empty());
    // A triangle missing one side against a closed square: lines crossing
    // three edges drop their last crossing.
    CHachure t;
    AddSquare(t, 0, 0, 10, 10);
    const double v[] = {20, 0, 0, 30, 5, 0, 20, 10, 0};
    t.AddLoop(3, v);
    t.SetAngle(0.0);
    for (const Seg& s : Segments(t)) {
        EXPECT_NEAR(s.x0, 0, 1e-12);
        EXPECT_NEAR(s.x1, 10, 1e-12);
    }
}

TEST(Hachure, DefaultHatchingRunsAtFortyFiveDegreesOneMillimetreApart)
{
    CHachure h;
    AddSquare(h, 0, 0, 10, 10);
    const auto segs = Segments(h);
    const double c = std::cos(M_PI / 4), s = std::sin(M_PI / 4);
    for (size_t i = 0; i < segs.size(); ++i) {
        const double dx = segs[i].x1 - segs[i].x0, dy = segs[i].y1 - segs[i].y0;
        EXPECT_NEAR(std::atan2(dy, dx), M_PI / 4, 1e-9);
        // Offset across the lines (v) is a whole number of millimetres.
        const double v = c * segs[i].y0 - s * segs[i].x0;
        EXPECT_NEAR(v, std::round(v), 1e-9);
        for (double x : {segs[i].x0, segs[i].x1})
            EXPECT_TRUE(x > -1e-9 && x < 10 + 1e-9);
    }
    // The square spans v = -7.07 ... 7.07: the lines v = -7 ... 7.
    EXPECT_EQ(segs.size(), 15u);
}

TEST(Hachure, TransformTurnsTheBoundaryNotTheAngle)
{
    CHachure h;
    AddSquare(h, 0, 0, 10, 10);
    h.SetAngle(0.0);
    Segments(h);
    const double date = h.GetDate();
    const double rot[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    h.Transform(rot);
    EXPECT_EQ(h.GetDisplayCache(), nullptr);
    EXPECT_EQ(h.GetAngle(), 0.0);
    EXPECT_EQ(h.GetDate(), date);
    EXPECT_EQ(h.GetLoops()[0].points[3], 0.0);   // (10, 0) -> (0, 10)
    EXPECT_EQ(h.GetLoops()[0].points[4], 10.0);
    for (const Seg& s : Segments(h))
        EXPECT_NEAR(s.y0, s.y1, 1e-12);  // still horizontal lines
}

TEST(Hachure, SettersDropTheCacheOnlyOnChange)
{
    CHachure h;
    AddSquare(h, 0, 0, 10, 10);
    Segments(h);
    h.SetSpacing(1.0);
    h.SetAngle(45.0);
    EXPECT_NE(h.GetDisplayCache(), nullptr);
    h.SetSpacing(2.0);
    EXPECT_EQ(h.GetDisplayCache(), nullptr);
    Segments(h);
    h.SetAngle(30.0);
    EXPECT_EQ(h.GetDisplayCache(), nullptr);
    Segments(h);
    HatchLoop loop;
    loop.count = 2;
    loop.points = {0, 0, 0, 1, 1, 0};
    h.SetLoops(1, &loop);
    EXPECT_EQ(h.GetDisplayCache(), nullptr);
    EXPECT_EQ(h.GetLoopCount(), 1);
}

TEST(Hachure, NoPointsGiveAnEmptyCacheAndKeepTheExtents)
{
    CHachure h;
    h.GetExtents()[0] = 5.0;
    h.ComputeExtents();
    ASSERT_NE(h.GetDisplayCache(), nullptr);
    EXPECT_EQ(h.GetDisplayCache()->GetGroupCount(), 0);
    EXPECT_EQ(h.GetDisplayCache()->GetSize(), 16);
    EXPECT_EQ(h.GetExtents()[0], 5.0);
}

TEST(Hachure, HostileSpacingsAreRefused)
{
    // Too many scan lines (a spacing of 1e-12 over 10 mm would be 1e13
    // lines, which would hang the test), no spacing, a negative or
    // non-finite one: nothing is hatched.
    for (double spacing : {1e-12, 1e-6, 0.0, -1.0, std::nan(""), double(INFINITY)}) {
        CHachure h;
        AddSquare(h, 0, 0, 10, 10);
        h.SetSpacing(spacing);
        EXPECT_TRUE(Segments(h).empty()) << spacing;
    }
    // The dense ones are refused, so the document can say why.
    for (double spacing : {1e-12, 1e-6}) {
        CHachure h;
        AddSquare(h, 0, 0, 10, 10);
        h.SetSpacing(spacing);
        Segments(h);
        EXPECT_TRUE(h.IsRefused()) << spacing;
    }
    // Far from the origin, a spacing below v's precision would end the scan
    // after a line or two: the hatching is refused rather than cut short.
    CHachure far;
    AddSquare(far, 1e17, 1e17, 1e17 + 1e4, 1e17 + 1e4);
    far.SetAngle(0.0);
    far.SetSpacing(1.0);
    EXPECT_TRUE(Segments(far).empty());
    EXPECT_TRUE(far.IsRefused());
    // Ten thousand lines are hatched (the scan accumulates the spacing, so
    // the last one may fall just below the top edge).
    CHachure fine;
    AddSquare(fine, 0, 0, 10, 10);
    fine.SetAngle(0.0);
    fine.SetSpacing(0.001);
    const size_t lines = Segments(fine).size();
    EXPECT_TRUE(lines == 10000u || lines == 10001u) << lines;
}

// A comb of `teeth` teeth 1 mm wide, `height` mm high: every horizontal
// scan line through the teeth gives one segment per tooth.
void AddComb(CHachure& h, int teeth, double height)
{
    std::vector<double> p;
    auto add = [&p](double x, double y) { p.insert(p.end(), {x, y, 0.0}); };
    add(0, -1);
    for (int k = 0; k < teeth; ++k) {
        add(2.0 * k, height);
        add(2.0 * k + 1, height);
        add(2.0 * k + 1, 0);
        add(2.0 * k + 2, 0);
    }
    add(2.0 * teeth, -1);
    add(0, -1);
    h.AddLoop(static_cast<int>(p.size() / 3), p.data());
}

TEST(Hachure, PastTheSegmentCapTheHatchingIsRefusedWhole)
{
    // 20 teeth over 60000 scan lines need 1.2 million segments.
    CHachure dense;
    AddComb(dense, 20, 60.0);
    dense.SetAngle(0.0);
    dense.SetSpacing(0.001);
    EXPECT_TRUE(Segments(dense).empty());
    EXPECT_TRUE(dense.IsRefused());

    // The same comb hatched more coarsely: every line through the teeth has
    // its 20 segments, the one below them its single segment.
    CHachure coarse;
    AddComb(coarse, 20, 60.0);
    coarse.SetAngle(0.0);
    coarse.SetSpacing(1.0);
    const auto segs = Segments(coarse);
    EXPECT_FALSE(coarse.IsRefused());
    EXPECT_EQ(segs.size(), 1u + 20u * 60u);  // y = -1, then 0 to 59
}

TEST(Hachure, RecordRoundTripsAndRefusesHostileCounts)
{
    CHachure h;
    h.SetViewType(2);
    AddSquare(h, 0, 0, 10, 10);
    const double tri[] = {1, 1, 1, 2, 1, 1, 1, 2, 1};
    h.AddLoop(3, tri);
    h.SetSpacing(2.5);
    h.SetAngle(30.0);
    EXPECT_EQ(h.GetDataSize(), 24 + (4 + 120) + (4 + 72));
    platform::Archive out;
    h.SerializeData(out, 3, 0);
    ASSERT_EQ(static_cast<int>(out.Size()), h.GetDataSize());

    CHachure back;
    platform::Archive in(out.Bytes());
    back.SerializeData(in, 3, 0);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(back.GetViewType(), 2);
    ASSERT_EQ(back.GetLoopCount(), 2);
    EXPECT_EQ(back.GetLoops()[1].count, 3);
    EXPECT_EQ(back.GetLoops()[1].points, std::vector<double>(tri, tri + 9));
    EXPECT_EQ(back.GetSpacing(), 2.5);
    EXPECT_EQ(back.GetAngle(), 30.0);

    // Hostile loop and point counts, and every truncation.
    const auto bytes = out.Bytes();
    for (auto [offset, value] : {std::pair{4, 0x7FFFFFFF}, {4, -1}, {4, 3}, {8, 0x40000000},
                                 {8, -2}, {8, 6}}) {
        auto bad = bytes;
        std::memcpy(&bad[offset], &value, 4);
        CHachure r;
        platform::Archive bin(bad);
        r.SerializeData(bin, 3, 0);
        EXPECT_TRUE(bin.Failed()) << offset << " " << value;
        EXPECT_EQ(r.GetLoopCount(), 0);
    }
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        CHachure r;
        platform::Archive bin(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
        r.SerializeData(bin, 3, 0);
        EXPECT_TRUE(bin.Failed()) << cut;
    }
}

TEST(Hachure, RecordIsOneChunkAndIsReadBack)
{
    CHachure h;
    AddSquare(h, 0, 0, 10, 10);
    h.ComputeExtents();
    platform::Archive ar;
    h.SerializeRecord(ar, 3, 0);
    EXPECT_EQ(static_cast<int>(ar.Size()), 100 + 4 + 8 + h.GetDataSize());
    platform::Archive in(ar.Bytes());
    auto back = CEntite::ReadRecord(in, 3, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetType(), kEntHachure);
    EXPECT_EQ(static_cast<CHachure&>(*back).GetLoopCount(), 1);
}

TEST(Hachure, GdiDrawsTheLinesInTheLineType)
{
    for (int lineType : {0, 1}) {
        CHachure h;
        AddSquare(h, 5, 5, 45, 45);
        h.SetAngle(0.0);
        h.SetSpacing(10.0);
        h.SetLineType(lineType);
        h.SetThickness(0.5);
        platform::gfx::ImageDC dc(100, 100);
        DeviceTransform t;
        t.m0 = 2.0;
        t.m5 = -2.0;
        t.m7 = 99.0;
        h.DrawGDI(dc, t);
        // The scan line y = 10 mm is device row 79; count its ink.
        int ink = 0;
        for (int x = 0; x < 100; ++x)
            ink += dc.PixelAt(x, 79) != 0xFFFFFF ? 1 : 0;
        EXPECT_EQ(dc.PixelAt(5, 79), 0xFFFFFFu) << lineType;  // left of the boundary
        if (lineType == 0) {
            EXPECT_GE(ink, 78);
        }
        else
            EXPECT_TRUE(ink > 20 && ink < 75) << ink;  // dashed
    }
}

}  // namespace
