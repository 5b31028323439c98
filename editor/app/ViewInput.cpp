// The view's mouse dispatch, selection, grips, zoom window and panning, point
// editing, numeric entry and cursors. The drawing tools and their snapping
// are in ViewTools.cpp, the tool preview (list 30) in ViewPreview.cpp.
#include "editor/app/ViewInput.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Palette.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace velmar {

namespace {

// One copy for the program: only the view holding the capture uses them.
int g_downX = 0;
// Press point in client pixels. The left-button dispatch stores it after its handler, BeginPanDrag
// stores it for the right button, and drags are measured from it until release.
int g_downY = 0;
// Perspective angles at the moment of the press. TrackSelection adds the whole drag to these and
// not to the current angles, so repeated mouse moves do not add up.
double g_startAngleX = 0.0;
double g_startAngleZ = 0.0;
// True from a press in point editing until the undo copies of that edit are kept. It makes one
// drag of many mouse moves a single undo step.
bool g_pendingUndo = false;

constexpr double kPi = 3.14159265358979323846;

// The comparison is strict, so the sentinel itself and anything below it count as not set. Test
// entries with this function and not against zero.
bool IsSet(double v)
{
    return v > kNoConstraintValue;
}

// The selection box of the document in the plane of a view type: umin, umax, vmin, vmax.
void SelectionBoxInPlane(const CCaoDoc& doc, int view, double box[4])
{
    const double* e = doc.m_selectionExtents;  // xmin, xmax, ymin, ymax, zmin, zmax
    switch (view) {
    case kViewXZ: box[0] = e[0], box[1] = e[1], box[2] = e[4], box[3] = e[5]; break;
    // The horizontal axis of the YZ view is minus Y, so the bounds change sign and places: Y from
    // 10 to 30 becomes u from -30 to -10, which keeps umin below umax.
    case kViewYZ: box[0] = -e[3], box[1] = -e[2], box[2] = e[4], box[3] = e[5]; break;
    default: box[0] = e[0], box[1] = e[1], box[2] = e[2], box[3] = e[3]; break;
    }
}

// World axes of the plane of a view type and the sign of the horizontal one.
void PlaneAxes(int view, int& i, int& j, double& signU)
{
    // Callers multiply a horizontal plane value by signU to get the world value. It is -1 for the
    // YZ view, where u is minus Y, and 1 elsewhere; views 3 and 4 are treated as XY.
    signU = 1.0;
    i = 0, j = 1;
    if (view == kViewXZ)
        j = 2;
    else if (view == kViewYZ)
        i = 1, j = 2, signU = -1.0;
}

// The matrices here are stored by rows with the translation in the fourth column: m[4 * i + 3]
// moves along world axis i, and m[5 * i] is the diagonal term of that axis.
void Identity(double m[16])
{
    std::fill(m, m + 16, 0.0);
    m[0] = m[5] = m[10] = m[15] = 1.0;
}

// Drops the typed values and the locks derived from them together. Clearing one without the other
// would leave a flag set for a coordinate that has no value.
void ClearEntries(InteractionState& s)
{
    std::fill(std::begin(s.constraintFlags), std::end(s.constraintFlags), 0);
    std::fill(std::begin(s.constraintValues), std::end(s.constraintValues), kNoConstraintValue);
    std::fill(std::begin(s.referenceValues), std::end(s.referenceValues), kNoConstraintValue);
}

}  // namespace

// ViewCore cannot be copied, so the input object works on the caller's core, which has to outlive
// it.
ViewInput::ViewInput(ViewCore& core) : m_core(core) {}

// ---------------------------------------------------------------- helpers

void ViewInput::SetCapture()
{
    // The flag is set even when no hook is installed. The release handlers and the drag trackers
    // go by the flag, so a view without a window system behaves the same.
    m_captured = true;
    if (capture)
        capture(true);
}

void ViewInput::ReleaseCapture()
{
    if (!m_captured)
        return;
    // Cleared before the hook is called, so a release notified from inside the hook finds nothing
    // left to release.
    m_captured = false;
    if (capture)
        capture(false);
}

void ViewInput::ShowPrompt()
{
    if (CCaoDoc* doc = Doc())
        doc->ShowModePrompt();
}

// Needs a document: Doc() is used without a test, so call it after a null check.
void ViewInput::RefreshAll()
{
    CCaoDoc* doc = Doc();
    doc->RebuildPropertySheet();
    doc->UpdateViews();
}

// The rulers take r pixels at the left and the top, and client y runs downwards. With r = 20, a
// client width of 520 and a window from 0 to 100, x = 20 gives 0 and x = 270 gives 250 * 100 / 500
// = 50. The lower bound of 1 avoids a division by zero in a client area no larger than the rulers.
void ViewInput::ClientToWorld(int x, int y, double uv[2]) const
{
    const int view = m_core.GetViewType();
    const int r = view <= kViewYZ ? m_core.GetRulerThickness() : 0;
    const int w = m_core.GetClientWidth(), h = m_core.GetClientHeight();
    const WorldWindow& win = m_core.GetWorldWindow();
    uv[0] = win.xmin + (x - r) * (win.xmax - win.xmin) / std::max(w - r, 1);
    uv[1] = win.ymin + (h - y) * (win.ymax - win.ymin) / std::max(h - r, 1);
}

// The axis the plane does not show is set to 0, which is a placeholder and not a measured depth.
// Callers that move existing points must leave that axis alone, as MoveMarkedHandles does when
// all3 is false. In the YZ view u = 5 gives Y = -5.
void ViewInput::PlaneToWorld(const double uv[2], double out[3]) const
{
    switch (m_core.GetViewType()) {
    case kViewXZ: out[0] = uv[0], out[1] = 0.0, out[2] = uv[1]; break;
    case kViewYZ: out[0] = 0.0, out[1] = -uv[0], out[2] = uv[1]; break;
    default: out[0] = uv[0], out[1] = uv[1], out[2] = 0.0; break;
    }
}

std::vector<int> ViewInput::PickEntitiesAt(double x, double y, double w, double h)
{
    std::vector<int> out;
    // x and y are client pixels and mark the centre of the pick box; the core wants y from the
    // bottom, hence the flip. Names below 100 belong to the view's own lists and are dropped, and
    // name 107 gives entity 7.
    const int hits = m_core.PickEntitiesInBox(x, m_core.GetClientHeight() - y, w, h);
    for (unsigned name : m_core.PickedNames(hits))
        if (name >= static_cast<unsigned>(kListFirstEntity))
            out.push_back(static_cast<int>(name) - kListFirstEntity);
    return out;
}

// Changes uv in place, each coordinate on its own, and leaves it as it is when the magnetic grid
// is off, the step is not positive or the view is not 2D.
void ViewInput::SnapToGrid(double uv[2]) const
{
    const CCaoDoc* doc = Doc();
    const int view = m_core.GetViewType();
    if (doc == nullptr || doc->m_magneticGrid == 0 || view > kViewYZ)
        return;
    const double s = doc->GetGridStep();
    if (!(s > 0.0))
        return;
    const WorldWindow& win = m_core.GetWorldWindow();
    const int r = m_core.GetRulerThickness();
    // The catch distance is half the pick aperture, 10 pixels, turned into world units. It
    // therefore shrinks in the drawing as the view zooms in.
    const double t = (win.xmax - win.xmin) / std::max(m_core.GetClientWidth() - r, 1) *
                     kPickAperture / 2.0;
    // The grid passes through the document's origin and not through world zero, so coordinates are
    // measured from it. In the YZ view the origin's Y changes sign like the axis.
    const double* o = doc->m_origin;
    double offset[2] = {o[0], o[1]};
    if (view == kViewXZ)
        offset[1] = o[2];
    else if (view == kViewYZ)
        offset[0] = -o[1], offset[1] = o[2];
    for (int k = 0; k < 2; ++k) {
        const double c = uv[k] - offset[k];
        // Working on the absolute value makes both sides of the origin behave alike; the sign
        // comes back at the end. With a step of 10 and a catch distance of 1, 19.5 becomes 20,
        // -19.5 becomes -20, and 15 stays 15 because no line is near enough.
        const double a = std::fabs(c);
        const double n = std::trunc(a / s);
        double snapped = a;
        if (a - n * s < t)
            snapped = n * s;
        else if ((n + 1) * s - a < t)
            snapped = (n + 1) * s;
        uv[k] = (c < 0 ? -snapped : snapped) + offset[k];
    }
}

