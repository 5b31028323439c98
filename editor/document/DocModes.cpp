// Interaction modes, selection with its filters, locking, and the snap and
// constraint state of the drawing tools. The view turns mouse events into
// calls of these services and does the snapping geometry itself; the
// document only decides what a click means and keeps the state.
#include "editor/document/CaoDoc.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"

#include <algorithm>

namespace {

// Mode numbers of 10 and above count as tools. ModePromptId gives lower modes the idle prompt, and
// SetInteractionMode ignores an unknown number below 10, so a new tool needs a value from 10
// upwards.
bool IsToolMode(int mode)
{
    return mode >= 10;
}

// A tool mode whose leaving clears the selection (every one but the surface
// tools of the editing commands).
bool IsDrawingToolMode(int mode)
{
    return mode >= 10 && mode != kModeSurfaceEditTool;
}

// The prompt of an active snap, numbered 130 to 137. Tangent depends on the tool as well: 136 for
// the polyline tool, 137 for the circle tool, idle for the others. kSnapOnEntity has no case of
// its own and ends in the idle prompt.
int SnapPrompt(const InteractionState& s)
{
    switch (s.snapMode) {
    case kSnapCentre: return 133;
    case kSnapIntersection: return 134;
    case kSnapCopyX: return 130;
    case kSnapCopyY: return 131;
    case kSnapCopyZ: return 132;
    case kSnapParallel:
    case kSnapPerpendicular:
    case kSnapAngle: return 135;
    case kSnapTangent:
        if (s.mode == kModePolylineTool)
            return 136;
        if (s.mode == kModeCircleTool)
            return 137;
        return kIdlePromptId;
    default: return kIdlePromptId;
    }
}

// The prompt of a tool with no snap active. A variant that matches no case, such as the -1 that
// OnSurfaceTool stores in surfaceBuildVariant, gives the idle prompt until a flyout button has
// chosen one.
int ToolPrompt(const InteractionState& s, int is3D)
{
    switch (s.mode) {
    case kModePointTool: return 110;
    case kModePolylineTool: return 111;
    case kModeCurveTool: return 112;
    case kModeCircleTool:
        switch (s.circleVariant) {
        case kCircleCentrePoint: return 104;
        case kCircleThreePoints: return 105;
        case kCircleArcEndsCentre: return 106;
        default: return kIdlePromptId;
        }
    case kModeShapeTool:
        switch (s.shapeVariant) {
        case kShapeRectangle: return 107;
        case kShapePolygon: return 108;
        case kShapeSpiral: return 109;
        default: return kIdlePromptId;
        }
    case kModeTextTool: return 113;
    case kModeFilletTool:
        switch (s.filletVariant) {
        case kFillet: return 115;
        case kChamfer: return 114;
        default: return kIdlePromptId;
        }
    case kModeDimensionTool:
        switch (s.dimensionVariant) {
        case kDimension181: return 118;
        case kDimension182: return 119;
        case kDimension183: return 120;
        case kDimensionArc: return 121;
        case kDimensionAngle: return 147;
        default: return kIdlePromptId;
        }
    case kModeHatchTool:
        switch (s.hatchVariant) {
        case kHatchManualContour: return 122;
        case kHatchEntitySet: return 123;
        default: return kIdlePromptId;
        }
    case kModeSurfaceBuildTool:
        switch (s.surfaceBuildVariant) {
        case kSurfaceExtrusion:
            // Extrusion has three prompts: 126 without a guide option, 143 while the option is on
            // but no guide curve is picked (index below 0), and 145 once there is one.
            if (s.extrusionGuideOption == 0)
                return 126;
            return (s.extrusionGuideCurve < 0) ? 143 : 145;
        case kSurfaceRevolution: return 127;
        case kSurfaceChainedProfiles: return 142;
        default: return kIdlePromptId;
        }
    case kModeSurfaceEditTool:
        switch (s.surfaceToolVariant) {
        case kSurfaceToolRotation: return is3D ? 117 : 116;
        case kSurfaceToolGuideCurves:
            // The prompt follows the number of guide curves: 124 with one, 125 with two, and idle
            // for any other count, zero included.
            if (s.guideCurveCount == 1)
                return 124;
            if (s.guideCurveCount == 2)
                return 125;
            return kIdlePromptId;
        default: return kIdlePromptId;
        }
    case kModeOriginTool: return 146;
    default: return kIdlePromptId;
    }
}

// Returns the index of the first selected entity that belongs to no group, else the first selected
// member, else -1. With a group at 7 and its members at 2 and 4 all selected, 2 is remembered as a
// member, the scan goes on, and 7 is returned.
int FindSelectedEntity(const CCaoDoc& doc)
{
    // The entity the user selected, not a member selected with its group.
    const int n = doc.GetEntityCount();
    int member = -1;
    for (int i = 0; i < n; ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->GetSelectionState() != 1)
            continue;
        if (e->GetGroupIndex() < 0)
            return i;
        if (member < 0)
            member = i;
    }
    return member;
}

