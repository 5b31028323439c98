/*
 * Leads the user through the dialogs that fill the document's machining record, then has a
 * toolpath computed from it. One loop, RunMachine, serves creation, editing and definition: it
 * shows a step or computes through the installed WizardStepRunner, and looks up the next step in a
 * transition table from the step's result and the record. The record m_machining and the index
 * m_lastToolpath are the shared state, and a cancelled run deletes the toolpath that index names.
 * Callers therefore set m_lastToolpath to -1, or to a copy they can afford to lose, before
 * starting. The command handlers at the end classify the selection, prepare the record, start a
 * machine and put its toolpath into the machining order.
 */
#include "editor/machining/MachiningWizard.h"

#include <cstring>
#include <map>

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/DlgChoixOutil.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/MachiningOrder.h"
#include "editor/machining/MachiningTexts.h"
#include "editor/machining/MachiningTime.h"
#include "platform/base/Numeric.h"

namespace {

// Not owned and not deleted here, so the runner has to outlive its use. While it is null,
// RunMachine returns -1 without showing a step.
WizardStepRunner* g_runner = nullptr;

const char kAdvancedSection[] = "Preferences\\Avances";

// ---- The state machines ----

enum class Machine { Create, Edit, Define };

// What the transitions read, taken after each step (steps 0, 1, 12 and 13
// may change the kind).
struct WizardState {
    int K;   // the record's kind
    bool S;  // show the complementary steps (fixed for the run)
    bool R;  // manual roughing strategy
    bool F;  // manual finishing strategy
    int C;   // the record's complementaryShown
};

// Transition targets besides the steps.
constexpr int kEndCancelled = -1;  // the wizard ends with -1
// Both special targets are negative so that they cannot collide with a step number.
constexpr int kSameStep = -2;      // the step is shown again

using Transition = int (*)(const WizardState&);

// The step before the complementary steps: the last strategy step.
int LastStrategyStep(const WizardState& s)
{
    // Kind 1 has roughing pages only, so it ends on 3 or 4; the other kinds end on the finishing
    // pages. Kind 3 with manual finishing gives 6, kind 1 with automatic roughing gives 3.
    if (s.K == 1)
        return s.R ? 4 : 3;
    return s.F ? 6 : 5;
}
int AfterStrategies(const WizardState& s) { return s.S ? 7 : 9; }

// The create machine, also the definition machine's for results 0 and 1.
struct CreateRow {
    // The function pointers accept only lambdas without captures, so a transition can depend on
    // nothing but the WizardState it is given.
    int step;
    Transition next;
    Transition previous;
};
// Kind 3 with automatic roughing, manual finishing and no complementary steps runs 1, 2, 3, 5, 6,
// 9, 10, 11. A kind above 3 runs 1, 12, 13, 14, 11. Step 11 has no row because it ends the loop.
// Each previous has to undo the choice made by the matching next, or going back would land on a
// page the user never saw.
const CreateRow kCreateTable[] = {
    {0, [](const WizardState& s) { return s.K == 2 ? 2 : 1; },
     [](const WizardState&) { return kSameStep; }},
    {1, [](const WizardState& s) { return s.K > 3 ? 12 : s.K == 1 ? 3 : 2; },
     [](const WizardState& s) { return s.K > 3 ? kEndCancelled : 0; }},
    {2, [](const WizardState& s) { return s.K == 2 ? 5 : 3; },
     [](const WizardState& s) { return s.K == 2 ? 0 : 1; }},
    {3, [](const WizardState& s) { return s.R ? 4 : s.K == 1 ? AfterStrategies(s) : 5; },
     [](const WizardState& s) { return s.K == 1 ? 1 : 2; }},
    {4, [](const WizardState& s) { return s.K == 1 ? AfterStrategies(s) : 5; },
     [](const WizardState&) { return 3; }},
    {5, [](const WizardState& s) { return s.F ? 6 : AfterStrategies(s); },
     [](const WizardState& s) { return s.K == 2 ? 2 : s.R ? 4 : 3; }},
    {6, [](const WizardState& s) { return AfterStrategies(s); }, [](const WizardState&) { return 5; }},
    {7, [](const WizardState& s) { return s.C == 1 ? 8 : 9; }, LastStrategyStep},
    {8, [](const WizardState&) { return 9; }, [](const WizardState&) { return 7; }},
    {9, [](const WizardState&) { return 10; }, [](const WizardState&) { return kSameStep; }},
    // Going back from the cutting parameters also deletes the toolpath.
    {10, [](const WizardState&) { return 11; },
     [](const WizardState& s) { return s.S ? (s.C == 1 ? 8 : 7) : LastStrategyStep(s); }},
    {12, [](const WizardState&) { return 13; }, [](const WizardState&) { return 1; }},
    {13, [](const WizardState&) { return 14; }, [](const WizardState&) { return 12; }},
    {14, [](const WizardState&) { return 11; }, [](const WizardState&) { return kSameStep; }},
};

// The edit machine: every dialog without "Précédent"; "Terminé" of the
// tool choice computes at once on the steps whose finishNow is set.
struct EditRow {
    // When finishNow is false, a "Terminé" result shows the step again instead of computing.
    int step;
    Transition next;
    bool finishNow;
};
// Both targets are computations in the edit machine, and both lead straight to 11, so finishing
// this way skips the cutting parameters that follow step 9.
int FinishNowTarget(const WizardState& s) { return s.K > 3 ? 14 : 12; }
// An edit shows the page it was started on and the page that depends on it, then computes. Started
// on 3 with manual roughing it runs 3, 4, 9, 10, 11; with automatic roughing it goes from 3
// directly to 9.
const EditRow kEditTable[] = {
    {1, [](const WizardState& s) { return s.K < 4 ? 9 : 14; }, true},
    {2, [](const WizardState&) { return 9; }, true},
    {3, [](const WizardState& s) { return s.R ? 4 : 9; }, true},
    {4, [](const WizardState&) { return 9; }, true},
    {5, [](const WizardState& s) { return s.F ? 6 : 9; }, true},
    {6, [](const WizardState&) { return 9; }, true},
    {7, [](const WizardState& s) { return s.C == 1 ? 8 : 9; }, true},
    {8, [](const WizardState&) { return 9; }, true},
    {9, [](const WizardState&) { return 10; }, false},
    {10, [](const WizardState&) { return 11; }, false},
    {12, [](const WizardState&) { return 11; }, false},
    {14, [](const WizardState&) { return 11; }, false},
};

// Null marks a step the machine does not know; RunMachine refuses to start on one and
// CreateTransition ends the wizard on it.
const CreateRow* FindCreateRow(int step)
{
    for (const CreateRow& row : kCreateTable)
        if (row.step == step)
            return &row;
    return nullptr;
}

const EditRow* FindEditRow(int step)
{
    for (const EditRow& row : kEditTable)
        if (row.step == step)
            return &row;
    return nullptr;
}

WizardState StateOf(const MachiningRecord& r, bool showComplementary)
{
    // A strategy counts as manual only when its flag is exactly 1; other values are treated as
    // automatic. The complementary choice comes from the caller because it must not change during
    // a run.
    return {r.kind, showComplementary, r.roughingManual == 1, r.finishingManual == 1,
            r.complementaryShown};
}

CTrajectoire3D* ToolpathAt(CCaoDoc& doc, int index)
{
    // The type test is what makes the static_cast below valid, so it has to stay ahead of it.
    // Deleted entities are still found by index, hence the separate check.
    CEntite* e = doc.GetEntity(index);
    if (e == nullptr || e->IsDeleted() || e->GetType() != kEntTrajectoire3D)
        return nullptr;
    return static_cast<CTrajectoire3D*>(e);
}

// The toolpath made by this run goes again.
void DeleteCreatedToolpath(CCaoDoc& doc)
{
    // A negative index means this run has made nothing.
    if (doc.m_lastToolpath < 0)
        return;
    doc.DeleteEntity(doc.m_lastToolpath);
    doc.UpdateViews();
    // Forgetting the index makes a second call harmless and keeps a deleted toolpath from being
    // returned as the result.
    doc.m_lastToolpath = -1;
}

// True when a feed or plunge feed of the record differs from those the
// toolpath's passes were last timed with.
bool FeedsChanged(CCaoDoc& doc, const MachiningRecord& record)
{
    const CTrajectoire3D* path = ToolpathAt(doc, doc.m_lastToolpath);
    if (path == nullptr)
        return false;
    // The toolpath's own record still holds the feeds carried over by the last estimate, while the
    // document's record holds what the user has typed since. That difference is the test.
    const MachiningRecord& timed = *path->GetMachiningRecord();
    return timed.roughingCutting.feed != record.roughingCutting.feed ||
           timed.roughingCutting.plungeFeed != record.roughingCutting.plungeFeed ||
           timed.finishingCutting.feed != record.finishingCutting.feed ||
           timed.finishingCutting.plungeFeed != record.finishingCutting.plungeFeed;
}

int StepMode(Machine machine, int step)
{
    // The mode handed to the page: 0 for creation, 1 for editing, 2 for the tool choices of a
    // definition. The other definition pages look as they do in creation.
    switch (machine) {
    case Machine::Create:
        return 0;
    case Machine::Edit:
        return 1;
    case Machine::Define:
        return step == kStepFirstTool || step == kStepFinishingTool ? 2 : 0;
    }
    return 0;
}

bool IsComputation(Machine machine, int step)
{
    // kStepToolpath2D has two roles: an ordinary page in the create and definition machines, and a
    // computation when editing, where FinishNowTarget jumps to it.
    return step == kStepCompute3D || step == kStepCompute2D ||
           (machine == Machine::Edit && step == kStepToolpath2D);
}

// Step 10's own results; the next step, or kSameStep.
int CuttingParametersResult(CCaoDoc& doc, Machine machine, int result)
{
    MachiningRecord& r = doc.m_machining;
    // A definition has no toolpath to retime, so only Next has an effect here.
    if (machine == Machine::Define)
        return result == kResultNext ? kStepEnd : kSameStep;
    // The two recalculations apply the values to the toolpath and stay on the page, so the user
    // can go on adjusting.
    switch (result) {
    case kResultRecalculate:
        UpdateToolpathSpeeds(doc, doc.m_lastToolpath, &r);
        return kSameStep;
    case kResultRecalculateFeeds:
        EstimateMachiningTime(doc, doc.m_lastToolpath, &r);
        return kSameStep;
    // The full estimate already carries the spindle speeds and material, so the lighter update is
    // needed only when no feed has changed. With a feed raised from 600 to 800, both results go
    // through EstimateMachiningTime; with equal feeds, only kResultFinishSpindle writes anything.
    case kResultNext:
    case kResultFinishSpindle:
        // A feed confirmed without a recalculation still reaches the passes
        // and the times before the toolpath is written out.
        if (FeedsChanged(doc, r))
            EstimateMachiningTime(doc, doc.m_lastToolpath, &r);
        else if (result == kResultFinishSpindle)
            UpdateToolpathSpeeds(doc, doc.m_lastToolpath, &r);
        return kStepEnd;
    default:
        return kSameStep;
    }
}

// The next step of the create and definition machines.
int CreateTransition(CCaoDoc& doc, Machine machine, int step, int result, const WizardState& s)
{
    const CreateRow* row = FindCreateRow(step);
    if (row == nullptr)
        return kEndCancelled;
    // This must come before the general test for Next, otherwise the table would end the wizard
    // without bringing changed feeds to the passes. Previous is left to the table.
    if (step == kStepCuttingParameters3D && result != kResultPrevious)
        return CuttingParametersResult(doc, machine, result);
    if (result == kResultNext)
        return row->next(s);
    if (result == kResultPrevious) {
        const int target = row->previous(s);
        // Going back means the toolpath will be computed again, so the one made so far would
        // remain as a duplicate. It stays when the step is merely shown again.
        if (step == kStepCuttingParameters3D && target != kSameStep)
            DeleteCreatedToolpath(doc);
        return target;
    }
    return kSameStep;
}

int EditTransition(CCaoDoc& doc, int step, int result, const WizardState& s)
{
    const EditRow* row = FindEditRow(step);
    if (row == nullptr)
        return kEndCancelled;
    // Previous is passed on as well and comes back as kSameStep, since an edit has no way back.
    if (step == kStepCuttingParameters3D)
        return CuttingParametersResult(doc, Machine::Edit, result);
    if (result == kResultNext)
        return row->next(s);
    if (result == kResultFinishNow && row->finishNow)
        return FinishNowTarget(s);
    return kSameStep;
}

// Returns the index of the toolpath made, 0 for a completed definition, or -1 when the run was
// cancelled, failed or could not start. The record keeps what the steps wrote to it even after a
// cancel; only the toolpath is removed.
int RunMachine(CCaoDoc& doc, Machine machine, int step)
{
    WizardStepRunner* runner = GetWizardStepRunner();
    if (runner == nullptr)
        return -1;
    // Read once for the whole run, because a step may change complementaryShown. If it were read
    // again, the pages could appear or vanish midway and Previous would no longer retrace the way
    // taken.
    const bool S = ShowComplementarySteps(doc.m_machining);
    if (machine == Machine::Edit) {
        // The same starting step serves both families; kinds above 3 need the 2D computation
        // instead of the 3D one.
        if (step == kStepToolpath2D && doc.m_machining.kind > 3)
            step = kStepCompute2D;
        if (FindEditRow(step) == nullptr)
            return -1;
    } else if (FindCreateRow(step) == nullptr) {
        return -1;
    }
    while (step != kStepEnd) {
        int result;
        if (IsComputation(machine, step)) {
            // The step still counts as passed, so a definition walks through the same table as a
            // creation and reaches the pages after the computation.
            if (machine == Machine::Define)
                result = kResultNext;  // nothing is computed for a definition
            else
                result = runner->Compute(doc, step != kStepCompute2D) == 0 ? kResultNext : kResultCancel;
        } else {
            // The finishing tool has its fixed filter 5; for the other pages the filter is worked
            // out anew each time, since an earlier step may have changed the kind.
            const int filter = step == kStepFinishingTool ? 5 : FirstToolFilter(doc.m_machining);
            result = runner->RunStep(doc, step, StepMode(machine, step), filter);
        }
        // A failed computation arrives here too, as kResultCancel. When step 10 edits a copy,
        // m_lastToolpath names that copy, so this removes the copy and not the toolpath being
        // modified.
        if (result == kResultCancel) {
            DeleteCreatedToolpath(doc);
            return -1;
        }
        const WizardState s = StateOf(doc.m_machining, S);
        const int target = machine == Machine::Edit ? EditTransition(doc, step, result, s)
                                                     : CreateTransition(doc, machine, step, result, s);
        if (target == kEndCancelled) {
            DeleteCreatedToolpath(doc);
            return -1;
        }
        // Otherwise the loop runs the same step again, with the record as the step left it.
        if (target != kSameStep)
            step = target;
    }
    return machine == Machine::Define ? 0 : doc.m_lastToolpath;
}

// ---- Selection ----

bool IsSelectedToolpath(const CEntite* e)
{
    return e != nullptr && !e->IsDeleted() && e->GetType() == kEntTrajectoire3D &&
           e->GetSelectionState() == 1;
}

// The one selected toolpath, or null when there are none or several.
const CTrajectoire3D* SingleSelectedToolpath(const CCaoDoc& doc)
{
    const CTrajectoire3D* found = nullptr;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (!IsSelectedToolpath(e))
            continue;
        // A second match settles the answer, so the scan stops there.
        if (found != nullptr)
            return nullptr;
        found = static_cast<const CTrajectoire3D*>(e);
    }
    return found;
}

