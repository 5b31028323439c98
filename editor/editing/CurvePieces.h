#pragma once
// What the curve-cutting and conversion commands share: a new piece added in
// the place of a source curve, with its look and its group.
#include "editor/document/CaoDoc.h"

#include <memory>

class CEntite;

namespace editing {

// The look of an entity: colour, line type, thickness and layer.
struct EntityLook {
    int colour = 0;
    int lineType = 0;
    double thickness = 0.0;
    int layer = 0;
};
EntityLook LookOf(const CEntite& e);
void ApplyLook(CEntite& e, const EntityLook& look);

// Adds the piece (extents computed) with the look, joins it to the group
// when group >= 0 and rebuilds its display list; its index, or -1.
int AddPiece(CCaoDoc& doc, std::unique_ptr<CEntite> piece, const EntityLook& look, int group);

// Keeps the undo copies of the entity's group (when it has one) and of the
// entity; returns the group index or -1.
int KeepCopiesWithGroup(CCaoDoc& doc, int index);

}  // namespace editing
