// The view's zoom commands with their history, the shaded and machined-trace
// toggles and the arrow-key moves.
#include "editor/app/ViewCore.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/Entite.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace velmar {

namespace {

// Smallest width or height, in world units, that OnZoomIn leaves.
constexpr double kMinZoomSize = 0.02;

}  // namespace

int ViewCore::PushZoomHistory(double xmin, double xmax, double ymin, double ymax)
{
    // When the history is full, the oldest window is dropped by shifting the rest down one place,
    // so m_historyCount is again the index of a free slot.
    if (m_historyCount >= kZoomHistorySize) {
        std::copy(m_history.begin() + 1, m_history.end(), m_history.begin());
        m_historyCount = kZoomHistorySize - 1;
    }
    m_history[static_cast<size_t>(m_historyCount)] = {xmin, xmax, ymin, ymax};
    ++m_historyCount;
    return 0;
}

// Installs a window as it is given, without adjusting its proportions or touching the history:
// callers push the old window first. The window is stored even if the GL context cannot be made
// current.
void ViewCore::ApplyZoomWindow(const WorldWindow& w)
{
    m_window = w;
    if (MakeCurrent()) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(w.xmin, w.xmax, w.ymin, w.ymax, 0.0, 10000.0);
        glMatrixMode(GL_MODELVIEW);
        ReleaseCurrent();
    }
    // An explicit window replaces any page fit still waiting from OnZoomPage.
    m_fitPending = false;
    BuildAxisTriadList();
    Redraw();
    // Only view types 0 to 2 lie in a coordinate plane the rulers can measure.
    if (m_rulersShown && m_viewType >= 0 && m_viewType <= 2)
        UpdateRulerRanges();
}

namespace {

// The drawing's extent in the plane of a view type: the stock and every entity.
struct PlaneBox {
    double umin = 0.0, umax = 0.0, vmin = 0.0, vmax = 0.0;
};

}  // namespace

// The centre of the stock alone, entities not counted. The four-part view is treated as XY.
void ViewCore::DrawingCentre(double centre[2]) const
{
    double page[4];
    StockPageRect(m_viewType == kViewFour ? kViewXY : m_viewType, page);
    centre[0] = (page[0] + page[1]) / 2.0;
    centre[1] = (page[2] + page[3]) / 2.0;
}

// Largest window side OnZoomOut may reach: a hundred times the larger side of the box around stock
// and entities. A stock of 300 by 200 with an entity widening it to 400 gives 40000.
double ViewCore::MaxWindowSpan() const
{
    const int type = m_viewType == kViewFour ? kViewXY : m_viewType;
    double page[4];
    StockPageRect(type, page);
    PlaneBox box{page[0], page[1], page[2], page[3]};
    if (m_doc != nullptr) {
        for (int i = 0; i < m_doc->GetEntityCount(); ++i) {
            const CEntite* e = m_doc->GetEntity(i);
            if (e == nullptr || e->GetType() <= 0)
                continue;
            const double* x = e->GetExtents();
            // Each bit of c picks the low or high bound of one axis, so c = 5 is the corner xmax,
            // ymin, zmax. All eight corners are projected because in a turned view any of them may
            // be outermost.
            for (int c = 0; c < 8; ++c) {
                const double p[3] = {x[(c & 1) ? 1 : 0], x[(c & 2) ? 3 : 2], x[(c & 4) ? 5 : 4]};
                double u, v;
                ProjectToPlane(type, p, u, v);
                // One corner that is not finite would otherwise spoil the limit for the whole
                // drawing.
                if (!std::isfinite(u) || !std::isfinite(v))
                    continue;
                box.umin = std::min(box.umin, u), box.umax = std::max(box.umax, u);
                box.vmin = std::min(box.vmin, v), box.vmax = std::max(box.vmax, v);
            }
        }
    }
    // A drawing of nothing still gets a window of a hundred millimetres.
    const double extent = std::max({box.umax - box.umin, box.vmax - box.vmin, 1.0});
    return 100.0 * extent;
}

void ViewCore::OnZoomPage()
{
    m_fitPending = true;
    SetupProjection(0, 0, m_clientWidth, m_clientHeight, m_viewType);
    Redraw();
}

