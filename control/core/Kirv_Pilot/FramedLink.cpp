#include "control/core/Kirv_Pilot/FramedLink.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/Wincom.h"

namespace control::pilot {

namespace {

constexpr char kAckByte[] = {kAck, 0};

long g_discardedReplyBytes = 0;

double SteadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The controller answered within the wait: it is not silent. It is still too slow while its
// answers keep going missing: the clock of the missing answers runs on until none has been
// missed for a whole silence limit.
void NoteHeard() {
    NcMachineState& s = Nc();
    s.LinkSilent = 0;
    if (SteadyNow() - s.LastUnanswered > s.timings.silenceLimit) s.UnansweredSince = -1;
}

// A wait of `waited` seconds ended without its answer (nothing, or only part of it).
void NoteUnanswered(double waited) {
    NcMachineState& s = Nc();
    const double now = SteadyNow();
    s.LastUnanswered = now;
    if (s.UnansweredSince < 0) s.UnansweredSince = now - waited;
    if (now - s.UnansweredSince >= s.timings.silenceLimit) s.LinkSilent = -1;
}

// While the controller is silent a wait is short: any byte it sends ends the silence, and a
// controller that stays silent is not waited for at every exchange.
double WaitWhileSilent(double wait) { return Nc().LinkSilent ? std::min(wait, 0.25) : wait; }

int WriteCheckBytes(uint8_t a, uint8_t b) {
    const char bytes[2] = {static_cast<char>(a), static_cast<char>(b)};
    return WincomWrite(std::string_view(bytes, 2));
}

// Check bytes that differ from the true ones: the controller refuses the frame.
int WriteSpoiltCheckBytes(uint8_t sum, uint8_t x) { return WriteCheckBytes(sum == 0 ? 1 : 0, x == 0 ? 1 : 0); }

// The acknowledgement of the previous frame was lost while this frame's text is on the line.
// The frame is ended with wrong check bytes so that the controller drops it, its refusal (and a
// late acknowledgement of the previous frame, should one come first) is taken, the input is
// drained and nothing is left pending. Always answers 316.
int ResynchroniseAfterLostAck(uint8_t sum, uint8_t x) {
    NcMachineState& s = Nc();
    s.AckPending = 0;
    if (WriteSpoiltCheckBytes(sum, x) == kOk) {
        for (int answers = 0; answers < 2 && !s.LinkSilent; ++answers) {
            bool acked = false;
            if (FramedCnWaitAck(acked) != kOk || !acked) break;
        }
    }
    ViderTampon();
    return kErrNoAck;
}

}  // namespace

long FramedLinkDiscardedBytes() { return g_discardedReplyBytes; }

bool FramedLinkLive() { return !Nc().NoController && Nc().PortOpen != 0; }

bool FramedLinkSilent() { return Nc().LinkSilent != 0; }


bool FramedCheckByteSent(uint8_t value) { return value != 0x00 && value != 0x11 && value != 0x13; }

void FramedCnCheckBytes(std::string_view text, uint8_t& sum, uint8_t& xorByte) {
    sum = 0;
    xorByte = 0;
    for (char c : text) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        xorByte = static_cast<uint8_t>(xorByte ^ static_cast<uint8_t>(c));
    }
}

int FramedCnWaitAck(bool& acknowledged) {
    acknowledged = false;
    std::string got;
    const char terms[] = {kAck, kDc1, kEot};
    const double wait = WaitWhileSilent(Nc().timings.ackWait);
    int rc = WincomReceive(got, Nc().ReplyCapacity, 0, std::string_view(terms, 3), wait, nullptr);
    if (rc == kErrTimeout) NoteUnanswered(wait);
    if (rc == kOk) NoteHeard();
    if (rc != kOk) return rc;
    acknowledged = !got.empty() && got.back() == kAck;
    return kOk;
}

