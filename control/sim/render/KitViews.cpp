/*
 * Keeps a set of views for each display mode, fits, turns and zooms them, and redraws the window
 * through the current one. A redraw clears the image, poses the machine and tool, draws what the
 * mode calls for, turns the image into lines, lays the tool sprite over it and blits. Fitting and
 * drawing both move the placements of the shared model slots and file slots, so each sets the
 * placement it needs before drawing or measuring. The public entry points that redraw, rotate,
 * zoom or fit all views hold the kit's mutex while they work.
 */
#include "control/sim/render/KitViews.h"

#include <cmath>
#include <cstring>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitToolPose.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/render/KitEntity.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitLock.h"
#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitPlayback.h"
#include "control/sim/render/KitSim.h"
#include "control/sim/render/KitSimDraw.h"
#include "control/sim/render/KitToolpath.h"
#include "control/sim/render/KitWindow.h"

namespace control::sim {

// Indexed by display mode: 0 the machine, 1 the toolpath, 2 the simulation. current is a copy, so
// changing it leaves the saved views alone.
KitViewSet KitViews[kViewModes];
KitVec KitRotationCentre;
// Unit length, (-2, -3, 1) normalised. ViewSetStandard copies it into the view, so a change here
// reaches only views set afterwards.
KitVec KitLightDirection{-0.53452248f, -0.80178373f, 0.26726124f};
float KitAmbientShare = 0.1f;
// A second name for the same image, not a second image: what is drawn through one shows in the
// other.
KitDepthImage& KitSimImage = KitToolDepthImage;
// How the tool is shown in the toolpath view: 0 an octagon mark, 1 a triad, 2 its shape. The
// machine view reacts only to 1 and the simulation only to 2.
std::int32_t KitDisplayMode = 2;
std::int32_t KitShowTriads = 1;
std::int32_t KitShowStock = 0;
std::int32_t KitShowDone = 0;
std::int32_t KitSimStartLinkIndex = 0;
// At 2 a full redraw of the simulation leaves the tool out.
std::int32_t KitSimDisplayState = 0;

namespace {

constexpr double kDegree = 0.017453292519943295;
// 1/sqrt(2), 1/sqrt(6), sqrt(2/3) and 1/sqrt(3), which make the rows of the isometric matrix unit
// length and perpendicular.
constexpr float kIso1 = 0.70710677f, kIso2 = 0.40824819f, kIso3 = 0.81649649f, kIso4 = 0.57735002f;

// The remembered zoom point, the window's corner at first.
std::int32_t gZoomX = 0, gZoomY = 0;

KitVec Row(const KitMat& m, int r) { return {m.m[3 * r], m.m[3 * r + 1], m.m[3 * r + 2]}; }
float Dot(const KitVec& a, const KitVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A mode out of range falls back to the machine view, so callers can change the result without
// checking.
KitView& ModeView(std::int32_t mode) {
    if (mode < 0 || mode >= kViewModes) mode = 0;
    return KitViews[mode].current;
}

// Keeps the rotation centre on the same pixel after the view's matrix changed from before.
void KeepCentre(KitView& view, const KitMat& before) {
    const KitVec c = KitRotationCentre;
    const float px = Dot(Row(before, 0), c) * view.scale + view.offsetX;
    const float py = view.offsetY - Dot(Row(before, 1), c) * view.scale;
    view.offsetX = px - Dot(Row(view.rotation, 0), c) * view.scale;
    view.offsetY = py + Dot(Row(view.rotation, 1), c) * view.scale;
}

// With the machine flag the axes are first set to zero, so models and file slots sit on the
// workpiece frame of the machine at rest. The axes stay at zero afterwards; without the flag the
// placements are taken off.
void PlaceModelSlots(bool machine) {
    KitMat frame;
    KitVec origin;
    if (machine) {
        const float zero[9] = {};
        KinApplyAxes(zero, CurrentMachine());
        KinWorkpieceFrame(CurrentMachine(), frame, origin);
    }
    for (KitModelSlot& slot : KitModelSlots) {
        if (slot.kind == 0) continue;
        if (machine) EntComposeTransform(slot.body, &frame, &origin);
        else EntComposeTransform(slot.body, nullptr, nullptr);
    }
    for (std::int32_t s = 0; s < kKitContexts; ++s) StoreSetPlacement(s, machine ? &frame : nullptr, machine ? &origin : nullptr);
}

KitMat FrameOf(const float m[9]) {
    KitMat f;
    for (int i = 0; i < 9; ++i) f.m[i] = m[i];
    return f;
}

}  // namespace

void KitWindowSize(std::int32_t& width, std::int32_t& height) {
    width = height = 0;
    if (KitCurrentWindow < 0 || KitCurrentWindow >= kKitWindowSlots) return;
    width = KitWindows[KitCurrentWindow].width;
    height = KitWindows[KitCurrentWindow].height;
}

KitView& CurrentView() { return ModeView(KitViewMode); }

// A kind outside 1 to 6 keeps the rotation and resets only the rest. Without a current window the
// offsets also stay as they were.
void ViewSetStandard(KitView& view, std::int32_t kind) {
    // Tables 5 and 6 negate y; together with the flip in ViewProject, a larger world y then lands
    // lower in the image. Table 6 also mirrors x and reverses depth, which shows the scene from
    // the other side.
    static const float tables[6][9] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {0, 1, 0, 0, 0, 1, 1, 0, 0},
        {1, 0, 0, 0, 0, 1, 0, -1, 0},
        {kIso1, kIso1, 0, -kIso2, kIso2, kIso3, kIso4, -kIso4, kIso4},
        {1, 0, 0, 0, -1, 0, 0, 0, 1},
        {-1, 0, 0, 0, -1, 0, 0, 0, -1},
    };
    if (kind >= 1 && kind <= 6)
        for (int i = 0; i < 9; ++i) view.rotation.m[i] = tables[kind - 1][i];
    view.kind = 1;
    view.scale = 1;
    view.depthOffset = 0;
    view.light = KitLightDirection;
    std::int32_t w, h;
    KitWindowSize(w, h);
    if (KitCurrentWindow >= 0) {
        view.offsetX = float(w / 2);
        view.offsetY = float(h / 2);
    }
}

void ViewResetSimulationViews(std::int32_t left, std::int32_t top, std::int32_t right) {
    KitViewSet& set = KitViews[2];
    for (KitView& v : set.saved) v = KitView{};
    ViewSetStandard(set.saved[0], 5);
    ViewSetStandard(set.saved[1], 6);
    // Set after ViewSetStandard, which writes the offsets itself. The second view runs x
    // leftwards, so its origin belongs at the right edge.
    set.saved[0].offsetX = float(left), set.saved[0].offsetY = float(top);
    set.saved[1].offsetX = float(right), set.saved[1].offsetY = float(top);
    set.current = set.saved[0];
}

void ViewInitAll() {
    // Must come before the views are set, since each takes a copy of the light.
    KitLightDirection = {-0.53452248f, -0.80178373f, 0.26726124f};
    KitAmbientShare = 0.1f;
    for (std::int32_t mode = 0; mode < 2; ++mode) {
        KitViewSet& set = KitViews[mode];
        set.capacity = kSavedViews;
        for (KitView& v : set.saved) v = KitView{};
        ViewSetStandard(set.saved[kViewTop], 1);
        ViewSetStandard(set.saved[kViewSide], 2);
        ViewSetStandard(set.saved[kViewFront], 3);
        ViewSetStandard(set.saved[kViewIsometric], 4);
        set.current = set.saved[kViewIsometric];
        set.standard = 4;
    }
    KitViews[2].capacity = kSavedViews;
    ViewResetSimulationViews(0, 0, 0);
    KitViews[2].standard = 0;
    KitRotationCentre = KitVec{};
    gZoomX = gZoomY = 0;
}

namespace {

// Bounds of the model slots (and with the machine flag the machine's solids) seen along the
// view's screen axes, the model slots and file slots placed as the view shows them.
void SceneBounds(const KitView& view, bool machine, float bounds[4]) {
    // The order is least u, least v, greatest u, greatest v, in world units. Starting crossed lets
    // the first real extent replace both sides and lets ApplyFit recognise an empty scene.
    bounds[0] = bounds[1] = 100000.0f;
    bounds[2] = bounds[3] = -100000.0f;
    const KitVec u = Row(view.rotation, 0), v = Row(view.rotation, 1);
    PlaceModelSlots(machine);
    if (machine)
        for (std::int32_t c = 0; c < kKitContexts; ++c) KinExtendBounds(c, u, v, bounds);
    for (const KitModelSlot& slot : KitModelSlots)
        if (slot.kind != 0) EntExtendViewBounds(slot.body, u, v, bounds[0], bounds[1], bounds[2], bounds[3]);
}

void ApplyFit(KitView& view, std::int32_t width, std::int32_t height, float bounds[4]) {
    // An empty scene leaves the bounds crossed: it is shown at scale 1 about the origin.
    if (bounds[0] > bounds[2]) bounds[0] = bounds[2] = 0;
    if (bounds[1] > bounds[3]) bounds[1] = bounds[3] = 0;
    // Four fifths of the window is used: a span of 200 on 1000 pixels gives scale 4. A span too
    // small or too large to fit sensibly gives 1.
    auto scaleFor = [](float span, std::int32_t pixels) {
        span = std::fabs(span);
        return span < 0.0001f || span > kFitSpanLimit ? 1.0f : float(pixels) / span * 0.8f;
    };
    const float sx = scaleFor(bounds[2] - bounds[0], width), sy = scaleFor(bounds[3] - bounds[1], height);
    view.scale = sx < sy ? sx : sy;
    // Puts the middle of the bounds on the middle of the window. For u from 0 to 200 at scale 4
    // and width 1000 the offset is 100, so the scene covers pixels 100 to 900. The y term has the
    // other sign because ViewProject subtracts y.
    view.offsetX = float(width / 2) - (bounds[2] + bounds[0]) * view.scale * 0.5f;
    view.offsetY = (bounds[3] + bounds[1]) * view.scale * 0.5f + float(height / 2);
}

}  // namespace

// Changes only scale and offsets, so the rotation must be set beforehand. The slots keep the
// placement that SceneBounds gave them.
void ViewFitOne(KitView& view, std::int32_t width, std::int32_t height, std::int32_t machineFlag) {
    float bounds[4];
    SceneBounds(view, machineFlag != 0, bounds);
    const KitVec u = Row(view.rotation, 0), v = Row(view.rotation, 1);
    float (*b)[4] = &bounds;
    for (std::int32_t s = 0; s < kKitContexts; ++s) StoreBoundsMany(s, 1, &u, &v, b);
    ApplyFit(view, width, height, bounds);
}

void ViewFitAll(std::int32_t dx, std::int32_t dy) {
    KitLock lock(KitMutex());
    std::int32_t w, h;
    KitWindowSize(w, h);
    // The views to fit, and for the store's share one walk over distinct screen axes: a large
    // program is read once however many views show it.
    struct Fit {
        KitView* view;
        bool machine;
        float bounds[4];
        std::int32_t axes;
    };
    // Room for the saved views up to the isometric one plus the current view, for both modes; the
    // loop below must not go through more.
    Fit fits[2 * (kViewIsometric + 2)];
    KitVec us[2 * (kViewIsometric + 2)], vs[2 * (kViewIsometric + 2)];
    float storeBounds[2 * (kViewIsometric + 2)][4];
    std::int32_t fitCount = 0, axisCount = 0;
    for (std::int32_t mode = 0; mode < 2; ++mode) {
        KitViewSet& set = KitViews[mode];
        for (std::int32_t k = 0; k <= kViewIsometric + 1; ++k) {
            KitView* view = k <= kViewIsometric ? &set.saved[k] : &set.current;
            // A view the user has changed keeps its scale and is only moved by dx and dy.
            if (view == &set.current && set.current.kind != 1) {
                set.current.offsetX += float(dx);
                set.current.offsetY += float(dy);
                continue;
            }
            Fit& f = fits[fitCount++];
            f.view = view;
            f.machine = mode == 0;
            const KitVec u = Row(view->rotation, 0), v = Row(view->rotation, 1);
            f.axes = -1;
            // Bitwise equality is enough: axes that differ only in the sign of a zero cost one
            // more entry, not a wrong result.
            for (std::int32_t i = 0; i < axisCount && f.axes < 0; ++i)
                if (std::memcmp(&us[i], &u, sizeof u) == 0 && std::memcmp(&vs[i], &v, sizeof v) == 0) f.axes = i;
            if (f.axes < 0) {
                us[axisCount] = u, vs[axisCount] = v;
                f.axes = axisCount++;
            }
        }
    }
    // Crossed like the bounds of SceneBounds, so that an empty store changes nothing when the two
    // are merged.
    for (std::int32_t i = 0; i < axisCount; ++i) {
        storeBounds[i][0] = storeBounds[i][1] = 100000.0f;
        storeBounds[i][2] = storeBounds[i][3] = -100000.0f;
    }
    for (std::int32_t s = 0; s < kKitContexts; ++s) StoreBoundsMany(s, axisCount, us, vs, storeBounds);
    for (std::int32_t i = 0; i < fitCount; ++i) {
        Fit& f = fits[i];
        SceneBounds(*f.view, f.machine, f.bounds);
        const float* sb = storeBounds[f.axes];
        f.bounds[0] = std::fmin(f.bounds[0], sb[0]);
        f.bounds[1] = std::fmin(f.bounds[1], sb[1]);
        f.bounds[2] = std::fmax(f.bounds[2], sb[2]);
        f.bounds[3] = std::fmax(f.bounds[3], sb[3]);
        ApplyFit(*f.view, w, h, f.bounds);
    }
    PlaceModelSlots(false);
    // The simulation view is centred on the largest simulated stock image.
    float x0, y0, W, H;
    KitSimExtents(x0, y0, W, H);
    // A view seen from behind runs x leftwards, so half the width is added instead of taken off.
    // At scale 1, with w 1000 and W 400, the offsets are 300 and 700, and x from 0 to 400 covers
    // pixels 300 to 700 either way. The scale is kept, and truncation puts the origin on a whole
    // pixel.
    auto centre = [&](KitView& v) {
        const float s = v.rotation.m[8] > 0 ? 1.0f : -1.0f;
        v.offsetX = std::trunc(float(w / 2) - s * v.scale * W * 0.5f);
        v.offsetY = std::trunc(float(h / 2) - v.scale * H * 0.5f);
    };
    KitViewSet& sim = KitViews[2];
    centre(sim.saved[0]);
    centre(sim.saved[1]);
    if (sim.current.kind == 1) {
        centre(sim.current);
    } else {
        sim.current.offsetX += float(dx);
        sim.current.offsetY += float(dy);
    }
}

// The old matrix is kept because KeepCentre needs it after the view has the new one. kind is left
// alone, so a turned standard view is still refitted, in its new rotation.
void ViewRotate(std::int32_t axis, double degrees) {
    KitLock lock(KitMutex());
    KitView& view = CurrentView();
    const KitMat before = view.rotation;
    KitMat r;
    KitMatRotationAboutAxis(r, axis, degrees * kDegree);
    KitMatMul(before, r, view.rotation);
    KeepCentre(view, before);
}

void ViewZoomAt(std::int32_t x, std::int32_t y, float factor) {
    KitLock lock(KitMutex());
    std::int32_t w, h;
    KitWindowSize(w, h);
    // -1 repeats the remembered coordinate and -2 takes the middle of the window without
    // remembering it; another value is used and remembered. x and y are decided separately.
    auto point = [](std::int32_t given, std::int32_t& last, std::int32_t half) {
        if (given == -1) return last;
        if (given == -2) return half;
        return last = given;
    };
    const float cx = float(point(x, gZoomX, w / 2)), cy = float(point(y, gZoomY, h / 2));
    KitView& view = CurrentView();
    view.scale *= factor;
    // Keeps the scene point under the pixel in place. With offset 100, pixel 300 and factor 2 the
    // offset becomes -100: world 200, at 300 before, is at 200 * 2 - 100 = 300 again.
    view.offsetX = (view.offsetX - cx) * factor + cx;
    view.offsetY = (view.offsetY - cy) * factor + cy;
    // From now on a refit only pans this view, which no longer counts as one of the standard ones.
    view.kind = 2;
    KitViews[KitViewMode >= 0 && KitViewMode < kViewModes ? KitViewMode : 0].standard = -1;
    KitImageInvalidate(KitToolDepthImage);
}

void ViewDrawLine(const KitVec& p0, const KitVec& p1, std::int32_t colour, const KitMat* frame, const KitVec* origin,
                  const KitView& view) {
    KitVec a = p0, b = p1;
    // The placement needs both parts; if either is null the points are taken as world coordinates.
    if (frame != nullptr && origin != nullptr) {
        KitMatMulVec(*frame, p0, a);
        KitMatMulVec(*frame, p1, b);
        a = {a.x + origin->x, a.y + origin->y, a.z + origin->z};
        b = {b.x + origin->x, b.y + origin->y, b.z + origin->z};
    }
    ZbLine(KitWindowImage, colour, ViewProject(view, a), ViewProject(view, b), 1.0f);
}

void ViewDrawTriad(const KitMat& frame, const KitVec& origin, const KitView& view, std::int32_t colour) {
    // Dividing by the scale keeps the triad the same size at every zoom: an arrow tip at 10 units
    // lies 50 pixels from the origin when seen square on. A scale of 0 must not be divided by.
    const float u = view.scale != 0 ? 5.0f / view.scale : 5.0f;
    // Start and end point of each stroke: the x arrow with its letter, the y arrow with its
    // letter, then the z arrow, which has a head in two planes and no letter.
    static const float segments[19][6] = {
        {0, 0, 0, 7, 0, 0},     {7, 2, 0, 7, -2, 0},    {10, 0, 0, 7, -2, 0},   {10, 0, 0, 7, 2, 0},
        {12, -2, 0, 16, 2, 0},  {12, 2, 0, 16, -2, 0},  {0, 7, 0, 0, 0, 0},     {2, 7, 0, -2, 7, 0},
        {0, 10, 0, -2, 7, 0},   {0, 10, 0, 2, 7, 0},    {-2, 12, 0, 2, 16, 0},  {-2, 16, 0, 0, 14, 0},
        {0, 0, 7, 0, 0, 0},     {2, 0, 7, -2, 0, 7},    {0, -2, 7, 0, 2, 7},    {0, 0, 10, -2, 0, 7},
        {0, 0, 10, 2, 0, 7},    {0, 0, 10, 0, 2, 7},    {0, 0, 10, 0, -2, 7},
    };
    for (const auto& s : segments)
        ViewDrawLine({s[0] * u, s[1] * u, s[2] * u}, {s[3] * u, s[4] * u, s[5] * u}, colour, &frame, &origin, view);
}

void ViewDrawBox(const ENT& entity, const KitVec& min, const KitVec& max, const KitView& view, std::int32_t colour) {
    KitVec corners[8];
    for (int i = 0; i < 8; ++i) {
        // Bit 4 of the index selects the greater x, bit 2 the greater y and bit 1 the greater z,
        // so corner 5 is (max x, min y, max z). The edges below join corners whose indices differ
        // in one bit.
        const KitVec local{(i & 4) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 1) ? max.z : min.z};
        KitVec placed;
        EntFrameApply(entity, local, placed);
        corners[i] = ViewProject(view, placed);
    }
    static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {2, 6}, {6, 4}, {4, 0},
                                     {1, 3}, {3, 7}, {7, 5}, {5, 1}};
    for (const auto& e : edges) ZbLine(KitWindowImage, colour, corners[e[0]], corners[e[1]], 1.0f);
}

