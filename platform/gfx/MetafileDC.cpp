// Records are made by libuemf's builders and appended as they come; the header is patched with
// the totals when the metafile is closed.
#include "platform/gfx/MetafileDC.h"

#include "platform/gfx/DrawingRecorder.h"

#include <uemf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::gfx {

// Turns drawing calls into EMF records that pile up in bytes_, header first. Three things are
// carried from call to call: the run of lines not yet written, the pen and brush the file has
// selected, and the extents of the points. A record that could affect the pending lines must come
// after them, hence the FlushLines at the start of the other overrides; Close ends the file and
// fills in the header.
class EmfRecorder : public DrawingRecorder {
public:
    EmfRecorder(const std::string& description, int dpi) : dpi_(dpi > 0 ? dpi : 96) {
        // The header is rewritten at the end; its size is known now.
        if (!description.empty()) {
            // Each byte becomes one 16-bit character without UTF-8 decoding, which is exact for
            // ASCII.
            for (unsigned char c : description) description_.push_back(c);
            description_.push_back(0);  // the description ends with two zero characters
            description_.push_back(0);
        }
        // Must be the first record, because PatchHeader later writes its fields at offsets counted
        // from the start of bytes_.
        AppendHeader();
    }

    void MapMode(int mode) override {
        // The pending lines were given in the old mode, so they have to stand before the record
        // that changes it.
        FlushLines();
        mapMode_ = mode;
        Add(U_EMRSETMAPMODE_set(static_cast<std::uint32_t>(mode)));
    }
    void MoveTo(POINT p) override {
        FlushLines();
        Add(U_EMRMOVETOEX_set(point32_set(p.x, p.y)));
        // The start of a line counts towards the extents here, since the line records written
        // later hold just the end points.
        Widen(p);
    }
    // Successive lines from the current position make one figure: they are kept and written
    // as one POLYLINETO, which moves the current position the same way.
    void LineTo(const Pen& pen, POINT p) override {
        // The flush comes before UsePen, whose select record would otherwise precede the pending
        // lines and redraw them with the new pen.
        if (!lines_.empty() && !SamePen(pen)) FlushLines();
        UsePen(pen);
        lines_.push_back(p);
    }
    void Figure(Poly kind, const Pen& pen, const Brush& brush, const POINT* points, int count) override {
        FlushLines();
        UsePen(pen);
        // Open figures have no interior, so the brush in force is left alone and costs no records.
        if (kind == Poly::Polygon) UseBrush(brush);
        const U_RECTL box = Bounds(points, count);
        const auto n = static_cast<std::uint32_t>(count);
        // Points take 4 bytes each in the 16-bit records and 8 in the others; the short form is
        // used as soon as the whole box fits.
        if (Fits16(box)) {
            Points16(points, count);
            Add(kind == Poly::Polyline  ? U_EMRPOLYLINE16_set(box, n, small_.data())
                : kind == Poly::Polygon ? U_EMRPOLYGON16_set(box, n, small_.data())
                                        : U_EMRPOLYBEZIER16_set(box, n, small_.data()));
        } else {
            Points32(points, count);
            Add(kind == Poly::Polyline  ? U_EMRPOLYLINE_set(box, n, wide_.data())
                : kind == Poly::Polygon ? U_EMRPOLYGON_set(box, n, wide_.data())
                                        : U_EMRPOLYBEZIER_set(box, n, wide_.data()));
        }
    }
    void PolyPolyline(const Pen& pen, const POINT* points, const std::uint32_t* counts, int polylineCount) override {
        FlushLines();
        UsePen(pen);
        // Summed in 64 bits so that large counts cannot wrap. The limit of 268435455 points keeps
        // the cast to int exact and 8 bytes a point below 2^31; above it the figure is dropped,
        // though the flush and the pen have already been recorded.
        std::uint64_t total = 0;
        for (int i = 0; i < polylineCount; ++i) total += counts[i];
        if (total > static_cast<std::uint64_t>(std::numeric_limits<int>::max() / 8)) return;
        const int n = static_cast<int>(total);
        const U_RECTL box = Bounds(points, n);
        const auto polys = static_cast<std::uint32_t>(polylineCount);
        if (Fits16(box)) {
            Points16(points, n);
            Add(U_EMRPOLYPOLYLINE16_set(box, polys, counts, static_cast<std::uint32_t>(n), small_.data()));
        } else {
            Points32(points, n);
            Add(U_EMRPOLYPOLYLINE_set(box, polys, counts, static_cast<std::uint32_t>(n), wide_.data()));
        }
    }
    void Shape(Box kind, const Pen& pen, const Brush& brush, const RECT& r) override {
        FlushLines();
        UsePen(pen);
        UseBrush(brush);
        const U_RECTL box = rectl_set(point32_set(r.left, r.top), point32_set(r.right, r.bottom));
        Add(kind == Box::Rectangle ? U_EMRRECTANGLE_set(box) : U_EMRELLIPSE_set(box));
        // Widen takes minima and maxima, so the corners may come in either order.
        Widen(POINT{r.left, r.top});
        Widen(POINT{r.right, r.bottom});
    }

