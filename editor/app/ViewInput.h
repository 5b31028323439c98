#pragma once
// The mouse and keyboard side of the document view, without any window: the
// dispatch of button and move messages on the document's interaction mode,
// click and window selection, the grips that move, scale and turn the
// selection, the zoom window and panning, the drawing tools with their
// snapping and constraints, point editing with handles, the numeric entry,
// the cursor of each situation and the highlight and tool preview list.
//
// The widget (CCaoView) forwards its Qt events here as the framework's
// messages (client pixels, y downwards, with the MK_ flags) and installs the
// hooks that need a window: the mouse capture, the cursor, the context menu
// and the cursor read-out. Tests drive the same object in an off-screen
// context.
#include "editor/app/ViewCore.h"

#include <array>
#include <functional>
#include <vector>
#include <string>

class CCaoDoc;
class CEntite;
class CListeIntersections;

namespace velmar {

// Flags of a mouse message.
enum MouseFlags : unsigned {
    kMkLButton = 0x0001,
    kMkRButton = 0x0002,
    kMkShift = 0x0004,
    kMkControl = 0x0008,
};

// Cursors of the view, by resource id (the system arrow and cross by theirs).
enum ViewCursorId : int {
    kCursorCopy = 209,
    kCursorSelect = 309,
    kCursorRotate = 310,
    kCursorMove = 311,
    kCursorSizeWE = 312,
    kCursorSizeNS = 313,
    kCursorSizeNWSE = 314,
    kCursorSizeNESW = 315,
    kCursorZoom = 171,
    kCursorMachining = 1303,
    kCursorArrow = 32512,
    kCursorCross = 32515,
};

// Commands of the view's input.
enum ViewInputCommand : int {
    kCmdNumericEntry = 32793,
    kCmdEnterKey = 32847,
    kCmdRelativeEntry = 32848,
    kCmdPolarEntry = 32849,
};

// The context menus (menu resource 167): its three sub-menus.
inline constexpr int kContextMenuResource = 167;
enum ContextSubMenu : int {
    kContextSelection = 0,    // drawing module, selection
    kContextPointEdit = 1,    // drawing module, point editing
    kContextMachining = 2,    // machining module, selection
};

// Messages of the snaps and of the chained profiles.
inline constexpr int kMsgPickCurve = 30112;
inline constexpr int kMsgNoIntersection = 30113;
inline constexpr int kMsgProfilesNotChained = 30114;
inline constexpr int kStrNumericEntryTitle = 30115;
// The prompt while a typed point waits for the click that gives it to the tool.
inline constexpr int kStrTypedPointPrompt = 39960;

// Pick aperture, click tolerances, manipulation states.
inline constexpr int kClickTolerance = 2;
inline constexpr int kZoomClickTolerance = 1;
inline constexpr double kMinZoomExtent = 0.02;
enum ManipulationState : int {
    kManipNone = 0,
    kManipMove = 1,
    kManipScale = 2,
    kManipRotate = 3,
};

// The editing commands the drawing tools end with; each returns 0 on
// success, negative on failure. The tool has stored its results (vectors,
// axes, picks) in the document's interaction state before the call.
class IToolEditing {
public:
    virtual ~IToolEditing() = default;
    // Fillet or chamfer (by the tool variant) of a polyline's inner vertex.
    virtual int FilletPolylineVertex(CCaoDoc& doc, int entity, int vertex) = 0;
    // Fillet or chamfer joining the end vertices of two polylines.
    virtual int FilletPolylineEnds(CCaoDoc& doc, int entity1, int vertex1, int entity2,
                                   int vertex2) = 0;
    virtual int BuildExtrudedSurface(CCaoDoc& doc) = 0;
    virtual int BuildGuideExtrusion(CCaoDoc& doc) = 0;
    virtual int BuildRevolutionSurface(CCaoDoc& doc) = 0;
    virtual int BuildLoftedSurface(CCaoDoc& doc) = 0;
    virtual int ApplyRotation(CCaoDoc& doc) = 0;
    virtual int ApplySymmetry(CCaoDoc& doc) = 0;
    virtual int FollowCurve(CCaoDoc& doc, int curve, int direction) = 0;
    virtual int FollowBetweenCurves(CCaoDoc& doc, int curve1, int direction1, int curve2,
                                    int direction2) = 0;
};

// A circle or arc of the circle tools (items 141 to 143).
struct CircleConstruction {
    double centre[3] = {0.0, 0.0, 0.0};
    double radius = 0.0;
    bool full = true;
    double start = 0.0;  // radians
    double end = 0.0;
};
// The circle of the points P0..P(n-1) of a circle tool variant; false when
// the points give none (too few, degenerate, negative discriminant).
bool ConstructCircle(int variant, int n, const double (*points)[3], bool tangent,
                     const double segStart[3], const double segDir[3], CircleConstruction& out);
// The points of a rectangle, polygon or spiral from P0 and P1 (appended to
// out as x, y, z triples); false when the shape cannot be made.
bool ConstructShape(int variant, const double p0[3], const double p1[3], int sides, int turns,
                    double chordTolerance, std::vector<double>& out);

// Where the text of a linear dimension of length L goes along its line (its
// middle at `along`, width W): text from t0 to t1, dimension line from e0 to
// e1, arrows of length `arrow` (negative: drawn outside, pointing in). A text
// too close to an end moves outside past it.
struct DimensionTextPlacement {
    double t0 = 0.0, t1 = 0.0, e0 = 0.0, e1 = 0.0, arrow = 3.0;
};
DimensionTextPlacement PlaceDimensionText(double L, double along, double W);

// The modes whose provisional point follows the mouse (and the typed values).
bool ModeTracksInput(int mode);

class ViewInput {
public:
    explicit ViewInput(ViewCore& core);
    ViewInput(const ViewInput&) = delete;
    ViewInput& operator=(const ViewInput&) = delete;

