#include "control/sim/render/KitArc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitKinematics.h"

namespace control::sim {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kVectorTolerance = 0.0001f;
// Below this sine the angle between two unit vectors made of floats cannot be told from zero.
constexpr double kSweepNoise = 1e-6;

KitVec Add(const KitVec& a, const KitVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
KitVec Sub(const KitVec& a, const KitVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KitVec Scale(const KitVec& a, double k) { return {float(a.x * k), float(a.y * k), float(a.z * k)}; }
double Dot(const KitVec& a, const KitVec& b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
KitVec Cross(const KitVec& a, const KitVec& b) {
    KitVec c;
    KitVecCross(a, b, c);
    return c;
}
KitVec Vec(const float* p) { return {p[0], p[1], p[2]}; }
float Distance(const KitVec& a, const KitVec& b) { return float(std::sqrt(Dot(Sub(a, b), Sub(a, b)))); }
bool Put(std::int32_t kind, const KitVec& v) {
    const float p[3] = {v.x, v.y, v.z};
    return putrec(kind, KitMotionColours.positioning, p) >= 0;
}

// Axis values that put the tool at a pose (point, tool axis, reference) on this machine.
void SolveAxes(const float pose[9], float values[9]) {
    switch (CurrentMachine().machine) {
        case kMachineMill:
        case kMachineLathe: KinSolveLinearAxes(pose, values); break;
        case kMachineRobot1:
        case kMachineRobot2:
        case kMachineRobot3: KinSolveRobot(pose, 6, values); break;
        default: break;
    }
}

// The vector of the newest offset record, or the motion memory's default.
KitVec NewestOffset() {
    const FICHIER* f = StoreCurrentSlot();
    const std::int32_t i = KitMotion.newestOffset;
    if (f == nullptr || i < 0 || i >= f->records.count) return KitMotion.defaultOffset;
    const TREC& r = f->records[i];
    return {r.x, r.y, r.z};
}

bool PutOffset(const KitVec& offset) {
    const float p[3] = {offset.x, offset.y, offset.z};
    const std::int32_t index = putrec(22, 0, p);
    if (index < 0) return false;
    KitMotion.newestOffset = index;
    return true;
}

// Steps for an angle at a radius: chords within the motion state's tolerance, at least ten.
// A huge radius against a tiny tolerance would ask for billions of steps (a program that never
// ends): an arc takes at most kMaxArcSteps, far more than any real arc needs.
constexpr double kMaxArcSteps = 100000.0;
std::int32_t StepCount(double angle, double radius, bool even, double t) {
    std::int32_t n = static_cast<std::int32_t>(KitChordCount(angle, radius, t, kMaxArcSteps));
    if (n < 10) n = 10;
    if (even && n % 2 != 0) ++n;
    return n;
}

// Steps first..Steps() of a fixed-frame arc one at a time: each point solved for X, Y and Z,
// which widen least and most, then handed to put (its index from first, the point); false
// when put refused one (xyz then holds the refused step's axes).
template <class PutStep>
bool EachStep(KitArcSteps& steps, std::int32_t first, const KinLinearSolver& solver, float least[3], float most[3],
              float xyz[3], KitVec& last, PutStep&& put) {
    float values[9];
    for (std::int32_t j = first; j <= steps.Steps(); ++j) {
        const KitVec point = steps.Point(j);
        const float at[3] = {point.x, point.y, point.z};
        KinLinearSolverSolve(solver, at, values);
        for (int k = 0; k < 3; ++k) {
            xyz[k] = values[k];
            if (values[k] > most[k]) most[k] = values[k];
            if (values[k] < least[k]) least[k] = values[k];
        }
        if (!put(j - first, at)) return false;
        last = point;
        steps.Advance();
    }
    return true;
}

}  // namespace

KitArcSteps::KitArcSteps(const KitVec& centre, const KitVec& axis, const KitVec& radial, double radius,
                         double theta, double rise, std::int32_t steps)
    : centre_(centre), axis_(axis), turner_(radial, axis), radius_(radius), rise_(rise),
      rotation_{1, 0, std::cos(theta / steps), std::sin(theta / steps), theta, steps} {}

KitVec KitArcWriteStepsOneByOne(KitArcSteps& steps, std::int32_t first, const KinLinearSolver& solver,
                                const KitArcStepSink& sink, float xyz[3]) {
    KitVec last;
    EachStep(steps, first, solver, sink.least, sink.most, xyz, last, [&](std::int32_t index, const float at[3]) {
        sink.records[index] = TREC{sink.kind, sink.colour, at[0], at[1], at[2]};
        return true;
    });
    return last;
}

float StoreAddArc(const KitVec& centre, const KitVec& axisIn, std::int32_t turns, const float startAxes[9],
                  const float endAxes[9], const float* offset, double radius, const float start[6],
                  const float end[6]) {
    const std::int32_t positioning = KitMotionColours.positioning;
    const float header12[3] = {float(radius), float(turns), 0.0f};
    const auto head = [positioning](std::int32_t kind, const float* p) {
        return TREC{static_cast<std::int16_t>(kind), static_cast<std::int16_t>(positioning), p[0], p[1], p[2]};
    };
    // The arc's first seven records, into h when the store gave room for them, else one by
    // one; false when refused.
    const auto headers = [&](TREC* h) {
        if (h == nullptr)
            return Put(8, centre) && Put(9, axisIn) && Put(10, Vec(start)) && Put(19, Vec(start + 3)) &&
                   Put(11, Vec(end)) && Put(20, Vec(end + 3)) && putrec(12, positioning, header12) >= 0;
        const float c[3] = {centre.x, centre.y, centre.z}, a[3] = {axisIn.x, axisIn.y, axisIn.z};
        h[0] = head(8, c), h[1] = head(9, a), h[2] = head(10, start), h[3] = head(19, start + 3);
        h[4] = head(11, end), h[5] = head(20, end + 3), h[6] = head(12, header12);
        return true;
    };
    KitVec axis = axisIn;
    KitVecNormalize(axis, kVectorTolerance);

    const KitVec s = Vec(start), e = Vec(end);
    auto radial = [&](const KitVec& p, KitVec& r) {
        const KitVec d = Sub(p, centre);
        r = Sub(d, Scale(axis, Dot(d, axis)));
        return KitVecNormalize(r, kVectorTolerance) == 0;
    };
    KitVec rs, re;
    const bool startOff = radial(s, rs), endOff = radial(e, re);
    // An end on the axis and the other not: only the arc's description is recorded.
    if (startOff != endOff) return headers(StoreClaimRecords(7)) ? 0.0f : kArcRefused;
    if (!startOff) {
        KitPerpendicular(axis, rs);
        re = rs;
    }

    const KitVec c = Cross(rs, re);
    const double sine = std::sqrt(Dot(c, c));
    double theta = std::fabs(std::atan2(sine, Dot(rs, re)));
    // A full turn only where the program asks for one: its end on its start, seen along the
    // axis (a helix rises by its pitch), to the last place of a float. Any other arc keeps its
    // own sweep, however small: a 0.1 mm arc on a radius of metres turns by a few
    // hundred-thousandths of a radian, a 0.0008 mm arc on a radius of 1 mm by less than a
    // thousandth; one whose sweep cannot be told from zero is the short arc.
    const auto inPlane = [&](const KitVec& p) {
        const KitVec d = Sub(p, centre);
        return Sub(d, Scale(axis, Dot(d, axis)));
    };
    const float size = std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z), std::fabs(e.x), std::fabs(e.y),
                                 std::fabs(e.z), std::fabs(centre.x), std::fabs(centre.y), std::fabs(centre.z)});
    if (Distance(inPlane(s), inPlane(e)) <= KitSamePointDistance(size)) theta = kTwoPi;
    else if (Dot(c, axis) < 0.0 && !(sine <= kSweepNoise && Dot(rs, re) > 0)) theta = kTwoPi - theta;
    theta = theta > 0 ? theta + kTwoPi * turns : theta - kTwoPi * turns;
    const std::int32_t moveKind = theta > 0 ? 2 : 3;
    const double sense = theta > 0 ? 1.0 : -1.0;
    const double rise = Dot(Sub(e, s), axis);

