/*
 * Keeps the machine description as a growable table of axes and derives the rotary chain from it.
 * The tree is stored in both directions, as a parent index in each axis and as a list of links in
 * the parent. The chain holds pointers into the table, so it has to be rebuilt after axes are
 * added.
 */
#include "control/sim/cl/KitMachine.h"

#include <cstring>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"

namespace control::sim {

namespace {

bool Valid(const ETAT& etat, std::int32_t element) { return element >= 0 && element < etat.axisCount; }

// Once kRotaryChainSlots axes are held, further ones are left out.
void AppendToChain(ETAT& etat, AXE* axis) {
    if (etat.chainCount < kRotaryChainSlots) etat.chain[etat.chainCount++] = axis;
}

}  // namespace

std::uint32_t EtatDescriptionGeneration = 0;

// Clears the pointers without freeing them, so a used axis must have its links and collisions
// freed first.
void AxisInit(AXE& axis) {
    std::memset(static_cast<void*>(&axis), 0, sizeof axis);
    axis.coordinate = -1;
    axis.scale = 1.0f;
    axis.step = 10.0f;
    axis.frame = KitMat{};
    axis.parent = -1;
}

void HeadInit(HEAD& head) {
    std::memset(static_cast<void*>(&head), 0, sizeof head);
    head.element = -1;
}

void TableInit(TABLE& table) {
    std::memset(static_cast<void*>(&table), 0, sizeof table);
    table.element = -1;
}

// Returns the new index, or -1 when memory runs out; axisCount rises only at the end, so a failure
// adds no axis.
std::int32_t AxisAdd(ETAT& etat, std::int32_t parent, const KitVec& offset) {
    EtatDescriptionChanged();
    if (parent >= etat.axisCount) parent = -1;
    if (etat.axisCount >= etat.axisCapacity) {
        const std::int32_t wanted = etat.axisCapacity == 0 ? kAxisTableFirst : etat.axisCapacity + 1;
        void* grown = KitRealloc(etat.axes, std::size_t(wanted) * sizeof(AXE));
        if (grown == nullptr) {
            KitFatalError(MsgText(6, 38));
            return -1;
        }
        etat.axes = static_cast<AXE*>(grown);
        etat.axisCapacity = wanted;
    }
    const std::int32_t index = etat.axisCount;
    if (parent >= 0) {
        // Taken only after the table has grown, since growing may move it.
        AXE& up = etat.axes[parent];
        void* grown = KitRealloc(up.links, std::size_t(up.linkCount + 1) * sizeof(LIEN));
        if (grown == nullptr) {
            KitFatalError(MsgText(6, 39));
            return -1;
        }
        up.links = static_cast<LIEN*>(grown);
        up.links[up.linkCount++] = LIEN{index, offset, KitMat{}};
    }
    AxisInit(etat.axes[index]);
    etat.axes[index].parent = parent;
    ++etat.axisCount;
    return index;
}

// With duplicates the lowest index wins; -1 matches axes whose coordinate is unset.
AXE* EtatFindAxisByCoord(ETAT& etat, std::int32_t coordinate) {
    for (std::int32_t i = 0; i < etat.axisCount; ++i)
        if (etat.axes[i].coordinate == coordinate) return &etat.axes[i];
    return nullptr;
}

void EtatFreeDescription(ETAT& etat) {
    EtatDescriptionChanged();
    for (std::int32_t i = 0; i < etat.axisCount; ++i) {
        KitFree(etat.axes[i].links);
        KitFree(etat.axes[i].collisions);
        AxisInit(etat.axes[i]);
    }
    KitFree(etat.axes);
    KitFree(etat.heads);
    KitFree(etat.tables);
    etat.axes = nullptr;
    etat.heads = nullptr;
    etat.tables = nullptr;
    etat.axisCount = etat.axisCapacity = etat.headCount = etat.tableCount = 0;
    etat.chainTop = nullptr;
    etat.chainCount = 0;
}

void EtatBuildRotaryChain(ETAT& etat) {
    EtatDescriptionChanged();
    etat.chainTop = nullptr;
    etat.chainCount = 0;
    const EtatMotionState& state = etat.current;
    if (state.head >= 0 && state.head < etat.headCount) {
        std::int32_t e = etat.heads[state.head].element;
        // With bed 0, linear 1, rotary 2, rotary 3 and tool 4, the climb from 4 stops at 1 with
        // chainTop at 2; the descent then appends 2 and 3, outermost first.
        while (Valid(etat, e) && (etat.axes[e].kind == kAxeRotary || etat.axes[e].kind == kAxeTool) &&
               Valid(etat, etat.axes[e].parent)) {
            etat.chainTop = &etat.axes[e];
            e = etat.axes[e].parent;
        }
        for (AXE* a = etat.chainTop; a != nullptr && a->kind == kAxeRotary && a->linkCount > 0;) {
            AppendToChain(etat, a);
            const std::int32_t child = a->links[0].child;
            a = Valid(etat, child) ? &etat.axes[child] : nullptr;
        }
    }
    if (state.table >= 0 && state.table < etat.tableCount) {
        std::int32_t e = etat.tables[state.table].element;
        while (Valid(etat, e) && etat.axes[e].kind == kAxeWorkpiece && Valid(etat, etat.axes[e].parent))
            e = etat.axes[e].parent;
        // The table side is appended innermost first. The scales are assigned, not multiplied, so
        // a rebuild gives the same values.
        while (Valid(etat, e) && etat.axes[e].kind != kAxeBed && Valid(etat, etat.axes[e].parent)) {
            AXE& a = etat.axes[e];
            if (a.kind == kAxeRotary) {
                AppendToChain(etat, &a);
                a.scale = -kDegreesToRadians;
            } else if (a.kind == kAxeLinear) {
                a.scale = -1.0f;
            }
            e = a.parent;
        }
    }
}

}  // namespace control::sim
