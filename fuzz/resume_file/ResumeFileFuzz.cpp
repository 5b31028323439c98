// Any bytes as the resume point file: reading never crashes; a resume point read names a block
// that is not negative and a position the machine can go to, and a mark that is text of the
// file; the text the run writes for it reads back as the same block. Written with its mark as
// the run writes it, the point reads back with that mark and is offered for it, and for no mark
// that differs from it by a byte.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "control/app/LoaderWalk.h"
#include "control/app/RunRecord.h"
#include "fuzz/FuzzTempFile.h"

// A program long enough for any stored point: the offer is checked for its mark alone.
constexpr int kAnyLength = std::numeric_limits<int>::max();

using namespace rastor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("resume_file");
    if (!temp.Write(data, size)) return 0;
    const ResumePoint p = ReadResumeFile(temp.Path());
    if (p.kind == ResumeRead::Missing) std::abort();
    if (p.kind != ResumeRead::Block) return 0;
    if (p.block < 0 || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find(p.mark) == std::string::npos) std::abort();
    // Fields are at most 20 characters: only positions the machine can reach are written back.
    if (std::fabs(p.x) < 1e6f && std::fabs(p.y) < 1e6f && std::fabs(p.z) < 1e6f) {
        const ResumePoint again = ParseResumeText(ResumeText(p.block, p.x, p.y, p.z));
        if (again.kind != ResumeRead::Block || again.block != p.block) std::abort();
        // Written with its mark, as the run writes it, the point reads back with that mark.
        if (p.block > 0 && !p.mark.empty()) {
            const ResumePoint marked = ParseResumeText(ResumeFileText(ResumeText(p.block, p.x, p.y, p.z), p.block, p.mark));
            if (marked.kind != ResumeRead::Block || marked.block != p.block || marked.mark != p.mark) std::abort();
            // The file as the run writes it: offered for the program of that mark only.
            if (WriteResumePoint(false, temp.Path(), p.block, ResumeText(p.block, p.x, p.y, p.z), p.mark) != 0) return 0;
            const ResumePoint offered = StoredResumePointFor(p.mark, kAnyLength, false, temp.Path());
            if (offered.kind != ResumeRead::Block || offered.block != p.block || offered.mark != p.mark) std::abort();
            std::string other = p.mark;
            other[size % other.size()] ^= 0x5A;
            if (StoredResumePointFor(other, kAnyLength, false, temp.Path()).kind == ResumeRead::Block) std::abort();
        }
    }
    return 0;
}
