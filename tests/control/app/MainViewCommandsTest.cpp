// The main view's menu commands and watch: machining modes, tool filter, resume point, the
// tool choice and spindle speed questions of a load, the door watch, the programs started.
#include <QLabel>
#include <QLineEdit>

#include <array>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "RastorLoadFixture.h"
#include "control/app/RunRecord.h"
#include "control/app/TableauBord.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "tests/control/app/DashboardFixture.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "control/app/ToolStore.h"
#include "tests/platform/system/DesktopOpenerStub.h"
#include "tests/platform/profile/WriteCut.h"

namespace rastor::testing {
namespace {

class MainViewCommands : public RastorLoad {
protected:
    bool Menu(unsigned id) { return app_->GetMainFrame()->InvokeMenuItem(id); }
};

TEST_F(MainViewCommands, MachiningModesAndRunTotal)
{
    Start();
    ui::testing::Script script;
    script.OnDialog(IDD_MACHINING_MODES)
        .Check(1366)             // "Duplication(s) d'usinage (Offset)"
        .Check(1371)             // "En X"
        .Set(1556, "2")
        .Check(1375)             // repetitions
        .Set(1558, "")           // empty: refused, naming the field
        .Press(ui::IDOK)
        .Set(1558, "0")
        .Press(ui::IDOK);
    ASSERT_TRUE(Menu(ID_MACHINING_MODES));
    ASSERT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0].text,
              "Champ « Répétitions (supplémentaires) » :\nEntrez un entier compris entre 0 et 999.");
    platform::Profile& p = Profile();
    EXPECT_EQ(p.GetInt("Preferences\\ModeUsinage", "NbDuplicationX", -1), 2);
    EXPECT_EQ(p.GetInt("Preferences\\ModeUsinage", "RepeterUsinage", -1), 1);
    // What the user left as it was is not written: read as before, its default.
    for (const char* kept : {"NbRepetition", "EntreeLance", "ParkingStartStop"})
        EXPECT_FALSE(p.HasValue("Preferences\\ModeUsinage", kept)) << kept;
    EXPECT_EQ(Flags().runTotal, 3);
    EXPECT_EQ(Form().m_estimatedTime.rfind("3 usinage(s)", 0), 0u);

    // Unchecking the duplication greys its fields but keeps "En X"; the count ignores it.
    // Annuler writes nothing, and the count is taken again all the same.
    p.WriteInt("Preferences\\ModeUsinage", "NbRepetition", 1);
    ui::testing::Script second;
    second.OnDialog(IDD_MACHINING_MODES).Check(1366, 0).Press(ui::IDCANCEL);
    ASSERT_TRUE(Menu(ID_MACHINING_MODES));
    EXPECT_EQ(Flags().runTotal, 6);
    ui::testing::Script third;
    third.OnDialog(IDD_MACHINING_MODES).Check(1366, 0).Press(ui::IDOK);
    ASSERT_TRUE(Menu(ID_MACHINING_MODES));
    EXPECT_EQ(p.GetInt("Preferences\\ModeUsinage", "DuplicationX", -1), 1);
    EXPECT_EQ(Flags().runTotal, 2);

    CUsinageAuto dlg;
    ASSERT_TRUE(dlg.EnsureWindow());
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.GetDlgItem(1371).IsWindowEnabled() == false);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1371), 1);
    EXPECT_FALSE(dlg.GetDlgItem(1556).IsWindowEnabled());
    EXPECT_TRUE(dlg.GetDlgItem(1558).IsWindowEnabled());
    EXPECT_FALSE(dlg.GetDlgItem(1365).IsWindowEnabled());
}

// Windows left as they show, OK: "Mode d'usinage" with the automatic cycle ticked on a start
// without the board, its "Marche" and "Arrêt" at their shown defaults, takes them and writes
// nothing; "Filtre à outil" with no program loaded says nothing (no tool is there to filter).
TEST_F(MainViewCommands, UntouchedOkTakesWhatTheWindowShows)
{
    Profile().WriteInt("Preferences\\ModeUsinage", "StartStopActif", 1);
    StartAgainOn(false, board_, app_);
    const std::string settings = ReadAll(Profile().FilePath());
    for (const unsigned command : {unsigned(ID_MACHINING_MODES), unsigned(ID_TOOL_FILTER)}) {
        SCOPED_TRACE(command);
        ui::testing::Script script;
        script.OnDialog(command == ID_MACHINING_MODES ? IDD_MACHINING_MODES : IDD_TOOL_FILTER).Press(ui::IDOK);
        ASSERT_TRUE(Menu(command));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
    }
    EXPECT_EQ(ReadAll(Profile().FilePath()), settings);
    EXPECT_FALSE(Profile().HasValue("Preferences\\ModeUsinage", "EntreeLance"));
}

TEST_F(MainViewCommands, ToolFilterBoxesBelongToSlots)
{
    Start();
    ToolSlotTable& tools = ToolSlots();
    tools[0].toolNumber = 0;   // tool 0 and tools above 20 have a box too
    tools[0].name = "Zero";
    tools[1].toolNumber = 25;
    tools[1].name = "Grand";
    CFiltre dlg;
    ASSERT_TRUE(dlg.EnsureWindow());
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.GetDlgItem(1219).GetWindowText(), "Rang n°1. Outil n°0 : Zero.");
    EXPECT_EQ(dlg.GetDlgItem(1220).GetWindowText(), "Rang n°2. Outil n°25 : Grand.");
    EXPECT_FALSE(dlg.GetDlgItem(1221).IsWindowEnabled());
    EXPECT_EQ(dlg.firstEnabledAtOpen, 0);

    // The first enabled tool changes: the operator is told to mount it.
    ui::testing::Script script;
    script.OnDialog(IDD_TOOL_FILTER).Check(1219, 0).Press(ui::IDOK);
    script.OnMessageBox().Expect("Veuillez placer l'outil n°25 : Grand.");
    ASSERT_TRUE(Menu(ID_TOOL_FILTER));
    ASSERT_TRUE(script.Done()) << script.Report();
    EXPECT_FALSE(tools[0].selected);
    EXPECT_TRUE(tools[1].selected);

    ui::testing::Script none;
    none.OnDialog(IDD_TOOL_FILTER).Check(1220, 0).Press(ui::IDOK);
    none.OnMessageBox().Expect("Tous les outils sont desactivés !");
    ASSERT_TRUE(Menu(ID_TOOL_FILTER));
    ASSERT_TRUE(none.Done()) << none.Report();
    EXPECT_FALSE(tools[0].selected);
    EXPECT_FALSE(tools[1].selected);
}

