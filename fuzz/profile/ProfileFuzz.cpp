// Any settings file text: parsing never crashes, and what parses is written back in a form
// that parses to the same store and is written again identically.
#include "platform/profile/ProfileFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::profile;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Document doc;
    int line = 0;
    if (!ParseDocument(text, doc, &line)) {
        if (!doc.sections.empty() || line <= 0) std::abort();
        return 0;
    }
    for (const auto& [key, section] : doc.sections) {
        doc.SubKeys(section.path);
        doc.ValueNames(section.path);
    }
    std::string once = FormatDocument(doc, "fuzz");
    Document back;
    if (!ParseDocument(once, back, &line) || !(back == doc)) std::abort();
    if (FormatDocument(back, "fuzz") != once) std::abort();
    return 0;
}
