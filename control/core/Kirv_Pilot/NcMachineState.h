#pragma once
// The controller library's process-wide state for the older numerical controls, the
// configuration it reads, and the seam through which it reaches the controller drivers.
//
// Lengths are millimetres relative to the part origin, feeds mm/min, times seconds; flags are
// ints with -1 for true and 0 for false. Every access from outside the library happens under
// NcApiLock().
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "control/core/Kirv_Pilot/ControllerParams.h"
#include "control/core/ParameterFiles.h"

namespace control::pilot {

// "XYZABCUVWRIJKT": the index of a letter is its axis index everywhere. The first nine are
// machine axes; R, I, J, K, T occur only in the target point.
inline constexpr char kAxisLetters[] = "XYZABCUVWRIJKT";
inline constexpr int kMachineAxes = 9;
inline constexpr int kTargetEntries = 14;
enum AxisIndex : int { AxX = 0, AxY, AxZ, AxA, AxB, AxC, AxU, AxV, AxW, AxR, AxI, AxJ, AxK, AxT };

struct NcAxisState {
    int Present = 0;
    float TravelEndA = 0, TravelEndB = 0;  // controller units, from the controller's parameters
    float LowEnd = 0, HighEnd = 0;         // copies used by the travel check
    double Factor = 0;                     // controller units per millimetre
    double Offset = 0;                     // controller units at millimetre 0
    float Position = 0;
    float SavedPosition = 0;
    // The part origin the moves are counted from: the job's own (the machining configuration's)
    // plus CopyOffset, the offset of the duplication copy being cut (0 outside a copy).
    float Origin = 0;
    float NewOrigin = 0;
    float OriginShift = 0;
    float CopyOffset = 0;
    int NotHomed = 0;
};

struct TargetEntry {
    int set = 0;
    float value = 0;
    float value2 = 0;
};

// Time limits of the framed link, in seconds (settings, so tests can shorten them).
struct FrameTimings {
    double ackWait = 1.5;        // acknowledgement of a frame
    double replyWait = 1.5;      // reply frame
    double checkByteWait = 0.5;  // each check byte of a reply
    int queueRoomSleepMs = 50;   // between run-count polls while the controller's queue is full
    // Waits that found nothing, with no byte from the controller for this long, mean a silent
    // controller: reported at once instead of asked again (each retry would add its own wait).
    double silenceLimit = 3.0;
};

// Configuration records the library reads (loaded by the configuration code).
struct NcLibraryConfig {
    control::MachineParameters machine;
    control::ProgramOptions options;
    control::MachiningParameters machining;
    FramedCnParams framed;
    std::array<NcAxisParams, kMachineAxes> framedAxes{};
    IselParams isel;
    std::array<IselAxisParams, kMachineAxes> iselAxes{};
    bool machiningChanged = false;  // the machining parameter file is to be saved
    std::string machiningPath;      // where it is saved (set by the configuration code)
};

struct NcMachineState {
    std::array<NcAxisState, kMachineAxes> axes{};
    std::array<TargetEntry, kTargetEntries> TargetPoint{};

    int DirectMode = 0;
    float SavedFeed = 0;
    float ProgrammedFeed = 0;
    float MaxFeed = 0;
    int FeedChanged = 0;
    float FeedOverride = -1.0f;
    int FeedHold = 0;

    int SpindleState = 0;
    int SpindleStopped = 0;
    int SpinUpPending = 0;
    double SpinUpStart = 0;
    int SavedSpindle = 0;
    int SpindleRestart = 0;

    // PCB executor.
    int RunInProgress = 0;
    int NonStop = 0;
    int NonStopDepth = 0;
    const uint8_t* ReadPointer = nullptr;
    int CommandByte = 0;
    int NextCommand = -1;
    int CurrentCommand = -1;
    int PointSeries = 0;
    int ExecState = 0;
    int ExecutorBusy = 0;
    int DoorCheckPending = 0;
    int RecordStarted = 0;
    int ArcStepsFollow = 0;

    int StatusWord = 0;
    int ConfigLoaded = 0;
    int PortOpen = 0;
    int NoController = 0;

    std::array<int, kMachineAxes> ManualOriginSet{};
    std::array<float, kMachineAxes> ManualOrigin{};

    // Step machines (0 at rest).
    int StepHoming = 0, StepRaiseZ = 0, StepToolChange = 0, StepToolChangeWait = 0, StepParking = 0,
        StepMoves = 0, StepProgramStart = 0, StepPause = 0, StepResume = 0, StepRestoreSpindle = 0,
        StepExecutor = 0, StepEndProgram = 0, StepLeaveManual = 0, StepSensorApproach = 0,
        StepToolMeasure = 0, StepPanel = 0;
    // Stage of the return to the machining position that the resume continues after the
    // spin-up wait (0 after an error: a retry starts again from the Z raise).
    int StepReturn = 0;

