#pragma once
// Rastor started in this process on a newer-board model, with the machine, the board's start
// and the simulation kit stood in for; dialogs and boxes answered by a script.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "MachineStandIn.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/PcbFile.h"
#include "platform/profile/Profile.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"

namespace rastor::testing {

namespace fs = std::filesystem;
using control::PcbPointRecord;

struct KitCalls : SimulationKit {
    std::vector<std::string> calls;
    int moves = 0, lastBlock = -1;
    float box[6] = {};
    void Note(const std::string& c) { calls.push_back(c); }
    void BeginToolpath() override { Note("begin"); }
    void ClearToolpath() override { Note("clear"); }
    int ToolpathAddMove(int, int, const float*, int block) override
    {
        ++moves;
        lastBlock = block;
        return 0;
    }
    int ToolpathAddArc(int, const KitArc&, const float*, int block) override
    {
        ++moves;
        lastBlock = block;
        return 0;
    }
    void KitEndToolpath() override { Note("end"); }
    int ModelMakeBox(const float b[6]) override
    {
        std::copy(b, b + 6, box);
        Note("box");
        return 0;
    }
    void KitToolDefineMill(int n, const float*) override { Note("mill " + std::to_string(n)); }
    void KitToolDefineConical(int n, const float*) override { Note("cone " + std::to_string(n)); }
    void KitBlit() override { Note("blit"); }
};

struct BoardStart : StartupHooks {
    int model = 2;
    bool linkOpened = true;
    int BindBoardDll(int* step) override
    {
        *step = 9;
        return 0;
    }
    void UnbindBoardDll() override {}
    int ConnectBoard(int* m, bool* opened, bool* answers) override
    {
        *m = model;
        *opened = linkOpened;
        *answers = true;
        return 0;
    }
    int RunModelChoice(bool) override { return 0; }
    int Ask(const std::string& text, const std::string& caption, unsigned type) override
    {
        return ui::MessageBox(text, caption, type);
    }
    void ShowErrorCode(int n) override { rastor::ShowErrorCode(n); }
    void ShowWait(const std::string&) override {}
};

// Rastor started again, as a new process finds the machine and its memory: on the board (its
// link opened) or on the older controllers (no board); every question of the start answered "Non".
inline void StartAgainOn(bool board, BoardStart& start, std::unique_ptr<CModulePilotageApp>& app)
{
    app.reset();
    ResetStartFlags();
    LoadedProgram& l = Loaded();
    l.machiningFilePath.clear();
    l.programMark.clear();
    l.ClearResumePoint();
    start.linkOpened = board;
    ui::testing::Script script;
    script.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDNO; });
    app = std::make_unique<CModulePilotageApp>();
    app->SetArguments({"Rastor"});
    ASSERT_TRUE(app->InitInstance());
    ui::testing::ProcessEvents();
    ASSERT_EQ(Flags().boardConnected, board);
}

