#pragma once
// Z-level roughing: the material between the stock and the part is cleared in horizontal
// layers from the bottom up. At every layer the crossings of the working profiles (the part
// raised where the containment surface lies above it, and where no stock is left) are
// chained into pocketing loops that run along every n-th section line and along the border
// of the area to clear. Loops start at plunge points, given or made; modes 5 and 6 add the
// layer's contour after the loops or, entered by a ramp, before them.
#include <cstdint>
#include <vector>

#include "kernel/strategies/LevelContours.h"

namespace kernel {

struct RoughCrossing {
    double x = 0, y = 0;
    int32_t entity = -1;
    int32_t section = 0;
    int32_t free = 1;
    int32_t sense = 0;  // 0 rising with the section abscissa, 1 falling
    int32_t loop = -1;
};

struct RoughCrossingSet {
    double height = 0;
    int32_t sectionCount = 0;
    std::vector<CrossingSection> sections;
    std::vector<RoughCrossing> crossings;
};
using RoughCrossingSets = RoughCrossingSet[2];

struct PlungeEntry {
    double u = 0, v = 0, z = 0;
    int32_t side = 0;
    int32_t section = 0;
    int32_t status = 0;     // 1 once it started a loop
    int32_t generated = 0;  // 1 made by the strategy, 0 a point of the plunge-point model
    int32_t element = -1;
};

struct PlungeList {
    int32_t outside = -1;
    int32_t cursor = 0;
    int32_t fromPlunge = 0;
    std::vector<PlungeEntry> entries;  // grows as needed
};

struct RoughLoop {
    double height = 0;
    int32_t count = 0;
    std::vector<double> points;  // count triples (x, y, z)
};
struct RoughLoopList {
    std::vector<RoughLoop> loops;
};

int RoughByZLevels();
int RoughLevels();
int InitRoughCrossings(RoughCrossingSets sets);
void FreeRoughCrossings(RoughCrossingSets sets);
int FindRoughCrossings(RoughCrossingSets sets, int d, double z);
int AssignPlungePoints(RoughCrossingSets sets, PlungeList* list);
int TraceRoughLoops(RoughCrossingSets sets, PlungeList* list, RoughLoopList* loops);
int32_t ThinRoughLoop(RoughLoop* loop, double tolerance);
int EmitRoughLevels(RoughLoopList* loops, double step);
int EmitRoughLoop(const RoughLoop* loop);

// The layer heights of the job from the machining box, NbPasses/MaxDepth and the sorted
// cut-plane heights: bottom up.
std::vector<double> RoughLayerHeights(double zmin, double zmax, const std::vector<double>& cuts, double* step);

}  // namespace kernel
