#pragma once
// Little-endian binary archive used by every binary file of the suite.
//
// One object either stores (appends to an in-memory buffer) or loads (reads from an
// in-memory copy of the bytes). Reading past the end never throws and never reads out of
// bounds: the archive becomes "failed", the read yields zeros, and the caller checks
// Failed() or Remaining() at the points where a format lets it refuse the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/FileAccess.h"

namespace platform {

class Archive {
public:
    enum Mode { Store, Load };

    // A storing archive with an empty buffer.
    Archive();
    // A loading archive over a copy of the bytes.
    explicit Archive(std::vector<uint8_t> bytes);
    Archive(const void* data, size_t size);

    bool IsStoring() const { return mode_ == Store; }
    bool IsLoading() const { return mode_ == Load; }

    // Storing.
    void WriteInt32(int32_t v);
    void WriteUInt32(uint32_t v);
    void WriteUInt16(uint16_t v);
    void WriteByte(uint8_t v);
    void WriteFloat(float v);
    void WriteDouble(double v);
    void Write(const void* data, size_t size);
    // Writes `size` bytes at an absolute position already written (for patching offsets).
    void Overwrite(size_t position, const void* data, size_t size);
    void OverwriteInt32(size_t position, int32_t v);
    // Counted string in the framework's form: a byte length, or 0xFF then a 16-bit length,
    // or 0xFF 0xFFFF then a 32-bit length; the bytes are stored as given (Windows-1252 bytes).
    void WriteCountedString(std::string_view bytes);

    // Loading. Each returns 0 (or an empty value) and sets the failed flag when the bytes run out.
    int32_t ReadInt32();
    uint32_t ReadUInt32();
    uint16_t ReadUInt16();
    uint8_t ReadByte();
    float ReadFloat();
    double ReadDouble();
    // Reads exactly `size` bytes; on a short read fills `data` with zeros, fails and returns false.
    bool Read(void* data, size_t size);
    // Skips forward; fails (and moves to the end) when fewer bytes remain.
    bool Skip(size_t size);
    // Moves to an absolute position (both modes; storing may only move inside what is written).
    bool Seek(size_t position);
    bool ReadCountedString(std::string& bytes);

    // MFC-style streaming operators for the common field types.
    Archive& operator<<(int32_t v) { WriteInt32(v); return *this; }
    Archive& operator<<(uint32_t v) { WriteUInt32(v); return *this; }
    Archive& operator<<(double v) { WriteDouble(v); return *this; }
    Archive& operator>>(int32_t& v) { v = ReadInt32(); return *this; }
    Archive& operator>>(uint32_t& v) { v = ReadUInt32(); return *this; }
    Archive& operator>>(double& v) { v = ReadDouble(); return *this; }

    // Position in the stream: bytes written so far, or bytes consumed so far.
    size_t Position() const { return pos_; }
    size_t Size() const { return buf_.size(); }
    // Bytes left to read (0 while storing at the end).
    size_t Remaining() const { return pos_ < buf_.size() ? buf_.size() - pos_ : 0; }
    bool Failed() const { return failed_; }
    void SetFailed() { failed_ = true; }

    const std::vector<uint8_t>& Bytes() const { return buf_; }
    std::vector<uint8_t> TakeBytes() { return std::move(buf_); }

private:
    void Append(const void* data, size_t size);

    Mode mode_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Moves one field in the archive's direction, so that a single list of fields serves both
// writing and reading and the two cannot drift apart.
class ArchiveMover {
public:
    explicit ArchiveMover(Archive& ar) : ar_(ar) {}
    void Int(int32_t& v) { if (ar_.IsStoring()) ar_.WriteInt32(v); else v = ar_.ReadInt32(); }
    void UInt(uint32_t& v) { if (ar_.IsStoring()) ar_.WriteUInt32(v); else v = ar_.ReadUInt32(); }
    void Double(double& v) { if (ar_.IsStoring()) ar_.WriteDouble(v); else v = ar_.ReadDouble(); }
    void Bytes(void* p, size_t n) { if (ar_.IsStoring()) ar_.Write(p, n); else ar_.Read(p, n); }
    Archive& archive() { return ar_; }

private:
    Archive& ar_;
};

// Whole-file helpers at the file boundary. ReadFileBytes returns false when the file cannot
// be opened or read, is not a regular file or is larger than maxBytes (FileAccess.h).
// WriteFileAtomic writes a temporary file in the same folder, flushes it and renames it over
// the target, so a failed save leaves the previous file intact; temporaries in that folder
// whose writer is gone are removed first (FileAccess.h).
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out,
                   uint64_t maxBytes = kDefaultReadCap);
bool WriteFileAtomic(const std::string& path, const void* data, size_t size);
inline bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteFileAtomic(path, bytes.data(), bytes.size());
}

}  // namespace platform
