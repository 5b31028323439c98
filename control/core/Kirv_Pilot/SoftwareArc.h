#pragma once
// Arcs and helices sent as chains of short feed moves, for controllers that cannot run them.
// The arc is the target point of Nc(): end X, Y (Z), centre I, J or radius R, pitch K.
//
// Every chord stays within the chord tolerance of the circle (step counts are rounded up), and
// the last move lands exactly on the end point, Z included: the Z travel is spread over the
// steps actually made, whole turns included.
namespace control::pilot {

inline constexpr double kDefaultChordTolerance = 0.03;

// Step machine: one feed move per call; 600 while sending, 0 when the arc is complete, or an
// error (the step machines are reset). `fullTurnStep` receives the chord step of the arc.
int SoftwareArcStep(bool reset, bool clockwise, float* fullTurnStep);

// Whole turns a helix (or a closed arc) runs before its partial arc, and its Z advance per
// radian, so that the path ends on its target Z. `sweep` is the partial arc's angle in radians
// (0 when the end is the start). The pitch sets the turn count only when it agrees with the Z
// travel to a hundredth of a turn; otherwise, and without a pitch, the end point decides: no
// whole turn, or the one turn of a closed arc.
struct HelixTurns {
    int turns = 0;
    double zPerRadian = 0;
};
HelixTurns PlanHelixTurns(double zTravel, bool hasPitch, double pitch, double sweep, bool closed);

// Angle swept from the start to the end point about the centre (radians, 0 when they lie at
// the same angle). 207 for a point on the centre.
int ArcSweep(bool clockwise, double xs, double ys, double xe, double ye, double xc, double yc, double& sweep);

// 200 for a step count beyond any sensible arc (a tolerance far too small for the radius).
int ArcStepPlan(bool clockwise, double xs, double ys, double xe, double ye, double xc, double yc, double& radius,
                double& startAngle, int& steps, double& stepAngle, double& chordStep);

// Where the last step of a piece lands, exactly, and whether the arc ends with that step.
struct ArcPieceEnd {
    double x = 0, y = 0, z = 0;
    bool setZ = false;    // the last step takes `z` (else Z as advanced)
    bool endsArc = true;  // no steps follow: the continuous path may end
};
int ArcStepper(bool reset, int steps, double xc, double yc, double radius, double startAngle, double stepAngle,
               double zStep, const ArcPieceEnd& end);
int PolarAboutCentre(double x, double y, double xc, double yc, double& radius, double& angle);
// Steps of a full turn, rounded up so that no step is longer than `stepLength` (0 counts as
// 0.25 mm). 0, or 200 for a count beyond any sensible arc.
int FullCircleSteps(bool clockwise, double radius, double stepLength, int& steps, double& stepAngle);

}  // namespace control::pilot
