// One frame of the simulation kit's drawing: 200,000 shaded triangles and 100,000 lines
// rasterised into a 1280 x 1024 image with depth, turned into runs on the bitmap and handed to
// a drawing surface. Goal: a frame in under 50 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitWidgets.h"
#include "control/sim/render/KitWindow.h"
#include "platform/ui/DrawingSurface.h"
#include "platform/ui/Testing.h"

using namespace control::sim;

namespace {

constexpr int kWidth = 1280, kHeight = 1024;
constexpr int kTriangles = 200000, kLines = 100000;

struct Scene {
    std::vector<KitScreenVertex> triangles;  // three per triangle
    std::vector<std::int32_t> colours;       // one per triangle
    std::vector<KitVec> lines;               // two per line
};

// A wavy surface seen from above, tessellated into 200 x 500 quads over most of the window, and
// a raster toolpath of short connected moves over it.
Scene MakeScene(const std::int32_t* palette) {
    Scene s;
    const int nx = 500, ny = 200;
    const float x0 = 40, y0 = 30, sx = 1200.0f / nx, sy = 960.0f / ny;
    auto height = [](float u, float v) { return 40.0f * std::sin(u * 0.02f) * std::cos(v * 0.015f); };
    auto shade = [&](float u, float v) {
        const float dx = height(u + 1, v) - height(u - 1, v), dy = height(u, v + 1) - height(u, v - 1);
        const float n = std::sqrt(dx * dx + dy * dy + 4.0f);
        return 0.1f + 0.9f * std::fabs(2.0f / n);
    };
    s.triangles.reserve(3 * kTriangles);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            KitScreenVertex q[4];
            const int corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k) {
                const float u = x0 + (i + corner[k][0]) * sx, v = y0 + (j + corner[k][1]) * sy;
                q[k] = {u, v, height(u, v), shade(u, v)};
            }
            const std::int32_t colour = palette[(i / 50 + j / 50) % 4];
            for (int t : {0, 1, 2, 0, 2, 3}) s.triangles.push_back(q[t]);
            s.colours.push_back(colour);
            s.colours.push_back(colour);
        }
    // The toolpath: a raster of connected moves of about 3 pixels, wavering a little.
    s.lines.reserve(2 * kLines);
    const int passes = 250, movesPerPass = kLines / passes;
    for (int p = 0; p < passes; ++p) {
        const float y = y0 + 960.0f * (p + 0.5f) / passes;
        const bool forwards = p % 2 == 0;
        for (int m = 0; m < movesPerPass; ++m) {
            auto at = [&](int k) {
                const float t = (forwards ? k : movesPerPass - k) * 1200.0f / movesPerPass;
                return KitVec{x0 + t, y + 1.5f * std::sin(t * 0.05f), 0};
            };
            s.lines.push_back(at(m));
            s.lines.push_back(at(m + 1));
        }
    }
    return s;
}

void BM_SimImageFrame(benchmark::State& state) {
    ui::testing::EnsureApplication();
    GxRegisterClass(0);
    const std::int32_t palette[4] = {KitColorAlloc("grey", 20), KitColorAlloc("cyan", 20),
                                     KitColorAlloc("orange", 20), KitColorAlloc("green", 20)};
    const std::int32_t lineColour = KitColorAlloc("yellow", 1), background = 1;
    const Scene scene = MakeScene(palette);

    ui::DrawingSurface surface("sim_image", kWidth, kHeight);
    KitCurrentWindow = GxAttachSurface(&surface, kWidth, kHeight);
    KitImageCreate(KitCurrentWindow, kWidth, kHeight, background, KitWindowImage, 1);
    KitImage& image = KitWindowImage;

    for (auto _ : state) {
        KitImageClear(image, background);
        for (int t = 0; t < kTriangles; ++t)
            ZbFillPolygon(3, &scene.triangles[3 * static_cast<std::size_t>(t)], scene.colours[static_cast<std::size_t>(t)],
                          image.width, image.height, image.zbuffer.get(), image.ibuffer.get());
        for (int l = 0; l < kLines; ++l)
            ZbLine(image, lineColour, scene.lines[2 * static_cast<std::size_t>(l)],
                   scene.lines[2 * static_cast<std::size_t>(l) + 1], 1.0f);
        ZbImageToLines(image, background);
        KitFlushAndBlit();
        benchmark::DoNotOptimize(surface.PresentedPixel(640, 512));
    }
    state.counters["triangles"] = kTriangles;
    state.counters["lines"] = kLines;
    state.counters["goal_ms"] = 50;
    KitImageFree(image);
    GxReleaseAll();
}
BENCHMARK(BM_SimImageFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
