/*
 * Reads the main configuration file into eight names, then turns those names into loaded parameter
 * structures and a started controller driver. LoadMainConfiguration has to run first, because
 * LoadParameterFiles works from the names it fills and follows a fixed order: options, machining
 * file choice, machine, controller family, machining, auxiliary programs. A named file that does
 * not exist is replaced by defaults and, for most kinds, marked. The marks are acted on only after
 * the axis check and driver start succeed, so a rejected configuration creates no parameter files.
 */
#include "control/core/MainConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "control/core/NcErrors.h"
#include "platform/base/Archive.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"

namespace control {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Strips blanks and CR from both ends only, so blanks inside a name survive. A string of nothing
// but blanks gives an empty result, since both indexes meet.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (IsBlank(s[b]) || s[b] == '\r')) ++b;
    while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// "/data/x.cfg" gives "/data", "/x.cfg" gives "/", and a bare "x.cfg" gives ".", so the result can
// always be passed to access().
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
    std::string out = name;
    const size_t sep = out.find_last_of("\\/");
    const size_t dot = out.find_last_of('.');
    // A dot counts only after the last separator: "job.iso" becomes "job.fpu", while "v1.2\job"
    // keeps its folder intact and becomes "v1.2\job.fpu".
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) out.erase(dot);
    return out + extension;
}

int ControllerFamily(int32_t controllerType) {
    // The 0.01 keeps an exact multiple of ten from falling just short after the division: 9 gives
    // 0.91, so family 0; 10 gives 1.01, so family 1; 20 gives 2.01, so family 2, which
    // LoadParameterFiles refuses.
    return int(std::trunc(double(controllerType) / 10.0 + 0.01));
}

std::string NcConfiguration::ResolvePath(const std::string& name) const {
    if (name.empty()) return {};
    const std::string local = platform::FromWindowsPath(name);
    if (local.empty()) return {};
    if (local[0] != '/') {
        const std::string found = platform::FindPathNoCase(dataFolder_, local);
        // A name not found still yields a path in the data folder, which is what lets a missing
        // file be created there later.
        return found.empty() ? platform::JoinPath(dataFolder_, local) : found;
    }
    const size_t slash = local.find_last_of('/');
    // For a file directly under the root, the part before the slash is empty, so "/" is passed as
    // its folder instead.
    return platform::PathNoCase(slash == 0 ? "/" : local.substr(0, slash), local.substr(slash + 1));
}

std::string NcConfiguration::MainConfigPath() const {
    return platform::PathNoCase(dataFolder_, kMainConfigFileName);
}

bool NcConfiguration::Exists(const std::string& name) const { return FileExists(ResolvePath(name)); }

int NcConfiguration::LoadMainConfiguration(const std::string& programName) {
    const std::string path = MainConfigPath();
    if (!FileExists(path)) return NcErrConfigNotAccessible;
    std::vector<uint8_t> bytes;
    // A version line and a few names: anything larger is not a configuration file.
    constexpr uint64_t kMaxMainConfigBytes = 64 * 1024;
    if (!platform::ReadFileBytes(path, bytes, kMaxMainConfigBytes)) return NcErrFileOpen;

    // One token a line: the version, then each name with its closing "*". Reading whole lines
    // (rather than blank-separated words) lets a name hold blanks. Blank lines are skipped and
    // the CR of CR LF (or CR CR LF) endings dropped.
    std::vector<std::string> lines;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        // When the last line has no LF, end is the text size and start moves one past it, which
        // ends the loop.
        start = end + 1;
    }
    if (lines.empty()) return NcErrConfigInvalid;
    const std::string& version = lines[0];
    const size_t blank = version.find_first_of(" \t");
    // Only the text before the first blank is converted. A line that does not start with a number
    // converts to 0 and is refused like any other version.
    if (std::atoi(version.substr(0, blank).c_str()) != 1) return NcErrConfigNotAccessible;

    std::array<std::string, CfgNameCount> read;
    for (int i = 0; i < CfgNameCount; ++i) {
        // Name i sits on line i + 1, so the last name, index 7, needs at least nine non-blank
        // lines. Further lines are ignored.
        if (size_t(i) + 1 >= lines.size()) return NcErrConfigInvalid;
        const std::string& token = lines[size_t(i) + 1];
        // The length is measured on the stored bytes, closing star included, before conversion to
        // UTF-8. The token is never empty here, so removing its last character below cannot
        // underflow.
        if (token.size() > kMaxConfigNameLength) return NcErrConfigInvalid;
        // The last character is the "*" that keeps an empty name from being a blank line.
        read[size_t(i)] = platform::Cp1252ToUtf8(std::string_view(token).substr(0, token.size() - 1));
    }
    // Both members are assigned only once every name has been read, so an error leaves the
    // previous names in place. The stored copy is taken before the two names below are cleared, to
    // keep what the file really held.
    storedNames = read;
    names = std::move(read);
    names[CfgMachining].clear();
    if (programName.empty()) names[CfgProgram].clear();
    return 0;
}

