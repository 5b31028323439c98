// Inputs, outputs, periodic output, feed override, panel keys, hand-wheel and controller
// parameters of the framed-ASCII controllers.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/ParameterFiles.h"
#include "platform/profile/Profile.h"

namespace control::pilot {

namespace {

constexpr int kErrDecimals = 100;
constexpr int kErrIoNumber = 103;
constexpr int kErrConfigScale = 237;
constexpr int kErrLinkSettings = 309;
constexpr int32_t kHandwheelFlag = 1 << 2;
constexpr int32_t kPanelFlag = 1 << 3;

// These two results mean the exchange itself went wrong, so the same question may be asked again.
// Any other code ends the caller's loop at once.
bool Retry(int rc) { return rc == kErrBadReply || rc == kErrTimeout; }

// Passes wait = false, but FramedCnSend still waits for the acknowledgement unless the executor is
// busy. During a run, a refusal therefore shows up only when the next frame is sent.
int SendText(const std::string& text) { return FramedCnSend(text, true, false); }

void Sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The travel ends carry as many zeros as the axis has decimals, except on the firmware that
// takes them in whole controller units.
std::string TravelText(const NcAxisParams& p, int32_t value) {
    const int model = MachineModelIndex();
    std::string t = std::to_string(value);
    // With 2 decimals 310 becomes "31000" and -1 becomes "-100"; model 2 below firmware 9.01 gets
    // "310". The clamp matters because a negative count cast to size_t would ask for a huge
    // string, and NcSetTravelOverrun calls this without checking the decimals.
    if (model == 0 || model == 1 || model == 3 || (model == 2 && FramedState().FirmwareVersion >= 9.01f))
        t.append(static_cast<size_t>(std::clamp(p.decimals, 0, 4)), '0');
    return t;
}

// Input first + i lands in bit i: with first = 9, active inputs 9 and 11 give 5. Reading starts at
// the highest number, so a group running past input 64 is refused before any query goes out. After
// an error, value holds only the bits read so far.
int ReadInputGroup(int first, int count, int& value) {
    value = 0;
    for (int i = count - 1; i >= 0; --i) {
        int active = 0;
        int rc = FramedCnReadInput(first + i, active);
        if (rc != kOk) return rc;
        if (active) value |= 1 << i;
    }
    return kOk;
}

// Bit i drives output first + i, so value 5 sets the first and third outputs and resets the
// others. Each output is its own queued "R/" text and counts as one motion command. An error stops
// the loop, with the outputs before it already commanded.
int WriteOutputGroup(int first, int count, int value) {
    for (int i = 0; i < count; ++i) {
        int rc = FramedCnWriteOutput(first + i, (value >> i) & 1, false);
        if (rc != kOk) return rc;
    }
    return kOk;
}

}  // namespace

// Asks "LE" plus the number, and takes "E" as active and "A" as inactive. The number is checked
// before the link, so a wrong one is an error even without a controller, while a valid one then
// reads as inactive with result 0.
int FramedCnReadInput(int number, int& active) {
    NcMachineState& s = Nc();
    active = 0;
    if (number < 1 || number > kFramedLastIo) return kErrIoNumber;
    if (!FramedLinkLive()) return kOk;
    const std::string command = "LE" + std::to_string(number);
    int tries = 0, unexpected = 0;
    for (;;) {
        std::string reply;
        int rc = FramedCnSend(command, true, true);
        if (rc == kOk) rc = ReceptionComm1(reply, 20, s.timings.replyWait);
        if (rc == kOk) {
            active = !reply.empty() && reply[0] == 'E';
            if (reply == "E" || reply == "A") return kOk;
            // Anything else is asked again, a bounded number of times.
            active = 0;
            // Unknown replies and lost replies have separate counters: UnexpectedReplyLimit bounds
            // the first, and the fourth lost or damaged exchange ends the second. Neither counter
            // is reset by the other, so the loop always ends.
            if (++unexpected >= FramedState().UnexpectedReplyLimit) return kErrBadReply;
            continue;
        }
        if (Retry(rc) && ++tries < 4) continue;
        return rc;
    }
}

int FramedCnReadInput8(int first, int& value) { return ReadInputGroup(first, 8, value); }
int FramedCnReadInput16(int first, int& value) { return ReadInputGroup(first, 16, value); }

int FramedCnWriteOutput(int number, int value, bool immediate) {
    if (number < 1 || number > kFramedLastIo) return kErrIoNumber;
    // "B/" acts at once, while "R/" takes its turn in the motion queue and so stays in step with
    // the moves around it. Queued output 12 switched on is "R/SA12".
    std::string text = immediate ? "B/" : "R/";
    text += value ? "SA" : "RA";
    text += std::to_string(number);
    return SendText(text);
}

int FramedCnWriteOutput8(int first, int value) { return WriteOutputGroup(first, 8, value); }
int FramedCnWriteOutput16(int first, int value) { return WriteOutputGroup(first, 16, value); }

// A two-state timer advanced by repeated calls, each switching at most once. The output goes on
// only during a feed move and after the off time; it goes off when the on time has passed or the
// feed move has ended.
int FramedCnPeriodicOutput() {
    FramedDriverState& f = FramedState();
    // The output and its times come from the machine configuration, read at every call.
    const auto& ext = Nc().cfg.machine.extension;
    f.PeriodicOutput = ext.ints[5];
    // The times are floats stored in integer slots, so their bits are reinterpreted; a numeric
    // conversion would give meaningless values.
    const float onSeconds = std::bit_cast<float>(ext.ints[3]);
    const float offSeconds = std::bit_cast<float>(ext.ints[4]);
    auto ms = [](float seconds) {
        const double v = static_cast<double>(seconds) * 1000.0;
        // Converting a NaN or an out-of-range double to int is undefined, so such times become 0
        // or are limited first. 0.5 s gives 500 ms.
        return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1e9, 1e9)) : 0;
    };
    f.PeriodicOnMs = ms(onSeconds);
    f.PeriodicOffMs = ms(offSeconds);
    const double now = FramedNow();
    const double sinceMs = (now - f.PeriodicLastSwitch) * 1000.0;
    const bool cutting = Dispatch().InFeedMove != 0;
    bool on;
    if (!f.PeriodicOutputOn) {
        // The off time also runs between cuts, so after a long pause the output comes on at the
        // first call within a feed move.
        if (!(cutting && sinceMs > f.PeriodicOffMs)) return kOk;
        on = true;
    } else {
        if (cutting && sinceMs <= f.PeriodicOnMs) return kOk;
        on = false;
    }
    if (f.PeriodicOutput != 0) {
        // A negative number inverts the level: for -7, switching on gives 1 ^ 1 = 0 and sends
        // "R/RA7".
        const int value = (on ? 1 : 0) ^ (f.PeriodicOutput < 0 ? 1 : 0);
        int rc = FramedCnWriteOutput(std::abs(f.PeriodicOutput), value, false);
        if (rc != kOk) return rc;
    }
    // State and time are recorded only after the write succeeded, so a failed switch is tried
    // again at the next call.
    f.PeriodicOutputOn = on ? -1 : 0;
    f.PeriodicLastSwitch = now;
    return kOk;
}

