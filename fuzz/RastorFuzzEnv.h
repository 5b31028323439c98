#pragma once
// A private settings and data folder for targets that run the machine-control program's own
// code: made once per process below $TMPDIR (else /tmp), removed at exit, with the program's
// strings registered so that its messages are the real texts.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "control/app/RastorStrings.h"

namespace fuzzsupport {

class RastorEnv {
public:
    RastorEnv() {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_rastorXXXXXX";
        if (mkdtemp(templ.data()) == nullptr) return;
        root_ = templ;
        std::error_code ec;
        std::filesystem::create_directories(root_ / "profile", ec);
        std::filesystem::create_directories(root_ / "data" / "zephan" / "Rastor", ec);
        setenv("ZEPHAN_PROFILE_DIR", (root_ / "profile").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ready_ = !ec && rastor::RegisterRastorStrings();
    }
    ~RastorEnv() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    RastorEnv(const RastorEnv&) = delete;
    RastorEnv& operator=(const RastorEnv&) = delete;

    bool Ready() const { return ready_; }
    std::string DataDir() const { return (root_ / "data" / "zephan" / "Rastor").string(); }

private:
    std::filesystem::path root_;
    bool ready_ = false;
};

}  // namespace fuzzsupport
