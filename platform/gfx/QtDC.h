// A device context drawing through a QPainter that the caller owns and keeps active (a widget's
// paint event, a printer, a PDF writer, an image). For the application layer only.
#pragma once

#include "platform/gfx/DeviceContext.h"

class QPainter;

namespace platform::gfx {

class QtDC : public DeviceContext {
public:
    // The painter must be active and outlive this object. Its state is saved here and restored
    // by the destructor; its current world transform becomes the device space. GetPixel and
    // BitBlt from this context work only when the painter paints on a QImage.
    explicit QtDC(QPainter& painter);
    ~QtDC() override;
};

}  // namespace platform::gfx
