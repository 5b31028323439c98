// The editor's application and frames driven without a screen: start-up on
// a drawing, commands by id, update handlers, the status read-outs and the
// prompt line, module bars, child activation, the single-instance hand-over,
// the filtered selection and the About box.
#include "tests/editor/TestFolder.h"
#include "editor/app/AboutDlg.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/ChildFrm.h"
#include "editor/app/EditorResources.h"
#include "editor/app/MainFrm.h"
#include "editor/app/VelmarVersion.h"
#include "platform/base/ModuleVersion.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/PointCao.h"
#include "platform/base/StringTable.h"
#include "platform/profile/Profile.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

// Runs the real application object inside the test process and checks the state a user would see:
// open documents, tool bars, menus, status panes and dialogs. A test calls Start, which builds the
// application and runs its start-up, then reaches the frame and the documents through the
// fixture's helpers. Answers to modal boxes are queued in a Script before the action that opens
// them. Checks, greying and status texts are refreshed by UpdateCommandUI, so tests call it
// between a change and the reading. The service object and the environment are shared by the whole
// process, which is why the fixture sets them again for each test.
const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";

// Gives each test its own folder, a writable copy of the sample drawing and, once Start is called,
// a running application. The helpers look the frame and documents up afresh on each call, so they
// stay right after drawings are opened or closed.
class EditorFrame : public ::testing::Test {
protected:
    // The environment is set before the application object exists, so code that reads these
    // variables during start-up finds this test's folders.
    void SetUp() override
    {
        // Private settings and runtime folders for this test.
        m_dir = velmar::test_support::NewTestFolder("frame");
        // Leftovers of an earlier run go first: copy_file, called below without options, throws
        // when its target already exists.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "runtime");
        // A runtime folder is expected to be open to its owner only. The replace option sets the
        // mode to exactly 0700, whatever the umask left on the new folder.
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
        // The user's stores are this run's own, never those of the real home.
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        ui::testing::EnsureApplication();
        // The flag lives in a process-wide object and some tests switch it to 1, so each test
        // starts again from module 0.
        GetCaoAppServices().moduleFlag = 0;
        // Tests work on a copy, so nothing they save or mark can reach the sample in the source
        // tree.
        m_copy = (m_dir / "dessin.zpn").string();
        fs::copy_file(kSample, m_copy);
    }
    void TearDown() override
    {
        // A drawing opened at start-up counts as modified, and closing a modified one asks a
        // question. Clearing the flags first lets the application go without a box that no script
        // would answer. The pointer is null in a test that never called Start.
        if (m_app) {
            for (const auto& t : m_app->Templates())
                for (ui::Document* d : t->Documents())
                    d->SetModifiedFlag(false);
        }
        // The application goes before the events are processed, so deletions it leaves queued run
        // here and not in the next test. The folder goes last, when nothing should still be using
        // its files.
        m_app.reset();
        ui::testing::ProcessEvents();
        fs::remove_all(m_dir);
    }
    // Starts the editor on the given arguments (argv[0] added).
    bool Start(std::vector<std::string> args)
    {
        m_app = std::make_unique<CCaoApp>();
        // The program name takes the place of argv[0], so {m_copy} reaches the application as
        // {"Velmar3d", m_copy}. The application is kept even when InitInstance returns false, and
        // TearDown then disposes of it.
        args.insert(args.begin(), "Velmar3d");
        m_app->SetArguments(args);
        return m_app->InitInstance();
    }
    // Valid only after Start has created the main frame, since the pointer is dereferenced
    // unchecked.
    CMainFrame& Frame() { return *m_app->GetMainFrame(); }
    // Flattens the templates' lists into one, in template order and then in each template's own
    // order. The tests rely on a newly opened drawing coming after the first one, at index 1. The
    // pointers are borrowed, so call again after a document is closed.
    std::vector<ui::Document*> Documents()
    {
        std::vector<ui::Document*> docs;
        for (const auto& t : m_app->Templates())
            for (ui::Document* d : t->Documents())
                docs.push_back(d);
        return docs;
    }
    // With no document open, at(0) throws std::out_of_range and the test fails there.
    CCaoDocument& FirstDocument() { return *dynamic_cast<CCaoDocument*>(Documents().at(0)); }
    // A menu of the frame's bar by its title, as it is when the user opens it.
    QMenu* OpenMenu(const QString& title)
    {
        auto* window = qobject_cast<QMainWindow*>(Frame().Widget());
        // Titles are compared with their mnemonic mark, so the caller passes "Fe&nêtre" and not
        // "Fenêtre". A title that is not on the bar gives null.
        for (QAction* a : window->menuBar()->actions())
            if (a->menu() != nullptr && a->text() == title) {
                // Emitting the signal runs the code that fills or refreshes a menu on opening,
                // without popping it up, which would need a screen and a user to close it.
                emit a->menu()->aboutToShow();
                return a->menu();
            }
        return nullptr;
    }
    // The window menu's entries of the open drawings.
    std::vector<QAction*> WindowEntries()
    {
        // The entries are told apart by the number stored in the action: 0xFF00 is 65280, so a
        // command id such as 57602 falls below it. An action without data reads as 0 and is left
        // out too.
        std::vector<QAction*> entries;
        if (QMenu* menu = OpenMenu(QStringLiteral("Fe&nêtre")))
            for (QAction* a : menu->actions())
                if (a->data().toUInt() >= 0xFF00)
                    entries.push_back(a);
        return entries;
    }

