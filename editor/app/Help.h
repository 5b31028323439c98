#pragma once
// The editor's help: the French user guide's pages for the commands and the
// modules, opened from F1, "Rubriques de l'aide" and the context help.
#include <string>

namespace velmar {

// The guide's page ("dessin.html#surfaces") that tells about a command, or
// the module's own page when the command has none.
std::string HelpPageFor(unsigned commandId, int module);
// The page of a dialog or a sheet (F1 inside it), by its id; the module's page otherwise.
std::string HelpPageForWindow(unsigned windowId, int module);
// Shows the page of the guide below the program's root folder in the help window; shows a
// message and returns false when the guide cannot be opened.
bool ShowHelpPage(const std::string& page);

}  // namespace velmar
