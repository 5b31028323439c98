// Any bytes given to the PCB reader and the listing: never a read past the end, a crash or a
// hang; what the reader accepts is written back byte for byte.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "control/core/PcbListing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that the address sanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);

    control::PcbReader reader(bytes.data(), bytes.size());
    control::PcbWriter writer;
    control::PcbRecord rec;
    int error = 0;
    while (!reader.Finished() && (error = reader.Next(rec)) == 0) writer.Write(rec);
    if (reader.Position() > bytes.size()) std::abort();
    if (writer.Size() != reader.Position()) std::abort();
    for (size_t i = 0; i < writer.Size(); ++i)
        if (writer.Bytes()[i] != bytes[i]) std::abort();
    if (!reader.Finished() && error == 0) std::abort();

    std::string listing;
    const int listed = control::FormatPcbListing(bytes.data(), bytes.size(), "fuzz", listing, [](int p) {
        if (p < 0 || p > 100) std::abort();
    });
    // The listing accepts a subset of the reader's records: it may only fail where it can.
    if (listed != 0 && listed != control::NcErrPcbUnknownCommand && listed != control::NcErrPcbBitFields &&
        listed != control::NcErrPcbInvalid)
        std::abort();
    // The listing's own line ends are single CR LF; only carriage returns of the program's
    // texts may stand next to them.
    bool inputHasCr = false;
    for (uint8_t b : bytes) inputHasCr |= b == '\r';
    if (!inputHasCr && listing.find("\r\r") != std::string::npos) std::abort();
    return 0;
}
