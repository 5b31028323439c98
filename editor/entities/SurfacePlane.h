#pragma once
// CSurfacePlane (type 30): a flat four-cornered patch trimmed by closed loops
// drawn in its (u, v) parameter square.
//
// A parameter point maps to 3D in two ways: the outlines, the display cache,
// the extents and TrimLoopToPolyline use the parallelogram
// c0 + u (c2 - c0) + v (c1 - c0) (c3 unused); the shaded surface is the
// bilinear patch with c0 at (0, 0), c2 at (1, 0), c1 at (0, 1) and c3 at
// (1, 1). Both agree when c3 = c1 + c2 - c0.
#include "editor/entities/Entite.h"
#include "editor/entities/TrimLoop.h"

#include <memory>
#include <vector>

class CPolyligne;

class CSurfacePlane : public CEntite {
public:
    CSurfacePlane();
    CSurfacePlane(const CSurfacePlane& other) = default;
    ~CSurfacePlane() override = default;

    // c0, c1, c2, c3, x y z each.
    void GetCorners(double out[12]) const;
    // Sets the date and copies the corners in; the display cache is dropped.
    void SetCorners(const double corners[12]);
    // u from, u to, v from, v to: stored and restored, used by no operation.
    const double* GetParameterRange() const { return m_range; }
    void SetParameterRange(const double range[4]);

    // Sets the date and keeps a deep copy of the n loops (a negative n is 0);
    // the display cache is dropped. 0.
    int SetTrimLoops(int n, const TrimPolyline* loops);
    int GetTrimLoopCount() const { return static_cast<int>(m_loops.size()); }
    TrimPolyline* GetTrimLoops() { return m_loops.data(); }
    const TrimPolyline* GetTrimLoops() const { return m_loops.data(); }

    // Maps a parameter point with the parallelogram mapping.
    void MapParameter(double u, double v, double out[3]) const;
    // A new polyline through the loop's points mapped to 3D; null for an
    // index outside the loops.
    std::unique_ptr<CPolyligne> TrimLoopToPolyline(int index) const;

    // "Preferences\Avances" "ParametricTolerance" (default "2.0"), read at
    // every shaded draw.
    static double ReadParametricTolerance();

    int ComputeExtents() override;
    int GetDataSize() const override;
    void BuildDisplayCache() override;
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;

private:
    void DrawTrimmedSurfaceGL() const;

    double m_corners[12] = {0, 0, 0, 0, 100, 0, 100, 0, 0, 100, 100, 0};
    double m_range[4] = {0, 1, 0, 1};
    std::vector<TrimPolyline> m_loops;
};

// Reverses the loops that run the wrong way, so that, going up in v, each
// entry into the material is crossed with u increasing: outer boundaries end
// counter-clockwise and holes clockwise in the (u, v) plane. Returns 0.
int OrientTrimLoops(int n, TrimPolyline* loops);
