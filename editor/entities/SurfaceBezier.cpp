/*
 * Evaluates, draws, stores and transforms a surface made of bicubic Bezier patches that share
 * their border control points. The control grid is the master data; from it come the display
 * cache, which holds the control points of every third row and column, and the shading buffer of
 * triangles. BuildDisplayCache makes both together, so the drawing and extents methods test the
 * cache for null and then rely on both. SetControlGrid, Transform and loading drop the cache, and
 * the next draw or extents call rebuilds it. The free functions do the Bezier arithmetic and keep
 * no state.
 */
#include "editor/entities/SurfaceBezier.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/CurveTools.h"
#include "editor/geometry/Vector.h"
#include "platform/base/Archive.h"
#include "platform/base/Numeric.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace {

// With p = 3, i = 1 and s = 0.5 this is 3 * 0.5 * 0.25 = 0.375. std::pow(0, 0) is 1, so both ends
// are exact: at s = 0 the weight is all on i = 0, at s = 1 all on i = p.
double Bernstein(int p, int i, double s)
{
    return BezierBinomial(p, i) * std::pow(s, i) * std::pow(1.0 - s, p - i);
}

double Length3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// out must not be a or b: it is written while the inputs are still being read.
void Cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Unit vector from a to b, or zero when they coincide.
void UnitFromTo(const double* a, const double* b, double out[3])
{
    for (int c = 0; c < 3; ++c)
        out[c] = b[c] - a[c];
    const double l = Length3(out);
    for (int c = 0; c < 3; ++c)
        out[c] = l > 0.0 ? out[c] / l : 0.0;
}

// The triangle's own normal. A triangle whose vertices coincide has none and
// faces +Z, so that it is lit like a flat part of the drawing.
void TriangleNormal(const double* v1, const double* v2, const double* v3, double out[3])
{
    double a[3], b[3];
    // Both edges are made unit length first, so the 1e-10 test below measures the angle between
    // them and not the size of the triangle. A tiny well-shaped triangle keeps its normal; three
    // points in a line get +Z, like coincident ones.
    UnitFromTo(v1, v2, a);
    UnitFromTo(v1, v3, b);
    Cross(a, b, out);
    const double l = Length3(out);
    if (l > 1e-10) {
        for (int c = 0; c < 3; ++c)
            out[c] /= l;
    } else {
        out[0] = 0.0;
        out[1] = 0.0;
        out[2] = 1.0;
    }
}

}  // namespace

// The point is the sum of the control points weighted by products of Bernstein polynomials. Each
// derivative is a sum of differences between neighbouring control points, weighted by polynomials
// one degree lower in that direction, and the normal is the cross product of the two.
int EvalBezierPatch(int nu, int nv, const double* ctrl, double s, double t, double point[3],
                    double normal[3])
{
    for (int c = 0; c < 3; ++c)
        point[c] = normal[c] = 0.0;
    // The upper limit keeps the loops inside the fixed-size arrays below.
    if (nu < 1 || nv < 1 || nu > kMaxBezierControlPoints || nv > kMaxBezierControlPoints)
        return -1;
    const int p = nu - 1;
    const int q = nv - 1;
    double bs[kMaxBezierControlPoints], bt[kMaxBezierControlPoints];
    // These hold one value fewer than bs and bt. A dimension of one point fills none of them, so
    // its derivative is zero and the normal with it, yet the call still returns 0.
    double ds[kMaxBezierControlPoints] = {}, dt[kMaxBezierControlPoints] = {};
    for (int i = 0; i <= p; ++i)
        bs[i] = Bernstein(p, i, s);
    for (int j = 0; j <= q; ++j)
        bt[j] = Bernstein(q, j, t);
    for (int i = 0; i < p; ++i)
        ds[i] = Bernstein(p - 1, i, s);
    for (int j = 0; j < q; ++j)
        dt[j] = Bernstein(q - 1, j, t);
    auto P = [ctrl, nv](int i, int j) { return ctrl + 3 * (i * nv + j); };

    double Ds[3] = {0, 0, 0}, Dt[3] = {0, 0, 0};
    for (int i = 0; i <= p; ++i) {
        for (int j = 0; j <= q; ++j) {
            const double w = bs[i] * bt[j];
            for (int c = 0; c < 3; ++c)
                point[c] += w * P(i, j)[c];
            // Row i + 1 does not exist when i = p, so the last row adds to the point and to Dt but
            // starts no difference along u.
            if (i < p) {
                const double ws = ds[i] * bt[j];
                for (int c = 0; c < 3; ++c)
                    Ds[c] += ws * (P(i + 1, j)[c] - P(i, j)[c]);
            }
            if (j < q) {
                const double wt = bs[i] * dt[j];
                for (int c = 0; c < 3; ++c)
                    Dt[c] += wt * (P(i, j + 1)[c] - P(i, j)[c]);
            }
        }
    }
    // The derivative of a degree p Bezier curve carries a factor p. It does not turn the normal,
    // but it does set the length compared with 1e-10.
    for (int c = 0; c < 3; ++c) {
        Ds[c] *= p;
        Dt[c] *= q;
    }
    Cross(Ds, Dt, normal);
    // Where a border of the patch shrinks to a point one derivative vanishes and the normal stays
    // zero; BuildShading tests for that zero.
    const double l = Length3(normal);
    for (int c = 0; c < 3; ++c)
        normal[c] = l > 1e-10 ? normal[c] / l : 0.0;
    return 0;
}

