/*
 * Plays a motion controller on a pseudo-terminal. A thread assembles incoming bytes into frames
 * (STX, text, ETX, two check bytes), judges each one, and answers with an acknowledgement, a
 * refusal or a reply. Accepted "R/" motions pass through a queue, other texts act at once, and
 * both change a machine model from which status queries are answered. Settings, logs and the model
 * are shared with the calling threads under mutex_, while the receive state belongs to the
 * emulator thread. Helpers such as Tick, ExecuteQueued, Act and ModelReply take no lock and rely
 * on the caller holding it.
 */
#include "devices/FramedEmulator.h"
#include "devices/DeviceScheduling.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devices {

namespace {
// 0x11 has two roles: sent alone it refuses a frame, and as a check value it is one of the bytes
// CheckByteSent withholds.
constexpr uint8_t kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kDc1 = 0x11;
// A frame interrupted for longer than this is abandoned, as a controller's receiver would. The
// computer sends a frame's check bytes only once the previous frame's acknowledgement came (up
// to its 1.5 s wait), and a loaded machine may run it tens of milliseconds late: a shorter
// limit made such a pause look like a lost acknowledgement (316).
constexpr int kInterByteTimeoutMs = 2000;

// Both checks cover the text alone, without STX and ETX: the sum modulo 256 and the exclusive or
// of the bytes. For "R?" (0x52, 0x3F) they are 0x91 and 0x6D. An empty text gives 0 and 0.
void Checks(const std::string& text, uint8_t& sum, uint8_t& x) {
    sum = 0;
    x = 0;
    for (char c : text) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        x ^= static_cast<uint8_t>(c);
    }
}
// The controller leaves out a reply's check byte that would read as one of the line's own
// control bytes (NUL, XON, XOFF).
bool CheckByteSent(uint8_t value) { return value != 0x00 && value != 0x11 && value != 0x13; }
}  // namespace

FramedEmulator::FramedEmulator() { machine_.inputs[12] = true; }
// The thread has to be joined before its std::thread member is destroyed, or the program would be
// terminated.
FramedEmulator::~FramedEmulator() { Stop(); }

// Stops a previous run first, because assigning to a thread that is still joinable ends the
// program. The hang-up flag and both "when" conditions are cleared here, so StallWhen and
// HangUpWhen must be called after Start. The machine model, the logs and the motion counts carry
// over from the previous run.
bool FramedEmulator::Start() {
    Stop();
    if (!pty_.Open()) return false;
    stop_ = false;
    hungUp_ = false;
    hangUpWhen_ = nullptr;
    stallWhen_ = nullptr;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The thread is joined before the terminal is closed, so that the terminal is not closed under a
// running read. Calling this from a handler or hook cannot work: those run on the emulator thread,
// which cannot join itself.
void FramedEmulator::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pty_.Close();
}

std::string FramedEmulator::DevicePath() const { return pty_.SlavePath(); }

// The reply is looked up by the exact frame text. It takes precedence over the built-in answers
// but comes after the reply handler.
void FramedEmulator::SetReply(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> l(mutex_);
    replies_[command] = reply;
}
// The handler runs on the emulator thread with mutex_ held, so it must not call the emulator's
// locking methods. Returning false passes the text on to the fixed replies and then to the model.
void FramedEmulator::SetReplyHandler(std::function<bool(const std::string&, std::string&)> handler) {
    std::lock_guard<std::mutex> l(mutex_);
    handler_ = std::move(handler);
}
void FramedEmulator::SetReplyWithEot(bool eot) {
    std::lock_guard<std::mutex> l(mutex_);
    replyEot_ = eot;
}
void FramedEmulator::SetStateLetter(char letter) {
    std::lock_guard<std::mutex> l(mutex_);
    stateLetter_ = letter;
}
// While held, motions are still accepted and counted as queued, but not released. Ending the hold
// releases nothing by itself; ExecuteMotions does that.
void FramedEmulator::SetHoldExecution(bool hold) {
    std::lock_guard<std::mutex> l(mutex_);
    holdExecution_ = hold;
}
void FramedEmulator::ExecuteMotions(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    // Never releases more than was queued: with 3 queued and 1 released, a request for 5 gives 3.
    executed_ = std::min(queued_, executed_ + n);
    ExecuteQueued();
}
// A frame whose check bytes are wrong is refused before this count is looked at and does not use
// it up.
void FramedEmulator::RefuseNextFrames(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    refuse_ = n;
}
void FramedEmulator::AnswerEotNextFrames(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    answerEot_ = n;
}
// The frames concerned are still accepted and acted on, and a reply still follows; just the ACK is
// missing. A computer that repeats such a frame has it carried out again, since repeats are not
// recognised.
void FramedEmulator::DropNextAcks(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    dropAcks_ = n;
}
void FramedEmulator::DropNextMotionAcks(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    dropMotionAcks_ = n;
}
void FramedEmulator::CorruptNextReplies(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    corruptReplies_ = n;
}
// Counts text bytes, not frames. Each has bit 0x20 flipped, so "A" (0x41) becomes "a" (0x61) and
// the frame's checks no longer match. ReceivedBytes still shows the byte as it came.
void FramedEmulator::CorruptNextIncoming(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    corruptIncoming_ = n;
}
void FramedEmulator::SetAnswerDelayMs(int ms) {
    std::lock_guard<std::mutex> l(mutex_);
    delayMs_ = ms;
}
void FramedEmulator::SetStalled(bool stalled) {
    std::lock_guard<std::mutex> l(mutex_);
    stalled_ = stalled;
}
// Works once: the matching frame is already left unanswered, and the stall then lasts until
// SetStalled(false). The condition runs under mutex_, before the check bytes are compared.
void FramedEmulator::StallWhen(std::function<bool(const std::string& text)> which) {
    std::lock_guard<std::mutex> l(mutex_);
    stallWhen_ = std::move(which);
}
// Sets a flag; the emulator thread closes the terminal itself at the start of its next turn, so
// that no read is in progress then.
void FramedEmulator::HangUp() {
    std::lock_guard<std::mutex> l(mutex_);
    hungUp_ = true;
}
// Tested when a text is acted on, which for a queued motion is when it runs, not when it arrives.
// If the frame being received triggers it, that frame's answer is still written before the line
// closes.
void FramedEmulator::HangUpWhen(std::function<bool(const std::string& text)> which) {
    std::lock_guard<std::mutex> l(mutex_);
    hangUpWhen_ = std::move(which);
}
void FramedEmulator::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> l(mutex_);
    sent_ += bytes;
    pty_.Write(bytes.data(), bytes.size(), 500);
}

