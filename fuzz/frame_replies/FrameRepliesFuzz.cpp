// Replies of the newer board to the trajectory frames of a streamed run: the frame sender
// streams over a pseudo-terminal that the program's own link has open as the board's port, and
// each frame it sends is answered with the next reply of the input (the first byte sets how
// many frames there are; then each reply is a length byte, its low two bits counting the bytes
// that follow). Silence once the replies run out. Whatever comes back, the sender ends, never counts more frames sent
// than there are, ends a run it could not finish with an error, and keeps its progress within
// the frames.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "control/core/BoardProtocol.h"
#include "control/core/BoardSerialLink.h"
#include "control/core/BoardState.h"
#include "control/core/FrameSender.h"
#include "control/core/TrajectoryFrames.h"
#include "fuzz/FuzzPtyPort.h"

using namespace control::board;

namespace {

// The board: one thread for the whole run, so that an input costs neither a thread's start
// nor the wait for its end. Each frame it reads is answered with the next reply of the input in
// force; between inputs it answers nothing.
struct Line {
    fuzzsupport::PtyPort port{"frame_replies", "FuzzFrames"};
    bool ready = false;

    Line() {
        if (!port.Mapped()) return;
        port.Folder().UseForData();
        BoardApp().logFolder = port.Folder().Path();
        BoardApp().showMessage = [](const std::string&, const std::string&) {};
        BoardTimings& t = BoardTiming();
        t.sleepScale = 0.001;
        t.frameReplyTimeoutMs = 2;
        t.immediateWaitLimit = 0.1;
        t.silentReplyLimitMs = 2;
        // The line read away after a reply that did not come whole: the input's replies come
        // at once or not at all, so a millisecond of quiet says as much as the program's 100.
        t.lateReplyQuietMs = 1;
        ready = OpenSerialPort(1, 19200, 8, 0, false, 0) == 0;
        if (ready) board_ = std::thread([this] { Answer(); });
    }
    ~Line() {
        quit_ = true;
        if (board_.joinable()) board_.join();
        CloseSerialPort();
    }

    // The replies of the next frames: the input's bytes from `at` on (none: silence).
    void Replies(const uint8_t* data, size_t size, size_t at) {
        std::lock_guard<std::mutex> l(lock_);
        data_ = data;
        size_ = size;
        at_ = at;
    }

private:
    void Answer() {
        char buf[256];
        while (!quit_) {
            if (port.Pty().Read(buf, sizeof buf, 2) <= 0) continue;
            // The rest of the frame (sent in one write, so already here), then its reply.
            while (port.Pty().Read(buf, sizeof buf, 0) > 0) {
            }
            std::lock_guard<std::mutex> l(lock_);
            if (at_ >= size_) continue;
            // The length byte, then at most the bytes that remain after it.
            const size_t asked = data_[at_++] % 4;
            const size_t length = std::min<size_t>(asked, size_ - at_);
            if (length > 0) port.Pty().Write(data_ + at_, length, 100);
            at_ += length;
        }
    }

    std::thread board_;
    std::atomic<bool> quit_{false};
    std::mutex lock_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0, at_ = 0;
};

// `count` short trajectory frames of 10 ms, each its own block.
void LoadFrames(int count) {
    StreamStateRecord& st = StreamState();
    st.frames.assign(size_t(count), TrajectoryFrame{});
    for (int i = 0; i < count; ++i) {
        TrajectoryFrame& f = st.frames[size_t(i)];
        f.duration = 10;
        f.cumulated = 10 * (i + 1);
        f.block = i + 1;
        f.length = 4;
        f.bytes[0] = 'l';
        f.bytes[3] = FrameCheckByte(f.bytes, 3);
    }
    st.capacity = st.frames.size();
    st.frameCount = count;
    st.sendIndex = 0;
    st.runError = 0;
    st.immediateRequest = 0;
    st.progress = StreamProgress{};
    st.progress.totalTime = 10 * count;
    st.running = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Line line;
    if (!line.ready || size < 1) return 0;
    const int count = 1 + data[0] % 8;
    line.port.DrainOutput();
    SerialReadReply(nullptr, 0, nullptr, false);
    LoadFrames(count);
    line.Replies(data, size, 1);
    FrameSenderThreadProc(nullptr);
    // The input's bytes are the fuzzer's only while it runs.
    line.Replies(nullptr, 0, 0);
    StreamStateRecord& st = StreamState();
    if (st.running || st.sendIndex < 0 || st.sendIndex > st.frameCount) std::abort();
    if (st.sendIndex < st.frameCount && st.runError == 0) std::abort();
    StreamProgress p;
    StreamGetProgress(&p);
    if (p.block < 0 || p.block > count || p.elapsedTime < 0 || p.elapsedTime > 10 * count) std::abort();
    line.port.DrainOutput();
    return 0;
}
