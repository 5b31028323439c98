/*
 * Edits section profiles in place as linked lists of points and sends the result to the point
 * emitter. LiftMatchingRuns replaces runs picked by a table of tests with a raised crossing,
 * PruneProfile drops backward steps and very narrow crossings, and SmoothBorderPoints thins edge
 * and vertex points. EmitProfilePath then chooses the feed of each move from the point kinds,
 * including the vertical and raised points that lifting put in. The edits follow links by index
 * and leave the end points of the list in place.
 */
#include "kernel/strategies/ProfileLift.h"

#include <cmath>
#include <vector>

#include "kernel/core/KernelJob.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/strategies/PointEmitter.h"

namespace kernel {

namespace {

// Lets the caller tell an empty column from one whose tests all fail: an empty require or exclude
// column imposes no condition, an empty admit column means no lifting at all.
bool ColumnHasMark(const RunTable& t, int column) {
    for (int r = 0; r < kRunTestCount; ++r)
        if (t.flags[r][column]) return true;
    return false;
}

// The marked tests of a column are alternatives: passing one is enough.
bool PassesColumn(const RunTable& t, const ProfilePoint& p, int column) {
    for (int r = 0; r < kRunTestCount; ++r)
        if (t.flags[r][column] && PointPassesRunTest(p, r)) return true;
    return false;
}

double HalfTolerance() {
    const MachParams* p = CurrentParams();
    return p ? p->CHTol / 2 : 0.005;
}

}  // namespace

// The kind tests compare the point's kind directly with the test number, so those run constants
// must keep the same values as the point kinds.
bool PointPassesRunTest(const ProfilePoint& p, int test) {
    switch (test) {
    case kRunFace:
    case kRunEdge:
    case kRunVertex:
    case kRunFloor:
    case kRunRaised:
    case kRunVertical:
    case kRunLevel: return p.kind == test;
    case kRunRestClear: return p.restMark == 0;
    case kRunSteepClear: return p.crossMark == 0;
    case kRunFromRough: return p.source == 0;
    case kRunFromContainment: return p.source == 1;
    case kRunFromSurface: return p.source == 2;
    default: return false;
    }
}

int LiftMatchingRuns(SectionProfile* P, const RunTable& table, double height) {
    if (!P || !ColumnHasMark(table, kRunAdmit)) return 0;
    const bool hasRequire = ColumnHasMark(table, kRunRequire);
    const bool hasExclude = ColumnHasMark(table, kRunExclude);
    const bool keepSingles = table.flags[kRunFromContainment][kRunAdmit] || table.flags[kRunSteepClear][kRunAdmit];
    const KernelWork* w = CurrentWork();
    const double pitch = w ? w->pitch : 0;
    // Exclusion wins over admission: a point that passes both columns ends the run.
    auto admitted = [&](int32_t i) {
        const ProfilePoint& p = P->points[i];
        return PassesColumn(table, p, kRunAdmit) && !(hasExclude && PassesColumn(table, p, kRunExclude));
    };
    // `k` is the position of `cur` and must move with it, because the loop limits are positions.
    // With 10 linked points, positions 2 to 6 can join a run, so `cur` still names a real point,
    // at 7 at the latest, when a run ends.
    int32_t cur = ProfilePointAt(P, 2);
    int32_t k = 2;
    auto advance = [&] {
        cur = P->points[cur].next;
        ++k;
    };
    while (cur >= 0) {
        // Next run start.
        while (k < P->linkedCount - 3 && !admitted(cur)) advance();
        if (k >= P->linkedCount - 3) return 0;
        const int32_t start = cur;
        const int32_t startK = k;
        int32_t runLength = 0;
        bool required = false;
        while (k < P->linkedCount - 3 && admitted(cur)) {
            required = required || PassesColumn(table, P->points[cur], kRunRequire);
            ++runLength;
            advance();
        }
        // One required point anywhere in the run is enough. A rejected run is left untouched and
        // the search resumes at the point after it.
        if (hasRequire && !required) continue;
        // A lone match stays when a floor point within one pitch follows it and the point after
        // that has source 2, so such a short gap causes no lift.
        if (keepSingles && runLength == 1) {
            const ProfilePoint& s = P->points[start];
            const ProfilePoint& n = P->points[cur];
            const int32_t after = n.next;
            if (n.kind == kPointFloor && after >= 0 && P->points[after].source == 2 && n.x - s.x <= pitch) continue;
        }
        // Replace the run: up at its start, across at `height`, down onto the next point.
        for (int32_t r = 1; r < runLength; ++r) RemoveNextProfilePoint(P, start);
        MarkVerticalPoint(&P->points[start]);
        // Both X values are copied before the inserts, so no reference into the points is needed
        // while the list changes.
        const double startX = P->points[start].x;
        const double nextX = P->points[cur].x;
        int32_t pos = start;
        int rc = InsertRaisedPoint(P, &pos, startX, height);
        if (rc < 0) return rc;
        if ((rc = InsertVerticalPoint(P, &pos, nextX, height)) < 0) return rc;
        // The start point, the raised point and the vertical point now come before `cur`. For a
        // run at positions 4 to 6, two removals move `cur` from 7 to 5 and two inserts move it
        // back to 7, which is 4 + 3.
        k = startK + 3;
    }
    return 0;
}

int PruneProfile(SectionProfile* P) {
    if (!P || P->linkedCount < 3) return 0;
    int32_t cur = ProfilePointAt(P, 2);
    int32_t k = 2;
    while (cur >= 0 && k < P->linkedCount - 4) {
        const int32_t n = P->points[cur].next;
        // `cur` stays put after a removal and is compared with its new successor, so X values 1,
        // 5, 3, 4, 6 become 1, 5, 6. Equal X is kept, as vertical moves need it.
        if (n >= 0 && P->points[n].x < P->points[cur].x) {
            RemoveNextProfilePoint(P, cur);
            continue;
        }
        cur = n;
        ++k;
    }
    const double half = HalfTolerance();
    int32_t a = ProfilePointAt(P, 1);
    while (a >= 0) {
        const int32_t b = P->points[a].next;
        const int32_t c = b >= 0 ? P->points[b].next : -1;
        if (c < 0 || P->points[c].next < 0) break;
        // Removes a crossing too narrow to matter: with CHTol 0.02 the limit is 0.01, so b at X
        // 5.000 and c at 5.004 both go and `a` links to what followed. `a` is then tested again.
        // The check above ends the loop before c can be the last point.
        if (P->points[a].kind == kPointVertical && P->points[c].kind == kPointVertical &&
            std::fabs(P->points[b].x - P->points[c].x) < half) {
            RemoveNextProfilePoint(P, a);
            RemoveNextProfilePoint(P, a);
            continue;
        }
        a = b;
    }
    return 0;
}

int SmoothBorderPoints(SectionProfile* P) {
    if (!P || P->linkedCount < 6) return 0;
    const double half = HalfTolerance();
    auto border = [&](int32_t i) { return P->points[i].kind == kPointEdge || P->points[i].kind == kPointVertex; };
    // Points already removed since the current anchor must stay within the tolerance of the
    // new chord too: judging each removal only against its own neighbours lets a long border
    // arc creep into a chord far below it, and the tool would cut into the part.
    std::vector<ProfilePoint> removed;
    int32_t cur = ProfilePointAt(P, 2);
    int32_t k = 2;
    while (cur >= 0 && k < P->linkedCount - 4) {
        const int32_t n = P->points[cur].next;
        const int32_t m = n >= 0 ? P->points[n].next : -1;
        // The anchor and the point to be dropped must both be border points; the far end of the
        // chord may be of any kind.
        if (m >= 0 && border(cur) && border(n)) {
            const ProfilePoint& c = P->points[cur];
            const ProfilePoint& e = P->points[m];
            bool close = ProfilePointLineDistance(P->points[n], c, e) < half;
            for (size_t r = 0; r < removed.size() && close; ++r)
                close = ProfilePointLineDistance(removed[r], c, e) < half;
            if (close) {
                // Stored by value, because the point leaves the list but is still measured against
                // later chords.
                removed.push_back(P->points[n]);
                RemoveNextProfilePoint(P, cur);
                continue;
            }
        }
        // The anchor moves on, so the points removed behind the old one no longer bear on the next
        // chord.
        removed.clear();
        cur = n;
        ++k;
    }
    return 0;
}

int EmitProfilePath(SectionProfile* P, int32_t* first) {
    if (!P || !first || *first < 0 || P->linkedCount <= 0) return 0;
    const MachParams* params = CurrentParams();
    // Without parameters the limit is 0, and every descent from a vertical point is then a plunge.
    const double drop = params ? 0.05 * params->Diam : 0;
    const double v = P->position;
    int32_t a = *first;
    int rc;
    const ProfilePoint& f = P->points[a];
    // The feed kind left by the caller decides the entry: after a rapid the tool plunges to the
    // first point, otherwise it arrives at the current feed between two markers.
    if (CurrentFeedKind() == kFeedRapid) {
        if ((rc = SetFeedKind(kFeedPlunge)) < 0) return rc;
        if ((rc = EmitToolpathPoint(f.x, v, f.z)) < 0) return rc;
        if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
    } else {
        if ((rc = EmitPathMarker(kMarkerArriveBegin)) < 0) return rc;
        if ((rc = EmitToolpathPoint(f.x, v, f.z)) < 0) return rc;
        if ((rc = EmitPathMarker(kMarkerArriveEnd)) < 0) return rc;
    }
    // On success `a` ends on the last linked point and is handed back through `first`; on failure
    // `first` keeps its value. No rise is sent at the end.
    for (int32_t b = P->points[a].next; b >= 0; a = b, b = P->points[b].next) {
        const ProfilePoint& pa = P->points[a];
        const ProfilePoint& pb = P->points[b];
        int kind = kFeedCut;
        // A lifted run thus goes up and across at rapid. Its descent starts from a vertical point:
        // with Diam 10 the limit is 0.5, so a drop of 3 is a plunge and one of 0.2 stays a cut.
        if ((pa.kind == kPointVertical && pb.kind == kPointRaised) || pa.kind == kPointRaised || pa.source == 10)
            kind = kFeedRapid;
        else if (pa.kind == kPointVertical && pa.z - pb.z > drop)
            kind = kFeedPlunge;
        if ((rc = SetFeedKind(kind)) < 0) return rc;
        if ((rc = EmitToolpathPoint(pb.x, v, pb.z)) < 0) return rc;
    }
    *first = a;
    return 0;
}

}  // namespace kernel
