#include "control/app/MachineStartup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "control/app/Helpers.h"
#include "control/core/BoardConnection.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardSerialLink.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/RunControl.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/Commands.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace {

const BoardModelName kModels[] = {
    {2, "Rastor(QVA4_5)", 609, nullptr},      {3, "Rastor(QVA2_5)", 610, nullptr},
    {4, "Rastor(QVM_5)", 612, nullptr},       {5, "Rastor(TVK1_6A)", 620, nullptr},
    {6, "Rastor(MZV_5)", 621, nullptr},       {7, "Rastor(QVA4_6)", 623, nullptr},
    {8, "Rastor(QVA4_7)", 627, nullptr},      {9, "Rastor(QVA2_7)", 628, nullptr},
    {10, "Rastor(QVA2_8)", 631, nullptr},     {11, "Rastor(QVA4_8)", 632, nullptr},
    {12, "Rastor(QVL700_Z150)", 634, nullptr}, {13, "Rastor(QVL700_Z300)", 635, nullptr},
    {14, "Rastor(QVL1000_Z150)", 636, nullptr}, {15, "Rastor(QVL1000_Z300)", 637, nullptr},
    {16, "Rastor(QVL1500_Z150)", 638, nullptr}, {17, "Rastor(QVL1500_Z300)", 639, nullptr},
    {18, "Rastor(QVA4_9)", 0, "QVA4 type 9"},  {19, "Rastor(QVA2_9)", 0, "QVA2 type 9"},
    {20, "Rastor(QVM_5TDE)", 0, "QVM T5 TDE"}, {21, "Rastor(QVI125_CD)", 0, "QVI 125 CD"},
    {22, "Rastor(TVK1_CD)", 0, "TVK1 CD"},     {23, "Rastor(TVK1_QUAD)", 0, "TVK1 QUAD"},
    {24, "Rastor(QVA4_10)", 0, "QVA4_10"},     {25, "Rastor(QVA2_10)", 0, "QVA2_10"},
    {26, "Rastor(OSTREL 4U T1)", 0, "OSTREL 4U type 1"},
    {27, "Rastor(QVA4_10b)", 0, "QVA4_10b"},   {28, "Rastor(QVA2_10b)", 0, "QVA2_10b"},
    {29, "Rastor(OSTREL 2U T1)", 0, "OSTREL 2U type 1"},
};

// A port another program holds: its error and what to do, "Le port %s est tenu par un autre
// programme...".
constexpr int kPortHeldError = 306;
constexpr unsigned kStrPortHeld = 763;
const char kMachine[] = "Preferences\\Machine";
// The values of the model the board reported could not be stored: what is missing, and when
// it is written.
constexpr unsigned kStrModelNotStored = 790;
// The installed model the start settled on could not be stored.
constexpr unsigned kStrInstalledModelNotStored = 800;
// The port not set back for a search on every port, and the previous port not put back.
constexpr unsigned kStrPortSearchNotStored = 804;
constexpr unsigned kStrPortNotPutBack = 805;
// The port the board was found on could not be stored.
constexpr unsigned kStrFoundPortNotStored = 806;
// The model choice cancelled with no model installed: what follows.
constexpr unsigned kStrNoModelChosen = 39987;
const char kCom[] = "Preferences\\Com";
// Where a stop at the exit that could not be confirmed waits for the next start when no box
// could tell it then.
const char kNoticeSection[] = "Settings";
const char kNoticeValue[] = "ArretSortieNonConfirme";

}  // namespace

const BoardModelName* FindBoardModel(int model)
{
    for (const BoardModelName& row : kModels)
        if (row.model == model)
            return &row;
    return nullptr;
}

std::string BoardModelDisplayName(const BoardModelName& row)
{
    if (row.nameId == 0)
        return row.fixedName;
    std::string name = LoadStringById(row.nameId);
    if (!name.empty() && name[0] == ' ')
        name.erase(0, 1);
    return name;
}

std::string PortHeldText(int port)
{
    const std::string name = "COM" + std::to_string(port);
    const std::string device = platform::serial::ResolvePortPath(name);
    return ErrorCodeText(kPortHeldError) + "\n\n" +
           FormatText(LoadStringById(kStrPortHeld), device.empty() ? name : name + " (" + device + ")");
}

std::string TitleForModel(int model, const std::string& dataFolder)
{
    if (model == 0)
        return LoadStringById(129);
    std::string head, name;
    if (ReadMainConfigHead(dataFolder, head) && ModelNameFromConfig(head, name))
        return FormatText(LoadStringById(131), name);
    return LoadStringById(130);
}

