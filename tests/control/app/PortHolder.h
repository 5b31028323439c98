#pragma once
// A device held by another process, the way a program holding a serial port holds it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace rastor::testing {

// Another process that holds a device the way a program holding a serial port does (its
// exclusive lock), until the end of the test.
class PortHolder {
public:
    explicit PortHolder(const std::string& device)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 'n';
        if (child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y')
            child_ = child;
        else if (child > 0)
            Stop(child);
        ::close(ready[0]);
    }
    ~PortHolder()
    {
        if (child_ > 0)
            Stop(child_);
    }
    bool Holds() const { return child_ > 0; }

private:
    static void Stop(pid_t child)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    pid_t child_ = -1;
};

}  // namespace rastor::testing