std::string FramedEmulator::ReceivedBytes() const {
    std::lock_guard<std::mutex> l(mutex_);
    return received_;
}
std::string FramedEmulator::SentBytes() const {
    std::lock_guard<std::mutex> l(mutex_);
    return sent_;
}
void FramedEmulator::ClearLogs() {
    std::lock_guard<std::mutex> l(mutex_);
    // Must come before moves_ is cleared: timed moves are known to timed_ by their index in that
    // list.
    const bool ended = timed_.Settle(moves_, [this](char axis, double p) { machine_.position[axis] = p; });
    received_.clear();
    sent_.clear();
    accepted_.clear();
    framesRead_.clear();
    moves_.clear();
    // The index would otherwise point at an unrelated later record. The jog itself goes on; EndJog
    // then moves the axes without completing a record.
    jogMove_ = -1;
    acks_ = 0;
    // A timed move that ended here may have been holding up the queue. Running it after the
    // clearing puts the next moves in the new log.
    if (ended) ExecuteQueued();
}
std::vector<RecordedMove> FramedEmulator::Moves() const {
    std::lock_guard<std::mutex> l(mutex_);
    return moves_;
}
std::vector<double> FramedEmulator::StopsAt() const {
    std::lock_guard<std::mutex> l(mutex_);
    return timed_.Stops();
}
std::vector<std::string> FramedEmulator::AcceptedFrames() const {
    std::lock_guard<std::mutex> l(mutex_);
    return accepted_;
}
std::vector<FramedEmulator::ReadFrame> FramedEmulator::FramesRead() const {
    std::lock_guard<std::mutex> l(mutex_);
    return framesRead_;
}
int FramedEmulator::MotionsQueued() const {
    std::lock_guard<std::mutex> l(mutex_);
    return queued_;
}
int FramedEmulator::MotionsExecuted() const {
    std::lock_guard<std::mutex> l(mutex_);
    return executed_;
}
int FramedEmulator::AcksReceived() const {
    std::lock_guard<std::mutex> l(mutex_);
    return acks_;
}
// The count is the total since the last ClearLogs, not the number of new frames. True means the
// frame was accepted, but its answer may not be in SentBytes yet, as OnFrame sends it after
// releasing the lock.
bool FramedEmulator::WaitAccepted(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mutex_);
    return changed_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return accepted_.size() >= count; });
}

void FramedEmulator::Run() {
    ScheduleAsDevice();
    using Clock = std::chrono::steady_clock;
    auto lastByte = Clock::now();
    while (!stop_) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (hungUp_) {
                pty_.Close();
                return;
            }
        }
        uint8_t buf[256];
        // The 10 ms limit sets how soon an idle line lets the loop notice a stop or hang-up and
        // move the timed motions on.
        long n = pty_.Read(buf, sizeof buf, 10);
        if (n < 0) return;
        {
            std::lock_guard<std::mutex> l(mutex_);
            // Runs even when no byte came, so timed moves end and queued ones follow while the
            // computer is silent.
            Tick();
        }
        auto now = Clock::now();
        if (n == 0) {
            // The pause is judged only when nothing was waiting to be read, so bytes that piled up
            // while this thread was held back still complete their frame. An abandoned frame gets
            // no answer.
            if (rx_ != Rx::Idle &&
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastByte).count() > kInterByteTimeoutMs) {
                rx_ = Rx::Idle;
                text_.clear();
            }
            continue;
        }
        lastByte = now;
        for (long i = 0; i < n; ++i) OnByte(buf[i]);
    }
}

