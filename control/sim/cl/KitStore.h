#pragma once
// The kit's record store: per kit context one file slot holding the source files of a loaded
// program, its blocks (links, chained in creation order) and their elementary records
// (motions, arc data, tool poses, offsets, variable assignments). Also the two kit contexts
// and KitSelectContext, which clears one before a new program is loaded.
//
// Every writer returns its failure: a slot that is not active, a missing file or link, or an
// array that cannot grow refuses the write and leaves the slot as it was; a refusal for want
// of room also shows its message.
#include <cstdint>
#include <cstring>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/render/KitMath.h"
#include "control/sim/render/KitText.h"

namespace control::sim {

constexpr std::int32_t kKitContexts = 2;
constexpr std::int32_t kStoreFileStep = 20;
constexpr std::int32_t kStoreLinkStep = 1000;
constexpr std::int32_t kStoreRecordStep = 2000;
// A link holding more records than this continues in a new link of the same level and param.
constexpr std::int32_t STORE_MAX_LINK_RECORDS = 32000;
// Flag byte of the rapid and feed end points that the point markers leave out.
constexpr std::int16_t kRecordFlagged = 0x100;

struct TFILE {
    char* name = nullptr;  // null when putfile had no name
    std::uint8_t type = 0;
    GxTextBlock text;      // the file's source lines
};

struct TLIEN {
    std::int16_t count;     // records in the link
    std::int16_t file;      // current file when the link was made
    std::int32_t first;     // first record, -1 until one arrives
    std::int32_t param;     // the caller's block number
    float time;             // duration of the block
    std::int32_t next;      // following link, -1 for the last
    std::uint8_t level;     // nesting depth of the block
};

// kind: low byte the record kind, high byte a flag; sub: colour of a motion, else a parameter.
struct TREC {
    std::int16_t kind;
    std::int16_t sub;
    float x, y, z;
};
static_assert(sizeof(TREC) == 16, "records are kept four to a cache line");

struct FICHIER {
    KitArray<TFILE*> files;
    KitArray<TLIEN> links;
    KitArray<TREC> records;
    std::int32_t currentLink = -1;
    std::int32_t currentFile = -1;
    std::int32_t level = -1;
    std::int32_t errors = 0;
    std::int32_t warnings = 0;
    std::int32_t active = 0;
    KitVec translation;
    KitMat matrix;
};

// Points and vectors the motion writers compare against, one copy for both slots.
struct KitMotionMemory {
    float lastPose[9] = {};
    std::int32_t newestOffset = -1;  // newest kind-22 record
    KitVec lastPoint, lastAxis, lastReference, defaultOffset;
};

// Palette indices of the motion colours, set at start-up.
struct KitMotionColourSet {
    std::int32_t positioning = 0, rapid = 0, feedPerMinute = 0, feedPerRevolution = 0, feed = 0;
};

extern FICHIER KitFileSlots[kKitContexts];
extern std::int32_t KitCurrentFileSlot;  // bound to the variable "FICHIER.num"
extern std::int32_t KitCurrentContext;
extern std::int32_t KitToolContext;     // current context + 2 once one was selected
extern KitMotionMemory KitMotion;
extern KitMotionColourSet KitMotionColours;
// Shown on the message line whenever a context is selected.
extern const char* const kKitBanner;

// Whether two triples of floats hold the same bits: memcmp's answer, compared in registers.
inline bool KitSameBits3(const float* a, const float* b) {
    std::uint64_t a01, b01;
    std::uint32_t a2, b2;
    std::memcpy(&a01, a, sizeof a01);
    std::memcpy(&b01, b, sizeof b01);
    std::memcpy(&a2, a + 2, sizeof a2);
    std::memcpy(&b2, b + 2, sizeof b2);
    return ((a01 ^ b01) | (a2 ^ b2)) == 0;
}

// The current file slot, null when its index is outside the slots.
inline FICHIER* StoreSlot(std::int32_t slot) { return (slot >= 0 && slot < kKitContexts) ? &KitFileSlots[slot] : nullptr; }
inline FICHIER* StoreCurrentSlot() { return StoreSlot(KitCurrentFileSlot); }


void StoreReset(std::int32_t slot);
void StoreFree(std::int32_t slot);

// Index of the (new or same-named) current file; -1 when refused.
std::int32_t putfile(std::int32_t type, const char* name);
TFILE* getfile(std::int32_t index);
// 0, or 1 when refused.
inline std::int32_t putlien(std::int32_t level, std::int32_t param);
// putlien's whole path: room, refusals.
std::int32_t StorePutLinkSlow(std::int32_t level, std::int32_t param);
// Index of the new record; -1 when refused.
inline std::int32_t putrec(std::int32_t kind, std::int32_t sub, const float point[3]);
// Room for count records in a row at the end of the current link, counted in already, for a
// writer that fills them all; null (nothing changed) unless they all fit in the room the slot
// has and in the link: the writer then adds its records one by one with putrec.
inline TREC* StoreClaimRecords(std::int32_t count);
// putrec's whole path: room, continuation links, refusals.
std::int32_t StorePutRecordSlow(std::int32_t kind, std::int32_t sub, const float point[3]);
// Offset of the line in the file's text; -1 when refused.
std::int32_t StoreAddText(const char* text);
// Move kinds: -1 positioning, 0 rapid, 1 feed, 2 / 3 positive / negative arc point, 4 / 5
// flagged rapid / feed. Index of the record, -1 when refused.
std::int32_t StoreAddMove(std::int32_t moveKind, const float point[3]);
// The record kind (with its flag) and colour StoreAddMove writes for a move kind, for a writer
// that records many points of one motion.
struct StoreMoveRecord {
    std::int32_t kind, colour;
};
StoreMoveRecord StoreMoveRecordOf(std::int32_t moveKind);
// StoreAddMove with the kind and colour already found.
inline TREC* StoreClaimRecords(std::int32_t count) {
    if (count <= 0 || KitCurrentFileSlot < 0 || KitCurrentFileSlot >= kKitContexts) return nullptr;
    FICHIER& slot = KitFileSlots[KitCurrentFileSlot];
    if (slot.active == 0 || slot.currentLink < 0 || slot.records.capacity - slot.records.count < count) return nullptr;
    TLIEN& link = slot.links[slot.currentLink];
    // putrec adds to a link while it holds no more than the maximum.
    if (std::int32_t(link.count) + count - 1 > STORE_MAX_LINK_RECORDS) return nullptr;
    const std::int32_t index = slot.records.count;
    slot.records.count += count;
    if (link.count == 0) link.first = index;
    link.count = static_cast<std::int16_t>(link.count + count);
    return &slot.records[index];
}

// The common case inline: the slot takes links and has room for one more.
inline std::int32_t putlien(std::int32_t level, std::int32_t param) {
    if (KitCurrentFileSlot >= 0 && KitCurrentFileSlot < kKitContexts) {
        FICHIER& slot = KitFileSlots[KitCurrentFileSlot];
        if (slot.active != 0 && slot.currentFile >= 0 && slot.links.count < slot.links.capacity) {
            const std::int32_t index = slot.links.count++;
            slot.links[index] = TLIEN{0, static_cast<std::int16_t>(slot.currentFile), -1, param, 0.0f, -1,
                                      static_cast<std::uint8_t>(level)};
            if (index > 0) slot.links[index - 1].next = index;
            slot.currentLink = index;
            return 0;
        }
    }
    return StorePutLinkSlow(level, param);
}

inline std::int32_t StoreAddMoveRecord(const StoreMoveRecord& move, const float point[3]);
std::int32_t StoreAddVariableRecord(std::int32_t variable, std::int32_t element, double value);
// Inline: a program's blocks each record their number.
inline std::int32_t StoreAddValueRecord(std::int32_t value);
void StoreSetLinkTime(double duration);
// 0, or -1 when a record was refused (the last pose then stays as it was). widen false leaves
// the machine's reach to the caller (a writer of many poses widens it once).
std::int32_t StoreRecordToolPose(const float pose[9], std::int32_t force, bool widen = true);
// 1 when the newest move, offset for offset, runs against the previous one.
std::int32_t StoreLastMoveReversed();

// Where the store stood before a writer began, so that a refused write leaves nothing behind.
struct StoreMark {
    FICHIER* slot;
    std::int32_t links, records, currentLink, level;
    TLIEN last{};
    KitMotionMemory motion;

