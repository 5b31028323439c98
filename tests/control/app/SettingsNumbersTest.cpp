// Every number of Rastor's settings windows, opened as the operator opens them: a text that is
// not a number of the field's range is refused with a message naming the field, and nothing is
// written; every number of its range, typed with a point or a comma, and every value a stored
// file may hold, is taken and stored as that number; a field the operator cannot change never
// holds the window back.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "RastorLoadFixture.h"
#include "ShippedMachineRun.h"
#include "platform/ui/Dialog.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"

namespace rastor::testing {
namespace {

struct Window {
    const char* name;
    unsigned command;   // the menu command that opens it (or its parent)
    bool password;
    unsigned parent;    // the window whose button opens it; 0: the command opens it
    unsigned button;
    unsigned dialog;
    // Boxes the operator ticks so that every number of the window can be typed.
    std::vector<unsigned> boxes;
};

const Window kWindows[] = {
    {"Changeur d'outil", ID_TOOL_CHANGER_SETTINGS, true, 0, 0, IDD_TOOL_CHANGER, {}},
    {"Broche", ID_TOOL_CHANGER_SETTINGS, true, IDD_TOOL_CHANGER, IDC_TC_MODIFY, IDD_SPINDLE, {}},
    {"Paramètres de la carte", ID_MACHINE_PARAMETERS, true, 0, 0, IDD_BOARD_PARAMETERS, {}},
    {"Paramètres de la manivelle", ID_MACHINE_PARAMETERS, true, IDD_BOARD_PARAMETERS, IDC_BP_HANDWHEEL,
     IDD_HANDWHEEL_SETTINGS, {}},
    {"Parking", ID_MACHINE_PARAMETERS, true, IDD_BOARD_PARAMETERS, IDC_BP_PARKING, IDD_PARKING, {}},
    {"Mode d'usinage", ID_MACHINING_MODES, false, 0, 0, 329,
     {1364, 1366, 1371, 1373, 1375, 1376, 1369, 1370, 1464, 1465}},
};

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Window* Named(const std::string& name)
{
    for (const Window& w : kWindows)
        if (name == w.name)
            return &w;
    return nullptr;
}

// The name a window gives the field of an input or output number.
std::string FieldLabel(const std::string& value)
{
    const std::pair<const char*, const char*> labels[] = {
        {"EntChangOuv", "Cône : entrée Ouvert (0 = ignorée)"}, {"SorChangeur", "Cône : sortie Ouvrir (0 = ignorée)"},
        {"EntreeBridage", "Entrée de bridage"},                  {"SortieBridage", "Sortie de bridage"},
        {"SortieDebridage", "Sortie de débridage"},
    };
    for (const auto& [entry, label] : labels)
        if (value == entry)
            return label;
    return value;
}

class SettingsNumbers : public RastorLoad {
protected:
    // Opens the window as the operator does; `typing` acts in it. `tick`: the window's boxes
    // are ticked first.
    void Open(const Window& w, const std::function<void(ui::testing::Script::DialogStep&)>& typing,
              ui::testing::Script& script, bool tick = true)
    {
        if (w.password)
            script.OnDialog(IDD_PASSWORD).Set(IDC_PASSWORD, "rabot").Press(ui::IDOK);
        if (w.parent != 0)
            script.OnDialog(w.parent).Click(w.button).Press(ui::IDCANCEL);
        // The boxes put the machining modes' inputs and outputs in use: those not stored yet
        // (0 by default: none fitted) are given ones the next run can use.
        if (tick && w.dialog == 329) {
            const bool board = Flags().boardConnected;
            for (const auto& [value, number] : {std::pair{"EntreeLance", board ? 16 : 1}, {"EntreeStoppe", board ? 32 : 1},
                                                {"EntreeBridage", 1}, {"EntreeDebridage", 1},
                                                {"SortieBridage", 1}, {"SortieDebridage", 1}})
                if (!Profile().HasValue("Preferences\\ModeUsinage", value))
                    Profile().WriteInt("Preferences\\ModeUsinage", value, number);
        }
        ui::testing::Script::DialogStep& step = script.OnDialog(w.dialog);
        for (unsigned box : tick ? w.boxes : std::vector<unsigned>{})
            step.Check(box, 1);
        typing(step);
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(w.command));
    }
    // OK pressed at once in the window named `name`: true when the window stayed open (it is
    // then cancelled).
    bool StaysOnOK(const std::string& name, ui::testing::Script& script, bool tick = true)
    {
        const Window* w = Named(name);
        EXPECT_NE(w, nullptr) << name;
        if (w == nullptr)
            return false;
        bool stayed = false;
        Open(*w, [&](ui::testing::Script::DialogStep& step) {
            step.Press(ui::IDOK).Look([&stayed](QWidget*) { stayed = true; }).Press(ui::IDCANCEL);
        }, script, tick);
        return stayed;
    }
    // Rastor started again on the shipped machine of a controller (0 framed, 1 Isel) or on the
    // board (2).
    void StartAgainOn(int family)
    {
        app_.reset();
        CloseWaitWindow();
        testing::ResetStartFlags();
        testing::ResetSharedDriverState();
        if (family == 2)
            Profile().WriteInt("Preferences\\Machine", "ModeleInstalle", 0);
        else
            testing::InstallShippedMachine(dir_, family == 0 ? "EMUL3X" : "EMULISEL", (dir_ / "no-port").string());
        Start();
        ASSERT_EQ(Flags().boardConnected, family == 2);
    }
    static void ExpectNoFieldRefused(const ui::testing::Script& script)
    {
        for (const ui::testing::ShownMessage& m : script.Messages())
            EXPECT_NE(m.text.rfind("Champ", 0), 0u) << m.text;
    }
};

TEST_F(SettingsNumbers, EveryNumberTakesOnlyAWholeNumberOfItsRange)
{
    Start();
    const std::string file = Profile().FilePath();
    for (const Window& w : kWindows) {
        std::vector<ui::testing::NumberField> fields;
        std::map<unsigned, std::string> shown;
        {
            ui::testing::Script look;
            Open(w, [&](ui::testing::Script::DialogStep& step) {
                step.Look([&](QWidget* window) {
                        fields = ui::testing::NumberFields(window);
                        for (const ui::testing::NumberField& f : fields)
                            shown[f.id] = ui::testing::FindControl(window, f.id).GetWindowText();
                    })
                    .Press(ui::IDCANCEL);
            }, look);
            ASSERT_TRUE(look.Done()) << w.name << look.Report();
        }
        ASSERT_FALSE(fields.empty()) << w.name;
        // Every field in turn takes each refused text, OK pressed after each, then gets its
        // value back; the window is then cancelled.
        struct Typed {
            std::string where, name, text;
        };
        std::vector<Typed> typed;
        std::vector<unsigned> signedFields;
        for (const ui::testing::NumberField& f : fields) {
            if (!f.enabled)
                continue;   // shown only: the operator cannot type there
            const std::string where = std::string(w.name) + " / " + f.name;
            EXPECT_FALSE(f.name.empty()) << w.name << " field " << f.id;
            EXPECT_TRUE(f.hasRange) << where;
            if (f.min <= -1 && -1 <= f.max)
                signedFields.push_back(f.id);
            for (const std::string& text : ui::testing::TextsRefusedBy(f))
                typed.push_back({where, f.name, text});
        }
        const std::string before = FileText(file);
        ui::testing::Script script;
        Open(w, [&](ui::testing::Script::DialogStep& step) {
            size_t at = 0;
            for (const ui::testing::NumberField& f : fields) {
                if (!f.enabled)
                    continue;
                const std::string where = std::string(w.name) + " / " + f.name;
                for (; at < typed.size() && typed[at].where == where; ++at)
                    step.Set(f.id, typed[at].text).Press(ui::IDOK);
                step.Set(f.id, shown[f.id]);
            }
            step.Press(ui::IDCANCEL);
        }, script);
        EXPECT_TRUE(script.Done()) << w.name << script.Report();
        ASSERT_EQ(script.Messages().size(), typed.size()) << w.name << script.Report();
        for (size_t i = 0; i < typed.size(); ++i)
            EXPECT_EQ(script.Messages()[i].text.rfind("Champ « " + typed[i].name + " » :\n", 0), 0u)
                << typed[i].where << " \"" << typed[i].text << "\": " << script.Messages()[i].text;
        EXPECT_EQ(FileText(file), before) << w.name;
        if (signedFields.empty())
            continue;
        // The signed fields take -1 as typed.
        ui::testing::Script accept;
        bool stayed = false;
        Open(w, [&](ui::testing::Script::DialogStep& step) {
            for (unsigned id : signedFields)
                step.Set(id, "-1");
            step.Press(ui::IDOK).Look([&stayed](QWidget*) { stayed = true; }).Press(ui::IDCANCEL);
        }, accept);
        EXPECT_FALSE(stayed) << w.name << " -1 refused" << accept.Report();
        for (const ui::testing::ShownMessage& m : accept.Messages())
            EXPECT_NE(m.text.rfind("Champ", 0), 0u) << w.name << ": " << m.text;
        EXPECT_NE(FileText(file), before) << w.name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
    }
}


// Every number of each window's range is taken: its ends, and for a field of any numbers a value
// typed with a comma and with a point; stored, it comes back as that number when the window
// opens again. Every field takes its k-th text at once, one OK per round.
TEST_F(SettingsNumbers, EveryNumberOfItsRangeIsTakenAndStoredAsThatNumber)
{
    Start();
    for (const Window& w : kWindows) {
        std::vector<ui::testing::NumberField> fields;
        {
            ui::testing::Script look;
            Open(w, [&](ui::testing::Script::DialogStep& step) {
                step.Look([&](QWidget* window) { fields = ui::testing::NumberFields(window); }).Press(ui::IDCANCEL);
            }, look);
            ASSERT_TRUE(look.Done()) << w.name << look.Report();
        }
        std::map<unsigned, std::vector<ui::testing::TakenText>> taken;
        size_t rounds = 0;
        for (const ui::testing::NumberField& f : fields)
            if (f.enabled) {
                taken[f.id] = ui::testing::TextsTakenBy(f);
                rounds = std::max(rounds, taken[f.id].size());
            }
        ASSERT_FALSE(taken.empty()) << w.name;
        // Each round from the settings the window first showed: a travel's range follows the
        // steps stored when the window opens.
        const std::string file = Profile().FilePath(), start = FileText(file);
        for (size_t k = 0; k < rounds; ++k) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << start;
            ui::testing::Script script;
            Open(w, [&](ui::testing::Script::DialogStep& step) {
                for (const auto& [id, texts] : taken)
                    step.Set(id, texts[std::min(k, texts.size() - 1)].text);
                step.Press(ui::IDOK);
            }, script);
            EXPECT_TRUE(script.Done()) << w.name << " round " << k << script.Report();
            for (const ui::testing::ShownMessage& m : script.Messages())
                EXPECT_NE(m.text.rfind("Champ", 0), 0u) << w.name << " round " << k << ": " << m.text;
            // Opened again (its boxes as stored), every field shows the number it took.
            ui::testing::Script again;
            std::map<unsigned, std::string> shown;
            Open(w, [&](ui::testing::Script::DialogStep& step) {
                step.Look([&](QWidget* window) {
                        for (const auto& [id, texts] : taken)
                            shown[id] = ui::testing::FindControl(window, id).GetWindowText();
                    })
                    .Press(ui::IDCANCEL);
            }, again, false);
            ASSERT_TRUE(again.Done()) << w.name << again.Report();
            for (const auto& [id, texts] : taken) {
                const ui::testing::TakenText& t = texts[std::min(k, texts.size() - 1)];
                double value = 0;
                EXPECT_TRUE(ui::ReadNumber(shown[id], &value)) << w.name << " " << id << " \"" << shown[id] << "\"";
                EXPECT_NEAR(value, t.value, 1e-9 * std::max(1.0, std::fabs(t.value)))
                    << w.name << " field " << id << " typed \"" << t.text << "\", shown \"" << shown[id] << "\"";
            }
        }
    }
}

