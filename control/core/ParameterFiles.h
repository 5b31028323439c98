#pragma once
// The persistent parameter records of the older controllers: machine parameters, program
// options and machining parameters. Each file is a fixed-layout little-endian image that the
// outside configurator writes; fields the program only keeps are carried through unchanged.
#include <array>
#include <cstdint>
#include <string>

namespace control {

// Axis order of the records: X, Y, Z, A, B, C, U, V, W.
inline constexpr int kParamAxisCount = 9;

// Machine axis flags.
inline constexpr uint32_t kAxisInUse = 1u << 0;
inline constexpr uint32_t kAxisHomeNegative = 1u << 6;
inline constexpr uint32_t kAxisNotDriven = 1u << 7;
// Machine option flags.
inline constexpr uint32_t kMachineCcwSpindle = 1u << 0;
inline constexpr uint32_t kMachineSendParameters = 1u << 1;
inline constexpr uint32_t kMachineMayIgnoreStock = 1u << 3;
inline constexpr uint32_t kMachineFeedOverrideLimited = 1u << 6;
inline constexpr uint32_t kMachineExtensionValid = 1u << 7;
// Program option word.
inline constexpr uint32_t kOptionDefaultMachiningFile = 1u << 1;  // "CfgUsina.fpu"
inline constexpr uint32_t kOptionIsoNonStopRules = 1u << 8;
inline constexpr uint32_t kOptionIselCommandLog = 1u << 10;
// Second option word (the int at 1108): the listing of a loaded program is written; the
// large-file mode (the simulation takes only the first 2,000,000 bytes of a program's moves).
inline constexpr uint32_t kOption2Listing = 1u << 9;
inline constexpr uint32_t kOption2LargeFile = 1u << 11;

struct MachineAxisParams {             // 84 bytes
    uint32_t flags = 0;                // 0
    float iselDrive1 = 0;              // 4
    float iselDrive2 = 0;              // 8
    float upperLimit = 0;              // 12, mm
    float lowerLimit = 0;              // 16, mm
    float panelSpeed = 0;              // 20
    float iselDrive3 = 0;              // 24
    float parkPosition = 0;            // 28 (for Z: the height Z is raised to)
    float toolChangePosition = 0;      // 32
    float maxSpeedChange = 0;          // 36, mm/min
    std::array<uint8_t, 44> stored{};  // 40
};

struct MachineExtension {              // 188 bytes
    std::array<int32_t, 6> ints{};     // 0
    uint16_t value16 = 0;              // 24
    std::array<uint8_t, 2> bytes{};    // 26
    std::array<int32_t, 40> more{};    // 28
};

struct MachineParameters {             // 1076 bytes: main record (132), 9 axes, extension
    std::array<uint8_t, 48> text{};    // 0
    int32_t jerkMode = 0;              // 48 (3: the upgrade keeps jerk time 0.03)
    int32_t controllerType = 0;        // 52; family = trunc(type / 10 + 0.01)
    int32_t stored56 = 0;              // 56
    float maxFeed = 0;                 // 60, mm/min
    int32_t framedLink = 0;            // 64
    int32_t parity = 0;                // 68
    int32_t dataBits = 0;              // 72: 0 seven, 1 eight
    int32_t stopBits = 0;              // 76: 0 one, 1 one and a half, 2 two
    uint32_t flags = 0;                // 80
    int32_t librarySetting84 = 0;      // 84
    int32_t librarySetting88 = 0;      // 88
    int32_t spinUpDelay = 0;           // 92, whole seconds
    int32_t librarySetting96 = 0;      // 96
    std::array<uint8_t, 4> stored100{};// 100
    float precision = 0;               // 104, mm
    float minSegmentTime = 0;          // 108, s
    float jerkTime = 0;                // 112, s
    float stored116 = 0;               // 116
    std::array<uint8_t, 4> stored120{};// 120
    float version = 0;                 // 124
    int32_t stored128 = 0;             // 128
    std::array<MachineAxisParams, kParamAxisCount> axes{};
    MachineExtension extension;
};

struct ProgramOptions {                // 1152 bytes
    std::array<uint8_t, 40> text{};    // 0
    int32_t stored40 = 0;              // 40
    int32_t comPort = 0;               // 44
    std::array<uint8_t, 1052> stored48{};  // 48
    uint32_t options = 0;              // 1100
    int32_t zCeiling = 0;              // 1104, whole mm, 0 = off
    uint32_t options2 = 0;             // 1108, second option word
    int32_t speedUnit = 0;             // 1112: 1 mm/s, 2 mm/min, 3 m/min
    std::array<int32_t, 9> stored1116{};   // 1116
};

struct MachiningAxisParams {           // 60 bytes
    float partOrigin = 0;              // 0
    int32_t stored4 = 0;               // 4
    uint16_t stored8 = 0;              // 8
    std::array<uint8_t, 2> pad10{};    // 10
    float libraryFactor = 0;           // 12
    std::array<int32_t, 11> stored16{};// 16
};

// Machining flag bits (16-bit field at 92).
inline constexpr uint16_t kMachiningIgnoreStock = 1u << 0;
inline constexpr uint16_t kMachiningStockGiven = 1u << 1;

struct MachiningParameters {           // 684 bytes: main record (144), 9 axes
    std::array<uint8_t, 48> text{};    // 0
    int32_t stored48 = 0;              // 48
    float stored52 = 0, stored56 = 0, stored60 = 0;  // 52, 56, 60
    float defaultFeed = 0;             // 64, mm/min
    std::array<uint8_t, 24> stored68{};// 68
    uint16_t flags = 0;                // 92
    std::array<uint8_t, 2> pad94{};    // 94
    float toolReference = 0;           // 96, mm
    float stockThickness = 0;          // 100, mm
    float appliedStockThickness = 0;   // 104, mm
    float unitFactor = 0;              // 108
    std::array<int32_t, 8> stored112{};// 112
    std::array<MachiningAxisParams, kParamAxisCount> axes{};
};

// Tool measuring settings of the machining record, held in bytes the record otherwise only
// stores: the measuring position (machine X, Y, Z in mm) as floats at 68, 72 and 76; the
// option word at 112 (bit 0 Z also goes down onto the sensor, bit 1 the part origin lies on
// the spoil board, bit 3 a tool sensor is fitted, bit 5 a surface probe is fitted); the
// controller inputs of the tool sensor at 116 and of the surface probe at 120.
inline constexpr uint32_t kMeasureZOnSensor = 1u << 0;
inline constexpr uint32_t kPartOriginOnSpoilBoard = 1u << 1;
inline constexpr uint32_t kMeasureToolSensor = 1u << 3;
inline constexpr uint32_t kMeasureSurfaceProbe = 1u << 5;

struct MeasuringSettings {
    float x = 0, y = 0, z = 0;  // measuring position, machine coordinates (mm); z 0: none
    uint32_t options = 0;
    int32_t toolSensorInput = 0;
    int32_t surfaceProbeInput = 0;
};
MeasuringSettings GetMeasuringSettings(const MachiningParameters& m);
void SetMeasuringSettings(MachiningParameters& m, const MeasuringSettings& v);

// Spray of the older controllers, held in the machine record's extension: the option word at
// 0 (bit 1: a spray is fitted), then the interval and the duration of its cycle (floats,
// seconds) at 4 and 8.
inline constexpr uint32_t kSprayAvailable = 1u << 1;

struct SpraySettings {
    uint32_t options = 0;
    float interval = 0, duration = 0;  // seconds
};
SpraySettings GetSpraySettings(const MachineParameters& m);
void SetSpraySettings(MachineParameters& m, const SpraySettings& v);

// The cycle as the program uses it: available, interval and duration in milliseconds
// (seconds x 1000, truncated). Not available unless both times are above 0.
struct SprayCycle {
    bool available = false;
    int interval = 0, duration = 0;
};
SprayCycle SprayCycleOf(const SpraySettings& v);

inline constexpr size_t kMachineFileSize = 1076;
inline constexpr size_t kProgramOptionsFileSize = 1152;
inline constexpr size_t kMachiningFileSize = 684;

// Defaults, applied in place: fields the tables mark as kept are left as they are.
void SetMachineDefaults(MachineParameters& m);
void SetProgramOptionsDefaults(ProgramOptions& o);
void SetMachiningDefaults(MachiningParameters& m);
// Clears the extension record (its two bytes at 26 kept) and marks it valid.
void ResetMachineExtra(MachineParameters& m);

// Readers: an empty name reads nothing and returns 0; NcErrFileAccess (221) when the file
// cannot be opened, NcErrFileRead (222) when it cannot be read, is empty or ends inside a
// record (the values then stay as they were). Records are read in file order; a file that
// ends after a whole record leaves the records it does not hold as they were.
int ReadMachineFile(const std::string& path, MachineParameters& m);
int ReadProgramOptionsFile(const std::string& path, ProgramOptions& o);
int ReadMachiningFile(const std::string& path, MachiningParameters& m);

// Writers: an empty name writes nothing and returns 0; NcErrFileAccess (221) when the file
// cannot be created, NcErrFileWrite (223) when it cannot be written. The previous file stays
// intact on failure.
int WriteMachineFile(const std::string& path, const MachineParameters& m);
int WriteProgramOptionsFile(const std::string& path, const ProgramOptions& o);
int WriteMachiningFile(const std::string& path, const MachiningParameters& m);

// ReadMachineFile, then (on success) the extension reset when its valid flag is clear and the
// upgrade of files older than format 3.2.
int LoadMachineParameters(const std::string& path, MachineParameters& m);
// ReadMachiningFile, then a unit factor not above 0 becomes 1, and a non-zero stock thickness
// sets the stock-given flag; `markSave` tells whether the file is to be written back. The read
// error, if any, is returned after these steps.
int LoadMachiningParameters(const std::string& path, MachiningParameters& m, bool& markSave);

// The whole-record images (tests and tools).
std::string EncodeMachineParameters(const MachineParameters& m);
std::string EncodeProgramOptions(const ProgramOptions& o);
std::string EncodeMachiningParameters(const MachiningParameters& m);

}  // namespace control
