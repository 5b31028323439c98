/*
 * Draws GDI-style lines, shapes, text and block copies through a QPainter. A drawing call
 * typically checks its arguments, hands the figure to the recorder when there is one, and
 * otherwise maps logical points to device pixels, sets the painter's transform and composition
 * mode and paints. Selected objects, colours, mapping and current position live in one State,
 * which SaveDC and RestoreDC copy whole. The painter keeps whatever the last call set, so a
 * drawing method must set what it depends on. ImageDC owns its surface and painter; QtDC borrows
 * the caller's painter and restores it at the end.
 */
#include "platform/gfx/DeviceContext.h"
#include "platform/gfx/QtDC.h"
#include "platform/gfx/DrawingRecorder.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace platform::gfx {

// ---------------------------------------------------------------------------------------------
// Objects

Pen CreatePen(std::uint32_t style, int width, COLORREF colour) {
    Pen pen;
    // The pen goes back without its valid flag being set, and SelectPen then refuses it. The other
    // creation functions report bad arguments the same way.
    if (width < 0) return pen;
    pen.style = style;
    pen.width = width;
    // Keeps the three colour bytes and drops the top one, so 0xFF0000FF is stored as 0x000000FF.
    pen.colour = colour & 0x00FFFFFF;
    pen.valid = true;
    return pen;
}

Pen ExtCreatePen(std::uint32_t style, int width, const LOGBRUSH& brush) {
    Pen pen;
    if (width < 0) return pen;
    // A cosmetic pen is one pixel wide by definition, so another width is refused rather than
    // ignored.
    if ((style & PS_TYPE_MASK) == PS_COSMETIC && width != 1) return pen;
    pen.style = style;
    // A null brush makes an invisible pen: the line style bits become PS_NULL while the type, cap
    // and join bits stay as given.
    if (brush.lbStyle == BS_NULL) pen.style = (style & ~PS_STYLE_MASK) | PS_NULL;
    else if (brush.lbStyle != BS_SOLID) return pen;
    pen.width = width;
    pen.colour = brush.lbColor & 0x00FFFFFF;
    pen.valid = true;
    return pen;
}

Brush CreateSolidBrush(COLORREF colour) {
    Brush brush;
    brush.style = BS_SOLID;
    brush.colour = colour & 0x00FFFFFF;
    brush.valid = true;
    return brush;
}

// Copies the eight row bytes, so the caller's array may go away afterwards. No colour is stored:
// MakeQBrush takes the text and background colours in force when the brush is used.
Brush CreatePatternBrush(const std::uint8_t rows[8]) {
    Brush brush;
    brush.style = BS_PATTERN;
    std::copy(rows, rows + 8, brush.pattern);
    brush.valid = true;
    return brush;
}

Brush CreateBrushIndirect(const LOGBRUSH& lb) {
    Brush brush;
    // A LOGBRUSH is accepted only for a solid or a null brush; patterns have to come from
    // CreatePatternBrush, which receives the rows.
    if (lb.lbStyle != BS_SOLID && lb.lbStyle != BS_NULL) return brush;
    brush.style = lb.lbStyle;
    brush.colour = lb.lbColor & 0x00FFFFFF;
    brush.valid = true;
    return brush;
}

Font CreateFont(int height, int escapement, int weight, bool italic, const std::string& faceName) {
    Font font;
    font.faceName = faceName;
    font.height = height;
    font.escapement = escapement;
    // Zero or less asks for the default weight, and anything heavier than 1000 becomes 1000, the
    // top of Qt's range.
    font.weight = weight <= 0 ? FW_NORMAL : std::min(weight, 1000);
    font.italic = italic;
    font.valid = true;
    return font;
}

// Stock pens have width 0, which PenDeviceWidth and MakeQPen treat as one device pixel under any
// mapping. An unknown object number yields a default Pen.
Pen GetStockPen(int object) {
    switch (object) {
    case WHITE_PEN: return CreatePen(PS_SOLID, 0, RGB(255, 255, 255));
    case BLACK_PEN: return CreatePen(PS_SOLID, 0, RGB(0, 0, 0));
    case NULL_PEN: return CreatePen(PS_NULL, 0, 0);
    default: return Pen{};
    }
}

Brush GetStockBrush(int object) {
    switch (object) {
    case WHITE_BRUSH: return CreateSolidBrush(RGB(255, 255, 255));
    case LTGRAY_BRUSH: return CreateSolidBrush(RGB(192, 192, 192));
    case GRAY_BRUSH: return CreateSolidBrush(RGB(128, 128, 128));
    case DKGRAY_BRUSH: return CreateSolidBrush(RGB(64, 64, 64));
    case BLACK_BRUSH: return CreateSolidBrush(RGB(0, 0, 0));
    // The null brush goes through CreateBrushIndirect because CreateSolidBrush would always fill.
    case NULL_BRUSH: return CreateBrushIndirect(LOGBRUSH{BS_NULL, 0, 0});
    default: return Brush{};
    }
}

// ---------------------------------------------------------------------------------------------
// Context state

