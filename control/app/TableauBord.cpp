// The machine dashboard: opening, speeds, watch, part origin, homing, tool sensor, spindle,
// parking, panels, validation and cancellation.
#include "control/app/TableauBord.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QGridLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QFrame>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "control/app/DialogLayout.h"
#include "control/app/Globals.h"
#include "control/app/MachineLink.h"
#include "control/app/MachineStartup.h"
#include "control/app/Helpers.h"
#include "control/app/ProgramTravel.h"
#include "control/app/RastorUi.h"
#include "control/app/Readiness.h"
#include "control/app/SimulationKit.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "platform/profile/Profile.h"
#include "platform/ui/DrawingSurface.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

namespace rastor {

namespace {

constexpr unsigned kWatchTimer = 2, kDoorHoldTimer = 5;
constexpr int kWatchMs = 300, kDoorHoldMs = 3000;
constexpr unsigned kJogButtonIds[10] = {IDC_JOG_XM_YP, IDC_JOG_YP,    IDC_JOG_XP_YP, IDC_JOG_XM,
                                        IDC_JOG_XP,    IDC_JOG_XM_YM, IDC_JOG_YM,    IDC_JOG_XP_YM,
                                        IDC_JOG_ZP,    IDC_JOG_ZM};

std::function<double()>& ClockOverride()
{
    static std::function<double()> clock;
    return clock;
}

std::string ProgramName()
{
    const std::string name = LoadStringById(57344);
    return name.empty() ? std::string("Rastor") : name;
}

platform::Profile Settings() { return platform::Profile("Rastor"); }

bool SpindleRegulated() { return Settings().GetInt("Preferences\\ParamTVK1", "RegulBroche", 0) != 0; }

// The checks before a motion, over the dashboard's machine.
class MachineReadiness : public ReadinessHooks {
public:
    int CheckDoor(bool& open) override { return CurrentManualMachine().CheckDoor(open); }
    int HomingNeeded(bool& needed) override { return CurrentManualMachine().HomingNeeded(needed); }
    // A homing of a readiness check that fails while the dashboard is open: the dashboard shows
    // where the machine stands, before the error is told.
    int HomeMachine() override
    {
        const int error = CurrentManualMachine().Home();
        CTableauBord& d = TableauBord();
        if (error != 0 && d.IsOpen()) {
            d.ShowPositionAfterFailure();
            d.Redraw(true);
        }
        return error;
    }
    // A homing made by a button's readiness check while the dashboard is open: the spindle
    // fields and the jog position show where the homing left the machine.
    void AdoptHomePosition() override
    {
        CTableauBord& d = TableauBord();
        if (!d.IsOpen())
            return;
        d.ReadPositionsBack(nullptr);
        d.Redraw(true);
    }
    int Ask(const std::string& text, const std::string& caption, unsigned type) override
    {
        return ui::MessageBox(text, caption, type);
    }
    void ShowErrorCode(int n) override { rastor::ShowErrorCode(n); }
    void ShowWait(const std::string& text) override { ShowWaitMessage(text); }
    void CloseWait() override { CloseWaitWindow(); }
    void Pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool DoorHold() override { return Jog().doorHold; }
    bool StartStopActive() override
    {
        return Settings().GetInt("Preferences\\ModeUsinage", "StartStopActif", 0) != 0;
    }
    // The dashboard's commands (and the main view's "Machine") are the operator's: a click
    // refused on a lost line never passes in silence.
    void TellLineLost() override
    {
        ui::MessageBox(LoadStringById(LineLostText), LoadStringById(511), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
};
MachineReadiness g_readiness;
ReadinessHooks* g_readinessHooks = &g_readiness;

std::string FloatText(float v)
{
    // Plain digits, never an exponent, which the field would refuse when read back (a value
    // such as 0.00001 left by a measurement, or 100000); a zero without a sign. Room for the
    // largest float.
    if (v == 0)
        v = 0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// The range of a typed length before the machine's travel is known.
constexpr double kTravelUnknown = 100000;

// An edit bound to a float member, read as every window reads a typed number; a number outside
// the range the field has when it is read is refused too (the value the member holds, an
// origin the machine gave, is kept by the field exchange while its text is left as shown, and
// is stored whatever the range).
ui::Field FloatEdit(ui::Form& form, unsigned id, float& value, const ui::Dialog* dialog = nullptr)
{
    return form.Edit(
        id, [&value] { return FloatText(value); },
        [&value, dialog, id](const std::string& text, bool store) {
            double typed = 0;
            if (!ui::ReadNumber(text, &typed) || std::fabs(typed) > 3.0e38)
                return false;
            const float v = float(typed);
            double min = 0, max = 0;
            if (!store && dialog != nullptr && dialog->GetRange(id, &min, &max) && (typed < min || typed > max))
                return false;
            if (store)
                value = v;
            return true;
        });
}

// The kit's picture of the travel in the dashboard's surface at its present size: solids,
// the model slots shown, the view turned a little from the isometric one and fitted.
void ShowTravelInKit(ui::DrawingSurface* surface)
{
    SimulationKit& kit = Kit();
    kit.KitAttachSurface(surface, surface ? surface->Width() : 0, surface ? surface->Height() : 0, 3);
    kit.KitSolidMode(1);
    kit.KitShowModelSlots(1);
    kit.ViewRotate(2, -10);
    kit.ViewRotate(1, -10);
    kit.ViewRotate(3, 15);
    kit.ViewFitAll(0, 0);
    kit.KitRedraw(0, 0);
}

}  // namespace

JogState& Jog()
{
    static JogState state;
    return state;
}

void SetJogClock(std::function<double()> clock) { ClockOverride() = std::move(clock); }

double JogNow()
{
    if (ClockOverride())
        return ClockOverride()();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

DashboardPanels& Panels()
{
    static DashboardPanels panels;
    return panels;
}

ReadinessHooks& DashboardReadiness() { return *g_readinessHooks; }
void SetDashboardReadiness(ReadinessHooks* hooks) { g_readinessHooks = hooks != nullptr ? hooks : &g_readiness; }

// While the dashboard is open, the arrow and page keys jog: a held key gives one press and
// one release (its repeats are dropped), except in an edit field, where they edit the text.
class JogKeyRouter : public QObject {
public:
    explicit JogKeyRouter(CTableauBord& d) : d_(d) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease)
            return false;
        auto* k = static_cast<QKeyEvent*>(e);
        unsigned key = 0;
        switch (k->key()) {
        case Qt::Key_Left: key = ui::VK_LEFT; break;
        case Qt::Key_Right: key = ui::VK_RIGHT; break;
        case Qt::Key_Up: key = ui::VK_UP; break;
        case Qt::Key_Down: key = ui::VK_DOWN; break;
        case Qt::Key_PageUp: key = ui::VK_PRIOR; break;
        case Qt::Key_PageDown: key = ui::VK_NEXT; break;
        default: return false;
        }
        QWidget* window = d_.Widget();
        if (window == nullptr || !d_.IsOpen() || QApplication::activeWindow() != window)
            return false;
        // While a homing, an approach, a measurement or a parking runs, the window is disabled
        // but may still be the active one: its keys are taken and move nothing (a release
        // still stops a jog that would be running).
        if (!InputMayMoveMachine(window)) {
            if (e->type() == QEvent::KeyRelease && !k->isAutoRepeat() && Jog().running)
                d_.ReleaseJogKey(key);
            return true;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget()); edit != nullptr && !edit->isReadOnly() && edit->isEnabled())
            return false;
        if (k->isAutoRepeat())
            return true;
        if (e->type() == QEvent::KeyPress)
            d_.PressJogKey(key);
        else
            d_.ReleaseJogKey(key);
        return true;
    }

private:
    CTableauBord& d_;
};

// A "Nouvelles valeurs" field that takes the focus reminds the operator to measure the tool
// first (once per opening, as the POP buttons do).
class SensorReminderOnFocus : public QObject {
public:
    SensorReminderOnFocus(QObject* parent, CTableauBord& d) : QObject(parent), d_(d) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::FocusIn && d_.IsOpen())
            d_.SensorReminder(true);
        return false;
    }

private:
    CTableauBord& d_;
};