// Swaps the current window with the last one stored. With A and B stored and C on screen, the
// history becomes A, C and B is shown; a second call brings C back.
void ViewCore::OnZoomPrevious()
{
    if (m_historyCount == 0)
        return;
    // Copied by value, since the push that follows writes into the slot just freed.
    const WorldWindow entry = m_history[static_cast<size_t>(--m_historyCount)];
    PushZoomHistory(m_window.xmin, m_window.xmax, m_window.ymin, m_window.ymax);
    const double w = std::max(m_clientWidth - m_rulerThickness, 1);
    const double h = std::max(m_clientHeight - m_rulerThickness, 1);
    const double ex = entry.xmax - entry.xmin, ey = entry.ymax - entry.ymin;
    // World units per pixel, taken from the tighter direction so that the whole entry fits a
    // client area whose shape may have changed. An entry of 100 by 50 on 500 by 500 pixels gives
    // 0.2, and the height grows by 25 on both sides.
    double s;
    if (!(ex > 0.0) && !(ey > 0.0))
        s = 1.0;
    else if (!(ex > 0.0))
        s = ey / h;
    else if (!(ey > 0.0))
        s = ex / w;
    else
        s = (h / ey < w / ex) ? ey / h : ex / w;
    const double dx = (w * s - ex) / 2.0, dy = (h * s - ey) / 2.0;
    ApplyZoomWindow({entry.xmin - dx, entry.xmax + dx, entry.ymin - dy, entry.ymax + dy});
}

void ViewCore::OnZoomSelection()
{
    if (m_viewType == kViewFour || m_doc == nullptr)
        return;
    const int mode = m_doc->m_interaction.mode;
    double box[6];  // xmin, xmax, ymin, ymax, zmin, zmax
    // The selection comes first; the entity under point editing is used in its own mode, or in
    // zoom-window mode when nothing is selected.
    if ((mode == kModeSelection || mode == kModeZoomWindow) && m_doc->m_selectedCount >= 1) {
        std::copy(m_doc->m_selectionExtents, m_doc->m_selectionExtents + 6, box);
    } else if ((mode == kModePointEdit || mode == kModeZoomWindow) &&
               m_doc->m_interaction.pointEditIndex >= 0 &&
               m_doc->GetEntity(m_doc->m_interaction.pointEditIndex) != nullptr) {
        const double* e = m_doc->GetEntity(m_doc->m_interaction.pointEditIndex)->GetExtents();
        std::copy(e, e + 6, box);
    } else {
        return;
    }
    // Pushed only once there is a box to show, so a command that does nothing leaves the history
    // alone.
    PushZoomHistory(m_window.xmin, m_window.xmax, m_window.ymin, m_window.ymax);
    double rect[4];
    switch (m_viewType) {
    case kViewXY:
        rect[0] = box[0], rect[1] = box[1], rect[2] = box[2], rect[3] = box[3];
        break;
    case kViewXZ:
        rect[0] = box[0], rect[1] = box[1], rect[2] = box[4], rect[3] = box[5];
        break;
    case kViewYZ:
        // This view shows -y horizontally, so the bounds change sign and trade places: y from 10
        // to 30 becomes -30 to -10.
        rect[0] = -box[3], rect[1] = -box[2], rect[2] = box[4], rect[3] = box[5];
        break;
    default:
        // Starts inside out, so that the first projected corner replaces all four bounds.
        rect[0] = rect[2] = 1e10;
        rect[1] = rect[3] = -1e10;
        for (int c = 0; c < 8; ++c) {
            const double p[3] = {box[(c & 1) ? 1 : 0], box[(c & 2) ? 3 : 2], box[(c & 4) ? 5 : 4]};
            double u, v;
            ProjectToPlane(kViewPerspective, p, u, v);
            rect[0] = std::min(rect[0], u), rect[1] = std::max(rect[1], u);
            rect[2] = std::min(rect[2], v), rect[3] = std::max(rect[3], v);
        }
        break;
    }
    const double m = kFitMargin;
    // The margin is in pixels, taken off both sides here and turned back into world units by m * s
    // below.
    const double w = std::max(m_clientWidth - m_rulerThickness - 2 * m, 1.0);
    const double h = std::max(m_clientHeight - m_rulerThickness - 2 * m, 1.0);
    const double ex = rect[1] - rect[0], ey = rect[3] - rect[2];
    // A box of zero extent (one point) leaves the scale to the minimum padding below.
    double s = 0.0;
    if (ex > 0.0 && ey > 0.0)
        s = (h / ey < w / ex) ? ey / h : ex / w;
    else if (ex > 0.0)
        s = ex / w;
    else if (ey > 0.0)
        s = ey / h;
    // Margin plus whatever centres the box in the direction with room to spare. The minimum of 1
    // gives a single point a window of 2 by 2.
    const double padX = std::max(m * s + (s * w - ex) / 2.0, 1.0);
    const double padY = std::max(m * s + (s * h - ey) / 2.0, 1.0);
    WorldWindow nw{rect[0] - padX, rect[1] + padX, rect[2] - padY, rect[3] + padY};
    ApplyZoomWindow(nw);
}

