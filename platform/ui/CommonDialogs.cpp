/*
 * Runs the colour and folder choosers modally and turns their result into IDOK or IDCANCEL. A test
 * script is asked first, so a scripted answer needs no QApplication; without script or application
 * the result is IDCANCEL. The stored colour or path changes only on IDOK.
 */
#include "platform/ui/CommonDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>

#include "platform/ui/App.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Internal.h"

namespace ui {

namespace {
// Null when there is no application or main window yet; the dialog then opens without a parent.
QWidget* MainWidget()
{
    return WinApp::Get() && WinApp::Get()->GetMainWnd() ? WinApp::Get()->GetMainWnd()->Widget() : nullptr;
}
}  // namespace

int ColorDialog::DoModal()
{
    std::uint32_t chosen = color_;
    bool ok = false;
    if (detail::ScriptColorDialog(*this, &chosen, &ok)) {
        if (ok) color_ = chosen;
        return ok ? IDOK : IDCANCEL;
    }
    if (!QApplication::instance()) return IDCANCEL;
    // Unpacks the low byte as red: 0x00FF8040 gives red 64, green 128, blue 255. The shifts after
    // the dialog pack it back in the same order.
    const QColor start(static_cast<int>(color_ & 0xFF), static_cast<int>((color_ >> 8) & 0xFF),
                       static_cast<int>((color_ >> 16) & 0xFF));
    const QColor c = QColorDialog::getColor(start, MainWidget(), QString(), QColorDialog::DontUseNativeDialog);
    // The toolkit reports a cancelled dialog as an invalid colour.
    if (!c.isValid()) return IDCANCEL;
    color_ = static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
             (static_cast<std::uint32_t>(c.blue()) << 16);
    return IDOK;
}

int FolderDialog::DoModal()
{
    std::string chosen;
    bool ok = false;
    if (detail::ScriptFolderDialog(*this, &chosen, &ok)) {
        if (ok) path_ = chosen;
        return ok ? IDOK : IDCANCEL;
    }
    if (!QApplication::instance()) return IDCANCEL;
    // The toolkit's own dialogs speak the program's language; the desktop's may not.
    const QString r = QFileDialog::getExistingDirectory(
        MainWidget(), title_.empty() ? QString() : detail::Q(title_), detail::Q(initial_),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (r.isEmpty()) return IDCANCEL;
    path_ = detail::S(r);
    return IDOK;
}

}  // namespace ui
