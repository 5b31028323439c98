#pragma once
// The version record of the program, generated at build time.
#include <string>

namespace rastor {

struct RastorVersion {
    unsigned major, minor, patch, build;
    const char* fileDescription;
    const char* legalCopyright;
    const char* productName;
};
const RastorVersion& BuildVersion();
// The About box's text of a version record.
std::string AboutText(const RastorVersion& version);

}  // namespace rastor
