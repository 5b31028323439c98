#include "control/core/SpeedOptimiser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>

#include "control/core/FileLoad.h"
#include "control/core/IsoArcBound.h"
#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "control/core/ProfileNumber.h"
#include "platform/profile/Profile.h"

namespace control {

int CompareWithin(double a, double b, int n) {
    const double d = a - b;
    if (std::fabs(d) < std::pow(10.0, -n)) return 0;
    return d > 0 ? 1 : -1;
}

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Bounds that keep hostile programs finite: whole helix turns taken from one arc record, and
// chords cut from one arc.
constexpr double kMaxHelixTurns = 1000.0;
constexpr double kMaxChordsPerArc = 100000.0;
// Segments one plan may hold: a block of arcs of absurd radius or pitch stays within memory
// (its last arcs then get longer chords).
constexpr int kMaxPlanSegments = 1000000;
constexpr const char kBoardSection[] = "Preferences\\ParamTVK1";

// A double that fits a float (out-of-range values become the largest float of their sign).
float ToFloat(double v) {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    return float(v);
}

// Compare with tolerance 10^-7 without calling pow on the hot path.
inline int Cmp7(double a, double b) {
    const double d = a - b;
    if (std::fabs(d) < 1e-7) return 0;
    return d > 0 ? 1 : -1;
}

// Polar angle of (x, y) about (xc, yc), in [0, 2pi). False when the point is the centre.
bool PolarAngle(double x, double y, double xc, double yc, double& angle) {
    const double dx = x - xc, dy = y - yc;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (!(r > 0)) return false;
    double a;
    if (std::fabs(dy) >= std::fabs(dx)) {
        a = std::acos(std::clamp(dx / r, -1.0, 1.0));
        if (y < yc) a = kTwoPi - a;
    } else {
        a = std::asin(std::clamp(dy / r, -1.0, 1.0));
        if (x < xc) a = M_PI - a;
    }
    if (a < 0) a += kTwoPi;
    if (a >= kTwoPi) a -= kTwoPi;
    angle = a;
    return true;
}

// Centre of an arc of the given radius from (x1, y1) to (x2, y2); a radius not above half the
// chord puts the centre on the chord's midpoint.
void ArcCenterFromRadius(double x1, double y1, double x2, double y2, double radius,
                         bool clockwise, float& cx, float& cy) {
    const double dx = x2 - x1, dy = y2 - y1;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (CompareWithin(radius, d * 0.5, 7) != 1) {
        cx = ToFloat((x1 + x2) * 0.5);
        cy = ToFloat((y1 + y2) * 0.5);
        return;
    }
    const double h = std::sqrt(radius * radius - d * d * 0.25);
    const double s = clockwise ? 1.0 : -1.0;
    cx = ToFloat((x1 + x2) * 0.5 + s * h * dy / d);
    cy = ToFloat((y1 + y2) * 0.5 - s * h * dx / d);
}

// ---------------------------------------------------------------------------------------------
// The look-ahead planner.

enum SegKind { SegLine = 1, SegArcCw = 2, SegArcCcw = 3, SegStart = 4 };

struct PlanSegment {
    double x = 0, y = 0, z = 0;   // end point (m)
    double cx = 0, cy = 0;        // arc centre (m)
    double sweep = 0;             // arc angle (rad)
    double v = 0;                 // speed (m/s), reached at constant Acc at the segment's start
    double feed = 0;              // programmed speed after the axis caps: v never exceeds it
    double pitch = 0;             // helix advance per turn (m)
    int kind = SegLine;
    bool split = false;
    PlanSegment* next = nullptr;
    PlanSegment* prev = nullptr;
};

class SpeedPlan {
public:
    explicit SpeedPlan(const SpeedPlanSettings& s) : p_(s) {}

    // Empties the plan and puts a start point (speed 0) at the position.
    void StartPlan(double x, double y, double z) {
        Clear();
        PlanSegment* s = Alloc();
        s->x = x; s->y = y; s->z = z;
        s->kind = SegStart;
        s->v = 0;
        Link(s, nullptr);
    }
    void AppendLine(double x, double y, double z, double v) {
        PlanSegment* s = Alloc();
        s->x = x; s->y = y; s->z = z; s->v = s->feed = v; s->kind = SegLine;
        Link(s, nullptr);
    }
    void AppendArc(int kind, double x, double y, double z, double cx, double cy, double sweep,
                   double v, double pitch) {
        PlanSegment* s = Alloc();
        s->x = x; s->y = y; s->z = z; s->cx = cx; s->cy = cy; s->sweep = sweep;
        s->v = s->feed = v; s->pitch = pitch; s->kind = kind;
        Link(s, nullptr);
    }
    bool Empty() const { return head_ == nullptr; }
    // Copies the first segment out and removes it.
    bool PopPlanSegment(PlanSegment& out) {
        if (!head_) return false;
        out = *head_;
        Remove(head_);
        return true;
    }
    void Clear() {
        for (PlanSegment* s = head_; s;) {
            PlanSegment* n = s->next;
            free_.push_back(s);
            s = n;
        }
        head_ = tail_ = nullptr;
        count_ = 0;
    }