void FramedEmulator::OnByte(uint8_t b) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        received_.push_back(static_cast<char>(b));
    }
    switch (rx_) {
    case Rx::Idle:
        if (b == kStx) {
            text_.clear();
            rx_ = Rx::Text;
        } else if (b == kAck) {
            // An ACK byte counts only between frames; within a text the same value is an ordinary
            // character.
            std::lock_guard<std::mutex> l(mutex_);
            ++acks_;
        } else {
            OnIdleByte(b);
        }
        break;
    case Rx::Text:
        if (b == kEtx) {
            rx_ = Rx::Check1;
        } else if (b == kStx) {
            // A second STX before the ETX starts the frame afresh, so a cut-off frame followed by
            // its repeat yields the repeat alone.
            text_.clear();
        } else {
            std::lock_guard<std::mutex> l(mutex_);
            if (corruptIncoming_ > 0) {
                --corruptIncoming_;
                b ^= 0x20;
            }
            text_.push_back(static_cast<char>(b));
        }
        break;
    case Rx::Check1:
        // Check bytes are taken whatever their value: a check that happens to be 0x02 must not be
        // read as the start of a frame.
        check1_ = b;
        rx_ = Rx::Check2;
        break;
    case Rx::Check2:
        rx_ = Rx::Idle;
        OnFrame(text_, check1_, b);
        text_.clear();
        break;
    }
}

// The order of the tests matters: a stall silences everything, then wrong checks, ordered refusals
// and ordered EOT answers each end the matter, and only a frame passing all of them is accepted.
// The answer is collected under the lock and sent after it, because Answer takes the lock itself.
void FramedEmulator::OnFrame(const std::string& text, uint8_t c1, uint8_t c2) {
    uint8_t sum = 0, x = 0;
    Checks(text, sum, x);
    std::string answer;
    int late = 0;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Recorded before any judgement, so refused, damaged and unanswered frames appear here
        // too, unlike in accepted_.
        framesRead_.push_back({std::chrono::steady_clock::now(), text});
        if (stallWhen_ && stallWhen_(text)) {
            stallWhen_ = nullptr;
            stalled_ = true;
        }
        if (stalled_) return;
        // Brings timed moves up to the present, so a status query is answered from the state at
        // this moment and not from the last turn of the loop.
        Tick();
        if (lateWhich_ && lateWhich_(text)) {
            lateWhich_ = nullptr;
            late = lateMs_;
        }
        if (sum != c1 || x != c2) {
            answer.push_back(static_cast<char>(kDc1));
        } else if (refuse_ > 0) {
            --refuse_;
            answer.push_back(static_cast<char>(kDc1));
        } else if (answerEot_ > 0) {
            --answerEot_;
            answer.push_back(static_cast<char>(kEot));
        } else {
            accepted_.push_back(text);
            // Motions join the queue and may wait behind others. Other texts, stops and jogs
            // included, overtake the queue and act immediately.
            if (text.rfind("R/", 0) == 0) {
                ++queued_;
                pending_.push_back(text);
                if (!holdExecution_) ++executed_;
                ExecuteQueued();
            } else {
                Act(text);
            }
            if (dropAcks_ > 0)
                --dropAcks_;
            else if (dropMotionAcks_ > 0 && text.rfind("R/", 0) == 0)
                --dropMotionAcks_;
            else
                answer.push_back(static_cast<char>(kAck));
            std::string reply;
            bool hasReply = false;
            // Sources of a reply in order of precedence: the handler, a fixed reply, the motion
            // count for "R?", then the machine model. When none has one, the acknowledgement
            // stands alone.
            if (handler_) hasReply = handler_(text, reply);
            if (!hasReply) {
                auto it = replies_.find(text);
                if (it != replies_.end()) {
                    reply = it->second;
                    hasReply = true;
                } else if (text == "R?") {
                    reply = std::string("S") + stateLetter_ + std::to_string(Done());
                    hasReply = true;
                } else {
                    hasReply = ModelReply(text, reply);
                }
            }
            if (hasReply) {
                answer.push_back(static_cast<char>(kStx));
                answer += reply;
                if (replyEot_) {
                    answer.push_back(static_cast<char>(kEot));
                } else {
                    uint8_t rs = 0, rx = 0;
                    Checks(reply, rs, rx);
                    // Whether the sum byte is sent depends on the true sum, so corrupting a reply
                    // never changes its length. A true sum of 0x10 goes out as 0x11, although 0x11
                    // itself would have been left out.
                    const uint8_t trueSum = rs;
                    if (corruptReplies_ > 0) {
                        --corruptReplies_;
                        rs = static_cast<uint8_t>(rs + 1);
                    }
                    answer.push_back(static_cast<char>(kEtx));
                    if (CheckByteSent(trueSum)) answer.push_back(static_cast<char>(rs));
                    // For the reply "00" the sum 0x60 is sent, but the exclusive or is 0x00 and is
                    // left out, so the reply ends after one check byte.
                    if (CheckByteSent(rx)) answer.push_back(static_cast<char>(rx));
                }
            }
            changed_.notify_all();
        }
    }
    // Sleeps without the lock, so other threads can still use the emulator. Incoming bytes wait
    // meanwhile.
    if (late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late));
    Answer(answer);
}

