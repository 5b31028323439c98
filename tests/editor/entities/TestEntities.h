#pragma once
// Small stand-ins for entity types, used to exercise the base class and the
// record: a point-like type with 24 bytes of data and an arc-like type that
// builds a one-polyline display cache.
#include "editor/entities/Entite.h"
#include "platform/base/Archive.h"

#include <cmath>

namespace testent {

class StandInPoint : public CEntite {
public:
    double xyz[3] = {0, 0, 0};
    StandInPoint() : CEntite(kEntPoint) {}
    int GetDataSize() const override { return 24; }
    void SerializeData(platform::Archive& ar, int, int) override
    {
        for (double& v : xyz) {
            if (ar.IsStoring())
                ar.WriteDouble(v);
            else
                v = ar.ReadDouble();
        }
    }
    int ComputeExtents() override
    {
        for (int i = 0; i < 3; ++i)
            m_extents[2 * i] = m_extents[2 * i + 1] = xyz[i];
        return 0;
    }
    static std::unique_ptr<CEntite> Create() { return std::make_unique<StandInPoint>(); }
};

// Arc-like: type 4 (or another type, to test the cache rules), 8 bytes of
// data (the radius), a cache of one group holding one 49-point polyline.
class StandInArc : public CEntite {
public:
    double radius = 10.0;
    int builds = 0;
    explicit StandInArc(int type = kEntArcCercle) : CEntite(type) {}
    int GetDataSize() const override { return 8; }
    void SerializeData(platform::Archive& ar, int, int) override
    {
        if (ar.IsStoring())
            ar.WriteDouble(radius);
        else
            radius = ar.ReadDouble();
    }
    void BuildDisplayCache() override
    {
        ++builds;
        auto cache = std::make_unique<CCacheAffichage>();
        CachePolyline& p = cache->AddGroup().AddPolyline(1, 49);
        for (int i = 0; i < 49; ++i) {
            const double a = 2 * M_PI * i / 48;
            p.GetPoint(i)[0] = radius * std::cos(a);
            p.GetPoint(i)[1] = radius * std::sin(a);
        }
        cache->UpdateSize();
        SetDisplayCache(std::move(cache));
    }
    static std::unique_ptr<CEntite> Create() { return std::make_unique<StandInArc>(); }
};

// Bytes of one record written by an entity.
inline std::vector<uint8_t> RecordBytes(CEntite& e)
{
    platform::Archive ar;
    e.SerializeRecord(ar, 3, 0);
    return ar.TakeBytes();
}

}  // namespace testent