std::unique_ptr<CSurfaceBezier> BuildBezierPatchFromEdges(const double e0[12],
                                                          const double e1[12],
                                                          const double e2[12],
                                                          const double e3[12])
{
    double g[48];
    auto G = [&g](int i, int j) { return g + 3 * (4 * i + j); };
    // All four corners come from e0 and e1. The end points of e2 and e3 are never read, so if the
    // borders do not quite meet, e0 and e1 decide.
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) {
            G(i, 0)[c] = e0[3 * i + c];
            G(i, 3)[c] = e1[3 * i + c];
        }
    }
    for (int j = 1; j <= 2; ++j) {
        for (int c = 0; c < 3; ++c) {
            G(0, j)[c] = e2[3 * j + c];
            G(3, j)[c] = e3[3 * j + c];
        }
    }
    // Each inner point is the sum of its two border neighbours less the corner. With the corner at
    // (0, 0, 0) and neighbours (1, 0, 0) and (0, 1, 0), G(1, 1) is (1, 1, 0).
    for (int c = 0; c < 3; ++c) {
        G(1, 1)[c] = G(0, 1)[c] + G(1, 0)[c] - G(0, 0)[c];
        G(1, 2)[c] = G(0, 2)[c] + G(1, 3)[c] - G(0, 3)[c];
        G(2, 1)[c] = G(3, 1)[c] + G(2, 0)[c] - G(3, 0)[c];
        G(2, 2)[c] = G(3, 2)[c] + G(2, 3)[c] - G(3, 3)[c];
    }
    auto surface = std::make_unique<CSurfaceBezier>();
    surface->SetControlGrid(4, 4, g);
    return surface;
}

int IsoCurveGDIPoints(int n, const double* ctrl, std::vector<double>& out)
{
    out.clear();
    if (n < 1 || ctrl == nullptr)
        return 0;
    out.insert(out.end(), ctrl, ctrl + 3);
    // Neighbouring pieces share a control point, so piece m starts at point 3m, which is double
    // 9m. For n = 7 the loop runs for m = 0 and 1 and gives up to 81 points; points after the last
    // complete piece are ignored.
    for (int m = 0; 3 * m + 3 < n; ++m) {
        const double* piece = ctrl + 9 * m;
        const double polygon = Distance3D(piece, piece + 3) + Distance3D(piece + 3, piece + 6) +
                               Distance3D(piece + 6, piece + 9);
        // Written as a negation so that a length that is not a number is skipped too. A skipped
        // piece ends within 1e-10 of its start, so the next one still joins on.
        if (!(polygon > 1e-10))
            continue;
        // k starts at 1 because the point at t = 0 is already in out, as the first control point
        // or the end of the piece before.
        for (int k = 1; k <= 40; ++k) {
            double p[3];
            EvalBezierPoint(4, piece, k / 40.0, p);
            out.insert(out.end(), p, p + 3);
        }
    }
    return static_cast<int>(out.size() / 3);
}

