#include "control/sim/cl/KitClMotion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <optional>
#include <type_traits>

#include <emmintrin.h>

#include "control/sim/cl/KitClReader.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitStoreMotion.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitArc.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitMath.h"

namespace control::sim {

ClMotionGlobals KitClMotion;
ClArc KitClLastArc;

namespace {

constexpr std::int32_t kCodeFrom = 9002, kCodeGoto = 9003, kCodeGocir = 9004, kCodeGodlta = 9005,
                       kCodeGocycl = 9012, kCodeMove = 9014, kCodeDrill = 163, kCodeCutcom = 1007,
                       kCodeIndirv = 9011, kCodePsis = 9013, kCodeVector6007 = 6007;
constexpr std::int32_t kMaxMotionSteps = 3600;
constexpr double kRadian = 57.29577951308232;

KitVec V(const float* p) { return KitVec{p[0], p[1], p[2]}; }
void Put(const KitVec& v, float* out) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
KitVec Sub(const KitVec& a, const KitVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KitVec Add(const KitVec& a, const KitVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
KitVec Scale(const KitVec& a, double s) {
    return {static_cast<float>(a.x * s), static_cast<float>(a.y * s), static_cast<float>(a.z * s)};
}
double Dot(const KitVec& a, const KitVec& b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
double Length(const KitVec& a) { return std::sqrt(Dot(a, a)); }
// Length(a) > 0.0001, with a vector of zeros (the common case) seen without the square root.
bool LongerThanTolerance(const KitVec& a) {
    // A float is zero (of either sign) when its bits but the sign are.
    std::uint32_t b[3];
    std::memcpy(b, &a, sizeof b);
    if (((b[0] | b[1] | b[2]) << 1) == 0) return false;
    return Length(a) > 0.0001;
}
// Length(a - b) > 0.0001 for points of the same bits seen at once: their difference is zero
// (or not a number), never above the tolerance.
[[gnu::always_inline]] inline bool ApartMoreThanTolerance(const float* a, const KitVec& b) {
    if (KitSameBits3(a, &b.x)) return false;
    return Length(KitVec{a[0] - b.x, a[1] - b.y, a[2] - b.z}) > 0.0001;
}
KitVec Cross(const KitVec& a, const KitVec& b) {
    KitVec out;
    KitVecCross(a, b, out);
    return out;
}

bool InMacro() {
    return KitInputLevel >= 0 && KitInputLevel < kInputLevels && KitInputLevels[KitInputLevel].kind == kInputMacro;
}

EtatMotionState& Active() { return EtatActiveState(CurrentMachine()); }

// Whether the datum has the identity's bits (memcmp's answer, four floats at a time).
bool DatumIsIdentity(const float* d) {
    const __m128i one = _mm_castps_si128(_mm_set_ss(1.0f));  // 1, 0, 0, 0
    const auto at = [d](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)); };
    // The identity read four floats at a time: 1 0 0 0, three times.
    const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(at(0), one), _mm_cmpeq_epi32(at(4), one)),
                                       _mm_cmpeq_epi32(at(8), one));
    return _mm_movemask_epi8(same) == 0xffff;
}

// The datum d applied to a point (translation too) or a vector; identity tells whether d is the
// identity, found once by a caller applying one datum to several triples.
[[gnu::always_inline]] inline void DatumKnown(bool identity, const float* d, float* p, bool point) {
    if (identity && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) {
        // The identity's sums of finite values: each value itself, a zero of either sign ending
        // as the sum's last +0 leaves it, +0.
        for (int r = 0; r < 3; ++r)
            if (p[r] == 0) p[r] = 0.0f;
        return;
    }
    const float x = p[0], y = p[1], z = p[2];
    for (int r = 0; r < 3; ++r) p[r] = d[3 * r] * x + d[3 * r + 1] * y + d[3 * r + 2] * z + (point ? d[9 + r] : 0.0f);
}

// The datum d applied to a point (translation too) or a vector.
void Datum(const float* d, float* p, bool point) { DatumKnown(DatumIsIdentity(d), d, p, point); }

KitArgument* Numbers(KitStatement& statement) { return StatementFindArgument(statement, kCodeValue); }

// The first triple as a point or a vector, a second and third triple as vectors.
void DatumTriples(KitArgument* a, bool firstIsPoint) {
    if (a == nullptr) return;
    const float* d = Active().aptDatum;
    if (a->valueCount >= 3) Datum(d, a->values, firstIsPoint);
    if (a->valueCount == 6 || a->valueCount == 9) Datum(d, a->values + 3, false);
    if (a->valueCount == 9) Datum(d, a->values + 6, false);
}

void Empty(KitStatement& statement) {
    StatementFreeArgs(statement);
    statement.major = nullptr;
    statement.name[0] = '\0';
}

bool OnlyNumbers(const KitStatement& statement) {
    for (std::int32_t i = 0; i < statement.argCount; ++i)
        if (statement.args[i].present > 0 && statement.args[i].code != kCodeValue) return false;
    return true;
}

void PrepareGoto(KitStatement& statement) {
    KitArgument* a = Numbers(statement);
    if (!OnlyNumbers(statement) || (a != nullptr && a->valueCount % 3 != 0)) {
        KitReportError(MsgText(3, 14));
        return;
    }
    ClPendingCircle& c = KitClMotion.circle;
    if (c.state == 1 || c.state == 2) {
        auto collect = [&](float* p) {
            if (c.pointCount < 3) ++c.pointCount;
            Datum(Active().aptDatum, p, true);
            std::memcpy(c.points[c.pointCount - 1], p, sizeof c.points[0]);
        };
        if (a != nullptr && a->valueCount >= 3) collect(a->values);
        if (ClDialect() == kDialectPtc) {
            // The circle's other points are the next two source lines.
            float p[3];
            for (int line = 0; line < 2 && ClReadSourcePoint(p) != 0; ++line) collect(p);
            c.state = 2;
            ClCircleFlush(0, statement);
            return;
        }
        if (ClDialect() == kDialectGoelan) {
            ClCircleFlush(0, statement);
            return;
        }
        Empty(statement);
        return;
    }
    DatumTriples(a, true);
    if (Active().cycle != 0) {
        if (MAJOR* cycle = GrammarFindMajorByCode(kCodeGocycl); cycle != nullptr) statement.major = cycle;
    }
}

void PrepareCircle(KitStatement& statement) {
    KitArgument* a = Numbers(statement);
    if (a == nullptr || a->valueCount < 7) {
        KitReportError(MsgText(3, 13));
        return;
    }
    float* v = a->values;
    const float* d = Active().aptDatum;
    if (a->valueCount == 7) {
        ClPendingCircle& c = KitClMotion.circle;
        c = ClPendingCircle{};
        c.state = 1;
        std::memcpy(c.centre, v, sizeof c.centre);
        Datum(d, c.centre, true);
        std::memcpy(c.axis, v + 3, sizeof c.axis);
        Datum(d, c.axis, false);
        c.radius = v[6];
        Empty(statement);
        return;
    }
    const bool identity = DatumIsIdentity(d);
    DatumKnown(identity, d, v, true);
    DatumKnown(identity, d, v + 3, false);
    if (a->valueCount >= 10) DatumKnown(identity, d, v + 7, true);
    if (a->valueCount == 13) {
        KitVec axis = V(v + 10);
        KitVecNormalize(axis, 0.0001);
        Put(axis, v + 10);
        Datum(d, v + 10, false);
    }
}

// The floats of a geometric variable argument of that kind, or null.
const float* GeometryOf(KitStatement& statement, std::int32_t kind) {
    const KitArgument* a = StatementFindArgument(statement, kind);
    if (a == nullptr || a->valueCount < 1) return nullptr;
    const std::int32_t index = VarIndexOfValue(a->values[0]);
    if (index < 0 || VarTable().entries[index].kind != kind) return nullptr;
    return static_cast<const float*>(VarTable().entries[index].value);
}

// GOLFT, GORGT, GOFWD, GOBACK: the drive circle is followed from the tool to the check
// surface; the statement becomes the GOCIR of that arc.
void PrepareDriveCheck(KitStatement& statement) {
    KitVec centre, circleAxis;
    double radius = 0;
    bool syntax = true;
    if (const float* c = GeometryOf(statement, CIRCLE); c != nullptr) {
        centre = V(c);
        circleAxis = V(c + 3);
        radius = c[6];
    } else if (const float* y = GeometryOf(statement, CYCLNDR); y != nullptr) {
        const float* plane = KitClMotion.partSurface;
        if (KitLinePlaneIntersect(V(plane), V(plane + 3), V(y), V(y + 3), centre) != 0) centre = V(y);
        circleAxis = V(y + 3);
        radius = y[6];
    } else {
        syntax = false;
    }
    float c[3];
    Put(centre, c);
    Datum(Active().aptDatum, c, true);
    centre = V(c);
    KitVec check0, check1;
    if (const float* l = GeometryOf(statement, LINE); l != nullptr) {
        check0 = V(l);
        check1 = V(l + 3);
    } else if (const float* pl = GeometryOf(statement, PLANE); pl != nullptr) {
        const float* surface = KitClMotion.partSurface;
        KitVec point, direction;
        if (KitPlanePlaneIntersect(V(pl), V(pl + 3), V(surface), V(surface + 3), point, direction) == 0) {
            check0 = point;
            check1 = Add(point, direction);
        }
    } else {
        syntax = false;
    }
    if (!syntax) KitReportError(MsgText(3, 15));
    KitVec r = Sub(V(Active().pts), centre);
    KitVecNormalize(r, 0.0001);
    KitVec axis = Cross(r, V(KitClMotion.indirv));
    KitVecNormalize(axis, 0.0001);
    (void)circleAxis;
    KitVec meet0, meet1;
    if (KitLineSphereIntersect(check0, check1, centre, radius, 0.0001, meet0, meet1) != 0) {
        // No end to go to: the motion is not made.
        KitReportError(MsgText(3, 16));
        Empty(statement);
        return;
    }
    float p0[3], p1[3];
    Put(meet0, p0);
    Put(meet1, p1);
    Datum(Active().aptDatum, p0, true);
    Datum(Active().aptDatum, p1, true);
    KitVec u = Sub(V(p0), centre);
    KitVecNormalize(u, 0.0001);
    bool first = Dot(axis, Cross(r, u)) > 0.0001;
    if (const KitArgument* on = StatementFindArgument(statement, 71); on != nullptr && on->valueCount > 0) first = !first;
    const float* end = first ? p0 : p1;
    StatementClear(statement);
    statement.major = GrammarFindMajorByCode(kCodeGocir);
    if (statement.major == nullptr || StatementInitArgs(statement) != 0) return;
    const float values[10] = {centre.x, centre.y, centre.z, axis.x, axis.y, axis.z, static_cast<float>(radius),
                              end[0], end[1], end[2]};
    KitArgument* numbers = nullptr;
    for (const float v : values) numbers = StatementAddValue(numbers, statement, v);
}

// Time of a step's axis changes at the machine's maximum feeds, at least the block time.
// The longest of the block time and each limited axis's |delta| / maximum feed, two axes at a
// time. Each lane keeps its own running maximum from the block time with std::max's rule (a NaN
// candidate is passed over, a NaN block time stays); the candidates are never negative zero, so
// the two lanes' maximum has the bits of the one-by-one maximum.
double AxisTime(const ETAT& e, const float deltas[9]) {
    static_assert(kAxisSlots == 9);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d none = _mm_set1_pd(-HUGE_VAL);  // an axis without a limit: never the maximum
    __m128d t = _mm_set1_pd(double(e.blockTime));
    const auto lanes = [&](__m128 d, __m128 f) {
        const __m128d feed = _mm_cvtps_pd(f);
        const __m128d limited = _mm_cmpgt_pd(feed, _mm_setzero_pd());
        const __m128d q = _mm_div_pd(_mm_and_pd(_mm_cvtps_pd(d), magnitude), feed);
        // maxpd(a, b) is a > b ? a : b, std::max(t, a)'s choice.
        t = _mm_max_pd(_mm_or_pd(_mm_and_pd(limited, q), _mm_andnot_pd(limited, none)), t);
    };
    const auto pair = [](const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); };
    const auto both = [&] { return _mm_cvtsd_f64(_mm_max_sd(_mm_unpackhi_pd(t, t), t)); };
    lanes(pair(deltas), pair(e.maxFeed));
    lanes(_mm_load_ss(deltas + 2), _mm_load_ss(e.maxFeed + 2));
    // Other axes that do not move only offer +0, which changes no maximum that is not negative.
    // Axes 4 to 7 and 8, 9 side by side: every bit but the signs clear.
    const __m128i others = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(deltas + 3)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(deltas + 7)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_slli_epi32(others, 1), _mm_setzero_si128())) == 0xffff) {
        const double r = both();
        if (!(r < 0)) return r;
    }
    for (int k = 3; k < 9; k += 2) lanes(pair(deltas + k), pair(e.maxFeed + k));
    return both();
}

