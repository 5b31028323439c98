#pragma once
// Texts are UTF-8 in memory. Stored files hold Windows-1252 bytes: convert at the file
// boundary with these two functions. A Windows-1252 text survives Cp1252ToUtf8 followed by
// Utf8ToCp1252 byte for byte, including the five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D), which travel as the control characters U+0081.. of the
// same number.
#include <string>
#include <string_view>

namespace platform {

std::string Cp1252ToUtf8(std::string_view bytes);
// Characters that Windows-1252 cannot hold, and bytes that are not valid UTF-8 (one per
// ill-formed sequence), become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

// The text of a fixed-size field of a stored record (a tool's or a material's name): its
// Windows-1252 bytes up to the first zero (the whole field when there is none), as UTF-8.
// Every stored name goes through here on its way to the screen or into a message.
std::string StoredText(const char* field, size_t size);
template <size_t N>
std::string StoredText(const char (&field)[N]) { return StoredText(field, N); }

// The reverse of StoredText for a text the user typed or chose: its Windows-1252 bytes.
// False, with `bytes` left alone, when the text holds a character that code page has no
// place for (or is not valid UTF-8): the caller refuses it rather than store a '?'.
bool ToStoredText(std::string_view utf8, std::string& bytes);

// Case-insensitive comparison of UTF-8 names, folding the letters that Windows-1252 knows
// (ASCII, Latin-1 and Š Œ Ž Ÿ); used for file names and profile keys.
std::string FoldCase(std::string_view utf8);
int CompareNoCase(std::string_view a, std::string_view b);
inline bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// Decodes one UTF-8 character at `pos` and moves past it. Returns the code point, or -1 for
// an ill-formed sequence, in which case `pos` moves past its maximal ill-formed part.
long DecodeUtf8(std::string_view s, size_t& pos);
void AppendUtf8(std::string& out, unsigned long codePoint);

}  // namespace platform