// Values a stored file may hold that an older choice of range refused: the window opened and
// validated without a change keeps each as it was.
TEST_F(SettingsNumbers, StoredValuesAreKeptByAnUnchangedOK)
{
    Start();
    constexpr unsigned kBoardValue0 = IDC_BP_FIRST + 10;   // after the ten boxes
    const struct {
        const char* window;
        const char* section;
        const char* value;
        const char* text;   // a text value, or
        int number;         // a whole one
    } table[] = {
        // Speeds stored with decimals, a reduction of a millionth above one.
        {"Paramètres de la carte", "Preferences\\ParamTVK1", "Vmax", "37.5", 0},
        {"Paramètres de la carte", "Preferences\\ParamTVK1", "VSurCapteur", "12.25", 0},
        {"Paramètres de la carte", "Preferences\\ParamTVK1", "ReducNanoX", nullptr, 1000001},
        {"Paramètres de la carte", "Preferences\\ParamTVK1", "ReducNanoZ", nullptr, 2500000},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.window) + " " + row.value);
        if (row.text != nullptr)
            Profile().WriteString(row.section, row.value, row.text);
        else
            Profile().WriteInt(row.section, row.value, row.number);
        ui::testing::Script script;
        EXPECT_FALSE(StaysOnOK(row.window, script)) << script.Report();
        ExpectNoFieldRefused(script);
        if (row.text != nullptr)
            EXPECT_EQ(Profile().GetString(row.section, row.value, ""), row.text);
        else
            EXPECT_EQ(Profile().GetInt(row.section, row.value, -1), row.number);
    }
    // An emptied speed or reduction keeps its stored value; the others are written.
    Profile().WriteString("Preferences\\ParamTVK1", "VPOM", "650");
    Profile().WriteInt("Preferences\\ParamTVK1", "ReducNanoY", 1250000);
    ui::testing::Script emptied;
    Open(kWindows[2], [&](ui::testing::Script::DialogStep& step) {
        step.Set(kBoardValue0 + 3, "").Set(kBoardValue0 + 20, "  ").Set(kBoardValue0, "2500,5").Press(ui::IDOK);
    }, emptied);
    EXPECT_TRUE(emptied.Done()) << emptied.Report();
    EXPECT_EQ(Profile().GetString("Preferences\\ParamTVK1", "VPOM", ""), "650");
    EXPECT_EQ(Profile().GetInt("Preferences\\ParamTVK1", "ReducNanoY", 0), 1250000);
    EXPECT_EQ(Profile().GetString("Preferences\\ParamTVK1", "Vmax", ""), "2500.5");
}

