// Runs on the emulated framed-ASCII controller through the program's own machine: as shipped,
// Rastor starts on the emulated machine's own files, homes, machines a small program to its end
// and reports it finished; without the machine file a refused move fails the run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <sstream>
#include <thread>

#include "platform/base/FileAccess.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ExitCases.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/core/Kirv_Pilot/BoundedWait.h"
#include "tests/control/app/StopLatency.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "control/core/ParameterFiles.h"
#include "control/core/PcbFile.h"
#include "devices/FramedEmulator.h"
#include "devices/IselEmulator.h"
#include "devices/RecordedMove.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"
#include "tests/platform/system/DesktopOpenerStub.h"
#include "tests/platform/ui/PumpUntil.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

using testing::Shown;

// After a dead line the run shows the line's error at `at`, then the box that ends the
// program. The door watch runs on its own timer and may report the dead line first on a
// loaded machine: its line errors and the news that it stops polling the door may come
// between the two.
void ExpectLineErrorEndsTheProgram(const std::vector<ui::testing::ShownMessage>& shown, std::size_t at)
{
    const auto lineError = [](const std::string& text) {
        return text == "Erreur N° 301 : Problème d'émission." || text == "Erreur N° 303 : Problème de réception.";
    };
    ASSERT_GT(shown.size(), at + 1);
    EXPECT_TRUE(lineError(shown[at].text)) << shown[at].text;
    std::size_t last = at + 1;
    while (last + 1 < shown.size() &&
           (lineError(shown[last].text) || shown[last].text == "L'interrogation porte est desactivée"))
        ++last;
    EXPECT_EQ(shown[last].text, "Cette erreur provoque la sortie du logiciel.") << shown[last].text;
}

struct QuietKit : SimulationKit {};

// What Rastor says as it ends when the controller did not confirm the exit's stop.
constexpr const char* kStopNotConfirmed = "Rastor a été fermé sans que l'arrêt de la machine soit confirmé (";

// What the run says when "Quitter" interrupted a motion of its own (a homing, a tool change).
constexpr const char* kStopTold =
    "Erreur N° 698 : Arrêt demandé par l'opérateur : le mouvement en cours a été interrompu.";

