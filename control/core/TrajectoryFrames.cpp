#include "control/core/TrajectoryFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "control/core/BoardProtocol.h"
#include "control/core/BoardState.h"
#include "control/core/DescentFeed.h"
#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "platform/base/Paths.h"

namespace control::board {

namespace {
constexpr size_t kCapacityStep = 100000;
constexpr uint8_t kEmptyRecord = 201;  // carries nothing
// The single-precision constants of the speed arithmetic.
constexpr float kInv60 = 1.0f / 60.0f;
constexpr float kMilli = 0.001f;

// Minimum frame time of the current build.
struct FrameTiming {
    int tMinCN = 20;
    float tMinSeconds() const { return static_cast<float>(tMinCN * kMilli); }
    // Milliseconds as they are compared: the single-precision seconds times 1000 in double.
    double tMinMs() const { return static_cast<double>(tMinSeconds()) * 1000.0; }
};
FrameTiming g_timing;

double Length(const double d[3]) { return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]); }

// mm/min to mm/s, rounded to single precision.
float PerSecond(double mmPerMin) { return static_cast<float>(static_cast<float>(mmPerMin) * kInv60); }

void Displacement(double d[3]) {
    StreamStateRecord& st = StreamState();
    for (int i = 0; i < 3; ++i) d[i] = st.currentTarget[i] - st.lastTarget[i];
}

// The frame array entry for a frame of `length` bytes whose check byte is appended here.
void PushFrame(const uint8_t* bytes, size_t length, int duration) {
    StreamStateRecord& st = StreamState();
    TrajectoryFrame f;
    f.duration = duration;
    // The run time saturates rather than wrapping over a run of more than 24 days.
    const int32_t before = st.frames.empty() ? 0 : st.frames.back().cumulated;
    f.cumulated = before > INT32_MAX - duration ? INT32_MAX : before + duration;
    f.block = st.blockCounter;
    f.length = static_cast<int32_t>(length + 1);
    std::copy(bytes, bytes + length, f.bytes);
    f.bytes[length] = FrameCheckByte(bytes, length);
    st.frames.push_back(f);
    st.frameCount = static_cast<int32_t>(st.frames.size());
}

int ClampDuration(long long ms) { return static_cast<int>(std::clamp<long long>(ms, 1, 65535)); }

// A move lasting longer than this (a feed of almost nothing, a damaged record) is no move the
// board can be given: its frame counts are refused rather than converted out of range.
constexpr double kMaxMoveMs = 1e9;  // about eleven days
bool MoveMs(double ms, long long& n) {
    if (!(std::fabs(ms) <= kMaxMoveMs)) return false;
    n = static_cast<long long>(ms);
    return true;
}

// A frame field (its low 24 bits are sent) from a count of steps: beyond 32 bits it saturates
// instead of being converted out of range; not a number gives 0.
int32_t StepsField(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

void WriteFrameErrorLine() {
    const StreamStateRecord& st = StreamState();
    const BoardStateRecord& b = BoardState();
    char line[512];
    std::snprintf(line, sizeof line,
                  "X1:%6.2f Y1%6.2f Z1%6.2f VmaxXY%6.2f,VmaxZ%6.2f,Accmax%6.2f,Xstart%6.2f,Ystart%6.2f,"
                  "Zstart%6.2f,Xoffset%6.2f,Yoffset%6.2f,Zoffset%6.2f",
                  st.currentTarget[0], st.currentTarget[1], st.currentTarget[2], b.runMaxSpeedXY, b.runMaxSpeedZ,
                  b.runMaxAcceleration, b.runStart[0], b.runStart[1], b.runStart[2], b.programOffset[0],
                  b.programOffset[1], b.programOffset[2]);
    const std::string path = platform::JoinPath(BoardLogFolder(), kFrameErrorLogName);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "%s\r\n", line);
        std::fclose(f);
    }
}
}  // namespace

StreamStateRecord& StreamState() {
    static StreamStateRecord st;
    return st;
}

std::recursive_mutex& FrameSendLock() {
    static std::recursive_mutex m;
    return m;
}

