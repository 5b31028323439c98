// The board's maintenance windows on Rastor started against the emulated board on a
// pseudo-terminal: the console, the manual exit from the tool rack during a homing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <memory>
#include <optional>
#include <vector>

#include "tests/platform/base/HostileFiles.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardLibrary.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/SpeedOptimiser.h"
#include "devices/BoardEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/platform/profile/WriteCut.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

class BoardWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-boardwin");
        testing::ResetStartFlags();
        testing::ResetSharedDriverState();
        control::board::BoardTiming().sleepScale = 0.01;
        // Long enough for the emulator thread on a loaded machine; an answer ends it at once.
        control::board::BoardTiming().commandTimeout = 2.0;
        SetKit(&kit_);
        SetStartupHooks(nullptr);
        board_.SetMoveTimeMs(5);
        ASSERT_TRUE(board_.Start());
        profile_.WriteString(platform::serial::kPortsSection, "COM1", board_.DevicePath());
        for (int n = 2; n <= 3; ++n)
            profile_.WriteString(platform::serial::kPortsSection, "COM" + std::to_string(n),
                                 (dir_ / ("no-port-" + std::to_string(n))).string());
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ui::testing::Script noBox;
        ASSERT_TRUE(app_->InitInstance());
        ASSERT_TRUE(noBox.Done()) << noBox.Report();
        ASSERT_TRUE(Flags().boardConnected);
    }
    void TearDown() override
    {
        app_.reset();
        CloseWaitWindow();
        if (control::board::BoardState().killCom)
            control::board::BoardState().killCom();
        control::board::UnbindBoardDll();
        control::board::BoardTiming() = control::board::BoardTimings{};
        control::board::BoardHomingApp() = control::board::BoardHomingServices{};
        control::pilot::ResetControllerLibraryState();
        SetKit(nullptr);
        board_.Stop();
        fs::remove_all(dir_);
    }
    bool Sent(const std::string& command) const
    {
        const auto c = board_.Commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }

    fs::path dir_;
    platform::Profile profile_{"Rastor"};
    QuietKit kit_;
    devices::BoardEmulator board_;
    std::unique_ptr<CModulePilotageApp> app_;
};

TEST_F(BoardWindows, ConsoleSendsOnItsOwnPortAndGivesItBack)
{
    for (int closing : {int(ui::IDOK), int(ui::IDCANCEL)}) {
        board_.ClearCommands();
        ui::testing::Script script;
        script.OnDialog(IDD_BOARD_CONSOLE)
            .Set(IDC_REQUEST, "RSI")
            .Click(IDC_SEND)
            .Set(IDC_REQUEST, "SMM15")
            .Click(IDC_SEND)
            .Set(IDC_TEST_SPEED, "20")
            .Set(IDC_TEST_ACCELERATION, "100")
            .Set(IDC_RADIUS, "10")
            .Set(IDC_COEFF_X, "1")
            .Click(IDC_LOAD_CIRCLE)
            .Click(IDC_END_STREAM)
            .Press(closing);
        CDialogueTVK1 dlg;
        EXPECT_EQ(dlg.DoModal(), closing);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(Sent("RSI"));
        EXPECT_NE(dlg.m_reply.find('>'), std::string::npos) << dlg.m_reply;
        // The test circle reached the board as frames of the streaming mode.
        EXPECT_NE(board_.Stats().kinds.find('C'), std::string::npos) << board_.Stats().kinds;
        // Every way out gives the line back to the board library.
        EXPECT_TRUE(control::board::BoardState().libraryMode);
        EXPECT_FALSE(dlg.m_lineTaken);
    }
}

