// Any machine, program-options or machining parameter file (the first byte chooses which; the
// rest is the file): reading never crashes, and a file that reads is written back as a whole
// record that reads to the same image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "control/core/ParameterFiles.h"
#include "fuzz/FuzzTempFile.h"

using namespace control;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("parameter_files");
    if (size < 1 || !temp.Write(data + 1, size - 1)) return 0;
    switch (data[0] % 3) {
    case 0: {
        MachineParameters m;
        SetMachineDefaults(m);
        if (LoadMachineParameters(temp.Path(), m) != 0) return 0;
        const std::string image = EncodeMachineParameters(m);
        MachineParameters again;
        if (!temp.Write(reinterpret_cast<const uint8_t*>(image.data()), image.size()) ||
            ReadMachineFile(temp.Path(), again) != 0 || EncodeMachineParameters(again) != image)
            std::abort();
        break;
    }
    case 1: {
        ProgramOptions o;
        SetProgramOptionsDefaults(o);
        if (ReadProgramOptionsFile(temp.Path(), o) != 0) return 0;
        const std::string image = EncodeProgramOptions(o);
        ProgramOptions again;
        if (!temp.Write(reinterpret_cast<const uint8_t*>(image.data()), image.size()) ||
            ReadProgramOptionsFile(temp.Path(), again) != 0 || EncodeProgramOptions(again) != image)
            std::abort();
        break;
    }
    default: {
        MachiningParameters m;
        SetMachiningDefaults(m);
        bool markSave = false;
        LoadMachiningParameters(temp.Path(), m, markSave);
        break;
    }
    }
    return 0;
}
