// The jog buttons: the dashboard's (continuous jog or one increment per press, with the
// position estimated while a jog runs) and the rack-exit dialog's (continuous only).
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <thread>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/RastorUi.h"
#include "control/app/Readiness.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "platform/ui/EventPump.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace {

constexpr int kEstimateMs = 200;
constexpr int kErrUnknownButton = 200;

struct Direction {
    unsigned id;
    int x, y, z;
};
constexpr Direction kDirections[] = {
    {IDC_JOG_XM, -1, 0, 0},    {IDC_JOG_XP, 1, 0, 0},     {IDC_JOG_YM, 0, -1, 0},
    {IDC_JOG_YP, 0, 1, 0},     {IDC_JOG_ZM, 0, 0, -1},    {IDC_JOG_ZP, 0, 0, 1},
    {IDC_JOG_XM_YM, -1, -1, 0}, {IDC_JOG_XM_YP, -1, 1, 0}, {IDC_JOG_XP_YP, 1, 1, 0},
    {IDC_JOG_XP_YM, 1, -1, 0},
};

const Direction* FindDirection(unsigned id)
{
    for (const Direction& d : kDirections)
        if (d.id == id)
            return &d;
    return nullptr;
}

// Until the button's other handler has finished: the waiting messages are handled meanwhile
// (each pass sleeps a little, so the wait never spins).
void WaitWhileBusy(std::recursive_mutex& lock, const bool& busy)
{
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            if (!busy)
                return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void SetBusy(std::recursive_mutex& lock, bool& busy, bool value)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    busy = value;
}

void UnknownButton()
{
    const std::string name = LoadStringById(57344);
    ui::MessageBox(LoadStringById(500), name.empty() ? "Rastor" : name, ui::MB_OK);
    ShowErrorCode(kErrUnknownButton);
}

void Clamp(float& v, int axis)
{
    if (v < Jog().limitMin[axis])
        v = Jog().limitMin[axis];
    if (v > Jog().limitMax[axis])
        v = Jog().limitMax[axis];
}

}  // namespace

void CBoutondep::Attach(ui::Control button)
{
    button_ = button;
    ui::OnButtonPress(button, [this](unsigned f, int x, int y) { OnLButtonDown(f, x, y); });
    ui::OnButtonRelease(button, [this](unsigned f, int x, int y) { OnLButtonUp(f, x, y); });
}

void CBoutondep::OnLButtonDown(unsigned, int, int)
{
    // Nothing moves while the dashboard is disabled or a machine call runs: a jog would go out
    // between the call's own commands, and its stop would flush what the controller queued.
    if (!InputMayMoveMachine(owner_.Widget()))
        return;
    ui::WaitCursor wait;
    WaitWhileBusy(lock_, busy_);
    SetBusy(lock_, busy_, true);
    releasePending_ = false;
    CTableauBord& d = owner_;
    JogState& jog = Jog();
    auto finish = [&] {
        SetBusy(lock_, busy_, false);
        // A release that came while this press waited in a message box is handled now: it
        // stops the jog the press may have started, and reads the position back.
        if (releasePending_) {
            releasePending_ = false;
            SetBusy(lock_, busy_, true);
            Release();
            SetBusy(lock_, busy_, false);
        }
    };
    if (jog.running) {
        finish();
        return;
    }
    bool intervened = false;
    if (!CheckMachineReady(DashboardReadiness(), &intervened) || intervened || releasePending_) {
        // The press that had to home the machine or close the door does not move it.
        finish();
        return;
    }
    d.UpdateData(true);
    d.m_busy = true;
    Kit().KitBlit();

    float stepXY = 0, stepZ = 0;
    switch (d.m_jogMode) {
    case 1: stepXY = d.m_incrementXY; stepZ = d.m_incrementZ; break;
    case 2: stepXY = stepZ = 1.0f; break;
    case 3: stepXY = stepZ = 0.1f; break;
    case 4: stepXY = stepZ = 0.01f; break;
    default: break;
    }
    const Direction* dir = FindDirection(id_);
    if (dir == nullptr) {
        UnknownButton();
        finish();
        return;
    }
    ManualMachine& m = CurrentManualMachine();
    int error = 0;
    const bool diagonal = dir->x != 0 && dir->y != 0;
    // An increment is built on where the machine is now: another button may have homed it
    // since the position was last read.
    if (d.m_jogMode != 0) {
        bool read = false;
        d.ReadPositionsBack(&read);
        if (!read) {
            d.m_busy = false;
            finish();
            return;
        }
    }
    if (d.m_jogMode == 0) {
        const int first = dir->x != 0 ? AxisX : dir->y != 0 ? AxisY : AxisZ;
        const int firstDirection = first == AxisX ? dir->x : first == AxisY ? dir->y : dir->z;
        error = m.StartJog(first, firstDirection > 0, diagonal ? AxisY : -1, dir->y > 0);
        if (error == 0) {
            jog.running = true;
            jog.released = false;
            jog.lastTick = JogNow();
            timer_.Start(kEstimateMs, [this] { OnTimer(); });
        }
    } else if (diagonal) {
        jog.position[AxisX] += dir->x * stepXY;
        jog.position[AxisY] += dir->y * stepXY;
        if (jog.position[AxisX] < jog.limitMin[AxisX])
            jog.position[AxisX] = jog.limitMin[AxisX];
        if (jog.position[AxisY] < jog.limitMin[AxisY])
            jog.position[AxisY] = jog.limitMin[AxisY];
        if (jog.position[AxisX] > jog.limitMax[AxisX])
            jog.position[AxisX] = jog.limitMax[AxisX];
        if (jog.position[AxisY] > jog.limitMax[AxisY])
            jog.position[AxisY] = jog.limitMax[AxisY];
        error = m.MoveTo(AxisX, d.m_newX + jog.position[AxisX], AxisY, d.m_newY + jog.position[AxisY]);
    } else {
        const int axis = dir->x != 0 ? AxisX : dir->y != 0 ? AxisY : AxisZ;
        const int sign = dir->x + dir->y + dir->z;
        jog.position[axis] += sign * (axis == AxisZ ? stepZ : stepXY);
        Clamp(jog.position[axis], axis);
        error = m.MoveTo(axis, d.NewOrigin(axis) + jog.position[axis], -1, 0.0f);
    }
    d.ShowError(error);
    finish();
}