// The console's test values: each takes one whole number of its range, or nothing where an
// empty field is 0; the speed, the acceleration and the radius the board's timing divides by
// must be given. A refused value names its field and nothing reaches the board.
TEST_F(BoardWindows, ConsoleTestValuesTakeOnlyOneNumberOfTheirRange)
{
    std::vector<ui::testing::NumberField> fields;
    {
        CDialogueTVK1 dlg;
        ASSERT_TRUE(dlg.Create());
        fields = ui::testing::NumberFields(dlg.Widget());
        dlg.DestroyWindow();
    }
    ASSERT_EQ(fields.size(), 8u);
    const std::vector<unsigned> required = {IDC_TEST_SPEED, IDC_TEST_ACCELERATION, IDC_RADIUS};
    for (const ui::testing::NumberField& f : fields) {
        EXPECT_TRUE(f.hasRange && f.whole) << f.name;
        const bool needed = std::find(required.begin(), required.end(), f.id) != required.end();
        EXPECT_EQ(f.blank, true) << f.name;
        std::vector<std::string> refused = {"15O00", "abc", "2.5", "2,5", "nan", "inf", "0x10",
                                            std::to_string(long(f.max) + 1)};
        if (f.min > -1)
            refused.push_back("-1");
        if (needed)
            refused.push_back("");
        for (const std::string& text : refused) {
            SCOPED_TRACE(f.name + " \"" + text + "\"");
            const std::string kinds = board_.Stats().kinds;
            board_.ClearCommands();
            // The raw command goes all the same: the test values are not its own.
            ui::testing::Script script;
            script.OnDialog(IDD_BOARD_CONSOLE)
                .Set(IDC_TEST_SPEED, "20")
                .Set(IDC_TEST_ACCELERATION, "100")
                .Set(IDC_RADIUS, "10")
                .Set(IDC_COEFF_X, "1")
                .Set(f.id, text)
                .Click(f.id == IDC_RADIUS || f.id == IDC_COEFF_X || f.id == IDC_COEFF_Y ? IDC_LOAD_CIRCLE
                                                                                         : IDC_LOAD_JUMPS)
                .Set(IDC_REQUEST, "RSI")
                .Click(IDC_SEND)
                .Press(ui::IDOK);
            CDialogueTVK1 dlg;
            dlg.DoModal();
            EXPECT_TRUE(script.Done()) << script.Report();
            ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
            EXPECT_EQ(script.Messages()[0].text.rfind("Champ « " + f.name + " » :\nEntrez un entier compris entre " +
                                                          std::to_string(long(f.min)) + " et " +
                                                          std::to_string(long(f.max)) + ".",
                                                      0),
                      0u)
                << script.Messages()[0].text;
            EXPECT_EQ(board_.Stats().kinds, kinds);
            EXPECT_TRUE(Sent("RSI"));
        }
    }
    // The ends of the ranges are taken, and an empty value that may be 0 too; a wrong value of
    // the jumps never holds the circle back.
    ui::testing::Script script;
    script.OnDialog(IDD_BOARD_CONSOLE)
        .Set(IDC_REQUEST, "SMM15")
        .Click(IDC_SEND)
        .Set(IDC_JUMP_COUNT, "abc")
        .Set(IDC_TEST_SPEED, "1000")
        .Set(IDC_TEST_ACCELERATION, "100000")
        .Set(IDC_RADIUS, "10000")
        .Set(IDC_COEFF_X, "-1000")
        .Set(IDC_COEFF_Y, "")
        .Click(IDC_LOAD_CIRCLE)
        .Click(IDC_END_STREAM)
        .Press(ui::IDOK);
    CDialogueTVK1 dlg;
    dlg.DoModal();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(script.Messages().empty()) << script.Report();
    EXPECT_NE(board_.Stats().kinds.find('C'), std::string::npos) << board_.Stats().kinds;
}

TEST_F(BoardWindows, ConsoleFieldsAndEnter)
{
    CDialogueTVK1 dlg;
    ASSERT_TRUE(dlg.Create());
    auto* speed = qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_TEST_SPEED).Widget());
    ASSERT_NE(speed, nullptr);
    speed->setFocus();
    for (char c : std::string("100")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c - '0'), Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(speed, &press);
    }
    // "Broche" has no action: it is greyed.
    EXPECT_FALSE(dlg.GetDlgItem(IDC_CONSOLE_SPINDLE).IsWindowEnabled());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_TEST_SPEED_MMIN), "6");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_TEST_SPEED_HZ),
              std::to_string((long long)(100.0 * control::board::BoardState().stepsPerMm[0])));
    // Enter in a field does not close the console.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dlg.GetDlgItem(IDC_REQUEST).Widget(), &enter);
    ui::testing::ProcessEvents();
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_FALSE(dlg.ScriptFinished(nullptr));
    dlg.DestroyWindow();
}

TEST_F(BoardWindows, RackExitDuringHoming)
{
    profile_.WriteInt("Preferences\\ChangeurOutil", "PomManuelle", 1);
    // The driver's connection does not mark itself connected yet; without it the homing does
    // nothing at all.
    control::board::BoardState().connected = true;
    // Annuler: the homing is not done.
    {
        ui::testing::Script script;
        script.OnDialog(IDD_RACK_EXIT).Press(ui::IDCANCEL);
        script.OnMessageBox();   // the notice as it opens
        EXPECT_EQ(control::board::HomeMachine(false, 0.0f), 136);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(testing::Shown(script, "Rastor a détecté que le dernier changement d'outil horizontal"));
        EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "PomManuelle", 0), 1);
        EXPECT_EQ(app_->m_rackJog, nullptr);
    }
    // OK is refused while the X switch is released; once it is pressed the homing goes on. An
    // OK whose clearing of the pending exit cannot be stored (a full disk) is told naming the
    // file and keeps the exit open, the exit still pending; the next OK goes on.
    board_.OnCommandEdit("RSI", [](devices::BoardMachine& m) { m.systemWord |= 1; });
    std::optional<zephan_test_support::SettingsWriteCut> full;
    int pendingAfterFailedOk = -1;
    ui::testing::Script script;
    script.OnDialog(IDD_RACK_EXIT)
        .Press(ui::IDOK)
        .Look([&](QWidget*) { full.emplace(0); })
        .Press(ui::IDOK)
        .Look([&](QWidget*) {
            full.reset();
            pendingAfterFailedOk = profile_.GetInt("Preferences\\ChangeurOutil", "PomManuelle", -1);
        })
        .Press(ui::IDOK);
    script.OnMessageBox();
    script.OnMessageBox();
    script.OnMessageBox();
    EXPECT_EQ(control::board::HomeMachine(false, 0.0f), 0);
    full.reset();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(testing::Shown(script, "Rastor a détecté que la broche n'est pas hors de la zone du changeur d'outil."));
    EXPECT_TRUE(testing::Shown(script, "Erreur N°321 : Problème d'écriture sur le fichier " + profile_.FilePath() +
                                           ".\nLes valeurs de cette fenêtre n'y sont pas enregistrées"));
    EXPECT_EQ(pendingAfterFailedOk, 1);
    EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "PomManuelle", 1), 0);
    EXPECT_TRUE(Sent("SXCP100000"));
}

