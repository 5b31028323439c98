// The user's whole road, on the suite as it installs, with a fresh home folder: a rectangle and
// two circles drawn with the mouse in the editor, a pocket machining and an outside contour of
// the rectangle made with the wizard from the view's context menu, each with its own store tool,
// the machining file written and read back by a reader of this test, "Exécuter" handing it to
// Rastor, the part origin set on the machine's dashboard, a simulation that removes material,
// and the run on the emulated framed-ASCII machine to "Usinage terminé", the second tool
// measured on the machine's sensor at its change. What the machine received is checked from the
// emulator's own record. A second run is then left at that tool change by "Annuler" on the
// dashboard: it must stop there, say so once, and cut nothing more.
//
// Both programs are driven from outside through their user-interface driver (a private socket
// named by ZEPHAN_UI_DRIVER): the clicks, texts and mouse moves go to their real windows. The
// only settings written here are those a user makes to plug in the machine: its serial port
// (the emulator's pseudo-terminal) and the shipped emulated machine chosen as the installed one,
// as scripts/run-rastor does.
//
// ROAD_SUITE=<prefix> runs the road on a suite installed there instead of installing the build
// tree; ROAD_KEEP=1 keeps the test's folder; ROAD_ARTEFACTS=<folder> keeps the pictures taken.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devices/FramedEmulator.h"
#include "platform/profile/Profile.h"
#include "tests/platform/ui/DriverClient.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/road/PcbDecoder.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zephan_test_support::DriverClient;
using zephan_test_support::WaitUntil;

namespace {

// Ids of the windows and controls the user meets (the programs' own resource ids).
enum : unsigned {
    // Editor
    kFileNew = 57600, kNewDrawingSheet = 30090, kOk = 1, kCancel = 2,
    kCursorPane = 188, kSelectionPane = 187, kMaterial = 1242, kSelectAll = 32822, kModuleMachining = 32817, kStockAndMaterial = 235,
    kShapeTool = 32784, kRectangle = 32833, kCircleTool = 32832, kCircleCentreRadius = 32783,
    kNewMachining = 32954,
    kToolChoice = 306, kToolList = 1104, kNext = 1098,
    kPathDialog = 167, kPocket = 1093, kInside = 1092, kContour = 1090, kOutside = 1091, kDepth = 1089,
    kCuttingDialog = 307, kPass = 1109,
    kWriteMachiningFile = 32901, kReportWindow = 10002, kExecute = 32902,
    kFirstWindowEntry = 0xFF00,  // "Fenêtre": the first drawing's entry
    // Rastor
    kMachine = 1026, kRunMachining = 1023, kRunSimulation = 1025, kStartRun = 1079,
    kDashboard = 137, kHoming = 1117, kNewX = 1075, kNewY = 1076, kNewZ = 1073,
    kRunWindow = 308, kRunLaunch = 1008, kRunPause = 1010, kRunSurface = 1128, kRunQuit = 1013,
    kRunPartView = 1086, kRunRealistic = 1088,
    kMeasureTool = 1018, kOriginZ = 1061,
};

constexpr double kDepthMm = 3.0;
// The questions of a tool change with a measurement on the sensor.
const std::string kMeasureQuestion = "Approche du capteur et mesure de l'outil ?";
const std::string kOverSensor = "L'outil est-il a l'aplomb du capteur?";
constexpr int kOriginX = 60;  // mm, typed on the dashboard
constexpr const char* kWhole = "the road is whole";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A program of the suite, started with an argument vector, its output kept in a log file.
struct Child {
    pid_t pid = -1;
    std::string log;
    bool Start(const std::vector<std::string>& argv, const std::string& logPath, const std::string& cwd)
    {
        log = logPath;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            pid = -1;
        return rc == 0;
    }
    // Exit code once ended within the limit; -1 while it runs, -2 when it died of a signal.
    int WaitEnd(std::chrono::milliseconds limit)
    {
        int code = -1;
        WaitUntil(
            [&] {
                int status = 0;
                const pid_t r = ::waitpid(pid, &status, WNOHANG);
                if (r != pid)
                    return false;
                pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                return true;
            },
            limit, 100ms);
        return code;
    }
    void Stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        if (WaitEnd(10s) == -1 && pid > 0) {
            ::kill(pid, SIGKILL);
            WaitEnd(10s);
        }
    }
    std::string Tail() const
    {
        std::ifstream in(log);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
    }
};

// One command the emulated controller executed, with the axes (controller units) it left.
struct Executed {
    std::string text;
    double x, y, z;
    double feed;  // the feed word in effect
};

// A point of the part (mm) from the controller's units of one axis: units = k * mm + b.
struct AxisMap {
    double k = 1, b = 0;
    double ToPart(double units) const { return (units - b) / k; }
};

// A folder of this run's own below the runner's temporary folder (else /tmp). The programs'
// sockets lie below it (the drivers' in "drv", the single-instance ones in "runtime", named
// after a window class) and their paths must fit a local socket address: a temporary folder
// too deep for that gives way to /tmp.
fs::path MakeRunFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    const size_t deepestSocket = std::strlen("/road-XXXXXX/runtime/zephan-") + 24;  // a class name of 24
    if (base.size() + deepestSocket >= sizeof(sockaddr_un{}.sun_path))
        base = "/tmp";
    std::string templ = base + "/road-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        return {};
    return templ;
}