// The emulated machine's files as installed from the resources, the controller on a pty.
class ShippedEmulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-end");
        testing::ResetForARun(&kit_);
        // The controller answers as the shipped machine's does (its sensor, its position
        // counts), as the emulator program the suite runs it with.
        emulator_.EditMachine(devices::FitShippedMachine);
        ASSERT_TRUE(emulator_.Start());
        testing::InstallShippedMachine(dir_, "EMUL3X", emulator_.DevicePath());
        profile_.WriteInt("Preferences\\Optimiser", "NePasOptimiser", 1);
    }
    void TearDown() override
    {
        RunWindow().EndRun();
        pacerDone_ = true;
        if (pacer_.joinable())
            pacer_.join();
        control::pilot::Timings().restWaitLimit = restWaitLimit_;
        testing::EndRastor(app_);
        fs::remove_all(dir_);
    }
    fs::path Data() const { return dir_ / "data" / "zephan" / "Rastor"; }
    void Pump(int ms) { testing::Pump(ms); }
    void StartRastor()
    {
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ASSERT_TRUE(app_->InitInstance());
        Pump(500);
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
    }
    // A button of the main view once the connection's one-second timer gave the view its
    // controls; null (a failure) when it stays greyed.
    QAbstractButton* ConnectedButton(unsigned id)
    {
        Pump(1500);
        auto* button = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(id).Widget());
        EXPECT_TRUE(button != nullptr && button->isEnabled()) << id;
        return button != nullptr && button->isEnabled() ? button : nullptr;
    }
    // Cuts back and forth along X at 1 mm deep, `cuts` of them.
    static std::vector<uint8_t> ZigZag(int cuts)
    {
        control::PcbWriter w;
        testing::WriteZigZag(w, cuts);
        w.End();
        return w.TakeBytes();
    }
    // The part's zero 20 mm above the bottom of the Z travel, as the dashboard leaves it.
    void PartOriginZ(float z)
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = z;
    }
    // Duplications set through "Modes d'usinages" as the operator sets them: none along an axis
    // with no extra copy.
    void SetDuplications(int copiesX, int offsetX, int copiesY, int offsetY)
    {
        testing::SetDuplications(*app_, copiesX, offsetX, copiesY, offsetY);
    }
    void Load(const std::vector<uint8_t>& bytes) { testing::LoadProgram(dir_, bytes); }
    // The run window opened as "Lancer l'usinage" opens it.
    bool OpenAndWait(int kind, int seconds, const std::function<void()>& eachPass = {})
    {
        return testing::OpenRunAndWait(app_.get(), kind, seconds, eachPass);
    }
    // Every motion command the controller executes, each with where the previous one left the
    // machine's axes (the hook runs as a command starts); each takes `each` when given.
    void RecordMoves(std::chrono::milliseconds each = std::chrono::milliseconds(0))
    {
        emulator_.SetExecuteHook([this, each](const std::string& text, devices::FramedMachine& m) {
            if (text.rfind("R/", 0) != 0 || text.find_first_of("XYZ") == std::string::npos)
                return;
            {
                std::lock_guard<std::mutex> g(movesLock_);
                moves_.push_back({text, m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
            }
            if (each.count() > 0)
                std::this_thread::sleep_for(each);
        });
    }
    // A motion command less its feed word.
    static std::string WithoutFeed(std::string text)
    {
        if (const size_t f = text.find('F'); f != std::string::npos) {
            size_t end = f + 1;
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
                ++end;
            text.erase(f, end - f);
        }
        return text;
    }
    std::string ResumeFile() const
    {
        std::ifstream in(Data() / "DernierBloc", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<uint8_t> Program()
    {
        control::PcbWriter w;
        w.Feed(3000);
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
        w.Linear(control::PcbPointRecord::Xy(20, 10));
        w.Linear(control::PcbPointRecord::Xy(20, 20));
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
        w.End();
        return w.TakeBytes();
    }

    // The controller works off its queue on its own, one move every 40 ms while `pacing_`,
    // whatever the windows do; a wait on it that never ends is reported within seconds.
    // The cuts along X and Y counted as the controller makes them (the rapid moves and the
    // homing are not cuts).
    void CountCuts()
    {
        emulator_.SetExecuteHook([this](const std::string& text, devices::FramedMachine&) {
            if (text.rfind("R/", 0) == 0 && text.find('X') != std::string::npos &&
                text.find("G00") == std::string::npos && text.find("G74") == std::string::npos)
                ++cuts_;
        });
    }
    // Rastor on the shipped machine with a zigzag loaded, the machine homed, its cuts counted and
    // each move taking its time.
    void StartHomedOnAZigZag()
    {
        StartRastor();
        PartOriginZ(20);
        Load(ZigZag(20));
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiHomeMachine(); }), 0);
        CountCuts();
        PaceTheMachine();
    }
    void PaceTheMachine()
    {
        control::pilot::Timings().restWaitLimit = 8;
        emulator_.SetHoldExecution(true);
        pacer_ = std::thread([this] {
            while (!pacerDone_) {
                if (pacing_)
                    emulator_.ExecuteMotions(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    // The run of `program` is refused before anything moves: one message, error 205 and the
    // first block out of reach (`block`), no motion command, the run over.
    void RunIsRefusedBeforeAnyMotion(const std::string& block, const std::vector<uint8_t>& program = Program())
    {
        ui::testing::Script boxes;
        boxes.OnMessageBox();   // the refusal
        Load(program);
        emulator_.ClearLogs();
        ASSERT_TRUE(OpenAndWait(3, 60));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        ASSERT_EQ(boxes.Messages().size(), 1u);
        const std::string& text = boxes.Messages()[0].text;
        EXPECT_EQ(text.rfind("Erreur N° 205 : ", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Premier bloc hors des courses de la machine : " + block +
                                                          ". Le programme n'est pas lancé : rien n'a bougé.");
        for (const std::string& frame : emulator_.AcceptedFrames())
            EXPECT_NE(frame.rfind("R/", 0), 0u) << frame;
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_FALSE(Loaded().running);
    }
    // The run window opened with "Quitter" clicked as `quit` says; the machine paced again once
    // the stop reached it.
    bool OpenAndQuit(testing::QuitClick& quit, int kind = 3)
    {
        return OpenAndWait(kind, 60, [&] {
            quit.Pass();
            if (quit.Stopped())
                pacing_ = true;
        });
    }
    // "Quitter" clicked once the pacing was held and a command waits at the controller; the
    // stop seen as a new stop order.
    testing::QuitClick QuitWhileHeld(std::function<bool()> begun)
    {
        const long stopsBefore = StopOrders();
        return testing::QuitClick(std::move(begun),
                                  [this] { return emulator_.MotionsQueued() > emulator_.MotionsExecuted(); },
                                  [this, stopsBefore] { return StopOrders() > stopsBefore; });
    }
    // The run's thread has ended and no run goes on.
    static void ExpectRunOver()
    {
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunWindow().Machining()->Finished());
        EXPECT_FALSE(CurrentRun().running);
    }
    long StopOrders() const
    {
        const auto frames = emulator_.AcceptedFrames();
        return long(std::count(frames.begin(), frames.end(), std::string("BSS")));
    }

    // A move as the controller got it, where the moves before it left the machine and the Z
    // it goes to (the framed controller's millimetres).
    struct Move { std::string text; double x, y, z, toZ = 0; };
    std::atomic<bool> pacing_{true}, pacerDone_{false};
    std::atomic<int> cuts_{0};
    std::thread pacer_;
    const double restWaitLimit_ = control::pilot::Timings().restWaitLimit;
    std::mutex movesLock_;
    std::vector<Move> moves_;
    fs::path dir_;
    platform::Profile profile_{"Rastor"};
    QuietKit kit_;
    devices::FramedEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
};

// Homed through the readiness check, the program runs to its end: every move of the program
// reaches the controller in order (X 20, Y 20, Z 5 above a part zero 20 mm over the bottom of
// the Z travel; Y and Z count from their top ends), the machine then parks, "Usinage terminé" is
// shown and the resume point is cleared.
TEST_F(ShippedEmulator, SmallProgramRunsToItsEnd)
{
    StartRastor();
    PartOriginZ(20);
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    Load(Program());
    RecordMoves();
    ASSERT_TRUE(OpenAndWait(3, 60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2u);
    EXPECT_EQ(boxes.Messages()[1].text.rfind("Usinage terminé", 0), 0u) << boxes.Messages()[1].text;

    // The program's feed (3000 mm/min) goes with its first cut, in steps a second (800 a mm).
    const std::vector<std::string> program = {"R/G00X10Y240Z65", "R/G01F40000Z71", "R/X20Y240", "R/X20Y230", "R/G00Z65"};
    std::lock_guard<std::mutex> g(movesLock_);
    auto first = std::find_if(moves_.begin(), moves_.end(), [&](const Move& m) { return m.text == program[0]; });
    ASSERT_NE(first, moves_.end());
    const auto start = size_t(first - moves_.begin());
    ASSERT_GE(moves_.size(), start + program.size() + 1);
    for (size_t i = 0; i < program.size(); ++i)
        EXPECT_EQ(moves_[start + i].text, program[i]) << i;
    // Where the program's last move left the machine, before the parking.
    const Move& last = moves_[start + program.size()];
    EXPECT_NEAR(last.x, 20.0, 0.01);
    EXPECT_NEAR(last.y, 250.0 - 20.0, 0.01);
    EXPECT_NEAR(last.z, 90.0 - 20.0 - 5.0, 0.01);
    // Parked: Z at its parking height (88 mm) first, then X 1, Y 248 mm.
    EXPECT_NEAR(emulator_.Position('X'), 1.0, 0.01);
    EXPECT_NEAR(emulator_.Position('Y'), 2.0, 0.01);
    EXPECT_NEAR(emulator_.Position('Z'), 2.0, 0.01);
    EXPECT_EQ(ResumeFile(), "0");
    EXPECT_FALSE(CurrentRun().running);
}

// The program runs as its load checked it: a file rewritten between the load and the run is
// refused with its reason before any motion of it, and the run ends.
TEST_F(ShippedEmulator, ProgramChangedSinceItsLoadIsNotRun)
{
    StartRastor();
    PartOriginZ(20);
    Load(Program());
    // As the load leaves it: the version of the file it checked.
    const std::string path = Loaded().machiningFilePath;
    std::vector<uint8_t> checked;
    ASSERT_EQ(platform::ReadWholeFile(path, ProgramFileCap, checked, &Loaded().programStamp), platform::OpenStatus::Ok);
    Loaded().programStampPath = path;
    // Another program under the same name: one more cut, deeper.
    control::PcbWriter w;
    w.Feed(3000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-30));
    w.End();
    const std::vector<uint8_t> other = w.TakeBytes();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
    ui::testing::Script boxes;
    boxes.OnMessageBox();   // the refusal, before the homing question
    RecordMoves();
    ASSERT_TRUE(OpenAndWait(3, 60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 1u);
    EXPECT_EQ(boxes.Messages()[0].text, "Impossible d'ouvrir le fichier " + path + "\nLe fichier " + path +
                                            " a changé pendant sa lecture.");
    std::lock_guard<std::mutex> g(movesLock_);
    for (const Move& m : moves_)
        EXPECT_EQ(m.text.find("G01"), std::string::npos) << m.text;   // no cut of either program
    EXPECT_FALSE(CurrentRun().running);
}

// The programmed feeds reach the controller: the feed word goes with the first cut after each
// change, in the controller's units (mm/s on the shipped machine), a feed above the machine's
// maximum (3000 mm/min) clamped to it; cuts at an unchanged feed carry none. The run window
// shows the feed, the progress and the remaining time as the run goes.
TEST_F(ShippedEmulator, ProgrammedFeedsReachTheController)
{
    StartRastor();
    PartOriginZ(20);
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    control::PcbWriter w;
    w.Feed(1200);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.Linear(control::PcbPointRecord::Xy(20, 10));
    w.Feed(2400);
    w.Linear(control::PcbPointRecord::Xy(20, 20));
    w.Feed(9000);
    w.Linear(control::PcbPointRecord::Xy(10, 20));
    w.Linear(control::PcbPointRecord::Xy(10, 10));
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    Load(w.TakeBytes());
    Loaded().simLinkCount = 7;
    // Each executed move takes a while, so that the window's two-second refresh sees the run.
    RecordMoves(std::chrono::milliseconds(700));
    std::vector<std::string> feeds, times;
    ASSERT_TRUE(OpenAndWait(3, 90, [&] {
        const CContSimul& window = RunWindow();
        if (feeds.empty() || feeds.back() != window.FeedText)
            feeds.push_back(window.FeedText);
        if (times.empty() || times.back() != window.TimeText)
            times.push_back(window.TimeText);
    }));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();

    std::lock_guard<std::mutex> g(movesLock_);
    auto first = std::find_if(moves_.begin(), moves_.end(), [](const Move& m) { return m.text == "R/G00X10Y240Z65"; });
    ASSERT_NE(first, moves_.end());
    // Steps a second on the shipped machine (800 steps a millimetre): 1200, 2400 and 3000 mm/min.
    const std::vector<const char*> feedWords = {nullptr, "16000", nullptr, "32000", "40000", nullptr, nullptr};
    ASSERT_GE(size_t(moves_.end() - first), feedWords.size());
    for (size_t i = 0; i < feedWords.size(); ++i) {
        const std::string& text = first[std::ptrdiff_t(i)].text;
        const size_t f = text.find('F');
        if (feedWords[i] == nullptr) {
            EXPECT_EQ(f, std::string::npos) << i << " " << text;
            continue;
        }
        ASSERT_NE(f, std::string::npos) << i << " " << text;
        EXPECT_DOUBLE_EQ(std::strtod(text.c_str() + f + 1, nullptr), std::strtod(feedWords[i], nullptr)) << text;
    }
    // Live values: a feed other than nothing, and a remaining time, both taken from the run.
    EXPECT_TRUE(std::any_of(feeds.begin(), feeds.end(), [](const std::string& t) {
        return !t.empty() && t.rfind("0 ", 0) != 0;
    })) << ::testing::PrintToString(feeds);
    EXPECT_TRUE(std::any_of(times.begin(), times.end(), [](const std::string& t) {
        return t.rfind("Usinage 1/1. Durée restante :", 0) == 0;
    })) << ::testing::PrintToString(times);
}

// The run window's feed and remaining time, on a plain run, a run taken up from its last block
// ("Reprise dernier bloc") and an ISO program written in inches: the feed shown is the one the
// machine runs for the program's (not an older feed the controller held), the remaining time is
// there from the first moves on, also from a resume block, and it reaches 0 at "Usinage terminé".
TEST_F(ShippedEmulator, RunWindowShowsTheFeedRunAndATimeLeftThatEndsAtZero)
{
    enum class Kind { Plain, Resumed, Iso };
    const struct Case {
        const char* what;
        Kind kind;
        const char* feed;   // the feed text while the program cuts
    } cases[] = {
        {"plain", Kind::Plain, "300 mm/min"},
        {"Reprise dernier bloc", Kind::Resumed, "300 mm/min"},
        {"ISO in inches, 12 in/min", Kind::Iso, "304 mm/min"},
    };
    StartRastor();
    ASSERT_NE(ConnectedButton(IDC_LOAD), nullptr);
    // Long cuts at a slow feed: each takes seconds by the program while the emulator makes it in
    // a fraction of one, so that the time left is seen well above 0 while the run goes.
    control::PcbWriter w;
    w.Feed(300);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.Linear(control::PcbPointRecord::Xy(50, 10));
    w.Linear(control::PcbPointRecord::Xy(50, 20));
    w.Linear(control::PcbPointRecord::Xy(10, 20));
    w.Linear(control::PcbPointRecord::Xy(10, 30));
    w.Linear(control::PcbPointRecord::Xy(50, 30));
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    const std::vector<uint8_t> program = w.TakeBytes();
    const std::string iso = (dir_ / "pouces.nc").string();
    std::ofstream(iso, std::ios::binary) << "G20 G90\nG0 X0.4 Y0.4 Z0.2\nG1 Z-0.04 F12\nG1 X2\nG1 Y0.8\nG1 X0.4\n"
                                            "G1 Y1.2\nG1 X2\nG0 Z0.2\nM30\n";
    const std::string noTool = "Attention : ce fichier d'usinage ne spécifiant aucun outil, assurez vous d'avoir bien "
                               "monté l'outil prévu avant de lancer l'usinage.";
    double cutFeed = 0;   // the controller's feed of the plain run's cuts
    emulator_.ClearLogs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind == Kind::Iso) {
            ASSERT_TRUE(testing::LoadThroughTheButton(*app_, iso, [&](ui::testing::Script& s) {
                s.OnMessageBox().Expect(noTool);
            }));
        } else {
            Load(program);
        }
        ui::testing::Script boxes;
        if (c.kind == Kind::Resumed) {
            // The point an interrupted run of this program left.
            std::ofstream(Data() / "DernierBloc", std::ios::binary) << ResumeFileText("3X50Y10Z-1", 3, Loaded().programMark);
            boxes.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : 3");
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
        }
        testing::AnswerTheHomingQuestionIfDue(boxes);
        boxes.OnMessageBox();   // the end of the run, "Usinage terminé", read below
        // The machine makes each cut in 400 ms; its rapids and the homing at once.
        emulator_.SetExecuteHook([this](const std::string& text, devices::FramedMachine& m) {
            if (text.rfind("R/", 0) != 0 || text.find_first_of("XYZ") == std::string::npos)
                return;
            {
                std::lock_guard<std::mutex> g(movesLock_);
                moves_.push_back({text, m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
            }
            if (text.find("G00") == std::string::npos && text.find("G74") == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
        });
        std::vector<std::string> feeds, times;
        ASSERT_TRUE(OpenAndWait(3, 90, [&] {
            const CContSimul& window = RunWindow();
            // From the machine's first cut on.
            {
                std::lock_guard<std::mutex> g(movesLock_);
                if (std::none_of(moves_.begin(), moves_.end(),
                                 [](const Move& m) { return m.text.find("G01") != std::string::npos; }))
                    return;
            }
            if (feeds.empty() || feeds.back() != window.FeedText)
                feeds.push_back(window.FeedText);
            if (times.empty() || times.back() != window.TimeText)
                times.push_back(window.TimeText);
        }));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
        // Once the program cuts, its feed as the machine runs it, and no other.
        ASSERT_FALSE(feeds.empty());
        for (const std::string& feed : feeds)
            EXPECT_EQ(feed, c.feed) << ::testing::PrintToString(feeds);
        // And the machine runs it: every feed move of a run from the program's own file goes at
        // the feed the controller made the plain run's cuts at (the program has one feed).
        if (c.kind != Kind::Iso) {
            for (const devices::RecordedMove& m : emulator_.Moves()) {
                if (m.rapid || m.command.rfind("R/G74", 0) == 0 || m.target.empty())
                    continue;
                if (c.kind == Kind::Plain && cutFeed == 0)
                    cutFeed = m.feed;
                EXPECT_NEAR(m.feed, cutFeed, cutFeed * 0.01) << m.command;
            }
            EXPECT_GT(cutFeed, 0);
        }
        emulator_.ClearLogs();
        // A time left from the first moves on, counting down to 0 at the end.
        const std::string prefix = "Usinage 1/1. Durée restante :";
        ASSERT_FALSE(times.empty());
        for (const std::string& t : times)
            EXPECT_GT(t.size(), prefix.size()) << ::testing::PrintToString(times);
        EXPECT_NE(times.front(), prefix + "0 j 00 h 00 min 00 sec") << ::testing::PrintToString(times);
        EXPECT_EQ(RunWindow().TimeText, prefix + "0 j 00 h 00 min 00 sec") << ::testing::PrintToString(times);
        {
            std::lock_guard<std::mutex> g(movesLock_);
            moves_.clear();
        }
        ASSERT_NO_FATAL_FAILURE(testing::Pump(300));
    }
}

// Without a maximum feed no feed could reach the controller: "Lancer l'usinage" is refused
// before anything moves, the homing included.
TEST_F(ShippedEmulator, RunWithoutAMaximumFeedIsRefusedBeforeAnyMotion)
{
    StartRastor();
    Load(Program());
    float maxFeed = 0;
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        maxFeed = control::pilot::Nc().MaxFeed;
        control::pilot::Nc().MaxFeed = 0;
    }
    const testing::OnLeaving putBack([maxFeed] {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().MaxFeed = maxFeed;
    });
    emulator_.ClearLogs();
    ui::testing::Script boxes;
    boxes.OnMessageBox().Expect("Erreur N° 237 : Paramètre de configuration incorrect.");
    app_->MainView()->Form().DoCommand(IDC_START_RUN);
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    for (const std::string& frame : emulator_.AcceptedFrames())
        EXPECT_NE(frame.rfind("R/", 0), 0u) << frame;
    EXPECT_FALSE(CurrentRun().running);
    EXPECT_TRUE(app_->m_mainViewIdle);
}

// "Paramètres de la machine" on the emulated machine: the configurator cannot start; this is
// said, and the main window stays as it was, its form shown and its commands usable.
TEST_F(ShippedEmulator, MachineParametersWithoutTheConfiguratorLeaveTheWindowAsItWas)
{
    StartRastor();
    Pump(1500);   // the connection's one-second timer gives the view its controls
    CMainForm& form = app_->MainView()->Form();
    ASSERT_NE(form.Widget(), nullptr);
    const bool loadEnabled = form.GetDlgItem(IDC_LOAD).IsWindowEnabled();
    ui::testing::Script script;
    script.OnMessageBox().Expect("Erreur N° 311 : Echec au lancement d'un autre programme.");
    ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_MACHINE_PARAMETERS));
    EXPECT_TRUE(script.Done()) << script.Report();
    Pump(300);
    EXPECT_TRUE(form.Widget()->isVisible());
    EXPECT_EQ(form.GetDlgItem(IDC_LOAD).IsWindowEnabled(), loadEnabled);
    EXPECT_TRUE(app_->GetMainFrame()->IsMenuItemEnabled(ID_MACHINE_PARAMETERS));
    EXPECT_TRUE(app_->GetMainFrame()->IsWindowVisible());
    EXPECT_EQ(app_->MainView()->QuitCode(), 0);
}

// On a fresh data folder without the emulated machine's part origin, as Rastor seeds it for a
// real machine from the files the suite ships, the part's Z zero is the bottom of the Z travel:
// a program that cuts below Z 0 is refused before anything moves. "Machine" opens the dashboard
// once the machine is connected; the part origin validated there is where the program's Z counts
// from: the same program then cuts 20 mm above the bottom of the travel, as when the machining
// file holds that origin.
TEST_F(ShippedEmulator, CutBelowZeroRunsOnlyOnceAPartOriginIsSetOnTheDashboard)
{
    fs::remove(Data() / "CfgUsina.fpu");
    StartRastor();
    RunIsRefusedBeforeAnyMotion("bloc 2 (Z -1 mm)");
    Pump(1500);   // the connection's one-second timer gives the view its controls
    auto* machine = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_MACHINE).Widget());
    ASSERT_NE(machine, nullptr);
    ASSERT_TRUE(machine->isEnabled());
    {
        ui::testing::Script dashboard;
        dashboard.OnMessageBox().Answer(ui::IDOK);   // the homing question
        dashboard.OnDialog(IDD_DASHBOARD).Set(IDC_NEW_Z, "20").Leave(IDC_NEW_Z).Press(ui::IDOK);
        machine->click();
        EXPECT_TRUE(dashboard.Done()) << dashboard.Report();
    }
    EXPECT_FALSE(TableauBord().IsOpen());
    EXPECT_TRUE(app_->m_mainViewIdle);
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        EXPECT_FLOAT_EQ(control::pilot::Nc().cfg.machining.axes[2].partOrigin, 20);
    }
    ui::testing::Script boxes;
    boxes.OnMessageBox();   // the end of the run
    Load(Program());
    RecordMoves();
    ASSERT_TRUE(OpenAndWait(3, 60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    std::lock_guard<std::mutex> g(movesLock_);
    // Z counts from the top of its 90 mm travel: 1 mm under a part zero 20 mm above its bottom.
    EXPECT_TRUE(std::any_of(moves_.begin(), moves_.end(), [](const Move& m) { return m.text == "R/G01F40000Z71"; }))
        << (moves_.empty() ? std::string() : moves_.back().text);
}

// Restarted from the resume point an interrupted run left ("Reprise dernier bloc"), after the
// homing: Z goes up to its parking height before any X/Y move, the tool then comes down over the
// point, and the run ends with the program's moves from the resume block on.
TEST_F(ShippedEmulator, ResumeRaisesZBeforeTheApproachAndEndsTheProgram)
{
    StartRastor();
    PartOriginZ(20);
    Load(Program());
    std::ofstream(Data() / "DernierBloc", std::ios::binary) << ResumeFileText("3X20Y10Z-1", 3, Loaded().programMark);
    ui::testing::Script boxes;
    boxes.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : 3");
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
    RecordMoves();
    ASSERT_TRUE(OpenAndWait(3, 60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 3u);
    EXPECT_EQ(boxes.Messages()[2].text.rfind("Usinage terminé", 0), 0u) << boxes.Messages()[2].text;
    std::lock_guard<std::mutex> g(movesLock_);
    ASSERT_GE(moves_.size(), 3u);
    for (size_t i = 0; i < 3; ++i)   // homed first
        EXPECT_EQ(moves_[i].text.rfind("R/G74", 0), 0u) << moves_[i].text;
    // The first X/Y move after the homing starts with Z at its parking height (88 mm: 2 units
    // below the top end it homes to).
    auto firstXy = std::find_if(moves_.begin() + 3, moves_.end(),
                                [](const Move& m) { return m.text.find_first_of("XY") != std::string::npos; });
    ASSERT_NE(firstXy, moves_.end());
    EXPECT_EQ(firstXy->text, "R/G00X20Y240");
    EXPECT_NEAR(firstXy->z, 2.0, 0.01);
    // Then down to 1 mm over the point (Z -1 on a part zero at 20 mm), the plunge at the
    // program's plunge feed, 3000 mm/min (its feed and plunge records lie before the resume block:
    // walked, never sent, their feed is given to the controller all the same, never the 600 mm/min
    // it held), and the program from the resume block on at that feed; nothing from before it.
    const std::vector<std::string> after = {"R/G00Z70", "R/G01F40000Z71", "R/X20Y230", "R/G00Z65"};
    const auto at = size_t(firstXy - moves_.begin()) + 1;
    ASSERT_GE(moves_.size(), at + after.size() + 1);
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(moves_[at + i].text, after[i]) << i;
    const Move& last = moves_[at + after.size()];
    EXPECT_NEAR(last.x, 20.0, 0.01);
    EXPECT_NEAR(last.y, 230.0, 0.01);
    EXPECT_NEAR(last.z, 65.0, 0.01);
    EXPECT_TRUE(std::none_of(moves_.begin(), moves_.end(), [](const Move& m) { return m.text == "R/G00X10Y240Z65"; }));
    EXPECT_EQ(ResumeFile(), "0");
}

// Resumed from a point inside a point series, then from a point past the program's end. Inside
// the series: after the homing, Z goes up to its parking height before any X/Y move, the tool
// comes down over the resume point and only the series' points after it are cut; the run is
// finished. Past the end: "Reprise dernier bloc" does not offer the point and says why, so that
// the run goes from the start to "Usinage terminé" (never a 231); the point stays on disk.
TEST_F(ShippedEmulator, ResumeInsideAPointSeriesAndPastTheEnd)
{
    struct Case {
        const char* name;
        std::string point;
        bool homingAsked;
        std::vector<std::string> after;   // the program's moves after the approach
        bool finished;   // resumed at the point (else from the start, the point not offered)
    };
    const std::vector<Case> cases = {
        {"inside a series", "4X20Y20Z-1", true, {"X10Y230", "X10Y240", "R/G00Z65"}, true},
        {"past the end", "9X10Y10Z5", false, {}, false},
    };
    control::PcbWriter w;
    w.Feed(3000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.PointSeries({{20, 10}, {20, 20}, {10, 20}, {10, 10}});
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    StartRastor();
    PartOriginZ(20);
    Load(w.TakeBytes());
    RecordMoves();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string point = ResumeFileText(c.point, std::atoi(c.point.c_str()), Loaded().programMark);
        std::ofstream(Data() / "DernierBloc", std::ios::binary | std::ios::trunc) << point;
        {
            std::lock_guard<std::mutex> g(movesLock_);
            moves_.clear();
        }
        ui::testing::Script boxes;
        boxes.OnMessageBox().Expect(
            c.finished ? "Le fichier sera usiné depuis la commande : " + c.point.substr(0, 1)
                       : "Le point de reprise enregistré (commande 9) est au-delà de la fin du programme chargé, qui "
                         "compte 7 commandes : le fichier sera usiné depuis le début");
        if (c.homingAsked)
            boxes.OnMessageBox().Answer(ui::IDOK);
        boxes.OnMessageBox();   // the end of the run, or its error
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
        ASSERT_TRUE(OpenAndWait(3, 60));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Erreur N° 231")) << boxes.Report();
        std::lock_guard<std::mutex> g(movesLock_);
        const auto isProgramMove = [](const Move& m) {   // not a homing move
            return m.text.rfind("R/G74", 0) != 0 && m.text.find_first_of("XYZ") != std::string::npos;
        };
        if (!c.finished) {
            // From the start: the program's first point (10, 10 of the part) is gone to.
            EXPECT_TRUE(std::any_of(moves_.begin(), moves_.end(),
                                    [](const Move& m) { return m.text.find("X10Y240") != std::string::npos; }));
            continue;
        }
        // The first X/Y move starts with Z at its parking height and goes over the resume
        // point; then down over it, the plunge, and the rest of the series.
        const auto firstXy = std::find_if(moves_.begin(), moves_.end(), [&](const Move& m) {
            return isProgramMove(m) && m.text.find_first_of("XY") != std::string::npos;
        });
        ASSERT_NE(firstXy, moves_.end());
        EXPECT_EQ(firstXy->text, "R/G00X20Y230");
        EXPECT_NEAR(firstXy->z, 2.0, 0.01);
        const auto at = size_t(firstXy - moves_.begin()) + 1;
        ASSERT_GE(moves_.size(), at + 2 + c.after.size());
        EXPECT_EQ(moves_[at].text, "R/G00Z70");
        // The plunge is a feed move; the feed word it carries is the run's, checked elsewhere.
        EXPECT_EQ(WithoutFeed(moves_[at + 1].text), "R/G01Z71");
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_NE(moves_[at + 2 + i].text.find(c.after[i]), std::string::npos) << moves_[at + 2 + i].text;
        EXPECT_TRUE(std::none_of(moves_.begin() + long(at), moves_.end(),
                                 [](const Move& m) { return m.text.find("X20Y240") != std::string::npos; }));
        EXPECT_EQ(ResumeFile(), "0");
    }
}

// The line hangs up in the middle of the program: the run fails with the line's error and ends
// the program, never "Usinage terminé"; the machine must be homed again and the resume point is
// kept for a restart.
TEST_F(ShippedEmulator, HangUpMidRunFailsTheRunAndNeedsHoming)
{
    StartRastor();
    PartOriginZ(20);
    Load(Program());
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the line's error
    boxes.OnMessageBox();                    // the run's error ends the program
    // The line goes as the cut starts, on the emulator's own event: a hang-up the test made when
    // its window pump saw the cut could come after the short run had already ended.
    std::atomic<bool> cutting{false};
    emulator_.SetExecuteHook([&](const std::string& text, devices::FramedMachine&) {
        if (text == "R/X20Y240")
            cutting = true;
    });
    emulator_.HangUpWhen([](const std::string& text) { return text == "R/X20Y240"; });
    ASSERT_TRUE(OpenAndWait(3, 60));
    ASSERT_TRUE(cutting);
    // After the run the main view's machine watch may report the dead line too: only the run's
    // own boxes are checked, in order, and none of them says the machining is over.
    const auto& shown = boxes.Messages();
    ASSERT_GE(shown.size(), 3u) << boxes.Report();
    // Sending or receiving, whichever the line was doing when it went.
    ExpectLineErrorEndsTheProgram(shown, 1);
    for (const auto& m : shown)
        EXPECT_NE(m.text.rfind("Usinage terminé", 0), 0u);
    EXPECT_FALSE(CurrentRun().running);
    EXPECT_NE(ResumeFile(), "0");   // only a finished run clears the resume point
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    EXPECT_NE(control::pilot::Nc().axes[2].NotHomed, 0);
}

// The shipped machine has a tool-length sensor (at X 300, Y 240; the reference tool touches it
// at Z 30): "Approche et mesure d'outil" takes the tool over it and measures it there. A tool
// 2 mm longer than the reference one moves the Z part origin 2 mm up. With the sensor moved
// away nothing stops the descent: the measurement fails with its reason, the origin stays and
// Z goes back up where it started. The emulator's Y and Z words count down from the tops of
// the 250 and 90 mm travels.
TEST_F(ShippedEmulator, ToolMeasuredOnTheSensorSetsTheZOrigin)
{
    const devices::FramedMachine::ToolSensor shipped = devices::ShippedMachineToolSensor();
    struct Case {
        const char* what;
        double sensorX, face;   // the emulator's sensor
        bool homingAsked;
        const char* error;      // null: measured
        float origin;           // the Z part origin after (shipped: the emulated stock's top, 20 mm up)
    } cases[] = {
        {"the reference tool", shipped.x, shipped.z, true, nullptr, 20},
        {"a tool 2 mm longer", shipped.x, shipped.z - 2, false, nullptr, 22},
        {"the sensor moved away", 150, shipped.z, false, "Erreur N° 253 : Le déplacement est anormalement long. Il a été interrompu.", 22},
    };
    Loaded().machiningFilePath.clear();   // nothing loaded: no run is offered after
    StartRastor();
    Pump(1500);   // the connection's one-second timer gives the view its controls
    EXPECT_TRUE(Flags().measureAfterToolChange);
    auto* measure =
        qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_TOOL_MEASURE).Widget());
    ASSERT_NE(measure, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator_.EditMachine([&](devices::FramedMachine& m) {
            devices::FitShippedMachine(m);
            m.toolSensor.x = c.sensorX;
            m.toolSensor.z = c.face;
        });
        ASSERT_TRUE(measure->isEnabled());
        ui::testing::Script boxes;
        if (c.homingAsked)
            boxes.OnMessageBox().Answer(ui::IDOK);
        boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDOK);
        boxes.OnMessageBox().Expect("L'outil est-il a l'aplomb du capteur?").Answer(ui::IDOK);
        if (c.error != nullptr)
            boxes.OnMessageBox().Expect(c.error);
        measure->click();
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            EXPECT_FLOAT_EQ(control::pilot::Nc().axes[2].Origin, c.origin);
        }
        // Over the place the measurement was made at, Z up at its tool-change height (88 mm).
        EXPECT_NEAR(emulator_.Position('X'), shipped.x, 0.01);
        EXPECT_NEAR(emulator_.Position('Y'), shipped.y, 0.01);
        EXPECT_NEAR(emulator_.Position('Z'), 2.0, 0.01);
        EXPECT_FALSE(app_->MainView()->m_busy);
    }
}