// Draws the solids where their transforms already put them, so the axes must be posed before the
// call.
void KitDrawMachineSolids(const KitView& view) {
    ETAT& m = CurrentMachine();
    for (std::int32_t i = 0; i < m.axisCount; ++i) {
        const AXE& a = m.axes[i];
        if (a.hasSolid != 0 && a.solid != nullptr) EntDraw(*a.solid, view, KitWindowImage);
    }
}

namespace {

// The default overlay: the rotation centre and the whole of file slot 1, from its first link to
// the end of the chain.
void DrawOverlay() {
    const KitView& view = CurrentView();
    ZbMarkCross(KitWindowImage, ViewProject(view, KitRotationCentre), KitColourSlots.secondCyan);
    StoreLinkDrawer(1, 0, view, 0);
}

}  // namespace

void KitRedraw(const float* pose, const float* axisValues) {
    KitLock lock(KitMutex());
    KitImage& image = KitWindowImage;
    const std::int32_t mode = KitViewMode >= 0 && KitViewMode < kViewModes ? KitViewMode : 0;
    // The toolpath view goes through the buffers in wire mode too: a program of millions of
    // short lines is rasterised by the kit and copied as runs far faster than line by line on
    // the bitmap, and lines stay over everything either way, so the picture is the same.
    image.depth = (KitRenderMode == 1 || KitRenderMode == 2 || mode == 2 || mode == 1) && image.zbuffer ? 1 : 0;
    KitImageClear(image, KitColourSlots.background);
    const KitView& view = ModeView(mode);
    ETAT& machine = CurrentMachine();
    EtatMotionState& state = EtatActiveState(machine);
    const bool wireTriads = KitShowTriads != 0 && KitRenderMode == 0;

    // This triad shows the tool frame with the axes at zero, so it is drawn before the real pose
    // is worked out below. The tool length, turned into the frame, is taken off the origin.
    if (mode == 0 && wireTriads) {
        const float zero[9] = {};
        KinApplyAxes(zero, machine);
        KitMat frame;
        KitVec origin;
        KinToolFrame(machine, frame, origin);
        float length[3] = {};
        KitCurrentToolLength(length, state.loadtl.num);
        KitVec along;
        KitMatMulVec(frame, {length[0], length[1], length[2]}, along);
        ViewDrawTriad(frame, {origin.x - along.x, origin.y - along.y, origin.z - along.z}, view,
                      KitMotionColours.rapid);
    }

    float toolFrame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, workFrame[9], workOrigin[3], toolPoint[3];
    KitToolDisplayPose(axisValues, pose, toolFrame, machine, workFrame, workOrigin, toolPoint);
    const KitMat tf = FrameOf(toolFrame), wf = FrameOf(workFrame);
    const KitVec tp{toolPoint[0], toolPoint[1], toolPoint[2]}, wo{workOrigin[0], workOrigin[1], workOrigin[2]};

    // The solids and triads here use the pose just computed, so this block can't move above
    // KitToolDisplayPose.
    if (mode == 0) {
        KitDrawMachineSolids(view);
        for (std::int32_t h = 0; h < machine.headCount; ++h) {
            float point[3], frame[9];
            ENT* solid = HeadToolPoint(h, machine, point, frame);
            if (solid == nullptr) continue;
            const KitMat f = FrameOf(frame);
            const KitVec p{point[0], point[1], point[2]};
            EntComposeTransform(*solid, &f, &p);
            EntDraw(*solid, view, image);
        }
        if (KitDisplayMode == 1) ViewDrawTriad(tf, tp, view, KitColourSlots.model);
        if (wireTriads) ViewDrawTriad(wf, wo, view, KitMotionColours.positioning);
    } else if (mode == 1) {
        if (KitDisplayMode == 0) {
            ZbMarkOctagon(image, ViewProject(view, tp), KitMotionColours.positioning);
        } else if (KitDisplayMode == 1) {
            ViewDrawTriad(tf, tp, view, KitColourSlots.model);
        } else if (KitDisplayMode == 2) {
            float length[3];
            if (ENT* shape = KitToolGetShape(length, state.loadtl.num); shape != nullptr) {
                EntComposeTransform(*shape, &tf, &tp);
                EntDraw(*shape, view, image);
            }
        }
        if (KitShowTriads != 0) ViewDrawTriad(wf, wo, view, KitMotionColours.positioning);
    }

    // The simulation's tool is only rendered aside here and laid over the image at the end.
    bool sprite = false;
    KitVec spriteAt;
    std::int32_t spriteRect[4];
    if (mode == 2) {
        SIMUL& sim = KitSimRecords[0];
        if (sim.active != 0) KitSimDrawAll(sim);
        float length[3];
        ENT* shape = KitToolGetShape(length, state.loadtl.num);
        if (shape != nullptr && KitDisplayMode == 2 && KitSimDisplayState != 2) {
            EntComposeTransform(*shape, &tf, &tp);
            KitImageInvalidate(KitToolDepthImage);
            sprite = ToolSpriteRender(sim.view, KitToolDepthImage, spriteAt, spriteRect, *shape) != 0;
        }
    } else {
        if (KitShowStock != 0) {
            for (KitModelSlot& slot : KitModelSlots) {
                if (slot.kind == 0) continue;
                // In the machine view the models ride on the workpiece frame of this pose. The
                // toolpath view must clear that placement, or one left by a machine view would
                // shift them.
                if (mode == 0) EntComposeTransform(slot.body, &wf, &wo);
                else EntComposeTransform(slot.body, nullptr, nullptr);
                EntDraw(slot.body, view, image);
                if (wireTriads) ViewDrawTriad(slot.body.matrix, slot.body.origin, view, KitColourSlots.model);
            }
        }
        // The file slot follows the same rule as the models, so the path stays on the part.
        if (mode == 0) StoreSetPlacement(0, &wf, &wo);
        else StoreSetPlacement(0, nullptr, nullptr);
        StoreLinkDrawer(0, KitSimStartLinkIndex, view, KitShowDone);
    }
    // The sprite goes on after this step, over the finished picture.
    ZbImageToLines(image, KitColourSlots.background);
    if (sprite) ZbCompositeDepthImage(image, KitToolDepthImage, spriteAt);
    // Installed only when nothing else is, so an overlay set by other code stays.
    if (!KitDrawOverlay) KitDrawOverlay = DrawOverlay;
    KitFlushAndBlit();
}

