// Every window of the editor's drawing, editing and settings commands that has a number field
// with a range, reached the way the user reaches it on the running editor: each field stored at
// the ends of its range and one past each, the window validated untouched closes with nothing
// refused and keeps every value as it was shown; a window that saves to the settings file
// leaves that file as it was when the values come from it.
#include "tests/editor/TestFolder.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/EditorResources.h"
#include "editor/app/MainFrm.h"
#include "editor/app/ViewPrint.h"
#include "editor/document/InteractionState.h"
#include "editor/editing/FontChoice.h"
#include "editor/editing/LabelDialogs.h"
#include "editor/editing/SelectionFilters.h"
#include "editor/editing/SmallDialogs.h"
#include "editor/editing/TransformDialogs.h"
#include "editor/editing/ViewDialogs.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Palette.h"
#include "editor/machining/MachiningStores.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Testing.h"
#include "tests/editor/app/EditorAppTestSupport.h"
#include "tests/platform/ui/DeclaredWindows.h"
#include "tests/platform/ui/ToolBarClick.h"

#include <QApplication>
#include <QTabWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;
using ui::testing::BoundNumber;
using ui::testing::Exchange;
using ui::testing::NumberField;
using ui::testing::Script;

namespace {

const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";

constexpr unsigned kOptions = 32828, kSelectAll = 32822, kStockDimensions = 32779, kProperties = 32818,
                   kLabels = 297, kPrint = 57607, kRotation = 32844, kTranslation = 32840, kScale = 32842,
                   kSnapAngleCommand = 32796, kPolygon = 32834, kSpiral = 32835, kFillet = 32865, kChamfer = 32866,
                   kRevolution = 32893, kPolylineTool = 32781, kShapePalette = 32784, kFilletPalette = 32788,
                   kSurfacePalette = 32887;
constexpr unsigned kOptionsSheet = 150, kPassword = 207, kPropertySheet = 30090, kStockSheet = 30088;

std::string FileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The class name of a window, without its namespaces.
std::string ClassName(const ui::Dialog& window)
{
    int status = 0;
    char* text = abi::__cxa_demangle(typeid(window).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && text != nullptr ? text : typeid(window).name();
    std::free(text);
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The filtered selection's sheet, when it is open.
QWidget* FilterSheet()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromUtf8("Sélection filtrée active."))
            return w;
    return nullptr;
}

// Acts on the window once it is open; the steps it adds end the window.
using Act = std::function<void(Script::DialogStep&)>;

class EveryWindowNumbers : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = test_support::NewTestFolder("every-window");
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "runtime");
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("TMPDIR", m_dir.c_str(), 1);
        m_app = test_support::StartEditor();
        ASSERT_NE(m_app, nullptr);
        GetCaoAppServices().rootFolder = ZEPHAN_SOURCE_DIR "/resources/Velmar3d";
        PrepareUserStores(m_app->GetProfile(), GetCaoAppServices().rootFolder);
        fs::copy_file(kSample, m_dir / "dessin.zpn");
        ASSERT_NE(m_app->OpenDocumentFile((m_dir / "dessin.zpn").string()), nullptr);
        m_printSettings = GetPrintSettings();
    }
    void TearDown() override
    {
        ui::testing::OnNumberMembers({});
        GetCaoAppServices().moduleFlag = 0;
        GetPrintSettings() = m_printSettings;
        if (m_app) {
            Frame().ResetSelectionFilter();
            for (CCaoDocument* d : test_support::OpenDrawings(*m_app))
                d->SetModifiedFlag(false);
        }
        m_app.reset();
        ui::testing::ProcessEvents();
        ::unsetenv("TMPDIR");
        ::unsetenv("XDG_DATA_HOME");
        PaletteReset();
        fs::remove_all(m_dir);
    }
    CMainFrame& Frame() { return *m_app->GetMainFrame(); }
    CCaoDoc& Doc() { return test_support::OpenDrawings(*m_app).back()->Doc(); }
    std::string SettingsFile() { return m_app->GetProfile().FilePath(); }
    // A menu item clicked.
    void Run(unsigned command) { EXPECT_TRUE(Frame().InvokeMenuItem(command)) << command << " greyed"; }
    // A tool bar's button clicked where the user clicks it; a button of a flyout bar is reached
    // by its palette's button on the drawing bar first.
    void Click(int bar, unsigned button, unsigned palette = 0)
    {
        const auto idle = [this] {
            for (ui::ControlBar* b : Frame().Bars())
                b->OnUpdateCmdUI(&Frame(), true);
        };
        if (palette != 0) {
            idle();
            ui::ToolBar* drawing = Frame().GetToolBar(IDR_TB_DRAWING);
            ASSERT_NE(drawing, nullptr);
            ASSERT_TRUE(zephan_test_support::ClickToolBarButton(drawing, palette)) << "palette " << palette;
            ui::testing::ProcessEvents();
        }
        idle();
        ui::ToolBar* tools = Frame().GetToolBar(bar);
        ASSERT_NE(tools, nullptr);
        ASSERT_TRUE(tools->IsButtonEnabled(button)) << button << " greyed";
        ASSERT_TRUE(zephan_test_support::ClickToolBarButton(tools, button)) << button << " not shown";
        ui::testing::ProcessEvents();
    }
    // Everything selected, as Tout sélectionner does on a drawing with nothing selected.
    void SelectEverything()
    {
        Doc().DeselectAll();
        Run(kSelectAll);
        ASSERT_GT(Doc().m_selectedCount, 0);
    }
    // Outils > Options up to its sheet: the warning, then the password window.
    Script::DialogStep& OptionsSheet(Script& script)
    {
        script.OnMessageBox().Answer(ui::IDOK);
        script.OnDialog(kPassword).Press(ui::IDOK);
        return script.OnDialog(kOptionsSheet);
    }

    // A window of the table: its class, and how the user opens it (`act` acts on it; `ends` is
    // the button that ends the windows around it, the one `act` ends it with).
    struct Row {
        std::string window;
        std::function<void(Script& script, const Act& act, int ends)> open;
        // Stores a value where the program keeps it before the window opens, for a field the
        // window converts itself (its own conversion refuses what is out of its range); false
        // for a field whose member is stored as the window is about to show it.
        std::function<bool(unsigned id, double value)> store = {};
        // The window's values are saved to the editor's settings file.
        bool settings = false;
        // Fields the window fills itself when it opens (what it was given is not shown): what
        // is kept is what it shows.
        std::set<unsigned> ownValues = {};
        // A window that stays open beside the drawing (no OK): how it opens, how its values
        // are read as a pick reads them, and how it is closed.
        struct Modeless {
            std::function<void()> open, read, close;
        };
        std::optional<Modeless> modeless = {};
    };
    // Opens the row's window, looks at it once open, and validates it untouched (`ok`) or
    // cancels it; true when the window stayed open after its OK.
    bool Drive(const Row& row, Script& script, const std::function<void()>& look, bool ok)
    {
        script.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        if (row.modeless) {
            row.modeless->open();
            look();
            if (ok)
                row.modeless->read();
            row.modeless->close();
            return false;
        }
        bool stayed = false;
        row.open(script,
                 [&](Script::DialogStep& step) {
                     step.Look([&look](QWidget*) { look(); });
                     if (!ok) {
                         step.Press(ui::IDCANCEL);
                         return;
                     }
                     step.Press(ui::IDOK).Look([&stayed](QWidget*) { stayed = true; }).Press(ui::IDCANCEL);
                 },
                 ok ? ui::IDOK : ui::IDCANCEL);
        return stayed;
    }
    void ExpectEdgesKept(const Row& row);

    fs::path m_dir;
    std::unique_ptr<CCaoApp> m_app;
    PrintSettings m_printSettings;
};

