/*
 * Loads and saves a controller's parameters as a run of fixed-size records, and reads lines and
 * numbers from program text. Each record type has an encoder and a decoder, which the two file
 * templates take as arguments, so both controller families share one read path and one write path.
 * Reading lays the file's bytes over the record's present image; writing builds the complete image
 * in memory first. Encoder and decoder must keep the same field order, since nothing in the file
 * names a field.
 */
#include "control/core/Kirv_Pilot/ControllerParams.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"

namespace control::pilot {

using platform::Archive;

namespace {

template <size_t N>
void WriteBytes(Archive& a, const std::array<uint8_t, N>& b) { a.Write(b.data(), N); }
template <size_t N>
void ReadBytes(Archive& a, std::array<uint8_t, N>& b) { a.Read(b.data(), N); }

std::string Str(const Archive& a) { return std::string(a.Bytes().begin(), a.Bytes().end()); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads one record image over its current value: the bytes the file holds replace the start
// of the record, the rest keeps its value. 0, or 222 when the read failed before the end.
template <typename T, typename Enc, typename Dec>
int ReadRecord(std::FILE* f, size_t size, T& record, Enc encode, Dec decode, bool& atEnd) {
    if (atEnd) return kOk;
    // Starting from the current values is what lets a short file leave the rest alone. A framed
    // file of 200 bytes fills the 108-byte block and the first 92 bytes of the first axis; the
    // last 28 bytes of that axis and the eight other axes keep their values.
    std::string image = encode(record);
    std::string got(size, '\0');
    size_t n = std::fread(got.data(), 1, size, f);
    if (n < size) {
        if (std::ferror(f) || !std::feof(f)) return kErrFileRead;
        atEnd = true;
    }
    // Replaces n bytes with n bytes, so the image keeps its full length and passes the decoder's
    // size test.
    image.replace(0, n, got, 0, n);
    decode(image, record);
    return kOk;
}

std::string EncodeIselAxis(const IselAxisParams& p) { return std::string(p.bytes.begin(), p.bytes.end()); }
bool DecodeIselAxis(const std::string& s, IselAxisParams& p) {
    if (s.size() != kIselAxisRecordSize) return false;
    std::copy(s.begin(), s.end(), p.bytes.begin());
    return true;
}
std::string EncodeExtra(const int32_t& v) {
    Archive a;
    a.WriteInt32(v);
    return Str(a);
}
bool DecodeExtra(const std::string& s, int32_t& v) {
    Archive a(s.data(), s.size());
    v = a.ReadInt32();
    return !a.Failed();
}

// The sections carry no markers, so their place depends on the arguments: the extra value is at
// 108 without axes, at 1188 after framed axes and at 576 after Isel ones. Pass the same sections
// as when the file was written. Records read before an error stay changed in the caller's objects.
template <typename Block, typename Axis, typename EncB, typename DecB, typename EncA, typename DecA>
int ReadParamFile(const std::string& path, Block& block, std::array<Axis, 9>* axes, int32_t* extra,
                  size_t axisSize, EncB encB, DecB decB, EncA encA, DecA decA) {
    if (path.empty()) return kOk;
    // A parameter file is a few kilobytes; only a regular file that size is read.
    constexpr uint64_t kMaxParamFileBytes = 64 * 1024;
    platform::OpenStatus status = platform::OpenStatus::Ok;
    File f(platform::OpenStreamForReading(path, kMaxParamFileBytes, &status));
    // A folder, a device or a file far too large cannot be read as one (222); a file that is
    // not there or not ours to open, 221.
    if (!f)
        return status == platform::OpenStatus::NotRegular || status == platform::OpenStatus::TooLarge ? kErrFileRead
                                                                                                   : kErrFileAccess;
    bool atEnd = false;
    int rc = ReadRecord(f.get(), kControllerBlockSize, block, encB, decB, atEnd);
    if (rc != kOk) return rc;
    if (axes) {
        for (Axis& a : *axes) {
            rc = ReadRecord(f.get(), axisSize, a, encA, decA, atEnd);
            if (rc != kOk) return rc;
        }
    }
    if (extra) rc = ReadRecord(f.get(), 4, *extra, EncodeExtra, DecodeExtra, atEnd);
    return rc;
}

template <typename Block, typename Axis, typename EncB, typename EncA>
int WriteParamFile(const std::string& path, const Block& block, const std::array<Axis, 9>* axes,
                   const int32_t* extra, EncB encB, EncA encA) {
    if (path.empty()) return kOk;
    std::string bytes = encB(block);
    if (axes)
        for (const Axis& a : *axes) bytes += encA(a);
    if (extra) bytes += EncodeExtra(*extra);
    if (platform::WriteFileAtomic(path, bytes.data(), bytes.size())) return kOk;
    // Tell "cannot be created" from "cannot be written" without touching the file.
    std::filesystem::path p(path);
    // A bare file name has an empty parent path, on which access would fail, so the current folder
    // is tested instead.
    std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    bool exists = std::filesystem::exists(p, ec);
    // The file's own permission counts only if it exists. access also fails on a missing file, so
    // without that test a failed write of a new file in a writable folder would return 221 instead
    // of 223.
    if (access(dir.c_str(), W_OK) != 0 || (exists && access(p.c_str(), W_OK) != 0)) return kErrFileAccess;
    return kErrFileWrite;
}

}  // namespace

// The fields add up to 52 + 4 + 12 + 16 + 4 + 20 = 108 bytes. A change here needs the same change
// in the decoder and in kControllerBlockSize.
std::string EncodeFramedCnParams(const FramedCnParams& p) {
    Archive a;
    WriteBytes(a, p.name);
    a.WriteInt32(p.flags);
    for (int32_t v : p.handwheelInputs) a.WriteInt32(v);
    for (int32_t v : p.panelKeyInputs) a.WriteInt32(v);
    a.WriteFloat(p.fullTurnStep);
    WriteBytes(a, p.stored88);
    return Str(a);
}

bool DecodeFramedCnParams(const std::string& bytes, FramedCnParams& p) {
    if (bytes.size() != kControllerBlockSize) return false;
    Archive a(bytes.data(), bytes.size());
    ReadBytes(a, p.name);
    p.flags = a.ReadInt32();
    for (int32_t& v : p.handwheelInputs) v = a.ReadInt32();
    for (int32_t& v : p.panelKeyInputs) v = a.ReadInt32();
    p.fullTurnStep = a.ReadFloat();
    ReadBytes(a, p.stored88);
    return !a.Failed();
}

// Six integers, two floats, nine integers and the stored bytes make 24 + 8 + 36 + 52 = 120 bytes,
// the size the decoder insists on.
std::string EncodeNcAxisParams(const NcAxisParams& p) {
    Archive a;
    for (int32_t v : {p.active, p.decimals, p.numerator, p.denominator, p.paramD, p.acceleration}) a.WriteInt32(v);
    a.WriteFloat(p.paramF);
    a.WriteFloat(p.paramG);
    for (int32_t v : {p.upperTravel, p.lowerTravel, p.speed1, p.speed2, p.paramL, p.paramM, p.paramN, p.direction,
                      p.configFlag})
        a.WriteInt32(v);
    WriteBytes(a, p.stored68);
    return Str(a);
}

bool DecodeNcAxisParams(const std::string& bytes, NcAxisParams& p) {
    if (bytes.size() != kFramedAxisRecordSize) return false;
    Archive a(bytes.data(), bytes.size());
    for (int32_t* v : {&p.active, &p.decimals, &p.numerator, &p.denominator, &p.paramD, &p.acceleration})
        *v = a.ReadInt32();
    p.paramF = a.ReadFloat();
    p.paramG = a.ReadFloat();
    for (int32_t* v : {&p.upperTravel, &p.lowerTravel, &p.speed1, &p.speed2, &p.paramL, &p.paramM, &p.paramN,
                       &p.direction, &p.configFlag})
        *v = a.ReadInt32();
    ReadBytes(a, p.stored68);
    return !a.Failed();
}

// Here fullTurnStep comes before the flags, unlike in the framed block. Both blocks are 108 bytes
// long, so the decoder's size test cannot tell one family's block from the other's.
std::string EncodeIselParams(const IselParams& p) {
    Archive a;
    WriteBytes(a, p.name);
    a.WriteFloat(p.fullTurnStep);
    for (int32_t v : {p.flags, p.spindleRunOutput, p.spindleStopOutput, p.programSize}) a.WriteInt32(v);
    WriteBytes(a, p.stored72);
    return Str(a);
}

bool DecodeIselParams(const std::string& bytes, IselParams& p) {
    if (bytes.size() != kControllerBlockSize) return false;
    Archive a(bytes.data(), bytes.size());
    ReadBytes(a, p.name);
    p.fullTurnStep = a.ReadFloat();
    for (int32_t* v : {&p.flags, &p.spindleRunOutput, &p.spindleStopOutput, &p.programSize}) *v = a.ReadInt32();
    ReadBytes(a, p.stored72);
    return !a.Failed();
}

int FramedCnReadParamFile(const std::string& path, FramedCnParams& block, std::array<NcAxisParams, 9>* axes,
                          int32_t* extra) {
    return ReadParamFile(path, block, axes, extra, kFramedAxisRecordSize, EncodeFramedCnParams, DecodeFramedCnParams,
                         EncodeNcAxisParams, DecodeNcAxisParams);
}

int FramedCnWriteParamFile(const std::string& path, const FramedCnParams& block,
                           const std::array<NcAxisParams, 9>* axes, const int32_t* extra) {
    return WriteParamFile(path, block, axes, extra, EncodeFramedCnParams, EncodeNcAxisParams);
}

int IselReadParamFile(const std::string& path, IselParams& block, std::array<IselAxisParams, 9>* axes,
                      int32_t* extra) {
    return ReadParamFile(path, block, axes, extra, kIselAxisRecordSize, EncodeIselParams, DecodeIselParams,
                         EncodeIselAxis, DecodeIselAxis);
}

int IselWriteParamFile(const std::string& path, const IselParams& block, const std::array<IselAxisParams, 9>* axes,
                       const int32_t* extra) {
    return WriteParamFile(path, block, axes, extra, EncodeIselParams, EncodeIselAxis);
}

int ReadTextLine(std::FILE* file, std::string& buffer, int capacity, bool upperCase, bool dropBlanks,
                 char openQuote, char closeQuote, bool* eof) {
    buffer.clear();
    if (eof) *eof = false;
    int depth = 0;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) {
            if (std::ferror(file)) return kErrFileRead;
            // A last line without a carriage return comes back with 0 and eof set together, so use
            // the buffer before stopping on eof.
            if (eof) *eof = true;
            return kOk;
        }
        // Tested before the quote depth, so a carriage return ends the line even inside an open
        // quote, and the next call starts again at depth 0. A line feed that follows it is dropped
        // there as a control byte.
        if (c == '\r') return kOk;
        if (depth == 0 && (c < 0x20 || c > 0x7E)) continue;
        // Closing is tested before opening so that one character can serve as both: the first '"'
        // raises depth to 1 and the second brings it back to 0. In the other order such a quote
        // would never close. With different characters, such as '(' and ')', quotes nest.
        if (c == static_cast<unsigned char>(closeQuote) && depth > 0) {
            --depth;
        } else if (c == static_cast<unsigned char>(openQuote)) {
            ++depth;
        } else if (depth == 0) {
            if (c == ' ' && dropBlanks) continue;
            if (upperCase) c = std::toupper(c);
        }
        // Only kept characters count: with capacity 5, "ABCD" fits and a fifth one gives the
        // error. The rest of the line stays unread in the file, so another call would go on from
        // the middle of it.
        if (static_cast<int>(buffer.size()) >= capacity - 1) return kErrReceiveOverflow;
        buffer.push_back(static_cast<char>(c));
    }
}

int ScanNumber(const std::string& text, size_t& pos, double& value) {
    char digits[20];
    size_t n = 0;
    while (pos < text.size()) {
        char c = text[pos];
        // An exponent letter ends the run, so "1E5" gives 1 and leaves pos on the E. From pos 1,
        // "X12.5Y3" gives 12.5 and pos 5.
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) break;
        if (n < sizeof digits - 1) digits[n++] = c;
        ++pos;
    }
    digits[n] = '\0';
    // strtod converts the longest valid start of the run: "1.5+3" gives 1.5 although pos has
    // passed all five characters. An empty run also gives 0, and only an unmoved pos tells it from
    // a written zero.
    value = n == 0 ? 0.0 : std::strtod(digits, nullptr);
    return kOk;
}

}  // namespace control::pilot
