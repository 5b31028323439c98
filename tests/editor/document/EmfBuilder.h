#pragma once
// Builds metafiles in memory with libuemf's record builders, for the paste
// tests and the fuzz seeds.
#include <uemf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace testemf {

class EmfBuilder {
public:
    // A header of a device `px` pixels wide and high for `mm` millimetres.
    explicit EmfBuilder(int px = 1000, int mm = 100)
    {
        const U_RECTL box = rectl_set(point32_set(0, 0), point32_set(px, px));
        Add(U_EMRHEADER_set(box, box, nullptr, 0, nullptr, sizel_set(px, px), sizel_set(mm, mm), 0));
    }
    // Appends a record made by a libuemf builder and frees it.
    EmfBuilder& Add(char* record)
    {
        std::uint32_t size;
        std::memcpy(&size, record + 4, 4);
        bytes.insert(bytes.end(), record, record + size);
        std::free(record);
        return *this;
    }
    EmfBuilder& MapMode(int mode) { return Add(U_EMRSETMAPMODE_set(mode)); }
    EmfBuilder& MoveTo(int x, int y) { return Add(U_EMRMOVETOEX_set(point32_set(x, y))); }
    EmfBuilder& LineTo(int x, int y) { return Add(U_EMRLINETO_set(point32_set(x, y))); }
    EmfBuilder& Rectangle(int l, int t, int r, int b)
    {
        return Add(U_EMRRECTANGLE_set(rectl_set(point32_set(l, t), point32_set(r, b))));
    }
    EmfBuilder& Ellipse(int l, int t, int r, int b)
    {
        return Add(U_EMRELLIPSE_set(rectl_set(point32_set(l, t), point32_set(r, b))));
    }
    EmfBuilder& Polyline(const std::vector<U_POINTL>& p)
    {
        return Add(U_EMRPOLYLINE_set(Bounds(), static_cast<std::uint32_t>(p.size()), p.data()));
    }
    EmfBuilder& PolyBezier(const std::vector<U_POINTL>& p)
    {
        return Add(U_EMRPOLYBEZIER_set(Bounds(), static_cast<std::uint32_t>(p.size()), p.data()));
    }
    EmfBuilder& Pen(std::uint32_t style, int width, U_COLORREF colour)
    {
        U_POINT w;
        w.x = static_cast<std::int16_t>(width);
        w.y = 0;
        return Add(U_EMRCREATEPEN_set(1, logpen_set(style, w, colour)));
    }
    EmfBuilder& End()
    {
        EMFTRACK track{};
        return Add(U_EMREOF_set(0, nullptr, &track));
    }
    std::vector<unsigned char> bytes;

private:
    static U_RECTL Bounds() { return rectl_set(point32_set(0, 0), point32_set(0, 0)); }
};

}  // namespace testemf