MachineStartupResult StartMachine(platform::Profile& profile, StartupHooks& hooks,
                                  const std::string& dataFolder)
{
    MachineStartupResult r;
    // What the last close could not stop comes first: the operator checks the machine before
    // anything else reaches it.
    TellNoticeLeftAtLastExit(profile, hooks);
    const bool verify = profile.GetInt(kMachine, "VerifMod", 0) != 0;
    // The port search restarts on every port when the model is verified at each start; an
    // abandoned start puts the previous port back, so that it leaves the profile as it was.
    const bool hadPort = profile.HasValue(kCom, "PortCom");
    const int previousPort = profile.GetInt(kCom, "PortCom", 0);
    const auto tellNotStored = [&](unsigned what) {
        hooks.Ask(NotStoredText(profile.FilePath(), FormatInt(LoadStringById(what), previousPort)), "",
                  ui::MB_OK | ui::MB_ICONERROR);
    };
    // Not stored, the search looks on the stored port only: told, and the start goes on.
    bool portReset = false;
    if (verify) {
        r.installedModel = 0;
        portReset = previousPort == 0 || profile.WriteInt(kCom, "PortCom", 0);
        if (!portReset)
            tellNotStored(kStrPortSearchNotStored);
    } else {
        r.installedModel = profile.GetInt(kMachine, "ModeleInstalle", 0);
    }
    auto abandon = [&] {
        r.abandoned = true;
        if (verify && portReset) {
            const bool putBack = hadPort ? profile.WriteInt(kCom, "PortCom", previousPort)
                                         : profile.DeleteValue(kCom, "PortCom");
            if (!putBack)
                tellNotStored(kStrPortNotPutBack);
        }
        return r;
    };

    std::string boardTitle;
    if (r.installedModel != 1) {
        hooks.ShowWait(LoadStringById(547));
        int step = 0;
        if (hooks.BindBoardDll(&step) != 0) {
            if (step >= 1 && step <= 8)
                hooks.Ask(FormatInt(LoadStringById(644), step), "", ui::MB_OK);
            else
                hooks.Ask(LoadStringById(643), "", ui::MB_OK);
            return abandon();
        }
        int model = r.installedModel;
        bool linkOpened = false, boardAnswers = false;
        const int error = hooks.ConnectBoard(&model, &linkOpened, &boardAnswers);
        const int heldPort = boardAnswers ? 0 : hooks.PortHeldElsewhere();
        if (hooks.WithoutMachineChosen()) {
            // Whatever the search found by then: the operator goes on without a machine, as
            // after the questions below.
            hooks.UnbindBoardDll();
            r.noMachine = true;
        } else if (heldPort != 0 && !linkOpened) {
            // The port is there but another program holds it, and no other port opened: told as
            // such, before the question about a port missing, and Rastor goes on without the
            // machine until that program lets the port go. Where another port opened with a
            // board that does not answer, the board may be that one: the model choice comes.
            hooks.Ask(PortHeldText(heldPort), "", ui::MB_OK | ui::MB_ICONERROR);
            hooks.UnbindBoardDll();
            r.noMachine = true;
        } else if (!linkOpened) {
            // Oui quits; Non and Annuler go on without machine, as the text says.
            const int answer = hooks.Ask(LoadStringById(602), LoadStringById(511),
                                         ui::MB_YESNOCANCEL | ui::MB_ICONEXCLAMATION);
            if (answer == ui::IDYES) {
                hooks.UnbindBoardDll();
                return abandon();
            }
            hooks.UnbindBoardDll();
            r.noMachine = true;
        } else if (!boardAnswers) {
            hooks.UnbindBoardDll();
            const int code = hooks.RunModelChoice(false);
            if (code == 6)
                return abandon();
            if (code == 2)
                r.noMachine = true;
            else
                r.installedModel = 0;
        } else if (error != 0) {
            // The settings' write error says which file and what it lacks, as every failed write.
            if (error == control::board::BoardErrModelNotStored)
                hooks.Ask(NotStoredText(profile.FilePath(), LoadStringById(kStrModelNotStored)), "",
                          ui::MB_OK | ui::MB_ICONERROR);
            else
                hooks.ShowErrorCode(error);
            if (hooks.Ask(LoadStringById(601), LoadStringById(511), ui::MB_YESNO) == ui::IDYES) {
                hooks.UnbindBoardDll();
                return abandon();
            }
            hooks.UnbindBoardDll();
            r.noMachine = true;
        } else {
            r.installedModel = model;
            r.boardConnected = true;
            if (const int port = hooks.FoundPortNotStored(); port != 0)
                hooks.Ask(NotStoredText(profile.FilePath(), FormatInt(LoadStringById(kStrFoundPortNotStored), port)),
                          "", ui::MB_OK | ui::MB_ICONERROR);
            if (const BoardModelName* row = FindBoardModel(model)) {
                boardTitle = row->title;
                hooks.ShowWait(LoadStringById(567) + " " + BoardModelDisplayName(*row));
            } else {
                hooks.ShowWait("");
            }
        }
    }

    if (!r.boardConnected && !r.noMachine &&
        (r.installedModel == 0 || (r.installedModel == 1 && verify))) {
        const bool cancelled = hooks.RunModelChoice(true) == kModelChoiceCancelled;
        r.installedModel = profile.GetInt(kMachine, "ModeleInstalle", 0);
        // The choice cancelled with no model installed: the controller has no configuration to
        // start from, so Rastor goes on without a machine, as the first window's "Annuler"
        // does, and says so and how to choose the machine later.
        if (cancelled && r.installedModel == 0) {
            hooks.Ask(LoadStringById(kStrNoModelChosen), LoadStringById(511), ui::MB_OK | ui::MB_ICONINFORMATION);
            r.noMachine = true;
        }
    }
    // A new board model went with its values in their one replacement, so this writes only a
    // model the start changed otherwise (an unchanged value is not written again). Not stored,
    // it is told and the start goes on with it.
    if (!profile.WriteInt(kMachine, "ModeleInstalle", r.installedModel))
        hooks.Ask(NotStoredText(profile.FilePath(), FormatInt(LoadStringById(kStrInstalledModelNotStored),
                                                              r.installedModel)),
                  "", ui::MB_OK | ui::MB_ICONERROR);
    r.newerBoardModel = r.installedModel > 1;
    if (r.boardConnected)
        r.title = boardTitle;
    else if (r.installedModel == 0 || r.installedModel == 1)
        r.title = TitleForModel(r.installedModel, dataFolder);
    return r;
}

