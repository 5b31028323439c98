// Every window of Rastor with a ranged number field, each opened the operator's way (its menu
// command, its button, its key, the load that asks for it) with each of its numbers stored at
// the edges of its range and one past each: validated without a change, the window closes,
// nothing is refused and every number is kept exactly as it was stored. A settings window's
// numbers are also stored in the settings file, which the untouched OK leaves as it was.
//
// The rows are checked against the windows the sources declare with a ranged number field, so
// that a new one fails here until it has its row.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "RastorLoadFixture.h"
#include "ShippedMachineRun.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardConnection.h"
#include "control/core/BoardState.h"
#include "platform/ui/Dialog.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/platform/ui/DeclaredWindows.h"
#include "tests/platform/ui/StoredEdges.h"

namespace rastor::testing {
namespace {

using ui::testing::BoundNumber;
using ui::testing::Exchange;
using ui::testing::Script;
using Act = std::function<void(Script::DialogStep&)>;

// Where Rastor runs for a row: on a machine stood in for (the board, or an older controller's
// shipped machine on a line that leads nowhere), or on an emulated machine of each family.
enum class Place { Board, Framed, Isel, EmulatedFramed, EmulatedIsel, EmulatedBoard };

// How the operator reaches the window.
enum class Way {
    Menu,          // a menu command (after the parameter password when `password`), then a button of
                   // the window it opens when `button`
    MaintenanceKey,   // Ctrl let go, then Page Up over the main view
    Load,          // "Charger" with a file that gives no spindle speed, the program setting it
    ViewButton,    // a button of the main view
};

struct Row {
    const char* window;   // the class name
    const char* title;
    Place place;
    Way way;
    unsigned command = 0;   // menu command or main view button
    bool password = false;
    unsigned parent = 0;    // the window whose button opens it (0: none)
    unsigned button = 0;
    unsigned dialog = 0;
    unsigned ok = ui::IDOK;          // the button that validates it
    bool staysOpen = false;          // its OK acts and the window stays (then closed by `close`)
    unsigned close = ui::IDCANCEL;
    bool settings = false;           // it saves its numbers to Rastor's settings
    std::set<unsigned> unsaved = {}; // numbers of a settings window it does not save
    // Settings that put every number of the window in service (boxes ticked as stored).
    std::vector<std::pair<const char*, const char*>> inService = {};
    // Its OK takes no field: the window lives on, its members are read once it is closed.
    bool readAfterClose = false;
    // Its fields show no stored value (test values typed afresh at each opening).
    bool nothingStored = false;
    // Values found in settings files beyond the ranges, stored together.
    struct Stored {
        const char* section;
        const char* value;
        int number;
    };
    std::vector<Stored> stored = {};
    // Fields whose top is the most their member can hold (a reduction in 32-bit millionths).
    std::set<unsigned> topIsTheLimit = {};
    // Numbers the run's own rule checks at OK (which inputs a controller has), with a table of
    // their own: not stored at the edges here.
    std::set<unsigned> ruled = {};
    // Values those numbers hold meanwhile: ones the run can use.
    std::vector<Stored> seeded = {};
    // A stored value no machine can use, left as shown: refused naming its field, nothing
    // written. Given the field's range as the window shows it.
    std::function<bool(unsigned id, double v, double min, double max)> unusable = {};
    // Fields whose range comes from other values of the window (a travel the board counts at
    // the axis's steps): in the settings file, each is stored alone.
    std::set<unsigned> dependent = {};
};

constexpr const char* kModes = "Preferences\\ModeUsinage";
// 1500 repetitions, an offset of -12000 mm. (The inputs and outputs in service follow the run's
// rule, refused at OK when the run could not use them.)
const std::vector<Row::Stored> kModesBeyond = {
    {kModes, "NbRepetition", 1500}, {kModes, "Xoffset", -12000}, {kModes, "Yoffset", 12000},
};
const std::set<unsigned> kModeInputs = {1365, 1459, 1367, 1368, 1461, 1372};
// Inputs and outputs every controller has; the board's cycle inputs are key codes.
const std::vector<Row::Stored> kModeInputsUsed = {
    {kModes, "EntreeLance", 1},   {kModes, "EntreeStoppe", 1},   {kModes, "EntreeBridage", 1},
    {kModes, "EntreeDebridage", 1}, {kModes, "SortieBridage", 1}, {kModes, "SortieDebridage", 1},
};
const std::vector<Row::Stored> kBoardModeInputsUsed = {
    {kModes, "EntreeLance", 16},  {kModes, "EntreeStoppe", 32},  {kModes, "EntreeBridage", 1},
    {kModes, "EntreeDebridage", 1}, {kModes, "SortieBridage", 1}, {kModes, "SortieDebridage", 1},
};
const std::vector<std::pair<const char*, const char*>> kEveryMode = {
    {kModes, "StartStopActif"},       {kModes, "BridageActif"},      {kModes, "EntreeBridageActif"},
    {kModes, "EntreeDebridageActif"}, {kModes, "SortieBridageActif"}, {kModes, "SortieDebridageActif"},
    {kModes, "RepeterUsinage"},       {kModes, "DuplicationActif"},  {kModes, "DuplicationX"},
    {kModes, "DuplicationY"},
};

// The board parameters' reductions: after the ten boxes and nineteen other values; its travels
// after sixteen.
constexpr unsigned kReductionX = IDC_BP_FIRST + 10 + 19;
constexpr unsigned kTravelX = IDC_BP_FIRST + 10 + 16;
bool IsTravel(unsigned id) { return id >= kTravelX && id < kTravelX + 3; }
// A reduction, an acceleration, a speed, a step or a travel of none or below (those whose range
// starts above 0), and a travel past what the board counts (its range's top).
// The probe's speed: held to what Z can make by its own table (the board parameters' tests).
constexpr unsigned kProbeSpeed = IDC_BP_FIRST + 10 + 2;
bool NoBoardCanUse(unsigned id, double v, double min, double max)
{
    return (min > 0 && v < min) || (IsTravel(id) && v > max);
}

const Row kRows[] = {
    // On the board.
    {.window = "CChangeurOutils", .title = "Changeur d'outil", .place = Place::Board, .way = Way::Menu,
     .command = ID_TOOL_CHANGER_SETTINGS, .password = true, .dialog = IDD_TOOL_CHANGER, .settings = true},
    {.window = "CBroche", .title = "Broche", .place = Place::Board, .way = Way::Menu,
     .command = ID_TOOL_CHANGER_SETTINGS, .password = true, .parent = IDD_TOOL_CHANGER, .button = IDC_TC_MODIFY,
     .dialog = IDD_SPINDLE, .settings = true},
    {.window = "CConfigCN", .title = "Paramètres de la carte", .place = Place::Board, .way = Way::Menu,
     .command = ID_MACHINE_PARAMETERS, .password = true, .dialog = IDD_BOARD_PARAMETERS, .settings = true,
     .topIsTheLimit = {kReductionX, kReductionX + 1, kReductionX + 2}, .ruled = {kProbeSpeed},
     .unusable = NoBoardCanUse, .dependent = {kTravelX, kTravelX + 1, kTravelX + 2}},
    // Its values reach the window through the board's state, read from the file at connection.
    {.window = "CParamManivelle", .title = "Paramètres de la manivelle", .place = Place::Board, .way = Way::Menu,
     .command = ID_MACHINE_PARAMETERS, .password = true, .parent = IDD_BOARD_PARAMETERS,
     .button = IDC_BP_HANDWHEEL, .dialog = IDD_HANDWHEEL_SETTINGS, .settings = true},
    {.window = "CParamPositions", .title = "Parking", .place = Place::Board, .way = Way::Menu,
     .command = ID_MACHINE_PARAMETERS, .password = true, .parent = IDD_BOARD_PARAMETERS, .button = IDC_BP_PARKING,
     .dialog = IDD_PARKING, .settings = true},
    // The machining modes' inputs and outputs follow the controller in force: one row for each.
    {.window = "CUsinageAuto", .title = "Mode d'usinage (carte)", .place = Place::Board, .way = Way::Menu,
     .command = ID_MACHINING_MODES, .dialog = IDD_MACHINING_MODES, .settings = true, .inService = kEveryMode, .stored = kModesBeyond, .ruled = kModeInputs, .seeded = kBoardModeInputsUsed},
    // The maintenance panel saves its measurement settings, not its count of cycles.
    {.window = "CPupitreTVK1", .title = "Pupitre TVK", .place = Place::Board, .way = Way::MaintenanceKey,
     .dialog = IDD_BOARD_PANEL, .settings = true, .unsaved = {IDC_BP_CYCLES}},
    // "OK" installs the tool and the window stays: the changer in service, the machine not
    // ready, so that nothing moves.
    {.window = "CChangementOutil", .title = "Changement d'outil", .place = Place::Board, .way = Way::Menu,
     .command = ID_CHANGE_TOOL, .dialog = IDD_TOOL_CHANGE, .ok = IDC_INSTALL_TOOL, .staysOpen = true,
     .close = IDC_TOOL_CHANGE_EXIT, .inService = {{"Preferences\\ChangeurOutil", "Actif"}}},
    {.window = "CVitesseBroche", .title = "Vitesse de broche", .place = Place::Board, .way = Way::Load,
     .dialog = IDD_SPINDLE_SPEED},
    // On the older controllers' shipped machines.
    {.window = "CUsinageAuto", .title = "Mode d'usinage (EMUL3X)", .place = Place::Framed, .way = Way::Menu,
     .command = ID_MACHINING_MODES, .dialog = IDD_MACHINING_MODES, .settings = true, .inService = kEveryMode, .stored = kModesBeyond, .ruled = kModeInputs, .seeded = kModeInputsUsed},
    {.window = "CDialogueTVK1", .title = "Console", .place = Place::Framed, .way = Way::MaintenanceKey,
     .dialog = IDD_BOARD_CONSOLE, .nothingStored = true},
    {.window = "CUsinageAuto", .title = "Mode d'usinage (EMULISEL)", .place = Place::Isel, .way = Way::Menu,
     .command = ID_MACHINING_MODES, .dialog = IDD_MACHINING_MODES, .settings = true, .inService = kEveryMode, .stored = kModesBeyond, .ruled = kModeInputs, .seeded = kModeInputsUsed},
    // On the emulated machines: the dashboard, whose ranges are the machine's travel set once it
    // is open, and the run window.
    {.window = "CTableauBord", .title = "Tableau de bord (carte)", .place = Place::EmulatedBoard,
     .way = Way::ViewButton, .command = IDC_MACHINE, .dialog = IDD_DASHBOARD},
    {.window = "CContSimul", .title = "Simulation (carte)", .place = Place::EmulatedBoard, .way = Way::ViewButton,
     .command = IDC_SIMULATOR, .dialog = IDD_RUN_WINDOW, .ok = IDC_RUN_OK, .readAfterClose = true},
    {.window = "CTableauBord", .title = "Tableau de bord (EMUL3X)", .place = Place::EmulatedFramed,
     .way = Way::ViewButton, .command = IDC_MACHINE, .dialog = IDD_DASHBOARD},
    {.window = "CContSimul", .title = "Simulation (EMUL3X)", .place = Place::EmulatedFramed, .way = Way::ViewButton,
     .command = IDC_SIMULATOR, .dialog = IDD_RUN_WINDOW, .ok = IDC_RUN_OK, .readAfterClose = true},
    {.window = "CTableauBord", .title = "Tableau de bord (EMULISEL)", .place = Place::EmulatedIsel,
     .way = Way::ViewButton, .command = IDC_MACHINE, .dialog = IDD_DASHBOARD},
};

// The number a field's edge stands for: 0 its bottom, 1 one past it, 2 its top, 3 one past it;
// none for an end the range does not have, or a whole number an int member cannot hold.
std::optional<double> EdgeValue(const BoundNumber& f, int edge)
{
    if (!f.hasRange)
        return std::nullopt;
    const double end = edge < 2 ? f.min : f.max;
    if (std::isinf(end))
        return std::nullopt;
    // One past: a whole step, or a tenth of the range for a field less than one wide.
    const double step = f.whole || f.max - f.min >= 1 ? 1 : (f.max - f.min) / 10;
    const double v = edge == 1 ? end - step : edge == 3 ? end + step : end;
    if (f.whole && (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()))
        return std::nullopt;
    return v;
}

// What the window holds: as the member reads, within a float member's precision.
bool Holds(double held, double v)
{
    return held == v || std::fabs(held - v) <= 1e-6 * std::max(1.0, std::fabs(v));
}

class EveryWindowNumbers : public RastorLoad {
protected:
    void TearDown() override
    {
        StopEmulated();
        RastorLoad::TearDown();
    }