// Applies to the members of a group (the entities a member id list names
// instead of the list) or to the entities a free id list names.
template <typename Apply>
void ForEachGroupTarget(const CCaoDoc& doc, int index, Apply apply)
{
    // An entity that is neither a group nor a free id list has no targets, so callers may pass any
    // index without testing its type. An entity named twice gets the call twice, which matters for
    // callers that toggle.
    CEntite* e = doc.GetEntity(index);
    if (e == nullptr)
        return;
    // The entities an id list names, skipping positions outside the store.
    auto listed = [&doc, &apply](const CListeIds& ids) {
        const int* p = ids.GetIds();
        for (int k = 0; k < ids.GetCount(); ++k) {
            CEntite* target = doc.GetEntity(p[k]);
            if (target != nullptr)
                apply(*target);
        }
    };
    if (e->GetType() == kEntGroupe) {
        const auto* group = dynamic_cast<const CGroupe*>(e);
        if (group == nullptr)
            return;
        const int* members = group->GetMembers();
        for (int k = 0; k < group->GetCount(); ++k) {
            CEntite* member = doc.GetEntity(members[k]);
            // The caller has already handled the group itself; applying to it again would undo a
            // toggle.
            if (member == nullptr || member == e)
                continue;
            // A member id list stands for the entities it names, so the call goes to those and not
            // to the list. Only one level is opened: a list named by a list receives the call
            // itself.
            if (member->GetType() == kEntListeIds) {
                if (const auto* ids = dynamic_cast<const CListeIds*>(member))
                    listed(*ids);
            } else {
                apply(*member);
            }
        }
    } else if (e->GetType() == kEntListeIds && e->GetGroupIndex() == -1) {
        if (const auto* ids = dynamic_cast<const CListeIds*>(e))
            listed(*ids);
    }
}

// Tells whether Select All may take an entity. Group members are left out because SelectEntity
// toggles them along with their group; selecting them here too would toggle them twice. Entities
// already selected fail the test, and OnSelectAll relies on that.
bool IsFreeForSelectAll(CCaoDoc& doc, int index)
{
    const CEntite* e = doc.GetEntity(index);
    return e != nullptr && e->GetType() > 0 && e->GetSelectionState() == 0 &&
           e->GetGroupIndex() == -1 && !e->IsLocked() && doc.PassesSelectionFilter(index) &&
           doc.IsLayerVisible(e->GetLayer());
}

// The marks of an earlier command are cleared before the drawing layer is marked, so that the
// visibility question concerns this tool's layer alone. If it does not end with 0, the current
// mode stays.
void EnterDrawingTool(CCaoDoc& doc, int mode)
{
    // The tool draws on the drawing layer: it must be visible first.
    doc.ClearNeededLayers();
    doc.MarkNeededLayer(doc.m_drawingDefaults.layer);
    if (doc.EnsureLayersVisible() != 0)
        return;
    doc.SetInteractionMode(mode);
}

}  // namespace

int ModePromptId(const InteractionState& state, int is3D)
{
    // An active snap takes precedence over the tool's own prompt. In the polyline tool the prompt
    // is 111, turns to 136 while the tangent snap is on, and returns to 111 when it is switched
    // off.
    if (!IsToolMode(state.mode))
        return kIdlePromptId;
    if (state.snapMode != kSnapNone)
        return SnapPrompt(state);
    return ToolPrompt(state, is3D);
}

