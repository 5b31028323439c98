#pragma once
// The test's side of the user-interface driver of a running program (platform/ui/TestDriver.h):
// one request line, one reply line, over the program's local socket, every wait bounded.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace zephan_test_support {

class DriverClient {
public:
    DriverClient() = default;
    ~DriverClient() { Close(); }
    DriverClient(const DriverClient&) = delete;
    DriverClient& operator=(const DriverClient&) = delete;

    // Connects once; false when nothing listens there yet. `abstract`: the name is one of the
    // abstract namespace (the program's folder was too deep for a socket file), where only a
    // program of this user is taken. A name that does not fit a socket address is the caller's
    // fault, never cut: it fails the test.
    bool Connect(const std::string& name, bool abstract = false)
    {
        Close();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;   // an abstract name follows a zero byte
        if (offset + name.size() >= sizeof(addr.sun_path)) {
            ADD_FAILURE() << "socket name too long for a socket address (" << name.size() << " bytes): " << name;
            return false;
        }
        std::memcpy(addr.sun_path + offset, name.data(), name.size());
        // An abstract name counts every byte of the address given: exactly its own.
        const socklen_t length =
            abstract ? socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size()) : socklen_t(sizeof(addr));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
            Close();
            return false;
        }
        if (abstract) {
            ucred peer{};
            socklen_t size = sizeof(peer);
            if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
                Close();
                return false;
            }
        }
        return true;
    }
    bool Connected() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

    // The reply line to a request ("ok ..." or "err ..."); "err link: ..." when the program
    // did not answer within the limit or the link broke (the link is then closed).
    std::string Ask(const std::string& request, int timeoutMs = 30000)
    {
        if (fd_ < 0)
            return "err link: not connected";
        const std::string line = request + "\n";
        size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                Close();
                return "err link: send failed";
            }
            sent += static_cast<size_t>(n);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string reply = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return reply;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                Close();
                return "err link: no answer within " + std::to_string(timeoutMs) + " ms to " + request;
            }
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                Close();
                return "err link: closed by the program";
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    static bool Ok(const std::string& reply) { return reply.rfind("ok", 0) == 0; }
    // The payload of an "ok" reply.
    static std::string Payload(const std::string& reply) { return reply.size() > 3 ? reply.substr(3) : std::string(); }
    static std::vector<std::string> Split(const std::string& s, char sep)
    {
        std::vector<std::string> out;
        size_t start = 0;
        for (;;) {
            const size_t at = s.find(sep, start);
            out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos)
                return out;
            start = at + 1;
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace zephan_test_support
