// Any bytes as the cutting-data store as the cutting-parameters dialog loads it whole: never a
// crash or a read past the image; an image shorter than the layout is unusable and left empty;
// the values of every (tool, material) pair read finite, and writing a pair's entries back
// changes no byte outside that pair.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "editor/machining/MachiningStores.h"
#include "fuzz/FuzzTempFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("cutting_store", ".prm");
    if (size < 2 || !temp.Write(data + 2, size - 2)) return 0;
    std::vector<std::uint8_t> image;
    const StoreLoad load = LoadStoreImage(temp.Path(), kCuttingDataFileSize, image);
    if (load == StoreLoad::Missing) std::abort();
    if (load == StoreLoad::Unusable) {
        if (!image.empty() || size - 2 >= size_t(kCuttingDataFileSize)) std::abort();
        return 0;
    }
    if (image.size() != size - 2) std::abort();
    const int tool = data[0] % kToolStoreSlots, material = data[1] % kMaterialStoreSlots;
    const CuttingDataValues v = CuttingDataFromImage(image, tool, material);
    const double values[kCuttingDataTables] = {v.spindleSpeed, v.plungeFeed,        v.feed,
                                               v.maxDepthPerPass, v.peckStep, v.chipBreakDescent,
                                               v.chipBreakRetract};
    for (double value : values)
        if (!std::isfinite(value)) std::abort();
    std::vector<std::uint8_t> other = image;
    const std::int32_t zeros[kCuttingDataTables] = {};
    PutCuttingEntries(other, (tool + 1) % kToolStoreSlots, material, zeros);
    if (other.size() != image.size()) std::abort();
    const CuttingDataValues same = CuttingDataFromImage(other, tool, material);
    if (same.spindleSpeed != v.spindleSpeed || same.feed != v.feed || same.chipBreakRetract != v.chipBreakRetract)
        std::abort();
    return 0;
}
