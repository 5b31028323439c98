#pragma once
// Controller family dispatch: every operation that the step machines, the PCB executor and the
// locked interface call on the controller works out the family from the machine type (type / 10:
// 0 framed-ASCII, 1 Isel) and calls that family's driver.
//
// Family 0 runs the framed-ASCII driver, family 1 the Isel driver (IselDriver.h); any other
// family answers 200 and sends nothing. Operations an Isel controller does not have answer 0
// without sending anything, except the hand-wheel ones, which answer 232.
//
// Callers hold NcApiLock(); NcExchangeRaw takes it itself so that a raw command never
// interleaves with another exchange.
#include <string>

#include "control/core/Kirv_Pilot/NcMachineState.h"

namespace control::pilot {

inline constexpr int kErrFamilyNotAvailable = 232;

struct NcDispatchState {
    int InFeedMove = 0;        // 1 after a feed move or an arc, 0 after a rapid move
    int JogActive = 0;         // -1 from a jog start to the end of its stop
    int ArcDispatchState = 0;  // last result of the arc dispatch (600: arc being sent in pieces)
};
NcDispatchState& Dispatch();

// 0 for the framed and Isel families, 200 for an unknown family.
int NcFamilyCheck();

int NcGetMotionState(int& finished);
int NcHomeAxis(const char* letters);
int NcInit(bool full);
// Resynchronises (or initialises) the controller when it needs it. `doorRead`, when given, is set
// when the check read the door itself, its answer in the result (245 for an open door): a caller
// after the door reads it no second time.
int NcCheckAndReinit(bool* doorRead = nullptr);
int NcSendAxisValue(const char* letters, double value, bool withValue, std::string& commandText);
int NcPositionAxes(bool rapid, bool noOverride);
int NcMoveUntilInput(bool reset, int signedInput, float feed);  // step
int NcJog(char letter, int direction, char second, int secondDirection, float feed);
int NcStopJog();
int NcRapidMove();
int NcPeriodicOutput();
int NcFeedMove();
int NcArcMove(bool clockwise);
int NcGFunction(int number);
int NcMFunction(int number);
int NcPointSeries(int count, const float* pairs);
int NcBeginNonStop();
int NcCheckDoorClosed(int* doorOpen, bool force);
int NcHasHandwheel(int& flag);
int NcHasPanel(int& flag);
int NcReadPanelKeys(int& k1, int& k2, int& k3, int& k4);
int NcPanelFeedKeys();
int NcSpindleClockwise();
int NcSpindleCounterClockwise();
int NcSpindleStop();
int NcDwell(float seconds);
int NcDefaultParameters();
int NcReadParameterFile(const std::string& path);
int NcSendParameters();
int NcWriteParameterFile(const std::string& path);
int NcParametersFromConfig();
int NcReadInput(int number, int& active);
int NcReadInput8(int first, int& value);
int NcReadInput16(int first, int& value);
int NcWriteOutput(int number, int value);
int NcWriteOutput8(int first, int value);
int NcWriteOutput16(int first, int value);
int NcExchangeRaw(const std::string& command, std::string& reply);
int NcReadPosition(const char* letters, float& position, float* relative);
int NcEndHandwheel();
int NcUpdateHandwheel(int& reset);
int NcWaitQueueRoom();
int NcSendFeedOverride(int& sent);
// Spindle speed (revolutions per minute) on controllers that take one.
int NcSetSpindleSpeed(int rpm);
// Widens (or restores) the controller's own travel of an axis for a tool-rack approach.
int NcExtendTravel(bool extend, int axis);
// A full initialisation succeeded on this connection.
bool NcControllerInitialised();

// The seam of NcMachineState.h, answered by the dispatch. The executor and the auxiliary-function
// programs are other parts of the library: derive from this class and override their members
// (AuxProgramDefined, RunAuxProgram, ArcCenterFromRadius, ArcCenterCorrect, BeginNonStop,
// EndNonStop, ResetExecutor, ResetDriverRunState, LoadMachineConfig), then install it.
class NcDispatchOps : public NcControllerOps {
public:
    int GetMotionState(int& finished) override { return NcGetMotionState(finished); }
    int PanelFeedKeys() override { return NcPanelFeedKeys(); }
    int SendFeedOverride(int& sent) override { return NcSendFeedOverride(sent); }
    int SpindleStop() override { return NcSpindleStop(); }
    int SpindleClockwise() override { return NcSpindleClockwise(); }
    int SpindleCounterClockwise() override { return NcSpindleCounterClockwise(); }
    int Init(bool full) override { return NcInit(full); }
    int SendAxisValue(char letter, double value, bool withValue) override;
    int HomeAxis(char letter) override;
    int FeedMove() override { return NcFeedMove(); }
    int ReadControllerError() override;
    int IselSelectInterpolation(int mode, bool withTargets) override;
    int ResetPanelStep() override;
};

// Installs the dispatch as the seam (nullptr: a process-wide NcDispatchOps). The caller keeps
// ownership of `ops`.
void InstallNcDispatch(NcDispatchOps* ops = nullptr);

// Start-up values of Nc(), of the framed driver's state, of the dispatch and of the panel.
void ResetControllerLibraryState();

}  // namespace control::pilot