// Selects a toolpath whatever the selection filter (a toolpath is only
// selectable under the machinings filter).
void SelectToolpath(CCaoDoc& doc, int index)
{
    // Held by reference because SelectEntity works under the document's filter; the user's own
    // setting has to be put back afterwards.
    int& filter = doc.m_interaction.selectionFilter;
    const int kept = filter;
    if (filter < kFilterMachiningsReplace)
        filter = kFilterMachiningsReplace;
    doc.SelectEntity(index, false);
    filter = kept;
}

std::string RecordMaterial(const MachiningRecord& r)
{
    // The length is bounded by the field because a name that fills it completely has no
    // terminating zero.
    return std::string(r.materialName, strnlen(r.materialName, sizeof r.materialName));
}

std::string DocumentMaterial(const CCaoDoc& doc)
{
    const auto& field = doc.GetDrawing().materialName;
    const char* bytes = reinterpret_cast<const char*>(field.data());
    return std::string(bytes, strnlen(bytes, field.size()));
}

// Both names are kept as stored (Windows-1252 bytes).
void SetRecordMaterial(MachiningRecord& r, const std::string& bytes)
{
    // Clearing first removes the tail of a longer earlier name. With at most size minus one bytes
    // copied, the last byte stays zero, and a longer name is cut.
    std::memset(r.materialName, 0, sizeof r.materialName);
    std::memcpy(r.materialName, bytes.data(), std::min(bytes.size(), sizeof r.materialName - 1));
}