    void PlanBlock(double* startPause, double* blockTime, bool feedMoves, double budget);

private:
    PlanSegment* Alloc() {
        if (!free_.empty()) {
            PlanSegment* s = free_.back();
            free_.pop_back();
            *s = PlanSegment{};
            return s;
        }
        pool_.emplace_back();
        return &pool_.back();
    }
    // Links s before `before` (at the end when null).
    void Link(PlanSegment* s, PlanSegment* before) {
        if (!before) {
            s->prev = tail_;
            s->next = nullptr;
            if (tail_) tail_->next = s; else head_ = s;
            tail_ = s;
        } else {
            s->next = before;
            s->prev = before->prev;
            if (before->prev) before->prev->next = s; else head_ = s;
            before->prev = s;
        }
        ++count_;
    }
    PlanSegment* InsertBefore(PlanSegment* before, const PlanSegment& copy) {
        PlanSegment* s = Alloc();
        *s = copy;
        Link(s, before);
        return s;
    }
    // Unlinks and frees s; its sweep passes to the successor. Returns the successor.
    PlanSegment* Remove(PlanSegment* s) {
        PlanSegment* n = s->next;
        if (n && s->sweep != 0) n->sweep = std::fmod(n->sweep + s->sweep, kTwoPi);
        if (s->prev) s->prev->next = n; else head_ = n;
        if (n) n->prev = s->prev; else tail_ = s->prev;
        free_.push_back(s);
        --count_;
        return n;
    }

    static double Dist(const PlanSegment* a, const PlanSegment* b) {
        const double dx = b->x - a->x, dy = b->y - a->y, dz = b->z - a->z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // Straight length from the predecessor's end (every segment is a line once arcs are split).
    static double Length(const PlanSegment* s) { return s->prev ? Dist(s->prev, s) : 0.0; }
    bool Fits(double u, double v, double L, double a) const {
        return Cmp7(std::fabs(v * v - u * u) / (2 * a), L) != 1;
    }
    bool Fits(double u, double v, double L) const { return Fits(u, v, L, p_.acc); }
    double SegmentTime(const PlanSegment* s) const {
        const double u = s->prev ? s->prev->v : 0.0;
        const double v = s->v;
        const double L = Length(s);
        if (v == 0) return u / p_.acc;
        return std::fabs(v - u) / p_.acc + (L - std::fabs(v * v - u * u) / (2 * p_.acc)) / v;
    }
    bool LastsLess(const PlanSegment* s, double t) const { return Cmp7(SegmentTime(s), t) < 0; }

    void SplitArcIntoChords(PlanSegment* s);
    double LimitByReach(PlanSegment* n);
    double JunctionSpeedLimit(PlanSegment* s);
    double ApplyMinimumSegmentTime(PlanSegment* n);
    void PlanSegmentSpeed(PlanSegment* s);
    void RemoveSplitsBefore(PlanSegment* s) {
        while (s->prev && s->prev->split) {
            s->v = s->prev->v;
            Remove(s->prev);
        }
    }
    void PropagateDeceleration(PlanSegment* s, double e);
    void DecelerateWithin(PlanSegment* s, double e);
    void BalanceSplitPoint(PlanSegment* m);
    static void PlaceSplitPoint(PlanSegment* m, const PlanSegment* p, const PlanSegment* s, double f) {
        m->x = s->x - (s->x - p->x) * f;
        m->y = s->y - (s->y - p->y) * f;
        m->z = s->z - (s->z - p->z) * f;
    }

    const SpeedPlanSettings& p_;
    std::deque<PlanSegment> pool_;       // stable addresses
    std::vector<PlanSegment*> free_;
    std::vector<std::pair<PlanSegment*, double>> chain_;  // pending speeds of a deceleration
    PlanSegment* head_ = nullptr;
    PlanSegment* tail_ = nullptr;
    int count_ = 0;
};

void SpeedPlan::SplitArcIntoChords(PlanSegment* s) {
    const PlanSegment* p = s->prev;
    const double r = std::hypot(s->x - s->cx, s->y - s->cy);
    double theta = s->sweep;
    const double dz = s->z - p->z;
    double pitch = s->pitch;
    if (pitch != 0) {
        double turns = std::floor(std::fabs(s->z + 0.0000001 - p->z) / std::fabs(pitch));
        if (!(turns >= 0)) turns = 0;
        turns = std::min(turns, kMaxHelixTurns);
        theta += kTwoPi * turns;
        pitch = theta > 0 ? kTwoPi * std::fabs(dz) / theta : 0;
    }
    const double q = 1 - p_.precision / r;
    double phi;
    if (q <= 0) phi = M_PI;
    else if (q > 0.5) phi = 2 * std::asin(std::sqrt(std::max(0.0, 1 - q * q)));
    else phi = 2 * std::acos(q);
    const double ratio = theta / phi;
    int m = 0;
    if (ratio >= kMaxChordsPerArc) m = int(kMaxChordsPerArc);
    else if (ratio >= 0) m = int(ratio);   // also false for NaN
    m = std::min(m, std::max(0, kMaxPlanSegments - count_));
    const double piece = theta / (m + 1);
    const double L = std::sqrt((r * piece) * (r * piece) + (piece * pitch / kTwoPi) * (piece * pitch / kTwoPi));
    double a0 = 0;
    if (!PolarAngle(p->x, p->y, s->cx, s->cy, a0)) a0 = 0;
    const double dir = s->kind == SegArcCcw ? 1.0 : -1.0;
    const double z0 = p->z;
    double remaining = std::sqrt((r * theta) * (r * theta) + dz * dz);
    for (int k = 1; k <= m; ++k) {
        if (!(remaining - L > 0)) break;
        remaining -= L;
        PlanSegment chord = *s;
        chord.kind = SegLine;
        chord.sweep = 0;
        chord.split = false;
        const double a = a0 + dir * piece * k;
        chord.x = s->cx + r * std::cos(a);
        chord.y = s->cy + r * std::sin(a);
        chord.z = z0 + dz * double(k) / (m + 1);
        InsertBefore(s, chord);
    }
    s->kind = SegLine;
    s->sweep = 0;
    s->pitch = 0;
}

double SpeedPlan::LimitByReach(PlanSegment* n) {
    const PlanSegment* s = n->prev;
    const double u = s->v, w = n->v, L = Length(n);
    double result = u;
    if (!Fits(u, w, L)) {
        if (w > u) n->v = std::sqrt(2 * p_.acc * L + u * u);
        else result = std::sqrt(2 * p_.acc * L + w * w);
    }
    if (!Fits(u, n->v, L)) {
        // A change that still does not fit makes the segment last the minimum time, but never
        // runs it faster than it was asked to go.
        const double t = L / p_.tMin;
        if (t <= n->v) {
            n->v = t;
            result = t;
        }
    }
    return result;
}

double SpeedPlan::JunctionSpeedLimit(PlanSegment* s) {
    const PlanSegment* p = s->prev;
    const PlanSegment* n = s->next;
    double v1[3], v2[3];
    auto velocity = [&](const PlanSegment* a, const PlanSegment* b, double* out) {
        const double d[3] = {b->x - a->x, b->y - a->y, b->z - a->z};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 3; ++i) out[i] = len > 0 ? d[i] / len * s->v : s->v;
    };
    velocity(p, s, v1);
    velocity(s, n, v2);
    double limit = s->v;
    for (int i = 0; i < 3; ++i) {
        const double d = v1[i] - v2[i];
        if (std::fabs(d) > p_.deltaV) limit = std::min(limit, std::fabs(s->v / d * p_.deltaV));
    }
    return limit;
}

double SpeedPlan::ApplyMinimumSegmentTime(PlanSegment* n) {
    const PlanSegment* s = n->prev;
    const double L = Length(n), u = s->v, T = p_.tMin, A = p_.acc;
    const double t = SegmentTime(n);
    if (Cmp7(T, t) != 1) return u;
    if (L / T >= u) {
        n->v = std::min(n->v, 2 * L / T - u);
        return u;
    }
    double v, result;
    const PlanSegment* nn = n->next;
    if (nn && CompareWithin(Length(nn), L, 4) >= 0) {
        v = L / T;
        result = v;
    } else {
        const double D = A * A * T * T - 2 * A * T * u + 2 * A * L;
        if (D >= 0) {
            v = std::sqrt(D) + u - A * T;
            result = u;
        } else {
            v = L / T - A * T / 2;
            result = L / T + A * T / 2;
        }
    }
    if (v <= 0) v = result = L / T;
    n->v = std::min(v, n->v);
    return result;
}

void SpeedPlan::PlanSegmentSpeed(PlanSegment* s) {
    PlanSegment* n = s->next;
    if (n) {
        // A segment starts at its predecessor's speed: the junction never runs faster than the
        // next move's own feed, so a slow move after a fast one is entered at its feed and the
        // deceleration happens at the end of the fast one.
        double e = std::min({JunctionSpeedLimit(s), LimitByReach(n), s->v, n->feed});
        // Each pass lowers the end speed; the guard only matters for non-finite input.
        for (int guard = 0; s->v - e >= 0.0000001 && guard < 64; ++guard) {
            RemoveSplitsBefore(s);
            PropagateDeceleration(s, e);
            LimitByReach(n);
            e = std::min(ApplyMinimumSegmentTime(n), n->feed);
        }
        LimitByReach(n);
    } else if (Cmp7(s->v, p_.deltaV) == 1) {
        RemoveSplitsBefore(s);
        PropagateDeceleration(s, p_.deltaV);
    }
}

// Lowers s's speed to e; when the predecessor is too fast to reach e within s, the predecessor
// is slowed first, as far back as needed. Walked as a loop so that long chains of short
// segments cannot exhaust the stack.
void SpeedPlan::PropagateDeceleration(PlanSegment* s, double e) {
    chain_.clear();
    PlanSegment* cur = s;
    double target = e;
    for (;;) {
        PlanSegment* p = cur->prev;
        const double w = std::sqrt(2 * p_.acc * Length(cur) + target * target);
        if (p && p->kind != SegStart && p->v > w) {
            RemoveSplitsBefore(p);
            chain_.emplace_back(cur, target);
            cur = p;
            target = w;
            continue;
        }
        DecelerateWithin(cur, target);
        break;
    }
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) it->first->v = it->second;
}

