// Translation, scale, symmetry, rotation (with its circular translation),
// alignment and the arrow-key move: one matrix per use, applied to the
// selected entities in place or to copies of them.
#include "editor/editing/EditFrame.h"
#include "editor/editing/TransformDialogs.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"

#include <cmath>

using namespace editing;

namespace {

// The numeric zero of the editing commands.
constexpr double kZero = 1e-10;
// The missing digits leave a sine of about 3e-15 for a half turn, far below kZero.
constexpr double kPi = 3.14159265358979;
constexpr int kSymmetryPickVariant = 503;

// Moves the entities themselves. The callers run it inside RunCommandFrame, and the holders are
// refreshed once, after the last entity has its new place.
void TransformSelected(CCaoDoc& doc, const std::vector<int>& selected, const double m[16])
{
    for (int i : selected)
        TransformInPlace(doc, i, m);
    RefreshHolders(doc, selected);
}

// The reference point of the current selection box.
void FreshReferencePoint(CCaoDoc& doc, double out[2])
{
    // The box is computed again first, so that the point does not come from an earlier selection
    // or position.
    doc.ComputeSelectionExtents();
    ReferencePoint(doc, out);
}

double Length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void Cross(const double a[3], const double b[3], double out[3])
{
    // The result is built apart, so out may be the same array as a or b.
    const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// False for a vector too short to give a direction.
bool Normalise(double v[3])
{
    const double len = Length(v);
    // The vector is left unchanged on failure, and the caller decides between giving up and using
    // a default direction.
    if (len < kZero)
        return false;
    for (int k = 0; k < 3; ++k)
        v[k] /= len;
    return true;
}

// T(q) * R * S * transpose(R) * T(-q), R given by its three columns.
void Conjugate(const double q[3], const double c0[3], const double c1[3], const double c2[3],
               const double s[16], double out[16])
{
    // Read from right to left, the product brings q to the origin, turns into the frame of the
    // columns, applies s there and goes back. The columns must be unit vectors at right angles to
    // one another, because the transpose stands in for the inverse of R.
    double r[16], rt[16];
    Identity(r);
    Identity(rt);
    const double* cols[3] = {c0, c1, c2};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) {
            // Matrices are stored row by row, with the translation at indices 3, 7 and 11;
            // swapping row and column in the next line gives the transpose.
            r[4 * row + c] = cols[c][row];
            rt[4 * c + row] = cols[c][row];
        }
    double tq[16], tmq[16], a[16], b[16], c[16];
    Translation(tq, q[0], q[1], q[2]);
    Translation(tmq, -q[0], -q[1], -q[2]);
    Multiply(tq, r, a);
    Multiply(a, s, b);
    Multiply(b, rt, c);
    Multiply(c, tmq, out);
}

}  // namespace

// ---- Translation ----

void CCaoDoc::OnTranslation()
{
    if (SelectedIndices(*this).empty())
        return;
    EditingMemory& m = m_memory;
    CDlgTranslation dlg;
    dlg.zEnabled = m_3D;
    dlg.copies = m.copyCount;
    dlg.deltaX = m.translation[0];
    dlg.deltaY = m.translation[1];
    dlg.deltaZ = m.translation[2];
    dlg.copy = m.translationCopy;
    if (dlg.DoModal() != ui::IDOK)
        return;
    // A zero move ends like a cancel: the copy flag and the count typed with it are not remembered
    // either.
    if (std::fabs(dlg.deltaX) < kZero && std::fabs(dlg.deltaY) < kZero && std::fabs(dlg.deltaZ) < kZero)
        return;
    m.translation[0] = dlg.deltaX;
    m.translation[1] = dlg.deltaY;
    m.translation[2] = dlg.deltaZ;
    m.translationCopy = dlg.copy != 0 ? 1 : 0;
    m.copyCount = dlg.copies;
    ApplyTranslation();
}

