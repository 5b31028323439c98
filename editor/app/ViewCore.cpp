// The view core: state, projections, display lists and the paint.
#include "editor/app/ViewCore.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Cote.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/Palette.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmar {

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;

// Mesa 22.3 keeps every display list shorter than 256 nodes in one shared
// array, and its allocator scans that array from the first partly used 32-node
// word for each new list: compiling n lists costs n^2 unless every small list
// fills whole words. So every list of a view is padded with commands that do
// nothing: an entity list that draws plainly (stipple, colour, size, one run of
// vertex arrays, reset) and an empty one to a multiple of 32 nodes, any other
// list past 256 nodes, where Mesa keeps it in blocks of its own. The node counts
// were measured on that version, so the padding is used there only (elsewhere
// it would only cost a little replay time).
constexpr int kPadWithPattern = 25;     // lines or points whose line type sets a pattern
// Used for line types outside 0 to 2, for which LinePattern returns false.
constexpr int kPadWithoutPattern = 29;  // line types that keep the pattern before them
// The end of an empty list counts as one node, so 31 more fill one word of 32.
constexpr int kPadEmpty = 31;           // a list of nothing
constexpr int kPadPastSmall = 256;      // any list: no longer a small one
// Plain entities above this many points may need several vertex buffers.
constexpr int kMaxPaddedPoints = 4096;

// Must run between glNewList and glEndList, so that the commands are recorded instead of executed.
// It records exactly the number of nodes asked for, from pieces of three and two: 25 becomes one
// hint (3) and 11 pass-through tokens (22).
void PadList(int nodes)
{
    if (nodes <= 0)
        return;
    // One node cannot be made from pieces of two and three; 33 leaves the same remainder modulo 32
    // and can.
    if (nodes == 1)
        nodes = 33;
    if (nodes % 2 != 0) {
        // Three nodes; the hint is the default already, so it changes nothing.
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_DONT_CARE);
        // The rest is now even, so the loop below ends exactly at 0.
        nodes -= 3;
    }
    // Two nodes each; outside feedback mode a pass-through token does nothing.
    for (; nodes > 0; nodes -= 2)
        glPassThrough(0.0f);
}

// The line pattern of a line type, as DrawGL sets it; false for the types that
// keep the pattern before them.
bool LinePattern(int lineType, GLint& factor, GLushort& pattern)
{
    // With factor 3 each pattern bit covers three pixels, so type 2 repeats every 48 pixels. For
    // other types factor and pattern are left untouched, so a caller that ignores the result must
    // preset them.
    switch (lineType) {
    case 0:
        factor = 1, pattern = 0xFFFF;
        return true;
    case 1:
        factor = 1, pattern = 0x00FF;
        return true;
    case 2:
        factor = 3, pattern = 0x18FF;
        return true;
    default:
        return false;
    }
}

// EntityOwnViewType casts to CCote on the strength of this test, so a type added here must be a
// CCote.
bool IsDimensionType(int type)
{
    return type == kEntCote2Points || type == kEntCoteRayon || type == kEntCote3Points;
}

// The view type a hatching or a dimension was made in; -1 for every other type.
int EntityOwnViewType(const CEntite& e)
{
    // The casts are unchecked: the type number alone vouches for the class.
    if (e.GetType() == kEntHachure)
        return static_cast<const CHachure&>(e).GetViewType();
    if (IsDimensionType(e.GetType()))
        return static_cast<const CCote&>(e).GetViewType();
    return -1;
}

}  // namespace

// Splits the client area into two columns and two rows and finds one scale, in world units per
// pixel, at which the stock fits every pane. For 840 by 640 pixels and a stock of 100, 300, 50: w4
// is 800 and h4 is 600, so wl is 200 + 20 and hb is 514 + 20. The ratios are 0.5, 0.584, 0.581 and
// 0.5, and the largest, 0.584, wins.
FourViewLayout ComputeFourViewLayout(int width, int height, double x, double y, double z)
{
    constexpr int g = 10;
    FourViewLayout layout;
    const int w4 = width - 4 * g;
    const int h4 = height - 4 * g;
    // The left column shows x and the right one y, so a stock narrower in x than in y gives the
    // left column its proportional share; otherwise the columns are equal. The test on the sum
    // guards the division.
    int wl = (x < y && x + y > 0.0) ? static_cast<int>(w4 * x / (x + y)) : w4 / 2;
    int hb = (z < y && y + z > 0.0) ? static_cast<int>(h4 * y / (y + z)) : h4 / 2;
    // Each pane keeps a gap of g on both sides; the ratios below take it off again.
    wl += 2 * g;
    hb += 2 * g;
    // A pane that the window leaves no room for counts one pixel, so the scale stays finite.
    auto ratio = [](double len, int pixels) { return len / std::max(pixels, 1); };
    // The largest ratio is the tightest pane; a smaller scale would push the stock out of it.
    layout.scale = std::max({ratio(x, wl - 2 * g), ratio(y, hb - 2 * g),
                             ratio(z, height - hb - 2 * g), ratio(y, width - wl - 2 * g)});
    // Pane positions count from the bottom left, as glViewport does. XY lies under XZ so that they
    // share the x axis, and XZ lies beside YZ so that they share z.
    layout.panes[0] = {kViewXY, 0, 0, wl, hb};
    layout.panes[1] = {kViewXZ, 0, hb, wl, height - hb};
    layout.panes[2] = {kViewYZ, wl, hb, width - wl, height - hb};
    layout.panes[3] = {kViewPerspective, wl, 0, width - wl, hb};
    return layout;
}

// Turns a point of the view plane into coordinates relative to the origin. In the YZ view a world
// y of 30 arrives as -30; with the origin at y = 10 the first value is -20, the negative of the
// true offset 20.
CursorReadout ComputeCursorReadout(int viewType, const double point[2], const double origin[3])
{
    CursorReadout r;
    switch (viewType) {
    case kViewXY:
        r = {point[0] - origin[0], point[1] - origin[1], kViewXY};
        break;
    case kViewXZ:
        r = {point[0] - origin[0], point[1] - origin[2], kViewXZ};
        break;
    case kViewYZ:
        // The horizontal world coordinate is -y; the pane negates it back.
        r = {point[0] + origin[1], point[1] - origin[2], kViewYZ};
        break;
    // The -1 tells the receiver that this view has no flat plane to read coordinates from.
    default:
        r = {0.0, 0.0, -1};
        break;
    }
    return r;
}

// Gives the world displacement of length s for one of four directions on the screen: 0 left, 1
// right, 2 up, 3 down. The output is zeroed first, so it is defined even when the result is false.
// In the YZ view the horizontal axis is -y, so key 0 with s = 2 gives (0, 2, 0).
bool ComputeNudge(int viewType, int key, double s, double out[3])
{
    out[0] = out[1] = out[2] = 0.0;
    // Both numbers index kTable directly, so this check also keeps the access in bounds.
    if (viewType < 0 || viewType > 2 || key < 0 || key > 3)
        return false;
    static constexpr double kTable[3][4][3] = {
        {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}},
        {{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}},
        {{0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
    };
    for (int k = 0; k < 3; ++k)
        out[k] = kTable[viewType][key][k] * s;
    return true;
}

// Only the starting shading is chosen here; the GL state waits for InitContextState, which needs a
// context.
ViewCore::ViewCore()
{
    m_shaded = GetCaoAppServices().moduleFlag == 1;
}

// Display lists are not released here: that is the work of DeleteLists, which needs the context to
// be current.
ViewCore::~ViewCore() = default;

// An empty callback counts as failure, so the view can still keep its projection figures without a
// context.
bool ViewCore::MakeCurrent()
{
    return makeCurrent && makeCurrent();
}

void ViewCore::InitContextState()
{
    if (!MakeCurrent())
        return;
    // State that holds for the life of the context, so it is set once and the paint relies on it.
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_AUTO_NORMAL);
    // Normals are brought back to unit length after the modelview matrix, so a selection matrix
    // that scales does not change the lighting.
    glEnable(GL_NORMALIZE);
    // Lets the current colour act as the material, so palette colours still show when lighting is
    // on.
    glEnable(GL_COLOR_MATERIAL);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    // The version string can only be read with a context and may be null. EndPaddedList consults
    // m_padLists as each list is closed, so this has to run before the first list is compiled.
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    m_padLists = version != nullptr && std::strstr(version, "Mesa 22.3") != nullptr;
    ReleaseCurrent();
}

