// The dashboard's machine: the controller library of the older controllers, or the newer
// board's driver, chosen by the start flags; and the readiness checks over that machine.
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "control/app/Globals.h"
#include "control/app/LoaderWalk.h"
#include "control/app/MachineLink.h"
#include "control/app/RastorUi.h"
#include "control/app/Readiness.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"
#include "control/core/BoardToolMeasure.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/ParameterFiles.h"
#include "platform/profile/Profile.h"

namespace rastor {

namespace {

namespace pilot = control::pilot;
namespace board = control::board;
using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int kStatusReady = 1, kStatusManual = 8;

// A step of the controller library, called again while it answers 600, within one bound.
int Repeat(const std::function<int()>& step) { return pilot::PollUntilDone(step, false); }

// The dashboard's close asked the stop of its machine call under way, and whether it armed the
// stop requests for it (a run suspended under the dashboard keeps them armed for itself).
std::atomic<bool> g_callStopAsked{false};
std::atomic<bool> g_callStopArmed{false};

// A machine call of the dashboard (its homing, its approach, its measurement, its parking),
// made off the UI thread. Stopped by the dashboard's close (StopDashboardCall), it gave up at
// its next wait: the older controllers' move it left going is stopped as a jog is, and its
// steps start again from their first stage next time; the board's own stop sequence has run.
int DashboardCall(const std::function<int()>& call)
{
    int rc = CallOffUiThread(call);
    if (!g_callStopAsked.exchange(false))
        return rc;
    if (Flags().boardConnected) {
        board::BoardAnswerStopRequest();
    } else {
        Guard g(pilot::NcApiLock());
        pilot::ClearStopRequest();
        int finished = 1;
        if (StoppedByTheOperator(rc) || (pilot::NcGetMotionState(finished) == 0 && finished == 0))
            if (const int stop = pilot::NcApiStopJog(); stop != 0)
                rc = stop;
        pilot::NcHomeMachineStep(true);
        pilot::NcRaiseZStep(true);
        pilot::NcGoToParkingStep(true, false);
        pilot::Nc().StepMoves = 0;
    }
    if (g_callStopArmed.exchange(false)) {
        pilot::ArmStopRequests(false);
        board::BoardArmStopRequests(false);
    }
    return rc;
}

// The spindle stands over the tool sensor's known place, or no place is known yet (the first
// measurement then teaches it).
bool SpindleOverKnownSensor()
{
    constexpr float kTolerance = 0.05f;  // mm
    Guard g(pilot::NcApiLock());
    const pilot::NcMachineState& s = pilot::Nc();
    const control::MeasuringSettings m = control::GetMeasuringSettings(s.cfg.machining);
    if (m.z == 0.0f)
        return true;
    const float x = s.axes[0].Position + s.axes[0].Origin, y = s.axes[1].Position + s.axes[1].Origin;
    return std::fabs(x - m.x) <= kTolerance && std::fabs(y - m.y) <= kTolerance;
}

class LibraryMachine : public ManualMachine {
public:
    int EnterManualMode() override
    {
        return Repeat([] {
            Guard g(pilot::NcApiLock());
            pilot::NcMachineState& s = pilot::Nc();
            s.ManualOriginSet.fill(0);
            int rc = pilot::NcEnterDirectMode();
            if (rc != 0)
                return rc;
            if (s.SpindleState != 0) {
                rc = pilot::Ops().AuxProgramDefined(0, false) ? pilot::Ops().RunAuxProgram(0, false)
                                                              : pilot::NcSpindleStop();
                if (rc != 0)
                    return rc;
                s.SpindleState = 0;
            }
            s.StatusWord = (s.StatusWord | kStatusManual) & ~kStatusReady;
            return 0;
        });
    }
    bool HasPanel() override
    {
        Guard g(pilot::NcApiLock());
        int flag = 0;
        return pilot::NcHasPanel(flag) == 0 && flag != 0;
    }
    bool HasHandwheel() override
    {
        Guard g(pilot::NcApiLock());
        int flag = 0;
        return pilot::NcHasHandwheel(flag) == 0 && flag != 0;
    }
    int GetStockThickness(float& thickness) override
    {
        Guard g(pilot::NcApiLock());
        thickness = pilot::Nc().cfg.machining.stockThickness;
        return 0;
    }
    int SetStockThickness(float thickness) override
    {
        return Repeat([thickness] { return pilot::NcApiSetStockThickness(thickness); });
    }
    int MaxJogSpeed(int axis)
    {
        Guard g(pilot::NcApiLock());
        const double byTravel = 12.0 * pilot::Nc().cfg.machine.axes[axis].upperLimit;
        return static_cast<int>(std::min(byTravel, static_cast<double>(pilot::Nc().MaxFeed)));
    }
    int MaxJogSpeedXY() override { return MaxJogSpeed(pilot::AxX); }
    int MaxJogSpeedZ() override { return MaxJogSpeed(pilot::AxZ); }
    int SetJogSpeedXY(int speed) override
    {
        Guard g(pilot::NcApiLock());
        pilot::ManualJogFeeds().xy = static_cast<float>(speed);
        return 0;
    }
    int SetJogSpeedZ(int speed) override
    {
        Guard g(pilot::NcApiLock());
        pilot::ManualJogFeeds().z = static_cast<float>(speed);
        return 0;
    }
    int GetOrigins(int axis, float& validated, float& pending) override
    {
        Guard g(pilot::NcApiLock());
        const pilot::NcMachineState& s = pilot::Nc();
        // The job's own origin, also while a duplication copy is paused: what is validated
        // here is the job's, the copy stays offset from it.
        validated = pilot::JobOrigin(s.axes[axis]);
        pending = s.ManualOriginSet[axis] ? s.ManualOrigin[axis] : validated;
        return 0;
    }
    int SetNewOrigin(int axis, float value) override
    {
        Guard g(pilot::NcApiLock());
        pilot::Nc().ManualOriginSet[axis] = -1;
        pilot::Nc().ManualOrigin[axis] = value;
        return 0;
    }
    int SetPartOriginHere(int axis) override
    {
        return Repeat([axis] { return pilot::NcApiSetPartOrigin(axis, 0.0f); });
    }
    int Travel(int axis, float& mm) override
    {
        Guard g(pilot::NcApiLock());
        mm = pilot::Nc().cfg.machine.axes[axis].upperLimit;
        return 0;
    }
    int ReadPosition(int axis, float& machine, float& relative) override
    {
        Guard g(pilot::NcApiLock());
        const pilot::NcAxisState& a = pilot::Nc().axes[axis];
        machine = a.Position + a.Origin;
        relative = a.Position + a.CopyOffset;   // from the job's own origin
        return 0;
    }
    int ReadControllerPosition(int axis, float& machine, float& relative) override
    {
        static constexpr char kLetters[] = "XYZ";
        const char letter[2] = {kLetters[axis], 0};
        Guard g(pilot::NcApiLock());
        const int rc = pilot::NcReadPosition(letter, machine, &relative);
        // The controller counts from the origin in force, which holds a copy's offset; the
        // dashboard counts from the job's own origin, as ReadPosition does.
        if (rc == 0)
            relative += pilot::Nc().axes[axis].CopyOffset;
        return rc;
    }
    int ReadRelativeToNew(int axis, float& value) override
    {
        Guard g(pilot::NcApiLock());
        const pilot::NcMachineState& s = pilot::Nc();
        const pilot::NcAxisState& a = s.axes[axis];
        value = s.ManualOriginSet[axis] ? a.Position + a.Origin - s.ManualOrigin[axis] : a.Position + a.CopyOffset;
        return 0;
    }
    int CheckDoor(bool& open) override
    {
        uint8_t door = 0;
        const int rc = Repeat([&door] { return pilot::NcApiCheckMachine(door); });
        open = door != 0;
        return rc;
    }
    int HomingNeeded(bool& needed) override
    {
        Guard g(pilot::NcApiLock());
        needed = pilot::CheckAllAxesHomed() != 0;
        return 0;
    }
    int Home() override
    {
        const int rc = DashboardCall([] { return Repeat([] { return pilot::NcApiHomeMachine(); }); });
        if (rc != 0)
            return rc;
        // The homing leaves the controller's direct commands; while the machine is driven by
        // hand they are needed again (the jogs, and the validation of the part origin).
        Guard g(pilot::NcApiLock());
        if ((pilot::Nc().StatusWord & kStatusManual) == 0)
            return 0;
        return pilot::NcEnterDirectMode();
    }
    int ApproachToolSensor() override
    {
        return DashboardCall([] { return Repeat([] { return pilot::NcApiApproachToolSensor(); }); });
    }
    // The measurement goes down until the sensor answers, and the place it is made at becomes
    // the sensor's: away from a sensor whose place is known it would go down into whatever
    // lies under the tool and then take that place for the sensor's. There the tool is first
    // brought over the sensor (Z up, then X/Y).
    //
    // The library applies the measured Z origin at once; the Z origin the dashboard opened with
    // (or one the operator set since) is still pending, and validating the dashboard would put
    // it back over the measurement. It moves with the measurement, as it does with the stock
    // thickness.
    int MeasureTool() override
    {
        float before = 0;
        {
            Guard g(pilot::NcApiLock());
            before = pilot::Nc().axes[pilot::AxZ].Origin;
        }
        const int rc = DashboardCall([] {
            if (!SpindleOverKnownSensor()) {
                if (const int rc = Repeat([] { return pilot::NcApiApproachToolSensor(); }); rc != 0)
                    return rc;
            }
            return Repeat([] { return pilot::NcApiMeasureTool(); });
        });
        Guard g(pilot::NcApiLock());
        pilot::NcMachineState& s = pilot::Nc();
        if (s.ManualOriginSet[pilot::AxZ])
            s.ManualOrigin[pilot::AxZ] += s.axes[pilot::AxZ].Origin - before;
        return rc;
    }
    bool OverToolSensor() override { return SpindleOverKnownSensor(); }
    // Measured where the tool stands, which becomes the measuring place; the Z origin is put
    // back as it was and this measurement becomes the reference the next tools are compared
    // with (a sensor moved may also stand higher or lower: no length can be compared across).
    int TeachToolSensor() override
    {
        float before = 0;
        {
            Guard g(pilot::NcApiLock());
            before = pilot::Nc().axes[pilot::AxZ].Origin;
        }
        const int rc = DashboardCall([] { return Repeat([] { return pilot::NcApiMeasureTool(); }); });
        if (rc != 0)
            return rc;
        Guard g(pilot::NcApiLock());
        pilot::NcMachineState& s = pilot::Nc();
        s.axes[pilot::AxZ].NewOrigin = before;
        return pilot::ApplyNewOrigin('Z');
    }
    int SetSpindle(bool on) override { return Repeat([on] { return pilot::NcApiSetSpindle(on); }); }
    int SetSpindleSpeed(int) override { return 0; }
    int Park(bool toolChange) override
    {
        return DashboardCall([toolChange] { return Repeat([toolChange] { return pilot::NcApiGoToParking(toolChange); }); });
    }
    int StartJog(int axis1, bool positive1, int axis2, bool positive2) override
    {
        return Repeat([=] {
            return pilot::NcApiStartJog(axis1, axis2, positive1 ? 1 : -1, axis2 < 0 ? 0 : positive2 ? 1 : -1);
        });
    }
    int StopJog() override { return Repeat([] { return pilot::NcApiStopJog(); }); }
    int MoveTo(int axis1, float machine1, int axis2, float machine2) override
    {
        // The library takes coordinates from its own part origin.
        float part1 = 0, part2 = 0;
        {
            Guard g(pilot::NcApiLock());
            part1 = machine1 - pilot::Nc().axes[axis1].Origin;
            if (axis2 >= 0)
                part2 = machine2 - pilot::Nc().axes[axis2].Origin;
        }
        return Repeat([=] {
            if (axis2 < 0)
                return pilot::NcApiMoveTo(-1, -1, axis1, part1, 0, 0, true);
            return pilot::NcApiMoveTo(-1, axis2, axis1, part1, part2, 0, true);
        });
    }
    // "Valider l'origine piece et retour parking" parks: the library's end of manual mode only
    // raises Z, so the clearance parking follows it.
    int EndManualMode(bool validate) override
    {
        return DashboardCall([validate] {
            const int rc = Repeat([validate] { return pilot::NcApiEndManualMode(validate); });
            if (rc != 0 || !validate)
                return rc;
            return Repeat([] { return pilot::NcApiGoToParking(false); });
        });
    }
    int UpdateHandwheel(int& lastSelection) override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcUpdateHandwheel(lastSelection);
    }
    int EndHandwheel() override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcEndHandwheel();
    }
};

