// The undo ring: five snapshot slots parallel to the entity store. A step
// keeps a copy of each existing entity before its first change; undoing
// exchanges the copies with the live entities and takes back the entities
// added during the step, redoing exchanges them again. Slots hold entity
// indices, so the ring is cleared whenever the store is compacted (every
// write of the drawing).
#include "editor/document/CaoDoc.h"

#include "editor/entities/Entite.h"

#include <algorithm>

namespace {

// Destroys the copies a slot holds and marks it free.
void FreeSlot(CListeEntites& slot)
{
    slot.DeleteAll();
    slot.SetCount(-1);
}

// A negative type code counts as deleted, otherwise a locked entity as locked.
void RecountLockedAndDeleted(CCaoDoc& doc)
{
    doc.m_lockedCount = 0;
    doc.m_deletedCount = 0;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr)
            continue;
        if (e->GetType() < 0)
            ++doc.m_deletedCount;
        else if (e->IsLocked())
            ++doc.m_lockedCount;
    }
}

}  // namespace

int CCaoDoc::BeginUndoStep()
{
    // A new change ends every chance of redoing.
    for (CListeEntites*& entry : m_redoStack) {
        if (entry != nullptr)
            FreeSlot(*entry);
        entry = nullptr;
    }
    // Five steps kept: the oldest goes.
    if (CListeEntites* oldest = m_undoStack[kUndoLevels - 1]; oldest != nullptr) {
        FreeSlot(*oldest);
        m_undoStack[kUndoLevels - 1] = nullptr;
    }
    for (int k = kUndoLevels - 1; k > 0; --k)
        m_undoStack[k] = m_undoStack[k - 1];
    m_undoStack[0] = nullptr;

    CListeEntites* slot = nullptr;
    for (CListeEntites& s : m_undoSlots) {
        if (s.GetCount() < 0) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr)
        return 0;  // cannot happen: at most four slots are in use here
    const int capacity = GetEntities().GetCapacity();
    if (slot->GetCapacity() != capacity)
        slot->SetCapacity(capacity);
    slot->SetCount(GetEntityCount());
    m_undoStack[0] = slot;
    m_undoHasStock[static_cast<size_t>(slot - m_undoSlots.data())] = false;
    return 0;
}

void CCaoDoc::KeepUndoStock()
{
    CListeEntites* step = m_undoStack[0];
    if (step == nullptr)
        return;
    const auto k = static_cast<size_t>(step - m_undoSlots.data());
    if (m_undoHasStock[k])
        return;
    m_undoHasStock[k] = true;
    m_undoStock[k] = {GetStockX(), GetStockY(), GetStockZ()};
}

namespace {

// A step that kept a stock size exchanges it with the drawing's (undo and redo alike).
void ExchangeStock(CCaoDoc& doc, const CListeEntites* step)
{
    const auto k = static_cast<size_t>(step - doc.m_undoSlots.data());
    if (!doc.m_undoHasStock[k])
        return;
    const std::array<double, 3> kept = doc.m_undoStock[k];
    doc.m_undoStock[k] = {doc.GetStockX(), doc.GetStockY(), doc.GetStockZ()};
    doc.SetStockSize(kept.data());
}

}  // namespace

int CCaoDoc::KeepUndoCopy(int index)
{
    CListeEntites* step = m_undoStack[0];
    // Only callers that break the protocol (no open step, a bad index) get -1.
    if (step == nullptr || index < 0 || index >= GetEntityCount())
        return -1;
    if (step->GetAt(index) != nullptr)
        return 1;
    // An entity added during this step is taken back as a whole when the step
    // is undone; a copy of it now would only be a stale version.
    if (index >= step->GetCount())
        return 1;
    std::unique_ptr<CEntite> copy = CloneEntity(GetEntity(index));
    if (!copy)
        return -1;
    step->SetAt(index, std::move(copy));
    return 0;
}

namespace {

// Exchanges entity i of the store with its copy in the slot. The entity that
// comes back carries the selection and handle marks it had when it was
// copied; the selection has just been cleared, so they are cleared too.
void Exchange(CListeEntites& store, CListeEntites& slot, int i)
{
    std::unique_ptr<CEntite> copy = slot.Release(i);
    std::unique_ptr<CEntite> live = store.Release(i);
    copy->Deselect();
    copy->ClearHandleMarks();
    store.SetAt(i, std::move(copy));
    slot.SetAt(i, std::move(live));
}

}  // namespace

