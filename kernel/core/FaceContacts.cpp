/*
 * Turns a tessellated surface into tool contacts: every usable node is moved out along its normal
 * by the tool's shape, and the quads of that offset grid are cut with the section planes.
 * SliceGridSurface drives this for one side of the surface or both, and the resulting segments go
 * into the envelope of each section. Cells crossed by a trimming loop have their segments clipped
 * in parameter space first. The offset grid, its dimensions and the crossing values live in the
 * current section pass, and the attributes in the contact prototype, so a grid must be built
 * before it is sliced and sliced before the next one replaces it.
 */
#include "kernel/core/FaceContacts.h"

#include <algorithm>
#include <cmath>

#include "kernel/core/ContactGrid.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"

namespace kernel {

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;
// Used alike for lengths in space and for distances in surface parameters.
constexpr double kEps = 0.0001;

// The first three cut with the one rotation shared by the whole set and differ only in the
// attributes they give; PerSection uses each section's own angle and leaves the attributes at
// zero.
enum class FaceSlicer { Marked, Plain, Sloped, PerSection };

// A grid is read only when its arrays hold what its counts say.
bool GridIsUsable(const SurfaceTessellation* g) {
    // Two nodes in each direction make one cell, the least that can be sliced. Testing this first
    // also keeps negative counts out of the size_t product below.
    if (!g || g->nU < 2 || g->nV < 2) return false;
    const size_t n = size_t(g->nU) * size_t(g->nV);
    if (g->nodes.size() != n) return false;
    for (const auto& a : g->normals)
        if (a.size() != n) return false;
    return g->u.values.size() >= size_t(g->nU) && g->v.values.size() >= size_t(g->nV);
}

// A trim record without loops counts as untrimmed, so the whole surface is kept.
bool IsTrimmed(const SurfaceContactInput& in) { return in.trim && in.trim->loopCount > 0; }

// The quad being sliced: its cell in the surface grid and its parity in the offset grid.
struct QuadCell {
    int32_t row = 0, column = 0;
    // Bit 0 is set for an odd offset row, bit 1 for an odd offset column. Always 0 for a ball,
    // whose offset quads match the surface cells one to one.
    int parity = 0;
};

// The offset grid quad's cell, for the trim clipping of the public entry points, which
// receive it through the contact prototype.
QuadCell PrototypeCell(int parity) {
    const ProfilePoint& proto = ContactPrototype();
    QuadCell c;
    // The walk stores the index as int16_t; reading it back unsigned recovers rows up to 65535.
    // Row 40000 is stored as -25536 and comes back as 40000.
    c.row = uint16_t(proto.facetRow);
    c.column = uint16_t(proto.facetColumn);
    c.parity = parity;
    return c;
}

// Finds the surface parameters of a point on an edge of an offset quad by carrying its relative
// position along that edge over to the parameters of the edge's ends. quadCorner must point into
// the current contact grid, because the other three corners are reached from it by the grid's
// column count.
void CellEdgeParameterAt(const double* point, const double* quadCorner, int edge, const QuadCell& cell,
                         const SurfaceTessellation& g, double* uv) {
    uv[0] = uv[1] = 0;
    // Clamped to the last cell, so that I + 1 and J + 1 stay inside the parameter arrays.
    const int32_t I = std::clamp(cell.row, 0, g.nU - 2), J = std::clamp(cell.column, 0, g.nV - 2);
    const double* U = g.u.values.data();
    const double* V = g.v.values.data();
    const double U1 = U[I + 1], V1 = V[J + 1];
    // In a torus grid an odd row or column spans the gap between two neighbouring cells, where
    // both sides stem from the same surface nodes. Its parameter range there has zero width: with
    // parity 1, U0 and U1 are both U[I + 1].
    const double U0 = (cell.parity == 0 || cell.parity == 2) ? U[I] : U[I + 1];
    const double V0 = (cell.parity == 0 || cell.parity == 1) ? V[J] : V[J + 1];
    const double params[4][2] = {{U0, V0}, {U1, V0}, {U1, V1}, {U0, V1}};
    const size_t cols = size_t(CurrentSectionPass().gridColumns);
    // Same corner order as the quads in WalkOffsetGrid, so the edge numbers from QuadCrossings
    // fit.
    const double* corners[4] = {quadCorner, quadCorner + cols * 3, quadCorner + cols * 3 + 3, quadCorner + 3};
    edge &= 3;
    const int e = (edge + 1) % 4;
    const double* S = corners[edge];
    const double* E = corners[e];
    const double D[3] = {E[0] - S[0], E[1] - S[1], E[2] - S[2]};
    // Measuring along the edge's longest coordinate keeps the divisor as large as possible. An
    // edge from x = 10 to 14 with the point at x = 11 gives t = 0.25, and u running from 0 to 2
    // becomes 0.5.
    int axis = 0;
    if (std::fabs(D[1]) > std::fabs(D[axis])) axis = 1;
    if (std::fabs(D[2]) > std::fabs(D[axis])) axis = 2;
    // The edge has shrunk to a point, so no position along it can be told; the middle of its
    // parameters stands for all of it.
    if (!(std::fabs(D[axis]) > kEps)) {
        uv[0] = (params[edge][0] + params[e][0]) / 2;
        uv[1] = (params[edge][1] + params[e][1]) / 2;
        return;
    }
    const double t = (point[axis] - S[axis]) / D[axis];
    uv[0] = params[edge][0] + t * (params[e][0] - params[edge][0]);
    uv[1] = params[edge][1] + t * (params[e][1] - params[edge][1]);
}

// Appends a crossing parameter to the pass's value buffer, growing it when the element's
// trimming point count undersized it.
int PushValue(SectionPassState& ps, int32_t& count, double value) {
    // The vector's size serves as capacity, while count tells how many entries belong to the
    // current segment. It grows to 64 entries at least, then by doubling.
    if (size_t(count) >= ps.values.size()) {
        try {
            ps.values.resize(std::max<size_t>(64, ps.values.size() * 2));
        } catch (...) {
            return SetKernelError(kKernelErrMemory);
        }
    }
    ps.values[size_t(count++)] = value;
    return 0;
}

// Takes points already in the section frame: abscissa, position, height. The local copies let
// ClipSegmentToTrimAt use its end points again for a later interval.
int InsertFramed(SectionProfile* profile, const double* a, const double* b) {
    double A[3] = {a[0], a[1], a[2]};
    double B[3] = {b[0], b[1], b[2]};
    return InsertEnvelopeSegment(profile, A, B, ContactPrototype());
}

// Inserts the parts of segment a-b that lie inside the trimming loops. The line through both ends
// in parameter space is cut with every loop, the crossings are sorted along it, and each pair of
// them, first with second, third with fourth, bounds a stretch inside. Holes therefore need no
// special case, and the direction of a loop does not matter.
int ClipSegmentToTrimAt(SectionProfile* profile, const double* a, const double* b, const double* quadCorner, int edgeA,
                        int edgeB, const QuadCell& cell, const SurfaceContactInput& in) {
    if (!profile || !IsTrimmed(in) || !GridIsUsable(in.grid)) return 0;
    const SurfaceTessellation& g = *in.grid;
    double pa[2], pb[2];
    CellEdgeParameterAt(a, quadCorner, edgeA, cell, g, pa);
    CellEdgeParameterAt(b, quadCorner, edgeB, cell, g, pb);
    double du = pb[0] - pa[0], dv = pb[1] - pa[1];
    const double len = std::hypot(du, dv);
    // Both ends share one parameter point, as can happen in a gap quad. Any direction then serves
    // to tell inside from outside, and the segment is kept or dropped as a whole.
    if (len < kEps || !std::isfinite(len)) {
        du = 1;
        dv = 0;
    } else {
        du /= len;
        dv /= len;
    }
    SectionPassState& ps = CurrentSectionPass();
    int32_t count = 0;
    const TrimLoops& trim = *in.trim;
    // Each declared count is limited to what its array holds, and a negative one counts as zero.
    const size_t loops = std::min(size_t(std::max(trim.loopCount, 0)), trim.loops.size());
    for (size_t L = 0; L < loops; ++L) {
        const TrimLoop& loop = trim.loops[L];
        const size_t curves = std::min(size_t(std::max(loop.edgeCount, 0)), loop.edges.size());
        for (size_t c = 0; c < curves; ++c) {
            const TrimEdge& curve = loop.edges[c];
            const size_t n = std::min(size_t(std::max(curve.pointCount, 0)), curve.points.size() / 2);
            for (size_t k = 0; k + 1 < n; ++k) {
                const double* p = &curve.points[2 * k];
                const double* q = p + 2;
                // Signed distances of the two trimming points from the segment's line; the
                // direction has unit length.
                const double sa = (p[1] - pa[1]) * du - (p[0] - pa[0]) * dv;
                const double sb = (q[1] - pa[1]) * du - (q[0] - pa[0]) * dv;
                // Zero belongs to the negative side, so a loop passing through the line at one of
                // its points is counted once: distances 2, 0, -1 give one crossing. A loop that
                // only touches gives none or two equal ones, which keeps the pairing intact.
                if (!((sa > 0 && sb <= 0) || (sa <= 0 && sb > 0))) continue;
                // The signs differ, so the divisor cannot be zero. Distances 3 and -1 put the
                // crossing at 0.75 of the way from p to q.
                const double gq = sa / (sa - sb);
                const double cu = p[0] + gq * (q[0] - p[0]), cv = p[1] + gq * (q[1] - p[1]);
                const double t = cu * du + cv * dv;
                if (!std::isfinite(t)) continue;
                int rc = PushValue(ps, count, t);
                if (rc < 0) return rc;
            }
        }
    }
    // The line misses every loop, so the segment lies outside and nothing is inserted.
    if (count == 0) return 0;
    double* w = ps.values.data();
    std::sort(w, w + count);
    // Measured like the crossings, as projections on the direction, so they compare directly.
    // Since the direction runs from a to b, tA does not exceed tB except by rounding, and the
    // cases below rely on that.
    const double tA = pa[0] * du + pa[1] * dv, tB = pb[0] * du + pb[1] * dv;
    const double c = std::cos(profile->angle * kDeg), s = std::sin(profile->angle * kDeg);
    const double P = profile->position;
    auto frame = [&](const double* x, double* out) {
        out[0] = c * x[0] + s * x[1];
        out[1] = P;
        out[2] = x[2];
    };
    auto at = [&](double t, double* out) {
        double x[3];
        InterpolateAtParameter(t, x, tA, tB, a, b);
        frame(x, out);
    };
    double A[3], B[3];
    frame(a, A);
    frame(b, B);
    // With tA = 1, tB = 6 and crossings 0, 2, 4, 8, the first pair gives the piece from A to 2 and
    // the second the piece from 4 to B. A crossing left without a partner is ignored.
    for (int32_t k = 0; k + 1 < count; k += 2) {
        const double lo = w[k], hi = w[k + 1];
        double start[3], end[3];
        // Only a crossing at least kEps inside the segment moves its end; a nearer one leaves the
        // exact end point in place.
        if (tA <= lo - kEps)
            at(lo, start);
        else
            std::copy(A, A + 3, start);
        if (tB >= hi + kEps)
            at(hi, end);
        else
            std::copy(B, B + 3, end);
        int rc = 0;
        // The segment ends before this stretch begins, and later stretches lie further on still.
        if (tA < lo + kEps && tB < lo + kEps) break;
        if (tA < lo + kEps && tB < hi - kEps) {
            rc = InsertFramed(profile, start, B);
            if (rc < 0) return rc;
            break;
        }
        // The segment spans the whole stretch and may reach the next one, so the loop goes on.
        if (tA < lo + kEps && tB > hi - kEps) {
            rc = InsertFramed(profile, start, end);
            if (rc < 0) return rc;
            continue;
        }
        // Both ends lie within the stretch: the segment goes in uncut, and no later stretch can
        // touch it.
        if (tA < hi - kEps && tB < hi + kEps) {
            rc = InsertFramed(profile, A, B);
            if (rc < 0) return rc;
            break;
        }
        // The segment leaves the stretch at hi but may enter another. One that starts beyond hi
        // matches no case and moves on to the next pair.
        if (tA < hi - kEps && tB > hi + kEps) {
            double ph[3];
            at(hi, ph);
            rc = InsertFramed(profile, A, ph);
            if (rc < 0) return rc;
        }
    }
    return 0;
}

// Crossings of quad q with the plane at position P, each with the number of its edge.
int QuadCrossings(const double* const* q, const double* v, double P, double (*out)[3], int* edges) {
    int count = 0;
    for (int k = 0; k < 4; ++k) {
        const int e = (k + 1) % 4;
        const double va = v[k], vb = v[e];
        // The half-open test counts a corner lying on the plane consistently and skips edges
        // parallel to it, so the division is never by zero. Corner positions 0, 0, 2, 2 give two
        // crossings at P = 0 but none at P = 2, so neighbouring quads do not both supply their
        // shared edge.
        if ((va <= P && P < vb) || (vb <= P && P < va)) {
            const double t = (P - va) / (vb - va);
            for (int c = 0; c < 3; ++c) out[count][c] = q[k][c] + t * (q[e][c] - q[k][c]);
            edges[count] = k;
            ++count;
        }
    }
    // A warped quad can be crossed four times. Repeating the first point closes the outline, which
    // is why callers provide room for five points and five edge numbers.
    if (count > 2) {
        for (int c = 0; c < 3; ++c) out[count][c] = out[0][c];
        edges[count] = edges[0];
        ++count;
    }
    return count;
}

// The attributes that each slicer gives the contacts of a quad in one section.
void SetQuadAttributes(FaceSlicer mode, const SurfaceContactInput& in, const QuadCell& cell, double c, double s) {
    // Attributes come from the surface cell, not from the shape of the offset quad. The parameters
    // and work record are used unchecked here because WalkOffsetGrid has already tested them.
    ProfilePoint& proto = ContactPrototype();
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const SurfaceTessellation& g = *in.grid;
    const TessNode& node = g.Node(cell.row, cell.column);
    switch (mode) {
    case FaceSlicer::Marked:
        proto.crossMark = 0;
        proto.restMark = 0;
        if (proto.source == 2 && (p->CrossCut || p->RecutMode == 5)) proto.crossMark = node.steep;
        if (proto.source == 2 && p->RecutMode == 1) {
            // Each side of the surface has its own mark; subIndex is 1 while SliceGridSurface
            // handles the back.
            const uint8_t mark = node.rest[proto.subIndex == 1 ? 1 : 0];
            proto.restMark = (mark >= 1 && mark <= 3) ? 1 : 0;
        }
        break;
    case FaceSlicer::Sloped: {
        proto.slope = 0;
        if (proto.source != 2) break;
        // A node has a separate normal for each corner position it can take in a cell, so the
        // array number must match the corner, as in BuildOffsetGrid.
        const TessNormal* n[4] = {&g.Normal(0, cell.row, cell.column), &g.Normal(1, cell.row + 1, cell.column),
                                  &g.Normal(2, cell.row + 1, cell.column + 1), &g.Normal(3, cell.row, cell.column + 1)};
        double best = 0;
        for (const TessNormal* m : n) {
            if (m->undefined) continue;
            double v = 0;
            // With VarStep the normal's component across the sections counts, otherwise its height
            // component. The largest of the four corners wins; if neither condition holds, the
            // slope stays 0.
            if (p->VarStep)
                v = std::fabs(c * m->y - s * m->x);
            else if (w->zLevelVarStep || p->CutPlane == 2)
                v = std::fabs(m->z);
            if (std::isfinite(v)) best = std::max(best, v);
        }
        proto.slope = best;
        break;
    }
    default: break;
    }
}

int InsertQuadSegments(SectionProfile* sec, double (*pts)[3], const int* edges, int n, double c, double s,
                       const double* quadCorner, const QuadCell& cell, const SurfaceContactInput& in) {
    // Only cells marked 2 are clipped; the walk has already dropped those marked 0, and any others
    // go in whole.
    const bool clip = IsTrimmed(in) && in.grid->Node(cell.row, cell.column).cell == 2;
    if (!clip) return InsertCrossingSegments(sec, pts, n, c, s, sec->position);
    for (int k = 0; k + 1 < n; ++k) {
        int rc = ClipSegmentToTrimAt(sec, pts[k], pts[k + 1], quadCorner, edges[k], edges[k + 1], cell, in);
        if (rc < 0) return rc;
    }
    return 0;
}

// Cuts every quad of the offset grid with the sections it can reach. Slope and marks are cleared
// first, so that a mode which does not set them cannot pass on those of an earlier contact.
int WalkOffsetGrid(SectionSet* set, const SurfaceContactInput& in, FaceSlicer mode) {
    ProfilePoint& proto = ContactPrototype();
    proto.slope = 0;
    proto.crossMark = 0;
    proto.restMark = 0;
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!set || !p || !w) return SetKernelError(kKernelErrArgs);
    if (set->count <= 0 || !GridIsUsable(in.grid)) return 0;
    const SurfaceTessellation& g = *in.grid;
    SectionPassState& ps = CurrentSectionPass();
    const int32_t rows = ps.gridRows, cols = ps.gridColumns;
    if (rows < 2 || cols < 2 || size_t(rows) * size_t(cols) * 3 > ps.points.size()) return 0;
    const bool ball = p->Type == 0;
    // The offset grid must be the one built from this surface grid.
    if (ball ? (rows != g.nU || cols != g.nV) : (rows != 2 * g.nU - 2 || cols != 2 * g.nV - 2)) return 0;
    const bool trimmed = IsTrimmed(in);
    const double* base = ps.points.data();
    const double wc = w->rot[0], ws = w->rot[1];
    for (int32_t i = 0; i + 1 < rows; ++i) {
        QuadCell cell;
        // A torus grid has two rows per surface row of cells: four node rows give six offset rows,
        // and the quad rows 0 to 4 belong to cells 0, 0, 1, 1, 2.
        cell.row = ball ? i : i / 2;
        proto.facetRow = int16_t(cell.row);
        for (int32_t j = 0; j + 1 < cols; ++j) {
            cell.column = ball ? j : j / 2;
            cell.parity = ball ? 0 : ((i & 1) | ((j & 1) << 1));
            proto.facetColumn = int16_t(cell.column);
            if (trimmed && g.Node(cell.row, cell.column).cell == 0) continue;
            const double* q[4] = {base + (size_t(i) * cols + j) * 3, base + (size_t(i + 1) * cols + j) * 3,
                                  base + (size_t(i + 1) * cols + j + 1) * 3, base + (size_t(i) * cols + j + 1) * 3};
            // A corner that is not a number (a broken surface record) never reaches a profile.
            bool finite = true;
            for (const double* c : q) finite = finite && std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
            if (!finite) continue;
            double pts[5][3];
            int edges[5];
            if (mode == FaceSlicer::PerSection) {
                // The box tests come before the sine and cosine, first against the whole set and
                // then against each section, to drop distant quads cheaply.
                if (!QuadMayTouchBox(q, set->xyBox)) continue;
                for (int32_t k = 0; k < set->count; ++k) {
                    SectionProfile& sec = set->sections[k];
                    if (!QuadMayTouchBox(q, sec.xyBox)) continue;
                    const double c = std::cos(sec.angle * kDeg), s = std::sin(sec.angle * kDeg);
                    double frame[4][2], v[4];
                    for (int m = 0; m < 4; ++m) {
                        // The first coordinate runs along the section, the second across it; the
                        // latter is what gets compared with the section's position.
                        frame[m][0] = c * q[m][0] + s * q[m][1];
                        frame[m][1] = v[m] = c * q[m][1] - s * q[m][0];
                    }
                    if (!QuadMayTouchSection(frame, &sec)) continue;
                    const int n = QuadCrossings(q, v, sec.position, pts, edges);
                    if (n < 2) continue;
                    int rc = InsertQuadSegments(&sec, pts, edges, n, c, s, q[0], cell, in);
                    if (rc < 0) return rc;
                }
                continue;
            }
            double v[4];
            double lo = 1e300, hi = -1e300;
            for (int k = 0; k < 4; ++k) {
                v[k] = wc * q[k][1] - ws * q[k][0];
                lo = std::min(lo, v[k]);
                hi = std::max(hi, v[k]);
            }
            int32_t first, last;
            // The range may include sections that miss the quad; the crossing count below sorts
            // them out.
            PolygonSectionRange(set, lo, hi, &first, &last);
            for (int32_t k = first; k <= last; ++k) {
                SectionProfile& sec = set->sections[k];
                const int n = QuadCrossings(q, v, sec.position, pts, edges);
                if (n < 2) continue;
                SetQuadAttributes(mode, in, cell, wc, ws);
                int rc = InsertQuadSegments(&sec, pts, edges, n, wc, ws, q[0], cell, in);
                if (rc < 0) return rc;
            }
        }
    }
    return 0;
}

