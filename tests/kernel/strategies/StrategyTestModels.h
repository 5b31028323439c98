#pragma once
// Test meshes for the strategy tests and benchmark: the section engine's meshes and mesh job,
// plus a pocket with vertical walls.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/kernel/core/SectionTestModels.h"

namespace kernel::testing {

// Appends the two triangles of the quad a b c d (counter-clockwise seen from its normal side).
inline void AddQuad(std::vector<double>& out, const double* a, const double* b, const double* c, const double* d) {
    auto tri = [&](const double* p, const double* q, const double* r) {
        const double e1[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const double e2[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& v : n) v /= l;
        for (const double* v : {p, q, r}) out.insert(out.end(), v, v + 3);
        out.insert(out.end(), n, n + 3);
    };
    tri(a, b, c);
    tri(a, c, d);
}

// A plate [-h, h]^2 with its top at `top` and a square pocket [-p, p]^2 down to `floor` with
// vertical walls.
inline std::vector<double> PocketMesh(double h, double p, double top, double floor) {
    std::vector<double> out;
    auto Q = [&](double x0, double y0, double x1, double y1, double z) {
        const double a[3] = {x0, y0, z}, b[3] = {x1, y0, z}, c[3] = {x1, y1, z}, d[3] = {x0, y1, z};
        AddQuad(out, a, b, c, d);
    };
    Q(-h, -h, h, -p, top);   // front strip
    Q(-h, p, h, h, top);     // back strip
    Q(-h, -p, -p, p, top);   // left strip
    Q(p, -p, h, p, top);     // right strip
    Q(-p, -p, p, p, floor);  // pocket floor
    // Walls, facing into the pocket.
    const double w[4][2] = {{-p, -p}, {p, -p}, {p, p}, {-p, p}};
    for (int k = 0; k < 4; ++k) {
        const double* s = w[k];
        const double* e = w[(k + 1) % 4];
        const double a[3] = {e[0], e[1], floor}, b[3] = {s[0], s[1], floor}, c[3] = {s[0], s[1], top},
                     d[3] = {e[0], e[1], top};
        AddQuad(out, a, b, c, d);
    }
    return out;
}

// A mesh as a kernel geometry file ("mesh3" surface model, three corners and the normal of
// each facet, six decimals as the editor writes them).
inline std::string MeshGeometryText(const std::vector<double>& facets) {
    std::string g = "model = surface\n\ntype = mesh3\nnbfct = " + std::to_string(facets.size() / 12) + "\nfct =\n";
    char line[128];
    for (size_t f = 0; f + 12 <= facets.size(); f += 12)
        for (int c = 0; c < 4; ++c) {
            std::snprintf(line, sizeof line, "\t%.6f %.6f\t%.6f\n", facets[f + 3 * c], facets[f + 3 * c + 1],
                          facets[f + 3 * c + 2]);
            g += line;
        }
    return g;
}

}  // namespace kernel::testing
