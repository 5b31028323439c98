/*
 * Keeps a table of loaded model files, so that a file is read and faceted once and later requests
 * get the same body. A lookup compares names, loads on a miss, then grows the table if it is full
 * and adds a record that owns its name and its body's arrays. SolidFreeAll releases the table as a
 * whole, and pointers handed out earlier end there.
 */
#include "control/sim/render/KitSolids.h"

#include <cstring>
#include <string>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/render/KitIges.h"
#include "control/sim/render/KitModel.h"

namespace control::sim {

SOLDEF** KitSolids = nullptr;
std::int32_t KitSolidCount = 0;

namespace {

std::int32_t solidCapacity = 0;

}  // namespace

std::int32_t KitSolidCapacity() { return solidCapacity; }

std::int32_t ModelFileLoad(const char* fileName, ENT& body, std::int32_t colour) {
    // Initialised before anything can fail, because SolidFind frees the body's arrays after a
    // failed load.
    EntInit(body);
    // The slot and its items are large: kept off the stack.
    static KitModelSlot slot;
    // The static slot still holds the previous call's state. Sharing it also means that loads must
    // not overlap.
    ModelSlotInit(slot);
    if (IgesFileRead(fileName, slot) != 0) {
        ModelSlotClear(slot, 1);
        return 0;
    }
    const std::int32_t built = ModelSlotBuildFacets(slot, body, colour);
    EntTrimArrays(body);
    ModelSlotClear(slot, 0);
    return built == 0 ? 1 : 0;
}

SOLDEF* SolidFind(const char* name, std::int32_t colour) {
    if (name == nullptr) return nullptr;
    // The colour counts just for the first load; a later request with another colour gets the body
    // as it is.
    for (std::int32_t i = 0; i < KitSolidCount; ++i)
        if (std::strcmp(KitSolids[i]->name, name) == 0) return KitSolids[i];
    ENT body;
    if (ModelFileLoad(name, body, colour) == 0) {
        EntFreeArrays(body);
        return nullptr;
    }
    if (KitSolidCount == solidCapacity) {
        // Pointer and capacity change after the growth has succeeded, so a failure leaves the old
        // table in use. The eleventh solid takes the capacity from 10 to 20.
        void* grown = KitRealloc(KitSolids, std::size_t(solidCapacity + kSolidStep) * sizeof(SOLDEF*));
        if (grown == nullptr) {
            KitFatalError(MsgText(13, KitSolids == nullptr ? 4 : 13));
            EntFreeArrays(body);
            return nullptr;
        }
        KitSolids = static_cast<SOLDEF**>(grown);
        solidCapacity += kSolidStep;
    }
    char* copy = KitStrDup(name);
    auto* solid = static_cast<SOLDEF*>(KitRealloc(nullptr, sizeof(SOLDEF)));
    if (copy == nullptr || solid == nullptr) {
        KitFatalError(MsgText(13, 4));
        KitFree(copy);
        KitFree(solid);
        EntFreeArrays(body);
        return nullptr;
    }
    solid->name = copy;
    // The copied struct takes over the arrays, so the local body must not be freed after this.
    solid->body = body;
    KitSolids[KitSolidCount++] = solid;
    return solid;
}

SOLDEF* SolidFindInMachineFolder(const char* name, std::int32_t colour) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr ||
        std::strstr(name, "..") != nullptr || std::strchr(name, ':') != nullptr)
        return nullptr;
    // The resolved path becomes the solid's name in the table.
    const std::string path = KitResolvePath((SiteMachineDir() + name).c_str());
    return SolidFind(path.c_str(), colour);
}

void SolidFreeAll() {
    for (std::int32_t i = 0; i < KitSolidCount; ++i) {
        KitFree(KitSolids[i]->name);
        EntFreeArrays(KitSolids[i]->body);
        KitFree(KitSolids[i]);
    }
    KitFree(KitSolids);
    KitSolids = nullptr;
    KitSolidCount = solidCapacity = 0;
}

void ModelSlotsInitAll() {
    for (KitModelSlot& slot : KitModelSlots) ModelSlotInit(slot);
}

void ModelSlotsClearAll() {
    for (KitModelSlot& slot : KitModelSlots) ModelSlotClear(slot, 1);
}

void ModelRegisterServices() {
    // Starting from the current set keeps the other registered steps.
    KitServices s = CurrentKitServices();
    s.solidFreeAll = SolidFreeAll;
    s.modelSlotsClear = ModelSlotsClearAll;
    SetKitServices(s);
}

}  // namespace control::sim
