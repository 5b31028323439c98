/*
 * Checks a typed password against a salted libsodium hash kept in the profile. Each check fetches
 * the reference hash first, which may rewrite the stored entry, then lets libsodium verify the
 * typed text against it.
 */
#include "control/app/ParameterPassword.h"

#include <sodium.h>

#include "platform/profile/Profile.h"

namespace rastor {

namespace {

// The hash of the built-in default, the word named in the README.
constexpr const char* kDefaultHash =
    "$argon2id$v=19$m=65536,t=2,p=1$QYsFTh4Mq+RKFf981p3Ytg$L/DMIDg3cRCiUMh29Af6bzhBACdToigmfS7d2r2Ubmw";

bool SodiumReady()
{
    // sodium_init returns 1 when already initialised, so only a negative result is a failure; the
    // static keeps the first outcome for later calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool IsHash(const std::string& value) { return value.rfind("$argon2", 0) == 0 || value.rfind("$7$", 0) == 0; }

}  // namespace

std::string ParameterPasswordHash(platform::Profile& profile)
{
    if (!profile.HasValue(kPasswordSection, kPasswordEntry))
        return kDefaultHash;
    std::string stored = profile.GetString(kPasswordSection, kPasswordEntry, "");
    if (IsHash(stored))
        return stored;
    char out[crypto_pwhash_STRBYTES];
    // Each call draws a new salt, so equal passwords give different strings and must be compared
    // through crypto_pwhash_str_verify.
    const bool hashed = SodiumReady() && crypto_pwhash_str(out, stored.data(), stored.size(),
                                                           crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                           crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
    WipePassword(stored);
    if (!hashed)
        return {};
    // A settings file that cannot be written keeps its clear text; the check still goes on.
    profile.WriteString(kPasswordSection, kPasswordEntry, out);
    return out;
}

bool CheckParameterPassword(platform::Profile& profile, const std::string& typed)
{
    const std::string hash = ParameterPasswordHash(profile);
    // A stored hash is returned without initialising libsodium, hence the check here.
    return !hash.empty() && SodiumReady() &&
           crypto_pwhash_str_verify(hash.c_str(), typed.data(), typed.size()) == 0;
}

void WipePassword(std::string& text)
{
    // Zeroed before clear(), which only resets the length and may leave the characters in memory.
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace rastor
