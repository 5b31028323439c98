/*
 * Keeps a triangle mesh as one flat array of doubles, twelve per facet, and gives that array to
 * the extents, file, drawing and transform code. Each loop walks facets by index up to m_count,
 * because the array may be longer than the part in use. SetFacets and SerializeData are the two
 * ways facets get in, and both set m_count and m_capacity together with the array. Drawing only
 * reads the facets, while Transform rewrites them in place.
 */
#include "editor/entities/Maillage.h"

#include "editor/entities/TraceurPointille.h"
#include "editor/entities/TrimLoop.h"
#include "platform/base/Archive.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

CMaillage::CMaillage() : CEntite(kEntMaillage) {}

int CMaillage::SetFacets(int n, const double* facets)
{
    Touch();
    if (n < 0 || facets == nullptr)
        n = 0;
    // A smaller set reuses the array, so the facets past n stay in memory but are out of use.
    if (n > m_capacity) {
        m_facets.assign(static_cast<size_t>(n) * kFacetDoubles, 0.0);
        m_capacity = n;
    }
    std::copy(facets, facets + static_cast<size_t>(n) * kFacetDoubles, m_facets.begin());
    m_count = n;
    return n;
}

int CMaillage::ComputeExtents()
{
    if (m_count <= 0) {
        std::fill(m_extents, m_extents + 6, 0.0);
        return 0;
    }
    const double* f = m_facets.data();
    // The box starts from vertex 1 of facet 0, since starting from zeros would wrongly pull the
    // origin in. Each axis a keeps its minimum at 2a and its maximum at 2a + 1.
    for (int a = 0; a < 3; ++a)
        m_extents[2 * a] = m_extents[2 * a + 1] = f[3 + a];
    for (int i = 0; i < m_count; ++i) {
        const double* facet = f + static_cast<size_t>(i) * kFacetDoubles;
        for (int v = 1; v <= 3; ++v)
            for (int a = 0; a < 3; ++a) {
                const double c = facet[3 * v + a];
                m_extents[2 * a] = std::min(m_extents[2 * a], c);
                m_extents[2 * a + 1] = std::max(m_extents[2 * a + 1], c);
            }
    }
    return 0;
}

void CMaillage::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_count);
        for (size_t i = 0; i < static_cast<size_t>(m_count) * kFacetDoubles; ++i)
            ar.WriteDouble(m_facets[i]);
        return;
    }
    const std::int32_t n = ar.ReadInt32();
    m_capacity = 0;
    // A facet takes 8 * 12 = 96 bytes, so the count is checked against the bytes left before
    // anything is allocated from it.
    if (ar.Failed() || !CountFitsRemaining(ar, n, 8 * kFacetDoubles)) {
        // A count the chunk cannot hold: refused, the mesh left empty.
        m_count = 0;
        m_facets.clear();
        ar.SetFailed();
        return;
    }
    m_facets.assign(static_cast<size_t>(n) * kFacetDoubles, 0.0);
    for (double& v : m_facets)
        v = ar.ReadDouble();
    m_count = n;
}

void CMaillage::DrawShapeGL(int)
{
    // Millimetres to pixels at 96 per inch: 0.5 mm gives about 1.89. The width has to be set here
    // because OpenGL refuses glLineWidth between glBegin and glEnd.
    glLineWidth(static_cast<GLfloat>(m_thickness * 96.0 / 25.4));
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < m_count; ++i) {
        const double* facet = m_facets.data() + static_cast<size_t>(i) * kFacetDoubles;
        glNormal3dv(facet);
        glVertex3dv(facet + 3);
        glVertex3dv(facet + 6);
        glVertex3dv(facet + 9);
    }
    glEnd();
    glLineWidth(1.0f);
}

void CMaillage::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    int pattern[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int w = TruncateToDevice(t.m0 * m_thickness);
    const int length = BuildDashPattern(pattern, 1, w, DashKindForLineType(m_lineType));
    CTraceurPointille tracer(dc, pattern, length);
    platform::gfx::POINT outline[4];
    for (int i = 0; i < m_count; ++i) {
        const double* facet = m_facets.data() + static_cast<size_t>(i) * kFacetDoubles;
        for (int v = 0; v < 3; ++v)
            t.Map(facet + 3 + 3 * v, outline[v].x, outline[v].y);
        // Repeating the first corner as a fourth point closes the triangle.
        outline[3] = outline[0];
        tracer.Polyline(outline, 4);
    }
}

int CMaillage::Transform(const double m[16])
{
    Touch();
    for (int i = 0; i < m_count; ++i) {
        double* facet = m_facets.data() + static_cast<size_t>(i) * kFacetDoubles;
        double n[3];
        // The normal is a direction, so the translation column m[4 * r + 3] is left out; the
        // vertices below do take it.
        for (int r = 0; r < 3; ++r)
            n[r] = m[4 * r] * facet[0] + m[4 * r + 1] * facet[1] + m[4 * r + 2] * facet[2];
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length < 1e-10) {
            facet[0] = 0.0;
            facet[1] = 0.0;
            facet[2] = 1.0;
        } else {
            for (int r = 0; r < 3; ++r)
                facet[r] = n[r] / length;
        }
        for (int v = 1; v <= 3; ++v) {
            double* p = facet + 3 * v;
            // The old coordinates are copied first, since p is overwritten while the later rows
            // still need them.
            const double x = p[0], y = p[1], z = p[2];
            for (int r = 0; r < 3; ++r)
                p[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
        }
    }
    return 0;
}