[[gnu::always_inline]] inline void MoveDone(EtatMotionState& s, std::int32_t moveKind) {
    bool keep = false;
    const InputLevel* level = KitInputLevel >= 0 && KitInputLevel < kInputLevels ? &KitInputLevels[KitInputLevel] : nullptr;
    if (level != nullptr && level->kind == kInputNcTape && moveKind >= 0 && moveKind < kFunctionSlots)
        keep = KitPost.g[moveKind].second != 0;
    if (!keep) s.move = 1;
    std::memcpy(s.xyzabc1, s.xyzabc, sizeof s.xyzabc1);
    s.started = 1;
}

// The compensation plane's normal (left side) and its in-plane part of a vector.
KitVec PlaneNormal(const EtatMotionState& s, std::int32_t mode) {
    int a = 0, b = 1, n = 2;
    if (s.plane == 2) a = 2, b = 0, n = 1;
    else if (s.plane == 3) a = 1, b = 2, n = 0;
    const float sense = s.convert[a] * s.convert[b] > 0 ? 1.0f : -1.0f;
    KitVec unit;
    KitVecAxisUnit(n + 1, unit);
    unit = Scale(unit, mode == 2 ? -sense : sense);
    const float in[9] = {unit.x, unit.y, unit.z};
    float out[9];
    KinScaleRotate(in, out);
    KitVec normal = V(out);
    KitVecNormalize(normal, 1e-9);
    return normal;
}

