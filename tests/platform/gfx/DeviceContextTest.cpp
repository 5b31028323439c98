/*
 * Draws on small in-memory surfaces through a GDI-style context, then reads the pixels back to pin
 * down which ones each call covers. The drawing calls depend on state held by the context (pen,
 * brush, font, mapping, mix mode, current position), so a test selects that state first and draws
 * afterwards. PixelAt reads by device pixel whatever the mapping, and the helpers build on it to
 * turn a surface into lists of rows or columns, a count or a bounding box. The last test draws
 * through a caller's QPainter instead of an image of its own.
 */
#include "platform/gfx/DeviceContext.h"
#include "platform/gfx/QtDC.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <filesystem>
#include <string>

#include <unistd.h>
#include <vector>

namespace gfx = platform::gfx;
using gfx::COLORREF;
using gfx::POINT;
using gfx::RGB;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// `extra` carries the cap and join flags. With none given the pen has round caps, which the
// zero-length line test relies on when it passes a join flag alone.
gfx::Pen GeometricPen(int width, std::uint32_t extra, COLORREF colour = kBlack) {
    return gfx::ExtCreatePen(gfx::PS_GEOMETRIC | extra, width, gfx::LOGBRUSH{gfx::BS_SOLID, colour, 0});
}

// Rows of column x (inclusive range y0..y1) whose pixel has the colour.
std::vector<int> RowsWith(const gfx::ImageDC& dc, int x, int y0, int y1, COLORREF colour) {
    std::vector<int> rows;
    for (int y = y0; y <= y1; ++y)
        if (dc.PixelAt(x, y) == colour) rows.push_back(y);
    return rows;
}

// The columns come out in ascending order, so front() and back() are the leftmost and rightmost
// hits, and equality with a Range also proves that there is no gap.
std::vector<int> ColsWith(const gfx::ImageDC& dc, int y, int x0, int x1, COLORREF colour) {
    std::vector<int> cols;
    for (int x = x0; x <= x1; ++x)
        if (dc.PixelAt(x, y) == colour) cols.push_back(x);
    return cols;
}

// Zero means that the surface is entirely of this colour, but a surface of size zero gives zero as
// well, so check the size apart where it matters.
int CountNot(const gfx::ImageDC& dc, COLORREF colour) {
    int n = 0;
    for (int y = 0; y < dc.Height(); ++y)
        for (int x = 0; x < dc.Width(); ++x)
            if (dc.PixelAt(x, y) != colour) ++n;
    return n;
}

// Both ends are included: Range(18, 22) holds five values, the rows of a pen of width 5.
std::vector<int> Range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(ImageDC, StartsWhiteAndReportsItsSize) {
    gfx::ImageDC dc(40, 30, 254);
    EXPECT_EQ(dc.Width(), 40);
    EXPECT_EQ(dc.Height(), 30);
    EXPECT_EQ(CountNot(dc, kWhite), 0);
    // Valid columns run from 0 to 39, so 40 and -1 are the nearest ones outside on either side.
    EXPECT_EQ(dc.PixelAt(40, 0), gfx::CLR_INVALID);
    EXPECT_EQ(dc.PixelAt(-1, 0), gfx::CLR_INVALID);
    EXPECT_EQ(dc.GetDeviceCaps(gfx::HORZRES), 40);
    EXPECT_EQ(dc.GetDeviceCaps(gfx::VERTRES), 30);
    EXPECT_EQ(dc.GetDeviceCaps(gfx::LOGPIXELSX), 254);
    // 254 pixels per inch are 10 per millimetre: 40 pixels make 4 mm and 30 make 3 mm.
    EXPECT_EQ(dc.GetDeviceCaps(gfx::HORZSIZE), 4);
    EXPECT_EQ(dc.GetDeviceCaps(gfx::VERTSIZE), 3);
}

TEST(ImageDC, EmptySurfaceFailsQuietly) {
    // 2^20 by 2^20 is 2^40 pixels. The constructor does not throw; the context ends up with width
    // 0 and its drawing calls answer false.
    gfx::ImageDC huge(1 << 20, 1 << 20);
    EXPECT_EQ(huge.Width(), 0);
    EXPECT_FALSE(huge.Rectangle(0, 0, 10, 10));
    // One zero dimension is enough to make the surface empty, even though the other is valid.
    gfx::ImageDC dc(0, 10);
    EXPECT_FALSE(dc.LineTo(5, 5));
    EXPECT_EQ(dc.GetPixel(0, 0), gfx::CLR_INVALID);
    EXPECT_EQ(dc.SetPixel(0, 0, kRed), gfx::CLR_INVALID);
    EXPECT_FALSE(dc.SavePng((std::filesystem::temp_directory_path() / "zephan_gfx_empty.png").string()));
}

TEST(ImageDC, SetPixelGetPixelAndClear) {
    gfx::ImageDC dc(10, 10);
    EXPECT_EQ(dc.SetPixel(3, 4, RGB(10, 20, 30)), RGB(10, 20, 30));
    // GetPixel takes logical coordinates and PixelAt device ones. They agree here because the
    // default mapping is one to one; the window origin test shows them apart.
    EXPECT_EQ(dc.GetPixel(3, 4), RGB(10, 20, 30));
    EXPECT_EQ(dc.PixelAt(3, 4), RGB(10, 20, 30));
    EXPECT_EQ(dc.GetPixel(4, 4), kWhite);
    EXPECT_EQ(dc.SetPixel(10, 0, kRed), gfx::CLR_INVALID);
    EXPECT_EQ(dc.GetPixel(0, 10), gfx::CLR_INVALID);
    dc.Clear(kBlue);
    EXPECT_EQ(CountNot(dc, kBlue), 0);
}

