#pragma once
// The password that guards the machine's sensitive settings (board parameters, tool changer,
// adjustment homing). "Preferences\ParamTVK1" "MotDePasse" of the Rastor profile holds a salted
// hash of it; without a value the built-in default's hash stands in. A value found in the
// clear (set by hand outside the program) is replaced by its hash at the first read.
#include <string>

namespace platform { class Profile; }

namespace rastor {

inline constexpr const char* kPasswordSection = "Preferences\\ParamTVK1";
inline constexpr const char* kPasswordEntry = "MotDePasse";

// The reference hash, after turning a clear value into its hash. Empty when a clear value
// could not be hashed (nothing then opens).
std::string ParameterPasswordHash(platform::Profile& profile);
// True when the typed text is the password (case-sensitive, the empty text only opens an
// empty password).
bool CheckParameterPassword(platform::Profile& profile, const std::string& typed);
// Overwrites a typed text before it is released.
void WipePassword(std::string& text);

// Wrong entries after which one opening of the prompt gives up, as "Annuler".
inline constexpr int kPasswordAttempts = 5;

}  // namespace rastor