// The store's first three values (spindle speed, plunge feed, feed) of the
// tool in the record's material; nothing changes when they cannot be read.
void ReloadSpeeds(CCaoDoc& doc, const ToolStoreEntry& tool, int materialSlot, CuttingDataValues& into)
{
    // Read into a local so that a failed read leaves the caller's values whole. Only three fields
    // are copied, so the other cutting values, which the user may have set, survive a change of
    // material.
    CuttingDataValues v;
    if (ReadCuttingData(doc, &v, tool.slot, materialSlot) != 0)
        return;
    into.spindleSpeed = v.spindleSpeed;
    into.plungeFeed = v.plungeFeed;
    into.feed = v.feed;
}

// Selects what a toolpath machines: its surfaces, and its curves with the
// groups they make or belong to.
void SelectMachinedEntities(CCaoDoc& doc, const CTrajectoire3D& path)
{
    // An index of -1 marks an empty place in the list.
    for (int i = 0; i < path.GetSurfaceCount(); ++i)
        if (path.GetSurfaceIndices()[i] != -1)
            doc.SelectEntity(path.GetSurfaceIndices()[i], false);
    // An index that does not lead to a group selects nothing, thanks to the dynamic_cast.
    auto selectMembers = [&doc](int group) {
        const auto* g = dynamic_cast<const CGroupe*>(doc.GetEntity(group));
        if (g == nullptr)
            return;
        for (int m = 0; m < g->GetCount(); ++m)
            doc.SelectEntity(g->GetMembers()[m], true);
    };
    for (int i = 0; i < path.GetCurveCount(); ++i) {
        const int c = path.GetCurveIndices()[i];
        const CEntite* e = doc.GetEntity(c);
        if (c == -1 || e == nullptr)
            continue;
        // A curve entry can be a group itself, a member of one, or a lone entity. If curve 12
        // belongs to a group with members 11, 12 and 13, all three are selected, so the wizard
        // sees the whole contour.
        if (e->GetType() == kEntGroupe)
            selectMembers(c);
        else if (e->GetGroupIndex() >= 0)
            selectMembers(e->GetGroupIndex());
        else
            doc.SelectEntity(c, true);
    }
}

