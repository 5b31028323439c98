/*
 * Drives a serial line through termios on one non-blocking descriptor that stays locked while the
 * port is open. Open resolves the name, checks and locks the device, then has Apply set the line
 * raw; SetSettings later goes through the same Apply. Time limits come from poll or short sleeps
 * measured against a steady-clock deadline. A hang-up met while reading, waiting or writing sets
 * hungUp_, which stays set until the next Open.
 */
#include "platform/serial/SerialPort.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/PortNames.h"

namespace platform::serial {

namespace {

using Clock = std::chrono::steady_clock;

// A rate outside the table gives 0, which Apply refuses; 0 is also B0, the hang-up speed, so it
// must not reach the device.
speed_t SpeedOf(uint32_t baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
    }
}

// Inverts SpeedOf by trying its rates in turn, so a rate added there belongs in this list too.
// Another speed is reported as 0.
uint32_t BaudOf(speed_t speed) {
    for (uint32_t baud : {50u, 75u, 110u, 134u, 150u, 200u, 300u, 600u, 1200u, 1800u, 2400u, 4800u, 9600u, 19200u,
                          38400u, 57600u, 115200u, 230400u})
        if (SpeedOf(baud) == speed) return baud;
    return 0;
}

// Cuts to whole milliseconds and stops at 0, since poll takes a negative time as no limit: 2.7 ms
// left gives 2, a passed deadline 0.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& name) {
    if (fd_ >= 0) Close();
    hungUp_ = false;
    std::string path = ResolvePortPath(name);
    if (path.empty()) {
        lastError_ = ENOENT;
        return false;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the device from
    // becoming the controlling terminal, and O_CLOEXEC keeps it out of programs started later.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    struct stat st {};
    // The type test alone is not enough: /dev/null is a character device too, but has no line
    // settings.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        lastError_ = ENOTTY;
        ::close(fd);
        return false;
    }
    // Not shared: one owner per device, also against another process.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastError_ = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    // Apply works on fd_, so the member is set before the call and a failure is undone through
    // Close.
    fd_ = fd;
    path_ = path;
    LineSettings initial;
    if (!Apply(initial)) {
        // Close may overwrite lastError_, so the reason Apply failed is saved around it.
        int e = lastError_;
        Close();
        lastError_ = e;
        return false;
    }
    return true;
}

bool SerialPort::Close() {
    if (fd_ < 0) return true;
    int fd = fd_;
    // Forgotten first, so the port counts as closed even when close fails, and a descriptor number
    // that may be reused is not closed twice.
    fd_ = -1;
    path_.clear();
    flock(fd, LOCK_UN);
    if (::close(fd) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::SetQueueSizes(size_t inQueue, size_t outQueue) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    inQueueSize_ = inQueue;
    outQueueSize_ = outQueue;
    return true;
}

bool SerialPort::GetSettings(LineSettings& out) const {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    termios t {};
    if (tcgetattr(fd_, &t) != 0) {
        lastError_ = errno;
        return false;
    }
    // What the device holds; only what termios cannot express comes from the last settings.
    out = settings_;
    out.baudRate = BaudOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: out.byteSize = 5; break;
    case CS6: out.byteSize = 6; break;
    case CS7: out.byteSize = 7; break;
    default: out.byteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        out.parity = Parity::None;
    else if (t.c_cflag & CMSPAR)
        out.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        out.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    // CSTOPB only tells one stop bit from more. When it is set, a recorded 1.5 or 2 stands; a
    // recorded One contradicts the device and becomes Two.
    if (!(t.c_cflag & CSTOPB))
        out.stopBits = StopBits::One;
    else if (settings_.stopBits == StopBits::One)
        out.stopBits = StopBits::Two;
    out.parityCheck = (t.c_iflag & INPCK) != 0;
    out.hardwareHandshake = (t.c_cflag & CRTSCTS) != 0;
    out.xonXoffOutput = (t.c_iflag & IXON) != 0;
    out.xonXoffInput = (t.c_iflag & IXOFF) != 0;
    out.xonChar = t.c_cc[VSTART];
    out.xoffChar = t.c_cc[VSTOP];
    return true;
}

bool SerialPort::SetSettings(const LineSettings& s) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    return Apply(s);
}