// The predecessor can reach e within s: a split point M marks where the deceleration begins.
void SpeedPlan::DecelerateWithin(PlanSegment* s, double e) {
    PlanSegment* p = s->prev;
    const double oldV = s->v;
    PlanSegment mCopy = *s;
    mCopy.split = true;
    mCopy.x = p->x; mCopy.y = p->y; mCopy.z = p->z;
    mCopy.v = oldV;
    mCopy.sweep = 0;
    PlanSegment* m = InsertBefore(s, mCopy);
    s->v = e;
    const double L = Length(s);
    if (!Fits(m->v, e, L)) {
        BalanceSplitPoint(m);
        if (LastsLess(m, p_.tMin) || LastsLess(s, p_.tJerk)) Remove(m);
        return;
    }
    double a = p_.acc;
    if (CompareWithin((oldV - e) / p_.acc, p_.tMin, 7) < 0) a = (oldV - e) / p_.tMin;
    if (!(a > 0)) a = p_.acc;
    const double d = (oldV * oldV - e * e) / (2 * a);
    if (L > d && L > 0) PlaceSplitPoint(m, p, s, d / L);
    if (!Fits(p->v, m->v, Length(m))) {
        BalanceSplitPoint(m);
        if (LastsLess(m, p_.tMin) || LastsLess(s, p_.tJerk)) Remove(m);
    } else if (LastsLess(m, p_.tMin) || LastsLess(s, p_.tMin)) {
        Remove(m);
    }
}

