#pragma once
// The three pictures the kit shows in the bound window (0 model, 1 toolpath, 2 simulation),
// each with its current view and a table of saved standard views; fitting, rotation and zoom;
// and KitRedraw, which builds the whole picture into the off-screen image and shows it.
//
// The view tables are fixed arrays: setting them up cannot fail.
#include <cstdint>

#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitView.h"

namespace control::sim {

struct ENT;

constexpr std::int32_t kViewModes = 3;
constexpr std::int32_t kSavedViews = 8;
// Saved records of modes 0 and 1: top, side, front, isometric.
constexpr std::int32_t kViewTop = 0, kViewSide = 1, kViewFront = 2, kViewIsometric = 3;
// A fit leaves a span beyond this (or below 0.0001) at scale 1.
constexpr float kFitSpanLimit = 1000000.0f;

struct KitViewSet {
    KitView current;
    KitView saved[kSavedViews];
    std::int32_t capacity = kSavedViews;
    std::int32_t standard = 4;  // saved record shown, 4 none yet, -1 after a zoom
};

extern KitViewSet KitViews[kViewModes];
extern KitVec KitRotationCentre;
extern KitVec KitLightDirection;
extern float KitAmbientShare;
// The simulation's tool sprite (KitToolDepthImage), freed whenever the view changes so that the
// next drawing of the tool renders it again.
extern KitDepthImage& KitSimImage;

// Display switches read by the redraw (the program writes them).
extern std::int32_t KitDisplayMode;     // toolpath view: 0 octagon, 1 triad, 2 tool solid
extern std::int32_t KitShowTriads;
extern std::int32_t KitShowStock;
extern std::int32_t KitShowDone;
extern std::int32_t KitSimStartLinkIndex;
extern std::int32_t KitSimDisplayState;

// The current view of the current view mode.
KitView& CurrentView();
void ViewInitAll();
void ViewSetStandard(KitView& view, std::int32_t kind);
void ViewResetSimulationViews(std::int32_t left, std::int32_t top, std::int32_t right);
void ViewFitOne(KitView& view, std::int32_t width, std::int32_t height, std::int32_t machineFlag);
void ViewFitAll(std::int32_t dx, std::int32_t dy);
void ViewRotate(std::int32_t axis, double degrees);
void ViewZoomAt(std::int32_t x, std::int32_t y, float factor);
// pose: point, tool axis, reference; axisValues: nine; either null for the machine state's own.
void KitRedraw(const float* pose, const float* axisValues);
void DrawToolAt(std::int32_t tool, const float* pose);
void ViewDrawTriad(const KitMat& frame, const KitVec& origin, const KitView& view, std::int32_t colour);
void ViewDrawLine(const KitVec& p0, const KitVec& p1, std::int32_t colour, const KitMat* frame,
                  const KitVec* origin, const KitView& view);
void ViewDrawBox(const ENT& entity, const KitVec& min, const KitVec& max, const KitView& view, std::int32_t colour);
void KitDrawMachineSolids(const KitView& view);

// Width and height of the bound window; 0 without one.
void KitWindowSize(std::int32_t& width, std::int32_t& height);

}  // namespace control::sim