// Fills the contact grid with offset points, on the normals' side for sign 1 and on the opposite
// side for -1. WalkOffsetGrid accepts only the dimensions reserved here.
int BuildOffsetGrid(const SurfaceContactInput& in, double sign) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    if (!GridIsUsable(in.grid)) return SetKernelError(kKernelErrArgs);
    const SurfaceTessellation& g = *in.grid;
    const double r = w->effCornerRadius, f = w->flatRadius;
    int rc;
    if (p->Type == 0) {
        std::vector<double> normals;
        // With a single averaged normal per node, neighbouring quads share their offset points and
        // the ball's grid has no gaps.
        if ((rc = AverageVertexNormals(g, normals)) < 0) return rc;
        if ((rc = ReserveContactGrid(g.nU, g.nV)) < 0) return rc;
        for (int32_t i = 0; i < g.nU; ++i)
            for (int32_t j = 0; j < g.nV; ++j) {
                const size_t at = size_t(i) * size_t(g.nV) + size_t(j);
                const TessNode& node = g.nodes[at];
                const double P[3] = {node.x, node.y, node.z};
                const double* nn = &normals[at * 4];
                double* out = ContactGridPoint(i, j);
                // Without a usable normal the point stays on the surface, so the grid remains
                // complete.
                if (nn[3] != 0) {
                    std::copy(P, P + 3, out);
                    continue;
                }
                const double N[3] = {sign * nn[0], sign * nn[1], sign * nn[2]};
                BallOffset(P, N, r, out);
            }
        return 0;
    }
    if (p->Type != 1 && p->Type != 2) return 0;
    // Every cell stores its four corners separately: 4 by 3 nodes make a 6 by 4 grid. The quads
    // between these cells bridge the jumps where the normals differ.
    if ((rc = ReserveContactGrid(2 * g.nU - 2, 2 * g.nV - 2)) < 0) return rc;
    auto put = [&](int32_t row, int32_t col, int32_t i, int32_t j, int array) {
        const TessNode& node = g.Node(i, j);
        const TessNormal& n = g.Normal(array, i, j);
        const double P[3] = {node.x, node.y, node.z};
        double* out = ContactGridPoint(row, col);
        if (n.undefined) {
            std::copy(P, P + 3, out);
            return;
        }
        const double N[3] = {sign * n.x, sign * n.y, sign * n.z};
        // The flat radius acts horizontally, the corner radius along the normal. For normal (0.6,
        // 0, 0.8), f = 5 and r = 2, x moves by 5 + 1.2 = 6.2 and z by 1.6.
        TorusOffset(P, N, f, r, out);
    };
    for (int32_t I = 0; I + 1 < g.nU; ++I)
        for (int32_t J = 0; J + 1 < g.nV; ++J) {
            // The last argument is the corner number within the cell, counted around it, while
            // rows and columns follow the grid; hence the order 0, 3, 1, 2.
            put(2 * I, 2 * J, I, J, 0);
            put(2 * I, 2 * J + 1, I, J + 1, 3);
            put(2 * I + 1, 2 * J, I + 1, J, 1);
            put(2 * I + 1, 2 * J + 1, I + 1, J + 1, 2);
        }
    return 0;
}

}  // namespace

