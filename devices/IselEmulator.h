#pragma once
// An emulated Isel stepper controller on a pseudo-terminal.
//
// It takes command lines ended by a carriage return and answers each with one status
// character once the command has been executed: "0" for success, an error character
// otherwise. Direct commands begin with "@0": axis mask, model probe "@08", reference speeds
// "@0d", reference run "@0R", moves "@0M", jog "@0m", interpolation "@0e0".."@0z1", position
// query "@0P" (status, then six hexadecimal digits per axis of the mask), input port "@0b"
// (status, then the port as two hexadecimal digits), output ports "@0B", program input "@0i"
// and program start "@0S". Between "@0i" and "9" the lines are stored (each answered "0"); "@0S"
// runs them and answers when the program has ended. The stop byte 255 ends a jog (no answer).
// The status byte 254 is answered at once, even while a move or a program runs: "b" while
// something executes or waits its turn, "r" at rest; a model without it ignores the byte,
// answers it only at rest, refuses it as an unknown command or takes it as a character of the
// line being received. A program's dwells take their time (at most 0.3 s) before its completion.
// Moves execute at once unless the timed mode is on (SetTimed): a move, or a program of moves,
// then takes the time its speeds give before its completion is answered, the status byte
// answers "b" meanwhile, and the stop byte stops it where the axes stand.
//
// Behind the line it models the machine (IselMachine): positions in controller steps, the
// reference run, outputs, inputs, spindle relay, dwells, programs run. Faults can be injected:
// error characters, silence, short or non-hexadecimal position replies, a controller that
// holds its completions, one that answers nothing (from now on, or from the start of its next
// execution), executions that take their time, a hang-up.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/RecordedMove.h"
#include "devices/TimedMotion.h"
#include "platform/serial/PseudoTerminal.h"

namespace devices {

struct IselMachine {
    int axisMask = 0;                    // last "@0<mask>" (bit i: axis i of "XYZABCUVW")
    std::map<char, long> position;       // steps
    std::map<char, long> homePosition;   // where the reference run puts an axis (0 when not given)
    std::map<char, bool> homed;
    std::vector<long> referenceSpeeds;   // last "@0d"
    std::vector<long> lastSpeeds;        // speeds of the last move, one per axis of the mask
    std::string interpolation = "z1";   // last "e0", "e1", "e2", "z1" or "z0" (direct or stored)
    int outputs[2] = {0, 0};             // ports 65529 (outputs 1..8) and 65530 (9..16)
    int inputs = 0x04;                   // port 65531; input 3 (the door, closed) active
    bool relay = false;                  // spindle relay ("h1"/"41" on, "h0"/"42" off, "43" toggles)
    std::vector<double> dwells;          // seconds
    std::vector<std::string> stored;     // the program being input or last input
    std::vector<std::vector<std::string>> programsRun;  // the lines of each program run
    int executedMoves = 0;
    bool jogging = false;
    std::map<char, long> jogTarget;
    long jogDistance = 8000;             // steps a jog gets before the stop byte ends it
    int stopBytes = 0;
    int statusBytes = 0;                 // 254 received, answered or not
    // The "6" move stops where `axis` crosses `at` (steps), when set.
    bool triggerSet = false;
    char triggerAxis = 'Z';
    long triggerAt = 0;
    int stopsOnInput = 0;
    // A tool-length sensor on input `input` (0: none), in steps: pressed while the tool tip is at
    // or past the face `z` towards `pressedSide` (+1: growing Z steps) with X and Y within
    // `reach` of (`x`, `y`). A "6" move stops where the sensor's input changes: on the face
    // when it presses it, just off the face when it leaves it.
    struct ToolSensor {
        int input = 0;
        long x = 0, y = 0, z = 0;
        long reach = 1600;
        int pressedSide = 1;
    };
    ToolSensor toolSensor;
    int initialisations = 0;             // "@0<mask>" received
    bool acceptModelProbe = false;       // answer "0" to "@08" (a model the driver refuses)

