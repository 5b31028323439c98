/*
 * Plays an axis controller board at the far end of a pseudo-terminal, with modelled line and
 * motion times. The thread in Run stamps each incoming byte with its arrival time and passes it,
 * once due, to OnByte, which gathers text commands until SMM15 turns streaming on and binary
 * frames after that. OnCommand and OnFrame change the machine model and queue replies through
 * Send, while Advance carries axis moves and buffered frames forward to a given time. One mutex
 * guards the state shared with the public methods; the private helpers expect it to be held
 * already.
 */
#include "devices/BoardEmulator.h"
#include "devices/DeviceScheduling.h"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/core/BoardProtocol.h"

namespace devices {

using namespace control::board;

namespace {
// A frame interrupted longer than this is refused with the in-frame time-out code.
constexpr int kFrameGapMs = 200;
// Frames past this number are still handled and counted, but their kind letters are no longer
// added to the statistics.
constexpr size_t kKindLogCap = 4096;

// Gives -1 for any other letter, so callers check the result before indexing with it.
int AxisIndex(char c) { return c == 'X' ? 0 : c == 'Y' ? 1 : c == 'Z' ? 2 : -1; }

// Accepts only a number that runs to the end of the text: from position 4, "SXMM15" gives 15,
// while "SXMM15a" and "SXMM" are refused.
bool ParseInt(const std::string& s, size_t from, long& v) {
    if (from >= s.size()) return false;
    char* end = nullptr;
    v = std::strtol(s.c_str() + from, &end, 10);
    return end && *end == 0 && end != s.c_str() + from;
}
}  // namespace

BoardEmulator::BoardEmulator() = default;
// The thread must be joined before its std::thread is destroyed, or the process would be
// terminated.
BoardEmulator::~BoardEmulator() { Stop(); }

// Also serves as a restart, since the old thread and line are ended first. False means the
// pseudo-terminal could not be opened and no thread runs.
bool BoardEmulator::Start() {
    Stop();
    if (!pty_.Open()) return false;
    stop_ = false;
    {
        // A line opened again after a hang-up finds the board reset out of streaming, its
        // counters kept.
        std::lock_guard<std::mutex> l(mutex_);
        // After a plain Stop the machine, the buffer and any half-read command carry over; only a
        // hang-up clears them.
        if (hungUp_) {
            m_.streaming = m_.executing = false;
            decelerating_ = false;
            queue_.clear();
            rx_.clear();
            tx_.clear();
            line_.clear();
            frame_.clear();
        }
        hungUp_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The thread is joined before the line is closed, so it does not poll a closed descriptor. It
// notices the flag within about 2 ms. Calling this from a callback that runs on that thread would
// make it wait for itself.
void BoardEmulator::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pty_.Close();
}

std::string BoardEmulator::DevicePath() const { return pty_.SlavePath(); }

void BoardEmulator::SetLineBaud(int baud) {
    std::lock_guard<std::mutex> l(mutex_);
    // Ten bits go on the line for each byte, so 9600 baud gives about 1.04 ms. Zero or less means
    // bytes take no time.
    byteSeconds_ = baud > 0 ? 10.0 / baud : 0.0;
}
void BoardEmulator::SetBufferCapacity(int frames) {
    std::lock_guard<std::mutex> l(mutex_);
    // 255 is the largest level that one reply byte can carry.
    capacity_ = std::clamp(frames, 1, 255);
}
void BoardEmulator::SetMoveTimeMs(int ms) {
    std::lock_guard<std::mutex> l(mutex_);
    // Applies to axis moves started afterwards, whatever distance they cover.
    moveTimeMs_ = ms;
}
void BoardEmulator::SetDeceleration(double stepsPerSecondSquared) {
    std::lock_guard<std::mutex> l(mutex_);
    // Kept at 1 or more because stopping times are found by dividing by it.
    deceleration_ = std::max(stepsPerSecondSquared, 1.0);
}
BoardMachine BoardEmulator::Machine() const {
    std::lock_guard<std::mutex> l(mutex_);
    return m_;
}
// The edit runs with the mutex held, so it must work on the machine it is given and not call the
// emulator's locking methods. Waiters in WaitFor are woken to look again.
void BoardEmulator::EditMachine(const std::function<void(BoardMachine&)>& edit) {
    std::lock_guard<std::mutex> l(mutex_);
    edit(m_);
    changed_.notify_all();
}
// A set reply takes the place of the command's handling: the text is sent, but the command's usual
// effect on the machine does not happen.
void BoardEmulator::SetReply(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> l(mutex_);
    replies_[command] = reply;
}
void BoardEmulator::ClearReply(const std::string& command) {
    std::lock_guard<std::mutex> l(mutex_);
    replies_.erase(command);
}
// Only the answer is withheld; the command is still recorded and carried out.
void BoardEmulator::SetSilent(const std::string& command, bool silent) {
    std::lock_guard<std::mutex> l(mutex_);
    silent_[command] = silent;
}
// Lets skip trajectory frames be accepted, then refuses n with the code. With n = 1 and skip = 2
// the third frame is refused and a repeat of it is taken.
void BoardEmulator::NakNextFrames(int code, int n, int skip) {
    std::lock_guard<std::mutex> l(mutex_);
    nakCode_ = code;
    nakCount_ = n;
    nakSkip_ = skip;
}
// The frame behind a dropped reply has already been accepted and acted on; only its answer is
// lost. Refusals are not dropped.
void BoardEmulator::DropNextReplies(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    drop_ = n;
}
void BoardEmulator::TruncateNextReplies(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    truncate_ = n;
}
void BoardEmulator::GarbleNextReplies(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    garble_ = n;
}
void BoardEmulator::LateNextReplies(int n, int ms) {
    std::lock_guard<std::mutex> l(mutex_);
    late_ = n;
    lateMs_ = ms;
}
// Holds back the refusals, corruption and reply faults until this many trajectory frames are
// accepted. With 3, the third is still answered plainly and the fourth is the first that can be
// hit.
void BoardEmulator::FaultsAfterFrames(int frames) {
    std::lock_guard<std::mutex> l(mutex_);
    faultWait_ = std::max(frames, 0);
}
// Counts bytes, not frames.
void BoardEmulator::CorruptNextIncoming(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    corrupt_ = n;
}
// An empty function removes the edit set for the command.
void BoardEmulator::OnCommandEdit(const std::string& command, std::function<void(BoardMachine&)> edit) {
    std::lock_guard<std::mutex> l(mutex_);
    if (edit) edits_[command] = std::move(edit);
    else edits_.erase(command);
}
// Takes effect at the axis's next start command and is used up by it: that move ends with the axis
// in state 2.
void BoardEmulator::FaultAxis(int axis) {
    std::lock_guard<std::mutex> l(mutex_);
    faultAxis_ = axis;
}
void BoardEmulator::StopNextHomingShort(int axis) {
    std::lock_guard<std::mutex> l(mutex_);
    shortHomingAxis_ = axis;
}
// The levels are used up one for each accepted trajectory frame; after the last one the true level
// is reported again.
void BoardEmulator::ReportLevels(const std::vector<int>& levels) {
    std::lock_guard<std::mutex> l(mutex_);
    reportedLevels_.assign(levels.begin(), levels.end());
    reportLevelsAfter_ = 0;
}
// The count is compared with the frames accepted since the statistics were last reset. With 10,
// the first replaced level goes into the answer to the eleventh frame.
void BoardEmulator::ReportLevelsAfter(long long accepted, const std::vector<int>& levels) {
    std::lock_guard<std::mutex> l(mutex_);
    reportedLevels_.assign(levels.begin(), levels.end());
    reportLevelsAfter_ = accepted;
}
void BoardEmulator::SetFaultsOnImmediates(bool on) {
    std::lock_guard<std::mutex> l(mutex_);
    faultImmediates_ = on;
}
void BoardEmulator::SetStalled(bool stalled) {
    std::lock_guard<std::mutex> l(mutex_);
    // The time is cleared only on entering a stall, so it can still be read after the stall has
    // ended.
    if (stalled && !stalled_) unansweredSince_ = -1;
    stalled_ = stalled;
}
double BoardEmulator::UnansweredSince() const {
    std::lock_guard<std::mutex> l(mutex_);
    return unansweredSince_;
}
std::vector<std::string> BoardEmulator::Commands() const {
    std::lock_guard<std::mutex> l(mutex_);
    return commands_;
}
void BoardEmulator::ClearCommands() {
    std::lock_guard<std::mutex> l(mutex_);
    commands_.clear();
    frames_.clear();
    executed_.clear();
    moves_.clear();
    holds_.clear();
    // A move under way remembers its record by index. With the list emptied, that index would
    // later point at some other move.
    for (Motion& mo : motion_) mo.record = -1;
}
std::vector<RecordedMove> BoardEmulator::Moves() const {
    std::lock_guard<std::mutex> l(mutex_);
    return moves_;
}
void BoardEmulator::HangUp() {
    std::lock_guard<std::mutex> l(mutex_);
    // Only a request: Run sees it on its next turn, closes the line and ends its thread. Start is
    // then needed to open the line again.
    hungUp_ = true;
}
std::vector<std::array<int32_t, 3>> BoardEmulator::ExecutedTargets() const {
    std::lock_guard<std::mutex> l(mutex_);
    return executed_;
}
std::vector<std::string> BoardEmulator::Frames() const {
    std::lock_guard<std::mutex> l(mutex_);
    return frames_;
}
BoardStreamStats BoardEmulator::Stats() const {
    std::lock_guard<std::mutex> l(mutex_);
    return stats_;
}
void BoardEmulator::ResetStats() {
    std::lock_guard<std::mutex> l(mutex_);
    stats_ = BoardStreamStats{};
    frameLog_.clear();
    holds_.clear();
    // Forgetting the last acceptance keeps the next measured interval from reaching back across
    // the reset.
    stopAt_ = -1;
    lastAccept_ = -1;
    lastAcceptBytes_ = 0;
}
int BoardEmulator::BufferLevel() const {
    std::lock_guard<std::mutex> l(mutex_);
    return Level();
}
// The condition is checked under the mutex, at once and after each notification, so it must judge
// the machine it is given and not call locking methods. False means the time ran out first.
bool BoardEmulator::WaitFor(const std::function<bool(const BoardMachine&)>& condition, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mutex_);
    return changed_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return condition(m_); });
}

