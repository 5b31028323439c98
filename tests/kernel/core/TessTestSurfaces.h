#pragma once
// Known surfaces for the geometry and tessellation tests.
#include <cmath>
#include <vector>

#include "kernel/core/GeomEntity.h"

namespace kernel::testing {

// Spole of degrees (du, dv) with poles given as (x, y, z) u-major.
inline GeometryRecord MakeSpole(int du, int dv, std::vector<double> poles) {
    GeometryRecord r;
    InitSurfaceGeometry(r);
    r.kind = kKindSpole;
    r.number = 0;
    r.surface.spole.degU = du;
    r.surface.spole.degV = dv;
    r.surface.spole.nu = du + 1;
    r.surface.spole.nv = dv + 1;
    r.surface.spole.poles = std::move(poles);
    return r;
}

// Flat bilinear rectangle [0, w] x [0, h] at z = 0.
inline GeometryRecord FlatRect(double w, double h) {
    return MakeSpole(1, 1, {0, 0, 0, 0, h, 0, w, 0, 0, w, h, 0});
}

// Bicubic patch of the paraboloid z = (x^2 + y^2) / R over [-a, a]^2 (exact: the quadratic
// Bezier of x^2 elevated to degree 3).
inline GeometryRecord ParaboloidPatch(double a, double R) {
    const double f0 = a * a / R, f1 = -a * a / R, f2 = a * a / R;
    const double c[4] = {f0, (f0 + 2 * f1) / 3, (2 * f1 + f2) / 3, f2};
    std::vector<double> poles;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            poles.push_back(-a + 2 * a * i / 3.0);
            poles.push_back(-a + 2 * a * j / 3.0);
            poles.push_back(c[i] + c[j]);
        }
    return MakeSpole(3, 3, poles);
}

// Half cylinder of radius R about the Y axis (x = R cos t, z = R sin t, t in 0..pi), y in
// 0..L: rational quadratic in u with knots 0 0 0 .5 .5 1 1 1, linear in v.
inline GeometryRecord HalfCylinder(double R, double L) {
    GeometryRecord r;
    InitSurfaceGeometry(r);
    r.kind = kKindNurbs;
    r.number = 0;
    NurbsData& n = r.surface.nurbs;
    n.degU = 2;
    n.degV = 1;
    n.nu = 5;
    n.nv = 2;
    n.knotsU = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
    n.knotsV = {0, 0, 1, 1};
    n.knotCountU = 8;
    n.knotCountV = 4;
    n.spansU = n.knotCountU - 2 * n.degU - 1;
    n.spansV = n.knotCountV - 2 * n.degV - 1;
    const double w = std::sqrt(0.5);
    const double arc[5][4] = {{R, 0, 0, 1}, {R, 0, R, w}, {0, 0, R, 1}, {-R, 0, R, w}, {-R, 0, 0, 1}};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 2; ++j) {
            n.poles.push_back(arc[i][0]);
            n.poles.push_back(j * L);
            n.poles.push_back(arc[i][2]);
            n.poles.push_back(arc[i][3]);
        }
    n.rangeU[0] = n.rangeV[0] = 0;
    n.rangeU[1] = n.rangeV[1] = 1;
    return r;
}

// One closed loop of one edge through the given (u, v) points (closing point added); bounds set.
inline void SetTrimLoops(GeometryRecord& r, const std::vector<std::vector<double>>& loops) {
    TrimLoops& t = r.surface.trim;
    t = TrimLoops{};
    t.umin = t.vmin = 1e10;
    t.umax = t.vmax = -1e10;
    for (const auto& pts : loops) {
        TrimLoop loop;
        TrimEdge edge;
        edge.points = pts;
        edge.points.push_back(pts[0]);
        edge.points.push_back(pts[1]);
        edge.pointCount = int32_t(edge.points.size() / 2);
        loop.umin = loop.vmin = 1e10;
        loop.umax = loop.vmax = -1e10;
        for (size_t k = 0; k < edge.points.size(); k += 2) {
            loop.umin = std::min(loop.umin, edge.points[k]);
            loop.umax = std::max(loop.umax, edge.points[k]);
            loop.vmin = std::min(loop.vmin, edge.points[k + 1]);
            loop.vmax = std::max(loop.vmax, edge.points[k + 1]);
        }
        loop.edgeCount = 1;
        loop.pointCount = edge.pointCount;
        loop.edges.push_back(edge);
        t.umin = std::min(t.umin, loop.umin), t.umax = std::max(t.umax, loop.umax);
        t.vmin = std::min(t.vmin, loop.vmin), t.vmax = std::max(t.vmax, loop.vmax);
        t.pointCount += loop.pointCount;
        t.edgeCount += 1;
        t.loops.push_back(std::move(loop));
    }
    t.loopCount = int32_t(t.loops.size());
}

}  // namespace kernel::testing