    bool Output(int n) const;            // 1..16
    bool Input(int n) const;             // 1..8, the tool sensor applied
    bool ToolSensorPressed() const;
    long Pos(char axis) const;
    // The spindle turns: relay on, or the run output on.
    bool SpindleOn(int runOutput = 1) const;
};

// The tool-length sensor of the emulated Isel machine the suite ships (EMULISEL), in its steps
// (800 a millimetre; Y and Z count down from the tops of their 250 and 90 mm travels): where the
// shipped machining configuration measures, on the input it names.
IselMachine::ToolSensor ShippedIselToolSensor();
// The emulated controller made the shipped machine's: its tool sensor.
void FitShippedIselMachine(IselMachine& m);

class IselEmulator {
public:
    IselEmulator();
    ~IselEmulator();
    IselEmulator(const IselEmulator&) = delete;
    IselEmulator& operator=(const IselEmulator&) = delete;

    bool Start();
    void Stop();
    std::string DevicePath() const;

    IselMachine Machine() const;
    void EditMachine(const std::function<void(IselMachine&)>& edit);
    long Position(char axis) const;  // steps
    void SetInput(int n, bool active);
    bool Output(int n) const;
    // The door switch on input 3, active while the door is closed.
    void SetDoorOpen(bool open);
    // A command text answered with this exact reply (status and data) instead of the model's.
    void SetReply(const std::string& command, const std::string& reply);

    // Faults, each for the next n occasions.
    void FailNextCommands(int n, char status);  // any command: answered `status`, not executed
    void FailNextMotion(char status);           // the next move run (direct or stored) fails
    // The next reference run ("@0R") of `axis` never reaches the axis's switch (lost on the
    // way): answered done, the axis stays where it stood, unhomed.
    void StopNextHomingShort(char axis);
    void DropNextReplies(int n);                // executed, but not answered
    void ShortNextPositions(int n, int digits); // position data cut to `digits` characters
    void CorruptNextPositions(int n);           // a non-hexadecimal character in the data
    // Completions of moves, reference runs and programs are held until released.
    void SetHoldExecution(bool hold);
    void SetStalled(bool stalled);              // reads, answers nothing, does nothing
    // The next move, reference run or program start is lost and the controller falls silent
    // as it begins (SetStalled(true)); SetStalled(false) brings the line back, at rest.
    void GoSilentAtNextExecution();
    // The next move, reference run or program start takes `ms` before its completion; the
    // controller answers its status meanwhile and lines that follow wait their turn.
    void LengthenNextExecution(int ms);
    // The stored program of moves started ("@0S") after `skip` others runs only when released
    // (SetHoldExecution(false)); the stop byte abandons it, and what follows the stop executes
    // at once again.
    void HoldNextProgram(int skip = 0);
    // The same for the next direct execution whose line satisfies `which` (once).
    void HoldNextExecution(std::function<bool(const std::string& line)> which);
    bool ProgramHeld() const;  // such a program or execution waits now
    // Nothing moves: no jog, no line executing or waiting its turn, no timed move going.
    bool AtRest() const;
    void SetAnswerDelayMs(int ms);
    // The answer to the next line satisfying `which` (asked of every line received, in order)
    // comes `lateMs` late, what follows it waiting its turn, and is `instead` when given ("":
    // none at all). Once.
    void FaultNextAnswer(std::function<bool(const std::string& line)> which, int lateMs,
                         std::optional<std::string> instead = std::nullopt);
    void HangUp();
    // Bytes written now, outside any exchange (an answer that comes late).
    void SendUnprompted(const std::string& bytes);
    // What the model does with the status byte.
    // AnsweredAtRest: answered "r" at rest, not heard while something executes or waits.
    enum class StatusByte { Answered, AnsweredAtRest, Ignored, Refused, TakenAsData };
    void SetStatusByte(StatusByte model);
    // Called with each move as it executes (direct, stored or stopped on an input), the
    // machine as the moves before it left it (the hook may change its inputs); it runs on the
    // emulator's thread, its lock held.
    void SetExecuteHook(std::function<void(const std::string& line, IselMachine& before)> hook);
    // Timed moves (off, 0, by default): a move ("@0M", or each move of a program started with
    // "@0S") takes its longest axis distance over its speed, divided by `scale` (1: the real
    // time), on the emulator's clock; its completion is answered at its end and the lines that
    // follow wait their turn.
    void SetTimed(double scale);
    // The emulator's clock, seconds since it was made: the time of the moves' records.
    double Now() const;

