#pragma once
// The newer NC board driver's global record, its lock, the settings it reads and the few
// services of the machine-control application that the driver relies on.
//
// Everything here is process-wide, as the driver is: one board per program. The record's
// positions are motor steps unless a field says millimetres.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control/core/ProfileNumber.h"
#include "platform/profile/Profile.h"

namespace control::board {

// Entries of the board communication library (all return 0 on success).
extern "C" {
typedef int (*BoardSetTimeOutFactorFn)(int32_t* factor);
typedef int (*BoardInitComFn)(int32_t* port);
typedef int (*BoardGetDynamicStatusFn)(int32_t* status);
typedef int (*BoardKillComFn)();
typedef int (*BoardSendWaitFn)(const char* command, char* reply);
typedef int (*BoardImmKillFn)();
typedef int (*BoardImmEndMM15Fn)();
typedef int (*BoardImmPosFn)(int32_t* x, int32_t* y, int32_t* z);
}

// One value of the settings, a text or a number (see StoreBoardValues).
struct BoardValue {
    std::string section, entry, text;
    bool isNumber = false;
    int32_t number = 0;
    static BoardValue Text(std::string section, std::string entry, std::string text) {
        return {std::move(section), std::move(entry), std::move(text), false, 0};
    }
    static BoardValue Int(std::string section, std::string entry, int32_t number) {
        return {std::move(section), std::move(entry), std::string(), true, number};
    }
};

struct BoardStateRecord {
    // Board communication library, bound by BindBoardDll.
    void* libraryModule = nullptr;
    BoardSetTimeOutFactorFn setTimeOutFactor = nullptr;
    BoardInitComFn initCom = nullptr;
    BoardGetDynamicStatusFn getDynamicStatus = nullptr;
    BoardKillComFn killCom = nullptr;
    BoardSendWaitFn sendWait = nullptr;
    BoardImmKillFn immKill = nullptr;
    BoardImmEndMM15Fn immEndMM15 = nullptr;
    BoardImmPosFn immPos = nullptr;

    float stepsPerMm[3] = {1600.0f, 1600.0f, 1600.0f};
    float travel[3] = {0, 0, 0};            // steps
    float validatedOrigin[3] = {0, 0, 0};   // steps
    float newOrigin[3] = {0, 0, 0};         // steps
    float runMaxSpeedXY = 3000.0f;          // mm/min
    float runMaxSpeedZ = 3000.0f;           // mm/min
    float runMaxAcceleration = 75.0f;       // mm/s^2
    float runStart[3] = {0, 0, 0};          // board millimetres
    float programOffset[3] = {0, 0, 0};     // board millimetres
    int32_t runStartStopSpeed = 400;        // VitStartStop
    int32_t nonStopThreshold = 1000;        // TMaxAcc, ms
    int32_t spindleStartDelay = 2000;       // TempoBroche, ms

    // Hand-wheel ("Preferences\ParamTVK1\Manivelle").
    int32_t handwheelSpeed = 30000;
    int32_t handwheelAcceleration = 50000;
    int32_t handwheelDeceleration = 600000;
    int32_t handwheelNumerator = 6;
    int32_t handwheelDenominator = 1;
    int32_t handwheelRapidSpeed = 100000;
    int32_t handwheelRapidNumerator = 30;
    // X, Y, Z, POP X, POP Y, POP Z, spindle on, spindle off, rapid speed.
    int32_t handwheelInputs[9] = {16, 32, 64, 96, 80, 144, 112, 128, 48};

