/*
 * Turns part-relative millimetres into controller values with one linear scale per axis, (value +
 * Origin) * Factor + Offset, and holds the feed and number helpers that go with it. Axis and feed
 * state lives in the shared record returned by Nc(). The scales must be computed first: homing
 * refuses an axis whose Factor is zero, and checked targets are refused until homing has cleared
 * NotHomed. Accepted targets leave through Ops().
 */
#include "control/core/Kirv_Pilot/AxisUnits.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"

namespace control::pilot {

namespace {
bool Driven(int i) {
    const NcMachineState& s = Nc();
    return s.axes[i].Present && !(s.cfg.machine.axes[i].flags & control::kAxisNotDriven);
}
}  // namespace

// The upper limit maps to one travel end and the lower limit to the other; the home-negative flag
// swaps the ends. With ends 0 and 30000 and limits 300 and 0, Factor is 100 and Offset 0; with the
// flag they become -100 and 30000. Axes that are absent or not driven keep their earlier scale.
int ComputeAxisScales() {
    NcMachineState& s = Nc();
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!Driven(i)) continue;
        NcAxisState& ax = s.axes[i];
        const auto& mc = s.cfg.machine.axes[i];
        const double c1 = ax.TravelEndA, c2 = ax.TravelEndB;
        const bool reversed = mc.flags & control::kAxisHomeNegative;
        const double a = reversed ? c1 : c2;
        const double b = reversed ? c2 : c1;
        ax.LowEnd = ax.TravelEndA;
        ax.HighEnd = ax.TravelEndB;
        const double m1 = mc.upperLimit, m2 = mc.lowerLimit;
        // Equal travel ends give no scale: the axis then reports "travel not defined" at homing
        // instead of carrying an infinite factor.
        ax.Factor = m1 != m2 ? (a - b) / (m1 - m2) : 0.0;
        ax.Offset = a - m1 * ax.Factor;
    }
    return kOk;
}

int CheckTravel(int axis, double value, double& ncValue, bool homed) {
    NcMachineState& s = Nc();
    if (axis < 0 || axis >= kMachineAxes) return kErrUnknownAxis;
    const NcAxisState& ax = s.axes[axis];
    double v = (value + ax.Origin) * ax.Factor + ax.Offset;
    // Stored before the tests, so a refused target leaves its unclamped value here; look at the
    // return code first.
    ncValue = v;
    if (homed && ax.NotHomed) return kErrInternal;
    if (!std::isfinite(v)) return kErrBeyondTravel;
    if (MachineFamily() == 0 && v < 0) {
        if (s.RackOperationMoving) return kOk;
        if (v < -0.1) return kErrBeyondTravel;
        ncValue = 0.0;
        return kOk;
    }
    const double lo = std::min(ax.LowEnd, ax.HighEnd), hi = std::max(ax.LowEnd, ax.HighEnd);
    // A tenth of a millimetre in controller units: with Factor 100 it is 10, so against a high end
    // of 30000 a value of 30009 becomes 30000 and 30010 is refused.
    const double margin = 0.1 * std::fabs(ax.Factor);
    if (v < lo) {
        if (lo - v >= margin) return kErrBeyondTravel;
        v = lo;
    } else if (v > hi) {
        if (v - hi >= margin) return kErrBeyondTravel;
        v = hi;
    }
    ncValue = v;
    return kOk;
}

int AxisTargetToNc(int axis, bool relative, bool sendValue, bool checkTravel, double value) {
    NcMachineState& s = Nc();
    if (axis < 0 || axis >= kMachineAxes) return kErrUnknownAxis;
    const char letter = kAxisLetters[axis];
    if (!sendValue) return Ops().SendAxisValue(letter, 0.0, false);
    const NcAxisState& ax = s.axes[axis];
    // A distance takes the scale alone, since Origin and Offset cancel between two positions. With
    // Factor 100, Origin 50 and Offset 0, target 10 gives 6000 and distance 10 gives 1000.
    double v = relative ? value * ax.Factor : (value + ax.Origin) * ax.Factor + ax.Offset;
    if (!checkTravel) return Ops().SendAxisValue(letter, v, true);
    if (ax.NotHomed) return kErrInternal;
    if (relative) return Ops().SendAxisValue(letter, v, true);
    const int rc = CheckTravel(axis, value, v);
    if (rc != kOk) return rc;
    return Ops().SendAxisValue(letter, v, true);
}

int SendTargetAxes(bool sendValues, bool secondValue) {
    NcMachineState& s = Nc();
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!s.TargetPoint[i].set || !s.axes[i].Present) continue;
        const double v = secondValue ? s.TargetPoint[i].value2 : s.TargetPoint[i].value;
        int rc = AxisTargetToNc(i, false, sendValues, true, v);
        // The axes before the refused one have already been handed to the driver.
        if (rc != kOk) return rc;
    }
    return kOk;
}

