/*
 * Draws lines, marks and shaded or outlined polygons for an off-screen image and shows that image
 * in the current window. With depth on, shapes are written to a depth buffer and a palette-index
 * buffer, and the index buffer is later cut into horizontal runs; with depth off, lines skip the
 * buffers. Both routes end in one shared line batch, which must be flushed before its lines reach
 * a bitmap. The batch remembers its pen but not its device context, so it has to be flushed before
 * drawing moves to another context. Showing the image flushes it first.
 */
#include "control/sim/render/KitImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "control/sim/render/KitWindow.h"
#include "platform/ui/DrawingSurface.h"

namespace control::sim {

namespace gfx = platform::gfx;

KitImage KitWindowImage;
KitDepthImage KitToolDepthImage;
KitLineBatch KitBatch;
std::function<void()> KitDrawOverlay;
std::function<bool(std::size_t)> KitImageAllocationRefused;

namespace {

// Gives null instead of throwing when memory runs out. The elements are not initialised, so a
// caller has to fill the buffer before reading it.
template <class T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
    if (KitImageAllocationRefused && KitImageAllocationRefused(count * sizeof(T))) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Float to int, truncating toward zero, kept far from the int range's ends.
inline int Trunc(float v) {
    // Converting a float beyond the int range is undefined, hence the clamp first. Truncation goes
    // toward zero, so -0.5 becomes 0 and not -1.
    v = v >= -1e9f ? v : -1e9f;  // also takes NaN
    v = v <= 1e9f ? v : 1e9f;
    return static_cast<int>(v);
}

// Picks a step of the colour's ramp of palette entries: with first 16 and 8 shades, fraction 0
// gives 16, 0.5 gives 16 + Trunc(3.5) = 19 and 1 gives 23. The fraction is not clamped, so callers
// must keep it within 0 to 1 to stay inside the ramp.
inline std::uint16_t ShadeOf(const KitColour& c, float fraction) {
    return static_cast<std::uint16_t>(c.first + Trunc(static_cast<float>(c.shades - 1) * fraction));
}

// An index outside the table yields a fallback entry starting at palette index 0, so callers need
// no range check of their own.
const KitColour& ColourOf(std::int32_t colour) {
    static const KitColour black = [] {
        KitColour c;
        c.first = 0;
        return c;
    }();
    if (colour < 0 || colour >= static_cast<std::int32_t>(KitColours.size())) return black;
    return KitColours[static_cast<std::size_t>(colour)];
}

// One side of the polygon between two rows: the edge it follows and its values at the row.
struct Chain {
    // Edge e runs from vertex e to vertex (e + 1) % n, whichever way the chain walks it.
    int edge = -1;
    float x = 0, z = 0, s = 0;
    // Change of x, depth and shade from one row to the next.
    float dx = 0, dz = 0, ds = 0;
    // The y at which the edge ends going down; once the row reaches it, the chain must move on.
    float yEnd = 0;
    // Whole pixels the edge moves sideways per row. The hidden-line fill widens its outline by
    // this, so that shallow edges show no gaps.
    int border = 0;
};

// Heights and widths up to about this size count as zero, which keeps them out of the divisions
// below.
constexpr float kFlat = 1e-05f;

// Walks a convex polygon row by row; span(row, A, B) draws between the two chains.
template <class Span>
void ScanConvert(int n, const KitScreenVertex* v, int width, int height, Span&& span) {
    if (n < 3 || v == nullptr || width <= 0 || height <= 0) return;
    float minX = v[0].x, maxX = v[0].x, minY = v[0].y, maxY = v[0].y;
    for (int i = 0; i < n; ++i) {
        // One corner that is not finite drops the whole polygon, before it can spoil the bounds or
        // the slopes.
        if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y) || !std::isfinite(v[i].depth) ||
            !std::isfinite(v[i].shade))
            return;
        minX = std::min(minX, v[i].x), maxX = std::max(maxX, v[i].x);
        minY = std::min(minY, v[i].y), maxY = std::max(maxY, v[i].y);
    }
    if (maxX < 0 || maxY < 0 || minX >= width || minY >= height) return;
    // Rows above and below the image are cut off here, so the walk may start in the middle of an
    // edge.
    const int firstRow = Trunc(std::max(minY, 0.0f));
    const int lastRow = Trunc(std::min(maxY, static_cast<float>(height - 1)));
    if (firstRow > lastRow) return;

