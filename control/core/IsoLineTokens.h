#pragma once
// The one reading of a line of an ISO program into words, numbers and remarks, shared by the
// readers of ISO programs (the converter reads its lines with it; the simulation kit, whose
// words come from its control file, takes its remark and number rules). "(" opens a remark
// that runs to its matching ")", ";" one that runs to the end of the line. Header only: the
// kit does not link the machine-control core.
#include <cstddef>
#include <cstdint>

#include "control/core/IsoNumberForm.h"

namespace control {

// ";": a remark from here to the end of the line.
inline bool IsoLineRemark(char c) { return c == ';'; }

// Where a remark opened by "(" at `i` ends: past its matching ")" (nesting counted), or `len`
// with `open` set when the line leaves it open.
inline size_t IsoRemarkEnd(const char* s, size_t i, size_t len, bool& open) {
    int depth = 0;
    for (; i < len; ++i) {
        if (s[i] == '(') ++depth;
        else if (s[i] == ')' && --depth == 0) {
            open = false;
            return i + 1;
        }
    }
    open = true;
    return len;
}

struct IsoLineToken {
    enum Kind : uint8_t {
        kWord,        // a letter and its number text
        kRemark,      // "(...)" closed on the line
        kOpenRemark,  // "(..." left open: the rest of the line
        kLineRemark,  // ";...": the rest of the line
        kRest,        // a character that is no word: the rest of the line is one text
    };
    Kind kind = kWord;
    char letter = 0;
    bool has = false;    // the number text holds a number
    bool plain = true;   // the number text is a plain decimal (or holds no digit at all)
    uint32_t from = 0;   // where the token starts (the word's letter)
    uint32_t number = 0; // where its number text starts
    uint32_t to = 0;     // where it ends
    int rank = 0;        // free for the reader (the converter's order of execution)
    double value = 0;
};

// Splits a line read without blanks and upper-cased outside its remarks, from `from`, into
// out[0 ..] (room for one token per character of the line and one more): words, remarks, and
// at most one token that runs to the end of the line (an open remark, a ";" remark or the rest
// that is no word). Returns the count. A decimal comma of a number is read as its point
// ("X1,5" is X1.5): the line's byte is made a point, after `beforeComma()` was called once.
// Number texts longer than `maxNumber` are read on their first `maxNumber` characters.
// `isWordLetter(c)` tells a word's letter, `isNumberChar(c)` a character of a number text,
// `parse(first, last, value, stop)` reads a number (false when it holds none);
// `onToken(index)` sees each token once it is read.
template <class IsWordLetter, class IsNumberChar, class Parse, class BeforeComma, class OnToken>
size_t IsoTokenizeLine(char* s, size_t from, size_t len, size_t maxNumber, IsoLineToken* out,
                       IsWordLetter isWordLetter, IsNumberChar isNumberChar, Parse parse,
                       BeforeComma beforeComma, OnToken onToken) {
    size_t n = 0;
    bool comma = false;
    size_t i = from;
    while (i < len) {
        const char c = s[i];
        IsoLineToken& t = out[n++];
        t.from = uint32_t(i);
        t.letter = c;
        t.has = false;
        t.plain = true;
        t.value = 0;
        if (c == '(') {
            bool open;
            i = IsoRemarkEnd(s, i, len, open);
            t.kind = open ? IsoLineToken::kOpenRemark : IsoLineToken::kRemark;
            t.to = t.number = uint32_t(i);
            onToken(n - 1);
            continue;
        }
        if (IsoLineRemark(c) || c == '%' || !isWordLetter(c)) {
            t.kind = IsoLineRemark(c) ? IsoLineToken::kLineRemark : IsoLineToken::kRest;
            t.to = t.number = uint32_t(len);
            onToken(n - 1);
            break;
        }
        t.kind = IsoLineToken::kWord;
        const size_t number = ++i;
        t.number = uint32_t(number);
        // The number as a plain decimal reads it; what follows in its text, when anything does,
        // is a decimal comma, or makes it no plain decimal.
        const char* const first = s + number;
        const char* stop = first;
        t.has = parse(first, s + (len - number > maxNumber ? number + maxNumber : len), t.value, &stop);
        i = size_t(stop - s);
        if (i < len && isNumberChar(s[i])) {
            size_t end = number;
            bool digit = false, commas = false;
            for (; end < len && isNumberChar(s[end]); ++end) {
                digit = digit || IsoDigit(s[end]);
                if (s[end] != ',') continue;
                if (!comma) beforeComma();
                comma = commas = true;
                s[end] = '.';
            }
            const char* const last = s + (end - number > maxNumber ? number + maxNumber : end);
            if (commas) t.has = parse(first, last, t.value, &stop);
            t.plain = !digit || (t.has && stop == last);
            i = end;
        }
        if (!t.has) t.value = 0;
        t.to = uint32_t(i);
        onToken(n - 1);
    }
    return n;
}

}  // namespace control
