#pragma once
// Trim loops in the parameter plane of a surface: a TrimPolyline is an open
// chain of (u, v) points; a TrimWire is the list of pieces that, taken in
// order, close one boundary. Both surfaces that carry trim loops store a
// polyline the same way: int32 point count, then count x (f64 u, f64 v).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {
class Archive;
}

struct TrimPolyline {
    std::vector<double> points;  // u, v per point

    int GetPointCount() const { return static_cast<int>(points.size() / 2); }
    double* GetPoint(int i) { return points.data() + 2 * i; }
    const double* GetPoint(int i) const { return points.data() + 2 * i; }
    // Replaces the points by a copy of count (u, v) pairs; a negative count is 0.
    void SetPoints(int count, const double* uv);
    // Bytes of the stored form: 4 + 16 x point count.
    int GetStoredSize() const { return 4 + 16 * GetPointCount(); }
};

struct TrimWire {
    std::vector<TrimPolyline> pieces;

    int GetPieceCount() const { return static_cast<int>(pieces.size()); }
};

// Writes int32 point count then the (u, v) pairs.
void WriteTrimPolyline(platform::Archive& ar, const TrimPolyline& polyline);
// Reads one polyline in that form. A negative count, or one that the bytes
// remaining in the archive cannot hold, is refused: the archive is marked
// failed, the polyline left empty and false returned. Nothing is allocated
// beyond what the remaining bytes can fill.
bool ReadTrimPolyline(platform::Archive& ar, TrimPolyline& polyline);

// True when count items of itemSize bytes each fit in the archive's remaining
// bytes (count must not be negative). Readers check every count with it
// before they allocate.
bool CountFitsRemaining(const platform::Archive& ar, long long count, long long itemSize);
