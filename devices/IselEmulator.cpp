/*
 * Answers the Isel line protocol on a pseudo-terminal and models the machine behind it. One thread
 * reads bytes and gathers them into lines; OnLine then chooses a fixed reply, an injected error,
 * program storage or Direct, and Reply and Answer send the result. An execution that is held,
 * lengthened or timed makes Busy() true, and the lines after it wait in held_ until Replay runs
 * them in order. Callers' threads and the emulator's thread share the model, the queue and the
 * fault settings under mutex_. That mutex is not recursive, so code running with it held must not
 * call a public method that locks.
 */
#include "devices/IselEmulator.h"
#include "devices/DeviceScheduling.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace devices {

namespace {
// Bit i of a mask selects character i, so this order is also the order of the values in a move and
// of the positions in a reply. Mask 5 selects X and Z.
constexpr char kAxes[] = "XYZABCUVW";
constexpr unsigned char kStop = 255;
constexpr unsigned char kStatus = 254;
constexpr int kDwellCapMs = 300;  // the longest a program's dwells take here
// Error characters of the model.
constexpr char kMalformed = '1';      // wrong number of values, or not a number
constexpr char kUnknown = '2';        // unknown command (also the model probe, by default)
constexpr char kNotInitialised = '3'; // a move before the axis mask

// Comma-separated integers; false when one is not a whole number.
bool Integers(const std::string& text, std::vector<long>& out) {
    // Empty text succeeds with no values, so a caller that needs a certain number checks the count
    // itself.
    out.clear();
    if (text.empty()) return true;
    size_t i = 0;
    for (;;) {
        const size_t comma = text.find(',', i);
        const std::string field = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        // Catches "1,,2" and also "1,", where the search goes on after the last comma and finds an
        // empty field.
        if (field.empty()) return false;
        char* end = nullptr;
        const long v = std::strtol(field.c_str(), &end, 10);
        if (*end != 0) return false;
        out.push_back(v);
        if (comma == std::string::npos) return true;
        i = comma + 1;
    }
}

// A move of Z, stopped where it presses the tool sensor's face (on the face) or leaves it (one
// step off it), when it crosses the face over the sensor; `target` then becomes where it
// stopped. False when the sensor's input does not change on the way.
bool StopOnToolSensor(const IselMachine& m, std::map<char, long>& target) {
    const IselMachine::ToolSensor& s = m.toolSensor;
    const auto z = target.find('Z');
    if (s.input == 0 || z == target.end()) return false;
    const long from = m.Pos('Z'), to = z->second;
    if (from == to) return false;
    const bool pressedAtStart = m.ToolSensorPressed();
    // The point where the input changes: the face itself when pressing, the step before it
    // when leaving.
    const long change = pressedAtStart ? s.z - s.pressedSide : s.z;
    // The product is positive when start and target lie on the same side of the change point, so
    // nothing is crossed. Starting exactly on that point happens when Z is at the face but X or Y
    // is out of reach. With the face at 48000, a move from 40000 to 50000 gives 8000 * -2000 and
    // goes on with t = 0.8.
    if ((change - from) * (change - to) > 0 || change == from) return false;
    const double t = static_cast<double>(change - from) / static_cast<double>(to - from);
    std::map<char, long> at;
    // The other axes stop at the same fraction of their way: with t = 0.8, X going from 0 to 1000
    // stops at 800. Z is then set to the exact change point, free of rounding.
    for (const auto& [a, p] : target) at[a] = m.Pos(a) + static_cast<long>(std::lround(t * double(p - m.Pos(a))));
    at['Z'] = change;
    // X and Y are judged where Z crosses, not at the target; an axis outside the move counts where
    // it stands. `target` is replaced only after this test, so on false the caller still has the
    // full move.
    const auto axis = [&](char a) { return at.count(a) ? at[a] : m.Pos(a); };
    if (std::labs(axis('X') - s.x) > s.reach || std::labs(axis('Y') - s.y) > s.reach) return false;
    target = at;
    return true;
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// What the controller executes before it answers: moves, reference runs, programs.
bool IsExecution(const std::string& body) {
    // The jog, a lower-case "m", is left out: it is answered at once and ended by the stop byte,
    // so it is neither held nor lengthened.
    return body.rfind("M", 0) == 0 || body.rfind("R", 0) == 0 || body == "S";
}

// An execution that moves the machine: a direct move, or a program holding moves.
bool MovesMachine(const std::string& body, const std::vector<std::string>& stored) {
    // A reference run does not count, because it records no move that the timed mode could play.
    if (body.rfind("M", 0) == 0) return true;
    return body == "S" && std::any_of(stored.begin(), stored.end(), [](const std::string& l) {
               return !l.empty() && (l[0] == 'm' || l[0] == '6');
           });
}

bool IsInterpolation(const std::string& s) {
    return s == "e0" || s == "e1" || s == "e2" || s == "z1" || s == "z0";
}
}  // namespace

bool IselMachine::Output(int n) const {
    if (n < 1 || n > 16) return false;
    // Eight outputs to a port: output 10 is bit 1 of outputs[1], from 9 / 8 = 1 and 9 % 8 = 1.
    return (outputs[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}
bool IselMachine::Input(int n) const {
    // The sensor's input follows from the position, so the bit stored for it in `inputs` is not
    // consulted here.
    if (toolSensor.input != 0 && n == toolSensor.input) return ToolSensorPressed();
    return n >= 1 && n <= 8 && ((inputs >> (n - 1)) & 1);
}
bool IselMachine::ToolSensorPressed() const {
    const ToolSensor& s = toolSensor;
    // Multiplying by pressedSide turns the comparison round: with +1 the sensor is pressed at Z
    // steps of z or more, with -1 at z or fewer.
    return s.input != 0 && std::labs(Pos('X') - s.x) <= s.reach && std::labs(Pos('Y') - s.y) <= s.reach &&
           (Pos('Z') - s.z) * s.pressedSide >= 0;
}

IselMachine::ToolSensor ShippedIselToolSensor() {
    // Input 6 at machine X 300 and Y 240, the reference tool touching it at machine Z 30: the
    // measuring place and input of the shipped machining configuration, its reference length.
    IselMachine::ToolSensor s;
    s.input = 6;
    s.x = 300 * 800;
    // Steps count down from the top of the travel: 240 mm of 250 leaves 10 mm, or 8000 steps, and
    // Z 30 of 90 gives 48000. A descending tool therefore raises its Z steps, which is why
    // pressedSide is +1. The reach stays at its default of 1600 steps, 2 mm.
    s.y = (250 - 240) * 800;
    s.z = (90 - 30) * 800;
    s.pressedSide = 1;
    return s;
}

void FitShippedIselMachine(IselMachine& m) { m.toolSensor = ShippedIselToolSensor(); }
long IselMachine::Pos(char axis) const {
    // An axis that has no position yet reads as 0, and the lookup adds no entry for it.
    auto it = position.find(axis);
    return it == position.end() ? 0 : it->second;
}
bool IselMachine::SpindleOn(int runOutput) const { return relay || (runOutput > 0 && Output(runOutput)); }

IselEmulator::IselEmulator() = default;
IselEmulator::~IselEmulator() { Stop(); }

bool IselEmulator::Start() {
    // Ends an earlier run first, so Start can be called again. The machine model, logs and
    // injected faults carry over from that run.
    Stop();
    if (!pty_.Open()) return false;
    // Must be cleared before the thread starts: Stop has just set it, and Run would leave its loop
    // at once.
    stop_ = false;
    hungUp_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void IselEmulator::Stop() {
    stop_ = true;
    // The thread uses pty_, so it is joined before the port closes. Call this neither with mutex_
    // held, which the thread may be waiting for, nor from the emulator's own thread, which cannot
    // join itself.
    if (thread_.joinable()) thread_.join();
    pty_.Close();
}

std::string IselEmulator::DevicePath() const { return pty_.SlavePath(); }

bool IselEmulator::AtRest() const {
    std::lock_guard<std::mutex> l(mutex_);
    // A jog needs its own test because it is answered at once and does not make Busy() true.
    return !machine_.jogging && !Busy();
}
IselMachine IselEmulator::Machine() const {
    std::lock_guard<std::mutex> l(mutex_);
    return machine_;
}
void IselEmulator::EditMachine(const std::function<void(IselMachine&)>& edit) {
    std::lock_guard<std::mutex> l(mutex_);
    // Runs with the lock held: `edit` must work through the reference it gets, since calling back
    // into a locking method such as Position would deadlock.
    edit(machine_);
}
long IselEmulator::Position(char axis) const {
    std::lock_guard<std::mutex> l(mutex_);
    return machine_.Pos(axis);
}
void IselEmulator::SetInput(int n, bool active) {
    std::lock_guard<std::mutex> l(mutex_);
    if (n < 1 || n > 8) return;
    if (active)
        machine_.inputs |= 1 << (n - 1);
    else
        machine_.inputs &= ~(1 << (n - 1));
}
bool IselEmulator::Output(int n) const {
    std::lock_guard<std::mutex> l(mutex_);
    return machine_.Output(n);
}
void IselEmulator::SetDoorOpen(bool open) { SetInput(3, !open); }
void IselEmulator::SetReply(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> l(mutex_);
    // The key is the whole line, "@0" included. The command is then not executed, and the reply
    // stays in force for later occurrences.
    replies_[command] = reply;
}
void IselEmulator::FailNextCommands(int n, char status) {
    std::lock_guard<std::mutex> l(mutex_);
    failCommands_ = n;
    failStatus_ = status;
}
void IselEmulator::FailNextMotion(char status) {
    std::lock_guard<std::mutex> l(mutex_);
    failMotion_ = status;
}
void IselEmulator::StopNextHomingShort(char axis) {
    std::lock_guard<std::mutex> l(mutex_);
    failHoming_ = axis;
}
void IselEmulator::DropNextReplies(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    dropReplies_ = n;
}
void IselEmulator::ShortNextPositions(int n, int digits) {
    std::lock_guard<std::mutex> l(mutex_);
    shortPositions_ = n;
    shortDigits_ = digits;
}
void IselEmulator::CorruptNextPositions(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    corruptPositions_ = n;
}
void IselEmulator::SetHoldExecution(bool hold) {
    std::lock_guard<std::mutex> l(mutex_);
    hold_ = hold;
    // Cleared for either value: a hold set here is no longer a one-time hold, so the stop byte
    // does not lift it.
    programHeld_ = false;
    // The waiting lines run here, on the caller's thread, so their answers have been written or
    // queued for later by the time this returns.
    if (!hold) ReleaseHeld();
}
void IselEmulator::SetStalled(bool stalled) {
    std::lock_guard<std::mutex> l(mutex_);
    stalled_ = stalled;
}
void IselEmulator::GoSilentAtNextExecution() {
    std::lock_guard<std::mutex> l(mutex_);
    silenceNext_ = true;
}
void IselEmulator::LengthenNextExecution(int ms) {
    std::lock_guard<std::mutex> l(mutex_);
    lengthenNextMs_ = ms;
}
void IselEmulator::HoldNextProgram(int skip) {
    std::lock_guard<std::mutex> l(mutex_);
    // Stored as a countdown in which 0 means none. A skip of 1 gives 2: the first program of moves
    // lowers it to 1 and runs, the second brings it to 0 and is held.
    holdNextProgram_ = 1 + skip;
}
void IselEmulator::HoldNextExecution(std::function<bool(const std::string&)> which) {
    std::lock_guard<std::mutex> l(mutex_);
    holdWhich_ = std::move(which);
}
bool IselEmulator::ProgramHeld() const {
    std::lock_guard<std::mutex> l(mutex_);
    return programHeld_ && !held_.empty();
}
void IselEmulator::SetAnswerDelayMs(int ms) {
    std::lock_guard<std::mutex> l(mutex_);
    delayMs_ = ms;
}
void IselEmulator::SendUnprompted(const std::string& bytes) {
    std::lock_guard<std::mutex> l(mutex_);
    // Goes to Answer and not through Reply, so it uses up none of the replies to be dropped or
    // replaced.
    Answer(bytes);
}
void IselEmulator::SetExecuteHook(std::function<void(const std::string&, IselMachine&)> hook) {
    std::lock_guard<std::mutex> l(mutex_);
    executeHook_ = std::move(hook);
}
void IselEmulator::SetStatusByte(StatusByte model) {
    std::lock_guard<std::mutex> l(mutex_);
    statusModel_ = model;
}
void IselEmulator::HangUp() {
    std::lock_guard<std::mutex> l(mutex_);
    // Only a flag: the emulator's thread closes the port on its next pass, so it is not closed
    // under a read in progress.
    hungUp_ = true;
}
std::vector<std::string> IselEmulator::ReceivedLines() const {
    std::lock_guard<std::mutex> l(mutex_);
    return lines_;
}
std::string IselEmulator::SentBytes() const {
    std::lock_guard<std::mutex> l(mutex_);
    return sent_;
}
void IselEmulator::ClearLogs() {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.clear();
    sent_.clear();
    // Moves under way must end before the list is emptied, because timed_ works on entries of
    // moves_ by index. Their completion is sent last, after the logs were cleared, and so appears
    // in the new log.
    const bool ended = timed_.Settle(moves_, [this](char axis, double p) { machine_.position[axis] = std::lround(p); });
    moves_.clear();
    jogMove_ = -1;
    if (ended) Completed();
}
std::vector<RecordedMove> IselEmulator::Moves() const {
    std::lock_guard<std::mutex> l(mutex_);
    return moves_;
}
std::vector<double> IselEmulator::StopsAt() const {
    std::lock_guard<std::mutex> l(mutex_);
    return timed_.Stops();
}

void IselEmulator::Run() {
    ScheduleAsDevice();
    while (!stop_) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (hungUp_) {
                pty_.Close();
                return;
            }
        }
        unsigned char buf[256];
        // Read without the lock, so that callers can reach the model while the line is quiet.
        const long n = pty_.Read(buf, sizeof buf, 10);
        if (n < 0) return;
        for (long i = 0; i < n; ++i) OnByte(buf[i]);
        std::lock_guard<std::mutex> l(mutex_);
        // Done on each pass, even when no byte came, since timed moves and lengthened executions
        // end by the clock and not by input.
        Tick();
        ReleaseLengthened();
    }
}

void IselEmulator::FaultNextAnswer(std::function<bool(const std::string& line)> which, int lateMs,
                                   std::optional<std::string> instead) {
    std::lock_guard<std::mutex> l(mutex_);
    faultWhich_ = std::move(which);
    faultLateMs_ = lateMs;
    faultInstead_ = std::move(instead);
}

void IselEmulator::Answer(const std::string& bytes) {
    if (lateNextMs_ > 0 && !bytes.empty()) {
        // Sleeps with mutex_ held: the lines that follow wait, and so does a caller of any locking
        // method. The exchange makes only one answer late.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(lateNextMs_, 0)));
    }
    if (delayMs_ <= 0) {
        // One write for the whole answer: each write crosses the pseudo-terminal on a kernel
        // worker that a loaded machine runs late (see FramedEmulator::Answer).
        sent_ += bytes;
        if (!bytes.empty()) pty_.Write(bytes.data(), bytes.size(), 500);
        return;
    }
    for (char c : bytes) {
        // The delay applies to each character, so a reply of 7 characters at 5 ms takes at least
        // 35 ms, also with the lock held.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
        sent_.push_back(c);
        pty_.Write(&c, 1, 500);
    }
}

void IselEmulator::OnByte(unsigned char b) {
    std::lock_guard<std::mutex> l(mutex_);
    // Bytes are consumed and lost while stalled, status and stop bytes included; they are neither
    // counted nor made up for later.
    if (stalled_) return;
    // Counted before the model decides what to do with it. With TakenAsData none of the cases
    // below applies, and the byte ends up in line_ like a character.
    if (b == kStatus) ++machine_.statusBytes;
    if (b == kStatus && statusModel_ == StatusByte::Ignored) return;
    if (b == kStatus && statusModel_ == StatusByte::AnsweredAtRest) {
        if (!Busy()) Answer("r");
        return;
    }
    if (b == kStatus && statusModel_ == StatusByte::Answered) {
        // line_ is left alone, so the question may arrive in the middle of a command without
        // damaging it.
        Answer(Busy() ? "b" : "r");
        return;
    }
    if (b == kStatus && statusModel_ == StatusByte::Refused) {
        Answer(std::string(1, kUnknown));
        return;
    }
    if (b == kStop) {
        // The stop ends a jog where it got to and abandons what waits: no answer.
        ++machine_.stopBytes;
        timed_.Cut(moves_, std::chrono::steady_clock::now(),
                   [this](char axis, double p) { machine_.position[axis] = std::lround(p); });
        // The completion of the moves just cut must not be sent; the command stays unanswered.
        timedReply_.clear();
        line_.clear();
        held_.clear();
        lengthened_ = false;
        // Lifts only a one-time hold, so later lines execute at once again. A hold set by
        // SetHoldExecution outlives the stop byte.
        if (programHeld_) hold_ = programHeld_ = false;
        if (machine_.jogging) {
            for (const auto& [axis, target] : machine_.jogTarget) {
                const long from = machine_.Pos(axis);
                const long d = target - from;
                // The jog gets at most jogDistance steps towards its target and never past it.
                // With 8000, a jog from 0 to 5000 ends at 5000 and one to -20000 ends at -8000.
                const long step = std::min(std::labs(d), machine_.jogDistance);
                machine_.position[axis] = from + (d < 0 ? -step : step);
            }
            machine_.jogging = false;
            if (jogMove_ >= 0 && jogMove_ < static_cast<long>(moves_.size())) {
                // The record was made with the jog's start as its end; now that the distance is
                // known it gets the real one.
                for (auto& [axis, p] : moves_[jogMove_].end) p = static_cast<double>(machine_.Pos(axis));
                moves_[jogMove_].endAt = Now();
            }
            jogMove_ = -1;
        }
        return;
    }
    // A line feed is ignored, so a line ended by both characters does not produce an empty command
    // after it.
    if (b == '\n') return;
    if (b != '\r') {
        line_.push_back(static_cast<char>(b));
        return;
    }
    const std::string line = line_;
    line_.clear();
    // Logged on arrival, even when the line has to wait. Replay does not log, so each line appears
    // once and in the order received.
    lines_.push_back(line);
    if (Busy()) {
        held_.push_back(line);
        return;
    }
    OnLine(line);
}

// mutex_ held.
void IselEmulator::OnLine(const std::string& line) {
    if (faultWhich_ && faultWhich_(line)) {
        faultWhich_ = nullptr;
        // Only prepares the fault: insteadNext_ is taken up by Reply and lateNextMs_ by Answer,
        // once this line has been handled.
        lateNextMs_ = faultLateMs_;
        insteadNext_ = std::exchange(faultInstead_, std::nullopt);
    }
    std::string reply;
    auto fixed = replies_.find(line);
    // A fixed reply comes before an injected failure and does not use one up.
    if (fixed != replies_.end()) {
        reply = fixed->second;
    } else if (failCommands_ > 0) {
        --failCommands_;
        reply = std::string(1, failStatus_);
    } else if (programInput_ && line.rfind("@0", 0) != 0) {
        if (line == "9") {
            programInput_ = false;
            reply = "0";
        } else if (!line.empty() && std::strchr("mezp56h4", line[0])) {
            // Only the first character is checked on input, the rest when the program runs: "z9"
            // is accepted here and refused by RunStoredLine. The test for an empty line is needed
            // because strchr also finds the terminating zero.
            machine_.stored.push_back(line);
            reply = "0";
        } else {
            reply = std::string(1, kUnknown);
        }
    } else if (line.rfind("@0", 0) == 0) {
        const std::string body = line.substr(2);
        if (IsExecution(body) && silenceNext_) {
            // Lost with the controller, which answers nothing from now on.
            silenceNext_ = false;
            stalled_ = true;
            return;
        }
        // The countdown stands last in the condition, so only programs with an "m" line lower it.
        if (body == "S" && holdNextProgram_ > 0 &&
            std::any_of(machine_.stored.begin(), machine_.stored.end(),
                        [](const std::string& l) { return !l.empty() && l[0] == 'm'; }) &&
            --holdNextProgram_ == 0)
            hold_ = programHeld_ = true;
        if (IsExecution(body) && holdWhich_ && holdWhich_(line)) {
            holdWhich_ = nullptr;
            hold_ = programHeld_ = true;
        }
        if (timed_.On() && !hold_ && lengthenNextMs_ == 0 && MovesMachine(body, machine_.stored)) {
            // Direct executes everything at once and appends its moves from this index on;
            // PlayTimed then plays them over their time. When there is nothing to play, such as
            // after a malformed move, the answer goes out immediately.
            const size_t first = moves_.size();
            const std::string done = Direct(body);
            if (!PlayTimed(first, done)) Reply(done);
            return;
        }
        if (body == "S" && !hold_ && lengthenNextMs_ == 0) {
            // The program's dwells pass before its completion, at most kDwellCapMs of them: long
            // enough for a question asked meanwhile, short enough for the tests' waits.
            double seconds = 0;
            // Dwells are given in tenths of a second: "52" adds 0.2 s, so the completion comes
            // after 200 ms, while "55" would take 500 ms and is cut to 300.
            for (const std::string& l : machine_.stored)
                if (l.size() > 1 && l[0] == '5' && AllDigits(l.substr(1))) seconds += std::atoi(l.c_str() + 1) / 10.0;
            lengthenNextMs_ = std::min(kDwellCapMs, static_cast<int>(seconds * 1000));
        }
        if (IsExecution(body) && (hold_ || lengthenNextMs_ > 0)) {
            // Executed when released or when its time has passed; everything after it waits
            // its turn.
            if (!hold_) {
                lengthened_ = true;
                releaseAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(lengthenNextMs_);
                lengthenNextMs_ = 0;
            }
            // The execution itself becomes the first waiting line, which makes Busy() true and
            // queues whatever arrives after it.
            held_.push_back(line);
            return;
        }
        reply = Direct(body);
    } else {
        reply = std::string(1, kUnknown);
    }
    Reply(reply);
}

void IselEmulator::Reply(const std::string& reply) {
    if (dropReplies_ > 0) {
        // The command has already been executed by now; only its answer is lost.
        --dropReplies_;
        return;
    }
    if (insteadNext_) {
        Answer(*std::exchange(insteadNext_, std::nullopt));
        return;
    }
    Answer(reply);
}

void IselEmulator::Replay(const std::vector<std::string>& lines, size_t from) {
    for (size_t k = from; k < lines.size(); ++k) {
        // As soon as one line starts something that waits, the rest queue again behind it, which
        // keeps their order.
        if (Busy() || hold_) {
            held_.push_back(lines[k]);
            continue;
        }
        OnLine(lines[k]);
    }
}

void IselEmulator::ReleaseLengthened() {
    // A hold set in the meantime wins: the execution then waits for its release even when its time
    // has passed.
    if (!lengthened_ || hold_ || std::chrono::steady_clock::now() < releaseAt_) return;
    lengthened_ = false;
    std::vector<std::string> lines;
    lines.swap(held_);
    if (lines.empty()) return;
    // Calls Direct and not OnLine, which would find the program's dwells again and queue it once
    // more. substr(2) removes the "@0".
    Reply(Direct(lines.front().substr(2)));
    Replay(lines, 1);
}

void IselEmulator::SetTimed(double scale) {
    std::lock_guard<std::mutex> l(mutex_);
    timed_.SetScale(scale);
}
double IselEmulator::Now() const { return timed_.Seconds(std::chrono::steady_clock::now()); }

bool IselEmulator::PlayTimed(size_t first, const std::string& reply) {
    if (first >= moves_.size()) return false;
    const auto now = std::chrono::steady_clock::now();
    const auto set = [this](char axis, double p) { machine_.position[axis] = std::lround(p); };
    for (size_t i = first; i < moves_.size(); ++i) {
        // One speed for every axis: the longest distance sets the time.
        const RecordedMove& r = moves_[i];
        double longest = 0;
        for (const auto& [axis, p] : r.end) {
            const auto f = r.from.find(axis);
            // An axis without a starting point counts as distance 0.
            longest = std::max(longest, std::fabs(p - (f == r.from.end() ? p : f->second)));
        }
        // X going 8000 steps and Y 4000 at a feed of 4000 take 2 s together. A feed of 0 gives a
        // move no duration, which avoids the division.
        timed_.Executed(moves_, i, r.feed > 0 ? longest / r.feed : 0, now, set);
    }
    if (!timed_.Busy()) return false;
    // Kept until Completed sends it, or dropped when the stop byte cuts the moves.
    timedReply_ = reply;
    return true;
}

void IselEmulator::Tick() {
    if (!timed_.Advance(moves_, std::chrono::steady_clock::now(),
                        [this](char axis, double p) { machine_.position[axis] = std::lround(p); }))
        return;
    Completed();
}

void IselEmulator::Completed() {
    // The completion goes out before the waiting lines run, so answers keep the order of the
    // commands. It is also taken out first because a replayed line may start another timed
    // execution and store its own reply.
    Reply(std::exchange(timedReply_, std::string()));
    std::vector<std::string> lines;
    lines.swap(held_);
    Replay(lines, 0);
}

void IselEmulator::ReleaseHeld() {
    std::vector<std::string> lines;
    // held_ must be emptied before the replay: otherwise Busy() would be true from the start and
    // each line would just be queued again.
    lines.swap(held_);
    Replay(lines, 0);
}

std::vector<char> IselEmulator::MaskAxes() const {
    std::vector<char> axes;
    for (int i = 0; i < 9; ++i)
        if (machine_.axisMask & (1 << i)) axes.push_back(kAxes[i]);
    return axes;
}

char IselEmulator::Move(const std::string& line, const std::string& args, bool relative, bool doubleZ,
                        bool stopOnInput) {
    IselMachine& m = machine_;
    const std::vector<char> axes = MaskAxes();
    if (axes.empty()) return kNotInitialised;
    std::vector<char> fields;
    for (char a : axes) {
        fields.push_back(a);
        if (doubleZ && a == 'Z') fields.push_back(0);  // Z's second distance
    }
    std::vector<long> v;
    // Each field is a distance or position followed by a speed; absolute moves carry two more
    // values, which are counted but not used. With X, Y and Z in the mask, an "m" takes 3 * 2 + 2
    // = 8 values and a "6" takes 4 * 2 = 8, Z having two fields.
    const size_t expected = 2 * fields.size() + (relative ? 0 : 2);
    if (!Integers(args, v) || v.size() != expected) return kMalformed;
    // Tested after the values, so a malformed move does not use up the injected failure. Nothing
    // has moved yet.
    if (failMotion_) {
        const char status = failMotion_;
        failMotion_ = 0;
        return status;
    }
    std::map<char, long> target;
    m.lastSpeeds.clear();
    for (size_t k = 0; k < fields.size(); ++k) {
        // The placeholder for Z's second distance: its two values are required but have no effect.
        if (!fields[k]) continue;
        const char a = fields[k];
        target[a] = relative ? m.Pos(a) + v[2 * k] : v[2 * k];
        m.lastSpeeds.push_back(v[2 * k + 1]);
    }
    ++m.executedMoves;
    // Runs before the stop conditions are examined, so an input or sensor the hook changes already
    // counts for this move. The targets are computed by then and do not follow a position it
    // changes.
    if (executeHook_ && !line.empty()) executeHook_(line, m);
    RecordedMove record;
    record.command = line.empty() ? "@0m" + args : line;
    for (const auto& [a, p] : target) {
        record.from[a] = static_cast<double>(m.Pos(a));
        record.target[a] = static_cast<double>(p);
    }
    for (long speed : m.lastSpeeds) record.feed = std::max(record.feed, static_cast<double>(std::labs(speed)));
    record.probe = stopOnInput;
    record.jog = line.empty();
    // Filled in with where the move ended; a jog has not got anywhere until the stop byte.
    const auto recordEnd = [&] {
        // A jog ends at its start for now, although the model already stands at the target here;
        // Direct moves it back afterwards.
        for (const auto& [a, p] : record.target) record.end[a] = static_cast<double>(record.jog ? record.from[a] : m.Pos(a));
        // When it executed (the timed mode plays it over its time afterwards; a jog ends at the
        // stop byte).
        record.startAt = record.endAt = Now();
        moves_.push_back(record);
        if (record.jog) jogMove_ = static_cast<long>(moves_.size()) - 1;
    };
    // The tool sensor comes before the plain trigger. It shortens `target` itself, so the axes are
    // simply placed there.
    if (stopOnInput && StopOnToolSensor(m, target)) {
        for (const auto& [a, p] : target) m.position[a] = p;
        ++m.stopsOnInput;
        recordEnd();
        return '0';
    }
    if (stopOnInput && m.triggerSet && target.count(m.triggerAxis)) {
        const long from = m.Pos(m.triggerAxis), to = target[m.triggerAxis], at = m.triggerAt;
        // The input changes when the axis reaches the trigger from the side it was on: a move
        // that leaves the trigger point runs to its target.
        if (from != at && (at - from) * (at - to) <= 0) {
            // From 0 to 1000 with the trigger at 250, t is 0.25, and another axis going from 0 to
            // 400 stops at 100. `to` differs from `from` here: if they were equal, the product in
            // the condition would be a positive square.
            const double t = static_cast<double>(at - from) / static_cast<double>(to - from);
            for (auto& [a, p] : target) p = m.Pos(a) + static_cast<long>(std::lround(t * (p - m.Pos(a))));
            // Set exactly, so rounding cannot leave the axis a step beside the trigger.
            target[m.triggerAxis] = at;
            ++m.stopsOnInput;
        }
    }
    for (const auto& [a, p] : target) m.position[a] = p;
    recordEnd();
    return '0';
}

char IselEmulator::RunStoredLine(const std::string& line) {
    IselMachine& m = machine_;
    // Returns before line[0] is used to choose a command.
    if (line.empty()) return kUnknown;
    if (IsInterpolation(line)) {
        m.interpolation = line;
        return '0';
    }
    if (line == "h1" || line == "41") {
        m.relay = true;
        return '0';
    }
    if (line == "h0" || line == "42") {
        m.relay = false;
        return '0';
    }
    if (line == "43") {
        m.relay = !m.relay;
        return '0';
    }
    switch (line[0]) {
    case 'm': return Move(line, line.substr(1), false, false, false);
    case '6': return Move(line, line.substr(1), true, true, true);
    case '5': {
        if (!AllDigits(line.substr(1))) return kMalformed;
        m.dwells.push_back(std::atoi(line.c_str() + 1) / 10.0);
        return '0';
    }
    case 'p': {
        std::vector<long> v;
        if (!Integers(line.substr(1), v) || v.size() != 3 || v[1] != 10) return kMalformed;
        // Only the two output ports pass, which keeps the index below at 0 or 1. "p65530,10,3"
        // sets outputs 9 and 10 and clears 11 to 16, as the value replaces the whole port.
        if (v[0] != 65529 && v[0] != 65530) return kMalformed;
        m.outputs[v[0] - 65529] = static_cast<int>(v[2] & 0xFF);
        return '0';
    }
    default: return kUnknown;
    }
}

char IselEmulator::RunProgram() {
    IselMachine& m = machine_;
    // Recorded before it runs, with all its lines, so a program that ends on an error is listed
    // too.
    m.programsRun.push_back(m.stored);
    for (const std::string& line : m.stored) {
        const char status = RunStoredLine(line);
        // The first error ends the program and becomes its answer; what the earlier lines did
        // stays done.
        if (status != '0') return status;
    }
    return '0';
}

std::string IselEmulator::Direct(const std::string& body) {
    IselMachine& m = machine_;
    if (AllDigits(body)) {
        // "8" is taken as the model probe before it could be read as a mask, so it leaves axisMask
        // unchanged.
        if (body == "8") return std::string(1, m.acceptModelProbe ? '0' : kUnknown);
        m.axisMask = std::atoi(body.c_str());
        ++m.initialisations;
        return "0";
    }
    // Has to come before substr(1), which throws on an empty string.
    if (body.empty()) return std::string(1, kUnknown);
    const std::string args = body.substr(1);
    if (IsInterpolation(body)) {
        m.interpolation = body;
        return "0";
    }
    switch (body[0]) {
    case 'd': {
        std::vector<long> v;
        if (!Integers(args, v)) return std::string(1, kMalformed);
        m.referenceSpeeds = v;
        return "0";
    }
    case 'R': {
        if (!AllDigits(args)) return std::string(1, kMalformed);
        const int mask = std::atoi(args.c_str());
        for (int i = 0; i < 9; ++i) {
            if (!(mask & (1 << i))) continue;
            const char a = kAxes[i];
            // The position stays as it was and the command is still answered "0"; only `homed`
            // shows that the axis did not arrive.
            if (failHoming_ == a) {
                failHoming_ = 0;
                m.homed[a] = false;
                continue;
            }
            auto h = m.homePosition.find(a);
            m.position[a] = h == m.homePosition.end() ? 0 : h->second;
            m.homed[a] = true;
        }
        return "0";
    }
    case 'M': return std::string(1, Move("@0" + body, args, false, false, false));
    case 'm': {
        // Move carries the jog through to its target, which serves to check the values and compute
        // where it leads. The end becomes jogTarget, and this copy puts the axes back until the
        // stop byte decides how far they got.
        const std::map<char, long> before = m.position;
        const char status = Move("", args, false, false, false);
        if (status != '0') return std::string(1, status);
        // A jog runs until the stop byte: it has not got anywhere yet.
        --m.executedMoves;
        m.jogTarget.clear();
        for (char a : MaskAxes()) {
            m.jogTarget[a] = m.Pos(a);
            auto was = before.find(a);
            // An axis that had no position before goes back to 0, the value Pos gave for it.
            m.position[a] = was == before.end() ? 0 : was->second;
        }
        m.jogging = true;
        return "0";
    }
    case 'P': {
        if (!args.empty()) return std::string(1, kUnknown);
        std::string data;
        for (char a : MaskAxes()) {
            char buf[16];
            // The low 24 bits in two's complement: 800 steps read "000320" and -1 reads "FFFFFF".
            std::snprintf(buf, sizeof buf, "%06lX", static_cast<unsigned long>(m.Pos(a)) & 0xFFFFFFul);
            data += buf;
        }
        if (shortPositions_ > 0) {
            --shortPositions_;
            // Never lengthens the data, and a negative digit count leaves none. Shortening comes
            // before corruption, which then waits for a later query.
            data.resize(std::min(data.size(), static_cast<size_t>(std::max(0, shortDigits_))));
        } else if (corruptPositions_ > 0 && !data.empty()) {
            --corruptPositions_;
            data[0] = 'G';
        }
        return "0" + data;
    }
    case 'b': {
        if (args != "65531") return std::string(1, kMalformed);
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X", m.inputs & 0xFF);
        return std::string("0") + buf;
    }
    case 'B': {
        std::vector<long> v;
        if (!Integers(args, v) || v.size() != 2 || (v[0] != 65529 && v[0] != 65530)) return std::string(1, kMalformed);
        m.outputs[v[0] - 65529] = static_cast<int>(v[1] & 0xFF);
        return "0";
    }
    case 'i':
        if (!args.empty()) return std::string(1, kUnknown);
        programInput_ = true;
        // The previous program is lost as soon as input begins, not when "9" ends it. Without a
        // new "@0i" the stored program can be started again and again.
        m.stored.clear();
        return "0";
    case 'S':
        if (!args.empty()) return std::string(1, kUnknown);
        return std::string(1, RunProgram());
    default: return std::string(1, kUnknown);
    }
}

}  // namespace devices
