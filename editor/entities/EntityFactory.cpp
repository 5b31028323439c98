/*
 * Maps an entity type code to a new default object through a constant table, with a map of
 * overrides laid over it. A request first has to pass the loadable check on the table row; then an
 * override for that code, if present, wins over the row's creator. The override map is the only
 * state that changes, and the scoped object edits it in its constructor and puts it back in its
 * destructor.
 */
#include "editor/entities/EntityFactory.h"

#include "editor/entities/ArcCercle.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Cote3Points.h"
#include "editor/entities/CoteRayon.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/CourbeNurbs.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/Maillage.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/SurfaceBezier.h"
#include "editor/entities/SurfacePlane.h"
#include "editor/entities/Texte.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/entities/SurfaceNurbs.h"

#include <map>

namespace {

// The one table of entity types. To add a type: include its header above and
// put `[] { return std::unique_ptr<CEntite>(new CType); }` (or a function)
// in its row.
struct TypeRow {
    int type;
    // Kept apart from the creator: a row may be loadable and still have a null creator, in which
    // case the code counts as known but creation returns null.
    bool loadable;
    EntityCreator creator;
};

// TODO: each row without a creator is filled when its entity type is built;
// until then records of that type are skipped by their record size.
const TypeRow kTypeTable[] = {
    {kEntPoint, true, [] { return std::unique_ptr<CEntite>(new CPointCao); }},
    {kEntPolyligne, true, [] { return std::unique_ptr<CEntite>(new CPolyligne); }},
    {kEntCourbeBezier, true, [] { return std::unique_ptr<CEntite>(new CCourbeBezier); }},
    {kEntArcCercle, true, [] { return std::unique_ptr<CEntite>(new CArcCercle); }},
    {kEntTexte, true, [] { return std::unique_ptr<CEntite>(new CTexte); }},
    {kEntMaillage, true, [] { return std::unique_ptr<CEntite>(new CMaillage); }},
    {kEntSurfaceBezier, true, [] { return std::unique_ptr<CEntite>(new CSurfaceBezier); }},
    {kEntSurfacePlane, true, [] { return std::unique_ptr<CEntite>(new CSurfacePlane); }},
    {kEntCourbeNurbs, true, [] { return std::unique_ptr<CEntite>(new CCourbeNurbs); }},
    {kEntSurfaceNurbs, true, [] { return std::unique_ptr<CEntite>(new CSurfaceNurbs); }},
    {kEntHachure, true, [] { return std::unique_ptr<CEntite>(new CHachure); }},
    {kEntCote, false, nullptr},            // CCote: abstract, never in a file
    {kEntCote2Points, true, [] { return std::unique_ptr<CEntite>(new CCote2Points); }},
    {kEntCoteRayon, true, [] { return std::unique_ptr<CEntite>(new CCoteRayon); }},
    {kEntCote3Points, true, [] { return std::unique_ptr<CEntite>(new CCote3Points); }},
    {kEntTrajectoire3D, true, [] { return std::unique_ptr<CEntite>(new CTrajectoire3D); }},
    {kEntGroupe, true, [] { return std::unique_ptr<CEntite>(new CGroupe); }},
    {kEntListeIds, true, [] { return std::unique_ptr<CEntite>(new CListeIds); }},
};

// Linear search; the result points into the constant table, so it stays valid, and it is null for
// a code without a row.
const TypeRow* FindRow(int type)
{
    for (const TypeRow& row : kTypeTable)
        if (row.type == type)
            return &row;
    return nullptr;
}

// Test overrides, consulted before the table.
std::map<int, EntityCreator>& Overrides()
{
    // Built on the first call, so it exists even if an override is made while other static objects
    // are being initialised.
    static std::map<int, EntityCreator> overrides;
    return overrides;
}

}  // namespace

bool IsLoadableTypeCode(int type)
{
    const TypeRow* row = FindRow(type);
    return row != nullptr && row->loadable;
}

std::unique_ptr<CEntite> CreateEntityForType(int type)
{
    // Overrides are not consulted here, so an override for kEntCote or an unlisted code has no
    // effect. Passing this check also guarantees that FindRow below is not null.
    if (!IsLoadableTypeCode(type))
        return nullptr;
    auto it = Overrides().find(type);
    // An override present with a null creator still hides the table row, so the result is null
    // rather than the normal entity.
    EntityCreator creator = (it != Overrides().end()) ? it->second : FindRow(type)->creator;
    if (creator == nullptr)
        return nullptr;
    return creator();
}

ScopedEntityCreatorOverride::ScopedEntityCreatorOverride(int type, EntityCreator creator)
    : m_type(type), m_previous(nullptr), m_hadPrevious(false)
{
    auto it = Overrides().find(type);
    // m_hadPrevious separates an earlier override that was null from no override at all;
    // m_previous is null in both cases.
    if (it != Overrides().end()) {
        m_previous = it->second;
        m_hadPrevious = true;
    }
    Overrides()[type] = creator;
}

// Overrides of one code must end in the reverse order of their creation. With A outside and B
// inside, ending B restores A, and ending A erases the entry so the table applies again.
ScopedEntityCreatorOverride::~ScopedEntityCreatorOverride()
{
    if (m_hadPrevious)
        Overrides()[m_type] = m_previous;
    else
        Overrides().erase(m_type);
}
