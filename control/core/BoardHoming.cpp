#include "control/core/BoardHoming.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "control/core/BoardCommand.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardRun.h"
#include "control/core/NcErrors.h"
#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"

namespace control::board {

namespace {
const char kLetters[] = "XYZ";
const std::string kAxis[3] = {"X", "Y", "Z"};

// Waits until the axis has been seen idle twice (not necessarily in a row), polling every
// 200 ms; a fault on any axis gives 285, the time of more than `limit` polls 253. Inside a run, its stop
// ends the wait at once (BoardErrStopAsked): HomeMachine then holds the axes.
int WaitHomingAxis(int axis, int limit) {
    BoardPollLimit bound(limit, 200);
    int idle = 0;
    for (;;) {
        BoardPollPause(200);
        if (BoardWaitGivesUp()) return BoardGivenUpFor();
        int32_t status = 0;
        bound.Asking();
        const int r = BoardLibDynamicStatus(&status);
        if (r) return r;
        for (int a = 0; a < 3; ++a)
            if (AxisState(status, a) == 2) return BoardErrMotionFault;
        if (bound.RanOut()) return BoardErrMoveTimeout;
        if (AxisState(status, axis) == 0 && ++idle == 2) return 0;
    }
}

int Seconds(double s) { return s < 3600.0 ? static_cast<int>(s) : 3600; }

// The gantry's index wait: polls 100 ms apart, for at most the time of 20. X idle marks the index seen and, the
// second time (not necessarily in a row), ends the wait, as the other homing waits do: an axis
// that stops on the index and goes on may still run into its software limit (5), which ends
// the wait at once; busy goes on; any other state is a fault. A run's stop ends it as above.
struct GantryWait {
    bool seen = false;
    bool limit = false;
};
int WaitGantryIndex(GantryWait& w) {
    BoardPollLimit limit(20, 100);
    int idle = 0;
    for (;;) {
        BoardPollPause(100);
        if (BoardWaitGivesUp()) return BoardGivenUpFor();
        int32_t status = 0;
        limit.Asking();
        if (int r = BoardLibDynamicStatus(&status)) return r;
        if (limit.RanOut()) return BoardErrMoveTimeout;
        const int x = AxisState(status, 0);
        if (x == 0) {
            w.seen = true;
            if (++idle == 2) return 0;
            continue;
        }
        if (x == 5) {
            w.limit = true;
            return 0;
        }
        if (x != 1) return BoardErrMotionFault;
    }
}

bool InWindow(int32_t c, int lim, int ps) { return 100 + lim - ps <= c && c <= 100 - lim; }

int32_t Fold(int32_t d, int ps) {
    if (d > ps / 2) d -= ps;
    if (d < -(ps / 2)) d += ps;
    return d;
}

constexpr char kGantryDeltaNotStored[] =
    "Le décalage mesuré entre X et X' n'y est pas enregistré : Rastor l'utilise jusqu'à sa fermeture, et le "
    "prochain démarrage refusera la prise d'origine tant qu'il ne sera pas mesuré de nouveau.\n"
    "Vérifiez la place libre du disque et les droits du dossier.";

class Homing {
public:
    Homing(bool verify, float minDistance) : verify_(verify), minDistance_(minDistance) {}

