/*
 * Keeps the fixed header of a temporary file in step with its contents by writing it twice.
 * Opening writes a first copy, so the owner's records land after it; finishing rewrites it from
 * f.header, so changes made in between reach the disk. Opening first closes a stream still held in
 * f.file, which must therefore be null or valid.
 */
#include "kernel/core/BinTempFile.h"

#include <cstring>

#include "kernel/core/KernelError.h"

namespace kernel {

namespace {

bool PutInt32(std::FILE* f, int32_t v) {
    // Shifting the unsigned value fixes the byte order on any host: 3 is stored as 3, 0, 0, 0.
    const uint32_t u = uint32_t(v);
    const unsigned char b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
}

}  // namespace

void InitBinTempFile(BinTempFile& f) {
    f.file = nullptr;
    f.header = BinTempHeader{};
}

int OpenBinTempFile(BinTempFile& f) {
    if (f.file) {
        std::fclose(f.file);
        f.file = nullptr;
    }
    f.path[sizeof(f.path) - 1] = '\0';
    f.file = std::fopen(f.path, "w+b");
    if (!f.file) {
        SetKernelErrorFile(f.path);
        return SetKernelError(kKernelErrOpen);
    }
    WriteBinTempHeader(f);
    return 0;
}

int WriteBinTempHeader(BinTempFile& f) {
    if (!f.file) return 0;
    const BinTempHeader& h = f.header;
    const int32_t values[7] = {h.magic, h.contentKind, h.format, h.fourth,
                               h.reserved[0], h.reserved[1], h.reserved[2]};
    bool ok = true;
    for (int32_t v : values) ok = ok && PutInt32(f.file, v);
    ok = ok && std::fwrite(h.reservedBytes, 1, sizeof(h.reservedBytes), f.file) == sizeof(h.reservedBytes);
    if (!ok) {
        SetKernelErrorFile(f.path);
        return SetKernelError(kKernelErrWrite);
    }
    return 0;
}

int FinishBinTempFile(BinTempFile& f) {
    if (!f.file) return 0;
    int rc = 0;
    if (std::fseek(f.file, 0, SEEK_SET) != 0) {
        SetKernelErrorFile(f.path);
        rc = SetKernelError(kKernelErrWrite);
    } else {
        rc = WriteBinTempHeader(f);
    }
    // A failed flush at close loses what was written: report it like a short write.
    if (std::fclose(f.file) != 0 && rc == 0) {
        SetKernelErrorFile(f.path);
        rc = SetKernelError(kKernelErrWrite);
    }
    // fclose ends the stream even when it fails, so the pointer must not be used again.
    f.file = nullptr;
    return rc;
}

}  // namespace kernel
