/*
 * Turns a short list of points into a linked SectionProfile and reads such a chain back as a list,
 * so that tests can state input and result in the same form.
 */
#pragma once
// Hand-made section profiles for the profile and pass tests.
#include <vector>

#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionSet.h"

namespace kernel::testing {

struct Pt {
    double x, z;
    int16_t kind = kPointFace;
    int16_t source = 2;
    uint8_t steep = 0;
};

// Sentinels (two at each end) around the given inner points.
inline void MakeProfile(SectionProfile* P, const std::vector<Pt>& inner, double position = 0) {
    // The profile must have been initialised before, since its old storage is released here. The
    // list must not be empty, because its first and last points place the sentinels.
    FreeSectionProfile(P);
    std::vector<Pt> all;
    all.push_back({-kProfileFar, kProfileFar, kPointRaised, 2});
    all.push_back({inner.front().x, kProfileFar, kPointVertical, 2});
    all.insert(all.end(), inner.begin(), inner.end());
    all.push_back({inner.back().x, kProfileFar, kPointRaised, 2});
    all.push_back({kProfileFar, kProfileFar, kPointEnd, 2});
    // Leaves ten slots beyond the chain for operations that insert points.
    ReserveProfilePoints(P, int32_t(all.size()) + 10);
    for (size_t i = 0; i < all.size(); ++i) {
        ProfilePoint q;
        q.x = all[i].x;
        q.z = all[i].z;
        q.kind = all[i].kind;
        q.source = all[i].source;
        q.crossMark = all[i].steep;
        q.next = i + 1 < all.size() ? int32_t(i + 1) : -1;
        P->points[i] = q;
    }
    P->linkedCount = int32_t(all.size());
    P->freeCount = 0;
    // The first unused slot follows directly after the chain.
    P->freeHead = int32_t(all.size());
    P->position = position;
    P->absStart = inner.front().x;
    P->absEnd = inner.back().x;
    // An index built for the former chain would give wrong positions.
    DropProfileIndex(P);
}

// The inner points (without the sentinels).
inline std::vector<Pt> InnerPts(const SectionProfile* P) {
    std::vector<Pt> out;
    int32_t k = 0;
    // Follows the links, not the array order, since inserted points may be stored anywhere. With
    // seven points linked, positions 2 to 4 are kept.
    for (int32_t i = 0; i >= 0; i = P->points[i].next, ++k)
        if (k >= 2 && k <= P->linkedCount - 3) {
            const ProfilePoint& q = P->points[i];
            out.push_back({q.x, q.z, q.kind, q.source, q.crossMark});
        }
    return out;
}

}  // namespace kernel::testing
