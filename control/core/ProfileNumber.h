#pragma once
// The one reader of the numbers Rastor keeps as text in its settings (speeds, accelerations,
// hystereses), shared by the board driver, the speed planning and the windows.
#include "platform/profile/Profile.h"

namespace control::board {

// A text setting as a decimal number: one plain number with a point or a comma, blanks around;
// any other text ("3000 mm", "1e3") gives the default `def`, so that every reader sees one value.
double ProfileNumber(const platform::Profile& p, const char* section, const char* entry, const char* def);

}  // namespace control::board