int FramedCnSendOverride(int& sent) {
    NcMachineState& s = Nc();
    // The 0.1 absorbs rounding before the floor: an override held as 1.1499999 gives 115, not 114.
    // While the feed is held, 100 is sent whatever the override.
    const long percent = s.FeedHold ? 100 : static_cast<long>(std::floor(s.FeedOverride * 100.0 + 0.1));
    // Waits for the acknowledgement also during a run: the caller records the override as set
    // only when this answers 0.
    int rc = FramedCnSend("PO" + std::to_string(percent), true, true);
    sent = rc == kOk ? -1 : 0;
    return rc;
}

int FramedCnHasHandwheel(int& flag) {
    flag = (Nc().cfg.framed.flags & kHandwheelFlag) ? 1 : 0;
    return kOk;
}

int FramedCnHasPanel(int& flag) {
    flag = (Nc().cfg.framed.flags & kPanelFlag) ? 1 : 0;
    return kOk;
}

// On a read error the failing key is 0 and the keys after it are left untouched, so callers should
// initialise all four.
int FramedCnReadPanelKeys(int& k1, int& k2, int& k3, int& k4) {
    int* keys[4] = {&k1, &k2, &k3, &k4};
    for (int i = 0; i < 4; ++i) {
        *keys[i] = 0;
        const int n = Nc().cfg.framed.panelKeyInputs[i];
        if (n == 0) continue;  // key not wired
        int active = 0;
        int rc = FramedCnReadInput(n, active);
        if (rc != kOk) return rc;
        *keys[i] = active ? 1 : 0;
    }
    return kOk;
}