CTableauBord& TableauBord()
{
    static CTableauBord dashboard;
    return dashboard;
}

CTableauBord::CTableauBord() : ui::Dialog(IDD_DASHBOARD, "Tableau de bord")
{
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i] = std::make_unique<CBoutondep>(*this, kJogButtonIds[i]);
}

CTableauBord::~CTableauBord() = default;

void CTableauBord::Declare(ui::Form& form)
{
    form.Group("Déplacements manuels");
    form.Button(IDC_JOG_XM_YP, "");
    form.Button(IDC_JOG_YP, "Y+");
    form.Button(IDC_JOG_XP_YP, "");
    form.Button(IDC_JOG_XM, "X-");
    form.Button(IDC_JOG_XP, "X+");
    form.Button(IDC_JOG_XM_YM, "");
    form.Button(IDC_JOG_YM, "Y-");
    form.Button(IDC_JOG_XP_YM, "");
    form.Button(IDC_JOG_ZP, "Z+");
    form.Button(IDC_JOG_ZM, "Z-");
    // The typed values take millimetres of the machine's travel; the travel itself is set as
    // their range when the window opens (TypedRangesFromTravel), these are only until then.
    FloatEdit(form, IDC_INCREMENT_XY, m_incrementXY, this).Label("Incrément X/Y (mm) :").Range(0, kTravelUnknown).Decimals(3);
    form.Edit(IDC_SPEED_XY, m_speedTextXY).Label("Vitesse :").Disabled();
    form.Static(IDC_SPEED_BAR_XY, "");
    FloatEdit(form, IDC_INCREMENT_Z, m_incrementZ, this).Label("Incrément Z (mm) :").Range(0, kTravelUnknown).Decimals(3);
    form.Edit(IDC_SPEED_Z, m_speedTextZ).Label("Vitesse :").Disabled();
    form.Static(IDC_SPEED_BAR_Z, "");
    form.EndGroup();
    form.Group("Déplacements");
    form.Radio(IDC_MODE_CONTINUOUS, m_jogMode, {"Continu", "Incréments ", "1 mm", "0.1 mm", "0.01 mm"})
        .Columns(5);
    form.EndGroup();
    form.Group("Positions");
    FloatEdit(form, IDC_ORIGIN_X, m_originX).Label("Origine Piece : X").Disabled();
    FloatEdit(form, IDC_ORIGIN_Y, m_originY).Label("Y").Disabled();
    FloatEdit(form, IDC_ORIGIN_Z, m_originZ).Label("Z").Disabled();
    FloatEdit(form, IDC_NEW_X, m_newX, this)
        .Label("Nouvelles valeurs : X")
        .Range(0, kTravelUnknown)
        .Decimals(3)
        .OnKillFocus([this] { OnNewOriginTyped(AxisX); });
    FloatEdit(form, IDC_NEW_Y, m_newY, this).Label("Y").Range(0, kTravelUnknown).Decimals(3).OnKillFocus([this] {
        OnNewOriginTyped(AxisY);
    });
    FloatEdit(form, IDC_NEW_Z, m_newZ, this).Label("Z").Range(0, kTravelUnknown).Decimals(3).OnKillFocus([this] {
        OnNewOriginTyped(AxisZ);
    });
    FloatEdit(form, IDC_SPINDLE_X, m_spindleX).Label("Position Broche  (PB) : X").Disabled();
    FloatEdit(form, IDC_SPINDLE_Y, m_spindleY).Label("Y").Disabled();
    FloatEdit(form, IDC_SPINDLE_Z, m_spindleZ).Label("Z").Disabled();
    form.Button(IDC_POP_X, "POP X");
    form.Button(IDC_POP_Y, "POP Y");
    form.Button(IDC_POP_Z, "POP Z");
    form.Button(IDC_POP_ALL, "POP sur tous les axes");
    FloatEdit(form, IDC_THICKNESS, m_stockThickness, this)
        .Label("Epaisseur du Brut (ajouté a P.O.P.Z) :")
        .Range(0, kTravelUnknown)
        .Decimals(3)
        .OnKillFocus([this] { OnThicknessTyped(); });
    form.EndGroup();
    form.Check(IDC_SPINDLE_ON, m_spindleOn).Label("MarcheBroche").OnChange([this] { OnSpindle(); });
    form.Button(IDC_HOMING, "Prise d'origine machine");
    form.Group("Capteur d'outil");
    form.Button(IDC_SENSOR_APPROACH, "Approche");
    form.Button(IDC_SENSOR_MEASURE, "Mesure outil");
    form.EndGroup();
    form.Group("");
    form.Button(IDC_PANEL, "Boitier de télecommande");
    form.Button(IDC_HANDWHEEL, "Manivelle");
    form.EndGroup();
    form.Group("Parking");
    form.Button(IDC_PARK_TOOL_CHANGE, "Change Outil");
    form.Button(IDC_PARK_CLEARANCE, "Dégagement");
    form.EndGroup();
    form.Buttons({{ui::IDOK, "Valider l'origine piece et retour parking"}, {ui::IDCANCEL, "Annuler"}});

    OnCommand(IDC_POP_X, [this] { OnPop(AxisX); });
    OnCommand(IDC_POP_Y, [this] { OnPop(AxisY); });
    OnCommand(IDC_POP_Z, [this] { OnPop(AxisZ); });
    OnCommand(IDC_POP_ALL, [this] { OnPop(-1); });
    OnCommand(IDC_HOMING, [this] { OnHoming(); });
    OnCommand(IDC_SENSOR_APPROACH, [this] { OnSensorApproach(); });
    OnCommand(IDC_SENSOR_MEASURE, [this] { OnMeasureTool(); });
    OnCommand(IDC_PARK_TOOL_CHANGE, [this] { OnPark(true); });
    OnCommand(IDC_PARK_CLEARANCE, [this] { OnPark(false); });
    OnCommand(IDC_PANEL, [this] { OnPanel(); });
    OnCommand(IDC_HANDWHEEL, [this] { OnHandwheel(); });
}

