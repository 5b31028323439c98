// Feeds arbitrary bytes to the ISO converter, then runs the speed optimiser on the program it
// wrote and on the bytes themselves taken as a PCB program. Neither may crash, hang or read
// past its input; both must answer with an error code.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/core/IsoConverter.h"
#include "control/core/PcbFile.h"
#include "control/core/SpeedOptimiser.h"
#include "fuzz/FuzzTempFile.h"

namespace {

// The converter's files go to a private folder removed at exit.
const std::filesystem::path& Folder() {
    static const fuzzsupport::TempFolder folder("iso_converter");
    static const std::filesystem::path dir = folder.Path();
    return dir;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string iso = (Folder() / "in.iso").string();
    const std::string pcb = (Folder() / "out.pcb").string();
    {
        std::ofstream out(iso, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    control::IsoConversionSettings settings;
    if (size > 0) {
        // The first byte also picks the converter's configuration.
        settings.nonStopRules = data[0] & 1;
        settings.liftConfiguration = data[0] & 2;
        settings.liftMoveLimit = 1 + (data[0] >> 4);
    }
    std::vector<uint8_t> out;
    double time = 0;
    if (control::ConvertIsoToPcb(iso, pcb, 1.0f, settings) == 0) {
        const std::vector<uint8_t> program = ReadAll(pcb);
        control::OptimiseSpeedsInMemory(program.data(), program.size(), out, &time, {});
    }
    control::OptimiseSpeedsInMemory(data, size, out, &time, {});
    return 0;
}