// Writes four doubles per node: the averaged normal, then a flag that is 1 when none of its
// normals was usable.
int AverageVertexNormals(const SurfaceTessellation& grid, std::vector<double>& out) {
    if (!GridIsUsable(&grid)) return SetKernelError(kKernelErrArgs);
    const size_t n = grid.nodes.size();
    try {
        out.assign(n * 4, 0.0);
    } catch (...) {
        return SetKernelError(kKernelErrMemory);
    }
    for (size_t at = 0; at < n; ++at) {
        double sum[3] = {0, 0, 0};
        int added = 0;
        for (const auto& a : grid.normals) {
            const TessNormal& m = a[at];
            if (m.undefined || !std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(m.z)) continue;
            sum[0] += m.x;
            sum[1] += m.y;
            sum[2] += m.z;
            ++added;
        }
        double* o = &out[at * 4];
        if (added == 0) {
            o[3] = 1;
            continue;
        }
        const double l = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        // Normals that cancel out leave a zero vector with the flag at 0; BallOffset then does not
        // move the node.
        if (l > kEps)
            for (int c = 0; c < 3; ++c) o[c] = sum[c] / l;
    }
    return 0;
}

int BuildOffsetGridFront(const SurfaceContactInput& in) { return BuildOffsetGrid(in, 1.0); }
int BuildOffsetGridBack(const SurfaceContactInput& in) { return BuildOffsetGrid(in, -1.0); }