std::mutex& FrameArrayLock() {
    static std::mutex m;
    return m;
}

namespace {
void ClearFramesLocked() {
    StreamStateRecord& st = StreamState();
    st.frames.clear();
    st.frames.shrink_to_fit();
    st.capacity = kCapacityStep;
    st.frames.reserve(st.capacity);
    st.frameCount = 0;
    st.blockCounter = 0;
    st.sendIndex = 0;
    st.progress = StreamProgress{};
}
}  // namespace

void ClearTrajectoryFrames() {
    std::lock_guard<std::mutex> l(FrameArrayLock());
    ClearFramesLocked();
}

void AppendTrajectoryFrame(const char* kind, int duration, double dx, double dy, double dz, double p1x,
                           double p1y, double p1z, double p2x, double p2y, double p2z) {
    StreamStateRecord& st = StreamState();
    const BoardStateRecord& b = BoardState();
    const char k = kind[0] == 'l' ? 'L' : kind[0];
    const bool speedChange = k == 'a' || k == 'd';
    uint8_t f[40] = {};
    f[0] = static_cast<uint8_t>(k);
    const double d[3] = {dx, dy, dz};
    for (int i = 0; i < 3; ++i) {
        st.lastTarget[i] += d[i];
        Put24(f + 1 + 3 * i, StepsField(st.lastTarget[i] * b.stepsPerMm[i]));
    }
    const double p1[3] = {p1x, p1y, p1z};
    for (int i = 0; i < 3; ++i) {
        int32_t v = StepsField(p1[i]);
        if (k == 'D') v |= 0x800000;
        Put24(f + 10 + 3 * i, v);
    }
    size_t n = 19;
    if (speedChange) {
        const double p2[3] = {p2x, p2y, p2z};
        for (int i = 0; i < 3; ++i) Put24(f + 19 + 3 * i, StepsField(p2[i]));
        n = 28;
    }
    const int ms = ClampDuration(duration);
    Put16(f + n, static_cast<uint32_t>(ms));
    PushFrame(f, n + 2, ms);
}

void AppendOutputFrame(uint8_t action, int output) {
    const uint8_t f[4] = {'O', action, static_cast<uint8_t>(output & 0xFF), static_cast<uint8_t>((output >> 8) & 0xFF)};
    PushFrame(f, 4, 0);
}

void AppendDwellFrame(int milliseconds) {
    const int ms = ClampDuration(milliseconds);
    uint8_t f[3] = {'T', 0, 0};
    Put16(f + 1, static_cast<uint32_t>(ms));
    PushFrame(f, 3, ms);
}

namespace {
// Per-axis parameter |u_i| × value × steps per millimetre (× 1.024 for accelerations).
struct AxisParams {
    double v[3];
    AxisParams(const double u[3], double value, bool accel) {
        const BoardStateRecord& b = BoardState();
        for (int i = 0; i < 3; ++i) v[i] = std::fabs(u[i]) * value * b.stepsPerMm[i] * (accel ? 1.024 : 1.0);
    }
};

// Constant-speed frames over nC ms at v (mm/s) along u: 65500 ms pieces, then the rest.
void AppendConstantFrames(long long nC, float v, const double u[3]) {
    const AxisParams p(u, v, false);
    while (nC > 65535) {
        const double len = v * 65.5;
        AppendTrajectoryFrame("l", 65500, len * u[0], len * u[1], len * u[2], p.v[0], p.v[1], p.v[2]);
        nC -= 65500;
    }
    const double len = static_cast<double>(static_cast<float>(static_cast<float>(nC) * v)) / 1000.0;
    AppendTrajectoryFrame("l", static_cast<int>(nC), len * u[0], len * u[1], len * u[2], p.v[0], p.v[1], p.v[2]);
}

void Remaining(double r[3]) { Displacement(r); }
}  // namespace

