// Loading a machining file: the file choice, the workers behind the wait window, the record
// walk into the simulation kit, the stock and the prompts for spindle and tool.
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RunRecord.h"
#include "control/app/ProgramTravel.h"
#include "control/core/NcErrors.h"
#include "control/app/MachineLink.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardState.h"
#include "control/core/IsoConverter.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/PcbListing.h"
#include "control/core/SpeedOptimiser.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"
#include "platform/profile/Profile.h"
#include "platform/ui/EventPump.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace fs = std::filesystem;

namespace {

constexpr char kTempPcbName[] = "PiloteTempo.pcb";
// What a load converts or optimises is written here first and takes the place of
// "PiloteTempo.pcb" only once the load is accepted: that file may be the program of the last
// good load, which a refused one must leave as it was (its run checks the file's stamp).
constexpr char kScratchPcbName[] = "PiloteTempo.nouveau.pcb";
// The listing likewise: the one shown stays the loaded program's until another is accepted.
constexpr char kScratchListingName[] = "PcbTexte.nouveau.txt";
// And the conversion's report, written in a folder of its own (its name is the converter's).
constexpr char kScratchReportFolder[] = "ErrIso.nouveau";
// Own text: the conversion's report is offered.
constexpr unsigned kConversionReportQuestion = 702;
// "Calcul du temps d'usinage."
constexpr unsigned kStrTiming = 1606;
// The loaded file not stored as the last one.
constexpr unsigned kStrLastFileNotStored = 803;
// The refusals of a converted ISO program's values, by the ISO line that uses them.
constexpr unsigned kStrIsoUnusableFeed = 39975, kStrIsoStillSpindle = 39976;
// The listing not written: the load goes on without it.
constexpr unsigned kStrListingNotWritten = 39977;
// Where the conversions of an ISO program's first lines are made, to find the line of a fault.
constexpr char kScratchLinesFolder[] = "LignesIso.nouveau";
std::atomic<bool> g_runWindowReady{false};
std::string g_listingPath;

void Message(const std::string& text) { ui::MessageBox(text, "", ui::MB_OK); }

std::string Lower(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// One step on a worker thread while the UI thread runs its event loop behind the wait window.
// The worker's status: 0 or the error number.
int RunWorker(unsigned textId, const std::function<int(const control::WaitProgress&)>& work)
{
    ShowWaitMessageById(textId);
    CPatientez* wait = CurrentWaitWindow();
    if (wait != nullptr) {
        wait->m_percent = -1;
        wait->StartProgress();
    }
    std::atomic<int> status{600};
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        const int rc = work([wait](int percent) {
            if (wait != nullptr)
                wait->m_percent = percent;
        });
        status = rc;
        if (rc == 0 && wait != nullptr)
            wait->Finish();
        done = true;
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop returns at once while the application is quitting; the worker's last word to
    // the wait window needs this thread all the same, so events go on being handled until it
    // is over (joining it before would wait for ever).
    while (!done) {
        ui::PumpPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    return status;
}

// The walk's side of the windows.
class WindowWalkHooks : public WalkHooks {
public:
    // quiet: the walk that checks a program keeps the windows alive but asks and tells nothing
    // (the walk of the accepted program does).
    explicit WindowWalkHooks(bool quiet = false)
        : quiet_(quiet)
    {
        platform::Profile profile("Rastor");
        ask_ = !quiet && profile.GetInt("Preferences\\OutilSimul", "Demander", 0) != 0;
    }
    void Pump() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(20))
            return;
        last_ = now;
        ui::PumpPendingEvents();
    }
    bool AskForTools() override { return ask_; }
    bool Suggest(const std::string& text) override
    {
        return ui::MessageBox(text, LoadStringById(566), ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION) == ui::IDOK;
    }
    void Show(const std::string& text) override
    {
        if (!quiet_)
            Message(text);
    }
    int ChooseSimulationTool(int toolNumber, bool shapeOnly) override
    {
        return rastor::ChooseSimulationTool(toolNumber, shapeOnly);
    }
    // The operator is told which file holds the record and where, beside its number.
    std::string UnknownRecordText(uint8_t type, size_t offset) override
    {
        return WalkHooks::UnknownRecordText(type, offset) + "\n" +
               FormatFields(LoadStringById(39933), {shownPath, std::to_string(type), std::to_string(offset)});
    }
    std::string shownPath;   // the file as the operator chose it

private:
    bool quiet_ = false;
    bool ask_ = false;
    std::chrono::steady_clock::time_point last_{};
};

std::string TrimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

void RebuildEstimatedTime(CModulePilotageView& view)
{
    const int total = Flags().runTotal;
    view.Form().m_estimatedTime =
        EstimatedTimeText(total, WholeSeconds(Loaded().secondsPerRun) * total);
}

// The mark of the last program loaded, beside the last file (ProgramMarkOf).
constexpr char kProgramMarkValue[] = "DernierProgramme";

// A file a load writes before it knows whether the program is accepted: gone with the load
// unless it was put in its place.
struct ScratchGoes {
    const std::string& path;
    ~ScratchGoes()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// What the checks of the stock leave for the load to apply once the program is accepted.
struct StockCheck {
    float before = 0;     // the thickness in force before the load
    StockOutcome stock;
    bool timed = false;   // the board timed the program
    double seconds = 0;
    int warning = 0;      // told once the program is loaded, not a refusal (205)
};
int CheckStock(CModulePilotageView& view, const WalkResult& walk, LoadedProgram& staged,
               const std::vector<uint8_t>& program, bool interactive, StockCheck& check);
void ShowStock(CModulePilotageView& view, const StockCheck& check, bool interactive);

// Where the files a load writes go ("PiloteTempo.pcb", the conversion's report, the listing):
// the user's data folder, so that nothing is written beside the user's program; beside it (or
// a private folder) only when there is no data folder to write in.
std::string LoadOutputFolder(const std::string& programPath)
{
    const std::string data = DataFolder();
    std::error_code ec;
    if (!data.empty() && fs::is_directory(data, ec) && ::access(data.c_str(), W_OK) == 0)
        return data;
    return WorkFolderFor(programPath);
}

// A report with remarks is offered; "Oui" shows it in the program's own text window, which
// needs nothing of the desktop.
void OfferConversionReport(const std::string& report)
{
    std::vector<uint8_t> text;
    if (platform::ReadWholeFile(report, ProgramFileCap, text) != platform::OpenStatus::Ok)
        return;
    static const std::string kEntry = "\r\nLigne ";
    if (std::search(text.begin(), text.end(), kEntry.begin(), kEntry.end()) == text.end())
        return;
    if (ui::MessageBox(LoadStringById(kConversionReportQuestion), LoadStringById(566),
                       ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
        return;
    if (!ui::ShowTextFile(report))
        ShowErrorCode(311);
}

// A program the converter or the optimiser would not read (one that changed while it was read)
// is refused with the same message as the load's own read gives. A missing file keeps the
// step's own error number.
bool RefusedWithReason(const std::string& path, platform::OpenStatus refusal)
{
    if (refusal == platform::OpenStatus::Ok || refusal == platform::OpenStatus::Missing)
        return false;
    Message(platform::WithRefusalReason(FormatText(LoadStringById(562), path), path, refusal, ProgramFileCap));
    return true;
}

// A feed as the refusal shows it: two decimals, or its own digits when they would read 0.00.
std::string FeedShown(float feed)
{
    if (std::isnan(feed))
        return LoadStringById(39972);
    if (feed != 0 && std::fabs(feed) < 0.005f) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(feed));
        return std::string(text) + " mm/min";
    }
    return TwoDecimals(double(feed)) + " mm/min";
}

std::string SlowestFeedShown()
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(control::kSlowestFeed));
    return text;
}

