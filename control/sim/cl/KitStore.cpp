/*
 * Grows, fills and empties the slots' files, links and records. A write needs a slot whose active
 * is not zero, then a current file for links and text, then a current link for records, so
 * putfile, putlien and putrec are called in that order. The inline putlien and putrec end in the
 * slow paths here when they find no room or a slot that refuses. Moves, poses and times pass to
 * the inline steps of KitStoreMotion.h, which remember the last point and pose in KitMotion.
 * KitSelectContext empties one context and its slot before a program is loaded.
 */
#include "control/sim/cl/KitStore.h"

#include <cmath>
#include <cstring>
#include <new>

#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitStoreMotion.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitWindow.h"

namespace control::sim {

FICHIER KitFileSlots[kKitContexts];
std::int32_t KitCurrentFileSlot = 0;
std::int32_t KitCurrentContext = 0;
std::int32_t KitToolContext = 0;
KitMotionMemory KitMotion;
KitMotionColourSet KitMotionColours;
const char* const kKitBanner = "LUMERIC";

namespace {

// A refusal for want of room: the pair's text with the capacity that was asked for.
void ReportNoRoom(std::int32_t number, std::int64_t capacity) {
    KitReportError(MsgFormatLong(1, number, static_cast<std::int32_t>(capacity)));
}

// The text block is a member of the file, so its storage has to go before the delete.
void FreeFile(TFILE* file) {
    if (file == nullptr) return;
    KitFree(file->name);
    GxTextBlockFree(file->text);
    delete file;
}

// The message line shows the current slot's counts.
void ShowSlotCounts() {
    // A counter already installed stays, so repeated resets cost nothing. The function looks the
    // slot up at each call and so follows later changes of KitCurrentFileSlot.
    if (KitMessageCounts) return;
    KitMessageCounts = [](std::int32_t& warnings, std::int32_t& errors) {
        const FICHIER* slot = StoreCurrentSlot();
        warnings = slot != nullptr ? slot->warnings : 0;
        errors = slot != nullptr ? slot->errors : 0;
    };
}

// Only the low byte decides: a flagged rapid, 0x103, masks to 3 and counts as a motion just as a
// plain 3 does.
bool IsMotion(std::int32_t kind) {
    const std::int32_t k = kind & 0xff;
    return k == 2 || k == 3 || k == 5 || k == 6 || k == 7;
}

KitVec Point(const TREC& r) { return {r.x, r.y, r.z}; }
KitVec Sub(const KitVec& a, const KitVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KitVec Add(const KitVec& a, const KitVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

}  // namespace

void StoreReset(std::int32_t index) {
    ShowSlotCounts();
    FICHIER* slot = StoreSlot(index);
    if (slot == nullptr) return;
    // The arrays keep their storage for the next program; the files' own data goes.
    for (std::int32_t i = 0; i < slot->files.count; ++i) FreeFile(slot->files[i]);
    // The counts drop only after the loop above has used them to reach the file pointers.
    slot->files.count = 0;
    slot->links.count = 0;
    slot->records.count = 0;
    slot->currentLink = slot->currentFile = slot->level = -1;
    // With active at 0 every writer refuses, until the slot is made active again.
    slot->errors = slot->warnings = slot->active = 0;
    slot->translation = KitVec{};
    slot->matrix = KitMat{};
    // One memory serves both slots, so resetting either clears it, and the next tool pose is
    // compared with zeros.
    KitMotion = KitMotionMemory{};
}

// The reset comes first because releasing the array would lose the pointers to files still
// allocated.
void StoreFree(std::int32_t index) {
    FICHIER* slot = StoreSlot(index);
    if (slot == nullptr) return;
    StoreReset(index);
    slot->files.Release();
    slot->links.Release();
    slot->records.Release();
}

// A file of the same type and name is selected again instead of added; without a name a new one is
// made each time. Only the low byte of type is kept and compared.
std::int32_t putfile(std::int32_t type, const char* name) {
    FICHIER* slot = StoreCurrentSlot();
    if (slot == nullptr || slot->active == 0) return -1;
    if (name != nullptr) {
        for (std::int32_t i = 0; i < slot->files.count; ++i) {
            const TFILE* f = slot->files[i];
            if (f->type == static_cast<std::uint8_t>(type) && f->name != nullptr && std::strcmp(f->name, name) == 0) {
                slot->currentFile = i;
                return i;
            }
        }
    }
    // Room in the array is settled before the file is allocated, so this refusal has nothing to
    // undo.
    if (!slot->files.Reserve(kStoreFileStep)) {
        ReportNoRoom(1, std::int64_t(slot->files.capacity) + kStoreFileStep);
        return -1;
    }
    TFILE* file = KitAllocRefused(sizeof(TFILE)) ? nullptr : new (std::nothrow) TFILE;
    if (file == nullptr) {
        ReportNoRoom(1, slot->files.capacity);
        return -1;
    }
    // The file is not in the array yet, so a failed name only needs the delete. The reported size
    // counts the terminating zero.
    if (name != nullptr && (file->name = KitStrDup(name)) == nullptr) {
        delete file;
        ReportNoRoom(2, static_cast<std::int64_t>(std::strlen(name)) + 1);
        return -1;
    }
    file->type = static_cast<std::uint8_t>(type);
    slot->files[slot->files.count] = file;
    // currentFile takes the index before the count goes up: the first file gets 0 and leaves a
    // count of 1.
    slot->currentFile = slot->files.count++;
    return slot->currentFile;
}

// Reading a file also makes it current, so later links and text go to it. A bad index leaves the
// current file unchanged.
TFILE* getfile(std::int32_t index) {
    FICHIER* slot = StoreCurrentSlot();
    if (slot == nullptr || index < 0 || index >= slot->files.count) return nullptr;
    slot->currentFile = index;
    return slot->files[index];
}

std::int32_t StorePutLinkSlow(std::int32_t level, std::int32_t param) {
    FICHIER* slot = StoreCurrentSlot();
    if (slot == nullptr || slot->active == 0 || slot->currentFile < 0) return 1;
    if (!slot->links.Reserve(kStoreLinkStep)) {
        ReportNoRoom(4, std::int64_t(slot->links.capacity) + kStoreLinkStep);
        return 1;
    }
    const std::int32_t index = slot->links.count++;
    slot->links[index] = TLIEN{0, static_cast<std::int16_t>(slot->currentFile), -1, param, 0.0f, -1,
                               static_cast<std::uint8_t>(level)};
    // The link before it in the array is the one to chain from; the first link has none.
    if (index > 0) slot->links[index - 1].next = index;
    slot->currentLink = index;
    return 0;
}

std::int32_t StorePutRecordSlow(std::int32_t kind, std::int32_t sub, const float point[3]) {
    FICHIER* slot = StoreCurrentSlot();
    if (slot == nullptr || slot->active == 0 || slot->currentLink < 0) return -1;
    // Room first, so that a refusal leaves no empty continuation link behind.
    if (!slot->records.Reserve(kStoreRecordStep)) {
        ReportNoRoom(6, std::int64_t(slot->records.capacity) + kStoreRecordStep);
        return -1;
    }
    TLIEN* link = &slot->links[slot->currentLink];
    // The test comes before the add, so a link ends with 32001 records: at 32000 one more goes in,
    // at 32001 a new link starts. That stays below the 32767 its 16-bit count can hold.
    if (link->count > STORE_MAX_LINK_RECORDS) {
        if (putlien(link->level, link->param) != 0) return -1;
        // putlien may have moved the array while growing it, and currentLink now names the
        // continuation, so the old pointer must not be used.
        link = &slot->links[slot->currentLink];
    }
    const std::int32_t index = slot->records.count++;
    // Only the first record sets first; the link's later ones are found by counting on from it.
    if (link->count == 0) link->first = index;
    ++link->count;
    slot->records[index] = TREC{static_cast<std::int16_t>(kind), static_cast<std::int16_t>(sub), point[0], point[1],
                                point[2]};
    return index;
}

std::int32_t StoreAddText(const char* text) {
    FICHIER* slot = StoreCurrentSlot();
    if (slot == nullptr || slot->active == 0 || slot->currentFile < 0) return -1;
    GxTextBlock& block = slot->files[slot->currentFile]->text;
    // A null text is stored as an empty line.
    const std::int32_t length = text != nullptr ? static_cast<std::int32_t>(std::strlen(text)) : 0;
    // Ask for the room the text block is about to take, so that a refusal is reported with
    // the capacity concerned and the block stays as it was.
    const std::int64_t need = std::int64_t(block.used) + length + 1;
    std::int64_t dataCapacity = static_cast<std::int64_t>(block.data.size());
    if (need >= dataCapacity) {
        // Whole steps are added until the room exceeds need: an empty block needing one and a half
        // steps asks for two. Exactly equal room also grows.
        if (dataCapacity == 0) dataCapacity = kTextDataStep;
        while (need >= dataCapacity) dataCapacity += kTextDataStep;
        if (dataCapacity > INT32_MAX || KitAllocRefused(static_cast<std::size_t>(dataCapacity))) {
            ReportNoRoom(7, dataCapacity);
            return -1;
        }
    }
    // The line table is only asked about when it is full; otherwise this figure serves just the
    // messages.
    const std::int64_t lineCapacity = static_cast<std::int64_t>(block.lines.size()) + kTextLineStep;
    if (block.lineCount >= static_cast<std::int32_t>(block.lines.size()) &&
        KitAllocRefused(static_cast<std::size_t>(lineCapacity) * sizeof(std::int32_t))) {
        ReportNoRoom(8, lineCapacity);
        return -1;
    }
    const std::int32_t offset = GxTextAddLine(block, text, length);
    // The two negative results tell which array lacked room; callers see -1 for both.
    if (offset == -1) ReportNoRoom(7, dataCapacity);
    if (offset == -2) ReportNoRoom(8, lineCapacity);
    return offset < 0 ? -1 : offset;
}

StoreMoveRecord StoreMoveRecordOf(std::int32_t moveKind) { return StoreMoveRecordHere(moveKind); }

// A recorded move becomes KitMotion.lastPoint; a refused one leaves that point as it was.
std::int32_t StoreAddMove(std::int32_t moveKind, const float point[3]) { return StoreAddMoveHere(moveKind, point); }

// The indices are stored as floats, exact up to 16777216, and the value is cut to float precision.
std::int32_t StoreAddVariableRecord(std::int32_t variable, std::int32_t element, double value) {
    const float p[3] = {static_cast<float>(variable), static_cast<float>(element), static_cast<float>(value)};
    return putrec(1, 0, p);
}

// The duration goes to the current link and is also added to the machine's running time, so a
// second call for one link replaces the first value but counts in the total twice.
void StoreSetLinkTime(double duration) { StoreSetLinkTimeHere(duration); }

// Axis and reference are written only when moved by more than 0.0001, or when forced. If the
// second is refused the first stays recorded; a StoreMark taken beforehand can remove it.
std::int32_t StoreRecordToolPose(const float pose[9], std::int32_t force, bool widenReach) {
    return StoreRecordToolPoseHere(pose, force, widenReach);
}

// Walks back from the newest record over two motions and the kind-22 offsets around them; a third
// motion ends the search with 0.
std::int32_t StoreLastMoveReversed() {
    const FICHIER* slot = StoreCurrentSlot();
    if (slot == nullptr) return 0;
    int motions = 0;
    KitVec newest, previous, newestOffset;
    bool haveNewestOffset = false;
    for (std::int32_t i = slot->records.count - 1; i >= 0; --i) {
        const TREC& r = slot->records[i];
        // The flagged rapid and feed points are motions like the others.
        if (IsMotion(r.kind)) {
            if (++motions == 1) newest = Point(r);
            else if (motions == 2) previous = Point(r);
            else return 0;
        } else if ((r.kind & 0xff) == 22) {
            // Until the second motion is met, offsets belong to the newest move, and the first one
            // found, the latest written, is kept.
            if (motions < 2) {
                if (!haveNewestOffset) newestOffset = Point(r);
                haveNewestOffset = true;
                continue;
            }
            KitVec along = Sub(previous, newest);
            // Compares the step between the bare points with the step between the offset points.
            // From previous 0 to newest 1 along x, with offsets 0 and -3, the first is -1 and the
            // second 0 - (1 - 3) = 2: opposite signs, so reversed.
            KitVec offsetAlong = Sub(Add(previous, Point(r)), Add(newest, newestOffset));
            KitVecNormalize(along, 0.0001);
            KitVecNormalize(offsetAlong, 0.0001);
            const double dot = double(along.x) * offsetAlong.x + double(along.y) * offsetAlong.y +
                               double(along.z) * offsetAlong.z;
            if (dot < -0.0001) return 1;
        }
    }
    return 0;
}

std::int32_t KitSelectContext(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return -1;
    const KitServices& s = CurrentKitServices();
    if (s.resetClMotion != nullptr) s.resetClMotion();
    VarTrimToBaseline(context);
    StoreFree(context);
    if (s.loadedToolsClear != nullptr) s.loadedToolsClear(context);
    // Both context numbers are set before the machine-state services run, so a service that reads
    // them sees the new context. KitToolContext becomes 2 or 3.
    KitToolContext = context + 2;
    KitCurrentContext = context;
    if (s.etatReset != nullptr) s.etatReset(context);
    if (s.etatLoadHeadTools != nullptr) s.etatLoadHeadTools(context);
    if (s.isoReaderReset != nullptr) s.isoReaderReset();
    KitShowMessage(kKitBanner);
    KitDestroyPopups();
    return 0;
}

}  // namespace control::sim
