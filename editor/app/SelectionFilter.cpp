/*
 * Decides whether an entity may be selected under the current filter. SetFromChoices turns list
 * choices into five criteria, and Passes rejects the entity at the first one it fails. Toolpaths
 * must also satisfy the machining values, even when all five criteria accept anything.
 */
#include "editor/app/SelectionFilter.h"

#include "editor/entities/Entite.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/geometry/Vector.h"
#include "editor/machining/MachiningRecord.h"

namespace velmar {

int EntityKindClass(int entityType)
{
    switch (entityType) {
    case 1: return 0;
    case 2: return 1;
    case 3:
    case 40: return 2;
    case 4: return 3;
    case 5: return 4;
    case 20:
    case 30:
    case 50: return 5;
    default: return -1;
    }
}

namespace {

bool ToolKindAllowed(int toolKind, const MachiningFilterValues& v)
{
    switch (toolKind) {
    case 1: return v.engraving;
    case 2: return v.milling;
    case 3: return v.drilling;
    default: return false;
    }
}

bool ToolBlockPasses(const ToolStoreEntry& tool, const CuttingDataValues& cutting,
                     const MachiningFilterValues& v)
{
    // Slots count from 0 and the filter's tool numbers from 1, so the default 1 to 20 accepts
    // slots 0 to 19.
    if (tool.slot < v.firstTool - 1 || tool.slot > v.lastTool - 1)
        return false;
    if (!ToolKindAllowed(tool.toolKind, v))
        return false;
    return v.feedMin <= cutting.feed && cutting.feed <= v.feedMax;
}

}  // namespace

// The record's kind selects which blocks count: 1 tests the roughing tool, 2 the finishing tool, 3
// both, and higher kinds the finishing tool and the depth. Values in an unused block cannot reject
// the record.
bool MachiningPassesFilter(const MachiningRecord& r, const MachiningFilterValues& v)
{
    if (v.machiningKind != 0 && v.machiningKind != r.kind)
        return false;
    if ((r.kind == 1 || r.kind == 3) && !ToolBlockPasses(r.roughingTool, r.roughingCutting, v))
        return false;
    if (r.kind > 1 && !ToolBlockPasses(r.finishingTool, r.finishingCutting, v))
        return false;
    if (r.kind > 3 && !(v.depthMin <= r.depth && r.depth <= v.depthMax))
        return false;
    return true;
}

void SelectionFilter::SetFromChoices(const EntityFilterChoices& c)
{
    // Choice 0 becomes -1, which Passes skips as a criterion.
    criteria = {c.colour - 1, c.thickness - 1, c.lineType - 1, c.layer - 1, c.kind - 1};
}

bool SelectionFilter::Passes(const CEntite& e, const MachiningFilterValues& machining) const
{
    if (criteria[0] >= 0 && e.GetColour() != criteria[0])
        return false;
    // The thickest class of the list also takes every wider line.
    const double width = e.GetThickness();
    // Widths from 2.6 up go straight to class 7 without asking LineWidthToIndex.
    if (criteria[1] >= 0 && (width >= 2.6 ? 7 : LineWidthToIndex(width)) != criteria[1])
        return false;
    if (criteria[2] >= 0 && e.GetLineType() != criteria[2])
        return false;
    if (criteria[3] >= 0 && e.GetLayer() != criteria[3])
        return false;
    const int type = e.GetType();
    if (type == 500) {
        // The cast relies on type 500 being used for CTrajectoire3D alone, and the record is
        // dereferenced, so a toolpath must have one.
        const auto& path = static_cast<const CTrajectoire3D&>(e);
        if (!MachiningPassesFilter(*path.GetMachiningRecord(), machining))
            return false;
    }
    if (criteria[4] >= 0 && EntityKindClass(type) != criteria[4])
        return false;
    return true;
}

}  // namespace velmar