class Road : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (tests/run_under_display.sh gives one)";
        dir_ = MakeRunFolder();
        ASSERT_FALSE(dir_.empty()) << "no folder of the road's own could be made";
        for (const char* sub : {"home", "config", "data", "runtime", "drv", "work", "profile", "tmp"}) {
            fs::create_directories(dir_ / sub);
            fs::permissions(dir_ / sub, fs::perms::owner_all, fs::perm_options::replace);
        }
        prefix_ = dir_ / "suite";
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        ::setenv("ZEPHAN_PROFILE_DIR", (dir_ / "profile").c_str(), 1);
        ::setenv("ZEPHAN_UI_DRIVER", (dir_ / "drv").c_str(), 1);
        // The programs' temporary files (the editor's machining folder defaults to the temporary
        // folder: FAOTEMP.PCB) stay in this run's folder, so that two roads at once share none.
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");  // the real windows, on the display
        ::setenv("LIBC_FATAL_STDERR_", "1", 1);  // a crash's own words go to the programs' log
    }
    void TearDown() override
    {
        if (HasFailure() && !stage_.empty()) {
            if (stage_ == kWhole)
                std::fprintf(stderr, "\n*** The road went to its end; the checks above failed\n");
            else
                std::fprintf(stderr, "\n*** The road stops at: %s\n", stage_.c_str());
            // Rastor, started by the editor, writes to the editor's output.
            if (!editor_.log.empty())
                std::fprintf(stderr, "--- output of the programs (end):\n%s\n", editor_.Tail().c_str());
        }
        velmar_.Close();
        rastor_.Close();
        // Rastor was started by the editor: it ends with its own quit, else it is found by
        // its driver socket's owner (our child's child) and stopped by its id.
        if (rastorPid_ > 0) {
            ::kill(rastorPid_, SIGTERM);
            WaitUntil([&] { return ::kill(rastorPid_, 0) != 0; }, 10s, 100ms);
            if (::kill(rastorPid_, 0) == 0)
                ::kill(rastorPid_, SIGKILL);
        }
        editor_.Stop();
        emulator_.Stop();
        if (!dir_.empty() && std::getenv("ROAD_KEEP") == nullptr)
            fs::remove_all(dir_);
    }

    void Stage(const std::string& what)
    {
        stage_ = what;
        std::fprintf(stderr, "[road %6.1f s] %s\n", Seconds(std::chrono::steady_clock::now() - start_), what.c_str());
    }

    // ---- Driving a program ----

    // Sends a request; the reply when it is "ok", else the test fails with the reply.
    std::string Do(DriverClient& c, const std::string& request)
    {
        const std::string reply = c.Ask(request);
        EXPECT_TRUE(DriverClient::Ok(reply)) << request << " -> " << reply;
        return DriverClient::Ok(reply) ? DriverClient::Payload(reply) : std::string();
    }
    bool Ok(DriverClient& c, const std::string& request) { return DriverClient::Ok(c.Ask(request)); }
    // The editor still runs and answers (an ended one is not yet reaped: waitpid tells).
    bool EditorAlive()
    {
        int status = 0;
        if (editor_.pid <= 0)
            return false;
        if (::waitpid(editor_.pid, &status, WNOHANG) == editor_.pid) {
            editor_.pid = -1;
            return false;
        }
        return Ok(velmar_, "ping");
    }
    // Waits for a control (or window) of that id to be shown.
    bool WaitShown(DriverClient& c, unsigned id, std::chrono::milliseconds limit = 60s)
    {
        return WaitUntil([&] { return Ok(c, "find " + std::to_string(id)) || !c.Connected(); }, limit, 100ms) &&
               c.Connected();
    }
    bool WaitEnabled(DriverClient& c, unsigned id, std::chrono::milliseconds limit = 60s)
    {
        return WaitUntil(
            [&] {
                const auto f = DriverClient::Split(DriverClient::Payload(c.Ask("find " + std::to_string(id))), '\t');
                return (f.size() >= 2 && f[1] == "1") || !c.Connected();
            },
            limit, 100ms) && c.Connected();
    }
    bool Enabled(DriverClient& c, unsigned id)
    {
        const auto f = DriverClient::Split(DriverClient::Payload(c.Ask("find " + std::to_string(id))), '\t');
        return f.size() >= 2 && f[1] == "1";
    }
    // Acknowledges every message box with its first button (OK, Oui), keeping its text, until
    // `done` holds; false when it did not within the limit or the program went away. `answer`,
    // when given, sees each text first and may name another of its buttons (by its place).
    using Answer = std::function<size_t(const std::string&)>;
    template <class F>
    bool AnswerBoxesUntil(DriverClient& c, F done, std::chrono::milliseconds limit, std::vector<std::string>& shown,
                          const Answer& answer = {})
    {
        return WaitUntil(
                   [&] {
                       if (!c.Connected())
                           return true;
                       const std::string r = c.Ask("msgbox");
                       if (DriverClient::Ok(r)) {
                           const auto fields = DriverClient::Split(DriverClient::Payload(r), '\t');
                           shown.push_back(fields.front());
                           std::fprintf(stderr, "    message: %s\n", fields.front().c_str());
                           const size_t button = answer ? answer(fields.front()) + 1 : 1;
                           if (fields.size() > button)
                               c.Ask("click " + fields[button]);
                           WaitUntil([&] { return !Ok(c, "msgbox"); }, 10s, 100ms);
                           return false;
                       }
                       return done();
                   },
                   limit, 200ms) &&
               c.Connected();
    }
    // Clicks a control once the message boxes in front of it are acknowledged.
    bool ClickPast(DriverClient& c, unsigned id, std::vector<std::string>& shown)
    {
        std::string reply;
        const bool done = AnswerBoxesUntil(
            c,
            [&] {
                reply = c.Ask("click " + std::to_string(id));
                return reply.rfind("err window blocked", 0) != 0;
            },
            60s, shown);
        EXPECT_EQ(reply, "ok") << "click " << id;
        return done && reply == "ok";
    }
    bool WaitGone(DriverClient& c, unsigned id, std::chrono::milliseconds limit = 60s)
    {
        return WaitUntil([&] { return !Ok(c, "find " + std::to_string(id)); }, limit, 100ms);
    }
    // The next message box: its text and its button ids; empty text when none came in time.
    struct Box {
        std::string text;
        std::vector<std::string> buttons;
    };
    Box WaitBox(DriverClient& c, std::chrono::milliseconds limit = 60s)
    {
        Box box;
        WaitUntil(
            [&] {
                const std::string r = c.Ask("msgbox");
                if (!DriverClient::Ok(r))
                    return !c.Connected();
                auto fields = DriverClient::Split(DriverClient::Payload(r), '\t');
                box.text = fields.front();
                box.buttons.assign(fields.begin() + 1, fields.end());
                return true;
            },
            limit, 100ms);
        return box;
    }
    std::string Text(DriverClient& c, unsigned id)
    {
        const auto f = DriverClient::Split(DriverClient::Payload(c.Ask("find " + std::to_string(id))), '\t');
        return f.size() >= 3 ? f[2] : std::string();
    }

    // The "Fenêtre" menu's entries of the open drawings as it shows them when opened: title
    // (without the "&N " before it) and whether it is the checked one.
    std::vector<std::pair<std::string, bool>> WindowEntries(DriverClient& c)
    {
        std::vector<std::pair<std::string, bool>> entries;
        const std::string reply = c.Ask("menu Fenêtre");
        if (!DriverClient::Ok(reply))
            return entries;
        for (const std::string& record : DriverClient::Split(DriverClient::Payload(reply), '\x1e')) {
            const auto f = DriverClient::Split(record, '\t');
            if (f.size() >= 3 && f[0].size() > 3 && f[0][0] == '&' && std::isdigit(static_cast<unsigned char>(f[0][1])) &&
                f[0][2] == ' ')
                entries.emplace_back(f[0].substr(3), f[2] == "1");
        }
        return entries;
    }
    // The drawing at that place of the "Fenêtre" menu (from 1) is the one checked.
    bool WindowChecked(DriverClient& c, size_t place, size_t count)
    {
        const auto entries = WindowEntries(c);
        if (entries.size() != count)
            return false;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].second != (i + 1 == place))
                return false;
        return true;
    }

    // ---- The editor's view: drawing coordinates to pixels through the cursor read-out ----

    bool ReadCursor(double& x, double& y)
    {
        const std::string t = Text(velmar_, kCursorPane);
        return std::sscanf(t.c_str(), " X= %lf, Y= %lf", &x, &y) == 2;
    }
    // Moves the mouse to a pixel and waits for the read-out to settle on it.
    bool MoveAndRead(int px, int py, double& x, double& y)
    {
        if (!Ok(velmar_, "mouse class:QOpenGLWidget move none " + std::to_string(px) + " " + std::to_string(py)))
            return false;
        double lx = 1e300, ly = 1e300;
        int stable = 0;
        return WaitUntil(
            [&] {
                std::this_thread::sleep_for(150ms);
                if (!ReadCursor(x, y))
                    return false;
                stable = (x == lx && y == ly) ? stable + 1 : 0;
                lx = x, ly = y;
                return stable >= 2;
            },
            20s, 10ms);
    }
    // The pixel of a drawing point, found as the user finds it: by watching the read-out.
    bool PixelOf(double x, double y, int& px, int& py, double& gotX, double& gotY)
    {
        px = int(std::lround(px0_ + (x - x0_) / sx_));
        py = int(std::lround(py0_ + (y - y0_) / sy_));
        for (int pass = 0; pass < 6; ++pass) {
            if (!MoveAndRead(px, py, gotX, gotY))
                return false;
            if (std::fabs(gotX - x) < 1e-6 && std::fabs(gotY - y) < 1e-6)
                return true;
            const int nx = px + int(std::lround((x - gotX) / sx_)), ny = py + int(std::lround((y - gotY) / sy_));
            if (nx == px && ny == py)
                return std::fabs(gotX - x) <= std::fabs(sx_) && std::fabs(gotY - y) <= std::fabs(sy_);
            px = nx, py = ny;
        }
        return std::fabs(gotX - x) <= std::fabs(sx_) && std::fabs(gotY - y) <= std::fabs(sy_);
    }
    // A left click at a drawing point; the point the editor took is returned.
    bool ClickAt(double x, double y, double& gotX, double& gotY)
    {
        int px = 0, py = 0;
        if (!PixelOf(x, y, px, py, gotX, gotY))
            return false;
        return Ok(velmar_, "mouse class:QOpenGLWidget click left " + std::to_string(px) + " " + std::to_string(py));
    }
    bool Calibrate()
    {
        const auto size = DriverClient::Split(Do(velmar_, "size class:QOpenGLWidget"), '\t');
        if (size.size() != 2)
            return false;
        const int w = std::atoi(size[0].c_str()), h = std::atoi(size[1].c_str());
        double x1, y1, x2, y2;
        const int ax = w * 3 / 10, ay = h * 3 / 10, bx = w * 7 / 10, by = h * 7 / 10;
        if (!MoveAndRead(ax, ay, x1, y1) || !MoveAndRead(bx, by, x2, y2))
            return false;
        if (x2 == x1 || y2 == y1)
            return false;
        sx_ = (x2 - x1) / (bx - ax);
        sy_ = (y2 - y1) / (by - ay);
        px0_ = ax, py0_ = ay, x0_ = x1, y0_ = y1;
        return true;
    }
    // Pixels that differ between two pictures of the same size.
    static int Changed(const QImage& a, const QImage& b)
    {
        if (a.size() != b.size())
            return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    }
    QImage Grab(DriverClient& c, const std::string& target, const std::string& name)
    {
        const std::string path = (dir_ / "work" / (name + ".png")).string();
        Do(c, "grab " + target + " " + path);
        QImage image(QString::fromStdString(path));
        if (const char* keep = std::getenv("ROAD_ARTEFACTS"))
            fs::copy_file(path, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing);
        return image;
    }

    // ---- The machine ----

    // The installed shipped emulated machine becomes the installed one, its port the emulator's.
    void PlugInTheEmulatedMachine()
    {
        // The emulated controller answers as the shipped machine's, tool sensor included, as the
        // emulator program that scripts/run-rastor starts does.
        emulator_.EditMachine(devices::FitShippedMachine);
        ASSERT_TRUE(emulator_.Start());
        emulator_.SetExecuteHook([this](const std::string& text, devices::FramedMachine& m) {
            std::lock_guard<std::mutex> g(recordLock_);
            record_.push_back({text, m.Pos('X'), m.Pos('Y'), m.Pos('Z'), m.feed});
        });
        // The shipped machine's files in the installed tree, found without regard to case.
        fs::path cfg, mac;
        for (auto it = fs::recursive_directory_iterator(prefix_, fs::directory_options::follow_directory_symlink);
             it != fs::recursive_directory_iterator(); ++it) {
            std::string name = it->path().filename().string(), parent = it->path().parent_path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            std::transform(parent.begin(), parent.end(), parent.begin(), ::tolower);
            if (parent == "emul3x" && name == "ostravel.cfg")
                cfg = it->path();
            if (parent == "emul3x" && name == "emul3x.mac")
                mac = it->path();
        }
        ASSERT_FALSE(cfg.empty()) << "the installed suite has no EMUL3X/ostravel.cfg under " << prefix_;
        ASSERT_FALSE(mac.empty()) << "the installed suite has no EMUL3X/EMUL3X.mac under " << prefix_;
        const fs::path data = dir_ / "data" / "zephan" / "Rastor";
        fs::create_directories(data / "PILOTE");
        fs::copy_file(cfg, data / "Ostravel.cfg", fs::copy_options::overwrite_existing);
        fs::copy_file(mac, data / "PILOTE" / "EMUL3X.mac", fs::copy_options::overwrite_existing);
        platform::Profile profile("Rastor");
        ASSERT_TRUE(profile.WriteString("Ports", "COM1", emulator_.DevicePath()));
        ASSERT_TRUE(profile.WriteString("Ports", "COM2", emulator_.DevicePath()));
        ASSERT_TRUE(profile.WriteInt("Preferences\\Machine", "ModeleInstalle", 1));
        ASSERT_TRUE(profile.WriteInt("Preferences\\Machine", "VerifMod", 0));
    }

    // "Mesure outil" on the dashboard, the spindle where the homing left it: the shipped machine
    // measures the tool on its sensor, and the dashboard answers again with no message.
    void MeasureTheToolOnTheDashboard(std::vector<std::string>& shown)
    {
        Stage("the dashboard: \"Mesure outil\" on the shipped machine's sensor");
        const int pressedBefore = emulator_.Machine().stopsOnInput;
        ASSERT_TRUE(WaitEnabled(rastor_, kMeasureTool, 30s)) << "\"Mesure outil\" is greyed";
        Do(rastor_, "click " + std::to_string(kMeasureTool));
        const Box question = WaitBox(rastor_);
        ASSERT_EQ(question.text, "Descente pour la mesure de l'outil ?");
        shown.push_back(question.text);
        Do(rastor_, "click " + question.buttons.front());  // OK
        // Away from the sensor's known place the dashboard asks whether the sensor was moved
        // under the tool: "Non" (its default button), the tool is taken to the known place.
        constexpr const char* kMovedSensor = "L'outil est-il a l'aplomb du capteur?";
        constexpr int kNo = 7;
        std::string box;
        bool askedMoved = false;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string r = rastor_.Ask("msgbox");
                if (DriverClient::Ok(r)) {
                    const auto fields = DriverClient::Split(DriverClient::Payload(r), '\t');
                    if (!askedMoved && fields.front() == kMovedSensor &&
                        std::find(fields.begin() + 1, fields.end(), std::to_string(kNo)) != fields.end()) {
                        askedMoved = true;
                        shown.push_back(fields.front());
                        Do(rastor_, "click " + std::to_string(kNo));
                        return false;
                    }
                    box = fields.front();
                    return true;
                }
                return emulator_.Machine().stopsOnInput > pressedBefore && Enabled(rastor_, kMeasureTool);
            },
            180s, 200ms)) << "the measurement did not end";
        ASSERT_TRUE(box.empty()) << "the measurement ended with: " << box;
    }

    // The tool a message asks the operator to put in the spindle ("placer l'outil numéro 2 : ...",
    // "placer l'outil n°2 : ..."); 0 when it asks for none.
    static int AskedTool(const std::string& text)
    {
        for (const char* lead : {"placer l'outil numéro ", "placer l'outil n°"})
            if (const size_t at = text.find(lead); at != std::string::npos)
                return std::atoi(text.c_str() + at + std::strlen(lead));
        return 0;
    }
    // The operator puts that tool in: a tool longer than the reference tool by `longer` mm meets
    // the shipped machine's sensor that much higher (the controller's Z counts downwards, in mm).
    void PutToolIn(double longer)
    {
        emulator_.EditMachine([longer](devices::FramedMachine& m) {
            m.toolSensor = devices::ShippedMachineToolSensor();
            m.toolSensor.z -= longer;
        });
    }
    // The messages shown from `from` on are those expected, one each, in that order (each holds
    // its expected text).
    static bool Said(const std::vector<std::string>& shown, size_t from, const std::vector<std::string>& expected)
    {
        if (shown.size() - from != expected.size())
            return false;
        for (size_t i = 0; i < expected.size(); ++i)
            if (shown[from + i].find(expected[i]) == std::string::npos)
                return false;
        return true;
    }
    size_t RecordSize()
    {
        std::lock_guard<std::mutex> g(recordLock_);
        return record_.size();
    }
    // What the controller executed, kept beside the pictures for a look after a failure.
    void KeepRecord(const std::string& name)
    {
        std::lock_guard<std::mutex> g(recordLock_);
        std::ofstream out(dir_ / "work" / (name + ".txt"));
        for (const Executed& e : record_)
            out << e.text << "\t" << e.x << " " << e.y << " " << e.z << " f" << e.feed << "\n";
        out.close();
        if (const char* keep = std::getenv("ROAD_ARTEFACTS"))
            fs::copy_file(dir_ / "work" / (name + ".txt"), fs::path(keep) / (name + ".txt"),
                          fs::copy_options::overwrite_existing);
    }

    fs::path dir_, prefix_;
    std::string stage_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    Child editor_;
    pid_t rastorPid_ = -1;
    DriverClient velmar_, rastor_;
    devices::FramedEmulator emulator_;
    std::mutex recordLock_;
    std::vector<Executed> record_;
    double sx_ = 1, sy_ = -1, px0_ = 0, py0_ = 0, x0_ = 0, y0_ = 0;
};

