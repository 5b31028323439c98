#include "control/core/FrameSender.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "control/core/BoardProtocol.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardSerialLink.h"
#include "control/core/BoardState.h"
#include "control/core/ImmediateFrames.h"
#include "control/core/NcErrors.h"
#include "platform/base/Paths.h"

namespace control::board {

namespace {
using Clock = std::chrono::steady_clock;

std::mutex g_statisticsMutex;
std::string g_statistics;

// Reads one byte if one is queued: 1 read, 0 none, else the link error (negated to tell apart).
int ReadOneByte(uint8_t& b) {
    bool done = false;
    char c = 0;
    if (int r = SerialReadReply(&c, 1, &done, true)) return -r;
    if (!done) return 0;
    b = static_cast<uint8_t>(c);
    return 1;
}

void RaisePriority() {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // Without the right to real-time scheduling the thread keeps the normal policy.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}

void LowerPriority() {
    sched_param sp{};
    sp.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
}

// Trajectory replies cut short after their ACK, one after another, that still count as taken.
constexpr int kIncompleteInARowLimit = 3;

// Up to three tries of a frame while the board answers NAK.
int SendWithRetries(ImmediateFrame& f) {
    int r = 0;
    for (int i = 0; i < 3; ++i) {
        r = StreamSendFrame(&f, f.reply);
        if (r != FrameRefused) break;
    }
    return r;
}

// The pending immediate frame, if any: sent and its result stored. 0 or the failure. The frame
// is taken as it was posted; its result is stored only while its caller still waits for it, so
// that a late one cannot answer the caller of the next frame.
int ServeImmediate() {
    StreamStateRecord& st = StreamState();
    ImmediateFrame frame;
    uint32_t ticket = 0;
    {
        std::lock_guard<std::mutex> l(FrameArrayLock());
        if (st.immediateRequest != -1) return 0;
        frame = st.immediate;
        ticket = st.immediateTicket;
    }
    const int r = SendWithRetries(frame);
    std::lock_guard<std::mutex> l(FrameArrayLock());
    if (st.immediateRequest == -1 && st.immediateTicket == ticket) {
        std::memcpy(st.immediate.reply, frame.reply, sizeof frame.reply);
        st.immediateRequest = r;
    }
    return r;
}

int FlowFrame(uint8_t kind) {
    ImmediateFrame f;
    f.length = 2;
    f.replyLength = static_cast<int32_t>(ImmediateReplyLength(kind));
    f.bytes[0] = kind;
    f.bytes[1] = FrameCheckByte(f.bytes, 1);
    return SendWithRetries(f);
}

// A pause of the sender (scaled as the driver's pauses) that ends as soon as the operator's stop
// is asked: a sender waiting for room in the board's buffer must not hold the stop back.
void PauseUnlessStopAsked(int ms) {
    const auto end = Clock::now() + std::chrono::microseconds(static_cast<long long>(ms * BoardTiming().sleepScale * 1000.0));
    while (!BoardStopIsAsked() && Clock::now() < end)
        std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(2)));
}

// The operator's stop, sent by the thread that owns the line the moment it is asked: the board
// is held, and no trajectory frame follows. The kill comes only once the axes have come to
// rest (leaving the stream waits for it): a kill while they still decelerate can lose steps.
// 0 or the failure.
int StopTheBoardNow() {
    const int r = FlowFrame('W');
    if (r == 0) BoardNoteStreamHeld();
    StreamState().stoppedOnRequest = r == 0;
    return r;
}

struct SenderStatistics {
    int buckets[9] = {};
    int consecutive[7] = {};
    int cumulated[7] = {};
    int incomplete = 0;
    void Level(int level) {
        int b;
        if (level <= 4) b = level;
        else if (level <= 10) b = 5;
        else if (level <= 49) b = 6;
        else if (level <= 149) b = 7;
        else b = 8;
        ++buckets[b];
    }
};

// A file error text (320, 321, 322) with the statistics file's name in it.
std::string FileErrorText(int code) {
    const char* t = NcErrorText(code);
    std::string m = t ? t : "";
    const size_t at = m.find("%s");
    if (at != std::string::npos) m.replace(at, 2, kFrameStatisticsName);
    return m;
}

// The statistics go to their file only: the run that streamed reports the sender's error
// itself, once, by its own message; a box of figures with the raw code beside it would tell
// the same fault twice.
void WriteStatistics(const std::string& text) {
    {
        std::lock_guard<std::mutex> l(g_statisticsMutex);
        g_statistics = text;
    }
    const std::string path = platform::JoinPath(BoardLogFolder(), kFrameStatisticsName);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        ShowBoardMessage(FileErrorText(320));
        return;
    }
    // Text file: lines end with CR LF.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) ShowBoardMessage(FileErrorText(written ? 322 : 321));
}
}  // namespace

