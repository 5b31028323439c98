/*
 * Starts and stops the kit, and turns the program's calls into tools, links and records of store
 * slot 0, which the stepping functions later run the machine state along. KitInit has to succeed
 * before KitAttachWindow does anything. Moves and arcs must be fed in machining order, because an
 * arc starts at the position the previous call left in the motion state; KitEndToolpath then
 * closes the feed and shows the path. A toolpath call takes a StoreMark before it writes and moves
 * the position on only once the store has accepted its records. The view functions edit the
 * current view in place.
 */
#include "control/sim/render/KitFacade.h"

#include "control/sim/cl/KitLanguageInit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitGrammar.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStatement.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitArc.h"
#include "control/sim/render/KitEntity.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitLock.h"
#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitPlayback.h"
#include "control/sim/render/KitSim.h"
#include "control/sim/render/KitSolids.h"
#include "control/sim/render/KitViews.h"
#include "control/sim/render/KitWindow.h"
#include "platform/ui/DrawingSurface.h"

namespace control::sim {

std::int32_t KitInitDone = 0;
std::int32_t KitAttachMode = 0;
std::int32_t KitDrawnViewMode = -1;
// Goes with KitDrawnViewMode: KitAttachWindow writes the two together when the previous attach was
// mode 2, and reads them together when mode 2 is asked for again.
KitView KitSavedView;
std::int32_t KitShades = 50;
std::int32_t KitMonochrome = 0;
std::int32_t KitSimRunFlag = 0;
float KitMinSweepLength = 0.1f;

namespace {

constexpr double kDegree = 0.017453292519943295;

std::int32_t Colour(const char* name, std::int32_t shades) { return KitColorAlloc(name, shades); }

// The colour goes to the palette as text: 255, 128, 0 becomes "#ff8000", which with its closing
// zero takes 8 of the 16 bytes.
std::int32_t RgbColour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::int32_t shades) {
    char name[16];
    std::snprintf(name, sizeof name, "#%02x%02x%02x", r, g, b);
    return KitColorAlloc(name, shades);
}

// Reads KitShades, so KitInit has to set that first. Slots requested with KitShades get a whole
// range of shades, the others a single one.
void AllocateColourSlots(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    KitColourSlots.background = RgbColour(r, g, b, 1);
    KitMotionColours.positioning = Colour("green", 1);
    KitMotionColours.rapid = Colour("red", KitShades);
    KitMotionColours.feed = Colour("cyan", 1);
    KitMotionColours.feedPerMinute = Colour("blue", 1);
    KitMotionColours.feedPerRevolution = Colour("magenta", 1);
    KitColourSlots.model = Colour("yellow", KitShades);
    // One allocation serves both slots; KitSetColourSlot(2) later replaces the stock entry alone,
    // and secondWhite stays white.
    KitColourSlots.stock = KitColourSlots.secondWhite = Colour("white", KitShades);
    KitColourSlots.secondCyan = Colour("cyan", 1);
    // Each tool slot, entry 0 included, makes its own request and stays cyan until
    // KitSetToolColour gives it another colour.
    for (std::int32_t& tool : KitColourSlots.tools) tool = Colour("cyan", KitShades);
}

// ---------------------------------------------------------------------------------------------

// The store's arrays grow by a fixed step, and each growth moves the whole array: a long
// program would be copied over and over. The load road asks for as much again whenever an
// array is full; when that is refused nothing changes and the store's own step is tried.
void GrowAhead() {
    // Only a slot that is open for writing is grown; without one the call does nothing and the
    // store deals with the next write itself.
    FICHIER* f = StoreCurrentSlot();
    if (f == nullptr || f->active == 0) return;
    // The larger of the step and the present capacity is requested, so a full array doubles once
    // its capacity has passed the step, and short programs still grow by the step.
    if (f->links.count == f->links.capacity) f->links.Reserve(std::max(kStoreLinkStep, f->links.capacity));
    if (f->records.count == f->records.capacity) f->records.Reserve(std::max(kStoreRecordStep, f->records.capacity));
}

// The tool change of a move: a record assigning LOADTL.num, then the loaded tool. false when
// the store refused the record.
bool ChangeTool(EtatMotionState& state, std::int32_t tool) {
    // Repeating the loaded tool writes no record, so a run of moves with one tool holds a single
    // change.
    if (tool == state.loadtl.num) return true;
    char name[] = "LOADTL.num";
    const std::int32_t variable = VarLookup(name, nullptr, nullptr);
    if (StoreAddVariableRecord(variable, 0, tool) < 0) return false;
    // The number changes only after the store took the record. The callers put the former number
    // back if the move itself is then refused, so that the next move writes the change again.
    state.loadtl.num = tool;
    KitToolLoad(KitCurrentContext, tool, &state.cutter);
    return true;
}

// Defining a number that already exists overwrites its entry in the table of context 0, so one
// number never gets two entries here. The second value is the point angle of a conical tool and
// the corner radius of a mill.
void DefineTool(std::int32_t number, const float v[4], std::int32_t colourSlot, bool conical) {
    std::int32_t index = KitToolFind(number, 0);
    if (index < 0) index = KitToolAdd(0);
    KitTool* tool = KitToolAt(0, index);
    if (tool == nullptr) return;  // no room: the tool is dropped
    tool->number = number;
    tool->type = conical ? kToolDrill : kToolEndMill;
    tool->diameter = v[0];
    if (conical) tool->angle = v[1];
    else tool->cornerRadius = v[1];
    tool->cuttingLength = v[2];
    tool->totalLength = v[3];
    // Tool 7 with slot -1 gets colour 7, while an explicit slot 3 gives it colour 3 whatever its
    // number.
    tool->colour = colourSlot < 0 ? number : colourSlot;
    // A reused entry may still carry a shape made from its former dimensions, so the shape is
    // dropped once the new ones are in place.
    KitToolDropShape(*tool);
}

// The saved isometric view is copied into the current one, so later zooms and rotations leave the
// saved view as it was.
void ShowIsometricToolpath() {
    KitViewMode = 1;
    KitViews[1].current = KitViews[1].saved[kViewIsometric];
    KitViews[1].standard = kViewIsometric;
    KitImageInvalidate(KitSimImage);
}

// Gives -1 for a store without a file or without links, so the link arrays are not searched when
// there is nothing in them.
std::int32_t LastLink() {
    const FICHIER& f = KitFileSlots[0];
    return f.files.count > 0 && f.links.count > 0 ? LinkNextAtLevel(0, 0, -1) : -1;
}

}  // namespace

