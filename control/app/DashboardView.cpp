// The dashboard's schematic over the kit's picture.
#include <cmath>

#include "control/app/Globals.h"
#include "control/app/TableauBord.h"
#include "platform/gfx/DeviceContext.h"
#include "platform/ui/DrawingSurface.h"

namespace rastor {

namespace gfx = platform::gfx;

namespace {

// MakeSprite's row and column limits and the blit offsets in DrawDashboardView are fitted to this
// size, so they change together.
constexpr int kSpriteWidth = 5, kSpriteHeight = 30;

struct Point3 {
    double x, y, z;
};

// Dot products give a to the right and b upward; b is subtracted because pixel rows grow downward.
// With the fallback axes, scale 1 and offsets 50 and 200, the point (100, 0, 0) gives a = 89.4 and
// b = -20, hence pixel (139, 220): the cast drops the fraction.
gfx::POINT Project(const DashboardProjection& p, const Point3& v)
{
    const double a = p.axisX[0] * v.x + p.axisX[1] * v.y + p.axisX[2] * v.z;
    const double b = p.axisY[0] * v.x + p.axisY[1] * v.y + p.axisY[2] * v.z;
    return {static_cast<int>(p.offsetX + p.scale * a), static_cast<int>(p.offsetY - p.scale * b)};
}

// The corners must follow each other round the outline; in another order the sides would cross as
// diagonals.
void Closed(gfx::DeviceContext& dc, const DashboardProjection& p, const Point3 (&corners)[4])
{
    dc.MoveTo(Project(p, corners[0]));
    for (int i = 1; i < 4; ++i)
        dc.LineTo(Project(p, corners[i]));
    dc.LineTo(Project(p, corners[0]));
}

// The tool: a shank over a narrower cutter ending in a point at the bottom; the mask is black
// where the tool is, the picture coloured there and black elsewhere.
void MakeSprite(gfx::ImageDC& mask, gfx::ImageDC& picture)
{
    mask.Clear(gfx::RGB(255, 255, 255));
    picture.Clear(gfx::RGB(0, 0, 0));
    const gfx::COLORREF tool = gfx::RGB(255, 255, 0);
    for (int y = 0; y < kSpriteHeight; ++y)
        for (int x = 0; x < kSpriteWidth; ++x) {
            // Rows 0 to 13 are five pixels wide, rows 14 to 26 three, rows 27 and 28 keep columns
            // 2 and 3, and row 29 only column 3, the point that the blit places on the tool
            // position.
            const bool inside = y < 14 ? true : y < 27 ? (x >= 1 && x <= 3) : x == 3 || (y < 29 && x == 2);
            if (!inside)
                continue;
            mask.SetPixel(x, y, gfx::RGB(0, 0, 0));
            picture.SetPixel(x, y, tool);
        }
}

}  // namespace

void DrawDashboardView(gfx::DeviceContext& dc, const DashboardProjection& p)
{
    const JogState& jog = Jog();
    const auto& lo = jog.limitMin;
    const auto& hi = jog.limitMax;
    const Point3 t{jog.position[0], jog.position[1], jog.position[2]};
    const gfx::POINT tip = Project(p, t);

    gfx::Pen red = gfx::CreatePen(gfx::PS_SOLID, 0, gfx::RGB(255, 0, 0));
    gfx::Pen old = dc.SelectPen(red);
    Closed(dc, p, {{lo[0], lo[1], t.z}, {lo[0], hi[1], t.z}, {hi[0], hi[1], t.z}, {hi[0], lo[1], t.z}});
    dc.MoveTo(Project(p, {lo[0], t.y, t.z}));
    dc.LineTo(tip);
    dc.LineTo(Project(p, {hi[0], t.y, t.z}));
    dc.MoveTo(Project(p, {t.x, hi[1], t.z}));
    dc.LineTo(tip);
    dc.LineTo(Project(p, {t.x, lo[1], t.z}));

    gfx::Pen orange = gfx::CreatePen(gfx::PS_SOLID, 0, gfx::RGB(255, 128, 0));
    dc.SelectPen(orange);
    const auto& o = StockOrigin();
    const auto& s = StockSize();
    // Stock faces are counted from the part origin: an origin of 10 and a size of 100 give planes
    // at -10 and 90. Each plane spans the travel limits, not the stock's own extent.
    for (const double x : {double(-o[0]), double(s[0] - o[0])})
        Closed(dc, p, {{x, lo[1], lo[2]}, {x, hi[1], lo[2]}, {x, hi[1], hi[2]}, {x, lo[1], hi[2]}});
    for (const double y : {double(-o[1]), double(s[1] - o[1])})
        Closed(dc, p, {{lo[0], y, lo[2]}, {hi[0], y, lo[2]}, {hi[0], y, hi[2]}, {lo[0], y, hi[2]}});
    // The stock's Z size counts downward from the part origin's side.
    for (const double z : {double(-o[2]), double(-s[2] - o[2])})
        Closed(dc, p, {{lo[0], lo[1], z}, {hi[0], lo[1], z}, {hi[0], hi[1], z}, {lo[0], hi[1], z}});
    // The earlier pen goes back before the deletes, so that no pen is deleted while still
    // selected.
    dc.SelectPen(old);
    gfx::DeletePen(red);
    gfx::DeletePen(orange);

    static gfx::ImageDC mask(kSpriteWidth, kSpriteHeight), picture(kSpriteWidth, kSpriteHeight);
    static const bool made = (MakeSprite(mask, picture), true);
    (void)made;
    // Column 3 lands on tip.x and the last row just above tip.y. The AND blackens the tool's shape
    // and keeps the rest, then the XOR colours it; in the other order the AND would wipe the
    // colour out.
    dc.BitBlt(tip.x - 3, tip.y - kSpriteHeight, kSpriteWidth, kSpriteHeight, mask, 0, 0, gfx::SRCAND);
    dc.BitBlt(tip.x - 3, tip.y - kSpriteHeight, kSpriteWidth, kSpriteHeight, picture, 0, 0, gfx::SRCINVERT);
}

void DrawTravelBox(gfx::DeviceContext& dc, const DashboardProjection& p)
{
    const JogState& jog = Jog();
    auto corner = [&](int i) {
        return Project(p, {(i & 1) ? jog.limitMax[0] : jog.limitMin[0], (i & 2) ? jog.limitMax[1] : jog.limitMin[1],
                           (i & 4) ? jog.limitMax[2] : jog.limitMin[2]});
    };
    gfx::Pen blue = gfx::CreatePen(gfx::PS_SOLID, 0, gfx::RGB(0, 0, 255));
    gfx::Pen old = dc.SelectPen(blue);
    // Bits 0, 1 and 2 of a corner's number pick the upper limit in X, Y and Z: corner 5 is max X,
    // min Y, max Z. Starting only from corners whose bit is clear draws each of the twelve edges
    // once.
    for (int i = 0; i < 8; ++i)
        for (int bit : {1, 2, 4})
            if ((i & bit) == 0) {
                dc.MoveTo(corner(i));
                dc.LineTo(corner(i | bit));
            }
    dc.SelectPen(old);
    gfx::DeletePen(blue);
}

DashboardProjection DashboardFallbackProjection(int width, int height)
{
    DashboardProjection p;
    // X to the right, Y going away up to the right, Z up.
    p.axisX = {0.894, 0.447, 0.0};
    p.axisY = {-0.2, 0.4, 0.894};
    const JogState& jog = Jog();
    double minA = 1e300, maxA = -1e300, minB = 1e300, maxB = -1e300;
    for (int i = 0; i < 8; ++i) {
        const double v[3] = {(i & 1) ? jog.limitMax[0] : jog.limitMin[0], (i & 2) ? jog.limitMax[1] : jog.limitMin[1],
                             (i & 4) ? jog.limitMax[2] : jog.limitMin[2]};
        const double a = p.axisX[0] * v[0] + p.axisX[1] * v[1] + p.axisX[2] * v[2];
        const double b = p.axisY[0] * v[0] + p.axisY[1] * v[1] + p.axisY[2] * v[2];
        minA = std::min(minA, a);
        maxA = std::max(maxA, a);
        minB = std::min(minB, b);
        maxB = std::max(maxB, b);
    }
    // The floor of 1 avoids a division by zero when the limits coincide.
    const double spanA = std::max(maxA - minA, 1.0), spanB = std::max(maxB - minB, 1.0);
    // The tighter direction decides, with a margin of a fifth: spans of 400 by 300 in an 800 by
    // 300 window give min(2, 1) * 0.8 = 0.8.
    p.scale = 0.8 * std::min(width / spanA, height / spanB);
    p.offsetX = width / 2.0 - p.scale * (minA + maxA) / 2.0;
    // Added where offsetX subtracts, because Project subtracts b; the middle of the box then falls
    // at half the height.
    p.offsetY = height / 2.0 + p.scale * (minB + maxB) / 2.0;
    return p;
}

void DrawDashboardView(ui::DrawingSurface& surface) { surface.Invalidate(); }

}  // namespace rastor
