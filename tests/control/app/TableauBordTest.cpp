// The machine dashboard driven through its controls, on a small machine that logs what it is
// asked: opening, speeds, watch, part origin, thickness, sensor, spindle, panels, validation.
#include "tests/control/app/DashboardFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

#include "control/app/Helpers.h"
#include "control/app/RastorUi.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Resources.h"

namespace rastor::testing {
namespace {

using Dashboard = DashboardFixture;

std::vector<std::string> Texts(const ui::testing::Script& s)
{
    std::vector<std::string> out;
    for (const auto& m : s.Messages())
        out.push_back(m.text);
    return out;
}

TEST_F(Dashboard, OpeningSetsHalfTheLargestSpeedInTheDisplayUnit)
{
    const struct {
        int max, unit;
        int speed;
        const char* text;
    } cases[] = {
        {3000, 2, 1500, "1500 mm/min"},
        {3000, 1, 1500, "25 mm/s"},
        {2400, 2, 1200, "1200 mm/min"},
        {2999, 2, 1499, "1499 mm/min"},
    };
    for (const auto& c : cases) {
        machine.maxXY = c.max;
        control::pilot::Nc().cfg.options.speedUnit = c.unit;
        CTableauBord& d = Open();
        EXPECT_EQ(Jog().speedMaxXY, c.max);
        EXPECT_EQ(Jog().speedXY, c.speed);
        EXPECT_EQ(machine.speedXY, c.speed);
        EXPECT_EQ(d.GetDlgItemText(IDC_SPEED_XY), c.text);
        int lo = 0, hi = 0;
        ui::HScrollBar bar(d.GetDlgItem(IDC_SPEED_BAR_XY).Widget());
        bar.GetScrollRange(&lo, &hi);
        EXPECT_EQ(lo, 1);
        EXPECT_EQ(hi, c.max);
        EXPECT_EQ(bar.GetScrollPos(), c.speed);
        d.OnCancel();
        d.DestroyWindow();
    }
}

TEST_F(Dashboard, SpeedBarStepsStayWithinOneAndTheMaximum)
{
    const struct {
        int start, code, thumb;
        int speed, bar;
    } cases[] = {
        {2990, ui::SB_LINERIGHT, 0, 3000, 3000},
        {100, ui::SB_LINELEFT, 0, 1, 1},
        {1500, ui::SB_LINERIGHT, 0, 1650, 1650},
        {1500, ui::SB_PAGERIGHT, 0, 1800, 1800},
        {250, ui::SB_PAGELEFT, 0, 1, 1},
        {1500, ui::SB_THUMBPOSITION, 700, 700, 700},
        {1500, ui::SB_THUMBTRACK, 900, 900, 1500},   // tracking: speed and text, not the bar
    };
    CTableauBord& d = Open();
    ui::HScrollBar bar(d.GetDlgItem(IDC_SPEED_BAR_XY).Widget());
    for (const auto& c : cases) {
        bar.SetScrollPos(c.start);
        ui::testing::Scroll(bar, c.code, c.thumb);
        EXPECT_EQ(Jog().speedXY, c.speed) << c.start << " " << c.code;
        EXPECT_EQ(machine.speedXY, c.speed);
        EXPECT_EQ(d.GetDlgItemText(IDC_SPEED_XY), std::to_string(c.speed) + " mm/min");
        EXPECT_EQ(bar.GetScrollPos(), c.bar);
        if (c.code == ui::SB_THUMBTRACK)
            ui::testing::Scroll(bar, ui::SB_THUMBPOSITION, c.thumb);
    }
    // The Z bar keeps its own speed.
    ui::HScrollBar barZ(d.GetDlgItem(IDC_SPEED_BAR_Z).Widget());
    barZ.SetScrollPos(1500);
    ui::testing::Scroll(barZ, ui::SB_PAGELEFT);
    EXPECT_EQ(Jog().speedZ, 1200);
    EXPECT_EQ(machine.speedZ, 1200);
}

TEST_F(Dashboard, OpeningErrorLeavesThroughCancelWithoutValidatingOrParking)
{
    machine.failures["get thickness"] = {231};
    machine.pending = {150, 50, 20};   // something the opening must not validate
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD);
    EXPECT_EQ(TableauBord().DoModal(), ui::IDCANCEL);
    EXPECT_EQ(machine.Count("validate"), 0);
    EXPECT_EQ(machine.Count("drop"), 1);
    EXPECT_EQ(machine.Count("park clear"), 0);
    EXPECT_EQ(machine.validated[0], 100);
    EXPECT_FALSE(TableauBord().IsOpen());
    ASSERT_FALSE(script.Messages().empty());
    EXPECT_NE(script.Messages().front().text.find("231"), std::string::npos);
}

TEST_F(Dashboard, ValidateKeepsTheNewOriginAndParksCancelDropsIt)
{
    for (const bool validate : {true, false}) {
        machine = FakeMachine{};
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD).Click(IDC_POP_X).Press(validate ? ui::IDOK : ui::IDCANCEL);
        EXPECT_EQ(TableauBord().DoModal(), validate ? ui::IDOK : ui::IDCANCEL);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(machine.validated[0], validate ? 200 : 100);
        EXPECT_EQ(machine.Count("spindle off"), 1);
        EXPECT_EQ(machine.Count(validate ? "validate" : "drop"), 1);
        EXPECT_EQ(std::count(kit.calls.begin(), kit.calls.end(), "solid 0"), validate ? 1 : 2);
    }
}