std::string BoardEmulator::VersionReply(const std::string& key, int firmware, bool talvern) {
    const int s = talvern ? 4 : 0;
    std::string r = talvern ? "RVR\r\n TALVERN CN 3 axes" : "RVR\r\nCommande numerique 3 axes V";
    // Padding puts the two version digits at offset 33, or 29 for the talvern text, with the key
    // two spaces after them. Firmware 7 is written as "07".
    r.resize(static_cast<size_t>(33 - s), ' ');
    char version[8];
    std::snprintf(version, sizeof version, "%02d", firmware % 100);
    r += version;
    r += "  ";
    r += key;
    return r;
}

// ---------------------------------------------------------------------------------------------

constexpr size_t kTxChunk = 16;

// Each turn hands over the bytes that are due, advances the machine and works out the next wake-up
// under the mutex. The sleep itself is outside it, so other threads can get at the state
// meanwhile.
void BoardEmulator::Run() {
    ScheduleAsDevice();
    // Byte times are fractions of a millisecond: wake-ups as close to them as the system gives.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const int fd = pty_.MasterFd();
    while (!stop_) {
        Clock::time_point wake;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (hungUp_) {
                pty_.Close();
                return;
            }
            const auto now = Clock::now();
            // Bytes whose time on the line has passed reach the board or the computer.
            while (!rx_.empty() && rx_.front().at <= now) {
                const Pending p = rx_.front();
                rx_.pop_front();
                // The byte's own due time is passed on, not the time of waking, so late wake-ups
                // do not add up in the model.
                OnByte(p.byte, p.at);
            }
            // Bytes go out in one write once the last of up to kTxChunk queued bytes is due,
            // as a serial adapter hands them on: what reads a reply cannot act before it is
            // whole, and one wake-up a reply keeps the emulator's own scheduling delays off
            // the modelled line.
            std::string out;
            Clock::time_point due{};
            while (!tx_.empty() && tx_.front().at <= now) {
                out.push_back(static_cast<char>(tx_.front().byte));
                due = tx_.front().at;
                tx_.pop_front();
            }
            if (!out.empty()) {
                pty_.Write(out.data(), out.size(), 200);
                // Adds up how long after its due time a reply really left, while streaming with
                // the buffer not full and the last accepted level at 200 or below, as
                // neededSeconds is counted.
                if (m_.streaming && fullSince_ < 0 && lastAccept_ >= 0 && lastAcceptLevel_ <= 200)
                    stats_.neededLateSeconds += std::chrono::duration<double>(Clock::now() - due).count();
            }
            Advance(now);
            // Sleeping no longer than 2 ms means that motion ends, a stop, a hang-up or a reply
            // released by another thread are noticed even when no byte arrives.
            wake = now + std::chrono::milliseconds(2);
            if (!rx_.empty()) wake = std::min(wake, rx_.front().at);
            // Aims for the due time of the sixteenth queued byte, or of the last if fewer wait: a
            // reply of 10 bytes wakes the thread once, at its tenth.
            if (!tx_.empty()) wake = std::min(wake, tx_[std::min(tx_.size(), kTxChunk) - 1].at);
        }
        const auto now = Clock::now();
        const long long waitUs =
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::microseconds>(wake - now).count());
        pollfd p{fd, POLLIN, 0};
        // Splits the wait into seconds and nanoseconds: 2000 microseconds become 0 s and 2000000
        // ns.
        timespec ts{static_cast<time_t>(waitUs / 1000000), static_cast<long>((waitUs % 1000000) * 1000)};
        const int ready = ppoll(&p, 1, &ts, nullptr);
        if (ready > 0 && (p.revents & POLLIN)) {
            uint8_t buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> l(mutex_);
                const auto at = Clock::now();
                const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(byteSeconds_));
                for (ssize_t i = 0; i < n; ++i) {
                    // Bytes read together are spread out again as the line would bring them. At 1
                    // ms a byte, three bytes read at once on an idle line are due after 1, 2 and 3
                    // ms.
                    rxFree_ = std::max(rxFree_, at) + step;
                    rx_.push_back({buf[i], rxFree_});
                }
            }
        } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) {
            // No client has the line open: nothing to read until one opens it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// Queues bytes one byte time apart, starting from the given moment or from the end of what is
// already queued, whichever is later.
void BoardEmulator::Send(const std::string& bytes, Clock::time_point from) {
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(byteSeconds_));
    for (char c : bytes) {
        txFree_ = std::max(txFree_, from) + step;
        tx_.push_back({static_cast<uint8_t>(c), txFree_});
    }
    // The mode is looked at after the command or frame took effect: the answer to SMM15 is
    // counted, the answer to an E frame is not.
    if (m_.streaming) stats_.bytesOut += static_cast<long long>(bytes.size());
}

