#pragma once
// CCourbeNurbs (type 40): a rational B-spline curve in 3D given by its degree,
// knot vector and weighted poles (x, y, z, w; the position is not
// premultiplied by the weight). Its display cache is one polyline of 20
// points, stored in the drawing file as the record's second chunk.
#include "editor/entities/Entite.h"

#include <vector>

class CCourbeNurbs : public CEntite {
public:
    static constexpr int kCachePoints = 20;
    // Highest derivative order Evaluate gives.
    static constexpr int kMaxDerivative = 24;

    CCourbeNurbs();
    CCourbeNurbs(const CCourbeNurbs& other) = default;
    ~CCourbeNurbs() override = default;

    // The setters drop the display cache, which no longer shows the curve.
    void SetDegree(int degree);
    int GetDegree() const { return m_degree; }
    // Touch the date and replace the array by a copy (a negative count or a
    // null array is taken as 0).
    void SetKnots(int count, const double* values);
    void SetPoles(int count, const double* values);  // 4 values per pole
    int GetKnotCount() const { return m_knotCount; }
    int GetPoleCount() const { return m_poleCount; }
    // Null when empty.
    const double* GetKnots() const { return m_knots.empty() ? nullptr : m_knots.data(); }
    const double* GetPoles() const { return m_poles.empty() ? nullptr : m_poles.data(); }

    // The point and its derivatives of orders 1 .. m, as m + 1 xyz triples in
    // out. -1 (out untouched) when the curve cannot be evaluated: a degree
    // outside 0 .. 24, fewer poles than degree + 1, fewer knots than
    // poles + degree + 1, m outside 0 .. kMaxDerivative, or a weighted basis
    // sum below 1e-12 at t.
    int Evaluate(double t, double* out, int m) const;
    int EvaluatePoint(double t, double xyz[3]) const;
    int EvaluateDerivatives(double t, double point[3], double d1[3], double d2[3]) const;

    // Extents over the cache's points, or over the poles when no cache can
    // be built; (0, ...) without poles.
    int ComputeExtents() override;
    int GetDataSize() const override { return 12 + 8 * (m_knotCount + 4 * m_poleCount); }
    // Drops the old cache; the new one keeps 20 points from the first to the
    // last knot, or none when an evaluation fails.
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    bool DescribeShapeGL(GlShape& shape) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;
    // Points at parameters chosen from the curvature so that the chord
    // deviation stays near chordTolerance, never stepping over a knot; then,
    // when maxStep > 1e-10, extra points so that no two follow each other by
    // more than maxStep. The parameters go to out.params. Returns the count,
    // or -1 (out.count 0) when the curve cannot be evaluated, the tolerance
    // is not positive, or more than kMaxDiscretisationPoints would be needed.
    int Discretize(double chordTolerance, CDiscretisation& out, double maxStep) override;

    static constexpr int kMaxDiscretisationPoints = 1000000;

private:
    bool CanEvaluate() const;

    std::int32_t m_degree = 0;
    std::int32_t m_knotCount = 0;
    std::int32_t m_poleCount = 0;
    std::vector<double> m_knots;
    std::vector<double> m_poles;  // x, y, z, w per pole
};

// Draws one cache polyline of a NURBS curve or surface through a new
// CTraceurPointille with the dash pattern of the line type at width
// trunc(m0 x thickness), each point mapped to
// X = trunc(m0 x + m3 + m1 y + m2 z), Y = trunc(m4 x + m7 + m5 y + m6 z).
void DrawNurbsPolylineGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t,
                          const CachePolyline& polyline, double thickness, int lineType);
