#pragma once
// The OpenGL side of the editor's document view, without any window: the view
// state (view type, world window, zoom history, flags), the projections of the
// five view types, the numbered display lists and their replay, the
// selection-buffer picks and the zoom commands.
//
// The widget (CCaoView) owns the GL context and gives it to the core through
// hooks; tests give an off-screen context. Every operation that issues GL calls
// first makes the context current through the hook and does nothing when there
// is none, so a view whose OpenGL could not start never crashes.
//
// Display lists of a view, by their numbers in the view:
//   1 stock outline, 2 grid and origin marker, 3 rubber band, 5 axis triad,
//   10 selection box, 11 to 18 grips, 30 highlight and tool preview,
//   100 + i entity i of the document.
// The views of one window share their GL objects, so a number is not a GL list
// name: each view takes its own names from glGenLists (ListName, EntityListName)
// and no view's lists ever replace another's.
//
// The paint draws the entities by blocks of consecutive indices: a block's list
// holds the vertex arrays of its members that draw plainly (not selected,
// shown), so that the whole drawing is a few hundred draws. A block whose box is
// outside the view is skipped; a block is compiled again at the paint after one
// of its entity lists was rebuilt or after its set of plain members changed. A
// block holding a selected entity is replayed entity by entity.
#include <array>
#include <functional>
#include <vector>

class CCaoDoc;

namespace velmar {

enum ViewType : int {
    kViewXY = 0,
    kViewXZ = 1,
    kViewYZ = 2,
    kViewPerspective = 3,
    kViewFour = 4,
};

// View commands of the "Affichage" menu and the keyboard.
enum ViewCommand : int {
    kCmdViewLeft = 32772,
    kCmdViewFront = 32773,
    kCmdViewPerspective = 32774,
    kCmdViewFour = 32775,
    kCmdViewTop = 32776,
    kCmdZoomPage = 32810,
    kCmdZoomPrevious = 32811,
    kCmdZoomSelection = 32812,
    kCmdToggleRulers = 32827,
    kCmdNudgeLeft = 32850,
    kCmdNudgeRight = 32851,
    kCmdNudgeUp = 32852,
    kCmdNudgeDown = 32853,
    kCmdRealisticView = 32886,
    kCmdMachinedTrace = 32896,
    kCmdZoomOut = 32918,
    kCmdZoomIn = 32919,
};

inline constexpr int kListStock = 1;
inline constexpr int kListGrid = 2;
inline constexpr int kListRubberBand = 3;
inline constexpr int kListAxisTriad = 5;
inline constexpr int kListSelectionBox = 10;
inline constexpr int kListFirstGrip = 11;
inline constexpr int kListHighlight = 30;
inline constexpr int kListFirstEntity = 100;
inline constexpr int kListFlagCount = 100;

// Entities per block of the paint.
inline constexpr int kBlockSize = 128;
// World margin of the box test of the paint, in pixels (thick lines, points).
inline constexpr int kCullMarginPixels = 32;

// How many lists were compiled, for the tests and the benchmark.
struct ListCounters {
    long entityLists = 0;
    long blockLists = 0;
    int lastEntity = -1;  // index of the last entity list compiled
};

// Side of the square every pick at a point looks into, in pixels.
inline constexpr double kPickAperture = 20.0;
inline constexpr int kZoomHistorySize = 10;
// Margin around a fitted page or box, in pixels.
inline constexpr int kFitMargin = 10;
// Thickness of the rulers when they are shown in a 2D view (the menu height).
inline constexpr int kDefaultRulerThickness = 20;

// The rectangle of world coordinates, in the view's own plane, that the view shows.
struct WorldWindow {
    double xmin = 0.0;
    double xmax = 100.0;
    double ymin = 0.0;
    double ymax = 100.0;
    friend bool operator==(const WorldWindow&, const WorldWindow&) = default;
};

// One pane of the four-view layout (viewport from the bottom-left corner).
struct ViewPane {
    int type = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
struct FourViewLayout {
    double scale = 1.0;  // world units per pixel of the three orthographic panes
    ViewPane panes[4];   // XY, XZ, YZ, perspective: the drawing order
};
// The panes of the four-view layout for a client area and a stock.
FourViewLayout ComputeFourViewLayout(int width, int height, double x, double y, double z);

// The coordinate read-out of a cursor point: the two values and the kind (the
// view type for views 0 to 2, -1 in views 3 and 4, where nothing is shown).
struct CursorReadout {
    double first = 0.0;
    double second = 0.0;
    int kind = -1;
};
CursorReadout ComputeCursorReadout(int viewType, const double point[2], const double origin[3]);

// The move of one grid step an arrow key asks for in a view type; false in
// views 3 and 4, where the arrows do nothing. key: 0 left, 1 right, 2 up, 3 down.
bool ComputeNudge(int viewType, int key, double step, double out[3]);

// Ranges of the two rulers for the world window, in read-out values.
struct RulerRanges {
    double hmin = 0.0, hmax = 100.0;
    double vmin = 0.0, vmax = 100.0;
    int hsign = 1;  // the printed numbers of the horizontal ruler are negated below 1
};

class ViewCore {
public:
    ViewCore();
    ~ViewCore();
    ViewCore(const ViewCore&) = delete;
    ViewCore& operator=(const ViewCore&) = delete;

