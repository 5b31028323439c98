// The document's editing services: copies, the soft delete, groups, moving
// the edited handles, translating the drawing and the bounded plane.
#include "DocTestSupport.h"

#include "editor/entities/ArcCercle.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/SurfacePlane.h"
#include "editor/entities/Texte.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testdoc;

namespace {

// The entity's record as the file would hold it.
std::vector<std::uint8_t> RecordBytes(CEntite& e)
{
    platform::Archive ar;
    e.SerializeRecord(ar, kDrawingWriteMajor, kDrawingWriteMinor);
    return ar.Bytes();
}

// Selects an entity directly (the selection commands are tested elsewhere).
void Select(CCaoDoc& d, int i)
{
    // Toggling changes the entity alone, so the document's count of selected entities is raised
    // here by hand.
    d.GetEntity(i)->ToggleSelection(0);
    ++d.m_selectedCount;
}

}  // namespace

// ---- Copies ----

TEST(DocClone, CopiesEveryTypeWithItsHeader)
{
    DocFixture f;
    // The document gets a square, a text, an arc, a group and a trajectory, each holding something
    // besides its default values, so that a field left out of the copy changes the record.
    CCaoDoc& d = *f.doc;
    d.AddEntity(MakeSquare(0, 0, 10));
    auto text = std::make_unique<CTexte>();
    text->SetText(3, "abc");
    d.AddEntity(std::move(text));
    auto arc = std::make_unique<CArcCercle>();
    arc->SetRadius(7.5);
    d.AddEntity(std::move(arc));
    auto group = std::make_unique<CGroupe>();
    const int members[2] = {0, 2};
    group->SetMembers(2, members);
    d.AddEntity(std::move(group));
    auto path = std::make_unique<CTrajectoire3D>();
    const std::int32_t surfaces[1] = {1};
    path->SetSurfaces(1, surfaces);
    d.AddEntity(std::move(path));
    // Sets fields of the common header, the group index and the lock, which must be copied along
    // with the geometry.
    d.GetEntity(0)->SetGroupIndex(3);
    d.GetEntity(0)->Lock();

    for (int i = 0; i < d.GetEntityCount(); ++i) {
        CEntite* e = d.GetEntity(i);
        std::unique_ptr<CEntite> copy = d.CloneEntity(e);
        ASSERT_NE(copy, nullptr) << i;
        EXPECT_NE(copy.get(), e);
        // Compares the dynamic types, so a copy made as a base class would fail even if its record
        // looked the same.
        EXPECT_EQ(typeid(*copy), typeid(*e));
        // A clone keeps the id and the date of its source and is not given new ones.
        EXPECT_EQ(copy->GetId(), e->GetId());
        EXPECT_EQ(copy->GetDate(), e->GetDate());
        EXPECT_EQ(RecordBytes(*copy), RecordBytes(*e)) << i;
    }
    // A null entity gives a null copy and no failure.
    EXPECT_EQ(d.CloneEntity(nullptr), nullptr);
}

TEST(DocClone, CopyIsIndependentAndKeepsTheDeletedMark)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.AddEntity(MakeSquare(0, 0, 10));
    auto copy = d.CloneEntity(d.GetEntity(0));
    const double moved[3] = {99, 99, 99};
    // Cuts the original down to one point. The copy must keep its five, the four corners and the
    // first one repeated to close the square.
    static_cast<CPolyligne*>(d.GetEntity(0))->SetPoints(1, moved);
    EXPECT_EQ(static_cast<CPolyligne&>(*copy).GetPointCount(), 5);
    EXPECT_DOUBLE_EQ(static_cast<CPolyligne&>(*copy).GetPoints()[0], 0.0);
    d.DeleteEntity(0);
    auto deleted = d.CloneEntity(d.GetEntity(0));
    ASSERT_NE(deleted, nullptr);
    // A deleted entity has its type code negated, and the clone keeps the sign.
    EXPECT_EQ(deleted->GetType(), -kEntPolyligne);
}

// ---- Delete and groups ----

