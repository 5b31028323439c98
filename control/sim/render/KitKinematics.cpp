#include "control/sim/render/KitKinematics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <utility>
#include <vector>

#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/render/KitEntity.h"

namespace control::sim {

namespace {

void NodeFrame(const ETAT& machine, std::int32_t element, KitMat& frame, KitVec& origin) {
    frame = KitMat{};
    origin = KitVec{};
    if (element < 0 || element >= machine.axisCount) return;
    frame = machine.axes[element].frame;
    origin = machine.axes[element].origin;
}

}  // namespace

namespace {

// Nine values the same bit for bit (compared as integers, four at a time).
inline bool SameBits(const float a[9], const float b[9]) {
    const auto load = [](const float* f) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(f)); };
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(load(a), load(b)), _mm_cmpeq_epi32(load(a + 4), load(b + 4)));
    std::uint32_t a8, b8;
    std::memcpy(&a8, a + 8, sizeof a8);
    std::memcpy(&b8, b + 8, sizeof b8);
    return _mm_movemask_epi8(same) == 0xFFFF && a8 == b8;
}
// Bit for bit (a negative zero takes the general product, which gives the same result).
constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
inline bool IsIdentity(const float* m) { return SameBits(m, kIdentity); }
inline bool IsIdentity(const KitMat& m) { return IsIdentity(m.m); }
// The machine and the axis values of the last posing, so that a caller that only needs the
// machine to stand at some values does not pose it again.
struct PosedAt {
    const ETAT* machine = nullptr;
    const AXE* axes = nullptr;
    std::int32_t axisCount = 0;
    std::uint32_t generation = 0;
    float values[9] = {};
};
PosedAt gPosed;

// Posing is a function of the axis values and the description alone: a machine that stands at
// these values (bit for bit) and whose description has not changed since needs no new posing.
// Whether the last posing was of this machine under its present description.
inline bool PosedUnderItsDescription(const ETAT& m) {
    return gPosed.machine == &m && gPosed.axes == m.axes && gPosed.axisCount == m.axisCount &&
           gPosed.generation == EtatDescriptionGeneration;
}
inline bool StandsAt(const ETAT& m, const float values[9]) {
    return PosedUnderItsDescription(m) && SameBits(gPosed.values, values);
}
inline void RememberPosing(const ETAT& m, const float values[9]) {
    gPosed.machine = &m;
    gPosed.axes = m.axes;
    gPosed.axisCount = m.axisCount;
    gPosed.generation = EtatDescriptionGeneration;
    std::memcpy(gPosed.values, values, sizeof gPosed.values);
}

// Whether a machine only translates: no rotary element moves, and every frame and every link's
// frame is the identity. Posing then keeps every frame the identity, and only origins move. Its
// posing is then kept as one step per element, in the table's order: the element's origin
// starts from its source (the origin of the element whose link places it last, plus that
// link's offset; zero for a moving root; its own when nothing places it) and moves along its
// direction. The general posing writes a child when its parent's turn comes, but nothing reads
// or changes the child before its own turn, and the parent's origin is final by then: the
// same sums in the same order.
constexpr std::int32_t kFromZero = -1, kKeepOwn = -2;
// Change masks: one bit per value slot, and one for the description, which every step reads
// (set only when the machine does not stand posed under its present description).
constexpr std::uint32_t kDescriptionBit = 1u << 31, kAllSlots = ~0u;
// Three floats and a spare lane: a step's three sums in one operation, each lane the same float
// sum or product as on its own (the spare lane is never stored).
using Lanes4 = float __attribute__((vector_size(16)));
inline Lanes4 Load3(const float* f) {
    const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f));
    return Lanes4(_mm_movelh_ps(xy, _mm_load_ss(f + 2)));
}
inline Lanes4 Load3(const KitVec& v) { return Load3(&v.x); }
inline void Store3(const Lanes4& o, KitVec& v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(&v.x), __m128(o));
    _mm_store_ss(&v.z, _mm_movehl_ps(__m128(o), __m128(o)));
}
// What a step reads, taken from the description when the list is made: it stays as long as the
// description does (every change of it is counted). A step without an offset (an element that
// moves on from where it stood) adds negative zeros, and x + -0 is x, bit for bit (but for a
// signalling not-a-number, which neither a sum nor a reading leaves in an origin).
constexpr std::int32_t kNoSlot = -1;
struct TranslationStep {
    Lanes4 offset;            // the link's offset
    Lanes4 direction;
    AXE* axis;
    const KitVec* from;       // the source's origin, read when no earlier step writes it (at < 0)
    float reference, scale;
    std::int32_t slot;        // the value slot it moves with; kNoSlot when it does not move
    std::int32_t element;     // the element's index
    std::int32_t source;      // the source's index; kFromZero or kKeepOwn
    std::int32_t at;          // the earlier step that writes the source; -1: *from
    // The value slots the origin is worked out from (through its sources too) and the
    // description; kAllSlots when it moves on from where it stood.
    std::uint32_t reads;
};
struct TranslationOnly {
    const ETAT* machine = nullptr;
    const AXE* axes = nullptr;
    std::int32_t axisCount = -1;
    std::uint32_t generation = 0;
    bool holds = false;
    // No step moves an element on from where it stood: posing then depends on the values alone,
    // and origins can be worked out without posing.
    bool fromValuesAlone = false;
    std::vector<TranslationStep> steps;
    std::vector<std::int32_t> stepOf;  // each element's step, -1 when posing does not write it
    std::vector<Lanes4> origins;       // the steps' origins worked out (one per step)
    // The head's and the workpiece holder's posed nodes found last, with what they were found
    // from besides the axis table (the list's own): the index, the table of nodes, its count
    // and, for an index within it, the element it names.
    struct NodeFound {
        std::int32_t index = -1;
        const void* nodes = nullptr;
        std::int32_t count = -1;
        bool within = false;
        std::int32_t element = -1;
        const AXE* node = nullptr;
    };
    NodeFound head, table;
};
TranslationOnly gTranslationOnly;

