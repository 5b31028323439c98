#pragma once
// The one reading of a line of an ISO program into words, numbers and remarks, shared by the
// readers of ISO programs (the converter reads its lines with it; the simulation kit, whose
// words come from its control file, takes its remark and number rules). "(" opens a remark
// that runs to its matching ")", ";" one that runs to the end of the line. Header only: the
// kit does not link the machine-control core.
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Splits a line read without blanks and upper-cased outside its remarks, from `from`: words,
// remarks, and at most one token that runs to the end of the line (an open remark, a ";"
// remark or the rest that is no word). A decimal comma of a number is read as its point
// ("X1,5" is X1.5): the line's byte is made a point. Number texts longer than `maxNumber` are
// read on their first `maxNumber` characters. `isWordLetter(c)` tells a word's letter,
// `isNumberChar(c)` a character of a number text, `parse(first, last, value, stop)` reads a
// number (false when it holds none). Returns whether a comma was made a point.
template <class IsWordLetter, class IsNumberChar, class Parse>
bool IsoTokenizeLine(char* s, size_t from, size_t len, size_t maxNumber, std::vector<IsoLineToken>& out,
                     IsWordLetter isWordLetter, IsNumberChar isNumberChar, Parse parse) {
    out.clear();
    bool comma = false;
    size_t i = from;
    while (i < len) {
        const char c = s[i];
        IsoLineToken t;
        t.from = uint32_t(i);
        if (c == '(') {
            bool open;
            i = IsoRemarkEnd(s, i, len, open);
            t.kind = open ? IsoLineToken::kOpenRemark : IsoLineToken::kRemark;
            t.to = t.number = uint32_t(i);
            out.push_back(t);
            continue;
        }
        if (IsoLineRemark(c) || c == '%' || !isWordLetter(c)) {
            t.kind = IsoLineRemark(c) ? IsoLineToken::kLineRemark : IsoLineToken::kRest;
            t.letter = c;
            t.to = t.number = uint32_t(len);
            out.push_back(t);
            break;
        }
        t.letter = c;
        t.number = uint32_t(++i);
        bool digit = false;
        for (; i < len && isNumberChar(s[i]); ++i) {
            if (s[i] == ',') {
                s[i] = '.';
                comma = true;
            }
            digit = digit || IsoDigit(s[i]);
        }
        t.to = uint32_t(i);
        const char* first = s + t.number;
        const char* last = s + (i - t.number > maxNumber ? t.number + maxNumber : i);
        const char* stop = first;
        t.has = parse(first, last, t.value, &stop);
        if (!t.has) t.value = 0;
        t.plain = !digit || (t.has && stop == last);
        out.push_back(t);
    }
    return comma;
}

}  // namespace control
