#include "kernel/core/SectionEnvelope.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

namespace kernel {

// The insertion starts after the last point, walking the list from its head, whose abscissa
// is left of the segment's start. Contact geometry inserts millions of short segments into
// profiles of thousands of points, so that walk must not start from the head. The index keeps
// anchors: linked points in list order, each with a bound no smaller than every abscissa from
// the head up to it. Any anchor whose bound is left of the segment's start lies before the
// walk's answer, and walking on from it gives exactly what the walk from the head gives, even
// where rounding has left the list slightly out of order.
//
// Why the bounds stay true: an insertion changes only points after the walk's start, so it
// raises the bounds of the anchors after it to the largest abscissa it wrote; removing a point
// retires its anchor (the slot's generation changes). Insertions from other code drop the index.
struct ProfileAbscissaIndex {
    struct Anchor {
        int32_t slot;
        uint32_t generation;
        double bound;
    };
    std::vector<Anchor> anchors;       // list order, bounds never decreasing; the first is the head
    std::vector<uint32_t> generation;  // per slot, bumped when the slot is unlinked
    std::vector<uint8_t> isAnchor;     // per slot: a live anchor stands there
    double written = -std::numeric_limits<double>::infinity();
    size_t startAnchor = 0;  // the anchor the current insertion walked from
    bool valid = false;
    bool inInsertion = false;
};

namespace {

// An anchor every kAnchorSpacing points; a walk longer than kLongWalk leaves new anchors behind.
constexpr int32_t kAnchorSpacing = 4;
constexpr int32_t kLongWalk = 8;
// Retired anchors met by one insertion's raise that are swept out together.
constexpr size_t kRetiredSweep = 16;

using Index = ProfileAbscissaIndex;

void SizeIndexSlots(Index& ix, int32_t capacity) {
    if (ix.generation.size() < size_t(capacity)) {
        ix.generation.resize(size_t(capacity), 0);
        ix.isAnchor.resize(size_t(capacity), 0);
    }
}

void RebuildIndex(const SectionProfile* prof, Index& ix) {
    SizeIndexSlots(ix, prof->pointCapacity);
    for (const auto& a : ix.anchors)
        if (a.slot >= 0 && size_t(a.slot) < ix.isAnchor.size()) ix.isAnchor[size_t(a.slot)] = 0;
    ix.anchors.clear();
    double bound = -std::numeric_limits<double>::infinity();
    int32_t k = 0;
    for (int32_t i = 0; i >= 0 && k < prof->linkedCount; i = prof->points[i].next, ++k) {
        bound = std::max(bound, prof->points[i].x);
        if (k % kAnchorSpacing == 0 && prof->points[i].next >= 0) {
            ix.anchors.push_back({i, ix.generation[size_t(i)], bound});
            ix.isAnchor[size_t(i)] = 1;
        }
    }
    ix.valid = true;
}

bool Live(const Index& ix, const Index::Anchor& a) { return ix.generation[size_t(a.slot)] == a.generation; }

// The plain walk from the head: the last point before the first one not left of xL.
int32_t WalkFromHead(const SectionProfile* prof, double xL) {
    int32_t before = 0;
    for (int32_t n = prof->points[0].next; n >= 0 && prof->points[n].x + 1e-4 < xL; n = prof->points[n].next) before = n;
    return before;
}

// The same answer through the index.
int32_t FindWalkStartIndexed(SectionProfile* prof, double xL) {
    if (!prof->abscissaIndex) prof->abscissaIndex = new Index;
    Index& ix = *prof->abscissaIndex;
    ix.inInsertion = true;
    ix.written = -std::numeric_limits<double>::infinity();
    if (!ix.valid) RebuildIndex(prof, ix);
    SizeIndexSlots(ix, prof->pointCapacity);
    // Last anchor whose bound lies left of xL; the head always qualifies. Consecutive contacts
    // lie close together, so the anchor of the previous insertion is tried first.
    size_t lo = 0, hi = ix.anchors.size();
    const size_t last = ix.startAnchor;
    if (last < hi && ix.anchors[last].bound + 1e-4 < xL) {
        if (last + 1 == hi || !(ix.anchors[last + 1].bound + 1e-4 < xL))
            lo = hi = last + 1;
        else
            lo = last + 1;
    } else if (last < hi) {
        hi = last;
    }
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (ix.anchors[mid].bound + 1e-4 < xL)
            lo = mid + 1;
        else
            hi = mid;
    }
    size_t j = lo > 0 ? lo - 1 : 0;
    const size_t found = j;
    while (j > 0 && !Live(ix, ix.anchors[j])) --j;
    if (j < found) {
        ix.anchors.erase(ix.anchors.begin() + std::ptrdiff_t(j + 1), ix.anchors.begin() + std::ptrdiff_t(found + 1));
    }
    const ProfilePoint* P = prof->points;
    int32_t before = ix.anchors[j].slot;
    double bound = ix.anchors[j].bound;
    int32_t steps = 0;
    Index::Anchor fresh[kLongWalk * 4 / kAnchorSpacing + 1];
    int32_t freshCount = 0;
    for (;;) {
        const int32_t n = P[before].next;
        if (n < 0 || !(P[n].x + 1e-4 < xL)) break;
        before = n;
        bound = std::max(bound, P[n].x);
        ++steps;
        if (ix.valid && ix.isAnchor[size_t(n)]) {
            // A later anchor whose bound an insertion raised: it is the next live one, and the
            // bound just walked is tighter. Retired anchors before it go, so bounds stay ordered.
            size_t m = j + 1;
            while (m < ix.anchors.size() && !(ix.anchors[m].slot == n && Live(ix, ix.anchors[m]))) ++m;
            if (m == ix.anchors.size()) {
                ix.valid = false;  // cannot happen while the index holds; rebuilt next time
                continue;
            }
            ix.anchors.erase(ix.anchors.begin() + std::ptrdiff_t(j + 1), ix.anchors.begin() + std::ptrdiff_t(m));
            j = j + 1;
            ix.anchors[j].bound = std::min(ix.anchors[j].bound, bound);
            steps = 0;
            freshCount = 0;
            continue;
        }
        if (steps % kAnchorSpacing == 0 && freshCount < int32_t(std::size(fresh)))
            fresh[freshCount++] = {n, ix.generation[size_t(n)], bound};
    }
    ix.startAnchor = j;
    if (ix.valid && steps > kLongWalk && freshCount > 0) {
        ix.anchors.insert(ix.anchors.begin() + std::ptrdiff_t(j + 1), fresh, fresh + freshCount);
        for (int32_t k = 0; k < freshCount; ++k) ix.isAnchor[size_t(fresh[k].slot)] = 1;
        ix.startAnchor = j + size_t(freshCount);
    }
    return before;
}

int32_t FindWalkStart(SectionProfile* prof, double xL) {
    try {
        return FindWalkStartIndexed(prof, xL);
    } catch (const std::bad_alloc&) {
        // Without memory for the index the walk from the head still gives the answer.
        FreeProfileIndex(prof);
        return WalkFromHead(prof, xL);
    }
}

void FinishInsertion(SectionProfile* prof) {
    Index* ix = prof->abscissaIndex;
    if (!ix) return;
    ix->inInsertion = false;
    if (!ix->valid) return;
    std::vector<Index::Anchor>& anchors = ix->anchors;
    const size_t from = ix->startAnchor + 1;
    size_t a = from, retired = 0;
    for (; a < anchors.size() && anchors[a].bound < ix->written; ++a) {
        anchors[a].bound = ix->written;
        retired += Live(*ix, anchors[a]) ? 0 : 1;
    }
    // Where points keep being replaced the anchors of removed points pile up and every later
    // insertion there steps over them: once there are enough, they go in one move.
    if (retired >= kRetiredSweep) {
        size_t keep = from;
        for (size_t b = from; b < a; ++b)
            if (Live(*ix, anchors[b])) anchors[keep++] = anchors[b];
        anchors.erase(anchors.begin() + std::ptrdiff_t(keep), anchors.begin() + std::ptrdiff_t(a));
    }
}

}  // namespace