    fs::path m_dir;
    std::string m_copy;
    // Null until Start is called; TearDown destroys it before the test's folder is removed.
    std::unique_ptr<CCaoApp> m_app;
};

TEST_F(EditorFrame, StartOpensTheNamedDrawing)
{
    ASSERT_TRUE(Start({m_copy}));
    ASSERT_NE(m_app->GetMainFrame(), nullptr);
    EXPECT_EQ(Frame().WindowClass(), "OSTRELCFAO_V5");
    EXPECT_TRUE(Frame().IsWindowVisible());
    ASSERT_EQ(Documents().size(), 1u);
    CCaoDocument& doc = FirstDocument();
    EXPECT_EQ(doc.GetPathName(), m_copy);
    // Opening from the command line marks the drawing modified.
    EXPECT_TRUE(doc.IsModified());
    EXPECT_GT(doc.Doc().GetEntityCount(), 0);
    EXPECT_EQ(Frame().Children().size(), 1u);
    EXPECT_EQ(GetCaoAppServices().moduleFlag, 0);
    EXPECT_FALSE(GetCaoAppServices().rootFolder.empty());
}

TEST_F(EditorFrame, OtherExtensionBecomesZpn)
{
    const std::string other = (m_dir / "ancien.dat").string();
    fs::copy_file(kSample, other);
    ASSERT_TRUE(Start({other}));
    // Only ancien.dat was put in the folder, yet the document carries ancien.zpn: the extension
    // changes in the path the document holds, so a later save would not go to the .dat name.
    EXPECT_EQ(FirstDocument().GetPathName(), (m_dir / "ancien.zpn").string());
    EXPECT_TRUE(FirstDocument().IsModified());
}

TEST_F(EditorFrame, StartWithoutFileOpensNothing)
{
    // A start without arguments succeeds and leaves the frame empty; no blank drawing is made.
    ASSERT_TRUE(Start({}));
    EXPECT_TRUE(Documents().empty());
}

TEST_F(EditorFrame, UnreadableFileEndsTheStart)
{
    const std::string bad = (m_dir / "abime.zpn").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the editor tries to read it.
    std::ofstream(bad) << "pas un dessin";
    // The box opens while Start is still running, so its answer has to be queued beforehand. Start
    // must then return false.
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDOK);
    EXPECT_FALSE(Start({bad}));
}

TEST_F(EditorFrame, CommandsReachTheirHandlers)
{
    ASSERT_TRUE(Start({m_copy}));
    // A frame command: the user guide toggles and is remembered.
    const bool before = Frame().IsUserGuideShown();
    EXPECT_TRUE(Frame().RouteCommand(ID_SHOW_USER_GUIDE));
    EXPECT_NE(Frame().IsUserGuideShown(), before);
    // If the guide was shown at first, 0 is expected, which the default of 1 could not give: the
    // value must really have been stored.
    EXPECT_EQ(GetCaoAppServices().GetProfileInt("Preferences\\Options", "showUserGuide", 1),
              before ? 0 : 1);
    // A document command from its tool-bar button: the machining module swaps the bars.
    Frame().UpdateCommandUI();
    ui::ToolBar& main = *Frame().GetToolBar(128);
    // Buttons 32817 and 32897 act as a pair. Pressing one sets the module flag and swaps the bars
    // at once, 325 against 140 and 142, while the pressed look follows only at the next
    // UpdateCommandUI.
    EXPECT_TRUE(main.PressButton(32817));
    EXPECT_EQ(m_app->GetModuleFlag(), 1);
    EXPECT_TRUE(Frame().GetToolBar(325)->IsVisible());
    EXPECT_FALSE(Frame().GetToolBar(140)->IsVisible());
    EXPECT_FALSE(Frame().GetToolBar(142)->IsVisible());
    Frame().UpdateCommandUI();
    EXPECT_EQ(main.GetButtonCheck(32817), 1);
    EXPECT_EQ(main.GetButtonCheck(32897), 0);
    EXPECT_TRUE(main.PressButton(32897));
    EXPECT_EQ(m_app->GetModuleFlag(), 0);
    EXPECT_FALSE(Frame().GetToolBar(325)->IsVisible());
    EXPECT_TRUE(Frame().GetToolBar(140)->IsVisible());
    EXPECT_TRUE(Frame().GetToolBar(142)->IsVisible());
    Frame().UpdateCommandUI();
    EXPECT_EQ(main.GetButtonCheck(32897), 1);
    // A menu command of the frame.
    const bool shown = Frame().IsUserGuideShown();
    // The same command goes through the menu this time, a path that also depends on the item being
    // enabled.
    EXPECT_TRUE(Frame().InvokeMenuItem(ID_SHOW_USER_GUIDE));
    EXPECT_NE(Frame().IsUserGuideShown(), shown);
}