// Takes everything from m_memory, so the dialog and the arrow keys share it; the caller stores the
// move, the copy flag and the count first.
int CCaoDoc::ApplyTranslation()
{
    const std::vector<int> selected = SelectedIndices(*this);
    if (selected.empty())
        return 0;
    const EditingMemory& mem = m_memory;
    double t[16];
    Translation(t, mem.translation[0], mem.translation[1], mem.translation[2]);
    RunCommandFrame(*this, [&] {
        if (mem.translationCopy != 0) {
            // Copy k lies at (k + 1) times the delta.
            for (int k = 0; k < mem.copyCount; ++k) {
                // The copies are made from the original entities and not from the previous copy,
                // hence the multiple: a delta of 10 with three copies puts them at 10, 20 and 30,
                // and the originals stay at 0.
                double tk[16];
                Translation(tk, (k + 1) * mem.translation[0], (k + 1) * mem.translation[1],
                            (k + 1) * mem.translation[2]);
                CopySelection(*this, selected, tk);
            }
        } else {
            TransformSelected(*this, selected, t);
        }
        return 0;
    });
    return 0;
}

// ---- Arrow keys ----

void CCaoDoc::MoveSelection(double dx, double dy, double dz)
{
    if (GetCaoAppServices().moduleFlag == 1)
        return;
    if (m_interaction.mode == kModeSelection) {
        if (SelectedIndices(*this).empty())
            return;
        // The translation dialog shows the last nudge next time.
        m_memory.translation[0] = dx;
        m_memory.translation[1] = dy;
        m_memory.translation[2] = dz;
        // Without this reset, a nudge after a translation with duplication would leave copies
        // behind instead of moving the selection.
        m_memory.translationCopy = 0;
        m_memory.copyCount = 1;
        ApplyTranslation();
        return;
    }
    if (m_interaction.mode != kModePointEdit)
        return;
    // The entities are gathered before the frame is opened, so a key press with no marked handle
    // starts no command.
    std::vector<int> edited;
    for (int i = 0; i < GetEntityCount(); ++i) {
        const CEntite* e = GetEntity(i);
        if (e != nullptr && e->GetType() > 0 && e->GetSelectionState() == 2 &&
            e->GetHandleSet()->markedCount > 0)
            edited.push_back(i);
    }
    if (edited.empty())
        return;
    RunCommandFrame(*this, [&] {
        for (int i : edited) {
            // The copy for undo has to be taken before the first handle moves, or it would hold
            // the moved shape.
            KeepUndoCopy(i);
            CEntite* e = GetEntity(i);
            for (EntityHandle& h : e->GetHandleSet()->handles) {
                // Handles with any other mark keep their place, so the entity is reshaped and not
                // merely shifted.
                if (h.mark == 1 || h.mark == 2) {
                    h.x += dx;
                    h.y += dy;
                    h.z += dz;
                }
            }
            // The order matters: the entity takes over the moved handles, its extents are computed
            // from the new shape, and then the views are updated.
            e->ApplyHandles();
            e->ComputeExtents();
            UpdateEntityInViews(i);
        }
        RefreshHolders(*this, edited);
        return 0;
    });
}

// ---- Scale ----