void SpeedPlan::BalanceSplitPoint(PlanSegment* m) {
    const PlanSegment* p = m->prev;
    const PlanSegment* s = m->next;
    const double L = Dist(p, s);
    const double u = p->v, w = s->v, A = p_.acc;
    double f;
    if (!(L > 0)) {
        f = 1;
        m->v = u;
    } else {
        const double mv = std::sqrt((u * u + w * w) / 2 + A * L);
        f = ((mv * mv - w * w) / (2 * A)) / L;
        if (!Fits(u, w, L) || mv < u || f >= 1) {
            f = 1;
            m->v = u;
        } else if (mv < w || f < 0) {
            f = 0;
            m->v = w;
        } else if (mv > m->feed) {
            // The peak would pass the move's own feed: run at the feed and begin slowing down
            // where the deceleration to w still fits.
            m->v = m->feed;
            f = std::clamp(((m->feed * m->feed - w * w) / (2 * A)) / L, 0.0, 1.0);
        } else {
            m->v = mv;
        }
    }
    PlaceSplitPoint(m, p, s, f);
}

void SpeedPlan::PlanBlock(double* startPause, double* blockTime, bool feedMoves, double budget) {
    *startPause = 0;
    *blockTime = 0;
    PlanSegment* start = head_;
    if (!start) return;

    // 1. Drop null moves, cut arcs into chords.
    for (PlanSegment* s = start->next; s;) {
        if (s->kind == SegLine && s->x == s->prev->x && s->y == s->prev->y && s->z == s->prev->z) {
            s = Remove(s);
            continue;
        }
        if (s->kind == SegArcCw || s->kind == SegArcCcw) SplitArcIntoChords(s);
        s = s->next;
    }

    // 2. Merge nearly collinear moves of one speed; cap the speeds.
    for (PlanSegment* s = start->next; s; s = s->next) {
        const PlanSegment* p = s->prev;
        const double ex = s->x, ey = s->y, ez = s->z;  // s's end before any merge
        for (PlanSegment* n = s->next; n && n->kind == SegLine; n = s->next) {
            if (Cmp7(n->v, s->v) != 0) break;
            const double a[3] = {s->x - p->x, s->y - p->y, s->z - p->z};
            const double b[3] = {n->x - s->x, n->y - s->y, n->z - s->z};
            if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < 0) break;
            // Distance of n's end from the line through p's end and s's original end.
            const double l[3] = {ex - p->x, ey - p->y, ez - p->z};
            const double q[3] = {n->x - p->x, n->y - p->y, n->z - p->z};
            const double ll = l[0] * l[0] + l[1] * l[1] + l[2] * l[2];
            double dist;
            if (ll > 0) {
                const double c[3] = {q[1] * l[2] - q[2] * l[1], q[2] * l[0] - q[0] * l[2],
                                     q[0] * l[1] - q[1] * l[0]};
                dist = std::sqrt((c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / ll);
            } else {
                dist = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            }
            if (!(dist <= p_.precision)) break;
            Remove(s);
            s = n;
        }
        if (feedMoves) {
            const double cap = Cmp7(s->z, s->prev->z) != 0 ? p_.vmaxZ : p_.vmax;
            if (s->v > cap) s->v = cap;
        }
        s->feed = s->v;
    }

    // 3. The first move starts from rest.
    if (PlanSegment* s1 = start->next) {
        LimitByReach(s1);
        ApplyMinimumSegmentTime(s1);
    }
    // 4. Plan every junction.
    for (PlanSegment* s = start->next; s; s = s->next) PlanSegmentSpeed(s);

    // 5. Block time, and the pause the control needs before the block so that its buffer of
    // planned segments never runs dry.
    double sum = 0, budgetSum = 0, pause = 0;
    for (PlanSegment* s = tail_; s && s != start; s = s->prev) {
        sum += SegmentTime(s);
        budgetSum += budget;
        pause = std::max(pause, budgetSum - sum);
    }
    *blockTime = sum;
    *startPause = pause;

    // 6. The start point is not a move.
    Remove(start);
}

// ---------------------------------------------------------------------------------------------
// The record loop.

// Output bytes: kept in memory, handed to a file in large pieces when there is one.
class Output {
public:
    explicit Output(std::FILE* f) : file_(f) {}
    PcbWriter& W() { return w_; }
    int Flush(bool all) {
        if (!file_ || failed_) return failed_ ? NcErrFileWrite : 0;
        if (!all && w_.Size() < (1u << 20)) return 0;
        const std::vector<uint8_t> bytes = w_.TakeBytes();
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
        return failed_ ? NcErrFileWrite : 0;
    }

private:
    PcbWriter w_;
    std::FILE* file_;
    bool failed_ = false;
};

// A point record in move form: axes X to W only, second mask byte only when needed.
PcbPointRecord MoveForm(const PcbPointRecord& p) {
    PcbPointRecord m = p;
    m.present[PcbR] = m.present[PcbI] = m.present[PcbJ] = m.present[PcbK] = m.present[PcbT] = false;
    m.secondMask = false;
    return m;
}

constexpr PcbAxis kProgrammedAxes[9] = {PcbX, PcbY, PcbZ, PcbA, PcbB, PcbC, PcbU, PcbV, PcbW};