KitVec InPlane(const KitVec& v, const KitVec& normal) { return Sub(v, Scale(normal, Dot(v, normal))); }

// Where two in-plane lines meet; false when they are parallel.
bool MeetLines(const KitVec& a, const KitVec& u, const KitVec& b, const KitVec& v, const KitVec& normal, KitVec& out) {
    const double d = Dot(Cross(u, v), normal);
    if (std::fabs(d) < 1e-12) return false;
    const double t = Dot(Cross(Sub(b, a), v), normal) / d;
    out = Add(a, Scale(u, t));
    return true;
}

[[gnu::always_inline]] inline TREC* NewestOffsetRecord() {
    FICHIER* slot = StoreCurrentSlot();
    const std::int32_t i = KitMotion.newestOffset;
    if (slot == nullptr || i < 0 || i >= slot->records.count || (slot->records[i].kind & 0xff) != 22) return nullptr;
    return &slot->records[i];
}

// The new element of a compensated contour: a segment, or an arc round centre with its
// compensated radius.
struct NewElement {
    std::int32_t kind;  // 1 segment, 2 arc
    KitVec direction;   // in-plane unit direction at its start
    KitVec centre;
    double radius = 0;  // compensated
};

// The remembered element's in-plane direction at its end.
bool PreviousDirection(const ClCompensationMemory& memory, const KitVec& normal, KitVec& out) {
    if (memory.kind == 1) {
        out = InPlane(Sub(V(memory.slots[1]), V(memory.slots[0])), normal);
    } else if (memory.kind == 2) {
        out = InPlane(Cross(V(memory.slots[2]), Sub(V(memory.slots[0]), V(memory.slots[1]))), normal);
    } else {
        return false;
    }
    return KitVecNormalize(out, 1e-9) == 0;
}

// The point where the new element's offset meets the previous segment's offset line, nearest
// to the previous offset end (so that the compensated path stays continuous on its side).
bool MeetNew(const KitVec& previousPoint, const KitVec& previous, const NewElement& element, const KitVec& newPoint,
             const KitVec& normal, KitVec& meet) {
    if (element.kind == 1) return MeetLines(previousPoint, previous, newPoint, element.direction, normal, meet);
    KitVec a, b;
    if (KitLineSphereIntersect(previousPoint, Add(previousPoint, previous), element.centre, std::fabs(element.radius),
                               0.0001, a, b) != 0)
        return false;
    meet = Length(Sub(a, previousPoint)) <= Length(Sub(b, previousPoint)) ? a : b;
    return true;
}

// The recorded pose at the last motion point: point, tool axis, reference.
void LastPose(float pose[9]) {
    Put(KitMotion.lastPoint, pose);
    Put(KitMotion.lastAxis, pose + 3);
    Put(KitMotion.lastReference, pose + 6);
}

// The link that holds a record, -1 when none does.
std::int32_t LinkOfRecord(std::int32_t record) {
    const FICHIER* f = StoreCurrentSlot();
    if (f == nullptr || record < 0) return -1;
    for (std::int32_t l = f->links.count - 1; l >= 0; --l) {
        const TLIEN& link = f->links[l];
        if (link.first < 0 || link.first > record) continue;
        return record < link.first + link.count ? l : -1;
    }
    return -1;
}

