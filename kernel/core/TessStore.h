#pragma once
// The model store file: one binary temporary file per model holding the tessellations of its
// surfaces, so that they can be released from memory and reloaded.
//
// Record of one entity, appended at the end (its store offset is where it starts):
// nU, nV, orientation (i32), bounds min, max (3 f64 each), loop count L (i32), then the
// nU u parameters, the nV v parameters, the node grid (32 bytes a node), the four normal
// grids (32 bytes an entry), then per loop its edge count (i32) and per edge its point count
// (i32) and its 32-byte points. The node grid starts at offset + 64 + 8 (nU + nV).
#include <cstdint>

#include "kernel/core/GeomModel.h"

namespace kernel {

inline constexpr int kTessRecordFixedSize = 64;

// path := the given name; header := magic, content kind 0, format 3, zeros; opens the file
// (truncating) and writes the header. 0, or -2 with the path recorded.
int OpenModelStore(GeomModel& model, const char* path);
// Appends the entity's tessellation; sets its store offset and state 3. 0 or -4 (offset and
// state unchanged on failure).
int StoreEntityTessellation(GeomModel& model, int entityIndex);
// Reads the entity's record back (every count is checked against the bytes that remain),
// rebuilds bounds, sides and corners and sets state 3. 0, -5 (short or damaged record) or -70.
int ReloadEntityTessellation(GeomModel& model, int entityIndex);
// Writes the entity's node grid with its cell attributes over its stored copy. 0 or -4
// (-1 when the entity has no stored record or no grid in memory).
int RewriteEntityMeshCells(GeomModel& model, int entityIndex);

// Frees a tessellation's arrays (its settings stay).
void FreeTessellationArrays(SurfaceTessellation& tess);

}  // namespace kernel
