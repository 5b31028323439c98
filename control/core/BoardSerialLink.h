#pragma once
// The program's own serial link to the newer board: fixed line settings, commands ending with
// a carriage return, and a non-blocking incremental reader of reply bytes. It carries the
// ASCII commands while the board test console holds the line, and every binary frame of
// streaming mode 15. Reads only take what the driver has queued; waits are bounded.
#include <cstddef>
#include <cstdint>
#include <string>

namespace control::board {

// Link error numbers.
enum BoardLinkError : int {
    LinkErrNotOpen = 300,
    LinkErrWrite = 301,
    LinkErrStatus = 303,
    LinkErrClose = 305,
    LinkErrOpen = 306,
    LinkErrSetup = 308,
    LinkErrSettings = 312,
    LinkErrTimeout = 315,
    LinkErrOverflow = 317,
    LinkErrRead = 318,
};

// Accumulation of one reply: up to 100 bytes, persisting between read passes. Also the
// parser that the reader feeds byte by byte.
class ReplyAccumulator {
public:
    static constexpr size_t kCapacity = 100;

    // Starts a pass: a reply completed by the previous pass is dropped first.
    void BeginPass() {
        if (complete_) Clear();
    }
    void Clear() {
        count_ = 0;
        complete_ = false;
        text_[0] = 0;
    }
    bool Full() const { return count_ >= kCapacity; }
    // Appends a byte; true when it completes the reply (any byte when singleByte, else the
    // terminator).
    bool Add(uint8_t b, char terminator, bool singleByte) {
        text_[count_++] = static_cast<char>(b);
        text_[count_] = 0;
        return singleByte || static_cast<char>(b) == terminator;
    }
    void MarkComplete() { complete_ = true; }
    bool Complete() const { return complete_; }
    size_t Count() const { return count_; }
    const char* Text() const { return text_; }
    char Last() const { return count_ ? text_[count_ - 1] : 0; }

private:
    char text_[kCapacity + 1] = {0};
    size_t count_ = 0;
    bool complete_ = false;
};

// Opens "COM<port>" (any number of digits). The callers pass 19200, 8, 0 (one stop bit),
// false, 0 (no parity).
int OpenSerialPort(int port, uint32_t baud, uint8_t byteSize, uint8_t stopBits, bool xonXoff, uint8_t parity);
int CloseSerialPort();
bool SerialPortIsOpen();
// Writes the text, then a carriage return.
int SerialWriteCommand(const std::string& text);
// Writes raw frame bytes.
int SerialWriteBytes(const uint8_t* bytes, size_t n);
// One non-blocking read pass. terminator 0 flushes the pending input.
int SerialReadReply(char* out, char terminator, bool* done, bool singleByte);
// Passes until the reply is complete or `seconds` have passed (315, after a flush pass).
int SerialWaitReply(char* out, char terminator, double seconds);
// Waits (sleeping in the driver) until a byte is queued, at most timeoutMs.
void SerialWaitReadable(int timeoutMs);
// One command exchange: flush, write, wait for ">" within the command time-out.
int SerialSendWait(char* reply, const std::string& command);

// A reply that did not come whole within its limit is still owed: the board may send it (or
// its rest) late, and it must not be read as the answer to the next frame or command.
void NoteReplyOwed();
// Before an exchange: reads away what is waiting and, while a reply is owed, what comes until
// the line has been quiet for BoardTimings::lateReplyQuietMs (never more than half as long
// again in all: a line that keeps sending cannot hold a stop back). A silent board is waited
// for so once, not again before it is heard. 0 or the link error.
int SettleLine();

// A board that has let a whole reply limit pass without a byte is silent until it is heard
// again, on this link or through the library. Meanwhile every exchange waits the short limit
// of BoardTimings::silentReplyLimitMs instead of its own: the commands that follow a lost
// board (the stop, the leaving of streaming, the release of the drives) are still sent, but
// the loss is reported within seconds instead of after each command's full limit.
void NoteBoardSilent();
void NoteBoardHeard();
bool BoardIsSilent();
// `normalMs`, or the short limit while the board is silent.
int ReplyLimitMs(int normalMs);

}  // namespace control::board
