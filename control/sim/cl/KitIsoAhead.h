#pragma once
// Reading a large ISO program ahead of the interpreter on a second thread. The worker cuts the
// program's bytes into lines exactly as the reader does and scans each line with a snapshot of
// the control file's lookup tables into a bounded ring of pre-read blocks; the reader takes a
// block only when it starts at its own cursor and was scanned with the tables in force, and
// reads any other line itself. The worker reads nothing but the program's bytes (which must
// neither move nor be freed while it runs: loading or releasing them stops it first), the
// snapshot, which nobody writes, and the ring.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/sim/cl/KitIsoReader.h"

namespace control::sim {

struct InputFileData;
// The scanning tables as the reader copied them; defined by the reader.
struct IsoScanSnapshot;

// Words a pre-read block holds; a line with more is left to the reader.
constexpr std::int32_t kIsoAheadWords = 16;

// What the reader reads of a block comes first and in few lines: the counts and flags, the
// functions, the settled words' places, then the words.
struct IsoAheadBlock {
    std::size_t start = 0;     // the line's offset in the program's bytes
    std::int32_t taken = 0;    // its bytes, line end included
    std::int32_t wordCount = 0;
    std::int8_t ready = 0;     // 1 scanned; 0 the reader scans the line itself
    std::int8_t plain = 0;
    std::int8_t comments = 0;  // the words hold a comment, whose text is the line's
    // Unless the block assigns a variable (settled 0): the slots its axis words set, each with
    // the value of its last word, those words handed over consumed; the places of the words the
    // reader must still handle in order (N, S and F); and the words left once settled, bit i
    // for word i.
    std::int8_t settled = 0;
    std::int8_t functionCount = 0;
    std::int8_t restCount = 0;
    std::uint32_t axisMask = 0;
    std::uint32_t liveMask = 0;
    // Unless the block is plain: its G and M functions in order, each as its slot times 2, plus
    // 1 for an M function; the words' codes are those the functions' masks select.
    std::uint8_t functions[kIsoAheadWords];
    std::int8_t rest[kIsoAheadWords];
    float axisValue[kIsoSlots];
    IsoWord words[kIsoAheadWords];
};

// Scans one line (NUL-terminated at length) into the block's words, functions, plain flag and
// ready flag.
// Runs on the worker: it must read nothing but its arguments.
using IsoAheadScan = void (*)(const IsoScanSnapshot& tables, const char* line, std::int32_t length, IsoAheadBlock& block);

// Starts a worker on the data's bytes from offset (stopping any earlier one); the generation
// names the tables the snapshot was taken from. false when no thread could be started.
bool IsoAheadStart(const InputFileData& data, std::size_t offset, std::shared_ptr<const IsoScanSnapshot> tables,
                   std::uint64_t generation, IsoAheadScan scan);

enum class IsoAheadStatus {
    kTaken,   // the block of the line at the offset, scanned: IsoAheadDone once its words are copied
    kMissed,  // nothing pre-read for that line (not yet, or left to the reader)
    kStale,   // the worker reads other bytes, other tables or another stretch: stop it
    kIdle,    // no worker on that data
};

namespace detail {
// The reader's side of the hand-over, read and written by the interpreter's thread only.
struct AheadReader {
    const InputFileData* data = nullptr;  // the bytes a running worker reads, else null
    std::uint64_t generation = 0;
    const IsoAheadBlock* ring = nullptr;
    std::uint64_t taken = 0;     // the blocks taken or passed
    std::uint64_t seenHead = 0;  // the worker's blocks written, as last loaded
    std::int64_t served = 0;
};
extern AheadReader gAheadReader;
// Blocks in the ring; the reader tells the worker its place every kAheadPublish blocks.
constexpr std::uint64_t kAheadRing = 4096, kAheadPublish = 16;
IsoAheadStatus TakeWaiting(const InputFileData& data, std::size_t offset, std::uint64_t generation,
                           const IsoAheadBlock*& block);
void PublishTaken();
}  // namespace detail

// The block of the next line already loaded, at the offset and ready, is handed over here; the
// rest (waiting, passing, stale workers) out of line.
inline IsoAheadStatus IsoAheadTake(const InputFileData& data, std::size_t offset, std::uint64_t generation,
                                   const IsoAheadBlock*& block) {
    detail::AheadReader& r = detail::gAheadReader;
    if (r.data == &data && r.generation == generation && r.taken != r.seenHead) [[likely]] {
        const IsoAheadBlock& b = r.ring[r.taken % detail::kAheadRing];
        if (b.start == offset && b.ready != 0) [[likely]] {
            block = &b;
            // The next block was written on the worker's core: fetched now (its header and up to
            // seven words), its lines are here by the time the reader has run this one.
            const auto* next = reinterpret_cast<const char*>(&r.ring[(r.taken + 1) % detail::kAheadRing]);
            __builtin_prefetch(next);
            __builtin_prefetch(next + 64);
            __builtin_prefetch(next + 128);
            __builtin_prefetch(next + 192);
            __builtin_prefetch(next + 256);
            return IsoAheadStatus::kTaken;
        }
    }
    return detail::TakeWaiting(data, offset, generation, block);
}

inline void IsoAheadDone() {
    detail::AheadReader& r = detail::gAheadReader;
    if (r.data == nullptr || r.taken == r.seenHead) return;
    ++r.served;
    if (++r.taken % detail::kAheadPublish == 0) detail::PublishTaken();
}

// Stops and joins the worker, if any; the number of blocks the reader took from it.
std::int64_t IsoAheadStop();
// Stops the worker when it reads those bytes (before they are loaded again or released).
void IsoAheadForget(const InputFileData& data);
bool IsoAheadRunning(const InputFileData& data);

// On by default; off, the reader scans every line itself (tests compare the two).
void IsoAheadSetEnabled(bool enabled);
bool IsoAheadEnabled();
// For tests: a patient reader waits for the worker's block (or its end) instead of reading the
// line itself, so that every line the worker can scan is taken from it; and the blocks taken
// from all workers so far.
void IsoAheadSetPatient(bool patient);
std::int64_t IsoAheadServedTotal();

}  // namespace control::sim