// Modifying one toolpath: false when the user keeps it as it is (another
// material, answered No).
bool PrepareRecordForModification(CCaoDoc& doc, const CTrajectoire3D& path, bool askMaterial)
{
    // Works on the document's record only. The toolpath's own record is left alone, so answering
    // No or cancelling later leaves the toolpath with its old material and speeds.
    MachiningRecord& r = doc.m_machining;
    CopyMachiningRecord(r, *path.GetMachiningRecord());
    const std::string material = DocumentMaterial(doc);
    if (!askMaterial || RecordMaterial(r) == material)
        return true;
    SetRecordMaterial(r, material);
    const bool roughing = r.kind == 1 || r.kind == 3;
    const int message = roughing ? kMsgModifyOtherMaterial3D : kMsgModifyOtherMaterial;
    if (doc.ShowMessage(message, kMbYesNo, MachiningWizardText(message)) != kIdYes)
        return false;
    const int materialSlot = DrawingMaterialSlot(doc);
    if (roughing)
        ReloadSpeeds(doc, r.roughingTool, materialSlot, r.roughingCutting);
    // Kind 3 passes through both reloads, kind 1 only through the first, and kinds 2 and above 3
    // only through this one.
    if (r.kind >= 2) {
        ReloadSpeeds(doc, r.finishingTool, materialSlot, r.finishingCutting);
        // Kinds above 3 keep their tool in the finishing fields, and the roughing feed has to
        // mirror the finishing feed. StepToolChoice keeps the same rule.
        if (r.kind > 3)
            r.roughingCutting.feed = r.finishingCutting.feed;
    }
    return true;
}

