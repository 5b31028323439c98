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

}  // namespace ui