// In text mode a carriage return ends a command and line feeds are dropped, so CR LF ends one
// command and not two. In streaming mode the first byte of a frame gives its kind, and the kind
// gives its length.
void BoardEmulator::OnByte(uint8_t b, Clock::time_point at) {
    if (!m_.streaming) {
        if (b == 13) {
            std::string command;
            command.swap(line_);
            OnCommand(command, at);
        } else if (b != 10 && line_.size() < 1024) {
            // Past 1024 characters the rest of the line is dropped up to the carriage return; what
            // was kept is still handled as a command.
            line_.push_back(static_cast<char>(b));
        }
        return;
    }
    if (stats_.firstByteTime < 0) stats_.firstByteTime = Seconds(at);
    stats_.lastByteTime = Seconds(at);
    ++stats_.bytesIn;
    // The half frame is given up and refused. The byte that came late is not lost: it goes on
    // below as the first byte of a new frame.
    if (!frame_.empty() && std::chrono::duration_cast<std::chrono::milliseconds>(at - lastFrameByte_).count() > kFrameGapMs) {
        frame_.clear();
        ++stats_.naks[RefusalFrameTimeout];
        Send(std::string{static_cast<char>(kNak), static_cast<char>(RefusalFrameTimeout)}, at);
    }
    const auto gap = at - lastFrameByte_;
    lastFrameByte_ = at;
    if (resync_) {
        // After an unknown kind the frame's length is unknown: its bytes are dropped until the
        // line falls idle.
        const double idle = std::max(3 * byteSeconds_, 0.002);
        // Idle means three byte times, but at least 2 ms: about 3.1 ms at 9600 baud. The byte that
        // ends such a gap is read as a new frame's first.
        if (std::chrono::duration<double>(gap).count() < idle) return;
        resync_ = false;
    }
    // Flips the lowest bit, but leaves the first byte of a frame alone: a changed kind would
    // change the expected length and not just spoil the check byte.
    if (corrupt_ > 0 && faultWait_ == 0 && !frame_.empty()) {
        --corrupt_;
        b ^= 0x01;
    }
    if (frame_.empty() && FrameLength(b) == 0) {
        resync_ = true;
        ++stats_.naks[RefusalUnknown];
        Send(std::string{static_cast<char>(kNak), static_cast<char>(RefusalUnknown)}, at);
        return;
    }
    frame_.push_back(b);
    if (frame_.size() == FrameLength(frame_[0])) {
        std::vector<uint8_t> f;
        // Emptied before the frame is handled, so the next byte starts a new one whatever OnFrame
        // decides.
        f.swap(frame_);
        OnFrame(f, at);
    }
}