    // ---- Hooks the widget (or a test) installs ----
    // Makes the view's context current; false when the view has none.
    std::function<bool()> makeCurrent;
    // Presents the back buffer after a paint (empty: nothing to do).
    std::function<void()> swapBuffers;
    // A window that paints only in its paint event sets this: a redraw asked
    // outside Paint() then schedules a paint instead of drawing at once.
    std::function<void()> schedulePaint;
    // Shows or hides the three rulers.
    std::function<void(bool)> showRulers;
    // New ruler ranges (rulers shown, views 0 to 2).
    std::function<void(const RulerRanges&)> rulerRanges;

    void SetDocument(CCaoDoc* doc)
    {
        m_doc = doc;
        MarkAllBlocksDirty();
    }
    CCaoDoc* GetDocument() const { return m_doc; }

    // ---- Context ----
    bool MakeCurrent();
    int ReleaseCurrent() { return 0; }
    // The fixed GL state of a new context (depth test, normals, colour material).
    void InitContextState();
    // The context was replaced: the list names of the old one mean nothing now.
    void ForgetLists();
    // Deletes this view's lists (the view goes, its context may be shared).
    void DeleteLists();
    // The GL name of list number `list` (1 to 99) of this view; 0 without a context.
    unsigned ListName(int list);
    // The GL name of entity i's list; 0 without a context.
    unsigned EntityListName(int index);
    const ListCounters& Counters() const { return m_counters; }
    // Batched replay by blocks (on by default); off replays entity by entity.
    void SetBlockReplay(bool on)
    {
        m_blockReplay = on;
        MarkAllBlocksDirty();
    }

    // ---- Window size and projections ----
    // The client size from a resize; ignored unless both are positive. Then
    // projects again.
    void Resize(int width, int height);
    int GetClientWidth() const { return m_clientWidth; }
    int GetClientHeight() const { return m_clientHeight; }
    int SetupProjection(int x, int y, int width, int height, int viewType);
    int SetupFixedProjection(int x, int y, int width, int height, int viewType, double scale);
    // The page rectangle of the stock in the plane of a view type.
    void StockPageRect(int viewType, double rect[4]) const;
    // Projects a world point to the plane of a view type (u, v).
    void ProjectToPlane(int viewType, const double p[3], double& u, double& v) const;

    // ---- View-type commands ----
    void SetTopView() { SetOrthoView(kViewXY); }
    void SetFrontView() { SetOrthoView(kViewXZ); }
    void SetLeftView() { SetOrthoView(kViewYZ); }
    void SetPerspectiveView(bool shaded);
    void SetFourViews();
    void OnToggleRulers();
    // The cursor read-out for a point of the view's plane.
    CursorReadout CursorReadoutAt(const double point[2]) const;
    RulerRanges ComputeRulerRanges() const;
    void UpdateRulerRanges();