void ViewCore::OnZoomIn(int px, int py)
{
    const int r = m_rulerThickness;
    const double ow = m_window.xmax - m_window.xmin, oh = m_window.ymax - m_window.ymin;
    const double sx = ow / std::max(m_clientWidth - r, 1);
    const double sy = oh / std::max(m_clientHeight - r, 1);
    // Turns the clicked pixel into a world point. The ruler strip is skipped on the left, and y is
    // counted from the bottom because world y grows upwards.
    const double cx = (px - r) * sx + m_window.xmin;
    const double cy = (m_clientHeight - py) * sy + m_window.ymin;
    PushZoomHistory(m_window.xmin, m_window.xmax, m_window.ymin, m_window.ymax);
    // Half the old size, centred on the click: a width of 100 clicked at 40 becomes 15 to 65.
    WorldWindow nw{cx - ow / 4.0, cx + ow / 4.0, cy - oh / 4.0, cy + oh / 4.0};
    auto atLeast = [](double& lo, double& hi) {
        if (hi - lo < kMinZoomSize) {
            const double mid = (lo + hi) / 2.0;
            lo = mid - kMinZoomSize / 2.0, hi = mid + kMinZoomSize / 2.0;
        }
    };
    atLeast(nw.xmin, nw.xmax);
    atLeast(nw.ymin, nw.ymax);
    const double nwid = nw.xmax - nw.xmin, nhei = nw.ymax - nw.ymin;
    if (ow > 0.0 && oh > 0.0) {
        // The minimum size may have stretched one side, so the other is widened to restore the old
        // proportions. From 0.06 by 0.03, halving gives 0.03 by 0.015, the minimum makes the
        // height 0.02, and the width becomes 0.04.
        if (nhei / nwid < oh / ow) {
            const double H = nwid * oh / ow, mid = (nw.ymin + nw.ymax) / 2.0;
            nw.ymin = mid - H / 2.0, nw.ymax = mid + H / 2.0;
        } else {
            const double W = nhei * ow / oh, mid = (nw.xmin + nw.xmax) / 2.0;
            nw.xmin = mid - W / 2.0, nw.xmax = mid + W / 2.0;
        }
    }
    ApplyZoomWindow(nw);
}

void ViewCore::OnZoomOut(int px, int py)
{
    const int r = m_rulerThickness;
    const double ow = m_window.xmax - m_window.xmin, oh = m_window.ymax - m_window.ymin;
    const double sx = ow / std::max(m_clientWidth - r, 1);
    const double sy = oh / std::max(m_clientHeight - r, 1);
    const double cx = (px - r) * sx + m_window.xmin;
    const double cy = (m_clientHeight - py) * sy + m_window.ymin;
    // Zooming out stops at the largest window, centred no farther from the
    // drawing than half of it, so the view never turns empty or infinite.
    const double span = MaxWindowSpan();
    double f = 2.0;
    // The factor shrinks so that the longer side ends exactly at the limit: with a span of 10000,
    // a window of 8000 is enlarged by 1.25 and not 2.
    if (std::max(ow, oh) * f > span)
        f = std::max(ow, oh) > 0.0 ? span / std::max(ow, oh) : 1.0;
    if (!(f > 1.0) || !std::isfinite(cx) || !std::isfinite(cy))
        return;  // already the largest window: nothing to zoom, nothing to keep
    const double hw = ow * f / 2.0, hh = oh * f / 2.0;
    double centre[2];
    DrawingCentre(centre);
    // The span is at least 100, so the lower bound stays below the upper one, as std::clamp
    // requires.
    const double ncx = std::clamp(cx, centre[0] - span / 2.0, centre[0] + span / 2.0);
    const double ncy = std::clamp(cy, centre[1] - span / 2.0, centre[1] + span / 2.0);
    PushZoomHistory(m_window.xmin, m_window.xmax, m_window.ymin, m_window.ymax);
    ApplyZoomWindow({ncx - hw, ncx + hw, ncy - hh, ncy + hh});
}

void ViewCore::OnRealisticView()
{
    m_shaded = !m_shaded;
    // The lists are rebuilt between the change of flag and the redraw, so that the redraw uses the
    // new ones.
    RebuildAllEntityLists();
    Redraw();
}

void ViewCore::OnToggleMachinedTrace()
{
    m_machinedTrace = !m_machinedTrace;
    RebuildAllEntityLists();
    Redraw();
}

void ViewCore::OnNudge(int key)
{
    if (m_doc == nullptr)
        return;
    // Left unset here and read only when ComputeNudge returns true, so a key it refuses moves
    // nothing.
    double d[3];
    if (ComputeNudge(m_viewType, key, m_doc->GetGridStep(), d))
        m_doc->MoveSelection(d[0], d[1], d[2]);
}

}  // namespace velmar