CSurfaceBezier::CSurfaceBezier() : CEntite(kEntSurfaceBezier) {}

// xyz must hold 3 * nu * nv doubles and must not point into m_points when the product changes,
// because the array is refilled before the copy. A null xyz gives an empty grid whatever the
// dimensions.
void CSurfaceBezier::SetControlGrid(int nu, int nv, const double* xyz)
{
    Touch();
    if (nu < 0 || nv < 0 || xyz == nullptr)
        nu = nv = 0;
    const size_t count = static_cast<size_t>(nu) * static_cast<size_t>(nv);
    // The product decides, not the shape: going from 4 x 7 to 7 x 4 keeps the array and overwrites
    // its 84 doubles.
    if (count != static_cast<size_t>(m_nu) * static_cast<size_t>(m_nv) ||
        m_points.size() != 3 * count)
        m_points.assign(3 * count, 0.0);
    std::copy(xyz, xyz + 3 * count, m_points.begin());
    m_nu = nu;
    m_nv = nv;
    DropDisplayCache();  // the iso-curves and the shading follow at the next build
}

int CSurfaceBezier::ExtractBoundaryCurves(std::unique_ptr<CEntite> out[4]) const
{
    const int nu = m_nu;
    const int nv = m_nv;
    int stored = 0;
    if (m_points.empty())
        return 0;
    auto P = [this, nv](int i, int j) { return m_points.data() + 3 * (i * nv + j); };
    std::vector<double> chain;
    // stored advances just when a curve is made, and later entries of out are left untouched. With
    // nu = 1 and nv = 4 both columns are skipped and the result is 2: the single row forwards,
    // then backwards.
    auto emit = [&](int count, auto pointAt) {
        if (count < 2)
            return;  // a border of one point makes no curve
        chain.clear();
        for (int k = 0; k < count; ++k) {
            const double* p = pointAt(k);
            chain.insert(chain.end(), p, p + 3);
        }
        auto curve = std::make_unique<CCourbeBezier>();
        curve->SetControlPoints(count, chain.data());
        out[stored++] = std::move(curve);
    };
    emit(nu, [&](int k) { return P(k, 0); });
    emit(nv, [&](int k) { return P(nu - 1, k); });
    // The last two borders are read backwards so that each curve starts where the one before it
    // ended.
    emit(nu, [&](int k) { return P(nu - 1 - k, nv - 1); });
    emit(nv, [&](int k) { return P(0, nv - 1 - k); });
    return stored;
}

// Samples each complete patch at 11 x 11 points and cuts every cell into two triangles along the
// same diagonal. The points and normals are computed once and shared by the triangles around them.
int CSurfaceBezier::BuildShading()
{
    const int pu = GetPatchCountU();
    const int pv = GetPatchCountV();
    m_shading.assign(static_cast<size_t>(pu) * pv * kTrianglesPerPatch * kTriangleDoubles, 0.0);
    m_triangleCount = 0;
    double ctrl[48];
    double P[11][11][3];
    double N[11][11][3];
    for (int a = 0; a < pu; ++a) {
        for (int b = 0; b < pv; ++b) {
            // Copies the patch's 4 x 4 points out of the full grid. With m_nv = 7, patch (0, 1)
            // and i = 2, j = 3, the source is point 2 * 7 + 3 + 3 = 20.
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    for (int c = 0; c < 3; ++c)
                        ctrl[3 * (4 * i + j) + c] =
                            m_points[3 * (static_cast<size_t>(3 * a + i) * m_nv + 3 * b + j) + c];
            for (int k = 0; k <= 10; ++k)
                for (int l = 0; l <= 10; ++l)
                    EvalBezierPatch(4, 4, ctrl, k / 10.0, l / 10.0, P[k][l], N[k][l]);
            for (int k = 0; k < 10; ++k) {
                for (int l = 0; l < 10; ++l) {
                    const int tris[2][3][2] = {{{k, l}, {k + 1, l}, {k + 1, l + 1}},
                                               {{k, l}, {k + 1, l + 1}, {k, l + 1}}};
                    for (const auto& tri : tris) {
                        // The running count is also the write position, so it must go up once per
                        // triangle.
                        double* out = m_shading.data() +
                                      static_cast<size_t>(m_triangleCount) * kTriangleDoubles;
                        const double* v[3];
                        for (int m = 0; m < 3; ++m)
                            v[m] = P[tri[m][0]][tri[m][1]];
                        double own[3];
                        bool ownDone = false;
                        for (int m = 0; m < 3; ++m) {
                            const double* n = N[tri[m][0]][tri[m][1]];
                            // A sample without a surface normal borrows that of the flat triangle,
                            // worked out at most once per triangle. The other corners keep their
                            // smooth normals.
                            if (Length3(n) < 1e-10) {
                                if (!ownDone) {
                                    TriangleNormal(v[0], v[1], v[2], own);
                                    ownDone = true;
                                }
                                n = own;
                            }
                            for (int c = 0; c < 3; ++c) {
                                out[3 * m + c] = n[c];
                                out[9 + 3 * m + c] = v[m][c];
                            }
                        }
                        ++m_triangleCount;
                    }
                }
            }
        }
    }
    return 0;
}

