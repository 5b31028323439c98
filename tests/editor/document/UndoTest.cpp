// The undo ring: five steps back, redo, taking back added entities, the
// update handlers and the layer question. Entities are compared through
// their written records, so a restored entity must be byte-identical.
#include "DocTestSupport.h"

#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using namespace testdoc;


// The shift changes the geometry and then refreshes the box, which a bare Transform call here
// would leave to the caller. No undo copy is taken, so a test that wants to undo the shift must
// call KeepUndoCopy first.
void Translate(CEntite* e, double dx, double dy, double dz)
{
    // The matrix is written row by row with the shift at the end of the first three rows: a dx of
    // 25 lands in m[3], dy in m[7] and dz in m[11].
    const double m[16] = {1, 0, 0, dx, 0, 1, 0, dy, 0, 0, 1, dz, 0, 0, 0, 1};
    e->Transform(m);
    e->ComputeExtents();
}

// The state is read through the update handler instead of the ring's fields, so the tests see the
// same answer as a menu item or button would.
bool UndoEnabled(const CCaoDoc& doc)
{
    DocCmdUI ui;
    doc.OnUpdateEditUndo(ui);
    return ui.enabled;
}

bool RedoEnabled(const CCaoDoc& doc)
{
    DocCmdUI ui;
    doc.OnUpdateEditRedo(ui);
    return ui.enabled;
}

class UndoTest : public ::testing::Test, public DocFixture {
protected:
    // One change of the protocol: a step, the copy, a move of entity i.
    void Move(int i, double dx)
    {
        doc->BeginUndoStep();
        // The copy must come before the move, because it is what undo gives back. Taken after
        // Translate, it would hold the moved entity and undo would appear to do nothing.
        doc->KeepUndoCopy(i);
        Translate(doc->GetEntity(i), dx, 0.0, 0.0);
        doc->SetModifiedFlag();
    }
};

// Six changes are made, one more than the ring keeps, then undone and redone as far as possible.
// Each stop is compared with the record saved when the entity was last in that state.
TEST_F(UndoTest, FiveStepsUndoAndRedoRestoreIdenticalRecords)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    doc->AddEntity(MakePolyline({0, 0, 0, 5, 5, 0}));
    std::vector<std::vector<std::uint8_t>> states;  // records of entity 0 after each change
    states.push_back(Record(doc->GetEntity(0)));
    const auto other = Record(doc->GetEntity(1));
    // The shifts add up to 1, 3, 6, 10, 15 and 21, so all seven saved records differ and a step
    // skipped or repeated shows up as a mismatch. states[0] is the untouched square.
    for (int change = 1; change <= 6; ++change) {
        Move(0, change);
        states.push_back(Record(doc->GetEntity(0)));
    }
    for (int back = 1; back <= 5; ++back) {
        ASSERT_TRUE(UndoEnabled(*doc)) << back;
        doc->OnEditUndo();
        // After one undo the square must match states[5], after five states[1]. states[0] can no
        // longer be reached.
        EXPECT_EQ(Record(doc->GetEntity(0)), states[6 - back]) << back;
    }
    EXPECT_FALSE(UndoEnabled(*doc));  // the first change is beyond the five kept
    // Calling undo with nothing left must leave the entity as it is, even though the handler
    // already reports the command as disabled.
    doc->OnEditUndo();
    EXPECT_EQ(Record(doc->GetEntity(0)), states[1]);
    EXPECT_EQ(Record(doc->GetEntity(1)), other);  // never copied, never touched

    for (int forward = 1; forward <= 5; ++forward) {
        ASSERT_TRUE(RedoEnabled(*doc)) << forward;
        doc->OnEditRedo();
        // Redo climbs from states[1]: the first call gives states[2], the fifth states[6], the
        // latest position.
        EXPECT_EQ(Record(doc->GetEntity(0)), states[1 + forward]) << forward;
    }
    EXPECT_FALSE(RedoEnabled(*doc));
    EXPECT_TRUE(UndoEnabled(*doc));
}

