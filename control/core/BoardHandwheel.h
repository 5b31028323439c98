#pragma once
// Hand-wheel mode of the newer board (motion mode 25: the board follows the wheel's pulses on
// one axis) and the polling of the pendant's selector, which chooses the axis, the rapid
// ratio, the spindle and the part-origin buttons.
#include <cstdint>
#include <functional>
#include <string>

namespace control::board {

inline constexpr char kLimitMessage[] = "Vous êtes en butée. Réinitialisation de la CN. Patientez...";

// The application's wait window, shown while an axis is re-armed after a limit.
struct HandwheelWaitWindow {
    std::function<void(const std::string& text)> show;
    std::function<void()> close;
};
HandwheelWaitWindow& BoardHandwheelWaitWindow();

// Axis letters "X", "Y" or "Z". Both stop at the first failure and return it.
int BoardStartHandwheel(char axis);
int BoardStopHandwheel(char axis);

// One poll of the pendant; carries out the selector's action on the current axis.
// originRequest 2 X, 3 Y, 4 Z or 0; axisSelection 0 X, 1 Y, 2 Z or -1; spindleRequest 1 start,
// 0 stop, -1 none; rapidChange 1 or -1 when the rapid ratio changes, else 0; stepSelection is
// always 0. Failures of the status read, the inputs, the re-arming, the spindle and the origin
// are returned.
int BoardPollHandwheel(int32_t* rapidChange, char axis, int32_t* stepSelection, int32_t* originRequest,
                       int32_t* axisSelection, int32_t* spindleRequest, bool* noSelection);
// The rapid memory back to the normal ratio. For tests.
void ResetHandwheelRapidMemory();

}  // namespace control::board
