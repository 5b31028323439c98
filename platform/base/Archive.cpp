/*
 * Turns values into bytes and back through one in-memory buffer, and saves finished buffers to
 * disk. The multi-byte writers split a value by shifts and pass the bytes to Append, and the
 * readers rebuild it from what Read delivers, so the layout does not depend on the host's byte
 * order. Both directions share the cursor pos_ and the flag failed_; nothing here clears that
 * flag, so a caller can run a series of reads and check once. WriteFileAtomic works on a temporary
 * and touches the target only in its last step, the rename.
 */
#include "platform/base/Archive.h"

#include "platform/base/FileAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The float and double conversions copy raw bits to and from uint32_t and uint64_t, so the sizes
// must match exactly.
static_assert(sizeof(double) == 8 && sizeof(float) == 4, "IEEE 754 types expected");

Archive::Archive() : mode_(Store) {}
Archive::Archive(std::vector<uint8_t> bytes) : mode_(Load), buf_(std::move(bytes)) {}
Archive::Archive(const void* data, size_t size)
    : mode_(Load), buf_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

void Archive::Append(const void* data, size_t size) {
    if (size == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    if (pos_ == buf_.size()) {
        buf_.insert(buf_.end(), p, p + size);
    } else {
        // Writing after a Seek back: overwrite, then extend.
        size_t overlap = std::min(size, buf_.size() - pos_);
        std::memcpy(buf_.data() + pos_, p, overlap);
        buf_.insert(buf_.end(), p + overlap, p + size);
    }
    pos_ += size;
}

void Archive::WriteInt32(int32_t v) { WriteUInt32(static_cast<uint32_t>(v)); }
void Archive::WriteUInt32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Append(b, 4);
}
void Archive::WriteUInt16(uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    Append(b, 2);
}
void Archive::WriteByte(uint8_t v) { Append(&v, 1); }
void Archive::WriteFloat(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    WriteUInt32(u);
}
void Archive::WriteDouble(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
    Append(b, 8);
}
void Archive::Write(const void* data, size_t size) { Append(data, size); }

// Leaves pos_ alone, so storing resumes where it was after an offset is patched.
void Archive::Overwrite(size_t position, const void* data, size_t size) {
    if (position + size > buf_.size()) {
        failed_ = true;
        return;
    }
    std::memcpy(buf_.data() + position, data, size);
}
void Archive::OverwriteInt32(size_t position, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    Overwrite(position, b, 4);
}

void Archive::WriteCountedString(std::string_view bytes) {
    size_t n = bytes.size();
    // The limits are strict because 0xFF and 0xFFFF announce a longer form: 254 bytes take the
    // one-byte length, 255 the 16-bit one, and 65534 already the 32-bit one.
    if (n < 0xFF) {
        WriteByte(uint8_t(n));
    } else if (n < 0xFFFE) {
        WriteByte(0xFF);
        WriteUInt16(uint16_t(n));
    } else {
        WriteByte(0xFF);
        WriteUInt16(0xFFFF);
        WriteUInt32(uint32_t(n));
    }
    Write(bytes.data(), n);
}

bool Archive::Read(void* data, size_t size) {
    if (size > Remaining()) {
        std::memset(data, 0, size);
        // Moving to the end makes later non-empty reads fail too, instead of resuming in the
        // middle of a field.
        pos_ = buf_.size();
        failed_ = true;
        return false;
    }
    if (size) std::memcpy(data, buf_.data() + pos_, size);
    pos_ += size;
    return true;
}

uint32_t Archive::ReadUInt32() {
    uint8_t b[4];
    Read(b, 4);
    // Bytes 78 56 34 12 (hex) give 0x12345678. Each byte is widened first, since a shift by 24 on
    // a promoted int could reach the sign bit.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
int32_t Archive::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
uint16_t Archive::ReadUInt16() {
    uint8_t b[2];
    Read(b, 2);
    return uint16_t(b[0] | (b[1] << 8));
}
uint8_t Archive::ReadByte() {
    uint8_t b;
    Read(&b, 1);
    return b;
}
float Archive::ReadFloat() {
    uint32_t u = ReadUInt32();
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}
double Archive::ReadDouble() {
    uint8_t b[8];
    Read(b, 8);
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t(b[i]) << (8 * i);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

bool Archive::Skip(size_t size) {
    if (size > Remaining()) {
        pos_ = buf_.size();
        failed_ = true;
        return false;
    }
    pos_ += size;
    return true;
}

// Unlike Skip, a refused move leaves pos_ where it was.
bool Archive::Seek(size_t position) {
    if (position > buf_.size()) {
        failed_ = true;
        return false;
    }
    pos_ = position;
    return true;
}

bool Archive::ReadCountedString(std::string& bytes) {
    bytes.clear();
    uint64_t n = ReadByte();
    if (n == 0xFF) {
        n = ReadUInt16();
        if (n == 0xFFFF) n = ReadUInt32();
    }
    // A length cut short reads as zero and would pass for an empty string, hence the test of
    // failed_. Comparing with Remaining() before the assign keeps a bogus length from causing a
    // huge allocation.
    if (failed_ || n > Remaining()) {
        pos_ = buf_.size();
        failed_ = true;
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(buf_.data() + pos_), size_t(n));
    pos_ += size_t(n);
    return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    return ReadWholeFile(path, maxBytes, out) == OpenStatus::Ok;
}

namespace {
// The file a path finally names: symbolic links are followed (a dangling one
// to the file it would create), so the link itself stays in place.
std::string FinalTarget(const std::string& path) {
    std::string current = path;
    // The hop limit ends a loop of links.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // The spare byte reveals truncation: if readlink fills the whole buffer, the link grew
        // after lstat and its text may be incomplete.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) return current;
        std::string link(buf.data(), static_cast<size_t>(n));
        if (link.empty()) return current;
        if (link[0] != '/') {
            const size_t slash = current.find_last_of('/');
            // A relative link counts from the folder holding it: /a/b/c naming ../d becomes
            // /a/b/../d.
            link = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
        }
        current = link;
    }
    return current;
}
}  // namespace

bool WriteFileAtomic(const std::string& requested, const void* data, size_t size) {
    // Writing through a link replaces the file it names; the replaced file's
    // permissions (and, where allowed, owner) carry over to the new one.
    const std::string path = FinalTarget(requested);
    if (!WriteAllowed(path)) return false;
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Temporaries left by writers killed long ago in this folder go first.
    RemoveStaleTemporaries(FolderOf(path));
    std::string tmp = AtomicTempTemplate(path);
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    // mkostemp writes the chosen name into its argument, hence the writable, null-terminated copy.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    bool ok = true;
    while (left > 0) {
        // write may accept only part of the data, so the loop advances by what was taken.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    // Flushing before the rename keeps a crash from leaving the target's name on data that never
    // reached the disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    // mkstemp creates 0600; a new document gets the usual permissions.
    if (ok && replacing) {
        // Ownership changes before the mode, because fchown can clear the set-user-ID and
        // set-group-ID bits. Its failure is ignored: an ordinary user may not give files away.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)!::fchown(fd, old.st_uid, old.st_gid);
        ::fchmod(fd, old.st_mode & 07777);
    } else if (ok) {
        ::fchmod(fd, 0644);
    }
    // close can report a delayed write error, so it must succeed before the rename replaces the
    // old file.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(name.data());
    return ok;
}

}  // namespace platform