// Where two circles of the compensation plane meet (two points, either order).
bool MeetCircles(const KitVec& c1, double r1, const KitVec& c2, double r2, const KitVec& normal, KitVec& a, KitVec& b) {
    const KitVec d = InPlane(Sub(c2, c1), normal);
    const double distance = Length(d);
    if (distance < 1e-9) return false;
    const KitVec u = Scale(d, 1.0 / distance);
    const double along = (r1 * r1 - r2 * r2 + distance * distance) / (2 * distance);
    const double h2 = r1 * r1 - along * along;
    if (h2 < 0) return false;
    const KitVec base = Add(c1, Scale(u, along)), across = Scale(Cross(normal, u), std::sqrt(h2));
    a = Add(base, across);
    b = Sub(base, across);
    return true;
}

const KitVec& Nearer(const KitVec& a, const KitVec& b, const KitVec& to) {
    return Length(Sub(a, to)) <= Length(Sub(b, to)) ? a : b;
}

// An inside corner after an arc: the new element's offset meets the previous arc's compensated
// circle, and the offsets of the arc's link are turned to stop there.
bool CutAfterArc(const ClCompensationMemory& memory, const KitVec& previousEnd, const NewElement& element,
                 const KitVec& newStart, const KitVec& normal, KitVec& meet) {
    const KitVec centre = V(memory.slots[1]);
    const double radius = Length(InPlane(Sub(previousEnd, centre), normal));
    KitVec a, b;
    if (element.kind == 1) {
        if (KitLineSphereIntersect(newStart, Add(newStart, element.direction), centre, radius, 0.0001, a, b) != 0)
            return false;
    } else if (!MeetCircles(centre, radius, element.centre, std::fabs(element.radius), normal, a, b)) {
        return false;
    }
    meet = Nearer(a, b, previousEnd);
    StoreAdjustLinkVectors(LinkOfRecord(memory.lastRecord), meet);
    return true;
}

// The corner between the remembered element and the new one, whose offset is s.pqr: a corner
// arc, offsets extended to where they meet, or offsets cut where they cross.
void Corner(const EtatMotionState& s, const KitVec& normal, const NewElement& element) {
    const ETAT& e = CurrentMachine();
    const ClCompensationMemory& memory = KitClMotion.compensation;
    KitVec previous;
    if (!PreviousDirection(memory, normal, previous)) return;
    const double c = std::clamp(Dot(previous, element.direction), -1.0, 1.0);
    if (c > std::cos(e.compensation[0] / kRadian)) return;
    const double angle = std::acos(c) * kRadian;
    const bool outside = Dot(Cross(element.direction, previous), normal) >= 0;
    const KitVec last = KitMotion.lastPoint;
    if (outside && angle > e.compensation[3]) {
        KitReportError(MsgText(3, 27));
        return;
    }
    if (!outside && angle > e.compensation[4]) {
        KitReportError(MsgText(3, 29));
        return;
    }
    TREC* offset = NewestOffsetRecord();
    const KitVec previousOffset = offset != nullptr ? KitVec{offset->x, offset->y, offset->z} : KitVec{};
    const KitVec previousEnd = Add(last, previousOffset), newStart = Add(last, V(s.pqr));
    float pose[9], axes[9];
    LastPose(pose);
    std::memcpy(axes, KitMotion.lastPose, sizeof axes);
    const double roundFrom = memory.kind == element.kind ? e.compensation[1] : e.compensation[2];
    KitVec meet;
    if (outside && angle >= roundFrom) {
        // The tool turns round the corner point from the previous offset to the new one.
        const float from[3] = {previousOffset.x, previousOffset.y, previousOffset.z};
        StoreAddCircleMove(previousOffset, V(s.pqr), normal, from, pose, axes);
        KitClLastCorner = ClCorner{1, {last.x, last.y, last.z}, {s.pqr[0], s.pqr[1], s.pqr[2]}};
    } else if (memory.kind == 2 && outside) {
        // After an arc the offset lines are extended along both tangents and the tool is
        // moved to where they meet.
        if (!MeetLines(previousEnd, previous, newStart, element.direction, normal, meet)) return;
        const KitVec moved = Sub(meet, last);
        const float to[3] = {moved.x, moved.y, moved.z};
        StoreAddToolPoseMove(pose, to, axes);
        KitClLastCorner = ClCorner{2, {meet.x, meet.y, meet.z}, {moved.x, moved.y, moved.z}};
    } else if (memory.kind == 2) {
        if (!CutAfterArc(memory, previousEnd, element, newStart, normal, meet)) return;
        const KitVec moved = Sub(meet, last);
        KitClLastCorner = ClCorner{3, {meet.x, meet.y, meet.z}, {moved.x, moved.y, moved.z}};
    } else {
        // After a segment its end is moved to where the offsets meet, which extends an outside
        // corner and cuts an inside one.
        if (offset == nullptr) return;
        NewElement along = element;
        if (outside) along = NewElement{1, element.direction, {}, 0};  // extended along the tangent
        if (!MeetNew(previousEnd, previous, along, newStart, normal, meet)) return;
        const KitVec moved = Sub(meet, last);
        offset->x = moved.x, offset->y = moved.y, offset->z = moved.z;
        KitClLastCorner = ClCorner{outside ? 2 : 3, {meet.x, meet.y, meet.z}, {moved.x, moved.y, moved.z}};
    }
    if (StoreLastMoveReversed() != 0) KitReportError(MsgText(3, 29));
}

EtatMotionState& CompensationOwner() {
    ETAT& e = CurrentMachine();
    return e.dual != 0 ? e.current : e.initial;
}

