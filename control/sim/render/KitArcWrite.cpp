// The steps of an arc whose machine frame stays fixed, written several at a time: two steps on
// SSE2 lanes everywhere, four on AVX2 lanes where the processor runs them (chosen once, at run
// time, since the build targets the plain x86-64). Every lane does what the one-step code does,
// in the same order, so that the records, the reach and the last axes keep their bits: no fused
// multiply-add, the rotation taken again exactly at the same steps, the reach widened step after
// step (a greater value replaces, an equal one, such as -0 after +0, does not).
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "control/sim/render/KitArc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KIT_ARC_FOUR_LANES 1
#endif

namespace control::sim {

// Reads what a writer needs of the arc (KitArcSteps keeps it private to its writers).
struct KitArcStepWriter {
    // The unrolled solve (each of X, Y and Z along one direction, the workpiece and the base
    // square) and what the writers hand on to one another: the next step and where it goes, the
    // reach and the last step's axes (the caller's, set in place) and point.
    struct Run {
        const KitVec &d0, &d1, &d2, &origin, &tip;
        std::int16_t kind, colour;
        float *least, *most, *xyz;
        TREC* out;
        std::int32_t j, n;
        KitVec point;
    };
    static KitVec Write(KitArcSteps& steps, std::int32_t first, const KinLinearSolver& solver,
                        const KitArcStepSink& sink, float xyz[3], KitArcLanes lanes);
    static void Pairs(KitArcSteps& steps, Run& run);
    static void Fours(KitArcSteps& steps, Run& run);
    template <bool kFlat, bool kUnit>
    static void FoursAs(KitArcSteps& steps, Run& run);
    static void OneByOne(KitArcSteps& steps, Run& run);
#if defined(__SSE2__)
    // What the writers of either width take from the arc and the run as float lanes: the
    // centre, the origin and the tip, each record's kind and colour, and the reach so far.
    struct Lanes {
        __m128 cx, cy, cz, ox, oy, oz, tx, ty, tz, heads, most, least;
    };
    [[gnu::always_inline]] static inline Lanes LanesOf(const KitArcSteps& steps, const Run& run);
    // Hands on the rotation, the reach, the last step's axes and point (from its record) and
    // where the writer stopped.
    [[gnu::always_inline]] static inline void Finish(KitArcSteps& steps, Run& run, KitArcSteps::Rotation& r,
                                                     __m128d rotation, __m128 most, __m128 least, __m128 last,
                                                     __m128 lastRecord, TREC* out, std::int32_t j);
#endif
};

#if defined(__SSE2__)
KitArcStepWriter::Lanes KitArcStepWriter::LanesOf(const KitArcSteps& steps, const Run& run) {
    const auto splat = [](float v) { return _mm_set1_ps(v); };
    const TREC head{run.kind, run.colour, 0, 0, 0};
    std::int32_t headBits;
    std::memcpy(&headBits, &head, sizeof headBits);
    return Lanes{splat(steps.centre_.x), splat(steps.centre_.y), splat(steps.centre_.z),
                 splat(run.origin.x),    splat(run.origin.y),    splat(run.origin.z),
                 splat(run.tip.x),       splat(run.tip.y),       splat(run.tip.z),
                 _mm_castsi128_ps(_mm_set1_epi32(headBits)),
                 _mm_setr_ps(run.most[0], run.most[1], run.most[2], 0),
                 _mm_setr_ps(run.least[0], run.least[1], run.least[2], 0)};
}

void KitArcStepWriter::Finish(KitArcSteps& steps, Run& run, KitArcSteps::Rotation& r, __m128d rotation, __m128 most,
                              __m128 least, __m128 last, __m128 lastRecord, TREC* out, std::int32_t j) {
    _mm_storel_pd(&r.cs, rotation);
    _mm_storeh_pd(&r.sn, rotation);
    steps.rotation_ = r;
    float lanes[4];
    _mm_storeu_ps(lanes, most);
    std::memcpy(run.most, lanes, 3 * sizeof(float));
    _mm_storeu_ps(lanes, least);
    std::memcpy(run.least, lanes, 3 * sizeof(float));
    _mm_storeu_ps(lanes, last);
    std::memcpy(run.xyz, lanes, 3 * sizeof(float));
    _mm_storeu_ps(lanes, lastRecord);
    run.point = {lanes[1], lanes[2], lanes[3]};
    run.out = out;
    run.j = j;
}
#endif

namespace {

bool UnitAxes(const KitVec& d0, const KitVec& d1, const KitVec& d2) {
    // Bit for bit: a direction of -0 or of a value next to 1 takes the general solve.
    const KitVec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    return std::memcmp(&d0, &x, sizeof x) == 0 && std::memcmp(&d1, &y, sizeof y) == 0 &&
           std::memcmp(&d2, &z, sizeof z) == 0;
}

}  // namespace

bool KitArcFourLanes() {
#if defined(KIT_ARC_FOUR_LANES)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

KitVec KitArcWriteSteps(KitArcSteps& steps, std::int32_t first, const KinLinearSolver& solver,
                        const KitArcStepSink& sink, float xyz[3], KitArcLanes lanes) {
    return KitArcStepWriter::Write(steps, first, solver, sink, xyz, lanes);
}

KitVec KitArcStepWriter::Write(KitArcSteps& steps, std::int32_t first, const KinLinearSolver& solver,
                               const KitArcStepSink& sink, float xyz[3], KitArcLanes lanes) {
    // The unrolled solve: the workpiece and the base stand square, and each of X, Y and Z is
    // answered by one direction.
    std::int32_t of[3] = {-1, -1, -1};
    bool unrolled = solver.workpieceIdentity && solver.baseIdentity && solver.count == 3;
    for (std::int32_t i = 0; i < 3 && unrolled; ++i) {
        const std::int32_t c = solver.coordinate[i];
        unrolled = c >= 0 && c < 3 && of[c] < 0;
        if (unrolled) of[c] = i;
    }
    if (!unrolled) return KitArcWriteStepsOneByOne(steps, first, solver, sink, xyz);
    xyz[0] = xyz[1] = xyz[2] = 0;
    Run run{solver.direction[of[0]], solver.direction[of[1]], solver.direction[of[2]], solver.workpieceOrigin,
            solver.tip0, sink.kind, sink.colour, sink.least, sink.most, xyz, sink.records, first, steps.Steps(),
            KitVec{}};
    if (steps.turner_.turns) {
        const bool four = lanes == KitArcLanes::kFour || lanes == KitArcLanes::kWidest;
        if (four && KitArcFourLanes()) Fours(steps, run);
        else Pairs(steps, run);
    }
    if (run.j <= run.n) OneByOne(steps, run);
    return run.point;
}

// The steps left, one at a time.
void KitArcStepWriter::OneByOne(KitArcSteps& steps, Run& run) {
    const KitVec d0 = run.d0, d1 = run.d1, d2 = run.d2, origin = run.origin, tip = run.tip;
    for (; run.j <= run.n; ++run.j) {
        const KitVec point = steps.Point(run.j);
        *run.out++ = TREC{run.kind, run.colour, point.x, point.y, point.z};
        const double dx = tip.x - (point.x + origin.x), dy = tip.y - (point.y + origin.y),
                     dz = tip.z - (point.z + origin.z);
        const float v[3] = {float(-(dx * d0.x + dy * d0.y + dz * d0.z)), float(-(dx * d1.x + dy * d1.y + dz * d1.z)),
                            float(-(dx * d2.x + dy * d2.y + dz * d2.z))};
        for (int k = 0; k < 3; ++k) {
            run.most[k] = v[k] > run.most[k] ? v[k] : run.most[k];
            run.least[k] = v[k] < run.least[k] ? v[k] : run.least[k];
            run.xyz[k] = v[k];
        }
        run.point = point;
        steps.Advance();
    }
}

// Two steps at a time while two are left, each lane doing what the one-step code does, in the
// same order.
void KitArcStepWriter::Pairs([[maybe_unused]] KitArcSteps& steps, [[maybe_unused]] Run& run) {
#if defined(__SSE2__)
    const KitTurner& t = steps.turner_;
    const std::int32_t n = run.n;
    std::int32_t j = run.j;
    if (j >= n) return;
    const auto splat = [](double v) { return _mm_set1_pd(v); };
    const __m128d wx = splat(t.w.x), wy = splat(t.w.y), wz = splat(t.w.z), ux = splat(t.u.x), uy = splat(t.u.y),
                  uz = splat(t.u.z), hx = splat(t.height * t.axis.x), hy = splat(t.height * t.axis.y),
                  hz = splat(t.height * t.axis.z), along = splat(t.along), radius = splat(steps.radius_),
                  ax = splat(steps.axis_.x), ay = splat(steps.axis_.y), az = splat(steps.axis_.z),
                  rise = splat(steps.rise_), count = splat(double(n)), two = splat(2.0), sign = splat(-0.0);
    const KitVec d0 = run.d0, d1 = run.d1, d2 = run.d2;
    const __m128d e0x = splat(d0.x), e0y = splat(d0.y), e0z = splat(d0.z), e1x = splat(d1.x), e1y = splat(d1.y),
                  e1z = splat(d1.z), e2x = splat(d2.x), e2y = splat(d2.y), e2z = splat(d2.z);
    const Lanes l = LanesOf(steps, run);
    const __m128 cx = l.cx, cy = l.cy, cz = l.cz, ox = l.ox, oy = l.oy, oz = l.oz, tx = l.tx, ty = l.ty, tz = l.tz,
                 heads = l.heads;
    __m128d at = _mm_set_pd(double(j + 1), double(j));
    // One coordinate of both points: the turned radial vector scaled, plus the rise.
    const auto coordinate = [&](__m128d c, __m128d s, __m128d w, __m128d u, __m128d h, __m128d a, __m128d up,
                                __m128 centre) {
        const __m128 q = _mm_cvtpd_ps(_mm_add_pd(h, _mm_mul_pd(along, _mm_add_pd(_mm_mul_pd(c, w), _mm_mul_pd(s, u)))));
        const __m128 o = _mm_add_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(q), radius)), _mm_cvtpd_ps(_mm_mul_pd(a, up)));
        return _mm_add_ps(centre, o);
    };
    const auto axisOf = [&](__m128d dx, __m128d dy, __m128d dz, __m128d ex, __m128d ey, __m128d ez) {
        const __m128d dot = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, ex), _mm_mul_pd(dy, ey)), _mm_mul_pd(dz, ez));
        return _mm_cvtpd_ps(_mm_xor_pd(dot, sign));
    };
    // The rotation kept in registers while the records are stored.
    KitArcSteps::Rotation r = steps.rotation_;
    // The reach as X, Y, Z lanes, widened by each step in turn; the last step's point.
    __m128 most = l.most, least = l.least;
    __m128 last = _mm_setzero_ps(), lastPoint = _mm_setzero_ps();
    // The rotation as (cos, sin) lanes, moved on as Advance does: cos C - sin S, sin C + cos S.
    const __m128d stepCos = splat(r.stepCos), stepSin = splat(r.stepSin), minusFirst = _mm_set_pd(0.0, -0.0);
    const auto advance = [&](__m128d v) {
        const __m128d across = _mm_mul_pd(_mm_shuffle_pd(v, v, 1), stepSin);
        return _mm_add_pd(_mm_mul_pd(v, stepCos), _mm_xor_pd(across, minusFirst));
    };
    __m128d rotation = _mm_set_pd(r.sn, r.cs);
    TREC* out = run.out;
    for (; j < n; j += 2) {
        if (r.Turn(j)) rotation = _mm_set_pd(r.sn, r.cs);
        const __m128d atFirst = rotation;
        rotation = advance(rotation);
        if (r.Turn(j + 1)) rotation = _mm_set_pd(r.sn, r.cs);
        const __m128d c = _mm_unpacklo_pd(atFirst, rotation), s = _mm_unpackhi_pd(atFirst, rotation);
        rotation = advance(rotation);
        const __m128d up = _mm_div_pd(_mm_mul_pd(rise, at), count);
        at = _mm_add_pd(at, two);
        const __m128 px = coordinate(c, s, wx, ux, hx, ax, up, cx), py = coordinate(c, s, wy, uy, hy, ay, up, cy),
                     pz = coordinate(c, s, wz, uz, hz, az, up, cz);
        const __m128 hxs = _mm_unpacklo_ps(heads, px), yzs = _mm_unpacklo_ps(py, pz);
        _mm_storeu_ps(reinterpret_cast<float*>(out), _mm_movelh_ps(hxs, yzs));
        lastPoint = _mm_movehl_ps(yzs, hxs);
        _mm_storeu_ps(reinterpret_cast<float*>(out + 1), lastPoint);
        out += 2;
        const __m128d dx = _mm_cvtps_pd(_mm_sub_ps(tx, _mm_add_ps(px, ox))),
                      dy = _mm_cvtps_pd(_mm_sub_ps(ty, _mm_add_ps(py, oy))),
                      dz = _mm_cvtps_pd(_mm_sub_ps(tz, _mm_add_ps(pz, oz)));
        const __m128 vx = axisOf(dx, dy, dz, e0x, e0y, e0z), vy = axisOf(dx, dy, dz, e1x, e1y, e1z),
                     vz = axisOf(dx, dy, dz, e2x, e2y, e2z);
        // The two steps' X, Y and Z, each widening the reach in the steps' order.
        const __m128 xy = _mm_unpacklo_ps(vx, vy);
        const __m128 earlier = _mm_movelh_ps(xy, vz);
        last = _mm_shuffle_ps(xy, vz, _MM_SHUFFLE(1, 1, 3, 2));
        most = _mm_max_ps(earlier, most), least = _mm_min_ps(earlier, least);
        most = _mm_max_ps(last, most), least = _mm_min_ps(last, least);
    }
    Finish(steps, run, r, rotation, most, least, last, lastPoint, out, j);
