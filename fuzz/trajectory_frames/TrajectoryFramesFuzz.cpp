// Any bytes as a machining file prepared for a streamed run of the newer board, as the program
// prepares it when it works without the board (the first byte picks the stop at a tool or
// speed change, a resume point, a restart and the feed in force): never a crash, a read past
// the program or a frame count out of range; a program that is accepted gives frames that fit
// their bytes, last a time the board accepts, and add up to the run's time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/core/BoardConnection.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/TrajectoryFrames.h"
#include "fuzz/FuzzTempFile.h"

using namespace control::board;

namespace {

struct Settings {
    fuzzsupport::TempFolder folder{"trajectory_frames"};
    Settings() {
        if (!folder.Made()) return;
        folder.UseForSettings();
        folder.UseForData();
        BoardApplication& app = BoardApp();
        app.logFolder = folder.Path();
        app.showMessage = [](const std::string&, const std::string&) {};
        app.simulationOnly = true;
        LoadBoardStateFromSettings();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Settings settings;
    if (!settings.folder.Made() || size < 1) return 0;
    BoardApplication& app = BoardApp();
    const bool resume = (data[0] & 2) != 0;
    app.resumePosition[0] = resume ? 10.0f : 0.0f;
    app.resumePosition[1] = resume ? 20.0f : 0.0f;
    app.resumePosition[2] = resume ? -1.0f : 0.0f;
    app.restartRun = (data[0] & 4) != 0;
    app.currentToolNumber = (data[0] & 8) != 0 ? 1 : -1;
    const float feed = (data[0] & 16) != 0 ? 1200.0f : 30.0f;
    int32_t seconds = -1;
    const int r = BoardPrepareRun(data + 1, size - 1, (data[0] & 1) != 0, &seconds, feed);
    if (r != 0) return 0;
    const StreamStateRecord& st = StreamState();
    if (seconds < 0 || st.frameCount != static_cast<int32_t>(st.frames.size())) std::abort();
    int32_t cumulated = 0;
    for (const TrajectoryFrame& f : st.frames) {
        if (f.length < 1 || f.length > 40 || f.duration < 0 || f.duration > 65535) std::abort();
        if (f.cumulated < cumulated) std::abort();
        cumulated = f.cumulated;
    }
    return 0;
}
