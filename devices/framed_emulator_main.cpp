// Runs an emulated framed-ASCII controller on a pseudo-terminal until interrupted, so that the
// machine-control program can be used without a machine. Prints the device path to open (map a
// port to it in the profile, section "Ports", e.g. COM1=/dev/pts/5). It is the emulated machine
// the suite ships, tool sensor included, so that a tool can be measured on it.
#include <csignal>
#include <cstdio>
#include <thread>

#include "devices/FramedEmulator.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main() {
    devices::FramedEmulator emulator;
    emulator.EditMachine(devices::FitShippedMachine);
    if (!emulator.Start()) {
        std::fprintf(stderr, "framed-emulator: cannot open a pseudo-terminal\n");
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("%s\n", emulator.DevicePath().c_str());
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    emulator.Stop();
    return 0;
}
