// Follow object: the selection bent along one guide curve, or spread between
// two. Points, polylines, Bézier curves, arcs and texts become new polylines
// and points that follow the guides.
#include "editor/editing/EditFrame.h"
#include "editor/editing/TransformDialogs.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/CurveTools.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"

#include <algorithm>
#include <cmath>

using namespace editing;

namespace {

// Lengths, widths and normals below this count as zero, because each of them is later used as a
// divisor.
constexpr double kZero = 1e-10;

// These types serve twice: as guides, and as selected entities whose own discretisation can be
// bent directly.
bool IsGuideType(int type)
{
    return type == kEntPolyligne || type == kEntCourbeBezier || type == kEntArcCercle;
}

// A guide's points in the direction of travel, with the cumulative lengths.
struct Guide {
    std::vector<double> points;  // x, y, z per point
    std::vector<double> lengths;
    int Count() const { return static_cast<int>(lengths.size()); }
    const double* P(int i) const { return points.data() + 3 * static_cast<size_t>(i); }
    double Length() const { return lengths.empty() ? 0.0 : lengths.back(); }

    // The segment k (from point k - 1 to k) that holds the arc length s.
    int Segment(double s) const
    {
        const int n = Count();
        // Only the inner lengths are searched, so the result stays between 1 and n - 1 even when
        // rounding puts s just outside the guide. With lengths 0, 10, 25, an s of 10 gives segment
        // 1, and both 12 and 40 give segment 2. The guide needs at least two points, which the
        // callers check first.
        auto it = std::lower_bound(lengths.begin() + 1, lengths.begin() + (n - 1), s);
        return static_cast<int>(it - lengths.begin());
    }
    // The unit vector of segment k.
    void Tangent(int k, double t[3]) const
    {
        // Never zero for k from 1 to Count() - 1, because MakeGuide drops points that would make
        // an empty segment.
        const double len = lengths[static_cast<size_t>(k)] - lengths[static_cast<size_t>(k - 1)];
        for (int a = 0; a < 3; ++a)
            t[a] = (P(k)[a] - P(k - 1)[a]) / len;
    }
};

// The guide's discretisation, reversed for direction -1. Points closer than
// the numeric zero merge, so that no segment of the guide is degenerate.
Guide MakeGuide(CEntite& entity, double step, int direction)
{
    CDiscretisation d;
    entity.Discretize(step, d, 0.0);
    Guide g;
    const int n = std::max(0, d.count);
    for (int k = 0; k < n; ++k) {
        // Reversal happens while reading, so the cumulative lengths start at 0 from whichever end
        // is travelled first.
        const int from = direction < 0 ? n - 1 - k : k;
        const double* p = d.points.data() + 3 * static_cast<size_t>(from);
        if (!g.lengths.empty()) {
            // The distance is taken from the last point kept, not from the previous one read, so a
            // run of tiny steps is skipped until it adds up to a usable segment.
            const double* q = g.P(g.Count() - 1);
            const double len = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                         (p[2] - q[2]) * (p[2] - q[2]));
            if (len < kZero)
                continue;
            g.lengths.push_back(g.lengths.back() + len);
        } else {
            g.lengths.push_back(0.0);
        }
        g.points.insert(g.points.end(), p, p + 3);
    }
    return g;
}

// Point at the arc length s of the guide, as the segment, its parameter w
// and the point itself.
void PointAt(const Guide& g, double s, int& k, double& w, double out[3])
{
    k = g.Segment(s);
    const double l0 = g.lengths[static_cast<size_t>(k - 1)], l1 = g.lengths[static_cast<size_t>(k)];
    // Not clamped: an s outside the guide extends its first or last segment in a straight line.
    // With lengths 0, 10, 25, an s of 16 gives k = 2 and w = 6 / 15 = 0.4.
    w = (s - l0) / (l1 - l0);
    for (int a = 0; a < 3; ++a)
        out[a] = g.P(k - 1)[a] + w * (g.P(k)[a] - g.P(k - 1)[a]);
}

// Maps a point of the selection box onto the guide(s).
using Mapping = std::function<void(const double* in, double* out)>;