// "Paramètres de la carte": a stored value no machine can run with (a reduction, an acceleration or
// a speed of none or below, a travel of none or past what the board counts in its signed 24-bit
// steps: 26214 mm at the shipped 320 steps a millimetre) is refused by OK left as shown, or
// emptied, naming the field and its range, and nothing is written.
TEST_F(SettingsNumbers, BoardValuesNoMachineCanUseAreRefusedLeftAsShown)
{
    Start();
    constexpr const char* kSection = "Preferences\\ParamTVK1";
    constexpr unsigned kBoardValue0 = IDC_BP_FIRST + 10;   // after the ten boxes
    const struct {
        const char* value;
        const char* text;   // a text value, or
        int number;         // a whole one
        const char* refusal;   // the start of the message; nullptr: kept
        bool emptied = false;  // its field emptied (a speed or reduction keeps its stored value)
    } table[] = {
        {"ReducNanoX", nullptr, 0, "Champ « Réduction sur X » :\nEntrez un nombre compris entre 0.000001 et 2147.483647."},
        {"ReducNanoZ", nullptr, -5000000, "Champ « Réduction sur Z » :"},
        {"Accmax", "0", 0, "Champ « Accélération(hz/s) » :"},
        {"Accmax", "-5", 0, "Champ « Accélération(hz/s) » :"},
        {"Accmax", "-5", 0, "Champ « Accélération(hz/s) » :", true},
        {"Vmax", "0", 0, "Champ « Vitesse max et G0 (mm/min) : XY » :"},
        {"Course0", nullptr, 0, "Champ « Course sur X (mm) » :\nEntrez un entier compris entre 1 et 26214."},
        {"Course1", nullptr, 99999, "Champ « Course sur Y (mm) » :\nEntrez un entier compris entre 1 et 26214."},
        {"Course2", nullptr, 26215, "Champ « Course sur Z (mm) » :"},
        {"Course2", nullptr, 26214, nullptr},
        {"Xps", nullptr, 0, "Champ « Points par tour moteur sur X » :"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.value) + " " + (row.text != nullptr ? row.text : std::to_string(row.number)) +
                     (row.emptied ? " emptied" : ""));
        if (row.text != nullptr)
            Profile().WriteString(kSection, row.value, row.text);
        else
            Profile().WriteInt(kSection, row.value, row.number);
        const std::string before = FileText(Profile().FilePath());
        ui::testing::Script script;
        bool stayed = false;
        Open(kWindows[2], [&](ui::testing::Script::DialogStep& step) {
            if (row.emptied)
                step.Set(kBoardValue0 + 4, "");
            step.Press(ui::IDOK).Look([&stayed](QWidget*) { stayed = true; }).Press(ui::IDCANCEL);
        }, script);
        ASSERT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(stayed, row.refusal != nullptr) << script.Report();
        if (row.refusal != nullptr) {
            ASSERT_FALSE(script.Messages().empty()) << script.Report();
            EXPECT_EQ(script.Messages()[0].text.rfind(row.refusal, 0), 0u) << script.Messages()[0].text;
            EXPECT_EQ(script.Messages().size(), 1u) << script.Report();
            EXPECT_EQ(FileText(Profile().FilePath()), before);
        } else {
            ExpectNoFieldRefused(script);
        }
        // Put back as shipped for the next row.
        Profile().DeleteValue(kSection, row.value);
    }
}