// KitInitDone is set only at the end, so a start that failed can be tried again, while a second
// call after success returns 0 at once. The steps depend on each other: the drawing class comes
// before the colours, the site before KitLanguageInit.
std::int32_t KitInit(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::int32_t shades, const char* path) {
    KitLock lock(KitMutex());
    if (KitInitDone == 1) return 0;
    KitBuildSqrtTable();
    if (const int failure = GxRegisterClass(0); failure != 0) return failure;
    KitSetWidgetColours("blue", "white", "black", "#c0c0c0");
    // Capped at 255 before AllocateColourSlots uses it as the size of the shaded ranges.
    KitShades = shades > 255 ? 255 : shades;
    AllocateColourSlots(r, g, b);
    KitToolProfileTolerance = 0.05f;
    KitModelTolerance = 0.5f;
    const KitSite* site = SiteCreateForKit(path);
    if (site == nullptr) {
        // By now the class and the colours exist, so a missing site has to give them back; the
        // earlier return at GxRegisterClass has nothing to undo.
        GxReleaseAll();
        return -1;
    }
    ModelRegisterServices();
    ModelSlotsInitAll();
    // A control file or macro that is refused has shown its message; both contexts then run on
    // the defaults of no control file, and the kit starts all the same.
    KitLanguageInit(path, site);
    KitSimInit();
    KitInitDone = 1;
    KitDrawnViewMode = -1;
    return 0;
}

