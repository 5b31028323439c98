#include "control/core/BoardToolMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "control/core/BoardCommand.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"
#include "control/core/NcErrors.h"
#include "control/core/ProfileNumber.h"

namespace control::board {

namespace {
std::string Fixed(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
    return buf;
}

constexpr char kMeasureNotStored[] =
    "La mesure de l'outil (sa hauteur sur le capteur et l'origine pièce qu'elle décale) n'y est pas "
    "enregistrée : Rastor usine avec elle jusqu'à sa fermeture ; après le prochain démarrage, mesurez "
    "de nouveau l'outil avant d'usiner.\n"
    "Vérifiez la place libre du disque et les droits du dossier.";

int WaitZ(float travelSteps, double stepsPerSecond, double margin) {
    const double seconds = stepsPerSecond > 0 ? travelSteps / stepsPerSecond + margin : 3600.0;
    return BoardWaitForAxis(2, 5 * static_cast<int>(seconds < 3600.0 ? seconds : 3600.0));
}
}  // namespace

bool ProbeStepsPerSecond(double mmPerMin, double vmaxZ, double stepsPerMmZ, long long* steps) {
    if (!(mmPerMin > 0) || !(mmPerMin <= vmaxZ) || !(stepsPerMmZ > 0)) return false;
    const double v = mmPerMin * stepsPerMmZ / 60.0;
    if (!(v >= 1.0) || !std::isfinite(v)) return false;
    *steps = static_cast<long long>(v);
    return true;
}

double ProbeSlowestSpeed(double stepsPerMmZ) { return std::ceil(60.0 / stepsPerMmZ * 1e6) / 1e6; }

namespace {
int MeasureTool(bool newSeries, std::string* notStored) {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    BoardStateRecord& s = BoardState();
    platform::Profile p = BoardProfile();
    const float spm = s.stepsPerMm[2];
    int result = 0;
    auto send = [&](const std::string& c) {
        if (result == 0) result = BoardSend(c);
    };
    // The one place the probe's speed is taken: a stored one Z cannot make is refused before
    // anything is sent, never sent as it stands nor as 0.
    long long probe = 0;
    if (!ProbeStepsPerSecond(ProfileNumber(p, kSectionParam, "VSurCapteur", "400"),
                             ProfileNumber(p, kSectionParam, "VmaxZ", "3000"), spm, &probe))
        return NcErrProbeSpeed;
    const double v = static_cast<double>(probe);
    if (s.brushless) result = BoardSwitchDriveOutput(false);
    int32_t cx = 0, cy = 0, cz = 0;
    if (result == 0) result = ReadBoardCounter(0, &cx);
    if (result == 0) result = ReadBoardCounter(1, &cy);
    send("SZMM30");
    send("SIM8");
    send("SZSV-" + std::to_string(probe));
    send("BZ");
    if (result == 0) result = WaitZ(s.travel[2], v, 5.0);
    // No sensor stopped the move in time: it is stopped and Z still goes back up, the
    // measurement failing with the time-out.
    const bool untriggered = result == BoardErrMoveTimeout;
    if (untriggered) result = 0;
    send("K");
    if (result == 0 && !untriggered) result = ReadBoardCounter(2, &cz);
    if (result == 0 && !untriggered) {
        // The sensor triggered: the measurement counts. What it stores is one replacement: an
        // origin shifted without the trigger height it was measured from would be shifted again
        // by the next measurement.
        std::vector<BoardValue> w;
        const float old = newSeries ? 0.0f : static_cast<float>(BoardHeldOrStoredNumber(kSectionParam, "PositionOutil", "0"));
        if (old != 0) {
            const float shift = old * spm - static_cast<float>(cz);
            s.validatedOrigin[2] += shift;
            s.newOrigin[2] += shift;
            w.push_back(BoardValue::Text(kSectionParam, "OriginePieceAxe2", Fixed(s.validatedOrigin[2])));
        } else {
            // A series starts on the sensor; later measurements compare tools on it and must not
            // move it to wherever the spindle happened to be.
            w.push_back(BoardValue::Int(kSectionParam, "PosCaptX", cx));
            w.push_back(BoardValue::Int(kSectionParam, "PosCaptY", cy));
        }
        w.push_back(BoardValue::Text(kSectionParam, "PositionOutil", Fixed(static_cast<float>(cz) / spm)));
        // Not stored, the measurement is held for this session (the next one compares with it)
        // and told: the next start would compare with the height stored before.
        StoreBoardValues(w, kMeasureNotStored, notStored);
    }
    const long long up = RapidStepsPerSecond(2);
    send("SZMM0");
    send("SZRP0");
    send("SZLV" + std::to_string(up));
    send("SZAP0");
    send("BZ");
    if (result == 0) result = WaitZ(s.travel[2], static_cast<double>(up), 2.0);
    send("K");
    if (result == 0 && s.brushless) result = BoardSwitchDriveOutput(true);
    if (untriggered && result == 0) result = BoardErrMoveTimeout;
    if (result == BoardErrStopAsked || result == BoardErrHoldAsked) {
        // The operator's stop (or pause) ended the descent or the raise: held and left to rest
        // like any motion of the run, the references kept. Killed at once while Z still came
        // down, the machine would need a homing for a stop the operator gave on purpose.
        return BoardEndMotionTheOperatorEnded(result, std::max(v, static_cast<double>(up)));
    }
    if (result) {
        BoardCommand("EZ", nullptr);
        BoardCommand("K", nullptr);
        MarkHomingNeeded();
    }
    return result;
}
}  // namespace

// Both are steps of a tool change: a stop given meanwhile ends them at once.
int BoardMeasureTool(bool newSeries) {
    // A measurement the settings did not take is told once the board's lock is free.
    std::string notStored;
    const int result = BoardStoppableChangeStep([newSeries, &notStored] { return MeasureTool(newSeries, &notStored); });
    if (!notStored.empty()) ShowBoardMessage(notStored);
    return result;
}

int BoardSpindleOverToolSensor(bool* over) {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    const BoardStateRecord& s = BoardState();
    *over = false;
    int32_t c[2] = {0, 0};
    for (int axis = 0; axis < 2; ++axis)
        if (int r = ReadBoardCounter(axis, &c[axis])) return r;
    const int32_t place[2] = {BoardHeldOrStoredInt(kSectionParam, "PosCaptX", 0),
                              BoardHeldOrStoredInt(kSectionParam, "PosCaptY", 0)};
    *over = true;
    for (int axis = 0; axis < 2; ++axis)
        if (std::abs(double(c[axis]) - double(place[axis])) > 0.5 * s.stepsPerMm[axis]) *over = false;
    return 0;
}

int BoardMoveToToolSensor() {
    return BoardStoppableChangeStep(
        [] {
            return BoardRapidApproach(BoardHeldOrStoredInt(kSectionParam, "PosCaptX", 0),
                                      BoardHeldOrStoredInt(kSectionParam, "PosCaptY", 0), false);
        },
        true);
}

}  // namespace control::board
