// The board's settings: board parameters, hand-wheel, parking, tool changer, spindle, and the
// manual tool change.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/MachineLink.h"
#include "control/app/RastorUi.h"
#include "control/core/BoardConnection.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"
#include "control/core/BoardToolMeasure.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/SpindleStopWait.h"
#include "platform/profile/Profile.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace board = control::board;

namespace {

constexpr const char* kParam = "Preferences\\ParamTVK1";
constexpr const char* kCom = "Preferences\\Com";
constexpr const char* kChanger = "Preferences\\ChangeurOutil";
constexpr const char* kMachine = "Preferences\\Machine";
constexpr const char* kHandwheel = "Preferences\\ParamTVK1\\Manivelle";

platform::Profile Settings() { return platform::Profile("Rastor"); }

// Heights, overtravels and gauges in hundredths of a millimetre; rack and parking positions
// are signed hundredths on the machine.
constexpr int kHundredthsMax = 100000;      // 1 m
constexpr int kRackPositionMax = 1000000;   // 10 m

// ---- Board parameters ----

struct BoardCheck {
    const char* label;
    const char* value;
    int def;   // -1: 1 with brushless motors, else 0
};
constexpr BoardCheck kBoardChecks[] = {
    {"Capteur d'outil en service", "Capteur", 1},
    {"Approche automatique du premier point d'usinage à la hauteur z maximum", "G0DebUsi", 1},
    {"Moteurs brushless", "Brushless", 0},
    {"Top codeur", "TopCodeur", -1},
    {"XX'", "XXprim", 0},
    {"Manivelle", "Manivelle", 0},
    {"Démarrage automatique de la broche", "DemarrAutoBroche", 1},
    {"Régulation broche", "RegulBroche", 0},
    {"Lubrification", "Lubrification", 0},
    {"Rétablir les paramètres d'usine au prochain démarrage du pilote", "RetablirParam", 0},
};
constexpr unsigned kBrushlessBox = 2, kEncoderBox = 3, kGantryBox = 4;

enum class Kind { Text, Integer, Reduction, Display };
struct BoardValue {
    const char* label;
    const char* section;
    const char* value;
    const char* def;
    Kind kind;
    bool positive;   // steps, pitches, reductions, travels and speeds: above 0
};
constexpr BoardValue kBoardValues[] = {
    {"Vitesse max et G0 (mm/min) : XY :", kParam, "Vmax", "3000", Kind::Text, true},
    {"Vitesse max et G0 (mm/min) : Z :", kParam, "VmaxZ", "3000", Kind::Text, true},
    {"- Vitesse mesure(mm/min)", kParam, "VSurCapteur", "400", Kind::Text, true},
    {"Vitesse POM (mm/min)", kParam, "VPOM", "700", Kind::Text, true},
    {"Accélération(hz/s)", kParam, "Accmax", "120000", Kind::Text, true},
    {"Filtre dérive (ms)", kParam, "TMaxAcc", "1000", Kind::Text, false},
    {"Période d'échantillonage (ms)", kParam, "TMinCN", "20", Kind::Integer, false},
    {"Filtre vibrations (ms)", kParam, "TSecousseCN", "20", Kind::Integer, false},
    {"Précision (micron)", kParam, "PrecisionTVK1", "10", Kind::Integer, false},
    {"Pas sur X (micron)", kParam, "Xmm", "5000", Kind::Integer, true},
    {"Pas sur Y (micron)", kParam, "Ymm", "5000", Kind::Integer, true},
    {"Pas sur Z (micron)", kParam, "Zmm", "5000", Kind::Integer, true},
    {"Points par tour moteur sur X", kParam, "Xps", "1600", Kind::Integer, true},
    {"Points par tour moteur sur Y", kParam, "Yps", "1600", Kind::Integer, true},
    {"Points par tour moteur sur Z", kParam, "Zps", "1600", Kind::Integer, true},
    {"Tempo Broche (ms)", kParam, "TempoBroche", "2000", Kind::Integer, false},
    {"Course sur X (mm)", kParam, "Course0", "300", Kind::Integer, true},
    {"Course sur Y (mm)", kParam, "Course1", "210", Kind::Integer, true},
    {"Course sur Z (mm)", kParam, "Course2", "100", Kind::Integer, true},
    {"Réduction sur X", kParam, "ReducNanoX", "1000000", Kind::Reduction, true},
    {"Réduction sur Y", kParam, "ReducNanoY", "1000000", Kind::Reduction, true},
    {"Réduction sur Z", kParam, "ReducNanoZ", "1000000", Kind::Reduction, true},
    {"Vitesse Start/Stop (hz)", kParam, "VitStartStop", "400", Kind::Integer, true},
    {"Delta V (mm/min)", kParam, "DeltaVBondsMinMn", "300", Kind::Integer, false},
    {"Numéro port série", kCom, "PortCom", "0", Kind::Display, false},
    {"Tempo en cas d'erreur (ms)", kCom, "TempoAmorce", "700", Kind::Integer, false},
};
// Where an axis's values lie in the table: its pitch, points a turn, travel and reduction; Z's
// maximum speed and the probe's speed.
constexpr size_t kPitchAt = 9, kPointsAt = 12, kTravelAt = 16, kReductionAt = 19, kVmaxZAt = 1, kProbeAt = 2;
static_assert(std::size(kBoardValues) == std::tuple_size<decltype(CConfigCN::m_texts)>::value);
static_assert(std::size(kBoardChecks) == std::tuple_size<decltype(CConfigCN::m_checks)>::value);

std::string ReductionText(int32_t millionths)
{
    // The sign written apart: a reduction between -1 and 0 has no whole part to carry it.
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%06d", millionths < 0 ? "-" : "", std::abs(millionths / 1000000),
                  std::abs(millionths % 1000000));
    return text;
}

