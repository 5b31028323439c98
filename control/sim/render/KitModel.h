#pragma once
// Model slots: the geometric items read from a model file (points, lines, arcs, B-spline curves,
// point lists, surfaces with their trimming loops, planes, groups) and the faceted body built
// from them. Item records are allocated through the kit's allocator; a refusal leaves the
// allocation text in the kit message buffer and the caller skips the item.
#include <cstdint>
#include <functional>

#include "control/sim/render/KitEntity.h"

namespace control::sim {

// Item kinds (one bit each).
constexpr std::int32_t kItemPoint = 1, kItemLine = 2, kItemArc = 4, kItemSpline = 8, kItemCopious = 16,
                       kItemNsurf = 32, kItemTcyl = 64, kItemSrev = 128, kItemRsur = 256,
                       kItemBounded = 512, kItemLoop = 1024, kItemCurveList = 2048, kItemGroup = 4096,
                       kItemPlane = 8192;
// Highest degree a B-spline may have (degree 20 and above are refused).
constexpr std::int32_t kMaxSplineOrder = 20;

struct ItPoint {
    KitVec p;
};
struct ItLine {
    KitVec start, end;
};
// point(t) = centre + cos t U + sin t V.
struct ItArc {
    KitVec centre, u, v;
    float t0, t1;
};
struct ItSpline {
    std::int32_t degree, knotCount, ctrlCount;
    float t0, t1;
    float* knots;
    float* ctrl;  // x, y, z, weight
};
struct ItCopious {
    std::int32_t count;
    KitVec* points;
};
// Control point (i, j) at index j * ctrlU + i.
struct ItSurf {
    std::int32_t degreeU, degreeV, knotCountU, knotCountV, ctrlU, ctrlV;
    float u0, u1, v0, v1;
    float* knotsU;
    float* knotsV;
    float* ctrl;  // x, y, z, weight
    float* work1;
    float* work2;
};
struct ItTcyl {
    std::int32_t dirKind;
    void* dir;
    KitVec g;
    float v0, v1;
};
struct ItSrev {
    std::int32_t genKind;
    void* gen;
    KitVec axisPoint, axisDir;
    float a0, a1;
};
struct ItRsur {
    std::int32_t kind1;
    void* curve1;
    std::int32_t kind2;
    void* curve2;
    std::int32_t flag;
    float v0, v1;
};
struct ItEntry {
    std::int32_t kind;
    void* record;
};
struct ItLoop {
    std::int32_t count;
    ItEntry* entries;
};
// marker 512: trimmed by read loops; the surface kind: bounded by its parameter rectangle.
struct ItBounded {
    std::int32_t surfKind, marker;
    void* surf;
    std::int32_t loopCount;
    ItLoop* loops;
};
struct ItCurveList {
    std::int32_t count;
    ItEntry* entries;
};
struct ItGroup {
    std::int32_t count;
    std::int32_t* members;  // directory pointers
};
struct ItPlane {
    KitVec o, u, v, n;
};

struct KitItem3d {
    std::uint16_t kind;
    std::int16_t level;  // a negative level never marks the level flags
    void* record;
};

struct KitPlacementRecord {
    std::int32_t words[5];
    KitMat frame;
    KitVec point;
};

struct KitModelSlot {
    std::int32_t kind;  // 0 free, 1 box, 2 read from a model file
    char name[256];
    std::uint16_t levels[256];
    KitItem3d* items;
    std::int32_t itemCount, itemCapacity;
    float tolerance;
    std::int32_t placementIndex;
    std::int32_t placementCount;
    KitPlacementRecord* placements;
    ENT body;
    KitVec position;
    KitVec angles;  // degrees about X, Y, Z
    KitVec triple1, triple2;
    std::int32_t last;
};

constexpr int kModelSlots = 10;
extern KitModelSlot KitModelSlots[kModelSlots];
constexpr std::int32_t kItemStep = 500;

void ModelSlotInit(KitModelSlot& slot);
void ModelSlotClear(KitModelSlot& slot, int freeBody);
KitItem3d* ModelSlotAddItem(KitModelSlot& slot, std::int32_t kind, std::int32_t level);
// count: entries of a loop or curve list. Zeroed record or null.
void* ModelItemAlloc(std::int32_t kind, std::int32_t count);
void ModelItemFree(std::int32_t kind, void* record);
// Adds a 512 item bounding the surface by its parameter rectangle (a loop of four lines).
// Null when refused (the surface record is then freed).
KitItem3d* ModelSlotAddBoundedSurface(std::int32_t surfKind, std::int32_t level, KitModelSlot& slot, void* surf);
// 0, or -1 when the body could not be built (the allocation text was shown; the body is empty).
std::int32_t ModelSlotBuildFacets(KitModelSlot& slot, ENT& body, std::int32_t colour);

// For an item header element (kind 4): the item's record and kind; for a bounded surface
// followed by loop and curve headers, that loop curve, with the bounded surface in *surface.
// Null for any other element.
void* ModelSlotItemOfElement(std::int32_t slotIndex, std::int32_t element, std::int32_t& kind, ItBounded** surface);
// Draws in the second white the wire chain of a slot's body from the element on: mode 2 goes
// on with the item's following chains, mode 1 also marks the item's middle.
void EntDrawItemChain(std::int32_t slotIndex, std::int32_t element, std::int32_t mode, const KitView& view,
                      KitImage& image);

// Called between the steps of long computations so that the program may handle its pending
// window events; none is installed by default and the kit never dispatches events itself.
void KitSetPumpHook(std::function<void()> hook);
void KitPumpMessages();

}  // namespace control::sim