// Compensates a segment to target: pqr of the state set, the corner with the remembered
// element handled.
void CompensateSegment(EtatMotionState& s, const EtatMotionState& fields, const KitVec& target) {
    const ETAT& e = CurrentMachine();
    const KitVec normal = PlaneNormal(s, fields.cutcomMode);
    const KitVec last = KitMotion.lastPoint;
    KitVec direction = InPlane(Sub(target, last), normal);
    if (Length(direction) < e.compensation[5]) {
        if (const TREC* newest = NewestOffsetRecord(); newest != nullptr) {
            s.pqr[0] = newest->x, s.pqr[1] = newest->y, s.pqr[2] = newest->z;
        }
        return;
    }
    KitVecNormalize(direction, 1e-12);
    Put(Scale(Cross(normal, direction), fields.cutcomVal), s.pqr);
    EtatMotionState& owner = CompensationOwner();
    if (owner.cutcomOn == 2)
        owner.cutcomOn = 1;
    else
        Corner(s, normal, NewElement{1, direction, {}, 0});
    ClCompensationMemory& memory = KitClMotion.compensation;
    memory.kind = 1;
    Put(last, memory.slots[0]);
    Put(target, memory.slots[1]);
}

// Compensates an arc round centre from the last motion point: pqr set, the compensated radius
// checked, the corner with the remembered element handled.
void CompensateArc(EtatMotionState& s, const EtatMotionState& fields, const KitVec& centre, const KitVec& axis,
                   double radius, const KitVec& end) {
    const ETAT& e = CurrentMachine();
    const KitVec normal = PlaneNormal(s, fields.cutcomMode);
    const KitVec last = KitMotion.lastPoint;
    KitVec u = InPlane(Sub(last, centre), normal);
    KitVecNormalize(u, 0.0001);
    const double distance = -Dot(normal, axis) * fields.cutcomVal;
    Put(Scale(u, distance), s.pqr);
    const double compensated = radius + distance;
    if (compensated < -e.compensation[5]) KitReportError(MsgFormatReal(3, 28, radius));
    EtatMotionState& owner = CompensationOwner();
    if (owner.cutcomOn == 2) {
        KitReportError(MsgText(3, 26));
        owner.cutcomOn = 1;
    } else {
        KitVec direction = InPlane(Cross(axis, Sub(last, centre)), normal);
        if (KitVecNormalize(direction, 1e-9) == 0) Corner(s, normal, NewElement{2, direction, centre, compensated});
    }
    ClCompensationMemory& memory = KitClMotion.compensation;
    memory.kind = 2;
    Put(end, memory.slots[0]);
    Put(centre, memory.slots[1]);
    Put(axis, memory.slots[2]);
}

}  // namespace

ClCorner KitClLastCorner;

void ClMotionReset() {
    KitClMotion = ClMotionGlobals{};
    KitClLastArc = ClArc{};
    KitClLastCorner = ClCorner{};
}

std::int32_t ClCirclePending() { return KitClMotion.circle.state != 0 ? 1 : 0; }

std::int32_t ClCircleFlush(std::int32_t motionFollows, KitStatement& statement) {
    ClPendingCircle& c = KitClMotion.circle;
    if (c.state == 1) {
        if (motionFollows != 0) c.state = 2;
        return 0;
    }
    if (c.state != 2) return 0;
    c.state = 0;
    if (c.pointCount == 0) {
        KitReportError(MsgText(3, 16));
        return 0;
    }
    KitVec centre = V(c.centre), axis = V(c.axis);
    float radius = c.radius;
    if (ClDialect() == 1 && c.pointCount == 3) {
        KitVec through, normal;
        float r = 0;
        if (KitCircleThrough3Points(V(c.points[0]), V(c.points[1]), V(c.points[2]), through, r, normal) != 0) {
            centre = through;
            radius = r;
            axis = normal;
        }
    }
    if (c.pointCount >= 2) {
        KitVec turned = Cross(Sub(V(c.points[0]), centre), Sub(V(c.points[1]), V(c.points[0])));
        if (Length(turned) > 0.001) {
            KitVecNormalize(turned, 1e-12);
            axis = turned;
        }
    }
    StatementClear(statement);
    statement.major = GrammarFindMajorByCode(kCodeGocir);
    if (statement.major == nullptr || StatementInitArgs(statement) != 0) return 1;
    const float* end = c.points[c.pointCount - 1];
    const float values[10] = {centre.x, centre.y, centre.z, axis.x, axis.y, axis.z, radius, end[0], end[1], end[2]};
    KitArgument* numbers = nullptr;
    for (const float v : values) numbers = StatementAddValue(numbers, statement, v);
    return 1;
}

void ClMotionPrepare(KitStatement& statement) {
    if (statement.major == nullptr) return;
    const std::int32_t code = statement.major->code;
    // Straight moves and drilling cycles carry nothing to prepare.
    if (code == kCodeMove || code == kCodeDrill || InMacro()) return;
    switch (code) {
    case kCodeFrom: DatumTriples(Numbers(statement), true); return;
    case kCodeGodlta:
    case kCodeCutcom:
    case kCodeVector6007: DatumTriples(Numbers(statement), false); return;
    case kCodeGoto: PrepareGoto(statement); return;
    case kCodeGocir:
    case kCodeCircle: PrepareCircle(statement); return;
    case 9006:
    case 9007:
    case 9008:
    case 9009: PrepareDriveCheck(statement); return;
    case kCodeIndirv: {
        KitArgument* a = Numbers(statement);
        if (a == nullptr || a->valueCount != 3) return;
        Datum(Active().aptDatum, a->values, false);
        KitVec v = V(a->values);
        if (KitVecNormalize(v, 0.0001) == 0) Put(v, KitClMotion.indirv);
        return;
    }
    case kCodePsis: {
        const KitArgument* a = StatementFindArgument(statement, PLANE);
        if (a == nullptr || a->valueCount < 1) return;
        const std::int32_t index = VarIndexOfValue(a->values[0]);
        if (index < 0 || VarTable().entries[index].kind != PLANE) return;
        VARIABLE* plane = &VarTable().entries[index];
        for (int k = 0; k < 6; ++k) KitClMotion.partSurface[k] = static_cast<float>(VarGetElement(plane, k + 1));
        return;
    }
    default: return;
    }
}