class Optimiser {
public:
    Optimiser(const SpeedPlanSettings& s, Output& out, const WaitProgress& progress)
        : s_(s), plan_(s), out_(out), progress_(progress) {}

    int Run(const uint8_t* data, size_t size, double* estimate);

private:
    PcbWriter& W() { return out_.W(); }
    void CopyRaw(const uint8_t* data, const PcbRecord& rec) {
        for (size_t i = 0; i < rec.length; ++i) W().Byte(data[rec.offset + i]);
    }
    double Mm(float v) const { return double(v) * 0.001; }
    void StartPlanAtPosition() { plan_.StartPlan(Mm(pos_[PcbX]), Mm(pos_[PcbY]), Mm(pos_[PcbZ])); }
    void OpenSection() {
        W().BeginNonStop();
        lastWrittenFeed_ = feed_;
        StartPlanAtPosition();
    }
    void CloseBlock();
    // After a homing or a tool change the axes the program names are unknown until named again;
    // an axis the program never names stays where it is and is never written.
    void ForgetPosition() {
        for (int a = 0; a < 3; ++a) axisKnown_[a] = !named_[a];
        known_ = axisKnown_[0] && axisKnown_[1] && axisKnown_[2];
    }
    void FindNamedAxes(const uint8_t* data, size_t size);
    // Where a move to `pt` ends: the axes it does not name stay where they are.
    void Target(const PcbPointRecord& pt, float out[3]) const {
        for (int a = 0; a < 3; ++a) out[a] = pt.Has(PcbAxis(a)) ? pt.Value(PcbAxis(a)) : pos_[a];
    }
    // Marks the axes of `pt` known; once all are, a section in progress is planned from rest at
    // the move's end.
    void LearnPosition(const PcbPointRecord& pt);
    bool MovesOtherAxis(const PcbPointRecord& pt) const;
    void WriteUnplanned(const PcbRecord& rec, const PcbPointRecord& pt);
    int Move(const PcbRecord& rec, const PcbPointRecord& pt);
    int Arc(const PcbRecord& rec, const PcbPointRecord& pt);

    const SpeedPlanSettings& s_;
    SpeedPlan plan_;
    Output& out_;
    const WaitProgress& progress_;

    float pos_[PcbAxisCount] = {};
    float feed_ = 0;
    bool known_ = false;
    bool axisKnown_[3] = {false, false, false};
    bool named_[3] = {false, false, false};  // X, Y, Z: named by a move of the program
    int depth_ = 0;
    bool inside_ = false;
    int counter_ = 0;
    bool beginAgain_ = false;
    double lastWrittenFeed_ = 0;
    double estimate_ = 0;
};

void Optimiser::CloseBlock() {
    inside_ = false;
    if (!known_) return;
    double pause = 0, time = 0;
    plan_.PlanBlock(&pause, &time, true, s_.segmentTimeBudget);
    estimate_ += time;
    if (pause != 0) {
        const double ms = std::floor(pause * 1000.0);
        W().DwellMs(ms >= 65535.0 ? uint16_t(65535) : uint16_t(ms > 0 ? ms : 0));
    }
    PlanSegment seg;
    PcbPointRecord pt;
    for (int a = 0; a < 3; ++a) pt.present[a] = named_[a];
    while (plan_.PopPlanSegment(seg)) {
        const double speed = seg.v * 60000.0;
        if (speed != lastWrittenFeed_) {
            W().Feed(ToFloat(speed));
            lastWrittenFeed_ = speed;
        }
        pt.value[PcbX] = ToFloat(seg.x * 1000.0);
        pt.value[PcbY] = ToFloat(seg.y * 1000.0);
        pt.value[PcbZ] = ToFloat(seg.z * 1000.0);
        W().Linear(pt);
    }
    W().EndNonStop();
    W().Feed(feed_);
}

void Optimiser::FindNamedAxes(const uint8_t* data, size_t size) {
    PcbReader reader(data, size);
    PcbRecord rec;
    while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != PcbEnd) {
        if (rec.type <= PcbArcCcw)
            for (int a = 0; a < 3; ++a) named_[a] = named_[a] || rec.point.Has(PcbAxis(a));
        else if (rec.type == PcbPointSeries)
            named_[PcbX] = named_[PcbY] = true;
    }
}

void Optimiser::LearnPosition(const PcbPointRecord& pt) {
    for (int a = 0; a < 3; ++a) axisKnown_[a] = axisKnown_[a] || pt.Has(PcbAxis(a));
    known_ = axisKnown_[0] && axisKnown_[1] && axisKnown_[2];
    if (known_ && inside_) {
        float to[3];
        Target(pt, to);
        plan_.StartPlan(Mm(to[0]), Mm(to[1]), Mm(to[2]));
        lastWrittenFeed_ = feed_;
        W().BeginNonStop();
    }
}

// The planner knows X, Y and Z only: a move that also turns a rotary axis or moves U, V or W
// cannot be planned, and it is never dropped.
bool Optimiser::MovesOtherAxis(const PcbPointRecord& pt) const {
    for (PcbAxis a : {PcbA, PcbB, PcbC, PcbU, PcbV, PcbW})
        if (pt.Has(a) && pt.Value(a) != pos_[a]) return true;
    return false;
}