// Input and output numbers follow the controller in force: the newer board numbers them 0 to 31,
// the Isel controller's inputs 1 to 8 and outputs 1 to 16, the framed controller both 1 to 64
// (0: not fitted). A stored number, even one past its controller's (set for another controller,
// or a default the controller lacks), is kept by an unchanged OK of the tool changer, and of
// "Mode d'usinage" while its box leaves it out of service; in service there, the next run could
// not use it, and OK refuses it naming the window and the field, nothing stored. Typed, one past
// the controller's range is refused naming the field with that range, and nothing stored.
TEST_F(SettingsNumbers, InputAndOutputNumbersFollowTheControllerInForce)
{
    enum class Family { Framed, Isel, Board };
    constexpr const char* kChanger = "Preferences\\ChangeurOutil";
    constexpr const char* kModes = "Preferences\\ModeUsinage";
    const struct {
        Family family;
        const char* window;
        const char* section;
        const char* value;
        int number;
        const char* refusal;   // the range the message gives; nullptr: taken
        bool greyed = false;   // the clamping's boxes unticked
    } table[] = {
        {Family::Framed, "Changeur d'outil", kChanger, "EntChangOuv", 40, nullptr},
        {Family::Framed, "Changeur d'outil", kChanger, "SorChangeur", 64, nullptr},
        {Family::Framed, "Changeur d'outil", kChanger, "SorChangeur", 65, "entre 0 et 64"},
        {Family::Framed, "Mode d'usinage", kModes, "EntreeBridage", 40, nullptr},
        {Family::Framed, "Mode d'usinage", kModes, "SortieDebridage", 64, nullptr},
        {Family::Board, "Changeur d'outil", kChanger, "EntChangOuv", 31, nullptr},
        {Family::Board, "Changeur d'outil", kChanger, "EntChangOuv", 32, "entre 0 et 31"},
        {Family::Board, "Changeur d'outil", kChanger, "SorChangeur", 31, nullptr},
        {Family::Board, "Changeur d'outil", kChanger, "SorChangeur", 32, "entre 0 et 31"},
        {Family::Board, "Mode d'usinage", kModes, "EntreeBridage", 31, nullptr},
        {Family::Board, "Mode d'usinage", kModes, "EntreeBridage", 32, "entre 1 et 31"},
        {Family::Board, "Mode d'usinage", kModes, "SortieBridage", 32, "entre 1 et 31"},
        {Family::Board, "Mode d'usinage", kModes, "EntreeBridage", 40, nullptr, true},
        {Family::Isel, "Changeur d'outil", kChanger, "EntChangOuv", 8, nullptr},
        {Family::Isel, "Changeur d'outil", kChanger, "EntChangOuv", 9, "entre 0 et 8"},
        {Family::Isel, "Changeur d'outil", kChanger, "SorChangeur", 16, nullptr},
        {Family::Isel, "Changeur d'outil", kChanger, "SorChangeur", 17, "entre 0 et 16"},
        {Family::Isel, "Mode d'usinage", kModes, "EntreeBridage", 8, nullptr},
        {Family::Isel, "Mode d'usinage", kModes, "EntreeBridage", 9, "entre 1 et 8"},
        {Family::Isel, "Mode d'usinage", kModes, "SortieDebridage", 16, nullptr},
        {Family::Isel, "Mode d'usinage", kModes, "SortieDebridage", 17, "entre 1 et 16"},
        {Family::Isel, "Mode d'usinage", kModes, "SortieDebridage", 64, nullptr, true},
    };
    // Every number of the changer fits each controller, so that only the row's one can refuse.
    const char* const kChangerNumbers[] = {"SortieBoutonCone", "EntFreqNul",  "EntBrosse",     "SorBrosse",
                                           "SorCapot",         "SorCapot2",   "EntCapot",      "SorNettoy",
                                           "SorChangeur",      "SorChangeurFerme", "EntChangOuv", "EntChangFerm",
                                           "EntChangBloque"};
    const char* const kModeNumbers[] = {"EntreeBridage", "EntreeDebridage", "SortieBridage", "SortieDebridage"};
    // The automatic cycle's inputs are put in service by the boxes ticked: ones each family uses.
    const char* const kCycleInputs[] = {"EntreeLance", "EntreeStoppe"};
    std::optional<Family> started;
    for (const auto& row : table) {
        const char* name = row.family == Family::Framed ? "framed" : row.family == Family::Isel ? "Isel" : "board";
        SCOPED_TRACE(std::string(name) + " " + row.value + " " + std::to_string(row.number));
        if (started != row.family) {
            ASSERT_NO_FATAL_FAILURE(StartAgainOn(int(row.family)));
            started = row.family;
        }
        for (const char* value : kChangerNumbers)
            Profile().WriteInt(kChanger, value, 1);
        for (const char* value : kModeNumbers)
            Profile().WriteInt(kModes, value, 1);
        for (const char* value : kCycleInputs)
            Profile().WriteInt(kModes, value, row.family == Family::Board ? 16 : 1);
        Profile().WriteInt(kModes, "BridageActif", 0);
        Profile().WriteInt(row.section, row.value, row.number);
        {
            // In service in "Mode d'usinage", a number past the controller's is the run's to
            // refuse: OK refuses it first.
            const bool refusedAtOK = row.refusal != nullptr && !row.greyed && std::string(row.section) == kModes;
            const std::string before = FileText(Profile().FilePath());
            ui::testing::Script script;
            EXPECT_EQ(StaysOnOK(row.window, script, !row.greyed), refusedAtOK) << script.Report();
            ASSERT_TRUE(script.Done()) << script.Report();
            ExpectNoFieldRefused(script);
            EXPECT_EQ(Profile().GetInt(row.section, row.value, -1), row.number);
            if (refusedAtOK) {
                ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
                EXPECT_EQ(script.Messages()[0].text.rfind("Fenêtre « Mode d'usinage », champ « " + FieldLabel(row.value) +
                                                              " » :\n",
                                                          0),
                          0u)
                    << script.Messages()[0].text;
                EXPECT_EQ(FileText(Profile().FilePath()), before);
            }
        }
        if (row.refusal == nullptr)
            continue;
        // Typed over a number in range, it is refused and the stored one stays.
        Profile().WriteInt(row.section, row.value, 1);
        const Window* w = Named(row.window);
        ASSERT_NE(w, nullptr);
        unsigned id = 0;
        {
            ui::testing::Script look;
            Open(*w, [&](ui::testing::Script::DialogStep& step) {
                step.Look([&](QWidget* window) {
                        for (const ui::testing::NumberField& f : ui::testing::NumberFields(window))
                            if (f.enabled && f.name == FieldLabel(row.value))
                                id = f.id;
                    })
                    .Press(ui::IDCANCEL);
            }, look);
            ASSERT_TRUE(look.Done()) << look.Report();
        }
        ASSERT_NE(id, 0u) << FieldLabel(row.value);
        ui::testing::Script script;
        bool stayed = false;
        Open(*w, [&](ui::testing::Script::DialogStep& step) {
            step.Set(id, std::to_string(row.number))
                .Press(ui::IDOK)
                .Look([&stayed](QWidget*) { stayed = true; })
                .Press(ui::IDCANCEL);
        }, script);
        ASSERT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(stayed);
        EXPECT_EQ(script.Messages().size(), 1u) << script.Report();
        const std::string text = script.Messages().empty() ? "" : script.Messages()[0].text;
        EXPECT_EQ(text.rfind("Champ « ", 0), 0u) << text;
        EXPECT_NE(text.find(FieldLabel(row.value)), std::string::npos) << text;
        EXPECT_NE(text.find(row.refusal), std::string::npos) << text;
        EXPECT_EQ(Profile().GetInt(row.section, row.value, -1), 1);
    }
}

