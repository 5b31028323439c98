// The jog buttons held down with the mouse or the keys, the position estimate, increments at
// the travel ends, the hand-wheel window and the schematic's pixels.
#include "tests/control/app/DashboardFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <thread>

#include "control/app/RastorUi.h"
#include "platform/gfx/DeviceContext.h"
#include "platform/ui/DrawingSurface.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Resources.h"

namespace rastor::testing {
namespace {

using Jogging = DashboardFixture;

// Each row ties a button to its key and to the log entry the fake machine writes. The four
// diagonal buttons drive two axes in one command and have key 0, so the keyboard half is skipped
// for them.
TEST_F(Jogging, ButtonsAndKeysStartAndStopTheirDirections)
{
    const struct {
        unsigned id, key;
        const char* jog;
    } cases[] = {
        {IDC_JOG_XM, ui::VK_LEFT, "jog 0-"},   {IDC_JOG_XP, ui::VK_RIGHT, "jog 0+"},
        {IDC_JOG_YP, ui::VK_UP, "jog 1+"},     {IDC_JOG_YM, ui::VK_DOWN, "jog 1-"},
        {IDC_JOG_ZP, ui::VK_PRIOR, "jog 2+"},  {IDC_JOG_ZM, ui::VK_NEXT, "jog 2-"},
        {IDC_JOG_XM_YM, 0, "jog 0- 1-"},       {IDC_JOG_XM_YP, 0, "jog 0- 1+"},
        {IDC_JOG_XP_YP, 0, "jog 0+ 1+"},       {IDC_JOG_XP_YM, 0, "jog 0+ 1-"},
    };
    CTableauBord& d = Open();
    for (const auto& c : cases) {
        // The counts below are exact, so whatever opening the window or the previous row logged
        // has to go first.
        machine.log.clear();
        ui::testing::PressButton(d.GetDlgItem(c.id));
        EXPECT_TRUE(Jog().running) << c.id;
        EXPECT_TRUE(d.m_busy);
        ui::testing::ReleaseButton(d.GetDlgItem(c.id));
        EXPECT_EQ(machine.Count(c.jog), 1) << c.id;
        EXPECT_EQ(machine.Count("stop"), 1) << c.id;
        EXPECT_FALSE(Jog().running);
        EXPECT_FALSE(d.m_busy);
        if (c.key == 0)
            continue;
        machine.log.clear();
        // A held key repeats its key-down: one jog, one stop.
        d.PressJogKey(c.key);
        d.PressJogKey(c.key);
        d.ReleaseJogKey(c.key);
        EXPECT_EQ(machine.Count(c.jog), 1) << c.key;
        EXPECT_EQ(machine.Count("stop"), 1) << c.key;
    }
    // A key that belongs to no direction must send nothing at all: a stray stop would fail this as
    // much as a jog.
    machine.log.clear();
    d.PressJogKey(ui::VK_HOME);
    d.ReleaseJogKey(ui::VK_HOME);
    EXPECT_TRUE(machine.log.empty());
}

// Keys typed on the open dashboard reach its jog buttons: a held key repeats its key-down,
// which starts nothing more; in an edit field the arrows stay the edit's.
TEST_F(Jogging, HeldKeyOnTheWindowJogsOnceAndEditsKeepTheirArrows)
{
    CTableauBord& d = Open();
    QWidget* w = d.Widget();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    // sendEvent delivers before it returns, so the event can live on the stack. The repeat flag is
    // what separates a held key's events from a real press or release.
    auto key = [&](QEvent::Type type, int k, bool repeat, QWidget* to) {
        QKeyEvent e(type, k, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(to, &e);
    };
    d.GetDlgItem(IDC_POP_X).SetFocus();
    machine.log.clear();
    key(QEvent::KeyPress, Qt::Key_PageDown, false, w);
    // Qt reports a held key as release and press pairs, both flagged as repeats. The flagged
    // release must not stop the jog, otherwise the axis would stutter for as long as the key is
    // down.
    key(QEvent::KeyRelease, Qt::Key_PageDown, true, w);
    key(QEvent::KeyPress, Qt::Key_PageDown, true, w);
    EXPECT_TRUE(Jog().running);
    key(QEvent::KeyRelease, Qt::Key_PageDown, false, w);
    EXPECT_EQ(machine.Count("jog 2-"), 1);
    EXPECT_EQ(machine.Count("stop"), 1);
    EXPECT_FALSE(Jog().running);
    QWidget* edit = d.GetDlgItem(IDC_NEW_X).Widget();
    edit->setFocus();
    machine.log.clear();
    // The same kind of event sent to the edit instead of the window: the arrow moves the caret and
    // no axis.
    key(QEvent::KeyPress, Qt::Key_Left, false, edit);
    key(QEvent::KeyRelease, Qt::Key_Left, false, edit);
    EXPECT_EQ(machine.Count("jog 0-"), 0);
}

// The clock is advanced by hand and OnTimer called directly, so the distance per tick is known
// exactly and does not depend on real time.
TEST_F(Jogging, EstimateKeepsFractionsAndStaysInTheTravel)
{
    // Speeds are per minute and a tick lasts 0.2 s: 1500 / 60 * 0.2 = 5. At 299 a tick is about
    // 0.997; dividing as integers would give 4 * 0.2 = 0.8. At 60 a tick is 0.2, which
    // whole-number rounding would lose altogether.
    const struct {
        int speed;
        float perTick;
    } cases[] = {{1500, 5.0f}, {299, 299 * 0.2f / 60}, {60, 0.2f}};
    CTableauBord& d = Open();
    CBoutondep* xp = d.JogButton(IDC_JOG_XP);
    for (const auto& c : cases) {
        Jog().speedXY = c.speed;
        // Taken again for each speed, because the previous release replaced the estimate with the
        // machine's real position.
        const float start = Jog().position[0];
        ui::testing::PressButton(d.GetDlgItem(IDC_JOG_XP));
        ASSERT_TRUE(xp->TimerArmed());
        for (int tick = 1; tick <= 3; ++tick) {
            clock_ += 0.2;
            xp->OnTimer();
            EXPECT_NEAR(Jog().position[0], start + tick * c.perTick, 1e-3) << c.speed;
            // The displayed spindle coordinate is absolute: the new origin plus the estimate
            // relative to it.
            EXPECT_NEAR(d.m_spindleX, d.m_newX + Jog().position[0], 1e-3);
        }
        ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_XP));
        // The release reads the real position back.
        EXPECT_FLOAT_EQ(Jog().position[0], machine.position[0] - d.m_newX);
        EXPECT_FALSE(xp->TimerArmed());
    }
    // A long tick stops at the travel end.
    Jog().speedXY = 3000;
    // 60 s at 3000 per minute would add 3000, far past the end of the travel, so the estimate has
    // to be held at the limit.
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_XP));
    clock_ += 60;
    xp->OnTimer();
    EXPECT_FLOAT_EQ(Jog().position[0], Jog().limitMax[0]);
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_XP));
}