double CSurfaceBezier::ReadSamplingTolerance()
{
    return platform::SettingNumber(
        GetCaoAppServices().GetProfileString("Preferences\\Avances", "SamplingTolerance", "10.0"));
}

int CSurfaceBezier::ComputeExtents()
{
    // The build is needed for its triangles, which are read below, not for the iso-curves.
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    if (m_points.empty())
        return 0;  // no grid: the extents stay as they were
    // Starts the box from the first control point, which lies on the surface; the triangles then
    // widen it. The control polygon is not used because it can reach well outside the surface.
    ExtentsOfPoints(m_points.data(), 1, m_extents);
    // Every one of the 121 points of each patch is a vertex of its triangles.
    for (int t = 0; t < m_triangleCount; ++t) {
        const double* v = m_shading.data() + static_cast<size_t>(t) * kTriangleDoubles + 9;
        for (int m = 0; m < 3; ++m) {
            for (int c = 0; c < 3; ++c) {
                m_extents[2 * c] = std::min(m_extents[2 * c], v[3 * m + c]);
                m_extents[2 * c + 1] = std::max(m_extents[2 * c + 1], v[3 * m + c]);
            }
        }
    }
    return 0;
}

int CSurfaceBezier::GetDataSize() const
{
    // Must match what SerializeData writes: two 4-byte counts and three doubles per point. A 4 x 4
    // grid takes 8 + 384 = 392 bytes.
    const long long size = 8 + 24LL * m_nu * m_nv;
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

void CSurfaceBezier::BuildDisplayCache()
{
    DropDisplayCache();
    auto cache = std::make_unique<CCacheAffichage>();
    if (!m_points.empty()) {
        // Every third row and column is a patch border. A 4 x 7 grid gives rows 0 and 3 with 7
        // points each, then columns 0, 3 and 6 with 4 each. These are control points, not points
        // of the curve: the drawing methods evaluate them.
        for (int i = 0; i < m_nu; i += 3) {
            CachePolyline& p = cache->AddGroup().AddPolyline(2, m_nv);
            for (int j = 0; j < m_nv; ++j)
                std::copy_n(m_points.data() + 3 * (static_cast<size_t>(i) * m_nv + j), 3,
                            p.GetPoint(j));
        }
        for (int j = 0; j < m_nv; j += 3) {
            CachePolyline& p = cache->AddGroup().AddPolyline(2, m_nu);
            for (int i = 0; i < m_nu; ++i)
                std::copy_n(m_points.data() + 3 * (static_cast<size_t>(i) * m_nv + j), 3,
                            p.GetPoint(i));
        }
    }
    // An empty grid still gets a cache, with no groups, so the drawing methods can use the pointer
    // without another test.
    cache->UpdateSize();
    SetDisplayCache(std::move(cache));
    BuildShading();
}

void CSurfaceBezier::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_nu);
        ar.WriteInt32(m_nv);
        for (double v : m_points)
            ar.WriteDouble(v);
        return;
    }
    // The old state goes first, so a refused read cannot leave old triangles or points behind.
    DropDisplayCache();
    m_shading.clear();
    m_triangleCount = 0;
    m_points.clear();
    m_nu = m_nv = 0;
    const std::int32_t nu = ar.ReadInt32();
    const std::int32_t nv = ar.ReadInt32();
    // Multiplied in 64 bits, then compared with the bytes left at 24 per point, so damaged counts
    // are refused before any memory is requested.
    const long long count = static_cast<long long>(nu) * nv;
    if (ar.Failed() || nu < 0 || nv < 0 ||
        static_cast<unsigned long long>(count) > ar.Remaining() / 24) {
        ar.SetFailed();  // refused: the surface is left without a grid
        return;
    }
    if (count == 0)
        return;  // nothing to allocate; an empty grid draws nothing
    m_points.resize(3 * static_cast<size_t>(count));
    for (double& v : m_points)
        v = ar.ReadDouble();
    // The dimensions are set once the points are in, so they always describe the array.
    m_nu = nu;
    m_nv = nv;
    DropDisplayCache();  // the iso-curves and the shading follow at the next build
}