TEST_F(Dashboard, ReopeningKeepsTheJogModeAndIncrementsButNotTheSpindle)
{
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD)
        .Check(IDC_MODE_01MM)
        .Set(IDC_INCREMENT_XY, "2.5")
        .Check(IDC_SPINDLE_ON)
        .Press(ui::IDCANCEL);
    script.OnDialog(IDD_DASHBOARD).Press(ui::IDCANCEL);
    TableauBord().DoModal();
    EXPECT_TRUE(machine.spindle == false);   // Cancel stops it
    CTableauBord& d = Open();
    EXPECT_EQ(d.m_jogMode, 3);
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_MODE_01MM), 1);
    EXPECT_FLOAT_EQ(d.m_incrementXY, 2.5f);
    EXPECT_EQ(d.m_spindleOn, 0);
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_SPINDLE_ON), 0);
}

TEST_F(Dashboard, TypedNewOriginMovesTheLimitsAndTheTravelBox)
{
    // Validated X origin 100, X travel 600: the travel is -100 .. 500 from the validated origin.
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD).Set(IDC_NEW_X, "150").Leave(IDC_NEW_X).Press(ui::IDOK);
    TableauBord().DoModal();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_FLOAT_EQ(Jog().limitMin[0], -150);
    EXPECT_FLOAT_EQ(Jog().limitMax[0], 450);
    EXPECT_FLOAT_EQ(Jog().position[0], 50);   // spindle at 200, new origin 150
    ASSERT_FALSE(kit.boxes.empty());
    EXPECT_FLOAT_EQ(kit.boxes.back()[0], -150);
    EXPECT_FLOAT_EQ(kit.boxes.back()[3], 450);
    EXPECT_EQ(machine.validated[0], 150);
}

TEST_F(Dashboard, NotANumberPutsThePreviousValueBack)
{
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD).Set(IDC_NEW_X, "abc").Leave(IDC_NEW_X).Press(ui::IDCANCEL);
    TableauBord().DoModal();
    EXPECT_EQ(machine.pending[0], 100);
    EXPECT_EQ(machine.Count("new origin"), 3);   // only the opening's three
}

// Every typed value of the dashboard takes one number of the machine's travel (X 600, Y 400,
// Z 120 on the small machine): anything else is refused with a message naming the field and
// the previous value is put back; nothing reaches the machine. The origin and thickness fields
// are read when the operator leaves them, the increments on OK (which then keeps the
// dashboard open). A negative thickness is refused, not sent as 0.
struct TypedValue {
    unsigned id;
    const char* name;
    bool readOnLeave;
    double max;            // the travel the value is kept within (from 0)
    const char* outside;   // just past it
};
const TypedValue kTypedValues[] = {
    {IDC_INCREMENT_XY, "Incrément X/Y (mm)", false, 600, "600.5"},
    {IDC_INCREMENT_Z, "Incrément Z (mm)", false, 120, "121"},
    {IDC_NEW_X, "Nouvelles valeurs : X", true, 600, "600.01"},
    {IDC_NEW_Y, "Y", true, 400, "401"},
    {IDC_NEW_Z, "Z", true, 120, "120.5"},
    {IDC_THICKNESS, "Epaisseur du Brut (ajouté a P.O.P.Z)", true, 120, "125"},
};