void BoardEmulator::OnCommand(const std::string& command, Clock::time_point at) {
    // The axes as they stand when the command arrives: a hold or a kill is judged against them.
    Advance(at);
    // Recorded before any stall or silence is looked at, so unanswered commands are listed too.
    commands_.push_back(command);
    bool silent = stalled_;
    if (stalled_ && unansweredSince_ < 0) unansweredSince_ = Seconds(at);
    auto s = silent_.find(command);
    if (s != silent_.end() && s->second) silent = true;
    // Called even when no answer will go out, because the command's effect on the machine happens
    // in there.
    std::string reply = AsciiReply(command, silent, at);
    auto e = edits_.find(command);
    // Comes after the reply is formed, so that reply still shows the machine as it was before the
    // edit.
    if (e != edits_.end()) e->second(m_);
    changed_.notify_all();
    if (silent) return;
    // An empty reply means the command was taken and has nothing to tell: only the prompt is sent.
    Send(reply.empty() ? std::string(1, kPrompt) : reply + "\r\n" + kPrompt, at);
}

// Matches the command against the known forms in order, with set replies first, and carries it out
// on the way. Empty text means done; a command that fits no form, or has a malformed number, gives
// "Error".
std::string BoardEmulator::AsciiReply(const std::string& c, bool& silent, Clock::time_point at) {
    auto it = replies_.find(c);
    if (it != replies_.end()) return it->second;
    char buf[128];
    long n = 0;
    if (c == "RVR") return VersionReply(m_.modelKey, m_.firmware, m_.talvern);
    if (c == "RCP") {
        // Sign and at least six digits: 1250 is written as +001250.
        std::snprintf(buf, sizeof buf, "RCP:  %+07d,%+07d,%+07d", m_.counter[0], m_.counter[1], m_.counter[2]);
        return buf;
    }
    if (c.size() == 4 && c[0] == 'R' && c.compare(2, 2, "CP") == 0 && AxisIndex(c[1]) >= 0) {
        std::snprintf(buf, sizeof buf, "%s\r\nCPT:  %+07d", c.c_str(), m_.counter[AxisIndex(c[1])]);
        return buf;
    }
    if (c.size() == 4 && c[0] == 'R' && c.compare(2, 2, "IN") == 0 && AxisIndex(c[1]) >= 0) {
        std::snprintf(buf, sizeof buf, "%s\r\nINIT: %d", c.c_str(), m_.initialised[AxisIndex(c[1])] ? 1 : 0);
        return buf;
    }
    if (c == "RUI" || c == "RSI" || c == "REI") {
        // RUI reads the upper byte of the inputs and REI the lower one: inputs of 0x0305 give 003
        // and 005. RSI reads the system word.
        const int word = c == "RUI" ? (m_.inputs >> 8) & 0xFF : c == "REI" ? m_.inputs & 0xFF : m_.systemWord;
        std::snprintf(buf, sizeof buf, "%s\r\nINPUT:%03d", c.c_str(), word);
        return buf;
    }
    if (c == "RDS") {
        // One hexadecimal digit for each axis: states 1, 0 and 2 give 00010200.
        const int32_t status = (m_.axisState[0] << 16) | (m_.axisState[1] << 12) | (m_.axisState[2] << 8);
        std::snprintf(buf, sizeof buf, "RDS\r\nSTATUS:%08X", static_cast<unsigned>(status));
        return buf;
    }
    if ((c.rfind("SHI", 0) == 0 || c.rfind("SLO", 0) == 0) && ParseInt(c, 3, n)) {
        m_.outputs[static_cast<int>(n)] = c[1] == 'H';
        return "";
    }
    if (c == "SMO0" || c == "SMO1") {
        m_.motorsOn = c[3] == '1';
        return "";
    }
    if (c == "EC") {
        // Each moving axis slows down from its speed and stays busy until it rests; a motion
        // due to end sooner ends at its target.
        bool moving = false;
        double fastest = 0;
        for (Motion& mo : motion_) {
            if (!mo.active) continue;
            moving = true;
            // An axis already slowing down keeps its first resting time; a repeated EC does not
            // stretch it.
            if (mo.stopping) continue;
            fastest = std::max(fastest, mo.speed);
            // The speed is noted before this point, so an ignored hold is still recorded with the
            // speed it met.
            if (m_.holdIgnored) continue;
            // Speed over deceleration: 4000 steps a second at 8000 per second squared rests after
            // 0.5 s.
            const auto rest =
                at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mo.speed / deceleration_));
            if (mo.endless || rest < mo.end) {
                mo.end = rest;
                mo.endless = false;
                // Tells Advance to leave the counter where it is, as a held axis has not reached
                // its target.
                mo.stopping = true;
            }
        }
        NoteHold('E', at, fastest, moving);
        return "";
    }
    // Stops every moving axis at once, without slowing down or setting counters to targets. A
    // faulted axis stays in state 2, and the modes of all axes go back to 0.
    if (c == "K") {
        bool moving = false;
        for (int i = 0; i < 3; ++i) {
            moving = moving || motion_[i].active;
            if (motion_[i].active) EndRecordedMotion(i);
            motion_[i].active = false;
            motion_[i].stopping = false;
            if (m_.axisState[i] == 1) m_.axisState[i] = 0;
        }
        NoteKill(at, moving);
        for (int& mode : m_.mode) mode = 0;
        return "";
    }
    if (c == "SEMFF" || c == "SIM8") return "";
    if (c.rfind("SAO", 0) == 0 && ParseInt(c, 3, n)) {
        m_.analogOutput = static_cast<int>(n);
        return "";
    }
    if (c == "SMM15") {
        m_.streaming = true;
        // Streaming starts with an empty buffer that does not run: frames are stored until a B
        // frame starts them.
        m_.executing = false;
        decelerating_ = false;
        queue_.clear();
        return "";
    }
    // Starts one axis in its current mode. The counter does not change on the way: Advance sets it
    // to the target when the move time is over.
    if (c.size() >= 2 && c[0] == 'B' && AxisIndex(c[1]) >= 0 && c.size() == 2) {
        const int a = AxisIndex(c[1]);
        Motion& mo = motion_[a];
        mo.active = true;
        mo.stopping = false;
        mo.end = Clock::now() + std::chrono::milliseconds(moveTimeMs_);
        // Motion has started again after the last hold, so a later rest or kill must not be
        // written into that hold's record.
        if (!holds_.empty() && holds_.back().killAt < 0) holds_.back().resumed = true;
        const int mode = m_.mode[a];
        // Mode 2 goes to 0, mode 29 to an offset from the present counter (500 with an offset of
        // 40 gives 540), mode 30 to the probe trigger, and other modes to the set target.
        mo.to = mode == 2 ? 0 : mode == 29 ? m_.counter[a] + m_.indexOffset[a] : mode == 30 ? m_.probeTrigger : m_.target[a];
        if (mode == 2 && shortHomingAxis_ == a) {
            shortHomingAxis_ = -1;
            // A homing cut short ends where the axis stands instead of at 0, and the request is
            // used up.
            mo.to = m_.counter[a];
        }
        // When the sensor has a place, X and Y must both lie within reach of it; otherwise any
        // position will do.
        const bool overSensor = !m_.sensorAtPlace || (std::abs(m_.counter[0] - m_.sensorPlace[0]) <= m_.sensorReach &&
                                                      std::abs(m_.counter[1] - m_.sensorPlace[1]) <= m_.sensorReach);
        // Such a move has no end of its own: the axis stays busy until EC, K or its own E command
        // stops it. Mode 30 joins in when there is no sensor below to meet.
        mo.endless = m_.stuck || mode == 1 || mode == 25 || (mode == 30 && !(m_.sensorPresent && overSensor));
        mo.fault = faultAxis_ == a;
        if (mo.fault) faultAxis_ = -1;
        m_.axisState[a] = 1;
        RecordedMove r;
        r.command = c;
        const char letter = "XYZ"[a];
        r.from[letter] = m_.counter[a];
        r.target[letter] = mo.to;
        // Provisional: EndRecordedMotion writes the real end position once the move is over.
        r.end[letter] = m_.counter[a];
        const bool search = mode == 29 || mode == 30;
        r.feed = std::abs(search ? m_.searchSpeed[a] : m_.speed[a]);
        mo.speed = r.feed;
        r.probe = mode == 30;
        r.jog = mode == 1 || mode == 25;
        moves_.push_back(r);
        // An index is kept and not a pointer, since the list may move in memory as it grows.
        mo.record = static_cast<long>(moves_.size()) - 1;
        return "";
    }
    // Stops a single axis on the spot and leaves the others running; it adds nothing to the hold
    // records.
    if (c.size() == 2 && c[0] == 'E' && AxisIndex(c[1]) >= 0) {
        const int a = AxisIndex(c[1]);
        if (motion_[a].active) EndRecordedMotion(a);
        motion_[a].active = false;
        motion_[a].stopping = false;
        if (m_.axisState[a] == 1) m_.axisState[a] = 0;
        return "";
    }
    if (c.size() >= 4 && c[0] == 'S' && AxisIndex(c[1]) >= 0) {
        const int a = AxisIndex(c[1]);
        const std::string word = c.substr(2, 2);
        // The words with no line below (such as LA or TC) are accepted with a valid number and
        // change nothing in the model.
        static const char* const kWords[] = {"MM", "RP", "AP", "LV", "SV", "SS", "LA", "LD", "TC", "TD", "PH", "PL", "CP"};
        for (const char* w : kWords) {
            if (word == w && ParseInt(c, 4, n)) {
                if (word == "MM") m_.mode[a] = static_cast<int>(n);
                if (word == "AP") m_.target[a] = static_cast<int32_t>(n);
                // A relative target counts from where the axis stands.
                if (word == "RP") m_.target[a] = m_.counter[a] + static_cast<int32_t>(n);
                if (word == "CP") m_.counter[a] = static_cast<int32_t>(n);
                if (word == "LV") m_.speed[a] = static_cast<int32_t>(n);
                if (word == "SV") m_.searchSpeed[a] = static_cast<int32_t>(n);
                return "";
            }
        }
    }
    (void)silent;
    return "Error";
}

