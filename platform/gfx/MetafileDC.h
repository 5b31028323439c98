// A device context that records an enhanced metafile (EMF) instead of painting: the bytes that
// other programs read from the clipboard or from a ".emf" file. Lines, polylines, polygons,
// Bezier figures, rectangles and ellipses are kept in logical units with the mapping mode and
// the pens and brushes they were drawn with; text and pixels are not recorded.
#pragma once

#include "platform/gfx/DeviceContext.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::gfx {

class EmfRecorder;

class MetafileDC : public DeviceContext {
public:
    // description: stored in the header (UTF-8, ASCII expected). dpi: the reference device.
    explicit MetafileDC(const std::string& description = "", int dpi = 96);
    ~MetafileDC() override;
    // Ends the metafile and gives its bytes: header, records, end record. Empty when it was
    // already closed; drawing afterwards records nothing.
    std::vector<unsigned char> Close();

private:
    MetafileDC(std::unique_ptr<EmfRecorder> recorder, int dpi);
    std::unique_ptr<EmfRecorder> recorder_;
};

}  // namespace platform::gfx