TEST_F(BoardWindows, RackExitJogKeysAndSpeeds)
{
    profile_.WriteString("Preferences\\ParamTVK1", "Vmax", "3000");
    CDeplacement dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.m_maxSpeedXY, 300);
    EXPECT_EQ(dlg.m_speedXY, 150);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_RACK_SPEED_XY), "2");
    dlg.SetSpeed(true, 1000);
    EXPECT_EQ(dlg.m_speedXY, 300);
    dlg.SetSpeed(true, -5);
    EXPECT_EQ(dlg.m_speedXY, 1);
    ASSERT_EQ(app_->m_rackJog, &dlg);

    // A jog key held on the dialog moves the axis until it comes up.
    board_.ClearCommands();
    const int32_t before = board_.Machine().counter[0];
    ui::KeyMessage key{ui::Control(dlg.GetDlgItem(IDC_RACK_JOG_FIRST).Widget()), ui::VK_RIGHT, 0, false};
    EXPECT_TRUE(app_->PreTranslateMessage(key));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(app_->PreTranslateKeyUp(key));
    const auto commands = board_.Commands();
    EXPECT_FALSE(commands.empty());
    EXPECT_NE(board_.Machine().counter[0], before);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(board_.Machine().axisState[axis], 0) << axis;
    dlg.OnCancel();
    EXPECT_EQ(app_->m_rackJog, nullptr);
}

}  // namespace
}  // namespace rastor