class DocGroups : public ::testing::Test {
protected:
    DocFixture f;
    // Bound to the document of f, so f has to stay declared before it.
    CCaoDoc& d = *f.doc;
    int group = -1;
    // Points 0, 1, 2 and the group 3 of 0 and 1.
    void SetUp() override
    {
        // The squares start at x = 0, 10 and 20 and are 5 wide; the extents expected in the tests
        // follow from these numbers.
        for (int i = 0; i < 3; ++i)
            d.AddEntity(MakeSquare(10.0 * i, 0, 5));
        group = d.AddEntity(std::make_unique<CGroupe>());
        d.AddToGroup(group, 0);
        d.AddToGroup(group, 1);
        // Building the group marked the document as modified; clearing the flag lets a test see
        // the change it makes itself.
        d.SetModifiedFlag(false);
    }
    // Also works once the group is deleted, since a deleted entity stays in the store at its
    // index.
    CGroupe& Group() { return static_cast<CGroupe&>(*d.GetEntity(group)); }
};

TEST_F(DocGroups, AddToGroupLinksBothWays)
{
    EXPECT_EQ(Group().GetCount(), 2);
    EXPECT_EQ(d.GetEntity(0)->GetGroupIndex(), group);
    EXPECT_EQ(d.GetEntity(1)->GetGroupIndex(), group);
    d.AddToGroup(2, 1);  // not a group: nothing happens
    EXPECT_EQ(d.GetEntity(1)->GetGroupIndex(), group);
    d.AddToGroup(group, 0);  // already a member
    EXPECT_EQ(Group().GetCount(), 2);
}

TEST_F(DocGroups, DeletingAMemberLeavesTheGroup)
{
    d.DeleteEntity(0);
    EXPECT_TRUE(d.GetEntity(0)->IsDeleted());
    EXPECT_EQ(d.GetEntity(0)->GetGroupIndex(), -1);
    EXPECT_EQ(Group().GetCount(), 1);
    EXPECT_FALSE(Group().IsDeleted());
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.GetEntityCount(), 4);  // stays in the store until compaction
    d.DeleteEntity(1);
    EXPECT_TRUE(Group().IsDeleted());  // left with no member
    d.DeleteEntity(1);  // twice: no change
    d.DeleteEntity(77);
    // Counts entities 0 and 1 and the emptied group. The second deletion of 1 and the index 77,
    // outside the store, add nothing.
    EXPECT_EQ(d.m_deletedCount, 3);
}

TEST_F(DocGroups, DeletedSelectedEntityIsDeselected)
{
    Select(d, 2);
    d.DeleteEntity(2);
    EXPECT_EQ(d.GetEntity(2)->GetSelectionState(), 0);
}

TEST_F(DocGroups, RemoveFromGroupDeletesAnEmptyGroup)
{
    d.RemoveFromGroup(group, 0);
    EXPECT_EQ(d.GetEntity(0)->GetGroupIndex(), -1);
    // Leaving a group does not delete the entity, whereas the group itself goes with its last
    // member.
    EXPECT_FALSE(d.GetEntity(0)->IsDeleted());
    EXPECT_FALSE(Group().IsDeleted());
    d.RemoveFromGroup(group, 1);
    EXPECT_TRUE(Group().IsDeleted());
    EXPECT_FALSE(d.GetEntity(1)->IsDeleted());
}

TEST_F(DocGroups, ExtentsOfGroupsAndIdLists)
{
    d.UpdateGroupExtents(group);
    // The extents hold a minimum and a maximum for each axis, x first. Squares 0 and 1 cover 0 to
    // 5 and 10 to 15, which gives 0 to 15.
    const double* x = Group().GetExtents();
    EXPECT_DOUBLE_EQ(x[0], 0.0);
    EXPECT_DOUBLE_EQ(x[1], 15.0);
    EXPECT_DOUBLE_EQ(x[2], 0.0);
    EXPECT_DOUBLE_EQ(x[3], 5.0);
    auto ids = std::make_unique<CListeIds>();
    // The numbers listed are store indices: 2 and 1 cover 20 to 25 and 10 to 15, hence the 10 to
    // 25 expected.
    const int listed[2] = {2, 1};
    ids->SetIds(2, listed);
    const int l = d.AddEntity(std::move(ids));
    d.UpdateIdListExtents(l);
    const double* y = d.GetEntity(l)->GetExtents();
    EXPECT_DOUBLE_EQ(y[0], 10.0);
    EXPECT_DOUBLE_EQ(y[1], 25.0);
}

