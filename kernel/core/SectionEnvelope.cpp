#include "kernel/core/SectionEnvelope.h"

#include <cmath>
#include <initializer_list>

namespace kernel {

namespace {

constexpr double kEps = 0.0001;
// Profiles run between the far points at -1e10 and 1e10; a segment is kept strictly inside.
constexpr double kSegmentLimit = 9e9;
// How far behind an insertion the profile's walk hint stays.
constexpr double kHintLag = 8.0;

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

    int Run();
    int Walk();
};

int EnvelopeWalk::Run() {
    // Step 2: find where L falls. The list is ordered by abscissa, so any linked point left of
    // L is as good a start as the head; the profile remembers one that lags a little behind the
    // last insertion, since consecutive contacts lie close together.
    before = 0;
    const int32_t hint = prof->walkHint;
    if (hint > 0 && hint < prof->pointCapacity && P(hint).x + kEps < xL && P(hint).next >= 0) before = hint;
    int32_t lag = -1;
    for (;;) {
        int32_t n = Next(before);
        if (n < 0) return 0;
        if (P(n).x + kEps < xL) {
            before = n;
            if (P(n).x < xL - kHintLag) lag = n;
            continue;
        }
        current = n;
        break;
    }
    if (lag > 0) prof->walkHint = lag;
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
    L[0] = walk.xL;
    R[0] = walk.xR;
    return rc < 0 ? rc : 0;
}

}  // namespace kernel
