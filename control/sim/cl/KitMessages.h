#pragma once
// The kit's texts, addressed by a pair (group, number), in French and English; the formatting
// helpers that join a text with a value in the one shared message buffer; and the kit's three
// ways of reporting trouble. Nothing here ends the process.
#include <cstdint>

namespace control::sim {

struct KitMessage {
    std::int32_t group;
    std::int32_t number;
    const char* french;
    const char* english;  // null where the kit has no English text
};

// 1 = French (what the kit shows), 2 = English.
extern std::int32_t KitLanguage;
// The shared buffer of the formatting helpers: valid until the next formatting call.
constexpr int kKitMessageSize = 256;
extern char KitMessageBuffer[kKitMessageSize];

// The whole table, sorted by group and number.
const KitMessage* KitMessageTable(std::int32_t& count);

// The pair's text, or for a pair without one "? group number ?" in the message buffer.
const char* MsgTextFr(std::int32_t group, std::int32_t number);
const char* MsgTextEn(std::int32_t group, std::int32_t number);
const char* MsgText(std::int32_t group, std::int32_t number);
// 1 when word is the pair's English or French text exactly (case-sensitive), else 0.
std::int32_t MsgWordMatches(const char* word, std::int32_t group, std::int32_t number);

// "%s : %ld", "%s : %.4f", "%s : %s", "%s : %s macro %s" in the message buffer, cut at 255
// characters. MsgFormatText first ends the caller's text at its first CR or LF, in place.
const char* MsgFormatLong(std::int32_t group, std::int32_t number, std::int32_t value);
const char* MsgFormatReal(std::int32_t group, std::int32_t number, double value);
const char* MsgFormatText(std::int32_t group, std::int32_t number, char* text);
const char* MsgFormatMacro(std::int32_t group, std::int32_t number, const char* first, const char* second);

// An error: counted in the current file slot while it is active, shown on the message line,
// followed by " : " and the running macro's major word when a macro runs.
void KitReportError(const char* text);
// A warning: always counted, shown unchanged.
void KitReportWarning(const char* text);
// An unrecoverable error: the text goes to the message box (KitSetMessageBoxHook) and the call
// returns; the caller hands its failure up instead of going on.
void KitFatalError(const char* text);

}  // namespace control::sim
