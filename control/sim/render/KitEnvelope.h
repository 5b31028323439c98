#pragma once
// The envelope of one straight move of a tool of revolution with a fixed axis: convex faces in
// model space bounding the material the move can newly reach, built from the tool's profile by
// one of three builders chosen from the move's direction relative to the axis. A face of two
// vertices is a sphere (centre, one point of its surface).
//
// The face list keeps its storage between moves; growing it may throw std::bad_alloc, which the
// sweep catches (that move then cuts nothing).
#include <cstdint>
#include <vector>

#include "control/sim/render/KitMath.h"

namespace control::sim {

struct KitTool;

struct EnvelopeFace {
    std::int32_t count = 0;
    std::uint8_t kind = 1;  // 1 a cutting part of the tool, 2 a non-cutting one
    std::vector<KitVec> positions;
    std::vector<KitVec> attributes;  // normals when built; after projection x holds the shade
};

struct EnvelopeFaceList {
    std::int32_t largeCapacity = 100;
    std::int32_t used = 0;
    std::vector<EnvelopeFace> faces;
};

extern EnvelopeFaceList KitEnvelopeFaces;

void EnvelopeFaceListCreate();
void EnvelopeFaceListReserve(std::int32_t largeVertices, std::int32_t vertices, std::int32_t faces);
void EnvelopeFaceListReset();
// A new face of the list, emptied.
EnvelopeFace& EnvelopeFaceAdd(std::uint8_t kind);

void EnvelopeArcFace(EnvelopeFace& face, const KitVec& axis, const KitVec& centre, const KitVec& u, const KitVec& v,
                     std::int32_t segments, std::int32_t halfTurns, std::uint8_t kind, float radius, float height);
void EnvelopeStadiumFace(EnvelopeFace& face, const KitVec& axis, const KitVec& end, const KitVec& start,
                         const KitVec& u, const KitVec& v, std::int32_t segments, std::uint8_t kind, float radius,
                         float height);
// 1 without faces when the tool moves away from its tip, else 0.
std::int32_t EnvelopeAxialMove(const KitVec& axis, const KitVec& start, const KitVec& end, const KitTool& tool);
void EnvelopeLateralMove(const KitTool& tool, const KitVec& start, const KitVec& end, const KitVec& axis);
void EnvelopeObliqueMove(const KitTool& tool, const KitVec& end, const KitVec& axis, const KitVec& start);
// Segments per quarter turn of the envelope circles of a tool whose widest radius is radius.
std::int32_t EnvelopeQuarterSegments(float radius);

}  // namespace control::sim
