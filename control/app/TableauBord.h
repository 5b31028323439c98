#pragma once
// The machine dashboard ("Tableau de bord"): jogging by hand, continuously or by increments,
// part origin, stock thickness, homing, tool sensor, spindle, parking, the panels, and a
// schematic of the travel, the stock and the spindle over the kit's picture. Its jog buttons
// (CBoutondep), the rack-exit dialog's jog buttons (CBoutondepUrg) and the hand-wheel window
// (CManivelle) are here too.
//
// The machine is reached through ManualMachine: the controller library for the older
// controllers, the newer board's driver otherwise (chosen by the start flags); tests put their
// own.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/PushControls.h"

class QObject;

namespace platform::gfx {
class DeviceContext;
}
namespace ui {
class DrawingSurface;
}

namespace rastor {

class ReadinessHooks;

// Axes of the manual operations.
enum : int { AxisX = 0, AxisY = 1, AxisZ = 2 };

// What the dashboard asks of the machine. Lengths are millimetres: "machine" positions from
// the machine's zero, "relative" ones from the validated part origin. Every call returns 0 or
// an error number; a call of the controller library is repeated while it answers 600.
class ManualMachine {
public:
    virtual ~ManualMachine() = default;
    // Opening: the controller library's pending origins cleared, direct mode, spindle stopped,
    // manual mode in its status word. Nothing for the board.
    virtual int EnterManualMode() = 0;
    virtual bool HasPanel() = 0;
    virtual bool HasHandwheel() = 0;
    virtual int GetStockThickness(float& thickness) = 0;
    virtual int SetStockThickness(float thickness) = 0;
    // Largest jog speeds, mm/min (the library's travel and feed, or the board's settings).
    virtual int MaxJogSpeedXY() = 0;
    virtual int MaxJogSpeedZ() = 0;
    virtual int SetJogSpeedXY(int mmPerMin) = 0;
    virtual int SetJogSpeedZ(int mmPerMin) = 0;
    // The validated origin and the new one (pending, else the validated one), machine mm.
    virtual int GetOrigins(int axis, float& validated, float& pending) = 0;
    // The new origin of an axis stays pending until validation.
    virtual int SetNewOrigin(int axis, float machineMm) = 0;
    // The current position becomes the new origin of the axis (Z: plus the stock thickness).
    virtual int SetPartOriginHere(int axis) = 0;
    virtual int Travel(int axis, float& mm) = 0;
    virtual int ReadPosition(int axis, float& machineMm, float& relative) = 0;
    // The same as the controller itself reads it now: after a call that failed, where the
    // machine really stands (the driver's own count may hold where the call meant to go).
    virtual int ReadControllerPosition(int axis, float& machineMm, float& relative)
    {
        return ReadPosition(axis, machineMm, relative);
    }
    // The position relative to the new origin.
    virtual int ReadRelativeToNew(int axis, float& value) = 0;
    virtual int CheckDoor(bool& open) = 0;
    virtual int HomingNeeded(bool& needed) = 0;
    virtual int Home() = 0;
    virtual int ApproachToolSensor() = 0;
    virtual int MeasureTool() = 0;
    // The spindle stands over the tool sensor's known place, or no place is known yet.
    virtual bool OverToolSensor() { return true; }
    // The sensor taught again: the tool measured where it stands, that place becomes the
    // sensor's and a new series of measurements starts there (the Z part origin stays, this
    // tool's length becomes the one the next tools are compared with).
    virtual int TeachToolSensor() { return MeasureTool(); }
    virtual int SetSpindle(bool on) = 0;
    // Spindle speed on a board that regulates it (0 elsewhere).
    virtual int SetSpindleSpeed(int rpm) = 0;
    // Z raised, then X/Y to the tool-change or the clearance position.
    virtual int Park(bool toolChange) = 0;
    // Continuous jog toward the travel end of one axis, or of two (second axis -1: none).
    virtual int StartJog(int axis1, bool positive1, int axis2, bool positive2) = 0;
    virtual int StopJog() = 0;
    // One or two axes (axis2 -1: none) to machine positions at the jog speed.
    virtual int MoveTo(int axis1, float machine1, int axis2, float machine2) = 0;
    // Leaves manual mode: the new origin validated (and the machine parked on the board) or
    // dropped.
    virtual int EndManualMode(bool validate) = 0;
    // Hand-wheel of the controller library.
    virtual int UpdateHandwheel(int& lastSelection) = 0;
    virtual int EndHandwheel() = 0;
};

// The machine of the start flags (controller library or newer board).
ManualMachine& CurrentManualMachine();
// The dashboard closes while its machine call moves the machine (a homing, a measurement, a
// parking): the call gives up at its next wait and what it set moving is stopped.
void StopDashboardCall();
// Installs a machine (nullptr: the program's own). The caller keeps ownership.
void SetManualMachine(ManualMachine* machine);

// The one check before the tool is taken over the sensor across the stock (the dashboard's
// approach, its measurement away from the sensor, the main view's "Approche et mesure d'outil"):
// with no height that clears the stock top, the refusal is shown and true returned, before
// anything moves.
bool SensorApproachRefusedAndTold();

// The readiness checks the dashboard makes (the program's own unless a test installs others).
ReadinessHooks& DashboardReadiness();
void SetDashboardReadiness(ReadinessHooks* hooks);

// The panels the dashboard hands the machine to ("Boitier de télecommande" and "Manivelle"
// with the newer board). Empty: the panel is not there and the button does nothing.
struct DashboardPanels {
    std::function<int()> boardMaintenance;   // the board's maintenance panel
    std::function<int()> manualControl;      // the manual control panel
    // Rastor closes while the manual control panel is open: it ends without a word to the line
    // the close let go.
    std::function<void()> endManualControl;
};
DashboardPanels& Panels();

// Jog and dashboard state shared by the dashboard, its buttons and the panels (UI thread).
struct JogState {
    std::array<float, 3> position{};   // spindle relative to the new origin
    std::array<float, 3> limitMin{}, limitMax{};
    std::array<float, 3> travelMin{}, travelMax{};   // relative to the validated origin
    int speedXY = 0, speedZ = 0, speedMaxXY = 0, speedMaxZ = 0;   // mm/min
    bool running = false;      // a continuous jog runs
    bool released = false;     // its button was released
    double lastTick = 0;       // seconds
    bool sensorReminderPending = false;
    bool doorMessageShown = false;
    bool doorHold = false;
};
JogState& Jog();

// The clock of the jog estimate, in seconds; null restores the steady clock.
void SetJogClock(std::function<double()> clock);
double JogNow();

// Ids of the dashboard.
enum : unsigned {
    IDD_DASHBOARD = 137,
    IDD_HANDWHEEL = 318,
    IDC_JOG_XM_YP = 1032, IDC_JOG_YP = 1034, IDC_JOG_XP_YP = 1037, IDC_JOG_XM = 1040,
    IDC_JOG_XP = 1045, IDC_JOG_XM_YM = 1046, IDC_JOG_YM = 1048, IDC_JOG_XP_YM = 1051,
    IDC_JOG_ZP = 1100, IDC_JOG_ZM = 1101,
    IDC_INCREMENT_XY = 1106, IDC_INCREMENT_Z = 1112,
    IDC_SPEED_XY = 1104, IDC_SPEED_BAR_XY = 1107, IDC_SPEED_Z = 1113, IDC_SPEED_BAR_Z = 1114,
    IDC_MODE_CONTINUOUS = 1055, IDC_MODE_INCREMENT = 1109, IDC_MODE_1MM = 1110,
    IDC_MODE_01MM = 1115, IDC_MODE_001MM = 1116,
    IDC_ORIGIN_X = 1063, IDC_ORIGIN_Z = 1061, IDC_ORIGIN_Y = 1066,
    IDC_NEW_X = 1075, IDC_NEW_Y = 1076, IDC_NEW_Z = 1073,
    IDC_SPINDLE_X = 1050, IDC_SPINDLE_Y = 1058, IDC_SPINDLE_Z = 1044,
    IDC_POP_X = 1118, IDC_POP_Y = 1119, IDC_POP_Z = 1120, IDC_POP_ALL = 1121,
    IDC_THICKNESS = 1199, IDC_SPINDLE_ON = 1125, IDC_HOMING = 1117,
    IDC_SENSOR_APPROACH = 1016, IDC_SENSOR_MEASURE = 1018,
    IDC_PANEL = 1124, IDC_HANDWHEEL = 1123,
    IDC_PARK_TOOL_CHANGE = 1021, IDC_PARK_CLEARANCE = 1020,
    IDC_DASHBOARD_VIEW = 1132,
};

class CTableauBord;
class CManivelle;

// A jog button: pressing starts the motion, releasing stops it; by increments a press moves
// one step and the release reads the position back.
class CBoutondep {
public:
    CBoutondep(CTableauBord& owner, unsigned id) : owner_(owner), id_(id) {}
    void Attach(ui::Control button);
    unsigned Id() const { return id_; }
    // The left button goes down / comes up (also the keyboard's jog keys).
    void OnLButtonDown(unsigned flags, int x, int y);
    void OnLButtonUp(unsigned flags, int x, int y);
    // Timer 1: the position estimate of a continuous jog.
    void OnTimer();
    bool TimerArmed() const { return timer_.IsActive(); }

private:
    void Release();
    CTableauBord& owner_;
    unsigned id_;
    ui::Control button_;
    std::recursive_mutex lock_;
    bool busy_ = false;
    bool releasePending_ = false;   // a release came while the press was waiting
    ui::Timer timer_;
};

// The jog button of the manual rack-exit dialog: continuous motion on the newer board only.
class CBoutondepUrg {
public:
    CBoutondepUrg(ui::Dialog& owner, unsigned id) : owner_(owner), id_(id) {}
    void Attach(ui::Control button);
    void OnLButtonDown(unsigned flags, int x, int y);
    void OnLButtonUp(unsigned flags, int x, int y);

private:
    ui::Dialog& owner_;
    unsigned id_;
    std::recursive_mutex lock_;
    bool busy_ = false;
    bool releasePending_ = false;
};

class CTableauBord : public ui::Dialog {
public:
    CTableauBord();
    ~CTableauBord() override;
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The application's key routing: arrows and Page Up / Page Down jog while the dashboard
    // is open; other keys do nothing.
    void PressJogKey(unsigned virtualKey);
    void ReleaseJogKey(unsigned virtualKey);
    CBoutondep* JogButton(unsigned id);
    CBoutondep* JogButtonForKey(unsigned virtualKey);
    bool IsOpen() const { return open_; }
    // Rastor closes while the dashboard is open: the exit has stopped the machine and let its
    // line go. The dashboard ends at once without a word to the machine (no spindle-off, no
    // validation on a closed line), its watch and its jog's estimate stopped, and so does the
    // hand-wheel window it holds open.
    void EndForExit();

