#pragma once
// What the editing commands share: the command frame (update flag, one undo
// step, the refresh at the end), the walk over the selection, the copies
// made by the transformations, the boxes of groups and id lists whose
// members moved, and the 4x4 matrices (row by row, acting on column vectors,
// the translation in the fourth column).
#include "editor/document/CaoDoc.h"

#include <functional>
#include <vector>

namespace editing {

// Runs work as one use of an editing command: the update flag is set (the
// views redraw once, at the end), one undo step is opened, work runs, the
// flag is cleared on every way out, then the selection box is computed
// again, the document is marked modified and the property sheet and the
// views are refreshed. Returns what work returned.
int RunCommandFrame(CCaoDoc& doc, const std::function<int()>& work);

// Indices of the entities in selection state 1 and of the members of the
// groups nested in selected groups, by increasing index.
std::vector<int> SelectedIndices(const CCaoDoc& doc);

// The reference point of the selection box for the anchor position (0 top
// left .. 8 bottom right).
void ReferencePoint(const CCaoDoc& doc, double out[2]);

// The group or id list that holds the entity, -1 for none (or a holder that
// is gone).
int HolderOf(const CCaoDoc& doc, int index);
// The outermost holder of the entity, -1 for none.
int TopHolderOf(const CCaoDoc& doc, int index);
// Recomputes the boxes of every group and id list that holds one of the
// entities, directly or through nested holders, innermost first.
void RefreshHolders(CCaoDoc& doc, const std::vector<int>& moved);

// Transforms an entity in place inside the open undo step: keeps its undo
// copy, applies the matrix, recomputes its extents and rebuilds its display
// lists.
void TransformInPlace(CCaoDoc& doc, int index, const double m[16]);

// The rule for copies: every selected group is copied as a new group of
// copies of its members (nested groups as nested copies), every other
// selected entity outside a group is copied alone; each copy receives the
// matrix. Copies are appended unselected. Returns the indices of the
// top-level copies.
std::vector<int> CopySelection(CCaoDoc& doc, const std::vector<int>& selected, const double m[16]);

// ---- Matrices ----
void Identity(double m[16]);
void Translation(double m[16], double dx, double dy, double dz);
// out = a * b (out may alias neither).
void Multiply(const double a[16], const double b[16], double out[16]);
// out = m to the power n (n >= 0).
void Power(const double m[16], int n, double out[16]);
// out = m applied to the point p.
void ApplyToPoint(const double m[16], const double p[3], double out[3]);

}  // namespace editing