TEST_F(EditorFrame, UpdateHandlersGreyAndCheck)
{
    ASSERT_TRUE(Start({m_copy}));
    Frame().UpdateCommandUI();
    // Nothing to undo yet.
    EXPECT_FALSE(Frame().IsMenuItemEnabled(32805));
    // A command nobody handles is greyed.
    EXPECT_FALSE(Frame().IsMenuItemEnabled(32838));
    // A greyed item refuses to run, and the false result shows that no handler was reached.
    EXPECT_FALSE(Frame().InvokeMenuItem(32838));
    // The user-guide item shows its setting.
    EXPECT_EQ(Frame().GetMenuItemCheck(ID_SHOW_USER_GUIDE), Frame().IsUserGuideShown() ? 1 : 0);
    // Filtered selection needs an active document.
    Frame().SetActiveDocument(&FirstDocument().Doc());
    Frame().UpdateCommandUI();
    EXPECT_TRUE(Frame().IsMenuItemEnabled(ID_FILTERED_SELECTION));
    Frame().SetActiveDocument(nullptr);
    Frame().UpdateCommandUI();
    EXPECT_FALSE(Frame().IsMenuItemEnabled(ID_FILTERED_SELECTION));
    // The grid item is checked from the document.
    Frame().SetActiveDocument(&FirstDocument().Doc());
    // The field is set directly, without the grid command, so only the update handler is under
    // test. Both values are tried, because a handler that never changed the mark would pass one of
    // them.
    FirstDocument().Doc().m_gridShown = 1;
    Frame().UpdateCommandUI();
    EXPECT_EQ(Frame().GetMenuItemCheck(32930), 1);
    FirstDocument().Doc().m_gridShown = 0;
    Frame().UpdateCommandUI();
    EXPECT_EQ(Frame().GetMenuItemCheck(32930), 0);
}

TEST_F(EditorFrame, StatusPanesShowTheReadOuts)
{
    ASSERT_TRUE(Start({m_copy}));
    CPromptStatusBar& bar = Frame().GetStatusBar();
    ASSERT_EQ(bar.GetCount(), 6);
    EXPECT_EQ(bar.GetItemID(1), 187u);
    EXPECT_EQ(bar.GetItemID(2), 188u);

    Frame().SetInteractionMode(1);
    Frame().SetSelectionInfo(1, 10.0, 20.5);
    // The last argument picks the axes. With 2 the first value is shown as Y with its sign turned
    // and the second as Z, so 12.5 and -3.25 read -12.500 and -3.250, each padded to ten
    // characters. With 0, used below, they are X and Y unchanged.
    Frame().SetCursorPosition(12.5, -3.25, 2);
    Frame().UpdateCommandUI();
    EXPECT_EQ(bar.GetPaneText(1), "   1 entité  (   10.000 x    20.500)");
    EXPECT_EQ(bar.GetPaneText(2), "Y=   -12.500, Z=    -3.250");

    Frame().SetSelectionInfo(0, 0.0, 0.0);
    Frame().SetCursorPosition(1.0, 2.0, 0);
    Frame().UpdateCommandUI();
    // With nothing selected the pane holds one space, not an empty text.
    EXPECT_EQ(bar.GetPaneText(1), " ");
    EXPECT_EQ(bar.GetPaneText(2), "X=     1.000, Y=     2.000");

    Frame().SetInteractionMode(12);
    Frame().SetDeltaValues(1.5, -2.0);
    Frame().UpdateCommandUI();
    EXPECT_EQ(bar.GetPaneText(1), "dX=     1.500, dY=    -2.000");

    // Point editing keeps whatever the pane showed.
    Frame().SetInteractionMode(2);
    // These values would read 9.000 if the pane were written again. The old 1.500 and -2.000 still
    // standing shows that mode 2 leaves the text alone.
    Frame().SetDeltaValues(9.0, 9.0);
    Frame().UpdateCommandUI();
    EXPECT_EQ(bar.GetPaneText(1), "dX=     1.500, dY=    -2.000");
}

