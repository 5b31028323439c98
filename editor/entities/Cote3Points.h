#pragma once
// CCote3Points (type 203): the angular dimension of the angle at a vertex V
// between the rays towards two end points, measured counter-clockwise from
// the first ray to the second, in degrees. The text position chooses the
// radius of the dimension arc and where the label sits along it. The display
// cache holds five groups (extension lines on both rays, the arc, the
// arrowheads on both rays) followed by the label's groups.
#include "editor/entities/Cote.h"

class CCote3Points : public CCote {
public:
    static constexpr int kOwnDataSize = 100;
    // The most segments of the dimension arc: only absurd radii reach it.
    static constexpr int kMaxArcSegments = 65536;

    CCote3Points();
    CCote3Points(const CCote3Points& other) = default;
    ~CCote3Points() override = default;

    int ComputeExtents() override;
    int GetDataSize() const override { return GetCommonDataSize() + kOwnDataSize; }
    // No cache (and the value unchanged) when an end point lies on the vertex
    // or the angle is zero. A text position closer to the vertex than the
    // label's height is moved, in the entity, to that height above the vertex.
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;
    int ApplyHandles() override;

    // These neither touch the date nor drop the cache.
    void SetMode(int mode) { m_mode = mode; }
    int GetMode() const { return m_mode; }
    void SetPoints(const double vertex[3], const double end1[3], const double end2[3]);
    // The vertex, followed by the first and the second end.
    double* GetPoints() { return m_points; }
    const double* GetPoints() const { return m_points; }
    // Copies the point and rebuilds the handle.
    void SetTextPosition(const double p[3]);
    double* GetTextPosition() { return m_textPosition; }
    const double* GetTextPosition() const { return m_textPosition; }
    void RebuildHandle() { RebuildHandleAt(m_textPosition); }

private:
    std::int32_t m_mode = 0;
    double m_points[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // vertex, first end, second end
    double m_textPosition[3] = {0, 0, 0};
};