// ---------------------------------------------------------------- dispatch

void ViewInput::OnLButtonDown(unsigned flags, int x, int y)
{
    CCaoDoc* doc = Doc();
    if (doc == nullptr)
        return;
    const int mode = doc->m_interaction.mode;
    if (mode == kModeSelection)
        BeginSelectDrag(flags, x, y);
    else if (mode == kModePointEdit)
        GrabEditHandles(flags, x, y);
    else if (mode == kModeZoomWindow)
        BeginZoomDrag(flags, x, y);
    else if (mode >= kModePointTool)
        BeginToolClick(flags, x, y);
    // Stored after the handler has run, so a handler called above has to use its own x and y:
    // g_downX still holds the previous press there.
    g_downX = x, g_downY = y;
}

void ViewInput::OnLButtonUp(unsigned flags, int x, int y)
{
    // A release without capture is ignored, since the press was then refused by its mode, as in
    // the four-view layout, or did not happen in this view.
    CCaoDoc* doc = Doc();
    if (doc == nullptr || !m_captured)
        return;
    // Switched off before the handler, so that a redraw made by the handler no longer shows the
    // band of the finished drag.
    m_core.SetListFlag(kListRubberBand, false);
    const int mode = doc->m_interaction.mode;
    if (mode == kModeSelection)
        EndSelectDrag(flags, x, y);
    else if (mode == kModePointEdit)
        EndPointEdit(flags, x, y);
    else if (mode == kModeZoomWindow)
        ZoomWindow(flags, x, y);
    else if (mode >= kModePointTool)
        ToolButtonUp(flags, x, y);
    // Done here and not in the handlers, several of which return early; whichever way they leave,
    // the capture ends.
    ReleaseCapture();
    ShowPrompt();
}

void ViewInput::OnRButtonDown(unsigned flags, int x, int y)
{
    CCaoDoc* doc = Doc();
    if (doc == nullptr)
        return;
    const int mode = doc->m_interaction.mode;
    if (mode == kModeSelection)
        SelectModeRightDown(flags, x, y);
    else if (mode == kModePointEdit)
        PointEditRightDown(flags, x, y);
    else if (mode == kModeZoomWindow)
        BeginPanDrag(flags, x, y);
    else if (mode >= kModePointTool)
        ToolRightDown(flags, x, y);
}

void ViewInput::OnRButtonUp(unsigned flags, int x, int y)
{
    CCaoDoc* doc = Doc();
    if (doc == nullptr || !m_captured)
        return;
    m_core.SetListFlag(kListRubberBand, false);
    // Selection and point editing act on the right button's press, so their release has nothing
    // more to do than the common end below.
    const int mode = doc->m_interaction.mode;
    if (mode == kModeZoomWindow)
        PanOrZoomOut(flags, x, y);
    else if (mode >= kModePointTool)
        FinishToolInput(flags, x, y);
    ReleaseCapture();
    ShowPrompt();
}

void ViewInput::OnMouseMove(unsigned flags, int x, int y)
{
    CCaoDoc* doc = Doc();
    if (doc == nullptr)
        return;
    // This snapped point serves the read-out alone. The trackers below receive the raw pixels and
    // decide for themselves whether to snap; several then send a read-out of their own that
    // replaces this one.
    double uv[2];
    ClientToWorld(x, y, uv);
    SnapToGrid(uv);
    if (readout)
        readout(uv);
    doc->m_interaction.shiftFlag = (flags & kMkShift) != 0;
    const int mode = doc->m_interaction.mode;
    if (mode == kModeSelection)
        TrackSelection(flags, x, y);
    else if (mode == kModePointEdit)
        DragEditHandles(flags, x, y);
    else if (mode == kModeZoomWindow)
        TrackZoomRectangle(flags, x, y);
    else if (mode >= kModePointTool)
        TrackToolInput(flags, x, y);
    // Comes after the trackers because a hover test may just have changed m_manip, from which the
    // cursor is chosen.
    OnSetCursor();
}

// ---------------------------------------------------------------- cursors

int ViewInput::CursorId() const
{
    const CCaoDoc* doc = Doc();
    if (doc == nullptr)
        return kCursorArrow;
    const InteractionState& s = doc->m_interaction;
    if (s.mode == kModeSelection) {
        // Tested before the manipulation, so this filter keeps its own cursor even over a grip.
        if (s.selectionFilter == kFilterMachiningsReplace)
            return kCursorMachining;
        if (m_manip == kManipNone)
            return kCursorSelect;
        if (s.copyFlag)
            return kCursorCopy;
        if (m_manip == kManipMove)
            return kCursorMove;
        if (m_manip == kManipScale) {
            switch (m_grip) {
            case 5: case 7: return kCursorSizeNS;
            case 2: case 4: return kCursorSizeNESW;
            case 6: case 8: return kCursorSizeWE;
            default: return kCursorSizeNWSE;
            }
        }
        return kCursorRotate;
    }
    if (s.mode == kModeZoomWindow)
        return kCursorZoom;
    if (s.mode >= kModePointTool)
        return kCursorCross;
    return kCursorArrow;
}

bool ViewInput::OnSetCursor()
{
    const int id = CursorId();
    // The hook is called on a change of cursor and not at each mouse move.
    if (id != m_cursor) {
        m_cursor = id;
        if (setCursor)
            setCursor(id);
    }
    return true;
}

// ---------------------------------------------------------------- selection mode

void ViewInput::BeginSelectDrag(unsigned flags, int, int)
{
    const int view = m_core.GetViewType();
    // Ctrl in the perspective view turns the view instead of selecting. The angles are saved here,
    // and the dispatch stores the press point right after.
    if (view == kViewPerspective && (flags & kMkControl) != 0) {
        SetCapture();
        g_startAngleX = m_core.GetAngleX();
        g_startAngleZ = m_core.GetAngleZ();
        return;
    }
    // Without capture the dispatch ignores the release, so a press in the four-view layout selects
    // nothing.
    if (view != kViewFour)
        SetCapture();
}

bool ViewInput::PickGripAt(int x, int y)
{
    const int g = m_core.PickGripAtPoint(x, GlY(y));
    if (g < 1 || g > 8)
        return false;
    m_grip = g;
    // The toggle is 0 or 1, flipped by a click on the selection in EndSelectDrag, so the kind
    // becomes 2 or 3. The numbering of the manipulation constants must agree with this sum.
    m_manip = Doc()->m_interaction.gripToggle + 2;
    return true;
}

bool ViewInput::PickSelectionAt(int x, int y)
{
    if (m_core.PickSelectedInBox(x, GlY(y), kPickAperture, kPickAperture) <= 0)
        return false;
    m_manip = kManipMove;
    return true;
}