    // Rastor started where the row wants it (kept when it already runs there).
    void StartAt(Place place)
    {
        if (place_ == place && (app_ != nullptr || emulatedApp_ != nullptr))
            return;
        StopEmulated();
        app_.reset();
        CloseWaitWindow();
        testing::ResetStartFlags();
        testing::ResetSharedDriverState();
        place_ = place;
        switch (place) {
        case Place::Board:
        case Place::Framed:
        case Place::Isel:
            SetKit(&kit_);
            SetStartupHooks(&board_);
            SetMachineLink(&machine_);
            if (place == Place::Board)
                Profile().WriteInt("Preferences\\Machine", "ModeleInstalle", 0);
            else
                testing::InstallShippedMachine(dir_, place == Place::Framed ? "EMUL3X" : "EMULISEL",
                                               (dir_ / "no-port").string());
            Start();
            ASSERT_EQ(Flags().boardConnected, place == Place::Board);
            return;
        case Place::EmulatedFramed:
        case Place::EmulatedIsel:
        case Place::EmulatedBoard:
            StartEmulated(place == Place::EmulatedFramed ? Family::Framed
                          : place == Place::EmulatedIsel ? Family::Isel
                                                         : Family::Board);
            return;
        }
    }
    // As scripts/run-rastor starts Rastor on an emulated machine.
    void StartEmulated(Family family)
    {
        SetMachineLink(nullptr);
        testing::ResetForARun(&kit_);
        control::board::ResetBoardState();
        control::board::BoardTiming() = control::board::BoardTimings{};
        emulated_ = std::make_unique<EmulatedMachine>(family);
        ASSERT_TRUE(emulated_->Start());
        if (family == Family::Board) {
            Profile().WriteInt("Preferences\\Machine", "VerifMod", 0);
            Profile().WriteInt("Preferences\\Machine", "ModeleInstalle", 0);
            Profile().WriteInt("Preferences\\Com", "PortCom", 1);
            std::filesystem::create_directories(dir_ / "data" / "zephan" / "Rastor" / "PILOTE");
            emulatedApp_ = testing::StartRastorOnTheBoard(emulated_->DevicePath(), dir_);
            ASSERT_NE(emulatedApp_, nullptr);
            testing::Pump(300);
            return;
        }
        testing::InstallShippedMachine(dir_, family == Family::Framed ? "EMUL3X" : "EMULISEL", emulated_->DevicePath());
        ASSERT_NO_FATAL_FAILURE(testing::StartRastorOnTheController(emulatedApp_));
        testing::Pump(1500);   // the connection's one-second timer gives the view its controls
    }
    void StopEmulated()
    {
        if (emulatedApp_ != nullptr) {
            if (TableauBord().IsOpen())
                TableauBord().OnCancel();
            TableauBord().DestroyWindow();
            if (Flags().boardConnected)
                testing::StopRastorOnTheBoard(emulatedApp_);
            testing::EndRastor(emulatedApp_);
        }
        emulated_.reset();
    }
    CModulePilotageApp& App() { return emulatedApp_ != nullptr ? *emulatedApp_ : *app_; }

