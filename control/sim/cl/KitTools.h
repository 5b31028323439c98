#pragma once
// The kit's cutting tools: per context a library table (read from "defaut.lib" or defined by
// the program) and a table of the tools a loaded toolpath uses, copied from the library when a
// move first names them. Each tool derives on demand its outline profile (half section in the
// plane of its axis) and from it a faceted solid of revolution.
#include <cstdint>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitStore.h"

namespace control::sim {

struct ENT;

constexpr std::int32_t kToolTables = 4;  // libraries of contexts 0 and 1, then their loaded tools
constexpr std::int32_t kToolTableStep = 10;
constexpr int kToolNameSize = 80;
constexpr int kToolFileNameSize = 256;
// Tool types: end mill, drill or cone, flared tool (an upside-down cone).
constexpr std::int32_t kToolEndMill = 1, kToolDrill = 2, kToolFlared = 3;

struct ToolProfilePoint {
    float radius;
    float height;   // along the axis, 0 at the tip
    float normalRadial, normalAxial;
    float cutting;  // 1 the cutting part, 0 shank and top
};

struct KitTool {
    std::int32_t number;
    std::int32_t type;
    std::int32_t colour;  // tool colour number 0..24
    char name[kToolNameSize];
    float diameter;
    float cornerRadius;
    float cuttingLength;
    float totalLength;
    float angle;          // degrees
    float secondAngle;
    std::int32_t profileCount;
    ToolProfilePoint* profile;  // owned, null until built
    ENT* shape;                 // owned, null until built
};

struct KitToolTable {
    KitArray<KitTool> tools;
    char fileName[kToolFileNameSize];
};

extern KitToolTable KitToolTables[kToolTables];
// Position of the last tool KitToolFind found, -1 none.
extern std::int32_t KitToolLookupCache;
// Raised by every change of the tool tables: a table read, released or grown, a record copied,
// loaded or given new dimensions (whoever writes a record's fields through KitToolAt calls
// KitToolDropShape after). While it holds, a tool number of a table stands for the same record
// and length.
extern std::uint32_t KitToolGeneration;

// Results of KitToolLibRead.
constexpr std::int32_t kToolLibRead = 0, kToolLibMissing = -1, kToolLibStopped = -2;

void KitToolLibInit(std::int32_t table);
// Reads the table's library file, one tool a line. A missing file shows its message and leaves
// the table as it was; a line over 255 characters is reported and skipped; a record that
// cannot be added stops the read with a report (the tools read so far stay).
std::int32_t KitToolLibRead(std::int32_t table);
// Frees each tool's profile and solid and the table's storage, then KitToolLibInit.
void KitToolLibRelease(std::int32_t context);
// Index of a new record with the defaults, -1 when the table cannot grow.
std::int32_t KitToolAdd(std::int32_t table);
std::int32_t KitToolFind(std::int32_t number, std::int32_t table);
KitTool* KitToolAt(std::int32_t table, std::int32_t index);
void KitToolLoad(std::int32_t context, std::int32_t number, const KitCutter* cutter);
// Copies number, type, colour, dimensions and name; the destination (a table record) loses its
// profile and solid.
void KitToolCopy(KitTool& destination, const KitTool& source);
void KitToolFromCutter(KitTool& tool, const KitCutter& cutter);
// Drops a tool's profile and solid so that they are built again from its current type and
// dimensions, and raises KitToolGeneration. Whoever changes those calls it.
void KitToolDropShape(KitTool& tool);
KitTool* KitToolBuildProfile(std::int32_t table, std::int32_t index);
ENT* KitToolGetShape(float length[3], std::int32_t number);
// The last length KitCurrentToolLength gave, for a tool number of a table, while the tables
// have not changed since (KitToolGeneration).
struct KitToolLengthMemory {
    bool valid = false;
    std::uint32_t generation = 0;
    std::int32_t table = 0, number = 0;
    float length = 0.0f;
};
extern KitToolLengthMemory KitToolLengthKept;
// The loaded tool's length along the tool axis (X and Y zero) from the tool context's table.
void KitToolLengthRead(float length[3], std::int32_t number);
inline void KitCurrentToolLength(float length[3], std::int32_t number) {
    const KitToolLengthMemory& m = KitToolLengthKept;
    if (m.valid && m.generation == KitToolGeneration && m.table == KitToolContext && m.number == number) {
        length[0] = length[1] = 0.0f;
        length[2] = m.length;
        return;
    }
    KitToolLengthRead(length, number);
}
double KitToolRadiusOffset(std::int32_t number, std::int32_t table);
void KitToolLengthOffset(float vector[3], std::int32_t number, std::int32_t table, std::int32_t axisCode);
void KitToolFreeShape(std::int32_t table, std::int32_t index);
void KitLoadedToolsClear(std::int32_t context);

// Puts the tool tables' steps into the kit's registered steps.
void KitToolRegisterServices();

}  // namespace control::sim