// Such a move is written as programmed and made from rest: the section in progress is planned
// up to it and goes on after it.
void Optimiser::WriteUnplanned(const PcbRecord& rec, const PcbPointRecord& pt) {
    const bool resume = inside_ && known_;
    if (resume) CloseBlock();
    float to[3];
    Target(pt, to);
    const bool arc = rec.type == PcbArcCw || rec.type == PcbArcCcw;
    PcbPointRecord w = arc ? pt : MoveForm(pt);
    if (known_)
        for (int a = 0; a < 3; ++a)
            if (named_[a]) w.Set(PcbAxis(a), to[a]);
    W().Move(PcbRecordType(rec.type), w);
    if (!known_) LearnPosition(pt);
    if (resume) {
        inside_ = true;
        counter_ = 0;
        W().BeginNonStop();
        lastWrittenFeed_ = feed_;
        plan_.StartPlan(Mm(to[0]), Mm(to[1]), Mm(to[2]));
    }
}

int Optimiser::Move(const PcbRecord& rec, const PcbPointRecord& pt) {
    if (MovesOtherAxis(pt)) {
        WriteUnplanned(rec, pt);
        return 0;
    }
    if (!pt.Has(PcbX) && !pt.Has(PcbY) && !pt.Has(PcbZ)) return 0;
    if (!known_) {
        // Before the position is fully known each move is written as programmed and the
        // machine makes it from rest; planning starts once every axis is known.
        W().Move(PcbRecordType(rec.type), MoveForm(pt));
        LearnPosition(pt);
        return 0;
    }
    float target[3];
    Target(pt, target);
    if (!inside_) StartPlanAtPosition();
    const double speed = (rec.type == PcbRapid ? s_.rapidFeed : feed_) / 60000.0;
    plan_.AppendLine(Mm(target[0]), Mm(target[1]), Mm(target[2]), speed);
    if (!inside_) {
        double pause = 0, time = 0;
        plan_.PlanBlock(&pause, &time, rec.type == PcbLinear, s_.segmentTimeBudget);
        estimate_ += time;
        PcbPointRecord w = MoveForm(pt);
        for (int a = 0; a < 3; ++a)
            if (named_[a]) w.Set(PcbAxis(a), target[a]);
        W().Move(PcbRecordType(rec.type), w);
    }
    return 0;
}

// The largest gap between an arc's radii (mm), for an arc of radius r. A PCB program does not
// say whether it came from a program in inches or in millimetres: the bound of the inches, the
// wider, so that no arc the converter wrote is refused here.
double ArcBound(double r) { return IsoArcRadiusBound(r, true); }

// Whether the radius r (negative: the arc over a half turn) describes the arc about (cx, cy)
// from (sx, sy) to (ex, ey): the same size and its centre on the side of the chord the sign
// gives, within the bound of the converter's arcs.
bool RadiusFitsCentre(double sx, double sy, double ex, double ey, double cx, double cy, double r, bool cw) {
    const double radius = std::hypot(sx - cx, sy - cy);
    const double bound = ArcBound(radius);
    if (std::fabs(std::fabs(r) - radius) > bound) return false;
    const double chord = std::hypot(ex - sx, ey - sy);
    if (chord == 0) return true;
    const double left = ((ex - sx) * (cy - sy) - (ey - sy) * (cx - sx)) / chord;
    return std::fabs(left) <= bound || (left > 0) == (cw != (r > 0));
}

int Optimiser::Arc(const PcbRecord& rec, const PcbPointRecord& pt) {
    if (MovesOtherAxis(pt)) {
        WriteUnplanned(rec, pt);
        return 0;
    }
    if (!known_) {
        // The machine knows where the arc starts even where the program has not said it yet.
        W().Move(PcbRecordType(rec.type), pt);
        LearnPosition(pt);
        return 0;
    }
    const bool implicit = !inside_;
    if (implicit) {
        if (++depth_ == 1) {
            counter_ = 0;
            OpenSection();
        }
    }
    const bool cw = rec.type == PcbArcCw;
    const double sx = pos_[PcbX], sy = pos_[PcbY];
    const double ex = pt.Has(PcbX) ? pt.Value(PcbX) : pos_[PcbX];
    const double ey = pt.Has(PcbY) ? pt.Value(PcbY) : pos_[PcbY];
    const double ez = pt.Has(PcbZ) ? pt.Value(PcbZ) : pos_[PcbZ];
    float cx, cy;
    const bool closed = ex == sx && ey == sy;
    if (pt.Has(PcbI) && pt.Has(PcbJ)) {
        // The centre gives the arc; a radius given with it must describe the same arc.
        cx = pt.Value(PcbI);
        cy = pt.Value(PcbJ);
        if (pt.Has(PcbR) && !RadiusFitsCentre(sx, sy, ex, ey, cx, cy, pt.Value(PcbR), cw))
            return NcErrArcCentreUndefined;
    } else if (pt.Has(PcbR)) {
        // A radius names no circle through one point.
        if (closed) return NcErrArcSameEnds;
        // A circle whose diameter is shorter than the chord reaches neither end.
        const double r = std::fabs(double(pt.Value(PcbR)));
        if (std::hypot(ex - sx, ey - sy) / 2 - r > ArcBound(r)) return NcErrArcCentreUndefined;
        ArcCenterFromRadius(sx, sy, ex, ey, pt.Value(PcbR), cw, cx, cy);
    } else {
        return NcErrArcCentreUndefined;
    }
    double a0, a1;
    if (!PolarAngle(sx, sy, cx, cy, a0) || !PolarAngle(ex, ey, cx, cy, a1)) return NcErrArcCentre;
    if (pt.Has(PcbI) && pt.Has(PcbJ)) {
        // A centre farther from one end than from the other: the move would end off its circle.
        const double r0 = std::hypot(sx - cx, sy - cy), r1 = std::hypot(ex - cx, ey - cy);
        if (std::fabs(r0 - r1) > ArcBound(std::max(r0, r1))) return NcErrArcCentreUndefined;
    }
    double sweep;
    if (cw) sweep = a1 <= a0 ? a0 - a1 : kTwoPi - (a1 - a0);
    else sweep = a1 > a0 ? a1 - a0 : kTwoPi - (a0 - a1);
    // An arc back to its start is a full circle, clockwise as counter-clockwise; one whose end
    // only lies at the angle of its start turns by nothing.
    if (a1 == a0) sweep = closed ? kTwoPi : 0.0;
    const double pitch = pt.Has(PcbK) ? Mm(pt.Value(PcbK)) : 0.0;
    plan_.AppendArc(cw ? SegArcCw : SegArcCcw, ex * 0.001, ey * 0.001, ez * 0.001, cx * 0.001,
                    cy * 0.001, sweep, feed_ / 60000.0, pitch);
    if (implicit && depth_ > 0 && --depth_ == 0) CloseBlock();
    return 0;
}