int32_t ProfilePointBefore(SectionProfile* profile, double x) {
    if (!profile || profile->linkedCount < 1 || !profile->points) return -1;
    const int32_t before = FindWalkStart(profile, x);
    FinishInsertion(profile);
    return before;
}

void DropProfileIndex(SectionProfile* profile) {
    if (profile && profile->abscissaIndex) profile->abscissaIndex->valid = false;
}

void FreeProfileIndex(SectionProfile* profile) {
    if (!profile) return;
    delete profile->abscissaIndex;
    profile->abscissaIndex = nullptr;
}

void NoteProfileIndexInsert(SectionProfile* profile, double x) {
    Index* ix = profile->abscissaIndex;
    if (!ix) return;
    if (ix->inInsertion)
        ix->written = std::max(ix->written, x);
    else
        ix->valid = false;
}

void NoteProfileIndexRemoval(SectionProfile* profile, int32_t slot) {
    Index* ix = profile->abscissaIndex;
    if (!ix) return;
    // Anchors only stand on slots that existed when the index last looked at the array.
    if (slot < 0 || size_t(slot) >= ix->generation.size()) return;
    ++ix->generation[size_t(slot)];
    ix->isAnchor[size_t(slot)] = 0;
}

namespace {

constexpr double kEps = 0.0001;
// Profiles run between the far points at -1e10 and 1e10; a segment is kept strictly inside.
constexpr double kSegmentLimit = 9e9;

bool Above(double a, double b) { return a > b + kEps; }
bool Below(double a, double b) { return a < b - kEps; }

double EdgeHeight(const ProfilePoint& s, const ProfilePoint& w, double x) {
    const double dx = w.x - s.x;
    if (std::fabs(dx) < 1e-12) return s.z > w.z ? s.z : w.z;
    return s.z + (w.z - s.z) * (x - s.x) / dx;
}

// The walk of one insertion. Profiles are handled by index, so a reallocation of the point
// array during an insertion never invalidates what the walk holds.
struct EnvelopeWalk {
    SectionProfile* prof;
    const ProfilePoint& attr;
    double xL, zL, xR, zR;
    int32_t before = 0;
    int32_t current = -1;
    bool onTop = false;
    ProfilePoint saved;
    int32_t savedIndex = -1;

