// The shading of trimmed NURBS surfaces through OpenCASCADE. Every OpenCASCADE
// header of the editor is included here and nowhere else, and no OpenCASCADE
// exception leaves this file.
#include "editor/entities/SurfaceNurbs.h"

#include <BRepAlgo_FaceRestrictor.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <GCE2d_MakeSegment.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Pnt2d.hxx>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// What Geom_BSplineSurface accepts without raising: we check it first so that
// a damaged drawing is refused quietly rather than through an exception.
bool KnotsAcceptable(const std::vector<double>& values, const std::vector<int>& mults, int degree,
                     int poleCount)
{
    if (values.size() < 2 || degree < 1 || degree > Geom_BSplineSurface::MaxDegree())
        return false;
    // For a cubic with 7 poles the multiplicities must add up to 11, for example 4 + 1 + 1 + 1 +
    // 4. The sum is a long long so that large multiplicities cannot overflow it.
    long long sum = 0;
    for (size_t i = 0; i < mults.size(); ++i) {
        if (!std::isfinite(values[i]))
            return false;
        // Inner knots at most the degree, end knots at most degree + 1.
        const bool end = (i == 0 || i + 1 == mults.size());
        if (mults[i] > degree + (end ? 1 : 0))
            return false;
        sum += mults[i];
    }
    return sum == static_cast<long long>(poleCount) + degree + 1;
}

// Bounds within which OpenCASCADE meshes in reasonable time and memory at a
// deflection of 0.1 mm; a surface beyond them is shown as its wireframe.
constexpr double kMaxCoordinate = 1e5;     // mm
// Largest weight over smallest weight, without unit: 0.5 and 400000 give 8e5 and pass.
constexpr double kMaxWeightRatio = 1e6;

// The parameter domain of one direction: t[degree] .. t[poleCount].
bool DomainAcceptable(const std::vector<double>& knots, int degree, int poleCount, double& from,
                      double& to)
{
    // With degree 3, 4 poles and knots 0 0 0 0 1 1 1 1 these are t[3] = 0 and t[4] = 1. The length
    // test below also refuses an empty or reversed domain.
    from = knots[static_cast<size_t>(degree)];
    to = knots[static_cast<size_t>(poleCount)];
    return std::isfinite(from) && std::isfinite(to) && to - from > 1e-7;
}

}  // namespace

