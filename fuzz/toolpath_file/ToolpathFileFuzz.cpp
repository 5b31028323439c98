// Toolpath files read back as the editor does after a job; the first byte chooses the form
// (even: text, odd: binary), the rest is the file. Reading never crashes nor allocates beyond
// what the bytes describe; what reads is made of whole polylines of at least two points of a
// known kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzTempFile.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/ToolpathOutput.h"

using namespace kernel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("toolpath_file", ".prc");
    if (size < 1 || !temp.Write(data + 1, size - 1)) return 0;
    const bool text = data[0] % 2 == 0;
    KernelError error;
    BindKernelError(&error);
    std::vector<ToolpathPolyline> read;
    if (ReadToolpathFile(temp.Path().c_str(), text, read) == 0) {
        for (const ToolpathPolyline& pl : read)
            if (pl.kind < 1 || pl.kind > 3 || pl.points.size() < 6 || pl.points.size() % 3 != 0) std::abort();
    }
    UnbindKernelError();
    return 0;
}
