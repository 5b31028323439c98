/*
 * Carries commands and raw frames to the board over one process-wide serial port and gathers the
 * replies byte by byte. An exchange first settles the line, then writes, then runs short read
 * passes until the terminator arrives or the time limit ends. The reply under way lives in one
 * shared accumulator, so a reply cut across several passes is joined again. Three flags link the
 * exchanges: whether a reply is still owed, whether the board is silent, and whether that silence
 * was already waited for. No function here takes a lock, so exchanges must not overlap.
 */
#include "control/core/BoardSerialLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "control/core/BoardProtocol.h"
#include "control/core/BoardState.h"
#include "platform/serial/SerialPort.h"

namespace control::board {

namespace {
using platform::serial::SerialPort;

SerialPort& Port() {
    static SerialPort port;
    return port;
}
ReplyAccumulator& Accumulator() {
    static ReplyAccumulator acc;
    return acc;
}
// Fail-fast write limit: the line drains 1920 bytes a second, so a frame never needs this long.
constexpr int kWriteTimeoutMs = 2000;
std::atomic<bool> g_silent{false};
std::atomic<bool> g_replyOwed{false};
// A silent board already waited for once, in vain: until it is heard again, the questions that
// follow do not each wait the quiet time (a stop sequence on a lost board would add them up).
std::atomic<bool> g_quietWhileSilent{false};
}  // namespace

void NoteReplyOwed() { g_replyOwed = true; }

void NoteBoardSilent() { g_silent = true; }
// Clears both flags, so that a later silence gets its own full settling wait again.
void NoteBoardHeard() {
    g_silent = false;
    g_quietWhileSilent = false;
}
bool BoardIsSilent() { return g_silent; }
// With the short limit at 250, a silent board turns 2000 into 250 but leaves 100 as it is. The
// floor of 1 keeps a zero or negative setting from giving no wait at all.
int ReplyLimitMs(int normalMs) {
    return g_silent ? std::min(normalMs, std::max(BoardTiming().silentReplyLimitMs, 1)) : normalMs;
}

bool SerialPortIsOpen() { return Port().IsOpen(); }

int OpenSerialPort(int port, uint32_t baud, uint8_t byteSize, uint8_t stopBits, bool xonXoff, uint8_t parity) {
    SerialPort& p = Port();
    if (p.IsOpen()) {
        if (int r = CloseSerialPort()) return r;
    }
    // Part of a reply left from the former line must not be joined to the first one read on this
    // line.
    Accumulator().Clear();
    // A new line owes nothing: what the board sent before is not read on it.
    g_replyOwed = false;
    const std::string name = "COM" + std::to_string(port);
    if (port < 1 || !p.Open(name)) return LinkErrOpen;
    if (!p.SetQueueSizes(4096, 4096) &&
        !p.Purge(platform::serial::PurgeInput | platform::serial::PurgeOutput)) {
        p.Close();
        return LinkErrSetup;
    }
    platform::serial::LineSettings s;
    if (!p.GetSettings(s)) {
        p.Close();
        return LinkErrSetup;
    }
    s.baudRate = baud;
    s.parityCheck = parity != 0;
    s.xonXoffOutput = xonXoff;
    s.xonXoffInput = xonXoff;
    s.hardwareHandshake = false;
    s.xonLimit = 2048;
    s.xoffLimit = 3276;
    s.byteSize = byteSize;
    s.parity = static_cast<platform::serial::Parity>(parity <= 4 ? parity : 0);
    s.stopBits = static_cast<platform::serial::StopBits>(stopBits <= 2 ? stopBits : 0);
    s.xonChar = 0x11;
    s.xoffChar = 0x13;
    if (!p.SetSettings(s)) {
        p.Close();
        return LinkErrSettings;
    }
    return 0;
}

int CloseSerialPort() {
    SerialPort& p = Port();
    if (!p.IsOpen()) return LinkErrNotOpen;
    if (!p.Close()) return LinkErrClose;
    return 0;
}

int SerialWriteBytes(const uint8_t* bytes, size_t n) {
    SerialPort& p = Port();
    if (!p.IsOpen()) return LinkErrWrite;
    // A short write counts as a failure, though the bytes before the cut may already have gone
    // out.
    if (p.Write(bytes, n, kWriteTimeoutMs) != static_cast<long>(n)) return LinkErrWrite;
    return 0;
}

int SerialWriteCommand(const std::string& text) {
    if (int r = SerialWriteBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return r;
    const uint8_t cr = 13;
    return SerialWriteBytes(&cr, 1);
}

// Returns 0 with `done` false when the queue runs dry before the terminator; the partial text
// stays for the next pass. With '>' as terminator, "OK" then "\r>" gives a first pass not done
// with 2 bytes held, and a second that copies "OK\r>" and its zero to `out`. Any error empties the
// accumulator.
int SerialReadReply(char* out, char terminator, bool* done, bool singleByte) {
    SerialPort& p = Port();
    ReplyAccumulator& acc = Accumulator();
    if (done) *done = false;
    acc.BeginPass();
    bool complete = false;
    for (;;) {
        // Tested before each read, since a further byte would overrun the text. A reply whose
        // terminator is byte 100 still completes; 100 bytes without it give the overflow error.
        if (acc.Full()) {
            acc.Clear();
            return LinkErrOverflow;
        }
        platform::serial::QueueStatus st;
        if (!p.Status(st)) {
            acc.Clear();
            return LinkErrStatus;
        }
        if (st.inQueue == 0) {
            if (terminator == 0) complete = true;
            break;
        }
        uint8_t b = 0;
        if (p.Read(&b, 1, 0) != 1) {
            acc.Clear();
            return LinkErrRead;
        }
        // Flushed bytes count too: any byte proves the board alive.
        NoteBoardHeard();
        if (terminator == 0) continue;  // flushing
        if (acc.Add(b, terminator, singleByte)) {
            complete = true;
            break;
        }
    }
    if (!complete) return 0;
    if (done) *done = true;
    if (terminator == 0) {
        acc.Clear();
        return 0;
    }
    // The text stays until the next pass starts, which drops it.
    acc.MarkComplete();
    if (out) {
        if (singleByte)
            out[0] = acc.Last();
        else
            std::memcpy(out, acc.Text(), acc.Count() + 1);
    }
    return 0;
}

void SerialWaitReadable(int timeoutMs) {
    SerialPort& p = Port();
    if (p.IsOpen()) p.WaitReadable(timeoutMs);
}

int SettleLine() {
    using Clock = std::chrono::steady_clock;
    if (int r = SerialReadReply(nullptr, 0, nullptr, false)) return r;
    // The debt is taken here, whatever the outcome: one settling pays for it.
    if (!g_replyOwed.exchange(false)) return 0;
    if (g_silent && g_quietWhileSilent) return 0;
    SerialPort& p = Port();
    const auto quiet = std::chrono::milliseconds(std::max(BoardTiming().lateReplyQuietMs, 0));
    const auto start = Clock::now();
    // With 100 ms of quiet asked, the limit is 150 ms: a byte at 80 ms would move the quiet end to
    // 180, but the wait stops at 150.
    const auto end = start + quiet + quiet / 2;
    auto quietSince = start;
    for (;;) {
        const auto now = Clock::now();
        if (now - quietSince >= quiet || now >= end) break;
        platform::serial::QueueStatus st;
        if (!p.Status(st)) return LinkErrStatus;
        if (st.inQueue > 0) {
            if (int r = SerialReadReply(nullptr, 0, nullptr, false)) return r;
            quietSince = Clock::now();
            continue;
        }
        // Sleeps in the driver until a byte comes, a few milliseconds at most.
        const auto left = std::min(quietSince + quiet, end) - now;
        // The cast drops fractions, so 0.4 ms left would give 0 and a busy loop; the added 1
        // prevents that.
        SerialWaitReadable(static_cast<int>(std::min<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1, 5)));
    }
    if (quietSince == start && g_silent) g_quietWhileSilent = true;
    // What came in the last pass is read away too.
    return SerialReadReply(nullptr, 0, nullptr, false);
}

int SerialWaitReply(char* out, char terminator, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // 0.5 s becomes 501 ms, so rounding never shortens the caller's own limit; a silent board at
    // 250 ms makes it 0.25 s.
    seconds = std::min(seconds, ReplyLimitMs(static_cast<int>(seconds * 1000.0) + 1) / 1000.0);
    // SerialSendWait has just flushed, so this is 0 there, and an unchanged count at the end means
    // nothing came.
    const size_t before = Accumulator().Count();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= seconds) break;
        bool done = false;
        if (int r = SerialReadReply(out, terminator, &done, false)) return r;
        if (done) return 0;
        // Sleep in the driver until the next byte, never longer than what remains.
        const int remainingMs = static_cast<int>((seconds - elapsed) * 1000.0) + 1;
        SerialWaitReadable(remainingMs < 5 ? remainingMs : 5);
    }
    // Not a byte of the reply in the whole limit: the board has gone silent.
    if (Accumulator().Count() == before) NoteBoardSilent();
    NoteReplyOwed();
    // Must follow the silence note: a byte that came during the last sleep is read here and marks
    // the board heard again.
    if (int r = SerialReadReply(nullptr, 0, nullptr, false)) return r;
    return LinkErrTimeout;
}

// A caller's buffer needs 101 bytes, for 100 of reply and the zero. It is preset to the prompt,
// which serves as the terminator and is what the caller finds there after a failure.
int SerialSendWait(char* reply, const std::string& command) {
    std::unique_ptr<char[]> own;
    if (!reply) {
        own.reset(new char[1024]);
        reply = own.get();
    }
    reply[0] = kPrompt;
    reply[1] = 0;
    if (int r = SettleLine()) return r;
    if (int r = SerialWriteCommand(command)) return r;
    return SerialWaitReply(reply, reply[0], BoardTiming().commandTimeout);
}

}  // namespace control::board
