/*
 * Checks the id lists and their file records: edits to a group's members, round trips through an
 * archive, refusal of bad counts and renumbering of positions. The record tests write with
 * SerializeRecord, then let CEntite::ReadRecord build the entity, so the cast also proves the type
 * survived.
 */
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Members(const CGroupe& g)
{
    return std::vector<int>(g.GetMembers(), g.GetMembers() + g.GetCount());
}

TEST(CGroupe, AddMemberKeepsOneOfEach)
{
    CGroupe g;
    EXPECT_EQ(g.GetCount(), 0);
    EXPECT_EQ(g.GetMembers(), nullptr);
    EXPECT_EQ(g.AddMember(4), 1);
    EXPECT_EQ(g.AddMember(2), 2);
    // A known date is planted so that the next call's effect on it shows even though the count
    // stays 2.
    g.SetDate(1.0);
    EXPECT_EQ(g.AddMember(4), 2);  // already there: unchanged, but dated
    EXPECT_NE(g.GetDate(), 1.0);
    EXPECT_EQ(Members(g), (std::vector<int>{4, 2}));
    EXPECT_EQ(g.Contains(2), 1);
    EXPECT_EQ(g.Contains(3), 0);
}

TEST(CGroupe, RemoveMemberDropsEveryOccurrence)
{
    CGroupe g;
    // The value 7 occurs twice, so one removal takes the count from 5 to 3 and must close both
    // gaps without reordering the rest.
    const int m[5] = {1, 7, 3, 7, 5};
    g.SetMembers(5, m);
    EXPECT_EQ(g.GetCapacity(), 5);
    EXPECT_EQ(g.RemoveMember(7), 3);
    EXPECT_EQ(Members(g), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(g.RemoveMember(9), 3);
    EXPECT_EQ(g.AddMember(8), 4);
    EXPECT_EQ(Members(g), (std::vector<int>{1, 3, 5, 8}));
}

TEST(CGroupe, EmptyGroupRecord)
{
    CGroupe g;
    platform::Archive out;
    g.SerializeRecord(out, 5, 2);
    EXPECT_EQ(out.Size(), 100u + 4 + 8 + 4);
    // The data chunk starts at byte 112, after 100 + 4 + 8 bytes, and for an empty group holds
    // just the count.
    platform::Archive chunk(out.Bytes().data() + 112, 4);
    EXPECT_EQ(chunk.ReadInt32(), 0);
    platform::Archive in(out.Bytes());
    auto e = CEntite::ReadRecord(in, 5, 2);
    auto* back = dynamic_cast<CGroupe*>(e.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetCount(), 0);
    EXPECT_EQ(back->GetMembers(), nullptr);
}

TEST(CGroupe, RecordKeepsMemberOrder)
{
    CGroupe g;
    const int m[4] = {9, 2, 5, 0};
    g.SetMembers(4, m);
    platform::Archive out;
    g.SerializeRecord(out, 5, 2);
    platform::Archive in(out.Bytes());
    auto e = CEntite::ReadRecord(in, 5, 2);
    auto* back = dynamic_cast<CGroupe*>(e.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Members(*back), (std::vector<int>{9, 2, 5, 0}));
    EXPECT_EQ(back->GetCapacity(), 4);
}

TEST(CListeIds, SetIdsAndRecord)
{
    CListeIds l;
    const int ids[3] = {3, 1, 2};
    l.SetIds(3, ids);
    EXPECT_NE(l.GetDate(), 0.0);
    // Four bytes of count plus three ids of four bytes each.
    EXPECT_EQ(l.GetDataSize(), 16);
    platform::Archive out;
    l.SerializeRecord(out, 5, 2);
    platform::Archive in(out.Bytes());
    auto e = CEntite::ReadRecord(in, 5, 2);
    auto* back = dynamic_cast<CListeIds*>(e.get());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetCount(), 3);
    EXPECT_EQ(back->GetIds()[0], 3);
    EXPECT_EQ(back->GetType(), 1001);
}

TEST(CListePositions, HostileCountIsRefused)
{
    // A negative count, one needing 8 bytes where 4 remain, and one needing 400 MB.
    for (int32_t n : {-3, 2, 100000000}) {
        platform::Archive chunk;
        chunk.WriteInt32(n);
        chunk.WriteInt32(5);  // one position
        platform::Archive in(chunk.Bytes());
        CGroupe g;
        g.SerializeData(in, 5, 2);
        EXPECT_TRUE(in.Failed()) << n;
        EXPECT_EQ(g.GetCount(), 0) << n;
    }
}

TEST(CListePositions, RenumberMapsAndDrops)
{
    CListePositions p;
    const int v[6] = {0, 1, 2, 3, 9, -1};
    p.Set(6, v);
    // The index is the old position and the value the new one, -1 meaning dropped: 2 becomes 1 and
    // 3 becomes 2.
    p.Renumber({0, -1, 1, 2});  // position 1 is gone
    EXPECT_EQ(std::vector<int>(p.Data(), p.Data() + p.GetCount()),
              (std::vector<int>{0, 1, 2, 9, -1}));  // outside the map: left alone
}

}  // namespace
