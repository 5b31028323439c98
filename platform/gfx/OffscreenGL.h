// An off-screen OpenGL 1.1 context (OSMesa) with an RGBA colour buffer, a 24-bit depth buffer and
// an 8-bit stencil buffer; no display needed. Link the executable with platform_gfx_osmesa (which
// brings platform_gl_offscreen), never with the system libGL: every gl* and glu* call must land
// in OSMesa.
//
// Pixel coordinates are GL window coordinates: (0, 0) is the bottom-left pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::gfx {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

class OffscreenGL {
public:
    // Creates the context and its buffer; IsValid() tells whether it worked. The context is made
    // current on success.
    OffscreenGL(int width, int height);
    ~OffscreenGL();
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    bool IsValid() const;
    int Width() const;
    int Height() const;
    // Makes this context current on the calling thread (and sets the viewport to the whole
    // buffer the first time).
    bool MakeCurrent();
    // Read back after glFinish; ReadPixel gives {0,0,0,0} outside the buffer.
    Rgba ReadPixel(int x, int y);
    // width * height * 4 bytes, RGBA, rows bottom-up (GL order).
    std::vector<std::uint8_t> ReadPixels();
    // Writes the buffer as a PNG, top row first.
    bool SavePng(const std::string& path);
    // Releases the context and its buffer; IsValid() becomes false.
    void Destroy();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gfx