// Decides what the next press will do. The press itself does not pick: BeginSelectDrag keeps the
// m_manip found here at the last mouse move, and kManipNone makes the drag a selection window.
// Shift forces that case, so that entities can be added to the selection from a point on top of
// it.
void ViewInput::HoverTest(unsigned flags, int x, int y)
{
    m_manip = kManipNone;
    const CCaoDoc* doc = Doc();
    const int filter = doc->m_interaction.selectionFilter;
    if (GetCaoAppServices().moduleFlag != 0 || doc->m_selectedCount < 1 ||
        (flags & kMkShift) != 0 || (filter != 0 && filter != 3) ||
        m_core.GetViewType() == kViewPerspective)
        return;
    const WorldWindow& win = m_core.GetWorldWindow();
    const int r = m_core.GetRulerThickness();
    // Pixels per world unit, used to judge the size of the selection on screen. With 500 pixels
    // for 100 units, a box 10 wide is 50 pixels, over the limit of 40, and grips are tried first.
    // A box 4 by 4 is 20 pixels: its grips would cover it and leave no place to take it for a
    // move, so the move is tried first.
    const double scale = (m_core.GetClientWidth() - r) / (win.xmax - win.xmin);
    const double* e = doc->m_selectionExtents;
    const double big = 2.0 * kPickAperture;
    if ((e[1] - e[0]) * scale >= big || (e[3] - e[2]) * scale >= big) {
        if (!PickGripAt(x, y))
            PickSelectionAt(x, y);
    } else if (!PickSelectionAt(x, y)) {
        PickGripAt(x, y);
    }
}

void ViewInput::BuildRubberBand(const double a[2], const double b[2], bool line)
{
    // The name is 0 when there is no GL context; no GL call may follow then.
    const unsigned name = m_core.ListName(kListRubberBand);
    if (name == 0)
        return;
    const int view = m_core.GetViewType();
    auto vertex = [view](double u, double v) {
        switch (view) {
        case kViewXZ: glVertex3d(u, -1.0, v); break;
        case kViewYZ: glVertex3d(-1.0, -u, v); break;
        default: glVertex3d(u, v, 1.0); break;
        }
    };
    // Compiling under the same name replaces the band of the previous mouse move. GL_COMPILE
    // records without drawing, so the band appears with the redraw the caller asks for.
    glNewList(name, GL_COMPILE);
    glLineStipple(1, 0x7777);
    glEnable(GL_LINE_STIPPLE);
    PaletteGlColor(1);
    if (view == kViewPerspective) {
        // Undo the view's turn so that the rectangle lies in the screen's plane.
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        // The view turns about Z first and then about X. The inverse is multiplied on in this
        // order, Z then X, so that the inner pair cancels before the outer one.
        glRotated(-m_core.GetAngleZ(), 0, 0, 1);
        glRotated(-m_core.GetAngleX(), 1, 0, 0);
    }
    if (line) {
        glBegin(GL_LINES);
        vertex(a[0], a[1]);
        vertex(b[0], b[1]);
    } else {
        glBegin(GL_LINE_LOOP);
        vertex(a[0], a[1]);
        vertex(b[0], a[1]);
        vertex(b[0], b[1]);
        vertex(a[0], b[1]);
    }
    glEnd();
    if (view == kViewPerspective)
        glPopMatrix();
    // State changed by a replayed list stays changed, so stippling is switched off inside the
    // list; otherwise the lists drawn after it would be dashed too.
    glDisable(GL_LINE_STIPPLE);
    glEndList();
    m_core.ReleaseCurrent();
    m_core.SetListFlag(kListRubberBand, true);
}

// Computes the whole matrix from the press point at each mouse move, not from the last matrix. The
// entities and the selection box stay unchanged during the drag; the result lies in the
// interaction state until ApplyManipulation applies it on release.
void ViewInput::ComputeManipulation(unsigned flags, int x, int y)
{
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    const int view = m_core.GetViewType();
    double down[2], cur[2];
    ClientToWorld(g_downX, g_downY, down);
    ClientToWorld(x, y, cur);
    const double du = cur[0] - down[0], dv = cur[1] - down[1];
    double box[4];
    SelectionBoxInPlane(*doc, view, box);
    int i, j;
    double sign;
    PlaneAxes(view, i, j, sign);
    double m[16];
    Identity(m);
    if (m_manip == kManipMove) {
        // Both corners of the moved box are snapped separately, so that either edge of the
        // selection can catch a grid line.
        double lo[2] = {box[0] + du, box[2] + dv}, hi[2] = {box[1] + du, box[3] + dv};
        const double lo0[2] = {lo[0], lo[1]}, hi0[2] = {hi[0], hi[1]};
        SnapToGrid(lo);
        SnapToGrid(hi);
        double d[2] = {du, dv};
        for (int k = 0; k < 2; ++k) {
            const double cl = lo[k] - lo0[k], cu = hi[k] - hi0[k];
            // Takes the smaller of the two corrections that are not zero, per axis. With a step of
            // 10 and a catch distance of 1, a box from 0 to 25 moved by 14.5 has edges at 14.5 and
            // 39.5: the lower catches nothing, the upper goes to 40, and the move becomes 15.
            const bool upper = std::fabs(cl) <= 1e-10 || (std::fabs(cu) >= 1e-10 && std::fabs(cu) <= std::fabs(cl));
            d[k] += upper ? cu : cl;
        }
        // In the YZ view a drag of 5 to the right is a move of -5 along Y, which the sign
        // supplies.
        m[4 * i + 3] = sign * d[0];
        m[4 * j + 3] = d[1];
    } else if (m_manip == kManipScale) {
        const double midU = (box[0] + box[1]) / 2.0, midV = (box[2] + box[3]) / 2.0;
        // Side of the box each grip pulls, indexed by grip number with entry 0 unused: -1 the
        // lower bound, 1 the upper, 0 neither. Grips 1 to 4 are the corners and 5 to 8 the middles
        // of the sides, both counterclockwise, from the lower left corner and from the bottom.
        static constexpr int kSideU[9] = {0, -1, 1, 1, -1, 0, 1, 0, -1};
        static constexpr int kSideV[9] = {0, -1, -1, 1, 1, -1, 0, 1, 0};
        const int g = std::clamp(m_grip, 1, 8);
        double grip[2] = {kSideU[g] < 0 ? box[0] : kSideU[g] > 0 ? box[1] : midU,
                          kSideV[g] < 0 ? box[2] : kSideV[g] > 0 ? box[3] : midV};
        double moved[2] = {grip[0] + du, grip[1] + dv};
        SnapToGrid(moved);
        const double d[2] = {moved[0] - grip[0], moved[1] - grip[1]};
        const double size[2] = {box[1] - box[0], box[3] - box[2]};
        const int side[2] = {kSideU[g], kSideV[g]};
        // An axis the grip does not pull, or one where the box has no size, keeps the factor 1,
        // which also avoids dividing by zero. On a width of 40, the right side pulled by 10 gives
        // 1 + 10 / 40 = 1.25, and so does the left side pulled by -10.
        double f[2] = {1.0, 1.0};
        for (int k = 0; k < 2; ++k)
            if (side[k] != 0 && size[k] > 0.0)
                f[k] = side[k] < 0 ? 1.0 - d[k] / size[k] : 1.0 + d[k] / size[k];
        // A corner grip scales both axes alike, by the smaller factor, so the proportions are
        // kept.
        if (side[0] != 0 && side[1] != 0)
            f[0] = f[1] = std::min(f[0], f[1]);
        // The opposite side stays where it is.
        const double fixed[2] = {side[0] < 0 ? box[1] : box[0], side[1] < 0 ? box[3] : box[2]};
        m[5 * i] = f[0];
        // Scaling works about world zero, so a translation brings the fixed side back. With that
        // side at 10 and a factor of 1.25 it is 10 * (1 - 1.25) = -2.5, and 10 * 1.25 - 2.5 is 10
        // again.
        m[4 * i + 3] = sign * fixed[0] * (1.0 - f[0]);
        m[5 * j] = f[1];
        m[4 * j + 3] = fixed[1] * (1.0 - f[1]);
    } else {
        const double c[2] = {(box[0] + box[1]) / 2.0, (box[2] + box[3]) / 2.0};
        const double a[2] = {down[0] - c[0], down[1] - c[1]};
        const double b[2] = {cur[0] - c[0], cur[1] - c[1]};
        const double la = std::hypot(a[0], a[1]), lb = std::hypot(b[0], b[1]);
        if (la < 1e-10 || lb < 1e-10)
            return;  // at the centre there is no angle: the last matrix stays
        // Cosine and sine come straight from the dot and cross products of the two directions seen
        // from the centre, divided by their lengths. No angle is computed, so there is no quadrant
        // to sort out.
        const double cs = (a[0] * b[0] + a[1] * b[1]) / (la * lb);
        double sn = (a[0] * b[1] - a[1] * b[0]) / (la * lb);
        // The horizontal axis of this view is mirrored against Y, so a turn seen on screen runs
        // the other way in the Y and Z coordinates.
        if (view == kViewYZ)
            sn = -sn;
        // The centre in world coordinates of the two axes.
        const double ci = sign * c[0], cj = c[1];
        m[5 * i] = cs;
        m[4 * i + j] = -sn;
        m[4 * j + i] = sn;
        m[5 * j] = cs;
        // Translation that keeps the centre in place: the centre minus its rotated image, for each
        // of the two axes.
        m[4 * i + 3] = ci - cs * ci + sn * cj;
        m[4 * j + 3] = cj - sn * ci - cs * cj;
    }
    std::copy(m, m + 16, s.matrix);
    // Kept in two places: the document's flag chooses the copy cursor, the core's shows the
    // selection at its old place as well.
    s.copyFlag = (flags & kMkControl) != 0;
    m_core.SetCopyFlag(s.copyFlag);
}