int AppendLineFrames(float speed) {
    const BoardStateRecord& b = BoardState();
    double d[3];
    Displacement(d);
    const double L = Length(d);
    if (L == 0) return 0;
    const double u[3] = {d[0] / L, d[1] / L, d[2] / L};
    if (speed == -1.0f) speed = d[2] != 0 ? b.runMaxSpeedZ : b.runMaxSpeedXY;
    const float v = PerSecond(speed);
    const double A = b.runMaxAcceleration;
    const double tMin = g_timing.tMinMs();
    const long long tMinFrames = static_cast<long long>(tMin + 1);
    if (!(v > 0) || !(A > 0)) return FrameErrUnexpected;

    long long nA = 0;
    if (!MoveMs(1000.0 * v / A + 1, nA)) return FrameErrUnexpected;
    if (nA < tMinFrames) nA = tMinFrames;
    const double a = 1000.0 * v / nA;
    const double dA = static_cast<double>(v) * v / (2 * a);
    long long nC = 0;
    if (!MoveMs(1000.0 * (L - 2 * dA) / v, nC)) return FrameErrUnexpected;
    --nC;
    if (2 * dA < L && nC >= tMin) {
        const AxisParams pa(u, a, true);
        AppendTrajectoryFrame("A", static_cast<int>(nA), dA * u[0], dA * u[1], dA * u[2], pa.v[0], pa.v[1], pa.v[2]);
        AppendConstantFrames(nC, v, u);
        double r[3];
        Remaining(r);
        const double Lr = Length(r);
        long long nD = 0;
        if (!MoveMs(2000.0 * Lr / v + 1, nD)) return FrameErrUnexpected;
        auto decel = [&](long long n) { return 2000000.0 * std::fabs(Lr - v * n / 1000.0) / (double(n) * n); };
        double bD = decel(nD);
        if (v < nD * bD / 1000.0 && nD > 1) {
            --nD;
            bD = decel(nD);
        }
        const AxisParams pd(u, bD, true);
        AppendTrajectoryFrame("D", static_cast<int>(nD), r[0], r[1], r[2], pd.v[0], pd.v[1], pd.v[2]);
        return 0;
    }
    long long n = 0;
    if (!MoveMs(2 * dA >= L ? 1000.0 * std::sqrt(L / A) : 1000.0 * L / v, n)) return FrameErrUnexpected;
    ++n;
    if (n < tMinFrames) n = tMinFrames;
    const double at = 1000000.0 * L / (double(n) * n);
    const AxisParams p(u, at, true);
    AppendTrajectoryFrame("A", static_cast<int>(n), d[0] / 2, d[1] / 2, d[2] / 2, p.v[0], p.v[1], p.v[2]);
    double r[3];
    Remaining(r);
    AppendTrajectoryFrame("D", static_cast<int>(n), r[0], r[1], r[2], p.v[0], p.v[1], p.v[2]);
    return 0;
}

