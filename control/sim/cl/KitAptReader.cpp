/*
 * Builds the reader that serves APT text from an input level: opening loads its data, each read
 * takes one statement at the data's cursor, closing releases it.
 */
#include "control/sim/cl/KitAptReader.h"

#include "control/sim/cl/KitClReader.h"
#include "control/sim/cl/KitInputFiles.h"
#include "control/sim/cl/KitMacro.h"

namespace control::sim {

namespace {

void Opened(InputLevel& level) { InputDataLoad(level); }

void Closed(InputLevel& level) { InputDataRelease(level); }

std::int32_t ReadText(InputLevel& level, std::string& text, std::string& label, std::string& comment,
                      std::int32_t& lineOffset) {
    InputFileData* data = InputDataOf(level);
    if (data == nullptr) return 1;
    const std::int32_t end = AptReadStatementFrom(data->bytes, data->cursor, text, label, comment, lineOffset);
    // The position moves only when a read returns 0; after any other result, such as the 1 for a
    // level without data, it keeps its earlier value.
    if (end == 0) level.position = lineOffset;
    return end;
}

}  // namespace

InputReader AptTextReader() {
    InputReader reader;
    reader.opened = &Opened;
    reader.closed = &Closed;
    reader.readText = &ReadText;
    reader.ending = [](InputLevel&, KitStatement& statement) { return ClCircleCloseAtEnd(statement); };
    return reader;
}

}  // namespace control::sim