// The new entities for the selected ones, then the sources removed (without
// duplication) and the new ones grouped and selected when there are several.
void FollowSelection(CCaoDoc& doc, const std::vector<int>& selected, const Mapping& map,
                     double tolerance, double maxStep)
{
    std::vector<int> made;
    // The shape supplies the geometry and the source the attributes. They differ for texts, whose
    // pieces are temporary curves without the text's colour or layer.
    auto addPolyline = [&](CEntite& source, CEntite& shape) {
        CDiscretisation d;
        if (shape.Discretize(tolerance, d, maxStep) < 1)
            return;
        std::vector<double> pts(3 * static_cast<size_t>(d.count));
        // Points are mapped after discretisation, so the result can bend only at these points.
        // Their spacing decides how closely a long straight line follows the guide.
        for (int k = 0; k < d.count; ++k)
            map(d.points.data() + 3 * k, pts.data() + 3 * k);
        auto line = std::make_unique<CPolyligne>();
        line->SetPoints(d.count, pts.data());
        line->ComputeExtents();
        // Taken before the move empties the unique_ptr, and used only once AddEntity has returned
        // a valid index.
        CEntite* e = line.get();
        const int index = doc.AddEntity(std::move(line));
        if (index < 0)
            return;
        e->SetColour(source.GetColour());
        e->SetLineType(source.GetLineType());
        e->SetThickness(source.GetThickness());
        e->SetLayer(source.GetLayer());
        made.push_back(index);
    };
    std::vector<int> replaced;
    for (int i : selected) {
        CEntite* e = doc.GetEntity(i);
        const int type = e->GetType();
        if (IsGuideType(type)) {
            addPolyline(*e, *e);
        } else if (type == kEntTexte) {
            if (const CCacheAffichage* cache = e->GetDisplayCache()) {
                for (int gi = 0; gi < cache->GetGroupCount(); ++gi) {
                    for (const CachePolyline& piece : cache->GetGroup(gi).polylines) {
                        // A copy, because raising the degree below must not alter the text's
                        // display cache.
                        std::vector<double> pts = piece.points;
                        int n = piece.GetPointCount();
                        if (piece.kind == 2 && n == 3) {
                            // Room for four points of three coordinates is made first, since the
                            // elevation works in place on this buffer.
                            pts.resize(12);
                            ElevateBezierDegree(3, pts.data());
                            n = 4;
                        }
                        // Cubic pieces chained end to end share their joints, so a valid count is
                        // 4, 7, 10 and so on. Any other count is joined by straight lines in the
                        // next branch.
                        if (piece.kind == 2 && n >= 4 && (n - 1) % 3 == 0) {
                            CCourbeBezier curve;
                            curve.SetControlPoints(n, pts.data());
                            addPolyline(*e, curve);
                        } else if (n >= 1) {
                            CPolyligne line;
                            line.SetPoints(n, pts.data());
                            addPolyline(*e, line);
                        }
                    }
                }
            }
        } else if (type == kEntPoint) {
            double p[3];
            map(static_cast<CPointCao*>(e)->GetPosition(), p);
            auto point = std::make_unique<CPointCao>();
            point->SetPosition(p);
            point->ComputeExtents();
            CEntite* created = point.get();
            const int index = doc.AddEntity(std::move(point));
            if (index >= 0) {
                created->SetColour(e->GetColour());
                created->SetLineType(e->GetLineType());
                created->SetThickness(e->GetThickness());
                created->SetLayer(e->GetLayer());
                made.push_back(index);
            }
        } else {
            // An entity of another type is not listed in replaced, so it stays in the document as
            // it was.
            continue;
        }
        replaced.push_back(i);
    }
    if (doc.m_memory.followCopy == 0) {
        for (int i : replaced) {
            // The undo copy needs the entity still in place, so it comes before the deletion. The
            // views are updated last, when the deletion is done.
            doc.KeepUndoCopy(i);
            doc.DeleteEntity(i);  // keeps its group's copy and drops an emptied group
            doc.UpdateEntityInViews(i);
        }
    }
    doc.DeselectAll();
    // A single new entity is neither grouped nor selected, so the selection ends up empty in that
    // case.
    if (made.size() > 1) {
        auto group = std::make_unique<CGroupe>();
        group->SetMembers(static_cast<int>(made.size()), made.data());
        const int g = doc.AddEntity(std::move(group));
        if (g >= 0) {
            // The members can point to their group only once the document has given it an index.
            for (int i : made)
                doc.GetEntity(i)->SetGroupIndex(g);
            doc.UpdateGroupExtents(g);
            doc.SelectEntity(g, false);
        }
    }
}

}  // namespace