// Brings the model up to the given time: first the axis moves that are over, then the buffered
// frames, if the stream is running.
void BoardEmulator::Advance(Clock::time_point now) {
    // Called as bytes arrive and on each wake-up: time never runs back.
    now = std::max(now, execMark_);
    bool ended = false;
    Clock::time_point lastEnd{};
    for (int a = 0; a < 3; ++a) {
        Motion& mo = motion_[a];
        if (mo.active && !mo.endless && now >= mo.end) {
            mo.active = false;
            // An axis that faulted during the move (its state set by a fault the machine
            // model injected) stays faulted: the end of the planned move time does not bring
            // it to rest at its target. A held axis rests short of its target.
            if (mo.fault || m_.axisState[a] == 2) {
                m_.axisState[a] = 2;
            } else {
                if (!mo.stopping) m_.counter[a] = mo.to;
                m_.axisState[a] = 0;
            }
            mo.stopping = false;
            EndRecordedMotion(a);
            ended = true;
            lastEnd = std::max(lastEnd, mo.end);
            changed_.notify_all();
        }
    }
    // The machine rests only when its last moving axis has ended. The noted time is the end as
    // planned, not the later moment it was seen.
    if (ended && std::none_of(motion_, motion_ + 3, [](const Motion& mo) { return mo.active; })) NoteRest(lastEnd);
    if (!m_.streaming || !m_.executing) {
        // The mark moves on while nothing runs, so that idle time is not spent on frames once the
        // stream starts.
        execMark_ = now;
        return;
    }
    double available = std::chrono::duration<double, std::milli>(now - execMark_).count();
    if (decelerating_) {
        // Held: the speed falls from full at the hold to nothing at rest, and the frames run on
        // by the distance that covers.
        const double span = std::chrono::duration<double>(restAt_ - holdFrom_).count();
        // Distance covered since the hold, given as seconds at full speed. With a stop lasting 0.5
        // s, 0.25 s in gives 0.25 - 0.0625 = 0.1875, and the whole stop gives 0.25.
        const auto covered = [&](Clock::time_point t) {
            const double x = std::clamp(std::chrono::duration<double>(t - holdFrom_).count(), 0.0, span);
            return span > 0 ? x - x * x / (2 * span) : 0.0;
        };
        // Frame time to spend is the part covered since the last call: over the second half of
        // that 0.5 s stop, 62.5 ms instead of 250.
        available = 1000.0 * (covered(now) - covered(execMark_));
    }
    execMark_ = now;
    // Spends the time on frames in order. With 30 ms available, a frame with 20 ms left is
    // finished and the next gets 10. A frame without duration ends as soon as its turn comes.
    while (!queue_.empty() && available > 0) {
        QueuedFrame& f = queue_.front();
        const double left = f.durationMs - f.doneMs;
        if (available < left) {
            f.doneMs += available;
            available = 0;
            break;
        }
        available -= left;
        if (f.hasTarget) {
            RecordedMove r;
            r.command = std::string(1, f.kind);
            double squared = 0;
            for (int i = 0; i < 3; ++i) {
                const char letter = "XYZ"[i];
                r.from[letter] = m_.counter[i];
                r.target[letter] = r.end[letter] = f.target[i];
                const double d = static_cast<double>(f.target[i]) - m_.counter[i];
                squared += d * d;
            }
            // Path length over time in steps a second: 300 and 400 steps in 250 ms give 500 * 1000
            // / 250 = 2000.
            r.feed = f.durationMs > 0 ? std::sqrt(squared) * 1000.0 / f.durationMs : 0;
            moves_.push_back(r);
            // Follows the record above, which needs the old counters as the start of the move.
            std::copy(f.target, f.target + 3, m_.counter);
            executed_.push_back({f.target[0], f.target[1], f.target[2]});
        }
        // The output switches when the frame's turn comes, after the moves buffered before it, and
        // not when the frame is accepted.
        if (f.kind == 'O') m_.outputs[f.output] = f.action == 1;
        queue_.pop_front();
        ++stats_.framesExecuted;
        changed_.notify_all();
    }
    // Remembered until the next frame is accepted, which counts as an underrun if the stream is
    // still running.
    if (queue_.empty()) wentEmpty_ = true;
    // A held stream stops at its resting time or when the frames run out. A frame left half done
    // keeps its progress and goes on from there after a B frame.
    if (decelerating_ && (now >= restAt_ || queue_.empty())) {
        decelerating_ = false;
        m_.executing = false;
        NoteRest(std::min(now, restAt_));
        changed_.notify_all();
    }
}

