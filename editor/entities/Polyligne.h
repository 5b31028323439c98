#pragma once
// CPolyligne (type 2): an open chain of 3D vertices joined by straight
// segments, edited point by point through the base class's handles.
#include "editor/entities/Entite.h"

#include <vector>

class CPolyligne : public CEntite {
public:
    CPolyligne();
    CPolyligne(const CPolyligne& other) = default;
    ~CPolyligne() override = default;

    // Replaces the array only when the capacity is below n; copies the
    // vertices, rebuilds the handles and sets the date. A negative n is taken
    // as 0.
    void SetPoints(int n, const double* xyz);
    int GetPointCount() const { return m_count; }
    int GetCapacity() const { return static_cast<int>(m_points.size() / 3); }
    // Null when there is no array.
    double* GetPoints() { return m_points.empty() ? nullptr : m_points.data(); }
    const double* GetPoints() const { return m_points.empty() ? nullptr : m_points.data(); }

    int ComputeExtents() override;
    int GetDataSize() const override { return 4 + 24 * m_count; }
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    bool DescribeShapeGL(GlShape& shape) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;
    int GetPointList(CListePoints& list) override;
    int ApplyHandles() override;
    // Exact: the chord tolerance is not used. Returns -1 (out.count 0) when
    // maxStep would ask for more points than can be held.
    int Discretize(double chordTolerance, CDiscretisation& out, double maxStep) override;
    int ToBezier(CDiscretisation& out) override;

private:
    void RebuildHandles();

    std::int32_t m_count = 0;
    std::vector<double> m_points;  // capacity x 3 doubles; the first m_count vertices are in use
};