// Hides the toolpath and shows the entities it machines selected.
void ShowWhatIsMachined(CCaoDoc& doc, int index, CTrajectoire3D& path)
{
    doc.m_busy = 1;
    doc.DeselectAll();
    int& filter = doc.m_interaction.selectionFilter;
    const int kept = filter;
    // The machined drawing entities must be selectable for this moment, whatever filter the user
    // has set.
    filter = kFilterDrawingsAdd;
    SelectMachinedEntities(doc, path);
    filter = kept;
    // Hidden only while the wizard runs; ModifyOneToolpath shows it again on both of its ways out.
    path.Hide();
    doc.UpdateEntityInViews(index);
    doc.RebuildPropertySheet();
    doc.m_busy = 0;
    doc.UpdateViews();
}

int RunWizardOnToolpath(CCaoDoc& doc, int index, int startStep)
{
    // The full modification goes through the create machine, with its Previous buttons, on the
    // record prepared from the toolpath. Clearing the index first keeps a cancel from deleting a
    // toolpath made earlier.
    if (startStep == kStepMachiningType) {
        doc.m_lastToolpath = -1;
        return MachiningWizard(doc);
    }
    if (startStep == kStepCuttingParameters3D) {
        // Step 10 edits a copy, so that cancelling keeps the toolpath; the
        // copy and the replacement are one undo step, as a computation is.
        doc.BeginUndoStep();
        doc.m_lastToolpath = doc.DuplicateEntity(doc.GetEntity(index));
        // A failed copy is reported like a cancelled wizard, and the caller then shows the
        // original again.
        if (doc.m_lastToolpath < 0)
            return -1;
        // The original was hidden before the copy was made, so the copy is shown explicitly.
        doc.GetEntity(doc.m_lastToolpath)->Show();
        // The prepared record may hold speeds reloaded for another material; this brings the
        // copy's passes and times in line before the page opens.
        EstimateMachiningTime(doc, doc.m_lastToolpath, &doc.m_machining);
        return doc.MachiningEditWizard(kStepCuttingParameters3D);
    }
    doc.m_lastToolpath = -1;
    return doc.MachiningEditWizard(startStep);
}

void ModifyOneToolpath(CCaoDoc& doc, int index, int startStep)
{
    // The pointer is used again after the wizard, so the entity at index must survive it. That
    // holds because a cancel deletes only m_lastToolpath, which RunWizardOnToolpath never leaves
    // pointing at the original.
    CTrajectoire3D* path = ToolpathAt(doc, index);
    if (path == nullptr)
        return;
    ShowWhatIsMachined(doc, index, *path);
    const int made = RunWizardOnToolpath(doc, index, startStep);
    doc.m_busy = 1;
    if (made < 0) {
        path->Show();
        doc.UpdateEntityInViews(index);
        doc.DeselectAll();
        SelectToolpath(doc, index);
    } else {
        // Done while both toolpaths exist, so the new one takes over the old one's place in the
        // order rather than going to its end.
        ReplaceInMachiningOrder(doc, index, made);
        // Undoing the modification brings the old toolpath back as it was
        // shown, in the undo step of the new one.
        path->Show();
        // Has to precede the deletion, while the entity is still there to be kept.
        doc.KeepUndoCopy(index);
        doc.DeleteEntity(index);
        doc.DeselectAll();
        SelectToolpath(doc, made);
    }
    doc.RebuildPropertySheet();
    doc.m_busy = 0;
    doc.UpdateViews();
}

}  // namespace

// ---- Runner and entry points ----

WizardStepRunner* GetWizardStepRunner() { return g_runner; }

// Null uninstalls the runner. A wizard already running keeps the one it started with, since
// RunMachine fetches it once.
void SetWizardStepRunner(WizardStepRunner* runner) { g_runner = runner; }

void InstallMachiningWizardEntries()
{
    // Fills the shared table of entry points, through which other code can start the wizards
    // without calling the document's methods itself.
    auto& entries = GetMachiningWizardEntries();
    entries.definitionWizard = [](CCaoDoc& doc) { return doc.MachiningDefinitionWizard(); };
    entries.editWizard = [](CCaoDoc& doc, int step) { return doc.MachiningEditWizard(step); };
    entries.modifySelected = [](CCaoDoc& doc, int step) { return doc.ModifySelectedMachinings(step); };
}

