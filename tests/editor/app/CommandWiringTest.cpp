// Every command a user can reach in the editor, from the main menu or a tool bar, either
// reaches a handler or is greyed: no item that silently does nothing. The table below says
// which ids are wired; wiring a command (or unwiring one) means updating it.
#include "tests/editor/TestFolder.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/EditorResources.h"
#include "editor/app/Help.h"
#include "platform/ui/HelpWindow.h"
#include "editor/editing/ViewDialogs.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/ui/App.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Resources.h"
#include "EmfBuilder.h"
#include "editor/entities/Entite.h"
#include "platform/ui/Testing.h"
#include "tests/platform/system/DesktopOpenerStub.h"

#include "editor/entities/Polyligne.h"

#include <QCoreApplication>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";

// The ids that have a handler once a drawing is open. Every other id of a menu or tool bar
// must be greyed.
const std::set<unsigned> kWired = {
#include "CommandWiringTable.inc"
};

class CommandWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = velmar::test_support::NewTestFolder("wiring");
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "runtime");
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
        // The user's stores are this run's own, never those of the real home.
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        ui::testing::EnsureApplication();
        GetCaoAppServices().moduleFlag = 0;
        const std::string copy = (m_dir / "dessin.zpn").string();
        fs::copy_file(kSample, copy);
        m_app = std::make_unique<CCaoApp>();
        m_app->SetArguments({"Velmar3d", copy});
        ASSERT_TRUE(m_app->InitInstance());
        for (const auto& t : m_app->Templates())
            for (ui::Document* d : t->Documents())
                if (!m_doc)
                    m_doc = dynamic_cast<CCaoDocument*>(d);
        ASSERT_NE(m_doc, nullptr);
        Frame().SetActiveDocument(&m_doc->Doc());
    }
    void TearDown() override
    {
        if (m_doc)
            m_doc->SetModifiedFlag(false);
        m_app.reset();
        ui::testing::ProcessEvents();
        fs::remove_all(m_dir);
    }
    CMainFrame& Frame() { return *m_app->GetMainFrame(); }

    bool Wired(unsigned id)
    {
        std::vector<ui::CommandTarget*> chain;
        Frame().RoutingChain(chain);
        for (ui::CommandTarget* t : chain)
            if (t && t->HasCommandHandler(id))
                return true;
        return false;
    }

    // Every id of the main menu and of every tool bar, with where it is shown.
    std::map<unsigned, std::string> ReachableIds()
    {
        std::map<unsigned, std::string> ids;
        for (const MenuEntry& e : MainMenu())
            if (e.kind == MenuEntry::kItem && e.id > 0)
                ids[unsigned(e.id)] += "menu ";
        for (const ToolBarDef& bar : ToolBars())
            for (int id : bar.buttons)
                if (id > 0)
                    ids[unsigned(id)] += "bar " + std::to_string(bar.resourceId) + " ";
        return ids;
    }

    fs::path m_dir;
    std::unique_ptr<CCaoApp> m_app;
    CCaoDocument* m_doc = nullptr;
};

TEST_F(CommandWiring, EveryReachableCommandIsWiredOrGreyed)
{
    const auto ids = ReachableIds();
    ASSERT_FALSE(ids.empty());
    if (std::getenv("ZEPHAN_PRINT_WIRING")) {
        for (const auto& [id, where] : ids)
            if (Wired(id))
                std::printf("    %u,\n", id);
    }
    // Both modules: the machining module shows other bars and greys other commands.
    for (int module : {0, 1}) {
        SCOPED_TRACE("module " + std::to_string(module));
        if (m_app->GetModuleFlag() != module) {
            ASSERT_TRUE(Frame().RouteCommand(module == 1 ? 32817 : 32897));
        }
        for (ui::ControlBar* b : Frame().Bars())
            b->OnUpdateCmdUI(&Frame(), true);
        for (const auto& [id, where] : ids) {
            SCOPED_TRACE("id " + std::to_string(id) + " (" + where + ")");
            EXPECT_EQ(Wired(id), kWired.count(id) == 1)
                << "the wiring table is out of date for this id";
            if (Wired(id))
                continue;
            if (where.find("menu") != std::string::npos) {
                EXPECT_FALSE(Frame().IsMenuItemEnabled(id)) << "an unwired menu item must be greyed";
            }
            for (const ToolBarDef& def : ToolBars()) {
                ui::ToolBar* bar = Frame().GetToolBar(def.resourceId);
                if (!bar)
                    continue;
                for (int b : def.buttons)
                    if (unsigned(b) == id) {
                        EXPECT_FALSE(bar->IsButtonEnabled(id))
                            << "an unwired button of bar " << def.resourceId << " must be greyed";
                    }
            }
            // And invoking it anyway does nothing.
            EXPECT_FALSE(Frame().ExecuteCommand(id));
        }
    }
}

