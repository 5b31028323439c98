#pragma once
// CSurfaceNurbs (type 50): a rational B-spline surface (two degrees, two knot
// vectors, a grid of weighted poles) optionally trimmed by closed loops in
// its parameter plane. Unshaded it is drawn as a wireframe of its boundary or
// trim curves and one iso-curve in each direction (the display cache, not
// stored in the drawing file); shaded, from a triangulation that OpenCASCADE
// computes on the trimmed face (the shading mesh), with normals from the
// surface's own derivatives.
#include "editor/entities/Entite.h"
#include "editor/entities/TrimLoop.h"

#include <memory>
#include <vector>

class TopoDS_Face;  // OpenCASCADE; only the mesher's source file sees its definition

struct ShadingTriangle {
    double vertices[3][3] = {};  // x, y, z of each vertex
    double normals[3][3] = {};   // the normal at each vertex, not normalised
};

struct ShadingMesh {
    std::vector<ShadingTriangle> triangles;

    virtual ~ShadingMesh() = default;
    int GetTriangleCount() const { return static_cast<int>(triangles.size()); }
};

// Compresses a knot vector into distinct knots and multiplicities: going
// through the knots in order, a knot starts a run and every following knot
// below the run's first knot + 1e-7 joins it; each run gives its first value
// and its length. Returns the number of runs.
int CompressKnots(const double* knots, int count, std::vector<double>& values,
                  std::vector<int>& multiplicities);

class CSurfaceNurbs : public CEntite {
public:
    static constexpr int kSamples = 20;       // points per wireframe curve
    static constexpr int kTableSize = 25;     // Evaluate's output table is kTableSize^2 xyz
    static constexpr double kMeshDeflection = 0.1;

    // Evaluate's output: entry [k][l] is the derivative k times in u and l
    // times in v.
    using DerivativeTable = double[kTableSize][kTableSize][3];

    CSurfaceNurbs();
    CSurfaceNurbs(const CSurfaceNurbs& other);
    ~CSurfaceNurbs() override;

    // Every setter drops the wireframe and the shading mesh, which no longer
    // show the surface. Those with arrays touch the date and replace the
    // arrays by copies; a negative count or a null array is taken as 0.
    void SetDegrees(int degreeU, int degreeV);
    void SetKnotsU(int count, const double* values);
    void SetKnotsV(int count, const double* values);
    void SetKnots(int countU, int countV, const double* knotsU, const double* knotsV);
    // nu x nv poles of (x, y, z, w), pole (i, j) at index i x nv + j.
    void SetPoles(int nu, int nv, const double* values);
    // Deep copy of the loops; returns 0.
    int SetTrimLoops(int count, const TrimWire* loops);

    int GetDegreeU() const { return m_degreeU; }
    int GetDegreeV() const { return m_degreeV; }
    int GetKnotCountU() const { return m_knotCountU; }
    int GetKnotCountV() const { return m_knotCountV; }
    const double* GetKnotsU() const { return m_knotsU.empty() ? nullptr : m_knotsU.data(); }
    const double* GetKnotsV() const { return m_knotsV.empty() ? nullptr : m_knotsV.data(); }
    int GetPoleCountU() const { return m_nu; }
    int GetPoleCountV() const { return m_nv; }
    const double* GetPoles() const { return m_poles.empty() ? nullptr : m_poles.data(); }
    int GetTrimLoopCount() const { return static_cast<int>(m_loops.size()); }
    const TrimWire* GetTrimLoops() const { return m_loops.empty() ? nullptr : m_loops.data(); }
    const ShadingMesh* GetShadingMesh() const { return m_mesh.get(); }

    // S(k, l) for k + l <= d into out[k][l]. -1 when the surface cannot be
    // evaluated (a degree outside 0 .. 24, fewer poles than the order or
    // fewer knots than poles + order in a direction, d outside 0 .. 24) or
    // when the weighted basis sum is below 1e-12.
    int Evaluate(double u, double v, DerivativeTable& out, int d) const;
    int EvaluatePoint(double u, double v, double xyz[3]) const;
    int EvaluateDerivatives(double u, double v, double point[3], double du[3], double dv[3]) const;
    // (u from, u to, v from, v to): the first and last knots, or the box of
    // the trim loops' points when there are loops (with points). Returns 0.
    int GetParameterBox(double box[4]) const;

    // Replaces the shading mesh by the triangulation of the trimmed face;
    // returns the triangle count, or -1 (no mesh) when OpenCASCADE cannot
    // build, trim or mesh the face.
    int BuildShadingMesh();
    // The OpenCASCADE face of the trimmed surface. False, and the face left
    // null, when the surface data cannot make a B-spline surface or the trim
    // loops yield no face. Never throws.
    bool BuildFace(TopoDS_Face& face) const;

    int ComputeExtents() override;
    int GetDataSize() const override;
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    // Shaded: the shading mesh (built when missing); when it cannot be built
    // the wireframe is drawn instead, unlit. Unshaded: the wireframe.
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;

private:
    bool CanEvaluate() const;
    void DropGeometryCaches();
    void DrawWireframeGL();
    void Clear();

    std::int32_t m_degreeU = 0;
    std::int32_t m_degreeV = 0;
    std::int32_t m_knotCountU = 0;
    std::int32_t m_knotCountV = 0;
    std::int32_t m_nu = 0;
    std::int32_t m_nv = 0;
    std::vector<double> m_knotsU;
    std::vector<double> m_knotsV;
    std::vector<double> m_poles;  // nu x nv x (x, y, z, w)
    std::vector<TrimWire> m_loops;
    std::unique_ptr<ShadingMesh> m_mesh;
};