// Applies once, to the next frame that matches, and holds back its whole answer, a refusal
// included. SetAnswerDelayMs instead spaces out the bytes of every answer.
void FramedEmulator::AnswerLate(std::function<bool(const std::string& text)> which, int ms) {
    std::lock_guard<std::mutex> l(mutex_);
    lateWhich_ = std::move(which);
    lateMs_ = ms;
}

void FramedEmulator::Answer(const std::string& bytes) {
    int delay;
    {
        std::lock_guard<std::mutex> l(mutex_);
        delay = delayMs_;
    }
    if (delay <= 0) {
        // One write for the whole reply, as a controller sends it without a gap: each write
        // crosses the pseudo-terminal on a kernel worker shared by every terminal of the
        // computer, which a loaded machine runs up to a tenth of a second late, so a reply
        // written byte by byte could take seconds to arrive and miss the computer's waits.
        std::lock_guard<std::mutex> l(mutex_);
        sent_ += bytes;
        if (!bytes.empty()) pty_.Write(bytes.data(), bytes.size(), 500);
        return;
    }
    // The lock is taken afresh for each byte, so callers are not shut out during the pauses.
    for (char c : bytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard<std::mutex> l(mutex_);
        sent_.push_back(c);
        pty_.Write(&c, 1, 500);
    }
}


// ---------------------------------------------------------------------------------------------
// Machine model.

namespace {
// The order carries meaning: an axis's place is its bit in the LS6 and LS5 error words (X 1, Y 2,
// Z 4), and StartTimed takes the first axis in this order for the feed.
constexpr char kMachineAxes[] = "XYZABCUVW";
constexpr double kDefaultScale = 0.0125;  // numerator 5 / denominator 400

// strchr also finds the terminating NUL, so zero has to be ruled out separately.
bool IsAxis(char c) { return c != 0 && std::strchr(kMachineAxes, c) != nullptr; }

// A number at text[i] (sign, digits, point); advances i. False when there is none.
bool ReadNumber(const std::string& text, size_t& i, double& value) {
    size_t j = i;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    size_t digits = 0;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) {
        ++j;
        ++digits;
    }
    if (digits == 0) return false;
    // Converts a copy of just the scanned characters: in "X1E5" the number ends at 1, where strtod
    // on the full text would read an exponent.
    value = std::strtod(text.substr(i, j - i).c_str(), nullptr);
    i = j;
    return true;
}

// A straight move of Z towards (stop when pressed) or away from (stop when released) the tool
// sensor's face, stopped where it crosses the face over the sensor: on the face when pressed,
// a millionth of a word off it when released (well under a position count). False when the move
// does not cross the face there.
bool StopOnToolSensor(FramedMachine& m, const std::map<char, double>& targets, bool stopWhenPressed) {
    const FramedMachine::ToolSensor& s = m.toolSensor;
    const auto z = targets.find('Z');
    if (s.input == 0 || z == targets.end()) return false;
    const double from = m.Pos('Z'), to = z->second;
    const double towards = (to - from) * s.pressedSide;
    // The product is positive when start and target lie on the same side of the face. Zero,
    // meaning a move that starts or ends exactly on it, counts as crossing.
    if (from == to || (stopWhenPressed ? towards < 0 : towards > 0) || (s.z - from) * (s.z - to) > 0) return false;
    // The share of the way at which the face is met: from Z 40 to 80 with the face at 60 it is
    // 0.5, so an X going from 290 to 310 is at 300 there.
    const double t = (s.z - from) / (to - from);
    std::map<char, double> at;
    // The crossing point is worked out aside and stored only once it proves to be within reach of
    // the sensor; a miss leaves the machine untouched.
    for (const auto& [axis, target] : targets) at[axis] = m.Pos(axis) + t * (target - m.Pos(axis));
    const double x = at.count('X') ? at['X'] : m.Pos('X'), y = at.count('Y') ? at['Y'] : m.Pos('Y');
    if (std::fabs(x - s.x) > s.reach || std::fabs(y - s.y) > s.reach) return false;
    for (const auto& [axis, p] : at) m.position[axis] = p;
    m.position['Z'] = stopWhenPressed ? s.z : s.z - s.pressedSide * 1e-6;
    return true;
}

bool StartsAt(const std::string& text, size_t i, const char* word) {
    return text.compare(i, std::strlen(word), word) == 0;
}

std::string Hex(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
    return buf;
}
}  // namespace

// The tool sensor comes first, then an input linked to an output, then the plain table. A value
// set with SetInput therefore does not show on a sensor or linked input. An output never set reads
// as off, so its inverted link reads as on.
bool FramedMachine::Input(int n) const {
    if (toolSensor.input != 0 && n == toolSensor.input) return ToolSensorPressed();
    auto link = inputLinks.find(n);
    if (link != inputLinks.end()) {
        auto o = outputs.find(link->second.output);
        const bool on = o != outputs.end() && o->second;
        return on != link->second.invert;
    }
    auto it = inputs.find(n);
    return it != inputs.end() && it->second;
}

double FramedMachine::Pos(char axis) const {
    auto it = position.find(axis);
    return it == position.end() ? 0.0 : it->second;
}

