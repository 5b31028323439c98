#pragma once
// The application's interface to the older controllers. Every operation takes NcApiLock() for
// its whole duration (the raw command too, so that it never interleaves with another
// exchange), checks what it needs, steps the library's machines or calls the drivers, and
// returns 0, 600 (not finished: call again) or an error number.
//
// Checks: "homed" answers 204 while an axis still needs homing, without touching the
// controller; "door" answers the door check's error (245 open door).
#include <cstdint>
#include <string>

#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/PanelJog.h"

namespace control::pilot {

// Manual jog feeds (mm/min), set by the application's manual panels.
struct ManualFeeds {
    float xy = 0;
    float z = 0;
};
ManualFeeds& ManualJogFeeds();

// The driver seam with the executor's and the auxiliary programs' parts filled in.
class NcLibraryOps : public NcDispatchOps {
public:
    bool AuxProgramDefined(int n, bool activation) override;
    int RunAuxProgram(int n, bool activation) override;
    int ArcCenterFromRadius(bool clockwise) override;
    int ArcCenterCorrect() override;
    void BeginNonStop() override;
    void EndNonStop() override;
    int ResetExecutor() override;
};
// Installs NcLibraryOps (a process-wide one when `ops` is nullptr) as the seam.
void InstallControllerLibrary(NcLibraryOps* ops = nullptr);

int NcApiInitialise(const char* configName);
int NcApiConnect(bool connect);
int NcApiSetSpindleSpeed(int rpm);
int NcApiGoToParking(bool useChangePositions);
int NcApiSetStockThickness(float thickness);
int NcApiGetCurrentFeed(float& feed);
int NcApiCheckMachine(uint8_t& doorOpen);
int NcApiRunFromBlock(bool adoptPosition);
int NcApiEndProgram();
int NcApiEndManualMode(bool validate);
// Axis indices a, b, c (-1 = none; c must be given); values for c, b, a in part coordinates.
int NcApiMoveTo(int a, int b, int c, float vc, float vb, float va, bool useManualFeed);
int NcApiStartJog(int b, int a, int directionB, int directionA);
int NcApiStopJog();
int NcApiSetSpindle(bool on);
int NcApiSendRawCommand(const std::string& command, std::string& reply);
int NcApiSetPartOrigin(int axis, float value);
int NcApiGetPartOrigin(int axis, float& value);
int NcApiPanelJog(float xyFeed, float zFeed, PanelReport* report, unsigned char* nothingDone, bool reset);
int NcApiApproachToolSensor();
int NcApiMeasureTool();
// The homing and the tool change, one step per call under the lock (204 for a tool change
// before homing).
int NcApiHomeMachine();
int NcApiChangeTool(int tool);

}  // namespace control::pilot