// "Ouvrir..." of `file`, every box of the load answered with `answer`.
inline void OpenThroughTheMenu(CModulePilotageApp& app, const std::string& file, int answer = ui::IDOK)
{
    ui::testing::Script script;
    script.OnFileDialog().Choose(file);
    script.OnAnyMessageBox([answer](const std::string&, unsigned) { return answer; });
    ASSERT_TRUE(app.GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
    ASSERT_TRUE(script.Done()) << script.Report();
}

// "Reprise dernier bloc": the text of its one box.
inline std::string ResumeThroughTheMenu(CModulePilotageApp& app)
{
    ui::testing::Script script;
    script.OnMessageBox();
    EXPECT_TRUE(app.GetMainFrame()->InvokeMenuItem(ID_RESUME));
    EXPECT_TRUE(script.Done()) << script.Report();
    return script.Messages().size() == 1 ? script.Messages()[0].text : script.Report();
}

// What the load of SamplePcb() asks the operator to mount.
inline constexpr char kPlaceTool3[] =
    "Veuillez régler la vitesse de rotation de la broche à 18000 tr/min et placer l'outil numéro 3 : Fraise 6.";

class RastorLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-load");
        fs::create_directories(dir_ / "files");
        testing::ResetStartFlags();
        // What an earlier test of this process left in the drivers (a board's travel, which
        // offers the tool measurement; the controller library's machine) is not this start's.
        testing::ResetSharedDriverState();
        testing::ResetRunWindowChoices();
        LoadedProgram& l = Loaded();
        l.machiningFilePath.clear();
        l.running = false;
        l.largeFile = false;
        l.secondsPerRun = 0;
        SetKit(&kit_);
        SetStartupHooks(&board_);
        SetMachineLink(&machine_);
        // The speed optimisation has its own tests; here it runs only where a test asks.
        Profile().WriteInt("Preferences\\Optimiser", "NePasOptimiser", 1);
    }
    void TearDown() override
    {
        app_.reset();
        CloseWaitWindow();
        SetKit(nullptr);
        SetStartupHooks(nullptr);
        SetMachineLink(nullptr);
        SetRunThreadEnder(nullptr);
        fs::remove_all(dir_);
    }
    static platform::Profile& Profile()
    {
        static platform::Profile* p = nullptr;
        delete p;
        p = new platform::Profile("Rastor");
        return *p;
    }
    // Starts the program and lets the connection handler run.
    void Start()
    {
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ASSERT_TRUE(app_->InitInstance());
        ui::testing::ProcessEvents();
        // The one-shot timer after the connection gives the view its controls (a second later).
        ASSERT_TRUE(ViewTimerActive(1));
        OnViewTimer(View(), 1);
        EXPECT_FALSE(ViewTimerActive(1));
    }
    // Rastor started on `file`, as the user does from the file's icon: the connection loads it.
    void StartOn(const std::string& file)
    {
        app_.reset();
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor", file});
        ASSERT_TRUE(app_->InitInstance());
        ui::testing::ProcessEvents();
        if (ViewTimerActive(1))
            OnViewTimer(View(), 1);
        ui::testing::ProcessEvents();
    }
    CModulePilotageView& View() { return *app_->MainView(); }
    CMainForm& Form() { return View().Form(); }
    bool Enabled(unsigned id) { return Form().GetDlgItem(id).IsWindowEnabled(); }
    // A click on a button of the form, as the user's.
    void Click(unsigned id)
    {
        ASSERT_EQ(ui::testing::ClickButton(Form().GetDlgItem(id)), "");
    }
    // "&Charger" clicked, the file dialog answering `file`, the one box of the load expected.
    void Charge(const std::string& file, const std::string& shown)
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox().Expect(shown);
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
    }
    // The same for a load that shows exactly one box, whatever it says: its text in `shown`.
    void ChargeOneBox(const std::string& file, std::string& shown)
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox();
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), 1u);
        shown = script.Messages()[0].text;
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path p = dir_ / "files" / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p.string();
    }
    std::string WriteText(const std::string& name, const std::string& text)
    {
        return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string DataFile(const std::string& name) const
    {
        return (dir_ / "data" / "zephan" / "Rastor" / name).string();
    }
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Tool 3 defined, a stock 100 x 60 x 20 with the origin on top, a speed, three feed moves.
    // With a feed (mm/min), the moves are timed: 0 s for the first (from a place not known
    // yet), then 7, 40 and 30 mm at that feed.
    static std::vector<uint8_t> SamplePcb(bool withSpeed = true, float feed = 0)
    {
        control::PcbWriter w;
        control::PcbStockDef stock;
        stock.sizeX = 100, stock.sizeY = 60, stock.sizeZ = 20;
        w.StockDefinition(stock);
        control::PcbToolDef t;
        t.number = 3, t.diameter = 6, t.cuttingHeight = 20, t.usableHeight = 40, t.name = "Fraise 6";
        w.ToolDefinition(t);
        if (withSpeed)
            w.SpindleSpeed(18000);
        w.ToolChange(3);
        if (feed > 0)
            w.Feed(feed);
        w.Rapid(PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(PcbPointRecord::OnlyZ(-2));
        w.Linear(PcbPointRecord::Xy(50, 10));
        w.Linear(PcbPointRecord::Xy(50, 40));
        w.End();
        return w.TakeBytes();
    }

    fs::path dir_;
    KitCalls kit_;
    BoardStart board_;
    MachineStandIn machine_;
    std::unique_ptr<CModulePilotageApp> app_;
};

}  // namespace rastor::testing
