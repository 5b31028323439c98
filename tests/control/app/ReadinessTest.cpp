// Door, homing and confirmation checks before a motion, on a scripted machine and user.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "RastorTestSupport.h"
#include "control/app/Readiness.h"
#include "platform/ui/Commands.h"

namespace rastor {
namespace {

// Answers the readiness hooks from preset fields and queues, and logs the calls in order, so a
// test can compare the whole sequence. HomingNeeded, DoorHold and StartStopActive leave no log
// entry.
struct ScriptedMachine : ReadinessHooks {
    std::deque<std::pair<int, bool>> doors;   // answers of the door check, in order
    int homingError = 0;
    bool homingNeeded = false;
    int homeResult = 0;
    bool doorHold = false, startStop = false;
    std::deque<int> answers;
    std::vector<std::string> log;

    int CheckDoor(bool& open) override
    {
        // Each check uses up one scripted answer; once the queue is empty the door reads closed
        // with no error.
        auto [err, o] = doors.empty() ? std::make_pair(0, false) : doors.front();
        if (!doors.empty())
            doors.pop_front();
        open = o;
        log.push_back(o ? "door open" : "door");
        return err;
    }
    int HomingNeeded(bool& needed) override
    {
        needed = homingNeeded;
        return homingError;
    }
    int HomeMachine() override
    {
        log.push_back("home");
        // Only a successful homing clears the need, so a later HomingNeeded call sees the machine
        // as homed; after a failure it still reports the need.
        if (homeResult == 0)
            homingNeeded = false;
        return homeResult;
    }
    void AdoptHomePosition() override { log.push_back("adopt"); }
    int Ask(const std::string& text, const std::string&, unsigned) override
    {
        log.push_back("ask " + text);
        // With no scripted answer left, the user is taken to press OK.
        const int a = answers.empty() ? ui::IDOK : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    }
    void ShowErrorCode(int n) override { log.push_back("error " + std::to_string(n)); }
    void ShowWait(const std::string& text) override { log.push_back("wait " + text); }
    void CloseWait() override { log.push_back("close"); }
    void Pause(int ms) override { log.push_back("pause " + std::to_string(ms)); }
    bool DoorHold() override { return doorHold; }
    bool StartStopActive() override { return startStop; }
};

class Readiness : public testing::RastorFixture {
protected:
    ScriptedMachine m;
};

TEST_F(Readiness, DoorOpenedThenClosedSettlesBeforeTheNextCheck)
{
    // Open at the first check, closed after the question (answered OK by default), and closed
    // again at the check made after the 2000 ms settling pause.
    m.doors = {{0, true}, {0, false}, {0, false}};
    bool intervened = false;
    EXPECT_TRUE(EnsureDoorClosed(m, &intervened));
    EXPECT_TRUE(intervened);
    const std::vector<std::string> expected = {
        "door open", "ask Fermer la porte et ENSUITE validez ''OK''", "door",
        "wait Initialisation de la CN", "pause 2000", "close", "door"};
    EXPECT_EQ(m.log, expected);
}

TEST_F(Readiness, DoorCancelOrErrorRefuses)
{
    m.doors = {{0, true}};
    m.answers = {ui::IDCANCEL};
    EXPECT_FALSE(EnsureDoorClosed(m, nullptr));

    ScriptedMachine failing;
    failing.doors = {{304, false}};
    // Starts true so that the EXPECT_FALSE below proves the call itself clears it when the door
    // check fails.
    bool intervened = true;
    EXPECT_FALSE(EnsureDoorClosed(failing, &intervened));
    EXPECT_FALSE(intervened);
    EXPECT_EQ(failing.log.back(), "error 304");
}

TEST_F(Readiness, DoorHoldAtEntrySettlesOnce)
{
    m.doorHold = true;
    EXPECT_TRUE(EnsureDoorClosed(m, nullptr));
    // One settling logs three entries (wait, pause, close), so two would need at least six. The
    // hold stays on throughout, yet must not cause a second one.
    EXPECT_EQ(m.log.size(), 5u);
}

TEST_F(Readiness, HomingPaths)
{
    // The first five fields script the machine and the user; the last four are the expected
    // results, where told means an error code was shown.
    struct Case {
        bool needed, startStop;
        int answer, homeResult, homingError;
        bool ready, intervened, homed, told;
    };
    // In the row with startStop set, the scripted answer is Cancel: being ready anyway shows that
    // the question was skipped.
    const Case cases[] = {
        {false, false, ui::IDOK, 0, 0, true, false, false, false},
        {true, false, ui::IDOK, 0, 0, true, true, true, false},
        {true, false, ui::IDCANCEL, 0, 0, false, true, false, false},
        {true, true, ui::IDCANCEL, 0, 0, true, true, true, false},      // no question
        // A failed homing is reported and never taken for a homed machine.
        {true, false, ui::IDOK, 304, 0, false, true, false, true},
        {false, false, ui::IDOK, 0, 253, false, false, false, true},
        // The operator's own stop during the homing: not homed, and no error told.
        {true, false, ui::IDOK, 698, 0, false, true, false, false},
    };
    for (const Case& c : cases) {
        ScriptedMachine s;
        s.homingNeeded = c.needed;
        s.startStop = c.startStop;
        s.answers = {c.answer};
        s.homeResult = c.homeResult;
        s.homingError = c.homingError;
        bool intervened = false;
        EXPECT_EQ(CheckMachineReady(s, &intervened), c.ready);
        EXPECT_EQ(intervened, c.intervened);
        // Judged by "adopt" rather than "home", because a failed homing logs "home" too.
        const bool adopted = std::find(s.log.begin(), s.log.end(), "adopt") != s.log.end();
        EXPECT_EQ(adopted, c.homed);
        // rfind with position 0 matches only at the start, so this is a prefix test.
        const bool told = std::any_of(s.log.begin(), s.log.end(), [](const std::string& l) { return l.rfind("error ", 0) == 0; });
        EXPECT_EQ(told, c.told);
        // The row failing with 253 in HomingNeeded has homeResult 0, so only the presence of an
        // error is checked there; the 304 row must end with "error 304".
        if (c.told && c.homeResult != 0)
            EXPECT_EQ(s.log.back(), "error " + std::to_string(c.homeResult));
    }
}

TEST_F(Readiness, ConfirmationStopsAfterInterventionOrAsks)
{
    m.homingNeeded = true;
    bool intervened = false;
    // The homing is accepted by default and succeeds, yet the result is false: with the last
    // argument true, an intervention ends the confirmation.
    EXPECT_FALSE(ConfirmWithReadyCheck(m, "Lancer ?", &intervened, true));
    EXPECT_TRUE(intervened);

    ScriptedMachine s;
    s.answers = {ui::IDOK};
    EXPECT_TRUE(ConfirmWithReadyCheck(s, "Lancer ?", &intervened, false));
    // Still true from the call above, so this also proves the flag is reset.
    EXPECT_FALSE(intervened);
    // Entry 0 is the door check that comes before the question.
    EXPECT_EQ(s.log[1], "ask Lancer ?");

    ScriptedMachine cancel;
    cancel.answers = {ui::IDCANCEL};
    EXPECT_FALSE(ConfirmWithReadyCheck(cancel, "Lancer ?", nullptr, false));

    // The door opened between the question and the second check: the whole round again.
    ScriptedMachine again;
    // Round one takes closed before the question, then open, closed, and closed after settling;
    // round two takes the last two, one on each side of its question. The three OKs answer the
    // launch, the door and the launch again.
    again.doors = {{0, false}, {0, true}, {0, false}, {0, false}, {0, false}, {0, false}};
    again.answers = {ui::IDOK, ui::IDOK, ui::IDOK};
    EXPECT_TRUE(ConfirmWithReadyCheck(again, "Lancer ?", &intervened, false));
    EXPECT_TRUE(intervened);
    EXPECT_EQ(std::count(again.log.begin(), again.log.end(), "ask Lancer ?"), 2);
}

}  // namespace
}  // namespace rastor