// Maps a command id to its snap mode. An id that is not a snap command gives kSnapNone, which
// OnSnapCommand and OnUpdateSnapCommand both take as a reason to do nothing.
int SnapModeOfCommand(int commandId)
{
    switch (commandId) {
    case kCmdSnapCentre: return kSnapCentre;
    case kCmdSnapCopyX: return kSnapCopyX;
    case kCmdSnapCopyY: return kSnapCopyY;
    case kCmdSnapCopyZ: return kSnapCopyZ;
    case kCmdSnapOnEntity: return kSnapOnEntity;
    case kCmdSnapIntersection: return kSnapIntersection;
    case kCmdSnapParallel: return kSnapParallel;
    case kCmdSnapPerpendicular: return kSnapPerpendicular;
    case kCmdSnapAngle: return kSnapAngle;
    case kCmdSnapTangent: return kSnapTangent;
    default: return kSnapNone;
    }
}

// ---- Modes ----

void CCaoDoc::SetInteractionMode(int mode)
{
    // Each accepted mode has its own branch that tidies up what the previous mode left behind. The
    // old mode is read first because the branches overwrite s.mode before they finish.
    InteractionState& s = m_interaction;
    const int current = s.mode;

    // The edited entity (with its members) is switched out of point editing
    // whatever the mode: one left in it would ignore the selection and keep
    // its handles shown after point editing ended.
    auto leavePointEditing = [this](int index) {
        CEntite* e = GetEntity(index);
        // State 2 is point editing. SelectEntity stores pointEditIndex before it toggles, so the
        // index can name an entity that a second click has already switched out; without this test
        // the toggle below would switch it back in.
        if (e == nullptr || e->GetSelectionState() != 2)
            return;
        e->TogglePointEditing();
        ForEachGroupTarget(*this, index, [](CEntite& m) {
            if (m.GetSelectionState() == 2)
                m.TogglePointEditing();
        });
        UpdateEntityInViews(index);
    };

    // Selection mode, also entered on the way to the zoom window from a tool.
    auto enterSelection = [this, &s, &leavePointEditing](int from) {
        // DeselectAll also resets pointEditIndex, so after a drawing tool only the last created
        // entity can be chosen below.
        if (IsDrawingToolMode(from))
            DeselectAll();
        int chosen = -1;
        // The surface editing tool works on the existing selection, so leaving it neither clears
        // that selection nor picks another entity.
        if (from != kModeSurfaceEditTool) {
            if (s.pointEditIndex >= 0) {
                chosen = s.pointEditIndex;
                leavePointEditing(chosen);
                s.pointEditIndex = -1;
            } else if (s.lastCreatedIndex >= 0) {
                // The index is used up here, so a new entity is selected on the first return to
                // selection mode and not again on later ones.
                chosen = s.lastCreatedIndex;
                s.lastCreatedIndex = -1;
            }
        }
        // The mode must change before SelectEntity is called, because SelectEntity acts on s.mode:
        // with point editing still set, the chosen entity would go straight back to showing its
        // handles.
        s.mode = kModeSelection;
        if (chosen >= 0)
            SelectEntity(chosen, false);
    };

    if (mode == kModeSelection) {
        enterSelection(current);
        UpdateHighlightInViews();
        RebuildPropertySheet();
        UpdateViews();
    } else if (mode == kModePointEdit) {
        // Point editing works on one entity. The candidate is the last created one when nothing is
        // selected, or the selected one when it is alone; with several selected there is no
        // candidate and the user has to click one.
        if (IsDrawingToolMode(current))
            DeselectAll();
        int candidate = -1;
        if (current != kModeSurfaceEditTool) {
            if (m_selectedCount == 0) {
                candidate = s.lastCreatedIndex;
                s.lastCreatedIndex = -1;
            } else {
                // The search must come before DeselectAll, which wipes the states it reads. A
                // group with its members counts as one selection, so it is found as a single
                // candidate.
                if (m_selectedCount == 1)
                    candidate = FindSelectedEntity(*this);
                DeselectAll();
            }
        }
        // Set before SelectEntity so that the candidate enters point editing instead of being
        // selected.
        s.mode = kModePointEdit;
        if (candidate >= 0)
            SelectEntity(candidate, false);
        UpdateHighlightInViews();
        RebuildPropertySheet();
        UpdateViews();
    } else if (mode == kModeZoomWindow) {
        // Only a tool is left for selection mode first. From selection or point editing the state
        // is kept as it is, and the zoom does not disturb the selected or edited entity.
        if (IsToolMode(current))
            enterSelection(current);
        s.mode = kModeZoomWindow;
        UpdateViews();
    } else if (mode == kModeSurfaceEditTool) {
        // Only the mode changes here. Input points, snap state and selection are kept, unlike the
        // other tools, which start from cleared input.
        s.mode = kModeSurfaceEditTool;
    } else if (IsToolMode(mode)) {
        // Point editing ends before a tool starts, but selected entities stay selected:
        // OnSurfaceTool requires a selection just before it enters its mode through this branch.
        if (s.pointEditIndex >= 0) {
            leavePointEditing(s.pointEditIndex);
            s.pointEditIndex = -1;
        }
        s.inputPointCount = 0;
        // This also switches the snap off, so the prompt shown at the end is the tool's and not
        // that of a snap left from the previous tool.
        ResetToolInput();
        s.mode = mode;
        RebuildPropertySheet();
        UpdateViews();
    }
    // Modes 4 to 9 (and values below 1) leave the mode as it was.

    if (m_frame != nullptr)
        m_frame->SetInteractionMode(s.mode);
    ShowModePrompt();
}

