/*
 * Drives the ui library's frame window, menus, accelerators, status bars, toolbars and icon
 * drawing through real Qt widgets. Most tests hang OnCommand and OnUpdate handlers on the
 * fixture's main, view or doc, act through main or a bar, then check both the handler's effect and
 * what the menu or bar reports. Menu queries reflect a changed variable at once, while bars show
 * it after main->UpdateCommandUI(), so the bar tests call that before they look again. Handlers
 * capture test locals by reference and may run only while those locals live.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include "UiFixture.h"

namespace {
using uitest::AppFixture;

TEST_F(AppFixture, UpdateHandlersGreyCheckAndRenameMenuItems) {
    bool canUndo = false;
    int guide = 1;
    // The empty command handler leaves the update handler as the one thing that decides whether
    // the item is greyed.
    doc->OnCommand(32805, [] {});
    doc->OnUpdate(32805, [&canUndo](ui::CmdUI& ui) { ui.Enable(canUndo); });
    main->OnCommand(32905, [&guide] { guide = 1 - guide; });
    main->OnUpdate(32905, [&guide](ui::CmdUI& ui) { ui.SetCheck(guide); });
    view->OnUpdateUI(32776, [](ui::CmdUI& ui) { ui.SetText("Vue &XY (active)"); ui.SetRadio(true); });

    EXPECT_FALSE(main->IsMenuItemEnabled(32805));
    EXPECT_FALSE(main->InvokeMenuItem(32805));
    canUndo = true;
    // No UpdateCommandUI comes between the change and this query, so the update handler has to run
    // when the item is asked for.
    EXPECT_TRUE(main->IsMenuItemEnabled(32805));
    // No handler at all: greyed.
    EXPECT_FALSE(main->IsMenuItemEnabled(32806));

    EXPECT_EQ(main->GetMenuItemCheck(32905), 1);
    // guide goes from 1 to 1 - 1 = 0, and the next check query reads that 0 through the update
    // handler.
    EXPECT_TRUE(main->InvokeMenuItem(32905));
    EXPECT_EQ(guide, 0);
    EXPECT_EQ(main->GetMenuItemCheck(32905), 0);

    EXPECT_EQ(main->GetMenuItemText(32776), "Vue &XY (active)");
    // SetRadio(true) reads back as check state 1, the same value as a plain check mark.
    EXPECT_EQ(main->GetMenuItemCheck(32776), 1);
}

// An item is reached through its window and every menu above it: when one of them is greyed
// or hidden the item cannot be run.
TEST_F(AppFixture, MenuItemsBelowAGreyedOrHiddenMenuCannotBeInvoked) {
    // The counter catches an InvokeMenuItem that returns false but has run the handler all the
    // same.
    int views = 0;
    main->OnCommand(32776, [&views] { ++views; });
    QMenu* sub = nullptr;
    // The sub-menu is found by its title in the test resources; another title there makes the
    // assertion below fail.
    for (QMenu* m : main->Widget()->findChildren<QMenu*>())
        if (m->title() == "Vues") sub = m;
    ASSERT_NE(sub, nullptr);
    // The cast gives null unless the sub-menu's parent widget is itself a menu, which the cases on
    // the menu of the bar rely on.
    auto* edit = qobject_cast<QMenu*>(sub->parentWidget());
    ASSERT_NE(edit, nullptr);
    const struct {
        const char* name;
        std::function<void(bool)> outOfReach;
    } cases[] = {
        {"sub-menu greyed", [sub](bool on) { sub->menuAction()->setEnabled(!on); }},
        {"sub-menu hidden", [sub](bool on) { sub->menuAction()->setVisible(!on); }},
        {"menu of the bar greyed", [edit](bool on) { edit->menuAction()->setEnabled(!on); }},
        {"menu of the bar hidden", [edit](bool on) { edit->menuAction()->setVisible(!on); }},
        {"window greyed", [this](bool on) { main->Widget()->setEnabled(!on); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One level at a time is put out of reach and restored at the end of the pass, so each
        // refusal has a single cause.
        c.outOfReach(true);
        EXPECT_FALSE(main->InvokeMenuItem(32776));
        EXPECT_EQ(views, 0);
        c.outOfReach(false);
    }
    // With every level restored the same call succeeds, which shows that the refusals did not come
    // from a missing handler.
    EXPECT_TRUE(main->InvokeMenuItem(32776));
    EXPECT_EQ(views, 1);
}

TEST_F(AppFixture, RecentFilesReplaceTheirMenuPlaceholder) {
    app->LoadStdProfileSettings(4);
    EXPECT_FALSE(main->IsMenuItemEnabled(ui::ID_FILE_MRU_FILE1));   // empty list: greyed placeholder
    app->AddToRecentFileList("/tmp/a.zpn");
    app->AddToRecentFileList("/tmp/b.zpn");
    // The newest file comes first: b was added after a, so b takes the first id and a the next
    // one.
    EXPECT_EQ(main->GetMenuItemText(ui::ID_FILE_MRU_FILE1), "&1 /tmp/b.zpn");
    EXPECT_EQ(main->GetMenuItemText(ui::ID_FILE_MRU_FILE1 + 1), "&2 /tmp/a.zpn");
    EXPECT_TRUE(main->IsMenuItemEnabled(ui::ID_FILE_MRU_FILE1 + 1));
}

class KeyApp : public ui::WinApp {
public:
    KeyApp() : ui::WinApp("UiTest") {}
    // Keys typed in the controls 100 to 199 go straight to them, except Tab.
    bool PreTranslateMessage(const ui::KeyMessage& key) override {
        unsigned id = key.target.GetDlgCtrlID();
        // The range is half open: 103 with Return gives true, 103 with Tab gives false, and 200
        // gives false for any key.
        return id >= 100 && id < 200 && key.vk != ui::VK_TAB;
    }
};

TEST(Accelerators, RunCommandsUnlessTheApplicationSendsTheKeyToItsControl) {
    uitest::RegisterTestResources();
    KeyApp app;
    auto* frame = new ui::MDIFrameWnd();
    ASSERT_TRUE(frame->LoadFrame(uitest::kFrameId));
    app.SetMainWnd(frame);
    int undo = 0, cut = 0, enter = 0, clear = 0;
    frame->OnCommand(32805, [&undo] { ++undo; });
    frame->OnCommand(57635, [&cut] { ++cut; });
    frame->OnCommand(57632, [&clear] { ++clear; });
    frame->OnCommand(32847, [&enter] { ++enter; });

    ui::KeyMessage k;
    k.vk = 'Z';
    k.modifiers = ui::FCONTROL;
    // TranslateKey returns the id of the command it ran, or 0 when no accelerator took the key.
    EXPECT_EQ(frame->TranslateKey(k), 32805u);
    EXPECT_EQ(undo, 1);
    k.vk = ui::VK_DELETE;
    k.modifiers = ui::FSHIFT;
    EXPECT_EQ(frame->TranslateKey(k), 57635u);
    // Only the modifier changes here: Delete with Shift is 57635, Delete alone is 57632, so
    // modifiers take part in the match.
    k.modifiers = 0;
    EXPECT_EQ(frame->TranslateKey(k), 57632u);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(clear, 1);
    k.vk = 'Q';
    EXPECT_EQ(frame->TranslateKey(k), 0u);

    // A real key press in an edit of a bar: Enter goes to the edit, not to the accelerator.
    ui::StatusBar bar;
    ASSERT_TRUE(bar.Create(frame));
    ui::Edit edit = bar.AddEdit(103);
    frame->ShowWindow(ui::SW_SHOW);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers before it returns, so the counter can be checked on the next line.
    QApplication::sendEvent(edit.Widget(), &press);
    EXPECT_EQ(enter, 0);
    // Tab in that edit is not sent directly: the frame's normal processing sees it.
    ui::KeyMessage tab;
    tab.target = edit;
    tab.vk = ui::VK_TAB;
    EXPECT_FALSE(app.PreTranslateMessage(tab));
    tab.vk = ui::VK_RETURN;
    // Return aimed at edit 103 makes PreTranslateMessage true, so no command runs, although the
    // same key in the frame runs 32847 below.
    EXPECT_EQ(frame->TranslateKey(tab), 0u);
    EXPECT_EQ(enter, 0);
    // The same key in the frame's own window is the accelerator.
    QKeyEvent press2(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(frame->Widget(), &press2);
    EXPECT_EQ(enter, 1);
}

// A status bar that keeps its prompt while held.
class PromptBar : public ui::StatusBar {
public:
    bool hold = false;
    // Returning false refuses the new text and the first pane keeps what it had.
    bool OnSetText(const std::string&) override { return !hold; }
};

TEST_F(AppFixture, StatusBarPanesTakeTheirTextsAndUpdates) {
    PromptBar bar;
    ASSERT_TRUE(bar.Create(main));
    ASSERT_TRUE(bar.SetIndicators({0, 187, 188, ui::ID_INDICATOR_CAPS}));
    EXPECT_EQ(bar.GetCount(), 4);
    EXPECT_EQ(bar.CommandToIndex(188), 2);
    EXPECT_EQ(bar.CommandToIndex(999), -1);
    // Before any update handler has run, a pane holds the initial text belonging to its id.
    EXPECT_EQ(bar.GetPaneText(1), "9999 entités (99999.999 x 99999.999)");
    EXPECT_EQ(bar.GetPaneText(3), "MAJ");
    unsigned id, style;
    int width;
    bar.GetPaneInfo(0, id, style, width);
    EXPECT_TRUE(style & ui::SBPS_STRETCH);
    bar.GetPaneInfo(1, id, style, width);
    EXPECT_GT(width, 0);

    int count = 1;
    // The handler yields "1 entité" for a count of 1 and a single space for 0.
    main->OnUpdate(187, [&count](ui::CmdUI& ui) {
        ui.Enable();
        ui.SetText(count == 0 ? " " : std::to_string(count) + " entité");
    });
    main->Widget()->resize(800, 600);
    main->ShowWindow(ui::SW_SHOW);
    main->UpdateCommandUI();
    EXPECT_EQ(bar.GetPaneText(1), "1 entité");
    count = 0;
    main->UpdateCommandUI();
    EXPECT_EQ(bar.GetPaneText(1), " ");
    // Pane 188 has no handler: greyed (drawn blank), its text kept for when it comes back.
    EXPECT_EQ(bar.GetPaneText(2), "X=-99999.999,  Y=-99999.999");
    // GetPaneText reads the stored text while the child control holds what is drawn, so the two
    // differ for a greyed pane.
    EXPECT_EQ(ui::testing::FindControl(bar.Widget(), 188).GetWindowText(), "");
    // This handler enables the pane without setting a text, so what reappears must be the kept
    // one.
    main->OnUpdate(188, [](ui::CmdUI& ui) { ui.Enable(); });
    main->UpdateCommandUI();
    EXPECT_EQ(ui::testing::FindControl(bar.Widget(), 188).GetWindowText(), "X=-99999.999,  Y=-99999.999");

    // Prompts go to the first pane unless the bar holds its text.
    ASSERT_EQ(main->GetMessageBar(), &bar);
    main->SetMessageText(ui::AFX_IDS_IDLEMESSAGE);
    EXPECT_EQ(bar.GetPaneText(0), "Pour l'aide, appuyez sur F1");
    bar.hold = true;
    main->SetMessageText("Annule la dernière action");
    EXPECT_EQ(bar.GetPaneText(0), "Pour l'aide, appuyez sur F1");
    bar.hold = false;
    // A command id in place of a text shows the prompt belonging to that command.
    main->SetMessageText(32805u);
    EXPECT_EQ(bar.GetPaneText(0), "Annule la dernière action");

    // Pane rectangles follow each other from left to right.
    auto r1 = bar.GetItemRect(1), r2 = bar.GetItemRect(2);
    EXPECT_LE(r1.right, r2.left);
    EXPECT_GT(r2.right, r2.left);
}

TEST_F(AppFixture, IndicatorWithoutTextFailsTheBar) {
    ui::StatusBar bar;
    ASSERT_TRUE(bar.Create(main));
    // Other tests here pass 0 as first pane and succeed, so the failure comes from 77777.
    EXPECT_FALSE(bar.SetIndicators({0, 77777}));
}

TEST_F(AppFixture, StatusBarControlsCarryTheirIdsAndResizeHook) {
    struct SizedBar : ui::StatusBar {
        // Starts at -1 so that a hook that was never called cannot pass for a real width.
        int width = -1;
        void OnSize(int cx, int) override { width = cx; }
    } bar;
    ASSERT_TRUE(bar.Create(main));
    ASSERT_TRUE(bar.SetIndicators({0, 187}));
    ui::Edit x = bar.AddEdit(103);
    ui::ComboBox colour = bar.AddComboBox(178, true);
    ui::Button bold = bar.AddButton(186, "G");
    for (int i = 0; i < 15; ++i) colour.AddString("");
    int painted = -1;
    colour.SetItemPainter([&painted](platform::gfx::DeviceContext&, int index, const platform::gfx::RECT&) { painted = index; });
    EXPECT_EQ(bar.GetDlgItem(103).GetDlgCtrlID(), 103u);
    EXPECT_EQ(bar.GetDlgItem(178).Widget(), colour.Widget());
    EXPECT_EQ(ui::testing::FindControl(main->Widget(), 186).Widget(), bold.Widget());
    x.SetWindowText("12.5");
    EXPECT_EQ(x.GetWindowText(), "12.5");
    // A text set by the program does not count as an edit by the user.
    EXPECT_FALSE(x.GetModify());
    EXPECT_EQ(colour.GetCount(), 15);
    // Fifteen entries give valid indexes 0 to 14, so 20 is refused; a valid call returns the index
    // selected.
    EXPECT_EQ(colour.SetCurSel(20), ui::CB_ERR);
    EXPECT_EQ(colour.SetCurSel(3), 3);
    bold.SetCheck(ui::BST_CHECKED);
    EXPECT_EQ(bold.GetCheck(), ui::BST_CHECKED);
    main->Widget()->resize(640, 480);
    main->ShowWindow(ui::SW_SHOW);
    // Qt may deliver resizes and layout only once the window is shown and events run, so the width
    // is read after this.
    ui::testing::ProcessEvents();
    EXPECT_GT(bar.width, 0);
    EXPECT_EQ(bar.width, bar.Widget()->width());
    x.MoveWindow({10, 3, 60, 24});
    EXPECT_EQ(x.GetWindowRect().left, 10);
    // The closed owner-drawn combo paints its selection through the painter.
    QImage img(120, 24, QImage::Format_ARGB32);
    // The combo gets the size of the image, so the render covers it whole; the painter then
    // receives index 3, selected above.
    colour.Widget()->resize(120, 24);
    colour.Widget()->render(&img);
    EXPECT_EQ(painted, 3);
}

TEST_F(AppFixture, ToolBarButtonsRouteAndFollowUpdates) {
    // Zeros are separators and count as positions: 32808 is at index 3 and 32780 at index 5, six
    // entries in all.
    ui::RegisterToolBar({140, {32942, 0, 32922, 32808, 0, 32780}});
    ui::RegisterIcon(32780, "pen #000000;ellipse 8 8 2 2");
    ui::ToolBar bar;
    ASSERT_TRUE(bar.CreateEx(main, ui::CBRS_LEFT | ui::WS_VISIBLE));
    ASSERT_TRUE(bar.LoadToolBar(140));
    EXPECT_FALSE(ui::ToolBar().LoadToolBar(999));
    EXPECT_EQ(bar.GetCount(), 6);
    EXPECT_EQ(bar.CommandToIndex(32808), 3);
    EXPECT_EQ(bar.GetItemID(1), 0u);
    int points = 0;
    bool pointMode = false;
    // The handlers sit on the document while the bar belongs to main, so both the press and the
    // update must be routed there.
    doc->OnCommand(32780, [&points] { ++points; });
    doc->OnUpdate(32780, [&pointMode](ui::CmdUI& ui) { ui.SetCheck(pointMode); });
    main->ShowWindow(ui::SW_SHOW);
    main->UpdateCommandUI();
    EXPECT_TRUE(bar.IsButtonEnabled(32780));
    EXPECT_FALSE(bar.IsButtonEnabled(32922));    // no handler: greyed
    EXPECT_FALSE(bar.PressButton(32922));
    EXPECT_TRUE(bar.PressButton(32780));
    EXPECT_EQ(points, 1);
    pointMode = true;
    // The button keeps its earlier check state until this pass runs the update handler again.
    main->UpdateCommandUI();
    EXPECT_EQ(bar.GetButtonCheck(32780), 1);
    // Buttons lie one after the other (the blank first button and separators count).
    ui::testing::ProcessEvents();
    auto r0 = bar.GetItemRect(0), r3 = bar.GetItemRect(3), r5 = bar.GetItemRect(5);
    // The bar is created with CBRS_LEFT and so runs downwards, which is why tops are compared and
    // not left edges.
    EXPECT_LT(r0.top, r3.top);
    EXPECT_LT(r3.top, r5.top);
}

TEST_F(AppFixture, PaletteFloatsBesideAButtonAndShowsOnDemand) {
    ui::RegisterToolBar({163, {32783, 32829, 32830}});
    ui::ToolBar palette;
    // Created without WS_VISIBLE, unlike the toolbar in the test above, so it stays hidden until
    // ShowControlBar.
    ASSERT_TRUE(palette.CreateEx(main, ui::CBRS_TOP));
    ASSERT_TRUE(palette.LoadToolBar(163));
    main->EnableBarDocking(palette, 0);
    EXPECT_FALSE(palette.IsVisible());
    main->FloatControlBar(palette, {300, 200});
    main->ShowControlBar(palette, true);
    EXPECT_TRUE(palette.IsVisible());
    // Floating makes the palette a top-level window, so the rectangle below is compared with the
    // very point given to FloatControlBar.
    EXPECT_TRUE(palette.Widget()->isWindow());
    auto r = palette.GetWindowRect();
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    main->ShowControlBar(palette, false);
    EXPECT_FALSE(palette.IsVisible());
}

TEST(IconDrawing, DrawsTheDescriptionOrKeepsTheCaption) {
    // The line runs across the middle from (0, 8) to (16, 8), so pixel (8, 8) is red and (8, 1)
    // stays transparent.
    ui::RegisterIcon(5001, "pen #FF0000 4;line 0 8 16 8");
    QPushButton drawn("G"), lettered("Fraisage");
    // The ui::Button is a temporary around an existing Qt button; the icon stays on the widget
    // after the wrapper is gone.
    ui::Button(&drawn).SetIcon(5001);
    ui::Button(&lettered).SetIcon(5002);
    QImage img = drawn.icon().pixmap(16, 16).toImage();
    EXPECT_EQ(img.pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(8, 1).alpha(), 0);
    EXPECT_TRUE(drawn.text().isEmpty());
    // No drawing registered: the button keeps its caption, not a made-up mark.
    EXPECT_TRUE(lettered.icon().isNull());
    EXPECT_EQ(lettered.text(), "Fraisage");
    // The fields are key, modifiers and command id; the id does not appear in the text, and
    // modifiers of 0 give no prefix, as with F3.
    EXPECT_EQ(ui::AcceleratorText({ui::VK_DELETE, ui::FSHIFT, 57635}), "Maj+Suppr");
    EXPECT_EQ(ui::AcceleratorText({'Z', ui::FCONTROL, 32805}), "Ctrl+Z");
    EXPECT_EQ(ui::AcceleratorText({ui::VK_F3, 0, 32919}), "F3");
}

}  // namespace