namespace rastor {
namespace {

// The maintenance panel on the emulated board, whose origin switches are emulated from the
// step counters: an axis's switch is pressed while its counter is at least its threshold
// (0: no step lost). The inputs are read "RUI" first, so the word is ready for "RSI".
class BoardPanel : public BoardWindows {
protected:
    void SetUp() override
    {
        BoardWindows::SetUp();
        control::board::BoardState().connected = true;
        profile_.WriteInt("Preferences\\ParamTVK1", "PomNecessaire", 0);
        SetSwitches(0, 0, 0);
    }
    // xNeverBack: the X switch, once released, is never pressed again (a broken switch).
    void SetSwitches(int32_t x, int32_t y, int32_t z, bool xNeverBack = false)
    {
        auto released = std::make_shared<bool>(false);
        board_.OnCommandEdit("RUI", [x, y, z, xNeverBack, released](devices::BoardMachine& m) {
            bool xOn = m.counter[0] >= x;
            if (xNeverBack) {
                *released = *released || !xOn;
                xOn = xOn && !*released;
            }
            m.systemWord = (m.systemWord & ~7) | (xOn ? 1 : 0) | (m.counter[1] >= y ? 2 : 0) | (m.counter[2] >= z ? 4 : 0);
        });
    }
    // Runs the cycles from the panel; the error shown (0: none) and the reports.
    int RunCycles(int cycles, std::string* report = nullptr, const std::string& hystZ = "0.01")
    {
        ui::testing::Script script;
        script.OnDialog(IDD_BOARD_PANEL)
            .Set(IDC_BP_CYCLES, std::to_string(cycles))
            .Set(IDC_BP_HYST_X, "0.01")
            .Set(IDC_BP_HYST_Y, "0.01")
            .Set(IDC_BP_HYST_Z, hystZ)
            .Click(IDC_BP_CYCLES_RUN)
            .Press(ui::IDOK);
        OpenMaintenancePanel();
        EXPECT_TRUE(script.Done()) << script.Report();
        int error = 0;
        for (const auto& m : script.Messages()) {
            if (m.text.rfind("Perte de pas sur", 0) == 0 && report != nullptr)
                *report = m.text;
            else if (m.text.rfind("Erreur N", 0) == 0)
                error = std::atoi(m.text.c_str() + m.text.find_first_of("0123456789"));
        }
        return error;
    }
};

TEST_F(BoardPanel, LostStepsAgainstTheSwitches)
{
    const struct {
        int32_t x, y, z;   // switch thresholds, steps
        bool xNeverBack;
        int error;
        std::vector<const char*> inReport;   // empty: no report expected
    } table[] = {
        {0, 0, 0, false, 0, {"Perte de pas sur Z", "Perte de pas sur Y", "Perte de pas sur X : 0.0"}},
        {-80, 0, 0, false, 0, {"Perte de pas sur X : -0.180 mm\t -77 pas"}},   // X found 77 steps early
        {0, 0, -150, false, 0, {"Perte de pas sur Z : 0.466 mm\t 148 pas"}},   // released at the 6th move
        {0, 0, -180, false, 127, {"Perte de pas sur Y", "Perte de pas sur X"}},   // only at the 7th
        {0, 1000000, 1000000, false, 130, {}},                               // only X pressed
        {0, 0, 0, true, 125, {"Perte de pas sur Z", "Perte de pas sur Y"}},  // X not found within 5 mm
        {0, 0, 1000000, false, 127, {}},                                     // Z not pressed
    };
    for (const auto& row : table) {
        SetSwitches(row.x, row.y, row.z, row.xNeverBack);
        std::string report;
        EXPECT_EQ(RunCycles(0, &report), row.error) << row.x << " " << row.y << " " << row.z;
        for (const char* part : row.inReport)
            EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
        if (row.inReport.empty())
            EXPECT_EQ(report, "");
        if (row.z == -180) {
            EXPECT_EQ(report.find("sur Z"), std::string::npos) << report;
        }
    }
    // A hysteresis larger than the release move presses the switch again: no reports.
    SetSwitches(0, 0, 0);
    std::string report;
    EXPECT_EQ(RunCycles(0, &report, "0.5"), 132);
    EXPECT_EQ(report, "");
}

TEST_F(BoardPanel, CyclesRunTheSpindleAndStopAtOnce)
{
    board_.ClearCommands();
    EXPECT_EQ(RunCycles(1), 0);
    EXPECT_TRUE(Sent("SHI1"));
    EXPECT_TRUE(Sent("SLO1"));

    // "Arrêt allers-retours" during the cycles: the run ends at once with 500, spindle off.
    board_.ClearCommands();
    ui::testing::Script script;
    script.OnDialog(IDD_BOARD_PANEL).Set(IDC_BP_CYCLES, "1000").Click(IDC_BP_CYCLES_RUN).Press(ui::IDOK);
    QTimer::singleShot(50, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto c = ui::testing::FindControl(w, IDC_BP_STOP_BACK_AND_FORTH); c.Widget() != nullptr)
                qobject_cast<QAbstractButton*>(c.Widget())->click();
    });
    const auto start = std::chrono::steady_clock::now();
    OpenMaintenancePanel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_FALSE(script.Messages().empty());
    EXPECT_EQ(script.Messages().back().text.rfind("Erreur N° 500", 0), 0u) << script.Messages().back().text;
    const auto c = board_.Commands();
    ASSERT_FALSE(c.empty());
    EXPECT_TRUE(Sent("SLO1"));
}

TEST_F(BoardPanel, InputScan)
{
    board_.OnCommandEdit("RUI", {});
    board_.EditMachine([](devices::BoardMachine& m) { m.systemWord = 0x1 | 0x4 | 0x30; });
    CPupitreTVK1 dlg;
    ASSERT_TRUE(dlg.Create());
    qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_BP_SCAN).Widget())->click();
    zephan_test_support::PumpUntil([&] { return dlg.IsDlgButtonChecked(IDC_BP_INPUT_FIRST) != 0; });
    const int expected[13] = {1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};   // X, Z, "Lapin"
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_BP_INPUT_FIRST + unsigned(i)), expected[i]) << i;
    // After "Arrêter scrutation" a tick reads nothing more.
    qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_BP_STOP_SCAN).Widget())->click();
    board_.ClearCommands();
    board_.EditMachine([](devices::BoardMachine& m) { m.systemWord = 0x2; });
    dlg.OnScanTick();
    EXPECT_FALSE(Sent("RSI"));
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_BP_INPUT_FIRST), 1);
    dlg.DestroyWindow();
}

