#pragma once
// CCote2Points (type 201): a linear dimension between two anchor points A and
// B measuring their horizontal distance (orientation 0), vertical distance (1)
// or true distance in the plane (2), with two extension lines, a dimension
// line with two arrowheads and the value as a label placed by the text
// position. The display cache holds five groups (extension lines at P and Q,
// dimension line, arrowheads at P and Q) followed by the label's groups,
// where P is the anchor from which the measured direction points towards +x
// (or +y when vertical), whatever the order of the clicks.
#include "editor/entities/Cote.h"

class CCote2Points : public CCote {
public:
    static constexpr int kOwnDataSize = 76;

    CCote2Points();
    CCote2Points(const CCote2Points& other) = default;
    ~CCote2Points() override = default;

    int ComputeExtents() override;
    int GetDataSize() const override { return GetCommonDataSize() + kOwnDataSize; }
    // Measures (the value is stored even for a degenerate dimension) and,
    // unless A and B coincide along the measured direction, builds the cache.
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    // A, B and the text position go through the matrix; the orientation is kept.
    int Transform(const double m[16]) override;
    int ApplyHandles() override;

    // These neither touch the date nor drop the cache: the tools and the
    // clone operation use them on new dimensions.
    void SetOrientation(int orientation) { m_orientation = orientation; }
    int GetOrientation() const { return m_orientation; }
    void SetPoints(const double a[3], const double b[3]);
    // A, followed by B.
    double* GetPoints() { return m_points; }
    const double* GetPoints() const { return m_points; }
    // Copies the point and rebuilds the handle.
    void SetTextPosition(const double p[3]);
    double* GetTextPosition() { return m_textPosition; }
    const double* GetTextPosition() const { return m_textPosition; }
    void RebuildHandle() { RebuildHandleAt(m_textPosition); }

private:
    std::int32_t m_orientation = 0;
    double m_points[6] = {0, 0, 0, 0, 0, 0};  // A, then B
    double m_textPosition[3] = {0, 0, 0};
};
