/*
 * Puts one axis under the pendant's hand wheel and turns each poll of its selector into at most
 * one action. Starting sets mode 25, then the speed, ramps and ratio, then the start command;
 * stopping ends the axis and restores the normal ramps. A poll first recovers from a limit, then
 * decodes the selector code, then acts in the order axis, spindle, rapid ratio, origin. Start,
 * stop and poll hold BoardLock() throughout and return the first failure, leaving later commands
 * unsent.
 */
#include "control/core/BoardHandwheel.h"

#include <mutex>
#include <vector>

#include "control/core/BoardCommand.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"

namespace control::board {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Last ratio the board accepted from a poll: 1 rapid, -1 normal. Zero is never stored, since it
// means no change.
int g_rapidMemory = -1;

// Indexes into handwheelInputs, so the order here must match the order of the codes in that array.
enum SelectorIndex { SelX, SelY, SelZ, SelPopX, SelPopY, SelPopZ, SelSpindleOn, SelSpindleOff, SelRapid };

// Axis("S", 'X', "MM", 25) gives "SXMM25".
std::string Axis(const char* prefix, char axis, const char* word, long long value) {
    return std::string(prefix) + axis + word + std::to_string(value);
}

// Sends the commands in order; the first failure is returned.
int SendAll(const std::vector<std::string>& commands) {
    for (const std::string& c : commands)
        if (int r = BoardSend(c)) return r;
    return 0;
}

long long Accmax() { return static_cast<long long>(ProfileNumber(BoardProfile(), kSectionParam, "Accmax", "120000")); }

// Mode-25 settings of the axis followed by its start.
std::vector<std::string> ArmCommands(char a, long long speed, long long numerator, bool withDenominator) {
    const BoardStateRecord& s = BoardState();
    std::vector<std::string> c = {Axis("S", a, "LV", speed), Axis("S", a, "LA", s.handwheelAcceleration),
                                  Axis("S", a, "LD", s.handwheelDeceleration), Axis("S", a, "TC", numerator)};
    // The denominator is left out when re-arming after a limit; only the other settings are sent
    // again.
    if (withDenominator) c.push_back(Axis("S", a, "TD", s.handwheelDenominator));
    // The start comes last, so the axis never starts before its settings are sent.
    c.push_back(std::string("B") + a);
    return c;
}

int EndAxis(char a) { return BoardSend(std::string("E") + a); }

// Arming replaced both ramps with the wheel's own. Ordinary moves send a speed but no ramps, so
// without this they would keep the wheel's.
int RestoreAcceleration(char a) {
    const long long acc = Accmax();
    return SendAll({Axis("S", a, "LA", acc), Axis("S", a, "LD", acc)});
}

bool IsLimitState(int state) { return state >= 3 && state <= 6; }

// An axis stopped at a limit is ended and armed again, twice, behind the wait window.
int RearmAfterLimit(char a) {
    auto& window = BoardHandwheelWaitWindow();
    if (window.show) window.show(kLimitMessage);
    BoardSleep(2000);
    const BoardStateRecord& s = BoardState();
    auto rearm = [&] {
        if (int r = EndAxis(a)) return r;
        return SendAll(ArmCommands(a, s.handwheelSpeed, s.handwheelNumerator, false));
    };
    int result = rearm();
    int32_t status = 0;
    // Only a failure of this read matters; the status value itself is not examined.
    if (result == 0) result = BoardLibDynamicStatus(&status);
    if (result == 0) result = rearm();
    // Reached after a failure too, so the window never stays open.
    if (window.close) window.close();
    return result;
}
}  // namespace

HandwheelWaitWindow& BoardHandwheelWaitWindow() {
    static HandwheelWaitWindow w;
    return w;
}

void ResetHandwheelRapidMemory() { g_rapidMemory = -1; }