// In the increment modes a press sends one bounded move and leaves no jog running. Modes 2, 3 and
// 4 step by 1, 0.1 and 0.01; mode 1 takes the typed steps. Each axis is cut on its own, so from
// 499.995 and 10 the diagonal 0.01 step gives X 500 instead of 500.005, while Y still reaches
// 10.01.
TEST_F(Jogging, IncrementsClampEachAxisAtTheTravelEnd)
{
    CTableauBord& d = Open();
    // Travel from the validated origin: X -100 .. 500, Y -50 .. 350.
    const struct {
        int mode;
        unsigned id;
        float startX, startY;
        float x, y;
    } cases[] = {
        {3, IDC_JOG_XP, 500, 0, 500, 0},          // "0.1 mm" at the X end: stays
        {3, IDC_JOG_XM, 500, 0, 499.9f, 0},
        {2, IDC_JOG_YP, 0, 349.5f, 0, 350},      // "1 mm" cut at the end
        {4, IDC_JOG_XP_YP, 499.995f, 10, 500, 10.01f},
        {2, IDC_JOG_XM_YM, -100, -50, -100, -50}, // the corner: both stay
        {2, IDC_JOG_XP_YM, -100, -50, -99, -50},
    };
    for (const auto& c : cases) {
        d.m_jogMode = c.mode;
        // As in MFC, false copies the members to the controls, so the window shows the mode just
        // set before the button is pressed.
        d.UpdateData(false);
        // The estimate and the fake machine must agree before the press. The origin is at machine
        // X 100, Y 50, so a start of X 500 is machine 600.
        Jog().position[0] = c.startX;
        Jog().position[1] = c.startY;
        machine.position[0] = 100 + c.startX;
        machine.position[1] = 50 + c.startY;
        machine.moves.clear();
        ui::testing::PressButton(d.GetDlgItem(c.id));
        EXPECT_FALSE(Jog().running);
        // A move is expected even when both targets equal the start, as in the corner row.
        ASSERT_EQ(machine.moves.size(), 1u) << c.id;
        const auto& m = machine.moves[0];
        // A move holds axis, target, axis, target. An axis it does not name is taken to stay at
        // its start, so one check serves both single and diagonal buttons.
        const float targetX = m[0] == 0 ? m[1] : m[2] == 0 ? m[3] : 100 + c.startX;
        const float targetY = m[0] == 1 ? m[1] : m[2] == 1 ? m[3] : 50 + c.startY;
        EXPECT_NEAR(targetX, 100 + c.x, 1e-3) << c.id;   // machine = new origin + position
        EXPECT_NEAR(targetY, 50 + c.y, 1e-3) << c.id;
        ui::testing::ReleaseButton(d.GetDlgItem(c.id));
        EXPECT_NEAR(Jog().position[0], c.x, 1e-3) << c.id;
        EXPECT_NEAR(Jog().position[1], c.y, 1e-3) << c.id;
    }
    // "Incréments " uses the typed steps, Z its own.
    d.m_jogMode = 1;
    // The two steps differ so that a mix-up shows: Z goes from 20 to 17, where the XY step would
    // give 13.
    d.m_incrementXY = 7;
    d.m_incrementZ = 3;
    d.UpdateData(false);
    Jog().position[2] = 0;
    machine.position[2] = 20;   // at the Z origin
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_ZM));
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_ZM));
    EXPECT_NEAR(machine.position[2], 17, 1e-3);
}