// Checks the request before changing anything and records it in settings_ only after tcsetattr
// took it, so a refused request leaves the old record. Callers make sure that fd_ is open.
bool SerialPort::Apply(const LineSettings& s) {
    termios t {};
    if (tcgetattr(fd_, &t) != 0) {
        lastError_ = errno;
        return false;
    }
    speed_t speed = SpeedOf(s.baudRate);
    if (speed == 0 || s.byteSize < 5 || s.byteSize > 8) {
        lastError_ = EINVAL;
        return false;
    }
    // Must come before the flags below, as it resets the character size, parity and IXON itself.
    cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    // CSIZE covers several bits and cfmakeraw leaves CS8 in them: without this clearing, adding
    // CS7 would still mean CS8.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    t.c_cflag |= s.byteSize == 5 ? CS5 : s.byteSize == 6 ? CS6 : s.byteSize == 7 ? CS7 : CS8;
    switch (s.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.stopBits != StopBits::One) t.c_cflag |= CSTOPB;
    if (s.hardwareHandshake) t.c_cflag |= CRTSCTS;
    // With INPCK on and both IGNPAR and PARMRK off, a byte with a parity error is read as a zero
    // byte.
    t.c_iflag &= ~(INPCK | PARMRK | IGNPAR | IXON | IXOFF | IXANY);
    if (s.parityCheck && s.parity != Parity::None) t.c_iflag |= INPCK;
    if (s.xonXoffOutput) t.c_iflag |= IXON;
    if (s.xonXoffInput) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;
    // With VMIN 1 a non-blocking read without data gives EAGAIN, so 0 can only mean hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // TCSANOW changes the line at once; a caller that needs queued bytes sent under the old
    // settings calls Drain first.
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0 || tcsetattr(fd_, TCSANOW, &t) != 0) {
        lastError_ = errno ? errno : EINVAL;
        return false;
    }
    settings_ = s;
    return true;
}

bool SerialPort::Purge(unsigned flags) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    // Both flags (1 | 2 = 3) give TCIOFLUSH; neither gives -1, which succeeds without discarding
    // anything.
    int which = (flags & PurgeInput) && (flags & PurgeOutput) ? TCIOFLUSH
                : (flags & PurgeInput)                       ? TCIFLUSH
                : (flags & PurgeOutput)                      ? TCOFLUSH
                                                             : -1;
    if (which < 0) return true;
    if (tcflush(fd_, which) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::Status(QueueStatus& out) const {
    out = QueueStatus {};
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    int in = 0, pending = 0;
    if (ioctl(fd_, FIONREAD, &in) != 0) {
        lastError_ = errno;
        return false;
    }
    if (ioctl(fd_, TIOCOUTQ, &pending) != 0) pending = 0;
    out.inQueue = in > 0 ? static_cast<size_t>(in) : 0;
    out.outQueue = pending > 0 ? static_cast<size_t>(pending) : 0;
    // A hang-up is reported only once the input queue is empty, so bytes that arrived before it
    // can still be read. hungUp_ is not changed here.
    if (out.inQueue == 0) {
        pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) out.hungUp = true;
    }
    return true;
}

bool SerialPort::WaitReadable(int timeoutMs) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    // Fixed once, so signals do not stretch the wait: of 100 ms interrupted after 30, the next
    // poll gets about 70. A limit of 0 still polls once.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd p {fd_, POLLIN, 0};
        int r = poll(&p, 1, RemainingMs(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return false;
        }
        if (r == 0) return false;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            hungUp_ = true;
            lastError_ = EIO;
            return false;
        }
        if (p.revents & POLLIN) return true;
    }
}

long SerialPort::Read(void* data, size_t size, int timeoutMs) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return -1;
    }
    if (size == 0) return 0;
    // A false result may be a time-out or a hang-up; hungUp_ tells them apart. With a limit of 0
    // the read below takes what has arrived.
    if (timeoutMs > 0 && !WaitReadable(timeoutMs)) return hungUp_ ? -1 : 0;
    for (;;) {
        ssize_t n = ::read(fd_, data, size);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) {
            // The descriptor is non-blocking, so "no data" is EAGAIN: 0 is the end of the
            // line (the device hung up).
            hungUp_ = true;
            lastError_ = EIO;
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        lastError_ = errno;
        if (errno == EIO) hungUp_ = true;
        return -1;
    }
}

// Writes first and polls only when the queue is full, so a limit of 0 still hands over what fits:
// of 10 bytes with room for 6, the result is 6. A failure returns -1 even after some bytes were
// accepted.
long SerialPort::Write(const void* data, size_t size, int timeoutMs) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return -1;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            lastError_ = errno;
            if (errno == EIO) hungUp_ = true;
            return -1;
        }
        int left = RemainingMs(deadline);
        if (left <= 0) break;
        pollfd pf {fd_, POLLOUT, 0};
        int r = poll(&pf, 1, left);
        if (r < 0 && errno != EINTR) {
            lastError_ = errno;
            return -1;
        }
        if (r > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pf.revents & POLLOUT)) {
            hungUp_ = true;
            lastError_ = EIO;
            return -1;
        }
    }
    return static_cast<long>(done);
}

// Asks for the output count about every millisecond, because tcdrain has no time limit. If the
// count cannot be had, the queue is taken as sent; a time-out leaves lastError_ alone.
bool SerialPort::Drain(int timeoutMs) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int pending = 0;
        if (ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0) return true;
        if (RemainingMs(deadline) <= 0) return false;
        usleep(1000);
    }
}

}  // namespace platform::serial