int Optimiser::Run(const uint8_t* data, size_t size, double* estimate) {
    for (PcbAxis a : kProgrammedAxes) pos_[a] = 0;
    // Just above 30 mm/min, so that a first feed of exactly 30 is still written.
    {
        const uint32_t bits = 0x41F00001u;
        std::memcpy(&feed_, &bits, 4);
    }
    W().OptimisedMarker();
    FindNamedAxes(data, size);
    ForgetPosition();

    PcbReader reader(data, size);
    PcbRecord rec;
    int lastPercent = -1;
    int err = 0;
    bool end = false;
    while (!err && !end) {
        if (progress_ && size > 0) {
            const int percent = int(uint64_t(reader.Position()) * 100 / size);
            if (percent != lastPercent) progress_(lastPercent = percent);
        }
        // Long sections are planned in pieces of at most 251 records.
        uint8_t type;
        bool synthetic = false;
        if (depth_ == 0 && beginAgain_) {
            type = PcbBeginNonStop;
            synthetic = true;
            beginAgain_ = false;
        } else {
            if (reader.AtEnd()) { err = NcErrPcbInvalid; break; }
            const uint8_t next = data[reader.Position()];
            if (next != PcbEndNonStop && counter_++ > 250 && depth_ > 0) {
                type = PcbEndNonStop;
                synthetic = true;
                beginAgain_ = true;
            } else {
                err = reader.Next(rec);
                if (err) break;
                type = rec.type;
            }
        }

        PcbPointRecord pt;
        bool decoded = false;  // values of a move, arc or G record update the programmed position
        if (!synthetic && (type <= PcbArcCcw || type == PcbGFunction)) {
            pt = rec.point;
            if (s_.zCeiling > 0 && pt.Has(PcbZ) && pt.Value(PcbZ) > 0.0f) pt.value[PcbZ] = float(s_.zCeiling);
            decoded = true;
        }

        switch (type) {
        case PcbRapid: case PcbLinear:
            err = Move(rec, pt);
            break;
        case PcbArcCw: case PcbArcCcw:
            err = Arc(rec, pt);
            break;
        case PcbText: case PcbMFunction: case PcbLabel: case PcbToolDefinition:
        case PcbStockDefinition: case PcbSpindleState: case PcbInitCn:
            if (!inside_) CopyRaw(data, rec);
            break;
        case PcbDwellMs: case PcbDwellSeconds:
            // A dwell is never dropped: inside a section the machine stops there, so the
            // section is planned up to it and goes on after it.
            if (inside_ && known_) {
                CloseBlock();
                CopyRaw(data, rec);
                inside_ = true;
                counter_ = 0;
                W().BeginNonStop();
                lastWrittenFeed_ = feed_;
                plan_.StartPlan(Mm(pos_[PcbX]), Mm(pos_[PcbY]), Mm(pos_[PcbZ]));
            } else {
                CopyRaw(data, rec);
            }
            break;
        case PcbFeed:
            if (!(inside_ && known_) && (rec.feed != feed_ || !known_)) W().Feed(rec.feed);
            feed_ = rec.feed;
            break;
        case PcbSpindleSpeed:
            if (!inside_) CopyRaw(data, rec);
            break;
        case PcbToolChange:
            if (!inside_) {
                ForgetPosition();
                CopyRaw(data, rec);
            }
            break;
        case PcbEnd:
            // A section still open at the end is closed here, not dropped.
            if (depth_ > 0) {
                depth_ = 0;
                CloseBlock();
            }
            W().End();
            end = true;
            break;
        case PcbGFunction:
            if (!inside_) W().GFunction(rec.number, MoveForm(pt));
            break;
        case PcbPointSeries:
            if (!known_) { err = NcErrFirstMovesXyz; break; }
            if (!inside_) { err = NcErrSeriesOutsideNonStop; break; }
            for (const auto& [x, y] : rec.series) {
                if (x == pos_[PcbX] && y == pos_[PcbY]) continue;
                plan_.AppendLine(Mm(x), Mm(y), Mm(pos_[PcbZ]), feed_ / 60000.0);
                pos_[PcbX] = x;
                pos_[PcbY] = y;
            }
            break;
        case PcbBeginNonStop:
            if (++depth_ == 1) {
                inside_ = true;
                counter_ = 0;
                if (known_) OpenSection();
            }
            break;
        case PcbEndNonStop:
            if (depth_ > 0 && --depth_ == 0) CloseBlock();
            break;
        case PcbDataBlock: case PcbOptimisedMarker:
            break;
        case PcbPartOrigin:
            if (!inside_) W().PartOrigin(MoveForm(rec.point));
            break;
        case PcbHoming:
            if (!inside_) {
                ForgetPosition();
                W().Homing(MoveForm(rec.point));
            }
            break;
        default:
            err = NcErrPcbUnknownCommand;
            break;
        }
        if (!err && decoded) {
            for (PcbAxis a : kProgrammedAxes)
                if (pt.Has(a)) pos_[a] = pt.Value(a);
        }
        if (!err) err = out_.Flush(false);
    }
    if (estimate) *estimate = estimate_;
    plan_.Clear();
    return err;
}

}  // namespace

