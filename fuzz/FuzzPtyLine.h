#pragma once
// The controller library's serial line for targets that feed its drivers what a controller
// sends, over the pseudo-terminal of FuzzPtyPort.h.
#include <cstddef>
#include <cstdint>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "fuzz/FuzzPtyPort.h"

namespace fuzzsupport {

// The controller library's line (9600 baud, 8 data bits, XON/XOFF) open on the port.
class PtyLine {
public:
    // `prepare` sets the driver up after the machine state is reset and before the port opens.
    template <class Prepare>
    PtyLine(const char* name, const char* program, Prepare prepare) : port_(name, program) {
        if (!port_.Mapped()) return;
        control::pilot::ResetNcMachineState();
        prepare();
        ready_ = control::pilot::WincomOpen(1, 9600, 0, 8, 1.0f, false, true) == control::pilot::kOk;
    }
    ~PtyLine() { control::pilot::WincomClose(); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool Ready() const { return ready_; }
    bool Send(const uint8_t* data, size_t size) { return port_.Send(data, size); }

    // Empties the line both ways: the driver's input buffer and what it sent the controller.
    void Drain() {
        control::pilot::ViderTampon();
        port_.DrainOutput();
    }

private:
    PtyPort port_;
    bool ready_ = false;
};

}  // namespace fuzzsupport