// Checks knots, domain, poles, weights and trim points in plain arithmetic first, and only then
// builds OpenCASCADE objects. The face is null whenever the result is false: it is cleared on
// entry, assigned just before the final null test, and cleared again after an exception.
bool CSurfaceNurbs::BuildFace(TopoDS_Face& face) const
{
    face.Nullify();
    if (!CanEvaluate() || m_nu < 2 || m_nv < 2)
        return false;
    std::vector<double> knotsU, knotsV;
    std::vector<int> multsU, multsV;
    // OpenCASCADE wants distinct knots with multiplicities rather than a flat list: 0 0 0 1 1 1
    // becomes values 0, 1 with multiplicities 3, 3.
    CompressKnots(m_knotsU.data(), m_nu + m_degreeU + 1, knotsU, multsU);
    CompressKnots(m_knotsV.data(), m_nv + m_degreeV + 1, knotsV, multsV);
    if (!KnotsAcceptable(knotsU, multsU, m_degreeU, m_nu) ||
        !KnotsAcceptable(knotsV, multsV, m_degreeV, m_nv))
        return false;
    // Filled as u from, u to, v from, v to; the trim point test below relies on this order.
    double domain[4];
    if (!DomainAcceptable(m_knotsU, m_degreeU, m_nu, domain[0], domain[1]) ||
        !DomainAcceptable(m_knotsV, m_degreeV, m_nv, domain[2], domain[3]))
        return false;
    double minWeight = 0.0, maxWeight = 0.0;
    // Poles are stored as x, y, z, weight, so each fourth value (i % 4 == 3) is a weight and the
    // others are coordinates.
    for (size_t i = 0; i < 4 * static_cast<size_t>(m_nu) * m_nv; ++i) {
        const double v = m_poles[i];
        if (i % 4 == 3) {
            // The tests here are written as negated comparisons because a NaN fails every
            // comparison and is then refused too.
            if (!(v > 0.0) || !std::isfinite(v))
                return false;
            // The first weight, at i == 3, seeds both bounds; the 0.0 they start with would
            // otherwise remain the minimum.
            minWeight = (i == 3) ? v : std::min(minWeight, v);
            maxWeight = (i == 3) ? v : std::max(maxWeight, v);
        } else if (!(std::fabs(v) <= kMaxCoordinate)) {
            return false;
        }
    }
    // Multiplying instead of dividing keeps the test simple; minWeight is above zero by now.
    if (maxWeight > kMaxWeightRatio * minWeight)
        return false;
    // Trim points outside the surface's domain would make OpenCASCADE
    // extrapolate the surface along the edges.
    const double marginU = 1e-6 * (domain[1] - domain[0]);
    const double marginV = 1e-6 * (domain[3] - domain[2]);
    for (const TrimWire& loop : m_loops)
        for (const TrimPolyline& piece : loop.pieces)
            for (int i = 0; i < piece.GetPointCount(); ++i) {
                const double* p = piece.GetPoint(i);
                // The margin lets rounding at the border through: on a domain 0 to 10 it is 1e-5,
                // so 10.000005 passes and 10.1 refuses the whole surface.
                if (!(p[0] >= domain[0] - marginU && p[0] <= domain[1] + marginU &&
                      p[1] >= domain[2] - marginV && p[1] <= domain[3] + marginV))
                    return false;
            }

    try {
        // OpenCASCADE arrays are declared here with bounds from 1, hence the + 1 on each index
        // when they are filled.
        TColgp_Array2OfPnt poles(1, m_nu, 1, m_nv);
        TColStd_Array2OfReal weights(1, m_nu, 1, m_nv);
        for (int i = 0; i < m_nu; ++i)
            for (int j = 0; j < m_nv; ++j) {
                // The v index runs fastest: with m_nv = 4, pole (1, 2) starts at 4 * (1 * 4 + 2) =
                // 24. The coordinates are passed undivided, as the constructor takes plain
                // positions with the weights apart.
                const double* p = m_poles.data() + 4 * (static_cast<size_t>(i) * m_nv + j);
                poles.SetValue(i + 1, j + 1, gp_Pnt(p[0], p[1], p[2]));
                weights.SetValue(i + 1, j + 1, p[3]);
            }
        auto toArrays = [](const std::vector<double>& values, const std::vector<int>& mults,
                           TColStd_Array1OfReal& k, TColStd_Array1OfInteger& m) {
            for (size_t i = 0; i < values.size(); ++i) {
                k.SetValue(static_cast<int>(i) + 1, values[i]);
                m.SetValue(static_cast<int>(i) + 1, mults[i]);
            }
        };
        TColStd_Array1OfReal uKnots(1, static_cast<int>(knotsU.size()));
        TColStd_Array1OfReal vKnots(1, static_cast<int>(knotsV.size()));
        TColStd_Array1OfInteger uMults(1, static_cast<int>(multsU.size()));
        TColStd_Array1OfInteger vMults(1, static_cast<int>(multsV.size()));
        toArrays(knotsU, multsU, uKnots, uMults);
        toArrays(knotsV, multsV, vKnots, vMults);
        // Both flags say not periodic, in u and in v. The rule that the multiplicities sum to
        // poles + degree + 1 holds for that case only.
        Handle(Geom_BSplineSurface) surface =
            new Geom_BSplineSurface(poles, weights, uKnots, vKnots, uMults, vMults, m_degreeU,
                                    m_degreeV, Standard_False, Standard_False);

        // Without trim loops the face is bounded by the surface's own borders, and no restriction
        // is needed.
        if (m_loops.empty()) {
            BRepBuilderAPI_MakeFace maker(surface, 1e-7);
            if (!maker.IsDone())
                return false;
            face = maker.Face();
            return !face.IsNull();
        }

        BRepBuilderAPI_MakeFace maker;
        maker.Init(surface, Standard_False, 1e-7);
        // Without natural bounds the maker does not report itself done; the
        // face it holds is still the unbounded face to restrict.
        const TopoDS_Face unbounded = maker.Face();
        if (unbounded.IsNull())
            return false;
        BRepAlgo_FaceRestrictor restrictor;
        restrictor.Init(unbounded, Standard_True, Standard_True);
        for (const TrimWire& loop : m_loops) {
            // Each loop gets its own wire. An edge must touch what the wire already holds, so
            // pieces and points are taken in their stored order.
            BRepBuilderAPI_MakeWire wire;
            for (const TrimPolyline& piece : loop.pieces)
                for (int i = 1; i < piece.GetPointCount(); ++i) {
                    // Points are (u, v) parameters, so a segment is straight in the parameter
                    // plane and follows the surface in space. A piece of n points gives up to n -
                    // 1 edges.
                    const double* a = piece.GetPoint(i - 1);
                    const double* b = piece.GetPoint(i);
                    GCE2d_MakeSegment segment(gp_Pnt2d(a[0], a[1]), gp_Pnt2d(b[0], b[1]));
                    if (!segment.IsDone())
                        continue;  // a repeated point: its neighbours close the wire
                    BRepBuilderAPI_MakeEdge edge(segment.Value(), surface);
                    if (edge.IsDone())
                        wire.Add(edge.Edge());
                }
            // A loop that yields no wire is left out, and the remaining loops still restrict the
            // face.
            if (!wire.IsDone())
                continue;
            TopoDS_Wire w = wire.Wire();
            restrictor.Add(w);
        }
        restrictor.Perform();
        // More() is false when the wires bound no face at all; Current() may only be asked for
        // after this test.
        if (!restrictor.IsDone() || !restrictor.More())
            return false;
        face = restrictor.Current();
        return !face.IsNull();
    } catch (const Standard_Failure&) {
    } catch (...) {
    }
    // Reached only after an exception.
    face.Nullify();
    return false;
}

