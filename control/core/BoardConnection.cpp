/*
 * Finds the port where the board answers, brings its firmware and stored model values up to date,
 * and leaves the driver record and homing flag ready for motion. ConnectBoard drives the sequence
 * under BoardLock: ProbePorts opens the link, the "RVR" reply selects an updater or a model row,
 * and WriteModelDefaults stores that row. LoadBoardStateFromSettings then reads the settings back
 * into the shared record, which SettleHoming depends on. The search results sit in atomics and a
 * mutex-guarded list, so another thread can read them or stop the search while the connection
 * still holds the board lock.
 */
#include "control/core/BoardConnection.h"
#include "control/core/BoardSerialLink.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "control/core/BoardCommand.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardState.h"
#include "control/core/NcErrors.h"
#include "platform/base/Paths.h"
#include "platform/serial/SerialPort.h"
#include "platform/system/Process.h"

namespace control::board {

namespace {
// clang-format off
const ModelDefaults kModels[] = {
    {"QVA2type5", 3, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 600, 420, 100, 1000000, 1000000, 1000000, 500, 450},
    {"QVMtype5", 4, 1,1,1, 20000, 12000, 400, 1600, 150000, 1000, 20, 50, 10, 25000, 2500, 25000, 2500, 5000, 2500, 10000, 1200, 1000, 200, 3000000, 3000000, 1000000, 1000, 300},
    {"TVK1_6A", 5, 1,1,0, 3000, 3000, 400, 1000, 120000, 1000, 20, 20, 10, 5000, 3200, 5000, 3200, 5000, 3200, 2000, 500, 500, 100, 1000000, 1000000, 1000000, 500, 450},
    {"MZVtype5", 6, 1,1,1, 20000, 12000, 400, 1600, 150000, 1000, 20, 50, 10, 25000, 2500, 25000, 2500, 5000, 2500, 10000, 1200, 1000, 200, 3000000, 3000000, 1000000, 1000, 300},
    {"QVA4type6", 7, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 300, 210, 100, 1000000, 1000000, 1000000, 500, 450},
    {"QVA4type7", 8, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 300, 210, 100, 1000000, 1666667, 1000000, 500, 450},
    {"QVA2type7", 9, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 600, 420, 100, 1000000, 1666667, 1000000, 500, 450},
    {"QVA2type8", 10, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 600, 420, 100, 1000000, 1666667, 1000000, 500, 450},
    {"QVA4type8", 11, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 300, 210, 100, 1000000, 1666667, 1000000, 500, 450},
    {"QVL700_Z150", 12, 1,1,1, 6000, 6000, 400, 1600, 80000, 1000, 20, 50, 10, 5000, 2048, 5000, 2048, 5000, 2048, 8000, 525, 775, 150, 1000000, 1000000, 1000000, 1000, 300},
    {"QVL700_Z300", 13, 1,1,1, 6000, 6000, 400, 1600, 80000, 1000, 20, 50, 10, 5000, 2048, 5000, 2048, 5000, 2048, 8000, 525, 775, 300, 1000000, 1000000, 1000000, 1000, 300},
    {"QVL1000_Z150", 14, 1,1,1, 6000, 6000, 400, 2000, 200000, 1000, 20, 50, 10, 5000, 2048, 5000, 2048, 5000, 2048, 8000, 1050, 775, 150, 1000000, 3000000, 1000000, 1000, 300},
    {"QVL1000_Z300", 15, 1,1,1, 6000, 6000, 400, 2000, 200000, 1000, 20, 50, 10, 5000, 2048, 5000, 2048, 5000, 2048, 8000, 1050, 775, 300, 1000000, 3000000, 1000000, 1000, 300},
    {"QVL1500_Z150", 16, 1,1,1, 6000, 6000, 400, 2000, 200000, 1000, 20, 50, 10, 5000, 2048, 10000, 2048, 5000, 2048, 8000, 1050, 1550, 150, 1000000, 7000000, 1000000, 1000, 300},
    {"QVL1500_Z300", 17, 1,1,1, 6000, 6000, 400, 2000, 200000, 1000, 20, 50, 10, 5000, 2048, 10000, 2048, 5000, 2048, 8000, 1050, 1550, 300, 1000000, 7000000, 1000000, 1000, 300},
    {"QVA4type9", 18, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 300, 210, 100, 1000000, 1666667, 1000000, 500, 450},
    {"QVA2type9", 19, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 600, 420, 100, 1000000, 1666667, 1000000, 500, 450},
    {"QVMT5_TDE", 20, 1,1,1, 20000, 12000, 400, 1600, 150000, 1000, 20, 50, 10, 25000, 2048, 25000, 2048, 5000, 2048, 10000, 1200, 1000, 200, 3000000, 3000000, 1000000, 1000, 300},
    {"QVI125_CD", 21, 1,1,0, 3000, 3000, 400, 1000, 80000, 1000, 20, 20, 10, 5000, 800, 5000, 800, 5000, 800, 6000, 790, 1250, 260, 1000000, 1000000, 1000000, 500, 450},
    {"TVK1_CD", 22, 1,1,0, 3000, 3000, 400, 1000, 80000, 1000, 20, 20, 10, 5000, 800, 5000, 800, 5000, 800, 6000, 100, 100, 100, 1000000, 1000000, 1000000, 500, 450},
    {"TVK1_QUAD", 23, 1,1,1, 3000, 3000, 400, 1000, 80000, 1000, 20, 20, 10, 5000, 2048, 5000, 2048, 5000, 2048, 6000, 100, 100, 100, 1000000, 1000000, 1000000, 500, 450},
    {"QVA4type10b", 27, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 5, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 300, 210, 100, 1333333, 1333333, 1000000, 500, 300},
    {"QVA2type10b", 28, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 5, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 600, 420, 100, 1333333, 1333333, 1000000, 500, 300},
    {"QVA4type10", 24, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 5, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 300, 210, 100, 1250000, 1250000, 1000000, 500, 300},
    {"QVA2type10", 25, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 5, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 600, 420, 100, 1250000, 1250000, 1000000, 500, 300},
    {"OSTREL4U_T1", 26, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 5, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 310, 220, 160, 1250000, 1250000, 1000000, 500, 300},
    {"OSTREL2U_T1", 29, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 5, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 600, 420, 280, 1250000, 1250000, 1250000, 500, 300},
    {nullptr, 2, 1,1,0, 3000, 3000, 400, 700, 120000, 1000, 20, 20, 10, 5000, 1600, 5000, 1600, 5000, 1600, 2000, 300, 210, 100, 1000000, 1000000, 1000000, 500, 450},
};
// clang-format on
constexpr size_t kModelCount = sizeof kModels / sizeof kModels[0];

// An updater that leaves the firmware old would otherwise prompt for ever.
constexpr int kMaxUpdaterRuns = 3;

// Prefix test: substr cuts at the end of the text, so a text shorter than the key compares unequal
// instead of reading past its end.
bool KeyAt(std::string_view text, std::string_view key) { return text.substr(0, key.size()) == key; }

// Turns mm/min into whole steps per second as command text, cutting the fraction. With 320 steps
// per mm and 3000 mm/min: 320 * 3000 / 60 gives "16000".
std::string JogSpeedText(float stepsPerMm, double mmPerMin) {
    return std::to_string(static_cast<long long>(stepsPerMm * mmPerMin / 60.0));
}
}  // namespace

// The count includes the keyless last row, so a caller that compares keys must stop one short of
// it or test for nullptr.
const ModelDefaults* ModelTable(size_t& count) {
    count = kModelCount;
    return kModels;
}

// The first prefix match wins, so table order matters: "QVA4type10b" has to stay ahead of
// "QVA4type10", which would otherwise match the same text and give code 24 instead of 27. A new
// key that extends an existing one must likewise be placed above it.
const ModelDefaults& IdentifyModel(std::string_view versionReply) {
    const VersionReply v = ParseVersionReply(versionReply);
    // The loop stops before the last row because its key is nullptr, which must not be turned into
    // a string_view.
    if (v.keyReadable)
        for (size_t i = 0; i + 1 < kModelCount; ++i)
            if (KeyAt(v.keyText, kModels[i].key)) return kModels[i];
    return kModels[kModelCount - 1];
}

// Uses the same key text as IdentifyModel but shorter lists. An unreadable key or a model not
// listed here falls through to the last updater name.
std::string ChooseFirmwareUpdater(std::string_view versionReply) {
    const VersionReply v = ParseVersionReply(versionReply);
    if (v.keyReadable) {
        for (const char* k : {"TVK1_6A", "QVI125_CD", "TVK1_CD"})
            if (KeyAt(v.keyText, k)) return "Kpo3v1_12.exe";
        // These are prefixes, so "QVA4type10" and "QVA2type10" also take in the "10b" models.
        for (const char* k : {"QVA4type10", "QVA2type10", "OSTREL4U_T1", "OSTREL2U_T1"})
            if (KeyAt(v.keyText, k)) return "Tvk2v1_01.exe";
        if (KeyAt(v.keyText, "QVMtype5")) return "Tvk1v1_13.exe";
    }
    return "Tvk1v1_12.exe";
}

bool FirmwareIsCurrent(std::string_view versionReply) {
    const VersionReply v = ParseVersionReply(versionReply);
    // The minimum firmware number depends on the reply's shift: 12 when the shift is 0, otherwise
    // 1. An invalid reply counts as not current, which sends ConnectBoard down the update path.
    return v.valid && v.firmware >= (v.shift == 0 ? 12 : 1);
}

namespace {
// The model's values, "Version", the installed model and the cleared restore request in one
// replacement of the settings: a program killed while storing them leaves either the former
// values with the former model and the request still pending, or the whole model. A model
// whose values were not stored stays new, and they are written at the next connection.
bool WriteModelDefaults(const ModelDefaults& r, bool clearRestoreRequest) {
    // The calls below only gather entries in the batch; the settings change at the single Write at
    // the end, whose result tells the caller whether the model may be adopted.
    platform::Profile::Batch w;
    const char* s = kSectionParam;
    w.Int(s, "Capteur", r.capteur).Int(s, "G0DebUsi", r.g0DebUsi).Int(s, "Brushless", r.brushless);
    const std::pair<const char*, int> texts[] = {{"Vmax", r.vmax},   {"VmaxZ", r.vmaxZ},   {"VSurCapteur", r.vSurCapteur},
                                                 {"VPOM", r.vpom},   {"Accmax", r.accmax}, {"TMaxAcc", r.tMaxAcc}};
    // These six are stored as strings, unlike the integer entries below; Vmax and VmaxZ are later
    // read back through ProfileNumber.
    for (const auto& [name, value] : texts) w.String(s, name, std::to_string(value));
    const std::pair<const char*, int> ints[] = {
        {"TMinCN", r.tMinCN}, {"TSecousseCN", r.tSecousseCN}, {"PrecisionTVK1", r.precision},
        {"Xmm", r.xmm}, {"Xps", r.xps}, {"Ymm", r.ymm}, {"Yps", r.yps}, {"Zmm", r.zmm}, {"Zps", r.zps},
        {"TempoBroche", r.tempoBroche}, {"Course0", r.course0}, {"Course1", r.course1},
        {"Course2", r.course2}, {"ReducNanoX", r.reducNanoX}, {"ReducNanoY", r.reducNanoY},
        {"ReducNanoZ", r.reducNanoZ}, {"VitStartStop", r.vitStartStop},
        {"DeltaVBondsMinMn", r.deltaVBondsMinMn}};
    for (const auto& [name, value] : ints) w.Int(s, name, value);
    w.String(kSectionSettings, "Version", "Nano");
    w.Int(kSectionMachine, "ModeleInstalle", r.code);
    // The key is touched only when a restore was pending, so an ordinary model change leaves it as
    // it is.
    if (clearRestoreRequest) w.Int(s, "RetablirParam", 0);
    return BoardProfile().Write(w);
}
}  // namespace

// The 0.001 joins two scales: the reduction in millionths (1e-6) and microns to millimetres (1e3).
// With 1000000, 1600 points and 5000 microns: 1000000 * 1600 * 0.001 / 5000 = 320 steps per mm. A
// zero pitch is replaced by 5000, which also avoids a division by zero.
double BoardStepsPerMm(double reductionMillionths, double pointsPerTurn, double micronsPerTurn) {
    return reductionMillionths * pointsPerTurn * 0.001 / (micronsPerTurn != 0 ? micronsPerTurn : 5000.0);
}

// Rounds down so that the travel in steps stays within the counter. At 320 steps per mm, 8388607 /
// 320 = 26214.4, which gives 26214 mm. A zero or negative resolution gives 0.
double BoardTravelMax(double stepsPerMm) {
    return stepsPerMm > 0 ? std::floor(kBoardCountMax / stepsPerMm) : 0.0;
}

// Reads each value with a fallback, so a settings file without these keys still yields a usable
// record. Whoever changes the resolution or pitch keys must call this again, since travels and jog
// speeds are derived here and kept in steps.
void LoadBoardStateFromSettings() {
    const platform::Profile p = BoardProfile();
    BoardStateRecord& s = BoardState();
    s.brushless = p.GetInt(kSectionParam, "Brushless", 0) != 0;
    static const char* const kPs[3] = {"Xps", "Yps", "Zps"};
    static const char* const kMm[3] = {"Xmm", "Ymm", "Zmm"};
    static const char* const kReduc[3] = {"ReducNanoX", "ReducNanoY", "ReducNanoZ"};
    static const char* const kCourse[3] = {"Course0", "Course1", "Course2"};
    // These travels, like the 1600 points, 5000 microns and 1000000 reduction used below, equal
    // the values of the keyless row in the model table.
    static const int kCourseDefault[3] = {300, 210, 100};
    for (int i = 0; i < 3; ++i) {
        const double spm = BoardStepsPerMm(p.GetInt(kSectionParam, kReduc[i], 1000000),
                                           p.GetInt(kSectionParam, kPs[i], 1600), p.GetInt(kSectionParam, kMm[i], 5000));
        s.stepsPerMm[i] = static_cast<float>(spm);
        // The setting is in millimetres but the record holds steps: 300 mm at 320 steps per mm is
        // stored as 96000.
        s.travel[i] = static_cast<float>(p.GetInt(kSectionParam, kCourse[i], kCourseDefault[i]) * spm);
    }
    const double vmax = ProfileNumber(p, kSectionParam, "Vmax", "3000");
    // When the layer hook is set it receives the X/Y speed in mm/min and this function leaves the
    // two texts alone; without it they are computed here from the resolutions loaded just above.
    if (BoardLayers().setJogSpeedXY) {
        BoardLayers().setJogSpeedXY(static_cast<float>(vmax));
    } else {
        s.jogSpeedText[0] = JogSpeedText(s.stepsPerMm[0], vmax);
        s.jogSpeedText[1] = JogSpeedText(s.stepsPerMm[1], vmax);
    }
    {
        // The mutex is recursive, so ConnectBoard, which already holds it, can call this function
        // without blocking itself.
        std::lock_guard<std::recursive_mutex> l(BoardLock());
        s.jogSpeedText[2] = JogSpeedText(s.stepsPerMm[2], ProfileNumber(p, kSectionParam, "VmaxZ", "3000"));
    }
    // Until the operator teaches one, the part origin is the machine's zero on every axis: for Z
    // the bottom of the travel, taken as the spoil board's top, to which the stock thickness of
    // each program is added at its load; from there a program fits as soon as its stock does.
    const char* const kOrigin[3] = {"OriginePieceAxe0", "OriginePieceAxe1", "OriginePieceAxe2"};
    // The validated and the new origin start out equal, so no origin change is pending after a
    // load.
    for (int i = 0; i < 3; ++i) {
        const float v = static_cast<float>(ProfileNumber(p, kSectionParam, kOrigin[i], "0"));
        s.validatedOrigin[i] = v;
        s.newOrigin[i] = v;
    }
    const char* h = kSectionHandwheel;
    s.handwheelSpeed = p.GetInt(h, "VitesseLineaire", 30000);
    s.handwheelAcceleration = p.GetInt(h, "Acceleration", 50000);
    s.handwheelDeceleration = p.GetInt(h, "Deceleration", 600000);
    s.handwheelNumerator = p.GetInt(h, "Numerateur", 6);
    s.handwheelDenominator = p.GetInt(h, "Denominateur", 1);
    s.handwheelRapidSpeed = p.GetInt(h, "VitesseRapide", 100000);
    s.handwheelRapidNumerator = p.GetInt(h, "NumerateurRapide", 30);
    static const char* const kInputs[9] = {"Entree_AxeX", "Entree_AxeY", "Entree_AxeZ",
                                           "Entree_POPX", "Entree_POPY", "Entree_POPZ",
                                           "Entree_MarcheBroche", "Entree_ArretBroche", "Entree_VitesseRapide"};
    static const int kInputDefaults[9] = {16, 32, 64, 96, 80, 144, 112, 128, 48};
    for (int i = 0; i < 9; ++i) s.handwheelInputs[i] = p.GetInt(h, kInputs[i], kInputDefaults[i]);
}

namespace {
// Set from another thread while the search runs, hence atomic. The search loop reads it but does
// not clear it.
std::atomic<bool> g_searchAbandoned{false};
std::atomic<int> g_heldPort{0};
// The port the board was found on when the settings did not take it (0: none, or stored).
std::atomic<int> g_portNotStored{0};
// The ports of the last search that opened but where no board answered, in the search's order;
// read by the window that tells the user so, on another thread than the search.
std::mutex g_silentPortsLock;
std::vector<int> g_silentPorts;

// The library could not open the port: whether the device is there but another program holds
// it (its exclusive lock), as against a port that is not there at all.
bool HeldByAnotherProgram(int port) {
    // Meant to run after the library has failed to open the port. If the probe opens, the port is
    // free, so it is closed again at once and the answer is false; otherwise only EBUSY counts as
    // held, and a port that does not exist gives another error.
    platform::serial::SerialPort probe;
    if (probe.Open("COM" + std::to_string(port))) {
        probe.Close();
        return false;
    }
    return probe.LastError() == EBUSY;
}

// Finds the port the board answers on; 0 or the last failure.
int ProbePorts(bool* linkOpened, bool* boardAnswers) {
    platform::Profile p = BoardProfile();
    // A stored port of 0 means none is known: it makes BoardSearchPorts offer several candidates
    // and allows the port found to be stored below.
    const int portCom = p.GetInt(kSectionCom, "PortCom", 0);
    int result = 0;
    // Results of the previous search are cleared before the first port is tried, so a reader on
    // another thread does not see old ports mixed with this search.
    g_heldPort = 0;
    g_portNotStored = 0;
    std::vector<int> silent;
    const auto noteSilent = [&silent] {
        std::lock_guard<std::mutex> l(g_silentPortsLock);
        g_silentPorts = silent;
    };
    noteSilent();
    for (const int port : BoardSearchPorts()) {
        // Tested once per port, before the link is touched, so an abandoned search does not cut an
        // exchange in half.
        if (g_searchAbandoned) break;
        // The library's current link is released before the next port is opened; if the release
        // fails, this port is skipped with that error.
        int r = BoardLibKillCom();
        if (r == 0) r = BoardLibInitCom(port);
        if (r) {
            // Only an open failure can mean the port is taken, and the first such port is kept:
            // with COM1 and COM3 both held, 1 is reported.
            if (r == LinkErrOpen && g_heldPort == 0 && HeldByAnotherProgram(port)) g_heldPort = port;
            result = r;
            continue;
        }
        *linkOpened = true;
        // A board left in streaming mode by an interrupted run answers the position request.
        if (BoardLibImmPos() == 0 || BoardLibImmPos() == 0) {
            *boardAnswers = true;
            // The kill gets a second try, and the end of streaming mode is sent only once a kill
            // has succeeded. The pause then gives the board 100 ms before the status question.
            int k = BoardLibImmKill();
            if (k) k = BoardLibImmKill();
            if (k == 0) BoardLibImmEndMM15();
            BoardSleep(100);
        }
        int32_t status = 0;
        // The status decides whether the port is accepted. A board that gave its position but no
        // status is passed over, and the port goes on the silent list.
        r = BoardLibDynamicStatus(&status);
        if (r == 0) {
            *boardAnswers = true;
            // Not stored, the board is still driven on it; the next start searches again.
            if (portCom == 0 && !p.WriteInt(kSectionCom, "PortCom", port)) g_portNotStored = port;
            return 0;
        }
        // Published after each silent port rather than at the end, so a window reading the list
        // during the search sees it grow.
        silent.push_back(port);
        noteSilent();
        result = r;
    }
    // No port gave a status: whatever answered before, the board is not usable.
    *boardAnswers = false;
    // The error of the last port that failed, not the first: if COM1 is held and COM3 is silent,
    // the caller gets COM3's error and learns of COM1 through BoardPortHeldElsewhere.
    return result;
}

// Passes the port as a "COMn" argument, read from the settings where ProbePorts stores it. A
// runProgram hook, when set, replaces the real process start. ConnectBoard takes only -1 as a
// failure and judges the update itself by reading the version again.
int RunUpdater(const std::string& name) {
    const int port = BoardProfile().GetInt(kSectionCom, "PortCom", 0);
    const std::vector<std::string> argv = {platform::JoinPath(BoardProgramFolder(), name), "COM" + std::to_string(port)};
    auto& run = BoardApp().runProgram;
    return run ? run(argv) : platform::RunProcess(argv);
}

// The homing flag after a successful connection, then the final commands.
int SettleHoming() {
    platform::Profile p = BoardProfile();
    const BoardStateRecord& s = BoardState();
    int result = 0;
    // Only brushless axes whose homing is still marked valid are questioned; in the other cases
    // the flag is set without asking the board.
    if (s.brushless && !BoardHomingNeeded(1)) {
        bool lost = false;
        for (const char* q : {"RXIN", "RYIN", "RZIN"}) {
            std::string reply;
            if (int r = BoardCommand(q, &reply)) {
                // An unanswered question proves nothing about the references.
                MarkHomingNeeded();
                return r;
            }
            // A 0 in the one-digit field at 12 means this axis has lost its reference. One such
            // axis is enough to require homing, so the remaining ones are not asked.
            if (reply.size() >= 15 && DecimalAt(reply, 12, 1) == 0) {
                lost = true;
                break;
            }
        }
        if (lost) MarkHomingNeeded();
    } else {
        MarkHomingNeeded();
    }
    if ((result = BoardSend("K"))) return result;
    // Read again because the flag may have been set just above. When homing is needed, "SMO0" and
    // "SMO1" are sent and, on a brushless machine, "SLO16" switches the drive output off; with
    // valid references this part is skipped and the drives stay as they are.
    if (BoardHomingNeeded(1)) {
        if ((result = BoardSend("SMO0"))) return result;
        if ((result = BoardSend("SMO1"))) return result;
        if (s.brushless) {
            std::lock_guard<std::recursive_mutex> l(BoardLock());
            if ((result = BoardSend("SLO16"))) return result;
        }
    }
    // Sent on both paths, but only once every command before it was accepted.
    return BoardSend("SLO1");
}

// Does nothing and succeeds unless the tool changer is active, the spindle model is 1 and the cone
// option is on. Otherwise it switches the closing output on and waits for the locked input to
// confirm.
int LockToolChangerCone() {
    const platform::Profile p = BoardProfile();
    if (!p.GetInt(kSectionToolChanger, "Actif", 0) || p.GetInt(kSectionMachine, "ModeleBroche", 0) != 1 ||
        !p.GetInt(kSectionToolChanger, "ConeChangeur", 1))
        return 0;
    auto& layers = BoardLayers();
    // Both hooks are checked before the output is switched, so the cone is not moved when its
    // confirmation could not be read.
    if (!layers.setOutput || !layers.readInput) return NcErrNotImplemented;
    if (int r = layers.setOutput(p.GetInt(kSectionToolChanger, "SorChangeurFerme", 4), true)) return r;
    const int input = p.GetInt(kSectionToolChanger, "EntChangBloque", 0);
    // Sleeps before each reading: the first comes after 100 ms and the last after about 1.5 s,
    // when 135 is returned if the input never went on.
    for (int i = 0; i < 15; ++i) {
        BoardSleep(100);
        int32_t value = 0;
        if (int r = layers.readInput(input, &value)) return r;
        if (value) return 0;
    }
    return 135;
}
}  // namespace

// A stored port is the only candidate, so a board moved to another port is not found until
// "PortCom" is changed or set back to 0.
std::vector<int> BoardSearchPorts() {
    const int portCom = BoardProfile().GetInt(kSectionCom, "PortCom", 0);
    if (portCom != 0) return {portCom};
    return {1, 2, 3};
}

void AbandonBoardSearch(bool abandon) { g_searchAbandoned = abandon; }

int BoardPortHeldElsewhere() { return g_heldPort; }
int BoardFoundPortNotStored() { return g_portNotStored; }

// Returns a copy made under the lock, so the caller can go through it while a search replaces the
// list.
std::vector<int> BoardPortsOpenedSilent() {
    std::lock_guard<std::mutex> l(g_silentPortsLock);
    return g_silentPorts;
}

// Holds BoardLock from start to end, as BoardCommand requires, updater runs and message windows
// included; other threads that need the board wait that long.
int ConnectBoard(int* model, bool* linkOpened, bool* boardAnswers) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    *linkOpened = false;
    *boardAnswers = false;
    // A new connection gives the board its full reply limits again, whatever was lost before.
    NoteBoardHeard();
    int result = 0;
    // A pass ends in a break, with success or an error, except after an updater run, which starts
    // over from the port search because the link was released and the machine restarted.
    for (int updates = 0;; ++updates) {
        result = ProbePorts(linkOpened, boardAnswers);
        if (result) break;
        std::string reply;
        if ((result = BoardCommand("RVR", &reply))) {
            *boardAnswers = false;
            break;
        }
        // A short reply is rejected here, before the version and the model key are read from it.
        if (reply.size() < 30) {
            result = BoardErrBadReply;
            *boardAnswers = false;
            break;
        }
        if (!FirmwareIsCurrent(reply)) {
            // Three updater runs are allowed; a reply that is still outdated on the fourth pass
            // ends the connection with an error.
            if (updates >= kMaxUpdaterRuns) {
                result = BoardErrBadReply;
                break;
            }
            ShowBoardMessage(kUpdateNotice, kUpdateTitle);
            // The link has to be released first, since the updater is given the same port and
            // could not open it while the library holds it.
            if (BoardLibKillCom()) {
                result = BoardErrLinkRelease;
                break;
            }
            if (RunUpdater(ChooseFirmwareUpdater(reply)) == -1) {
                result = 311;  // the updater could not be started
                break;
            }
            ShowBoardMessage(kUpdateRestart, kUpdateTitle);
            continue;
        }
        // The restore request is cleared with the values it asked for, never before them.
        const bool restore = BoardProfile().GetInt(kSectionParam, "RetablirParam", 0) != 0;
        const ModelDefaults& row = IdentifyModel(reply);
        // "SEMFF" goes to this model only, and a refusal stops the connection before anything of
        // the model is stored. The null test covers the keyless row.
        if (row.key && std::string_view(row.key) == "TVK1_6A" && (result = BoardSend("SEMFF"))) break;
        // Defaults are written only for a different model or on request, so values adjusted by the
        // user survive a reconnection to the same model.
        if (*model != row.code || restore) {
            // Values that were not stored are never driven with: the board is not taken, and
            // the caller's model stays what it was.
            if (!WriteModelDefaults(row, restore)) {
                result = BoardErrModelNotStored;
                break;
            }
            *model = row.code;
        }
        if ((result = BoardSend("SLO7"))) break;
        result = BoardSend("SLO8");
        break;
    }
    // From here on the code runs after a failed connection too; the steps that command the machine
    // check the result first.
    const platform::Profile p = BoardProfile();
    BoardApp().spindleModel = p.GetInt(kSectionMachine, "ModeleBroche", 0);
    if (result == 0) result = LockToolChangerCone();
    if (result == 0 && p.GetInt(kSectionParam, "RegulBroche", 0)) {
        // A regulated spindle is given speed 2000 only after the cone is confirmed locked, because
        // LockToolChangerCone must have succeeded for this to be reached.
        auto& setSpeed = BoardLayers().setSpindleSpeed;
        result = setSpeed ? setSpeed(2000) : NcErrNotImplemented;
    }
    // Comes after WriteModelDefaults, so the record takes a new model's values, and before
    // SettleHoming, which reads the brushless flag from it. It runs on failure as well, so the
    // record still matches the settings.
    LoadBoardStateFromSettings();
    // Without a connection nothing confirms the axis references, so a failure marks homing as
    // needed.
    if (result == 0) result = SettleHoming();
    else MarkHomingNeeded();
    return result;
}

}  // namespace control::board
