#pragma once
// The controller library's serial port: one port at a time, process-wide, for the framed-ASCII
// and Isel controllers. Callers hold the library lock; the layer has none of its own.
//
// Port n is the port named "COM<n>", mapped to a device by platform/serial/PortNames.h.
// Unlike the line of the original drivers, every received byte is kept, NUL included, and the
// protocol's DC1 answers reach the caller (XON/XOFF is applied to input only: see WincomOpen).
#include <string>
#include <string_view>

#include "platform/serial/SerialPort.h"

namespace control::pilot {

inline constexpr int kWincomQueueSize = 2000;
inline constexpr int kWincomAccumulatorSize = 2000;

struct SerialSettings {
    int port = 0;
    int baudRate = 0;
    int parity = 0;        // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int byteSize = 8;
    float stopBits = 1.0f; // 1, 1.5 or 2
    bool hardwareHandshake = false;
    bool xonXoff = false;
};

enum class PortHandleState { None, Open, Invalid };

// Opens "COM<port>" (port 1 to 9). With `open` false only records the settings and returns 0.
// Codes: 0, 305 (closing the previous port failed), 306 (cannot open), 308, 312.
// XON/XOFF asks the controller to pause when our input fills; it is not applied to output,
// because the controller's DC1 is also the protocol's "frame refused" answer and must be
// received as data (the acknowledgement protocol already paces what we send).
int WincomOpen(int port, int baudRate, int parity, int byteSize, float stopBits, bool hardwareHandshake,
               bool xonXoff, bool open = true);
// Closes the open port (if any) and opens it again with the recorded settings.
int SerialReopen();
// 300 without a valid port, 301 when the bytes could not all be written in time (what was
// still queued for output is discarded).
int WincomWrite(std::string_view bytes);
// Non-blocking: takes what has arrived into the accumulator. On completion `out` receives the
// accumulated bytes (NULs kept) and the next call starts afresh; otherwise `out` is empty and
// the bytes stay accumulated. Codes: 0, 200 (capacity above 2000), 302, 303.
// `terminatorFound` (when given) is the terminator byte that completed, else 0xFF.
int WincomReadAvailable(std::string& out, int capacity, bool& complete, int expectedCount,
                        std::string_view terminators, int* terminatorFound);
// Receives until complete or until `timeLimit` seconds have passed (315, input drained). Waits
// on the port between reads instead of spinning.
int WincomReceive(std::string& out, int capacity, int expectedCount, std::string_view terminators,
                  double timeLimit, int* terminatorFound);
// Discards everything that has arrived.
int ViderTampon();
// 300 without a valid port, 305 when the close reports a failure (the port is closed all the
// same and can be opened again).
int WincomClose();

// State, for the drivers and tests.
PortHandleState WincomHandleState();
bool WincomIsOpen();
const SerialSettings& WincomSettings();
// The open port (nullptr when none), for tests that inspect the line.
platform::serial::SerialPort* WincomPort();
// Bound on one write, in milliseconds (default 2000).
void SetWincomWriteTimeout(int ms);
// The last open that failed (306): the port asked for and whether another program holds it
// (the device is there but taken), as against a port that is not there at all (a machine
// switched off takes its adapter with it). Cleared by an open that succeeds.
struct WincomOpenFailure {
    int port = 0;
    bool heldElsewhere = false;
};
WincomOpenFailure WincomLastOpenFailure();

}  // namespace control::pilot
