// Reads entity records from arbitrary bytes, as the drawing-file loader does,
// and writes back every entity it gets. Types whose class is not built yet
// are read through a small stand-in so the record and chunk logic is
// exercised for every code.
#include "editor/entities/Entite.h"
#include "editor/entities/EntityFactory.h"
#include "platform/base/Archive.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A counted array of points, read the careful way.
class StandIn : public CEntite {
public:
    explicit StandIn(int type) : CEntite(type) {}
    std::vector<double> values;
    int GetDataSize() const override { return 4 + 8 * static_cast<int>(values.size()); }
    void SerializeData(platform::Archive& ar, int, int) override
    {
        if (ar.IsStoring()) {
            ar.WriteInt32(static_cast<int32_t>(values.size()));
            for (double v : values)
                ar.WriteDouble(v);
            return;
        }
        const int32_t n = ar.ReadInt32();
        if (ar.Failed() || n < 0 || static_cast<size_t>(n) > ar.Remaining() / 8) {
            ar.SetFailed();
            return;
        }
        values.resize(static_cast<size_t>(n));
        for (double& v : values)
            v = ar.ReadDouble();
    }
};

template <int Type>
std::unique_ptr<CEntite> MakeStandIn()
{
    return std::make_unique<StandIn>(Type);
}

struct StandIns {
    std::vector<std::unique_ptr<ScopedEntityCreatorOverride>> overrides;
    StandIns()
    {
        Add<kEntPoint>();
        Add<kEntPolyligne>();
        Add<kEntCourbeBezier>();
        Add<kEntArcCercle>();
        Add<kEntTexte>();
        Add<kEntMaillage>();
        Add<kEntSurfaceBezier>();
        Add<kEntSurfacePlane>();
        Add<kEntCourbeNurbs>();
        Add<kEntSurfaceNurbs>();
        Add<kEntHachure>();
        Add<kEntCote2Points>();
        Add<kEntCoteRayon>();
        Add<kEntCote3Points>();
        Add<kEntTrajectoire3D>();
        Add<kEntGroupe>();
        Add<kEntListeIds>();
    }
    template <int Type>
    void Add()
    {
        if (!CreateEntityForType(Type))
            overrides.push_back(std::make_unique<ScopedEntityCreatorOverride>(Type, &MakeStandIn<Type>));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static StandIns standIns;
    platform::Archive in(data, size);
    platform::Archive out;
    while (!in.Failed() && in.Remaining() > 0) {
        std::unique_ptr<CEntite> entity = CEntite::ReadRecord(in, 3, 0);
        if (entity)
            entity->SerializeRecord(out, 3, 0);
    }
    return 0;
}
