// Intersection points and incision: where the selected curves cross the
// others, marked with points or cut into pieces.
#include "editor/editing/CurveCutting.h"
#include "editor/editing/CurvePieces.h"
#include "editor/editing/EditFrame.h"
#include "editor/editing/SmallDialogs.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Entite.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace editing;

namespace {

// Finds where selected curves cross unselected ones and either drops a point entity on each
// crossing or cuts the curves there. Both commands use the same filters and tolerance,
// m_segmentationStep. For cutting, CutEntities gathers the crossings of one curve with the others,
// MergeCutPoints puts them in order along that curve, and SplitEntityAtPoints hands them to the
// routine for its type. Each routine returns the number of pieces it added. Zero means the curve
// stays as it is; a curve with pieces is deleted once all curves have been handled.
constexpr double kZero = 1e-10;
constexpr double kRadToDeg = 57.29577951308238;
constexpr int kMsgNoSelection = 247;
constexpr int kMsgNoUnselected = 248;

// Type 0 stands in for a null pointer, so nothing is dereferenced here.
bool IsCurve(const CEntite* e)
{
    const int t = e == nullptr ? 0 : e->GetType();
    return t == kEntPolyligne || t == kEntCourbeBezier || t == kEntArcCercle;
}

// A curve that may cut or be cut: not locked, shown, on a visible layer
// (the group's layer for a member of a group).
bool Usable(const CCaoDoc& doc, int i)
{
    const CEntite* e = doc.GetEntity(i);
    if (!IsCurve(e) || e->IsLocked() || !e->IsVisible())
        return false;
    // Locking and visibility come from the entity itself; only the layer is taken from the
    // outermost holder. A negative index means there is no holder.
    const int holder = TopHolderOf(doc, i);
    const int layer = holder >= 0 ? doc.GetEntity(holder)->GetLayer() : e->GetLayer();
    return doc.IsLayerVisible(layer);
}

// Boxes apart by more than the tolerance in XY cannot cross.
bool BoxesMeet(const CEntite& a, const CEntite& b, double tol)
{
    const double* p = a.GetExtents();
    const double* q = b.GetExtents();
    // The extents are used as min X, max X, min Y, max Y. With a tolerance of 0.1, X ranges 0..10
    // and 10.05..20 still meet, because 10.05 <= 10.1. Z is left out, so this only rules pairs
    // out; the real crossing test comes later.
    return p[0] <= q[1] + tol && q[0] <= p[1] + tol && p[2] <= q[3] + tol && q[2] <= p[3] + tol;
}

// Compares axis by axis, not by distance: the tolerance is a cube around the point, not a sphere.
bool Near(const double* p, const IntersectionPoint& c, double tol)
{
    return std::fabs(p[0] - c.x) <= tol && std::fabs(p[1] - c.y) <= tol && std::fabs(p[2] - c.z) <= tol;
}

// The cut points that are not at the curve's ends.
std::vector<IntersectionPoint> InnerCuts(const std::vector<IntersectionPoint>& cuts, const double* first,
                                         const double* last, double tol)
{
    std::vector<IntersectionPoint> out;
    // A cut at an end would separate nothing from the curve. The order of the remaining cuts is
    // kept, which the split routines depend on.
    for (const IntersectionPoint& c : cuts)
        if (!Near(first, c, tol) && !Near(last, c, tol))
            out.push_back(c);
    return out;
}

// Walks the vertices once, with k moving forward across all pieces, and closes each piece with the
// cut point that ends it. The cuts must be sorted by t, and t must be on the same scale as the
// vertex parameters in L.
int SplitPolyline(CCaoDoc& doc, int index, const std::vector<IntersectionPoint>& all,
                  const std::function<int(std::unique_ptr<CEntite>)>& add)
{
    const double tol = doc.m_segmentationStep;
    CDiscretisation d;
    if (doc.GetEntity(index)->Discretize(tol, d, 0.0) < 0 || d.count < 2)
        return 0;
    const int m = d.count;
    const double* V = d.points.data();
    const std::vector<double>& L = d.params;
    const double* vLast = V + 3 * (m - 1);
    // On a closed curve the first vertex is not a real end, so a cut there counts like the others
    // and the end filter is skipped.
    const bool closed = std::hypot(V[0] - vLast[0], V[1] - vLast[1], V[2] - vLast[2]) <= tol;
    const std::vector<IntersectionPoint> c = closed ? all : InnerCuts(all, V, vLast, tol);
    const int K = static_cast<int>(c.size());
    if (K == 0)
        return 0;
    int added = 0;
    int k = 0;
    // K cuts bound K + 1 stretches: piece 0 ends at the first cut and piece K starts at the last
    // one.
    for (int piece = 0; piece <= K; ++piece) {
        std::vector<double> pts;
        double lastTaken = -std::numeric_limits<double>::infinity();
        auto takeCut = [&](const IntersectionPoint& p) { pts.insert(pts.end(), {p.x, p.y, p.z}); };
        // If vertex k lies on the cut that starts this piece, the loop below takes that vertex
        // itself. Adding the cut too would give two points in the same place.
        if (piece > 0 && !(k < m && std::fabs(L[k] - c[piece - 1].t) < kZero))
            takeCut(c[piece - 1]);
        // The last piece has no cut to stop at, so it takes all the vertices that are left.
        while (k < m && (piece == K || L[k] < c[piece].t)) {
            pts.insert(pts.end(), V + 3 * k, V + 3 * k + 3);
            lastTaken = L[k];
            ++k;
        }
        if (piece < K) {
            // Skips the cut when the vertex just taken already lies on it. The starting value of
            // minus infinity makes the difference infinite, so the cut is added when no vertex was
            // taken.
            if (!(c[piece].t - lastTaken < kZero))
                takeCut(c[piece]);
        } else if (closed) {
            // The last piece runs across the closing point up to the first cut.
            lastTaken = -std::numeric_limits<double>::infinity();
            // Starts at 1 because vertex 0 coincides with the last vertex, which is already in the
            // piece.
            for (int j = 1; j < m && L[j] < c[0].t; ++j) {
                pts.insert(pts.end(), V + 3 * j, V + 3 * j + 3);
                lastTaken = L[j];
            }
            if (!(c[0].t - lastTaken < kZero))
                takeCut(c[0]);
        }
        // On a closed curve this stretch, from the closing point to the first cut, belongs to the
        // last piece. It still has to be walked so that k moves past its vertices. With cuts at
        // 0.5 and 2.5 and vertices at 0, 1, 2, 3, 4, the pieces run 0.5 to 2.5, and 2.5 through 4
        // back to 0.5.
        if (closed && piece == 0)
            continue;
        const int n = static_cast<int>(pts.size() / 3);
        if (n < 2)
            continue;
        const double* f = pts.data();
        const double* l = pts.data() + 3 * (n - 1);
        // A piece whose ends meet is not added. A closed curve with a single cut gives just such a
        // piece, so it returns 0 and stays uncut.
        const bool distinct =
            std::fabs(f[0] - l[0]) > tol || std::fabs(f[1] - l[1]) > tol || std::fabs(f[2] - l[2]) > tol;
        const auto at = [tol](const double* p, const double* q) {
            return std::fabs(p[0] - q[0]) <= tol && std::fabs(p[1] - q[1]) <= tol && std::fabs(p[2] - q[2]) <= tol;
        };
        // A piece reaching from the first vertex to the last would only repeat the source curve.
        const bool whole = at(f, V) && at(l, vLast);
        if (!distinct || whole)
            continue;
        auto poly = std::make_unique<CPolyligne>();
        poly->SetPoints(n, pts.data());
        added += add(std::move(poly)) >= 0 ? 1 : 0;
    }
    return added;
}

int SplitBezier(const CCourbeBezier& curve, const std::vector<IntersectionPoint>& all, double tol,
                const std::function<int(std::unique_ptr<CEntite>)>& add)
{
    const int n = curve.GetPointCount();
    if (n < 4)
        return 0;
    const double* p = curve.GetPoints();
    const std::vector<IntersectionPoint> c = InnerCuts(all, p, p + 3 * (n - 1), tol);
    if (c.empty())
        return 0;
    std::vector<double> t{0.0};
    for (const IntersectionPoint& cut : c)
        t.push_back(cut.t);
    // The parameter counts cubic segments, each adding three points after the first: 4 points end
    // at t = 1, 7 points at t = 2.
    t.push_back((n - 1) / 3);
    int added = 0;
    // Cuts that share the same t leave an empty range, which is skipped.
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i + 1] > t[i])
            if (auto piece = curve.ExtractPiece(t[i], t[i + 1]))
                added += add(std::move(piece)) >= 0 ? 1 : 0;
    return added;
}