int AppendNonStopFrames(float* feedInExitOut, float entrySpeed) {
    const BoardStateRecord& b = BoardState();
    double d[3];
    Displacement(d);
    const double L = Length(d);
    if (L == 0) {
        *feedInExitOut = entrySpeed;
        return 0;
    }
    const double u[3] = {d[0] / L, d[1] / L, d[2] / L};
    const float vf = PerSecond(*feedInExitOut);
    float vs = PerSecond(entrySpeed);
    const double A = b.runMaxAcceleration;
    const long long tMinFrames = static_cast<long long>(g_timing.tMinMs() + 1);
    if (!(vf > 0) || !(A > 0) || !std::isfinite(vs)) return FrameErrUnexpected;

    const double dv = std::fabs(static_cast<double>(vf) - vs);
    long long nX = 0;
    if (!MoveMs(1000.0 * dv / A + 1, nX)) return FrameErrUnexpected;
    if (nX < tMinFrames) nX = tMinFrames;
    const double a = 1000.0 * dv / nX;
    const double dX = a != 0 ? std::fabs(double(vf) * vf - double(vs) * vs) / (2 * a) : 0.0;
    if ((L - dX) / vf - g_timing.tMinSeconds() >= 0.001) {
        if (dX != 0) {
            const AxisParams p1(u, vs, false), p2(u, a, true);
            AppendTrajectoryFrame(vf > vs ? "a" : "d", static_cast<int>(nX), dX * u[0], dX * u[1], dX * u[2], p1.v[0],
                                  p1.v[1], p1.v[2], p2.v[0], p2.v[1], p2.v[2]);
            vs = vf;
        }
        double r[3];
        Remaining(r);
        long long nC = 0;
        if (!MoveMs(1000.0 * Length(r) / vf + 1, nC)) return FrameErrUnexpected;
        if (nC > b.nonStopThreshold) {
            nC -= 500;
            AppendConstantFrames(nC, vf, u);
        }
    }
    double R[3];
    Remaining(R);
    const double Lr = Length(R);
    long long n = 0;
    if (!MoveMs(2000.0 * Lr / (double(vs) + vf) + 1, n)) return FrameErrUnexpected;
    auto slope = [&](long long k) { return 2000000.0 * (Lr - k * double(vs) / 1000.0) / (double(k) * k); };
    auto exitSpeed = [&](long long k, double bk) { return static_cast<float>((vs + k * bk / 1000.0) * 60.0); };
    double bs = slope(n);
    float ve = exitSpeed(n, bs);
    if ((ve <= 0 && n > 10) || (ve > 0 && bs < 0 && (std::fabs(bs) > 2 * A || ve < vf * 60.0 - 120.0))) {
        --n;
        bs = slope(n);
        ve = exitSpeed(n, bs);
    }
    if (ve > 0 && (n > 10 || ve >= 1.5f)) {
        const AxisParams p1(u, vs, false), p2(u, std::fabs(bs), true);
        AppendTrajectoryFrame(bs > 0 ? "a" : "d", static_cast<int>(n), R[0], R[1], R[2], p1.v[0], p1.v[1], p1.v[2],
                              p2.v[0], p2.v[1], p2.v[2]);
        *feedInExitOut = ve;
    } else {
        const BoardStateRecord& bs2 = BoardState();
        AppendTrajectoryFrame("l", 10, R[0], R[1], R[2], 0.1 * std::fabs(R[0]) * bs2.stepsPerMm[0],
                              0.1 * std::fabs(R[1]) * bs2.stepsPerMm[1], 0.1 * std::fabs(R[2]) * bs2.stepsPerMm[2]);
        *feedInExitOut = static_cast<float>(0.1 * Lr);
    }
    return 0;
}

bool StockTopOf(const PcbRecord& rec, double* top) {
    if (rec.type != PcbStockDefinition) return false;
    const double t = std::max(-double(rec.stock.originZ), -double(rec.stock.sizeZ) - rec.stock.originZ);
    if (!std::isfinite(t)) return false;
    *top = t;
    return true;
}

double StockTopBefore(const uint8_t* program, size_t size, size_t offset) {
    double top = 0;
    const size_t end = std::min(offset, size);
    size_t pos = 0;
    while (pos < end) {
        if (program[pos] == kEmptyRecord) {
            ++pos;
            continue;
        }
        PcbReader reader(program + pos, end - pos);
        PcbRecord rec;
        if (reader.Next(rec) != 0 || rec.type == PcbEnd || rec.length == 0) break;
        StockTopOf(rec, &top);
        pos += rec.length;
    }
    return top;
}

namespace {
// The height above the stock top at which the first approach of a run comes down at rapid.
constexpr double kSafeHeightAboveStock = 5.0;

struct Builder {
    bool stopAtChange;
    float currentFeed;
    float storedFeed = 0;
    float nonStopSpeed = 0;
    bool resume = false;
    double resumeXyz[3] = {0, 0, 0};
    float resumePlungeFeed = 0;
    float defaultFeed = 0;
    int currentTool = -1;
    bool spindleOn = false, lubricationOn = false, nonStop = false, firstMove = true;
    int lubricationOutput = 0;
    bool lubricationEnabled = true;
    bool autoSpindle = true, approach = true, spindleRegulation = false;
    int spindleDelay = 2000;
    // Program Z of the stock's upper face: the stock record's in force where the trajectory
    // starts, then that of each stock record it meets (0 without any).
    double stockTop = 0;

    void SpindleOn() {
        if (spindleOn) return;
        AppendOutputFrame(1, 1);
        AppendDwellFrame(spindleDelay);
        spindleOn = true;
    }