namespace {

// Everything that SaveDC keeps and RestoreDC brings back, with the values of a new context. A
// setting added here is saved without further code; resolution, surface and painter stay outside
// because they do not change with the stack.
struct State {
    Pen pen = GetStockPen(BLACK_PEN);
    Brush brush = GetStockBrush(WHITE_BRUSH);
    // Height 0 selects the default cell of 16 device pixels in MakeQFont.
    Font font = CreateFont(0, 0, FW_NORMAL, false, "DejaVu Sans");
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF bkColour = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int fillMode = ALTERNATE;
    std::uint32_t textAlign = TA_LEFT | TA_TOP;
    int mapMode = MM_TEXT;
    POINT windowOrg{0, 0};
    SIZE windowExt{1, 1};
    POINT viewportOrg{0, 0};
    SIZE viewportExt{1, 1};
    POINT position{0, 0};
};

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

COLORREF FromQRgb(QRgb c) { return RGB(qRed(c), qGreen(c), qBlue(c)); }

// Device pixels per logical unit for the fixed metric modes.
double UnitsPerInch(int mode) {
    // The values are logical units per inch, by which Scales divides the resolution: at 96 dpi
    // MM_LOMETRIC gives 96 / 254, about 0.38 pixel per unit. Modes without a fixed scale give 0
    // and must not reach that division.
    switch (mode) {
    case MM_LOMETRIC: return 254.0;
    case MM_HIMETRIC: return 2540.0;
    case MM_LOENGLISH: return 100.0;
    case MM_HIENGLISH: return 1000.0;
    case MM_TWIPS: return 1440.0;
    default: return 0.0;
    }
}

// Keeps a hostile size from asking for an unbounded surface.
constexpr long long kMaxImagePixels = 64LL * 1024 * 1024;

int RoundToInt(double v) {
    // Converting a NaN, an infinity or a value outside int's range to int is undefined, so the
    // first two become 0 and the rest is clamped. Halves round away from zero: 2.5 gives 3 and
    // -2.5 gives -3.
    if (!std::isfinite(v)) return 0;
    v = std::clamp(std::round(v), -1.0e9, 1.0e9);
    return static_cast<int>(v);
}

// Fonts need a GUI application object; headless users get one on the offscreen platform.
bool EnsureFontSupport() {
    if (QCoreApplication::instance() == nullptr) {
        // A platform already chosen in the environment is respected.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QGuiApplication keeps references to argc and argv for its whole life, so they are
        // static, and the object itself is never deleted.
        static int argc = 1;
        static char name[] = "zephan";
        static char* argv[] = {name, nullptr};
        static QGuiApplication* app = new QGuiApplication(argc, argv);
        (void)app;
    }
    // False when the program runs a plain QCoreApplication: a second application object cannot be
    // made, and the text methods then give up.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

// What the context classes share. Without an active painter the drawing methods return false,
// apart from those that a recorder serves. ownedPainter is declared after ownedImage so that it is
// destroyed first: a QPainter must not outlive the surface it paints on.
struct DeviceContext::Impl {
    QPainter* painter = nullptr;
    std::unique_ptr<QImage> ownedImage;   // ImageDC
    std::unique_ptr<QPainter> ownedPainter;
    QImage* image = nullptr;              // readable surface, when there is one
    QTransform base;                      // device pixels -> painter coordinates
    int dpiX = 96;
    int dpiY = 96;
    int widthPx = 0;
    int heightPx = 0;
    State state;
    std::vector<State> saved;
    DrawingRecorder* recorder = nullptr;  // a metafile: calls are recorded, nothing is painted

    bool Ready() const { return painter != nullptr && painter->isActive(); }

    // Scale and offset of the logical -> device mapping: d = (l - windowOrg) * s + viewportOrg.
    void Scales(double& sx, double& sy) const {
        const State& s = state;
        switch (s.mapMode) {
        case MM_ISOTROPIC:
        case MM_ANISOTROPIC: {
            // With a window extent of 1000 x 1000 and a viewport extent of 500 x -250 the scales
            // are 0.5 and -0.25; MM_ISOTROPIC then shrinks the first to 0.25 and keeps both signs,
            // so a flipped axis stays flipped.
            sx = s.windowExt.cx != 0 ? double(s.viewportExt.cx) / s.windowExt.cx : 1.0;
            sy = s.windowExt.cy != 0 ? double(s.viewportExt.cy) / s.windowExt.cy : 1.0;
            if (s.mapMode == MM_ISOTROPIC) {
                // One logical unit is as long on both axes: the larger scale shrinks.
                const double k = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(k, sx);
                sy = std::copysign(k, sy);
            }
            break;
        }
        case MM_TEXT:
            sx = sy = 1.0;
            break;
        default: {
            const double upi = UnitsPerInch(s.mapMode);
            sx = dpiX / upi;
            // The minus sign makes logical Y grow upwards in the metric modes, while device Y
            // grows downwards.
            sy = -dpiY / upi;
            break;
        }
        }
    }

    QPointF ToDeviceF(double x, double y) const {
        double sx, sy;
        Scales(sx, sy);
        return {(x - state.windowOrg.x) * sx + state.viewportOrg.x,
                (y - state.windowOrg.y) * sy + state.viewportOrg.y};
    }

    // Logical points map to whole device pixels, as GDI does.
    QPoint ToDevice(int x, int y) const {
        const QPointF p = ToDeviceF(x, y);
        return {RoundToInt(p.x()), RoundToInt(p.y())};
    }

    POINT ToLogical(int x, int y) const {
        double sx, sy;
        Scales(sx, sy);
        // The inverse of ToDeviceF, with a zero scale giving 0 instead of a division by zero.
        // Rounding loses detail: in MM_LOMETRIC at 96 dpi, logical 1 maps to pixel 0, which maps
        // back to logical 0.
        const double lx = sx != 0 ? (x - state.viewportOrg.x) / sx + state.windowOrg.x : 0.0;
        const double ly = sy != 0 ? (y - state.viewportOrg.y) / sy + state.windowOrg.y : 0.0;
        return {RoundToInt(lx), RoundToInt(ly)};
    }

    // Lengths (pen widths, font heights) scale by the mean of the two axes.
    double LengthScale() const {
        double sx, sy;
        Scales(sx, sy);
        // This is the geometric mean: scales of 2 and 8 give 4. The sign of a flipped axis drops
        // out.
        return std::sqrt(std::fabs(sx * sy));
    }

    // Device pixel (x, y) is the unit square around (x + 0.5, y + 0.5) of Qt's raster model.
    // Qt samples a pixel just above and left of its centre; moving the shapes by a little less
    // than half a pixel turns that into GDI's rule, where an edge through pixel centres keeps
    // the pixels on its left or top side and leaves out those on its right or bottom side.
    void UseCentredDeviceSpace() const {
        constexpr double shift = 0.5 - 1.0 / 64.0;
        // In Qt's matrix product the left factor applies first, so the shift is made in device
        // pixels and base then carries the result into the caller's coordinates.
        painter->setWorldTransform(QTransform::fromTranslate(shift, shift) * base);
    }

    // One-pixel lines on a raster surface are stepped here so that, as in GDI, every segment
    // leaves out its end point; elsewhere (printers, PDF) Qt draws them.
    void CosmeticSegment(QPoint a, QPoint b) const {
        // With the end point left out, a segment of no length has no pixel to paint.
        if (a == b) return;
        if (image == nullptr) {
            painter->drawLine(a, b);
            return;
        }
        const QColor colour = ToQColor(state.pen.colour);
        const int dx = b.x() - a.x(), dy = b.y() - a.y();
        // The line advances one pixel per step along its longer axis, so it has no gaps; the
        // shorter axis only follows.
        const bool xMajor = std::abs(dx) >= std::abs(dy);
        const int steps = xMajor ? std::abs(dx) : std::abs(dy);
        const int sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1;
        const int sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
        const long long minor = std::abs(xMajor ? dy : dx);
        // Only the steps whose major coordinate falls on the surface are walked, so a line of
        // any length costs at most one surface width or height.
        const int origin = xMajor ? a.x() : a.y();
        const int size = xMajor ? image->width() : image->height();
        // Ending at steps - 1 is what leaves out the end point.
        long long i0 = 0, i1 = steps - 1;
        if (sMajor > 0) {
            // Starting at x = -3 towards the right, the first three steps fall left of the
            // surface, so i0 becomes 3.
            i0 = std::max<long long>(i0, -static_cast<long long>(origin));
            i1 = std::min<long long>(i1, static_cast<long long>(size) - 1 - origin);
        } else {
            // Going left from x = 12 on a surface 10 wide, the steps at 12, 11 and 10 are skipped:
            // i0 is 12 - 9 = 3, and i1 is at most 12, where x reaches 0.
            i0 = std::max<long long>(i0, static_cast<long long>(origin) - (size - 1));
            i1 = std::min<long long>(i1, origin);
        }
        if (i0 > i1) return;
        // Pixels with the same minor coordinate are filled as one run.
        long long runStart = 0;
        long long runMinor = 0;
        auto flush = [&](long long endMajor) {
            // A run walked leftwards or upwards ends at its smaller coordinate, but the rectangle
            // must start there.
            const long long lo = std::min(runStart, endMajor);
            const int len = static_cast<int>(std::llabs(endMajor - runStart) + 1);
            const int major = static_cast<int>(origin + lo);
            const long long minorPos = (xMajor ? a.y() : a.x()) + runMinor;
            // Runs before the surface's first row or column are dropped, and so are positions too
            // large to be handled as int; the painter clips what is left.
            if (minorPos < -1 || minorPos > 1'000'000'000LL) return;
            if (xMajor) painter->fillRect(QRect(major, static_cast<int>(minorPos), len, 1), colour);
            else painter->fillRect(QRect(static_cast<int>(minorPos), major, 1, len), colour);
        };
        // From (0, 0) to (5, 2), steps is 5 and minor is 2, and the offsets for i = 0 to 4 are 0,
        // 0, 1, 1, 2. That makes three runs: x 0 to 1 on row 0, x 2 to 3 on row 1, and x 4 on row
        // 2.
        for (long long i = i0; i <= i1; ++i) {
            // Minor offset of step i, rounded to the nearest pixel (halves away from zero).
            const long long m = (2 * minor * i + steps) / (2LL * steps) * sMinor;
            const long long major = i * sMajor;
            if (i == i0) {
                runStart = major;
                runMinor = m;
            } else if (m != runMinor) {
                // The run ended one step earlier, at the last pixel that still had the old offset.
                flush(major - sMajor);
                runStart = major;
                runMinor = m;
            }
        }
        // The loop flushes a run only when the next one begins, so the last is still pending here.
        flush(i1 * sMajor);
    }
    void UseCornerDeviceSpace() const { painter->setWorldTransform(base); }

    // A closed figure: the brush fills it, then the pen outlines it.
    void DrawClosed(const QPainterPath& path) const {
        ApplyRop();
        UseCentredDeviceSpace();
        if (state.brush.style != BS_NULL) {
            // Without this the painter would also outline the shape, with the pen of an earlier
            // call.
            painter->setPen(Qt::NoPen);
            painter->setBrush(MakeQBrush());
            painter->drawPath(path);
        }
        if (PenIsNull()) return;
        painter->setPen(MakeQPen());
        if (PenIsGeometric()) {
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(path);
            return;
        }
        UseCornerDeviceSpace();
        // Each segment leaves out its end point and the next one starts on it, so a corner is
        // painted once. Under R2_NOT a second pass over a pixel would invert it back.
        for (const QPolygonF& poly : path.toSubpathPolygons()) {
            for (qsizetype i = 1; i < poly.size(); ++i)
                CosmeticSegment(poly[i - 1].toPoint(), poly[i].toPoint());
            // Closes a subpath whose last point is not its first, so that the outline has no
            // missing side.
            if (!poly.isEmpty() && poly.front() != poly.back())
                CosmeticSegment(poly.back().toPoint(), poly.front().toPoint());
        }
    }

    // An open figure (curve, arc) drawn with the pen only.
    void DrawOpen(const QPainterPath& path) const {
        ApplyRop();
        painter->setPen(MakeQPen());
        painter->setBrush(Qt::NoBrush);
        if (PenIsGeometric()) {
            UseCentredDeviceSpace();
            painter->drawPath(path);
            return;
        }
        UseCornerDeviceSpace();
        // Qt flattens the curves into short straight pieces. After rounding, neighbouring points
        // can fall on the same pixel, and CosmeticSegment skips those pieces.
        for (const QPolygonF& poly : path.toSubpathPolygons()) {
            QPoint last = poly.isEmpty() ? QPoint() : poly.front().toPoint();
            for (qsizetype i = 1; i < poly.size(); ++i) {
                const QPoint next = poly[i].toPoint();
                CosmeticSegment(last, next);
                last = next;
            }
        }
    }

    QPainterPath ClosedPath(const QPolygon& poly) const {
        QPainterPath path;
        // The rule decides about areas the outline encloses more than once: the centre of a
        // five-pointed star drawn in one stroke is filled with WINDING and left empty with
        // ALTERNATE.
        path.setFillRule(state.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
        path.addPolygon(QPolygonF(poly));
        path.closeSubpath();
        return path;
    }

    void ApplyRop() const {
        // R2_NOT inverts what is on the surface and ignores the pen and brush colours. SetROP2
        // admits no modes other than these two.
        painter->setCompositionMode(state.rop2 == R2_NOT ? QPainter::RasterOp_NotDestination
                                                         : QPainter::CompositionMode_SourceOver);
    }

    bool PenIsNull() const { return (state.pen.style & PS_STYLE_MASK) == PS_NULL; }
    bool PenIsGeometric() const { return (state.pen.style & PS_TYPE_MASK) == PS_GEOMETRIC; }

    // Geometric pens scale with the mapping; cosmetic ones and width 0 are one pixel.
    int PenDeviceWidth() const {
        if (!PenIsGeometric() || state.pen.width == 0) return 1;
        // A thin pen never vanishes: width 3 at a scale of 0.1 would round to 0 and is drawn one
        // pixel wide.
        return std::max(1, RoundToInt(state.pen.width * LengthScale()));
    }

    QPen MakeQPen() const {
        if (PenIsNull()) return QPen(Qt::NoPen);
        QPen pen(ToQColor(state.pen.colour));
        pen.setStyle(Qt::SolidLine);
        if (!PenIsGeometric()) {
            // In Qt, width 0 means one device pixel under any transform.
            pen.setWidth(0);
            pen.setCapStyle(Qt::FlatCap);
            pen.setJoinStyle(Qt::MiterJoin);
            return pen;
        }
        pen.setWidthF(PenDeviceWidth());
        switch (state.pen.style & PS_ENDCAP_MASK) {
        case PS_ENDCAP_SQUARE: pen.setCapStyle(Qt::SquareCap); break;
        case PS_ENDCAP_FLAT: pen.setCapStyle(Qt::FlatCap); break;
        default: pen.setCapStyle(Qt::RoundCap); break;
        }
        switch (state.pen.style & PS_JOIN_MASK) {
        case PS_JOIN_BEVEL: pen.setJoinStyle(Qt::BevelJoin); break;
        case PS_JOIN_MITER: pen.setJoinStyle(Qt::MiterJoin); break;
        default: pen.setJoinStyle(Qt::RoundJoin); break;
        }
        // A GDI mitre limit of 10 counts the whole mitre length; Qt counts from the join point.
        pen.setMiterLimit(5.0);
        return pen;
    }

    QBrush MakeQBrush() const { return MakeQBrush(state.brush); }
    QBrush MakeQBrush(const Brush& brush) const {
        if (brush.style == BS_NULL) return QBrush(Qt::NoBrush);
        if (brush.style == BS_PATTERN) {
            // The tile is built from the text and background colours of this moment. The highest
            // bit of a row is its leftmost pixel, so the row 0x80 sets only x = 0.
            QImage tile(8, 8, QImage::Format_RGB32);
            const QRgb on = ToQColor(state.textColour).rgb(), off = ToQColor(state.bkColour).rgb();
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    tile.setPixel(x, y, (brush.pattern[y] >> (7 - x)) & 1 ? on : off);
            return QBrush(tile);
        }
        return QBrush(ToQColor(brush.colour));
    }

    QPolygon DevicePolygon(const POINT* points, int count) const {
        QPolygon poly(count);
        for (int i = 0; i < count; ++i) poly[i] = ToDevice(points[i].x, points[i].y);
        return poly;
    }

    // The selected font at its size in device pixels.
    QFont MakeQFont() const {
        const Font& f = state.font;
        QFont font(QString::fromStdString(f.faceName));
        font.setStyleStrategy(QFont::PreferDefault);
        font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight, 1, 1000)));
        font.setItalic(f.italic);
        const double scale = LengthScale();
        int px;
        if (f.height < 0) {
            // A negative height gives the em size directly: -12 at a scale of 2 is 24 pixels.
            px = RoundToInt(-f.height * scale);
        } else {
            // A positive height is the cell (ascent + descent); Qt's pixel size is the em.
            const double cell = (f.height == 0 ? 16.0 : f.height * scale);
            // The font is first measured with the cell height as its em, then corrected in
            // proportion: a cell of 20 that measures 24 gives 20 * 20 / 24, rounded to 17. Height
            // 0 stands for 16 device pixels and is not scaled.
            font.setPixelSize(std::clamp(RoundToInt(cell), 1, 20000));
            const double h = QFontMetricsF(font).height();
            px = h > 0 ? RoundToInt(cell * cell / h) : RoundToInt(cell);
        }
        // Beyond any page size: keeps the font engine away from absurd glyph sizes.
        font.setPixelSize(std::clamp(px, 1, 20000));
        return font;
    }
};

DeviceContext::DeviceContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A recording context has no painter, so Ready is false and whatever is not recorded paints
// nothing. The recorder is held by plain pointer and must outlive the context.
DeviceContext::DeviceContext(DrawingRecorder* recorder, int dpi) : impl_(std::make_unique<Impl>()) {
    impl_->recorder = recorder;
    impl_->dpiX = impl_->dpiY = dpi > 0 ? dpi : 96;
}
// Defined here, where Impl is complete; unique_ptr cannot delete an incomplete type.
DeviceContext::~DeviceContext() = default;

// Returns the pen that was selected so that the caller can put it back. An invalid pen changes
// nothing and brings back a default Pen. Objects are held by value, so the caller's own may go
// away. SelectBrush and SelectFont work alike.
Pen DeviceContext::SelectPen(const Pen& pen) {
    if (!pen.valid) return Pen{};
    Pen old = impl_->state.pen;
    impl_->state.pen = pen;
    return old;
}

Brush DeviceContext::SelectBrush(const Brush& brush) {
    if (!brush.valid) return Brush{};
    Brush old = impl_->state.brush;
    impl_->state.brush = brush;
    return old;
}

Font DeviceContext::SelectFont(const Font& font) {
    if (!font.valid) return Font{};
    Font old = impl_->state.font;
    impl_->state.font = font;
    return old;
}

Pen DeviceContext::GetCurrentPen() const { return impl_->state.pen; }
Brush DeviceContext::GetCurrentBrush() const { return impl_->state.brush; }
Font DeviceContext::GetCurrentFont() const { return impl_->state.font; }

COLORREF DeviceContext::SetTextColor(COLORREF colour) {
    return std::exchange(impl_->state.textColour, colour & 0x00FFFFFF);
}

COLORREF DeviceContext::SetBkColor(COLORREF colour) {
    return std::exchange(impl_->state.bkColour, colour & 0x00FFFFFF);
}

int DeviceContext::SetBkMode(int mode) {
    // An unsupported mode leaves the setting as it was and answers 0; SetROP2 and SetPolyFillMode
    // do the same.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    return std::exchange(impl_->state.bkMode, mode);
}

int DeviceContext::SetROP2(int mode) {
    if (mode != R2_NOT && mode != R2_COPYPEN) return 0;
    return std::exchange(impl_->state.rop2, mode);
}

int DeviceContext::SetPolyFillMode(int mode) {
    if (mode != ALTERNATE && mode != WINDING) return 0;
    return std::exchange(impl_->state.fillMode, mode);
}

std::uint32_t DeviceContext::SetTextAlign(std::uint32_t align) {
    // The flags are not checked here; TextOut picks out the horizontal and vertical parts with
    // masks.
    return std::exchange(impl_->state.textAlign, align);
}

// ---------------------------------------------------------------------------------------------
// Lines and shapes

POINT DeviceContext::MoveTo(int x, int y) {
    // The recorder has to learn the new position, because a recorded LineTo passes it only the end
    // point.
    if (impl_->recorder != nullptr) impl_->recorder->MoveTo(POINT{x, y});
    return std::exchange(impl_->state.position, POINT{x, y});
}

POINT DeviceContext::GetCurrentPosition() const { return impl_->state.position; }

bool DeviceContext::LineTo(int x, int y) {
    Impl& d = *impl_;
    // The position moves before any check, so a chain of LineTo calls stays in step even with a
    // null pen or without a painter.
    const POINT from = std::exchange(d.state.position, POINT{x, y});
    if (d.recorder != nullptr) {
        d.recorder->LineTo(d.state.pen, POINT{x, y});
        return true;
    }
    if (!d.Ready()) return false;
    if (d.PenIsNull()) return true;
    const QPoint a = d.ToDevice(from.x, from.y);
    const QPoint b = d.ToDevice(x, y);
    d.UseCentredDeviceSpace();
    d.ApplyRop();
    if (!d.PenIsGeometric()) {
        d.UseCornerDeviceSpace();
        d.painter->setPen(d.MakeQPen());
        d.CosmeticSegment(a, b);
        return true;
    }
    const QPen pen = d.MakeQPen();
    if (a == b) {
        // A line of no length still shows its caps: a dot of the pen's width.
        const double w = pen.widthF();
        d.painter->setPen(Qt::NoPen);
        d.painter->setBrush(pen.color());
        if (pen.capStyle() == Qt::RoundCap) {
            // A dot of one pixel is drawn as a unit square centred on the point, since an ellipse
            // that small might cover no pixel.
            if (w <= 1.0) d.painter->drawRect(QRectF(a.x() - 0.5, a.y() - 0.5, 1.0, 1.0));
            else d.painter->drawEllipse(QPointF(a), w / 2.0, w / 2.0);
        } else if (pen.capStyle() == Qt::SquareCap) {
            d.painter->drawRect(QRectF(a.x() - w / 2.0, a.y() - w / 2.0, w, w));
        }
        // A flat cap adds nothing beyond the end of a line, so with it a line of no length leaves
        // no mark.
        return true;
    }
    d.painter->setPen(pen);
    d.painter->drawLine(a, b);
    return true;
}

bool DeviceContext::Polyline(const POINT* points, int count) {
    Impl& d = *impl_;
    // Arguments are checked before the recorder is used, so a recording never receives a figure
    // that painting would refuse. The current position is neither used nor moved.
    if (points == nullptr || count < 2) return false;
    if (d.recorder != nullptr) {
        d.recorder->Figure(DrawingRecorder::Poly::Polyline, d.state.pen, d.state.brush, points, count);
        return true;
    }
    if (!d.Ready()) return false;
    if (d.PenIsNull()) return true;
    const QPolygon poly = d.DevicePolygon(points, count);
    d.ApplyRop();
    if (!d.PenIsGeometric()) {
        d.UseCornerDeviceSpace();
        d.painter->setPen(d.MakeQPen());
        for (int i = 1; i < count; ++i) d.CosmeticSegment(poly[i - 1], poly[i]);
        return true;
    }
    d.UseCentredDeviceSpace();
    d.painter->setPen(d.MakeQPen());
    d.painter->setBrush(Qt::NoBrush);
    d.painter->drawPolyline(poly);
    return true;
}

// Draws many separate lines in one call. Horizontal segments on an ImageDC are written straight
// into the pixel rows, which avoids a painter call for each; the other segments go through
// CosmeticSegment. The shortcut tests ownedImage and not image because a QtDC surface may carry
// the caller's own transform, which direct writing would bypass.
bool DeviceContext::PolyPolyline(const POINT* points, const std::uint32_t* counts, int polylineCount) {
    Impl& d = *impl_;
    if (points == nullptr || counts == nullptr || polylineCount < 1) return false;
    // All counts are checked before the first line is drawn, so a refused call leaves no partial
    // drawing.
    for (int i = 0; i < polylineCount; ++i)
        if (counts[i] < 2) return false;
    if (d.recorder != nullptr) {
        d.recorder->PolyPolyline(d.state.pen, points, counts, polylineCount);
        return true;
    }
    if (!d.Ready()) return false;
    if (d.PenIsNull()) return true;
    // The direct path needs device pixels equal to logical units on an image that QPainter
    // writes without blending: an opaque cosmetic pen copied onto an ARGB32 surface.
    const bool direct = d.ownedImage != nullptr && !d.PenIsGeometric() && d.state.rop2 == R2_COPYPEN &&
                        d.state.mapMode == MM_TEXT && d.state.windowOrg == POINT{} &&
                        d.state.viewportOrg == POINT{} && d.image->format() == QImage::Format_ARGB32;
    d.ApplyRop();
    d.UseCornerDeviceSpace();
    d.painter->setPen(d.MakeQPen());
    // qRgb sets full opacity, so the value can be stored in an ARGB32 pixel as it is.
    const QRgb rgb = qRgb(GetRValue(d.state.pen.colour), GetGValue(d.state.pen.colour),
                          GetBValue(d.state.pen.colour));
    // Through the const accessor: the painter keeps drawing into this buffer, which a detach
    // would replace.
    uchar* bits = direct ? const_cast<uchar*>(std::as_const(*d.image).constBits()) : nullptr;
    const qsizetype stride = direct ? d.image->bytesPerLine() : 0;
    const POINT* p = points;
    for (int i = 0; i < polylineCount; ++i) {
        for (std::uint32_t k = 1; k < counts[i]; ++k) {
            const POINT a = p[k - 1], b = p[k];
            if (direct && a.y == b.y) {
                // The end point is left out, as for every cosmetic segment.
                int x0 = a.x, x1 = b.x;
                // Drawn leftwards from 9 to 4, the segment covers pixels 5 to 9: x0 becomes 5 and
                // x1, which is exclusive, becomes 10.
                if (x0 > x1) {
                    x0 = b.x + 1;
                    x1 = a.x + 1;
                }
                // Direct writing has no painter to clip it, so these limits and the row test keep
                // it inside the buffer.
                x0 = std::max(x0, 0);
                x1 = std::min(x1, d.widthPx);
                if (a.y >= 0 && a.y < d.heightPx && x0 < x1) {
                    auto* row = reinterpret_cast<QRgb*>(bits + a.y * stride);
                    std::fill(row + x0, row + x1, rgb);
                }
                continue;
            }
            d.CosmeticSegment(d.ToDevice(a.x, a.y), d.ToDevice(b.x, b.y));
        }
        // The points of all lines follow one another in a single array.
        p += counts[i];
    }
    return true;
}

bool DeviceContext::Polygon(const POINT* points, int count) {
    Impl& d = *impl_;
    // Two points are accepted: with a cosmetic pen the line is drawn there and back, and as each
    // pass leaves out its own end, both end pixels are painted.
    if (points == nullptr || count < 2) return false;
    if (d.recorder != nullptr) {
        d.recorder->Figure(DrawingRecorder::Poly::Polygon, d.state.pen, d.state.brush, points, count);
        return true;
    }
    if (!d.Ready()) return false;
    d.DrawClosed(d.ClosedPath(d.DevicePolygon(points, count)));
    return true;
}

bool DeviceContext::PolyPolygon(const POINT* points, const int* counts, int polygonCount) {
    Impl& d = *impl_;
    if (points == nullptr || counts == nullptr || polygonCount < 1) return false;
    for (int i = 0; i < polygonCount; ++i)
        if (counts[i] < 2) return false;
    if (!d.Ready()) return false;
    // All polygons share one path so that the fill rule sees them together: with ALTERNATE, a
    // square inside another becomes a hole. Filling them one by one would cover it.
    QPainterPath path;
    path.setFillRule(d.state.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    const POINT* p = points;
    for (int i = 0; i < polygonCount; ++i) {
        path.addPolygon(QPolygonF(d.DevicePolygon(p, counts[i])));
        path.closeSubpath();
        p += counts[i];
    }
    d.DrawClosed(path);
    return true;
}

bool DeviceContext::PolyBezier(const POINT* points, int count) {
    Impl& d = *impl_;
    // A start point and then three points for each curve: 4 or 7 points are valid, 5 are not. A
    // single point is accepted and draws nothing.
    if (points == nullptr || count < 1 || (count - 1) % 3 != 0) return false;
    if (d.recorder != nullptr) {
        if (count > 1) d.recorder->Figure(DrawingRecorder::Poly::Bezier, d.state.pen, d.state.brush, points, count);
        return true;
    }
    if (!d.Ready()) return false;
    if (d.PenIsNull() || count == 1) return true;
    QPainterPath path;
    path.moveTo(d.ToDevice(points[0].x, points[0].y));
    // Each curve starts where the one before ended: with 7 points, i takes the values 1 and 4.
    for (int i = 1; i + 2 < count; i += 3)
        path.cubicTo(d.ToDevice(points[i].x, points[i].y),
                     d.ToDevice(points[i + 1].x, points[i + 1].y),
                     d.ToDevice(points[i + 2].x, points[i + 2].y));
    d.DrawOpen(path);
    return true;
}

bool DeviceContext::Rectangle(int left, int top, int right, int bottom) {
    Impl& d = *impl_;
    if (d.recorder != nullptr) {
        d.recorder->Shape(DrawingRecorder::Box::Rectangle, d.state.pen, d.state.brush, RECT{left, top, right, bottom});
        return true;
    }
    if (!d.Ready()) return false;
    QPoint a = d.ToDevice(left, top);
    QPoint b = d.ToDevice(right, bottom);
    // The box is normalised, then its right and bottom edges are left out.
    const int l = std::min(a.x(), b.x()), r = std::max(a.x(), b.x());
    const int t = std::min(a.y(), b.y()), btm = std::max(a.y(), b.y());
    // A box that shrinks to nothing after mapping is no error.
    if (r - l < 1 || btm - t < 1) return true;
    QPolygon box;
    // The corners are the outermost pixels painted: a box from (0, 0) to (10, 5) runs from pixel
    // (0, 0) to pixel (9, 4).
    box << QPoint(l, t) << QPoint(r - 1, t) << QPoint(r - 1, btm - 1) << QPoint(l, btm - 1);
    d.DrawClosed(d.ClosedPath(box));
    return true;
}

bool DeviceContext::Ellipse(int left, int top, int right, int bottom) {
    Impl& d = *impl_;
    if (d.recorder != nullptr) {
        d.recorder->Shape(DrawingRecorder::Box::Ellipse, d.state.pen, d.state.brush, RECT{left, top, right, bottom});
        return true;
    }
    if (!d.Ready()) return false;
    const QPoint a = d.ToDevice(left, top);
    const QPoint b = d.ToDevice(right, bottom);
    const int l = std::min(a.x(), b.x()), r = std::max(a.x(), b.x());
    const int t = std::min(a.y(), b.y()), btm = std::max(a.y(), b.y());
    if (r - l < 1 || btm - t < 1) return true;
    d.UseCentredDeviceSpace();
    d.ApplyRop();
    d.painter->setPen(d.MakeQPen());
    d.painter->setBrush(d.MakeQBrush());
    // The rectangle joins pixel centres, hence the 1 taken off: edges at 0 and 10 give a width of
    // 9, from the centre of pixel 0 to that of pixel 9. Qt draws the outline here even for a
    // cosmetic pen.
    d.painter->drawEllipse(QRectF(l, t, r - 1 - l, btm - 1 - t));
    return true;
}

// Draws the part of the ellipse in the box that runs counter-clockwise from the direction of (xs,
// ys) to that of (xe, ye). The two points only give directions from the centre and need not lie on
// the ellipse.
bool DeviceContext::Arc(int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    Impl& d = *impl_;
    if (!d.Ready()) return false;
    if (d.PenIsNull()) return true;
    const QPoint a = d.ToDevice(left, top);
    const QPoint b = d.ToDevice(right, bottom);
    const int l = std::min(a.x(), b.x()), r = std::max(a.x(), b.x());
    const int t = std::min(a.y(), b.y()), btm = std::max(a.y(), b.y());
    if (r - l < 1 || btm - t < 1) return true;
    const QRectF box(l, t, r - 1 - l, btm - 1 - t);
    const QPointF c = box.center();
    // Not rounded to pixels, because on a small arc rounding would turn the direction noticeably.
    const QPointF s = d.ToDeviceF(xs, ys);
    const QPointF e = d.ToDeviceF(xe, ye);
    // Angles as seen on the device (Y down), counter-clockwise, in degrees.
    const double toDeg = 180.0 / std::numbers::pi;
    const double a0 = std::atan2(-(s.y() - c.y()), s.x() - c.x()) * toDeg;
    const double a1 = std::atan2(-(e.y() - c.y()), e.x() - c.x()) * toDeg;
    // The span is brought above 0 and up to 360: from 90 degrees to 0 it is -90 and becomes 270.
    // Equal directions give 360, the whole ellipse.
    double span = a1 - a0;
    while (span <= 0.0) span += 360.0;
    while (span > 360.0) span -= 360.0;
    QPainterPath path;
    // Starts the path on the arc itself; arcTo alone would first draw a line from the origin to
    // it.
    path.arcMoveTo(box, a0);
    path.arcTo(box, a0, span);
    d.DrawOpen(path);
    return true;
}

// Uses the brush passed in, not the selected one, and draws no outline. The right and bottom edges
// are left out: from 0 to 10 covers ten pixels.
bool DeviceContext::FillRect(const RECT& rect, const Brush& brush) {
    Impl& d = *impl_;
    if (!brush.valid || !d.Ready()) return false;
    if (brush.style == BS_NULL) return true;
    const QPoint a = d.ToDevice(rect.left, rect.top);
    const QPoint b = d.ToDevice(rect.right, rect.bottom);
    const QRect r(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QSize(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
    if (r.isEmpty()) return true;
    // Whole-pixel rectangles already lie on pixel borders, so the shift used for shapes would
    // misplace them.
    d.UseCornerDeviceSpace();
    d.ApplyRop();
    d.painter->fillRect(r, d.MakeQBrush(brush));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pixels

COLORREF DeviceContext::SetPixel(int x, int y, COLORREF colour) {
    Impl& d = *impl_;
    if (!d.Ready()) return CLR_INVALID;
    const QPoint p = d.ToDevice(x, y);
    if (p.x() < 0 || p.y() < 0 || p.x() >= d.widthPx || p.y() >= d.heightPx) return CLR_INVALID;
    d.UseCornerDeviceSpace();
    // The pixel is replaced whatever SetROP2 has chosen. The mode stays set on the painter, which
    // is why the line and shape methods call ApplyRop before they draw.
    d.painter->setCompositionMode(QPainter::CompositionMode_Source);
    d.painter->fillRect(QRect(p, QSize(1, 1)), ToQColor(colour));
    return colour & 0x00FFFFFF;
}

COLORREF DeviceContext::GetPixel(int x, int y) const {
    const Impl& d = *impl_;
    if (d.image == nullptr) return CLR_INVALID;
    // The centre of the pixel is mapped, not its corner, so a mirrored or scaled base still lands
    // inside the right image pixel. With a base that doubles sizes, x = 3 gives 3.5 * 2 = 7.
    const QPointF q = d.base.map(QPointF(d.ToDevice(x, y)) + QPointF(0.5, 0.5));
    const int px = static_cast<int>(std::floor(q.x()));
    const int py = static_cast<int>(std::floor(q.y()));
    if (px < 0 || py < 0 || px >= d.image->width() || py >= d.image->height()) return CLR_INVALID;
    return FromQRgb(d.image->pixel(px, py));
}

// ---------------------------------------------------------------------------------------------
// Text

bool DeviceContext::TextOut(int x, int y, const std::string& text) {
    Impl& d = *impl_;
    if (!d.Ready()) return false;
    if (text.empty()) return true;
    // Checked before any font is built, since Qt's font classes need a GUI application object.
    if (!EnsureFontSupport()) return false;
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QFont font = d.MakeQFont();
    const QFontMetricsF fm(font, d.painter->device());
    const double width = fm.horizontalAdvance(s);
    // dx is where the text starts relative to the reference point: for a width of 40 it is 0 for
    // left, -20 for centred and -40 for right alignment.
    double dx = 0.0;
    switch (d.state.textAlign & TA_CENTER) {
    case TA_RIGHT: dx = -width; break;
    case TA_CENTER: dx = -width / 2.0; break;
    default: break;
    }
    // The distance from the reference point down to the baseline. With an ascent of 12 and a
    // descent of 3 it is 12 for top, 0 for baseline and -3 for bottom alignment.
    double baseline = fm.ascent();  // TA_TOP
    switch (d.state.textAlign & TA_BASELINE) {
    case TA_BASELINE: baseline = 0.0; break;
    case TA_BOTTOM: baseline = -fm.descent(); break;
    default: break;
    }
    const QPointF origin = d.ToDeviceF(x, y);
    QTransform t = QTransform::fromTranslate(RoundToInt(origin.x()), RoundToInt(origin.y()));
    // The escapement is in tenths of a degree counter-clockwise, while Qt turns clockwise on a
    // Y-down surface: 900 becomes -90. The turn is made about the reference point, so the
    // alignment offsets turn with the text.
    t.rotate(-d.state.font.escapement / 10.0);
    d.painter->setWorldTransform(t * d.base);
    d.ApplyRop();
    // The background box goes under the text and in the same rotated space, so it follows slanted
    // text.
    if (d.state.bkMode == OPAQUE)
        d.painter->fillRect(QRectF(dx, baseline - fm.ascent(), width, fm.height()),
                            ToQColor(d.state.bkColour));
    d.painter->setFont(font);
    d.painter->setPen(ToQColor(d.state.textColour));
    d.painter->drawText(QPointF(dx, baseline), s);
    return true;
}

SIZE DeviceContext::GetTextExtent(const std::string& text) const {
    const Impl& d = *impl_;
    if (text.empty() || !EnsureFontSupport()) return SIZE{0, 0};
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QFont font = d.MakeQFont();
    // A recording context has no device, so the text is measured with metrics that are not tied to
    // one.
    const QFontMetricsF fm = d.painter != nullptr && d.painter->device() != nullptr
                                 ? QFontMetricsF(font, d.painter->device())
                                 : QFontMetricsF(font);
    double sx, sy;
    d.Scales(sx, sy);
    const double w = fm.horizontalAdvance(s);
    const double h = fm.height();
    // Pixels are turned back into logical units, with positive results even where Y is flipped: 38
    // pixels in MM_LOMETRIC at 96 dpi are 101 units. The font's escapement plays no part.
    return SIZE{RoundToInt(sx != 0 ? w / std::fabs(sx) : w), RoundToInt(sy != 0 ? h / std::fabs(sy) : h)};
}

// ---------------------------------------------------------------------------------------------
// Block transfer

bool DeviceContext::BitBlt(int x, int y, int width, int height, const DeviceContext& source,
                           int xSrc, int ySrc, std::uint32_t rop) {
    Impl& d = *impl_;
    const Impl& s = *source.impl_;
    // The source must have a readable image; a printer or a recording context cannot supply
    // pixels.
    if ((rop != SRCCOPY && rop != SRCAND && rop != SRCINVERT) || !d.Ready() || s.image == nullptr)
        return false;
    const QPoint dst0 = d.ToDevice(x, y);
    const QPoint dst1 = d.ToDevice(x + width, y + height);
    const QPoint src0 = s.ToDevice(xSrc, ySrc);
    const QPoint src1 = s.ToDevice(xSrc + width, ySrc + height);
    // QRect takes its second corner as inclusive, hence the 1 taken off. Normalising puts the
    // corners in order when a mapping flips an axis.
    const QRect dstRect = QRect(dst0, dst1 - QPoint(1, 1)).normalized();
    const QRect srcRect = QRect(src0, src1 - QPoint(1, 1)).normalized();
    if (dstRect.isEmpty() || srcRect.isEmpty()) return true;
    // Only the part of the source that exists is copied; the destination moves with it.
    const QRect srcOnImage = s.base.mapRect(srcRect);
    const QRect clipped = srcOnImage & s.image->rect();
    if (clipped.isEmpty()) return true;
    // Reading from x = -5 loses the first five columns, so the copy also starts five pixels
    // further right in the destination.
    const QPoint shift = clipped.topLeft() - srcOnImage.topLeft();
    // Pixels are never stretched: if the two contexts have different scales, the smaller of the
    // two sizes is copied.
    const QSize size(std::min(clipped.width(), dstRect.width() - shift.x()),
                     std::min(clipped.height(), dstRect.height() - shift.y()));
    if (size.isEmpty()) return true;
    // A copy first: the source may be this very surface.
    const QImage part = s.image->copy(QRect(clipped.topLeft(), size));
    d.UseCornerDeviceSpace();
    // The bitwise operations work on opaque colour bits: the result stays opaque.
    d.painter->setCompositionMode(rop == SRCAND      ? QPainter::RasterOp_SourceAndDestination
                                  : rop == SRCINVERT ? QPainter::RasterOp_SourceXorDestination
                                                     : QPainter::CompositionMode_Source);
    d.painter->drawImage(dstRect.topLeft() + shift, part);
    // Puts back the composition mode that belongs to the current ROP2.
    d.ApplyRop();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Mapping modes

int DeviceContext::SetMapMode(int mode) {
    // Relies on the mode constants being consecutive from MM_TEXT to MM_ANISOTROPIC.
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
    State& s = impl_->state;
    const int old = s.mapMode;
    s.mapMode = mode;
    if (impl_->recorder != nullptr) impl_->recorder->MapMode(mode);
    // MM_ISOTROPIC and MM_ANISOTROPIC keep the extents of the mode before, so the scale does not
    // jump until new extents are set. The origins survive every change of mode.
    if (mode == MM_TEXT) {
        s.windowExt = SIZE{1, 1};
        s.viewportExt = SIZE{1, 1};
    } else if (mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC) {
        // Fixed metric scales: the extents only describe them.
        const double upi = UnitsPerInch(mode);
        s.windowExt = SIZE{RoundToInt(upi), RoundToInt(upi)};
        s.viewportExt = SIZE{impl_->dpiX, -impl_->dpiY};
    }
    return old;
}

int DeviceContext::GetMapMode() const { return impl_->state.mapMode; }

POINT DeviceContext::SetWindowOrg(int x, int y) {
    return std::exchange(impl_->state.windowOrg, POINT{x, y});
}

SIZE DeviceContext::SetWindowExt(int cx, int cy) {
    State& s = impl_->state;
    // Extents can be set only in the two free modes, so SetMapMode has to come first. Zero is
    // refused because Scales divides by the window extent. A refused call returns the current
    // extent, which SetViewportExt does too.
    if ((s.mapMode != MM_ISOTROPIC && s.mapMode != MM_ANISOTROPIC) || cx == 0 || cy == 0)
        return s.windowExt;
    return std::exchange(s.windowExt, SIZE{cx, cy});
}

POINT DeviceContext::SetViewportOrg(int x, int y) {
    return std::exchange(impl_->state.viewportOrg, POINT{x, y});
}

SIZE DeviceContext::SetViewportExt(int cx, int cy) {
    State& s = impl_->state;
    if ((s.mapMode != MM_ISOTROPIC && s.mapMode != MM_ANISOTROPIC) || cx == 0 || cy == 0)
        return s.viewportExt;
    return std::exchange(s.viewportExt, SIZE{cx, cy});
}

POINT DeviceContext::GetWindowOrg() const { return impl_->state.windowOrg; }
SIZE DeviceContext::GetWindowExt() const { return impl_->state.windowExt; }
POINT DeviceContext::GetViewportOrg() const { return impl_->state.viewportOrg; }
SIZE DeviceContext::GetViewportExt() const { return impl_->state.viewportExt; }

void DeviceContext::LPtoDP(POINT* points, int count) const {
    // A null array or a count of zero or less does nothing.
    for (int i = 0; points != nullptr && i < count; ++i) {
        const QPoint p = impl_->ToDevice(points[i].x, points[i].y);
        points[i] = POINT{p.x(), p.y()};
    }
}

void DeviceContext::DPtoLP(POINT* points, int count) const {
    for (int i = 0; points != nullptr && i < count; ++i)
        points[i] = impl_->ToLogical(points[i].x, points[i].y);
}

int DeviceContext::GetDeviceCaps(int index) const {
    const Impl& d = *impl_;
    switch (index) {
    case HORZRES: return d.widthPx;
    case VERTRES: return d.heightPx;
    case LOGPIXELSX: return d.dpiX;
    case LOGPIXELSY: return d.dpiY;
    // Millimetres from pixels and resolution: 960 pixels at 96 dpi are 254 mm.
    case HORZSIZE: return d.dpiX > 0 ? RoundToInt(d.widthPx * 25.4 / d.dpiX) : 0;
    case VERTSIZE: return d.dpiY > 0 ? RoundToInt(d.heightPx * 25.4 / d.dpiY) : 0;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// State stack

int DeviceContext::SaveDC() {
    impl_->saved.push_back(impl_->state);
    // The new depth doubles as the level that RestoreDC accepts; the first save returns 1.
    return static_cast<int>(impl_->saved.size());
}

bool DeviceContext::RestoreDC(int saved) {
    auto& stack = impl_->saved;
    const int levels = static_cast<int>(stack.size());
    // A negative number counts back from the newest save: with three levels, -1 is level 3 and -2
    // is level 2.
    const int level = saved < 0 ? levels + saved + 1 : saved;
    if (saved == 0 || level < 1 || level > levels) return false;
    impl_->state = stack[static_cast<std::size_t>(level - 1)];
    // The restored level goes away together with those above it, so its number cannot be used
    // again until another SaveDC reaches it.
    stack.resize(static_cast<std::size_t>(level - 1));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Backends

ImageDC::ImageDC(int width, int height, int dpi) : DeviceContext(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.dpiX = d.dpiY = dpi > 0 ? dpi : 96;
    // The product is computed in 64 bits, since two large int values would overflow. 8192 x 8192
    // is exactly the limit. A refused size leaves the context without a painter and with width and
    // height 0.
    if (width > 0 && height > 0 && static_cast<long long>(width) * height <= kMaxImagePixels) {
        d.ownedImage = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
        if (!d.ownedImage->isNull()) {
            d.ownedImage->fill(Qt::white);
            // Image files store resolution in dots per metre: 96 dpi becomes 3780.
            const int dpm = RoundToInt(d.dpiX / 0.0254);
            d.ownedImage->setDotsPerMeterX(dpm);
            d.ownedImage->setDotsPerMeterY(dpm);
            d.image = d.ownedImage.get();
            d.widthPx = width;
            d.heightPx = height;
            d.ownedPainter = std::make_unique<QPainter>(d.image);
            d.painter = d.ownedPainter.get();
        }
    }
}

ImageDC::~ImageDC() {
    // Painting must end while the image still exists.
    if (impl_->ownedPainter) impl_->ownedPainter->end();
}

int ImageDC::Width() const { return impl_->widthPx; }
int ImageDC::Height() const { return impl_->heightPx; }

COLORREF ImageDC::PixelAt(int x, int y) const {
    const Impl& d = *impl_;
    // Coordinates are raw surface pixels; unlike GetPixel, the mapping mode and origins are not
    // applied.
    if (d.image == nullptr || x < 0 || y < 0 || x >= d.widthPx || y >= d.heightPx) return CLR_INVALID;
    return FromQRgb(d.image->pixel(x, y));
}

void ImageDC::Clear(COLORREF colour) {
    Impl& d = *impl_;
    if (!d.Ready()) return;
    // Covers the whole surface whatever the mapping and ROP2; the selected objects and the current
    // position stay.
    d.UseCornerDeviceSpace();
    d.painter->setCompositionMode(QPainter::CompositionMode_Source);
    d.painter->fillRect(QRect(0, 0, d.widthPx, d.heightPx), ToQColor(colour));
}

bool ImageDC::SavePng(const std::string& path) const {
    const Impl& d = *impl_;
    if (d.image == nullptr) return false;
    return d.image->save(QString::fromStdString(path), "PNG");
}

QtDC::QtDC(QPainter& painter) : DeviceContext(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.painter = &painter;
    if (!painter.isActive()) return;
    // Balanced by restore in the destructor, so the caller gets the painter back with its own
    // settings. The painter must outlive this object.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Later calls replace the world transform, so the caller's is kept here and combined into each
    // new one.
    d.base = painter.worldTransform();
    if (QPaintDevice* device = painter.device()) {
        d.widthPx = device->width();
        d.heightPx = device->height();
        d.dpiX = device->logicalDpiX() > 0 ? device->logicalDpiX() : 96;
        d.dpiY = device->logicalDpiY() > 0 ? device->logicalDpiY() : 96;
        // Only an image can be read back. With it, GetPixel works, this context can be a BitBlt
        // source, and cosmetic lines are stepped pixel by pixel; on other devices Qt draws them.
        if (device->devType() == QInternal::Image) d.image = static_cast<QImage*>(device);
    }
}

QtDC::~QtDC() {
    if (impl_->painter != nullptr && impl_->painter->isActive()) impl_->painter->restore();
}

}  // namespace platform::gfx