TEST_F(UndoTest, UndoRedoUndoOfAMoveAlternatesPositions)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    const auto first = Record(doc->GetEntity(0));
    Move(0, 25.0);
    const auto moved = Record(doc->GetEntity(0));
    // If the move left the record unchanged, every comparison below would hold without undo doing
    // anything, so the test stops here.
    ASSERT_NE(first, moved);

    doc->OnEditUndo();
    EXPECT_EQ(Record(doc->GetEntity(0)), first);
    doc->OnEditRedo();
    EXPECT_EQ(Record(doc->GetEntity(0)), moved);
    doc->OnEditUndo();
    EXPECT_EQ(Record(doc->GetEntity(0)), first);
    // The restored entity has to take the old one's place at index 0, not be added beside it.
    EXPECT_EQ(doc->GetEntityCount(), 1);
    EXPECT_EQ(doc->GetEntity(0)->GetExtents()[0], 0.0);
}

// The return value tells the cases apart: 0 when a copy was made, 1 when this step already holds
// one, and -1 when no step is open or the index is out of range.
TEST_F(UndoTest, KeepUndoCopyCopiesOncePerStep)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    EXPECT_EQ(doc->KeepUndoCopy(0), -1);  // no step open yet
    doc->BeginUndoStep();
    EXPECT_EQ(doc->KeepUndoCopy(0), 0);
    Translate(doc->GetEntity(0), 1, 0, 0);
    // The entity has already moved, so a second copy would replace the state from before the step
    // with one from the middle of it.
    EXPECT_EQ(doc->KeepUndoCopy(0), 1);
    EXPECT_EQ(doc->KeepUndoCopy(7), -1);  // beyond the store
    doc->BeginUndoStep();
    EXPECT_EQ(doc->KeepUndoCopy(0), 0);   // a new step copies again
}

// An undone creation keeps its place in the store and is only marked deleted, so the entity count
// stays at 2 and indices held elsewhere still point to the same entities.
TEST_F(UndoTest, UndoingACreationMarksDeletedAndRedoBringsTheSameEntityBack)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    doc->BeginUndoStep();
    const int index = doc->AddEntity(MakePolyline({0, 0, 0, 3, 4, 0}));
    const int id = doc->GetEntity(index)->GetId();
    const auto created = Record(doc->GetEntity(index));

    doc->OnEditUndo();
    ASSERT_EQ(doc->GetEntityCount(), 2);
    EXPECT_TRUE(doc->GetEntity(index)->IsDeleted());
    EXPECT_FALSE(doc->GetEntity(0)->IsDeleted());
    EXPECT_EQ(doc->m_deletedCount, 1);

    doc->OnEditRedo();
    ASSERT_EQ(doc->GetEntityCount(), 2);
    EXPECT_FALSE(doc->GetEntity(index)->IsDeleted());
    EXPECT_EQ(doc->GetEntity(index)->GetId(), id);
    EXPECT_EQ(Record(doc->GetEntity(index)), created);
    EXPECT_EQ(doc->m_deletedCount, 0);

    // Undo after the redo takes it back again.
    doc->OnEditUndo();
    EXPECT_TRUE(doc->GetEntity(index)->IsDeleted());
}