    StoreMark() : slot(StoreCurrentSlot()), motion(KitMotion) {
        links = slot != nullptr ? slot->links.count : 0;
        records = slot != nullptr ? slot->records.count : 0;
        currentLink = slot != nullptr ? slot->currentLink : -1;
        level = slot != nullptr ? slot->level : -1;
        if (links > 0) last = slot->links[links - 1];
    }
    void Restore() const {
        KitMotion = motion;
        if (slot == nullptr) return;
        slot->links.count = links;
        slot->records.count = records;
        slot->currentLink = currentLink;
        slot->level = level;
        if (links > 0) slot->links[links - 1] = last;
    }
};

// 0, or -1 for a context other than 0 and 1 (nothing is changed then).
std::int32_t KitSelectContext(std::int32_t context);

// The common case inline: the slot takes records, has room and its link is not full.
inline std::int32_t putrec(std::int32_t kind, std::int32_t sub, const float point[3]) {
    if (KitCurrentFileSlot >= 0 && KitCurrentFileSlot < kKitContexts) {
        FICHIER& slot = KitFileSlots[KitCurrentFileSlot];
        if (slot.active != 0 && slot.currentLink >= 0 && slot.records.count < slot.records.capacity) {
            TLIEN& link = slot.links[slot.currentLink];
            if (link.count <= STORE_MAX_LINK_RECORDS) {
                const std::int32_t index = slot.records.count++;
                if (link.count == 0) link.first = index;
                ++link.count;
                slot.records[index] = TREC{static_cast<std::int16_t>(kind), static_cast<std::int16_t>(sub), point[0],
                                           point[1], point[2]};
                return index;
            }
        }
    }
    return StorePutRecordSlow(kind, sub, point);
}

inline std::int32_t StoreAddValueRecord(std::int32_t value) {
    const float p[3] = {static_cast<float>(value), 0.0f, 0.0f};
    return putrec(14, 0, p);
}

inline std::int32_t StoreAddMoveRecord(const StoreMoveRecord& move, const float point[3]) {
    const std::int32_t index = putrec(move.kind, move.colour, point);
    if (index >= 0) KitMotion.lastPoint = {point[0], point[1], point[2]};
    return index;
}

}  // namespace control::sim
