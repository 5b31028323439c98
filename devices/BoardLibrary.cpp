// Stand-in for the board maker's communication library: the eight entries the board driver
// binds, speaking the board's protocol over a serial line. ASCII commands wait for the prompt
// ">"; the dynamic status is read with "RDS"; the immediate entries send the binary frames of
// streaming mode 15. Every entry returns 0 on success.
//
// The port "COM<n>" is mapped to a device through the settings, as the program's own ports are.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "control/core/BoardProtocol.h"
#include "platform/serial/SerialPort.h"

#define BOARD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
using namespace control::board;
using Clock = std::chrono::steady_clock;

enum : int {
    kErrNotOpen = 300,
    kErrWrite = 301,
    kErrOpen = 306,
    kErrTimeout = 315,
    kErrOverflow = 317,
    kErrReply = 284,
};

std::mutex g_mutex;
platform::serial::SerialPort g_port;
int32_t g_factor = 100;

// A build made to explore the board's replies (the fuzz build) defines
// BOARD_LIBRARY_SHORT_LIMITS: every reply limit is then a few milliseconds, so that a reply that
// never comes costs little. The library as shipped keeps the limits below.
#ifdef BOARD_LIBRARY_SHORT_LIMITS
constexpr int kMsPerFactorUnit = 1;
constexpr int kQuickLimitMs = 2;
#else
constexpr int kMsPerFactorUnit = 10;
constexpr int kQuickLimitMs = 250;
#endif
// Reply time limit of an ASCII command: 10 ms per unit of the factor (1 s at 100, 5 s at 500).
int CommandTimeoutMs() { return g_factor > 0 ? g_factor * kMsPerFactorUnit : 1000; }
// Immediate requests answer at once or not at all (the connection probes with them).
constexpr int kImmediateTimeoutMs = kQuickLimitMs;

// Command lines ended on the line whose reply (ending with the prompt) has not been read yet: a
// board that answers late must not have that reply taken for the answer to a later command.
int g_owedReplies = 0;
// How long a command waits for the late replies still owed before it is sent.
constexpr int kOwedWaitMs = kQuickLimitMs;

int MsUntil(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) + 1 : 0;
}

void CountPrompts(const char* bytes, long n) {
    for (long i = 0; i < n && g_owedReplies > 0; ++i)
        if (bytes[i] == kPrompt) --g_owedReplies;
}

void DrainInput() {
    char buf[256];
    long got;
    while ((got = g_port.Read(buf, sizeof buf, 0)) > 0) CountPrompts(buf, got);
}

// Before a command: reads away what is waiting, and the replies still owed by a late board for a
// bounded time. A board that does not bring them is not waited for again.
void Resynchronise() {
    DrainInput();
    const auto end = Clock::now() + std::chrono::milliseconds(kOwedWaitMs);
    char buf[64];
    while (g_owedReplies > 0) {
        const int waitMs = MsUntil(end);
        if (waitMs == 0) break;
        const long got = g_port.Read(buf, sizeof buf, waitMs);
        if (got < 0) break;
        CountPrompts(buf, got);
    }
    g_owedReplies = 0;
    DrainInput();
}

// Counts the command lines a text ends (each brings one reply from a board in its ASCII mode).
int LinesIn(const char* text, size_t n) {
    int lines = 0;
    for (size_t i = 0; i < n; ++i) lines += text[i] == 13;
    return lines;
}

bool WriteAll(const void* data, size_t n) { return g_port.Write(data, n, 2000) == static_cast<long>(n); }

// Sends a command (with its carriage return) and reads up to the prompt into reply (NUL-ended).
int Exchange(const char* command, char* reply, size_t replySize) {
    if (!g_port.IsOpen()) return kErrNotOpen;
    Resynchronise();
    const size_t length = std::strlen(command);
    if (!WriteAll(command, length)) return kErrWrite;
    // Until its prompt is read, the reply is owed: one that comes after the time limit is read
    // away before the next command.
    g_owedReplies = LinesIn(command, length);
    const auto end = Clock::now() + std::chrono::milliseconds(CommandTimeoutMs());
    size_t n = 0;
    for (;;) {
        // A last look at the line once the time is up: this thread may itself have been kept
        // from running while the reply came.
        const int waitMs = MsUntil(end);
        char c;
        const long got = g_port.Read(&c, 1, waitMs);
        if (got < 0 || (got == 0 && waitMs == 0)) {
            if (reply) reply[n < replySize ? n : replySize - 1] = 0;
            return kErrTimeout;
        }
        if (got == 0) continue;
        if (n + 1 >= replySize) {
            if (reply) reply[replySize - 1] = 0;
            return kErrOverflow;
        }
        if (reply) reply[n] = c;
        ++n;
        if (c == kPrompt) {
            if (g_owedReplies > 0) --g_owedReplies;
            if (reply) reply[n] = 0;
            return 0;
        }
    }
}

