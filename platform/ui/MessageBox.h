#pragma once
// Message boxes with string-table texts. The caption is the application's name. In tests the
// active ui::testing::Script answers them.
#include <initializer_list>
#include <string>

namespace ui {

constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2,
                   MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5,
                   MB_ICONERROR = 0x10, MB_ICONSTOP = 0x10, MB_ICONQUESTION = 0x20,
                   MB_ICONWARNING = 0x30, MB_ICONEXCLAMATION = 0x30,
                   MB_ICONINFORMATION = 0x40, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200;

// The button pressed (IDOK, IDYES, ...).
int AfxMessageBox(const std::string& text, unsigned type = MB_OK);
int AfxMessageBox(unsigned stringId, unsigned type = MB_OK);
int MessageBox(const std::string& text, const std::string& caption, unsigned type = MB_OK);

// The text of stringId with %1, %2, ... replaced by the arguments.
std::string FormatString(unsigned stringId, std::initializer_list<std::string> args);
std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args);

// The answer of a box closed with Escape (IDCANCEL, or IDNO / IDOK when there is no Cancel).
int EscapeAnswer(unsigned type);

}  // namespace ui
