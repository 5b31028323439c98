// A fault on the line in the middle of a run, on the emulated framed and Isel machines the suite
// ships, seen through Rastor's run window: a reply that comes too late, a reply that does not
// parse, a reply that never comes, the line cut. Each time the operator is told once, as a link
// fault (never as an open door), and nothing asks to move the machine (no door, no homing
// question) before that message.
#include <gtest/gtest.h>


#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <thread>
#include <chrono>

#include "control/app/Globals.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/PcbFile.h"
#include "devices/FramedEmulator.h"
#include "devices/IselEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/app/LineLostHoming.h"
#include "tests/control/app/StopLatency.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

enum class Fault { Late, Garbled, Lost, Cut };
const char* Name(Fault f)
{
    switch (f) {
    case Fault::Late: return "a reply 2.5 s late";
    case Fault::Garbled: return "a reply that does not parse";
    case Fault::Lost: return "a reply lost";
    case Fault::Cut: return "the line cut";
    }
    return "";
}
constexpr Fault kFaults[] = {Fault::Late, Fault::Garbled, Fault::Lost, Fault::Cut};
constexpr int kLateMs = 2500;

constexpr const char* kHomingQuestion = "Attention Prise d'Origine Machine";
constexpr const char* kDoorQuestion = "Fermer la porte et ENSUITE validez ''OK''";
constexpr const char* kProgramEnds = "Cette erreur provoque la sortie du logiciel.";

// The texts of the errors that say the line failed: no reply, a reply that does not parse, the
// line closed or unusable.
bool LinkFaultText(const std::string& text)
{
    static const int kLinkCodes[] = {219, 241, 242, 260, 261, 262, 264, 268, 269, 270, 274, 278, 279, 283,
                                     284, 301, 302, 303, 304, 313, 314, 315, 316, 317, 318};
    for (int code : kLinkCodes) {
        const std::string head = "Erreur N° " + std::to_string(code) + " ";
        const std::string tight = "Erreur N°" + std::to_string(code) + " ";
        if (text.rfind(head, 0) == 0 || text.rfind(tight, 0) == 0)
            return true;
    }
    return false;
}

// What the run said once the fault happened: one message, a link fault, with nothing before it
// that would move the machine. `before`: the messages shown before the fault (the homing
// question of the run's start).
void ExpectOneLinkFaultTold(const ui::testing::Script& boxes, size_t before)
{
    std::vector<std::string> told;
    const auto& shown = boxes.Messages();
    for (size_t i = before; i < shown.size(); ++i)
        if (shown[i].text != kProgramEnds)
            told.push_back(shown[i].text);
    ASSERT_EQ(told.size(), 1u) << boxes.Report();
    EXPECT_TRUE(LinkFaultText(told[0])) << told[0];
    for (size_t i = before; i < shown.size(); ++i) {
        EXPECT_NE(shown[i].text.rfind(kHomingQuestion, 0), 0u) << boxes.Report();
        EXPECT_NE(shown[i].text.rfind(kDoorQuestion, 0), 0u) << boxes.Report();
        EXPECT_EQ(shown[i].text.find("La porte du robot est ouverte"), std::string::npos) << boxes.Report();
    }
    EXPECT_FALSE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
    EXPECT_FALSE(CurrentRun().running);
}

// Room for every message the run shows, so that they are all counted; the first is the homing
// question of the run's start, when the machine needs it, answered OK.
void ScriptBoxes(ui::testing::Script& boxes)
{
    testing::AnswerTheHomingQuestionIfDue(boxes);
    for (int i = 0; i < 6; ++i)
        boxes.OnMessageBox();
}

// A zigzag cut without non-stop sections (a pause is taken at the next record), loaded.
void LoadAZigZag(const fs::path& dir)
{
    control::PcbWriter w;
    testing::WriteZigZag(w, 60);
    w.End();
    testing::LoadProgram(dir, w.TakeBytes());
}

// --- The framed controller (EMUL3X) ----------------------------------------------------------------

class FramedLinkFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-linkf");
        testing::ResetForARun(&kit_);
        emulator_.EditMachine(devices::FitShippedMachine);
        ASSERT_TRUE(emulator_.Start());
        testing::InstallShippedMachine(dir_, "EMUL3X", emulator_.DevicePath());
    }
    void TearDown() override
    {
        testing::EndRastor(app_);
        emulator_.Stop();
        // The next case's controller answers soundly.
        emulator_.SetReplyHandler(nullptr);
        emulator_.AnswerLate(nullptr, 0);
        emulator_.DropNextAcks(0);
        emulator_.SetExecuteHook(nullptr);
        emulator_.StallWhen(nullptr);
        emulator_.SetStalled(false);
        emulator_.SetTimed(0);
        fs::remove_all(dir_);
    }

    // Rastor connected as its start leaves it, without a box; the part's zero 20 mm over the
    // bottom of the Z travel.
    void StartRastor()
    {
        {
            ui::testing::Script noBox;
            app_ = std::make_unique<CModulePilotageApp>();
            app_->SetArguments({"Rastor"});
            ASSERT_TRUE(app_->InitInstance());
            testing::Pump(1500);
            ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
            EXPECT_TRUE(noBox.Messages().empty()) << noBox.Report();
        }
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = 20;
    }

    // Each motion command the controller executes.
    void CountMotions(std::atomic<int>& motions)
    {
        emulator_.SetExecuteHook([&motions](const std::string& text, devices::FramedMachine&) {
            if (text.rfind("R/", 0) == 0)
                ++motions;
        });
    }

    QuietKit kit_;
    devices::FramedEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
    fs::path dir_;
};