    // Lines received (stop bytes not included), in order; what was sent back.
    std::vector<std::string> ReceivedLines() const;
    std::string SentBytes() const;
    void ClearLogs();
    // Every move executed, in order (ClearLogs empties it), direct or stored: end points in
    // steps, feed the fastest axis speed it was given (steps per second; the controller moves
    // every axis at one common speed). The controller has no rapid of its own: a rapid is a
    // move at the speed the computer gives it, so `rapid` stays false. A jog ("@0m") with
    // where the stop byte stopped it; a "6" move is a probe. Reference runs are not moves.
    // Timed, a move's record is there from its start, its end time once it has ended; ClearLogs
    // ends the moves under way.
    std::vector<RecordedMove> Moves() const;
    // When each stop byte reached the controller, seconds on the emulator's clock (Now()),
    // whatever was moving; ClearLogs keeps them.
    std::vector<double> StopsAt() const;

private:
    void Run();
    void OnByte(unsigned char b);
    void OnLine(const std::string& line);
    void Answer(const std::string& bytes);
    // Machine model (mutex_ held). Reply: status and data; "" for no answer.
    std::string Direct(const std::string& body);
    char RunStoredLine(const std::string& line);
    // `line`: the command as received, for the execute hook (empty: a jog, not reported).
    char Move(const std::string& line, const std::string& args, bool relative, bool doubleZ, bool stopOnInput);
    char RunProgram();
    std::vector<char> MaskAxes() const;
    void ReleaseHeld();
    void ReleaseLengthened();  // mutex_ held
    void Reply(const std::string& reply);  // unless the reply is to be dropped
    // Lines that waited their turn, from `from` on, each run unless a line before it waits.
    void Replay(const std::vector<std::string>& lines, size_t from);
    // Timed moves (mutex_ held). An execution run at once and its moves, recorded from `first`
    // on, played over their time: true when it now waits for them to end.
    bool PlayTimed(size_t first, const std::string& reply);
    // The axes brought to now; at the end of the moves, the completion and the lines waiting.
    void Tick();
    void Completed();
    // Something executes or waits its turn.
    bool Busy() const { return !held_.empty() || timed_.Busy(); }

    platform::serial::PseudoTerminal pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;

    std::string line_;
    bool programInput_ = false;

    std::map<std::string, std::string> replies_;
    int failCommands_ = 0;
    char failStatus_ = '0';
    char failMotion_ = 0;
    char failHoming_ = 0;
    int dropReplies_ = 0;
    int shortPositions_ = 0, shortDigits_ = 0, corruptPositions_ = 0;
    bool hold_ = false;
    int holdNextProgram_ = 0;   // 1 + programs of moves to let run before the one held
    bool programHeld_ = false;  // hold_ set by HoldNextProgram or HoldNextExecution
    std::function<bool(const std::string&)> holdWhich_;
    std::vector<std::string> held_;  // lines waiting while a completion is held
    bool stalled_ = false;
    StatusByte statusModel_ = StatusByte::Answered;
    bool silenceNext_ = false;
    int lengthenNextMs_ = 0;
    bool lengthened_ = false;  // the first held line runs at releaseAt_
    std::chrono::steady_clock::time_point releaseAt_{};
    int delayMs_ = 0;
    std::function<bool(const std::string&)> faultWhich_;
    int faultLateMs_ = 0, lateNextMs_ = 0;
    std::optional<std::string> faultInstead_, insteadNext_;
    bool hungUp_ = false;

    IselMachine machine_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    TimedMotion timed_{started_};
    std::string timedReply_;  // the completion of the timed execution under way
    std::function<void(const std::string&, IselMachine&)> executeHook_;
    std::vector<std::string> lines_;
    std::string sent_;
    std::vector<RecordedMove> moves_;
    long jogMove_ = -1;  // index in moves_ of the jog running
};

}  // namespace devices
