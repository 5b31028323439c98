#pragma once
// Driver of the Isel stepper controllers (controller family 1).
//
// Commands are ASCII texts ended by a carriage return. A direct command ("@0...") is answered
// with one status character once it has been executed: "0" for success, "1" to "9" and "A" to
// "Z" for the controller's errors (2001 to 2035). In program mode (the continuous path of the
// PCB executor) the same commands without "@0" are stored in the controller, each answered
// when stored, and run together by "@0S"; a long path is split into programs of a bounded
// size, the tool lifted by 5 mm between two of them. Arcs are sent as short feed moves by the
// software arc interpolation.
//
// Every wait of this driver is bounded and sleeps between two polls: a controller that stays
// silent gives 314 (completion) or 315 (reply data), one that never finishes a program 253;
// a reply that is not what was asked for is an error (200, 219, 2001..2035), never success.
// A completion may take as long as the move or the program it ends, so while one of an
// execution (move, reference run, program) is awaited the controller is asked for its status
// (kIselStatusByte, answered at once even while it executes, with "r" or "b"): a controller that
// leaves that question unanswered for SilenceLimit seconds is silent (314) however long the
// move, and one that answers is waited for up to the library's rest-wait limit. Not every
// controller knows the question, and some answer it only at rest: it is asked once at the
// initialisation, during a short dwell run as a program, and this watch is used on that
// connection only if the controller answered it before the dwell ended. Any other controller
// cannot be told from a silent one while it executes: its completions are bounded by the
// rest-wait limit alone, never failed early.
// Lengths are millimetres relative to the part origin; controller steps appear only here.
#include <array>
#include <chrono>
#include <string>

namespace control::pilot {

inline constexpr int kIselPortInputs = 65531;
inline constexpr int kIselPortOutputsLow = 65529;   // outputs 1 to 8
inline constexpr int kIselPortOutputsHigh = 65530;  // outputs 9 to 16
// Inputs are numbered 1 to 8 (one port), outputs 1 to 16 (two ports).
inline constexpr int kIselLastInput = 8;
inline constexpr int kIselLastOutput = 16;
inline constexpr unsigned char kIselStopByte = 255;
inline constexpr unsigned char kIselStatusByte = 254;  // written alone, only while executing
inline constexpr int kIselStopRepeats = 200;
// The controller stopped answering while a completion was due.
inline constexpr int kErrCompletionTimeout = 314;

// Isel option bits beyond those of ControllerParams.h.
inline constexpr int kIselNoSpindleControl = 1 << 3;
inline constexpr int kIselNo3dInterpolation = 1 << 4;
inline constexpr int kIselRelay4x = 1 << 5;

// Driver state of the Isel controllers (beside Nc(), which holds the shared state; the stored
// command count of the current program is Nc().MotionCommandsSent).
struct IselDriverState {
    int NcInitialised = 0;       // a full initialisation succeeded on this connection
    int ReinitNeeded = 0;        // the door was opened or the link failed: initialise again
    int InterpolationMode = 0;   // 0 XY plane, 1 XZ plane, 2 YZ plane, 3 3D
    std::array<int, 2> OutputPortShadow{};  // last values written to the two output ports
    int ReplyReady = -1;         // -1: the completion reply of the last command is not due
    std::array<long, 9> PositionCache{};    // last position query, controller steps
    int LastBeginResult = 0;     // result of the last program begin asked by the dispatch

    // Time limits (seconds; settings, so that tests can shorten them).
    double CommandWait = 2.0;    // completion reply of a command, stored command, port read
    double InitWait = 3.0;       // the first axis-mask command of the initialisation
    double PulseSeconds = 0.5;   // spindle pulses of the pulse interface
    double StatusInterval = 0.5; // nothing heard for this long while a completion is due: ask
    double SilenceLimit = 3.0;   // the status asked and nothing heard for this long: silent
    double LateReplyQuiet = 0.75; // after a link fault, the line quiet this long before a re-initialisation
    double QueryDataQuiet = 0.05; // the data of a query, taken until the line is quiet this long
    double StopReplyQuiet = 0.1;  // after a stop that found a reply due, the line quiet this long