    std::vector<unsigned char> Close() {
        // A second call must stop here: bytes_ has been moved out and no longer holds a header to
        // patch.
        if (closed_) return {};
        // The last run of lines still needs the pen that is deselected and deleted just below.
        FlushLines();
        closed_ = true;
        // The last pen and brush go before the end, with the stock objects selected back.
        if (penSlot_ != 0) {
            Add(U_EMRSELECTOBJECT_set(U_STOCK_OBJECT | U_BLACK_PEN));
            Add(U_EMRDELETEOBJECT_set(penSlot_));
        }
        if (brushSlot_ != 0) {
            Add(U_EMRSELECTOBJECT_set(U_STOCK_OBJECT | U_WHITE_BRUSH));
            Add(U_EMRDELETEOBJECT_set(brushSlot_));
        }
        // The totals come from bytes_ and records_, so nothing is read back from this local.
        EMFTRACK track{};
        Add(U_EMREOF_set(0, nullptr, &track));
        // Comes after the end record, which has to be counted in both the size and the number of
        // records.
        PatchHeader();
        return std::move(bytes_);
    }

private:
    // Hundredths of a millimetre per logical unit, and whether Y goes up.
    double FrameScale() const {
        switch (mapMode_) {
        case MM_LOMETRIC: return 10.0;
        case MM_HIMETRIC: return 1.0;
        case MM_LOENGLISH: return 25.4;
        case MM_HIENGLISH: return 2.54;
        // 1440 twips make an inch of 2540 hundredths, so one twip is about 1.764.
        case MM_TWIPS: return 2540.0 / 1440.0;
        // Other modes are measured as if a unit were a device pixel: about 26.46 hundredths at 96
        // dpi.
        default: return 2540.0 / dpi_;
        }
    }
    // Relies on the constants from MM_LOMETRIC to MM_TWIPS being consecutive; those are the modes
    // whose Y axis points up.
    bool YUp() const { return mapMode_ >= MM_LOMETRIC && mapMode_ <= MM_TWIPS; }

    void AppendHeader() {
        const U_RECTL zero = rectl_set(point32_set(0, 0), point32_set(0, 0));
        // The rectangles are placeholders until PatchHeader. The description length counts the two
        // closing zeros, so "abc" is passed as 5.
        char* header = U_EMRHEADER_set(zero, zero, nullptr, static_cast<U_CBSTR>(description_.size()),
                                       description_.empty() ? nullptr : description_.data(), Device(),
                                       Millimetres(), 0);
        Add(header);
        records_ = 1;
    }
    // The reference device: an A4 page at the context's resolution.
    U_SIZEL Device() const {
        // At 96 dpi this gives 794 by 1123 pixels.
        return sizel_set(static_cast<int32_t>(std::lround(210.0 / 25.4 * dpi_)),
                         static_cast<int32_t>(std::lround(297.0 / 25.4 * dpi_)));
    }
    static U_SIZEL Millimetres() { return sizel_set(210, 297); }

