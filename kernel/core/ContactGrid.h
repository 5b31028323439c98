#pragma once
// What every tool-contact routine shares: the contact prototype whose attributes every
// contact segment carries, the offset rules of the tool, the contact grid kept in the
// section pass's point buffer, and the slicers that cut a grid with the section planes.
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/core/SectionSet.h"

namespace kernel {

ProfilePoint& ContactPrototype();

// Grid access: (rows x columns) points of three doubles in the pass's point buffer.
// Makes room for the grid (growing the buffer when the caller's sizing fell short); -70.
int ReserveContactGrid(int32_t rows, int32_t columns);
double* ContactGridPoint(int32_t row, int32_t column);

int SliceEdgeGrid(SectionSet* set);
// Sets the cross-cut mark and slope value of the contact prototype for the quad q (corners
// q(i,j), q(i+1,j), q(i+1,j+1), q(i,j+1)); the cross-cut mark only for an edge contact.
void QuadAttributes(const double* const* q, bool allowCross);
// Whether QuadAttributes sets more than a zero slope for the current contacts.
bool QuadAttributesNeeded(bool allowCross);
int SliceVertexGrid(SectionSet* set);
int SliceEdgeGridParallel(SectionSet* set);
int SliceVertexGridParallel(SectionSet* set);
int SliceGridPerSection(SectionSet* set);

// Offset rules. N points to the side from which the tool comes.
void BallOffset(const double* p, const double* n, double r, double* out);
void TorusOffset(const double* p, const double* n, double f, double r, double* out);
// The two points that the facet between arc directions a and b around axis t contributes.
void FacetedArcPoints(const double* p, const double* a, const double* b, const double* t, double f, double r,
                      double* out1, double* out2);

// Sections [first, last] that a polygon with position coordinates in [lo, hi] may reach;
// none when first > last.
void PolygonSectionRange(const SectionSet* set, double lo, double hi, int32_t* first, int32_t* last);
// The sections whose position lies in [lo, hi), in increasing order: with regular spacing
// found by one multiplication, otherwise among those of PolygonSectionRange.
class SectionLocator {
public:
    explicit SectionLocator(const SectionSet* set);
    // The first such section, or -1; then Next until -1.
    int32_t First(double lo, double hi) {
        if (regular_) {
            // Positions lie at whole multiples of the pitch from the first one (checked when
            // the locator was made): no multiple between a and b, no section.
            const double a = (lo - p0_) * inverse_, b = (hi - p0_) * inverse_;
            if (a > -1e9 && a < 1e9) {
                double fa = double(int64_t(a));  // floor without a library call
                if (fa > a) fa -= 1;
                if (a > fa + 1e-6 && b < fa + 1 - 1e-6) return -1;
            }
        }
        return Search(lo, hi);
    }
    int32_t Next(int32_t k, double lo, double hi) const;

private:
    int32_t Search(double lo, double hi);
    const SectionSet* set_;
    int32_t m_;
    bool regular_ = false;
    double p0_ = 0, inverse_ = 0;
    std::vector<double> positions_;
    int32_t first_ = 0, last_ = -1;
};

// Crossing points of a closed polygon (n corners) with the plane at position P; `v` holds the
// corners' position coordinates. Returns the number of points written (the first repeated
// when more than two were found); out must hold n + 1 points.
inline int PolygonCrossings(const double* const* corners, const double* v, int n, double P, double (*out)[3]) {
    int count = 0;
    for (int k = 0; k < n; ++k) {
        const int e = (k + 1) % n;
        const double va = v[k], vb = v[e];
        if ((va <= P && P < vb) || (vb <= P && P < va)) {
            const double t = (P - va) / (vb - va);
            const double* a = corners[k];
            const double* b = corners[e];
            for (int c = 0; c < 3; ++c) out[count][c] = a[c] + t * (b[c] - a[c]);
            ++count;
        }
    }
    if (count > 2) {
        for (int c = 0; c < 3; ++c) out[count][c] = out[0][c];
        ++count;
    }
    return count;
}

// Converts the crossing points to the section frame (c, s) and inserts the segments; with
// `reach` (abscissa from, to), those that keep clear of it are known to lie below the profile
// and are left out.
int InsertCrossingSegments(SectionProfile* profile, double (*pts)[3], int count, double c, double s, double P,
                           const double* reach = nullptr);

}  // namespace kernel

namespace kernel {

// The flat bottom of a tool at a point: in every section closer than f to p, a level segment
// of half-length sqrt(f^2 - d^2) at p's height (d the distance of the section to p).
int SliceVertexDisc(SectionSet* set, const double* p, double f);

}  // namespace kernel
