#pragma once
// CMaillage (type 10): a surface given as triangular facets, each with its
// own unit normal. Drawn filled and lit in shaded views and as triangle
// outlines otherwise; the machining code reads the facets through the getters.
#include "editor/entities/Entite.h"

#include <vector>

class CMaillage : public CEntite {
public:
    // Doubles per facet: normal, vertex 1, vertex 2, vertex 3 (x, y, z each).
    static constexpr int kFacetDoubles = 12;

    CMaillage();
    CMaillage(const CMaillage& other) = default;
    ~CMaillage() override = default;

    // Touches the date; when n exceeds the capacity the array is replaced by
    // one of exactly n facets. Copies the n facets; returns n. A negative n
    // (or a null array) is taken as 0.
    int SetFacets(int n, const double* facets);
    int GetFacetCount() const { return m_count; }
    // Null when there are no facets.
    double* GetFacets() { return m_count > 0 ? m_facets.data() : nullptr; }
    const double* GetFacets() const { return m_count > 0 ? m_facets.data() : nullptr; }
    // Facets the array can hold as far as SetFacets knows: 0 after reading
    // from a file, so that the next SetFacets replaces the array.
    int GetCapacity() const { return m_capacity; }
    // Facets the array really holds.
    int GetAllocatedFacets() const { return static_cast<int>(m_facets.size() / kFacetDoubles); }

    // A mesh without facets has the extents (0, 0, 0, 0, 0, 0).
    int ComputeExtents() override;
    int GetDataSize() const override { return 4 + 96 * m_count; }
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    int Transform(const double m[16]) override;

private:
    std::int32_t m_capacity = 0;
    std::int32_t m_count = 0;
    std::vector<double> m_facets;  // allocated facets x 12; the first m_count are in use
};
