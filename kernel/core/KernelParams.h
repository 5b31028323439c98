#pragma once
// The two records of a kernel parameter file: KernelLimits (sections [Param], [Flags],
// [Warning], [Adm]) and MachParams ([File], [Limit], [Model], [Tool], [Feed], [Mach], [Path]).
// Both start from process-wide default images that every new job copies.
#include <cstdint>

namespace kernel {

struct KernelLimits {
    int16_t MaxOrder = 12;
    int32_t MaxIso = 4000;
    int16_t MaxPlane = 10;
    int16_t MaxLoop = 10;
    int32_t MaxPts = 50000;
    int32_t MaxVtx = 50;
    bool TesselMode = false;
    int16_t Demo = 0;
    double MaxTwistAngle = 30.0;
    int16_t MessageLevel = 1;
    bool SaveTessel = false;
    bool SavePlans = false;
    int32_t MemTessel = 0;
    int32_t MemPlans = 0;
    // Worker threads that compute sections; 0 or less: one per processor the process may run on.
    int32_t Threads = 0;
};

inline constexpr int kParamNameSize = 64;  // 63 characters and the terminating zero

struct MachParams {
    // [File]
    char ParamFileName[kParamNameSize] = "$TMP0.tmp";
    char OutputFileName[kParamNameSize] = "$TMP1.tmp";
    char HistoryFileName[kParamNameSize] = "$TMP2.tmp";
    char StrContFileName[kParamNameSize] = "$TMP3.tmp";
    char MclfAuxFileName[kParamNameSize] = "$TMP4.tmp";
    char ProjFileName[kParamNameSize] = "$TMP5.tmp";
    char PlungePtsFileName[kParamNameSize] = "$TMP6.tmp";
    char PlungeOutFileName[kParamNameSize] = "$TMP7.tmp";
    char RoughFileName[kParamNameSize] = "$TMP11.tmp";
    char RbinFileName[kParamNameSize] = "$TMP12.tmp";
    char RfctFileName[kParamNameSize] = "$TMP13.tmp";
    char RclfFileName[kParamNameSize] = "$TMP14.tmp";
    char ContFileName[kParamNameSize] = "$TMP21.tmp";
    char CbinFileName[kParamNameSize] = "$TMP22.tmp";
    char CfctFileName[kParamNameSize] = "$TMP23.tmp";
    char CclfFileName[kParamNameSize] = "$TMP24.tmp";
    char SurfFileName[kParamNameSize] = "$TMP31.tmp";
    char SbinFileName[kParamNameSize] = "$TMP32.tmp";
    char SfctFileName[kParamNameSize] = "$TMP33.tmp";
    char SclfFileName[kParamNameSize] = "$TMP34.tmp";
    int16_t InputFormat = 0;
    int16_t OutputFormat = 0;  // 0 binary toolpath, other values text
    // [Model]: rows 0 to 2 transform every loaded element; row 3 is kept only.
    double TransModel[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // [Limit]
    bool UseXYZmin[3] = {false, false, false};
    bool UseXYZmax[3] = {false, false, false};
    double XYZmin[3] = {0, 0, 0};
    double XYZmax[3] = {0, 0, 0};
    bool UseXYZmargin[3] = {false, false, false};
    double XYZmargin[3] = {0, 0, 0};
    double XYZstock[3] = {0, 0, 0};
    int32_t XYZmode[3] = {0, 0, 1};
    double CurvContStock = 0;
    int32_t CurvContMode = 0;
    double SurfContStock = 0;
    int32_t SurfContLocalStock = 0;
    // [Tool]
    int16_t Type = 0;     // 0 ball end, 1 corner radius, 2 flat end
    double Diam = 0.25;
    double Corn = 0.125;
    // [Feed]
    double Spindle = 5000.0;
    double Rapid = 1000.0;
    double Feedrate = 100.0;
    double Plunge = 50.0;
    // [Mach]
    double CHTol = 0.01;
    double BndTol = 0;
    bool CtrlSize = false;
    double MaxSize = 0;
    int16_t NbPlanes = 0;
    double StepOver = 0.2;
    double MinStep = 0.02;
    double Scallop = 0;
    double Stock = 0;
    uint8_t UseStock = 0;
    int16_t Reserved1 = 3;
    int16_t Reserved2 = 0;
    int16_t CutPlane = 3;  // 0 along X, 1 along Y, 2 Z-level finishing, 3 along CutAngle
    double CutAngle = 0;
    bool VarStep = false;
    bool CrossCut = false;
    double CrossAngle = 45.0;
    int32_t prv_cutplane = 0;
    double prv_cutangle = 0;
    int16_t RecutMode = 0;
    bool OptimPath = false;
    double RecutAngle = 20.0;
    int16_t NbSurf[2] = {0, 0};
    int16_t PrevType = 0;
    double PrevDiam = 0.5;
    double PrevCorn = 0.25;
    // [Path]
    int16_t LaceMode = 0;
    int16_t RoughMode = -1;
    double MaxDepth = 10000.0;
    int32_t NbPasses = 0;
    bool ToolTip = true;
    int16_t FallOverSurfMode = 0;
    int16_t FallOverContMode = 0;
    int16_t RetractMode = 0;
    double RetractZInc = 0;
    double RetractRatio = 2.5;
    bool SmoothBorder = true;
    bool UseTransPath = false;
    double TransPath[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    int32_t ClearPlaneType = 0;
    double ClearPlaneZabs = 100.0;
    double ClearPlaneZinc = 10.0;
    int32_t ApproachPlaneType = 0;
    double ApproachPlaneZabs = 100.0;
    double ApproachPlaneZinc = 10.0;
    int32_t LeadInMode = 0;
    double LeadInAng = 0;
    double LeadInLen = 0;
    double LeadInRad = 0;
    int32_t LeadOutMode = 0;
    double LeadOutAng = 0;
    double LeadOutLen = 0;
    double LeadOutRad = 0;
};

// Reads a parameter file over the default images. 0, -2 (path recorded) or -5 (path and line
// recorded; also for an integer that does not fit its field); fields set before a failing
// line keep their new values.
int ReadParamFile(const char* path, KernelLimits* limits, MachParams* params);

// Refuses values the kernel cannot work with, before any output: the tool (diameter finite
// and above 0, corner radius finite, not negative and not above the tool's radius, shape
// 0..2), the chord tolerance and the step over above 0, a usable depth per pass, and keys
// outside their tables (CutPlane, ClearPlaneType, ApproachPlaneType, UseStock,
// SurfContLocalStock). 0, or kKernelErrParamValue recorded with the key as the error line.
int CheckMachParams(const MachParams* params);

// Default images.
void CopyKernelDefaultsTo(KernelLimits* limits, MachParams* params);
void SetKernelDefaultsFrom(const KernelLimits* limits, const MachParams* params);
// Copies the default images into the records; 0.
int SetDefaultLimitsAndParams(KernelLimits* limits, MachParams* params);
int CopyKernelLimits(KernelLimits* destination, const KernelLimits* source);
int CopyMachParams(MachParams* destination, const MachParams* source);

// Writes a complete parameter file; -1 when it cannot be created (nothing recorded).
int DumpKernelParamFile(const KernelLimits* limits, const MachParams* params, const char* path);

// Value helpers shared by the parameter and geometry readers. `line` is one line without its
// line end. Each Parse* returns 0 or -5 (nothing recorded: the caller records the line).
// A value that does not read as a number, or a real that is not finite in single precision,
// counts as missing.
const char* FindValueStart(const char* line);  // after the first "=" and its blanks; null if none
const char* SkipBlanks(const char* text);      // first non-blank; null when only blanks remain
const char* NextValue(const char* text);       // past this value and its blanks; null if none
int ParseNameValue(const char* line, char out[kParamNameSize]);
int ParseIntValues(const char* line, int n, int32_t* out);
int ParseRealValues(const char* line, int n, double* out);
int ParseRealLine(const char* line, int n, double* out);

}  // namespace kernel
