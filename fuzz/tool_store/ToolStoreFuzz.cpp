// Any bytes as a tool store and as a cutting-data store: never a crash or a
// read past the layout; a file shorter than its layout is a missing store;
// every name read is zero-terminated within 49 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/machining/MachiningStores.h"
#include "fuzz/FuzzTempFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::TempFile temp("tool_store");
    if (!temp.Write(data, size))
        return 0;
    const std::string& path = temp.Path();

    ToolStoreEntry tools[kToolStoreSlots];
    const int n = ReadToolStoreFile(path, tools);
    if ((size < static_cast<size_t>(kToolStoreFileSize)) != (n == -1))
        std::abort();
    if (n != -1 && n != kToolStoreSlots)
        std::abort();
    for (int t = 0; n > 0 && t < kToolStoreSlots; ++t)
        if (tools[t].slot != t || strnlen(tools[t].name, sizeof tools[t].name) > 49)
            std::abort();

    CuttingDataValues values;
    const int slot = size > 0 ? data[0] % 24 : 0;
    const int material = size > 1 ? data[1] % 54 : 0;
    const int r = ReadCuttingDataFile(path, &values, slot, material);
    const bool readable = size >= static_cast<size_t>(kCuttingDataFileSize) &&
                          slot < kToolStoreSlots && material < kMaterialStoreSlots;
    if ((r == 0) != readable)
        std::abort();
    return 0;
}
