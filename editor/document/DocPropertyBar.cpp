// The property bar: the selection's position, size and attributes shown in
// its controls, and each confirmed change applied to the selection as one
// undo step.
#include "editor/document/CaoDoc.h"
#include "editor/entities/Cote.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Texte.h"
#include "editor/geometry/Vector.h"
#include "platform/base/Numeric.h"
#include "platform/base/Text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Axis of a coordinate edit (0, 1, 2) and whether it is a size; -1 otherwise.
int EditAxis(int id, bool& size)
{
    // Written on every call, even when the result is -1: kBarDY gives axis 1 with size true,
    // kBarColour gives -1 with size false.
    size = id == kBarDX || id == kBarDY || id == kBarDZ;
    switch (id) {
    case kBarX: case kBarDX: return 0;
    case kBarY: case kBarDY: return 1;
    case kBarZ: case kBarDZ: return 2;
    default: return -1;
    }
}

std::string Format(double v)
{
    char text[64];
    // Two decimals, so 2 shows as "2.00"; snprintf cuts an overlong number to 63 characters
    // instead of overrunning the buffer.
    std::snprintf(text, sizeof text, "%4.2f", v);
    return text;
}

// ApplyPropertyBarEdit casts to CTexte without a check on the strength of this test, so it must
// accept no type of another class.
bool IsText(int type) { return type == 5; }
bool IsDimension(int type) { return type == 201 || type == 202 || type == 203; }

// An integer summary value in a combo box: a value selects its item, -1
// (values differ) selects none, -2 (nothing concerned) disables the box.
void ShowCombo(IPropertyBar& bar, int id, int value)
{
    bar.SetComboItem(id, value >= 0 ? value : -1, value != -2);
}

}  // namespace

void CCaoDoc::OnUpdatePropertyBar(int id, IPropertyBar& bar) const
{
    // The control being typed in is left alone, or a refresh would overwrite the unfinished entry.
    if (bar.HasFocus(id))
        return;
    const SelectionCommonValues& c = m_common;
    bool size = false;
    const int axis = EditAxis(id, size);
    if (axis >= 0) {
        if (m_selectedCount <= 0) {
            bar.SetEdit(id, "", false);
            return;
        }
        // The extents are minimum and maximum pairs by axis: X at 0 and 1, Y at 2 and 3, Z at 4
        // and 5.
        const double lo = m_selectionExtents[2 * axis], hi = m_selectionExtents[2 * axis + 1];
        // A position is the minimum measured from the origin, a size does not depend on it: with
        // lo 30, hi 80 and origin 10 the boxes show 20.00 and 50.00.
        bar.SetEdit(id, Format(size ? hi - lo : lo - m_origin[axis]), true);
        return;
    }
    switch (id) {
    case kBarColour: ShowCombo(bar, id, c.colour); break;
    case kBarLineType: ShowCombo(bar, id, c.lineType); break;
    case kBarThickness: ShowCombo(bar, id, c.thickness); break;
    case kBarLayer: ShowCombo(bar, id, c.layer); break;
    case kBarFont:
        // Three cases: a common font selects its item, differing fonts leave the box enabled with
        // no item, and a common but empty name disables it.
        if (c.fontCommon && !c.font.empty())
            bar.SetComboItem(id, bar.FindFontItem(c.font), true);
        else
            bar.SetComboItem(id, -1, !c.fontCommon);
        break;
    case kBarSize:
        // Items count sizes from 1, so size 12 is item 11. Zero leaves the box enabled without an
        // item, a negative size disables it.
        if (c.size > 0.0)
            bar.SetComboItem(id, static_cast<int>(c.size) - 1, true);
        else
            bar.SetComboItem(id, -1, c.size == 0.0);
        break;
    case kBarBold:
    case kBarItalic: {
        const int v = id == kBarBold ? c.bold : c.italic;
        // A negative value shows state 2 with the button disabled; 0, 1 and 2 are shown as they
        // are, enabled.
        bar.SetButton(id, v < 0 ? 2 : v, v >= 0);
        break;
    }
    case kBarText:
        if (c.textIndex < 0)
            bar.SetEdit(id, "", false);
        else
            bar.SetEdit(id, c.text, true);
        break;
    default: break;
    }
}