// ---------------------------------------------------------------- list names

bool ViewCore::EnsureFixedNames()
{
    // The names are consecutive, so list k is m_fixedBase + k. Zero is not a valid list name and
    // is what glGenLists returns on failure, so a failed attempt is simply repeated at the next
    // call. The context must be current.
    if (m_fixedBase == 0)
        m_fixedBase = glGenLists(kListFlagCount);
    return m_fixedBase != 0;
}

// Returns 0 for a number out of range or when no name can be had. On success the context stays
// current for the caller.
unsigned ViewCore::ListName(int list)
{
    if (list <= 0 || list >= kListFlagCount || !MakeCurrent() || !EnsureFixedNames())
        return 0;
    return m_fixedBase + static_cast<unsigned>(list);
}

// Maps an entity index to its list name and creates names on demand; 0 means none could be made.
// Having a name does not mean that anything was compiled into it.
unsigned ViewCore::EntityListName(int index)
{
    if (index < 0)
        return 0;
    // A name already made needs no context: the callers that compile into it hold theirs, and
    // making it current again for every list of a rebuild costs as much as a tenth of the list.
    if (static_cast<size_t>(index) < m_entityNames.size())
        return m_entityNames[static_cast<size_t>(index)];
    if (!MakeCurrent())
        return 0;
    // Names come in ranges, so a large drawing takes few calls.
    const int have = static_cast<int>(m_entityNames.size());
    // At least enough to reach index, at least 1024, and at least half of what exists: with 4096
    // names, index 4096 asks for 2048 more, while index 5000 in an empty table asks for 5001.
    const int want = std::max(index + 1 - have, std::max(1024, have / 2));
    const GLuint base = glGenLists(want);
    if (base == 0)
        return 0;
    // Separate calls need not return adjoining ranges, so each range is kept with its length for
    // DeleteLists.
    m_nameBlocks.emplace_back(base, want);
    for (int k = 0; k < want; ++k)
        m_entityNames.push_back(base + static_cast<GLuint>(k));
    return m_entityNames[static_cast<size_t>(index)];
}

// Drops the bookkeeping without a GL call, so it also serves when the context cannot be reached.
// The entity boxes stay, being world coordinates that do not depend on any list. After this the
// lists must be compiled again before they show.
void ViewCore::ForgetLists()
{
    m_fixedBase = 0;
    m_entityNames.clear();
    m_nameBlocks.clear();
    m_blocks.clear();
    m_listFlags.fill(false);
}

// Frees the three kinds of names: the fixed range, the entity ranges and one per block. Without a
// context they are only forgotten, because keeping them would leave names that may no longer
// exist.
void ViewCore::DeleteLists()
{
    if (MakeCurrent()) {
        if (m_fixedBase != 0)
            glDeleteLists(m_fixedBase, kListFlagCount);
        for (const auto& [base, count] : m_nameBlocks)
            glDeleteLists(base, count);
        for (const Block& b : m_blocks)
            if (b.name != 0)
                glDeleteLists(b.name, 1);
        ReleaseCurrent();
    }
    ForgetLists();
}

// Clearing dirty's counterpart allBoxKnown as well makes ReplayBlock merge the entity boxes again,
// not just recompile the list.
void ViewCore::MarkAllBlocksDirty()
{
    for (Block& b : m_blocks)
        b.dirty = true, b.allBoxKnown = false;
}

// To be called whenever an entity's list or box changes, because a block holds copies of both.
void ViewCore::MarkBlockDirty(int index)
{
    // Division rounds toward zero, so a small negative index would land in block 0; hence the
    // separate test of index below.
    const size_t b = static_cast<size_t>(index / kBlockSize);
    if (index >= 0 && b < m_blocks.size())
        m_blocks[b].dirty = true, m_blocks[b].allBoxKnown = false;
}

// A flag says whether ReplaySceneLists shows the list, not whether it was compiled. Numbers out of
// range read as off.
bool ViewCore::IsListFlagged(int list) const
{
    return list >= 0 && list < kListFlagCount && m_listFlags[static_cast<size_t>(list)];
}

void ViewCore::SetListFlag(int list, bool on)
{
    if (list >= 0 && list < kListFlagCount)
        m_listFlags[static_cast<size_t>(list)] = on;
}

// ---------------------------------------------------------------- projections

void ViewCore::Resize(int width, int height)
{
    // An empty client area leaves the last size, viewport and window as they were.
    if (width <= 0 || height <= 0)
        return;
    // The size is stored first because SetupProjection divides by it when it adjusts the window.
    m_clientWidth = width;
    m_clientHeight = height;
    SetupProjection(0, 0, width, height, m_viewType);
}

// Gives the stock's rectangle in the view plane as umin, umax, vmin, vmax. The stock spans 0 to X,
// 0 to Y and -Z to 0, its top lying at z = 0. Without a document a cube of 100 stands in.
void ViewCore::StockPageRect(int viewType, double rect[4]) const
{
    const double X = m_doc ? m_doc->GetStockX() : 100.0;
    const double Y = m_doc ? m_doc->GetStockY() : 100.0;
    const double Z = m_doc ? m_doc->GetStockZ() : 100.0;
    switch (viewType) {
    case kViewXY:
        rect[0] = 0, rect[1] = X, rect[2] = 0, rect[3] = Y;
        break;
    case kViewXZ:
        rect[0] = 0, rect[1] = X, rect[2] = -Z, rect[3] = 0;
        break;
    case kViewYZ:
        rect[0] = -Y, rect[1] = 0, rect[2] = -Z, rect[3] = 0;
        break;
    default: {
        rect[0] = rect[1] = rect[2] = rect[3] = 0.0;  // the corner (0, 0, 0)
        // The three bits of c pick one corner each time; the rectangle around the eight projected
        // corners encloses the stock at any angle.
        for (int c = 0; c < 8; ++c) {
            const double p[3] = {(c & 1) ? X : 0.0, (c & 2) ? Y : 0.0, (c & 4) ? -Z : 0.0};
            double u, v;
            ProjectToPlane(viewType, p, u, v);
            rect[0] = std::min(rect[0], u), rect[1] = std::max(rect[1], u);
            rect[2] = std::min(rect[2], v), rect[3] = std::max(rect[3], v);
        }
        break;
    }
    }
}

// Must agree with the rotations that SetupProjection and SetupFixedProjection give to GL: the fit
// and the culling compute with these formulas what GL then draws.
void ViewCore::ProjectToPlane(int viewType, const double p[3], double& u, double& v) const
{
    switch (viewType) {
    case kViewXY:
        u = p[0], v = p[1];
        return;
    case kViewXZ:
        u = p[0], v = p[2];
        return;
    case kViewYZ:
        u = -p[1], v = p[2];
        return;
    default: {
        // The turn by m_angleZ about z comes first, then the one by m_angleX about x, matching the
        // order of the glRotated calls. With m_angleX = -60, a point 100 below the origin lands at
        // v = -86.6.
        const double a = m_angleX * kDegToRad, b = m_angleZ * kDegToRad;
        u = std::cos(b) * p[0] - std::sin(b) * p[1];
        v = (std::sin(b) * p[0] + std::cos(b) * p[1]) * std::cos(a) - std::sin(a) * p[2];
        return;
    }
    }
}

