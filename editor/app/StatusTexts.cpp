/*
 * Computes the strings and sizes shown by the frame's bars from plain arguments. The readouts and
 * the numbered layer names all go through FormatText, with fixed formats or ones loaded from the
 * string table, whose placeholders must match the arguments passed here.
 */
#include "editor/app/StatusTexts.h"

#include "editor/app/EditorResources.h"
#include "platform/base/StringTable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace velmar {

std::string FormatText(const std::string& format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring the text uses up an argument list, so the first pass works on a copy and the
    // second on the original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra character leaves room for the terminator vsnprintf writes; it is trimmed off
        // afterwards. A formatting error or empty result returns an empty string.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format.c_str(), args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

std::string FormatCursorReadout(int viewType, double first, double second)
{
    switch (viewType) {
    case 0: return FormatText("X=%10.3f, Y=%10.3f", first, second);
    case 1: return FormatText("X=%10.3f, Z=%10.3f", first, second);
    case 2: return FormatText("Y=%10.3f, Z=%10.3f", -first, second);
    default: return std::string();
    }
}

std::string FormatSelectionReadout(int mode, int count, double width, double height,
                                   double dX, double dY, bool& keep)
{
    keep = false;
    if (mode == 1) {
        if (count == 0)
            return " ";
        if (count == 1)
            return FormatText(platform::LoadString(IDS_ONE_ENTITY), width, height);
        return FormatText(platform::LoadString(IDS_N_ENTITIES), count, width, height);
    }
    if (mode >= 10)
        return FormatText("dX=%10.3f, dY=%10.3f", dX, dY);
    keep = true;
    return std::string();
}

int AutoComboDropHeight(int itemCount, int itemHeight, int comboTop, int comboBottom,
                        int screenHeight)
{
    const int n = std::max(itemCount, 2);
    const int h = itemHeight;
    int height = (n + 2) * h;
    // The full height is returned at once only if it fits both above and below. Otherwise ten
    // items of height 20 want 240; with the combo at 100 to 120 on a screen of 300, 5 rows fit
    // above and 9 below, giving 180.
    if (comboTop - height >= 0 && comboBottom + height <= screenHeight)
        return height;
    // Guards the divisions below.
    if (h <= 0)
        return height;
    const int above = comboTop / h;
    const int below = (screenHeight - comboBottom) / h;
    const int rows = std::max(above, below);
    return std::min(height, rows * h);
}

int NextToggleCheck(int state)
{
    return (state & 3) == 0 ? 1 : 0;
}

std::string StripHandOverQuotes(const std::string& text)
{
    // A text made only of quotes gives an empty string; quotes inside the text stay.
    const size_t first = text.find_first_not_of('"');
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

std::vector<std::string> DefaultLayerNames()
{
    std::vector<std::string> names;
    // The four fixed names need consecutive string-table numbers, and come before the numbered
    // ones.
    for (int id = 30000; id <= 30003; ++id)
        names.push_back(platform::LoadString(static_cast<uint32_t>(id)));
    for (int i = 1; i <= 4; ++i)
        names.push_back(FormatText(platform::LoadString(IDS_LAYER_NUMBERED), i));
    return names;
}

}  // namespace velmar
