// The drawing-file reader on arbitrary bytes. A file it accepts must write
// back into a file that reads again and writes back byte for byte the same.
#include "editor/entities/DrawingFile.h"
#include "platform/base/Archive.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<uint8_t> WriteBack(DrawingFile& d)
{
    platform::Archive ar;
    if (WriteDrawingFile(d, ar, 45000.0) != kDrawingFileOk)
        std::abort();  // whatever the reader accepts, the writer can write
    return ar.TakeBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DrawingFile d;
    if (ReadDrawingFile(data, size, d) != kDrawingFileOk)
        return 0;
    const std::vector<uint8_t> once = WriteBack(d);
    DrawingFile again;
    if (ReadDrawingFile(once, again) != kDrawingFileOk)
        std::abort();
    if (WriteBack(again) != once)
        std::abort();
    return 0;
}
