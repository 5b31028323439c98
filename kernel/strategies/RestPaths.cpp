/*
 * Cuts the marked stretches of the sections into pieces and orders them into paths with few
 * retracts. RecordRestPieces takes the sections one by one, writing point coordinates to the
 * temporary file and keeping only ends, counts and file positions in g_tables. OptimiseRestPath
 * then chains pieces across sections, joins the chains where their ends meet and emits them by
 * nearest next end. The tables must be cleared before the first section, and the file must be
 * reopened for reading in between.
 */
#include "kernel/strategies/RestPaths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/KernelVector.h"
#include "kernel/strategies/ParallelPasses.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/ProfileLift.h"
#include "kernel/strategies/RestMachining.h"
#include "kernel/strategies/StrategyProgress.h"

namespace kernel {

namespace {

// Pieces refer to each other and to their sections by index, so the vectors may grow while
// recording.
RestPieceTables g_tables;

double Distance(const double* a, const double* b) { return KernelPointDistance(a[0], a[1], a[2], b[0], b[1], b[2]); }

// A piece stores only x and z of its ends; the section position becomes the middle coordinate.
void PieceStart(const RestPiece& p, double* out) {
    out[0] = p.start[0], out[1] = p.position, out[2] = p.start[1];
}
void PieceEnd(const RestPiece& p, double* out) {
    out[0] = p.end[0], out[1] = p.position, out[2] = p.end[1];
}
// Where the tool leaves a piece in its direction.
void PieceExit(const RestPiece& p, double* out) { p.direction == 1 ? PieceEnd(p, out) : PieceStart(p, out); }

// Returns -1 for an empty chain. The guard ends the walk after as many steps as there are pieces,
// should the links form a ring.
int32_t LastPiece(int32_t first) {
    int32_t k = first;
    for (size_t guard = 0; k >= 0 && g_tables.pieces[size_t(k)].next >= 0 && guard < g_tables.pieces.size(); ++guard)
        k = g_tables.pieces[size_t(k)].next;
    return k;
}

// Turns the links round, flips the direction of each piece and swaps the ends: 3, 5, 8 becomes 8,
// 5, 3, each piece run the other way.
void ReversePath(RestPath* path) {
    std::vector<RestPiece>& P = g_tables.pieces;
    int32_t prev = -1, k = path->firstPiece;
    for (size_t guard = 0; k >= 0 && guard <= P.size(); ++guard) {
        const int32_t next = P[size_t(k)].next;
        P[size_t(k)].next = prev;
        P[size_t(k)].direction = -P[size_t(k)].direction;
        prev = k;
        k = next;
    }
    path->firstPiece = prev;
    for (int c = 0; c < 3; ++c) std::swap(path->start[c], path->end[c]);
}

// Hangs j behind i without checking the distance. j stays in the list but is marked done, so later
// loops pass over it.
void AppendPath(RestPath* i, RestPath* j) {
    const int32_t last = LastPiece(i->firstPiece);
    if (last >= 0) g_tables.pieces[size_t(last)].next = j->firstPiece;
    std::copy(j->end, j->end + 3, i->end);
    j->done = 1;
}

// 16 bytes per point as raw doubles, which lets the reader find point number n at byte 16n.
int WritePoint(double x, double z) {
    const double v[2] = {x, z};
    std::FILE* f = RestFile();
    return (f && std::fwrite(v, sizeof(double), 2, f) == 2) ? 0 : SetKernelError(kKernelErrWrite);
}

}  // namespace

RestPieceTables& CurrentRestPieces() { return g_tables; }

// Uses the same run table as EmitRestSection, so both output modes skip the same kinds of points.
int LiftRestRuns(SectionProfile* W, double H) {
    const MachParams* p = CurrentParams();
    int rc = LiftFallOverAndContainment(W, H);
    if (rc < 0) return rc;
    RunTable t;
    t.Mark(kRunRestClear, kRunAdmit);
    if (p->CrossCut) t.Mark(kRunSteepClear, kRunAdmit);
    return LiftMatchingRuns(W, t, H);
}

// Null clears the tables; a section is split into its marked stretches. W is lifted and pruned in
// place.
int RecordRestPieces(SectionProfile* W) {
    if (!W) {
        g_tables = RestPieceTables{};
        return 0;
    }
    const MachParams* p = CurrentParams();
    int rc = LiftRestRuns(W, CurrentWork()->clearanceHeight);
    if (rc < 0) return rc;
    if (p->SmoothBorder) SmoothBorderPoints(W);
    PruneProfile(W);
    std::vector<int32_t> chain;
    for (int32_t i = W->linkedCount > 0 ? 0 : -1; i >= 0 && int32_t(chain.size()) < W->linkedCount; i = W->points[i].next)
        chain.push_back(i);
    // Two sentinels at each end must leave at least one point.
    if (chain.size() < 5) return 0;
    chain = std::vector<int32_t>(chain.begin() + 2, chain.end() - 2);
    RestSection section;
    section.position = W->position;
    section.firstPiece = int32_t(g_tables.pieces.size());
    // The index this section gets if it is stored. It is stored as soon as it has a piece, so the
    // index held in its pieces is valid.
    const int32_t sectionIndex = int32_t(g_tables.sections.size());
    try {
        size_t k = 0;
        // A piece starts at a marked point and runs up to and including the next unmarked one,
        // because a mark covers the segment leaving its point. With marks 0 1 1 0 1 the piece is
        // points 1 to 3; point 4 is marked but has no segment after it.
        while (k < chain.size()) {
            while (k < chain.size() && !W->points[chain[k]].restMark) ++k;
            if (k + 1 >= chain.size()) break;  // a piece never starts at the chain's last point
            RestPiece piece;
            piece.position = W->position;
            // Counted over all pieces of all sections, so it is also the position in the file.
            piece.firstPoint = g_tables.points;
            piece.section = sectionIndex;
            const ProfilePoint& s = W->points[chain[k]];
            piece.start[0] = s.x, piece.start[1] = s.z;
            for (;;) {
                const ProfilePoint& q = W->points[chain[k]];
                if ((rc = WritePoint(q.x, q.z)) < 0) return rc;
                ++piece.count;
                ++g_tables.points;
                piece.end[0] = q.x, piece.end[1] = q.z;
                const bool ends = !q.restMark || k + 1 >= chain.size();
                ++k;
                if (ends) break;
            }
            g_tables.pieces.push_back(piece);
            ++section.pieces;
        }
        if (section.pieces > 0) g_tables.sections.push_back(section);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

// Chains pieces greedily, joins the resulting paths, then emits them. Works on the tables left by
// RecordRestPieces and needs the file open for reading.
int OptimiseRestPath() {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    // The longest gap crossed without a retract: StepOver 2 and ratio 1.5 give 3.
    const double D = p->StepOver * p->RetractRatio;
    const double H = w->clearanceHeight;
    std::vector<RestPiece>& P = g_tables.pieces;
    std::vector<RestSection>& S = g_tables.sections;
    NextProgressPhase();
    int rc = ReportProgressFraction(0);
    if (rc < 0) return rc;
    std::vector<RestPath> paths;
    auto unusedLeft = [&](const RestSection& s) {
        for (int32_t k = s.firstPiece; k < s.firstPiece + s.pieces; ++k)
            if (!P[size_t(k)].used) return true;
        return false;
    };
    try {
        int32_t cur = P.empty() ? -1 : 0;
        if (cur >= 0) {
            RestPath path;
            path.firstPiece = 0;
            P[0].direction = 1;
            PieceStart(P[0], path.start);
            paths.push_back(path);
        }
        while (cur >= 0) {
            if ((rc = ReportProgressPulse()) < 0) return rc;
            RestPiece& c = P[size_t(cur)];
            c.used = 1;
            RestSection& own = S[size_t(c.section)];
            // Lets later searches skip the whole section.
            if (!unusedLeft(own)) own.allUsed = 1;
            double exit[3];
            PieceExit(c, exit);
            int32_t found = -1;
            // Only sections after the current one are searched, so a chain never turns back or
            // links two pieces of one section. The break below relies on sections standing in
            // ascending position.
            for (size_t s = size_t(c.section) + 1; s < S.size() && found < 0; ++s) {
                if (S[s].position - own.position > D) break;
                if (S[s].allUsed) continue;
                for (int32_t k = S[s].firstPiece; k < S[s].firstPiece + S[s].pieces; ++k) {
                    RestPiece& q = P[size_t(k)];
                    if (q.used) continue;
                    double a[3], b[3];
                    PieceStart(q, a);
                    PieceEnd(q, b);
                    const double d1 = Distance(exit, a), d2 = Distance(exit, b);
                    // Takes the first piece in reach, not the nearest. It is entered at its closer
                    // end: with D = 3, distances 4 to the start and 1 to the end give direction
                    // -1, and the tool leaves at the start.
                    if (d1 <= D || d2 <= D) {
                        q.direction = d2 <= d1 ? -1 : 1;
                        c.next = k;
                        found = k;
                        break;
                    }
                }
            }
            if (found >= 0) {
                cur = found;
                continue;
            }
            // No piece in reach: the path ends here and the first unused piece, if one is left,
            // opens a new one.
            std::copy(exit, exit + 3, paths.back().end);
            cur = -1;
            for (size_t s = 0; s < S.size() && cur < 0; ++s)
                for (int32_t k = S[s].firstPiece; k < S[s].firstPiece + S[s].pieces; ++k)
                    if (!P[size_t(k)].used) {
                        cur = k;
                        break;
                    }
            if (cur >= 0) {
                RestPath path;
                path.firstPiece = cur;
                P[size_t(cur)].direction = 1;
                PieceStart(P[size_t(cur)], path.start);
                paths.push_back(path);
            }
        }
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    if ((rc = ReportProgressFraction(0.6)) < 0) return rc;
    const size_t n = paths.size();
    for (size_t i = 0; i < n; ++i) {
        if (paths[i].done) continue;
        if ((rc = ReportProgressFraction(0.6 + 0.2 * double(i) / double(n + 1))) < 0) return rc;
        // Compares the growing path i with each later one. Example with D = 2: a runs from 0 to 10
        // and b from 14 to 11; the ends lie 1 apart, so b is reversed and a then runs from 0 to
        // 14.
        for (size_t j = i + 1; j < n; ++j) {
            if (paths[j].done) continue;
            RestPath& a = paths[i];
            RestPath& b = paths[j];
            if (Distance(a.end, b.start) <= D) {
                AppendPath(&a, &b);
            } else if (Distance(a.start, b.end) <= D) {
                // b comes first in the joined path. Swapping the contents keeps the result in slot
                // i and leaves slot j to be marked done.
                std::swap(a, b);
                AppendPath(&a, &b);
            } else if (Distance(a.end, b.end) <= D) {
                ReversePath(&b);
                AppendPath(&a, &b);
            } else if (Distance(a.start, b.start) <= D) {
                // Reversed, b ends where a starts, which is the case above.
                ReversePath(&b);
                std::swap(a, b);
                AppendPath(&a, &b);
            }
        }
    }
    if ((rc = ReportProgressFraction(0.8)) < 0) return rc;
    std::vector<double> buffer;
    std::FILE* f = RestFile();
    // Slot 0 is always live, since a join retires only the later slot. The loop ends when no path
    // is left and at becomes n.
    for (size_t at = 0; at < n && !paths.empty();) {
        RestPath& path = paths[at];
        if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(path.start[0], path.start[1], H)) < 0) return rc;
        if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
        // The guard bounds the walk, as in LastPiece.
        for (int32_t k = path.firstPiece, guard = 0; k >= 0 && guard <= int32_t(P.size()); k = P[size_t(k)].next, ++guard) {
            const RestPiece& q = P[size_t(k)];
            try {
                buffer.resize(2 * size_t(q.count));
            } catch (const std::bad_alloc&) {
                return SetKernelError(kKernelErrMemory);
            }
            if (!f || std::fseek(f, long(q.firstPoint) * 16, SEEK_SET) != 0 ||
                std::fread(buffer.data(), 16, size_t(q.count), f) != size_t(q.count))
                return SetKernelError(kKernelErrSyntax);
            for (int32_t m = 0; m < q.count; ++m) {
                // A piece run backwards is read from its last point: of four points, 3 comes
                // first.
                const int32_t i = q.direction == 1 ? m : q.count - 1 - m;
                if ((rc = EmitToolpathPoint(buffer[2 * size_t(i)], q.position, buffer[2 * size_t(i) + 1])) < 0) return rc;
            }
        }
        // Each path ends with a retract to clearance height, so the next one can be approached
        // freely.
        if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(path.end[0], path.end[1], H)) < 0) return rc;
        path.done = 1;
        const double here[3] = {path.end[0], path.end[1], path.end[2]};
        double best = 1e10;
        size_t next = n;
        bool byEnd = false;
        for (size_t j = 0; j < n; ++j) {
            if (paths[j].done) continue;
            // Both ends are candidates; on equal distance the start wins, which saves a reversal.
            const double ds = Distance(here, paths[j].start), de = Distance(here, paths[j].end);
            if (ds < best) best = ds, next = j, byEnd = false;
            if (de < best) best = de, next = j, byEnd = true;
        }
        // Emission begins at the start of a path, so one whose end is nearer is turned round
        // first.
        if (next < n && byEnd) ReversePath(&paths[next]);
        at = next;
    }
    return ReportProgressFraction(1);
}

}  // namespace kernel
