// Any bytes as an IGES model file: never a crash, a read past the file or a section, an endless
// nesting, or a body whose faces and wires name points it does not have.
#include <cstdint>
#include <cstdio>

#include "control/sim/render/KitIges.h"
#include "control/sim/render/KitModel.h"
#include "fuzz/FuzzTempFile.h"

using namespace control::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::TempFile file("sim_iges", ".igs");
    static KitModelSlot slot;
    static bool quiet = (std::freopen("/dev/null", "w", stdout), true);
    (void)quiet;
    if (!file.Write(data, size)) return 0;
    ModelSlotInit(slot);
    slot.tolerance = 0.5f;
    if (IgesFileRead(file.Path().c_str(), slot) == 0 && ModelSlotBuildFacets(slot, slot.body, 1) == 0) {
        const ENT& body = slot.body;
        for (std::int32_t f = 0; f < body.faceCount; ++f) {
            const FACETTE& face = body.faces[f];
            if (face.corners > 4) __builtin_trap();
            for (int c = 0; c < face.corners; ++c)
                if (face.points[c] < 0 || face.points[c] >= body.pointCount || face.normals[c] < 0 ||
                    face.normals[c] >= body.normalCount)
                    __builtin_trap();
        }
        for (std::int32_t e = 0; e < body.elementCount; ++e)
            if (body.elements[e].kind <= 3 &&
                (body.elements[e].value < 0 || body.elements[e].value >= body.pointCount))
                __builtin_trap();
    }
    ModelSlotClear(slot, 1);
    return 0;
}
