// The settings behind the parameter password, through the main view's commands: the password
// prompt, the board parameters with the hand-wheel and parking dialogs, the tool changer and
// spindle dialogs, the manual tool change.
#include "RastorLoadFixture.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/core/BoardState.h"
#include "tests/platform/profile/WriteCut.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace rastor::testing {
namespace {

constexpr unsigned Value(unsigned index) { return IDC_BP_FIRST + 10 + index; }   // after the ten boxes
constexpr unsigned kXps = Value(12), kCourse1 = Value(17), kReducX = Value(19), kReducY = Value(20),
                   kVpom = Value(3), kVmax = Value(0);
constexpr unsigned kTopCodeur = IDC_BP_FIRST + 3, kGantry = IDC_BP_FIRST + 4;

class BoardSettings : public RastorLoad {
protected:
    bool Menu(unsigned id) { return app_->GetMainFrame()->InvokeMenuItem(id); }
    static void Password(ui::testing::Script& s, const std::string& typed)
    {
        s.OnDialog(IDD_PASSWORD).Set(IDC_PASSWORD, typed).Press(ui::IDOK);
    }
    static constexpr const char* kRight = "rabot";
};

TEST_F(BoardSettings, PasswordGuardsBothSettingsCommands)
{
    Start();
    for (unsigned command : {unsigned(ID_MACHINE_PARAMETERS), unsigned(ID_TOOL_CHANGER_SETTINGS)}) {
        // Five wrong entries close the prompt as Annuler: no settings dialog follows.
        ui::testing::Script wrong;
        ui::testing::Script::DialogStep& step = wrong.OnDialog(IDD_PASSWORD);
        for (const char* typed : {"RABOT", "", "rabo", "x", "rabot "})
            step.Set(IDC_PASSWORD, typed).Press(ui::IDOK);
        ASSERT_TRUE(Menu(command));
        EXPECT_TRUE(wrong.Done()) << wrong.Report();
        ASSERT_EQ(wrong.Messages().size(), 5u);
        EXPECT_EQ(wrong.Messages()[4].text, "Mot de passe incorrect !");

        // A wrong entry, then the right one: the settings open; Annuler there writes nothing.
        ui::testing::Script right;
        right.OnDialog(IDD_PASSWORD).Set(IDC_PASSWORD, "Rabot").Press(ui::IDOK).Set(IDC_PASSWORD, kRight).Press(ui::IDOK);
        right.OnDialog(command == ID_MACHINE_PARAMETERS ? IDD_BOARD_PARAMETERS : IDD_TOOL_CHANGER).Press(ui::IDCANCEL);
        ASSERT_TRUE(Menu(command));
        EXPECT_TRUE(right.Done()) << right.Report();
        EXPECT_EQ(right.Messages().size(), 1u);

        ui::testing::Script cancel;
        cancel.OnDialog(IDD_PASSWORD).Press(ui::IDCANCEL);
        ASSERT_TRUE(Menu(command));
        EXPECT_TRUE(cancel.Done()) << cancel.Report();
    }
    EXPECT_FALSE(Profile().HasValue("Preferences\\ParamTVK1", "Capteur"));
    EXPECT_FALSE(Profile().HasValue("Preferences\\ChangeurOutil", "Actif"));
}

TEST_F(BoardSettings, BoardParametersAreStoredAndAskForAHoming)
{
    Start();
    Profile().WriteString("Preferences\\ParamTVK1", "VPOM", "650");
    Profile().WriteInt("Preferences\\ParamTVK1", "PomNecessaire", 0);
    ui::testing::Script script;
    Password(script, kRight);
    script.OnDialog(IDD_BOARD_PARAMETERS)
        .Set(kReducX, "1.5")
        .Set(kReducY, "2.25")
        .Press(ui::IDOK);
    script.OnMessageBox().Expect(
        "Veuillez sortir du pilote et éteindre la machine pour la prise en compte des nouveaux paramètres.");
    ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
    ASSERT_TRUE(script.Done()) << script.Report();
    platform::Profile& p = Profile();
    EXPECT_EQ(p.GetInt("Preferences\\ParamTVK1", "ReducNanoX", 0), 1500000);
    EXPECT_EQ(p.GetInt("Preferences\\ParamTVK1", "ReducNanoY", 0), 2250000);
    EXPECT_EQ(p.GetInt("Preferences\\ParamTVK1", "ReducNanoZ", 0), 1000000);
    EXPECT_EQ(p.GetString("Preferences\\ParamTVK1", "VPOM", ""), "650");
    EXPECT_EQ(p.GetString("Preferences\\ParamTVK1", "Vmax", ""), "3000");
    EXPECT_EQ(p.GetInt("Preferences\\ParamTVK1", "Course1", 0), 210);
    EXPECT_EQ(p.GetInt("Preferences\\ParamTVK1", "Capteur", -1), 1);
    EXPECT_EQ(p.GetInt("Preferences\\ParamTVK1", "PomNecessaire", 0), 1);
}

// A reduction is stored as the whole millionths typed, exactly, whatever its binary product
// would give; a stored one comes back unchanged through OK. A seventh significant decimal,
// which the board's millionths would lose, is refused naming the field.
// A speed stored by hand in a form no reader takes is shown as the value the driver uses
// (never "nan" nor "inf"), and an OK that leaves it as shown keeps the stored text: the window
// writes no other value in its place.
TEST_F(BoardSettings, BoardParametersKeepAStoredSpeedTheyDoNotRead)
{
    Start();
    const char* kParam = "Preferences\\ParamTVK1";
    const struct {
        unsigned id;
        const char* value;
        const char* shown;   // the driver's default
    } speeds[] = {
        {Value(0), "Vmax", "3000"},       {Value(1), "VmaxZ", "3000"}, {Value(2), "VSurCapteur", "400"},
        {Value(3), "VPOM", "700"},        {Value(4), "Accmax", "120000"}, {Value(5), "TMaxAcc", "1000"},
    };
    for (const char* stored : {"2500 mm", "nan", "1e999", "-inf"})
        for (const auto& speed : speeds) {
            SCOPED_TRACE(std::string(speed.value) + " = " + stored);
            Profile().WriteString(kParam, speed.value, stored);
            std::string shown;
            ui::testing::Script script;
            Password(script, kRight);
            script.OnDialog(IDD_BOARD_PARAMETERS)
                .Look([&](QWidget* window) { shown = ui::Edit(ui::testing::FindControl(window, speed.id).Widget()).GetWindowText(); })
                .Press(ui::IDOK);
            script.OnMessageBox().Expect(
                "Veuillez sortir du pilote et éteindre la machine pour la prise en compte des nouveaux paramètres.");
            ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_EQ(shown, speed.shown);
            EXPECT_EQ(Profile().GetString(kParam, speed.value, "(none)"), stored);
            Profile().DeleteValue(kParam, speed.value);
        }
}

// The board parameters' OK killed at any moment of its write: the settings read afterwards
// hold the 35 values as they were or as typed, never some of each (the driver would run with
// a mix of two machines).
TEST_F(BoardSettings, BoardParametersOkKilledLeavesTheOldSetOrTheNewOne)
{
    const char* kParam = "Preferences\\ParamTVK1";
    constexpr size_t kChecks = 10, kValues = 26, kPort = 24;
    // Old and new differ in every value; none is a default.
    const auto valueText = [](size_t i, bool fresh) {
        if (i >= 19 && i <= 21)   // the reductions
            return std::string(fresh ? "2.5" : "1.5");
        return std::to_string((fresh ? 200 : 100) + static_cast<int>(i));
    };
    // The window's values as its fields hold them once read (what OK then writes), every one
    // changed from what the window showed.
    const auto fill = [&](CConfigCN& dlg, bool fresh) {
        for (size_t i = 0; i < kChecks; ++i) {
            dlg.m_checks[i] = fresh ? 1 : 0;
            dlg.m_shownChecks[i] = fresh ? 0 : 1;
        }
        for (size_t i = 0; i < kValues; ++i) {
            dlg.m_texts[i] = i == kPort ? "0" : valueText(i, fresh);
            dlg.m_shownTexts[i] = i == kPort ? "0" : "(autre)";
        }
    };
    const auto oldSet = [&] {
        CConfigCN dlg;
        fill(dlg, false);
        ASSERT_TRUE(dlg.SaveValues());
    };
    // What the settings hold of the 35 values: the number of them as typed, -1 when one is
    // neither the old nor the new value.
    const auto newCount = [&] {
        platform::Profile p("Rastor");
        int fresh = 0;
        for (size_t i = 0; i < kChecks; ++i) {
            const char* name = nullptr;
            switch (i) {
            case 0: name = "Capteur"; break;        case 1: name = "G0DebUsi"; break;
            case 2: name = "Brushless"; break;      case 3: name = "TopCodeur"; break;
            case 4: name = "XXprim"; break;         case 5: name = "Manivelle"; break;
            case 6: name = "DemarrAutoBroche"; break; case 7: name = "RegulBroche"; break;
            case 8: name = "Lubrification"; break;  default: name = "RetablirParam"; break;
            }
            const int v = p.GetInt(kParam, name, -1);
            if (v != 0 && v != 1)
                return -1;
            fresh += v;
        }
        const char* names[kValues] = {"Vmax", "VmaxZ", "VSurCapteur", "VPOM", "Accmax", "TMaxAcc", "TMinCN",
                                      "TSecousseCN", "PrecisionTVK1", "Xmm", "Ymm", "Zmm", "Xps", "Yps", "Zps",
                                      "TempoBroche", "Course0", "Course1", "Course2", "ReducNanoX",
                                      "ReducNanoY", "ReducNanoZ", "VitStartStop", "DeltaVBondsMinMn", nullptr,
                                      "TempoAmorce"};
        for (size_t i = 0; i < kValues; ++i) {
            if (i == kPort)
                continue;
            const char* section = i == 25 ? "Preferences\\Com" : kParam;
            std::string stored = i < 6 ? p.GetString(section, names[i], "?") : std::to_string(p.GetInt(section, names[i], -1));
            const auto expect = [&](bool fresh) {
                if (i >= 19 && i <= 21)
                    return std::string(fresh ? "2500000" : "1500000");
                return valueText(i, fresh);
            };
            if (stored == expect(true))
                ++fresh;
            else if (stored != expect(false))
                return -1;
        }
        return fresh;
    };
    oldSet();
    ASSERT_EQ(newCount(), 0);

    CConfigCN dlg;
    fill(dlg, true);
    const auto writer = [&dlg] {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(dlg.SaveValues() ? 0 : 1);
        return child;
    };
    // How long the whole write takes here, so that the kills fall anywhere in it.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t whole = writer();
    ASSERT_GT(whole, 0);
    ASSERT_EQ(::waitpid(whole, &status, 0), whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const long long span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(newCount(), 35);

    std::mt19937 random(20261215);
    std::uniform_int_distribution<long long> when(0, span);
    int olds = 0, news = 0, mixed = 0;
    for (int kill = 0; kill < 100; ++kill) {
        oldSet();
        const pid_t child = writer();
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        const int n = newCount();
        (n == 0 ? olds : n == 35 ? news : mixed)++;
        if (n != 0 && n != 35 && mixed <= 3)
            ADD_FAILURE() << "kill " << kill << ": " << n << " of the 35 values new";
    }
    std::printf("whole write %lld us; %d old, %d new, %d mixed\n", span, olds, news, mixed);
    EXPECT_EQ(mixed, 0);
}

TEST_F(BoardSettings, BoardParametersKeepReductionsToTheMillionth)
{
    Start();
    const struct {
        int32_t stored;
        const char* typed;   // nullptr: left as shown
        int32_t kept;        // 0: refused, the stored value kept
    } table[] = {
        {1000000, "1.0000005", 0},          {1000000, "0,00000011", 0},
        {2250000, "2.2500001", 0},
        {1000000, "1.5", 1500000},          {1000000, "2,25", 2250000},
        {1000000, " 1.0000000 ", 1000000},  {1000000, "0.000001", 1},
        {1000000, "2147.483647", 2147483647}, {1000000, "4.35", 4350000},
        {1000000, "0.29", 290000},          {1234567, nullptr, 1234567},
        {290000, nullptr, 290000},          {2147483647, nullptr, 2147483647},
    };
    // A travel along X the board counts at every reduction stored here (12 mm at the largest).
    Profile().WriteInt("Preferences\\ParamTVK1", "Course0", 10);
    for (const auto& row : table) {
        SCOPED_TRACE(row.typed ? row.typed : std::to_string(row.stored));
        Profile().WriteInt("Preferences\\ParamTVK1", "ReducNanoX", row.stored);
        ui::testing::Script script;
        Password(script, kRight);
        ui::testing::Script::DialogStep& step = script.OnDialog(IDD_BOARD_PARAMETERS);
        if (row.typed)
            step.Set(kReducX, row.typed);
        step.Press(ui::IDOK);
        if (row.kept == 0) {
            step.Press(ui::IDCANCEL);
            script.OnMessageBox().Expect(
                "Champ « Réduction sur X » :\nEntrez un nombre compris entre 0.000001 et 2147.483647.");
        } else {
            script.OnMessageBox().Expect(
                "Veuillez sortir du pilote et éteindre la machine pour la prise en compte des nouveaux paramètres.");
        }
        ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Profile().GetInt("Preferences\\ParamTVK1", "ReducNanoX", 0), row.kept ? row.kept : row.stored);
    }
}

TEST_F(BoardSettings, BoardParametersRefuseValuesThatAreNotAboveZero)
{
    Start();
    const std::string whole = "Entrez un entier compris entre 1 et 2147483647.";
    const std::string speed = "Entrez un nombre compris entre 0.000001 et 2147483647.";
    const struct {
        unsigned id;
        const char* text;
        std::string message;
    } table[] = {
        {kXps, "0", "Champ « Points par tour moteur sur X » :\n" + whole},
        // A travel: from 1 mm to the most the board counts at the shipped steps.
        {kCourse1, "-210", "Champ « Course sur Y (mm) » :\nEntrez un entier compris entre 1 et 26214."},
        {kCourse1, "99999", "Champ « Course sur Y (mm) » :\nEntrez un entier compris entre 1 et 26214."},
        {kReducX, "0.0000001", "Champ « Réduction sur X » :\nEntrez un nombre compris entre 0.000001 et 2147.483647."},
        {kVmax, "abc", "Champ « Vitesse max et G0 (mm/min) : XY » :\n" + speed},
        {kVmax, "0", "Champ « Vitesse max et G0 (mm/min) : XY » :\n" + speed},
        {kVpom, "-1", "Champ « Vitesse POM (mm/min) » :\n" + speed},
        {kVpom, "nan", "Champ « Vitesse POM (mm/min) » :\n" + speed},
        {kReducX, "0x10", "Champ « Réduction sur X » :\nEntrez un nombre compris entre 0.000001 et 2147.483647."},
    };
    for (const auto& row : table) {
        ui::testing::Script script;
        Password(script, kRight);
        script.OnDialog(IDD_BOARD_PARAMETERS).Check(IDC_BP_FIRST, 0).Set(row.id, row.text).Press(ui::IDOK).Press(ui::IDCANCEL);
        script.OnMessageBox().Expect(row.message);
        ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
        EXPECT_TRUE(script.Done()) << row.text << script.Report();
        // Refused as a whole: nothing was written.
        EXPECT_FALSE(Profile().HasValue("Preferences\\ParamTVK1", "Capteur")) << row.text;
    }
}

// "Vitesse mesure" typed: a speed above "Vitesse max ... Z" (as stored) or one the board would be
// sent as no step a second (Z counts 320 steps a millimetre: 0.1875 mm/min is one step a second)
// is refused naming the field, the window staying open and nothing written; a speed Z can make
// is stored.
TEST_F(BoardSettings, BoardParametersHoldTheProbeSpeedToWhatZCanMake)
{
    Start();
    const char* kParam = "Preferences\\ParamTVK1";
    constexpr unsigned kProbe = Value(2);
    const std::string field = "Champ « - Vitesse mesure(mm/min) » :\nEntrez un nombre compris entre 0.1875 et ";
    const struct {
        const char* typed;
        const char* vmaxZ;    // "VmaxZ" in the settings, nullptr: none (3000)
        std::string refusal;  // empty: stored
    } table[] = {
        {"400", nullptr, ""},
        {"4000", nullptr, field + "3000."},
        {"2147483647", nullptr, field + "3000."},
        {"0.000001", nullptr, field + "3000."},
        {"0.18", nullptr, field + "3000."},
        {"3000", nullptr, ""},
        {"0.1875", nullptr, ""},
        {"1500", "1000", field + "1000."},
        {"1000", "1000", ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.typed) + " / " + (row.vmaxZ ? row.vmaxZ : "-"));
        Profile().WriteString(kParam, "VSurCapteur", "400");
        if (row.vmaxZ)
            Profile().WriteString(kParam, "VmaxZ", row.vmaxZ);
        else
            Profile().DeleteValue(kParam, "VmaxZ");
        Profile().DeleteValue(kParam, "Capteur");
        ui::testing::Script script;
        Password(script, kRight);
        ui::testing::Script::DialogStep& step = script.OnDialog(IDD_BOARD_PARAMETERS);
        step.Check(IDC_BP_FIRST, 0).Set(kProbe, row.typed).Press(ui::IDOK);
        if (!row.refusal.empty()) {
            step.Press(ui::IDCANCEL);
            script.OnMessageBox().Expect(row.refusal);
        } else {
            script.OnMessageBox().Expect(
                "Veuillez sortir du pilote et éteindre la machine pour la prise en compte des nouveaux paramètres.");
        }
        ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
        EXPECT_TRUE(script.Done()) << script.Report();
        // Refused as a whole: nothing was written.
        EXPECT_EQ(Profile().HasValue(kParam, "Capteur"), row.refusal.empty());
        EXPECT_EQ(Profile().GetString(kParam, "VSurCapteur", ""), row.refusal.empty() ? row.typed : "400");
    }
}

