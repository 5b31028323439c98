// Any bytes as the editor's table of machinings linked to layers: decoding never crashes or
// reads past the table; a table that decodes is written back whole and decodes again to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "editor/machining/MachiningOrder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    UpcLinkTable table;
    const bool decoded = DecodeLinkTable(bytes, table);
    if (decoded && size < kLinkTableSize) std::abort();
    if (!decoded) return 0;
    const std::vector<std::uint8_t> written = EncodeLinkTable(table);
    if (written.size() != kLinkTableSize) std::abort();
    UpcLinkTable again;
    if (!DecodeLinkTable(written, again) || EncodeLinkTable(again) != written) std::abort();
    return 0;
}