    // Target outside the travel by more than 0.1 mm.
    int CheckTravel() const {
        const BoardStateRecord& b = BoardState();
        const double* t = StreamState().currentTarget;
        double travel[3];
        for (int i = 0; i < 3; ++i) travel[i] = b.stepsPerMm[i] != 0 ? b.travel[i] / b.stepsPerMm[i] : 0.0;
        // Written so that a target that is not a number is outside too.
        if (!(t[0] + 0.1 >= 0)) return 289;
        if (!(t[0] - 0.1 <= travel[0])) return 290;
        if (!(t[1] + 0.1 >= 0)) return 292;
        if (!(t[1] - 0.1 <= travel[1])) return 291;
        if (!(t[2] - 0.1 <= travel[2])) return 293;
        if (!(t[2] + 0.1 >= 0)) return 294;
        return 0;
    }

    void StepTo(double x, double y, double z) {
        StreamStateRecord& st = StreamState();
        st.currentTarget[0] = x;
        st.currentTarget[1] = y;
        st.currentTarget[2] = z;
    }
    void Settle() {
        StreamStateRecord& st = StreamState();
        std::copy(st.currentTarget, st.currentTarget + 3, st.lastTarget);
    }

    // Into the part as every descent the run adds goes, not at the feed of the program's cuts
    // across it, and never faster than Z may go: a feed above Z's limit is held to it, never
    // taken as a rapid. Before the tool in the spindle plunged, the slower of the feed in force
    // and the machining's default feed, as on the older controllers.
    float DescentSpeed() const {
        const float down = control::DescentFeed(resumePlungeFeed, currentFeed, defaultFeed);
        const float zMax = BoardState().runMaxSpeedZ;
        return down > zMax ? zMax : down;
    }

    int Approach() {
        StreamStateRecord& st = StreamState();
        const BoardStateRecord& b = BoardState();
        double kept[3];
        std::copy(st.currentTarget, st.currentTarget + 3, kept);
        const float* off = b.programOffset;
        int r = 0;
        auto rapid = [&](double x, double y, double z, float speed) {
            if (r) return;
            StepTo(x, y, z);
            r = AppendLineFrames(speed);
            Settle();
        };
        rapid(st.lastTarget[0], st.lastTarget[1], 0, -1);
        if (resume) {
            const double rx = resumeXyz[0] + off[0], ry = off[1] - resumeXyz[1], rz = off[2] - resumeXyz[2];
            rapid(rx, ry, 0, -1);
            // Rapid down to 5 mm above the point, yet never below the safe height above the
            // stock's top (the part's Z zero without a stock record): the rest, into material
            // that may still be there, at the feed.
            rapid(rx, ry, std::max(0.0, std::min(rz - 5.0, off[2] - (stockTop + kSafeHeightAboveStock))), -1);
            rapid(rx, ry, rz, DescentSpeed());
        } else {
            rapid(kept[0], kept[1], 0, -1);
        }
        StepTo(kept[0], kept[1], kept[2]);
        return r;
    }

    // From over the target at the top of the travel down to the target below the stock top:
    // at rapid only to the safe height above the stock, the rest no faster than the descent rule
    // allows, never at the feed in force nor at rapid.
    int DescendIntoStock() {
        StreamStateRecord& st = StreamState();
        const float* off = BoardState().programOffset;
        const double kept[3] = {st.currentTarget[0], st.currentTarget[1], st.currentTarget[2]};
        const double safe = off[2] - (stockTop + kSafeHeightAboveStock);
        if (safe > st.lastTarget[2] && safe < kept[2]) {
            StepTo(kept[0], kept[1], safe);
            const int r = AppendLineFrames(-1.0f);
            Settle();
            StepTo(kept[0], kept[1], kept[2]);
            if (r) return r;
        }
        return AppendLineFrames(DescentSpeed());
    }

