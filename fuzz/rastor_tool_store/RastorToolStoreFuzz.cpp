// Any bytes as the tool store read by the machine-control program: never a crash or a read
// past the file; a store shorter than its layout offers nothing; every tool read sits at a
// position of the store, in store order, with a name of at most 49 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "control/app/ToolStore.h"
#include "fuzz/FuzzTempFile.h"

using namespace rastor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("rastor_tool_store", ".out");
    if (!temp.Write(data, size)) return 0;
    std::array<ToolStoreEntry, ToolStorePositions> entries{};
    const int n = ReadToolStore(temp.Path(), entries);
    if (n < -1 || n > ToolStorePositions) std::abort();
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        const ToolStoreEntry& e = entries[size_t(i)];
        if (e.number <= previous || e.number >= ToolStorePositions || e.kind == 0 || e.name.size() > 49)
            std::abort();
        previous = e.number;
    }
    return 0;
}