struct Field {
    unsigned id;
    std::string name;
    bool whole;
    double min, max;
    bool keptOnlyIfUsable;
};

// The value a field is stored at for an edge: its bottom, one past it (below by a tenth of its
// width for a field less than one wide), its top, one past it; NaN for an infinite end.
double EdgeValue(const Field& f, int edge)
{
    const double width = f.max - f.min;
    const double step = f.whole || !(width < 1) ? 1.0 : width / 10;
    double v = edge == 0 ? f.min : edge == 1 ? f.min - step : edge == 2 ? f.max : f.max + step;
    if (!std::isfinite(v))
        return std::nan("");
    if (f.whole)
        v = std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
    return v;
}

const char* const kEdgeNames[] = {"bottom", "one past the bottom", "top", "one past the top"};

void EveryWindowNumbers::ExpectEdgesKept(const Row& row)
{
    SCOPED_TRACE(row.window);
    // The window's number fields as it declares them, and as it shows them once open (a range
    // set then, a field greyed).
    std::vector<BoundNumber> bound;
    ui::Dialog* target = nullptr;
    std::vector<NumberField> shownFields;
    ui::testing::OnNumberMembers([&](Exchange when, ui::Dialog& window, const std::vector<BoundNumber>& fields) {
        if (when == Exchange::BeforeShown && target == nullptr && ClassName(window) == row.window) {
            target = &window;
            bound = fields;
        }
    });
    {
        Script look;
        Drive(row, look, [&] {
            if (target != nullptr)
                shownFields = ui::testing::NumberFields(target->Widget());
        }, false);
        ui::testing::OnNumberMembers({});
        ASSERT_NE(target, nullptr) << "the window opened is not a " << row.window << look.Report();
        EXPECT_TRUE(look.Errors().empty()) << look.Report();
    }
    std::vector<Field> fields;
    for (const BoundNumber& b : bound) {
        auto shown = std::find_if(shownFields.begin(), shownFields.end(),
                                  [&b](const NumberField& f) { return f.id == b.id; });
        if (shown != shownFields.end() && !shown->enabled)
            continue;
        const bool ranged = shown != shownFields.end() ? shown->hasRange : b.hasRange;
        if (!ranged)
            continue;
        fields.push_back({b.id, b.name, b.whole, shown != shownFields.end() ? shown->min : b.min,
                          shown != shownFields.end() ? shown->max : b.max, b.keptOnlyIfUsable});
    }
    ASSERT_FALSE(fields.empty()) << "no number field with a range the user can change";

    const std::string settingsBefore = FileBytes(SettingsFile());
    for (int edge = 0; edge < 4; ++edge) {
        std::map<unsigned, double> stored;
        std::string told;
        for (const Field& f : fields)
            if (const double v = EdgeValue(f, edge); !std::isnan(v)) {
                stored[f.id] = v;
                told += " \"" + f.name + "\"=" + ui::NumberText(v);
            }
        if (stored.empty())
            continue;
        SCOPED_TRACE(std::string(kEdgeNames[edge]) + ":" + told);
        std::set<unsigned> storedByProgram;
        if (row.store)
            for (const auto& [id, v] : stored)
                if (row.store(id, v))
                    storedByProgram.insert(id);
        // Stored just before the window first shows them; read as the window shows them and as
        // its OK took them.
        std::vector<BoundNumber> members;
        ui::Dialog* open = nullptr;
        std::map<unsigned, double> shown, kept;
        bool saved = false;
        ui::testing::OnNumberMembers([&](Exchange when, ui::Dialog& window, const std::vector<BoundNumber>& fs) {
            if (ClassName(window) != row.window)
                return;
            if (when == Exchange::BeforeShown && open == nullptr) {
                open = &window;
                members = fs;
                for (const BoundNumber& b : fs)
                    if (auto at = stored.find(b.id); at != stored.end() && !storedByProgram.count(b.id))
                        b.set(at->second);
            } else if (when == Exchange::Saved && &window == open) {
                saved = true;
                for (const BoundNumber& b : fs)
                    kept[b.id] = b.get();
            }
        });
        Script script;
        const bool stayed = Drive(row, script, [&] {
            for (const BoundNumber& b : members)
                shown[b.id] = b.get();
        }, true);
        ui::testing::OnNumberMembers({});
        ASSERT_NE(open, nullptr) << script.Report();
        EXPECT_TRUE(script.Errors().empty()) << script.Report();
        // The one refusal allowed: a field whose use cannot take the value it holds.
        bool refusedAsUnusable = false;
        for (const ui::testing::ShownMessage& m : script.Messages()) {
            if (m.text.rfind("Champ", 0) != 0)
                continue;
            bool unusable = false;
            for (const Field& f : fields)
                unusable = unusable || (f.keptOnlyIfUsable && m.text.find("« " + f.name + " »") != std::string::npos);
            EXPECT_TRUE(unusable) << "refused: " << m.text;
            refusedAsUnusable = refusedAsUnusable || unusable;
        }
        if (refusedAsUnusable)
            continue;
        EXPECT_FALSE(stayed) << "the window stayed open" << script.Report();
        ASSERT_TRUE(saved) << "the window's OK took nothing";
        for (const auto& [id, v] : stored) {
            SCOPED_TRACE("field " + std::to_string(id));
            if (!row.ownValues.count(id)) {
                EXPECT_EQ(shown[id], v) << "not shown as stored";
            }
            // (NaN: a field the window shows blank, its own mark for "not given")
            EXPECT_TRUE(kept[id] == shown[id] || (std::isnan(kept[id]) && std::isnan(shown[id])))
                << "not kept as shown: " << kept[id] << " for " << shown[id];
        }
        if (!row.settings)
            continue;
        // The values that OK saved, read back from the settings file by the next opening and
        // validated untouched: the file stays as it is.
        const std::string written = FileBytes(SettingsFile());
        Script again;
        const bool stayedAgain = Drive(row, again, [] {}, true);
        EXPECT_TRUE(again.Errors().empty()) << again.Report();
        EXPECT_FALSE(stayedAgain) << "read back from the settings, refused" << again.Report();
        for (const ui::testing::ShownMessage& m : again.Messages())
            EXPECT_NE(m.text.rfind("Champ", 0), 0u) << m.text;
        EXPECT_EQ(FileBytes(SettingsFile()), written) << "the settings changed";
        std::ofstream(SettingsFile(), std::ios::binary | std::ios::trunc) << settingsBefore;
    }
}