// Speed of the fastest axis in the frame under way, not along the path: 100 steps in X and 300 in
// Y within 50 ms give 6000 a second. Zero for an empty buffer or a frame without a target or
// duration.
double BoardEmulator::StreamSpeed() const {
    if (queue_.empty()) return 0;
    const QueuedFrame& f = queue_.front();
    if (!f.hasTarget || f.durationMs <= 0) return 0;
    double v = 0;
    for (int i = 0; i < 3; ++i)
        v = std::max(v, std::abs(static_cast<double>(f.target[i]) - m_.counter[i]) * 1000.0 / f.durationMs);
    return v;
}

void BoardEmulator::NoteHold(char kind, Clock::time_point at, double speed, bool moving) {
    BoardHoldRecord r{kind, Seconds(at)};
    r.speed = speed;
    // With nothing moving, the machine is at rest from the moment of the hold.
    if (!moving) r.restAt = r.at;
    holds_.push_back(r);
}

void BoardEmulator::NoteRest(Clock::time_point at) {
    if (holds_.empty()) return;
    BoardHoldRecord& r = holds_.back();
    // Only the first rest after a hold counts, and not once a kill or a new start has closed that
    // hold.
    if (r.restAt < 0 && r.killAt < 0 && !r.resumed) r.restAt = Seconds(at);
}

