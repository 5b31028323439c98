#pragma once
// The program's own help window: the shipped guide's HTML pages in a text browser of the
// toolkit, links followed, so that help shows on a machine without a web browser. The desktop's
// browser is offered from the window, never needed.
#include <string>

class QWidget;

namespace ui {

// Shows the guide's page ("rastor.html#simulation": a file of the "AIDE" folder below the
// program's root folder, then an optional anchor) in the help window, opened or brought to the
// front. False, with nothing shown, when the guide or the page is not there.
bool ShowHelpPage(const std::string& rootFolder, const std::string& page);

// The help window and what it shows (null and empty until a page has been shown).
QWidget* HelpWindow();
// The shown page's title (the window's title) and its first heading.
std::string HelpWindowTitle();
std::string HelpWindowHeading();
// The address of the shown page ("file:///…/AIDE/dessin.html#surfaces").
std::string HelpWindowAddress();
// Closes the help window (it opens again at the next page).
void CloseHelpWindow();

// A stored text file (Windows-1252, a report or a listing) in a window of the program's own,
// opened or brought to the front, under the file's name. False when the file cannot be read.
bool ShowTextFile(const std::string& path);
// That window (null until a file has been shown), and the text it shows.
QWidget* TextFileWindow();
std::string TextFileWindowText();

// Hands an address to the desktop's opener and waits a moment for its verdict: false when the
// opener cannot start or reports that nothing could open the address (a desktop without a
// browser). One still at work after the wait has opened it.
bool OpenOnDesktop(const std::string& address);

}  // namespace ui
