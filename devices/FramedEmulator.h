#pragma once
// An emulated framed-ASCII numerical control on a pseudo-terminal.
//
// It takes frames (optional leading ACK, STX, text, ETX, two check bytes), answers ACK when
// the check bytes match and DC1 when they do not, and sends a reply frame for the commands it
// knows (STX, text, ETX, two check bytes, a check byte of 0x00, 0x11 or 0x13 left out; or
// EOT-terminated when asked). Motion commands
// ("R/...") are counted; "R?" answers "S", the state letter and the executed count.
// Faults can be injected to exercise the link: refused, dropped or delayed answers, corrupted
// replies, corrupted incoming bytes, a stalled controller, a hang-up.
//
// Behind the link it models the machine (FramedMachine): axis positions in controller units,
// homing, spindle, inputs and outputs, error words, feed override, controller parameters,
// hand-wheel texts, jog, arcs and moves stopped on an input. Queued commands ("R/...") act when
// they execute: at once, or when released with ExecuteMotions while execution is held. The
// state query "LM" answers "P" at rest, "N" while queued commands wait or a jog runs, "E" while
// an error word is not zero. Replies set with SetReply or the handler take precedence.
// Moves execute at once unless the timed mode is on (SetTimed): each move then takes the time
// its feed gives, "LM" answers "N" and "R?" leaves it out of the executed count until it has
// ended, "LI" reads where the axis is on its way, and "BSS" stops it where it stands.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/RecordedMove.h"
#include "devices/TimedMotion.h"
#include "platform/serial/PseudoTerminal.h"

namespace devices {

struct FramedArc {
    bool clockwise = false;
    bool fullCircle = false;
    double centreX = 0, centreY = 0;
    double x = 0, y = 0, z = 0;  // end point
};

// The emulated machine. Axis maps are keyed by the letters "XYZABCUVW"; positions are in the
// controller units of the move words; "LI" answers position / scale, rounded.
struct FramedMachine {
    std::map<char, double> position;
    std::map<char, double> homePosition;  // where homing puts an axis (0 when not given)
    std::map<char, bool> homed;
    std::map<char, double> scale;         // controller units per "LI" count (0.0125 when not given)
    int spindle = 0;                      // 0 stopped, 1 clockwise, 2 counter-clockwise
    int spindleSpeedWord = -1;            // last "BDAA" value
    std::map<int, bool> inputs;           // 1..64
    std::map<int, bool> outputs;
    // An input that follows an output (inverted when `invert`), e.g. a clamp's "open" sensor.
    struct InputLink { int output = 0; bool invert = false; };
    std::map<int, InputLink> inputLinks;
    // An input that becomes active when `axis` reaches `at` (a probe): a move stopped on that
    // input ends there.
    struct Trigger { char axis = 'Z'; double at = 0; };
    std::map<int, Trigger> triggers;
    // A tool-length sensor: input `input` (0: none) is active while the tool tip is pressed on
    // it, that is while Z is at or past `z` towards `pressedSide` (+1: growing Z words) with X
    // and Y within `reach` of (`x`, `y`). A Z move stopped on the input ends where the tip
    // touches it; one stopped on its release ends just off it.
    struct ToolSensor {
        int input = 0;
        double x = 0, y = 0, z = 0;
        double reach = 2;
        int pressedSide = 1;
    };
    ToolSensor toolSensor;
    int errorLs10 = 0, errorLs6 = 0, errorLs5 = 0;
    int overridePercent = 100;
    std::map<std::string, std::string> parameters;  // "XA" -> "2", ...
    int parameterCommits = 0;                       // "PR" received
    std::vector<std::string> handwheelTexts;        // "PDC..." in order
    std::string liaReply = "0";
    std::string firmware = "V9.5";                  // "LCV" reply
    double feed = 0;                                // last F word
    // The speed of a rapid ("G00"), controller units per second, in the timed mode (a feed
    // move goes at its F word, counts per second: F times the scale of its first axis). 50: the
    // 3000 mm/min a machine's panel speed defaults to, on a machine whose words are millimetres.
    double rapidSpeed = 50;
    bool continuousPath = false;                    // between "G62" and "G60"
    std::vector<FramedArc> arcs;
    std::vector<int> gFunctions, mFunctions;        // other G and M numbers executed
    std::vector<double> dwells;                     // seconds
    bool jogging = false;
    std::map<char, double> jogTarget;
    double jogDistance = 100;  // how far (controller units) a jog gets before "BSS" stops it
    int stopsOnInput = 0;      // moves ended by their input
    int resets = 0;            // reset sequences received
    int interpolatorResets = 0;  // "RI"
    bool started = false;        // "PF1" received since the last reset
    int executedMoves = 0;       // G00/G01/G02/G03 executed
    int toolInSpindle = 0;       // free for tests and hooks (tool changers)
    int doorInput = 12;          // signed, see FramedEmulator::SetDoorInput
    int failNextMotion = 0;
    char failNextHoming = 0;   // see FramedEmulator::StopNextHomingShort