int BoardStartHandwheel(char axis) {
    Guard l(BoardLock());
    const BoardStateRecord& s = BoardState();
    if (int r = BoardSend(Axis("S", axis, "MM", 25))) return r;
    if (s.brushless)
        if (int r = BoardSwitchDriveOutput(false)) return r;
    return SendAll(ArmCommands(axis, s.handwheelSpeed, s.handwheelNumerator, true));
}

int BoardStopHandwheel(char axis) {
    Guard l(BoardLock());
    if (int r = EndAxis(axis)) return r;
    if (BoardState().brushless)
        if (int r = BoardSwitchDriveOutput(true)) return r;
    return RestoreAcceleration(axis);
}

int BoardPollHandwheel(int32_t* rapidChange, char axis, int32_t* stepSelection, int32_t* originRequest,
                       int32_t* axisSelection, int32_t* spindleRequest, bool* noSelection) {
    Guard l(BoardLock());
    const BoardStateRecord& s = BoardState();
    *rapidChange = 0;
    *stepSelection = 0;
    *originRequest = 0;
    *axisSelection = -1;
    *spindleRequest = -1;
    *noSelection = false;

    int32_t status = 0;
    if (int r = BoardLibDynamicStatus(&status)) return r;
    bool atLimit = false;
    // A limit on any of the three axes triggers the recovery, but only the current axis is
    // re-armed.
    for (int a = 0; a < 3; ++a) atLimit = atLimit || IsLimitState(AxisState(status, a));
    if (atLimit)
        if (int r = RearmAfterLimit(axis)) return r;

    int32_t system = 0, user = 0;
    if (int r = BoardReadInputs(&system, &user)) return r;
    // Keeps bits 4 to 7: 0xB5 becomes 0xB0. A configured code with other bits set can never match.
    const int c = system & 0xF0;
    const int32_t* in = s.handwheelInputs;
    if (c == in[SelPopX]) *originRequest = 2;
    else if (c == in[SelPopY]) *originRequest = 3;
    else if (c == in[SelPopZ]) *originRequest = 4;
    if (c == in[SelX]) *axisSelection = 0;
    else if (c == in[SelY]) *axisSelection = 1;
    else if (c == in[SelZ]) *axisSelection = 2;
    if (c == in[SelSpindleOn]) *spindleRequest = 1;
    else if (c == in[SelSpindleOff]) *spindleRequest = 0;
    // With -1 remembered, the rapid code gives a change of 1, then 0 while it is held, and -1 once
    // it is left.
    const int rapid = c == in[SelRapid] ? 1 : -1;
    *rapidChange = rapid != g_rapidMemory ? rapid : 0;
    *noSelection = c == 0;

    if (*axisSelection != -1) {
        // The old axis is ended and gets its normal ramps back before the next one enters mode 25.
        // The new axis starts at the normal ratio.
        if (int r = EndAxis(axis)) return r;
        if (int r = RestoreAcceleration(axis)) return r;
        const char next = "XYZ"[*axisSelection];
        if (int r = BoardSend(Axis("S", next, "MM", 25))) return r;
        return SendAll(ArmCommands(next, s.handwheelSpeed, s.handwheelNumerator, true));
    }
    if (*spindleRequest != -1) return BoardSetSpindleRelay(*spindleRequest != 0);
    if (*rapidChange != 0) {
        // Remembered only once the board took the new ratio, so that a failure is tried again.
        if (int r = EndAxis(axis)) return r;
        const bool fast = *rapidChange == 1;
        const int r = SendAll(ArmCommands(axis, fast ? s.handwheelRapidSpeed : s.handwheelSpeed,
                                          fast ? s.handwheelRapidNumerator : s.handwheelNumerator, true));
        if (r == 0) g_rapidMemory = *rapidChange;
        return r;
    }
    // Requests 2, 3 and 4 become axis indexes 0, 1 and 2.
    if (*originRequest != 0) return BoardSetPartOriginHere(*originRequest - 2);
    return 0;
}

}  // namespace control::board
