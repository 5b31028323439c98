#include "control/core/ProfileNumber.h"

#include "platform/base/Numeric.h"

namespace control::board {

double ProfileNumber(const platform::Profile& p, const char* section, const char* entry, const char* def) {
    // Read as a typed number is read, whatever the desktop's locale.
    double number = 0;
    if (platform::ReadTypedNumber(p.GetString(section, entry, def), &number))
        return number;
    number = 0;
    platform::ReadTypedNumber(def, &number);
    return number;
}

}  // namespace control::board
