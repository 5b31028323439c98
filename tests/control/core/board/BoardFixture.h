#pragma once
// The newer board on an emulator: private settings (program "Rastor" in a temporary folder,
// so that the board library reads the same port mapping), the library stand-in loaded from
// the test's own folder, short sleeps, logs in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "control/core/BoardCommand.h"
#include "control/core/BoardLibrary.h"
#include "control/core/BoardSerialLink.h"
#include "control/core/BoardState.h"
#include "control/core/FrameSender.h"
#include "control/core/TrajectoryFrames.h"
#include "devices/BoardEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"

namespace boardtest {

using namespace control::board;

inline platform::Profile Settings() { return platform::Profile("Rastor"); }

// Settings, timings and globals of one test.
class BoardScope : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("board-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        setenv("ZEPHAN_PROFILE_DIR", dir_.c_str(), 1);
        platform::serial::SetPortProfileProgram("Rastor");
        SetBoardProfileProgram("Rastor");
        ResetBoardState();
        ResetStream();
        BoardTiming() = BoardTimings{};
        BoardTiming().sleepScale = 0.01;
        // Long enough for the emulator thread to answer on a loaded machine (a reply that
        // comes ends the wait at once); the tests of a silent board pay them in full.
        BoardTiming().frameReplyTimeoutMs = 3000;
        BoardTiming().commandTimeout = 2.0;
        BoardTiming().restWaitLimit = 5;
        BoardTiming().immediateWaitLimit = 5;
        BoardApp().programFolder.clear();
        BoardApp().logFolder = dir_.string();
        BoardApp().simulationOnly = false;
        BoardApp().duplicationColumn = 0;
        BoardApp().duplicationRow = 0;
        for (float& r : BoardApp().resumePosition) r = 0;
        BoardApp().resumePlungeFeed = 0;
        BoardApp().defaultFeed = 0;
        BoardApp().currentToolNumber = -1;
        BoardApp().restartRun = false;
        BoardApp().stockTop = 0;
        messages.clear();
        // The frame sender shows its statistics from its own thread.
        BoardApp().showMessage = [this](const std::string& text, const std::string&) {
            std::lock_guard<std::mutex> g(messagesLock);
            messages.push_back(text);
        };
        BoardApp().runProgram = nullptr;
        BoardLayers() = BoardLayerHooks{};
    }
    void TearDown() override {
        StreamState().running = false;
        WaitFrameSenderStopped(5);
        if (SerialPortIsOpen()) CloseSerialPort();
        if (BoardState().killCom) BoardState().killCom();
        UnbindBoardDll();
        BoardApp().showMessage = nullptr;
        unsetenv("ZEPHAN_PROFILE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static void ResetStream() {
        StreamStateRecord& st = StreamState();
        st.running = false;
        st.runError = 0;
        st.immediateRequest = 0;
        for (int i = 0; i < 3; ++i) st.lastTarget[i] = st.currentTarget[i] = 0;
        ClearTrajectoryFrames();
    }
    void MapPort(int n, const std::string& path) {
        Settings().WriteString(platform::serial::kPortsSection, "COM" + std::to_string(n), path);
    }
    std::string ReadLog(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    bool HasMessages() {
        std::lock_guard<std::mutex> g(messagesLock);
        return !messages.empty();
    }
    std::mutex messagesLock;
    std::vector<std::string> messages;
    static inline int counter_ = 0;
};

// An emulated board on COM2, reached through the library (bound) and, for streaming, the own link.
class BoardTest : public BoardScope {
protected:
    void SetUp() override {
        BoardScope::SetUp();
        emu.SetMoveTimeMs(5);
        ASSERT_TRUE(emu.Start());
        MapPort(kPort, emu.DevicePath());
        Settings().WriteInt(kSectionCom, "PortCom", kPort);
        int step = -1;
        ASSERT_EQ(BindBoardDll(&step), 0) << BoardLibraryPath();
        ASSERT_EQ(step, 9);
        ASSERT_EQ(BoardLibInitCom(kPort), 0);
    }
    void TearDown() override {
        BoardScope::TearDown();
        emu.Stop();
    }
    // Sends a command under the lock, as the board operations do.
    int Command(const std::string& c, std::string* reply = nullptr) {
        std::lock_guard<std::recursive_mutex> l(BoardLock());
        return BoardCommand(c, reply);
    }
    static constexpr int kPort = 2;
    devices::BoardEmulator emu;
};

// Waits, polling every 2 ms, until `done` holds or `ms` pass: by default long enough for the
// emulator thread on a loaded machine.
template <class F>
bool Eventually(F done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace boardtest