// A speed kept as text is one value for every reader: the board parameters show it (and store
// it back as shown), the rack exit's speed bar and the speed planning of a run take the same.
// A text that is not one plain number stands for the default.
TEST_F(BoardPanel, StoredSpeedIsOneValueForTheWindowsAndTheDriver)
{
    const struct {
        const char* stored;
        double value;
        const char* shown;
    } table[] = {
        {"3000 mm", 3000, "3000"}, {"4500 mm", 3000, "3000"}, {"1e3", 3000, "3000"},
        {"0x10", 3000, "3000"},    {"4500", 4500, "4500"},    {" 4500,5 ", 4500.5, "4500.5"},
    };
    constexpr unsigned kVmaxField = IDC_BP_FIRST + 10;   // after the ten boxes
    for (const auto& row : table) {
        SCOPED_TRACE(row.stored);
        profile_.WriteString("Preferences\\ParamTVK1", "Vmax", row.stored);
        EXPECT_DOUBLE_EQ(control::BoardSpeedPlanSettings(profile_, 80, 80).vmax * 60000.0, row.value);
        {
            CDeplacement rack;
            ASSERT_TRUE(rack.Create());
            rack.OnInitDialog();
            EXPECT_EQ(rack.m_maxSpeedXY, int(row.value) / 10);
            rack.OnCancel();
        }
        std::string shown;
        ui::testing::Script script;
        script.OnDialog(IDD_BOARD_PANEL).Click(IDC_BP_MACHINE_PARAMETERS).Press(ui::IDOK);
        script.OnDialog(IDD_PASSWORD).Set(IDC_PASSWORD, "rabot").Press(ui::IDOK);
        script.OnDialog(IDD_BOARD_PARAMETERS)
            .Look([&shown](QWidget* w) { shown = ui::testing::FindControl(w, kVmaxField).GetWindowText(); })
            .Press(ui::IDOK);
        script.OnMessageBox().Expect(
            "Veuillez sortir du pilote et éteindre la machine pour la prise en compte des nouveaux paramètres.");
        OpenMaintenancePanel();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(shown, row.shown);
        // Left as shown, the stored text stays, even one no reader takes.
        EXPECT_EQ(profile_.GetString("Preferences\\ParamTVK1", "Vmax", ""), row.stored);
    }
}

TEST_F(BoardPanel, OkStoresTheEditedHysteresis)
{
    ui::testing::Script script;
    script.OnDialog(IDD_BOARD_PANEL).Set(IDC_BP_HYST_Y, "0.45").Press(ui::IDOK);
    OpenMaintenancePanel();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_DOUBLE_EQ(std::strtod(profile_.GetString("Preferences\\ParamTVK1", "HystY", "").c_str(), nullptr), 0.45);
    EXPECT_DOUBLE_EQ(std::strtod(profile_.GetString("Preferences\\ParamTVK1", "HystX", "").c_str(), nullptr), 0.2);
}

// The hystereses and the repeatability are stored as the value checked, in plain digits that
// read back the same; a value outside 0..1000 mm is refused naming its field, nothing stored.
TEST_F(BoardPanel, HysteresisIsStoredAsTheValueChecked)
{
    const struct {
        unsigned id;
        const char* entry;
        const char* typed;
        const char* stored;   // nullptr: refused
        const char* name;
    } table[] = {
        {IDC_BP_HYST_X, "HystX", "0.0000004", "0.0000004", "Hystérésis X"},
        {IDC_BP_HYST_Y, "HystY", "12,5", "12.5", "Hystérésis Y"},
        {IDC_BP_HYST_Z, "HystZ", "1000", "1000", "Hystérésis Z"},
        {IDC_BP_REPEATABILITY, "RepetabCapt", "0", "0", "Répétabilité capteurs"},
        {IDC_BP_HYST_Z, "HystZ", "1000.5", nullptr, "Hystérésis Z"},
        {IDC_BP_HYST_X, "HystX", "-0.1", nullptr, "Hystérésis X"},
        {IDC_BP_REPEATABILITY, "RepetabCapt", "1e300", nullptr, "Répétabilité capteurs"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.typed);
        profile_.WriteString("Preferences\\ParamTVK1", row.entry, "0.2");
        ui::testing::Script script;
        ui::testing::Script::DialogStep& step = script.OnDialog(IDD_BOARD_PANEL).Set(row.id, row.typed).Press(ui::IDOK);
        if (!row.stored)
            step.Press(ui::IDCANCEL);
        OpenMaintenancePanel();
        EXPECT_TRUE(script.Done()) << script.Report();
        if (row.stored) {
            EXPECT_TRUE(script.Messages().empty()) << script.Report();
            EXPECT_EQ(profile_.GetString("Preferences\\ParamTVK1", row.entry, ""), row.stored);
        } else {
            ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
            EXPECT_EQ(script.Messages()[0].text,
                      std::string("Champ « ") + row.name + " » :\nEntrez un nombre compris entre 0 et 1000.");
            EXPECT_EQ(profile_.GetString("Preferences\\ParamTVK1", row.entry, ""), "0.2");
        }
    }
}

}  // namespace
}  // namespace rastor