TEST_F(EveryWindowNumbers, EveryRangedFieldStoredAtItsEdgesIsKeptByAnUntouchedOK)
{
    // A window reached by one command of the running editor.
    const auto byCommand = [this](unsigned command, unsigned dialog, std::function<void()> before = {}) {
        return [this, command, dialog, before](Script& script, const Act& act, int) {
            if (before)
                before();
            act(script.OnDialog(dialog));
            Run(command);
        };
    };
    const auto byButton = [this](int bar, unsigned button, unsigned palette, unsigned dialog,
                                 std::function<void()> before = {}) {
        return [this, bar, button, palette, dialog, before](Script& script, const Act& act, int) {
            if (before)
                before();
            act(script.OnDialog(dialog));
            Click(bar, button, palette);
        };
    };
    // A page of Outils > Options, or a window one of its buttons opens.
    const auto optionsPage = [this](int page) {
        return [this, page](Script& script, const Act& act, int) {
            act(OptionsSheet(script).Page(page));
            Run(kOptions);
        };
    };
    const auto optionsWindow = [this](int page, unsigned button, unsigned dialog, int module = 0) {
        return [this, page, button, dialog, module](Script& script, const Act& act, int ends) {
            GetCaoAppServices().moduleFlag = module;
            OptionsSheet(script)
                .Page(page)
                .Look([button](QWidget* sheet) {
                    QWidget* shown = ui::testing::FindControl(sheet, button).Widget();
                    EXPECT_TRUE(shown != nullptr && shown->isVisibleTo(sheet)) << "button " << button << " not shown";
                })
                .Click(button)
                .Press(ends);
            act(script.OnDialog(dialog));
            Run(kOptions);
            GetCaoAppServices().moduleFlag = 0;
        };
    };
    const Row rows[] = {
        // The drawing tools' questions, asked when the tool is chosen.
        // The angle constraint of the polyline tool asks its angle as it is turned on.
        {"CDlgAngle", byButton(IDR_TB_SNAP, kSnapAngleCommand, 0, kIddAngle,
                               [this] { Click(IDR_TB_DRAWING, kPolylineTool); })},
        {"CDlgChanfrein", byButton(IDR_TB_FILLET, kChamfer, kFilletPalette, kIddChanfrein)},
        {"CDlgConge", byButton(IDR_TB_FILLET, kFillet, kFilletPalette, kIddConge)},
        {"CDlgPolygone", byButton(IDR_TB_SHAPE, kPolygon, kShapePalette, kIddPolygone)},
        {"CDlgSpirale", byButton(IDR_TB_SHAPE, kSpiral, kShapePalette, kIddSpirale)},
        {"CDlgRevolution", byButton(IDR_TB_SURFACE, kRevolution, kSurfacePalette, kIddRevolution,
                                    [this] { SelectEverything(); })},
        // Outils > Transformations on everything selected.
        {"CDlgTranslation", byCommand(kTranslation, kIddTranslation, [this] { SelectEverything(); })},
        {"CDlgEchelle", byCommand(kScale, kIddEchelle, [this] { SelectEverything(); })},
        {"CDlgRotation", byCommand(kRotation, kIddRotation, [this] { SelectEverything(); })},
        // Fichier > Imprimer asks the scale first (the page not fitted: the scale is used);
        // the printer dialog that follows is cancelled.
        {"CDlgEchelleImpression",
         [this](Script& script, const Act& act, int) {
             GetPrintSettings().fitToPage = false;
             act(script.OnDialog(kIddEchelleImpression));
             script.OnPrintDialog().Cancel();
             Run(kPrint);
         },
         [](unsigned, double v) {
             GetPrintSettings().scale = static_cast<int>(v);
             return true;
         }},
        // Outils > Etiquettes: the layout, then the texts, whose "Police" button opens the fonts.
        {"CDlgEtiquettes",
         [this](Script& script, const Act& act, int) {
             act(script.OnDialog(kIddEtiquettes));
             script.OnDialog(kIddEtiquettes2).Press(ui::IDCANCEL);
             Run(kLabels);
         }},
        // The texts' window shows a label of the sheet: its row and column are brought within
        // the sheet's.
        {"CDlgEtiquettes2",
         [this](Script& script, const Act& act, int) {
             script.OnDialog(kIddEtiquettes).Press(ui::IDOK);
             act(script.OnDialog(kIddEtiquettes2));
             Run(kLabels);
         },
         {}, false, {CDlgEtiquettes2::kIdRow, CDlgEtiquettes2::kIdColumn}},
        {"CDlgPolices",
         [this](Script& script, const Act& act, int) {
             script.OnDialog(kIddEtiquettes).Press(ui::IDOK);
             script.OnDialog(kIddEtiquettes2).Click(CDlgEtiquettes2::kIdFont).Press(ui::IDCANCEL);
             act(script.OnDialog(kIddPolices));
             Run(kLabels);
         }},
        // Affichage > Dimensions du brut: in the machining module, the stock and its material;
        // in the drawing module, the stock page.
        {"CDlgBrut",
         [this](Script& script, const Act& act, int) {
             GetCaoAppServices().moduleFlag = 1;
             act(script.OnDialog(235));
             Run(kStockDimensions);
             GetCaoAppServices().moduleFlag = 0;
         }},
        {"CGeneral",
         [this](Script& script, const Act& act, int) {
             act(script.OnDialog(kStockSheet).Page(0));
             Run(kStockDimensions);
         }},
        // Affichage > Propriétés of everything selected: its geometry page.
        {"CGeometry",
         [this](Script& script, const Act& act, int) {
             SelectEverything();
             act(script.OnDialog(kPropertySheet).Page(0));
             Run(kProperties);
         }},
        // Outils > Options: the stock page and its margins (whose button the page shows in the
        // machining module only), the dimension page, the advanced page and its three windows.
        {"CGeneral", optionsPage(1), {}, true},
        {"CDlgMargesRecadrage", optionsWindow(1, 1262, 266, 1), {}, true},
        // The dimension's decimals are converted by the page itself: stored in the settings;
        // -1 is the page's own mark for decimals that differ, shown blank.
        {"CDlgCotation", optionsPage(6),
         [this](unsigned id, double v) {
             return id == 1124 && m_app->GetProfile().WriteInt("Preferences\\Cotation", "Nbdec", static_cast<int>(v));
         },
         true, {1124}},
        {"CDlgFaoAdv", optionsPage(9), {}, true},
        {"CDlgEbaucheAvancee", optionsWindow(9, 1269, 268), {}, true},
        {"CDlgFinitionAvancee", optionsWindow(9, 1270, 269), {}, true},
        {"CDlgAutresParamAvances", optionsWindow(9, 1271, 270), {}, true},
    };
    // Edition > Selection filtrée: the sheet stays open beside the drawing; its machining page
    // is read at each pick (Tout sélectionner), and the sheet's close button ends it. The page
    // starts with every tool, depth and speed ("Tous", "Toutes"): it fills its own values.
    Row filter{"ToolPathFilter", {}, {}, false,
               {ToolPathFilter::kIdFirstTool, ToolPathFilter::kIdLastTool, ToolPathFilter::kIdDepthFrom,
                ToolPathFilter::kIdDepthTo, ToolPathFilter::kIdSpeedFrom, ToolPathFilter::kIdSpeedTo}};
    filter.modeless = Row::Modeless{
        [this] {
            Run(ID_FILTERED_SELECTION);
            QWidget* sheet = FilterSheet();
            ASSERT_NE(sheet, nullptr);
            auto* tabs = sheet->findChild<QTabWidget*>();
            ASSERT_NE(tabs, nullptr);
            tabs->setCurrentIndex(1);
            ui::testing::ProcessEvents();
        },
        [this] {
            Doc().DeselectAll();
            Run(kSelectAll);
        },
        [this] {
            if (QWidget* sheet = FilterSheet())
                sheet->close();
            ui::testing::ProcessEvents();
            EXPECT_EQ(FilterSheet(), nullptr);
        }};
    std::set<std::string> covered;
    for (const Row& row : rows) {
        covered.insert(row.window);
        ExpectEdgesKept(row);
    }
    covered.insert(filter.window);
    ExpectEdgesKept(filter);
    // Every window whose declaration gives a number field a range has its row.
    for (const std::string& window : ui::testing::declared::WindowsWithRangedNumbers(
             {"editor/app", "editor/document", "editor/editing", "editor/entities", "editor/geometry"}))
        EXPECT_TRUE(covered.count(window)) << window << " has a ranged number field and no row";
}

}  // namespace
