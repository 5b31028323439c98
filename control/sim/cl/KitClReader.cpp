/*
 * Decodes a binary CL file, held in memory, into one statement per call. Opening a level loads the
 * bytes and runs ClFileHeaderCheck, which sets the dialect, the byte coding and the start
 * position; ClReadStatement then pulls records through Reader into the level's word buffer and
 * turns them into a major word, arguments and a printable text. Position and buffer live in
 * InputFileData and ClReaderState, so a motion record with several points is handed out over
 * several calls. A pending circle can put its own statement ahead of the record that closed it.
 * ClReadSourcePoint takes text lines from the same cursor and keeps the block count in step.
 */
#include "control/sim/cl/KitClReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitClMotion.h"
#include "control/sim/cl/KitInputFiles.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitMath.h"

namespace control::sim {

namespace {

// Signatures are compared with words assembled low byte first, so the last hex pair, 0x44, is the
// first byte in the file, 'D'.
constexpr std::uint32_t kSignatureAscii = 0x4E2F4344u;   // bytes "DC/N"
constexpr std::uint32_t kSignatureEbcdic = 0xC1D7E3C4u;  // the same in EBCDIC
constexpr std::int32_t kCaddsBlock = 512, kFixedBlock = 3228;
// Character counts that follow a field's letter in the CTRLDATA dialect. The exponent is read with
// one character more than its constant, and a mantissa follows a separate sign character.
constexpr std::int32_t kCtrlInt = 10, kCtrlExponent = 4, kCtrlMantissa = 16, kCtrlAlpha = 6;
constexpr std::int32_t kCodeGocir = 9004, kCodeFrom = 9002, kCodeGoto = 9003, kCodeIntol = 6001,
                       kCodeOuttol = 6002, kCodeCutter = 6000, kCodeMultax = 9001, kCodeUnits = 3012;

// One state per input level, indexed by InputLevelIndex, so reading on one level leaves the
// position and buffer of another alone.
ClReaderState gStates[kInputLevels];

// The level's bytes with the reader's state.
struct Reader {
    // The members are references: a Reader can be built anew for each call, and what it moves or
    // sets stays with the level.
    InputLevel& level;
    InputFileData& data;
    ClReaderState& s;

