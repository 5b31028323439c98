/*
 * Loads the board's communication library and publishes its entry points in BoardState(), where
 * the rest of the program finds them. Binding first drops any earlier binding, resolves every
 * entry into a local table, and fills the record only when all are found. A failed bind therefore
 * leaves the record empty, not half filled.
 */
#include "control/core/BoardLibrary.h"

#include <dlfcn.h>

#include "control/core/BoardState.h"
#include "platform/base/Paths.h"

namespace control::board {

std::string BoardLibraryPath() { return platform::JoinPath(BoardProgramFolder(), kBoardLibraryName); }

void UnbindBoardDll() {
    BoardStateRecord& s = BoardState();
    // Pointers into the module are dead once it is closed, so all of them are cleared below. A
    // second call finds no module and does no harm.
    if (s.libraryModule) dlclose(s.libraryModule);
    s.libraryModule = nullptr;
    s.setTimeOutFactor = nullptr;
    s.initCom = nullptr;
    s.getDynamicStatus = nullptr;
    s.killCom = nullptr;
    s.sendWait = nullptr;
    s.immKill = nullptr;
    s.immEndMM15 = nullptr;
    s.immPos = nullptr;
}

int BindBoardDll(int* step) {
    UnbindBoardDll();
    const std::string path = BoardLibraryPath();
    // A name without '/' would go through the search path: only a full path is accepted.
    void* module = path.find('/') == std::string::npos ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        *step = 0;
        return -1;
    }
    // The order fixes both the casts below and the reported step: a missing "so_KillCom" gives 4.
    static const char* const kEntries[8] = {"SetTimeOutFactor", "so_InitCom", "so_GetDynamic_Status",
                                            "so_KillCom", "so_SendWait", "so_Imm_Kill",
                                            "so_Imm_EndMM15", "so_Imm_Pos"};
    void* found[8] = {};
    for (int i = 0; i < 8; ++i) {
        found[i] = dlsym(module, kEntries[i]);
        if (!found[i]) {
            dlclose(module);
            *step = i + 1;
            return -1;
        }
    }
    // Nothing can fail from here on, so the module and its eight pointers are set together.
    BoardStateRecord& s = BoardState();
    s.libraryModule = module;
    s.setTimeOutFactor = reinterpret_cast<BoardSetTimeOutFactorFn>(found[0]);
    s.initCom = reinterpret_cast<BoardInitComFn>(found[1]);
    s.getDynamicStatus = reinterpret_cast<BoardGetDynamicStatusFn>(found[2]);
    s.killCom = reinterpret_cast<BoardKillComFn>(found[3]);
    s.sendWait = reinterpret_cast<BoardSendWaitFn>(found[4]);
    s.immKill = reinterpret_cast<BoardImmKillFn>(found[5]);
    s.immEndMM15 = reinterpret_cast<BoardImmEndMM15Fn>(found[6]);
    s.immPos = reinterpret_cast<BoardImmPosFn>(found[7]);
    *step = 9;
    return 0;
}

}  // namespace control::board
