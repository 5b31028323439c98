#pragma once
// Automatic tool change on the newer board: up to 20 racks, a spindle cone opened and closed
// by outputs and watched by inputs, and the record in the settings of which tool is where.
#include <functional>

namespace control::board {

enum BoardToolChangeError : int {
    ToolErrInvalidTool = 107,
    ToolErrTakeRackInactive = 108,
    ToolErrTakeRackEmpty = 109,
    ToolErrDropRackInactive = 110,
    ToolErrDropRackFull = 111,
    ToolErrBrushNotUp = 113,
    ToolErrCoverNotOpen = 114,
    ToolErrSpindleTurning = 115,
    ToolErrToolMissing = 117,
    ToolErrConeNotOpen = 118,
    ToolErrToolInCone = 119,
    ToolErrConeNotLocked = 135,
};

// Runs one step of a tool change with its waits stoppable (BoardStoppableWaits). When the
// operator's stop ended it, the step that opened the change stops the axes, raises Z to the
// top and switches the spindle off, as a stopped run ends, and returns BoardErrStopAsked (or
// the error of that stop sequence: a failed stop never passes for a done one).
// With `pausable`, the operator's pause holds it too (BoardStoppableMove).
int BoardStoppableChangeStep(const std::function<int()>& step, bool pausable = false);
// Runs one move of the board with its waits stoppable (BoardStoppableWaits). When the
// operator's stop ended it (held, at rest, killed), the stop counts as carried out, unless the
// move runs inside another stoppable step, whose own stop sequence answers it; gives what the
// move gave (BoardErrStopAsked after a stop).
// With `pausable`, on a run's thread (BoardRunThread), the operator's pause holds it too: at
// rest and not killed, it waits for the operator (BoardWaitWhileHeld) and is made again on the
// resume; a stop while so held ends it as any stop.
int BoardStoppableMove(const std::function<int()>& move, bool pausable = false);

// Puts the spindle's tool back into its rack and takes tool n (0: only puts it away).
int BoardChangeTool(int n);
// Raises Z and, unless zOnly, moves over rack n (toRack) or to the board's zero. The move to
// a rack, or to the change place, is a step of the change. The parking (not toRack) stops on
// the operator's stop as any move (hold, rest, kill) and gives BoardErrStopAsked, moving
// nothing more.
int MoveToRack(bool toRack, int n, bool zOnly);
// The sequence at one rack: drop the spindle's tool into rack n or take the tool of rack n.
int BoardRackExchange(bool take, int n, bool horizontalTake, bool horizontalDrop, bool otherTool);
int BoardOpenCone();
int BoardCloseCover();

// A value of the changer's settings ("Preferences\\ChangeurOutil") as this session knows it:
// a record of where the tools are that the settings did not take is held in memory and read
// here in place of the stored one. Every reading of the changer's records goes through here.
int BoardToolChangerValue(const char* entry, int def);
// The tool in the spindle so known ("OutilBroche"), 0 for none.
int BoardToolInSpindle();

}  // namespace control::board