// Completes the last hold if it is still open, noting whether the kill came before the rest. With
// no open hold, a kill in motion gets a record of its own and a kill at rest leaves none.
void BoardEmulator::NoteKill(Clock::time_point at, bool moving) {
    const double t = Seconds(at);
    if (!holds_.empty() && holds_.back().killAt < 0 && !holds_.back().resumed) {
        BoardHoldRecord& r = holds_.back();
        r.killAt = t;
        r.killedBeforeRest = r.restAt < 0;
    } else if (moving) {
        BoardHoldRecord r{'K', t};
        r.killAt = t;
        r.killedBeforeRest = true;
        holds_.push_back(r);
    }
}

// Copies the counter into the move's record, so it has to be called after the counter has its
// final value. Letting go of the index keeps a later call from writing again.
void BoardEmulator::EndRecordedMotion(int axis) {
    Motion& mo = motion_[axis];
    if (mo.record >= 0 && mo.record < static_cast<long>(moves_.size()))
        moves_[mo.record].end["XYZ"[axis]] = m_.counter[axis];
    mo.record = -1;
}

// Counters stay at the start of the frame under way until it ends, so the position between is
// worked out here: from 100 to 300, with 25 of 100 ms done, it is 150.
void BoardEmulator::Interpolated(int32_t out[3]) const {
    std::copy(m_.counter, m_.counter + 3, out);
    if (queue_.empty() || !queue_.front().hasTarget || queue_.front().durationMs <= 0) return;
    const QueuedFrame& f = queue_.front();
    const double t = f.doneMs / f.durationMs;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int32_t>(m_.counter[i] + (f.target[i] - m_.counter[i]) * t);
}

// Logs the frame, checks it, then either buffers a trajectory frame or carries out an immediate
// one at once. Both are answered through the local helpers, which apply the requested reply
// faults.
void BoardEmulator::OnFrame(const std::vector<uint8_t>& f, Clock::time_point at) {
    const uint8_t kind = f[0];
    frames_.emplace_back(f.begin(), f.end());
    if (frameLog_.size() < (size_t(1) << 20)) frameLog_.push_back({static_cast<char>(kind), Seconds(at), false});
    // Keeps the arrival of the first K frame only, until the statistics are reset.
    if (kind == 'K' && stopAt_ < 0) stopAt_ = Seconds(at);
    if (stats_.kinds.size() < kKindLogCap) stats_.kinds.push_back(static_cast<char>(kind));
    if (stalled_) {
        // A stalled board has logged the frame but neither checks nor obeys it; the first one left
        // unanswered sets the time.
        if (unansweredSince_ < 0) unansweredSince_ = Seconds(at);
        return;
    }
    // Decided as the frame comes: the frame whose acceptance ends the wait is answered plainly.
    const bool faultsWait = faultWait_ > 0;
    // Refusals pass by the drop, garble, cut and delay faults; only an armed hold can keep one
    // back.
    auto nak = [&](int code) {
        ++stats_.naks[code];
        const std::string reply{static_cast<char>(kNak), static_cast<char>(code)};
        if (!HoldReply(kind, reply)) Send(reply, at);
    };
    auto answer = [&](std::string reply) {
        if (HoldReply(kind, reply)) return;
        if (faultsWait || (!IsTrajectoryKind(kind) && !faultImmediates_)) {
            Send(reply, at);
            return;
        }
        if (drop_ > 0) {
            // A dropped reply leaves the other fault counts untouched, whereas garbling and
            // cutting can both strike the same reply.
            --drop_;
            return;
        }
        if (garble_ > 0) {
            --garble_;
            reply[0] = 'X';
        }
        if (truncate_ > 0) {
            --truncate_;
            reply.resize(1);
        }
        if (late_ > 0) {
            // A board late to answer holds the line: what it answers next comes after.
            --late_;
            Send(reply, at + std::chrono::milliseconds(lateMs_));
            return;
        }
        Send(reply, at);
    };
    if (FrameCheckByte(f.data(), f.size() - 1) != f.back()) {
        nak(RefusalChecksum);
        return;
    }
    // Read before an immediate frame takes effect, so the answer to a K or F frame tells the level
    // from before the buffer was emptied.
    const char level = static_cast<char>(Level());
    if (IsTrajectoryKind(kind)) {
        if (nakCount_ > 0 && nakSkip_ == 0 && !faultsWait) {
            --nakCount_;
            nak(nakCode_);
            return;
        }
        if (static_cast<int>(queue_.size()) >= capacity_) {
            // Only the first refusal in a row sets the time; the full period lasts until a frame
            // is accepted again.
            if (fullSince_ < 0) fullSince_ = Seconds(at);
            nak(RefusalBufferFull);
            return;
        }
        const double t = Seconds(at);
        // Time spent waiting on a full buffer is added up on its own and kept out of the needed
        // line time.
        if (fullSince_ >= 0) {
            stats_.fullSeconds += t - fullSince_;
            fullSince_ = -1;
        } else if (lastAccept_ >= 0 && lastAcceptLevel_ <= 200) {
            // Every byte on the wire since the last frame taken: its reply, the immediate
            // frames and their replies in between, and this frame.
            stats_.neededSeconds += t - lastAccept_;
            stats_.neededBytes += stats_.bytesIn + stats_.bytesOut - lastAcceptBytes_;
        }
        lastAccept_ = t;
        lastAcceptBytes_ = stats_.bytesIn + stats_.bytesOut;
        if (nakSkip_ > 0) --nakSkip_;
        if (faultWait_ > 0) --faultWait_;
        QueuedFrame q{};
        q.kind = static_cast<char>(kind);
        // O and T frames carry no position, so they leave the counters alone when they run.
        q.hasTarget = kind != 'O' && kind != 'T';
        if (q.hasTarget)
            for (int i = 0; i < 3; ++i) q.target[i] = GetSigned24(f.data() + 1 + 3 * i);
        if (kind == 'O') {
            q.action = f[1];
            // Low byte first: 44 and 1 make 300.
            q.output = f[2] | (f[3] << 8);
        } else {
            // The duration sits in the two bytes just before the check byte.
            q.durationMs = Get16(f.data() + f.size() - 3);
        }
        if (m_.executing && wentEmpty_) ++stats_.underruns;
        wentEmpty_ = false;
        queue_.push_back(q);
        ++stats_.framesAccepted;
        if (!frameLog_.empty()) frameLog_.back().accepted = true;
        const int lv = Level();
        lastAcceptLevel_ = lv;
        stats_.maxLevel = std::max(stats_.maxLevel, lv);
        if (m_.executing && (stats_.minLevelWhileRunning < 0 || lv < stats_.minLevelWhileRunning))
            stats_.minLevelWhileRunning = lv;
        int reported = lv;
        if (!reportedLevels_.empty() && stats_.framesAccepted > reportLevelsAfter_) {
            reported = reportedLevels_.front();
            reportedLevels_.pop_front();
        }
        answer(std::string{static_cast<char>(kAck), static_cast<char>(reported)});
        return;
    }
    ++stats_.immediateFrames;
    // The buffer as it stands when the frame arrives: a hold or a kill is judged against it.
    Advance(at);
    std::string reply{static_cast<char>(kAck), level};
    switch (kind) {
    case 'P': {
        int32_t pos[3];
        Interpolated(pos);
        // One acknowledge byte and three positions of three bytes each; this answer has no room
        // for the level.
        reply.resize(10);
        for (int i = 0; i < 3; ++i) Put24(reinterpret_cast<uint8_t*>(&reply[1 + 3 * i]), pos[i]);
        break;
    }
    case 'B':
        if (!holds_.empty() && holds_.back().killAt < 0) holds_.back().resumed = true;
        decelerating_ = false;
        m_.executing = true;
        // Starting with an empty buffer already counts as having run dry, so the next frame
        // accepted is noted as an underrun.
        wentEmpty_ = queue_.empty();
        break;
    case 'W':
        // The axes slow down from the speed of the frame under way; the buffer is kept.
        if (!m_.executing) {
            NoteHold('W', at, 0, false);
        } else if (!decelerating_) {
            // A second W during the slowing down does not come here, so it neither adds a record
            // nor moves the resting time.
            const double v = StreamSpeed();
            NoteHold('W', at, v, v > 0);
            if (m_.streamHoldIgnored) {
                // Recorded, not obeyed, in a move or in a dwell: the frames run on until a kill.
            } else if (v > 0) {
                decelerating_ = true;
                holdFrom_ = at;
                restAt_ = at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(v / deceleration_));
            } else {
                // Nothing is moving, in a dwell or with an empty buffer, so there is no slowing
                // down to model.
                m_.executing = false;
            }
        }
        break;
    case 'K':
        // Has to come before the flags and the buffer are cleared, since whether the machine was
        // moving is judged from them.
        NoteKill(at, decelerating_ || (m_.executing && StreamSpeed() > 0));
        decelerating_ = false;
        m_.executing = false;
        queue_.clear();
        break;
    case 'F':
        // Only the waiting frames go; a running stream keeps running and takes up new ones.
        queue_.clear();
        break;
    case 'E':
        decelerating_ = false;
        // The bytes after this frame are read as text commands again; the answer to the frame
        // itself still has the binary form.
        m_.streaming = false;
        m_.executing = false;
        queue_.clear();
        break;
    case 'N':
        reply = std::string{static_cast<char>(kAck), 0, 0, 0, level};
        break;
    default:
        break;
    }
    changed_.notify_all();
    answer(reply);
}