[[gnu::noinline]] bool CheckTranslationOnly(ETAT& machine) {
    TranslationOnly& t = gTranslationOnly;
    const std::int32_t count = machine.axisCount;
    bool holds = true;
    for (std::int32_t i = 0; i < count && holds; ++i) {
        const AXE& axis = machine.axes[i];
        const bool moves = axis.coordinate >= 0 && axis.coordinate < kAxisSlots;
        holds = !(moves && axis.kind == kAxeRotary) && IsIdentity(axis.frame);
        for (std::int32_t k = 0; k < axis.linkCount && holds; ++k) holds = IsIdentity(axis.links[k].frame);
    }
    t.machine = &machine;
    t.axes = machine.axes;
    t.axisCount = count;
    t.generation = EtatDescriptionGeneration;
    t.holds = holds;
    t.fromValuesAlone = false;
    t.steps.clear();
    t.head = t.table = {};
    t.stepOf.assign(std::size_t(std::max(count, 0)), -1);
    if (!holds) return false;
    // The last link that writes each element before its turn (links run parent by parent, each
    // parent's in their order, and only towards later elements).
    std::vector<std::pair<std::int32_t, const LIEN*>> placedBy(std::size_t(count), {kKeepOwn, nullptr});
    for (std::int32_t i = 0; i < count; ++i) {
        const AXE& axis = machine.axes[i];
        for (std::int32_t k = 0; k < axis.linkCount; ++k)
            if (axis.links[k].child > i && axis.links[k].child < count) placedBy[axis.links[k].child] = {i, &axis.links[k]};
    }
    static const KitVec kZero;
    for (std::int32_t i = 0; i < count; ++i) {
        AXE& axis = machine.axes[i];
        std::int32_t source = placedBy[i].first;
        // A moving element without a parent starts from zero, whatever placed it.
        if (axis.parent < 0 && (axis.kind == kAxeLinear || axis.kind == kAxeRotary)) source = kFromZero;
        constexpr Lanes4 kNegativeZeros{-0.0f, -0.0f, -0.0f, -0.0f};
        TranslationStep step{kNegativeZeros, Lanes4{}, &axis, &axis.origin, 0, 1, kNoSlot, i, source, -1, kDescriptionBit};
        if (source >= 0) step.from = &machine.axes[source].origin, step.offset = Load3(placedBy[i].second->offset);
        else if (source == kFromZero) step.from = &kZero, step.offset = Lanes4{};
        const bool moves = axis.kind == kAxeLinear && axis.coordinate >= 0 && axis.coordinate < kAxisSlots;
        if (moves) {
            step.direction = Load3(axis.direction);
            step.reference = axis.reference, step.scale = axis.scale;
            step.slot = axis.coordinate;
            step.reads |= 1u << axis.coordinate;
        }
        if (source == kKeepOwn && moves) step.reads = kAllSlots;
        if (source >= 0 && t.stepOf[std::size_t(source)] >= 0) {
            step.at = t.stepOf[std::size_t(source)];
            step.reads |= t.steps[std::size_t(step.at)].reads;
        }
        if (source != kKeepOwn || moves) {
            t.stepOf[std::size_t(i)] = std::int32_t(t.steps.size());
            t.steps.push_back(step);
        }
    }
    t.origins.assign(t.steps.size(), Lanes4{});
    t.fromValuesAlone = std::none_of(t.steps.begin(), t.steps.end(), [](const TranslationStep& step) { return step.source == kKeepOwn; });
    return true;
}

inline bool OnlyTranslates(ETAT& machine) {
    const TranslationOnly& t = gTranslationOnly;
    if (t.machine == &machine && t.axes == machine.axes && t.axisCount == machine.axisCount &&
        t.generation == EtatDescriptionGeneration)
        return t.holds;
    return CheckTranslationOnly(machine);
}

// The value slots whose bits differ between the values the machine was last posed at and
// these; all of them when the machine does not stand posed under its present description.
inline std::uint32_t ChangedSince(const ETAT& m, const float values[9]) {
    if (!PosedUnderItsDescription(m)) return kAllSlots;
    // Compared as integers: bit for bit.
    const auto load = [](const float* f) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(f)); };
    const auto same = [&](const float* a, const float* b) {
        return std::uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(load(a), load(b)))));
    };
    std::uint32_t a8, b8;
    std::memcpy(&a8, gPosed.values + 8, sizeof a8);
    std::memcpy(&b8, values + 8, sizeof b8);
    const std::uint32_t kept = same(gPosed.values, values) | same(gPosed.values + 4, values + 4) << 4;
    return (~kept & 0xFFu) | std::uint32_t(a8 != b8) << 8;
}

// The origins of a machine that only translates (OnlyTranslates just said so) at values, in
// the posing's order: what the general posing computes with every frame the identity, without
// the frames' products and copies. A step that reads none of the changed slots keeps the origin
// the machine stands at (the same sums of the same values gave it). Written to the machine, or
// only worked out into gTranslationOnly.origins (those of the steps worked out again).
template <bool Write>
inline void PoseSteps(const float values[9], std::uint32_t changed) {
    TranslationOnly& t = gTranslationOnly;
    const TranslationStep* const steps = t.steps.data();
    Lanes4* const origins = t.origins.data();
    const std::size_t count = t.steps.size();
    for (std::size_t i = 0; i < count; ++i) {
        const TranslationStep& step = steps[i];
        if ((step.reads & changed) == 0) continue;
        // Posing, the source stands in the machine by now. Worked out beside it, a source worked
        // out again is among the origins, one that is not stands in the machine.
        Lanes4 o = !Write && step.at >= 0 && (steps[step.at].reads & changed) != 0 ? origins[step.at] : Load3(*step.from);
        o += step.offset;
        if (step.slot != kNoSlot) o += step.direction * ((values[step.slot] - step.reference) * step.scale);
        if constexpr (Write) Store3(o, step.axis->origin);
        else origins[i] = o;
    }
}

// Poses a machine that only translates at values, unless it stands there.
[[gnu::always_inline]] inline void PoseTranslating(const ETAT& m, const float values[9]) {
    const std::uint32_t changed = ChangedSince(m, values);
    if (changed == 0) return;
    RememberPosing(m, values);
    // An element that moves on from where it stood moves again at every posing.
    PoseSteps<true>(values, gTranslationOnly.fromValuesAlone ? changed : kAllSlots);
}

}  // namespace

void KinApplyAxes(const float values[9], ETAT& machine) {
    AXE* const axes = machine.axes;
    const std::int32_t count = machine.axisCount;
    if (OnlyTranslates(machine)) {
        RememberPosing(machine, values);
        PoseSteps<true>(values, kAllSlots);
        return;
    }
    RememberPosing(machine, values);
    for (std::int32_t i = 0; i < count; ++i) {
        AXE& axis = axes[i];
        // A moving element without a parent has no link to place it: it moves from the
        // identity pose each time, instead of adding this posing to the last one.
        if (axis.parent < 0 && (axis.kind == kAxeLinear || axis.kind == kAxeRotary)) {
            axis.frame = KitMat{};
            axis.origin = KitVec{};
        }
        // Frames of a linear chain are mostly the identity: products with it are skipped.
        bool plain = IsIdentity(axis.frame);
        KitVec d = axis.direction;
        if (!plain) KitMatMulVec(axis.frame, axis.direction, d);
        const bool moves = axis.coordinate >= 0 && axis.coordinate < kAxisSlots;
        if (moves && axis.kind == kAxeLinear) {
            const float v = (values[axis.coordinate] - axis.reference) * axis.scale;
            axis.origin.x += d.x * v;
            axis.origin.y += d.y * v;
            axis.origin.z += d.z * v;
        } else if (moves && axis.kind == kAxeRotary) {
            const double angle = double(values[axis.coordinate] - axis.reference) * axis.scale;
            KitMatRotateColumns(axis.frame, d, angle);
            plain = false;
        }
        const KitVec origin = axis.origin;
        const LIEN* const links = axis.links;
        const std::int32_t linkCount = axis.linkCount;
        for (std::int32_t k = 0; k < linkCount; ++k) {
            const LIEN& link = links[k];
            if (link.child <= i || link.child >= count) continue;
            AXE& child = axes[link.child];
            KitVec offset = link.offset;
            if (!plain) KitMatMulVec(axis.frame, link.offset, offset);
            child.origin = {origin.x + offset.x, origin.y + offset.y, origin.z + offset.z};
            if (plain) child.frame = link.frame;
            else KitMatMul(axis.frame, link.frame, child.frame);
        }
    }
}