TEST_F(FramedLinkFault, FaultInACutIsToldOnceAsALinkFault)
{
    for (Fault fault : kFaults) {
        SCOPED_TRACE(Name(fault));
        ASSERT_NO_FATAL_FAILURE(StartRastor());
        LoadAZigZag(dir_);
        // Cutting once the eighth motion executes.
        std::atomic<int> motions{0};
        CountMotions(motions);
        ui::testing::Script boxes;
        ScriptBoxes(boxes);
        size_t before = 0;
        bool injected = false;
        const auto inject = [&] {
            before = boxes.Messages().size();
            injected = true;
            switch (fault) {
            case Fault::Late:
                emulator_.AnswerLate([](const std::string& t) { return t.rfind("R/", 0) == 0; }, kLateMs);
                break;
            case Fault::Garbled:
                // Every question answered with text that is no answer.
                emulator_.SetReplyHandler([](const std::string& t, std::string& reply) {
                    if (t != "R?" && t.rfind("L", 0) != 0)
                        return false;
                    reply = "#?#";
                    return true;
                });
                break;
            // More acknowledgements lost in a row than a send repairs.
            case Fault::Lost: emulator_.DropNextAcks(8); break;
            case Fault::Cut: emulator_.HangUp(); break;
            }
        };
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 3, 90, [&] {
            if (!injected && motions >= 8)
                inject();
        }));
        ASSERT_TRUE(injected);
        ExpectOneLinkFaultTold(boxes, before);
        TearDown();
        SetUp();
    }
}

// A controller that goes silent right after "Quitter", the run started by "Lancer l'usinage",
// its moves taking their time as a machine's do: whichever exchange of the stop meets the
// silence first (the click's own, the stop's reset of the interpolator, the spindle-off, the
// parking's raise, or the first exchange once the run has parked and its window closed), the
// fault is told once, as a fault of the line, however many watches and steps meet it after (the
// run's stop, the run window's door watch, the main view once its window is back); no question
// asked of the dead line, and no second parking for it to fail again.
TEST_F(FramedLinkFault, SilenceRightAfterQuitIsToldOnce)
{
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> silentFrom;   // null: at once
        bool onceTheWindowCloses = false;   // the stop and the parking answered, then silent
    };
    const auto starts = [](const char* head) {
        return [head](const std::string& t) { return t.rfind(head, 0) == 0; };
    };
    const Case cases[] = {
        {"at once", nullptr},
        {"at the stop's interpolator reset", starts("RI")},
        {"at the spindle-off", starts("R/M05")},
        // The parking's first rapid: its raise, or its move over X and Y when Z already stands
        // above its parking height.
        {"at the parking", starts("R/G00")},
        {"once the run window has closed", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartRastor());
        emulator_.SetTimed(16);
        LoadAZigZag(dir_);
        std::atomic<int> motions{0};
        CountMotions(motions);
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        size_t before = 0;
        bool quit = false;
        boxes.OnDialog(IDD_RUN_WINDOW).Look([&](QWidget*) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!RunWindow().ScriptFinished(nullptr) && std::chrono::steady_clock::now() < end) {
                if (!quit && motions >= 8) {
                    quit = true;
                    before = boxes.Messages().size();
                    testing::ClickRunQuit();
                    if (c.silentFrom)
                        emulator_.StallWhen(c.silentFrom);
                    else if (!c.onceTheWindowCloses)
                        emulator_.SetStalled(true);
                }
                ui::testing::ProcessEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The run has stopped and parked; what asks the controller next is the main view's.
            if (quit && c.onceTheWindowCloses)
                emulator_.SetStalled(true);
        });
        for (int i = 0; i < 6; ++i)
            boxes.OnMessageBox();   // room for more than expected, so that they are counted
        app_->MainView()->Form().DoCommand(IDC_START_RUN);
        ASSERT_TRUE(quit) << boxes.Report();
        // The main view's watch ticks every 0.3 s: it has had its chances.
        testing::Pump(1500);
        int faults = 0;
        const auto& shown = boxes.Messages();
        for (size_t i = before; i < shown.size(); ++i) {
            faults += LinkFaultText(shown[i].text) ? 1 : 0;
            EXPECT_NE(shown[i].text.rfind(kHomingQuestion, 0), 0u) << boxes.Report();
            EXPECT_NE(shown[i].text.rfind(kDoorQuestion, 0), 0u) << boxes.Report();
        }
        EXPECT_EQ(faults, 1) << boxes.Report();
        EXPECT_FALSE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_FALSE(CurrentRun().running);
        TearDown();
        SetUp();
    }
}

