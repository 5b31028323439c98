/*
 * Keeps section profiles and groups them into sets. A profile is a singly linked list inside one
 * array: slot 0 is the head, next leads on, and removed slots are chained for reuse, so list order
 * and slot order can differ. ResetSectionProfile lays down the base line, contacts are then
 * inserted, stored per element and replayed later, and slopes are read off the list. A set can
 * write sections to its dump file, drop their memory and reload them one at a time; the position
 * and extent of a section survive the release.
 */
#include "kernel/core/SectionSet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"
#include "platform/base/Archive.h"

namespace kernel {

namespace {

ProfilePoint MakePrototype(int16_t kind) {
    ProfilePoint p;
    p.source = -1;
    p.entity = 0;
    p.kind = kind;
    return p;
}

const ProfilePoint g_contactProto = MakePrototype(kPointFace);
const ProfilePoint g_floorProto = MakePrototype(kPointFloor);
const ProfilePoint g_raisedProto = MakePrototype(kPointRaised);
const ProfilePoint g_verticalProto = MakePrototype(kPointVertical);

// Record sizes in bytes, which must match the writes below: the set has 3 integers and 9 doubles,
// 12 + 72; a section 3 integers and 8 doubles, 12 + 64; a point 3 doubles, 6 two-byte fields and 2
// single bytes, 24 + 12 + 2.
constexpr int kSetRecordSize = 84;
constexpr int kSectionRecordSize = 76;
constexpr int kPointRecordSize = 38;

bool ValidRange(const SectionSet* set, int32_t first, int32_t end) {
    return set && first >= 0 && end <= set->count && first <= end;
}

}  // namespace

const ProfilePoint& ContactPointPrototype() { return g_contactProto; }
const ProfilePoint& FloorPointPrototype() { return g_floorProto; }
const ProfilePoint& RaisedPointPrototype() { return g_raisedProto; }
const ProfilePoint& VerticalPointPrototype() { return g_verticalProto; }

// ---------------------------------------------------------------------------------------
// Profiles

void InitSectionProfile(SectionProfile* profile) {
    // Drops the pointers without freeing, so it suits raw memory or a profile just freed.
    // Position, state and extent are not touched, which ReleaseSection relies on.
    if (!profile) return;
    profile->points = nullptr;
    profile->store = nullptr;
    profile->pointCapacity = 0;
    profile->storeCapacity = 0;
    profile->linkedCount = 0;
    profile->freeCount = 0;
    profile->storeUsed = 0;
    profile->freeHead = 0;
    profile->abscissaIndex = nullptr;
}

void FreeSectionProfile(SectionProfile* profile) {
    if (!profile) return;
    FreeProfileIndex(profile);
    std::free(profile->points);
    std::free(profile->store);
    InitSectionProfile(profile);
}

int ReserveProfilePoints(SectionProfile* profile, int32_t n) {
    if (!profile) return SetKernelError(kKernelErrArgs);
    // A count of 0 or less asks for growth: 50 points at first, then doubling, 50 to 100.
    if (n <= 0) n = profile->pointCapacity == 0 ? 50 : 2 * profile->pointCapacity;
    if (n <= profile->pointCapacity) return 0;
    // The block may move, so pointers and references into points go stale; slot numbers stay
    // valid. On failure the old block is kept.
    void* grown = std::realloc(profile->points, sizeof(ProfilePoint) * size_t(n));
    if (!grown) return SetKernelError(kKernelErrMemory);
    profile->points = static_cast<ProfilePoint*>(grown);
    profile->pointCapacity = n;
    return 0;
}

int ResetSectionProfile(const SectionSet* set, SectionProfile* profile) {
    if (!set || !profile) return SetKernelError(kKernelErrArgs);
    if (profile->pointCapacity <= 6) {
        int rc = ReserveProfilePoints(profile, profile->pointCapacity < 50 ? 50 : 0);
        if (rc < 0) return rc;
    }
    const KernelWork* w = CurrentWork();
    const double zmin = w ? w->box[2] : 0.0;
    // The base line comes from far left at full height, drops at absStart to the floor, runs along
    // it to absEnd and rises again. A point's kind describes the stretch that leads from it to the
    // next point, so the floor kind sits at (absStart, zmin).
    const struct {
        double x, z;
        int16_t kind;
    } rows[6] = {{-kProfileFar, kProfileFar, kPointRaised},   {profile->absStart, kProfileFar, kPointVertical},
                 {profile->absStart, zmin, kPointFloor},      {profile->absEnd, zmin, kPointVertical},
                 {profile->absEnd, kProfileFar, kPointRaised}, {kProfileFar, kProfileFar, kPointEnd}};
    for (int i = 0; i < 6; ++i) {
        ProfilePoint p;
        p.x = rows[i].x;
        p.z = rows[i].z;
        p.source = int16_t(set->modelSlot);
        // Marks the point as base line; StoreSectionContacts turns this into kind -1, which replay
        // skips.
        p.entity = -1;
        p.kind = rows[i].kind;
        p.next = i < 5 ? i + 1 : -1;
        profile->points[i] = p;
    }
    profile->linkedCount = 6;
    profile->freeCount = 0;
    profile->freeHead = 6;
    DropProfileIndex(profile);
    return 0;
}

// Copies in list order, which also packs the slots: a source list 0, 7, 3 lands in 0, 1, 2. The
// two profiles must differ, or a slot could be overwritten before it is read. Contact store, slope
// and dump offset are not copied. Returns the number of points.
int CopySectionProfile(SectionProfile* d, const SectionProfile* s) {
    if (!d || !s) return SetKernelError(kKernelErrArgs);
    const int32_t n = s->linkedCount;
    if (n > d->pointCapacity) {
        int rc = ReserveProfilePoints(d, n);
        if (rc < 0) return rc;
    }
    d->linkedCount = n;
    d->state = s->state;
    d->direction = s->direction;
    d->angle = s->angle;
    d->position = s->position;
    d->absStart = s->absStart;
    d->absEnd = s->absEnd;
    std::memcpy(d->xyBox, s->xyBox, sizeof d->xyBox);
    int32_t k = 0;
    for (int32_t i = n > 0 ? 0 : -1; i >= 0 && k < n; i = s->points[i].next, ++k) {
        d->points[k] = s->points[i];
        d->points[k].next = k + 1 < n ? k + 1 : -1;
    }
    d->freeCount = 0;
    d->freeHead = n;
    DropProfileIndex(d);
    return n;
}

int32_t ProfilePointAt(const SectionProfile* profile, int32_t k) {
    if (!profile || profile->linkedCount <= 0 || k < 0 || k >= profile->linkedCount) return -1;
    int32_t i = 0;
    while (k-- > 0 && i >= 0) i = profile->points[i].next;
    return i;
}

// ---------------------------------------------------------------------------------------
// Points

int InsertProfilePoint(SectionProfile* profile, int32_t* position, double x, double z, const ProfilePoint& proto) {
    // Returns 0 without growth, 1 when the points moved, 2 when they grew in place, negative on
    // failure; on 1 the caller must refresh its pointers. proto must not refer to a point of this
    // profile, since growth may free it before it is read. On success position names the new
    // point, so calls can be chained.
    int result = 0;
    // Linked and reusable slots together make up all used ones, so a full linkedCount means that
    // the reuse chain is empty as well.
    if (profile->linkedCount >= profile->pointCapacity) {
        ProfilePoint* before = profile->points;
        int rc = ReserveProfilePoints(profile, 0);
        if (rc < 0) return rc;
        result = profile->points != before ? 1 : 2;
    }
    const int32_t slot = profile->freeHead;
    ProfilePoint* pts = profile->points;
    // The last link of the reuse chain leads to the first slot never used, so freeHead is right
    // again once the chain runs out.
    if (profile->freeCount > 0) {
        --profile->freeCount;
        profile->freeHead = pts[slot].next;
    } else {
        profile->freeHead = slot + 1;
    }
    ProfilePoint& p = pts[slot];
    CopyPointAttributes(&p, proto);
    p.x = x;
    p.z = z;
    p.next = pts[*position].next;
    pts[*position].next = slot;
    ++profile->linkedCount;
    *position = slot;
    if (profile->abscissaIndex) NoteProfileIndexInsert(profile, x);
    return result;
}

int InsertContactPoint(SectionProfile* p, int32_t* pos, double x, double z) {
    return InsertProfilePoint(p, pos, x, z, g_contactProto);
}
int InsertRaisedPoint(SectionProfile* p, int32_t* pos, double x, double z) {
    return InsertProfilePoint(p, pos, x, z, g_raisedProto);
}
int InsertVerticalPoint(SectionProfile* p, int32_t* pos, double x, double z) {
    return InsertProfilePoint(p, pos, x, z, g_verticalProto);
}

// Leaves x, z and next alone, so the attributes of a linked point can change without breaking the
// list.
void CopyPointAttributes(ProfilePoint* point, const ProfilePoint& from) {
    point->source = from.source;
    point->entity = from.entity;
    point->kind = from.kind;
    point->subIndex = from.subIndex;
    point->facetRow = from.facetRow;
    point->facetColumn = from.facetColumn;
    point->crossMark = from.crossMark;
    point->restMark = from.restMark;
    point->slope = from.slope;
}

void SetProfilePoint(ProfilePoint* point, double x, double z, const ProfilePoint& proto) {
    CopyPointAttributes(point, proto);
    point->x = x;
    point->z = z;
}
void SetFloorPoint(ProfilePoint* point, double x, double z) { SetProfilePoint(point, x, z, g_floorProto); }
void SetRaisedPoint(ProfilePoint* point, double x, double z) { SetProfilePoint(point, x, z, g_raisedProto); }
void MarkVerticalPoint(ProfilePoint* point) { CopyPointAttributes(point, g_verticalProto); }

void CopyProfilePoint(ProfilePoint* to, const ProfilePoint& from) {
    CopyPointAttributes(to, from);
    to->x = from.x;
    to->z = from.z;
}

// Unlinks the point after position, so the head in slot 0 cannot be removed this way; at the last
// point nothing happens. With 6 points and freeHead 6, removing slot 3 gives freeHead 3 with next
// 6, and the next insertion takes 3 and restores 6.
void RemoveNextProfilePoint(SectionProfile* profile, int32_t position) {
    ProfilePoint* pts = profile->points;
    const int32_t q = pts[position].next;
    if (q < 0) return;
    pts[position].next = pts[q].next;
    pts[q].next = profile->freeHead;
    profile->freeHead = q;
    if (profile->abscissaIndex) NoteProfileIndexRemoval(profile, q);
    --profile->linkedCount;
    ++profile->freeCount;
}

void RemoveProfilePointAfter(SectionProfile* profile, ProfilePoint* point) {
    RemoveNextProfilePoint(profile, int32_t(point - profile->points));
}

// ---------------------------------------------------------------------------------------
// Contact store

int StoreSectionContacts(SectionProfile* profile, const SectionProfile* scratch, int16_t slot, int16_t entity) {
    // Appends one block: a header with the point count, the points in list order, and an end mark
    // with entity -2. storeUsed is the index of that mark, which the next block overwrites. With
    // storeUsed 0 and 3 points, the header is entry 0, the points 1 to 3, and the mark 4.
    if (!profile || !scratch) return SetKernelError(kKernelErrArgs);
    const int32_t n = scratch->linkedCount;
    const int32_t needed = profile->storeUsed + n + 2;
    if (needed >= profile->storeCapacity) {
        void* grown = std::realloc(profile->store, sizeof(ContactStoreEntry) * size_t(needed + 1));
        if (!grown) return SetKernelError(kKernelErrMemory);
        profile->store = static_cast<ContactStoreEntry*>(grown);
        profile->storeCapacity = needed + 1;
    }
    ContactStoreEntry* e = profile->store + profile->storeUsed;
    *e = ContactStoreEntry{};
    e->source = slot;
    e->entity = entity;
    e->count = n;
    const KernelWork* w = CurrentWork();
    const bool restWrite = w && w->restWritePhase;
    int32_t k = 0;
    for (int32_t i = n > 0 ? 0 : -1; i >= 0 && k < n; i = scratch->points[i].next, ++k) {
        const ProfilePoint& p = scratch->points[i];
        ContactStoreEntry& q = e[1 + k];
        q = ContactStoreEntry{};
        q.x = p.x;
        q.z = p.z;
        q.kind = p.entity == -1 ? int16_t(-1) : p.kind;
        q.subIndex = p.subIndex;
        q.facetRow = p.facetRow;
        q.facetColumn = p.facetColumn;
        q.slope = p.slope;
        // Marks are taken over from slot 2 alone, and not in the rest-write phase; otherwise they
        // keep their default.
        if (slot == 2 && !restWrite) {
            q.crossMark = p.crossMark;
            q.restMark = p.restMark;
        }
    }
    profile->storeUsed = needed - 1;
    ContactStoreEntry& t = profile->store[profile->storeUsed];
    t = ContactStoreEntry{};
    t.entity = -2;
    return 0;
}

// Inserts the stored contacts again, one segment for each pair of neighbouring points, into the
// profile as it stands; to get the contacts alone, reset it first. A section without a store
// counts as success.
int ReplaySectionContacts(SectionSet* set, int32_t index) {
    if (!set || index < 0 || index >= set->count) return SetKernelError(kKernelErrArgs);
    SectionProfile* profile = &set->sections[index];
    if (!profile->store) return 0;
    int32_t at = 0;
    while (at < profile->storeCapacity && profile->store[at].entity != -2) {
        const ContactStoreEntry head = profile->store[at];
        const int32_t n = head.count;
        // A count that would run past the store ends the replay without an error.
        if (n < 0 || at + 1 + n > profile->storeCapacity) break;
        for (int32_t i = 0; i + 1 < n; ++i) {
            const ContactStoreEntry& a = profile->store[at + 1 + i];
            const ContactStoreEntry& b = profile->store[at + 2 + i];
            // The first point's kind decides for the segment, so base line stretches with -1 are
            // left out.
            if (a.kind < 0 || a.kind > 2) continue;
            ProfilePoint attr;
            attr.source = head.source;
            attr.entity = head.entity;
            attr.kind = a.kind;
            attr.subIndex = a.subIndex;
            attr.facetRow = a.facetRow;
            attr.facetColumn = a.facetColumn;
            attr.crossMark = a.crossMark;
            attr.restMark = a.restMark;
            attr.slope = a.slope;
            // Fresh copies for each segment, because InsertEnvelopeSegment may change the
            // abscissas it is given and the store has to stay as it is.
            double A[3] = {a.x, profile->position, a.z};
            double B[3] = {b.x, profile->position, b.z};
            int rc = InsertEnvelopeSegment(profile, A, B, attr);
            if (rc < 0) return rc;
        }
        at += 1 + n;
    }
    return 0;
}

// Empties the stores but keeps their memory, and creates one of 50 entries where there is none.
// The end mark at entry 0 makes a replay stop at once.
int ResetContactStores(SectionSet* set, int32_t first, int32_t end) {
    if (!ValidRange(set, first, end)) return SetKernelError(kKernelErrArgs);
    for (int32_t i = first; i < end; ++i) {
        SectionProfile& s = set->sections[i];
        if (s.storeCapacity == 0) {
            s.store = static_cast<ContactStoreEntry*>(std::calloc(50, sizeof(ContactStoreEntry)));
            if (!s.store) return SetKernelError(kKernelErrMemory);
            s.storeCapacity = 50;
        }
        s.storeUsed = 0;
        s.store[0] = ContactStoreEntry{};
        s.store[0].entity = -2;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Sets

void InitSectionSet(SectionSet* set) {
    if (!set) return;
    set->allocated = 0;
    set->count = 0;
    set->sections = nullptr;
    set->direction = 0;
    set->angle = 0;
    set->absMin = set->absMax = 0;
    set->firstPosition = set->lastPosition = 0;
    set->positionsOrdered = false;
    set->orderedCount = 0;
    for (double& v : set->xyBox) v = 0;
    set->dump.file = nullptr;  // the dump's name is kept: the section planes name it once per pass
}

int FreeSectionSet(SectionSet* set) {
    if (!set) return 0;
    // Runs to allocated, not count: sections beyond count can still hold memory from a larger
    // placement.
    for (int32_t i = 0; i < set->allocated; ++i) FreeSectionProfile(&set->sections[i]);
    std::free(set->sections);
    set->sections = nullptr;
    set->allocated = 0;
    set->count = 0;
    int rc = set->dump.file ? FinishBinTempFile(set->dump) : 0;
    set->dump.file = nullptr;
    return rc;
}

int ReserveSectionSet(SectionSet* set, int32_t n) {
    if (!set) return SetKernelError(kKernelErrArgs);
    if (n <= 0) n = set->allocated == 0 ? 10 : 2 * set->allocated;
    if (n <= set->allocated) return 0;
    // Profiles move as raw bytes, and pointers to them go stale. Just the added slots are
    // constructed, and count is left to the caller.
    void* grown = std::realloc(set->sections, sizeof(SectionProfile) * size_t(n));
    if (!grown) return SetKernelError(kKernelErrMemory);
    set->sections = static_cast<SectionProfile*>(grown);
    for (int32_t i = set->allocated; i < n; ++i) {
        new (&set->sections[i]) SectionProfile();
    }
    set->allocated = n;
    return 0;
}

// To be called after positions or extents change. positionsOrdered tells whether the positions
// never fall: 0, 3, 3, 5 counts as ordered, 0, 5, 3 does not, though both get first 0 and last 5.
void UpdateSectionSetExtremes(SectionSet* set) {
    if (!set) return;
    set->positionsOrdered = false;
    set->orderedCount = 0;
    if (set->count <= 0) return;
    bool ordered = true;
    for (int32_t i = 0; i < set->count; ++i) {
        const SectionProfile& s = set->sections[i];
        // Not a number fails the comparison too: such a set is never searched.
        if (i > 0 && !(s.position >= set->sections[i - 1].position)) ordered = false;
        if (i == 0) {
            // True unless the position is not a number, which the neighbour test cannot catch in a
            // set of one.
            ordered = s.position == s.position;
            set->absMin = s.absStart;
            set->absMax = s.absEnd;
            std::memcpy(set->xyBox, s.xyBox, sizeof set->xyBox);
            continue;
        }
        if (s.absStart < set->absMin) set->absMin = s.absStart;
        if (s.absEnd > set->absMax) set->absMax = s.absEnd;
        for (int k = 0; k < 2; ++k) {
            if (s.xyBox[k] < set->xyBox[k]) set->xyBox[k] = s.xyBox[k];
            if (s.xyBox[k + 2] > set->xyBox[k + 2]) set->xyBox[k + 2] = s.xyBox[k + 2];
        }
    }
    // The lowest and highest positions (the first and the last in an ordered set): what the
    // box tests compare an element with.
    set->firstPosition = set->lastPosition = set->sections[0].position;
    for (int32_t i = 1; i < set->count; ++i) {
        set->firstPosition = std::min(set->firstPosition, set->sections[i].position);
        set->lastPosition = std::max(set->lastPosition, set->sections[i].position);
    }
    set->positionsOrdered = ordered;
    set->orderedCount = set->count;
}

// Copies the placement alone, not points, states or dump offsets, and renumbers from 0. d must
// have room already, since nothing is reserved here.
int CopySectionSetRange(SectionSet* d, const SectionSet* s, int32_t first, int32_t end) {
    if (!d || !ValidRange(s, first, end) || d->allocated < end - first) return SetKernelError(kKernelErrArgs);
    d->direction = s->direction;
    d->angle = s->angle;
    for (int32_t i = first; i < end; ++i) {
        const SectionProfile& a = s->sections[i];
        SectionProfile& b = d->sections[i - first];
        b.direction = a.direction;
        b.angle = a.angle;
        b.position = a.position;
        b.absStart = a.absStart;
        b.absEnd = a.absEnd;
        std::memcpy(b.xyBox, a.xyBox, sizeof b.xyBox);
    }
    d->count = end - first;
    UpdateSectionSetExtremes(d);
    return 0;
}

int ResetSectionSetProfiles(SectionSet* set) { return ResetSectionRange(set, 0, set ? set->count : 0); }

int ResetSectionRange(SectionSet* set, int32_t first, int32_t end) {
    if (!ValidRange(set, first, end)) return SetKernelError(kKernelErrArgs);
    for (int32_t i = first; i < end; ++i) {
        int rc = ResetSectionProfile(set, &set->sections[i]);
        if (rc < 0) return rc;
    }
    return 0;
}

// Takes the largest absolute slope among points from source 2, so -0.4 and 0.2 give 0.4. It needs
// the points in memory, while the result outlives their release and feeds ComputeVariablePitch.
void ComputeSectionSlopes(SectionSet* set, int32_t first, int32_t end) {
    if (!ValidRange(set, first, end)) return;
    for (int32_t i = first; i < end; ++i) {
        SectionProfile& s = set->sections[i];
        double best = 0;
        int32_t k = 0;
        for (int32_t p = s.linkedCount > 0 ? 0 : -1; p >= 0 && k < s.linkedCount - 1; p = s.points[p].next, ++k) {
            const ProfilePoint& pt = s.points[p];
            if (pt.source == 2) {
                const double v = pt.slope < 0 ? -pt.slope : pt.slope;
                if (v > best) best = v;
            }
        }
        s.largestSlope = best;
    }
}

// Frees points and contact store. dumpOffset stays, so a saved section can come back through
// ReloadSection; one never saved has to be computed again.
void ReleaseSection(SectionSet* set, int32_t index) {
    if (!set || index < 0 || index >= set->count) return;
    SectionProfile& s = set->sections[index];
    FreeSectionProfile(&s);
    if (s.state == kSectionSaved || s.state == kSectionComputed) --s.state;
}

void ReleaseSectionRange(SectionSet* set, int32_t first, int32_t end) {
    if (!ValidRange(set, first, end)) return;
    for (int32_t i = first; i < end; ++i) ReleaseSection(set, i);
}

void ReleaseAllSections(SectionSet* set) { ReleaseSectionRange(set, 0, set ? set->count : 0); }

// ---------------------------------------------------------------------------------------
// Dump file

int OpenSectionSetDump(SectionSet* set) {
    // Starts a new dump, finishing an open one first. The set record takes count and extremes as
    // they are now, and later saves do not refresh it, so the sections must be placed before.
    if (!set) return SetKernelError(kKernelErrArgs);
    if (set->dump.file) {
        int rc = FinishBinTempFile(set->dump);
        set->dump.file = nullptr;
        if (rc < 0) return rc;
    }
    BinTempHeader& h = set->dump.header;
    h = BinTempHeader{};
    h.magic = kBinTempMagic;
    h.contentKind = 1;
    h.format = kBinTempFormat;
    h.fourth = 22;
    int rc = OpenBinTempFile(set->dump);
    if (rc < 0) return rc;
    platform::Archive ar;
    ar.WriteInt32(set->modelSlot);
    ar.WriteInt32(set->direction);
    ar.WriteDouble(set->angle);
    ar.WriteInt32(set->count);
    ar.WriteDouble(set->absMin);
    ar.WriteDouble(set->absMax);
    ar.WriteDouble(set->firstPosition);
    ar.WriteDouble(set->lastPosition);
    for (double v : set->xyBox) ar.WriteDouble(v);
    // Refuses a record whose size no longer matches the constant, as after adding a field here.
    if (ar.Size() != size_t(kSetRecordSize) || std::fwrite(ar.Bytes().data(), 1, ar.Size(), set->dump.file) != ar.Size()) {
        SetKernelErrorFile(set->dump.path);
        return SetKernelError(kKernelErrWrite);
    }
    return 0;
}

// Appends the section at the end of the dump. Saving twice leaves two records, and dumpOffset
// leads to the newer one.
int SaveSection(SectionSet* set, int32_t index) {
    if (!set || index < 0 || index >= set->count || !set->dump.file) return SetKernelError(kKernelErrArgs);
    SectionProfile& s = set->sections[index];
    std::FILE* f = set->dump.file;
    // ReloadSection moves the position in the same file, and C demands a seek between reading and
    // writing.
    if (std::fseek(f, 0, SEEK_END) != 0) return SetKernelError(kKernelErrWrite);
    const long offset = std::ftell(f);
    if (offset < 0 || offset > 0x7FFFFFFFL) return SetKernelError(kKernelErrWrite);
    platform::Archive ar;
    ar.WriteInt32(s.linkedCount);
    ar.WriteInt32(s.state);
    ar.WriteInt32(s.direction);
    ar.WriteDouble(s.angle);
    ar.WriteDouble(s.position);
    ar.WriteDouble(s.absStart);
    ar.WriteDouble(s.absEnd);
    for (double v : s.xyBox) ar.WriteDouble(v);
    int32_t k = 0;
    // Points go out in list order, so the links need not be written: ReloadSection numbers them
    // anew.
    for (int32_t i = s.linkedCount > 0 ? 0 : -1; i >= 0 && k < s.linkedCount; i = s.points[i].next, ++k) {
        const ProfilePoint& p = s.points[i];
        ar.WriteDouble(p.x);
        ar.WriteDouble(p.z);
        ar.WriteUInt16(uint16_t(p.kind));
        ar.WriteUInt16(uint16_t(p.subIndex));
        ar.WriteByte(p.crossMark);
        ar.WriteByte(p.restMark);
        ar.WriteUInt16(uint16_t(p.source));
        ar.WriteUInt16(uint16_t(p.entity));
        ar.WriteUInt16(uint16_t(p.facetRow));
        ar.WriteUInt16(uint16_t(p.facetColumn));
        ar.WriteDouble(p.slope);
    }
    // The flush brings out late write errors before the section is marked as saved; on failure
    // offset and state stay as they were.
    if (std::fwrite(ar.Bytes().data(), 1, ar.Size(), f) != ar.Size() || std::fflush(f) != 0) {
        SetKernelErrorFile(set->dump.path);
        return SetKernelError(kKernelErrWrite);
    }
    s.dumpOffset = int32_t(offset);
    s.state = kSectionSaved;
    return 0;
}

int SaveSectionRange(SectionSet* set, int32_t first, int32_t end) {
    if (!ValidRange(set, first, end)) return SetKernelError(kKernelErrArgs);
    for (int32_t i = first; i < end; ++i) {
        int rc = SaveSection(set, i);
        if (rc < 0) return rc;
    }
    return 0;
}

// Reads back what SaveSection wrote, replacing points and placement in memory. The count comes
// first, as the size of the rest depends on it. The contact store is not part of the record.
int ReloadSection(SectionSet* set, int32_t index) {
    if (!set || index < 0 || index >= set->count || !set->dump.file) return SetKernelError(kKernelErrArgs);
    SectionProfile& s = set->sections[index];
    std::FILE* f = set->dump.file;
    if (s.dumpOffset < 0) return SetKernelError(kKernelErrSyntax);
    if (std::fseek(f, 0, SEEK_END) != 0) return SetKernelError(kKernelErrSyntax);
    const long size = std::ftell(f);
    if (std::fseek(f, s.dumpOffset, SEEK_SET) != 0) return SetKernelError(kKernelErrSyntax);
    uint8_t nb[4];
    // A dump cut before the section's record is damaged: nothing was reloaded.
    if (std::fread(nb, 1, 4, f) != 4) return SetKernelError(kKernelErrSyntax);
    const int32_t n = platform::Archive(nb, 4).ReadInt32();
    // The count must fit in what the file still holds: a damaged dump never makes us
    // allocate without bound.
    const long remaining = size - s.dumpOffset - 4;
    // After the count come 72 bytes of section data and 38 per point, so 10 points need 452. The
    // product is taken in 64 bits, where a huge count cannot overflow.
    if (n < 0 || remaining < kSectionRecordSize - 4 ||
        (int64_t(n) * kPointRecordSize) > int64_t(remaining) - (kSectionRecordSize - 4))
        return SetKernelError(kKernelErrSyntax);
    // The record is read whole before the section changes, so a short read leaves it as it was.
    std::vector<uint8_t> bytes(size_t(kSectionRecordSize - 4) + size_t(n) * kPointRecordSize);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return SetKernelError(kKernelErrSyntax);
    if (n >= s.pointCapacity) {
        // An empty list asks for 1 point, since 0 would mean growth by the default amount.
        int rc = ReserveProfilePoints(&s, n > 0 ? n : 1);
        if (rc < 0) return rc;
    }
    platform::Archive ar(std::move(bytes));
    s.linkedCount = n;
    (void)ar.ReadInt32();  // the state before saving
    s.direction = ar.ReadInt32();
    s.angle = ar.ReadDouble();
    s.position = ar.ReadDouble();
    s.absStart = ar.ReadDouble();
    s.absEnd = ar.ReadDouble();
    for (double& v : s.xyBox) v = ar.ReadDouble();
    for (int32_t i = 0; i < n; ++i) {
        ProfilePoint& p = s.points[i];
        p.x = ar.ReadDouble();
        p.z = ar.ReadDouble();
        p.kind = int16_t(ar.ReadUInt16());
        p.subIndex = int16_t(ar.ReadUInt16());
        p.crossMark = ar.ReadByte();
        p.restMark = ar.ReadByte();
        p.source = int16_t(ar.ReadUInt16());
        p.entity = int16_t(ar.ReadUInt16());
        p.facetRow = int16_t(ar.ReadUInt16());
        p.facetColumn = int16_t(ar.ReadUInt16());
        p.slope = ar.ReadDouble();
        p.next = i + 1 < n ? i + 1 : -1;
    }
    if (ar.Failed()) return SetKernelError(kKernelErrSyntax);
    s.freeCount = 0;
    s.freeHead = n;
    DropProfileIndex(&s);
    s.state = kSectionSaved;
    return 0;
}

}  // namespace kernel