// Sets the viewport, the visible world window and the matrices for one view, then rebuilds what
// depends on the window. The four-view layout is left at once, because DrawFourViews sets up each
// pane itself. The figures are computed even without a context; only the GL calls are skipped.
int ViewCore::SetupProjection(int x, int y, int width, int height, int viewType)
{
    if (viewType == kViewFour)
        return 0;
    const int r = m_rulerThickness;
    const bool current = MakeCurrent();
    m_projType = viewType;
    const int w = width - r, h = height - r;
    // GL counts y from the bottom, so shifting x and shortening the height leaves room for rulers
    // at the left and the top.
    m_viewport[0] = x + r, m_viewport[1] = y;
    // glViewport rejects negative sizes, which a window smaller than the ruler would give.
    m_viewport[2] = std::max(w, 0), m_viewport[3] = std::max(h, 0);
    if (current)
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    // While m_fitPending is set, each call fits the stock anew and discards the previous window;
    // otherwise the window is kept and only its proportions are corrected.
    if (m_fitPending) {
        double page[4];
        StockPageRect(viewType, page);
        const double ex = page[1] - page[0], ey = page[3] - page[2];
        const double m = kFitMargin;
        // At least one pixel remains, so the divisions stay finite in a tiny window.
        const double wp = std::max(w - 2 * m, 1.0), hp = std::max(h - 2 * m, 1.0);
        // World units per pixel, taken from the tighter direction. With 800 by 600 usable pixels
        // and a stock of 200 by 100, 600/100 = 6 is not less than 800/200 = 4, so s = 200/800 =
        // 0.25. The test of ey comes first so that nothing is divided by zero.
        double s;
        if (ex <= 0.0 && ey <= 0.0)
            s = 1.0;  // an empty stock: one unit a pixel around it
        else if (ex <= 0.0)
            s = ey / hp;
        else if (ey <= 0.0 || hp / ey >= wp / ex)
            s = ex / wp;
        else
            s = ey / hp;
        // Margin plus half of the unused space on each side, which centres the stock. In the
        // example above padX is only the margin, while padY gains (150 - 100) / 2 = 25.
        const double padX = m * s + (wp * s - ex) / 2.0;
        const double padY = m * s + (hp * s - ey) / 2.0;
        m_window = {page[0] - padX, page[1] + padX, page[2] - padY, page[3] + padY};
    } else if (m_clientWidth - r > 0 && m_clientHeight - r > 0) {
        // Both axes must have the same units per pixel or circles would look like ellipses. The
        // coarser scale wins and the other axis grows about its middle, so nothing visible is
        // lost: a window of 0 to 100 both ways on 200 by 100 pixels becomes -50 to 150 in x.
        const double sx = (m_window.xmax - m_window.xmin) / (m_clientWidth - r);
        const double sy = (m_window.ymax - m_window.ymin) / (m_clientHeight - r);
        if (sx > sy) {
            const double mid = (m_window.ymin + m_window.ymax) / 2.0;
            const double H = (m_clientHeight - r) * sx;
            m_window.ymin = mid - H / 2.0, m_window.ymax = mid + H / 2.0;
        } else {
            const double mid = (m_window.xmin + m_window.xmax) / 2.0;
            const double W = (m_clientWidth - r) * sy;
            m_window.xmin = mid - W / 2.0, m_window.xmax = mid + W / 2.0;
        }
    }
    if (current) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(m_window.xmin, m_window.xmax, m_window.ymin, m_window.ymax, 0.0, 10000.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The depth range starts at the eye, so the scene is pushed back by 1000; otherwise
        // everything in front of the origin plane would be clipped.
        glTranslated(0.0, 0.0, -1000.0);
        if (viewType == kViewXZ) {
            glRotated(-90.0, 1, 0, 0);
        } else if (viewType == kViewYZ) {
            glRotated(-90.0, 1, 0, 0);
            glRotated(90.0, 0, 0, 1);
        } else if (viewType == kViewPerspective) {
            glRotated(m_angleX, 1, 0, 0);
            glRotated(m_angleZ, 0, 0, 1);
        }
    }
    ReleaseCurrent();
    // The triad is placed from m_window, so this has to follow the changes above; the ruler ranges
    // depend on it in the same way.
    BuildAxisTriadList();
    if (m_rulersShown && m_viewType >= 0 && m_viewType <= 2)
        UpdateRulerRanges();
    return 0;
}

// Sets up one flat pane of the four-view layout. The scale s comes from the caller instead of a
// fit, so the stock appears equally large in the flat panes. Neither the triad nor the rulers are
// touched.
int ViewCore::SetupFixedProjection(int x, int y, int w, int h, int viewType, double s)
{
    const bool current = MakeCurrent();
    m_projType = viewType;
    m_viewport[0] = x, m_viewport[1] = y, m_viewport[2] = std::max(w, 0), m_viewport[3] = std::max(h, 0);
    if (current)
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    double page[4];
    StockPageRect(viewType, page);
    const double ex = page[1] - page[0], ey = page[3] - page[2];
    const double m = kFitMargin;
    // These 20 pixels are the two gaps of 10 that ComputeFourViewLayout keeps free in each pane.
    const double wp = std::max(w - 20, 1), hp = std::max(h - 20, 1);
    // The window becomes the stock plus equal space on both sides, as in SetupProjection, but with
    // the given s.
    const double padX = m * s + (wp * s - ex) / 2.0;
    const double padY = m * s + (hp * s - ey) / 2.0;
    m_window = {page[0] - padX, page[1] + padX, page[2] - padY, page[3] + padY};
    if (current) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(m_window.xmin, m_window.xmax, m_window.ymin, m_window.ymax, 0.0, 10000.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslated(0.0, 0.0, -140.0);
        if (viewType == kViewXZ) {
            glRotated(-90.0, 1, 0, 0);
        } else if (viewType == kViewYZ) {
            glRotated(-90.0, 1, 0, 0);
            glRotated(90.0, 0, 0, 1);
        }
    }
    return ReleaseCurrent();
}

// ---------------------------------------------------------------- view types

void ViewCore::SetOrthoView(int type)
{
    // The type, the pending fit and the ruler thickness must be in place before SetupProjection,
    // and the type before the grid and grip lists, which are compiled for one view type.
    m_viewType = type;
    m_fitPending = true;
    m_historyCount = 0;
    m_rulerThickness = m_rulersShown ? m_rulerSize : 0;
    SetupProjection(0, 0, m_clientWidth, m_clientHeight, type);
    BuildGridList();
    BuildStockAndGripLists();
    DrawSingleView();
    if (showRulers)
        showRulers(m_rulersShown);
}

void ViewCore::SetPerspectiveView(bool shaded)
{
    // The document is put into selection mode before anything of the view changes.
    if (m_doc != nullptr)
        m_doc->EnterSelectionMode();
    m_viewType = kViewPerspective;
    m_fitPending = true;
    m_historyCount = 0;
    // Starting angles; the fit projects the stock with them, so they are set before
    // SetupProjection.
    m_angleZ = 60.0;
    m_angleX = -60.0;
    // Shading is compiled into the entity lists through DrawGL, so a change means compiling them
    // all again; an unchanged value avoids that cost.
    if (m_shaded != shaded) {
        m_shaded = shaded;
        RebuildAllEntityLists();
    }
    m_rulerThickness = 0;
    SetupProjection(0, 0, m_clientWidth, m_clientHeight, m_viewType);
    BuildStockAndGripLists();
    DrawSingleView();
    if (showRulers)
        showRulers(false);
}

void ViewCore::SetFourViews()
{
    // No projection is set here, since SetupProjection does nothing for this type; DrawFourViews
    // computes the panes at each paint.
    m_viewType = kViewFour;
    m_fitPending = true;
    m_historyCount = 0;
    m_angleZ = 60.0;
    m_angleX = -60.0;
    m_rulerThickness = 0;
    BuildStockAndGripLists();
    DrawFourViews();
    if (showRulers)
        showRulers(false);
}

void ViewCore::OnToggleRulers()
{
    // Remembers the wish even in a view without rulers, so that SetOrthoView can honour it later.
    // Only flat views give up space for them.
    m_rulersShown = !m_rulersShown;
    const bool flat = m_viewType >= 0 && m_viewType <= 2;
    m_rulerThickness = (m_rulersShown && flat) ? m_rulerSize : 0;
    if (SetupProjection(0, 0, m_clientWidth, m_clientHeight, m_viewType) >= 0)
        Redraw();
    if (showRulers)
        showRulers(m_rulersShown && flat);
}

