// The section-set dump: the input is a section's record in the dump file (after the header
// and the set's record), reloaded as the section engine does for a released section.
// Reloading never crashes nor allocates beyond what the record's bytes can describe, and a
// reloaded section's point list is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fuzz/FuzzTempFile.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/SectionSet.h"

using namespace kernel;

namespace {

struct Dump {
    fuzzsupport::TempFile temp{"section_dump"};
    SectionSet set;
    long recordStart = 0;
    bool ready = false;
    Dump() {
        InitSectionSet(&set);
        if (temp.Path().empty() || ReserveSectionSet(&set, 1) < 0) return;
        set.count = 1;
        std::strncpy(set.dump.path, temp.Path().c_str(), sizeof set.dump.path - 1);
        if (OpenSectionSetDump(&set) < 0) return;
        std::fflush(set.dump.file);
        recordStart = std::ftell(set.dump.file);
        ready = recordStart > 0;
    }
    ~Dump() { FreeSectionSet(&set); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Dump dump;
    if (!dump.ready) return 0;
    std::FILE* f = dump.set.dump.file;
    if (std::fflush(f) != 0 || ftruncate(fileno(f), dump.recordStart) != 0 ||
        std::fseek(f, dump.recordStart, SEEK_SET) != 0 || std::fwrite(data, 1, size, f) != size)
        return 0;
    KernelError error;
    BindKernelError(&error);
    SectionProfile& s = dump.set.sections[0];
    s.dumpOffset = int32_t(dump.recordStart);
    if (ReloadSection(&dump.set, 0) == 0 && s.state == kSectionSaved) {
        if (s.linkedCount < 0 || s.linkedCount > s.pointCapacity) std::abort();
        int32_t k = 0;
        for (int32_t i = s.linkedCount > 0 ? 0 : -1; i >= 0; i = s.points[i].next)
            if (++k > s.linkedCount) std::abort();
        if (k != s.linkedCount) std::abort();
    }
    ReleaseSection(&dump.set, 0);
    UnbindKernelError();
    return 0;
}