// The drawing tool bar's buttons reach the document: the circle button opens its flyout,
// the arc button of the flyout sets the variant and puts the flyout away.
TEST_F(CommandWiring, CircleButtonAndArcFlyoutSetTheToolThroughTheFrame)
{
    CCaoDoc& doc = m_doc->Doc();
    ui::ToolBar* flyout = Frame().GetToolBar(IDR_TB_CIRCLE);
    ASSERT_NE(flyout, nullptr);
    ui::ToolBar* tools = Frame().GetToolBar(IDR_TB_DRAWING);
    ASSERT_TRUE(tools->PressButton(kCmdCircleTool));
    EXPECT_EQ(doc.m_interaction.mode, kModeCircleTool);
    EXPECT_TRUE(flyout->IsVisible());
    for (ui::ControlBar* b : Frame().Bars())
        b->OnUpdateCmdUI(&Frame(), true);
    EXPECT_EQ(tools->GetButtonCheck(kCmdCircleTool), 1);
    EXPECT_TRUE(flyout->IsVisible()) << "the idle update keeps the active tool's flyout";
    ASSERT_TRUE(flyout->PressButton(kCmdArc));
    EXPECT_EQ(doc.m_interaction.circleVariant, kCircleArcEndsCentre);
    EXPECT_EQ(doc.m_interaction.mode, kModeCircleTool);
    EXPECT_FALSE(flyout->IsVisible());
    // Leaving the tool: the idle update shows the button released.
    ASSERT_TRUE(Frame().ExecuteCommand(kCmdEscape));
    for (ui::ControlBar* b : Frame().Bars())
        b->OnUpdateCmdUI(&Frame(), true);
    EXPECT_EQ(tools->GetButtonCheck(kCmdCircleTool), 0);
}

// Ctrl+V with a metafile on the system clipboard pastes it as one selected group; with
// none the command is greyed.
TEST_F(CommandWiring, CtrlVPastesTheClipboardMetafile)
{
    CCaoDoc& doc = m_doc->Doc();
    ui::SetClipboardData("text/plain", {'a'});
    EXPECT_FALSE(Frame().IsMenuItemEnabled(kCmdPasteMetafile));
    ui::SetClipboardData("image/x-emf", testemf::EmfBuilder().Rectangle(0, 0, 100, 100).End().bytes);
    EXPECT_TRUE(Frame().IsMenuItemEnabled(kCmdPasteMetafile));
    const int before = doc.GetEntityCount();
    EXPECT_EQ(Frame().TranslateAccelerator({{}, 'V', ui::FCONTROL}), unsigned(kCmdPasteMetafile));
    ASSERT_EQ(doc.GetEntityCount(), before + 2);
    EXPECT_EQ(doc.GetEntity(before + 1)->GetType(), 1000);
    EXPECT_EQ(doc.GetEntity(before + 1)->GetSelectionState(), 1);
}