CursorReadout ViewCore::CursorReadoutAt(const double point[2]) const
{
    static constexpr double kNoOrigin[3] = {0.0, 0.0, 0.0};
    // Without a document the coordinates count from the world zero.
    return ComputeCursorReadout(m_viewType, point, m_doc ? m_doc->m_origin : kNoOrigin);
}

RulerRanges ViewCore::ComputeRulerRanges() const
{
    // The rulers read as the coordinate read-out: relative to the origin.
    RulerRanges r;
    // The two opposite corners of the window go through the read-out conversion, so rulers and
    // read-out cannot disagree. In the YZ view with xmin = -120 and the origin at y = 10, hmin is
    // -110, and hsign -1 marks that it stands for 110.
    const double lo[2] = {m_window.xmin, m_window.ymin};
    const double hi[2] = {m_window.xmax, m_window.ymax};
    const CursorReadout a = CursorReadoutAt(lo);
    const CursorReadout b = CursorReadoutAt(hi);
    r.hmin = a.first, r.hmax = b.first;
    r.vmin = a.second, r.vmax = b.second;
    r.hsign = m_viewType == kViewYZ ? -1 : 1;
    return r;
}

void ViewCore::UpdateRulerRanges()
{
    if (rulerRanges)
        rulerRanges(ComputeRulerRanges());
}

// ---------------------------------------------------------------- display lists

int ViewCore::BuildStockOutlineList()
{
    // Compiles the edges of the stock box: a loop at the top, a loop at the bottom and four
    // uprights. Compiling into the existing name replaces the former contents, so this is repeated
    // whenever the stock size changes.
    if (!MakeCurrent() || m_doc == nullptr || !EnsureFixedNames())
        return ReleaseCurrent();
    const double X = m_doc->GetStockX(), Y = m_doc->GetStockY(), Z = m_doc->GetStockZ();
    glNewList(m_fixedBase + kListStock, GL_COMPILE);
    PaletteGlColor(kColourGrid);
    for (double z : {0.0, -Z}) {
        glBegin(GL_LINE_LOOP);
        glVertex3d(0, 0, z);
        glVertex3d(0, Y, z);
        glVertex3d(X, Y, z);
        glVertex3d(X, 0, z);
        glEnd();
    }
    glBegin(GL_LINES);
    const double corners[4][2] = {{0, 0}, {0, Y}, {X, Y}, {X, 0}};
    for (const auto& c : corners) {
        glVertex3d(c[0], c[1], 0.0);
        glVertex3d(c[0], c[1], -Z);
    }
    glEnd();
    EndPaddedList(kPadPastSmall);
    SetListFlag(kListStock, true);
    return ReleaseCurrent();
}

namespace {

// The first grid value above 0 from the origin coordinate c.
double FirstAbove(double c, double s)
{
    // Steps below zero first and then up, so the result lies strictly above 0 whatever the sign of
    // c. With s = 10, c = 25 gives 5 and c = 20 gives 10, not 0. The step must be positive.
    while (c >= 0.0)
        c -= s;
    while (c <= 0.0)
        c += s;
    return c;
}

// The first grid value below 0.
double FirstBelow(double c, double s)
{
    // The mirror image: with s = 10, c = -25 gives -5.
    while (c <= 0.0)
        c += s;
    while (c >= 0.0)
        c -= s;
    return c;
}

// Grid lines drawn at most along one axis, so a tiny step cannot stall the paint.
constexpr int kMaxGridLines = 100000;

}  // namespace

// Compiles the grid of the current flat view and the origin marker. No flag is set here, because
// ReplaySceneLists decides at each paint whether the grid shows.
int ViewCore::BuildGridList()
{
    if (!MakeCurrent() || m_doc == nullptr || !EnsureFixedNames())
        return ReleaseCurrent();
    const double s = m_doc->GetGridStep();
    const double* o = m_doc->m_origin;
    const double X = m_doc->GetStockX(), Y = m_doc->GetStockY(), Z = m_doc->GetStockZ();
    // A step that is not positive and finite would never leave the search loops.
    const bool lines = s > 0.0 && std::isfinite(s) && std::isfinite(o[0]) &&
                       std::isfinite(o[1]) && std::isfinite(o[2]) &&
                       std::max({X, Y, Z}) / s <= kMaxGridLines &&
                       std::max({std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])}) / s <=
                           kMaxGridLines;
    glNewList(m_fixedBase + kListGrid, GL_COMPILE);
    glEnable(GL_LINE_STIPPLE);
    // One pixel in four is drawn.
    glLineStipple(1, 0x1111);
    PaletteGlColor(kColourGrid);
    glBegin(GL_LINES);
    // Besides valid numbers, this needs the stock and the origin to be within kMaxGridLines steps:
    // the first limit bounds the drawing loops, the second the searches in FirstAbove and
    // FirstBelow. Failing that, only the origin marker is compiled.
    if (lines) {
        // The end is excluded and the start lies beyond 0, so no line falls on the stock outline.
        // With the origin at 25, a step of 10 and X = 40, the lines are at 5, 15, 25 and 35.
        auto along = [&](double first, double end, auto&& emit) {
            for (double v = first; v < end; v += s)
                emit(v);
        };
        auto down = [&](double first, double end, auto&& emit) {
            for (double v = first; v > end; v -= s)
                emit(v);
        };
        // Each grid lies in the plane where the coordinate pointing into the screen is 0.
        switch (m_viewType) {
        case kViewXY:
            along(FirstAbove(o[0], s), X, [&](double x) {
                glVertex3d(x, 0, 0);
                glVertex3d(x, Y, 0);
            });
            along(FirstAbove(o[1], s), Y, [&](double y) {
                glVertex3d(0, y, 0);
                glVertex3d(X, y, 0);
            });
            break;
        case kViewXZ:
            along(FirstAbove(o[0], s), X, [&](double x) {
                glVertex3d(x, 0, -Z);
                glVertex3d(x, 0, 0);
            });
            down(FirstBelow(o[2], s), -Z, [&](double z) {
                glVertex3d(0, 0, z);
                glVertex3d(X, 0, z);
            });
            break;
        case kViewYZ:
            along(FirstAbove(o[1], s), Y, [&](double y) {
                glVertex3d(0, y, -Z);
                glVertex3d(0, y, 0);
            });
            down(FirstBelow(o[2], s), -Z, [&](double z) {
                glVertex3d(0, 0, z);
                glVertex3d(0, Y, z);
            });
            break;
        default:
            break;
        }
    }
    glEnd();
    glDisable(GL_LINE_STIPPLE);
    glEnable(GL_POINT_SMOOTH);
    // Replaying a list changes the GL state for good, so size and smoothing are put back right
    // after the point.
    glPointSize(10.0f);
    glBegin(GL_POINTS);
    glVertex3d(o[0], o[1], 0.0);
    glEnd();
    glPointSize(1.0f);
    glDisable(GL_POINT_SMOOTH);
    // The marker's arms are measured in grid steps, so without a usable step the list is closed
    // here.
    if (!(s > 0.0 && std::isfinite(s))) {
        EndPaddedList(kPadPastSmall);
        return ReleaseCurrent();
    }
    glBegin(GL_LINES);
    // Each arm reaches twice as far to the positive side as to the negative one, which shows the
    // direction of the axis.
    glVertex3d(o[0] - s / 10, o[1], o[2]);
    glVertex3d(o[0] + s / 5, o[1], o[2]);
    glVertex3d(o[0], o[1] - s / 10, o[2]);
    glVertex3d(o[0], o[1] + s / 5, o[2]);
    glVertex3d(o[0], o[1], o[2] - s / 10);
    glVertex3d(o[0], o[1], o[2] + s / 5);
    glEnd();
    EndPaddedList(kPadPastSmall);
    return ReleaseCurrent();
}