void CTableauBord::SetSpeedText(std::string& text, int speed)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%i %s", static_cast<int>(control::pilot::ConvertSpeedToUnit(speed)),
                  control::pilot::GetSpeedUnitText().c_str());
    text = buf;
}

bool CTableauBord::ReadControls() { return UpdateData(true); }

void CTableauBord::ShowError(int error)
{
    // An operator's stop is not an error to show.
    if (error != 0 && error != -100)
        ShowErrorCode(error);
}

// The form in two columns beside the drawing: the jog pad, its steps and speeds and the jog
// modes on the left; the positions as a table of X, Y and Z, then the spindle, the homing, the
// tool sensor, the panels and the parking on the right. The columns scroll on a screen too low
// for them; "Valider l'origine piece et retour parking" and "Annuler" stay below, always in
// sight. Every control keeps its id. False when the form has no layout.
bool CTableauBord::LayOutColumns()
{
    QWidget* root = Widget();
    if (root == nullptr || root->layout() == nullptr)
        return false;
    auto boxOf = [this](unsigned id) -> QWidget* {
        QWidget* w = GetDlgItem(id).Widget();
        while (w != nullptr && qobject_cast<QGroupBox*>(w) == nullptr)
            w = w->parentWidget();
        return w;
    };
    QWidget* manual = boxOf(IDC_INCREMENT_XY);
    QWidget* modes = boxOf(IDC_MODE_CONTINUOUS);
    QWidget* positions = boxOf(IDC_ORIGIN_X);
    QWidget* sensor = boxOf(IDC_SENSOR_APPROACH);
    QWidget* panels = boxOf(IDC_PANEL);
    QWidget* parking = boxOf(IDC_PARK_TOOL_CHANGE);
    QWidget* spindle = GetDlgItem(IDC_SPINDLE_ON).Widget();
    QWidget* homing = GetDlgItem(IDC_HOMING).Widget();
    QWidget* ok = GetDlgItem(ui::IDOK).Widget();
    QWidget* cancel = GetDlgItem(ui::IDCANCEL).Widget();
    if (manual == nullptr || modes == nullptr || positions == nullptr || sensor == nullptr || panels == nullptr ||
        parking == nullptr || spindle == nullptr || homing == nullptr || ok == nullptr || cancel == nullptr)
        return false;

    // The jog buttons as a pad: the X/Y directions around the centre, Z beside them.
    const struct {
        unsigned id;
        int row, column;
    } pad[] = {{IDC_JOG_XM_YP, 0, 0}, {IDC_JOG_YP, 0, 1}, {IDC_JOG_XP_YP, 0, 2}, {IDC_JOG_XM, 1, 0},
               {IDC_JOG_XP, 1, 2},    {IDC_JOG_XM_YM, 2, 0}, {IDC_JOG_YM, 2, 1}, {IDC_JOG_XP_YM, 2, 2},
               {IDC_JOG_ZP, 0, 4},    {IDC_JOG_ZM, 2, 4}};
    if (auto* rows = qobject_cast<QFormLayout*>(manual->layout())) {
        auto* padWidget = new QWidget(manual);
        auto* grid = new QGridLayout(padWidget);
        grid->setColumnMinimumWidth(3, 16);
        for (const auto& b : pad)
            if (QWidget* w = GetDlgItem(b.id).Widget()) {
                TakeFormRow(manual, w);
                w->setParent(padWidget);
                w->show();
                w->setMinimumSize(44, 44);
                grid->addWidget(w, b.row, b.column);
            }
        rows->insertRow(0, padWidget);
    }

    // "Positions": rows "Origine Piece :", "Nouvelles valeurs :", "Position Broche  (PB) :"
    // under the columns X, Y and Z; the POP buttons under their axes.
    if (auto* rows = qobject_cast<QFormLayout*>(positions->layout())) {
        auto* table = new QWidget(positions);
        auto* grid = new QGridLayout(table);
        grid->setContentsMargins(0, 0, 0, 0);
        auto label = [table](unsigned id, const char* text) {
            auto* l = new QLabel(QString::fromUtf8(text), table);
            ui::SetControlId(ui::Control(l), id);
            return l;
        };
        const unsigned axisLabels[3] = {1173, 1174, 1175};
        const char* axisNames[3] = {"X", "Y", "Z"};
        for (int a = 0; a < 3; ++a)
            grid->addWidget(label(axisLabels[a], axisNames[a]), 0, a + 1, Qt::AlignHCenter);
        const struct {
            unsigned label;
            const char* text;
            unsigned fields[3];
        } table3[] = {{1176, "Origine Piece :", {IDC_ORIGIN_X, IDC_ORIGIN_Y, IDC_ORIGIN_Z}},
                      {1177, "Nouvelles valeurs :", {IDC_NEW_X, IDC_NEW_Y, IDC_NEW_Z}},
                      {1178, "Position Broche  (PB) :", {IDC_SPINDLE_X, IDC_SPINDLE_Y, IDC_SPINDLE_Z}}};
        int row = 1;
        for (const auto& r : table3) {
            grid->addWidget(label(r.label, r.text), row, 0);
            for (int a = 0; a < 3; ++a)
                if (QWidget* w = GetDlgItem(r.fields[a]).Widget()) {
                    TakeFormRow(positions, w);
                    w->setParent(table);
                    w->show();
                    w->setMinimumWidth(72);
                    grid->addWidget(w, row, a + 1);
                }
            ++row;
        }
        const unsigned pops[3] = {IDC_POP_X, IDC_POP_Y, IDC_POP_Z};
        for (int a = 0; a < 3; ++a)
            if (QWidget* w = GetDlgItem(pops[a]).Widget()) {
                TakeFormRow(positions, w);
                w->setParent(table);
                w->show();
                grid->addWidget(w, row, a + 1);
            }
        if (QWidget* w = GetDlgItem(IDC_POP_ALL).Widget()) {
            TakeFormRow(positions, w);
            w->setParent(table);
            w->show();
            grid->addWidget(w, row + 1, 1, 1, 3);
        }
        rows->insertRow(0, table);
    }

    // The form's own layout goes: its groups and controls stay children of the window and
    // are put into the columns.
    delete root->layout();
    auto* columns = new QWidget;
    auto* grid = new QGridLayout(columns);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    left->addWidget(manual);
    left->addWidget(modes);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(positions);
    auto* machineRow = new QHBoxLayout;
    machineRow->addWidget(spindle);
    machineRow->addWidget(homing);
    right->addLayout(machineRow);
    auto* groups = new QHBoxLayout;
    groups->addWidget(sensor);
    groups->addWidget(panels);
    groups->addWidget(parking);
    right->addLayout(groups);
    right->addStretch(1);
    grid->addLayout(left, 0, 0);
    grid->addLayout(right, 0, 1);

    auto* scroll = new QScrollArea(root);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(columns);
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    scroll->setMinimumWidth(columns->sizeHint().width() + bar);

    surface_ = std::make_unique<ui::DrawingSurface>(root, IDC_DASHBOARD_VIEW, platform::gfx::RECT{0, 0, 320, 240});
    auto* top = new QHBoxLayout;
    top->addWidget(scroll, 0);
    if (QWidget* s = surface_->Widget()) {
        s->setMinimumSize(240, 200);
        s->setEnabled(false);
        top->addWidget(s, 1);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* outer = new QVBoxLayout(root);
    outer->addLayout(top, 1);
    outer->addLayout(buttons);
    return true;
}

bool CTableauBord::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    ShowWaitMessageById(583);
    ManualMachine& m = CurrentManualMachine();
    JogState& jog = Jog();
    QWidget* root = Widget();

    // The window is made again at each opening (the previous one went with its controls).
    surface_.reset();
    barXY_ = ui::HScrollBar();
    barZ_ = ui::HScrollBar();
    // The radio buttons carry the ids of their template (the form numbers them in a row, and
    // 1056 to 1059 are other controls' ids).
    if (QWidget* first = GetDlgItem(IDC_MODE_CONTINUOUS).Widget(); first != nullptr && first->parentWidget() != nullptr) {
        const unsigned modeIds[5] = {IDC_MODE_CONTINUOUS, IDC_MODE_INCREMENT, IDC_MODE_1MM, IDC_MODE_01MM,
                                     IDC_MODE_001MM};
        const QList<QRadioButton*> radios = first->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
        for (int k = 0; k < 5 && k < radios.size(); ++k)
            ui::SetControlId(ui::Control(radios[k]), modeIds[k]);
    }
    if (LayOutColumns()) {
        surface_->SetHandler([this](ui::DrawingSurface&, const ui::SurfaceEvent& e) {
            if (e.kind == ui::SurfaceEvent::Paint && e.dc != nullptr)
                Paint(*e.dc);
            // The window laid out or resized while open: the kit's picture made again at the
            // new size, so that it and the schematic stay where the kit projects.
            if (e.kind == ui::SurfaceEvent::Size && open_)
                ShowTravelInKit(surface_.get());
        });
        barXY_ = ui::HScrollBar::Replace(GetDlgItem(IDC_SPEED_BAR_XY));
        barZ_ = ui::HScrollBar::Replace(GetDlgItem(IDC_SPEED_BAR_Z));
        barXY_.OnScroll([this](int code, int thumb) { OnScroll(IDC_SPEED_BAR_XY, code, thumb); });
        barZ_.OnScroll([this](int code, int thumb) { OnScroll(IDC_SPEED_BAR_Z, code, thumb); });
        for (auto& b : buttons_)
            b->Attach(GetDlgItem(b->Id()));
        // Return in a field takes the typed value, as leaving the field does; it never
        // validates the dashboard (which would park the machine on a half-typed origin).
        const std::pair<unsigned, std::function<void()>> typed[] = {
            {IDC_NEW_X, [this] { OnNewOriginTyped(AxisX); }},
            {IDC_NEW_Y, [this] { OnNewOriginTyped(AxisY); }},
            {IDC_NEW_Z, [this] { OnNewOriginTyped(AxisZ); }},
            {IDC_THICKNESS, [this] { OnThicknessTyped(); }}};
        for (const auto& [id, handler] : typed)
            if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id).Widget()))
                QObject::connect(edit, &QLineEdit::returnPressed, edit, handler);
        for (unsigned id : {IDC_NEW_X, IDC_NEW_Y, IDC_NEW_Z})
            if (QWidget* edit = GetDlgItem(id).Widget())
                edit->installEventFilter(new SensorReminderOnFocus(edit, *this));
        for (QPushButton* b : root->findChildren<QPushButton*>()) {
            b->setDefault(false);
            b->setAutoDefault(false);
        }
        ui::SetToolTipsById(root, [](unsigned id) { return LoadStringById(id); });
        // The dashboard takes the whole screen: its free area, and maximised so that a window
        // manager keeps the title bar inside it too.
        if (const QScreen* screen = root->screen() != nullptr ? root->screen() : QGuiApplication::primaryScreen())
            root->setGeometry(screen->availableGeometry());
        root->setWindowState(root->windowState() | Qt::WindowMaximized);
    }

    int error = m.EnterManualMode();
    if (error == 0) {
        // A panel button works only when its panel window is there to open.
        const bool board = Flags().boardConnected;
        const bool panelWindow = static_cast<bool>(board ? Panels().boardMaintenance : Panels().manualControl);
        const bool handwheelWindow = !board || static_cast<bool>(Panels().manualControl);
        GetDlgItem(IDC_PANEL).EnableWindow(panelWindow && m.HasPanel());
        GetDlgItem(IDC_HANDWHEEL).EnableWindow(handwheelWindow && m.HasHandwheel());
        error = m.GetStockThickness(m_stockThickness);
    }
    if (error == 0) {
        jog.speedMaxXY = m.MaxJogSpeedXY();
        jog.speedXY = jog.speedMaxXY / 2;
        error = m.SetJogSpeedXY(jog.speedXY);
    }
    if (error == 0) {
        jog.speedMaxZ = m.MaxJogSpeedZ();
        jog.speedZ = jog.speedMaxZ / 2;
        error = m.SetJogSpeedZ(jog.speedZ);
    }
    if (error == 0) {
        SetSpeedText(m_speedTextXY, jog.speedMaxXY / 2);
        SetSpeedText(m_speedTextZ, jog.speedMaxZ / 2);
        // The pictures of the buttons (the diagonals have none).
        const std::pair<unsigned, unsigned> pictures[] = {
            {IDC_JOG_ZP, 197}, {IDC_JOG_XP, 198}, {IDC_JOG_YM, 199}, {IDC_JOG_YP, 200}, {IDC_JOG_ZM, 201},
            {IDC_JOG_XM, 202}, {IDC_HOMING, 204}, {IDC_PARK_CLEARANCE, 205}, {IDC_SPINDLE_ON, 207},
            {IDC_PARK_TOOL_CHANGE, 209}, {IDC_PANEL, 291}, {IDC_SENSOR_APPROACH, 292},
            {IDC_SENSOR_MEASURE, 293}, {IDC_HANDWHEEL, 304}};
        for (const auto& [id, picture] : pictures)
            GetButton(id).SetIcon(picture);
        const bool sensor = Flags().measureAfterToolChange;
        GetDlgItem(IDC_SENSOR_APPROACH).EnableWindow(sensor);
        GetDlgItem(IDC_SENSOR_MEASURE).EnableWindow(sensor);
        barXY_.SetScrollRange(1, jog.speedMaxXY);
        barXY_.SetScrollPos(jog.speedMaxXY / 2);
        barZ_.SetScrollRange(1, jog.speedMaxZ);
        barZ_.SetScrollPos(jog.speedMaxZ / 2);
        for (int axis = 0; axis < 3 && error == 0; ++axis) {
            error = m.GetOrigins(axis, Origin(axis), NewOrigin(axis));
            NewOrigin(axis) = Origin(axis);
        }
        for (int axis = 0; axis < 3 && error == 0; ++axis)
            error = m.SetNewOrigin(axis, NewOrigin(axis));
        for (int axis = 0; axis < 3 && error == 0; ++axis) {
            float travel = 0;
            error = m.Travel(axis, travel);
            jog.travelMin[axis] = jog.limitMin[axis] = -Origin(axis);
            jog.travelMax[axis] = jog.limitMax[axis] = travel - Origin(axis);
        }
        if (error == 0)
            TypedRangesFromTravel();
        for (int axis = 0; axis < 3 && error == 0; ++axis)
            error = m.ReadPosition(axis, SpindleField(axis), jog.position[axis]);
    }
    if (error == 0) {
        SimulationKit& kit = Kit();
        char colour[16];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", 0, 0, 255);
        kit.KitOutlineColour(kit.KitColorAlloc(colour));
        kit.KitDashboardField(0);
        RefreshTravelBox();
        ShowTravelInKit(surface_.get());
        m_spindleOn = 0;
        jog.sensorReminderPending = true;
        // A reminder left from an earlier opening goes with it.
        if (QWidget* root = Widget())
            for (QWidget* note : root->findChildren<QWidget*>(QStringLiteral("sensorReminder")))
                note->deleteLater();
        jog.doorMessageShown = false;
        m_busy = false;
        watchStopped_ = false;
        doorText_.clear();
        ArmWatch();
        if (Flags().boardConnected && SpindleRegulated())
            error = m.SetSpindleSpeed(2000);
    }
    UpdateData(false);
    CloseWaitWindow();
    if (error != 0) {
        ShowError(error);
        // Leaving through Cancel drops whatever the opening set: nothing is validated and the
        // machine is not sent to park after a failed exchange.
        OnCancel();
        return false;
    }
    open_ = true;
    if (!keyRouter_) {
        keyRouter_ = std::make_unique<JogKeyRouter>(*this);
        QApplication::instance()->installEventFilter(keyRouter_.get());
    }
    Redraw(false);
    return true;
}