// Goes through the single-control update, so a control with the focus is skipped here too.
void CCaoDoc::ShowPropertyBar(IPropertyBar& bar) const
{
    for (int id : {kBarX, kBarY, kBarZ, kBarDX, kBarDY, kBarDZ, kBarColour, kBarLineType, kBarThickness,
                   kBarLayer, kBarFont, kBarSize, kBarBold, kBarItalic, kBarText})
        OnUpdatePropertyBar(id, bar);
}

namespace {

// One undo step changing the selected entities the control concerns.
void ApplyToSelection(CCaoDoc& doc, const std::function<bool(int type)>& concerned,
                      const std::function<void(CEntite&)>& change)
{
    // Callers make their refusals before coming here, so an edit that changes nothing leaves no
    // undo step behind.
    doc.BeginUndoStep();
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        CEntite* e = doc.GetEntity(i);
        if (e == nullptr)
            continue;
        if (e->GetSelectionState() == 1 && e->GetType() > 0 && concerned(e->GetType())) {
            // The copy must be kept before the change, or undo would bring back the new values.
            doc.KeepUndoCopy(i);
            change(*e);
        }
        // Runs for every entity present, changed or not.
        doc.UpdateEntityInViews(i);
    }
    for (IDocView* v : doc.GetViews()) {
        v->UpdateSheetOutline();
        v->UpdateGrid();
    }
    // Needed once all entities have changed: the next coordinate edit works out its shift or scale
    // from these extents.
    doc.ComputeSelectionExtents();
    doc.SetModifiedFlag();
    doc.RebuildPropertySheet();
    doc.UpdateViews();
}

bool All(int) { return true; }

}  // namespace

// Returns true only when the edit was applied; every refusal comes before ApplyToSelection and
// leaves the document as it was.
bool CCaoDoc::ApplyPropertyBarEdit(int id, const std::string& text)
{
    if (m_selectedCount <= 0)
        return false;
    if (id == kBarText) {
        if (text.empty() || text == m_common.text)
            return false;
        // Converted before the length is taken, since the byte counts differ: "é" is two bytes in
        // UTF-8 and one in code page 1252.
        const std::string stored = platform::Utf8ToCp1252(text);  // as the drawing file holds it
        ApplyToSelection(*this, IsText, [&stored](CEntite& e) {
            static_cast<CTexte&>(e).SetText(static_cast<int>(stored.size()), stored.c_str());
        });
        return true;
    }
    bool size = false;
    const int axis = EditAxis(id, size);
    if (axis < 0)
        return false;
    // Empty or not one number (a typo inside it too): nothing changes, the value shows again.
    // A number is read as in every window: the point or the comma.
    double t = 0;
    if (!platform::ReadTypedNumber(text, &t))
        return false;
    const double lo = m_selectionExtents[2 * axis], hi = m_selectionExtents[2 * axis + 1];
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (!size) {
        // The typed value counts from the origin, as shown: with lo 30 and origin 10, typing 25
        // gives a shift of 5.
        const double shift = t - (lo - m_origin[axis]);
        if (std::fabs(shift) <= 0.001)
            return false;
        m[4 * axis + 3] = shift;
    } else {
        const double e = hi - lo;
        // A zero target would flatten the selection beyond recovery by a later scale, and a zero
        // extent has no factor to divide by.
        if (t == 0.0 || e == 0.0 || std::fabs(t - e) <= 0.001)
            return false;
        // The reference point stays: X by the anchor's column, Y by its row
        // (row 0 the top), Z the minimum.
        double ref = lo;
        // The anchor numbers a 3 by 3 grid row by row: 5 is column 2, row 1, so X holds the
        // maximum and Y the middle.
        if (axis == 0)
            ref = m_anchor % 3 == 0 ? lo : (m_anchor % 3 == 1 ? (lo + hi) / 2.0 : hi);
        else if (axis == 1)
            ref = m_anchor / 3 == 0 ? hi : (m_anchor / 3 == 1 ? (lo + hi) / 2.0 : lo);
        const double s = t / e;
        m[5 * axis] = s;
        // Scaling about ref needs this translation: from 30..80 to size 100 with ref 30, s is 2
        // and the shift -30, so 30 stays and 80 goes to 130.
        m[4 * axis + 3] = (1.0 - s) * ref;
    }
    // One matrix, taken from the extents of the whole selection, serves each entity, so their
    // arrangement moves or scales together.
    ApplyToSelection(*this, All, [&m](CEntite& e) {
        e.Transform(m);
        e.ComputeExtents();
    });
    return true;
}