// "Mesure outil" on the dashboard, the spindle where the homing left it: the tool is first
// brought over the shipped machine's sensor (never sent down where it stands), measured there,
// and the sensor's place stays the shipped one for the next measurements.
TEST_F(ShippedEmulator, DashboardMeasurementTakesTheToolOverTheSensorFirst)
{
    const devices::FramedMachine::ToolSensor shipped = devices::ShippedMachineToolSensor();
    Loaded().machiningFilePath.clear();
    StartRastor();
    QAbstractButton* machine = ConnectedButton(IDC_MACHINE);
    ASSERT_NE(machine, nullptr);
    ui::testing::Script boxes;
    double measuredX = 0, measuredY = 0;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnDialog(IDD_DASHBOARD)
        .Click(IDC_SENSOR_MEASURE)
        .Look([&](QWidget*) {
            measuredX = emulator_.Position('X');
            measuredY = emulator_.Position('Y');
        })
        .Press(ui::IDOK);
    boxes.OnMessageBox().Expect("Descente pour la mesure de l'outil ?").Answer(ui::IDOK);
    boxes.OnMessageBox().Answer(ui::IDNO);   // the tool is not over the sensor
    machine->click();
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();
    EXPECT_FALSE(Shown(boxes, "Erreur")) << boxes.Report();
    EXPECT_GT(emulator_.Machine().stopsOnInput, 0);   // the sensor stopped the descent
    EXPECT_NEAR(measuredX, shipped.x, 0.01);
    EXPECT_NEAR(measuredY, shipped.y, 0.01);
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    const control::MeasuringSettings place = control::GetMeasuringSettings(control::pilot::Nc().cfg.machining);
    EXPECT_FLOAT_EQ(place.x, 300);
    EXPECT_FLOAT_EQ(place.y, 240);
    EXPECT_FLOAT_EQ(control::pilot::Nc().axes[2].Origin, 20);   // the reference tool's, as shipped
}

// The sensor moved to machine X 200 (Y 240 as before): with the spindle brought over it, "Mesure
// outil" on the dashboard, told that the tool stands over the sensor, measures there and makes
// it the sensor's place, the Z part origin left as it was (a new series of measurements); the
// next measurement from elsewhere is taken to the new place and finds the sensor there.
TEST_F(ShippedEmulator, MovedSensorIsTaughtAgainFromTheDashboard)
{
    Loaded().machiningFilePath.clear();
    StartRastor();
    QAbstractButton* machine = ConnectedButton(IDC_MACHINE);
    ASSERT_NE(machine, nullptr);
    emulator_.EditMachine([](devices::FramedMachine& m) { m.toolSensor.x = 200; });
    namespace pilot = control::pilot;
    ASSERT_EQ(pilot::PollUntilDone([] { return pilot::NcApiHomeMachine(); }, false), 0);
    float originZ = 0;
    {
        std::lock_guard<std::recursive_mutex> g(pilot::NcApiLock());
        ASSERT_EQ(pilot::NcEnterDirectMode(), 0);
        originZ = pilot::Nc().axes[pilot::AxZ].Origin;
    }
    const auto partX = [](float machineX) {
        std::lock_guard<std::recursive_mutex> g(pilot::NcApiLock());
        return machineX - pilot::Nc().axes[pilot::AxX].Origin;
    };
    const auto partY = [](float machineY) {
        std::lock_guard<std::recursive_mutex> g(pilot::NcApiLock());
        return machineY - pilot::Nc().axes[pilot::AxY].Origin;
    };
    ASSERT_EQ(pilot::PollUntilDone([&] { return pilot::NcApiMoveTo(-1, pilot::AxY, pilot::AxX, partX(200), partY(240), 0, true); },
                                   false),
              0);
    ASSERT_NEAR(emulator_.Position('X'), 200, 0.01);
    for (const bool teach : {true, false}) {
        SCOPED_TRACE(teach ? "taught over the moved sensor" : "measured again from the parking");
        const int stopsBefore = emulator_.Machine().stopsOnInput;
        ui::testing::Script boxes;
        boxes.OnDialog(IDD_DASHBOARD).Click(IDC_SENSOR_MEASURE).Press(ui::IDOK);
        boxes.OnMessageBox().Expect("Descente pour la mesure de l'outil ?").Answer(ui::IDOK);
        boxes.OnMessageBox().Answer(teach ? ui::IDYES : ui::IDNO);   // is the tool over the sensor?
        machine->click();
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Erreur")) << boxes.Report();
        EXPECT_GT(emulator_.Machine().stopsOnInput, stopsBefore);   // the sensor stopped the descent
        std::lock_guard<std::recursive_mutex> g(pilot::NcApiLock());
        const control::MeasuringSettings place = control::GetMeasuringSettings(pilot::Nc().cfg.machining);
        EXPECT_NEAR(place.x, 200, 0.01);
        EXPECT_NEAR(place.y, 240, 0.01);
        // The same tool: the Z part origin stays where it was.
        EXPECT_NEAR(pilot::Nc().axes[pilot::AxZ].Origin, originZ, 0.01);
    }
}

// As shipped, the listing of a loaded program is written in the user's data folder and
// "Visualiser le fichier texte" opens it in the desktop's text viewer.
TEST_F(ShippedEmulator, LoadedProgramsListingIsOffered)
{
    StartRastor();
    Pump(1500);
    CMainFrame* frame = app_->GetMainFrame();
    frame->UpdateCommandUI();
    EXPECT_FALSE(frame->IsMenuItemEnabled(ID_VIEW_TEXT_FILE));
    const fs::path file = dir_ / "piece.pcb";
    const std::vector<uint8_t> bytes = Program();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ui::testing::Script script;
    script.OnFileDialog().Choose(file.string());
    script.OnMessageBox().Expect("Attention : ce fichier d'usinage ne spécifiant aucun outil, assurez vous d'avoir "
                                 "bien monté l'outil prévu avant de lancer l'usinage.");
    auto* load = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_LOAD).Widget());
    ASSERT_NE(load, nullptr);
    load->click();
    ASSERT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Loaded().machiningFilePath, file.string());
    EXPECT_TRUE(fs::exists(Data() / "PcbTexte.txt"));
    frame->UpdateCommandUI();
    ASSERT_TRUE(frame->IsMenuItemEnabled(ID_VIEW_TEXT_FILE));
    zephan_test_support::DesktopOpenerStub opener;
    ASSERT_TRUE(frame->InvokeMenuItem(ID_VIEW_TEXT_FILE));
    EXPECT_EQ(opener.Opened(), (Data() / "PcbTexte.txt").string());
}

// "Quitter" reaches the controller within a second, whatever the run is doing: during a cut,
// and during the move back to the machining position after a pause. The controller executes
// one queued move every 40 ms, so that each state lasts; the stop order ("BSS") must be in the
// controller's record under a second after the click, the window never frozen as long, and the
// machine left with Z raised, the program not finished.
TEST_F(ShippedEmulator, QuitStopsTheMachineWithinASecondInEachState)
{
    struct Case {
        const char* state;
        bool afterPause;   // the run is suspended first, then opened again
    };
    const Case cases[] = {{"pendant un mouvement", false}, {"pendant le retour à la position d'usinage", true}};
    control::PcbWriter w;
    w.Feed(3000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    constexpr int kCuts = 40;
    for (int i = 0; i < kCuts; ++i)
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.25f * float(i)));
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    StartRastor();
    PartOriginZ(20);
    Load(w.TakeBytes());
    // Homed before the run, each move then taking its time; a wait that never ends is reported
    // within seconds instead of minutes.
    ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiHomeMachine(); }), 0);
    // The run window opened as "Lancer l'usinage" opens it: the main view's machine watch
    // stands aside until the window closes.
    app_->MainView()->m_busy = true;
    std::atomic<int>& cuts = cuts_;
    CountCuts();
    PaceTheMachine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        cuts = 0;
        pacing_ = true;
        ui::testing::Script boxes;
        if (c.afterPause) {
            bool clicked = false;
            ASSERT_TRUE(OpenAndWait(3, 60, [&] {
                if (!clicked && cuts >= 3) {
                    auto* button = qobject_cast<QAbstractButton*>(RunWindow().GetDlgItem(IDC_RUN_SUSPEND).Widget());
                    ASSERT_NE(button, nullptr);
                    button->click();
                    clicked = true;
                }
            }));
            ASSERT_TRUE(clicked);
            ASSERT_NE(RunWindow().Machining(), nullptr);
            ASSERT_FALSE(RunWindow().Machining()->Finished());   // suspended
            pacing_ = false;   // the move back takes as long as the test wants
        }
        const long stopsBefore = StopOrders();
        const size_t framesBefore = emulator_.AcceptedFrames().size();
        const int cutsBefore = cuts;
        testing::QuitClick quit(
            [&] { return c.afterPause || cuts >= 3; },
            [&] {
                if (!c.afterPause)
                    return true;
                // A move of the way back has reached the controller and waits there.
                const auto frames = emulator_.AcceptedFrames();
                return std::any_of(frames.begin() + long(framesBefore), frames.end(),
                                   [](const std::string& f) { return f.rfind("R/", 0) == 0; });
            },
            [&] { return StopOrders() > stopsBefore; });
        ASSERT_TRUE(OpenAndWait(3, 60, [&] {
            quit.Pass();
            if (quit.Stopped())
                pacing_ = true;
        }));
        quit.Expect(c.state);
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_LT(cuts - cutsBefore + (c.afterPause ? 3 : 0), kCuts);
        EXPECT_LE(emulator_.Position('Z'), 2.0 + 0.01);   // raised to its parking height
        EXPECT_FALSE(CurrentRun().running);
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunWindow().Machining()->Finished());
    }
}

// The travel check still holds on the shipped machine: a cut below the bottom of the Z travel
// (part zero at the bottom, the program going 1 mm under it) is refused, nothing is reported done.
// A program whose cut lies below the travel is refused before anything moves, the homing of
// the readiness check included, and the refusal names the first block out of reach: never a
// part half cut.
TEST_F(ShippedEmulator, CutBelowTheTravelIsRefusedBeforeAnyMotion)
{
    StartRastor();
    PartOriginZ(0);
    RunIsRefusedBeforeAnyMotion("bloc 2 (Z -1 mm)");
}

// Without its machine file the emulated machine keeps the defaults, whose travel puts every
// target below the controller's zero: the run is refused before anything moves, naming the
// program's first block, never "Usinage terminé", and the window closes.
class DefaultMachineEmulator : public ShippedEmulator {
protected:
    void SetUp() override
    {
        ShippedEmulator::SetUp();
        fs::remove(Data() / "PILOTE" / "EMUL3X.mac");
    }
};

TEST_F(DefaultMachineEmulator, ProgramBeyondTheTravelIsRefusedBeforeAnyMotion)
{
    ASSERT_NO_FATAL_FAILURE(StartRastor());
    RunIsRefusedBeforeAnyMotion("bloc 1 (Y 10 mm)");
}

// Duplications set in "Modes d'usinages" on the shipped machine (X 0 to 310, Y 0 to 250 mm): the
// run checks every copy at its own offsets before anything moves, the homing of the readiness
// check included, and names the first copy out of reach, in the run's order, with its own
// coordinates; a job whose copies all fit is cut whole.
TEST_F(ShippedEmulator, DuplicationsAreCheckedWholeBeforeAnyMotion)
{
    const struct {
        const char* name;
        int copiesX, offsetX, copiesY, offsetY;
        const char* refused;   // the block and the copy named; null: the job runs to its end
    } cases[] = {
        {"X copies beyond", 2, 150, 0, 0, "bloc 3 de la copie 3 sur 3 (X 320 mm)"},
        {"Y copies beyond", 0, 0, 2, 120, "bloc 4 de la copie 3 sur 3 (Y 260 mm)"},
        {"a row along Y beyond after the X copies", 1, 50, 1, 235, "bloc 4 de la copie 3 sur 4 (Y 255 mm)"},
        {"X copies within", 2, 100, 0, 0, nullptr},
        {"Y copies within", 0, 0, 2, 100, nullptr},
    };
    StartRastor();
    PartOriginZ(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetDuplications(c.copiesX, c.offsetX, c.copiesY, c.offsetY));
        if (c.refused != nullptr) {
            RunIsRefusedBeforeAnyMotion(c.refused);
            continue;
        }
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        boxes.OnMessageBox();   // the end of the run
        Load(Program());
        {
            std::lock_guard<std::mutex> g(movesLock_);
            moves_.clear();
        }
        RecordMoves();
        ASSERT_TRUE(OpenAndWait(3, 120));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
        std::lock_guard<std::mutex> g(movesLock_);
        const auto plunges = std::count_if(moves_.begin(), moves_.end(), [](const Move& m) {
            return WithoutFeed(m.text) == "R/G01Z71";
        });
        EXPECT_EQ(plunges, std::ptrdiff_t((c.copiesX + 1) * (c.copiesY + 1)));
    }
}

// Negative offsets in "Modes d'usinages" lay the copies out towards the minus of their axis, the
// part's zero at X 100, Y 100: each copy's cut reaches the controller at its own offset, and a
// copy that a negative offset takes past the start of the travel is refused before anything
// moves, named with its own coordinates.
TEST_F(ShippedEmulator, NegativeDuplicationOffsetsLayTheCopiesTowardsTheMinus)
{
    const struct {
        const char* name;
        int copiesX, offsetX, copiesY, offsetY;
        const char* refused;   // the block and the copy named; null: the job runs to its end
    } cases[] = {
        {"X negative", 1, -30, 0, 0, nullptr},
        {"Y negative", 0, 0, 1, -30, nullptr},
        {"X negative beyond", 2, -60, 0, 0, "bloc 1 de la copie 3 sur 3 (X -110 mm)"},
        {"Y negative beyond", 0, 0, 2, -60, "bloc 1 de la copie 3 sur 3 (Y -110 mm)"},
    };
    StartRastor();
    PartOriginZ(20);
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[0].partOrigin = 100;
        control::pilot::Nc().cfg.machining.axes[1].partOrigin = 100;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetDuplications(c.copiesX, c.offsetX, c.copiesY, c.offsetY));
        if (c.refused != nullptr) {
            RunIsRefusedBeforeAnyMotion(c.refused);
            EXPECT_TRUE(emulator_.Moves().empty());
            continue;
        }
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        boxes.OnMessageBox();   // the end of the run
        Load(Program());
        emulator_.ClearLogs();
        ASSERT_TRUE(OpenAndWait(3, 120));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
        // The cut to the program's X 20, Y 20 of each copy, in the controller's words (Y counted
        // from the top of the 250 mm travel).
        const auto moves = emulator_.Moves();
        for (int k = 0; k <= std::max(c.copiesX, c.copiesY); ++k) {
            const double x = 100 + 20 + k * c.offsetX, y = 250 - (100 + 20 + k * c.offsetY);
            EXPECT_TRUE(std::any_of(moves.begin(), moves.end(), [&](const devices::RecordedMove& m) {
                return !m.rapid && m.target.count('X') && m.target.count('Y') &&
                       std::abs(m.target.at('X') - x) < 0.01 && std::abs(m.target.at('Y') - y) < 0.01;
            })) << "copy " << k + 1 << " never cut at X " << x << " Y " << y;
        }
    }
}

// Arcs and helices whose ends lie within the travel of the shipped machine but whose sweep
// leaves it (past X 310, past Y 250) are refused before anything moves, naming the block and
// the farthest point of the sweep; the same arcs kept within the travel are cut. (The arcs lie
// in the XY plane: a helix's Z runs from one of its ends to the other.)
TEST_F(ShippedEmulator, ArcsPastTheTravelAreRefusedBeforeAnyMotion)
{
    using control::PcbPointRecord;
    struct Arc {
        float x0, y0;              // where the arc starts, at Z -1
        control::PcbRecordType type;
        PcbPointRecord arc;
    };
    const auto centre = [](PcbPointRecord p, float i, float j) { return p.Set(control::PcbI, i).Set(control::PcbJ, j); };
    const struct {
        const char* name;
        Arc arc;
        const char* refused;   // null: the program runs to its end
    } cases[] = {
        {"half circle past X", {300, 80, control::PcbArcCcw, centre(PcbPointRecord::Xy(300, 120), 300, 100)},
         "bloc 3 (X 320 mm)"},
        {"half circle past Y", {80, 240, control::PcbArcCw, centre(PcbPointRecord::Xy(120, 240), 100, 240)},
         "bloc 3 (Y 260 mm)"},
        {"half circle by its radius past X",
         {300, 80, control::PcbArcCcw, PcbPointRecord::Xy(300, 120).Set(control::PcbR, 20)}, "bloc 3 (X 320 mm)"},
        {"closed helix past X",
         {290, 100, control::PcbArcCw, centre(PcbPointRecord::Xyz(290, 100, -3), 305, 100)}, "bloc 3 (X 320 mm)"},
        {"quarter helix with a whole turn past Y",
         {100, 225, control::PcbArcCcw, centre(PcbPointRecord::Xyz(115, 240, -2.25f), 100, 240).Set(control::PcbK, 1)},
         "bloc 3 (Y 255 mm)"},
        {"half circle within X", {280, 80, control::PcbArcCcw, centre(PcbPointRecord::Xy(280, 120), 280, 100)}, nullptr},
        {"quarter helix without a whole turn",
         {100, 225, control::PcbArcCcw, centre(PcbPointRecord::Xyz(115, 240, -2.25f), 100, 240)}, nullptr},
    };
    StartRastor();
    PartOriginZ(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::PcbWriter w;
        w.Feed(3000);
        w.Rapid(PcbPointRecord::Xyz(c.arc.x0, c.arc.y0, 5));
        w.Linear(PcbPointRecord::OnlyZ(-1));
        w.Move(c.arc.type, c.arc.arc);
        w.Rapid(PcbPointRecord::OnlyZ(5));
        w.End();
        const std::vector<uint8_t> program = w.TakeBytes();
        if (c.refused != nullptr) {
            RunIsRefusedBeforeAnyMotion(c.refused, program);
            continue;
        }
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        boxes.OnMessageBox();   // the end of the run
        Load(program);
        emulator_.ClearLogs();
        ASSERT_TRUE(OpenAndWait(3, 60));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
        const auto frames = emulator_.AcceptedFrames();
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& f) {
            return f.find("G02") != std::string::npos || f.find("G03") != std::string::npos;
        })) << "no arc reached the controller";
    }
}