    bool StatusWatch = false;      // the controller answered the status question while executing
    bool StatusAsked = false;      // asked on this connection: a late answer may come
    bool ExecutionDue = false;     // the last command sent is an execution

    // The controller's signs of life while a completion is due: the last byte from it (or the
    // command sent), the last status question, the first of those still unanswered.
    std::chrono::steady_clock::time_point LastHeard{};
    std::chrono::steady_clock::time_point LastStatusAsked{};
    std::chrono::steady_clock::time_point UnansweredSince{};
    bool StatusUnanswered = false;
};

IselDriverState& IselState();
// Back to start-up values (the time limits are kept).
void ResetIselDriverState();

// The code of a status character: '0' 0, '1'..'9' 2001..2009, 'A'..'Z' 2010..2035, else 200.
int IselReplyCode(char status);

// --- Link ------------------------------------------------------------------------------------
// Writes the command (with "\r" when `cr`). Counts it in program mode. Clears ReplyReady.
// When no reply was due, a late answer to a status question is drained first.
int IselSend(const std::string& text, bool cr = true);
// Receives a reply: the status character (bytes before it that are neither a digit nor a
// capital letter are dropped), then `extra` data characters which replace the text. Without a
// time limit and without extra characters only what has arrived is read (empty text: nothing
// yet). 242, 315, the status's code, or a link error.
int IselReceive(std::string& text, int capacity, int extra, double timeLimit);
// 0: bounded by the library's rest-wait limit (253). Whatever the limit, a controller silent
// while the completion is due gives 314 (see IselGetMotionState).
int IselWaitDone(double timeLimit);
int IselSendAndWait(const std::string& text, double timeLimit = -1);  // -1: CommandWait
// One poll of the completion, without waiting: asks for the status and reports a silent
// controller (314) as explained at the top of this file.
int IselGetMotionState(int& finished);
// Sends a command and returns its status and whatever follows it within the reply wait.
int IselExchange(const std::string& command, std::string& reply);

// --- Modes and programs -----------------------------------------------------------------------
int IselSelectInterpolation(bool withTargets);
int IselSetPlane(bool programForm);
int IselBeginProgram(bool lowerZ, bool plane);
int IselEndProgram(bool waitForEnd, bool liftZ);
int IselWaitQueueRoom();

// --- Initialisation and checks ------------------------------------------------------------------
int IselInit(bool full);
int IselCheckAndReinit(bool* doorRead = nullptr);
int IselCheckDoorClosed(int* doorOpen);

// --- Moves ---------------------------------------------------------------------------------------
// Appends the move text of the flagged targets to Nc().CommandText.
int IselAppendMove(bool rapid, bool noOverride, bool relative, bool doubleZ);
int IselPosition(bool rapid, bool noOverride);
int IselRapidMove();
int IselFeedMove();
int IselPointSeries(int count, const float* pairs);
// The move goes at `feed` (mm/min, the move's own, override not applied); 0 the feed in force.
int IselMoveUntilInput(float feed);
int IselJogStart(char letter, int direction, char second, int secondDirection, float feed);
int IselJogStop();
// The stop bytes alone, out of program mode: what a line fault leaves running is abandoned.
int IselStopNow();
int IselHomeAxis(const char* letters);
int IselReadPosition(const char* letters, float& position, float* relative);

// --- Spindle, dwell, inputs and outputs -----------------------------------------------------------
int IselSpindleOn();
int IselSpindleOff();
int IselDwell(float seconds);
int IselReadInput(int number, int& active);
int IselReadPort(int index, int& value);
int IselWriteOutput(int number, int value);
int IselWritePort(int index, int value);
int IselWritePort16(int group, int value);

// --- Parameters --------------------------------------------------------------------------------
int IselDefaultParameters();
int IselDeriveAxisTravel();
// Controller steps per millimetre of an axis (0 when not set up).
double IselStepsRatio(int axis);

}  // namespace control::pilot
