#pragma once
// The filtered selection: the criteria of the filter sheet's entity page and
// the values of its machining page, and the test an entity must pass to be
// selected while the sheet is open.
#include <array>

class CEntite;
struct MachiningRecord;

namespace velmar {

// Choice indices of the entity page (0 = any value, the first entry of every list).
struct EntityFilterChoices {
    int colour = 0;
    int thickness = 0;
    int lineType = 0;
    int layer = 0;
    int kind = 0;
};

// Values of the machining page.
struct MachiningFilterValues {
    int machiningKind = 0;  // 0 any
    int firstTool = 1;      // 1-based tool numbers, both bounds included
    int lastTool = 20;
    bool engraving = true;  // tool kind 1
    bool milling = true;    // tool kind 2
    bool drilling = true;   // tool kind 3
    double depthMin = -1e9;
    double depthMax = 1e9;
    double feedMin = 0.0;
    double feedMax = 1e9;
};

// Kind class of an entity type: 0 point, 1 polyline, 2 curves, 3 arcs and
// circles, 4 texts, 5 surfaces; -1 for every other type (toolpaths included,
// so a chosen kind never takes a toolpath).
int EntityKindClass(int entityType);

// The machining tests of a toolpath's record.
bool MachiningPassesFilter(const MachiningRecord& record, const MachiningFilterValues& values);

class SelectionFilter {
public:
    // colour, thickness class, line type, layer, kind; -1 = any.
    std::array<int, 5> criteria{-1, -1, -1, -1, -1};

    // Each criterion is the page's choice index minus 1.
    void SetFromChoices(const EntityFilterChoices& choices);
    void Reset() { criteria = {-1, -1, -1, -1, -1}; }
    // The entity against the criteria and, for a toolpath, the machining page.
    bool Passes(const CEntite& entity, const MachiningFilterValues& machining) const;
};

}  // namespace velmar