TEST_F(Dashboard, EveryTypedValueTakesOnlyOneNumberOfTheTravel)
{
    for (const auto& f : kTypedValues) {
        for (const char* text : {"15O00", "abc", "-1", "", "nan", "-nan", "inf", "0x10", "1e2", f.outside}) {
            SCOPED_TRACE(std::string(f.name) + " \"" + text + "\"");
            machine = FakeMachine{};
            std::string shown;
            ui::testing::NumberField declared;
            ui::testing::Script script;
            auto& step = script.OnDialog(IDD_DASHBOARD).Look([&](QWidget* w) {
                shown = ui::testing::FindControl(w, f.id).GetWindowText();
                for (const auto& field : ui::testing::NumberFields(w))
                    if (field.id == f.id)
                        declared = field;
            });
            step.Set(f.id, text);
            if (f.readOnLeave)
                step.Leave(f.id);
            else
                step.Press(ui::IDOK);
            std::string after;
            step.Look([&after, &f](QWidget* w) { after = ui::testing::FindControl(w, f.id).GetWindowText(); })
                .Press(ui::IDCANCEL);
            EXPECT_EQ(TableauBord().DoModal(), ui::IDCANCEL);
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_TRUE(declared.hasRange);
            EXPECT_EQ(declared.min, 0);
            EXPECT_EQ(declared.max, f.max);
            ASSERT_FALSE(script.Messages().empty());
            EXPECT_EQ(script.Messages()[0].text.rfind(std::string("Champ « ") + f.name + " » :\n", 0), 0u)
                << script.Messages()[0].text;
            if (f.readOnLeave)
                EXPECT_EQ(after, shown);
            else
                EXPECT_EQ(after, text);   // kept on the refused OK, for the operator to mend
            EXPECT_EQ(machine.Count("new origin"), 3);   // only the opening's three
            for (const std::string& op : machine.log)
                EXPECT_NE(op.rfind("thickness ", 0), 0u) << op;
            EXPECT_EQ(machine.Count("validate"), 0);
            EXPECT_EQ(machine.pending[0], 100);
        }
    }
}

// The ends of each range are taken, 0 and the travel itself, and a value with decimals typed
// with a comma or a point.
TEST_F(Dashboard, EveryTypedValueTakesTheEndsOfTheTravel)
{
    for (const auto& f : kTypedValues) {
        const std::pair<std::string, double> texts[] = {
            {"0", 0.0}, {std::to_string(static_cast<int>(f.max)), f.max}, {"12,5", 12.5}, {" 12.5 ", 12.5}};
        for (const auto& [text, value] : texts) {
            SCOPED_TRACE(std::string(f.name) + " \"" + text + "\"");
            machine = FakeMachine{};
            ui::testing::Script script;
            auto& step = script.OnDialog(IDD_DASHBOARD).Set(f.id, text);
            if (f.readOnLeave)
                step.Leave(f.id);
            step.Press(ui::IDOK);
            EXPECT_EQ(TableauBord().DoModal(), ui::IDOK);
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0].text;
            if (f.id == IDC_THICKNESS)
                EXPECT_EQ(machine.thickness, value);
            else if (f.id == IDC_NEW_X)
                EXPECT_EQ(machine.validated[0], value);
            else if (f.id == IDC_NEW_Y)
                EXPECT_EQ(machine.validated[1], value);
            else if (f.id == IDC_NEW_Z)
                EXPECT_EQ(machine.validated[2], value);
            else if (f.id == IDC_INCREMENT_XY)
                EXPECT_FLOAT_EQ(TableauBord().m_incrementXY, value);
            else if (f.id == IDC_INCREMENT_Z)
                EXPECT_FLOAT_EQ(TableauBord().m_incrementZ, value);
        }
    }
}

TEST_F(Dashboard, PopAllStopsAtTheFirstFailingAxis)
{
    machine.failures["pop 1"] = {205};
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD).Click(IDC_POP_ALL).Press(ui::IDCANCEL);
    TableauBord().DoModal();
    CTableauBord& d = TableauBord();
    EXPECT_FLOAT_EQ(d.m_newX, 200);   // X taken
    EXPECT_FLOAT_EQ(d.m_newY, 50);    // Y refused
    EXPECT_FLOAT_EQ(d.m_newZ, 20);    // Z never asked
    EXPECT_EQ(machine.Count("pop 2"), 0);
    EXPECT_FLOAT_EQ(Jog().position[0], 0);
    EXPECT_FLOAT_EQ(Jog().limitMin[0], -200);
    const auto texts = Texts(script);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.find("205") != std::string::npos; }));
}

TEST_F(Dashboard, PopZTakesTheStockThickness)
{
    machine.thickness = 3;
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD).Click(IDC_POP_Z).Press(ui::IDCANCEL);
    TableauBord().DoModal();
    EXPECT_FLOAT_EQ(TableauBord().m_newZ, 53);
    EXPECT_FLOAT_EQ(Jog().position[2], -3);
}