    // Opens the row's window the operator's way; `act` acts in it.
    void Open(const Row& row, Script& script, const Act& act)
    {
        if (row.way == Way::Menu && row.password)
            script.OnDialog(IDD_PASSWORD).Set(IDC_PASSWORD, "rabot").Press(ui::IDOK);
        if (row.parent != 0)
            script.OnDialog(row.parent).Click(row.button).Press(ui::IDCANCEL);
        std::string file;
        if (row.way == Way::Load) {
            // The program loaded before goes first ("Arrêt et déchargement"), as "Charger" is
            // greyed while one is loaded.
            if (!Loaded().machiningFilePath.empty()) {
                Script unload;   // what the unload may tell is no part of the row
                QAbstractButton* stop = testing::LiveButton(App(), IDC_STOP_RUN);
                ASSERT_NE(stop, nullptr);
                stop->click();
            }
            file = Write("sans-vitesse.pcb", SamplePcb(false));
            script.OnFileDialog().Choose(file);
        }
        // On an emulated machine, a homing asked first is made; what the machine then says is
        // read on.
        if (emulatedApp_ != nullptr)
            script.OnAnyMessageBox([](const std::string&, unsigned) { return int(ui::IDOK); });
        act(script.OnDialog(row.dialog));
        if (row.way == Way::Load)
            script.OnMessageBox().Expect("Veuillez placer l'outil numéro 3 : Fraise 6.");
        switch (row.way) {
        case Way::Menu:
            ASSERT_TRUE(App().GetMainFrame()->InvokeMenuItem(row.command));
            break;
        case Way::MaintenanceKey: {
            const ui::Control form(App().MainView()->Form().Widget());
            EXPECT_FALSE(App().PreTranslateKeyUp(ui::KeyMessage{form, 0x11, 0, false}));
            EXPECT_TRUE(App().PreTranslateMessage(ui::KeyMessage{form, 0x21, 0, false}));
            break;
        }
        case Way::Load:
        case Way::ViewButton: {
            QAbstractButton* button = testing::LiveButton(App(), row.way == Way::Load ? IDC_LOAD : row.command);
            ASSERT_NE(button, nullptr);
            button->click();
            break;
        }
        }
    }

