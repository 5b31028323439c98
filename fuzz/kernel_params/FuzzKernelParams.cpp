// Feeds arbitrary bytes to the kernel's parameter-file reader, which reads from a path: the
// input goes to a private temporary file first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelParams.h"

namespace {

const std::string& TempPath() {
    static const std::string path = [] {
        std::string templ = "/tmp/fuzz_kernel_paramsXXXXXX";
        int fd = mkstemp(templ.data());
        if (fd >= 0) close(fd);
        return templ;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = TempPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    kernel::KernelError error;
    kernel::BindKernelError(&error);
    kernel::KernelLimits limits;
    kernel::MachParams params;
    int rc = kernel::ReadParamFile(path.c_str(), &limits, &params);
    if (rc != 0 && rc != kernel::kKernelErrSyntax) std::abort();
    kernel::UnbindKernelError();
    return 0;
}