// The first attach takes a window slot and sets up the views; later ones reuse the slot with a new
// image. The view is then chosen from the mode asked for and from the mode of the previous attach.
void KitAttachWindow(ui::DrawingSurface* surface, std::int32_t width, std::int32_t height, std::int32_t mode) {
    KitLock lock(KitMutex());
    if (KitInitDone == 0 || surface == nullptr) return;
    bool first = false;
    std::int32_t panX = 0, panY = 0;
    if (KitCurrentWindow < 0) {
        const int slot = WindowSlotAlloc();
        if (slot < 0) return;
        KitCurrentWindow = slot;
        first = true;
    } else {
        const KitWindow& old = KitWindows[KitCurrentWindow];
        // Half the change in size keeps the middle of the picture in the middle: going from 800 to
        // 1000 pixels wide gives panX = 100.
        panX = (width - old.width) / 2;
        panY = (height - old.height) / 2;
        KitImageFree(KitWindowImage);
    }
    KitWindow& w = KitWindows[KitCurrentWindow];
    const std::int32_t cursor = w.cursorKind;
    // The owned surface is moved out before the window is reset, because assigning an empty
    // KitWindow would destroy it, and the caller's surface pointer may be that very object.
    std::unique_ptr<ui::DrawingSurface> owned = std::move(w.owned);
    w = KitWindow{};
    w.owned = std::move(owned);
    w.inUse = 1;
    w.handle = surface;
    w.parent = -1;
    w.width = width;
    w.height = height;
    w.cursorKind = cursor;
    KitImageCreate(KitCurrentWindow, width, height, KitColourSlots.background, KitWindowImage, 1);

    if (first) {
        ViewInitAll();
    } else if (KitAttachMode == 2) {
        // KitAttachMode still holds the previous mode here. When that was 2, its view is kept
        // before the code below can change the mode or the view.
        KitDrawnViewMode = KitViewMode;
        KitSavedView = CurrentView();
    }
    // A kept mode of 0 or -1 counts as no kept view, so mode 2 then falls back on the fitted
    // isometric view like modes 1 and 3.
    if (mode == 1 || mode == 3 || (mode == 2 && KitDrawnViewMode <= 0)) {
        ShowIsometricToolpath();
        ViewFitAll(panX, panY);
    } else if (mode == 2) {
        KitViewMode = KitDrawnViewMode < kViewModes ? KitDrawnViewMode : 1;
        CurrentView() = KitSavedView;
    }
    // Written last, since the test for mode 2 above needs the value of the previous attach.
    KitAttachMode = mode;
}

void KitRefresh() { KitRedraw(nullptr, nullptr); }

void KitToolDefineMill(std::int32_t number, const float values[4], std::int32_t colourSlot) {
    KitLock lock(KitMutex());
    DefineTool(number, values, colourSlot, false);
}

void KitToolDefineConical(std::int32_t number, const float values[4], std::int32_t colourSlot) {
    KitLock lock(KitMutex());
    DefineTool(number, values, colourSlot, true);
}

void KitSetColourSlot(std::int32_t slot, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    KitLock lock(KitMutex());
    // Palette entries are never given back: a slot that would store nothing takes none.
    if (slot == 1) KitColourSlots.model = RgbColour(r, g, b, KitShades);
    else if (slot == 2) KitColourSlots.stock = RgbColour(r, g, b, KitShades);
    else if (slot > 10 && slot <= 10 + kKitToolColours - 1) KitColourSlots.tools[slot - 10] = RgbColour(r, g, b, KitShades);
}

// Tool 3 becomes slot 13, which KitSetColourSlot turns back into entry 3 of the tool colours.
void KitSetToolColour(std::int32_t tool, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    KitSetColourSlot(tool + 10, r, g, b);
}

void KitSetStockColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) { KitSetColourSlot(2, r, g, b); }

// Writes the link of the block, then a tool change if one is needed, then the move. Any refusal
// after the link was written rolls the store back to the mark, so the block leaves neither a lone
// link nor a lone tool change behind.
std::int32_t ToolpathAddMove(std::int32_t tool, std::int32_t moveKind, const float point[3], std::int32_t block) {
    KitLock lock(KitMutex());
    EtatMotionState& state = EtatActiveState(CurrentMachine());
    // Taken before the first write, because Restore goes back to the state of this moment.
    const StoreMark mark;
    const std::int32_t loaded = state.loadtl.num;
    GrowAhead();
    if (putlien(0, block) != 0) return -1;
    // The comma expression clears started only after the tool change has succeeded and just before
    // the move is stored; both ways out set it to 1 again.
    if (!ChangeTool(state, tool) || (state.started = 0, StoreAddMove(moveKind, point) < 0)) {
        mark.Restore();
        state.started = 1;
        if (state.loadtl.num != loaded) state.loadtl.num = loaded;
        return -1;
    }
    for (float& v : state.xyzabc) v = 0;
    // Only x, y and z change. The tool axis in pts[3] to pts[5] stays, and ToolpathAddArc uses it
    // for both ends of an arc.
    state.pts[0] = point[0], state.pts[1] = point[1], state.pts[2] = point[2];
    state.move = moveKind;
    state.started = 1;
    return 0;
}

// Follows the same pattern as ToolpathAddMove: mark, link, tool change, geometry. The start point
// is no argument, it comes from the motion state, so after a move to (0, 0, 5) the arc starts at
// (0, 0, 5).
std::int32_t ToolpathAddArc(std::int32_t tool, const KitArcRecord& arc, const float end[3], std::int32_t block) {
    KitLock lock(KitMutex());
    EtatMotionState& state = EtatActiveState(CurrentMachine());
    const StoreMark mark;
    const std::int32_t loaded = state.loadtl.num;
    GrowAhead();
    if (putlien(0, block) != 0) return -1;
    const float zero[9] = {};
    // Both ends keep the motion state's tool axis.
    const float start6[6] = {state.pts[0], state.pts[1], state.pts[2], state.pts[3], state.pts[4], state.pts[5]};
    const float end6[6] = {end[0], end[1], end[2], state.pts[3], state.pts[4], state.pts[5]};
    // Only kArcRefused counts as failure; any other result of StoreAddArc is accepted.
    if (!ChangeTool(state, tool) ||
        StoreAddArc({arc.centre[0], arc.centre[1], arc.centre[2]}, {arc.axis[0], arc.axis[1], arc.axis[2]}, 0,
                    state.xyzabc, zero, state.pqr, arc.radius, start6, end6) == kArcRefused) {
        mark.Restore();
        state.loadtl.num = loaded;
        return -1;
    }
    for (float& v : state.xyzabc) v = 0;
    state.pts[0] = end[0], state.pts[1] = end[1], state.pts[2] = end[2];
    state.move = 2;
    return 0;
}

// Call it once after the last move or arc. It makes slot 0 inactive, fits the view, puts the start
// of the simulation at link 0 and the machine state at the last link.
void KitEndToolpath() {
    KitLock lock(KitMutex());
    KitFileSlots[0].active = 0;
    ViewFitAll(0, 0);
    KitSimStartLinkIndex = 0;
    KitSimGotoLink(0, LastLink());
    // Zero means no kept view, so a later mode-2 attach shows the isometric toolpath, unless the
    // attach before it was also mode 2 and saves the current view first.
    KitDrawnViewMode = 0;
    ShowIsometricToolpath();
}