    // Timers: 2 the watch (300 ms), 5 the end of the door hold (3 s).
    void OnTimer(unsigned id);
    bool WatchArmed() const { return watch_.IsActive(); }
    void ArmWatch();
    void OnScroll(unsigned barId, int code, int thumb);

    // The operations of the buttons and fields.
    void OnPop(int axis);          // axis -1: all
    void OnNewOriginTyped(int axis);
    void OnThicknessTyped();
    void TypedRangesFromTravel();
    void OnHoming();
    void OnSensorApproach();
    void OnMeasureTool();
    void OnSpindle();
    void OnPark(bool toolChange);
    void OnPanel();
    void OnHandwheel();
    // Runs a window of its own while the dashboard stands aside (busy, minimised), after the
    // readiness check; false, with nothing run, when there is no machine or it is not ready.
    bool RunAside(const std::function<void()>& window);
    // The tool-measurement reminder, once per opening; `typing`: a new-origin field just took
    // the keyboard, which the reminder must leave to it.
    void SensorReminder(bool typing = false);

    // Shared with the jog buttons.
    // A continuous jog runs: the door read; found open, the jog is stopped and its position read
    // back first, then the operator is asked to close the door (whatever the answer, nothing
    // moves again until a new press). True when the door was found open.
    bool JogStoppedByOpenDoor();
    void ShowError(int error);
    void ReadPositionsBack(bool* readOk);   // spindle fields and JogPosition
    // After a machine call that failed: the spindle fields and JogPosition as the controller
    // reads the machine now; a reading that fails too leaves them (the call's error says why).
    void ShowPositionAfterFailure();
    void Redraw(bool withKit);              // controls, kit picture, schematic
    void RecomputeLimits(int axis);
    void RefreshTravelBox();
    ui::DrawingSurface* Surface() const { return surface_.get(); }
    const std::string& DoorText() const { return doorText_; }