TEST_F(UndoTest, RedoOfAnAddedGroupRestoresItsMembers)
{
    doc->BeginUndoStep();
    // Members go in before the group because SetMembers needs their indices, and they can point
    // back to the group only once AddEntity has returned its index.
    const int a = doc->AddEntity(MakeSquare(0, 0, 10));
    const int b = doc->AddEntity(MakeSquare(20, 0, 10));
    auto group = std::make_unique<CGroupe>();
    const int members[2] = {a, b};
    group->SetMembers(2, members);
    const int g = doc->AddEntity(std::move(group));
    doc->GetEntity(a)->SetGroupIndex(g);
    doc->GetEntity(b)->SetGroupIndex(g);
    doc->UpdateGroupExtents(g);
    // The records are taken after the back links and the box are set. Redo must therefore bring
    // back the entities as they stood when undone, not as they were when first added.
    const auto ra = Record(doc->GetEntity(a));
    const auto rb = Record(doc->GetEntity(b));
    const auto rg = Record(doc->GetEntity(g));

    doc->OnEditUndo();
    for (int i : {a, b, g})
        EXPECT_TRUE(doc->GetEntity(i)->IsDeleted()) << i;

    doc->OnEditRedo();
    EXPECT_EQ(Record(doc->GetEntity(a)), ra);
    EXPECT_EQ(Record(doc->GetEntity(b)), rb);
    EXPECT_EQ(Record(doc->GetEntity(g)), rg);
    // The group is fetched again by index after redo, since a pointer taken before the undo might
    // no longer be the entity in the store.
    auto* back = static_cast<CGroupe*>(doc->GetEntity(g));
    EXPECT_EQ(back->GetCount(), 2);
    EXPECT_EQ(doc->GetEntity(a)->GetGroupIndex(), g);
}

// A new change after an undo starts another branch: the redo side must be emptied and the slot of
// the undone step released for use.
TEST_F(UndoTest, AChangeAfterUndoEndsRedoAndFreesTheUndoneCopies)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    const auto first = Record(doc->GetEntity(0));
    Move(0, 5.0);
    doc->OnEditUndo();
    ASSERT_TRUE(RedoEnabled(*doc));
    CListeEntites* undone = doc->m_redoStack[0];
    // This makes sure the undone step really holds a copy, so that finding it gone later means
    // something.
    ASSERT_NE(undone->GetAt(0), nullptr);

    Move(0, 7.0);
    EXPECT_FALSE(RedoEnabled(*doc));
    for (CListeEntites* entry : doc->m_redoStack)
        EXPECT_EQ(entry, nullptr);
    int inUse = 0;
    // A free slot has a count of -1, while 0 or more means it belongs to a step. Only the second
    // move's step may remain, hence one slot in use.
    for (const CListeEntites& slot : doc->m_undoSlots)
        inUse += slot.GetCount() >= 0 ? 1 : 0;
    EXPECT_EQ(inUse, 1);
    // The undone step's copy (the square moved by 5) is gone: the new step
    // holds the square as it was before the second move, so undoing goes
    // back to the start and not to the first move.
    ASSERT_NE(doc->m_undoStack[0]->GetAt(0), nullptr);
    EXPECT_EQ(Record(doc->m_undoStack[0]->GetAt(0)), first);
    doc->OnEditUndo();
    EXPECT_EQ(Record(doc->GetEntity(0)), first);
}

TEST_F(UndoTest, DisabledWhileADrawingToolCollectsPoints)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    Move(0, 1.0);
    Move(0, 1.0);
    // Two moves and one undo leave a step on each side, so both commands start out enabled and a
    // later change in either comes from the tool state alone.
    doc->OnEditUndo();
    ASSERT_TRUE(UndoEnabled(*doc));
    ASSERT_TRUE(RedoEnabled(*doc));

    doc->m_interaction.mode = kModePolylineTool;
    doc->m_interaction.inputPointCount = 2;
    // Both conditions count together: a drawing tool must be active and points must have been
    // collected. The checks below lift one condition at a time.
    EXPECT_FALSE(UndoEnabled(*doc));
    EXPECT_FALSE(RedoEnabled(*doc));

    doc->m_interaction.inputPointCount = 0;  // what Escape leaves
    EXPECT_TRUE(UndoEnabled(*doc));
    EXPECT_TRUE(RedoEnabled(*doc));

    doc->m_interaction.mode = kModeSelection;  // points held outside a tool mode do not count
    doc->m_interaction.inputPointCount = 2;
    EXPECT_TRUE(UndoEnabled(*doc));
}