    // ---- Hooks of the window ----
    // Takes (true) or releases (false) the mouse capture.
    std::function<void(bool)> capture;
    // Opens sub-menu `sub` of menu resource 167 at a client point.
    std::function<void(int sub, int x, int y)> contextMenu;
    // Sets the cursor by id.
    std::function<void(int)> setCursor;
    // Shows a point of the view's plane in the read-outs.
    std::function<void(const double[2])> readout;
    // The editing commands (none: the tools that need them do nothing).
    IToolEditing* editing = nullptr;

    // ---- Messages ----
    void OnLButtonDown(unsigned flags, int x, int y);
    void OnLButtonUp(unsigned flags, int x, int y);
    void OnRButtonDown(unsigned flags, int x, int y);
    void OnRButtonUp(unsigned flags, int x, int y);
    void OnMouseMove(unsigned flags, int x, int y);
    // Picks the cursor of the situation; true (the base handler is not called).
    bool OnSetCursor();
    // The cursor the situation asks for.
    int CursorId() const;
    int CurrentCursor() const { return m_cursor; }

    // ---- Commands ----
    void OnNumericEntry() { RunNumericEntry(0); }
    bool OnUpdateNumericEntry() const;
    void OnEnterKey();
    void OnRelativeEntry();
    void OnPolarEntry();
    int RunNumericEntry(int page);

    // ---- Selection mode and navigation ----
    void BeginSelectDrag(unsigned flags, int x, int y);
    void TrackSelection(unsigned flags, int x, int y);
    void EndSelectDrag(unsigned flags, int x, int y);
    void SelectModeRightDown(unsigned flags, int x, int y);
    void BeginZoomDrag(unsigned flags, int x, int y);
    void TrackZoomRectangle(unsigned flags, int x, int y);
    void ZoomWindow(unsigned flags, int x, int y);
    void BeginPanDrag(unsigned flags, int x, int y);
    void PanOrZoomOut(unsigned flags, int x, int y);
    void ShowContextMenu(int x, int y);
    void UpdateRulerRanges() { m_core.UpdateRulerRanges(); }

