#pragma once
// Builds CL record files of the blocked dialects (a block header, then records of a 4-byte
// header, a sequence number, a type and the record's words) for the reader's tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace control::sim::testing {

inline std::uint32_t RealWord(float value) {
    std::uint32_t w = 0;
    std::memcpy(&w, &value, sizeof w);
    return w;
}

// A number argument: the real in the first word, the second ignored.
inline void AddNumber(std::vector<std::uint32_t>& words, float value) {
    words.push_back(RealWord(value));
    words.push_back(0);
}

// Text six characters to every eight bytes.
inline void AddText(std::vector<std::uint32_t>& words, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); i += 6) {
        unsigned char b[8];
        std::memset(b, ' ', sizeof b);
        std::memcpy(b, text.data() + i, std::min<std::size_t>(6, text.size() - i));
        for (int w = 0; w < 2; ++w)
            words.push_back(std::uint32_t(b[4 * w]) | std::uint32_t(b[4 * w + 1]) << 8 | std::uint32_t(b[4 * w + 2]) << 16 |
                            std::uint32_t(b[4 * w + 3]) << 24);
    }
}

class ClFileBuilder {
public:
    static constexpr std::uint32_t kSignature = 0x4E2F4344u;  // "DC/N"

    // One record: its header, sequence number, type, then the words (subtype first).
    ClFileBuilder& Record(std::int32_t type, const std::vector<std::uint32_t>& words, std::int32_t segment = 0) {
        std::string r;
        const std::int32_t length = 4 + 4 * static_cast<std::int32_t>(2 + words.size());
        Short(r, length);
        r += '\0';
        r += static_cast<char>(segment);
        Word(r, static_cast<std::uint32_t>(sequence_++));
        Word(r, static_cast<std::uint32_t>(type));
        for (const std::uint32_t w : words) Word(r, w);
        records_.push_back(r);
        return *this;
    }
    // The first record, whose type word at offset 12 is the file's signature.
    ClFileBuilder& Signature(std::uint32_t signature = kSignature) { return Record(static_cast<std::int32_t>(signature), {}); }
    ClFileBuilder& End() { return Record(14000, {0}); }

    // The records so far as one block, followed by pad bytes; the records are then cleared.
    ClFileBuilder& Block(std::int32_t pad, char padByte = '\xEE') {
        std::string body;
        for (const std::string& r : records_) body += r;
        records_.clear();
        Short(bytes_, static_cast<std::int32_t>(body.size()) + 4);
        bytes_ += std::string(2, '\0');
        bytes_ += body;
        bytes_ += std::string(static_cast<std::size_t>(pad), padByte);
        return *this;
    }
    // A block of the fixed size of the IBM, PTC and GOELAN dialects.
    std::string Fixed() {
        std::string body;
        for (const std::string& r : records_) body += r;
        const std::int32_t pad = 3228 - static_cast<std::int32_t>(body.size() + 4);
        Block(pad > 0 ? pad : 0);
        return bytes_;
    }
    std::string Bytes() const { return bytes_; }

    static void Short(std::string& out, std::int32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    }
    static void Word(std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    }

private:
    std::vector<std::string> records_;
    std::string bytes_;
    std::int32_t sequence_ = 0;
};

}  // namespace control::sim::testing
