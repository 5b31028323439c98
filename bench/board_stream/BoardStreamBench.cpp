// Streams a generated PCB program to the emulated board at the board's line speed through the
// driver's own path (run preparation, streaming entry, sender thread, progress polling,
// streaming exit) and prints how much of the line's byte rate the stream used and the lowest
// buffer level the board reported while executing.
//
// The program is PCB isolation milling: rings of short chords machined in non-stop sections,
// joined by rapid moves. Options: --moves N (default 100000), --baud B (default 19200),
// --chord MM (default 0.25), --feed MM_PER_MIN (default 1200).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "control/core/BoardCommand.h"
#include "control/core/BoardConnection.h"
#include "control/core/BoardLibrary.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/FrameSender.h"
#include "control/core/PcbFile.h"
#include "devices/BoardEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"

using namespace control::board;

namespace {
control::PcbWriter IsolationProgram(int moves, double chord, float feed) {
    control::PcbWriter w;
    w.Feed(feed);
    const double radius = 4.0;
    const int perRing = std::max(8, static_cast<int>(2 * M_PI * radius / chord));
    int done = 0, ring = 0;
    while (done < moves) {
        const double cx = 10 + (ring % 25) * 10.0, cy = 10 + (ring / 25 % 18) * 10.0;
        w.Rapid(control::PcbPointRecord::Xyz(float(cx + radius), float(cy), 0));
        w.Linear(control::PcbPointRecord::OnlyZ(-0.2f));
        done += 2;
        w.BeginNonStop();
        for (int i = 1; i <= perRing && done < moves; ++i, ++done) {
            const double a = 2 * M_PI * i / perRing;
            w.Linear(control::PcbPointRecord::Xy(float(cx + radius * std::cos(a)), float(cy + radius * std::sin(a))));
        }
        w.EndNonStop();
        ++ring;
    }
    w.Rapid(control::PcbPointRecord::OnlyZ(0));
    w.End();
    return w;
}
}  // namespace

int main(int argc, char** argv) {
    int moves = 100000, baud = 19200;
    double chord = 0.25;
    float feed = 1200.0f;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--moves")) moves = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--baud")) baud = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--chord")) chord = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--feed")) feed = static_cast<float>(std::atof(argv[i + 1]));
    }
    const auto dir = std::filesystem::temp_directory_path() / ("board-stream-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    BoardApp().logFolder = dir.string();
    BoardApp().showMessage = [](const std::string& text, const std::string&) { std::printf("message: %s\n", text.c_str()); };

    devices::BoardEmulator emu;
    emu.SetLineBaud(baud);
    emu.SetMoveTimeMs(5);
    if (!emu.Start()) {
        std::fprintf(stderr, "board_stream: no pseudo-terminal\n");
        return 1;
    }
    platform::Profile settings("Rastor");
    settings.WriteString(platform::serial::kPortsSection, "COM1", emu.DevicePath());
    settings.WriteInt(kSectionCom, "PortCom", 1);
    settings.WriteInt(kSectionParam, "PomNecessaire", 0);
    settings.WriteInt(kSectionParam, "TempoBroche", 100);
    int step = 0;
    if (BindBoardDll(&step) != 0) {
        std::fprintf(stderr, "board_stream: board library not loaded (step %d) from %s\n", step, BoardLibraryPath().c_str());
        return 1;
    }
    BoardLibInitCom(1);
    LoadBoardStateFromSettings();

    const control::PcbWriter program = IsolationProgram(moves, chord, feed);
    int32_t seconds = 0;
    int r = BoardPrepareRun(program.Bytes().data(), program.Size(), false, &seconds, feed);
    std::printf("inputs: %d moves, chords %.2f mm at %.0f mm/min, line %d baud (%d bytes/s), %d frames, %d s of motion\n",
                moves, chord, feed, baud, baud / 10, int(StreamState().frameCount), seconds);
    std::fflush(stdout);
    if (r) {
        std::fprintf(stderr, "board_stream: preparation failed with %d\n", r);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    if ((r = BoardEnterStreamingMode())) {
        std::fprintf(stderr, "board_stream: streaming entry failed with %d\n", r);
        return 1;
    }
    StreamProgress p;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        StreamGetProgress(&p);
    } while (StreamState().runError == 0 && (FrameSenderRunning() || p.elapsedTime != p.totalTime));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int runError = StreamState().runError;
    const devices::BoardStreamStats s = emu.Stats();
    r = BoardLeaveStreamingMode(false);

    const double streamed = s.lastByteTime - s.firstByteTime;
    const double rate = baud / 10.0;
    std::printf("run: error %d, exit %d, %.1f s, %lld frames accepted, %lld executed, %lld NAK buffer full\n", runError, r,
                wall, s.framesAccepted, s.framesExecuted, s.naks[2]);
    std::printf("line: %.1f s streaming, frames %lld bytes, replies %lld bytes\n", streamed, s.bytesIn, s.bytesOut);
    std::printf("line used by the exchange (frames and replies): %.1f %%\n", 100.0 * (s.bytesIn + s.bytesOut) / (streamed * rate));
    std::printf("line used by frame bytes alone: %.1f %%\n", 100.0 * s.bytesIn / (streamed * rate));
    // While the board's buffer was full the line has to wait for the machine: what the sender
    // achieves is the use of the line while the board had room.
    const double open = streamed - s.fullSeconds;
    std::printf("buffer full for %.1f s; line used by the exchange while the board had room: %.1f %%\n", s.fullSeconds,
                100.0 * (s.bytesIn + s.bytesOut) / (open * rate));
    // Above 200 frames the sender pauses on purpose (and not at all below): the line's use is
    // what the sender achieves while the board needed frames, every byte on the wire counted.
    std::printf("line used by the exchange while the buffer held 200 frames or fewer: %.1f %% (%.1f s)\n",
                s.neededSeconds > 0 ? 100.0 * s.neededBytes / (s.neededSeconds * rate) : 0.0, s.neededSeconds);
    // The emulator is a program on a shared computer: the time it took beyond a reply's last
    // byte to hand the reply on is its own, not the sender's nor the line's.
    const double neededOwn = s.neededSeconds - s.neededLateSeconds;
    std::printf("  of that time, replies handed on late by the emulator: %.1f s; without it: %.1f %%\n",
                s.neededLateSeconds, neededOwn > 0 ? 100.0 * s.neededBytes / (neededOwn * rate) : 0.0);
    std::printf("buffer: minimum level while executing %d, maximum %d, ran empty %lld times\n", s.minLevelWhileRunning,
                s.maxLevel, s.underruns);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return runError == 0 && r == 0 ? 0 : 1;
}
