#include "control/core/BoardState.h"

#include <algorithm>
#include <iterator>

#include "control/core/BoardSerialLink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/base/Paths.h"

namespace control::board {

namespace {
std::mutex g_programMutex;
std::string g_program = "Rastor";
}  // namespace

BoardStateRecord& BoardState() {
    static BoardStateRecord record;
    return record;
}

void ResetBoardState() {
    BoardStateRecord& s = BoardState();
    const BoardStateRecord fresh;
    for (int i = 0; i < 3; ++i) {
        s.stepsPerMm[i] = fresh.stepsPerMm[i];
        s.travel[i] = fresh.travel[i];
        s.validatedOrigin[i] = fresh.validatedOrigin[i];
        s.newOrigin[i] = fresh.newOrigin[i];
        s.runStart[i] = fresh.runStart[i];
        s.programOffset[i] = fresh.programOffset[i];
        s.jogSpeedText[i] = fresh.jogSpeedText[i];
    }
    s.runMaxSpeedXY = fresh.runMaxSpeedXY;
    s.runMaxSpeedZ = fresh.runMaxSpeedZ;
    s.runMaxAcceleration = fresh.runMaxAcceleration;
    s.runStartStopSpeed = fresh.runStartStopSpeed;
    s.nonStopThreshold = fresh.nonStopThreshold;
    s.spindleStartDelay = fresh.spindleStartDelay;
    s.handwheelSpeed = fresh.handwheelSpeed;
    s.handwheelAcceleration = fresh.handwheelAcceleration;
    s.handwheelDeceleration = fresh.handwheelDeceleration;
    s.handwheelNumerator = fresh.handwheelNumerator;
    s.handwheelDenominator = fresh.handwheelDenominator;
    s.handwheelRapidSpeed = fresh.handwheelRapidSpeed;
    s.handwheelRapidNumerator = fresh.handwheelRapidNumerator;
    std::copy(std::begin(fresh.handwheelInputs), std::end(fresh.handwheelInputs), s.handwheelInputs);
    s.libraryMode = true;
    s.brushless = false;
    s.streamingActive = false;
    s.leavingStreaming = false;
    s.connected = false;
    s.homingNeededNotStored = false;
    NoteBoardHeard();
}

std::recursive_mutex& BoardLock() {
    static std::recursive_mutex lock;
    return lock;
}

void SetBoardProfileProgram(const std::string& program) {
    std::lock_guard<std::mutex> l(g_programMutex);
    g_program = program;
}

platform::Profile BoardProfile() {
    std::lock_guard<std::mutex> l(g_programMutex);
    return platform::Profile(g_program);
}

void MarkHomingNeeded() {
    if (!BoardProfile().WriteInt(kSectionParam, "PomNecessaire", 1)) BoardState().homingNeededNotStored = true;
}

bool BoardHomingNeeded(int whenAbsent) {
    return BoardState().homingNeededNotStored || BoardProfile().GetInt(kSectionParam, "PomNecessaire", whenAbsent) != 0;
}

void NoteBoardHomed() {
    // Not stored, the stored flag still asks for a homing at the next check: the safe side.
    BoardState().homingNeededNotStored = false;
    BoardProfile().WriteInt(kSectionParam, "PomNecessaire", 0);
}

BoardApplication& BoardApp() {
    static BoardApplication app;
    return app;
}

void ShowBoardMessage(const std::string& text, const std::string& title) {
    auto& show = BoardApp().showMessage;
    if (show)
        show(text, title);
    else
        std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", text.c_str());
}

std::string BoardProgramFolder() {
    const std::string& f = BoardApp().programFolder;
    return f.empty() ? platform::ExecutableFolder() : f;
}

std::string BoardLogFolder() {
    const std::string& f = BoardApp().logFolder;
    if (!f.empty()) return f;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string base = xdg && *xdg ? xdg : home && *home ? std::string(home) + "/.local/share" : "/tmp";
    return base + "/zephan/Rastor";
}

BoardLayerHooks& BoardLayers() {
    static BoardLayerHooks hooks;
    return hooks;
}

BoardTimings& BoardTiming() {
    static BoardTimings t;
    return t;
}

void BoardSleep(int ms) {
    const double scaled = ms * BoardTiming().sleepScale;
    if (scaled <= 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(scaled * 1000.0)));
}

}  // namespace control::board
