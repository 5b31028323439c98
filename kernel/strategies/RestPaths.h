#pragma once
// Optimised rest paths: the stretches of each section that need rest machining are recorded
// as pieces (their points in the strategy's temporary file), chained across neighbouring
// sections into paths, joined where paths meet, and emitted in nearest-neighbour order.
#include <cstdint>
#include <vector>

#include "kernel/core/SectionSet.h"

namespace kernel {

struct RestPiece {
    int32_t count = 0;
    double start[2] = {0, 0};  // x, z
    double end[2] = {0, 0};
    double position = 0;  // of its section
    int32_t firstPoint = 0;  // index of its first point in the file
    int32_t direction = 1;
    uint8_t used = 0;
    int32_t next = -1;
    int32_t section = 0;  // index in the section table
};

struct RestSection {
    int32_t pieces = 0;
    double position = 0;
    int32_t firstPiece = 0;
    uint8_t allUsed = 0;
};

struct RestPath {
    double start[3] = {0, 0, 0};  // x, section position, z
    double end[3] = {0, 0, 0};
    int32_t firstPiece = -1;
    uint8_t done = 0;  // absorbed into another path, or emitted
};

// The piece and section tables and the point counter. They grow as needed: a job with more
// pieces, sections or paths than a fixed table would hold still runs.
struct RestPieceTables {
    std::vector<RestPiece> pieces;
    std::vector<RestSection> sections;
    int32_t points = 0;
};
RestPieceTables& CurrentRestPieces();

// Records the pieces of one section's profile; with no profile, resets the tables. 0, -4
// (short write) or -70.
int RecordRestPieces(SectionProfile* W);
// Chains, joins and emits the recorded pieces. 0 or a negative code.
int OptimiseRestPath();

// The lifts shared with the plain rest emission: fall-over and containment, then the runs
// without the rest flag (and without the steep flag with CrossCut).
int LiftRestRuns(SectionProfile* W, double H);

}  // namespace kernel
