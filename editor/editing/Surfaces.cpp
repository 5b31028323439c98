// The surfaces built from profiles: revolution, linear extrusion, loft and
// the extrusion along a guide curve. Every grid is computed before the
// drawing is touched, so that a construction that cannot be built leaves the
// drawing and the undo history as they were.
#include "editor/document/CaoDoc.h"
#include "editor/editing/EditFrame.h"
#include "editor/editing/SmallDialogs.h"
#include "editor/editing/SurfaceGeometry.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/CurveTools.h"
#include "editor/entities/Entite.h"
#include "editor/entities/SurfaceBezier.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

using editing::RunCommandFrame;

// "Sélection invalide pour cette opération"
constexpr int kMsgInvalidSelection = 30098;
constexpr double kZero = 1e-10;
constexpr double kSixtyDegrees = 1.0471975511965967;
constexpr double kDegToRad = 0.017453292519943295;

struct Grid {
    int nu = 0;
    int nv = 0;
    std::vector<double> points;
};

bool IsCurveProfile(const CEntite* e)
{
    if (e == nullptr)
        return false;
    const int t = e->GetType();
    return t == kEntPolyligne || t == kEntCourbeBezier || t == kEntArcCercle;
}

// The cubic Bezier control polygon of an entity (3k + 1 points); empty when
// it has none.
std::vector<double> ControlPolygon(CEntite* e)
{
    CDiscretisation d;
    if (e == nullptr || e->ToBezier(d) < 1 || d.count < 1 || (d.count - 1) % 3 != 0)
        return {};
    return std::vector<double>(d.points.begin(), d.points.begin() + 3 * static_cast<size_t>(d.count));
}

// The selected polylines, curves and arcs, by increasing index.
std::vector<int> SelectedCurveProfiles(const CCaoDoc& doc)
{
    std::vector<int> out;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e != nullptr && e->GetSelectionState() == 1 && IsCurveProfile(e))
            out.push_back(i);
    }
    return out;
}

// Adds the grids as new Bezier surfaces in one undo step and returns to
// selection mode. Without a grid no step is taken: an undo step that changes
// nothing would make the next undo look as if it did not work.
int AddSurfaces(CCaoDoc& doc, const std::vector<Grid>& grids)
{
    if (grids.empty()) {
        doc.SetInteractionMode(kModeSelection);
        return 0;
    }
    const int r = RunCommandFrame(doc, [&] {
        for (const Grid& g : grids) {
            auto s = std::make_unique<CSurfaceBezier>();
            s->SetControlGrid(g.nu, g.nv, g.points.data());
            s->ComputeExtents();
            doc.AddEntity(std::move(s));
        }
        return 0;
    });
    doc.SetInteractionMode(kModeSelection);
    return r;
}

