// Rastor's run command line, typed after the program or handed over by a second start: any
// text gives a run mode of the three, and a file that is a piece of the text with no blank or
// quote at either end. Handed over in pieces, the same text gives the same command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/app/RunCommandLine.h"
#include "platform/base/HandOverMessage.h"

namespace {

bool BlankOrQuote(char c) { return c == ' ' || c == '\t' || c == '"'; }

void Check(const std::string& text, const rastor::RunCommand& c) {
    if (c.runMode < rastor::RunMachining || c.runMode > rastor::RunSimulationOnly) std::abort();
    if (c.fileOnCommandLine != !c.file.empty()) std::abort();
    if (c.file.empty()) return;
    if (c.file.size() > text.size() || text.find(c.file) == std::string::npos) std::abort();
    if (BlankOrQuote(c.file.front()) || BlankOrQuote(c.file.back())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const rastor::RunCommand direct = rastor::ParseRunCommandLine(text);
    Check(text, direct);
    // The same text handed over by a second start, its bytes arriving a few at a time.
    if (text.size() > platform::kMaxHandOverText) return 0;
    const std::string framed = platform::FrameHandOverMessage(text);
    const size_t piece = 1 + (size ? data[0] % 16 : 0);
    std::string received, handed;
    platform::HandOverParse state = platform::HandOverParse::NeedMore;
    for (size_t at = 0; at < framed.size() && state == platform::HandOverParse::NeedMore; at += piece) {
        received.append(framed, at, piece);
        state = platform::ParseHandOverMessage(received, handed);
    }
    if (state != platform::HandOverParse::Complete || handed != text) std::abort();
    const rastor::RunCommand over = rastor::ParseRunCommandLine(handed);
    if (over.runMode != direct.runMode || over.file != direct.file) std::abort();
    return 0;
}