// Closing the drawing leaves no read-out of it on the status bar.
TEST_F(EditorFrame, ClosingTheDrawingClearsItsReadOuts)
{
    ASSERT_TRUE(Start({m_copy}));
    CPromptStatusBar& bar = Frame().GetStatusBar();
    EXPECT_TRUE(Frame().InvokeMenuItem(32822));  // "Tout sélectionner"
    Frame().SetCursorPosition(12.5, 3.0, 0);
    Frame().UpdateCommandUI();
    // Both panes must hold something before the close, or the checks after it would prove nothing.
    // The count depends on the sample, so only the plural word is looked for.
    ASSERT_NE(bar.GetPaneText(1).find("entités"), std::string::npos) << bar.GetPaneText(1);
    ASSERT_NE(bar.GetPaneText(2), "");

    ui::testing::Script script;
    // The drawing counts as modified since start-up, so closing it asks whether to save. The
    // answer is queued before the command because the box is modal.
    script.OnMessageBox().Answer(ui::IDNO);  // not saved
    EXPECT_TRUE(Frame().InvokeMenuItem(57602));  // "Fermer"
    ui::testing::ProcessEvents();
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_TRUE(Documents().empty());
    Frame().UpdateCommandUI();
    EXPECT_EQ(bar.GetPaneText(1), " ");
    EXPECT_EQ(bar.GetPaneText(2), "");
}

// Ctrl+N over a maximised drawing: the new drawing is the active window, in front; the window
// menu lists both drawings, the active one checked, and its entry brings the other back.
TEST_F(EditorFrame, NewDrawingComesToTheFrontAndTheWindowMenuListsTheDrawings)
{
    ASSERT_TRUE(Start({m_copy}));
    ui::testing::ProcessEvents();
    auto* area = Frame().Widget()->findChild<QMdiArea*>();
    ASSERT_NE(area, nullptr);
    ASSERT_NE(area->activeSubWindow(), nullptr);
    EXPECT_TRUE(area->activeSubWindow()->isMaximized());

    ui::testing::Script script;
    script.OnDialog(30090).Press(ui::IDOK);  // the new drawing's sheet
    ui::KeyMessage ctrlN;
    ctrlN.vk = 'N';
    ctrlN.modifiers = ui::FCONTROL;
    // TranslateKey returns the id of the command the key stands for, so 57600 shows that Ctrl+N
    // was recognised as well as carried out.
    EXPECT_EQ(Frame().TranslateKey(ctrlN), 57600u);
    ui::testing::ProcessEvents();
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(Documents().size(), 2u);
    ui::MDIChildWnd* active = Frame().MDIGetActive();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->GetActiveDocument(), Documents()[1]);
    // The frame's idea of the active child and Qt's must agree. If only one of them moved,
    // commands would go to a drawing other than the one in front.
    EXPECT_EQ(area->activeSubWindow(), active->Widget());
    EXPECT_TRUE(area->activeSubWindow()->isMaximized());

    std::vector<QAction*> entries = WindowEntries();
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string title = Documents()[i]->GetTitle();
        EXPECT_FALSE(title.empty());
        // An entry is its number from 1, with the mnemonic mark, then the title: index 0 begins
        // with "&1 " and index 1 with "&2 ".
        EXPECT_EQ(entries[i]->text().toStdString(), "&" + std::to_string(i + 1) + " " + title);
        EXPECT_TRUE(entries[i]->isEnabled());
        EXPECT_EQ(entries[i]->isCheckable() && entries[i]->isChecked(), i == 1);
    }
    entries[0]->trigger();
    ui::testing::ProcessEvents();
    ASSERT_NE(Frame().MDIGetActive(), nullptr);
    EXPECT_EQ(Frame().MDIGetActive()->GetActiveDocument(), Documents()[0]);
    EXPECT_EQ(area->activeSubWindow(), Frame().MDIGetActive()->Widget());
    // The menu is opened again because its marks are brought up to date on opening; the list read
    // before the switch may no longer hold.
    entries = WindowEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0]->isChecked());
    EXPECT_FALSE(entries[1]->isChecked());
}

// Menus draw a mark in front of a checked item only: an ordinary command has no empty box.
TEST_F(EditorFrame, MenusShowNoBoxInFrontOfUncheckedItems)
{
    ASSERT_TRUE(Start({m_copy}));
    // One item is sure to be checked this way. Without it the loop could pass on menus that had
    // lost their marks altogether.
    FirstDocument().Doc().m_gridShown = 1;
    int checked = 0;
    for (const QString title : {QStringLiteral("&Fichier"), QStringLiteral("&Edition"), QStringLiteral("&Affichage"),
                                QStringLiteral("&Outils"), QStringLiteral("Fe&nêtre")}) {
        SCOPED_TRACE(title.toStdString());
        QMenu* menu = OpenMenu(title);
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->menu() != nullptr)
                continue;
            // Qt draws an empty box for an item that is checkable but not checked. Requiring the
            // two states to be equal means an item may be checkable only while its mark is on.
            EXPECT_EQ(a->isCheckable(), a->isChecked()) << a->text().toStdString();
            checked += a->isChecked() ? 1 : 0;
        }
    }
    // The grid is shown: "Afficher grille" carries its mark.
    EXPECT_EQ(Frame().GetMenuItemCheck(32930), 1);
    EXPECT_GE(checked, 1);
}