    // ---- Display lists ----
    int BuildStockOutlineList();
    int BuildGridList();
    int BuildAxisTriadList();
    int BuildSelectionBoxAndGripLists();
    int BuildEntityLists();
    void RebuildEntityList(int index);
    void RebuildAllEntityLists();
    // Stock outline and selection lists (the document's stock-and-grip refresh).
    void BuildStockAndGripLists();
    void UpdateSheetOutline();
    void UpdateGrid();

    // ---- Paint ----
    int ReplaySceneLists();
    // How the screen shows entity `index`: 0 not at all, 1 shown, 2 shown selected.
    int ScreenKind(int index) const { return ReplayKind(index); }
    int DrawSingleView();
    int DrawFourViews();
    int Redraw();
    // The paint event of the window: draws the scene now, in the viewport the
    // last projection set (a host may have reset it before its paint event).
    int Paint();
    // True when the grid step is at least 20 pixels on screen in a 2D view
    // with the grid shown.
    bool GridVisible() const;

    // ---- Picks (x, y in GL window pixels, origin at the lower left) ----
    int PickGripAtPoint(double x, double y);
    int PickHandles(double x, double y);
    int PickEntitiesInBox(double x, double y, double width, double height);
    int PickSelectedInBox(double x, double y, double width, double height);
    int PickPointOfList(int count, const double* points, double x, double y);
    int PickSegmentOfPolyline(int count, const double* points, double x, double y);
    // The hit records of the last entity or handle pick.
    const std::vector<unsigned>& GetPickBuffer() const { return m_pickBuffer; }
    // The first name of each hit record of the last entity or handle pick
    // (for a handle pick, pairs of entity and handle names).
    std::vector<unsigned> PickedNames(int hits) const;

    // ---- Zoom and view commands ----
    int PushZoomHistory(double xmin, double xmax, double ymin, double ymax);
    void OnZoomPage();
    void OnZoomPrevious();
    void OnZoomSelection();
    // (px, py): the cursor in client pixels (y downwards).
    void OnZoomIn(int px, int py);
    void OnZoomOut(int px, int py);
    void OnRealisticView();
    void OnToggleMachinedTrace();
    // key: 0 left, 1 right, 2 up, 3 down; the caller checks the focus.
    void OnNudge(int key);
    // Applies a new world window and ends a zoom (projection, triad, redraw, rulers).
    void ApplyZoomWindow(const WorldWindow& w);

