#pragma once
// The language half of the kit's start: the grammar, then for both contexts the machine state
// with its control file, the tool library, the file slot and the kit's own variables, then the
// macros, read once for context 0 and known by name in context 1.
#include <cstdint>

namespace control::sim {

// Run once by the kit's start, after its site was created (SiteCreateForKit or SiteNew) and its
// model slots were set up, before the simulation records. With a machine path the control file
// named by the site is read into each context; without one both keep the defaults of no control
// file. A control file or macro that is refused shows its message and the kit starts without
// it. 0, or nonzero when a context's control file was refused.
// The site is the one the kit's start created (the current site when none is given).
struct KitSite;
std::int32_t KitLanguageInit(const char* path, const KitSite* site = nullptr);

}  // namespace control::sim
