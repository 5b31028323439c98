#pragma once
// CCourbeBezier (type 3): a piecewise cubic Bezier curve. Its control
// polygon has 3n + 1 points: points 0, 3, 6, ... are the anchors on the curve
// and the two points between two anchors are the control points of one
// piece. The curve parameter is the piece index plus the local parameter.
#include "editor/entities/Entite.h"

#include <memory>
#include <string>
#include <vector>

class CCourbeBezier : public CEntite {
public:
    CCourbeBezier();
    CCourbeBezier(const CCourbeBezier& other) = default;
    ~CCourbeBezier() override = default;

    // Replaces the array only when the capacity is below count; copies the
    // points, rebuilds the handles and sets the date.
    void SetControlPoints(int count, const double* xyz);
    int GetPointCount() const { return m_count; }
    int GetCapacity() const { return static_cast<int>(m_points.size() / 3); }
    double* GetPoints() { return m_points.empty() ? nullptr : m_points.data(); }
    const double* GetPoints() const { return m_points.empty() ? nullptr : m_points.data(); }

    // The part between the curve parameters t0 and t1 as a new curve with
    // default attributes; null for a range outside the curve or empty.
    std::unique_ptr<CCourbeBezier> ExtractPiece(double t0, double t1) const;

    // The GLU sampling tolerance of the drawing: "Preferences\Avances"
    // "SamplingTolerance" (default "10.0"), read on every draw.
    static double ReadSamplingTolerance();

    int ComputeExtents() override;
    int GetDataSize() const override { return 4 + 24 * m_count; }
    // Draws without a cache; the one it makes on request carries no geometry.
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;
    int GetPointList(CListePoints& list) override;
    int ApplyHandles() override;
    int Discretize(double chordTolerance, CDiscretisation& out, double maxStep) override;
    int ToBezier(CDiscretisation& out) override;

private:
    void RebuildHandles();

    std::int32_t m_count = 0;
    std::vector<double> m_points;  // capacity x 3 doubles
};
