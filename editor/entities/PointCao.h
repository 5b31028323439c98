/*
 * Declares an entity that stores three coordinates inline, so the default copy is a full one and
 * nothing has to be freed.
 */
#pragma once
// CPointCao (type 1): a single 3D position.
#include "editor/entities/Entite.h"

class CPointCao : public CEntite {
public:
    CPointCao();
    CPointCao(const CPointCao& other) = default;
    ~CPointCao() override = default;

    // Sets the date, then the position.
    void SetPosition(const double p[3]);
    void GetPosition(double out[3]) const;
    // Points into the object, so it follows later moves and must not outlive the entity.
    const double* GetPosition() const { return m_xyz; }

    int ComputeExtents() override;
    // Three doubles of 8 bytes, exactly what SerializeData writes.
    int GetDataSize() const override { return 24; }
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    bool DescribeShapeGL(GlShape& shape) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;
    int ToBezier(CDiscretisation& out) override;

private:
    double m_xyz[3] = {0.0, 0.0, 0.0};
};