    // A cursor beyond the bytes counts as nothing left; without the test the unsigned subtraction
    // would wrap to a huge size.
    std::size_t Left() const { return data.cursor < data.bytes.size() ? data.bytes.size() - data.cursor : 0; }
    // Copies up to n bytes; the count copied.
    std::size_t Take(std::size_t n, unsigned char* out) {
        // A short read still copies and consumes what is there, then sets ended. Reading exactly
        // up to the last byte does not set it; the next attempt does.
        const std::size_t k = n < Left() ? n : Left();
        if (k > 0) std::memcpy(out, data.bytes.data() + data.cursor, k);
        data.cursor += k;
        if (k < n) s.ended = 1;
        return k;
    }
    void Skip(std::size_t n) {
        const std::size_t k = n < Left() ? n : Left();
        data.cursor += k;
        if (k < n) s.ended = 1;
    }
    int Next() {
        // The end is -1 while bytes come back as 0 to 255, so a 0xFF byte is not mistaken for the
        // end.
        if (Left() == 0) {
            s.ended = 1;
            return -1;
        }
        return static_cast<unsigned char>(data.bytes[data.cursor++]);
    }
    bool Int16(std::int32_t& out) {
        unsigned char b[2];
        if (Take(2, b) < 2) return false;
        // Low byte first and sign-extended: bytes 9C 0C give 0x0C9C, which is 3228. On a short
        // read out keeps its old value.
        out = static_cast<std::int16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool Word(std::uint32_t& out) {
        unsigned char b[4];
        if (Take(4, b) < 4) return false;
        // Assembled by shifts, so the result doesn't depend on the byte order of the machine.
        out = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        return true;
    }

    bool Blocked() const { return s.dialect != kDialectCatia && s.dialect != kDialectCtrlData; }

    // A text field of n characters.
    std::string Chars(std::int32_t n) {
        std::string text;
        for (std::int32_t i = 0; i < n; ++i) {
            const int c = Next();
            if (c < 0) break;
            text += static_cast<char>(c);
        }
        return text;
    }

    // Up to n words of CTRLDATA fields into out; the count filled.
    std::int32_t CtrlWords(std::uint32_t* out, std::int32_t n) {
        std::int32_t filled = 0;
        while (filled < n) {
            const int c = Next();
            if (c < 0) break;
            if (c == '\n' || c == '\r' || c == ';') continue;
            std::uint32_t pair[2] = {0, 0};
            std::int32_t count = 0;
            if (c == 'A') {
                unsigned char bytes[8];
                // Six characters are padded with blanks to eight bytes, which is why RecordText
                // passes over bytes 6 and 7 of each group.
                std::memset(bytes, ' ', sizeof bytes);
                const std::string text = Chars(kCtrlAlpha);
                std::memcpy(bytes, text.data(), text.size());
                for (int w = 0; w < 2; ++w)
                    pair[w] = std::uint32_t(bytes[4 * w]) | std::uint32_t(bytes[4 * w + 1]) << 8 |
                              std::uint32_t(bytes[4 * w + 2]) << 16 | std::uint32_t(bytes[4 * w + 3]) << 24;
                count = 2;
            } else if (c == 'F') {
                const int sign = Next();
                // The digits are a pure fraction: 1250000000000000 becomes 0.125, and an exponent
                // field of +0001 then scales it to about 1.25. A sign character other than '-'
                // counts as plus.
                std::string mantissa = (sign == '-' ? "-0." : "0.") + Chars(kCtrlMantissa);
                double value = std::strtod(mantissa.c_str(), nullptr);
                // The nudge away from zero is applied before the exponent, so it scales with the
                // number.
                value += value < 0 ? -5e-08 : 5e-08;
                const std::string exponent = Chars(kCtrlExponent + 1);
                const long e = std::strtol(exponent.c_str(), nullptr, 10);
                value *= std::pow(10.0, static_cast<double>(e));
                const float real = static_cast<float>(value);
                std::memcpy(&pair[0], &real, sizeof real);
                count = 2;
            } else if (c == 'I') {
                const long value = std::strtol(Chars(kCtrlInt).c_str(), nullptr, 10);
                // An integer after another field takes the second word of a pair.
                if (filled > 0) pair[count++] = 0;
                // The pair 0, value is the form FormatArgs reads as a minor word's code. An
                // integer that opens the call stays a single word, as the sequence, type and
                // subtype words need.
                pair[count++] = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
            } else {
                // An unknown letter consumes one byte, so the search for a field letter resumes at
                // the very next character and may report again.
                KitReportError(MsgText(4, 15));
                continue;
            }
            for (std::int32_t i = 0; i < count && filled < n; ++i) out[filled++] = pair[i];
        }
        return filled;
    }

    // Up to n words into out (null: read and dropped); the count read.
    std::int32_t Words(std::uint32_t* out, std::int32_t n) {
        if (s.dialect == kDialectCtrlData) {
            std::uint32_t scratch[2];
            if (out != nullptr) return CtrlWords(out, n);
            std::int32_t k = 0;
            while (k < n && CtrlWords(scratch, 1) == 1) ++k;
            return k;
        }
        std::int32_t k = 0;
        std::uint32_t w = 0;
        // The byte count is taken before the skip, because Skip moves the cursor. With n 10 and 18
        // bytes left the result is 4 whole words, and all 18 bytes are gone.
        if (out == nullptr) {
            const std::size_t bytes = std::size_t(n) * 4;
            const std::size_t had = Left();
            Skip(bytes);
            return static_cast<std::int32_t>((bytes < had ? bytes : had) / 4);
        }
        while (k < n && Word(w)) out[k++] = w;
        return k;
    }

    // A logical record header: its word count and segment code. false when the bytes ran out.
    bool Header(std::int32_t& n, std::int32_t& segment) {
        segment = 0;
        if (s.dialect == kDialectCatia) {
            std::uint32_t length = 0;
            if (!Word(length)) return false;
            // The eight bytes after the length hold nothing this reader uses. ReadRecord skips
            // eight more behind the record's words, and both skips are needed to land on the next
            // length.
            Skip(8);
            n = static_cast<std::int32_t>(length / 4);
            return !s.ended;
        }
        if (s.dialect == kDialectCtrlData) {
            std::uint32_t field = 0;
            if (CtrlWords(&field, 1) < 1) return false;
            const std::int64_t f = static_cast<std::int32_t>(field);
            // The field holds the number of fields, f. Sequence, type and subtype take one word
            // each and the others two, so 3 + 2 * (f - 3) = 2f - 3: six fields make 9 words. The
            // 64-bit arithmetic and the limits keep a wild count from overflowing or going
            // negative.
            n = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(2 * f - 3, INT32_MAX)));
            return true;
        }
        if (s.blockLeft <= 0) {
            // The padding belongs to the block just finished, so it is skipped here, before the
            // next block's length is read.
            Skip(static_cast<std::size_t>(s.pad));
            std::int32_t length = 0;
            if (!Int16(length)) return false;
            Skip(2);
            // A block's length includes its own four header bytes. A CADDS block is padded to a
            // multiple of 512, so length 700 leaves 324; in the other blocked dialects a length of
            // 3000 leaves 228 up to 3228.
            s.blockLeft = length - 4;
            if (s.dialect == kDialectCadds)
                s.pad = length % kCaddsBlock != 0 ? kCaddsBlock - length % kCaddsBlock : 0;
            else
                s.pad = kFixedBlock - length;
            // Skip takes an unsigned size, so a negative padding from an overlong block would turn
            // into a skip to the end of the file.
            if (s.pad < 0) s.pad = 0;
        }
        std::int32_t length = 0;
        unsigned char field[2];
        if (!Int16(length) || Take(2, field) < 2) return false;
        // The whole record is charged to the block before its words are read. The length includes
        // the four header bytes: 44 means 10 words.
        s.blockLeft -= length;
        n = length > 4 ? (length - 4) / 4 : 0;
        // The segment code steers ReadRecord: 1 makes it fetch the next segment at once, 2 or more
        // marks words that continue the record already in the buffer.
        segment = static_cast<signed char>(field[1]);
        return true;
    }