    // Puts a chain on edge e with its values worked out at the given row, so it can join the edge
    // at any height. From (10, 2) to (20, 7), dx is 10 / 5 = 2 and row 4 gives x = 10 + 2 * 2 =
    // 14. The edge must not be flat, as its height is divided by.
    auto follow = [&](Chain& c, int e, int row, bool forwards) {
        const KitScreenVertex& a = v[e];
        const KitScreenVertex& b = v[(e + 1) % n];
        const float inv = 1.0f / (b.y - a.y);
        c.edge = e;
        c.dx = (b.x - a.x) * inv;
        c.dz = (b.depth - a.depth) * inv;
        c.ds = (b.shade - a.shade) * inv;
        const float t = static_cast<float>(row) - a.y;
        c.x = a.x + t * c.dx;
        c.z = a.depth + t * c.dz;
        c.s = a.shade + t * c.ds;
        // The forwards chain goes down from a to b; the other walks the vertices in reverse and
        // goes down from b to a.
        c.yEnd = forwards ? b.y : a.y;
        c.border = Trunc(std::fabs(c.dx));
    };

    Chain A, B;
    int row = firstRow;
    for (; row <= lastRow; ++row) {
        // ea is an edge whose y grows in vertex order, eb one whose y falls. The upper end counts
        // and the lower end does not, so a vertex lying exactly on a row belongs to the edge below
        // it.
        int ea = -1, eb = -1;
        for (int i = 0; i < n; ++i) {
            const float y0 = v[i].y, y1 = v[(i + 1) % n].y;
            if (std::fabs(y1 - y0) <= kFlat) continue;
            const float r = static_cast<float>(row);
            if (y0 <= r && r < y1) ea = i;
            if (y1 <= r && r < y0) eb = i;
        }
        if (ea >= 0 && eb >= 0) {
            follow(A, ea, row, true);
            follow(B, eb, row, false);
            break;
        }
    }
    // A polygon that fits between two rows, say y from 3.2 to 3.8, crosses no row and draws
    // nothing.
    if (row > lastRow) return;

    // Moves a chain on to the edges below the row; false when it meets the other chain.
    auto advance = [&](Chain& c, const Chain& other, bool forwards) {
        // Loops because several short edges may end before this row; the guard bounds the walk if
        // the shape never lets it settle.
        for (int guard = 0; static_cast<float>(row) >= c.yEnd; ++guard) {
            if (guard > n) return false;
            const int next = forwards ? (c.edge + 1) % n : (c.edge - 1 + n) % n;
            // Meeting the other chain's edge means the lowest vertex has been passed and the
            // polygon is finished.
            if (next == other.edge) return false;
            const KitScreenVertex& a = v[next];
            const KitScreenVertex& b = v[(next + 1) % n];
            if (std::fabs(b.y - a.y) < kFlat) {
                // A flat edge: this row keeps the old values, the next one moves past it.
                c.edge = next;
                c.yEnd = forwards ? b.y : a.y;
                return true;
            }
            follow(c, next, row, forwards);
        }
        return true;
    };

    for (;;) {
        span(row, A, B);
        // Both chains step before the row is advanced. A chain that then changes edge has these
        // values replaced by follow, so rounding does not carry over from edge to edge.
        A.x += A.dx, A.z += A.dz, A.s += A.ds;
        B.x += B.dx, B.z += B.dz, B.s += B.ds;
        if (++row > lastRow) return;
        if (!advance(A, B, true) || !advance(B, A, false)) return;
    }
}

// The pixels of a span in increasing x, with the depth and shade interpolated from chain A to
// chain B. first / last: the span's unclamped ends (first on A's side).
struct SpanPixels {
    int lo = 0, hi = -1;       // clamped, lo <= hi when anything is drawn
    // Kept unclamped so that distances to the polygon's real sides can be measured even where the
    // image cuts the span.
    int first = 0, last = 0;
    float z0 = 0, dz = 0, s0 = 0, ds = 0;  // values at lo and their step per pixel
};