// The millionths a typed reduction stands for, taken from its digits so that what is stored is
// exactly what was typed: false when the text is no number or has a significant seventh
// decimal (the board counts reductions in millionths; the digit would be lost).
bool MillionthsOf(const std::string& typed, int32_t* out)
{
    double value = 0;
    // The one reading of a typed number first: what passes is blanks, a sign, digits and one
    // separator; a reduction of 32-bit millionths is below 2148.
    if (!ui::ReadNumber(typed, &value) || std::fabs(value) >= 2148.0)
        return false;
    long long m = 0;
    int decimals = -1;   // digits taken after the separator; -1 before it
    for (char c : typed) {
        if (c == '.' || c == ',') {
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            if (decimals >= 6) {
                if (c != '0')
                    return false;
                continue;
            }
            m = m * 10 + (c - '0');
            if (decimals >= 0)
                ++decimals;
        }
    }
    for (int d = decimals < 0 ? 0 : decimals; d < 6; ++d)
        m *= 10;
    if (value < 0)
        m = -m;
    if (m > 2147483647LL || m < -2147483648LL)
        return false;
    *out = int32_t(m);
    return true;
}

// A value of the table as its text stands: the number (millionths for a reduction); false when
// the text holds none.
bool ValueOf(const BoardValue& v, const std::string& text, double* out)
{
    if (v.kind == Kind::Reduction) {
        int32_t millionths = 0;
        if (!MillionthsOf(text, &millionths))
            return false;
        *out = millionths;
        return true;
    }
    if (v.kind == Kind::Integer) {
        int n = 0;
        if (!ui::ReadWholeNumber(text, &n))
            return false;
        *out = n;
        return true;
    }
    return ui::ReadNumber(text, out);
}

}  // namespace

double CConfigCN::TravelMax(int axis) const
{
    double reduction = 0, points = 0, pitch = 0;
    if (!ValueOf(kBoardValues[kReductionAt + axis], m_texts[kReductionAt + axis], &reduction) ||
        !ValueOf(kBoardValues[kPointsAt + axis], m_texts[kPointsAt + axis], &points) ||
        !ValueOf(kBoardValues[kPitchAt + axis], m_texts[kPitchAt + axis], &pitch))
        return 0;
    return board::BoardTravelMax(board::BoardStepsPerMm(reduction, points, pitch));
}

bool CConfigCN::ProbeSpeedRange(double* slowest, double* fastest) const
{
    double vmaxZ = 0, reduction = 0, points = 0, pitch = 0;
    if (!ValueOf(kBoardValues[kVmaxZAt], m_texts[kVmaxZAt], &vmaxZ) ||
        !ValueOf(kBoardValues[kReductionAt + 2], m_texts[kReductionAt + 2], &reduction) ||
        !ValueOf(kBoardValues[kPointsAt + 2], m_texts[kPointsAt + 2], &points) ||
        !ValueOf(kBoardValues[kPitchAt + 2], m_texts[kPitchAt + 2], &pitch))
        return false;
    const double stepsPerMm = board::BoardStepsPerMm(reduction, points, pitch);
    if (!(stepsPerMm > 0) || !(vmaxZ > 0))
        return false;
    // From the speed sent as one step a second (the board is sent whole steps: below it, none),
    // up to Z's maximum.
    *slowest = board::ProbeSlowestSpeed(stepsPerMm);
    *fastest = std::max(*slowest, vmaxZ);
    return true;
}

bool CConfigCN::Usable(size_t i) const
{
    const BoardValue& v = kBoardValues[i];
    if (!v.positive)
        return true;
    double value = 0;
    if (!ValueOf(v, m_texts[i], &value) || !(value > 0))
        return false;
    if (i >= kTravelAt && i < kTravelAt + 3) {
        double min = 0, max = 0;
        return !GetRange(IDC_BP_FIRST + unsigned(std::size(kBoardChecks) + i), &min, &max) || value <= max;
    }
    return true;
}

