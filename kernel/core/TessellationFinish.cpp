// What is built on a surface's node grid: corner normals, trimming edges in 3D and cell
// classification, twist check and repair, steep marks, bounds and boundaries.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelVector.h"
#include "kernel/core/Tessellation.h"

namespace kernel {

namespace {

constexpr double kPi = 3.141592653589793;

inline void NodePoint(const TessNode& n, double p[3]) { p[0] = n.x, p[1] = n.y, p[2] = n.z; }
inline void NormalVec(const TessNormal& n, double p[3]) { p[0] = n.x, p[1] = n.y, p[2] = n.z; }
inline void SetNormal(TessNormal& n, const double p[3]) {
    n.x = p[0], n.y = p[1], n.z = p[2];
    n.undefined = 0;
}

// Normalised sum of the defined normals among `entries`; false when none or too short.
bool DefinedSum(TessNormal* const* entries, int count, double out[3]) {
    // Opposite normals can cancel out, for example on a sharp fold; the length test then reports
    // failure instead of returning a direction made of rounding noise.
    out[0] = out[1] = out[2] = 0;
    bool any = false;
    for (int k = 0; k < count; ++k)
        if (!entries[k]->undefined) {
            out[0] += entries[k]->x, out[1] += entries[k]->y, out[2] += entries[k]->z;
            any = true;
        }
    return any && KernelVec3Length(out) > 0.0001 && KernelVec3Normalize(out) == 0;
}

// Gives the undefined entries the mean direction of the defined ones and leaves those untouched.
// If no mean exists the entries stay undefined, so a later pass can still fill them from another
// group.
void FillUndefined(TessNormal* const* entries, int count) {
    bool anyUndefined = false;
    for (int k = 0; k < count; ++k) anyUndefined = anyUndefined || entries[k]->undefined;
    if (!anyUndefined) return;
    double sum[3];
    if (!DefinedSum(entries, count, sum)) return;
    for (int k = 0; k < count; ++k)
        if (entries[k]->undefined) SetNormal(*entries[k], sum);
}

// Needs a box prepared by ResetBox or one that already holds points.
void ExtendBox(double mn[3], double mx[3], const TessNode& n) {
    const double p[3] = {n.x, n.y, n.z};
    for (int k = 0; k < 3; ++k) mn[k] = std::min(mn[k], p[k]), mx[k] = std::max(mx[k], p[k]);
}

// Starts the box inside out, so that the first point sets both limits. A box that receives no
// point stays that way, and merging it into another by minimum and maximum changes nothing.
void ResetBox(double mn[3], double mx[3]) {
    for (int k = 0; k < 3; ++k) mn[k] = 1e300, mx[k] = -1e300;
}

}  // namespace

// Each node has four entries, one for each cell that meets there. Normal(0, i, j) belongs to cell
// (i, j), entry 1 to cell (i - 1, j), entry 2 to (i - 1, j - 1) and entry 3 to (i, j - 1). Seen
// from a cell, its corners in turn are therefore entry 0 at (i, j), 1 at (i + 1, j), 2 at (i + 1,
// j + 1) and 3 at (i, j + 1). CheckTwist, RepairTwist and MarkSteepCells rely on this layout.
int ComputeCornerNormals(SurfaceTessellation& t) {
    const int nU = t.nU, nV = t.nV;
    if (nU < 2 || nV < 2 || t.nodes.size() != size_t(nU) * size_t(nV)) return kKernelErrArgs;
    try {
        for (auto& g : t.normals) g.assign(t.nodes.size(), TessNormal{});
    } catch (const std::bad_alloc&) {
        return kKernelErrMemory;
    }
    // Entries start as undefined so that those without a cell, along the grid border, cannot pass
    // for real normals before they are copied below.
    for (auto& g : t.normals)
        for (auto& n : g) n.undefined = 1;
    auto P = [&](int i, int j, double p[3]) { NodePoint(t.Node(i, j), p); };
    bool anyUndefined = false;
    for (int i = 0; i + 1 < nU; ++i)
        for (int j = 0; j + 1 < nV; ++j) {
            double p00[3], p10[3], p11[3], p01[3], e[4][3];
            P(i, j, p00), P(i + 1, j, p10), P(i + 1, j + 1, p11), P(i, j + 1, p01);
            // The edges run round the cell, each starting where the one before ends; the wider
            // differences below keep the same directions, or the normals would flip.
            KernelVec3Sub(p10, p00, e[0]);
            KernelVec3Sub(p11, p10, e[1]);
            KernelVec3Sub(p01, p11, e[2]);
            KernelVec3Sub(p00, p01, e[3]);
            double a[3], b[3];
            // A vanishing edge borrows the wider difference across the neighbouring cells.
            if (KernelVec3Length(e[0]) <= 0.0001 && i >= 1 && i + 2 < nU) {
                P(i + 2, j, a), P(i - 1, j, b);
                KernelVec3Sub(a, b, e[0]);
            }
            if (KernelVec3Length(e[1]) <= 0.0001 && j >= 1 && j + 2 < nV) {
                P(i + 1, j + 2, a), P(i + 1, j - 1, b);
                KernelVec3Sub(a, b, e[1]);
            }
            if (KernelVec3Length(e[2]) <= 0.0001 && i >= 1 && i + 2 < nU) {
                P(i - 1, j + 1, a), P(i + 2, j + 1, b);
                KernelVec3Sub(a, b, e[2]);
            }
            if (KernelVec3Length(e[3]) <= 0.0001 && j >= 1 && j + 2 < nV) {
                P(i, j - 1, a), P(i, j + 2, b);
                KernelVec3Sub(a, b, e[3]);
            }
            // An edge still without direction becomes zero, which makes the cross products at both
            // of its ends fail the length test below.
            for (auto& v : e)
                if (KernelVec3Normalize(v) != 0) v[0] = v[1] = v[2] = 0;
            double c[4][3];
            // Arriving edge times leaving edge at each corner. The common turning sense makes all
            // four point along the u direction crossed with the v direction.
            KernelVec3Cross(e[3], e[0], c[0]);
            KernelVec3Cross(e[0], e[1], c[1]);
            KernelVec3Cross(e[1], e[2], c[2]);
            KernelVec3Cross(e[2], e[3], c[3]);
            bool valid[4];
            int validCount = 0, firstValid = -1;
            for (int k = 0; k < 4; ++k) {
                // Both edges have unit length or are zero, so this length is the sine of the
                // corner angle; it rejects missing edges and corners that are nearly straight.
                valid[k] = KernelVec3Length(c[k]) > 0.0001;
                if (valid[k]) {
                    ++validCount;
                    if (firstValid < 0) firstValid = k;
                }
            }
            TessNormal* corner[4] = {&t.Normal(0, i, j), &t.Normal(1, i + 1, j), &t.Normal(2, i + 1, j + 1),
                                     &t.Normal(3, i, j + 1)};
            if (validCount == 4) {
                for (int k = 0; k < 4; ++k) {
                    KernelVec3Normalize(c[k]);
                    SetNormal(*corner[k], c[k]);
                }
            } else if (validCount > 0) {
                // A partly collapsed cell, such as a triangle at a pole, uses one normal for all
                // four corners, even those that had a valid one of their own.
                KernelVec3Normalize(c[firstValid]);
                for (int k = 0; k < 4; ++k) SetNormal(*corner[k], c[firstValid]);
            } else {
                for (int k = 0; k < 4; ++k) corner[k]->undefined = 1;
                anyUndefined = true;
            }
        }
    // The first pass fills an inner node from the other cells that meet there, which follows the
    // surface best. The second fills what is left from the other corners of the same cell and can
    // already use results of the first. A group without any defined normal stays undefined.
    if (anyUndefined) {
        for (int i = 1; i + 1 < nU; ++i)
            for (int j = 1; j + 1 < nV; ++j) {
                TessNormal* e[4] = {&t.Normal(0, i, j), &t.Normal(1, i, j), &t.Normal(2, i, j), &t.Normal(3, i, j)};
                FillUndefined(e, 4);
            }
        for (int i = 0; i + 1 < nU; ++i)
            for (int j = 0; j + 1 < nV; ++j) {
                TessNormal* e[4] = {&t.Normal(0, i, j), &t.Normal(1, i + 1, j), &t.Normal(2, i + 1, j + 1),
                                    &t.Normal(3, i, j + 1)};
                FillUndefined(e, 4);
            }
    }
    // Entries of cells outside the grid copy their partner at the same node.
    for (int i = 0; i < nU; ++i) {
        // Along v = first, entries 2 and 3 belong to cells below the grid and take the values of
        // the cells above the line; the last v line mirrors this.
        t.Normal(2, i, 0) = t.Normal(1, i, 0);
        t.Normal(3, i, 0) = t.Normal(0, i, 0);
        t.Normal(0, i, nV - 1) = t.Normal(3, i, nV - 1);
        t.Normal(1, i, nV - 1) = t.Normal(2, i, nV - 1);
    }
    for (int j = 0; j < nV; ++j) {
        // This must run after the loop over i, because a grid corner has just one real entry. At
        // (0, 0) that is entry 0: the first loop copies it to 3, and here 1 takes 0 and 2 takes 3.
        // In the reverse order, entry 2 would be left with an undefined value.
        t.Normal(1, 0, j) = t.Normal(0, 0, j);
        t.Normal(2, 0, j) = t.Normal(3, 0, j);
        t.Normal(0, nU - 1, j) = t.Normal(1, nU - 1, j);
        t.Normal(3, nU - 1, j) = t.Normal(2, nU - 1, j);
    }
    bool up = false, down = false;
    for (const auto& g : t.normals)
        for (const auto& n : g) {
            if (n.undefined) continue;
            if (n.z > 0) up = true;
            if (n.z < 0) down = true;
        }
    // 1 when no defined normal points down, -1 when some do and none points up, 0 when both occur.
    // Normals that are all level, or all undefined, give 1.
    t.orientation = !down ? 1 : (!up ? -1 : 0);
    return 0;
}

int CrossGridLines(const double a0[2], const double b0[2], const SurfaceTessellation& t, std::vector<double>& out,
                   bool addEnd) {
    if (t.u.count < 2 || t.v.count < 2) return kKernelErrArgs;
    const double* U = t.u.values.data();
    const double* V = t.v.values.data();
    const int nU = t.u.count, nV = t.v.count;
    const double u0 = U[0], u1 = U[nU - 1], v0 = V[0], v1 = V[nV - 1];
    // Points outside the grid are pulled onto its border, since there is no cell to map them into.
    double a[2] = {std::clamp(a0[0], u0, u1), std::clamp(a0[1], v0, v1)};
    double b[2] = {std::clamp(b0[0], u0, u1), std::clamp(b0[1], v0, v1)};
    if (a[0] == b[0] && a[1] == b[1]) {
        // A segment without length adds nothing unless it closes the edge; otherwise its point
        // comes back as the start of the next segment.
        if (addEnd) out.push_back(b[0]), out.push_back(b[1]);
        return 0;
    }
    // A segment lying exactly on a grid line is moved off it, towards the inside of the grid.
    auto offLine = [](double& p, double& q, const double* L, int n) {
        // Exact comparison is enough, because clamping copies the border values themselves. A
        // segment that lay wholly outside one side lands on the border line and is then moved
        // 0.0001 inwards.
        if (p != q) return;
        for (int k = 0; k < n; ++k)
            if (p == L[k]) {
                const double d = k == n - 1 ? -0.0001 : 0.0001;
                p += d, q += d;
                return;
            }
    };
    offLine(a[0], b[0], U, nU);
    offLine(a[1], b[1], V, nV);
    out.push_back(a[0]);
    out.push_back(a[1]);
    const double du = b[0] - a[0], dv = b[1] - a[1];
    // Grid lines strictly between the ends, in order along the segment in each direction.
    auto linesBetween = [](double p, double q, const double* L, int n, std::vector<double>& vals) {
        const double lo = std::min(p, q), hi = std::max(p, q);
        // The pair of bounds leaves out lines passing through either end, as the ends are added
        // separately. A falling segment gets the lines in reverse, to match its direction.
        const double* first = std::upper_bound(L, L + n, lo);
        const double* last = std::lower_bound(L, L + n, hi);
        for (const double* x = first; x < last; ++x) vals.push_back(*x);
        if (q < p) std::reverse(vals.begin(), vals.end());
    };
    std::vector<double> lu, lv;
    if (du != 0) linesBetween(a[0], b[0], U, nU, lu);
    if (dv != 0) linesBetween(a[1], b[1], V, nV, lv);
    size_t iu = 0, iv = 0;
    // Merges the two sorted lists by position along the segment. From (0.5, 0.5) to (2.5, 1.5)
    // with lines at whole numbers the crossings are u = 1 at 0.25, v = 1 at 0.5 and u = 2 at 0.75,
    // which gives (1, 0.75), (1.5, 1) and (2, 1.25).
    while (iu < lu.size() || iv < lv.size()) {
        bool takeU;
        if (iu >= lu.size()) takeU = false;
        else if (iv >= lv.size()) takeU = true;
        else {
            // Parameter along the segment: (lu - a.u) / du against (lv - a.v) / dv, compared by
            // cross-multiplication with positive denominators.
            const double nu = (lu[iu] - a[0]) * (du < 0 ? -1 : 1), dnu = std::fabs(du);
            const double nv = (lv[iv] - a[1]) * (dv < 0 ? -1 : 1), dnv = std::fabs(dv);
            // On a tie the u line goes first and the v line adds nearly the same point again;
            // SimplifyEdge3D can drop such a repeat later.
            takeU = nu * dnv <= nv * dnu;
        }
        if (takeU) {
            // The crossed coordinate is copied from the grid list and just the other one is
            // computed, so MapToGrid finds the point exactly on the cell border.
            const double x = lu[iu++];
            out.push_back(x);
            out.push_back(a[1] + dv * (x - a[0]) / du);
        } else {
            const double y = lv[iv++];
            out.push_back(a[0] + du * (y - a[1]) / dv);
            out.push_back(y);
        }
    }
    if (addEnd) out.push_back(b[0]), out.push_back(b[1]);
    return 0;
}

// Uses the final node grid, so it must follow BuildTessellationGrid. Together with the grid
// crossings this puts the trimming edge on the tessellated cells and not on the true surface.
int MapToGrid(const std::vector<double>& uv, TrimEdge3D& edge, const SurfaceTessellation& t) {
    const size_t n = uv.size() / 2;
    if (AllocTrimPoints3D(edge, int(n)) < 0) return kKernelErrMemory;
    const double* U = t.u.values.data();
    const double* V = t.v.values.data();
    for (size_t p = 0; p < n; ++p) {
        const double u = uv[2 * p], v = uv[2 * p + 1];
        // First cell whose upper parameter is not below the point.
        int i = int(std::lower_bound(U + 1, U + t.nU, u) - U) - 1;
        int j = int(std::lower_bound(V + 1, V + t.nV, v) - V) - 1;
        i = std::clamp(i, 0, t.nU - 2);
        j = std::clamp(j, 0, t.nV - 2);
        // A cell without width would divide by zero and uses its lower side instead.
        const double su = U[i + 1] > U[i] ? std::clamp((u - U[i]) / (U[i + 1] - U[i]), 0.0, 1.0) : 0.0;
        const double sv = V[j + 1] > V[j] ? std::clamp((v - V[j]) / (V[j + 1] - V[j]), 0.0, 1.0) : 0.0;
        const TessNode &a = t.Node(i, j), &b = t.Node(i + 1, j), &c = t.Node(i + 1, j + 1), &d = t.Node(i, j + 1);
        // The four weights add up to 1. For su = 0.25 and sv = 0.5 they are 0.375, 0.125, 0.125
        // and 0.375 in the order written.
        const double w00 = (1 - su) * (1 - sv), w10 = su * (1 - sv), w11 = su * sv, w01 = (1 - su) * sv;
        TessNode& q = edge.points[p];
        q.x = w00 * a.x + w10 * b.x + w11 * c.x + w01 * d.x;
        q.y = w00 * a.y + w10 * b.y + w11 * c.y + w01 * d.y;
        q.z = w00 * a.z + w10 * b.z + w11 * c.z + w01 * d.z;
    }
    return 0;
}

// Greedy thinning from one kept point to the next. With tolerance 0.03, the points (0,0) (1,0)
// (2,0) (2,1) keep the first, the third and the last: the second lies on the line through its
// neighbours, while the fourth is 1 away from it. The first and last points are kept in every
// case, so neighbouring edges still meet.
void SimplifyEdge3D(TrimEdge3D& edge, double tol) {
    const int n = edge.pointCount;
    if (n <= 2) return;
    auto pt = [&](int k, double p[3]) { NodePoint(edge.points[size_t(k)], p); };
    std::vector<TessNode> kept;
    kept.push_back(edge.points[0]);
    int a = 0;
    while (a < n - 1) {
        double A[3], B[3], C[3];
        pt(a, A);
        // The first point more than 0.0001 away gives the direction of the line; closer ones are
        // too near for a reliable direction, and their distance would later be a divisor.
        int b = a + 1;
        for (; b < n; ++b) {
            pt(b, B);
            if (KernelVec3Distance(A, B) > 0.0001) break;
        }
        if (b >= n) break;
        double ab[3];
        KernelVec3Sub(B, A, ab);
        const double lab = KernelVec3Length(ab);
        int c = b + 1;
        for (; c < n; ++c) {
            pt(c, C);
            double ac[3], x[3];
            KernelVec3Sub(C, A, ac);
            KernelVec3Cross(ab, ac, x);
            // Length of the cross product over the length of ab is the distance of C from the line
            // through A and B.
            if (KernelVec3Length(x) / lab > tol / 3) break;
        }
        // The last point before the one that strayed is kept. It is b or later, so each round
        // moves forward and the loop ends.
        const int next = c >= n ? n - 1 : c - 1;
        if (next == n - 1) break;
        kept.push_back(edge.points[size_t(next)]);
        a = next;
    }
    kept.push_back(edge.points[size_t(n) - 1]);
    edge.points.swap(kept);
    edge.pointCount = int32_t(edge.points.size());
}

// Turns the trimming curves from parameter space into 3D: each segment is split at the grid lines,
// mapped into the grid and thinned. The result copies the structure of loops and edges, so index
// l, e in `t.loops` matches the same loop and edge in `trim`.
int BuildTrimEdges3D(SurfaceTessellation& t, const TrimLoops& trim) {
    try {
        if (AllocTrimLoops3D(t, trim.loopCount) < 0) return kKernelErrMemory;
        std::vector<double> uv;
        for (int l = 0; l < trim.loopCount && size_t(l) < trim.loops.size(); ++l) {
            const TrimLoop& loop = trim.loops[size_t(l)];
            TrimLoop3D& loop3 = t.loops[size_t(l)];
            // The stored count and the real size of the array may differ; the smaller one keeps
            // the access inside the array.
            const int edges = std::min<int>(loop.edgeCount, int(loop.edges.size()));
            if (AllocTrimEdges3D(loop3, edges) < 0) return kKernelErrMemory;
            for (int e = 0; e < edges; ++e) {
                const TrimEdge& edge = loop.edges[size_t(e)];
                const int n = std::min<int>(edge.pointCount, int(edge.points.size() / 2));
                uv.clear();
                // A single point has no segment, so CrossGridLines never sees it and the clamping
                // to the grid range is done here.
                if (n == 1) {
                    uv.push_back(edge.points[0]), uv.push_back(edge.points[1]);
                    uv[0] = std::clamp(uv[0], t.u.values[0], t.u.values[size_t(t.u.count) - 1]);
                    uv[1] = std::clamp(uv[1], t.v.values[0], t.v.values[size_t(t.v.count) - 1]);
                }
                // Just the last segment adds its end; every other end is the start of the
                // following segment and would appear twice.
                for (int k = 0; k + 1 < n; ++k) {
                    int rc = CrossGridLines(&edge.points[2 * size_t(k)], &edge.points[2 * size_t(k) + 2], t, uv,
                                            k + 2 == n);
                    if (rc < 0) return rc;
                }
                int rc = MapToGrid(uv, loop3.edges[size_t(e)], t);
                if (rc < 0) return rc;
                // The thinning tolerance is a third of the chord tolerance, so thinning uses up
                // only part of it.
                SimplifyEdge3D(loop3.edges[size_t(e)], t.chordTol);
            }
        }
    } catch (const std::bad_alloc&) {
        return kKernelErrMemory;
    }
    return 0;
}

namespace {

// Visits every segment of the trimming loops.
template <class F>
void ForEachTrimSegment(const TrimLoops& trim, F f) {
    // All loops are visited as one set, so holes and outer borders are counted together in the
    // parity test of LineStatus.
    for (const TrimLoop& loop : trim.loops)
        for (const TrimEdge& edge : loop.edges) {
            const int n = std::min<int>(edge.pointCount, int(edge.points.size() / 2));
            for (int k = 0; k + 1 < n; ++k) f(&edge.points[2 * size_t(k)], &edge.points[2 * size_t(k) + 2]);
        }
}

// Status of the cells along one grid line: crossings of the line `axis` = x (0: u line, the
// crossings are v values; 1: v line, the crossings are u values).
void LineStatus(const TrimLoops& trim, int axis, double x, const double* L, int n, std::vector<double>& cross,
                std::vector<int16_t>& status) {
    cross.clear();
    const int other = 1 - axis;
    ForEachTrimSegment(trim, [&](const double* p, const double* q) {
        const double a = p[axis], b = q[axis];
        // Half-open on purpose: a vertex lying on the line is counted once when the curve passes
        // through, and either twice or not at all when it merely touches. Segments along the line
        // have a == b and are left out, which also keeps the division below valid.
        if ((a <= x && x < b) || (b <= x && x < a)) {
            const double s = (x - a) / (b - a);
            cross.push_back(p[other] + s * (q[other] - p[other]));
        }
    });
    // A sentinel beyond the parameter values, so that the search below finds an entry even after
    // the last real crossing.
    cross.push_back(1e10);
    std::sort(cross.begin(), cross.end());
    status.assign(size_t(n) - 1, 0);
    for (int j = 0; j + 1 < n; ++j) {
        const double lo = L[j] + 0.0001;
        const size_t c = size_t(std::lower_bound(cross.begin(), cross.end(), lo) - cross.begin());
        const double f = cross[c];
        status[size_t(j)] = f < L[j + 1] - 0.0001 ? 2 : int16_t(c % 2);
    }
}

}  // namespace

// Sets each cell mark to 0 outside, 1 inside or 2 cut by a trimming curve. The u lines give a
// first value and the v lines then confirm it or turn it into 2. The mark is stored in the node at
// the cell's lower corner, so nodes on the last row and column keep 0.
int ClassifyTrimmedCells(SurfaceTessellation& t, const TrimLoops& trim) {
    const int nU = t.nU, nV = t.nV;
    if (nU < 2 || nV < 2 || t.nodes.size() != size_t(nU) * size_t(nV)) return kKernelErrArgs;
    const double* U = t.u.values.data();
    const double* V = t.v.values.data();
    // Has to come first, because the marks set below are kept from then on. Such a small loop may
    // cross no grid line and would otherwise go unnoticed.
    for (auto& n : t.nodes) n.cell = 0;
    // A loop smaller than one cell marks the cell that holds it.
    for (const TrimLoop& loop : trim.loops)
        for (int i = 0; i + 1 < nU; ++i)
            for (int j = 0; j + 1 < nV; ++j)
                if (U[i] <= loop.umin && loop.umax <= U[i + 1] && V[j] <= loop.vmin && loop.vmax <= V[j + 1])
                    t.Node(i, j).cell = 2;
    try {
        std::vector<double> cross;
        std::vector<int16_t> status;
        for (int k = 0; k + 1 < nU; ++k) {
            LineStatus(trim, 0, U[k], V, nV, cross, status);
            for (int row : {k - 1, k}) {
                if (row < 0 || (k == 0 && row != 0)) continue;
                for (int j = 0; j + 1 < nV; ++j) {
                    TessNode& c = t.Node(row, j);
                    // A cut cell stays cut; otherwise the later of the two lines bordering the row
                    // replaces the value from the earlier one.
                    if (c.cell != 2) c.cell = status[size_t(j)];
                }
            }
        }
        for (int m = 0; m + 1 < nV; ++m) {
            LineStatus(trim, 1, V[m], U, nU, cross, status);
            for (int col : {m - 1, m}) {
                if (col < 0) continue;
                for (int i = 0; i + 1 < nU; ++i) {
                    TessNode& c = t.Node(i, col);
                    // Any disagreement between a v line and the value found so far means that a
                    // curve passes through the cell. A cell that is already 2 stays 2 either way.
                    if (c.cell != status[size_t(i)]) c.cell = 2;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return kKernelErrMemory;
    }
    return 0;
}

namespace {

double DotEntries(const TessNormal& a, const TessNormal& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The upper limit leaves room for rounding in the product of two unit vectors. A NaN fails both
// comparisons and so counts as outside.
bool Within(double d, double c) { return d >= c && d <= 1.0001; }

}  // namespace

// Returns -1 at the first pair of normals that differ by more than the angle, otherwise 0. The
// comparison uses cosines, so a smaller product means a larger angle: 30 degrees gives a limit of
// about 0.866.
int CheckTwist(const SurfaceTessellation& t, double maxAngleDeg) {
    const double c = std::cos(maxAngleDeg * kPi / 180);
    const int nU = t.nU, nV = t.nV;
    for (int i = 0; i + 1 < nU; ++i)
        for (int j = 0; j + 1 < nV; ++j) {
            const TessNormal &c0 = t.Normal(0, i, j), &c1 = t.Normal(1, i + 1, j), &c2 = t.Normal(2, i + 1, j + 1),
                             &c3 = t.Normal(3, i, j + 1);
            // Twist within the cell: the normals at both ends of each of its four sides.
            if (!Within(DotEntries(c0, c1), c) || !Within(DotEntries(c3, c2), c) || !Within(DotEntries(c0, c3), c) ||
                !Within(DotEntries(c1, c2), c))
                return -1;
            // Fold towards the next cell in u: both entries sit at the same node, one from each
            // cell. The last row has no such neighbour. The block below does the same in v.
            if (i < nU - 2) {
                if (!Within(DotEntries(t.Normal(1, i + 1, j), t.Normal(0, i + 1, j)), c)) return -1;
                if (!Within(DotEntries(t.Normal(2, i + 1, j + 1), t.Normal(3, i + 1, j + 1)), c)) return -1;
            }
            if (j < nV - 2) {
                if (!Within(DotEntries(t.Normal(3, i, j + 1), t.Normal(0, i, j + 1)), c)) return -1;
                if (!Within(DotEntries(t.Normal(2, i + 1, j + 1), t.Normal(1, i + 1, j + 1)), c)) return -1;
            }
        }
    return 0;
}

// Evens out the folds between neighbouring cells that CheckTwist looks for; twist within a single
// cell is not changed directly. Normals are altered in place while scanning, so later pairs see
// earlier repairs, and changing the scan order changes the result.
void RepairTwist(SurfaceTessellation& t, double maxAngleDeg) {
    const double c = std::cos(maxAngleDeg * kPi / 180);
    const int nU = t.nU, nV = t.nV;
    auto dist = [&](int i1, int j1, int i2, int j2) {
        double a[3], b[3];
        NodePoint(t.Node(i1, j1), a);
        NodePoint(t.Node(i2, j2), b);
        return KernelVec3Distance(a, b);
    };
    auto copyXYZ = [](TessNormal& dst, const TessNormal& src) { dst.x = src.x, dst.y = src.y, dst.z = src.z; };
    // At node (a, b): entries g1 (first cell) and g2 (second cell); the first cell's edge runs
    // from (pa, pb) to the node, the second's from the node to (qa, qb).
    auto repair = [&](int a, int b, int g1, int g2, int pa, int pb, int qa, int qb) {
        TessNormal& n1 = t.Normal(g1, a, b);
        TessNormal& n2 = t.Normal(g2, a, b);
        if (Within(DotEntries(n1, n2), c)) return;
        // The cell with the longer edge passes its normal to the other, so the change falls on the
        // smaller cell. With equal lengths the second cell wins.
        if (dist(pa, pb, a, b) > dist(a, b, qa, qb)) copyXYZ(n2, n1);
        else copyXYZ(n1, n2);
    };
    for (int i = 0; i + 1 < nU; ++i)
        for (int j = 0; j + 1 < nV; ++j) {
            // Entries 1 and 0, then 2 and 3, are the two sides of the shared border in u; the
            // edges compared run from i to i + 1 and from i + 1 to i + 2.
            if (i < nU - 2) {
                repair(i + 1, j, 1, 0, i, j, i + 2, j);
                repair(i + 1, j + 1, 2, 3, i, j + 1, i + 2, j + 1);
            }
            if (j < nV - 2) {
                repair(i, j + 1, 3, 0, i, j, i, j + 2);
                repair(i + 1, j + 1, 2, 1, i + 1, j, i + 1, j + 2);
            }
        }
}

// Marks a cell when at least one corner normal lies within crossAngleDeg of the chosen direction,
// in either sense because of the absolute value. At 60 degrees the limit is 0.5, so with code 0 a
// normal with y = 0.6 marks the cell. The normals must be final before this runs.
void MarkSteepCells(SurfaceTessellation& t, int code, double angleDeg, double crossAngleDeg) {
    const double limit = std::cos(crossAngleDeg * kPi / 180);
    const double cb = std::cos(angleDeg * kPi / 180), sb = std::sin(angleDeg * kPi / 180);
    for (int i = 0; i + 1 < t.nU; ++i)
        for (int j = 0; j + 1 < t.nV; ++j) {
            TessNode& cell = t.Node(i, j);
            cell.steep = 0;
            const TessNormal* corner[4] = {&t.Normal(0, i, j), &t.Normal(1, i + 1, j), &t.Normal(2, i + 1, j + 1),
                                           &t.Normal(3, i, j + 1)};
            for (const TessNormal* n : corner) {
                double m;
                switch (code) {
                case 0: m = std::fabs(n->y); break;
                case 1: m = std::fabs(n->x); break;
                case 2: m = std::fabs(n->z); break;
                // A direction turned in the xy plane: at 0 degrees the measure equals code 0, at
                // 90 degrees it equals code 1.
                case 3: m = std::fabs(cb * n->y - sb * n->x); break;
                default: m = -1; break;  // no defined measure: unmarked
                }
                // The code test is needed besides the limit: with a crossing angle of 180 degrees
                // the limit is -1, which the default measure would reach.
                if (m >= limit && code >= 0 && code <= 3) {
                    cell.steep = 1;
                    break;
                }
            }
        }
}

// Last step, as it copies nodes and normals as they are at this moment; later changes to the grid
// do not reach the copies. An untrimmed surface gets its four sides and corners, while a trimmed
// one gets the boxes of its loops and edges and leaves the sides and corners untouched.
int FinishTessellation(SurfaceTessellation& t) {
    const int nU = t.nU, nV = t.nV;
    if (nU < 2 || nV < 2 || t.nodes.size() != size_t(nU) * size_t(nV)) return kKernelErrArgs;
    ResetBox(t.min, t.max);
    for (const TessNode& n : t.nodes) ExtendBox(t.min, t.max, n);
    if (t.loopCount > 0) {
        for (TrimLoop3D& loop : t.loops) {
            ResetBox(loop.min, loop.max);
            for (TrimEdge3D& e : loop.edges) {
                ResetBox(e.min, e.max);
                for (const TessNode& p : e.points) ExtendBox(e.min, e.max, p);
                for (int k = 0; k < 3; ++k)
                    loop.min[k] = std::min(loop.min[k], e.min[k]), loop.max[k] = std::max(loop.max[k], e.max[k]);
            }
        }
        return 0;
    }
    // Normals are optional here. Reading them needs arrays of the same size as the nodes, so
    // otherwise the copies keep default entries.
    bool haveNormals = true;
    for (const auto& g : t.normals) haveNormals = haveNormals && g.size() == t.nodes.size();
    try {
        // The sides run round the grid in one sense: v first, u last, v last backwards, u first
        // backwards. Each one ends at the node where the next begins, so grid corners appear in
        // two sides.
        for (int s = 0; s < 4; ++s) {
            TessSide& side = t.sides[s];
            const int count = (s % 2 == 0) ? nU : nV;
            side.pointCount = count;
            side.points.assign(size_t(count), TessNode{});
            for (auto& g : side.normals) g.assign(size_t(count), TessNormal{});
            ResetBox(side.min, side.max);
            for (int k = 0; k < count; ++k) {
                int i, j;
                switch (s) {
                case 0: i = k, j = 0; break;
                case 1: i = nU - 1, j = k; break;
                case 2: i = nU - 1 - k, j = nV - 1; break;
                default: i = 0, j = nV - 1 - k; break;
                }
                side.points[size_t(k)] = t.Node(i, j);
                ExtendBox(side.min, side.max, t.Node(i, j));
                // Shifting the entry by the side number gives the slots the same meaning on every
                // side: slot 0 is the inner cell ahead in the walking direction and slot 1 the
                // inner cell behind. On side 1 these are entries 1 and 2 of the node.
                if (haveNormals)
                    for (int p = 0; p < 4; ++p) side.normals[p][size_t(k)] = t.Normal((p + s) % 4, i, j);
            }
        }
    } catch (const std::bad_alloc&) {
        return kKernelErrMemory;
    }
    // For each grid corner: the node before it, the corner itself and the node after it, in the
    // same sense as the sides. The indices need at least two nodes each way, which the check at
    // the top ensures.
    const int cornerNodes[4][3][2] = {
        {{0, 1}, {0, 0}, {1, 0}},
        {{nU - 2, 0}, {nU - 1, 0}, {nU - 1, 1}},
        {{nU - 1, nV - 2}, {nU - 1, nV - 1}, {nU - 2, nV - 1}},
        {{1, nV - 1}, {0, nV - 1}, {0, nV - 2}},
    };
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) {
            const int i = cornerNodes[c][k][0], j = cornerNodes[c][k][1];
            t.corners[c].points[k] = t.Node(i, j);
            for (int g = 0; g < 4; ++g) t.corners[c].normals[k][g] = haveNormals ? t.Normal(g, i, j) : TessNormal{};
        }
    return 0;
}

}  // namespace kernel