    int Run() {
        const BoardStateRecord& s = BoardState();
        const bool gantry = p_.GetInt(kSectionParam, "XXprim", 0) != 0;
        if (gantry && GantryDelta() == 0 && !verify_)
            return HomingErrGantrySettings;
        const double v = ProfileNumber(p_, kSectionParam, "VPOM", "700") * s.stepsPerMm[2] * (1.0 / 60.0);
        if (v <= 0) return BoardErrMoveTimeout;
        Send("SLO7");
        Send("SLO8");
        for (int a = 0; a < 3; ++a) {
            const long long n = static_cast<long long>(s.travel[a] * 1.1);
            Send("S" + kAxis[a] + "PH" + std::to_string(n));
            Send("S" + kAxis[a] + "PL-" + std::to_string(n));
        }
        Step([] { return BoardRestartMotors(true); });
        BoardPollPause(500);
        GiveUpForStop();
        if (r_) return r_;
        if (p_.GetInt(kSectionToolChanger, "PomManuelle", 0)) {
            auto& dialog = BoardHomingApp().manualPositioning;
            // The operator jogs the spindle out of the changer through the board, from the UI
            // thread, while this homing waits: the board is the dialog's until it closes.
            bool positioned = false;
            if (dialog) {
                BoardLock().unlock();
                struct Relock {
                    ~Relock() { BoardLock().lock(); }
                } relock;
                positioned = dialog(p_.GetInt(kSectionParam, "Manivelle", 0) != 0);
            }
            if (!positioned) return HomingErrNotDone;
        }
        if (s.brushless) Step([] { return BoardSwitchDriveOutput(false); });
        const bool hasZ = s.travel[2] != 0;
        if (hasZ) HomeAxis(2, Seconds(s.travel[2] / v + 5.0));
        else Send("SZCP0");
        auto seconds = [&](int a) { return Seconds(s.travel[a] * s.stepsPerMm[2] / v / s.stepsPerMm[a] + 5.0); };
        const bool changerAxis = p_.GetInt(kSectionToolChanger, "AxeChangeur", 0) != 0;
        const int first = changerAxis ? 1 : 0;
        HomeAxis(first, seconds(first));
        HomeAxis(1 - first, seconds(1 - first));
        CheckAtHome(hasZ);
        const bool index = p_.GetInt(kSectionParam, "TopCodeur", s.brushless ? 1 : 0) != 0;
        if (index) {
            IndexAxis(0);
            if (hasZ) IndexAxis(2);
            IndexAxis(1);
            CheckIndexes(gantry, hasZ);
            if (r_ == 0) {
                Send("SZCP0");
                Send("SXCP0");
                Send("SYCP0");
            }
        }
        for (int a = 0; a < 3; ++a) {
            Send("S" + kAxis[a] + "PH" + std::to_string(static_cast<long long>(s.travel[a] + 480)));
            Send("S" + kAxis[a] + "PL-480");
        }
        if (s.brushless) Step([] { return BoardSwitchDriveOutput(true); });
        return r_;
    }

private:
    // Once a run's stop is asked no further order of the homing goes out: the stop sequence
    // is all that follows.
    void GiveUpForStop() {
        if (r_ == 0 && BoardWaitGivesUp()) r_ = BoardGivenUpFor();
    }
    template <class F>
    void Step(F f) {
        GiveUpForStop();
        if (r_ == 0) r_ = f();
    }
    void Send(const std::string& c) {
        Step([&] { return BoardSend(c); });
    }
    void HomeAxis(int a, int seconds) {
        Step([&] { return BoardStartHomeSearch(kAxis[a]); });
        Step([&] { return WaitHomingAxis(a, 5 * seconds); });
    }
    void IndexAxis(int a) {
        Step([&] { return BoardStartIndexSearch(kAxis[a]); });
        Step([&] { return WaitHomingAxis(a, 45); });
    }
    int Lim(int a) const {
        return std::max(400, static_cast<int>(BoardState().stepsPerMm[a] * minDistance_));
    }
    int Ps(int a) const {
        static const char* const kPs[3] = {"Xps", "Yps", "Zps"};
        return p_.GetInt(kSectionParam, kPs[a], 1600);
    }
    int ReadX(int32_t* x) { return ReadBoardCounter(0, x); }

    // The home search zeroes an axis's counter at its switch: read back, every searched axis
    // stands there. One that does not (its search ended early, by a stop sent meanwhile or a
    // board that lost it) was never homed, whatever the waits saw; the index and the limits
    // would be set from the wrong place.
    void CheckAtHome(bool hasZ) {
        if (r_) return;
        std::string reply;
        Step([&] { return BoardCommand("RCP", &reply); });
        if (r_) return;
        int32_t c[3] = {0, 0, 0};
        ParseCounterReply(reply, c[0], c[1], c[2]);
        for (int a = 0; a < (hasZ ? 3 : 2); ++a) {
            const double tolerance = std::max(1.0, BoardState().stepsPerMm[a] * kAtHomeMm);
            if (std::abs(double(c[a])) > tolerance) {
                r_ = control::HomingIncompleteError(a);
                return;
            }
        }
    }
    static constexpr double kAtHomeMm = 0.05;

    void CheckIndexes(bool gantry, bool hasZ) {
        if (r_) return;
        std::string reply;
        Step([&] { return BoardCommand("RCP", &reply); });
        if (r_) return;
        int32_t cx = 0, cy = 0, cz = 0;
        ParseCounterReply(reply, cx, cy, cz);
        if (cy == 100 || (hasZ && -cz == 100)) r_ = HomingErrRestart;
        else if (verify_ && !InWindow(cy, Lim(1), Ps(1))) r_ = HomingErrIndexY;
        else if (verify_ && hasZ && !InWindow(-cz, Lim(2), Ps(2))) r_ = HomingErrIndexZ;
        if (r_) return;
        if (!gantry) {
            if (cx == 100) r_ = HomingErrRestart;
            else if (verify_ && !InWindow(cx, Lim(0), Ps(0))) r_ = HomingErrIndexX;
            return;
        }
        AlignGantry(cx);
        // Output 8 belongs to the alignment: never left on.
        if (r_) BoardCommand("SLO8", nullptr);
    }