void CBoutondep::OnLButtonUp(unsigned, int, int)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (busy_) {
            // The press is waiting in a message box: never wait for it.
            releasePending_ = true;
            return;
        }
        // During a machine call a release only stops a jog; it reads nothing back.
        if (!Jog().running && !InputMayMoveMachine(owner_.Widget()))
            return;
        busy_ = true;
    }
    Release();
    SetBusy(lock_, busy_, false);
}

void CBoutondep::Release()
{
    CTableauBord& d = owner_;
    JogState& jog = Jog();
    ManualMachine& m = CurrentManualMachine();
    int error = 0;
    bool stopFailed = false;
    if (jog.running) {
        jog.released = true;
        timer_.Stop();
        error = m.StopJog();
        // A stop that failed leaves the jog marked running: the next release stops again.
        if (error == 0)
            jog.running = false;
        else
            stopFailed = true;
    }
    d.ShowError(error);
    if (!stopFailed && error == 0)
        d.ReadPositionsBack(nullptr);
    d.m_busy = false;
    d.ArmWatch();
    d.Redraw(true);
}

void CBoutondep::OnTimer()
{
    timer_.Stop();
    JogState& jog = Jog();
    if (jog.released || !jog.running)
        return;
    // The door is watched while the jog runs (the dashboard's own watch rests meanwhile): found
    // open, the jog is stopped before the door is asked about.
    if (owner_.JogStoppedByOpenDoor())
        return;
    const double now = JogNow();
    const double elapsedMs = (now - jog.lastTick) * 1000.0;
    jog.lastTick = now;
    // Fractions of a millimetre are kept, so that a slow jog moves on the screen too.
    const float dXY = static_cast<float>(jog.speedXY * elapsedMs / 60000.0);
    const float dZ = static_cast<float>(jog.speedZ * elapsedMs / 60000.0);
    const Direction* dir = FindDirection(id_);
    if (dir != nullptr) {
        jog.position[AxisX] += dir->x * dXY;
        jog.position[AxisY] += dir->y * dXY;
        jog.position[AxisZ] += dir->z * dZ;
    }
    CTableauBord& d = owner_;
    for (int axis = 0; axis < 3; ++axis) {
        Clamp(jog.position[axis], axis);
        d.SpindleField(axis) = d.NewOrigin(axis) + jog.position[axis];
    }
    d.Redraw(true);
    timer_.Start(kEstimateMs, [this] { OnTimer(); });
}

// ---- The rack-exit dialog's buttons ----

void CBoutondepUrg::Attach(ui::Control button)
{
    ui::OnButtonPress(button, [this](unsigned f, int x, int y) { OnLButtonDown(f, x, y); });
    ui::OnButtonRelease(button, [this](unsigned f, int x, int y) { OnLButtonUp(f, x, y); });
}

void CBoutondepUrg::OnLButtonDown(unsigned, int, int)
{
    if (!InputMayMoveMachine(owner_.Widget()))
        return;
    ui::WaitCursor wait;
    WaitWhileBusy(lock_, busy_);
    SetBusy(lock_, busy_, true);
    releasePending_ = false;
    JogState& jog = Jog();
    auto finish = [&] {
        SetBusy(lock_, busy_, false);
        if (releasePending_) {
            releasePending_ = false;
            OnLButtonUp(0, 0, 0);
        }
    };
    bool doorWasOpen = false;
    if (jog.running || !EnsureDoorClosed(DashboardReadiness(), &doorWasOpen) || doorWasOpen ||
        releasePending_) {
        finish();
        return;
    }
    const Direction* dir = FindDirection(id_);
    if (dir == nullptr || (dir->x != 0 && dir->y != 0)) {
        UnknownButton();
        finish();
        return;
    }
    if (Flags().boardConnected) {
        const int axis = dir->x != 0 ? AxisX : dir->y != 0 ? AxisY : AxisZ;
        const int error = CurrentManualMachine().StartJog(axis, dir->x + dir->y + dir->z > 0, -1, false);
        if (error != 0) {
            ShowErrorCode(error);
            finish();
            return;
        }
    }
    jog.running = true;
    finish();
}

void CBoutondepUrg::OnLButtonUp(unsigned, int, int)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (busy_) {
            releasePending_ = true;
            return;
        }
        busy_ = true;
    }
    JogState& jog = Jog();
    if (jog.running) {
        const int error = Flags().boardConnected ? CurrentManualMachine().StopJog() : 0;
        if (error == 0)
            jog.running = false;
        else
            ShowErrorCode(error);
    }
    SetBusy(lock_, busy_, false);
}

}  // namespace rastor