int CCaoDoc::EnterSelectionMode()
{
    SetInteractionMode(kModeSelection);
    return 0;
}

void CCaoDoc::ShowModePrompt()
{
    // Computed afresh from the interaction state on every call, so it has to be called after a
    // change of mode, variant or snap. Without a main frame it does nothing.
    if (m_frame != nullptr)
        m_frame->ShowPrompt(ModePromptId(m_interaction, m_3D));
}

// ---- Selection ----

int CCaoDoc::SelectEntity(int index, bool applyFilter)
{
    // Toggles one entity: selection in selection and tool modes, handles in point editing. The
    // result is 0 on every path, a refusal included, so a caller that needs the outcome has to
    // read the entity's state or m_selectedCount.
    CEntite* e = GetEntity(index);
    // Deleted entities are out of the drawing and cannot be picked.
    if (e == nullptr || e->GetType() <= 0 || e->IsLocked())
        return 0;
    InteractionState& s = m_interaction;
    // Toolpaths can be picked only under a machining filter and other entities only under a
    // drawing filter. This holds in every mode, even when applyFilter is false.
    const bool machiningFilter = s.selectionFilter >= kFilterMachiningsReplace;
    const bool toolpath = e->GetType() == kEntTrajectoire3D;
    if (toolpath != machiningFilter)
        return 0;

    const int mode = s.mode;
    if (mode == kModeSelection || IsToolMode(mode)) {
        // The replace, add or remove choice counts only for a filtered pick in selection mode.
        // Tools and internal calls pass 0.
        const int how = (mode == kModeSelection && applyFilter) ? s.selectionFilter : 0;
        const int before = e->GetSelectionState();
        // The result is 1 when the entity became selected, 0 when it left the selection and 2 when
        // nothing changed. The count and the extents are touched only for 1 and 0, so a refused
        // toggle cannot upset them.
        int result = e->ToggleSelection(how);
        // An entity left alone (hidden) reports its own state: no change.
        if (result != 2 && result == before)
            result = 2;
        if (result == 1) {
            const double* x = e->GetExtents();
            // The first entity replaces the extents, since those of an earlier selection may still
            // be there. Later ones widen them, stored as minimum and maximum per axis: 0 to 10
            // joined with 5 to 20 gives 0 to 20.
            if (m_selectedCount == 0) {
                std::copy(x, x + 6, m_selectionExtents);
            } else {
                for (int k = 0; k < 6; k += 2) {
                    m_selectionExtents[k] = std::min(m_selectionExtents[k], x[k]);
                    m_selectionExtents[k + 1] = std::max(m_selectionExtents[k + 1], x[k + 1]);
                }
            }
            // Members follow their group without being counted: a group of five adds one to
            // m_selectedCount. Code that compares the count with the number of entities in state 1
            // has to allow for this.
            ForEachGroupTarget(*this, index, [](CEntite& m) { m.ToggleSelection(0); });
            ++m_selectedCount;
        } else if (result == 0) {
            // The members leave the selection with their group; a member left
            // selected would be worked on by the next command unseen.
            ForEachGroupTarget(*this, index, [](CEntite& m) {
                if (m.GetSelectionState() == 1)
                    m.Deselect();
            });
            // Extents cannot be shrunk from one entity alone, so they are rebuilt from the
            // entities still selected. This has to follow the deselection of the members, or their
            // extents would still be included.
            ComputeSelectionExtents();
            --m_selectedCount;
        }
    } else if (mode == kModePointEdit) {
        s.pointEditIndex = index;
        // When the entity enters point editing its members are toggled too. When it leaves, only
        // members in state 2 are toggled, so that one which never entered is not switched in.
        if (e->TogglePointEditing() == 2)
            ForEachGroupTarget(*this, index, [](CEntite& m) { m.TogglePointEditing(); });
        else
            ForEachGroupTarget(*this, index, [](CEntite& m) {
                if (m.GetSelectionState() == 2)
                    m.TogglePointEditing();
            });
    } else {
        return 0;  // zoom window and the unused modes toggle nothing
    }
    UpdateEntityInViews(index);
    return 0;
}

