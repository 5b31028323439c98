#pragma once
// Running an outside program (an import converter, the store editor) while
// the editor waits for it: the windows keep repainting, the main frame takes
// no input, and the progress window's Stop ends the program.
#include <string>
#include <vector>

namespace velmar {

constexpr int kProgramCannotStart = -1;
constexpr int kProgramEndedBySignal = -2;
constexpr int kProgramStopped = -3;

// Starts argv (never through a shell) and waits for its end: its exit code,
// or one of the negative values above. A program with a window of its own
// (the store editor) is not stoppable: no progress window is put over the
// drawing while it runs.
// With errorText, what the program wrote on its error output is given back (at most 64 KiB)
// instead of going to the editor's own.
int RunExternalProgram(const std::vector<std::string>& argv, bool stoppable = true,
                       std::string* errorText = nullptr);

}  // namespace velmar
