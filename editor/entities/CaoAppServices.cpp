/*
 * Gives the drawing code one shared object for settings and refusal messages. The string and
 * integer accessors all go through GetProfile, which creates the profile on the first request and
 * keeps it for later ones.
 */
#include "editor/entities/CaoAppServices.h"

#include "platform/profile/Profile.h"

#include <cstdio>

CaoAppServices::CaoAppServices() = default;

// The reason goes to one place only: the installed teller, or the standard error when there is
// none.
void CaoAppServices::TellRefusal(const std::string& reason)
{
    if (refusalTeller)
        refusalTeller(reason);
    else
        std::fprintf(stderr, "%s\n", reason.c_str());
}
// Defined here because the header only declares Profile, and the unique_ptr needs the complete
// type to destroy it.
CaoAppServices::~CaoAppServices() = default;

platform::Profile& CaoAppServices::GetProfile()
{
    if (!m_profile)
        m_profile = std::make_unique<platform::Profile>("Velmar");
    return *m_profile;
}

std::string CaoAppServices::GetProfileString(const std::string& section, const std::string& entry,
                                             const std::string& def)
{
    return GetProfile().GetString(section, entry, def);
}

std::int32_t CaoAppServices::GetProfileInt(const std::string& section, const std::string& entry,
                                           std::int32_t def)
{
    return GetProfile().GetInt(section, entry, def);
}

bool CaoAppServices::WriteProfileString(const std::string& section, const std::string& entry,
                                        const std::string& value)
{
    return GetProfile().WriteString(section, entry, value);
}

bool CaoAppServices::WriteProfileInt(const std::string& section, const std::string& entry,
                                     std::int32_t value)
{
    return GetProfile().WriteInt(section, entry, value);
}

// The object is constructed on the first call and lives until the program ends.
CaoAppServices& GetCaoAppServices()
{
    static CaoAppServices services;
    return services;
}