void ViewInput::TrackSelection(unsigned flags, int x, int y)
{
    const int view = m_core.GetViewType();
    if (view == kViewPerspective && (flags & kMkControl) != 0 && m_captured) {
        // The division is between integers, so the view turns in steps of 5 degrees for each full
        // 10 pixels: a drag of 27 pixels gives 10 degrees, and one of 9 gives none.
        double ax = g_startAngleX + 5.0 * ((y - g_downY) / 10);
        double az = g_startAngleZ + 5.0 * ((x - g_downX) / 10);
        // Past a full turn either way the angle goes to 0; it is not wrapped around.
        if (ax < -360.0 || ax > 360.0)
            ax = 0.0;
        if (az < -360.0 || az > 360.0)
            az = 0.0;
        m_core.SetPerspectiveAngles(ax, az);
        m_core.SetupProjection(0, 0, m_core.GetClientWidth(), m_core.GetClientHeight(), view);
        m_core.Redraw();
        return;
    }
    if (view == kViewFour)
        return;
    // With no button held, a move only finds out what lies under the cursor for the next press.
    if (!m_captured) {
        HoverTest(flags, x, y);
        return;
    }
    double cur[2];
    ClientToWorld(x, y, cur);
    if (m_manip == kManipNone) {
        double down[2];
        ClientToWorld(g_downX, g_downY, down);
        BuildRubberBand(down, cur, false);
        m_core.Redraw();
    } else {
        // Only the matrix changes here. The entities themselves are transformed once, on release,
        // so a long drag does not pile up rounding errors.
        ComputeManipulation(flags, x, y);
        RefreshAll();
    }
    if (readout)
        readout(cur);
}

void ViewInput::ApplyManipulation(bool copy)
{
    CCaoDoc* doc = Doc();
    const double* m = doc->m_interaction.matrix;
    // Taken before anything is added, so the loops do not run on into the copies made on the way.
    const int count = doc->GetEntityCount();
    auto transformed = [&](int index) {
        CEntite* e = doc->GetEntity(index);
        // The order matters: the extents depend on the transformed geometry, and the view keeps
        // the box of the entity together with its compiled list.
        e->Transform(m);
        e->ComputeExtents();
        doc->UpdateEntityInViews(index);
    };
    // A copy keeps the attributes of its original, which adding it to the
    // document would replace by the defaults of its category.
    auto add = [&](std::unique_ptr<CEntite> copyOf, const CEntite& original) {
        // The copy starts unselected and outside any group, so it does not pass for a member of
        // the original's group. Copies of group members receive their new group index later.
        copyOf->Deselect();
        copyOf->SetGroupIndex(-1);
        // Ownership goes to the document, so the copy is reached by its index from here on. A
        // negative index means that it was not added, and callers must test for it.
        const int at = doc->AddEntity(std::move(copyOf));
        if (at >= 0) {
            CEntite* c = doc->GetEntity(at);
            c->SetColour(original.GetColour());
            c->SetLineType(original.GetLineType());
            c->SetThickness(original.GetThickness());
            c->SetLayer(original.GetLayer());
        }
        return at;
    };
    auto duplicate = [&](int index) {
        const CEntite* original = doc->GetEntity(index);
        std::unique_ptr<CEntite> copyOf = doc->CloneEntity(original);
        if (!copyOf)
            return -1;
        const int at = add(std::move(copyOf), *original);
        if (at >= 0)
            transformed(at);
        return at;
    };
    for (int i = 0; i < count; ++i) {
        CEntite* e = doc->GetEntity(i);
        if (e == nullptr || e->GetType() <= 0 || e->GetSelectionState() != 1)
            continue;
        if (copy) {
            if (e->GetType() == kEntGroupe) {
                auto& group = static_cast<CGroupe&>(*e);
                // Copies the members one by one and skips indices that are out of range or empty.
                // The new group is built from the new indices, so it does not share entities with
                // the original.
                const std::vector<int> members(group.GetMembers(),
                                               group.GetMembers() + group.GetCount());
                std::vector<int> copies;
                for (int member : members)
                    if (member >= 0 && member < count && doc->GetEntity(member) != nullptr) {
                        const int c = duplicate(member);
                        if (c >= 0)
                            copies.push_back(c);
                    }
                auto newGroup = std::make_unique<CGroupe>();
                newGroup->SetMembers(static_cast<int>(copies.size()), copies.data());
                const int g = add(std::move(newGroup), group);
                if (g >= 0) {
                    // The members can be pointed at their group only now, once it has an index.
                    // Its extents follow last because the members were already transformed when
                    // they were duplicated.
                    for (int c : copies)
                        doc->GetEntity(c)->SetGroupIndex(g);
                    doc->UpdateGroupExtents(g);
                }
            } else if (e->GetGroupIndex() < 0) {
                // Reached only outside a group. A selected member is copied by its group's branch
                // above, and copying it here too would make it twice.
                duplicate(i);
            }
        } else {
            // Has to come before the transformation, since undo needs the entity as it was. Groups
            // are kept as well, because their extents change below.
            doc->KeepUndoCopy(i);
            if (e->GetType() == kEntGroupe)
                continue;  // its members are selected with it and move themselves
            transformed(i);
            doc->SetModifiedFlag();
        }
    }
    // Needs a pass of its own: a group may have a lower index than its members, so its extents are
    // right only after all of them have moved.
    if (!copy)
        for (int i = 0; i < count; ++i) {
            const CEntite* e = doc->GetEntity(i);
            if (e != nullptr && e->GetType() == kEntGroupe && e->GetSelectionState() == 1)
                doc->UpdateGroupExtents(i);
        }
    // The grips and the next manipulation start from this box, so it has to follow the selected
    // entities to their new place.
    doc->ComputeSelectionExtents();
}