// Nothing is remembered between calls, so a key combination that stays pressed changes the
// override by 0.05 at every call. Keys 1 and 2 without 3 and 4 raise it while it is below 4.0;
// keys 2 and 4 without 1 and 3 lower it while it is above 0.2. Other combinations change nothing.
int FramedCnPanelFeedKeys() {
    NcMachineState& s = Nc();
    const auto& p = s.cfg.framed;
    if (!(p.flags & kPanelFlag)) return kOk;
    if (std::all_of(p.panelKeyInputs.begin(), p.panelKeyInputs.end(), [](int32_t n) { return n == 0; })) return kOk;
    int k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    int rc = FramedCnReadPanelKeys(k1, k2, k3, k4);
    if (rc != kOk) return rc;
    const float o = s.FeedOverride;
    float next = o;
    if (!k4) {
        if (k1 && k2 && !k3 && o < 4.0f) next = o + 0.05f;
    } else if (!k1 && k2 && !k3 && o > 0.2f) {
        next = o - 0.05f;
    }
    return next != o ? NcSetFeedOverride(next) : kOk;
}

int FramedCnUpdateHandwheel(int& reset) {
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    if (reset) {
        // Real axes start at 1, so axis 0 never matches the comparison below and the whole setting
        // is sent again.
        f.HandwheelAxis = 0;
        f.HandwheelCount = 0;
        reset = 0;
    }
    int axis = 1, active = 0;
    if (FramedCnReadInput(11, active) == kOk && active) axis = 2;
    // Input 10 is looked at last and wins over input 11; with neither active, axis 1 is used. A
    // failed read here counts as inactive, whereas the reads further down return their error.
    if (FramedCnReadInput(10, active) == kOk && active) axis = 3;
    const auto& mc = s.cfg.machine.axes[axis - 1];
    const double per = 4.0 * mc.iselDrive1;
    // Drive values 5 and 8000 give 8000 / 20 = 400; input 8 reduces that to 40, input 9 to 4.
    // Fractions are cut off, and a zero divisor gives count 0.
    double c = per != 0 ? mc.iselDrive2 / per : 0.0;
    int count = std::isfinite(c) ? static_cast<int>(std::clamp(c, -1e9, 1e9)) : 0;
    int rc = FramedCnReadInput(7, active);
    if (rc != kOk) return rc;
    rc = FramedCnReadInput(8, active);
    if (rc != kOk) return rc;
    if (active) count = static_cast<int>(count * 0.1);
    rc = FramedCnReadInput(9, active);
    if (rc != kOk) return rc;
    if (active) count = static_cast<int>(count * 0.01);
    if (axis == f.HandwheelAxis && count == f.HandwheelCount) return kOk;

    const std::string a = std::to_string(axis);
    // The previous setting is cleared on all three axes before the new one is built. For axis 2
    // and count 40 the texts are then "PDC12,40", "PDC242," with the reply to "LIA", and
    // "PDC232,4"; the order matters because the third needs that reply.
    rc = FramedCnEndHandwheel();
    if (rc == kOk) rc = SendText("PDC1" + a + "," + std::to_string(count));
    std::string lia;
    if (rc == kOk) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            rc = FramedCnSend("LIA", true, false);
            if (rc == kOk) rc = ReceptionComm1(lia, 10, s.timings.replyWait);
            if (!Retry(rc)) break;
        }
    }
    if (rc == kOk) rc = SendText("PDC24" + a + "," + lia);
    if (rc == kOk) rc = SendText("PDC23" + a + ",4");
    if (rc != kOk) return rc;
    // Recorded once the controller has the whole setting; a failure is set up again next time.
    f.HandwheelAxis = axis;
    f.HandwheelCount = count;
    return kOk;
}

// After clearing the three axes, the position of each present axis is read back, so the shared
// state matches where the axes now stand.
int FramedCnEndHandwheel() {
    NcMachineState& s = Nc();
    for (const char* t : {"PDC231,0", "PDC232,0", "PDC233,0"}) {
        int rc = SendText(t);
        if (rc != kOk) return rc;
    }
    for (int i = AxX; i <= AxZ; ++i) {
        if (!s.axes[i].Present) continue;
        const char letters[2] = {kAxisLetters[i], 0};
        float pos = 0, rel = 0;
        int rc = NcReadPosition(letters, pos, &rel);
        if (rc != kOk) return rc;
        s.axes[i].Position = rel;
    }
    return kOk;
}

