#pragma once
// CFichierFao: reader of the legacy 2D machining document (.fao). It turns the
// document's stock, material and operations into the converter's drawing: one
// toolpath per operation with its machining record and moves, the contour
// elements as polylines (contours) or points (drilling), and groups that tie
// chained operations and the elements of one operation together.
//
// The file is read whole into memory and parsed from there; every offset,
// length and count is checked against the bytes that remain, so a truncated
// or hostile file is refused instead of being read past its end.
#include "faoconvert/FaoDoc.h"
#include "platform/base/FileAccess.h"

#include <cstdint>
#include <string>
#include <vector>

// What this converter tells of an input it refuses, in French; the reasons of a refused
// document (CFichierFao::Reason) name what is wrong and where.
inline constexpr char kMsgCantReadFao[] = "Impossible d'ouvrir le document d'usinage";
// An arc move with no point before it in its operation (numbered from 1): the move is left out.
std::string ArcWithoutPointMessage(int operation);

inline constexpr int kFaoHeaderSize = 128;
// Points a converted document may hold in all (contours and moves): arcs are
// stepped into points, so a small hostile file could otherwise ask for
// unbounded memory.
inline constexpr long long kFaoMaxTotalPoints = 10'000'000;
// Points of one stepped arc at most (beyond a radius of some 17 m the steps
// get coarser than the 0.005 mm chord rule).
inline constexpr int kFaoMaxArcSteps = 4096;

enum FaoReadStatus : int {
    kFaoReadOk = 0,
    kFaoReadUnopenable,  // the file could not be opened or read
    kFaoReadNotFao,      // 127 bytes or less, or no "ZFAO" magic
    kFaoReadBadVersion,  // version other than 1 or sub-version above 3
    kFaoReadDamaged,     // truncated, impossible counts or lengths, non-finite values
};

class CFichierFao {
public:
    // Opens the file by reading it whole; IsOpen() tells whether that worked.
    explicit CFichierFao(const std::string& path);
    // Over bytes already in memory (tests, fuzzing).
    explicit CFichierFao(std::vector<std::uint8_t> bytes);

    bool IsOpen() const { return m_open; }
    // Why the file could not be opened, in French (empty when it was).
    std::string RefusalReason() const;
    // A machining document holds a few operations: tens of kilobytes.
    static constexpr std::uint64_t kMaxFaoFileBytes = std::uint64_t(64) << 20;
    // The first time, takes the length and the 128-byte header. True when the
    // file has more than 127 bytes and starts with "ZFAO".
    bool ReadHeader();
    // 1 when the file was converted into the document, 0 otherwise (see
    // GetStatus). Messages go to the sink. On 0 the document may hold part of
    // the file and must not be saved.
    int ReadInto(CFaoDoc& doc, const FaoMessageSink& sink);

    FaoReadStatus GetStatus() const { return m_status; }
    int GetVersion() const { return m_version; }
    int GetSubVersion() const { return m_subVersion; }

    // Why the last ReadInto refused the file, as told to the sink (empty when it did not).
    const std::string& Reason() const { return m_reason; }

private:
    bool m_open = false;
    std::string m_path;
    platform::OpenStatus m_refusal = platform::OpenStatus::Ok;
    bool m_headerRead = false;
    bool m_valid = false;
    std::vector<std::uint8_t> m_bytes;
    std::uint8_t m_header[kFaoHeaderSize] = {};
    size_t m_length = 0;
    int m_version = 0;
    int m_subVersion = 0;
    FaoReadStatus m_status = kFaoReadOk;
    std::string m_reason;
};

// Points of an arc about (cx, cy) from the start to the end point, z 0,
// start point included: the sweep by the angles about the centre, unwrapped
// once in the arc's direction; a start equal to the end is a full turn.
// Steps of 2 acos(1 - 0.005 / r) (2 rad for r <= 0.005), at least 2 and at
// most kFaoMaxArcSteps. False (nothing appended) for non-finite values.
bool StepFaoArc(double sx, double sy, double ex, double ey, double cx, double cy,
                bool counterClockwise, std::vector<double>& out);
