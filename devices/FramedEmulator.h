#pragma once
// An emulated framed-ASCII numerical control on a pseudo-terminal.
//
// It takes frames (optional leading ACK, STX, text, ETX, two check bytes), answers ACK when
// the check bytes match and DC1 when they do not, and sends a reply frame for the commands it
// knows (STX, text, ETX, two check bytes; or EOT-terminated when asked). Motion commands
// ("R/...") are counted; "R?" answers "S", the state letter and the executed count.
// Faults can be injected to exercise the link: refused, dropped or delayed answers, corrupted
// replies, corrupted incoming bytes, a stalled controller, a hang-up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/PseudoTerminal.h"

namespace devices {

class FramedEmulator {
public:
    FramedEmulator();
    ~FramedEmulator();
    FramedEmulator(const FramedEmulator&) = delete;
    FramedEmulator& operator=(const FramedEmulator&) = delete;

    // Opens the pseudo-terminal and starts answering on a thread of its own.
    bool Start();
    void Stop();
    // Path of the device the controller library opens.
    std::string DevicePath() const;

    // Replies: an exact command text gets this reply text. A handler, when set, is asked first
    // (return true with the reply to answer; false for no reply).
    void SetReply(const std::string& command, const std::string& reply);
    void SetReplyHandler(std::function<bool(const std::string& command, std::string& reply)> handler);
    // Replies end with EOT (no check bytes) instead of ETX.
    void SetReplyWithEot(bool eot);
    // Run state: letter of the "R?" reply and whether motion commands execute at once.
    void SetStateLetter(char letter);
    void SetHoldExecution(bool hold);
    void ExecuteMotions(int n);

    // Faults, each for the next n occasions.
    void RefuseNextFrames(int n);      // answer DC1 although the frame is sound
    void AnswerEotNextFrames(int n);   // answer EOT in place of ACK
    void DropNextAcks(int n);          // answer nothing
    void CorruptNextReplies(int n);    // first check byte of the reply is wrong
    void CorruptNextIncoming(int n);   // flip a bit of the next received text byte
    // Delay before each answer byte, in milliseconds.
    void SetAnswerDelayMs(int ms);
    // A stalled controller reads but answers nothing.
    void SetStalled(bool stalled);
    // Closes the line: the computer sees a hang-up.
    void HangUp();
    // Writes raw bytes to the computer.
    void SendRaw(const std::string& bytes);

    // What crossed the line, as the emulator saw it.
    std::string ReceivedBytes() const;
    std::string SentBytes() const;
    void ClearLogs();
    // Texts of the frames accepted (ACK answered), in order.
    std::vector<std::string> AcceptedFrames() const;
    int MotionsQueued() const;
    int MotionsExecuted() const;
    // Number of ACK bytes received outside frames (the computer's acknowledgements of replies
    // and the leading ACK of each frame).
    int AcksReceived() const;
    // Waits until `count` frames have been accepted, at most timeoutMs.
    bool WaitAccepted(size_t count, int timeoutMs) const;

private:
    void Run();
    void OnByte(uint8_t b);
    void OnFrame(const std::string& text, uint8_t c1, uint8_t c2);
    void Answer(const std::string& bytes);

    platform::serial::PseudoTerminal pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;

    // Parser.
    enum class Rx { Idle, Text, Check1, Check2 } rx_ = Rx::Idle;
    std::string text_;
    uint8_t check1_ = 0;

    // Settings and faults (under mutex_).
    std::map<std::string, std::string> replies_;
    std::function<bool(const std::string&, std::string&)> handler_;
    bool replyEot_ = false;
    char stateLetter_ = 'R';
    bool holdExecution_ = false;
    int refuse_ = 0, answerEot_ = 0, dropAcks_ = 0, corruptReplies_ = 0, corruptIncoming_ = 0;
    int delayMs_ = 0;
    bool stalled_ = false;
    bool hungUp_ = false;

    std::string received_, sent_;
    std::vector<std::string> accepted_;
    int queued_ = 0, executed_ = 0, acks_ = 0;
};

}  // namespace devices