// Either chain may be on the left, depending on the winding. The left end rounds up past its x and
// the right end truncates: x from 3.2 to 7.8 gives pixels 4 to 7 in both cases, and a neighbour
// starting at 7.8 begins at pixel 8, so shared edges neither overlap nor leave a gap.
bool SpanOf(const Chain& A, const Chain& B, int width, SpanPixels& out) {
    const float xA = A.x, xB = B.x;
    // Also protects the division by the width further down.
    if (std::fabs(xB - xA) <= kFlat) return false;
    if (xA < xB) {
        out.first = Trunc(xA + 1);
        out.last = Trunc(xB);
        if (out.first >= width - 1 || out.last < 0 || out.first > out.last) return false;
        out.lo = std::max(out.first, 0);
        out.hi = std::min(out.last, width - 1);
    } else {
        out.first = Trunc(xA);
        out.last = Trunc(xB + 1);
        if (out.first < 0 || out.last > width - 1 || out.first < out.last) return false;
        out.lo = std::max(out.last, 0);
        out.hi = std::min(out.first, width - 1);
    }
    const float inv = 1.0f / (xB - xA);
    const float dzdx = (B.z - A.z) * inv;
    const float dsdx = (B.s - A.s) * inv;
    // Depth and shade are taken at the pixel itself, not at the chain. With A at x 3.2 and depth
    // 10 and a slope of 10 per pixel, pixel 4 starts at 18. The formula also holds when A is on
    // the right, where the distance is negative.
    out.z0 = A.z + (static_cast<float>(out.lo) - xA) * dzdx;
    out.s0 = A.s + (static_cast<float>(out.lo) - xA) * dsdx;
    out.dz = dzdx;
    out.ds = dsdx;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Image life

int KitImageCreate(int slot, int width, int height, std::int32_t colour, KitImage& image, int depthFlag) {
    // Releasing the old contents first means a failure leaves the image empty and not half
    // replaced.
    KitImageFree(image);
    int winW = width, winH = height;
    // An open window's size takes the place of the requested one for the image and its buffers.
    if (slot >= 0 && slot < KitWindowCount && KitWindows[slot].inUse) {
        winW = KitWindows[slot].width;
        winH = KitWindows[slot].height;
    }
    // The bitmap covers both sizes: a request of 800 * 600 in a window of 640 * 700 gives a bitmap
    // of 800 * 700 and an image of 640 * 700.
    const int bw = std::max(width, winW), bh = std::max(height, winH);
    auto fail = [&] {
        std::printf("ERROR Image allocation %d * %d\n", winW, winH);
        KitImageFree(image);
        return 1;
    };
    if (bw <= 0 || bh <= 0 || winW <= 0 || winH <= 0) return fail();
    // The spare column and row leave room for runs, which are queued with an end point one past
    // their last pixel.
    image.bitmap = std::make_unique<gfx::ImageDC>(bw + 1, bh + 1);
    if (image.bitmap->Width() == 0) return fail();  // beyond what an image may hold
    // Borrowed from the bitmap, which owns it; it must not outlive the bitmap.
    image.dc = image.bitmap.get();
    image.bitmapWidth = bw;
    image.bitmapHeight = bh;
    image.dc->FillRect(gfx::RECT{0, 0, bw, bh}, ColourOf(colour).brush);
    image.width = winW;
    image.height = winH;
    image.depth = depthFlag;
    if (depthFlag != 0) {
        const std::size_t pixels = static_cast<std::size_t>(winW) * static_cast<std::size_t>(winH);
        image.ibuffer = Allocate<std::uint16_t>(pixels);
        // Losing the index buffer fails the whole image, while losing the depth buffer merely
        // turns depth off.
        if (!image.ibuffer) return fail();
        image.zbuffer = Allocate<float>(pixels);
        if (!image.zbuffer) {
            // Wire drawing still works without depth.
            std::printf("ERROR Zbuffer allocation %d * %d\n", winW, winH);
            // With this at zero, ZbLine sends its lines to the batch instead of the buffers.
            image.depth = 0;
        }
        KitImageClear(image, colour);
    }
    return 0;
}

void KitImageFree(KitImage& image) {
    // The batch does not know which image its lines were meant for. Left queued, they would be
    // drawn on whatever context is flushed next, so they are dropped with the bitmap.
    if (KitBatch.queued > 0 && image.dc != nullptr && image.dc == image.bitmap.get()) KitBatch.queued = 0;
    image = KitImage{};
}

void KitImageClear(KitImage& image, std::int32_t colour) {
    if (image.dc != nullptr)
        image.dc->FillRect(gfx::RECT{0, 0, image.bitmapWidth, image.bitmapHeight}, ColourOf(colour).brush);
    if (image.depth == 0) return;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // Empty pixels get the colour's first palette entry, the same value ZbImageToLines works out
    // for its background. Passing the same colour to both is what lets it skip them.
    if (image.ibuffer)
        std::fill(image.ibuffer.get(), image.ibuffer.get() + pixels, static_cast<std::uint16_t>(ColourOf(colour).first));
    if (image.zbuffer) std::fill(image.zbuffer.get(), image.zbuffer.get() + pixels, kDepthEmpty);
}

// Returns 1 when the sprite is ready and 0 when it is too large or memory runs out. On 0 the
// origin and vectors have already been replaced, while the size and pixels are still the old ones.
// Buffers are reused as long as the new size fits their capacity.
int ZbDepthImageReset(KitDepthImage& image, const KitVec* origin, const KitVec* vector2,
                      const KitVec* vector3, int width, int height, std::int32_t colour) {
    image.origin = origin != nullptr ? *origin : KitVec{};
    image.vector2 = vector2 != nullptr ? *vector2 : KitVec{};
    image.vector3 = vector3 != nullptr ? *vector3 : KitVec{};
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Multiplied as 64 bits so that large sizes cannot overflow before the limit is tested.
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels > 64LL * 1024 * 1024) return 0;
    if (pixels > image.capacity || !image.zbuffer || !image.ibuffer) {
        // At least one element is allocated, so a sprite of zero size still has buffers. Both
        // allocations must succeed before either old buffer is replaced.
        auto z = Allocate<float>(static_cast<std::size_t>(std::max(pixels, 1LL)));
        auto i = Allocate<std::uint16_t>(static_cast<std::size_t>(std::max(pixels, 1LL)));
        if (!z || !i) return 0;  // the old buffers stay as they were
        image.zbuffer = std::move(z);
        image.ibuffer = std::move(i);
        image.capacity = static_cast<std::int32_t>(std::max(pixels, 1LL));
    }
    image.width = width;
    image.height = height;
    std::fill(image.zbuffer.get(), image.zbuffer.get() + pixels, kDepthEmpty);
    std::fill(image.ibuffer.get(), image.ibuffer.get() + pixels, static_cast<std::uint16_t>(ColourOf(colour).first));
    return 1;
}

