#pragma once
// The system clipboard, by MIME type.
#include <string>
#include <vector>

namespace ui {

bool ClipboardHasData(const std::string& mimeType);
// The bytes offered under the type; empty when there are none.
std::vector<unsigned char> ClipboardData(const std::string& mimeType);
// Offers bytes under one type, replacing the clipboard's content.
void SetClipboardData(const std::string& mimeType, const std::vector<unsigned char>& bytes);

enum class ClipboardResult {
    Ok,
    Unavailable,  // no clipboard to open
    NotTaken,     // the clipboard did not take the new content
};
// Offers the same bytes under each type at once, replacing the clipboard's content.
ClipboardResult SetClipboardFormats(const std::vector<std::string>& mimeTypes,
                                    const std::vector<unsigned char>& bytes);

}  // namespace ui