// A two-tool program whose cuts are non-stop sections, as one table: the PCB file is written
// from it, and so are the controller's motion commands each move gives on the shipped machine
// (Y counts from the top of its 250 mm travel, Z from the top of its 90 mm one, the part zero
// 20 mm above the bottom of it).
class TwoToolSections : public ShippedEmulator {
protected:
    enum Kind { Rapid, Linear, Tool, Begin, End };
    struct Step {
        Kind kind;
        int x, y, z;   // kMissing: the axis is not in the record; a tool: number, speed
    };
    static constexpr int kMissing = 100000;
    static std::vector<Step> Steps()
    {
        // Tool 1 at 12000 rev/min roughs in a section of 12 cuts, tool 2 at 18000 in one of
        // 10, then tool 1 again for a last cut.
        std::vector<Step> s = {{Tool, 1, 12000, 0}, {Rapid, 10, 10, 5}, {Linear, kMissing, kMissing, -1}, {Begin, 0, 0, 0}};
        for (int i = 0; i < 6; ++i) {
            s.push_back({Linear, 10 + 4 * i, 30, kMissing});
            s.push_back({Linear, 12 + 4 * i, 10, kMissing});
        }
        s.push_back({End, 0, 0, 0});
        s.push_back({Rapid, kMissing, kMissing, 5});
        s.push_back({Tool, 2, 18000, 0});
        s.push_back({Rapid, 60, 10, 5});
        s.push_back({Linear, kMissing, kMissing, -2});
        s.push_back({Begin, 0, 0, 0});
        for (int i = 0; i < 5; ++i) {
            s.push_back({Linear, 60 + 3 * i, 30, kMissing});
            s.push_back({Linear, 61 + 3 * i, 10, kMissing});
        }
        s.push_back({End, 0, 0, 0});
        s.push_back({Rapid, kMissing, kMissing, 5});
        s.push_back({Tool, 1, 12000, 0});
        s.push_back({Rapid, 80, 10, 5});
        s.push_back({Linear, kMissing, kMissing, -1});
        s.push_back({Linear, 90, 10, kMissing});
        s.push_back({Rapid, kMissing, kMissing, 5});
        return s;
    }
    static control::PcbPointRecord Point(const Step& st)
    {
        if (st.x == kMissing)
            return control::PcbPointRecord::OnlyZ(float(st.z));
        if (st.z == kMissing)
            return control::PcbPointRecord::Xy(float(st.x), float(st.y));
        return control::PcbPointRecord::Xyz(float(st.x), float(st.y), float(st.z));
    }
    static std::vector<uint8_t> SectionsProgram()
    {
        control::PcbWriter w;
        w.Feed(3000);
        for (const Step& st : Steps()) {
            switch (st.kind) {
            case Rapid: w.Rapid(Point(st)); break;
            case Linear: w.Linear(Point(st)); break;
            case Tool:
                w.ToolChange(uint16_t(st.x));
                w.SpindleSpeed(uint16_t(st.y));
                break;
            case Begin: w.BeginNonStop(); break;
            case End: w.EndNonStop(); break;
            }
        }
        w.End();
        return w.TakeBytes();
    }
    // One move of the program as the controller gets it, with its block number (moves counted
    // from the start; a tool change makes the next move count whatever its point).
    struct Expected {
        std::string text;
        int block;
        double x, y, z;   // the program's point after the move
    };
    static std::vector<Expected> ExpectedMoves()
    {
        const std::vector<Step> steps = Steps();
        std::vector<Expected> out;
        int block = 0;
        int x = kMissing, y = kMissing, z = kMissing;
        int g = -1;              // the controller's motion mode, -1 unknown
        bool sectionStarts = false;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& st = steps[i];
            if (st.kind == Tool) {
                // The change moves the machine with commands of its own.
                x = y = z = kMissing;
                g = -1;
                continue;
            }
            if (st.kind == Begin)
                sectionStarts = true;
            if (st.kind != Rapid && st.kind != Linear)
                continue;
            const int nx = st.x == kMissing ? x : st.x, ny = st.x == kMissing ? y : st.y, nz = st.z == kMissing ? z : st.z;
            if (nx != x || ny != y || nz != z)
                ++block;
            // A section's first move opens it on the controller, its last one closes it.
            std::string text = "R/";
            if (sectionStarts)
                text += "G62";
            else if (i + 1 < steps.size() && steps[i + 1].kind == End)
                text += "G60";
            const int code = st.kind == Rapid ? 0 : 1;
            if (code != g || sectionStarts)
                text += code == 0 ? "G00" : "G01";
            g = code;
            sectionStarts = false;
            if (st.x != kMissing)
                text += "X" + std::to_string(st.x) + "Y" + std::to_string(250 - st.y);
            if (st.z != kMissing)
                text += "Z" + std::to_string(70 - st.z);
            x = nx, y = ny, z = nz;
            out.push_back({text, block, double(x), double(y), double(z)});
        }
        return out;
    }
    // One cut with tool 1, then one with tool 2, each from above its start.
    static std::vector<uint8_t> OneCutATool()
    {
        control::PcbWriter w;
        w.Feed(3000);
        w.ToolChange(1);
        w.SpindleSpeed(12000);
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
        w.Linear(control::PcbPointRecord::Xy(20, 10));
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
        w.ToolChange(2);
        w.SpindleSpeed(18000);
        w.Rapid(control::PcbPointRecord::Xyz(60, 10, 5));
        w.Linear(control::PcbPointRecord::OnlyZ(-2));
        w.Linear(control::PcbPointRecord::Xy(70, 10));
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
        w.End();
        return w.TakeBytes();
    }
    // Block count at the start of each non-stop section.
    static std::vector<int> SectionStarts()
    {
        std::vector<int> starts;
        int moves = 0;
        const auto expected = ExpectedMoves();
        for (const Step& st : Steps()) {
            if (st.kind == Rapid || st.kind == Linear)
                ++moves;
            if (st.kind == Begin)
                starts.push_back(expected[size_t(moves - 1)].block);
        }
        return starts;
    }
    // The shipped Isel machine on its emulated controller in place of the framed one, for the
    // cases run on both older families (Rastor started after it).
    void UseTheIselController()
    {
        isel_.SetStatusByte(devices::IselEmulator::StatusByte::Answered);
        isel_.EditMachine(devices::FitShippedIselMachine);
        ASSERT_TRUE(isel_.Start());
        testing::InstallShippedMachine(dir_, "EMULISEL", isel_.DevicePath());
    }
    // Where a move goes, in the framed controller's millimetres (X, Y and Z from the ends the
    // controllers count from): its words, the axes it does not name staying where they are.
    struct Place {
        double x, y, z;
    };
    static double Word(const std::string& text, char letter, double otherwise)
    {
        const size_t at = text.find(letter);
        return at == std::string::npos ? otherwise : std::atof(text.c_str() + at + 1);
    }
    static Place FramedTarget(const std::string& sent, const Place& from)
    {
        return {Word(sent, 'X', from.x), Word(sent, 'Y', from.y), Word(sent, 'Z', from.z)};
    }
    // An absolute Isel move ("@0M" direct, "m" stored): X, Y and Z each with its speed, in steps
    // of 1/800 mm on the same axes.
    static Place IselTarget(const std::string& line, const Place& from)
    {
        const size_t body = line.rfind("@0M", 0) == 0 ? 3 : line.rfind('m', 0) == 0 ? 1 : std::string::npos;
        if (body == std::string::npos)
            return from;
        std::vector<double> v;
        std::stringstream in(line.substr(body));
        for (std::string item; std::getline(in, item, ',');)
            v.push_back(std::atof(item.c_str()) / 800.0);
        return v.size() >= 6 ? Place{v[0], v[2], v[4]} : from;
    }
    using PlacedMoves = std::vector<std::pair<Place, Place>>;
    // Every move the controller in use starts, told to `onMove` as it starts: where from and
    // where to, in the framed controller's millimetres; `onFramedCommand` sees every command the
    // framed controller executes first.
    void RecordPlaces(bool isel, const std::function<void(const Place&, const Place&)>& onMove,
                      const std::function<void(const std::string&)>& onFramedCommand = {})
    {
        if (isel) {
            isel_.SetExecuteHook([onMove](const std::string& line, devices::IselMachine& m) {
                const Place from{m.Pos('X') / 800.0, m.Pos('Y') / 800.0, m.Pos('Z') / 800.0};
                onMove(from, IselTarget(line, from));
            });
        } else {
            emulator_.SetExecuteHook([onMove, onFramedCommand](const std::string& sent, devices::FramedMachine& m) {
                if (onFramedCommand)
                    onFramedCommand(sent);
                if (sent.rfind("R/", 0) == 0 && sent.find_first_of("XYZ") != std::string::npos) {
                    const Place from{m.Pos('X'), m.Pos('Y'), m.Pos('Z')};
                    onMove(from, FramedTarget(sent, from));
                }
            });
        }
    }
    void StopRecordingPlaces(bool isel) { isel ? isel_.SetExecuteHook({}) : emulator_.SetExecuteHook({}); }
    // One of the cuts of tool 1's first section (at its depth, from start to end).
    static bool ToolOneCut(const Place& from, const Place& to)
    {
        return std::abs(from.z - 71) < 0.01 && std::abs(to.z - 71) < 0.01;
    }
    // The parkings among moves `from` on: the moves that go to where the last one left the
    // machine (where it rests at the end) along X or Y, or there at the same Z; a second parking
    // would go there again from there. `after` gets where each of those moves went.
    static int CountParkings(const PlacedMoves& moves, size_t from, std::string* after)
    {
        if (moves.empty())
            return 0;
        const Place parked = moves.back().second;
        int parkings = 0;
        for (size_t i = from; i < moves.size(); ++i) {
            const auto& [start, to] = moves[i];
            *after += "(" + std::to_string(to.x) + " " + std::to_string(to.y) + " " + std::to_string(to.z) + ") ";
            const bool toTheParking = std::abs(to.x - parked.x) < 0.01 && std::abs(to.y - parked.y) < 0.01;
            const bool alongXy = std::abs(start.x - to.x) > 0.01 || std::abs(start.y - to.y) > 0.01;
            parkings += toTheParking && (alongXy || std::abs(start.z - to.z) < 0.01);
        }
        return parkings;
    }
    // Started with the part's zero as the dashboard leaves it, on a spindle that needs no time
    // to reach its speed (each start would wait whole seconds otherwise).
    void StartMachine()
    {
        ASSERT_NO_FATAL_FAILURE(StartRastor());
        PartOriginZ(20);
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machine.spinUpDelay = 0;
    }
    // "Lancer l'usinage" clicked on the main view once the button is live; when it never is, the
    // loop the test runs is ended at once (the failure is told by the look for the button).
    void ClickStartRun()
    {
        if (QAbstractButton* run = testing::LiveButton(*app_, IDC_START_RUN))
            run->click();
        else
            QCoreApplication::exit(2);
    }
    // The run window opened as "Lancer l'usinage" opens it: the main view stands aside (its
    // machine watch off) until the window closes.
    bool OpenRun(int kind, const std::function<void()>& eachPass = {})
    {
        app_->MainView()->m_busy = true;
        const bool closed = OpenAndWait(kind, 60, eachPass);
        app_->MainView()->m_busy = false;
        return closed;
    }
    // Loaded as the operator does it ("Charger"): the loader answers with the first tool to
    // put in the spindle (tool 1 at 12000 rev/min in every program here).
    void LoadThroughTheLoader(const std::vector<uint8_t>& bytes = SectionsProgram())
    {
        const fs::path file = dir_ / "piece.pcb";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ui::testing::Script script;
        script.OnFileDialog().Choose(file.string());
        script.OnMessageBox().Expect(
            "Veuillez régler la vitesse de rotation de la broche à 12000 tr/min et placer l'outil numéro 1 : Non défini.");
        auto* load = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_LOAD).Widget());
        ASSERT_NE(load, nullptr);
        // The view enables its controls a moment after the connection.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!load->isEnabled() && std::chrono::steady_clock::now() < end)
            Pump(20);
        ASSERT_TRUE(load->isEnabled());
        load->click();
        ASSERT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(Loaded().machiningFilePath, file.string());
    }
    // Records the moves; onMove sees each one's text as it starts. The feed words are left
    // out: these runs are about where the machine goes (the feeds have their own test).
    void RecordMoves(std::function<void(const std::string&)> onMove)
    {
        emulator_.SetExecuteHook([this, onMove](const std::string& sent, devices::FramedMachine& m) {
            if (sent.rfind("R/", 0) != 0 || sent.find_first_of("XYZ") == std::string::npos)
                return;
            const std::string text = WithoutFeed(sent);
            {
                std::lock_guard<std::mutex> g(movesLock_);
                moves_.push_back({text, m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
            }
            onMove(text);
        });
    }
    std::vector<Move> TakeMoves()
    {
        std::lock_guard<std::mutex> g(movesLock_);
        return std::exchange(moves_, {});
    }
    static std::vector<std::string> Texts(const std::vector<Move>& moves, size_t from = 0, size_t to = SIZE_MAX)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < std::min(to, moves.size()); ++i)
            out.push_back(moves[i].text);
        return out;
    }
    static std::vector<std::string> ProgramTexts(int afterBlock, int upToBlock = INT32_MAX)
    {
        std::vector<std::string> out;
        for (const Expected& e : ExpectedMoves())
            if (e.block > afterBlock && e.block <= upToBlock)
                out.push_back(e.text);
        return out;
    }
    static const Expected& AtBlock(int block)
    {
        static const std::vector<Expected> all = ExpectedMoves();
        return *std::find_if(all.begin(), all.end(), [&](const Expected& e) { return e.block == block; });
    }
    // The resume point "<block>X<x>Y<y>Z<z>" of the older controllers.
    struct ResumePoint {
        int block = -1;
        double x = 0, y = 0, z = 0;
    };
    ResumePoint ReadResumePoint() const
    {
        ResumePoint p;
        const std::string text = ResumeFile();
        if (std::sscanf(text.c_str(), "%dX%lfY%lfZ%lf", &p.block, &p.x, &p.y, &p.z) != 4)
            p.block = -1;
        return p;
    }
    // A change by hand: the tool asked for (with the speed to set when it changes), the
    // measurement on the machine's sensor declined, its origin set on the dashboard, and the
    // resume confirmed.
    static constexpr size_t kHandChangeMessages = 4;   // the message boxes of one change
    static void ChangeToolByHand(ui::testing::Script& boxes, int tool, int newSpeed)
    {
        testing::ChangeToolByHand(boxes, tool, newSpeed);
    }
    // The moves whose text is one of the program's, in order.
    static std::vector<std::string> ProgramMovesOf(const std::vector<Move>& moves, size_t from = 0,
                                                   size_t to = SIZE_MAX)
    {
        const std::vector<std::string> program = ProgramTexts(0);
        std::vector<std::string> out;
        for (size_t i = from; i < std::min(to, moves.size()); ++i)
            if (std::find(program.begin(), program.end(), moves[i].text) != program.end())
                out.push_back(moves[i].text);
        return out;
    }
    // Every move of the machine's own (homing, tool change, parking, resume) that goes along X
    // or Y starts with Z at its parking height, 2 mm below the top, or higher.
    static void ExpectOwnXyMovesWithZUp(const std::vector<Move>& moves)
    {
        const std::vector<std::string> program = ProgramTexts(0);
        for (const Move& m : moves)
            if (std::find(program.begin(), program.end(), m.text) == program.end() &&
                m.text.find_first_of("XY") != std::string::npos)
                EXPECT_LE(m.z, 2.0 + 0.01) << m.text;
    }
    // Rastor ended and started again, the controller on a line of its own; the machine keeps
    // its position.
    void RestartRastor()
    {
        testing::CloseRastor(app_);
        testing::ResetStartFlags();
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
        ASSERT_TRUE(emulator_.Start());
        testing::LeadTheLinesTo(emulator_.DevicePath());
        StartMachine();
    }
    devices::IselEmulator isel_;
};

