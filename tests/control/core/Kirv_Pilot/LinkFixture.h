#pragma once
// A framed controller emulated on a pseudo-terminal, reached as port COM1 through a private
// profile, with short time limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "devices/FramedEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"

namespace kirvtest {

// Waits long enough for the emulator thread on a loaded machine; an answer that comes ends
// them at once.
inline void GenerousWaits() {
    auto& t = control::pilot::Nc().timings;
    t.ackWait = 2.0;
    t.replyWait = 2.0;
    t.checkByteWait = 1.0;
}
// Waits for what cannot come (a silent controller, an acknowledgement the emulator
// dropped), so that the test waits it out quickly.
inline void ShortWaits() {
    auto& t = control::pilot::Nc().timings;
    t.ackWait = 0.03;
    t.replyWait = 0.03;
    t.checkByteWait = 0.03;
}

class ProfileScope {
public:
    ProfileScope() {
        dir_ = std::filesystem::temp_directory_path() /
               ("kirv-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        setenv("ZEPHAN_PROFILE_DIR", dir_.c_str(), 1);
        platform::serial::SetPortProfileProgram("KirvTest");
    }
    ~ProfileScope() {
        unsetenv("ZEPHAN_PROFILE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void MapPort(const std::string& name, const std::string& path) {
        platform::Profile("KirvTest").WriteString(platform::serial::kPortsSection, name, path);
    }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    static inline int counter_ = 0;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::pilot::ResetNcMachineState();
        ASSERT_TRUE(emu.Start());
        profile.MapPort("COM1", emu.DevicePath());
        auto& s = control::pilot::Nc();
        GenerousWaits();
        s.timings.queueRoomSleepMs = 5;
        ASSERT_EQ(control::pilot::WincomOpen(1, 9600, 0, 8, 1.0f, false, true), 0);
        s.PortOpen = 1;
    }
    void TearDown() override {
        control::pilot::Timings() = control::pilot::ExecTimings{};
        control::pilot::WincomClose();
        emu.Stop();
        control::pilot::ResetNcMachineState();
    }
    // Silences the controller, or lets it answer again, with the waits to match.
    void Silence(bool on) {
        emu.SetStalled(on);
        if (on)
            ShortWaits();
        else
            GenerousWaits();
    }
    ProfileScope profile;
    devices::FramedEmulator emu;
};

// ACK STX text ETX sum xor, as the computer sends a frame.
inline std::string Frame(const std::string& text, bool spoilt = false) {
    unsigned char sum = 0, x = 0;
    for (char c : text) {
        sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(c));
        x ^= static_cast<unsigned char>(c);
    }
    if (spoilt) {
        sum = sum == 0 ? 1 : 0;
        x = x == 0 ? 1 : 0;
    }
    std::string f;
    f += '\x06';
    f += '\x02';
    f += text;
    f += '\x03';
    f += static_cast<char>(sum);
    f += static_cast<char>(x);
    return f;
}

}  // namespace kirvtest