void ViewInput::EndSelectDrag(unsigned flags, int x, int y)
{
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    const int view = m_core.GetViewType();
    // Ctrl in the perspective view ended a turn of the view; going on would select with the same
    // gesture.
    if (view == kViewFour || (view == kViewPerspective && (flags & kMkControl) != 0))
        return;
    const bool drag = std::abs(x - g_downX) > kClickTolerance || std::abs(y - g_downY) > kClickTolerance;
    if (m_manip != kManipNone) {
        if (drag || m_manip == kManipScale || m_manip == kManipRotate) {
            doc->BeginUndoStep();
            s.copyFlag = (flags & kMkControl) != 0;
            ApplyManipulation(s.copyFlag);
        } else if (m_manip == kManipMove) {
            // A click on the selection without a drag changes what its grips do from the next
            // hover test on, through the sum in PickGripAt.
            s.gripToggle = s.gripToggle == 0 ? 1 : 0;
        }
        // The selection is drawn through this matrix. Left as it was, it would show the already
        // transformed entities moved a second time.
        Identity(s.matrix);
        s.copyFlag = false;
        m_core.SetCopyFlag(false);
    } else {
        std::vector<int> picked;
        // The pick box of a window reaches a pixel past its border, so that an
        // entity lying on the border is picked; the extents decide below.
        if (drag)
            picked = PickEntitiesAt((x + g_downX) / 2.0, (y + g_downY) / 2.0, std::abs(x - g_downX) + 2,
                                    std::abs(y - g_downY) + 2);
        else
            picked = PickEntitiesAt(g_downX, g_downY);
        // Under these filters a click or window that finds nothing leaves the selection empty;
        // Shift keeps the old one and adds to it.
        if ((flags & kMkShift) == 0 &&
            (s.selectionFilter == kFilterDrawingsReplace || s.selectionFilter == kFilterMachiningsReplace))
            doc->DeselectAll();
        double a[2], b[2];
        ClientToWorld(g_downX, g_downY, a);
        ClientToWorld(x, y, b);
        const double umin = std::min(a[0], b[0]), umax = std::max(a[0], b[0]);
        const double vmin = std::min(a[1], b[1]), vmax = std::max(a[1], b[1]);
        const double ax = m_core.GetAngleX() * kPi / 180.0, bz = m_core.GetAngleZ() * kPi / 180.0;
        for (int index : picked) {
            const CEntite* e = doc->GetEntity(index);
            if (e == nullptr)
                continue;
            if (drag) {
                const double* x6 = e->GetExtents();
                double r[4];
                if (view == kViewXZ) {
                    r[0] = x6[0], r[1] = x6[1], r[2] = x6[4], r[3] = x6[5];
                } else if (view == kViewYZ) {
                    r[0] = -x6[3], r[1] = -x6[2], r[2] = x6[4], r[3] = x6[5];
                } else if (view == kViewPerspective) {
                    // In perspective the entity's box is turned like the view, about Z and then X,
                    // and its depth is dropped. The bits of c choose the bound on each axis, so c
                    // = 5 takes xmax, ymin and zmax. The rectangle around the eight corners may be
                    // larger than the entity itself. The huge start values give way to the first
                    // corner.
                    r[0] = r[2] = 1e300, r[1] = r[3] = -1e300;
                    for (int c = 0; c < 8; ++c) {
                        const double px = x6[(c & 1) ? 1 : 0], py = x6[(c & 2) ? 3 : 2],
                                     pz = x6[(c & 4) ? 5 : 4];
                        const double u = std::cos(bz) * px - std::sin(bz) * py;
                        const double v = (std::sin(bz) * px + std::cos(bz) * py) * std::cos(ax) -
                                         std::sin(ax) * pz;
                        r[0] = std::min(r[0], u), r[1] = std::max(r[1], u);
                        r[2] = std::min(r[2], v), r[3] = std::max(r[3], v);
                    }
                } else {
                    r[0] = x6[0], r[1] = x6[1], r[2] = x6[2], r[3] = x6[3];
                }
                if (!(r[0] >= umin && r[1] <= umax && r[2] >= vmin && r[3] <= vmax))
                    continue;  // crossing the window's border: not enclosed
            }
            doc->SelectEntity(index, true);
        }
    }
    RefreshAll();
    m_manip = kManipNone;
    // The selection changed under a cursor that has not moved. Without this test, a press before
    // the next mouse move would act on what lay there earlier.
    HoverTest(flags, x, y);
}

void ViewInput::SelectModeRightDown(unsigned, int x, int y)
{
    CCaoDoc* doc = Doc();
    if (doc->m_selectedCount >= 1)
        ShowContextMenu(x, y);
    else
        doc->ApplyPropertySheet();
}

void ViewInput::ShowContextMenu(int x, int y)
{
    const CCaoDoc* doc = Doc();
    const int mode = doc->m_interaction.mode;
    // Stays -1 where the mode has no menu: a nonzero module flag leaves only the one of selection
    // mode.
    int sub = -1;
    if (GetCaoAppServices().moduleFlag == 0) {
        if (mode == kModeSelection)
            sub = kContextSelection;
        else if (mode == kModePointEdit)
            sub = kContextPointEdit;
    } else if (mode == kModeSelection) {
        sub = kContextMachining;
    }
    if (sub >= 0 && contextMenu)
        contextMenu(sub, x, y);
}

// ---------------------------------------------------------------- zoom mode

void ViewInput::BeginZoomDrag(unsigned flags, int, int)
{
    // A press while the right button is down is refused, so that it does not turn a pan under way
    // into a zoom rectangle.
    if ((flags & kMkRButton) != 0 || m_core.GetViewType() == kViewFour)
        return;
    SetCapture();
    m_pan = false;
}

void ViewInput::TrackZoomRectangle(unsigned, int x, int y)
{
    if (!m_captured)
        return;
    double down[2], cur[2];
    ClientToWorld(g_downX, g_downY, down);
    ClientToWorld(x, y, cur);
    // The view stays still until release, for a pan too, which shows just a line from the press
    // point. Both points can therefore be converted with the same world window.
    BuildRubberBand(down, cur, m_pan);
    m_core.Redraw();
    if (readout)
        readout(cur);
}