SpeedPlanSettings BoardSpeedPlanSettings(const platform::Profile& profile, double stepsPerMmX,
                                         double stepsPerMmY) {
    SpeedPlanSettings s;
    auto uint = [&](const char* name, int32_t def) {
        return double(uint32_t(profile.GetInt(kBoardSection, name, def)));
    };
    auto real = [&](const char* name, const char* def) {
        return board::ProfileNumber(profile, kBoardSection, name, def);
    };
    s.tMin = uint("TMinCN", 20) * 0.001;
    s.tJerk = uint("TSecousseCN", 20) * 0.001;
    const double vmaxZ = real("VmaxZ", "3000");
    s.vmaxZ = vmaxZ / 60000.0;
    s.vmax = real("Vmax", "3000") / 60000.0;
    s.rapidFeed = ToFloat(vmaxZ);
    s.precision = uint("PrecisionTVK1", 10) * 0.000001;
    s.deltaV = uint("DeltaVBondsMinMn", 300) / 60000.0;
    const double resolution = std::max(stepsPerMmX, stepsPerMmY);
    const double accSteps = real("Accmax", "120000");
    // Without a known resolution the value is taken as millimetres per second squared.
    s.acc = (resolution > 0 ? accSteps / resolution : accSteps) * 0.001;
    s.segmentTimeBudget = 0.02;
    s.olderControllers = false;
    return s;
}

SpeedPlanSettings ControllerSpeedPlanSettings(double maxFeed, double minSegmentTime,
                                              double jerkTime, double precisionMm,
                                              double smallestSpeedChange, double acceleration) {
    SpeedPlanSettings s;
    s.tMin = minSegmentTime;
    s.tJerk = jerkTime;
    s.vmaxZ = maxFeed / 60000.0;
    s.vmax = maxFeed / 60000.0;
    s.rapidFeed = ToFloat(maxFeed);
    s.precision = precisionMm * 0.001;
    s.deltaV = smallestSpeedChange / 60000.0;
    s.acc = acceleration;
    s.segmentTimeBudget = 0.075;
    s.olderControllers = true;
    return s;
}

const char* InvalidSpeedSetting(const SpeedPlanSettings& s) {
    // The planner divides by these values or caps speeds with them: each must be a finite
    // number above 0, whichever control they came from.
    struct Check {
        double value;
        const char* boardName;
        const char* controllerName;
    } const checks[] = {
        {s.tMin, "TMinCN", "temps minimal d'un segment"},
        {s.tJerk, "TSecousseCN", "temps de secousse"},
        {s.vmaxZ, "VmaxZ", "vitesse maximale"},
        {s.vmax, "Vmax", "vitesse maximale"},
        {s.precision, "PrecisionTVK1", "précision"},
        {s.deltaV, "DeltaVBondsMinMn", "variation instantanée de vitesse maximale des axes X, Y, Z"},
        {s.acc, "Accmax", "accélération"},
    };
    for (const Check& c : checks)
        if (!std::isfinite(c.value) || !(c.value > 0)) return s.olderControllers ? c.controllerName : c.boardName;
    if (s.olderControllers && s.tJerk < s.tMin) return "temps de secousse";
    return nullptr;
}

std::string SpeedOptimiseErrorMessage(int code, const SpeedPlanSettings& settings) {
    const char* setting = code == NcErrSpeedParameters ? InvalidSpeedSetting(settings) : nullptr;
    if (!setting) return NcErrorMessage(code);
    return NcErrorMessage(code, std::string("Paramètre : ") + setting);
}

int OptimiseSpeedsInMemory(const uint8_t* program, size_t size, std::vector<uint8_t>& output,
                           double* estimatedTime, const SpeedPlanSettings& settings,
                           const WaitProgress& progress) {
    if (estimatedTime) *estimatedTime = 0;
    output.clear();
    if (InvalidSpeedSetting(settings)) return NcErrSpeedParameters;
    Output out(nullptr);
    Optimiser opt(settings, out, progress);
    const int err = opt.Run(program, size, estimatedTime);
    output = out.W().TakeBytes();
    return err;
}

int OptimiseSpeeds(const std::string& inputPath, const std::string& outputPath,
                   double* estimatedTime, const SpeedPlanSettings& settings,
                   const WaitProgress& progress, platform::OpenStatus* readRefusal) {
    if (readRefusal) *readRefusal = platform::OpenStatus::Ok;
    if (estimatedTime) *estimatedTime = 0;
    if (InvalidSpeedSetting(settings)) return NcErrSpeedParameters;
    std::vector<uint8_t> input;
    int err = LoadFileToMemory(inputPath, nullptr, input, nullptr, readRefusal);
    if (err) return err;
    std::FILE* f = std::fopen(outputPath.c_str(), "wb");
    if (!f) return NcErrFileOpen;
    Output out(f);
    Optimiser opt(settings, out, progress);
    err = opt.Run(input.data(), input.size(), estimatedTime);
    const int flushErr = out.Flush(true);
    if (!err) err = flushErr;
    if (std::fclose(f) != 0 && !err) err = NcErrFileWrite;
    return err;
}

}  // namespace control