void CCaoDoc::OnFollowObject()
{
    if (SelectedIndices(*this).empty())
        return;
    CDlgDeformation dlg;
    dlg.copy = m_memory.followCopy;
    // The dialog counts its methods from 0 and the memory from 1. The remembered value is thus
    // also the number of guides to pick, which is how it is used below.
    dlg.method = m_memory.followMethod == 1 ? 0 : 1;
    if (dlg.DoModal() != ui::IDOK)
        return;
    m_memory.followMethod = dlg.method == 0 ? 1 : 2;
    m_memory.followCopy = dlg.copy != 0 ? 1 : 0;
    // Forgets the guides of an earlier run before the view starts picking new ones.
    m_memory.followGuide1 = -1;
    m_memory.followGuide2 = -1;
    // The view picks the guides and calls FollowCurve or FollowBetweenCurves.
    m_interaction.surfaceToolVariant = kSurfaceToolGuideCurves;
    m_interaction.guideCurveCount = m_memory.followMethod;
    SetInteractionMode(kModeSurfaceEditTool);  // shows the mode's prompt
}

// The x of the selection becomes arc length along the guide, and y becomes the distance from it,
// both scaled by the same factor. With a selection 50 wide and a guide 200 long the factor is 4: a
// point 10 right of and 5 above the lower left corner lands 40 along the guide and 20 away from
// it. Returns -1 when no mapping exists, otherwise 0, also when there is nothing to do.
int CCaoDoc::FollowCurve(int guideIndex, int direction)
{
    CEntite* guideEntity = GetEntity(guideIndex);
    if (guideEntity == nullptr || !IsGuideType(guideEntity->GetType()))
        return 0;
    const Guide g = MakeGuide(*guideEntity, m_segmentationStep, direction);
    const int n = g.Count();
    const std::vector<int> selected = SelectedIndices(*this);
    if (selected.empty())
        return 0;
    ComputeSelectionExtents();
    const double x0 = m_selectionExtents[0], y0 = m_selectionExtents[2];
    const double width = m_selectionExtents[1] - x0;
    // Checked before any change: a guide without length or a selection
    // without width gives no mapping.
    if (n < 2 || !(width >= kZero))
        return -1;
    const double total = g.Length();
    const double f = total / width;
    const int is3D = m_3D;
    const Mapping map = [&](const double* in, double* out) {
        const double s = (in[0] - x0) / width * total;
        int k;
        double w, base[3];
        PointAt(g, s, k, w, base);
        double t[3];
        g.Tangent(k, t);
        double ns[3], ne[3];
        // At a joint the normal is the mean of those of the two segments meeting there. Both
        // segments compute the same mean, so the offset does not jump at a corner. Tangents (1, 0)
        // then (0, 1) give (-0.5, 0.5).
        if (k >= 2) {
            double tp[3];
            g.Tangent(k - 1, tp);
            ns[0] = -(tp[1] + t[1]) / 2.0;
            ns[1] = (tp[0] + t[0]) / 2.0;
            ns[2] = 0.0;
        } else {
            ns[0] = -t[1];
            ns[1] = t[0];
            ns[2] = t[2];
        }
        // The last segment is n - 1, so a following one exists only up to k = n - 2. On the last
        // segment its own perpendicular is used.
        if (k <= n - 2) {
            double tn[3];
            g.Tangent(k + 1, tn);
            ne[0] = -(tn[1] + t[1]) / 2.0;
            ne[1] = (tn[0] + t[0]) / 2.0;
            ne[2] = 0.0;
        } else {
            ne[0] = -t[1];
            ne[1] = t[0];
            ne[2] = t[2];
        }
        double m[3];
        for (int a = 0; a < 3; ++a)
            m[a] = (1.0 - w) * ns[a] + w * ne[a];
        // Mixed normals are shorter than 1, about 0.71 at a right-angled corner, and would pull
        // the shape towards the guide there if they were not normalised.
        double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (len < kZero) {
            // A guide that turns back on itself: the normal of the segment.
            m[0] = -t[1];
            m[1] = t[0];
            m[2] = 0.0;
            len = std::sqrt(m[0] * m[0] + m[1] * m[1]);
        }
        // A segment parallel to z has no perpendicular in the xy plane. The zero vector then
        // leaves the point on the guide instead of dividing by zero.
        for (double& c : m)
            c = len < kZero ? 0.0 : c / len;
        // Measured from the bottom of the selection, so its lower edge lies on the guide and the
        // rest stands to the left of the direction of travel. Reversing the direction therefore
        // also changes the side.
        const double e = (in[1] - y0) * f;
        // base is G[k-1] + d * t with d the distance along the segment.
        out[0] = base[0] + e * m[0];
        out[1] = base[1] + e * m[1];
        out[2] = is3D != 0 ? in[2] : 0.0;
    };
    RunCommandFrame(*this, [&] {
        // Both steps apply before the mapping enlarges the shape, hence the division by f: with f
        // = 4, a step of 1 on the result means 0.25 on the source. The second value equals width /
        // n, so a line across the whole selection gets about as many points as the guide.
        FollowSelection(*this, selected, map, m_segmentationStep / f, total / (n * f));
        return 0;
    });
    return 0;
}

