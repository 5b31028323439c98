#pragma once
// A private settings and data folder for targets that run the machine-control program's own
// code: made once per process below $TMPDIR (else /tmp), removed at exit, with the program's
// strings registered so that its messages are the real texts.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "control/app/RastorStrings.h"
#include "fuzz/FuzzTempFile.h"

namespace fuzzsupport {

class RastorEnv {
public:
    RastorEnv() {
        if (!root_.Made()) return;
        const std::filesystem::path root = root_.Path();
        std::error_code ec;
        std::filesystem::create_directories(root / "profile", ec);
        std::filesystem::create_directories(root / "data" / "zephan" / "Rastor", ec);
        setenv("ZEPHAN_PROFILE_DIR", (root / "profile").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ready_ = !ec && rastor::RegisterRastorStrings();
    }
    RastorEnv(const RastorEnv&) = delete;
    RastorEnv& operator=(const RastorEnv&) = delete;

    bool Ready() const { return ready_; }
    std::string DataDir() const { return (std::filesystem::path(root_.Path()) / "data" / "zephan" / "Rastor").string(); }

private:
    TempFolder root_{"rastor"};
    bool ready_ = false;
};

}  // namespace fuzzsupport