TEST_F(BoardSettings, BoardParametersBoxes)
{
    Start();
    Profile().WriteInt("Preferences\\ParamTVK1", "Brushless", 1);
    {
        CConfigCN dlg;
        ASSERT_TRUE(dlg.EnsureWindow());
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.IsDlgButtonChecked(kTopCodeur), 1);   // brushless motors: the index is used
        EXPECT_EQ(dlg.GetDlgItemText(kCourse1), "210");
        EXPECT_EQ(dlg.GetDlgItemText(kReducX), "1.000000");
        EXPECT_FALSE(dlg.GetDlgItem(Value(24)).IsWindowEnabled());   // the port is shown only
    }
    // The gantry: any answer but Oui unchecks; a stored delta is kept only on Oui, and one not
    // kept is cleared by OK with the window's other values: "Annuler" leaves both as they were,
    // and an OK that cannot write (a full disk) is told and leaves the window open, gantry
    // checked, with nothing stored.
    const std::string notStored = "Erreur N°321 : Problème d'écriture sur le fichier " + Profile().FilePath() + ".";
    enum Ending { Ok, Cancel, FullDiskOk };
    const struct {
        int storedDelta;
        int firstAnswer, secondAnswer;
        std::vector<std::string> messages;
        int delta;
        int checked;
        Ending ending = Ok;
    } table[] = {
        {0, ui::IDNO, 0, {"Vous voulez activé"}, 0, 0},
        {0, ui::IDYES, 0, {"Vous voulez activé", "Veuillez impérativement effectuer les réglages POM"}, 0, 1},
        {7, ui::IDYES, ui::IDYES, {"Vous voulez activé", "Rastor a détecter"}, 7, 1},
        {7, ui::IDYES, ui::IDNO,
         {"Vous voulez activé", "Rastor a détecter", "Veuillez impérativement effectuer les réglages POM"}, 0, 1},
        {7, ui::IDYES, ui::IDNO,
         {"Vous voulez activé", "Rastor a détecter", "Veuillez impérativement effectuer les réglages POM"}, 7, 0,
         Cancel},
        {7, ui::IDYES, ui::IDNO,
         {"Vous voulez activé", "Rastor a détecter", "Veuillez impérativement effectuer les réglages POM", notStored},
         7, 0, FullDiskOk},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(::testing::Message() << row.storedDelta << " " << row.secondAnswer << " " << row.ending);
        Profile().WriteInt("Preferences\\ParamTVK1", "DeltaXXprimUsine", row.storedDelta);
        Profile().WriteInt("Preferences\\ParamTVK1", "XXprim", 0);
        ui::testing::Script script;
        Password(script, kRight);
        bool shownChecked = false;
        auto& step = script.OnDialog(IDD_BOARD_PARAMETERS).Check(kGantry, 1);
        if (row.ending == FullDiskOk)
            step.Press(ui::IDOK).Look([&](QWidget* w) {
                shownChecked = ui::Button(ui::testing::FindControl(w, kGantry).Widget()).GetCheck() != 0;
            });
        step.Press(row.ending == Ok ? ui::IDOK : ui::IDCANCEL);
        script.OnMessageBox().Answer(row.firstAnswer);
        if (row.secondAnswer != 0)
            script.OnMessageBox().Answer(row.secondAnswer);
        {
            std::optional<zephan_test_support::SettingsWriteCut> full;
            if (row.ending == FullDiskOk)
                full.emplace(0);
            ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
        }
        EXPECT_TRUE(script.Done()) << script.Report();
        if (row.ending == FullDiskOk)
            EXPECT_TRUE(shownChecked);
        ASSERT_GE(script.Messages().size(), row.messages.size()) << script.Report();
        for (size_t i = 0; i < row.messages.size(); ++i)
            EXPECT_EQ(script.Messages()[i].text.rfind(row.messages[i], 0), 0u) << script.Messages()[i].text;
        EXPECT_EQ(Profile().GetInt("Preferences\\ParamTVK1", "DeltaXXprimUsine", -1), row.delta);
        EXPECT_EQ(Profile().GetInt("Preferences\\ParamTVK1", "XXprim", -1), row.checked);
    }
}

