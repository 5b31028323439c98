// Any bytes as a label file: the reader either refuses them with nothing
// kept or gives exactly one text per label, each valid UTF-8 and bounded by
// the longest line it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "editor/editing/LabelImport.h"
#include "platform/base/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int count = data[0] % 40;
    const int separator = data[1] & 1;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    const editing::LabelImport r = editing::ReadLabelTexts(in, count, separator);
    if (r.status != editing::LabelImport::Ok) {
        if (!r.texts.empty() || r.badLine < 1) std::abort();
        return 0;
    }
    if (static_cast<int>(r.texts.size()) != count || r.linesRead > count) std::abort();
    for (const std::string& t : r.texts) {
        // Windows-1252 bytes take up to three bytes of UTF-8; each separator two.
        if (t.size() > 3u * editing::kLabelImportMaxLine + 2) std::abort();
        for (size_t pos = 0; pos < t.size();)
            if (platform::DecodeUtf8(t, pos) < 0) std::abort();
    }
    return 0;
}
