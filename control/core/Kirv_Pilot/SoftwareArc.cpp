#include "control/core/Kirv_Pilot/SoftwareArc.h"

#include <cmath>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"

namespace control::pilot {

namespace {
constexpr double kTwoPi = 2.0 * M_PI;
}

int PolarAboutCentre(double x, double y, double xc, double yc, double& radius, double& angle) {
    const double dx = x - xc, dy = y - yc;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r == 0) return kErrArcCentre;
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

int ArcStepPlan(bool clockwise, double xs, double ys, double xe, double ye, double xc, double yc, double& radius,
                double& startAngle, int& steps, double& stepAngle, double& chordStep) {
    double rs = 0, as = 0, re = 0, ae = 0;
    int rc = PolarAboutCentre(xs, ys, xc, yc, rs, as);
    if (rc != kOk) return rc;
    rc = PolarAboutCentre(xe, ye, xc, yc, re, ae);
    if (rc != kOk) return rc;
    double sweep;
    if (clockwise) {
        if (ae > as) ae -= kTwoPi;
        sweep = as - ae;
    } else {
        if (as > ae) as -= kTwoPi;
        sweep = ae - as;
    }
    if (!(sweep >= 0)) return kErrSoftware;
    float& tol = Nc().cfg.machine.precision;
    if (tol == 0) tol = static_cast<float>(kDefaultChordTolerance);
    const double x = 1.0 - tol / rs;
    if (x <= 0) {
        chordStep = rs;
    } else if (x > 0.5) {
        chordStep = 2.0 * rs * std::asin(std::sqrt(1.0 - x * x));
    } else {
        chordStep = 2.0 * rs * std::acos(x);
    }
    const double length = sweep * rs;
    int n = 0;
    if (length > 0 && chordStep > 0) {
        n = static_cast<int>(std::ceil(length / chordStep));
        if (n > 1 && (n - 1) * chordStep >= length) --n;
    }
    radius = rs;
    startAngle = as;
    steps = n;
    stepAngle = n ? sweep / n : 0.0;
    if (clockwise) stepAngle = -stepAngle;
    return kOk;
}

int FullCircleSteps(bool clockwise, double radius, double stepLength, int& steps, double& stepAngle) {
    if (stepLength == 0) stepLength = 0.25;
    steps = static_cast<int>(kTwoPi * radius / stepLength);
    stepAngle = steps ? kTwoPi / steps : 0.0;
    if (clockwise) stepAngle = -stepAngle;
    return kOk;
}

int ArcStepper(bool reset, int steps, double xc, double yc, double radius, double startAngle, double stepAngle,
               double zStep) {
    NcMachineState& s = Nc();
    if (reset) {
        s.ArcStepState = 0;
        return kOk;
    }
    const int ix = s.ArcIx, iy = s.ArcIy, iz = s.ArcIz;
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
    auto& t = s.TargetPoint;
    t[ix].value = static_cast<float>(xc + radius * std::cos(s.ArcAngle));
    t[iy].value = static_cast<float>(yc + radius * std::sin(s.ArcAngle));
    t[ix].set = t[iy].set = 1;
    // Z is flagged on every step; without a Z advance it stays where it is (a stale Z target
    // of an earlier record must not move it).
    t[iz].value = static_cast<float>(s.ArcZ);
    t[iz].set = 1;
    const bool last = s.ArcStepNumber >= steps;
    s.ArcStepsFollow = last ? 0 : -1;
    if (last) {
        s.NextCommand = s.ArcSavedNextCommand;
        Ops().EndNonStop();
    }
    int rc = Ops().FeedMove();
    if (rc != kOk && rc != kWaitPositioning) {
        s.ArcStepState = 0;
        s.NextCommand = s.ArcSavedNextCommand;
        return rc;
    }
    s.axes[ix].Position = t[ix].value;
    s.axes[iy].Position = t[iy].value;
    if (zStep != 0) s.axes[iz].Position = t[iz].value;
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
    ArcStepper(true, 0, 0, 0, 0, 0, 0, 0);
    return rc;
}
}  // namespace