void CSurfaceBezier::DrawShapeGL(int shaded)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    glLineWidth(static_cast<GLfloat>(m_thickness * 96.0 / 25.4));
    if (shaded != 0) {
        glBegin(GL_TRIANGLES);
        for (int t = 0; t < m_triangleCount; ++t) {
            const double* tri = m_shading.data() + static_cast<size_t>(t) * kTriangleDoubles;
            for (int m = 0; m < 3; ++m) {
                glNormal3dv(tri + 3 * m);
                glVertex3dv(tri + 9 + 3 * m);
            }
        }
        glEnd();
    } else {
        GLUnurbsObj* nurbs = gluNewNurbsRenderer();
        if (nurbs != nullptr) {
            // A value GLU cannot use (0, negative, not a number) leaves its
            // default, as GLU itself does for the first two.
            const double tolerance = ReadSamplingTolerance();
            if (std::isfinite(tolerance) && tolerance > 0.0)
                gluNurbsProperty(nurbs, GLU_SAMPLING_TOLERANCE, static_cast<GLfloat>(tolerance));
            // Four equal knots at each end make a cubic NURBS curve of four points the Bezier
            // curve of those points. Eight is the four points plus the order, 4.
            GLfloat knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
            const CCacheAffichage* cache = GetDisplayCache();
            for (int g = 0; g < cache->GetGroupCount(); ++g) {
                for (const CachePolyline& p : cache->GetGroup(g).polylines) {
                    for (int m = 0; 3 * m + 3 < p.GetPointCount(); ++m) {
                        GLfloat ctrl[12];
                        for (int k = 0; k < 12; ++k)
                            ctrl[k] = static_cast<GLfloat>(p.points[9 * m + k]);
                        gluBeginCurve(nurbs);
                        gluNurbsCurve(nurbs, 8, knots, 3, ctrl, 4, GL_MAP1_VERTEX_3);
                        gluEndCurve(nurbs);
                    }
                }
            }
            gluDeleteNurbsRenderer(nurbs);
        }
    }
    // Line width is GL state that outlives this call, so it is put back for whatever is drawn
    // next.
    glLineWidth(1.0f);
}

void CSurfaceBezier::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    std::vector<double> points;
    for (int g = 0; g < cache->GetGroupCount(); ++g) {
        for (const CachePolyline& p : cache->GetGroup(g).polylines) {
            const int n = IsoCurveGDIPoints(p.GetPointCount(), p.points.data(), points);
            // A single point, as from a curve whose pieces were all skipped, makes no line.
            if (n > 1)
                DrawPolylineGDI(dc, t, points.data(), n);
        }
    }
}

int CSurfaceBezier::Transform(const double m[16])
{
    Touch();
    // Moving the control points moves the surface exactly, since its weights at any (s, t) add up
    // to 1.
    for (size_t i = 0; i + 2 < m_points.size(); i += 3)
        TransformPoint(m, m_points.data() + i, m_points.data() + i);
    DropDisplayCache();
    return 0;
}
