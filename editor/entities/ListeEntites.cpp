/*
 * Holds entities in a fixed-size array that owns them, with a separate count kept by the caller.
 * Index checks use the capacity, not the count, so entries beyond the count can be reached and are
 * still owned.
 */
#include "editor/entities/ListeEntites.h"

#include "editor/entities/Entite.h"

CListeEntites::CListeEntites() = default;

CListeEntites::CListeEntites(int capacity)
{
    if (capacity > 0)
        m_items.resize(static_cast<size_t>(capacity));
}

// Defined here, where CEntite is complete, because deleting through unique_ptr needs the full type
// and the header only declares it.
CListeEntites::~CListeEntites() = default;
CListeEntites::CListeEntites(CListeEntites&&) noexcept = default;
CListeEntites& CListeEntites::operator=(CListeEntites&&) noexcept = default;

void CListeEntites::SetCount(int count)
{
    if (count < -1)
        count = -1;
    if (count > GetCapacity())
        count = GetCapacity();
    m_count = count;
}

CEntite* CListeEntites::GetAt(int i) const
{
    if (i < 0 || i >= GetCapacity())
        return nullptr;
    return m_items[static_cast<size_t>(i)].get();
}

bool CListeEntites::SetAt(int i, std::unique_ptr<CEntite> entity)
{
    if (i < 0 || i >= GetCapacity())
        return false;
    m_items[static_cast<size_t>(i)] = std::move(entity);
    return true;
}

std::unique_ptr<CEntite> CListeEntites::Release(int i)
{
    if (i < 0 || i >= GetCapacity())
        return nullptr;
    // The count is left as it was, even when the last entry is taken.
    return std::move(m_items[static_cast<size_t>(i)]);
}

int CListeEntites::Append(std::unique_ptr<CEntite> entity)
{
    // A count of -1 is treated as 0. When the list is full, the entity passed in is destroyed with
    // the parameter.
    const int index = m_count < 0 ? 0 : m_count;
    if (index >= GetCapacity())
        return -1;
    m_items[static_cast<size_t>(index)] = std::move(entity);
    m_count = index + 1;
    return index;
}

void CListeEntites::SetCapacity(int capacity)
{
    if (capacity < 0)
        capacity = 0;
    m_items.resize(static_cast<size_t>(capacity));
    if (m_count > capacity)
        m_count = capacity;
}

void CListeEntites::DeleteAll()
{
    for (auto& item : m_items)
        item.reset();
    m_count = 0;
}