    std::string m_speedTextXY, m_speedTextZ;
    int m_jogMode = 0;
    float m_originX = 0, m_originZ = 0, m_originY = 0;
    float m_newX = 0, m_newY = 0, m_newZ = 0;
    float m_spindleX = 0, m_spindleY = 0, m_spindleZ = 0;
    int m_spindleOn = 0;
    float m_stockThickness = 0;
    float m_incrementXY = 0, m_incrementZ = 0;
    bool m_busy = false;

    float& NewOrigin(int axis) { return axis == AxisX ? m_newX : axis == AxisY ? m_newY : m_newZ; }
    float& Origin(int axis) { return axis == AxisX ? m_originX : axis == AxisY ? m_originY : m_originZ; }
    float& SpindleField(int axis) { return axis == AxisX ? m_spindleX : axis == AxisY ? m_spindleY : m_spindleZ; }

private:
    bool LayOutColumns();
    void Paint(platform::gfx::DeviceContext& dc);
    void SetSpeedText(std::string& text, int speed);
    bool ReadControls();
    void ResetKitSwitches();
    // The end of every way the dashboard closes: the kit's switches given back, the watch
    // stopped, the travel box freed, the loop ended with `result`.
    void CloseDashboard(int result);
    // The close asked during a machine call, made once the call and its handler are over.
    void CloseAfterCall();
    // Stops a continuous jog still marked running; 0 or the stop's error.
    int StopRunningJog();
    // Before a machine call: no jog left running (its error shown); false when it could not
    // be stopped, and the call is not made.
    bool JogStoppedForACall();
    std::array<std::unique_ptr<CBoutondep>, 10> buttons_;
    std::unique_ptr<ui::DrawingSurface> surface_;
    ui::HScrollBar barXY_, barZ_;
    ui::Timer watch_, doorHold_;
    ui::Timer closeAfterCall_;   // a close asked during a machine call, made once it is over
    bool watchStopped_ = false;   // the door query failed: no watch for this opening
    bool open_ = false;
    CManivelle* handwheel_ = nullptr;   // the hand-wheel window while it is open
    std::string doorText_;
    std::unique_ptr<QObject> keyRouter_;
};

// The one dashboard of the program.
CTableauBord& TableauBord();

// The hand-wheel window of the controller library: polls the hand-wheel selector until OK.
class CManivelle : public ui::Dialog {
public:
    CManivelle();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    // Escape and the close box end hand-wheel control as OK does.
    void OnCancel() override;
    // Rastor closes while the window is open: the exit has stopped the machine and let its line
    // go. The window ends at once, its polling stopped, without a word to the controller.
    void EndForExit();
    void OnTimer();
    bool Polling() const { return timer_.IsActive(); }

    int m_lastSelection = -1;
    bool m_closing = false;

private:
    ui::Timer timer_;
};

// What the schematic needs of the kit's current view: screen = offset + scale * (axis . p),
// the second screen coordinate going down.
struct DashboardProjection {
    std::array<double, 3> axisX{1, 0, 0}, axisY{0, 1, 0};
    double scale = 1, offsetX = 0, offsetY = 0;
};

// The schematic over the kit's picture: the travel's plane at the spindle's height with the
// lines through the spindle (red), the six planes of the stock's faces (orange) and the tool
// sprite (AND then XOR) with its tip at the spindle.
void DrawDashboardView(platform::gfx::DeviceContext& dc, const DashboardProjection& projection);
// Until the kit tells its view: the travel seen from the front right, fitted into the window.
DashboardProjection DashboardFallbackProjection(int width, int height);
// The travel box's twelve edges (blue), where the kit does not draw it.
void DrawTravelBox(platform::gfx::DeviceContext& dc, const DashboardProjection& projection);
// The same on the dashboard's drawing surface (repainted over the kit's picture).
void DrawDashboardView(ui::DrawingSurface& surface);

}  // namespace rastor
