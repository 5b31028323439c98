#pragma once
// Surface models for the surface-contact tests: hand-made tessellation grids, a job holding
// one spole or nurbs element, and a point cloud of the true surface for gouge checks.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "kernel/core/GeomEntity.h"
#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SurfaceEval.h"
#include "kernel/core/Tessellation.h"
#include "tests/kernel/core/ModelSamples.h"

namespace kernel::testing {

// A tessellation grid of nU x nV nodes placed by `at(i, j, xyz)`, parameters i/(nU-1) and
// j/(nV-1), with corner normals, orientation, sides and corners computed by the kernel.
inline SurfaceTessellation MakeGrid(int nU, int nV, const std::function<void(int, int, double*)>& at) {
    SurfaceTessellation t;
    t.nU = nU;
    t.nV = nV;
    t.u.values.resize(size_t(nU));
    t.u.capacity = t.u.count = nU;
    t.v.values.resize(size_t(nV));
    t.v.capacity = t.v.count = nV;
    for (int i = 0; i < nU; ++i) t.u.values[size_t(i)] = double(i) / (nU - 1);
    for (int j = 0; j < nV; ++j) t.v.values[size_t(j)] = double(j) / (nV - 1);
    t.nodes.resize(size_t(nU) * size_t(nV));
    for (int i = 0; i < nU; ++i)
        for (int j = 0; j < nV; ++j) {
            double p[3];
            at(i, j, p);
            TessNode& n = t.Node(i, j);
            n.x = p[0];
            n.y = p[1];
            n.z = p[2];
        }
    ComputeCornerNormals(t);
    FinishTessellation(t);
    return t;
}

// Flat plate z = height over [x0, x0 + w] x [y0, y0 + h] (u along x, v along y: normals up).
inline SurfaceTessellation FlatGrid(int nU, int nV, double x0, double y0, double w, double h, double height = 0) {
    return MakeGrid(nU, nV, [&](int i, int j, double* p) {
        p[0] = x0 + w * i / (nU - 1);
        p[1] = y0 + h * j / (nV - 1);
        p[2] = height;
    });
}

// A job whose surface model holds one surface element; the models count as prepared.
inline KernelJob* MakeSurfaceJob(const GeometryRecord& record) {
    KernelJob* job = CreateKernelJob();
    GeomModel& m = job->models[2];
    const int32_t number = 0;
    AddModelEntities(m, 1, &number, 0);
    GeomEntity& e = m.entities[0];
    e.geom = record;
    e.tessState = 0;
    GeometryBounds(e.geom, e.min, e.max);
    std::memcpy(m.min, e.min, sizeof m.min);
    std::memcpy(m.max, e.max, sizeof m.max);
    job->modelsPrepared = true;
    return job;
}

// Points of the true surface, bucketed by 1 mm cells. `keep(u, v)` chooses the parameters
// that belong to the model (the inside of a trimming).
class SurfaceSamples : public PointCells {
public:
    SurfaceSamples(const GeometryRecord& r, int steps, const std::function<bool(double, double)>& keep) {
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; j <= steps; ++j) {
                const double u = double(i) / steps, v = double(j) / steps;
                if (!keep || keep(u, v)) AddAt(r, u, v);
            }
    }
    // More model points at the given (u, v) pairs.
    void AddParameters(const GeometryRecord& r, const std::vector<double>& uv) {
        for (size_t k = 0; k + 1 < uv.size(); k += 2) AddAt(r, uv[k], uv[k + 1]);
    }

private:
    void AddAt(const GeometryRecord& r, double u, double v) {
        double p[3];
        const int rc = r.kind == kKindSpole ? EvaluateBezierPatch(r.surface.spole, u, v, p)
                                            : EvaluateNurbsPoint(r.surface.nurbs, u, v, p);
        if (rc == 0) Add(p[0], p[1], p[2]);
    }
};

}  // namespace kernel::testing