TEST_F(Dashboard, SensorReminderComesOncePerOpeningOnlyWithASensor)
{
    for (const bool sensor : {true, false}) {
        Flags().measureAfterToolChange = sensor;
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD).Click(IDC_POP_X).Click(IDC_POP_Y).Press(ui::IDCANCEL);
        TableauBord().DoModal();
        const auto texts = Texts(script);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), LoadStringById(590)), sensor ? 1 : 0);
    }
}

// A "Nouvelles valeurs" field taking the focus reminds of the tool measurement, once per
// opening (a POP after it does not again), and only with a tool sensor. The reminder shows
// beside the dashboard and leaves the keyboard to the field: the keys typed next go into it
// and "Valider" validates what was typed.
TEST_F(Dashboard, NewOriginFieldTakingTheFocusRemindsOfTheMeasurementOnce)
{
    // Reminders shown on the dashboard (while it is open), or left anywhere once it closed.
    const auto reminders = [] {
        int shown = 0;
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == "sensorReminder" &&
                (TableauBord().IsOpen() ? !w->isHidden() : w->isVisible()))
                ++shown;
        return shown;
    };
    for (const bool sensor : {true, false}) {
        SCOPED_TRACE(sensor ? "with a sensor" : "without");
        Flags().measureAfterToolChange = sensor;
        machine = FakeMachine{};
        int shownAfterFocus = -1, shownAtEnd = -1;
        std::string typedText;
        bool fieldKeptTheKeys = false;
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD)
            .Look([&](QWidget* window) {
                window->activateWindow();
                ui::testing::ProcessEvents();
                QWidget* field = TableauBord().GetDlgItem(IDC_NEW_X).Widget();
                field->setFocus(Qt::MouseFocusReason);
                QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
                QApplication::sendEvent(field, &in);
                ui::testing::ProcessEvents();
                shownAfterFocus = reminders();
                auto* edit = qobject_cast<QLineEdit*>(field);
                edit->selectAll();
                for (char c : std::string("150")) {
                    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : field;
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c - '0'), Qt::NoModifier, QString(QChar(c)));
                    QApplication::sendEvent(target, &press);
                }
                // The dashboard stays the window that takes input: the reminder holds neither
                // the activation nor the focus.
                const QWidget* focus = QApplication::focusWidget();
                fieldKeptTheKeys = (QApplication::activeWindow() == nullptr ||
                                    QApplication::activeWindow()->objectName() != "sensorReminder") &&
                                   (focus == nullptr || focus->window() == window);
                typedText = edit->text().toStdString();
            })
            .Leave(IDC_NEW_X)
            .Click(IDC_POP_Y)
            .Look([&](QWidget*) { shownAtEnd = reminders(); })
            .Press(ui::IDOK);
        EXPECT_EQ(TableauBord().DoModal(), ui::IDOK);
        EXPECT_TRUE(script.Done()) << script.Report();
        // No box holds the dashboard: nothing to answer.
        EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0].text;
        EXPECT_EQ(shownAfterFocus, sensor ? 1 : 0);
        EXPECT_EQ(shownAtEnd, sensor ? 1 : 0);   // once: the POP does not remind again
        EXPECT_TRUE(fieldKeptTheKeys);
        EXPECT_EQ(typedText, "150");
        EXPECT_EQ(machine.validated[0], 150);
        EXPECT_EQ(reminders(), 0);   // it went with the dashboard
    }
}

// An origin the machine holds outside the typed range (below its home, as a tool measurement
// may leave the Z origin) is shown at the opening and validated as it is.
// The same for origins whose shortest writing would be an exponent (a residue a measurement
// leaves, a far origin): shown in plain digits, they validate as they are.
TEST_F(Dashboard, OriginOutsideTheTypedRangeIsValidatedAsItIs)
{
    const std::array<float, 3> origins[] = {{-5, 50, -3.5f}, {0.00001f, 100000, -0.000037f}};
    for (const auto& origin : origins) {
        SCOPED_TRACE(origin[0]);
        machine = FakeMachine{};
        machine.validated = machine.pending = origin;
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD).Press(ui::IDOK);
        EXPECT_EQ(TableauBord().DoModal(), ui::IDOK);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0].text;
        for (int a = 0; a < 3; ++a)
            EXPECT_FLOAT_EQ(machine.validated[a], origin[a]) << "axis " << a;
        EXPECT_EQ(machine.Count("validate"), 1);
    }
}

