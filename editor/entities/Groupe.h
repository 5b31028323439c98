#pragma once
// CGroupe (type 1000): binds entities so that they are picked, selected and
// moved as one. It holds the positions of its members in the document's
// entity list and draws nothing itself; the document keeps each member's
// group index and the group's list consistent and renumbers both when it
// compacts its list.
#include "editor/entities/Entite.h"

#include <vector>

// The stored list of entity positions shared by groups and id lists:
// count int32, then count int32 positions.
class CListePositions {
public:
    int GetCount() const { return m_count; }
    int GetCapacity() const { return static_cast<int>(m_items.size()); }
    // The array itself (null when there is none); renumbering writes into it.
    int* Data() { return m_items.empty() ? nullptr : m_items.data(); }
    const int* Data() const { return m_items.empty() ? nullptr : m_items.data(); }
    // A new array of n positions; count = capacity = n (a negative n is 0).
    void Set(int n, const int* positions);
    // Appends unless present; returns the count.
    int Add(int position);
    // Removes every occurrence, keeping the order; returns the count.
    int Remove(int position);
    bool Contains(int position) const;
    // Maps every position p in [0, map size) to map[p], dropping those that
    // map to -1 (keeping the order); positions outside the map stay.
    void Renumber(const std::vector<int>& map);
    int GetDataSize() const { return 4 + 4 * m_count; }
    // Reading refuses (archive failed, list emptied) a count the chunk cannot hold.
    void Serialize(platform::Archive& ar);

private:
    std::int32_t m_count = 0;
    std::vector<int> m_items;  // capacity entries, the first m_count in use
};

class CGroupe : public CEntite {
public:
    CGroupe();
    CGroupe(const CGroupe& other) = default;
    ~CGroupe() override = default;

    // Each sets the date.
    void SetMembers(int n, const int* positions);
    // The count unchanged when already a member; else appended; the new count.
    int AddMember(int position);
    // Removes every occurrence; the new count.
    int RemoveMember(int position);
    int Contains(int position) const { return m_members.Contains(position) ? 1 : 0; }
    int GetCount() const { return m_members.GetCount(); }
    int GetCapacity() const { return m_members.GetCapacity(); }
    int* GetMembers() { return m_members.Data(); }
    // Renumbers the members as compacting the document's list does (see
    // CListePositions::Renumber); the date is left alone.
    void RenumberMembers(const std::vector<int>& map) { m_members.Renumber(map); }
    const int* GetMembers() const { return m_members.Data(); }

    int GetDataSize() const override { return m_members.GetDataSize(); }
    void SerializeData(platform::Archive& ar, int major, int minor) override;

private:
    CListePositions m_members;
};
