/*
 * Checks a fixed-capacity list of entity slots that owns what it holds. Ownership is observed
 * through a counter of live test entities, shared by the tests, so each must bring it back to
 * zero.
 */
#include "editor/entities/ListeEntites.h"

#include "editor/entities/Entite.h"

#include <gtest/gtest.h>

namespace {

int g_alive = 0;

class Counted : public CEntite {
public:
    Counted() : CEntite(kEntPoint) { ++g_alive; }
    ~Counted() override { --g_alive; }
};

TEST(CListeEntites, EmptyAndWithCapacity)
{
    CListeEntites empty;
    EXPECT_EQ(empty.GetCount(), 0);
    EXPECT_EQ(empty.GetCapacity(), 0);
    EXPECT_EQ(empty.GetAt(0), nullptr);
    // With no slot free the append fails, and the entity handed over is destroyed rather than
    // leaked.
    EXPECT_EQ(empty.Append(std::make_unique<Counted>()), -1);
    EXPECT_EQ(g_alive, 0);

    CListeEntites list(100);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(list[i], nullptr);
}

TEST(CListeEntites, OwnsAndDeletesItsEntities)
{
    {
        CListeEntites list(4);
        EXPECT_EQ(list.Append(std::make_unique<Counted>()), 0);
        EXPECT_EQ(list.Append(std::make_unique<Counted>()), 1);
        // Filling slot 3 directly leaves the count at 2, since the count follows appends and not
        // occupied slots.
        list.SetAt(3, std::make_unique<Counted>());  // sparse, as an undo slot
        EXPECT_EQ(list.GetCount(), 2);
        EXPECT_EQ(g_alive, 3);
        list.SetAt(0, std::make_unique<Counted>());  // replacing deletes the old one
        EXPECT_EQ(g_alive, 3);
        // The released entity now belongs to the local pointer, so it stays alive until the block
        // ends.
        auto taken = list.Release(1);
        EXPECT_EQ(list[1], nullptr);
        EXPECT_EQ(g_alive, 3);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST(CListeEntites, CapacityChangesKeepEntries)
{
    CListeEntites list(2);
    list.Append(std::make_unique<Counted>());
    CEntite* first = list[0];
    list.SetCapacity(200);
    EXPECT_EQ(list.GetCapacity(), 200);
    EXPECT_EQ(list[0], first);
    EXPECT_EQ(list[150], nullptr);
    EXPECT_EQ(list.GetCount(), 1);
    list.SetCapacity(0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(g_alive, 0);
}

TEST(CListeEntites, FreeSlotCount)
{
    CListeEntites slot(3);
    // A count of -1 is stored as given, while 10 is cut to the capacity of 3.
    slot.SetCount(-1);
    EXPECT_EQ(slot.GetCount(), -1);
    slot.SetCount(10);
    EXPECT_EQ(slot.GetCount(), 3);
    // Index 3 equals the capacity, one past the last slot.
    EXPECT_FALSE(slot.SetAt(3, std::make_unique<Counted>()));
    EXPECT_EQ(g_alive, 0);
}

}  // namespace