// The control points of a unit arc from 0 to angle (radians, either sign),
// as (cos, sin) pairs: one cubic piece per started 60 degrees.
std::vector<double> UnitArc(double angle)
{
    const int k = std::max(1, static_cast<int>(std::trunc(std::fabs(angle) / kSixtyDegrees + 1.0)));
    const double q = angle / k;
    // The handle that puts each piece's midpoint on the circle: the closest
    // cubic to an arc, within 2e-5 of the radius for a 60 degree piece.
    const double h = 4.0 / 3.0 * std::tan(q / 4.0);
    const double s = std::atan(h);
    const double len = std::sqrt(1.0 + h * h);
    std::vector<double> out;
    auto put = [&](double a, double r) {
        out.push_back(r * std::cos(a));
        out.push_back(r * std::sin(a));
    };
    for (int j = 0; j < k; ++j) {
        put(j * q, 1.0);
        put(j * q + s, len);
        put((j + 1) * q - s, len);
    }
    put(angle, 1.0);
    return out;
}

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One grid of the revolution of a control polygon about the axis through a
// along the unit direction d.
Grid RevolveProfile(const std::vector<double>& q, const double a[3], const double d[3],
                    const std::vector<double>& arc)
{
    Grid g;
    g.nu = static_cast<int>(q.size() / 3);
    g.nv = static_cast<int>(arc.size() / 2);
    g.points.reserve(3 * static_cast<size_t>(g.nu) * g.nv);
    for (int i = 0; i < g.nu; ++i) {
        const double* p = &q[3 * static_cast<size_t>(i)];
        const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        const double t = Dot(ap, d);
        const double f[3] = {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
        double x[3] = {p[0] - f[0], p[1] - f[1], p[2] - f[2]};
        const double r = std::sqrt(Dot(x, x));
        double y[3] = {0.0, 0.0, 0.0};
        if (r > kZero) {
            for (double& c : x)
                c /= r;
            y[0] = d[1] * x[2] - d[2] * x[1];
            y[1] = d[2] * x[0] - d[0] * x[2];
            y[2] = d[0] * x[1] - d[1] * x[0];
        }
        // A point on the axis stays where it is: its grid line is m copies of the foot.
        const double rr = r > kZero ? r : 0.0;
        for (int j = 0; j < g.nv; ++j) {
            const double c = arc[2 * static_cast<size_t>(j)] * rr, s = arc[2 * static_cast<size_t>(j) + 1] * rr;
            for (int k = 0; k < 3; ++k)
                g.points.push_back(f[k] + c * x[k] + s * y[k]);
        }
    }
    return g;
}

// The loft grid through the profiles (control polygons already oriented);
// false when a fit does not give one cubic piece per gap.
bool LoftGrid(const std::vector<std::vector<double>>& profiles, Grid& g)
{
    const int n = static_cast<int>(profiles.size());
    if (n < 2)
        return false;
    std::vector<int> segments;
    for (const auto& p : profiles)
        segments.push_back(static_cast<int>(p.size() / 3 - 1) / 3);
    const std::vector<double> knots = editing::LoftKnots(segments);
    const int k = static_cast<int>(knots.size());
    if (k < 2)
        return false;
    g.nu = 3 * (k - 1) + 1;
    g.nv = 3 * (n - 1) + 1;
    g.points.assign(3 * static_cast<size_t>(g.nu) * g.nv, 0.0);
    auto at = [&](int line, int column) { return &g.points[3 * (static_cast<size_t>(line) * g.nv + column)]; };
    // Every profile re-cut at the common knots fills its grid column.
    for (int i = 0; i < n; ++i) {
        const std::vector<double>& q = profiles[static_cast<size_t>(i)];
        const int count = static_cast<int>(q.size() / 3);
        const double s = segments[static_cast<size_t>(i)];
        for (int c = 0; c + 1 < k; ++c) {
            const auto piece = ExtractBezierPiece(count, q.data(), s * knots[static_cast<size_t>(c)],
                                                  s * knots[static_cast<size_t>(c) + 1]);
            if (!piece || piece->GetPointCount() != 4)
                return false;
            const double* pts = piece->GetPoints();
            for (int b = 0; b < 4; ++b)
                std::copy(pts + 3 * b, pts + 3 * b + 3, at(3 * c + b, 3 * i));
        }
    }
    // Lines on the knots: smooth curves through the profiles' anchors.
    std::vector<double> anchors(3 * static_cast<size_t>(n));
    std::vector<double> fitted(3 * static_cast<size_t>(3 * n - 2));
    for (int c = 0; c < k; ++c) {
        for (int i = 0; i < n; ++i)
            std::copy(at(3 * c, 3 * i), at(3 * c, 3 * i) + 3, &anchors[3 * static_cast<size_t>(i)]);
        if (FitBezierThroughPoints(n, anchors.data(), fitted.data()) != g.nv)
            return false;
        std::copy(fitted.begin(), fitted.end(), at(3 * c, 0));
    }
    editing::ApplyParallelogramRule(g.points, g.nu, g.nv);
    return true;
}

}  // namespace

int CCaoDoc::BuildRevolutionSurface()
{
    const InteractionState& s = m_interaction;
    const std::vector<double> arc = UnitArc(m_surfaceMemory.revolutionAngle * kDegToRad);
    std::vector<Grid> grids;
    for (int index : SelectedCurveProfiles(*this)) {
        const std::vector<double> q = ControlPolygon(GetEntity(index));
        if (!q.empty())
            grids.push_back(RevolveProfile(q, s.revolutionPoint, s.revolutionAxis, arc));
    }
    return AddSurfaces(*this, grids);
}

int CCaoDoc::BuildExtrudedSurface()
{
    const double* v = m_interaction.extrusionVector;
    std::vector<Grid> grids;
    for (int index : SelectedCurveProfiles(*this)) {
        const std::vector<double> q = ControlPolygon(GetEntity(index));
        if (q.empty())
            continue;
        Grid g;
        g.nu = static_cast<int>(q.size() / 3);
        g.nv = 4;
        for (int i = 0; i < g.nu; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 3; ++k)
                    g.points.push_back(q[3 * static_cast<size_t>(i) + k] + j * v[k] / 3.0);
        grids.push_back(std::move(g));
    }
    return AddSurfaces(*this, grids);
}

int CCaoDoc::BuildLoftedSurface()
{
    const InteractionState& s = m_interaction;
    std::vector<std::vector<double>> profiles;
    bool usable = s.loftProfiles.size() == s.loftDirections.size();
    for (size_t i = 0; usable && i < s.loftProfiles.size(); ++i) {
        CEntite* e = GetEntity(s.loftProfiles[i]);
        usable = e != nullptr && (e->GetType() == kEntPoint || IsCurveProfile(e));
        std::vector<double> q = usable ? ControlPolygon(e) : std::vector<double>{};
        usable = usable && !q.empty();
        if (usable && s.loftDirections[i] < 0)
            for (size_t a = 0, b = q.size() - 3; a < b; a += 3, b -= 3)
                std::swap_ranges(q.begin() + static_cast<long>(a), q.begin() + static_cast<long>(a) + 3,
                                 q.begin() + static_cast<long>(b));
        profiles.push_back(std::move(q));
    }
    Grid g;
    if (!usable || !LoftGrid(profiles, g)) {
        ShowMessage(kMsgInvalidSelection, kMbOk, LoadText(kMsgInvalidSelection));
        return -1;
    }
    return AddSurfaces(*this, {g});
}