namespace rastor {
namespace {

TEST(ManualPanelDisplay, PollReportsBecomeTexts)
{
    const struct {
        const char* letter;
        int step, mode, index;
        const char* stepText;
        const char* axisText;
        const char* letterAfter;
    } table[] = {
        {"X", 1, 0, -1, "0.01", "X", "X"},
        {"X", 5, 0, -1, "___", "X", "X"},     // an unknown step code leaves the field
        {"Y", 3, 1, -1, "1", "Y+", "Y"},
        {"Z", 2, -1, -1, "0.1", "Z-", "Z"},
        {"X", 4, 2, -1, "___", "POPX", "X"},
        {"X", 4, 4, -1, "___", "POPZ", "X"},
        {"X", 0, 9, 1, "___", "Y", "Y"},      // a new axis shows its letter alone
        {"Y", 0, 7, -1, "___", "Y", "Y"},
    };
    ui::testing::EnsureApplication();
    for (const auto& row : table) {
        CPupitre panel;
        panel.m_axisLetter = row.letter;
        panel.m_axisText = row.letter;
        panel.ApplyPoll(row.step, row.mode, row.index);
        EXPECT_EQ(panel.m_stepText, row.stepText) << row.step;
        EXPECT_EQ(panel.m_axisText, row.axisText) << row.mode << " " << row.index;
        EXPECT_EQ(panel.m_axisLetter, row.letterAfter);
    }
}

class ManualPanel : public BoardWindows {
protected:
    void SetUp() override
    {
        BoardWindows::SetUp();
        control::board::BoardState().connected = true;
        profile_.WriteInt("Preferences\\ParamTVK1", "PomNecessaire", 0);
    }
};

TEST_F(ManualPanel, HandwheelKeysChangeTheAxis)
{
    CPupitre panel;
    ASSERT_TRUE(panel.Create());
    EXPECT_EQ(panel.Title(), "Manivelle");
    ASSERT_FALSE(panel.m_stopTimer);
    EXPECT_EQ(panel.GetDlgItemText(IDC_MP_AXIS), "X");
    EXPECT_EQ(panel.GetDlgItemText(IDC_MP_STEP), "___");
    // The pendant's Y key (code 32 on the input word's bits 4..7).
    board_.EditMachine([](devices::BoardMachine& m) { m.systemWord = 32; });
    panel.OnPollTick();
    EXPECT_EQ(panel.GetDlgItemText(IDC_MP_AXIS), "Y");
    EXPECT_EQ(panel.m_axisLetter, "Y");
    board_.EditMachine([](devices::BoardMachine& m) { m.systemWord = 64; });
    panel.OnPollTick();
    EXPECT_EQ(panel.GetDlgItemText(IDC_MP_AXIS), "Z");
    // Escape takes the closing path: the hand-wheel mode ends on the board.
    board_.ClearCommands();
    panel.OnCancel();
    EXPECT_TRUE(panel.m_stopTimer);
    EXPECT_FALSE(board_.Commands().empty());
    panel.DestroyWindow();
}

TEST_F(ManualPanel, PendingRackExitKeepsThePanelUntilTheSwitchIsPressed)
{
    profile_.WriteInt("Preferences\\ChangeurOutil", "PomManuelle", 1);
    board_.EditMachine([](devices::BoardMachine& m) { m.systemWord = 0; });
    ui::testing::Script script;
    // Once pressed, a closing whose clearing of the pending exit cannot be stored (a full disk)
    // is told naming the file and keeps the panel open, the exit still pending.
    std::optional<zephan_test_support::SettingsWriteCut> full;
    int pendingAfterFailedClose = -1;
    script.OnDialog(IDD_MANUAL_PANEL)
        .Press(ui::IDCANCEL)
        .Look([&](QWidget*) { full.emplace(0); })
        .Press(ui::IDCANCEL)
        .Look([&](QWidget*) {
            full.reset();
            pendingAfterFailedClose = profile_.GetInt("Preferences\\ChangeurOutil", "PomManuelle", -1);
        })
        .Press(ui::IDCANCEL);
    script.OnMessageBox().Expect(
        "Rastor a détecté que le dernier changement d'outil horizontal  ne s'est pas terminé correctement.\n\n\nLa "
        "prise d'origine machine commence toujours par relever la broche. Par sécurité, Rastor se place en mode "
        "manuel pour que vous positionniez la broche hors de la zone du changeur d'outil.");
    script.OnMessageBox().Expect(
        "Rastor a détecté que la broche n'est pas hors de la zone du changeur d'outil.\nVeuillez continuez "
        "l'opération manuellement.");
    script.OnMessageBox();
    board_.OnCommandEdit("RSI", [](devices::BoardMachine& m) { m.systemWord |= 1; });
    EXPECT_EQ(OpenManualPanel(), ui::IDCANCEL);
    full.reset();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(testing::Shown(script, "Erreur N°321 : Problème d'écriture sur le fichier " + profile_.FilePath() +
                                           ".\nLes valeurs de cette fenêtre n'y sont pas enregistrées"));
    EXPECT_EQ(pendingAfterFailedClose, 1);
    EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "PomManuelle", 1), 0);
}

TEST_F(ManualPanel, Screenshot)
{
    const std::string png = std::string(RASTOR_ARTEFACTS) + "/manual-panel.png";
    std::filesystem::remove(png);
    ui::testing::Script script;
    script.OnDialog(IDD_MANUAL_PANEL).Grab(png).Press(ui::IDCANCEL);
    OpenManualPanel();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(std::filesystem::exists(png));
}

}  // namespace
}  // namespace rastor