void CTableauBord::ArmWatch()
{
    if (watchStopped_ || MachineLineReleased())
        return;
    watch_.Start(kWatchMs, [this] { OnTimer(kWatchTimer); });
}

void CTableauBord::OnTimer(unsigned id)
{
    JogState& jog = Jog();
    if (id == kDoorHoldTimer) {
        doorHold_.Stop();
        jog.doorHold = false;
        return;
    }
    if (id != kWatchTimer)
        return;
    watch_.Stop();
    if (m_busy || MachineLineReleased())
        return;
    // A machine call holds the controller (a homing from the dashboard): a door check now could
    // resynchronise the controller between the call's own commands, flushing what it queued, or
    // wait for the whole call with the windows frozen (its wait pumps this timer). The next tick
    // looks again once the call is over.
    if (MachineCallInProgress()) {
        ArmWatch();
        return;
    }
    bool open = false;
    const int error = CurrentManualMachine().CheckDoor(open);
    if (StoppedByTheOperator(error)) {
        ArmWatch();
        return;
    }
    if (error != 0) {
        ShowError(error);
        ui::MessageBox(LoadStringById(576), ProgramName(), ui::MB_OK);
        watchStopped_ = true;
        return;
    }
    if (open && !jog.doorMessageShown) {
        jog.doorMessageShown = true;
        doorText_ = LoadStringById(523);
        Redraw(false);
    } else if (!open && jog.doorMessageShown) {
        jog.doorMessageShown = false;
        jog.doorHold = true;
        doorHold_.Start(kDoorHoldMs, [this] { OnTimer(kDoorHoldTimer); });
        doorText_.clear();
        Redraw(true);
    }
    ArmWatch();
}