int CCaoDoc::BuildGuideExtrusion()
{
    InteractionState& s = m_interaction;
    std::vector<double> guide = ControlPolygon(GetEntity(s.extrusionGuideCurve));
    if (guide.size() < 6) {
        ShowMessage(kMsgInvalidSelection, kMbOk, LoadText(kMsgInvalidSelection));
        return -1;
    }
    const int g = static_cast<int>(guide.size() / 3);
    const double* o = s.guideAnchor;
    std::vector<int> profiles;
    for (int index : m_surfaceMemory.guideProfiles)
        if (IsCurveProfile(GetEntity(index)))
            profiles.push_back(index);
    int direction = s.extrusionGuideDirection < 0 ? -1 : 1;
    // The active view (the one with the keyboard focus, else the first)
    // shows the preview in space.
    IDocView* active = GetViews().empty() ? nullptr : GetViews().front();
    for (IDocView* v : GetViews())
        if (v->HasKeyboardFocus())
            active = v;
    if (active != nullptr)
        active->ShowUnshadedPerspective();

    // The preview: the profiles stood at the start of the guide until the
    // user accepts their orientation. It is taken away without an undo step,
    // so that it costs none of the undo levels the user has.
    for (;;) {
        const double* e = direction > 0 ? &guide[0] : &guide[3 * static_cast<size_t>(g - 1)];
        const double* e2 = direction > 0 ? &guide[3] : &guide[3 * static_cast<size_t>(g - 2)];
        double t[3] = {e2[0] - e[0], e2[1] - e[1], e2[2] - e[2]};
        const double len = std::sqrt(Dot(t, t));
        if (len > 0.0)
            for (double& c : t)
                c /= len;
        const int count = GetEntityCount();
        const int nextId = GetProperties().nextId;
        const bool modified = IsModified();
        const int lastCreated = s.lastCreatedIndex;
        const int suspended = m_viewRedrawSuspended;
        m_viewRedrawSuspended = 1;
        for (int index : profiles) {
            std::vector<double> q = ControlPolygon(GetEntity(index));
            if (q.empty())
                continue;
            for (size_t b = 0; b < q.size(); b += 3) {
                const double dx = q[b] - o[0], dy = q[b + 1] - o[1], dz = o[2] - q[b + 2];
                q[b] = e[0] + dx * t[1] + dz * t[0];
                q[b + 1] = e[1] - dx * t[0] + dz * t[1];
                q[b + 2] = e[2] + dy;
            }
            auto curve = std::make_unique<CCourbeBezier>();
            curve->SetControlPoints(static_cast<int>(q.size() / 3), q.data());
            curve->ComputeExtents();
            curve->ToggleSelection(1);
            AddEntity(std::move(curve));
        }
        m_viewRedrawSuspended = suspended;
        UpdateViews();
        CDlgOrientationProfil dlg;
        const int answer = dlg.DoModal();
        for (int i = GetEntityCount() - 1; i >= count; --i)
            GetEntities().Release(i);
        GetEntities().SetCount(count);
        GetProperties().nextId = nextId;
        SetModifiedFlag(modified);
        s.lastCreatedIndex = lastCreated;
        UpdateViews();
        if (answer == kOrientationNo) {
            direction = -direction;
            continue;
        }
        if (answer != ui::IDOK) {
            if (active != nullptr)
                active->ShowTopView();
            return -1;
        }
        break;
    }

    if (direction < 0)
        for (int a = 0, b = g - 1; a < b; ++a, --b)
            std::swap_ranges(guide.begin() + 3 * a, guide.begin() + 3 * a + 3, guide.begin() + 3 * b);
    std::vector<Grid> grids;
    for (int index : profiles) {
        std::vector<double> q = ControlPolygon(GetEntity(index));
        if (q.empty())
            continue;
        // Sideways, along the guide, height.
        std::vector<double> local;
        for (size_t b = 0; b < q.size(); b += 3) {
            local.push_back(q[b] - o[0]);
            local.push_back(-(q[b + 2] - o[2]));
            local.push_back(q[b + 1] - o[1]);
        }
        Grid grid;
        grid.nu = static_cast<int>(q.size() / 3);
        grid.nv = editing::SweepProfileAlongCurve(grid.nu, local.data(), g, guide.data(), grid.points);
        if (grid.nv <= 0) {
            ShowMessage(kMsgInvalidSelection, kMbOk, LoadText(kMsgInvalidSelection));
            return -1;
        }
        grids.push_back(std::move(grid));
    }
    return AddSurfaces(*this, grids);
}
