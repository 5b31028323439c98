#pragma once
// An entity's display cache: ready-made point lists in world coordinates, in
// groups of polylines, so that curved and composite entities are not
// evaluated again on every draw. It is also the stored form of chunk 2 of an
// entity record.
//
// Stored form, little-endian: size int32, tolerance double, groupCount int32,
// then per group polylineCount int32, and per polyline kind int32,
// pointCount int32 and pointCount x, y, z doubles. size counts every byte of
// that form, the 16-byte fixed part included.
#include <cstdint>
#include <vector>

namespace platform {
class Archive;
}

// One polyline of the cache. Kind 1: a line strip through the points.
// Kind 2: Bezier control points (each type says how it draws them).
struct CachePolyline {
    std::int32_t kind = 1;
    std::vector<double> points;  // x, y, z per point

    int GetPointCount() const { return static_cast<int>(points.size() / 3); }
    double* GetPoint(int i) { return points.data() + 3 * i; }
    const double* GetPoint(int i) const { return points.data() + 3 * i; }
};

struct CacheGroup {
    std::vector<CachePolyline> polylines;

    int GetPolylineCount() const { return static_cast<int>(polylines.size()); }
    // Appends a polyline of pointCount points, all (0, 0, 0), and returns it.
    CachePolyline& AddPolyline(int kind, int pointCount);
};

class CCacheAffichage {
public:
    static constexpr int kHeaderSize = 16;
    static constexpr double kDefaultTolerance = 0.025;

    CCacheAffichage() = default;

    int GetSize() const { return m_size; }
    int GetHeaderSize() const { return kHeaderSize; }
    int GetGroupCount() const { return static_cast<int>(m_groups.size()); }
    CacheGroup* GetGroups() { return m_groups.data(); }
    const CacheGroup* GetGroups() const { return m_groups.data(); }
    CacheGroup& GetGroup(int i) { return m_groups[i]; }
    const CacheGroup& GetGroup(int i) const { return m_groups[i]; }

    double GetTolerance() const { return m_tolerance; }
    void SetTolerance(double tolerance) { m_tolerance = tolerance; }

    // Builders append groups, fill them, then call UpdateSize.
    CacheGroup& AddGroup();
    // The byte length of the stored form for the current content.
    int ComputeSize() const;
    // size = ComputeSize(); every builder calls it when it finishes.
    void UpdateSize() { m_size = ComputeSize(); }
    // The box of every cached point as xmin, xmax, ymin, ymax, zmin, zmax; false when the
    // cache holds no point (the box is then left untouched).
    bool ComputeBox(double box[6]) const;
    void SetSize(int size) { m_size = size; }

    // Writes the stored form, or reads it replacing the content. Reading
    // checks every count against the bytes that remain and returns false
    // (the archive failed, the cache left empty) on truncated or hostile
    // input. Writing always returns true.
    bool Serialize(platform::Archive& ar);

private:
    std::int32_t m_size = 0;
    double m_tolerance = kDefaultTolerance;
    std::vector<CacheGroup> m_groups;
};