namespace {

[[gnu::noinline]] void PoseAt(ETAT& m, const float values[9]) {
    if (OnlyTranslates(m)) PoseTranslating(m, values);
    else KinApplyAxes(values, m);
}

}  // namespace

void KinPoseAt(const float values[9]) {
    ETAT& m = CurrentMachine();
    // Mostly asked where the machine already stands: that test alone, without the posing's
    // registers to keep.
    if (!StandsAt(m, values)) PoseAt(m, values);
}

void KinToolFrame(ETAT& machine, KitMat& frame, KitVec& origin) {
    const std::int32_t head = EtatActiveState(machine).head;
    const bool has = machine.heads != nullptr && head >= 0 && head < machine.headCount;
    NodeFrame(machine, has ? machine.heads[head].element : -1, frame, origin);
}

void KinWorkpieceFrame(ETAT& machine, KitMat& frame, KitVec& origin) {
    const std::int32_t table = EtatActiveState(machine).table;
    const bool has = machine.tables != nullptr && table >= 0 && table < machine.tableCount;
    NodeFrame(machine, has ? machine.tables[table].element : -1, frame, origin);
}

void KinFrameFromAxis(const float in[6], KitMat& frame) {
    const KitVec a{in[0], in[1], in[2]};
    const float ab = a.x * in[3] + a.y * in[4] + a.z * in[5];
    KitVec r{in[3] - ab * a.x, in[4] - ab * a.y, in[5] - ab * a.z};
    KitVecNormalize(r, 0.0001);
    KitVec s;
    KitVecCross(a, r, s);
    frame.m[0] = r.x, frame.m[3] = r.y, frame.m[6] = r.z;
    frame.m[1] = s.x, frame.m[4] = s.y, frame.m[7] = s.z;
    frame.m[2] = a.x, frame.m[5] = a.y, frame.m[8] = a.z;
}

