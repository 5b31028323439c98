#pragma once
// The serial line of targets that feed a controller driver what its controller sends: a
// pseudo-terminal that the controller library has open as its port COM1 (9600 baud, 8 data
// bits, XON/XOFF), reached through a private profile made once per process below $TMPDIR (else
// /tmp) and removed at exit. The bytes a target writes into the master side are the
// controller's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/serial/PseudoTerminal.h"

namespace fuzzsupport {

class PtyLine {
public:
    // `name` names the temporary folder, `program` the profile the port is looked up in;
    // `prepare` sets the driver up after the machine state is reset and before the port opens.
    template <class Prepare>
    PtyLine(const char* name, const char* program, Prepare prepare) {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_" + name + "XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) return;
        profileDir_ = templ;
        if (!pty_.Open()) return;
        setenv("ZEPHAN_PROFILE_DIR", profileDir_.c_str(), 1);
        platform::serial::SetPortProfileProgram(program);
        platform::Profile(program).WriteString(platform::serial::kPortsSection, "COM1", pty_.SlavePath());
        control::pilot::ResetNcMachineState();
        prepare();
        ready_ = control::pilot::WincomOpen(1, 9600, 0, 8, 1.0f, false, true) == control::pilot::kOk;
    }
    ~PtyLine() {
        control::pilot::WincomClose();
        std::error_code ec;
        if (!profileDir_.empty()) std::filesystem::remove_all(profileDir_, ec);
    }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool Ready() const { return ready_; }

    // The controller's side of the line: `size` bytes sent within 100 ms, else false.
    bool Send(const uint8_t* data, size_t size) { return pty_.Write(data, size, 100) == long(size); }

    // Empties the line both ways: the driver's input buffer and what it sent the controller.
    void Drain() {
        control::pilot::ViderTampon();
        char buf[4096];
        while (pty_.Read(buf, sizeof buf, 0) > 0) {
        }
    }

private:
    platform::serial::PseudoTerminal pty_;
    std::string profileDir_;
    bool ready_ = false;
};

}  // namespace fuzzsupport