TEST_F(UndoTest, The101stEntityGrowsTheSlotsAndIsTakenBack)
{
    for (int i = 0; i < 100; ++i)
        doc->AddEntity(MakeSquare(i, 0, 1));
    // The store must be exactly full, with indices 0 to 99 taken, so that the next AddEntity is
    // the one that makes it grow.
    ASSERT_EQ(doc->GetEntities().GetCapacity(), 100);
    const auto before = Record(doc->GetEntity(3));
    doc->BeginUndoStep();
    doc->KeepUndoCopy(3);
    Translate(doc->GetEntity(3), 0, 50, 0);
    const int added = doc->AddEntity(MakeSquare(0, 0, 2));
    ASSERT_EQ(added, 100);
    EXPECT_EQ(doc->GetEntities().GetCapacity(), 200);
    // Slots are indexed by entity, so entity 100 needs a place in each of them. They have to grow
    // along with the store, including those that hold no step at the moment.
    for (const CListeEntites& slot : doc->m_undoSlots)
        EXPECT_EQ(slot.GetCapacity(), 200);
    EXPECT_NE(doc->m_undoStack[0]->GetAt(3), nullptr);  // kept through the growth

    doc->OnEditUndo();
    EXPECT_TRUE(doc->GetEntity(100)->IsDeleted());
    EXPECT_EQ(Record(doc->GetEntity(3)), before);
    doc->OnEditRedo();
    EXPECT_FALSE(doc->GetEntity(100)->IsDeleted());
}

TEST_F(UndoTest, CancellingTheLayerQuestionUndoesNothing)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    Move(0, 5.0);
    const auto moved = Record(doc->GetEntity(0));
    // Undo would change an entity on a hidden layer, which is what brings up the question.
    doc->SetLayerVisible(doc->GetEntity(0)->GetLayer(), false);
    messages.answers.push_back(kIdCancel);

    doc->OnEditUndo();
    EXPECT_FALSE(messages.ids.empty());  // the question was asked
    EXPECT_EQ(Record(doc->GetEntity(0)), moved);
    // Cancelling must leave the step on the undo side; had it moved to the redo side, the second
    // attempt below would have nothing to undo.
    EXPECT_TRUE(UndoEnabled(*doc));
    EXPECT_FALSE(RedoEnabled(*doc));

    messages.answers.push_back(kIdYes);  // shown now: the undo goes ahead
    doc->OnEditUndo();
    EXPECT_NE(Record(doc->GetEntity(0)), moved);
    EXPECT_TRUE(RedoEnabled(*doc));
}

TEST_F(UndoTest, UndoClearsTheSelectionAndRecountsLockedAndDeleted)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    doc->AddEntity(MakeSquare(20, 0, 10));
    doc->BeginUndoStep();
    doc->KeepUndoCopy(0);
    doc->GetEntity(0)->Lock();
    // Each entity is copied just before its own change, both within one step, so a single undo
    // reverts the lock and the deletion together.
    doc->KeepUndoCopy(1);
    doc->DeleteEntity(1);
    // Lock is called on the entity itself, so the test sets the document's count to match.
    doc->m_lockedCount = 1;
    doc->SelectEntity(0, false);

    doc->OnEditUndo();
    EXPECT_FALSE(doc->GetEntity(0)->IsLocked());
    EXPECT_FALSE(doc->GetEntity(1)->IsDeleted());
    EXPECT_EQ(doc->m_lockedCount, 0);
    EXPECT_EQ(doc->m_deletedCount, 0);
    // The selection was made after the copies, yet undo must drop it from both the document's
    // count and the entity's own state.
    EXPECT_EQ(doc->m_selectedCount, 0);
    EXPECT_EQ(doc->GetEntity(0)->GetSelectionState(), 0);
    EXPECT_GE(view.Count("entity 0"), 1);

    doc->OnEditRedo();
    EXPECT_TRUE(doc->GetEntity(0)->IsLocked());
    EXPECT_TRUE(doc->GetEntity(1)->IsDeleted());
    // The counts have to follow the restored entities in both directions: 1 before undo, 0 after
    // it and 1 again after redo.
    EXPECT_EQ(doc->m_lockedCount, 1);
    EXPECT_EQ(doc->m_deletedCount, 1);
}