namespace {

// The feed time of a move at feed per revolution. Apart: few programs use it, and the other
// modes' time is taken inline on every move.
[[gnu::noinline]] double RevolutionFeedTime(ETAT& e, const EtatMotionState& s, double length, double r0, double r1) {
    double feed = 0;
    const SpindleState& spindle = EtatFlagState(e).headSpindle;
    const double f = double(spindle.val) * s.feedUpr;
    if (spindle.on != 0 && f >= 0.0001 && length >= 0.0001) {
        if (spindle.mode == 1) {
            // Constant surface speed: the spindle turns faster near its axis. The move is cut in
            // slices one unit of the radial coordinate long, each at its own radius, a distance
            // from the axis whichever side of it the tool runs.
            const std::int32_t m = static_cast<std::int32_t>(std::min(std::fabs(r1 - r0), 1e6)) + 1;
            for (std::int32_t i = 0; i < m; ++i)
                feed += std::fabs(r0 + i * (r1 - r0) / m) * length * 2 * M_PI / (m * f * 1000);
        } else {
            feed = length / f;
        }
    }
    return feed;
}

// ClMoveTime on the machine and motion state the caller holds already.
[[gnu::always_inline]] inline double MoveTime(ETAT& e, const EtatMotionState& s, std::int32_t moveKind, double length,
                                              double r0, double r1, const float deltas[9]) {
    const double axes = AxisTime(e, deltas);
    if (moveKind == 0) return axes;
    double feed = 0;
    if (s.feedMode == 1) {
        // Inverse time: the move lasts 1 / FEDRAT.inv minutes whatever its length.
        if (s.feedInv >= 0.0001f) feed = 1.0 / s.feedInv;
    } else if (s.feedMode == 2) {
        if (s.feedUpm >= 0.0001f && length >= 0.0001) feed = length / s.feedUpm;
    } else if (s.feedMode == 3) {
        feed = RevolutionFeedTime(e, s, length, r0, r1);
    }
    return std::max(axes, feed);
}

}  // namespace

double ClMoveTime(std::int32_t moveKind, double length, double r0, double r1, const float deltas[9]) {
    ETAT& e = CurrentMachine();
    return MoveTime(e, EtatActiveState(e), moveKind, length, r0, r1, deltas);
}