// The press that finds homing necessary spends itself on the homing and drops its jog, since the
// operator may have let go long before the machine is ready.
TEST_F(Jogging, PressThatHomesDoesNotMoveTheNextOneDoes)
{
    machine.homingNeeded = true;
    CTableauBord& d = Open();
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDOK);   // "Attention Prise d'Origine Machine"
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_ZP));
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_ZP));
    EXPECT_EQ(machine.Count("home"), 1);
    EXPECT_EQ(machine.Count("jog 2+"), 0);
    EXPECT_FALSE(d.m_busy);
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_ZP));
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_ZP));
    // The log is not cleared between the two presses, so a single stop also proves that the
    // release after the homing sent none.
    EXPECT_EQ(machine.Count("jog 2+"), 1);
    EXPECT_EQ(machine.Count("stop"), 1);
}

// A machine whose door question lets the button's release through, as a message box's own
// loop would.
struct ReleasingMachine : FakeMachine {
    ui::Control button;
    bool releaseDuringCheck = false;
    int CheckDoor(bool& open) override
    {
        if (releaseDuringCheck) {
            // Cleared before the release is sent, so the release fires once even if it leads to
            // another door check.
            releaseDuringCheck = false;
            ui::testing::ReleaseButton(button);
        }
        return FakeMachine::CheckDoor(open);
    }
};

// The release arrives while the press is still inside its door check. The press has to notice it
// before starting the axis; otherwise the jog would run with no release left to stop it.
TEST_F(Jogging, ReleaseDuringThePressNeverWaitsAndStartsNoJog)
{
    ReleasingMachine m;
    SetManualMachine(&m);
    CTableauBord& d = Open();
    m.button = d.GetDlgItem(IDC_JOG_ZP);
    m.releaseDuringCheck = true;
    // Cleared after opening, which does reads of its own, so that the three reads counted below
    // belong to the release.
    m.log.clear();
    ui::testing::PressButton(m.button);
    EXPECT_EQ(m.Count("jog 2+"), 0);
    EXPECT_FALSE(Jog().running);
    EXPECT_FALSE(d.m_busy);
    EXPECT_TRUE(d.WatchArmed());
    EXPECT_EQ(m.Count("read"), 3);   // the noted release read the position back
    // A quick release after the press: the jog the press started is stopped.
    ui::testing::PressButton(m.button);
    ui::testing::ReleaseButton(m.button);
    EXPECT_EQ(m.Count("jog 2+"), 1);
    EXPECT_EQ(m.Count("stop"), 1);
    EXPECT_FALSE(Jog().running);
    // The window is closed and the fixture's machine put back before m goes out of scope; the
    // pointer handed over above would dangle otherwise.
    d.OnCancel();
    SetManualMachine(&machine);
}