void ViewInput::ZoomWindow(unsigned, int x, int y)
{
    // A left release during a pan is not the end of a zoom rectangle.
    if (m_pan)
        return;
    const bool drag = std::abs(x - g_downX) > kZoomClickTolerance ||
                      std::abs(y - g_downY) > kZoomClickTolerance;
    if (!drag) {
        m_core.OnZoomIn(g_downX, g_downY);  // half the size about the press point
        return;
    }
    // A copy, since it is needed after the change for the zoom history and for the proportions of
    // the new window.
    const WorldWindow old = m_core.GetWorldWindow();
    m_core.PushZoomHistory(old.xmin, old.xmax, old.ymin, old.ymax);
    double a[2], b[2];
    ClientToWorld(g_downX, g_downY, a);
    ClientToWorld(x, y, b);
    WorldWindow nw{std::min(a[0], b[0]), std::max(a[0], b[0]), std::min(a[1], b[1]),
                   std::max(a[1], b[1])};
    // Widens a side that is too short about its middle. A purely horizontal or vertical drag has a
    // side of zero, and the ratio computed below divides by the width.
    auto atLeast = [](double& lo, double& hi) {
        if (hi - lo < kMinZoomExtent) {
            const double mid = (lo + hi) / 2.0;
            lo = mid - kMinZoomExtent / 2.0, hi = mid + kMinZoomExtent / 2.0;
        }
    };
    atLeast(nw.xmin, nw.xmax);
    atLeast(nw.ymin, nw.ymax);
    const double ow = old.xmax - old.xmin, oh = old.ymax - old.ymin;
    const double nwid = nw.xmax - nw.xmin, nhei = nw.ymax - nw.ymin;
    if (ow > 0.0 && oh > 0.0) {
        // The short side grows about its middle to match the old proportions, so nothing inside
        // the drawn rectangle is lost. From an old window of 200 by 100, a rectangle of 40 by 10
        // has the ratio 0.25 against 0.5, and its height becomes 40 * 100 / 200 = 20.
        if (nhei / nwid < oh / ow) {
            const double H = nwid * oh / ow, mid = (nw.ymin + nw.ymax) / 2.0;
            nw.ymin = mid - H / 2.0, nw.ymax = mid + H / 2.0;
        } else {
            const double W = nhei * ow / oh, mid = (nw.xmin + nw.xmax) / 2.0;
            nw.xmin = mid - W / 2.0, nw.xmax = mid + W / 2.0;
        }
    }
    m_core.ApplyZoomWindow(nw);
}

void ViewInput::BeginPanDrag(unsigned flags, int x, int y)
{
    if ((flags & kMkLButton) != 0)
        return;
    // The right-button dispatch does not store the press point, so the pan does it here.
    g_downX = x, g_downY = y;
    SetCapture();
    m_pan = true;
}

void ViewInput::PanOrZoomOut(unsigned, int x, int y)
{
    // False when the capture belongs to a zoom rectangle of the left button; the right release
    // then does nothing to the view.
    if (!m_pan)
        return;
    m_pan = false;
    const bool drag = std::abs(x - g_downX) > kZoomClickTolerance ||
                      std::abs(y - g_downY) > kZoomClickTolerance;
    if (!drag) {
        m_core.OnZoomOut(g_downX, g_downY);  // twice the size about the press point
        return;
    }
    const WorldWindow old = m_core.GetWorldWindow();
    m_core.PushZoomHistory(old.xmin, old.xmax, old.ymin, old.ymax);
    double a[2], b[2];
    ClientToWorld(g_downX, g_downY, a);
    ClientToWorld(x, y, b);
    // The window moves against the drag, so that the drawing follows the cursor. A press at 30
    // released at 50 turns a window of 0 to 100 into -20 to 80, and 30 is then shown where 50 was.
    const double dx = a[0] - b[0], dy = a[1] - b[1];
    m_core.ApplyZoomWindow({old.xmin + dx, old.xmax + dx, old.ymin + dy, old.ymax + dy});
}

// ---------------------------------------------------------------- point editing

void ViewInput::HandleReference(const CEntite& e, int h, double out[3]) const
{
    // The index must be valid. A handle is its own reference, except one of kind 1 beside a marked
    // handle of kind 0, which takes that neighbour's position; the one before it is tried first.
    const std::vector<EntityHandle>& hs = e.GetHandleSet()->handles;
    const EntityHandle& me = hs[static_cast<size_t>(h)];
    out[0] = me.x, out[1] = me.y, out[2] = me.z;
    if (me.kind != 1)
        return;
    for (int n : {h - 1, h + 1}) {
        if (n < 0 || n >= static_cast<int>(hs.size()))
            continue;
        const EntityHandle& a = hs[static_cast<size_t>(n)];
        if (a.kind == 0 && a.mark > 0) {
            out[0] = a.x, out[1] = a.y, out[2] = a.z;
            return;
        }
    }
}

void ViewInput::GrabEditHandles(unsigned flags, int x, int y)
{
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    // Set at each press, even one that marks nothing, so that the next edit opens a new undo step.
    g_pendingUndo = true;
    if (m_core.GetViewType() > kViewYZ)
        return;
    // With a snap sub-mode active, the handles marked earlier stay marked and this press only
    // starts the choice of their target.
    if (s.snapMode == kSnapNone) {
        m_manip = kManipNone;
        if (s.pointEditIndex >= 0) {
            if ((flags & kMkShift) == 0)
                doc->ClearPointEditMarks();
            const int hits = m_core.PickHandles(x, GlY(y));
            const std::vector<unsigned>& buf = m_core.GetPickBuffer();
            size_t at = 0;
            bool first = true;
            for (int k = 0; k < hits && at + 3 <= buf.size(); ++k) {
                const unsigned n = buf[at];
                // An OpenGL hit record is a name count, two depths and then the names. The record
                // 2, z, z, 103, 5 means entity 3 and handle 4, and the next record starts 5 places
                // on. Both size tests keep the reading inside the buffer.
                if (n >= 2 && at + 3 + n <= buf.size()) {
                    const int entity = static_cast<int>(buf[at + 3]) - kListFirstEntity;
                    const int handle = static_cast<int>(buf[at + 4]) - 1;
                    CEntite* e = doc->GetEntity(entity);
                    if (e != nullptr && handle >= 0 && handle < e->GetHandleSet()->GetCount()) {
                        // The first valid hit becomes the reference handle, the one brought to the
                        // cursor; the other marked handles move by the same amount.
                        if (first) {
                            s.referenceHandle[0] = entity, s.referenceHandle[1] = handle;
                            first = false;
                        }
                        e->MarkHandle(handle);
                        ++s.editedHandleCount;
                        doc->UpdateEntityInViews(entity);
                        m_manip = kManipMove;
                    }
                }
                at += 3 + n;
            }
            doc->UpdateViews();
        }
    }
    // Captures even when no handle was hit, because the release of such a click is what chooses
    // another entity to edit.
    SetCapture();
}

void ViewInput::MoveMarkedHandles(const double target[3], const double ref[3], bool all3,
                                  int subMode, bool snapped)
{
    CCaoDoc* doc = Doc();
    int i, j;
    double sign;
    PlaneAxes(m_core.GetViewType(), i, j, sign);
    for (int k = 0; k < doc->GetEntityCount(); ++k) {
        CEntite* e = doc->GetEntity(k);
        if (e == nullptr || e->GetType() <= 0 || e->GetSelectionState() != 2 ||
            e->GetHandleSet()->GetCount() == 0)
            continue;
        bool changed = false;
        std::vector<EntityHandle>& hs = e->GetHandleSet()->handles;
        // The copy sub-modes keep each handle's offset from its reference (a
        // control point follows its anchor's old place): references first.
        m_refs.clear();
        if (subMode != kSnapNone)
            for (size_t h = 0; h < hs.size(); ++h)
                if (hs[h].mark > 0) {
                    m_refs.emplace_back();
                    HandleReference(*e, static_cast<int>(h), m_refs.back().data());
                }
        size_t marked = 0;
        for (size_t h = 0; h < hs.size(); ++h) {
            EntityHandle& hd = hs[h];
            if (hd.mark <= 0)
                continue;
            double p[3] = {hd.x, hd.y, hd.z};
            if (subMode == kSnapNone) {
                // All marked handles move by the same vector and keep their distances. Unless all3
                // is set, the axis the view does not show is left out, since the target's value
                // there is a mere 0 and would flatten the points.
                for (int a = 0; a < 3; ++a)
                    if (all3 || a == i || a == j)
                        p[a] += target[a] - ref[a];
            } else {
                // m_refs has one entry per marked handle, in handle order, so the counter must
                // advance for each marked handle and for no other.
                const double* r = m_refs[marked].data();
                // Puts the reference on the target and keeps the handle's offset from it: with the
                // reference at 10, a handle at 13 and a target of 50, the handle goes to 53.
                auto copyAxis = [&](int a) { p[a] = target[a] + (p[a] - r[a]); };
                if (subMode == kSnapCopyX)
                    copyAxis(0);
                else if (subMode == kSnapCopyY)
                    copyAxis(1);
                else if (subMode == kSnapCopyZ)
                    copyAxis(2);
                else
                    for (int a = 0; a < 3; ++a)
                        if (snapped || a == i || a == j)
                            copyAxis(a);
            }
            ++marked;
            hd.x = p[0], hd.y = p[1], hd.z = p[2];
            changed = true;
        }
        if (changed) {
            // The handles are a working copy of the geometry: they are written back first, then
            // the extents and the display follow from the result.
            e->ApplyHandles();
            e->ComputeExtents();
            doc->UpdateEntityInViews(k);
        }
    }
}