void CCaoDoc::OnScale()
{
    if (SelectedIndices(*this).empty())
        return;
    EditingMemory& m = m_memory;
    CDlgEchelle dlg;
    dlg.zEnabled = m_3D;
    dlg.copy = m.scaleCopy;
    dlg.scaleX = m.scale[0];
    dlg.scaleY = m.scale[1];
    dlg.scaleZ = m.scale[2];
    dlg.keepProportions = m.keepProportions;
    if (dlg.DoModal() != ui::IDOK)
        return;
    // Three factors of 1 change nothing, so the command ends without storing the settings.
    if (std::fabs(dlg.scaleX - 1.0) < kZero && std::fabs(dlg.scaleY - 1.0) < kZero &&
        std::fabs(dlg.scaleZ - 1.0) < kZero)
        return;
    m.scale[0] = dlg.scaleX;
    m.scale[1] = dlg.scaleY;
    m.scale[2] = dlg.scaleZ;
    m.scaleCopy = dlg.copy != 0 ? 1 : 0;
    m.keepProportions = dlg.keepProportions != 0 ? 1 : 0;
    // X decides when proportions are kept: 2, 3 and 1 become 2, 2 and 2.
    if (m.keepProportions != 0)
        m.scale[1] = m.scale[2] = m.scale[0];

    double q[2];
    FreshReferencePoint(*this, q);
    double s[16];
    Identity(s);
    s[0] = m.scale[0];
    s[5] = m.scale[1];
    s[10] = m.scale[2];
    // This offset keeps the reference point in place. With q at 10 and a factor of 2 it is -10, so
    // x = 10 stays at 10 and x = 14 goes to 18.
    s[3] = (1.0 - m.scale[0]) * q[0];
    s[7] = (1.0 - m.scale[1]) * q[1];  // z is scaled from z = 0
    const std::vector<int> selected = SelectedIndices(*this);
    RunCommandFrame(*this, [&] {
        if (m.scaleCopy != 0)
            CopySelection(*this, selected, s);
        else
            TransformSelected(*this, selected, s);
        return 0;
    });
}

// ---- Symmetry ----

void CCaoDoc::OnSymmetry()
{
    if (SelectedIndices(*this).empty())
        return;
    EditingMemory& m = m_memory;
    CDlgSymetrie dlg;
    dlg.copy = m.symmetryCopy;
    dlg.horizontal = m.symmetryHorizontal;
    dlg.vertical = m.symmetryVertical;
    dlg.origin = m.symmetryOrigin;
    dlg.showCentre = m.symmetryShowCentre;
    dlg.type = m.symmetryType;
    if (dlg.DoModal() != ui::IDOK)
        return;
    // The choices are stored before anything is applied, because ApplySymmetry reads them from
    // m_memory, possibly much later, once the view has its points.
    m.symmetryCopy = dlg.copy != 0 ? 1 : 0;
    m.symmetryHorizontal = dlg.horizontal != 0 ? 1 : 0;
    m.symmetryVertical = dlg.vertical != 0 ? 1 : 0;
    m.symmetryOrigin = dlg.origin != 0 ? 1 : 0;
    m.symmetryShowCentre = dlg.showCentre != 0 ? 1 : 0;
    m.symmetryType = dlg.type;

    // An axis or a plane has to be picked in the view; a standard symmetry needs a pick only when
    // its centre is to be shown.
    if (m.symmetryType == 1 || m.symmetryType == 2 || (m.symmetryType == 0 && m.symmetryShowCentre != 0)) {
        // The view collects the centre, the axis or the plane and calls ApplySymmetry.
        m_interaction.surfaceToolVariant = kSymmetryPickVariant;
        // Variant and type are set before the mode changes, so they are in place when it starts.
        m_interaction.symmetryType = m.symmetryType;  // how many points the view collects
        SetInteractionMode(kModeSurfaceEditTool);  // shows the mode's prompt
        return;
    }
    // Also catches type -1, no radio chosen. Unlike an empty translation, the settings have been
    // remembered by now.
    if (m.symmetryType != 0 ||
        (m.symmetryHorizontal == 0 && m.symmetryVertical == 0 && m.symmetryOrigin == 0))
        return;
    double q[2];
    FreshReferencePoint(*this, q);
    m.symmetryCentre[0] = q[0];
    m.symmetryCentre[1] = q[1];
    m.symmetryCentre[2] = 0.0;
    ApplySymmetry();
}

