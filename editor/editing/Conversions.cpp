// Conversions between curve kinds: to Bezier curves, to polylines, and texts
// exploded into the curves of their outlines.
#include "editor/editing/CurvePieces.h"
#include "editor/editing/EditFrame.h"
#include "editor/entities/CacheAffichage.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/CurveTools.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Polyligne.h"

#include <vector>

using namespace editing;

namespace {

using KindTest = bool (*)(int type);
// A Bezier curve is the target kind itself, so it is not a source here. NURBS curves are not taken
// either, although ToPolylinesKind accepts them.
bool ToCurvesKind(int t) { return t == kEntPolyligne || t == kEntArcCercle; }
bool ToPolylinesKind(int t) { return t == kEntCourbeBezier || t == kEntCourbeNurbs || t == kEntArcCercle; }
bool TextKind(int t) { return t == kEntTexte; }

// Reads the selection state of the entities themselves, in increasing index order. Empty slots are
// skipped, and a selected entity of another kind is left out rather than blocking the command.
std::vector<int> SelectedOfKind(const CCaoDoc& doc, KindTest kind)
{
    std::vector<int> out;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e != nullptr && e->GetSelectionState() == 1 && kind(e->GetType()))
            out.push_back(i);
    }
    return out;
}

void UpdateForKind(const CCaoDoc& doc, KindTest kind, DocCmdUI& ui)
{
    // One entity of the right kind is enough, even in a mixed selection; the count test comes
    // first and spares the scan when nothing is selected.
    ui.enabled = doc.m_selectedCount > 0 && !SelectedOfKind(doc, kind).empty();
}

// The common frame: undo copies of every source (and its group) first, then
// each source replaced by what convert makes of it (false: left in place).
void RunConversion(CCaoDoc& doc, KindTest kind, const std::function<bool(int, int)>& convert)
{
    if (doc.m_selectedCount <= 0)
        return;
    const std::vector<int> sources = SelectedOfKind(doc, kind);
    if (sources.empty())
        return;
    RunCommandFrame(doc, [&] {
        // Runs parallel to sources. The copies are all taken before the first conversion, because
        // converting one source changes its group by adding pieces and removing a member, and undo
        // needs the group as it was before.
        std::vector<int> groups;
        for (int i : sources)
            groups.push_back(KeepCopiesWithGroup(doc, i));
        for (size_t k = 0; k < sources.size(); ++k) {
            // KeepCopiesWithGroup can also return an id list as holder. Pieces join real groups
            // only, so an id list counts as no group here.
            const int g = groups[k] >= 0 && doc.GetEntity(groups[k])->GetType() == kEntGroupe ? groups[k] : -1;
            if (convert(sources[k], g)) {
                // The source goes after its pieces have joined the group, so a group whose one
                // member is converted does not become empty in between.
                doc.DeleteEntity(sources[k]);
                doc.UpdateEntityInViews(sources[k]);
            }
        }
        doc.DeselectAll();
        return 0;
    });
}

}  // namespace

void CCaoDoc::OnConvertToCurves()
{
    RunConversion(*this, ToCurvesKind, [this](int i, int group) {
        CEntite* e = GetEntity(i);
        CDiscretisation d;
        // A source that gives no control points returns false, and RunConversion then leaves it in
        // the drawing.
        if (e->ToBezier(d) < 0 || d.count < 1)
            return false;
        auto curve = std::make_unique<CCourbeBezier>();
        curve->SetControlPoints(d.count, d.points.data());
        return AddPiece(*this, std::move(curve), LookOf(*e), group) >= 0;
    });
}

void CCaoDoc::OnConvertToPolylines()
{
    RunConversion(*this, ToPolylinesKind, [this](int i, int group) {
        CEntite* e = GetEntity(i);
        CDiscretisation d;
        // The document's segmentation step governs how finely the curve is cut into points. A
        // failure or an empty result keeps the source.
        if (e->Discretize(m_segmentationStep, d, 0.0) < 0 || d.count < 1)
            return false;
        auto poly = std::make_unique<CPolyligne>();
        poly->SetPoints(d.count, d.points.data());
        return AddPiece(*this, std::move(poly), LookOf(*e), group) >= 0;
    });
}

void CCaoDoc::OnExplodeText()
{
    RunConversion(*this, TextKind, [this](int i, int group) {
        CEntite* e = GetEntity(i);
        // The outlines are read from the display cache, so a text not drawn yet has it built
        // first.
        if (e->GetDisplayCache() == nullptr)
            e->BuildDisplayCache();
        const CCacheAffichage* cache = e->GetDisplayCache();
        if (cache == nullptr)
            return false;
        const EntityLook look = LookOf(*e);
        std::vector<int> pieces;
        for (int g = 0; g < cache->GetGroupCount(); ++g) {
            for (const CachePolyline& item : cache->GetGroup(g).polylines) {
                const int n = item.GetPointCount();
                std::unique_ptr<CEntite> piece;
                if (item.kind == 1 && n >= 2) {
                    auto poly = std::make_unique<CPolyligne>();
                    poly->SetPoints(n, item.points.data());
                    piece = std::move(poly);
                } else if (item.kind == 2 && (n == 3 || n == 4)) {
                    // Room for four points of three coordinates. A three-point item fills 9 of the
                    // 12 values, and raising its degree supplies the fourth point, so both cases
                    // end as a curve with four control points.
                    double ctrl[12] = {};
                    std::copy(item.points.begin(), item.points.begin() + 3 * n, ctrl);
                    if (n == 3 && ElevateBezierDegree(3, ctrl) != 0)
                        continue;
                    auto curve = std::make_unique<CCourbeBezier>();
                    curve->SetControlPoints(4, ctrl);
                    piece = std::move(curve);
                }
                // Other items are not outlines a curve can hold: skipped.
                if (piece) {
                    // The group passed on is that of the text; with -1 the pieces stay loose until
                    // the grouping below.
                    const int index = AddPiece(*this, std::move(piece), look, group);
                    if (index >= 0)
                        pieces.push_back(index);
                }
            }
        }
        if (pieces.empty())
            return false;  // a text without outlines stays
        // Pieces of a grouped text have already joined its group. Otherwise a text giving, say, 5
        // pieces gets a new group of 5, while a single piece stays on its own.
        if (group < 0 && pieces.size() > 1) {
            const int made = AddEntity(std::make_unique<CGroupe>());
            if (made >= 0) {
                for (int p : pieces)
                    AddToGroup(made, p);
                UpdateGroupExtents(made);
            }
        }
        return true;
    });
    m_selectedCount = 0;
}

void CCaoDoc::OnUpdateConvertToCurves(DocCmdUI& ui) const { UpdateForKind(*this, ToCurvesKind, ui); }
void CCaoDoc::OnUpdateConvertToPolylines(DocCmdUI& ui) const { UpdateForKind(*this, ToPolylinesKind, ui); }
void CCaoDoc::OnUpdateExplodeText(DocCmdUI& ui) const { UpdateForKind(*this, TextKind, ui); }