bool FramedMachine::ToolSensorPressed() const {
    const ToolSensor& s = toolSensor;
    return s.input != 0 && std::fabs(Pos('X') - s.x) <= s.reach && std::fabs(Pos('Y') - s.y) <= s.reach &&
           (Pos('Z') - s.z) * s.pressedSide >= 0;
}

FramedMachine::ToolSensor ShippedMachineToolSensor() {
    // Input 6, at machine X 300 and Y 240; the reference tool touches it at machine Z 30.
    FramedMachine::ToolSensor s;
    s.input = 6;
    s.x = 300;
    // The model's Y and Z run opposite to the machine values named above: Y is 250 - 240 = 10 and
    // Z is 90 - 30 = 60. With pressedSide 1, the sensor is pressed from model Z 60 upwards.
    s.y = 250 - 240;
    s.z = 90 - 30;
    s.pressedSide = 1;
    return s;
}

void FitShippedMachine(FramedMachine& m) {
    m.toolSensor = ShippedMachineToolSensor();
    for (char axis : {'X', 'Y', 'Z'}) m.scale[axis] = 5.0 / 4000.0;
}

FramedMachine FramedEmulator::Machine() const {
    std::lock_guard<std::mutex> l(mutex_);
    return machine_;
}
// The edit runs with mutex_ held, so it should work on the machine it is given and not call the
// emulator's locking methods.
void FramedEmulator::EditMachine(const std::function<void(FramedMachine&)>& edit) {
    std::lock_guard<std::mutex> l(mutex_);
    edit(machine_);
}
// The hook sees a text just before its built-in effect, under the lock, and may change the machine
// that effect then works on.
void FramedEmulator::SetExecuteHook(std::function<void(const std::string&, FramedMachine&)> hook) {
    std::lock_guard<std::mutex> l(mutex_);
    hook_ = std::move(hook);
}
void FramedEmulator::SetInput(int n, bool active) {
    std::lock_guard<std::mutex> l(mutex_);
    machine_.inputs[n] = active;
}
bool FramedEmulator::Output(int n) const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = machine_.outputs.find(n);
    return it != machine_.outputs.end() && it->second;
}
double FramedEmulator::Position(char axis) const {
    std::lock_guard<std::mutex> l(mutex_);
    return machine_.Pos(axis);
}
void FramedEmulator::SetPosition(char axis, double units) {
    std::lock_guard<std::mutex> l(mutex_);
    machine_.position[axis] = units;
}
void FramedEmulator::SetDoorInput(int signedInput) {
    std::lock_guard<std::mutex> l(mutex_);
    machine_.doorInput = signedInput;
}
void FramedEmulator::SetDoorOpen(bool open) {
    std::lock_guard<std::mutex> l(mutex_);
    const int n = machine_.doorInput;
    // The sign gives the input's sense: with 5, input 5 is active while the door is closed; with
    // -5, it is active while the door is open. Zero means no door input.
    if (n != 0) machine_.inputs[std::abs(n)] = (n > 0) != open;
}
void FramedEmulator::FailNextMotion(int code) {
    std::lock_guard<std::mutex> l(mutex_);
    machine_.failNextMotion = code;
}
void FramedEmulator::StopNextHomingShort(char axis) {
    std::lock_guard<std::mutex> l(mutex_);
    machine_.failNextHoming = axis;
}
void FramedEmulator::SetErrorWords(int ls10, int ls6, int ls5) {
    std::lock_guard<std::mutex> l(mutex_);
    machine_.errorLs10 = ls10;
    machine_.errorLs6 = ls6;
    machine_.errorLs5 = ls5;
}
void FramedEmulator::SetStateQueryLetter(char letter) {
    std::lock_guard<std::mutex> l(mutex_);
    lmLetter_ = letter;
}
int FramedEmulator::MotionsPending() const {
    std::lock_guard<std::mutex> l(mutex_);
    return static_cast<int>(pending_.size());
}
void FramedEmulator::SetTimed(double scale) {
    std::lock_guard<std::mutex> l(mutex_);
    timed_.SetScale(scale);
}
double FramedEmulator::Now() const { return timed_.Seconds(std::chrono::steady_clock::now()); }

void FramedEmulator::Tick() {
    if (timed_.Advance(moves_, std::chrono::steady_clock::now(), [this](char axis, double p) { machine_.position[axis] = p; }))
        ExecuteQueued();
}

void FramedEmulator::StartTimed(size_t index) {
    const RecordedMove& r = moves_[index];
    double speed = machine_.rapidSpeed;
    if (!r.rapid) {
        // The F word counts per second of the move's first axis.
        speed = 0;
        for (char axis : std::string(kMachineAxes)) {
            if (!r.target.count(axis)) continue;
            const auto sc = machine_.scale.find(axis);
            // Feed times the axis scale gives units per second: 800 at the default 0.0125 is 10,
            // so a length of 50 takes 5 seconds. A missing or zero scale falls back to the
            // default.
            speed = r.feed * (sc == machine_.scale.end() || sc->second == 0 ? kDefaultScale : sc->second);
            break;
        }
    }
    const double seconds = speed > 0 ? r.Length() / speed : 0;
    timed_.Executed(moves_, index, seconds, std::chrono::steady_clock::now(),
                    [this](char axis, double p) { machine_.position[axis] = p; });
}