void CCaoDoc::OnEditUndo()
{
    CListeEntites* step = m_undoStack[0];
    if (step == nullptr)
        return;
    CListeEntites& store = GetEntities();
    const int kept = std::min(step->GetCount(), store.GetCount());

    ClearNeededLayers();
    for (int i = 0; i < kept; ++i) {
        if (const CEntite* copy = step->GetAt(i))
            MarkNeededLayer(copy->GetLayer());
    }
    if (EnsureLayersVisible() < 0)
        return;

    ClearPointEditMarks();
    DeselectAll();

    for (int i = 0; i < kept; ++i) {
        if (step->GetAt(i) == nullptr)
            continue;
        Exchange(store, *step, i);
        UpdateEntityInViews(i);
    }
    ExchangeStock(*this, step);

    // The entities added during the step are taken back. All of them are
    // copied before any is deleted: deleting a member changes its group, and
    // redo must bring the group back as it was.
    const int count = store.GetCount();
    for (int i = kept; i < count; ++i) {
        if (step->GetAt(i) == nullptr)
            step->SetAt(i, CloneEntity(GetEntity(i)));
    }
    for (int i = kept; i < count; ++i) {
        const CEntite* e = GetEntity(i);
        if (e != nullptr && !e->IsDeleted())
            DeleteEntity(i);
        UpdateEntityInViews(i);
    }
    step->SetCount(count);

    for (int k = kUndoLevels - 1; k > 0; --k)
        m_redoStack[k] = m_redoStack[k - 1];
    m_redoStack[0] = step;
    for (int k = 0; k < kUndoLevels - 1; ++k)
        m_undoStack[k] = m_undoStack[k + 1];
    m_undoStack[kUndoLevels - 1] = nullptr;

    SetModifiedFlag(true);
    RebuildPropertySheet();
    UpdateViews();
    RecountLockedAndDeleted(*this);
}

void CCaoDoc::OnEditRedo()
{
    CListeEntites* step = m_redoStack[0];
    if (step == nullptr)
        return;
    CListeEntites& store = GetEntities();
    const int kept = std::min(step->GetCount(), store.GetCount());

    ClearNeededLayers();
    for (int i = 0; i < kept; ++i) {
        if (const CEntite* copy = step->GetAt(i))
            MarkNeededLayer(copy->GetLayer());
    }
    if (EnsureLayersVisible() < 0)
        return;

    ClearPointEditMarks();
    DeselectAll();

    // The entities the undo took back come alive again from the slot, and
    // their deleted versions go into it.
    for (int i = 0; i < kept; ++i) {
        if (step->GetAt(i) == nullptr)
            continue;
        Exchange(store, *step, i);
        UpdateEntityInViews(i);
    }
    ExchangeStock(*this, step);

    for (int k = kUndoLevels - 1; k > 0; --k)
        m_undoStack[k] = m_undoStack[k - 1];
    m_undoStack[0] = step;
    for (int k = 0; k < kUndoLevels - 1; ++k)
        m_redoStack[k] = m_redoStack[k + 1];
    m_redoStack[kUndoLevels - 1] = nullptr;

    SetModifiedFlag(true);
    RebuildPropertySheet();
    UpdateViews();
    RecountLockedAndDeleted(*this);
}

namespace {

// No undo or redo while a drawing tool is collecting input points.
bool ToolCollectingPoints(const InteractionState& s)
{
    return s.mode >= 10 && s.inputPointCount != 0;
}

}  // namespace

void CCaoDoc::OnUpdateEditUndo(DocCmdUI& ui) const
{
    ui.enabled = m_undoStack[0] != nullptr && !ToolCollectingPoints(m_interaction);
}

void CCaoDoc::OnUpdateEditRedo(DocCmdUI& ui) const
{
    ui.enabled = m_redoStack[0] != nullptr && !ToolCollectingPoints(m_interaction);
}

void CCaoDoc::ClearUndoHistory()
{
    for (CListeEntites& slot : m_undoSlots) {
        if (slot.GetCount() >= 0)
            FreeSlot(slot);
    }
    m_undoStack.fill(nullptr);
    m_redoStack.fill(nullptr);
}