    bool Input(int n) const;   // links and the tool sensor applied
    double Pos(char axis) const;
    bool ToolSensorPressed() const;
};

// The tool-length sensor of the emulated machine the suite ships (EMUL3X), in the controller's
// words: its Y and Z words count down from the top ends of 250 and 90 mm travels.
FramedMachine::ToolSensor ShippedMachineToolSensor();
// The emulated controller made the shipped machine's: its tool sensor, and the position counts
// its machine file gives (5 / 4000 of a word each), so that the positions read back after a
// move stopped on the sensor are where the machine is.
void FitShippedMachine(FramedMachine& m);

class FramedEmulator {
public:
    FramedEmulator();
    ~FramedEmulator();
    FramedEmulator(const FramedEmulator&) = delete;
    FramedEmulator& operator=(const FramedEmulator&) = delete;

    // Opens the pseudo-terminal and starts answering on a thread of its own.
    bool Start();
    void Stop();
    // Path of the device the controller library opens.
    std::string DevicePath() const;

    // Replies: an exact command text gets this reply text. A handler, when set, is asked first
    // (return true with the reply to answer; false for no reply).
    void SetReply(const std::string& command, const std::string& reply);
    void SetReplyHandler(std::function<bool(const std::string& command, std::string& reply)> handler);
    // Replies end with EOT (no check bytes) instead of ETX.
    void SetReplyWithEot(bool eot);
    // Run state: letter of the "R?" reply and whether motion commands execute at once.
    void SetStateLetter(char letter);
    void SetHoldExecution(bool hold);
    void ExecuteMotions(int n);

    // The machine: a copy, and a change made under the emulator's lock.
    FramedMachine Machine() const;
    void EditMachine(const std::function<void(FramedMachine&)>& edit);
    // Called (under the emulator's lock) for every command as it acts: queued ones when they
    // execute, the others when received. The hook may change the machine.
    void SetExecuteHook(std::function<void(const std::string& text, FramedMachine& m)> hook);
    // Shorthands.
    void SetInput(int n, bool active);
    bool Output(int n) const;
    double Position(char axis) const;
    double AxisPosition(char axis) const { return Position(axis); }
    void SetPosition(char axis, double units);
    // The door switch: input |n| of the machine (positive: active while the door is closed,
    // negative: active while open). Input 12, active while closed, unless changed; the door
    // starts closed.
    void SetDoorInput(int signedInput);
    void SetDoorOpen(bool open);
    // The next queued move or arc that executes raises controller error `code` ("LM" answers
    // "E", "LS10" the code) and does not move.
    void FailNextMotion(int code);
    // The next reference run ("G74") of `axis` that executes never reaches the axis's switch
    // (lost on the way): the axis stays where it stood, unhomed, and nothing is reported.
    void StopNextHomingShort(char axis);
    void SetErrorWords(int ls10, int ls6, int ls5);
    // The letter "LM" answers whatever the machine does (0: model it).
    void SetStateQueryLetter(char letter);
    // Commands released by ExecuteMotions but not yet executed.
    int MotionsPending() const;
    // Timed moves (off, 0, by default: every move executes at once): a move takes its length
    // over its speed, divided by `scale` (1: the real time; 10: ten times as fast), on the
    // emulator's clock; the queued commands after it wait for its end.
    void SetTimed(double scale);
    // The emulator's clock, seconds since it was made: the time of the moves' records.
    double Now() const;

    // Faults, each for the next n occasions.
    void RefuseNextFrames(int n);      // answer DC1 although the frame is sound
    void AnswerEotNextFrames(int n);   // answer EOT in place of ACK
    void DropNextAcks(int n);          // answer nothing
    void DropNextMotionAcks(int n);    // answer nothing to motion frames ("R/...") only
    void CorruptNextReplies(int n);    // first check byte of the reply is wrong (when it is sent)
    void CorruptNextIncoming(int n);   // flip a bit of the next received text byte
    // Delay before each answer byte, in milliseconds.
    void SetAnswerDelayMs(int ms);
    // The answer to the next frame whose text satisfies `which` comes `ms` late (once).
    void AnswerLate(std::function<bool(const std::string& text)> which, int ms);
    // A stalled controller reads but answers nothing.
    void SetStalled(bool stalled);
    // Stalls from the first frame read whose text satisfies `which` on, that frame unanswered:
    // a silence that begins at a chosen exchange, however late the test's own thread sees it.
    void StallWhen(std::function<bool(const std::string& text)> which);
    // Closes the line: the computer sees a hang-up.
    void HangUp();
    // Closes the line once the first command whose text satisfies `which` has acted and been
    // answered, before any later frame is read: a hang-up that lands at a chosen point of a
    // run, however late the test's own thread would see that point.
    void HangUpWhen(std::function<bool(const std::string& text)> which);
    // Writes raw bytes to the computer.
    void SendRaw(const std::string& bytes);

