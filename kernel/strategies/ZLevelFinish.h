#pragma once
// Z-level finishing: contours of the part at heights from the top down, kept where the wall
// is at least the recut angle steep, stacked above each other and emitted with leads and
// links. The strategy of CutPlane 2.
#include <cstdint>

#include "kernel/strategies/FinishLeads.h"
#include "kernel/strategies/LevelContours.h"

namespace kernel {

int FinishByZLevels();
int FinishLevels();

// The heights of the job (cut planes, or from the top of the machining box down by the step
// or the variable step), traced as they are produced.
int EmitFinishContours(LevelContourList* list);

int AlignContourStarts(LevelContourList* list);
// Inserts the point where the contour's segments (its closing one included) cross x = a at
// the smallest y; its index, or -1 when none crosses.
int32_t InsertContourSplitPoint(LevelContour* contour, double a);
int RotateContourStart(LevelContour* contour, int32_t k);
void ReverseContour(LevelContour* contour);
double ContourStackDistance(LevelContourList* list, int32_t i, int32_t j);
double ContourChainDistance(const LevelContourList* list, int32_t i, int32_t j);

int SplitContourPasses(LevelContour* contour, FinishPassList* passes);
int AddFinishPass(const LevelContour* contour, FinishPassList* passes, int32_t first, int32_t n);
int32_t ThinFinishPass(FinishPass* pass, double tolerance);
int InitFinishPassList(FinishPassList* passes, int32_t capacity);
void FreeFinishPassList(FinishPassList* passes);

// Variable step between heights for the largest wall slope cosine t met at a height.
double ZLevelVariableStep(double t);

// Samples of the inner corners between surface elements, written to "coin.tmp" beside the
// job's files (nothing reads them; the strategy removes the file when it ends).
int DumpCornerSamples(const LevelContourList* list);

}  // namespace kernel