namespace rastor {
namespace {

// The translation from the panel's button: the log chosen, "FichierTraduit.txt" beside it.
TEST_F(BoardPanel, LogTranslationFromThePanel)
{
    const fs::path logs = dir_ / "logs";
    fs::create_directories(logs);
    const fs::path out = logs / "FichierTraduit.txt";
    std::string record(87, '0');
    record[0] = ':', record[2] = '2', record[7] = 'C';
    std::ofstream(logs / "carte.log") << "entete " << record;
    std::ofstream(logs / "vide.log");

    auto translate = [&](const std::function<void(ui::testing::Script&)>& answers) {
        ui::testing::Script script;
        script.OnDialog(IDD_BOARD_PANEL).Click(IDC_BP_TRANSLATE).Press(ui::IDOK);
        answers(script);
        OpenMaintenancePanel();
        EXPECT_TRUE(script.Done()) << script.Report();
        return script.Messages().size();
    };
    auto read = [&] {
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Annuler: nothing is written, nothing said.
    EXPECT_EQ(translate([](ui::testing::Script& s) { s.OnFileDialog().Cancel(); }), 0u);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(translate([&](ui::testing::Script& s) { s.OnFileDialog().Choose((logs / "carte.log").string()); }), 0u);
    EXPECT_EQ(read().rfind("Com P,x  0.00,", 0), 0u) << read();
    // An empty log gives an empty translation.
    EXPECT_EQ(translate([&](ui::testing::Script& s) { s.OnFileDialog().Choose((logs / "vide.log").string()); }), 0u);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(read(), "");
    // A log that cannot be read is named; the last translation stays.
    std::ofstream(out) << "avant";
    translate([&](ui::testing::Script& s) {
        s.OnFileDialog().Choose((logs / "absent.log").string());
        const std::string absent = (logs / "absent.log").string();
        s.OnMessageBox().Expect("Impossible d'ouvrir le fichier " + absent + "\nLe fichier " + absent +
                                " est introuvable.");
    });
    EXPECT_EQ(read(), "avant");
    // Files no reader may take: each refused with its reason, the last translation kept.
    fs::create_directories(logs / "hostile");
    for (const auto& file :
         zephan_test_support::MakeHostileFiles((logs / "hostile").string(), ".log", uint64_t(2) << 30)) {
        SCOPED_TRACE(file.what);
        ui::testing::Script script;
        script.OnDialog(IDD_BOARD_PANEL).Click(IDC_BP_TRANSLATE).Press(ui::IDOK);
        script.OnFileDialog().Choose(file.path);
        script.OnMessageBox();
        OpenMaintenancePanel();
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), 1u);
        const std::string& text = script.Messages()[0].text;
        EXPECT_EQ(text.rfind("Impossible d'ouvrir le fichier " + file.path + "\n", 0), 0u) << text;
        EXPECT_NE(text.find(file.reason), std::string::npos) << text;
        EXPECT_EQ(read(), "avant");
    }
    // A folder where nothing can be written: error 320 names the translation, nothing is lost.
    fs::permissions(logs, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    if (::geteuid() != 0) {
        translate([&](ui::testing::Script& s) {
            s.OnFileDialog().Choose((logs / "carte.log").string());
            s.OnMessageBox().Expect("Erreur N°320 : Problème d'accès au fichier " + out.string() + ".");
        });
        EXPECT_EQ(read(), "avant");
    }
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace
}  // namespace rastor

namespace rastor {
namespace {

TEST_F(BoardPanel, GuardedActionsAskFirst)
{
    // The settings and the adjustment homing want the password; Annuler gives them up.
    board_.ClearCommands();
    ui::testing::Script script;
    script.OnDialog(IDD_BOARD_PANEL)
        .Click(IDC_BP_MACHINE_PARAMETERS)
        .Check(IDC_BP_HOMING_ADJUST)
        .Click(IDC_BP_HOMING)
        .Press(ui::IDOK);
    script.OnDialog(IDD_PASSWORD).Press(ui::IDCANCEL);
    script.OnDialog(IDD_PASSWORD).Press(ui::IDCANCEL);
    OpenMaintenancePanel();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_FALSE(Sent("SLO7"));   // no homing started

    // A machine to be homed: the cycles and the back-and-forth ask first; Annuler, no motion.
    profile_.WriteInt("Preferences\\ParamTVK1", "PomNecessaire", 1);
    board_.ClearCommands();
    board_.EditMachine([](devices::BoardMachine& m) { m.counter[0] = 1234, m.counter[1] = 2345, m.counter[2] = 3456; });
    ui::testing::Script refused;
    refused.OnDialog(IDD_BOARD_PANEL).Click(IDC_BP_CYCLES_RUN).Click(IDC_BP_BACK_AND_FORTH).Press(ui::IDOK);
    refused.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDCANCEL);
    refused.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDCANCEL);
    OpenMaintenancePanel();
    EXPECT_TRUE(refused.Done()) << refused.Report();
    EXPECT_FALSE(Sent("SHI1"));
    const devices::BoardMachine m = board_.Machine();
    EXPECT_EQ(m.counter[0], 1234);
    EXPECT_EQ(m.counter[1], 2345);
    EXPECT_EQ(m.counter[2], 3456);
}

}  // namespace
}  // namespace rastor

