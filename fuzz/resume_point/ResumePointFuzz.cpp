// The resume point offered for a program. A point written for a program, as the run writes it
// (the board's settings or the file), is offered for that program with the block written (none
// for a block 0); a program differing from it by one byte, or one with no mark, is offered
// nothing. From any resume file whatever, a point is offered only for the program whose mark it
// carries, and a point that carries the program's mark is offered.
//
// Input: the first byte chooses the family (bit 0: the board's settings, else the file), the
// program asked for (bits 1-2: the one the point was written for or the stored point names,
// one differing by a byte, one with no mark, or for any file the program made of the rest of the
// input) and for the file whether the point is written (bit 3) or the rest is the file's text
// (the board's point is always written). A written point takes its block from the next four
// bytes; the rest is its program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

#include "control/app/LoaderWalk.h"
#include "control/app/RunRecord.h"
#include "fuzz/FuzzTempFile.h"
#include "fuzz/RastorFuzzEnv.h"

// A program long enough for any stored point: the offer is checked for its mark alone.
constexpr int kAnyLength = std::numeric_limits<int>::max();

using namespace rastor;

namespace {

// A point written for `program` and asked for by the program `asked` chooses.
void WrittenPoint(bool board, int asked, const uint8_t* rest, size_t restSize, const std::string& path) {
    int32_t block = 0;
    std::memcpy(&block, rest, restSize < 4 ? restSize : 4);
    const std::vector<uint8_t> program(rest + (restSize < 4 ? restSize : 4), rest + restSize);
    const std::string mark = ProgramMarkOf(program.data(), program.size());
    if (WriteResumePoint(board, path, block, ResumeText(block < 0 ? 0 : block, 10.5f, -3, 2.25f), mark) != 0) return;

    std::string askedMark;
    switch (asked) {
    case 1: {
        // The same program with one byte changed (or one more byte when it has none).
        std::vector<uint8_t> other = program;
        if (other.empty())
            other.push_back(0);
        else
            other[uint32_t(block) % other.size()] ^= 0x5A;
        askedMark = ProgramMarkOf(other.data(), other.size());
        break;
    }
    case 2: break;
    default: askedMark = mark; break;
    }
    const ResumePoint offered = StoredResumePointFor(askedMark, kAnyLength, board, path);
    if (offered.kind == ResumeRead::Missing) std::abort();
    const bool forThisProgram = asked == 0 || asked == 3;
    if (forThisProgram && block > 0) {
        if (offered.kind != ResumeRead::Block || offered.block != block || offered.mark != mark) std::abort();
    } else if (offered.kind == ResumeRead::Block) {
        std::abort();
    }
}

// Any file text: a point is offered only for the program whose mark it carries.
void AnyFile(int asked, const uint8_t* rest, size_t restSize, const fuzzsupport::TempFile& temp) {
    if (!temp.Write(rest, restSize)) return;
    const ResumePoint stored = ReadResumeFile(temp.Path());
    std::string mark;
    switch (asked) {
    case 0: mark = stored.mark; break;
    case 1: mark = stored.mark + "0"; break;
    case 2: break;
    default: mark = ProgramMarkOf(rest, restSize); break;
    }
    const ResumePoint offered = StoredResumePointFor(mark, kAnyLength, false, temp.Path());
    if (offered.kind == ResumeRead::Missing) std::abort();
    if (offered.kind == ResumeRead::Block) {
        if (mark.empty() || offered.mark != mark || stored.mark != mark) std::abort();
        if (stored.kind != ResumeRead::Block || offered.block != stored.block) std::abort();
    } else if (stored.kind == ResumeRead::Block && !stored.mark.empty() && stored.mark == mark) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::RastorEnv env;
    static const fuzzsupport::TempFile temp("resume_point");
    if (!env.Ready() || size == 0) return 0;
    const bool board = (data[0] & 1) != 0;
    const int asked = (data[0] >> 1) & 3;
    const bool written = board || (data[0] & 8) != 0;
    if (written)
        WrittenPoint(board, asked, data + 1, size - 1, temp.Path());
    else
        AnyFile(asked, data + 1, size - 1, temp);
    return 0;
}