// "Mesure outil" with the spindle away from the sensor's known place asks whether the tool
// stands over the sensor: yes teaches the sensor's place here, no measures at the known place
// (taken there first), cancel measures nothing. Over the known place nothing is asked.
TEST_F(Dashboard, MeasurementAwayFromTheSensorAsksWhetherItWasMoved)
{
    const struct {
        const char* name;
        bool over;
        int answer;   // 0: no question
        const char* op;
    } cases[] = {
        {"over the known place", true, 0, "measure"},
        {"sensor moved here", false, ui::IDYES, "teach"},
        {"tool elsewhere", false, ui::IDNO, "measure"},
        {"cancelled", false, ui::IDCANCEL, nullptr},
    };
    Flags().measureAfterToolChange = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine = FakeMachine{};
        machine.overSensor = c.over;
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD).Click(IDC_SENSOR_MEASURE).Press(ui::IDCANCEL);
        script.OnMessageBox().Expect(LoadStringById(588)).Answer(ui::IDOK);
        if (c.answer != 0)
            script.OnMessageBox().Expect(LoadStringById(508)).Answer(c.answer);
        TableauBord().DoModal();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(machine.Count("measure") + machine.Count("teach"), c.op != nullptr ? 1 : 0);
        if (c.op != nullptr)
            EXPECT_EQ(machine.Count(c.op), 1);
    }
}

// A negative thickness is refused rather than taken as 0: the thickness and the Z origins stay.
TEST_F(Dashboard, NegativeThicknessIsRefusedAndNothingMoves)
{
    machine.thickness = 1;
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD).Set(IDC_THICKNESS, "-2").Leave(IDC_THICKNESS).Press(ui::IDCANCEL);
    TableauBord().DoModal();
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0].text,
              "Champ « Epaisseur du Brut (ajouté a P.O.P.Z) » :\nEntrez un nombre compris entre 0 et 120.");
    EXPECT_EQ(machine.thickness, 1);
    EXPECT_FLOAT_EQ(TableauBord().m_stockThickness, 1);
    EXPECT_FLOAT_EQ(TableauBord().m_newZ, 20);
    EXPECT_FLOAT_EQ(Jog().limitMin[2], -20);
}

TEST_F(Dashboard, MeasurementRefusedWhenTheDoorOpenedDuringTheQuestion)
{
    Flags().measureAfterToolChange = true;
    // First check: closed; after the question: open, then closed once the operator closed it.
    machine.doors = {false, true, false};
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD).Click(IDC_SENSOR_MEASURE).Click(IDC_SENSOR_MEASURE).Press(ui::IDCANCEL);
    for (int i = 0; i < 8; ++i)
        script.OnMessageBox().Answer(ui::IDOK);
    TableauBord().DoModal();
    EXPECT_EQ(machine.Count("measure"), 1);   // the second press measured
    const auto texts = Texts(script);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), LoadStringById(588)), 2);
}

TEST_F(Dashboard, SpindleBoxShowsTheRealSpindle)
{
    const struct {
        const char* name;
        std::deque<bool> doors;
        std::deque<int> failure;
        int answer;
        bool on;
    } cases[] = {
        {"switched", {}, {}, ui::IDOK, true},
        {"door question cancelled", {true}, {}, ui::IDCANCEL, false},
        {"switch failed", {}, {253}, ui::IDOK, false},
    };
    for (const auto& c : cases) {
        machine = FakeMachine{};
        machine.failures["spindle on"] = c.failure;
        CTableauBord& d = Open();
        machine.doors = c.doors;
        ui::testing::Script script;
        script.OnMessageBox().Answer(c.answer);
        qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_SPINDLE_ON).Widget())->click();
        EXPECT_EQ(machine.spindle, c.on) << c.name;
        EXPECT_EQ(d.m_spindleOn, c.on ? 1 : 0) << c.name;
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_SPINDLE_ON), c.on ? 1 : 0) << c.name;
        d.OnCancel();
        d.DestroyWindow();
    }
}