// Why a program's records are refused, as the user reads it: the file, what is wrong and where.
// `isoLine` (from 1): the program is the conversion of the ISO file `path` and the value is used
// at that line of it.
std::string PcbDamageReason(const std::string& path, const control::PcbDamage& d, int isoLine = 0)
{
    const std::string type = std::to_string(d.type), at = std::to_string(d.offset);
    switch (d.fault) {
    case control::PcbFault::None: break;
    case control::PcbFault::Empty: return FormatFields(LoadStringById(39930), {path});
    case control::PcbFault::NoEndRecord: return FormatFields(LoadStringById(39931), {path, std::to_string(d.size)});
    case control::PcbFault::CutInRecord:
        return FormatFields(LoadStringById(39932), {path, type, at, std::to_string(d.size)});
    case control::PcbFault::UnknownRecord: return FormatFields(LoadStringById(39933), {path, type, at});
    case control::PcbFault::ShortLength:
        return FormatFields(LoadStringById(39934), {path, type, at, std::to_string(d.length)});
    case control::PcbFault::BitFields: return FormatFields(LoadStringById(39935), {path, type, at});
    case control::PcbFault::UnusableFeed:
        if (isoLine > 0)
            return FormatFields(LoadStringById(kStrIsoUnusableFeed),
                                {path, std::to_string(isoLine), FeedShown(d.feed), SlowestFeedShown()});
        return FormatFields(LoadStringById(39971), {path, FeedShown(d.feed), type, at, SlowestFeedShown()});
    case control::PcbFault::ZeroSpindle:
        if (isoLine > 0)
            return FormatFields(LoadStringById(kStrIsoStillSpindle), {path, std::to_string(isoLine)});
        return FormatFields(LoadStringById(39973), {path, type, at});
    case control::PcbFault::NothingToDo: return FormatFields(LoadStringById(39974), {path});
    }
    return {};
}

// What the check of a program's records needs of the settings.
control::PcbLoadRules LoadRules()
{
    const platform::Profile profile("Rastor");
    control::PcbLoadRules rules;
    rules.regulatedSpindle = profile.GetInt("Preferences\\ParamTVK1", "RegulBroche", 0) != 0;
    return rules;
}

// The error a program's records are refused with, 0 when they read whole to their end record
// (or, with `unknownEnds`, to a record of an unknown kind, where the walk takes the program as
// ending and says so). The reason that goes with the error is set with it. A program that stops
// without its end record was cut short, even at a record's boundary.
int DamagedRecords(const std::string& path, const std::vector<uint8_t>& program, bool unknownEnds,
                   std::string& reason)
{
    const control::PcbDamage damage =
        control::FindPcbDamage(program.data(), program.size(), unknownEnds, LoadRules());
    reason = PcbDamageReason(path, damage);
    return damage.error;
}

