#pragma once
// Operations on one section profile shared by the plane-parallel and rest strategies: lifting
// selected stretches to a height, removing points that go backwards or form needless tiny
// lifts, thinning edge and vertex contacts along part borders, emitting a whole profile.
#include <cstdint>

#include "kernel/core/SectionSet.h"

namespace kernel {

// Rows of the run selection table: one test on a point each.
enum RunTest : int {
    kRunFace = 0,      // kind 0
    kRunEdge = 1,      // kind 1
    kRunVertex = 2,    // kind 2
    kRunFloor = 3,     // kind 3
    kRunRaised = 4,    // kind 4
    kRunVertical = 5,  // kind 5
    kRunLevel = 6,     // kind 6
    kRunRestClear = 7,
    kRunSteepClear = 8,
    kRunFromRough = 9,
    kRunFromContainment = 10,
    kRunFromSurface = 11,
    kRunTestCount = 12
};

// Columns: 0 admits a point into a run (any marked test passes), 1 is required of at least one
// point of the run (no mark: no condition), 2 excludes a point from any run.
inline constexpr int kRunAdmit = 0;
inline constexpr int kRunRequire = 1;
inline constexpr int kRunExclude = 2;

struct RunTable {
    uint8_t flags[kRunTestCount][3] = {};
    RunTable& Mark(int test, int column) {
        flags[test][column] = 1;
        return *this;
    }
};

bool PointPassesRunTest(const ProfilePoint& point, int test);

// Every matching run becomes a lift: up at its start, across at `height`, down onto the point
// after it. 0 or the negative code of the point insertion.
int LiftMatchingRuns(SectionProfile* profile, const RunTable& table, double height);
// Removes points lying behind their predecessor in x and lifts narrower than CHTol/2. 0.
int PruneProfile(SectionProfile* profile);
// Removes edge/vertex contacts lying within CHTol/2 of the line through their neighbours. 0.
int SmoothBorderPoints(SectionProfile* profile);
// Emits the chain from *first to its end as section-frame points; *first then names the last
// point. 0 or the negative output result.
int EmitProfilePath(SectionProfile* profile, int32_t* first);

}  // namespace kernel