void CCaoDoc::DeselectAll()
{
    // The scan covers every entity instead of stopping after m_selectedCount of them, because
    // group members and the entity in point editing are not in that count. A caller that still
    // needs pointEditIndex must read it beforehand.
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        CEntite* e = GetEntity(i);
        if (e != nullptr && e->GetSelectionState() != 0) {
            e->Deselect();
            UpdateEntityInViews(i);
        }
    }
    m_selectedCount = 0;
    m_interaction.gripToggle = 0;
    m_interaction.pointEditIndex = -1;
}

void CCaoDoc::ClearPointEditMarks()
{
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        CEntite* e = GetEntity(i);
        if (e != nullptr && e->GetSelectionState() == 2 && e->GetHandleSet()->markedCount > 0)
            e->ClearHandleMarks();
    }
    // A zero count also disables the centre and copy snaps in point editing, see
    // OnUpdateSnapCommand. The views are not refreshed here.
    m_interaction.editedHandleCount = 0;
}

void CCaoDoc::ComputeSelectionExtents()
{
    // Rebuilds the extents from all entities in state 1, members included. With nothing selected
    // the old values remain; SelectEntity overwrites them at the next first selection.
    const int n = GetEntityCount();
    bool first = true;
    for (int i = 0; i < n; ++i) {
        const CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetSelectionState() != 1)
            continue;
        const double* x = e->GetExtents();
        if (first) {
            std::copy(x, x + 6, m_selectionExtents);
            first = false;
            continue;
        }
        for (int k = 0; k < 6; k += 2) {
            m_selectionExtents[k] = std::min(m_selectionExtents[k], x[k]);
            m_selectionExtents[k + 1] = std::max(m_selectionExtents[k + 1], x[k + 1]);
        }
    }
}

bool CCaoDoc::PassesSelectionFilter(int index)
{
    const CEntite* e = GetEntity(index);
    if (e == nullptr)
        return false;
    // Without a main frame there is no filter to ask, and every existing entity passes.
    return m_frame == nullptr || m_frame->PassesSelectionFilter(*e);
}

bool CCaoDoc::AnySelectable()
{
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i)
        if (IsFreeForSelectAll(*this, i))
            return true;
    return false;
}

// ---- Commands of the selection ----

void CCaoDoc::OnSelectAll()
{
    // A drawing in progress is not interrupted: once a tool has received a point, the command is
    // ignored.
    if (IsToolMode(m_interaction.mode) && m_interaction.inputPointCount > 0)
        return;
    SetInteractionMode(kModeSelection);
    // Must be asked before DeselectAll, because only unselected entities count as free. This makes
    // the command a switch: with two of three entities selected, all three end up selected; with
    // all three selected, none is free and the selection is just cleared.
    const bool any = AnySelectable();
    DeselectAll();
    if (any) {
        const int n = GetEntityCount();
        for (int i = 0; i < n; ++i)
            if (IsFreeForSelectAll(*this, i))
                SelectEntity(i, false);
    }
    RebuildPropertySheet();
    UpdateViews();
    ShowModePrompt();
}

void CCaoDoc::OnUpdateSelectAll(DocCmdUI& ui) const
{
    ui.enabled = true;
}