namespace rastor {
namespace {

// The panel's OK met by a settings file that cannot be written (a full disk): told naming the
// file, the panel stays open with what was typed and the settings keep what they had; the same
// OK once the disk has room stores and closes.
TEST_F(BoardPanel, OkThatCannotStoreIsToldAndKeepsThePanelOpen)
{
    profile_.WriteString("Preferences\\ParamTVK1", "HystY", "0.3");
    std::optional<zephan_test_support::SettingsWriteCut> full;
    bool stayedOpen = false;
    std::string shown, stored;
    ui::testing::Script script;
    script.OnDialog(IDD_BOARD_PANEL)
        .Set(IDC_BP_HYST_Y, "0.45")
        .Look([&](QWidget*) { full.emplace(0); })
        .Press(ui::IDOK)
        .Look([&](QWidget* w) {
            stayedOpen = true;
            shown = ui::testing::FindControl(w, IDC_BP_HYST_Y).GetWindowText();
            stored = profile_.GetString("Preferences\\ParamTVK1", "HystY", "");
            full.reset();
        })
        .Press(ui::IDOK);
    script.OnMessageBox().Expect("Erreur N°321 : Problème d'écriture sur le fichier " + profile_.FilePath() +
                                 ".\nLes valeurs de cette fenêtre n'y sont pas enregistrées : elles ne sont pas "
                                 "prises en compte.\nVérifiez la place libre du disque et les droits du dossier, "
                                 "puis validez à nouveau.");
    OpenMaintenancePanel();
    full.reset();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(shown, "0.45");
    EXPECT_EQ(stored, "0.3");
    EXPECT_DOUBLE_EQ(std::strtod(profile_.GetString("Preferences\\ParamTVK1", "HystY", "").c_str(), nullptr), 0.45);
}

// A horizontal take that fails with the spindle in the rack leaves the manual exit pending;
// the next homing asks for it before anything moves.
TEST_F(BoardPanel, FailedHorizontalChangeLeadsToTheRackExit)
{
    platform::Profile& p = profile_;
    for (const auto& [name, value] : std::vector<std::pair<const char*, int>>{
             {"Actif", 1}, {"Rat1", 1}, {"Outil1", 1}, {"APPROCHE_H1", 1}, {"Pos_Rat_X_1", 1000},
             {"Pos_Rat_Y_1", 1000}, {"CAPOTPRES", 0}, {"NETTOY", 0}, {"OutilBroche", 0}})
        p.WriteInt("Preferences\\ChangeurOutil", name, value);
    // The spindle has stopped and the cone opens, but it never reports itself closed again.
    board_.EditMachine([](devices::BoardMachine& m) { m.inputs = (1u << 5) | (1u << 7); });
    ui::testing::Script change;
    change.OnDialog(IDD_TOOL_CHANGE).Set(IDC_TOOL_NUMBER, "1").Click(IDC_INSTALL_TOOL).Press(IDC_TOOL_CHANGE_EXIT);
    change.OnMessageBox();   // the tool change's error
    ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_CHANGE_TOOL));
    EXPECT_TRUE(change.Done()) << change.Report();
    ASSERT_EQ(change.Messages().size(), 1u);
    EXPECT_EQ(change.Messages()[0].text.rfind("Erreur N", 0), 0u) << change.Messages()[0].text;
    ASSERT_EQ(p.GetInt("Preferences\\ChangeurOutil", "PomManuelle", 0), 1);

    ui::testing::Script homing;
    homing.OnDialog(IDD_RACK_EXIT).Press(ui::IDOK).Press(ui::IDOK);
    homing.OnMessageBox();   // the notice
    homing.OnMessageBox().Expect(
        "Rastor a détecté que la broche n'est pas hors de la zone du changeur d'outil.\nVeuillez continuez "
        "l'opération manuellement.");
    // The X switch is released at the first OK, pressed from then on.
    board_.OnCommandEdit("RUI", {});
    board_.EditMachine([](devices::BoardMachine& m) { m.systemWord = 0; });
    board_.OnCommandEdit("RSI", [](devices::BoardMachine& m) { m.systemWord |= 1; });
    EXPECT_EQ(control::board::HomeMachine(false, 0.0f), 0);
    EXPECT_TRUE(homing.Done()) << homing.Report();
    EXPECT_EQ(p.GetInt("Preferences\\ChangeurOutil", "PomManuelle", 1), 0);
}

}  // namespace
}  // namespace rastor
