/*
 * Finds where the previous tool left material and cuts only there with the current one. RestPhases
 * opens the temporary file once per phase: contact records are written during fine slicing, read
 * back as marks while the current tool slices, and the marked stretches then become tool paths.
 * The phases share g_file, g_records and g_emit, so their order is fixed: the records must be
 * complete before the first marking, and the marks must be set before BuildRestPaths runs.
 * RestMachiningImpl closes and removes the file however the phases end.
 */
#include "kernel/strategies/RestMachining.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/MeshContacts.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/core/TessStore.h"
#include "kernel/strategies/ParallelPasses.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/ProfileLift.h"
#include "kernel/strategies/RestPaths.h"
#include "kernel/strategies/StrategyProgress.h"

namespace kernel {

namespace {

// The one handle for the temporary file in all phases; RestPaths.cpp reaches it through
// RestFile(). Null means closed.
std::FILE* g_file = nullptr;
// The records of the file, read once per marking phase and sorted by element.
std::vector<RestRecord> g_records;
// Tells a file already read, perhaps with no records, from one not read yet. ReadAllRecords sets
// it before it starts and BindRestFile clears it.
bool g_recordsRead = false;

// Emission state of the plain (not optimised) rest paths.
struct EmitState {
    // Stays true until a section with at least two points left is reached; sections dropped as
    // empty do not clear it.
    bool firstSection = true;
    // 1 follows the chain as sliced, -1 reversed. It changes only when LaceMode is 0.
    int direction = 1;
    double prevStart[3] = {0, 0, 0};  // x, section position, z
    double prevEnd[3] = {0, 0, 0};
};
// Reset by BuildRestPaths, advanced by EmitRestSection and read a last time by EndRestPath.
EmitState g_emit;

bool HasElements(int slot) {
    const GeomModel* m = CurrentModels();
    return m && m[slot].entityCount > 0;
}

// Point indices in link order, starting from point 0. The walk stops after linkedCount steps, so a
// wrong or circular link cannot loop forever.
std::vector<int32_t> Chain(const SectionProfile* P) {
    std::vector<int32_t> out;
    for (int32_t i = P->linkedCount > 0 ? 0 : -1; i >= 0 && int32_t(out.size()) < P->linkedCount; i = P->points[i].next)
        out.push_back(i);
    return out;
}

// Height of the profile at abscissa x (the highest where a vertical stands there).
double ProfileHeightAt(const SectionProfile* P, double x) {
    // Returned as it is when x lies outside the chain; "higher than the contact by more than tol"
    // is then false for the callers.
    double best = -1e300;
    const std::vector<int32_t> c = Chain(P);
    for (size_t k = 0; k + 1 < c.size(); ++k) {
        const ProfilePoint& a = P->points[c[k]];
        const ProfilePoint& b = P->points[c[k + 1]];
        if (x < std::min(a.x, b.x) || x > std::max(a.x, b.x)) continue;
        // Linear between the two points: from (0, 0) to (10, 5), x = 4 gives 2. A vertical would
        // divide by zero, so its upper end is taken.
        const double z = b.x == a.x ? std::max(a.z, b.z) : a.z + (b.z - a.z) * (x - a.x) / (b.x - a.x);
        best = std::max(best, z);
    }
    return best;
}

// Reads the entry behind e, so e must not be the last of its group; FindContactEntry returns none
// that is. An x outside the pair is extrapolated: from (0, 10) to (4, 8), x = 6 gives 7.
double LineHeightAt(const ContactStoreEntry* e, double x) {
    const ContactStoreEntry* n = e + 1;
    if (n->x == e->x) return std::max(e->z, n->z);
    return e->z + (n->z - e->z) * (x - e->x) / (n->x - e->x);
}

// The phase number serves only the error text, as in "mrdlrep.tmp (2)". Binding also happens when
// the open failed, so g_file is null then and cached records are dropped.
int OpenRestFile(const char* mode, int phase) {
    char path[512];
    BindRestFile(KernelJobFilePath(kRestFileName, path, sizeof path) == 0 ? std::fopen(path, mode) : nullptr);
    if (g_file) return 0;
    char name[64];
    std::snprintf(name, sizeof name, "%s (%d)", kRestFileName, phase);
    SetKernelErrorFile(name);
    return SetKernelError(kKernelErrOpen);
}

void CloseRestFile() {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
}

void RemoveRestFile() {
    // Closed first, because some platforms refuse to remove an open file.
    CloseRestFile();
    char path[512];
    if (KernelJobFilePath(kRestFileName, path, sizeof path) == 0) std::remove(path);
}

// Loads all records or none. With no file bound the result is an empty list and 0.
int ReadAllRecords() {
    g_recordsRead = true;
    g_records.clear();
    if (!g_file) return 0;
    std::rewind(g_file);
    RestRecord r;
    long whole = 0;
    try {
        while (ReadRestRecord(g_file, &r)) {
            // The strategy writes whole records of marks 0 to 2 on the two triangles of a cell:
            // anything else is not the file it wrote, and no cell is marked from it.
            if (r.mark > 2 || (r.index != 0 && r.index != 1)) break;
            g_records.push_back(r);
            // Bytes accepted so far, compared with the file size below.
            whole += 9;
        }
    } catch (const std::bad_alloc&) {
        g_records = std::vector<RestRecord>();
        return SetKernelError(kKernelErrMemory);
    }
    // The loop ends alike at the end of the file, at a fragment and at a rejected record; the size
    // tells them apart. Three good records make 27 bytes, so a file of 30 bytes fails here and its
    // records are discarded.
    if (std::fseek(g_file, 0, SEEK_END) != 0 || std::ftell(g_file) != whole) {
        g_records = std::vector<RestRecord>();
        SetKernelErrorFile(kRestFileName);
        return SetKernelError(kKernelErrSyntax);
    }
    // MergeRecords finds an element by binary search and needs this order.
    std::stable_sort(g_records.begin(), g_records.end(),
                     [](const RestRecord& a, const RestRecord& b) { return a.element < b.element; });
    return 0;
}

// Merges the records of one element into its marks: a mark seen with different values
// becomes "rest needed".
template <typename MarkAt>
void MergeRecords(int element, MarkAt markAt) {
    // The first record of the element; its records lie together from here on.
    auto lo = std::lower_bound(g_records.begin(), g_records.end(), element,
                               [](const RestRecord& r, int e) { return r.element < e; });
    for (auto it = lo; it != g_records.end() && it->element == element; ++it) {
        uint8_t* m = markAt(*it);
        // The callback returns null for a record outside the element's grid or facets, which is
        // then skipped.
        if (!m) continue;
        // 3 means no record seen yet. Marks 0 then 2 give 1, and 1 stays 1 whatever follows, so
        // the order of the records within an element does not matter.
        if (*m == 3)
            *m = it->mark;
        else if (*m != it->mark)
            *m = 1;
    }
}

}  // namespace

std::FILE* RestFile() { return g_file; }

// Does not close the file bound before; the phases call CloseRestFile first.
void BindRestFile(std::FILE* f) {
    g_file = f;
    g_records = std::vector<RestRecord>();
    g_recordsRead = false;
}

// Written byte by byte so that the layout depends neither on struct padding nor on the byte order
// of the machine. Element 300 (0x012C) becomes 2C 01.
int WriteRestRecord(std::FILE* f, const RestRecord& r) {
    unsigned char b[9];
    const int16_t v[4] = {r.element, r.index, r.row, r.column};
    for (int k = 0; k < 4; ++k) {
        b[2 * k] = uint8_t(uint16_t(v[k]) & 0xff);
        b[2 * k + 1] = uint8_t(uint16_t(v[k]) >> 8);
    }
    b[8] = r.mark;
    return (f && std::fwrite(b, 1, 9, f) == 9) ? 0 : SetKernelError(kKernelErrWrite);
}

// False at the end of the file and on a partial record alike, leaving *r untouched.
bool ReadRestRecord(std::FILE* f, RestRecord* r) {
    unsigned char b[9];
    if (!f || std::fread(b, 1, 9, f) != 9) return false;
    int16_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = int16_t(uint16_t(b[2 * k]) | uint16_t(b[2 * k + 1]) << 8);
    r->element = v[0], r->index = v[1], r->row = v[2], r->column = v[3], r->mark = b[8];
    return true;
}

// The store is a row of groups: a head entry whose count says how many entries follow it, with
// entity -2 as the end mark. An element may own several groups, so the search goes on after a
// group without a match.
ContactStoreEntry* FindContactEntry(SectionProfile* P, const ProfilePoint& q) {
    if (!P->store) return nullptr;
    int32_t at = 0;
    while (at < P->storeCapacity && P->store[at].entity != -2) {
        const ContactStoreEntry& head = P->store[at];
        const int32_t n = head.count;
        // A count that is negative or runs past the capacity ends the walk before anything outside
        // the store is read.
        if (n < 0 || at + 1 + n > P->storeCapacity) break;
        if (head.source == q.source && head.entity == q.entity) {
            // The last entry of a group is never returned, because the gap tests also read the
            // entry behind the one found.
            for (int32_t i = 0; i + 1 < n; ++i) {
                ContactStoreEntry& e = P->store[at + 1 + i];
                if (e.kind == q.kind && e.subIndex == q.subIndex && e.facetRow == q.facetRow &&
                    e.facetColumn == q.facetColumn) {
                    // WriteRestRecords later writes an entry without this mark as untouched.
                    e.crossMark = 1;  // touched
                    return &e;
                }
            }
        }
        at += 1 + n;
    }
    return nullptr;
}

// e is the entry of the profile point before r. The contact line runs from e to the next entry; a
// gap exists when the profile stands more than CHTol above it.
bool RestGapAfter(const SectionProfile* P, const ContactStoreEntry* e, int32_t r) {
    const double tol = CurrentParams()->CHTol;
    const ContactStoreEntry* a = e + 1;
    const ProfilePoint& R = P->points[r];
    // The profile goes on to the very next contact, so the tool followed the surface there.
    if (std::hypot(a->x - R.x, a->z - R.z) <= tol) return false;
    for (int32_t i = R.next; i >= 0 && P->points[i].x < a->x; i = P->points[i].next) {
        const ProfilePoint& q = P->points[i];
        // The profile has been lifted from here on, so its height says nothing about the contact.
        if (q.kind == kPointRaised) return false;
        // With CHTol 0.1 and a contact line at height 0, a profile point at 0.3 is a gap.
        if (q.z - LineHeightAt(e, q.x) > tol) return true;
    }
    return ProfileHeightAt(P, a->x) - a->z > tol;
}

// The mirror case: e is the entry of the point after q. Entries are matched by contact key and not
// by coordinates, so e and that point may lie apart.
bool RestGapBefore(const SectionProfile* P, int32_t q, const ContactStoreEntry* e) {
    const double tol = CurrentParams()->CHTol;
    const int32_t r = P->points[q].next;
    if (r < 0) return false;
    const ProfilePoint& R = P->points[r];
    if (std::hypot(e->x - R.x, e->z - R.z) <= tol) return false;
    if (ProfileHeightAt(P, e->x) - e->z > tol) return true;
    // Walks from the head of the chain and tests the points at or past e, ending at r once r is
    // among them. Raised points are passed over here, while RestGapAfter stops at them.
    for (int32_t i = 0; i >= 0; i = P->points[i].next) {
        const ProfilePoint& p = P->points[i];
        if (p.x < e->x) continue;
        if (p.z - LineHeightAt(e, p.x) > tol && p.kind != kPointRaised) return true;
        if (i == r) break;
    }
    return false;
}

// Runs through the same groups as FindContactEntry, with the same end mark and count check.
int WriteRestRecords(const SectionProfile* P) {
    if (!P->store) return 0;
    int32_t at = 0;
    while (at < P->storeCapacity && P->store[at].entity != -2) {
        const ContactStoreEntry& head = P->store[at];
        const int32_t n = head.count;
        if (n < 0 || at + 1 + n > P->storeCapacity) break;
        // Only the surface model's elements carry rest marks.
        if (head.source == 2 && head.entity >= 0) {
            // Leaves out the first two and last three entries of the group: of eight entries, 2, 3
            // and 4 are written, and a group of fewer than six writes nothing.
            for (int32_t i = 2; i < n - 3; ++i) {
                const ContactStoreEntry& e = P->store[at + 1 + i];
                if (e.kind != kPointFace) continue;
                RestRecord rec;
                rec.element = head.entity;
                rec.index = e.subIndex == 1 ? 1 : 0;
                rec.row = e.facetRow;
                rec.column = e.facetColumn;
                // 2 for never touched, 1 for touched with a gap beside it, 0 for touched without
                // one. restMark counts only together with crossMark.
                rec.mark = e.crossMark ? (e.restMark ? 1 : 0) : 2;
                if (int rc = WriteRestRecord(g_file, rec); rc < 0) return rc;
            }
        }
        at += 1 + n;
    }
    return 0;
}

// Handles sections first to end - 1. Each neighbouring pair of chain points is examined from both
// sides, as the gap may follow the first contact or precede the second.
int RecordRestContactsImpl(SectionSet* set, int32_t first, int32_t end) {
    if (!set || first < 0 || end > set->count) return SetKernelError(kKernelErrArgs);
    for (int32_t s = first; s < end; ++s) {
        SectionProfile* P = &set->sections[s];
        const std::vector<int32_t> c = Chain(P);
        // Only these kinds of neighbour can start a gap test; beside a floor or raised point the
        // contact just counts as touched.
        auto near = [](int16_t kind) { return kind == 0 || kind == 1 || kind == 2 || kind == kPointVertical; };
        for (size_t k = 2; k + 1 < c.size(); ++k) {
            const ProfilePoint& q = P->points[c[k]];
            const ProfilePoint& r = P->points[c[k + 1]];
            if (q.kind == kPointFace && q.entity >= 0) {
                // Called before the other conditions because it also sets the touched mark, which
                // each face contact with an entry must get even if no gap test follows.
                ContactStoreEntry* e = FindContactEntry(P, q);
                if (e && r.entity != q.entity && !e->restMark && near(r.kind) && RestGapAfter(P, e, c[k + 1]))
                    e->restMark = 1;
            }
            if (r.kind == kPointFace && r.entity >= 0) {
                ContactStoreEntry* e = FindContactEntry(P, r);
                if (e && q.entity != r.entity && !e->restMark && near(q.kind) && RestGapBefore(P, c[k], e))
                    e->restMark = 1;
            }
        }
        // Written only after the whole chain is done, since a later pair can still mark an entry
        // of the same section.
        if (int rc = WriteRestRecords(P); rc < 0) return rc;
    }
    return 0;
}

// Gives one element its marks. The first call after a file was bound reads all the records; later
// calls only look up their own.
int ApplyRestMarksImpl(int slot, int element) {
    GeomModel* models = CurrentModels();
    if (!models || slot < 0 || slot >= kModelSlotCount || element < 0 || element >= models[slot].entityCount)
        return SetKernelError(kKernelErrArgs);
    if (!g_recordsRead) {
        if (int rc = ReadAllRecords(); rc < 0) return rc;
    }
    GeomModel& model = models[slot];
    GeomEntity& ent = model.entities[size_t(element)];
    if (ent.geom.kind == kKindMesh3) {
        MeshRestMarks& m = CurrentMeshRestMarks();
        const int32_t facets = std::max(ent.geom.surface.mesh3.facetCount, 0);
        try {
            // Two marks per facet, one for each side, all starting as "no record". Facet 5, side 1
            // is entry 11.
            m.marks.assign(2 * size_t(facets), 3);
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
        m.entity = element;
        MergeRecords(element, [&](const RestRecord& r) -> uint8_t* {
            // A facet number can exceed 16 bits, so it is split over two fields: row 100 and
            // column 2 stand for facet 100 + 65536 = 65636.
            const int64_t facet = int64_t(r.row) + 32768 * int64_t(r.column);
            if (r.row < 0 || r.column < 0 || facet >= facets) return nullptr;
            return &m.marks[2 * size_t(facet) + (r.index == 1 ? 1 : 0)];
        });
        return 0;
    }
    SurfaceTessellation& t = ent.geom.surface.tess;
    // Without a full nU by nV grid, row and column would address no valid node, so the element is
    // left without marks.
    if (t.nodes.size() != size_t(t.nU) * size_t(t.nV)) return 0;
    // Marks left from earlier are cleared first, or the merge would take them for records.
    for (TessNode& n : t.nodes) n.rest[0] = n.rest[1] = 3;
    MergeRecords(element, [&](const RestRecord& r) -> uint8_t* {
        if (r.row < 0 || r.row >= t.nU || r.column < 0 || r.column >= t.nV) return nullptr;
        return &t.Node(r.row, r.column).rest[r.index == 1 ? 1 : 0];
    });
    if (ent.storeOffset >= 0 && model.store.file) return RewriteEntityMeshCells(model, element);
    return 0;
}

// Lifts the tool to clearance height above the last point EmitRestSection reached.
int EndRestPath() {
    const double H = CurrentWork()->clearanceHeight;
    int rc = SetFeedKind(kFeedRapid);
    return rc < 0 ? rc : EmitToolpathPoint(g_emit.prevEnd[0], g_emit.prevEnd[1], H);
}

// Lifts the stretches needing no cut, trims lifts at both ends, links from the section before and
// emits the rest. W is changed on the way, so the caller passes a copy.
int EmitRestSection(SectionProfile* W) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const double H = w->clearanceHeight;
    int rc = LiftFallOverAndContainment(W, H);
    if (rc < 0) return rc;
    {
        // Vertical points follow a steep edge contact beside them; edge contacts then lose it.
        std::vector<int32_t> c = Chain(W);
        ProfilePoint* pts = W->points;
        for (size_t k = 0; k < c.size(); ++k) {
            ProfilePoint& q = pts[c[k]];
            if (q.kind != kPointVertical) continue;
            const bool before = k > 0 && pts[c[k - 1]].kind == kPointEdge && pts[c[k - 1]].crossMark;
            const bool after = k + 1 < c.size() && pts[c[k + 1]].kind == kPointEdge && pts[c[k + 1]].crossMark;
            if (before || after) q.crossMark = 1;
        }
        // A loop of its own: cleared in the loop above, an edge would lose its mark before the
        // vertical behind it had looked at it.
        for (int32_t i : c)
            if (pts[i].kind == kPointEdge) pts[i].crossMark = 0;
    }
    // Only the admit column is marked, so a run consists of points passing either test, with
    // nothing further required or excluded.
    RunTable t;
    t.Mark(kRunRestClear, kRunAdmit);
    if (p->CrossCut) t.Mark(kRunSteepClear, kRunAdmit);
    if ((rc = LiftMatchingRuns(W, t, H)) < 0) return rc;
    if (p->SmoothBorder) SmoothBorderPoints(W);
    PruneProfile(W);
    // The working chain: without the two sentinels at each end.
    std::vector<ProfilePoint> pts;
    {
        const std::vector<int32_t> c = Chain(W);
        for (size_t k = 2; k + 2 < c.size(); ++k) pts.push_back(W->points[c[k]]);
    }
    if (pts.size() > 1 && g_emit.direction == -1 && (p->LaceMode != 0 || !g_emit.firstSection)) {
        // Reversed, the attributes stay with their segments: each point takes those of its
        // new successor.
        std::reverse(pts.begin(), pts.end());
        // Attributes belong to the segment leaving a point. A, B, C reversed is C, B, A: C takes
        // those of B, B those of A, and A keeps its own. Going upwards reads each point before it
        // is overwritten.
        for (size_t k = 0; k + 1 < pts.size(); ++k) {
            pts[k].kind = pts[k + 1].kind;
            pts[k].source = pts[k + 1].source;
            pts[k].restMark = pts[k + 1].restMark;
            pts[k].crossMark = pts[k + 1].crossMark;
        }
    }
    // Points moving clear of the material; a vertical beside a steep edge counts as cutting and is
    // kept.
    auto lift = [](const ProfilePoint& q) { return q.kind == kPointRaised || (q.kind == kPointVertical && !q.crossMark); };
    {
        // Drops a lift at the start, since the approach comes from clearance height anyway. The
        // point after the last raised one goes too: with the last raised at 2, points 0 to 3 are
        // erased. Leading verticals without a raised point stay.
        size_t run = 0, lastRaised = 0;
        bool raised = false;
        while (run < pts.size() && lift(pts[run])) {
            if (pts[run].kind == kPointRaised) raised = true, lastRaised = run;
            ++run;
        }
        if (raised) pts.erase(pts.begin(), pts.begin() + std::ptrdiff_t(std::min(pts.size(), lastRaised + 2)));
    }
    {
        // The same at the end: with six points of which 4 and 5 are raised, 0 to 3 remain and
        // point 3 becomes the end.
        size_t f = pts.size();
        while (f > 0 && lift(pts[f - 1])) --f;
        size_t firstRaised = pts.size();
        for (size_t k = f; k < pts.size(); ++k)
            if (pts[k].kind == kPointRaised) {
                firstRaised = k;
                break;
            }
        if (firstRaised < pts.size() && firstRaised > 0) {
            pts.resize(firstRaised);
            pts.back().kind = kPointEnd;
        }
    }
    // Nothing left to cut. g_emit stays as it is, so the next section links from the last one
    // emitted.
    if (pts.size() < 2) return 0;
    const double v = W->position;
    const double F[3] = {pts[0].x, v, pts[0].z};
    // The longest link made without a retract: pitch 2 and ratio 1.5 give 3.
    const double reach = w->pitch * p->RetractRatio;
    auto dist = [](const double* a, const double* b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    if (g_emit.firstSection) {
        if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(F[0], v, H)) < 0) return rc;
        g_emit.firstSection = false;
        g_emit.prevEnd[0] = F[0], g_emit.prevEnd[1] = v, g_emit.prevEnd[2] = H;
        // The next section emitted runs backwards, starting near where this one ends.
        if (p->LaceMode == 0) g_emit.direction = -1;
    } else if (p->LaceMode != 0) {
        // One-way cutting: up from the old end first. If the new start is near the old start, the
        // tool plunges there, where the previous section has already cut, and feeds across;
        // otherwise it moves above the new start.
        if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(g_emit.prevEnd[0], g_emit.prevEnd[1], H)) < 0)
            return rc;
        if (dist(F, g_emit.prevStart) > reach) {
            if ((rc = EmitToolpathPoint(F[0], v, H)) < 0) return rc;
        } else {
            if ((rc = EmitToolpathPoint(g_emit.prevStart[0], g_emit.prevStart[1], H)) < 0) return rc;
            if ((rc = SetFeedKind(kFeedPlunge)) < 0) return rc;
            if ((rc = EmitToolpathPoint(g_emit.prevStart[0], g_emit.prevStart[1], g_emit.prevStart[2])) < 0) return rc;
            if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
        }
    } else {
        // Within reach no link is emitted, and the path runs straight on to the new start.
        if (dist(F, g_emit.prevEnd) > reach) {
            // With RetractMode set the retract only clears the higher of both ends: 4 and 7 with
            // an increment of 2 give 9.
            const double Hr = p->RetractMode != 0 ? std::max(g_emit.prevEnd[2], F[2]) + p->RetractZInc : H;
            if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
            if ((rc = EmitToolpathPoint(g_emit.prevEnd[0], g_emit.prevEnd[1], Hr)) < 0) return rc;
            if ((rc = EmitToolpathPoint(F[0], v, Hr)) < 0) return rc;
        }
        g_emit.direction = -g_emit.direction;
    }
    // Stored only now, because the links above still needed the previous start.
    std::copy(F, F + 3, g_emit.prevStart);
    // Emit the chain through a profile holding exactly these points.
    SectionProfile out;
    InitSectionProfile(&out);
    if ((rc = ReserveProfilePoints(&out, int32_t(pts.size()))) < 0) return rc;
    for (size_t k = 0; k < pts.size(); ++k) {
        out.points[k] = pts[k];
        // The copied links refer to W and to the old order, so the points are linked afresh.
        out.points[k].next = k + 1 < pts.size() ? int32_t(k + 1) : -1;
    }
    out.linkedCount = int32_t(pts.size());
    out.position = v;
    int32_t first = 0;
    rc = EmitProfilePath(&out, &first);
    // EmitProfilePath has moved first to the last point. The reference points into out, so it is
    // read before out is freed.
    const ProfilePoint& last = out.points[first];
    g_emit.prevEnd[0] = last.x, g_emit.prevEnd[1] = v, g_emit.prevEnd[2] = last.z;
    FreeSectionProfile(&out);
    return rc;
}

