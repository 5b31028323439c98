// The tessellation store: the input is an entity's record in the model's store file (after
// the 128-byte header), reloaded as the kernel does when a released tessellation is needed
// again. Reloading never crashes nor allocates beyond what the record's bytes can describe,
// and a refused record leaves the entity without arrays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "fuzz/FuzzTempFile.h"
#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/TessStore.h"

using namespace kernel;

namespace {

struct Store {
    fuzzsupport::TempFile temp{"tess_store"};
    GeomModel model;
    bool ready = false;
    Store() {
        InitGeomModel(model);
        const int32_t number = 0;
        ready = !temp.Path().empty() && OpenModelStore(model, temp.Path().c_str()) == 0 &&
                AddModelEntities(model, 1, &number, 0) >= 1;
    }
    ~Store() { FreeGeomModel(model); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Store store;
    if (!store.ready) return 0;
    std::FILE* f = store.model.store.file;
    if (std::fflush(f) != 0 || ftruncate(fileno(f), kBinTempHeaderSize) != 0 ||
        std::fseek(f, kBinTempHeaderSize, SEEK_SET) != 0 || std::fwrite(data, 1, size, f) != size)
        return 0;
    KernelError error;
    BindKernelError(&error);
    GeomEntity& e = store.model.entities[0];
    e.storeOffset = kBinTempHeaderSize;
    const int rc = ReloadEntityTessellation(store.model, 0);
    const SurfaceTessellation& t = e.geom.surface.tess;
    if (rc != 0 && (!t.nodes.empty() || !t.loops.empty())) std::abort();
    if (rc == 0 && t.nodes.size() != size_t(t.nU) * size_t(t.nV)) std::abort();
    FreeTessellationArrays(e.geom.surface.tess);
    UnbindKernelError();
    return 0;
}