int FramedCnSend(std::string_view text, bool framed, bool wait) {
    NcMachineState& s = Nc();
    if (!framed) {
        if (!FramedLinkLive()) return kOk;
        int rc = WincomWrite(std::string_view(kAckByte, 1));
        if (rc == kOk) rc = WincomWrite(text);
        return rc;
    }
    if (text.substr(0, 2) == "R/") {
        // Once the run's stop is asked no command of the run goes out (the stop sequence
        // clears the request first). Looked at again here, as the frame goes: the driver
        // exchanges with the controller between the dispatch's own look and this frame (the
        // feed override before a move, the state before a positioning), and a stop that lands
        // in that exchange must still keep the move from starting.
        if (StopRequested()) return kStopAsked;
        ++s.MotionCommandsSent;
        s.MotionFinished = 0;
    }
    if (!FramedLinkLive()) return kOk;
    if (!s.ExecutorBusy) wait = true;

    int attempts = 3;
    bool bonusAdded = false;
    bool resend = false;
    bool ownDone = false;
    bool lastTimedOut = false;
    while (!ownDone || resend) {
        if (attempts <= 0) return lastTimedOut ? kErrTimeout : kErrNoAck;
        if (lastTimedOut && s.LinkSilent) return kErrTimeout;
        --attempts;
        lastTimedOut = false;
        const bool resendPass = resend;
        const std::string passText = resend ? s.LastFrameText : std::string(text);

        int rc = WincomWrite(std::string_view(kAckByte, 1));
        if (rc != kOk) return rc;
        std::string body;
        body.reserve(passText.size() + 2);
        body.push_back(kStx);
        body += passText;
        body.push_back(kEtx);
        rc = WincomWrite(body);
        if (rc != kOk) return rc;

        uint8_t sum = 0, x = 0;
        FramedCnCheckBytes(passText, sum, x);
        bool previousAcked = true;
        if (s.AckPending) {
            rc = FramedCnWaitAck(previousAcked);
            // Nothing came back for the previous frame: whether the controller took it is
            // unknown, so resending it could run it twice. A line fault, reported once; the
            // line is brought back to a known state so that the next send (a stop) goes out.
            if (rc == kErrTimeout) return ResynchroniseAfterLostAck(sum, x);
            if (rc != kOk) {
                s.AckPending = 0;  // reported with this error; nothing to wait for any more
                return rc;
            }
        }
        rc = ViderTampon();
        if (rc != kOk) return rc;

        if (!previousAcked) {
            // The controller refused the previous frame: spoil this one so that it is refused
            // too, then send the previous one again before it.
            rc = WriteSpoiltCheckBytes(sum, x);
            if (rc != kOk) return rc;
            bool spoiltAcked = false;
            rc = FramedCnWaitAck(spoiltAcked);
            if (rc != kOk && rc != kErrTimeout) return rc;
            if (rc == kOk && spoiltAcked) return kErrSoftware;
            resend = true;
            s.AckPending = 0;
            if (!bonusAdded) {
                attempts += 3;
                bonusAdded = true;
            }
            continue;
        }
        rc = WriteCheckBytes(sum, x);
        if (rc != kOk) return rc;
        if (resendPass) {
            resend = false;
            s.AckPending = -1;
        } else if (!wait) {
            ownDone = true;
            s.AckPending = -1;
        } else {
            bool acked = false;
            rc = FramedCnWaitAck(acked);
            s.AckPending = 0;
            if (rc == kErrTimeout) {
                lastTimedOut = true;
                continue;
            }
            if (rc != kOk) return rc;
            if (acked) ownDone = true;
        }
    }
    s.LastFrameText = std::string(text);
    return kOk;
}