// --- The Isel controller (EMULISEL) -----------------------------------------------------------------

class IselLinkFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-linki");
        testing::ResetForARun(&kit_);
        Loaded().machiningFilePath.clear();
        emulator_.SetStatusByte(devices::IselEmulator::StatusByte::Answered);
        emulator_.EditMachine(devices::FitShippedIselMachine);
        ASSERT_TRUE(emulator_.Start());
        testing::InstallShippedMachine(dir_, "EMULISEL", emulator_.DevicePath());
    }
    void TearDown() override
    {
        testing::EndRastor(app_);
        emulator_.Stop();
        emulator_.FaultNextAnswer(nullptr, 0);
        emulator_.SetExecuteHook(nullptr);
        fs::remove_all(dir_);
    }

    QuietKit kit_;
    devices::IselEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
    fs::path dir_;
};

// A non-stop path longer than one stored program: the controller runs the first program, then
// the driver begins the next one ("@0i"), a question with the controller's reply limit.
TEST_F(IselLinkFault, FaultInACutIsToldOnceAsALinkFault)
{
    for (Fault fault : kFaults) {
        SCOPED_TRACE(Name(fault));
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ASSERT_TRUE(app_->InitInstance());
        // Rastor's own connection, posted by its start, runs now: left pending, it would run in
        // the run window's event pump, between the run's machine calls.
        ui::testing::ProcessEvents();
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            control::pilot::Nc().cfg.machining.axes[2].partOrigin = 20;
            control::pilot::Nc().cfg.machine.spinUpDelay = 0;
        }
        control::PcbWriter w;
        w.Feed(3000);
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
        w.BeginNonStop();
        for (int i = 0; i < 160; ++i)
            w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.1f * float(i)));
        w.EndNonStop();
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
        w.End();
        testing::LoadProgram(dir_, w.TakeBytes());
        // The next program begun once a stored cut has been received.
        const auto nextProgram = [stored = false](const std::string& line) mutable {
            if (!line.empty() && line[0] == 'm')
                stored = true;
            return stored && line == "@0i";
        };
        ui::testing::Script boxes;
        ScriptBoxes(boxes);
        std::atomic<int> executed{0};
        emulator_.SetExecuteHook([&](const std::string&, devices::IselMachine&) { ++executed; });
        bool injected = false;
        switch (fault) {
        case Fault::Late: emulator_.FaultNextAnswer(nextProgram, kLateMs); injected = true; break;
        case Fault::Garbled: emulator_.FaultNextAnswer(nextProgram, 0, std::string("#")); injected = true; break;
        case Fault::Lost: emulator_.FaultNextAnswer(nextProgram, 0, std::string()); injected = true; break;
        case Fault::Cut: break;
        }
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 3, 90, [&] {
            if (!injected && executed >= 20) {
                emulator_.HangUp();
                injected = true;
            }
        }));
        ASSERT_TRUE(injected);
        // The homing question of the run's start only, before the fault.
        const auto& shown = boxes.Messages();
        ExpectOneLinkFaultTold(boxes, !shown.empty() && shown[0].text.rfind(kHomingQuestion, 0) == 0 ? 1 : 0);
        TearDown();
        SetUp();
    }
}

// --- The dashboard's homing once the run has told its line lost ---------------------------------

TEST_F(FramedLinkFault, HomingOnTheDashboardAfterTheToldFaultSaysTheLineIsLost)
{
    ASSERT_NO_FATAL_FAILURE(StartRastor());
    LoadAZigZag(dir_);
    std::atomic<int> motions{0};
    CountMotions(motions);
    testing::HomingOnTheDashboardAfterAToldFault(*app_, [&] { return motions >= 8; }, [this] { emulator_.HangUp(); }, LinkFaultText);
}

TEST_F(IselLinkFault, HomingOnTheDashboardAfterTheToldFaultSaysTheLineIsLost)
{
    app_ = std::make_unique<CModulePilotageApp>();
    app_->SetArguments({"Rastor"});
    ASSERT_TRUE(app_->InitInstance());
    ui::testing::ProcessEvents();
    ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
    testing::Pump(1500);
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = 20;
        control::pilot::Nc().cfg.machine.spinUpDelay = 0;
    }
    LoadAZigZag(dir_);
    std::atomic<int> motions{0};
    emulator_.SetExecuteHook([&](const std::string&, devices::IselMachine&) { ++motions; });
    testing::HomingOnTheDashboardAfterAToldFault(*app_, [&] { return motions >= 8; }, [this] { emulator_.HangUp(); }, LinkFaultText);
}

}  // namespace
}  // namespace rastor