TEST_F(UndoTest, ClearingTheHistoryFreesEverySlot)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    Move(0, 1.0);
    Move(0, 1.0);
    // One undo leaves a step on each side, so clearing has to empty both stacks.
    doc->OnEditUndo();
    doc->ClearUndoHistory();
    EXPECT_FALSE(UndoEnabled(*doc));
    EXPECT_FALSE(RedoEnabled(*doc));
    for (const CListeEntites& slot : doc->m_undoSlots) {
        // -1 marks the slot as free, unlike 0, which would be a list in use with no entries.
        EXPECT_EQ(slot.GetCount(), -1);
        EXPECT_EQ(slot.GetAt(0), nullptr);
    }
    // The ring works again after being cleared.
    Move(0, 3.0);
    EXPECT_TRUE(UndoEnabled(*doc));
}

// ---- Groups through command, undo and redo ----


std::vector<std::vector<std::uint8_t>> Records(CCaoDoc& doc)
{
    // Deleted entities are recorded too, so the position in the result equals the entity's index.
    std::vector<std::vector<std::uint8_t>> r;
    for (int i = 0; i < doc.GetEntityCount(); ++i)
        r.push_back(Record(doc.GetEntity(i)));
    return r;
}

// The drawing of every case: squares A, B, C, D (0 to 3), the group
// {A, B} (4) and the group {C} (5); D belongs to no group.
constexpr int kA = 0, kB = 1, kC = 2, kD = 3, kGroupAB = 4, kGroupC = 5;

// The link is made in both directions, member list and group index, and the box is computed last.
// The members must already be in the document.
void AddGroup(CCaoDoc& doc, std::vector<int> members)
{
    auto g = std::make_unique<CGroupe>();
    g->SetMembers(static_cast<int>(members.size()), members.data());
    const int index = doc.AddEntity(std::move(g));
    for (int m : members)
        doc.GetEntity(m)->SetGroupIndex(index);
    doc.UpdateGroupExtents(index);
}

void Pick(CCaoDoc& doc, std::initializer_list<int> entities)
{
    for (int i : entities)
        doc.GetEntity(i)->ToggleSelection(1);
}

// The expect function runs before the records for redo are taken and again after redo, so it
// should only look at the document and not change it.
struct GroupUndoCase {
    const char* name;
    std::function<void(CCaoDoc&)> command;
    // What the command must have done, checked after it and after redo.
    std::function<void(CCaoDoc&)> expect;
};

