// The receive side of the framed-ASCII link: the input is what the controller sends, written
// into a pseudo-terminal that the link has open as its serial port. Replies and
// acknowledgements are taken from it until nothing more is complete; nothing crashes, every
// reply fits its capacity and the line is left drained.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/serial/PseudoTerminal.h"

using namespace control::pilot;

namespace {

struct Line {
    platform::serial::PseudoTerminal pty;
    std::string profileDir;
    bool ready = false;

    Line() {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_framed_linkXXXXXX";
        if (!mkdtemp(templ.data()) || !pty.Open()) return;
        profileDir = templ;
        setenv("ZEPHAN_PROFILE_DIR", profileDir.c_str(), 1);
        platform::serial::SetPortProfileProgram("FuzzLink");
        platform::Profile("FuzzLink").WriteString(platform::serial::kPortsSection, "COM1", pty.SlavePath());
        ResetNcMachineState();
        NcMachineState& s = Nc();
        s.timings.ackWait = 0.002;
        s.timings.replyWait = 0.002;
        s.timings.checkByteWait = 0.002;
        ready = WincomOpen(1, 9600, 0, 8, 1.0f, false, true) == kOk;
        s.PortOpen = 1;
    }
    ~Line() {
        WincomClose();
        std::error_code ec;
        if (!profileDir.empty()) std::filesystem::remove_all(profileDir, ec);
    }
    void DrainOutput() {
        char buf[4096];
        while (pty.Read(buf, sizeof buf, 0) > 0) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Line line;
    if (!line.ready || size < 1) return 0;
    NcMachineState& s = Nc();
    s.ReplyCapacity = 1 + data[0] * 8;
    ViderTampon();
    line.DrainOutput();
    if (size > 1 && line.pty.Write(data + 1, size - 1, 100) != long(size - 1)) return 0;
    std::string reply;
    // Each round either takes a complete reply (or acknowledgement) or finds nothing complete;
    // the input holds at most `size` of them.
    for (size_t round = 0; round <= size; ++round) {
        const long before = FramedLinkDiscardedBytes();
        reply.clear();
        const int rc = ReceptionComm1(reply, s.ReplyCapacity, round % 2 == 0 ? 0.0 : 0.002);
        if (static_cast<int>(reply.size()) >= s.ReplyCapacity) std::abort();
        if (FramedLinkDiscardedBytes() < before) std::abort();
        if (rc == kErrTimeout) break;
        if (round % 3 == 2) {
            bool acknowledged = false;
            if (FramedCnWaitAck(acknowledged) == kErrTimeout) break;
        }
    }
    ViderTampon();
    line.DrainOutput();
    return 0;
}
