// Runs an emulated framed-ASCII controller on a pseudo-terminal until interrupted, so that the
// machine-control program can be used without a machine. Prints the device path to open (map a
// port to it in the profile, section "Ports", e.g. COM1=/dev/pts/5). It is the emulated machine
// the suite ships, tool sensor included, so that a tool can be measured on it.
#include "devices/FramedEmulator.h"
#include "devices/RunUntilInterrupted.h"

int main() {
    devices::FramedEmulator emulator;
    emulator.EditMachine(devices::FitShippedMachine);
    return devices::RunUntilInterrupted(emulator, "framed-emulator");
}