void DrawToolAt(std::int32_t tool, const float* pose) {
    // KitRedraw takes the same mutex again below, so the lock must allow nested use by one thread.
    KitLock lock(KitMutex());
    if (KitViewMode != 2) {
        KitRedraw(pose, nullptr);
        return;
    }
    // Only the tiles that cuts changed are drawn again; the tool goes over them as a sprite that
    // the next call takes off again by repainting its rectangle from the index buffer.
    SIMUL& sim = KitSimRecords[0];
    KitSimDrawDirty(sim);
    bool sprite = false;
    KitVec spriteAt;
    std::int32_t rect[4] = {};
    float length[3];
    // No shape means no sprite: the changed tiles are still drawn and shown, just without a tool.
    ENT* shape = KitDisplayMode == 2 && sim.active != 0 ? KitToolGetShape(length, tool) : nullptr;
    if (shape != nullptr) {
        ETAT& machine = CurrentMachine();
        float toolFrame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, workFrame[9], workOrigin[3], toolPoint[3];
        KitToolDisplayPose(nullptr, pose, toolFrame, machine, workFrame, workOrigin, toolPoint);
        const KitMat tf = FrameOf(toolFrame);
        const KitVec tp{toolPoint[0], toolPoint[1], toolPoint[2]};
        EntComposeTransform(*shape, &tf, &tp);
        sprite = ToolSpriteRender(sim.view, KitToolDepthImage, spriteAt, rect, *shape) != 0;
        if (sprite) ZbCompositeDepthImage(KitWindowImage, KitToolDepthImage, spriteAt);
    }
    GxLineBatchFlush(KitWindowImage.dc);
    KitBlit();
    // Must follow the blit. The window then shows the tool while the image is restored without it,
    // so the next position leaves no trail; earlier, the tool would be wiped before it was seen.
    if (sprite) ZbRepaintRect(KitWindowImage, rect[0], rect[1], rect[2], rect[3]);
}

}  // namespace control::sim