TEST_F(Dashboard, PanelsGiveTheSpeedsBackAndNothingWithoutMachine)
{
    int runs = 0;
    Panels().manualControl = [&] { return ++runs; };
    Panels().boardMaintenance = [&] { return ++runs; };
    CTableauBord& d = Open();
    Flags().noMachine = true;
    d.OnPanel();
    d.OnHandwheel();
    EXPECT_EQ(runs, 0);
    Flags().noMachine = false;
    machine.log.clear();
    d.OnPanel();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(d.GetDlgItemText(IDC_SPEED_XY), "1500 mm/min");
    EXPECT_EQ(machine.Count("speed xy 1500"), 0);   // the library keeps its speeds
    EXPECT_FALSE(d.m_busy);
    EXPECT_TRUE(d.WatchArmed());
    // The board takes its jog speeds again, Z first.
    Flags().boardConnected = true;
    machine.log.clear();
    d.OnPanel();
    ASSERT_GE(machine.log.size(), 2u);
    const auto z = std::find(machine.log.begin(), machine.log.end(), "speed z 1500");
    const auto xy = std::find(machine.log.begin(), machine.log.end(), "speed xy 1500");
    EXPECT_TRUE(z < xy && xy != machine.log.end());
}

TEST_F(Dashboard, WatchWritesTheDoorTextOnceAndHoldsAfterClosing)
{
    CTableauBord& d = Open();
    machine.doors = {true, true, false};
    d.OnTimer(2);
    EXPECT_EQ(d.DoorText(), "PORTE OUVERTE");
    EXPECT_TRUE(Jog().doorMessageShown);
    d.OnTimer(2);
    EXPECT_EQ(d.DoorText(), "PORTE OUVERTE");
    d.OnTimer(2);
    EXPECT_EQ(d.DoorText(), "");
    EXPECT_TRUE(Jog().doorHold);
    d.OnTimer(5);
    EXPECT_FALSE(Jog().doorHold);
    // Busy: the watch leaves the machine alone.
    d.m_busy = true;
    const int queries = machine.Count("door");
    d.OnTimer(2);
    EXPECT_EQ(machine.Count("door"), queries);
    d.m_busy = false;
    // A query that gave way to the operator's stop says nothing of the door: no message, the
    // watch looks again.
    machine.failures["door"] = {698};
    {
        ui::testing::Script quiet;
        d.OnTimer(2);
        EXPECT_TRUE(quiet.Messages().empty()) << quiet.Report();
        EXPECT_TRUE(d.WatchArmed());
    }
    // A failing door query stops the watch for this opening.
    machine.failures["door"] = {232};
    ui::testing::Script script;
    d.OnTimer(2);
    EXPECT_FALSE(d.WatchArmed());
    const auto texts = Texts(script);
    EXPECT_EQ(texts.back(), "L'interrogation porte est desactivée");
}

TEST_F(Dashboard, ToolTipsFollowTheControlIds)
{
    CTableauBord& d = Open();
    EXPECT_EQ(ui::ToolTipOf(d.GetDlgItem(IDC_JOG_XP)), "Broche vers la droite.");
    EXPECT_EQ(ui::ToolTipOf(d.GetDlgItem(IDC_POP_ALL)), "Enregistre la position  de la broche comme nouvelle origine. ");
    EXPECT_EQ(ui::ToolTipOf(d.GetDlgItem(IDC_POP_X)), "Enregistre la position en X  de la broche comme nouvelle origine. ");
    EXPECT_EQ(ui::ToolTipOf(d.GetDlgItem(IDC_MODE_01MM)), "");
    EXPECT_FALSE(d.GetDlgItem(IDC_SENSOR_MEASURE).IsWindowEnabled());
}

// The panel buttons work when the controller has the panel and its window is there; else
// they are greyed.
TEST_F(Dashboard, PanelButtonsNeedThePanelAndItsWindow)
{
    const struct {
        bool board, panel, handwheel, maintenanceWindow, manualWindow;
        bool panelEnabled, handwheelEnabled;
    } cases[] = {
        {false, true, true, false, true, true, true},
        {false, true, true, false, false, false, true},   // the library's hand-wheel window is ours
        {false, false, false, true, true, false, false},
        {true, true, true, true, false, true, false},
        {true, true, true, false, true, false, true},
    };
    for (const auto& c : cases) {
        machine = FakeMachine{};
        machine.panel = c.panel;
        machine.handwheel = c.handwheel;
        Flags().boardConnected = c.board;
        Panels() = DashboardPanels{};
        if (c.maintenanceWindow)
            Panels().boardMaintenance = [] { return 0; };
        if (c.manualWindow)
            Panels().manualControl = [] { return 0; };
        CTableauBord& d = Open();
        EXPECT_EQ(d.GetDlgItem(IDC_PANEL).IsWindowEnabled(), c.panelEnabled);
        EXPECT_EQ(d.GetDlgItem(IDC_HANDWHEEL).IsWindowEnabled(), c.handwheelEnabled);
        d.OnCancel();
        d.DestroyWindow();
    }
    Flags().boardConnected = false;
}