void ViewInput::DragEditHandles(unsigned, int x, int y)
{
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    if (!m_captured || s.pointEditIndex < 0 || s.editedHandleCount < 1)
        return;
    if (std::abs(x - g_downX) <= kClickTolerance && std::abs(y - g_downY) <= kClickTolerance)
        return;
    const CEntite* refEntity = doc->GetEntity(s.referenceHandle[0]);
    if (refEntity == nullptr || s.referenceHandle[1] < 0 ||
        s.referenceHandle[1] >= refEntity->GetHandleSet()->GetCount())
        return;
    const EntityHandle& rh = refEntity->GetHandleSet()->handles[static_cast<size_t>(s.referenceHandle[1])];
    // Copied by value, because the reference handle itself moves in MoveMarkedHandles while the
    // other handles still need its old place. Each drag step starts from where the last one left
    // it.
    const double ref[3] = {rh.x, rh.y, rh.z};
    double uv[2];
    ClientToWorld(x, y, uv);
    SnapToGrid(uv);
    double target[3];
    PlaneToWorld(uv, target);
    // The undo copies are taken at the first real move, before any handle changes. Later moves of
    // the same drag find the flag cleared and stay in that step.
    if (g_pendingUndo) {
        doc->BeginUndoStep();
        for (int k = 0; k < doc->GetEntityCount(); ++k) {
            const CEntite* e = doc->GetEntity(k);
            if (e != nullptr && e->GetType() > 0 && e->GetSelectionState() == 2 &&
                e->GetHandleSet()->GetCount() > 0)
                doc->KeepUndoCopy(k);
        }
    }
    MoveMarkedHandles(target, ref, false, kSnapNone, false);
    g_pendingUndo = false;
    doc->SetModifiedFlag();
    RefreshAll();
    if (readout)
        readout(uv);
}

void ViewInput::EndPointEdit(unsigned flags, int x, int y)
{
    (void)flags;
    CCaoDoc* doc = Doc();
    InteractionState& s = doc->m_interaction;
    if (m_core.GetViewType() > kViewYZ)
        return;
    const bool drag = std::abs(x - g_downX) > kClickTolerance || std::abs(y - g_downY) > kClickTolerance;
    if (m_manip == kManipNone) {
        if (drag)
            return;
        // A click that hit no handle chooses another entity: the first one found under the press
        // point, or none at all on an empty place.
        doc->ClearPointEditMarks();
        doc->DeselectAll();
        const std::vector<int> hits = PickEntitiesAt(g_downX, g_downY);
        if (!hits.empty())
            doc->SelectEntity(hits.front(), false);
        RefreshAll();
        return;
    }
    // A plain click on a handle has done its work at the press, where the handle was marked.
    if (s.snapMode == kSnapNone && !drag)
        return;
    const CEntite* refEntity = doc->GetEntity(s.referenceHandle[0]);
    if (refEntity == nullptr || s.referenceHandle[1] < 0 ||
        s.referenceHandle[1] >= refEntity->GetHandleSet()->GetCount())
        return;
    // The target: a centre or middle, a magnetic point or the grid.
    double target[3];
    bool snapped = false;
    const std::vector<int> hits = PickEntitiesAt(x, y);
    if (s.snapMode == kSnapCentre && !hits.empty()) {
        CEntite* e = doc->GetEntity(hits.front());
        if (e->GetType() == kEntArcCercle) {
            static_cast<CArcCercle*>(e)->GetWorldCentre(target);
            snapped = true;
        } else if (e->GetType() == kEntPolyligne) {
            auto* p = static_cast<CPolyligne*>(e);
            const int seg = m_core.PickSegmentOfPolyline(p->GetPointCount(), p->GetPoints(), x, GlY(y));
            if (seg >= 0) {
                // Points are stored as three doubles each, so segment seg runs from 3 * seg to 3 *
                // seg + 3, and the target is its middle.
                for (int a = 0; a < 3; ++a)
                    target[a] = (p->GetPoints()[3 * seg + a] + p->GetPoints()[3 * seg + 3 + a]) / 2.0;
                snapped = true;
            }
        }
    } else if (s.snapMode != kSnapCentre && doc->m_magneticObjects != 0) {
        snapped = MagneticPoint(x, y, hits, target, true);
    }
    // Without a snapped point the target comes from the view's plane, and snapped stays false so
    // that the hidden axis is not moved.
    if (!snapped) {
        double uv[2];
        ClientToWorld(x, y, uv);
        SnapToGrid(uv);
        PlaneToWorld(uv, target);
    }
    const EntityHandle& rh = refEntity->GetHandleSet()->handles[static_cast<size_t>(s.referenceHandle[1])];
    const double ref[3] = {rh.x, rh.y, rh.z};
    // A move that no drag step has put in an undo step yet (a release without
    // moves in between, or a snapped move) opens its own.
    if (s.snapMode != kSnapNone || g_pendingUndo) {
        doc->BeginUndoStep();
        for (int k = 0; k < doc->GetEntityCount(); ++k) {
            const CEntite* e = doc->GetEntity(k);
            if (e != nullptr && e->GetType() > 0 && e->GetSelectionState() == 2 &&
                e->GetHandleSet()->GetCount() > 0)
                doc->KeepUndoCopy(k);
        }
        g_pendingUndo = false;
    }
    MoveMarkedHandles(target, ref, snapped, s.snapMode, snapped);
    // A snap sub-mode serves for one move; the next press marks handles again.
    s.snapMode = kSnapNone;
    doc->SetModifiedFlag();
    RefreshAll();
    if (readout) {
        double uv[2];
        m_core.ProjectToPlane(m_core.GetViewType(), target, uv[0], uv[1]);
        readout(uv);
    }
}

void ViewInput::PointEditRightDown(unsigned, int x, int y)
{
    if (Doc()->m_interaction.pointEditIndex >= 0)
        ShowContextMenu(x, y);
}

// ---------------------------------------------------------------- numeric entry

bool ViewInput::OnUpdateNumericEntry() const
{
    const CCaoDoc* doc = Doc();
    if (doc == nullptr)
        return false;
    const InteractionState& s = doc->m_interaction;
    if (s.mode >= kModePointTool)
        return true;
    // Point editing offers an entry only once a handle is marked, as there is nothing to place
    // otherwise.
    return s.mode == kModePointEdit && s.pointEditIndex >= 0 && s.editedHandleCount >= 1;
}

void ViewInput::OnEnterKey()
{
    CCaoDoc* doc = Doc();
    if (doc == nullptr)
        return;
    if (doc->m_interaction.mode == kModeSelection)
        doc->ApplyPropertySheet();
    else if (OnUpdateNumericEntry())
        RunNumericEntry(0);
}