void CTableauBord::OnScroll(unsigned barId, int code, int thumb)
{
    ReadControls();
    JogState& jog = Jog();
    const bool xy = barId == IDC_SPEED_BAR_XY;
    ui::HScrollBar& bar = xy ? barXY_ : barZ_;
    const int max = xy ? jog.speedMaxXY : jog.speedMaxZ;
    const int current = bar.GetScrollPos();
    if (thumb < 0 && thumb >= -32768)
        thumb += 65536;
    int speed = xy ? jog.speedXY : jog.speedZ;
    bool move = true;
    switch (code) {
    case ui::SB_LINELEFT: speed = std::max(1, current - max / 20); break;
    case ui::SB_LINERIGHT: speed = std::min(max, current + max / 20); break;
    case ui::SB_PAGELEFT: speed = std::max(1, current - max / 10); break;
    case ui::SB_PAGERIGHT: speed = std::min(max, current + max / 10); break;
    case ui::SB_THUMBPOSITION: speed = thumb; break;
    case ui::SB_THUMBTRACK: speed = thumb; move = false; break;
    default: move = false; break;
    }
    if (move)
        bar.SetScrollPos(speed);
    SetSpeedText(xy ? m_speedTextXY : m_speedTextZ, speed);
    ManualMachine& m = CurrentManualMachine();
    const int error = xy ? m.SetJogSpeedXY(speed) : m.SetJogSpeedZ(speed);
    (xy ? jog.speedXY : jog.speedZ) = speed;
    ShowError(error);
    UpdateData(false);
}

void CTableauBord::SensorReminder(bool typing)
{
    JogState& jog = Jog();
    if (!Flags().measureAfterToolChange || !jog.sensorReminderPending)
        return;
    jog.sensorReminderPending = false;
    QWidget* w = Widget();
    if (!typing || w == nullptr) {
        ui::MessageBox(LoadStringById(590), ProgramName(), ui::MB_OK);
        if (w != nullptr)
            w->activateWindow();
        return;
    }
    // The operator is about to type in the field just clicked: the reminder is shown inside the
    // dashboard, over its top, as a note that takes neither the keyboard nor the activation (a
    // window of its own would be given them by the window system), until its OK or the closing.
    auto* note = new QFrame(w);
    note->setObjectName(QStringLiteral("sensorReminder"));
    note->setFrameShape(QFrame::StyledPanel);
    note->setAutoFillBackground(true);
    note->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(note);
    auto* text = new QLabel(QString::fromStdString(LoadStringById(590)), note);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), note);
    ok->setFocusPolicy(Qt::NoFocus);
    QObject::connect(ok, &QPushButton::clicked, note, &QWidget::deleteLater);
    layout->addWidget(ok);
    const int width = std::min(w->width(), 640);
    note->setFixedWidth(width);
    note->adjustSize();
    note->move((w->width() - width) / 2, 8);
    note->raise();
    note->show();
}

