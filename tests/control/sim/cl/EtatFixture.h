#pragma once
// A kit whose machine state and tool tables are started as the kit's start-up starts them:
// both contexts without a control file, their variables declared, the steps registered.
// Helpers build small machine descriptions and tool libraries in place.
#include <cstring>
#include <string>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/render/KitEntity.h"
#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {

class EtatFixture : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        EtatRegisterServices();
        KitToolRegisterServices();
        for (std::int32_t c = 0; c < kKitContexts; ++c) {
            KitToolLibInit(c);
            EtatInit(c, nullptr);
            EtatRegisterVariables(c);
        }
        KitVarContext = 0;
    }
    void TearDown() override {
        for (std::int32_t c = 0; c < kKitContexts; ++c) {
            KitLoadedToolsClear(c);
            KitToolLibRelease(c);
            EtatRelease(c);
        }
        KitToolLookupCache = -1;
        KitViewMode = 0;
        KitRadiusCompensation = 1;
        KitColourSlots = {};
        KitFixture::TearDown();
    }

public:
    // A program loaded into slot 0: the current motion state is the active one.
    static FICHIER& LoadProgram() {
        KitEtats[0].dual = 1;
        return OpenStore();
    }

    static VARIABLE* Var(const char* name) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", name);
        const std::int32_t i = VarLookup(buffer, nullptr, nullptr);
        return i >= 0 ? &VarTable().entries[i] : nullptr;
    }
    static std::int32_t VarIndex(const char* name) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", name);
        return VarLookup(buffer, nullptr, nullptr);
    }

    // A library tool of context 0's table, added in place.
    static KitTool& LibraryTool(std::int32_t number, std::int32_t type = kToolEndMill, float diameter = 10.0f,
                                float total = 100.0f) {
        const std::int32_t i = KitToolAdd(0);
        EXPECT_GE(i, 0);
        KitTool& t = KitToolTables[0].tools[i];
        t.number = number;
        t.type = type;
        t.diameter = diameter;
        t.totalLength = total;
        return t;
    }

    // Element appended below parent with kind, coordinate and direction.
    static std::int32_t Element(ETAT& e, std::int32_t parent, std::int32_t kind, std::int32_t coordinate,
                                KitVec direction, KitVec offset = {}) {
        const std::int32_t i = AxisAdd(e, parent, offset);
        EXPECT_GE(i, 0);
        e.axes[i].kind = kind;
        e.axes[i].coordinate = coordinate;
        e.axes[i].direction = direction;
        if (kind == kAxeRotary) e.axes[i].scale = kDegreesToRadians;
        return i;
    }
    // A head (the first one takes the record the machine state allocated).
    static void AddHead(ETAT& e, std::int32_t number, std::int32_t element, std::int32_t tool = 0) {
        if (e.headCount > 0) e.heads = static_cast<HEAD*>(KitRealloc(e.heads, sizeof(HEAD) * (e.headCount + 1)));
        HEAD& h = e.heads[e.headCount++];
        HeadInit(h);
        h.number = number;
        h.element = element;
        h.initialLoadtl.num = tool;
    }
    static void AddTable(ETAT& e, std::int32_t number, std::int32_t element) {
        TableInit(e.tables[0]);
        e.tables[0].number = number;
        e.tables[0].element = element;
        e.tableCount = 1;
    }
};

}  // namespace control::sim::testing
