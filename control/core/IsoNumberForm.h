#pragma once
// How the readers of ISO programs (the converter and the simulation kit) tell a number written
// as a plain decimal from one that goes on as none does, and the dwell both remark as long.
// Header only: the kit does not link the machine-control core.

namespace control {

// A dwell longer than this (seconds) is remarked: its P is most likely in milliseconds.
inline constexpr double kIsoLongDwellSeconds = 60.0;

inline bool IsoDigit(char c) { return c >= '0' && c <= '9'; }

// Inside a word blanks and TABs part nothing: after its letter, after its sign and between its
// digits ("X 5", "X\t5", "X- 5" and "X1 0" are whole words, X5, X5, X-5 and X10).
constexpr bool IsoWordBlank(char c) { return c == ' ' || c == '\t'; }

// A byte no word may hold: a control byte other than the blank and the TAB (NUL among them),
// DEL and the bytes past ASCII. One inside a word (between its letter and its last digit)
// refuses the line: dropped, it would make another number, or cut the word in two.
constexpr bool IsoWordForbidden(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b >= 0x7F;
}

// A plain decimal: digits with at most one point, written "." or "," ("X1,5" is X1.5).
inline bool IsoDecimalPoint(char c) { return c == '.' || c == ','; }

// Where the text from p on ends when the number read just before p goes on as no plain decimal
// does: an exponent ("e-17", also past digits the reader left unread) or a second point ("."
// or ",") with its digits; p itself when it does not. The text ends at end. Read as its text
// up to p, such a number would be another value. (A reader whose dialect has E as an address
// letter of its own reads "X10E5" as X10 and E5: it asks this only where no word starts.)
template <class Index>
inline Index IsoNotPlainTail(const char* text, Index p, Index end) {
    Index q = p;
    while (q < end && IsoDigit(text[q])) ++q;
    if (q < end && (text[q] == 'e' || text[q] == 'E')) {
        ++q;
        if (q < end && (text[q] == '+' || text[q] == '-')) ++q;
        if (q >= end || !IsoDigit(text[q])) return p;
    } else if (q == p && q < end && IsoDecimalPoint(text[q])) {
        ++q;
    } else {
        return p;
    }
    while (q < end && (IsoDigit(text[q]) || IsoDecimalPoint(text[q]))) ++q;
    return q;
}

}  // namespace control