void CTableauBord::RecomputeLimits(int axis)
{
    JogState& jog = Jog();
    jog.limitMin[axis] = jog.travelMin[axis] - NewOrigin(axis) + Origin(axis);
    jog.limitMax[axis] = jog.travelMax[axis] - NewOrigin(axis) + Origin(axis);
}

void CTableauBord::RefreshTravelBox()
{
    JogState& jog = Jog();
    SimulationKit& kit = Kit();
    const float box[6] = {jog.limitMin[0], jog.limitMin[1], jog.limitMin[2],
                          jog.limitMax[0], jog.limitMax[1], jog.limitMax[2]};
    kit.ModelSlotClear(1);
    kit.ModelMakeBox(1, box);
    kit.ViewFitAll(0, 0);
    kit.KitShowModelSlots(1);
    kit.ViewCentreOnStock();
    kit.ViewFitAll(0, 0);
    kit.KitRedraw(0, 0);
    if (surface_)
        DrawDashboardView(*surface_);
}

void CTableauBord::Redraw(bool withKit)
{
    UpdateData(false);
    if (withKit)
        Kit().KitBlit();
    if (surface_)
        DrawDashboardView(*surface_);
}

void CTableauBord::ReadPositionsBack(bool* readOk)
{
    ManualMachine& m = CurrentManualMachine();
    std::array<float, 3> relative{};
    int error = 0;
    for (int axis = 0; axis < 3 && error == 0; ++axis)
        error = m.ReadPosition(axis, SpindleField(axis), relative[axis]);
    if (error == 0)
        for (int axis = 0; axis < 3; ++axis)
            Jog().position[axis] = relative[axis] - NewOrigin(axis) + Origin(axis);
    if (readOk != nullptr)
        *readOk = error == 0;
    ShowError(error);
}

void CTableauBord::ShowPositionAfterFailure()
{
    ManualMachine& m = CurrentManualMachine();
    std::array<float, 3> machine{}, relative{};
    for (int axis = 0; axis < 3; ++axis)
        if (m.ReadControllerPosition(axis, machine[axis], relative[axis]) != 0)
            return;
    for (int axis = 0; axis < 3; ++axis) {
        SpindleField(axis) = machine[axis];
        Jog().position[axis] = relative[axis] - NewOrigin(axis) + Origin(axis);
    }
}

void CTableauBord::OnPop(int axis)
{
    ReadControls();
    SensorReminder();
    ManualMachine& m = CurrentManualMachine();
    const int first = axis < 0 ? 0 : axis, last = axis < 0 ? 2 : axis;
    int error = 0;
    int done = first;
    for (; done <= last && error == 0; ++done) {
        error = m.SetPartOriginHere(done);
        if (error != 0)
            break;
    }
    // Every axis whose origin was taken shows it, also when a later one failed.
    for (int a = first; a < done && a <= last; ++a) {
        float validated = 0;
        int rc = m.ReadRelativeToNew(a, Jog().position[a]);
        if (rc == 0)
            rc = m.GetOrigins(a, validated, NewOrigin(a));
        if (error == 0)
            error = rc;
        RecomputeLimits(a);
    }
    ShowError(error);
    UpdateData(false);
    RefreshTravelBox();
}

// Each typed length within the machine: an increment at most the travel of its axes, a new
// origin inside the travel (the Z one up to the stock thickness above it, where a POP Z on the
// highest point puts it), a stock thickness at most the Z travel and never negative.
void CTableauBord::TypedRangesFromTravel()
{
    const JogState& jog = Jog();
    double travel[3];
    for (int axis = 0; axis < 3; ++axis)
        travel[axis] = double(jog.travelMax[axis]) + Origin(axis);
    SetRange(IDC_INCREMENT_XY, 0, std::max(travel[AxisX], travel[AxisY]));
    SetRange(IDC_INCREMENT_Z, 0, travel[AxisZ]);
    SetRange(IDC_NEW_X, 0, travel[AxisX]);
    SetRange(IDC_NEW_Y, 0, travel[AxisY]);
    SetRange(IDC_NEW_Z, 0, travel[AxisZ] + std::max(0.0f, m_stockThickness));
    SetRange(IDC_THICKNESS, 0, travel[AxisZ]);
}

void CTableauBord::OnNewOriginTyped(int axis)
{
    if (!ReadControls()) {
        UpdateData(false);
        return;
    }
    ManualMachine& m = CurrentManualMachine();
    int error = m.SetNewOrigin(axis, NewOrigin(axis));
    float machine = 0, relative = 0;
    if (error == 0)
        error = m.ReadPosition(axis, machine, relative);
    if (error == 0)
        Jog().position[axis] = relative - NewOrigin(axis) + Origin(axis);
    ShowError(error);
    RecomputeLimits(axis);
    RefreshTravelBox();
    UpdateData(false);
}

void CTableauBord::OnThicknessTyped()
{
    if (!ReadControls()) {
        UpdateData(false);
        return;
    }
    ManualMachine& m = CurrentManualMachine();
    float validated = 0, previousNewZ = 0;
    int error = m.GetOrigins(AxisZ, validated, previousNewZ);
    if (error == 0)
        error = m.SetStockThickness(m_stockThickness);
    if (error == 0)
        error = m.ReadRelativeToNew(AxisZ, Jog().position[AxisZ]);
    if (error == 0)
        error = m.GetOrigins(AxisZ, m_originZ, m_newZ);
    ShowError(error);
    if (error == 0) {
        JogState& jog = Jog();
        const float shift = previousNewZ - m_newZ;
        jog.limitMin[AxisZ] += shift;
        jog.limitMax[AxisZ] += shift;
        jog.travelMin[AxisZ] += shift;
        jog.travelMax[AxisZ] += shift;
        TypedRangesFromTravel();
    }
    RefreshTravelBox();
    UpdateData(false);
}

void CTableauBord::OnHoming()
{
    if (!JogStoppedForACall())
        return;
    if (ui::MessageBox(LoadStringById(542), LoadStringById(511), ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION) != ui::IDOK)
        return;
    if (!EnsureDoorClosed(DashboardReadiness(), nullptr))
        return;
    ShowWaitMessage(LoadStringById(542));
    int error = CurrentManualMachine().Home();
    CloseWaitWindow();
    ReadControls();
    if (error != 0) {
        ShowPositionAfterFailure();
        Redraw(true);
        ShowError(error);
        return;
    }
    ReadPositionsBack(nullptr);
    Redraw(true);
}

bool SensorApproachRefusedAndTold()
{
    const std::string refusal = SensorApproachRefusal(Flags().newerBoardModel);
    if (refusal.empty())
        return false;
    ui::MessageBox(refusal, "", ui::MB_OK | ui::MB_ICONERROR);
    return true;
}

