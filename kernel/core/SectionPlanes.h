#pragma once
// Where the tool may go and where the section planes lie: the machining box, clearance and
// approach planes, the section direction and positions, the variable pitch, the tool arc
// tables of the contact geometry, and the extent of each section line.
#include <cstdint>
#include <vector>

#include "kernel/core/SectionSet.h"

namespace kernel {

inline constexpr int kMaxCutPositions = 1000;

// Per-job state of the section engine, valid between PrepareSectionPlanes (or
// ResetSectionTables) and FreeSectionTables.
struct SectionPassState {
    double rangeStart = 0, rangeEnd = 0;
    int32_t planeCount = 0;
    std::vector<double> pitches;  // planeCount entries
    int32_t arcCount = 0;         // even
    double arcStep = 0;
    std::vector<double> arcX, arcZ;  // arcCount + 1 entries
    int32_t pointCapacity = 0;
    std::vector<double> points;  // pointCapacity * 3
    int32_t gridRows = 0, gridColumns = 0;
    int32_t valueCount = 0;
    std::vector<double> values;
    // Sections that the element being sliced cannot raise (one flag per section of the set
    // being filled); consulted by the mesh slicers only while useSectionSkip is set.
    std::vector<uint8_t> sectionSkip;
    std::vector<double> sectionReach;  // per section: abscissa stretch the element may raise
    std::vector<double> gridV;  // position coordinate of every contact grid point
    bool useSectionSkip = false;
    double progressBase = 0, progressSpan = 0;
    bool useCutPlanes = false;
    int32_t cutCount = 0;
    double cutPositions[kMaxCutPositions] = {};
    double pitch = 0;  // the uniform pitch of the current pass
};

SectionPassState& CurrentSectionPass();
// Gives the calling thread its own pass state (null: the shared one again).
void BindWorkerSectionPass(SectionPassState* state);

void SetSectionDirection();
int ComputeMachiningBox();
int BuildToolArcTables();
int PrepareSectionPlanes();
int ResetSectionTables();
void FreeSectionTables();
int CompareDoubles(const void* a, const void* b);
// Collects the cut_planes positions; more than 1000 elements is -1 (nothing collected).
int CollectCutPlanePositions();
int PlaceSections(SectionSet* set, double start, double end, double pitch, const double* variable, int32_t count,
                  const double* cuts);
int ComputeVariablePitch(SectionSet* set);

// Makes s the section line of the set's direction and angle at `position`, not yet computed,
// over the whole machining box.
void PlaceSectionAt(const SectionSet* set, SectionProfile* s, double position);
// Section line extent.
int ComputeSectionLineExtent(SectionProfile* profile);
int CutSegmentAtPosition(const double* a, const double* b, double* out, double position);

// Section frame of the current job's direction: abscissa and position coordinate of (x, y).
void SectionFrame(double x, double y, double* u, double* v);

}  // namespace kernel
