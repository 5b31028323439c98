// "Mode d'usinage": the machining modes kept under "Preferences\ModeUsinage".
#include <array>
#include <utility>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace {

// Clamping inputs and outputs are numbered as the controller in force numbers them (0: not
// fitted). The cycle's start and stop are inputs too: an input number on the older controllers,
// on the newer board the code its panel or hand-wheel keys give in bits 4 to 7 of its input word
// (the word masked with 0xF0, as the run compares it).
enum Kind { CheckBox, Number, Input, Output, CycleInput };
// Counts are extra runs; offsets are millimetres.
constexpr int kCount = 999, kOffset = 10000;
// The board's key codes: 0x10 to 0xF0, in steps of 0x10.
constexpr int kKeyCodeStep = 16, kLastKeyCode = 240;
struct ModeRow {
    const char* value;
    unsigned id;
    Kind kind;
    int def;
    const char* label;
    int min = 0, max = 0;
};
// In the order the values are written.
constexpr ModeRow kRows[23] = {
    {"StartStopActif", 1364, CheckBox, 0, "Cycle automatique avec entrées \"Marche\" et \"Arrêt\""},
    {"EntreeLance", 1365, CycleInput, 240, "Marche :"},
    {"EntreeStoppe", 1459, CycleInput, 224, "Arrêt :"},
    {"ParkingStartStop", 1377, CheckBox, 1, "Parking entre chaque usinage"},
    {"BridageActif", 1376, CheckBox, 0, "Bridage et débridage"},
    {"EntreeBridageActif", 1369, CheckBox, 0, "Entrée de bridage"},
    {"EntreeBridage", 1367, Input, 0, ""},
    {"EntreeDebridageActif", 1370, CheckBox, 0, "Entrée de débridage"},
    {"EntreeDebridage", 1368, Input, 0, ""},
    {"SortieBridageActif", 1464, CheckBox, 0, "Sortie de bridage"},
    {"SortieBridage", 1461, Output, 0, ""},
    {"SortieDebridageActif", 1465, CheckBox, 0, "Sortie de débridage"},
    {"SortieDebridage", 1372, Output, 0, ""},
    {"IgnorerChgmOutil", 1374, CheckBox, 0, "Ignorer les changements d'outils"},
    {"RepeterUsinage", 1375, CheckBox, 0, "Répétition(s) d' usinage"},
    {"NbRepetition", 1558, Number, 0, "Répétitions (supplémentaires) :", 0, kCount},
    {"DuplicationActif", 1366, CheckBox, 0, "Duplication(s) d'usinage (Offset)"},
    {"DuplicationX", 1371, CheckBox, 0, "En X"},
    {"NbDuplicationX", 1556, Number, 0, "Duplications (supplémentaires) :", 0, kCount},
    {"Xoffset", 1557, Number, 0, "Translation (mm) :", -kOffset, kOffset},
    {"DuplicationY", 1373, CheckBox, 0, "En Y"},
    {"NbDuplicationY", 1382, Number, 0, "Duplications (supplémentaires) :", 0, kCount},
    {"Yoffset", 1381, Number, 0, "Translation (mm) :", -kOffset, kOffset},
};
constexpr char kSection[] = "Preferences\\ModeUsinage";
constexpr char kWindow[] = "Mode d'usinage";

int RowOf(unsigned id)
{
    for (int i = 0; i < 23; ++i)
        if (kRows[i].id == id)
            return i;
    return 0;
}

// The highest number a field of that kind takes on the controller in force.
int LastNumber(Kind kind)
{
    const IoNumbers io = LastIoNumbers();
    if (kind == CycleInput)
        return Flags().boardConnected ? kLastKeyCode : io.lastInput;
    return kind == Output ? io.lastOutput : io.lastInput;
}

// The name the window gives a field: its label, or for a number without one the box it belongs
// to, without the closing colon.
std::string FieldName(int row)
{
    std::string name = kRows[row].label[0] != '\0' || row == 0 ? kRows[row].label : kRows[row - 1].label;
    while (!name.empty() && (name.back() == ':' || name.back() == ' '))
        name.pop_back();
    return name;
}

// A cycle input on the board is a code its keys give, not an input number.
bool KeyCode(int row)
{
    return kRows[row].kind == CycleInput && Flags().boardConnected;
}

// The numbers an input or output field takes on the controller in force. In use, a key code is
// one the keys give, from 0, and an input or output number one the controller has, from 1 (0 is
// none: the run would read or drive nothing there); out of use, 0 (none fitted) too.
std::pair<int, int> NumberRange(int row, bool used)
{
    return {used && !KeyCode(row) ? 1 : 0, LastNumber(kRows[row].kind)};
}

// The inputs and outputs the next run reads and drives, with whether the boxes put each in use.
struct InUse {
    unsigned id;
    bool used;
};
std::array<InUse, 6> InputsInUse(const int (&values)[23])
{
    auto on = [&values](unsigned id) { return values[RowOf(id)] != 0; };
    const bool clamp = on(1376);
    return {{{1365, on(1364)},
             {1459, on(1364)},
             {1367, clamp && on(1369)},
             {1368, clamp && on(1370)},
             {1461, clamp && on(1464)},
             {1372, clamp && on(1465)}}};
}

