// Any bytes as the machining file a run walks record by record (the first byte picks the
// newer board or an older controller, a resume point and an override): never a crash or a
// read past the program; each step moves past its record or stops the run on it, the cursor
// never leaves the program, and the block count only grows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "control/app/RunRecord.h"
#include "fuzz/RastorFuzzEnv.h"

using namespace rastor;

namespace {

// The machine and the run window, answering as a machine that accepts every request.
struct Machine : RunHooks {
    bool board = false;
    bool BoardConnected() override { return board; }
    bool IgnoreToolChanges() override { return false; }
    float NcCurrentFeed() override { return CurrentRun().currentFeed; }
    bool NcOverrideAbove100() override { return true; }
    void NcPosition(float xyz[3]) override { xyz[0] = 1.5f, xyz[1] = -2.0f, xyz[2] = 3.0f; }
    int LeaveStreaming(bool) override { return 0; }
    int RestartStreaming(size_t from, float) override {
        if (from > CurrentRun().program.size()) std::abort();
        return 0;
    }
    int SetSpindleSpeed(int) override { return 0; }
    int HomeMachine() override { return 0; }
    bool RequestToolChange() override { return true; }
    void ShowError(int) override {}
    void Message(const std::string&) override {}
    void SetDisplayedFeed(float, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::RastorEnv env;
    if (!env.Ready() || size < 1) return 0;
    RunState& run = CurrentRun();
    run.~RunState();
    new (&run) RunState();
    run.resumeFilePath = env.DataDir() + "/DernierBloc";
    run.program.assign(data + 1, data + size);
    run.StartExecution();
    run.resumeBlock = (data[0] & 2) != 0 ? 3 : 0;
    run.overrideFactor = (data[0] & 4) != 0 ? 0.0f : 1.5f;
    run.spindleRegulation = (data[0] & 8) != 0;
    Machine machine;
    machine.board = (data[0] & 1) != 0;
    int blocks = 0;
    for (size_t step = 0; step <= run.program.size(); ++step) {
        if (run.byteOffset >= run.program.size() || run.recordFailed || run.endRequest) break;
        const size_t before = run.cursor;
        AdvanceRunRecord(machine);
        if (run.cursor > run.program.size() || run.BlockCount() < blocks) std::abort();
        if (run.cursor == before && !run.recordFailed) std::abort();
        blocks = run.BlockCount();
    }
    return 0;
}
