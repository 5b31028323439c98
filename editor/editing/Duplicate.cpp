// The copies the transformations append: a clone of the entity made to look
// like its source but free of its state (selection, lock, cache, group).
#include "editor/document/CaoDoc.h"

#include "editor/entities/Entite.h"

int CCaoDoc::DuplicateEntity(const CEntite* entity)
{
    if (entity == nullptr || entity->GetType() <= 0)
        return -1;
    // Groups and id lists are copied member by member by the callers.
    if (entity->GetType() == kEntGroupe || entity->GetType() == kEntListeIds)
        return -1;
    std::unique_ptr<CEntite> copy = CloneEntity(entity);
    if (!copy)
        return -1;
    copy->Deselect();
    copy->ClearHandleMarks();
    copy->Unlock();
    copy->Show();
    copy->DropDisplayCache();
    // Outside any group until the caller builds one of copies: the source's
    // group must not gain a member it does not list.
    copy->SetGroupIndex(-1);
    CEntite* e = copy.get();
    const int index = AddEntity(std::move(copy));
    if (index < 0)
        return -1;
    // AddEntity gave the category's defaults; the copy looks like its source.
    e->SetColour(entity->GetColour());
    e->SetLineType(entity->GetLineType());
    e->SetThickness(entity->GetThickness());
    e->SetLayer(entity->GetLayer());
    return index;
}