int NcConfiguration::SaveMainConfiguration() {
    std::string text = "1\r\n";
    for (const std::string& name : names) {
        // A line break inside a name would shift every following name by one line at the next
        // load, so the save stops before anything is written.
        if (name.find_first_of("\r\n") != std::string::npos) return NcErrConfigInvalid;
        text += platform::Utf8ToCp1252(name);
        text += "*\r\n";
    }
    const std::string path = MainConfigPath();
    if (platform::WriteFileAtomic(path, text.data(), text.size())) return 0;
    // The write gives no reason for its failure, so the folder's write permission decides which of
    // the two codes is returned.
    return ::access(FolderOf(path).c_str(), W_OK) != 0 ? NcErrFileOpen : NcErrConfigInvalid;
}

void NcConfiguration::ChooseMachiningFile() {
    // The option bit takes precedence over the program name. Without it, "part.iso" gives
    // "part.fpu", and a blank program name gives no machining file, hence defaults.
    if (options.options & kOptionDefaultMachiningFile) {
        names[CfgMachining] = kDefaultMachiningFileName;
        return;
    }
    const std::string& program = names[CfgProgram];
    if (Trim(program).empty())
        names[CfgMachining].clear();
    else
        names[CfgMachining] = ReplaceExtension(program, ".fpu");
}

std::string NcConfiguration::ErrorMessage(int code) const {
    return NcErrorMessage(code, failedFile.empty() ? std::string() : "Fichier : " + failedFile);
}

int NcConfiguration::LoadParameterFiles(NcConfigDriver& driver) {
    failedFile.clear();
    // A failure of a file's reader names that file.
    auto failed = [this](int error, const std::string& path) {
        if (error) failedFile = path;
        return error;
    };
    // Program options, then the machining file choice that depends on them, then the machine.
    const std::string& optionsName = names[CfgProgramOptions];
    if (optionsName.empty()) {
        SetProgramOptionsDefaults(options);
    } else if (!Exists(optionsName)) {
        SetProgramOptionsDefaults(options);
        marks.options = true;
    } else {
        marks.options = false;
        const std::string path = ResolvePath(optionsName);
        if (int e = failed(ReadProgramOptionsFile(path, options), path)) return e;
    }
    ChooseMachiningFile();
    if (Exists(names[CfgMachine])) {
        const std::string path = ResolvePath(names[CfgMachine]);
        if (int e = failed(LoadMachineParameters(path, machine), path)) return e;
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values; the second test refuses infinity.
        if (!(machine.maxFeed > 0) || !std::isfinite(machine.maxFeed)) return failed(NcErrConfigParameter, path);
    } else {
        SetMachineDefaults(machine);  // never marked: the program does not write this file
    }
    driver.SetMaxFeed(machine.maxFeed);

    // Controller family and its parameter file.
    family = ControllerFamily(machine.controllerType);
    if (family == 0)
        controllerParameterFile = names[CfgFramedCnParameters];
    else if (family == 1)
        controllerParameterFile = names[CfgIselParameters];
    else
        return NcErrNotImplemented;
    // The same three cases apply to the options and machining files: no name means defaults that
    // are not saved, a missing file means defaults marked for writing, and a reader error ends the
    // load.
    if (controllerParameterFile.empty()) {
        driver.DefaultParameters(family);
    } else if (!Exists(controllerParameterFile)) {
        driver.DefaultParameters(family);
        marks.controller = true;
    } else if (int e = failed(driver.ReadParameterFile(family, ResolvePath(controllerParameterFile)),
                              ResolvePath(controllerParameterFile))) {
        return e;
    }
    if (int e = driver.ParametersFromConfig(family, machine)) return e;

    // Machining parameters.
    const std::string& machiningName = names[CfgMachining];
    if (machiningName.empty()) {
        SetMachiningDefaults(machining);
    } else if (!Exists(machiningName)) {
        SetMachiningDefaults(machining);
        marks.machining = true;
    } else if (int e = failed(LoadMachiningParameters(ResolvePath(machiningName), machining, marks.machining),
                              ResolvePath(machiningName))) {
        return e;
    }

    // Auxiliary-function programs: a source beside the compiled file is compiled first.
    const std::string& auxName = names[CfgAuxFunctions];
    if (auxName.empty()) {
        driver.ClearAuxFunctionTable();
    } else {
        const std::string source = ReplaceExtension(auxName, ".spa");
        if (Exists(source)) {
            if (int e = driver.CompileAuxSource(ResolvePath(source), ResolvePath(auxName))) return e;
        }
        // Tested after the compilation, so a compiled file that has just been produced from its
        // source is found and loaded.
        if (!Exists(auxName)) {
            driver.ClearAuxFunctionTable();
            marks.auxFunctions = true;
        } else if (int e = failed(driver.LoadAuxFunctionFile(ResolvePath(auxName)), ResolvePath(auxName))) {
            return e;
        }
    }

    if (int e = CheckAxesAndStartDriver(driver)) return e;
    return SaveChangedParameterFiles(driver);
}