TEST_F(Jogging, FailedStopIsShownAndEveryLaterReleaseStopsAgain)
{
    // The errors are used up one per call: the first two stops fail with 253 and the third
    // succeeds.
    machine.failures["stop"] = {253, 253};
    CTableauBord& d = Open();
    ui::testing::Script script;
    ui::Control zm = d.GetDlgItem(IDC_JOG_ZM);
    ui::testing::PressButton(zm);
    ui::testing::ReleaseButton(zm);
    EXPECT_TRUE(Jog().running);
    EXPECT_EQ(machine.Count("read"), 3);   // the opening's reads only: no read-back after a failed stop
    // Another press starts nothing while the jog is marked running; its release stops again.
    ui::testing::PressButton(zm);
    ui::testing::ReleaseButton(zm);
    EXPECT_EQ(machine.Count("jog 2-"), 1);
    EXPECT_TRUE(Jog().running);
    // The mouse started this jog, yet a key release stops it too: what counts is that a jog is
    // marked running, not which input began it.
    d.ReleaseJogKey(ui::VK_NEXT);
    EXPECT_FALSE(Jog().running);
    EXPECT_EQ(machine.Count("stop"), 3);
    EXPECT_EQ(script.Messages().size(), 2u);
}

// A jog the machine refuses is reported once and never marked running, so the release has nothing
// to stop and the window does not stay busy.
TEST_F(Jogging, FailedStartLeavesNoJogRunning)
{
    machine.failures["jog 0+"] = {204};
    CTableauBord& d = Open();
    ui::testing::Script script;
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_XP));
    EXPECT_FALSE(Jog().running);
    ASSERT_EQ(script.Messages().size(), 1u);
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_XP));
    EXPECT_EQ(machine.Count("stop"), 0);
    EXPECT_FALSE(d.m_busy);
}

TEST_F(Jogging, HandwheelPollsFromTheFirstTickAndEndsOnEveryWayOut)
{
    const struct {
        const char* name;
        std::deque<int> pollErrors;
        bool escape;
    } cases[] = {{"ok", {}, false}, {"error 232", {232}, false}, {"escape", {}, true}};
    for (const auto& c : cases) {
        // A fresh fake for each way out, with its errors queued before the window exists, since
        // polling starts by itself once events are processed.
        machine = FakeMachine{};
        machine.failures["poll"] = c.pollErrors;
        ui::testing::Script script;
        CManivelle w;
        ASSERT_TRUE(w.Create());
        // At least 40 ms of event processing, enough for several polls.
        for (int i = 0; i < 20; ++i) {
            ui::testing::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(machine.log.empty()) << c.name;
        EXPECT_EQ(machine.log.front(), "poll -1") << c.name;
        if (!c.pollErrors.empty()) {
            // One failed poll ends the polling. Without that, each further tick could raise
            // another message.
            EXPECT_EQ(machine.log.size(), 1u) << c.name;   // polling stopped
            EXPECT_FALSE(w.Polling());
            EXPECT_EQ(script.Messages().size(), 1u);
        } else {
            EXPECT_GT(machine.log.size(), 2u) << c.name;
            EXPECT_EQ(machine.log[1], "poll 3");
        }
        if (c.escape) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(w.Widget(), &esc);
        } else
            w.OnOK();
        // Holds for the error row as well: polling has already stopped there, but the hand-wheel
        // mode must still be ended, and just once.
        EXPECT_EQ(machine.Count("end handwheel"), 1) << c.name;
        const size_t polls = machine.log.size();
        ui::testing::ProcessEvents();
        EXPECT_EQ(machine.log.size(), polls);
        w.DestroyWindow();
    }
}

// ---- The schematic ----

class Schematic : public DashboardFixture {
protected:
    // A front view: X to the right, Z up, 1 pixel per millimetre, the part origin at (100, 100).
    DashboardProjection Front(double scale = 1) const
    {
        // With these axes a point lands at x = 100 + X * scale, y = 100 - Z * scale. Y does not
        // show, as the view looks along it.
        DashboardProjection p;
        p.axisX = {1, 0, 0};
        p.axisY = {0, 0, 1};
        p.scale = scale;
        p.offsetX = 100;
        p.offsetY = 100;
        return p;
    }
    void SetUp() override
    {
        // The base goes first so that nothing it sets up can overwrite the values below. The
        // spindle at 10, 20, -5 then projects to pixel (110, 105) at scale 1.
        DashboardFixture::SetUp();
        Jog().limitMin = {-50, -50, -20};
        Jog().limitMax = {50, 50, 0};
        Jog().position = {10, 20, -5};
    }
};

// Red is the travel plane at the spindle's height, orange the stock planes, white the bare
// background and kTool the tool sprite.
constexpr platform::gfx::COLORREF kRed = platform::gfx::RGB(255, 0, 0);
constexpr platform::gfx::COLORREF kOrange = platform::gfx::RGB(255, 128, 0);
constexpr platform::gfx::COLORREF kWhite = platform::gfx::RGB(255, 255, 255);
constexpr platform::gfx::COLORREF kTool = platform::gfx::RGB(255, 255, 0);