// Compiles three short axis lines near the lower left of the window. Position and length are world
// values derived from m_window, so the list holds for one window only and SetupProjection rebuilds
// it.
int ViewCore::BuildAxisTriadList()
{
    // Only views 0 to 3 have a place for the triad; the four-view layout shows none.
    if (m_viewType == kViewFour) {
        SetListFlag(kListAxisTriad, false);
        return 0;
    }
    if (!MakeCurrent() || !EnsureFixedNames())
        return ReleaseCurrent();
    const int r = m_viewType <= 2 ? m_rulerThickness : 0;
    const int cw = std::max(m_clientWidth - r, 1), ch = std::max(m_clientHeight - r, 1);
    const double sx = (m_window.xmax - m_window.xmin) / cw;
    const double sy = (m_window.ymax - m_window.ymin) / ch;
    // A tenth of the client width from its left edge; the ruler is taken off because the window
    // begins to the right of it. With 1000 pixels, a ruler of 20 and one unit a pixel, that is 80
    // units from xmin.
    const double u = m_window.xmin + (m_clientWidth / 10.0 - r) * sx;
    const double v = m_window.ymin + (m_clientHeight / 10.0) * sy;
    // A twentieth of the window width, so the triad keeps its size on the screen at any zoom.
    const double L = (m_window.xmax - m_window.xmin) / 20.0;
    double P[3];
    switch (m_viewType) {
    case kViewXY:
        P[0] = u, P[1] = v, P[2] = 0;
        break;
    case kViewXZ:
        P[0] = u, P[1] = 0, P[2] = v;
        break;
    case kViewYZ:
        P[0] = 0, P[1] = -u, P[2] = v;
        break;
    // Inverts ProjectToPlane for the point of depth 0: putting this P back into it yields u and v
    // again.
    default: {
        const double a = m_angleX * kDegToRad, b = m_angleZ * kDegToRad;
        P[0] = u * std::cos(b) + v * std::cos(a) * std::sin(b);
        P[1] = -u * std::sin(b) + v * std::cos(a) * std::cos(b);
        P[2] = -v * std::sin(a);
        break;
    }
    }
    glNewList(m_fixedBase + kListAxisTriad, GL_COMPILE);
    glDisable(GL_LINE_STIPPLE);
    glBegin(GL_LINES);
    // Each axis takes its own palette entry, 1 to 3 for x, y and z, and runs from P in the
    // positive direction.
    for (int k = 0; k < 3; ++k) {
        PaletteGlColor(1 + k);
        glVertex3dv(P);
        double Q[3] = {P[0], P[1], P[2]};
        Q[k] += L;
        glVertex3dv(Q);
    }
    glEnd();
    EndPaddedList(kPadPastSmall);
    SetListFlag(kListAxisTriad, true);
    return ReleaseCurrent();
}

int ViewCore::BuildSelectionBoxAndGripLists()
{
    // Cleared before the early returns, so a selection that has ended leaves no box or grips on
    // the screen.
    for (int k = kListSelectionBox; k <= kListSelectionBox + 8; ++k)
        SetListFlag(k, false);
    if (m_doc == nullptr || m_doc->m_interaction.mode != kModeSelection ||
        m_doc->m_selectedCount == 0)
        return 0;
    if (!MakeCurrent() || !EnsureFixedNames())
        return ReleaseCurrent();
    const double* e = m_doc->m_selectionExtents;  // xmin, xmax, ymin, ymax, zmin, zmax
    const double xmin = e[0], xmax = e[1], ymin = e[2], ymax = e[3], zmin = e[4], zmax = e[5];
    glNewList(m_fixedBase + kListSelectionBox, GL_COMPILE);
    PaletteGlColor(kColourSelectionBox);
    // The box is compiled from the stored extents, without the selection matrix. ReplaySceneLists
    // applies the matrix, so moving the selection needs no new list.
    for (double z : {zmin, zmax}) {
        glBegin(GL_LINE_LOOP);
        glVertex3d(xmin, ymin, z);
        glVertex3d(xmax, ymin, z);
        glVertex3d(xmax, ymax, z);
        glVertex3d(xmin, ymax, z);
        glEnd();
    }
    const double edges[4][2] = {{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}};
    for (const auto& c : edges) {
        glBegin(GL_LINE_LOOP);
        glVertex3d(c[0], c[1], zmin);
        glVertex3d(c[0], c[1], zmax);
        glEnd();
    }
    EndPaddedList(kPadPastSmall);
    SetListFlag(kListSelectionBox, true);

    if (GetCaoAppServices().moduleFlag == 0 && m_viewType >= 0 && m_viewType <= 2) {
        // Entries 1 to 4 are corners and 5 to 8 the middles of the sides; entry 0 is unused, so
        // that k can be added directly to the list number.
        double P[9][3];
        auto set = [&](int k, double x, double y, double z) {
            P[k][0] = x, P[k][1] = y, P[k][2] = z;
        };
        // The grips sit on the face of the box nearest the viewer: zmax in XY, ymin in XZ and xmin
        // in YZ. The corners run counter-clockwise from the lower left as seen on the screen,
        // which in YZ begins at ymax.
        if (m_viewType == kViewXY) {
            set(1, xmin, ymin, zmax), set(2, xmax, ymin, zmax);
            set(3, xmax, ymax, zmax), set(4, xmin, ymax, zmax);
        } else if (m_viewType == kViewXZ) {
            set(1, xmin, ymin, zmin), set(2, xmax, ymin, zmin);
            set(3, xmax, ymin, zmax), set(4, xmin, ymin, zmax);
        } else {
            set(1, xmin, ymax, zmin), set(2, xmin, ymin, zmin);
            set(3, xmin, ymin, zmax), set(4, xmin, ymax, zmax);
        }
        // Round grips come at the corners only, square ones also at the middles.
        const bool round = m_doc->m_interaction.gripToggle == 1;
        const int count = round ? 4 : 8;
        for (int k = 5; k <= 8; ++k) {
            // The modulo closes the ring: grip 5 lies between corners 1 and 2, grip 8 between 4
            // and 1.
            const int a = k - 4, b = (k - 4) % 4 + 1;
            for (int c = 0; c < 3; ++c)
                P[k][c] = (P[a][c] + P[b][c]) / 2.0;
        }
        for (int k = 1; k <= count; ++k) {
            glNewList(m_fixedBase + kListSelectionBox + k, GL_COMPILE);
            if (round) {
                PaletteGlColor(kColourHandleControlMarked);
                glEnable(GL_POINT_SMOOTH);
            } else {
                PaletteGlColor(kColourHandleUnmarked);
            }
            glPointSize(10.0f);
            glBegin(GL_POINTS);
            glVertex3dv(P[k]);
            glEnd();
            glPointSize(1.0f);
            if (round)
                glDisable(GL_POINT_SMOOTH);
            EndPaddedList(kPadPastSmall);
            SetListFlag(kListSelectionBox + k, true);
        }
    }
    return ReleaseCurrent();
}

namespace {

// The shape of an entity that draws plainly: shown, not in point editing, not a
// toolpath, a line type DrawGL knows, and a shape of vertex arrays. Null for
// every other entity, whose list is DrawGL as it is.
const GlShape* PlainShape(CEntite& e, GlShape& scratch)
{
    if (!e.IsVisible() || e.GetSelectionState() == 2 || e.GetType() == kEntTrajectoire3D ||
        e.GetLineType() < 0 || e.GetLineType() > 2)
        return nullptr;
    // The scratch shape is reused between entities, so whatever the previous one left has to be
    // cleared before it is filled.
    scratch.batches.clear();
    scratch.points = false;
    scratch.size = 1.0f;
    return e.DescribeShapeGL(scratch) ? &scratch : nullptr;
}

// The padding of a plain entity's list (see PadList); 0 when its node count is not known.
int EntityListPadding(CEntite& e, GlShape& scratch)
{
    // The padding must match what DrawGL has just recorded, so these tests follow its cases; a
    // change in what DrawGL emits needs a change here too.
    if (!e.IsVisible() || (e.GetType() == kEntTrajectoire3D && GetCaoAppServices().moduleFlag == 0))
        return kPadEmpty;  // DrawGL drew nothing
    // The node count cannot be foretold here, so the list is simply made too long to be a small
    // one.
    if (e.GetSelectionState() == 2 || e.GetType() == kEntTrajectoire3D)
        return kPadPastSmall;
    scratch.batches.clear();
    if (!e.DescribeShapeGL(scratch))
        return kPadPastSmall;
    int points = 0;
    for (const GlShape::Batch& b : scratch.batches)
        if (b.points != nullptr && b.count > 0)
            points += b.count;
    // No points means an unknown layout, and many points may mean more buffers than the measured
    // case.
    if (points == 0 || points > kMaxPaddedPoints)
        return kPadPastSmall;
    GLint factor;
    GLushort pattern;
    return LinePattern(e.GetLineType(), factor, pattern) ? kPadWithPattern : kPadWithoutPattern;
}

// One scratch shape per thread spares an allocation for each entity. A pointer returned by
// PlainShape refers to it and is overwritten by the next PlainShape or EntityListPadding call.
thread_local GlShape t_shape;

}  // namespace