// Combines each surface section with the containment section of the same index in a working copy,
// then emits it or records its pieces. The stored sections are not changed.
int BuildRestPaths() {
    const MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    SectionSet* surf = CurrentDirectionSet(2);
    SectionSet* cont = CurrentDirectionSet(1);
    int rc = EnsureSectionProfiles(surf);
    if (rc < 0) return rc;
    const bool contain = HasElements(1);
    if (contain && (rc = EnsureSectionProfiles(cont)) < 0) return rc;
    w->depthPassCount = 1;
    g_emit = EmitState{};
    SectionProfile W;
    InitSectionProfile(&W);
    for (int32_t s = 0; s < surf->count && rc >= 0; ++s) {
        if ((rc = CopySectionProfile(&W, &surf->sections[s])) < 0) break;
        if (contain && s < cont->count && (rc = MergeSectionProfileInto(&cont->sections[s], &W)) < 0) break;
        // Two sentinels at each end leave two working points out of six, the least that can make a
        // path.
        if (W.linkedCount > 5) rc = p->OptimPath ? RecordRestPieces(&W) : EmitRestSection(&W);
    }
    FreeSectionProfile(&W);
    if (rc < 0) return rc;
    // Recorded pieces have moved no tool yet; OptimiseRestPath makes its own retracts.
    return p->OptimPath ? 0 : EndRestPath();
}

