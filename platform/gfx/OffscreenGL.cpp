/*
 * Renders OpenGL in memory: OSMesa draws straight into a byte vector held beside the context, so
 * reading pixels is reading that vector. The read methods first make the context current and call
 * glFinish, so that pending drawing has reached the buffer. A failed construction and Destroy both
 * leave a null context, which the other methods treat as invalid.
 */
#include "platform/gfx/OffscreenGL.h"

#include <GL/osmesa.h>

#include <QImage>
#include <QString>

#include <cstring>

namespace platform::gfx {

namespace {
// Keeps a hostile size from asking for an unbounded buffer (64 Mpixels is far above any use).
constexpr long long kMaxPixels = 64LL * 1024 * 1024;
}  // namespace

struct OffscreenGL::Impl {
    OSMesaContext context = nullptr;
    std::vector<std::uint8_t> buffer;
    int width = 0;
    int height = 0;
};

OffscreenGL::OffscreenGL(int width, int height) : impl_(std::make_unique<Impl>()) {
    // The product is formed in 64 bits, as 65536 by 65536 would overflow an int.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxPixels) return;
    impl_->context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, nullptr);
    if (impl_->context == nullptr) return;
    // Allocated before MakeCurrent, which gives OSMesa its address; it must not be reallocated
    // while the context is in use.
    impl_->buffer.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    impl_->width = width;
    impl_->height = height;
    if (!MakeCurrent()) Destroy();
}

OffscreenGL::~OffscreenGL() { Destroy(); }

bool OffscreenGL::IsValid() const { return impl_->context != nullptr; }
int OffscreenGL::Width() const { return impl_->width; }
int OffscreenGL::Height() const { return impl_->height; }

bool OffscreenGL::MakeCurrent() {
    if (impl_->context == nullptr) return false;
    return OSMesaMakeCurrent(impl_->context, impl_->buffer.data(), GL_UNSIGNED_BYTE, impl_->width,
                             impl_->height) == GL_TRUE;
}

Rgba OffscreenGL::ReadPixel(int x, int y) {
    if (!MakeCurrent() || x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return Rgba{};
    glFinish();
    // Four bytes a pixel, bottom row first: with a width of 4, pixel (1, 2) starts at byte 36.
    const std::size_t i = (static_cast<std::size_t>(y) * impl_->width + x) * 4;
    const std::uint8_t* p = impl_->buffer.data() + i;
    return Rgba{p[0], p[1], p[2], p[3]};
}

std::vector<std::uint8_t> OffscreenGL::ReadPixels() {
    if (!MakeCurrent()) return {};
    glFinish();
    return impl_->buffer;
}

bool OffscreenGL::SavePng(const std::string& path) {
    if (!MakeCurrent()) return false;
    glFinish();
    QImage image(impl_->width, impl_->height, QImage::Format_RGBA8888);
    if (image.isNull()) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(impl_->width) * 4;
    // GL rows run upwards and image rows downwards, so row 0 goes to the last scan line.
    for (int row = 0; row < impl_->height; ++row)
        std::memcpy(image.scanLine(impl_->height - 1 - row),
                    impl_->buffer.data() + static_cast<std::size_t>(row) * rowBytes, rowBytes);
    return image.save(QString::fromStdString(path), "PNG");
}

void OffscreenGL::Destroy() {
    if (impl_->context != nullptr) {
        // Detached first, so that OSMesa keeps no current context whose buffer is about to be
        // freed.
        if (OSMesaGetCurrentContext() == impl_->context) OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
        OSMesaDestroyContext(impl_->context);
        impl_->context = nullptr;
    }
    impl_->buffer.clear();
    impl_->buffer.shrink_to_fit();
    impl_->width = impl_->height = 0;
}

}  // namespace platform::gfx