// Closes the lists of this view in place of a bare glEndList, because the padding must be recorded
// before the list ends.
void ViewCore::EndPaddedList(int nodes)
{
    if (m_padLists)
        PadList(nodes);
    glEndList();
}

// Records one entity and keeps its box for culling. The caller must have checked m_doc and made
// the context current. An index without an entity gets an empty list, which also wipes what the
// name held before.
void ViewCore::CompileEntityList(int index)
{
    CEntite* e = m_doc->GetEntity(index);
    const GLuint name = EntityListName(index);
    if (name == 0)
        return;
    glNewList(name, GL_COMPILE);
    int pad = kPadEmpty;
    if (e != nullptr) {
        e->DrawGL(m_shaded ? 1 : 0, m_machinedTrace ? 1 : 0);
        pad = EntityListPadding(*e, t_shape);
    }
    EndPaddedList(pad);
    // The box as drawn: DrawGL has just computed the extents.
    const size_t at = 6 * static_cast<size_t>(index);
    // NaN marks an unknown box; BoxMayShowIn treats it as visible, so an entity without extents is
    // drawn and not lost.
    if (m_entityBoxes.size() < at + 6)
        m_entityBoxes.resize(at + 6, std::numeric_limits<double>::quiet_NaN());
    for (int k = 0; k < 6; ++k)
        m_entityBoxes[at + static_cast<size_t>(k)] =
            e != nullptr ? e->GetExtents()[k] : std::numeric_limits<double>::quiet_NaN();
    ++m_counters.entityLists;
    m_counters.lastEntity = index;
    // The block list contains copies of plain vertices, so it would go on showing the old shape.
    MarkBlockDirty(index);
}

// Compiles the entities that exist now; unlike RebuildAllEntityLists it does not empty the lists
// left over beyond them.
int ViewCore::BuildEntityLists()
{
    if (!MakeCurrent() || m_doc == nullptr)
        return ReleaseCurrent();
    for (int i = 0; i < m_doc->GetEntityCount(); ++i)
        CompileEntityList(i);
    return ReleaseCurrent();
}

// Brings the lists up to date after an entity changed. For a group or an id list the members are
// compiled, not the container itself, and the container's extents are renewed afterwards.
void ViewCore::RebuildEntityList(int index)
{
    if (m_doc == nullptr)
        return;
    CEntite* e = m_doc->GetEntity(index);
    if (e == nullptr)
        return;
    // Without a context no list is made, but a group's extents still follow its members.
    const bool current = MakeCurrent();
    const int count = m_doc->GetEntityCount();
    auto rebuild = [&](int i) {
        // Stored member ids may lie outside the drawing; those are skipped.
        if (current && i >= 0 && i < count)
            CompileEntityList(i);
    };
    auto rebuildIds = [&](CListeIds& ids) {
        for (int k = 0; k < ids.GetCount(); ++k)
            rebuild(ids.GetIds()[k]);
    };
    if (e->GetType() == kEntGroupe) {
        auto& group = static_cast<CGroupe&>(*e);
        for (int k = 0; k < group.GetCount(); ++k) {
            const int m = group.GetMembers()[k];
            CEntite* member = (m >= 0 && m < count) ? m_doc->GetEntity(m) : nullptr;
            if (member == nullptr)
                continue;
            // A group may hold id lists, so their ids are followed one level further. Their
            // extents are updated before those of the group that contains them.
            if (member->GetType() == kEntListeIds) {
                rebuildIds(static_cast<CListeIds&>(*member));
                m_doc->UpdateIdListExtents(m);
            } else {
                rebuild(m);
            }
        }
        m_doc->UpdateGroupExtents(index);
    } else if (e->GetType() == kEntListeIds) {
        rebuildIds(static_cast<CListeIds&>(*e));
        m_doc->UpdateIdListExtents(index);
    } else {
        rebuild(index);
    }
    ReleaseCurrent();
}

void ViewCore::RebuildAllEntityLists()
{
    if (m_doc == nullptr || !MakeCurrent())
        return;
    const int count = m_doc->GetEntityCount();
    for (int i = 0; i < count; ++i)
        CompileEntityList(i);
    // Lists of entities that no longer exist show nothing (only this view's
    // names exist: a list never made needs no emptying).
    const int made = std::min(m_doc->GetEntities().GetCapacity(),
                              static_cast<int>(m_entityNames.size()));
    for (int i = count; i < made; ++i) {
        glNewList(m_entityNames[static_cast<size_t>(i)], GL_COMPILE);
        EndPaddedList(kPadEmpty);
    }
    // CompileEntityList marked the blocks of existing entities; this also covers blocks beyond the
    // last one.
    MarkAllBlocksDirty();
    ReleaseCurrent();
}

void ViewCore::BuildStockAndGripLists()
{
    BuildStockOutlineList();
    BuildSelectionBoxAndGripLists();
}

void ViewCore::UpdateSheetOutline()
{
    // A changed stock size alters the outline and, while a fit is pending, the window too, so the
    // projection follows.
    BuildStockOutlineList();
    if (SetupProjection(0, 0, m_clientWidth, m_clientHeight, m_viewType) >= 0)
        Redraw();
}

void ViewCore::UpdateGrid()
{
    // The list is renewed even while the grid is hidden, so that it is up to date when it is
    // shown; the repaint is left out in that case.
    BuildGridList();
    if (m_doc != nullptr && m_doc->m_gridShown != 0 && m_viewType >= 0 && m_viewType <= 2) {
        if (SetupProjection(0, 0, m_clientWidth, m_clientHeight, m_viewType) >= 0)
            Redraw();
    }
}

// ---------------------------------------------------------------- paint

void ViewCore::CurrentSelectionMatrix(double out[16]) const
{
    static constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Without a selection the matrix in the document is ignored, so a leftover one cannot move
    // anything.
    if (m_doc == nullptr || m_doc->m_selectedCount <= 0) {
        std::copy(kIdentity, kIdentity + 16, out);
        return;
    }
    // Row-major in the document, column-major for GL.
    const double* m = m_doc->m_interaction.matrix;
    // The translation in x, at m[3] in the document, goes to out[12].
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[c * 4 + r] = m[r * 4 + c];
}

// The grid shows only in a flat view and only while its lines are at least 20 pixels apart. A
// window of 500 units over 1000 pixels shows a step of 10 and hides a step of 5.
bool ViewCore::GridVisible() const
{
    if (m_doc == nullptr || m_doc->m_gridShown == 0 || m_viewType < 0 || m_viewType > 2)
        return false;
    const int cw = m_clientWidth - m_rulerThickness;
    const double width = m_window.xmax - m_window.xmin;
    // Written as a negation so that a NaN width is refused as well.
    if (cw <= 0 || !(width > 0.0))
        return false;
    return m_doc->GetGridStep() / (width / cw) >= 20.0;
}