namespace {

constexpr double kRad = 0.017453292519943295;

KitVec V(const float* f) { return {f[0], f[1], f[2]}; }
void Put(const KitVec& v, float* f) { f[0] = v.x, f[1] = v.y, f[2] = v.z; }
KitVec Add(const KitVec& a, const KitVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
KitVec Sub(const KitVec& a, const KitVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KitVec Scale(const KitVec& a, double k) { return {float(a.x * k), float(a.y * k), float(a.z * k)}; }
double Dot(const KitVec& a, const KitVec& b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
double Len(const KitVec& a) { return std::sqrt(Dot(a, a)); }
KitVec Cross(const KitVec& a, const KitVec& b) {
    KitVec o;
    KitVecCross(a, b, o);
    return o;
}
inline KitVec Mul(const KitMat& m, const KitVec& v) {
    if (IsIdentity(m)) return v;
    KitVec o;
    KitMatMulVec(m, v, o);
    return o;
}
inline KitMat Inverse(const KitMat& m) {
    if (IsIdentity(m)) return m;
    KitMat o;
    if (KitMatInvert(m, o) != 0) o = KitMat{};
    return o;
}
KitVec Column(const KitMat& m, int c) { return {m.m[c], m.m[3 + c], m.m[6 + c]}; }

bool HasHead(ETAT& m) {
    const std::int32_t head = EtatActiveState(m).head;
    return m.heads != nullptr && head >= 0 && head < m.headCount && m.heads[head].element >= 0 &&
           m.heads[head].element < m.axisCount;
}

// Inline: every forward transform asks for it.
[[gnu::always_inline]] inline KitVec LoadedLength(ETAT& m) {
    float l[3];
    KitCurrentToolLength(l, EtatFlagState(m).loadtl.num);
    return V(l);
}

const float* Previous() { return KitMotion.lastPose; }

// Brings value within half a turn of the previous one (inclusive bounds when asked).
double Window(double value, double previous, bool inclusive) {
    if (!std::isfinite(value)) return previous;
    if (inclusive) {
        while (value - previous >= 180) value -= 360;
        while (value - previous <= -180) value += 360;
    } else {
        while (value - previous > 180) value -= 360;
        while (value - previous < -180) value += 360;
    }
    return value;
}

void ReportUnreachable(const KitVec& t) {
    char text[kKitMessageSize];
    std::snprintf(text, sizeof text, "%s : %4.3f %4.3f %4.3f", MsgText(10, 1), t.x, t.y, t.z);
    KitReportError(text);
}

// Angle of the second member: the acos difference that brings h to the target's height along d1.
bool SecondAngle(const KitVec& h, const KitVec& t, const KitVec& d1, const KitVec& d2, double& theta) {
    const KitVec n = Cross(d2, d1);
    const KitVec r = Sub(h, Scale(d2, Dot(h, d2)));
    const double rn = Len(r) * Len(n);
    if (!(rn > 0.0001)) return false;
    const double c1 = std::clamp((Dot(t, d1) - Dot(d2, d1) * Dot(h, d2)) / rn, -1.0, 1.0);
    const double c2 = std::clamp((Dot(h, d1) - Dot(d2, d1) * Dot(h, d2)) / rn, -1.0, 1.0);
    theta = std::acos(c1) - std::acos(c2);
    if (Dot(h, n) < -0.0001) theta = -theta;
    return true;
}

// Angle of the first member about d1 that turns h onto t; false when h lies along d1.
bool FirstAngle(const KitVec& h, const KitVec& t, const KitVec& d1, double& theta) {
    KitVec r1 = Sub(h, Scale(d1, Dot(h, d1)));
    if (KitVecNormalize(r1, 0.0001) != 0) return false;
    theta = KitAtan2(Dot(Cross(d1, r1), t), Dot(r1, t));
    return true;
}

}  // namespace

namespace {

// The posed element of a head or workpiece holder index, null when there is none (the identity
// frame and a zero origin then stand for it).
template <class Node>
[[gnu::always_inline]] inline const AXE* PosedNode(const ETAT& m, const Node* nodes, std::int32_t count, std::int32_t index) {
    if (nodes == nullptr || index < 0 || index >= count) return nullptr;
    const std::int32_t element = nodes[index].element;
    return element >= 0 && element < m.axisCount ? &m.axes[element] : nullptr;
}

// PosedNode on the machine a translating list was made for (OnlyTranslates just said so),
// looked up again only when what it is found from changed.
template <class Node>
inline const AXE* TranslatingNode(TranslationOnly::NodeFound& found, const ETAT& m, const Node* nodes, std::int32_t count,
                                  std::int32_t index) {
    if (index == found.index && nodes == found.nodes && count == found.count &&
        (!found.within || nodes[index].element == found.element))
        return found.node;
    found.index = index;
    found.nodes = nodes;
    found.count = count;
    found.within = nodes != nullptr && index >= 0 && index < count;
    found.element = found.within ? nodes[index].element : -1;
    found.node = PosedNode(m, nodes, count, index);
    return found.node;
}

// The tool point and frame in workpiece coordinates on the machine as it stands.
void ToolPoseInPart(ETAT& m, float point[3], KitMat& frame) {
    const EtatMotionState& s = EtatActiveState(m);
    static const KitMat kIdentity;
    static const KitVec kZero;
    const AXE* head = PosedNode(m, m.heads, m.headCount, s.head);
    const AXE* table = PosedNode(m, m.tables, m.tableCount, s.table);
    const KitMat& h = head != nullptr ? head->frame : kIdentity;
    const KitVec& oh = head != nullptr ? head->origin : kZero;
    const KitMat& t = table != nullptr ? table->frame : kIdentity;
    const KitVec& ot = table != nullptr ? table->origin : kZero;
    if (IsIdentity(t)) {
        Put(Sub(oh, ot), point);
        frame = h;
        return;
    }
    const KitMat ti = Inverse(t);
    Put(Mul(ti, Sub(oh, ot)), point);
    if (IsIdentity(ti)) frame = h;
    else KitMatMul(ti, h, frame);
}

}  // namespace

void KinToolPoseInPart(const float values[9], float point[3], float frame[9]) {
    ETAT& m = CurrentMachine();
    if (!StandsAt(m, values)) KinApplyAxes(values, m);
    KitMat f;
    ToolPoseInPart(m, point, f);
    std::copy(f.m, f.m + 9, frame);
}

namespace {

// The pose of a machine that only translates, its head's and workpiece holder's nodes at these
// origins: every frame is the identity, so the tip is the head's node less the workpiece
// holder's and the tool length, the tool axis Z and the reference X.
inline void TranslatedPose(ETAT& m, const KitVec& head, const KitVec& table, float out[9]) {
    Put(Sub(Sub(head, table), LoadedLength(m)), out);
    static constexpr float kAxes[6] = {0, 0, 1, 1, 0, 0};
    std::memcpy(out + 3, kAxes, sizeof kAxes);
}

}  // namespace

void KinForwardTransform(const float values[9], float out[9]) {
    ETAT& m = CurrentMachine();
    if (OnlyTranslates(m)) {
        PoseTranslating(m, values);
        const EtatMotionState& s = EtatActiveState(m);
        const AXE* head = TranslatingNode(gTranslationOnly.head, m, m.heads, m.headCount, s.head);
        const AXE* table = TranslatingNode(gTranslationOnly.table, m, m.tables, m.tableCount, s.table);
        TranslatedPose(m, head != nullptr ? head->origin : KitVec{}, table != nullptr ? table->origin : KitVec{}, out);
        return;
    }
    if (!StandsAt(m, values)) KinApplyAxes(values, m);
    float p[3];
    KitMat frame;
    ToolPoseInPart(m, p, frame);
    const KitVec tip = Sub(V(p), Mul(frame, LoadedLength(m)));
    Put(tip, out);
    Put(Column(frame, 2), out + 3);
    Put(Column(frame, 0), out + 6);
}

void KinForwardTransformBoth(const float passing[9], float passingOut[9], const float values[9], float out[9]) {
    ETAT& m = CurrentMachine();
    if (!OnlyTranslates(m) || !gTranslationOnly.fromValuesAlone) {
        KinForwardTransform(passing, passingOut);
        KinForwardTransform(values, out);
        return;
    }
    // Posing depends on the values alone: the origins at passing are worked out beside the
    // machine, which is posed at values only.
    TranslationOnly& t = gTranslationOnly;
    const EtatMotionState& s = EtatActiveState(m);
    const AXE* head = TranslatingNode(t.head, m, m.heads, m.headCount, s.head);
    const AXE* table = TranslatingNode(t.table, m, m.tables, m.tableCount, s.table);
    const std::uint32_t changed = ChangedSince(m, passing);
    PoseSteps<false>(passing, changed);
    const auto origin = [&](const AXE* node) {
        if (node == nullptr) return KitVec{};
        const std::int32_t step = t.stepOf[std::size_t(node - m.axes)];
        if (step < 0 || (t.steps[std::size_t(step)].reads & changed) == 0) return node->origin;
        const Lanes4& o = t.origins[std::size_t(step)];
        return KitVec{o[0], o[1], o[2]};
    };
    TranslatedPose(m, origin(head), origin(table), passingOut);
    PoseTranslating(m, values);
    TranslatedPose(m, head != nullptr ? head->origin : KitVec{}, table != nullptr ? table->origin : KitVec{}, out);
}

void KinForwardOrientation(const float values[9], float out[6]) {
    float all[9];
    KinForwardTransform(values, all);
    std::copy(all + 3, all + 9, out);
}

void KinHomeToolAxis(float out[3]) {
    const float zero[9] = {};
    float o[6];
    KinForwardOrientation(zero, o);
    std::copy(o, o + 3, out);
}

namespace {

[[gnu::noinline]] std::int32_t RotaryStepCount(const ETAT& m, const float deltas[9]) {
    std::int32_t steps = 1;
    for (std::int32_t i = 0; i < m.axisCount; ++i) {
        const AXE& a = m.axes[i];
        if (a.kind != kAxeRotary || a.coordinate < 0 || a.coordinate >= kAxisSlots || !(a.step > 0)) continue;
        const double n = std::fabs(deltas[a.coordinate]) / a.step + 1;
        steps = std::max(steps, std::int32_t(std::min(n, 1e9)));
    }
    return steps;
}

}  // namespace

std::int32_t KinRotaryStepCount(const float deltas[9]) {
    ETAT& m = CurrentMachine();
    // A machine that only translates has no rotary element that moves.
    return OnlyTranslates(m) ? 1 : RotaryStepCount(m, deltas);
}

namespace {

// The tool length turned with the head (tool centre point control), the machine posed at values.
[[gnu::noinline]] KitVec TurnedToolLength(ETAT& m, const EtatMotionState& s, const float values[9], KitVec l) {
    KinApplyAxes(values, m);
    const AXE& element = m.axes[m.heads[s.head].element];
    l = Add(Sub(Mul(element.frame, l), element.origin), m.chainTop->origin);
    if (m.axisCount > 0) l = Mul(Inverse(m.axes[0].frame), l);
    return l;
}

// The tool length offset on machine m with its active state s (both the current ones).
inline void ToolLengthOffset(ETAT& m, EtatMotionState& s, const float values[9], float out[3]) {
    out[0] = out[1] = out[2] = 0;
    // Without a head there is no tool to offset.
    const std::int32_t head = s.head;
    if (m.heads == nullptr || head < 0 || head >= m.headCount || m.heads[head].element < 0 ||
        m.heads[head].element >= m.axisCount)
        return;
    KitVec l{s.loadtl.length[0], s.loadtl.length[1], s.loadtl.length[2]};
    if (m.chainTop != nullptr && s.rtcp != 0) l = TurnedToolLength(m, s, values, l);
    Put(l, out);
}

// The rotation of the state's ISO datum (its first nine values).
KitMat DatumRotation(const EtatMotionState& s) {
    KitMat r;
    std::copy(s.isoDatum, s.isoDatum + 9, r.m);
    return r;
}

}  // namespace

void KinToolLengthOffset(const float values[9], float out[3]) {
    ETAT& m = CurrentMachine();
    ToolLengthOffset(m, EtatActiveState(m), values, out);
}


namespace {

// Nine axis values held as two groups of four and a ninth, so that a sum or product over all
// nine takes three operations; each value is still its own float sum or product.
struct Nine {
    Lanes4 low, high;
    float last;
};
inline Nine LoadNine(const float* f) {
    Nine n;
    std::memcpy(&n.low, f, sizeof n.low);
    std::memcpy(&n.high, f + 4, sizeof n.high);
    n.last = f[8];
    return n;
}
inline void StoreNine(const Nine& n, float* f) {
    std::memcpy(f, &n.low, sizeof n.low);
    std::memcpy(f + 4, &n.high, sizeof n.high);
    f[8] = n.last;
}
inline void AddNine(Nine& n, const float* f) {
    const Nine o = LoadNine(f);
    n.low += o.low, n.high += o.high, n.last += o.last;
}
inline void SubtractNine(Nine& n, const float* f) {
    const Nine o = LoadNine(f);
    n.low -= o.low, n.high -= o.high, n.last -= o.last;
}
// The first three lanes of sum, the fourth of kept: a sum over the first three values that
// leaves the fourth as it is, bit for bit.
inline Lanes4 FirstThreeOf(const Lanes4& sum, const Lanes4& kept) {
    const __m128 t = _mm_shuffle_ps(__m128(sum), __m128(kept), _MM_SHUFFLE(3, 3, 2, 2));
    return Lanes4(_mm_shuffle_ps(__m128(sum), t, _MM_SHUFFLE(2, 0, 1, 0)));
}

constexpr float kOnes[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

}  // namespace

KinBlockConversion::KinBlockConversion() : machine_(CurrentMachine()), state_(EtatActiveState(machine_)) {
    // Without a head chain that turns it, the offset is the loaded length whatever the values.
    if (state_.blocLength != 0 && !(machine_.chainTop != nullptr && state_.rtcp != 0)) {
        ToolLengthOffset(machine_, state_, nullptr, length_);
        lengthKnown_ = true;
    }
    datumPlain_ = IsIdentity(state_.isoDatum);
    unitScales_ = SameBits(state_.convert, kOnes);
    const auto offsets = [&](std::int32_t origin) {
        return origin >= 0 && origin < kOrigins ? state_.origins[origin].offsets : nullptr;
    };
    origin1_ = offsets(state_.blocOfstno1);
    origin2_ = offsets(state_.blocOfstno2);
}

void KinBlockConversion::ToMachine(const float in[9], float out[9]) const {
    const EtatMotionState& s = state_;
    Nine v = LoadNine(in);
    {
        const Nine c = LoadNine(s.convert);
        v.low *= c.low, v.high *= c.high, v.last *= c.last;
    }
    if (s.blocTrans != 0) AddNine(v, s.trans);
    Lanes4 p = v.low;
    if (!datumPlain_) {
        const KitVec turned = Mul(DatumRotation(s), KitVec{p[0], p[1], p[2]});
        p = Load3(turned);
    }
    v.low = FirstThreeOf(p + Load3(s.isoDatum + 9), v.low);
    if (origin2_ != nullptr) AddNine(v, origin2_);
    if (origin1_ != nullptr) AddNine(v, origin1_);
    if (s.blocLength != 0) {
        float reached[9], turned[3];
        const float* l = length_;
        if (!lengthKnown_) {
            // The tool length turns with the head: it is read at the values reached so far.
            StoreNine(v, reached);
            ToolLengthOffset(machine_, state_, reached, turned);
            l = turned;
        }
        v.low = FirstThreeOf(v.low + Load3(l), v.low);
    }
    StoreNine(v, out);
}

void KinBlockConversion::ToPart(const float in[9], float out[9]) const {
    const EtatMotionState& s = state_;
    Nine v = LoadNine(in);
    if (s.blocLength != 0) {
        float turned[3];
        const float* l = length_;
        if (!lengthKnown_) {
            ToolLengthOffset(machine_, state_, in, turned);
            l = turned;
        }
        v.low = FirstThreeOf(v.low - Load3(l), v.low);
    }
    if (origin1_ != nullptr) SubtractNine(v, origin1_);
    if (origin2_ != nullptr) SubtractNine(v, origin2_);
    Lanes4 p = v.low - Load3(s.isoDatum + 9);
    if (!datumPlain_) {
        const KitVec turned = Mul(Inverse(DatumRotation(s)), KitVec{p[0], p[1], p[2]});
        p = Load3(turned);
    }
    v.low = FirstThreeOf(p, v.low);
    if (s.blocTrans != 0) SubtractNine(v, s.trans);
    StoreNine(v, out);
    // A zero scale leaves its value alone, a division by 1 changes nothing: unit scales, the
    // common case, are seen at once.
    if (!unitScales_)
        for (int i = 0; i < 9; ++i)
            if (s.convert[i] != 0 && s.convert[i] != 1.0f) out[i] /= s.convert[i];
}

void KinScaleRotate(const float in[9], float out[9]) {
    const EtatMotionState& s = EtatActiveState(CurrentMachine());
    Nine v = LoadNine(in);
    const Nine c = LoadNine(s.convert);
    v.low *= c.low, v.high *= c.high, v.last *= c.last;
    StoreNine(v, out);
    if (!IsIdentity(s.isoDatum)) Put(Mul(DatumRotation(s), V(out)), out);
}

void KinPartToMachine(const float in[9], float out[9]) { KinBlockConversion().ToMachine(in, out); }

void KinMachineToPart(const float in[9], float out[9]) { KinBlockConversion().ToPart(in, out); }

void KinTransformDirection(const float values[9], const float v[3], float out[3]) {
    ETAT& m = CurrentMachine();
    KinApplyAxes(values, m);
    KitMat t;
    KitVec ot;
    KinWorkpieceFrame(m, t, ot);
    KitVec d = Mul(Inverse(t), V(v));
    if (m.axisCount > 0) d = Mul(m.axes[0].frame, d);
    Put(d, out);
}

void KinSolveRotaryAngles(const float toolAxis[3], float out[9]) {
    ETAT& m = CurrentMachine();
    const KitVec t = V(toolAxis);
    float home[3];
    KinHomeToolAxis(home);
    KitVec h = V(home);
    AXE* m1 = m.chainCount > 0 ? m.chain[0] : nullptr;
    AXE* m2 = m.chainCount > 1 ? m.chain[1] : nullptr;
    auto slot = [](const AXE* a) { return a != nullptr && a->coordinate >= 0 && a->coordinate < kAxisSlots ? a->coordinate : -1; };
    const std::int32_t c1 = slot(m1), c2 = slot(m2);
    const double p1 = c1 >= 0 ? Previous()[c1] : 0, p2 = c2 >= 0 ? Previous()[c2] : 0;
    double value1 = p1, value2 = p2;
    if (c2 >= 0) {
        double theta2;
        const KitVec d1 = m1 != nullptr ? m1->direction : KitVec{};
        if (SecondAngle(h, t, d1, m2->direction, theta2)) {
            if ((theta2 > 0.0001 && p2 < -0.0001) || (theta2 < -0.0001 && p2 > 0.0001)) theta2 = -theta2;
            value2 = Window(theta2 / kRad, p2, false);
            KitMatRotateAboutVector(h, m2->direction, theta2);
        }
        out[c2] = float(value2);
    }
    if (c1 >= 0) {
        double theta1;
        if (FirstAngle(h, t, m1->direction, theta1)) {
            value1 = Window(theta1 / kRad, p1, true);
            KitMatRotateAboutVector(h, m1->direction, theta1);
        }
        out[c1] = float(value1);
        if (Dot(h, t) < 0.9999) ReportUnreachable(t);
    }
    if (m.optimumMode != 0 && c1 >= 0 && c2 >= 0) {
        const float solution[3] = {out[3], out[4], out[5]};
        double a1 = value1, a2 = value2;
        while (a1 - p1 > 90) a1 -= 180, a2 = -a2;
        while (a1 - p1 < -90) a1 += 180, a2 = -a2;
        a2 = Window(a2, p2, false);
        out[c1] = float(a1), out[c2] = float(a2);
        if (m.optimumMode == 2) {
            double alt = 0, sol = 0;
            for (int i = 3; i < 6; ++i) {
                alt = std::max(alt, double(std::fabs(out[i] - Previous()[i])));
                sol = std::max(sol, double(std::fabs(solution[i - 3] - Previous()[i])));
            }
            if (sol < alt) std::copy(solution, solution + 3, out + 3);
        }
    }
}

namespace {

// The solver last made, with what it was made from: the machine and its description, head,
// workpiece holder, axis values other than X, Y and Z, and the loaded tool's length (the only
// thing of the tool library it reads). While a KinSolverReuse lives, the tool number stands for
// the length, which is then not looked up again.
struct SolverMemory {
    std::int32_t scopes = 0;
    bool scoped = false;  // made or found again inside the living scopes
    bool valid = false;
    const ETAT* machine = nullptr;
    const AXE* axes = nullptr;
    std::int32_t axisCount = 0;
    std::uint32_t generation = 0;
    std::int32_t head = 0, table = 0, tool = 0, toolContext = 0;
    const AXE* headNode = nullptr;
    const AXE* tableNode = nullptr;
    float values[6] = {};  // the axis values other than X, Y and Z
    KitVec length;         // the loaded tool's length, when there is a head
    // The tool tables' generation the length was read under, and whether the read is kept (it
    // then gives the same length for the same tool, context and generation).
    std::uint32_t toolGeneration = 0;
    bool lengthKept = false;
    KinLinearSolver solver;
};
SolverMemory gSolverMemory;

// True when the loaded tool's length was read for this tool, context and tool tables and the
// read was kept: reading it again gives the same length.
inline bool SameKeptLength(const SolverMemory& r, std::int32_t tool) {
    return r.lengthKept && r.tool == tool && r.toolContext == KitToolContext && r.toolGeneration == KitToolGeneration;
}

// The head's and workpiece holder's posed nodes and the base frame at the axis values a solver
// was last made at (X, Y and Z at zero), so that the next motion's solver needs no posing.
struct SolverPose {
    bool valid = false;
    const ETAT* machine = nullptr;
    const AXE* axes = nullptr;
    std::int32_t axisCount = 0;
    std::uint32_t generation = 0;
    const AXE* head = nullptr;
    const AXE* table = nullptr;
    float values[9] = {};
    bool hasHead = false, hasTable = false;
    KitMat headFrame, tableFrame, baseFrame;
    KitVec headOrigin, tableOrigin;
};
SolverPose gSolverPose;

const SolverPose& PoseForSolver(ETAT& m, const EtatMotionState& state, const float values[9]) {
    SolverPose& p = gSolverPose;
    const AXE* head = PosedNode(m, m.heads, m.headCount, state.head);
    const AXE* table = PosedNode(m, m.tables, m.tableCount, state.table);
    if (p.valid && p.machine == &m && p.axes == m.axes && p.axisCount == m.axisCount &&
        p.generation == EtatDescriptionGeneration && p.head == head && p.table == table &&
        std::memcmp(p.values, values, sizeof p.values) == 0)
        return p;
    if (!StandsAt(m, values)) KinApplyAxes(values, m);
    p.valid = true;
    p.machine = &m;
    p.axes = m.axes;
    p.axisCount = m.axisCount;
    p.generation = EtatDescriptionGeneration;
    p.head = head;
    p.table = table;
    std::memcpy(p.values, values, sizeof p.values);
    p.hasHead = head != nullptr;
    p.hasTable = table != nullptr;
    p.headFrame = head != nullptr ? head->frame : KitMat{};
    p.headOrigin = head != nullptr ? head->origin : KitVec{};
    p.tableFrame = table != nullptr ? table->frame : KitMat{};
    p.tableOrigin = table != nullptr ? table->origin : KitVec{};
    p.baseFrame = m.axisCount > 0 ? m.axes[0].frame : KitMat{};
    return p;
}

// A solver's copy as far as it is read: the axes past its count are left alone.
void CopySolver(const KinLinearSolver& from, KinLinearSolver& to) {
    // The frames, origins, flags and count lie before the axes.
    static_assert(offsetof(KinLinearSolver, count) < offsetof(KinLinearSolver, coordinate));
    std::memcpy(static_cast<void*>(&to), &from, offsetof(KinLinearSolver, coordinate));
    for (std::int32_t i = 0; i < from.count; ++i) {
        to.coordinate[i] = from.coordinate[i];
        to.direction[i] = from.direction[i];
    }
}

inline bool SameBits(const KitVec& a, const KitVec& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool SameSix(const float a[6], const float b[6]) {
    std::uint64_t x[3], y[3];
    std::memcpy(x, a, sizeof x), std::memcpy(y, b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0;
}

// The linear axes' solver at values (X Y Z left out) on machine m, made again only when
// something it was made from changed; null when the machine has more linear X, Y and Z axes
// than it keeps. MadeSolver below has found the living scopes' word not to hold.
[[gnu::noinline]] const KinLinearSolver* MakeSolver(ETAT& m, const EtatMotionState& state, std::int32_t tool,
                                                     const float values[9]) {
    SolverMemory& r = gSolverMemory;
    const bool sameValues = SameSix(r.values, values + 3);
    const AXE* headNode = PosedNode(m, m.heads, m.headCount, state.head);
    const AXE* tableNode = PosedNode(m, m.tables, m.tableCount, state.table);
    const bool sameMachine = r.valid && r.machine == &m && r.axes == m.axes && r.axisCount == m.axisCount &&
                             r.generation == EtatDescriptionGeneration && r.headNode == headNode &&
                             r.tableNode == tableNode && sameValues;
    // Without a head the length is not read; with one, a kept read for the same tool under the
    // same tables needs no reading again.
    const bool sameLength = headNode == nullptr || SameKeptLength(r, tool);
    KitVec length = r.length;
    const bool read = !sameMachine || !sameLength;
    if (read) {
        length = headNode != nullptr ? LoadedLength(m) : KitVec{};
        const KitToolLengthMemory& kept = KitToolLengthKept;
        r.lengthKept = kept.valid && kept.generation == KitToolGeneration && kept.table == KitToolContext && kept.number == tool;
        r.toolGeneration = KitToolGeneration;
    }
    const bool same = sameMachine && (!read || SameBits(r.length, length));
    r.head = state.head;
    r.table = state.table;
    r.tool = tool;
    r.toolContext = KitToolContext;
    if (same) {
        r.scoped = r.scopes > 0;
        return &r.solver;
    }
    r.valid = false;
    r.scoped = false;
    r.machine = &m;
    r.axes = m.axes;
    r.axisCount = m.axisCount;
    r.generation = EtatDescriptionGeneration;
    std::memcpy(r.values, values + 3, sizeof r.values);
    r.headNode = headNode;
    r.tableNode = tableNode;
    r.length = length;
    KinLinearSolver& solver = r.solver;
    // Every field is set below; only the axes counted are read.
    solver.count = 0;
    for (std::int32_t i = 0; i < m.axisCount; ++i) {
        const AXE& a = m.axes[i];
        if (a.kind != kAxeLinear || a.coordinate < 0 || a.coordinate > 2) continue;
        if (solver.count == KinLinearSolver::kAxes) return nullptr;
        solver.coordinate[solver.count] = a.coordinate;
        solver.direction[solver.count++] = a.direction;
    }
    float posed[9];
    std::copy(values, values + 9, posed);
    posed[0] = posed[1] = posed[2] = 0;
    const SolverPose& pose = PoseForSolver(m, state, posed);
    const KitMat& h = pose.headFrame;
    const KitVec oh = pose.headOrigin;
    solver.workpiece = pose.tableFrame;
    solver.workpieceOrigin = pose.tableOrigin;
    solver.tip0 = pose.hasHead ? Sub(oh, Mul(h, length)) : oh;
    solver.hasBase = m.axisCount > 0;
    solver.baseInverse = solver.hasBase ? Inverse(pose.baseFrame) : KitMat{};
    solver.workpieceIdentity = IsIdentity(solver.workpiece);
    solver.baseIdentity = !solver.hasBase || IsIdentity(solver.baseInverse);
    // The linear axes only move origins: the tool frame is the same at any X, Y and Z, and
    // as the tool pose in part coordinates gives it.
    const KitMat ti = Inverse(solver.workpiece);
    if (IsIdentity(ti)) solver.toolFrame = h;
    else KitMatMul(ti, h, solver.toolFrame);
    r.valid = true;
    r.scoped = r.scopes > 0;
    return &solver;
}

// MakeSolver, with the check that finds the kept solver still good made inline: the same
// values, machine, head and workpiece holder indexes, tool and context, and then either the
// living scopes' word or the description, the posed nodes and a kept tool length unchanged.
[[gnu::always_inline]] inline const KinLinearSolver* MadeSolver(const float values[9]) {
    SolverMemory& r = gSolverMemory;
    ETAT& m = CurrentMachine();
    const EtatMotionState& state = EtatActiveState(m);
    const std::int32_t tool = EtatFlagState(m).loadtl.num;
    if (SameSix(r.values, values + 3) && r.machine == &m && r.head == state.head && r.table == state.table &&
        r.tool == tool && r.toolContext == KitToolContext) {
        if (r.scopes > 0 && r.scoped) return &r.solver;
        if (r.valid && r.axes == m.axes && r.axisCount == m.axisCount && r.generation == EtatDescriptionGeneration) {
            const AXE* headNode = PosedNode(m, m.heads, m.headCount, state.head);
            if (r.headNode == headNode && r.tableNode == PosedNode(m, m.tables, m.tableCount, state.table) &&
                (headNode == nullptr || SameKeptLength(r, tool))) {
                r.scoped = r.scopes > 0;
                return &r.solver;
            }
        }
    }
    return MakeSolver(m, state, tool, values);
}

}  // namespace

KinSolverReuse::KinSolverReuse() { ++gSolverMemory.scopes; }

KinSolverReuse::~KinSolverReuse() {
    if (--gSolverMemory.scopes == 0) gSolverMemory.scoped = false;
}

bool KinLinearSolverMake(const float values[9], KinLinearSolver& solver) {
    const KinLinearSolver* made = MadeSolver(values);
    if (made == nullptr) return false;
    CopySolver(*made, solver);
    return true;
}

void KinSolveLinearAxes(const float pose[9], float out[9]) {
    if (const KinLinearSolver* solver = MadeSolver(out); solver != nullptr) {
        KinLinearSolverSolve(*solver, pose, out);
        return;
    }
    // More linear axes than the solver keeps: each is solved as the machine is walked.
    ETAT& m = CurrentMachine();
    out[0] = out[1] = out[2] = 0;
    KinApplyAxes(out, m);
    KitMat h, t;
    KitVec oh, ot;
    KinToolFrame(m, h, oh);
    KinWorkpieceFrame(m, t, ot);
    const KitVec tip0 = HasHead(m) ? Sub(oh, Mul(h, LoadedLength(m))) : oh;
    const KitVec q = Add(Mul(t, V(pose)), ot);
    KitVec delta = Sub(tip0, q);
    if (m.axisCount > 0) delta = Mul(Inverse(m.axes[0].frame), delta);
    for (std::int32_t i = 0; i < m.axisCount; ++i) {
        const AXE& a = m.axes[i];
        if (a.kind == kAxeLinear && a.coordinate >= 0 && a.coordinate <= 2)
            out[a.coordinate] = float(-Dot(delta, a.direction));
    }
}

void KinSolveByMachineType(const float pose[9], float out[9], std::int32_t count) {
    switch (CurrentMachine().machine) {
        case kMachineMill:
        case kMachineLathe:
            if (count > 3) {
                KinSolveRotaryAngles(pose + 3, out);
                for (int i = 6; i < 9; ++i) out[i] = Previous()[i];
            }
            KinSolveLinearAxes(pose, out);
            break;
        case kMachineRobot1:
        case kMachineRobot2:
        case kMachineRobot3: KinSolveRobot(pose, 6, out); break;
        default: break;
    }
}

std::int32_t KinSolveRobot(const float pose[9], std::int32_t count, float out[9]) {
    ETAT& m = CurrentMachine();
    AXE* base = EtatFindAxisByCoord(m, 0);
    AXE* shoulder = EtatFindAxisByCoord(m, 1);
    AXE* elbow = EtatFindAxisByCoord(m, 2);
    std::copy(Previous(), Previous() + 6, out);
    if (base == nullptr || shoulder == nullptr || elbow == nullptr || !HasHead(m) || shoulder->linkCount < 1 ||
        elbow->linkCount < 1) {
        ReportUnreachable(V(pose + 3));
        return -1;
    }
    const float zero[9] = {0, 0, 0, 0, 0, 0, out[6], out[7], out[8]};
    KinApplyAxes(zero, m);
    const double a1 = Len(shoulder->links[0].offset), a2 = Len(elbow->links[0].offset);
    const double phi = std::atan2(elbow->links[0].offset.z, elbow->links[0].offset.x);
    KitMat h, t;
    KitVec oh, ot;
    KinToolFrame(m, h, oh);
    KinWorkpieceFrame(m, t, ot);
    const std::int32_t headIndex = m.heads[EtatActiveState(m).head].element;
    // The wrist: the nearest rotary element at or above the head's element.
    KitVec ow = oh;
    for (std::int32_t e = headIndex; e >= 0; e = m.axes[e].parent)
        if (m.axes[e].kind == kAxeRotary) {
            ow = m.axes[e].origin;
            break;
        }
    const KitVec axis = Mul(t, V(pose + 3)), ref = Mul(t, V(pose + 6));
    const float ar[6] = {axis.x, axis.y, axis.z, ref.x, ref.y, ref.z};
    KitMat g;
    KinFrameFromAxis(ar, g);
    const KitVec toWrist = Add(LoadedLength(m), Mul(Inverse(h), Sub(ow, oh)));
    KitVec w = Add(Add(Mul(t, V(pose)), ot), Mul(g, toWrist));
    const double prevX = Previous()[0];
    if (std::fabs(w.x) > 0.0001 || std::fabs(w.y) > 0.0001) {
        const double theta0 = std::atan2(w.y, w.x);
        KitMatRotateAboutVector(w, base->direction, -theta0);
        out[0] = float(Window(theta0 / kRad, prevX, true));
    }
    w = Sub(w, shoulder->origin);
    const double d = Len(w);
    if (d >= 0.0001) {
        const double alpha = std::atan2(w.z, w.x);
        const double c = (d * d + a1 * a1 - a2 * a2) / (2 * d);
        const double s2 = a1 * a1 - c * c;
        double beta = 0, gamma = 0;
        if (s2 > 0) beta = std::atan2(std::sqrt(s2), c), gamma = std::atan2(std::sqrt(s2), d - c);
        out[1] = float(90 - (beta + alpha) / kRad);
        out[2] = float((gamma + beta + phi) / kRad - 90);
    } else {
        out[1] = 0, out[2] = 90;
    }
    if (count > 3) {
        out[3] = out[4] = out[5] = 0;
        const KitMat hZero = h;
        KinApplyAxes(out, m);
        KitMat r, tmp;
        KitMatMul(g, Inverse(hZero), tmp);
        KitMatMul(Inverse(elbow->frame), tmp, r);
        KinSolveWristAngles(r, out);
    }
    return 0;
}

void KinSolveWristAngles(const KitMat& target, float out[9]) {
    ETAT& m = CurrentMachine();
    for (int i = 3; i < 6; ++i) out[i] = Previous()[i];
    AXE* ea = EtatFindAxisByCoord(m, 3);
    AXE* eb = EtatFindAxisByCoord(m, 4);
    AXE* ec = EtatFindAxisByCoord(m, 5);
    if (ea == nullptr || eb == nullptr) return;
    KitVec h = ec != nullptr ? ec->direction : KitVec{0, 0, 1};
    const KitVec t = ec != nullptr ? Mul(target, h) : Column(target, 2);
    double thetaB = 0, thetaA = 0;
    if (SecondAngle(h, t, ea->direction, eb->direction, thetaB)) {
        out[4] = float(Window(thetaB / kRad, Previous()[4], false));
        KitMatRotateAboutVector(h, eb->direction, thetaB);
    }
    if (FirstAngle(h, t, ea->direction, thetaA)) {
        out[3] = float(Window(thetaA / kRad, Previous()[3], true));
        KitMatRotateAboutVector(h, ea->direction, thetaA);
    }
    if (Dot(h, t) < 0.9999) ReportUnreachable(t);
    if (ec == nullptr) return;
    // C completes the target once A and B are applied: compare a vector square to its axis.
    KitVec p;
    if (KitPerpendicular(ec->direction, p) != 0 || KitVecNormalize(p, 0.0001) != 0) return;
    KitMat ra, rb, rab;
    KitMatRotateColumns(ra, ea->direction, double(out[3]) * kRad);
    KitMatRotateColumns(rb, eb->direction, double(out[4]) * kRad);
    KitMatMul(ra, rb, rab);
    KitMat rest;
    KitMatMul(Inverse(rab), target, rest);
    const KitVec q = Mul(rest, p);
    const double c = KitAtan2(Dot(Cross(p, q), ec->direction), Dot(p, q));
    out[5] = float(Window(c / kRad, Previous()[5], true));
}

void KinRotaryFrame(const float values[9], KitMat& out) {
    const ETAT& m = CurrentMachine();
    KitVec e[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (std::int32_t k = std::min<std::int32_t>(m.chainCount, kRotaryChainSlots) - 1; k >= 0; --k) {
        const AXE* a = m.chain[k];
        if (a == nullptr || a->coordinate < 0 || a->coordinate >= kAxisSlots) continue;
        for (KitVec& v : e) KitMatRotateAboutVector(v, a->direction, values[a->coordinate] * 0.0174533);
    }
    for (int c = 0; c < 3; ++c) out.m[c] = e[c].x, out.m[3 + c] = e[c].y, out.m[6 + c] = e[c].z;
}

void KinExtendBounds(std::int32_t context, const KitVec& axisU, const KitVec& axisV, float bounds[4]) {
    if (context < 0 || context >= kKitContexts) return;
    ETAT& m = KitEtats[context];
    const float zero[9] = {};
    KinApplyAxes(zero, m);
    for (std::int32_t i = 0; i < m.axisCount; ++i) {
        AXE& a = m.axes[i];
        if (a.hasSolid == 0 || a.solid == nullptr) continue;
        EntComposeTransform(*a.solid, &a.frame, &a.origin);
        EntExtendViewBounds(*a.solid, axisU, axisV, bounds[0], bounds[1], bounds[2], bounds[3]);
    }
}

}  // namespace control::sim