// "Reprise dernier bloc" reads the point of the loaded program. With no program loaded (none
// yet, or the last one unloaded) it says so and takes nothing, whatever the file or the board
// hold; a point taken goes with its program when another is loaded.
TEST_F(MainViewCommands, ResumePoint)
{
    board_.linkOpened = false;   // no board: the resume point is the file's
    ui::testing::Script start;
    start.OnMessageBox().Answer(ui::IDNO);
    app_ = std::make_unique<CModulePilotageApp>();
    app_->SetArguments({"Rastor"});
    ASSERT_TRUE(app_->InitInstance());
    ui::testing::ProcessEvents();
    ASSERT_FALSE(Flags().boardConnected);
    fs::create_directories(fs::path(DataFile("")));
    const std::string nothingLoaded =
        "Aucun fichier d'usinage n'est chargé : il n'y a pas de dernier bloc à reprendre. Chargez le fichier, "
        "puis choisissez « Reprise dernier bloc ».";
    const auto resume = [&](const std::string& message) {
        ui::testing::Script script;
        script.OnMessageBox().Expect(message);
        ASSERT_TRUE(Menu(ID_RESUME));
        EXPECT_TRUE(script.Done()) << script.Report();
    };
    const auto open = [&](const std::string& name) {
        ui::testing::Script script;
        script.OnFileDialog().Choose(Write(name, SamplePcb()));
        script.OnMessageBox();   // the tool to mount
        ASSERT_TRUE(Menu(ID_FILE_OPEN_MACHINING));
        ASSERT_TRUE(script.Done()) << script.Report();
    };
    for (const bool board : {false, true}) {
        SCOPED_TRACE(board ? "board" : "file");
        Flags().boardConnected = board;
        std::ofstream(DataFile("DernierBloc"), std::ios::binary) << "843X10Y14.75Z-1";
        Profile().WriteInt("PreferenceTVK1", "DernierBloc", 843);
        Loaded().resumeBlock = 7;
        ASSERT_NO_FATAL_FAILURE(resume(nothingLoaded));
        EXPECT_EQ(Loaded().resumeBlock, 0);
        EXPECT_FLOAT_EQ(Loaded().resumeX, 0);
    }
    Flags().boardConnected = false;

    ASSERT_NO_FATAL_FAILURE(open("a.pcb"));
    const std::string mark = Loaded().programMark;
    ASSERT_FALSE(mark.empty());
    const std::string fromStart = "Le fichier sera usiné depuis le début";
    // A point is offered to the program it was recorded for only: one of another program, or
    // one an earlier version wrote without the mark, is no point of this one.
    const struct {
        const char* name;
        std::optional<std::string> text;   // none: no file
        std::string message;
        int block;
    } table[] = {
        {"no file", std::nullopt, "Acces au fichier DernierBloc impossible : Le fichier sera usiné depuis le début", 0},
        {"from the start", "0", fromStart, 0},
        {"this program's", ResumeFileText("3X1.5Y2Z-3", 3, mark), "Le fichier sera usiné depuis la commande : 3", 3},
        {"as the run writes it", ResumeFileText(ResumeText(3, 1.5f, 2, -3), 3, mark),
         "Le fichier sera usiné depuis la commande : 3", 3},
        {"an earlier version's, without a mark", "3X1.5Y2Z-3", fromStart, 0},
        {"another program's", ResumeFileText("3X1.5Y2Z-3", 3, "99-00000000deadbeef"), fromStart, 0},
        {"corrupt", ResumeFileText("3X123456789012345678901Y2Z-3", 3, mark),
         "Le fichier DernierBloc est corrompu : Le fichier sera usiné depuis le début", 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        if (row.text)
            std::ofstream(DataFile("DernierBloc"), std::ios::binary | std::ios::trunc) << *row.text;
        else
            fs::remove(DataFile("DernierBloc"));
        Loaded().resumeBlock = -1;
        ASSERT_NO_FATAL_FAILURE(resume(row.message));
        EXPECT_EQ(Loaded().resumeBlock, row.block);
    }
    std::ofstream(DataFile("DernierBloc"), std::ios::binary | std::ios::trunc) << ResumeFileText("3X1.5Y2Z-3", 3, mark);
    ASSERT_NO_FATAL_FAILURE(resume("Le fichier sera usiné depuis la commande : 3"));
    EXPECT_FLOAT_EQ(Loaded().resumeX, 1.5f);
    EXPECT_FLOAT_EQ(Loaded().resumeZ, -3);

    // Another program loaded: the point taken for the first one is gone, block and position.
    ASSERT_NO_FATAL_FAILURE(open("b.pcb"));
    EXPECT_EQ(Loaded().resumeBlock, 0);
    EXPECT_FLOAT_EQ(Loaded().resumeX, 0);
    EXPECT_FLOAT_EQ(Loaded().resumeY, 0);
    EXPECT_FLOAT_EQ(Loaded().resumeZ, 0);

    // With the board the settings hold the resume point, the file is not read; the same rule
    // of the program's mark, and no point is the start.
    Flags().boardConnected = true;
    const std::string markB = Loaded().programMark;
    const struct {
        const char* name;
        int block;
        std::optional<std::string> mark;   // none: as an earlier version left it
        std::string message;
    } board[] = {
        {"no point", 0, markB, fromStart},
        {"this program's", 4, markB, "Le fichier sera usiné depuis la commande : 4"},
        {"an earlier version's, without a mark", 40, std::nullopt, fromStart},
        {"another program's", 40, std::string("99-00000000deadbeef"), fromStart},
    };
    for (const auto& row : board) {
        SCOPED_TRACE(row.name);
        Profile().DeleteValue("PreferenceTVK1", kResumeMarkValue);
        if (row.mark)
            ASSERT_EQ(WriteResumePoint(true, "", row.block, "", *row.mark), 0);
        else
            Profile().WriteInt("PreferenceTVK1", "DernierBloc", row.block);
        std::ofstream(DataFile("DernierBloc"), std::ios::binary | std::ios::trunc) << ResumeFileText("3X1.5Y2Z-3", 3, markB);
        Loaded().resumeBlock = -1;
        ASSERT_NO_FATAL_FAILURE(resume(row.message));
        EXPECT_EQ(Loaded().resumeBlock, row.message == fromStart ? 0 : row.block);
    }
    ASSERT_EQ(WriteResumePoint(true, "", 4, "", markB), 0);
    ASSERT_NO_FATAL_FAILURE(resume("Le fichier sera usiné depuis la commande : 4"));
    EXPECT_EQ(Loaded().resumeBlock, 4);

    // Unloaded ("Arret d'usinage"): nothing to resume in.
    Click(IDC_STOP_RUN);
    ASSERT_NO_FATAL_FAILURE(resume(nothingLoaded));
    EXPECT_EQ(Loaded().resumeBlock, 0);
}

// A store file: header, then 20 positions of 176 bytes.
void WriteStore(const std::string& path, const std::vector<std::pair<int, std::string>>& defined)
{
    std::string bytes(56, '\0');
    for (int i = 0; i < 20; ++i) {
        std::string pos(176, '\0');
        for (const auto& [at, name] : defined) {
            if (at != i)
                continue;
            std::memcpy(pos.data(), name.data(), name.size());
            pos[56] = 1;
            const int32_t v[4] = {800, 0, 2000, 3000};
            std::memcpy(pos.data() + 60, v, sizeof v);
        }
        bytes += pos;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// A tool the file does not describe: the tool choice over the store gives its shape; Annuler
// and "Précédent" change none; Valider without a choice keeps the dialog open.
TEST_F(MainViewCommands, ToolChoiceForAToolWithoutShape)
{
    const std::string store = (dir_ / "files" / "magasin.otl").string();
    WriteStore(store, {{0, "Fraise 8"}, {3, "Foret"}});
    platform::Profile("Velmar").WriteString("Outils et materiaux", "OutPath", store);
    Profile().WriteInt("Preferences\\OutilSimul", "Demander", 1);
    Start();
    control::PcbWriter w;
    w.ToolChange(5);
    w.Linear(PcbPointRecord::Xyz(1, 1, 1));
    w.End();
    const std::string file = Write("t.pcb", w.TakeBytes());

    const struct {
        int press;          // the button that ends the choice
        bool select;
        bool shaped;
    } rows[] = {{ui::IDOK, true, true}, {ui::IDCANCEL, true, false}, {IDC_TOOL_PREVIOUS, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.press);
        kit_.calls.clear();
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox().Answer(ui::IDOK);   // define the shape of tool 5?
        auto& choice = script.OnDialog(IDD_TOOL_CHOICE);
        if (row.press == ui::IDOK)
            choice.Press(ui::IDOK);               // refused: nothing chosen
        choice.Select(IDC_TOOL_LIST, 1).Press(row.press);
        if (row.press == ui::IDOK)
            script.OnMessageBox();                // 533 comes in between
        script.OnMessageBox();                    // what to mount
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
        if (row.press == ui::IDOK)
            EXPECT_EQ(script.Messages().at(1).text, "Veuillez sélectionner un outil pour poursuivre !");
        EXPECT_EQ(ToolSlots()[0].toolNumber, 5);
        EXPECT_EQ(ToolSlots()[0].name, row.shaped ? "Foret" : "Non défini");
        EXPECT_EQ(std::count(kit_.calls.begin(), kit_.calls.end(), "cone 5"), row.shaped ? 1 : 0);
        Click(IDC_STOP_RUN);
    }

    // Without a store, the choice says so and the tool keeps its number.
    platform::Profile("Velmar").WriteString("Outils et materiaux", "OutPath", "");
    ui::testing::Script script;
    script.OnFileDialog().Choose(file);
    script.OnMessageBox().Answer(ui::IDOK);
    script.OnMessageBox().Expect("La lecture du magasin d'outil ne s'est pas effectuée correctement");
    script.OnMessageBox();
    Click(IDC_LOAD);
    ASSERT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(ToolSlots()[0].toolNumber, 5);
}

TEST_F(MainViewCommands, ToolItemColoursAndTexts)
{
    namespace gfx = platform::gfx;
    const struct {
        gfx::COLORREF fill, text;
    } table[] = {{gfx::RGB(0, 0, 96), gfx::RGB(255, 255, 255)},
                 {gfx::RGB(255, 255, 0), gfx::RGB(0, 0, 0)},
                 {gfx::RGB(255, 255, 255), gfx::RGB(0, 0, 0)}};
    for (const auto& row : table)
        EXPECT_EQ(ToolItemTextColour(row.fill), row.text) << row.fill;
    ToolStoreEntry e;
    e.number = 7;
    e.name = "Fraise";
    EXPECT_EQ(ToolItemText(e, true), "7 Fraise");
    EXPECT_EQ(ToolItemText(e, false), "Fraise");
}

// The program sets the spindle speed itself: a file without speed asks for it; a speed typed
// is sent, a dialog closed without OK sends nothing (never 0 rpm).
TEST_F(MainViewCommands, SpindleSpeedQuestion)
{
    Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", 1);
    Start();
    const std::string file = Write("s.pcb", SamplePcb(false));
    for (bool ok : {true, false}) {
        machine_.calls.clear();
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        auto& speed = script.OnDialog(IDD_SPINDLE_SPEED);
        // A speed partly read, or none, is refused naming the field: never 15 rpm, never 0.
        if (ok)
            for (const char* typed : {"15O00", "abc", "0"})
                speed.Set(IDC_SPINDLE_SPEED, typed).Press(ui::IDOK);
        speed.Set(IDC_SPINDLE_SPEED, "12000").Press(ok ? ui::IDOK : ui::IDCANCEL);
        if (ok)
            for (int i = 0; i < 3; ++i)
                script.OnMessageBox().Expect("Champ « Tr / min » :\nEntrez un entier compris entre 1 et 100000.");
        script.OnMessageBox().Expect("Veuillez placer l'outil numéro 3 : Fraise 6.");
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
        const bool sent = std::count(machine_.calls.begin(), machine_.calls.end(), "spindle 12000") == 1;
        EXPECT_EQ(sent, ok);
        EXPECT_EQ(Loaded().firstSpindleSpeed, ok ? 12000 : -1);
        EXPECT_EQ(Loaded().spindleSpeed, ok ? 12000 : Loaded().spindleSpeed);
        for (const std::string& c : machine_.calls)
            EXPECT_NE(c, "spindle 0");
        Click(IDC_STOP_RUN);
    }
}

// The watch shows "PORTE OUVERTE" once while the door is open, holds the run 3 s after it
// closed, and stops for good after an error.
TEST_F(MainViewCommands, DoorWatch)
{
    Start();
    CModulePilotageView& view = View();
    ASSERT_TRUE(ViewTimerActive(2));
    machine_.doorOpen = true;
    OnViewTimer(view, 2);
    OnViewTimer(view, 2);
    EXPECT_TRUE(MainDoorShown());
    auto* text = Form().GetDlgItem(IDC_DRAWING_AREA).Widget()->findChild<QLabel*>("PORTE_OUVERTE");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "PORTE OUVERTE");
    EXPECT_FALSE(text->isHidden());
    EXPECT_EQ(std::count(kit_.calls.begin(), kit_.calls.end(), "blit"), 0);

    machine_.doorOpen = false;
    OnViewTimer(view, 2);
    EXPECT_FALSE(MainDoorShown());
    EXPECT_TRUE(text->isHidden());
    EXPECT_TRUE(DoorHold());
    EXPECT_TRUE(ViewTimerActive(5));
    EXPECT_EQ(std::count(kit_.calls.begin(), kit_.calls.end(), "blit"), 1);
    OnViewTimer(view, 5);
    EXPECT_FALSE(DoorHold());
    EXPECT_FALSE(ViewTimerActive(5));

    // A busy view skips the check and leaves the timer to whoever clears m_busy.
    view.m_busy = true;
    machine_.doorOpen = true;
    OnViewTimer(view, 2);
    EXPECT_FALSE(MainDoorShown());
    EXPECT_FALSE(ViewTimerActive(2));
    view.m_busy = false;

    // A query that gave way to the operator's stop says nothing of the door: no message, the
    // watch looks again on its next tick.
    machine_.doorError = 698;
    {
        ui::testing::Script quiet;
        OnViewTimer(view, 2);
        EXPECT_TRUE(quiet.Messages().empty()) << quiet.Report();
        EXPECT_TRUE(ViewTimerActive(2));
    }

    machine_.doorError = 245;
    ui::testing::Script script;
    script.OnMessageBox().Expect(ErrorCodeText(245));
    script.OnMessageBox().Expect("L'interrogation porte est desactivée");
    OnViewTimer(view, 2);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_FALSE(ViewTimerActive(2));
}

// Programs that cannot start are reported; Rastor stays open.
TEST_F(MainViewCommands, ProgramsThatCannotStartAreReported)
{
    Start();
    ASSERT_FALSE(fs::exists(ConfiguratorPath()));
    for (unsigned id : {unsigned(ID_SURFACING), unsigned(ID_PROBING)}) {
        ui::testing::Script script;
        script.OnMessageBox().Expect("Erreur N° 311 : Echec au lancement d'un autre programme.");
        ASSERT_TRUE(Menu(id));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(app_->GetMainFrame()->IsWindowVisible() || app_->GetMainFrame()->Widget() != nullptr);
    }
    // Without a machine chosen, the machine's parameters are refused with a reason.
    View().m_installedModel = 0;
    app_->GetMainFrame()->UpdateCommandUI();
    ui::testing::Script script;
    script.OnMessageBox().Expect(
        "Vous n'avez pas accès au réglage des paramètres car vous n'avez pas encore sélectionné de machine.");
    ASSERT_TRUE(Menu(ID_MACHINE_PARAMETERS));
    EXPECT_TRUE(script.Done()) << script.Report();
}

// "Machine" and "Approche et mesure d'outil" wait for the connection; the measurement needs a
// tool sensor; without a machine neither is offered.
TEST_F(MainViewCommands, MachineAndMeasureAreOfferedOnceConnected)
{
    Start();
    EXPECT_TRUE(Enabled(IDC_MACHINE));
    EXPECT_FALSE(Enabled(IDC_TOOL_MEASURE));   // no sensor on this machine
    Flags().measureAfterToolChange = true;
    SetViewControlsEnabled(View(), true);
    EXPECT_TRUE(Enabled(IDC_TOOL_MEASURE));
    Flags().noMachine = true;
    SetViewControlsEnabled(View(), true);
    EXPECT_FALSE(Enabled(IDC_MACHINE));
    EXPECT_FALSE(Enabled(IDC_TOOL_MEASURE));
}

// "Approche et mesure d'outil": approach, a second question, the measurement, then a run is
// offered when a file is loaded. An error or a refusal stops there.
TEST_F(MainViewCommands, ApproachAndMeasure)
{
    Start();
    FakeMachine machine;
    SetManualMachine(&machine);
    Flags().measureAfterToolChange = true;
    SetViewControlsEnabled(View(), true);
    // The controller's Z axis, the model flag, the loaded file and this machine are given back
    // however the test ends.
    const bool board = Flags().newerBoardModel;
    control::pilot::NcAxisState savedZ;
    float savedStockTop = 0;
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        savedZ = control::pilot::Nc().axes[control::pilot::AxZ];
        savedStockTop = control::pilot::Nc().StockTopZ;
    }
    const testing::OnLeaving putBack([&] {
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            control::pilot::Nc().axes[control::pilot::AxZ] = savedZ;
            control::pilot::Nc().StockTopZ = savedStockTop;
        }
        Flags().newerBoardModel = board;
        Loaded().machiningFilePath.clear();
        SetManualMachine(nullptr);
    });
    const std::string approach = "Approche du capteur et mesure de l'outil ?";
    const std::string over = "L'outil est-il a l'aplomb du capteur?";
    struct Case {
        const char* what;
        bool loaded;
        int approachError, measureError;
        std::vector<std::pair<std::string, int>> boxes;   // text, answer
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"refused at once", false, 0, 0, {{approach, ui::IDCANCEL}}, {}},
        {"approach fails", false, 216, 0, {{approach, ui::IDOK}, {ErrorCodeText(216), ui::IDOK}}, {"approach"}},
        {"not over the sensor", false, 0, 0, {{approach, ui::IDOK}, {over, ui::IDCANCEL}}, {"approach"}},
        {"measured, nothing loaded", false, 0, 0, {{approach, ui::IDOK}, {over, ui::IDOK}}, {"approach", "measure"}},
        {"measure fails", true, 0, 216,
         {{approach, ui::IDOK}, {over, ui::IDOK}, {ErrorCodeText(216), ui::IDOK}}, {"approach", "measure"}},
        {"measured, the run declined", true, 0, 0,
         {{approach, ui::IDOK}, {over, ui::IDOK}, {"Voulez-vous lancez l'usinage ?", ui::IDCANCEL}},
         {"approach", "measure"}},
    };
    // An older controller's Z travel: its top 100 mm over the part's face, clear of a stock
    // whose top is that face (a top that leaves no room is refused: the last case below).
    Flags().newerBoardModel = false;
    const auto zTravelTop = [](double top) {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::NcAxisState& z = control::pilot::Nc().axes[control::pilot::AxZ];
        z.Present = true, z.Factor = 1, z.Offset = 0, z.Origin = 0, z.NewOrigin = 0, z.LowEnd = 0, z.HighEnd = top;
        control::pilot::Nc().StockTopZ = 0;
    };
    zTravelTop(100);
    for (const Case& c : cases) {
        machine.log.clear();
        machine.failures.clear();
        if (c.approachError)
            machine.failures["approach"] = {c.approachError};
        if (c.measureError)
            machine.failures["measure"] = {c.measureError};
        Loaded().machiningFilePath = c.loaded ? "/tmp/p.pcb" : "";
        ui::testing::Script script;
        for (const auto& [text, answer] : c.boxes)
            script.OnMessageBox().Expect(text).Answer(answer);
        Click(IDC_TOOL_MEASURE);
        EXPECT_TRUE(script.Done()) << c.what << script.Report();
        std::vector<std::string> done;
        std::copy_if(machine.log.begin(), machine.log.end(), std::back_inserter(done),
                     [](const std::string& op) { return op == "approach" || op == "measure"; });
        EXPECT_EQ(done, c.log) << c.what;
        EXPECT_FALSE(View().m_busy) << c.what;
        EXPECT_TRUE(ViewTimerActive(2)) << c.what;   // the watch goes on
        EXPECT_EQ(CurrentWaitWindow(), nullptr) << c.what;
    }
    // No height clears the stock top under the top of the travel: refused before anything moves,
    // saying why.
    zTravelTop(0.5);
    machine.log.clear();
    {
        ui::testing::Script script;
        script.OnMessageBox().Expect(approach).Answer(ui::IDOK);
        script.OnMessageBox().Answer(ui::IDOK);
        Click(IDC_TOOL_MEASURE);
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), 2u) << script.Report();
        EXPECT_NE(script.Messages()[1].text.find("Approche du capteur refusée"), std::string::npos)
            << script.Messages()[1].text;
        for (const std::string& op : machine.log)
            EXPECT_TRUE(op != "approach" && op != "measure") << op;
    }
}

