#pragma once
// A number Rastor keeps as text in its settings (speeds, hystereses), read as the windows read a
// typed one: a stored text that is no number stands for the setting's default.
#include <string>

#include "platform/base/Numeric.h"
#include "platform/profile/Profile.h"

namespace rastor {

inline double StoredNumber(const platform::Profile& p, const char* section, const char* value, const char* def)
{
    double number = 0;
    if (platform::ReadTypedNumber(p.GetString(section, value, def), &number))
        return number;
    platform::ReadTypedNumber(def, &number);
    return number;
}

}  // namespace rastor