// Returns 0 for an entity that is not shown, 1 for one shown in place and 2 for a selected one,
// which is drawn through the selection matrix. It is evaluated at each replay, so changes of layer
// or view need no notice.
int ViewCore::ReplayKind(int index) const
{
    const CEntite* e = m_doc->GetEntity(index);
    if (e == nullptr || e->GetType() <= 0)
        return 0;
    // A hatching or dimension belongs to the view type it was made in and is left out of the
    // others.
    if ((e->GetType() == kEntHachure || IsDimensionType(e->GetType())) &&
        EntityOwnViewType(*e) != m_viewType)
        return 0;
    // The layer of the group takes precedence over the entity's own, so a group appears or
    // disappears as a whole.
    int layer = e->GetLayer();
    const int g = e->GetGroupIndex();
    if (g >= 0) {
        const CEntite* group = m_doc->GetEntity(g);
        if (group != nullptr)
            layer = group->GetLayer();
    }
    if (!m_doc->IsLayerVisible(layer))
        return 0;
    return e->GetSelectionState() == 1 ? 2 : 1;
}

// A cautious test: false means that the box is certainly outside the window, true only that it may
// show. An unknown box therefore counts as visible.
bool ViewCore::BoxMayShowIn(const double box[6], const WorldWindow& window) const
{
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(box[k]))
            return true;
    double umin = std::numeric_limits<double>::infinity(), umax = -umin;
    double vmin = umin, vmax = -umin;
    // The projection is linear, so the rectangle around the eight projected corners encloses the
    // whole box. m_projType is used and not m_viewType, because the panes of the four-view layout
    // differ from it.
    for (int c = 0; c < 8; ++c) {
        const double p[3] = {box[(c & 1) ? 1 : 0], box[(c & 2) ? 3 : 2], box[(c & 4) ? 5 : 4]};
        double u, v;
        ProjectToPlane(m_projType, p, u, v);
        umin = std::min(umin, u), umax = std::max(umax, u);
        vmin = std::min(vmin, v), vmax = std::max(vmax, v);
    }
    // The margin is given in pixels and turned into world units, since thick lines and points
    // reach beyond the extents.
    const double sx = (m_window.xmax - m_window.xmin) / std::max(m_viewport[2], 1);
    const double sy = (m_window.ymax - m_window.ymin) / std::max(m_viewport[3], 1);
    const double m = kCullMarginPixels * std::max(std::fabs(sx), std::fabs(sy));
    return !(umax < window.xmin - m || umin > window.xmax + m || vmax < window.ymin - m ||
             vmin > window.ymax + m);
}

// Draws a single entity from its own list; used when its block cannot be replayed as a whole.
void ViewCore::ReplayEntity(int index, int kind, const double M[16])
{
    const GLuint list = index < static_cast<int>(m_entityNames.size())
                            ? m_entityNames[static_cast<size_t>(index)]
                            : 0;
    if (list == 0)
        return;  // never compiled: nothing to show
    if (kind == 2) {
        // The selection is shown at its new place, and with the copy flag also at its old one.
        if (m_copyFlag)
            glCallList(list);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        // Multiplied after the view rotation, so M acts on world coordinates before the view does.
        // The push and pop keep it from reaching the next entity.
        glMultMatrixd(M);
        glCallList(list);
        glPopMatrix();
        return;
    }
    // Tested only for entities in place: the box of a selected one describes where it was before
    // M.
    const size_t at = 6 * static_cast<size_t>(index);
    if (at + 6 <= m_entityBoxes.size() && !BoxMayShow(m_entityBoxes.data() + at))
        return;
    glCallList(list);
}

// Records the block's members into one list, in their order. Plain entities go in as vertex
// arrays, so that neighbours can share a buffer; the others are called through their own lists. It
// also merges their boxes for ReplayBlock.
void ViewCore::CompileBlock(int block)
{
    Block& blk = m_blocks[static_cast<size_t>(block)];
    if (blk.name == 0)
        blk.name = glGenLists(1);
    // If no name can be had, name stays 0, and that alone makes ReplayBlock try again.
    blk.dirty = false;
    if (blk.name == 0)
        return;
    blk.hasBox = true;
    // True until one finite box has been merged; the first box is copied because blk.box still
    // holds old values.
    bool first = true;
    // A run of plain entities shares one pattern, one line width and one point
    // size (lines ignore the point size and points the line width and the
    // pattern, so lines and points share runs); their colours are vertex
    // colours, so a run is one vertex buffer.
    bool open = false, runStipple = false;
    float runWidth = 0.0f, runPointSize = 0.0f;  // 0: not set in this run
    // Puts width, size and stipple back, so that a list called between runs, or after the block,
    // starts from the defaults.
    auto endRun = [&] {
        if (!open)
            return;
        if (runPointSize != 0.0f)
            glPointSize(1.0f);
        if (runWidth != 0.0f)
            glLineWidth(1.0f);
        if (runStipple)
            glDisable(GL_LINE_STIPPLE);
        else
            glLineStipple(1, 0xFFFF);  // the pattern the run's entities leave behind
        open = false;
    };
    glNewList(blk.name, GL_COMPILE);
    // Client array state is not recorded in a list but takes effect at once, so it has to be
    // switched on while compiling and off again at the end.
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    for (const int i : blk.members) {
        const size_t at = 6 * static_cast<size_t>(i);
        // One member without a known box makes the whole block unbounded, and it is then replayed
        // without a test.
        if (at + 6 > m_entityBoxes.size()) {
            blk.hasBox = false;
        } else {
            const double* b = m_entityBoxes.data() + at;
            for (int k = 0; k < 6; ++k)
                if (!std::isfinite(b[k]))
                    blk.hasBox = false;
            if (blk.hasBox) {
                // Even entries are minima and odd ones maxima, as in the extents.
                for (int k = 0; k < 6; ++k)
                    blk.box[k] = first ? b[k]
                                       : (k % 2 == 0 ? std::min(blk.box[k], b[k])
                                                     : std::max(blk.box[k], b[k]));
                first = false;
            }
        }
        CEntite* e = m_doc->GetEntity(i);
        const GlShape* shape = e != nullptr ? PlainShape(*e, t_shape) : nullptr;
        if (shape == nullptr) {
            // The called list sets state of its own, so the run is closed before it.
            endRun();
            const GLuint list = EntityListName(i);
            if (list != 0)
                glCallList(list);
            continue;
        }
        const int lineType = e->GetLineType();
        // A dashed entity restarts its pattern: it never shares a run.
        float& runSize = shape->points ? runPointSize : runWidth;
        // Width and point size are tracked apart: lines of width 1, points of size 3 and more
        // lines of width 1 stay in one run, and a line of width 2 then starts a new one.
        if (!open || lineType != 0 || (runSize != 0.0f && runSize != shape->size)) {
            endRun();
            GLint factor = 1;
            GLushort pattern = 0xFFFF;
            LinePattern(lineType, factor, pattern);
            // A solid pattern draws every pixel: without the stipple the
            // software renderer draws each line whole instead of cutting it.
            runStipple = pattern != 0xFFFF;
            if (runStipple) {
                glEnable(GL_LINE_STIPPLE);
                glLineStipple(factor, pattern);
            }
            // Zeroing both sizes makes the next lines set the size again, since endRun put the GL
            // values back to 1.
            open = true, runWidth = 0.0f, runPointSize = 0.0f;
        }
        if (runSize == 0.0f) {
            if (shape->points)
                glPointSize(shape->size);
            else
                glLineWidth(shape->size);
            runSize = shape->size;
        }
        // The colour goes with the points: a colour call between draws would end
        // the run's vertex buffer and make each entity a draw of its own.
        const double* rgb = PaletteGlEntry(e->GetDrawColour());
        for (const GlShape::Batch& b : shape->batches) {
            if (b.count <= 0 || b.points == nullptr)
                continue;
            // Grows only; three values for each vertex.
            if (m_colours.size() < 3 * static_cast<size_t>(b.count))
                m_colours.resize(3 * static_cast<size_t>(b.count));
            for (int k = 0; k < b.count; ++k)
                std::copy(rgb, rgb + 3, m_colours.begin() + 3 * k);
            // glDrawArrays copies the vertices into the list while compiling, so m_colours can be
            // overwritten for the next batch. For the same reason later changes to the entity's
            // points reach the block only by compiling it again.
            glColorPointer(3, GL_DOUBLE, 0, m_colours.data());
            glVertexPointer(3, GL_DOUBLE, 0, b.points);
            glDrawArrays(static_cast<GLenum>(b.mode), 0, b.count);
        }
        if (lineType != 0)
            endRun();
    }
    endRun();
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    EndPaddedList(kPadPastSmall);
    // Without any merged box, blk.box means nothing and must not be used for culling.
    if (first)
        blk.hasBox = false;
    ++m_counters.blockLists;
}

