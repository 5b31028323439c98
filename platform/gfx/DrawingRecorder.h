// What a recording device context (a metafile) receives in place of drawing on a surface:
// each call in logical units, with the pen (and for closed figures the brush) in force.
#pragma once

#include "platform/gfx/DeviceContext.h"

namespace platform::gfx {

class DrawingRecorder {
public:
    enum class Poly { Polyline, Polygon, Bezier };
    enum class Box { Rectangle, Ellipse };
    virtual ~DrawingRecorder() = default;
    virtual void MapMode(int mode) = 0;
    virtual void MoveTo(POINT p) = 0;
    virtual void LineTo(const Pen& pen, POINT p) = 0;
    virtual void Figure(Poly kind, const Pen& pen, const Brush& brush, const POINT* points, int count) = 0;
    virtual void PolyPolyline(const Pen& pen, const POINT* points, const std::uint32_t* counts,
                              int polylineCount) = 0;
    virtual void Shape(Box kind, const Pen& pen, const Brush& brush, const RECT& box) = 0;
};

}  // namespace platform::gfx
