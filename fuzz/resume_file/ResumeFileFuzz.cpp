// Any bytes as the resume point file: reading never crashes; a resume point read names a block
// that is not negative and a position the machine can go to, and carries as its program's mark
// the text of the file after the point's line (less its line end), or none when that is empty;
// the text the run writes for it, mark included, reads back as the same block and mark.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/app/LoaderWalk.h"
#include "control/app/RunRecord.h"
#include "fuzz/FuzzTempFile.h"

using namespace rastor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("resume_file");
    if (!temp.Write(data, size)) return 0;
    const ResumePoint p = ReadResumeFile(temp.Path());
    if (p.kind == ResumeRead::Missing) std::abort();
    if (p.kind != ResumeRead::Block) return 0;
    if (p.block < 0 || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
    // The mark line: whatever follows the first line feed, without the line ends and blanks
    // that close it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string mark;
    if (const size_t eol = text.find('\n'); eol != std::string::npos) {
        mark = text.substr(eol + 1);
        while (!mark.empty() && (mark.back() == '\n' || mark.back() == '\r' || mark.back() == ' ')) mark.pop_back();
    }
    if (p.mark != mark) std::abort();
    // Fields are at most 20 characters: only positions the machine can reach are written back.
    if (std::fabs(p.x) < 1e6f && std::fabs(p.y) < 1e6f && std::fabs(p.z) < 1e6f) {
        const ResumePoint again = ParseResumeText(ResumeText(p.block, p.x, p.y, p.z));
        if (again.kind != ResumeRead::Block || again.block != p.block) std::abort();
        // Written with its mark, as the run writes it, the point reads back with that mark.
        if (p.block > 0 && !p.mark.empty()) {
            const ResumePoint marked = ParseResumeText(ResumeFileText(ResumeText(p.block, p.x, p.y, p.z), p.block, p.mark));
            if (marked.kind != ResumeRead::Block || marked.block != p.block || marked.mark != p.mark) std::abort();
        }
    }
    return 0;
}