    int ToolInSpindle = 0;
    int HomingAxisCounter = 0;
    int RackOperationMoving = 0;  // a tool-changer rack operation is moving
    float MeasuredToolReference = 0;

    // Framed link.
    int AckPending = 0;
    std::string LastFrameText;
    int MotionCommandsSent = 0;
    int MotionCommandsDone = 0;
    int MotionFinished = 0;
    std::string ReplyText;
    std::string CommandText;
    int ReplyCapacity = 2000;
    FrameTimings timings;
    // A record failed on the line: the run's pause and end steps stop the machine and its
    // spindle at once instead of waiting for a rest the controller may never report.
    int FaultStopDue = 0;
    // The first motion record of a run is still to come: a rapid that would end below the
    // stock top is made as an approach from above (see PcbExecutor.h). The stock top, part
    // millimetres, as the program's stock definition gives it (0 without one).
    int FirstMotionPending = 0;
    float StockTopZ = 0.0f;
    // A run paused on its pause step: where it stopped (part millimetres) and its feed, kept
    // whatever the pause does to direct-command mode (a homing leaves it, a jog after that
    // would take its own position as the saved one), so that the resume returns there.
    int PauseHeld = 0;
    std::array<float, kMachineAxes> PausePosition{};
    float PauseFeed = 0.0f;
    // The feed of the run's last plunge (a feed move of Z alone, downwards): the way back down
    // to a paused cut goes at it, never at the feed of the cuts across the part. 0 before any.
    float PlungeFeed = 0.0f;
    // Seconds (steady clock) since which the controller's answers are missing or late (negative
    // while it answers in time), the last wait that ended without its answer, and the silence
    // that follows once that lasts (see FramedLinkSilent).
    double UnansweredSince = -1;
    double LastUnanswered = -1;
    int LinkSilent = 0;

    // Arcs.
    float FeedBeforeArc = 0;
    int ArcState = 0, ArcPhase = 0, ArcTurnsLeft = 0;
    int ArcIx = 0, ArcIy = 1, ArcIz = 2, ArcIr = 9, ArcIi = 10, ArcIj = 11, ArcIk = 12;
    double ArcRadius = 0, ArcStartAngle = 0, ArcStepAngle = 0, ArcZStep = 0;
    int ArcSteps = 0;
    int TurnSteps = 0;
    double TurnStepAngle = 0, TurnZStep = 0;
    double ArcCentreX = 0, ArcCentreY = 0;
    int ArcStepState = 0, ArcStepNumber = 0;
    double ArcAngle = 0, ArcZ = 0;
    int ArcSavedNextCommand = -1;
    int ArcFullCircle = 0;  // a plain full circle: done after its one turn

    NcLibraryConfig cfg;
};

// The one state block. ResetNcMachineState puts everything back to start-up values.
NcMachineState& Nc();
void ResetNcMachineState();
// The library lock (re-entrant).
std::recursive_mutex& NcApiLock();

// What the state operations need of the controller family's driver and of the executor.
// The family dispatch implements it; until one is installed every controller operation answers
// 200 (so nothing is ever reported done without a controller having said so).
class NcControllerOps {
public:
    virtual ~NcControllerOps() = default;
    virtual int GetMotionState(int& finished) { (void)finished; return 200; }
    virtual int PanelFeedKeys() { return 0; }
    virtual int SendFeedOverride(int& sent) { sent = 0; return 200; }
    virtual int SpindleStop() { return 200; }
    virtual int SpindleClockwise() { return 200; }
    virtual int SpindleCounterClockwise() { return 200; }
    // Auxiliary function n: whether an activation/deactivation program exists, and running it.
    virtual bool AuxProgramDefined(int n, bool activation) { (void)n; (void)activation; return false; }
    virtual int RunAuxProgram(int n, bool activation) { (void)n; (void)activation; return 200; }
    virtual int Init(bool full) { (void)full; return 200; }
    // Appends the axis word to the command being built (value in controller units).
    virtual int SendAxisValue(char letter, double value, bool withValue) { (void)letter; (void)value; (void)withValue; return 200; }
    virtual int HomeAxis(char letter) { (void)letter; return 200; }
    virtual int FeedMove() { return 200; }
    virtual int IselSelectInterpolation(int mode, bool withTargets) { (void)mode; (void)withTargets; return 200; }
    virtual int ArcCenterFromRadius(bool clockwise) { (void)clockwise; return 200; }
    virtual int ArcCenterCorrect() { return 0; }
    virtual void BeginNonStop() {}
    virtual void EndNonStop() {}
    virtual int ResetExecutor() { return 0; }
    virtual int ResetPanelStep() { return 0; }
    virtual void ResetDriverRunState() {}
    virtual int ReadControllerError() { return 200; }
    virtual int LoadMachineConfig(const std::string& name) { (void)name; return 200; }
};

NcControllerOps& Ops();
// Installs the driver seam (nullptr: the default one). The caller keeps ownership.
void SetNcControllerOps(NcControllerOps* ops);

}  // namespace control::pilot