// Releases the buffers and zeroes the capacity; compositing then draws nothing until the next
// reset allocates again.
void KitImageInvalidate(KitDepthImage& image) { image = KitDepthImage{}; }

// ---------------------------------------------------------------------------------------------
// Lines

void GxLineBatchFlush(gfx::DeviceContext* dc) {
    // Draws the queued segments in a single call under their common pen. Without a context, or
    // with a pen outside the table, they are discarded, since the queue is emptied either way.
    if (KitBatch.queued == 0) return;
    if (dc != nullptr && KitBatch.pen >= 0 && KitBatch.pen < static_cast<std::int32_t>(KitPens.size())) {
        const gfx::Pen old = dc->SelectPen(KitPens[static_cast<std::size_t>(KitBatch.pen)]);
        dc->PolyPolyline(KitBatch.points, KitBatch.counts, KitBatch.queued);
        if (old) dc->SelectPen(old);
    }
    KitBatch.queued = 0;
}

void GxLineBatched(int x0, int y0, int x1, int y1, std::int32_t pen, gfx::DeviceContext* dc) {
    // A batch holds one pen and a fixed number of segments, so a new pen or a full batch forces a
    // flush. That flush goes to the context of the new line, which therefore has to be the one the
    // queued lines were meant for.
    if (KitBatch.queued > 0 && (pen != KitBatch.pen || KitBatch.queued == kLineBatchSize)) [[unlikely]]
        GxLineBatchFlush(dc);
    const int i = KitBatch.queued++;
    KitBatch.points[2 * i] = gfx::POINT{x0, y0};
    KitBatch.points[2 * i + 1] = gfx::POINT{x1, y1};
    // Each segment is its own polyline of two points, so consecutive lines are not joined.
    KitBatch.counts[i] = 2;
    KitBatch.pen = pen;
}

// The result serves both as a value of the index buffer and as a position in KitPens.
std::int32_t ZbShadeIndex(std::int32_t colour, float fraction) { return ShadeOf(ColourOf(colour), fraction); }

