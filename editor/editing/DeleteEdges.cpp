// Delete (Suppr) and the extraction of surface edges.
#include "editor/editing/EditFrame.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/SurfaceBezier.h"
#include "editor/entities/SurfacePlane.h"

using namespace editing;

namespace {

// The key reaches the document from any window of the frame; only a key
// typed in one of its views is meant for the drawing.
bool FocusInAView(const CCaoDoc& doc)
{
    for (const IDocView* v : doc.GetViews())
        if (v->HasKeyboardFocus())
            return true;
    return false;
}

}  // namespace

void CCaoDoc::OnEditClear()
{
    if (!FocusInAView(*this))
        return;
    const InteractionState& s = m_interaction;
    if (s.mode == kModeSelection) {
        // Includes the members of nested groups, so the undo copies below cover them as well as
        // the groups.
        const std::vector<int> selected = SelectedIndices(*this);
        if (selected.empty())
            return;
        RunCommandFrame(*this, [&] {
            for (int i : selected)
                KeepUndoCopy(i);
            // A selected group goes with its members, selected with it; a
            // group emptied on the way goes too (DeleteEntity counts each).
            for (int i : selected) {
                DeleteEntity(i);
                UpdateEntityInViews(i);
            }
            m_selectedCount = 0;
            return 0;
        });
    } else if (s.mode == kModePointEdit) {
        OnDeletePoint();
    } else if (s.mode >= 10 && s.inputPointCount > 0) {
        // While points are being entered, the key takes back the last one instead of deleting
        // entities.
        OnRemoveLastPoint();
    }
}

void CCaoDoc::OnUpdateEditClear(DocCmdUI& ui) const
{
    const InteractionState& s = m_interaction;
    // Follows the three branches of OnEditClear, with mode > 9 the same test as mode >= 10.
    // Keyboard focus is not considered here; OnEditClear checks it by itself.
    ui.enabled = (s.mode == kModeSelection && m_selectedCount > 0) ||
                 (s.mode == kModePointEdit && s.editedHandleCount > 0) || (s.mode > 9 && s.inputPointCount > 0);
}

void CCaoDoc::OnExtractEdges()
{
    const std::vector<int> selected = SelectedIndices(*this);
    // Four borders for each Bezier surface plus one curve for each trim loop: a Bezier surface and
    // a plane with 2 loops give 6. It serves only to stop early when there is nothing to extract,
    // before layers or the undo step are touched.
    int expected = 0;
    for (int i : selected) {
        const CEntite* e = GetEntity(i);
        if (e->GetType() == kEntSurfaceBezier)
            expected += 4;
        else if (e->GetType() == kEntSurfacePlane)
            expected += static_cast<const CSurfacePlane*>(e)->GetTrimLoopCount();
    }
    if (expected == 0)
        return;
    ClearNeededLayers();
    MarkNeededLayer(m_drawingDefaults.layer);
    // Must come before the command frame, so that a refusal leaves no undo step and no modified
    // mark.
    if (EnsureLayersVisible() < 0)
        return;
    RunCommandFrame(*this, [&] {
        std::vector<int> made;
        // Takes ownership of the edge. A null edge is dropped, and one that AddEntity refuses does
        // not reach the list to be selected.
        auto add = [&](std::unique_ptr<CEntite> edge) {
            if (!edge)
                return;
            edge->ComputeExtents();
            const int index = AddEntity(std::move(edge));
            if (index >= 0)
                made.push_back(index);
        };
        for (int i : selected) {
            const CEntite* e = GetEntity(i);
            if (e->GetType() == kEntSurfaceBezier) {
                std::unique_ptr<CEntite> borders[4];
                // The returned count limits the loop, since fewer than four borders may come back.
                const int n = static_cast<const CSurfaceBezier*>(e)->ExtractBoundaryCurves(borders);
                for (int k = 0; k < n; ++k)
                    add(std::move(borders[k]));
            } else if (e->GetType() == kEntSurfacePlane) {
                const auto* plane = static_cast<const CSurfacePlane*>(e);
                for (int k = 0; k < plane->GetTrimLoopCount(); ++k)
                    add(plane->TrimLoopToPolyline(k));
            }
        }
        // The selection moves from the surfaces to their new edges; when none could be made, the
        // old selection stays. The frame recounts it afterwards.
        if (!made.empty()) {
            DeselectAll();
            for (int i : made)
                SelectEntity(i, false);
        }
        return 0;
    });
}

// Any selection enables the command; OnExtractEdges looks at the kinds itself and returns without
// a change when no surface is among them.
void CCaoDoc::OnUpdateExtractEdges(DocCmdUI& ui) const { ui.enabled = m_selectedCount > 0; }
