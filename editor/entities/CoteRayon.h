#pragma once
// CCoteRayon (type 202): the radius dimension of an arc or circle. It keeps a
// copy of the arc's centre, radius and angular range and shows a leader from
// the centre through the circle, an arrowhead on the circle and a horizontal
// label at the text position; the value is the radius. The display cache
// holds two groups (leader, arrowhead) followed by the label's groups.
#include "editor/entities/Cote.h"

class CCoteRayon : public CCote {
public:
    static constexpr int kOwnDataSize = 80;

    CCoteRayon();
    CCoteRayon(const CCoteRayon& other) = default;
    ~CCoteRayon() override = default;

    int ComputeExtents() override;
    int GetDataSize() const override { return GetCommonDataSize() + kOwnDataSize; }
    // A text position on the centre is moved, in the entity, to the middle of
    // the radius along +x; with a radius of 1e-10 or less it stays
    // degenerate and no cache is built.
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    // Centre and text position go through the matrix; radius and angles follow
    // only a similarity that maps the plane z = 0 onto itself.
    int Transform(const double m[16]) override;
    int ApplyHandles() override;

    // These neither touch the date nor drop the cache.
    void SetMode(int mode) { m_mode = mode; }
    int GetMode() const { return m_mode; }
    void SetCentre(const double c[3]);
    double* GetCentre() { return m_centre; }
    const double* GetCentre() const { return m_centre; }
    void SetRadius(double radius) { m_radius = radius; }
    double GetRadius() const { return m_radius; }
    // Start and end angle in degrees.
    void SetAngles(double start, double end);
    double* GetAngles() { return m_angles; }
    const double* GetAngles() const { return m_angles; }
    void SetFullCircle(std::uint8_t flag) { m_fullCircle = flag; }
    std::uint8_t IsFullCircle() const { return m_fullCircle; }
    // Copies the point and rebuilds the handle.
    void SetTextPosition(const double p[3]);
    double* GetTextPosition() { return m_textPosition; }
    const double* GetTextPosition() const { return m_textPosition; }
    void RebuildHandle() { RebuildHandleAt(m_textPosition); }

private:
    std::int32_t m_mode = 0;
    double m_centre[3] = {0, 0, 0};
    double m_radius = 0.0;
    double m_angles[2] = {0.0, 360.0};
    std::uint8_t m_fullCircle = 1;
    double m_textPosition[3] = {0, 0, 0};
};