int SplitArc(const CArcCercle& arc, const std::vector<IntersectionPoint>& all, double tol,
             const std::function<int(std::unique_ptr<CEntite>)>& add)
{
    const bool full = arc.IsFullCircle() != 0;
    std::vector<IntersectionPoint> c = all;
    if (!full) {
        double s[3], e[3];
        arc.GetStartPoint(s);
        arc.GetEndPoint(e);
        c = InnerCuts(all, s, e, tol);
    }
    const int K = static_cast<int>(c.size());
    // One cut opens a full circle without dividing it, so at least two are needed; an open arc is
    // divided by one.
    if (K == 0 || (full && K < 2))
        return 0;
    std::vector<double> a;
    // The cut parameter of an arc is its angle in radians, while the arc's own angles are in
    // degrees.
    for (const IntersectionPoint& cut : c)
        a.push_back(cut.t * kRadToDeg);
    // Angle ranges of the pieces, in degrees.
    std::vector<std::pair<double, double>> ranges;
    if (!full)
        ranges.push_back({arc.GetStartAngle(), a[0]});
    for (int d = 1; d < K; ++d)
        ranges.push_back({a[d - 1], a[d]});
    // On a full circle the last piece passes through the zero angle, hence the added 360. Cuts at
    // 30, 120 and 270 give 30..120, 120..270 and 270..390. An open arc from 0 to 90 cut at 30
    // gives 0..30 and 30..90.
    ranges.push_back({a[K - 1], full ? a[0] + 360.0 : arc.GetEndAngle()});
    int added = 0;
    for (const auto& [from, to] : ranges) {
        // The copy keeps the centre, radius and placement of the source.
        auto piece = std::make_unique<CArcCercle>(arc);
        // The copy also brings the source's group, selection and display cache, which do not suit
        // a new piece. The group is passed to AddPiece separately.
        piece->SetGroupIndex(-1);
        piece->Deselect();
        piece->DropDisplayCache();
        piece->SetFullCircle(0);
        piece->SetAngles(from, to);
        added += add(std::move(piece)) >= 0 ? 1 : 0;
    }
    return added;
}

