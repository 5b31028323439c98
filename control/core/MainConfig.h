#pragma once
// The machine description of the older controllers: the main configuration file "Ostravel.cfg"
// names the parameter files, which are loaded with defaults for those that are not named or
// missing, checked, handed to the controller family's driver, and written back when missing.
//
// Files are looked up in the program's data folder (given by the application, below its root
// folder), never the current folder, and found there whatever the case of their names.
#include <array>
#include <string>

#include "control/core/ParameterFiles.h"

namespace control {

inline constexpr char kMainConfigFileName[] = "Ostravel.cfg";
inline constexpr char kDefaultMachiningFileName[] = "CfgUsina.fpu";
inline constexpr size_t kMaxConfigNameLength = 200;

// The eight names of the main configuration file, in file order.
enum ConfigName : int {
    CfgProgramOptions = 0,  // ProgramOptions
    CfgMachine,             // MachineParameters
    CfgFramedCnParameters,  // framed-ASCII controller parameters
    CfgIselParameters,      // Isel controller parameters
    CfgAuxFunctions,        // compiled auxiliary-function programs (source: same name, ".spa")
    CfgMachining,           // MachiningParameters, chosen at every load
    CfgSeventh,             // kept and written back unchanged
    CfgProgram,             // program name: basis of the machining file name
    CfgNameCount
};

// What the configuration load needs of the controller library. The library's family dispatch
// and drivers implement it; `family` is 0 (framed-ASCII) or 1 (Isel).
class NcConfigDriver {
public:
    virtual ~NcConfigDriver() = default;
    // Controller parameter block and file of the family.
    virtual void DefaultParameters(int family) = 0;
    virtual int ReadParameterFile(int family, const std::string& path) = 0;
    virtual int WriteParameterFile(int family, const std::string& path) = 0;
    // Derives the driver's axis parameters from the machine parameters.
    virtual int ParametersFromConfig(int family, const MachineParameters& machine) = 0;
    // Whether axis `axis` (0..8, X..W) is active in the framed-ASCII axis parameters.
    virtual bool FramedAxisActive(int axis) = 0;
    // Travel ends of the present axes, then the axis scales.
    virtual int DeriveAxisTravel(int family) = 0;
    virtual int ComputeAxisScales() = 0;
    // Auxiliary-function programs.
    virtual void ClearAuxFunctionTable() = 0;
    virtual int CompileAuxSource(const std::string& sourcePath, const std::string& compiledPath) = 0;
    virtual int LoadAuxFunctionFile(const std::string& path) = 0;
    // Controller state that the load initialises.
    // The machine's maximum feed (mm/min, above 0): every programmed feed is clamped to it.
    virtual void SetMaxFeed(float feed) = 0;
    virtual float ProgrammedFeed() = 0;
    virtual void SetProgrammedFeed(float feed) = 0;  // also marks the feed as changed
    virtual void SetAxisPresent(int axis, bool present) = 0;
    virtual void SetMeasuredReference(float length) = 0;
};

// The name with the part from the last "." after the last folder separator (backslash or
// slash) removed, and `extension` appended.
std::string ReplaceExtension(const std::string& name, const std::string& extension);

// Controller family of a machine type: trunc(type / 10 + 0.01).
int ControllerFamily(int32_t controllerType);

class NcConfiguration {
public:
    explicit NcConfiguration(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}

    const std::string& DataFolder() const { return dataFolder_; }

    // Reads the main configuration file. Returns 0, NcErrConfigNotAccessible (705) when it does
    // not exist or its version is not 1, NcErrFileOpen (217) when it cannot be read,
    // NcErrConfigInvalid (235) when a name is missing or longer than 200 characters. The
    // machining file name is emptied; the program name too unless `programName` is not empty.
    int LoadMainConfiguration(const std::string& programName = "");
    // Writes the version and the eight names (CR LF lines). Returns 0, NcErrFileOpen (217) when
    // the file cannot be created, NcErrConfigInvalid (235) when it cannot be written or a name
    // cannot be stored on one line.
    int SaveMainConfiguration();
    // Machining file: "CfgUsina.fpu" with option bit 1, else the program name with ".fpu".
    void ChooseMachiningFile();

    // Loads every parameter file, checks the axes, starts the driver and writes back the files
    // that were missing. Returns 0 or the first error; what was loaded so far stays loaded.
    // A file that cannot be read (damaged, cut short) is named in `failedFile`. A machine file
    // without a maximum feed is refused (NcErrConfigParameter, the file named): every feed
    // would be clamped to 0 and the controller would be sent none.
    int LoadParameterFiles(NcConfigDriver& driver);
    // What the error box shows for a result of LoadParameterFiles: the code's text and, when a
    // file failed, the file's path.
    std::string ErrorMessage(int code) const;
    int CheckAxesAndStartDriver(NcConfigDriver& driver);
    int SaveChangedParameterFiles(NcConfigDriver& driver);

    // Local path of a stored name: Windows separators converted, a relative name taken in the
    // data folder, the last component matched without regard to case. Empty for an empty name.
    std::string ResolvePath(const std::string& name) const;
    std::string MainConfigPath() const;

    std::array<std::string, CfgNameCount> names;  // UTF-8
    // The names as the file held them when LoadMainConfiguration read it: the file is written
    // again only when `names` differ from them.
    std::array<std::string, CfgNameCount> storedNames;
    bool MainConfigurationChanged() const { return names != storedNames; }
    std::string controllerParameterFile;          // the family's name, as stored
    int family = 0;
    MachineParameters machine;
    ProgramOptions options;
    MachiningParameters machining;
    std::string failedFile;  // local path of the file the last load failed on, else empty

    struct SaveMarks {
        bool options = false;
        bool machine = false;
        bool controller = false;
        bool machining = false;
        bool auxFunctions = false;
    } marks;

private:
    bool Exists(const std::string& name) const;

    std::string dataFolder_;
};

}  // namespace control
