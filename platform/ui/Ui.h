#pragma once
// README: the application framework (library platform_ui), Qt-free public headers.
//
//   Commands.h   CmdUI, CommandTarget: commands by numeric id, update handlers, routing
//                (view, document, child frame, main frame, application); standard ids.
//   Resources.h  menus, accelerators, tool bars and icon drawings registered as data.
//   Controls.h   Control, Edit, ComboBox, Button: handles on controls found by numeric id.
//   Bars.h       ControlBar, StatusBar (panes, embedded controls), ToolBar.
//   Frame.h      FrameWnd, MDIFrameWnd (menu, accelerators, bars, window class),
//                MDIChildWnd, KeyMessage.
//   Document.h   Document, View, DocTemplate.
//   App.h        WinApp (command line, profile, recent files, templates, idle update),
//                SingleInstance, LoadResString, RegisterFrameworkStrings.
//   Dialog.h     Dialog with Form/Field declarations (field exchange, range messages),
//                PropertyPage, PropertySheet, FileDialog.
//   MessageBox.h AfxMessageBox and MB_* flags, FormatString.
//   Testing.h    ui::testing::Script (answers dialogs and message boxes in order),
//                EnsureApplication, FindControl.
//
// Widgets carry their numeric id in the Qt property "ctrlId" and in their objectName
// ("id:<n>"). Only the framework's sources and the programs' app folders include Qt.
//
// How a program uses it:
//   - Strings: register the program's table (platform/base/StringTable.h), then
//     RegisterFrameworkStrings() fills the framework's ids the table lacks (idle prompt 57345,
//     "Sans nom" 61443, field-exchange messages 61712-61716, indicators "MAJ" "NUM" "DEF").
//   - Resources: RegisterMenu / RegisterAccelerators / RegisterToolBar / RegisterIcon by id.
//     A command's string is "prompt\ntooltip"; the prompt shows in the message bar on hover.
//   - The application: derive WinApp, override InitInstance (SingleInstance::HandOver first;
//     SetExitCode(0) before returning false after a hand-over), make the main frame
//     (MDIFrameWnd::LoadFrame(id): title = string id, menu and accelerators id; OnCreate builds
//     the bars), SetMainWnd, AddDocTemplate; main() returns app.Run(argc, argv).
//   - Commands: OnCommand(id, fn) / OnUpdate(id, fn) in any CommandTarget's constructor. A view
//     that overrides OnUpdate(sender, hint, object) registers update handlers with OnUpdateUI.
//     Menus, tool-bar buttons and accelerators go through FrameWnd::ExecuteCommand (a command
//     greyed by its update handler does nothing). Bars update at idle (WinApp::OnIdle, also
//     FrameWnd::UpdateCommandUI for tests); a status bar pane without an update handler is
//     greyed (drawn blank, text kept) unless the bar passes disableIfNoHandler = false.
//   - Keys: WinApp::PreTranslateMessage sees each key press in the main frame's windows first;
//     true sends it straight to its control (not to the accelerators nor to any parent).
//   - Dialogs: Dialog / PropertyPage with Declare(Form&); DoModal; field exchange in
//     declaration order, stored only after the check passed (Cancel after a refused OK leaves
//     the members as they were). A page's controls are found by id while its sheet is open.
#include "platform/ui/App.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Document.h"
#include "platform/ui/Frame.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"