int SliceOffsetGridMarked(SectionSet* set, const SurfaceContactInput& in) {
    return WalkOffsetGrid(set, in, FaceSlicer::Marked);
}
int SliceOffsetGridPlain(SectionSet* set, const SurfaceContactInput& in) {
    return WalkOffsetGrid(set, in, FaceSlicer::Plain);
}
int SliceOffsetGridSloped(SectionSet* set, const SurfaceContactInput& in) {
    return WalkOffsetGrid(set, in, FaceSlicer::Sloped);
}
int SliceOffsetGridPerSection(SectionSet* set, const SurfaceContactInput& in) {
    return WalkOffsetGrid(set, in, FaceSlicer::PerSection);
}

int SliceOffsetGrid(SectionSet* set, const SurfaceContactInput& in) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!set || !p || !w) return SetKernelError(kKernelErrArgs);
    // Direction 4 is tested first because its sections have angles of their own, which the other
    // slicers do not read.
    if (set->direction == 4) return SliceOffsetGridPerSection(set, in);
    // Marks take precedence over slopes: once one of these modes is on, the contacts keep a slope
    // of 0.
    if (!p->CrossCut && p->RecutMode != 5 && p->RecutMode != 1) {
        if (p->VarStep || w->zLevelVarStep || CurrentSectionPass().useCutPlanes || p->CutPlane == 2)
            return SliceOffsetGridSloped(set, in);
        return SliceOffsetGridPlain(set, in);
    }
    return SliceOffsetGridMarked(set, in);
}