// The one rule of the numbers the next run reads and drives, for the window's OK and for
// "Lancer": the first number in use that the controller in force would refuse is told, naming
// the window, the field and what it takes; -1 when every one is usable, else its row.
int RefusedModeNumber(const int (&values)[23])
{
    for (const InUse& use : InputsInUse(values)) {
        if (!use.used)
            continue;
        const int row = RowOf(use.id);
        const int v = values[row];
        const auto [first, last] = NumberRange(row, true);
        const bool keyCode = KeyCode(row);
        if (v >= first && v <= last && (!keyCode || v % kKeyCodeStep == 0))
            continue;
        if (keyCode)
            ui::AfxMessageBox(ui::FieldRefusal(kWindow, FieldName(row),
                                               "Entrez un code de touche : un multiple de " +
                                                   std::to_string(kKeyCodeStep) + " compris entre 0 et " +
                                                   std::to_string(last) + "."),
                              ui::MB_OK | ui::MB_ICONEXCLAMATION);
        else
            ui::RefuseNumber(FieldName(row), first, last, true, kWindow);
        return row;
    }
    return -1;
}

// The modes as stored (a box as 0 or 1 when `boxes`), the defaults where none is.
void StoredModes(int (&values)[23], bool boxes)
{
    const platform::Profile profile("Rastor");
    for (int i = 0; i < 23; ++i) {
        const int v = profile.GetInt(kSection, kRows[i].value, kRows[i].def);
        values[i] = boxes && kRows[i].kind == CheckBox ? (v != 0 ? 1 : 0) : v;
    }
}

}  // namespace

bool MachiningModesUsable()
{
    int values[23];
    StoredModes(values, false);
    return RefusedModeNumber(values) < 0;
}

CUsinageAuto::CUsinageAuto() : ui::Dialog(329, kWindow) {}

void CUsinageAuto::Declare(ui::Form& form)
{
    for (int i = 0; i < 23; ++i) {
        const ModeRow& row = kRows[i];
        if (row.kind == CheckBox) {
            form.Check(row.id, values[i]).Label(row.label).OnChange([this, i] {
                // Filling the controls changes them too: only the user's clicks are taken. A
                // click reads its own box only: a number being typed elsewhere, even one out of
                // its range, never holds a box back, and is checked on OK.
                if (filling_)
                    return;
                values[i] = IsDlgButtonChecked(kRows[i].id) != 0 ? 1 : 0;
                UpdateEnables();
            });
        } else {
            // An input or output's range follows its box (UpdateEnables).
            const auto [min, max] = row.kind == Number ? std::pair{row.min, row.max} : NumberRange(i, false);
            form.Edit(row.id, values[i]).Range(min, max).Label(row.label);
        }
    }
}

bool CUsinageAuto::OnInitDialog()
{
    StoredModes(values, true);
    filling_ = true;
    UpdateData(false);
    filling_ = false;
    UpdateEnables();
    return true;
}

void CUsinageAuto::UpdateEnables()
{
    auto on = [this](unsigned id) { return values[RowOf(id)] != 0; };
    auto enable = [this](unsigned id, bool state) { GetDlgItem(id).EnableWindow(state); };
    const bool startStop = on(1364);
    for (unsigned id : {1365u, 1459u, 1377u})
        enable(id, startStop);
    const bool dup = on(1366);
    enable(1371, dup);
    enable(1373, dup);
    enable(1556, dup && on(1371));
    enable(1557, dup && on(1371));
    enable(1382, dup && on(1373));
    enable(1381, dup && on(1373));
    enable(1558, on(1375));
    const bool clamp = on(1376);
    for (unsigned id : {1369u, 1370u, 1464u, 1465u})
        enable(id, clamp);
    enable(1367, clamp && on(1369));
    enable(1368, clamp && on(1370));
    enable(1461, clamp && on(1464));
    enable(1372, clamp && on(1465));
    // In use, an input or output takes what the next run can read or drive.
    for (const InUse& use : InputsInUse(values)) {
        const auto [min, max] = NumberRange(RowOf(use.id), use.used);
        SetRange(use.id, min, max);
    }
}

void CUsinageAuto::OnOK()
{
    if (!UpdateData(true))
        return;
    // What the user changed, disabled fields included, is written in one replacement of the
    // settings file, so that a kill leaves the old modes or the new ones, never a mix. Left as
    // shown, the window takes what it shows and writes nothing: the stored modes stay (what
    // "Lancer" cannot use there, it tells at its own start).
    int stored[23];
    StoredModes(stored, true);
    platform::Profile::Batch batch;
    bool changed = false;
    for (int i = 0; i < 23; ++i)
        if (values[i] != stored[i]) {
            batch.Int(kSection, kRows[i].value, values[i]);
            changed = true;
        }
    if (!changed) {
        EndDialog(ui::IDOK);
        return;
    }
    // What "Lancer" would refuse is refused here, where it can be mended.
    if (const int row = RefusedModeNumber(values); row >= 0) {
        GetDlgItem(kRows[row].id).SetFocus();
        return;
    }
    if (!StoredOrTold(batch))
        return;
    EndDialog(ui::IDOK);
}

}  // namespace rastor