CConfigCN::CConfigCN() : ui::Dialog(IDD_BOARD_PARAMETERS, "Paramètres de la carte")
{
    OnCommand(IDC_BP_PARKING, [] {
        CParamPositions dlg;
        dlg.DoModal();
    });
    OnCommand(IDC_BP_HANDWHEEL, [] {
        CParamManivelle dlg;
        dlg.DoModal();
    });
}

void CConfigCN::Declare(ui::Form& form)
{
    unsigned id = IDC_BP_FIRST;
    for (size_t i = 0; i < std::size(kBoardChecks); ++i, ++id) {
        ui::Field f = form.Check(id, m_checks[i]).Label(kBoardChecks[i].label);
        if (i == kGantryBox)
            f.OnChange([this] { OnGantry(); });
        else if (i == kEncoderBox)
            f.OnChange([this] { OnEncoderTop(); });
    }
    for (size_t i = 0; i < std::size(kBoardValues); ++i, ++id) {
        const BoardValue& v = kBoardValues[i];
        if (v.kind == Kind::Display) {
            form.Edit(id, m_texts[i]).Label(v.label).Disabled();
            continue;
        }
        // Steps, pitches and travels are whole numbers; speeds, accelerations and reductions
        // are stored as typed numbers and may have decimals ("37.5"). Those above 0 take no 0.
        const bool whole = v.kind == Kind::Integer;
        const double min = !v.positive ? 0 : whole ? 1 : 0.000001;
        const double max = v.kind == Kind::Reduction ? 2147.483647 : 2147483647.0;
        // An emptied speed or reduction keeps its stored value, one a machine can use.
        const bool blank = !whole;
        const bool reduction = v.kind == Kind::Reduction;
        std::string& text = m_texts[i];
        ui::Field field = form.Edit(
                id, [&text] { return text; },
                [this, i, id, &text, whole, blank, reduction](const std::string& typed, bool store) {
                    if (blank && typed.find_first_not_of(" \t") == std::string::npos) {
                        if (!store && !Usable(i))
                            return false;
                        if (store)
                            text.clear();
                        return true;
                    }
                    double min = 0, max = 0;
                    GetRange(id, &min, &max);
                    double value = 0;
                    int integer = 0;
                    int32_t millionths = 0;
                    // The range is checked on what is typed; a value the program stores (what
                    // the settings hold) is stored whatever it is.
                    if (reduction) {
                        // Kept as the millionths the board counts, never a rounded text.
                        if (!MillionthsOf(typed, &millionths) || (!store && millionths < 1))
                            return false;
                        if (store)
                            text = ReductionText(millionths);
                        return true;
                    }
                    if (whole ? !ui::ReadWholeNumber(typed, &integer) : !ui::ReadNumber(typed, &value))
                        return false;
                    if (whole)
                        value = integer;
                    if (!store && (value < min || value > max))
                        return false;
                    if (store)
                        text = whole ? std::to_string(integer) : ui::NumberText(value);
                    return true;
                })
            .Range(min, max)
            .Decimals(whole ? 0 : 6)
            .Blank(blank)
            .Label(v.label);
        // A stored value no machine can run with (a reduction, an acceleration, a speed, a step
        // or a travel of none or below, a travel the board cannot count) is refused as shown too.
        if (v.positive)
            field.KeptOnlyIf([this, i] { return Usable(i); });
    }
    form.Button(IDC_BP_PARKING, "Parking...");
    form.Button(IDC_BP_HANDWHEEL, "Réglages");
}

bool CConfigCN::OnInitDialog()
{
    platform::Profile p = Settings();
    const bool brushless = p.GetInt(kParam, "Brushless", 0) != 0;
    for (size_t i = 0; i < std::size(kBoardChecks); ++i) {
        const int def = kBoardChecks[i].def < 0 ? (brushless ? 1 : 0) : kBoardChecks[i].def;
        m_checks[i] = p.GetInt(kParam, kBoardChecks[i].value, def) != 0 ? 1 : 0;
    }
    for (size_t i = 0; i < std::size(kBoardValues); ++i) {
        const BoardValue& v = kBoardValues[i];
        if (v.kind == Kind::Text)
            // The value the driver reads, never a stored text the field would refuse.
            m_texts[i] = ui::NumberText(board::ProfileNumber(p, v.section, v.value, v.def));
        else if (v.kind == Kind::Reduction)
            m_texts[i] = ReductionText(p.GetInt(v.section, v.value, std::atoi(v.def)));
        else
            m_texts[i] = std::to_string(p.GetInt(v.section, v.value, std::atoi(v.def)));
    }
    m_shownChecks = m_checks;
    m_shownTexts = m_texts;
    clearGantryDelta_ = false;
    // A travel goes to the board in steps: the longest one it counts at the axis's stored steps.
    for (int axis = 0; axis < 3; ++axis)
        if (const double most = TravelMax(axis); most >= 1)
            SetRange(IDC_BP_FIRST + unsigned(std::size(kBoardChecks) + kTravelAt + axis), 1, most);
    // A probe speed typed goes no faster than Z may and fast enough to be sent as a step a
    // second at least, at Z's maximum and steps as stored. One stored is kept as shown: the
    // measurement refuses it, telling why, while the values it is used with do not allow it.
    if (double slowest = 0, fastest = 0; ProbeSpeedRange(&slowest, &fastest))
        SetRange(IDC_BP_FIRST + unsigned(std::size(kBoardChecks) + kProbeAt), slowest, fastest);
    loading_ = true;
    UpdateData(false);
    loading_ = false;
    return true;
}

