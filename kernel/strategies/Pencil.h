#pragma once
// Pencil machining: the tool runs along the inner corners of the part, where it touches two
// surface elements at once. Corner points are found on the section profiles of two crossing
// directions, chained into corner lines, cut into passes where the corner is sharp enough,
// ordered, and emitted along the lines or, with CutPlane 1, as short cross passes across
// them. The multi-pass variant offsets one group of surfaces at a time so that passes lie
// side by side over the corner.
#include <cstdint>
#include <vector>

#include "kernel/core/SectionSet.h"
#include "kernel/strategies/LevelContours.h"

namespace kernel {

struct CornerPoint {
    double x = 0, y = 0, z = 0;
    int32_t source1 = 0, source2 = 0;
    int32_t entity1 = -1, entity2 = -1;
    int32_t kind1 = 0, kind2 = 0;
    int32_t aux1 = 0, aux2 = 0;
    double angle = 0;     // turning angle of the profile at the corner, > 0 for a valley
    int32_t contact = 0;  // 0 when at least one side is a face contact
    int32_t status = 1;   // 1 free, 2 taken tentatively, 0 used; a class while splitting
};

struct CornerPointSet {
    int32_t sectionCount = 0;
    std::vector<CrossingSection> sections;
    std::vector<CornerPoint> points;
};
using CornerPointSets = CornerPointSet[2];

struct CornerChain {
    int32_t closed = 0;
    std::vector<CornerPoint> points;
};
struct CornerChainList {
    std::vector<CornerChain> chains;
};

struct PencilPass {
    int32_t count = 0;
    std::vector<double> points;  // count triples (x, y, z)
    int32_t direction = 0;       // 0 none, 1 forwards, -1 backwards
    int32_t previous = -1, next = -1;
};
struct PencilPassList {
    std::vector<PencilPass> passes;
    int32_t first = 0;
};

int PencilSinglePass();
int PencilMultiPass();
int TracePencilCorners(bool multi);

int InitCornerSets(CornerPointSets sets);
void FreeCornerSets(CornerPointSets sets);
int FindCornerPoints(CornerPointSets sets, int d, bool multi);
int ChainCornerPoints(CornerPointSets sets, CornerChainList* chains);
int OrderPencilPasses(CornerChainList* chains, PencilPassList* passes);
int SplitCornerChain(CornerChain* chain, PencilPassList* passes);
int AddPencilPass(const CornerChain* chain, PencilPassList* passes, int32_t first, int32_t n);
int32_t ThinPencilPass(PencilPass* pass, double tolerance);

double SectionPlaneDistance(const ProfilePoint& a, const ProfilePoint& b);
double SectionTurnAngle(const ProfilePoint& a, const ProfilePoint& b, const ProfilePoint& c);

int EmitPencilPasses(PencilPassList* passes);
int EmitPencilPass(const PencilPass* pass);

// Cross passes: each corner line machined by short zigzag passes across it, StepOver apart.
int EmitPencilCrossPasses(PencilPassList* passes);
int EmitPencilCrossPass(PencilPass* pass, double entryFraction, double share);

}  // namespace kernel
