/*
 * Reads kernel text files line by line with exact byte offsets, and builds and writes number text
 * that ignores the locale. Open records the file's size and modification time, ReadLine moves the
 * offsets on, and Seek returns to an offset noted earlier. After the last read, ChangedSinceOpened
 * compares the stamp again, so it must run before Close.
 */
#include "kernel/core/KernelTextFile.h"

#include <cstring>
#include <sys/stat.h>

#include "kernel/core/KernelError.h"
#include "platform/base/FileAccess.h"

namespace kernel {

bool KernelTextFile::Open(const char* path, uint64_t maxBytes) {
    Close();
    // Binary mode: offsets are exact byte positions; CR LF is handled by ReadLine.
    file_ = path ? platform::OpenStreamForReading(path, maxBytes) : nullptr;
    lineOffset_ = offset_ = 0;
    line_[0] = '\0';
    path_ = path ? path : "";
    // Cleared first, so a failed open does not keep the stamp of the previous file.
    opened_ = {};
    struct stat info {};
    if (file_ && ::fstat(::fileno(file_), &info) == 0)
        opened_ = {uint64_t(info.st_size), int64_t(info.st_mtim.tv_sec), long(info.st_mtim.tv_nsec)};
    return file_ != nullptr;
}

bool KernelTextFile::ChangedSinceOpened() const {
    if (!file_) return false;
    platform::NotifyReadObserver(path_);
    struct stat info {};
    // A file that can no longer be examined counts as changed.
    if (::fstat(::fileno(file_), &info) != 0) return true;
    return platform::FileStamp{uint64_t(info.st_size), int64_t(info.st_mtim.tv_sec), long(info.st_mtim.tv_nsec)} !=
           opened_;
}

void SetKernelErrorChanged(const char* path) {
    SetKernelErrorFile(path);
    SetKernelErrorLine(platform::RefusalReason(path, platform::OpenStatus::Changed, 0).c_str());
}

void KernelTextFile::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

int KernelTextFile::ReadLine() {
    lineOffset_ = offset_;
    line_[0] = '\0';
    if (!file_) return 0;
    int n = 0;
    bool any = false;
    for (;;) {
        int c = getc_unlocked(file_);
        if (c == EOF) break;
        ++offset_;
        any = true;
        if (c == '\n') break;
        // Room for the longest line plus the CR of a CR LF ending.
        if (n >= kKernelLineMax + 1) {
            line_[n] = '\0';
            line_[kKernelLineMax] = '\0';
            return kKernelErrSyntax;
        }
        line_[n++] = static_cast<char>(c);
    }
    // Only a read that meets no byte at all is the end: a blank line still returns 1, and so does
    // a last line without a line end.
    if (!any) return 0;
    if (n > 0 && line_[n - 1] == '\r') --n;
    line_[n] = '\0';
    // 255 characters plus CR LF give n = 256, then 255 once the CR is dropped, and pass; 256 other
    // characters stay at 256 and fail.
    if (n > kKernelLineMax) {
        line_[kKernelLineMax] = '\0';
        return kKernelErrSyntax;
    }
    return 1;
}

bool KernelTextFile::Seek(int64_t offset) {
    if (!file_ || offset < 0) return false;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    // Line() and LineOffset() keep their old values until the next ReadLine.
    offset_ = offset;
    return true;
}

bool StartsWith(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

}  // namespace kernel

#include <charconv>
#include <cmath>

namespace kernel {

void AppendFixed(std::string& out, double value, int decimals) {
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 89 decimals.
    char buf[400];
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, r.ptr);
}

void AppendInt(std::string& out, int64_t value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

bool WriteTextCrLf(std::FILE* file, const std::string& text) {
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        // Text must come with bare line feeds: "a\n" becomes three bytes, but an existing CR would
        // be doubled.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return std::fwrite(crlf.data(), 1, crlf.size(), file) == crlf.size();
}

}  // namespace kernel