void CConfigCN::OnGantry()
{
    if (loading_ || IsDlgButtonChecked(IDC_BP_FIRST + kGantryBox) == 0)
        return;
    if (ui::MessageBox(LoadStringById(133), "", ui::MB_YESNO) != ui::IDYES) {
        CheckDlgButton(IDC_BP_FIRST + kGantryBox, 0);
        return;
    }
    if (Settings().GetInt(kParam, "DeltaXXprimUsine", 0) != 0) {
        // The last answer counts: Oui keeps the delta, Non clears it at OK.
        clearGantryDelta_ = ui::MessageBox(LoadStringById(134), "", ui::MB_YESNO) != ui::IDYES;
        if (!clearGantryDelta_)
            return;
    }
    ui::MessageBox(LoadStringById(135), "", ui::MB_OK);
}

void CConfigCN::OnEncoderTop()
{
    if (!loading_ && IsDlgButtonChecked(IDC_BP_FIRST + kEncoderBox) != 0)
        ui::MessageBox(LoadStringById(135), "", ui::MB_OK);
}

bool CConfigCN::SaveValues()
{
    platform::Profile p = Settings();
    platform::Profile::Batch w;
    // Left as shown and stored: kept as stored, whatever its text.
    const auto kept = [&p](bool asShown, const char* section, const char* value) {
        return asShown && p.HasValue(section, value);
    };
    for (size_t i = 0; i < std::size(kBoardChecks); ++i)
        if (!kept(m_checks[i] == m_shownChecks[i], kParam, kBoardChecks[i].value))
            w.Int(kParam, kBoardChecks[i].value, m_checks[i] != 0 ? 1 : 0);
    for (size_t i = 0; i < std::size(kBoardValues); ++i) {
        const BoardValue& v = kBoardValues[i];
        const std::string& t = m_texts[i];
        if (kept(t == m_shownTexts[i], v.section, v.value))
            continue;
        switch (v.kind) {
        case Kind::Text:
            if (!t.empty())
                w.String(v.section, v.value, t);
            break;
        case Kind::Reduction: {
            // The exchange took only a reduction of whole millionths.
            int32_t millionths = 0;
            if (!t.empty() && MillionthsOf(t, &millionths))
                w.Int(v.section, v.value, millionths);
            break;
        }
        case Kind::Integer: {
            // The exchange took only a whole number of the value's range.
            int n = 0;
            ui::ReadWholeNumber(t, &n);
            w.Int(v.section, v.value, n);
            break;
        }
        case Kind::Display:
            break;
        }
    }
    // Written with the gantry it goes with: a delta not cleared never meets a gantry switched on.
    if (clearGantryDelta_ && m_checks[kGantryBox] != 0)
        w.Int(kParam, "DeltaXXprimUsine", 0);
    return StoredOrTold(w);
}

void CConfigCN::OnOK()
{
    if (!UpdateData(true))
        return;
    // Nothing stored: the machine goes on with the values it had, and the window stays open.
    if (!SaveValues())
        return;
    ui::MessageBox(LoadStringById(640), "", ui::MB_OK);
    board::MarkHomingNeeded();
    EndDialog(ui::IDOK);
}

// ---- Hand-wheel ----

