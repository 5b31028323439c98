// Any main configuration file, read from the data folder of a configuration: reading never
// crashes, and a file that reads is written back and reads again to the same names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/core/MainConfig.h"
#include "fuzz/FuzzTempFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFolder folder("main_config");
    if (!folder.Made()) return 0;
    const std::string file = folder.Path() + "/" + control::kMainConfigFileName;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    control::NcConfiguration config(folder.Path());
    if (config.LoadMainConfiguration("programme") != 0) return 0;
    if (config.SaveMainConfiguration() != 0) return 0;  // a name that cannot stand on one line
    control::NcConfiguration back(folder.Path());
    if (back.LoadMainConfiguration("programme") != 0 || back.names != config.names) std::abort();
    return 0;
}