// "Z+" and "Z-" clicked while the framed controller cuts: each press moves the part's Z zero by
// 0.01 mm from the next move on, up for "Z+" and down for "Z-"; X and Y stay where the program
// puts them.
TEST_F(ShippedEmulator, ZPlusAndZMinusShiftTheNextMovesByTheirPresses)
{
    const struct {
        const char* name;
        unsigned button;
        int presses;
        double lastZ;   // the program's last move (Z 5 over the part: 65 before any press)
    } cases[] = {
        {"Z+ three times", IDC_RUN_Z_UP, 3, 65.0 - 0.03},   // Z counts from the top of its travel
        {"Z- twice", IDC_RUN_Z_DOWN, 2, 65.0 + 0.02},
    };
    StartRastor();
    Load(Program());
    bool homingAsked = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PartOriginZ(20);
        {
            std::lock_guard<std::mutex> g(movesLock_);
            moves_.clear();
        }
        std::atomic<bool> plunged{false}, clicked{false};
        emulator_.SetExecuteHook([&](const std::string& text, devices::FramedMachine& m) {
            if (text.rfind("R/", 0) != 0 || text.find_first_of("XYZ") == std::string::npos)
                return;
            {
                std::lock_guard<std::mutex> g(movesLock_);
                moves_.push_back({WithoutFeed(text), m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
            }
            if (WithoutFeed(text) != "R/G01Z71")
                return;
            // The plunge is held until the presses are in, so that they land before the cuts.
            plunged = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!clicked && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ui::testing::Script boxes;
        if (homingAsked)
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        boxes.OnMessageBox();                        // the end of the run
        homingAsked = false;
        ASSERT_TRUE(OpenAndWait(3, 60, [&] {
            if (!plunged || clicked)
                return;
            auto* button = qobject_cast<QAbstractButton*>(RunWindow().GetDlgItem(c.button).Widget());
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isEnabled());
            for (int i = 0; i < c.presses; ++i)
                button->click();
            clicked = true;
        }));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        ASSERT_TRUE(clicked);
        EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        std::lock_guard<std::mutex> g(movesLock_);
        const auto plunge = std::find_if(moves_.begin(), moves_.end(), [](const Move& m) { return m.text == "R/G01Z71"; });
        ASSERT_NE(plunge, moves_.end());
        ASSERT_GE(moves_.end() - plunge, 4);
        EXPECT_EQ(plunge[1].text, "R/X20Y240");
        EXPECT_EQ(plunge[2].text, "R/X20Y230");
        const std::string& last = plunge[3].text;
        ASSERT_EQ(last.rfind("R/G00Z", 0), 0u) << last;
        EXPECT_NEAR(std::strtod(last.c_str() + 6, nullptr), c.lastZ, 0.001) << last;
    }
}

// Duplications set in "Modes d'usinages" on the framed controller: every copy runs the whole
// program at its place (X copies "Translation" mm apart along X, Y copies along Y), each one
// starting with Z at its parking height; "Usinage terminé" is said once, after the last copy,
// and the part origins are given back.
TEST_F(ShippedEmulator, DuplicationsCutEveryCopyAndGiveTheOriginsBack)
{
    const struct {
        const char* name;
        bool alongY;
        std::vector<std::string> firstMoves;   // the program's first move in each copy
    } cases[] = {
        {"two copies along X", false, {"R/G00X10Y240Z65", "R/G00X60Y240Z65"}},
        {"two along X by two along Y", true,
         {"R/G00X10Y240Z65", "R/G00X60Y240Z65", "R/G00X10Y200Z65", "R/G00X60Y200Z65"}},
    };
    StartRastor();
    PartOriginZ(20);
    Load(Program());
    bool homingAsked = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ui::testing::Script modes;
            auto& dialog = modes.OnDialog(IDD_MACHINING_MODES)
                               .Check(1366)   // "Duplication(s) d'usinage (Offset)"
                               .Check(1371)   // "En X"
                               .Set(1556, "1")
                               .Set(1557, "50")
                               .Check(1373, c.alongY ? 1 : 0);   // "En Y"
            if (c.alongY)
                dialog.Set(1382, "1").Set(1381, "40");
            dialog.Press(ui::IDOK);
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_MACHINING_MODES));
            ASSERT_TRUE(modes.Done()) << modes.Report();
        }
        float origin[2] = {0, 0};
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            for (int a = 0; a < 2; ++a)
                origin[a] = control::pilot::Nc().axes[size_t(a)].Origin;
        }
        {
            std::lock_guard<std::mutex> g(movesLock_);
            moves_.clear();
        }
        RecordMoves();
        ui::testing::Script boxes;
        if (homingAsked)
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        boxes.OnMessageBox();                        // the end of the run
        homingAsked = false;
        ASSERT_TRUE(OpenAndWait(3, 120));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
        std::lock_guard<std::mutex> g(movesLock_);
        std::vector<std::string> firsts;
        for (const Move& m : moves_) {
            if (std::find(c.firstMoves.begin(), c.firstMoves.end(), m.text) == c.firstMoves.end())
                continue;
            firsts.push_back(m.text);
            EXPECT_LE(m.z, 2.0 + 0.01) << m.text;   // from the parking height, never across the part
        }
        EXPECT_EQ(firsts, c.firstMoves);
        const auto plunges = std::count_if(moves_.begin(), moves_.end(), [](const Move& m) {
            return WithoutFeed(m.text) == "R/G01Z71";
        });
        EXPECT_EQ(plunges, std::ptrdiff_t(c.firstMoves.size()));
        std::lock_guard<std::recursive_mutex> nc(control::pilot::NcApiLock());
        for (int a = 0; a < 2; ++a) {
            EXPECT_FLOAT_EQ(control::pilot::Nc().axes[size_t(a)].Origin, origin[a]) << a;
            EXPECT_FLOAT_EQ(control::pilot::Nc().cfg.machining.axes[size_t(a)].partOrigin, origin[a]) << a;
        }
    }
}

// A second run of the loaded program starts from the tool the first one left in the spindle:
// tool 2 ends the program, so the second run has tool 1 put back (and its speed set) before it
// cuts tool 1's path, instead of cutting it with tool 2.
TEST_F(TwoToolSections, SecondRunChangesBackToTheFirstTool)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader(OneCutATool()));
    RecordMoves([](const std::string&) {});
    {
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        ChangeToolByHand(boxes, 2, 18000);
        boxes.OnMessageBox();                    // the end of the run
        ASSERT_TRUE(OpenRun(3));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    }
    TakeMoves();
    ui::testing::Script boxes;
    ChangeToolByHand(boxes, 1, 12000);
    ChangeToolByHand(boxes, 2, 18000);
    boxes.OnMessageBox();   // the end of the run
    ASSERT_TRUE(OpenRun(3));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2 * kHandChangeMessages + 1) << boxes.Report();
    EXPECT_EQ(boxes.Messages()[2 * kHandChangeMessages].text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
    // The machine went to the change place (an X/Y move of its own, Z up) before tool 1's first
    // move.
    const std::vector<Move> moves = TakeMoves();
    const auto first = std::find_if(moves.begin(), moves.end(), [](const Move& m) { return m.text == "R/G00X10Y240Z65"; });
    ASSERT_NE(first, moves.end()) << ::testing::PrintToString(Texts(moves));
    EXPECT_TRUE(std::any_of(moves.begin(), first, [](const Move& m) {
        return m.text.find_first_of("XY") != std::string::npos && m.z <= 2.0 + 0.01;
    })) << ::testing::PrintToString(Texts(moves));
}

// The tool measured on the shipped machine's sensor at each change by hand, at the start of a
// run (the second run changes back to tool 1) and in its middle (tool 2): every move after the
// probe, until the run's next own move, goes as a rapid (the way back over the run's point once
// went at the probe's feed, once at the cutting feed), but the way down onto the point where
// the run stopped.
TEST_F(TwoToolSections, MovesAfterAMeasurementLeaveAtRapidNeverAtTheProbesFeed)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader(OneCutATool()));
    // A change by hand with the measurement accepted: the tool asked for, the approach and
    // measurement, the tool over the sensor, the resume.
    const auto changeMeasuring = [](ui::testing::Script& boxes) {
        boxes.OnMessageBox().Answer(ui::IDOK);
        boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDOK);
        boxes.OnMessageBox().Answer(ui::IDOK);
        boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
    };
    for (const bool secondRun : {false, true}) {
        SCOPED_TRACE(secondRun ? "second run: changes at its start and in its middle" : "first run: in its middle");
        emulator_.ClearLogs();
        ui::testing::Script boxes;
        if (!secondRun)
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        else
            changeMeasuring(boxes);
        changeMeasuring(boxes);
        boxes.OnMessageBox();                    // the end of the run
        ASSERT_TRUE(OpenRun(3));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        const std::vector<devices::RecordedMove> moves = emulator_.Moves();
        std::vector<std::string> commands;
        for (const devices::RecordedMove& m : moves)
            commands.push_back(m.command + (m.probe ? " (probe)" : ""));
        SCOPED_TRACE(::testing::PrintToString(commands));
        // The run's own first move of each tool's section ends what follows a measurement.
        const auto programGoesOn = [](const std::string& command) {
            return command.find("X10Y240") != std::string::npos || command.find("X60Y240") != std::string::npos;
        };
        std::vector<double> probeFeeds;
        for (const devices::RecordedMove& m : moves)
            if (m.probe)
                probeFeeds.push_back(m.feed);
        int measurements = 0;
        for (size_t i = 0; i + 1 < moves.size(); ++i) {
            if (!moves[i].probe || moves[i + 1].probe)
                continue;
            ++measurements;
            size_t j = i + 1;
            for (; j < moves.size() && !programGoesOn(moves[j].command); ++j) {
                const devices::RecordedMove& m = moves[j];
                SCOPED_TRACE(m.command);
                // Z words grow downwards: the way down onto the point where the run stopped goes
                // at the run's feed; every other move is a rapid.
                const bool descent = m.target.size() == 1 && m.target.count('Z') && m.end.at('Z') > m.from.at('Z');
                if (!descent) {
                    EXPECT_TRUE(m.rapid);
                    EXPECT_TRUE(m.rapid || std::count(probeFeeds.begin(), probeFeeds.end(), m.feed) == 0) << m.feed;
                }
            }
            EXPECT_LT(j, moves.size()) << "the run went on after the measurement";
        }
        EXPECT_EQ(measurements, secondRun ? 2 : 1);
    }
}

// "Quitter" while the tool change lifts the tool (tool 1's section done, tool 2 asked for): the
// stop order reaches the controller within a second, the window never frozen as long, no tool
// is asked for, nothing is told (the operator's own stop), and the run ends unfinished with Z
// raised.
TEST_F(TwoToolSections, QuitDuringAToolChangeStopsTheMachineWithinASecond)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    // Tool 1's last move before the change; the controller then keeps what the change sends.
    emulator_.SetExecuteHook([this](const std::string& text, devices::FramedMachine&) {
        if (text == "R/G00Z65" && ++cuts_ == 1)
            pacing_ = false;
    });
    PaceTheMachine();
    const long stopsBefore = StopOrders();
    testing::QuitClick quit([this] { return !pacing_; },
                            [this] { return emulator_.MotionsQueued() > emulator_.MotionsExecuted(); },
                            [&] { return StopOrders() > stopsBefore; });
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    ASSERT_TRUE(OpenRun(2, [&] {
        quit.Pass();
        if (quit.Stopped())
            pacing_ = true;
    }));
    quit.Expect("pendant un changement d'outil");
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();   // the operator's own stop
    EXPECT_FALSE(Shown(boxes, "Veuillez")) << boxes.Report();
    EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    EXPECT_LE(emulator_.Position('Z'), 2.0 + 0.01);
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Finished());
    EXPECT_FALSE(CurrentRun().running);
}

// "Quitter" clicked as the controller says that one move of the change to tool 2 is over (the
// way to the change place, then each move of the way back), the moment the next move would
// start: nothing of the run moves down after the click, each step in turn, on each of the older
// families. The controller answers the first question after the held move (the Isel one's is,
// as a rule, the link test that goes before each move) once the click is in.
class TwoToolSectionsOnEachFamily : public TwoToolSections,
                                    public ::testing::WithParamInterface<testing::Family> {};

TEST_P(TwoToolSectionsOnEachFamily, QuitAsEachMoveOfAChangeEndsMovesNothingDown)
{
    const bool isel = GetParam() == testing::Family::Isel;
    if (isel)
        ASSERT_NO_FATAL_FAILURE(UseTheIselController());
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    std::atomic<int> heldAt{-1}, changeMoves{0};
    std::atomic<bool> armed{false}, reached{false}, clicked{false}, counting{false}, lastHeld{false};
    std::atomic<size_t> movesAtClick{0};
    // The first question after the held move, answered once the click is in.
    const auto holdUntilClicked = [&] {
        reached = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!clicked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Each move in the framed controller's millimetres (the Isel one counts 800 steps a
    // millimetre on the same axes): the change's own moves counted from the rise that ends
    // tool 1's section (Z up from the part) on, up to tool 2's first move of the program.
    const auto onMove = [&](const std::string& text, const Place& from, const Place& to) {
        {
            std::lock_guard<std::mutex> g(movesLock_);
            moves_.push_back({text, from.x, from.y, from.z, to.z});
        }
        bool held = false;
        if (counting && changeMoves++ == heldAt) {
            held = true;
            lastHeld = std::abs(to.x - 60) < 0.01 && std::abs(to.y - 240) < 0.01;
        }
        if (std::abs(to.z - 65) < 0.01 && from.z > 70)
            counting = true;
        if (held)
            armed = true;
    };
    if (isel) {
        isel_.SetExecuteHook([&](const std::string& line, devices::IselMachine& m) {
            const Place from{m.Pos('X') / 800.0, m.Pos('Y') / 800.0, m.Pos('Z') / 800.0};
            onMove(line, from, IselTarget(line, from));
        });
        // The Isel controller's first line after the held move that moves nothing (the link
        // test that goes before each move, as a rule), asked as it arrives.
        isel_.FaultNextAnswer([&](const std::string& line) {
            const bool move = line.rfind("@0M", 0) == 0 || line.rfind('m', 0) == 0;
            if (!move && armed.exchange(false))
                holdUntilClicked();
            return false;
        }, 0);
    } else {
        emulator_.SetExecuteHook([&](const std::string& sent, devices::FramedMachine& m) {
            if (sent.rfind("R/", 0) == 0 && sent.find_first_of("XYZ") != std::string::npos) {
                const Place from{m.Pos('X'), m.Pos('Y'), m.Pos('Z')};
                onMove(WithoutFeed(sent), from, FramedTarget(sent, from));
            } else if (armed.exchange(false)) {
                holdUntilClicked();
            }
        });
    }
    for (int step = 0;; ++step) {
        SCOPED_TRACE("move " + std::to_string(step) + " of the change");
        ASSERT_LT(step, 14) << "the change never ends";
        ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
        TakeMoves();
        heldAt = step;
        changeMoves = 0;
        armed = reached = clicked = counting = lastHeld = false;
        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([](const std::string& text, unsigned) {
            return text.rfind("Approche du capteur et mesure de l'outil ?", 0) == 0 ? ui::IDCANCEL : ui::IDOK;
        });
        boxes.OnDialog(IDD_DASHBOARD).Press(ui::IDOK);
        ASSERT_TRUE(OpenRun(2, [&] {
            if (reached && !clicked) {
                {
                    std::lock_guard<std::mutex> g(movesLock_);
                    movesAtClick = moves_.size();
                }
                testing::ClickRunQuit();
                clicked = true;
            }
        }));
        const std::vector<Move> moves = TakeMoves();
        if (!reached) {
            // What reached the controller, for the one who reads the failure.
            const std::vector<std::string> lines = isel ? isel_.ReceivedLines() : emulator_.AcceptedFrames();
            std::string last;
            for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i)
                last += lines[i] + " ";
            ADD_FAILURE() << boxes.Report() << moves.size() << " moves; the controller got: " << last;
        }
        ASSERT_TRUE(reached);
        ASSERT_TRUE(clicked);
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        // Both controllers' Z counts down into the part.
        for (size_t i = movesAtClick; i < moves.size(); ++i)
            EXPECT_LE(moves[i].toZ, moves[i].z + 0.01) << moves[i].text << " after the click";
        // Unloaded for the next step's load.
        auto* unload = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_STOP_RUN).Widget());
        ASSERT_NE(unload, nullptr);
        ASSERT_TRUE(unload->isEnabled());
        ui::testing::Script none;
        none.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        unload->click();
        // Tool 2's first move of the program held: the change is over.
        if (lastHeld)
            break;
    }
    // The hooks see this case's counters only while it lasts.
    if (isel) {
        isel_.SetExecuteHook({});
        isel_.FaultNextAnswer({}, 0);
    } else {
        emulator_.SetExecuteHook({});
    }
}

// "Quitter" clicked in a cut: the run is told to stop before the click brings anything up.
// Its wait message's window takes its time to come up, the longer the busier the computer, and
// the run must not start another move meanwhile.
TEST_F(TwoToolSections, QuitAsksTheStopBeforeItsWaitMessageComesUp)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    std::atomic<int> motions{0};
    std::atomic<bool> clicked{false};
    emulator_.SetExecuteHook([&](const std::string& sent, devices::FramedMachine&) {
        if (sent.rfind("R/", 0) == 0 && sent.find_first_of("XYZ") != std::string::npos)
            ++motions;
        // The stop order is taken once the click is over: the run cannot have ended (and
        // withdrawn its stop) before the window came up.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (sent == "BSS" && !clicked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The first window that comes up: whether the run was told to stop by then.
    struct FirstWindow : QObject {
        bool shown = false, stopAsked = false;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (!shown && e->type() == QEvent::Show && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) {
                shown = true;
                stopAsked = CurrentRun().endRequest;
            }
            return false;
        }
    } first;
    ui::testing::Script boxes;
    boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
    ASSERT_TRUE(OpenRun(2, [&] {
        // In tool 1's section of cuts.
        if (clicked || motions < 8)
            return;
        qApp->installEventFilter(&first);
        testing::ClickRunQuit();
        qApp->removeEventFilter(&first);
        clicked = true;
    }));
    emulator_.SetExecuteHook(nullptr);
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(first.shown) << "no wait message came up";
    EXPECT_TRUE(first.stopAsked);
    EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
}