// The first line of the ISO program `isoPath` whose conversion, with the lines before it, shows
// `fault`: the conversions of its first lines, halved until that line (a line shows a fault of
// the lines before it only once its own move uses the value). 0 when no part of it does. The
// conversions are made in `folder`, removed with what it holds.
int IsoLineOfFault(const std::string& isoPath, const std::string& folder, float scale,
                   control::IsoConversionSettings settings, control::PcbFault fault)
{
    std::vector<uint8_t> text;
    if (platform::ReadWholeFile(isoPath, ProgramFileCap, text) != platform::OpenStatus::Ok)
        return 0;
    std::vector<size_t> ends;   // where each line ends, its line feed included
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            ends.push_back(i + 1);
    if (ends.empty() || ends.back() != text.size())
        ends.push_back(text.size());
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directory(folder, ec);
    ScratchGoes goes{folder};
    settings.reportFolder = folder;
    const std::string part = platform::JoinPath(folder, "lignes.iso");
    const std::string converted = platform::JoinPath(folder, "lignes.pcb");
    const control::PcbLoadRules rules = LoadRules();
    const auto shows = [&](size_t lines) {
        {
            std::FILE* f = std::fopen(part.c_str(), "wb");
            if (f == nullptr)
                return false;
            const bool whole = std::fwrite(text.data(), 1, ends[lines - 1], f) == ends[lines - 1];
            if (std::fclose(f) != 0 || !whole)
                return false;
        }
        std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
        if (control::ConvertIsoToPcb(part, converted, scale, settings) != 0)
            return false;
        std::vector<uint8_t> pcb;
        if (platform::ReadWholeFile(converted, ProgramFileCap, pcb) != platform::OpenStatus::Ok)
            return false;
        return control::FindPcbDamage(pcb.data(), pcb.size(), true, rules).fault == fault;
    };
    size_t low = 1, high = ends.size();
    if (!shows(high))
        return 0;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (shows(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return int(low);
}

// The steps of a load; 0, -1 for a quiet end, or the error to show. Every check of the program
// (its records, the conversion, the listing, the walk of its moves, the stock and the machine's
// travel) comes before it replaces the loaded one: until then nothing of the program in memory,
// its file, the title, the listing or the resume point changes (`changed` stays false), and a
// refused file leaves the last good load as it was.
// A refusal of the program's records sets `reason` beside the error returned.
int LoadSteps(CModulePilotageView& view, bool interactive, bool& changed, std::string& reason)
{
    LoadedProgram& loaded = Loaded();
    StartFlags& flags = Flags();
    platform::Profile profile("Rastor");
    MachineLink& machine = Machine();
    const ControllerOptions options = machine.Options();

    // The last file is proposed under its own name (a lower-case name would be another file
    // here); only its extension is compared without regard to case.
    const std::string lastFile = profile.GetString("PreferenceTVK1", "DernierFichier", "");
    std::string path;
    if (!flags.fileOnCommandLine) {
        std::string extension;
        SplitFilePath(lastFile, nullptr, nullptr, nullptr, &extension);
        ui::FileDialog dlg(true, "", lastFile, LoadStringById(Lower(extension) == ".pcb" ? 554 : 555));
        if (dlg.DoModal() != ui::IDOK)
            return -1;
        ShowWaitMessageById(556);
        path = dlg.GetPathName();
    } else {
        CModulePilotageApp* app = CModulePilotageApp::Get();
        path = app != nullptr ? app->FileToLoad : loaded.machiningFilePath;
    }

    path = TrimRight(path);
    // The ISO programs come under the names their writers give them.
    std::string pathExtension;
    SplitFilePath(path, nullptr, nullptr, nullptr, &pathExtension);
    pathExtension = Lower(pathExtension);
    const bool isoProgram = pathExtension == ".iso" || pathExtension == ".nc" || pathExtension == ".ngc" ||
                            pathExtension == ".tap" || pathExtension == ".gcode" || pathExtension == ".txt";
    if (!isoProgram && pathExtension != ".pcb") {
        flags.fileOnCommandLine = false;
        Message(FormatText(LoadStringById(557), path));
        return -1;
    }
    // Every way in (a PCB, an ISO program converted, a program optimised) starts from this file:
    // one that no reader would take is refused with its reason before any conversion. A
    // missing file is left to the step that reads it, which has its own message.
    {
        platform::OpenStatus opened = platform::OpenStatus::Ok;
        const int fd = platform::OpenForReading(path, ProgramFileCap, &opened);
        if (fd >= 0)
            ::close(fd);
        else if (opened != platform::OpenStatus::Missing) {
            flags.fileOnCommandLine = false;
            Message(platform::WithRefusalReason(FormatText(LoadStringById(562), path), path, opened,
                                                ProgramFileCap));
            return -1;
        }
    }
    const std::string chosen = path;
    double plannedSeconds = 0;

    const std::string work = LoadOutputFolder(path);
    const std::string temp = platform::JoinPath(work, kTempPcbName);
    const std::string scratch = platform::JoinPath(work, kScratchPcbName);
    // Whatever refuses this load, its half-made program goes with it.
    ScratchGoes scratchGoes{scratch};
    const std::string scratchReportFolder = platform::JoinPath(work, kScratchReportFolder);
    const std::string scratchReport = platform::JoinPath(scratchReportFolder, control::kIsoReportFileName);
    ScratchGoes reportGoes{scratchReportFolder};
    if (isoProgram) {
        const std::string source = path;
        // The last good load's report stays until this program is accepted.
        std::error_code ec;
        fs::remove_all(scratchReportFolder, ec);
        fs::create_directory(scratchReportFolder, ec);
        control::IsoConversionSettings conversion;
        conversion.reportFolder = scratchReportFolder;
        platform::OpenStatus refusal = platform::OpenStatus::Ok;
        const int rc = RunWorker(558, [&](const control::WaitProgress& progress) {
            std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
            return control::ConvertIsoToPcb(source, scratch, options.isoScale, conversion, progress, &refusal);
        });
        if (RefusedWithReason(source, refusal))
            return -1;
        // The report goes with the converted program; the user reads what the converter
        // remarked (a failed conversion names its line there too).
        if (interactive)
            OfferConversionReport(scratchReport);
        if (rc != 0)
            return rc;
        // The converted program's values are refused by the ISO lines that use them, before
        // any other step reads the conversion.
        std::vector<uint8_t> converted;
        if (platform::ReadWholeFile(scratch, ProgramFileCap, converted) == platform::OpenStatus::Ok) {
            const control::PcbDamage damage =
                control::FindPcbDamage(converted.data(), converted.size(), true, LoadRules());
            if (damage.fault != control::PcbFault::None) {
                int line = 0;
                if (damage.fault == control::PcbFault::UnusableFeed || damage.fault == control::PcbFault::ZeroSpindle)
                    RunWorker(558, [&](const control::WaitProgress&) {
                        line = IsoLineOfFault(source, platform::JoinPath(work, kScratchLinesFolder),
                                              options.isoScale, conversion, damage.fault);
                        return 0;
                    });
                reason = PcbDamageReason(chosen, damage, line);
                return damage.error;
            }
        }
        ShowWaitMessageById(559);
        path = scratch;
    }

    bool timed = false;   // the program's duration is known (the optimiser planned it)
    if (profile.GetInt("Preferences\\Optimiser", "NePasOptimiser", 0) == 0 &&
        (options.speedOptimisation || view.m_installedModel > 1)) {
        const std::string source = path;
        // The optimiser refuses a damaged program at its first faulty record, an unknown one
        // included: the records are checked here first, so that the refusal names its reason.
        if (!isoProgram) {
            std::vector<uint8_t> records;
            const platform::OpenStatus read = platform::ReadWholeFile(source, ProgramFileCap, records);
            if (RefusedWithReason(source, read))
                return -1;
            if (read == platform::OpenStatus::Ok)
                if (const int rc = DamagedRecords(source, records, false, reason); rc != 0)
                    return rc;
        }
        const control::SpeedPlanSettings settings = machine.SpeedSettings();
        double seconds = 0;
        path = scratch;
        platform::OpenStatus refusal = platform::OpenStatus::Ok;
        const int rc = RunWorker(560, [&](const control::WaitProgress& progress) {
            return control::OptimiseSpeeds(source, scratch, &seconds, settings, progress, &refusal);
        });
        if (RefusedWithReason(source, refusal))
            return -1;
        if (rc != 0)
            return rc;
        plannedSeconds = seconds;
        ShowWaitMessageById(561);
        timed = true;
    }

    std::vector<uint8_t> program;
    platform::FileStamp stamp;
    try {
        const platform::OpenStatus status = platform::ReadWholeFile(path, ProgramFileCap, program, &stamp);
        if (status != platform::OpenStatus::Ok) {
            Message(platform::WithRefusalReason(FormatText(LoadStringById(562), path), path, status,
                                                ProgramFileCap));
            return -1;
        }
    } catch (const std::bad_alloc&) {
        Message(LoadStringById(563));
        return -1;
    }
    flags.fileOnCommandLine = false;
    // The program as the user names it: the file chosen, whatever this load made of it.
    const std::string shown = path == scratch ? chosen : path;
    // A damaged program is refused here. An unknown record is no damage: the walk takes the
    // program as ending there and says so.
    if (const int rc = DamagedRecords(shown, program, true, reason); rc != 0)
        return rc;
    // Whatever the walk of the moves refuses is told with the reason the records give for it.
    const auto walkRefusal = [&](int error) {
        if (reason.empty())
            DamagedRecords(shown, program, false, reason);
        return error;
    };
    const bool largeFile = options.largeFile && program.size() > LargeFileBytes;

    const std::string listing = platform::JoinPath(work, control::kPcbListingFileName);
    const std::string scratchListing = platform::JoinPath(work, kScratchListingName);
    ScratchGoes listingGoes{scratchListing};
    // The listing is a by-product: one that cannot be written is told, naming it, and the
    // program loads without it. It lists the records the checks above accepted, up to where the
    // program is taken as ending (an unknown record, where its trailer says so).
    bool listed = false;
    if (options.listing) {
        // It names the program as it will be run.
        const std::string listedName = path == scratch ? temp : path;
        const int rc = RunWorker(564, [&](const control::WaitProgress& progress) {
            return control::WritePcbListing(program.data(), program.size(), listedName, scratchListing, progress);
        });
        listed = rc != control::NcErrFileAccess && rc != control::NcErrFileWrite;
        if (!listed)
            Message(ErrorCodeText(rc) + "\n" + FormatFields(LoadStringById(kStrListingNotWritten), {listing}));
        ShowWaitMessageById(561);
    }

    // The walk of the moves, into figures of its own (nothing drawn, nothing asked), then the
    // stock and the machine's travel.
    LoadedProgram staged;
    StockCheck check;
    {
        SimulationKit nothingDrawn;
        ToolSlotTable stagedSlots;
        WindowWalkHooks quiet(true);
        const WalkResult walk =
            WalkProgram(program.data(), program.size(), largeFile, nothingDrawn, quiet, staged, stagedSlots);
        if (walk.error != 0)
            return walkRefusal(walk.error);
        if (const int rc = CheckStock(view, walk, staged, program, interactive, check); rc != 0) {
            // The board reads every record: one it refuses is named as the load's own read does.
            if (rc == control::NcErrPcbUnknownCommand || rc == control::NcErrPcbBitFields ||
                rc == control::NcErrPcbInvalid)
                DamagedRecords(shown, program, false, reason);
            return rc;
        }
    }

    // Accepted: the program made for this load becomes the one to run, and its listing the one
    // shown. The rename keeps the stamp the program was read with.
    if (path == scratch) {
        std::error_code ec;
        fs::rename(scratch, temp, ec);
        if (ec) {
            machine.SetStockThickness(check.before);
            return control::NcErrFileWrite;
        }
        path = temp;
    }
    // From here on the program is this one.
    changed = true;
    if (isoProgram) {
        std::error_code ec;
        fs::rename(scratchReport, platform::JoinPath(work, control::kIsoReportFileName), ec);
    }
    g_listingPath.clear();
    if (listed) {
        std::error_code ec;
        fs::rename(scratchListing, listing, ec);
        if (!ec) {
            g_listingPath = listing;
        } else {
            fs::remove(listing, ec);
            Message(ErrorCodeText(control::NcErrFileWrite) + "\n" +
                    FormatFields(LoadStringById(kStrListingNotWritten), {listing}));
        }
    } else if (options.listing) {
        // The last program's listing is no listing of this one.
        std::error_code ec;
        fs::remove(listing, ec);
    }
    loaded.firstSpindleSpeed = loaded.firstTool = -1;
    Kit().BeginToolpath();
    // A resume point chosen for the program before is no point of this one.
    loaded.ClearResumePoint();
    loaded.simLinkCount = 0;
    loaded.currentToolSlot = 0;
    loaded.machiningFilePath = path;
    loaded.programStamp = stamp;
    loaded.programStampPath = path;
    loaded.programMark = ProgramMarkOf(program.data(), program.size());
    if (timed) {
        loaded.secondsPerRun = plannedSeconds;
        RebuildEstimatedTime(view);
    }
    loaded.largeFile = largeFile;
    // The older controllers without the optimisation: the planner times the program as it
    // stands (what it would write is not used), so that the estimate and the run's remaining
    // time mean something. Settings it cannot plan with leave the time unknown (0).
    if (!timed && view.m_installedModel <= 1) {
        const control::SpeedPlanSettings settings = machine.SpeedSettings();
        double seconds = 0;
        if (control::InvalidSpeedSetting(settings) == nullptr) {
            std::vector<uint8_t> unused;
            const int rc = RunWorker(kStrTiming, [&](const control::WaitProgress& progress) {
                return control::OptimiseSpeedsInMemory(program.data(), program.size(), unused, &seconds, settings,
                                                       progress);
            });
            if (rc != 0)
                seconds = 0;
        }
        loaded.secondsPerRun = seconds;
        RebuildEstimatedTime(view);
    }

    SimulationKit& kit = Kit();
    WindowWalkHooks hooks;
    hooks.shownPath = chosen;
    const WalkResult walk = WalkProgram(program.data(), program.size(), loaded.largeFile, kit, hooks);
    // The stock the check walk found (from the program's stock record, or from its moves).
    std::copy(staged.stockOrigin, staged.stockOrigin + 3, loaded.stockOrigin);
    std::copy(staged.stockSize, staged.stockSize + 3, loaded.stockSize);
    if (walk.error == 0)
        ShowStock(view, check, interactive);
    kit.KitEndToolpath();
    if (walk.error != 0)
        return walkRefusal(walk.error);
    kit.KitRedraw(0, 0);   // the whole path, now that its store is closed
    // The older controllers' own moves before any run (the dashboard's parking, its sensor
    // approach) cross over this program's stock.
    if (!Flags().boardConnected)
        HandStockTopToTheController(ProgramStockTop(program));

    // The file is the last one, the title names it, and a resume point of another file is
    // dropped, once the file is loaded.
    if (interactive) {
        if (CModulePilotageApp* app = CModulePilotageApp::Get(); app != nullptr && app->GetMainFrame() != nullptr)
            app->GetMainFrame()->SetWindowText(view.m_titleKey + " - " + chosen);
    }
    // The path keeps its case (the file system tells names apart); only the comparison with
    // the last file ignores it. A file of the same name that holds another program (written
    // again since) is another program: its blocks are not those the point counted.
    // The settings go in one replacement; whatever of them or of the file is lost (a write
    // refused, the program killed in between), a point stays offered to its own program only,
    // by its mark.
    const bool sameProgram = Lower(chosen) == Lower(lastFile) &&
                             profile.GetString("PreferenceTVK1", kProgramMarkValue, "") == loaded.programMark;
    platform::Profile::Batch settings;
    settings.String("PreferenceTVK1", "DernierFichier", chosen)
        .String("PreferenceTVK1", kProgramMarkValue, loaded.programMark);
    if (!sameProgram)
        AddBoardResumePoint(settings, 0, "");
    // Not stored, the load stays good; the stored point keeps its own program's mark, so it is
    // not offered for this one.
    if (!profile.Write(settings))
        ui::MessageBox(NotStoredText(profile.FilePath(), LoadStringById(kStrLastFileNotStored)), "",
                       ui::MB_OK | ui::MB_ICONERROR);
    if (!sameProgram) {
        const std::string resume = platform::JoinPath(DataFolder(), "DernierBloc");
        if (const int rc = ResetResumeFile(resume); rc != 0)
            Message(ErrorCodeText(rc, "DernierBloc"));
    }
    return 0;
}

namespace {

// The newer board's part origin of an axis and its travel, in machine millimetres.
void BoardOriginAndTravel(int axis, double& origin, double& travel)
{
    std::lock_guard<std::recursive_mutex> guard(control::board::BoardLock());
    const control::board::BoardStateRecord& b = control::board::BoardState();
    const double spm = b.stepsPerMm[axis] > 0 ? b.stepsPerMm[axis] : 1.0;
    origin = b.validatedOrigin[axis] / spm;
    travel = b.travel[axis] / spm;
}

// A refusal of the load, in one box: its reason, then what to change and where.
int RefuseLoad(const std::string& text, bool interactive)
{
    if (interactive)
        ui::MessageBox(text, "", ui::MB_OK | ui::MB_ICONERROR);
    return -1;   // said here, not again by the end of the load
}

// The stock thickness of the newer board raises its Z part origin (which then lies on the spoil
// board) by the change of thickness: refused, and nothing changed, when that would leave the
// origin above the top of the travel.
int CheckBoardThickness(float thickness, float before, bool interactive)
{
    double origin = 0, travel = 0;
    BoardOriginAndTravel(2, origin, travel);
    const double raised = origin + double(thickness) - double(before);
    if (travel <= 0 || raised <= travel + 1e-3)
        return 0;
    return RefuseLoad(FormatFields(LoadStringById(657), {TwoDecimals(thickness), TwoDecimals(origin - before),
                                                        TwoDecimals(raised), TwoDecimals(travel)}),
                      interactive);
}

// The newer board's refusal of a program that leaves the travel (289 to 294), with the part
// origin and the program's extent on that axis, and which value to change and where.
int RefuseBoardTravel(int rc, const WalkResult& walk, float thickness, bool interactive)
{
    const int axis = rc <= 290 ? 0 : rc <= 292 ? 1 : 2;
    const std::string letter(1, "XYZ"[axis]);
    double origin = 0, travel = 0;
    BoardOriginAndTravel(axis, origin, travel);
    const double low = walk.anyMove ? walk.moveMin[axis] : 0.0;
    const double high = walk.anyMove ? walk.moveMax[axis] : 0.0;
    std::string advice;
    if (axis == 2)
        advice = FormatFields(LoadStringById(656), {TwoDecimals(origin), TwoDecimals(thickness), TwoDecimals(travel),
                                                    TwoDecimals(low), TwoDecimals(high), TwoDecimals(origin + low),
                                                    TwoDecimals(origin + high)});
    else
        advice = FormatFields(LoadStringById(655), {letter, TwoDecimals(origin), letter, TwoDecimals(travel), letter,
                                                    TwoDecimals(low), TwoDecimals(high), TwoDecimals(origin + low),
                                                    TwoDecimals(origin + high), letter});
    return RefuseLoad(ErrorCodeText(rc) + "\n\n" + advice, interactive);
}

}  // namespace

// The stock and, on board models, the program checked against the machine, before the program
// replaces the loaded one. The thickness goes to the machine (the board checks the program's
// travel with it); a refusal after that puts back the thickness in force.
int CheckStock(CModulePilotageView& view, const WalkResult& walk, LoadedProgram& staged,
               const std::vector<uint8_t>& program, bool interactive, StockCheck& check)
{
    MachineLink& machine = Machine();
    StartFlags& flags = Flags();
    float& before = check.before;
    if (const int rc = machine.GetStockThickness(before); rc != 0)
        return rc;
    platform::Profile profile("Rastor");
    const bool onSpoilBoard = flags.newerBoardModel
                                  ? profile.GetInt("Preferences\\ConfigUsiPiece", "POPsurPM", 1) != 0
                                  : machine.PartOriginOnSpoilBoard();
    check.stock = ComputeStock(walk, onSpoilBoard, before, staged);
    // Only a board that answered has its travel known.
    if (flags.newerBoardModel && flags.boardConnected)
        if (const int rc = CheckBoardThickness(check.stock.thickness, before, interactive); rc != 0)
            return rc;
    if (const int rc = machine.SetStockThickness(check.stock.thickness); rc != 0)
        return rc;
    if (view.m_installedModel <= 1)
        return 0;
    double seconds = 0;
    int rc = 0;
    {
        std::lock_guard<Lock> guard(LoadLock());
        rc = machine.PrepareRun(program.data(), program.size(), seconds);
    }
    if (rc == 205) {
        check.warning = rc;
        return 0;
    }
    if (rc == 0) {
        check.timed = true;
        check.seconds = seconds;
        return 0;
    }
    if (rc >= 289 && rc <= 294)
        rc = RefuseBoardTravel(rc, walk, check.stock.thickness, interactive);
    machine.SetStockThickness(before);
    return rc;
}

// The accepted program's stock shown, its thickness in the view, and what its checks told.
void ShowStock(CModulePilotageView& view, const StockCheck& check, bool interactive)
{
    SimulationKit& kit = Kit();
    if (check.stock.hasBox)
        kit.ModelMakeBox(check.stock.box);
    kit.ViewFitAll(0, 0);
    kit.ViewCentreOnStock();
    kit.KitMinSweepLength(0.5f);
    kit.KitRedraw(0, 0);
    if (check.stock.spoilBoardDepth > 0)
        Message(FormatFields(LoadStringById(571), {TwoDecimals(check.stock.spoilBoardDepth)}));
    view.Form().m_stockThickness = check.stock.thickness;
    if (check.warning != 0 && interactive)
        ShowErrorCode(check.warning);
    if (check.timed) {
        Loaded().secondsPerRun = check.seconds;
        RebuildEstimatedTime(view);
        ShowWaitMessageById(561);
    }
}

// The spindle speed set on the machine: asked first when the file gives none; a speed the
// user did not give is never sent.
void SetSpindleSpeed()
{
    LoadedProgram& loaded = Loaded();
    if (loaded.firstSpindleSpeed == -1) {
        CVitesseBroche dlg;
        dlg.DoModal();
    }
    if (loaded.firstSpindleSpeed <= 0)
        return;
    if (const int rc = Machine().SetSpindleSpeed(loaded.firstSpindleSpeed); rc != 0)
        ShowErrorCode(rc);
    else
        loaded.spindleSpeed = loaded.firstSpindleSpeed;
}

void RunPrompts()
{
    LoadedProgram& loaded = Loaded();
    platform::Profile profile("Rastor");
    const bool regul = profile.GetInt("Preferences\\ParamTVK1", "RegulBroche", 0) != 0;
    const std::string info = LoadStringById(503);
    const std::string tool = std::to_string(loaded.firstTool);
    const std::string name = ToolSlots().NameOf(loaded.firstTool);
    if (loaded.firstTool == -1) {
        Message(LoadStringById(574));
        if (regul)
            SetSpindleSpeed();
        return;
    }
    if (profile.GetInt("Preferences\\ChangeurOutil", "Actif", 0) != 0) {
        if (loaded.firstSpindleSpeed != -1 && !regul) {
            ui::MessageBox(FormatFields(LoadStringById(597), {std::to_string(loaded.firstSpindleSpeed)}), info,
                           ui::MB_OK | ui::MB_ICONEXCLAMATION);
            loaded.spindleSpeed = loaded.firstSpindleSpeed;   // the operator set it
        }
        if (regul)
            SetSpindleSpeed();
        if (ToolInSpindleRecord() != loaded.firstTool &&
            ui::MessageBox(FormatFields(LoadStringById(626), {tool, name}), info, ui::MB_YESNO) == ui::IDYES &&
            Machine().CheckMachineReady()) {
            if (const int rc = Machine().ChangeTool(loaded.firstTool); rc != 0)
                ShowErrorCode(rc);
        }
        loaded.currentTool = loaded.nextTool = ToolInSpindleRecord();
        return;
    }
    std::string text;
    if (loaded.firstSpindleSpeed != -1 && !regul) {
        text = FormatFields(LoadStringById(572), {std::to_string(loaded.firstSpindleSpeed), tool, name});
        loaded.spindleSpeed = loaded.firstSpindleSpeed;   // the operator sets it with the tool
    } else {
        text = FormatFields(LoadStringById(573), {tool, name});
        if (regul)
            SetSpindleSpeed();
    }
    loaded.currentTool = loaded.nextTool = loaded.firstTool;
    ui::MessageBox(text, info, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

}  // namespace

std::string WorkFolderFor(const std::string& programPath)
{
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(programPath), ec).parent_path();
    if (!folder.empty() && ::access(folder.c_str(), W_OK) == 0)
        return folder.string();
    // A read-only folder (a CD, a shared folder): the program's own private folder, removed
    // with what it holds when the program ends.
    struct PrivateFolder {
        std::string path;
        ~PrivateFolder()
        {
            std::error_code ignored;
            if (!path.empty())
                fs::remove_all(path, ignored);
        }
    };
    static std::once_flag once;
    static PrivateFolder privateFolder;
    std::call_once(once, [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/rastor-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            privateFolder.path = pattern;
    });
    return privateFolder.path;
}

std::string ListingPath() { return g_listingPath; }

void RemoveUnfinishedLoadFiles(const std::string& folder)
{
    if (folder.empty())
        return;
    for (const char* name : {kScratchPcbName, kScratchListingName}) {
        std::error_code ignored;
        const fs::path file = fs::path(folder) / name;
        if (fs::is_regular_file(fs::symlink_status(file, ignored)))
            fs::remove(file, ignored);
    }
    for (const char* name : {kScratchReportFolder, kScratchLinesFolder}) {
        std::error_code ignored;
        const fs::path scratchFolder = fs::path(folder) / name;
        if (fs::is_directory(fs::symlink_status(scratchFolder, ignored)))
            fs::remove_all(scratchFolder, ignored);
    }
}

void SetRunWindowReady(bool ready) { g_runWindowReady = ready; }

int ChooseSimulationTool(int toolNumber, bool shapeOnly)
{
    LoadedProgram& loaded = Loaded();
    std::array<ToolStoreEntry, ToolStorePositions> entries;
    const platform::Profile editor("Velmar");
    const int count = ReadToolStore(editor.GetString("Outils et materiaux", "OutPath", ""), entries);
    if (loaded.currentToolSlot < 0 || loaded.currentToolSlot >= ToolSlotCount)
        loaded.currentToolSlot = ToolSlotCount - 1;
    ToolSlot& slot = ToolSlots()[loaded.currentToolSlot];
    if (count <= 0) {
        ui::MessageBox(LoadStringById(534), LoadStringById(503), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    } else {
        CDlgMachTool dlg;
        dlg.showNumbers = shapeOnly ? 0 : 1;
        dlg.entries = entries.data();
        dlg.count = count;
        dlg.selection = -1;
        dlg.DoModal();
        // "Annuler" and "Précédent" change no shape.
        if (dlg.back == 0 && dlg.selection >= 0 && dlg.selection < count) {
            const ToolStoreEntry& e = entries[dlg.selection];
            if (!shapeOnly)
                toolNumber = e.number;
            slot.diameter = float(e.diameter);
            slot.angleOrRadius = float(e.angleOrRadius);
            slot.usableHeight = float(e.usableHeight);
            slot.cuttingHeight = float(e.cuttingHeight);
            slot.name = e.name;
            SimulationKit& kit = Kit();
            kit.KitSetToolColour(toolNumber, ColourRed(e.colour), ColourGreen(e.colour), ColourBlue(e.colour));
            DefineKitTool(kit, toolNumber, e.kind, float(e.diameter), float(e.angleOrRadius),
                          float(e.cuttingHeight), float(e.usableHeight));
        }
    }
    slot.toolNumber = toolNumber;
    if (loaded.currentToolSlot < ToolSlotCount - 1)
        ++loaded.currentToolSlot;
    return toolNumber;
}

namespace {
std::atomic<int> g_loadsRunning{0};
}  // namespace

bool MachiningFileLoading() { return g_loadsRunning.load() > 0; }

void LoadMachiningFile(CModulePilotageView& view, bool interactive)
{
    ++g_loadsRunning;
    struct LoadEnds {
        ~LoadEnds() { --g_loadsRunning; }
    } loadEnds;
    ui::WaitCursor cursor;
    LoadedProgram& loaded = Loaded();
    StartFlags& flags = Flags();
    if (interactive && flags.boardConnected)
        view.m_busy = true;
    if (interactive)
        SetViewControlsEnabled(view, false);

    bool changed = false;
    std::string reason;   // what the program's records are refused for
    const int result = LoadSteps(view, interactive, changed, reason);

    if (result != 0 && changed) {
        // Nothing half-loaded stays behind: no file to run, no tools, no toolpath, and the
        // title names none.
        loaded.machiningFilePath.clear();
        loaded.programStampPath.clear();
        loaded.programMark.clear();
        ToolSlots().Reset();
        Kit().ClearToolpath();
        if (CModulePilotageApp* app = CModulePilotageApp::Get();
            interactive && app != nullptr && app->GetMainFrame() != nullptr)
            app->GetMainFrame()->SetWindowText(view.m_titleKey);
    }
    CloseWaitWindow();
    if (!interactive)
        return;
    view.Form().UpdateData(false);
    if (flags.boardConnected)
        view.m_busy = false;
    ArmMachineWatch(view);
    if (result != 0) {
        SetViewControlsEnabled(view, true);
        if (loaded.machiningFilePath.empty())
            view.Form().GetDlgItem(IDC_START_RUN).EnableWindow(false);
        else
            view.Form().GetDlgItem(IDC_LOAD).EnableWindow(false);   // the last good load stays, as it was
        if (result != -1 && reason.empty())
            ShowErrorCode(result);
        else if (result != -1)
            ui::MessageBox(ErrorCodeText(result) + "\n" + reason, "", ui::MB_OK | ui::MB_ICONERROR);
        return;
    }
    // The load's own questions and warnings come first: "Lancer l'usinage" is offered once they
    // are answered, so that a click meant for it never goes to a box that opens over it.
    RunPrompts();
    SetViewControlsEnabled(view, true);
    view.Form().GetDlgItem(IDC_LOAD).EnableWindow(false);
}

int LoaderThreadProc(CModulePilotageView* view)
{
    // The run window sets the flag once it is up; a window that never comes is not waited for
    // for ever.
    for (int i = 0; i < 6000 && !g_runWindowReady; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (view == nullptr || !g_runWindowReady)
        return 0;
    RunOnUiThread([view] {
        LoadMachiningFile(*view, false);
        Kit().KitDisplayMode(2);
        Kit().KitRedraw(0, 0);
    });
    return 0;
}

}  // namespace rastor