    // Overwrites the header in place, once all records are in. With no points recorded, both
    // rectangles stay zero.
    void PatchHeader() {
        double left = 0, top = 0, right = 0, bottom = 0;
        if (hasPoints_) {
            const double k = FrameScale();
            left = minX_ * k;
            right = maxX_ * k;
            // The frame has Y going down, so in a Y-up mode the sign changes and the extremes
            // swap. In MM_LOMETRIC, Y from 100 to 300 gives top -3000 and bottom -1000, which
            // keeps top above bottom.
            top = (YUp() ? -maxY_ : minY_) * k;
            bottom = (YUp() ? -minY_ : maxY_) * k;
        }
        // Scaling can leave the 32-bit range (2147483647 units times 10, for instance), and
        // casting such a double to an integer is undefined, so it is clamped first.
        auto clamp = [](double v) {
            return static_cast<int32_t>(std::clamp(std::round(v), double(INT_MIN), double(INT_MAX)));
        };
        const U_RECTL frame = rectl_set(point32_set(clamp(left), clamp(top)), point32_set(clamp(right), clamp(bottom)));
        const double px = dpi_ / 2540.0;  // pixels per hundredth of a mm
        // Taken from the unrounded frame values, so no second rounding error creeps in: at 96 dpi
        // in MM_TEXT, x = 100 is 2645.83 in the frame, stored as 2646, and comes back as exactly
        // 100 here.
        const U_RECTL bounds = rectl_set(point32_set(clamp(left * px), clamp(top * px)),
                                         point32_set(clamp(right * px), clamp(bottom * px)));
        auto put = [this](std::size_t at, const void* v, std::size_t n) { std::memcpy(bytes_.data() + at, v, n); };
        put(offsetof(U_EMRHEADER, rclBounds), &bounds, sizeof bounds);
        put(offsetof(U_EMRHEADER, rclFrame), &frame, sizeof frame);
        const auto nBytes = static_cast<std::uint32_t>(bytes_.size());
        const std::uint32_t nRecords = records_;
        const std::uint16_t nHandles = 5;  // slot 0, two pen slots and two brush slots
        put(offsetof(U_EMRHEADER, nBytes), &nBytes, sizeof nBytes);
        put(offsetof(U_EMRHEADER, nRecords), &nRecords, sizeof nRecords);
        put(offsetof(U_EMRHEADER, nHandles), &nHandles, sizeof nHandles);
    }

    // Slot 0 means that no pen has been written yet; without that test a pen equal to the default
    // pen_ would be taken as already selected.
    bool SamePen(const Pen& pen) const {
        return penSlot_ != 0 && pen.style == pen_.style && pen.width == pen_.width && pen.colour == pen_.colour;
    }
    // Writes the kept run and empties it; calling it with nothing pending does nothing. A single
    // point becomes a plain LINETO, two or more a POLYLINETO. Bounds widens the extents in the
    // second case, so the first has to do it itself.
    void FlushLines() {
        if (lines_.empty()) return;
        const int n = static_cast<int>(lines_.size());
        if (n == 1) {
            Add(U_EMRLINETO_set(point32_set(lines_[0].x, lines_[0].y)));
            Widen(lines_[0]);
        } else {
            const U_RECTL box = Bounds(lines_.data(), n);
            if (Fits16(box)) {
                Points16(lines_.data(), n);
                Add(U_EMRPOLYLINETO16_set(box, static_cast<std::uint32_t>(n), small_.data()));
            } else {
                Points32(lines_.data(), n);
                Add(U_EMRPOLYLINETO_set(box, static_cast<std::uint32_t>(n), wide_.data()));
            }
        }
        lines_.clear();
    }

    // Takes ownership of a record allocated by libuemf: it is copied to the end of bytes_ and
    // freed. A null record, the builder's sign of failure, is skipped and not counted, so the
    // header total matches what was written.
    void Add(char* record) {
        if (record == nullptr) return;
        std::uint32_t size;
        // An EMF record starts with its type and then its size in bytes, 32 bits each, so the size
        // is at offset 4.
        std::memcpy(&size, record + 4, 4);
        bytes_.insert(bytes_.end(), record, record + size);
        std::free(record);
        ++records_;
    }

    // A pen is created and selected only when it differs from the one in the metafile; the
    // new one takes the other of two slots, so the old one is deleted once no longer selected.
    void UsePen(const Pen& pen) {
        if (SamePen(pen)) return;
        // The slots alternate: the first pen gets 1, the next 2, then 1 again, which is free by
        // then.
        const std::uint32_t slot = penSlot_ == 1 ? 2 : 1;
        PU_EXTLOGPEN elp = extlogpen_set(pen.style, static_cast<std::uint32_t>(std::max(pen.width, 0)), U_BS_SOLID,
                                         colorref_set(GetRValue(pen.colour), GetGValue(pen.colour), GetBValue(pen.colour)),
                                         0, 0, nullptr);
        Add(U_EMREXTCREATEPEN_set(slot, nullptr, 0, nullptr, elp));
        // The record holds its own copy of the pen description, so this one is released here.
        std::free(elp);
        Add(U_EMRSELECTOBJECT_set(slot));
        // Must follow the selection of the new pen, as the old one is in use until then.
        if (penSlot_ != 0) Add(U_EMRDELETEOBJECT_set(penSlot_));
        penSlot_ = slot;
        pen_ = pen;
    }
    void UseBrush(const Brush& brush) {
        if (brushSlot_ != 0 && brush.style == brush_.style && brush.colour == brush_.colour) return;
        // Pens and brushes share the handle table of the file, so brushes alternate between 3 and
        // 4, clear of the pen slots.
        const std::uint32_t slot = brushSlot_ == 3 ? 4 : 3;
        // Any style other than BS_NULL is written as a solid brush of the given colour.
        const U_LOGBRUSH lb = logbrush_set(brush.style == BS_NULL ? U_BS_NULL : U_BS_SOLID,
                                           colorref_set(GetRValue(brush.colour), GetGValue(brush.colour),
                                                        GetBValue(brush.colour)),
                                           0);
        Add(U_EMRCREATEBRUSHINDIRECT_set(slot, lb));
        Add(U_EMRSELECTOBJECT_set(slot));
        if (brushSlot_ != 0) Add(U_EMRDELETEOBJECT_set(brushSlot_));
        brushSlot_ = slot;
        brush_ = brush;
    }

