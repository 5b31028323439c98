/*
 * Builds the faces that bound the volume swept by a tool in one straight move and appends them to
 * a shared list. Separate builders serve a move down the axis, one square to it and one oblique to
 * it. Each reads the profile through the same helper, reserves room, then lays caps, bands of
 * revolution and walls along the path. They do not clear the list, so faces gather until it is
 * created anew or reset. The list and the table of turns are static data without a lock, so the
 * builders must run one at a time.
 */
#include "control/sim/render/KitEnvelope.h"

#include <cmath>

#include "control/sim/cl/KitTools.h"
#include "control/sim/render/KitFacade.h"

namespace control::sim {

EnvelopeFaceList KitEnvelopeFaces;

namespace {

constexpr float kTiny = 0.002f;
constexpr double kPi = 3.14159265358979323846;

inline KitVec Add(const KitVec& a, const KitVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline KitVec Sub(const KitVec& a, const KitVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline KitVec Mul(const KitVec& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const KitVec& a, const KitVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KitVec Cross(const KitVec& a, const KitVec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const KitVec& a) { return std::sqrt(Dot(a, a)); }
inline KitVec Unit(const KitVec& a) {
    const float l = Length(a);
    return l > 0 ? Mul(a, 1.0f / l) : a;
}

// cos and sin of j x step for j = 0..count, kept for the few turns the builders use over and
// over (one move after another asks for the same ones).
const float* Turn(int count, double step) {
    struct Entry {
        int count;
        double step;
        std::vector<float> values;
    };
    // Adding an entry may move the value vectors but not the numbers they own. Clearing at 32
    // entries does free them, so a returned pointer should be used up before the next call of
    // Turn.
    static std::vector<Entry> cache;
    for (const Entry& e : cache)
        if (e.count == count && e.step == step) return e.values.data();
    if (cache.size() >= 32) cache.clear();
    // count + 1 pairs, cosine then sine, since a band needs both edges of its last face. Count 2
    // with a step of a quarter turn gives about 1, 0, 0, 1, -1, 0.
    Entry e{count, step, std::vector<float>(static_cast<std::size_t>(2 * (count + 1)))};
    for (int j = 0; j <= count; ++j) {
        e.values[static_cast<std::size_t>(2 * j)] = float(std::cos(j * step));
        e.values[static_cast<std::size_t>(2 * j + 1)] = float(std::sin(j * step));
    }
    cache.push_back(std::move(e));
    return cache.back().values.data();
}

void Put(EnvelopeFace& f, const KitVec& p, const KitVec& n) {
    f.positions.push_back(p);
    f.attributes.push_back(n);
    ++f.count;
}

// The tool's profile and the values every builder derives from it.
struct Shape {
    const ToolProfilePoint* p;
    int m;
    int widest;  // k*
    float R, H;
    int q;
    bool ball;
    float corner;

    // Keeps a pointer to the tool's profile, so the tool must outlive the shape. The last point is
    // left out of the search and the lowest index wins a tie: radii 0, 5, 5, 5, 0 give widest 1.
    explicit Shape(const KitTool& tool) : p(tool.profile), m(tool.profileCount) {
        widest = 0;
        for (int k = 1; k <= m - 2; ++k)
            if (p[k].radius > p[widest].radius) widest = k;
        R = m > 0 ? p[widest].radius : 0;
        H = m > 0 ? p[widest].height : 0;
        q = EnvelopeQuarterSegments(R);
        corner = tool.cornerRadius;
        ball = tool.type == kToolEndMill && std::fabs(tool.cornerRadius - tool.diameter / 2) < kTiny;
    }
    float r(int k) const { return p[k].radius; }
    float h(int k) const { return p[k].height; }
    // 1 for a cutting profile point, 2 for the rest. The segment from k to k + 1 takes its kind
    // from point k + 1.
    std::uint8_t Kind(int k) const { return p[k].cutting > 0.5f ? 1 : 2; }
    bool Short(int k) const { return std::hypot(r(k + 1) - r(k), h(k + 1) - h(k)) <= kTiny; }
    // Profile point k turned to the direction u about a centre on the axis.
    KitVec Point(const KitVec& c, const KitVec& axis, const KitVec& u, int k) const {
        return Add(c, Add(Mul(axis, h(k)), Mul(u, r(k))));
    }
    KitVec Normal(const KitVec& axis, const KitVec& u, int k) const {
        return Add(Mul(u, p[k].normalRadial), Mul(axis, p[k].normalAxial));
    }
};

// The tool's outline through `c` in the plane of s and the axis, profile points from..m-2 on the
// s side then m-1 down to from on the other, without points that nearly repeat the next one.
void Outline(EnvelopeFace& f, const Shape& t, const KitVec& c, const KitVec& axis, const KitVec& s, int from,
             bool profileNormals) {
    KitVec pts[64], nrm[64];
    int n = 0;
    const KitVec ms = Mul(s, -1);
    // For m = 5 and from = 0 the order is 0, 1, 2, 3 on the s side, then 4, 3, 2, 1 on the other,
    // a ring of eight. The tests on n keep both loops inside the arrays.
    for (int k = from; k <= t.m - 2 && n < 64; ++k, ++n) {
        pts[n] = t.Point(c, axis, s, k);
        nrm[n] = profileNormals ? t.Normal(axis, s, k) : s;
    }
    for (int k = t.m - 1; k >= (from > 1 ? from : 1) && n < 64; --k, ++n) {
        pts[n] = t.Point(c, axis, ms, k);
        nrm[n] = profileNormals ? t.Normal(axis, ms, k) : ms;
    }
    for (int i = 0; i < n; ++i)
        if (Length(Sub(pts[(i + 1) % n], pts[i])) > kTiny) Put(f, pts[i], nrm[i]);
}

// Faces of revolution of segment k about c, between angles of u(a) = u0 cos a + u1 sin a from
// 0 by step for count faces; at the axis they become triangles.
void Band(const Shape& t, const KitVec& c, const KitVec& axis, const KitVec& u0, const KitVec& u1, int k, double step,
          int count) {
    const float* cs = Turn(count, step);
    for (int j = 0; j < count; ++j) {
        const KitVec ua = Add(Mul(u0, cs[2 * j]), Mul(u1, cs[2 * j + 1]));
        const KitVec ub = Add(Mul(u0, cs[2 * j + 2]), Mul(u1, cs[2 * j + 3]));
        EnvelopeFace& f = EnvelopeFaceAdd(t.Kind(k + 1));
        Put(f, t.Point(c, axis, ua, k), t.Normal(axis, ua, k));
        Put(f, t.Point(c, axis, ua, k + 1), t.Normal(axis, ua, k + 1));
        // On the axis ua and ub lead to the same place, so the second copy is left out.
        if (t.r(k + 1) > kTiny) Put(f, t.Point(c, axis, ub, k + 1), t.Normal(axis, ub, k + 1));
        if (t.r(k) > kTiny) Put(f, t.Point(c, axis, ub, k), t.Normal(axis, ub, k));
        // With both points on the axis two vertices remain. The face is the newest in the list, so
        // lowering the count withdraws it and its slot is used again.
        if (f.count < 3) --KitEnvelopeFaces.used;
    }
}

void Quad(std::uint8_t kind, const KitVec& a, const KitVec& b, const KitVec& c, const KitVec& d, const KitVec& na,
          const KitVec& nb) {
    EnvelopeFace& f = EnvelopeFaceAdd(kind);
    Put(f, a, na);
    Put(f, b, na);
    Put(f, c, nb);
    Put(f, d, nb);
}

// The ball at the end of a move. It is rasterised exactly while the faces around it are
// polygons inscribed in their circles (n segments a half turn): shrunk to the polygons' inner
// radius it never reaches a pixel that the faces above it leave uncovered, where the tool's
// interval would be the ball alone and would hollow the stock out below its surface.
void Sphere(const KitVec& centre, const KitVec& tip, int n) {
    // Each chord spans pi / n, so its middle lies at cos(pi / 2n) of the radius. With n = 6 and
    // radius 5 that is about 4.83.
    const float inner = float(std::cos(kPi / (2 * n)));
    EnvelopeFace& f = EnvelopeFaceAdd(1);
    // A ball is passed as two positions, its centre and a point on its surface.
    Put(f, centre, {0, 0, 1});
    Put(f, Add(centre, Mul(Sub(tip, centre), inner)), {0, 0, 1});
}

}  // namespace

// Segments for a quarter circle; the builders take 2 or 4 times this for a half or a whole turn.
std::int32_t EnvelopeQuarterSegments(float radius) {
    return KitArcSegmentCount(kPi / 2, radius, KitMinSweepLength, 3);
}

void EnvelopeFaceListCreate() {
    KitEnvelopeFaces.largeCapacity = 100;
    // Empties the list by its count alone; the stored faces stay allocated and are used again.
    KitEnvelopeFaces.used = 0;
}

// Takes totals, not additions, and shrinks nothing. EnvelopeFaceAdd still grows the list when an
// estimate is too low. Growing may move the faces, so no reference to one may be held across this
// call.
void EnvelopeFaceListReserve(std::int32_t largeVertices, std::int32_t vertices, std::int32_t faces) {
    EnvelopeFaceList& list = KitEnvelopeFaces;
    const std::int32_t large = largeVertices > vertices ? largeVertices : vertices;
    if (large > list.largeCapacity) list.largeCapacity = large;
    if (faces >= static_cast<std::int32_t>(list.faces.size())) list.faces.resize(static_cast<std::size_t>(faces) + 1);
}

void EnvelopeFaceListReset() {
    KitEnvelopeFaces.faces.clear();
    KitEnvelopeFaces.faces.shrink_to_fit();
    EnvelopeFaceListCreate();
}

// The reference holds until the list next grows, so a face is to be filled before another is
// added. Clearing the vectors keeps their storage for the new vertices.
EnvelopeFace& EnvelopeFaceAdd(std::uint8_t kind) {
    EnvelopeFaceList& list = KitEnvelopeFaces;
    if (list.used >= static_cast<std::int32_t>(list.faces.size())) list.faces.resize(static_cast<std::size_t>(list.used) + 16);
    EnvelopeFace& f = list.faces[static_cast<std::size_t>(list.used++)];
    f.count = 0;
    f.kind = kind;
    f.positions.clear();
    f.attributes.clear();
    return f;
}

void EnvelopeArcFace(EnvelopeFace& face, const KitVec& axis, const KitVec& centre, const KitVec& u, const KitVec& v,
                     std::int32_t segments, std::int32_t halfTurns, std::uint8_t kind, float radius, float height) {
    face.kind = kind;
    // A whole turn leaves out its end point, which would repeat the first. With 12 segments,
    // halfTurns 2 gives 12 vertices 30 degrees apart, 1 gives 13 at 15 degrees, and -1 gives 13
    // running from u towards -v.
    const std::int32_t count = halfTurns == 2 ? segments : segments + 1;
    const KitVec base = Add(centre, Mul(axis, height)), normal = Mul(axis, -1);
    const float* cs = Turn(count, double(halfTurns) * kPi / segments);
    for (std::int32_t i = 0; i < count; ++i)
        Put(face, Add(base, Add(Mul(u, cs[2 * i] * radius), Mul(v, cs[2 * i + 1] * radius))), normal);
}

void EnvelopeStadiumFace(EnvelopeFace& face, const KitVec& axis, const KitVec& end, const KitVec& start,
                         const KitVec& u, const KitVec& v, std::int32_t segments, std::uint8_t kind, float radius,
                         float height) {
    // The arc ends on the -u side, so the start's -u corner has to follow before its +u corner, or
    // the outline would cross itself.
    EnvelopeArcFace(face, axis, end, u, v, segments, 1, kind, radius, height);
    const KitVec b = Add(start, Mul(axis, height)), normal = Mul(axis, -1);
    Put(face, Sub(b, Mul(u, radius)), normal);
    Put(face, Add(b, Mul(u, radius)), normal);
}

// Returns 0 when faces were built and 1 when not: for a move that does not go against the axis, or
// a profile of fewer than three points. Of the travel, only its length along the axis is used.
std::int32_t EnvelopeAxialMove(const KitVec& axis, const KitVec& start, const KitVec& end, const KitTool& tool) {
    const float along = Dot(Sub(end, start), axis);
    if (along >= 0) return 1;
    const Shape t(tool);
    if (t.m < 3) return 1;
    const float L = -along;
    KitVec u, v;
    KitPerpendicular(axis, u);
    KitVecCross(axis, u, v);
    const int n = 4 * t.q;
    EnvelopeFaceListReserve(n, 4, 2 * n * t.m + 2);
    EnvelopeArcFace(EnvelopeFaceAdd(2), axis, end, u, v, n, 2, 2, t.R, t.H + L);
    // A tip that rises from point 0 to point 1 becomes a band; a flat one becomes a single disc.
    if (t.h(1) >= kTiny) {
        Band(t, end, axis, u, v, 0, 2 * kPi / n, n);
    } else if (!t.Short(0)) {
        EnvelopeArcFace(EnvelopeFaceAdd(t.Kind(1)), axis, end, u, v, n, 2, t.Kind(1), t.r(1), t.h(1));
    }
    for (int k = 1; k < t.widest; ++k)
        if (!t.Short(k)) Band(t, end, axis, u, v, k, 2 * kPi / n, n);
    // The wall joins the widest ring at the end of the move to the same ring at its start. With H
    // = 2 and a travel of 6 it reaches from 2 to 8 above the end.
    const KitVec top = Mul(axis, t.H + L), low = Mul(axis, t.H);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n, b = 2 * kPi * (i + 1) / n;
        const KitVec ua = Add(Mul(u, float(std::cos(a))), Mul(v, float(std::sin(a))));
        const KitVec ub = Add(Mul(u, float(std::cos(b))), Mul(v, float(std::sin(b))));
        Quad(t.Kind(t.widest), Add(end, Add(low, Mul(ua, t.R))), Add(end, Add(top, Mul(ua, t.R))),
             Add(end, Add(top, Mul(ub, t.R))), Add(end, Add(low, Mul(ub, t.R))), ua, ub);
    }
    return 0;
}

void EnvelopeLateralMove(const KitTool& tool, const KitVec& start, const KitVec& end, const KitVec& axis) {
    const Shape t(tool);
    if (t.m < 3) return;
    // ms, d and s lie at 0, 90 and 180 degrees of the half turn used below, so the bands at the
    // end face forward. The axis must be a unit vector square to the travel.
    const KitVec d = Unit(Sub(end, start)), s = Cross(axis, d), ms = Mul(s, -1);
    const int n = 2 * t.q;
    EnvelopeFaceListReserve(2 * t.m, n + 3, n * t.m + 2 * t.m + 4);
    Outline(EnvelopeFaceAdd(1), t, start, axis, s, 0, true);
    int bandStart = 0, last = t.m - 2;
    if (t.ball) {
        Sphere(Add(end, Mul(axis, t.corner)), end, n);
        // The sphere stands in for the lowest bands, so they begin at m - 5; a negative result is
        // raised to 0 below.
        bandStart = t.m - 5;
    } else if (std::fabs(t.h(1) - t.h(0)) < kTiny) {
        EnvelopeStadiumFace(EnvelopeFaceAdd(t.Kind(1)), axis, end, start, ms, d, n, t.Kind(1), t.r(1), t.h(1));
        bandStart = 1;
    }
    if (std::fabs(t.h(t.m - 2) - t.h(t.m - 1)) < kTiny) {
        EnvelopeStadiumFace(EnvelopeFaceAdd(2), axis, end, start, ms, d, n, 2, t.r(t.m - 2), t.h(t.m - 2));
        last = t.m - 3;
    }
    if (bandStart < 0) bandStart = 0;
    for (int k = bandStart; k <= last; ++k)
        if (!t.Short(k)) Band(t, end, axis, ms, d, k, kPi / n, n);
    // The sphere stands at the end alone, so the side walls of a ball tool still start at segment
    // 0.
    for (int k = t.ball ? 0 : bandStart; k <= last; ++k) {
        if (t.Short(k)) continue;
        for (const KitVec& side : {ms, s})
            Quad(t.Kind(k + 1), t.Point(start, axis, side, k), t.Point(end, axis, side, k),
                 t.Point(end, axis, side, k + 1), t.Point(start, axis, side, k + 1), t.Normal(axis, side, k),
                 t.Normal(axis, side, k + 1));
    }
}

// Takes the end before the start, unlike EnvelopeLateralMove.
void EnvelopeObliqueMove(const KitTool& tool, const KitVec& end, const KitVec& axis, const KitVec& start) {
    const Shape t(tool);
    if (t.m < 3) return;
    // s is square to axis and travel, tt is the travel's direction across the axis, and w is
    // square to d and s on the side the axis points to. A travel parallel to the axis would make s
    // zero, so it must not come here.
    const KitVec d = Unit(Sub(end, start)), s = Unit(Cross(axis, d)), tt = Cross(s, axis), w = Cross(d, s);
    // 1 when the tool rises along its axis, otherwise -1; the sign decides which position gets its
    // whole underside.
    const float g = Dot(d, axis) > 0 ? 1.0f : -1.0f;
    const int n = 2 * t.q;
    const bool flatMill = std::fabs(t.h(1) - t.h(0)) < kTiny && std::fabs(t.r(1) - t.R) < kTiny;
    const int widest = flatMill ? 1 : t.widest;
    // At least 2 segments: m = 10 gives 8, m = 7 gives 2.
    const int dBall = t.m - 6 > 1 ? 2 * (t.m - 6) : 2;
    EnvelopeFaceListReserve(4 * t.q + 1, 2 * t.m, 6 * n * t.m + 8);
    const KitVec ballStart = Add(start, Mul(axis, t.corner)), ballEnd = Add(end, Mul(axis, t.corner));
    if (t.ball) {
        // A half disc square to the travel; the negative turn puts it on the side away from w.
        EnvelopeArcFace(EnvelopeFaceAdd(1), d, ballStart, s, w, dBall, -1, 1, t.corner, 0);
    } else if (flatMill) {
        EnvelopeArcFace(EnvelopeFaceAdd(1), axis, start, s, Mul(tt, g), n, 1, 1, t.R, 0);
    } else {
        EnvelopeArcFace(EnvelopeFaceAdd(1), axis, start, s, Mul(tt, -1), n, 1, 1, t.R, t.H);
    }
    Outline(EnvelopeFaceAdd(1), t, start, axis, s, widest, false);
    int lower = 0, upperLast = t.m - 2;
    if (t.ball) {
        Sphere(ballEnd, end, n);
        lower = t.m - 5;
    } else if (std::fabs(t.h(1) - t.h(0)) < kTiny) {
        // Going down, the flat bottom is laid at the end; going up, at the start, where a flat
        // mill already has its half disc from above.
        if (g < 0)
            EnvelopeArcFace(EnvelopeFaceAdd(t.Kind(1)), axis, end, s, tt, 4 * t.q, 2, t.Kind(1), t.r(1), t.h(1));
        else if (!flatMill)
            EnvelopeArcFace(EnvelopeFaceAdd(t.Kind(1)), axis, start, s, tt, 4 * t.q, 2, t.Kind(1), t.r(1), t.h(1));
        lower = 1;
    }
    if (lower < 0) lower = 0;
    if (std::fabs(t.h(t.m - 2) - t.h(t.m - 1)) < kTiny) {
        const float r = t.r(t.m - 2), h = t.h(t.m - 2);
        EnvelopeArcFace(EnvelopeFaceAdd(2), axis, end, s, tt, n, 1, 2, r, h);
        const KitVec up = Mul(axis, h), side = Mul(s, r);
        Quad(2, Add(start, Add(side, up)), Add(end, Add(side, up)), Sub(Add(end, up), side), Sub(Add(start, up), side),
             w, w);
        // The lower part turns round behind the start too; without a top there, a ray through
        // it would meet the tool's point alone, whose interval lies inside the stock and would
        // hollow it out.
        if (lower < widest) EnvelopeArcFace(EnvelopeFaceAdd(2), axis, start, s, Mul(tt, -1), n, 1, 2, r, h);
        upperLast = t.m - 3;
    }
    // Lower part at the end, upper part at the end, lower part at the start.
    for (int k = lower; k < widest; ++k)
        if (!t.Short(k)) Band(t, end, axis, s, tt, k, kPi / n, g < 0 ? 2 * n : n);
    for (int k = widest; k <= upperLast; ++k)
        if (!t.Short(k)) Band(t, end, axis, s, tt, k, kPi / n, n);
    // Going down, the negative step makes this the back half turn, while the end has the whole
    // turn. Going up, the start has the whole turn and the end the front half.
    for (int k = lower; k < widest; ++k)
        if (!t.Short(k)) Band(t, start, axis, s, tt, k, g < 0 ? -kPi / n : kPi / n, g < 0 ? n : 2 * n);
    if (t.ball) {
        // The ball's underside swept along the path, in the same dBall steps as the half disc at
        // the start, so their edges meet.
        const float* cs = Turn(dBall, -kPi / dBall);
        for (int j = 0; j < dBall; ++j) {
            const KitVec ua = Add(Mul(s, cs[2 * j]), Mul(w, cs[2 * j + 1]));
            const KitVec ub = Add(Mul(s, cs[2 * j + 2]), Mul(w, cs[2 * j + 3]));
            Quad(1, Add(ballStart, Mul(ua, t.corner)), Add(ballEnd, Mul(ua, t.corner)), Add(ballEnd, Mul(ub, t.corner)),
                 Add(ballStart, Mul(ub, t.corner)), ua, ub);
        }
    }
    // U(a) at the j-th of count steps of g pi / count.
    auto u = [&](int j, int count) {
        const float* cs = Turn(count, g * kPi / count);
        return Add(Mul(s, cs[2 * j]), Mul(tt, cs[2 * j + 1]));
    };
    // A surface swept along d has no slope along d, so that part is taken out of the normal.
    auto alongRemoved = [&](const KitVec& v) { return Sub(v, Mul(d, Dot(v, d))); };
    for (int k = lower; k <= upperLast; ++k) {
        if (t.Short(k)) continue;
        // A segment that changes radius is swept at n + 1 directions; one of constant radius at
        // two, j = 0 on the s side and j = 1 opposite.
        const int jmax = std::fabs(t.r(k) - t.r(k + 1)) >= kTiny ? n : 1;
        for (int j = 0; j <= jmax; ++j) {
            const KitVec ua = u(j, jmax);
            KitVec normal = alongRemoved(t.Normal(axis, ua, k + 1));
            const float len = Length(normal);
            if (len < kTiny) continue;
            normal = Mul(normal, 1.0f / len);
            const KitVec lowA = Add(Mul(ua, t.r(k)), Mul(axis, t.h(k) + kTiny));
            const KitVec highA = Add(Mul(ua, t.r(k + 1)), Mul(axis, t.h(k + 1) - kTiny));
            Quad(t.Kind(k + 1), Add(start, lowA), Add(end, lowA), Add(end, highA), Add(start, highA), normal, normal);
        }
    }
    if (t.ball) return;
    // Here the profile rings are swept: each chord of the ring at point k becomes a strip along
    // the path. A ring on the axis has no size and is passed over; the first segment that does not
    // cut ends the loop.
    for (int k = lower; k <= t.m - 2; ++k) {
        if (t.Short(k)) continue;
        if (t.p[k + 1].cutting < 0.5f) break;
        if (t.r(k) < kTiny) continue;
        for (int j = 0; j < n; ++j) {
            const KitVec ua = u(j, n), ub = u(j + 1, n);
            const KitVec ra = Add(Mul(ua, t.r(k)), Mul(axis, t.h(k))), rb = Add(Mul(ub, t.r(k)), Mul(axis, t.h(k)));
            Quad(1, Add(start, ra), Add(end, ra), Add(end, rb), Add(start, rb), alongRemoved(t.Normal(axis, ua, k)),
                 alongRemoved(t.Normal(axis, ub, k)));
        }
    }
}

}  // namespace control::sim