std::string MachiningWizardText(int id)
{
    // The application's own text resource comes first; the built-in French texts serve only when
    // it yields nothing. An identifier found in neither gives an empty string.
    std::string text = CCaoDoc::LoadText(id);
    if (!text.empty())
        return text;
    static const std::map<int, const char*> builtIn = {
        {kMsgMixedFamilies, "Certains usinages ne sont pas de même type, ils ne sont pas modifiables ensemble."},
        {kMsgUnrecognisedEntities,
         "La sélection comporte des éléments de dessin non reconnus, il est impossible de les usiner."},
        {kMsgContourAndDrilling,
         "La sélection comporte des éléments de contour et des éléments de perçage, "
         "sélectionnez-les indépendamment."},
        {kMsgModifyOtherMaterial3D,
         "Cette trajectoire utilise un materiau différent de celui sélectionné.\n"
         "Les vitesses de coupe vont être modifiées. La profondeur de passe pour\n"
         "l'ébauche sera conservée mais la valeur conseillée sera mise à jour.\n\n"
         "               Souhaitez vous tout de même continuer ?\n"},
        {kMsgModifyOtherMaterial,
         "Cette trajectoire utilise un materiau différent de celui sélectionné.\n"
         "Les vitesses de coupe vont être modifiées.\n\n  \n\n"
         "               Souhaitez vous tout de même continuer ?\n"},
        {kMsgNoToolStore, "Aucun fichier d'outils."},
    };
    const auto it = builtIn.find(id);
    return it == builtIn.end() ? std::string() : std::string(it->second);
}

// ---- Classification and start values ----

int ClassifySelectionForMachining(const CCaoDoc& doc)
{
    // Bit 4 stands for type 1 (drilling), bit 2 for the contour types, bit 1 for the types that
    // lead to the 3D wizard and 0x8000 for the rest. The bits add up: a type 1 with a type 3 gives
    // 6, which OnNewMachining refuses as contour mixed with drilling. An empty selection gives 0.
    int bits = 0;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->IsDeleted() || e->GetSelectionState() != 1)
            continue;
        switch (e->GetType()) {
        case 1:
            bits |= 4;
            break;
        case 2: case 3: case 4: case 5: case 40:
            bits |= 2;
            break;
        case 10: case 20: case 30: case 50:
            bits |= 1;
            break;
        default:
            bits |= 0x8000;
        }
    }
    return bits;
}

int WizardStartStep(const MachiningRecord& record)
{
    // Kinds above 3 are already settled by the selection, so the page asking for the type is
    // skipped. For them, Previous on the first tool ends the wizard.
    return record.kind > 3 ? kStepFirstTool : kStepMachiningType;
}

int FirstToolFilter(const MachiningRecord& record)
{
    // Kinds up to 3 give 4, and kinds 4 to 6 give 3. Above 6 the filter follows the tool already
    // chosen, so a tool of kind 1 gives 1, and it is 2 while the slot is still -1.
    if (record.kind <= 3)
        return 4;
    if (record.kind <= 6)
        return 3;
    return record.finishingTool.slot == -1 ? 2 : record.finishingTool.toolKind;
}

bool ShowComplementarySteps(const MachiningRecord& record)
{
    // A record that already uses the complementary values shows their steps even when the
    // preference is off.
    return GetCaoAppServices().GetProfileInt(kAdvancedSection, "ShowDlgAdvPrm", 0) != 0 ||
           record.complementaryShown == 1;
}

int MachiningWizard(CCaoDoc& doc)
{
    return RunMachine(doc, Machine::Create, WizardStartStep(doc.m_machining));
}

// ---- The document's side ----

int CCaoDoc::MachiningEditWizard(int startStep)
{
    // The caller must have set m_lastToolpath beforehand: a cancel deletes what it names, and a
    // run that computes nothing new returns it.
    return RunMachine(*this, Machine::Edit, startStep);
}

int CCaoDoc::MachiningDefinitionWizard()
{
    // A definition makes no toolpath: the index of the last one made must
    // not be taken for one to delete.
    const int kept = m_lastToolpath;
    m_lastToolpath = -1;
    // The record is defined for this drawing: its cutting values are the
    // ones of the drawing's material.
    SetRecordMaterial(m_machining, DocumentMaterial(*this));
    const int result = RunMachine(*this, Machine::Define, WizardStartStep(m_machining));
    // Restored on a cancel as well, since RunMachine returns normally in both cases.
    m_lastToolpath = kept;
    return result;
}