    void Widen(POINT p) {
        // The first point sets all four limits; otherwise the initial zeros would stretch the
        // extents to the origin for a drawing that lies far from it.
        if (!hasPoints_) {
            minX_ = maxX_ = p.x;
            minY_ = maxY_ = p.y;
            hasPoints_ = true;
            return;
        }
        minX_ = std::min(minX_, p.x), maxX_ = std::max(maxX_, p.x);
        minY_ = std::min(minY_, p.y), maxY_ = std::max(maxY_, p.y);
    }
    // Besides returning the box of the points, this widens the extents of the whole file, so a
    // caller needs no Widen of its own. An empty list gives a zero box and leaves the extents
    // alone.
    U_RECTL Bounds(const POINT* points, int count) {
        if (count <= 0) return rectl_set(point32_set(0, 0), point32_set(0, 0));
        int32_t l = points[0].x, r = l, t = points[0].y, b = t;
        for (int i = 1; i < count; ++i) {
            l = std::min(l, points[i].x), r = std::max(r, points[i].x);
            t = std::min(t, points[i].y), b = std::max(b, points[i].y);
        }
        Widen(POINT{l, t});
        Widen(POINT{r, b});
        return rectl_set(point32_set(l, t), point32_set(r, b));
    }
    static bool Fits16(const U_RECTL& b) {
        return b.left >= INT16_MIN && b.right <= INT16_MAX && b.top >= INT16_MIN && b.bottom <= INT16_MAX;
    }
    // Needs a prior Fits16 on the same points: the cast would turn 40000 into -25536. The result
    // stays in small_ until the next call.
    void Points16(const POINT* points, int count) {
        small_.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            small_[static_cast<std::size_t>(i)].x = static_cast<int16_t>(points[i].x);
            small_[static_cast<std::size_t>(i)].y = static_cast<int16_t>(points[i].y);
        }
    }
    void Points32(const POINT* points, int count) {
        wide_.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) wide_[static_cast<std::size_t>(i)] = point32_set(points[i].x, points[i].y);
    }

    int dpi_;
    int mapMode_ = MM_TEXT;
    std::vector<uint16_t> description_;
    std::vector<unsigned char> bytes_;
    std::uint32_t records_ = 0;
    bool closed_ = false;
    // 0 means none yet; otherwise the slot of the object now selected, described by pen_ or
    // brush_.
    std::uint32_t penSlot_ = 0, brushSlot_ = 0;
    Pen pen_;
    Brush brush_;
    bool hasPoints_ = false;
    // In logical units with Y as given; the flip for Y-up modes is left to PatchHeader.
    int32_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
    // End points of the pending run, all drawn with pen_; its start is the current position and is
    // not stored.
    std::vector<POINT> lines_;
    std::vector<U_POINT16> small_;
    std::vector<U_POINTL> wide_;
};

// Delegates so that the recorder exists before the base class, which is built ahead of recorder_
// and needs the pointer.
MetafileDC::MetafileDC(const std::string& description, int dpi)
    : MetafileDC(std::make_unique<EmfRecorder>(description, dpi), dpi) {}

// The base is initialised first, so get() runs before the move; the move leaves the object at the
// same address, and the base's pointer stays good.
MetafileDC::MetafileDC(std::unique_ptr<EmfRecorder> recorder, int dpi)
    : DeviceContext(recorder.get(), dpi), recorder_(std::move(recorder)) {}

// Defined here because deleting the recorder needs the complete EmfRecorder, which the header just
// declares.
MetafileDC::~MetafileDC() = default;

std::vector<unsigned char> MetafileDC::Close() { return recorder_->Close(); }

}  // namespace platform::gfx
