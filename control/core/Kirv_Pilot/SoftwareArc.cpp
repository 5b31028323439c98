/*
 * Turns an arc or helix held in the target point of Nc() into a chain of short feed moves, one per
 * call. The first call of SoftwareArcStep works out centre, sweep, whole turns and step sizes;
 * each call then hands the current piece, a full turn or the partial arc, to ArcStepper, which
 * computes the next point and sends it through Ops().FeedMove. Progress lives in Nc() and the
 * exact ends in g_path, so only one arc can run at a time, and the caller repeats the call while
 * it gets kCallAgain.
 */
#include "control/core/Kirv_Pilot/SoftwareArc.h"

#include <algorithm>
#include <cmath>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"

namespace control::pilot {

namespace {
constexpr double kTwoPi = 2.0 * M_PI;
// Bounds that keep the counts meaningful whatever the configuration holds.
constexpr double kMaxSteps = 1e6;
constexpr double kMaxTurns = 1e4;
// How far (in turns) the turns implied by a pitch may lie from a whole number.
constexpr double kPitchAgreement = 0.01;

// The arc being sent: its exact end, the start point that each whole turn comes back to, and
// whether it is closed (no partial arc after its turns).
struct ArcPath {
    double xs = 0, ys = 0;
    double xe = 0, ye = 0, ze = 0;
    bool closed = false;
};
// Filled by StartArc and read on each later call; a second arc started in between would overwrite
// the ends of the first.
ArcPath g_path;

// Step count for `length` with steps of at most `step`, rounded up.
int StepsFor(double length, double step, int& steps) {
    steps = 0;
    // The negated comparisons also catch NaN, which fails every ordered test: a NaN length gives
    // no steps, a NaN step an error.
    if (!(length > 0)) return kOk;
    if (!(step > 0)) return kErrSoftware;
    const double n = std::ceil(length / step);
    // Tested while still a double, because converting an out-of-range value to int is undefined. A
    // length of 10 with a step of 3 gives 3.33, hence 4 steps.
    if (!(n <= kMaxSteps)) return kErrSoftware;
    steps = std::max(1, static_cast<int>(n));
    return kOk;
}
}  // namespace

// The angle comes out between -pi/4 and 7pi/4, a span of one turn, so two angles never differ by
// more than a turn and Sweep needs a single correction. On the centre there is no angle, and
// radius and angle stay untouched.
int PolarAboutCentre(double x, double y, double xc, double yc, double& radius, double& angle) {
    const double dx = x - xc, dy = y - yc;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r == 0) return kErrArcCentre;
    // Takes the inverse function of the smaller component, since acos and asin lose precision near
    // 1 and -1. For the offset (0, -1) acos gives pi/2, and the mirror below the centre makes it
    // 3pi/2.
    if (std::fabs(dy) >= std::fabs(dx)) {
        angle = std::acos(dx / r);
        if (y < yc) angle = kTwoPi - angle;
    } else {
        angle = std::asin(dy / r);
        if (x < xc) angle = M_PI - angle;
    }
    radius = r;
    return kOk;
}

namespace {
// Start radius, start angle (reduced as the direction needs) and sweep.
int Sweep(bool clockwise, double xs, double ys, double xe, double ye, double xc, double yc, double& rs, double& as,
          double& sweep) {
    double re = 0, ae = 0;
    int rc = PolarAboutCentre(xs, ys, xc, yc, rs, as);
    if (rc != kOk) return rc;
    rc = PolarAboutCentre(xe, ye, xc, yc, re, ae);
    if (rc != kOk) return rc;
    if (clockwise) {
        // Brings the end to or below the start, so that the sweep is not negative. Equal angles
        // give 0, not a full circle; a closed arc gets its turn from PlanHelixTurns.
        if (ae > as) ae -= kTwoPi;
        sweep = as - ae;
    } else {
        // Here the start is moved instead, so the start angle handed back may be negative: from
        // 3pi/2 to 0 it becomes -pi/2 and the sweep pi/2.
        if (as > ae) as -= kTwoPi;
        sweep = ae - as;
    }
    return sweep >= 0 ? kOk : kErrSoftware;
}
}  // namespace

int ArcSweep(bool clockwise, double xs, double ys, double xe, double ye, double xc, double yc, double& sweep) {
    double rs = 0, as = 0;
    return Sweep(clockwise, xs, ys, xe, ye, xc, yc, rs, as, sweep);
}