// ---------------------------------------------------------------------------------------------
// The operator's stop as the board sees it.

std::vector<BoardFrameRecord> BoardEmulator::FrameLog() const {
    std::lock_guard<std::mutex> l(mutex_);
    return frameLog_;
}

double BoardEmulator::StopArrivedAt() const {
    std::lock_guard<std::mutex> l(mutex_);
    return stopAt_;
}

// Places the sensor at 0, 0, so that a mode 30 move meets it only within the machine's sensor
// reach of that point.
void FitShippedBoard(BoardMachine& m) {
    m.sensorAtPlace = true;
    m.sensorPlace[0] = m.sensorPlace[1] = 0;
}

// On the same scale as the times in the records, so the two can be compared directly.
double BoardEmulator::Now() const { return Seconds(Clock::now()); }

std::vector<BoardHoldRecord> BoardEmulator::Holds() const {
    std::lock_guard<std::mutex> l(mutex_);
    return holds_;
}

// Arms a single hold: the next reply to a trajectory frame, acknowledgement or refusal, is kept
// until ReleaseHeldReply.
void BoardEmulator::HoldNextTrajectoryReply() {
    std::lock_guard<std::mutex> l(mutex_);
    holdArmed_ = true;
}

bool BoardEmulator::ReplyHeld() const {
    std::lock_guard<std::mutex> l(mutex_);
    return holding_;
}

// Queues the kept reply as from now and returns that time; with none kept it only returns the
// time. Run picks the bytes up on its next turn.
double BoardEmulator::ReleaseHeldReply() {
    std::lock_guard<std::mutex> l(mutex_);
    const auto now = Clock::now();
    if (holding_) Send(heldReply_, now);
    holding_ = false;
    heldReply_.clear();
    return Seconds(now);
}

// True means the reply has been kept and the caller must not send it. It is asked before the reply
// faults, so a held reply uses none of them up.
bool BoardEmulator::HoldReply(uint8_t kind, const std::string& reply) {
    if (!holdArmed_ || !IsTrajectoryKind(kind)) return false;
    holdArmed_ = false;
    holding_ = true;
    heldReply_ = reply;
    return true;
}

}  // namespace devices