// A run started by "Lancer l'usinage" parks the machine once, whatever ends it: "Quitter" in a
// cut or the run's own end; the main view that gets its window back sends no second parking
// after the run's own (Z raised first, as the run's is).
TEST_P(TwoToolSectionsOnEachFamily, ARunStartedFromTheMainViewParksOnceWhateverEndsIt)
{
    const bool isel = GetParam() == testing::Family::Isel;
    if (isel)
        ASSERT_NO_FATAL_FAILURE(UseTheIselController());
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    // Loaded once: a run that ended leaves its program loaded for the next.
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    enum class Ends { Quit, OwnEnd };
    struct Case {
        const char* name;
        Ends ends;
    };
    const Case cases[] = {
        {"« Quitter » pendant la coupe", Ends::Quit},
        {"fin du programme", Ends::OwnEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every move the controller starts, where from and where to (the framed controller's
        // millimetres); the cuts of tool 1's section counted as they start.
        std::mutex lock;
        PlacedMoves moves;
        std::atomic<int> cuts{0};
        RecordPlaces(isel, [&](const Place& from, const Place& to) {
            std::lock_guard<std::mutex> g(lock);
            moves.push_back({from, to});
            cuts += ToolOneCut(from, to);
        });
        size_t movesAtCut = 0;
        bool acted = false;
        ui::testing::Script boxes;
        boxes.OnDialog(IDD_RUN_WINDOW).Look([&](QWidget*) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!RunWindow().ScriptFinished(nullptr) && std::chrono::steady_clock::now() < end) {
                if (!acted && cuts >= 4) {
                    acted = true;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        movesAtCut = moves.size();
                    }
                    if (c.ends == Ends::Quit)
                        testing::ClickRunQuit();
                }
                ui::testing::ProcessEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // The homing question, the change of tool, the end (counted below).
        boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        QAbstractButton* run = testing::LiveButton(*app_, IDC_START_RUN);
        ASSERT_NE(run, nullptr);
        run->click();
        ASSERT_TRUE(acted) << boxes.Report();
        // Back on the main view, its controls given again: whatever it sends has gone out.
        ASSERT_TRUE(zephan_test_support::PumpUntil([&] { return app_->m_mainViewIdle; }));
        StopRecordingPlaces(isel);
        EXPECT_EQ(Shown(boxes, "Usinage terminé"), c.ends == Ends::OwnEnd) << boxes.Report();
        // The parking: the moves after the last one down in the part that go to where the
        // machine rests at the end, Z raised (a second parking would go there again from there;
        // a change of tool before goes there too).
        ASSERT_FALSE(moves.empty());
        const Place parked = moves.back().second;
        size_t from = movesAtCut;
        for (size_t i = movesAtCut; i < moves.size(); ++i)
            if (moves[i].second.z > 10)
                from = i + 1;
        std::string after;
        EXPECT_EQ(CountParkings(moves, from, &after), 1) << after;
        EXPECT_LE(parked.z, 2.0 + 0.01) << after;   // Z at its parking height
        EXPECT_FALSE(CurrentRun().running);
    }
}

INSTANTIATE_TEST_SUITE_P(OlderFamilies, TwoToolSectionsOnEachFamily,
                         ::testing::Values(testing::Family::Framed, testing::Family::Isel),
                         [](const ::testing::TestParamInfo<testing::Family>& info) {
                             return std::string(info.param == testing::Family::Isel ? "Isel" : "Framed");
                         });

// Rastor closed by its close box on each older family, during a cut and with the run suspended
// at its pause: the operator's stop, told once and never as a fault, nothing asked, and the
// machine parked once.
class ClosingOnEachFamily : public TwoToolSections,
                            public ::testing::WithParamInterface<std::tuple<testing::Family, bool>> {};

TEST_P(ClosingOnEachFamily, IsTheOperatorsStopToldOnceParkedOnce)
{
    const auto& [family, suspended] = GetParam();
    const bool isel = family == testing::Family::Isel;
    if (isel)
        ASSERT_NO_FATAL_FAILURE(UseTheIselController());
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    // Every move the controller starts, where from and where to (the framed controller's
    // millimetres); the cuts of tool 1's section counted as they start.
    std::mutex lock;
    PlacedMoves moves;
    std::atomic<int> cuts{0};
    RecordPlaces(isel, [&](const Place& from, const Place& to) {
        std::lock_guard<std::mutex> g(lock);
        moves.push_back({from, to});
        cuts += ToolOneCut(from, to);
    });
    const auto movesSoFar = [&] {
        std::lock_guard<std::mutex> g(lock);
        return moves.size();
    };
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question of the run's start
    // Whatever else would come is declined and counted below.
    boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDCANCEL; });
    size_t movesAtClose = 0;
    bool acted = false;
    // The main view stands aside while the window is open, as long as it is there.
    ASSERT_TRUE(OpenAndWait(2, 60, [&] {
        if (acted || cuts < 4)
            return;
        acted = true;
        movesAtClose = movesSoFar();
        if (suspended)
            EXPECT_TRUE(testing::ClickRunButton(IDC_RUN_SUSPEND));
        else
            app_->GetMainFrame()->Widget()->close();
    }));
    ASSERT_TRUE(acted) << boxes.Report();
    if (suspended) {
        ASSERT_NE(RunWindow().Machining(), nullptr);
        ASSERT_TRUE(RunWindow().Machining()->Paused()) << boxes.Report();
        movesAtClose = movesSoFar();
        ASSERT_GE(testing::CloseRastor(*app_, testing::kExitCases[1], [] {}, [] {}), 0.0) << "the program did not end";
    }
    ui::testing::ProcessEvents();
    StopRecordingPlaces(isel);
    std::vector<std::string> told;
    for (size_t i = 1; i < boxes.Messages().size(); ++i)
        told.push_back(boxes.Messages()[i].text);
    EXPECT_EQ(told, std::vector<std::string>{"L'usinage est interrompu : arrêt demandé par l'opérateur."})
        << boxes.Report();
    // The parking: the moves after the close that go to where the machine rests at the end,
    // Z raised (a second parking would go there again from there).
    ASSERT_FALSE(moves.empty());
    const Place parked = moves.back().second;
    std::string after;
    EXPECT_EQ(CountParkings(moves, movesAtClose, &after), 1) << after;
    EXPECT_LE(parked.z, 2.0 + 0.01) << after;   // Z at its parking height
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Finished());
}

INSTANTIATE_TEST_SUITE_P(OlderFamilies, ClosingOnEachFamily,
                         ::testing::Combine(::testing::Values(testing::Family::Framed, testing::Family::Isel),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == testing::Family::Isel ? "Isel" : "Framed") +
                                    (std::get<1>(info.param) ? "Suspendu" : "PendantLaCoupe");
                         });

// Rastor closed by its close box while the run window that "Lancer l'usinage" opened is up, on
// each older family, during a cut and with the run paused in the window: the run's own stop goes
// out, the machine comes to rest, the window closes and the program ends; the main view's command
// that opened the window goes on with nothing of the closed view.
class ClosingOverTheRunWindow : public TwoToolSections,
                                public ::testing::WithParamInterface<std::tuple<testing::Family, bool>> {};

TEST_P(ClosingOverTheRunWindow, StopsTheMachineAndEndsTheProgram)
{
    const auto& [family, paused] = GetParam();
    const bool isel = family == testing::Family::Isel;
    if (isel)
        ASSERT_NO_FATAL_FAILURE(UseTheIselController());
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    std::atomic<int> cuts{0}, framedStops{0};
    RecordPlaces(
        isel, [&](const Place& from, const Place& to) { cuts += ToolOneCut(from, to); },
        [&](const std::string& sent) { framedStops += sent == "BSS"; });
    const auto stops = [&] { return isel ? isel_.Machine().stopBytes : framedStops.load(); };
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question of the run's start
    boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDCANCEL; });
    // The run window is up until it ends itself: opened once, and with the run suspended in it,
    // opened again from the main view on the suspended run.
    const auto windowUp = [](QWidget*) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!RunWindow().ScriptFinished(nullptr) && std::chrono::steady_clock::now() < end)
            testing::Pump(5);
    };
    int stopsAtClose = -1;
    bool suspendAsked = false, reopened = false, closeAsked = false, stillRunning = false;
    const auto closeRastor = [&] {
        closeAsked = true;
        stopsAtClose = stops();
        app_->GetMainFrame()->Widget()->close();
    };
    boxes.OnDialog(IDD_RUN_WINDOW).Look(windowUp);
    if (paused)
        // The window opened again on the suspended run: closed while the run is still suspended
        // in it, before the window's own start takes it up (a timer's look could come too late
        // on a loaded machine, the run then going on to the next tool).
        boxes.OnDialog(IDD_RUN_WINDOW).Look([&](QWidget* window) {
            if (reopened && !closeAsked && RunWindow().Machining() != nullptr && RunWindow().Machining()->Paused())
                closeRastor();
            windowUp(window);
        });
    const auto windowOpen = [] { return RunWindow().Widget() != nullptr && !RunWindow().ScriptFinished(nullptr); };
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (closeAsked || cuts < 4)
            return;
        if (paused && !suspendAsked) {
            if (windowOpen()) {
                suspendAsked = true;
                EXPECT_TRUE(testing::ClickRunButton(IDC_RUN_SUSPEND));
            }
            return;
        }
        if (paused && !reopened) {
            // Back in the main view with the run suspended: "Lancer l'usinage" takes it up again.
            if (!windowOpen() && app_->m_mainViewIdle && Loaded().running) {
                reopened = true;
                QTimer::singleShot(0, qApp, [&] { ClickStartRun(); });
            }
            return;
        }
        if (paused || !windowOpen())
            return;
        closeRastor();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        stillRunning = true;
        QCoreApplication::exit(1);
    });
    closer.start();
    QTimer::singleShot(0, qApp, [&] { ClickStartRun(); });
    guard.start(60000);
    QCoreApplication::exec();
    guard.stop();
    closer.stop();
    if (!stillRunning)
        app_->ExitInstance();
    StopRecordingPlaces(isel);
    ASSERT_FALSE(stillRunning) << "the program did not end; " << boxes.Report();
    ASSERT_TRUE(closeAsked) << boxes.Report();
    EXPECT_EQ(reopened, paused);
    EXPECT_GT(stops(), stopsAtClose) << "no stop reached the controller";
    EXPECT_TRUE(isel ? isel_.AtRest() : emulator_.MotionsQueued() == emulator_.MotionsExecuted());
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Finished());
    EXPECT_TRUE(RunWindow().ScriptFinished(nullptr));
}

INSTANTIATE_TEST_SUITE_P(OlderFamilies, ClosingOverTheRunWindow,
                         ::testing::Combine(::testing::Values(testing::Family::Framed, testing::Family::Isel),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == testing::Family::Isel ? "Isel" : "Framed") +
                                    (std::get<1>(info.param) ? "EnPause" : "PendantLaCoupe");
                         });

// "Quitter" and Rastor's close box together: the close lands while the stop that "Quitter"
// asked goes out to the controller, in a move of the tool change (the change's thread stops the
// machine) and in the way back to the machining position after it (the run's thread does). The
// stop runs to its end: the operator's stop, told once and never as a fault, Z raised.
struct QuitAndCloseMoment {
    const char* name;
    // The first motion the run sends at that moment: "Quitter" is clicked as it starts.
    bool wayBack;
};
void PrintTo(const QuitAndCloseMoment& moment, std::ostream* os) { *os << moment.name; }

class QuitAndCloseTogether : public TwoToolSections, public ::testing::WithParamInterface<QuitAndCloseMoment> {};

TEST_P(QuitAndCloseTogether, IsTheOperatorsStopToldOnce)
{
    const QuitAndCloseMoment& moment = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    std::atomic<bool> sectionDone{false}, resumed{false}, quitDue{false}, quitClicked{false};
    std::atomic<bool> stopOut{false}, closing{false}, closeAsked{false};
    // Each wait of the controller's thread below lasts until the window's thread has acted, well
    // within the acknowledgement the run waits for.
    const auto holdUntil = [](const std::atomic<bool>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    emulator_.SetExecuteHook([&](const std::string& sent, devices::FramedMachine&) {
        if (sent == "BSS" && quitClicked && !stopOut.exchange(true)) {
            holdUntil(closeAsked);
            return;
        }
        if (sent.rfind("R/", 0) != 0 || sent.find_first_of("XYZ") == std::string::npos || quitDue)
            return;
        // Tool 1's section ends with the rise to Z 65; the change's own moves follow.
        const bool due = moment.wayBack ? resumed.load() : sectionDone.load();
        if (sent == "R/G00Z65")
            sectionDone = true;
        if (due) {
            quitDue = true;
            holdUntil(quitClicked);
        }
    });
    ui::testing::Script boxes;
    boxes.OnAnyMessageBox([&](const std::string& text, unsigned) {
        if (text.rfind("Reprise d'usinage", 0) == 0)
            resumed = true;
        return text.rfind("Approche du capteur et mesure de l'outil ?", 0) == 0 ? ui::IDCANCEL : ui::IDOK;
    });
    boxes.OnDialog(IDD_DASHBOARD).Press(ui::IDOK);
    OpenAndWait(2, 60, [&] {
        if (quitDue && !quitClicked) {
            testing::ClickRunQuit();
            quitClicked = true;
        }
        // Said as soon as the close has asked its stop: the first events it lets through.
        if (stopOut && !closing.exchange(true)) {
            QTimer::singleShot(0, qApp, [&] { closeAsked = true; });
            app_->GetMainFrame()->Widget()->close();
        }
    });
    ui::testing::ProcessEvents();
    emulator_.SetExecuteHook({});
    ASSERT_TRUE(quitClicked) << boxes.Report();
    ASSERT_TRUE(stopOut) << boxes.Report();
    ASSERT_TRUE(closing) << boxes.Report();
    EXPECT_FALSE(Shown(boxes, "Erreur")) << boxes.Report();
    std::vector<std::string> told;
    for (const auto& box : boxes.Messages())
        if (box.text.rfind("L'usinage est interrompu", 0) == 0)
            told.push_back(box.text);
    EXPECT_EQ(told, std::vector<std::string>{"L'usinage est interrompu : arrêt demandé par l'opérateur."})
        << boxes.Report();
    EXPECT_LE(emulator_.Position('Z'), 2.0 + 0.01);
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Finished());
}

