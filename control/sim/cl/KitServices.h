#pragma once
// The kit's record store, contexts and release sequence call into parts of the kit that are
// built on top of them (tool tables, machine state, ISO reader, CL motion memory, grammar,
// solids, model slots, simulation records). Those parts register their steps here when they
// start; a step nobody registered is skipped, so the sequences run with whatever is present.
#include <cstdint>

namespace control::sim {

struct KitServices {
    // KitSelectContext, in its order.
    void (*resetClMotion)() = nullptr;                 // CL motion globals (direction, planes, compensation)
    void (*loadedToolsClear)(std::int32_t context) = nullptr;
    void (*etatReset)(std::int32_t context) = nullptr;
    void (*etatLoadHeadTools)(std::int32_t context) = nullptr;
    void (*isoReaderReset)() = nullptr;

    // KitReleaseAll, in its order.
    void (*clearCollisionHighlight)() = nullptr;
    // Releases the axis and head tables and puts the machine state back to its defaults
    // without a control file.
    void (*etatRelease)(std::int32_t context) = nullptr;
    // Frees each library tool's shape and the table, then empties the table again.
    void (*toolLibraryRelease)(std::int32_t context) = nullptr;
    void (*grammarRelease)() = nullptr;
    void (*statementsFreeArgs)() = nullptr;
    void (*solidFreeAll)() = nullptr;
    void (*modelSlotsClear)() = nullptr;
    void (*simResetAll)() = nullptr;

    // Machine state seen by the store: the feed mode of the motion state that StoreAddMove
    // uses, the block time added by StoreSetLinkTime, the reached extent widened by a pose.
    std::int32_t (*moveFeedMode)() = nullptr;
    void (*addBlockTime)(double duration) = nullptr;
    void (*widenReach)(const float pose[9]) = nullptr;

    // Reads a context's control file into its machine state; 0, or nonzero when the file
    // could not be read. Without a reader a context keeps the defaults of no control file.
    std::int32_t (*controlFileRead)(std::int32_t context, const char* path) = nullptr;

    // The major word whose macro runs at the innermost input level, or null.
    const char* (*runningMacroWord)() = nullptr;
    // Numeric value of a subscript expression; without it a subscript is read as a number.
    double (*evaluate)(const char* text) = nullptr;
};

// Inline: the store asks for its services on every move.
extern KitServices KitRegisteredServices;
inline const KitServices& CurrentKitServices() { return KitRegisteredServices; }
void SetKitServices(const KitServices& services);

}  // namespace control::sim