    // OK pressed untouched; true when the window stayed open (it is then closed).
    bool StaysOnOK(const Row& row, Script& script)
    {
        bool stayed = false;
        Open(row, script, [&](Script::DialogStep& step) {
            step.Press(int(row.ok)).Look([&stayed](QWidget*) { stayed = true; }).Press(int(row.close));
        });
        return stayed;
    }

    // The members of the row's window stored at each edge of their ranges as the window is
    // about to show them; the window validated untouched keeps every one exactly.
    void ExpectMembersAtTheEdgesKept(const Row& row)
    {
        const std::string file = Profile().FilePath();
        const std::string start = ui::testing::edges::FileBytes(file);
        // The window as it opens: its number members and ranges (a range set once it is open
        // included) and which fields the operator can change.
        std::vector<BoundNumber> bound;
        std::map<unsigned, ui::testing::NumberField> shown;
        {
            ui::testing::OnNumberMembers([&](Exchange when, ui::Dialog& window, const std::vector<BoundNumber>& fields) {
                if (when == Exchange::BeforeShown && window.Id() == row.dialog && bound.empty())
                    bound = fields;
            });
            Script look;
            Open(row, look, [&](Script::DialogStep& step) {
                step.Look([&](QWidget* w) {
                        for (const ui::testing::NumberField& f : ui::testing::NumberFields(w))
                            shown[f.id] = f;
                    })
                    .Press(int(row.close));
            });
            ui::testing::OnNumberMembers({});
            ASSERT_TRUE(look.Done()) << look.Report();
        }
        for (BoundNumber& b : bound)
            if (const auto f = shown.find(b.id); f != shown.end() && f->second.hasRange) {
                b.hasRange = true;
                b.min = f->second.min;
                b.max = f->second.max;
            }
        // A field whose use refuses some stored values needs its row to say which.
        for (const BoundNumber& b : bound)
            EXPECT_TRUE(!b.keptOnlyIfUsable || row.unusable) << b.name << ": a field kept only when usable has no rule here";
        const auto unusable = [&row](const BoundNumber& b, double v) {
            return b.keptOnlyIfUsable && row.unusable && row.unusable(b.id, v, b.min, b.max);
        };
        for (int edge = 0; edge < 4; ++edge) {
            // Each edge from the settings the window first showed: what an OK wrote goes (a
            // travel's range follows the steps stored when the window opens).
            std::ofstream(file, std::ios::binary | std::ios::trunc) << start;
            control::board::LoadBoardStateFromSettings();
            std::map<unsigned, double> stored, kept;
            std::string trace;
            std::vector<std::pair<const BoundNumber*, double>> alone;
            ui::testing::OnNumberMembers([&](Exchange when, ui::Dialog& window, const std::vector<BoundNumber>& fields) {
                if (window.Id() != row.dialog)
                    return;   // the window that opens it
                if (when == Exchange::Saved) {
                    for (const BoundNumber& f : fields)
                        if (stored.count(f.id) != 0)
                            kept[f.id] = f.get();
                    return;
                }
                if (!kept.empty())
                    return;   // the window shown again after its OK
                stored.clear();
                trace.clear();
                for (const BoundNumber& f : fields) {
                    const auto it = std::find_if(bound.begin(), bound.end(), [&f](const BoundNumber& b) { return b.id == f.id; });
                    if (it == bound.end())
                        continue;
                    const std::optional<double> v = EdgeValue(*it, edge);
                    if (!v || row.ruled.count(f.id) != 0)
                        continue;
                    if (unusable(*it, *v)) {
                        if (std::none_of(alone.begin(), alone.end(), [&](const auto& a) { return a.first == &*it; }))
                            alone.emplace_back(&*it, *v);
                        continue;
                    }
                    f.set(*v);
                    // A field that shows no stored value whatever the window holds (a test
                    // value typed afresh each time) has no member to keep.
                    if (std::isnan(f.get()))
                        continue;
                    // Past an end that is the member's own limit there is nothing to store.
                    if (edge == 3 && row.topIsTheLimit.count(f.id) != 0 && !Holds(f.get(), *v))
                        continue;
                    EXPECT_TRUE(Holds(f.get(), *v))
                        << row.title << " / " << f.name << ": " << ui::NumberText(*v) << " cannot be stored, holds "
                        << f.get();
                    stored[f.id] = f.get();
                    trace += " " + f.name + "=" + ui::NumberText(f.get());
                }
            });
            Script script;
            const bool stayed = StaysOnOK(row, script);
            ui::testing::OnNumberMembers({});
            if (row.readAfterClose)
                for (const BoundNumber& f : bound)
                    if (stored.count(f.id) != 0)
                        kept[f.id] = f.get();
            SCOPED_TRACE(std::string(row.title) + " edge " + std::to_string(edge) + ":" + trace);
            EXPECT_EQ(stored.empty(), row.nothingStored);
            EXPECT_EQ(stayed, row.staysOpen) << script.Report();
            EXPECT_TRUE(script.Errors().empty()) << script.Report();
            for (const ui::testing::ShownMessage& m : script.Messages()) {
                EXPECT_NE(m.text.rfind("Champ", 0), 0u) << m.text;
                EXPECT_EQ(m.text.find("Fenêtre « "), std::string::npos) << m.text;
            }
            for (const auto& [id, v] : stored) {
                const auto k = kept.find(id);
                ASSERT_NE(k, kept.end()) << "field " << id << " not taken by OK";
                EXPECT_EQ(k->second, v) << "field " << id;
            }
            // Each value no machine can use, stored alone: refused naming its field, nothing
            // taken, nothing written.
            for (const auto& [field, v] : alone) {
                SCOPED_TRACE(field->name + " stored alone at " + ui::NumberText(v));
                const std::string before = ui::testing::edges::FileBytes(file);
                bool taken = false, set = false;
                ui::testing::OnNumberMembers([&](Exchange when, ui::Dialog& window, const std::vector<BoundNumber>& fields) {
                    if (window.Id() != row.dialog)
                        return;
                    if (when == Exchange::Saved) {
                        taken = true;
                        return;
                    }
                    for (const BoundNumber& f : fields)
                        if (f.id == field->id) {
                            f.set(v);
                            set = true;
                        }
                });
                Script script;
                const bool stayed = StaysOnOK(row, script);
                ui::testing::OnNumberMembers({});
                EXPECT_TRUE(set);
                EXPECT_TRUE(stayed) << script.Report();
                EXPECT_FALSE(taken);
                ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
                EXPECT_EQ(script.Messages()[0].text.rfind("Champ « " + field->name + " » :", 0), 0u)
                    << script.Messages()[0].text;
                EXPECT_EQ(ui::testing::edges::FileBytes(file), before);
            }
        }
        // What the OKs wrote goes, for the rows after this one.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << start;
        control::board::LoadBoardStateFromSettings();
    }

