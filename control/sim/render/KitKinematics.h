#pragma once
// Forward posing of the machine description: axis values place every element of the tree
// (parents before children), and the frames of the tool and workpiece nodes come out of it.
// Frames are 3x3 row by row; a tool frame's third column is the tool axis and its first the
// reference direction.
#include <cstdint>

#include "control/sim/cl/EtatState.h"
#include "control/sim/render/KitMath.h"

namespace control::sim {

// values: X Y Z A B C U V W; rotary values in degrees.
void KinApplyAxes(const float values[9], ETAT& machine);
// Poses the current context's machine at values unless its last posing was at these values
// (bit for bit): a motion leaves the machine standing at its end, where the drawing reads it.
void KinPoseAt(const float values[9]);
// The frame and origin of the active head's (workpiece holder's) node; identity and zero when
// the machine has none.
void KinToolFrame(ETAT& machine, KitMat& frame, KitVec& origin);
void KinWorkpieceFrame(ETAT& machine, KitMat& frame, KitVec& origin);
// Columns: the reference made square to the axis, axis x reference, the axis.
void KinFrameFromAxis(const float axisAndReference[6], KitMat& frame);

// The following work on the current context's machine. Previous axis values are the record
// store's last pose (KitMotion.lastPose).

// Tool point and frame in workpiece coordinates.
void KinToolPoseInPart(const float values[9], float point[3], float frame[9]);
// Tool tip, tool axis, reference direction.
void KinForwardTransform(const float values[9], float out[9]);
// What KinForwardTransform gives at passing and then at values, the machine left standing at
// values; a machine that only translates, and whose posing depends on the values alone, is not
// posed at passing at all.
void KinForwardTransformBoth(const float passing[9], float passingOut[9], const float values[9], float out[9]);
void KinForwardOrientation(const float values[9], float out[6]);
void KinHomeToolAxis(float out[3]);
std::int32_t KinRotaryStepCount(const float deltas[9]);
// Program coordinates to machine axis values and back (scale factors, block translation,
// datum, origins, tool length) on the active motion state.
void KinPartToMachine(const float in[9], float out[9]);
void KinMachineToPart(const float in[9], float out[9]);
// Both conversions of one block, which read the current machine and its active motion state
// once: the same results as KinMachineToPart and KinPartToMachine for as long as neither changes
// (an object lives within one block's reading).
class KinBlockConversion {
public:
    KinBlockConversion();
    void ToPart(const float in[9], float out[9]) const;
    void ToMachine(const float in[9], float out[9]) const;

private:
    ETAT& machine_;
    EtatMotionState& state_;
    bool lengthKnown_ = false;  // the tool length offset, when it does not turn with the head
    float length_[3] = {};
    // What the conversions test on every call, tested once: the datum without a rotation, the
    // scale factors all 1, and the block's two origins' offsets (null: none).
    bool datumPlain_ = true, unitScales_ = true;
    const float* origin1_ = nullptr;
    const float* origin2_ = nullptr;
};
void KinScaleRotate(const float in[9], float out[9]);
// Zero on a machine without heads.
void KinToolLengthOffset(const float values[9], float out[3]);
void KinTransformDirection(const float values[9], const float v[3], float out[3]);
// pose: tip, tool axis, reference; count: pose values given.
void KinSolveByMachineType(const float pose[9], float out[9], std::int32_t count);
void KinSolveRotaryAngles(const float toolAxis[3], float out[9]);
void KinSolveLinearAxes(const float pose[9], float out[9]);
// The linear axes' answer to tool points, the machine posed once at values (X Y Z left out):
// what KinSolveLinearAxes gives for as long as the other axis values stay those.
struct KinLinearSolver {
    static constexpr std::int32_t kAxes = 16;
    KitMat workpiece, baseInverse;
    KitMat toolFrame;  // the tool frame in part coordinates (what KinToolPoseInPart gives)
    KitVec workpieceOrigin, tip0;
    bool hasBase = false;
    bool workpieceIdentity = true, baseIdentity = true;
    std::int32_t count = 0;
    std::int32_t coordinate[kAxes] = {};
    KitVec direction[kAxes];
};
// false when the machine has more linear X, Y and Z axes than the solver keeps.
bool KinLinearSolverMake(const float values[9], KinLinearSolver& solver);
inline void KinLinearSolverSolve(const KinLinearSolver& solver, const float point[3], float out[9]) {
    out[0] = out[1] = out[2] = 0;
    KitVec q{point[0], point[1], point[2]};
    if (!solver.workpieceIdentity) KitMatMulVec(solver.workpiece, q, q);
    q = {q.x + solver.workpieceOrigin.x, q.y + solver.workpieceOrigin.y, q.z + solver.workpieceOrigin.z};
    KitVec delta{solver.tip0.x - q.x, solver.tip0.y - q.y, solver.tip0.z - q.z};
    if (!solver.baseIdentity) KitMatMulVec(solver.baseInverse, delta, delta);
    const auto along = [&](std::int32_t i) {
        const KitVec& d = solver.direction[i];
        out[solver.coordinate[i]] = float(-(double(delta.x) * d.x + double(delta.y) * d.y + double(delta.z) * d.z));
    };
    // Mostly X, Y and Z: the three in the same order without the loop.
    if (solver.count == 3) {
        along(0), along(1), along(2);
        return;
    }
    for (std::int32_t i = 0; i < solver.count; ++i) along(i);
}
// The solver made last is given again, without posing the machine, for the same machine
// description, head, workpiece holder, axis values other than X, Y and Z and loaded tool length.
// While one of these lives, the same tool number stands for the same length and the library is
// not read again (a motion solves its end and then records its steps with the same solver):
// only for a span in which the machine description and the tool library do not change.
struct KinSolverReuse {
    KinSolverReuse();
    ~KinSolverReuse();
    KinSolverReuse(const KinSolverReuse&) = delete;
    KinSolverReuse& operator=(const KinSolverReuse&) = delete;
};
// A robot lacking a base, shoulder, elbow or head element reports (10, 1) and keeps the
// previous values; 0 solved, -1 refused.
std::int32_t KinSolveRobot(const float pose[9], std::int32_t count, float out[9]);
void KinSolveWristAngles(const KitMat& target, float out[9]);
void KinRotaryFrame(const float values[9], KitMat& out);
// Extends 2D view bounds by the machine's solids posed at zero.
void KinExtendBounds(std::int32_t context, const KitVec& axisU, const KitVec& axisV, float bounds[4]);

}  // namespace control::sim