    // Words kept beside the record.
    std::atomic<bool> libraryMode{true};   // commands through the library, else the own link
    std::string jogSpeedText[3] = {"0", "0", "0"};  // steps per second
    bool brushless = false;
    std::atomic<bool> streamingActive{false};
    std::atomic<bool> leavingStreaming{false};
    std::atomic<bool> connected{false};
    // Values the settings did not take (StoreBoardValues), under BoardLock.
    std::vector<BoardValue> heldValues;
};

BoardStateRecord& BoardState();
// Puts the record back to its start values (the library binding is kept). For tests.
void ResetBoardState();

// Re-entrant lock around every ASCII exchange with the board.
std::recursive_mutex& BoardLock();

// The board's inputs and outputs are numbered 0 to 31.
inline constexpr int kBoardLastIo = 31;

// Settings.
inline constexpr char kSectionParam[] = "Preferences\\ParamTVK1";
inline constexpr char kSectionHandwheel[] = "Preferences\\ParamTVK1\\Manivelle";
inline constexpr char kSectionToolChanger[] = "Preferences\\ChangeurOutil";
inline constexpr char kSectionMachine[] = "Preferences\\Machine";
inline constexpr char kSectionCom[] = "Preferences\\Com";
inline constexpr char kSectionMachiningMode[] = "Preferences\\ModeUsinage";
inline constexpr char kSectionSettings[] = "Settings";

// The machine-control program's settings ("Rastor" unless changed).
void SetBoardProfileProgram(const std::string& program);
platform::Profile BoardProfile();
// `PomNecessaire` = 1: the next run starts with a homing. Stored through StoreBoardValues: not
// stored, the need is held for the session and told once (in `told`, when given, for a caller
// that holds the board's lock to tell once it has let it go).
void MarkHomingNeeded(std::string* told = nullptr);
// Whether a homing is needed: asked for and not stored, or stored ("PomNecessaire"; a value not
// there reads as `whenAbsent`). Every reading of it goes through here.
bool BoardHomingNeeded(int whenAbsent = 1);
// A homing that went through: the references are trusted again, stored when the settings take it
// (StoreBoardValues: not stored, held for the session and told, or the text put in `told`).
void NoteBoardHomed(std::string* told = nullptr);

// Values of the board's settings that belong together (the part origin, the tool measured, the
// tool changer's records) are stored through here, each group in one replacement of the
// settings. When the settings do not take them (a full disk) the failure is told once, naming
// the settings file and `what` was not stored, and the values are held in memory: every reading
// below gives them in place of the stored ones, and the next store writes them with its own.
// `told`, when given, receives the text instead of a box, for a caller that holds the board's
// lock to tell once it has let it go.
bool StoreBoardValues(const std::vector<BoardValue>& values, const std::string& what, std::string* told = nullptr);
// A value of the settings as this session knows it: held when not stored, else stored.
int32_t BoardHeldOrStoredInt(const char* section, const char* entry, int32_t def);
// The same for a number kept as text, read as ProfileNumber reads it.
double BoardHeldOrStoredNumber(const char* section, const char* entry, const char* def);
// Whether values are held that the settings did not take.
bool BoardValuesHeld();
// Entries of `section` that the settings now hold by another road (a settings window's OK that
// stored the operator's values): a value held for one of them no longer stands in for it, nor
// is written over it by a later store.
void BoardValuesStoredElsewhere(const char* section, const std::vector<std::string>& entries);
// Forgets the held values, as the end of the program does. For tests of a kill.
void DropHeldBoardValues();

// Services of the machine-control application.
struct BoardApplication {
    std::atomic<bool> simulationOnly{false};
    std::atomic<unsigned> duplicationColumn{0};
    std::atomic<unsigned> duplicationRow{0};
    float resumePosition[3] = {0, 0, 0};   // program millimetres; all 0 when not resuming
    // mm/min the approach goes down into the part at: the last plunge feed of the tool in the
    // spindle; 0 none yet, which takes the slower of the feed in force and `defaultFeed`.
    float resumePlungeFeed = 0;
    float defaultFeed = 0;                 // the machining's default feed, mm/min; 0 none (600)
    // Program Z of the stock's top in force where the next trajectory starts (StockTopBefore):
    // one that goes on after a change or a resume never reads the program's stock record
    // itself. Taken by the next build, which leaves 0.
    double stockTop = 0;
    // The trajectory goes on after an interruption (not the program's first start): it always
    // switches the spindle on and approaches its first point from above, whatever the settings.
    std::atomic<bool> restartRun{false};
    std::atomic<int> currentSpindleSpeed{0};
    std::atomic<int> currentToolNumber{-1};
    std::atomic<int> spindleModel{0};
    // Message box with the exclamation icon (title may be empty). Unset: printed on stderr.
    std::function<void(const std::string& text, const std::string& title)> showMessage;
    // Folder of the program's executable; empty: the running executable's folder.
    std::string programFolder;
    // Runs a program and waits for it (default platform::RunProcess): exit code, -1 when it
    // cannot start.
    std::function<int(const std::vector<std::string>& argv)> runProgram;
    // Folder of the frame logs ("ErreurM15", "ErreurM15.log"); empty: the user's data folder.
    std::string logFolder;
};
BoardApplication& BoardApp();
void ShowBoardMessage(const std::string& text, const std::string& title = "");
std::string BoardProgramFolder();
std::string BoardLogFolder();

// Operations of the position, jog and spindle layers of the driver that the connection and
// the end of streaming call. Unset hooks answer 232 (the operation is not available), so a
// missing layer never passes for success.
struct BoardLayerHooks {
    std::function<int(int output, bool on)> setOutput;
    std::function<int(int input, int32_t* value)> readInput;
    std::function<int(int rpm)> setSpindleSpeed;
    std::function<int(float mmPerMin)> setJogSpeedXY;
    // Axes 0 X, 1 Y, 2 Z or -1; positions in machine millimetres; waits for the end.
    std::function<int(int a1, float p1, int a2, float p2, int a3, float p3, bool atJogSpeed)> moveAbsolute;
};
BoardLayerHooks& BoardLayers();

// Time scale of the driver's fixed sleeps (priming, rest checks, retries, polls): 1 in the
// program; tests shorten it. Reply time limits are not scaled.
struct BoardTimings {
    double sleepScale = 1.0;
    int frameReplyTimeoutMs = 2000;   // since the last reply byte of a frame
    double commandTimeout = 0.5;      // seconds, own-link command replies
    double restWaitLimit = 300.0;     // seconds: waiting for the axes to come to rest
    double immediateWaitLimit = 30.0; // seconds: waiting for the sender to serve an immediate frame
    int silentReplyLimitMs = 250;     // every reply limit while the board is silent
    // After a reply that did not come whole: the line read away until quiet this long (at most
    // half as long again) before the next frame. Short enough for a stop to go out within
    // a fifth of a second.
    int lateReplyQuietMs = 100;
};
BoardTimings& BoardTiming();
// Sleeps ms × sleepScale (at least 0).
void BoardSleep(int ms);

}  // namespace control::board