int ArcStepPlan(bool clockwise, double xs, double ys, double xe, double ye, double xc, double yc, double& radius,
                double& startAngle, int& steps, double& stepAngle, double& chordStep) {
    double rs = 0, as = 0, sweep = 0;
    int rc = Sweep(clockwise, xs, ys, xe, ye, xc, yc, rs, as, sweep);
    if (rc != kOk) return rc;
    // A reference on purpose to keep in mind: a tolerance of 0 is replaced in the configuration
    // itself, not just for this arc.
    float& tol = Nc().cfg.machine.precision;
    if (tol == 0) tol = static_cast<float>(kDefaultChordTolerance);
    // The arc of a step whose chord lies `tol` inside the circle at its middle.
    const double x = 1.0 - tol / rs;
    // x is the cosine of half the step's angle. A tolerance as large as the radius or larger
    // leaves no such angle, and the step becomes one radian.
    if (x <= 0) {
        chordStep = rs;
    } else if (x > 0.5) {
        // Same angle as acos(x), taken through its sine because acos is imprecise near 1. Radius
        // 10 and tolerance 0.03 give x = 0.997 and a step of about 1.55; a quarter circle of 15.71
        // then needs 10.14, so 11 steps.
        chordStep = 2.0 * rs * std::asin(std::sqrt(1.0 - x * x));
    } else {
        chordStep = 2.0 * rs * std::acos(x);
    }
    int n = 0;
    rc = StepsFor(sweep * rs, chordStep, n);
    if (rc != kOk) return rc;
    radius = rs;
    startAngle = as;
    steps = n;
    stepAngle = n ? sweep / n : 0.0;
    if (clockwise) stepAngle = -stepAngle;
    return kOk;
}

int FullCircleSteps(bool clockwise, double radius, double stepLength, int& steps, double& stepAngle) {
    if (stepLength == 0) stepLength = 0.25;
    int rc = StepsFor(kTwoPi * radius, stepLength, steps);
    if (rc != kOk) return rc;
    stepAngle = steps ? kTwoPi / steps : 0.0;
    if (clockwise) stepAngle = -stepAngle;
    return kOk;
}

HelixTurns PlanHelixTurns(double zTravel, bool hasPitch, double pitch, double sweep, bool closed) {
    HelixTurns h;
    h.turns = closed ? 1 : 0;
    if (hasPitch && pitch != 0 && zTravel != 0) {
        // The turns the pitch asks for beyond the partial arc: 10 of Z at pitch 4 is 2.5 turns,
        // less half a turn of partial arc leaves 2. Only magnitudes count; the direction of Z
        // comes from zTravel.
        const double implied = std::fabs(zTravel) / std::fabs(pitch) - sweep / kTwoPi;
        const double whole = std::round(implied);
        if (std::isfinite(implied) && whole >= 0 && whole <= kMaxTurns && std::fabs(implied - whole) <= kPitchAgreement)
            h.turns = std::max(h.turns, static_cast<int>(whole));
    }
    // Z is spread evenly over the whole angle, so turns and partial arc climb at the same slope.
    // In the example above that is 10 over 5pi, about 0.64 per radian.
    const double angle = kTwoPi * h.turns + sweep;
    h.zPerRadian = angle > 0 ? zTravel / angle : 0.0;
    return h;
}

