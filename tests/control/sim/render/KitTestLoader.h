#pragma once
// The machine-control program's half of the kit, as its loader plays it: a PCB machining file
// fed into the kit's record store command by command (the command index is the block number),
// with the refits while loading, the stock box, the centring and the end of the toolpath. And
// a small PCB with two tools, rapids, feeds, arcs both ways and a stock.
#include <cmath>
#include <cstdint>
#include <vector>

#include "control/core/PcbFile.h"
#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitPlayback.h"
#include "control/sim/render/KitViews.h"

namespace control::sim::testing {

struct LoadTrace {
    std::vector<std::int32_t> refitsAt;  // command indices at which the loader refitted
    std::int32_t refused = 0;            // moves and arcs the store refused
};

// Before a file is loaded, and when one is unloaded.
inline void ClearLoadedToolpath() {
    ModelSlotClear(KitModelSlots[0], 1);
    KitSelectContext(0);
    KitDrawnViewMode = -1;
}

inline LoadTrace LoadPcbIntoKit(const std::vector<std::uint8_t>& bytes) {
    LoadTrace trace;
    ClearLoadedToolpath();
    KitRedraw(nullptr, nullptr);
    KitSelectContext(0);
    KitEtats[0].dual = 1;
    KitFileSlots[0].active = 1;
    KitCurrentFileSlot = 0;
    putfile(4, nullptr);

    control::PcbReader reader(bytes);
    control::PcbRecord rec;
    float pos[3] = {0, 0, 0};
    float stock[6] = {0, 0, 0, 0, 0, 0};
    std::int32_t tool = 0, threshold = 10000;
    for (std::int32_t index = 0; !reader.AtEnd() && reader.Next(rec) == 0; ++index) {
        if (index > threshold) {
            ViewFitAll(0, 0);
            KitRedraw(nullptr, nullptr);
            trace.refitsAt.push_back(index);
            threshold *= 2;
        }
        auto moveTo = [&](const control::PcbPointRecord& p) {
            for (int a = 0; a < 3; ++a)
                if (p.Has(static_cast<control::PcbAxis>(a))) pos[a] = p.Value(static_cast<control::PcbAxis>(a));
        };
        switch (rec.type) {
            case control::PcbToolDefinition: {
                const control::PcbToolDef& t = rec.tool;
                const float values[4] = {t.diameter, t.fourth, t.cuttingHeight, t.usableHeight};
                if (t.shape == 1) KitToolDefineConical(t.number, values, -1);
                else KitToolDefineMill(t.number, values, -1);
                KitSetToolColour(t.number, t.red, t.green, t.blue);
                break;
            }
            case control::PcbStockDefinition: {
                const control::PcbStockDef& s = rec.stock;
                KitSetStockColour(s.red, s.green, s.blue);
                const float b[6] = {s.originX, s.originY, s.originZ, s.originX + s.sizeX, s.originY + s.sizeY,
                                    s.originZ + s.sizeZ};
                for (int i = 0; i < 6; ++i) stock[i] = b[i];
                break;
            }
            case control::PcbToolChange: tool = rec.number; break;
            case control::PcbRapid:
            case control::PcbLinear:
                moveTo(rec.point);
                if (ToolpathAddMove(tool, rec.type == control::PcbRapid ? 0 : 1, pos, index) != 0) ++trace.refused;
                break;
            case control::PcbPointSeries:
                for (const auto& [x, y] : rec.series) {
                    pos[0] = x, pos[1] = y;
                    if (ToolpathAddMove(tool, 1, pos, index) != 0) ++trace.refused;
                }
                break;
            case control::PcbArcCw:
            case control::PcbArcCcw: {
                const control::PcbPointRecord& p = rec.point;
                KitArcRecord arc{};
                arc.centre[0] = p.Has(control::PcbI) ? p.Value(control::PcbI) : pos[0];
                arc.centre[1] = p.Has(control::PcbJ) ? p.Value(control::PcbJ) : pos[1];
                arc.centre[2] = pos[2];
                arc.axis[2] = rec.type == control::PcbArcCcw ? 1.0f : -1.0f;
                arc.radius = p.Has(control::PcbR)
                                 ? p.Value(control::PcbR)
                                 : std::hypot(pos[0] - arc.centre[0], pos[1] - arc.centre[1]);
                moveTo(p);
                if (ToolpathAddArc(tool, arc, pos, index) != 0) ++trace.refused;
                break;
            }
            default: break;
        }
    }
    ModelSlotClear(KitModelSlots[0], 1);
    ModelMakeBox(0, stock);
    ViewFitAll(0, 0);
    KitShowStock = 1;
    ViewCentreOnStock();
    KitShowStock = 0;
    KitMinSweepLength = 0.5f;
    KitRedraw(nullptr, nullptr);
    KitEndToolpath();
    KitDisplayMode = 2;
    return trace;
}

// The run window's view buttons: saved orientation k (0 XY, 1 YZ, 2 XZ, 3 isometric).
inline void PressViewButton(std::int32_t k) {
    ViewShowStandard(k);
    ViewFitAll(0, 0);
    KitRedraw(nullptr, nullptr);
}

// Stock 100 x 60 x 20 below z 0; tool 1 a 6 mm end mill (red), tool 2 a 90 degree drill
// (blue). A pocket side with one counter-clockwise and one clockwise arc, then a drilled hole.
inline std::vector<std::uint8_t> TestPcb() {
    using control::PcbPointRecord;
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.red = stock.green = stock.blue = 200;
    stock.sizeX = 100, stock.sizeY = 60, stock.sizeZ = 20;
    stock.originZ = -20;
    stock.name = "Brut";
    w.StockDefinition(stock);
    control::PcbToolDef mill;
    mill.number = 1, mill.red = 255, mill.shape = 0, mill.diameter = 6, mill.cuttingHeight = 20, mill.usableHeight = 40;
    mill.name = "Fraise 6";
    w.ToolDefinition(mill);
    control::PcbToolDef drill;
    drill.number = 2, drill.blue = 255, drill.shape = 1, drill.diameter = 5, drill.fourth = 90, drill.cuttingHeight = 30,
    drill.usableHeight = 50;
    drill.name = "Foret 5";
    w.ToolDefinition(drill);
    w.ToolChange(1);
    w.Rapid(PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(PcbPointRecord::OnlyZ(-2));
    w.Linear(PcbPointRecord::Xy(50, 10));
    PcbPointRecord ccw = PcbPointRecord::Xy(60, 20);
    ccw.Set(control::PcbI, 50).Set(control::PcbJ, 20);
    w.Move(control::PcbArcCcw, ccw);
    w.Linear(PcbPointRecord::Xy(60, 40));
    PcbPointRecord cw = PcbPointRecord::Xy(70, 50);
    cw.Set(control::PcbI, 70).Set(control::PcbJ, 40);
    w.Move(control::PcbArcCw, cw);
    w.Rapid(PcbPointRecord::OnlyZ(5));
    w.ToolChange(2);
    w.Rapid(PcbPointRecord::Xy(85, 30));
    w.Linear(PcbPointRecord::OnlyZ(-8));
    w.Rapid(PcbPointRecord::OnlyZ(5));
    w.End();
    return w.TakeBytes();
}

}  // namespace control::sim::testing