// Orientation 1 slices the front only, -1 the back only, and any other value both. The caller must
// have set the prototype's source, on which marks and slopes depend.
int SliceGridSurface(SectionSet* set, const SurfaceContactInput& in) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!set || !p || !w) return SetKernelError(kKernelErrArgs);
    if (!GridIsUsable(in.grid)) return 0;
    if (p->Type != 0 && p->Type != 1 && p->Type != 2) return 0;
    const SurfaceTessellation& g = *in.grid;
    // Sections further from the surface's box than the tool's effective radius cannot be touched,
    // so the offset grid need not be built.
    if (!EntityTouchesSections(g.min[0], g.min[1], g.max[0], g.max[1], set, w->effRadius)) return 0;
    ProfilePoint& proto = ContactPrototype();
    int rc;
    if (g.orientation != -1) {
        if ((rc = BuildOffsetGridFront(in)) < 0) return rc;
        proto.kind = kPointFace;
        proto.subIndex = 0;
        if ((rc = SliceOffsetGrid(set, in)) < 0) return rc;
    }
    if (g.orientation != 1) {
        // Overwrites the front's grid in the same buffer, so the front must be fully sliced by
        // now.
        if ((rc = BuildOffsetGridBack(in)) < 0) return rc;
        proto.kind = kPointFace;
        proto.subIndex = 1;
        if ((rc = SliceOffsetGrid(set, in)) < 0) return rc;
    }
    return 0;
}

