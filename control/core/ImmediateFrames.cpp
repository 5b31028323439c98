/*
 * Sends single command frames to the board and loads test moves into it, from whichever thread
 * asks. Each frame is built in the one shared slot of StreamState() under FrameSendLock, which
 * stays held until the result is back, so two callers cannot overwrite each other's frame or
 * reply. The frame then goes through the sender thread while that owns the line, and directly
 * otherwise. The test moves first read the position, since their frames carry absolute targets.
 * Two further functions hand the serial port over between the board library and the direct link.
 */
#include "control/core/ImmediateFrames.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "control/core/BoardCommand.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardSerialLink.h"
#include "control/core/BoardState.h"
#include "control/core/FrameSender.h"
#include "control/core/NcErrors.h"

namespace control::board {

namespace {
using Clock = std::chrono::steady_clock;

// Sends the frame in StreamState().immediate (FrameSendLock held): through the sender when it
// runs, else directly with up to three tries while the board answers NAK.
int SendImmediateLocked() {
    StreamStateRecord& st = StreamState();
    if (StreamPostImmediate()) {
        const auto end = Clock::now() + std::chrono::duration<double>(BoardTiming().immediateWaitLimit);
        while (st.immediateRequest == -1) {
            if (Clock::now() >= end) {
                // The sender stores its result under this lock, so the request is tested again
                // here: a result that came in just after the last look is still used. Otherwise
                // any value but -1 withdraws the request, and the sender drops a late result
                // instead of storing it.
                std::lock_guard<std::mutex> l(FrameArrayLock());
                if (st.immediateRequest == -1) {
                    st.immediateRequest = 0;
                    return FrameNoReply;
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(BoardTiming().sleepScale < 1 ? 2 : 50));
        }
        return st.immediateRequest;
    }
    int r = 0;
    for (int i = 0; i < 3; ++i) {
        r = StreamSendFrame(&st.immediate, st.immediate.reply);
        if (r != FrameRefused) break;
    }
    return r;
}

// `length` counts the check byte, so `bytes` need hold only length - 1 bytes: a two-byte frame is
// its kind followed by the check byte.
void FillImmediate(const uint8_t* bytes, int length, int replyLength) {
    ImmediateFrame& f = StreamState().immediate;
    f = ImmediateFrame{};
    std::memcpy(f.bytes, bytes, static_cast<size_t>(length) - 1);
    f.bytes[length - 1] = FrameCheckByte(bytes, static_cast<size_t>(length) - 1);
    f.length = length;
    f.replyLength = replyLength;
}

// One two-byte immediate frame; `reply` (optional) receives the reply bytes.
int Exchange(uint8_t kind, uint8_t* reply = nullptr) {
    std::lock_guard<std::recursive_mutex> l(FrameSendLock());
    FillImmediate(&kind, 2, static_cast<int>(ImmediateReplyLength(kind)));
    const int r = SendImmediateLocked();
    // The whole reply array is copied whatever the reply's length, so the caller's buffer must be
    // as large as that array. On failure it is left untouched.
    if (r == 0 && reply) std::memcpy(reply, StreamState().immediate.reply, sizeof StreamState().immediate.reply);
    return r;
}
}  // namespace

int StreamQueryPosition(int32_t* x, int32_t* y, int32_t* z) {
    uint8_t reply[16] = {};
    const int r = Exchange('P', reply);
    // Byte 0 is the ACK; the three positions follow as signed 24-bit step counts. After a failure
    // the caller's values stay as they were.
    if (r == 0) {
        *x = GetSigned24(reply + 1);
        *y = GetSigned24(reply + 4);
        *z = GetSigned24(reply + 7);
    }
    return r;
}

int StreamStartMachining() { return Exchange('B'); }
int StreamHold() { return Exchange('W'); }

int StreamKill() {
    // Cleared before the exchange, so that the sender leaves its loop instead of going on to
    // further trajectory frames. It still serves a request posted before it gives up the line.
    StreamState().running = false;
    return Exchange('K');
}

int StreamFlushBuffer() { return Exchange('F'); }

int StreamEnd() {
    // The index returns to the first frame even if the exchange then fails. The sender reads the
    // same index, so a sender still streaming would start the frames over.
    StreamState().sendIndex = 0;
    return Exchange('E');
}

int StreamQueryCounters() {
    // Outside streaming nothing is asked of the board: the progress is worked out with no frame
    // pending.
    if (!BoardState().streamingActive) {
        StreamUpdateProgress(0);
        return 0;
    }
    uint8_t reply[16] = {};
    const int r = Exchange('N', reply);
    if (r == 0) StreamUpdateProgress(reply[4]);
    return r;
}

int BoardConsoleTakeLine() {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    // The library must let go of the port first, because the direct link opens the same configured
    // "PortCom".
    if (BoardLibKillCom()) return BoardErrLinkRelease;
    const int port = BoardProfile().GetInt(kSectionCom, "PortCom", 0);
    if (int r = OpenSerialPort(port, 19200, 8, 0, false, 0)) return r;
    BoardState().libraryMode = false;
    return 0;
}

int BoardConsoleReleaseLine() {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    // Tested first, so that this can also follow a take that failed to open the port.
    if (SerialPortIsOpen()) CloseSerialPort();
    BoardState().libraryMode = true;
    return BoardLibInitCom(BoardProfile().GetInt(kSectionCom, "PortCom", 0)) ? BoardErrLinkReopen : 0;
}

namespace {
// A test frame through the immediate path (FrameSendLock held).
int SendTestFrame(const uint8_t* bytes, int lengthWithCheck) {
    FillImmediate(bytes, lengthWithCheck, 2);
    return SendImmediateLocked();
}

// A speed ramp: its time in milliseconds, the acceleration that fits that whole number of
// milliseconds, and the distance covered meanwhile.
struct TestTiming {
    int tA, aEff, dA;
};
// `acceleration` must not be 0. Speed 100 and acceleration 1000 give 100 ms, 1000 and a distance
// of 5 (half the speed times the time). Speed 10 and acceleration 2000 would give 5 ms: the floor
// makes it 20 ms, and the acceleration drops to 500.
TestTiming Timing(int32_t speed, int32_t acceleration) {
    TestTiming t;
    t.tA = static_cast<int>(1000LL * speed / acceleration);
    if (t.tA < 20) t.tA = 20;
    t.aEff = static_cast<int>(1000LL * speed / t.tA);
    t.dA = static_cast<int>(t.tA * static_cast<double>(speed) * 0.0005);
    return t;
}
}  // namespace

int StreamLoadTestJumps(bool onX, bool onY, bool onZ, int32_t length, int32_t speed, int32_t acceleration,
                        int32_t speedStep, int32_t count) {
    int32_t start[3] = {0, 0, 0};
    int r = StreamQueryPosition(&start[0], &start[1], &start[2]);
    std::lock_guard<std::recursive_mutex> l(FrameSendLock());
    // A zero speed or acceleration sends nothing and returns 0, where the circle test returns
    // NcErrBadNumber.
    if (r != 0 || speed == 0 || acceleration == 0) return r;
    const BoardStateRecord& b = BoardState();
    const bool on[3] = {onX, onY, onZ};
    const TestTiming t = Timing(speed, acceleration);
    const int dir = length >= 0 ? 1 : -1;
    int32_t aTarget[3];
    uint8_t f[40] = {};
    f[0] = 'a';
    for (int i = 0; i < 3; ++i) {
        // The ramp runs in the direction of the jumps; an axis that is off keeps its present
        // position as target.
        aTarget[i] = on[i] ? start[i] + dir * static_cast<int32_t>(t.dA * b.stepsPerMm[i]) : start[i];
        Put24(f + 1 + 3 * i, aTarget[i]);
        Put24(f + 19 + 3 * i, on[i] ? static_cast<int32_t>(t.aEff * b.stepsPerMm[i] * 1.024) : 0);
    }
    Put16(f + 28, static_cast<uint32_t>(t.tA));
    r = SendTestFrame(f, 31);
    for (int32_t i = 1; i <= count && r == 0; ++i) {
        const long long curLength = static_cast<long long>(i) * length;
        // The step already counts for the first jump: speed 100 with a step of 20 starts at 120.
        const long long curSpeed = speed + static_cast<long long>(i) * speedStep;
        const long long absLength = length < 0 ? -static_cast<long long>(length) : length;
        if (curSpeed <= 0) return NcErrBadNumber;
        const long long tt = absLength * 1000 / curSpeed;
        // Reached by a zero length or a jump shorter than a millisecond, such as length 1 at speed
        // 2000; the next line would divide by zero.
        if (tt <= 0) return NcErrBadNumber;
        // The speed is worked out again from the truncated time so that both still give the
        // length: 10 at 300 takes 33 ms, hence 303.
        const long long vEff = absLength * 1000 / tt;
        uint8_t g[40] = {};
        g[0] = 'L';
        for (int k = 0; k < 3; ++k) {
            // Targets are counted from the end of the ramp, not from the previous jump, so
            // truncation to whole steps does not add up.
            Put24(g + 1 + 3 * k, on[k] ? aTarget[k] + static_cast<int32_t>(curLength * b.stepsPerMm[k]) : aTarget[k]);
            Put24(g + 10 + 3 * k, on[k] ? static_cast<int32_t>(vEff * b.stepsPerMm[k]) : 0);
        }
        Put16(g + 19, static_cast<uint32_t>(tt > 65535 ? 65535 : tt));
        r = SendTestFrame(g, 22);
    }
    return r;
}

int StreamLoadTestCircle(int32_t coefX, int32_t coefY, int32_t radius, bool clockwise, int32_t speed,
                         int32_t acceleration) {
    constexpr double kPi = 3.1415926538, kTwoPi = 6.2831853076, kHalfPi = 1.5707963269;
    // Angles are counted 16384 to the turn, so a quarter turn is 4096.
    constexpr double kAngleUnits = 2607.594587443137;
    int32_t p[3] = {0, 0, 0};
    int r = StreamQueryPosition(&p[0], &p[1], &p[2]);
    std::lock_guard<std::recursive_mutex> l(FrameSendLock());
    if (r != 0) return r;
    if (speed == 0 || acceleration == 0 || radius == 0) return NcErrBadNumber;
    const BoardStateRecord& b = BoardState();
    const TestTiming t = Timing(speed, acceleration);
    const double norm = std::sqrt(double(coefX) * coefX + double(coefY) * coefY);
    const double ux = norm != 0 ? coefX / norm : 0, uy = norm != 0 ? coefY / norm : 0;
    int32_t cur[3] = {p[0], p[1], p[2]};
    // With both coefficients 0 there is no direction, and the circle starts without a ramp.
    if (t.aEff != 0 && norm != 0) {
        uint8_t f[40] = {};
        f[0] = 'a';
        cur[0] = p[0] + static_cast<int32_t>(t.dA * b.stepsPerMm[0] * ux);
        cur[1] = p[1] + static_cast<int32_t>(t.dA * b.stepsPerMm[1] * uy);
        for (int i = 0; i < 3; ++i) Put24(f + 1 + 3 * i, cur[i]);
        Put24(f + 19, static_cast<int32_t>(t.aEff * b.stepsPerMm[0] * ux * 1.024));
        Put24(f + 22, static_cast<int32_t>(t.aEff * b.stepsPerMm[1] * uy * 1.024));
        Put16(f + 28, static_cast<uint32_t>(t.tA));
        if ((r = SendTestFrame(f, 31))) return r;
    }
    double theta;
    // Each inverse function is used where it is accurate: acos loses precision near 1 and -1, so
    // asin takes over when X dominates. The sign of the other component then picks the half:
    // direction (-1, 0) gives asin 0, turned into pi.
    if (std::fabs(uy) >= std::fabs(ux)) {
        theta = std::acos(ux);
        if (uy < 0) theta = kTwoPi - theta;
    } else {
        theta = std::asin(uy);
        if (ux < 0) theta = kPi - theta;
    }
    // The board's angle is 0 along Y and grows towards X, hence the subtraction from a quarter
    // turn.
    const int32_t startAngle = static_cast<int32_t>((kHalfPi - theta) * kAngleUnits);
    // Despite its name, this is the start angle plus or minus one whole turn.
    const int32_t centreAngle = startAngle + (clockwise ? 0x4000 : -0x4000);
    const int32_t omega = static_cast<int32_t>(speed / (kTwoPi * radius) * 16384);
    if (omega == 0) return NcErrBadNumber;
    // Milliseconds for the turn: radius 50 at speed 100 gives 5215 units per second, hence 3141
    // ms.
    const int32_t turn = static_cast<int32_t>(16384000 / omega);
    uint8_t c[40] = {};
    c[0] = 'C';
    for (int i = 0; i < 3; ++i) Put24(c + 1 + 3 * i, cur[i]);
    // The radius is sent once per axis, each in that axis's own steps, so the circle stays round
    // when the two scales differ.
    Put16(c + 16, static_cast<uint32_t>(static_cast<int32_t>(radius * b.stepsPerMm[0])));
    Put16(c + 18, static_cast<uint32_t>(static_cast<int32_t>(radius * b.stepsPerMm[1])));
    Put16(c + 20, static_cast<uint32_t>(startAngle));
    Put16(c + 22, static_cast<uint32_t>(centreAngle));
    Put16(c + 24, static_cast<uint32_t>(omega));
    Put16(c + 28, static_cast<uint32_t>(turn));
    if ((r = SendTestFrame(c, 31))) return r;
    uint8_t d[40] = {};
    d[0] = 'd';
    // The full turn ends where it began, so the slowing ramp starts from the same point and runs
    // on in the direction of the first one.
    const int32_t end[3] = {cur[0] + static_cast<int32_t>(t.dA * b.stepsPerMm[0] * ux),
                            cur[1] + static_cast<int32_t>(t.dA * b.stepsPerMm[1] * uy), cur[2]};
    for (int i = 0; i < 3; ++i) Put24(d + 1 + 3 * i, end[i]);
    Put24(d + 10, static_cast<int32_t>(speed * b.stepsPerMm[0] * ux));
    Put24(d + 13, static_cast<int32_t>(speed * b.stepsPerMm[1] * uy));
    Put24(d + 19, static_cast<int32_t>(t.aEff * b.stepsPerMm[0] * ux * 1.024));
    Put24(d + 22, static_cast<int32_t>(t.aEff * b.stepsPerMm[1] * uy * 1.024));
    Put16(d + 28, static_cast<uint32_t>(t.tA));
    return SendTestFrame(d, 31);
}

}  // namespace control::board
