// Auxiliary-function programs: the compiled table file (first byte even) and the program
// source text (first byte odd). Reading never crashes; a table that loads is written back and
// loads to the same image; a source that compiles gives a table that survives the same trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "fuzz/FuzzTempFile.h"

using namespace control::pilot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("aux_programs");
    if (size < 1) return 0;
    AuxFunctionTable table;
    if (data[0] % 2 == 0) {
        if (!temp.Write(data + 1, size - 1)) return 0;
        if (LoadAuxFunctionFile(temp.Path()) != kOk) return 0;
        table = AuxTable();
    } else {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        if (CompileAuxText(text, table) != kOk) return 0;
    }
    const std::string image = EncodeAuxFunctionTable(table);
    AuxFunctionTable back;
    if (!DecodeAuxFunctionTable(image, back) || EncodeAuxFunctionTable(back) != image) std::abort();
    return 0;
}
