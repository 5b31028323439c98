#include "control/app/ControllerLibrary.h"

#include <mutex>

#include "control/app/Helpers.h"
#include "control/app/LoaderWalk.h"
#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/ControllerParams.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/MainConfig.h"

namespace rastor {

namespace {

using control::pilot::Nc;

// The configuration load's needs, answered by the controller library's drivers on the state
// block. The records read so far are handed to the state before a driver step uses them.
class LibraryConfigDriver : public control::NcConfigDriver {
public:
    explicit LibraryConfigDriver(const control::NcConfiguration& config) : config_(config) {}

    void DefaultParameters(int family) override
    {
        if (family == 1)
            control::pilot::IselDefaultParameters();
        else
            control::pilot::FramedCnDefaultParameters();
    }
    int ReadParameterFile(int family, const std::string& path) override
    {
        auto& cfg = Nc().cfg;
        if (family == 1)
            return control::pilot::IselReadParamFile(path, cfg.isel, &cfg.iselAxes, nullptr);
        return control::pilot::FramedCnReadParamFile(path, cfg.framed, &cfg.framedAxes, nullptr);
    }
    int WriteParameterFile(int family, const std::string& path) override
    {
        const auto& cfg = Nc().cfg;
        if (family == 1)
            return control::pilot::IselWriteParamFile(path, cfg.isel, &cfg.iselAxes, nullptr);
        return control::pilot::FramedCnWriteParamFile(path, cfg.framed, &cfg.framedAxes, nullptr);
    }
    int ParametersFromConfig(int, const control::MachineParameters& machine) override
    {
        Nc().cfg.machine = machine;
        return control::pilot::NcParametersFromConfig();
    }
    bool FramedAxisActive(int axis) override
    {
        return axis >= 0 && axis < control::pilot::kMachineAxes && Nc().cfg.framedAxes[size_t(axis)].active;
    }
    int DeriveAxisTravel(int family) override
    {
        Share();
        return family == 1 ? control::pilot::IselDeriveAxisTravel() : control::pilot::FramedCnDeriveAxisTravel();
    }
    int ComputeAxisScales() override { return control::pilot::ComputeAxisScales(); }
    void ClearAuxFunctionTable() override { control::pilot::ClearAuxFunctionTable(control::pilot::AuxTable()); }
    int CompileAuxSource(const std::string& source, const std::string& compiled) override
    {
        return control::pilot::CompileAuxSource(source, compiled);
    }
    int LoadAuxFunctionFile(const std::string& path) override { return control::pilot::LoadAuxFunctionFile(path); }
    void SetMaxFeed(float feed) override { Nc().MaxFeed = feed; }
    float ProgrammedFeed() override { return Nc().ProgrammedFeed; }
    void SetProgrammedFeed(float feed) override
    {
        Nc().ProgrammedFeed = feed;
        Nc().FeedChanged = -1;
    }
    void SetAxisPresent(int axis, bool present) override
    {
        if (axis >= 0 && axis < control::pilot::kMachineAxes)
            Nc().axes[size_t(axis)].Present = present ? -1 : 0;
    }
    void SetMeasuredReference(float length) override { Nc().MeasuredToolReference = length; }

    // The machine, options and machining records as the configuration holds them now.
    void Share()
    {
        auto& cfg = Nc().cfg;
        cfg.machine = config_.machine;
        cfg.options = config_.options;
        cfg.machining = config_.machining;
        cfg.machiningPath = config_.ResolvePath(config_.names[control::CfgMachining]);
        cfg.machiningChanged = false;
    }

private:
    const control::NcConfiguration& config_;
};

// What a main configuration file that could not be written lacks: each name the load changed,
// told by the string of its place in the file.
constexpr unsigned kStrConfigurationNotStored = 791;
constexpr unsigned kStrFirstConfigurationName = 792;
std::string ConfigurationNotStoredText(const control::NcConfiguration& config)
{
    std::string what;
    for (int i = 0; i < control::CfgNameCount; ++i) {
        if (config.names[size_t(i)] == config.storedNames[size_t(i)])
            continue;
        if (!what.empty())
            what += ", ";
        what += LoadStringById(kStrFirstConfigurationName + unsigned(i)) + " « " + config.names[size_t(i)] + " »";
    }
    return FormatFields(LoadStringById(kStrConfigurationNotStored), {config.MainConfigPath(), what});
}

}  // namespace

void RastorControllerLibrary::SetDataFolder(const std::string& folder)
{
    std::lock_guard<std::recursive_mutex> lock(control::pilot::NcApiLock());
    dataFolder_ = folder;
}

std::string RastorControllerLibrary::DataFolder() const
{
    std::lock_guard<std::recursive_mutex> lock(control::pilot::NcApiLock());
    return dataFolder_;
}

int RastorControllerLibrary::LoadMachineConfig(const std::string& name)
{
    control::NcConfiguration config(DataFolder());
    {
        std::lock_guard<std::recursive_mutex> lock(control::pilot::NcApiLock());
        lastError_.clear();
    }
    if (const int rc = config.LoadMainConfiguration(name))
        return rc;
    // After a failure the library still counts as unconfigured (nothing moves before a load
    // succeeds) and the next call loads everything again.
    LibraryConfigDriver driver(config);
    int rc = config.LoadParameterFiles(driver);
    // The file is written only when the load changed one of its names (the machining file it
    // chose). One that cannot be written but was read whole lets the start go on with what was
    // read: the start tells once what the file lacks.
    if (rc == 0 && !name.empty() && config.MainConfigurationChanged() && config.SaveMainConfiguration() != 0) {
        std::lock_guard<std::recursive_mutex> lock(control::pilot::NcApiLock());
        notStored_ = ConfigurationNotStoredText(config);
    }
    if (rc == 0) {
        driver.Share();
    } else if (!config.failedFile.empty()) {
        std::lock_guard<std::recursive_mutex> lock(control::pilot::NcApiLock());
        lastError_ = config.ErrorMessage(rc);
    }
    return rc;
}

std::string RastorControllerLibrary::TakeNotStoredNotice()
{
    std::lock_guard<std::recursive_mutex> lock(control::pilot::NcApiLock());
    std::string notice = std::move(notStored_);
    notStored_.clear();
    return notice;
}

std::string RastorControllerLibrary::LastLoadError() const
{
    std::lock_guard<std::recursive_mutex> lock(control::pilot::NcApiLock());
    return lastError_;
}

namespace {
RastorControllerLibrary& TheLibrary()
{
    // One object for the process: a thread inside the library never loses it.
    static RastorControllerLibrary library;
    return library;
}
}  // namespace

std::string ControllerConfigurationError() { return TheLibrary().LastLoadError(); }
std::string TakeControllerConfigurationNotice() { return TheLibrary().TakeNotStoredNotice(); }

void InstallControllerLibrary(const std::string& dataFolder)
{
    RastorControllerLibrary& library = TheLibrary();
    library.SetDataFolder(dataFolder);
    control::pilot::InstallControllerLibrary(&library);
}

}  // namespace rastor
