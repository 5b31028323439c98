#pragma once
// The grid of a tessellated surface and what is built on it: node grid with cell
// attributes, four corner-normal grids, trimming edges in 3D, boundary sides and corners.
// One record per spole or nurbs surface, held inside its geometry record.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kernel {

// One node of the grid; the attributes belong to the cell whose first corner it is.
// 32 bytes on disk: x, y, z, cell status (i16), steep mark, two rest marks, three unused bytes.
struct TessNode {
    double x = 0, y = 0, z = 0;
    int16_t cell = 0;      // 0 outside, 1 inside, 2 crossed by a trimming edge (trimmed surfaces only)
    uint8_t steep = 0;     // steep mark of the cell
    uint8_t rest[2] = {0, 0};  // rest-machining marks, cleared whenever the grid is evaluated
    uint8_t unused[3] = {0, 0, 0};
};

// One corner normal; 32 bytes on disk: nx, ny, nz, undefined flag, seven unused bytes.
struct TessNormal {
    double x = 0, y = 0, z = 0;
    uint8_t undefined = 0;
    uint8_t unused[7] = {0, 0, 0, 0, 0, 0, 0};
};

// A growable list of reals: capacity is the allocated length (values.size()), count the used part.
struct RealList {
    int32_t capacity = 0;
    int32_t count = 0;
    std::vector<double> values;
};

// A trimming edge carried into 3D (x, y, z of the points are used).
struct TrimEdge3D {
    int32_t pointCount = 0;
    std::vector<TessNode> points;
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

struct TrimLoop3D {
    int32_t edgeCount = 0;
    int32_t reserved = 0;
    std::vector<TrimEdge3D> edges;
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

// A boundary side of an untrimmed surface: grid nodes in boundary order with the four
// normal-grid entries of each node, rotated so that slot p holds the side's view of it.
struct TessSide {
    int32_t pointCount = 0;
    std::vector<TessNode> points;
    std::vector<TessNormal> normals[4];
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

// A corner of an untrimmed surface: the node before it along the boundary, the corner,
// the node after it, each with its entries of the four normal grids (grid order).
struct TessCorner {
    TessNode points[3];
    TessNormal normals[3][4];
};

struct SurfaceTessellation {
    // Settings, copied from the job's parameters when the grid is built.
    double chordTol = 0;      // CHTol
    int32_t cornerMode = 0;   // TesselMode
    double cornerRadius = 0;  // Corn
    int32_t sizeControl = 0;  // CtrlSize set or RecutMode 1
    double maxEdge = 0;       // largest cell edge (used only with size control)

    RealList u, v;            // grid parameters
    int32_t nU = 0, nV = 0;   // counts of the two lists

    std::vector<TessNode> nodes;        // nU * nV, node (i, j) at i * nV + j
    std::vector<TessNormal> normals[4]; // grid k: normal of node (i, j) as corner k of a cell

    int32_t orientation = 0;  // +1 all normals point up, -1 all down, 0 mixed
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};

    int32_t loopCount = 0;              // trimming loops in 3D (trimmed surfaces)
    std::vector<TrimLoop3D> loops;

    TessSide sides[4];                  // untrimmed surfaces
    TessCorner corners[4];

    TessNode& Node(int i, int j) { return nodes[size_t(i) * size_t(nV) + size_t(j)]; }
    const TessNode& Node(int i, int j) const { return nodes[size_t(i) * size_t(nV) + size_t(j)]; }
    TessNormal& Normal(int k, int i, int j) { return normals[k][size_t(i) * size_t(nV) + size_t(j)]; }
    const TessNormal& Normal(int k, int i, int j) const {
        return normals[k][size_t(i) * size_t(nV) + size_t(j)];
    }
};

// Frees every array of the record and clears it (settings included).
void ClearTessellation(SurfaceTessellation& tess);

}  // namespace kernel
