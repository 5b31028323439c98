#pragma once
// A serial port in the shape the controller drivers expect of a communications port: open by
// name, queue sizes, line settings, purge, error and queue status, reads and writes with time
// limits. Implemented over termios; a port name such as "COM1" is mapped to a device path
// through the profile (see PortNames.h).
//
// Every call returns false (or a negative count) on failure and never throws; LastError()
// keeps the errno of the last failure for diagnostics.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::serial {

enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

// The line settings of a port. GetSettings reports what the device holds; the fields that
// termios cannot express (1.5 stop bits, the XON/XOFF limits) are kept as given, so that a
// read-modify-write keeps them.
struct LineSettings {
    uint32_t baudRate = 9600;
    uint8_t byteSize = 8;            // 5..8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;  // 1.5 stop bits are sent as 2 (termios knows 1 or 2)
    bool parityCheck = false;        // check (and mark) parity errors on input
    bool hardwareHandshake = false;  // RTS/CTS
    bool xonXoffOutput = false;      // stop sending on XOFF received (consumes XON/XOFF bytes)
    bool xonXoffInput = false;       // send XOFF/XON when the input queue fills/empties
    uint8_t xonChar = 0x11;
    uint8_t xoffChar = 0x13;
    // Recorded only.
    uint32_t xonLimit = 0;
    uint32_t xoffLimit = 0;
};

// Purge flags.
enum PurgeFlags : unsigned { PurgeInput = 1u, PurgeOutput = 2u };

struct QueueStatus {
    size_t inQueue = 0;   // bytes received and not yet read
    size_t outQueue = 0;  // bytes written and not yet sent
    bool hungUp = false;  // the other end went away (device gone, pseudo-terminal closed)
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens a port by name ("COM1", resolved through the profile) or by device path ("/dev/...").
    // The port is taken exclusively: a second open of the same device fails. Only character
    // devices are accepted, so a setting naming an ordinary file is refused. The line starts
    // raw (no echo, no translation) at 9600 baud, 8 data bits, no parity, one stop bit.
    bool Open(const std::string& name);
    bool IsOpen() const { return fd_ >= 0; }
    bool Close();
    const std::string& DevicePath() const { return path_; }
    // The open descriptor (-1 when closed), for diagnostics and tests that look at the device.
    int NativeHandle() const { return fd_; }

    // The kernel sizes its queues itself; the sizes are recorded so that a caller can read them.
    bool SetQueueSizes(size_t inQueue, size_t outQueue);
    size_t InQueueSize() const { return inQueueSize_; }
    size_t OutQueueSize() const { return outQueueSize_; }

    bool GetSettings(LineSettings& out) const;
    bool SetSettings(const LineSettings& s);

    // Discards what waits in the chosen directions.
    bool Purge(unsigned flags);
    // Queue counts; fails when the port is not open or the driver cannot tell.
    bool Status(QueueStatus& out) const;

    // Waits until a byte can be read, at most timeoutMs (0: do not wait). True when readable;
    // false on time-out, hang-up or error (then HungUp() or LastError() says which).
    bool WaitReadable(int timeoutMs);
    // Reads up to `size` bytes, waiting at most timeoutMs for the first one (0: only what has
    // arrived). Returns the count read (0 on time-out) or -1 on an error or hang-up.
    long Read(void* data, size_t size, int timeoutMs);
    // Writes all bytes within timeoutMs. Returns the count written (less than size on time-out)
    // or -1 on an error or hang-up.
    long Write(const void* data, size_t size, int timeoutMs);
    // Waits until the output queue has been sent, at most timeoutMs.
    bool Drain(int timeoutMs);

    bool HungUp() const { return hungUp_; }
    int LastError() const { return lastError_; }

private:
    bool Apply(const LineSettings& s);

    int fd_ = -1;
    std::string path_;
    LineSettings settings_;
    size_t inQueueSize_ = 0;
    size_t outQueueSize_ = 0;
    bool hungUp_ = false;
    mutable int lastError_ = 0;
};

}  // namespace platform::serial