TEST(UndoGroups, CommandUndoRedoKeepGroupsAndTheirMembersInAgreement)
{
    const GroupUndoCase cases[] = {
        {"a member grouped out of an existing group",
         [](CCaoDoc& d) {
             Pick(d, {kA, kD});
             d.OnGroup();
         },
         [](CCaoDoc& d) {
             auto& old = static_cast<CGroupe&>(*d.GetEntity(kGroupAB));
             // A failed ASSERT leaves only this lambda, not the test. Here it keeps GetMembers
             // from being read when the count is wrong.
             ASSERT_FALSE(old.IsDeleted());
             ASSERT_EQ(old.GetCount(), 1);
             EXPECT_EQ(old.GetMembers()[0], kB);
             EXPECT_DOUBLE_EQ(old.GetExtents()[0], 20.0);  // the box of B alone
             // Indices 0 to 5 are taken by the drawing, so the new group gets 6.
             EXPECT_EQ(d.GetEntity(kA)->GetGroupIndex(), 6);
         }},
        {"the only member grouped out of its group",
         [](CCaoDoc& d) {
             Pick(d, {kC, kD});
             d.OnGroup();
         },
         [](CCaoDoc& d) {
             // C was the only member, so taking it out empties the group, and an emptied group is
             // deleted as well.
             EXPECT_TRUE(d.GetEntity(kGroupC)->IsDeleted());
             EXPECT_EQ(d.GetEntity(kC)->GetGroupIndex(), 6);
         }},
        {"a group's last member deleted",
         [](CCaoDoc& d) {
             d.BeginUndoStep();
             // Only C is copied here. The group is deleted as a consequence of DeleteEntity, and
             // undo must still bring it back, which the record comparison checks.
             d.KeepUndoCopy(kC);
             d.DeleteEntity(kC);
         },
         [](CCaoDoc& d) {
             EXPECT_TRUE(d.GetEntity(kC)->IsDeleted());
             EXPECT_TRUE(d.GetEntity(kGroupC)->IsDeleted());
         }},
        {"a nudge of a grouped member's handle",
         [](CCaoDoc& d) {
             d.GetEntity(kA)->TogglePointEditing();
             d.GetEntity(kA)->MarkHandle(0);
             d.m_interaction.mode = kModePointEdit;
             // The case opens no step itself, so MoveSelection has to do it. Handle 0 is the
             // square's first point, whose x goes from 0 to 0.5.
             d.MoveSelection(0.5, 0.0, 0.0);
         },
         [](CCaoDoc& d) {
             EXPECT_DOUBLE_EQ(static_cast<CPolyligne&>(*d.GetEntity(kA)).GetPoints()[0], 0.5);
         }},
        {"a tall drawing reoriented",
         [](CCaoDoc& d) {
             ASSERT_EQ(d.ComputeExtentsAndStock(), 0);
         },
         [](CCaoDoc& d) {
             // The tall square now lies along X; the old Y became Z, so the
             // squares reaching y = 10 end 1 below zero and D, at y = 0, 11.
             const double* x = d.GetEntity(kD)->GetExtents();
             EXPECT_NEAR(x[1] - x[0], 2000.0, 1e-9);
             EXPECT_NEAR(x[5], -11.0, 1e-9);
             const double* g = d.GetEntity(kGroupAB)->GetExtents();
             EXPECT_NEAR(g[5], -1.0, 1e-9);  // the group's box followed
         }},
    };
    for (const GroupUndoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case keeps the indices fixed and stops one command's changes
        // from reaching the next.
        DocFixture f;
        CCaoDoc& d = *f.doc;
        d.AddEntity(MakeSquare(0, 0, 10));
        d.AddEntity(MakeSquare(20, 0, 10));
        d.AddEntity(MakeSquare(40, 0, 10));
        // D stands up 2000 mm, so the whole drawing is a tall one.
        d.AddEntity(MakePolyline({60, 0, 0, 70, 0, 0, 70, 0, 2000, 60, 0, 2000, 60, 0, 0}));
        // The order of these two calls gives the groups indices 4 and 5, which the constants rely
        // on.
        AddGroup(d, {kA, kB});
        AddGroup(d, {kC});
        // Agreement is checked before the command too, so a disagreement reported later can be
        // blamed on the command, the undo or the redo.
        ASSERT_EQ(GroupDisagreements(d), "");
        const auto before = Records(d);

        c.command(d);
        EXPECT_EQ(GroupDisagreements(d), "") << "after the command";
        c.expect(d);
        const auto after = Records(d);

        DocCmdUI ui;
        d.OnUpdateEditUndo(ui);
        EXPECT_TRUE(ui.enabled) << "the command took no undo step";
        // Without a step, undo and redo would only add misleading failures, so the loop goes on to
        // the next case.
        if (!ui.enabled)
            continue;
        d.OnEditUndo();
        EXPECT_EQ(GroupDisagreements(d), "") << "after undo";
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(Record(d.GetEntity(static_cast<int>(i))), before[i]) << "undo, entity " << i;
        // Entities the command added, such as the new group at index 6, stay in the store after
        // undo and must be marked deleted.
        for (int i = static_cast<int>(before.size()); i < d.GetEntityCount(); ++i)
            EXPECT_TRUE(d.GetEntity(i)->IsDeleted()) << "undo, added entity " << i;

        d.OnEditRedo();
        EXPECT_EQ(GroupDisagreements(d), "") << "after redo";
        // The sizes must match before the loop, which uses the old count to index the entities.
        ASSERT_EQ(Records(d).size(), after.size());
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(Record(d.GetEntity(static_cast<int>(i))), after[i]) << "redo, entity " << i;
        c.expect(d);
    }
}

}  // namespace
