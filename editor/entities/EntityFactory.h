#pragma once
// Making an entity from its type code, for the record reader and for copies.
//
// All eighteen type codes are listed in one table in EntityFactory.cpp. A
// type is added by writing its creator into its row there; a code whose row
// has no creator yet makes nothing, and the reader skips its records by
// their size.
#include <memory>

class CEntite;

using EntityCreator = std::unique_ptr<CEntite> (*)();

// A new default entity of the type, or null for a code the loader does not
// make (200, negative or unknown codes, types not built yet).
std::unique_ptr<CEntite> CreateEntityForType(int type);

// True for the seventeen codes that may stand in a drawing file.
bool IsLoadableTypeCode(int type);

// For tests only: replaces the creator of one code while the object lives
// (null removes it), so a test can read records of a type with a stand-in.
class ScopedEntityCreatorOverride {
public:
    ScopedEntityCreatorOverride(int type, EntityCreator creator);
    ~ScopedEntityCreatorOverride();
    ScopedEntityCreatorOverride(const ScopedEntityCreatorOverride&) = delete;
    ScopedEntityCreatorOverride& operator=(const ScopedEntityCreatorOverride&) = delete;

private:
    int m_type;
    EntityCreator m_previous;
    bool m_hadPrevious;
};