void FramedEmulator::CutMotion(const char* by) {
    timed_.Cut(moves_, std::chrono::steady_clock::now(), [this](char axis, double p) { machine_.position[axis] = p; }, by);
}

// A jog's position is not followed while it runs but worked out here, when it ends.
void FramedEmulator::EndJog(const char* by) {
    FramedMachine& m = machine_;
    if (!m.jogging) return;
    for (const auto& [axis, target] : m.jogTarget) {
        const double from = m.Pos(axis);
        const double d = target - from;
        // The axis goes at most jogDistance towards its target and never past it: from 10 towards
        // 0 with a distance of 4 it stops at 6.
        const double step = std::min(std::fabs(d), m.jogDistance);
        m.position[axis] = from + (d < 0 ? -step : step);
    }
    m.jogging = false;
    if (jogMove_ >= 0 && jogMove_ < static_cast<long>(moves_.size())) {
        RecordedMove& r = moves_[jogMove_];
        for (auto& [axis, p] : r.end) p = m.Pos(axis);
        r.endAt = Now();
        r.cutBy = by;
        // Its own stop is how a jog ends; anything else cut it short.
        if (std::string(by) != "BSS") r.cutShort = true;
    }
    jogMove_ = -1;
}

// Counts motions that are really finished. With 5 queued, 4 released, 3 still pending and a timed
// move under way, 1 of the pending is held back, so 2 + 1 are unfinished and the result is 4 - 3 =
// 1.
int FramedEmulator::Done() const {
    // Released but not yet acted on, and the move under way.
    const int waiting = std::max(0, queued_ - executed_);
    const int unfinished = static_cast<int>(pending_.size()) - waiting + (timed_.Busy() ? 1 : 0);
    return executed_ - std::max(0, unfinished);
}

void FramedEmulator::ExecuteQueued() {
    // Queued commands run in order; those past the executed count wait, and all of them while
    // a timed move is under way.
    const int waiting = queued_ - executed_;
    // Busy is tested again on each pass because Act may itself start a timed move, and the
    // remaining motions must then wait for it.
    while (static_cast<int>(pending_.size()) > std::max(0, waiting) && !timed_.Busy()) {
        std::string text = pending_.front();
        pending_.erase(pending_.begin());
        Act(text);
    }
}

void FramedEmulator::OnIdleByte(uint8_t b) {
    std::string answer;
    {
        std::lock_guard<std::mutex> l(mutex_);
        idleBytes_.push_back(static_cast<char>(b));
        if (idleBytes_.size() > 16) idleBytes_.erase(0, idleBytes_.size() - 16);
        // The literal is split because "\x1b8" would be read as a single, longer hexadecimal
        // escape.
        static const std::string kReset = std::string("\x1b") + "8\rK\r";
        if (idleBytes_.size() >= kReset.size() &&
            idleBytes_.compare(idleBytes_.size() - kReset.size(), kReset.size(), kReset) == 0) {
            idleBytes_.clear();
            if (stalled_) return;
            ++machine_.resets;
            // The running motion and the jog are ended while their state is still there; then the
            // queue is dropped and the counts restart at zero. Positions, outputs, error words and
            // parameters survive the reset.
            CutMotion("reset");
            EndJog("reset");
            machine_.started = false;
            machine_.spindle = 0;
            machine_.homed.clear();
            pending_.clear();
            queued_ = executed_ = 0;
            answer = std::string("ZT400 emulated controller\x1b");
        }
    }
    if (!answer.empty()) Answer(answer);
}

bool FramedEmulator::ModelReply(const std::string& text, std::string& reply) {
    FramedMachine& m = machine_;
    if (text == "LM") {
        // A forced letter wins over everything, then a pending error, then motion (queued, held,
        // jogging or timed), and "P" is left for a machine at rest.
        if (lmLetter_)
            reply = std::string(1, lmLetter_);
        else if (m.errorLs10 || m.errorLs6 || m.errorLs5)
            reply = "E";
        else
            reply = (!pending_.empty() || m.jogging || timed_.Busy()) ? "N" : "P";
        return true;
    }
    if (text == "LS10") { reply = std::to_string(m.errorLs10); return true; }
    if (text == "LS6") { reply = Hex(m.errorLs6); return true; }
    if (text == "LS5") { reply = Hex(m.errorLs5); return true; }
    if (text == "LCV") { reply = m.firmware; return true; }
    // Has to be tested before the axis query below, since A is an axis letter too.
    if (text == "LIA") { reply = m.liaReply; return true; }
    if (text.size() >= 3 && text.compare(0, 2, "LI") == 0 && IsAxis(text[2])) {
        auto sc = m.scale.find(text[2]);
        const double scale = sc == m.scale.end() || sc->second == 0 ? kDefaultScale : sc->second;
        // The position in counts, rounded to the nearest: 10 units at a scale of 0.0125 answer
        // "800".
        reply = std::to_string(std::llround(m.Pos(text[2]) / scale));
        return true;
    }
    if (text.size() >= 3 && text.compare(0, 2, "LE") == 0) {
        const int n = std::atoi(text.c_str() + 2);
        reply = m.Input(n) ? "E" : "A";
        return true;
    }
    return false;
}