// Returns 1 when both ends lie beyond the same side, and 0 otherwise, with the ends cut in place.
// The two ends may come back swapped, so callers must not rely on the direction.
int ZbClipSegment(KitVec& p0, KitVec& p1, float width, float height) {
    if ((p0.x < 0 && p1.x < 0) || (p0.x >= width && p1.x >= width) || (p0.y < 0 && p1.y < 0) ||
        (p0.y >= height && p1.y >= height))
        return 1;
    // Works along one coordinate and carries the other and the depth in proportion. From (-10, 0)
    // to (30, 40) with size 20, the first cut has t = 10 / 40 and gives (0, 10); the second has t
    // = 20 / 30 and gives (20, 30). The span tests avoid dividing by almost nothing.
    auto clip = [](KitVec& a, KitVec& b, float KitVec::*along, float KitVec::*other, float size) {
        if (a.*along > b.*along) std::swap(a, b);
        const float span = b.*along - a.*along;
        if (a.*along < 0 && span > 0.001f) {
            const float t = (0 - a.*along) / span;
            a.*other += t * (b.*other - a.*other);
            a.z += t * (b.z - a.z);
            a.*along = 0;
        }
        const float span2 = b.*along - a.*along;
        if (b.*along > size && span2 > 0.001f) {
            const float t = (size - a.*along) / span2;
            b.*other = a.*other + t * (b.*other - a.*other);
            b.z = a.z + t * (b.z - a.z);
            b.*along = size;
        }
    };
    clip(p0, p1, &KitVec::x, &KitVec::y, width);
    // The second pass works on the ends already cut in x, so the order decides which values it
    // starts from.
    clip(p0, p1, &KitVec::y, &KitVec::x, height);
    return 0;
}

void ZbRasterLine(std::int32_t pen, KitVec p0, KitVec p1, int width, int height, float* zbuffer,
                  std::uint16_t* ibuffer) {
    if (zbuffer == nullptr || ibuffer == nullptr) return;
    if (ZbClipSegment(p0, p1, static_cast<float>(width), static_cast<float>(height)) != 0) return;
    const int x0 = Trunc(p0.x), y0 = Trunc(p0.y), x1 = Trunc(p1.x), y1 = Trunc(p1.y);
    // Clipped ends lie on the image's border or inside; anything else (corners that were not
    // numbers) is not walked.
    auto near = [](int v, int size) { return v >= -1 && v <= size + 1; };
    if (!near(x0, width) || !near(x1, width) || !near(y0, height) || !near(y1, height)) return;
    // Taken from the truncated ends, so the slope fits the pixels actually walked.
    const float dx = static_cast<float>(x1 - x0), dy = static_cast<float>(y1 - y0);
    const auto index = static_cast<std::uint16_t>(pen);
    auto put = [&](int x, int y) {
        // A clipped end may equal the width or height, one past the last pixel, so each position
        // is tested before writing.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        ibuffer[at] = index;
        zbuffer[at] = kDepthLine;
    };
    // The clipped ends lie within a pixel of the image, so the steps below are bounded by its size.
    if (std::fabs(dx) <= 0.001f || std::fabs(dx) <= std::fabs(dy)) {
        // Both ends fall on the same pixel: nothing is drawn.
        if (std::fabs(dy) <= 0.001f) return;
        const int step = y1 > y0 ? 1 : -1;
        // The steps follow the longer direction so the line has no gaps, and the slope keeps its
        // sign whichever way y runs. From (0, 0) to (3, 6) it is 0.5, and x truncates to 0, 0, 1,
        // 1, 2, 2, 3.
        const float slope = dx / std::fabs(dy);
        float x = static_cast<float>(x0);
        for (int y = y0;; y += step, x += slope) {
            put(static_cast<int>(x), y);
            // Tested after drawing, so the last pixel is included.
            if (y == y1) break;
        }
    } else {
        const int step = x1 > x0 ? 1 : -1;
        const float slope = dy / std::fabs(dx);
        float y = static_cast<float>(y0);
        for (int x = x0;; x += step, y += slope) {
            put(x, static_cast<int>(y));
            if (x == x1) break;
        }
    }
}

// With depth on, the line goes into the buffers and reaches the bitmap when they are turned into
// runs; with depth off, it is clipped and queued at once.
void ZbLine(KitImage& image, std::int32_t colour, const KitVec& p0, const KitVec& p1, float shade) {
    const std::int32_t pen = ZbShadeIndex(colour, shade);
    if (image.depth != 0) {
        ZbRasterLine(pen, p0, p1, image.width, image.height, image.zbuffer.get(), image.ibuffer.get());
        return;
    }
    KitVec a = p0, b = p1;
    if (ZbClipSegment(a, b, static_cast<float>(image.width), static_cast<float>(image.height)) != 0) return;
    // Uses image.dc and not the bitmap, because ShowImage points dc elsewhere while the overlay is
    // drawn.
    GxLineBatched(Trunc(a.x), Trunc(a.y), Trunc(b.x), Trunc(b.y), pen, image.dc);
}