namespace {

// The first move of a program: the tool is put at its start, all of its pose recorded.
[[gnu::noinline]] void FirstMove(EtatMotionState& s, std::int32_t moveKind) {
    StoreRecordToolPose(s.xyzabc, 1);
    if (putrec(4, 0, s.pts + 3) >= 0) KitMotion.lastAxis = V(s.pts + 3);
    if (putrec(23, 0, s.pts + 6) >= 0) KitMotion.lastReference = V(s.pts + 6);
    putrec(2, KitMotionColours.positioning, s.pts);
    KitMotion.lastPoint = V(s.pts);
    MoveDone(s, moveKind);
    ClCompensationMemory& memory = KitClMotion.compensation;
    memory = ClCompensationMemory{};
    const FICHIER* slot = StoreCurrentSlot();
    memory.lastRecord = slot != nullptr ? slot->records.count - 1 : -1;
    std::memcpy(memory.slots[0], s.pts, sizeof(float) * 6);
    KinPoseAt(s.xyzabc);
}

// The tool axis and reference vector of a pose, each recorded when it moved.
[[gnu::always_inline]] inline void WriteVectors(const float pose[9]) {
    if (ApartMoreThanTolerance(pose + 3, KitMotion.lastAxis) && putrec(4, 0, pose + 3) >= 0)
        KitMotion.lastAxis = V(pose + 3);
    if (ApartMoreThanTolerance(pose + 6, KitMotion.lastReference) && putrec(23, 0, pose + 6) >= 0)
        KitMotion.lastReference = V(pose + 6);
}

// A move turning a rotary axis far, recorded in steps from the last pose to the state's; the
// sum of the steps' times. Kept apart from the one-step moves, which are most of them.
[[gnu::noinline]] double MoveInSteps(ETAT& e, EtatMotionState& s, std::int32_t moveKind, std::int32_t steps,
                                     const float deltas[9], double rtcpLength, bool offsetChanged,
                                     const KitVec& newestOffset) {
    const KitVec target = V(s.pts), last = KitMotion.lastPoint;
    const double stepLength = Length(Sub(target, last)) / steps;
    const std::int32_t radial = std::clamp(EtatFlagState(e).headSpindle.axe, 0, 2);
    double total = 0;
    float start[9];
    std::memcpy(start, KitMotion.lastPose, sizeof start);
    const KitVec lastAxis = KitMotion.lastAxis;
    float stepDeltas[9];
    for (int k = 0; k < 9; ++k) stepDeltas[k] = deltas[k] / steps;
    for (std::int32_t i = 1; i <= steps; ++i) {
        const double f = double(i) / steps;
        float axes[9], pose[9];
        for (int k = 0; k < 9; ++k) axes[k] = static_cast<float>(start[k] + f * deltas[k]);
        if (rtcpLength != 0) {
            // The tip follows a straight line; the axes are solved for each step.
            const KitVec from = Add(last, Scale(lastAxis, rtcpLength));
            const KitVec to = Add(target, Scale(V(s.pts + 3), rtcpLength));
            KinForwardTransform(axes, pose);
            const KitVec tip = Sub(Add(from, Scale(Sub(to, from), f)), Scale(V(pose + 3), rtcpLength));
            Put(tip, pose);
            KinSolveByMachineType(pose, axes, 9);
        }
        KinForwardTransform(axes, pose);
        if (i == steps) Put(target, pose);
        total += MoveTime(e, s, moveKind, stepLength, pose[radial], (&last.x)[radial], stepDeltas);
        StoreRecordToolPose(axes, 0);
        WriteVectors(pose);
        if (offsetChanged) {
            const KitVec offset = Add(newestOffset, Scale(Sub(V(s.pqr), newestOffset), f));
            float p[3];
            Put(offset, p);
            const std::int32_t r = putrec(22, 0, p);
            if (r >= 0) KitMotion.newestOffset = r;
        }
        StoreAddMove(moveKind, pose);
    }
    return total;
}

// ClMoveTo on the machine and its active state, which the caller holds already.
void MoveTo(ETAT& e, EtatMotionState& s, std::int32_t moveKind, std::int32_t count, const float* values) {
    const EtatMotionState& fields = EtatFlagState(e);
    KitVec newestOffset;
    if (const TREC* r = NewestOffsetRecord(); r != nullptr) newestOffset = KitVec{r->x, r->y, r->z};
    float toolLength[3] = {};
    double rtcpLength = 0;
    if (s.rtcp != 0) {
        KitCurrentToolLength(toolLength, s.loadtl.num);
        rtcpLength = toolLength[2] - s.loadtl.length[2];
    }
    if (count < 3) {
        KinForwardTransform(s.xyzabc, s.pts);
    } else {
        const std::int32_t n = std::min<std::int32_t>(count, 12);
        for (std::int32_t i = 0; i < n; ++i) (i < 9 ? s.pts[i] : s.pqr[i - 9]) = values[i];
        float solved[9];
        std::memcpy(solved, s.xyzabc, sizeof solved);
        KinSolveByMachineType(s.pts, solved, n);
        std::memcpy(s.xyzabc, solved, sizeof solved);
        if (n < 9) KinForwardOrientation(s.xyzabc, s.pts + 3);
    }
    const KitVec target = V(s.pts);
    if (s.started == 0) {
        FirstMove(s, moveKind);
        return;
    }
    bool offsetChanged = false;
    if (fields.cutcomOn != 0) {
        CompensateSegment(s, fields, target);
        offsetChanged = true;
        // A corner may have moved or added offsets: the segment starts from the newest one.
        if (const TREC* r = NewestOffsetRecord(); r != nullptr) newestOffset = KitVec{r->x, r->y, r->z};
    } else {
        offsetChanged = LongerThanTolerance(newestOffset) || LongerThanTolerance(V(s.pqr));
    }
    float deltas[9];
    KitForNine([&](int k) { deltas[k] = s.xyzabc[k] - KitMotion.lastPose[k]; });
    // A huge turn of a rotary axis is drawn in at most this many steps.
    const std::int32_t steps = std::clamp(KinRotaryStepCount(deltas), 1, kMaxMotionSteps);
    double total = 0;
    if (steps == 1) {
        const KitVec last = KitMotion.lastPoint;
        const std::int32_t radial = std::clamp(EtatFlagState(e).headSpindle.axe, 0, 2);
        total = MoveTime(e, s, moveKind, Length(Sub(target, last)), s.pts[radial], (&last.x)[radial], deltas);
        StoreRecordToolPoseHere(s.xyzabc, 0, true);
        WriteVectors(s.pts);
        if (offsetChanged) {
            const std::int32_t r = putrec(22, 0, s.pqr);
            if (r >= 0) KitMotion.newestOffset = r;
        }
        StoreAddMoveHere(moveKind, s.pts);
    } else {
        total = MoveInSteps(e, s, moveKind, steps, deltas, rtcpLength, offsetChanged, newestOffset);
    }
    StoreSetLinkTimeHere(total);
    // A solve or the last step may have posed the machine elsewhere: it stands at the move's end.
    KinPoseAt(s.xyzabc);
    MoveDone(s, moveKind);
    if (const FICHIER* slot = StoreCurrentSlot(); slot != nullptr) KitClMotion.compensation.lastRecord = slot->records.count - 1;
}

// A fresh arc in place: all its fields zero.
void ResetArc(ClArc& arc) {
    static_assert(std::is_trivially_copyable_v<ClArc>);
    std::memset(static_cast<void*>(&arc), 0, sizeof arc);
}

// Records an arc from the last recorded pose to its end (through the middle pose when it has
// two parts); false when the store refused a record.
bool RecordArc(const ClArc& arc, const float endPose[9]) {
    const KitVec centre = V(arc.centre), axis = V(arc.axis);
    const float* offset = arc.offset != 0 ? arc.pqr : nullptr;
    const auto part = [&](const float from[9], const float to[9], const float toPose[9]) {
        const float start[6] = {KitMotion.lastPoint.x, KitMotion.lastPoint.y, KitMotion.lastPoint.z,
                                KitMotion.lastAxis.x, KitMotion.lastAxis.y, KitMotion.lastAxis.z};
        return StoreAddArc(centre, axis, arc.turns, from, to, offset, arc.radius, start, toPose) != kArcRefused;
    };
    float from[9];
    std::memcpy(from, arc.startAxes, sizeof from);
    if (arc.valid == 2) {
        float middle[9];
        KinForwardTransform(arc.middleAxes, middle);
        if (!part(from, arc.middleAxes, middle)) return false;
        std::memcpy(from, arc.middleAxes, sizeof from);
    }
    return part(from, arc.endAxes, endPose);
}

// a: the statement's numbers, null when it has none.
void Gocir(ETAT& machine, EtatMotionState& s, const KitArgument* a) {
    // The end's solve and the arc's steps use one solver for the linear axes.
    const KinSolverReuse reuse;
    const std::int32_t n = a != nullptr ? a->valueCount : 0;
    const float* v = a != nullptr ? a->values : nullptr;
    // The arc is built where it is kept, once it is known to be one.
    ClArc& arc = KitClLastArc;
    if (n == 1) {
        if (v[0] == 1.0f) {
            std::memcpy(KitClMotion.middlePose, s.xyzabc, sizeof KitClMotion.middlePose);
            return;
        }
        float middle[9], end[9];
        KinForwardTransform(KitClMotion.middlePose, middle);
        KinForwardTransform(s.xyzabc, end);
        KitVec centre, axis;
        float radius = 0;
        if (KitCircleThrough3Points(KitMotion.lastPoint, V(middle), V(end), centre, radius, axis) == 0) return;
        ResetArc(arc);
        arc.valid = 2;
        Put(centre, arc.centre);
        Put(axis, arc.axis);
        arc.radius = radius;
        std::memcpy(arc.endAxes, s.xyzabc, sizeof arc.endAxes);
        std::memcpy(arc.middleAxes, KitClMotion.middlePose, sizeof arc.middleAxes);
    } else if (n == 7 || n == 10 || n == 11 || n == 13 || n == 16) {
        ResetArc(arc);
        arc.valid = 1;
        std::memcpy(arc.centre, v, sizeof arc.centre);
        std::memcpy(arc.axis, v + 3, sizeof arc.axis);
        arc.radius = v[6];
        float pose[9];
        std::memcpy(pose, s.pts, sizeof pose);
        if (n == 16) {
            std::memcpy(arc.endAxes, v + 7, sizeof arc.endAxes);
        } else {
            if (n >= 10) std::memcpy(pose, v + 7, sizeof(float) * 3);
            if (n == 11) arc.turns = KitWholeNumber(v[10]);
            if (n == 13) std::memcpy(pose + 3, v + 10, sizeof(float) * 3);
            std::memcpy(arc.endAxes, s.xyzabc, sizeof arc.endAxes);
            if (n >= 10) KinSolveByMachineType(pose, arc.endAxes, n == 13 ? 6 : 3);
        }
    } else {
        KitReportError(MsgText(3, 13));
        return;
    }
    if (arc.radius > machine.maxRadius) KitReportError(MsgText(3, 22));
    float endPose[9];
    KinForwardTransform(arc.endAxes, endPose);
    float deltas[9];
    KitForNine([&](int k) { deltas[k] = arc.endAxes[k] - KitMotion.lastPose[k]; });
    const std::int32_t radial = std::clamp(EtatFlagState(machine).headSpindle.axe, 0, 2);
    // The arc's length: its swept angle times its radius.
    const KitVec c = V(arc.centre), u = Sub(KitMotion.lastPoint, c), w = Sub(V(endPose), c);
    double sweep = std::atan2(Dot(Cross(u, w), V(arc.axis)), Dot(u, w));
    if (sweep <= 0) sweep += 2 * M_PI;
    sweep += 2 * M_PI * std::max(0, arc.turns);
    arc.time = MoveTime(machine, s, s.move, std::fabs(arc.radius) * sweep, endPose[radial], (&KitMotion.lastPoint.x)[radial], deltas);
    StoreSetLinkTime(arc.time);
    std::memcpy(arc.startAxes, KitMotion.lastPose, sizeof arc.startAxes);
    // A store that refuses a record keeps nothing of the arc, and the tool and the compensation
    // stay where they were.
    const StoreMark mark;
    // Only the compensation changes what it remembers here.
    std::optional<ClCompensationMemory> memory;
    float pqr[3];
    std::memcpy(pqr, s.pqr, sizeof pqr);
    const EtatMotionState& fields = EtatFlagState(machine);
    const std::int32_t cutcomOn = fields.cutcomOn;
    if (cutcomOn != 0) memory = KitClMotion.compensation;
    if (fields.cutcomOn != 0) CompensateArc(s, fields, V(arc.centre), V(arc.axis), arc.radius, V(endPose));
    arc.offset = cutcomOn != 0;
    if (arc.offset) std::memcpy(arc.pqr, s.pqr, sizeof arc.pqr);
    if (!RecordArc(arc, endPose)) {
        mark.Restore();
        if (memory) KitClMotion.compensation = *memory;
        std::memcpy(s.pqr, pqr, sizeof pqr);
        CompensationOwner().cutcomOn = cutcomOn;
        KinPoseAt(s.xyzabc);
        return;
    }
    if (const FICHIER* slot = StoreCurrentSlot(); slot != nullptr) KitClMotion.compensation.lastRecord = slot->records.count - 1;
    std::memcpy(s.xyzabc, arc.endAxes, sizeof s.xyzabc);
    std::memcpy(s.pts, endPose, sizeof s.pts);
    KinPoseAt(s.xyzabc);
    MoveDone(s, s.move);
}

}  // namespace

