#pragma once
// Binding of the board communication library "TVK1COM.dll". It is looked for only in the
// folder of the program's own executable, by full path, so no other folder of the library
// search path can supply it.
#include <string>

namespace control::board {

inline constexpr char kBoardLibraryName[] = "TVK1COM.dll";

// Loads the library and binds its eight entries into BoardState(). 0 and *step = 9 on success;
// -1 with *step = 0 when the library cannot be loaded, or the number (1 to 8) of the first
// missing entry, the library then being unloaded again.
int BindBoardDll(int* step);
// Unloads the library and clears the entries.
void UnbindBoardDll();
// Full path the library is loaded from.
std::string BoardLibraryPath();

}  // namespace control::board