TEST_F(BoardSettings, HandwheelAndParkingFromTheBoardParameters)
{
    Start();
    ui::testing::Script script;
    Password(script, kRight);
    script.OnDialog(IDD_BOARD_PARAMETERS).Click(IDC_BP_HANDWHEEL).Click(IDC_BP_PARKING).Press(ui::IDCANCEL);
    script.OnDialog(IDD_HANDWHEEL_SETTINGS)
        .Set(IDC_HW_FIRST + 3, "9")      // "Numérateur"
        .Set(IDC_HW_FIRST + 10, "176")   // "Vitesse rapide :"
        .Set(IDC_HW_FIRST + 15, "0")     // "POP Z :"
        .Press(ui::IDOK);
    script.OnDialog(IDD_PARKING).Set(IDC_PARK_FIRST, "12345").Set(IDC_PARK_FIRST + 1, "-50").Press(ui::IDOK);
    ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
    ASSERT_TRUE(script.Done()) << script.Report();
    // The running hand-wheel uses the new values at once.
    const control::board::BoardStateRecord& s = control::board::BoardState();
    EXPECT_EQ(s.handwheelNumerator, 9);
    EXPECT_EQ(s.handwheelInputs[8], 176);
    EXPECT_EQ(s.handwheelInputs[5], 0);
    EXPECT_EQ(s.handwheelSpeed, 30000);
    platform::Profile& p = Profile();
    EXPECT_EQ(p.GetInt("Preferences\\ParamTVK1\\Manivelle", "Numerateur", 0), 9);
    EXPECT_EQ(p.GetInt("Preferences\\ParamTVK1\\Manivelle", "Entree_VitesseRapide", 0), 176);
    EXPECT_EQ(p.GetInt("Preferences\\ChangeurOutil", "Pos_Rat_X_0", 0), 12345);   // 123.45 mm
    EXPECT_EQ(p.GetInt("Preferences\\ChangeurOutil", "Pos_Rat_Y_0", 0), -50);

    // Annuler leaves the driver and the settings alone.
    ui::testing::Script cancel;
    Password(cancel, kRight);
    cancel.OnDialog(IDD_BOARD_PARAMETERS).Click(IDC_BP_HANDWHEEL).Press(ui::IDCANCEL);
    cancel.OnDialog(IDD_HANDWHEEL_SETTINGS).Set(IDC_HW_FIRST + 3, "2").Press(ui::IDCANCEL);
    ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
    EXPECT_EQ(s.handwheelNumerator, 9);
}