    // ---- State ----
    int GetViewType() const { return m_viewType; }
    const WorldWindow& GetWorldWindow() const { return m_window; }
    void SetWorldWindow(const WorldWindow& w) { m_window = w; }
    // The largest world window a zoom out may reach: 100 times the larger of the
    // stock and the drawing's extent, in each direction of the view's plane.
    double MaxWindowSpan() const;
    // The middle of the stock in the view's plane.
    void DrawingCentre(double centre[2]) const;
    bool IsFitPending() const { return m_fitPending; }
    void SetFitPending(bool on) { m_fitPending = on; }
    bool AreRulersShown() const { return m_rulersShown; }
    int GetRulerThickness() const { return m_rulerThickness; }
    // The thickness rulers take when shown (the menu height of the platform).
    void SetRulerSize(int pixels)
    {
        if (m_rulerThickness == m_rulerSize)
            m_rulerThickness = pixels;
        m_rulerSize = pixels;
    }
    int GetRulerSize() const { return m_rulerSize; }
    bool IsShaded() const { return m_shaded; }
    void SetShaded(bool on) { m_shaded = on; }
    bool IsMachinedTrace() const { return m_machinedTrace; }
    double GetAngleX() const { return m_angleX; }
    double GetAngleZ() const { return m_angleZ; }
    // The perspective angles a Ctrl-drag turns the view to (degrees).
    void SetPerspectiveAngles(double aboutX, double aboutZ)
    {
        m_angleX = aboutX;
        m_angleZ = aboutZ;
    }
    int GetHistoryCount() const { return m_historyCount; }
    const WorldWindow& GetHistoryEntry(int i) const { return m_history[static_cast<size_t>(i)]; }
    bool IsListFlagged(int list) const;
    void SetListFlag(int list, bool on);
    // Show the selection also at its old place during a manipulation (Ctrl).
    bool GetCopyFlag() const { return m_copyFlag; }
    void SetCopyFlag(bool on) { m_copyFlag = on; }

private:
    void SetOrthoView(int type);
    void CompileEntityList(int index);
    // glEndList after padding the list (see PadList in ViewCore.cpp).
    void EndPaddedList(int nodes);
    bool EnsureFixedNames();
    void MarkAllBlocksDirty();
    void MarkBlockDirty(int index);
    // The entity's replay: 0 not drawn, 1 plain, 2 selected (drawn through M).
    int ReplayKind(int index) const;
    void ReplayEntity(int index, int kind, const double M[16]);
    void ReplayBlock(int block, const double M[16]);
    void CompileBlock(int block);
    // Whether a world box (xmin, xmax, ymin, ymax, zmin, zmax) may show in a
    // window of the current projection's plane, widened by kCullMarginPixels
    // of the current viewport.
    bool BoxMayShow(const double box[6]) const { return BoxMayShowIn(box, m_window); }
    bool BoxMayShowIn(const double box[6], const WorldWindow& window) const;
    // Replays entity i's list in a pick, unless its box is outside the pick.
    void PickCall(int index);
    // Selection-pick scaffolding: returns false when there is no context.
    bool BeginPick(std::vector<unsigned>& buffer, double x, double y, double w, double h);
    int EndPick();
    void DrawSelectionMatrix(const double m[16]) const;
    void CurrentSelectionMatrix(double out[16]) const;
    void ReplayMembers(int index, bool filter);
    bool PassesFilter(int index) const;

    CCaoDoc* m_doc = nullptr;
    int m_rulerSize = kDefaultRulerThickness;
    int m_rulerThickness = kDefaultRulerThickness;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
    std::array<bool, kListFlagCount> m_listFlags{};
    bool m_fitPending = true;
    bool m_rulersShown = true;
    WorldWindow m_window;
    double m_angleZ = 60.0;
    double m_angleX = -60.0;
    int m_viewType = kViewXY;
    int m_historyCount = 0;
    std::array<WorldWindow, kZoomHistorySize> m_history{};
    bool m_shaded = false;
    bool m_machinedTrace = false;
    bool m_copyFlag = false;
    bool m_painting = false;
    int m_viewport[4] = {0, 0, 0, 0};
    int m_projType = kViewXY;  // view type of the current projection (a pane's in four views)
    WorldWindow m_pickWindow;  // the world rectangle of the pick under way
    std::vector<unsigned> m_pickBuffer;

    // List names of this view in the current context.
    unsigned m_fixedBase = 0;
    std::vector<unsigned> m_entityNames;
    std::vector<std::pair<unsigned, int>> m_nameBlocks;  // glGenLists ranges of entity names
    // Boxes of the entities as their lists were compiled (6 doubles each).
    std::vector<double> m_entityBoxes;
    struct Block {
        unsigned name = 0;
        bool dirty = true;
        std::vector<int> members;  // the plain members compiled
        double box[6] = {0, 0, 0, 0, 0, 0};
        bool hasBox = false;
        // The box of every entity of the block's range, drawn or not: a block
        // wholly outside the view is skipped without looking at its entities.
        double allBox[6] = {0, 0, 0, 0, 0, 0};
        bool allBoxKnown = false;
        bool hasAllBox = false;
    };
    std::vector<Block> m_blocks;
    std::vector<int> m_plain;  // scratch of the replay
    std::vector<double> m_colours;  // vertex colours of a block being compiled
    bool m_blockReplay = true;
    bool m_padLists = false;
    ListCounters m_counters;
};

}  // namespace velmar