TEST_F(DocGroups, GroupingTheSelection)
{
    // Select the group (with its members) and entity 2.
    Select(d, group);
    Group().GetExtents();
    // The members are toggled without raising the count: a selected group counts as one, so the
    // count is 2 here with entity 2.
    d.GetEntity(0)->ToggleSelection(0);
    d.GetEntity(1)->ToggleSelection(0);
    Select(d, 2);
    // The members must move to the current default layer, so it is set to one they do not have
    // yet.
    d.m_drawingDefaults.layer = 4;
    d.OnGroup();
    ASSERT_EQ(d.GetEntityCount(), 5);
    EXPECT_TRUE(Group().IsDeleted());
    auto& made = static_cast<CGroupe&>(*d.GetEntity(4));
    ASSERT_EQ(made.GetType(), kEntGroupe);
    // The new group takes the three squares directly. The old group does not become a member; it
    // is deleted because its members have left it.
    ASSERT_EQ(made.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(made.GetMembers()[i], i);
        EXPECT_EQ(d.GetEntity(i)->GetGroupIndex(), 4) << i;
        EXPECT_EQ(d.GetEntity(i)->GetLayer(), 4) << i;
    }
    EXPECT_DOUBLE_EQ(made.GetExtents()[1], 25.0);
    EXPECT_EQ(made.GetSelectionState(), 1);
    EXPECT_EQ(d.m_selectedCount, 1);
    EXPECT_NE(d.m_undoStack[0], nullptr);
    // The members changed are kept for undo; the new group needs nothing.
    EXPECT_NE(d.m_undoStack[0]->GetAt(0), nullptr);
    EXPECT_NE(d.m_undoStack[0]->GetAt(group), nullptr);
}

TEST_F(DocGroups, GroupingNothingDoesNothing)
{
    d.OnGroup();
    EXPECT_EQ(d.GetEntityCount(), 4);
    // With nothing selected, no undo step is opened either, so the user has no empty step to undo.
    EXPECT_EQ(d.m_undoStack[0], nullptr);
}

// ---- Moving ----

TEST(DocMove, MovesOnlyTheMarkedHandlesOfEditedEntities)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.AddEntity(MakePolyline({0, 0, 0, 10, 0, 0, 10, 10, 0}));
    d.AddEntity(MakePolyline({0, 0, 0, 5, 5, 0}));
    CEntite& edited = *d.GetEntity(0);
    edited.TogglePointEditing();
    // Handle 1 is the second point, whose coordinates are p[3] to p[5]: (10, 0, 0) moved by (1, 2,
    // 3) gives (11, 2, 3).
    edited.MarkHandle(1);
    d.GetEntity(1)->MarkHandle(0);  // marked but not in point editing
    d.m_interaction.mode = kModePointEdit;
    f.view.calls.clear();
    d.MoveSelection(1.0, 2.0, 3.0);
    const double* p = static_cast<CPolyligne&>(edited).GetPoints();
    EXPECT_DOUBLE_EQ(p[0], 0.0);
    EXPECT_DOUBLE_EQ(p[3], 11.0);
    EXPECT_DOUBLE_EQ(p[4], 2.0);
    EXPECT_DOUBLE_EQ(p[5], 3.0);
    EXPECT_DOUBLE_EQ(p[6], 10.0);
    // The extents are brought up to date by the move: the largest x goes from 10 to 11.
    EXPECT_DOUBLE_EQ(edited.GetExtents()[1], 11.0);
    EXPECT_DOUBLE_EQ(static_cast<CPolyligne*>(d.GetEntity(1))->GetPoints()[0], 0.0);
    EXPECT_EQ(f.view.Count("entity 0"), 1);
    EXPECT_EQ(f.view.Count("entity 1"), 0);
    EXPECT_EQ(f.view.Count("redraw"), 1);  // once, at the end
    EXPECT_TRUE(d.IsModified());
}