namespace {

int RestPhases() {
    MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    // Phase 1: the previous tool's contacts in two directions.
    int rc = OpenRestFile("wb", 1);
    if (rc < 0) return rc;
    w->restWritePhase = 1;
    // Slices three times as densely as the final passes: a StepOver of 3 gives a pitch of 1.
    w->pitch = p->StepOver / 3;
    rc = ComputeSectionsTwoDirections();
    // Cleared before the result is checked, so that no later slicing writes records.
    w->restWritePhase = 0;
    CloseRestFile();
    if (rc < 0) return rc;
    // Phase 2: the marks applied while the current tool slices the main direction.
    NextProgressPhase();
    if ((rc = OpenRestFile("rb", 2)) < 0) return rc;
    g_recordsRead = false;
    // The first phase used a finer pitch and two directions, so both are set again for the main
    // direction.
    w->pitch = p->StepOver;
    w->direction = p->CutPlane;
    w->angle = p->CutAngle;
    w->crossPassIndex = 0;
    SetSectionDirection();
    rc = ComputeSections(false);
    CloseRestFile();
    // The marks have done their work during slicing; records and mesh marks are released before
    // the paths are built.
    g_records = std::vector<RestRecord>();
    g_recordsRead = false;
    CurrentMeshRestMarks() = MeshRestMarks{};
    if (rc < 0) return rc;
    // Phase 3: the paths, emitted at once or recorded as pieces.
    if ((rc = OpenRestFile("wb", 3)) < 0) return rc;
    if (!p->OptimPath) {
        if ((rc = OpenToolpathOutput()) < 0) return rc;
        rc = BuildRestPaths();
        // Closed even after a failure; the earlier error takes precedence over one from closing.
        const int closed = CloseToolpathOutput();
        return rc < 0 ? rc : closed;
    }
    // Empties the piece tables, whose point numbers must start at 0 with the new file.
    RecordRestPieces(nullptr);
    if ((rc = BuildRestPaths()) < 0) return rc;
    // Closing flushes the buffered points, which the next phase reads back.
    CloseRestFile();
    // Phase 4: the optimised paths read back.
    if ((rc = OpenRestFile("rb", 4)) < 0) return rc;
    if ((rc = OpenToolpathOutput()) < 0) return rc;
    rc = OptimiseRestPath();
    const int closed = CloseToolpathOutput();
    return rc < 0 ? rc : closed;
}

}  // namespace

int RestMachiningImpl() {
    if (!CurrentParams() || !CurrentWork()) return SetKernelError(kKernelErrArgs);
    const int rc = RestPhases();
    // Also closes a file that a phase left open when it returned early.
    RemoveRestFile();
    RecordRestPieces(nullptr);
    return RecordedResult(rc);
}

}  // namespace kernel