    ProfilePoint& P(int32_t i) { return prof->points[i]; }
    int32_t Next(int32_t i) { return prof->points[i].next; }

    double SegH(double x) const { return zL + (zR - zL) * (x - xL) / (xR - xL); }
    bool TooShort() const { return xR - xL < kEps; }

    const ProfilePoint& Start() { return savedIndex >= 0 ? prof->points[savedIndex] : saved; }
    void SaveCopy(int32_t i) {
        saved = prof->points[i];
        savedIndex = -1;
    }
    void Refresh() {
        if (savedIndex >= 0) saved = prof->points[savedIndex];
    }

    int Insert(double x, double z, const ProfilePoint& proto) {
        // The prototype may live in the array that is about to move.
        const ProfilePoint copy = proto;
        int rc = InsertProfilePoint(prof, &before, x, z, copy);
        return rc < 0 ? rc : 0;
    }

    void Crossing(const ProfilePoint& s, const ProfilePoint& w, double* x, double* z) const {
        const double a[2] = {xL, zL}, b[2] = {xR, zR}, sp[2] = {s.x, s.z}, wp[2] = {w.x, w.z};
        ComputeSegmentCrossing(a, b, sp, wp, x, z);
    }

    void RemoveAfter(int32_t i) { RemoveNextProfilePoint(prof, i); }
    // Points set in place move in abscissa; the index must hear of it like of an insertion.
    void Wrote(double x) { NoteProfileIndexInsert(prof, x); }

