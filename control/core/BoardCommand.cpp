/*
 * Sends text commands to the motion board and builds homing searches and axis moves from them.
 * Commands pass through CommandWithFactor, which uses either the loaded library or the serial link
 * and turns an error reply into a failure code. The BoardLib functions call the library's entry
 * points directly and return BoardErrLibrary when one is not loaded. Multi-step orders stop at the
 * first failure, so an axis is started only after its settings were accepted.
 */
#include "control/core/BoardCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <vector>

#include "control/core/BoardMotion.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardSerialLink.h"
#include "control/core/BoardState.h"
#include "control/core/NcErrors.h"

namespace control::board {

namespace {
// One command through the library with its reply limit raised to `factor` percent meanwhile.
int CommandWithFactor(const std::string& command, std::string* reply, int32_t raised) {
    // The longest command accepted is 1022 characters, leaving room for the carriage return and
    // the final zero.
    constexpr size_t kBuffer = 1024;
    // The command and its carriage return must fit the library's buffer.
    if (command.size() + 2 > kBuffer) return BoardErrRefused;
    std::vector<char> cmd(kBuffer, 0), rep(kBuffer, 0);
    std::memcpy(cmd.data(), command.data(), command.size());
    cmd[command.size()] = 13;
    rep[0] = kPrompt;
    BoardStateRecord& s = BoardState();
    // An axis's start order may set it going even when its reply is lost.
    if (command.size() == 2 && command[0] == 'B' && (command[1] == 'X' || command[1] == 'Y' || command[1] == 'Z'))
        BoardNoteMotionStarted();
    int result;
    if (s.libraryMode) {
        if (!s.sendWait || !s.setTimeOutFactor) return BoardErrLibrary;
        // The library's limit is 10 ms per unit of the factor.
        int32_t factor = BoardIsSilent() ? std::min<int32_t>(raised, ReplyLimitMs(raised * 10) / 10 + 1) : raised;
        s.setTimeOutFactor(&factor);
        result = s.sendWait(cmd.data(), rep.data());
        // Put back to 100, one second, whatever the result, so the raised limit does not reach
        // later library calls.
        factor = 100;
        s.setTimeOutFactor(&factor);
        rep[kBuffer - 1] = 0;  // whatever the library wrote, the text ends inside the buffer
        if (result == 0)
            NoteBoardHeard();
        else if (result == LinkErrTimeout)
            NoteBoardSilent();
    } else {
        // The serial path takes no factor, so `raised` has no effect here.
        result = SerialSendWait(rep.data(), command);
    }
    if (result == 0 && reply) {
        *reply = rep.data();
        // This check needs a reply string: a caller passing null gets 0 even when the board
        // answered with an error.
        if (reply->find("Error") != std::string::npos) result = BoardErrRefused;
    }
    return result;
}
}  // namespace

int BoardCommand(const std::string& command, std::string* reply) { return CommandWithFactor(command, reply, 500); }

int BoardSendBounded(const std::string& command, int32_t factor) {
    std::string reply;
    return CommandWithFactor(command, &reply, factor);
}

int BoardCommandBounded(const std::string& command, std::string* reply, int32_t factor) {
    return CommandWithFactor(command, reply, factor);
}

// Supplies a reply string of its own so that an error answer is still detected.
int BoardSend(const std::string& command) {
    std::string reply;
    return BoardCommand(command, &reply);
}

// Unlike CommandWithFactor, leaves the new factor in force after returning.
int BoardLibSetTimeOutFactor(int32_t factor) {
    auto f = BoardState().setTimeOutFactor;
    if (BoardIsSilent()) factor = std::min<int32_t>(factor, ReplyLimitMs(factor * 10) / 10 + 1);
    return f ? f(&factor) : BoardErrLibrary;
}
int BoardLibInitCom(int32_t port) {
    auto f = BoardState().initCom;
    return f ? f(&port) : BoardErrLibrary;
}
int BoardLibKillCom() {
    auto f = BoardState().killCom;
    return f ? f() : BoardErrLibrary;
}
// Polling also updates the heard or silent state, which in turn shortens later reply limits;
// errors other than a timeout leave it alone.
int BoardLibDynamicStatus(int32_t* status) {
    auto f = BoardState().getDynamicStatus;
    if (!f) return BoardErrLibrary;
    const int r = f(status);
    if (r == 0)
        NoteBoardHeard();
    else if (r == LinkErrTimeout)
        NoteBoardSilent();
    return r;
}
int BoardLibImmKill() {
    auto f = BoardState().immKill;
    return f ? f() : BoardErrLibrary;
}
int BoardLibImmEndMM15() {
    auto f = BoardState().immEndMM15;
    return f ? f() : BoardErrLibrary;
}
// The position is discarded; callers learn only whether the call succeeded.
int BoardLibImmPos() {
    auto f = BoardState().immPos;
    int32_t x = 0, y = 0, z = 0;
    return f ? f(&x, &y, &z) : BoardErrLibrary;
}

namespace {
float AxisStepsPerMm(const std::string& axis) {
    const BoardStateRecord& s = BoardState();
    if (axis == "X") return s.stepsPerMm[0];
    if (axis == "Y") return s.stepsPerMm[1];
    return s.stepsPerMm[2];
}

// Sends the commands in order while none failed; the first failure is returned.
int SendAll(const std::vector<std::string>& commands) {
    for (const std::string& c : commands)
        if (int r = BoardSend(c)) return r;
    return 0;
}
}  // namespace

int BoardStartHomeSearch(const std::string& axis) {
    const platform::Profile p = BoardProfile();
    const std::string s = std::to_string(p.GetInt(kSectionParam, "VitStartStop", 400));
    const std::string a =
        std::to_string(static_cast<long long>(ProfileNumber(p, kSectionParam, "Accmax", "120000")));
    // VPOM is per minute and the board gets steps per second, truncated: 700 at 100 steps per mm
    // gives 1166.
    const long long v = static_cast<long long>(ProfileNumber(p, kSectionParam, "VPOM", "700") *
                                               AxisStepsPerMm(axis) * (1.0 / 60.0));
    if (int r = BoardSend("S" + axis + "MM2")) return r;
    return SendAll({"S" + axis + "SV" + std::to_string(v), "S" + axis + "SS" + s, "S" + axis + "LA" + a,
                    "S" + axis + "LD" + a, "B" + axis});
}

int BoardStartIndexSearch(const std::string& axis) {
    const std::string s = std::to_string(BoardProfile().GetInt(kSectionParam, "VitStartStop", 400));
    return SendAll({"S" + axis + "MM29", "S" + axis + "SV" + s, "B" + axis});
}

int BoardSwitchDriveOutput(bool off) {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    return BoardSend(off ? "SLO16" : "SHI16");
}

// Moves up to three axes to step positions and blocks until they stop, fail or time out. An axis
// number outside 0 to 2 is skipped once a valid one has been seen, but refused before that: 0, -1,
// 2 moves X and Z, while -1, 0, 1 returns NcErrUnknownAxis without sending anything.
int BoardMoveToSteps(int axis0, int pos0, int axis1, int pos1, int axis2, int pos2, bool jogSpeed) {
    static const char kLetters[] = "XYZ";
    struct Used { char letter; int pos; int index; };
    std::vector<Used> used;
    for (auto [a, p] : {std::pair{axis0, pos0}, std::pair{axis1, pos1}, std::pair{axis2, pos2}}) {
        if (a < 0 || a > 2) {
            if (used.empty()) return NcErrUnknownAxis;
            continue;
        }
        used.push_back({kLetters[a], p, a});
    }
    const std::string startStop = std::to_string(BoardProfile().GetInt(kSectionParam, "VitStartStop", 400));
    int result = 0;
    // After a failure the remaining calls do nothing, so a rejected setting on one axis keeps all
    // axes from starting.
    auto send = [&](const std::string& c) {
        if (result == 0) result = BoardSend(c);
    };
    for (const Used& u : used) send(std::string("S") + u.letter + "MM0");
    for (const Used& u : used) send(std::string("S") + u.letter + "RP0");
    for (const Used& u : used)
        send(std::string("S") + u.letter + "LV" + (jogSpeed ? BoardState().jogSpeedText[u.index] : startStop));
    for (const Used& u : used) send(std::string("S") + u.letter + "AP" + std::to_string(u.pos));
    for (const Used& u : used) send(std::string("B") + u.letter);
    if (result == 0) {
        BoardPollLimit limit(10, 200);
        // Starts as busy so that the board is asked at least once.
        int32_t status = kStatusBusyMask;
        while (status & kStatusBusyMask) {
            BoardSleep(200);
            limit.Asking();
            const int r = BoardLibDynamicStatus(&status);
            if (r) {
                result = r;
                break;
            }
            // A fault on any axis is the move's failure, whichever axis it names.
            if (AxisState(status, 0) == 2 || AxisState(status, 1) == 2 || AxisState(status, 2) == 2) {
                result = BoardErrMotionFault;
                break;
            }
            if (limit.RanOut()) {
                result = BoardErrMoveTimeout;
                break;
            }
        }
    }
    if (result == BoardErrMoveTimeout) {
        double speed = 0;
        // The fastest axis counts, sign ignored: "-1500" and "800" give 1500.
        for (const Used& u : used)
            speed = std::max(speed, std::abs(std::strtod(
                (jogSpeed ? BoardState().jogSpeedText[u.index] : startStop).c_str(), nullptr)));
        BoardHoldThenKillAfterTimeout(speed);
    } else if (result) {
        // Also reached when a later start order fails with an earlier axis already moving. The
        // replies are ignored so that the first error is the one returned, and homing is required
        // again even if only a setting was refused.
        BoardCommand("EC", nullptr);
        BoardCommand("K", nullptr);
        MarkHomingNeeded();
    }
    return result;
}

}  // namespace control::board