    int Move(const PcbRecord& rec) {
        StreamStateRecord& st = StreamState();
        const BoardStateRecord& b = BoardState();
        ++st.blockCounter;
        const float* off = b.programOffset;
        const PcbPointRecord& p = rec.point;
        const bool fill = firstMove && resume;
        double* t = st.currentTarget;
        if (p.Has(PcbX)) t[0] = p.Value(PcbX) + off[0];
        else if (fill) t[0] = resumeXyz[0] + off[0];
        if (p.Has(PcbY)) t[1] = off[1] - p.Value(PcbY);
        else if (fill) t[1] = off[1] - resumeXyz[1];
        if (p.Has(PcbZ)) t[2] = off[2] - p.Value(PcbZ);
        else if (fill) t[2] = off[2] - resumeXyz[2];
        // The target is checked before the approach, which goes above it.
        if (int r = CheckTravel()) return r;
        // The first move's way down from the approach, when the approach makes it vertical.
        bool descend = false;
        if (firstMove) {
            if (autoSpindle) SpindleOn();
            // A first move that would end below the stock top comes from above: a rapid so
            // whatever the settings; a feed move (a ramp into the stock) whenever the approach
            // turns it into a way straight down, which then is no cut of the program's and goes
            // as every descent the run adds.
            const bool belowTop = !resume && off[2] - t[2] < stockTop;
            const bool rapidIntoStock = belowTop && rec.type == PcbRapid && !nonStop;
            if (approach || resume || rapidIntoStock) {
                if (int r = Approach()) return r;
                descend = belowTop && (rec.type == PcbLinear || !nonStop);
            }
        }
        int r = 0;
        if (rec.type == PcbLinear) {
            if (lubricationEnabled && !lubricationOn) {
                AppendOutputFrame(1, lubricationOutput);
                lubricationOn = true;
            }
            if (descend) {
                r = DescendIntoStock();
            } else if (nonStop) {
                float feed = storedFeed;
                r = AppendNonStopFrames(&feed, nonStopSpeed);
                nonStopSpeed = feed;
            } else {
                // Only a feed above the Z limit becomes the rapid speed: one that is not a
                // number is refused with the move, never run at rapid.
                r = AppendLineFrames(!(currentFeed > b.runMaxSpeedZ) ? currentFeed : -1.0f);
            }
        } else {
            if (lubricationOn && lubricationEnabled) {
                AppendOutputFrame(2, lubricationOutput);
                lubricationOn = false;
            }
            if (descend) {
                r = DescendIntoStock();
            } else {
                if (nonStop) return FrameErrRapidInNonStop;
                r = AppendLineFrames(-1.0f);
            }
        }
        firstMove = false;
        return r;
    }

    // 0 to go on, 1 to stop after this record, else an error.
    int Record(const PcbRecord& rec) {
        const BoardApplication& app = BoardApp();
        switch (rec.type) {
        case PcbRapid:
        case PcbLinear:
            return Move(rec);
        case PcbText:
            return 0;
        case PcbFeed:
            storedFeed = rec.feed;
            if (!nonStop) currentFeed = rec.feed;
            return 0;
        case PcbSpindleSpeed:
            if (spindleRegulation && stopAtChange && rec.number != app.currentSpindleSpeed) return 1;
            SpindleOn();
            return 0;
        case PcbToolChange:
            if (stopAtChange && rec.number != currentTool && currentTool != -1) return 1;
            currentTool = rec.number;
            return 0;
        case PcbEnd:
            return 1;
        case PcbStockDefinition:
            StockTopOf(rec, &stockTop);
            return 0;
        case PcbGFunction:
        case PcbMFunction:
        case PcbLabel:
        case PcbDataBlock:
            return 0;
        case PcbToolDefinition:
        case PcbOptimisedMarker:
            return 0;
        case PcbPointSeries:
            return FrameErrUnexpected;
        case PcbBeginNonStop:
            nonStop = true;
            nonStopSpeed = 0;
            return 0;
        case PcbEndNonStop:
            AppendDwellFrame(20);
            nonStop = false;
            return 0;
        case PcbDwellMs:
            AppendDwellFrame(rec.number);
            return 0;
        case PcbSpindleState:
            if (spindleOn && rec.byteValue == 0) {
                AppendOutputFrame(2, 1);
                spindleOn = false;
            } else if (!spindleOn && rec.byteValue != 0) {
                SpindleOn();
            }
            return 0;
        case PcbDwellSeconds:
            AppendDwellFrame(rec.byteValue * 1000);
            return 0;
        case PcbHoming:
            if (stopAtChange) return 1;
            SpindleOn();
            return 0;
        default:
            return FrameErrUnknownRecord;
        }
    }
};

}  // namespace