class BoardMachine : public ManualMachine {
public:
    int EnterManualMode() override { return 0; }
    bool HasPanel() override
    {
        return board::BoardProfile().GetString(board::kSectionParam, "Pupitre", "") == "OK";
    }
    bool HasHandwheel() override
    {
        return board::BoardProfile().GetInt(board::kSectionParam, "Manivelle", 0) != 0;
    }
    int GetStockThickness(float& thickness) override { return board::BoardGetStockThickness(&thickness); }
    int SetStockThickness(float thickness) override { return board::BoardSetStockThickness(thickness); }
    int MaxJogSpeedXY() override
    {
        return static_cast<int>(board::ProfileNumber(board::BoardProfile(), board::kSectionParam, "Vmax", "3000"));
    }
    int MaxJogSpeedZ() override
    {
        return static_cast<int>(board::ProfileNumber(board::BoardProfile(), board::kSectionParam, "VmaxZ", "3000"));
    }
    int SetJogSpeedXY(int speed) override { return board::BoardSetJogSpeedXY(static_cast<float>(speed)); }
    int SetJogSpeedZ(int speed) override { return board::BoardSetJogSpeedZ(static_cast<float>(speed)); }
    int GetOrigins(int axis, float& validated, float& pending) override
    {
        Guard g(board::BoardLock());
        const board::BoardStateRecord& b = board::BoardState();
        validated = b.validatedOrigin[axis] / b.stepsPerMm[axis];
        pending = b.newOrigin[axis] / b.stepsPerMm[axis];
        return 0;
    }
    int SetNewOrigin(int axis, float value) override
    {
        Guard g(board::BoardLock());
        board::BoardState().newOrigin[axis] = value * board::BoardState().stepsPerMm[axis];
        return 0;
    }
    int SetPartOriginHere(int axis) override { return board::BoardSetPartOriginHere(axis); }
    int Travel(int axis, float& mm) override
    {
        Guard g(board::BoardLock());
        mm = board::BoardState().travel[axis] / board::BoardState().stepsPerMm[axis];
        return 0;
    }
    int ReadPosition(int axis, float& machine, float& relative) override
    {
        return board::ReadBoardPositions(axis, &machine, &relative, nullptr);
    }
    int ReadRelativeToNew(int axis, float& value) override
    {
        return board::ReadBoardPositions(axis, nullptr, nullptr, &value);
    }
    // The board's door is its power input.
    int CheckDoor(bool& open) override { return CheckMachineDoor(open); }
    int HomingNeeded(bool& needed) override { return board::BoardIsHomingNeeded(&needed); }
    int Home() override { return DashboardCall([] { return board::HomeMachine(false, 0.0f); }); }
    int ApproachToolSensor() override { return DashboardCall([] { return board::BoardMoveToToolSensor(); }); }
    // The measurement goes down until the sensor answers: away from the sensor's place it would
    // go down into whatever lies under the tool. There the tool is first brought over the
    // sensor (Z up, then X/Y).
    int MeasureTool() override
    {
        return DashboardCall([] {
            bool over = false;
            if (const int rc = board::BoardSpindleOverToolSensor(&over); rc != 0)
                return rc;
            if (!over)
                if (const int rc = board::BoardMoveToToolSensor(); rc != 0)
                    return rc;
            return board::BoardMeasureTool();
        });
    }
    // Over the sensor's place, or no series begun (the first measurement records the place).
    bool OverToolSensor() override
    {
        // The series as this session knows it: a measurement the settings did not take counts.
        if (board::BoardHeldOrStoredNumber(board::kSectionParam, "PositionOutil", "0") == 0)
            return true;
        bool over = false;
        return board::BoardSpindleOverToolSensor(&over) == 0 && over;
    }
    // A new series, measured where the spindle stands (never after a move to the old place);
    // the former series stays stored until the measurement replaces it whole.
    int TeachToolSensor() override
    {
        return DashboardCall([] { return board::BoardMeasureTool(true); });
    }
    int SetSpindle(bool on) override { return board::BoardSetSpindleRelay(on); }
    int SetSpindleSpeed(int rpm) override { return board::BoardSetSpindleSpeed(static_cast<uint32_t>(rpm)); }
    int Park(bool toolChange) override { return DashboardCall([toolChange] { return board::MoveToRack(toolChange, 0, false); }); }
    int StartJog(int axis1, bool positive1, int axis2, bool positive2) override
    {
        return board::BoardStartJog(axis1, positive1, axis2, positive2, -1, false, false);
    }
    int StopJog() override { return board::BoardStopMotion(); }
    int MoveTo(int axis1, float machine1, int axis2, float machine2) override
    {
        return board::BoardMoveAbsolute(axis1, machine1, axis2, axis2 < 0 ? 0.0f : machine2, -1, 0.0f, true);
    }
    int EndManualMode(bool validate) override
    {
        int rc = board::BoardValidatePartOrigin(validate);
        if (rc == 0 && validate)
            rc = DashboardCall([] { return board::MoveToRack(false, 0, false); });
        return rc;
    }
    // The older controllers' hand-wheel window is not used with the board.
    int UpdateHandwheel(int&) override { return pilot::kErrFamilyNotAvailable; }
    int EndHandwheel() override { return 0; }
};

LibraryMachine g_library;
BoardMachine g_board;
ManualMachine* g_installed = nullptr;

}  // namespace

void StopDashboardCall()
{
    if (!MachineCallInProgress())
        return;
    g_callStopAsked = true;
    if (!Loaded().running && !g_callStopArmed.exchange(true)) {
        pilot::ArmStopRequests(true);
        board::BoardArmStopRequests(true);
    }
    if (Flags().boardConnected)
        board::BoardRequestStop();
    else
        pilot::RequestStop();
}

ManualMachine& CurrentManualMachine()
{
    if (g_installed != nullptr)
        return *g_installed;
    if (Flags().newerBoardModel)
        return g_board;
    return g_library;
}

void SetManualMachine(ManualMachine* machine) { g_installed = machine; }

}  // namespace rastor
