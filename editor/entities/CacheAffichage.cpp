/*
 * Builds, measures and stores the groups of polylines that make up a display cache. A builder
 * appends groups and polylines, fills the points in place and then updates the size, because
 * storing writes the size field as it stands. Reading replaces the whole content and either
 * succeeds completely or leaves no group behind.
 */
#include "editor/entities/CacheAffichage.h"

#include "platform/base/Archive.h"

#include <climits>

// A zero or negative count gives an empty polyline. The reference points into the group's vector,
// so the next polyline added to the same group may invalidate it.
CachePolyline& CacheGroup::AddPolyline(int kind, int pointCount)
{
    CachePolyline& p = polylines.emplace_back();
    p.kind = kind;
    p.points.assign(3 * static_cast<size_t>(pointCount > 0 ? pointCount : 0), 0.0);
    return p;
}

// The reference may become invalid as soon as another group is added, so a group is filled before
// the next one is requested.
CacheGroup& CCacheAffichage::AddGroup() { return m_groups.emplace_back(); }

bool CCacheAffichage::ComputeBox(double box[6]) const
{
    // The first point sets all six bounds; without this flag the zeros in e would pull the origin
    // into the box.
    bool first = true;
    double e[6] = {0, 0, 0, 0, 0, 0};
    for (const CacheGroup& group : m_groups)
        for (const CachePolyline& pl : group.polylines)
            for (int i = 0; i < pl.GetPointCount(); ++i) {
                const double* p = pl.GetPoint(i);
                for (int a = 0; a < 3; ++a) {
                    if (first || p[a] < e[2 * a])
                        e[2 * a] = p[a];
                    if (first || p[a] > e[2 * a + 1])
                        e[2 * a + 1] = p[a];
                }
                first = false;
            }
    if (first)
        return false;
    for (int a = 0; a < 6; ++a)
        box[a] = e[a];
    return true;
}

// One group with one polyline of two points gives 16 + 4 + 8 + 48 = 76 bytes. The sum runs in 64
// bits and is capped at INT_MAX, so it cannot wrap to a negative size.
int CCacheAffichage::ComputeSize() const
{
    long long size = kHeaderSize;
    for (const CacheGroup& g : m_groups) {
        size += 4;
        for (const CachePolyline& p : g.polylines)
            size += 8 + 24LL * p.GetPointCount();
    }
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

bool CCacheAffichage::Serialize(platform::Archive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_size);
        ar.WriteDouble(m_tolerance);
        ar.WriteInt32(GetGroupCount());
        for (const CacheGroup& g : m_groups) {
            ar.WriteInt32(g.GetPolylineCount());
            for (const CachePolyline& p : g.polylines) {
                ar.WriteInt32(p.kind);
                ar.WriteInt32(p.GetPointCount());
                for (double v : p.points)
                    ar.WriteDouble(v);
            }
        }
        return true;
    }

    m_groups.clear();
    // Groups read before the failure are discarded too, so a caller never sees half a cache.
    auto refuse = [&]() {
        m_groups.clear();
        ar.SetFailed();
        return false;
    };
    m_size = ar.ReadInt32();
    m_tolerance = ar.ReadDouble();
    const std::int32_t groupCount = ar.ReadInt32();
    // Every group needs at least its 4-byte count, every polyline its 8-byte
    // head and every point 24 bytes: a count the remaining bytes cannot hold
    // is refused before anything is allocated for it.
    if (ar.Failed() || groupCount < 0 || static_cast<size_t>(groupCount) > ar.Remaining() / 4)
        return refuse();
    m_groups.resize(static_cast<size_t>(groupCount));
    for (CacheGroup& g : m_groups) {
        const std::int32_t polylineCount = ar.ReadInt32();
        if (ar.Failed() || polylineCount < 0 ||
            static_cast<size_t>(polylineCount) > ar.Remaining() / 8)
            return refuse();
        g.polylines.resize(static_cast<size_t>(polylineCount));
        for (CachePolyline& p : g.polylines) {
            p.kind = ar.ReadInt32();
            const std::int32_t pointCount = ar.ReadInt32();
            if (ar.Failed() || pointCount < 0 ||
                static_cast<size_t>(pointCount) > ar.Remaining() / 24)
                return refuse();
            p.points.resize(3 * static_cast<size_t>(pointCount));
            for (double& v : p.points)
                v = ar.ReadDouble();
        }
    }
    if (ar.Failed())
        return refuse();
    return true;
}