// A point keeps its fraction of the width as the same fraction of the length of both guides, and
// its fraction of the height as its position between them. The bottom of the selection lies on the
// first guide and the top on the second.
int CCaoDoc::FollowBetweenCurves(int guide1, int direction1, int guide2, int direction2)
{
    ClearNeededLayers();
    MarkNeededLayer(m_drawingDefaults.layer);
    if (EnsureLayersVisible() < 0)
        return -1;
    CEntite* e1 = GetEntity(guide1);
    CEntite* e2 = GetEntity(guide2);
    if (e1 == nullptr || e2 == nullptr || !IsGuideType(e1->GetType()) || !IsGuideType(e2->GetType()))
        return 0;
    const Guide g1 = MakeGuide(*e1, m_segmentationStep, direction1);
    const Guide g2 = MakeGuide(*e2, m_segmentationStep, direction2);
    const std::vector<int> selected = SelectedIndices(*this);
    if (selected.empty())
        return 0;
    ComputeSelectionExtents();
    const double x0 = m_selectionExtents[0], y0 = m_selectionExtents[2];
    const double width = m_selectionExtents[1] - x0, height = m_selectionExtents[3] - y0;
    // The height is a divisor here, so a perfectly horizontal selection is refused, although
    // FollowCurve accepts it.
    if (g1.Count() < 2 || g2.Count() < 2 || !(width >= kZero) || !(height >= kZero))
        return -1;
    const double f = g1.Length() / width;
    const int is3D = m_3D;
    const Mapping map = [&](const double* in, double* out) {
        const double u = (in[0] - x0) / width;
        int k;
        double w, a1[3], a2[3];
        PointAt(g1, u * g1.Length(), k, w, a1);
        // The segment and its parameter are not needed here, so the second call may overwrite
        // them. With lengths 100 and 300, u = 0.25 takes the points at 25 and 75.
        PointAt(g2, u * g2.Length(), k, w, a2);
        const double v = (in[1] - y0) / height;
        out[0] = a1[0] + v * (a2[0] - a1[0]);
        out[1] = a1[1] + v * (a2[1] - a1[1]);
        out[2] = is3D != 0 ? in[2] : 0.0;
    };
    RunCommandFrame(*this, [&] {
        // The scale comes from the first guide alone, while the second step uses the mean segment
        // length of both. Lengths 100 and 300 with 20 points each give 400 / 40 = 10, divided by
        // f.
        FollowSelection(*this, selected, map, m_segmentationStep / f,
                        (g1.Length() + g2.Length()) / ((g1.Count() + g2.Count()) * f));
        return 0;
    });
    return 0;
}
