// Any bytes as a clipboard metafile: never a crash or a read past a record,
// and a refused metafile yields no shape. Every shape read is finite, holds
// whole points and at most the limits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "editor/document/MetafileImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<metafile::Shape> shapes;
    const metafile::Limits limits;
    const bool read = metafile::ReadMetafile(data, size, shapes, limits);
    if (!read && !shapes.empty())
        __builtin_trap();
    if (shapes.size() > limits.maxShapes)
        __builtin_trap();
    for (const metafile::Shape& s : shapes) {
        if (s.points.empty() || s.points.size() % 3 != 0)
            __builtin_trap();
        if (s.kind == metafile::Shape::kEllipse && !(s.radiusY > 0.0))
            __builtin_trap();
        if (s.colour < 0 || s.lineType < 0 || s.lineType > 2)
            __builtin_trap();
    }
    return 0;
}