int FramedCnAppendAxisWord(const char* letters, double value, bool withValue, std::string& commandText) {
    if (letters) commandText += letters;
    if (!withValue) return kOk;
    return AppendNumberText(commandText, value, MachineModelIndex() < 2 ? 4 : 2);
}

int FramedCnAxisResolution(int axis, double& resolution) {
    if (axis < 0 || axis >= kMachineAxes) return kErrUnknownAxis;
    const int d = Nc().cfg.framedAxes[axis].decimals;
    if (d < 0 || d > 4) return kErrDecimals;
    resolution = std::pow(10.0, -d);
    return kOk;
}

// Fills only the configuration in memory; the controller sees these values once
// FramedCnSendParameters runs. Inactive axes get a full record too.
int FramedCnDefaultParameters() {
    NcMachineState& s = Nc();
    s.cfg.framed = FramedCnParams{};
    const char name[] = "QVA4 type 1";
    std::memcpy(s.cfg.framed.name.data(), name, sizeof name);
    s.cfg.framed.flags = kPanelFlag;
    s.cfg.framed.handwheelInputs = {5, 7, 8};
    s.cfg.framed.panelKeyInputs = {5, 7, 8, 4};
    s.cfg.framed.fullTurnStep = 0.2f;
    const int32_t upper[kMachineAxes] = {310, 250, 90, 100, 100, 100, 100, 100, 100};
    for (int i = 0; i < kMachineAxes; ++i) {
        NcAxisParams p{};
        p.active = i <= AxZ ? -1 : 0;
        p.decimals = 2;
        p.numerator = 5;
        p.denominator = 400;
        p.paramD = 10000;
        p.acceleration = 20000;
        p.paramF = 1.3f;
        p.paramG = 0;
        p.upperTravel = upper[i];
        p.lowerTravel = -1;
        p.speed1 = 4000;
        p.speed2 = -1336;
        p.paramL = 1000;
        p.paramM = 1;
        p.paramN = 50;
        s.cfg.framedAxes[i] = p;
    }
    return kOk;
}

int FramedCnParamsFromConfig() {
    NcMachineState& s = Nc();
    const auto& m = s.cfg.machine;
    if (m.framedLink != 3 || m.parity != 0 || m.dataBits != 1 || m.stopBits != 2) return kErrLinkSettings;
    for (int i = 0; i < kMachineAxes; ++i) {
        NcAxisParams& p = s.cfg.framedAxes[i];
        if (!p.active) continue;
        const auto& a = m.axes[i];
        const int numerator = static_cast<int>(a.iselDrive1);
        // The casts drop fractions, so a value such as 0.5 becomes 0 and is refused here; this
        // also protects the divisions by denominator and k below. Axes handled before the error
        // keep their new values.
        const int denominator = static_cast<int>(a.iselDrive2);
        if (numerator == 0 || denominator == 0) return kErrConfigScale;
        int o = static_cast<int>((a.flags >> 3) & 3u);
        // Reads the two bits as a signed number: 0, 1, 2, 3 become 0, 1, -2, -1.
        if (o >= 2) o -= 4;
        p.direction = o;
        p.configFlag = (a.flags & 0x20u) ? -1 : 0;
        p.upperTravel = static_cast<int32_t>(a.upperLimit);
        p.lowerTravel = static_cast<int32_t>(a.lowerLimit);
        p.numerator = numerator;
        p.denominator = denominator;
        // With 5 and 400, k is 0.75, so a panel speed of 3000 becomes 4000 and an iselDrive3 of
        // 1002 becomes -1336.
        const double k = static_cast<double>(numerator) / denominator * 60.0;
        p.speed1 = static_cast<int32_t>(std::lround(a.panelSpeed / k));
        p.speed2 = static_cast<int32_t>(std::lround(-a.iselDrive3 / k));
    }
    return kOk;
}