TEST_F(EditorFrame, HeldPromptAndUserGuide)
{
    ASSERT_TRUE(Start({m_copy}));
    GetCaoAppServices().WriteProfileInt("Preferences\\Options", "showUserGuide", 1);
    // The toggle runs only if the guide is still reported off, so the test goes on with it on from
    // either starting state.
    if (!Frame().IsUserGuideShown())
        Frame().RouteCommand(ID_SHOW_USER_GUIDE);
    CPromptStatusBar& bar = Frame().GetStatusBar();
    Frame().ShowPrompt(105);
    EXPECT_EQ(bar.GetPaneText(0), platform::LoadString(105));
    EXPECT_TRUE(bar.IsHeld());
    EXPECT_TRUE(Frame().IsUserGuideOpen());
    // A menu's help text does not replace a held prompt.
    Frame().SetMessageText("Ouvre un dessin existant");
    // A held prompt belongs to the running command, so passing the mouse over a menu must not wipe
    // it. Only after the idle prompt has released the pane does the same help text get through.
    EXPECT_EQ(bar.GetPaneText(0), platform::LoadString(105));
    // The idle prompt releases it and closes the guide.
    Frame().ShowPrompt(57345);
    EXPECT_EQ(bar.GetPaneText(0), "Pour l'aide, appuyez sur F1");
    EXPECT_FALSE(bar.IsHeld());
    EXPECT_FALSE(Frame().IsUserGuideOpen());
    Frame().SetMessageText("Ouvre un dessin existant");
    EXPECT_EQ(bar.GetPaneText(0), "Ouvre un dessin existant");
    // With the guide off, a prompt opens no window.
    Frame().RouteCommand(ID_SHOW_USER_GUIDE);
    Frame().ShowPrompt(106);
    EXPECT_FALSE(Frame().IsUserGuideOpen());
}

TEST_F(EditorFrame, PropertyBarControls)
{
    ASSERT_TRUE(Start({m_copy}));
    CPropertyBar& bar = Frame().GetPropertyBar();
    ASSERT_EQ(bar.GetCount(), 23);
    EXPECT_EQ(bar.GetItemID(2), 103u);
    EXPECT_EQ(bar.GetItemID(21), 189u);
    EXPECT_EQ(bar.m_colour.GetCount(), 15);
    EXPECT_EQ(bar.m_lineType.GetCount(), 3);
    EXPECT_EQ(bar.m_thickness.GetCount(), 8);
    EXPECT_EQ(bar.m_fontSize.GetCount(), 100);
    // The list runs up to 100 in a hundred entries, so the last index, 99, holds the size "100".
    EXPECT_EQ(bar.m_fontSize.GetLBText(99), "100");
    EXPECT_EQ(bar.m_editDX.GetDlgCtrlID(), 172u);
    // The bold button toggles: unchecked -> checked -> unchecked; indeterminate -> unchecked.
    bar.m_bold.EnableWindow(true);
    bar.m_bold.SetCheck(ui::BST_UNCHECKED);
    // A bar 3000 wide leaves room for the whole row, so the width tested next is not cut short by
    // lack of space.
    bar.OnSize(3000, 27);
    EXPECT_EQ(bar.GetItemRect(20).right - bar.GetItemRect(20).left >= 18, true);
    // The layer list holds the drawing's layers after activation.
    ASSERT_GT(FirstDocument().Doc().GetLayerCount(), 0);
    EXPECT_EQ(bar.m_layer.GetCount(), FirstDocument().Doc().GetLayerCount());
    EXPECT_EQ(bar.m_layer.GetLBText(0), FirstDocument().Doc().GetLayerName(0));
}

// A coordinate typed in the property bar that is not one number changes nothing and is told in
// one box naming the field; an empty one and a number written with the comma are not refused.
TEST_F(EditorFrame, PropertyBarTellsACoordinateThatIsNotANumber)
{
    ASSERT_TRUE(Start({m_copy}));
    CCaoDoc& doc = FirstDocument().Doc();
    doc.OnSelectAll();
    ASSERT_GT(doc.m_selectedCount, 0);
    CPropertyBar& bar = Frame().GetPropertyBar();
    auto* x = qobject_cast<QLineEdit*>(bar.m_editX.Widget());
    ASSERT_NE(x, nullptr);
    const double before = doc.m_selectionExtents[0];
    const struct {
        const char* typed;
        bool told;
    } cases[] = {{"24,0 x", true}, {"abc", true}, {"", false}, {"24,0", false}};
    // The refused inputs come first so that the value in "before" still holds when they are
    // checked; "24,0" is accepted and may move the selection, so it comes last. "24,0 x" starts
    // with a number but must be refused as a whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ui::testing::Script script;
        if (c.told)
            script.OnMessageBox().Expect("Champ « X » :\nEntrez un nombre.");
        x->setText(QString::fromUtf8(c.typed));
        // Setting the text from code does not make Qt emit editingFinished, so the test emits it
        // as leaving the field would.
        emit x->editingFinished();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.Messages().size(), c.told ? 1u : 0u) << script.Report();
        if (c.told)
            EXPECT_EQ(doc.m_selectionExtents[0], before);
    }
}

