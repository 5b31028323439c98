#pragma once
// Arcs and helices sent as chains of short feed moves, for controllers that cannot run them.
// The arc is the target point of Nc(): end X, Y (Z), centre I, J or radius R, pitch K.
namespace control::pilot {

inline constexpr double kDefaultChordTolerance = 0.03;

// Step machine: one feed move per call; 600 while sending, 0 when the arc is complete, or an
// error (the step machines are reset). `fullTurnStep` receives the chord step of the arc.
int SoftwareArcStep(bool reset, bool clockwise, float* fullTurnStep);
int ArcStepPlan(bool clockwise, double xs, double ys, double xe, double ye, double xc, double yc, double& radius,
                double& startAngle, int& steps, double& stepAngle, double& chordStep);
int ArcStepper(bool reset, int steps, double xc, double yc, double radius, double startAngle, double stepAngle,
               double zStep);
int PolarAboutCentre(double x, double y, double xc, double yc, double& radius, double& angle);
int FullCircleSteps(bool clockwise, double radius, double stepLength, int& steps, double& stepAngle);

}  // namespace control::pilot