// The slot is cleared before building and again after any failure, so the caller finds either a
// complete box or an empty slot, never a partial body.
std::int32_t ModelMakeBox(std::int32_t index, const float b[6]) {
    KitLock lock(KitMutex());
    if (index < 0 || index >= kModelSlots) return -1;
    KitModelSlot& slot = KitModelSlots[index];
    ModelSlotClear(slot, 1);
    slot.kind = 1;
    std::snprintf(slot.name, sizeof slot.name, "BOITE%d", index + 1);
    ENT& body = slot.body;
    body.limitsMin = {b[0], b[1], b[2]};
    body.limitsMax = {b[3], b[4], b[5]};
    slot.triple1 = body.limitsMin;
    slot.triple2 = body.limitsMax;
    bool ok = true;
    // The bits of i choose the corner: 4 for the x maximum, 2 for y, 1 for z. Corner 5 is x max, y
    // min, z max. The face and wire tables below rely on this numbering.
    for (int i = 0; i < 8 && ok; ++i)
        ok = EntAddPoint(body, {(i & 4) ? b[3] : b[0], (i & 2) ? b[4] : b[1], (i & 1) ? b[5] : b[2]}) >= 0;
    static const KitVec normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 6 && ok; ++i) ok = EntAddNormal(body, normals[i]) >= 0;
    // Four corner numbers, then the index of the face normal. The first row joins corners 0, 1, 3
    // and 2, all at the x minimum, and takes normal 1, which is -x.
    static const int faces[6][5] = {{0, 1, 3, 2, 1}, {4, 5, 7, 6, 0}, {0, 2, 6, 4, 5},
                                    {1, 3, 7, 5, 4}, {0, 1, 5, 4, 3}, {2, 3, 7, 6, 2}};
    for (int i = 0; i < 6 && ok; ++i) {
        FACETTE* face = EntAddFace(body, 4, 0);
        if ((ok = face != nullptr)) {
            for (int k = 0; k < 4; ++k) face->points[k] = faces[i][k], face->normals[k] = faces[i][4];
        }
    }
    // Four single edges along z, then the loops of the z minimum and maximum faces.
    static const std::vector<std::vector<int>> wires = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2, 6, 4, 0}, {1, 3, 7, 5, 1}};
    for (std::size_t group = 0; group < wires.size() && ok; ++group) {
        // Each chain is a header of kind 4 carrying its group number, then its corners: kind 1 for
        // the first, 2 between, 3 for the last. A closed loop repeats its first corner, so {0, 2,
        // 6, 4, 0} gets kinds 1, 2, 2, 2, 3.
        FILAIRE* header = EntAddElement(body, 4);
        if (!(ok = header != nullptr)) break;
        header->value = static_cast<std::int32_t>(group);
        const auto& chain = wires[group];
        for (std::size_t k = 0; k < chain.size() && ok; ++k) {
            FILAIRE* e = EntAddElement(body, k == 0 ? 1 : k + 1 == chain.size() ? 3 : 2);
            if ((ok = e != nullptr)) e->value = chain[k];
        }
    }
    if (!ok) {
        ModelSlotClear(slot, 1);
        return -1;
    }
    EntTrimArrays(body);
    if (EntFinishFacets(body) != 0) {
        ModelSlotClear(slot, 1);
        return -1;
    }
    return 0;
}

