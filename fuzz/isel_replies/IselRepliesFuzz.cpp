// Replies of an Isel controller as the driver reads them: the input (after its first byte) is
// what the controller sends, written into a pseudo-terminal that the driver has open as its
// serial port; the first byte picks the query the reply answers. Nothing crashes, every wait
// ends, a position read is finite and a port read is one byte; the line is left drained.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/core/Kirv_Pilot/ControllerParams.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "fuzz/FuzzPtyLine.h"

using namespace control::pilot;

namespace {

// A three-axis machine of 80 steps per millimetre with its input port, short time limits.
void Configure(uint8_t choice) {
    NcMachineState& s = Nc();
    s.PortOpen = 1;
    s.NonStop = 0;
    s.cfg.machine.controllerType = 10;
    s.cfg.isel.flags = kIselIoPort;
    for (int i = 0; i < 3; ++i) {
        s.axes[i].Present = (i == 1 && (choice & 0x80)) ? 0 : -1;
        s.axes[i].Factor = 80;
        s.axes[i].Offset = 0;
    }
    // The whole reply is on the line before the driver asks: a short limit says as much as the
    // driver's own, and the line read away after a late reply is quiet at once.
    IselDriverState& st = IselState();
    st.CommandWait = 0.002;
    st.LateReplyQuiet = 0.001;
    st.QueryDataQuiet = 0.001;
    st.StatusInterval = 0.001;
    st.SilenceLimit = 0.002;
    st.ReplyReady = (choice & 0x40) ? 0 : -1;
    Timings().restWaitLimit = 0.005;
    Timings().pollSleep = 0.0001;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::PtyLine line("isel_replies", "FuzzIsel", [] { ResetIselDriverState(); });
    if (!line.Ready() || size < 1) return 0;
    Configure(data[0]);
    line.Drain();
    if (size > 1 && !line.Send(data + 1, size - 1)) return 0;
    switch (data[0] % 6) {
    case 0: {
        float position = 0, relative = 0;
        if (IselReadPosition("X", position, &relative) == kOk && (!std::isfinite(position) || !std::isfinite(relative)))
            std::abort();
        break;
    }
    case 1: {
        int value = -1;
        if (IselReadPort(1, value) == kOk && (value < 0 || value > 255)) std::abort();
        break;
    }
    case 2: {
        int active = 1;
        if (IselReadInput(1 + data[0] / 6 % 8, active) == kOk && active != 0 && active != -1) std::abort();
        break;
    }
    case 3: {
        int finished = 1;
        for (size_t round = 0; round <= size; ++round)
            if (IselGetMotionState(finished) != kOk || finished != 0) break;
        break;
    }
    case 4: {
        std::string reply;
        IselExchange("@0P", reply);
        if (reply.size() > size) std::abort();
        break;
    }
    default:
        IselWaitDone(0.002);
        break;
    }
    line.Drain();
    return 0;
}