TEST_F(BoardSettings, ToolChangerAndSpindle)
{
    Start();
    constexpr unsigned kRack1Z = IDC_TC_RACK_FIRST + 3, kRack2X = IDC_TC_RACK_FIRST + kRackControls + 1;
    {
        CChangeurOutils dlg;
        ASSERT_TRUE(dlg.EnsureWindow());
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.GetDlgItemText(kRack1Z), "20000");
        // "Modifier": the model chosen in "Broche" is shown at once.
        ui::testing::Script spindle;
        spindle.OnDialog(IDD_SPINDLE).Select(IDC_SPINDLE_MODEL, 3).Set(IDC_SPINDLE_MAX, "24000").Press(ui::IDOK);
        qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_TC_MODIFY).Widget())->click();
        EXPECT_TRUE(spindle.Done()) << spindle.Report();
        EXPECT_EQ(dlg.GetComboBox(IDC_TC_FIRST + 1).GetCurSel(), 3);
    }
    // Annuler in "Changeur d'outil" keeps what "Broche" wrote.
    EXPECT_EQ(Profile().GetInt("Preferences\\Machine", "ModeleBroche", 0), 3);
    EXPECT_EQ(Profile().GetInt("Preferences\\Machine", "VitMaxBroche", 0), 24000);

    ui::testing::Script script;
    Password(script, kRight);
    script.OnDialog(IDD_TOOL_CHANGER)
        .Check(IDC_TC_FIRST + 2)                    // "Changeur d'outil actif"
        .Set(kRack2X, "-1234")
        .Check(IDC_TC_RACK_FIRST + kRackControls + 6)   // rack 2 approached horizontally
        .Press(ui::IDOK);
    ASSERT_TRUE(Menu(ID_TOOL_CHANGER_SETTINGS));
    ASSERT_TRUE(script.Done()) << script.Report();
    platform::Profile& p = Profile();
    EXPECT_EQ(p.GetInt("Preferences\\ChangeurOutil", "Actif", 0), 1);
    EXPECT_EQ(p.GetInt("Preferences\\ChangeurOutil", "Pos_Rat_X_2", 0), -1234);
    EXPECT_EQ(p.GetInt("Preferences\\ChangeurOutil", "APPROCHE_H2", 0), 1);
    EXPECT_EQ(p.GetInt("Preferences\\ChangeurOutil", "Pos_Rat_Z_1", 0), 20000);
    EXPECT_EQ(p.GetInt("Preferences\\ChangeurOutil", "Depassement", 0), 290);
    EXPECT_EQ(p.GetInt("Preferences\\Machine", "ModeleBroche", 0), 3);
}

