/*
 * Turns a text file into label texts in three passes: it collects the raw lines, picks one
 * encoding for all of them, then converts them, replaces the separators and puts back the line
 * ends. A fault met while collecting returns at once with texts still empty, so a caller must look
 * at status before using texts. The two message functions read the same result, and at most one of
 * them has something to say about it.
 */
#include "editor/editing/LabelImport.h"

#include "platform/base/Text.h"

#include <string_view>

namespace editing {

namespace {

bool IsUtf8(std::string_view s)
{
    // The loop has no step of its own and relies on DecodeUtf8 to move pos past each character. An
    // empty line counts as UTF-8.
    for (size_t pos = 0; pos < s.size();)
        if (platform::DecodeUtf8(s, pos) < 0)
            return false;
    return true;
}

}  // namespace

LabelImport ReadLabelTexts(std::istream& in, int count, int separator)
{
    LabelImport result;
    if (count < 0)
        count = 0;
    // Raw lines first: the encoding is chosen on every byte read.
    std::vector<std::string> lines;
    std::vector<bool> ended;
    std::string line;
    bool inLine = false;
    int c = 0;
    // The count is tested before the read, so no byte of an unneeded line is consumed, and a count
    // of 0 reads nothing.
    while (static_cast<int>(lines.size()) < count && (c = in.get()) != std::char_traits<char>::eof()) {
        if (c == 0) {
            result.status = LabelImport::NulByte;
            result.badLine = static_cast<int>(lines.size()) + 1;
            return result;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\r' && in.peek() == '\n')
                in.get();
            lines.push_back(line);
            ended.push_back(true);
            line.clear();
            inLine = false;
            continue;
        }
        // A line of 4096 bytes passes; the next byte refuses the file. A byte-order mark still
        // counts here, as it is dropped later.
        if (static_cast<int>(line.size()) >= kLabelImportMaxLine) {
            result.status = LabelImport::LineTooLong;
            result.badLine = static_cast<int>(lines.size()) + 1;
            return result;
        }
        line.push_back(static_cast<char>(c));
        inLine = true;
    }
    if (inLine) {
        lines.push_back(line);
        ended.push_back(false);
    }
    result.moreLines = static_cast<int>(lines.size()) == count && count > 0 &&
                       in.peek() != std::char_traits<char>::eof();
    if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0)
        lines[0].erase(0, 3);
    bool utf8 = true;
    // One line that is not UTF-8 makes the whole file Windows-1252, so a file is never read in two
    // encodings.
    for (const std::string& l : lines)
        utf8 = utf8 && IsUtf8(l);
    const char sep = separator == 1 ? ';' : '\t';
    result.texts.assign(static_cast<size_t>(count), std::string());
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string text = utf8 ? lines[k] : platform::Cp1252ToUtf8(lines[k]);
        std::string& out = result.texts[k];
        for (char ch : text) {
            if (ch == sep)
                out += "\r\n";
            else
                out.push_back(ch);
        }
        // With the semicolon, "A;B" ended by LF becomes "A\r\nB\r\n"; as an unended last line it
        // becomes "A\r\nB".
        if (ended[k])
            out += "\r\n";
    }
    result.linesRead = static_cast<int>(lines.size());
    return result;
}

std::string LabelImportError(const LabelImport& result)
{
    switch (result.status) {
    case LabelImport::NulByte:
        return "Ce fichier n'est pas un fichier texte (octet nul à la ligne " + std::to_string(result.badLine) +
               ") : aucune étiquette n'a été modifiée.";
    case LabelImport::LineTooLong:
        return "La ligne " + std::to_string(result.badLine) + " dépasse " + std::to_string(kLabelImportMaxLine) +
               " caractères : aucune étiquette n'a été modifiée.";
    case LabelImport::Ok:
        break;
    }
    return {};
}

std::string LabelImportNotice(const LabelImport& result, int count)
{
    if (result.status != LabelImport::Ok)
        return {};
    if (result.linesRead < count)
        return "Le fichier ne contient que " + std::to_string(result.linesRead) + " ligne(s) pour " +
               std::to_string(count) + " étiquettes : les autres étiquettes restent vides.";
    if (result.moreLines)
        return "Le fichier contient plus de lignes que d'étiquettes (" + std::to_string(count) +
               ") : les lignes suivantes sont ignorées.";
    return {};
}

}  // namespace editing