// Builds a matrix per symmetry from m_memory and applies them in one command frame. Returns -1
// when the axis or the normal is too short to give a direction, before anything has changed, and 0
// otherwise.
int CCaoDoc::ApplySymmetry()
{
    if (SelectedIndices(*this).empty())
        return 0;
    const EditingMemory& m = m_memory;
    const double q[3] = {m.symmetryCentre[0], m.symmetryCentre[1], 0.0};
    std::vector<std::array<double, 16>> matrices;
    if (m.symmetryType == 0) {
        const int flags[3] = {m.symmetryHorizontal, m.symmetryVertical, m.symmetryOrigin};
        for (int k = 0; k < 3; ++k) {
            if (flags[k] == 0)
                continue;
            std::array<double, 16> mat;
            Identity(mat.data());
            if (k != 1) {  // horizontal, or both for the half turn about the origin
                mat[0] = -1.0;
                // Together with the -1 this gives x' = 2q - x: with q at 10, x = 14 goes to 6 and
                // x = 10 stays.
                mat[3] = 2.0 * q[0];
            }
            // The second and third flags mirror y. The third has mirrored x too, and both together
            // make a half turn about the centre.
            if (k != 0) {
                mat[5] = -1.0;
                mat[7] = 2.0 * q[1];
            }
            matrices.push_back(mat);
        }
    } else if (m.symmetryType == 1) {
        // The axis lies in the drawing plane, so its z is dropped before the length is tested.
        double d[3] = {m.symmetryAxis[0], m.symmetryAxis[1], 0.0};
        if (!Normalise(d))
            return -1;
        // The axis turned by 90 degrees; with d it makes w the Z direction.
        const double n[3] = {-d[1], d[0], 0.0};
        double w[3];
        Cross(d, n, w);
        double s[16];
        Identity(s);
        // The second column of the frame is n, so the distance from the axis changes sign while
        // the position along it and z stay. For an axis through the origin along (1, 1), the point
        // (3, 0) goes to (0, 3).
        s[5] = -1.0;
        std::array<double, 16> mat;
        Conjugate(q, d, n, w, s, mat.data());
        matrices.push_back(mat);
    } else if (m.symmetryType == 2) {
        double normal[3] = {m.symmetryAxis[0], m.symmetryAxis[1], m.symmetryAxis[2]};
        if (!Normalise(normal))
            return -1;
        const double ex[3] = {1.0, 0.0, 0.0}, ey[3] = {0.0, 1.0, 0.0};
        double v[3];
        Cross(normal, ex, v);
        // A normal along X gives no cross product with X, so Y is used instead. Any direction
        // within the plane will do, since just the part along the normal is changed.
        if (Length(v) < kZero)
            Cross(normal, ey, v);
        Normalise(v);
        double u[3];
        Cross(v, normal, u);
        double s[16];
        Identity(s);
        // The normal is the first column here, so this mirrors across the plane: with normal X
        // through x = 5, x = 8 goes to 2.
        s[0] = -1.0;
        std::array<double, 16> mat;
        Conjugate(q, normal, u, v, s, mat.data());
        matrices.push_back(mat);
    }
    // Reached when the centre was picked but no standard symmetry is checked; no command is opened
    // then.
    if (matrices.empty())
        return 0;
    RunCommandFrame(*this, [&] {
        // In place, the matrices would add up: horizontal followed by vertical is already the half
        // turn about the origin point. The dialog therefore leaves one standard symmetry at most
        // without duplication.
        for (const auto& mat : matrices)
            TransformSelection(mat.data());
        return 0;
    });
    return 0;
}

int CCaoDoc::TransformSelection(const double matrix[16])
{
    // Copies are appended unselected: with several symmetries each one copies
    // the selected entities as they were.
    const std::vector<int> selected = SelectedIndices(*this);
    // The symmetry's own copy flag decides, whatever matrix is passed. No frame is opened here;
    // ApplySymmetry calls this from inside its own.
    if (m_memory.symmetryCopy != 0)
        CopySelection(*this, selected, matrix);
    else
        TransformSelected(*this, selected, matrix);
    return 0;
}

// ---- Rotation ----

