// Pasting the metafile of the clipboard: its shapes become entities gathered
// in one selected group, in one undo step.
#include "editor/document/CaoDoc.h"
#include "editor/document/MetafileImport.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/geometry/Vector.h"

#include <memory>

namespace {

// Tried in this order: PasteMetafile keeps the first type that yields bytes, so a type that is
// offered but empty gives way to the next.
const char* const kMetafileTypes[] = {"image/x-emf", "image/emf"};

// Builds the entity outside the document, with its extents computed; a kind not handled here gives
// null, which the paste loop skips.
std::unique_ptr<CEntite> MakeEntity(const metafile::Shape& s)
{
    // The points are a flat run of x, y, z, so 12 values make 4 points.
    const int count = static_cast<int>(s.points.size() / 3);
    switch (s.kind) {
    case metafile::Shape::kPoint: {
        auto p = std::make_unique<CPointCao>();
        p->SetPosition(s.points.data());
        p->ComputeExtents();
        return p;
    }
    case metafile::Shape::kPolyline: {
        auto p = std::make_unique<CPolyligne>();
        p->SetPoints(count, s.points.data());
        p->ComputeExtents();
        return p;
    }
    case metafile::Shape::kBezier: {
        auto b = std::make_unique<CCourbeBezier>();
        b->SetControlPoints(count, s.points.data());
        b->ComputeExtents();
        return b;
    }
    case metafile::Shape::kEllipse: {
        // A circle on the box's height, stretched along X to the box's width.
        auto a = std::make_unique<CArcCercle>();
        a->SetCentre(s.points.data());
        a->SetRadius(s.radiusY);
        a->SetAngles(0.0, 360.0);
        a->SetFullCircle(1);
        const double k = s.radiusX / s.radiusY;
        // The fourth column holds the translation that keeps the centre in place. With centre x 5,
        // radiusY 10 and radiusX 30, k is 3 and the shift -10: the centre stays at 3*5-10 = 5, and
        // the right edge goes from 15 to 35.
        const double m[16] = {k, 0, 0, (1.0 - k) * s.points[0], 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        a->Transform(m);
        a->ComputeExtents();
        return a;
    }
    }
    return nullptr;
}

}  // namespace

void CCaoDoc::PasteMetafile()
{
    if (GetCaoAppServices().moduleFlag != 0)
        return;
    // Old marks are cleared first, so the check covers the current drawing layer; a negative
    // answer ends the paste before the clipboard is read.
    ClearNeededLayers();
    MarkNeededLayer(m_drawingDefaults.layer);
    if (EnsureLayersVisible() < 0)
        return;
    std::vector<unsigned char> bytes;
    if (m_clipboard != nullptr)
        for (const char* type : kMetafileTypes)
            if (bytes.empty() && m_clipboard->HasData(type))
                bytes = m_clipboard->Data(type);
    // With no clipboard or no matching type the bytes are still empty here, and the refusal is
    // left to this call.
    PasteMetafileBytes(bytes);
}

void CCaoDoc::OnUpdatePasteMetafile(DocCmdUI& ui) const
{
    ui.enabled = false;
    if (GetCaoAppServices().moduleFlag != 0 || m_clipboard == nullptr)
        return;
    for (const char* type : kMetafileTypes)
        ui.enabled = ui.enabled || m_clipboard->HasData(type);
}

// False means the data was refused before an undo step began; true is returned even if the store
// took only some of the shapes.
bool CCaoDoc::PasteMetafileBytes(const std::vector<unsigned char>& bytes)
{
    std::vector<metafile::Shape> shapes;
    if (!metafile::ReadMetafile(bytes.data(), bytes.size(), shapes) || shapes.empty()) {
        ShowMessage(kMsgClipboardUnreadable, kMbOk, LoadText(kMsgClipboardUnreadable));
        return false;
    }
    // The former value is put back at the end, not zero, so a suspension already set by the caller
    // survives.
    const int suspended = m_viewRedrawSuspended;
    m_viewRedrawSuspended = 1;
    BeginUndoStep();
    std::vector<int> made;
    made.reserve(shapes.size());
    for (const metafile::Shape& s : shapes) {
        std::unique_ptr<CEntite> e = MakeEntity(s);
        if (!e)
            continue;
        // Ownership passes to the document here and e is empty afterwards, hence the lookup by
        // index below.
        const int index = AddEntity(std::move(e));
        if (index < 0)
            break;  // the store cannot grow: keep what was made
        // AddEntity gave the category's attributes; the pen's win.
        CEntite* added = GetEntity(index);
        added->SetColour(s.colour);
        added->SetLineType(s.lineType);
        added->SetThickness(IndexToLineWidth(s.widthIndex));
        made.push_back(index);
    }
    DeselectAll();
    auto group = std::make_unique<CGroupe>();
    group->SetMembers(static_cast<int>(made.size()), made.data());
    // Without any entity made, no group is added; a negative g leaves the entities ungrouped and
    // unselected.
    const int g = made.empty() ? -1 : AddEntity(std::move(group));
    if (g >= 0) {
        // The link runs both ways, and the group's index is known only once it has been added.
        for (int i : made)
            GetEntity(i)->SetGroupIndex(g);
        UpdateGroupExtents(g);
        SelectEntity(g, false);
    }
    m_viewRedrawSuspended = suspended;
    for (int i : made)
        UpdateEntityInViews(i);
    if (g >= 0)
        UpdateEntityInViews(g);
    SetModifiedFlag();
    RebuildPropertySheet();
    UpdateViews();
    return true;
}