namespace {
// Speeds and accelerations are the board's own units; the inputs are values of the pendant's
// selector word (one byte).
constexpr int kBoardRateMax = 10000000;
struct HandwheelValue {
    const char* label;
    const char* value;
    int32_t board::BoardStateRecord::*field;   // or the input at `input`
    int input;
    int min, max;
};
const HandwheelValue kHandwheelValues[] = {
    {"Vitesse linéaire", "VitesseLineaire", &board::BoardStateRecord::handwheelSpeed, -1, 1, kBoardRateMax},
    {"Accélération", "Acceleration", &board::BoardStateRecord::handwheelAcceleration, -1, 1, kBoardRateMax},
    {"Décélération", "Deceleration", &board::BoardStateRecord::handwheelDeceleration, -1, 1, kBoardRateMax},
    {"Numérateur", "Numerateur", &board::BoardStateRecord::handwheelNumerator, -1, 1, 1000},
    {"Dénominateur", "Denominateur", &board::BoardStateRecord::handwheelDenominator, -1, 1, 1000},
    {"Vitesse linéaire rapide", "VitesseRapide", &board::BoardStateRecord::handwheelRapidSpeed, -1, 1, kBoardRateMax},
    {"Numérateur rapide", "NumerateurRapide", &board::BoardStateRecord::handwheelRapidNumerator, -1, 1, 1000},
    {"Axe X :", "Entree_AxeX", nullptr, 0, 0, 255},
    {"Axe Y :", "Entree_AxeY", nullptr, 1, 0, 255},
    {"Axe Z :", "Entree_AxeZ", nullptr, 2, 0, 255},
    {"Vitesse rapide :", "Entree_VitesseRapide", nullptr, 8, 0, 255},
    {"Marche broche :", "Entree_MarcheBroche", nullptr, 6, 0, 255},
    {"Arrêt broche :", "Entree_ArretBroche", nullptr, 7, 0, 255},
    {"POP X :", "Entree_POPX", nullptr, 3, 0, 255},
    {"POP Y :", "Entree_POPY", nullptr, 4, 0, 255},
    {"POP Z :", "Entree_POPZ", nullptr, 5, 0, 255},
};
static_assert(std::size(kHandwheelValues) == std::tuple_size<decltype(CParamManivelle::m_values)>::value);

int32_t& HandwheelField(board::BoardStateRecord& s, const HandwheelValue& v)
{
    return v.field != nullptr ? s.*(v.field) : s.handwheelInputs[v.input];
}
}  // namespace

CParamManivelle::CParamManivelle() : ui::Dialog(IDD_HANDWHEEL_SETTINGS, "Paramètres de la manivelle") {}

void CParamManivelle::Declare(ui::Form& form)
{
    for (size_t i = 0; i < std::size(kHandwheelValues); ++i) {
        if (i == 7)
            form.Group("Entrées");
        form.Edit(IDC_HW_FIRST + unsigned(i), m_values[i])
            .Range(kHandwheelValues[i].min, kHandwheelValues[i].max)
            .Label(kHandwheelValues[i].label);
    }
    form.EndGroup();
}

bool CParamManivelle::OnInitDialog()
{
    std::lock_guard<std::recursive_mutex> guard(board::BoardLock());
    for (size_t i = 0; i < std::size(kHandwheelValues); ++i)
        m_values[i] = HandwheelField(board::BoardState(), kHandwheelValues[i]);
    UpdateData(false);
    return true;
}

void CParamManivelle::OnOK()
{
    if (!UpdateData(true))
        return;
    // The window's values replace the settings file at once; the hand-wheel takes them only
    // once they are stored.
    platform::Profile::Batch w;
    for (size_t i = 0; i < std::size(kHandwheelValues); ++i)
        w.Int(kHandwheel, kHandwheelValues[i].value, m_values[i]);
    if (!StoredOrTold(w))
        return;
    {
        // The hand-wheel poll may run on another thread: the values change under the lock.
        std::lock_guard<std::recursive_mutex> guard(board::BoardLock());
        for (size_t i = 0; i < std::size(kHandwheelValues); ++i)
            HandwheelField(board::BoardState(), kHandwheelValues[i]) = m_values[i];
    }
    EndDialog(ui::IDOK);
}

// ---- Parking ----

CParamPositions::CParamPositions() : ui::Dialog(IDD_PARKING, "Parking") {}

void CParamPositions::Declare(ui::Form& form)
{
    form.Group("Positions X,Y (Centième)");
    form.Edit(IDC_PARK_FIRST, m_values[0]).Range(-kRackPositionMax, kRackPositionMax).Label("X");
    form.Edit(IDC_PARK_FIRST + 1, m_values[1]).Range(-kRackPositionMax, kRackPositionMax).Label("Y");
    form.EndGroup();
}

bool CParamPositions::OnInitDialog()
{
    platform::Profile p = Settings();
    m_values[0] = p.GetInt(kChanger, "Pos_Rat_X_0", 0);
    m_values[1] = p.GetInt(kChanger, "Pos_Rat_Y_0", 0);
    UpdateData(false);
    return true;
}

void CParamPositions::OnOK()
{
    if (!UpdateData(true))
        return;
    if (!StoredOrTold(platform::Profile::Batch()
                          .Int(kChanger, "Pos_Rat_X_0", m_values[0])
                          .Int(kChanger, "Pos_Rat_Y_0", m_values[1])))
        return;
    EndDialog(ui::IDOK);
}

}  // namespace rastor

