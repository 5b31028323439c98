#pragma once
// The store's steps taken on every straight move and arc: the record of a move, the tool pose,
// the link's time. They ask the machine state through the kit's services (feed mode, block
// time, reached extent). The machine state registers the functions below for them; when those
// are the registered ones they are called directly, inline, and anything else registered is
// called through its pointer as before.
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitStore.h"

namespace control::sim {

// The machine state's services to the store.
inline std::int32_t EtatMoveFeedMode() { return EtatFlagState(CurrentMachine()).feedMode; }

inline void EtatAddBlockTime(double duration) {
    EtatMotionState& s = EtatActiveState(CurrentMachine());
    s.time += static_cast<float>(duration);
    s.timeBloc = static_cast<float>(duration);
}

inline void EtatWidenReach(const float pose[9]) {
    EtatLimits& reach = CurrentMachine().limit1;
    int i = 0;
#if defined(__SSE__)
    // Four at a time: max(p, m) is p > m ? p : m (and min alike), what the loop below does, a
    // value that does not compare (NaN) leaving the reach as it was.
    for (; i + 4 <= kAxisSlots; i += 4) {
        const __m128 p = _mm_loadu_ps(pose + i);
        _mm_storeu_ps(reach.max + i, _mm_max_ps(p, _mm_loadu_ps(reach.max + i)));
        _mm_storeu_ps(reach.min + i, _mm_min_ps(p, _mm_loadu_ps(reach.min + i)));
    }
#endif
    for (; i < kAxisSlots; ++i) {
#if defined(__SSE__)
        // maxss and minss make the same choice for the one left.
        const __m128 p = _mm_load_ss(pose + i);
        _mm_store_ss(reach.max + i, _mm_max_ss(p, _mm_load_ss(reach.max + i)));
        _mm_store_ss(reach.min + i, _mm_min_ss(p, _mm_load_ss(reach.min + i)));
#else
        const float p = pose[i];
        reach.max[i] = p > reach.max[i] ? p : reach.max[i];
        reach.min[i] = p < reach.min[i] ? p : reach.min[i];
#endif
    }
}

// StoreMoveRecordOf, inline.
inline StoreMoveRecord StoreMoveRecordHere(std::int32_t moveKind) {
    // Feed moves first: most moves are. Kinds -1 (positioning), 0 and 4 (rapid) take a colour
    // of their own; the others the colour of the machine's feed mode.
    std::int32_t kind = 5;
    if (moveKind != 1) {
        if (moveKind == -1) return {2, KitMotionColours.positioning};
        if (moveKind == 0) return {3, KitMotionColours.rapid};
        if (moveKind == 4) return {3 | kRecordFlagged, KitMotionColours.rapid};
        kind = moveKind == 2 ? 6 : moveKind == 3 ? 7 : moveKind == 5 ? 5 | kRecordFlagged : 5;
    }
    const auto feedModeOf = CurrentKitServices().moveFeedMode;
    const std::int32_t feedMode = feedModeOf == &EtatMoveFeedMode ? EtatMoveFeedMode()
                                  : feedModeOf != nullptr         ? feedModeOf()
                                                                  : 0;
    const std::int32_t colour = feedMode == 2   ? KitMotionColours.feedPerMinute
                                : feedMode == 3 ? KitMotionColours.feedPerRevolution
                                                : KitMotionColours.feed;
    return {kind, colour};
}

// StoreAddMove, inline.
inline std::int32_t StoreAddMoveHere(std::int32_t moveKind, const float point[3]) {
    return StoreAddMoveRecord(StoreMoveRecordHere(moveKind), point);
}

// StoreSetLinkTime, inline.
inline void StoreSetLinkTimeHere(double duration) {
    FICHIER* slot = StoreCurrentSlot();
    if (slot == nullptr || slot->currentLink < 0) return;
    slot->links[slot->currentLink].time = static_cast<float>(duration);
    const auto add = CurrentKitServices().addBlockTime;
    if (add == &EtatAddBlockTime)
        EtatAddBlockTime(duration);
    else if (add != nullptr)
        add(duration);
}

// StoreRecordToolPose, inline.
inline std::int32_t StoreRecordToolPoseHere(const float pose[9], std::int32_t force, bool widenReach) {
    // The same bits never moved: their distance is zero, or not a number, never above it.
    const auto moved = [](const float* a, const float* b) {
        constexpr float kMoved = 0.0001f;
        if (KitSameBits3(a, b)) return false;
        const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz) > kMoved;
    };
    if (force != 0 || moved(pose + 3, KitMotion.lastPose + 3)) {
        if (putrec(15, 0, pose + 3) < 0) return -1;
    }
    if (force != 0 || moved(pose + 6, KitMotion.lastPose + 6)) {
        if (putrec(16, 0, pose + 6) < 0) return -1;
    }
    std::memcpy(KitMotion.lastPose, pose, sizeof KitMotion.lastPose);
    if (!widenReach) return 0;
    const auto widen = CurrentKitServices().widenReach;
    if (widen == &EtatWidenReach)
        EtatWidenReach(pose);
    else if (widen != nullptr)
        widen(pose);
    return 0;
}

}  // namespace control::sim