int ArcStepper(bool reset, int steps, double xc, double yc, double radius, double startAngle, double stepAngle,
               double zStep, const ArcPieceEnd& end) {
    NcMachineState& s = Nc();
    if (reset) {
        s.ArcStepState = 0;
        return kOk;
    }
    const int ix = s.ArcIx, iy = s.ArcIy, iz = s.ArcIz;
    // First call of a piece: the angle and Z start afresh, Z from the axis position the previous
    // piece left. NextCommand is held at 1 until the last step, where the saved value returns
    // before the move is sent.
    if (s.ArcStepState == 0) {
        s.ArcAngle = startAngle;
        s.ArcZ = s.axes[iz].Position;
        s.ArcStepNumber = 1;
        s.ArcSavedNextCommand = s.NextCommand;
        s.NextCommand = 1;
        s.ArcStepState = 1;
    }
    if (s.ArcStepNumber > steps) {
        s.ArcStepState = 0;
        s.NextCommand = s.ArcSavedNextCommand;
        return kOk;
    }
    s.ArcAngle += stepAngle;
    s.ArcZ += zStep;
    const bool last = s.ArcStepNumber >= steps;
    auto& t = s.TargetPoint;
    if (last) {
        // Exactly on the end point, whatever the sum of the steps came to.
        t[ix].value = static_cast<float>(end.x);
        t[iy].value = static_cast<float>(end.y);
        if (end.setZ) s.ArcZ = end.z;
    } else {
        t[ix].value = static_cast<float>(xc + radius * std::cos(s.ArcAngle));
        t[iy].value = static_cast<float>(yc + radius * std::sin(s.ArcAngle));
    }
    t[ix].set = t[iy].set = 1;
    // Z is flagged on every step; without a Z advance it stays where it is (a stale Z target
    // of an earlier record must not move it).
    t[iz].value = static_cast<float>(s.ArcZ);
    t[iz].set = 1;
    const bool movesZ = zStep != 0 || (last && end.setZ);
    // Zero only on the step that ends the whole arc; the last step of an intermediate turn still
    // announces more to come.
    s.ArcStepsFollow = last && end.endsArc ? 0 : -1;
    if (last) {
        s.NextCommand = s.ArcSavedNextCommand;
        if (end.endsArc) Ops().EndNonStop();
    }
    int rc = Ops().FeedMove();
    // kWaitPositioning counts as a move that was accepted. Any other code drops the piece and
    // gives NextCommand back.
    if (rc != kOk && rc != kWaitPositioning) {
        s.ArcStepState = 0;
        s.NextCommand = s.ArcSavedNextCommand;
        return rc;
    }
    // The commanded point becomes the axis position, from which the next piece takes its Z. The
    // flags are cleared so that these targets don't pass into a later record.
    s.axes[ix].Position = t[ix].value;
    s.axes[iy].Position = t[iy].value;
    if (movesZ) s.axes[iz].Position = t[iz].value;
    t[ix].set = t[iy].set = t[iz].set = 0;
    ++s.ArcStepNumber;
    if (s.ArcStepNumber <= steps) return kCallAgain;
    s.ArcStepState = 0;
    return rc;
}

namespace {
int EndArc(int rc) {
    NcMachineState& s = Nc();
    s.ArcState = 0;
    ArcStepper(true, 0, 0, 0, 0, 0, 0, 0, ArcPieceEnd{});
    return rc;
}

// Sets up the arc from the target point: centre, partial arc, whole turns, Z per step.
int StartArc(bool clockwise, float* fullTurnStep) {
    NcMachineState& s = Nc();
    AxisIndexFromLetter('X', s.ArcIx);
    AxisIndexFromLetter('Y', s.ArcIy);
    AxisIndexFromLetter('Z', s.ArcIz);
    AxisIndexFromLetter('R', s.ArcIr);
    AxisIndexFromLetter('I', s.ArcIi);
    AxisIndexFromLetter('J', s.ArcIj);
    AxisIndexFromLetter('K', s.ArcIk);
    if (MachineFamily() == 1) {
        int rc = Ops().IselSelectInterpolation(0, false);
        if (rc != kOk) return rc;
    }
    auto& t = s.TargetPoint;
    // An axis left out of the record keeps its present position as its end.
    if (!t[s.ArcIx].set) t[s.ArcIx].value = s.axes[s.ArcIx].Position;
    if (!t[s.ArcIy].set) t[s.ArcIy].value = s.axes[s.ArcIy].Position;
    const double zStart = s.axes[s.ArcIz].Position;
    double zEnd = zStart;
    if (t[s.ArcIz].set) {
        zEnd = t[s.ArcIz].value;
        // The Z end is kept in zEnd from here on; ArcStepper sets the flag again for each step.
        t[s.ArcIz].set = 0;
    }
    if (t[s.ArcIr].set) {
        int rc = Ops().ArcCenterFromRadius(clockwise);
        if (rc != kOk) return rc;
    } else if (t[s.ArcIi].set && t[s.ArcIj].set) {
        int rc = Ops().ArcCenterCorrect();
        if (rc != kOk) return rc;
    } else {
        return kErrArcCentreUndefined;
    }
    s.ArcCentreX = t[s.ArcIi].value;
    s.ArcCentreY = t[s.ArcIj].value;
    ArcPath& p = g_path;
    p.xs = s.axes[s.ArcIx].Position;
    p.ys = s.axes[s.ArcIy].Position;
    p.xe = t[s.ArcIx].value;
    p.ye = t[s.ArcIy].value;
    p.ze = zEnd;
    // Compared as floats, the precision of the positions and targets, to decide between a full
    // circle and an arc without sweep.
    p.closed = static_cast<float>(p.xe) == static_cast<float>(p.xs) && static_cast<float>(p.ye) == static_cast<float>(p.ys);
    double chord = 0;
    int rc = ArcStepPlan(clockwise, p.xs, p.ys, p.xe, p.ye, s.ArcCentreX, s.ArcCentreY, s.ArcRadius, s.ArcStartAngle,
                         s.ArcSteps, s.ArcStepAngle, chord);
    if (rc != kOk) return rc;
    if (fullTurnStep) *fullTurnStep = static_cast<float>(chord);
    const double sweep = std::fabs(s.ArcStepAngle) * s.ArcSteps;
    // An end point off the start at the start's angle (another radius) is still reached.
    if (!p.closed && s.ArcSteps == 0) s.ArcSteps = 1;
    const HelixTurns h = PlanHelixTurns(zEnd - zStart, t[s.ArcIk].set != 0, t[s.ArcIk].value, sweep, p.closed);
    s.ArcTurnsLeft = h.turns;
    s.ArcFullCircle = p.closed ? -1 : 0;
    s.ArcZStep = std::fabs(s.ArcStepAngle) * h.zPerRadian;
    s.TurnSteps = 0;
    s.TurnStepAngle = s.TurnZStep = 0;
    if (h.turns > 0) {
        rc = FullCircleSteps(clockwise, s.ArcRadius, chord, s.TurnSteps, s.TurnStepAngle);
        if (rc != kOk) return rc;
        s.TurnZStep = std::fabs(s.TurnStepAngle) * h.zPerRadian;
    }
    // Comes after every check that can refuse the arc, so a refused arc never opens the continuous
    // path.
    Ops().BeginNonStop();
    s.ArcPhase = 0;
    s.ArcState = 1;
    return kOk;
}
}  // namespace

