// Feeds arbitrary bytes to the kernel's geometry-file reader: indexes the file, then loads,
// transforms and bounds every element it found, as the model preparation does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "kernel/core/GeomFile.h"
#include "fuzz/FuzzTempFile.h"
#include "kernel/core/KernelError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("kernel_geometry");
    if (!temp.Write(data, size)) return 0;
    const std::string& path = temp.Path();
    kernel::KernelError error;
    kernel::BindKernelError(&error);
    kernel::GeomSource source;
    std::snprintf(source.path, sizeof source.path, "%s", path.c_str());
    kernel::GeomIndex index;
    if (kernel::IndexGeometryFile(&source, &index) == 0) {
        static const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        const int32_t count = kernel::GeometryFileElementCount();
        for (int32_t n = 0; n < count && n < 64; ++n) {
            kernel::GeometryRecord record;
            int kind = kernel::LoadGeometryElement(n, &record);
            if (kind > 0) {
                double mn[3], mx[3];
                kernel::TransformGeometry(record, identity);
                kernel::GeometryBounds(record, mn, mx);
            } else if (record.kind != kernel::kKindNone) {
                std::abort();  // a failed load leaves the record cleared
            }
            kernel::FreeGeometry(record);
        }
    }
    kernel::FreeGeomIndex(&index);
    kernel::FreeGeometryFileIndex();
    kernel::UnbindKernelError();
    return 0;
}