    ETAT& machine = CurrentMachine();
    const float tolerance = EtatActiveState(machine).intol;
    const std::int32_t n = StepCount(theta, radius, true, tolerance);
    const float header13[3] = {tolerance, float(n + 1), float(moveKind)};
    if (TREC* h = StoreClaimRecords(8); h != nullptr) {
        headers(h);
        h[7] = head(13, header13);
    } else if (!headers(StoreClaimRecords(7)) || putrec(13, positioning, header13) < 0) {
        return kArcRefused;
    }

    float values[9], step[9];
    std::copy(startAxes, startAxes + 9, values);
    // While no axis but X, Y and Z changes along the arc (its step is zero), the tool frame
    // stays and the linear axes answer each point from one posing of the machine.
    bool fixedFrame = machine.machine == kMachineMill || machine.machine == kMachineLathe;
    if (fixedFrame) {
        float change[6];
        for (int k = 0; k < 6; ++k) change[k] = endAxes[k + 3] - startAxes[k + 3];
        // Each change is zero (of either sign) when its bits but the sign are.
        std::uint32_t bits[6], other = 0;
        std::memcpy(bits, change, sizeof bits);
        for (int k = 0; k < 6; ++k) other |= bits[k] << 1;
        bool still = other == 0;
        // A change too small for its steps (they round to zero) leaves the axis standing too.
        if (!still) {
            still = true;
            for (int k = 0; k < 6; ++k) still &= change[k] / float(n) == 0;
        }
        fixedFrame = still;
    }
    // Kept from arc to arc: making it sets every field the steps read, and setting all of its
    // directions anew for each arc would cost more than the copy.
    static KinLinearSolver solver;
    if (fixedFrame) fixedFrame = KinLinearSolverMake(values, solver);
    // Only a moving frame or an offset walks the axes a step at a time.
    if (!fixedFrame || offset != nullptr)
        for (int k = 0; k < 9; ++k) step[k] = (endAxes[k] - startAxes[k]) / float(n);
    float frame[9];
    if (fixedFrame) std::copy(solver.toolFrame.m, solver.toolFrame.m + 9, frame);
    const KitVec offsetVector = offset != nullptr ? Vec(offset) : KitVec{};
    const KitVec S = offset != nullptr ? Add(Scale(rs, radius), NewestOffset()) : KitVec{};
    bool passed = false;
    KitArcSteps steps(centre, axis, rs, radius, theta, rise, n);
    // A null offset never turns: its turner is not made.
    std::optional<KitTurner> offsetTurner;
    if (offset != nullptr) offsetTurner.emplace(offsetVector, axis);
    const StoreMoveRecord move = StoreMoveRecordOf(moveKind);
    // The steps' axis values widen the machine's reach once, by their least and greatest
    // values, instead of once a step (the reach keeps only those).
    const auto widen = CurrentKitServices().widenReach;
    float least[9], most[9];
    bool reached = false;
    const auto widenOnce = [&] {
        if (!reached || widen == nullptr) return;
        widen(least);
        widen(most);
    };
    const auto refused = [&] {
        widenOnce();
        KinPoseAt(endAxes);
        return kArcRefused;
    };
    // The tool axis and reference of a step, each recorded when it moved; false when refused.
    const auto frameRecords = [&](const KitVec& toolAxis, const KitVec& reference) {
        if (Distance(toolAxis, KitMotion.lastAxis) >= kVectorTolerance) {
            KitMotion.lastAxis = toolAxis;
            if (!Put(4, toolAxis)) return false;
        }
        if (Distance(reference, KitMotion.lastReference) >= kVectorTolerance) {
            KitMotion.lastReference = reference;
            if (!Put(23, reference)) return false;
        }
        return true;
    };
    if (fixedFrame && offset == nullptr) {
        // Nothing but the point and X, Y and Z changes from step to step: the other axes, the
        // tool axis and the reference are recorded once with the first point; the other points
        // follow, all at once when the store has room for them, else one by one.
        const KitVec first = steps.Point(0);
        const float at[3] = {first.x, first.y, first.z};
        KinLinearSolverSolve(solver, at, values);
        if (StoreRecordToolPose(values, 0, false) != 0) return refused();
        std::copy(values, values + 9, least);
        std::copy(values, values + 9, most);
        reached = true;
        if (!frameRecords({frame[2], frame[5], frame[8]}, {frame[0], frame[3], frame[6]})) return refused();
        steps.Advance();
        float xyz[3];
        const auto kind = static_cast<std::int16_t>(move.kind), colour = static_cast<std::int16_t>(move.colour);
        if (TREC* claimed = StoreClaimRecords(n + 1); claimed != nullptr) {
            claimed[0] = TREC{kind, colour, at[0], at[1], at[2]};
            KitMotion.lastPoint = KitArcWriteSteps(steps, 1, solver, {claimed + 1, kind, colour, least, most}, xyz);
        } else {
            if (StoreAddMoveRecord(move, at) < 0) return refused();
            const bool written = EachStep(steps, 1, solver, least, most, xyz, KitMotion.lastPoint,
                                          [&](std::int32_t, const float p[3]) { return putrec(kind, colour, p) >= 0; });
            if (!written) {
                std::copy(xyz, xyz + 3, KitMotion.lastPose);
                return refused();
            }
        }
        std::copy(xyz, xyz + 3, KitMotion.lastPose);
        widenOnce();
        KinPoseAt(endAxes);
        return float(std::fabs(theta) * radius);
    }
    for (std::int32_t i = 0; i <= n; ++i) {
        const KitVec q = steps.Offset(i);
        const KitVec point = Add(centre, q);

        if (!fixedFrame) {
            float placed[3];
            KinToolPoseInPart(values, placed, frame);
        }
        const KitVec toolAxis{frame[2], frame[5], frame[8]}, reference{frame[0], frame[3], frame[6]};
        if (fixedFrame) {
            const float p[3] = {point.x, point.y, point.z};
            KinLinearSolverSolve(solver, p, values);
        } else {
            const float pose[9] = {point.x, point.y, point.z, toolAxis.x, toolAxis.y, toolAxis.z,
                                   reference.x, reference.y, reference.z};
            SolveAxes(pose, values);
        }
        // On a fixed frame only X, Y and Z change after the first step.
        const int changing = i == 0 || !fixedFrame ? 9 : 3;
        if (changing == 9) {
            if (StoreRecordToolPose(values, 0, false) != 0) return refused();
        } else {
            std::copy(values, values + 3, KitMotion.lastPose);
        }
        if (!reached) {
            std::copy(values, values + 9, least);
            std::copy(values, values + 9, most);
            reached = true;
        } else {
            for (int k = 0; k < changing; ++k) {
                if (values[k] > most[k]) most[k] = values[k];
                if (values[k] < least[k]) least[k] = values[k];
            }
        }
        if ((i == 0 || !fixedFrame) && !frameRecords(toolAxis, reference)) return refused();
        if (offset != nullptr) {
            const KitVec turned = offsetTurner->At(steps.Cos(), steps.Sin());
            // The tool waits at its start position until the sweep, in its own sense, has
            // gone past it.
            if (!passed && Dot(Cross(S, Add(turned, q)), axis) * sense > 0) passed = true;
            if (!PutOffset(passed ? turned : Sub(S, q))) return refused();
        }
        const float p[3] = {point.x, point.y, point.z};
        if (StoreAddMoveRecord(move, p) < 0) return refused();
        // The linear solve sets X, Y and Z again and the other steps are 0: once they were
        // added, they change nothing more.
        if (changing == 9)
            for (int k = 0; k < 9; ++k) values[k] += step[k];
        steps.Advance();
    }
    widenOnce();
    KinPoseAt(endAxes);
    return float(std::fabs(theta) * radius);
}