namespace rastor {

// ---- Tool changer ----

namespace {
const std::vector<std::string> kSpindleModels = {"SOTIC", "COLOMBO 3 capteurs", "COLOMBO 2 capteurs", "HEIN", "FISCHER"};

struct ChangerCheck {
    const char* label;
    const char* value;
    int def;
};
constexpr ChangerCheck kChangerChecks[] = {
    {"Changeur d'outil actif", "Actif", 0}, {"Fréquence", "FREQNULL", 1}, {"Brosse", "BROSSPRES", 0},
    {"Capot", "CAPOTPRES", 1},              {"Soufflage", "NETTOY", 1},   {"BP Outil", "OuvertManuelActif", 0},
    {"Cône", "ConeChangeur", 1},
};
// Every value is a whole number; heights and overtravels are hundredths of a millimetre.
// Inputs and outputs are numbered as the controller in force numbers them, 0 standing for a
// device that is not fitted.
enum class Io { None, Input, Output };
struct ChangerValue {
    const char* label;
    const char* value;
    int def;
    int max;   // when not an input or an output
    Io io = Io::None;
};
constexpr ChangerValue kChangerValues[] = {
    {"BP Outil : sortie (0 = ignorée)", "SortieBoutonCone", 0, 0, Io::Output},
    {"Rehausse approche horizontale", "RehausseApprocheHor", 0, kHundredthsMax},
    // Seconds: every changer waits for the spindle's stop 600 s at most, so no longer wait
    // is taken (a longer one stored elsewhere is kept while left as shown).
    {"Temps max pour arrêt broche :", "TpsArretBroche", 0, control::kSpindleStopWaitMax},
    {"Fréquence : entrée Nulle (0 = ignorée)", "EntFreqNul", 7, 0, Io::Input},
    {"Brosse : entrée Rentrée (0 = ignorée)", "EntBrosse", 19, 0, Io::Input},
    {"Brosse : sortie Rentrer (0 = ignorée)", "SorBrosse", 25, 0, Io::Output},
    {"Capot : sortie Fermer (0 = ignorée)", "SorCapot", 6, 0, Io::Output},
    {"Capot : sortie Ouvrir (0 = ignorée)", "SorCapot2", 7, 0, Io::Output},
    {"Capot : entrée Ouvert (0 = ignorée)", "EntCapot", 21, 0, Io::Input},
    {"Dépassement des courses :", "Depassement", 290, kHundredthsMax},
    {"Décalage Z pour dépose :", "DecalageZ", 15000, kHundredthsMax},
    {"Soufflage : sortie Souffler (0 = ignorée)", "SorNettoy", 3, 0, Io::Output},
    {"Cône : sortie Ouvrir (0 = ignorée)", "SorChangeur", 2, 0, Io::Output},
    {"Cône : sortie Fermer (0 = ignorée)", "SorChangeurFerme", 4, 0, Io::Output},
    {"Cône : entrée Ouvert (0 = ignorée)", "EntChangOuv", 5, 0, Io::Input},
    {"Cône : entrée Fermé (0 = ignorée)", "EntChangFerm", 3, 0, Io::Input},
    {"Cône : entrée Vérouillé (0 = ignorée)", "EntChangBloque", 0, 0, Io::Input},
    {"La broche porte l'outil n° :", "OutilBroche", 0, 20},
};
static_assert(std::size(kChangerValues) == std::tuple_size<decltype(CChangeurOutils::m_values)>::value);
constexpr size_t kToolInSpindle = std::size(kChangerValues) - 1;

std::string RackName(const char* format, int n)
{
    char name[32];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

}  // namespace

CChangeurOutils::CChangeurOutils() : ui::Dialog(IDD_TOOL_CHANGER, "Changeur d'outil")
{
    OnCommand(IDC_TC_MODIFY, [this] {
        CBroche dlg;
        dlg.DoModal();
        m_spindleModel = Settings().GetInt(kMachine, "ModeleBroche", 0);
        GetComboBox(IDC_TC_FIRST + 1).SetCurSel(m_spindleModel);
    });
}

void CChangeurOutils::Declare(ui::Form& form)
{
    form.Combo(IDC_TC_FIRST, m_changerAxis, {"X", "Y"}).Label("Axe du changeur perpendiculaire à :");
    form.Combo(IDC_TC_FIRST + 1, m_spindleModel, kSpindleModels).Label("Broche :");
    form.Button(IDC_TC_MODIFY, "Modifier");
    unsigned id = IDC_TC_FIRST + 2;
    for (size_t i = 0; i < std::size(kChangerChecks); ++i)
        form.Check(id++, m_checks[i]).Label(kChangerChecks[i].label);
    const IoNumbers io = LastIoNumbers();
    for (size_t i = 0; i < std::size(kChangerValues); ++i) {
        const ChangerValue& v = kChangerValues[i];
        const int max = v.io == Io::Input ? io.lastInput : v.io == Io::Output ? io.lastOutput : v.max;
        form.Edit(id++, m_values[i]).Range(0, max).Label(v.label);
    }
    form.Group("Rateliers");
    for (int n = 1; n <= 20; ++n) {
        Rack& r = m_racks[size_t(n - 1)];
        const unsigned first = IDC_TC_RACK_FIRST + unsigned(n - 1) * kRackControls;
        const std::string k = std::to_string(n);
        form.Check(first, r.inService).Label("Opérationnel " + k);
        form.Edit(first + 1, r.x).Range(-kRackPositionMax, kRackPositionMax).Label("X " + k);
        form.Edit(first + 2, r.y).Range(-kRackPositionMax, kRackPositionMax).Label("Y " + k);
        form.Edit(first + 3, r.z).Range(-kRackPositionMax, kRackPositionMax).Label("Z " + k);
        form.Check(first + 4, r.holdsTool).Label("Outils : " + k);
        form.Edit(first + 5, r.gauge).Range(0, kHundredthsMax).Label("Jauge " + k);
        form.Check(first + 6, r.horizontal).Label("Approche horizontale " + k);
    }
    form.EndGroup();
}

bool CChangeurOutils::OnInitDialog()
{
    platform::Profile p = Settings();
    m_spindleModel = p.GetInt(kMachine, "ModeleBroche", 0);
    m_changerAxis = p.GetInt(kChanger, "AxeChangeur", 0);
    for (size_t i = 0; i < std::size(kChangerChecks); ++i)
        m_checks[i] = p.GetInt(kChanger, kChangerChecks[i].value, kChangerChecks[i].def) != 0 ? 1 : 0;
    // The records of where the tools are as this session knows them: a change whose records
    // the settings did not take shows the tools where they are, for the operator to store.
    for (size_t i = 0; i < std::size(kChangerValues); ++i)
        m_values[i] = board::BoardToolChangerValue(kChangerValues[i].value, kChangerValues[i].def);
    for (int n = 1; n <= 20; ++n) {
        Rack& r = m_racks[size_t(n - 1)];
        r.inService = p.GetInt(kChanger, RackName("Rat%i", n), 0) != 0;
        r.x = p.GetInt(kChanger, RackName("Pos_Rat_X_%i", n), 0);
        r.y = p.GetInt(kChanger, RackName("Pos_Rat_Y_%i", n), 0);
        r.z = p.GetInt(kChanger, RackName("Pos_Rat_Z_%i", n), 20000);
        r.holdsTool = board::BoardToolChangerValue(RackName("Outil%i", n).c_str(), 0) != 0;
        r.gauge = p.GetInt(kChanger, RackName("IDC_JAUGE%i", n), 0);
        r.horizontal = p.GetInt(kChanger, RackName("APPROCHE_H%i", n), 0) != 0;
    }
    UpdateData(false);
    return true;
}

void CChangeurOutils::OnOK()
{
    if (!UpdateData(true))
        return;
    // The window's values replace the settings file at once.
    platform::Profile::Batch w;
    for (size_t i = 0; i < std::size(kChangerChecks); ++i)
        w.Int(kChanger, kChangerChecks[i].value, m_checks[i] != 0 ? 1 : 0);
    for (size_t i = 0; i < kToolInSpindle; ++i)
        w.Int(kChanger, kChangerValues[i].value, m_values[i]);
    for (int n = 1; n <= 20; ++n) {
        const Rack& r = m_racks[size_t(n - 1)];
        w.Int(kChanger, RackName("Rat%i", n), r.inService != 0 ? 1 : 0);
        w.Int(kChanger, RackName("Pos_Rat_X_%i", n), r.x);
        w.Int(kChanger, RackName("Pos_Rat_Y_%i", n), r.y);
        w.Int(kChanger, RackName("Pos_Rat_Z_%i", n), r.z);
        w.Int(kChanger, RackName("Outil%i", n), r.holdsTool != 0 ? 1 : 0);
        w.Int(kChanger, RackName("IDC_JAUGE%i", n), r.gauge);
        w.Int(kChanger, RackName("APPROCHE_H%i", n), r.horizontal != 0 ? 1 : 0);
    }
    w.Int(kChanger, "OutilBroche", m_values[kToolInSpindle]);
    w.Int(kChanger, "AxeChangeur", m_changerAxis);
    w.Int(kMachine, "ModeleBroche", m_spindleModel);
    if (!StoredOrTold(w))
        return;
    // The operator's records are stored: none held from a change stands in for them any more.
    std::vector<std::string> records = {"OutilBroche"};
    for (int n = 1; n <= 20; ++n)
        records.push_back(RackName("Outil%i", n));
    board::BoardValuesStoredElsewhere(kChanger, records);
    EndDialog(ui::IDOK);
}

// Spindle speeds in revolutions per minute.
constexpr int kSpindleSpeedMax = 100000;

CBroche::CBroche() : ui::Dialog(IDD_SPINDLE, "Broche") {}

void CBroche::Declare(ui::Form& form)
{
    form.Edit(IDC_SPINDLE_MAX, m_max).Range(0, kSpindleSpeedMax).Label("Vitesse maximum :");
    form.Edit(IDC_SPINDLE_MIN, m_min).Range(0, kSpindleSpeedMax).Label("Vitesse minimum :");
    form.Combo(IDC_SPINDLE_MODEL, m_spindleModel, kSpindleModels).Label("Broche :");
}

bool CBroche::OnInitDialog()
{
    platform::Profile p = Settings();
    m_max = p.GetInt(kMachine, "VitMaxBroche", 25500);
    m_min = p.GetInt(kMachine, "VitMinBroche", 0);
    m_spindleModel = p.GetInt(kMachine, "ModeleBroche", 0);
    UpdateData(false);
    return true;
}

void CBroche::OnOK()
{
    if (!UpdateData(true))
        return;
    if (!StoredOrTold(platform::Profile::Batch()
                          .Int(kMachine, "VitMaxBroche", m_max)
                          .Int(kMachine, "VitMinBroche", m_min)
                          .Int(kMachine, "ModeleBroche", m_spindleModel)))
        return;
    EndDialog(ui::IDOK);
}

// ---- Manual tool change ----

CChangementOutil::CChangementOutil() : ui::Dialog(IDD_TOOL_CHANGE, "Changement d'outil")
{
    OnCommand(IDC_INSTALL_TOOL, [this] { OnInstallTool(); });
    OnCommand(IDC_MANUAL_CONE, [this] { OnManualConeOpening(); });
    OnCommand(IDC_TOOL_CHANGE_EXIT, [this] { EndDialog(ui::IDCANCEL); });
}

void CChangementOutil::Declare(ui::Form& form)
{
    form.Edit(IDC_TOOL_NUMBER, m_tool).Range(0, 20).Label("Installer l'outil n° : (0 pour dépose)");
    form.Button(IDC_INSTALL_TOOL, "OK");
    form.Button(IDC_MANUAL_CONE, "Ouverture manuelle du cône active");
    form.Button(IDC_TOOL_CHANGE_EXIT, "Sortie");
    form.Buttons({});
}

bool CChangementOutil::OnInitDialog()
{
    platform::Profile p = Settings();
    GetDlgItem(IDC_MANUAL_CONE).EnableWindow(p.GetInt(kChanger, "OuvertManuelActif", 0) != 0);
    GetDlgItem(IDC_INSTALL_TOOL).EnableWindow(p.GetInt(kChanger, "Actif", 0) != 0);
    return true;
}

void CChangementOutil::OnInstallTool()
{
    // A tool number that is not one number of the racks is refused before anything is asked
    // of the machine (0 would put the spindle's tool back).
    if (!UpdateData(true))
        return;
    CModulePilotageApp* app = CModulePilotageApp::Get();
    if (app == nullptr || app->MainView() == nullptr || !app->MainView()->CheckMachineReady(nullptr))
        return;
    const int tool = m_tool;
    int rc = 0;
    if (Flags().boardConnected) {
        rc = board::BoardChangeTool(tool);
        if (rc == 0)
            rc = board::MoveToRack(true, 0, false);
    } else {
        rc = Machine().ChangeTool(tool);
    }
    if (rc != 0)
        ShowErrorCode(rc);
}

void CChangementOutil::OnManualConeOpening()
{
    if (!Flags().boardConnected)
        return;
    const int output = Settings().GetInt(kChanger, "SortieBoutonCone", 0);
    int rc = board::BoardSetOutput(output, true);
    if (rc == 0)
        ui::MessageBox(LoadStringById(629), "", ui::MB_OK);
    // The cone is closed again whatever the first answer was.
    const int closed = board::BoardSetOutput(output, false);
    if (rc != 0 || closed != 0)
        ui::MessageBox(LoadStringById(630), "", ui::MB_OK);
}

// ---- The main view's commands ----

void OnMachineParametersBoard(CModulePilotageView& view)
{
    if (!AskParameterPassword())
        return;
    CConfigCN dlg;
    dlg.DoModal();
    bool fitted = false;
    if (Flags().boardConnected && board::BoardHasToolSensor(&fitted) == 0)
        Flags().measureAfterToolChange = fitted;
    SetViewControlsEnabled(view, true);
}

void OnToolChangerSettings()
{
    if (!AskParameterPassword())
        return;
    CChangeurOutils dlg;
    dlg.DoModal();
}

void OnChangeTool()
{
    CChangementOutil dlg;
    dlg.DoModal();
}

}  // namespace rastor