// The automatic cycle's "Marche" and "Arrêt" follow the controller in force: an input number
// on the framed controller (1 to 64) and the Isel one (1 to 8), a key code of the board's input
// word (a multiple of 16 up to 240, as the run compares it). One rule, in the window and at
// "Lancer l'usinage": stored, a value the machine cannot use (one past the controller's last, no
// input at all, a code the keys do not give, the defaults 240 and 224 on the older controllers)
// is refused by OK left as shown, naming the window, the field and the rule, nothing written,
// and at "Lancer l'usinage" before anything moves; typed, it is refused in the window, by the
// field's range or by the same rule.
TEST_F(SettingsNumbers, CycleInputsFollowTheControllerAndAreCheckedBeforeARun)
{
    enum class Family { Framed, Isel, Board };
    constexpr const char* kModes = "Preferences\\ModeUsinage";
    const struct {
        Family family;
        const char* value;   // "EntreeLance" or "EntreeStoppe"
        int number;          // -1: the default left in place
        bool runs;           // false: refused by OK and at "Lancer l'usinage"
        const char* typedRefusal;   // what is told when it is typed; nullptr: not typed
    } table[] = {
        {Family::Framed, "EntreeLance", 64, true, nullptr},
        {Family::Framed, "EntreeStoppe", 1, true, nullptr},
        {Family::Framed, "EntreeLance", 65, false, "entre 1 et 64"},
        {Family::Framed, "EntreeStoppe", 0, false, "entre 1 et 64"},
        {Family::Framed, "EntreeLance", -1, false, nullptr},
        {Family::Isel, "EntreeLance", 8, true, nullptr},
        {Family::Isel, "EntreeStoppe", 9, false, "entre 1 et 8"},
        {Family::Isel, "EntreeStoppe", -1, false, nullptr},
        {Family::Board, "EntreeLance", 32, true, nullptr},
        {Family::Board, "EntreeStoppe", -1, true, nullptr},
        {Family::Board, "EntreeLance", 40, false, "un multiple de 16 compris entre 0 et 240"},
        {Family::Board, "EntreeLance", 17, false, "un multiple de 16 compris entre 0 et 240"},
        {Family::Board, "EntreeLance", 256, false, "entre 0 et 240"},
        {Family::Board, "EntreeLance", 241, false, "entre 0 et 240"},
    };
    std::optional<Family> started;
    for (const auto& row : table) {
        const char* family = row.family == Family::Framed ? "framed" : row.family == Family::Isel ? "Isel" : "board";
        const std::string field = std::string(row.value) == "EntreeLance" ? "Marche" : "Arrêt";
        SCOPED_TRACE(std::string(family) + " " + field + " " + std::to_string(row.number));
        if (started != row.family) {
            ASSERT_NO_FATAL_FAILURE(StartAgainOn(int(row.family)));
            started = row.family;
        }
        // Both in use; the other one a value every family can use.
        Profile().WriteInt(kModes, "StartStopActif", 1);
        Profile().WriteInt(kModes, "EntreeLance", row.family == Family::Board ? 16 : 1);
        Profile().WriteInt(kModes, "EntreeStoppe", row.family == Family::Board ? 16 : 1);
        if (row.number >= 0)
            Profile().WriteInt(kModes, row.value, row.number);
        else
            Profile().DeleteValue(kModes, row.value);
        const int stored = row.number >= 0 ? row.number : std::string(row.value) == "EntreeLance" ? 240 : 224;
        const std::string opening = "Fenêtre « Mode d'usinage », champ « " + field + " » :\n";
        // OK left as shown takes what the window shows, closes and writes nothing, whether the
        // next run can use it or not ("Lancer" tells that below).
        {
            const std::string before = FileText(Profile().FilePath());
            ui::testing::Script script;
            EXPECT_FALSE(StaysOnOK("Mode d'usinage", script, false)) << script.Report();
            EXPECT_EQ(Profile().GetInt(kModes, row.value, stored), stored);
            EXPECT_TRUE(script.Messages().empty()) << script.Report();
            EXPECT_EQ(FileText(Profile().FilePath()), before);
        }
        // "Lancer l'usinage": refused naming the window and the field before the machine is
        // asked anything, or on to the machine's readiness (which here says not ready).
        machine_.calls.clear();
        machine_.ready = false;
        SetViewControlsEnabled(View(), true);
        ui::testing::Script launch;
        Click(IDC_START_RUN);
        bool named = false;
        for (const ui::testing::ShownMessage& m : launch.Messages()) {
            named = named || m.text.rfind(opening, 0) == 0;
            EXPECT_EQ(m.text.find("Erreur N° 103"), std::string::npos) << m.text;
        }
        EXPECT_EQ(named, !row.runs) << launch.Report();
        const bool asked = std::find(machine_.calls.begin(), machine_.calls.end(), "ready") != machine_.calls.end();
        EXPECT_EQ(asked, row.runs) << launch.Report();
        machine_.ready = true;
        if (row.typedRefusal == nullptr)
            continue;
        // Typed, it is refused in the window: past the controller's range by the field, within
        // it by the run's rule.
        Profile().WriteInt(kModes, row.value, row.family == Family::Board ? 16 : 1);
        const unsigned id = std::string(row.value) == "EntreeLance" ? 1365 : 1459;
        ui::testing::Script typed;
        Open(*Named("Mode d'usinage"), [&](ui::testing::Script::DialogStep& step) {
            step.Set(id, std::to_string(row.number)).Press(ui::IDOK).Press(ui::IDCANCEL);
        }, typed, false);
        ASSERT_EQ(typed.Messages().size(), 1u) << typed.Report();
        const std::string& text = typed.Messages()[0].text;
        EXPECT_TRUE(text.rfind("Champ « " + field + " » :\n", 0) == 0 || text.rfind(opening, 0) == 0) << text;
        EXPECT_NE(text.find(row.typedRefusal), std::string::npos) << text;
        EXPECT_EQ(Profile().GetInt(kModes, row.value, -1), row.family == Family::Board ? 16 : 1);
    }
}

