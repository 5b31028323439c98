/*
 * Carries the look and the group of a source curve over to the pieces that replace it; callers
 * take the undo copies with KeepCopiesWithGroup before adding pieces through AddPiece.
 */
#include "editor/editing/CurvePieces.h"

#include "editor/editing/EditFrame.h"
#include "editor/entities/Entite.h"

namespace editing {

EntityLook LookOf(const CEntite& e)
{
    return {e.GetColour(), e.GetLineType(), e.GetThickness(), e.GetLayer()};
}

void ApplyLook(CEntite& e, const EntityLook& look)
{
    e.SetColour(look.colour);
    e.SetLineType(look.lineType);
    e.SetThickness(look.thickness);
    e.SetLayer(look.layer);
}

int AddPiece(CCaoDoc& doc, std::unique_ptr<CEntite> piece, const EntityLook& look, int group)
{
    if (!piece)
        return -1;
    piece->ComputeExtents();
    const int index = doc.AddEntity(std::move(piece));
    if (index < 0)
        return -1;
    // Set after AddEntity, which gives a new entity its category's defaults and would overwrite an
    // earlier look.
    ApplyLook(*doc.GetEntity(index), look);
    if (group >= 0)
        doc.AddToGroup(group, index);
    doc.UpdateEntityInViews(index);
    return index;
}

int KeepCopiesWithGroup(CCaoDoc& doc, int index)
{
    const int group = HolderOf(doc, index);
    if (group >= 0)
        doc.KeepUndoCopy(group);
    doc.KeepUndoCopy(index);
    return group;
}

}  // namespace editing