#endif
}

#if defined(KIT_ARC_FOUR_LANES)
// Compiled for AVX2 (without FMA: a fused multiply-add rounds once where the one-step code
// rounds twice), taken only where the processor runs it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
template <bool kFlat, bool kUnit>
void KitArcStepWriter::FoursAs(KitArcSteps& steps, Run& run) {
    const KitTurner& t = steps.turner_;
    const std::int32_t n = run.n;
    std::int32_t j = run.j;
    if (j > n) return;
    const auto splat = [&](double v) { return _mm256_set1_pd(v); };
    const auto splatF = [&](float v) { return _mm_set1_ps(v); };
    const __m256d wx = splat(t.w.x), wy = splat(t.w.y), wz = splat(t.w.z), ux = splat(t.u.x), uy = splat(t.u.y),
                  uz = splat(t.u.z), hx = splat(t.height * t.axis.x), hy = splat(t.height * t.axis.y),
                  hz = splat(t.height * t.axis.z), along = splat(t.along), radius = splat(steps.radius_);
    const Lanes l = LanesOf(steps, run);
    const __m128 cx = l.cx, cy = l.cy, cz = l.cz, ox = l.ox, oy = l.oy, oz = l.oz, tx = l.tx, ty = l.ty, tz = l.tz,
                 heads = l.heads;
    // The rise of step i: rise i / n along the axis. Of a flat arc, the same zero at every step.
    const KitVec a = steps.axis_;
    const double flatUp = steps.rise_ * j / n;
    const __m128 liftX = splatF(float(a.x * flatUp)), liftY = splatF(float(a.y * flatUp)),
                 liftZ = splatF(float(a.z * flatUp));
    const __m256d ax = splat(a.x), ay = splat(a.y), az = splat(a.z), rise = splat(steps.rise_), count = splat(double(n)),
                  four = splat(4.0);
    __m256d at = _mm256_setr_pd(double(j), double(j + 1), double(j + 2), double(j + 3));
    const KitVec d0 = run.d0, d1 = run.d1, d2 = run.d2;
    const __m256d e0x = splat(d0.x), e0y = splat(d0.y), e0z = splat(d0.z), e1x = splat(d1.x), e1y = splat(d1.y),
                  e1z = splat(d1.z), e2x = splat(d2.x), e2y = splat(d2.y), e2z = splat(d2.z), sign = splat(-0.0);
    const __m128 signF = splatF(-0.0f), zero = _mm_setzero_ps();
    // One coordinate of four points: the turned radial vector scaled, plus the rise.
    const auto coordinate = [&](__m256d c, __m256d s, __m256d w, __m256d u, __m256d h, __m128 lift, __m128 centre) {
        const __m128 q = _mm256_cvtpd_ps(
            _mm256_add_pd(h, _mm256_mul_pd(along, _mm256_add_pd(_mm256_mul_pd(c, w), _mm256_mul_pd(s, u)))));
        const __m128 o = _mm_add_ps(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(q), radius)), lift);
        return _mm_add_ps(centre, o);
    };
    const auto axisOf = [&](__m256d dx, __m256d dy, __m256d dz, __m256d ex, __m256d ey, __m256d ez) {
        const __m256d dot =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, ex), _mm256_mul_pd(dy, ey)), _mm256_mul_pd(dz, ez));
        return _mm256_cvtpd_ps(_mm256_xor_pd(dot, sign));
    };
    // The rotation as (cos, sin) lanes, moved on as Advance does: cos C - sin S, sin C + cos S.
    KitArcSteps::Rotation r = steps.rotation_;
    const __m128d stepCos = _mm_set1_pd(r.stepCos), stepSin = _mm_set1_pd(r.stepSin);
    const auto advance = [&](__m128d v) {
        return _mm_addsub_pd(_mm_mul_pd(v, stepCos), _mm_mul_pd(_mm_shuffle_pd(v, v, 1), stepSin));
    };
    __m128d rotation = _mm_set_pd(r.sn, r.cs);
    // The rotation of step i, taken again exactly where it is due, then moved on.
    const auto take = [&](std::int32_t i) {
        if (r.Turn(i)) rotation = _mm_set_pd(r.sn, r.cs);
        const __m128d now = rotation;
        rotation = advance(rotation);
        return now;
    };
    // The reach as X, Y, Z lanes, widened by each step in turn; the last step's axes and record.
    __m128 most = l.most, least = l.least;
    __m128 last = zero, lastRecord = zero;
    TREC* out = run.out;
    // Steps j..j+valid-1 (valid of four) from their rotations; lanes past valid are not kept.
    const auto write = [&](__m128d r0, __m128d r1, __m128d r2, __m128d r3, auto valid) __attribute__((always_inline)) {
        const __m256d r02 = _mm256_set_m128d(r2, r0), r13 = _mm256_set_m128d(r3, r1);
        const __m256d c = _mm256_unpacklo_pd(r02, r13), s = _mm256_unpackhi_pd(r02, r13);
        __m128 lx = liftX, ly = liftY, lz = liftZ;
        if constexpr (!kFlat) {
            const __m256d up = _mm256_div_pd(_mm256_mul_pd(rise, at), count);
            at = _mm256_add_pd(at, four);
            lx = _mm256_cvtpd_ps(_mm256_mul_pd(ax, up)), ly = _mm256_cvtpd_ps(_mm256_mul_pd(ay, up)),
            lz = _mm256_cvtpd_ps(_mm256_mul_pd(az, up));
        }
        const __m128 px = coordinate(c, s, wx, ux, hx, lx, cx), py = coordinate(c, s, wy, uy, hy, ly, cy),
                     pz = coordinate(c, s, wz, uz, hz, lz, cz);
        const __m128 hx0 = _mm_unpacklo_ps(heads, px), yz0 = _mm_unpacklo_ps(py, pz), hx1 = _mm_unpackhi_ps(heads, px),
                     yz1 = _mm_unpackhi_ps(py, pz);
        const __m128 record0 = _mm_movelh_ps(hx0, yz0), record1 = _mm_movehl_ps(yz0, hx0),
                     record2 = _mm_movelh_ps(hx1, yz1), record3 = _mm_movehl_ps(yz1, hx1);
        float* to = reinterpret_cast<float*>(out);
        _mm_storeu_ps(to, record0);
        if (valid > 1) _mm_storeu_ps(to + 4, record1);
        if (valid > 2) _mm_storeu_ps(to + 8, record2);
        if (valid > 3) _mm_storeu_ps(to + 12, record3);
        out += valid;
        const __m128 dx = _mm_sub_ps(tx, _mm_add_ps(px, ox)), dy = _mm_sub_ps(ty, _mm_add_ps(py, oy)),
                     dz = _mm_sub_ps(tz, _mm_add_ps(pz, oz));
        __m128 vx, vy, vz;
        if constexpr (kUnit) {
            // -(dx 1 + dy 0 + dz 0) and so on: exact in float as in double, zeros keeping the
            // sign the double sums give them.
            const __m128 zx = _mm_mul_ps(dx, zero), zy = _mm_mul_ps(dy, zero), zz = _mm_mul_ps(dz, zero);
            vx = _mm_xor_ps(_mm_add_ps(_mm_add_ps(dx, zy), zz), signF);
            vy = _mm_xor_ps(_mm_add_ps(_mm_add_ps(zx, dy), zz), signF);
            vz = _mm_xor_ps(_mm_add_ps(_mm_add_ps(zx, zy), dz), signF);
        } else {
            const __m256d wideX = _mm256_cvtps_pd(dx), wideY = _mm256_cvtps_pd(dy), wideZ = _mm256_cvtps_pd(dz);
            vx = axisOf(wideX, wideY, wideZ, e0x, e0y, e0z), vy = axisOf(wideX, wideY, wideZ, e1x, e1y, e1z),
            vz = axisOf(wideX, wideY, wideZ, e2x, e2y, e2z);
        }
        // Each step's X, Y and Z as lanes, widening the reach in the steps' order.
        const __m128 xyLo = _mm_unpacklo_ps(vx, vy), xyHi = _mm_unpackhi_ps(vx, vy);
        const __m128 step0 = _mm_movelh_ps(xyLo, vz), step1 = _mm_shuffle_ps(xyLo, vz, _MM_SHUFFLE(1, 1, 3, 2)),
                     step2 = _mm_shuffle_ps(xyHi, vz, _MM_SHUFFLE(3, 2, 1, 0)),
                     step3 = _mm_shuffle_ps(xyHi, vz, _MM_SHUFFLE(3, 3, 3, 2));
        most = _mm_max_ps(step0, most), least = _mm_min_ps(step0, least);
        last = step0, lastRecord = record0;
        if (valid > 1) most = _mm_max_ps(step1, most), least = _mm_min_ps(step1, least), last = step1, lastRecord = record1;
        if (valid > 2) most = _mm_max_ps(step2, most), least = _mm_min_ps(step2, least), last = step2, lastRecord = record2;
        if (valid > 3) most = _mm_max_ps(step3, most), least = _mm_min_ps(step3, least), last = step3, lastRecord = record3;
    };
    for (; n - j >= 3; j += 4) {
        // No rotation due inside j..j+3 (none at a multiple of kResync, none at the end): four
        // plain turns.
        static_assert(KitArcSteps::kResync == 16);
        __m128d r0, r1, r2, r3;
        if (n - j >= 4 && unsigned((j & 15) - 1) < 12u) {
            r0 = rotation, r1 = advance(r0), r2 = advance(r1), r3 = advance(r2);
            rotation = advance(r3);
        } else {
            r0 = take(j), r1 = take(j + 1), r2 = take(j + 2), r3 = take(j + 3);
        }
        write(r0, r1, r2, r3, std::integral_constant<int, 4>{});
    }
    if (j <= n) {
        // One to three steps left; the lanes past the end repeat the rotation after the last.
        const int valid = n - j + 1;
        const __m128d r0 = take(j), r1 = valid > 1 ? take(j + 1) : rotation, r2 = valid > 2 ? take(j + 2) : rotation;
        write(r0, r1, r2, rotation, valid);
        j += valid;
    }
    Finish(steps, run, r, rotation, most, least, last, lastRecord, out, j);
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

void KitArcStepWriter::Fours([[maybe_unused]] KitArcSteps& steps, [[maybe_unused]] Run& run) {
#if defined(KIT_ARC_FOUR_LANES)
    // A flat arc (no rise, of either sign) adds the same lift at every step; square unit
    // directions make each axis a difference (the other products being zeros of either sign).
    const bool flat = steps.rise_ == 0 && run.n > 0, unit = UnitAxes(run.d0, run.d1, run.d2);
    if (flat && unit) FoursAs<true, true>(steps, run);
    else if (flat) FoursAs<true, false>(steps, run);
    else if (unit) FoursAs<false, true>(steps, run);
    else FoursAs<false, false>(steps, run);
#endif
}

}  // namespace control::sim