// The Rastor started by the editor: the process that owns the driver socket "Rastor.driver".
pid_t FindRastor()
{
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(e.path() / "comm");
        std::string c;
        std::getline(comm, c);
        if (c != "Rastor")
            continue;
        std::ifstream environFile(e.path() / "environ", std::ios::binary);
        std::string env((std::istreambuf_iterator<char>(environFile)), {});
        const char* mine = std::getenv("ZEPHAN_UI_DRIVER");
        if (mine && env.find(std::string("ZEPHAN_UI_DRIVER=") + mine + '\0') != std::string::npos)
            return pid_t(std::stol(name));
    }
    return -1;
}

// Shortest distance from a point to a segment in the plane.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

TEST_F(Road, DrawAPocketMachineItAndRunItOnTheEmulatedMachine)
{
    // ---- The suite as it installs ----
    Stage("installing the suite (cmake --install)");
    if (const char* suite = std::getenv("ROAD_SUITE"); suite != nullptr && *suite != '\0') {
        // A suite installed beforehand (ROAD_SUITE=<prefix>) is taken as it is.
        prefix_ = suite;
    } else {
        Child install;
        const std::vector<std::string> argv = {ROAD_CMAKE, "--install", ROAD_BUILD_DIR, "--prefix", prefix_.string()};
        ASSERT_TRUE(install.Start(argv,
                                  (dir_ / "install.log").string(), dir_.string()));
        const int rc = install.WaitEnd(10min);
        ASSERT_EQ(rc, 0) << install.Tail();
    }
    // The editor in the program root's "bin" folder (or in the root itself).
    fs::path velmar = prefix_ / "bin" / "Velmar3d";
    if (!fs::exists(velmar))
        velmar = prefix_ / "Velmar3d";
    ASSERT_TRUE(fs::exists(velmar)) << "the installed suite has no editor in " << prefix_;
    ASSERT_TRUE(fs::exists(prefix_ / "PILOTE" / "Rastor")) << "the installed suite has no PILOTE/Rastor";

    Stage("plugging in the emulated machine EMUL3X");
    ASSERT_NO_FATAL_FAILURE(PlugInTheEmulatedMachine());

    // ---- The editor ----
    Stage("starting the installed editor");
    ASSERT_TRUE(editor_.Start({velmar.string()}, (dir_ / "velmar.log").string(), (dir_ / "work").string()));
    ASSERT_TRUE(WaitUntil(
        [&] { return velmar_.Connect((dir_ / "drv" / "Velmar.driver").string()) || ::kill(editor_.pid, 0) != 0; },
        120s, 200ms) && velmar_.Connected())
        << "the editor's driver never listened";

    Stage("a new drawing");
    if (!Ok(velmar_, "size class:QOpenGLWidget")) {
        Do(velmar_, "command " + std::to_string(kFileNew));
        ASSERT_TRUE(WaitShown(velmar_, kNewDrawingSheet)) << "no property sheet of the new drawing";
        Do(velmar_, "click " + std::to_string(kOk));
        ASSERT_TRUE(WaitGone(velmar_, kNewDrawingSheet));
    }
    ASSERT_TRUE(WaitUntil([&] { return Ok(velmar_, "size class:QOpenGLWidget"); }, 60s, 200ms)) << "no drawing view";
    ASSERT_TRUE(WaitShown(velmar_, kCursorPane)) << "no cursor read-out";

    Stage("finding the drawing's coordinates on the screen");
    ASSERT_TRUE(Calibrate()) << "the cursor read-out does not follow the mouse: " << Text(velmar_, kCursorPane);

    // A rectangle and two circles in it, on round coordinates.
    const double rx0 = 10, ry0 = 10, rx1 = 90, ry1 = 60;
    struct Island { double cx, cy, r; };
    std::vector<Island> islands;
    Stage("drawing a rectangle with the mouse");
    double gx = 0, gy = 0;
    Do(velmar_, "click " + std::to_string(kShapeTool));
    ASSERT_TRUE(WaitShown(velmar_, kRectangle)) << "the shapes palette did not open";
    Do(velmar_, "click " + std::to_string(kRectangle));
    ASSERT_TRUE(ClickAt(rx0, ry0, gx, gy));
    ASSERT_TRUE(ClickAt(rx1, ry1, gx, gy));

    Stage("drawing two circles with the mouse");
    for (const Island want : {Island{30, 35, 8}, Island{70, 35, 6}}) {
        Do(velmar_, "click " + std::to_string(kCircleTool));
        ASSERT_TRUE(WaitShown(velmar_, kCircleCentreRadius)) << "the circles palette did not open";
        Do(velmar_, "click " + std::to_string(kCircleCentreRadius));
        double cx, cy, ex, ey;
        ASSERT_TRUE(ClickAt(want.cx, want.cy, cx, cy));
        ASSERT_TRUE(ClickAt(want.cx + want.r, want.cy, ex, ey));
        islands.push_back({cx, cy, std::hypot(ex - cx, ey - cy)});
    }

    Stage("selecting the drawing, then the machining module (stock and material)");
    Do(velmar_, "command " + std::to_string(kSelectAll));
    ASSERT_TRUE(WaitUntil([&] { return Text(velmar_, kSelectionPane).find("3 entit") != std::string::npos; }, 20s, 100ms))
        << "the selection is not the three shapes: " << Text(velmar_, kSelectionPane);
    Do(velmar_, "click " + std::to_string(kModuleMachining));
    ASSERT_TRUE(WaitShown(velmar_, kStockAndMaterial)) << "no stock and material window";
    // The first material of the shipped store.
    Do(velmar_, "select " + std::to_string(kMaterial) + " 0");
    ASSERT_TRUE(WaitUntil([&] { return !Text(velmar_, kMaterial).empty(); }, 10s, 100ms)) << "no material in the store";
    Do(velmar_, "click " + std::to_string(kOk));
    ASSERT_TRUE(WaitGone(velmar_, kStockAndMaterial)) << "the stock and material window refused OK: "
                                                      << velmar_.Ask("msgbox");

    // Two machinings, each with its own store tool, so that the machining file changes tools:
    // a pocket of the whole drawing, then the rectangle contoured from outside.
    struct Machining {
        const char* what;
        unsigned kind, side;  // the wizard's mode button and its side
        int toolRow;          // the row of the tool choice's list
        bool wholeDrawing;    // else the rectangle alone, picked with the mouse
    };
    const Machining machinings[] = {
        {"\"Vidage de poche\", inside", kPocket, kInside, 0, true},
        {"\"Contournage\" of the rectangle, outside", kContour, kOutside, 1, false},
    };
    for (const Machining& m : machinings) {
        if (!m.wholeDrawing) {
            Stage(std::string("picking the rectangle alone for ") + m.what);
            ASSERT_TRUE(ClickAt((rx0 + rx1) / 2, ry0, gx, gy));
            ASSERT_TRUE(WaitUntil([&] { return Text(velmar_, kSelectionPane).find("1 entit") != std::string::npos; },
                                  20s, 100ms))
                << "the click did not select the rectangle alone: " << Text(velmar_, kSelectionPane);
        }
        Stage(std::string("\"Créer un nouvel usinage ...\" from the view's context menu: ") + m.what);
        const QImage drawn = Grab(velmar_, "class:QOpenGLWidget", "road-drawing");
        {
            int px, py;
            ASSERT_TRUE(PixelOf(50, 15, px, py, gx, gy));
            Do(velmar_, "mouse class:QOpenGLWidget click right " + std::to_string(px) + " " + std::to_string(py));
        }
        ASSERT_TRUE(WaitUntil([&] { return Ok(velmar_, "popup"); }, 30s, 100ms))
            << "no context menu; windows: " << velmar_.Ask("windows");
        Do(velmar_, "pick " + std::to_string(kNewMachining));
        ASSERT_TRUE(WaitUntil([&] { return Ok(velmar_, "find " + std::to_string(kToolChoice)) || Ok(velmar_, "msgbox"); },
                              60s, 100ms));
        ASSERT_FALSE(Ok(velmar_, "msgbox")) << "the wizard did not open: " << velmar_.Ask("msgbox");

        Stage("the wizard: a store tool");
        ASSERT_TRUE(WaitShown(velmar_, kToolChoice)) << "no tool choice window";
        ASSERT_TRUE(WaitShown(velmar_, kToolList));
        ASSERT_EQ(velmar_.Ask("select " + std::to_string(kToolList) + " " + std::to_string(m.toolRow)), "ok")
            << "the tool choice offers no store tool at row " << m.toolRow;
        Do(velmar_, "click " + std::to_string(kNext));

        Stage(std::string("the wizard: ") + m.what + ", 3 mm deep");
        ASSERT_TRUE(WaitShown(velmar_, kPathDialog)) << "no machining kind window";
        Do(velmar_, "click " + std::to_string(m.kind));
        Do(velmar_, "click " + std::to_string(m.side));
        Do(velmar_, "set " + std::to_string(kDepth) + " 3");
        ASSERT_TRUE(WaitUntil([&] { return Text(velmar_, kDepth) == "3"; }, 10s, 100ms));
        Do(velmar_, "click " + std::to_string(kNext));

        Stage("the wizard: 1.5 mm a pass, \"Terminé\"");
        ASSERT_TRUE(WaitShown(velmar_, kCuttingDialog)) << "no cutting values window";
        ASSERT_EQ(Text(velmar_, kOk), "Terminé");
        Do(velmar_, "set " + std::to_string(kPass) + " 1.5");
        ASSERT_TRUE(WaitUntil([&] { return Text(velmar_, kPass) == "1.5"; }, 10s, 100ms));
        Do(velmar_, "click " + std::to_string(kOk));
        ASSERT_TRUE(WaitGone(velmar_, kCuttingDialog, 120s)) << "the cutting values window stayed open";

        Stage("the toolpath is in the drawing");
        // Computed after the window closed; the editor lives through it and shows the path.
        int changed = 0;
        WaitUntil(
            [&] {
                if (!EditorAlive())
                    return true;
                changed = Changed(drawn, Grab(velmar_, "class:QOpenGLWidget", "road-toolpath"));
                return changed > 200;
            },
            180s, 500ms);
        ASSERT_TRUE(EditorAlive()) << "the editor ended after \"Terminé\"";
        ASSERT_FALSE(Ok(velmar_, "msgbox")) << "a message after \"Terminé\": " << velmar_.Ask("msgbox");
        EXPECT_GT(changed, 200) << "the view shows no toolpath";
    }

    Stage("Ctrl+N: a second drawing comes in front and \"Fenêtre\" lists both");
    {
        const auto before = WindowEntries(velmar_);
        ASSERT_EQ(before.size(), 1u) << "\"Fenêtre\" does not list the drawing";
        const std::string first = before[0].first;
        // A click on an empty place of the drawing (the keys go to the view, not to a field of
        // the property bar), then the keys.
        int px, py;
        ASSERT_TRUE(PixelOf(5, 90, px, py, gx, gy));
        Do(velmar_, "mouse class:QOpenGLWidget click left " + std::to_string(px) + " " + std::to_string(py));
        Do(velmar_, "key ctrl+n");
        ASSERT_TRUE(WaitShown(velmar_, kNewDrawingSheet)) << "Ctrl+N showed no sheet of the new drawing";
        Do(velmar_, "click " + std::to_string(kOk));
        ASSERT_TRUE(WaitGone(velmar_, kNewDrawingSheet));
        ASSERT_TRUE(WaitUntil([&] { return WindowChecked(velmar_, 2, 2); }, 20s, 200ms))
            << "the new drawing is not the active one: " << ::testing::PrintToString(WindowEntries(velmar_));
        std::this_thread::sleep_for(1s);  // the desktop gives the focus back after the sheet
        EXPECT_TRUE(WindowChecked(velmar_, 2, 2))
            << "another drawing came in front again: " << ::testing::PrintToString(WindowEntries(velmar_));
        const auto both = WindowEntries(velmar_);
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[0].first, first);
        // Back to the machined drawing by its entry, and to the machining module.
        Do(velmar_, "command " + std::to_string(kFirstWindowEntry));
        ASSERT_TRUE(WaitUntil([&] { return WindowChecked(velmar_, 1, 2); }, 20s, 200ms))
            << "its \"Fenêtre\" entry did not bring the drawing back: "
            << ::testing::PrintToString(WindowEntries(velmar_));
        Do(velmar_, "click " + std::to_string(kModuleMachining));
        // The machining tool bar's button of the machining file: the module is on again.
        ASSERT_TRUE(WaitEnabled(velmar_, kWriteMachiningFile, 20s))
            << "\"Générer le fichier d'usinage\" stays greyed; message: " << velmar_.Ask("msgbox");
    }

    const std::string drawingTitle = WindowEntries(velmar_).at(0).first;
    std::vector<std::string> editorShown;
    // "Générer le fichier d'usinage..." as the user takes it: the report of the machinings to
    // output comes first and OK takes its order, then the save dialog; the file's bytes.
    const auto generate = [&](const fs::path& pcb, bool firstTime) {
        std::vector<std::uint8_t> bytes;
        Do(velmar_, "command " + std::to_string(kWriteMachiningFile));
        EXPECT_TRUE(WaitShown(velmar_, kReportWindow)) << "no machining report; windows: " << velmar_.Ask("windows");
        Do(velmar_, "click " + std::to_string(kOk));
        // OK closes the report: it is not left open, nor in front of the save dialog.
        EXPECT_TRUE(WaitGone(velmar_, kReportWindow, 20s)) << "the report stayed open after OK; windows: "
                                                           << velmar_.Ask("windows");
        std::string start;
        EXPECT_TRUE(AnswerBoxesUntil(
            velmar_,
            [&] {
                const std::string r = velmar_.Ask("filedialog");
                if (DriverClient::Ok(r))
                    start = DriverClient::Payload(r);
                return DriverClient::Ok(r);
            },
            60s, editorShown))
            << "no file dialog; windows: " << velmar_.Ask("windows");
        if (firstTime) {
            // The save dialog offers a folder that lasts (the shipped setting names no machining
            // folder and the new drawing has none of its own: the user's documents, in a fresh
            // home the home folder itself; never the temporary folder) and the drawing's name.
            const auto f = DriverClient::Split(start, '\t');
            EXPECT_EQ(f.size(), 2u) << start;
            if (f.size() == 2) {
                const fs::path offered(f[0]);
                EXPECT_TRUE(offered == dir_ / "home" || offered == dir_ / "home" / "Documents")
                    << "the dialog opens in " << f[0];
                EXPECT_EQ(f[1], fs::path(drawingTitle).stem().string()) << "the dialog offers " << f[1];
            }
        }
        if (!AnswerBoxesUntil(velmar_, [&] { return Ok(velmar_, "file " + pcb.string()); }, 60s, editorShown)) {
            ADD_FAILURE() << "no file dialog; windows: " << velmar_.Ask("windows")
                          << "; messages: " << ::testing::PrintToString(editorShown);
            return bytes;
        }
        if (!AnswerBoxesUntil(velmar_, [&] { return fs::exists(pcb) && fs::file_size(pcb) > 0; }, 60s, editorShown)) {
            ADD_FAILURE() << "no machining file written; windows: " << velmar_.Ask("windows")
                          << "; messages: " << ::testing::PrintToString(editorShown);
            return bytes;
        }
        std::this_thread::sleep_for(500ms);  // the writer closes its file
        EXPECT_FALSE(Ok(velmar_, "find " + std::to_string(kReportWindow))) << "the report came back after the file";
        std::ifstream in(pcb, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        return bytes;
    };
    Stage("\"Générer le fichier d'usinage...\"");
    const std::vector<std::uint8_t> bytes = generate(dir_ / "work" / "poche.pcb", true);
    ASSERT_FALSE(HasFailure());
    Stage("\"Générer le fichier d'usinage...\" once more in the same session");
    EXPECT_EQ(generate(dir_ / "work" / "poche-2.pcb", false), bytes) << "the second file differs from the first";
    ASSERT_FALSE(HasFailure());
    const road::PcbProgram program = road::DecodePcb(bytes);
    ASSERT_TRUE(program.error.empty()) << program.error;
    ASSERT_TRUE(program.ended);
    // Writing the file left the machined drawing in front.
    EXPECT_TRUE(WindowChecked(velmar_, 1, 2)) << ::testing::PrintToString(WindowEntries(velmar_));
    // Two tools, each brought in by a tool change before its own machining: the pocket's first.
    ASSERT_EQ(program.tools.size(), 2u);
    ASSERT_EQ(program.toolChanges.size(), 2u) << "the file changes tools " << program.toolChanges.size() << " times";
    ASSERT_NE(program.toolChanges[0], program.toolChanges[1]) << "both machinings took the same store tool";
    const int pocketTool = program.toolChanges[0], contourTool = program.toolChanges[1];
    auto radiusOf = [&](int number) {
        for (const road::PcbTool& t : program.tools)
            if (t.number == number)
                return t.diameter / 2;
        return 0.0;
    };
    const double toolRadius = radiusOf(pocketTool), contourRadius = radiusOf(contourTool);
    ASSERT_GT(toolRadius, 0) << "no tool record of the pocket's tool " << pocketTool;
    ASSERT_GT(contourRadius, 0) << "no tool record of the contour's tool " << contourTool;
    // The contour's tool cuts outside the rectangle, a tool radius off it.
    int contourFeeds = 0;
    for (const road::PcbMove& m : program.moves) {
        if (m.tool != contourTool || m.z >= 0)
            continue;
        contourFeeds += m.type == 1;
        const double dx = std::max({rx0 - m.x, 0.0, m.x - rx1}), dy = std::max({ry0 - m.y, 0.0, m.y - ry1});
        EXPECT_GE(std::hypot(dx, dy), contourRadius - 0.02)
            << "the contour's tool cuts into the rectangle at " << m.x << "," << m.y << "," << m.z;
    }
    EXPECT_GT(contourFeeds, 4) << "the contour's tool cuts nothing";
    int feedMoves = 0;
    double deepest = 0;
    for (const road::PcbMove& m : program.moves) {
        if (m.type == 1) {
            ++feedMoves;
            EXPECT_GT(m.feed, 0) << "a feed move at no feed";
        }
        deepest = std::min(deepest, m.z);
    }
    EXPECT_GT(feedMoves, 10);
    EXPECT_NEAR(deepest, -kDepthMm, 1e-4);
    // The program itself keeps a tool radius off every island below the stock top.
    for (const road::PcbMove& m : program.moves) {
        if (m.z >= 0 && m.fromZ >= 0)
            continue;
        const double radius = m.tool == contourTool ? contourRadius : toolRadius;
        for (const Island& is : islands) {
            EXPECT_GE(SegmentDistance(is.cx, is.cy, m.fromX, m.fromY, m.x, m.y), is.r + radius - 0.02)
                << "the program cuts into the island at " << is.cx << "," << is.cy;
        }
    }

    // ---- Rastor ----
    Stage("\"Exécuter\" starts Rastor on the file");
    Do(velmar_, "command " + std::to_string(kExecute));
    // The report of the machinings to run comes first, as for the file, and goes with its OK.
    ASSERT_TRUE(WaitShown(velmar_, kReportWindow)) << "no machining report; windows: " << velmar_.Ask("windows");
    Do(velmar_, "click " + std::to_string(kOk));
    EXPECT_TRUE(WaitGone(velmar_, kReportWindow, 20s)) << "the report stayed open after OK";
    ASSERT_TRUE(AnswerBoxesUntil(
        velmar_, [&] { return rastor_.Connect((dir_ / "drv" / "Rastor.driver").string()); }, 120s, editorShown))
        << "Rastor did not start (or its driver never listened); editor's windows: " << velmar_.Ask("windows")
        << "; messages: " << ::testing::PrintToString(editorShown);
    rastorPid_ = FindRastor();

    Stage("Rastor connects to the machine and loads the file");
    std::vector<std::string> shown;  // every message Rastor showed, in order
    // The notices of the loading (the tool to put in the spindle) are acknowledged.
    ASSERT_TRUE(AnswerBoxesUntil(rastor_, [&] { return Enabled(rastor_, kStartRun); }, 120s, shown))
        << "\"Lancer l'usinage\" stays greyed; messages: " << ::testing::PrintToString(shown);

    Stage("the main view's picture buttons say what they do");
    {
        const std::string tip = rastor_.Ask("tip " + std::to_string(kStartRun));
        ASSERT_TRUE(DriverClient::Ok(tip)) << tip;
        EXPECT_EQ(DriverClient::Payload(tip), "Lance l'exécution du fichier dans le mode selectionné.");
    }

    Stage("the dashboard (\"Machine\"): homing and the part origin");
    ASSERT_TRUE(WaitEnabled(rastor_, kMachine, 30s)) << "the dashboard button \"Machine\" is greyed";
    ASSERT_TRUE(ClickPast(rastor_, kMachine, shown));
    ASSERT_TRUE(AnswerBoxesUntil(rastor_, [&] { return Ok(rastor_, "find " + std::to_string(kDashboard)); }, 60s, shown))
        << "no dashboard; messages: " << ::testing::PrintToString(shown);
    Do(rastor_, "click " + std::to_string(kHoming));
    {
        Box b = WaitBox(rastor_);
        ASSERT_FALSE(b.text.empty()) << "no homing question";
        shown.push_back(b.text);
        Do(rastor_, "click " + b.buttons.front());  // OK
    }
    ASSERT_TRUE(WaitUntil([&] { return !Ok(rastor_, "msgbox") && Ok(rastor_, "find " + std::to_string(kDashboard)); },
                          120s, 200ms)) << "the homing did not end: " << rastor_.Ask("msgbox");
    ASSERT_NO_FATAL_FAILURE(MeasureTheToolOnTheDashboard(shown));
    for (const auto& [id, value] : {std::pair<unsigned, const char*>{kNewX, "60"}, {kNewY, "60"}, {kNewZ, "40"}}) {
        static_assert(kOriginX == 60);
        // The first of these fields to take the focus reminds the operator to measure the tool,
        // in a note on the dashboard that leaves the keyboard to the field: no box to answer,
        // the value typed is taken at once.
        const auto taken = [&] { return std::atof(Text(rastor_, id).c_str()) == std::atof(value); };
        Do(rastor_, "set " + std::to_string(id) + " " + value);
        ASSERT_TRUE(WaitUntil([&] { return taken() || Ok(rastor_, "msgbox"); }, 20s, 100ms));
        ASSERT_FALSE(Ok(rastor_, "msgbox")) << "a box took the keyboard from the field: " << rastor_.Ask("msgbox");
        ASSERT_TRUE(taken()) << "the dashboard did not take the origin " << value << " (" << Text(rastor_, id) << ")";
    }
    // "Valider l'origine piece et retour parking" pressed with the mouse where the user sees it:
    // whole inside the screen's free area, and the control the mouse hits there.
    {
        const std::string place = rastor_.Ask("place " + std::to_string(kOk));
        ASSERT_TRUE(DriverClient::Ok(place)) << place;
        const auto f = DriverClient::Split(DriverClient::Payload(place), '\t');
        ASSERT_EQ(f.size(), 8u) << place;
        int v[8];
        for (size_t i = 0; i < 8; ++i)
            v[i] = std::atoi(f[i].c_str());
        EXPECT_TRUE(v[0] >= v[4] && v[1] >= v[5] && v[0] + v[2] <= v[4] + v[6] && v[1] + v[3] <= v[5] + v[7])
            << "the validation button lies off the screen: " << place;
        const std::string hit =
            rastor_.Ask("screen click " + std::to_string(v[0] + v[2] / 2) + " " + std::to_string(v[1] + v[3] / 2));
        ASSERT_EQ(hit, "ok " + std::to_string(kOk)) << "the mouse did not reach the validation button";
    }
    ASSERT_TRUE(AnswerBoxesUntil(rastor_, [&] { return !Ok(rastor_, "find " + std::to_string(kDashboard)); }, 60s, shown))
        << "the dashboard stayed open; messages: " << ::testing::PrintToString(shown);

    Stage("a simulation run draws removed material");
    ASSERT_TRUE(ClickPast(rastor_, kRunSimulation, shown));
    ASSERT_TRUE(ClickPast(rastor_, kStartRun, shown));
    ASSERT_TRUE(AnswerBoxesUntil(rastor_, [&] { return Ok(rastor_, "find " + std::to_string(kRunLaunch)); }, 60s, shown))
        << "no simulation window; messages: " << ::testing::PrintToString(shown);
    // The part itself, shaded: the stock is whole before the run and the pocket is cut out of it
    // after, in the same view (the window opens on the machine).
    Do(rastor_, "click " + std::to_string(kRunPartView));
    Do(rastor_, "click " + std::to_string(kRunRealistic));
    QImage before = Grab(rastor_, std::to_string(kRunSurface), "road-simulation-before");
    ASSERT_TRUE(WaitUntil([&] {
        const QImage again = Grab(rastor_, std::to_string(kRunSurface), "road-simulation-before");
        const bool steady = Changed(before, again) == 0;
        before = again;
        return steady;
    }, 30s, 500ms)) << "the shaded part view never settled";
    Do(rastor_, "click " + std::to_string(kRunLaunch));
    WaitUntil([&] { return Enabled(rastor_, kRunPause); }, 10s, 100ms);  // a short run may be over already
    ASSERT_TRUE(AnswerBoxesUntil(rastor_, [&] { return !Enabled(rastor_, kRunPause) && Enabled(rastor_, kRunLaunch); },
                                 600s, shown))
        << "the simulation did not end; messages: " << ::testing::PrintToString(shown);
    const QImage after = Grab(rastor_, std::to_string(kRunSurface), "road-simulation-after");
    // The 100 x 60 pocket fills a good part of the fitted view: thousands of its pixels change.
    EXPECT_GT(Changed(before, after), 5000) << "the simulation drew no removed material";
    Do(rastor_, "click " + std::to_string(kRunQuit));
    ASSERT_TRUE(AnswerBoxesUntil(rastor_, [&] { return !Ok(rastor_, "find " + std::to_string(kRunWindow)); }, 60s, shown));

    Stage("the machining run to \"Usinage terminé\", the contour's tool measured at its change");
    {
        std::lock_guard<std::mutex> g(recordLock_);
        record_.clear();
    }
    // The contour's tool is longer than the pocket's, which is the reference tool measured on
    // the dashboard: the measurement at the change must move the Z origin by the difference.
    constexpr double kLongerMm = 5;
    const std::map<int, double> toolLonger = {{pocketTool, 0.0}, {contourTool, kLongerMm}};
    size_t contourFrom = 0;  // the record's length when the contour's tool went in
    const Answer putToolsIn = [&](const std::string& text) -> size_t {
        if (const int tool = AskedTool(text); toolLonger.count(tool) != 0) {
            PutToolIn(toolLonger.at(tool));
            if (tool == contourTool && contourFrom == 0)
                contourFrom = RecordSize();
        }
        return 0;
    };
    const int sensorStopsBefore = emulator_.Machine().stopsOnInput;
    ASSERT_TRUE(ClickPast(rastor_, kRunMachining, shown));
    ASSERT_TRUE(ClickPast(rastor_, kStartRun, shown));
    // The questions before the run (homing, the tool) and those of the tool change (the tool
    // put in, the measurement on the sensor, the resume) are answered by their first button.
    const size_t before_run = shown.size();
    // The run window's progress and remaining time, as they go by.
    constexpr unsigned kRunProgress = 1081, kRunTime = 1098;
    std::set<std::string> progressSeen, timeSeen;
    auto watchFigures = [&] {
        for (const auto& [id, seen] : {std::pair<unsigned, std::set<std::string>*>{kRunProgress, &progressSeen},
                                       {kRunTime, &timeSeen}}) {
            const std::string r = rastor_.Ask("find " + std::to_string(id));
            if (!DriverClient::Ok(r))
                continue;
            const auto f = DriverClient::Split(DriverClient::Payload(r), '\t');
            if (f.size() > 2 && !f[2].empty())
                seen->insert(f[2]);
        }
    };
    ASSERT_TRUE(AnswerBoxesUntil(
        rastor_,
        [&] {
            watchFigures();
            // The end message, or an error that ends the run.
            for (size_t i = before_run; i < shown.size(); ++i)
                if (shown[i].rfind("Usinage terminé", 0) == 0 || shown[i].rfind("Erreur", 0) == 0)
                    return true;
            return false;
        },
        900s, shown, putToolsIn)) << "no end of run; messages: " << ::testing::PrintToString(shown);
    KeepRecord("road-run-whole");
    ASSERT_TRUE(std::any_of(shown.begin() + long(before_run), shown.end(),
                            [](const std::string& m) { return m.rfind("Usinage terminé", 0) == 0; }))
        << "the run did not end with \"Usinage terminé\"; messages: " << ::testing::PrintToString(shown);
    EXPECT_GE(progressSeen.size(), 2u) << "the progress never moved: " << ::testing::PrintToString(progressSeen);
    EXPECT_GE(timeSeen.size(), 2u) << "the remaining time never changed: " << ::testing::PrintToString(timeSeen);
    // Over, the run window gives the main window back: it closes by itself.
    EXPECT_TRUE(AnswerBoxesUntil(rastor_, [&] { return !Ok(rastor_, "find " + std::to_string(kRunWindow)); }, 60s, shown))
        << "the run window stayed open after the end of the run";
    // The run said this and nothing else (no error of the measurement, no other question): the
    // change to the contour's tool, its measurement on the sensor accepted, the resume, the end.
    EXPECT_TRUE(Said(shown, before_run,
                     {"placer l'outil numéro " + std::to_string(contourTool), kMeasureQuestion, kOverSensor,
                      "Reprise d'usinage", "Usinage terminé"}))
        << ::testing::PrintToString(std::vector<std::string>(shown.begin() + long(before_run), shown.end()));
    EXPECT_GT(emulator_.Machine().stopsOnInput, sensorStopsBefore) << "no move of the run stopped on the sensor";
    ASSERT_GT(contourFrom, 0u) << "the contour's tool was never asked for";

    // ---- What the machine received ----
    Stage("checking what the emulated machine received");
    std::vector<Executed> rec;
    {
        std::lock_guard<std::mutex> g(recordLock_);
        rec = record_;
    }
    // The moves as the controller executed them, read from the texts it received: the modal
    // motion (G00, G01), the feed word, the axis words; the first move starts where the machine
    // stood when it came (the record is taken as each command starts).
    struct Mv {
        bool feed;
        double x0, y0, z0, x, y, z, f;
        std::string text;
        size_t at;  // its place in the record
        bool program = false;
    };
    std::vector<Mv> moves;
    {
        int modal = 0;
        double f = 0, pos[3] = {0, 0, 0};
        bool first = true;
        for (size_t at = 0; at < rec.size(); ++at) {
            const Executed& e = rec[at];
            if (e.text.rfind("R/", 0) != 0)
                continue;
            if (first) {
                pos[0] = e.x, pos[1] = e.y, pos[2] = e.z;
                first = false;
            }
            double to[3] = {pos[0], pos[1], pos[2]};
            bool moved = false;
            for (size_t i = 2; i < e.text.size();) {
                const char c = e.text[i++];
                char* end = nullptr;
                const double v = std::strtod(e.text.c_str() + i, &end);
                const size_t used = size_t(end - (e.text.c_str() + i));
                if (used == 0)
                    continue;
                i += used;
                if (c == 'G' && v == 0) modal = 0;
                else if (c == 'G' && v == 1) modal = 1;
                else if (c == 'F') f = v;
                else if (c == 'X' || c == 'Y' || c == 'Z') {
                    to[c - 'X'] = v;
                    moved = true;
                }
            }
            if (!moved)
                continue;
            moves.push_back({modal == 1, pos[0], pos[1], pos[2], to[0], to[1], to[2], f, e.text, at});
            pos[0] = to[0], pos[1] = to[1], pos[2] = to[2];
        }
    }
    ASSERT_FALSE(moves.empty()) << "the machine received no move";
    // The program's own moves: from its first continuous path ("G62") to the end of its last
    // ("G60"); before them the program's start, after them the parking.
    size_t firstProgram = moves.size(), lastProgram = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        if (moves[i].text.find("G62") != std::string::npos && firstProgram == moves.size())
            firstProgram = i;
        if (moves[i].text.find("G60") != std::string::npos)
            lastProgram = i;
    }
    ASSERT_LT(firstProgram, moves.size()) << "no continuous path reached the machine";
    ASSERT_GE(lastProgram, firstProgram) << "the machine never received the end of a continuous path";
    // The tool change's own moves (to the change place, over the sensor, the measurement, back)
    // lie between the pocket's last path and the contour's first: they are not the program's.
    size_t contourStart = firstProgram;
    while (contourStart < moves.size() &&
           (moves[contourStart].at < contourFrom || moves[contourStart].text.find("G62") == std::string::npos))
        ++contourStart;
    ASSERT_LT(contourStart, lastProgram) << "no continuous path of the contour's tool reached the machine";
    size_t pocketEnd = firstProgram;  // the end of the pocket's last path
    for (size_t i = firstProgram; i < contourStart; ++i)
        if (moves[i].text.find("G60") != std::string::npos)
            pocketEnd = i;
    size_t pocketPaths = 0;  // the pocket's continuous paths, as the first run sent them
    for (size_t i = firstProgram; i <= lastProgram; ++i) {
        moves[i].program = i <= pocketEnd || i >= contourStart;
        pocketPaths += i < contourStart && moves[i].text.find("G62") != std::string::npos;
    }
    // From there the spindle holds the longer tool: its tip, that much lower than the spindle's
    // point (the controller's Z counts downwards, in mm), is what cuts the part. With the Z origin
    // the measurement at the change gave, the tip follows the program as the pocket's tool did.
    for (size_t i = contourStart; i < moves.size(); ++i) {
        moves[i].z0 += kLongerMm;
        moves[i].z += kLongerMm;
    }
    // The controller's units of each axis from the program: the fit that puts every executed
    // feed target on a program point.
    std::vector<const road::PcbMove*> programFeeds;
    for (const road::PcbMove& m : program.moves)
        if (m.type == 1)
            programFeeds.push_back(&m);
    AxisMap ax[3];
    for (int a = 0; a < 3; ++a) {
        auto P = [&](const road::PcbMove& m) { return a == 0 ? m.x : a == 1 ? m.y : m.z; };
        auto E = [&](const Mv& m) { return a == 0 ? m.x : a == 1 ? m.y : m.z; };
        double pmin = 1e300, pmax = -1e300, emin = 1e300, emax = -1e300;
        for (const auto* m : programFeeds) pmin = std::min(pmin, P(*m)), pmax = std::max(pmax, P(*m));
        for (const Mv& m : moves)
            if (m.feed && m.program) emin = std::min(emin, E(m)), emax = std::max(emax, E(m));
        ASSERT_GT(pmax - pmin, 0.1) << "axis " << a;
        int bestHits = -1;
        for (int sign : {1, -1}) {
            AxisMap cand;
            cand.k = sign * (emax - emin) / (pmax - pmin);
            cand.b = sign > 0 ? emin - cand.k * pmin : emin - cand.k * pmax;
            // Scored by the feed targets that land on program points, and first of all by the
            // first one landing on the program's first (a mirrored axis may hit as many).
            int hits = 0;
            bool firstHit = false, firstSeen = false;
            for (const Mv& m : moves) {
                if (!m.feed || !m.program)
                    continue;
                if (!firstSeen)
                    firstHit = std::fabs(cand.ToPart(E(m)) - P(*programFeeds.front())) < 0.01;
                firstSeen = true;
                for (const auto* p : programFeeds)
                    if (std::fabs(cand.ToPart(E(m)) - P(*p)) < 0.01) {
                        ++hits;
                        break;
                    }
            }
            const int score = (firstHit ? 1 << 20 : 0) + hits;
            if (score > bestHits) bestHits = score, ax[a] = cand;
        }
    }
    // The part origin typed on the dashboard is where the program runs: X counts on the
    // emulated machine in millimetres from its left end, so the program's X 0 is the origin's.
    EXPECT_NEAR(ax[0].k, 1.0, 1e-3);
    EXPECT_NEAR(ax[0].b, kOriginX, 0.01) << "the program did not run from the part origin set on the dashboard";
    // No error came on the way.
    for (const std::string& m : shown)
        EXPECT_EQ(m.find("Erreur"), std::string::npos) << m;
    // Every feed move carries the programmed feed: the feed word in effect is the program's
    // feed at that point times one constant of the machine's units (per second, per unit).
    std::map<long long, int> ratios;
    std::vector<std::set<long long>> candidates;
    int feedMovesSeen = 0;
    for (const Mv& m : moves) {
        if (!m.feed || !m.program)
            continue;
        ++feedMovesSeen;
        ASSERT_GT(m.f, 0) << "a feed move without a feed: " << m.text;
        std::set<long long> mine;
        for (const auto* p : programFeeds)
            if (std::fabs(ax[0].ToPart(m.x) - p->x) < 0.01 && std::fabs(ax[1].ToPart(m.y) - p->y) < 0.01 &&
                std::fabs(ax[2].ToPart(m.z) - p->z) < 0.01 && p->feed > 0)
                mine.insert(std::llround(m.f / p->feed * 1e4));
        if (mine.empty()) {  // what the machine and the program had, to see where they part
            for (size_t i = 0; i < std::min<size_t>(moves.size(), 25); ++i)
                std::fprintf(stderr, "  recv %s\n", moves[i].text.c_str());
            for (size_t i = 0; i < std::min<size_t>(program.moves.size(), 25); ++i)
                std::fprintf(stderr, "  pcb %d %g %g %g f %g\n", program.moves[i].type, program.moves[i].x,
                             program.moves[i].y, program.moves[i].z, program.moves[i].feed);
            for (int a = 0; a < 3; ++a)
                std::fprintf(stderr, "  axis %d k %g b %g\n", a, ax[a].k, ax[a].b);
        }
        ASSERT_FALSE(mine.empty()) << "a feed move to a point the program has not: " << m.text;
        for (long long r : mine)
            ++ratios[r];
        candidates.push_back(mine);
    }
    long long ratio = 0;
    for (const auto& [r, n] : ratios)
        if (ratio == 0 || n > ratios[ratio])
            ratio = r;
    for (size_t i = 0; i < candidates.size(); ++i)
        ASSERT_TRUE(candidates[i].count(ratio)) << "feed move " << i << " is not at the programmed feed (feed word / "
                                                << "program feed " << ::testing::PrintToString(candidates[i])
                                                << " x1e-4, the run's " << ratio << ")";
    EXPECT_GE(feedMovesSeen, feedMoves / 2);
    // No move below the stock top passes within the tool radius of an island.
    for (const Mv& m : moves) {
        const double z0 = ax[2].ToPart(m.z0), z1 = ax[2].ToPart(m.z);
        if (z0 >= -1e-3 && z1 >= -1e-3)
            continue;
        const double x0 = ax[0].ToPart(m.x0), y0 = ax[1].ToPart(m.y0), x1 = ax[0].ToPart(m.x), y1 = ax[1].ToPart(m.y);
        for (const Island& is : islands)
            ASSERT_GE(SegmentDistance(is.cx, is.cy, x0, y0, x1, y1), is.r + toolRadius - 0.02)
                << "a move below the stock top from " << x0 << "," << y0 << "," << z0 << " to " << x1 << "," << y1
                << "," << z1 << " passes over the island at " << is.cx << "," << is.cy;
    }
    // The last machining point is the program's, then the machine parks: Z rises first.
    size_t lastFeed = moves.size();
    for (size_t i = firstProgram; i <= lastProgram; ++i)
        if (moves[i].feed)
            lastFeed = i;
    ASSERT_LT(lastFeed, moves.size());
    const road::PcbMove& programLast = *programFeeds.back();
    EXPECT_NEAR(ax[0].ToPart(moves[lastFeed].x), programLast.x, 0.01);
    EXPECT_NEAR(ax[1].ToPart(moves[lastFeed].y), programLast.y, 0.01);
    EXPECT_NEAR(ax[2].ToPart(moves[lastFeed].z), programLast.z, 0.01);
    ASSERT_GT(moves.size(), lastFeed + 1) << "no parking after the last machining point";
    bool zUp = false;
    for (size_t i = lastFeed + 1; i < moves.size(); ++i) {
        const Mv& m = moves[i];
        const bool xyMoves = m.x != m.x0 || m.y != m.y0;
        if (!zUp && xyMoves)
            ADD_FAILURE() << "X/Y moved after the last machining point before Z rose";
        if (ax[2].ToPart(m.z) > ax[2].ToPart(m.z0))
            zUp = true;
    }
    // The shipped machine's parking position (controller units of the emulator).
    EXPECT_NEAR(emulator_.Position('X'), 1.0, 0.01);
    EXPECT_NEAR(emulator_.Position('Y'), 2.0, 0.01);
    EXPECT_NEAR(emulator_.Position('Z'), 2.0, 0.01);

    // The dashboard shows the Z origin the measurement at the change recorded: that of the
    // longer tool. Left by "Annuler" from the main view, it changes nothing.
    Stage("the dashboard shows the Z origin measured at the change");
    ASSERT_TRUE(ClickPast(rastor_, kMachine, shown));
    ASSERT_TRUE(AnswerBoxesUntil(rastor_, [&] { return Ok(rastor_, "find " + std::to_string(kDashboard)); }, 60s, shown))
        << "no dashboard; messages: " << ::testing::PrintToString(shown);
    ASSERT_TRUE(WaitEnabled(rastor_, kCancel, 30s));
    const std::string longerOrigin = Text(rastor_, kOriginZ);
    Do(rastor_, "click " + std::to_string(kCancel));
    ASSERT_TRUE(AnswerBoxesUntil(rastor_, [&] { return !Ok(rastor_, "find " + std::to_string(kDashboard)); }, 60s, shown))
        << "the dashboard stayed open after \"Annuler\"";

    // ---- A run left at the tool change by "Annuler" on the dashboard ----
    Stage("a second run: at the contour's tool change, the dashboard left by \"Annuler\"");
    {
        std::lock_guard<std::mutex> g(recordLock_);
        record_.clear();
    }
    ASSERT_TRUE(ClickPast(rastor_, kRunMachining, shown));
    ASSERT_TRUE(ClickPast(rastor_, kStartRun, shown));
    const size_t beforeSecond = shown.size();
    int lastAsked = 0;
    // The measurement on the sensor is refused at the contour's change: the run sends the
    // operator to the dashboard for the tool's origin.
    const Answer refuseContourMeasure = [&](const std::string& text) -> size_t {
        if (const int tool = AskedTool(text); tool != 0)
            lastAsked = tool;
        putToolsIn(text);
        return lastAsked == contourTool && text == kMeasureQuestion ? 1 : 0;
    };
    bool left = false;
    size_t recordAtLeaving = 0;
    std::string referenceOrigin;  // the Z origin on the dashboard, the pocket's tool measured
    const std::string stopped = "L'usinage est interrompu : le tableau de bord a été quitté sans valider l'origine pièce.";
    ASSERT_TRUE(AnswerBoxesUntil(
        rastor_,
        [&] {
            if (!left && Ok(rastor_, "find " + std::to_string(kDashboard)) && Enabled(rastor_, kCancel)) {
                referenceOrigin = Text(rastor_, kOriginZ);
                recordAtLeaving = RecordSize();
                Do(rastor_, "click " + std::to_string(kCancel));
                left = true;
            }
            return left && std::find(shown.begin() + long(beforeSecond), shown.end(), stopped) != shown.end() &&
                   !Ok(rastor_, "find " + std::to_string(kDashboard));
        },
        900s, shown, refuseContourMeasure))
        << "the run never showed the dashboard or did not stop; messages: " << ::testing::PrintToString(shown);
    // The run ends by itself and gives the main window back; nothing more is said of it.
    EXPECT_TRUE(AnswerBoxesUntil(rastor_, [&] { return !Ok(rastor_, "find " + std::to_string(kRunWindow)); }, 120s, shown))
        << "the run window stayed open after the run stopped; messages: " << ::testing::PrintToString(shown);
    KeepRecord("road-run-left");
    // The spindle held the contour's tool: the run first changes back to the pocket's, measured;
    // at the contour's change the dashboard, then the stop, told once and nothing after it.
    EXPECT_TRUE(Said(shown, beforeSecond,
                     {"placer l'outil numéro " + std::to_string(pocketTool), kMeasureQuestion, kOverSensor,
                      "Reprise d'usinage", "placer l'outil numéro " + std::to_string(contourTool), kMeasureQuestion,
                      "Vous allez rentrer dans le tableau de bord machine.", stopped}))
        << ::testing::PrintToString(std::vector<std::string>(shown.begin() + long(beforeSecond), shown.end()));
    // The pocket's tool, measured again at the start of this run, gave back the reference
    // tool's Z origin; with the longer tool the spindle stood that much higher at the part's top.
    EXPECT_NEAR(std::atof(longerOrigin.c_str()) - std::atof(referenceOrigin.c_str()), kLongerMm, 0.01)
        << "the Z origins on the dashboard: " << referenceOrigin << " with the pocket's tool, " << longerOrigin
        << " with the contour's";
    {
        // After the dashboard was left the machine cut nothing more: no path of the program and
        // no move down from where the spindle stood (the part's Z as the first run found it).
        std::lock_guard<std::mutex> g(recordLock_);
        ASSERT_LT(recordAtLeaving, record_.size() + 1);
        ASSERT_GT(recordAtLeaving, 0u);
        const double standing = ax[2].ToPart(record_[recordAtLeaving - 1].z);
        for (size_t i = recordAtLeaving; i < record_.size(); ++i) {
            const Executed& e = record_[i];
            EXPECT_EQ(e.text.find("G62"), std::string::npos) << "the program went on after the dashboard was left";
            EXPECT_GE(ax[2].ToPart(e.z), standing - 1e-3) << "the spindle went down after the dashboard was left: " << e.text;
        }
        // The contour's tool never came down into the part: the run stopped before its contour.
        size_t cuts = 0;
        for (const Executed& e : record_)
            cuts += e.text.find("G62") != std::string::npos;
        EXPECT_EQ(cuts, pocketPaths) << "the second run cut other than the pocket's paths";
    }
    Stage(kWhole);
}

}  // namespace
