#include "control/core/BoardToolChange.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "control/core/BoardCommand.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/NcErrors.h"
#include "control/core/SpindleStopWait.h"

namespace control::board {

namespace {
constexpr int kRacks = 20;

int Get(const char* entry, int def) { return BoardToolChangerValue(entry, def); }
int GetRack(const char* format, int n, int def) {
    char name[32];
    std::snprintf(name, sizeof name, format, n);
    return Get(name, def);
}
// What a change could not store is told once the change has ended, never in a box that would
// hold the changer between two of its steps: the latest text of each kind is kept meanwhile.
struct ChangeNotStored {
    std::string approach, records;
};
thread_local ChangeNotStored* t_changeNotStored = nullptr;

bool StoreChangerValues(const std::vector<BoardValue>& values, const std::string& what, bool records) {
    ChangeNotStored* during = t_changeNotStored;
    if (during == nullptr) return StoreBoardValues(values, what);
    std::string told;
    if (StoreBoardValues(values, what, &told)) return true;
    (records ? during->records : during->approach) = told;
    return false;
}

// The mark of a horizontal approach under way, which sends the homing after a crash to the
// manual positioning. An approach whose mark the settings do not take is not made: the change
// stops before it (NcErrFileWrite).
int PutApproachMark(int value) {
    const bool stored = StoreChangerValues(
        {BoardValue::Int(kSectionToolChanger, "PomManuelle", value)},
        value ? "La marque de l'approche horizontale n'y est pas enregistrée : le changement d'outil s'arrête avant "
                "cette approche.\nVérifiez la place libre du disque et les droits du dossier."
              : "La fin de l'approche horizontale n'y est pas enregistrée : le prochain démarrage peut demander de "
                "placer la broche à la main avant la prise d'origine.\n"
                "Vérifiez la place libre du disque et les droits du dossier.",
        false);
    return stored || value == 0 ? 0 : NcErrFileWrite;
}

// Polls an input every `ms` until it reads `set`, for as long as `polls` polls take at that pace
// on the clock (BoardPollLimit): the changer moves in its own time, a computer too busy to
// poll on time never stretches the wait, nor does a reading answered late cut it short. `error` when the input is not seen so by then (a failed
// read gives the same error: the state is unknown).
int WaitInput(int input, bool set, int polls, int ms, int error) {
    BoardPollLimit limit(polls, ms);
    for (;;) {
        BoardPollPause(ms);
        if (BoardWaitGivesUp()) return BoardErrStopAsked;
        int32_t v = 0;
        limit.Asking();
        const int r = BoardReadInput(input, &v);
        if (limit.RanOut() || r != 0) return error;
        if ((v != 0) == set) return 0;
    }
}

// One read of an input: whether it is in the state named (a failed read says no).
bool InputReads(int input, bool set) {
    int32_t v = 0;
    return BoardReadInput(input, &v) == 0 && (v != 0) == set;
}

// The records of where the tools are follow the machine at each moment of a change: the rack
// holds its tool and the spindle none from the moment the release is seen, the spindle holds
// the tool from the moment its clamp is seen. A stop or a failure between the two leaves
// records that say where the tools are, and the next change starts from there. The spindle's
// record and the rack's change in one replacement of the settings, so that a program killed
// while writing them never leaves a tool in two places or in none.
void RecordTool(int n, bool inRack) {
    char rack[32];
    std::snprintf(rack, sizeof rack, "Outil%i", n);
    const int inSpindle = inRack ? 0 : n;
    // Not stored, the records are held for this session's changes, and the operator is told
    // where the tool is, so that the stored records can be put right in the changer's settings.
    char what[400];
    std::snprintf(what, sizeof what,
                  "Les emplacements des outils n'y sont pas enregistrés : la broche porte %s, l'outil n° %i est %s. "
                  "Rastor en tient compte jusqu'à sa fermeture ; avant le prochain démarrage, vérifiez « La broche "
                  "porte l'outil n° : » dans les paramètres du changeur d'outils.\n"
                  "Vérifiez la place libre du disque et les droits du dossier.",
                  inSpindle ? ("l'outil n° " + std::to_string(inSpindle)).c_str() : "aucun outil", n,
                  inRack ? "dans son râtelier" : "dans la broche");
    StoreChangerValues({BoardValue::Int(kSectionToolChanger, rack, inRack ? 1 : 0),
                        BoardValue::Int(kSectionToolChanger, "OutilBroche", inSpindle)},
                       what, true);
}
void RecordToolInRack(int n) { RecordTool(n, true); }
void RecordToolInSpindle(int n) { RecordTool(n, false); }

// One command under the board lock: the change holds the lock per exchange only, so that the
// lock is free between its moves and input reads.
int LockedSend(const std::string& command) {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    return BoardSend(command);
}

// Machine millimetres of a value stored in hundredths.
float Hundredths(int v) { return static_cast<float>(v) / 100.0f; }

struct Steps {
    int result = 0;
    template <class F>
    void Do(F f) {
        if (result == 0) result = f();
    }
};
}  // namespace

int BoardToolChangerValue(const char* entry, int def) {
    return BoardHeldOrStoredInt(kSectionToolChanger, entry, def);
}

int BoardToolInSpindle() { return BoardToolChangerValue("OutilBroche", 0); }

int BoardCloseCover() {
    if (!Get("CAPOTPRES", 1)) return 0;
    if (int r = BoardSetOutput(Get("SorCapot2", 7), false)) return r;
    return BoardSetOutput(Get("SorCapot", 6), true);
}

int BoardOpenCone() {
    const bool cone = Get("ConeChangeur", 1) != 0;
    if (BoardApp().spindleModel == 1)
        if (int r = BoardSetOutput(Get("SorChangeurFerme", 4), false)) return r;
    if (cone)
        if (int r = BoardSetOutput(Get("SorChangeur", 2), true)) return r;
    if (Get("NETTOY", 1))
        if (int r = BoardSetOutput(Get("SorNettoy", 3), true)) return r;
    return cone ? WaitInput(Get("EntChangOuv", 5), true, 25, 200, ToolErrConeNotOpen) : 0;
}

int BoardStoppableMove(const std::function<int()>& move, bool pausable) {
    int r = 0;
    for (;;) {
        {
            BoardStoppableWaits waits;
            BoardPausableMove pause(pausable);
            // A stop asked and not carried out (the move it held never came to rest and was
            // killed, or a new "Quitter" came as the run ended): nothing more of the run sets
            // off, not even to be held at once.
            r = BoardStopPending() ? BoardErrStopAsked : move();
        }
        if (r != BoardErrHoldAsked) break;
        // Held at rest for the operator's pause: on the resume the move is made again from
        // where the board rests, Z raised first as each of these moves begins.
        if ((r = BoardWaitWhileHeld()) != 0) break;
    }
    // A move inside another step leaves the stop sequence to that step's own.
    if (r == BoardErrStopAsked && !BoardStoppableWaits::Open()) BoardAnswerStopRequest();
    return r;
}

int BoardStoppableChangeStep(const std::function<int()>& step, bool pausable) {
    const int r = BoardStoppableMove(step, pausable);
    if (r != BoardErrStopAsked || BoardStoppableWaits::Open()) return r;
    // Never refused: each order is sent whatever the one before answered.
    const int stopped = BoardStopMotion();
    // The raise after the stop is a move like the others: a new "Quitter" holds it at once,
    // waits for rest (bounded) and kills it. That stop is left asked: nothing more of the run
    // sets off after it, the parking at its end included.
    int raised = 0;
    {
        const BoardStoppableWaits stopSequence;
        raised = BoardStoppableMove([] { return BoardRapidApproach(0, 0, true); }, false);
    }
    const int off = BoardSetSpindleRelay(false);
    return stopped ? stopped : raised ? raised : off ? off : r;
}

int MoveToRack(bool toRack, int n, bool zOnly) {
    const auto move = [=] {
        const BoardStateRecord& s = BoardState();
        if (!s.connected) return 0;
        const bool changerAxis = Get("AxeChangeur", 0) != 0;
        long long x = 0, y = 0;
        if (toRack) {
            if (!(n != 0 && !changerAxis))
                x = static_cast<long long>(GetRack("Pos_Rat_X_%i", n, 0) * s.stepsPerMm[0] / 100);
            if (n != 0 && !changerAxis)
                y = static_cast<long long>(s.travel[1] - GetRack("Pos_Rat_Y_%i", n, 0) * s.stepsPerMm[1] / 100);
            else
                y = Get("Actif", 0) ? 0 : static_cast<long long>(s.travel[1]);
        }
        return BoardRapidApproach(x, y, zOnly);
    };
    // The operator's pause holds either as it holds the stream.
    if (toRack) return BoardStoppableChangeStep(move, true);
    // The parking: the operator's stop holds it at once, waits for rest and kills it; nothing
    // moves after it.
    return BoardStoppableMove(move, true);
}

int BoardRackExchange(bool take, int n, bool horizontalTake, bool horizontalDrop, bool otherTool) {
    const BoardStateRecord& s = BoardState();
    const int model = BoardApp().spindleModel;
    const bool cone = Get("ConeChangeur", 1) != 0, cleaning = Get("NETTOY", 1) != 0;
    const bool brush = Get("BROSSPRES", 0) != 0, cover = Get("CAPOTPRES", 1) != 0;
    const float rackX = Hundredths(GetRack("Pos_Rat_X_%i", n, 0)), rackY = Hundredths(GetRack("Pos_Rat_Y_%i", n, 0));
    const int rackZ = GetRack("Pos_Rat_Z_%i", n, 20000);
    const float clampZ = Hundredths(rackZ), releaseZ = Hundredths(Get("DecalDepZ", 400) + rackZ);
    const float horizontalZ = Hundredths(Get("RehausseApprocheHor", 0) + rackZ);
    const float zTop = s.travel[2] / s.stepsPerMm[2];
    const float vmax = static_cast<float>(ProfileNumber(BoardProfile(), kSectionParam, "Vmax", "3000"));
    const float vmaxZ = static_cast<float>(ProfileNumber(BoardProfile(), kSectionParam, "VmaxZ", "3000"));
    const int entFerm = Get("EntChangFerm", 3);
    auto out = [](const char* entry, int def, bool on) { return [=] { return BoardSetOutput(Get(entry, def), on); }; };
    auto moveZ = [](float z) { return [=] { return BoardMoveAbsolute(2, z, -1, 0, -1, 0, true); }; };
    auto zSpeed = [](float v) { return [=] { return BoardSetJogSpeedZ(v); }; };
    const bool drop = !take;
    Steps q;
    if (take && (model == 0 || model == 3 || model == 4) && cone)
        q.Do([&] { return WaitInput(entFerm, false, 2, 500, ToolErrToolInCone); });
    if (brush && (drop || !otherTool)) {
        q.Do(out("SorBrosse", 25, true));
        q.Do([] { return WaitInput(Get("EntBrosse", 19), true, 10, 500, ToolErrBrushNotUp); });
    }
    if (cover && !(take && otherTool)) {
        q.Do(out("SorCapot", 6, false));
        q.Do(out("SorCapot2", 7, true));
        q.Do([] { return WaitInput(Get("EntCapot", 21), true, 10, 500, ToolErrCoverNotOpen); });
    }
    // Racks outside the travel: the soft limits are widened for the approach.
    const bool widenX = rackX < 0, widenY = rackY * s.stepsPerMm[1] > s.travel[1];
    if (widenX) q.Do([&] { return LockedSend("SXPL" + std::to_string(static_cast<long long>(s.stepsPerMm[0] * rackX))); });
    if (widenY)
        q.Do([&] {
            return LockedSend("SYPL" + std::to_string(static_cast<long long>(s.travel[1] - s.stepsPerMm[1] * rackY)));
        });
    if (drop && horizontalDrop) {
        q.Do(zSpeed(vmaxZ));
        q.Do(moveZ(horizontalZ));
        q.Do([] { return PutApproachMark(1); });
    }
    q.Do([&] { return BoardSetJogSpeedXY(vmax); });
    // The move over the rack takes the operator's pause, but for a horizontal drop, whose
    // spindle already stands at the rack's height: made again on the resume, it starts with Z
    // back at the top, where it began, whatever was done meanwhile.
    bool again = false;
    q.Do([&] {
        return BoardStoppableMove(
            [&] {
                if (again) {
                    Steps up;
                    up.Do(zSpeed(vmaxZ));
                    up.Do(moveZ(zTop));
                    up.Do([&] { return BoardSetJogSpeedXY(vmax); });
                    if (up.result) return up.result;
                }
                again = true;
                return BoardMoveAbsolute(0, rackX, 1, rackY, -1, 0, true);
            },
            !(drop && horizontalDrop));
    });
    if (Get("FREQNULL", 1))
        q.Do([] { return WaitInput(Get("EntFreqNul", 7), true, SpindleStopReads(Get("TpsArretBroche", 0)), 500,
                                   ToolErrSpindleTurning); });
    if (take) q.Do(BoardOpenCone);
    q.Do(zSpeed(vmaxZ));
    if (take && horizontalTake) q.Do([] { return PutApproachMark(1); });
    q.Do(moveZ(releaseZ));
    if (take) {
        if (cleaning) q.Do(out("SorNettoy", 3, false));
        q.Do(zSpeed(1000.0f));
        q.Do(moveZ(clampZ));
        // Without a cone the tool is held once the spindle is down on it. With one, the clamp
        // is seen on its input; a stop during that wait looks once more, as the cone has
        // already closed on the tool.
        bool clamped = q.result == 0;
        q.Do(zSpeed(vmaxZ));
        if (cone) {
            q.Do(out("SorChangeur", 2, false));
            clamped = q.result == 0;
            q.Do([&] { return WaitInput(entFerm, true, 15, 100, ToolErrToolMissing); });
            clamped = clamped && (q.result == 0 || (q.result == BoardErrStopAsked && InputReads(entFerm, true)));
        }
        if (clamped) RecordToolInSpindle(n);
        // The tool settles in the cone; a stop ends the pause at once.
        for (int i = 0; i < 10 && q.result == 0; ++i) {
            BoardPollPause(100);
            if (BoardWaitGivesUp()) q.result = BoardErrStopAsked;
        }
    }
    // The release: the cone seen open (a stop during that wait looks once more).
    bool released = false;
    if (drop) {
        released = q.result == 0;
        q.Do(BoardOpenCone);
        released = released && (q.result == 0 || (q.result == BoardErrStopAsked && cone &&
                                                  InputReads(Get("EntChangOuv", 5), true)));
        if (released) RecordToolInRack(n);
    }
    if (drop || !horizontalTake) q.Do(moveZ(zTop));
    if (take && horizontalTake) q.Do(moveZ(horizontalZ));
    if (drop) {
        if (cleaning) q.Do(out("SorNettoy", 3, false));
        if (cone) q.Do(out("SorChangeur", 2, false));
    }
    if (!(drop && otherTool)) {
        // The move away from the rack takes the operator's pause once Z is back at the top: made
        // again on the resume, it starts where the board rests and goes on at the same height.
        // A horizontal take leaves along the rack's fork, the tool at the rack's height: that
        // move is not held, the pause takes effect at the change's next move.
        const bool awayPausable = !(take && horizontalTake);
        if (Get("AxeChangeur", 0))
            q.Do([&] {
                return BoardStoppableMove(
                    [&] { return BoardMoveAbsolute(1, s.travel[1] / s.stepsPerMm[1], -1, 0, -1, 0, true); },
                    awayPausable);
            });
        else
            q.Do([&] {
                return BoardStoppableMove([] { return BoardMoveAbsolute(0, 0.0f, -1, 0, -1, 0, true); }, awayPausable);
            });
        if (take && horizontalTake && q.result == 0) {
            PutApproachMark(0);
            q.Do(moveZ(zTop));
        }
    }
    if (drop && horizontalDrop && q.result == 0) PutApproachMark(0);
    if (drop && cone && entFerm != 0 && q.result == 0) {
        q.result = WaitInput(entFerm, model == 2, 15, 100, model == 2 ? ToolErrConeNotLocked : ToolErrToolInCone);
        // The tool went up with the spindle after all: the spindle still holds it.
        if (q.result == ToolErrToolInCone && released) RecordToolInSpindle(n);
    }
    if (model == 1 && cone) {
        q.Do(out("SorChangeurFerme", 4, true));
        q.Do([] { return WaitInput(Get("EntChangBloque", 0), true, 15, 100, ToolErrConeNotLocked); });
    }
    if (!(drop && otherTool)) {
        if (cover) q.Do(BoardCloseCover);
        if (brush) q.Do(out("SorBrosse", 25, false));
    }
    // The widened limits are put back whatever happened before.
    if (widenX) {
        const int r = LockedSend("SXPL-480");
        if (q.result == 0) q.result = r;
    }
    if (widenY) {
        const int r = LockedSend("SYPL-480");
        if (q.result == 0) q.result = r;
    }
    return q.result;
}

namespace {
int ChangeTool(int n) {
    if (n < 0 || n > kRacks) return ToolErrInvalidTool;
    if (!BoardState().connected) return 0;
    const int s = BoardToolInSpindle();
    if (s != 0 && n == s) return 0;
    bool horizontalTake = false, horizontalDrop = false;
    if (n != 0) {
        if (!GetRack("Rat%i", n, 0)) return ToolErrTakeRackInactive;
        if (!GetRack("Outil%i", n, 0)) return ToolErrTakeRackEmpty;
        horizontalTake = GetRack("APPROCHE_H%i", n, 0) != 0;
    }
    if (s != 0) {
        if (s < 1 || s > kRacks || !GetRack("Rat%i", s, 0)) return ToolErrDropRackInactive;
        if (GetRack("Outil%i", s, 0)) return ToolErrDropRackFull;
        horizontalDrop = GetRack("APPROCHE_H%i", s, 0) != 0;
        if (int r = MoveToRack(true, s, false)) return r;
        // The exchange keeps the records itself, at the release and at the clamp.
        if (int r = BoardRackExchange(false, s, horizontalTake, horizontalDrop, n != 0)) return r;
    } else if (n != 0) {
        if (int r = MoveToRack(true, n, false)) return r;
    }
    if (n != 0) {
        if (int r = BoardRackExchange(true, n, horizontalTake, horizontalDrop, s != 0)) return r;
    }
    return 0;
}
}  // namespace

int BoardChangeTool(int n) {
    ChangeNotStored notStored;
    ChangeNotStored* outer = t_changeNotStored;
    if (outer == nullptr) t_changeNotStored = &notStored;
    const int result = BoardStoppableChangeStep([n] { return ChangeTool(n); });
    if (outer == nullptr) {
        t_changeNotStored = nullptr;
        for (const std::string* told : {&notStored.approach, &notStored.records})
            if (!told->empty()) ShowBoardMessage(*told);
    }
    return result;
}

}  // namespace control::board