void CCaoDoc::OnLockSelection()
{
    if (m_selectedCount <= 0)
        return;
    BeginUndoStep();
    m_lockedCount += m_selectedCount;
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetSelectionState() != 1)
            continue;
        // The copy has to be taken before Lock, so that undo brings back the unlocked entity.
        // Members selected with their group are in state 1 as well and are copied and locked with
        // it.
        KeepUndoCopy(i);
        e->Lock();
        UpdateEntityInViews(i);
    }
    SetModifiedFlag();
    m_selectedCount = 0;
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::OnUnlockAll()
{
    // The undo step opens with the first locked entity: a step with nothing
    // in it would only push an older, useful one out of the ring.
    bool stepOpen = false;
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        CEntite* e = GetEntity(i);
        if (e == nullptr || !e->IsLocked())
            continue;
        if (!stepOpen) {
            BeginUndoStep();
            stepOpen = true;
        }
        KeepUndoCopy(i);
        e->Unlock();
        SetModifiedFlag();
        UpdateEntityInViews(i);
    }
    m_lockedCount = 0;
    UpdateViews();
}

void CCaoDoc::OnMagneticGrid()
{
    m_magneticGrid = m_magneticGrid ? 0 : 1;
}

void CCaoDoc::OnUpdateMagneticGrid(DocCmdUI& ui) const
{
    ui.check = m_magneticGrid ? 1 : 0;
}

void CCaoDoc::OnMagneticObjects()
{
    m_magneticObjects = m_magneticObjects ? 0 : 1;
}

void CCaoDoc::OnUpdateMagneticObjects(DocCmdUI& ui) const
{
    ui.check = m_magneticObjects ? 1 : 0;
}

