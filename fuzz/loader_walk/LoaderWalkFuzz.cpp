// Any bytes as a machining file walked by the loader of the machine-control program (the first
// byte picks the large-file mode and whether tools are asked for): never a crash or a read past
// the program; the tool slot being filled stays inside the table, every stored move carries a
// block number the run can reach, and the stock box is worked out from the walk as the loader
// does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/app/Globals.h"
#include "control/app/LoaderWalk.h"
#include "control/app/SimulationKit.h"
#include "fuzz/RastorFuzzEnv.h"

using namespace rastor;

namespace {

// The kit the moves go to: each stored move is numbered with the walk's block count.
struct CheckingKit : SimulationKit {
    int lastBlock = 0;
    int ToolpathAddMove(int, int kind, const float*, int block) override { return Stored(kind, block); }
    int ToolpathAddArc(int, const KitArc&, const float*, int block) override { return Stored(0, block); }
    int Stored(int kind, int block) {
        if (kind < 0 || kind > 1 || block < lastBlock) std::abort();
        lastBlock = block;
        return 0;
    }
};

// Tool questions answered yes, the choice filling the slot as the program's choice does.
struct Answers : WalkHooks {
    bool ask = false;
    bool AskForTools() override { return ask; }
    bool Suggest(const std::string&) override { return true; }
    int ChooseSimulationTool(int toolNumber, bool) override {
        LoadedProgram& loaded = Loaded();
        if (loaded.currentToolSlot < 0 || loaded.currentToolSlot >= ToolSlotCount) std::abort();
        ToolSlots()[loaded.currentToolSlot].toolNumber = toolNumber;
        if (loaded.currentToolSlot < ToolSlotCount - 1) ++loaded.currentToolSlot;
        return toolNumber;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::RastorEnv env;
    if (!env.Ready() || size < 1) return 0;
    ToolSlots().Reset();
    LoadedProgram& loaded = Loaded();
    loaded.firstTool = loaded.firstSpindleSpeed = -1;
    loaded.simLinkCount = loaded.currentToolSlot = 0;
    CheckingKit kit;
    Answers hooks;
    hooks.ask = (data[0] & 2) != 0;
    const WalkResult walk = WalkProgram(data + 1, size - 1, (data[0] & 1) != 0, kit, hooks);
    if (loaded.currentToolSlot < 0 || loaded.currentToolSlot >= ToolSlotCount) std::abort();
    if (kit.lastBlock > loaded.simLinkCount) std::abort();
    if (walk.error == 0) ComputeStock(walk, (data[0] & 4) != 0, 10.0f);
    return 0;
}
