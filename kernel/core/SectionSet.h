#pragma once
// Section sets and their profiles. A profile is the upper envelope of every position the
// tool's reference point may not go below, in the frame of one vertical section plane
// (abscissa along the section line, height z). Its points live in one array per profile,
// linked by index, with a free list so that removals never move other points.
#include <cstdint>

#include "kernel/core/BinTempFile.h"

namespace kernel {

// Kinds of a profile point (the kind of the edge that leaves it).
inline constexpr int16_t kPointFace = 0;
inline constexpr int16_t kPointEdge = 1;
inline constexpr int16_t kPointVertex = 2;
inline constexpr int16_t kPointFloor = 3;
inline constexpr int16_t kPointRaised = 4;
inline constexpr int16_t kPointVertical = 5;
inline constexpr int16_t kPointZLevel = 6;
inline constexpr int16_t kPointEnd = 7;

// Section states.
inline constexpr int32_t kSectionNotComputed = 0;
inline constexpr int32_t kSectionComputed = 1;
inline constexpr int32_t kSectionSavedOnly = 2;
inline constexpr int32_t kSectionSaved = 3;

inline constexpr double kProfileFar = 1e10;

struct ProfilePoint {
    double x = 0;
    double z = 0;
    // Attributes of the edge from this point to the next one.
    int16_t source = 0;
    int16_t entity = -1;
    int16_t kind = 0;
    int16_t subIndex = 0;
    int16_t facetRow = 0;
    int16_t facetColumn = 0;
    uint8_t crossMark = 0;
    uint8_t restMark = 0;
    double slope = 0;
    int32_t next = -1;
};

// One entry of a section's contact store: a group header (source, entity, count) or a point
// (x .. slope). A header whose entity is -2 ends the store.
struct ContactStoreEntry {
    int16_t source = 0;
    int16_t entity = 0;
    int32_t count = 0;
    double x = 0;
    double z = 0;
    int16_t kind = 0;
    int16_t subIndex = 0;
    int16_t facetRow = 0;
    int16_t facetColumn = 0;
    uint8_t crossMark = 0;
    uint8_t restMark = 0;
    double slope = 0;
};

struct ProfileAbscissaIndex;

struct SectionProfile {
    int32_t direction = 0;  // 0 X, 1 Y, 3 angle, 4 along a guide polyline
    double angle = 0;       // degrees
    double position = 0;    // -sin a x + cos a y of the plane
    double absStart = 0;
    double absEnd = 0;
    double xyBox[4] = {0, 0, 0, 0};  // x min, y min, x max, y max of the line's useful part
    int32_t state = kSectionNotComputed;
    int32_t dumpOffset = -1;
    double largestSlope = 0;
    int32_t pointCapacity = 0;
    int32_t storeCapacity = 0;
    ProfilePoint* points = nullptr;
    ContactStoreEntry* store = nullptr;
    int32_t linkedCount = 0;
    int32_t freeCount = 0;
    int32_t storeUsed = 0;
    int32_t freeHead = 0;
    // Index of abscissas that lets the envelope insertion find where a segment starts without
    // walking the list from its head (SectionEnvelope.cpp). Owned; freed with the points, and
    // dropped whenever the points are rewritten wholesale. Code that moves the abscissa of a
    // linked point other than through InsertEnvelopeSegment must call DropProfileIndex.
    ProfileAbscissaIndex* abscissaIndex = nullptr;
};

struct SectionSet {
    int32_t allocated = 0;  // sections allocated
    int32_t count = 0;      // sections in use
    SectionProfile* sections = nullptr;
    int32_t modelSlot = 0;  // 0 rough, 1 containment, 2 surface
    int32_t direction = 0;  // direction code of its sections
    double angle = 0;       // degrees
    double absMin = 0, absMax = 0;        // extreme abscissa range ends of its sections
    double firstPosition = 0, lastPosition = 0;  // lowest and highest section position
    // Whether the positions of the sections never decrease from first to last, as
    // UpdateSectionSetExtremes found them for `orderedCount` sections: the slicers look
    // sections up by position only in such a set. Code that places sections or moves their
    // positions calls UpdateSectionSetExtremes afterwards.
    bool positionsOrdered = false;
    int32_t orderedCount = 0;
    double xyBox[4] = {0, 0, 0, 0};       // x min, y min, x max, y max of all section lines
    BinTempFile dump;
};

// Prototypes of made points: kinds 0, 3, 4 and 5, source -1, entity 0, all else 0.
const ProfilePoint& ContactPointPrototype();
const ProfilePoint& FloorPointPrototype();
const ProfilePoint& RaisedPointPrototype();
const ProfilePoint& VerticalPointPrototype();

// Set operations.
void InitSectionSet(SectionSet* set);
int FreeSectionSet(SectionSet* set);
int ReserveSectionSet(SectionSet* set, int32_t n);
int CopySectionSetRange(SectionSet* destination, const SectionSet* source, int32_t first, int32_t end);
int ResetSectionSetProfiles(SectionSet* set);
int ResetSectionRange(SectionSet* set, int32_t first, int32_t end);
int ResetContactStores(SectionSet* set, int32_t first, int32_t end);
void ComputeSectionSlopes(SectionSet* set, int32_t first, int32_t end);
int OpenSectionSetDump(SectionSet* set);
int SaveSectionRange(SectionSet* set, int32_t first, int32_t end);
int SaveSection(SectionSet* set, int32_t index);
int ReloadSection(SectionSet* set, int32_t index);
void ReleaseSectionRange(SectionSet* set, int32_t first, int32_t end);
void ReleaseSection(SectionSet* set, int32_t index);
void ReleaseAllSections(SectionSet* set);
// Recomputes the set's abscissa extremes, xy box, first/last position and whether the
// positions are in order from its sections.
void UpdateSectionSetExtremes(SectionSet* set);

// Profile operations.
void InitSectionProfile(SectionProfile* profile);
void FreeSectionProfile(SectionProfile* profile);
int ResetSectionProfile(const SectionSet* set, SectionProfile* profile);
int ReserveProfilePoints(SectionProfile* profile, int32_t n);
int CopySectionProfile(SectionProfile* destination, const SectionProfile* source);
int StoreSectionContacts(SectionProfile* profile, const SectionProfile* scratch, int16_t slot, int16_t entity);
int ReplaySectionContacts(SectionSet* set, int32_t index);

// Point operations.
int InsertProfilePoint(SectionProfile* profile, int32_t* position, double x, double z, const ProfilePoint& prototype);
int InsertContactPoint(SectionProfile* profile, int32_t* position, double x, double z);
int InsertRaisedPoint(SectionProfile* profile, int32_t* position, double x, double z);
int InsertVerticalPoint(SectionProfile* profile, int32_t* position, double x, double z);
void SetProfilePoint(ProfilePoint* point, double x, double z, const ProfilePoint& prototype);
void SetFloorPoint(ProfilePoint* point, double x, double z);
void SetRaisedPoint(ProfilePoint* point, double x, double z);
void CopyPointAttributes(ProfilePoint* point, const ProfilePoint& from);
void MarkVerticalPoint(ProfilePoint* point);
void CopyProfilePoint(ProfilePoint* to, const ProfilePoint& from);
void RemoveProfilePointAfter(SectionProfile* profile, ProfilePoint* point);
void RemoveNextProfilePoint(SectionProfile* profile, int32_t position);

// Index of the point at list position k (0 = head), or -1.
int32_t ProfilePointAt(const SectionProfile* profile, int32_t k);

}  // namespace kernel