bool CCaoDoc::ApplyPropertyBarItem(int id, int item, const std::string& itemText)
{
    if (m_selectedCount <= 0)
        return false;
    const SelectionCommonValues& c = m_common;
    auto textOrDimension = [](int type) { return IsText(type) || IsDimension(type); };
    switch (id) {
    case kBarColour:
        // A negative item means nothing is chosen. When the selection's colours differ, the common
        // value is negative and any item passes.
        if (item < 0 || item == c.colour)
            return false;
        ApplyToSelection(*this, All, [item](CEntite& e) { e.SetColour(item); });
        return true;
    case kBarLineType:
        if (item < 0 || item == c.lineType)
            return false;
        // Texts and dimensions in a mixed selection keep their line type.
        ApplyToSelection(*this, [](int t) { return !IsText(t) && !IsDimension(t); },
                         [item](CEntite& e) { e.SetLineType(item); });
        return true;
    case kBarThickness:
        if (item < 0 || item == c.thickness)
            return false;
        // The box deals in indices while the entity holds a width, hence the conversion.
        ApplyToSelection(*this, All, [item](CEntite& e) { e.SetThickness(IndexToLineWidth(item)); });
        return true;
    case kBarLayer:
        if (item < 0 || item == c.layer)
            return false;
        ApplyToSelection(*this, All, [item](CEntite& e) { e.SetLayer(item); });
        return true;
    case kBarFont:
        // The item number only tells that something is chosen; the name decides the font.
        if (item < 0 || itemText.empty() || itemText == c.font)
            return false;
        ApplyToSelection(*this, textOrDimension, [&itemText](CEntite& e) {
            // Texts and dimensions are set through separate classes, so the cast finds which one
            // this is.
            if (auto* t = dynamic_cast<CTexte*>(&e))
                t->SetFontNameUtf8(itemText);
            else if (auto* d = dynamic_cast<CCote*>(&e))
                d->SetFontNameUtf8(itemText);
        });
        return true;
    case kBarSize:
        // The reverse of the display: item 11 stands for size 12.
        if (item < 0 || c.size == item + 1.0)
            return false;
        ApplyToSelection(*this, textOrDimension, [item](CEntite& e) {
            if (auto* t = dynamic_cast<CTexte*>(&e))
                t->SetSize(item + 1.0);
            else if (auto* d = dynamic_cast<CCote*>(&e))
                d->SetTextSize(item + 1.0);
        });
        return true;
    default: return false;
    }
}

bool CCaoDoc::ApplyPropertyBarButton(int id, int state)
{
    if (m_selectedCount <= 0 || (id != kBarBold && id != kBarItalic))
        return false;
    const bool bold = id == kBarBold;
    // Only 0 and 1 can be applied. When the common value is 2 or negative, both differ from it and
    // either one passes.
    if (state == (bold ? m_common.bold : m_common.italic) || state < 0 || state >= 2)
        return false;
    ApplyToSelection(*this, [](int t) { return IsText(t) || IsDimension(t); },
                     [bold, state](CEntite& e) {
                         // The narrowing to a byte for dimensions loses nothing, as state is 0 or
                         // 1 by now.
                         if (auto* t = dynamic_cast<CTexte*>(&e))
                             bold ? t->SetBold(state) : t->SetItalic(state);
                         else if (auto* d = dynamic_cast<CCote*>(&e))
                             bold ? d->SetBold(static_cast<std::uint8_t>(state))
                                  : d->SetItalic(static_cast<std::uint8_t>(state));
                     });
    return true;
}
