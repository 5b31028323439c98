/*
 * Stores and edits lines of text by appending and repointing instead of changing bytes in place.
 * An edit builds the new line as a std::string, passes it to GxTextAddLine and then adjusts the
 * line table, so an edit never overwrites stored text and an old offset can be put back when a
 * later step fails. Adding a line may move the byte store, so a pointer from GxTextRawLine or
 * GxTextGetLine holds only until the next add.
 */
#include "control/sim/render/KitText.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "control/sim/render/KitWindow.h"

namespace control::sim {

// Whatever the block held before is dropped. Returns 1 when the name cannot be allocated; the flag
// is then set but hasName stays false.
std::int32_t GxTextBlockInit(GxTextBlock& block, const char* name, std::uint8_t flag) {
    block = GxTextBlock{};
    block.flag = flag;
    if (name != nullptr) {
        try {
            block.name = name;
        } catch (const std::bad_alloc&) {
            return 1;
        }
        block.hasName = true;
    }
    return 0;
}

// used and lineCount advance only after both growth steps have succeeded, so a failed call leaves
// the lines as they were. text must not point into block.data, which may move before the copy.
std::int32_t GxTextAddLine(GxTextBlock& block, const char* text, std::int32_t length) {
    if (length < 0) length = 0;
    try {
        const std::int64_t need = std::int64_t(block.used) + length + 1;
        // The comparison is >= so a spare byte always remains: 4999 characters in an empty block
        // need 5000 bytes, and the store grows to 10000.
        if (need >= static_cast<std::int64_t>(block.data.size())) {
            std::int64_t cap = block.data.empty() ? kTextDataStep : static_cast<std::int64_t>(block.data.size());
            while (need >= cap) cap += kTextDataStep;
            // Offsets and used are 32-bit, which bounds the store.
            if (cap > INT32_MAX) return -1;
            block.data.resize(static_cast<std::size_t>(cap));
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    try {
        if (block.lineCount >= static_cast<std::int32_t>(block.lines.size()))
            block.lines.resize(block.lines.size() + kTextLineStep);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    const std::int32_t offset = block.used;
    block.lines[static_cast<std::size_t>(block.lineCount++)] = offset;
    char* dst = block.data.data() + offset;
    if (text != nullptr) {
        std::memcpy(dst, text, static_cast<std::size_t>(length));
        dst[length] = '\0';
    } else {
        // used still advances by length + 1, so a null text reserves that room and reads as an
        // empty line.
        dst[0] = '\0';
    }
    block.used += length + 1;
    return offset;
}

const char* GxTextRawLine(const GxTextBlock& block, std::int32_t line) {
    if (line < 0 || line >= block.lineCount) return nullptr;
    return block.data.data() + block.lines[static_cast<std::size_t>(line)];
}

const char* GxTextGetLine(const GxTextBlock* block, std::int32_t line, std::int32_t* colour) {
    // Set before the checks, so the caller has a colour even when the answer is null.
    if (colour != nullptr) *colour = KitWidgetColours.text;
    if (block == nullptr) return nullptr;
    const char* s = GxTextRawLine(*block, line);
    if (s == nullptr) return nullptr;
    if (*s == '\1') {
        const char* end = std::strchr(s, '\2');
        // Without a closing \2 the whole rest of the line is hidden and the result is an empty
        // string.
        s = end != nullptr ? end + 1 : s + std::strlen(s);
    }
    if (*s >= '\3' && *s <= '\6') {
        if (colour != nullptr) {
            switch (*s) {
            case '\3': *colour = KitWidgetColours.text; break;
            case '\4': *colour = KitWidgetColours.light; break;
            case '\5': *colour = KitWidgetColours.mark; break;
            default: *colour = KitWidgetColours.background; break;
            }
        }
        ++s;
    }
    return s;
}

void GxTextBlockFree(GxTextBlock& block) { block = GxTextBlock{}; }

namespace {

// Replaces the table entry of a line by a freshly added text; the block is unchanged on failure.
bool ReplaceLine(GxTextBlock& block, std::int32_t line, const std::string& text) {
    const std::int32_t count = block.lineCount;
    const std::int32_t offset = GxTextAddLine(block, text.data(), static_cast<std::int32_t>(text.size()));
    if (offset < 0) return false;
    // GxTextAddLine has also appended a table entry; restoring the count drops it, and its offset
    // goes to the edited line instead.
    block.lineCount = count;
    block.lines[static_cast<std::size_t>(line)] = offset;
    return true;
}

// Adds a text as a new line right after `line`.
bool InsertLineAfter(GxTextBlock& block, std::int32_t line, const std::string& text) {
    const std::int32_t offset = GxTextAddLine(block, text.data(), static_cast<std::int32_t>(text.size()));
    if (offset < 0) return false;
    auto first = block.lines.begin() + line + 1;
    std::rotate(first, block.lines.begin() + block.lineCount - 1, block.lines.begin() + block.lineCount);
    return true;
}

// A negative column or one past the text gives the end: for a three-character line both -1 and 9
// become 3.
std::int32_t Clamp(std::int32_t column, const char* s) {
    const auto len = static_cast<std::int32_t>(std::strlen(s));
    return column < 0 || column > len ? len : column;
}

}  // namespace

std::int32_t GxTextLineLayout(GxTextBlock& block, std::int32_t line0, std::int32_t col0,
                              std::int32_t line1, std::int32_t col1) {
    if (line1 < line0 || (line1 == line0 && col1 < col0)) {
        std::swap(line0, line1);
        std::swap(col0, col1);
    }
    const char* first = GxTextRawLine(block, line0);
    const char* last = GxTextRawLine(block, line1);
    if (first == nullptr || last == nullptr) return 0;
    const std::string joined = std::string(first, static_cast<std::size_t>(Clamp(col0, first))) +
                               std::string(last + Clamp(col1, last));
    if (!ReplaceLine(block, line0, joined)) return 0;
    if (line1 == line0) return 0;
    // Drops the entries after line0 up to and including line1, then pads the table so its capacity
    // stays the same. With line0 1 and line1 3, entries 2 and 3 go and the count falls by 2.
    block.lines.erase(block.lines.begin() + line0 + 1, block.lines.begin() + line1 + 1);
    block.lines.resize(block.lines.size() + static_cast<std::size_t>(line1 - line0));
    block.lineCount -= line1 - line0;
    return 1;
}

std::int32_t GxTextInsert(GxTextBlock& block, std::int32_t line, std::int32_t column,
                          const char* text, std::int32_t length) {
    const char* s = GxTextRawLine(block, line);
    if (s == nullptr) return -3;
    const std::string old(s);
    const auto at = static_cast<std::size_t>(Clamp(column, s));
    if (text == nullptr) {
        const std::string tail = old.substr(at);
        // The old text stays in the store, so putting this offset back undoes the first half of a
        // split whose second half failed.
        const std::int32_t saved = block.lines[static_cast<std::size_t>(line)];
        if (!ReplaceLine(block, line, old.substr(0, at))) return -1;
        if (!InsertLineAfter(block, line, tail)) {
            block.lines[static_cast<std::size_t>(line)] = saved;
            return -2;
        }
        return 0;
    }
    const std::string joined = old.substr(0, at) + std::string(text, static_cast<std::size_t>(std::max(length, 0))) +
                               old.substr(at);
    return ReplaceLine(block, line, joined) ? 0 : -1;
}

// Text right of the column ends up behind the last piece: "ab\0cd" put into "XY" at column 1 gives
// "XabY", is split into "Xab" and "Y", and ends as "Xab" and "cdY". When a step fails, the pieces
// already placed stay.
std::int32_t GxTextAppend(GxTextBlock& block, std::int32_t line, std::int32_t column,
                          const char* pieces, std::int32_t totalLength) {
    if (GxTextRawLine(block, line) == nullptr || pieces == nullptr) return -3;
    std::int32_t col = Clamp(column, GxTextRawLine(block, line));
    std::int32_t pos = 0;
    bool firstPiece = true;
    while (pos < totalLength) {
        const char* piece = pieces + pos;
        // Bounded by totalLength, so the last piece needs no terminator; if it has one that is
        // counted, no extra line follows.
        const auto len = static_cast<std::int32_t>(strnlen(piece, static_cast<std::size_t>(totalLength - pos)));
        if (!firstPiece) {
            // The line ends after what was inserted so far; the piece starts the next one.
            if (GxTextInsert(block, line, col, nullptr, 0) != 0) return -1;
            ++line;
            col = 0;
        }
        if (GxTextInsert(block, line, col, piece, len) != 0) return -1;
        col += len;
        pos += len + 1;
        firstPiece = false;
    }
    return 0;
}

}  // namespace control::sim