void ViewZoomWindow(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    KitLock lock(KitMutex());
    const std::int32_t dx = std::abs(x0 - x1), dy = std::abs(y0 - y1);
    // A rectangle under 4 pixels either way is ignored, which also keeps the divisions below away
    // from zero.
    if (dx < 4 || dy < 4) return;
    std::int32_t w, h;
    KitWindowSize(w, h);
    // The smaller ratio is used so that the whole rectangle fits: 200 by 100 pixels in a window of
    // 800 by 600 gives min(4, 6) = 4.
    float factor = std::fmin(float(w) / float(dx), float(h) / float(dy));
    KitView& view = CurrentView();
    view.kind = 2;
    const bool simulation = KitViewMode == 2;
    // The simulation view scales by whole numbers or their inverses only: 2.6 becomes 3, and 0.3
    // becomes 1/3 because 1/0.3 rounds to 3.
    if (simulation) factor = factor > 1 ? std::round(factor) : 1.0f / std::round(1.0f / factor);
    view.scale *= factor;
    // Moves the middle of the rectangle to the middle of the window. With offset 100, middle 300,
    // factor 4 and half width 400 the new offset is (100 - 300) * 4 + 400 = -400.
    view.offsetX = (view.offsetX - float((x0 + x1) / 2)) * factor + float(w / 2);
    view.offsetY = (view.offsetY - float((y0 + y1) / 2)) * factor + float(h / 2);
    if (simulation) view.offsetX = std::trunc(view.offsetX), view.offsetY = std::trunc(view.offsetY);
    // The view is no longer one of the standard ones, so the mark set by ViewShowStandard is
    // removed.
    KitViews[KitViewMode >= 0 && KitViewMode < kViewModes ? KitViewMode : 0].standard = -1;
    KitImageInvalidate(KitSimImage);
}

void ViewZoomCentre(const float* factor) {
    KitLock lock(KitMutex());
    if (factor == nullptr) return;
    std::int32_t w, h;
    KitWindowSize(w, h);
    ViewZoomAt(w / 2, h / 2, *factor);
}

// Turns the view so that KitRotationCentre keeps its place on the screen: its position is computed
// with the old rotation, and the offsets are then solved for the new one.
void ViewRotateInt(std::int32_t degrees, std::int32_t axis) {
    KitLock lock(KitMutex());
    KitView& view = CurrentView();
    const KitVec c = KitRotationCentre;
    // Points into the view itself, so the same expressions read the old matrix before KitMatMul
    // and the new one after it.
    const float* m = view.rotation.m;
    const float px = (m[0] * c.x + m[1] * c.y + m[2] * c.z) * view.scale + view.offsetX;
    // The y term is subtracted because screen rows grow downwards while model y grows upwards.
    const float py = view.offsetY - (m[3] * c.x + m[4] * c.y + m[5] * c.z) * view.scale;
    KitMat r;
    KitMatRotationAboutAxis(r, axis, degrees * kDegree);
    // The old rotation is passed as a copy, since the product is written over it.
    KitMatMul(r, KitMat(view.rotation), view.rotation);
    // With centre (10, 0, 0), scale 2, offset 100 and no rotation, px is 120. After 90 degrees
    // about Z the centre adds nothing to x, so the offset becomes 120.
    view.offsetX = px - (m[0] * c.x + m[1] * c.y + m[2] * c.z) * view.scale;
    view.offsetY = py + (m[3] * c.x + m[4] * c.y + m[5] * c.z) * view.scale;
}

// Changes the pivot of later rotations only; the view stays as it is, and so does the pivot when
// model slot 0 is empty.
void ViewCentreOnStock() {
    KitLock lock(KitMutex());
    const KitModelSlot& slot = KitModelSlots[0];
    if (slot.kind == 0) return;
    const KitVec& a = slot.body.limitsMin;
    const KitVec& z = slot.body.limitsMax;
    KitRotationCentre = {(a.x + z.x) * 0.5f, (a.y + z.y) * 0.5f, (a.z + z.z) * 0.5f};
}

void ViewShowStandard(std::int32_t k) {
    KitLock lock(KitMutex());
    if (KitViewMode < 0 || KitViewMode >= kViewModes || k < 0 || k >= kSavedViews) return;
    KitViewSet& set = KitViews[KitViewMode];
    if (set.saved[k].kind == 0) return;
    set.current = set.saved[k];
    set.standard = k;
    KitImageInvalidate(KitSimImage);
}

bool KitHasMachineModel() {
    KitLock lock(KitMutex());
    const ETAT& machine = CurrentMachine();
    return KitInitDone == 1 && machine.axes != nullptr && machine.axisCount > 0;
}

