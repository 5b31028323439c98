#pragma once
// Reading the label texts of a text file: one line per label, the fields of
// a line separated by a tab or a semicolon and put one under the other. The
// read is all or nothing: a file that is not text, or that holds a line too
// long to be a label, changes no label.
#include <istream>
#include <string>
#include <vector>

namespace editing {

// Longest line (bytes, line end excluded) taken as a label text.
constexpr int kLabelImportMaxLine = 4096;

struct LabelImport {
    enum Status { Ok, NulByte, LineTooLong };
    Status status = Ok;
    int badLine = 0;                 // 1-based line of the fault
    std::vector<std::string> texts;  // `count` texts, UTF-8, CR LF between lines
    int linesRead = 0;               // lines the file gave (at most count)
    bool moreLines = false;          // the file goes on after the last line needed
};

// Reads the first `count` lines of `in` (lines end at CR LF, CR or LF; a
// final line end opens no line). Line k becomes text k: each separator
// (tab for 0, semicolon for 1) becomes CR LF, and the line's own end CR LF.
// Texts without a line of their own stay empty. The bytes are UTF-8 when
// they read as UTF-8 (a leading byte-order mark dropped), else Windows-1252.
// Only the lines needed are read, and one byte more to learn whether the
// file goes on.
LabelImport ReadLabelTexts(std::istream& in, int count, int separator);

// The French message for a refused file, empty for Ok.
std::string LabelImportError(const LabelImport& result);
// The French notice of missing or extra lines, empty when the file gave
// exactly one line per label.
std::string LabelImportNotice(const LabelImport& result, int count);

}  // namespace editing