int FramedCnDeriveAxisTravel() {
    NcMachineState& s = Nc();
    for (int i = 0; i < kMachineAxes; ++i) {
        const NcAxisParams& p = s.cfg.framedAxes[i];
        if (!p.active || (s.cfg.machine.axes[i].flags & control::kAxisNotDriven)) continue;
        if (p.decimals < 0 || p.decimals > 4) return kErrDecimals;
        s.axes[i].TravelEndA = static_cast<float>(p.lowerTravel);
        s.axes[i].TravelEndB = static_cast<float>(p.upperTravel);
    }
    return kOk;
}

int FramedCnSendAxisParameters(int axis) {
    if (axis < 0 || axis >= kMachineAxes) return kErrUnknownAxis;
    const NcAxisParams& p = Nc().cfg.framedAxes[axis];
    if (p.decimals < 0 || p.decimals > 4) return kErrDecimals;
    const int model = MachineModelIndex();
    const double resolution = std::pow(10.0, -p.decimals);
    std::string b = std::to_string(std::llround(p.numerator / resolution * 1000.0));
    std::string c = std::to_string(std::llround(static_cast<double>(p.denominator) * 1000.0));
    // Dropping a zero from both texts together keeps their ratio. With 5, 400 and 2 decimals,
    // "500000" and "400000" shrink to "5" and "4"; each keeps at least one digit.
    while (b.size() > 1 && c.size() > 1 && b.back() == '0' && c.back() == '0') {
        b.pop_back();
        c.pop_back();
    }
    const double m = (model == 0 || model == 1) ? 100.0 : 1000.0;
    // The 0.01 makes up for float rounding: 1.3f times 1000 is just under 1300 and would otherwise
    // be cut to 1299.
    auto scaled = [m](float v) { return std::to_string(static_cast<long long>(std::floor(v * m + 0.01))); };
    const bool invertO = model == 0 || model == 1;
    // The position in this array chooses the parameter letter, 'A' for the first to 'P' for the
    // sixteenth, so entries must not be moved. Models 0 and 1 take the direction entry with the
    // opposite sense.
    const std::string values[16] = {
        std::to_string(p.decimals), b, c, std::to_string(p.paramD), std::to_string(p.acceleration),
        scaled(p.paramF), scaled(p.paramG), TravelText(p, p.upperTravel), TravelText(p, p.lowerTravel),
        std::to_string(p.speed1), std::to_string(p.speed2), std::to_string(p.paramL), std::to_string(p.paramM),
        std::to_string(p.paramN), ((p.direction != 0) != invertO) ? "1" : "0", p.configFlag != 0 ? "1" : "0"};
    for (int k = 0; k < 16; ++k) {
        std::string text = "P";
        text += kAxisLetters[axis];
        text += static_cast<char>('A' + k);
        text += values[k];
        int rc = SendText(text);
        if (rc != kOk) return rc;
    }
    return kOk;
}

int FramedCnSendParameters() {
    NcMachineState& s = Nc();
    if (s.PortOpen == 0) return kOk;
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!s.cfg.framedAxes[i].active) continue;
        int rc = FramedCnSendAxisParameters(i);
        if (rc != kOk) return rc;
    }
    // "PR" goes out once, after every active axis has been sent; an error on an axis returns
    // before it. The pause gives the controller time before the next command.
    int rc = SendText("PR");
    Sleep(FramedState().ParameterSettleSeconds);
    return rc;
}

// Sends a new lower travel end for one axis, parameter 'I' as in FramedCnSendAxisParameters,
// followed by "PR". The stored axis record is not changed, so the next full parameter send puts
// its own lowerTravel back.
int NcSetTravelOverrun(bool extend, int axis) {
    if (axis < 0 || axis >= kMachineAxes) return kErrUnknownAxis;
    const NcAxisParams& p = Nc().cfg.framedAxes[axis];
    int32_t value = -1;
    if (extend) {
        // The setting is a positive distance and is negated here: 290 with 2 decimals is sent as
        // "-29000" where zeros are appended.
        value = -platform::Profile(FramedSettingsProgram()).GetInt("Preferences\\ChangeurOutil", "Depassement", 290);
    }
    std::string text = "P";
    text += kAxisLetters[axis];
    text += "I";
    text += TravelText(p, value);
    int rc = SendText(text);
    if (rc == kOk) rc = SendText("PR");
    Sleep(FramedState().ParameterSettleSeconds);
    return rc;
}

}  // namespace control::pilot
