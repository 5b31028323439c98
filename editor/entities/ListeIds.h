#pragma once
// CListeIds (type 1001): a plain list of entity positions, picked as one and
// possibly a member of a group. Only read from files and copied; it draws
// nothing and has no extents of its own.
#include "editor/entities/Groupe.h"

class CListeIds : public CEntite {
public:
    CListeIds();
    CListeIds(const CListeIds& other) = default;
    ~CListeIds() override = default;

    // Sets the date; a new array of n positions replaces the list.
    void SetIds(int n, const int* positions);
    int GetCount() const { return m_ids.GetCount(); }
    int GetCapacity() const { return m_ids.GetCapacity(); }
    int* GetIds() { return m_ids.Data(); }
    // Renumbers the ids as compacting the document's list does; the date is left alone.
    void RenumberIds(const std::vector<int>& map) { m_ids.Renumber(map); }
    const int* GetIds() const { return m_ids.Data(); }

    int GetDataSize() const override { return m_ids.GetDataSize(); }
    void SerializeData(platform::Archive& ar, int major, int minor) override;

private:
    CListePositions m_ids;
};