TEST_F(EditorFrame, ChildActivationInTheMachiningModule)
{
    ASSERT_TRUE(Start({m_copy}));
    CCaoDoc& doc = FirstDocument().Doc();
    ASSERT_EQ(doc.GetDrawing().header.format, 1);
    auto* child = dynamic_cast<CChildFrame*>(Frame().MDIGetActive());
    ASSERT_NE(child, nullptr);

    // A machining selection kind is left on activation.
    doc.m_interaction.selectionFilter = kFilterMachiningsAdd;
    child->OnActivated();
    EXPECT_EQ(doc.m_interaction.selectionFilter, 0);

    // The machining module turns the drawing into a machining document once.
    GetCaoAppServices().moduleFlag = 1;
    child->OnActivated();
    EXPECT_EQ(doc.GetDrawing().header.format, 2);
    // A second activation must find format 2 and leave it so: the conversion depends on the
    // drawing's state and is not repeated each time the window comes forward.
    child->OnActivated();
    EXPECT_EQ(doc.GetDrawing().header.format, 2);
    EXPECT_TRUE(Frame().GetToolBar(325)->IsVisible());
    GetCaoAppServices().moduleFlag = 0;
}

TEST_F(EditorFrame, ActivationWithoutDocumentListsDefaultLayers)
{
    ASSERT_TRUE(Start({}));
    // A child frame whose view is not attached yet has no active document.
    CChildFrame child;
    child.Attach(&Frame(), nullptr);
    child.OnActivated();
    ui::ComboBox layers = Frame().GetPropertyBar().m_layer;
    // Without a document the bar falls back on eight built-in layer names; the first, one from the
    // middle and the last are compared.
    ASSERT_EQ(layers.GetCount(), 8);
    EXPECT_EQ(layers.GetLBText(0), "Dessin");
    EXPECT_EQ(layers.GetLBText(3), "Hachure");
    EXPECT_EQ(layers.GetLBText(7), "Plan 4");
}

TEST_F(EditorFrame, PalettesOpenBesideTheDrawingToolBar)
{
    ASSERT_TRUE(Start({m_copy}));
    EXPECT_FALSE(Frame().GetToolBar(163)->IsVisible());
    EXPECT_TRUE(Frame().ShowCircleToolBar());
    EXPECT_TRUE(Frame().GetToolBar(163)->IsVisible());
    ui::CmdUI cmd(32783);
    Frame().HideCircleToolBar(cmd);
    EXPECT_FALSE(Frame().GetToolBar(163)->IsVisible());
    // The palette is hidden from an update handler. It has to let routing go on, or the handler
    // that greys or checks this command's item would not get its turn.
    EXPECT_TRUE(cmd.ContinueRoutingAsked());
}

TEST_F(EditorFrame, KeysOfThePropertyBarGoStraightToTheirControl)
{
    ASSERT_TRUE(Start({m_copy}));
    ui::KeyMessage key;
    key.target = Frame().GetPropertyBar().m_editX;
    key.vk = ui::VK_RETURN;
    // True means the key was dealt with here and goes no further. Return in the property bar and
    // Escape in the text bar are taken; Tab is left to the normal handling, and so is a key
    // without a target control.
    EXPECT_TRUE(m_app->PreTranslateMessage(key));
    key.vk = ui::VK_TAB;
    EXPECT_FALSE(m_app->PreTranslateMessage(key));
    key.target = Frame().GetTextBar().m_edit;
    key.vk = ui::VK_ESCAPE;
    EXPECT_TRUE(m_app->PreTranslateMessage(key));
    key.target = ui::Control();
    EXPECT_FALSE(m_app->PreTranslateMessage(key));
}

// Sends a second start's text from another thread while this one runs the loop.
bool HandOverFromAnotherStart(const std::string& text)
{
    // This flag is read by the loop while the other thread writes it, so it is atomic. The plain
    // "delivered" is read only after join, which makes the sender's write visible.
    std::atomic<bool> done{false};
    bool delivered = false;
    std::thread sender([&] {
        ui::SingleInstance second(kMainWindowClass);
        // The call may wait up to 5000 ms for the first start to respond, and that start runs on
        // the main thread. Made from there, it would stop the very loop that has to answer, hence
        // the separate thread.
        delivered = second.HandOver(text, 5000);
        done = true;
    });
    while (!done)
        ui::testing::ProcessEvents();
    sender.join();
    // One more round after the join lets work queued by the received text, such as opening the
    // drawing, finish before the caller counts the documents.
    ui::testing::ProcessEvents();
    return delivered;
}

