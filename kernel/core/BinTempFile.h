#pragma once
// Binary temporary files of the kernel: a fixed 128-byte header followed by records that
// the owner appends (model tessellation stores, section-profile dumps).
#include <cstdint>
#include <cstdio>

namespace kernel {

// 'MRDL' as a 32-bit character constant: the bytes on disk are L, D, R, M.
inline constexpr int32_t kBinTempMagic = ('M' << 24) | ('R' << 16) | ('D' << 8) | 'L';
inline constexpr int32_t kBinTempFormat = 3;
inline constexpr int kBinTempHeaderSize = 128;

struct BinTempHeader {
    int32_t magic = 0;
    int32_t contentKind = 0;  // 0 model tessellation store, 1 section profiles
    int32_t format = 0;       // 3
    int32_t fourth = 0;       // 0 for a model store, 22 for section profiles
    int32_t reserved[3] = {0, 0, 0};
    uint8_t reservedBytes[100] = {};
};

struct BinTempFile {
    char path[256] = {};
    std::FILE* file = nullptr;
    BinTempHeader header;
};

// No open file (does not close one).
void InitBinTempFile(BinTempFile& f);
// Opens the path "w+b" (truncating) and writes the header; -2 with the path recorded.
int OpenBinTempFile(BinTempFile& f);
// Writes the seven integers and the 100 reserved bytes at the current position;
// nothing without an open file; -4 with the path recorded on a short write.
int WriteBinTempHeader(BinTempFile& f);
// Rewrites the header at offset 0 and closes; returns the header write's result (0 without a file).
int FinishBinTempFile(BinTempFile& f);

}  // namespace kernel