// Undoes KitInit and KitAttachWindow: the kit's run-time state goes first, then image and window,
// then the drawing resources. A second call returns at once.
void KitShutdown() {
    KitLock lock(KitMutex());
    if (KitInitDone != 1) return;
    KitReleaseAll();
    if (KitCurrentWindow >= 0) {
        KitImageFree(KitWindowImage);
        GxDestroyWindow(KitCurrentWindow);
        // With no current window the next KitAttachWindow counts as a first one, which takes a
        // slot again and sets up the views.
        KitCurrentWindow = -1;
    }
    GxReleaseAll();
    KitInitDone = 0;
}

void KitGetToolPosition(float out[3]) {
    KitLock lock(KitMutex());
    const EtatMotionState& state = EtatActiveState(CurrentMachine());
    out[0] = state.pts[0], out[1] = state.pts[1], out[2] = state.pts[2];
}

// A nonzero flag starts the simulation at link 0. Otherwise the start is searched from the current
// link while the store stands at a nonzero level, and at level 0 it is the last link, by the same
// call as in LastLink. An empty store gives -1.
void KitSimSetStartLink(std::int32_t flag) {
    KitLock lock(KitMutex());
    if (flag != 0) {
        KitSimStartLinkIndex = 0;
        return;
    }
    const FICHIER& f = KitFileSlots[0];
    if (f.files.count <= 0 || f.links.count <= 0) {
        KitSimStartLinkIndex = -1;
        return;
    }
    KitSimStartLinkIndex = LinkNextAtLevel(0, f.level != 0 ? f.currentLink : 0, f.level - 1);
}

void KitSimSeekLink(std::int32_t mode, std::int32_t block) {
    KitLock lock(KitMutex());
    FICHIER& f = KitFileSlots[0];
    std::int32_t target = -1;
    if (f.files.count > 0 && f.links.count > 0) {
        if (mode == 1) {
            std::int32_t link = LinkResolve(0, -1, -1);
            std::int32_t found = -1;
            if (link >= 0 && f.links[link].param == block) found = link;
            for (std::int32_t steps = 0; found < 0 && steps < f.links.count; ++steps) {
                const std::int32_t next = f.links[link].next;
                if (next < 0 || next >= f.links.count) {
                    found = link;  // no link carries the block: the last one
                    break;
                }
                link = next;
                // Only a link at level 0 counts as the block, so a link at another level that
                // happens to carry the same number is passed over.
                if (f.links[link].level == 0 && f.links[link].param == block) found = link;
            }
            target = LinkNextAtLevel(0, found < 0 ? link : found, 0);
        } else if (mode == 2) {
            target = LinkNextAtLevel(0, 0, -1);
        } else {
            target = StoreSeekLink(0, 0, 0, 1);
        }
    }
    // An empty store leaves -1 here, and KitSimGotoLink is still called with it.
    f.currentLink = target;
    KitSimGotoLink(0, target);
}

void KitSimDrawTool() {
    KitLock lock(KitMutex());
    EtatMotionState& state = EtatActiveState(CurrentMachine());
    DrawToolAt(state.loadtl.num, state.pts);
}

// The view mode is 1 only while the simulation is started and the state is set; the caller's mode
// is put back at the end, so a restart does not switch the view on screen.
void KitSimRestart() {
    KitLock lock(KitMutex());
    const std::int32_t mode = KitViewMode;
    KitViewMode = 1;
    KitSimStart(0, &KitViews[1].current, nullptr, 0);
    const std::int32_t target = StoreSeekLink(0, 0, 0, 1);
    KitFileSlots[0].currentLink = target;
    KitSimGotoLink(0, target);
    KitViewMode = mode;
}

void KitSimResume() {
    KitLock lock(KitMutex());
    if (KitSimRecords[0].active == 0) return;
    KitSimGotoLink(0, KitSimRecords[0].currentLink);
    KitSimDisplayState = 2;
}

}  // namespace control::sim