// "Mode d'usinage": a field the operator cannot change (greyed by its box) with a stored value
// outside its range never holds OK back and keeps its value; a number being typed never holds a
// box back, and greyed by its box it is neither checked nor stored.
TEST_F(SettingsNumbers, MachiningModesGreyedFieldsNeverBlock)
{
    Start();
    const char* section = "Preferences\\ModeUsinage";
    Profile().WriteInt(section, "BridageActif", 0);
    Profile().WriteInt(section, "EntreeBridage", 99);
    Profile().WriteInt(section, "RepeterUsinage", 0);
    Profile().WriteInt(section, "NbRepetition", 5000);
    Profile().WriteInt(section, "DuplicationActif", 0);
    Profile().WriteInt(section, "Xoffset", -20000);
    const Window& modes = kWindows[5];
    ui::testing::Script script;
    Open(modes, [](ui::testing::Script::DialogStep& step) { step.Press(ui::IDOK); }, script, false);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0].text;
    EXPECT_EQ(Profile().GetInt(section, "EntreeBridage", 0), 99);
    EXPECT_EQ(Profile().GetInt(section, "NbRepetition", 0), 5000);
    EXPECT_EQ(Profile().GetInt(section, "Xoffset", 0), -20000);

    // The repetitions in service: 5000 typed (past its range), then the box unticked and the
    // clamping ticked; OK takes the boxes and keeps the stored count.
    Profile().WriteInt(section, "RepeterUsinage", 1);
    Profile().WriteInt(section, "NbRepetition", 3);
    Profile().WriteInt(section, "EntreeBridage", 10);
    bool greyed = false, clampOpen = false;
    ui::testing::Script typed;
    Open(modes, [&](ui::testing::Script::DialogStep& step) {
        step.Set(1558, "5000")
            .Check(1375, 0)
            .Check(1376, 1)
            .Check(1369, 1)
            .Look([&](QWidget* w) {
                greyed = !ui::testing::FindControl(w, 1558).IsWindowEnabled();
                clampOpen = ui::testing::FindControl(w, 1367).IsWindowEnabled();
            })
            .Press(ui::IDOK);
    }, typed, false);
    EXPECT_TRUE(typed.Done()) << typed.Report();
    EXPECT_TRUE(typed.Messages().empty()) << typed.Messages()[0].text;
    EXPECT_TRUE(greyed);
    EXPECT_TRUE(clampOpen);
    EXPECT_EQ(Profile().GetInt(section, "RepeterUsinage", -1), 0);
    EXPECT_EQ(Profile().GetInt(section, "NbRepetition", 0), 3);
    EXPECT_EQ(Profile().GetInt(section, "BridageActif", 0), 1);
    EXPECT_EQ(Profile().GetInt(section, "EntreeBridage", 0), 10);
    // The clamping input in service: a stored 99 (past every controller's inputs) left as shown
    // is taken as shown, nothing written (the next run tells it); a change elsewhere in the window
    // refuses it naming the window; typed, it is refused and can be mended.
    Profile().WriteInt(section, "EntreeBridage", 99);
    ui::testing::Script kept;
    Open(modes, [](ui::testing::Script::DialogStep& step) { step.Press(ui::IDOK); }, kept, false);
    EXPECT_TRUE(kept.Done()) << kept.Report();
    EXPECT_TRUE(kept.Messages().empty()) << kept.Report();
    EXPECT_EQ(Profile().GetInt(section, "EntreeBridage", 0), 99);
    ui::testing::Script changed;
    Open(modes, [](ui::testing::Script::DialogStep& step) { step.Check(1375, 1).Press(ui::IDOK).Press(ui::IDCANCEL); },
         changed, false);
    EXPECT_TRUE(changed.Done()) << changed.Report();
    ASSERT_EQ(changed.Messages().size(), 1u) << changed.Report();
    EXPECT_EQ(changed.Messages()[0].text.rfind("Fenêtre « Mode d'usinage », champ « Entrée de bridage » :", 0), 0u)
        << changed.Messages()[0].text;
    EXPECT_EQ(Profile().GetInt(section, "EntreeBridage", 0), 99);
    EXPECT_EQ(Profile().GetInt(section, "RepeterUsinage", -1), 0);
    Profile().WriteInt(section, "EntreeBridage", 10);
    ui::testing::Script refused;
    Open(modes, [](ui::testing::Script::DialogStep& step) { step.Set(1367, "99").Press(ui::IDOK).Press(ui::IDCANCEL); },
         refused, false);
    ASSERT_EQ(refused.Messages().size(), 1u) << refused.Report();
    EXPECT_EQ(refused.Messages()[0].text.rfind("Champ", 0), 0u) << refused.Messages()[0].text;
    EXPECT_EQ(Profile().GetInt(section, "EntreeBridage", 0), 10);
}

}  // namespace
}  // namespace rastor::testing
