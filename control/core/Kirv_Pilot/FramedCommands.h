#pragma once
// Command set of the framed-ASCII controllers: connection and initialisation, state and motion
// polling, error words, positions, moves, arcs, dwell, G and M functions, spindle, homing, jog,
// door; and inputs, outputs, periodic output, feed override, control panel, hand-wheel and the
// controller parameters.
//
// Texts beginning "R/" go to the controller's motion queue and run in order; the others act at
// once. All operations return 0 or an error code of control/core/NcErrors.h; step operations
// answer 600 until done and take a reset argument. Lengths are millimetres relative to the part
// origin, feeds mm/min; controller units appear only inside this driver.
//
// Every busy poll of this driver has a bound: a controller that keeps answering "not at rest"
// or nonsense is reported as an error (215, 219 or 315), never taken for finished.
#include <array>
#include <cstdint>
#include <string>

namespace control::pilot {

// Driver state of the framed controllers (beside Nc(), which holds the shared state).
struct FramedDriverState {
    int NcInitialised = 0;        // a full initialisation succeeded on this connection
    int ReinitNeeded = 0;         // the door was opened, or the controller must be set up again
    int HomingInProgress = 0;     // "R/G74" sent, cleared once the motion poll sees rest
    int CountResyncPending = 0;   // the next motion poll re-bases the sent count
    int NonStopStartPending = 0;  // the next queued move opens a continuous path ("G62")
    float LastFeedSent = 0;       // controller units per second
    float FirmwareVersion = 0;    // "LCV", read for model digit 2
    double IdleSince = -1;        // seconds; -1 while the idle-with-missing-count timer is off
    int MoveUntilInputState = 0;
    double MoveUntilInputStart = 0;
    int SoftArcZFlag = 0;         // Z target flag kept across a software arc

    // Periodic output: number and times are taken from the machine configuration's extension
    // record (int at 20; on and off seconds, floats at 12 and 16) at every service call.
    int PeriodicOutput = 0;  // signed output number, 0 none, negative active low
    int PeriodicOnMs = 0, PeriodicOffMs = 0;
    int PeriodicOutputOn = 0;
    double PeriodicLastSwitch = 0;  // seconds

    // Hand-wheel: last axis (1..3) and count sent, 0 after a reset.
    int HandwheelAxis = 0;
    int HandwheelCount = 0;

    // Bounds of the busy polls (seconds) and of the repeats of an unexpected reply.
    double BusyPollLimit = 30.0;     // waiting for rest after "BSS", for the re-homing at start-up
    double RehomeWaitLimit = 7.0;    // re-homing reported by the status words at start-up
    double IdleStallTime = 3.0;      // idle controller whose executed count stays behind
    int UnexpectedReplyLimit = 10;   // state or input query answered with an unknown letter
    double MoveUntilInputLimit = 600.0;  // a move stopped on an input that never ends
    double MotionWaitLimit = 600.0;      // end of motion before a spindle start, queue room
    double ResetSettleSeconds = 0.1; // after the reset sequence
    double ResetTextWait = 0.5;      // each start-up text after the reset sequence
    double ParameterSettleSeconds = 1.0;  // after "PR"
};

FramedDriverState& FramedState();
// Back to start-up values (the settings of the bounds are kept).
void ResetFramedDriverState();

// Program name of the settings read here ("Preferences\ChangeurOutil": "Actif", "Brushless",
// "Depassement"); "Rastor" by default.
void SetFramedSettingsProgram(const std::string& program);
const std::string& FramedSettingsProgram();

// Clock used by the motion poll and the periodic output (seconds). Tests may replace it.
using FramedClock = double (*)();
void SetFramedClock(FramedClock clock);  // nullptr: the real clock
double FramedNow();

// --- State, errors, initialisation -------------------------------------------------------
int FramedCnQueryState();                 // letter in Nc().ReplyText
int FramedCnIsIdle(int& idle);            // -1 when the letter is "P"
int FramedCnGetMotionState(int& finished);
int FramedCnReadError();
int FramedCnReadStatus10(char* buffer, int capacity);
int FramedCnResync();
int InitCN(bool full);
int FramedCnReinit();

// --- Positions and moves -----------------------------------------------------------------
int FramedCnReadPosition(const char* letters, float& position, float* relative);
int FramedCnRapidMove();
int FramedCnFeedMove();
int FramedCnPosition(bool rapid, bool noOverride);
int FramedCnPointSeries(int count, const float* pairs);
int FramedCnArcMove(bool clockwise);
int FramedCnGFunction(int number);
int FramedCnMFunction(int number);
int FramedCnDwell(float seconds);
int FramedCnSetSpindleSpeed(int rpm);
int FramedCnSpindleText(int state);  // 0 "R/M05", 1 "R/M03", 2 "R/M04"
int FramedCnHome(const char* letters);
int FramedCnJogStart(char letter, int direction, char second, int secondDirection, float feed);
int FramedCnJogStop();
int FramedCnMoveUntilInput(bool reset, int signedInput, float feed);  // step
int FramedCnCheckDoor(int* doorOpen);
// Appends the feed word to Nc().CommandText (hold: neutralise the override).
int FramedCnAppendFeed(bool hold);

// --- Inputs, outputs, override, panel, hand-wheel -------------------------------------------
// Inputs and outputs are numbered 1 to 64.
inline constexpr int kFramedLastIo = 64;
int FramedCnReadInput(int number, int& active);
int FramedCnReadInput8(int first, int& value);
int FramedCnReadInput16(int first, int& value);
int FramedCnWriteOutput(int number, int value, bool immediate);
int FramedCnWriteOutput8(int first, int value);
int FramedCnWriteOutput16(int first, int value);
int FramedCnPeriodicOutput();
int FramedCnSendOverride(int& sent);
int FramedCnHasHandwheel(int& flag);
int FramedCnHasPanel(int& flag);
int FramedCnReadPanelKeys(int& k1, int& k2, int& k3, int& k4);
int FramedCnPanelFeedKeys();
int FramedCnUpdateHandwheel(int& reset);
int FramedCnEndHandwheel();
int FramedCnAppendAxisWord(const char* letters, double value, bool withValue, std::string& commandText);
int FramedCnAxisResolution(int axis, double& resolution);

// --- Controller parameters -----------------------------------------------------------------
int FramedCnDefaultParameters();
int FramedCnDeriveAxisTravel();
int FramedCnParamsFromConfig();
int FramedCnSendAxisParameters(int axis);
int FramedCnSendParameters();
int NcSetTravelOverrun(bool extend, int axis);

}  // namespace control::pilot