// The property bar through the real frame: the idle update shows the selection's width in
// dX; 20 and Enter doubles it in one undo step; typing alone changes nothing.
TEST_F(CommandWiring, PropertyBarWidthTypedAndConfirmedWithEnter)
{
    CCaoDoc& doc = m_doc->Doc();
    doc.DeselectAll();
    const double square[15] = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0, 0};
    auto p = std::make_unique<CPolyligne>();
    p->SetPoints(5, square);
    p->ComputeExtents();
    const int index = doc.AddEntity(std::move(p));
    doc.SelectEntity(index, false);
    doc.RebuildPropertySheet();
    auto idle = [this] {
        for (ui::ControlBar* b : Frame().Bars())
            b->OnUpdateCmdUI(&Frame(), true);
    };
    idle();
    ui::Edit dx = Frame().GetPropertyBar().m_editDX;
    EXPECT_EQ(dx.GetWindowText(), "10.00");
    auto* line = qobject_cast<QLineEdit*>(dx.Widget());
    ASSERT_NE(line, nullptr);
    line->window()->show();
    line->window()->activateWindow();
    line->setFocus();
    ui::testing::ProcessEvents();
    ASSERT_TRUE(dx.HasFocus());
    // Clicked into, not typed in: the field follows the selection.
    const double wide[15] = {0, 20, 0, 30, 20, 0, 30, 25, 0, 0, 25, 0, 0, 20, 0};
    auto other = std::make_unique<CPolyligne>();
    other->SetPoints(5, wide);
    other->ComputeExtents();
    const int otherIndex = doc.AddEntity(std::move(other));
    auto select = [&](int i) {
        doc.DeselectAll();
        doc.SelectEntity(i, false);
        doc.RebuildPropertySheet();
        idle();
    };
    select(otherIndex);
    EXPECT_EQ(dx.GetWindowText(), "30.00");
    select(index);
    EXPECT_EQ(dx.GetWindowText(), "10.00");
    // Typed in: the field keeps the typing until it is confirmed.
    line->selectAll();
    line->insert("20");
    idle();
    EXPECT_EQ(dx.GetWindowText(), "20");
    EXPECT_NEAR(doc.m_selectionExtents[1] - doc.m_selectionExtents[0], 10.0, 1e-9) << "not on typing";
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(line, &enter);
    EXPECT_NEAR(doc.m_selectionExtents[1] - doc.m_selectionExtents[0], 20.0, 1e-9);
    EXPECT_EQ(dx.GetWindowText(), "20.00");
    // Not a number: nothing changes, the value shows again and the user is told which field.
    ui::testing::Script box;
    box.OnMessageBox().Expect("Champ « dX » :\nEntrez un nombre.");
    line->setText("abc");
    QCoreApplication::sendEvent(line, &enter);
    EXPECT_TRUE(box.Done()) << box.Report();
    EXPECT_EQ(dx.GetWindowText(), "20.00");
    doc.OnEditUndo();
    EXPECT_NEAR(doc.GetEntity(index)->GetExtents()[1], 10.0, 1e-9);
}