void ViewInput::OnRelativeEntry()
{
    if (GetCaoAppServices().moduleFlag == 0 && OnUpdateNumericEntry())
        RunNumericEntry(1);
}

void ViewInput::OnPolarEntry()
{
    if (GetCaoAppServices().moduleFlag == 0 && OnUpdateNumericEntry())
        RunNumericEntry(2);
}

int ViewInput::RunNumericEntry(int page)
{
    CCaoDoc* doc = Doc();
    if (doc == nullptr)
        return 0;
    InteractionState& s = doc->m_interaction;
    // Points into the interaction state, so each write to v changes the stored entries.
    double* v = s.referenceValues;  // absolute X Y Z, relative X Y Z, angle, distance
    const double* o = doc->m_origin;
    const bool editing = s.mode == kModePointEdit && s.pointEditIndex >= 0 && s.editedHandleCount >= 1;
    if (editing && s.editedHandleCount == 1) {
        for (int k = 0; k < doc->GetEntityCount(); ++k) {
            const CEntite* e = doc->GetEntity(k);
            if (e == nullptr || e->GetType() <= 0 || e->GetSelectionState() != 2)
                continue;
            const std::vector<EntityHandle>& hs = e->GetHandleSet()->handles;
            auto it = std::find_if(hs.begin(), hs.end(), [](const EntityHandle& h) { return h.mark > 0; });
            if (it == hs.end())
                continue;
            // When a marked handle of kind 1 is followed by a marked one of kind 0, the position
            // of the second is shown.
            if (it->kind == 1 && it + 1 != hs.end() && (it + 1)->kind == 0 && (it + 1)->mark > 0)
                ++it;
            v[0] = it->x, v[1] = it->y, v[2] = it->z;
            break;
        }
    }
    NumericEntryValues shown;
    shown.is3D = doc->m_3D != 0;
    for (int k = 0; k < 8; ++k) {
        if (!IsSet(v[k]))
            continue;
        // The first three values are shown from the document's origin and get it added back after
        // the dialog; relative values, angle and distance do not depend on it. The display is cut
        // to three decimals towards zero: 12.3456 shows as 12.345.
        const double value = k < 3 ? v[k] - o[k] : v[k];
        shown.values[k] = std::trunc(value * 1000.0) / 1000.0;
    }
    IDocDialogs* dialogs = doc->GetDialogs();
    const bool ok = dialogs != nullptr && dialogs->AskNumericEntry(shown, page);
    if (ok) {
        for (int k = 0; k < 8; ++k) {
            const double value = shown.values[k];
            v[k] = !IsSet(value) ? kNoConstraintValue : k < 3 ? value + o[k] : value;
        }
        if (s.mode >= kModePointTool) {
            // Works out the locked coordinate of each axis. An absolute 50 locks 50; a relative 5
            // alone is added to the previous point, so 30 gives 35; both together give 55. An axis
            // with neither stays free for the mouse.
            for (int a = 0; a < 3; ++a) {
                double lock = kNoConstraintValue;
                if (IsSet(v[a]))
                    lock = v[a];
                else if (IsSet(v[3 + a]))
                    lock = s.previousPoint[a];
                if (IsSet(lock) && IsSet(v[3 + a]))
                    lock += v[3 + a];
                s.constraintValues[a] = lock;
                s.constraintFlags[a] = IsSet(lock) ? 1 : 0;
            }
            // Nothing is input yet: the rubber band goes to what was typed at once, and the
            // next click, wherever it is made, gives the locked point to the tool.
            if (ModeTracksInput(s.mode) && s.inputPointCount >= 0 && s.inputPointCount < kMaxInputPoints) {
                const double uv[2] = {s.currentPoint[0], s.currentPoint[1]};
                PlaceProvisionalPoint(uv);
            } else {
                doc->UpdateHighlightInViews();
                doc->UpdateViews();
            }
            // The prompt line says what the next click does with what was typed.
            const bool typed = std::any_of(v, v + 8, [](double value) { return IsSet(value); });
            if (typed && doc->GetMainFrame() != nullptr)
                doc->GetMainFrame()->ShowPrompt(kStrTypedPointPrompt);
        } else if (editing) {
            doc->BeginUndoStep();
            // Used only where v[6] is known to be set; without a typed angle this number means
            // nothing.
            const double angle = v[6] * kPi / 180.0;
            for (int k = 0; k < doc->GetEntityCount(); ++k) {
                CEntite* e = doc->GetEntity(k);
                if (e == nullptr || e->GetType() <= 0 || e->GetSelectionState() != 2 ||
                    e->GetHandleSet()->GetCount() == 0)
                    continue;
                doc->KeepUndoCopy(k);
                std::vector<EntityHandle>& hs = e->GetHandleSet()->handles;
                // All references are read before any handle moves, so a handle beside an already
                // moved anchor still measures from the anchor's old place.
                std::vector<std::array<double, 3>> refs(hs.size());
                for (size_t h = 0; h < hs.size(); ++h)
                    HandleReference(*e, static_cast<int>(h), refs[h].data());
                for (size_t h = 0; h < hs.size(); ++h) {
                    if (hs[h].mark <= 0)
                        continue;
                    const double* ref = refs[h].data();
                    double t[3];
                    for (int a = 0; a < 3; ++a) {
                        t[a] = IsSet(v[a]) ? v[a] : IsSet(v[3 + a]) ? ref[a] : kNoConstraintValue;
                        if (IsSet(t[a]) && IsSet(v[3 + a]))
                            t[a] += v[3 + a];
                    }
                    double d[3] = {0.0, 0.0, 0.0};
                    if (IsSet(t[0]) && IsSet(t[1])) {
                        // X and Y are both known here, so a typed angle and distance are ignored.
                        d[0] = t[0] - ref[0], d[1] = t[1] - ref[1];
                    } else if (!IsSet(t[0]) && !IsSet(t[1])) {
                        if (IsSet(v[6]) && IsSet(v[7]))
                            d[0] = v[7] * std::cos(angle), d[1] = v[7] * std::sin(angle);
                    } else if (IsSet(t[1])) {
                        // With Y alone known, X follows from the angle: 10 up at 45 degrees also
                        // goes 10 along X. Near 0 or 180 degrees the line is too flat to divide by
                        // its tangent, and X stays.
                        d[1] = t[1] - ref[1];
                        if (IsSet(v[6]) && std::fabs(std::sin(angle)) > 0.001)
                            d[0] = d[1] / std::tan(angle);
                    } else {
                        // The mirror case, with X known: Y follows from the tangent, except near
                        // the vertical, where it grows without limit and Y stays.
                        d[0] = t[0] - ref[0];
                        if (IsSet(v[6]) && std::fabs(std::cos(angle)) > 0.001)
                            d[1] = std::tan(angle) * d[0];
                    }
                    // Z takes no part in the angle and distance; it moves only by its own entry.
                    if (IsSet(t[2]))
                        d[2] = t[2] - ref[2];
                    hs[h].x += d[0], hs[h].y += d[1], hs[h].z += d[2];
                }
                e->ApplyHandles();
                e->ComputeExtents();
                doc->UpdateEntityInViews(k);
            }
            doc->SetModifiedFlag();
            RefreshAll();
            ClearEntries(s);
        }
    }
    // Runs after a cancelled dialog as well, so the handle position filled in above is not left
    // behind. Modes numbered 10 and up keep their entries.
    if (s.mode < 10)
        ClearEntries(s);
    return 0;
}

}  // namespace velmar