TEST(DocMove, TranslateAllInOneUndoStep)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.AddEntity(MakeSquare(0, 0, 10));
    d.AddEntity(MakeSquare(20, 0, 10));
    const int g = d.AddEntity(std::make_unique<CGroupe>());
    d.AddToGroup(g, 0);
    d.AddToGroup(g, 1);
    d.UpdateGroupExtents(g);
    // Takes index 3 and is deleted at once, to show that the translation passes over deleted
    // entities.
    d.DeleteEntity(d.AddEntity(MakeSquare(50, 50, 1)));
    f.view.calls.clear();
    const double v[3] = {5, -5, 2};
    EXPECT_EQ(d.TranslateAllEntities(v), 0);
    EXPECT_DOUBLE_EQ(d.GetEntity(0)->GetExtents()[0], 5.0);
    EXPECT_DOUBLE_EQ(d.GetEntity(1)->GetExtents()[2], -5.0);
    EXPECT_DOUBLE_EQ(d.GetEntity(1)->GetExtents()[4], 2.0);
    // The members reached x = 30 before the move and 35 after it, so the group's own extents have
    // to be moved or computed again.
    EXPECT_DOUBLE_EQ(d.GetEntity(g)->GetExtents()[1], 35.0);  // the group follows
    EXPECT_DOUBLE_EQ(d.GetEntity(3)->GetExtents()[0], 50.0);  // a deleted one stays
    ASSERT_NE(d.m_undoStack[0], nullptr);
    EXPECT_NE(d.m_undoStack[0]->GetAt(0), nullptr);
    EXPECT_NE(d.m_undoStack[0]->GetAt(1), nullptr);
    // The copy still has the old minimum of 0, so it was taken before the entity moved. The empty
    // second slot shows that everything went into one step.
    EXPECT_DOUBLE_EQ(d.m_undoStack[0]->GetAt(0)->GetExtents()[0], 0.0);
    EXPECT_EQ(d.m_undoStack[1], nullptr);
    // Views are redrawn once, after every list was rebuilt.
    EXPECT_EQ(f.view.Count("redraw"), 1);
    EXPECT_EQ(f.view.calls.back(), "redraw");
    // The redraw is held back by a counter; if it did not return to 0, the views would stay frozen
    // after the call.
    EXPECT_EQ(d.m_viewRedrawSuspended, 0);
}

// ---- Bounded plane ----

class DocBoundedPlane : public ::testing::Test {
protected:
    DocFixture f;
    CCaoDoc& d = *f.doc;
    // Adds the entity already selected, because BuildBoundedPlane works on the selection.
    int Add(std::unique_ptr<CEntite> e)
    {
        const int i = d.AddEntity(std::move(e));
        Select(d, i);
        return i;
    }
    // Looks at the last entity in the store, where a new surface is added, and gives null when it
    // is something else.
    const CSurfacePlane* Made()
    {
        const CEntite* last = d.GetEntity(d.GetEntityCount() - 1);
        return last->GetType() == kEntSurfacePlane ? static_cast<const CSurfacePlane*>(last) : nullptr;
    }
};

TEST_F(DocBoundedPlane, OneClosedPolyline)
{
    // A square of side 30 at (10, 20) and height 5, so the surface has to span 10 to 40 in x, 20
    // to 50 in y and stay flat at z = 5.
    Add(MakeSquare(10, 20, 30, 5));
    ASSERT_EQ(d.BuildBoundedPlane(), 0);
    const CSurfacePlane* s = Made();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetTrimLoopCount(), 1);
    double corners[12];
    s->GetCorners(corners);
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (int c = 0; c < 4; ++c) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], corners[3 * c + a]);
            hi[a] = std::max(hi[a], corners[3 * c + a]);
        }
    }
    EXPECT_NEAR(lo[0], 10.0, 1e-9);
    EXPECT_NEAR(hi[0], 40.0, 1e-9);
    EXPECT_NEAR(lo[1], 20.0, 1e-9);
    EXPECT_NEAR(hi[1], 50.0, 1e-9);
    EXPECT_NEAR(lo[2], 5.0, 1e-9);
    EXPECT_NEAR(hi[2], 5.0, 1e-9);
    // Drawn in XY, the surface faces +Z: U runs along +X and V along +Y.
    EXPECT_NEAR(corners[0], 10.0, 1e-9);
    EXPECT_NEAR(corners[1], 20.0, 1e-9);
    EXPECT_NEAR(corners[6], 40.0, 1e-9);  // c2
    EXPECT_NEAR(corners[7], 20.0, 1e-9);
    EXPECT_NEAR(corners[3], 10.0, 1e-9);  // c1
    EXPECT_NEAR(corners[4], 50.0, 1e-9);
    // Each trim point maps back onto the square's outline.
    const TrimPolyline& loop = s->GetTrimLoops()[0];
    for (int k = 0; k < loop.GetPointCount(); ++k) {
        double p[3];
        // Trim points are stored as surface parameters, so they are mapped back to space before
        // being compared with the square.
        s->MapParameter(loop.GetPoint(k)[0], loop.GetPoint(k)[1], p);
        const bool onEdge = std::fabs(p[0] - 10) < 1e-9 || std::fabs(p[0] - 40) < 1e-9 ||
                            std::fabs(p[1] - 20) < 1e-9 || std::fabs(p[1] - 50) < 1e-9;
        EXPECT_TRUE(onEdge) << k;
    }
    EXPECT_EQ(s->GetColour(), d.m_surfaceDefaults.colour);
    EXPECT_NE(d.m_undoStack[0], nullptr);
    EXPECT_TRUE(f.messages.ids.empty());
}