TEST_F(EditorFrame, SecondStartHandsOverItsQuotedPath)
{
    ASSERT_TRUE(Start({m_copy}));
    EXPECT_FALSE(m_app->SingleInstanceServer().empty());
    const std::string second = (m_dir / "second dessin.zpn").string();
    fs::copy_file(kSample, second);
    // The name contains a space, so it travels in quotes. The document's path must come out
    // without them.
    ASSERT_TRUE(HandOverFromAnotherStart("\"" + second + "\""));
    const auto docs = Documents();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[1]->GetPathName(), second);
    EXPECT_TRUE(docs[1]->IsModified());
}

TEST_F(EditorFrame, SecondStartWithoutFileOpensNothing)
{
    ASSERT_TRUE(Start({m_copy}));
    // The hand-over itself succeeds with an empty text, but no document is opened for it.
    ASSERT_TRUE(HandOverFromAnotherStart(""));
    EXPECT_EQ(Documents().size(), 1u);
}

TEST_F(EditorFrame, SecondApplicationObjectHandsOverAndEnds)
{
    ASSERT_TRUE(Start({m_copy}));
    const std::string second = (m_dir / "b.zpn").string();
    fs::copy_file(kSample, second);
    std::atomic<bool> done{false};
    bool started = true;
    std::thread other([&] {
        ui::SingleInstance probe(kMainWindowClass);
        // The second start would go on by itself only if the hand-over failed, so "started" is the
        // opposite of the result. The path travels without quotes here, and must open all the
        // same.
        started = !probe.HandOver(second, 5000);
        done = true;
    });
    while (!done)
        ui::testing::ProcessEvents();
    other.join();
    ui::testing::ProcessEvents();
    EXPECT_FALSE(started);
    EXPECT_EQ(Documents().size(), 2u);
}

// A filter sheet without a window: the test writes the choices straight into its fields and the
// frame reads them through the interface. It counts UpdateData calls to show when the frame
// refreshes it.
class FakeFilterSheet : public IFilterSheet {
public:
    EntityFilterChoices choices;
    MachiningFilterValues machining;
    int updates = 0;
    void UpdateData() override { ++updates; }
    EntityFilterChoices EntityChoices() const override { return choices; }
    bool HasMachiningPage() const override { return false; }
    MachiningFilterValues MachiningValues() const override { return machining; }
    void SetFilterMode(CCaoDoc*) override {}
};

TEST_F(EditorFrame, FilteredSelection)
{
    ASSERT_TRUE(Start({m_copy}));
    CPointCao red;
    red.SetColour(1);
    CPointCao black;
    black.SetColour(0);
    // No sheet: everything passes, whatever the last criteria were.
    EXPECT_TRUE(Frame().PassesSelectionFilter(red));

    auto sheet = std::make_unique<FakeFilterSheet>();
    // The frame takes ownership of the sheet, so this plain pointer is kept to change the choices
    // afterwards. It must not be used once ResetSelectionFilter has closed the sheet.
    FakeFilterSheet* fake = sheet.get();
    // The list index is one above the colour it selects: choice 2 passes colour 1, and choice 1,
    // set further down, passes colour 0.
    fake->choices.colour = 2;  // colour 1
    Frame().SetFilterSheetForTest(std::move(sheet));
    EXPECT_TRUE(Frame().PassesSelectionFilter(red));
    EXPECT_FALSE(Frame().PassesSelectionFilter(black));
    // Two entities were tested and the sheet was refreshed twice. Reading it for each test is what
    // lets a change count without reopening the sheet.
    EXPECT_EQ(fake->updates, 2);
    // A change in the sheet applies to the next test at once.
    fake->choices.colour = 1;
    EXPECT_TRUE(Frame().PassesSelectionFilter(black));

    Frame().ResetSelectionFilter();
    EXPECT_FALSE(Frame().IsFilterSheetOpen());
    EXPECT_TRUE(Frame().PassesSelectionFilter(red));
    EXPECT_EQ(Frame().GetSelectionFilter().criteria[0], -1);
}

