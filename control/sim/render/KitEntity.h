#pragma once
// The kit's faceted bodies: points, normals, faces of up to four corners and wire elements in
// growable arrays, a placement composed from the body's own one, a bounding box and a tree of
// face groups for fast tests.
//
// Growing an array that cannot grow shows the kit's allocation message in a message box and
// refuses the addition (null or -1); the body stays as it was.
#include <cstdint>

#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitMath.h"
#include "control/sim/render/KitView.h"

namespace control::sim {

// Wire element kinds: 0 marker, 1 start / 2 next / 3 last vertex of a polyline, 4 item, 5 loop
// and 6 curve headers (not drawn).
struct FILAIRE {
    std::uint8_t kind;
    std::int16_t colour;
    std::int32_t value;
};

struct FACETTE {
    std::uint8_t corners;
    std::int16_t colour;
    std::int32_t tag;
    std::int32_t points[4];
    std::int32_t normals[4];
    std::uint8_t flag;
};

// A face group: its box, the indices of its faces and up to four children (-1 none).
struct COL {
    KitVec min, max;
    std::int32_t faceCount;
    std::int32_t faceCapacity;
    std::int32_t* faces;
    std::int32_t children[4];
};

struct ENT {
    KitVec origin;     // world = origin + matrix x local
    KitMat matrix;
    KitVec baseOrigin;  // the body's own placement
    KitMat baseMatrix;
    KitVec limitsMin, limitsMax;
    std::int32_t elementCount, elementCapacity;
    FILAIRE* elements;
    std::int32_t faceCount, faceCapacity;
    FACETTE* faces;
    std::int32_t pointCount, pointCapacity;
    KitVec* points;
    std::int32_t normalCount, normalCapacity;
    KitVec* normals;
    std::int32_t nodeCount, nodeCapacity;
    COL* nodes;
    std::int32_t* nodeMarks;
    std::int32_t colour;       // palette index; its low 16 bits go into new elements and faces
    std::int32_t displayMode;  // -1 the kit's render mode, 0 wire, 1 shaded, 2 hidden lines
};

constexpr std::int32_t kEntElementStep = 500, kEntFaceStep = 100, kEntPointStep = 500,
                       kEntNormalStep = 500, kEntNodeStep = 50, kEntNodeFaceStep = 100;
// A face group holding more faces than this is split.
constexpr std::int32_t kEntNodeFaces = 100;

void EntInit(ENT& entity);
// The new element (kind, the entity's colour, value 0) or null; valid until the next addition.
FILAIRE* EntAddElement(ENT& entity, std::int32_t kind);
// The new face (corner count, colour, tag, flag 255, indices 0) or null.
FACETTE* EntAddFace(ENT& entity, std::int32_t corners, std::int32_t tag);
// Index of the new point / normal, or -1.
std::int32_t EntAddPoint(ENT& entity, const KitVec& point);
std::int32_t EntAddNormal(ENT& entity, const KitVec& normal);
// The first stored one closer than 1e-9 squared, else a new one; -1 when refused.
std::int32_t EntFindOrAddPoint(ENT& entity, const KitVec& point);
std::int32_t EntFindOrAddNormal(ENT& entity, const KitVec& normal);
void EntTrimArrays(ENT& entity);
void EntFreeArrays(ENT& entity);

void EntFrameApply(const ENT& entity, const KitVec& local, KitVec& out);
// Placement = rotation x base (the base alone without a rotation), then the offset added.
void EntComposeTransform(ENT& entity, const KitMat* rotation, const KitVec* offset);

// Lowers the minima / raises the maxima of the placed points' projections on two axes.
void EntExtendViewBounds(const ENT& entity, const KitVec& axisU, const KitVec& axisV, float& umin, float& vmin,
                         float& umax, float& vmax);
// Draws the placed body into the image by its display mode (the kit's render mode when -1):
// wire elements, shaded faces, or faces whose visible edges only show.
void EntDraw(const ENT& entity, const KitView& view, KitImage& image);

// Builds the face-group tree over the body's faces (nothing for a body without faces).
// 0, or -1 when its storage was refused (the body then has no tree).
std::int32_t EntFinishFacets(ENT& entity);

}  // namespace control::sim