int SoftwareArcStep(bool reset, bool clockwise, float* fullTurnStep) {
    NcMachineState& s = Nc();
    if (reset) {
        s.ArcState = 0;
        return kOk;
    }
    if (s.ArcState == 0) {
        AxisIndexFromLetter('X', s.ArcIx);
        AxisIndexFromLetter('Y', s.ArcIy);
        AxisIndexFromLetter('Z', s.ArcIz);
        AxisIndexFromLetter('R', s.ArcIr);
        AxisIndexFromLetter('I', s.ArcIi);
        AxisIndexFromLetter('J', s.ArcIj);
        AxisIndexFromLetter('K', s.ArcIk);
        if (MachineFamily() == 1) {
            int rc = Ops().IselSelectInterpolation(0, false);
            if (rc != kOk) return EndArc(rc);
        }
        auto& t = s.TargetPoint;
        if (!t[s.ArcIx].set) t[s.ArcIx].value = s.axes[s.ArcIx].Position;
        if (!t[s.ArcIy].set) t[s.ArcIy].value = s.axes[s.ArcIy].Position;
        double pitch = 0;
        s.ArcTurnsLeft = 0;
        if (t[s.ArcIz].set) {
            const double travel = t[s.ArcIz].value - s.axes[s.ArcIz].Position;
            pitch = t[s.ArcIk].set ? t[s.ArcIk].value : travel;
            pitch = std::copysign(std::fabs(pitch), travel);
            t[s.ArcIz].set = 0;
            if (pitch != 0) s.ArcTurnsLeft = static_cast<int>(std::floor(std::fabs(travel) / std::fabs(pitch)));
        }
        if (t[s.ArcIr].set) {
            int rc = Ops().ArcCenterFromRadius(clockwise);
            if (rc != kOk) return EndArc(rc);
        } else if (t[s.ArcIi].set && t[s.ArcIj].set) {
            int rc = Ops().ArcCenterCorrect();
            if (rc != kOk) return EndArc(rc);
        } else {
            return EndArc(kErrArcCentreUndefined);
        }
        s.ArcCentreX = t[s.ArcIi].value;
        s.ArcCentreY = t[s.ArcIj].value;
        const double xs = s.axes[s.ArcIx].Position, ys = s.axes[s.ArcIy].Position;
        const double xe = t[s.ArcIx].value, ye = t[s.ArcIy].value;
        double chord = 0;
        int rc = ArcStepPlan(clockwise, xs, ys, xe, ye, s.ArcCentreX, s.ArcCentreY, s.ArcRadius, s.ArcStartAngle,
                             s.ArcSteps, s.ArcStepAngle, chord);
        if (rc != kOk) return EndArc(rc);
        if (fullTurnStep) *fullTurnStep = static_cast<float>(chord);
        s.ArcZStep = std::fabs(s.ArcStepAngle / kTwoPi) * pitch;
        const bool closed = static_cast<float>(xe) == static_cast<float>(xs) && static_cast<float>(ye) == static_cast<float>(ys);
        s.ArcFullCircle = closed && s.ArcTurnsLeft == 0 ? -1 : 0;
        if (s.ArcTurnsLeft > 0 || closed) {
            FullCircleSteps(clockwise, s.ArcRadius, chord, s.TurnSteps, s.TurnStepAngle);
            s.TurnZStep = std::fabs(s.TurnStepAngle / kTwoPi) * pitch;
        }
        Ops().BeginNonStop();
        s.ArcPhase = 0;
        s.ArcState = 1;
    }

    const bool fullTurn = s.ArcPhase == 1 || (s.ArcPhase == 0 && (s.ArcTurnsLeft > 0 || s.ArcFullCircle));
    int rc;
    if (fullTurn) {
        s.ArcPhase = 1;
        rc = ArcStepper(false, s.TurnSteps, s.ArcCentreX, s.ArcCentreY, s.ArcRadius, s.ArcStartAngle, s.TurnStepAngle,
                        s.TurnZStep);
    } else {
        s.ArcPhase = 2;
        rc = ArcStepper(false, s.ArcSteps, s.ArcCentreX, s.ArcCentreY, s.ArcRadius, s.ArcStartAngle, s.ArcStepAngle,
                        s.ArcZStep);
    }
    if (s.ArcStepState != 0) return rc;  // more steps of this piece (600)
    if (rc != kOk && rc != kWaitPositioning) return EndArc(rc);
    if (fullTurn) {
        if (s.ArcTurnsLeft > 0) --s.ArcTurnsLeft;
        if (s.ArcTurnsLeft > 0) return kCallAgain;
        if (s.ArcFullCircle) return EndArc(kOk);
        s.ArcPhase = 2;
        return kCallAgain;
    }
    return EndArc(kOk);
}

}  // namespace control::pilot
