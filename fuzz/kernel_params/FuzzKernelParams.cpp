// Feeds arbitrary bytes to the kernel's parameter-file reader, which reads from a path: the
// input goes to a private temporary file first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz/FuzzTempFile.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("kernel_params");
    if (!temp.Write(data, size)) return 0;
    const std::string& path = temp.Path();
    kernel::KernelError error;
    kernel::BindKernelError(&error);
    kernel::KernelLimits limits;
    kernel::MachParams params;
    int rc = kernel::ReadParamFile(path.c_str(), &limits, &params);
    if (rc != 0 && rc != kernel::kKernelErrSyntax) std::abort();
    kernel::UnbindKernelError();
    return 0;
}
