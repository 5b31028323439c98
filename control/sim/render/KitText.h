#pragma once
// Text blocks: lines kept as offsets into one growing byte store. Editing re-adds the changed
// lines at the end of the store and repoints the line table; old texts stay where they were.
// Lines are numbered from 0 here (the windows count from 1).
#include <cstdint>
#include <string>
#include <vector>

namespace control::sim {

struct GxTextBlock {
    std::uint8_t flag = 0;
    bool hasName = false;
    std::string name;
    std::vector<std::int32_t> lines;  // offsets into data; size() is the line capacity
    std::int32_t lineCount = 0;
    std::vector<char> data;           // size() is the byte capacity
    std::int32_t used = 0;
};

constexpr std::int32_t kTextDataStep = 5000;
constexpr std::int32_t kTextLineStep = 250;

std::int32_t GxTextBlockInit(GxTextBlock& block, const char* name, std::uint8_t flag);
// Offset of the new line; -1 when the text data cannot grow, -2 when the line table cannot.
std::int32_t GxTextAddLine(GxTextBlock& block, const char* text, std::int32_t length);
// The line's visible text after its hidden part and style byte; colour gets the style's widget
// colour. Null outside the block.
const char* GxTextGetLine(const GxTextBlock* block, std::int32_t line, std::int32_t* colour);
// The line's stored text, hidden part included.
const char* GxTextRawLine(const GxTextBlock& block, std::int32_t line);
void GxTextBlockFree(GxTextBlock& block);

// Deletes from (line0, col0) to (line1, col1); 1 when whole lines were removed.
std::int32_t GxTextLineLayout(GxTextBlock& block, std::int32_t line0, std::int32_t col0,
                              std::int32_t line1, std::int32_t col1);
// Splices text into a line at a column (-1 = end); a null text splits the line there. 0, or a
// negative value when the block cannot grow (the block is then unchanged).
std::int32_t GxTextInsert(GxTextBlock& block, std::int32_t line, std::int32_t column,
                          const char* text, std::int32_t length);
// Inserts zero-separated pieces: the first continues the line, each further one starts a line.
std::int32_t GxTextAppend(GxTextBlock& block, std::int32_t line, std::int32_t column,
                          const char* pieces, std::int32_t totalLength);

}  // namespace control::sim