int HomeAxis(char letter) {
    NcMachineState& s = Nc();
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    int i = 0;
    int rc = AxisIndexFromLetter(up, i);
    if (rc != kOk || i >= kMachineAxes) return kErrUnknownAxis;
    rc = Ops().HomeAxis(up);
    if (rc != kOk) return rc;  // the axis stays marked as needing homing
    NcAxisState& ax = s.axes[i];
    if (ax.Factor == 0.0) return kErrTravelUndefined;
    // With the flag set, home is where the controller value is 0, so the scale is solved for it:
    // Offset 30000 and Factor -100 give 300 mm.
    const double machine = (s.cfg.machine.axes[i].flags & control::kAxisHomeNegative) ? -ax.Offset / ax.Factor : 0.0;
    ax.Position = static_cast<float>(machine - ax.Origin);
    ax.NotHomed = 0;
    return kOk;
}

// An unset unit (0) is stored as 2, so the first use changes the settings. 1200 mm/min gives about
// 20 in unit 1 and 1.2 in unit 3.
double ConvertSpeedToUnit(double v) {
    int32_t& unit = Nc().cfg.options.speedUnit;
    if (unit == 0) {
        unit = 2;
        return v;
    }
    switch (unit) {
    case 1: return v * static_cast<double>(1.0f / 60.0f);
    case 2: return v;
    case 3: return v * 0.001;
    default: return 0.0;
    }
}

std::string GetSpeedUnitText() {
    int32_t& unit = Nc().cfg.options.speedUnit;
    if (unit == 0) unit = 2;
    switch (unit) {
    case 1: return "mm/s";
    case 2: return "mm/min";
    case 3: return "m/min";
    default: return "/";
    }
}

int AppendNumberText(std::string& text, double value, int decimals) {
    if (decimals < 0 || decimals > 9 || !std::isfinite(value)) return kErrBadNumber;
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) return kErrBadNumber;
    std::string t(buf, static_cast<size_t>(n));
    // The C locale may print a decimal comma, which the stripping below would not recognise.
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.find('.') != std::string::npos) {
        while (!t.empty() && t.back() == '0') t.pop_back();
        if (!t.empty() && t.back() == '.') t.pop_back();
    }
    // For example, -0.004 with two decimals prints as -0.00 and is stripped to -0.
    if (t == "-0") t = "0";
    text += t;
    return kOk;
}

double NcAcceleration() {
    NcMachineState& s = Nc();
    if (MachineFamily() != 0) return 0.0;
    double acc = 1e10;
    for (int i : {AxX, AxY}) {
        if (!s.axes[i].Present) continue;
        const NcAxisParams& p = s.cfg.framedAxes[i];
        if (p.denominator == 0) continue;
        // Widened to double before multiplying, so the product cannot overflow 32 bits; the lower
        // of X and Y wins.
        acc = std::min(acc, (static_cast<double>(p.acceleration) * p.numerator) / (static_cast<double>(p.denominator) * 1000.0));
    }
    return acc;
}

double ArcFeedLimit(double radius) {
    if (MachineFamily() != 0) return 0.0;
    // Centripetal rule v = sqrt(r * a) in metres and seconds: radius 10 mm and acceleration 1 give
    // 0.1 m/s, or 6000 mm/min.
    const double a = radius * 0.001 * NcAcceleration();
    return a > 0 ? std::sqrt(a) * 60000.0 : 0.0;
}

int LimitFeedForArc(double radius) {
    NcMachineState& s = Nc();
    // Saved before the feed is lowered. A second call without RestoreFeedAfterArc in between would
    // save the lowered feed and lose the programmed one.
    s.FeedBeforeArc = s.ProgrammedFeed;
    if (MachineFamily() == 0) {
        const float v = static_cast<float>(std::min({ArcFeedLimit(radius), static_cast<double>(s.ProgrammedFeed),
                                                     static_cast<double>(s.MaxFeed)}));
        if (v > 0 && v != s.ProgrammedFeed) {
            s.ProgrammedFeed = v;
            s.FeedChanged = -1;
        }
    }
    return kOk;
}

int RestoreFeedAfterArc() {
    NcMachineState& s = Nc();
    const float v = std::min(s.FeedBeforeArc, s.MaxFeed);
    if (v > 0 && v != s.ProgrammedFeed) {
        s.ProgrammedFeed = v;
        s.FeedChanged = -1;
    }
    return kOk;
}

int ReplaceExtension(std::string& destination, const std::string& source, const std::string& extension) {
    destination = source;
    if (std::all_of(source.begin(), source.end(), [](char c) { return c == ' '; })) return 0;
    const size_t slash = destination.find_last_of("\\/");
    const size_t dot = destination.rfind('.');
    // A dot counts only after the last separator: dir.v2/part with .nc becomes dir.v2/part.nc, not
    // dir.nc.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) destination.resize(dot);
    destination += extension;
    return -1;
}

}  // namespace control::pilot