int NcConfiguration::CheckAxesAndStartDriver(NcConfigDriver& driver) {
    int error = 0;
    // The first faulty axis ends the loop, but its error is held back: the feed and tool reference
    // below are still set before it is returned.
    for (int i = 0; i < kParamAxisCount && error == 0; ++i) {
        const MachineAxisParams& a = machine.axes[size_t(i)];
        if (!(a.flags & kAxisInUse)) continue;
        if (family == 0 && !driver.FramedAxisActive(i))
            error = NcErrAxisInactiveInCn;
        else if (!(a.flags & kAxisNotDriven) && a.upperLimit == a.lowerLimit)
            error = NcErrTravelUndefined;
    }
    ChooseMachiningFile();
    const float feed = std::min(machining.defaultFeed, machine.maxFeed);
    // With a default of 3000 and a maximum of 2000 the feed is 2000. An equal value is not set
    // again, because setting it also marks the feed as changed.
    if (feed > 0 && feed != driver.ProgrammedFeed()) driver.SetProgrammedFeed(feed);
    if (error == 0)
        for (int i = 0; i < kParamAxisCount; ++i)
            driver.SetAxisPresent(i, (machine.axes[size_t(i)].flags & kAxisInUse) != 0);
    driver.SetMeasuredReference(machining.toolReference);
    if (error) return error;

    if (family == 0 || family == 1)
        error = driver.DeriveAxisTravel(family);
    else
        error = NcErrSoftware;
    if (error == 0) error = driver.ComputeAxisScales();
    return error;
}

int NcConfiguration::SaveChangedParameterFiles(NcConfigDriver& driver) {
    // Each mark is cleared before its write, so a failed write is not repeated by the next call,
    // while the marks after it stay set.
    if (marks.controller) {
        marks.controller = false;
        if (int e = driver.WriteParameterFile(family, ResolvePath(controllerParameterFile))) return e;
    }
    if (marks.machine) {
        marks.machine = false;
        if (int e = WriteMachineFile(ResolvePath(names[CfgMachine]), machine)) return e;
    }
    if (marks.machining) {
        marks.machining = false;
        if (int e = WriteMachiningFile(ResolvePath(names[CfgMachining]), machining)) return e;
    }
    if (marks.options) {
        marks.options = false;
        if (int e = WriteProgramOptionsFile(ResolvePath(names[CfgProgramOptions]), options)) return e;
    }
    return 0;
}

}  // namespace control
