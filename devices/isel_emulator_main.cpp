// Runs an emulated Isel controller on a pseudo-terminal until interrupted, so that the
// machine-control program can be tried on the Isel family without a machine (the shipped
// machine "EMULISEL"). Prints the device path to map a port to in the settings (section
// "Ports", e.g. COM1=/dev/pts/5). It answers the status byte while it executes.
#include "devices/IselEmulator.h"
#include "devices/RunUntilInterrupted.h"

int main() {
    devices::IselEmulator emulator;
    emulator.SetStatusByte(devices::IselEmulator::StatusByte::Answered);
    return devices::RunUntilInterrupted(emulator, "isel-emulator");
}