TEST_F(DocBoundedPlane, ChainsPiecesAndKeepsHoles)
{
    // An outline of four separate segments, one of them reversed, and a
    // circle inside it.
    Add(MakePolyline({0, 0, 0, 100, 0, 0}));
    // Runs from (100, 100) to (100, 0), against the direction of the other three, so it has to be
    // turned round for the chain to close.
    Add(MakePolyline({100, 100, 0, 100, 0, 0}));
    Add(MakePolyline({100, 100, 0, 0, 100, 0}));
    Add(MakePolyline({0, 100, 0, 0, 0, 0}));
    auto circle = std::make_unique<CArcCercle>();
    const double c[3] = {50, 50, 0};
    circle->SetCentre(c);
    // The circle covers 40 to 60 on both axes, well inside the outline, and so becomes a second
    // trim loop, a hole.
    circle->SetRadius(10);
    circle->SetFullCircle(1);
    circle->ComputeExtents();
    Add(std::move(circle));
    ASSERT_EQ(d.BuildBoundedPlane(), 0) << (f.messages.ids.empty() ? 0 : f.messages.ids[0]);
    ASSERT_NE(Made(), nullptr);
    EXPECT_EQ(Made()->GetTrimLoopCount(), 2);
}

TEST_F(DocBoundedPlane, Refusals)
{
    // Another type among the selection.
    {
        // Each refusal gets a fixture of its own, so the messages and the entity count belong to
        // that case alone.
        DocFixture g;
        g.doc->AddEntity(MakeSquare(0, 0, 10));
        g.doc->AddEntity(std::make_unique<CTexte>());
        Select(*g.doc, 0);
        Select(*g.doc, 1);
        EXPECT_EQ(g.doc->BuildBoundedPlane(), -1);
        EXPECT_EQ(g.messages.ids, (std::vector<int>{30099}));
        EXPECT_EQ(g.doc->GetEntityCount(), 2);
    }
    // Two overlapping squares.
    {
        DocFixture g;
        g.doc->AddEntity(MakeSquare(0, 0, 10));
        // The squares cover 0 to 10 and 5 to 15, so their outlines cross at (10, 5) and (5, 10)
        // and neither lies inside the other.
        g.doc->AddEntity(MakeSquare(5, 5, 10));
        Select(*g.doc, 0);
        Select(*g.doc, 1);
        EXPECT_EQ(g.doc->BuildBoundedPlane(), -1);
        EXPECT_EQ(g.messages.ids, (std::vector<int>{30100}));
        // The refusal comes before an undo step is opened, so the history stays as it was.
        EXPECT_EQ(g.doc->m_undoStack[0], nullptr);
    }
    // A figure of eight crosses itself.
    {
        DocFixture g;
        // The polyline is closed, but its two diagonals cross at (5, 5); being closed is not
        // enough for a valid outline.
        g.doc->AddEntity(MakePolyline({0, 0, 0, 10, 10, 0, 10, 0, 0, 0, 10, 0, 0, 0, 0}));
        Select(*g.doc, 0);
        EXPECT_EQ(g.doc->BuildBoundedPlane(), -1);
        EXPECT_EQ(g.messages.ids, (std::vector<int>{30100}));
    }
    // An open polyline, and an empty selection.
    for (bool empty : {false, true}) {
        DocFixture g;
        g.doc->AddEntity(MakePolyline({0, 0, 0, 10, 0, 0, 10, 10, 0}));
        if (!empty)
            Select(*g.doc, 0);
        EXPECT_EQ(g.doc->BuildBoundedPlane(), -1);
        EXPECT_EQ(g.messages.ids, (std::vector<int>{30101}));
        EXPECT_EQ(g.doc->GetEntityCount(), 1);
    }
}
