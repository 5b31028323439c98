/*
 * Supplies the frame in which editing commands run, and the transforming, copying and group upkeep
 * done inside it. A command passes its work to RunCommandFrame, which opens the undo step first,
 * so that copies kept by the work belong to it, and refreshes the document afterwards. Holder
 * links lead from an entity up to its group or id list; walks along them are bounded because
 * damaged links may form a cycle. Moving entities in place leaves the boxes of their holders stale
 * until RefreshHolders is called, whereas copied groups get their boxes as they are built.
 */
#include "editor/editing/EditFrame.h"

#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace editing {

namespace {

// Groups nest through the clipboard import and the commands that add to
// groups; a damaged drawing could even make a cycle. Walks stop here.
constexpr int kMaxNesting = 64;

}  // namespace

int RunCommandFrame(CCaoDoc& doc, const std::function<int()>& work)
{
    int result = 0;
    {
        // Cleared however work ends, so that the views never stay frozen.
        struct FlagGuard {
            CCaoDoc& doc;
            int saved;
            // Puts back the earlier value rather than 0, so a frame run inside another does not
            // release the views too soon.
            ~FlagGuard() { doc.m_viewRedrawSuspended = saved; }
        } guard{doc, doc.m_viewRedrawSuspended};
        doc.m_viewRedrawSuspended = 1;
        doc.BeginUndoStep();
        result = work();
    }
    // The selection count names what the user selected: a group counts
    // once, not with its members.
    int count = 0;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->GetType() <= 0 || e->GetSelectionState() != 1)
            continue;
        const int holder = HolderOf(doc, i);
        // A selected group with three selected members has four entities in state 1 but counts as
        // 1. A member selected without its holder counts by itself.
        if (holder < 0 || doc.GetEntity(holder)->GetSelectionState() != 1)
            ++count;
    }
    doc.m_selectedCount = count;
    doc.ComputeSelectionExtents();
    doc.SetModifiedFlag(true);
    doc.RebuildPropertySheet();
    doc.UpdateViews();
    return result;
}

std::vector<int> SelectedIndices(const CCaoDoc& doc) { return doc.SelectedWithNestedMembers(); }

void ReferencePoint(const CCaoDoc& doc, double out[2])
{
    const double* box = doc.m_selectionExtents;
    // The anchor numbers a 3 by 3 grid row by row from the top. Anchor 5 gives column 2 and row 1,
    // hence box[1] in x and the middle of box[2] and box[3] in y. Values outside 0 to 8 are
    // clamped.
    const int a = std::clamp(doc.m_anchor, 0, 8);
    const int column = a % 3, row = a / 3;
    out[0] = column == 0 ? box[0] : column == 1 ? (box[0] + box[1]) / 2.0 : box[1];
    out[1] = row == 0 ? box[3] : row == 1 ? (box[2] + box[3]) / 2.0 : box[2];
}

int HolderOf(const CCaoDoc& doc, int index)
{
    const CEntite* e = doc.GetEntity(index);
    if (e == nullptr)
        return -1;
    const int g = e->GetGroupIndex();
    const CEntite* h = doc.GetEntity(g);
    // An entity naming itself as its group counts as having none, which would otherwise be the
    // shortest cycle. The type test below likewise refuses an index that now leads to an ordinary
    // entity.
    if (h == nullptr || g == index)
        return -1;
    const int type = h->GetType();
    return type == kEntGroupe || type == kEntListeIds ? g : -1;
}

int TopHolderOf(const CCaoDoc& doc, int index)
{
    int top = -1;
    // In a cycle the walk stops after 64 steps and returns the holder reached by then.
    for (int h = HolderOf(doc, index), depth = 0; h >= 0 && depth < kMaxNesting;
         h = HolderOf(doc, h), ++depth)
        top = h;
    return top;
}

void RefreshHolders(CCaoDoc& doc, const std::vector<int>& moved)
{
    std::vector<std::pair<int, int>> holders;  // (depth below the top, index)
    std::vector<char> seen(static_cast<size_t>(doc.GetEntityCount()), 0);
    for (int i : moved) {
        for (int h = HolderOf(doc, i), depth = 0; h >= 0 && depth < kMaxNesting;
             h = HolderOf(doc, h), ++depth) {
            if (seen[static_cast<size_t>(h)] != 0)
                break;  // its holders are in the list already
            seen[static_cast<size_t>(h)] = 1;
            holders.push_back({0, h});
        }
    }
    // Counts the holders above each one. For an entity in group A inside group B, A gets 1 and B
    // gets 0, so A is recomputed before B. The bound on depth also ends the count in a cycle.
    for (auto& [depth, h] : holders)
        for (int up = HolderOf(doc, h); up >= 0 && depth < kMaxNesting; up = HolderOf(doc, up))
            ++depth;
    // Innermost first, so that an outer box is made of fresh inner ones.
    std::stable_sort(holders.begin(), holders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, h] : holders) {
        doc.KeepUndoCopy(h);  // undo puts the old box back with the old positions
        if (doc.GetEntity(h)->GetType() == kEntGroupe)
            doc.UpdateGroupExtents(h);
        else
            doc.UpdateIdListExtents(h);
    }
}