bool CCaoDoc::GatherSelectedMachinings(std::vector<int>& threeD, std::vector<int>& contour,
                                       std::vector<int>& drilling)
{
    threeD.clear();
    contour.clear();
    drilling.clear();
    // Has to come before the comparisons below, which record their outcome in these flags.
    // ModifySelectedMachinings then reads entry 1 to learn whether the material is common to the
    // selection.
    SetMachiningFieldFlags(m_machiningFlags);
    std::vector<int>* lists[] = {&threeD, &contour, &drilling};
    bool first = true;
    for (int i = 0; i < GetEntityCount(); ++i) {
        const CEntite* e = GetEntity(i);
        if (!IsSelectedToolpath(e))
            continue;
        const MachiningRecord& r = *static_cast<const CTrajectoire3D*>(e)->GetMachiningRecord();
        // Kinds below 4 are 3D, 4 to 6 drilling, and those above contour.
        std::vector<int>* own = r.kind < 4 ? &threeD : r.kind <= 6 ? &drilling : &contour;
        // A toolpath is accepted only while the other two lists are empty. With kinds 1, 3 and 5
        // selected, the 5 finds the 3D list filled, so the message is shown and the whole command
        // is refused.
        for (std::vector<int>* other : lists) {
            if (other != own && !other->empty()) {
                ShowMessage(kMsgMixedFamilies, kMbOk, MachiningWizardText(kMsgMixedFamilies));
                return false;
            }
        }
        own->push_back(i);
        // The first toolpath's record becomes the reference in m_machining, against which the
        // later ones are compared.
        if (first)
            CopyMachiningRecord(m_machining, r);
        else
            CompareMachiningRecords(m_machining, r, m_machiningFlags);
        first = false;
    }
    // False without a message when no toolpath is selected.
    return !first;
}

int CCaoDoc::ModifySelectedMachinings(int startStep)
{
    std::vector<int> threeD, contour, drilling;
    if (!GatherSelectedMachinings(threeD, contour, drilling))
        return -1;
    // Just one list has entries here, because mixed families were refused above.
    const std::vector<int>& list = !threeD.empty() ? threeD : !contour.empty() ? contour : drilling;
    const bool sameMaterial = m_machiningFlags[1] != 0;
    // The indices were gathered beforehand because each modification changes the selection and
    // adds or deletes entities. Each one is checked again by ToolpathAt.
    for (std::size_t k = 0; k < list.size(); ++k) {
        const CTrajectoire3D* path = ToolpathAt(*this, list[k]);
        if (path == nullptr)
            continue;
        // With one common material the question comes only for the first toolpath; with different
        // materials each is checked against the drawing's. Answering No skips that toolpath alone,
        // and the loop goes on.
        if (!PrepareRecordForModification(*this, *path, k == 0 || !sameMaterial))
            continue;
        ModifyOneToolpath(*this, list[k], startStep);
    }
    return 0;
}

