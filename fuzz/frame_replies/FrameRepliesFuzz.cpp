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
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "control/core/BoardProtocol.h"
#include "control/core/BoardSerialLink.h"
#include "control/core/BoardState.h"
#include "control/core/FrameSender.h"
#include "control/core/TrajectoryFrames.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/serial/PseudoTerminal.h"

using namespace control::board;

namespace {

struct Line {
    platform::serial::PseudoTerminal pty;
    std::string root;
    bool ready = false;

    Line() {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_frame_repliesXXXXXX";
        if (!mkdtemp(templ.data()) || !pty.Open()) return;
        root = templ;
        setenv("ZEPHAN_PROFILE_DIR", root.c_str(), 1);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        platform::serial::SetPortProfileProgram("FuzzFrames");
        platform::Profile("FuzzFrames").WriteString(platform::serial::kPortsSection, "COM1", pty.SlavePath());
        BoardApp().logFolder = root;
        BoardApp().showMessage = [](const std::string&, const std::string&) {};
        BoardTimings& t = BoardTiming();
        t.sleepScale = 0.001;
        t.frameReplyTimeoutMs = 2;
        t.immediateWaitLimit = 0.1;
        ready = OpenSerialPort(1, 19200, 8, 0, false, 0) == 0;
    }
    ~Line() {
        CloseSerialPort();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    void DrainOutput() {
        char buf[4096];
        while (pty.Read(buf, sizeof buf, 0) > 0) {
        }
    }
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
    line.DrainOutput();
    SerialReadReply(nullptr, 0, nullptr, false);
    LoadFrames(count);
    std::atomic<bool> stop{false};
    std::thread board([&] {
        size_t at = 1;
        char buf[256];
        while (!stop) {
            if (line.pty.Read(buf, sizeof buf, 2) <= 0) continue;
            // The rest of the frame, then its reply.
            while (line.pty.Read(buf, sizeof buf, 1) > 0) {
            }
            if (at >= size) continue;
            const size_t length = std::min<size_t>(data[at++] % 4, size - at);
            if (length > 0) line.pty.Write(data + at, length, 100);
            at += length;
        }
    });
    FrameSenderThreadProc(nullptr);
    stop = true;
    board.join();
    StreamStateRecord& st = StreamState();
    if (st.running || st.sendIndex < 0 || st.sendIndex > st.frameCount) std::abort();
    if (st.sendIndex < st.frameCount && st.runError == 0) std::abort();
    StreamProgress p;
    StreamGetProgress(&p);
    if (p.block < 0 || p.block > count || p.elapsedTime < 0 || p.elapsedTime > 10 * count) std::abort();
    line.DrainOutput();
    return 0;
}