int ReceptionComm1(std::string& reply, int capacity, double timeLimit) {
    NcMachineState& s = Nc();
    if (!FramedLinkLive()) return kOk;
    s.AckPending = 0;
    const char terms[] = {kEot, kEtx};
    const std::string_view terminators(terms, 2);
    std::string got;
    int term = 0xFF;
    if (timeLimit == 0.0) {
        bool complete = false;
        int rc = WincomReadAvailable(got, kWincomAccumulatorSize, complete, 0, terminators, &term);
        if (rc != kOk) return rc;
        if (!complete) return kOk;
    } else {
        const double wait = WaitWhileSilent(timeLimit);
        int rc = WincomReceive(got, kWincomAccumulatorSize, 0, terminators, wait, &term);
        if (rc == kErrTimeout) NoteUnanswered(wait);
        if (rc == kOk) NoteHeard();
        if (rc != kOk) return rc;
    }
    // The reply starts at the last STX before its terminator: anything in front of it (noise,
    // or the remains of an earlier, interrupted reply) is dropped and counted.
    const size_t end = got.empty() ? std::string::npos : got.size() - 1;  // the terminator
    const size_t stx = end == std::string::npos ? std::string::npos : got.rfind(kStx, end);
    if (stx == std::string::npos || term == 0xFF) {
        g_discardedReplyBytes += static_cast<long>(got.size());
        reply.clear();
        return kErrBadReply;
    }
    g_discardedReplyBytes += static_cast<long>(stx);
    std::string text = got.substr(stx + 1, end - stx - 1);
    if (static_cast<int>(text.size()) >= capacity) {
        reply.clear();
        return kErrReplyTooLong;
    }
    if (term == kEot) {
        reply = text;
        return kOk;
    }
    // ETX: the check bytes the controller sends must come and match, otherwise the reply is not
    // taken (and not acknowledged); callers treat it like a lost reply and ask again. A check
    // byte equal to one of the line's own control bytes is never sent, so it is not awaited.
    uint8_t sum = 0, x = 0;
    FramedCnCheckBytes(text, sum, x);
    for (const uint8_t expected : {sum, x}) {
        if (!FramedCheckByteSent(expected)) continue;
        std::string c;
        const int rc = WincomReceive(c, kWincomAccumulatorSize, 1, {}, s.timings.checkByteWait, nullptr);
        if (rc != kOk) {
            reply.clear();
            return rc;
        }
        if (c.size() != 1 || static_cast<uint8_t>(c[0]) != expected) {
            reply.clear();
            ViderTampon();
            return kErrBadReply;
        }
    }
    reply = text;
    return WincomWrite(std::string_view(kAckByte, 1));
}

int FramedCnExchange(std::string_view command, std::string& reply) {
    NcMachineState& s = Nc();
    s.CommandText = std::string(command);
    int rc = FramedCnSend(s.CommandText, true, false);
    if (rc == kOk) rc = ReceptionComm1(s.ReplyText, s.ReplyCapacity, s.timings.replyWait);
    reply = s.ReplyText;
    return rc;
}

int FramedCnQueryRunCount(char* stateLetter, int* count) {
    NcMachineState& s = Nc();
    if (s.PortOpen == 0) {
        s.MotionCommandsDone = s.MotionCommandsSent;
        if (count) *count = s.MotionCommandsSent;
        return kOk;
    }
    if (s.NoController) {
        s.MotionCommandsDone = s.MotionCommandsSent;
        if (count) *count = s.MotionCommandsSent;
        if (stateLetter) *stateLetter = 'R';
        return kOk;
    }
    int rc = kOk;
    std::string reply;
    for (int attempt = 0; attempt < 4; ++attempt) {
        rc = FramedCnSend("R?", true, true);
        if (rc == kOk) rc = ReceptionComm1(reply, s.ReplyCapacity, s.timings.replyWait);
        if ((rc != kErrBadReply && rc != kErrTimeout) || s.LinkSilent) break;
    }
    if (rc != kOk) return rc;
    s.ReplyText = reply;
    if (reply == "E" || reply.rfind("SE", 0) == 0) {
        int er = Ops().ReadControllerError();
        return er == kOk ? kErrControllerError : er;
    }
    if (reply.rfind("SS", 0) == 0) return kErrControllerInactive;
    if (reply.size() >= 3 && reply[0] == 'S') {
        long n = 0;
        bool ok = true;
        for (size_t i = 2; i < reply.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(reply[i])) || n > 100000000L) {
                ok = false;
                break;
            }
            n = n * 10 + (reply[i] - '0');
        }
        if (ok) {
            s.MotionCommandsDone = static_cast<int>(n);
            if (stateLetter) *stateLetter = reply[1];
            if (count) *count = static_cast<int>(n);
            return kOk;
        }
    }
    return kErrBadReply;
}

int FramedCnWaitQueueRoom() {
    NcMachineState& s = Nc();
    // The controller answers but never works off its queue: a failure, not a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Timings().restWaitLimit);
    while (s.MotionCommandsSent - s.MotionCommandsDone > kMaxOutstandingMotions) {
        if (std::chrono::steady_clock::now() > deadline) return kErrMoveTooLong;
        if (StopRequested()) return kStopAsked;
        std::this_thread::sleep_for(std::chrono::milliseconds(s.timings.queueRoomSleepMs));
        int rc = FramedCnQueryRunCount(nullptr, nullptr);
        if (rc != kOk) return rc;
    }
    return kOk;
}

}  // namespace control::pilot