    // The next word of the record, reading the next header when the segment is used up.
    bool NextWord(std::uint32_t& w) {
        std::int32_t segment = 0;
        // A loop and not a single test, because a header may announce zero words; such segments
        // are passed over until one has words or the bytes run out.
        while (s.segmentLeft <= 0) {
            if (s.ended || !Header(s.segmentLeft, segment)) return false;
        }
        if (Words(&w, 1) < 1) return false;
        --s.segmentLeft;
        return true;
    }

    // Appends n words behind the buffer's words; a record that would not fit is reported and
    // dropped whole (false).
    bool Append(std::int32_t n) {
        // The room is checked before a word is stored. The words of a record too large are still
        // read, so the cursor ends at the next header, and type 0 makes ClReadStatement pass on
        // without a statement.
        if (n > kClBufferWords - s.wordCount) {
            KitReportError(MsgFormatLong(4, 3, s.recordType));
            Words(nullptr, n);
            s.wordCount = s.readIndex = 0;
            s.recordType = 0;
            return false;
        }
        // Words may deliver fewer than n at the end of the file; the count grows by what really
        // arrived.
        s.wordCount += Words(s.words + s.wordCount, n);
        return true;
    }
};

Reader ReaderOf(InputLevel& level) {
    // Both pointers are dereferenced unchecked, so the caller must first know that the level has
    // data and a state.
    return Reader{level, *InputDataOf(level), *ClStateOf(level)};
}

// The rest of a record being consumed: its unread words move to word 5, the n new ones follow.
void Continue(Reader& r, std::int32_t n) {
    ClReaderState& s = r.s;
    // Words 0 to 4 stay, which keeps the subtype in word 0 valid, and points start at word 5. With
    // 245 words and readIndex 244 the one unread word moves to 5 and the new ones start at 6, so a
    // value split between segments is joined again.
    const std::int32_t keep = s.wordCount > s.readIndex ? s.wordCount - s.readIndex : 0;
    if (keep > 0 && s.readIndex != 5) std::memmove(s.words + 5, s.words + s.readIndex, sizeof(std::uint32_t) * keep);
    s.readIndex = 5;
    s.wordCount = 5 + keep;
    r.Append(n);
}

// 0 a record was read, 1 the file ended, 2 it closed a pending circle into the statement.
std::int32_t ReadRecord(Reader& r, KitStatement& statement) {
    ClReaderState& s = r.s;
    std::int32_t n = 0, segment = 0;
    s.segmentLeft = 0;
    if (s.ended || !r.Header(n, segment)) return 1;
    // Tells ClReadStatement that the buffer holds an unhandled record. When a circle closes first,
    // its statement is returned and the next call finds this flag and handles the record without
    // reading another.
    s.pending = 1;
    // A continuation keeps the record type and the point count and is not counted as a record; it
    // has no sequence or type word of its own.
    if (segment >= 2) {
        Continue(r, n);
        return 0;
    }
    s.segmentLeft = n;
    std::uint32_t sequence = 0, type = 0;
    if (!r.NextWord(sequence)) return 1;
    // The counter wraps from 65535 to 0. It is compared with the file's sequence number when a
    // type 1000 record arrives.
    if (++s.recordCounter >= 65536) s.recordCounter = 0;
    s.sequence = static_cast<std::int32_t>(sequence);
    if (!r.NextWord(type)) return 1;
    s.recordType = static_cast<std::int32_t>(type);
    s.wordCount = s.readIndex = 0;
    s.pointCount = 0;
    const std::int32_t rest = s.segmentLeft;
    s.segmentLeft = 0;
    bool kept = r.Append(rest);
    // Further segments of the same record follow at once.
    while (kept && segment == 1 && !s.ended) {
        // The loop goes on while the header just read has code 1. A later segment coded 2 or more
        // is picked up by the next ReadRecord or in the middle of a point by MotionPoint.
        if (!r.Header(n, segment)) break;
        kept = r.Append(n);
    }
    if (s.dialect == kDialectCatia) r.Skip(8);
    if (!kept) return 0;
    const std::int32_t subtype = s.wordCount > 0 ? static_cast<std::int32_t>(s.words[0]) : 0;
    // Type 1000 and type 5000 with subtype 6 leave a pending circle open. A 5000 record of another
    // subtype flushes it as a following motion, and the remaining types flush it as no motion.
    const bool motion = s.recordType == 5000 && subtype != 6;
    const bool other = s.recordType != 1000 && !(s.recordType == 5000 && subtype == 6);
    if ((motion || other) && ClCircleFlush(motion ? 1 : 0, statement) != 0) return 2;
    return 0;
}

std::string RecordText(const ClReaderState& s, std::int32_t from) {
    std::string text;
    for (std::int32_t i = from; i < s.wordCount; ++i) {
        for (int b = 0; b < 4; ++b) {
            // Bytes 6 and 7 of every group of eight are not text.
            if (((i - from) * 4 + b) % 8 >= 6) continue;
            // Bytes are taken from the low end of the word, the order they had in the file. Groups
            // of eight are counted from word from, not from word 0.
            const unsigned char c = static_cast<unsigned char>(s.words[i] >> (8 * b));
            text += s.ibm != 0 ? KitEbcdicToAscii(c) : static_cast<char>(c);
        }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

void AppendNumber(std::string& text, float value) {
    char number[64];
    // The small addition affects the text alone, not the argument. It also makes a tiny negative
    // such as -0.000004 print as 0.0000 and not -0.0000.
    std::snprintf(number, sizeof number, "%6.4f", static_cast<double>(value) + 1e-05);
    text += number;
}

// The arguments of the words from..count, two words each, into the statement and the text.
void FormatArgs(ClReaderState& s, KitStatement& statement, std::int32_t from, std::string& text) {
    if (statement.argCount == 0 && StatementInitArgs(statement) != 0) return;
    KitArgument* numbers = nullptr;
    bool first = true;
    for (std::int32_t i = from; i + 1 < s.wordCount + 1 && i < s.wordCount; i += 2) {
        // A first word of 0 with a nonzero second is a minor word's code: 0, 71 looks up code 71.
        // Otherwise the first word is the number and the second is ignored, so 0, 0 is the value
        // zero. An odd last word is paired with 0 and read as a number.
        const std::uint32_t a = s.words[i], b = i + 1 < s.wordCount ? s.words[i + 1] : 0;
        text += first ? " / " : " , ";
        first = false;
        if (a == 0 && b != 0) {
            const MINOR* minor = GrammarFindMinorByCode(static_cast<std::int32_t>(b));
            if (minor == nullptr) {
                KitReportError(MsgFormatLong(4, 13, static_cast<std::int32_t>(b)));
                continue;
            }
            text += minor->word;
            StatementUseArgument(minor, statement);
        } else {
            const float value = ClWordToReal(a, s.ibm);
            AppendNumber(text, value);
            numbers = StatementAddValue(numbers, statement, value);
        }
    }
    s.readIndex = s.wordCount;
}

// The statement's major word and link; its text kept at the level and in the record store.
void Finish(InputLevel& level, const std::string& text, bool link) {
    // The text is cut to the level's buffer, and the record store receives this cut copy.
    std::snprintf(level.text, sizeof level.text, "%s", text.c_str());
    if (!link) return;
    const std::int32_t offset = StoreAddText(level.text);
    putlien(KitInputLevel, offset);
}

bool UseMajor(KitStatement& statement, std::int32_t code) {
    statement.major = GrammarFindMajorByCode(code);
    return statement.major != nullptr;
}

// The next point of a motion record as a GOTO statement; false when the record has none left.
bool MotionPoint(Reader& r, KitStatement& statement, std::int32_t subtype) {
    ClReaderState& s = r.s;
    // The first point starts behind the five leading words; later calls go on from where readIndex
    // was left.
    if (s.pointCount == 0) s.readIndex = 5;
    const std::int32_t values = s.multiAxis != 0 ? 6 : 3;
    // A value takes two words, so fewer than two unread words means no further point. With three
    // values and 17 words, points start at words 5 and 11, and the third call returns false.
    if (s.readIndex > s.wordCount - 2) return false;
    UseMajor(statement, kCodeGoto);
    std::string text = s.pointCount == 0 ? (subtype == 5 ? "GOTO / " : "CONT / ") : "       ";
    if (statement.major != nullptr) StatementInitArgs(statement);
    KitArgument* numbers = nullptr;
    for (std::int32_t v = 0; v < values; ++v) {
        if (s.readIndex > s.wordCount - 2) {
            // The point goes on in the record's next segment, when one follows.
            const std::size_t cursor = r.data.cursor;
            const ClReaderState saved = s;
            std::int32_t n = 0, segment = 0;
            if (!s.ended && r.Header(n, segment) && segment >= 2) {
                Continue(r, n);
            } else {
                r.data.cursor = cursor;
                s = saved;
            }
            // Without a continuation the point ends here and is returned with the values read so
            // far.
            if (s.readIndex > s.wordCount - 2) break;
        }
        const float value = ClWordToReal(s.words[s.readIndex], s.ibm);
        s.readIndex += 2;
        if (v > 0) text += " , ";
        AppendNumber(text, value);
        if (statement.major != nullptr) numbers = StatementAddValue(numbers, statement, value);
    }
    ++s.pointCount;
    // While a circle is pending its points still set the level's text, but they get no entry in
    // the record store.
    Finish(r.level, text, ClCirclePending() == 0);
    return true;
}

// A circle still pending when its CL file ends closes there; the file then reads as ended.
std::int32_t CloseCircleAtEnd(ClReaderState& s, KitStatement& statement) {
    const std::int32_t closed = ClCircleCloseAtEnd(statement);
    if (closed != 0) {
        // The circle's statement goes out first. With ended set, nothing pending and the buffer
        // used up, the next call reads no record and reports the end.
        s.ended = 1;
        s.pending = 0;
        s.readIndex = s.wordCount;
    }
    return closed;
}

}  // namespace

ClReaderState* ClStateOf(const InputLevel& level) {
    const std::int32_t index = InputLevelIndex(level);
    return index >= 0 ? &gStates[index] : nullptr;
}

std::int32_t ClCircleCloseAtEnd(KitStatement& statement) {
    if (ClCirclePending() == 0) return 0;
    // The flush is first tried as if a motion followed; if that closes nothing and the circle is
    // still pending, it is tried once more as if none did.
    std::int32_t closed = ClCircleFlush(1, statement);
    if (closed == 0 && ClCirclePending() != 0) closed = ClCircleFlush(0, statement);
    return closed;
}

float ClWordToReal(std::uint32_t word, std::int32_t ibm) {
    if (ibm == 0) {
        float value = 0;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
    if ((word >> 16) == 0) return 0.0f;
    const std::int32_t exponent = static_cast<std::int32_t>((word >> 24) & 0x7F);
    if (exponent < 34) return 0.0f;
    // Base-16 form: 0x41140000 has exponent 65 and fraction 0x140000 / 2^24 = 0.078125, and
    // 0.078125 * 16 = 1.25. The top bit is the sign. Exponents below 34 were already returned as
    // 0, since 16^-30 is about 7.5e-37, near the bottom of the float range.
    const double fraction = static_cast<double>(word & 0xFFFFFF) / 16777216.0;
    const double value = fraction * std::pow(16.0, exponent - 64);
    return static_cast<float>((word & 0x80000000u) != 0 ? -value : value);
}

std::int32_t ClReadSourcePoint(float point[3]) {
    if (KitInputLevel < 0 || KitInputLevel >= kInputLevels) return 0;
    InputLevel& level = KitInputLevels[KitInputLevel];
    InputFileData* data = level.kind != kInputMacro && level.file != nullptr ? InputDataOf(level) : nullptr;
    if (data == nullptr) return 0;
    const std::string& bytes = data->bytes;
    const std::size_t start = std::min(data->cursor, bytes.size());
    // The bytes this line may use: to the file's end, to a program's end limit, and in a blocked
    // CL file to the end of the block, whose bytes left then drop by what the line took.
    std::size_t limit = bytes.size();
    ClReaderState* blocked = level.kind == kInputClFile ? ClStateOf(level) : nullptr;
    // CATIA and CTRLDATA have no blocks, so their lines are bounded by the file alone and no block
    // count is adjusted.
    if (blocked != nullptr && (blocked->dialect == kDialectCatia || blocked->dialect == kDialectCtrlData)) blocked = nullptr;
    if (blocked != nullptr) limit = std::min(limit, start + static_cast<std::size_t>(std::max(0, blocked->blockLeft)));
    if (level.kind == kInputNcTape && level.endLimit >= 0) limit = std::min(limit, static_cast<std::size_t>(level.endLimit));
    if (start >= limit) {
        KitReportError(MsgText(3, 14));
        return 0;
    }
    std::string line;
    bool tooLong = false;
    std::size_t at = start;
    for (;;) {
        // One character is kept free for the closing zero. An overlong line is still scanned to
        // its newline, so that consuming it removes the whole line.
        for (; at < limit && bytes[at] != '\n'; ++at) {
            if (line.size() + 1 < static_cast<std::size_t>(kStatementTextSize))
                line += bytes[at];
            else
                tooLong = true;
        }
        if (at < limit) ++at;
        const std::size_t dollar = line.find('$');
        if (tooLong || dollar == std::string::npos) break;
        // A '$' drops the rest of its line and joins the next one: "1.0, 2.0,$ note" followed by
        // "3.0" gives "1.0, 2.0,3.0".
        line.erase(dollar);
        if (at >= limit) break;
    }
    auto consume = [&] {
        data->cursor = at;
        // Cursor and block count must move together, or Header would look for the next block at
        // the wrong byte.
        if (blocked != nullptr) blocked->blockLeft -= static_cast<std::int32_t>(at - start);
    };
    if (tooLong) {
        KitReportError(MsgText(3, 12));
        consume();
        return 0;
    }
    char text[kStatementTextSize];
    std::snprintf(text, sizeof text, "%s", line.c_str());
    int pos = 0;
    float values[3];
    for (float& v : values) {
        if (KitParseNumberField(text, pos, ',', v) != 0) {
            KitReportError(MsgText(3, 14));
            // Unlike an overlong line, a line that fails to parse is not consumed, and point is
            // left unchanged.
            return 0;
        }
    }
    consume();
    std::memcpy(point, values, sizeof values);
    return 1;
}

void ClFileHeaderCheck(InputLevel& level) {
    ClReaderState* s = ClStateOf(level);
    InputFileData* data = InputDataOf(level);
    if (s == nullptr || data == nullptr) return;
    *s = ClReaderState{};
    s->dialect = ClDialect();
    if (s->dialect < kDialectCadds || s->dialect > kDialectCtrlData) s->dialect = kDialectIbm;
    // ReadRecord increments before use, so the first record counts as 1 in CTRLDATA and as 0 in
    // the other dialects.
    s->recordCounter = s->dialect == kDialectCtrlData ? 0 : -1;
    const std::string& b = data->bytes;
    auto at = [&b](std::size_t offset, std::uint32_t& out) {
        if (b.size() < offset + 4) return false;
        out = std::uint32_t(static_cast<unsigned char>(b[offset])) |
              std::uint32_t(static_cast<unsigned char>(b[offset + 1])) << 8 |
              std::uint32_t(static_cast<unsigned char>(b[offset + 2])) << 16 |
              std::uint32_t(static_cast<unsigned char>(b[offset + 3])) << 24;
        return true;
    };
    std::uint32_t signature = 0;
    switch (s->dialect) {
    case kDialectCtrlData:
        if (b.compare(0, 11, ";I10F416A6;") == 0)
            data->cursor = 11;
        else
            KitReportError(MsgText(4, 14));
        break;
    case kDialectCatia:
        // The signature is the type word of the first record: 408 plus 12 header bytes plus the
        // 4-byte sequence is 424. Reading therefore starts at 408, and that record passes through
        // the normal path.
        if (at(424, signature) && signature == kSignatureAscii)
            data->cursor = 408;
        else
            KitReportError(MsgText(4, 1));
        break;
    default:
        // Offset 12 is again the first record's type word, after 4 bytes of block header, 4 of
        // record header and 4 of sequence. The EBCDIC form also switches numbers to base 16 and
        // text to conversion.
        if (at(12, signature) && signature == kSignatureEbcdic)
            s->ibm = 1;
        else if (!(at(12, signature) && signature == kSignatureAscii))
            KitReportError(MsgText(4, 2));
        data->cursor = 0;
        break;
    }
}

std::int32_t ClReadStatement(InputLevel& level, KitStatement& statement) {
    ClReaderState* state = ClStateOf(level);
    if (state == nullptr || InputDataOf(level) == nullptr) return 1;
    Reader r = ReaderOf(level);
    ClReaderState& s = *state;
    // Records that make no statement are read on; every pass consumes bytes, so this ends.
    for (;;) {
        // A new record is read when none is waiting and fewer than two words are unread; otherwise
        // the buffered record continues, for example with its next point.
        if (s.pending == 0 && s.readIndex > s.wordCount - 2) {
            const std::int32_t got = ReadRecord(r, statement);
            if (got == 1) return CloseCircleAtEnd(s, statement) != 0 ? 0 : 1;
            if (got == 2) return 0;
        }
        s.pending = 0;
        const std::int32_t subtype = s.wordCount > 0 ? static_cast<std::int32_t>(s.words[0]) : 0;
        const std::int32_t type = s.recordType;
        std::string text;
        auto consume = [&s] { s.readIndex = s.wordCount; };
        switch (type) {
        case 1000:
            // A gap in the numbering is reported, and reading goes on.
            if (s.sequence != s.recordCounter) {
                char t[kKitMessageSize];
                std::snprintf(t, sizeof t, "%s %d %d", MsgText(4, 5), s.sequence, s.recordCounter);
                KitReportError(t);
            }
            consume();
            continue;
        case 2000:
            if (!UseMajor(statement, subtype)) {
                KitReportError(MsgFormatLong(4, 12, subtype));
                consume();
                continue;
            }
            text = statement.major->word;
            // Words of the text class take the record's characters as their name and get no
            // argument list.
            if ((statement.major->wordClass & kClassText) != 0) {
                const std::string words = RecordText(s, 1);
                text += " " + words;
                std::snprintf(statement.name, sizeof statement.name, "%s", words.c_str());
            } else {
                FormatArgs(s, statement, 1, text);
            }
            consume();
            Finish(level, text, true);
            return 0;
        case 3000:
            // The count is tested before word 4 is touched. The argument pairs of this record
            // start at word 11.
            if (subtype == 2 && s.wordCount > 4 && s.words[4] == 4 && UseMajor(statement, kCodeGocir)) {
                text = statement.major->word;
                FormatArgs(s, statement, 11, text);
            } else {
                KitReportError(MsgFormatLong(4, 8, subtype));
            }
            consume();
            Finish(level, text, true);
            return 0;
        case 5000:
            if (subtype == 3) {
                if (UseMajor(statement, kCodeFrom)) {
                    text = statement.major->word;
                    FormatArgs(s, statement, 5, text);
                }
                consume();
                Finish(level, text, true);
                return 0;
            }
            if (subtype == 5 || subtype == 6) {
                // One point is returned per call, and the unread words bring later calls back to
                // this case.
                if (MotionPoint(r, statement, subtype)) return 0;
                consume();
                continue;
            }
            KitReportError(MsgFormatLong(4, 9, subtype));
            consume();
            Finish(level, text, true);
            return 0;
        case 6000: {
            const std::int32_t code = subtype == 4 ? kCodeIntol : subtype == 5 ? kCodeOuttol : subtype == 6 ? kCodeCutter : 0;
            if (code != 0 && UseMajor(statement, code)) {
                text = statement.major->word;
                FormatArgs(s, statement, 1, text);
            } else if (subtype != 1) {
                KitReportError(MsgFormatLong(4, 7, subtype));
            }
            consume();
            Finish(level, text, true);
            return 0;
        }
        case 9000:
            if (subtype == 2) {
                // From here on MotionPoint takes six values per point instead of three.
                s.multiAxis = 1;
                if (UseMajor(statement, kCodeMultax) && StatementInitArgs(statement) == 0) {
                    const MINOR* on = GrammarFindMinorByCode(71);
                    StatementUseArgument(on, statement);
                    text = std::string(statement.major->word) + " / " + (on != nullptr ? on->word : "");
                }
            } else if (subtype == 9 && UseMajor(statement, kCodeUnits)) {
                text = statement.major->word;
                FormatArgs(s, statement, 1, text);
            } else {
                KitReportError(MsgFormatLong(4, 6, subtype));
            }
            consume();
            Finish(level, text, true);
            return 0;
        // A pending circle is returned as a statement first, and the end is then reported by the
        // following call.
        case 14000: consume(); return CloseCircleAtEnd(s, statement) != 0 ? 0 : 1;
        // Type 0 is also what Append leaves behind after dropping a record that did not fit.
        case 0:
        case 10000:
        case 13000:
        case 28000:
        case 29000: consume(); continue;
        default:
            // The first record carries the file's signature as its type, so these two values are
            // passed over without a report.
            if (static_cast<std::uint32_t>(type) != kSignatureAscii && static_cast<std::uint32_t>(type) != kSignatureEbcdic)
                KitReportError(MsgFormatLong(4, 3, type));
            consume();
            continue;
        }
    }
}

InputReader ClFileReader() {
    InputReader reader;
    reader.opened = [](InputLevel& level) {
        // The bytes must be loaded before the check, which looks for the signature in them and
        // sets the cursor.
        InputDataLoad(level);
        ClFileHeaderCheck(level);
    };
    reader.closed = [](InputLevel& level) { InputDataRelease(level); };
    reader.readStatement = &ClReadStatement;
    return reader;
}

}  // namespace control::sim