// A number typed into the frame's position and size edits key by key, as a user types it,
// and confirmed as a user confirms it: Enter, or leaving the edit for the next one. Either
// decimal sign, blanks around, moves or sizes the selection; a text that is not one whole
// number changes nothing (no step, the drawing unmodified) and the edit shows the value again.
TEST_F(CommandWiring, PropertyBarTakesTheNumberTypedKeyByKey)
{
    CCaoDoc& doc = m_doc->Doc();
    CPropertyBar& bar = Frame().GetPropertyBar();
    auto idle = [this] {
        for (ui::ControlBar* b : Frame().Bars())
            b->OnUpdateCmdUI(&Frame(), true);
    };
    // A fresh 10 x 10 square at (2, 3), alone in the selection.
    auto selectSquare = [&] {
        doc.DeselectAll();
        const double square[15] = {2, 3, 0, 12, 3, 0, 12, 13, 0, 2, 13, 0, 2, 3, 0};
        auto p = std::make_unique<CPolyligne>();
        p->SetPoints(5, square);
        p->ComputeExtents();
        doc.SelectEntity(doc.AddEntity(std::move(p)), false);
        doc.RebuildPropertySheet();
        doc.SetModifiedFlag(false);
        idle();
    };
    auto typeInto = [&](QLineEdit* line, const std::string& text) {
        line->window()->show();
        line->window()->activateWindow();
        line->setFocus(Qt::MouseFocusReason);
        ui::testing::ProcessEvents();
        line->selectAll();
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(line, &erase);
        for (char c : text) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(c)));
            QCoreApplication::sendEvent(line, &key);
            idle();  // the idle update runs between keys: the typing stays
        }
    };
    auto confirm = [&](QLineEdit* line, bool withEnter) {
        if (withEnter) {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(line, &enter);
        } else {
            // Leaving the edit for the next one of the bar.
            qobject_cast<QLineEdit*>(bar.m_editZ.Widget())->setFocus(Qt::TabFocusReason);
            ui::testing::ProcessEvents();
        }
        idle();
    };
    const struct { ui::Edit* edit; int lo; int hi; } edits[] = {
        {&bar.m_editX, 0, -1}, {&bar.m_editDX, 0, 1}, {&bar.m_editY, 2, -1}};
    for (bool withEnter : {true, false}) {
        for (const auto& e : edits) {
            auto* line = qobject_cast<QLineEdit*>(e.edit->Widget());
            ASSERT_NE(line, nullptr);
            for (const char* typed : {"12,5", "12.5", " 12,5 "}) {
                const std::string where = std::string(withEnter ? "Enter " : "leaving ") + "edit " +
                                          std::to_string(e.edit->GetDlgCtrlID()) + " \"" + typed + "\"";
                selectSquare();
                typeInto(line, typed);
                confirm(line, withEnter);
                const double* box = doc.m_selectionExtents;
                const double got = e.hi < 0 ? box[e.lo] : box[e.hi] - box[e.lo];
                EXPECT_NEAR(got, 12.5, 1e-9) << where;
                EXPECT_TRUE(doc.IsModified()) << where;
                EXPECT_EQ(e.edit->GetWindowText(), "12.50") << where;
            }
            for (const char* typed : {"nan", "inf", "0x10", "15O00", "12,5abc", "1e2", ""}) {
                const std::string where = std::string(withEnter ? "Enter " : "leaving ") + "edit " +
                                          std::to_string(e.edit->GetDlgCtrlID()) + " \"" + typed + "\"";
                selectSquare();
                const std::string shown = e.edit->GetWindowText();
                const std::vector<double> before(doc.m_selectionExtents, doc.m_selectionExtents + 6);
                // A text that is not a number is told in a box; an empty edit is no change.
                ui::testing::Script box;
                box.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
                typeInto(line, typed);
                confirm(line, withEnter);
                EXPECT_LE(box.Messages().size(), *typed != 0 ? 1u : 0u) << where;
                for (const auto& told : box.Messages())
                    EXPECT_NE(told.text.find("Entrez un nombre."), std::string::npos) << where;
                EXPECT_EQ(std::vector<double>(doc.m_selectionExtents, doc.m_selectionExtents + 6), before)
                    << where;
                EXPECT_FALSE(doc.IsModified()) << where;
                EXPECT_EQ(e.edit->GetWindowText(), shown) << where;
            }
        }
    }
}

// F6 and Shift+F6 go from one drawing window to the next and back.
TEST_F(CommandWiring, F6GoesToTheNextDrawingWindow)
{
    const std::string second = (m_dir / "second.zpn").string();
    fs::copy_file(kSample, second);
    ASSERT_NE(m_app->OpenDocumentFile(second), nullptr);
    ui::MDIChildWnd* last = Frame().MDIGetActive();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Frame().TranslateAccelerator({{}, ui::VK_F6, 0}), unsigned(ui::ID_NEXT_PANE));
    ui::MDIChildWnd* other = Frame().MDIGetActive();
    EXPECT_NE(other, last);
    EXPECT_EQ(Frame().TranslateAccelerator({{}, ui::VK_F6, ui::FSHIFT}), unsigned(ui::ID_PREV_PANE));
    EXPECT_EQ(Frame().MDIGetActive(), last);
    for (const auto& t : m_app->Templates())
        for (ui::Document* d : t->Documents())
            d->SetModifiedFlag(false);
}

// ---- Help ----

