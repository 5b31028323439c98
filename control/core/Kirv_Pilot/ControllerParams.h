#pragma once
// The controller families' parameter blocks and their file, and the two text helpers of the
// ISO reader (line reader, number scanner).
//
// File layout (little-endian, no header): the 108-byte block, optionally the nine axis records
// (framed-ASCII 120 bytes each, Isel 52 bytes each), optionally a 4-byte extra value. Fields the
// program does not use are carried through unchanged.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace control::pilot {

inline constexpr size_t kControllerBlockSize = 108;
inline constexpr size_t kFramedAxisRecordSize = 120;
inline constexpr size_t kIselAxisRecordSize = 52;

// Framed-ASCII controller block.
struct FramedCnParams {
    std::array<uint8_t, 52> name{};   // 0, zero-terminated
    int32_t flags = 0;                // 52: bit 2 hand-wheel, bit 3 control panel
    std::array<int32_t, 3> handwheelInputs{};  // 56
    std::array<int32_t, 4> panelKeyInputs{};   // 68
    float fullTurnStep = 0;           // 84, mm
    std::array<uint8_t, 20> stored88{};  // 88
};

// One framed-ASCII axis record; the letters are the controller's parameter letters.
struct NcAxisParams {
    int32_t active = 0;               // 0 (-1 active)
    int32_t decimals = 0;             // 4  A
    int32_t numerator = 0;            // 8  B
    int32_t denominator = 0;          // 12 C
    int32_t paramD = 0;               // 16 D
    int32_t acceleration = 0;         // 20 E
    float paramF = 0;                 // 24 F
    float paramG = 0;                 // 28 G
    int32_t upperTravel = 0;          // 32 H
    int32_t lowerTravel = 0;          // 36 I
    int32_t speed1 = 0;               // 40 J
    int32_t speed2 = 0;               // 44 K
    int32_t paramL = 0;               // 48 L
    int32_t paramM = 0;               // 52 M
    int32_t paramN = 0;               // 56 N
    int32_t direction = 0;            // 60 O
    int32_t configFlag = 0;           // 64 P
    std::array<uint8_t, 52> stored68{};  // 68
};

// Isel controller block.
struct IselParams {
    std::array<uint8_t, 52> name{};   // 0, zero-terminated
    float fullTurnStep = 0;           // 52, mm
    int32_t flags = 0;                // 56
    int32_t spindleRunOutput = 0;     // 60
    int32_t spindleStopOutput = 0;    // 64
    int32_t programSize = 0;          // 68
    std::array<uint8_t, 36> stored72{};  // 72
};

// Isel option bits.
inline constexpr int32_t kIselIoPort = 1 << 1;
inline constexpr int32_t kIselSpindlePulses = 1 << 2;

struct IselAxisParams {
    std::array<uint8_t, kIselAxisRecordSize> bytes{};  // no field is read
};

// Reading: an empty path does nothing (0). 221 when the file cannot be opened; 222 when a
// record is cut short before the end of the file could be seen — a file that simply ends
// early is accepted, and the records (and the rest of a cut record) it does not hold keep
// their values. Writing: an empty path does nothing (0); 221 when the file cannot be created,
// 223 when it cannot be written whole (the previous file is then kept).
int FramedCnReadParamFile(const std::string& path, FramedCnParams& block, std::array<NcAxisParams, 9>* axes,
                          int32_t* extra);
int FramedCnWriteParamFile(const std::string& path, const FramedCnParams& block,
                           const std::array<NcAxisParams, 9>* axes, const int32_t* extra);
int IselReadParamFile(const std::string& path, IselParams& block, std::array<IselAxisParams, 9>* axes,
                      int32_t* extra);
int IselWriteParamFile(const std::string& path, const IselParams& block, const std::array<IselAxisParams, 9>* axes,
                       const int32_t* extra);

// Reads one line (up to a carriage return, or the end of the file) into `buffer`, which holds
// at most capacity - 1 characters. Outside quotes control bytes and bytes above 0x7E are
// dropped, blanks are dropped when `dropBlanks`, letters upper-cased when `upperCase`; between
// an opening and a closing quote character (nested) everything is kept as it is.
// 0, 222 on a read error, 302 when the line does not fit (the kept part is in `buffer`).
// At the end of the file `eof` (when given) is set; the last character is never lost.
int ReadTextLine(std::FILE* file, std::string& buffer, int capacity, bool upperCase, bool dropBlanks,
                 char openQuote, char closeQuote, bool* eof = nullptr);

// Scans the run of digits, "+", "-" and "." that starts at `pos` (at most 19 characters are
// converted; the whole run is skipped), stores its decimal value (0 when empty or not a
// number) and leaves `pos` after the run. Always 0.
int ScanNumber(const std::string& text, size_t& pos, double& value);

// Whole-record images (tests and tools).
std::string EncodeFramedCnParams(const FramedCnParams& p);
std::string EncodeNcAxisParams(const NcAxisParams& p);
std::string EncodeIselParams(const IselParams& p);
bool DecodeFramedCnParams(const std::string& bytes, FramedCnParams& p);
bool DecodeNcAxisParams(const std::string& bytes, NcAxisParams& p);
bool DecodeIselParams(const std::string& bytes, IselParams& p);

}  // namespace control::pilot