int SoftwareArcStep(bool reset, bool clockwise, float* fullTurnStep) {
    NcMachineState& s = Nc();
    if (reset) {
        s.ArcState = 0;
        return kOk;
    }
    if (s.ArcState == 0) {
        int rc = StartArc(clockwise, fullTurnStep);
        if (rc != kOk) return EndArc(rc);
    }

    const ArcPath& p = g_path;
    // Phase 0 is undecided, 1 runs whole turns, 2 the partial arc. An open helix with two turns
    // runs phase 1 twice, then phase 2.
    const bool fullTurn = s.ArcPhase == 1 || (s.ArcPhase == 0 && s.ArcTurnsLeft > 0);
    int rc;
    if (fullTurn) {
        s.ArcPhase = 1;
        // A turn comes back to the start point; the closed arc's last turn ends the arc.
        const bool final = p.closed && s.ArcTurnsLeft <= 1;
        const ArcPieceEnd end {final ? p.xe : p.xs, final ? p.ye : p.ys, p.ze, final, final};
        rc = ArcStepper(false, s.TurnSteps, s.ArcCentreX, s.ArcCentreY, s.ArcRadius, s.ArcStartAngle, s.TurnStepAngle,
                        s.TurnZStep, end);
    } else {
        s.ArcPhase = 2;
        const ArcPieceEnd end {p.xe, p.ye, p.ze, true, true};
        rc = ArcStepper(false, s.ArcSteps, s.ArcCentreX, s.ArcCentreY, s.ArcRadius, s.ArcStartAngle, s.ArcStepAngle,
                        s.ArcZStep, end);
    }
    // The stepper clears its state when a piece is finished or fails, so its state, not the return
    // code, tells whether to go on.
    if (s.ArcStepState != 0) return rc;  // more steps of this piece (600)
    if (rc != kOk && rc != kWaitPositioning) return EndArc(rc);
    if (fullTurn) {
        if (s.ArcTurnsLeft > 0) --s.ArcTurnsLeft;
        if (s.ArcTurnsLeft > 0) return kCallAgain;
        if (p.closed) return EndArc(kOk);
        s.ArcPhase = 2;
        return kCallAgain;
    }
    // Gives kOk even if the last move answered kWaitPositioning: all steps are sent, which does
    // not mean the machine is at rest.
    return EndArc(kOk);
}

}  // namespace control::pilot
