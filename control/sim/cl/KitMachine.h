#pragma once
// The machine description: a tree of elements (bed, linear and rotary axes, the nodes that
// carry the tool and the workpiece) kept in parent-before-child order in the machine state's
// axis table, with the heads and workpiece holders that name their nodes, and the rotary chain
// that the backward kinematics solve.
#include <cstdint>

#include "control/sim/cl/EtatState.h"
#include "control/sim/render/KitMath.h"

namespace control::sim {

struct ENT;

// Element kinds.
constexpr std::int32_t kAxeLinear = 2, kAxeRotary = 4, kAxeWorkpiece = 8, kAxeTool = 16, kAxeBed = 64;
constexpr float kDegreesToRadians = 0.0174533f;
constexpr std::int32_t kAxisTableFirst = 10;

struct LIEN {
    std::int32_t child;
    KitVec offset;  // the child's origin in the parent's frame
    KitMat frame;   // the child's orientation relative to the parent
};

// The posing of a machine that only translates keeps its own copies of what it reads from the
// description (each element's kind, slot, direction, reference, scale, parent and its links'
// children and offsets), taken again only when EtatDescriptionGeneration moves: whoever changes
// one of these fields must call EtatDescriptionChanged(), or the machine is posed as it was.
struct AXE {
    std::int32_t kind;
    std::int32_t coordinate;  // axis slot 0..8, -1 none
    float scale;
    float reference;
    KitVec direction;         // in the element's own frame
    std::int32_t number;
    float step;               // largest rotary step per interpolation step
    std::int32_t hasSolid;
    ENT* solid;               // body of the element's solid definition, placed with the element
    KitMat frame;             // pose written by the kinematics
    KitVec origin;
    std::int32_t linkCount;
    LIEN* links;
    std::int32_t parent;      // -1 for a root
    std::int32_t collisionCount;
    std::int32_t* collisions;
    std::int32_t collidesWithWorkpiece;
    std::int32_t collidesWithTool;
};

struct HEAD {
    std::int32_t number;
    std::int32_t element;  // its tool node, -1 none
    LOADTL initialLoadtl, currentLoadtl;
    SpindleState initialSpindle, currentSpindle;
};

struct TABLE {
    std::int32_t number;
    std::int32_t element;  // its workpiece node, -1 none
    SpindleState initialSpindle, currentSpindle;
};

// Bumped by every change of a machine description (elements added, freed, rescaled, a control
// file read): what the kinematics derived from a posing is kept only while it stays the same.
extern std::uint32_t EtatDescriptionGeneration;
inline void EtatDescriptionChanged() { ++EtatDescriptionGeneration; }

void AxisInit(AXE& axis);
void HeadInit(HEAD& head);
void TableInit(TABLE& table);
// Index of the new element below parent (a root when parent is negative), linked with the
// offset and an identity frame. -1 when the table or the parent's links cannot grow (the
// allocation message is shown; nothing is added).
std::int32_t AxisAdd(ETAT& etat, std::int32_t parent, const KitVec& offset);
AXE* EtatFindAxisByCoord(ETAT& etat, std::int32_t coordinate);
// Frees each element's links and collision list and the axis, head and table tables.
void EtatFreeDescription(ETAT& etat);
// The rotary chain of a mill or lathe: the head's rotary axes from the base towards the tool,
// then the workpiece side's rotary axes from the workpiece towards the base (whose scales
// become negative). A chain longer than its slots keeps the first ones.
void EtatBuildRotaryChain(ETAT& etat);

}  // namespace control::sim