// "Lancer l'usinage" with automatic measuring measures first; in simulation it never does.
TEST_F(MainViewCommands, RunButtonMeasuresFirstWhenAutomatic)
{
    Start();
    FakeMachine machine;
    SetManualMachine(&machine);
    Flags().measureAfterToolChange = true;
    SetViewControlsEnabled(View(), true);
    // Automatic measuring switched on from its menu item, as the operator does.
    ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_AUTO_MEASURE));
    ASSERT_EQ(app_->GetMainFrame()->GetMenuItemCheck(ID_AUTO_MEASURE), 1);
    ui::testing::Script script;
    script.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDCANCEL);
    Click(IDC_START_RUN);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(machine.Count("approach") + machine.Count("measure"), 0);

    Form().m_runMode = 2;
    Form().UpdateData(false);
    ui::testing::Script simulation;
    simulation.OnDialog(IDD_RUN_WINDOW).Press(IDC_RUN_QUIT);
    Click(IDC_START_RUN);
    EXPECT_TRUE(simulation.Done()) << simulation.Report();
    EXPECT_EQ(machine.Count("approach") + machine.Count("measure"), 0);
    SetManualMachine(nullptr);
}

// A file handed over by a second start while the view is idle replaces the loaded one: the
// old one is unloaded, the new one loaded without a file dialog; "&Charger" asks again later.
TEST_F(MainViewCommands, HandOverWhileIdleUnloadsAndLoadsTheNewFile)
{
    Start();
    const std::string first = Write("premier.pcb", SamplePcb());
    const std::string second = Write("second.pcb", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(Charge(first, kPlaceTool3));
    ASSERT_EQ(Loaded().machiningFilePath, first);
    kit_.calls.clear();

    ui::testing::Script handOver;
    handOver.OnMessageBox().Expect(kPlaceTool3);
    EXPECT_TRUE(app_->GetMainFrame()->OnCopyData("\"" + second + "\"/U"));
    ui::testing::ProcessEvents();
    EXPECT_TRUE(handOver.Done()) << handOver.Report();
    EXPECT_EQ(Loaded().machiningFilePath, second);
    EXPECT_EQ(kit_.calls.front(), "clear");   // the first file's path went first
    EXPECT_NE(app_->GetMainFrame()->GetWindowText().find(second), std::string::npos);
    EXPECT_EQ(Form().m_runMode, 0);
    EXPECT_FALSE(Enabled(IDC_LOAD));

    Click(IDC_STOP_RUN);
    ui::testing::Script charger;
    charger.OnFileDialog().Cancel();
    Click(IDC_LOAD);
    EXPECT_TRUE(charger.Done()) << charger.Report();
}

// Busy means busy: during a run, with a run suspended, with a window over the view or the
// dashboard open, a file handed over is refused with 136 and nothing loaded changes.
TEST_F(MainViewCommands, HandOverWhileBusyIsRefused)
{
    Start();
    const std::string loaded = Write("charge.pcb", SamplePcb());
    const std::string other = Write("autre.pcb", SamplePcb());
    ui::testing::Script load;
    load.OnFileDialog().Choose(loaded);
    load.OnMessageBox();
    Click(IDC_LOAD);
    ASSERT_TRUE(load.Done()) << load.Report();
    const std::string refusal =
        "Vous pouvez charger un nouveau fichier que lorsque la fenêtre principale du pilote est active!";
    struct Case {
        const char* what;
        std::function<void(bool)> busy;
    };
    const Case cases[] = {
        {"run window open", [this](bool on) { app_->m_mainViewIdle = !on; }},
        {"run suspended", [](bool on) { Loaded().running = on; }},
        {"window over the view", [this](bool on) { View().m_busy = on; }},
    };
    for (const Case& c : cases) {
        c.busy(true);
        ui::testing::Script script;
        script.OnMessageBox().Expect(refusal);
        EXPECT_FALSE(app_->GetMainFrame()->OnCopyData(other + "/U")) << c.what;
        ui::testing::ProcessEvents();
        c.busy(false);
        EXPECT_TRUE(script.Done()) << c.what << script.Report();
        EXPECT_EQ(Loaded().machiningFilePath, loaded) << c.what;
        EXPECT_EQ(ToolSlots()[0].toolNumber, 3) << c.what;
    }

    // The dashboard open: the hand-over arrives while the operator sets a part origin.
    struct HandOverMachine : FakeMachine {
        std::function<void()> during;
        int SetPartOriginHere(int a) override
        {
            if (during)
                during();
            return FakeMachine::SetPartOriginHere(a);
        }
    } machine;
    bool accepted = true;
    machine.during = [&] { accepted = app_->GetMainFrame()->OnCopyData(other + "/U"); };
    SetManualMachine(&machine);
    ui::testing::Script dashboard;
    dashboard.OnDialog(IDD_DASHBOARD).Click(IDC_POP_X).Press(ui::IDCANCEL);
    dashboard.OnMessageBox().Expect(refusal);
    Click(IDC_MACHINE);
    ui::testing::ProcessEvents();
    EXPECT_TRUE(dashboard.Done()) << dashboard.Report();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(Loaded().machiningFilePath, loaded);
    SetManualMachine(nullptr);
}

TEST_F(MainViewCommands, TogglesKeepTheirSetting)
{
    Start();
    CMainFrame* frame = app_->GetMainFrame();
    ASSERT_TRUE(Menu(ID_ASK_SIMULATION_TOOLS));
    frame->UpdateCommandUI();
    EXPECT_EQ(frame->GetMenuItemCheck(ID_ASK_SIMULATION_TOOLS), 1);
    EXPECT_EQ(Profile().GetInt("Preferences\\OutilSimul", "Demander", 0), 1);
    // Checking the model verification asks first; Non leaves it unchecked.
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDNO);
    ASSERT_TRUE(Menu(ID_VERIFY_MODEL));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Profile().GetInt("Preferences\\Machine", "VerifMod", 0), 0);
    ASSERT_TRUE(Menu(ID_AUTO_MEASURE));
    EXPECT_EQ(Profile().GetInt("Preferences\\Capteur", "MesAuto", 0), 1);
}