void CCaoDoc::OnSelectDrawings()
{
    SetInteractionMode(kModeSelection);
    m_interaction.selectionFilter = kFilterDrawingsReplace;
    UpdateHighlightInViews();
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::OnUpdateSelectDrawings(DocCmdUI& ui) const
{
    // The test relies on the order of the filter values: the drawing filters lie up to
    // kFilterDrawingsRemove and the machining filters start at kFilterMachiningsReplace. A new
    // value has to keep the two ranges apart.
    ui.check = (m_interaction.mode == kModeSelection &&
                m_interaction.selectionFilter <= kFilterDrawingsRemove)
                   ? 1
                   : 0;
}

void CCaoDoc::OnSelectMachinings()
{
    SetInteractionMode(kModeSelection);
    m_interaction.selectionFilter = kFilterMachiningsReplace;
    // Anything still selected was accepted under the previous filter. SelectEntity now refuses
    // drawing entities, so the user could no longer click them out of the selection.
    DeselectAll();
    UpdateHighlightInViews();
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::OnUpdateSelectMachinings(DocCmdUI& ui) const
{
    ui.check = (m_interaction.mode == kModeSelection &&
                m_interaction.selectionFilter >= kFilterMachiningsReplace)
                   ? 1
                   : 0;
}

void CCaoDoc::OnFilterReplace()
{
    // Changes the operation but keeps the family: kFilterMachiningsRemove becomes
    // kFilterMachiningsReplace, and kFilterDrawingsAdd becomes kFilterDrawingsReplace. OnFilterAdd
    // and OnFilterRemove work the same way.
    m_interaction.selectionFilter = (m_interaction.selectionFilter >= kFilterMachiningsReplace)
                                        ? kFilterMachiningsReplace
                                        : kFilterDrawingsReplace;
}

void CCaoDoc::OnUpdateFilterReplace(DocCmdUI& ui) const
{
    const bool sel = m_interaction.mode == kModeSelection;
    const int f = m_interaction.selectionFilter;
    ui.enabled = sel;
    ui.check = (sel && (f == kFilterDrawingsReplace || f == kFilterMachiningsReplace)) ? 1 : 0;
}

void CCaoDoc::OnFilterAdd()
{
    m_interaction.selectionFilter = (m_interaction.selectionFilter >= kFilterMachiningsReplace)
                                        ? kFilterMachiningsAdd
                                        : kFilterDrawingsAdd;
}

void CCaoDoc::OnUpdateFilterAdd(DocCmdUI& ui) const
{
    const bool sel = m_interaction.mode == kModeSelection;
    const int f = m_interaction.selectionFilter;
    ui.enabled = sel;
    ui.check = (sel && (f == kFilterDrawingsAdd || f == kFilterMachiningsAdd)) ? 1 : 0;
}

void CCaoDoc::OnFilterRemove()
{
    m_interaction.selectionFilter = (m_interaction.selectionFilter >= kFilterMachiningsReplace)
                                        ? kFilterMachiningsRemove
                                        : kFilterDrawingsRemove;
}

void CCaoDoc::OnUpdateFilterRemove(DocCmdUI& ui) const
{
    const bool sel = m_interaction.mode == kModeSelection;
    const int f = m_interaction.selectionFilter;
    // Unlike replace and add, removing also needs something selected.
    ui.enabled = sel && m_selectedCount > 0;
    ui.check = (sel && (f == kFilterDrawingsRemove || f == kFilterMachiningsRemove)) ? 1 : 0;
}

void CCaoDoc::OnDeselectAllCommand()
{
    DeselectAll();
    UpdateHighlightInViews();
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::OnUpdateDeselectAll(DocCmdUI& ui) const
{
    ui.enabled = m_interaction.mode == kModeSelection && m_selectedCount > 0;
}

// ---- Mode commands ----

void CCaoDoc::OnPointEdit()
{
    SetInteractionMode(kModePointEdit);
}

void CCaoDoc::OnUpdatePointEdit(DocCmdUI& ui) const
{
    ui.check = m_interaction.mode == kModePointEdit ? 1 : 0;
}

void CCaoDoc::OnPointEditKey()
{
    // The key works only when the module flag is 0, while the OnPointEdit command has no such
    // condition.
    if (GetCaoAppServices().moduleFlag == 0)
        SetInteractionMode(kModePointEdit);
}

void CCaoDoc::OnZoomWindow()
{
    SetInteractionMode(kModeZoomWindow);
}

void CCaoDoc::OnUpdateZoomWindow(DocCmdUI& ui) const
{
    ui.check = m_interaction.mode == kModeZoomWindow ? 1 : 0;
}

void CCaoDoc::OnPointTool()
{
    EnterDrawingTool(*this, kModePointTool);
}

void CCaoDoc::OnUpdatePointTool(DocCmdUI& ui) const
{
    ui.check = m_interaction.mode == kModePointTool ? 1 : 0;
}

void CCaoDoc::OnPolylineTool()
{
    EnterDrawingTool(*this, kModePolylineTool);
}

void CCaoDoc::OnUpdatePolylineTool(DocCmdUI& ui) const
{
    ui.check = m_interaction.mode == kModePolylineTool ? 1 : 0;
}

void CCaoDoc::OnCurveTool()
{
    EnterDrawingTool(*this, kModeCurveTool);
}

void CCaoDoc::OnUpdateCurveTool(DocCmdUI& ui) const
{
    ui.check = m_interaction.mode == kModeCurveTool ? 1 : 0;
}

void CCaoDoc::OnEscape()
{
    // Entering selection mode does not clear the tool input by itself, so points and constraints
    // are dropped here first.
    m_interaction.inputPointCount = 0;
    ResetToolInput();
    SetInteractionMode(kModeSelection);
    UpdateHighlightInViews();
    UpdateViews();
}

// ---- Snapping and tool input ----

void CCaoDoc::OnSnapCommand(int commandId)
{
    const int snap = SnapModeOfCommand(commandId);
    if (snap == kSnapNone)
        return;
    InteractionState& s = m_interaction;
    // Choosing the active snap again switches it off. Otherwise the new snap replaces the old one,
    // so at most one is active.
    if (s.snapMode == snap) {
        s.snapMode = kSnapNone;
    } else {
        s.snapMode = snap;
        if (snap == kSnapAngle && m_dialogs != nullptr) {
            // The dialog works on a copy. Cancelling keeps the previous angle, and the snap stays
            // on with it.
            double angle = s.constraintAngle;
            if (m_dialogs->AskAngle(angle))
                s.constraintAngle = angle;
        }
    }
    ShowModePrompt();
}

void CCaoDoc::OnUpdateSnapCommand(int commandId, DocCmdUI& ui) const
{
    const InteractionState& s = m_interaction;
    const int snap = SnapModeOfCommand(commandId);
    const bool tool = IsToolMode(s.mode);
    // Snaps in point editing need an edited entity that still exists and at least one edited
    // handle.
    const bool editingHandles = s.mode == kModePointEdit && s.pointEditIndex >= 0 &&
                                GetEntity(s.pointEditIndex) != nullptr &&
                                s.editedHandleCount > 0;
    const bool lineTools = s.mode == kModePolylineTool || s.mode == kModeHatchTool;
    bool enabled = false;
    // Kept apart from enabled because in point editing the centre and copy buttons can be used but
    // are never shown as pressed.
    bool checkedMode = false;
    switch (snap) {
    case kSnapCentre:
    case kSnapCopyX:
    case kSnapCopyY:
        enabled = tool || editingHandles;
        checkedMode = tool;
        break;
    case kSnapCopyZ:
        enabled = (tool || editingHandles) && m_3D != 0;
        checkedMode = tool && m_3D != 0;
        break;
    case kSnapOnEntity:
    case kSnapIntersection:
        enabled = tool;
        checkedMode = tool;
        break;
    case kSnapParallel:
    case kSnapPerpendicular:
    case kSnapAngle:
        enabled = lineTools;
        checkedMode = lineTools;
        break;
    case kSnapTangent:
        enabled = lineTools || s.mode == kModeCircleTool;
        checkedMode = enabled;
        break;
    default:
        return;
    }
    ui.enabled = enabled;
    ui.check = (checkedMode && s.snapMode == snap) ? 1 : 0;
}

void CCaoDoc::ResetToolInput()
{
    // Returns constraints, snap and picked entities to "none", with -1 standing for no entity. The
    // tool variants and constraintAngle survive, so the next angle snap offers the last angle.
    // inputPointCount is not touched either: callers that start afresh set it to zero themselves.
    InteractionState& s = m_interaction;
    std::fill(std::begin(s.constraintFlags), std::end(s.constraintFlags), 0);
    std::fill(std::begin(s.extraFlags), std::end(s.extraFlags), 0);
    std::fill(std::begin(s.constraintValues), std::end(s.constraintValues), kNoConstraintValue);
    std::fill(std::begin(s.referenceValues), std::end(s.referenceValues), kNoConstraintValue);
    s.snapEntities[0] = -1;
    s.snapEntities[1] = -1;
    s.snapMode = kSnapNone;
    // The view's constraints and picks of the tool (kept beside the flags above).
    s.directionActive = false;
    s.tangentArcActive = false;
    s.onEntity = -1;
    s.tangentEntity = -1;
    s.filletVertices[0] = s.filletVertices[1] = -1;
    s.followCurves[0] = s.followCurves[1] = -1;
    s.followDirections[0] = s.followDirections[1] = 0;
    s.extrusionGuideDirection = 0;
    s.loftProfiles.clear();
    s.loftDirections.clear();
    s.radiusDimState = 0;
}

void CCaoDoc::OnRemoveLastPoint()
{
    InteractionState& s = m_interaction;
    // The view keeps the count within the array; a count beyond it is taken
    // as a full array rather than read past its end.
    s.inputPointCount = std::min(s.inputPointCount, kMaxInputPoints);
    if (s.inputPointCount <= 0)
        return;
    if (s.mode == kModeSurfaceBuildTool && s.surfaceBuildVariant == kSurfaceChainedProfiles)
        --s.chainedProfileCount;
    // The count drops first, so the loop below overwrites the removed point. With 4 points the
    // count becomes 3 and slots 4 to 8 move to 3 to 7, as far as the array reaches.
    --s.inputPointCount;
    // The tools keep working points just past the input; they move down with it.
    for (int k = s.inputPointCount; k < s.inputPointCount + 5 && k + 1 < kMaxInputPoints; ++k)
        std::copy(s.inputPoints[k + 1], s.inputPoints[k + 1] + 3, s.inputPoints[k]);
    // The last remaining point becomes the current one again. When none remains, currentPoint
    // keeps its old value.
    if (s.inputPointCount > 0)
        std::copy(s.inputPoints[s.inputPointCount - 1], s.inputPoints[s.inputPointCount - 1] + 3,
                  s.currentPoint);
    UpdateHighlightInViews();
    UpdateViews();
}
