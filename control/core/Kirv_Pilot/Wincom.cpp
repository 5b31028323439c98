/*
 * Owns the process's single serial port and gathers incoming bytes into answers. WincomOpen sets
 * up the line and records its settings, which SerialReopen uses again; WincomWrite sends a frame
 * within a time bound. WincomReadAvailable moves waiting bytes into a shared accumulator until a
 * terminator or a count completes the answer, and WincomReceive repeats it up to a time limit. All
 * of them share the state behind G() without locking, so calls must not overlap.
 */
#include "control/core/Kirv_Pilot/Wincom.h"

#include <cerrno>
#include <chrono>
#include <cmath>

#include "control/core/Kirv_Pilot/NcCodes.h"

namespace control::pilot {

namespace {

using platform::serial::LineSettings;
using platform::serial::Parity;
using platform::serial::QueueStatus;
using platform::serial::SerialPort;
using platform::serial::StopBits;

struct WincomGlobals {
    SerialPort port;
    PortHandleState handle = PortHandleState::None;
    SerialSettings settings;
    std::string accumulator;
    bool restart = false;
    int writeTimeoutMs = 2000;
    WincomOpenFailure openFailure;
};

// Built on first use, so it doesn't depend on the initialisation order of other files' globals.
WincomGlobals& G() {
    static WincomGlobals g;
    return g;
}

// Both must hold: the recorded state and the port's own view of whether it is open.
bool HandleValid() { return G().handle == PortHandleState::Open && G().port.IsOpen(); }

}  // namespace

PortHandleState WincomHandleState() { return G().handle; }
bool WincomIsOpen() { return HandleValid(); }
const SerialSettings& WincomSettings() { return G().settings; }
platform::serial::SerialPort* WincomPort() { return HandleValid() ? &G().port : nullptr; }
void SetWincomWriteTimeout(int ms) { G().writeTimeoutMs = ms > 0 ? ms : 1; }
WincomOpenFailure WincomLastOpenFailure() { return G().openFailure; }

int WincomOpen(int port, int baudRate, int parity, int byteSize, float stopBits, bool hardwareHandshake,
               bool xonXoff, bool open) {
    WincomGlobals& g = G();
    SerialSettings s {port, baudRate, parity, byteSize, stopBits, hardwareHandshake, xonXoff};
    // A port already open stays open with its old line settings; the recorded ones take effect at
    // the next SerialReopen.
    if (!open) {
        g.settings = s;
        return kOk;
    }
    if (g.handle == PortHandleState::Open) {
        int rc = WincomClose();
        if (rc != kOk) return rc;
    }
    // The range is tested first, so an impossible number never reaches the driver, and the failure
    // record below doesn't read a stale error code for it.
    if (port < 1 || port > 9 || !g.port.Open("COM" + std::to_string(port))) {
        g.handle = PortHandleState::Invalid;
        g.openFailure = {port, port >= 1 && port <= 9 && g.port.LastError() == EBUSY};
        return kErrOpen;
    }
    // The device is open from here on. Bytes and the restart mark of an earlier connection are
    // dropped, so they can't become the start of the first answer.
    g.openFailure = {};
    g.handle = PortHandleState::Open;
    g.accumulator.clear();
    g.restart = false;

    // Any later failure must go through this, or the port would stay open half configured. The
    // recorded settings remain those of before, and WincomLastOpenFailure stays empty because the
    // open itself worked.
    auto fail = [&](int code) {
        g.port.Close();
        g.handle = PortHandleState::None;
        return code;
    };
    if (!g.port.SetQueueSizes(kWincomQueueSize, kWincomQueueSize) &&
        !g.port.Purge(platform::serial::PurgeInput | platform::serial::PurgeOutput))
        return fail(kErrSetup);
    LineSettings ls;
    if (!g.port.GetSettings(ls)) return fail(kErrSetup);
    if (baudRate <= 0) return fail(kErrSettings);
    ls.baudRate = static_cast<uint32_t>(baudRate);
    // Checked before the casts below, which would otherwise turn any number into a Parity or a
    // truncated byte size.
    if (parity < 0 || parity > 4 || byteSize < 5 || byteSize > 8) return fail(kErrSettings);
    ls.parity = static_cast<Parity>(parity);
    ls.parityCheck = parity != 0;
    ls.byteSize = static_cast<uint8_t>(byteSize);
    // Compared with a margin because the value is a float; anything not close to 1.5 or 2 counts
    // as one stop bit.
    ls.stopBits = std::fabs(stopBits - 1.5f) < 0.01f ? StopBits::OneAndHalf
                  : std::fabs(stopBits - 2.0f) < 0.01f ? StopBits::Two
                                                        : StopBits::One;
    ls.hardwareHandshake = hardwareHandshake;
    ls.xonXoffOutput = false;
    ls.xonXoffInput = xonXoff;
    ls.xonLimit = 1000;
    ls.xoffLimit = 1600;
    ls.xonChar = 0x11;
    ls.xoffChar = 0x13;
    if (!g.port.SetSettings(ls)) return fail(kErrSettings);
    // Recorded only once the line has accepted them, so SerialReopen never repeats settings that
    // failed here.
    g.settings = s;
    return kOk;
}

int SerialReopen() {
    WincomGlobals& g = G();
    if (g.handle == PortHandleState::Open) {
        int rc = WincomClose();
        if (rc != kOk) return rc;
    }
    const SerialSettings s = g.settings;
    return WincomOpen(s.port, s.baudRate, s.parity, s.byteSize, s.stopBits, s.hardwareHandshake, s.xonXoff, true);
}

int WincomWrite(std::string_view bytes) {
    if (!HandleValid()) return kErrNoPort;
    if (bytes.empty()) return kOk;
    long n = G().port.Write(bytes.data(), bytes.size(), G().writeTimeoutMs);
    // A short count and an error result both fail this test and lead to the purge.
    if (n == static_cast<long>(bytes.size())) return kOk;
    // Part of a frame left queued would reach the controller in front of the next one.
    G().port.Purge(platform::serial::PurgeOutput);
    return kErrWrite;
}

int WincomReadAvailable(std::string& out, int capacity, bool& complete, int expectedCount,
                        std::string_view terminators, int* terminatorFound) {
    WincomGlobals& g = G();
    out.clear();
    complete = false;
    if (capacity > kWincomAccumulatorSize) return kErrSoftware;
    if (terminatorFound) *terminatorFound = 0xFF;
    // The previous call completed an answer, so its bytes are cleared only now. An incomplete
    // answer leaves the mark unset and is continued.
    if (g.restart) {
        g.accumulator.clear();
        g.restart = false;
    }
    if (!HandleValid()) {
        g.accumulator.clear();
        return kErrDriverRead;
    }
    for (;;) {
        // Tested before each read, so the byte that fills the capacity must also complete the
        // answer: with a capacity of 5, a fifth byte that completes nothing ends in an overflow on
        // the next pass.
        if (static_cast<int>(g.accumulator.size()) >= capacity) {
            g.accumulator.clear();
            return kErrReceiveOverflow;
        }
        QueueStatus st;
        if (!g.port.Status(st) || st.hungUp) {
            g.accumulator.clear();
            return kErrDriverRead;
        }
        if (st.inQueue == 0) break;
        char c;
        // Read one byte at a time so that whatever follows the terminator stays in the port's
        // queue for the next answer.
        long n = g.port.Read(&c, 1, 0);
        if (n < 0) {
            g.accumulator.clear();
            return kErrDriverRead;
        }
        if (n == 0) break;
        g.accumulator.push_back(c);
        if (!terminators.empty() && terminators.find(c) != std::string_view::npos) {
            if (terminatorFound) *terminatorFound = static_cast<unsigned char>(c);
            complete = true;
            break;
        }
        if (expectedCount != 0 && static_cast<int>(g.accumulator.size()) >= expectedCount) {
            complete = true;
            break;
        }
    }
    // With neither count nor terminator, whatever has arrived is the answer, even nothing.
    // ViderTampon and the drain after a timeout rely on this.
    if (expectedCount == 0 && terminators.empty()) complete = true;
    if (complete) {
        out = g.accumulator;
        g.restart = true;
    }
    return kOk;
}

int WincomReceive(std::string& out, int capacity, int expectedCount, std::string_view terminators,
                  double timeLimit, int* terminatorFound) {
    using Clock = std::chrono::steady_clock;
    out.clear();
    const auto start = Clock::now();
    const auto limit = std::chrono::duration<double>(timeLimit > 0 ? timeLimit : 0.0);
    // Partial answers survive between passes in the accumulator. A limit of zero or less skips the
    // loop and leaves just the last look below.
    while (Clock::now() - start < limit) {
        bool complete = false;
        int rc = WincomReadAvailable(out, capacity, complete, expectedCount, terminators, terminatorFound);
        if (rc != kOk) return rc;
        if (complete) return kOk;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start)).count();
        // Sleep in the kernel until a byte comes (or the limit); a hang-up shows at the next read.
        if (left > 0) G().port.WaitReadable(static_cast<int>(left) + 1);
    }
    // One last look before giving up: on a loaded machine this thread may wake only after the
    // limit, though the answer came in time; what is on the line now is taken, not thrown away.
    bool complete = false;
    int rc = WincomReadAvailable(out, capacity, complete, expectedCount, terminators, terminatorFound);
    if (rc != kOk) return rc;
    if (complete) return kOk;
    // Without this drain the partial answer would stay in the accumulator and be taken as the
    // beginning of the next one.
    std::string scratch;
    WincomReadAvailable(scratch, kWincomAccumulatorSize, complete, 0, {}, nullptr);
    return kErrTimeout;
}

int ViderTampon() {
    std::string scratch;
    bool complete = false;
    // Bytes already accumulated are part of what completes here, so a half-received answer is
    // thrown away together with the waiting input.
    return WincomReadAvailable(scratch, kWincomAccumulatorSize, complete, 0, {}, nullptr);
}

int WincomClose() {
    WincomGlobals& g = G();
    if (!HandleValid()) return kErrNoPort;
    const bool closed = g.port.Close();
    // The descriptor is released even when closing reports an error; the port can be opened
    // again either way.
    g.handle = PortHandleState::None;
    g.accumulator.clear();
    g.restart = false;
    return closed ? kOk : kErrClose;
}

}  // namespace control::pilot
