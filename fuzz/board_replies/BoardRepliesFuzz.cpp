// Replies of the newer board as the driver reads them: bytes accumulated by the link's reader
// up to the prompt, then the version reply (firmware, model, updater), the counter reply and
// the binary replies of the immediate frames. No input may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/core/BoardConnection.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardSerialLink.h"

using namespace control::board;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReplyAccumulator acc;
    std::string reply;
    for (size_t i = 0; i < size; ++i) {
        acc.BeginPass();
        if (acc.Full()) acc.Clear();
        if (acc.Add(data[i], kPrompt, false)) {
            acc.MarkComplete();
            reply.assign(acc.Text(), acc.Count());
        }
    }
    const std::string_view text = reply.empty() ? std::string_view(reinterpret_cast<const char*>(data), size) : reply;
    volatile int sink = 0;
    const VersionReply v = ParseVersionReply(text);
    sink = sink + v.firmware + v.shift + static_cast<int>(v.keyText.size());
    sink = sink + IdentifyModel(text).code + static_cast<int>(ChooseFirmwareUpdater(text).size());
    sink = sink + (FirmwareIsCurrent(text) ? 1 : 0);
    int32_t x = 0, y = 0, z = 0;
    ParseCounterReply(text, x, y, z);
    sink = sink + x + y + z + DecimalAt(text, 12, 1) + DecimalAt(text, 11, 3);
    if (size >= 10 && (data[0] == kAck || data[0] == kNak))
        sink = sink + GetSigned24(data + 1) + GetSigned24(data + 4) + GetSigned24(data + 7);
    (void)sink;
    return 0;
}
