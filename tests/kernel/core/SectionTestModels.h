#pragma once
// Test meshes and a job holding one of them, for the section-engine tests and benchmark.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "kernel/core/GeomEntity.h"
#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelJob.h"

namespace kernel::testing {

// Facets of a height field z = f(x, y) over [x0, x1] x [y0, y1] in nx x ny cells (two
// triangles each), normals pointing up.
inline std::vector<double> HeightFieldMesh(double x0, double x1, double y0, double y1, int nx, int ny,
                                           const std::function<double(double, double)>& f) {
    std::vector<double> out;
    out.reserve(size_t(nx) * size_t(ny) * 24);
    auto P = [&](int i, int j, double* p) {
        p[0] = x0 + (x1 - x0) * i / nx;
        p[1] = y0 + (y1 - y0) * j / ny;
        p[2] = f(p[0], p[1]);
    };
    auto tri = [&](const double* a, const double* b, const double* c) {
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& v : n) v /= l;
        for (const double* p : {a, b, c}) out.insert(out.end(), p, p + 3);
        out.insert(out.end(), n, n + 3);
    };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            double a[3], b[3], c[3], d[3];
            P(i, j, a);
            P(i + 1, j, b);
            P(i + 1, j + 1, c);
            P(i, j + 1, d);
            tri(a, b, c);
            tri(a, c, d);
        }
    return out;
}

// Upper hemisphere of radius r on a latitude/longitude grid, normals outward.
inline std::vector<double> HemisphereMesh(double r, int rings, int sectors) {
    std::vector<double> out;
    const double pi = 3.141592653589793;
    auto P = [&](int i, int j, double* p) {
        const double th = (pi / 2) * i / rings;  // 0 at the pole
        const double ph = 2 * pi * j / sectors;
        p[0] = r * std::sin(th) * std::cos(ph);
        p[1] = r * std::sin(th) * std::sin(ph);
        p[2] = r * std::cos(th);
    };
    auto tri = [&](const double* a, const double* b, const double* c) {
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (l < 1e-12) return;
        const double m[3] = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
        if (n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < 0)
            for (double& v : n) v = -v;
        for (double& v : n) v /= l;
        for (const double* p : {a, b, c}) out.insert(out.end(), p, p + 3);
        out.insert(out.end(), n, n + 3);
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sectors; ++j) {
            double a[3], b[3], c[3], d[3];
            P(i, j, a);
            P(i + 1, j, b);
            P(i + 1, j + 1, c);
            P(i, j + 1, d);
            if (i > 0) tri(a, b, c);
            tri(a, c, d);
        }
    return out;
}

// Puts one mesh element, numbered `number`, into the model of `slot`; the model's box is the
// mesh's.
inline void SetMeshModel(KernelJob* job, int slot, int32_t number, const std::vector<double>& facets) {
    GeomModel& m = job->models[slot];
    AddModelEntities(m, 1, &number, 0);
    GeomEntity& e = m.entities[0];
    e.geom.kind = kKindMesh3;
    e.geom.surface.mesh3.facetCount = int32_t(facets.size() / 12);
    e.geom.surface.mesh3.facets = facets;
    for (int k = 0; k < 3; ++k) {
        e.min[k] = 1e300;
        e.max[k] = -1e300;
    }
    for (size_t f = 0; f < facets.size(); f += 12)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) {
                e.min[k] = std::fmin(e.min[k], facets[f + size_t(3 * c + k)]);
                e.max[k] = std::fmax(e.max[k], facets[f + size_t(3 * c + k)]);
            }
    std::memcpy(m.min, e.min, sizeof m.min);
    std::memcpy(m.max, e.max, sizeof m.max);
}

// A job whose surface model holds one mesh element; the models count as prepared.
inline KernelJob* MakeMeshJob(const std::vector<double>& facets) {
    KernelJob* job = CreateKernelJob();
    SetMeshModel(job, 2, 0, facets);
    job->modelsPrepared = true;
    return job;
}

// A digest of every profile point of a set in list order (position, height, attributes):
// equal digests, equal profiles. `points` receives the number of points.
inline uint64_t ProfileDigest(const SectionSet* set, long* points) {
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&digest](const void* data, size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) digest = (digest ^ b[i]) * 1099511628211ull;
    };
    *points = 0;
    for (int32_t k = 0; set && k < set->count; ++k) {
        const SectionProfile& s = set->sections[k];
        *points += s.linkedCount;
        for (int32_t i = s.linkedCount > 0 ? 0 : -1; i >= 0; i = s.points[i].next) {
            const ProfilePoint& p = s.points[i];
            mix(&p.x, sizeof p.x);
            mix(&p.z, sizeof p.z);
            const int16_t attrs[6] = {p.source, p.entity, p.kind, p.subIndex, p.facetRow, p.facetColumn};
            mix(attrs, sizeof attrs);
        }
    }
    return digest;
}

}  // namespace kernel::testing