namespace {
// The exit's own failures: the controller's lock not given back, the stop's line error.
constexpr unsigned kStrBusyAtExit = 771;
constexpr unsigned kStrStopAtExitFailed = 772;
// The stop at the exit not confirmed, and what may have been left moving.
constexpr unsigned kStrStopNotConfirmed = 871;
constexpr unsigned kStrAxesMoving = 873;
constexpr unsigned kStrStateUnknown = 874;
constexpr unsigned kStrCallUnderWay = 875;

std::function<bool(const std::string&)>& ExitTeller()
{
    static std::function<bool(const std::string&)> teller;
    return teller;
}

// A stop at the exit that could not be confirmed is told before Rastor ends. The notice is kept
// first, in one replacement of the settings, so that a box the closing program can no longer
// show (or a program killed in front of it) still leaves it for the next start; once a box has
// shown it, it is taken back: told once.
void TellStopNotConfirmedAtExit(unsigned what, const std::string& reason)
{
    std::fprintf(stderr, "%s\n", reason.c_str());
    const std::string text = FormatText(LoadStringById(kStrStopNotConfirmed), LoadStringById(what)) + "\n\n" + reason;
    platform::Profile profile("Rastor");
    const bool kept = profile.WriteString(kNoticeSection, kNoticeValue, text);
    if (ExitTeller() && ExitTeller()(text) && kept)
        profile.DeleteValue(kNoticeSection, kNoticeValue);
}

// How long the exit waits for a machine call of another thread (a homing, a measurement) to
// give the line back: the call gives up at its next poll once the exit's stop is asked, and
// its driver stops the motion it made (a hold, the wait for rest, the stop) before it returns.
constexpr auto kCallGivesUpWithin = std::chrono::seconds(10);

// The older controllers' library lock, once the call of another thread that holds it has seen
// the stop asked and given it back: bounded, a try every 10 ms. Not owned when the call kept it.
std::unique_lock<std::recursive_mutex> ControllerLibraryOnceGivenBack()
{
    std::unique_lock<std::recursive_mutex> lock(control::pilot::NcApiLock(), std::defer_lock);
    const auto giveUp = std::chrono::steady_clock::now() + kCallGivesUpWithin;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lock;
}

// The older controllers' link: stopped and closed under the library's lock, which the call of
// another thread gives back once it has seen the exit's stop (its exchange would otherwise mix
// with the stop's).
void StopControllerLibraryAtExit()
{
    using namespace control::pilot;
    const auto lock = ControllerLibraryOnceGivenBack();
    if (!lock.owns_lock()) {
        TellStopNotConfirmedAtExit(kStrCallUnderWay, LoadStringById(kStrBusyAtExit));
        return;
    }
    // The request made the call give the line back; the exit's own stop, which must run to its
    // end, is no longer stopped by it.
    ClearStopRequest();
    NcMachineState& s = Nc();
    if (s.NoController || s.PortOpen == 0)
        return;
    // Short waits from here on: a controller that answers does so well within them, and one
    // that has gone silent is known as such after the first of them.
    constexpr double kExitWait = 0.5;
    s.timings.ackWait = std::min(s.timings.ackWait, kExitWait);
    s.timings.replyWait = std::min(s.timings.replyWait, kExitWait);
    s.timings.silenceLimit = std::min(s.timings.silenceLimit, kExitWait);
    IselState().CommandWait = std::min(IselState().CommandWait, kExitWait);
    // A jog still under way is held first and left to slow down, bounded, as the operator's stop
    // holds before it stops: a stop while the axes decelerate can lose steps.
    int finished = 1;
    const int motionRead = NcGetMotionState(finished);
    const bool moving = motionRead == 0 && finished == 0;
    if (moving) {
        NcStopJog();
        const auto slowBy = std::chrono::steady_clock::now() + std::chrono::duration<double>(4 * kExitWait);
        while (NcGetMotionState(finished) == 0 && finished == 0 && std::chrono::steady_clock::now() < slowBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (const int rc = NcStopAfterFault(); rc != 0) {
        TellStopNotConfirmedAtExit(moving ? kStrAxesMoving : kStrStateUnknown,
                                   FormatInt(LoadStringById(kStrStopAtExitFailed), rc));
    } else {
        // A controller that took the stop is left only once at rest (a jog, a probe or a
        // reference run it was making): bounded, a poll every 10 ms.
        const auto restBy = std::chrono::steady_clock::now() + std::chrono::duration<double>(4 * kExitWait);
        for (int finished = 0; NcGetMotionState(finished) == 0 && finished == 0 &&
                               std::chrono::steady_clock::now() < restBy;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WincomClose();
    s.PortOpen = 0;
}
}  // namespace

void SetExitNoticeTeller(std::function<bool(const std::string&)> teller) { ExitTeller() = std::move(teller); }

void TellNoticeLeftAtLastExit(platform::Profile& profile, StartupHooks& hooks)
{
    const std::string text = profile.GetString(kNoticeSection, kNoticeValue, "");
    if (text.empty())
        return;
    // Taken back before it is shown: a start that ends in front of the box never shows it twice.
    profile.DeleteValue(kNoticeSection, kNoticeValue);
    hooks.Ask(text, LoadStringById(511), ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

namespace {
std::atomic<bool> g_lineReleased{false};
}  // namespace

bool MachineLineReleased() { return g_lineReleased; }
void TakeMachineLine() { g_lineReleased = false; }

void StopOlderControllersCallAtExit()
{
    using namespace control::pilot;
    // Asked as the exit asks it: the call gives up at its next poll and gives the line back.
    ArmStopRequests(true);
    RequestStop();
    if (const auto lock = ControllerLibraryOnceGivenBack(); lock.owns_lock()) {
        NcMachineState& s = Nc();
        // A move the call left going (the approach toward the sensor) is stopped as a jog is:
        // the one stop that ends any move of these controllers, waited for until rest.
        if (!s.NoController && s.PortOpen != 0)
            if (int finished = 1; NcGetMotionState(finished) == 0 && finished == 0)
                NcStopJog();
    }
    // Withdrawn, the requests left armed as the suspended run armed them: the run's own end
    // asks its stop again, and is not cut short by this one.
    ClearStopRequest();
}

void StopMachineAtExit()
{
    // A board already known silent had its silence told when an exchange met it (the fault
    // that may be what ends Rastor): its unanswered stop below is that same fault.
    const bool boardSilentBefore = control::board::BoardIsSilent();
    g_lineReleased = true;
    // A machine call of another thread (the dashboard's homing, its measurement) gives up at
    // its next wait and stops what it set moving; the stop below then goes out on a line no
    // one else uses. Asked on both families: either may be the one connected.
    control::pilot::ArmStopRequests(true);
    control::pilot::RequestStop();
    control::board::BoardArmStopRequests(true);
    control::board::BoardRequestStop();
    // The board's stop and spindle-off unanswered (a board fallen silent, a line cut at the
    // close): the operator is told, as for the older controllers. A line the library had
    // already let go (no port) or a board already known silent, whose fault was told as it
    // failed, is not told again, as the older controllers' closed port is not.
    if (const int rc = control::board::BoardStopAndCloseAtExit();
        rc != 0 && rc != control::pilot::kErrNoPort && !boardSilentBefore)
        TellStopNotConfirmedAtExit(kStrStateUnknown, FormatInt(LoadStringById(kStrStopAtExitFailed), rc));
    control::board::BoardNoteClosing(false);
    StopControllerLibraryAtExit();
    // Nothing is left to stop: a later start of the machine's part waits as it always did.
    control::pilot::ArmStopRequests(false);
    control::board::BoardArmStopRequests(false);
}

}  // namespace rastor
