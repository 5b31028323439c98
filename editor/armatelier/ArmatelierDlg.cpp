/*
 * Lets a user edit tools, materials and the cutting data of a tool and material pair, through a
 * main window and three entry windows. The main window takes the selected row as a slot number,
 * copies that slot's data into an entry window and runs it. The entry window works on its own copy
 * and closes with OK only once its checks pass; the main window then hands the copy to the shared
 * StoreSet. Store changes all go through one helper that reports a failure and refills the lists.
 * The tool and cutting data windows also remember what they opened with, so an entry left alone is
 * neither checked as new input nor written.
 */
#include "editor/armatelier/ArmatelierDlg.h"

#include <functional>
#include <tuple>
#include <utility>

#include "platform/base/StringTable.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/MessageBox.h"

namespace armatelier {

namespace {

// String ids (resources/Armatelier/Armatelier.strings).
enum : unsigned {
    // Several ids are the first of a run that the code reaches by adding to it, so the strings
    // must stay consecutive: 622 to 624 for the kinds, 626 to 631 for the shapes, 651 to 657 for
    // the cutting fields, and from 660 on for the refusals. Another string put inside a run would
    // show up as a wrong label or list row.
    kTextMain = 600, kTextTool = 601, kTextMaterial = 602, kTextCutting = 603,
    kTextTools = 610, kTextMaterials = 611, kTextAdd = 612, kTextEdit = 613, kTextRemove = 614,
    kTextCuttingButton = 615, kTextClose = 616, kTextFile = 617, kTextSlot = 618, kTextFreeSlot = 619,
    kTextName = 620, kTextKind = 621, kTextKinds = 622, kTextShape = 625, kTextShapes = 626,
    kTextDiameter = 632, kTextAngle = 633, kTextCuttingLength = 634, kTextUsefulLength = 635,
    kTextColourButton = 640, kTextColour = 641,
    kTextPair = 650, kTextCuttingFields = 651,
    kTextRefusals = 660,
    kTextUnusable = 680, kTextNotWritten = 681, kTextRemoveTool = 682, kTextRemoveMaterial = 683,
    kTextNoStore = 684, kTextFinishedAtNextStart = 686,
};

std::string Text(unsigned id) { return platform::LoadString(id); }

// Loads a run of consecutive strings as the rows of a list: Texts(622, 3) gives strings 622, 623
// and 624, in that order, so row numbers follow string ids.
std::vector<std::string> Texts(unsigned first, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(Text(first + static_cast<unsigned>(i)));
    return out;
}

// Tells the user why an entry is refused and returns true, so that a caller can test it and keep
// its window open in one step. With no refusal it shows nothing and returns false.
bool Refused(StoreRefusal refusal)
{
    if (refusal == StoreRefusal::None)
        return false;
    ui::AfxMessageBox(RefusalText(refusal), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return true;
}

}  // namespace

// The enumerator's number is the offset into the refusal strings, so the order of StoreRefusal and
// the order of the strings from 660 on must be changed together.
std::string RefusalText(StoreRefusal refusal)
{
    return Text(kTextRefusals + static_cast<unsigned>(refusal));
}

// ---- Tool ----

CDlgOutil::CDlgOutil() : ui::Dialog(kToolDialog, Text(kTextTool)) {}

void CDlgOutil::Declare(ui::Form& form)
{
    // The store counts kinds from 1 while the list counts rows from 0: kind 3 selects row 2, and
    // Typed() adds the 1 back. The shape is stored as its row number and needs no shift.
    m_kind = tool.toolKind - 1;
    m_shape = tool.shape;
    form.Edit(kToolName, name).Label(kTextName);
    form.Combo(kToolKind, m_kind, Texts(kTextKinds, 3)).Label(kTextKind);
    form.Combo(kToolShape, m_shape, Texts(kTextShapes, 6)).Label(kTextShape);
    // What the store's hundredths fields hold: a length below one hundredth would be kept as 0.
    // A diameter of none or below, left as another program stored it, cuts nothing: refused too.
    form.Edit(kToolDiameter, tool.diameter)
        .Range(kStoreMinLength, kStoreMaxHundredths)
        .KeptOnlyIf([this] { return tool.diameter > 0.0; })
        .Label(kTextDiameter);
    // A cone's angle or a corner's radius is never below 0 (the shape gives its upper bound,
    // checked with the other dimensions).
    form.Edit(kToolAngle, tool.angleOrCorner).Range(0.0, kStoreMaxHundredths).Label(kTextAngle);
    form.Edit(kToolCuttingLength, tool.cuttingLength).Range(kStoreMinLength, kStoreMaxHundredths).Label(kTextCuttingLength);
    form.Edit(kToolUsefulLength, tool.usefulLength).Range(kStoreMinLength, kStoreMaxHundredths).Label(kTextUsefulLength);
}

// Keeps the entry as it was on opening; Changed() compares against this copy, so it has to be
// taken before the user can type.
bool CDlgOutil::OnInitDialog()
{
    m_shown = tool;
    m_shownName = name;
    return ui::Dialog::OnInitDialog();
}

// The two lists work on m_kind and m_shape rather than on the entry itself, so the tool as entered
// exists only once they are merged into a copy of it here.
ToolStoreEntry CDlgOutil::Typed() const
{
    ToolStoreEntry typed = tool;
    typed.toolKind = m_kind + 1;
    typed.shape = m_shape;
    return typed;
}

// A tool being added counts as changed even when its starting values are untouched, so it is still
// checked and written. Otherwise the name and the six values are compared exactly; the slot is
// left out, as it says where the tool goes and not what it is.
bool CDlgOutil::Changed() const
{
    const ToolStoreEntry t = Typed();
    const auto key = [](const ToolStoreEntry& e) {
        return std::tie(e.toolKind, e.shape, e.diameter, e.angleOrCorner, e.cuttingLength, e.usefulLength);
    };
    return adding || name != m_shownName || key(t) != key(m_shown);
}

void CDlgOutil::OnOK()
{
    // UpdateData(true) writes into tool and name directly, so both are copied first and can be put
    // back when the check refuses them.
    ToolStoreEntry before = tool;
    const std::string nameBefore = name;
    if (!UpdateData(true))
        return;
    // A tool left as the store holds it is kept as it is; what the user changed must make a
    // tool the store and the wizard can use, together with what he left.
    const ToolStoreEntry typed = Typed();
    if (Changed() && Refused(CheckToolEntry(typed, name))) {
        tool = before;
        name = nameBefore;
        return;
    }
    // The kind and shape chosen in the lists reach the public entry only here; EditTool reads
    // dlg.tool after the window has closed.
    tool = typed;
    EndDialog(ui::IDOK);
}

// ---- Material ----

CDlgMatiere::CDlgMatiere(const StoreSet& stores, int slot)
    : ui::Dialog(kMaterialDialog, Text(kTextMaterial)), m_stores(stores), m_slot(slot)
{
    // The chosen colour goes into the window's own member at once, but it reaches the store only
    // if this window is then closed with OK.
    OnCommand(kMaterialColour, [this] {
        ui::ColorDialog dlg(colour);
        if (dlg.DoModal() == ui::IDOK) {
            colour = dlg.GetColor();
            ShowColour();
        }
    });
}

void CDlgMatiere::Declare(ui::Form& form)
{
    form.Edit(kMaterialName, name).Label(kTextName);
    form.Button(kMaterialColour, Text(kTextColourButton));
    form.Static(kMaterialColourText, "");
}

bool CDlgMatiere::OnInitDialog()
{
    // The colour text is declared empty, so it has to be filled here for the starting colour to be
    // seen.
    ShowColour();
    return ui::Dialog::OnInitDialog();
}

// Shows the three colour parts as decimal numbers, lowest byte first. The shift binds tighter than
// the mask, so 0xFF8010 gives 16, then 128, then 255.
void CDlgMatiere::ShowColour()
{
    SetDlgItemText(kMaterialColourText,
                   ui::FormatText(Text(kTextColour), {std::to_string(colour & 0xFF), std::to_string(colour >> 8 & 0xFF),
                                                      std::to_string(colour >> 16 & 0xFF)}));
}

// Unlike a tool, a material name is checked even when it was left as shown. A refused name is put
// back to what it was before the press, and the window stays open.
void CDlgMatiere::OnOK()
{
    const std::string before = name;
    if (!UpdateData(true))
        return;
    if (Refused(CheckMaterialName(m_stores.Materials().image, m_slot, name))) {
        name = before;
        return;
    }
    EndDialog(ui::IDOK);
}

// ---- Cutting data ----

CDlgDonneesCoupe::CDlgDonneesCoupe(int toolKind, std::string pair)
    : ui::Dialog(kCuttingDialog, Text(kTextCutting)), m_toolKind(toolKind), m_pair(std::move(pair))
{
}

void CDlgDonneesCoupe::Declare(ui::Form& form)
{
    form.Static(kCuttingPair, m_pair);
    // What the wizard can use and the store holds: whole turns a minute the machining file
    // writes (a decimal is refused, never rounded), feeds of at least one hundredth (a drill's
    // feed may be none), heights never below 0. A speed or a feed the store holds that no machine
    // can run at (a new pair holds 0) is refused left as shown too.
    form.Edit(
            kCuttingSpindle, [this] { return ui::NumberText(values.spindleSpeed); },
            [this](const std::string& text, bool store) {
                // Checked before it is stored; stored once every field passed.
                int speed = 0;
                // The call comes twice for one text: with store false it only judges the text, and
                // with store true it writes the value. The speed limit is tested in the first pass
                // alone.
                if (!ui::ReadWholeNumber(text, &speed) || (!store && !SpindleSpeedTaken(speed)))
                    return false;
                if (store)
                    values.spindleSpeed = speed;
                return true;
            })
        .Range(kStoreMinSpindleSpeed, kStoreMaxSpindleSpeed)
        .KeptOnlyIf([this] { return SpindleSpeedTaken(values.spindleSpeed); })
        .Label(kTextCuttingFields);
    // The order of the rows is fixed by the loop below: row i belongs to control kCuttingPlunge +
    // i and to label 652 + i, so the plunge feed has 652 and the last retract 657. Moving a row
    // without its id and its string would tie a field to the wrong value. Tool kind 3 is the
    // drill, whose feed may be 0.
    const struct {
        double* value;
        double min;
        bool feed;   // kept only from its least value up; any other value stored is kept
    } fields[] = {{&values.plungeFeed, kStoreMinLength, true},
                  {&values.feed, m_toolKind == 3 ? 0.0 : kStoreMinLength, true},
                  {&values.maxDepthPerPass, 0.0, false},
                  {&values.peckStep, 0.0, false},
                  {&values.chipBreakDescent, 0.0, false},
                  {&values.chipBreakRetract, 0.0, false}};
    for (unsigned i = 0; i < 6; ++i) {
        ui::Field f = form.Edit(kCuttingPlunge + i, *fields[i].value)
                          .Range(fields[i].min, kStoreMaxHundredths)
                          .Label(kTextCuttingFields + 1 + i);
        // The pointer and the minimum are captured by value because the table is a local that is
        // gone when the test runs. The pointer itself stays good, as it points into the dialog's
        // own values.
        if (fields[i].feed)
            f.KeptOnlyIf([value = fields[i].value, min = fields[i].min] { return *value >= min; });
    }
}

// The texts are compared before UpdateData() runs, since the field rules would refuse a pair that
// holds 0 everywhere. After this early exit the values are untouched, so EditCuttingData finds
// nothing changed and writes nothing.
void CDlgDonneesCoupe::OnOK()
{
    // Every field as shown: the window writes nothing and closes, whatever the pair holds (a
    // pair with no data holds 0 everywhere, which no machine could cut with).
    if (FieldTexts() == m_shownTexts) {
        EndDialog(ui::IDOK);
        return;
    }
    const CuttingDataValues before = values;
    if (!UpdateData(true))
        return;
    // A changed pair goes to the store whole: the speed, the feeds and the heights together must
    // make a pair the machine can cut with. A height the store held below 0, left as shown, is
    // kept as it was (a machine takes it as no step), as an untouched pair is.
    if (Changed()) {
        // Only this copy is adjusted for the check. With a stored peck step of -1 left as shown,
        // the check sees 0 while values keeps -1, and -1 is what goes to the store.
        CuttingDataValues checked = values;
        for (double CuttingDataValues::*height : {&CuttingDataValues::maxDepthPerPass, &CuttingDataValues::peckStep,
                                                  &CuttingDataValues::chipBreakDescent,
                                                  &CuttingDataValues::chipBreakRetract})
            if (values.*height == m_shown.*height && values.*height < 0.0)
                checked.*height = 0.0;
        if (Refused(CheckCuttingData(checked, m_toolKind))) {
            values = before;
            return;
        }
    }
    EndDialog(ui::IDOK);
}

// Two snapshots are taken at different moments: the numbers before the base class sets the window
// up, and the texts after it, when the fields hold what the user will see.
bool CDlgDonneesCoupe::OnInitDialog()
{
    m_shown = values;
    const bool result = ui::Dialog::OnInitDialog();
    m_shownTexts = FieldTexts();
    return result;
}

// Walks the control ids from the spindle speed to the sixth field after it in the table, so these
// ids must run on without a gap or a foreign control between them. The order does not matter to
// the caller as long as both snapshots use the same one.
std::vector<std::string> CDlgDonneesCoupe::FieldTexts() const
{
    std::vector<std::string> texts;
    for (unsigned id = kCuttingSpindle; id <= kCuttingPlunge + 5; ++id)
        texts.push_back(GetDlgItem(id).GetWindowText());
    return texts;
}

// Compares numbers, not texts: a field retyped in another form of the same number differs in its
// text but is no change here, so the pair is not written.
bool CDlgDonneesCoupe::Changed() const
{
    const auto key = [](const CuttingDataValues& v) {
        return std::tie(v.spindleSpeed, v.plungeFeed, v.feed, v.maxDepthPerPass, v.peckStep, v.chipBreakDescent,
                        v.chipBreakRetract);
    };
    return key(values) != key(m_shown);
}

// ---- Main window ----

CArmatelierDlg::CArmatelierDlg(StoreSet& stores) : ui::Dialog(kMainDialog, Text(kTextMain)), m_stores(stores)
{
    // Add and Edit share one method for tools and one for materials; the flag decides whether the
    // entry window starts as a new entry or with the slot's content.
    OnCommand(kToolAdd, [this] { EditTool(true); });
    OnCommand(kToolEdit, [this] { EditTool(false); });
    OnCommand(kToolRemove, [this] { RemoveTool(); });
    OnCommand(kMaterialAdd, [this] { EditMaterial(true); });
    OnCommand(kMaterialEdit, [this] { EditMaterial(false); });
    OnCommand(kMaterialRemove, [this] { RemoveMaterial(); });
    OnCommand(kCuttingEdit, [this] { EditCuttingData(); });
}

void CArmatelierDlg::Declare(ui::Form& form)
{
    const auto file = [](const StoreFile& f) { return ui::FormatText(Text(kTextFile), {f.path}); };
    form.Group(Text(kTextTools));
    form.Static(kToolStorePath, file(m_stores.Tools()));
    form.Combo(kToolCombo, m_tool).OnChange([this] { UpdateButtons(); });
    form.Button(kToolAdd, Text(kTextAdd));
    form.Button(kToolEdit, Text(kTextEdit));
    form.Button(kToolRemove, Text(kTextRemove));
    form.EndGroup();
    form.Group(Text(kTextMaterials));
    form.Static(kMaterialStorePath, file(m_stores.Materials()));
    form.Combo(kMaterialCombo, m_material).OnChange([this] { UpdateButtons(); });
    form.Button(kMaterialAdd, Text(kTextAdd));
    form.Button(kMaterialEdit, Text(kTextEdit));
    form.Button(kMaterialRemove, Text(kTextRemove));
    form.EndGroup();
    form.Group(Text(kTextCutting));
    form.Static(kCuttingStorePath, file(m_stores.CuttingData()));
    form.Button(kCuttingEdit, Text(kTextCuttingButton));
    form.EndGroup();
    // Closing is the only button at the foot: a change is written as soon as its entry window is
    // accepted, so there is nothing left here to confirm or to take back.
    form.Buttons({{ui::IDCANCEL, Text(kTextClose)}});
}

bool CArmatelierDlg::OnInitDialog()
{
    Fill();
    return ui::Dialog::OnInitDialog();
}

// The row number is the slot number, because Fill() adds one row for each slot, free ones
// included, in slot order. An unusable store gives -1, which callers treat as no selection.
int CArmatelierDlg::SelectedTool() const
{
    return m_stores.Tools().Usable() ? GetComboBox(kToolCombo).GetCurSel() : -1;
}

int CArmatelierDlg::SelectedMaterial() const
{
    return m_stores.Materials().Usable() ? GetComboBox(kMaterialCombo).GetCurSel() : -1;
}

// Rebuilds both lists from the stores and keeps the user's place in them.
void CArmatelierDlg::Fill()
{
    const auto row = [](int slot, const std::string& name) {
        const std::string number = std::to_string(slot + 1);
        return name.empty() ? ui::FormatText(Text(kTextFreeSlot), {number})
                            : ui::FormatText(Text(kTextSlot), {number, name});
    };
    ui::ComboBox tools = GetComboBox(kToolCombo), materials = GetComboBox(kMaterialCombo);
    // The selections must be read before ResetContent() drops the rows. On the first fill nothing
    // is selected, and the negative result becomes row 0.
    const int tool = std::max(0, tools.GetCurSel()), material = std::max(0, materials.GetCurSel());
    tools.ResetContent();
    if (m_stores.Tools().Usable()) {
        // A tool slot is free when its kind is 0, whatever name it has, while a material slot is
        // free when its name is empty. Slots are shown from 1, so slot 0 reads as number 1.
        for (int t = 0; t < kToolStoreSlots; ++t)
            tools.AddString(row(t, m_stores.Tool(t).toolKind != 0 ? m_stores.ToolName(t) : std::string()));
        tools.SetCurSel(tool);
    }
    materials.ResetContent();
    if (m_stores.Materials().Usable()) {
        for (int m = 0; m < kMaterialStoreSlots; ++m)
            materials.AddString(row(m, m_stores.MaterialName(m)));
        materials.SetCurSel(material);
    }
    // The selected row may be the same as before while its slot has just been filled or emptied,
    // so the buttons are worked out again.
    UpdateButtons();
}

// A free slot offers only Add and a used one only Edit and Remove; with no selection (-1) all
// three are off. The selection is tested first, so the store is never asked for slot -1. Cutting
// data needs a used tool, a used material and a usable cutting data file together.
void CArmatelierDlg::UpdateButtons()
{
    const int tool = SelectedTool(), material = SelectedMaterial();
    const bool toolUsed = tool >= 0 && m_stores.Tool(tool).toolKind != 0;
    const bool materialUsed = material >= 0 && !m_stores.MaterialName(material).empty();
    GetDlgItem(kToolAdd).EnableWindow(tool >= 0 && !toolUsed);
    GetDlgItem(kToolEdit).EnableWindow(toolUsed);
    GetDlgItem(kToolRemove).EnableWindow(toolUsed);
    GetDlgItem(kMaterialAdd).EnableWindow(material >= 0 && !materialUsed);
    GetDlgItem(kMaterialEdit).EnableWindow(materialUsed);
    GetDlgItem(kMaterialRemove).EnableWindow(materialUsed);
    GetDlgItem(kCuttingEdit).EnableWindow(toolUsed && materialUsed && m_stores.CuttingData().Usable());
}

// Runs one store change, which returns false on failure and names in the string what failed. The
// store then tells which of two messages fits. The lists are refilled after a failure too, so they
// show what the store object holds rather than what was asked for.
void CArmatelierDlg::Apply(const std::function<bool(std::string* failed)>& change)
{
    std::string failed;
    if (!change(&failed))
        ui::AfxMessageBox(ui::FormatText(Text(m_stores.LastChangeFinishedAtNextStart() ? kTextFinishedAtNextStart
                                                                                       : kTextNotWritten),
                                         {failed}),
                          ui::MB_OK | ui::MB_ICONEXCLAMATION);
    Fill();
}

// Only a missing selection is tested here; that Add meets a free slot and Edit a used one is left
// to the button states set by UpdateButtons().
void CArmatelierDlg::EditTool(bool adding)
{
    const int slot = SelectedTool();
    if (slot < 0)
        return;
    CDlgOutil dlg;
    dlg.tool = m_stores.Tool(slot);
    dlg.name = adding ? std::string() : m_stores.ToolName(slot);
    dlg.adding = adding;
    if (adding) {
        // A free slot has kind 0, which would become row -1 in the kind list, so a new tool starts
        // at kind 2 (row 1) and the first shape.
        dlg.tool.toolKind = 2;
        dlg.tool.shape = 0;
    }
    // Nothing changed: the store keeps its bytes.
    if (dlg.DoModal() != ui::IDOK || !dlg.Changed())
        return;
    dlg.tool.slot = slot;
    Apply([&](std::string* failed) { return m_stores.SetTool(dlg.tool, dlg.name, failed); });
}

// The slot test comes first, so that no name is looked up and no question asked without a
// selection.
void CArmatelierDlg::RemoveTool()
{
    const int slot = SelectedTool();
    if (slot < 0 ||
        ui::AfxMessageBox(ui::FormatText(Text(kTextRemoveTool), {m_stores.ToolName(slot)}),
                          ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
        return;
    Apply([&](std::string* failed) { return m_stores.RemoveTool(slot, failed); });
}

// A new material keeps the window's own starting name and colour. There is no test for a change
// here: closing with OK writes the slot even if nothing was altered.
void CArmatelierDlg::EditMaterial(bool adding)
{
    const int slot = SelectedMaterial();
    if (slot < 0)
        return;
    CDlgMatiere dlg(m_stores, slot);
    if (!adding) {
        dlg.name = m_stores.MaterialName(slot);
        dlg.colour = m_stores.MaterialColour(slot);
    }
    if (dlg.DoModal() != ui::IDOK)
        return;
    Apply([&](std::string* failed) { return m_stores.SetMaterial(slot, dlg.name, dlg.colour, failed); });
}

void CArmatelierDlg::RemoveMaterial()
{
    const int slot = SelectedMaterial();
    if (slot < 0 ||
        ui::AfxMessageBox(ui::FormatText(Text(kTextRemoveMaterial), {m_stores.MaterialName(slot)}),
                          ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
        return;
    Apply([&](std::string* failed) { return m_stores.RemoveMaterial(slot, failed); });
}

// Tests the two selections only; that both slots are used and that the cutting data file is usable
// is ensured by the button's state.
void CArmatelierDlg::EditCuttingData()
{
    const int tool = SelectedTool(), material = SelectedMaterial();
    if (tool < 0 || material < 0)
        return;
    // The tool's kind goes along because it decides the lowest feed the window takes and is part
    // of the final check.
    CDlgDonneesCoupe dlg(m_stores.Tool(tool).toolKind,
                         ui::FormatText(Text(kTextPair), {m_stores.ToolName(tool), m_stores.MaterialName(material)}));
    dlg.values = m_stores.Cutting(tool, material);
    if (dlg.DoModal() != ui::IDOK || !dlg.Changed())
        return;
    Apply([&](std::string* failed) { return m_stores.SetCuttingData(tool, material, dlg.values, failed); });
}

}  // namespace armatelier
