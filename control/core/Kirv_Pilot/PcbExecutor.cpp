#include "control/core/Kirv_Pilot/PcbExecutor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/DescentFeed.h"
#include "control/core/PcbFile.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/RunControl.h"
#include "control/core/Kirv_Pilot/SoftwareArc.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/SpeedOptimiser.h"

namespace control::pilot {

namespace {

constexpr int kErrBitFields = 1;
constexpr int kErrCutShort = 2;
constexpr int kErrUnknownCommand = 3;
constexpr int kErrProgramUndefined = 400;

const uint8_t* g_end = nullptr;          // first byte the executor may not read
float g_series[2 * 255];
// The end of a continuous section counts its depth down once per record, even when the closing
// move has to be retried.
bool g_endCounted = false;
bool g_endCloses = false;
// Bounds on the waits for the end of positioning: after a record (603) and before a
// spindle change (600).
RestDeadline g_recordWait;
RestDeadline g_spindleWait;

// Order of the point record's values and the target point entry of each.
constexpr int kPointOrder[14] = {AxX, AxY, AxZ, AxA, AxB, AxC, AxR, AxU, AxV, AxW, AxI, AxJ, AxK, AxT};

bool Has(size_t n) {
    const uint8_t* p = Nc().ReadPointer;
    return p && (!g_end || (p <= g_end && static_cast<size_t>(g_end - p) >= n));
}
bool ReadU8(uint8_t& v) {
    if (!Has(1)) return false;
    v = *Nc().ReadPointer++;
    return true;
}
bool ReadU16(uint16_t& v) {
    if (!Has(2)) return false;
    const uint8_t* p = Nc().ReadPointer;
    v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    Nc().ReadPointer += 2;
    return true;
}
bool ReadF32(float& v) {
    if (!Has(4)) return false;
    const uint8_t* p = Nc().ReadPointer;
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    std::memcpy(&v, &u, 4);
    Nc().ReadPointer += 4;
    return true;
}
// The byte at the read position (the next record's command), -1 past the end.
int PeekByte() { return Has(1) ? *Nc().ReadPointer : -1; }

bool CuttingRecord(int c) { return c == 1 || c == 2 || c == 3 || c == 11; }
bool MotionRecord(int c) { return (c >= 0 && c <= 3) || c == 9 || c == 11; }

// The stock top of a stock definition (u8 length, colour, sizes, origins): the part's Z of the
// stock's upper face. Nothing changes when the record is cut short.
void ReadStockTop(const uint8_t* payload) {
    NcMachineState& s = Nc();
    s.ReadPointer = payload;
    uint8_t length = 0;
    if (!ReadU8(length) || length < 27 || !Has(length)) return;
    s.ReadPointer += 3 + 8;  // colour, sizes X and Y
    float sizeZ = 0, originZ = 0;
    ReadF32(sizeZ);
    s.ReadPointer += 8;  // origins X and Y
    ReadF32(originZ);
    if (std::isfinite(sizeZ) && std::isfinite(originZ)) s.StockTopZ = std::max(-originZ, -sizeZ - originZ);
}

int WaitRest() { return PollUntilDone([] { return NcPollPositioning(); }); }

}  // namespace

double ZTravelTop() {
    const NcAxisState& a = Nc().axes[AxZ];
    if (!a.Present || a.Factor == 0.0 || !std::isfinite(a.Factor)) return HUGE_VAL;
    double lo = std::min(a.LowEnd, a.HighEnd);
    const double hi = std::max(a.LowEnd, a.HighEnd);
    // The framed controllers take no value below 0, whatever their travel ends say.
    if (MachineFamily() == 0) lo = std::max(lo, 0.0);
    if (hi < lo) return HUGE_VAL;
    return std::max((lo - a.Offset) / a.Factor, (hi - a.Offset) / a.Factor);
}

double CrossingHeight(float stockTopZ, double originZ, double atLeast) {
    const double safe = std::max(double(stockTopZ) + kSafeHeightAboveStock + originZ, atLeast);
    return std::min(safe, ZTravelTop());
}

namespace {
// The Z origin in force, or one set during the interruption when higher (in direct-command mode,
// where the new origin is kept): an origin set by hand never lowers the crossing under the stock
// the run started on, and one raised there is crossed over before it is validated.
double RunOriginZ() {
    const NcMachineState& s = Nc();
    const NcAxisState& z = s.axes[AxZ];
    return s.DirectMode ? std::max(double(z.Origin), double(z.NewOrigin)) : double(z.Origin);
}
}  // namespace

double RunCrossingZ(double ownZ) {
    return std::max(ownZ, CrossingHeight(Nc().StockTopZ, RunOriginZ()));
}

bool TravelClearsStockTop(float stockTopZ, double originZ) {
    return double(stockTopZ) + kLeastCrossingClearance + originZ <= ZTravelTop();
}

bool RunTravelClearsStockTop() {
    return !Nc().axes[AxZ].Present || TravelClearsStockTop(Nc().StockTopZ, RunOriginZ());
}

void RunStockTopAndTravelTop(float& stockTopZ, double& travelTopZ) {
    stockTopZ = Nc().StockTopZ;
    travelTopZ = ZTravelTop() - RunOriginZ();
}

namespace {

// The first rapid of a run, of a non-stop section, or after a resume or a tool change, that
// would end below the stock top: from wherever the tool stands, Z alone up to the safe height
// above the stock top when it stands lower, then over the point at that height, then down to
// the point at the descent feed (the program's feed in force comes back for its next cut).
// The record completes on its own targets. Outside a non-stop section
// each stage is awaited, so that a retry (the same record after an error) starts again from Z;
// inside one the stages are queued in the section in their order, none of them closing it.
int RapidOrApproach() {
    NcMachineState& s = Nc();
    auto& t = s.TargetPoint;
    const float finalZ = t[AxZ].set ? t[AxZ].value : s.axes[AxZ].Position;
    if (!s.axes[AxZ].Present || finalZ >= s.StockTopZ) return NcRapidMove();
    const float safe = static_cast<float>(CrossingHeight(s.StockTopZ, s.axes[AxZ].Origin) - s.axes[AxZ].Origin);
    const auto record = t;
    const int next = s.NextCommand;
    const auto awaitRest = [&] { return s.NonStop ? kOk : WaitRest(); };
    int rc = kOk;
    if (s.axes[AxZ].Position < safe) {
        for (auto& e : t) e.set = 0;
        t[AxZ].set = -1;
        t[AxZ].value = safe;
        s.NextCommand = 0;
        rc = NcRapidMove();
        if (rc == kOk) {
            s.axes[AxZ].Position = safe;
            rc = awaitRest();
        }
    }
    if (rc == kOk) {
        t = record;
        t[AxZ].set = -1;
        t[AxZ].value = safe;
        s.NextCommand = 1;
        rc = NcRapidMove();
        if (rc == kOk) {
            for (int i = 0; i < kMachineAxes; ++i)
                if (t[i].set) s.axes[i].Position = t[i].value;
            rc = awaitRest();
        }
    }
    s.NextCommand = next;
    if (rc == kOk) {
        for (auto& e : t) e.set = 0;
        t[AxZ].set = -1;
        t[AxZ].value = finalZ;
        const float inForce = s.ProgrammedFeed;
        SetProgrammedFeed(control::DescentFeed(s.PlungeFeed, inForce, s.cfg.machining.defaultFeed), false);
        rc = NcFeedMove();
        if (inForce > 0) SetProgrammedFeed(inForce, false);
    }
    t = record;
    t[AxZ].set = -1;
    t[AxZ].value = finalZ;
    return rc;
}

int ExecStep(const uint8_t* record) {
    NcMachineState& s = Nc();
    const uint8_t* payload = record + 1;
    switch (s.ExecState) {
    case 0: {
        s.RunInProgress = -1;
        const int queue = NcWaitQueueRoom();
        if (queue == kCallAgain) return kCallAgain;
        for (auto& t : s.TargetPoint) t.set = 0;
        s.CommandByte = record[0];
        s.ReadPointer = payload;
        s.RecordStarted = 1;
        g_endCounted = false;
        if (s.SpinUpPending && CuttingRecord(s.CommandByte)) {
            s.ExecState = 1;
            return queue == kOk ? kCallAgain : queue;
        }
        s.ExecState = 2;
        if (queue != kOk) return queue;
        return ExecStep(record);
    }
    case 1:
        if (std::difftime(std::time(nullptr), static_cast<std::time_t>(s.SpinUpStart)) <=
            s.cfg.machine.spinUpDelay)
            return kCallAgain;
        s.SpinUpPending = 0;
        s.ExecState = 2;
        return kCallAgain;
    case 2:
        switch (s.CommandByte) {
        case 0: s.ExecState = 3; break;
        case 1: s.ExecState = 4; break;
        case 2: case 3: s.ExecState = 5; break;
        case 5: s.ExecState = 7; break;
        case 6: s.ExecState = 8; break;
        case 8: s.ExecState = 9; break;
        case 9: s.ExecState = 10; break;
        case 10: s.ExecState = 11; break;
        case 11: s.ExecState = 12; break;
        case 14: s.ExecState = 13; break;
        case 15: s.ExecState = 14; break;
        case 249: s.ExecState = 16; break;
        case 250: s.ExecState = 15; break;
        case 251: s.ExecState = 17; break;
        case 101:
            ReadStockTop(payload);
            s.ExecState = 18;
            break;
        case 7:
            s.PlungeFeed = control::PlungeFeedAfter(s.PlungeFeed, control::PcbToolChange, {}, {}, {}, s.ProgrammedFeed);
            s.ExecState = 18;
            break;
        case 4: case 12: case 13: case 100: case 200: case 252: case 253: case 254:
            s.ExecState = 18;
            break;
        default: return kErrUnknownCommand;
        }
        // Only a rapid can be the first motion made as an approach; any other motion ends the wait.
        if (s.CommandByte != 0 && MotionRecord(s.CommandByte)) s.FirstMotionPending = 0;
        return kCallAgain;
    case 3:
    case 4: {
        // Every retry decodes from the payload's start, so a failed send never skews the reading.
        s.ReadPointer = payload;
        int rc = DecodePointRecord(-1);
        s.NextCommand = PeekByte();
        if (rc != kOk) return rc == 1 ? kErrBitFields : rc;
        const bool approach = s.ExecState == 3 && s.FirstMotionPending;
        const auto& t = s.TargetPoint;
        // The program's plunge, read as every family reads it (X and Y written again where they
        // stand or not): a way back into the part after an interruption goes down at its feed.
        const auto axis = [&](int i) { return PlungeAxis{t[i].set != 0, t[i].value, true, s.axes[i].Position}; };
        s.PlungeFeed = control::PlungeFeedAfter(s.PlungeFeed, s.ExecState == 4 ? control::PcbLinear : control::PcbRapid,
                                                axis(AxX), axis(AxY), axis(AxZ), s.ProgrammedFeed);
        rc = approach ? RapidOrApproach() : s.ExecState == 3 ? NcRapidMove() : NcFeedMove();
        s.RunInProgress = -1;
        if (rc != kOk) return rc;
        if (approach) s.FirstMotionPending = 0;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 5: {
        s.ReadPointer = payload;
        int rc = DecodePointRecord(-1);
        s.NextCommand = PeekByte();
        if (rc != kOk) return rc == 1 ? kErrBitFields : rc;
        s.ExecState = 6;
        [[fallthrough]];
    }
    case 6: {
        const int rc = NcArcMove(s.CommandByte == 2);
        s.RunInProgress = -1;
        if (rc != kOk) return rc;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 7: {
        s.ReadPointer = payload;
        float feed = 0;
        if (!ReadF32(feed)) return kErrCutShort;
        SetProgrammedFeed(feed, false);
        s.ExecState = 18;
        return kCallAgain;
    }
    case 8: {
        s.ReadPointer = payload;
        uint16_t speed = 0;
        if (!ReadU16(speed)) return kErrCutShort;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 9:
        s.RunInProgress = 0;
        s.ExecState = 18;
        return kCallAgain;
    case 10: {
        s.ReadPointer = payload;
        uint16_t g = 0;
        if (!ReadU16(g)) return kErrCutShort;
        int rc = DecodePointRecord(-1);
        s.NextCommand = PeekByte();
        if (rc != kOk) return rc == 1 ? kErrBitFields : rc;
        rc = NcGFunction(g);
        if (rc != kOk) return rc;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 11: {
        s.ReadPointer = payload;
        uint16_t m = 0;
        if (!ReadU16(m)) return kErrCutShort;
        int rc;
        if (m == 0)
            rc = AuxProgramDefined(0, false) ? RunAuxProgram(0, false) : kErrProgramUndefined;
        else if (m <= 49 && AuxProgramDefined(m, true))
            rc = RunAuxProgram(m, true);
        else
            rc = NcMFunction(m);
        if (rc != kOk) return rc;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 12: {
        s.ReadPointer = payload;
        uint8_t n = 0;
        if (!ReadU8(n)) return kErrCutShort;
        if (!Has(8u * n)) return kErrCutShort;
        for (int i = 0; i < 2 * n; ++i) ReadF32(g_series[i]);
        s.NextCommand = PeekByte();
        s.PointSeries = n;
        const int rc = NcPointSeries(n, g_series);
        s.RunInProgress = -1;
        if (rc != kOk) return rc;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 13: {
        const int rc = BeginNonStop();
        if (rc != kOk) return rc;
        // A section opening: its first rapid is approached from above as a run's first.
        if (s.NonStopDepth == 1) s.FirstMotionPending = -1;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 14: {
        s.ReadPointer = payload;
        s.NextCommand = PeekByte();
        if (!g_endCounted) {
            g_endCounted = true;
            g_endCloses = s.NonStopDepth == 1 && s.NonStop;
            // Programs end with an end of section that closes nothing.
            if (s.NonStopDepth > 0) --s.NonStopDepth;
        }
        if (g_endCloses) {
            s.TargetPoint[AxX].set = -1;
            s.TargetPoint[AxX].value = s.axes[AxX].Position;
            const int rc = NcFeedMove();
            s.RunInProgress = -1;
            if (rc != kOk) return rc;
        }
        s.ExecState = 18;
        return kCallAgain;
    }
    case 15: {
        int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) {
            // The spindle is never switched on a machine that did not come to rest, and a
            // machine that never does is reported.
            if (!g_spindleWait.Expired()) return kCallAgain;
            rc = kErrMoveTooLong;
        }
        g_spindleWait.Clear();
        if (rc != kOk) return rc;
        s.ReadPointer = payload;
        uint8_t state = 0;
        if (!ReadU8(state)) return kErrCutShort;
        rc = NcSetSpindle(state, false);
        if (rc != kOk) return rc;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 16:
    case 17: {
        s.ReadPointer = payload;
        float seconds = 0;
        if (s.ExecState == 16) {
            uint16_t ms = 0;
            if (!ReadU16(ms)) return kErrCutShort;
            seconds = static_cast<float>(ms * 0.001);
        } else {
            uint8_t sec = 0;
            if (!ReadU8(sec)) return kErrCutShort;
            seconds = sec;
        }
        const int rc = NcDwell(seconds);
        if (rc != kOk) return rc;
        s.ExecState = 18;
        return kCallAgain;
    }
    case 18: {
        for (int i = 0; i < kMachineAxes; ++i)
            if (s.TargetPoint[i].set) s.axes[i].Position = s.TargetPoint[i].value;
        s.CurrentCommand = s.CommandByte;
        s.DoorCheckPending = s.NonStop ? 0 : 1;
        int rc = kOk;
        if (!s.NonStop) {
            rc = NcPollPositioning();
            if (rc == kPositioningNotFinished) {
                // A machine that never comes to rest is reported, never waited for without end.
                return g_recordWait.Expired() ? kErrMoveTooLong : kWaitPositioning;
            }
            g_recordWait.Clear();
            // A failed poll keeps the record in progress: the next call polls again instead of
            // sending the record a second time.
            if (rc != kOk) return rc;
        }
        if (s.CommandByte == 8) {
            s.ExecState = 19;
            return ExecStep(record);
        }
        s.ExecState = 0;
        return rc;
    }
    case 19: {
        const int rc = NcEndProgramStep(false);
        if (rc == kOk) s.ExecState = 0;
        return rc;
    }
    default: return kCallAgain;
    }
}

int Finish(int rc) {
    NcMachineState& s = Nc();
    s.ExecutorBusy = 0;
    // A record lost on the line leaves the machine's position unknown, and the run's stop
    // must not wait for a rest the controller may never report.
    if (LosesPosition(rc)) {
        MarkNeedsHoming();
        s.FaultStopDue = -1;
    }
    if (rc == kOk) {
        s.StatusWord = (s.StatusWord & ~2) | ((s.RunInProgress & 1) << 1);
        if (FramedState().PeriodicOutput != 0) rc = NcPeriodicOutput();
    }
    return rc;
}

}  // namespace

void SetExecutorReadLimit(const uint8_t* end) { g_end = end; }

int PcbExecuteStep(const uint8_t* record, size_t available, bool reset) {
    NcMachineState& s = Nc();
    if (reset) {
        s.ExecState = 0;
        g_endCounted = false;
        g_recordWait.Clear();
        g_spindleWait.Clear();
        return Finish(kOk);
    }
    if (!record || available == 0) return kErrCutShort;
    g_end = record + available;
    s.ExecutorBusy = -1;
    const int rc = ExecStep(record);
    g_end = nullptr;
    return Finish(rc);
}

int PcbExecuteStep(const uint8_t* record, bool reset) {
    NcMachineState& s = Nc();
    if (reset) return PcbExecuteStep(record, 0, true);
    if (!record) return kErrCutShort;
    g_end = nullptr;
    s.ExecutorBusy = -1;
    return Finish(ExecStep(record));
}

int DecodePointRecord(int mode) {
    NcMachineState& s = Nc();
    uint8_t m1 = 0, m2 = 0;
    if (!ReadU8(m1)) return kErrCutShort;
    static constexpr int first[7] = {AxX, AxY, AxZ, AxA, AxB, AxC, AxR};
    static constexpr int second[7] = {AxU, AxV, AxW, AxI, AxJ, AxK, AxT};
    for (int b = 0; b < 7; ++b) s.TargetPoint[first[b]].set = (m1 >> (6 - b)) & 1 ? -1 : 0;
    if (m1 & 0x80) {
        if (!ReadU8(m2)) return kErrCutShort;
    }
    for (int b = 0; b < 7; ++b) s.TargetPoint[second[b]].set = (m2 >> (6 - b)) & 1 ? -1 : 0;
    if (m2 & 0x80) return 1;
    if (mode != -1 && mode != 0 && mode != 1) return kErrSoftware;
    if (mode == 1) return kOk;
    for (int idx : kPointOrder) {
        if (!s.TargetPoint[idx].set) continue;
        float v = 0;
        if (!ReadF32(v)) return kErrCutShort;
        (mode == -1 ? s.TargetPoint[idx].value : s.TargetPoint[idx].value2) = v;
    }
    const int ceiling = s.cfg.options.zCeiling;
    if (mode == -1 && ceiling > 0 && s.TargetPoint[AxZ].set && s.TargetPoint[AxZ].value > 0.0f)
        s.TargetPoint[AxZ].value = static_cast<float>(ceiling);
    return kOk;
}

int ArcCenterFromRadius(double x1, double y1, double x2, double y2, double radius, bool clockwise, float& cx,
                        float& cy, int* halfChord) {
    const double dx = x2 - x1, dy = y2 - y1;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (halfChord) *halfChord = 0;
    if (CompareWithin(radius, d * 0.5, 7) <= 0 || d == 0) {
        cx = static_cast<float>((x1 + x2) * 0.5);
        cy = static_cast<float>((y1 + y2) * 0.5);
        if (halfChord) *halfChord = 1;
        return kOk;
    }
    const double h = std::sqrt(radius * radius - d * d * 0.25);
    const double sgn = clockwise ? 1.0 : -1.0;
    cx = static_cast<float>((x1 + x2) * 0.5 + sgn * h * dy / d);
    cy = static_cast<float>((y1 + y2) * 0.5 - sgn * h * dx / d);
    return kOk;
}

int ArcCenterCorrect(double x1, double y1, double x2, double y2, float& cx, float& cy, bool clockwise) {
    const double d1 = std::hypot(cx - x1, cy - y1);
    const double d2 = std::hypot(cx - x2, cy - y2);
    if (std::fabs(d2 - d1) <= 0.001) return kOk;
    float nx = 0, ny = 0;
    ArcCenterFromRadius(x1, y1, x2, y2, (d1 + d2) * 0.5, clockwise, nx, ny);
    const double sideOld = (cy - y1) * (x2 - x1) - (cx - x1) * (y2 - y1);
    const double sideNew = (ny - y1) * (x2 - x1) - (nx - x1) * (y2 - y1);
    if ((sideOld > 0 && sideNew < 0) || (sideOld < 0 && sideNew > 0))
        ArcCenterFromRadius(x1, y1, x2, y2, (d1 + d2) * 0.5, !clockwise, nx, ny);
    cx = nx;
    cy = ny;
    return kOk;
}

int BeginNonStop() {
    NcMachineState& s = Nc();
    ++s.NonStopDepth;
    if (s.NonStopDepth == 1 && !s.NonStop) {
        const int rc = NcBeginNonStop();
        if (rc != kOk) {
            // Not entered: a retry must find the depth as it was.
            --s.NonStopDepth;
            return rc;
        }
        s.NonStop = -1;
    }
    return kOk;
}

int EndNonStop() {
    if (Nc().NonStopDepth > 0) --Nc().NonStopDepth;
    return kOk;
}

namespace {

// Calls `visit(record, axis, value)` for every X, Y and Z value a program reaches, in the order
// the run reaches them: targets (the Z ceiling applied), and the extreme points of every arc
// over its sweep. Stops at the first visit that answers non-zero and gives it back.
template <class Visit>
int WalkProgramReach(const uint8_t* program, size_t size, TravelFault& fault, Visit&& visitAny,
                     bool olderControllers = true, size_t firstRecord = 0) {
    const NcMachineState& s = Nc();
    fault = TravelFault{};
    control::PcbReader reader(program, size);
    const int ceiling = olderControllers ? s.cfg.options.zCeiling : 0;
    // Where the tool stands, once the program said so: an arc starts there.
    double pos[3] = {0, 0, 0};
    bool known[3] = {false, false, false};
    auto zValue = [&](float value) {
        return ceiling > 0 && value > 0.0f ? static_cast<float>(ceiling) : value;
    };
    // Records before `firstRecord` only move the tool.
    size_t current = 0;
    auto visit = [&](size_t index, int axis, float value) {
        return current < firstRecord ? kOk : visitAny(index, axis, value);
    };
    for (size_t index = 0; !reader.AtEnd(); ++index) {
        current = index;
        control::PcbRecord rec;
        if (const int rc = reader.Next(rec); rc != kOk) {
            fault.record = index;
            return rc;
        }
        if (firstRecord > 0 && index == firstRecord) {
            // Where the run goes back to before it goes on.
            for (int a = AxX; a <= AxZ; ++a)
                if (known[a])
                    if (const int rc = visit(index, a, static_cast<float>(pos[a])); rc != kOk) return rc;
        }
        const auto& p = rec.point;
        switch (rec.type) {
        case control::PcbArcCw:
        case control::PcbArcCcw: {
            const bool cw = rec.type == control::PcbArcCw;
            const bool hasX = p.Has(control::PcbX), hasY = p.Has(control::PcbY);
            const double xs = pos[0], ys = pos[1];
            const double xe = hasX ? p.Value(control::PcbX) : xs, ye = hasY ? p.Value(control::PcbY) : ys;
            const bool startKnown = known[0] && known[1];
            bool centred = false;
            float cx = 0, cy = 0;
            if (p.Has(control::PcbR)) {
                if (startKnown) {
                    ArcCenterFromRadius(xs, ys, xe, ye, p.Value(control::PcbR), cw, cx, cy);
                    centred = true;
                }
            } else if (p.Has(control::PcbI) && p.Has(control::PcbJ)) {
                cx = p.Value(control::PcbI);
                cy = p.Value(control::PcbJ);
                if (startKnown) ArcCenterCorrect(xs, ys, xe, ye, cx, cy, cw);
                centred = true;
            }
            if (centred) {
                // The whole circle when the start is not known, when the arc closes on itself,
                // or when a helix runs whole turns before its partial arc.
                const double rEnd = std::hypot(xe - cx, ye - cy);
                const double radius = startKnown ? std::max(std::hypot(xs - cx, ys - cy), rEnd) : rEnd;
                bool whole = !startKnown || (static_cast<float>(xe) == static_cast<float>(xs) &&
                                             static_cast<float>(ye) == static_cast<float>(ys));
                double sweep = 0;
                if (!whole && ArcSweep(cw, xs, ys, xe, ye, cx, cy, sweep) != kOk) sweep = -1;
                if (!whole && sweep >= 0 && p.Has(control::PcbZ) && known[2]) {
                    const double zTravel = zValue(p.Value(control::PcbZ)) - pos[2];
                    whole = PlanHelixTurns(zTravel, p.Has(control::PcbK), p.Value(control::PcbK), sweep, false).turns > 0;
                }
                // Each axis direction about the centre that the sweep passes: +X, +Y, -X, -Y.
                const double as = std::atan2(ys - cy, xs - cx);
                for (int q = 0; q < 4 && (whole || sweep >= 0); ++q) {
                    const double theta = q * M_PI / 2;
                    double from = cw ? as - theta : theta - as;
                    from = std::fmod(from, 2 * M_PI);
                    if (from < 0) from += 2 * M_PI;
                    if (!whole && from > sweep) continue;
                    const int axis = q % 2 == 0 ? AxX : AxY;
                    const double value = (q % 2 == 0 ? cx : cy) + (q < 2 ? radius : -radius);
                    if (const int rc = visit(index, axis, static_cast<float>(value)); rc != kOk) return rc;
                }
            }
        }
            [[fallthrough]];
        case control::PcbRapid:
        case control::PcbLinear:
        case control::PcbGFunction:
            if (rec.type == control::PcbGFunction && !olderControllers) break;
            for (int a = AxX; a <= AxZ; ++a) {
                const auto axis = static_cast<control::PcbAxis>(control::PcbX + a);
                if (!p.Has(axis)) continue;
                const float value = a == AxZ ? zValue(p.Value(axis)) : p.Value(axis);
                if (const int rc = visit(index, a, value); rc != kOk) return rc;
                if (rec.type != control::PcbGFunction) {
                    pos[a] = value;
                    known[a] = true;
                }
            }
            break;
        case control::PcbPointSeries:
            for (const auto& [x, y] : rec.series) {
                if (const int rc = visit(index, AxX, x); rc != kOk) return rc;
                if (const int rc = visit(index, AxY, y); rc != kOk) return rc;
                pos[0] = x;
                pos[1] = y;
                known[0] = known[1] = true;
            }
            break;
        default: break;
        }
        if (rec.type == control::PcbEnd) break;
    }
    return kOk;
}

}  // namespace

bool WithinProgramTravel(int axis, float value) {
    const NcMachineState& s = Nc();
    if (axis < AxX || axis > AxZ || !s.axes[axis].Present) return true;
    // The run starts on the configured part origin (moved to the copy it cuts), whatever the
    // origin in force now.
    const double shift = s.cfg.machining.axes[axis].partOrigin + s.axes[axis].CopyOffset - s.axes[axis].Origin;
    double nc = 0;
    return CheckTravel(axis, value + shift, nc, false) == kOk;
}

bool WithinTravelNow(int axis, float value) {
    const NcMachineState& s = Nc();
    if (axis < AxX || axis > AxZ || !s.axes[axis].Present) return true;
    // An origin set during the interruption and not taken yet is the one the run goes on with.
    const NcAxisState& a = s.axes[axis];
    const double shift = s.DirectMode ? a.NewOrigin - a.Origin : 0.0;
    double nc = 0;
    return CheckTravel(axis, value + shift, nc, false) == kOk;
}

namespace {

int CheckTravelWith(const uint8_t* program, size_t size, TravelFault& fault, float shiftX, float shiftY,
                    const std::function<bool(int, float)>& within, bool olderControllers,
                    size_t firstRecord = 0) {
    return WalkProgramReach(
        program, size, fault,
        [&](size_t index, int axis, float value) {
            const float shift = axis == AxX ? shiftX : axis == AxY ? shiftY : 0.0f;
            if (within(axis, value + shift)) return kOk;
            fault.record = index;
            fault.axis = axis;
            fault.value = value;
            return kErrBeyondTravel;
        },
        olderControllers, firstRecord);
}

int TravelReachWith(const uint8_t* program, size_t size, ProgramReach& reach, TravelFault& fault,
                    bool olderControllers) {
    reach = ProgramReach{};
    return WalkProgramReach(
        program, size, fault,
        [&](size_t, int axis, float value) {
            if (!reach.named[axis]) {
                reach.named[axis] = true;
                reach.low[axis] = reach.high[axis] = value;
            } else {
                reach.low[axis] = std::min(reach.low[axis], value);
                reach.high[axis] = std::max(reach.high[axis], value);
            }
            return kOk;
        },
        olderControllers);
}

}  // namespace

int CheckProgramTravel(const uint8_t* program, size_t size, TravelFault& fault, float shiftX, float shiftY) {
    return CheckTravelWith(program, size, fault, shiftX, shiftY, WithinProgramTravel, true);
}

int CheckProgramRestTravel(const uint8_t* program, size_t size, size_t firstRecord, TravelFault& fault, float shiftX,
                           float shiftY, const std::function<bool(int, float)>& within, bool olderControllers) {
    return CheckTravelWith(program, size, fault, shiftX, shiftY, within, olderControllers, firstRecord);
}

int ProgramTravelReach(const uint8_t* program, size_t size, ProgramReach& reach, TravelFault& fault) {
    return TravelReachWith(program, size, reach, fault, true);
}

int CheckBoardProgramTravel(const uint8_t* program, size_t size, TravelFault& fault, float shiftX, float shiftY,
                            const std::function<bool(int, float)>& within) {
    return CheckTravelWith(program, size, fault, shiftX, shiftY, within, false);
}

int BoardProgramTravelReach(const uint8_t* program, size_t size, ProgramReach& reach, TravelFault& fault) {
    return TravelReachWith(program, size, reach, fault, false);
}

}  // namespace control::pilot
