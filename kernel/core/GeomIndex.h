#pragma once
// The element numbers of a geometry file, one list per model role.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kernel {

enum GeomRole : int {
    kRoleRoughSurf = 0,
    kRoleSurface = 1,
    kRoleContainSurf = 2,
    kRoleContainString = 3,
    kRoleProjString = 4,
    kRolePlungePts = 5,
    kRoleInterset1 = 6,
    kRoleInterset2 = 7,
    kRoleIntercurv = 8,
    kRoleCutPlanes = 9,
    kRoleClearPlane = 10,
    kRoleApproachPlane = 11,
};
inline constexpr int kGeomRoleCount = 12;

struct GeomIndexList {
    int32_t count = 0;
    int32_t capacity = 0;
    std::vector<int32_t> numbers;  // capacity entries, the first `count` used
};

struct GeomIndex {
    GeomIndexList lists[kGeomRoleCount];
};

void InitGeomIndex(GeomIndex* index);
// Frees the twelve arrays and empties the lists.
void FreeGeomIndex(GeomIndex* index);
// Deep copy; on failure the destination is freed and -70 returned.
int CopyGeomIndex(GeomIndex* destination, const GeomIndex* source);
// An empty list gets `wanted` entries (1000 when wanted <= 0); a filled one doubles. 0 or -70.
int GrowIndexList(GeomIndexList* list, int wanted);
int CopyIndexList(GeomIndexList* destination, const GeomIndexList* source);

}  // namespace kernel
