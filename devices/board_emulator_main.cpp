// Runs an emulated newer NC board on a pseudo-terminal until interrupted, so that the
// machine-control program can be used without a machine. Prints the device path to map a port
// to in the settings (section "Ports", e.g. COM1=/dev/pts/5). Options: --baud N paces the line
// (default 19200, 0 for no pacing), --model KEY, --firmware N.
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/BoardEmulator.h"
#include "devices/RunUntilInterrupted.h"

int main(int argc, char** argv) {
    devices::BoardEmulator emulator;
    int baud = 19200;
    std::string model;
    int firmware = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--baud")) baud = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--model")) model = argv[i + 1];
        else if (!std::strcmp(argv[i], "--firmware")) firmware = std::atoi(argv[i + 1]);
    }
    emulator.SetLineBaud(baud);
    emulator.EditMachine([&](devices::BoardMachine& m) {
        devices::FitShippedBoard(m);
        if (!model.empty()) m.modelKey = model;
        if (firmware >= 0) m.firmware = firmware;
    });
    return devices::RunUntilInterrupted(emulator, "board-emulator");
}