// The guide as it ships: the resources' "Aide" folder stands for the installed "AIDE". Pages
// show in the program's own help window; the desktop's browser is never started.
class HelpCommands : public CommandWiring {
protected:
    void SetUp() override
    {
        CommandWiring::SetUp();
        m_root = GetCaoAppServices().rootFolder;
        GetCaoAppServices().rootFolder = ZEPHAN_SOURCE_DIR "/resources";
        ui::CloseHelpWindow();
    }
    void TearDown() override
    {
        ui::CloseHelpWindow();
        GetCaoAppServices().rootFolder = m_root;
        CommandWiring::TearDown();
        EXPECT_EQ(opener.Opened(std::chrono::seconds(0)), "");
    }
    std::string m_root;
    zephan_test_support::DesktopOpenerStub opener;
};

// The page the help window shows, as a page of the guide ("dessin.html#surfaces"); empty
// when no help window is open.
std::string Page()
{
    if (ui::HelpWindow() == nullptr || !ui::HelpWindow()->isVisible())
        return "";
    const std::string address = ui::HelpWindowAddress();
    const std::string prefix = "file://" ZEPHAN_SOURCE_DIR "/resources/Aide/";
    return address.rfind(prefix, 0) == 0 ? address.substr(prefix.size()) : "(" + address + ")";
}

// F1 opens the page of the module worked in, "Rubriques de l'aide" the contents, each in the
// help window under the page's title and first heading.
TEST_F(HelpCommands, F1AndHelpTopicsShowTheirPageInTheHelpWindow)
{
    EXPECT_EQ(Frame().TranslateAccelerator({{}, ui::VK_F1, 0}), unsigned(ID_HELP));
    EXPECT_EQ(Page(), "dessin.html");
    EXPECT_EQ(ui::HelpWindowTitle(), "Le module de dessin (CAO)");
    EXPECT_EQ(ui::HelpWindowHeading(), "Le module de dessin (CAO)");
    ASSERT_TRUE(Frame().IsMenuItemEnabled(ID_HELP_FINDER));
    EXPECT_TRUE(Frame().InvokeMenuItem(ID_HELP_FINDER));
    EXPECT_EQ(Page(), "index.html");
    EXPECT_EQ(ui::HelpWindowTitle(), "Guide de l'utilisateur");
    EXPECT_EQ(ui::HelpWindowHeading(), "Guide de l'utilisateur");
}

// Shift+F1, then the surface button: its page opens and the tool does not start. The main
// bar's context-help button, then Escape: the mode ends and nothing opens.
TEST_F(HelpCommands, ContextHelpOpensThePageOfTheNextCommandInsteadOfRunningIt)
{
    CCaoDoc& doc = m_doc->Doc();
    EXPECT_EQ(Frame().TranslateAccelerator({{}, ui::VK_F1, ui::FSHIFT}), unsigned(ID_CONTEXT_HELP));
    EXPECT_TRUE(Frame().IsInContextHelp());
    ASSERT_TRUE(Frame().GetToolBar(IDR_TB_DRAWING)->PressButton(kCmdSurfaceTool));
    EXPECT_EQ(Page(), "dessin.html#surfaces");
    EXPECT_FALSE(Frame().IsInContextHelp());
    EXPECT_EQ(doc.m_interaction.mode, kModeSelection) << "the command itself did not run";

    ui::CloseHelpWindow();
    for (ui::ControlBar* b : Frame().Bars())
        b->OnUpdateCmdUI(&Frame(), true);
    ui::ToolBar* main = Frame().GetToolBar(IDR_TB_MAIN);
    ASSERT_TRUE(main->PressButton(ID_CONTEXT_HELP));
    EXPECT_TRUE(Frame().IsInContextHelp());
    EXPECT_EQ(Frame().TranslateAccelerator({{}, ui::VK_ESCAPE, 0}), unsigned(kCmdEscape));
    EXPECT_FALSE(Frame().IsInContextHelp());
    EXPECT_EQ(Page(), "");
}

// F1 inside a dialog opens the page of that window.
TEST_F(HelpCommands, F1InADialogOpensItsPage)
{
    CDlgEchelleImpression dlg;
    bool pressed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || pressed)
            return;
        pressed = true;
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(modal, &f1);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(modal, &escape);
    });
    poll.start(20);
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    poll.stop();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Page(), "fichiers.html#imprimer");
}

