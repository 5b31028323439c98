#pragma once
// The geometry file of a kernel job: indexing it once (role and file offset of every element)
// and loading one element on demand (the default element loader of a job).
#include <cstddef>
#include <cstdint>

#include "kernel/core/GeomEntity.h"
#include "kernel/core/GeomIndex.h"
#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelParams.h"

namespace kernel {

// The caller's description of the geometry; its first member is the file path.
struct GeomSource {
    char path[256] = {};
};

// Role names in index order ("rough_surf", "surface", ...) and element kind names.
const char* GeomRoleName(int role);
const char* GeomKindName(int32_t kind);

// Scans the file: empties the index, records every element's role and offset. 0, -2 (path
// recorded), -5 (path and line recorded) or -70.
int IndexGeometryFile(const GeomSource* source, GeomIndex* index);
// Loads one indexed element into the record; its kind code, or -1, -2, -5, -70 (the record is
// left cleared on failure).
int LoadGeometryElement(int32_t number, GeometryRecord* record);
// Forgets the indexed file (path, count and offsets).
void FreeGeometryFileIndex();
// Number of elements of the indexed file.
int32_t GeometryFileElementCount();

// -5 for a name that is not in the tables (names are matched by prefix, in table order).
int ParseRoleName(const char* line, int* role);
int ParseKindName(const char* line, int32_t* kind);
// Checks and conversions after parsing (degrees, counts, knot normalisation, trimming).
int ReadyGeometryElement(GeometryRecord* record);

// Writes a geometry file from an index, loading the elements with `loader`; -1 when it
// cannot be created.
int DumpKernelGeometryFile(const GeomIndex* index, GeomElementLoader loader, const char* path);
// Writes the parameter file to paths[0] and the geometry file to paths[1]; 0 or the first
// negative result.
int DumpKernelJobFiles(const KernelLimits* limits, const MachParams* params,
                       const GeomIndex* index, GeomElementLoader loader,
                       const char (*paths)[256]);

}  // namespace kernel