    std::unique_ptr<EmulatedMachine> emulated_;
    std::unique_ptr<CModulePilotageApp> emulatedApp_;
    std::optional<Place> place_;
};

// One row per window the sources declare with a ranged number field, and none for another.
TEST_F(EveryWindowNumbers, EveryWindowWithARangedNumberHasARow)
{
    std::set<std::string> rows;
    for (const Row& row : kRows)
        rows.insert(row.window);
    const std::set<std::string> declared = ui::testing::declared::WindowsWithRangedNumbers({"control", "faoconvert"});
    for (const std::string& name : declared)
        EXPECT_EQ(rows.count(name), 1u) << name << " has a ranged number field and no row";
    for (const std::string& name : rows)
        EXPECT_EQ(declared.count(name), 1u) << name << " has a row but no ranged number field";
}

TEST_F(EveryWindowNumbers, EveryNumberStoredAtTheEdgesOfItsRangeIsKeptByAnUnchangedOK)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.title);
        ASSERT_NO_FATAL_FAILURE(StartAt(row.place));
        for (const auto& [section, value] : row.inService)
            Profile().WriteInt(section, value, 1);
        for (const Row::Stored& v : row.seeded)
            Profile().WriteInt(v.section, v.value, v.number);
        Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", row.way == Way::Load ? 1 : 0);
        machine_.ready = !row.staysOpen;
        ExpectMembersAtTheEdgesKept(row);
        machine_.ready = true;
        for (const auto& [section, value] : row.inService)
            if (!row.settings)
                Profile().WriteInt(section, value, 0);
        if (!row.settings)
            continue;
        // Stored in the settings file, the same edges leave the file as it was.
        platform::Profile settings("Rastor");
        std::set<unsigned> notStored = row.unsaved;
        notStored.insert(row.ruled.begin(), row.ruled.end());
        ui::testing::edges::ExpectStoredEdgesKept(
            settings, row.title,
            [&](Script& script, const Act& act) { Open(row, script, act); },
            [] { control::board::LoadBoardStateFromSettings(); }, notStored,
            [&row](const ui::testing::NumberField& f, double v) -> std::optional<bool> {
                const bool refused = row.unusable && row.unusable(f.id, v, f.min, f.max);
                if (refused || row.dependent.count(f.id) != 0)
                    return refused;
                return std::nullopt;
            });
        if (row.stored.empty())
            continue;
        for (const Row::Stored& v : row.stored)
            Profile().WriteInt(v.section, v.value, v.number);
        const std::string before = ui::testing::edges::FileBytes(Profile().FilePath());
        Script script;
        EXPECT_FALSE(StaysOnOK(row, script)) << script.Report();
        for (const ui::testing::ShownMessage& m : script.Messages())
            EXPECT_NE(m.text.rfind("Champ", 0), 0u) << m.text;
        EXPECT_EQ(ui::testing::edges::FileBytes(Profile().FilePath()), before);
    }
}

}  // namespace
}  // namespace rastor::testing
