// Any bytes as a tool library: never a crash, a read past a line or a name, or a solid without
// end. Every tool read gets its profile; the first one its solid and length offsets.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "control/sim/cl/KitTools.h"
#include "control/sim/render/KitEntity.h"
#include "fuzz/FuzzTempFile.h"

using namespace control::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::TempFile file("sim_tool_library", ".lib");
    if (!file.Write(data, size)) return 0;
    KitToolLibInit(0);
    std::snprintf(KitToolTables[0].fileName, kToolFileNameSize, "%s", file.Path().c_str());
    if (KitToolLibRead(0) == kToolLibRead) {
        KitToolTable& table = KitToolTables[0];
        for (std::int32_t i = 0; i < table.tools.count; ++i) {
            const KitTool& tool = table.tools[i];
            if (std::memchr(tool.name, '\0', sizeof tool.name) == nullptr) __builtin_trap();
            const KitTool* built = KitToolBuildProfile(0, i);
            if (built != nullptr && built->profileCount > 0 && built->profile == nullptr) __builtin_trap();
        }
        if (table.tools.count > 0) {
            float length[3];
            if (ENT* body = KitToolGetShape(length, table.tools[0].number); body != nullptr) {
                for (std::int32_t f = 0; f < body->faceCount; ++f)
                    for (int c = 0; c < body->faces[f].corners; ++c)
                        if (body->faces[f].points[c] < 0 || body->faces[f].points[c] >= body->pointCount) __builtin_trap();
            }
            KitToolLengthOffset(length, table.tools[0].number, 0, table.tools[0].type);
        }
    }
    KitToolLibRelease(0);
    return 0;
}
