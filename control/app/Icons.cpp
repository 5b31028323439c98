// Rastor's icons and button pictures, drawn from their descriptions at the size asked for.
#include "control/app/Icons.h"

#include <utility>

#include "control/app/RastorIds.h"
#include "platform/ui/Resources.h"

namespace rastor {

void RegisterRastorIcons()
{
    const std::pair<unsigned, const char*> icons[] = {
        // The machine: a gantry over its table, the spindle coming down.
        {kIconMachine, "pen #303030;fill #C0C0C0;rect 1 12 14 3;rect 2 3 2 9;rect 12 3 2 9;rect 2 2 12 2;"
                       "fill #2060C0;rect 7 4 2 5;pen #C00000 1.5;line 8 9 8 11"},
        // The run: a spindle and its tool.
        {kIconRun, "pen #303030;fill #2060C0;rect 5 1 6 6;fill #C0C0C0;poly 6 7 10 7 9 12 8 15 7 12"},
        // Machining with the simulation shown: the machine beside a screen.
        {kIconMachiningAndSimulation, "pen #303030;fill #C0C0C0;rect 1 11 9 3;rect 2 4 2 7;rect 2 3 7 2;"
                                      "pen #C00000;line 6 5 6 10;pen #303030;fill #FFFFFF;rect 9 1 6 6;"
                                      "pen #2060C0;line 10 5 12 3;line 12 3 14 5"},
        // The simulation: a screen showing a tool path.
        {kIconSimulation, "pen #303030;fill #FFFFFF;rect 1 2 14 10;line 5 14 11 14;line 8 12 8 14;"
                          "pen #2060C0 1.5;line 3 9 6 5;line 6 5 9 8;line 9 8 13 4"},
        // Loading: a file going into its folder.
        {kIconLoad, "pen #805000;fill #F0C040;poly 1 5 6 5 7 7 15 7 15 14 1 14;"
                    "pen #008000 2;line 8 1 8 10;line 5 7 8 10;line 11 7 8 10"},
        // The tool over the length sensor.
        {kIconToolMeasure, "pen #303030;fill #C0C0C0;poly 6 1 10 1 10 6 8 9 6 6;fill #F0C040;rect 4 12 8 3;"
                           "pen #C00000;line 8 10 8 11"},
        {kBitmapStartRun, "pen #006000;fill #40C040;poly 4 2 4 14 14 8"},
        {kBitmapStopRun, "pen #800000;fill #E04040;poly 5 1 11 1 15 5 15 11 11 15 5 15 1 11 1 5;"
                         "pen #FFFFFF 1.5;line 5 8 11 8"},
        {kBitmapQuit, "pen #404040;fill #E0E0E0;rect 2 1 8 14;pen #C00000 1.5;line 7 8 15 8;"
                      "line 12 5 15 8;line 12 11 15 8"},
    };
    for (const auto& [id, drawing] : icons)
        ui::RegisterIcon(id, drawing);
}

}  // namespace rastor