// Draws kBlockSize consecutive entities, from the cheapest test to the dearest: skip the block by
// its full box, then classify the members, then replay the shared list or the single entities.
void ViewCore::ReplayBlock(int block, const double M[16])
{
    const int first = block * kBlockSize;
    const int last = std::min(first + kBlockSize, m_doc->GetEntityCount());
    Block& blk = m_blocks[static_cast<size_t>(block)];
    // The union over all entities of the range, hidden ones included, is kept until the block is
    // marked dirty. An off-screen block is thus dismissed without looking at its entities at each
    // paint.
    if (!blk.allBoxKnown) {
        blk.allBoxKnown = true;
        blk.hasAllBox = first < last;
        for (int i = first; i < last && blk.hasAllBox; ++i) {
            const size_t at = 6 * static_cast<size_t>(i);
            if (at + 6 > m_entityBoxes.size()) {
                blk.hasAllBox = false;
                break;
            }
            for (int k = 0; k < 6; ++k) {
                const double v = m_entityBoxes[at + static_cast<size_t>(k)];
                if (!std::isfinite(v))
                    blk.hasAllBox = false;
                else
                    blk.allBox[k] = i == first ? v
                                               : (k % 2 == 0 ? std::min(blk.allBox[k], v)
                                                             : std::max(blk.allBox[k], v));
            }
        }
    }
    // A selection is drawn moved by M, wherever its box lies.
    if (m_blockReplay && blk.hasAllBox && m_doc->m_selectedCount <= 0 && !BoxMayShow(blk.allBox))
        return;
    // The kinds are settled first, because a single selected entity changes how the whole block is
    // drawn.
    int kinds[kBlockSize];
    bool special = false;
    m_plain.clear();
    for (int i = first; i < last; ++i) {
        kinds[i - first] = ReplayKind(i);
        if (kinds[i - first] == 2)
            special = true;
        else if (kinds[i - first] == 1)
            m_plain.push_back(i);
    }
    if (special || !m_blockReplay) {
        // A selection moves with M: this block is replayed entity by entity, in order.
        for (int i = first; i < last; ++i)
            if (kinds[i - first] != 0)
                ReplayEntity(i, kinds[i - first], M);
        return;
    }
    if (m_plain.empty())
        return;
    // Comparing the members catches what sets no dirty mark: a layer switched, another view type,
    // a selection made or ended.
    if (blk.dirty || blk.name == 0 || blk.members != m_plain) {
        blk.members = m_plain;
        CompileBlock(block);
    }
    // This box covers only the members drawn, so it can rule out a block that the full box let
    // through.
    if (blk.name == 0 || (blk.hasBox && !BoxMayShow(blk.box)))
        return;
    glCallList(blk.name);
}

// Replays the whole scene into the current viewport with the current matrices; the caller must
// have set both and made the context current. It is run once for each pane in the four-view
// layout.
int ViewCore::ReplaySceneLists()
{
    if (!EnsureFixedNames())
        return 0;
    auto call = [this](int list) { glCallList(m_fixedBase + static_cast<GLuint>(list)); };
    if (IsListFlagged(kListStock))
        call(kListStock);
    double M[16];
    CurrentSelectionMatrix(M);
    if (m_doc != nullptr) {
        const int count = m_doc->GetEntityCount();
        // Rounded up, so a partly filled last block counts too. m_blocks does not shrink, but the
        // loop stops at this number.
        const size_t blocks = static_cast<size_t>((count + kBlockSize - 1) / kBlockSize);
        if (m_blocks.size() < blocks)
            m_blocks.resize(blocks);
        for (int b = 0; b < static_cast<int>(blocks); ++b)
            ReplayBlock(b, M);
    }
    // Renewed at each paint, because the spacing on the screen changes with the zoom.
    SetListFlag(kListGrid, GridVisible());
    if (IsListFlagged(kListGrid))
        call(kListGrid);
    if (IsListFlagged(kListRubberBand))
        call(kListRubberBand);
    if (IsListFlagged(kListAxisTriad))
        call(kListAxisTriad);
    if (IsListFlagged(kListSelectionBox)) {
        // Box and grips are compiled at the original place and move with the same M as the
        // selected entities.
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glMultMatrixd(M);
        call(kListSelectionBox);
        for (int k = kListFirstGrip; k < kListFirstGrip + 8; ++k)
            if (IsListFlagged(k))
                call(k);
        glPopMatrix();
    }
    if (IsListFlagged(kListHighlight))
        call(kListHighlight);
    glFlush();
    return 0;
}

namespace {

// The background colour depends on the module. Depth is cleared with it, or the depth test would
// compare with the previous frame.
void ClearBackground()
{
    if (GetCaoAppServices().moduleFlag == 1)
        PaletteClearFaoBackground();
    else
        PaletteClearCaoBackground();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace

int ViewCore::Paint()
{
    // Other panes or lists may have left another viewport; a single view restores its own, while
    // the four-view layout sets one for each pane.
    if (m_viewType != kViewFour && MakeCurrent())
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    // Lets the draw methods really draw: without it they would only ask for another paint through
    // schedulePaint, and nothing would appear.
    m_painting = true;
    const int result = Redraw();
    m_painting = false;
    return result;
}

int ViewCore::DrawSingleView()
{
    // Outside Paint a draw request is handed to the host, if it has given a callback; otherwise
    // the scene is drawn at once.
    if (schedulePaint && !m_painting) {
        schedulePaint();
        return 0;
    }
    if (!MakeCurrent())
        return ReleaseCurrent();
    ClearBackground();
    int result = ReplaySceneLists();
    // A negative result leaves the buffers unswapped, so the last complete picture stays on the
    // screen.
    if (result >= 0) {
        if (swapBuffers)
            swapBuffers();
        result = 0;
    }
    ReleaseCurrent();
    return result;
}

int ViewCore::DrawFourViews()
{
    if (schedulePaint && !m_painting) {
        schedulePaint();
        return 0;
    }
    if (!MakeCurrent())
        return ReleaseCurrent();
    // The whole client area, whatever the last pane left as viewport.
    glViewport(0, 0, std::max(m_clientWidth, 0), std::max(m_clientHeight, 0));
    ClearBackground();
    const double X = m_doc ? m_doc->GetStockX() : 100.0;
    const double Y = m_doc ? m_doc->GetStockY() : 100.0;
    const double Z = m_doc ? m_doc->GetStockZ() : 100.0;
    // Computed afresh at each paint, so a new window or stock size needs no separate notice.
    const FourViewLayout layout = ComputeFourViewLayout(m_clientWidth, m_clientHeight, X, Y, Z);
    // The scene filters hatchings and dimensions by the view type, which stays 4 here.
    for (const ViewPane& p : layout.panes) {
        // Both setups record m_projType and the pane's window, which the culling inside
        // ReplaySceneLists then uses, so each pane has to be set up right before its replay.
        if (p.type == kViewPerspective) {
            SetupProjection(p.x, p.y, p.width, p.height, kViewPerspective);
        } else {
            SetupFixedProjection(p.x, p.y, p.width, p.height, p.type, layout.scale);
        }
        const int result = ReplaySceneLists();
        if (result < 0)
            return result;
    }
    // Swapped once after the last pane, so that the four views appear together.
    if (swapBuffers)
        swapBuffers();
    return ReleaseCurrent();
}

int ViewCore::Redraw()
{
    return m_viewType == kViewFour ? DrawFourViews() : DrawSingleView();
}

}  // namespace velmar