INSTANTIATE_TEST_SUITE_P(OlderFamilies, QuitAndCloseTogether,
                         ::testing::Values(QuitAndCloseMoment{"PendantLeChangement", false},
                                           QuitAndCloseMoment{"PendantLeRetour", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// "Suspendre" clicked while the second tool cuts a non-stop section: the run goes on to the
// section's end, then stops there with the controller's position kept; opened again, the run
// goes on from that point with its own state: tool 2 is in the spindle at 18000 rev/min, so the
// operator is asked for tool 1 and its speed, and the program ends.
TEST_F(TwoToolSections, SuspendInASectionStopsAtItsEndAndTheNextOpeningFinishes)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    const int sectionStart = SectionStarts()[1];
    const int sectionEnd = sectionStart + 10;
    const std::string firstCut = AtBlock(sectionStart + 1).text;
    std::atomic<bool> inSection{false}, clicked{false};
    RecordMoves([&](const std::string& text) {
        if (text != firstCut)
            return;
        inSection = true;
        // The controller holds the cut (less than its acknowledgement wait) until the click is
        // in, so that it lands inside the section however fast the moves go.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!clicked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    ChangeToolByHand(boxes, 2, 18000);
    ASSERT_TRUE(OpenRun(2, [&] {
        if (inSection && !clicked) {
            RunWindow().DoCommand(IDC_RUN_SUSPEND);
            clicked = true;
        }
    }));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_TRUE(clicked);
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_FALSE(RunWindow().Machining()->Finished());   // suspended, not over

    // Every move of the program up to the section's end, nothing of it after, and the pause
    // lifting the tool last.
    const std::vector<Move> first = TakeMoves();
    EXPECT_EQ(Texts(first, 0, 3), (std::vector<std::string>{"R/G74Z", "R/G74X", "R/G74Y"}));
    EXPECT_EQ(ProgramMovesOf(first), ProgramTexts(0, sectionEnd));
    ExpectOwnXyMovesWithZUp(first);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[first.size() - 2].text, AtBlock(sectionEnd).text);
    EXPECT_EQ(first.back().text, "R/G00Z2");

    // Where the controller stood when the pause was taken, in the program's coordinates: the
    // section's last point, which is where the emulated axes were.
    const float* paused = CurrentRun().pausePosition;
    const Move& atPause = first.back();
    EXPECT_NEAR(paused[0], atPause.x, 0.01);
    EXPECT_NEAR(paused[1], 250.0 - atPause.y, 0.01);
    EXPECT_NEAR(paused[2], 70.0 - atPause.z, 0.01);
    EXPECT_NEAR(paused[0], AtBlock(sectionEnd).x, 0.01);
    EXPECT_NEAR(paused[1], AtBlock(sectionEnd).y, 0.01);
    EXPECT_NEAR(paused[2], AtBlock(sectionEnd).z, 0.01);
    EXPECT_NEAR(emulator_.Position('X'), atPause.x, 0.01);
    EXPECT_NEAR(emulator_.Position('Y'), atPause.y, 0.01);
    // The resume point is the section's start, with the point the machine stood on.
    const ResumePoint kept = ReadResumePoint();
    EXPECT_EQ(kept.block, sectionStart) << ResumeFile();
    EXPECT_NEAR(kept.x, AtBlock(sectionStart).x, 1e-4);
    EXPECT_NEAR(kept.y, AtBlock(sectionStart).y, 1e-4);
    EXPECT_NEAR(kept.z, AtBlock(sectionStart).z, 1e-4);

    // Opened again: the tool goes back down over the paused point before anything else, then
    // every remaining move of the program runs, tool 1 changed by hand on the way.
    ui::testing::Script again;
    ChangeToolByHand(again, 1, 12000);
    again.OnMessageBox();   // the end of the run
    ASSERT_TRUE(OpenRun(2));
    EXPECT_TRUE(again.Done()) << again.Report();
    ASSERT_EQ(again.Messages().size(), kHandChangeMessages + 1);
    EXPECT_EQ(again.Messages().back().text.rfind("Usinage terminé", 0), 0u) << again.Messages().back().text;
    EXPECT_EQ(paused[0], 0.0f);   // cleared by the resume
    const std::vector<Move> second = TakeMoves();
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(Texts(second, 0, 2), (std::vector<std::string>{"R/G00Z2", "R/G01Z" + std::to_string(70 - int(AtBlock(sectionEnd).z))}));
    EXPECT_NEAR(second[1].x, atPause.x, 0.01);
    EXPECT_NEAR(second[1].y, atPause.y, 0.01);
    EXPECT_EQ(ProgramMovesOf(second, 2), ProgramTexts(sectionEnd));
    ExpectOwnXyMovesWithZUp(second);
    EXPECT_EQ(ResumeFile(), "0");
    EXPECT_FALSE(CurrentRun().running);
}

// The line hangs up while the second tool cuts a non-stop section: the run fails, never
// finished, the machine needs homing and the resume point is the section's start. Rastor
// started again resumes there ("Reprise dernier bloc"): homing, Z up before the approach, the
// tool down over the point, then exactly the program's moves after the resume block.
TEST_F(TwoToolSections, HangUpInASectionThenResumeFromItsStart)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    const int sectionStart = SectionStarts()[1];
    const std::string cutInSection = AtBlock(sectionStart + 5).text;
    std::atomic<bool> cutting{false};
    RecordMoves([&](const std::string& text) {
        if (text == cutInSection)
            cutting = true;
    });
    {
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        ChangeToolByHand(boxes, 2, 18000);
        boxes.OnMessageBox();   // the line's error
        boxes.OnMessageBox();   // the run's error ends the program
        bool hungUp = false;
        ASSERT_TRUE(OpenRun(2, [&] {
            if (cutting && !hungUp) {
                emulator_.HangUp();
                hungUp = true;
            }
        }));
        ASSERT_TRUE(hungUp);
        // After the run the main view's machine watch may report the dead line too: only the
        // run's own boxes are checked, and none says the machining is over.
        const auto& shown = boxes.Messages();
        ASSERT_GE(shown.size(), kHandChangeMessages + 3) << boxes.Report();
        ExpectLineErrorEndsTheProgram(shown, kHandChangeMessages + 1);
        EXPECT_FALSE(Shown(shown, "Usinage terminé"));
        EXPECT_FALSE(CurrentRun().running);
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        EXPECT_NE(control::pilot::Nc().axes[2].NotHomed, 0);
    }
    const ResumePoint kept = ReadResumePoint();
    ASSERT_EQ(kept.block, sectionStart) << ResumeFile();
    EXPECT_NEAR(kept.x, AtBlock(sectionStart).x, 1e-4);
    EXPECT_NEAR(kept.y, AtBlock(sectionStart).y, 1e-4);
    EXPECT_NEAR(kept.z, AtBlock(sectionStart).z, 1e-4);

    ASSERT_NO_FATAL_FAILURE(RestartRastor());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    TakeMoves();
    ui::testing::Script boxes;
    boxes.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : " + std::to_string(sectionStart));
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    // Tool 1 was loaded: tool 2 and its speed are asked for at the resume point, tool 1 and its
    // speed again later.
    ChangeToolByHand(boxes, 2, 18000);
    ChangeToolByHand(boxes, 1, 12000);
    boxes.OnMessageBox();                    // the end of the run
    ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
    ASSERT_TRUE(OpenRun(2));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2 * kHandChangeMessages + 3);
    EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Messages().back().text;

    const std::vector<Move> moves = TakeMoves();
    ASSERT_GE(moves.size(), 3u);
    EXPECT_EQ(Texts(moves, 0, 3), (std::vector<std::string>{"R/G74Z", "R/G74X", "R/G74Y"}));
    ExpectOwnXyMovesWithZUp(moves);
    // After the tool change at the resume point: the tool over the point with Z at its parking
    // height, 1 mm above it yet never under the part's face (the stock top), down at the feed,
    // then the section's cuts as written.
    const Expected& at = AtBlock(sectionStart);
    std::vector<std::string> expected = {
        "R/G00X" + std::to_string(int(at.x)) + "Y" + std::to_string(250 - int(at.y)),
        "R/G00Z" + std::to_string(70 - std::max(int(at.z) + 1, 0)),
        "R/G01Z" + std::to_string(70 - int(at.z)),
    };
    for (const std::string& t : ProgramTexts(sectionStart, sectionStart + 10))
        expected.push_back(t);
    const auto approach = std::find_if(moves.begin() + 3, moves.end(), [&](const Move& m) { return m.text == expected[0]; });
    ASSERT_NE(approach, moves.end()) << ::testing::PrintToString(Texts(moves));
    const size_t from = size_t(approach - moves.begin());
    EXPECT_TRUE(ProgramMovesOf(moves, 0, from).empty());   // nothing of the program before it
    EXPECT_EQ(Texts(moves, from, from + expected.size()), expected);
    // Exactly the program's moves after the resume block, to its last point.
    EXPECT_EQ(ProgramMovesOf(moves, from + 3), ProgramTexts(sectionStart));
    const Expected& last = ExpectedMoves().back();
    const auto lastMove = std::find_if(moves.rbegin(), moves.rend(), [&](const Move& m) { return m.text == last.text; });
    ASSERT_NE(lastMove, moves.rend());
    ASSERT_NE(lastMove, moves.rbegin());
    const Move& after = *(lastMove - 1);   // where the parking starts from
    EXPECT_NEAR(after.x, last.x, 0.01);
    EXPECT_NEAR(after.y, 250.0 - last.y, 0.01);
    EXPECT_NEAR(after.z, 70.0 - last.z, 0.01);
    EXPECT_EQ(ResumeFile(), "0");
}

// "Quitter" while tool 1 cuts its section, during the change to tool 2, or while tool 2 cuts:
// "Reprise dernier bloc" in the same Rastor starts from the section the stop was in (the change
// belongs to tool 1's), Z raised, over the point and down, then exactly the program's moves
// after it; the operator is asked for a tool only where the spindle holds another one.
TEST_F(TwoToolSections, ResumeAfterQuitStartsFromTheSectionWithTheRightTool)
{
    enum class At { FirstSection, ToolChange, SecondSection };
    struct Case {
        const char* name;
        At at;
        int section;   // the resume point's section
    };
    const Case cases[] = {
        {"stopped while tool 1 cuts", At::FirstSection, 0},
        {"stopped during the change to tool 2", At::ToolChange, 0},
        {"stopped while tool 2 cuts", At::SecondSection, 1},
    };
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    const std::string firstSectionEnd = "R/G00Z65";   // tool 1's section done, Z up
    std::atomic<bool> reached{false}, clicked{false}, firstDone{false};
    std::function<bool(const std::string&)> held;
    const std::vector<std::string> programTexts = ProgramTexts(0);
    RecordMoves([&](const std::string& text) {
        if (text == firstSectionEnd)
            firstDone = true;
        if (!held || reached || !held(text))
            return;
        reached = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!clicked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sectionStart = SectionStarts()[size_t(c.section)];
        switch (c.at) {
        case At::FirstSection:
            held = [t = AtBlock(SectionStarts()[0] + 5).text](const std::string& text) { return text == t; };
            break;
        case At::ToolChange:
            // The change's own moves, once tool 1's section is done.
            held = [&, programTexts](const std::string& text) {
                return firstDone && std::find(programTexts.begin(), programTexts.end(), text) == programTexts.end();
            };
            break;
        case At::SecondSection:
            held = [t = AtBlock(SectionStarts()[1] + 5).text](const std::string& text) { return text == t; };
            break;
        }
        reached = clicked = firstDone = false;
        {
            ui::testing::Script boxes;
            testing::AnswerTheHomingQuestionIfDue(boxes);
            if (c.at == At::SecondSection)
                ChangeToolByHand(boxes, 2, 18000);
            ASSERT_TRUE(OpenRun(2, [&] {
                if (reached && !clicked) {
                    testing::ClickRunQuit();
                    clicked = true;
                }
            }));
            ASSERT_TRUE(clicked);
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();   // the operator's own stop
            EXPECT_FALSE(Shown(boxes, "Veuillez placer")) << boxes.Report();
            EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        }
        held = nullptr;
        ASSERT_EQ(ReadResumePoint().block, sectionStart) << ResumeFile();
        {
            ui::testing::Script resume;
            resume.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : " + std::to_string(sectionStart));
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
            EXPECT_TRUE(resume.Done()) << resume.Report();
        }
        TakeMoves();
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        if (c.section == 0)
            ChangeToolByHand(boxes, 2, 18000);
        ChangeToolByHand(boxes, 1, 12000);
        boxes.OnMessageBox();   // the end of the run
        ASSERT_TRUE(OpenRun(2));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Messages().back().text;
        const std::vector<Move> moves = TakeMoves();
        ExpectOwnXyMovesWithZUp(moves);
        const Expected& at = AtBlock(sectionStart);
        const std::string over = "R/G00X" + std::to_string(int(at.x)) + "Y" + std::to_string(250 - int(at.y));
        const auto approach = std::find_if(moves.begin(), moves.end(), [&](const Move& m) { return m.text == over; });
        ASSERT_NE(approach, moves.end()) << ::testing::PrintToString(Texts(moves));
        const size_t from = size_t(approach - moves.begin());
        EXPECT_TRUE(ProgramMovesOf(moves, 0, from).empty());
        EXPECT_EQ(ProgramMovesOf(moves, from + 3), ProgramTexts(sectionStart));
        EXPECT_EQ(ResumeFile(), "0");
    }
}

// A change stopped by "Quitter" before the operator had the new tool in the spindle does not
// count: the machine still holds the tool before it. Stopped in tool 2's section, the program
// loaded again with tool 1 put in, and resumed from that section: the change to tool 2 at the
// resume point is stopped while the machine goes to the change place. Resumed once more, the
// operator is asked for tool 2 before its section is cut, never left to cut it with tool 1.
TEST_F(TwoToolSections, StoppedChangeThenResumeAsksForTheTool)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    const int sectionStart = SectionStarts()[1];
    // The controller holds the move `held` (less than its acknowledgement wait) until the click
    // is in, so that the stop lands there however fast the moves go.
    std::atomic<bool> reached{false}, clicked{false};
    std::function<bool(const std::string&)> held;
    RecordMoves([&](const std::string& text) {
        if (!held || !held(text))
            return;
        reached = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!clicked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto runUntilQuit = [&](ui::testing::Script& boxes) {
        reached = clicked = false;
        ASSERT_TRUE(OpenRun(2, [&] {
            if (reached && !clicked) {
                testing::ClickRunQuit();
                clicked = true;
            }
        }));
        ASSERT_TRUE(clicked);
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    };
    {
        // Stopped while tool 2 cuts its section.
        const std::string cut = AtBlock(sectionStart + 5).text;
        held = [cut](const std::string& text) { return text == cut; };
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        ChangeToolByHand(boxes, 2, 18000);
        runUntilQuit(boxes);
        ASSERT_EQ(ReadResumePoint().block, sectionStart) << ResumeFile();
    }
    // Unloaded ("Arrêt") and loaded again: tool 1 is put in, as the load asks.
    {
        auto* unload = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_STOP_RUN).Widget());
        ASSERT_NE(unload, nullptr);
        ASSERT_TRUE(unload->isEnabled());
        ui::testing::Script none;
        unload->click();
        EXPECT_TRUE(none.Messages().empty()) << none.Report();
    }
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    const auto resumeCommand = [&] {
        ui::testing::Script resume;
        resume.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : " + std::to_string(sectionStart));
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
        EXPECT_TRUE(resume.Done()) << resume.Report();
    };
    {
        // The change to tool 2 at the resume point, stopped on the way to the change place:
        // the walk to the resume point moves nothing, so the first move once it is there is
        // the change's.
        ASSERT_NO_FATAL_FAILURE(resumeCommand());
        TakeMoves();
        held = [sectionStart](const std::string& text) {
            return text.rfind("R/G74", 0) != 0 && CurrentRun().blockCount >= sectionStart;
        };
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        runUntilQuit(boxes);
        EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();   // the operator's own stop
        EXPECT_FALSE(Shown(boxes, "Veuillez")) << boxes.Report();
        EXPECT_TRUE(ProgramMovesOf(TakeMoves()).empty());
    }
    held = nullptr;
    ASSERT_NO_FATAL_FAILURE(resumeCommand());
    ui::testing::Script boxes;
    testing::AnswerTheHomingQuestionIfDue(boxes);
    ChangeToolByHand(boxes, 2, 18000);   // tool 1 is in the spindle: tool 2 is asked for
    ChangeToolByHand(boxes, 1, 12000);
    boxes.OnMessageBox();                // the end of the run
    ASSERT_TRUE(OpenRun(2));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Messages().back().text;
    // Over the resume point, down to it, then exactly the program's moves after it.
    const std::vector<Move> moves = TakeMoves();
    const Expected& at = AtBlock(sectionStart);
    const std::string over = "R/G00X" + std::to_string(int(at.x)) + "Y" + std::to_string(250 - int(at.y));
    const auto approach = std::find_if(moves.begin(), moves.end(), [&](const Move& m) { return m.text == over; });
    ASSERT_NE(approach, moves.end()) << ::testing::PrintToString(Texts(moves));
    const size_t from = size_t(approach - moves.begin());
    EXPECT_TRUE(ProgramMovesOf(moves, 0, from).empty());
    EXPECT_EQ(ProgramMovesOf(moves, from + 3), ProgramTexts(sectionStart));
}

// The automatic cycle (inputs 30 "Marche" and 31 "Arrêt", a normally closed button) waits for
// its start input before the first execution and between two. "Quitter" during either wait ends
// the run with its window: the start input pressed afterwards moves nothing.
TEST_F(ShippedEmulator, QuitWhileTheCycleWaitsEndsTheRun)
{
    StartRastor();
    PartOriginZ(20);
    Load(Program());
    {
        ui::testing::Script modes;
        modes.OnDialog(IDD_MACHINING_MODES)
            .Check(1364)          // "Cycle automatique avec entrées "Marche" et "Arrêt""
            .Set(1365, "30")      // "Marche :"
            .Set(1459, "31")      // "Arrêt :"
            .Press(ui::IDOK);
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_MACHINING_MODES));
        ASSERT_TRUE(modes.Done()) << modes.Report();
    }
    emulator_.SetInput(31, true);
    const std::string lastMove = "R/G00Z65";
    std::atomic<int> lastMoves{0};
    // The start button is let go as the program's first move runs.
    emulator_.SetExecuteHook([&](const std::string& text, devices::FramedMachine& m) {
        if (text.rfind("R/", 0) != 0 || text.find_first_of("XYZ") == std::string::npos)
            return;
        m.inputs[30] = false;
        {
            std::lock_guard<std::mutex> g(movesLock_);
            moves_.push_back({text, m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
        }
        if (WithoutFeed(text) == lastMove)
            ++lastMoves;
    });
    const auto waiting = [] {
        const CPatientez* w = CurrentWaitWindow();
        return w != nullptr && w->Text() == LoadStringById(598);
    };
    const auto moveCount = [this] {
        std::lock_guard<std::mutex> g(movesLock_);
        return moves_.size();
    };
    const struct {
        const char* name;
        bool betweenExecutions;
    } cases[] = {{"before the first execution", false}, {"between two executions", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The automatic cycle homes without asking: no box at all.
        ui::testing::Script boxes;
        if (c.betweenExecutions)
            emulator_.SetInput(30, true);
        lastMoves = 0;
        bool clicked = false;
        ASSERT_TRUE(OpenAndWait(3, 60, [&] {
            if (clicked || !waiting() || (c.betweenExecutions && lastMoves == 0))
                return;
            testing::ClickRunQuit();
            clicked = true;
        }));
        ASSERT_TRUE(clicked);
        EXPECT_EQ(lastMoves, c.betweenExecutions ? 1 : 0);
        testing::ExpectTheCycleEndedForGood(boxes, [&] { return moveCount(); },
                                            [&](bool on) { emulator_.SetInput(30, on); });
    }
}

// However Rastor is closed ("Quitter", the window's close box, "Quitter" of the menu), the
// controller is sent the stop and the spindle-off before its line is closed. A controller that
// has gone silent still reads them; a line that has gone dead takes nothing. Either way the
// program ends within moments; a stop the controller did not confirm is told to the operator
// before it ends (once: nothing is left for the next start).
TEST_F(ShippedEmulator, ExitStopsTheControllerSwitchesTheSpindleOffAndClosesTheLine)
{
    using testing::ExitLine;
    for (const testing::ExitCase& c : testing::kExitCases) {
        SCOPED_TRACE(c.name);
        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        // A fresh line to the controller for each case.
        emulator_.Stop();
        ASSERT_TRUE(emulator_.Start());
        testing::LeadTheLinesTo(emulator_.DevicePath());
        control::pilot::ResetControllerLibraryState();
        StartRastor();
        // The spindle left running, as a line fault may leave it.
        emulator_.EditMachine([](devices::FramedMachine& m) { m.spindle = 1; });
        emulator_.ClearLogs();
        const double seconds = testing::CloseRastor(
            *app_, c, [this] { emulator_.SetStalled(true); }, [this] { emulator_.HangUp(); });
        ASSERT_GE(seconds, 0.0) << "the program did not end";
        // Half a second on a silent controller; its ordinary reply limits would hold the exit
        // for more than three. Measured on the test's clock, the exit also holds the program's
        // own closing (its windows, its settings written to a disk other work keeps busy): the
        // bound there is twice one exchange under the ordinary limits. The stop and the
        // spindle-off are timed on the emulator's clock below.
        const control::pilot::FrameTimings ordinary;
        EXPECT_LT(seconds, 2 * (ordinary.ackWait + ordinary.replyWait + 2 * ordinary.checkByteWait));
        const auto framed = [](const std::string& text) { return "\x02" + text + "\x03"; };
        if (c.line == ExitLine::Answers) {
            EXPECT_TRUE(kirvtest::Eventually([&] {
                const auto frames = emulator_.AcceptedFrames();
                const auto stop = std::find(frames.begin(), frames.end(), "BSS");
                return stop != frames.end() && std::find(stop, frames.end(), "R/M05") != frames.end();
            }));
            EXPECT_TRUE(kirvtest::Eventually([&] { return emulator_.Machine().spindle == 0; }));
        } else if (c.line == ExitLine::Silent) {
            EXPECT_TRUE(kirvtest::Eventually([&] {
                const std::string in = emulator_.ReceivedBytes();
                const size_t stop = in.find(framed("BSS"));
                return stop != std::string::npos && in.find(framed("R/M05"), stop) != std::string::npos;
            }));
            // The spindle-off follows the stop sooner than the ordinary limits would have
            // waited for the silent controller's acknowledgement of the stop.
            const auto read = emulator_.FramesRead();
            const auto stop = std::find_if(read.begin(), read.end(), [](const auto& f) { return f.text == "BSS"; });
            const auto off = std::find_if(stop, read.end(), [](const auto& f) { return f.text == "R/M05"; });
            ASSERT_TRUE(off != read.end());
            EXPECT_LT(std::chrono::duration<double>(off->at - stop->at).count(), ordinary.ackWait);
        }
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            EXPECT_FALSE(control::pilot::WincomIsOpen());
            EXPECT_EQ(control::pilot::Nc().PortOpen, 0);
        }
        EXPECT_EQ(Shown(boxes, kStopNotConfirmed), c.line != ExitLine::Answers) << boxes.Report();
        EXPECT_EQ(profile_.GetString("Settings", "ArretSortieNonConfirme", ""), "");
        RunWindow().DestroyWindow();
        app_.reset();
        CloseWaitWindow();
        emulator_.SetStalled(false);
    }
}

// Rastor closed while the controller refuses the stop at the exit: the operator is told, before
// the program ends, that the stop was not confirmed and the machine may still move; told once.
TEST_F(ShippedEmulator, ExitTellsAStopTheControllerRefused)
{
    StartRastor();
    ui::testing::Script boxes;
    boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
    const testing::ExitCase c{"Quitter, arrêt refusé", testing::ExitLine::Silent, testing::ExitClose::QuitButton};
    const double seconds = testing::CloseRastor(*app_, c, [this] { emulator_.RefuseNextFrames(1000); }, [] {});
    ASSERT_GE(seconds, 0.0) << "the program did not end";
    EXPECT_TRUE(Shown(boxes, kStopNotConfirmed)) << boxes.Report();
    EXPECT_EQ(profile_.GetString("Settings", "ArretSortieNonConfirme", ""), "");
    RunWindow().DestroyWindow();
    app_.reset();
    CloseWaitWindow();
}


// ---- Stops during the run's own machine work: each reaches the controller at once, while the
// window answers, and is told once in French ----

// "Quitter" while the homing of the run's readiness check works (the machine not homed when
// the run starts): the window answers, the stop order reaches the controller within a second,
// the machine is left needing a homing, and nothing is told (the operator's own stop).
TEST_F(ShippedEmulator, QuitDuringTheReadinessHomingStopsTheMachineWithinASecond)
{
    StartRastor();
    PartOriginZ(20);
    Load(Program());
    app_->MainView()->m_busy = true;
    // The homing's first axis goes home, the next one then waits at the controller.
    emulator_.SetExecuteHook([this](const std::string& text, devices::FramedMachine&) {
        if (text.rfind("R/G74", 0) == 0)
            pacing_ = false;
    });
    PaceTheMachine();
    testing::QuitClick quit = QuitWhileHeld([this] { return !pacing_; });
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    ASSERT_TRUE(OpenAndQuit(quit));
    quit.Expect("pendant la prise d'origine du lancement");
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_EQ(boxes.Messages().size(), 1u) << boxes.Report();
    EXPECT_FALSE(Shown(boxes, kStopTold)) << boxes.Report();
    EXPECT_FALSE(Shown(boxes, "Erreur N° 204")) << boxes.Report();
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        EXPECT_NE(control::pilot::CheckAllAxesHomed(), 0);   // never reported homed
    }
    ExpectRunOver();
}

