#pragma once
// What the machine-control program calls to use the simulation kit: one start, binding to a
// window of the program, feeding the record store of context 0 with the tools, moves, arcs and
// stock of a machining file, view commands, colours, and the stepping of a simulated run.
//
// Every entry takes the kit lock (KitLock.h), so the program's threads take turns. Writers
// return the store's failure and leave the store as it was.
#include <cstdint>

#include "control/sim/render/KitView.h"

namespace ui {
class DrawingSurface;
}

namespace control::sim {

extern std::int32_t KitInitDone;
extern std::int32_t KitAttachMode;
extern std::int32_t KitDrawnViewMode;  // a view mode kept across attach mode 2, -1 none
extern KitView KitSavedView;
extern std::int32_t KitShades;
extern std::int32_t KitMonochrome;
extern std::int32_t KitSimRunFlag;
extern float KitMinSweepLength;

// The arc of ToolpathAddArc: swept counter-clockwise seen from the tip of its unit axis.
struct KitArcRecord {
    float centre[3];
    float axis[3];
    float radius;
};

// Once; later calls change nothing. 0, or the failure of the first step that failed (the kit
// is then not started). KitSetBaseFolder comes before it.
std::int32_t KitInit(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::int32_t shades, const char* path);
// Binds the kit's drawing to the surface (again, on a resize). Nothing before KitInit.
// Modes: 1 and 3 toolpath view in isometric, refitted; 2 the view kept from the last mode-2
// attach.
void KitAttachWindow(ui::DrawingSurface* surface, std::int32_t width, std::int32_t height, std::int32_t mode);
void KitRefresh();

// values: diameter, corner radius (conical: point angle in degrees), cutting length, total
// length. A negative colour slot takes the tool number.
void KitToolDefineMill(std::int32_t number, const float values[4], std::int32_t colourSlot);
void KitToolDefineConical(std::int32_t number, const float values[4], std::int32_t colourSlot);
void KitSetToolColour(std::int32_t tool, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// Slot 1 model colour, 2 stock colour, 11 to 34 tool colours 1 to 24; others change nothing.
void KitSetColourSlot(std::int32_t slot, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void KitSetStockColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// Move kinds: 0 rapid, 1 feed. 0, or -1 when the store refused the move (nothing written).
std::int32_t ToolpathAddMove(std::int32_t tool, std::int32_t moveKind, const float point[3], std::int32_t block);
std::int32_t ToolpathAddArc(std::int32_t tool, const KitArcRecord& arc, const float end[3], std::int32_t block);
void KitEndToolpath();
// The stock box: slot cleared, named "BOITE<n>", body of six faces and twelve edges.
// bounds: x y z minima then maxima. 0, or -1 when its body could not be built.
std::int32_t ModelMakeBox(std::int32_t slot, const float bounds[6]);

void ViewZoomWindow(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
void ViewZoomCentre(const float* factor);
// Axis 1 X, 2 Y, 3 Z, negative the other way.
void ViewRotateInt(std::int32_t degrees, std::int32_t axis);
void ViewCentreOnStock();
// A view button: saved orientation k (0 top, 1 side, 2 front, 3 isometric) of the current view
// mode becomes its current view (standard again: the caller's next fit refits it). An
// orientation the mode does not keep changes nothing.
void ViewShowStandard(std::int32_t k);
// Whether the current context's machine description has elements to pose (the model view).
bool KitHasMachineModel();
// The kit's end: its run-time state given back, its window and image freed; later calls that
// draw do nothing until KitInit starts it again.
void KitShutdown();

void KitGetToolPosition(float out[3]);
void KitSimSetStartLink(std::int32_t flag);
// Mode 1 the block numbered block, 2 the last link, other modes the first block.
void KitSimSeekLink(std::int32_t mode, std::int32_t block);
void KitSimDrawTool();
// The material-removal simulation of the stock in model slot 0, started again in the toolpath
// view with all material back, and the machine state put at the first block.
void KitSimRestart();
// Puts the machine state where the simulation stands (nothing without one).
void KitSimResume();

}  // namespace control::sim
