#pragma once
// Qt helpers shared by the framework's sources (not a public header).
#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"

class QAction;

namespace ui {
class Dialog;
class PropertySheet;
class FileDialog;
class ColorDialog;
class FolderDialog;
class FrameWnd;
}

namespace ui::detail {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// Every control carries its numeric id.
void SetCtrlId(QWidget* w, unsigned id);
unsigned CtrlId(const QWidget* w);

// Draws an icon description (Resources.h) into the rectangle.
void PaintDrawing(class QPainter& p, const std::string& drawing, const QRect& rect);
// Icon of `id`, or a small square with `fallback` (a few letters) when none is registered.
QIcon MakeIcon(unsigned id, const QString& fallback);

// Qt key and modifiers to a virtual key and modifier flags; 0 when unmapped.
unsigned VirtualKeyOf(int qtKey, Qt::KeyboardModifiers mods, bool keypad, unsigned* flags);

// The active test script's answers; false when no script is active.
bool ScriptMessageBox(const std::string& text, unsigned type, int* answer);
bool ScriptDialog(Dialog& dlg, int* result);
// The test hook on number members (ui::testing::OnNumberMembers); empty in the programs.
std::function<void(testing::Exchange, Dialog&, const std::vector<testing::BoundNumber>&)>& NumberMembersHook();
bool ScriptSheet(PropertySheet& sheet, int* result);
// folder and name: where the dialog opens and the file name it proposes.
bool ScriptFileDialog(FileDialog& dlg, const std::string& folder, const std::string& name, std::string* path,
                      bool* chosen);
// The active script's answer to the printer dialog (a PDF file) and to the print preview
// (shown, its picture kept); false when no script runs.
bool ScriptPrintDialog(std::string* pdfPath, bool* accepted);
bool ScriptPrintPreview(QWidget* preview, bool* print);
bool ScriptColorDialog(ColorDialog& dlg, std::uint32_t* color, bool* chosen);
bool ScriptFolderDialog(FolderDialog& dlg, std::string* path, bool* chosen);

// The text a control shows: an edit's or a combo's current text, a button's, label's or group's
// caption, a plain-text editor's contents; any other widget's window title.
std::string WidgetText(const QWidget* w);

// Text of a menu or button label (menus keep '&' mnemonics; '\t' shortcut text dropped).
QString MenuText(const std::string& text);

// Runs a command chosen in a menu once the menu has finished handling the choice. A command may
// pump events (long computations do), and a pop-up menu deletes itself when it closes: run
// inside the menu's own handler, it would return into a destroyed menu. The command is dropped
// when the frame's window is gone by then.
void RunMenuCommand(FrameWnd* frame, unsigned id);
// A menu item's check state from an update handler: a mark when checked, no box when not.
void ApplyMenuCheck(QAction* action, int check);

// A local socket's name for a path: the path itself when it fits a socket address; else (a
// folder too deep) a short name in the abstract namespace made from the path and the user.
// An abstract name has no file rights: both ends check that the other is this user
// (SocketPeerUser).
struct LocalSocketName {
    std::string name;
    bool abstract = false;
};
LocalSocketName LocalSocketNameFor(const std::string& path);
// The user on the other end of a connected local socket; -1 when it cannot be told.
long SocketPeerUser(long long fd);


}  // namespace ui::detail