// Closing never leaves the machine moving: a jog still held is stopped first, and the
// spindle is stopped even when the machine is not ready for the validation.
TEST_F(Dashboard, ClosingStopsAHeldJogAndTheSpindle)
{
    for (const int button : {ui::IDOK, ui::IDCANCEL}) {
        machine = FakeMachine{};
        CTableauBord& d = Open();
        ui::testing::PressButton(d.GetDlgItem(IDC_JOG_YP));
        ASSERT_TRUE(Jog().running);
        machine.doors = {true};   // the door question is refused: validation impossible
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDCANCEL);
        if (button == ui::IDOK)
            d.OnOK();
        else
            d.OnCancel();
        EXPECT_FALSE(Jog().running) << button;
        EXPECT_EQ(machine.Count("stop"), 1) << button;
        ASSERT_FALSE(machine.log.empty());
        EXPECT_EQ(machine.Count("spindle off"), 1) << button;
        EXPECT_EQ(machine.Count("validate"), 0) << button;
        EXPECT_FALSE(d.IsOpen());
        d.DestroyWindow();
    }
}

TEST_F(Dashboard, HomingApproachAndParkingAskFirstThenReadTheMachine)
{
    const struct {
        const char* name;
        unsigned id;
        unsigned question;
        int answer;
        const char* op;
        std::deque<int> failure;
        bool moved;
    } cases[] = {
        {"homing", IDC_HOMING, 542, ui::IDOK, "home", {}, true},
        {"homing refused", IDC_HOMING, 542, ui::IDCANCEL, "home", {}, false},
        {"homing failed", IDC_HOMING, 542, ui::IDOK, "home", {253}, false},
        {"tool change parking", IDC_PARK_TOOL_CHANGE, 584, ui::IDOK, "park tool", {}, true},
        {"clearance parking", IDC_PARK_CLEARANCE, 586, ui::IDOK, "park clear", {}, true},
        {"clearance refused", IDC_PARK_CLEARANCE, 586, ui::IDCANCEL, "park clear", {}, false},
        {"parking failed", IDC_PARK_CLEARANCE, 586, ui::IDOK, "park clear", {219}, false},
        {"sensor approach", IDC_SENSOR_APPROACH, 589, ui::IDOK, "approach", {}, false},
    };
    Flags().measureAfterToolChange = true;
    for (const auto& c : cases) {
        machine = FakeMachine{};
        machine.failures[c.op] = c.failure;
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD).Check(IDC_SPINDLE_ON).Click(c.id).Press(ui::IDCANCEL);
        script.OnMessageBox().Answer(c.answer).Expect(LoadStringById(c.question));
        script.OnMessageBox().Answer(ui::IDOK);
        TableauBord().DoModal();
        EXPECT_TRUE(script.Errors().empty()) << c.name << script.Report();
        const bool asked = c.answer == ui::IDOK;
        EXPECT_EQ(machine.Count(c.op), asked ? 1 : 0) << c.name;
        // The display follows the machine only after a move that succeeded.
        const float x = TableauBord().m_spindleX;
        EXPECT_EQ(x, c.moved ? machine.position[0] : 200.0f) << c.name;
        if (!c.failure.empty()) {
            const auto texts = Texts(script);
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return t.find(std::to_string(c.failure.front())) != std::string::npos;
            })) << c.name;
        }
        if (c.id == IDC_SENSOR_APPROACH)
            EXPECT_EQ(TableauBord().m_spindleOn, 0) << "the spindle is off after an approach";
    }
}

// The rack-exit dialog's buttons: continuous motion on the newer board only.
class RackExit : public ui::Dialog {
public:
    RackExit() : ui::Dialog(341, "Déplacement") {}
    void Declare(ui::Form& form) override
    {
        form.Button(IDC_JOG_XP, "X+");
        form.Button(IDC_JOG_ZM, "Z-");
    }
};