    int Run();
    int Walk();
};

int EnvelopeWalk::Run() {
    // Step 2: find where L falls (the index stands in for the walk from the head).
    before = FindWalkStart(prof, xL);
    current = Next(before);
    if (current < 0) return 0;
    const int32_t c = current;
    int rc;
    if (P(c).x > xL + kEps) {
        // L inside the edge before -> c.
        savedIndex = before;
        const double h = EdgeHeight(P(before), P(c), xL);
        if (Above(zL, h)) {
            if ((rc = Insert(xL, h, VerticalPointPrototype())) < 0) return rc;
            if ((rc = Insert(xL, zL, attr)) < 0) return rc;
            onTop = true;
        } else if (!Below(zL, h)) {
            if (P(c).z + kEps < SegH(P(c).x)) {
                if ((rc = Insert(xL, zL, attr)) < 0) return rc;
                onTop = true;
            }
        }
        return Walk();
    }
    // c at xL.
    before = c;
    const int32_t n = Next(c);
    if (n < 0) return 0;
    current = n;
    int32_t ref = -1;
    if (P(n).x - P(c).x > kEps) {
        savedIndex = c;
        xL = P(c).x;
        if (TooShort()) return 0;
        if (Above(zL, P(c).z)) {
            SaveCopy(c);
            MarkVerticalPoint(&P(c));
            if ((rc = Insert(xL, zL, attr)) < 0) return rc;
            onTop = true;
        } else {
            ref = c;
        }
    } else if (P(c).z < P(n).z) {
        before = n;
        current = Next(n);
        if (current < 0) return 0;
        savedIndex = n;
        xL = P(n).x;
        if (TooShort()) return 0;
        if (Above(zL, P(n).z)) {
            SaveCopy(n);
            SetProfilePoint(&P(n), xL, zL, attr);
            Wrote(xL);
            onTop = true;
        } else {
            ref = n;
        }
    } else {
        savedIndex = c;
        xL = P(c).x;
        if (TooShort()) return 0;
        if (Above(zL, P(c).z)) {
            if (Next(n) < 0) return 0;  // never unlink the end point
            MarkVerticalPoint(&P(c));
            if ((rc = Insert(xL, zL, attr)) < 0) return rc;
            SaveCopy(n);
            RemoveAfter(before);
            current = Next(before);
            onTop = true;
        } else if (Below(zL, P(c).z)) {
            xL = P(n).x;
            if (TooShort()) return 0;
            before = n;
            current = Next(n);
            if (current < 0) return 0;
            if (Above(zL, P(n).z)) {
                SaveCopy(n);
                SetProfilePoint(&P(n), xL, zL, attr);
            Wrote(xL);
                onTop = true;
            } else {
                savedIndex = n;
                ref = n;
            }
        } else {
            if (Next(n) < 0) return 0;
            CopyPointAttributes(&P(c), attr);
            SaveCopy(n);
            RemoveAfter(c);
            current = Next(c);
            onTop = true;
        }
    }
    if (ref >= 0) {
        // Joining test: the segment starts on or below the reference point and leaves it
        // upwards relative to the profile.
        if (zL >= P(ref).z - kEps && current >= 0 && P(current).z + kEps < SegH(P(current).x)) {
            saved = P(savedIndex >= 0 ? savedIndex : ref);
            savedIndex = -1;
            CopyPointAttributes(&P(ref), attr);
            onTop = true;
        }
    }
    return Walk();
}

int EnvelopeWalk::Walk() {
    int rc;
    for (;;) {
        const int32_t w = current;
        if (w < 0) return 0;
        const double xw = P(w).x, zw = P(w).z;
        if (xw + kEps < xR) {
            const double s = SegH(xw);
            if (zw + kEps < s) {
                if (onTop) {
                    if (Next(w) < 0) return 0;
                    SaveCopy(w);
                    RemoveAfter(before);
                } else {
                    double X, Z;
                    Crossing(Start(), P(w), &X, &Z);
                    SaveCopy(w);
                    SetProfilePoint(&P(w), X, Z, attr);
                    Wrote(X);
                    onTop = true;
                    before = w;
                }
            } else if (s < zw - kEps) {
                if (onTop) {
                    double X, Z;
                    const ProfilePoint start = Start();
                    Crossing(start, P(w), &X, &Z);
                    SaveCopy(w);
                    if ((rc = Insert(X, Z, start)) < 0) return rc;
                    onTop = false;
                    before = w;
                } else {
                    before = w;
                    savedIndex = w;
                }
            } else {
                SaveCopy(w);
                const int32_t n = Next(w);
                if (n < 0) return 0;
                const double sn = SegH(P(n).x);
                if (P(n).z + kEps < sn) {
                    if (onTop) {
                        RemoveAfter(before);
                    } else {
                        CopyPointAttributes(&P(w), attr);
                        onTop = true;
                        before = w;
                    }
                } else if (P(n).z > sn + kEps) {
                    onTop = false;
                    before = w;
                } else {
                    if (onTop)
                        RemoveAfter(before);
                    else
                        before = w;
                }
            }
            current = Next(before);
            continue;
        }
        if (xR < xw - kEps) {
            Refresh();
            const ProfilePoint start = saved;
            const double h = EdgeHeight(start, P(w), xR);
            if (Above(zR, h)) {
                if (!onTop) {
                    double X, Z;
                    Crossing(start, P(w), &X, &Z);
                    if ((rc = Insert(X, Z, attr)) < 0) return rc;
                }
                if ((rc = Insert(xR, zR, VerticalPointPrototype())) < 0) return rc;
                if ((rc = Insert(xR, h, start)) < 0) return rc;
            } else if (Below(zR, h)) {
                if (onTop) {
                    double X, Z;
                    Crossing(start, P(w), &X, &Z);
                    if ((rc = Insert(X, Z, start)) < 0) return rc;
                }
            } else if (onTop) {
                if ((rc = Insert(xR, zR, start)) < 0) return rc;
            }
            return 0;
        }
        // w at xR.
        xR = xw;
        if (TooShort()) return 0;
        const int32_t n = Next(w);
        if (n < 0) return 0;
        if (P(n).x - xw <= kEps) {
            if (!Above(zR, zw)) {
                if (Below(zR, zw) && onTop) {
                    Refresh();
                    const ProfilePoint start = saved;
                    double X, Z;
                    Crossing(start, P(w), &X, &Z);
                    if ((rc = Insert(X, Z, start)) < 0) return rc;
                }
                return 0;
            }
            if (!onTop) {
                Refresh();
                double X, Z;
                Crossing(saved, P(w), &X, &Z);
                if ((rc = Insert(X, Z, attr)) < 0) return rc;
            }
            if (P(n).z > zw) {
                xR = P(n).x;
                if (TooShort()) return 0;
                if (!Above(zR, P(n).z) && !Below(zR, P(n).z)) {
                    RemoveAfter(before);
                    return 0;
                }
            }
            SetProfilePoint(&P(w), xR, zR, VerticalPointPrototype());
            Wrote(xR);
            return 0;
        }
        if (Above(zR, zw)) {
            if (!onTop) {
                Refresh();
                double X, Z;
                Crossing(saved, P(w), &X, &Z);
                if ((rc = Insert(X, Z, attr)) < 0) return rc;
            }
            if ((rc = Insert(xR, zR, VerticalPointPrototype())) < 0) return rc;
        } else if (Below(zR, zw) && onTop) {
            Refresh();
            const ProfilePoint start = saved;
            double X, Z;
            Crossing(start, P(w), &X, &Z);
            if ((rc = Insert(X, Z, start)) < 0) return rc;
        }
        return 0;
    }
}

}  // namespace

