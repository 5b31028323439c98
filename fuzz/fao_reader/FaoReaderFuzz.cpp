// The legacy document reader on arbitrary bytes: it must refuse or convert
// without reading out of bounds, and whatever it converts must write as a
// drawing file that the editor's reader accepts.
#include "editor/entities/DrawingFile.h"
#include "faoconvert/FaoDoc.h"
#include "faoconvert/FichierFao.h"
#include "platform/base/Archive.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFichierFao file(std::vector<std::uint8_t>(data, data + size));
    CFaoDoc doc;
    if (file.ReadInto(doc, nullptr) != 1)
        return 0;
    platform::Archive ar;
    if (doc.Serialize(ar) != kDrawingFileOk)
        std::abort();
    DrawingFile back;
    if (ReadDrawingFile(ar.Bytes(), back) != kDrawingFileOk)
        std::abort();
    if (back.entities.GetCount() != doc.GetEntityCount())
        std::abort();
    return 0;
}