    void AlignGantry(int32_t cx) {
        const int xps = Ps(0);
        int32_t a = 0, b = 0, x2 = 0;
        bool secondRan = false;
        Send("SXCP0");
        Send("SHI8");
        Send("SXPH115");
        Send("SXPL-115");
        Step([] { return BoardStartIndexSearch("X"); });
        GantryWait first;
        Step([&] { return WaitGantryIndex(first); });
        if (r_) return;
        if (first.seen) {
            int32_t x = 0;
            Step([&] { return ReadX(&x); });
            if (r_) return;
            if (std::abs(x) > 15) b = x;
        }
        Step([] { return BoardMoveToSteps(0, 0, -1, 0, -1, 0, false); });
        if (!(first.limit && first.seen)) {
            secondRan = true;
            Send("SLO8");
            Send("SXPH" + std::to_string(xps + 85));
            Step([] { return BoardMoveToSteps(0, 115, -1, 0, -1, 0, false); });
            Step([] { return BoardStartIndexSearch("X"); });
            GantryWait second;
            Step([&] { return WaitGantryIndex(second); });
            // Reaching the limit here is expected: the index lies before it or not at all.
            Step([&] { return ReadX(&x2); });
            if (r_) return;
            (first.limit ? b : a) = x2;
            Send("SHI8");
        }
        if (r_) return;
        const int32_t d1 = cx - b, d3 = cx - a;
        int32_t d2 = a - b;
        int check = 0;
        if (d1 == 100 || d3 == 100) check = HomingErrRestart;
        else if (verify_ && !InWindow(d1, Lim(0), xps)) check = HomingErrIndexX;
        else if (verify_ && !InWindow(d3, Lim(0), xps)) check = HomingErrIndexXPrime;
        d2 = Fold(d2, xps);
        const int32_t stored = GantryDelta();
        if (check == 0 && verify_) {
            StoreGantryDelta(d2);
        } else if (stored == 0) {
            StoreGantryDelta(d2);
            r_ = check;
            return;
        } else if (check == 0) {
            const int32_t c = Fold(stored - d2, xps);
            Step([&] { return BoardMoveToSteps(0, c + (secondRan ? x2 : 0), -1, 0, -1, 0, false); });
        }
        if (check) {
            r_ = check;
            return;
        }
        Send("SLO8");
        Step([&] { return BoardMoveToSteps(0, b, -1, 0, -1, 0, false); });
    }

    // The gantry's measured offset between X and X' as this session knows it: held when the
    // settings did not take it.
    static int32_t GantryDelta() { return BoardHeldOrStoredInt(kSectionParam, "DeltaXXprimUsine", 0); }
    // Not stored, it is held for the session and told once the board's lock is free.
    void StoreGantryDelta(int32_t d) {
        std::string told;
        if (!StoreBoardValues({BoardValue::Int(kSectionParam, "DeltaXXprimUsine", d)}, kGantryDeltaNotStored, &told))
            notStored_ = told;
    }

public:
    // What the homing could not store, told by the caller with the board's lock free.
    std::string notStored_;

private:
    bool verify_;
    float minDistance_;
    platform::Profile p_ = BoardProfile();
    int r_ = 0;
};
}  // namespace

BoardHomingServices& BoardHomingApp() {
    static BoardHomingServices services;
    return services;
}

namespace {
int HomeMachineLocked(bool verify, float minIndexDistance, std::vector<std::string>* notStored) {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    // What the settings did not take, each text kept for the caller.
    std::string told;
    struct Keep {
        std::string& text;
        std::vector<std::string>* into;
        ~Keep() {
            if (!text.empty()) into->push_back(text);
        }
    } keep{told, notStored};
    // Rastor closing: no homing sets off under its stop (the machine stays to be homed as it was).
    if (BoardClosing()) return BoardErrStopAsked;
    platform::Profile p = BoardProfile();
    if (!BoardState().connected) {
        NoteBoardHomed(&told);
        return 0;
    }
    int result = 0;
    {
        // The homing's waits give up for a stop only while a run has armed its stops (the
        // run's readiness check, a homing record of its program): outside a run none is asked.
        // The homing is never a move that takes the pause. A stop asked before it began (the
        // one whose failure asked for this homing, which the operator then accepted) does not
        // stop it; one asked during it does.
        const BoardStoppableWaits waits(!BoardStopPending());
        Homing homing(verify, minIndexDistance);
        result = homing.Run();
        if (!homing.notStored_.empty()) notStored->push_back(homing.notStored_);
    }
    if (result == BoardErrStopAsked) {
        // The operator's stop: the searches are held, left to come to rest (bounded), then
        // killed. The machine was not homed: it stays to be homed. The stop stays asked, so
        // that nothing of the run sets off after it.
        const int stop = BoardStopMotion();
        MarkHomingNeeded(&told);
        return stop != 0 ? stop : result;
    }
    if (result == 0) {
        if (p.GetInt(kSectionToolChanger, "Actif", 0)) result = BoardCloseCover();
        // The references are set even if the cover did not answer; its failure is still reported.
        NoteBoardHomed(&told);
        return result;
    }
    if (result == BoardErrMoveTimeout) {
        // A search that outlived its time may still be moving: held and killed as a stop is.
        BoardStopMotion();
        MarkHomingNeeded(&told);
        return result;
    }
    BoardCommand("EC", nullptr);
    BoardCommand("K", nullptr);
    MarkHomingNeeded(&told);
    return result;
}

}  // namespace

int HomeMachine(bool verify, float minIndexDistance) {
    std::vector<std::string> notStored;
    const int result = HomeMachineLocked(verify, minIndexDistance, &notStored);
    // Told with the board's lock free: a box on the UI thread waits for the user.
    for (const std::string& text : notStored) ShowBoardMessage(text);
    return result;
}

}  // namespace control::board
