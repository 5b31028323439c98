#pragma once
// CArcCercle (type 4): a circular arc or a full circle. The geometry lives in
// the arc's own plane (centre, radius, start and end angle in degrees,
// counter-clockwise from the x axis) and is placed in space by a 4x4
// placement. While transformations keep the arc parallel to XY, the arc
// folds them into its centre, radius and angles and keeps an identity
// placement. The arc draws from its display cache, which the drawing file
// stores with its record.
#include "editor/entities/Entite.h"
#include "editor/geometry/Vector.h"

class CArcCercle : public CEntite {
public:
    // Chord tolerance of the display cache, in mm.
    static constexpr double kCacheTolerance = 0.025;
    // The most points one display cache holds; only absurd radii reach it.
    static constexpr int kMaxCachePoints = 65537;

    CArcCercle();
    CArcCercle(const CArcCercle& other) = default;
    ~CArcCercle() override = default;

    // Each sets its field(s), sets the date, drops the display cache and
    // recomputes the end points.
    void SetCentre(const double c[3]);
    void SetRadius(double radius);
    void SetFullCircle(int fullCircle);
    void SetAngles(double start, double end);

    double* GetCentre() { return m_centre; }
    const double* GetCentre() const { return m_centre; }
    double GetRadius() const { return m_radius; }
    int IsFullCircle() const { return m_fullCircle; }
    // 0 and 360 for a full circle, whatever is stored.
    double GetStartAngle() const;
    double GetEndAngle() const;
    // The stored angles.
    double GetStoredStartAngle() const { return m_startAngle; }
    double GetStoredEndAngle() const { return m_endAngle; }
    void GetMatrix(double out[16]) const;
    bool IsIdentityPlacement() const { return m_identity == 1; }
    // Each returns 1 when the point was mapped by a non-identity placement.
    int GetWorldCentre(double out[3]) const;
    int GetStartPoint(double out[3]) const;
    int GetEndPoint(double out[3]) const;

    int ComputeExtents() override;
    int GetDataSize() const override { return 180; }
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    bool DescribeShapeGL(GlShape& shape) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int AfterSerialize() override;
    int Transform(const double m[16]) override;
    int GetPointList(CListePoints& list) override;
    // Parameters are angles in radians. -1 (out.count 0) when the tolerances
    // would ask for more points than can be held.
    int Discretize(double chordTolerance, CDiscretisation& out, double maxStep) override;
    int ToBezier(CDiscretisation& out) override;
    int Validate(double tolerance) override;

private:
    void UpdateEndPoints();
    void NormalizePlacement();
    void PointAtAngle(double radians, double radius, double out[3]) const;
    void Place(double p[3]) const;

    std::int32_t m_fullCircle = 1;
    double m_radius = 10.0;
    double m_centre[3] = {0.0, 0.0, 0.0};
    double m_startAngle = 0.0;
    double m_endAngle = 360.0;
    double m_placement[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::int32_t m_identity = 1;
    double m_ends[6] = {10.0, 0.0, 0.0, 10.0, 0.0, 0.0};  // start point, then end point
};

// Segment p-q against an arc entity in the XY plane (callers use it for arcs
// with an identity placement): the arc's world centre, radius and start and
// end angles (0 and 360 for a full circle) go to the ArcGeometry overload.
int IntersectSegmentArc(const double* p, const double* q, const CArcCercle& arc,
                        double* outPoint1, double* outPoint2, double* outT1, double* outT2,
                        double* outAngle1, double* outAngle2);