TEST_F(Dashboard, RackExitButtonsJogOnlyTheBoardAndAlwaysStop)
{
    const struct {
        bool board;
        std::deque<bool> doors;
        const char* jog;
        bool running;
    } cases[] = {
        {true, {}, "jog 2-", true},
        {false, {}, nullptr, true},   // nothing moves, the jog is marked all the same
        {true, {true}, nullptr, false},
    };
    for (const auto& c : cases) {
        machine = FakeMachine{};
        Flags().boardConnected = c.board;
        machine.doors = c.doors;
        RackExit dlg;
        ASSERT_TRUE(dlg.Create());
        CBoutondepUrg zm(dlg, IDC_JOG_ZM);
        zm.Attach(dlg.GetDlgItem(IDC_JOG_ZM));
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDOK);
        ui::testing::PressButton(dlg.GetDlgItem(IDC_JOG_ZM));
        EXPECT_EQ(Jog().running, c.running);
        if (c.jog != nullptr)
            EXPECT_EQ(machine.Count(c.jog), 1);
        else
            EXPECT_EQ(machine.Count("jog 2-"), 0);
        ui::testing::ReleaseButton(dlg.GetDlgItem(IDC_JOG_ZM));
        EXPECT_FALSE(Jog().running);
        EXPECT_EQ(machine.Count("stop"), c.jog != nullptr ? 1 : 0);
        dlg.DestroyWindow();
    }
    Flags().boardConnected = false;
}

// A board that regulates its spindle runs it at 2000 rev/min in the dashboard and gets the
// machining speed back when the dashboard closes.
TEST_F(Dashboard, RegulatedSpindleSpeedIsGivenBackOnClosing)
{
    SpindleSpeed() = 12000;
    const struct {
        bool board;
        int regulated;
        int button;
        int opening, closing;
    } cases[] = {
        {true, 1, ui::IDOK, 1, 1}, {true, 1, ui::IDCANCEL, 1, 1}, {true, 0, ui::IDOK, 0, 0}, {false, 1, ui::IDOK, 0, 0},
    };
    for (const auto& c : cases) {
        machine = FakeMachine{};
        Flags().boardConnected = c.board;
        platform::Profile("Rastor").WriteInt("Preferences\\ParamTVK1", "RegulBroche", c.regulated);
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD).Press(c.button);
        TableauBord().DoModal();
        EXPECT_EQ(machine.Count("rpm 2000"), c.opening);
        EXPECT_EQ(machine.Count("rpm 12000"), c.closing);
    }
    Flags().boardConnected = false;
}

// The board's own settings decide its panel buttons.
TEST_F(Dashboard, BoardPanelSettingMustBeOKInCapitals)
{
    SetManualMachine(nullptr);
    Flags().newerBoardModel = true;
    const struct {
        const char* value;
        bool panel;
    } cases[] = {{"OK", true}, {"ok", false}, {"", false}, {"OK ", false}};
    for (const auto& c : cases) {
        platform::Profile("Rastor").WriteString("Preferences\\ParamTVK1", "Pupitre", c.value);
        EXPECT_EQ(CurrentManualMachine().HasPanel(), c.panel) << c.value;
    }
    platform::Profile("Rastor").WriteString("Preferences\\ParamTVK1", "Vmax", "3000");
    EXPECT_EQ(CurrentManualMachine().MaxJogSpeedXY(), 3000);
    EXPECT_EQ(CurrentManualMachine().MaxJogSpeedZ(), 3000);   // VmaxZ by default
}

}  // namespace
}  // namespace rastor::testing

namespace rastor::testing {
namespace {

// The "Positions" fields show the machine as it is: after a homing made by another button's
// readiness check ("MarcheBroche" on a machine that needs homing), and after a new origin typed
// and taken with Return, which never validates the dashboard (that would park the machine).
TEST_F(Dashboard, PositionsFollowAHomingElsewhereAndAnOriginTakenWithReturn)
{
    machine.homingNeeded = true;
    CTableauBord& d = Open();
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDOK);   // "Attention Prise d'Origine Machine"
    auto* spindle = qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_SPINDLE_ON).Widget());
    ASSERT_NE(spindle, nullptr);
    spindle->click();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(machine.Count("home"), 1);
    // Homed at X 0, Y 0 and the top of the Z travel (120).
    EXPECT_EQ(d.GetDlgItemText(IDC_SPINDLE_X), "0");
    EXPECT_EQ(d.GetDlgItemText(IDC_SPINDLE_Y), "0");
    EXPECT_EQ(d.GetDlgItemText(IDC_SPINDLE_Z), "120");
    EXPECT_FLOAT_EQ(Jog().position[2], 100);   // from the new Z origin, 20

    auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_NEW_X).Widget());
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->setText("150");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    ui::testing::ProcessEvents();
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(machine.Count("validate"), 0);
    EXPECT_EQ(machine.pending[0], 150);
    EXPECT_FLOAT_EQ(Jog().limitMin[0], -150);
    EXPECT_FLOAT_EQ(Jog().position[0], -150);   // the spindle at X 0, the new origin at 150
    EXPECT_EQ(d.GetDlgItemText(IDC_NEW_X), "150");
}

}  // namespace
}  // namespace rastor::testing
