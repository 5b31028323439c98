/*
 * Implements an entity that is nothing but one position, held in m_xyz, which every operation here
 * reads or writes directly. Setting and transforming also update the date, whereas reading from a
 * file does not.
 */
#include "editor/entities/PointCao.h"

#include "editor/entities/CurveTools.h"
#include "platform/base/Archive.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>

CPointCao::CPointCao() : CEntite(kEntPoint) {}

void CPointCao::SetPosition(const double p[3])
{
    Touch();
    for (int i = 0; i < 3; ++i)
        m_xyz[i] = p[i];
}

void CPointCao::GetPosition(double out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = m_xyz[i];
}

int CPointCao::ComputeExtents()
{
    // The box has no size: minimum and maximum are equal on each axis.
    for (int i = 0; i < 3; ++i)
        m_extents[2 * i] = m_extents[2 * i + 1] = m_xyz[i];
    return 0;
}

void CPointCao::SerializeData(platform::Archive& ar, int, int)
{
    // One loop serves both directions, so the order x, y, z cannot differ between writing and
    // reading.
    for (double& v : m_xyz) {
        if (ar.IsStoring())
            ar.WriteDouble(v);
        else
            v = ar.ReadDouble();
    }
}

void CPointCao::DrawShapeGL(int)
{
    DrawDescribedShapeGL();
}

bool CPointCao::DescribeShapeGL(GlShape& shape)
{
    shape.points = true;
    shape.size = static_cast<float>(m_thickness * 8.0);
    // The batch refers to m_xyz itself, as a single vertex.
    shape.batches.push_back({GL_POINTS, m_xyz, 1});
    return true;
}

void CPointCao::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    // A zero-length line: the pen DrawGDI selected leaves a dot of its own width.
    int x = 0;
    int y = 0;
    t.Map(m_xyz, x, y);
    dc.MoveTo(x, y);
    dc.LineTo(x, y);
}

int CPointCao::Transform(const double m[16])
{
    Touch();
    TransformPoint(m, m_xyz, m_xyz);
    return 0;
}

int CPointCao::ToBezier(CDiscretisation& out)
{
    // Four equal control points form a cubic of zero length, hence the parameters all 0.
    out.count = 4;
    out.points.resize(12);
    out.params.assign(4, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            out.points[3 * i + c] = m_xyz[c];
    return 4;
}
