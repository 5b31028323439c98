// "Mode d'usinage": the machining modes kept under "Preferences\ModeUsinage".
#include <charconv>

#include "control/app/LoaderUi.h"
#include "platform/profile/Profile.h"

namespace rastor {

namespace {

enum Kind { CheckBox, Unsigned, Signed };
struct ModeRow {
    const char* value;
    unsigned id;
    Kind kind;
    int def;
    const char* label;
};
// In the order the values are written.
constexpr ModeRow kRows[23] = {
    {"StartStopActif", 1364, CheckBox, 0, "Cycle automatique avec entrées \"Marche\" et \"Arrêt\""},
    {"EntreeLance", 1365, Unsigned, 240, "Marche :"},
    {"EntreeStoppe", 1459, Unsigned, 224, "Arrêt :"},
    {"ParkingStartStop", 1377, CheckBox, 1, "Parking entre chaque usinage"},
    {"BridageActif", 1376, CheckBox, 0, "Bridage et débridage"},
    {"EntreeBridageActif", 1369, CheckBox, 0, "Entrée de bridage"},
    {"EntreeBridage", 1367, Unsigned, 0, ""},
    {"EntreeDebridageActif", 1370, CheckBox, 0, "Entrée de débridage"},
    {"EntreeDebridage", 1368, Unsigned, 0, ""},
    {"SortieBridageActif", 1464, CheckBox, 0, "Sortie de bridage"},
    {"SortieBridage", 1461, Unsigned, 0, ""},
    {"SortieDebridageActif", 1465, CheckBox, 0, "Sortie de débridage"},
    {"SortieDebridage", 1372, Unsigned, 0, ""},
    {"IgnorerChgmOutil", 1374, CheckBox, 0, "Ignorer les changements d'outils"},
    {"RepeterUsinage", 1375, CheckBox, 0, "Répétition(s) d' usinage"},
    {"NbRepetition", 1558, Signed, 0, "Répétitions (supplémentaires) :"},
    {"DuplicationActif", 1366, CheckBox, 0, "Duplication(s) d'usinage (Offset)"},
    {"DuplicationX", 1371, CheckBox, 0, "En X"},
    {"NbDuplicationX", 1556, Signed, 0, "Duplications (supplémentaires) :"},
    {"Xoffset", 1557, Signed, 0, "Translation (mm) :"},
    {"DuplicationY", 1373, CheckBox, 0, "En Y"},
    {"NbDuplicationY", 1382, Signed, 0, "Duplications (supplémentaires) :"},
    {"Yoffset", 1381, Signed, 0, "Translation (mm) :"},
};
constexpr char kSection[] = "Preferences\\ModeUsinage";

int RowOf(unsigned id)
{
    for (int i = 0; i < 23; ++i)
        if (kRows[i].id == id)
            return i;
    return 0;
}

// The leading integer of a text; a text that is not a number reads as 0.
int ReadNumber(const std::string& text, bool isSigned)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    long long v = 0;
    const char* first = text.data() + i;
    if (i < text.size() && text[i] == '+')
        ++first;
    std::from_chars(first, text.data() + text.size(), v);
    if (!isSigned && v < 0)
        v = 0;
    if (v > 2147483647LL)
        v = 2147483647LL;
    if (v < -2147483647LL)
        v = -2147483647LL;
    return int(v);
}

}  // namespace

CUsinageAuto::CUsinageAuto() : ui::Dialog(329, "Mode d'usinage") {}

void CUsinageAuto::Declare(ui::Form& form)
{
    for (int i = 0; i < 23; ++i) {
        const ModeRow& row = kRows[i];
        if (row.kind == CheckBox) {
            form.Check(row.id, values[i]).Label(row.label).OnChange([this] {
                // Filling the controls changes them too: only the user's clicks are taken.
                if (filling_)
                    return;
                UpdateData(true);
                UpdateEnables();
            });
        } else {
            const bool isSigned = row.kind == Signed;
            int* value = &values[i];
            form.Edit(
                    row.id, [value] { return std::to_string(*value); },
                    [value, isSigned](const std::string& text, bool store) {
                        if (store)
                            *value = ReadNumber(text, isSigned);
                        return true;
                    })
                .Label(row.label);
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
