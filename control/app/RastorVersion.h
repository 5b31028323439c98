#pragma once
// The version record of the program, generated at build time.

namespace rastor {

// Makes the build's record the running program's (read by the About box).
void RegisterRastorVersion();

}  // namespace rastor