void ZbLine(std::int32_t colour, const KitVec& p0, const KitVec& p1, float shade) {
    ZbLine(KitWindowImage, colour, p0, p1, shade);
}

void ZbMarkCross(KitImage& image, const KitVec& p, std::int32_t colour) {
    ZbLine(image, colour, {p.x + 5, p.y, p.z}, {p.x - 5, p.y, p.z}, 1.0f);
    ZbLine(image, colour, {p.x, p.y + 5, p.z}, {p.x, p.y - 5, p.z}, 1.0f);
}

void ZbMarkDiagonalCross(KitImage& image, const KitVec& p, std::int32_t colour) {
    // About 5 divided by the square root of 2, so the arms are as long as those of the upright
    // cross.
    constexpr float d = 3.535f;
    ZbLine(image, colour, {p.x + d, p.y + d, p.z}, {p.x - d, p.y - d, p.z}, 1.0f);
    ZbLine(image, colour, {p.x + d, p.y - d, p.z}, {p.x - d, p.y + d, p.z}, 1.0f);
}

void ZbMarkOctagon(KitImage& image, const KitVec& p, std::int32_t colour) {
    const float o[8][2] = {{5, 0}, {3.5f, 3.5f}, {0, 5}, {-3.5f, 3.5f}, {-5, 0}, {-3.5f, -3.5f}, {0, -5}, {3.5f, -3.5f}};
    for (int i = 0; i < 8; ++i) {
        // Wraps from the last corner to the first to close the outline.
        const int j = (i + 1) % 8;
        ZbLine(image, colour, {p.x + o[i][0], p.y + o[i][1], p.z}, {p.x + o[j][0], p.y + o[j][1], p.z}, 1.0f);
    }
}

