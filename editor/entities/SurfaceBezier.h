#pragma once
// CSurfaceBezier (type 20): bicubic Bezier patches sharing their border rows
// and columns of control points. The grid is nu x nv points stored row by
// row, point (i, j) at i * nv + j, i along u; patch (a, b) uses rows 3a to
// 3a + 3 and columns 3b to 3b + 3. Only complete patches are shaded: rows
// and columns beyond the last complete patch of a grid whose dimensions are
// not of the form 3k + 1 are carried but not shaded.
#include "editor/entities/Entite.h"

#include <memory>
#include <vector>

class CSurfaceBezier : public CEntite {
public:
    // Room reserved per patch in the shading buffer: 10 x 10 cells, 2 triangles each.
    static constexpr int kTrianglesPerPatch = 200;
    // Doubles per shaded triangle: three normals, then three vertices.
    static constexpr int kTriangleDoubles = 18;

    CSurfaceBezier();
    CSurfaceBezier(const CSurfaceBezier& other) = default;
    ~CSurfaceBezier() override = default;

    // Sets the date and copies nu x nv points in (negative dimensions are 0);
    // the array is reallocated only when the product changes. The display
    // cache is dropped.
    void SetControlGrid(int nu, int nv, const double* xyz);
    int GetCountU() const { return m_nu; }
    int GetCountV() const { return m_nv; }
    double* GetControlPoints() { return m_points.empty() ? nullptr : m_points.data(); }
    const double* GetControlPoints() const { return m_points.empty() ? nullptr : m_points.data(); }

    // Number of complete patches along u and along v.
    int GetPatchCountU() const { return m_nu >= 1 ? (m_nu - 1) / 3 : 0; }
    int GetPatchCountV() const { return m_nv >= 1 ? (m_nv - 1) / 3 : 0; }

    // Four new Bezier curves, a closed chain around the grid: column 0 from
    // (0, 0) to (nu - 1, 0), row nu - 1 to (nu - 1, nv - 1), column nv - 1
    // back to (0, nv - 1), row 0 back to (0, 0). A border that cannot make a
    // curve (fewer than two points) is skipped and the rest move up. Returns
    // how many were stored; the caller owns them.
    int ExtractBoundaryCurves(std::unique_ptr<CEntite> out[4]) const;

    // Rebuilds the shading buffer; 0.
    int BuildShading();
    int GetTriangleCount() const { return m_triangleCount; }
    // kTriangleDoubles per triangle.
    const double* GetShading() const { return m_shading.empty() ? nullptr : m_shading.data(); }

    // "Preferences\Avances" "SamplingTolerance" (default "10.0"), read at
    // every wireframe draw.
    static double ReadSamplingTolerance();

    int ComputeExtents() override;
    int GetDataSize() const override;
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;

private:
    std::int32_t m_nu = 0;
    std::int32_t m_nv = 0;
    std::vector<double> m_points;  // nu * nv * 3
    std::int32_t m_triangleCount = 0;
    std::vector<double> m_shading;  // room for 200 triangles per patch
};

// Point and unit normal of the tensor-product Bezier patch of nu x nv control
// points (1 to 11 each, row by row) at (s, t); the normal is (0, 0, 0) where
// the two derivatives give none. 0, or -1 (outputs zeroed) for a dimension
// outside 1 to 11.
int EvalBezierPatch(int nu, int nv, const double* ctrl, double s, double t, double point[3],
                    double normal[3]);

// One 4 x 4 patch from four cubic borders: e0 and e1 (4 points each) are the
// columns 0 and 3, the middle two points of e2 and e3 the rows 0 and 3; the
// inner points complete parallelograms with their corners.
std::unique_ptr<CSurfaceBezier> BuildBezierPatchFromEdges(const double e0[12],
                                                          const double e1[12],
                                                          const double e2[12],
                                                          const double e3[12]);

// The points that draw one iso-curve of n cubic control points (3k + 1) on
// a device context: the first control point, then 40 points per piece
// (t = 1/40 to 1) whose control polygon is longer than 1e-10. Returns the
// point count (x, y, z each in out).
int IsoCurveGDIPoints(int n, const double* ctrl, std::vector<double>& out);