TEST_F(EditorFrame, FilteredSelectionCommandOpensTheSheetOnce)
{
    ASSERT_TRUE(Start({m_copy}));
    // The command is available only with an active document, so one is set before it is routed.
    Frame().SetActiveDocument(&FirstDocument().Doc());
    EXPECT_TRUE(Frame().RouteCommand(ID_FILTERED_SELECTION));
    EXPECT_TRUE(Frame().IsFilterSheetOpen());
    CPointCao p;
    EXPECT_TRUE(Frame().PassesSelectionFilter(p));  // every choice at "any"
    EXPECT_TRUE(Frame().RouteCommand(ID_FILTERED_SELECTION));
    EXPECT_TRUE(Frame().IsFilterSheetOpen());
    // Closing the sheet's window ends filtering.
    QWidget* sheet = nullptr;
    // The frame gives no access to the sheet's window, so it is found by its title among the
    // visible top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromUtf8("Sélection filtrée active."))
            sheet = w;
    ASSERT_NE(sheet, nullptr);
    sheet->close();
    ui::testing::ProcessEvents();
    EXPECT_FALSE(Frame().IsFilterSheetOpen());

    // Its Cancel button ends filtering too.
    EXPECT_TRUE(Frame().RouteCommand(ID_FILTERED_SELECTION));
    ASSERT_TRUE(Frame().IsFilterSheetOpen());
    // Cleared so that the window closed above cannot satisfy the check below if the search finds
    // no new sheet.
    sheet = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromUtf8("Sélection filtrée active."))
            sheet = w;
    ASSERT_NE(sheet, nullptr);
    auto* cancel = qobject_cast<QAbstractButton*>(
        ui::testing::FindControl(sheet, ui::IDCANCEL).Widget());
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ui::testing::ProcessEvents();
    EXPECT_FALSE(Frame().IsFilterSheetOpen());
}

TEST_F(EditorFrame, MachineControlSettingsAreReadFromItsOwnKey)
{
    ASSERT_TRUE(Start({}));
    // This profile has its own root name, apart from the editor's. A stored value wins over the
    // default, 80 over 50, while a missing entry or a missing section gives the default back.
    platform::Profile rastor("Rastor");
    ASSERT_TRUE(rastor.WriteString("Parametres\\Vitesses", "RapideXY", "80"));
    EXPECT_EQ(m_app->GetMachineControlSetting("Parametres\\Vitesses", "RapideXY", "50"), "80");
    EXPECT_EQ(m_app->GetMachineControlSetting("Parametres\\Vitesses", "RapideZ", "20"), "20");
    EXPECT_EQ(m_app->GetMachineControlSetting("Absent", "RapideXY", "50"), "50");
    // The editor's own key is not the machine-control program's.
    EXPECT_EQ(m_app->GetProfileString("Parametres\\Vitesses", "RapideXY", "-"), "-");
}

// Handed to the version lookup as a plain function pointer, it makes the test program pass for the
// editor's module.
std::string NamedVelmar() { return "Velmar3d"; }

TEST_F(EditorFrame, AboutBoxShowsTheBuildVersionOnlyForTheEditor)
{
    {
        ui::testing::Script script;
        script.OnDialog(IDD_ABOUTBOX).Press(ui::IDOK);
        CDlgAPropos dlg;
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        // This block has to run before the version is registered and the resolver set, since it
        // checks the dialog without them.
        EXPECT_TRUE(script.Done()) << script.Report();
        // This test program is not the editor: the resource text stays.
        EXPECT_EQ(dlg.text, "version XXX");
    }
    RegisterVelmarVersion();
    platform::SetModuleVersionResolver(&NamedVelmar, nullptr);
    {
        ui::testing::Script script;
        script.OnDialog(IDD_ABOUTBOX).Press(ui::IDOK);
        CDlgAPropos dlg;
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        // A search from position 0 that returns 0 is a test of the beginning. It stops after "5."
        // so that the rest of the version may change without breaking the test.
        EXPECT_EQ(dlg.text.rfind("\n  Version: 5.", 0), 0u) << dlg.text;
        EXPECT_NE(dlg.text.find("ProductName:\tVelmar 3D"), std::string::npos);
    }
    {
        // The box shows the values, not the record's key names, each line whole from its start.
        CDlgAPropos dlg;
        // The box is created without being run modally, so its control can be inspected while it
        // is open. Events are then processed so that the layout gives the viewport its real width.
        ASSERT_TRUE(dlg.Create());
        ui::testing::ProcessEvents();
        auto* edit = qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(IDC_ABOUT_TEXT).Widget());
        ASSERT_NE(edit, nullptr);
        const std::string shown = edit->toPlainText().toStdString();
        EXPECT_EQ(shown.rfind("Version 5.", 0), 0u) << shown;
        for (const char* key : {"FileDescription", "Copyright:", "ProductName:"})
            EXPECT_EQ(shown.find(key), std::string::npos) << shown;
        EXPECT_NE(shown.find("\nVelmar 3D"), std::string::npos) << shown;
        EXPECT_EQ(edit->horizontalScrollBar()->value(), 0);
        // Each line's drawn width must fit the viewport. Together with a scroll position of 0 this
        // means no line is cut at either end.
        for (const QString& line : edit->toPlainText().split('\n'))
            EXPECT_LE(edit->fontMetrics().horizontalAdvance(line), edit->viewport()->width()) << line.toStdString();
        dlg.DestroyWindow();
    }
    // The resolver is shared by the whole process, so it is taken out again for the tests that
    // follow.
    platform::SetModuleVersionResolver(nullptr, nullptr);
}

}  // namespace