    // ---- Point editing ----
    void GrabEditHandles(unsigned flags, int x, int y);
    void DragEditHandles(unsigned flags, int x, int y);
    void EndPointEdit(unsigned flags, int x, int y);
    void PointEditRightDown(unsigned flags, int x, int y);

    // ---- Drawing tools ----
    void BeginToolClick(unsigned flags, int x, int y);
    void ToolButtonUp(unsigned flags, int x, int y);
    int ToolInputPoint(const double point[3]);
    void ToolRightDown(unsigned flags, int x, int y);
    void FinishToolInput(unsigned flags, int x, int y);
    void TrackToolInput(unsigned flags, int x, int y);
    // The provisional point from a grid-snapped point of the XY plane,
    // through the constraints of the mode.
    void PlaceProvisionalPoint(const double uv[2]);

    // ---- Snapping and constraints (points in world coordinates) ----
    // (u, v) of the view's plane snapped to the magnetic grid.
    void SnapToGrid(double uv[2]) const;
    void ApplyPointConstraints(double p[3]);
    void ApplySegmentConstraints(double p[3]);

    // ---- Highlight and tool preview (list 30) ----
    int BuildHighlightList();
    int DrawInputGuides();

    // ---- State ----
    int GetManipulationState() const { return m_manip; }
    int GetGripIndex() const { return m_grip; }
    bool HasCapture() const { return m_captured; }
    bool IsPanning() const { return m_pan; }
    // Pixel of a client point in the world plane of the view (z = 0).
    void ClientToWorld(int x, int y, double uv[2]) const;
    // A point of the view's plane placed in 3D by the view type.
    void PlaneToWorld(const double uv[2], double out[3]) const;

private:
    CCaoDoc* Doc() const { return m_core.GetDocument(); }
    void SetCapture();
    void ReleaseCapture();
    void ShowPrompt();
    void RefreshAll();
    void HoverTest(unsigned flags, int x, int y);
    bool PickGripAt(int x, int y);
    bool PickSelectionAt(int x, int y);
    void BuildRubberBand(const double a[2], const double b[2], bool line);
    void ComputeManipulation(unsigned flags, int x, int y);
    void ApplyManipulation(bool copy);
    // Entity picks at a client point (names less 100, in hit order).
    std::vector<int> PickEntitiesAt(double x, double y, double w = kPickAperture, double h = kPickAperture);
    int GlY(int y) const { return m_core.GetClientHeight() - y; }
    // Snap helpers of the tools.
    bool MagneticPoint(int x, int y, const std::vector<int>& hits, double out[3],
                       bool skipMarkedHandles = false);
    int SnapSubModeClick(int x, int y, double out[3]);
    int ToolPick(int x, int y, double out[3]);
    void LockPoint(int snap, const double p[3]);
    void ResetOneShot(bool segmentShaped, bool arcSegmentAdded);
    bool NearestIntersection(CListeIntersections& list, const double p[3], double out[3]) const;
    int AddNewEntity(CEntite* entity);
    void EndTool(bool toSelection);
    int CurveDirection(CEntite& e, const double click[3]) const;
    void MoveMarkedHandles(const double target[3], const double ref[3], bool all3, int subMode,
                           bool snapped);
    void HandleReference(const CEntite& e, int h, double out[3]) const;
    // Preview parts.
    void PreviewCircle();
    void PreviewDimension2();
    void PreviewRadiusDimension();
    void PreviewAngleDimension();
    void LongGuide(const double q[3], const double u[2]) const;

    ViewCore& m_core;
    int m_manip = kManipNone;
    int m_grip = 0;
    bool m_pan = false;
    bool m_captured = false;
    int m_cursor = 0;
    bool m_completed = false;  // the last input completed its tool
    std::vector<std::array<double, 3>> m_refs;  // scratch of the handle moves
};

}  // namespace velmar