// A settings file that cannot be written (a full disk): each menu setting and "Modes d'usinages"
// tell it naming the file, keep what the settings held (the mark too), and the window stays open
// with what was checked.
TEST_F(MainViewCommands, SettingsNotStoredAreToldAndLeftAsTheyWere)
{
    Start();
    CMainFrame* frame = app_->GetMainFrame();
    const std::string fileNotWritten =
        "Erreur N°321 : Problème d'écriture sur le fichier " + Profile().FilePath() + ".\n";
    const struct {
        unsigned command;
        const char *section, *value;
        int answer;   // to the question asked before checking, else 0
    } toggles[] = {
        {ID_ASK_SIMULATION_TOOLS, "Preferences\\OutilSimul", "Demander", 0},
        {ID_VERIFY_MODEL, "Preferences\\Machine", "VerifMod", ui::IDYES},
        {ID_AUTO_MEASURE, "Preferences\\Capteur", "MesAuto", 0},
    };
    for (const int before : {0, 1})
        for (const auto& t : toggles) {
            SCOPED_TRACE(::testing::Message() << t.value << " " << before);
            Profile().WriteInt(t.section, t.value, before);
            ui::testing::Script script;
            if (t.answer != 0 && before == 0)
                script.OnMessageBox().Answer(t.answer);
            script.OnMessageBox().Expect(fileNotWritten +
                                         "Ce réglage du menu n'y est pas enregistré : il reste tel qu'il était.\n"
                                         "Vérifiez la place libre du disque et les droits du dossier, puis "
                                         "choisissez-le à nouveau.");
            {
                zephan_test_support::SettingsWriteCut full(0);
                ASSERT_TRUE(Menu(t.command));
            }
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_EQ(Profile().GetInt(t.section, t.value, -1), before);
            frame->UpdateCommandUI();
            EXPECT_EQ(frame->GetMenuItemCheck(t.command), before);
        }

    Profile().WriteInt("Preferences\\ModeUsinage", "DuplicationX", 0);
    Profile().WriteInt("Preferences\\ModeUsinage", "NbDuplicationX", 0);
    bool stayedOpen = false, checked = false;
    std::string count;
    std::optional<zephan_test_support::SettingsWriteCut> full;
    ui::testing::Script script;
    script.OnDialog(IDD_MACHINING_MODES)
        .Check(1366)             // "Duplication(s) d'usinage (Offset)"
        .Check(1371)             // "En X"
        .Set(1556, "2")
        .Look([&](QWidget*) { full.emplace(0); })
        .Press(ui::IDOK)
        .Look([&](QWidget* w) {
            stayedOpen = true;
            checked = ui::Button(ui::testing::FindControl(w, 1371).Widget()).GetCheck() != 0;
            count = ui::testing::FindControl(w, 1556).GetWindowText();
            full.reset();
        })
        .Press(ui::IDCANCEL);
    script.OnMessageBox().Expect(fileNotWritten +
                                 "Les valeurs de cette fenêtre n'y sont pas enregistrées : elles ne sont pas prises "
                                 "en compte.\nVérifiez la place libre du disque et les droits du dossier, puis "
                                 "validez à nouveau.");
    ASSERT_TRUE(Menu(ID_MACHINING_MODES));
    full.reset();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(checked);
    EXPECT_EQ(count, "2");
    EXPECT_EQ(Profile().GetInt("Preferences\\ModeUsinage", "DuplicationX", -1), 0);
    EXPECT_EQ(Profile().GetInt("Preferences\\ModeUsinage", "NbDuplicationX", -1), 0);
}

