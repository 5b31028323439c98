#pragma once
// The body of the emulator programs: starts an emulator on its pseudo-terminal, prints the
// device to open (for the "Ports" section of the settings), and runs until SIGINT or SIGTERM.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace devices {

namespace detail {
inline volatile std::sig_atomic_t g_stopEmulator = 0;
inline void OnStopSignal(int) { g_stopEmulator = 1; }
}  // namespace detail

template <class Emulator>
int RunUntilInterrupted(Emulator& emulator, const char* name) {
    if (!emulator.Start()) {
        std::fprintf(stderr, "%s: cannot open a pseudo-terminal\n", name);
        return 1;
    }
    std::signal(SIGINT, detail::OnStopSignal);
    std::signal(SIGTERM, detail::OnStopSignal);
    std::printf("%s\n", emulator.DevicePath().c_str());
    std::fflush(stdout);
    while (!detail::g_stopEmulator) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    emulator.Stop();
    return 0;
}

}  // namespace devices