// Every command a user can reach names a page of the guide that is there, with its anchor.
TEST_F(HelpCommands, EveryCommandsPageExists)
{
    auto ids = ReachableIds();
    // And the windows that have a page of their own.
    for (unsigned window : {235u, 150u, 30090u, 743u, 744u, 10002u, 306u})
        ids[window + 100000u] = "window";
    for (const auto& [key, where] : ids) {
        const bool window = where == "window";
        const unsigned id = window ? key - 100000u : key;
        for (int module : {0, 1}) {
            const std::string page = window ? HelpPageForWindow(id, module) : HelpPageFor(id, module);
            SCOPED_TRACE(std::to_string(id) + " " + page);
            const std::string file = page.substr(0, page.find('#'));
            std::ifstream in(ZEPHAN_SOURCE_DIR "/resources/Aide/" + file);
            ASSERT_TRUE(in.good());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (page.find('#') != std::string::npos) {
                EXPECT_NE(text.find("id=\"" + page.substr(page.find('#') + 1) + "\""), std::string::npos);
            }
        }
    }
}

// A menu's text as the guide writes it: no "&", no shortcut, no "..." at its end.
std::string MenuText(std::string text)
{
    text = text.substr(0, text.find('\t'));
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Whether the menu path ("Usinage", "Compte rendu") leads to an item of the menus.
bool MenuPathExists(const std::vector<ui::MenuItem>& items, const std::vector<std::string>& path, size_t at = 0)
{
    for (const ui::MenuItem& item : items) {
        if (MenuText(item.text) != path[at])
            continue;
        if (at + 1 == path.size() || MenuPathExists(item.items, path, at + 1))
            return true;
    }
    return false;
}

// Whether any item of the menus, at any depth, carries that text.
bool MenuItemExists(const std::vector<ui::MenuItem>& items, const std::string& text)
{
    for (const ui::MenuItem& item : items)
        if (MenuText(item.text) == text || MenuItemExists(item.items, text))
            return true;
    return false;
}

// Every menu command the editor's pages of the guide tell the user to choose is in the
// editor's menus ("Menu > Item" as a path from the menu bar, a lone name anywhere in them).
TEST_F(HelpCommands, GuideNamesOnlyMenusThatExist)
{
    const ui::MenuResource* menu = ui::FindMenu(IDR_MAINFRAME);
    ASSERT_NE(menu, nullptr);
    int named = 0;
    for (const char* file : {"index.html", "parcours.html", "dessin.html", "usinage.html", "magasins.html",
                             "fichiers.html"}) {
        std::ifstream in(std::string(ZEPHAN_SOURCE_DIR "/resources/Aide/") + file);
        ASSERT_TRUE(in.good()) << file;
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string open = "<span class=\"menu\">";
        for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
            const size_t from = at + open.size();
            const std::string named_ = text.substr(from, text.find("</span>", from) - from);
            std::vector<std::string> path;
            for (size_t p = 0;;) {
                const size_t sep = named_.find(" &gt; ", p);
                path.push_back(MenuText(named_.substr(p, sep == std::string::npos ? std::string::npos : sep - p)));
                if (sep == std::string::npos)
                    break;
                p = sep + 6;
            }
            ++named;
            const bool found = path.size() == 1 ? MenuItemExists(menu->items, path[0]) : MenuPathExists(menu->items, path);
            EXPECT_TRUE(found) << file << ": " << named_;
        }
    }
    EXPECT_GT(named, 0);
}

// Without the guide the user is told where it was looked for; nothing opens.
TEST_F(HelpCommands, AMissingGuideIsReported)
{
    GetCaoAppServices().rootFolder = m_dir.string();
    ui::testing::Script script;
    script.OnMessageBox().Expect("Le guide de l'utilisateur ne peut pas être ouvert :\n" + m_dir.string() +
                                 "/AIDE/index.html");
    EXPECT_TRUE(Frame().InvokeMenuItem(ID_HELP_FINDER));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Page(), "");
}

}  // namespace