TEST(ImageDC, SavePngWritesALoadableImage) {
    gfx::ImageDC dc(8, 6);
    dc.SetPixel(1, 2, kRed);
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const auto path = std::filesystem::temp_directory_path() / ("zephan_gfx_imagedc-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(dc.SavePng(path.string()));
    QImage back(QString::fromStdString(path.string()));
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the file behind. The QImage has already loaded its pixels.
    std::filesystem::remove(path);
    ASSERT_EQ(back.size(), QSize(8, 6));
    // Qt packs a pixel as 0xAARRGGBB while a COLORREF has red in its low byte, so kRed reads back
    // as 0xFF0000 once the alpha is masked off.
    EXPECT_EQ(back.pixel(1, 2) & 0xFFFFFF, 0xFF0000u);
}

TEST(Objects, CreationRulesAndSelection) {
    // A refused creation gives an object that tests false; there is no exception to catch.
    EXPECT_FALSE(gfx::CreatePen(gfx::PS_SOLID, -1, kBlack));
    EXPECT_TRUE(gfx::CreatePen(gfx::PS_GEOMETRIC, 0, kBlack));
    // A cosmetic pen is one pixel wide or nothing.
    EXPECT_FALSE(gfx::ExtCreatePen(gfx::PS_COSMETIC, 3, gfx::LOGBRUSH{gfx::BS_SOLID, 0, 0}));
    EXPECT_TRUE(gfx::ExtCreatePen(gfx::PS_COSMETIC, 1, gfx::LOGBRUSH{gfx::BS_SOLID, 0, 0}));
    // A null brush does not make the creation fail: the pen is valid, but its style becomes
    // PS_NULL.
    const gfx::Pen hollow = gfx::ExtCreatePen(gfx::PS_GEOMETRIC, 4, gfx::LOGBRUSH{gfx::BS_NULL, 0, 0});
    ASSERT_TRUE(hollow);
    EXPECT_EQ(hollow.style & gfx::PS_STYLE_MASK, gfx::PS_NULL);
    // Only the low 24 bits of a colour are kept, so 0xFF123456 becomes 0x123456.
    EXPECT_EQ(gfx::CreatePen(gfx::PS_SOLID, 1, 0xFF123456u).colour, 0x123456u);

    gfx::ImageDC dc(4, 4);
    const gfx::Pen defaultPen = dc.GetCurrentPen();
    EXPECT_EQ(defaultPen.colour, kBlack);
    gfx::Pen pen = GeometricPen(3, gfx::PS_JOIN_MITER, kRed);
    // Selecting returns the pen that was current before, which is what lets a caller put it back
    // when done.
    const gfx::Pen old = dc.SelectPen(pen);
    EXPECT_EQ(old.colour, kBlack);
    EXPECT_EQ(dc.GetCurrentPen().colour, kRed);
    // Selecting an invalid object changes nothing.
    EXPECT_FALSE(dc.SelectPen(gfx::Pen{}));
    EXPECT_EQ(dc.GetCurrentPen().colour, kRed);
    EXPECT_EQ(dc.SelectPen(old).colour, kRed);
    // The old pen was selected again just above, so the context no longer uses this one when it is
    // deleted. Deleting also resets the caller's variable, which then tests false.
    gfx::DeletePen(pen);
    EXPECT_FALSE(pen);
    EXPECT_FALSE(dc.SelectBrush(gfx::GetStockBrush(99)));
    // The brush handed back is the white default: the invalid selection just before has not
    // replaced it.
    EXPECT_EQ(dc.SelectBrush(gfx::GetStockBrush(gfx::NULL_BRUSH)).colour, kWhite);
    EXPECT_EQ(dc.GetCurrentBrush().style, gfx::BS_NULL);
}

// A horizontal wide line from x = 10 to x = 50 along y = 20: the pen covers rows 20 - w/2 ..
// and its caps decide how far the ends reach.
struct WideLineCase {
    const char* name;
    int width;
    // One of the PS_ENDCAP flags, passed to GeometricPen as its extra style.
    std::uint32_t cap;
    // Rows inked in column 30, far enough from both ends for the caps to have no influence.
    std::vector<int> rowsAtMiddle;
    // First and last inked columns along row 20, both inclusive.
    int firstCol;
    int lastCol;
};

class WideLine : public ::testing::TestWithParam<WideLineCase> {};

TEST_P(WideLine, CoversTheRightPixels) {
    const WideLineCase& c = GetParam();
    gfx::ImageDC dc(64, 40);
    dc.SelectPen(GeometricPen(c.width, c.cap));
    dc.MoveTo(10, 20);
    ASSERT_TRUE(dc.LineTo(50, 20));
    EXPECT_EQ(RowsWith(dc, 30, 0, 39, kBlack), c.rowsAtMiddle);
    const std::vector<int> cols = ColsWith(dc, 20, 0, 63, kBlack);
    ASSERT_FALSE(cols.empty());
    EXPECT_EQ(cols.front(), c.firstCol);
    EXPECT_EQ(cols.back(), c.lastCol);
    // The count equals the span only if the line has no hole between its two ends.
    EXPECT_EQ(static_cast<int>(cols.size()), c.lastCol - c.firstCol + 1);
}

// The pen covers half its width on each side, and a pixel counts when its centre is inside, the
// far edge left out. Width 5 spans 17.5 to 22.5, so rows 18 to 22; width 4 spans 18 to 22, so rows
// 18 to 21. Flat caps stop at the ends, giving columns 10 to 49, while square and round ones add
// 2.5 at each end: 7.5 to 52.5, so columns 8 to 52.
INSTANTIATE_TEST_SUITE_P(
    Pens, WideLine,
    ::testing::Values(WideLineCase{"Width5Flat", 5, gfx::PS_ENDCAP_FLAT, Range(18, 22), 10, 49},
                      WideLineCase{"Width5Square", 5, gfx::PS_ENDCAP_SQUARE, Range(18, 22), 8, 52},
                      WideLineCase{"Width5Round", 5, gfx::PS_ENDCAP_ROUND, Range(18, 22), 8, 52},
                      WideLineCase{"Width1Flat", 1, gfx::PS_ENDCAP_FLAT, Range(20, 20), 10, 49},
                      WideLineCase{"Width4Flat", 4, gfx::PS_ENDCAP_FLAT, Range(18, 21), 10, 49}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lines, CosmeticLineLeavesOutItsEndPoint) {
    gfx::ImageDC dc(30, 30);
    dc.MoveTo(5, 5);
    EXPECT_TRUE(dc.LineTo(15, 5));
    EXPECT_EQ(ColsWith(dc, 5, 0, 29, kBlack), Range(5, 14));
    // The current position moves to the end point although that pixel was not drawn, so the next
    // segment starts there and fills it in.
    EXPECT_EQ(dc.GetCurrentPosition(), (POINT{15, 5}));
    // Continuing draws the end point of the first segment exactly once.
    EXPECT_TRUE(dc.LineTo(15, 15));
    EXPECT_EQ(RowsWith(dc, 15, 0, 29, kBlack), Range(5, 14));
    // MoveTo returns the position it replaces, here the end of the last segment.
    EXPECT_EQ(dc.MoveTo(0, 0), (POINT{15, 15}));
}

// The segments are about two billion units long, still within a 32-bit int, and cross a surface of
// 50 pixels. The visible part must come out complete, with both ends far outside.
TEST(Lines, HugeCoordinatesDrawOnlyTheVisiblePart) {
    gfx::ImageDC dc(50, 50);
    dc.MoveTo(-1000000000, 10);
    ASSERT_TRUE(dc.LineTo(1000000000, 10));
    EXPECT_EQ(ColsWith(dc, 10, 0, 49, kBlack), Range(0, 49));
    dc.MoveTo(25, 1000000000);
    ASSERT_TRUE(dc.LineTo(25, -1000000000));
    EXPECT_EQ(RowsWith(dc, 25, 0, 49, kBlack), Range(0, 49));
    // A steep line mostly off the surface.
    dc.Clear(kWhite);
    dc.MoveTo(0, -999999999);
    ASSERT_TRUE(dc.LineTo(2, 999999999));
    // The line goes from x = 0 to x = 2 over about two billion rows. Row 25 is almost exactly
    // halfway, so x is 1 there.
    EXPECT_EQ(dc.PixelAt(1, 25), kBlack);
    // The same horizontal crossing with a wide geometric pen, since the lines above used the
    // default pen.
    dc.SelectPen(GeometricPen(3, gfx::PS_ENDCAP_FLAT));
    dc.MoveTo(-1000000000, 40);
    ASSERT_TRUE(dc.LineTo(1000000000, 40));
    EXPECT_EQ(dc.PixelAt(30, 40), kBlack);
}

TEST(Lines, ZeroLengthLineLeavesADotOfThePenWidth) {
    // How a point is drawn: MoveTo(P), LineTo(P) with a round-capped geometric pen.
    gfx::ImageDC dc(40, 40);
    dc.SelectPen(GeometricPen(7, gfx::PS_JOIN_MITER));
    dc.MoveTo(20, 20);
    ASSERT_TRUE(dc.LineTo(20, 20));
    // Width 7 around 20 spans 16.5 to 23.5, so pixels 17 to 23 in both directions.
    EXPECT_EQ(ColsWith(dc, 20, 0, 39, kBlack), Range(17, 23));
    EXPECT_EQ(RowsWith(dc, 20, 0, 39, kBlack), Range(17, 23));
    // This corner is 3 columns and 3 rows from the centre, about 4.24 away, beyond the radius of
    // 3.5.
    EXPECT_EQ(dc.PixelAt(17, 17), kWhite);  // round, not square

    // A flat cap adds nothing beyond the ends, so a line of length zero has no area and leaves no
    // dot.
    gfx::ImageDC flat(40, 40);
    flat.SelectPen(GeometricPen(7, gfx::PS_ENDCAP_FLAT));
    flat.MoveTo(20, 20);
    flat.LineTo(20, 20);
    EXPECT_EQ(CountNot(flat, kWhite), 0);
}

// Drawing with nothing to draw is a success, not a failure: each shape returns true with the null
// pen and null brush selected, and the surface stays white.
TEST(Lines, NullPenDrawsNothing) {
    gfx::ImageDC dc(40, 40);
    dc.SelectPen(gfx::GetStockPen(gfx::NULL_PEN));
    dc.SelectBrush(gfx::GetStockBrush(gfx::NULL_BRUSH));
    dc.MoveTo(1, 1);
    EXPECT_TRUE(dc.LineTo(30, 30));
    const POINT pts[] = {{2, 2}, {30, 5}, {20, 30}, {2, 2}};
    EXPECT_TRUE(dc.Polyline(pts, 4));
    EXPECT_TRUE(dc.Polygon(pts, 3));
    const POINT bez[] = {{2, 30}, {2, 2}, {30, 2}, {30, 30}};
    EXPECT_TRUE(dc.PolyBezier(bez, 4));
    EXPECT_TRUE(dc.Ellipse(5, 5, 30, 30));
    EXPECT_TRUE(dc.Arc(5, 5, 30, 30, 30, 17, 5, 17));
    EXPECT_EQ(CountNot(dc, kWhite), 0);
    // The null pen with a brush still fills.
    dc.SelectBrush(gfx::CreateSolidBrush(kRed));
    // Three points are enough, as Polygon closes the figure itself. Pixel (17, 12) lies inside the
    // triangle, so its colour comes from the brush.
    dc.Polygon(pts, 3);
    EXPECT_EQ(dc.PixelAt(17, 12), kRed);
}

TEST(Lines, PolylineWithInvalidArgumentsFails) {
    gfx::ImageDC dc(10, 10);
    const POINT pts[] = {{1, 1}, {5, 5}};
    EXPECT_FALSE(dc.Polyline(pts, 1));
    EXPECT_FALSE(dc.Polyline(nullptr, 2));
    EXPECT_FALSE(dc.Polygon(pts, 1));
    // A Bezier chain takes one starting point plus three points per curve. Two points fit no such
    // count, while one is a valid chain without any curve.
    EXPECT_FALSE(dc.PolyBezier(pts, 2));
    EXPECT_TRUE(dc.PolyBezier(pts, 1));
    const int counts[] = {2, 1};
    // The first polygon has its two points but the second has only one. The whole call is refused,
    // and the count below shows that the valid part was not drawn either.
    EXPECT_FALSE(dc.PolyPolygon(pts, counts, 2));
    EXPECT_EQ(CountNot(dc, kWhite), 0);
}

// A right-angled polyline (20,50) -> (50,50) -> (50,20) with a pen of width 9: the outer corner
// pixel (54, 54) is inside a mitre join and outside a round or bevel one.
struct JoinCase {
    const char* name;
    // Combined with flat caps in the test, so that the ends of the two legs add nothing to the
    // picture.
    std::uint32_t join;
    bool outerCornerCovered;
};

class Joins : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Joins, OuterCornerFollowsTheJoinStyle) {
    gfx::ImageDC dc(80, 80);
    dc.SelectPen(GeometricPen(9, GetParam().join | gfx::PS_ENDCAP_FLAT));
    const POINT pts[] = {{20, 50}, {50, 50}, {50, 20}};
    ASSERT_TRUE(dc.Polyline(pts, 3));
    // The pen reaches 4.5 from the centre line, so a mitre fills the corner up to 54.5. Pixel (54,
    // 54) is about 5.66 from the vertex, outside a round join, and also beyond the diagonal where
    // a bevel cuts.
    EXPECT_EQ(dc.PixelAt(54, 54) == kBlack, GetParam().outerCornerCovered);
    EXPECT_EQ(dc.PixelAt(35, 54), kBlack);  // side of the horizontal leg
    EXPECT_EQ(dc.PixelAt(35, 55), kWhite);
    EXPECT_EQ(dc.PixelAt(55, 54), kWhite);
}

INSTANTIATE_TEST_SUITE_P(Pens, Joins,
                         ::testing::Values(JoinCase{"Miter", gfx::PS_JOIN_MITER, true},
                                           JoinCase{"Round", gfx::PS_JOIN_ROUND, false},
                                           JoinCase{"Bevel", gfx::PS_JOIN_BEVEL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lines, SeparateLineToCallsHaveNoJoin) {
    // Drawn segment by segment, the corner gets two flat caps and no mitre.
    gfx::ImageDC dc(80, 80);
    // The pen asks for a mitre all the same: joins are made only inside one call, and each LineTo
    // is a stroke of its own.
    dc.SelectPen(GeometricPen(9, gfx::PS_JOIN_MITER | gfx::PS_ENDCAP_FLAT));
    dc.MoveTo(20, 50);
    dc.LineTo(50, 50);
    dc.LineTo(50, 20);
    EXPECT_EQ(dc.PixelAt(54, 54), kWhite);
}

TEST(Shapes, PolygonIsFilledWithTheBrushAndOutlinedWithThePen) {
    gfx::ImageDC dc(40, 40);
    dc.SelectBrush(gfx::CreateSolidBrush(kRed));
    const POINT square[] = {{5, 5}, {30, 5}, {30, 30}, {5, 30}};
    ASSERT_TRUE(dc.Polygon(square, 4));
    EXPECT_EQ(dc.PixelAt(15, 15), kRed);
    EXPECT_EQ(dc.PixelAt(5, 15), kBlack);
    EXPECT_EQ(dc.PixelAt(30, 15), kBlack);  // the outline closes back to the first point
    EXPECT_EQ(dc.PixelAt(15, 30), kBlack);
    // The default pen is one pixel wide, so the outline takes column 30 and column 31 is already
    // outside.
    EXPECT_EQ(dc.PixelAt(31, 15), kWhite);

    dc.Clear(kWhite);
    dc.SelectBrush(gfx::GetStockBrush(gfx::NULL_BRUSH));
    dc.Polygon(square, 4);
    EXPECT_EQ(dc.PixelAt(15, 15), kWhite);
    EXPECT_EQ(dc.PixelAt(5, 15), kBlack);
}

TEST(Shapes, FillModeDecidesTheCentreOfAStar) {
    // Each point is joined to one that is not its neighbour on the star, so the edges cross and
    // the outline runs twice around the centre but once around each tip.
    const POINT star[] = {{50, 5}, {77, 90}, {5, 37}, {95, 37}, {23, 90}};
    for (int mode : {gfx::ALTERNATE, gfx::WINDING}) {
        gfx::ImageDC dc(100, 100);
        dc.SelectPen(gfx::GetStockPen(gfx::NULL_PEN));
        dc.SelectBrush(gfx::CreateSolidBrush(kBlue));
        EXPECT_NE(dc.SetPolyFillMode(mode), 0);
        dc.Polygon(star, 5);
        // Crossing count two is even, so ALTERNATE leaves the centre empty; the winding number is
        // not zero, so WINDING fills it.
        EXPECT_EQ(dc.PixelAt(50, 50), mode == gfx::WINDING ? kBlue : kWhite) << mode;
        EXPECT_EQ(dc.PixelAt(50, 20), kBlue) << mode;  // a point of the star
    }
}

TEST(Shapes, PolyPolygonLeavesAHoleWithAlternateFill) {
    gfx::ImageDC dc(50, 50);
    dc.SelectPen(gfx::GetStockPen(gfx::NULL_PEN));
    dc.SelectBrush(gfx::CreateSolidBrush(kRed));
    const POINT pts[] = {{5, 5}, {45, 5}, {45, 45}, {5, 45}, {15, 15}, {35, 15}, {35, 35}, {15, 35}};
    // The eight points are split into an outer and an inner square. Both turn the same way, so the
    // hole depends on the alternate fill mode, which is the default since no mode is set here;
    // WINDING would fill it.
    const int counts[] = {4, 4};
    ASSERT_TRUE(dc.PolyPolygon(pts, counts, 2));
    EXPECT_EQ(dc.PixelAt(10, 10), kRed);
    EXPECT_EQ(dc.PixelAt(25, 25), kWhite);
}

TEST(Shapes, RectangleLeavesOutItsRightAndBottomEdges) {
    gfx::ImageDC dc(40, 40);
    dc.SelectBrush(gfx::CreateSolidBrush(kRed));
    // The box runs from 10 to 20 with 20 left out, so the outline lies on rows and columns 10 and
    // 19 and the brush fills 11 to 18.
    ASSERT_TRUE(dc.Rectangle(10, 10, 20, 20));
    EXPECT_EQ(dc.PixelAt(10, 10), kBlack);
    EXPECT_EQ(dc.PixelAt(19, 19), kBlack);
    EXPECT_EQ(dc.PixelAt(15, 15), kRed);
    EXPECT_EQ(dc.PixelAt(20, 15), kWhite);
    EXPECT_EQ(dc.PixelAt(15, 20), kWhite);
    // Without a pen the fill alone is one pixel smaller.
    dc.Clear(kWhite);
    dc.SelectPen(gfx::GetStockPen(gfx::NULL_PEN));
    dc.Rectangle(10, 10, 20, 20);
    EXPECT_EQ(dc.PixelAt(10, 10), kRed);
    EXPECT_EQ(dc.PixelAt(18, 18), kRed);
    EXPECT_EQ(dc.PixelAt(19, 19), kWhite);
    // FillRect covers exactly left..right-1.
    dc.Clear(kWhite);
    // The fields are left, top, right, bottom: columns 2 to 5 and rows 3 to 4.
    ASSERT_TRUE(dc.FillRect(gfx::RECT{2, 3, 6, 5}, gfx::CreateSolidBrush(kBlue)));
    EXPECT_EQ(ColsWith(dc, 3, 0, 39, kBlue), Range(2, 5));
    EXPECT_EQ(RowsWith(dc, 2, 0, 39, kBlue), Range(3, 4));
}

TEST(Shapes, PolyBezierFollowsTheCurveNotItsControlPolygon) {
    gfx::ImageDC dc(100, 100);
    const POINT pts[] = {{10, 80}, {10, 20}, {90, 20}, {90, 80}};
    ASSERT_TRUE(dc.PolyBezier(pts, 4));
    // B(1/2) = (50, 35).
    EXPECT_FALSE(RowsWith(dc, 50, 34, 36, kBlack).empty());
    // A single pixel in this column shows that the curve is thin at its top and that neither the
    // control polygon nor a closing line is drawn.
    EXPECT_EQ(RowsWith(dc, 50, 0, 99, kBlack).size(), 1u);
    EXPECT_EQ(dc.PixelAt(50, 20), kWhite);
    EXPECT_EQ(dc.PixelAt(10, 80), kBlack);
}

TEST(Shapes, EllipseIsFilledInsideItsBox) {
    gfx::ImageDC dc(60, 60);
    dc.SelectBrush(gfx::CreateSolidBrush(kBlue));
    // The right and bottom sides are left out, so the ellipse touches pixels 10 and 50: centre
    // (30, 30), radius 20. Pixel (12, 12) is about 25.5 from the centre, inside the box but
    // outside the curve.
    ASSERT_TRUE(dc.Ellipse(10, 10, 51, 51));
    EXPECT_EQ(dc.PixelAt(30, 30), kBlue);
    EXPECT_EQ(dc.PixelAt(10, 30), kBlack);
    EXPECT_EQ(dc.PixelAt(50, 30), kBlack);
    EXPECT_EQ(dc.PixelAt(30, 10), kBlack);
    EXPECT_EQ(dc.PixelAt(12, 12), kWhite);
    EXPECT_EQ(dc.PixelAt(51, 30), kWhite);
}

// The start and end points only give directions from the centre and need not lie on the curve:
// (55, 30) and (0, 30) are both outside the circle.
TEST(Shapes, ArcRunsCounterClockwiseFromStartToEnd) {
    gfx::ImageDC dc(60, 60);
    // Circle of radius 20 around (30, 30); from the right (0 degrees) to the left (180): the
    // upper half on the screen.
    ASSERT_TRUE(dc.Arc(10, 10, 51, 51, 55, 30, 0, 30));
    EXPECT_EQ(dc.PixelAt(30, 10), kBlack);
    EXPECT_EQ(dc.PixelAt(30, 50), kWhite);
}

TEST(Raster, NotMixModeDrawnTwiceRestoresTheSurface) {
    gfx::ImageDC dc(40, 40);
    // SetROP2 answers with the mode it replaces, or 0 for a value that is not a mode, as the last
    // line of the test checks.
    EXPECT_EQ(dc.SetROP2(gfx::R2_NOT), gfx::R2_COPYPEN);
    const POINT box[] = {{5, 5}, {5, 30}, {30, 30}, {30, 5}, {5, 5}};
    dc.Polyline(box, 5);
    EXPECT_EQ(dc.PixelAt(5, 15), kBlack);
    // R2_NOT inverts what is there and ignores the pen colour. The second pass flips each pixel as
    // often as the first did, so the total is even and white returns, even where segments meet.
    dc.Polyline(box, 5);
    EXPECT_EQ(CountNot(dc, kWhite), 0);
    EXPECT_EQ(dc.SetROP2(gfx::R2_COPYPEN), gfx::R2_NOT);
    EXPECT_EQ(dc.SetROP2(42), 0);
}

TEST(Raster, BitBltCopiesARectangleBetweenImages) {
    gfx::ImageDC src(20, 20);
    src.FillRect(gfx::RECT{2, 2, 6, 6}, gfx::CreateSolidBrush(kRed));
    gfx::ImageDC dst(20, 20);
    // The red square covers source pixels 2 to 5 both ways. It lands on columns 10 to 13 and rows
    // 12 to 15, the 16 pixels counted below.
    ASSERT_TRUE(dst.BitBlt(10, 12, 4, 4, src, 2, 2));
    EXPECT_EQ(dst.PixelAt(10, 12), kRed);
    EXPECT_EQ(dst.PixelAt(13, 15), kRed);
    EXPECT_EQ(dst.PixelAt(14, 15), kWhite);
    EXPECT_EQ(dst.PixelAt(9, 12), kWhite);
    EXPECT_EQ(CountNot(dst, kWhite), 16);
    // A raster operation that BitBlt does not carry out is refused rather than replaced by a plain
    // copy.
    EXPECT_FALSE(dst.BitBlt(0, 0, 4, 4, src, 0, 0, 0x00EE0086));
    // A source rectangle partly outside its surface copies only what exists.
    gfx::ImageDC edge(20, 20);
    // Clipping must not shift the picture. Source -2 falls on 5, so a source pixel lands 7 further
    // on: the red pixels 2 to 5 go to 9 to 12, leaving 8 and 13 white.
    ASSERT_TRUE(edge.BitBlt(5, 5, 1000000, 1000000, src, -2, -2));
    EXPECT_EQ(edge.PixelAt(9, 9), kRed);   // source (2, 2)
    EXPECT_EQ(edge.PixelAt(8, 8), kWhite);
    EXPECT_EQ(edge.PixelAt(13, 13), kWhite);
    // A copy within one surface.
    ASSERT_TRUE(src.BitBlt(4, 4, 4, 4, src, 2, 2));
    // Source and destination overlap on pixels 4 and 5. The red 2 to 5 must arrive whole at 4 to
    // 7, as if read in full before being written.
    EXPECT_EQ(src.PixelAt(7, 7), kRed);
}

// A sprite: its mask (black shape on white) ANDed keeps the background around the shape and
// blackens the shape; its picture (colour shape on black) XORed then paints the shape only.
TEST(Raster, SpriteMaskAndThenPictureXor) {
    const gfx::COLORREF kBackground = RGB(0, 128, 255), kTool = RGB(255, 255, 0);
    gfx::ImageDC mask(4, 4), picture(4, 4), screen(8, 8);
    // The shape is columns 1 and 2 over the full height. Copied to (2, 2), it covers screen
    // columns 3 and 4, rows 2 to 5.
    mask.FillRect(gfx::RECT{1, 0, 3, 4}, gfx::CreateSolidBrush(RGB(0, 0, 0)));
    picture.Clear(RGB(0, 0, 0));
    picture.FillRect(gfx::RECT{1, 0, 3, 4}, gfx::CreateSolidBrush(kTool));
    screen.Clear(kBackground);
    ASSERT_TRUE(screen.BitBlt(2, 2, 4, 4, mask, 0, 0, gfx::SRCAND));
    EXPECT_EQ(screen.PixelAt(3, 3), RGB(0, 0, 0));
    EXPECT_EQ(screen.PixelAt(2, 3), kBackground);
    ASSERT_TRUE(screen.BitBlt(2, 2, 4, 4, picture, 0, 0, gfx::SRCINVERT));
    EXPECT_EQ(screen.PixelAt(3, 3), kTool);
    EXPECT_EQ(screen.PixelAt(4, 5), kTool);
    EXPECT_EQ(screen.PixelAt(2, 3), kBackground);
    EXPECT_EQ(screen.PixelAt(5, 5), kBackground);
    EXPECT_EQ(screen.PixelAt(0, 0), kBackground);
    // XOR twice gives the screen back (the shape stays black from the mask).
    ASSERT_TRUE(screen.BitBlt(2, 2, 4, 4, picture, 0, 0, gfx::SRCINVERT));
    EXPECT_EQ(screen.PixelAt(3, 3), RGB(0, 0, 0));
    // Later drawing is not left in a raster mode.
    screen.FillRect(gfx::RECT{0, 0, 1, 1}, gfx::CreateSolidBrush(kTool));
    EXPECT_EQ(screen.PixelAt(0, 0), kTool);
}

TEST(Mapping, AnisotropicScalesPointsAndGeometricPens) {
    gfx::ImageDC dc(200, 200);
    EXPECT_EQ(dc.SetMapMode(gfx::MM_ANISOTROPIC), gfx::MM_TEXT);
    dc.SetWindowExt(100, 100);
    dc.SetViewportExt(200, -200);
    // Device x is 2x and device y is 199 - 2y, so (10, 10) becomes (20, 179) and (50, 0) becomes
    // (100, 199).
    dc.SetViewportOrg(0, 199);  // Y up, origin at the bottom-left pixel
    POINT p[] = {{10, 10}, {50, 0}};
    dc.LPtoDP(p, 2);
    EXPECT_EQ(p[0], (POINT{20, 179}));
    EXPECT_EQ(p[1], (POINT{100, 199}));
    dc.DPtoLP(p, 2);
    EXPECT_EQ(p[0], (POINT{10, 10}));

    dc.SelectPen(GeometricPen(2, gfx::PS_ENDCAP_FLAT));  // 4 device pixels
    dc.MoveTo(10, 50);
    dc.LineTo(90, 50);
    // Logical y = 50 is device row 99. Four pixels around it span 97 to 101 with the far edge left
    // out, so rows 97 to 100.
    EXPECT_EQ(RowsWith(dc, 100, 0, 199, kBlack), Range(97, 100));
    EXPECT_EQ(ColsWith(dc, 99, 0, 199, kBlack).front(), 20);
}

TEST(Mapping, IsotropicKeepsUnitsSquare) {
    gfx::ImageDC dc(200, 200);
    dc.SetMapMode(gfx::MM_ISOTROPIC);
    dc.SetWindowExt(100, 100);
    // The extents ask for a scale of 4 across and 2 down. The isotropic mode uses the smaller for
    // both axes, so 10 becomes 20 either way.
    dc.SetViewportExt(400, 200);
    POINT p[] = {{10, 10}};
    dc.LPtoDP(p, 1);
    EXPECT_EQ(p[0], (POINT{20, 20}));
    // Extents are ignored outside the two scalable modes.
    dc.SetMapMode(gfx::MM_TEXT);
    dc.SetWindowExt(5, 5);
    POINT q[] = {{10, 10}};
    dc.LPtoDP(q, 1);
    EXPECT_EQ(q[0], (POINT{10, 10}));
    EXPECT_EQ(dc.SetMapMode(99), 0);
    // The refused mode 99 left the current one in place.
    EXPECT_EQ(dc.GetMapMode(), gfx::MM_TEXT);
}

TEST(Mapping, MetricModesUseTheResolutionAndPointYUp) {
    gfx::ImageDC dc(100, 100, 254);  // 10 pixels per millimetre
    dc.SetMapMode(gfx::MM_LOMETRIC);   // 0.1 mm
    dc.SetViewportOrg(0, 99);
    POINT p[] = {{10, 10}, {0, 0}};
    dc.LPtoDP(p, 2);
    // One unit of 0.1 mm is one pixel at this resolution, and Y points up from row 99: 99 - 10 =
    // 89.
    EXPECT_EQ(p[0], (POINT{10, 89}));
    EXPECT_EQ(p[1], (POINT{0, 99}));
    dc.SetMapMode(gfx::MM_HIMETRIC);
    POINT q[] = {{1000, 1000}};
    dc.LPtoDP(q, 1);
    // A unit is now a tenth of a pixel, so 1000 units make 100 pixels and y is 99 - 100 = -1. The
    // viewport origin survived the change of mode, and a converted point may lie off the surface.
    EXPECT_EQ(q[0], (POINT{100, -1}));
}

TEST(Mapping, WindowOriginShiftsInTextMode) {
    gfx::ImageDC dc(30, 30);
    // The window origin is subtracted: logical (105, 107) is device (5, 7).
    dc.SetWindowOrg(100, 100);
    dc.SetPixel(105, 107, kRed);
    EXPECT_EQ(dc.PixelAt(5, 7), kRed);
    EXPECT_EQ(dc.GetPixel(105, 107), kRed);
}

// SaveDC returns the new depth of the stack. RestoreDC takes an absolute level when positive and
// counts back from the top when negative; it removes the level it restores and those above it. The
// saved state includes the pen, the mapping mode and the current position.
TEST(State, SaveDcAndRestoreDcStack) {
    gfx::ImageDC dc(20, 20);
    EXPECT_EQ(dc.SaveDC(), 1);
    dc.SelectPen(GeometricPen(3, 0, kRed));
    dc.SetMapMode(gfx::MM_ANISOTROPIC);
    dc.MoveTo(7, 8);
    EXPECT_EQ(dc.SaveDC(), 2);
    dc.SelectPen(GeometricPen(5, 0, kBlue));
    EXPECT_EQ(dc.SaveDC(), 3);
    ASSERT_TRUE(dc.RestoreDC(-1));  // back to level 3's state (blue)
    EXPECT_EQ(dc.GetCurrentPen().colour, kBlue);
    ASSERT_TRUE(dc.RestoreDC(1));  // and to the very first state, dropping level 2
    EXPECT_EQ(dc.GetCurrentPen().colour, kBlack);
    EXPECT_EQ(dc.GetMapMode(), gfx::MM_TEXT);
    EXPECT_EQ(dc.GetCurrentPosition(), (POINT{0, 0}));
    // The stack is empty after going back to level 1, so neither form finds anything, and 0 is not
    // a level at all.
    EXPECT_FALSE(dc.RestoreDC(-1));
    EXPECT_FALSE(dc.RestoreDC(1));
    EXPECT_FALSE(dc.RestoreDC(0));
    dc.SaveDC();
    // With one state saved, level 2 and two steps back both reach outside the stack.
    EXPECT_FALSE(dc.RestoreDC(2));
    EXPECT_FALSE(dc.RestoreDC(-2));
}

// Bounding box of the pixels that are not white.
struct Box {
    // The box starts inside out, so the first pixel found sets all four sides. Both corners are
    // inclusive, and x1 stays at -1 only if no pixel was found.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
};

Box InkBox(const gfx::ImageDC& dc, COLORREF background = kWhite) {
    Box b;
    for (int y = 0; y < dc.Height(); ++y)
        for (int x = 0; x < dc.Width(); ++x)
            if (dc.PixelAt(x, y) != background) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

class Text : public ::testing::Test {
protected:
    gfx::ImageDC dc{200, 80};
    void SetUp() override {
        dc.SelectFont(gfx::CreateFont(-20, 0, gfx::FW_NORMAL, false, "DejaVu Sans"));
        // Without a filled cell, the pixels that change are those of the glyphs alone, which is
        // what InkBox is to measure.
        dc.SetBkMode(gfx::TRANSPARENT);
    }
};

TEST_F(Text, TextOutDrawsInsideItsExtentFromTheTopLeft) {
    // The limits in the text tests are ranges, because exact widths and heights depend on the font
    // rendering.
    const gfx::SIZE ext = dc.GetTextExtent("Hello");
    EXPECT_GT(ext.cx, 30);
    EXPECT_LT(ext.cx, 80);
    EXPECT_GE(ext.cy, 20);
    EXPECT_LT(ext.cy, 30);
    ASSERT_TRUE(dc.TextOut(10, 10, "Hello"));
    const Box b = InkBox(dc);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.x0, 10);
    EXPECT_LE(b.x0, 14);
    EXPECT_LE(b.x1, 10 + ext.cx);
    EXPECT_GE(b.y0, 10);
    EXPECT_LE(b.y1, 10 + ext.cy);
}

TEST_F(Text, BaselineAlignmentPutsTheTextAboveThePoint) {
    dc.SetTextAlign(gfx::TA_BASELINE | gfx::TA_RIGHT);
    // Neither letter goes below the baseline, so the lowest ink must sit at row 50 or just above,
    // and the right alignment ends the text near column 150.
    ASSERT_TRUE(dc.TextOut(150, 50, "Hx"));
    const Box b = InkBox(dc);
    ASSERT_FALSE(b.empty());
    EXPECT_LE(b.y1, 50);
    EXPECT_GE(b.y1, 48);
    EXPECT_LE(b.x1, 150);
    EXPECT_GE(b.x1, 140);
}

TEST_F(Text, ColourBoldAndOpaqueBackground) {
    dc.SetTextColor(kRed);
    dc.SetBkMode(gfx::OPAQUE);
    dc.SetBkColor(kBlue);
    dc.SelectFont(gfx::CreateFont(-20, 0, gfx::FW_BOLD, true, "DejaVu Sans"));
    ASSERT_TRUE(dc.TextOut(10, 10, "MW"));
    // The cell is filled with the background colour; its top-left corner is background.
    EXPECT_EQ(dc.PixelAt(10, 10), kBlue);
    bool red = false;
    // Smoothed edges mix red with blue, so the search wants one pixel of pure red, which the thick
    // bold strokes provide.
    for (int y = 10; y < 40 && !red; ++y)
        for (int x = 10; x < 60 && !red; ++x) red = dc.PixelAt(x, y) == kRed;
    EXPECT_TRUE(red);
    const Box b = InkBox(dc);
    // The blue cell counts as ink too, so the box starts exactly at the text position and not at
    // the first stroke.
    EXPECT_EQ(b.x0, 10);
    EXPECT_EQ(b.y0, 10);
}

TEST_F(Text, MappingScalesTheFontAndKeepsTextUpright) {
    // Y up, two pixels per unit: a 10-unit font is 20 pixels high and still reads top to bottom.
    dc.SetMapMode(gfx::MM_ANISOTROPIC);
    dc.SetWindowExt(1, 1);
    dc.SetViewportExt(2, -2);
    dc.SetViewportOrg(0, 79);
    dc.SelectFont(gfx::CreateFont(-10, 0, gfx::FW_NORMAL, false, "DejaVu Sans"));
    const gfx::SIZE ext = dc.GetTextExtent("T");
    // The extent is in logical units: 10 to 14 here stand for 20 to 28 device pixels.
    EXPECT_GE(ext.cy, 10);
    EXPECT_LT(ext.cy, 15);
    ASSERT_TRUE(dc.TextOut(10, 30, "T"));  // top at device row 79 - 60 = 19
    const Box b = InkBox(dc);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.y0, 19);
    EXPECT_LE(b.y0, 25);
    EXPECT_GE(b.y1 - b.y0, 12);
    // The bar of the T is at its top: the top row holds more ink than the bottom row.
    int top = 0, bottom = 0;
    for (int x = b.x0; x <= b.x1; ++x) {
        // Each comparison adds 0 or 1. Text mirrored by the negative Y scale would have its bar in
        // the bottom row and reverse the result.
        top += dc.PixelAt(x, b.y0) != kWhite;
        bottom += dc.PixelAt(x, b.y1) != kWhite;
    }
    EXPECT_GT(top, bottom);
}

TEST_F(Text, AbsurdFontHeightDoesNotHang) {
    dc.SelectFont(gfx::CreateFont(-2000000000, 0, gfx::FW_NORMAL, false, "DejaVu Sans"));
    // Only the return is checked, not the pixels: the call must come back with success.
    EXPECT_TRUE(dc.TextOut(0, 0, "W"));
}

TEST_F(Text, EmptyTextDrawsNothing) {
    EXPECT_TRUE(dc.TextOut(10, 10, ""));
    EXPECT_EQ(dc.GetTextExtent(""), (gfx::SIZE{0, 0}));
    EXPECT_TRUE(InkBox(dc).empty());
}

TEST(QtDC, DrawsThroughACallersPainterAndRestoresIt) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(10, 5);
    painter.setPen(QPen(Qt::green, 3));
    {
        gfx::QtDC dc(painter);
        // The width is that of the painter's device, 40, and is not reduced by the translation.
        EXPECT_EQ(dc.GetDeviceCaps(gfx::HORZRES), 40);
        dc.SetPixel(0, 0, kRed);
        EXPECT_EQ(dc.GetPixel(0, 0), kRed);
        dc.MoveTo(0, 10);
        dc.LineTo(10, 10);
        gfx::ImageDC copy(40, 40);
        EXPECT_TRUE(copy.BitBlt(0, 0, 40, 40, dc, 0, 0));
        EXPECT_EQ(copy.PixelAt(0, 0), kRed);  // device space starts at the translation
    }
    // The inner block has ended the context by now, so the pen and the transform must be the
    // caller's again.
    EXPECT_EQ(painter.pen().color(), QColor(Qt::green));
    EXPECT_EQ(painter.worldTransform(), QTransform::fromTranslate(10, 5));
    painter.end();
    EXPECT_EQ(image.pixel(10, 5) & 0xFFFFFF, 0xFF0000u);
    // The line ran from (0, 10) to (10, 10), which the translation puts on row 15 from column 10.
    // Column 15 is black, and column 20 is its end point, left out as on an ImageDC.
    EXPECT_EQ(image.pixel(15, 15) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(image.pixel(20, 15) & 0xFFFFFF, 0xFFFFFFu);
}
