// Any bytes as the machining file the run window reads again from disk at each run start to
// time its moves (the first byte picks the machine's rapid and its bound on feeds): never a
// crash or a read past the file; a time it calls known is a number of seconds, never negative,
// that only goes down as blocks are done and is 0 after the last; the window's text of the time
// left names the run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/app/LoaderWalk.h"
#include "control/app/MachineLink.h"
#include "control/app/RunFigures.h"
#include "fuzz/FuzzTempFile.h"
#include "fuzz/RastorFuzzEnv.h"
#include "platform/base/FileAccess.h"

using namespace rastor;

// The machine behind the windows: the target gives the figures their speeds itself, so the
// installed machine is never asked (its link lives with the windows, outside this build).
MachineLink& rastor::Machine() { std::abort(); }

namespace {

// mm/min: none (a machine whose speed is not known yet), ordinary ones, one beyond any machine.
constexpr double kRapids[4] = {0, 3000, 12000, 1e9};
constexpr double kBounds[4] = {0, 900, 6000, 1e-3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::RastorEnv env;
    static const fuzzsupport::TempFile file("run_figures", ".pcb");
    if (!env.Ready() || size < 1 || !file.Write(data + 1, size - 1)) return 0;
    MoveSpeeds speeds;
    speeds.rapid = kRapids[data[0] & 3];
    speeds.maxFeed = kBounds[(data[0] >> 2) & 3];
    std::vector<uint8_t> program;
    if (platform::ReadWholeFile(file.Path(), ProgramFileCap, program) != platform::OpenStatus::Ok) std::abort();
    const MoveTimes times(program.data(), program.size(), speeds);
    const int blocks = times.Blocks();
    if (blocks < 0) std::abort();
    double before = times.Total();
    for (int done = -1; done <= blocks + 1; ++done) {
        const double left = times.Left(done);
        if (times.Known() && (!std::isfinite(left) || left < 0 || left > before)) std::abort();
        before = left;
    }
    // The window's text at the start, half-way and at the end of the last of the runs.
    const int runTotal = 1 + (data[0] >> 4) % 3;
    for (const int done : {0, blocks / 2, blocks}) {
        const std::string text = RunTimeText(runTotal, runTotal, times.Known(), times.Left(done));
        if (text.find(std::to_string(runTotal)) == std::string::npos) std::abort();
    }
    if (times.Known() && times.Left(blocks) != 0) std::abort();
    return 0;
}
