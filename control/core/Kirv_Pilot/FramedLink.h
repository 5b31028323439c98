#pragma once
// Link layer of the framed-ASCII controllers.
//
// A frame is ACK, STX, text, ETX and two check bytes over the text (sum and exclusive or).
// While the PCB executor runs, a frame's acknowledgement is collected while the next frame goes
// out; a frame the controller refused (DC1 or EOT in place of ACK) is repaired by sending the
// next frame with wrong check bytes, then the refused frame again, then the next frame.
// A frame whose acknowledgement never came is not sent again (the controller may have taken
// it): the next send reports the lost acknowledgement once (316), leaves nothing pending and
// drains the line, so that the following send goes out normally.
// Replies are STX, text, then ETX and two check bytes (answered with ACK) or EOT, taken from
// the last STX before the terminator. The reply's check bytes are verified: a corrupted reply
// is refused like a lost one.
#include <cstdint>
#include <string>
#include <string_view>

namespace control::pilot {

inline constexpr char kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kDc1 = 0x11, kEsc = 0x1B;
inline constexpr int kMaxOutstandingMotions = 200;

void FramedCnCheckBytes(std::string_view text, uint8_t& sum, uint8_t& xorByte);
// Whether the controller puts a check byte of this value on the line after a reply's ETX:
// 0x00, 0x11 and 0x13 are the line's own control bytes and are left out.
bool FramedCheckByteSent(uint8_t value);

// 0, 200 (refused frame acknowledged anyway), 300, 301, 302, 303, 315, 316 (no acknowledgement:
// refused every time, or the previous frame's acknowledgement was lost; then this frame was
// not taken and the link is ready for the next send).
int FramedCnSend(std::string_view text, bool framed, bool wait);
// Waits for ACK, DC1 or EOT. 0 (with `acknowledged`), or the receive's error (315 time-out).
int FramedCnWaitAck(bool& acknowledged);
// Receives one reply into `reply` and acknowledges it. timeLimit 0 takes only what has arrived
// (0 with `reply` unchanged when it is not complete). 0, 219 malformed or corrupted reply, 242
// too long, 315 time-out, or a port error.
int ReceptionComm1(std::string& reply, int capacity, double timeLimit);
// Sends one command and returns its reply (use the reply only when the code is 0).
int FramedCnExchange(std::string_view command, std::string& reply);
// Run-count query "R?": state letter and executed motion commands. 0, 210, 219, 240, link errors.
int FramedCnQueryRunCount(char* stateLetter, int* count);
// Waits (polling) until at most 200 motion commands are outstanding.
int FramedCnWaitQueueRoom();

// True once the controller's answers have been missing (or late, between missing ones) for
// FrameTimings::silenceLimit seconds; cleared by the next answer that comes in time. While it holds, retries stop and each wait for
// an answer is a short one (frames still go out: the controller may still read its line).
bool FramedLinkSilent();

// True when the link is live (a controller and an open port); otherwise the layer answers
// without touching the line (simulation).
bool FramedLinkLive();
// Received bytes dropped in front of replies (or with a reply that had no STX), since start-up.
long FramedLinkDiscardedBytes();

}  // namespace control::pilot
