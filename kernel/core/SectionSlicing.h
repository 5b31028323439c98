#pragma once
// Slicing passes: the section sets of the current direction are placed, given their initial
// profile, clipped by containment strings and XY limits, and filled element by element with
// the tool contacts of every model slot, merged by upper envelope.
#include <cstdint>

#include "kernel/core/SectionSet.h"
#include "kernel/core/SurfaceTessellation.h"

namespace kernel {

// Passes.
int PlaneParallelFinish();
int ComputeSectionsTwoDirections();
int ComputeSections(bool addCutPlanes);
void SetSectionProgressSpan(double span);
int SliceVarStepPass();
int SliceSectionSets();
int SliceForRestMachining();

// The section set of model slot m in the current direction.
SectionSet* CurrentDirectionSet(int slot);

// Sections on demand.
int ComputeSectionProfiles(SectionSet* set);
int ComputeSectionRange(SectionSet* set, int32_t first, int32_t end);
int ComputeSection(SectionSet* set, int32_t index);
int EnsureSectionProfiles(SectionSet* set);
int EnsureSectionRange(SectionSet* set, int32_t first, int32_t end);
int EnsureSection(SectionSet* set, int32_t index);

// Per-element slicing.
int SliceModelRange(SectionSet* set, int32_t first, int32_t end, int slot);
int SliceModelRangeForRest(SectionSet* set, int32_t first, int32_t end, int slot);
int SliceModelRangeForRestRead(SectionSet* set, int32_t first, int32_t end, int slot);
int StoreScratchContacts(SectionSet* set, const SectionSet* scratch, int32_t first, int32_t end, int slot, int entity);
// Sizes the scratch buffers for a grid (null: a mesh); trimLoops and trimPoints describe the
// element's trimming (0 when untrimmed).
int EnsureContactBuffers(const SurfaceTessellation* grid, int32_t trimValueCount = 0, int32_t largestTrimCurve = 0);

// Clipping.
int ClipSectionsByContainmentStrings(SectionSet* set, int32_t first, int32_t end);
int ClipSectionsByLimits(SectionSet* set, int32_t first, int32_t end);
int ContainmentBand(const double* a, const double* b, double offset, double position, double angle, double* low,
                    double* high);
inline constexpr int kMaxContainmentCrossings = 1000;

// Box tests.
int EntityTouchesSections(double xmin, double ymin, double xmax, double ymax, const SectionSet* set, double r);
int PointTouchesSections(double x, double y, const SectionSet* set, double r);
bool QuadMayTouchBox(const double* const* corners, const double* box);
bool QuadMayTouchSection(const double (*frame)[2], const SectionProfile* section);

// Progress of the current pass: sets the fraction and calls the progress callback.
int ReportSectionProgress(double fraction);

}  // namespace kernel