int StreamSendFrame(ImmediateFrame* frame, uint8_t* reply) {
    StreamStateRecord& st = StreamState();
    if (int r = SettleLine()) return r;
    const uint8_t* bytes;
    size_t length;
    size_t expected;
    if (frame) {
        bytes = frame->bytes;
        length = static_cast<size_t>(std::clamp<int32_t>(frame->length, 0, 40));
        expected = static_cast<size_t>(std::clamp<int32_t>(frame->replyLength, 1, 16));
    } else {
        const int32_t i = st.sendIndex;
        if (i < 0 || static_cast<size_t>(i) >= st.frames.size()) return NcErrSoftware;
        bytes = st.frames[static_cast<size_t>(i)].bytes;
        length = static_cast<size_t>(st.frames[static_cast<size_t>(i)].length);
        expected = 2;
    }
    // Cleared when the reply is in; a failed exchange leaves it for the sender to clear once
    // its error is known, so that no watcher takes the silence for the board's.
    st.replyPending = true;
    if (SerialWriteBytes(bytes, length)) return LinkErrWrite;
    const int timeoutMs = ReplyLimitMs(BoardTiming().frameReplyTimeoutMs);
    size_t got = 0;
    auto last = Clock::now();
    while (got < expected) {
        uint8_t b = 0;
        const int r = ReadOneByte(b);
        if (r < 0) return -r;
        if (r == 1) {
            reply[got++] = b;
            if (got == 1 && b != kAck && b != kNak) {
                // The rest of what the board sends may still be on its way.
                NoteReplyOwed();
                return FrameBadReply;
            }
            last = Clock::now();
            continue;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
        if (waited >= timeoutMs) {
            // The reply, or its rest, may yet come: the next exchange reads it away first.
            NoteReplyOwed();
            if (got > 0 && reply[0] == kAck) return FrameIncomplete;
            NoteBoardSilent();
            return FrameNoReply;
        }
        SerialWaitReadable(static_cast<int>(std::min<long long>(timeoutMs - waited, 5)));
    }
    st.replyPending = false;
    return reply[0] == kNak ? FrameRefused : 0;
}

void StreamUpdateProgress(int pending) {
    StreamStateRecord& st = StreamState();
    std::lock_guard<std::mutex> l(FrameArrayLock());
    const int32_t s = st.sendIndex;
    StreamProgress& p = st.progress;
    p.sent = s;
    p.pending = pending;
    if (st.frames.empty()) return;
    const size_t last = static_cast<size_t>(std::min<int32_t>(std::max(s, 1) - 1, int32_t(st.frames.size()) - 1));
    const size_t cur = static_cast<size_t>(std::min<int32_t>(std::max(s - pending, 1) - 1, int32_t(last)));
    // The board's level still counts the frame under way: elapsed time and block are those of
    // the last frame finished, the duration is that of the frame being executed, which the
    // motion watchdog allows for (a long rapid is no stall).
    const size_t executing =
        pending > 0 ? static_cast<size_t>(std::min<int32_t>(std::max(s - pending, 0), int32_t(last))) : cur;
    p.currentDuration = st.frames[executing].duration;
    p.elapsedTime = st.frames[cur].cumulated;
    p.bufferedTime = st.frames[last].cumulated - p.elapsedTime;
    p.block = st.frames[cur].block;
}

int StreamGetProgress(StreamProgress* out) {
    StreamStateRecord& st = StreamState();
    int result = 0;
    bool refresh;
    {
        std::lock_guard<std::mutex> l(FrameArrayLock());
        refresh = st.progress.totalTime != 0 && !st.senderRunning;
    }
    if (refresh) result = StreamQueryCounters();
    std::lock_guard<std::mutex> l(FrameArrayLock());
    *out = st.progress;
    return result;
}

bool StreamPostImmediate() {
    StreamStateRecord& st = StreamState();
    std::lock_guard<std::mutex> l(FrameArrayLock());
    if (st.senderRunning) {
        ++st.immediateTicket;
        st.immediateRequest = -1;
    }
    return st.senderRunning;
}

bool FrameSenderRunning() {
    std::lock_guard<std::mutex> l(FrameArrayLock());
    return StreamState().senderRunning;
}

bool WaitFrameSenderStopped(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (FrameSenderRunning()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void StartFrameSender() {
    StreamStateRecord& st = StreamState();
    st.stoppedOnRequest = false;
    {
        std::lock_guard<std::mutex> l(FrameArrayLock());
        st.senderRunning = true;
    }
    st.replyPending = false;
    std::thread([] {
        RaisePriority();
        FrameSenderThreadProc(nullptr);
    }).detach();
}

std::string LastFrameStatistics() {
    std::lock_guard<std::mutex> l(g_statisticsMutex);
    return g_statistics;
}

int FrameSenderThreadProc(void*) {
    StreamStateRecord& st = StreamState();
    const int tempoAmorce = BoardProfile().GetInt(kSectionCom, "TempoAmorce", 700);
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    SenderStatistics stats;
    std::string events = "Indications";
    bool holdMark = false, highMark = false, allSent = false, error = false;
    int result = 0, refusalStop = 0, lastLevel = 0, incompleteInARow = 0;
    {
        std::lock_guard<std::mutex> l(FrameArrayLock());
        st.senderRunning = true;
    }
    bool stopped = false;
    st.heldForRefill = false;
    while (st.running && !allSent && !error) {
        if (BoardStopIsAsked()) {
            stopped = true;
            if (int r = StopTheBoardNow()) {
                result = r;
                error = true;
            }
            break;
        }
        if (st.sendIndex >= st.frameCount) {
            // Nothing to stream: only immediate frames, until the running flag is cleared.
            if (int r = ServeImmediate()) {
                result = r;
                error = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        uint8_t reply[16] = {};
        const int r = StreamSendFrame(nullptr, reply);
        if (r == 0) {
            incompleteInARow = 0;
            const int level = reply[1];
            lastLevel = level;
            ++st.sendIndex;
            if (st.sendIndex >= st.frameCount) allSent = true;
            for (int c : {1, 4, 5, 6}) stats.consecutive[c] = 0;
            StreamUpdateProgress(level);
            stats.Level(level);
            // A stop asked during the exchange goes out next: no flow frame and no waiting
            // request before it (each would cost the stop a whole exchange).
            if (BoardStopIsAsked()) continue;
            int f = 0;
            if (level >= 50 && level <= 149 && highMark) {
                f = FlowFrame('W');
                holdMark = true;
                st.heldForRefill = true;
                highMark = false;
            }
            if (level > 150) highMark = true;
            if (f == 0 && level > 180 && holdMark && !BoardState().leavingStreaming && !BoardStopIsAsked()) {
                f = FlowFrame('B');
                st.heldForRefill = false;
            }
            if (f == 0 && level > 200) PauseUnlessStopAsked(1);
            if (f == 0) f = ServeImmediate();
            if (f) {
                result = f;
                error = true;
            }
            continue;
        }
        if (r == FrameRefused) {
            const int code = reply[1];
            if (code >= 1 && code <= 6) {
                ++stats.consecutive[code];
                ++stats.cumulated[code];
            }
            char text[64];
            switch (code) {
            case RefusalBufferFull:
                // A full buffer is no error; a stop or a query waiting meanwhile is served (after
                // the operator's stop, once the board is stopped).
                if (BoardStopIsAsked()) break;
                if (int s = ServeImmediate()) {
                    result = s;
                    error = true;
                    break;
                }
                // The progress stays that of the last frame taken: the board still executes
                // the frame it named, and a long one must not pass for a stall.
                PauseUnlessStopAsked(100);
                break;
            case RefusalMotionFault:
            case RefusalAfterEnd:
                refusalStop = -code;
                result = r;
                error = true;
                break;
            case RefusalChecksum:
            case RefusalFrameTimeout:
            case RefusalUnknown:
                if (stats.consecutive[code] > 3) {
                    refusalStop = -code;
                    result = r;
                    error = true;
                    break;
                }
                std::snprintf(text, sizeof text, "E%iT%f", code, seconds());
                events += text;
                PauseUnlessStopAsked(tempoAmorce);
                break;
            default:
                result = r;
                error = true;
                break;
            }
            continue;
        }
        if (r == FrameIncomplete) {
            char text[64];
            std::snprintf(text, sizeof text, "E299T%f", seconds());
            events += text;
            ++stats.incomplete;
            // The ACK says the board took the frame: sent again, it would run twice. Only its
            // level was lost; the next reply gives it again. Replies cut short one after another
            // are a line that fails: the run stops on it.
            if (++incompleteInARow > kIncompleteInARowLimit) {
                result = r;
                error = true;
                break;
            }
            ++st.sendIndex;
            if (st.sendIndex >= st.frameCount) allSent = true;
            StreamUpdateProgress(lastLevel);
            continue;
        }
        result = r;
        error = true;
    }

    LowerPriority();
    // The board held by the levels is started once more for the rest of its buffer, while the
    // sender still owns the line: once it says it no longer runs, the other threads send their
    // frames themselves, and a frame of its own then would cross theirs on the line (a position
    // or counter query would read its reply).
    if (!error && holdMark && !stopped && !BoardState().leavingStreaming && !BoardStopIsAsked())
        result = FlowFrame('B');
    st.heldForRefill = false;
    // The run's statistics are written before the sender says it has stopped: whoever waited
    // for the stop reads them (and may remove the log folder) at once.
    char head[1024];
    const int sent = st.sendIndex;
    std::snprintf(head, sizeof head,
                  "\nTRAMES : total :%i, envoyées :%i, effectuées :%i\n\n\t\tErreur:%i\n\nNb Erreurs suivies\t1:%i\t2:%i\t3:%i\t4:%i\t5:%i\t6:%i\n"
                  "\t\tNb Erreurs cumulées\t1:%i\t2:%i\t3:%i\t4:%i\t5:%i\t6:%i\t299:%i\n"
                  "\t\tRapport buffer\t0:%i\t1:%i\t2:%i\t3:%i\t4:%i\t5-10:%i\t11-50:%i\t51-150:%i\t151-255:%i\n",
                  int(st.frameCount), sent, sent - lastLevel, result, stats.consecutive[1], stats.consecutive[2],
                  stats.consecutive[3], stats.consecutive[4], stats.consecutive[5], stats.consecutive[6],
                  stats.cumulated[1], stats.cumulated[2], stats.cumulated[3], stats.cumulated[4], stats.cumulated[5],
                  stats.cumulated[6], stats.incomplete, stats.buckets[0], stats.buckets[1], stats.buckets[2],
                  stats.buckets[3], stats.buckets[4], stats.buckets[5], stats.buckets[6], stats.buckets[7],
                  stats.buckets[8]);
    WriteStatistics(std::string(head) + events);
    // The line is handed over with no request left waiting on the sender: one posted meanwhile
    // is served first (after a failure the frame cannot have reached the board: its caller gets
    // the failure), and the running flag is cleared under the same lock that posts requests.
    for (;;) {
        {
            std::lock_guard<std::mutex> l(FrameArrayLock());
            if (st.immediateRequest != -1 || error) {
                if (st.immediateRequest == -1) st.immediateRequest = result != 0 ? result : FrameNoReply;
                st.senderRunning = false;
                break;
            }
        }
        ServeImmediate();
    }
    if (error) st.runError = refusalStop != 0 ? refusalStop : result;
    st.replyPending = false;
    st.running = false;

    return 0;
}

}  // namespace control::board
