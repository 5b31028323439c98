#pragma once
// The store editor's run: the stores the editor's settings name ("OutPath",
// "MatPath"; a setting never written names the user's seeded copy), a message
// for each store that cannot be edited, then the main window.
#include <string>

namespace platform {
class Profile;
}

namespace armatelier {

// The exit code: 0 once the window was closed, 1 when it could not be shown.
int RunArmatelier(platform::Profile& profile, const std::string& rootFolder);

}  // namespace armatelier
