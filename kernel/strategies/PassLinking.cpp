/*
 * Turns an ordered pass list into tool motion: the cutting of each pass and the moves that join
 * one pass to the next. EmitPasses drives it, following the next links from list->first and
 * choosing between a lead-out with retract and a link along the surface, so directions and links
 * must be set beforehand. Leads, surface links and low retracts are tested by slicing the tool
 * envelope along the planned segment. Two pieces of state are shared throughout: the working
 * direction, switched to 0 for world coordinates and then restored, and the feed kind, from which
 * EmitPass tells how the tool arrives.
 */
#include "kernel/strategies/PassLinking.h"

#include <algorithm>
#include <cmath>

#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/strategies/PointEmitter.h"

namespace kernel {

namespace {

// Absolute tolerance for matching points, for clear height, for degenerate leads and for deciding
// that two pass points share the same x.
constexpr double kTol = 0.0001;
constexpr double kDeg = 3.141592653589793 / 180.0;

struct Direction {
    int code;
    double angle;
};

Direction SavedDirection() {
    const KernelWork* w = CurrentWork();
    return {w->direction, w->angle};
}

void Restore(const Direction& d) { SetWorkingDirection(d.code, d.angle); }

// Polyline slicing is an optional service. Where it is absent, no lead is built, no retract below
// clearance height is accepted and no surface link is tried.
bool PolylineSlicingAvailable() { return CurrentStrategyServices().profileAlongPolyline != nullptr; }

// World (X, Y, z) of a section-frame point under the current working direction.
void ToWorld(double x, double v, double z, double out[3]) {
    SectionToWorld(x, v, &out[0], &out[1]);
    out[2] = z;
}

// World position of a point of a polyline section (its own angle).
void ProfilePointWorld(const SectionProfile& s, const ProfilePoint& p, double out[3]) {
    // Rotates (x, position) by the section's angle. At 90 degrees, x = 3 and position = 5 give
    // world (-5, 3).
    const double c = std::cos(s.angle * kDeg), sn = std::sin(s.angle * kDeg);
    out[0] = c * p.x - sn * s.position;
    out[1] = sn * p.x + c * s.position;
    out[2] = p.z;
}

// Follows the next links from point 0 and drops the first two and last two points, so 6 linked
// points yield numbers 2 and 3, and fewer than 5 yield none. The result points into s.points, so
// the section must outlive it.
std::vector<const ProfilePoint*> InnerOf(const SectionProfile& s) {
    std::vector<const ProfilePoint*> out;
    int32_t k = 0;
    for (int32_t i = s.linkedCount > 0 ? 0 : -1; i >= 0; i = s.points[i].next, ++k)
        if (k >= 2 && k <= s.linkedCount - 3) out.push_back(&s.points[i]);
    return out;
}

// Slices the tool envelope along the world segment a -> b, the segment itself as its floor.
// The working direction is X during the call. The caller frees the set.
int SliceSegment(SectionSet* set, const double a[3], const double b[3]) {
    InitSectionSet(set);
    set->modelSlot = 2;
    const double poly[6] = {a[0], a[1], a[2], b[0], b[1], b[2]};
    const Direction d = SavedDirection();
    SetWorkingDirection(0, 0);
    const int rc = ProfileAlongPolyline(set, poly, 2, 1);
    // Restored before rc is looked at, so a failed slice doesn't leave the job in direction 0.
    Restore(d);
    return rc;
}

bool Near(const double a[3], const double b[3]) {
    return std::fabs(a[0] - b[0]) <= kTol && std::fabs(a[1] - b[1]) <= kTol && std::fabs(a[2] - b[2]) <= kTol;
}

// Whether a straight move from a to b at height h (world XY) stays clear of the part. Without
// polyline slicing nothing can be proved, so the answer is no.
int StraightMoveClear(const double a[3], const double b[3], double h, bool* clear) {
    *clear = false;
    if (!PolylineSlicingAvailable()) return 0;
    // Both ends are flattened to h, because the move under test is the horizontal traverse, not
    // the slope from a to b.
    const double A[3] = {a[0], a[1], h}, B[3] = {b[0], b[1], h};
    SectionSet set;
    int rc = SliceSegment(&set, A, B);
    if (rc >= 0) {
        *clear = true;
        for (int32_t k = 0; k < set.count && *clear; ++k)
            for (const ProfilePoint* p : InnerOf(set.sections[k]))
                if (p->z > h + kTol) {
                    *clear = false;
                    break;
                }
    }
    FreeSectionSet(&set);
    return rc < 0 ? rc : 0;
}

// The height comes from z alone and p[2] is ignored, which lets callers lift a point without
// copying it. Direction 0 makes the emitter's section frame coincide with world XY.
int EmitWorld(const double p[3], double z) {
    const Direction d = SavedDirection();
    SetWorkingDirection(0, 0);
    const int rc = EmitToolpathPoint(p[0], p[1], z);
    Restore(d);
    return rc;
}

// A relative retract height, or the clearance height when the straight move at that height
// would cut into the part.
int SafeRetractHeight(const double a[3], const double b[3], double relative, double* h) {
    const double H = CurrentWork()->clearanceHeight;
    // Clearance height is the ceiling: with H = 50, a relative height of 60 gives 50 and needs no
    // slicing.
    if (relative >= H) {
        *h = H;
        return 0;
    }
    bool clear = false;
    const int rc = StraightMoveClear(a, b, relative, &clear);
    if (rc < 0) return rc;
    *h = clear ? relative : H;
    return 0;
}

// Points are packed as x, z pairs, so point 3 sits at indices 6 and 7. The index isn't checked; k
// must lie in 0..pointCount-1.
int PassIndexPoint(const ParallelPass* pass, int32_t k, double* x, double* z) {
    *x = pass->points[size_t(2 * k)];
    *z = pass->points[size_t(2 * k + 1)];
    return 0;
}

// Descends into a pass start from height h: without lead straight down, with lead down to the
// lead start then along it at plunge feed.
int Descend(const double first[3], const LeadRecord& in, double h) {
    int rc;
    if (in.count == 2) {
        const double* L = in.points[0];
        if ((rc = EmitToolpathPoint(L[0], L[1], h)) < 0) return rc;
        if ((rc = SetFeedKind(kFeedPlunge)) < 0) return rc;
        if ((rc = EmitToolpathPoint(L[0], L[1], L[2])) < 0) return rc;
        // Leaving the feed at cut tells EmitPass that the tool is already down, so it doesn't
        // plunge a second time.
        return SetFeedKind(kFeedCut);
    }
    // Only the traverse is done here. The feed stays rapid as the caller set it, and that makes
    // EmitPass plunge to the first point.
    return EmitToolpathPoint(first[0], first[1], h);
}

// Leaves count at 1 when no lead applies or fits, which is not an error, and sets it to 2 when one
// does. Slots follow cutting order: a lead-in runs from points[0] to the pass end in points[1], a
// lead-out from the pass end in points[0] to points[1]. With count 1 a lead-in has filled only
// points[1], so test count before reading points[0].
int BuildLead(const ParallelPass* pass, LeadRecord* lead, bool in) {
    const MachParams* p = CurrentParams();
    const int mode = in ? p->LeadInMode : p->LeadOutMode;
    const double angle = in ? p->LeadInAng : p->LeadOutAng;
    const double length = in ? p->LeadInLen : p->LeadOutLen;
    const int32_t n = pass->pointCount;
    const bool forward = pass->direction != -1;
    // f: the pass end the lead joins; s: its neighbour inside the pass.
    int32_t fi, si;
    if (in) {
        fi = forward ? 0 : n - 1;
        si = forward ? 1 : n - 2;
    } else {
        fi = forward ? n - 1 : 0;
        si = forward ? n - 2 : 1;
    }
    double fx, fz, sx, sz;
    PassIndexPoint(pass, fi, &fx, &fz);
    PassIndexPoint(pass, si, &sx, &sz);
    lead->capacity = 2;
    lead->count = 1;
    double* fp = lead->points[in ? 1 : 0];
    fp[0] = fx, fp[1] = pass->position, fp[2] = fz;
    if (mode == 0 || n < 2) return 0;
    double dx, dz;
    // Mode 2 extends the pass along its end segment; other non-zero modes start from the
    // horizontal, pointing away from the pass.
    if (mode == 2) {
        const double l = std::hypot(fx - sx, fz - sz);
        if (l < kTol) return 0;
        dx = (fx - sx) / l;
        dz = (fz - sz) / l;
    } else {
        dx = si < fi ? 1 : -1;
        dz = 0;
    }
    const double c = std::cos(angle * kDeg);
    double sn = std::sin(angle * kDeg);
    // Mirrors the angle at the low-x end so that a positive angle lifts the lead at both ends.
    // From the horizontal, 30 degrees and length 10 end about 8.66 outside the pass and 5 above
    // it.
    if (fi < si) sn = -sn;
    const double ex = dx * c - dz * sn, ez = dz * c + dx * sn;
    // A lead with no extent along x, such as 90 degrees from the horizontal, is dropped.
    if (std::fabs(ex) < kTol) return 0;
    const double L[3] = {fx + ex * length, pass->position, fz + ez * length};
    if (!PolylineSlicingAvailable()) return 0;
    // The straight lead must be the tool's envelope: nothing of the part rises above it.
    double wf[3], wl[3];
    ToWorld(fp[0], fp[1], fp[2], wf);
    ToWorld(L[0], L[1], L[2], wl);
    // The segment is sliced in cutting order, so the first two inner points can be compared with a
    // and b in turn.
    const double* a = in ? wl : wf;
    const double* b = in ? wf : wl;
    SectionSet set;
    int rc = SliceSegment(&set, a, b);
    bool ok = false;
    // The lead is accepted only if the envelope's first two inner points are the segment's own
    // ends. A part that lifts an end or adds a point between them breaks the match.
    if (rc >= 0 && set.count == 1) {
        const std::vector<const ProfilePoint*> inner = InnerOf(set.sections[0]);
        if (inner.size() >= 2) {
            double p0[3], p1[3];
            ProfilePointWorld(set.sections[0], *inner[0], p0);
            ProfilePointWorld(set.sections[0], *inner[1], p1);
            ok = Near(p0, a) && Near(p1, b);
        }
    }
    FreeSectionSet(&set);
    if (rc < 0) return rc;
    if (ok) {
        double* lp = lead->points[in ? 0 : 1];
        lp[0] = L[0], lp[1] = L[1], lp[2] = L[2];
        lead->count = 2;
    }
    return 0;
}

// Finishes a pass: its lead-out (when one fits) is cut; `end` becomes the lead's end.
int EmitLeadOut(const ParallelPass* pass, double end[3]) {
    LeadRecord out;
    int rc = BuildLeadOut(pass, &out);
    if (rc < 0) return rc;
    if (out.count == 2) {
        const double* e = out.points[1];
        if ((rc = EmitToolpathPoint(e[0], e[1], e[2])) < 0) return rc;
        // Callers retract from `end`, so it has to follow the tool. Without a lead-out it keeps
        // the pass's last point.
        end[0] = e[0], end[1] = e[1], end[2] = e[2];
    }
    return 0;
}

// The link between two pass ends S and E (section frame, already moved CHTol/2 into their
// passes): over the surface, or up and across.
int EmitLink(const double S[3], const double E[3]) {
    const MachParams* p = CurrentParams();
    const double H = CurrentWork()->clearanceHeight;
    const double half = p->CHTol / 2;
    double s[3], e[3];
    ToWorld(S[0], S[1], S[2], s);
    ToWorld(E[0], E[1], E[2], e);
    const double Zs = S[2], Ze = E[2];
    // Measured from the higher end: heights 3 and 5 with an increment of 2 give 7.
    const double relative = std::max(Zs, Ze) + p->RetractZInc;
    int rc;
    // Leaves the feed rapid, so the EmitPass that follows plunges from above e instead of treating
    // the move as a surface arrival.
    auto retract = [&](bool toClearance) {
        double h = H;
        int r = 0;
        if (!toClearance && (r = SafeRetractHeight(s, e, relative, &h)) < 0) return r;
        if ((r = SetFeedKind(kFeedRapid)) < 0) return r;
        if ((r = EmitWorld(s, h)) < 0) return r;
        return EmitWorld(e, h);
    };
    // Modes 2 and up never link over the surface: 2 goes to clearance height, higher ones try the
    // relative height. Below 2 the surface is tried first, and the retract is the fallback, to
    // clearance for mode 0 and relative otherwise.
    if (p->RetractMode >= 2) return retract(p->RetractMode == 2);
    if (!PolylineSlicingAvailable()) return retract(p->RetractMode == 0);
    SectionSet set;
    if ((rc = SliceSegment(&set, s, e)) < 0) {
        FreeSectionSet(&set);
        return rc;
    }
    // Blocked when the link would climb over a containment region.
    double u[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    bool blocked = false;
    for (int32_t k = 0; k < set.count && !blocked; ++k) {
        for (const ProfilePoint* q : InnerOf(set.sections[k])) {
            if (q->source != 1) continue;
            double w[3];
            ProfilePointWorld(set.sections[k], *q, w);
            const double d[3] = {w[0] - s[0], w[1] - s[1], w[2] - s[2]};
            double dist;
            // Coinciding ends define no line, so the distance to s is used and the division by len
            // is avoided.
            if (len < 1e-12) {
                dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            } else {
                // Cross product over length gives the distance to the infinite line through s and
                // e. For s = (0,0,0), e = (10,0,0) and a point (4,0,3), it is 30 / 10 = 3.
                const double cx = d[1] * u[2] - d[2] * u[1], cy = d[2] * u[0] - d[0] * u[2],
                             cz = d[0] * u[1] - d[1] * u[0];
                dist = std::sqrt(cx * cx + cy * cy + cz * cz) / len;
            }
            if (dist > half) {
                blocked = true;
                break;
            }
        }
    }
    if (!blocked) {
        // Collected before emitting, because the end test below needs to know which point is the
        // last over all sections.
        std::vector<double> pts;
        for (int32_t k = 0; k < set.count; ++k)
            for (const ProfilePoint* q : InnerOf(set.sections[k])) {
                double w[3];
                ProfilePointWorld(set.sections[k], *q, w);
                pts.insert(pts.end(), w, w + 3);
            }
        const size_t n = pts.size() / 3;
        for (size_t m = 0; m < n && rc >= 0; ++m) {
            const double* w = &pts[3 * m];
            // An end point level with its pass end is left out, as the passes supply those points
            // themselves. With CHTol 0.02 and Zs = 5, a first point at 5.008 is skipped and one at
            // 5.03 is emitted. Only height is compared.
            if (m == 0 && std::fabs(w[2] - Zs) <= half) continue;
            if (m + 1 == n && std::fabs(w[2] - Ze) <= half) continue;
            rc = EmitWorld(w, w[2]);
        }
    }
    FreeSectionSet(&set);
    if (rc < 0) return rc;
    return blocked ? retract(p->RetractMode == 0) : 0;
}

}  // namespace

// First in cutting order, not in x: a backward pass starts at its last stored point. Direction 0
// counts as forward, here and throughout the linking.
void PassFirstPoint(const ParallelPass* pass, double* x, double* z) {
    PassIndexPoint(pass, pass->direction != -1 ? 0 : pass->pointCount - 1, x, z);
}

void PassLastPoint(const ParallelPass* pass, double* x, double* z) {
    PassIndexPoint(pass, pass->direction != -1 ? pass->pointCount - 1 : 0, x, z);
}

int BuildLeadIn(const ParallelPass* pass, LeadRecord* lead) { return BuildLead(pass, lead, true); }
int BuildLeadOut(const ParallelPass* pass, LeadRecord* lead) { return BuildLead(pass, lead, false); }

int EmitPass(const ParallelPass* pass) {
    const MachParams* p = CurrentParams();
    const double drop = 0.05 * p->Diam;
    const int32_t n = pass->pointCount;
    if (n <= 0) return 0;
    const bool forward = pass->direction != -1;
    const double v = pass->position;
    double x, z;
    PassFirstPoint(pass, &x, &z);
    int rc;
    // Rapid feed means the tool is still above the start and must plunge. Any other kind means a
    // lead or surface link has brought it down, and the arrival is bracketed by markers instead.
    if (CurrentFeedKind() == kFeedRapid) {
        if ((rc = SetFeedKind(kFeedPlunge)) < 0) return rc;
        if ((rc = EmitToolpathPoint(x, v, z)) < 0) return rc;
        if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
    } else {
        if ((rc = EmitPathMarker(kMarkerArriveBegin)) < 0) return rc;
        if ((rc = EmitToolpathPoint(x, v, z)) < 0) return rc;
        if ((rc = EmitPathMarker(kMarkerArriveEnd)) < 0) return rc;
    }
    for (int32_t m = 1; m < n; ++m) {
        // Stored x always increases, so a backward pass is read from the end: with 4 points, m = 1
        // takes point 2.
        const int32_t k = forward ? m : n - 1 - m;
        double px = x, pz = z;
        PassIndexPoint(pass, k, &x, &z);
        // A fall of more than 5% of the diameter at unchanged x is cut at plunge feed. With Diam
        // 10 the limit is 0.5, so a drop of 0.8 plunges while a drop of 0.3 or a rise keeps the
        // cutting feed.
        const int kind = (std::fabs(x - px) < kTol && pz - z > drop) ? kFeedPlunge : kFeedCut;
        if ((rc = SetFeedKind(kind)) < 0) return rc;
        if ((rc = EmitToolpathPoint(x, v, z)) < 0) return rc;
    }
    return 0;
}

int EmitPasses(PassList* list) {
    const MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    if (!list || !p || !w || list->count <= 0) return 0;
    int rc = ResetSectionTables();
    if (rc < 0) return rc;
    const double H = w->clearanceHeight;
    // Largest gap bridged by a link, measured in 3D: pitch 2 with ratio 1.5 links passes up to 3
    // apart.
    const double D = w->pitch * p->RetractRatio;
    const double half = p->CHTol / 2;
    const ParallelPass* P = &list->passes[size_t(list->first)];
    double Ps[3], Pe[3];
    auto ends = [](const ParallelPass* q, double first[3], double last[3]) {
        PassFirstPoint(q, &first[0], &first[2]);
        PassLastPoint(q, &last[0], &last[2]);
        first[1] = last[1] = q->position;
    };
    auto dist = [](const double a[3], const double b[3]) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    // The sense in which a pass is cut along x.
    auto sense = [](const ParallelPass* q) { return q->direction == -1 ? -1.0 : 1.0; };

    LeadRecord in;
    if ((rc = BuildLeadIn(P, &in)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
    ends(P, Ps, Pe);
    if ((rc = Descend(Ps, in, H)) < 0) return rc;
    if ((rc = EmitPass(P)) < 0) return rc;
    // Ends on -1 or an index outside the list. The links must not form a cycle, or the loop would
    // not finish.
    for (int32_t next = P->next; next >= 0 && next < list->count; next = P->next) {
        const ParallelPass* Q = &list->passes[size_t(next)];
        double Qf[3], Ql[3];
        ends(Q, Qf, Ql);
        bool linked = false;
        double S[3], E[3];
        // Mode 0 joins the end of P to the start of Q. Other modes retract after each pass and
        // measure the gap from start to start.
        if (p->LaceMode == 0) {
            if (dist(Qf, Pe) <= D) {
                linked = true;
                // Moves back into P against its cutting sense: a forward pass ending at x = 20
                // with CHTol 0.02 gives 19.99, a backward one 20.01.
                S[0] = Pe[0] - sense(P) * half, S[1] = Pe[1], S[2] = Pe[2];
            } else {
                if ((rc = EmitLeadOut(P, Pe)) < 0) return rc;
                LeadRecord qin;
                if ((rc = BuildLeadIn(Q, &qin)) < 0) return rc;
                if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
                double h = H;
                if (p->RetractMode != 0 && p->RetractMode != 2) {
                    // The height must clear the point the tool will come down on, which is the
                    // lead's start when there is a lead and the pass start otherwise.
                    const double target = qin.count == 2 ? qin.points[0][2] : Qf[2];
                    const double* to = qin.count == 2 ? qin.points[0] : Qf;
                    double a[3], b[3];
                    ToWorld(Pe[0], Pe[1], Pe[2], a);
                    ToWorld(to[0], to[1], to[2], b);
                    if ((rc = SafeRetractHeight(a, b, std::max(Pe[2], target) + p->RetractZInc, &h)) < 0) return rc;
                }
                // Straight up from where the lead-out ended; Descend then crosses to Q at the same
                // height.
                if ((rc = EmitToolpathPoint(Pe[0], Pe[1], h)) < 0) return rc;
                if ((rc = Descend(Qf, qin, h)) < 0) return rc;
            }
        } else {
            if ((rc = EmitLeadOut(P, Pe)) < 0) return rc;
            if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
            if ((rc = EmitToolpathPoint(Pe[0], Pe[1], H)) < 0) return rc;
            if (dist(Qf, Ps) > D) {
                LeadRecord qin;
                if ((rc = BuildLeadIn(Q, &qin)) < 0) return rc;
                if ((rc = Descend(Qf, qin, H)) < 0) return rc;
            } else {
                // Back over the start of the pass just cut, down there, and sideways along
                // the surface to the next one.
                LeadRecord pin;
                if ((rc = BuildLeadIn(P, &pin)) < 0) return rc;
                if ((rc = Descend(Ps, pin, H)) < 0) return rc;
                // Without a lead, Descend stops above the start, and EmitPass won't run again for
                // P, so the plunge is done here. Both branches end at Ps with cutting feed, as the
                // surface link expects.
                if (pin.count != 2) {
                    if ((rc = SetFeedKind(kFeedPlunge)) < 0) return rc;
                    if ((rc = EmitToolpathPoint(Ps[0], Ps[1], Ps[2])) < 0) return rc;
                    if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
                } else if ((rc = EmitToolpathPoint(Ps[0], Ps[1], Ps[2])) < 0) {
                    return rc;
                }
                linked = true;
                // The link leaves from the start of P, so the shift into the pass goes along the
                // cutting sense, opposite to the end-to-start case.
                S[0] = Ps[0] + sense(P) * half, S[1] = Ps[1], S[2] = Ps[2];
            }
        }
        if (linked) {
            E[0] = Qf[0] + sense(Q) * half, E[1] = Qf[1], E[2] = Qf[2];
            if ((rc = EmitLink(S, E)) < 0) return rc;
        }
        if ((rc = EmitPass(Q)) < 0) return rc;
        P = Q;
        // Q's own ends are carried over. Pe in particular must be replaced, since a lead-out may
        // have moved it off the pass.
        Ps[0] = Qf[0], Ps[1] = Qf[1], Ps[2] = Qf[2];
        Pe[0] = Ql[0], Pe[1] = Ql[1], Pe[2] = Ql[2];
    }
    // The last pass has no successor, so its lead-out and the final lift to clearance height are
    // done after the loop.
    if ((rc = EmitLeadOut(P, Pe)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
    if ((rc = EmitToolpathPoint(Pe[0], Pe[1], H)) < 0) return rc;
    FreeSectionTables();
    return 0;
}

}  // namespace kernel
