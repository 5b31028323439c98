// The guarded whole-file read of a file that a writer keeps growing meanwhile: a file of 32 MB
// at the open, appended to in 1 MB blocks as fast as the writer can (at most 256 MB more).
// Prints the reader's answer, its time and the process's peak memory. Goal: the read is
// refused (changed while read) without holding more than the size the file had at the open.
#include "platform/base/FileAccess.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long PeakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const char* StatusName(platform::OpenStatus s)
{
    switch (s) {
    case platform::OpenStatus::Ok: return "accepted";
    case platform::OpenStatus::Missing: return "missing";
    case platform::OpenStatus::Unreadable: return "unreadable";
    case platform::OpenStatus::NotRegular: return "not a regular file";
    case platform::OpenStatus::TooLarge: return "too large";
    case platform::OpenStatus::Changed: return "changed while read";
    }
    return "?";
}

}  // namespace

int main()
{
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("zephan-growing-" + std::to_string(::getpid()) + ".bin");
    constexpr size_t kStart = size_t(32) << 20, kBlock = size_t(1) << 20, kMaxGrowth = size_t(256) << 20;
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(kBlock, 'a');
        for (size_t done = 0; done < kStart; done += kBlock)
            out << block;
    }
    const long before = PeakKilobytes();
    std::atomic<bool> reading{true};
    std::thread writer([&] {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        const std::string block(kBlock, 'g');
        for (size_t grown = 0; reading && grown < kMaxGrowth; grown += kBlock)
            out << block << std::flush;
    });
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> bytes;
    const platform::OpenStatus status = platform::ReadWholeFile(file.string(), platform::kDefaultReadCap, bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    reading = false;
    writer.join();
    std::error_code ec;
    const auto finalSize = fs::file_size(file, ec);
    fs::remove(file, ec);
    std::printf("file at open: %zu MB, at the end: %llu MB, cap: %llu MB\n", kStart >> 20,
                static_cast<unsigned long long>(finalSize >> 20),
                static_cast<unsigned long long>(platform::kDefaultReadCap >> 20));
    std::printf("read: %s in %.3f s; peak memory %.1f MB (%.1f MB before the read)\n", StatusName(status), seconds,
                PeakKilobytes() / 1024.0, before / 1024.0);
    return 0;
}