int ClipSegmentToTrim(SectionProfile* profile, const double* a, const double* b, const double* quadCorner, int edgeA,
                      int edgeB, int parity, const SurfaceContactInput& in) {
    if (!profile || !a || !b || !quadCorner) return SetKernelError(kKernelErrArgs);
    // The cell comes from the prototype's facetRow and facetColumn, which must still belong to the
    // quad that quadCorner points to.
    return ClipSegmentToTrimAt(profile, a, b, quadCorner, edgeA, edgeB, PrototypeCell(parity), in);
}

void CellEdgeParameter(const double* point, const double* quadCorner, int edge, int parity,
                       const SurfaceContactInput& in, double* uv) {
    // Set first, so that unusable input yields (0, 0) instead of leftover values.
    uv[0] = uv[1] = 0;
    if (!point || !quadCorner || !GridIsUsable(in.grid)) return;
    CellEdgeParameterAt(point, quadCorner, edge, PrototypeCell(parity), *in.grid, uv);
}

int InterpolateAtParameter(double t, double* out, double t0, double t1, const double* a, const double* b) {
    // t is not limited to the range, so values outside it extrapolate. From t0 = 2 to t1 = 6, t =
    // 3 gives a quarter of the way from a to b; a range too short to divide by gives the midpoint.
    if (std::fabs(t1 - t0) > kEps) {
        const double g = (t - t0) / (t1 - t0);
        for (int c = 0; c < 3; ++c) out[c] = a[c] + (b[c] - a[c]) * g;
    } else {
        for (int c = 0; c < 3; ++c) out[c] = (a[c] + b[c]) / 2;
    }
    return 0;
}

}  // namespace kernel
