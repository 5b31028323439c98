/*
 * Builds, places, groups and draws faceted bodies kept in growable arrays. Faces and wire elements
 * refer to points and normals by index, so an array may move in memory while it grows. A finishing
 * pass sorts the faces into a tree of boxes, stored as a flat node array that is also linked by
 * index. Drawing and view bounds take each local point through the current placement, which is
 * composed from the body's base placement. EntInit has to come first, and the tree must be built
 * again after faces or points change.
 */
#include "control/sim/render/KitEntity.h"

#include <cstring>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitSettings.h"

namespace control::sim {

namespace {

constexpr std::int32_t kMessageGroup = 13;
// Compared with a squared distance, so two points count as one when they are closer than about
// 0.00003, the square root of 1e-9.
constexpr float kSamePoint = 1e-9f;

// Makes room for one more entry of an entity array: the first use allocates a step, a full
// array grows by a step. A refusal shows the array's message and changes nothing.
template <class T>
bool Room(T*& data, std::int32_t count, std::int32_t& capacity, std::int32_t step, std::int32_t firstMessage,
          std::int32_t growMessage) {
    if (count < capacity) return true;
    // The sum is taken in 64 bits, so a capacity close to INT32_MAX is refused below instead of
    // wrapping to a negative number. Capacity 500 with step 500 asks for 1000 entries.
    const std::int64_t wanted = std::int64_t(capacity) + step;
    void* grown = wanted <= INT32_MAX ? KitRealloc(data, std::size_t(wanted) * sizeof(T)) : nullptr;
    if (grown == nullptr) {
        KitFatalError(MsgText(kMessageGroup, data == nullptr ? firstMessage : growMessage));
        return false;
    }
    data = static_cast<T*>(grown);
    capacity = static_cast<std::int32_t>(wanted);
    return true;
}

// Shrinks an array to its count; an empty one is freed.
template <class T>
void Shrink(T*& data, std::int32_t count, std::int32_t& capacity) {
    if (count == capacity) return;
    if (count == 0) {
        KitFree(data);
        data = nullptr;
        capacity = 0;
        return;
    }
    if (void* smaller = KitRealloc(data, std::size_t(count) * sizeof(T)); smaller != nullptr) {
        data = static_cast<T*>(smaller);
        capacity = count;
    }
}

std::int16_t LowColour(std::int32_t colour) { return static_cast<std::int16_t>(colour & 0xFFFF); }

float Squared(const KitVec& a, const KitVec& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The lowest matching index wins. `stored` is not read after `add`, which may move the array.
std::int32_t FindOrAdd(KitVec* stored, std::int32_t count, const KitVec& v, ENT& entity,
                       std::int32_t (*add)(ENT&, const KitVec&)) {
    for (std::int32_t i = 0; i < count; ++i)
        if (Squared(stored[i], v) < kSamePoint) return i;
    return add(entity, v);
}

float Coord(const KitVec& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
void SetCoord(KitVec& v, int axis, float value) { (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value; }

// Appends a face group with the given box and no faces; its index or -1.
std::int32_t EntAddColNode(ENT& entity, const KitVec& min, const KitVec& max) {
    // Making room may move the node array, so a COL reference taken before this call must not be
    // used after it.
    if (!Room(entity.nodes, entity.nodeCount, entity.nodeCapacity, kEntNodeStep, 14, 15)) return -1;
    COL& node = entity.nodes[entity.nodeCount];
    node.min = min;
    node.max = max;
    node.faceCount = node.faceCapacity = 0;
    node.faces = nullptr;
    for (std::int32_t& child : node.children) child = -1;
    return entity.nodeCount++;
}

// Grows the node's own face list and not the node array, so references to nodes stay valid across
// this call.
bool EntColAddFace(COL& node, std::int32_t face) {
    if (!Room(node.faces, node.faceCount, node.faceCapacity, kEntNodeFaceStep, 16, 17)) return false;
    node.faces[node.faceCount++] = face;
    return true;
}

// The box of the group's faces, from the first corner of its first face.
void EntColFitNode(const ENT& entity, COL& node) {
    // The flag keeps the old box from widening the new one; without a valid corner the old box
    // stays. A fitted box has a corner at both ends of each axis, so a cut inside it cannot send
    // the whole group to one child.
    bool first = true;
    for (std::int32_t i = 0; i < node.faceCount; ++i) {
        const FACETTE& face = entity.faces[node.faces[i]];
        for (int c = 0; c < face.corners && c < 4; ++c) {
            const std::int32_t p = face.points[c];
            if (p < 0 || p >= entity.pointCount) continue;
            const KitVec& v = entity.points[p];
            if (first) {
                node.min = node.max = v;
                first = false;
                continue;
            }
            for (int a = 0; a < 3; ++a) {
                if (Coord(v, a) < Coord(node.min, a)) SetCoord(node.min, a, Coord(v, a));
                if (Coord(v, a) > Coord(node.max, a)) SetCoord(node.max, a, Coord(v, a));
            }
        }
    }
}

// Where a face lies against a cut: -1 wholly below, 1 wholly at or above, 0 across.
int Side(const ENT& entity, const FACETTE& face, int axis, float middle) {
    // A corner exactly on the cut counts as above. With the cut at 5, corners at 5 and 8 give 1,
    // corners at 3 and 4 give -1, and corners at 3 and 5 give 0. A face without a valid corner
    // also gives 0 and stays in its group.
    bool below = false, above = false;
    for (int c = 0; c < face.corners && c < 4; ++c) {
        const std::int32_t p = face.points[c];
        if (p < 0 || p >= entity.pointCount) continue;
        (Coord(entity.points[p], axis) < middle ? below : above) = true;
    }
    return below && !above ? -1 : above && !below ? 1 : 0;
}

void FreeNodeFaces(COL& node) {
    KitFree(node.faces);
    node.faces = nullptr;
    node.faceCount = node.faceCapacity = 0;
}

// Drops the newest node (its faces too).
void PopNode(ENT& entity) {
    FreeNodeFaces(entity.nodes[entity.nodeCount - 1]);
    --entity.nodeCount;
}

// Splits a group at most twice while it holds too many faces: the first cut halves the longest
// side, the second the longer of the two others; faces across a cut stay in the group.
bool EntColSplitNode(ENT& entity, std::int32_t index) {
    int firstAxis = -1;
    // The first cut fills child slots 0 and 1, the second slots 2 and 3. The count is read again
    // each time, so the second cut is made only if more than kEntNodeFaces faces are left in the
    // group.
    for (int split = 0; split < 2 && entity.nodes[index].faceCount > kEntNodeFaces; ++split) {
        // A copy, because adding the children below may move the node array.
        const COL box = entity.nodes[index];
        const float size[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
        int axis = 0;
        if (split == 0) {
            if (size[1] > size[axis]) axis = 1;
            if (size[2] > size[axis]) axis = 2;
            firstAxis = axis;
        } else {
            // a and b are the two axes not cut yet. With sizes 4, 10 and 6 the first cut is across
            // y; then a is x, b is z, and z is taken because 6 is at least 4.
            const int a = firstAxis == 0 ? 1 : 0, b = firstAxis == 2 ? 1 : 2;
            axis = size[b] >= size[a] ? b : a;
        }
        // A group too thin to cut (or with a box that is no number) stays whole; cutting it
        // again and again would only move the same faces down the tree.
        if (!(size[axis] > 1e-6f)) break;
        const float middle = (Coord(box.min, axis) + Coord(box.max, axis)) * 0.5f;
        KitVec lowerMax = box.max, upperMin = box.min;
        SetCoord(lowerMax, axis, middle);
        SetCoord(upperMin, axis, middle);
        const std::int32_t lower = EntAddColNode(entity, box.min, lowerMax);
        if (lower < 0) return false;
        const std::int32_t upper = EntAddColNode(entity, upperMin, box.max);
        if (upper < 0) {
            PopNode(entity);
            return false;
        }
        // Taken after both additions, which may move the array. Faces that stay are packed to the
        // front of the same list; kept is at most i, so no unread index is overwritten.
        COL& node = entity.nodes[index];
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < node.faceCount; ++i) {
            const std::int32_t face = node.faces[i];
            const int side = Side(entity, entity.faces[face], axis, middle);
            if (side != 0 && EntColAddFace(entity.nodes[side < 0 ? lower : upper], face)) continue;
            if (side != 0) {  // no room in the child: the whole split is undone
                // The faces from i on move down first, then those already handed to the children
                // are appended. The total is the old count, so the list needs no growth; only the
                // order changes.
                for (std::int32_t j = i; j < node.faceCount; ++j) node.faces[kept++] = node.faces[j];
                node.faceCount = kept;
                for (std::int32_t c = 0; c < entity.nodes[lower].faceCount; ++c)
                    node.faces[node.faceCount++] = entity.nodes[lower].faces[c];
                for (std::int32_t c = 0; c < entity.nodes[upper].faceCount; ++c)
                    node.faces[node.faceCount++] = entity.nodes[upper].faces[c];
                PopNode(entity);
                PopNode(entity);
                return false;
            }
            node.faces[kept++] = face;
        }
        node.faceCount = kept;
        std::int32_t slot[2] = {lower, upper};
        // Empty children are removed. The upper one is tested first because it is the last node
        // and can simply be popped, after which the lower one is last.
        if (entity.nodes[upper].faceCount == 0) {
            PopNode(entity);
            slot[1] = -1;
        }
        if (entity.nodes[lower].faceCount == 0) {
            if (slot[1] >= 0) {
                // The upper group takes the lower one's place.
                FreeNodeFaces(entity.nodes[lower]);
                entity.nodes[lower] = entity.nodes[upper];
                // The face list now belongs to the lower slot, so the count is lowered directly;
                // PopNode would free that list.
                --entity.nodeCount;
                slot[1] = -1;
            } else {
                PopNode(entity);
                slot[0] = -1;
            }
        }
        // The half boxes give way to ones fitted to the faces received, which a later cut of the
        // child starts from.
        for (std::int32_t s : slot)
            if (s >= 0) EntColFitNode(entity, entity.nodes[s]);
        entity.nodes[index].children[split * 2] = slot[0];
        entity.nodes[index].children[split * 2 + 1] = slot[1];
    }
    COL& node = entity.nodes[index];
    Shrink(node.faces, node.faceCount, node.faceCapacity);
    return true;
}

// Each node owns its face list, so the lists go before the node array that points to them.
void FreeTree(ENT& entity) {
    for (std::int32_t i = 0; i < entity.nodeCount; ++i) FreeNodeFaces(entity.nodes[i]);
    KitFree(entity.nodes);
    KitFree(entity.nodeMarks);
    entity.nodes = nullptr;
    entity.nodeMarks = nullptr;
    entity.nodeCount = entity.nodeCapacity = 0;
}

}  // namespace

void EntInit(ENT& entity) {
    // Zero counts and null pointers are the empty state that Room and Shrink work from. Old
    // pointers are overwritten without being freed, so a body that already owns arrays goes
    // through EntFreeArrays instead.
    std::memset(static_cast<void*>(&entity), 0, sizeof entity);
    entity.matrix = KitMat{};
    entity.baseMatrix = KitMat{};
    entity.limitsMin = {-100.0f, -100.0f, 0.0f};
    entity.limitsMax = {100.0f, 100.0f, 100.0f};
    entity.colour = KitColourSlots.model;
    entity.displayMode = -1;
}

FILAIRE* EntAddElement(ENT& entity, std::int32_t kind) {
    if (!Room(entity.elements, entity.elementCount, entity.elementCapacity, kEntElementStep, 7, 8)) return nullptr;
    FILAIRE& element = entity.elements[entity.elementCount++];
    element.kind = static_cast<std::uint8_t>(kind);
    element.colour = LowColour(entity.colour);
    element.value = 0;
    return &element;
}

FACETTE* EntAddFace(ENT& entity, std::int32_t corners, std::int32_t tag) {
    if (!Room(entity.faces, entity.faceCount, entity.faceCapacity, kEntFaceStep, 5, 6)) return nullptr;
    FACETTE& face = entity.faces[entity.faceCount++];
    // Zero is a valid point and normal index, so the caller has to fill in each corner it
    // declares; a negative normal index gives that corner shade 1 in EntDraw.
    std::memset(static_cast<void*>(&face), 0, sizeof face);
    face.corners = static_cast<std::uint8_t>(corners);
    face.colour = LowColour(entity.colour);
    face.tag = tag;
    face.flag = 255;
    return &face;
}

std::int32_t EntAddPoint(ENT& entity, const KitVec& point) {
    if (!Room(entity.points, entity.pointCount, entity.pointCapacity, kEntPointStep, 9, 10)) return -1;
    entity.points[entity.pointCount] = point;
    return entity.pointCount++;
}

std::int32_t EntAddNormal(ENT& entity, const KitVec& normal) {
    if (!Room(entity.normals, entity.normalCount, entity.normalCapacity, kEntNormalStep, 11, 12)) return -1;
    entity.normals[entity.normalCount] = normal;
    return entity.normalCount++;
}

std::int32_t EntFindOrAddPoint(ENT& entity, const KitVec& point) {
    return FindOrAdd(entity.points, entity.pointCount, point, entity, EntAddPoint);
}

std::int32_t EntFindOrAddNormal(ENT& entity, const KitVec& normal) {
    return FindOrAdd(entity.normals, entity.normalCount, normal, entity, EntAddNormal);
}

void EntTrimArrays(ENT& entity) {
    Shrink(entity.elements, entity.elementCount, entity.elementCapacity);
    Shrink(entity.faces, entity.faceCount, entity.faceCapacity);
    Shrink(entity.points, entity.pointCount, entity.pointCapacity);
    Shrink(entity.normals, entity.normalCount, entity.normalCapacity);
}

void EntFreeArrays(ENT& entity) {
    KitFree(entity.elements);
    KitFree(entity.faces);
    KitFree(entity.points);
    KitFree(entity.normals);
    FreeTree(entity);
    EntInit(entity);
}

void EntFrameApply(const ENT& entity, const KitVec& local, KitVec& out) {
    KitVec turned;
    KitMatMulVec(entity.matrix, local, turned);
    out = {entity.origin.x + turned.x, entity.origin.y + turned.y, entity.origin.z + turned.z};
}

// Each call starts from the base placement, so repeated calls do not add up. The rotation carries
// the base origin along, the offset is added unturned: base origin (1, 0, 0) turned a quarter from
// x to y and offset by (5, 0, 0) ends at (5, 1, 0).
void EntComposeTransform(ENT& entity, const KitMat* rotation, const KitVec* offset) {
    if (rotation != nullptr) {
        KitMatMul(*rotation, entity.baseMatrix, entity.matrix);
        KitMatMulVec(*rotation, entity.baseOrigin, entity.origin);
    } else {
        entity.matrix = entity.baseMatrix;
        entity.origin = entity.baseOrigin;
    }
    if (offset != nullptr) {
        entity.origin.x += offset->x;
        entity.origin.y += offset->y;
        entity.origin.z += offset->z;
    }
}

std::int32_t EntFinishFacets(ENT& entity) {
    FreeTree(entity);
    if (entity.faceCount <= 0) return 0;
    // The limits are a provisional box, kept only if no face has a valid corner.
    const std::int32_t root = EntAddColNode(entity, entity.limitsMin, entity.limitsMax);
    bool ok = root >= 0;
    if (ok) {
        COL& node = entity.nodes[root];
        node.faces = static_cast<std::int32_t*>(KitRealloc(nullptr, std::size_t(entity.faceCount) * sizeof(std::int32_t)));
        if (node.faces == nullptr) {
            KitFatalError(MsgText(kMessageGroup, 16));
            ok = false;
        } else {
            node.faceCount = node.faceCapacity = entity.faceCount;
            for (std::int32_t i = 0; i < entity.faceCount; ++i) node.faces[i] = i;
            EntColFitNode(entity, node);
        }
    }
    // nodeCount grows while this runs: children are appended and visited later, so the tree is
    // split level by level. If 250 faces leave 120 and 90 in two children, the first is cut again
    // and the second stays whole.
    for (std::int32_t i = 0; ok && i < entity.nodeCount; ++i) ok = EntColSplitNode(entity, i);
    if (ok) {
        Shrink(entity.nodes, entity.nodeCount, entity.nodeCapacity);
        // One zeroed mark per node, so this waits until the node count is final.
        entity.nodeMarks = static_cast<std::int32_t*>(KitRealloc(nullptr, std::size_t(entity.nodeCount) * sizeof(std::int32_t)));
        if (entity.nodeMarks == nullptr) {
            KitFatalError(MsgText(kMessageGroup, 14));
            ok = false;
        } else {
            std::memset(entity.nodeMarks, 0, std::size_t(entity.nodeCount) * sizeof(std::int32_t));
        }
    }
    if (!ok) FreeTree(entity);
    return ok ? 0 : -1;
}

void EntExtendViewBounds(const ENT& entity, const KitVec& axisU, const KitVec& axisV, float& umin, float& vmin,
                         float& umax, float& vmax) {
    // The bounds must hold starting values. The tests are independent, so a single point can set
    // both ends; without points nothing changes.
    for (std::int32_t i = 0; i < entity.pointCount; ++i) {
        KitVec p;
        EntFrameApply(entity, entity.points[i], p);
        const float u = p.x * axisU.x + p.y * axisU.y + p.z * axisU.z;
        const float v = p.x * axisV.x + p.y * axisV.y + p.z * axisV.z;
        if (u < umin) umin = u;
        if (u > umax) umax = u;
        if (v < vmin) vmin = v;
        if (v > vmax) vmax = v;
    }
}

void EntDraw(const ENT& entity, const KitView& view, KitImage& image) {
    const std::int32_t mode = entity.displayMode >= 0 ? entity.displayMode : KitRenderMode;
    auto projected = [&](std::int32_t index, KitVec& out) {
        if (index < 0 || index >= entity.pointCount) return false;
        KitVec p;
        EntFrameApply(entity, entity.points[index], p);
        out = ViewProject(view, p);
        return true;
    };
    if (mode == 0) {
        KitVec last{};
        bool have = false;
        for (std::int32_t i = 0; i < entity.elementCount; ++i) {
            const FILAIRE& e = entity.elements[i];
            KitVec p;
            if (e.kind > 3 || !projected(e.value, p)) continue;
            // Kinds 1, 2, 3 at points A, B, C draw A to B and B to C, each line in the colour of
            // the element it ends at. A marker in between leaves the polyline unbroken.
            if (e.kind == 0) ZbMarkCross(image, p, e.colour);
            else if (e.kind == 1) last = p, have = true;
            else if (have) ZbLine(image, e.colour, last, p, 1.0f), last = p;
        }
        return;
    }
    for (std::int32_t f = 0; f < entity.faceCount; ++f) {
        const FACETTE& face = entity.faces[f];
        KitScreenVertex corners[4];
        int count = 0;
        for (int c = 0; c < face.corners && c < 4; ++c) {
            KitVec p;
            if (!projected(face.points[c], p)) continue;
            float shade = 1.0f;
            // Normals are directions, so they are turned but not shifted by the origin. A corner
            // without a valid normal keeps shade 1.
            if (mode == 1 && face.normals[c] >= 0 && face.normals[c] < entity.normalCount) {
                KitVec n;
                KitMatMulVec(entity.matrix, entity.normals[face.normals[c]], n);
                shade = ViewShadeFactor(n, view);
            }
            // count advances on usable corners alone, so a four-corner face with one bad index is
            // drawn as a triangle.
            corners[count++] = {p.x, p.y, p.z, shade};
        }
        if (count == 0) continue;
        if (mode == 1)
            ZbFillPolygon(count, corners, face.colour, image.width, image.height, image.zbuffer.get(),
                          image.ibuffer.get());
        else
            ZbFillPolygonHiddenLine(image, count, corners, face.colour, KitColourSlots.background);
    }
}

}  // namespace control::sim
