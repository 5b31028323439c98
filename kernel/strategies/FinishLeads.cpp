/*
 * Emits the tool moves around a chain of finishing passes: approach, cut, link to the next pass
 * and final retreat. The entry methods derive a horizontal travel direction and side normal at a
 * pass end, then run a half circle tangent to the pass, or a straight move when the lead mode is
 * 0, no direction exists or the circle would hit a contour. Approaches and links stop before the
 * first point of the pass and leave the feed kind set for it, so EmitFinishPass has to follow
 * them. Negative codes from the emitter end the sequence and are passed up.
 */
#include "kernel/strategies/FinishLeads.h"

#include <algorithm>
#include <cmath>

#include "kernel/core/KernelJob.h"
#include "kernel/strategies/PointEmitter.h"

namespace kernel {

namespace {

constexpr double kPi = 3.141592653589793;
// Largest gap between first and last point, in pitches, at which PassLinkDistance still treats a
// pass as closed. With a pitch of 1, a gap of 2 counts as closed and a gap of 3 as open.
constexpr double kNearlyClosed = 2.82842712474619;  // 2 sqrt(2) section pitches

const double* PassPoint(const FinishPass* p, int32_t i) { return &p->points[3 * size_t(i)]; }

double Dist2(const double* a, const double* b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }
double Dist3(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Travel direction at the start (atEnd false) or at the end of a pass, and the side normal
// pointing away from the part. False when every point coincides.
bool EndFrame(const FinishPass* p, bool atEnd, double* T, double* N) {
    if (p->count < 2) return false;
    const double* ref = PassPoint(p, atEnd ? p->count - 1 : 0);
    for (int32_t k = 1; k < p->count; ++k) {
        const double* q = PassPoint(p, atEnd ? p->count - 1 - k : k);
        const double l = Dist3(ref, q);
        // Points that nearly coincide with the end give no usable direction, so the search walks
        // inward to the first distinct one. This also keeps the division by l away from zero.
        if (l < 0.0001) continue;
        // At the end of a pass q lies behind ref, so the difference is negated to point along the
        // travel. T stays a unit vector after its z is cleared only because a pass lies at one
        // height.
        const double s = atEnd ? -1 : 1;
        for (int c = 0; c < 3; ++c) T[c] = s * (q[c] - ref[c]) / l;
        T[2] = 0;
        // With the part on the left, the free side is on the right: travel (0, 1) gives N = (1,
        // 0).
        if (p->sense > 0) {
            N[0] = T[1], N[1] = -T[0];
        } else {
            N[0] = -T[1], N[1] = T[0];
        }
        N[2] = 0;
        return true;
    }
    return false;
}

double RetractHeight(const FinishPass* k) {
    const MachParams* p = CurrentParams();
    // The first point's height stands for the whole pass, since a pass is level; k needs at least
    // one point in the relative mode.
    return p->RetractMode == 0 ? CurrentWork()->clearanceHeight : PassPoint(k, 0)[2] + p->RetractZInc;
}

int Point(double x, double y, double z) { return EmitToolpathPoint(x, y, z); }

int Feed(int kind) { return SetFeedKind(kind); }

// The arc points of a lead: C + a T + b N for k = 1 .. m - 1, (a, b) from (0, b0).
int ArcPoints(const double* C, const double* T, const double* N, double R, double b0, double z) {
    // Each step turns (a, b) by 180/m degrees from T towards N. Starting at b0 = R, the arc swings
    // behind the pass start and arrives moving along T; starting at -R, it leaves along T. With m
    // = 2 and b0 = R the single point is (-R, 0). Both ends of the half circle are left to the
    // caller.
    const int32_t m = LeadArcChords(R);
    const double phi = kPi / m, cp = std::cos(phi), sp = std::sin(phi);
    double a = 0, b = b0;
    for (int32_t k = 1; k < m; ++k) {
        const double na = a * cp - b * sp, nb = b * cp + a * sp;
        a = na;
        b = nb;
        int rc = Point(C[0] + a * T[0] + b * N[0], C[1] + a * T[1] + b * N[1], z);
        if (rc < 0) return rc;
    }
    return 0;
}

bool LeadCollides(const double* P, const double* N, double R, const LevelContourList* contours) {
    const MachParams* p = CurrentParams();
    // The circle is tested CHTol further out than it is cut, so the pass's own contour at P does
    // not count as a hit. With R = 5 and CHTol = 0.01 the centre is 5.01 from P, just outside the
    // radius.
    const double Q[3] = {P[0] + (R + p->CHTol) * N[0], P[1] + (R + p->CHTol) * N[1], P[2]};
    return LeadCircleCollides(Q, R, contours) != 0;
}

// The lead-out arc at E without its retract; *last receives the last point emitted (E when
// the circle collides and nothing is emitted).
int LeadOutMoves(const double* E, const double* T, const double* N, const LevelContourList* contours, double* last) {
    const double R = CurrentParams()->LeadOutRad;
    last[0] = E[0], last[1] = E[1], last[2] = E[2];
    // The 1 is not an error: callers stop only on negative codes and carry on from last, which is
    // still E.
    if (LeadCollides(E, N, R, contours)) return 1;
    const double C[3] = {E[0] + R * N[0], E[1] + R * N[1], E[2]};
    int rc = ArcPoints(C, T, N, R, -R, E[2]);
    if (rc < 0) return rc;
    last[0] = E[0] + 2 * R * N[0], last[1] = E[1] + 2 * R * N[1];
    return Point(last[0], last[1], E[2]);
}

}  // namespace

int32_t LeadArcChords(double R) {
    const MachParams* p = CurrentParams();
    const double tol = p->CHTol;
    // The angle of a chord whose sagitta equals the tolerance is 2 acos(1 - tol/R). Small radii
    // get a fixed 120 degrees instead, which gives 2 chords and also covers R = 0 without dividing
    // by it. For R = 5 and tol = 0.01 the angle is about 0.1265, pi / alpha is 24.8, and the
    // result is 25.
    const double alpha = (R * 0.414 <= tol) ? 2.0943951023931957 : 2 * std::acos(1 - tol / R);
    return int32_t(kPi / alpha) + 1;
}

int EmitFinishPass(const FinishPass* pass) {
    int rc = EmitPathMarker(kMarkerPassStart);
    // An empty pass still emits its start marker.
    if (rc < 0 || pass->count <= 0) return rc;
    const double* f = PassPoint(pass, 0);
    // This point travels under the feed kind left by the preceding lead or link; cutting feed is
    // set only after it.
    if ((rc = Point(f[0], f[1], f[2])) < 0) return rc;
    if ((rc = Feed(kFeedCut)) < 0) return rc;
    for (int32_t k = 1; k < pass->count; ++k) {
        const double* q = PassPoint(pass, k);
        if ((rc = Point(q[0], q[1], q[2])) < 0) return rc;
    }
    return 0;
}

// Both passes need at least one point. The call may reverse k1 in place, so anything read from the
// start of k1 must be read afterwards.
double PassLinkDistance(const FinishPass* k, FinishPass* k1) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const double* E = PassPoint(k, k->count - 1);
    const double* S = PassPoint(k1, 0);
    const double* F = PassPoint(k1, k1->count - 1);
    if (p->LaceMode == 0 && Dist2(F, S) > kNearlyClosed * w->pitch) {
        const double dS = Dist2(S, E), dF = Dist2(F, E);
        if (dS > dF) {
            for (int32_t a = 0, b = k1->count - 1; a < b; ++a, --b)
                for (int c = 0; c < 3; ++c) std::swap(k1->points[3 * size_t(a) + c], k1->points[3 * size_t(b) + c]);
            // Reversing the travel moves the part to the other side, so the sense must flip or the
            // leads would curve into the part.
            k1->sense = -k1->sense;
            return dF;
        }
        return dS;
    }
    return Dist2(S, E);
}

int LeadCircleCollides(const double* Q, double R, const LevelContourList* contours) {
    if (!contours) return 0;
    for (const LevelContour& c : contours->contours) {
        // Only contours at the height of Q matter, because the lead circle lies in that plane.
        if (std::fabs(c.height - Q[2]) > 0.0001) continue;
        for (int32_t i = 0; i + 1 < c.count; ++i) {
            const ContourCrossing& a = c.points[size_t(i)];
            const ContourCrossing& b = c.points[size_t(i + 1)];
            const double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
            double d;
            if (l < 0.0001) {
                d = std::hypot(Q[0] - a.x, Q[1] - a.y);
            } else {
                // t locates the foot of the perpendicular from Q along the segment. Outside 0..1
                // the nearer end point gives the distance: for (0, 0) to (10, 0) and Q = (13, 4),
                // t is 1.3 and d is 5.
                const double t = ((Q[0] - a.x) * dx + (Q[1] - a.y) * dy) / (l * l);
                if (t < 0 || t > 1)
                    d = std::min(std::hypot(Q[0] - a.x, Q[1] - a.y), std::hypot(Q[0] - b.x, Q[1] - b.y));
                else
                    d = std::fabs((Q[0] - a.x) * dy - (Q[1] - a.y) * dx) / l;
            }
            if (d < R) return 1;
        }
    }
    return 0;
}

int LeadInArc(const double* S, const double* T, const double* N, double clearance, const LevelContourList* contours) {
    const double R = CurrentParams()->LeadInRad;
    int rc;
    if (LeadCollides(S, N, R, contours)) {
        // On a collision the tool comes down straight onto S; the plunge itself is the first point
        // of the pass.
        if ((rc = Feed(kFeedRapid)) < 0 || (rc = Point(S[0], S[1], clearance)) < 0) return rc;
        return Feed(kFeedPlunge);
    }
    const double C[3] = {S[0] + R * N[0], S[1] + R * N[1], S[2]};
    const double P0[2] = {S[0] + 2 * R * N[0], S[1] + 2 * R * N[1]};
    // Descend at the far end of the circle's diameter, 2R off the pass, so that the plunge does
    // not happen on the contour.
    if ((rc = Feed(kFeedRapid)) < 0 || (rc = Point(P0[0], P0[1], clearance)) < 0) return rc;
    if ((rc = Feed(kFeedPlunge)) < 0 || (rc = Point(P0[0], P0[1], S[2])) < 0) return rc;
    if ((rc = Feed(kFeedCut)) < 0) return rc;
    return ArcPoints(C, T, N, R, R, S[2]);
}

int LeadOutArc(const double* E, const double* T, const double* N, double clearance, const LevelContourList* contours) {
    double last[3];
    int rc = LeadOutMoves(E, T, N, contours, last);
    if (rc < 0) return rc;
    if ((rc = Feed(kFeedRapid)) < 0) return rc;
    return Point(last[0], last[1], clearance);
}

int LinkArcs(const double* E, const double* T1, const double* N1, const double* S, const double* T2,
             const double* N2, double H, bool isLong, const LevelContourList* contours) {
    double last[3];
    int rc = LeadOutMoves(E, T1, N1, contours, last);
    if (rc < 0) return rc;
    // A long link lifts vertically before moving across; a short one goes directly from last to H
    // above the next approach at cutting feed.
    if (isLong && ((rc = Feed(kFeedRapid)) < 0 || (rc = Point(last[0], last[1], H)) < 0)) return rc;
    const double R = CurrentParams()->LeadInRad;
    const int over = isLong ? kFeedRapid : kFeedCut;
    if (LeadCollides(S, N2, R, contours)) {
        if ((rc = Feed(over)) < 0 || (rc = Point(S[0], S[1], H)) < 0) return rc;
        return Feed(kFeedPlunge);
    }
    const double C[3] = {S[0] + R * N2[0], S[1] + R * N2[1], S[2]};
    const double P0[2] = {S[0] + 2 * R * N2[0], S[1] + 2 * R * N2[1]};
    if ((rc = Feed(over)) < 0 || (rc = Point(P0[0], P0[1], H)) < 0) return rc;
    if ((rc = Feed(kFeedPlunge)) < 0 || (rc = Point(P0[0], P0[1], S[2])) < 0) return rc;
    if ((rc = Feed(kFeedCut)) < 0) return rc;
    return ArcPoints(C, T2, N2, R, R, S[2]);
}

int LeadInFinishPass(const FinishPass* pass, const LevelContourList* contours) {
    const MachParams* p = CurrentParams();
    const double clearance = CurrentWork()->clearanceHeight;
    const double* S = PassPoint(pass, 0);
    double T[3], N[3];
    if (p->LeadInMode != 0 && EndFrame(pass, false, T, N)) return LeadInArc(S, T, N, clearance, contours);
    int rc;
    if ((rc = Feed(kFeedRapid)) < 0 || (rc = Point(S[0], S[1], clearance)) < 0) return rc;
    return Feed(kFeedPlunge);
}

int LeadOutFinishPass(const FinishPass* pass, const LevelContourList* contours) {
    const MachParams* p = CurrentParams();
    const double clearance = CurrentWork()->clearanceHeight;
    const double* E = PassPoint(pass, pass->count - 1);
    double T[3], N[3];
    if (p->LeadOutMode != 0 && EndFrame(pass, true, T, N)) return LeadOutArc(E, T, N, clearance, contours);
    int rc = Feed(kFeedRapid);
    return rc < 0 ? rc : Point(E[0], E[1], clearance);
}

int LinkFinishPasses(const FinishPass* k, FinishPass* k1, double L, const LevelContourList* contours) {
    const MachParams* p = CurrentParams();
    // Must come first: it may reverse k1, which changes both S and the frame taken at its start.
    const double h = PassLinkDistance(k, k1);
    const double* S = PassPoint(k1, 0);
    const double* E = PassPoint(k, k->count - 1);
    const double H = RetractHeight(k);
    double T1[3], N1[3], T2[3], N2[3];
    int rc;
    if (p->LeadInMode != 0 && EndFrame(k, true, T1, N1) && EndFrame(k1, false, T2, N2))
        return LinkArcs(E, T1, N1, S, T2, N2, H, h > L, contours);
    if (h <= L) {
        // A short link crosses at the height of E without changing the feed kind, then leaves the
        // change of height to the plunge into S.
        if ((rc = Point(S[0], S[1], E[2])) < 0) return rc;
        return Feed(kFeedPlunge);
    }
    if ((rc = Feed(kFeedRapid)) < 0 || (rc = Point(E[0], E[1], H)) < 0 || (rc = Point(S[0], S[1], H)) < 0) return rc;
    return Feed(kFeedPlunge);
}

}  // namespace kernel
