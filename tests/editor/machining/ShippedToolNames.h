#pragma once
// Every tool of the store the suite ships, as the user must read it: slot and name, accents
// included (the store holds its names in Windows-1252).
#include <string>
#include <vector>

namespace mtest {

struct ShippedTool {
    int slot;
    int kind;  // 1 engraving, 2 milling, 3 drilling
    std::string name;
};

inline const std::vector<ShippedTool>& ShippedTools()
{
    static const std::vector<ShippedTool> tools = {
        {0, 2, "Fraise 1 mm"},
        {1, 2, "Fraise 2 mm"},
        {2, 2, "Fraise 3 mm"},
        {3, 2, "Fraise 4 mm"},
        {4, 2, "Fraise 6 mm"},
        {5, 2, "Fraise 8 mm"},
        {6, 2, "Fraise 10 mm"},
        {7, 2, "Fraise 12 mm"},
        {8, 2, "Fraise hémisphérique 2 mm"},
        {9, 2, "Fraise hémisphérique 4 mm"},
        {10, 2, "Fraise hémisphérique 6 mm"},
        {11, 1, "Outil à graver 30°"},
        {12, 1, "Outil à graver 60°"},
        {13, 1, "Outil à graver 90°"},
        {14, 3, "Foret 1 mm"},
        {15, 3, "Foret 2 mm"},
        {16, 3, "Foret 3 mm"},
        {17, 3, "Foret 5 mm"},
    };
    return tools;
}

// The shipped store file, in the source tree.
inline std::string ShippedToolStorePath()
{
    return std::string(ZEPHAN_TEST_DATA_DIR) + "/../../resources/Velmar3d/CFAO/outils.out";
}

}  // namespace mtest
