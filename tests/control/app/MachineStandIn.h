/*
 * Plays the machine without hardware: a test fills the answer fields, runs the code under test,
 * then compares the log of calls with the sequence it expects. Commands and the ready check append
 * one short text each, in call order; the options, speed settings, thickness read, part origin and
 * door check leave no entry. Logging comes before the scripted result is returned, so a refused
 * command still appears.
 */
#pragma once
// The machine as the loader and the main view's commands see it: answers set by the test,
// every call recorded.
#include <string>
#include <vector>

#include "control/app/MachineLink.h"

namespace rastor::testing {

struct MachineStandIn : MachineLink {
    ControllerOptions options;
    float thickness = 0;
    bool onSpoilBoard = false;
    bool ready = true;
    bool doorOpen = false;
    int doorError = 0, connectError = 0, prepareError = 0, setThicknessError = 0, getThicknessError = 0;
    int endError = 0, spindleError = 0, toolError = 0;
    double preparedSeconds = 0;
    std::vector<std::string> calls;

    ControllerOptions Options() override { return options; }
    control::SpeedPlanSettings SpeedSettings() override { return {}; }
    int GetStockThickness(float& t) override
    {
        // Written even when an error code is returned, so a caller that ignores the code still
        // gets a value.
        t = thickness;
        return getThicknessError;
    }
    int SetStockThickness(float t) override
    {
        // Cuts the six-decimal text to four characters without rounding: 12.5 logs "12.5", 3 logs
        // "3.00", 0.125 logs "0.12".
        calls.push_back("thickness " + std::to_string(t).substr(0, 4));
        return setThicknessError;
    }
    bool PartOriginOnSpoilBoard() override { return onSpoilBoard; }
    int PrepareRun(const uint8_t*, size_t size, double& seconds) override
    {
        // Only the size is logged; the program's bytes are never read.
        calls.push_back("prepare " + std::to_string(size));
        seconds = preparedSeconds;
        return prepareError;
    }
    int SetSpindleSpeed(int rpm) override
    {
        calls.push_back("spindle " + std::to_string(rpm));
        return spindleError;
    }
    int ChangeTool(int tool) override
    {
        calls.push_back("tool " + std::to_string(tool));
        return toolError;
    }
    int CheckDoor(bool& open) override
    {
        open = doorOpen;
        return doorError;
    }
    bool CheckMachineReady() override
    {
        calls.push_back("ready");
        return ready;
    }
    int EndProgram() override
    {
        calls.push_back("end");
        return endError;
    }
    int GoToParking() override
    {
        calls.push_back("park");
        return 0;
    }
    int Connect() override
    {
        calls.push_back("connect");
        return connectError;
    }
    int WorkWithoutNc() override
    {
        calls.push_back("without nc");
        return 0;
    }
};

}  // namespace rastor::testing