// Returns the triangle count, or -1 when there is nothing to shade. The old mesh is dropped first
// and the new one is filled in a local object, so m_mesh holds either a complete mesh or none.
int CSurfaceNurbs::BuildShadingMesh()
{
    m_mesh.reset();
    try {
        TopoDS_Face face;
        if (!BuildFace(face))
            return -1;
        // The constructor does the meshing at once and stores the triangulation in the face, where
        // the next lines fetch it.
        BRepMesh_IncrementalMesh mesher(face, kMeshDeflection);
        TopLoc_Location location;
        Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull() || triangulation->NbTriangles() < 1)
            return -1;
        // Nodes are expressed in the frame of the location, so each must go through this transform
        // to reach model coordinates.
        const gp_Trsf transform = location.Transformation();
        const bool hasUV = triangulation->HasUVNodes();
        auto mesh = std::make_unique<ShadingMesh>();
        mesh->triangles.resize(static_cast<size_t>(triangulation->NbTriangles()));
        const int nodeCount = triangulation->NbNodes();
        for (int t = 1; t <= triangulation->NbTriangles(); ++t) {
            // Triangles and nodes count from 1 in OpenCASCADE, while the output vector counts from
            // 0.
            ShadingTriangle& out = mesh->triangles[static_cast<size_t>(t) - 1];
            int n[3];
            triangulation->Triangle(t).Get(n[0], n[1], n[2]);
            for (int k = 0; k < 3; ++k) {
                // Checked before the index is used to fetch a node; one bad index gives up the
                // whole mesh.
                if (n[k] < 1 || n[k] > nodeCount)
                    return -1;
                const gp_Pnt p = triangulation->Node(n[k]).Transformed(transform);
                out.vertices[k][0] = p.X();
                out.vertices[k][1] = p.Y();
                out.vertices[k][2] = p.Z();
            }
            // Without parameter nodes, or where the surface cannot be
            // differentiated, the facet's own normal stands in.
            double facet[3];
            {
                const double* a = out.vertices[0];
                const double* b = out.vertices[1];
                const double* c = out.vertices[2];
                const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                // Cross product of two edges: (0,0,0), (1,0,0), (0,1,0) give (0,0,1). It is not
                // scaled to unit length, and neither are the vertex normals below.
                facet[0] = e1[1] * e2[2] - e1[2] * e2[1];
                facet[1] = e1[2] * e2[0] - e1[0] * e2[2];
                facet[2] = e1[0] * e2[1] - e1[1] * e2[0];
            }
            for (int k = 0; k < 3; ++k) {
                double point[3], su[3], sv[3];
                bool done = false;
                if (hasUV) {
                    const gp_Pnt2d uv = triangulation->UVNode(n[k]);
                    if (EvaluateDerivatives(uv.X(), uv.Y(), point, su, sv) == 0) {
                        // The cross product of the u and v derivatives is the normal of the true
                        // surface at this node, so neighbouring facets shade smoothly into each
                        // other.
                        out.normals[k][0] = su[1] * sv[2] - su[2] * sv[1];
                        out.normals[k][1] = su[2] * sv[0] - su[0] * sv[2];
                        out.normals[k][2] = su[0] * sv[1] - su[1] * sv[0];
                        done = true;
                    }
                }
                if (!done)
                    for (int a = 0; a < 3; ++a)
                        out.normals[k][a] = facet[a];
            }
        }
        // From here on the mesh belongs to the surface.
        m_mesh = std::move(mesh);
        return m_mesh->GetTriangleCount();
    } catch (const Standard_Failure&) {
    } catch (...) {
    }
    m_mesh.reset();
    return -1;
}