void FramedEmulator::Act(const std::string& text) {
    FramedMachine& m = machine_;
    if (hook_) hook_(text, m);
    if (hangUpWhen_ && hangUpWhen_(text)) {
        hangUpWhen_ = nullptr;
        hungUp_ = true;
    }
    if (text.rfind("R/", 0) == 0) {
        ActMotion(text.substr(2), false);
    } else if (text.rfind("B/", 0) == 0) {
        ActMotion(text.substr(2), true);
    } else if (text == "RI") {
        ++m.interpolatorResets;
        // The interpolator's reset ends the motion it was making, a jog too.
        CutMotion("RI");
        EndJog("RI");
        pending_.clear();
        // The dropped motions count as done, so the number reported for "R?" does not stay short
        // of those sent. "RR" restarts both counts at zero instead.
        executed_ = queued_;
    } else if (text == "RR") {
        pending_.clear();
        queued_ = executed_ = 0;
    } else if (text == "PF1") {
        m.started = true;
    } else if (text == "BSS") {
        CutMotion("BSS");
        EndJog("BSS");
        pending_.clear();
        executed_ = queued_;
    } else if (text.rfind("BDAA", 0) == 0) {
        m.spindleSpeedWord = std::atoi(text.c_str() + 4);
    } else if (text.rfind("PO", 0) == 0) {
        m.overridePercent = std::atoi(text.c_str() + 2);
    } else if (text.rfind("PDC", 0) == 0) {
        m.handwheelTexts.push_back(text);
    } else if (text == "PR") {
        // Axis parameters are merely stored as they arrive and change the scale here, for axes
        // that have all three of A, B and C.
        ++m.parameterCommits;
        for (char axis : std::string(kMachineAxes)) {
            const std::string k(1, axis);
            auto a = m.parameters.find(k + "A"), b = m.parameters.find(k + "B"), c = m.parameters.find(k + "C");
            if (a == m.parameters.end() || b == m.parameters.end() || c == m.parameters.end()) continue;
            const double cv = std::atof(c->second.c_str());
            // The scale is B / C x 10^-A: A 3, B 5 and C 4 give 0.00125. A zero C leaves the old
            // scale in place.
            if (cv != 0)
                m.scale[axis] = std::atof(b->second.c_str()) / cv * std::pow(10.0, -std::atoi(a->second.c_str()));
        }
    } else if (text.size() >= 4 && text[0] == 'P' && IsAxis(text[1]) && std::isupper(static_cast<unsigned char>(text[2]))) {
        // "PXA3" stores "3" under "XA".
        m.parameters[text.substr(1, 2)] = text.substr(3);
    }
}

