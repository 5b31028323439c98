#pragma once
// Test models of the curve-strategy tests: meshes, a job holding one of them, and a sampler
// of the model's facets that measures how deep a tool would cut into it.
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

namespace kernel::guidetesting {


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

// A job whose surface model holds one mesh element; the models count as prepared.
inline KernelJob* MakeMeshJob(const std::vector<double>& facets) {
    KernelJob* job = CreateKernelJob();
    GeomModel& m = job->models[2];
    const int32_t number = 0;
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
    job->modelsPrepared = true;
    return job;
}

// Points sampled on the model's facets, bucketed by 1 mm cells for the gouge checks.
class ModelSamples {
public:
    ModelSamples(const std::vector<double>& facets, double spacing) {
        for (size_t f = 0; f + 12 <= facets.size(); f += 12) {
            const double* a = &facets[f];
            const double* b = a + 3;
            const double* c = a + 6;
            double longest = 0;
            for (int k = 0; k < 3; ++k) {
                const double* p = &facets[f + size_t(3 * k)];
                const double* q = &facets[f + size_t(3 * ((k + 1) % 3))];
                longest = std::max(longest, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
            }
            const int m = std::max(1, int(std::ceil(longest / spacing)));
            for (int i = 0; i <= m; ++i)
                for (int j = 0; i + j <= m; ++j) {
                    const double u = double(i) / m, v = double(j) / m, w = 1 - u - v;
                    Add(w * a[0] + u * b[0] + v * c[0], w * a[1] + u * b[1] + v * c[1], w * a[2] + u * b[2] + v * c[2]);
                }
        }
    }
    // Deepest model point inside the tool whose reference point is c, as the distance it
    // would have to move to leave the tool (positive: gouge, negative: clearance); -1e300
    // when no model point lies near the tool.
    double Penetration(const double* c, double R, double r) const {
        const double f = R - r;
        double best = -1e300;
        const int ci = Cell(c[0]), cj = Cell(c[1]), reach = int(std::ceil(R)) + 2;
        for (int i = ci - reach; i <= ci + reach; ++i)
            for (int j = cj - reach; j <= cj + reach; ++j) {
                auto it = cells_.find(Key(i, j));
                if (it == cells_.end()) continue;
                for (const auto& p : it->second) {
                    const double d = std::hypot(p[0] - c[0], p[1] - c[1]);
                    if (d > R + 1) continue;
                    double depth;
                    if (p[2] <= c[2]) {
                        depth = r - std::hypot(std::max(0.0, d - f), c[2] - p[2]);
                    } else {
                        const double bottom = d <= f ? r : std::sqrt(std::max(0.0, r * r - (d - f) * (d - f)));
                        depth = std::min(R - d, p[2] - c[2] + bottom);
                    }
                    best = std::max(best, depth);
                }
            }
        return best;
    }

private:
    static int Cell(double v) { return int(std::floor(v)); }
    static long long Key(int i, int j) { return (long long)(i + 100000) * 1000000LL + (j + 100000); }
    void Add(double x, double y, double z) { cells_[Key(Cell(x), Cell(y))].push_back({x, y, z}); }
    std::map<long long, std::vector<std::array<double, 3>>> cells_;
};

}  // namespace kernel::guidetesting