int BuildFramesFromProgram(const uint8_t* program, size_t size, bool stopAtChange, float feed) {
    StreamStateRecord& st = StreamState();
    const BoardStateRecord& b = BoardState();
    const BoardApplication& app = BoardApp();
    const platform::Profile p = BoardProfile();
    g_timing.tMinCN = p.GetInt(kSectionParam, "TMinCN", 20);
    Builder bld;
    bld.stopAtChange = stopAtChange;
    bld.currentFeed = feed;
    // A restart inside the program may meet a non-stop section whose feed record came before
    // the restart point: the section goes on at the feed in force.
    bld.storedFeed = feed;
    bld.lubricationOutput = p.GetInt(kSectionParam, "SortieLubrification", 0);
    bld.lubricationEnabled = p.GetInt(kSectionParam, "Lubrification", 0) == 0;
    bld.autoSpindle = p.GetInt(kSectionParam, "DemarrAutoBroche", 1) != 0 || app.restartRun;
    bld.approach = p.GetInt(kSectionParam, "G0DebUsi", 1) != 0 || app.restartRun;
    bld.spindleRegulation = p.GetInt(kSectionParam, "RegulBroche", 0) != 0;
    bld.spindleDelay = b.spindleStartDelay;
    bld.resumePlungeFeed = app.resumePlungeFeed;
    bld.defaultFeed = app.defaultFeed;
    for (int i = 0; i < 3; ++i) {
        bld.resumeXyz[i] = app.resumePosition[i];
        if (app.resumePosition[i] != 0) bld.resume = true;
        st.lastTarget[i] = st.currentTarget[i] = b.runStart[i];
    }
    bld.currentTool = app.currentToolNumber;
    // The stock record before the trajectory's first record, which a trajectory that goes on
    // after a change or a resume never reads itself; taken by this build only.
    bld.stockTop = std::isfinite(app.stockTop) ? app.stockTop : 0.0;
    BoardApp().stockTop = 0;

    size_t pos = 0;
    int result = 0;
    while (result == 0) {
        if (pos < size && program[pos] == kEmptyRecord) {
            ++pos;
            continue;
        }
        PcbReader reader(program + pos, size - pos);
        PcbRecord rec;
        const int r = reader.Next(rec);
        if (r == NcErrPcbUnknownCommand) {
            result = FrameErrUnknownRecord;
            break;
        }
        if (r) {
            result = r;
            break;
        }
        pos += rec.length;
        const int step = bld.Record(rec);
        if (step > 1) {
            result = step;
            break;
        }
        bld.Settle();
        if (st.frames.size() > st.capacity - 20) {
            st.capacity += kCapacityStep;
            st.frames.reserve(st.capacity);
        }
        if (step == 1) break;
    }
    if (result) WriteFrameErrorLine();
    return result;
}

int BuildTrajectoryFrames(const uint8_t* program, size_t size, bool stopAtChange, float feed) {
    StreamStateRecord& st = StreamState();
    if (st.running) return FrameErrBusy;
    // The run window may read the progress meanwhile: the array changes under its lock.
    std::lock_guard<std::mutex> l(FrameArrayLock());
    ClearFramesLocked();
    const int r = BuildFramesFromProgram(program, size, stopAtChange, feed);
    if (r == 0) {
        StreamProgress& pr = st.progress;
        pr = StreamProgress{};
        if (!st.frames.empty()) {
            pr.currentDuration = st.frames.front().duration;
            pr.totalTime = st.frames.back().cumulated;
            pr.block = st.frames.back().block;
        }
        pr.count = static_cast<int32_t>(st.frames.size());
    }
    return r;
}

}  // namespace control::board