void CCaoDoc::OnRotation()
{
    if (SelectedIndices(*this).empty())
        return;
    EditingMemory& m = m_memory;
    CDlgRotation dlg;
    dlg.angle = m.rotationAngle;
    dlg.showCentre = m.rotationShowCentre;
    dlg.copy = m.rotationCopy;
    dlg.copies = m.rotationCopies;
    dlg.circular = m.rotationCircular;
    // A cancel and a zero angle both leave the remembered rotation untouched.
    if (dlg.DoModal() != ui::IDOK || std::fabs(dlg.angle) < kZero)
        return;
    m.rotationAngle = dlg.angle;
    m.rotationShowCentre = dlg.showCentre != 0 ? 1 : 0;
    m.rotationCopy = dlg.copy != 0 ? 1 : 0;
    m.rotationCopies = dlg.copies;
    m.rotationCircular = dlg.circular != 0 ? 1 : 0;
    if (m.rotationShowCentre != 0) {
        // The view collects the centre (2D) or the axis (3D) and calls ApplyRotation.
        m_interaction.surfaceToolVariant = kSurfaceToolRotation;
        SetInteractionMode(kModeSurfaceEditTool);  // shows the mode's prompt
        return;
    }
    double q[2];
    FreshReferencePoint(*this, q);
    // Without a pick the rotation is flat, about the box's reference point. The axis is written as
    // well, since m_memory may still hold one picked for an earlier rotation.
    m.rotationCentre[0] = q[0];
    m.rotationCentre[1] = q[1];
    m.rotationCentre[2] = 0.0;
    m.rotationAxis[0] = 0.0;
    m.rotationAxis[1] = 0.0;
    m.rotationAxis[2] = 1.0;
    ApplyRotation();
}

int CCaoDoc::ApplyRotation()
{
    const std::vector<int> selected = SelectedIndices(*this);
    if (selected.empty())
        return 0;
    EditingMemory& m = m_memory;
    const double theta = m.rotationAngle * kPi / 180.0;
    double a[3] = {m.rotationAxis[0], m.rotationAxis[1], m.rotationAxis[2]};
    // A missing axis falls back to Z, the flat rotation, where ApplySymmetry would give up with
    // -1.
    if (!Normalise(a)) {
        a[0] = a[1] = 0.0;
        a[2] = 1.0;
    }
    const double ex[3] = {1.0, 0.0, 0.0}, ey[3] = {0.0, 1.0, 0.0};
    double v[3];
    Cross(a, ex, v);
    // An axis along X needs Y as its helper direction, as with the mirror plane.
    if (Length(v) < kZero)
        Cross(a, ey, v);
    Normalise(v);
    double u[3];
    // u, v and the axis form a right-handed frame, so a positive angle turns counterclockwise seen
    // from the tip of the axis. For axis Z, u is X and v is Y, and the frame changes nothing.
    Cross(v, a, u);
    double rz[16];
    Identity(rz);
    // A turn about the frame's third direction: at 90 degrees the point (1, 0) goes to (0, 1).
    rz[0] = std::cos(theta);
    rz[1] = -std::sin(theta);
    rz[4] = std::sin(theta);
    rz[5] = std::cos(theta);
    double mat[16];
    Conjugate(m.rotationCentre, u, v, a, rz, mat);

    // Left before the frame below is opened, because the circular translation opens its own.
    if (m.rotationCircular != 0)
        return ApplyCircularTranslation(mat);
    RunCommandFrame(*this, [&] {
        if (m.rotationCopy != 0) {
            for (int k = 0; k < m.rotationCopies; ++k) {
                double mk[16];
                // As with the translation, the copies start from the originals: 30 degrees with
                // three copies gives 30, 60 and 90.
                Power(mat, k + 1, mk);
                CopySelection(*this, selected, mk);
            }
        } else {
            TransformSelected(*this, selected, mat);
        }
        return 0;
    });
    return 0;
}

