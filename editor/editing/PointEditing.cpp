// The point-editing commands: delete, add and split at the marked vertices
// of polylines and Bezier curves in point-editing state.
#include "editor/editing/CurvePieces.h"
#include "editor/editing/EditFrame.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Polyligne.h"

#include <vector>

using namespace editing;

namespace {

// The null and type tests come first, so that the handle set is read only for an entity of the
// wanted type in selection state 2. An entity without a marked handle is refused too, which makes
// the commands pass over it.
bool InPointEditing(const CEntite* e, int type)
{
    return e != nullptr && e->GetType() == type && e->GetSelectionState() == 2 &&
           e->GetHandleSet()->markedCount > 0;
}

// Keeps the handles that pass, marks cleared; false when the curve would be
// left without enough points (nothing changed then).
bool DeleteMarkedHandles(CEntite& e, bool bezier)
{
    HandleSet& set = *e.GetHandleSet();
    std::vector<EntityHandle> kept;
    for (const EntityHandle& h : set.handles) {
        if (h.mark == 1)
            continue;
        // The kept curve starts on an anchor.
        if (bezier && kept.empty() && h.kind != 0)
            continue;
        EntityHandle k = h;
        k.mark = 0;
        kept.push_back(k);
    }
    if (bezier)
        while (!kept.empty() && kept.back().kind == 1)
            kept.pop_back();
    // Lone control points picked after their anchors may leave no anchor
    // at all, or a polygon that is not 3k+1 points: the curve stays.
    if (bezier && (kept.size() < 4 || (kept.size() - 1) % 3 != 0 || kept.front().kind != 0))
        return false;
    if (!bezier && kept.size() < 2)
        return false;
    // Everything was worked out on the copy, so a refusal above leaves the set untouched. From
    // here the handles are the truth, and ApplyHandles carries them over to the curve before its
    // extents are computed.
    set.handles = std::move(kept);
    set.markedCount = 0;
    e.ApplyHandles();
    e.ComputeExtents();
    return true;
}

// Runs one point-editing command and leaves point editing with no mark.
void RunPointCommand(CCaoDoc& doc, const std::function<void(int)>& perEntity)
{
    if (doc.m_interaction.editedHandleCount <= 0)
        return;
    RunCommandFrame(doc, [&] {
        // The count is taken once, before the loop: splitting adds entities while it runs, and the
        // new pieces must not be visited.
        const int n = doc.GetEntityCount();
        for (int i = 0; i < n; ++i)
            perEntity(i);
        // Comes after the loop, since each entity is chosen by its marks.
        doc.ClearPointEditMarks();
        return 0;
    });
}

}  // namespace

void CCaoDoc::OnDeletePoint()
{
    RunPointCommand(*this, [this](int i) {
        CEntite* e = GetEntity(i);
        const bool poly = InPointEditing(e, kEntPolyligne);
        const bool curve = InPointEditing(e, kEntCourbeBezier);
        if (!poly && !curve)
            return;
        const HandleSet& set = *e->GetHandleSet();
        // A first, cheap test that spares an undo copy when too few points would remain: 2 for a
        // polyline, 4 for a Bezier curve. DeleteMarkedHandles tests again, because it may drop
        // more handles than the marked ones.
        const int rest = set.GetCount() - set.markedCount;
        if (rest < (poly ? 2 : 4))
            return;
        // The copy is taken before the change; a curve left unchanged keeps
        // an identical copy, which undo puts back as it was.
        KeepUndoCopy(i);
        if (DeleteMarkedHandles(*e, curve))
            UpdateEntityInViews(i);
    });
}

