// Any bytes as a material store: never a crash or a read past the layout; a
// file shorter than its layout is a missing store; the used slots come first,
// in slot order, with names zero-terminated within 49 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/machining/MachiningStores.h"
#include "fuzz/FuzzTempFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::TempFile temp("material_store");
    if (!temp.Write(data, size))
        return 0;
    const std::string& path = temp.Path();

    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int n = ReadMaterialStoreFile(path, materials);
    if ((size < static_cast<size_t>(kMaterialStoreFileSize)) != (n == -1))
        std::abort();
    if (n > kMaterialStoreSlots)
        std::abort();
    int previous = -1;
    for (int i = 0; i < kMaterialStoreSlots; ++i) {
        const MaterialStoreEntry& m = materials[i];
        if (i < n) {
            if (m.slot <= previous || m.slot >= kMaterialStoreSlots || m.name[0] == 0 ||
                strnlen(m.name, sizeof m.name) > 49)
                std::abort();
            previous = m.slot;
            if (FindMaterialSlot(path, m.name) > m.slot)
                std::abort();  // the first slot of that name, never a later one
        } else if (n >= 0 && m.slot != -1) {
            std::abort();
        }
    }
    return 0;
}