// Leaving the stock thickness sets it on the machine; a negative one becomes 0.
TEST_F(MainViewCommands, StockThicknessEdit)
{
    Start();
    auto* edit = qobject_cast<QLineEdit*>(Form().GetDlgItem(IDC_STOCK).Widget());
    ASSERT_NE(edit, nullptr);
    for (const auto& [typed, sent] : {std::pair<const char*, const char*>{"12.5", "thickness 12.5"},
                                      {"-3", "thickness 0.00"}}) {
        machine_.calls.clear();
        edit->setText(typed);
        emit edit->editingFinished();
        EXPECT_EQ(machine_.calls, std::vector<std::string>{sent}) << typed;
    }
    EXPECT_EQ(edit->text().toStdString(), "0");
    machine_.setThicknessError = 226;
    ui::testing::Script script;
    script.OnMessageBox().Expect(ErrorCodeText(226));
    edit->setText("4");
    emit edit->editingFinished();
    EXPECT_TRUE(script.Done()) << script.Report();
}

// With the listing option the listing is written in the user's data folder and "Visualiser le
// fichier texte" opens it in the desktop's text viewer; before it, and after a load that wrote
// none, the item is greyed.
TEST_F(MainViewCommands, ListingIsOfferedOnceWritten)
{
    machine_.options.listing = true;
    Start();
    CMainFrame* frame = app_->GetMainFrame();
    frame->UpdateCommandUI();
    EXPECT_FALSE(frame->IsMenuItemEnabled(ID_VIEW_TEXT_FILE));
    const std::string file = Write("l.pcb", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(Charge(file, kPlaceTool3));
    EXPECT_EQ(ListingPath(), DataFile("PcbTexte.txt"));
    EXPECT_NE(ReadAll(ListingPath()).find("Fin du P.C.B. (OK)"), std::string::npos);
    frame->UpdateCommandUI();
    ASSERT_TRUE(frame->IsMenuItemEnabled(ID_VIEW_TEXT_FILE));
    // The desktop shows it, or says it has nothing to show it with, or has no opener at all:
    // the user is told which file could not be opened; the view stays as it was.
    using zephan_test_support::Desktop;
    for (const auto& c : zephan_test_support::kDesktopCases) {
        SCOPED_TRACE(c.name);
        zephan_test_support::DesktopUnderTest desktop(c.desktop, (dir_ / "files").string());
        ui::testing::Script script;
        if (c.desktop != Desktop::Opens)
            script.OnMessageBox().Expect("Aucun programme n'a pu ouvrir le fichier texte " +
                                         DataFile("PcbTexte.txt") + ".");
        EXPECT_TRUE(Menu(ID_VIEW_TEXT_FILE));
        EXPECT_TRUE(script.Done()) << script.Report();
        if (c.desktop != Desktop::HasNoOpener)
            EXPECT_EQ(desktop.Opened(), DataFile("PcbTexte.txt"));
    }
    EXPECT_EQ(Loaded().machiningFilePath, file);
    EXPECT_TRUE(Enabled(IDC_STOP_RUN));

    // The next load writes no listing: the item goes grey, whatever the file left behind.
    Click(IDC_STOP_RUN);
    machine_.options.listing = false;
    ASSERT_NO_FATAL_FAILURE(Charge(file, kPlaceTool3));
    frame->UpdateCommandUI();
    EXPECT_FALSE(frame->IsMenuItemEnabled(ID_VIEW_TEXT_FILE));
}

// The simulation-only start loads without any dialog or prompt, once the run window is up,
// and shows no error.
TEST_F(MainViewCommands, SimulationOnlyLoadAsksNothing)
{
    Start();
    const std::string sim = Write("sim.pcb", SamplePcb());
    app_->FileToLoad = sim;
    Flags().fileOnCommandLine = true;
    ui::testing::Script script;   // any box or dialog would be an error
    SetRunWindowReady(true);
    EXPECT_EQ(LoaderThreadProc(&View()), 0);
    SetRunWindowReady(false);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(script.Messages().empty());
    EXPECT_EQ(kit_.moves, 4);
    EXPECT_FALSE(Flags().fileOnCommandLine);

    app_->FileToLoad = (dir_ / "files" / "none.pcb").string();
    Flags().fileOnCommandLine = true;
    SetRunWindowReady(true);
    EXPECT_EQ(LoaderThreadProc(&View()), 0);
    SetRunWindowReady(false);
    // A file that is not there is not loaded: the program loaded before stays as it was.
    EXPECT_EQ(Loaded().machiningFilePath, sim);
    EXPECT_EQ(kit_.moves, 4);
}

// "Arret d'usinage" on a run suspended on each older controller, emulated with its shipped
// machine: the machine is checked once and stopped once, by the run's own stop sequence (the
// stop, then the parking, with no question between them).
class StopAndUnloadOnAController : public ::testing::Test {
protected:
    void SetUp() override { dir_ = EnterPrivateProgramFolder("rastor-unload"); }
    void TearDown() override
    {
        EndRastor(app_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    KitCalls kit_;
    std::unique_ptr<CModulePilotageApp> app_;
};

TEST_F(StopAndUnloadOnAController, SuspendedRunIsCheckedOnceAndStoppedOnce)
{
    struct Case {
        const char* machine;
        Family family;
    };
    const Case cases[] = {{"EMUL3X", Family::Framed}, {"EMULISEL", Family::Isel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        ResetForARun(&kit_);
        EmulatedMachine emulator(c.family);
        ASSERT_TRUE(emulator.Start());
        InstallShippedMachine(dir_, c.machine, emulator.DevicePath());
        const std::filesystem::path sample = dir_ / "data" / "zephan" / "Rastor" / "exemple.pcb";
        std::filesystem::copy_file(std::filesystem::path(RASTOR_RESOURCES) / "samples" / "exemple.pcb", sample,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_NO_FATAL_FAILURE(StartRastorOnTheController(app_));
        ASSERT_NE(LiveButton(*app_, IDC_LOAD), nullptr);
        ASSERT_TRUE(LoadThroughTheButton(*app_, sample.string(), [](ui::testing::Script& s) { s.OnMessageBox(); }));
        {
            ui::testing::Script first;
            AnswerTheHomingQuestionIfDue(first);
            const size_t begun = emulator.Moves().size();
            bool suspended = false;
            ASSERT_TRUE(OpenRunAndWait(app_.get(), 2, 120, [&] {
                if (!suspended && emulator.Moves().size() > begun + 8) {
                    EXPECT_TRUE(ClickRunButton(IDC_RUN_SUSPEND));
                    suspended = true;
                }
            }));
            ASSERT_TRUE(suspended);
            EXPECT_TRUE(first.Errors().empty()) << first.Report();
        }
        ASSERT_NE(RunWindow().Machining(), nullptr);
        ASSERT_TRUE(RunWindow().Machining()->Paused());
        ASSERT_TRUE(Loaded().running);
        const size_t commandsAtClick = emulator.Commands().size();
        const size_t movesAtClick = emulator.Moves().size();
        ui::testing::Script boxes;
        for (int i = 0; i < 3; ++i)
            boxes.OnMessageBox();
        QAbstractButton* unload = LiveButton(*app_, IDC_STOP_RUN);
        ASSERT_NE(unload, nullptr);
        unload->click();
        EXPECT_FALSE(Loaded().running);
        // One stop sequence: its last move, the parking, made once, and nothing asked of the
        // operator on a machine homed with its door closed.
        const std::vector<devices::RecordedMove> all = emulator.Moves();
        ASSERT_GT(all.size(), movesAtClick) << "nothing moved after the click";
        std::vector<std::string> moves;
        for (size_t i = movesAtClick; i < all.size(); ++i)
            moves.push_back(all[i].command);
        EXPECT_EQ(std::count(moves.begin(), moves.end(), moves.back()), 1) << ::testing::PrintToString(moves);
        EXPECT_TRUE(boxes.Messages().empty()) << boxes.Report();
        // The controller stopped before the parking, never after it: the framed controller's
        // stop ("BSS") comes before its first move.
        if (c.family == Family::Framed) {
            const std::vector<std::string> sent = emulator.Commands();
            const std::vector<std::string> since(sent.begin() + std::ptrdiff_t(commandsAtClick), sent.end());
            const auto firstMove = std::find_if(since.begin(), since.end(),
                                                [](const std::string& f) { return f.rfind("R/G0", 0) == 0; });
            EXPECT_EQ(std::find(firstMove, since.end(), "BSS"), since.end()) << ::testing::PrintToString(since);
        }
        CloseRastor(app_);
    }
}

}  // namespace
}  // namespace rastor::testing
