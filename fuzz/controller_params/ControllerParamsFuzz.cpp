// Controller parameter files and the controller's text scanning; the first byte chooses the
// reader, the rest is the file. Reading never crashes; a parameter file that reads is written
// back and reads to the same records; a text line never exceeds its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/core/Kirv_Pilot/ControllerParams.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "fuzz/FuzzTempFile.h"

using namespace control::pilot;

namespace {

const fuzzsupport::TempFile& Temp() {
    static const fuzzsupport::TempFile temp("controller_params");
    return temp;
}

template <typename Block, typename Axis, typename Read, typename Write, typename EncB, typename EncA>
void RoundTrip(Read read, Write write, EncB encB, EncA encA) {
    Block block{};
    std::array<Axis, 9> axes{};
    int32_t extra = 0;
    if (read(Temp().Path(), block, &axes, &extra) != kOk) return;
    if (write(Temp().Path(), block, &axes, &extra) != kOk) std::abort();
    Block block2{};
    std::array<Axis, 9> axes2{};
    int32_t extra2 = 0;
    if (read(Temp().Path(), block2, &axes2, &extra2) != kOk || encB(block2) != encB(block) || extra2 != extra)
        std::abort();
    for (size_t i = 0; i < axes.size(); ++i)
        if (encA(axes[i]) != encA(axes2[i])) std::abort();
}

void ScanText(const uint8_t* data, size_t size) {
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return;
    const int capacity = size > 0 ? 2 + data[0] % 120 : 10;
    std::string line;
    bool eof = false;
    // Every call consumes at least one byte or ends the file: bounded by the input.
    for (size_t calls = 0; calls <= size + 1 && !eof; ++calls) {
        const int rc = ReadTextLine(f, line, capacity, true, calls % 2 == 0, '"', '"', &eof);
        if (static_cast<int>(line.size()) > capacity - 1) std::abort();
        if (rc != kOk && rc != kErrReceiveOverflow) std::abort();
        size_t pos = 0;
        while (pos < line.size()) {
            double value = 0;
            const size_t before = pos;
            ScanNumber(line, pos, value);
            if (pos > line.size()) std::abort();
            if (pos == before) ++pos;
        }
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
    case 0:
        if (!Temp().Write(data + 1, size - 1)) return 0;
        RoundTrip<FramedCnParams, NcAxisParams>(FramedCnReadParamFile, FramedCnWriteParamFile,
                                                 EncodeFramedCnParams, EncodeNcAxisParams);
        break;
    case 1:
        if (!Temp().Write(data + 1, size - 1)) return 0;
        RoundTrip<IselParams, IselAxisParams>(
            IselReadParamFile, IselWriteParamFile, EncodeIselParams,
            [](const IselAxisParams& a) { return std::string(a.bytes.begin(), a.bytes.end()); });
        break;
    default:
        ScanText(data + 1, size - 1);
        break;
    }
    return 0;
}