// "Quitter" while a change by hand brings the tool over the sensor: the stop order reaches the
// controller within a second, nothing is told (the operator's own stop), no dashboard opens, and
// the run ends unfinished. The machine goes on working off its queue afterwards: nothing is left to fail.
TEST_F(TwoToolSections, QuitDuringTheSensorApproachStopsTheMachineWithinASecond)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    PaceTheMachine();
    const auto approaching = [] {
        CPatientez* wait = CurrentWaitWindow();
        return wait != nullptr && wait->Text() == "Approche du capteur d'outil";
    };
    testing::QuitClick quit = QuitWhileHeld([&] {
        if (approaching())
            pacing_ = false;
        return !pacing_;
    });
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 18000 tr/min et placer l'outil "
                                "numéro 2 : Non défini. ENSUITE validez OK");
    boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDOK);
    app_->MainView()->m_busy = true;
    ASSERT_TRUE(OpenAndQuit(quit));
    app_->MainView()->m_busy = false;
    quit.Expect("pendant l'approche du capteur d'outil");
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();   // no dashboard
    EXPECT_EQ(boxes.Messages().size(), 3u) << boxes.Report();   // the operator's own stop told nothing
    EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    EXPECT_FALSE(control::pilot::StopRequested());   // the stop was carried out, not left pending
    ExpectRunOver();
}

// A run that stops without an error of its own says so once, in French, and never with an
// internal error: the homing declined before the run, the mid-run dashboard left by "Annuler".
TEST_F(TwoToolSections, RunStoppedWithoutAnErrorSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void(ui::testing::Script&)> answers;
        const char* told;
    };
    const Case cases[] = {
        {"la prise d'origine refusée",
         [](ui::testing::Script& boxes) { boxes.OnMessageBox().Answer(ui::IDCANCEL); },
         "L'usinage est interrompu : la machine n'est pas prête."},
        {"le tableau de bord quitté par « Annuler »",
         [](ui::testing::Script& boxes) {
             boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
             boxes.OnMessageBox();                    // the tool to put in
             boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDCANCEL);
             boxes.OnMessageBox();                    // the way into the dashboard
             boxes.OnDialog(IDD_DASHBOARD).Press(ui::IDCANCEL);
         },
         "L'usinage est interrompu : le tableau de bord a été quitté sans valider l'origine pièce."},
    };
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            for (int a = 0; a < 3; ++a)
                control::pilot::Nc().axes[size_t(a)].NotHomed = 1;   // each case starts on a machine to be homed
        }
        ui::testing::Script boxes;
        c.answers(boxes);
        boxes.OnMessageBox().Expect(c.told);
        ASSERT_TRUE(OpenRun(3));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Erreur")) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunWindow().Machining()->Finished());
    }
}


// Rastor closed while a run is suspended (its window closed mid-program): the run ends first,
// on the line still open, with its own stop; the exit reports no error of the line it closes
// itself.
TEST_F(ShippedEmulator, ExitWithASuspendedRunEndsItWithoutAnError)
{
    ASSERT_NO_FATAL_FAILURE(StartHomedOnAZigZag());
    ui::testing::Script boxes;
    bool suspended = false;
    app_->MainView()->m_busy = true;
    ASSERT_TRUE(OpenAndWait(3, 60, [&] {
        if (!suspended && cuts_ >= 3) {
            auto* button = qobject_cast<QAbstractButton*>(RunWindow().GetDlgItem(IDC_RUN_SUSPEND).Widget());
            ASSERT_NE(button, nullptr);
            button->click();
            suspended = true;
        }
    }));
    app_->MainView()->m_busy = false;
    ASSERT_TRUE(suspended);
    ASSERT_NE(RunWindow().Machining(), nullptr);
    ASSERT_FALSE(RunWindow().Machining()->Finished());
    const double seconds = testing::CloseRastor(*app_, testing::kExitCases[0], [] {}, [] {});
    ASSERT_GE(seconds, 0.0) << "the program did not end";
    RunWindow().EndRun();   // nothing is left of the run by now
    EXPECT_TRUE(RunWindow().Machining()->Finished());
    EXPECT_FALSE(Shown(boxes, "Erreur")) << boxes.Report();
    EXPECT_FALSE(Shown(boxes, "Cette erreur")) << boxes.Report();
    EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    EXPECT_LE(emulator_.Position('Z'), 2.0 + 0.01);   // the run's own stop raised Z
}

// "Quitter" in a cut, then, while the stop raises Z, the door opened (its switch fitted in the
// machine's settings) or the machine's references lost: the stop sequence asks nothing on its
// way to the parking, neither to close the door nor to home the machine (a homing in the middle
// of a stop); what it could not do then is told, never asked.
TEST_F(TwoToolSections, StopSequenceAsksNothingOnItsWayToTheParking)
{
    enum class During { DoorOpened, ReferencesLost };
    const struct {
        const char* name;
        During during;
    } cases[] = {{"porte ouverte pendant l'arrêt", During::DoorOpened},
                 {"origine machine perdue pendant l'arrêt", During::ReferencesLost}};
    ASSERT_NO_FATAL_FAILURE(StartHomedOnAZigZag());
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machine.flags |= 1u << 4;
        control::pilot::Nc().cfg.machine.librarySetting88 = 12;   // the emulated door switch
    }
    // The cuts counted; after "Quitter", the stop's raise of Z seen as the controller makes it,
    // and the controller held after it until the test has opened the door or lost the references.
    std::atomic<bool> quit{false}, raised{false};
    emulator_.SetExecuteHook([&](const std::string& text, devices::FramedMachine& m) {
        if (text.rfind("R/", 0) != 0 || text.find("G74") != std::string::npos)
            return;
        if (text.find('X') != std::string::npos && text.find("G00") == std::string::npos)
            ++cuts_;
        // Z counts down from the top of its travel: a raise goes to a smaller Z.
        const Place from{m.Pos('X'), m.Pos('Y'), m.Pos('Z')};
        if (quit && !raised && text.find_first_of("XY") == std::string::npos &&
            FramedTarget(text, from).z < from.z - 0.01) {
            raised = true;
            pacing_ = false;
        }
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cuts_ = 0;
        quit = raised = false;
        pacing_ = true;
        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDCANCEL; });
        bool acted = false;
        app_->MainView()->m_busy = true;
        ASSERT_TRUE(OpenAndWait(3, 60, [&] {
            if (!quit && cuts_ >= 3) {
                quit = true;
                testing::ClickRunQuit();
            } else if (raised && !acted) {
                acted = true;
                if (c.during == During::DoorOpened) {
                    emulator_.SetDoorOpen(true);
                } else {
                    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
                    for (int a = 0; a < 3; ++a)
                        control::pilot::Nc().axes[size_t(a)].NotHomed = 1;
                }
                pacing_ = true;
            }
        }));
        app_->MainView()->m_busy = false;
        ASSERT_TRUE(acted) << boxes.Report();
        for (const ui::testing::ShownMessage& m : boxes.Messages())
            EXPECT_EQ(m.type & 0x0Fu, ui::MB_OK) << "a question: " << m.text;
        EXPECT_LE(boxes.Messages().size(), 1u) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_LE(emulator_.Position('Z'), 2.0 + 0.01) << boxes.Report();   // the stop raised Z
        ExpectRunOver();
        // The next case on a closed door and a homed machine.
        emulator_.SetDoorOpen(false);
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiHomeMachine(); }), 0);
    }
}

// "Suspendre" and "Quitter" clicked together on the older controller, in either order, and
// "Quitter" clicked once the pause has taken hold but before the window has heard of it (a busy
// machine's window late on its events): the stop wins, the run ends as stopped (nothing
// suspended, nothing the main view would take up again) and no pause is left asked for the next
// run; nothing is told.
TEST_F(ShippedEmulator, SuspendAndQuitTogetherEndTheRun)
{
    ASSERT_NO_FATAL_FAILURE(StartHomedOnAZigZag());
    enum class Order { SuspendThenQuit, QuitThenSuspend, QuitOnceThePauseHolds };
    const struct {
        Order order;
        const char* name;
    } cases[] = {
        {Order::SuspendThenQuit, "« Suspendre » puis « Quitter »"},
        {Order::QuitThenSuspend, "« Quitter » puis « Suspendre »"},
        {Order::QuitOnceThePauseHolds, "« Quitter » une fois la pause prise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cuts_ = 0;
        ui::testing::Script boxes;
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox();   // whatever the stop would tell (none, checked below)
        bool clicked = false;
        app_->MainView()->m_busy = true;
        ASSERT_TRUE(OpenAndWait(3, 60, [&] {
            if (clicked || cuts_ < 3)
                return;
            clicked = true;
            const bool quitFirst = c.order == Order::QuitThenSuspend;
            if (quitFirst)
                testing::ClickRunQuit();
            // After "Quitter" the pause would be refused: "Suspendre" is greyed from the click on.
            EXPECT_NE(testing::ClickRunButton(IDC_RUN_SUSPEND), quitFirst);
            // The run's thread holds at its pause; this thread takes in no event meanwhile, so
            // the window has not yet heard of the pause when "Quitter" comes.
            if (c.order == Order::QuitOnceThePauseHolds)
                EXPECT_TRUE(zephan_test_support::WaitUntil([] { return RunWindow().Machining()->Paused(); }))
                    << "the pause never took hold";
            if (!quitFirst)
                testing::ClickRunQuit();
        }));
        app_->MainView()->m_busy = false;
        ASSERT_TRUE(clicked);
        ASSERT_NE(RunWindow().Machining(), nullptr);
        // The end of the run is its thread's return, waited for; what it left for the windows
        // (a box it would tell) is then taken in.
        EXPECT_TRUE(zephan_test_support::PumpUntil([] {
            return RunWindow().Machining()->Finished() && !CurrentRun().running && !Loaded().running;
        })) << "the run is left suspended";
        ui::testing::ProcessEvents();
        EXPECT_TRUE(RunWindow().Machining()->Finished()) << "the run is left suspended";
        EXPECT_FALSE(RunWindow().Machining()->Paused());
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_FALSE(CurrentRun().pauseRequest);
        EXPECT_FALSE(Loaded().running);
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Erreur")) << boxes.Report();
    }
}

// The older controllers' option "part origin on the spoil board" (beside the tool sensor's in
// the measuring option word of the machining record): with it, a program that cuts below the
// part's zero with no stock thickness set warns that the spoil board will be cut, by how much;
// without it (as shipped) nothing is said.
TEST_F(ShippedEmulator, SpoilBoardWarningFollowsThePartOriginOption)
{
    StartRastor();
    Pump(1500);
    const fs::path file = dir_ / "piece.pcb";
    const std::vector<uint8_t> bytes = Program();   // cuts down to Z -1
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string noTool = "Attention : ce fichier d'usinage ne spécifiant aucun outil, assurez vous d'avoir "
                               "bien monté l'outil prévu avant de lancer l'usinage.";
    const struct {
        bool onSpoilBoard;
        std::vector<std::string> boxes;
    } cases[] = {
        {false, {noTool}},
        {true, {"Attention, le plateau martyr sera entamé sur une profondeur de 1.00 mm.", noTool}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onSpoilBoard);
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            control::MachiningParameters& m = control::pilot::Nc().cfg.machining;
            control::MeasuringSettings s = control::GetMeasuringSettings(m);
            s.options = c.onSpoilBoard ? (s.options | control::kPartOriginOnSpoilBoard)
                                       : (s.options & ~control::kPartOriginOnSpoilBoard);
            control::SetMeasuringSettings(m, s);
        }
        ui::testing::Script script;
        script.OnFileDialog().Choose(file.string());
        for (const std::string& text : c.boxes)
            script.OnMessageBox().Expect(text);
        auto* load = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_LOAD).Widget());
        ASSERT_NE(load, nullptr);
        load->click();
        EXPECT_TRUE(script.Done()) << script.Report();
        // Unloaded again ("Arret d'usinage"), so that "Charger" is there for the next case.
        auto* unload = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_STOP_RUN).Widget());
        ASSERT_NE(unload, nullptr);
        ui::testing::Script quiet;
        unload->click();
        EXPECT_TRUE(quiet.Done()) << quiet.Report();
    }
}

// --- "Suspendre" while the run ends, on each older family -------------------------------------------

// Tool 1 cutting back and forth without a non-stop section (a pause is taken at the next record).
std::vector<uint8_t> OneToolCuts()
{
    control::PcbWriter w;
    w.Feed(3000);
    w.ToolChange(1);
    w.SpindleSpeed(12000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    for (int i = 0; i < 12; ++i)
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + float(i)));
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    return w.TakeBytes();
}

// "Suspendre" is live in the cut and greyed while the run ends, "Quitter" never: after the
// program's last block, read as "Usinage terminé" comes up (the run is over, its thread not yet),
// and after "Quitter" in the cut, read at each pass until the run's thread has ended.
TEST_P(TwoToolSectionsOnEachFamily, SuspendIsGreyedWhileTheRunEnds)
{
    const bool isel = GetParam() == testing::Family::Isel;
    if (isel)
        ASSERT_NO_FATAL_FAILURE(UseTheIselController());
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    std::atomic<int> motions{0};
    if (isel)
        isel_.SetExecuteHook([&](const std::string&, devices::IselMachine&) { ++motions; });
    else
        emulator_.SetExecuteHook([&](const std::string& sent, devices::FramedMachine&) {
            if (sent.rfind("R/", 0) == 0 && sent.find_first_of("XYZ") != std::string::npos)
                ++motions;
        });
    const auto button = [](unsigned id) {
        return qobject_cast<QAbstractButton*>(RunWindow().GetDlgItem(id).Widget());
    };
    // The run window's two buttons as the run's end box comes up.
    struct AtTheEndBox {
        bool seen = false, suspendLive = false, quitLive = false;
    };
    // Loaded once: a run that ended leaves its program loaded for the next.
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader(OneToolCuts()));
    for (const bool quitFirst : {false, true}) {
        SCOPED_TRACE(quitFirst ? "après « Quitter » dans la coupe" : "après le dernier bloc");
        motions = 0;
        AtTheEndBox endBox;
        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([&](const std::string& text, unsigned) {
            if (!endBox.seen && text.rfind("Usinage terminé", 0) == 0) {
                endBox.seen = true;
                QAbstractButton* s = button(IDC_RUN_SUSPEND);
                QAbstractButton* q = button(IDC_RUN_QUIT);
                endBox.suspendLive = s != nullptr && s->isEnabled();
                endBox.quitLive = q != nullptr && q->isEnabled();
            }
            return ui::IDOK;
        });
        bool liveInTheCut = false, clicked = false;
        int liveReads = 0, greyedReads = 0, quitGreyed = 0;
        const bool closed = OpenRun(3, [&] {
            QAbstractButton* suspend = button(IDC_RUN_SUSPEND);
            QAbstractButton* quit = button(IDC_RUN_QUIT);
            const MachiningRun* run = RunWindow().Machining();
            if (suspend == nullptr || quit == nullptr || run == nullptr || run->Finished())
                return;
            if (!clicked && motions >= 6 && CurrentRun().running) {
                liveInTheCut = liveInTheCut || suspend->isEnabled();
                if (quitFirst) {
                    testing::ClickRunQuit();
                    clicked = true;
                }
                return;
            }
            if (clicked) {
                ++(suspend->isEnabled() ? liveReads : greyedReads);
                quitGreyed += quit->isEnabled() ? 0 : 1;
            }
        });
        ASSERT_TRUE(closed) << boxes.Report();
        EXPECT_TRUE(liveInTheCut) << "« Suspendre » greyed in the cut";
        if (quitFirst) {
            EXPECT_TRUE(clicked);
            EXPECT_GT(greyedReads, 0);
            EXPECT_EQ(liveReads, 0) << "« Suspendre » live after « Quitter »";
            EXPECT_EQ(quitGreyed, 0) << "« Quitter » greyed while the run ends";
            EXPECT_FALSE(endBox.seen) << boxes.Report();
        } else {
            ASSERT_TRUE(endBox.seen) << boxes.Report();
            EXPECT_FALSE(endBox.suspendLive) << "« Suspendre » live as the run ends";
            EXPECT_TRUE(endBox.quitLive);
        }
        ExpectRunOver();
        EXPECT_FALSE(CurrentRun().pauseRequest);
        EXPECT_FALSE(Loaded().running) << "« Lancer » would take the run up again";
    }
    if (isel)
        isel_.SetExecuteHook({});
    else
        emulator_.SetExecuteHook({});
}

}  // namespace
}  // namespace rastor
