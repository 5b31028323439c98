/*
 * Turns a port name into a device path, trying an absolute path first, then the profile's mapping,
 * then the built-in COM rule. The profile's program name is shared state behind a mutex.
 */
#include "platform/serial/PortNames.h"

#include <cctype>
#include <mutex>

#include "platform/profile/Profile.h"

namespace platform::serial {

namespace {
std::mutex g_mutex;
std::string g_program = "Rastor";
}  // namespace

void SetPortProfileProgram(const std::string& program) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_program = program;
}

std::string ResolvePortPath(const std::string& name) {
    if (name.empty()) return {};
    if (name[0] == '/') return name;
    std::string program;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied so that the lock is not held while the profile is read.
        program = g_program;
    }
    Profile profile(program);
    std::string mapped = profile.GetString(kPortsSection, name, "");
    // An entry that is not an absolute path gives an empty result, without falling back to the COM
    // rule.
    if (!mapped.empty()) return mapped[0] == '/' ? mapped : std::string();
    // "COMn" (any case, n >= 1) -> the n-th on-board serial port.
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm')) {
        int n = 0;
        for (size_t i = 3; i < name.size(); ++i) {
            // The bound keeps n from overflowing on long digit strings. COM1 gives /dev/ttyS0;
            // COM0 gives nothing.
            if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 1000) return {};
            n = n * 10 + (name[i] - '0');
        }
        if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return {};
}

}  // namespace platform::serial
