// "Mode d'usinage": the machining modes kept under "Preferences\ModeUsinage".
#include "control/app/Globals.h"
#include "control/app/LoaderUi.h"
#include "platform/base/Numeric.h"
#include "platform/profile/Profile.h"

namespace rastor {

namespace {

// Clamping inputs and outputs are numbered as the controller in force numbers them (0: not
// fitted).
enum Kind { CheckBox, Number, Input, Output };
// The start and stop values are the input word the machine shows; counts are extra runs;
// offsets are millimetres.
constexpr int kWord = 255, kCount = 999, kOffset = 10000;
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
    {"EntreeLance", 1365, Number, 240, "Marche :", 0, kWord},
    {"EntreeStoppe", 1459, Number, 224, "Arrêt :", 0, kWord},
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

int RowOf(unsigned id)
{
    for (int i = 0; i < 23; ++i)
        if (kRows[i].id == id)
            return i;
    return 0;
}

}  // namespace

ui::Field IoNumberEdit(ui::Form& form, unsigned id, int& value, int last)
{
    return form
        .Edit(
            id, [&value] { return std::to_string(value); },
            [&value, last](const std::string& text, bool store) {
                int32_t v = 0;
                if (!platform::ReadTypedWholeNumber(text, &v) || !((v >= 0 && v <= last) || v == value))
                    return false;
                if (store)
                    value = v;
                return true;
            })
        .Range(0, last);
}

CUsinageAuto::CUsinageAuto() : ui::Dialog(329, "Mode d'usinage") {}

void CUsinageAuto::Declare(ui::Form& form)
{
    const IoNumbers io = LastIoNumbers();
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
            if (row.kind == Number)
                form.Edit(row.id, values[i]).Range(row.min, row.max).Label(row.label);
            else
                IoNumberEdit(form, row.id, values[i], row.kind == Input ? io.lastInput : io.lastOutput).Label(row.label);
        }
    }
}

bool CUsinageAuto::OnInitDialog()
{
    platform::Profile profile("Rastor");
    for (int i = 0; i < 23; ++i) {
        const int v = profile.GetInt(kSection, kRows[i].value, kRows[i].def);
        values[i] = kRows[i].kind == CheckBox ? (v != 0 ? 1 : 0) : v;
    }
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
}

void CUsinageAuto::OnOK()
{
    if (!UpdateData(true))
        return;
    // Disabled fields keep their values and are written too.
    platform::Profile profile("Rastor");
    for (int i = 0; i < 23; ++i)
        profile.WriteInt(kSection, kRows[i].value, values[i]);
    EndDialog(ui::IDOK);
}

}  // namespace rastor
