#pragma once
// Points of a model bucketed by 1 mm cells, and how deep a tool would cut into them: the gouge
// checks of the kernel's tests. ModelSamples takes its points on a mesh's facets; a test may
// add points of its own kind (a true surface) through PointCells::Add.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace kernel::testing {

class PointCells {
public:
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

protected:
    void Add(double x, double y, double z) { cells_[Key(Cell(x), Cell(y))].push_back({x, y, z}); }

private:
    static int Cell(double v) { return int(std::floor(v)); }
    static long long Key(int i, int j) { return (long long)(i + 100000) * 1000000LL + (j + 100000); }
    std::map<long long, std::vector<std::array<double, 3>>> cells_;
};

// Points sampled on the model's facets (12 numbers a facet: three corners and the normal), at
// most `spacing` apart along each facet's longest edge.
class ModelSamples : public PointCells {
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
};

}  // namespace kernel::testing
