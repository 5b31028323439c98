#pragma once
// The serial line of targets that feed a driver what its controller or board sends: a
// pseudo-terminal reached as port COM1 through a private profile made once per process below
// $TMPDIR (else /tmp) and removed at exit. The bytes a target writes into the master side are
// the controller's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzTempFile.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/serial/PseudoTerminal.h"

namespace fuzzsupport {

// The pseudo-terminal and the profile that names it as COM1; the driver opens the port itself.
class PtyPort {
public:
    // `name` names the temporary folder (also the settings folder), `program` the profile the
    // port is looked up in.
    PtyPort(const char* name, const char* program) : folder_(name) {
        if (!folder_.Made() || !pty_.Open()) return;
        folder_.UseForSettings();
        platform::serial::SetPortProfileProgram(program);
        platform::Profile(program).WriteString(platform::serial::kPortsSection, "COM1", pty_.SlavePath());
        mapped_ = true;
    }

    bool Mapped() const { return mapped_; }
    const TempFolder& Folder() const { return folder_; }
    // The controller's side, for targets that answer what the driver sends.
    platform::serial::PseudoTerminal& Pty() { return pty_; }

    // The controller's side of the line: `size` bytes sent within 100 ms, else false.
    bool Send(const uint8_t* data, size_t size) { return pty_.Write(data, size, 100) == long(size); }
    // Drops what the driver sent the controller.
    void DrainOutput() {
        char buf[4096];
        while (pty_.Read(buf, sizeof buf, 0) > 0) {
        }
    }

private:
    TempFolder folder_;
    platform::serial::PseudoTerminal pty_;
    bool mapped_ = false;
};

}  // namespace fuzzsupport
