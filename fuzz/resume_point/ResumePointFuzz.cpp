// The resume point offered for a program, from any resume file or any board settings: a point
// is offered only for the program whose mark it carries (never for another program, nor when it
// carries none), then with the block stored; a point that carries the program's mark is offered.
//
// Input: the first byte chooses the family (bit 0: the board's settings, else the file) and the
// program asked for (bits 1-2: the one the stored point names, another, one with no mark, or the
// program made of the rest of the input); the rest is the file's text, or for the board the
// block (four bytes) and the mark stored beside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/app/LoaderWalk.h"
#include "fuzz/FuzzTempFile.h"
#include "fuzz/RastorFuzzEnv.h"
#include "platform/profile/Profile.h"

using namespace rastor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::RastorEnv env;
    static const fuzzsupport::TempFile temp("resume_point");
    if (!env.Ready() || size == 0) return 0;
    const bool board = (data[0] & 1) != 0;
    const int asked = (data[0] >> 1) & 3;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;

    // What is stored, as its own reader reads it.
    ResumePoint stored;
    if (board) {
        int32_t block = 0;
        std::memcpy(&block, rest, restSize < 4 ? restSize : 4);
        const std::string mark(reinterpret_cast<const char*>(rest) + (restSize < 4 ? restSize : 4),
                               restSize < 4 ? 0 : restSize - 4);
        platform::Profile profile("Rastor");
        platform::Profile::Batch batch;
        batch.Int("PreferenceTVK1", "DernierBloc", block).String("PreferenceTVK1", kResumeMarkValue, mark);
        if (!profile.Write(batch)) return 0;
        stored.block = profile.GetInt("PreferenceTVK1", "DernierBloc", 0);
        stored.kind = stored.block > 0 ? ResumeRead::Block : ResumeRead::FromStart;
        stored.mark = profile.GetString("PreferenceTVK1", kResumeMarkValue, "");
    } else {
        if (!temp.Write(rest, restSize)) return 0;
        stored = ReadResumeFile(temp.Path());
    }

    std::string mark;
    switch (asked) {
    case 0: mark = stored.mark; break;
    case 1: mark = stored.mark + "0"; break;
    case 2: break;
    default: mark = ProgramMarkOf(rest, restSize); break;
    }
    const ResumePoint offered = StoredResumePointFor(mark, board, temp.Path());
    if (offered.kind == ResumeRead::Missing) std::abort();
    if (offered.kind == ResumeRead::Block) {
        // Offered: for the program whose mark the stored point carries, with its block.
        if (mark.empty() || offered.mark != mark || stored.mark != mark) std::abort();
        if (stored.kind != ResumeRead::Block || offered.block != stored.block) std::abort();
    } else if (stored.kind == ResumeRead::Block && !stored.mark.empty() && stored.mark == mark) {
        // A point that carries the program's mark is offered.
        std::abort();
    }
    return 0;
}
