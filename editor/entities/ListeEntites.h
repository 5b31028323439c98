#pragma once
// CListeEntites: an owning array of entity pointers with a count and a
// capacity. The document's entity store and the snapshot slots of its undo
// ring are such lists; an entry may be null (a snapshot slot has no copy for
// that index) and a free undo slot has the count -1. How the capacity grows is
// the owner's rule; the list keeps its entries when it is resized.
#include <memory>
#include <vector>

class CEntite;

class CListeEntites {
public:
    // Empty: count 0, capacity 0, no array.
    CListeEntites();
    // An array of `capacity` null pointers, count 0.
    explicit CListeEntites(int capacity);
    // Deletes every entity the list holds.
    ~CListeEntites();
    CListeEntites(const CListeEntites&) = delete;
    CListeEntites& operator=(const CListeEntites&) = delete;
    CListeEntites(CListeEntites&&) noexcept;
    CListeEntites& operator=(CListeEntites&&) noexcept;

    int GetCount() const { return m_count; }
    // The owner keeps the count; it may be -1 (a free snapshot slot) and
    // never above the capacity (a larger value is clamped).
    void SetCount(int count);
    int GetCapacity() const { return static_cast<int>(m_items.size()); }

    // The entity at i, or null (also for an index outside the capacity).
    CEntite* GetAt(int i) const;
    CEntite* operator[](int i) const { return GetAt(i); }
    // Puts an entity at i (0 <= i < capacity), deleting the one it replaces.
    // Returns false, and deletes nothing, for an index outside the capacity.
    bool SetAt(int i, std::unique_ptr<CEntite> entity);
    // Takes the entity at i out of the list (the entry becomes null).
    std::unique_ptr<CEntite> Release(int i);
    // Appends at index count, growing the capacity by the caller's rule
    // beforehand; returns the index, or -1 when the list is full.
    int Append(std::unique_ptr<CEntite> entity);

    // New capacity, keeping the entries below it and nulling the new ones;
    // entities beyond a smaller capacity are deleted and the count clamped.
    void SetCapacity(int capacity);
    // Deletes every entity; count 0, capacity unchanged.
    void DeleteAll();

private:
    std::vector<std::unique_ptr<CEntite>> m_items;
    int m_count = 0;
};