void ClMoveTo(std::int32_t moveKind, std::int32_t count, const float* values) {
    ETAT& e = CurrentMachine();
    MoveTo(e, EtatActiveState(e), moveKind, count, values);
}

void ClMotionExecute(KitStatement& statement) {
    if (statement.major == nullptr) return;
    ETAT& e = CurrentMachine();
    EtatMotionState& s = EtatActiveState(e);
    KitArgument* a = Numbers(statement);
    const std::int32_t n = a != nullptr ? a->valueCount : 0;
    const std::int32_t code = statement.major->code;
    // A program's straight moves (and drilling cycles) before the other motions.
    if (code == kCodeMove || code == kCodeDrill) {
        if (n > 0) s.move = KitWholeNumber(a->values[0]);
        MoveTo(e, s, s.move, 0, nullptr);
        return;
    }
    switch (code) {
    case kCodeFrom: s.started = 0; [[fallthrough]];
    case kCodeGoto:
    case kCodeGocycl:
        if (n > 3) {
            KitVec axis = V(a->values + 3);
            if (KitVecNormalize(axis, 0.0001) == 0) Put(axis, a->values + 3);
        }
        MoveTo(e, s, s.move, n, a != nullptr ? a->values : nullptr);
        return;
    case kCodeGodlta:
        if (n >= 3) {
            for (int k = 0; k < 3; ++k) a->values[k] += s.pts[k];
            if (n >= 6) {
                KitVec axis = V(a->values + 3);
                if (KitVecNormalize(axis, 0.0001) == 0) Put(axis, a->values + 3);
            }
            MoveTo(e, s, s.move, n, a->values);
        }
        return;
    case kCodeGocir: Gocir(e, s, a); return;
    default: return;
    }
}

void ClMotionRegisterServices() {
    KitServices s = CurrentKitServices();
    s.resetClMotion = &ClMotionReset;
    SetKitServices(s);
}

}  // namespace control::sim
