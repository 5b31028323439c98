#pragma once
// The version record of the editor, generated at build time.

namespace velmar {

// Makes the build's record the running program's (read by the About box).
void RegisterVelmarVersion();

}  // namespace velmar
