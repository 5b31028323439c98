// The metafile walker. libuemf gives the record layouts and its own checks of
// each record; the walk, our size and count checks and the two passes are here.
#include "editor/document/MetafileImport.h"

#include "editor/entities/Palette.h"
#include "editor/geometry/Vector.h"

#include <uemf.h>
#include <uemf_safe.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace metafile {
namespace {

// Copies the bytes instead of casting the pointer, because a record may start at any address.
// There is no bounds check: the caller must already know that offset + 4 lies inside the record.
std::uint32_t U32(const std::uint8_t* p, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}
std::int32_t I32(const std::uint8_t* p, std::size_t offset)
{
    std::int32_t v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}
std::int16_t I16(const std::uint8_t* p, std::size_t offset)
{
    std::int16_t v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

// Record kinds the walk reads.
bool IsPoly(std::uint32_t t) { return t >= U_EMR_POLYBEZIER && t <= U_EMR_POLYLINETO; }
// The range tests here and in IsPoly rely on the five poly types having consecutive numbers, in
// the same order for both widths. Record uses that to turn a 16-bit type into its 32-bit twin.
bool IsPoly16(std::uint32_t t) { return t >= U_EMR_POLYBEZIER16 && t <= U_EMR_POLYLINETO16; }
bool IsPolyPoly(std::uint32_t t) { return t == U_EMR_POLYPOLYLINE || t == U_EMR_POLYPOLYGON; }
bool IsPolyPoly16(std::uint32_t t) { return t == U_EMR_POLYPOLYLINE16 || t == U_EMR_POLYPOLYGON16; }

// Offsets of the fields read, from libuemf's layouts.
constexpr std::size_t kPolyCount = offsetof(U_EMRPOLYLINE, cptl);
// The points follow the fixed part directly. The 16-bit records have the same fixed part, so this
// offset serves both widths.
constexpr std::size_t kPolyPoints = U_SIZE_EMRPOLYLINE;
constexpr std::size_t kPolyPolyCount = offsetof(U_EMRPOLYPOLYLINE, nPolys);
// Total number of points over all the polygons, not an offset to the points themselves.
constexpr std::size_t kPolyPolyPoints = offsetof(U_EMRPOLYPOLYLINE, cptl);
// Start of the array with one 32-bit count per polygon; the points begin after its last entry, so
// their offset depends on the number of polygons.
constexpr std::size_t kPolyPolyCounts = U_SIZE_EMRPOLYPOLYLINE;
constexpr std::size_t kHeaderDevice = offsetof(U_EMRHEADER, szlDevice);
constexpr std::size_t kHeaderMm = offsetof(U_EMRHEADER, szlMillimeters);
constexpr std::size_t kPenStyle = offsetof(U_EMRCREATEPEN, lopn) + offsetof(U_LOGPEN, lopnStyle);
constexpr std::size_t kPenWidth = offsetof(U_EMRCREATEPEN, lopn) + offsetof(U_LOGPEN, lopnWidth);
constexpr std::size_t kPenColour = offsetof(U_EMRCREATEPEN, lopn) + offsetof(U_LOGPEN, lopnColor);
constexpr std::size_t kExtPenStyle = offsetof(U_EMREXTCREATEPEN, elp) + offsetof(U_EXTLOGPEN, elpPenStyle);
constexpr std::size_t kExtPenWidth = offsetof(U_EMREXTCREATEPEN, elp) + offsetof(U_EXTLOGPEN, elpWidth);
constexpr std::size_t kExtPenColour = offsetof(U_EMREXTCREATEPEN, elp) + offsetof(U_EXTLOGPEN, elpColor);

// The smallest size of each record the walk reads (0: not read).
std::size_t MinimumSize(std::uint32_t t)
{
    if (IsPoly(t))
        return U_SIZE_EMRPOLYLINE;
    if (IsPoly16(t))
        return U_SIZE_EMRPOLYLINE16;
    if (IsPolyPoly(t))
        return U_SIZE_EMRPOLYPOLYLINE;
    if (IsPolyPoly16(t))
        return U_SIZE_EMRPOLYPOLYLINE16;
    switch (t) {
    case U_EMR_HEADER: return kHeaderMm + sizeof(U_SIZEL);
    case U_EMR_SETWINDOWEXTEX:
    case U_EMR_SETWINDOWORGEX:
    case U_EMR_SETVIEWPORTEXTEX:
    case U_EMR_SETVIEWPORTORGEX:
    case U_EMR_MOVETOEX:
    case U_EMR_LINETO: return sizeof(U_EMR) + 8;
    case U_EMR_SETMAPMODE: return sizeof(U_EMR) + 4;
    case U_EMR_CREATEPEN: return sizeof(U_EMRCREATEPEN);
    case U_EMR_EXTCREATEPEN: return kExtPenColour + sizeof(U_COLORREF);
    case U_EMR_ELLIPSE:
    case U_EMR_RECTANGLE: return sizeof(U_EMRELLIPSE);
    default: return 0;
    }
}

// Types libuemf has no check for (it says so on the console): the walk
// ignores them, their size check is enough.
bool LibraryChecks(std::uint32_t t)
{
    switch (t) {
    case 69: case 96: case 97: case 102: case 103: case 105: case 106: case 107: case 109:
    case 110: case 111: case 112: case 113: case 117: case 119: case 120: case 121: return false;
    default: return true;
    }
}

// Checks one record whose size already fits the bytes left; adds its points
// and shapes to the totals. False when its counts do not fit its size.
bool CheckRecord(const std::uint8_t* r, std::uint32_t type, std::size_t size, std::uint64_t& points,
                 std::uint64_t& shapes)
{
    // This test must come first: it makes the count fields readable and keeps the subtractions
    // from size below from wrapping around.
    const std::size_t minimum = MinimumSize(type);
    if (minimum > 0 && size < minimum)
        return false;
    if (IsPoly(type) || IsPoly16(type)) {
        const std::uint64_t n = U32(r, kPolyCount);
        const std::size_t each = IsPoly(type) ? 8 : 4;
        // Dividing the room left avoids the overflow that multiplying n could cause. With 32 bytes
        // after the fixed part, at most 4 wide or 8 short points are accepted.
        if (n > (size - kPolyPoints) / each)
            return false;
        // An upper bound on what Poly stores: besides the n points it may add the current point in
        // front or repeat the first one at the end.
        points += n + 2;
        shapes += 1;
    } else if (IsPolyPoly(type) || IsPolyPoly16(type)) {
        const std::uint64_t polys = U32(r, kPolyPolyCount);
        const std::uint64_t n = U32(r, kPolyPolyPoints);
        const std::size_t each = IsPolyPoly(type) ? 8 : 4;
        if (polys > (size - kPolyPolyCounts) / 4)
            return false;
        // Cannot go below zero, since the count array was just shown to fit. For 36 bytes after
        // the fixed part, 2 polygons take 8 and leave 28, room for 7 short points.
        const std::size_t left = size - kPolyPolyCounts - static_cast<std::size_t>(polys) * 4;
        if (n > left / each)
            return false;
        std::uint64_t sum = 0;
        for (std::uint64_t i = 0; i < polys; ++i)
            sum += U32(r, kPolyPolyCounts + static_cast<std::size_t>(i) * 4);
        // PolyPoly steps through the points by the separate counts, not by the total. Their sum
        // must equal the total already checked against the size, or its reads could leave the
        // record. The 64-bit sum cannot wrap.
        if (sum != n)
            return false;
        // One extra point per polygon allows for the repeat of its first point that closes it.
        points += n + polys;
        shapes += polys;
    } else if (type == U_EMR_RECTANGLE || type == U_EMR_ELLIPSE || type == U_EMR_LINETO ||
               type == U_EMR_CLOSEFIGURE) {
        // Five is what a closed rectangle stores; the other kinds here store fewer.
        points += 5;
        shapes += 1;
    }
    return true;
}

// Checks the whole metafile: header first, every record inside the bytes,
// libuemf's checks and ours, an end record, and the limits.
bool CheckAll(const std::uint8_t* data, std::size_t size, const Limits& limits)
{
    // Checks everything before a shape is made, because Walker reads the records without bounds
    // checks of its own. Bytes after the end record are not looked at.
    if (data == nullptr || size < sizeof(U_EMR) || size > limits.maxBytes)
        return false;
    std::uint64_t points = 0, shapes = 0;
    std::size_t at = 0;
    bool first = true;
    while (at + sizeof(U_EMR) <= size) {
        const std::uint8_t* r = data + at;
        const std::uint32_t type = U32(r, 0);
        const std::uint32_t length = U32(r, 4);
        // The lower bound guarantees that the loop moves on, and the comparison with size - at
        // cannot overflow as at + length might.
        if (length < sizeof(U_EMR) || length % 4 != 0 || length > size - at)
            return false;
        // A type no metafile defines means the bytes are not one.
        if (type < U_EMR_MIN || type > U_EMR_MAX)
            return false;
        if (first && (type != U_EMR_HEADER || length < U_SIZE_EMRHEADER_MIN))
            return false;
        first = false;
        if (!CheckRecord(r, type, length, points, shapes))
            return false;
        if (LibraryChecks(type) && U_emf_record_safe(reinterpret_cast<const char*>(r)) == 0)
            return false;
        // Tested after each record, so a metafile over a limit is refused before the walk
        // allocates anything. Totals equal to the limits still pass.
        if (points > limits.maxPoints || shapes > limits.maxShapes)
            return false;
        if (type == U_EMR_EOF)
            return true;
        at += length;
    }
    return false;  // no end record: cut short
}

// The logical-to-millimetre mapping and the pen of one pass.
struct Walker {
    // The same walk runs twice: with false it only widens the extents, with true it adds shapes
    // and may turn Y over using the extents found before.
    bool create = false;  // second pass
    int mapMode = U_MM_TEXT;
    // Size of the reference device in pixels and in millimetres, from the header; mm / pixels is
    // the size of one pixel.
    double pixels[2] = {1.0, 1.0}, mm[2] = {1.0, 1.0};
    double winExt[2] = {1.0, 1.0}, winOrg[2] = {0.0, 0.0};
    double vpExt[2] = {1.0, 1.0}, vpOrg[2] = {0.0, 0.0};
    // The mapping in force, as mm = logical * scale + offset. Remap is the one place that changes
    // it.
    double scale[2] = {1.0, 1.0}, offset[2] = {0.0, 0.0};
    // Extents of the first pass, in mm.
    bool firstPoint = true;
    double minXY[2] = {0.0, 0.0}, maxXY[2] = {0.0, 0.0};
    // Logical units.
    double current[2] = {0.0, 0.0}, figureStart[2] = {0.0, 0.0};
    Shape pen;  // colour, line type and width index of the next shapes
    // Borrowed from ReadMetafile, which owns the vector; it must be set before a creating walk.
    std::vector<Shape>* shapes = nullptr;
    // Range of shape indices [pathFirst, pathEnd) made inside the current path, -1 meaning none. A
    // pathEnd of -1 with a valid pathFirst is a path still open.
    long pathFirst = -1, pathEnd = -1;

    void Remap()
    {
        // Works the mapping out anew from the stored raw values, so the mode, extent and origin
        // records may come in any order. It fills locals first; an early return leaves the
        // previous scale and offset whole.
        double s[2], o[2], k[2] = {1.0, 1.0};
        switch (mapMode) {
        case U_MM_TEXT:
            if (pixels[0] == 0.0 || pixels[1] == 0.0)
                return;
            // For example, 250 mm over 1000 pixels gives 0.25 mm for each logical unit.
            s[0] = mm[0] / pixels[0];
            s[1] = mm[1] / pixels[1];
            o[0] = o[1] = 0.0;
            break;
        case U_MM_LOMETRIC: s[0] = s[1] = 0.1; o[0] = o[1] = 0.0; break;
        case U_MM_HIMETRIC: s[0] = s[1] = 0.01; o[0] = o[1] = 0.0; break;
        case U_MM_LOENGLISH: s[0] = s[1] = 0.254; o[0] = o[1] = 0.0; break;
        case U_MM_HIENGLISH: s[0] = s[1] = 0.0254; o[0] = o[1] = 0.0; break;
        // These modes have units of fixed size, here 1/1440 inch, so neither the device size nor
        // the extents enter.
        case U_MM_TWIPS: s[0] = s[1] = 25.4 / 1440.0; o[0] = o[1] = 0.0; break;
        case U_MM_ISOTROPIC:
        case U_MM_ANISOTROPIC:
            // A zero extent or device size would divide by zero: keep the mapping.
            if (pixels[0] == 0.0 || pixels[1] == 0.0 || winExt[0] == 0.0 || winExt[1] == 0.0)
                return;
            for (int a = 0; a < 2; ++a) {
                // From logical units to pixels, then to mm. A window extent of 2000 on a viewport
                // extent of 500 gives k = 0.25; with pixels of 0.25 mm, one unit is 0.0625 mm.
                k[a] = vpExt[a] / winExt[a];
                const double device = mm[a] / pixels[a];
                s[a] = k[a] * device;
                o[a] = (vpOrg[a] - k[a] * winOrg[a]) * device;
            }
            break;
        default: return;
        }
        // The creating pass turns Y up, its lowest point of an MM_TEXT drawing at 0.
        if (create && mapMode == U_MM_TEXT) {
            // Y becomes maxXY[1] - y * scale, so a point at the largest first-pass Y lands at 0
            // and the rest lie above it.
            s[1] = -s[1];
            o[1] = maxXY[1];
        } else if (create && (mapMode == U_MM_ISOTROPIC || mapMode == U_MM_ANISOTROPIC) && k[1] > 0.0) {
            s[1] = -s[1];
            // Subtracting the old offset as well makes the result maxXY[1] - (y * s + o) with the
            // values before the change: the whole mapped Y is mirrored, not just its scale.
            o[1] = maxXY[1] - o[1];
        }
        for (int a = 0; a < 2; ++a) {
            scale[a] = s[a];
            offset[a] = o[a];
        }
    }

    void Map(double x, double y, double out[3]) const
    {
        out[0] = x * scale[0] + offset[0];
        out[1] = y * scale[1] + offset[1];
        out[2] = 0.0;
    }
    void Widen(double x, double y)
    {
        double p[3];
        // Extents are kept in mm, not in logical units, because the mapping may change between
        // records.
        Map(x, y, p);
        if (firstPoint) {
            minXY[0] = maxXY[0] = p[0];
            minXY[1] = maxXY[1] = p[1];
            firstPoint = false;
            return;
        }
        for (int a = 0; a < 2; ++a) {
            minXY[a] = std::fmin(minXY[a], p[a]);
            maxXY[a] = std::fmax(maxXY[a], p[a]);
        }
    }

    // A pen drawn in the background's colour would be invisible.
    int VisibleColour() const
    {
        // Compares the actual colours, not the indices. Index 0 replaces a pen that matches the
        // background, unless the pen is itself 0, when 7 is taken.
        if (PaletteGetColour(pen.colour) == PaletteGetCaoBackground())
            return pen.colour != 0 ? 0 : 7;
        return pen.colour;
    }
    Shape& NewShape(Shape::Kind kind)
    {
        Shape s;
        s.kind = kind;
        s.colour = VisibleColour();
        s.lineType = pen.lineType;
        s.widthIndex = pen.widthIndex;
        shapes->push_back(std::move(s));
        // The reference holds only until the next shape is added, as the vector may then move its
        // contents; callers finish one shape before starting another.
        return shapes->back();
    }
    void AddPoint(Shape& s, double x, double y) const
    {
        double p[3];
        Map(x, y, p);
        // Points are stored flat, three doubles each, so n points make 3n values.
        s.points.insert(s.points.end(), p, p + 3);
    }
    void DropPath()
    {
        if (pathFirst >= 0) {
            // An open path reaches to the last shape. Shapes made after an ended path stay and
            // move down to fill the gap.
            const long end = pathEnd >= 0 ? pathEnd : static_cast<long>(shapes->size());
            if (end > pathFirst && static_cast<std::size_t>(end) <= shapes->size())
                shapes->erase(shapes->begin() + pathFirst, shapes->begin() + end);
        }
        pathFirst = pathEnd = -1;
    }

    // The points of a poly record: n points at `at`, 32-bit or 16-bit.
    struct Points {
        const std::uint8_t* r;
        std::size_t at;
        bool wide;
        // A wide point is two 32-bit values, 8 bytes in all; a short one is two 16-bit values, 4
        // bytes. The coordinates are signed in both.
        double X(std::size_t i) const { return wide ? I32(r, at + i * 8) : I16(r, at + i * 4); }
        double Y(std::size_t i) const { return wide ? I32(r, at + i * 8 + 4) : I16(r, at + i * 4 + 2); }
    };

    // A poly record's shape (kinds 2..6 as their 32-bit numbers).
    void Poly(std::uint32_t kind, const Points& p, std::size_t n)
    {
        if (!create) {
            // The current point is left alone in this pass: the bounds walk uses it only right
            // after a record has set it.
            for (std::size_t i = 0; i < n; ++i)
                Widen(p.X(i), p.Y(i));
            return;
        }
        const bool fromCurrent = kind == U_EMR_POLYBEZIERTO || kind == U_EMR_POLYLINETO;
        const bool bezier = kind == U_EMR_POLYBEZIER || kind == U_EMR_POLYBEZIERTO;
        // The continuing kinds start at the current point, which counts as a point of the curve.
        // Six points of a POLYBEZIERTO make 7, two segments, while six of a plain POLYBEZIER leave
        // 5 after the first and are skipped.
        const std::size_t total = n + (fromCurrent ? 1 : 0);
        if (n == 0 || total < 2 || (bezier && (total - 1) % 3 != 0))
            return;  // nothing drawable: a Bézier needs 3k + 1 points
        Shape& s = NewShape(bezier ? Shape::kBezier : Shape::kPolyline);
        if (fromCurrent)
            AddPoint(s, current[0], current[1]);
        for (std::size_t i = 0; i < n; ++i)
            AddPoint(s, p.X(i), p.Y(i));
        // A polyline has no closed flag here: a polygon repeats its first point, so three corners
        // give four points.
        if (kind == U_EMR_POLYGON)
            AddPoint(s, p.X(0), p.Y(0));
        if (fromCurrent) {
            current[0] = p.X(n - 1);
            current[1] = p.Y(n - 1);
        }
    }

    void PolyPoly(bool closed, const std::uint8_t* r, bool wide)
    {
        const std::size_t polys = U32(r, kPolyPolyCount);
        // The points start after the whole count array, 8 bytes past its start for two polygons.
        Points p{r, kPolyPolyCounts + polys * 4, wide};
        std::size_t first = 0;
        for (std::size_t k = 0; k < polys; ++k) {
            const std::size_t n = U32(r, kPolyPolyCounts + k * 4);
            // Skips the points of the earlier polygons. With counts 3 and 4 in the 16-bit form,
            // the second one begins 12 bytes after the first.
            Points sub{r, p.at + first * (wide ? 8 : 4), wide};
            if (!create) {
                for (std::size_t i = 0; i < n; ++i)
                    Widen(sub.X(i), sub.Y(i));
            } else if (n >= 2) {
                Shape& s = NewShape(Shape::kPolyline);
                for (std::size_t i = 0; i < n; ++i)
                    AddPoint(s, sub.X(i), sub.Y(i));
                if (closed)
                    AddPoint(s, sub.X(0), sub.Y(0));
            }
            // Advances even when a polygon of fewer than two points made no shape, or the next one
            // would read the wrong points.
            first += n;
        }
    }

    // The pen applies at once to the shapes that follow. Its width is turned into an index with
    // the X scale in force now, so a later change of mapping does not alter it.
    void SetPen(std::uint32_t style, double width, std::uint32_t colour, bool extended)
    {
        if (style == 1 || style == 2 || (extended && style == 7))
            pen.lineType = 1;
        else if (style == 3 || style == 4)
            pen.lineType = 2;
        else
            pen.lineType = 0;
        pen.widthIndex = LineWidthToIndex(width * scale[0]);
        // The mask keeps the three colour bytes and drops the top byte.
        pen.colour = PaletteNearestBasicColour(colour & 0xFFFFFFu);
    }

    void Record(const std::uint8_t* r, std::uint32_t type)
    {
        if (IsPoly(type)) {
            Poly(type, Points{r, kPolyPoints, true}, U32(r, kPolyCount));
            return;
        }
        if (IsPoly16(type)) {
            // Subtracting the distance between the two runs gives the 32-bit number: 88 becomes 5,
            // a POLYBEZIERTO. Poly then needs one set of kinds, and the width travels in Points.
            Poly(type - (U_EMR_POLYBEZIER16 - U_EMR_POLYBEZIER), Points{r, kPolyPoints, false},
                 U32(r, kPolyCount));
            return;
        }
        if (IsPolyPoly(type) || IsPolyPoly16(type)) {
            PolyPoly(type == U_EMR_POLYPOLYGON || type == U_EMR_POLYPOLYGON16, r, IsPolyPoly(type));
            return;
        }
        const std::size_t a = sizeof(U_EMR);
        switch (type) {
        case U_EMR_HEADER:
            // Puts the mapping back to its start before reading the device size. CheckAll demands
            // a header as the first record, so the mapping is set before any drawing.
            mapMode = U_MM_TEXT;
            winExt[0] = winExt[1] = vpExt[0] = vpExt[1] = 1.0;
            winOrg[0] = winOrg[1] = vpOrg[0] = vpOrg[1] = 0.0;
            pixels[0] = I32(r, kHeaderDevice);
            pixels[1] = I32(r, kHeaderDevice + 4);
            mm[0] = I32(r, kHeaderMm);
            mm[1] = I32(r, kHeaderMm + 4);
            Remap();
            break;
        case U_EMR_SETWINDOWEXTEX: winExt[0] = I32(r, a); winExt[1] = I32(r, a + 4); Remap(); break;
        case U_EMR_SETWINDOWORGEX: winOrg[0] = I32(r, a); winOrg[1] = I32(r, a + 4); Remap(); break;
        case U_EMR_SETVIEWPORTEXTEX: vpExt[0] = I32(r, a); vpExt[1] = I32(r, a + 4); Remap(); break;
        case U_EMR_SETVIEWPORTORGEX: vpOrg[0] = I32(r, a); vpOrg[1] = I32(r, a + 4); Remap(); break;
        case U_EMR_SETMAPMODE: mapMode = static_cast<int>(U32(r, a)); Remap(); break;
        case U_EMR_MOVETOEX:
            // Also marks where the figure starts, the point a later CLOSEFIGURE returns to.
            current[0] = figureStart[0] = I32(r, a);
            current[1] = figureStart[1] = I32(r, a + 4);
            if (!create)
                Widen(current[0], current[1]);
            break;
        case U_EMR_LINETO: {
            const double x = I32(r, a), y = I32(r, a + 4);
            if (!create) {
                Widen(x, y);
            } else {
                double p0[3], p1[3];
                Map(current[0], current[1], p0);
                Map(x, y, p1);
                // The length is measured after mapping, so the tolerance is in mm. A line from (5,
                // 5) to (5, 5) becomes a point instead of a polyline without length.
                if (std::hypot(p1[0] - p0[0], p1[1] - p0[1]) < 1e-10) {
                    AddPoint(NewShape(Shape::kPoint), current[0], current[1]);
                } else {
                    Shape& s = NewShape(Shape::kPolyline);
                    AddPoint(s, current[0], current[1]);
                    AddPoint(s, x, y);
                }
            }
            // Done in both passes and also for a line without length, so the next line starts from
            // the right place.
            current[0] = x;
            current[1] = y;
            break;
        }
        case U_EMR_CLOSEFIGURE:
            if (create) {
                // The closing side is a shape of its own, not an extra point on an earlier one,
                // since each LINETO has already made a separate polyline.
                Shape& s = NewShape(Shape::kPolyline);
                AddPoint(s, current[0], current[1]);
                AddPoint(s, figureStart[0], figureStart[1]);
            }
            break;
        case U_EMR_RECTANGLE:
        case U_EMR_ELLIPSE: {
            const double l = I32(r, a), t = I32(r, a + 4), rt = I32(r, a + 8), b = I32(r, a + 12);
            if (!create) {
                Widen(l, t);
                Widen(rt, b);
            } else if (type == U_EMR_RECTANGLE) {
                Shape& s = NewShape(Shape::kPolyline);
                const double corners[5][2] = {{l, t}, {rt, t}, {rt, b}, {l, b}, {l, t}};
                for (const auto& c : corners)
                    AddPoint(s, c[0], c[1]);
            } else {
                double p0[3], p1[3];
                Map(l, t, p0);
                Map(rt, b, p1);
                // The absolute value is needed because turning Y over swaps top and bottom. Mapped
                // corners (0, 0) and (40, 20) give centre (20, 10) and radii 20 and 10.
                const double rx = std::fabs(p1[0] - p0[0]) / 2.0, ry = std::fabs(p1[1] - p0[1]) / 2.0;
                if (ry > 0.0 && std::isfinite(rx / ry)) {  // a flat box has no circle to scale
                    Shape& s = NewShape(Shape::kEllipse);
                    s.points = {(p0[0] + p1[0]) / 2.0, (p0[1] + p1[1]) / 2.0, 0.0};
                    s.radiusX = rx;
                    s.radiusY = ry;
                }
            }
            break;
        }
        case U_EMR_CREATEPEN:
            SetPen(U32(r, kPenStyle), I32(r, kPenWidth), U32(r, kPenColour), false);
            break;
        case U_EMR_EXTCREATEPEN:
            // Only the low four bits hold the line style; the others carry the pen's type, caps
            // and joins and would spoil the comparisons in SetPen.
            SetPen(U32(r, kExtPenStyle) & 0xF, U32(r, kExtPenWidth), U32(r, kExtPenColour), true);
            break;
        case U_EMR_BEGINPATH:
            if (create) {
                if (pathFirst >= 0 && pathEnd >= 0)
                    DropPath();  // a path ended but never used: a clip path
                // Shapes inside a path are made at once like any others. Only their starting index
                // is noted, so that a later record can decide whether they stay.
                pathFirst = static_cast<long>(shapes->size());
                pathEnd = -1;
            }
            break;
        case U_EMR_ENDPATH:
            if (create && pathFirst >= 0)
                pathEnd = static_cast<long>(shapes->size());
            break;
        case U_EMR_FILLPATH:
            // A fill without a stroke draws no outline, so the path's shapes are taken out again.
            if (create)
                DropPath();
            break;
        case U_EMR_STROKEANDFILLPATH:
        // Forgetting the range is what keeps the shapes: nothing can drop them afterwards.
        case U_EMR_STROKEPATH: pathFirst = pathEnd = -1; break;
        case U_EMR_EOF:
            // A path ended but neither stroked nor filled was not drawn, so its shapes go. Those
            // of a path never ended stay.
            if (create && pathFirst >= 0 && pathEnd >= 0)
                DropPath();
            pathFirst = pathEnd = -1;
            break;
        default: break;
        }
    }

    void Walk(const std::uint8_t* data, std::size_t size)
    {
        std::size_t at = 0;
        while (at + sizeof(U_EMR) <= size) {
            const std::uint8_t* r = data + at;
            const std::uint32_t type = U32(r, 0);
            Record(r, type);
            if (type == U_EMR_EOF)
                return;
            // The length is trusted here because CheckAll went through the same bytes and proved
            // each step inside them and greater than zero.
            at += U32(r, 4);
        }
    }
};

}  // namespace

bool ReadMetafile(const std::uint8_t* data, std::size_t size, std::vector<Shape>& shapes,
                  const Limits& limits)
{
    // Cleared before the checks, so a refused metafile leaves the caller with an empty list and
    // not with old shapes.
    shapes.clear();
    if (!CheckAll(data, size, limits))
        return false;
    std::vector<Shape> made;
    Walker bounds;
    bounds.shapes = &made;
    // This walk must finish first: the creating one needs the largest Y before it maps its first
    // point.
    bounds.Walk(data, size);
    // Every paste starts with the initial pen at (0, 0).
    Walker creating;
    // A new Walker, so pen, mapping and current point left by the first walk do not leak into this
    // one; only the extents are handed over.
    creating.create = true;
    creating.shapes = &made;
    creating.firstPoint = bounds.firstPoint;
    for (int a = 0; a < 2; ++a) {
        creating.minXY[a] = bounds.minXY[a];
        creating.maxXY[a] = bounds.maxXY[a];
    }
    creating.Walk(data, size);
    // Reached only after both walks. The result may be empty and still true, when the metafile is
    // valid but draws nothing.
    shapes = std::move(made);
    return true;
}

}  // namespace metafile
