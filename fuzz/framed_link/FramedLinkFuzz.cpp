// The receive side of the framed-ASCII link: the input is what the controller sends, written
// into a pseudo-terminal that the link has open as its serial port. Replies and
// acknowledgements are taken from it until nothing more is complete; nothing crashes, every
// reply fits its capacity and the line is left drained.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "fuzz/FuzzPtyLine.h"

using namespace control::pilot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::PtyLine line("framed_link", "FuzzLink", [] {
        NcMachineState& s = Nc();
        s.timings.ackWait = 0.002;
        s.timings.replyWait = 0.002;
        s.timings.checkByteWait = 0.002;
        s.PortOpen = 1;
    });
    if (!line.Ready() || size < 1) return 0;
    NcMachineState& s = Nc();
    s.ReplyCapacity = 1 + data[0] * 8;
    line.Drain();
    if (size > 1 && !line.Send(data + 1, size - 1)) return 0;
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
    line.Drain();
    return 0;
}