// Carries the selection along the circle without turning it: the rotation is applied to one
// reference point, and the entities are shifted by the way that point has gone.
int CCaoDoc::ApplyCircularTranslation(const double matrix[16])
{
    const std::vector<int> selected = SelectedIndices(*this);
    if (selected.empty())
        return 0;
    double q[2];
    FreshReferencePoint(*this, q);
    // The extents are read after FreshReferencePoint, which has just computed them again.
    const double r[3] = {q[0], q[1], m_selectionExtents[4]};
    RunCommandFrame(*this, [&] {
        if (m_memory.rotationCopy != 0) {
            for (int k = 0; k < m_memory.rotationCopies; ++k) {
                double mk[16], rk[3], t[16];
                Power(matrix, k + 1, mk);
                ApplyToPoint(mk, r, rk);
                // With the centre at the origin, 90 degrees and r at (10, 0), the first copy is
                // shifted by (-10, 10) and the second by (-20, 0).
                Translation(t, rk[0] - r[0], rk[1] - r[1], rk[2] - r[2]);
                CopySelection(*this, selected, t);
            }
        } else {
            double r1[3], t[16];
            ApplyToPoint(matrix, r, r1);
            Translation(t, r1[0] - r[0], r1[1] - r[1], r1[2] - r[2]);
            TransformSelected(*this, selected, t);
        }
        return 0;
    });
    return 0;
}

// ---- Alignment ----

void CCaoDoc::OnAlignment()
{
    if (m_selectedCount < 2)
        return;
    const std::vector<int> selected = SelectedIndices(*this);
    // Opens with no radio chosen: the earlier choices are stored below but not shown again.
    CDlgAlignement dlg;
    if (dlg.DoModal() != ui::IDOK)
        return;
    m_memory.alignHorizontal = dlg.horizontal;
    m_memory.alignVertical = dlg.vertical;
    const int h = dlg.horizontal, v = dlg.vertical;
    // A single valid direction is enough; the other one then keeps an offset of 0.
    if ((h < 0 || h > 2) && (v < 0 || v > 2))
        return;
    ComputeSelectionExtents();
    const double* sel = m_selectionExtents;
    // Choice 0 gives the first bound, 1 the middle and 2 the second. The vertical call passes its
    // bounds the other way round, which makes 0 the top edge.
    auto edge = [](double lo, double hi, int choice) {
        return choice == 0 ? lo : choice == 1 ? (lo + hi) / 2.0 : hi;
    };
    // Every offset from the boxes as they are before anything moves: the
    // members of a group all move by their group's box.
    std::vector<std::array<double, 2>> offsets;
    for (int i : selected) {
        // A negative holder means that the entity belongs to no group and is aligned by its own
        // box.
        const int holder = TopHolderOf(*this, i);
        const double* box = GetEntity(holder >= 0 ? holder : i)->GetExtents();
        double dx = 0.0, dy = 0.0;
        if (h >= 0 && h <= 2)
            dx = edge(sel[0], sel[1], h) - edge(box[0], box[1], h);
        if (v >= 0 && v <= 2)  // 0 the top edge, 2 the bottom one
            dy = edge(sel[3], sel[2], v) - edge(box[3], box[2], v);
        // Pushed for every selected entity, also when it is zero, so that offsets[k] belongs to
        // selected[k] in the loop below.
        offsets.push_back({dx, dy});
    }
    RunCommandFrame(*this, [&] {
        for (size_t k = 0; k < selected.size(); ++k) {
            double t[16];
            Translation(t, offsets[k][0], offsets[k][1], 0.0);
            TransformInPlace(*this, selected[k], t);
        }
        // The holders' boxes were needed unchanged for the offsets, so they are refreshed after
        // the last move.
        RefreshHolders(*this, selected);
        return 0;
    });
}

// The same limit as in OnAlignment: one entity has nothing to be aligned with.
void CCaoDoc::OnUpdateAlignment(DocCmdUI& ui) const { ui.enabled = m_selectedCount > 1; }