void CTableauBord::OnSensorApproach()
{
    if (!JogStoppedForACall())
        return;
    if (!ConfirmWithReadyCheck(DashboardReadiness(), LoadStringById(589), nullptr, false))
        return;
    if (SensorApproachRefusedAndTold())
        return;
    ShowWaitMessageById(507);
    const int error = CurrentManualMachine().ApproachToolSensor();
    CloseWaitWindow();
    ReadControls();
    if (error == 0)
        ReadPositionsBack(nullptr);
    else
        ShowPositionAfterFailure();
    m_spindleOn = 0;
    Redraw(true);
    ShowError(error);
}

void CTableauBord::OnMeasureTool()
{
    if (!JogStoppedForACall())
        return;
    bool doorWasOpen = false;
    if (!ConfirmWithReadyCheck(DashboardReadiness(), LoadStringById(588), &doorWasOpen, true) || doorWasOpen)
        return;
    ManualMachine& m = CurrentManualMachine();
    // Away from the sensor's known place the operator says whether the tool stands over the
    // sensor (it was moved: the place is taught again here) or not (the tool is taken to the
    // known place first). Never a descent where nothing says a sensor is.
    bool teach = false;
    if (!m.OverToolSensor()) {
        const int answer =
            ui::MessageBox(LoadStringById(508), ProgramName(), ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2);
        if (answer == ui::IDCANCEL)
            return;
        teach = answer == ui::IDYES;
        // Not taught here: the tool is taken over the sensor first, across the stock.
        if (!teach && SensorApproachRefusedAndTold())
            return;
    }
    ShowWaitMessageById(509);
    float validated = 0, previousNewZ = 0;
    int error = m.GetOrigins(AxisZ, validated, previousNewZ);
    if (error == 0)
        error = teach ? m.TeachToolSensor() : m.MeasureTool();
    CloseWaitWindow();
    ReadControls();
    if (error == 0) {
        float relative = 0;
        error = m.ReadPosition(AxisZ, m_spindleZ, relative);
        if (error == 0)
            error = m.ReadRelativeToNew(AxisZ, Jog().position[AxisZ]);
        if (error == 0)
            error = m.GetOrigins(AxisZ, m_originZ, m_newZ);
    } else {
        ShowPositionAfterFailure();
        UpdateData(false);
    }
    ShowError(error);
    if (error == 0) {
        JogState& jog = Jog();
        jog.limitMin[AxisZ] += previousNewZ - m_newZ;
        jog.limitMax[AxisZ] += previousNewZ - m_newZ;
        jog.travelMin[AxisZ] = jog.limitMin[AxisZ];
        jog.travelMax[AxisZ] = jog.limitMax[AxisZ];
    }
    m_spindleOn = 0;
    RefreshTravelBox();
    UpdateData(false);
}

void CTableauBord::OnSpindle()
{
    // The box shows what the spindle really does: a refused check or a failed switch puts
    // it back.
    // Setting the box from the member (a refresh) is not a click.
    if (IsDlgButtonChecked(IDC_SPINDLE_ON) == m_spindleOn)
        return;
    const int before = m_spindleOn;
    ReadControls();
    const int wanted = m_spindleOn;
    if (!CheckMachineReady(DashboardReadiness(), nullptr)) {
        m_spindleOn = before;
        UpdateData(false);
        return;
    }
    const int error = CurrentManualMachine().SetSpindle(wanted != 0);
    m_spindleOn = error == 0 ? wanted : before;
    UpdateData(false);
    ShowError(error);
}

void CTableauBord::OnPark(bool toolChange)
{
    if (!JogStoppedForACall())
        return;
    if (!ConfirmWithReadyCheck(DashboardReadiness(), LoadStringById(toolChange ? 584 : 586), nullptr, false))
        return;
    ShowWaitMessageById(toolChange ? 585 : 587);
    int error = CurrentManualMachine().Park(toolChange);
    CloseWaitWindow();
    ReadControls();
    if (error == 0) {
        ManualMachine& m = CurrentManualMachine();
        std::array<float, 3> relative{};
        for (int axis = 0; axis < 3 && error == 0; ++axis)
            error = m.ReadPosition(axis, SpindleField(axis), relative[axis]);
        if (error == 0)
            for (int axis = 0; axis < 3; ++axis)
                Jog().position[axis] = relative[axis] - NewOrigin(axis) + Origin(axis);
    } else {
        ShowPositionAfterFailure();
    }
    Redraw(true);
    ShowError(error);
}

bool CTableauBord::RunAside(const std::function<void()>& window)
{
    if (Flags().noMachine)
        return false;
    m_busy = true;
    Kit().KitBlit();
    if (!CheckMachineReady(DashboardReadiness(), nullptr)) {
        m_busy = false;
        ArmWatch();
        return false;
    }
    QWidget* w = Widget();
    if (w != nullptr)
        w->showMinimized();
    window();
    m_busy = false;
    // Rastor was closed while the window was open: the dashboard ended with it, and nothing
    // more is read from the line the close let go.
    if (!open_)
        return false;
    ArmWatch();
    if (w != nullptr)
        w->showMaximized();
    return true;
}

void CTableauBord::OnPanel()
{
    const bool board = Flags().boardConnected;
    if (!RunAside([board] {
            const auto& panel = board ? Panels().boardMaintenance : Panels().manualControl;
            if (panel)
                panel();
        }))
        return;
    JogState& jog = Jog();
    int error = 0;
    ManualMachine& m = CurrentManualMachine();
    if (!Flags().boardConnected) {
        SetSpeedText(m_speedTextXY, jog.speedXY);
        SetSpeedText(m_speedTextZ, jog.speedZ);
    } else {
        error = m.SetJogSpeedZ(jog.speedZ);
        if (error == 0)
            error = m.SetJogSpeedXY(jog.speedXY);
    }
    if (error == 0) {
        std::array<float, 3> relative{};
        for (int axis = 0; axis < 3 && error == 0; ++axis)
            error = m.ReadPosition(axis, SpindleField(axis), relative[axis]);
        if (error == 0)
            for (int axis = 0; axis < 3; ++axis)
                jog.position[axis] = relative[axis] - NewOrigin(axis) + Origin(axis);
    }
    ShowError(error);
    Redraw(true);
}

void CTableauBord::OnHandwheel()
{
    if (!RunAside([this] {
            if (Flags().boardConnected) {
                if (Panels().manualControl)
                    Panels().manualControl();
            } else {
                CManivelle handwheel;
                handwheel_ = &handwheel;
                handwheel.DoModal();
                handwheel_ = nullptr;
            }
        }))
        return;
    JogState& jog = Jog();
    SetSpeedText(m_speedTextXY, jog.speedXY);
    SetSpeedText(m_speedTextZ, jog.speedZ);
    ManualMachine& m = CurrentManualMachine();
    int error = 0;
    std::array<float, 3> relative{};
    for (int axis = 0; axis < 3 && error == 0; ++axis)
        error = m.ReadPosition(axis, SpindleField(axis), relative[axis]);
    if (error == 0 && Flags().boardConnected) {
        // The panel's POP keys may have set new origins on the board.
        float validated = 0;
        for (int axis = 0; axis < 3 && error == 0; ++axis)
            error = m.GetOrigins(axis, validated, NewOrigin(axis));
    }
    if (error == 0)
        for (int axis = 0; axis < 3; ++axis) {
            jog.position[axis] = relative[axis] - NewOrigin(axis) + Origin(axis);
            RecomputeLimits(axis);
        }
    ShowError(error);
    if (Flags().boardConnected)
        RefreshTravelBox();
    Redraw(true);
}