// After the carriage return that ended a failed immediate request's line. A board in its ASCII
// mode took the request as the start of a command and answers it up to the prompt; that answer
// may come late on a busy board, so it is waited for as long as a command's. A board in
// streaming mode refuses the carriage return with a NAK instead and never sends a prompt.
void SettleAfterImmediate() {
    g_owedReplies = 1;
    const auto crSent = Clock::now();
    auto settle = crSent + std::chrono::milliseconds(std::max(kImmediateTimeoutMs, CommandTimeoutMs()));
    char c;
    for (;;) {
        const int waitMs = MsUntil(settle);
        const long got = g_port.Read(&c, 1, waitMs);
        if (got < 0 || (got == 0 && waitMs == 0)) break;
        if (got == 0) continue;
        if (c == kPrompt && g_owedReplies > 0) {
            g_owedReplies = 0;
            break;
        }
        if (static_cast<uint8_t>(c) == kNak && g_owedReplies > 0) {
            // No reply is owed: the refusal and what else is in flight are read for a quarter
            // second after the carriage return, so that the next frame starts on a quiet line.
            g_owedReplies = 0;
            settle = std::min(settle, crSent + std::chrono::milliseconds(kImmediateTimeoutMs));
        }
    }
}

// An immediate frame and its reply of `replyLength` bytes starting with ACK.
int Immediate(uint8_t kind, uint8_t* reply, size_t replyLength) {
    if (!g_port.IsOpen()) return kErrNotOpen;
    Resynchronise();
    const uint8_t frame[2] = {kind, FrameCheckByte(&kind, 1)};
    if (!WriteAll(frame, 2)) return kErrWrite;
    size_t n = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(kImmediateTimeoutMs);
    while (n < replyLength) {
        const int waitMs = MsUntil(end);
        const long got = g_port.Read(reply + n, replyLength - n, waitMs);
        if (got < 0 || (got == 0 && waitMs == 0)) break;
        n += static_cast<size_t>(got);
    }
    if (n == replyLength && reply[0] == kAck) return 0;
    // A board in its ASCII mode may have taken the bytes as the start of a command: that line is
    // ended and its answer read away, so that the next command starts clean.
    const char cr = 13;
    if (WriteAll(&cr, 1)) SettleAfterImmediate();
    DrainInput();
    return n == 0 ? kErrTimeout : kErrReply;
}
}  // namespace

BOARD_EXPORT int SetTimeOutFactor(int32_t* factor) {
    if (!factor) return 1;
    std::lock_guard<std::mutex> l(g_mutex);
    g_factor = *factor;
    return 0;
}

BOARD_EXPORT int so_InitCom(int32_t* port) {
    if (!port || *port < 1) return kErrOpen;
    std::lock_guard<std::mutex> l(g_mutex);
    if (g_port.IsOpen()) g_port.Close();
    g_owedReplies = 0;
    if (!g_port.Open("COM" + std::to_string(*port))) return kErrOpen;
    platform::serial::LineSettings s;
    g_port.GetSettings(s);
    s.baudRate = 19200;
    s.byteSize = 8;
    s.parity = platform::serial::Parity::None;
    s.stopBits = platform::serial::StopBits::One;
    if (!g_port.SetSettings(s)) {
        g_port.Close();
        return kErrOpen;
    }
    return 0;
}

BOARD_EXPORT int so_KillCom() {
    std::lock_guard<std::mutex> l(g_mutex);
    if (g_port.IsOpen() && !g_port.Close()) return 305;
    return 0;
}

BOARD_EXPORT int so_SendWait(const char* command, char* reply) {
    if (!command || !reply) return 1;
    std::lock_guard<std::mutex> l(g_mutex);
    return Exchange(command, reply, 1024);
}

BOARD_EXPORT int so_GetDynamic_Status(int32_t* status) {
    if (!status) return 1;
    std::lock_guard<std::mutex> l(g_mutex);
    char reply[1024];
    if (int r = Exchange("RDS\r", reply, sizeof reply)) return r;
    const char* at = std::strstr(reply, "STATUS:");
    if (!at) return kErrReply;
    char* end = nullptr;
    const unsigned long v = std::strtoul(at + 7, &end, 16);
    if (end == at + 7) return kErrReply;
    *status = static_cast<int32_t>(v);
    return 0;
}

BOARD_EXPORT int so_Imm_Kill() {
    std::lock_guard<std::mutex> l(g_mutex);
    uint8_t reply[2];
    return Immediate('K', reply, 2);
}

BOARD_EXPORT int so_Imm_EndMM15() {
    std::lock_guard<std::mutex> l(g_mutex);
    uint8_t reply[2];
    return Immediate('E', reply, 2);
}

BOARD_EXPORT int so_Imm_Pos(int32_t* x, int32_t* y, int32_t* z) {
    std::lock_guard<std::mutex> l(g_mutex);
    uint8_t reply[10];
    if (int r = Immediate('P', reply, 10)) return r;
    if (x) *x = GetSigned24(reply + 1);
    if (y) *y = GetSigned24(reply + 4);
    if (z) *z = GetSigned24(reply + 7);
    return 0;
}
