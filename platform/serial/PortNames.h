#pragma once
// Mapping of port names to device paths.
//
// A name that begins with "/" is a device path and is used as it is. Any other name ("COM1")
// is looked up in the profile of the program set with SetPortProfileProgram (default
// "Rastor"), section "Ports", entry = the name; without an entry, "COMn" maps to
// "/dev/ttyS<n-1>" and any other name to nothing.
#include <string>

namespace platform::serial {

inline constexpr char kPortsSection[] = "Ports";

void SetPortProfileProgram(const std::string& program);
// The device path of a port name; empty when the name cannot be mapped.
std::string ResolvePortPath(const std::string& name);

}  // namespace platform::serial
