// The head of the main configuration file as Rastor reads it at start to name the installed
// machine (the window's title, the model choice): any file gives at most the head's 500 bytes,
// and a name that is a piece of them, short, without its extension; the title and the model's
// family follow from it without fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/app/Helpers.h"
#include "control/app/MachineStartup.h"
#include "control/app/ModelChoice.h"
#include "fuzz/RastorFuzzEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::RastorEnv env;
    if (!env.Ready()) return 0;
    const std::string folder = env.DataDir();
    std::FILE* f = std::fopen((folder + "/Ostravel.cfg").c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string head, name;
    if (!rastor::ReadMainConfigHead(folder, head)) return 0;
    if (head.size() > 500 || head != std::string(reinterpret_cast<const char*>(data), head.size())) std::abort();
    if (rastor::ModelNameFromConfig(head, name)) {
        if (name.size() > 9 || name.find('.') != std::string::npos || head.find(name) == std::string::npos)
            std::abort();
        rastor::FamilyOfKey(name);
    }
    const std::string title = rastor::TitleForModel(1, folder);
    if (title.empty()) std::abort();
    return 0;
}