void ZbMarkArrow(KitImage& image, const KitVec& p, const KitVec& d, std::int32_t colour) {
    const KitVec a{p.x + 5 * d.x, p.y + 5 * d.y, 0};
    const KitVec b{p.x - 2.5f * d.x + 5 * d.y, p.y - 5 * d.x, 0};
    const KitVec c{p.x - 2.5f * d.x - 5 * d.y, p.y + 5 * d.x, 0};
    ZbLine(image, colour, a, b, 1.0f);
    ZbLine(image, colour, b, c, 1.0f);
    ZbLine(image, colour, c, a, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Pixels and areas

void ZbSetPixel(KitImage& image, int x, int y, std::int32_t colour, float depth, float fraction) {
    // Overwrites whatever is there without comparing depths.
    if (!image.zbuffer || !image.ibuffer || x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
    image.zbuffer[at] = depth;
    image.ibuffer[at] = ShadeOf(ColourOf(colour), fraction);
}

void ZbFillSquare(KitImage& image, std::int32_t colour, float x, float y, float depth, float fraction, float r) {
    if (!image.zbuffer || !image.ibuffer) return;
    if (x + r < 0 || y + r < 0 || x - r >= image.width || y - r >= image.height) return;
    // Both ends are included: x = 10 with r = 2 covers columns 8 to 13. Like ZbSetPixel, the
    // square replaces pixels whatever their depth.
    const int c0 = std::max(Trunc(x - r), 0), c1 = std::min(Trunc(x + r + 1), image.width - 1);
    const int r0 = std::max(Trunc(y - r), 0), r1 = std::min(Trunc(y + r + 1), image.height - 1);
    const std::uint16_t index = ShadeOf(ColourOf(colour), fraction);
    for (int row = r0; row <= r1; ++row)
        for (int col = c0; col <= c1; ++col) {
            const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(col);
            image.zbuffer[at] = depth;
            image.ibuffer[at] = index;
        }
}

void ZbFillPolygon(int count, const KitScreenVertex* vertices, std::int32_t colour, int width, int height,
                   float* zbuffer, std::uint16_t* ibuffer) {
    // Works on plain buffers of width * height elements, so the caller must pass the size they
    // were allocated for.
    if (zbuffer == nullptr || ibuffer == nullptr) return;
    const KitColour& c = ColourOf(colour);
    const float ramp = static_cast<float>(c.shades - 1);
    const int first = c.first;
    ScanConvert(count, vertices, width, height, [&](int row, const Chain& A, const Chain& B) {
        SpanPixels sp;
        if (!SpanOf(A, B, width, sp)) return;
        float* z = zbuffer + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        std::uint16_t* idx = ibuffer + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        float depth = sp.z0, shade = sp.s0;
        for (int x = sp.lo; x <= sp.hi; ++x, depth += sp.dz, shade += sp.ds) {
            // Strictly nearer: of two faces at the same depth, the one drawn first keeps the
            // pixel.
            if (depth > z[x]) {
                z[x] = depth;
                idx[x] = static_cast<std::uint16_t>(first + Trunc(ramp * shade));
            }
        }
    });
}

// Fills the face with one colour and its outline with another, both depth tested, so the inside
// hides what lies behind it.
void ZbFillPolygonHiddenLine(KitImage& image, int count, const KitScreenVertex* vertices,
                             std::int32_t edgeColour, std::int32_t fillColour) {
    if (!image.zbuffer || !image.ibuffer || count < 1 || vertices == nullptr) return;
    const auto edgeIndex = static_cast<std::uint16_t>(KitColourFull(edgeColour));
    const auto fillIndex = static_cast<std::uint16_t>(ColourOf(fillColour).first);
    float minY = vertices[0].y, maxY = vertices[0].y;
    for (int i = 1; i < count; ++i) minY = std::min(minY, vertices[i].y), maxY = std::max(maxY, vertices[i].y);
    const int width = image.width;
    ScanConvert(count, vertices, width, image.height, [&](int row, const Chain& A, const Chain& B) {
        SpanPixels sp;
        if (!SpanOf(A, B, width, sp)) return;
        float* z = image.zbuffer.get() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        std::uint16_t* idx = image.ibuffer.get() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        // Near the top and bottom the outline may run along the row, so whole rows count as
        // border: with y from 10 to 20, rows up to 11 and from 19 on.
        const bool rowBorder = static_cast<float>(row) <= minY + 1 || static_cast<float>(row) >= maxY - 1;
        float depth = sp.z0;
        for (int x = sp.lo; x <= sp.hi; ++x, depth += sp.dz) {
            // Measured from the unclamped ends, so a face cut by the image's side gets no false
            // outline there.
            const int fromA = std::abs(x - sp.first), fromB = std::abs(sp.last - x);
            // On an edge moving 3.7 pixels per row the border is 3, so the pixels 0, 1 and 2 away
            // from that end are outline.
            const bool border = rowBorder || fromA == 0 || fromB == 0 || fromA < A.border || fromB < B.border;
            // At equal depth an edge replaces what is there but a fill does not, so an edge shared
            // by two faces survives the filling of the second.
            if (border ? z[x] <= depth : z[x] < depth) {
                z[x] = depth;
                idx[x] = border ? edgeIndex : fillIndex;
            }
        }
    });
}

void ZbImageToLines(KitImage& image, std::int32_t background) {
    if (image.depth == 0 || !image.ibuffer) return;
    const auto bg = static_cast<std::uint16_t>(ColourOf(background).first);
    // Runs are queued grouped by palette index: they never overlap, so the picture is the same,
    // and one pen then serves whole batches instead of a run or two. A first pass counts the
    // runs of each index, a second one files them in place.
    struct Run {
        std::int32_t x0, x1, y;
    };
    // Static so that the memory is reused from call to call; calls must therefore not overlap. The
    // runs of palette index i end up in sorted from start[i] up to, but not including, start[i +
    // 1], which requires each index to be below kKitPaletteSize.
    static std::vector<std::uint32_t> start(kKitPaletteSize + 1);
    static std::vector<Run> sorted;
    const int w = image.width;
    // Both passes use this one walk, so the runs counted are exactly the runs filed.
    auto forEachRun = [&](auto&& take) {
        for (int y = 0; y < image.height; ++y) {
            const std::uint16_t* row = image.ibuffer.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            int x = 0;
            while (x < w) {
                const std::uint16_t index = row[x];
                int end = x;
                while (end + 1 < w && row[end + 1] == index) ++end;
                if (index != bg) take(index, x, end, y);
                x = end + 1;
            }
        }
    };
    std::fill(start.begin(), start.end(), 0u);
    // Counted one place higher so that the running sum gives start positions: 2 runs of index 0
    // and 3 of index 1 make 0, 2, 3, which sum to 0, 2, 5.
    forEachRun([](std::uint16_t index, int, int, int) { ++start[index + 1u]; });
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    sorted.resize(start.back());
    // Filing moves these positions on, while start must stay intact for the final loop.
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    forEachRun([&](std::uint16_t index, int x0, int x1, int y) { sorted[next[index]++] = Run{x0, x1, y}; });
    // The last runs remain in the batch until someone flushes it.
    for (std::size_t index = 0; index < kKitPaletteSize; ++index)
        for (std::uint32_t r = start[index]; r < start[index + 1]; ++r)
            GxLineBatched(sorted[r].x0, sorted[r].y, sorted[r].x1 + 1, sorted[r].y, static_cast<std::int32_t>(index), image.dc);
}

void ZbRepaintRect(KitImage& image, int x0, int y0, int x1, int y1) {
    if (!image.ibuffer) return;
    // x1 and y1 are exclusive. Background runs are drawn too, because whatever was on the bitmap
    // in this area has to be covered.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width), y1 = std::min(y1, image.height);
    for (int y = y0; y < y1; ++y) {
        const std::uint16_t* row = image.ibuffer.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
        int x = x0;
        while (x < x1) {
            int end = x;
            while (end + 1 < x1 && row[end + 1] == row[x]) ++end;
            GxLineBatched(x, y, end + 1, y, row[x], image.dc);
            x = end + 1;
        }
    }
    // Flushed here, so the area is restored on return.
    GxLineBatchFlush(image.dc);
}

void ZbCompositeDepthImage(KitImage& image, const KitDepthImage& depth, const KitVec& position) {
    if (!depth.zbuffer || !depth.ibuffer) return;
    // The sprite's origin lands on the position: position (100, 80) with origin (16, 16) puts its
    // first pixel at (84, 64).
    const int ox = Trunc(position.x - depth.origin.x), oy = Trunc(position.y - depth.origin.y);
    for (int y = 0; y < depth.height; ++y) {
        const int iy = oy + y;
        if (iy < 0 || iy >= image.height) continue;
        for (int x = 0; x < depth.width; ++x) {
            const int ix = ox + x;
            if (ix < 0 || ix >= image.width) continue;
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(depth.width) + static_cast<std::size_t>(x);
            const float d = position.z + depth.zbuffer[at];
            // Without a depth buffer the picture counts as empty, so the sprite covers it.
            const float under = image.zbuffer ? image.zbuffer[static_cast<std::size_t>(iy) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(ix)]
                                              : kDepthEmpty;
            // Emptiness is tested on the sprite's own depth, since adding position.z could lift an
            // empty pixel above the limit. The image's buffers are not changed, so ZbRepaintRect
            // can later bring back what the sprite covered.
            if (depth.zbuffer[at] > kDepthEmpty && d > under) GxLineBatched(ix, iy, ix + 1, iy, depth.ibuffer[at], image.dc);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Screen update

namespace {
void ShowImage(bool overlay) {
    KitImage& image = KitWindowImage;
    if (!image.bitmap) return;
    // Comes before the window checks, so pending lines reach the bitmap even when no window can
    // show it.
    GxLineBatchFlush(image.dc);
    if (KitCurrentWindow < 0 || KitCurrentWindow >= KitWindowCount) return;
    KitWindow& w = KitWindows[KitCurrentWindow];
    if (w.inUse == 0 || w.handle == nullptr) return;
    if (!overlay) {
        w.handle->Present(*image.bitmap);
        return;
    }
    w.handle->Present(*image.bitmap, [&image](gfx::DeviceContext& shown) {
        // The overlay goes onto the copy being shown, drawn as wire lines.
        gfx::DeviceContext* savedDc = image.dc;
        const std::int32_t savedDepth = image.depth;
        // Lines drawn by the overlay now go to the copy being shown, and the bitmap stays free of
        // them.
        image.dc = &shown;
        // Makes ZbLine queue its lines instead of writing them into the depth and index buffers.
        image.depth = 0;
        if (KitDrawOverlay) KitDrawOverlay();
        // Must happen before dc is put back; overlay lines still queued would otherwise land on
        // the bitmap at the next flush.
        GxLineBatchFlush(&shown);
        image.dc = savedDc;
        image.depth = savedDepth;
    });
}
}  // namespace

void KitFlushAndBlit() { ShowImage(true); }
void KitBlit() { ShowImage(false); }

}  // namespace control::sim
