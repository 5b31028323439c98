#include "kernel/strategies/PointEmitter.h"

#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/ToolpathOutput.h"

namespace kernel {

namespace {

constexpr double kTol = 0.0001;

// The kernel runs one job at a time: module state, unguarded.
int g_feedKind = -1;
bool g_atClearance = false;

int Send(const double point[3], int32_t arg, int32_t op) {
    const KernelCallbacks* cb = CurrentCallbacks();
    if (!cb || !cb->output) return 0;
    const int rc = cb->output(point, arg, op);
    return rc < 0 ? rc : 0;
}

int SendEmpty(int32_t arg, int32_t op) {
    const double point[3] = {0, 0, 0};
    return Send(point, arg, op);
}

// Section frame -> world, tool tip, output transformation.
void ConvertForOutput(double u, double v, double z, double out[3]) {
    SectionToWorld(u, v, &out[0], &out[1]);
    out[2] = z;
    const MachParams* p = CurrentParams();
    if (!p) return;
    if (p->ToolTip) out[2] -= p->Corn;
    if (p->UseTransPath) {
        const double x = out[0], y = out[1], zz = out[2];
        for (int r = 0; r < 3; ++r) {
            const double* m = p->TransPath[r];
            out[r] = m[0] * x + m[1] * y + m[2] * zz + m[3];
        }
    }
}

double PlaneHeightAt(const double* plane, double u, double v) {
    const KernelWork* w = CurrentWork();
    if (!w) return 0;
    const double c11 = w->rot[0], c12 = w->rot[1], c21 = w->rot[2], c22 = w->rot[3];
    const double pu = c11 * plane[0] + c12 * plane[1];
    const double pv = c21 * plane[0] + c22 * plane[1];
    const double nu = c11 * plane[3] + c12 * plane[4];
    const double nv = c21 * plane[3] + c22 * plane[4];
    return plane[2] - ((u - pu) * nu + (v - pv) * nv) / plane[5];
}

}  // namespace

int EmitterOpenOutput() {
    // Every job opens its output once, before its first point: the state of the job before
    // must not decide how this one starts (a flag left at the clearance height would send the
    // first descent through a plane the new job does not have).
    g_atClearance = false;
    const int rc = SendEmpty(0, kOutputOpen);
    if (rc < 0) return rc;
    g_feedKind = -1;
    return 0;
}

int EmitterCloseOutput() { return SendEmpty(0, kOutputClose); }

int SetFeedKind(int kind) {
    if (kind == g_feedKind) return 0;
    g_feedKind = kind;
    const MachParams* p = CurrentParams();
    double value = 0;
    if (p) value = kind == kFeedRapid ? p->Rapid : kind == kFeedCut ? p->Feedrate : p->Plunge;
    const double point[3] = {value, 0, 0};
    return Send(point, kind, kOutputFeedKind);
}

int CurrentFeedKind() { return g_feedKind; }

int EmitPathSeparator(int code) { return SendEmpty(code, kOutputSeparator); }

int EmitPathMarker(int code) { return SendEmpty(code, kOutputMarker); }

void SectionToWorld(double u, double v, double* x, double* y) {
    const KernelWork* w = CurrentWork();
    *x = u;
    *y = v;
    if (!w) return;
    switch (w->direction) {
    case 1:
        *x = -v;
        *y = u;
        break;
    case 3:
        *x = u * w->rot[0] + v * w->rot[2];
        *y = u * w->rot[1] + v * w->rot[3];
        break;
    default: break;
    }
}

double ClearPlaneHeightAt(double u, double v) {
    const KernelWork* w = CurrentWork();
    return w ? PlaneHeightAt(w->clearPlane, u, v) : 0;
}

double ApproachPlaneHeightAt(double u, double v) {
    const KernelWork* w = CurrentWork();
    return w ? PlaneHeightAt(w->approachPlane, u, v) : 0;
}

int EmitToolpathPoint(double u, double v, double z) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const double H = w ? w->clearanceHeight : 0;
    double A = p ? p->ApproachPlaneZabs : 0;
    // Approach-plane types other than 1 and 2 count as an absolute height.
    if (p && p->ApproachPlaneType == 1) A = z + p->ApproachPlaneZinc;
    if (p && p->ApproachPlaneType == 2) A = ApproachPlaneHeightAt(u, v);
    double C = H;
    if (p && p->ClearPlaneType == 2 && (g_atClearance || z >= H - kTol)) C = ClearPlaneHeightAt(u, v);

    if (g_atClearance && C - kTol > A && z < A) {
        // Down from the clearance height at rapid as far as the approach plane.
        const int kept = g_feedKind;
        int rc = SetFeedKind(kFeedRapid);
        if (rc < 0) return rc;
        double out[3];
        ConvertForOutput(u, v, A, out);
        if ((rc = Send(out, 0, kOutputPoint)) < 0) return rc;
        // With no kind chosen yet there is nothing to go back to: the descent stays rapid.
        if (kept >= 0 && (rc = SetFeedKind(kept)) < 0) return rc;
        g_atClearance = false;
    } else if (z >= C - kTol) {
        z = C;
        g_atClearance = true;
    } else {
        g_atClearance = false;
    }
    double out[3];
    ConvertForOutput(u, v, z, out);
    return Send(out, 0, kOutputPoint);
}

int EmitPlungePoint(double u, double v, double z, int32_t number) {
    double out[3];
    ConvertForOutput(u, v, z, out);
    return Send(out, number, kOutputPlungePoint);
}

void SetWorkingDirection(int direction, double angle) {
    KernelWork* w = CurrentWork();
    if (!w) return;
    w->direction = int16_t(direction);
    w->angle = angle;
    SetSectionDirection();
}

bool EmitterAtClearance() { return g_atClearance; }

void ResetPointEmitter() {
    g_feedKind = -1;
    g_atClearance = false;
}

}  // namespace kernel
