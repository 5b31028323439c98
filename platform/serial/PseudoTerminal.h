#pragma once
// A pseudo-terminal pair for the emulated controllers and the tests: the master side stays
// with the owner, the slave's path is opened as a serial port by the code under test.
#include <cstddef>
#include <string>

namespace platform::serial {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pair. The master is non-blocking and the slave line is set raw, so bytes
    // pass unchanged in both directions even before the other side configures it.
    bool Open();
    bool IsOpen() const { return master_ >= 0; }
    // Closes the master: the slave side sees a hang-up.
    void Close();

    int MasterFd() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }

    // Master-side input and output with time limits in milliseconds. Read returns the count
    // (0 on time-out) or -1 on an error; Write returns the count written or -1.
    long Read(void* data, size_t size, int timeoutMs);
    long Write(const void* data, size_t size, int timeoutMs);

private:
    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the slave configured while no client has it open
    std::string slavePath_;
};

}  // namespace platform::serial
