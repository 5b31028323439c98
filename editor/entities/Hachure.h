#pragma once
// CHachure (type 100): parallel hatch lines filling the area bounded by one
// or more point loops, at a spacing and an angle, by the even-odd rule (a
// loop inside another makes a hole). The lines are computed by scan lines
// into the display cache, one group of one two-point line per hatch segment,
// in the plane z = 0.
#include "editor/entities/Entite.h"

#include <cstdint>
#include <vector>

// One boundary loop: the chain of segments between consecutive points; it is
// not closed implicitly (a closed boundary repeats its first point).
struct HatchLoop {
    std::int32_t count = 0;
    std::vector<double> points;  // x, y, z per point
};

class CHachure : public CEntite {
public:
    // Hatchings that would need more scan lines than this are refused: they
    // get an empty cache (nothing drawn), whatever the spacing asked.
    static constexpr double kMaxScanLines = 100000.0;
    // The most hatch segments one hatching holds. A hatching that would need
    // more is refused as a whole (empty cache, IsRefused), never cut short.
    static constexpr int kMaxSegments = 1000000;

    CHachure();
    CHachure(const CHachure& other) = default;
    ~CHachure() override = default;

    int ComputeExtents() override;
    int GetDataSize() const override;
    void BuildDisplayCache() override;
    // True when the last build refused the hatching: too many scan lines or
    // segments for its spacing, or a spacing lost in the coordinates'
    // precision. Nothing is drawn then.
    bool IsRefused() const { return m_refused; }
    // Reading checks every loop's point count against the bytes that remain;
    // refused input fails the archive and leaves the hatching without loops.
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    // Moves every loop point; spacing and angle are kept; the date is not touched.
    int Transform(const double m[16]) override;

    void SetViewType(int viewType) { m_viewType = viewType; }
    int GetViewType() const { return m_viewType; }
    // Replaces the loops by copies and drops the cache.
    void SetLoops(int count, const HatchLoop* loops);
    // Appends a loop of count points (x, y, z each) and drops the cache.
    void AddLoop(int count, const double* points);
    int GetLoopCount() const { return static_cast<int>(m_loops.size()); }
    const HatchLoop* GetLoops() const { return m_loops.data(); }
    // Each drops the cache when the value changes.
    void SetSpacing(double spacing);
    double GetSpacing() const { return m_spacing; }
    void SetAngle(double degrees);
    double GetAngle() const { return m_angle; }

private:
    std::int32_t m_viewType = 0;
    std::vector<HatchLoop> m_loops;
    double m_spacing = 1.0;
    double m_angle = 45.0;
    bool m_refused = false;
};