    // What crossed the line, as the emulator saw it.
    std::string ReceivedBytes() const;
    std::string SentBytes() const;
    void ClearLogs();
    // Texts of the frames accepted (ACK answered), in order.
    std::vector<std::string> AcceptedFrames() const;
    // Every whole frame read, whatever it was answered (a stalled controller's too), with the
    // time the emulator read it: what the computer sent, in order, on the emulator's own clock.
    struct ReadFrame {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };
    std::vector<ReadFrame> FramesRead() const;
    int MotionsQueued() const;
    int MotionsExecuted() const;
    // Number of ACK bytes received outside frames (the computer's acknowledgements of replies
    // and the leading ACK of each frame).
    int AcksReceived() const;
    // Waits until `count` frames have been accepted, at most timeoutMs.
    bool WaitAccepted(size_t count, int timeoutMs) const;
    // Every move executed, in order (ClearLogs empties it): end points in the controller's
    // words, feed the F word in force, rapid for G00; arcs by their end point; a jog ("B/...")
    // with where "BSS" stopped it. Homing runs are not moves. Timed, a move's record is there
    // from its start, its end time once it has ended; ClearLogs ends the moves under way.
    std::vector<RecordedMove> Moves() const;
    // When each stop reached the controller (its stop, reset or interpolator reset), seconds on
    // the emulator's clock (Now()), whatever was moving; ClearLogs keeps them.
    std::vector<double> StopsAt() const;

private:
    void Run();
    void OnByte(uint8_t b);
    void OnFrame(const std::string& text, uint8_t c1, uint8_t c2);
    void Answer(const std::string& bytes);
    // Machine model (mutex_ held).
    bool ModelReply(const std::string& text, std::string& reply);
    void Act(const std::string& text);
    void ActMotion(const std::string& body, bool jog);
    void ExecuteQueued();
    // Timed moves (mutex_ held): the axes brought to now, the queue going on after a move's end;
    // a move recorded at `index` starting; the move under way stopped where it stands.
    void Tick();
    void StartTimed(size_t index);
    void CutMotion(const char* by);
    // The jog under way, if any, ended where the axes stand by `by` (its own stop "BSS", or a
    // reset that cuts it short).
    void EndJog(const char* by);
    // Commands executed to their end: the "R?" count.
    int Done() const;
    void OnIdleByte(uint8_t b);

    platform::serial::PseudoTerminal pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;

    // Parser.
    enum class Rx { Idle, Text, Check1, Check2 } rx_ = Rx::Idle;
    std::string text_;
    uint8_t check1_ = 0;

    // Settings and faults (under mutex_).
    std::map<std::string, std::string> replies_;
    std::function<bool(const std::string&, std::string&)> handler_;
    bool replyEot_ = false;
    char stateLetter_ = 'R';
    bool holdExecution_ = false;
    int refuse_ = 0, answerEot_ = 0, dropAcks_ = 0, dropMotionAcks_ = 0, corruptReplies_ = 0, corruptIncoming_ = 0;
    int delayMs_ = 0;
    std::function<bool(const std::string&)> lateWhich_;
    int lateMs_ = 0;
    bool stalled_ = false;
    bool hungUp_ = false;
    std::vector<ReadFrame> framesRead_;
    std::function<bool(const std::string&)> hangUpWhen_;
    std::function<bool(const std::string&)> stallWhen_;

    FramedMachine machine_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    TimedMotion timed_{started_};
    std::function<void(const std::string&, FramedMachine&)> hook_;
    std::vector<std::string> pending_;  // queued commands not yet executed
    char lmLetter_ = 0;
    std::string idleBytes_;  // bytes outside frames (reset sequence detection)

    std::string received_, sent_;
    std::vector<std::string> accepted_;
    std::vector<RecordedMove> moves_;
    long jogMove_ = -1;  // index in moves_ of the jog running
    int queued_ = 0, executed_ = 0, acks_ = 0;
};

}  // namespace devices
