// Any main configuration file, read from the data folder of a configuration: reading never
// crashes, and a file that reads is written back and reads again to the same names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "control/core/MainConfig.h"

namespace {

struct DataFolder {
    std::string path;
    DataFolder() {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_main_configXXXXXX";
        if (mkdtemp(templ.data())) path = templ;
    }
    ~DataFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DataFolder folder;
    if (folder.path.empty()) return 0;
    const std::string file = folder.path + "/" + control::kMainConfigFileName;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    control::NcConfiguration config(folder.path);
    if (config.LoadMainConfiguration("programme") != 0) return 0;
    if (config.SaveMainConfiguration() != 0) return 0;  // a name that cannot stand on one line
    control::NcConfiguration back(folder.path);
    if (back.LoadMainConfiguration("programme") != 0 || back.names != config.names) std::abort();
    return 0;
}