// Splits the entity at the cut points; the number of pieces added.
int SplitEntityAtPoints(CCaoDoc& doc, int index, const std::vector<IntersectionPoint>& cuts)
{
    CEntite* e = doc.GetEntity(index);
    const EntityLook look = LookOf(*e);
    int group = -1;
    bool copied = false;
    // The undo copies are taken before the first piece is added.
    auto add = [&](std::unique_ptr<CEntite> piece) {
        if (!copied) {
            group = KeepCopiesWithGroup(doc, index);
            // Only a real group may receive the pieces; with another kind of holder they are added
            // with -1.
            if (group >= 0 && doc.GetEntity(group)->GetType() != kEntGroupe)
                group = -1;
            copied = true;
        }
        return AddPiece(doc, std::move(piece), look, group);
    };
    const double tol = doc.m_segmentationStep;
    switch (e->GetType()) {
    case kEntPolyligne:
        return SplitPolyline(doc, index, cuts, add);
    case kEntCourbeBezier:
        return SplitBezier(*static_cast<const CCourbeBezier*>(e), cuts, tol, add);
    case kEntArcCercle:
        return SplitArc(*static_cast<const CArcCercle*>(e), cuts, tol, add);
    default:
        return 0;
    }
}

}  // namespace

namespace editing {

// Joins the lists into one, sorted by position along the curve. Null lists are skipped.
std::vector<IntersectionPoint> MergeCutPoints(const std::vector<const CListeIntersections*>& lists,
                                              double tol)
{
    std::vector<IntersectionPoint> all;
    for (const CListeIntersections* l : lists)
        if (l != nullptr)
            all.insert(all.end(), l->points, l->points + l->count);
    std::stable_sort(all.begin(), all.end(),
                     [](const IntersectionPoint& a, const IntersectionPoint& b) { return a.t < b.t; });
    std::vector<IntersectionPoint> out;
    for (const IntersectionPoint& p : all) {
        if (!out.empty()) {
            const IntersectionPoint& q = out.back();
            // A point is dropped only if both its place and its t match the last one kept. Where a
            // curve passes twice through the same place, the t values differ and both cuts remain.
            if (std::fabs(p.x - q.x) <= tol && std::fabs(p.y - q.y) <= tol && std::fabs(p.z - q.z) <= tol &&
                std::fabs(p.t - q.t) <= tol)
                continue;
        }
        out.push_back(p);
    }
    return out;
}

}  // namespace editing