// Each settings window whose OK meets a settings file that cannot be written (a full disk): the
// failure is told naming the file, nothing says the values were taken (no 640 for the board's
// parameters, no homing asked), the window stays open with what was typed, and neither the
// settings nor the running machine take the values.
TEST_F(BoardSettings, SettingsWindowsTellAWriteThatFailedAndStayOpenWithWhatWasTyped)
{
    Start();
    using Script = ui::testing::Script;
    const std::string notStored = "Erreur N°321 : Problème d'écriture sur le fichier " + Profile().FilePath() +
                                  ".\nLes valeurs de cette fenêtre n'y sont pas enregistrées : elles ne sont pas "
                                  "prises en compte.";
    const std::string taken =
        "Veuillez sortir du pilote et éteindre la machine pour la prise en compte des nouveaux paramètres.";
    const auto settingsFile = [&] {
        std::ifstream in(Profile().FilePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* window;
        unsigned command;                 // the menu command, after the password
        unsigned openerDialog, opener;    // the window and button that open it, else 0
        unsigned dialog, field;           // the window and the field typed in ("7")
        const char *section, *value;
        int stored;                       // what an OK that could write stores
    };
    const Case cases[] = {
        {"Paramètres de la carte", ID_MACHINE_PARAMETERS, 0, 0, IDD_BOARD_PARAMETERS, kReducX,
         "Preferences\\ParamTVK1", "ReducNanoX", 7000000},
        {"Manivelle", ID_MACHINE_PARAMETERS, IDD_BOARD_PARAMETERS, IDC_BP_HANDWHEEL, IDD_HANDWHEEL_SETTINGS,
         IDC_HW_FIRST + 3, "Preferences\\ParamTVK1\\Manivelle", "Numerateur", 7},
        {"Parking", ID_MACHINE_PARAMETERS, IDD_BOARD_PARAMETERS, IDC_BP_PARKING, IDD_PARKING, IDC_PARK_FIRST,
         "Preferences\\ChangeurOutil", "Pos_Rat_X_0", 7},
        {"Changeur d'outil", ID_TOOL_CHANGER_SETTINGS, 0, 0, IDD_TOOL_CHANGER, IDC_TC_RACK_FIRST + kRackControls + 1,
         "Preferences\\ChangeurOutil", "Pos_Rat_X_2", 7},
        {"Broche", ID_TOOL_CHANGER_SETTINGS, IDD_TOOL_CHANGER, IDC_TC_MODIFY, IDD_SPINDLE, IDC_SPINDLE_MAX,
         "Preferences\\Machine", "VitMaxBroche", 7},
    };
    const auto steps = [](Script& script, const Case& c) -> Script::DialogStep& {
        Password(script, kRight);
        if (c.opener != 0)
            script.OnDialog(c.openerDialog).Click(c.opener).Press(ui::IDCANCEL);
        return script.OnDialog(c.dialog).Set(c.field, "7").Press(ui::IDOK);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        Profile().WriteInt("Preferences\\ParamTVK1", "PomNecessaire", 0);
        const std::string before = settingsFile();
        const int numerator = control::board::BoardState().handwheelNumerator;
        std::string shownAfterOk;
        Script script;
        steps(script, c)
            .Look([&](QWidget* w) { shownAfterOk = ui::testing::FindControl(w, c.field).GetWindowText(); })
            .Press(ui::IDCANCEL);
        {
            zephan_test_support::SettingsWriteCut full(0);
            ASSERT_TRUE(Menu(c.command));
        }
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(shownAfterOk, "7");
        ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
        EXPECT_EQ(script.Messages()[0].text.substr(0, notStored.size()), notStored);
        EXPECT_NE(script.Messages()[0].text, taken);
        EXPECT_EQ(settingsFile(), before);
        EXPECT_EQ(Profile().GetInt("Preferences\\ParamTVK1", "PomNecessaire", -1), 0);
        EXPECT_EQ(control::board::BoardState().handwheelNumerator, numerator);

        // The same OK once the disk has room again stores the values and closes.
        Script again;
        steps(again, c);
        ASSERT_TRUE(Menu(c.command));
        EXPECT_TRUE(again.Done()) << again.Report();
        EXPECT_EQ(Profile().GetInt(c.section, c.value, -1), c.stored);
    }
}

TEST_F(BoardSettings, ToolChangeButtonsFollowTheChangerSettings)
{
    Start();
    const struct {
        int active, manualCone;
    } table[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& row : table) {
        Profile().WriteInt("Preferences\\ChangeurOutil", "Actif", row.active);
        Profile().WriteInt("Preferences\\ChangeurOutil", "OuvertManuelActif", row.manualCone);
        CChangementOutil dlg;
        ASSERT_TRUE(dlg.EnsureWindow());
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.GetDlgItem(IDC_INSTALL_TOOL).IsWindowEnabled(), row.active != 0);
        EXPECT_EQ(dlg.GetDlgItem(IDC_MANUAL_CONE).IsWindowEnabled(), row.manualCone != 0);
    }
    // The menu's tool change opens it without password; "Sortie" closes it.
    ui::testing::Script script;
    script.OnDialog(IDD_TOOL_CHANGE).Press(IDC_TOOL_CHANGE_EXIT);
    ASSERT_TRUE(Menu(ID_CHANGE_TOOL));
    EXPECT_TRUE(script.Done()) << script.Report();

    // A tool number that is not one whole number of the racks changes no tool: never tool 15
    // for "15O00", never a put-back (0) for "abc".
    Profile().WriteInt("Preferences\\ChangeurOutil", "Actif", 1);
    for (const char* typed : {"15O00", "abc", "", "21", "-1"}) {
        ui::testing::Script change;
        change.OnDialog(IDD_TOOL_CHANGE).Set(IDC_TOOL_NUMBER, typed).Click(IDC_INSTALL_TOOL).Press(IDC_TOOL_CHANGE_EXIT);
        ASSERT_TRUE(Menu(ID_CHANGE_TOOL));
        EXPECT_TRUE(change.Done()) << typed << change.Report();
        ASSERT_EQ(change.Messages().size(), 1u) << typed << change.Report();
        EXPECT_EQ(change.Messages()[0].text.rfind("Champ « Installer l'outil n° : (0 pour dépose) » :\n", 0), 0u)
            << change.Messages()[0].text;
    }
}

}  // namespace
}  // namespace rastor::testing