void ComputeSegmentCrossing(const double* a, const double* b, const double* s, const double* w, double* x, double* z) {
    const double segLen = std::hypot(b[0] - a[0], b[1] - a[1]);
    if (segLen < kEps) {
        *x = a[0];
        *z = a[1];
        return;
    }
    const double edgeLen = std::hypot(w[0] - s[0], w[1] - s[1]);
    if (edgeLen < kEps) {
        *x = s[0];
        *z = s[1];
        return;
    }
    if (std::fabs(b[0] - a[0]) < kEps) {
        *x = a[0];
        *z = std::fabs(w[0] - s[0]) < 1e-12 ? s[1] : s[1] + (w[1] - s[1]) * (a[0] - s[0]) / (w[0] - s[0]);
        return;
    }
    if (std::fabs(b[1] - a[1]) < kEps) {
        *z = a[1];
        *x = std::fabs(w[1] - s[1]) < 1e-12 ? s[0] : s[0] + (w[0] - s[0]) * (a[1] - s[1]) / (w[1] - s[1]);
        return;
    }
    if (std::fabs(w[0] - s[0]) < kEps) {
        *x = s[0];
        *z = a[1] + (b[1] - a[1]) * (s[0] - a[0]) / (b[0] - a[0]);
        return;
    }
    if (std::fabs(w[1] - s[1]) < kEps) {
        *z = s[1];
        *x = a[0] + (b[0] - a[0]) * (s[1] - a[1]) / (b[1] - a[1]);
        return;
    }
    const double d1x = b[0] - a[0], d1z = b[1] - a[1];
    const double d2x = w[0] - s[0], d2z = w[1] - s[1];
    const double g = d1x * d2z - d1z * d2x;
    if (g != 0) {
        const double t = (d2z * (s[0] - a[0]) - d2x * (s[1] - a[1])) / g;
        const double u = (d1x * (s[1] - a[1]) - d1z * (s[0] - a[0])) / g;
        if (t > 0 && t < 1 && u > -1 && u < 0) {
            *x = a[0] + t * d1x;
            *z = a[1] + t * d1z;
            return;
        }
    }
    if (s[0] > a[0]) {
        *x = s[0];
        *z = s[1];
    } else {
        *x = a[0];
        *z = a[1];
    }
}