void TransformInPlace(CCaoDoc& doc, int index, const double m[16])
{
    // Must precede Transform, or undo would bring back the moved shape.
    doc.KeepUndoCopy(index);
    CEntite* e = doc.GetEntity(index);
    e->Transform(m);
    e->ComputeExtents();
    doc.UpdateEntityInViews(index);
}

namespace {

int CopyOne(CCaoDoc& doc, int index, const double m[16], int depth);

// A new group of copies of the group's members, in member order; -1 when no
// member could be copied.
int CopyGroup(CCaoDoc& doc, int index, const double m[16], int depth)
{
    const auto* source = static_cast<const CGroupe*>(doc.GetEntity(index));
    // Taken out first, so the loop does not read the source group while copies are being appended
    // to the document.
    const std::vector<int> members(source->GetMembers(), source->GetMembers() + source->GetCount());
    std::vector<int> copies;
    for (int member : members) {
        const int copy = CopyOne(doc, member, m, depth + 1);
        if (copy >= 0)
            copies.push_back(copy);
    }
    if (copies.empty())
        return -1;
    auto group = std::make_unique<CGroupe>();
    group->SetMembers(static_cast<int>(copies.size()), copies.data());
    const int g = doc.AddEntity(std::move(group));
    if (g < 0)
        return -1;
    // Membership is held on both sides: SetMembers gave the group its list, and this gives each
    // copy its way back, which HolderOf follows. It has to wait until the group has an index.
    for (int c : copies)
        doc.GetEntity(c)->SetGroupIndex(g);
    doc.UpdateGroupExtents(g);
    return g;
}

// Calls CopyGroup for a group, which calls back here for each member one level deeper. The depth
// limit ends a cyclic nesting. An id list yields -1, because DuplicateEntity refuses it.
int CopyOne(CCaoDoc& doc, int index, const double m[16], int depth)
{
    const CEntite* e = doc.GetEntity(index);
    if (e == nullptr || e->GetType() <= 0 || depth > kMaxNesting)
        return -1;
    if (e->GetType() == kEntGroupe)
        return CopyGroup(doc, index, m, depth);
    const int c = doc.DuplicateEntity(e);
    if (c < 0)
        return -1;
    CEntite* copy = doc.GetEntity(c);
    copy->Transform(m);
    copy->ComputeExtents();
    doc.UpdateEntityInViews(c);
    return c;
}

}  // namespace

std::vector<int> CopySelection(CCaoDoc& doc, const std::vector<int>& selected, const double m[16])
{
    std::vector<int> copies;
    for (int i : selected) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->GetType() <= 0)
            continue;
        // Members are copied through their group; a nested group comes with
        // the selected group that holds it.
        const int holder = HolderOf(doc, i);
        // The binary search needs selected in increasing order, as SelectedIndices returns it. A
        // held entity that is not a group is skipped; a held group is skipped only when its holder
        // is selected too, so a nested group selected alone is still copied.
        if (holder >= 0 && (e->GetType() != kEntGroupe ||
                            std::binary_search(selected.begin(), selected.end(), holder)))
            continue;
        const int c = CopyOne(doc, i, m, 0);
        if (c >= 0)
            copies.push_back(c);
    }
    return copies;
}

// ---- Matrices ----

void Identity(double m[16])
{
    for (int k = 0; k < 16; ++k)
        m[k] = (k % 5 == 0) ? 1.0 : 0.0;
}

void Translation(double m[16], double dx, double dy, double dz)
{
    Identity(m);
    m[3] = dx;
    m[7] = dy;
    m[11] = dz;
}

void Multiply(const double a[16], const double b[16], double out[16])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += a[4 * r + k] * b[4 * k + c];
            out[4 * r + c] = s;
        }
}

void Power(const double m[16], int n, double out[16])
{
    Identity(out);
    for (int k = 0; k < n; ++k) {
        // Multiply reads its inputs while writing its result, so the product cannot go straight
        // into out. With n = 0 the loop does not run and the identity remains.
        double next[16];
        Multiply(m, out, next);
        std::copy(next, next + 16, out);
    }
}

void ApplyToPoint(const double m[16], const double p[3], double out[3])
{
    // The temporary lets out be the same array as p.
    double r[3];
    for (int row = 0; row < 3; ++row)
        r[row] = m[4 * row] * p[0] + m[4 * row + 1] * p[1] + m[4 * row + 2] * p[2] + m[4 * row + 3];
    std::copy(r, r + 3, out);
}

}  // namespace editing
