#pragma once
// Circular motions and tool-offset motions written into the record store: an arc header, then
// one interpolated point per step with the machine's axis values, the tool frame and the
// tool-offset vector that cutter compensation reads back.
#include <cmath>
#include <cstdint>
#include <limits>

#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitMath.h"

namespace control::sim {

// Returned by StoreAddArc when the store refused a record (the caller undoes the arc).
constexpr float kArcRefused = -1.0f;

// The distance (mm) within which two points whose coordinates reach `size` are one point to a
// float: a few units in the last place of the largest coordinate.
inline float KitSamePointDistance(float size) {
    return 2.0f * std::numeric_limits<float>::epsilon() * (size > 1.0f ? size : 1.0f);
}

// start and end: a point followed by its tool axis (six floats). offset may be null. Swept in
// the positive sense about axis (then extra turns); an end on its start (within
// KitSamePointDistance across the axis) is a full turn, a sweep too small to tell from zero the
// short arc. The swept length |angle| x radius; 0 for a degenerate arc (nothing written);
// kArcRefused when the store refused a record. Once steps were recorded (or refused) the machine
// stands posed at the end axis values, where the drawing of the machine reads it.
float StoreAddArc(const KitVec& centre, const KitVec& axis, std::int32_t turns, const float startAxes[9],
                  const float endAxes[9], const float* offset, double radius, const float start[6],
                  const float end[6]);

// Where the steps of an arc whose machine frame stays fixed go: one motion record each (kind
// and colour given) and the machine's X, Y and Z, which widen least and most.
struct KitArcStepSink {
    TREC* records;
    std::int16_t kind, colour;
    float* least;  // three values each
    float* most;
};

// The points of an arc's steps 0..steps: the radial vector turned about the axis by a rotation
// of one step, taken again exactly from cos and sin every few steps (and at the end) so that
// rounding does not build up along the arc, plus the rise along the axis. Steps are taken in
// order, each Offset followed by Advance.
class KitArcSteps {
public:
    static constexpr std::int32_t kResync = 16;
    // axis of unit length, radial the unit vector from the centre to the start.
    KitArcSteps(const KitVec& centre, const KitVec& axis, const KitVec& radial, double radius, double theta,
                double rise, std::int32_t steps);
    // The rotation of the current step and how it moves on to the next.
    struct Rotation {
        double cs = 1, sn = 0, stepCos, stepSin, theta;
        std::int32_t steps;
        // Takes the rotation of step i again exactly where it is due (true then).
        bool Turn(std::int32_t i) {
            if (i % kResync != 0 && i != steps) return false;
            const double angle = theta * i / steps;
            // At the start (an angle of zero, of either sign) the rotation is known exactly.
            if (angle == 0) cs = 1, sn = angle;
            else cs = std::cos(angle), sn = std::sin(angle);
            return true;
        }
        void Advance() {
            const double nextCos = cs * stepCos - sn * stepSin;
            sn = sn * stepCos + cs * stepSin;
            cs = nextCos;
        }
    };
    // From the centre to the point of step i.
    KitVec Offset(std::int32_t i) {
        rotation_.Turn(i);
        const KitVec q = turner_.At(rotation_.cs, rotation_.sn);
        const double up = rise_ * i / rotation_.steps;
        return {float(q.x * radius_) + float(axis_.x * up), float(q.y * radius_) + float(axis_.y * up),
                float(q.z * radius_) + float(axis_.z * up)};
    }
    KitVec Point(std::int32_t i) {
        const KitVec o = Offset(i);
        return {centre_.x + o.x, centre_.y + o.y, centre_.z + o.z};
    }
    void Advance() { rotation_.Advance(); }
    std::int32_t Steps() const { return rotation_.steps; }
    // The rotation of the current step.
    double Cos() const { return rotation_.cs; }
    double Sin() const { return rotation_.sn; }

private:
    friend struct KitArcStepWriter;
    KitVec centre_, axis_;
    KitTurner turner_;
    double radius_, rise_;
    Rotation rotation_;
};

// How many steps KitArcWriteSteps takes at a time: the most this processor can (four where it
// runs AVX2, else two), or as asked (four only where the processor can: KitArcFourLanes).
enum class KitArcLanes { kWidest, kTwo, kFour };
bool KitArcFourLanes();
// Writes steps first..Steps() as records from sink.records on, the linear axes of each from
// solver; xyz gets the axes of the last step. Returns the last point. Unrolled over X, Y and Z
// where the solver allows; the same bits as KitArcWriteStepsOneByOne.
KitVec KitArcWriteSteps(KitArcSteps& steps, std::int32_t first, const KinLinearSolver& solver,
                        const KitArcStepSink& sink, float xyz[3], KitArcLanes lanes = KitArcLanes::kWidest);
// The same one step at a time through KinLinearSolverSolve.
KitVec KitArcWriteStepsOneByOne(KitArcSteps& steps, std::int32_t first, const KinLinearSolver& solver,
                                const KitArcStepSink& sink, float xyz[3]);

// Turns the tool-offset vector about axis from start to end around a fixed pose (point, tool
// axis, reference), one recorded step each. 0, or -1 when the store refused a record.
std::int32_t StoreAddCircleMove(const KitVec& startVector, const KitVec& endVector, const KitVec& axis,
                                const float offset[3], const float pose[9], float axisValues[9]);
// One tool pose with its offset and its motion. 0, or -1 when the store refused a record.
std::int32_t StoreAddToolPoseMove(const float pose[9], const float offset[3], float axisValues[9]);
// Rewrites the offsets of a recorded arc of the current slot so that the tool stops at target.
void StoreAdjustLinkVectors(std::int32_t link, const KitVec& target);

}  // namespace control::sim
