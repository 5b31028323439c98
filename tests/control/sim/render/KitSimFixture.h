#pragma once
// A stock box 40 x 30 x 10 (top at z 0) and a toolpath fed through the facade as the loader
// feeds it, simulated in the top view at 4 pixels a millimetre: model point (u, v) is image
// pixel (10 + 4u, 130 - 4v) and depth is 4z. Tools: 1 a 6 mm flat end mill, 2 a 6 mm ball end
// mill, 3 a 6 mm drill of 90 degrees; all 40 long with 20 of cutting length.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/render/KitEntity.h"
#include "control/sim/render/KitEnvelope.h"
#include "control/sim/render/KitSim.h"
#include "control/sim/render/KitSimDraw.h"
#include "control/sim/render/KitSweep.h"
#include "tests/control/sim/render/KitFacadeFixture.h"
#include "tests/control/sim/render/KitTestLoader.h"

namespace control::sim::testing {

constexpr float kScale = 4.0f;
constexpr std::int32_t kImageW = 180, kImageH = 140;

struct Move {
    std::int32_t tool;
    std::int32_t kind;  // 0 rapid, 1 feed
    float x, y, z;
};

class KitSimFixture : public KitFacadeFixture {
protected:
    void SetUp() override {
        KitFacadeFixture::SetUp();
        KitSimResetAll();
        KitMinSweepLength = 0.1f;
        KitSimRunFlag = 0;
        KitMonochrome = 0;
        KitSimNodeCap = 64 * 1024 * 1024;
        KitSimDisplayState = 0;
        const float flat[4] = {6, 0, 20, 40}, ball[4] = {6, 3, 20, 40}, drill[4] = {6, 90, 20, 40};
        KitToolDefineMill(1, flat, 1);
        KitToolDefineMill(2, ball, 2);
        KitToolDefineConical(3, drill, 3);
    }
    void TearDown() override {
        KitSimResetAll();
        KitSimNodeCap = 64 * 1024 * 1024;
        KitViewMode = 1;
        ModelSlotClear(KitModelSlots[0], 1);
        ClearLoadedToolpath();
        KitFacadeFixture::TearDown();
    }

    static KitView TopView() {
        KitView v;
        ViewSetStandard(v, 1);
        v.scale = kScale;
        v.offsetX = 10;
        v.offsetY = 130;
        return v;
    }

    // Seen from the front (screen x along x, up along z, depth -y): pixel (10 + 4u, top - 4z).
    static KitView FrontView(float top) {
        KitView v;
        ViewSetStandard(v, 3);
        v.scale = kScale;
        v.offsetX = 10;
        v.offsetY = top;
        return v;
    }

    // Block k holds move k. The stock is built and the toolpath closed as the loader does.
    static void Load(const std::vector<Move>& moves, const float stock[6] = nullptr) {
        static const float box[6] = {0, 0, -10, 40, 30, 0};
        ClearLoadedToolpath();
        OpenStore();
        for (std::size_t k = 0; k < moves.size(); ++k) {
            const float p[3] = {moves[k].x, moves[k].y, moves[k].z};
            ASSERT_EQ(ToolpathAddMove(moves[k].tool, moves[k].kind, p, std::int32_t(k)), 0);
        }
        ASSERT_EQ(ModelMakeBox(0, stock != nullptr ? stock : box), 0);
        KitEndToolpath();
    }

    // The simulation started in the top view with the machine state at the first block.
    static void Start() {
        const KitView v = TopView();
        const std::int32_t size[2] = {kImageW, kImageH};
        ASSERT_EQ(KitSimStart(0, &v, size, 0), 0);
        ASSERT_EQ(Sim().active, 1);
        KitFileSlots[0].currentLink = 0;
        KitSimGotoLink(0, 0);
    }
    // Cuts every block of the program.
    static void CutAll() {
        for (std::int32_t b = 0; b < KitFileSlots[0].links.count; ++b) KitSimCutLink(0, b);
    }

    static SIMUL& Sim() { return KitSimRecords[0]; }
    static std::int32_t Head(const SIMUL& s, int x, int y) {
        const KitSimTile& t = s.tiles[(y / kSimTile) * s.tilesAcross + x / kSimTile];
        return t.rows[y % kSimTile].heads[x % kSimTile];
    }
    static std::vector<float> Depths(const SIMUL& s, int x, int y) {
        std::vector<float> d;
        for (std::int32_t n = Head(s, x, y); n >= 0 && d.size() < 64; n = s.nodes[n].next) d.push_back(s.nodes[n].depth);
        return d;
    }
    static int PixelX(float u) { return int(10 + kScale * u); }
    static int PixelY(float v) { return int(130 - kScale * v); }
    static float TopDepth(float u, float v) {
        const auto d = Depths(Sim(), PixelX(u), PixelY(v));
        return d.empty() ? -1e9f : d.front();
    }
    static const KitSimNode* TopNode(float u, float v) {
        const std::int32_t h = Head(Sim(), PixelX(u), PixelY(v));
        return h < 0 ? nullptr : &Sim().nodes[h];
    }
};

}  // namespace control::sim::testing
