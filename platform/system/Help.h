#pragma once
// The user guide shipped with the suite: HTML pages in the "AIDE" folder below the program's
// root folder, opened with the desktop's handler.
#include <string>

namespace platform {

// The guide's page ("dessin.html#surfaces": a file, then an optional anchor) as a file://
// address; empty when the guide or the page is not there.
std::string HelpPageAddress(const std::string& rootFolder, const std::string& page);
// Opens the page with the desktop's handler; false when the page is missing or the handler
// cannot start.
bool OpenHelpPage(const std::string& rootFolder, const std::string& page);

}  // namespace platform