void CCaoDoc::OnNewMachining()
{
    MachiningRecord& r = m_machining;
    InitMachiningRecord(r);
    SetRecordMaterial(r, DocumentMaterial(*this));
    const int bits = ClassifySelectionForMachining(*this);
    // An exact comparison: drilling is chosen only when nothing else is selected. The order of the
    // tests below matters too, since a 3D entity decides for the 3D wizard even when contours or
    // drillings are selected with it.
    if (bits == 4) {
        r.kind = kMachiningDrilling;
    } else if (bits == 0x8000) {
        ShowMessage(kMsgUnrecognisedEntities, kMbOk, MachiningWizardText(kMsgUnrecognisedEntities));
        return;
    } else if ((bits & 1) != 0) {
        r.kind = kMachiningNone;  // the 3D wizard asks for the kind
    } else if ((bits & 4) != 0) {
        ShowMessage(kMsgContourAndDrilling, kMbOk, MachiningWizardText(kMsgContourAndDrilling));
        return;
    } else {
        // The step-over for 2D comes from the preferences, with 50.0 when none is stored.
        const std::string covering =
            GetCaoAppServices().GetProfileString(kAdvancedSection, "2DCovering", "50.0");
        r.roughingStepOver = platform::SettingNumber(covering);
        r.kind = kMachiningToolCentre2D;
    }
    // Without this, cancelling would delete the toolpath made by an earlier run.
    m_lastToolpath = -1;
    const int made = MachiningWizard(*this);
    if (made < 0)
        return;
    AppendToMachiningOrder(*this, made);
    DeselectAll();
    SelectToolpath(*this, made);
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::OnUpdateNewMachining(DocCmdUI& ui) const
{
    ui.enabled = false;
    // Stops at the first usable entity. The type numbers have to match those of
    // ClassifySelectionForMachining, or the command would be offered for a selection it then
    // refuses. A mix of contour and drilling still enables it, and OnNewMachining explains the
    // refusal.
    for (int i = 0; i < GetEntityCount() && !ui.enabled; ++i) {
        const CEntite* e = GetEntity(i);
        if (e == nullptr || e->IsDeleted() || e->GetSelectionState() != 1)
            continue;
        switch (e->GetType()) {
        case 1: case 2: case 3: case 4: case 5: case 10: case 20: case 30: case 40: case 50:
            ui.enabled = true;
        }
    }
}

// Only this command passes through the whole create machine; the others below open the edit
// machine on their own page.
void CCaoDoc::OnModifyMachiningAll() { ModifySelectedMachinings(kStepMachiningType); }
void CCaoDoc::OnViewRoughingTool() { ModifySelectedMachinings(kStepFirstTool); }
void CCaoDoc::OnViewFinishingTool() { ModifySelectedMachinings(kStepFinishingTool); }
void CCaoDoc::OnViewRoughingParameters() { ModifySelectedMachinings(kStepRoughingStrategy); }
void CCaoDoc::OnViewFinishingParameters() { ModifySelectedMachinings(kStepFinishingStrategy); }
void CCaoDoc::OnViewComplementaryParameters() { ModifySelectedMachinings(kStepComplementaryChoice); }
void CCaoDoc::OnViewCuttingParameters() { ModifySelectedMachinings(kStepCuttingParameters3D); }

void CCaoDoc::OnUpdateModifyMachining(int commandId, DocCmdUI& ui) const
{
    const CTrajectoire3D* path = SingleSelectedToolpath(*this);
    // Stays false when there is no single selected toolpath and for command identifiers not listed
    // below.
    ui.enabled = false;
    if (path == nullptr)
        return;
    const MachiningRecord& r = *path->GetMachiningRecord();
    const bool roughing = r.kind == 1 || r.kind == 3;
    const bool finishing = r.kind == 2 || r.kind == 3;
    switch (commandId) {
    case kCmdModifyMachiningAll:
        ui.enabled = true;
        break;
    case kCmdViewRoughingTool:
    case kCmdViewRoughingParameters:
        ui.enabled = roughing;
        break;
    case kCmdViewFinishingTool:
    case kCmdViewFinishingParameters:
        ui.enabled = finishing;
        break;
    case kCmdViewComplementaryParameters:
        // Tested on the toolpath's own record, so its complementary steps can be reached even with
        // the preference off.
        ui.enabled = r.kind <= 3 && ShowComplementarySteps(r);
        break;
    case kCmdViewCuttingParameters:
        ui.enabled = r.kind < 4;
        break;
    }
}

// ---- The tool choice step ----

WizardStepResult CCaoDoc::StepToolChoice(int toolFilter, int mode)
{
    ToolStoreEntry tools[kToolStoreSlots];
    const int count = ReadToolStore(*this, tools);
    if (count < 1) {
        // The user is told what to mend: the reason the store was refused, when it was.
        const std::string reason = LastStoreRefusal();
        const std::string text = MachiningWizardText(kMsgNoToolStore);
        ShowMessage(kMsgNoToolStore, kMbOk, reason.empty() ? text : text + "\n" + reason);
        return kResultCancel;
    }
    MachiningRecord& r = m_machining;
    const bool roughing = toolFilter == 4;
    // Filter 4 alone means the roughing tool. Kinds above 3 have other filters, so their single
    // tool is kept in the finishing fields. Being a reference, assigning to it below changes the
    // record itself.
    ToolStoreEntry& current = roughing ? r.roughingTool : r.finishingTool;
    // Found by slot number, because the position in the array need not equal the slot. It stays -1
    // when no tool was chosen or its slot is gone from the store.
    int initial = -1;
    for (int i = 0; i < count && initial < 0; ++i)
        if (current.slot >= 0 && tools[i].slot == current.slot)
            initial = i;

    // The dialog works on a copy (its kind buttons change the kind), so that
    // a cancelled choice leaves the record as it was.
    MachiningRecord edited = r;
    CDlgChoixOutil dlg;
    dlg.mode = mode;
    dlg.category = toolFilter;
    dlg.record = &edited;
    dlg.toolCount = count;
    dlg.tools = tools;
    dlg.selection = initial;
    if (dlg.DoModal() != ui::IDOK)
        return kResultCancel;
    // The kind is the only field taken back from the copy. It is set before the test on kinds
    // above 3 below, which has to see the new one.
    r.kind = edited.kind;

    // Without a valid selection the previous tool stays, and the dialog's action still decides the
    // next step.
    if (dlg.selection >= 0 && dlg.selection < count) {
        // The diameter is compared as well, because a slot can be given another tool: slot 5
        // changed from 6 to 8 counts as a new tool and has its cutting values read again.
        const ToolStoreEntry& chosen = tools[dlg.selection];
        // The same tool again keeps every value the user set.
        if (chosen.slot != current.slot || chosen.diameter != current.diameter) {
            CuttingDataValues values;
            const bool read = ReadCuttingData(*this, &values, chosen.slot, DrawingMaterialSlot(*this)) == 0;
            current = chosen;
            CuttingDataValues& cutting = roughing ? r.roughingCutting : r.finishingCutting;
            // Values that cannot be read leave the previous ones to be checked
            // in the cutting parameters, rather than zero speeds.
            if (read)
                cutting = values;
            // Runs whether or not the values could be read, so the two feeds agree in both cases.
            if (!roughing && r.kind > 3)
                r.roughingCutting.feed = r.finishingCutting.feed;
        }
    }
    // Passed back to RunMachine as the step's result, which selects the transition.
    return dlg.action;
}
