#pragma once
// Where the kit's files live: a site holds one folder per kind of kit file and the CL dialect
// name, each from a default replaced by its LMR_ environment variable. Site names are stored as
// given (relative, with backslashes); KitResolvePath turns one into a real path below the base
// folder that the program sets, finding each component whatever its case, so nothing depends
// on the working directory.
//
// Also KitReleaseAll, which gives back the kit's run-time state before a new start.
#include <cstdint>
#include <string>

#include "control/sim/cl/KitAlloc.h"

namespace control::sim {

constexpr int kSiteFields = 15;
constexpr int kSiteFieldSize = 256;  // 255 characters and the terminator
constexpr std::int32_t kSiteStep = 10;

// Fields of a site.
enum : int {
    SITE_NAME = 0, SITE_CONTROL, SITE_GRAMMAR, SITE_MACRO, SITE_CLFILE, SITE_APT, SITE_NCTAPE, SITE_OUTIL,
    SITE_MACHINE, SITE_CONFIG, SITE_MODEL, SITE_CLTYPE
};

struct KitSite {
    char fields[kSiteFields][kSiteFieldSize];
};

extern KitArray<KitSite> KitSiteTable;
extern std::int32_t KitCurrentSiteIndex;  // always the first site

// The new site, or null when the table cannot grow (nothing is changed then). The pointer holds
// until the next SiteNew.
KitSite* SiteNew(const char* name);
// Field 0 empty, fields 1 to 11 their defaults or the LMR_ values. A value longer than 255
// characters is refused with a warning and the default stays.
void SiteLoadDirectories(KitSite* site);
KitSite* KitCurrentSite();
// The machine and tool-library folders followed by one backslash; empty without a site.
std::string SiteMachineDir();
std::string SiteToolDir();
// The site of a kit start: with a path, named by it, machine folder the path and control file
// "<path>\control"; without one (or with one too long for the fields, after a warning), the
// site "Ostrevia" with its defaults.
KitSite* SiteCreateForKit(const char* path);

// The folder that relative site names are taken below; the program's root folder until the
// program sets it.
void KitSetBaseFolder(const std::string& folder);
std::string KitBaseFolder();
// A site name or a path built on one, as a path of this system: backslashes converted, a
// relative name taken below the base folder, existing components found whatever their case.
std::string KitResolvePath(const char* name);

void KitReleaseAll();

}  // namespace control::sim
