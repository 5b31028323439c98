#pragma once
// Scan conversion of a convex polygon in image space, with the pixel handler inlined: the
// stock's rasterisation and every tile of every tool move go through it.
#include <cmath>

#include "control/sim/render/KitSim.h"

namespace control::sim {

// Calls pixel(x, y, depth, shade) (Real: the type depth and shade are stepped in) once for each integer column c with min(xa, xb) < c <=
// max(xa, xb) on each row y of the polygon, clipped to [xmin, xmax) x [ymin, ymax).
template <class Real = double, class Pixel>
inline void ScanPolygonWith(int xmin, int ymin, int xmax, int ymax, int count, const KitSimVertex* v, Pixel&& pixel) {
    if (count < 3) return;
    float left = v[0].x, right = v[0].x, top = v[0].y, bottom = v[0].y;
    for (int i = 1; i < count; ++i) {
        left = v[i].x < left ? v[i].x : left, right = v[i].x > right ? v[i].x : right;
        top = v[i].y < top ? v[i].y : top, bottom = v[i].y > bottom ? v[i].y : bottom;
    }
    if (!(right >= float(xmin)) || !(bottom >= float(ymin)) || !(left < float(xmax)) || !(top < float(ymax))) return;
    const int y0 = int(top > float(ymin) ? top : float(ymin));
    const int y1 = int(bottom < float(ymax - 1) ? bottom : float(ymax - 1));
    auto flat = [&](int i) {
        const int j = i + 1 == count ? 0 : i + 1;
        return std::fabs(v[j].y - v[i].y) <= 0.00001f;
    };
    auto isA = [&](int i, float y) {
        const int j = i + 1 == count ? 0 : i + 1;
        return !flat(i) && v[i].y <= y && y < v[j].y;
    };
    auto isB = [&](int i, float y) {
        const int j = i + 1 == count ? 0 : i + 1;
        return !flat(i) && v[j].y <= y && y < v[i].y;
    };
    int a = -1, b = -1;
    for (int y = y0; y <= y1; ++y) {
        const float fy = float(y);
        // The a-edge walks forward and the b-edge backward as rows go down; a row above the
        // first vertex or below the last has no pair.
        if (a < 0 || !isA(a, fy)) {
            int found = -1;
            for (int s = 0, i = a < 0 ? 0 : a; s < count; ++s, i = i + 1 == count ? 0 : i + 1)
                if (isA(i, fy)) {
                    found = i;
                    break;
                }
            a = found;
        }
        if (b < 0 || !isB(b, fy)) {
            int found = -1;
            for (int s = 0, i = b < 0 ? count - 1 : b; s < count; ++s, i = i == 0 ? count - 1 : i - 1)
                if (isB(i, fy)) {
                    found = i;
                    break;
                }
            b = found;
        }
        if (a < 0 || b < 0) continue;
        auto cross = [&](int i, float& x, float& d, float& s) {
            const KitSimVertex& p = v[i];
            const KitSimVertex& q = v[i + 1 == count ? 0 : i + 1];
            const float t = (fy - p.y) / (q.y - p.y);
            x = p.x + t * (q.x - p.x);
            d = p.depth + t * (q.depth - p.depth);
            s = p.shade + t * (q.shade - p.shade);
        };
        float xa, da, sa, xb, db, sb;
        cross(a, xa, da, sa);
        cross(b, xb, db, sb);
        if (std::fabs(xb - xa) <= 0.00001f) continue;
        int c0, c1;
        if (xa < xb) c0 = int(xa + 1), c1 = int(xb);
        else c0 = int(xb + 1), c1 = int(xa);
        if (c0 < xmin) c0 = xmin;
        if (c1 > xmax - 1) c1 = xmax - 1;
        if (c0 > c1) continue;
        const float dd = (db - da) / (xb - xa), ds = (sb - sa) / (xb - xa);
        Real depth = da + (float(c0) - xa) * dd, shade = sa + (float(c0) - xa) * ds;
        for (int c = c0; c <= c1; ++c, depth += dd, shade += ds) pixel(c, y, depth, shade);
    }
}

}  // namespace control::sim