void CCaoDoc::CutEntities()
{
    // Read once, before any piece is added: the loops and the usable table cover only the entities
    // present at the start.
    const int n = GetEntityCount();
    const int mode = m_curveMemory.incisionMode;
    const double tol = m_segmentationStep;
    std::vector<char> usable(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        usable[static_cast<size_t>(i)] = Usable(*this, i) ? 1 : 0;
    std::vector<int> split;
    for (int i = 0; i < n; ++i) {
        if (usable[static_cast<size_t>(i)] == 0)
            continue;
        CEntite* a = GetEntity(i);
        const int state = a->GetSelectionState();
        // Mode 0 cuts both sides, 1 only the selected curves, 2 only the unselected ones.
        if (!(mode == 0 || (mode == 1 && state == 1) || (mode == 2 && state == 0)))
            continue;
        std::vector<std::unique_ptr<CListeIntersections>> lists;
        for (int j = 0; j < n; ++j) {
            if (j == i || usable[static_cast<size_t>(j)] == 0)
                continue;
            CEntite* b = GetEntity(j);
            // Curves in the same selection state do not cut each other.
            if (b->GetSelectionState() == state || !BoxesMeet(*a, *b, tol))
                continue;
            auto list = std::make_unique<CListeIntersections>();
            // The curve to be cut goes first, since the t of the results is later read as a
            // position along it.
            if (list->IntersectEntities(*a, *b, tol) > 0)
                lists.push_back(std::move(list));
        }
        if (lists.empty())
            continue;
        std::vector<const CListeIntersections*> views;
        for (const auto& l : lists)
            views.push_back(l.get());
        if (SplitEntityAtPoints(*this, i, MergeCutPoints(views, tol)) > 0)
            split.push_back(i);
    }
    // Deletion waits until here so that a curve already split can still cut the ones after it.
    for (int i : split) {
        DeleteEntity(i);
        UpdateEntityInViews(i);
    }
}

void CCaoDoc::OnIncision()
{
    if (m_selectedCount <= 0) {
        ShowMessage(kMsgNoSelection, 0);
        return;
    }
    // With everything selected there is no unselected curve left to cut against.
    if (m_selectedCount >= GetEntityCount()) {
        ShowMessage(kMsgNoUnselected, 0);
        return;
    }
    CDlgIncision dlg;
    dlg.mode = m_curveMemory.incisionMode;
    if (dlg.DoModal() != ui::IDOK)
        return;
    if (dlg.mode >= 0 && dlg.mode <= 2)
        m_curveMemory.incisionMode = dlg.mode;
    RunCommandFrame(*this, [this] {
        // The selection decides what cuts what, so it is cleared only after the cutting.
        CutEntities();
        DeselectAll();
        return 0;
    });
}

void CCaoDoc::OnIntersection()
{
    if (m_selectedCount <= 0)
        return;
    // The new points go on the current drawing layer, so that layer must be made visible first; a
    // negative result abandons the command.
    ClearNeededLayers();
    MarkNeededLayer(m_drawingDefaults.layer);
    if (EnsureLayersVisible() < 0)
        return;
    RunCommandFrame(*this, [this] {
        const int n = GetEntityCount();
        const double tol = m_segmentationStep;
        // Shared by all pairs, so a place where three curves meet gets a single point.
        std::vector<IntersectionPoint> made;
        for (int i = 0; i < n; ++i) {
            CEntite* a = GetEntity(i);
            if (!IsCurve(a) || a->GetSelectionState() != 1)
                continue;
            for (int j = 0; j < n; ++j) {
                CEntite* b = GetEntity(j);
                if (j == i || b->GetSelectionState() != 0 || !Usable(*this, j) || !BoxesMeet(*a, *b, tol))
                    continue;
                CListeIntersections list;
                list.IntersectEntities(*a, *b, tol);
                for (int k = 0; k < list.count; ++k) {
                    const IntersectionPoint& p = list.points[k];
                    const double xyz[3] = {p.x, p.y, p.z};
                    // One point per crossing, however many pairs find it.
                    if (std::any_of(made.begin(), made.end(),
                                    [&](const IntersectionPoint& q) { return Near(xyz, q, tol); }))
                        continue;
                    made.push_back(p);
                    auto point = std::make_unique<CPointCao>();
                    point->SetPosition(xyz);
                    point->ComputeExtents();
                    const int index = AddEntity(std::move(point));
                    if (index >= 0)
                        UpdateEntityInViews(index);
                }
            }
        }
        DeselectAll();
        return 0;
    });
}

// Both commands need a selection to be enabled, and their handlers check the count again
// themselves.
void CCaoDoc::OnUpdateIntersection(DocCmdUI& ui) const { ui.enabled = m_selectedCount > 0; }
void CCaoDoc::OnUpdateIncision(DocCmdUI& ui) const { ui.enabled = m_selectedCount > 0; }
