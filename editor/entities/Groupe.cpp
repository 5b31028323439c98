/*
 * Implements the position list and the two entities, CGroupe and CListeIds, that wrap one each and
 * store it as their whole data. Only the first m_count items are in use; removing and renumbering
 * shorten the count but leave the array's length, so code here must stop at m_count and not at the
 * end of the vector.
 */
#include "editor/entities/Groupe.h"

#include "editor/entities/ListeIds.h"
#include "platform/base/Archive.h"

#include <algorithm>

void CListePositions::Set(int n, const int* positions)
{
    if (n < 0 || positions == nullptr)
        n = 0;
    m_items.assign(positions, positions + n);
    m_count = n;
}

bool CListePositions::Contains(int position) const
{
    return std::find(m_items.begin(), m_items.begin() + m_count, position) !=
           m_items.begin() + m_count;
}

int CListePositions::Add(int position)
{
    if (Contains(position))
        return m_count;
    // Cuts off the unused tail so that push_back lands at index m_count. After removing 5 from {5,
    // 7, 5} the count is 1 and the array length 3; adding 9 then gives {7, 9}.
    m_items.resize(static_cast<size_t>(m_count));
    m_items.push_back(position);
    m_count = static_cast<std::int32_t>(m_items.size());
    return m_count;
}

int CListePositions::Remove(int position)
{
    auto end = std::remove(m_items.begin(), m_items.begin() + m_count, position);
    m_count = static_cast<std::int32_t>(end - m_items.begin());
    return m_count;
}

// Works in place, since kept never passes i. With map {0, -1, 1}, positions {2, 1, 0, 7} become
// {1, 0, 7}: 1 is dropped and 7 lies outside the map.
void CListePositions::Renumber(const std::vector<int>& map)
{
    const int mapSize = static_cast<int>(map.size());
    int kept = 0;
    for (int i = 0; i < m_count; ++i) {
        const int p = m_items[i];
        if (p >= 0 && p < mapSize) {
            if (map[p] < 0)
                continue;
            m_items[kept++] = map[p];
        } else {
            m_items[kept++] = p;
        }
    }
    m_count = kept;
}

void CListePositions::Serialize(platform::Archive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_count);
        for (int i = 0; i < m_count; ++i)
            ar.WriteInt32(m_items[i]);
        return;
    }
    const std::int32_t n = ar.ReadInt32();
    // Tested before the array is sized, so a bad count cannot cause a huge allocation; with 10
    // bytes left at most 2 positions pass.
    if (ar.Failed() || n < 0 || static_cast<size_t>(n) > ar.Remaining() / 4) {
        m_items.clear();
        m_count = 0;
        ar.SetFailed();
        return;
    }
    m_items.assign(static_cast<size_t>(n), 0);
    for (int& v : m_items)
        v = ar.ReadInt32();
    m_count = n;
}

CGroupe::CGroupe() : CEntite(kEntGroupe) {}

void CGroupe::SetMembers(int n, const int* positions)
{
    Touch();
    m_members.Set(n, positions);
}

int CGroupe::AddMember(int position)
{
    Touch();
    return m_members.Add(position);
}

int CGroupe::RemoveMember(int position)
{
    Touch();
    return m_members.Remove(position);
}

void CGroupe::SerializeData(platform::Archive& ar, int, int) { m_members.Serialize(ar); }

CListeIds::CListeIds() : CEntite(kEntListeIds) {}

void CListeIds::SetIds(int n, const int* positions)
{
    Touch();
    m_ids.Set(n, positions);
}

void CListeIds::SerializeData(platform::Archive& ar, int, int) { m_ids.Serialize(ar); }