// Reads the whole line first, then homes, then moves. Outputs, spindle, feed and path mode take
// effect during the reading, so they apply even when the move that follows fails.
void FramedEmulator::ActMotion(const std::string& body, bool jog) {
    FramedMachine& m = machine_;
    int g = -1;
    bool full = false, inCentre = false;
    double cx = 0, cy = 0;
    int stopInput = 0;
    bool stopWhenActive = true;
    std::map<char, double> targets;
    std::string homeAxes;
    size_t i = 0;
    double v = 0;
    while (i < body.size()) {
        const char c = body[i];
        // Whole words are tried before single letters: "ARC360" would otherwise be read as a
        // target for axis A.
        if (StartsAt(body, i, "ARC360")) {
            full = true;
            i += 6;
        } else if (StartsAt(body, i, "MP")) {
            inCentre = true;
            i += 2;
        } else if (StartsAt(body, i, "M51NE") || StartsAt(body, i, "M51E")) {
            // The fourth character tells the two forms apart: "M51E7" stops when input 7 is
            // active, "M51NE7" when it is not.
            stopWhenActive = body[i + 3] == 'E';
            i += stopWhenActive ? 4 : 5;
            if (ReadNumber(body, i, v)) stopInput = static_cast<int>(v);
        } else if ((c == 'S' || c == 'R') && i + 1 < body.size() && body[i + 1] == 'A') {
            i += 2;
            if (ReadNumber(body, i, v)) m.outputs[static_cast<int>(v)] = c == 'S';
        } else if (c == 'G' && i + 2 < body.size() + 1 && std::isdigit(static_cast<unsigned char>(body[i + 1]))) {
            size_t j = i + 1;
            int code = 0;
            while (j < body.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(body[j])))
                code = code * 10 + (body[j++] - '0');
            i = j;
            if (code == 62) {
                // G62 and G60 leave g alone, so they can share a line with the G word that selects
                // the move.
                m.continuousPath = true;
            } else if (code == 60) {
                m.continuousPath = false;
            } else if (code == 74) {
                while (i < body.size() && IsAxis(body[i])) homeAxes.push_back(body[i++]);
                // The letters right after G74 were consumed as axes to home, so "G74XY" homes X
                // and Y without making them targets.
                g = 74;
            } else if (code <= 4) {
                g = code;
            } else {
                m.gFunctions.push_back(code);
                g = code;
            }
        } else if (c == 'M' && i + 1 < body.size() && std::isdigit(static_cast<unsigned char>(body[i + 1]))) {
            size_t j = i + 1;
            int code = 0;
            while (j < body.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(body[j])))
                code = code * 10 + (body[j++] - '0');
            i = j;
            if (code == 3) m.spindle = 1;
            else if (code == 4) m.spindle = 2;
            else if (code == 5) m.spindle = 0;
            else if (code != 14 && code != 70) m.mFunctions.push_back(code);
        } else if (c == 'F') {
            ++i;
            if (ReadNumber(body, i, v)) m.feed = v;
        } else if (c == 'T' && g == 4) {
            ++i;
            if (ReadNumber(body, i, v)) m.dwells.push_back(v);
        } else if (IsAxis(c)) {
            ++i;
            if (ReadNumber(body, i, v)) {
                // After "MP", X and Y give the arc's centre; other axes remain targets.
                if (inCentre && c == 'X') cx = v;
                else if (inCentre && c == 'Y') cy = v;
                else targets[c] = v;
            }
        } else {
            ++i;
        }
    }

    for (char axis : homeAxes) {
        // The axis stays where it is, is marked as not homed and keeps its error bits. The failure
        // is used up by this one homing.
        if (m.failNextHoming == axis) {
            m.failNextHoming = 0;
            m.homed[axis] = false;
            continue;
        }
        auto h = m.homePosition.find(axis);
        m.position[axis] = h == m.homePosition.end() ? 0.0 : h->second;
        m.homed[axis] = true;
        const int bit = 1 << static_cast<int>(std::strchr(kMachineAxes, axis) - kMachineAxes);
        m.errorLs6 &= ~bit;
        m.errorLs5 &= ~bit;
    }
    // Without a G word g is -1, and a line with targets is then a straight move like G0 or G1.
    // Codes above 3 never move.
    const bool moves = g == 2 || g == 3 || (!jog && !targets.empty() && g >= -1 && g <= 1);
    if (moves && m.failNextMotion) {
        m.errorLs10 = m.failNextMotion;
        m.failNextMotion = 0;
        return;
    }
    // The record of the move, its end filled in once it has moved.
    RecordedMove record;
    record.command = (jog ? "B/" : "R/") + body;
    record.target = targets;
    // Start positions must be taken now, before the branches below overwrite the model's
    // positions.
    for (const auto& [axis, t] : targets) record.from[axis] = m.Pos(axis);
    record.feed = m.feed;
    record.rapid = g == 0;
    record.probe = stopInput > 0;
    record.jog = jog;
    // Called once the model stands at its end position, since it copies that into the record and
    // hands the move to the timing.
    const auto recordEnd = [&] {
        record.end.clear();
        for (const auto& [axis, t] : targets) record.end[axis] = m.Pos(axis);
        record.startAt = record.endAt = Now();
        moves_.push_back(record);
        // A jog runs until "BSS", however long: not timed.
        if (!jog) StartTimed(moves_.size() - 1);
    };
    if (g == 2 || g == 3) {
        FramedArc arc;
        arc.clockwise = g == 2;
        arc.fullCircle = full;
        arc.centreX = cx;
        arc.centreY = cy;
        for (const auto& [axis, t] : targets) m.position[axis] = t;
        arc.x = m.Pos('X');
        arc.y = m.Pos('Y');
        arc.z = m.Pos('Z');
        m.arcs.push_back(arc);
        ++m.executedMoves;
        recordEnd();
        return;
    }
    if (targets.empty() || g > 1) return;
    if (jog) {
        m.jogging = true;
        m.jogTarget = targets;
        recordEnd();
        // Kept so that EndJog can complete this record; until then the axes stay at their start.
        jogMove_ = static_cast<long>(moves_.size()) - 1;
        return;
    }
    ++m.executedMoves;
    if (stopInput > 0) {
        // A move that ends when the input reaches the stop state: at once when it is there
        // already, where a probe trigger lies on the way, else at the target.
        if (m.Input(stopInput) == stopWhenActive) {
            ++m.stopsOnInput;
            recordEnd();
            return;
        }
        if (stopInput == m.toolSensor.input && StopOnToolSensor(m, targets, stopWhenActive)) {
            ++m.stopsOnInput;
            recordEnd();
            return;
        }
        auto tr = m.triggers.find(stopInput);
        if (tr != m.triggers.end() && targets.count(tr->second.axis)) {
            const double from = m.Pos(tr->second.axis), to = targets[tr->second.axis];
            const double at = tr->second.at;
            // Not positive when the trigger lies between start and target, ends included. From 0
            // to -20 with a trigger at -5 the share is 0.25, so another axis going from 0 to 8
            // stops at 2.
            if ((at - from) * (at - to) <= 0 && to != from) {
                const double t = (at - from) / (to - from);
                for (const auto& [axis, target] : targets) {
                    const double p0 = m.Pos(axis);
                    m.position[axis] = p0 + t * (target - p0);
                }
                m.position[tr->second.axis] = at;
                // The input keeps the stop state afterwards, so repeating the probing move ends at
                // once until the input is changed.
                m.inputs[stopInput] = stopWhenActive;
                ++m.stopsOnInput;
                recordEnd();
                return;
            }
        }
    }
    for (const auto& [axis, t] : targets) m.position[axis] = t;
    recordEnd();
}

}  // namespace devices
