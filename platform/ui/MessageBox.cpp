/*
 * Asks the user a question in a modal box and returns the id of the chosen button. The type packs
 * the button set into its low four bits, the icon into the next four and the default button above
 * them. An active test script answers first; without a QApplication the text goes to stderr, and
 * only otherwise is a box opened. The AfxMessageBox forms add the application's name and
 * string-table texts, and the formatting functions fill numbered placeholders.
 */
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "platform/base/StringTable.h"
#include "platform/ui/App.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Internal.h"

namespace ui {
using detail::Q;

// One pass from left to right, so inserted text is not searched again: "%1 / %2" with "%2" and "b"
// gives "%2 / b". Only one digit is read, so "%12" is argument 1 followed by "2". A placeholder
// without an argument stays as written.
std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args) {
    std::vector<std::string> a(args);
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            size_t n = static_cast<size_t>(pattern[i + 1] - '1');
            if (n < a.size()) {
                out += a[n];
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::string FormatString(unsigned stringId, std::initializer_list<std::string> args) {
    return FormatText(platform::LoadString(stringId), args);
}

// The mask removes the icon and default-button bits: 0x124 & 0xF is 4, MB_YESNO, which gives IDNO.
int EscapeAnswer(unsigned type) {
    switch (type & 0xF) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
    }
}

int MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    int answer = 0;
    if (detail::ScriptMessageBox(text, type, &answer)) return answer;
    // The cast also fails for a plain QCoreApplication, under which no widget may be created.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No screen to ask on (a tool without windows): say it and take the safe answer.
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return EscapeAnswer(type);
    }
    QMessageBox box;
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
    switch (type & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    std::vector<std::pair<int, const char*>> buttons;
    switch (type & 0xF) {
    case MB_OKCANCEL: buttons = {{IDOK, "OK"}, {IDCANCEL, "Annuler"}}; break;
    case MB_ABORTRETRYIGNORE: buttons = {{IDABORT, "&Abandonner"}, {IDRETRY, "&Recommencer"}, {IDIGNORE, "&Ignorer"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, "&Oui"}, {IDNO, "&Non"}, {IDCANCEL, "Annuler"}}; break;
    case MB_YESNO: buttons = {{IDYES, "&Oui"}, {IDNO, "&Non"}}; break;
    case MB_RETRYCANCEL: buttons = {{IDRETRY, "&Recommencer"}, {IDCANCEL, "Annuler"}}; break;
    default: buttons = {{IDOK, "OK"}}; break;
    }
    // An index into the button list: MB_YESNO | MB_DEFBUTTON2 gives 1, "Non". An index past the
    // last button sets no default here.
    size_t def = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
    std::vector<std::pair<QPushButton*, int>> made;
    const int escape = EscapeAnswer(type);
    for (size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* b = box.addButton(QString::fromUtf8(buttons[i].second), QMessageBox::ActionRole);
        // The answer doubles as the button's control id.
        detail::SetCtrlId(b, static_cast<unsigned>(buttons[i].first));
        if (i == def) box.setDefaultButton(b);
        if (buttons[i].first == escape) box.setEscapeButton(b);
        made.push_back({b, buttons[i].first});
    }
    box.exec();
    for (auto& [b, id] : made)
        if (box.clickedButton() == b) return id;
    // Reached when the box ended without one of its buttons being recorded as clicked.
    return escape;
}

int AfxMessageBox(const std::string& text, unsigned type) {
    // Without an application object the caption is empty.
    WinApp* app = WinApp::Get();
    return MessageBox(text, app ? app->AppName() : std::string(), type);
}

int AfxMessageBox(unsigned stringId, unsigned type) { return AfxMessageBox(platform::LoadString(stringId), type); }

}  // namespace ui
