/*
 * Creates a pseudo terminal pair and exchanges bytes through its master end, while another party
 * can open the slave by its path. Open must succeed before Read or Write, which otherwise return
 * -1. The master is non-blocking, so both try the transfer first and wait in poll until a
 * deadline.
 */
#include "platform/serial/PseudoTerminal.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform::serial {

namespace {
using Clock = std::chrono::steady_clock;
// Rounds down to whole milliseconds and stops at 0, so a passed deadline cannot become a negative
// timeout, which poll takes as endless.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

PseudoTerminal::~PseudoTerminal() { Close(); }

bool PseudoTerminal::Open() {
    Close();
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return false;
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        ::close(m);
        return false;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return false;
    }
    // This descriptor stays open until Close, so the master does not see a hangup when the other
    // party closes its own.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        return false;
    }
    termios t {};
    if (tcgetattr(s, &t) == 0) {
        // Raw mode turns off echo and line editing and translation, so bytes pass through
        // unchanged.
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
    }
    int flags = fcntl(m, F_GETFL);
    fcntl(m, F_SETFL, flags | O_NONBLOCK);
    master_ = m;
    slaveKeep_ = s;
    slavePath_ = name;
    return true;
}

void PseudoTerminal::Close() {
    if (slaveKeep_ >= 0) ::close(slaveKeep_);
    if (master_ >= 0) ::close(master_);
    slaveKeep_ = -1;
    master_ = -1;
}

// Returns as soon as some bytes arrive, 0 at the deadline and -1 on an error. A timeout of zero or
// less still makes one attempt.
long PseudoTerminal::Read(void* data, size_t size, int timeoutMs) {
    if (master_ < 0) return -1;
    if (size == 0) return 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        ssize_t n = ::read(master_, data, size);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno == EINTR) continue;
        // EIO is what Linux reports on a master with no slave open, so it counts as no data yet.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO) return -1;
        int left = RemainingMs(deadline);
        if (left <= 0) return 0;
        pollfd p {master_, POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno != EINTR) return -1;
        if (r == 0) return 0;
        if (r > 0 && !(p.revents & POLLIN)) {
            // No slave open at the moment (POLLHUP): wait a little and look again.
            usleep(1000);
        }
    }
}

// Returns size when everything went out, or a smaller count at the deadline. An error returns -1
// even if some bytes were already written.
long PseudoTerminal::Write(const void* data, size_t size, int timeoutMs) {
    if (master_ < 0) return -1;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (done < size) {
        ssize_t n = ::write(master_, p + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        int left = RemainingMs(deadline);
        if (left <= 0) break;
        pollfd pf {master_, POLLOUT, 0};
        poll(&pf, 1, left);
    }
    return static_cast<long>(done);
}

}  // namespace platform::serial
