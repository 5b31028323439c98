// Runs an emulated Isel controller on a pseudo-terminal until interrupted, so that the
// machine-control program can be tried on the Isel family without a machine (the shipped
// machine "EMULISEL"). Prints the device path to map a port to in the settings (section
// "Ports", e.g. COM1=/dev/pts/5). It answers the status byte while it executes, and has the
// shipped machine's tool sensor, so that a tool can be measured on it.
#include "devices/IselEmulator.h"
#include "devices/RunUntilInterrupted.h"

int main() {
    devices::IselEmulator emulator;
    emulator.SetStatusByte(devices::IselEmulator::StatusByte::Answered);
    emulator.EditMachine(devices::FitShippedIselMachine);
    return devices::RunUntilInterrupted(emulator, "isel-emulator");
}
