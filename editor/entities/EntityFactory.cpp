#include "editor/entities/EntityFactory.h"

#include "editor/entities/Entite.h"

#include <map>

namespace {

// The one table of entity types. To add a type: include its header above and
// put `[] { return std::unique_ptr<CEntite>(new CType); }` (or a function)
// in its row.
struct TypeRow {
    int type;
    bool loadable;
    EntityCreator creator;
};

// TODO: each row without a creator is filled when its entity type is built;
// until then records of that type are skipped by their record size.
const TypeRow kTypeTable[] = {
    {kEntPoint, true, nullptr},            // CPointCao
    {kEntPolyligne, true, nullptr},        // CPolyligne
    {kEntCourbeBezier, true, nullptr},     // CCourbeBezier
    {kEntArcCercle, true, nullptr},        // CArcCercle
    {kEntTexte, true, nullptr},            // CTexte
    {kEntMaillage, true, nullptr},         // CMaillage
    {kEntSurfaceBezier, true, nullptr},    // CSurfaceBezier
    {kEntSurfacePlane, true, nullptr},     // CSurfacePlane
    {kEntCourbeNurbs, true, nullptr},      // CCourbeNurbs
    {kEntSurfaceNurbs, true, nullptr},     // CSurfaceNurbs
    {kEntHachure, true, nullptr},          // CHachure
    {kEntCote, false, nullptr},            // CCote: abstract, never in a file
    {kEntCote2Points, true, nullptr},      // CCote2Points
    {kEntCoteRayon, true, nullptr},        // CCoteRayon
    {kEntCote3Points, true, nullptr},      // CCote3Points
    {kEntTrajectoire3D, true, nullptr},    // CTrajectoire3D
    {kEntGroupe, true, nullptr},           // CGroupe
    {kEntListeIds, true, nullptr},         // CListeIds
};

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
    if (!IsLoadableTypeCode(type))
        return nullptr;
    auto it = Overrides().find(type);
    EntityCreator creator = (it != Overrides().end()) ? it->second : FindRow(type)->creator;
    if (creator == nullptr)
        return nullptr;
    return creator();
}

ScopedEntityCreatorOverride::ScopedEntityCreatorOverride(int type, EntityCreator creator)
    : m_type(type), m_previous(nullptr), m_hadPrevious(false)
{
    auto it = Overrides().find(type);
    if (it != Overrides().end()) {
        m_previous = it->second;
        m_hadPrevious = true;
    }
    Overrides()[type] = creator;
}

ScopedEntityCreatorOverride::~ScopedEntityCreatorOverride()
{
    if (m_hadPrevious)
        Overrides()[m_type] = m_previous;
    else
        Overrides().erase(m_type);
}
