#pragma once
// The controller library as Rastor installs it: the machine description of the older
// controllers is read from the program's data folder ("Ostravel.cfg" and the files it names),
// and the newer board's driver gets the program's folders, messages and operation layers.
#include <string>

#include "control/core/Kirv_Pilot/NcLocked.h"

namespace rastor {

class RastorControllerLibrary : public control::pilot::NcLibraryOps {
public:
    RastorControllerLibrary() = default;
    explicit RastorControllerLibrary(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}
    void SetDataFolder(const std::string& folder);
    std::string DataFolder() const;
    // Loads the main configuration and its parameter files into the library's state; with a
    // name, the main configuration file is written back with the machining file it chose.
    // Returns 0 or the configuration's error (nothing is kept from a failed load).
    int LoadMachineConfig(const std::string& name) override;
    // The message of the last load that failed on one of the files, naming it; else empty.
    std::string LastLoadError() const;
    // What the last load could not store in the main configuration file, naming the file; empty
    // when it stored everything it changed. Emptied by the call: it is told once.
    std::string TakeNotStoredNotice();

private:
    std::string dataFolder_;
    std::string lastError_;
    std::string notStored_;
};

// Installs the library on `dataFolder` for the controller calls of this process.
void InstallControllerLibrary(const std::string& dataFolder);
// What the installed library's last failed configuration load says, the file named; empty
// when it did not fail on a file.
std::string ControllerConfigurationError();
// The installed library's notice of a main configuration file it could not write (the start
// went on with what it read); empty when none. Told once: emptied by the call.
std::string TakeControllerConfigurationNotice();

}  // namespace rastor