// Adds a point in the middle of the stretch that follows each marked vertex or anchor. The new
// point list is built apart and set in one go, so the old points stay readable until the end.
void CCaoDoc::OnAddPoint()
{
    RunPointCommand(*this, [this](int i) {
        CEntite* e = GetEntity(i);
        const std::vector<EntityHandle>* h = nullptr;
        if (InPointEditing(e, kEntPolyligne)) {
            h = &e->GetHandleSet()->handles;
            KeepUndoCopy(i);
            std::vector<double> out;
            const int count = static_cast<int>(h->size());
            for (int k = 0; k < count; ++k) {
                const EntityHandle& p = (*h)[k];
                out.insert(out.end(), {p.x, p.y, p.z});
                // A mark on the last vertex adds nothing, as no segment follows it. With (0,0)
                // marked and (10,0) next, (5,0) goes between them.
                if (p.mark > 0 && k + 1 < count) {
                    const EntityHandle& q = (*h)[k + 1];
                    out.insert(out.end(), {(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2});
                }
            }
            static_cast<CPolyligne*>(e)->SetPoints(static_cast<int>(out.size() / 3), out.data());
        } else if (InPointEditing(e, kEntCourbeBezier)) {
            auto* curve = static_cast<CCourbeBezier*>(e);
            h = &e->GetHandleSet()->handles;
            const int segments = (curve->GetPointCount() - 1) / 3;
            if (segments < 1)
                return;
            KeepUndoCopy(i);
            const double* p = curve->GetPoints();
            // Starts with the first anchor alone; each segment then adds only the points after its
            // own start, which the one before has already written.
            std::vector<double> out(p, p + 3);
            for (int k = 0; k < segments; ++k) {
                // Anchor k is handle 3 * k, so a mark on a control point splits nothing.
                const bool split = 3 * k < static_cast<int>(h->size()) && (*h)[3 * k].mark > 0;
                std::unique_ptr<CCourbeBezier> a, b;
                if (split) {
                    a = curve->ExtractPiece(k, k + 0.5);
                    b = curve->ExtractPiece(k + 0.5, k + 1);
                }
                // Each half must be one segment of 4 points; otherwise the segment is copied
                // unchanged. A split segment adds 6 points instead of 3, so a curve of 4 points
                // becomes one of 7 with the same shape.
                if (a && b && a->GetPointCount() == 4 && b->GetPointCount() == 4) {
                    out.insert(out.end(), a->GetPoints() + 3, a->GetPoints() + 12);
                    out.insert(out.end(), b->GetPoints() + 3, b->GetPoints() + 12);
                } else {
                    // Copies points 3k+1 to 3k+3, at three numbers a point: for k = 1 that is
                    // numbers 12 to 20.
                    out.insert(out.end(), p + 3 * (3 * k + 1), p + 3 * (3 * k + 4));
                }
            }
            curve->SetControlPoints(static_cast<int>(out.size() / 3), out.data());
        } else {
            return;
        }
        e->ComputeExtents();
        UpdateEntityInViews(i);
    });
}

// Replaces the curve by pieces cut at its marked vertices or anchors. The look, the group and the
// handles are taken before the first piece is added, and the source is deleted last.
void CCaoDoc::OnSplitObject()
{
    RunPointCommand(*this, [this](int i) {
        CEntite* e = GetEntity(i);
        const bool poly = InPointEditing(e, kEntPolyligne);
        const bool curve = InPointEditing(e, kEntCourbeBezier);
        if (!poly && !curve)
            return;
        const EntityLook look = LookOf(*e);
        const int group = KeepCopiesWithGroup(*this, i);
        const std::vector<EntityHandle> h = e->GetHandleSet()->handles;
        if (poly) {
            const auto* p = static_cast<const CPolyligne*>(e);
            const std::vector<double> pts(p->GetPoints(), p->GetPoints() + 3 * p->GetPointCount());
            const int n = p->GetPointCount();
            int first = 0;
            while (first < n - 1) {
                int last = first + 1;
                // The search starts one past the piece's first point, so the mark that ended the
                // last piece does not stop this one. Both pieces keep the shared vertex: 5 points
                // with the third marked give points 0 to 2 and 2 to 4.
                while (last < n - 1 && h[last].mark == 0)
                    ++last;
                auto piece = std::make_unique<CPolyligne>();
                piece->SetPoints(last - first + 1, pts.data() + 3 * first);
                AddPiece(*this, std::move(piece), look, group);
                first = last;
            }
        } else {
            const auto src = std::make_unique<CCourbeBezier>(*static_cast<const CCourbeBezier*>(e));
            const int segments = (src->GetPointCount() - 1) / 3;
            int t0 = 0;
            while (t0 < segments) {
                int t1 = t0 + 1;
                // Counts in segments and looks at anchors only: with 3 segments and handle 3
                // marked, the pieces run from 0 to 1 and from 1 to 3.
                while (t1 < segments && h[3 * t1].mark == 0)
                    ++t1;
                AddPiece(*this, src->ExtractPiece(t0, t1), look, group);
                t0 = t1;
            }
        }
        DeleteEntity(i);
        UpdateEntityInViews(i);
    });
}

// The three commands share the test RunPointCommand makes at its start. An enabled command may
// still leave a curve as it is, for instance when too few points would remain.
void CCaoDoc::OnUpdateDeletePoint(DocCmdUI& ui) const { ui.enabled = m_interaction.editedHandleCount > 0; }
void CCaoDoc::OnUpdateAddPoint(DocCmdUI& ui) const { ui.enabled = m_interaction.editedHandleCount > 0; }
void CCaoDoc::OnUpdateSplitObject(DocCmdUI& ui) const { ui.enabled = m_interaction.editedHandleCount > 0; }