int InsertEnvelopeSegment(SectionProfile* profile, double* endA, double* endB, const ProfilePoint& attributes) {
    if (!profile || !endA || !endB || profile->linkedCount < 6 || !profile->points) return 0;
    for (double v : {endA[0], endA[2], endB[0], endB[2]})
        if (!std::isfinite(v)) return 0;  // degenerate geometry never reaches a profile
    double* L = endA;
    double* R = endB;
    if (!(endA[0] < endB[0])) {
        L = endB;
        R = endA;
    }
    if (R[0] - L[0] < kEps) return 0;
    // Keep the segment inside the far points of the profile.
    double xL = L[0], zL = L[2], xR = R[0], zR = R[2];
    if (xL < -kSegmentLimit) {
        zL = zL + (zR - zL) * (-kSegmentLimit - xL) / (xR - xL);
        xL = -kSegmentLimit;
    }
    if (xR > kSegmentLimit) {
        zR = zL + (zR - zL) * (kSegmentLimit - xL) / (xR - xL);
        xR = kSegmentLimit;
    }
    if (xR - xL < kEps) return 0;
    const ProfilePoint attr = attributes;  // may point into the profile's own array
    EnvelopeWalk walk{profile, attr, xL, zL, xR, zR, 0, -1, false, ProfilePoint{}, -1};
    int rc = walk.Run();
    FinishInsertion(profile);
    L[0] = walk.xL;
    R[0] = walk.xR;
    return rc < 0 ? rc : 0;
}

}  // namespace kernel
