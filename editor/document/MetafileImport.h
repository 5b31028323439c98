#pragma once
// Reading an enhanced metafile (the drawing format other programs put on the
// clipboard) into the shapes a paste turns into entities. The bytes are
// checked whole first; a refused metafile yields nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace metafile {

// One shape in millimetres, z = 0, with the pen it was drawn with.
struct Shape {
    enum Kind { kPoint, kPolyline, kBezier, kEllipse };
    Kind kind = kPolyline;
    std::vector<double> points;  // x, y, z per point; an ellipse's centre
    double radiusX = 0.0, radiusY = 0.0;  // ellipse half axes
    int colour = 0;      // palette index
    int lineType = 0;    // 0 solid, 1 dashed, 2 dash-dot
    int widthIndex = 2;  // index of the line-width table
};

// What one paste may hold at most.
struct Limits {
    std::size_t maxBytes = 64u * 1024u * 1024u;
    std::size_t maxPoints = 1000000;
    std::size_t maxShapes = 200000;
};

// Checks every record (its size against the bytes left, its counts against
// its size) and the limits, then runs the measuring pass and the creating
// pass. True with the shapes (possibly none) when the metafile was read,
// false with no shape when it was refused.
bool ReadMetafile(const std::uint8_t* data, std::size_t size, std::vector<Shape>& shapes,
                  const Limits& limits = {});

}  // namespace metafile