std::int32_t StoreAddToolPoseMove(const float pose[9], const float offset[3], float axisValues[9]) {
    float moved[9];
    for (int k = 0; k < 9; ++k) moved[k] = pose[k];
    for (int k = 0; k < 3; ++k) moved[k] += offset[k];
    SolveAxes(moved, axisValues);
    if (StoreRecordToolPose(axisValues, 0) != 0 || !PutOffset(Vec(offset))) return -1;
    return StoreAddMove(EtatActiveState(CurrentMachine()).move, pose) >= 0 ? 0 : -1;
}

std::int32_t StoreAddCircleMove(const KitVec& vs, const KitVec& ve, const KitVec& axis, const float offset[3],
                                const float pose[9], float axisValues[9]) {
    const double theta = std::atan2(Dot(Cross(vs, ve), axis), Dot(vs, ve));
    const KitVec o = Vec(offset);
    const std::int32_t n = StepCount(theta, std::sqrt(Dot(o, o)), false, EtatActiveState(CurrentMachine()).intol);
    for (std::int32_t i = 1; i <= n; ++i) {
        KitVec turned = o;
        KitMatRotateAboutVector(turned, axis, theta * i / n);
        const float t[3] = {turned.x, turned.y, turned.z};
        if (StoreAddToolPoseMove(pose, t, axisValues) != 0) return -1;
    }
    return 0;
}

void StoreAdjustLinkVectors(std::int32_t link, const KitVec& target) {
    FICHIER* f = StoreCurrentSlot();
    if (f == nullptr || link < 0 || link >= f->links.count || f->links[link].first < 0) return;
    const TLIEN& l = f->links[link];
    bool haveCentre = false, haveAxis = false;
    KitVec centre, axis;
    TREC* offset = nullptr;
    for (std::int32_t i = 0; i < l.count && l.first + i < f->records.count; ++i) {
        TREC& r = f->records[l.first + i];
        const KitVec v{r.x, r.y, r.z};
        switch (r.kind & 0xff) {
            case 8: centre = v, haveCentre = true; break;
            case 9: axis = v, haveAxis = true; break;
            case 22: offset = &r; break;
            case 6:
            case 7:
                if (haveCentre && haveAxis && offset != nullptr) {
                    const KitVec w = Add(Sub(v, centre), KitVec{offset->x, offset->y, offset->z});
                    if (Dot(Cross(w, Sub(target, centre)), axis) < 0) {
                        const KitVec d = Sub(target, v);
                        offset->x = d.x, offset->y = d.y, offset->z = d.z;
                    }
                }
                break;
            default: break;
        }
    }
}

}  // namespace control::sim