void CTableauBord::ResetKitSwitches()
{
    Kit().KitSolidMode(0);
    Kit().KitShowModelSlots(0);
    Kit().KitDashboardField(-1);
}

bool CTableauBord::JogStoppedForACall()
{
    // A jog key held while a button is clicked: its jog ends before the call, whose own
    // commands must be the only ones the controller gets (a jog's stop flushes its queue).
    if (!Jog().running)
        return true;
    const int error = StopRunningJog();
    ShowError(error);
    if (error != 0)
        return false;
    m_busy = false;
    ReadPositionsBack(nullptr);
    ArmWatch();
    return true;
}

bool CTableauBord::JogStoppedByOpenDoor()
{
    bool open = false;
    if (!Jog().running || CurrentManualMachine().CheckDoor(open) != 0 || !open)
        return false;
    const int error = StopRunningJog();
    if (error == 0)
        ReadPositionsBack(nullptr);
    Redraw(true);
    ShowError(error);
    EnsureDoorClosed(DashboardReadiness(), nullptr);
    m_busy = false;
    ArmWatch();
    return true;
}

int CTableauBord::StopRunningJog()
{
    JogState& jog = Jog();
    if (!jog.running)
        return 0;
    jog.released = true;
    const int error = CurrentManualMachine().StopJog();
    if (error == 0)
        jog.running = false;
    return error;
}

void CTableauBord::OnOK()
{
    ManualMachine& m = CurrentManualMachine();
    // A jog still running (its key or button not released) is stopped before anything else.
    int error = StopRunningJog();
    // A typed value refused (its field named) keeps the dashboard open: nothing is validated
    // over a value the operator did not mean.
    if (!ReadControls()) {
        ShowError(error);
        return;
    }
    if (error == 0 && Flags().boardConnected && SpindleRegulated())
        error = m.SetSpindleSpeed(SpindleSpeed());
    for (int axis = 0; axis < 3 && error == 0; ++axis)
        error = m.SetNewOrigin(axis, NewOrigin(axis));
    if (error == 0 && !CheckMachineReady(DashboardReadiness(), nullptr))
        error = 204;
    // The dashboard closes whatever happened: the spindle is stopped in every case (a stop
    // needs no check), and only a machine found ready is validated and parked.
    const int stop = m.SetSpindle(false);
    if (error == 0)
        error = stop;
    if (error == 0)
        error = m.EndManualMode(true);
    ShowError(error);
    ReadControls();
    CloseDashboard(ui::IDOK);
}

void CTableauBord::OnCancel()
{
    // Closed while its machine call moves the machine: the call is stopped (it tells its stop)
    // and the dashboard closes once the call has given the machine back.
    if (MachineCallInProgress()) {
        StopDashboardCall();
        closeAfterCall_.Start(20, [this] { CloseAfterCall(); });
        return;
    }
    ManualMachine& m = CurrentManualMachine();
    int error = StopRunningJog();
    if (error == 0 && Flags().boardConnected && SpindleRegulated())
        error = m.SetSpindleSpeed(SpindleSpeed());
    // Stopping the spindle is never held back by the checks.
    const int stop = m.SetSpindle(false);
    if (error == 0)
        error = stop;
    if (error == 0 && !CheckMachineReady(DashboardReadiness(), nullptr))
        error = 204;
    if (error == 0)
        error = m.EndManualMode(false);
    ShowError(error);
    CloseDashboard(ui::IDCANCEL);
}

void CTableauBord::CloseAfterCall()
{
    closeAfterCall_.Stop();
    if (!open_)
        return;
    // Once the call is over and what its handler tells has been read.
    QWidget* w = Widget();
    QWidget* modal = QApplication::activeModalWidget();
    if (MachineCallInProgress() || (modal != nullptr && modal != w)) {
        closeAfterCall_.Start(20, [this] { CloseAfterCall(); });
        return;
    }
    OnCancel();
}

void CTableauBord::EndForExit()
{
    if (!open_)
        return;
    Jog().running = false;
    Jog().released = true;
    if (handwheel_ != nullptr)
        handwheel_->EndForExit();
    if (Panels().endManualControl)
        Panels().endManualControl();
    CloseDashboard(ui::IDCANCEL);
}

void CTableauBord::CloseDashboard(int result)
{
    ResetKitSwitches();
    watch_.Stop();
    closeAfterCall_.Stop();
    open_ = false;
    Kit().ModelSlotClear(1);
    EndDialog(result);
}

CBoutondep* CTableauBord::JogButton(unsigned id)
{
    for (auto& b : buttons_)
        if (b->Id() == id)
            return b.get();
    return nullptr;
}

CBoutondep* CTableauBord::JogButtonForKey(unsigned key)
{
    switch (key) {
    case ui::VK_LEFT: return JogButton(IDC_JOG_XM);
    case ui::VK_RIGHT: return JogButton(IDC_JOG_XP);
    case ui::VK_UP: return JogButton(IDC_JOG_YP);
    case ui::VK_DOWN: return JogButton(IDC_JOG_YM);
    case ui::VK_PRIOR: return JogButton(IDC_JOG_ZP);
    case ui::VK_NEXT: return JogButton(IDC_JOG_ZM);
    default: return nullptr;
    }
}

void CTableauBord::PressJogKey(unsigned key)
{
    if (CBoutondep* b = open_ && InputMayMoveMachine(Widget()) ? JogButtonForKey(key) : nullptr)
        b->OnLButtonDown(0, 0, 0);
}

void CTableauBord::ReleaseJogKey(unsigned key)
{
    // The button's release moves nothing during a machine call, except to stop a jog.
    if (CBoutondep* b = open_ ? JogButtonForKey(key) : nullptr)
        b->OnLButtonUp(0, 0, 0);
}

void CTableauBord::Paint(platform::gfx::DeviceContext& dc)
{
    DashboardProjection p;
    if (!Kit().ViewProjection(p.axisX.data(), p.axisY.data(), p.scale, p.offsetX, p.offsetY) && surface_) {
        // Without the kit's picture the travel box is drawn here, in the outline's blue.
        p = DashboardFallbackProjection(surface_->Width(), surface_->Height());
        DrawTravelBox(dc, p);
    }
    DrawDashboardView(dc, p);
    if (!doorText_.empty())
        dc.TextOut(10, 10, doorText_);
}

}  // namespace rastor
