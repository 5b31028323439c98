#pragma once
// CL files as kit inputs: the record files of the six dialects (CADDS, CATIA, IBM, PTC,
// GOELAN and the CTRLDATA text form), decoded record by record into the statements they stand
// for. The reader's state belongs to the input level, so a CL file opened from another resumes
// the outer one where it stopped.
#include <cstdint>

#include "control/sim/cl/KitInput.h"

namespace control::sim {

constexpr std::int32_t kClBufferWords = 1024;
constexpr std::int32_t kDialectCadds = 1, kDialectCatia = 2, kDialectIbm = 3, kDialectPtc = 4, kDialectGoelan = 5,
                       kDialectCtrlData = 6;

struct ClReaderState {
    std::int32_t dialect = kDialectIbm;
    std::int32_t blockLeft = 0;
    std::int32_t pad = 0;
    std::int32_t multiAxis = 0;
    std::int32_t recordCounter = -1;
    std::int32_t recordType = 0;
    std::int32_t sequence = 0;
    std::int32_t readIndex = 0;
    std::int32_t wordCount = 0;
    std::int32_t segmentLeft = 0;  // words of the current segment not read yet
    std::int32_t pointCount = 0;   // points of the motion record already handed out
    std::int32_t ibm = 0;
    std::int32_t ended = 0;        // the bytes ran out
    std::int32_t pending = 0;      // a record read and not yet handled
    std::uint32_t words[kClBufferWords];
};

// The state of an input level's CL file (null outside the levels).
ClReaderState* ClStateOf(const InputLevel& level);
// Resets the level's reader state and checks the file's signature (reported when wrong; the
// file is read anyway).
void ClFileHeaderCheck(InputLevel& level);
// Fills the statement with the next statement of the level's CL file; 1 at its end.
std::int32_t ClReadStatement(InputLevel& level, KitStatement& statement);
// A circle of the PTC dialect is completed by the source lines after its first point: reads
// the next line of the current input (a line holding '$' goes on with the following line, read
// in at the '$') as a point of three comma-separated numbers. 1 with the point. 0 after a
// report when the input has no line left, when the line is longer than a statement (its rest
// is dropped) or when it holds no such point (it stays for the input's own reader). A line of
// a blocked CL file never reaches past the block being read.
std::int32_t ClReadSourcePoint(float point[3]);
// A circle still pending when its input ends (a CL file, an APT text) closes on the points it
// collected, reported when it has none, so that it never takes the motions of the input below.
// 1 when the statement became its GOCIR.
std::int32_t ClCircleCloseAtEnd(KitStatement& statement);
// A record word as a real: IEEE single, or IBM hexadecimal single with the IBM flag.
float ClWordToReal(std::uint32_t word, std::int32_t ibm);

InputReader ClFileReader();

}  // namespace control::sim