TEST_F(Schematic, PlanesStockAndSpriteLandOnTheirPixels)
{
    // The spindle's Z of -5 puts the travel plane on row 105, or 110 at scale 2. A stock origin of
    // X 4 puts the near face at X -4, column 96. The stock 5 deep has its bottom on row 105 too,
    // so that row also checks that orange covers red.
    const struct {
        const char* name;
        std::array<float, 3> stockOrigin, stockSize;
        double scale;
        int x, y;
        platform::gfx::COLORREF colour;
    } cases[] = {
        {"travel plane at the spindle's height", {}, {}, 1, 70, 105, kRed},
        {"zero stock: X plane through the origin", {}, {}, 1, 100, 112, kOrange},
        {"zero stock: nothing at X = 10", {}, {}, 1, 110, 115, kWhite},
        {"stock 10 wide: its far X face", {0, 0, 0}, {10, 10, 5}, 1, 110, 115, kOrange},
        {"stock 5 deep: its bottom below the origin", {0, 0, 0}, {10, 10, 5}, 1, 60, 105, kOrange},
        {"origin inside the stock: near X face", {4, 0, 0}, {10, 10, 5}, 1, 96, 115, kOrange},
        {"sprite tip at the spindle", {}, {}, 1, 110, 104, kTool},
        {"sprite shank", {}, {}, 1, 107, 80, kTool},
        {"beside the tip", {}, {}, 1, 108, 104, kWhite},
        {"another scale moves the plane", {}, {}, 2, 70, 110, kRed},
    };
    for (const auto& c : cases) {
        StockOrigin() = c.stockOrigin;
        StockSize() = c.stockSize;
        platform::gfx::ImageDC image(240, 240);
        DrawDashboardView(image, Front(c.scale));
        EXPECT_EQ(image.PixelAt(c.x, c.y), c.colour) << c.name;
    }
}

// At the upper corner of the travel the spindle projects to (150, 100), and the travel plane
// shares row 100 with the part origin, where the stock's orange must still win.
TEST_F(Schematic, SpindleAtACornerDrawsWithoutClipping)
{
    Jog().position = {50, 50, 0};
    platform::gfx::ImageDC image(240, 240);
    DrawDashboardView(image, Front());
    EXPECT_EQ(image.PixelAt(150, 99), kTool);   // tip at (150, 100)
    EXPECT_EQ(image.PixelAt(100, 100), kOrange);
}

}  // namespace
}  // namespace rastor::testing

namespace rastor::testing {
namespace {

// Under a display (xcb): a picture of the open dashboard, travel plane, stock planes and tool
// sprite over the drawing surface, kept in the build folder.
TEST_F(Jogging, DashboardScreenshot)
{
    // On other Qt platforms, such as offscreen, there is no real screen to photograph, so the test
    // is skipped and does not fail.
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "no display";
    StockOrigin() = {10, 10, 5};
    StockSize() = {120, 80, 20};
    CTableauBord& d = Open();
    d.Widget()->showMaximized();
    // Gives the window at least 800 ms to be mapped, maximised and painted; the surface's size is
    // read only afterwards, since the projection depends on it.
    for (int i = 0; i < 40; ++i) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ui::DrawingSurface* surface = d.Surface();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(ui::testing::SaveScreenshot(*surface, RASTOR_ARTEFACTS "/rastor-dashboard-view.png"));
    const QPixmap shot = d.Widget()->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(RASTOR_ARTEFACTS "/rastor-dashboard.png", "PNG"));
    // The tool's tip stands on the spindle's point.
    const DashboardProjection p = DashboardFallbackProjection(surface->Width(), surface->Height());
    const auto& t = Jog().position;
    // The projection worked out by hand, independently of the drawing code. Screen rows grow
    // downwards, hence the minus for y.
    const int x = static_cast<int>(p.offsetX + p.scale * (p.axisX[0] * t[0] + p.axisX[1] * t[1] + p.axisX[2] * t[2]));
    const int y = static_cast<int>(p.offsetY - p.scale * (p.axisY[0] * t[0] + p.axisY[1] * t[1] + p.axisY[2] * t[2]));
    // One row above the point, because the sprite's last pixels lie just over the tip, as with row
    // 104 for a spindle on row 105 in the front view.
    EXPECT_EQ(ui::testing::ScreenPixel(*surface, x, y - 1), kTool);
}

}  // namespace
}  // namespace rastor::testing
