/*
 * Reads a keyed text file of geometry in two stages and writes records back in the same format.
 * IndexGeometryFile scans the file once, files element numbers under the role of the latest
 * "model" line and keeps the byte offsets in g_index. LoadGeometryElement later seeks to one
 * offset, lets ElementParser fill a GeometryRecord and passes it to ReadyGeometryElement for
 * checks and normalisation. Indexing must come before loading, and a file stamp ties the two: a
 * file that changed in between is refused. The dump functions go the other way, pulling records
 * through a caller's loader and building text in the key order the parser needs.
 */
#include "kernel/core/GeomFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/core/KernelError.h"
#include "platform/base/FileAccess.h"
#include "kernel/core/KernelParams.h"
#include "kernel/core/KernelTextFile.h"

namespace kernel {

namespace {

// Position in this table is the role number, so the order must match the kRole constants and the
// lists of GeomIndex. Names are matched by prefix and the first hit wins, so no name may be the
// start of a later one.
const char* const kRoleNames[kGeomRoleCount] = {
    "rough_surf", "surface",   "contain_surf", "contain_string", "proj_string", "plunge_pts",
    "interset1",  "interset2", "intercurv",    "cut_planes",     "clear_plane", "approach_plane",
};

struct KindName {
    const char* name;
    int32_t kind;
};
// Here the order carries no number, but prefix matching still takes the first hit: a new name that
// begins with an existing one has to stand before it.
const KindName kKindNames[] = {
    {"spole", kKindSpole}, {"nurbs", kKindNurbs},   {"mesh3", kKindMesh3},
    {"line", kKindLine},   {"string", kKindString}, {"point", kKindPoint},
};

// The indexed file: its path and the offset of every element's "type" line.
struct GeometryFileIndex {
    char path[256] = {};
    std::vector<int64_t> offsets;  // one per element, by element number
    platform::FileStamp indexed;   // the version the offsets belong to
};
// One index serves the whole process: indexing another file replaces it. The functions here take
// no lock, so indexing and loading must not overlap between threads.
GeometryFileIndex g_index;

// Fewest bytes that one loop or edge of a trimming description takes in a file; bounds the
// records allocated up front from a count, so a hostile count cannot allocate without limit.
constexpr int64_t kMinBytesPerTrimItem = 16;

}  // namespace

// A role out of range gives an empty string instead of null, so the result can be printed or
// appended directly.
const char* GeomRoleName(int role) { return role >= 0 && role < kGeomRoleCount ? kRoleNames[role] : ""; }

const char* GeomKindName(int32_t kind) {
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "";
}

// Compares the value after the key with the table by prefix, so trailing text after a name does
// not matter. On failure *role keeps its old value.
int ParseRoleName(const char* line, int* role) {
    const char* v = FindValueStart(line);
    if (!v) return kKernelErrSyntax;
    for (int r = 0; r < kGeomRoleCount; ++r) {
        if (StartsWith(v, kRoleNames[r])) {
            *role = r;
            return 0;
        }
    }
    return kKernelErrSyntax;
}

int ParseKindName(const char* line, int32_t* kind) {
    const char* v = FindValueStart(line);
    if (!v) return kKernelErrSyntax;
    for (const KindName& k : kKindNames) {
        if (StartsWith(v, k.name)) {
            *kind = k.kind;
            return 0;
        }
    }
    return kKernelErrSyntax;
}

void FreeGeometryFileIndex() {
    // LoadGeometryElement refuses every number while the offsets are empty, so the old file stamp
    // can stay behind without being consulted.
    g_index.path[0] = '\0';
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<int64_t>().swap(g_index.offsets);
}

// The cast cannot overflow, because IndexGeometryFile stops with an error as soon as the count
// reaches INT32_MAX.
int32_t GeometryFileElementCount() { return static_cast<int32_t>(g_index.offsets.size()); }

// ---------------------------------------------------------------------------------------
// Indexing

int IndexGeometryFile(const GeomSource* source, GeomIndex* index) {
    if (!source || !index) return SetKernelError(kKernelErrArgs);
    FreeGeomIndex(index);
    FreeGeometryFileIndex();
    char path[256];
    std::memcpy(path, source->path, sizeof path);
    // The caller's array may be filled to its last byte without a terminator; this cuts the path
    // at 255 characters.
    path[255] = '\0';
    KernelTextFile file;
    if (!file.Open(path)) {
        SetKernelErrorFile(path);
        return SetKernelError(kKernelErrOpen);
    }
    std::memcpy(g_index.path, path, sizeof path);
    // Stays -1 until the first "model" line, and then holds for every "type" line up to the next
    // "model".
    int role = -1;
    int rc = 0;
    for (;;) {
        int r = file.ReadLine();
        if (r == 0) break;
        if (r < 0) {
            rc = r;
            break;
        }
        const char* line = file.Line();
        if (IsSkippedLine(line)) continue;
        if (StartsWith(line, "model")) {
            rc = ParseRoleName(line, &role);
            if (rc < 0) break;
        } else if (StartsWith(line, "type")) {
            // An element ahead of any "model" line has no list to go into.
            if (role < 0) {
                rc = kKernelErrSyntax;
                break;
            }
            GeomIndexList& list = index->lists[role];
            if (list.count >= list.capacity) {
                rc = GrowIndexList(&list, 0);
                if (rc < 0) break;
            }
            try {
                // Room is reserved before either container is touched, so the push_back below
                // cannot throw once the number is in the list; otherwise the list could name an
                // element with no offset. Capacity starts at 1000 and doubles: 1000, 2000, 4000.
                if (g_index.offsets.size() == g_index.offsets.capacity())
                    g_index.offsets.reserve(g_index.offsets.empty() ? 1000 : g_index.offsets.size() * 2);
                // The element number is the count of offsets so far, which is the slot the next
                // push_back fills. Numbers therefore run through the file across all roles: a
                // surface, a point and another surface get 0, 1 and 2.
                list.numbers[list.count++] = static_cast<int32_t>(g_index.offsets.size());
                g_index.offsets.push_back(file.LineOffset());
            } catch (const std::bad_alloc&) {
                rc = kKernelErrMemory;
                break;
            }
            if (g_index.offsets.size() >= std::size_t(INT32_MAX)) {
                rc = kKernelErrSyntax;
                break;
            }
        }
    }
    // Offsets into a file that changed meanwhile would name lines of another version.
    if (rc >= 0 && file.ChangedSinceOpened()) {
        file.Close();
        FreeGeomIndex(index);
        FreeGeometryFileIndex();
        SetKernelErrorChanged(path);
        return SetKernelError(kKernelErrSyntax);
    }
    // LoadGeometryElement compares this stamp with the file it opens before it trusts an offset.
    g_index.indexed = file.Opened();
    file.Close();
    if (rc < 0) {
        // The text line is recorded for syntax errors, where it shows the offending input; for
        // memory and read errors it would say nothing.
        if (rc == kKernelErrSyntax) {
            SetKernelErrorFile(path);
            SetKernelErrorLine(file.Line());
        }
        return SetKernelError(rc);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Loading one element

namespace {

// Parsing state of one element.
class ElementParser {
public:
    ElementParser(KernelTextFile& file, GeometryRecord& record, int64_t fileSize)
        : file_(file), rec_(record), fileSize_(fileSize) {}

    // Dispatches on the kind already stored in the record, so that must be set before the first
    // key. The same word means different things by kind: "pts" is two fixed end lines for a line,
    // a counted array for a string and the points of an edge in trimming.
    int ParseKey(const char* line) {
        switch (rec_.kind) {
        case kKindSpole: return ParseSpoleKey(line);
        case kKindNurbs: return ParseNurbsKey(line);
        case kKindMesh3: return ParseMeshKey(line);
        case kKindLine: return ParseLineKey(line);
        case kKindString: return ParseStringKey(line);
        case kKindPoint: return ParsePointKey(line);
        default: return kKernelErrSyntax;
        }
    }

    // These flags do two jobs: within the parser they refuse repeated keys and arrays that come
    // before their counts, and LoadGeometryElement reads them afterwards to find required keys
    // that never came.
    bool seenDeg = false, seenPoles = false, seenKnotCounts = false, seenPoleCounts = false;
    bool seenKnotU = false, seenKnotV = false, seenOrg = false, seenStock = false;
    bool seenFacetCount = false, seenFacets = false, seenPointCount = false, seenPoints = false;
    bool seenCoord = false;

private:
    // Reads the next raw line (value lines follow their key directly, with any leading blanks).
    int NextValueLine() {
        int r = file_.ReadLine();
        // The end of the file inside an array means fewer lines than announced, so it is a syntax
        // error here, although it is a normal end between keys.
        if (r == 0) return kKernelErrSyntax;
        return r < 0 ? r : 0;
    }

    // Bytes between the read position and the size measured before loading; never negative, even
    // if the position is past that size.
    int64_t Remaining() const {
        int64_t r = fileSize_ - file_.Offset();
        return r > 0 ? r : 0;
    }

    // Reads `count` value lines of `width` reals each, appending them to `out`. The array
    // grows with what the file holds, so a count larger than the file cannot allocate.
    int ReadValueLines(int64_t count, int width, std::vector<double>& out) {
        if (count < 0) return kKernelErrSyntax;
        // Sets the largest width a caller may ask for: 4, as used by nurbs poles.
        double v[4];
        for (int64_t i = 0; i < count; ++i) {
            if (int rc = NextValueLine()) return rc;
            if (ParseRealLine(file_.Line(), width, v) < 0) return kKernelErrSyntax;
            // May throw std::bad_alloc, which ParseTrimKey or the key loop in LoadGeometryElement
            // turns into an error code.
            out.insert(out.end(), v, v + width);
        }
        return 0;
    }

    int ParseStock(const char* line) {
        if (seenStock) return kKernelErrSyntax;
        seenStock = true;
        return ParseRealValues(line, 1, &rec_.surface.stock);
    }

    // "deg" must come before "poles", because the number of pole lines follows from the degrees.
    // Keys that are not its own go on to the trimming parser, which rejects what it does not know.
    int ParseSpoleKey(const char* line) {
        SpoleData& s = rec_.surface.spole;
        if (StartsWith(line, "stock")) return ParseStock(line);
        if (StartsWith(line, "deg")) {
            if (seenDeg) return kKernelErrSyntax;
            seenDeg = true;
            int32_t d[2];
            if (ParseIntValues(line, 2, d) < 0) return kKernelErrSyntax;
            s.degU = d[0];
            s.degV = d[1];
            return 0;
        }
        if (StartsWith(line, "poles")) {
            if (seenPoles || !seenDeg) return kKernelErrSyntax;
            // Degrees above the evaluator's table cannot be used; negative ones give no count.
            if (s.degU < 0 || s.degV < 0 || s.degU > kMaxSpoleDegree || s.degV > kMaxSpoleDegree)
                return kKernelErrSyntax;
            seenPoles = true;
            // Degrees 2 and 1 give (2 + 1) * (1 + 1) = 6 lines of 3 reals, so 18 values, the size
            // ReadyGeometryElement checks for.
            return ReadValueLines(int64_t(s.degU + 1) * (s.degV + 1), 3, s.poles);
        }
        return ParseTrimKey(line);
    }

    // The knot arrays need "nbknots" first, and "poles" needs both "deg" and "nbpoles"; otherwise
    // the order is free. Degrees are stored as read, and ReadyGeometryElement judges them together
    // with the counts.
    int ParseNurbsKey(const char* line) {
        NurbsData& n = rec_.surface.nurbs;
        if (StartsWith(line, "stock")) return ParseStock(line);
        int32_t d[2];
        if (StartsWith(line, "deg")) {
            if (seenDeg || ParseIntValues(line, 2, d) < 0) return kKernelErrSyntax;
            seenDeg = true;
            n.degU = d[0];
            n.degV = d[1];
            return 0;
        }
        if (StartsWith(line, "nbknots")) {
            if (seenKnotCounts || ParseIntValues(line, 2, d) < 0 || d[0] < 0 || d[1] < 0) return kKernelErrSyntax;
            seenKnotCounts = true;
            n.knotCountU = d[0];
            n.knotCountV = d[1];
            return 0;
        }
        if (StartsWith(line, "nbpoles")) {
            if (seenPoleCounts || ParseIntValues(line, 2, d) < 0 || d[0] < 0 || d[1] < 0) return kKernelErrSyntax;
            seenPoleCounts = true;
            n.nu = d[0];
            n.nv = d[1];
            return 0;
        }
        if (StartsWith(line, "org")) {
            if (seenOrg) return kKernelErrSyntax;
            seenOrg = true;
            return ParseRealValues(line, 3, n.org);
        }
        if (StartsWith(line, "knotU")) {
            if (seenKnotU || !seenKnotCounts) return kKernelErrSyntax;
            seenKnotU = true;
            return ReadValueLines(n.knotCountU, 1, n.knotsU);
        }
        if (StartsWith(line, "knotV")) {
            if (seenKnotV || !seenKnotCounts) return kKernelErrSyntax;
            seenKnotV = true;
            return ReadValueLines(n.knotCountV, 1, n.knotsV);
        }
        if (StartsWith(line, "poles")) {
            if (seenPoles || !seenDeg || !seenPoleCounts) return kKernelErrSyntax;
            seenPoles = true;
            // The product is formed in 64 bits, as two valid 32-bit counts can overflow an int:
            // 65536 * 65536 is 2^32.
            return ReadValueLines(int64_t(n.nu) * n.nv, 4, n.poles);
        }
        return ParseTrimKey(line);
    }

    // Unlike the other two surface kinds, a mesh takes no trimming keys, so an unknown key is an
    // error at once.
    int ParseMeshKey(const char* line) {
        Mesh3Data& m = rec_.surface.mesh3;
        if (StartsWith(line, "stock")) return ParseStock(line);
        if (StartsWith(line, "nbfct")) {
            if (seenFacetCount) return kKernelErrSyntax;
            seenFacetCount = true;
            if (ParseIntValues(line, 1, &m.facetCount) < 0 || m.facetCount < 0) return kKernelErrSyntax;
            return 0;
        }
        if (StartsWith(line, "fct")) {
            if (seenFacets || !seenFacetCount) return kKernelErrSyntax;
            seenFacets = true;
            // Four lines of 3 reals per facet, so 12 values each: 10 facets take 40 lines and 120
            // values.
            return ReadValueLines(int64_t(m.facetCount) * 4, 3, m.facets);
        }
        return kKernelErrSyntax;
    }

    int ParseLineKey(const char* line) {
        if (!StartsWith(line, "pts") || seenPoints) return kKernelErrSyntax;
        seenPoints = true;
        for (int i = 0; i < 2; ++i) {
            if (int rc = NextValueLine()) return rc;
            if (ParseRealLine(file_.Line(), 3, rec_.curve.line[i]) < 0) return kKernelErrSyntax;
        }
        return 0;
    }

    // "nbpts" has to come before "pts", since it says how many lines to read. A count of 0 passes
    // here but is refused by ReadyGeometryElement.
    int ParseStringKey(const char* line) {
        CurveGeometry& c = rec_.curve;
        if (StartsWith(line, "nbpts")) {
            if (seenPointCount) return kKernelErrSyntax;
            seenPointCount = true;
            if (ParseIntValues(line, 1, &c.pointCount) < 0 || c.pointCount < 0) return kKernelErrSyntax;
            return 0;
        }
        if (StartsWith(line, "pts")) {
            if (seenPoints || !seenPointCount) return kKernelErrSyntax;
            seenPoints = true;
            return ReadValueLines(c.pointCount, 3, c.points);
        }
        return kKernelErrSyntax;
    }

    int ParsePointKey(const char* line) {
        if (!StartsWith(line, "coord") || seenCoord) return kKernelErrSyntax;
        seenCoord = true;
        return ParseRealValues(line, 3, rec_.point);
    }

    // Trimming loops: "nbloop", then per loop "loop" and "nbedge", per edge "edge", "nbpts"
    // and "pts" with its (u, v) lines.
    int ParseTrimKey(const char* line) {
        TrimLoops& t = rec_.surface.trim;
        int32_t v = 0;
        try {
            if (StartsWith(line, "nbloop")) {
                if (t.loopCount != 0 || ParseIntValues(line, 1, &v) < 0 || v < 0) return kKernelErrSyntax;
                // The count allocates records at once, so it is held against the bytes left: with
                // 800 bytes to go, at most 800 / 16 = 50 loops are accepted.
                if (v > Remaining() / kMinBytesPerTrimItem) return kKernelErrSyntax;
                t.loops.assign(static_cast<size_t>(v), TrimLoop{});
                t.loopCount = v;
                loop_ = -1;
                edge_ = -1;
                return 0;
            }
            if (StartsWith(line, "loop")) {
                if (t.loopCount <= 0 || ParseIntValues(line, 1, &v) < 0 || v < 0 || v >= t.loopCount)
                    return kKernelErrSyntax;
                loop_ = v;
                // Edge numbers belong to one loop, so choosing a loop drops the selected edge;
                // "nbpts" cannot then write to an edge number left from the previous loop.
                edge_ = -1;
                return 0;
            }
            if (StartsWith(line, "nbedge")) {
                // A second count for the same loop is refused, as assigning again would discard
                // edges already filled.
                if (loop_ < 0 || t.loops[loop_].edgeCount != 0) return kKernelErrSyntax;
                if (ParseIntValues(line, 1, &v) < 0 || v < 0) return kKernelErrSyntax;
                if (v > Remaining() / kMinBytesPerTrimItem) return kKernelErrSyntax;
                t.loops[loop_].edges.assign(static_cast<size_t>(v), TrimEdge{});
                t.loops[loop_].edgeCount = v;
                return 0;
            }
            if (StartsWith(line, "edge")) {
                if (loop_ < 0 || t.loops[loop_].edgeCount <= 0) return kKernelErrSyntax;
                if (ParseIntValues(line, 1, &v) < 0 || v < 0 || v >= t.loops[loop_].edgeCount)
                    return kKernelErrSyntax;
                edge_ = v;
                return 0;
            }
            if (StartsWith(line, "nbpts")) {
                if (loop_ < 0 || edge_ < 0) return kKernelErrSyntax;
                TrimEdge& e = t.loops[loop_].edges[edge_];
                if (e.pointCount != 0 || ParseIntValues(line, 1, &v) < 0 || v < 0) return kKernelErrSyntax;
                // Needs no check against the file size, because nothing is allocated from it:
                // ReadValueLines grows the array as lines arrive.
                e.pointCount = v;
                return 0;
            }
            if (StartsWith(line, "pts")) {
                if (loop_ < 0 || edge_ < 0) return kKernelErrSyntax;
                TrimEdge& e = t.loops[loop_].edges[edge_];
                // Non-empty points mean the edge has had its "pts" already; a second array would
                // be appended to the first.
                if (e.pointCount <= 0 || !e.points.empty()) return kKernelErrSyntax;
                return ReadValueLines(e.pointCount, 2, e.points);
            }
        } catch (const std::bad_alloc&) {
            return kKernelErrMemory;
        }
        return kKernelErrSyntax;
    }

    KernelTextFile& file_;
    GeometryRecord& rec_;
    int64_t fileSize_;
    // Selected loop and edge, -1 for none. Other values were checked against the counts when set,
    // so they index the vectors directly.
    int loop_ = -1;
    int edge_ = -1;
};

// Measures the size through a stream of its own, so the reader's position is not involved. Gives
// -1 when the file cannot be opened or measured.
int64_t FileSize(const char* path) {
    std::FILE* f = platform::OpenStreamForReading(path, kKernelTextFileMaxBytes);
    if (!f) return -1;
    int64_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
    std::fclose(f);
    return size;
}

// Splits every trimming edge where it turns by more than about 11.5 degrees, so that each
// edge is smooth; the corner point ends one edge and starts the next.
void SplitTrimEdgesAtCorners(TrimLoop& loop) {
    // Goes by index and reads the size again each round, because the insertion below lengthens the
    // vector and may move its elements. The inserted tail is the next edge visited, so an edge
    // with several corners is cut one corner at a time.
    for (size_t e = 0; e < loop.edges.size(); ++e) {
        TrimEdge& edge = loop.edges[e];
        const int n = edge.pointCount;
        // Tests inner points only, so an edge of one or two points is never split. That also ends
        // the process: a tail is shorter than the edge it came from.
        for (int k = 1; k <= n - 2; ++k) {
            const double* p0 = &edge.points[std::size_t(k - 1) * 2];
            const double* p1 = &edge.points[std::size_t(k) * 2];
            const double* p2 = &edge.points[std::size_t(k + 1) * 2];
            double ax = p1[0] - p0[0], ay = p1[1] - p0[1];
            double bx = p2[0] - p1[0], by = p2[1] - p1[1];
            double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
            // Cosine of the angle between the segments before and after the point. A segment of
            // zero length has no direction and counts as a corner, which also avoids dividing by
            // zero.
            double cosine = (la > 0 && lb > 0) ? (ax * bx + ay * by) / (la * lb) : 0.0;
            if (cosine < 0.98) {
                TrimEdge tail;
                // The tail is copied before the edge is shortened. With 5 points and a corner at k
                // = 2, the edge keeps points 0 to 2 and the tail takes 2 to 4: 3 points each, the
                // corner in both.
                tail.points.assign(edge.points.begin() + std::ptrdiff_t(k) * 2, edge.points.end());
                tail.pointCount = n - k;
                edge.points.resize(std::size_t(k + 1) * 2);
                edge.pointCount = k + 1;
                loop.edges.insert(loop.edges.begin() + std::ptrdiff_t(e) + 1, std::move(tail));
                // The insertion may have moved the edges, so the references to this edge and its
                // points must not be used again.
                break;  // the walk goes on in the new edge
            }
        }
    }
    loop.edgeCount = static_cast<int32_t>(loop.edges.size());
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

}  // namespace

// Turns parsed data into the form the rest of the program can index: checks array sizes against
// counts, fills derived fields and maps parameters to 0..1. It works in place and can fail
// halfway, so a record it rejects should be discarded, as LoadGeometryElement does. It sets no
// kernel error itself but returns the code.
int ReadyGeometryElement(GeometryRecord* record) {
    if (!record) return kKernelErrArgs;
    GeometryRecord& r = *record;
    SurfaceGeometry& s = r.surface;
    switch (r.kind) {
    case kKindSpole: {
        SpoleData& p = s.spole;
        if (p.degU < 1 || p.degV < 1 || p.degU > kMaxSpoleDegree || p.degV > kMaxSpoleDegree)
            return kKernelErrSyntax;
        // The pole counts are not in the file for this kind; they follow from the degrees, and
        // WriteSurface uses them later.
        p.nu = p.degU + 1;
        p.nv = p.degV + 1;
        if (p.poles.size() != std::size_t(p.nu) * std::size_t(p.nv) * 3) return kKernelErrSyntax;
        break;
    }
    case kKindNurbs: {
        NurbsData& n = s.nurbs;
        if (n.degU + 1 >= kMaxNurbsOrder || n.degV + 1 >= kMaxNurbsOrder) return kKernelErrSyntax;
        if (!NurbsIsConsistent(n)) return kKernelErrSyntax;
        // Knot intervals left once the repeated end knots are taken off: degree 3 with 10 knots
        // gives 10 - 6 - 1 = 3 spans.
        n.spansU = n.knotCountU - 2 * n.degU - 1;
        n.spansV = n.knotCountV - 2 * n.degV - 1;
        for (int d = 0; d < 2; ++d) {
            std::vector<double>& k = d == 0 ? n.knotsU : n.knotsV;
            // Equal neighbours are allowed, since knots may repeat; a decreasing one is not.
            for (size_t i = 1; i < k.size(); ++i)
                if (k[i] < k[i - 1]) return kKernelErrSyntax;
            double first = k.front(), last = k.back();
            // Written as a negation so that a NaN range fails as well. The range is the divisor
            // below, so zero or infinity must not get through.
            if (!(last - first > 0) || !std::isfinite(last - first)) return kKernelErrSyntax;
            double* range = d == 0 ? n.rangeU : n.rangeV;
            range[0] = first;
            range[1] = last;
        }
        // Maps knots linearly onto 0..1: 2, 2, 4, 6, 6 becomes 0, 0, 0.5, 1, 1. The divisor comes
        // from the saved range, not from the array, which changes as the loop runs.
        for (int i = 0; i < n.knotCountU; ++i)
            n.knotsU[i] = (n.knotsU[i] - n.rangeU[0]) / (n.rangeU[1] - n.rangeU[0]);
        for (int i = 0; i < n.knotCountV; ++i)
            n.knotsV[i] = (n.knotsV[i] - n.rangeV[0]) / (n.rangeV[1] - n.rangeV[0]);
        // Trimming points are given in the original knot range, so they go through the same
        // mapping as the knots. Clamping keeps a point slightly outside the range on the border.
        for (TrimLoop& loop : s.trim.loops)
            for (TrimEdge& e : loop.edges)
                for (size_t i = 0; i + 1 < e.points.size(); i += 2) {
                    e.points[i] = Clamp01((e.points[i] - n.rangeU[0]) / (n.rangeU[1] - n.rangeU[0]));
                    e.points[i + 1] = Clamp01((e.points[i + 1] - n.rangeV[0]) / (n.rangeV[1] - n.rangeV[0]));
                }
        // Must come last, after knots and trimming points have used the old range. From here on
        // the file's own range is gone.
        n.rangeU[0] = n.rangeV[0] = 0;
        n.rangeU[1] = n.rangeV[1] = 1;
        break;
    }
    case kKindMesh3:
        // Twelve values per facet, matching the four lines of three that ParseMeshKey reads.
        if (s.mesh3.facets.size() != std::size_t(s.mesh3.facetCount) * 12) return kKernelErrSyntax;
        break;
    case kKindString:
        if (r.curve.pointCount < 1 || r.curve.points.size() != std::size_t(r.curve.pointCount) * 3)
            return kKernelErrSyntax;
        break;
    case kKindLine:
    case kKindPoint: break;
    default: return kKernelErrSyntax;
    }

    // Without loops the trimming totals and bounds are left as they were.
    if ((r.kind == kKindSpole || r.kind == kKindNurbs) && s.trim.loopCount > 0) {
        TrimLoops& t = s.trim;
        // Every loop needs edges and every edge the points it announced, before anything
        // walks them.
        for (const TrimLoop& loop : t.loops) {
            // The splitter and the loops below index by these counts, so they must agree with the
            // vectors. This catches a loop with no "nbedge" and an edge that was announced but
            // never given points.
            if (loop.edgeCount <= 0 || loop.edges.size() != std::size_t(loop.edgeCount)) return kKernelErrSyntax;
            for (const TrimEdge& e : loop.edges)
                if (e.pointCount <= 0 || e.points.size() != std::size_t(e.pointCount) * 2) return kKernelErrSyntax;
        }
        try {
            for (TrimLoop& loop : t.loops) SplitTrimEdgesAtCorners(loop);
        } catch (const std::bad_alloc&) {
            return kKernelErrMemory;
        }
        // Totals are taken after the split, so they count a corner once in each of its two edges:
        // a 5-point edge cut once adds 2 edges and 6 points.
        t.edgeCount = 0;
        t.pointCount = 0;
        // Start values lie outside 0..1 on the wrong side, so the first clamped point replaces
        // them.
        t.umin = t.vmin = 1e10;
        t.umax = t.vmax = -1e10;
        for (TrimLoop& loop : t.loops) {
            if (loop.edgeCount <= 0) return kKernelErrSyntax;
            loop.pointCount = 0;
            loop.umin = loop.vmin = 1e10;
            loop.umax = loop.vmax = -1e10;
            for (TrimEdge& e : loop.edges) {
                if (e.pointCount <= 0 || e.points.size() != std::size_t(e.pointCount) * 2) return kKernelErrSyntax;
                loop.pointCount += e.pointCount;
                for (size_t i = 0; i < e.points.size(); i += 2) {
                    // For nurbs this repeats the clamp after the mapping; for spole it is the
                    // first one, as those points are taken as 0..1 already.
                    double u = e.points[i] = Clamp01(e.points[i]);
                    double v = e.points[i + 1] = Clamp01(e.points[i + 1]);
                    if (u < loop.umin) loop.umin = u;
                    if (u > loop.umax) loop.umax = u;
                    if (v < loop.vmin) loop.vmin = v;
                    if (v > loop.vmax) loop.vmax = v;
                }
            }
            t.edgeCount += loop.edgeCount;
            t.pointCount += loop.pointCount;
            if (loop.umin < t.umin) t.umin = loop.umin;
            if (loop.umax > t.umax) t.umax = loop.umax;
            if (loop.vmin < t.vmin) t.vmin = loop.vmin;
            if (loop.vmax > t.vmax) t.vmax = loop.vmax;
        }
    }
    return 0;
}

// The record is cleared before anything can fail, and again on each later failure, so the caller
// never sees half an element. The steps depend on each other: match the stamp, seek, read the
// kind, parse keys up to the next element, check for required keys, then ready the record.
int LoadGeometryElement(int32_t number, GeometryRecord* record) {
    if (!record) return SetKernelError(kKernelErrArgs);
    FreeGeometry(*record);
    record->kind = kKindNone;
    if (number < 0 || std::size_t(number) >= g_index.offsets.size()) return SetKernelError(kKernelErrArgs);
    const char* path = g_index.path;
    KernelTextFile file;
    int64_t size = FileSize(path);
    if (size < 0 || !file.Open(path)) {
        SetKernelErrorFile(path);
        return SetKernelError(kKernelErrOpen);
    }
    // The file indexed is no longer there as it was: its offsets name nothing sure.
    if (file.Opened() != g_index.indexed) {
        SetKernelErrorChanged(path);
        return SetKernelError(kKernelErrSyntax);
    }
    int rc = 0;
    if (!file.Seek(g_index.offsets[std::size_t(number)])) {
        rc = kKernelErrSyntax;
    } else {
        int r = file.ReadLine();
        int32_t kind = 0;
        // The offset points at the "type" line itself, so that line must be the first one read;
        // anything else means the offset does not fit the file.
        if (r <= 0 || !StartsWith(file.Line(), "type") || ParseKindName(file.Line(), &kind) < 0) {
            rc = r < 0 ? r : kKernelErrSyntax;
        } else {
            switch (KindFamily(kind)) {
            case kFamilySurface: InitSurfaceGeometry(*record); break;
            case kFamilyCurve: InitCurveGeometry(*record); break;
            case kFamilyPoint: InitPointGeometry(*record); break;
            default: rc = kKernelErrSyntax; break;
            }
            // The parser and the required-key check below both go by this kind. It is set after
            // the Init call, so whatever that call does to the field cannot undo it.
            record->kind = kind;
            record->number = number;
        }
        if (rc == 0) {
            ElementParser parser(file, *record, size);
            for (;;) {
                r = file.ReadLine();
                // The end of the file closes the last element, just as the next "model" or "type"
                // line closes the others.
                if (r == 0) break;
                if (r < 0) {
                    rc = r;
                    break;
                }
                const char* line = file.Line();
                if (IsSkippedLine(line)) continue;
                if (StartsWith(line, "model") || StartsWith(line, "type")) break;
                try {
                    rc = parser.ParseKey(line);
                } catch (const std::bad_alloc&) {
                    rc = kKernelErrMemory;
                }
                if (rc < 0) break;
            }
            if (rc == 0) {
                // Keys that the element cannot do without.
                switch (record->kind) {
                case kKindSpole:
                    if (!parser.seenDeg || !parser.seenPoles) rc = kKernelErrSyntax;
                    break;
                case kKindNurbs:
                    if (!parser.seenDeg || !parser.seenKnotCounts || !parser.seenPoleCounts ||
                        !parser.seenKnotU || !parser.seenKnotV || !parser.seenPoles)
                        rc = kKernelErrSyntax;
                    break;
                case kKindMesh3:
                    if (!parser.seenFacetCount || !parser.seenFacets) rc = kKernelErrSyntax;
                    break;
                case kKindString:
                    if (!parser.seenPointCount || !parser.seenPoints) rc = kKernelErrSyntax;
                    break;
                default: break;
                }
            }
        }
    }
    // The stamp matched when loading began; this second check covers a change while the lines were
    // being read.
    if (rc == 0 && file.ChangedSinceOpened()) {
        file.Close();
        FreeGeometry(*record);
        record->kind = kKindNone;
        SetKernelErrorChanged(path);
        return SetKernelError(kKernelErrSyntax);
    }
    file.Close();
    if (rc == 0) {
        try {
            rc = ReadyGeometryElement(record);
        } catch (const std::bad_alloc&) {
            rc = kKernelErrMemory;
        }
    }
    if (rc < 0) {
        if (rc == kKernelErrSyntax) {
            SetKernelErrorFile(path);
            SetKernelErrorLine(file.Line());
        }
        FreeGeometry(*record);
        record->kind = kKindNone;
        return SetKernelError(rc);
    }
    return record->kind;
}

// ---------------------------------------------------------------------------------------
// Writer

namespace {

// Writes "key = value", the form the parser reads counts from.
void AddKeyInt(std::string& out, const char* key, int64_t a) {
    out += key;
    out += " = ";
    AppendInt(out, a);
    out += '\n';
}

void AddKeyInts(std::string& out, const char* key, int64_t a, int64_t b) {
    out += key;
    out += " = ";
    AppendInt(out, a);
    out += ' ';
    AppendInt(out, b);
    out += '\n';
}

// Values get six decimals, so smaller digits are lost in the text: 0.12345678 is written as
// 0.123457.
void AddReals(std::string& out, const double* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        AppendFixed(out, v[i], 6);
    }
    out += '\n';
}

// Stops early when the vector is shorter than the count promises: count 3 and width 2 with 5
// values writes 2 lines, as the third would need 6.
void AddValueLines(std::string& out, const std::vector<double>& values, size_t count, int width) {
    for (size_t i = 0; i < count && (i + 1) * width <= values.size(); ++i) {
        out += "   ";
        AddReals(out, &values[i * width], width);
    }
}

void WriteKindLine(std::string& out, int32_t kind) {
    out += "type = ";
    out += GeomKindName(kind);
    out += "\n\n";
}

// Keys come out in the order the parser demands: degrees and counts before the arrays that depend
// on them. Knots and trimming points are written as the record holds them, so after
// LoadGeometryElement they are in 0..1 and edges are already split at corners.
void WriteSurface(std::string& out, const GeometryRecord& r) {
    if (r.kind != kKindSpole && r.kind != kKindNurbs) return;
    const SurfaceGeometry& s = r.surface;
    WriteKindLine(out, r.kind);
    out += "stock = ";
    AddReals(out, &s.stock, 1);
    out += '\n';
    if (r.kind == kKindSpole) {
        AddKeyInts(out, "deg", s.spole.degU, s.spole.degV);
        out += "\npoles =\n";
        AddValueLines(out, s.spole.poles, std::size_t(s.spole.nu) * std::size_t(s.spole.nv), 3);
        out += '\n';
    } else {
        const NurbsData& n = s.nurbs;
        AddKeyInts(out, "deg", n.degU, n.degV);
        AddKeyInts(out, "nbknots", n.knotCountU, n.knotCountV);
        AddKeyInts(out, "nbpoles", n.nu, n.nv);
        out += "\norg = ";
        AddReals(out, n.org, 3);
        out += "\nknotU =\n";
        AddValueLines(out, n.knotsU, std::size_t(n.knotCountU), 1);
        out += "\nknotV =\n";
        AddValueLines(out, n.knotsV, std::size_t(n.knotCountV), 1);
        out += "\npoles =\n";
        AddValueLines(out, n.poles, std::size_t(n.nu) * std::size_t(n.nv), 4);
        out += '\n';
    }
    // Written even when it is 0, which the parser accepts as untrimmed.
    AddKeyInt(out, "nbloop", s.trim.loopCount);
    for (size_t l = 0; l < s.trim.loops.size(); ++l) {
        const TrimLoop& loop = s.trim.loops[l];
        // Loops and edges are numbered from 0, since the parser uses the number as an index and
        // refuses one equal to the count.
        AddKeyInt(out, "loop", int64_t(l));
        out += '\n';
        AddKeyInt(out, "nbedge", loop.edgeCount);
        out += '\n';
        for (size_t e = 0; e < loop.edges.size(); ++e) {
            AddKeyInt(out, "edge", int64_t(e));
            out += '\n';
            AddKeyInt(out, "nbpts", loop.edges[e].pointCount);
            out += "\npts =\n";
            AddValueLines(out, loop.edges[e].points, std::size_t(loop.edges[e].pointCount), 2);
            out += '\n';
        }
    }
}

// The kind comes from the element's role, not from the record, so the loader has to deliver a
// string for these roles.
void WriteString(std::string& out, const GeometryRecord& r) {
    WriteKindLine(out, kKindString);
    AddKeyInt(out, "nbpts", r.curve.pointCount);
    out += "\npts =\n";
    AddValueLines(out, r.curve.points, std::size_t(r.curve.pointCount), 3);
    out += '\n';
}

void WritePoint(std::string& out, const GeometryRecord& r) {
    WriteKindLine(out, kKindPoint);
    out += "coord = ";
    AddReals(out, r.point, 3);
    out += '\n';
}

void WriteLine(std::string& out, const GeometryRecord& r) {
    WriteKindLine(out, kKindLine);
    out += "pts =\n";
    for (int i = 0; i < 2; ++i) {
        out += "   ";
        AddReals(out, r.curve.line[i], 3);
    }
    out += '\n';
}

}  // namespace

// Builds the whole text in memory and writes it at the end. Elements come out grouped by role, so
// indexing the new file can give them other numbers than they had in the source.
int DumpKernelGeometryFile(const GeomIndex* index, GeomElementLoader loader, const char* path) {
    if (!index || !loader || !path) return -1;
    // Opened before any element is loaded, so a path that cannot be created fails early. Binary
    // mode keeps the C library from translating the line ends that WriteTextCrLf writes.
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    std::string out = "#\n# MERIDIAL GEOM\n#\n\n";
    int rc = 0;
    GeometryRecord scratch;
    for (int role = 0; role < kGeomRoleCount && rc >= 0; ++role) {
        const GeomIndexList& list = index->lists[role];
        // A role without elements gets no "model" line at all.
        if (list.count <= 0) continue;
        out += "model = ";
        out += kRoleNames[role];
        out += "\n\n";
        for (int i = 0; i < list.count && i < int(list.numbers.size()); ++i) {
            int r = loader(list.numbers[std::size_t(i)], &scratch);
            if (r < 0) {
                rc = r;
                break;
            }
            switch (role) {
            case kRoleRoughSurf:
            case kRoleSurface:
            case kRoleContainSurf:
            case kRoleInterset1:
            case kRoleInterset2: WriteSurface(out, scratch); break;
            case kRoleContainString:
            case kRoleProjString:
            case kRoleIntercurv: WriteString(out, scratch); break;
            case kRolePlungePts:
            case kRoleCutPlanes: WritePoint(out, scratch); break;
            default: WriteLine(out, scratch); break;
            }
            // The one scratch record serves every element, so its arrays are released before the
            // next load.
            FreeGeometry(scratch);
        }
    }
    // Runs after a loader failure too: the elements gathered so far reach the file, and the
    // loader's code is returned, so a negative result can leave a partial file behind.
    bool ok = WriteTextCrLf(f, out);
    // Buffered data may not be written until the file is closed, so a full disk can first show
    // here.
    if (std::fclose(f) != 0) ok = false;
    if (rc < 0) return rc;
    return ok ? 0 : -1;
}

// The parameter file goes first, and if it fails the geometry file is not touched. The paths
// argument must point to at least two entries.
int DumpKernelJobFiles(const KernelLimits* limits, const MachParams* params, const GeomIndex* index,
                       GeomElementLoader loader, const char (*paths)[256]) {
    if (!paths) return -1;
    int rc = DumpKernelParamFile(limits, params, paths[0]);
    if (rc < 0) return rc;
    return DumpKernelGeometryFile(index, loader, paths[1]);
}

}  // namespace kernel
