#pragma once
// The kit's off-screen image: a bitmap (platform::gfx::ImageDC) with, when depth is on, a float
// depth buffer and a 16-bit colour-index buffer (palette indices). Faces are scan-converted
// into the buffers; the index buffer then becomes horizontal runs drawn as batched lines on the
// bitmap, which is handed to the bound window's surface. The kit rasterises everything itself.
//
// Depth: larger is nearer. An empty pixel holds kDepthEmpty; a line's pixel kDepthLine, so lines
// stay over every face drawn before or after them.
#include <cstdint>
#include <functional>
#include <memory>

#include "control/sim/render/KitMath.h"
#include "platform/gfx/DeviceContext.h"

namespace control::sim {

constexpr float kDepthEmpty = -1000000.0f;
constexpr float kDepthLine = 1000000.0f;
constexpr int kLineBatchSize = 200;

struct KitImage {
    std::unique_ptr<platform::gfx::ImageDC> bitmap;
    platform::gfx::DeviceContext* dc = nullptr;  // where lines go: the bitmap, or the shown copy
    std::int32_t width = 0, height = 0;
    std::int32_t depth = 0;
    std::unique_ptr<float[]> zbuffer;
    std::unique_ptr<std::uint16_t[]> ibuffer;
    std::int32_t bitmapWidth = 0, bitmapHeight = 0;
};

struct KitDepthImage {
    KitVec origin, vector2, vector3;
    std::int32_t capacity = 0;
    std::int32_t width = 0, height = 0;
    std::unique_ptr<float[]> zbuffer;
    std::unique_ptr<std::uint16_t[]> ibuffer;
};

struct KitLineBatch {
    platform::gfx::POINT points[2 * kLineBatchSize];
    std::uint32_t counts[kLineBatchSize];
    std::int32_t queued = 0;
    std::int32_t pen = 0;
};

// Screen vertex of a polygon: x, y in pixels (y down), depth, shade fraction.
struct KitScreenVertex {
    float x = 0, y = 0, depth = 0, shade = 1;
};

extern KitImage KitWindowImage;         // the image of the bound window
extern KitDepthImage KitToolDepthImage;  // the simulation's tool sprite
extern KitLineBatch KitBatch;
// Draws the part shown over the copy after each KitFlushAndBlit (set by the views).
extern std::function<void()> KitDrawOverlay;
// When set, asked before each buffer allocation: true makes it fail as if memory ran out.
extern std::function<bool(std::size_t bytes)> KitImageAllocationRefused;

// 0, or 1 when the image cannot be made (its text is printed; the image is left empty).
int KitImageCreate(int slot, int width, int height, std::int32_t colour, KitImage& image, int depthFlag);
void KitImageFree(KitImage& image);
void KitImageClear(KitImage& image, std::int32_t colour);
int ZbDepthImageReset(KitDepthImage& image, const KitVec* origin, const KitVec* vector2,
                      const KitVec* vector3, int width, int height, std::int32_t colour);
void KitImageInvalidate(KitDepthImage& image);

void GxLineBatched(int x0, int y0, int x1, int y1, std::int32_t pen, platform::gfx::DeviceContext* dc);
void GxLineBatchFlush(platform::gfx::DeviceContext* dc);

std::int32_t ZbShadeIndex(std::int32_t colour, float fraction);
int ZbClipSegment(KitVec& p0, KitVec& p1, float width, float height);
void ZbRasterLine(std::int32_t pen, KitVec p0, KitVec p1, int width, int height, float* zbuffer,
                  std::uint16_t* ibuffer);
void ZbLine(KitImage& image, std::int32_t colour, const KitVec& p0, const KitVec& p1, float shade);
void ZbLine(std::int32_t colour, const KitVec& p0, const KitVec& p1, float shade);
void ZbMarkCross(KitImage& image, const KitVec& p, std::int32_t colour);
void ZbMarkDiagonalCross(KitImage& image, const KitVec& p, std::int32_t colour);
void ZbMarkOctagon(KitImage& image, const KitVec& p, std::int32_t colour);
void ZbMarkArrow(KitImage& image, const KitVec& p, const KitVec& direction, std::int32_t colour);

void ZbSetPixel(KitImage& image, int x, int y, std::int32_t colour, float depth, float fraction);
void ZbFillSquare(KitImage& image, std::int32_t colour, float x, float y, float depth, float fraction, float r);
void ZbFillPolygon(int count, const KitScreenVertex* vertices, std::int32_t colour, int width, int height,
                   float* zbuffer, std::uint16_t* ibuffer);
void ZbFillPolygonHiddenLine(KitImage& image, int count, const KitScreenVertex* vertices,
                             std::int32_t edgeColour, std::int32_t fillColour);
void ZbImageToLines(KitImage& image, std::int32_t background);
void ZbRepaintRect(KitImage& image, int x0, int y0, int x1, int y1);
void ZbCompositeDepthImage(KitImage& image, const KitDepthImage& depth, const KitVec& position);

// Shows the bound window's image: KitFlushAndBlit with the overlay, KitBlit without.
void KitFlushAndBlit();
void KitBlit();

}  // namespace control::sim
