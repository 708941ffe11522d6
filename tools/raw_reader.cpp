/*
 * Turns one buffer of packed raw pixels in one of four layouts into a frame. BGR and BGRA rows
 * whose layout already matches the frame are copied whole; other rows are converted pixel by
 * pixel, alpha either kept in a 32-bit frame or composited onto the background into a 24-bit one.
 */
#include <cstdio>
#include <cstring>

#include "readers.h"

namespace brisolent::tool {

// kBgr24 and kRgb24 carry no alpha; kBgra and kRgba carry it in their fourth byte.
unsigned BytesPerPixel(PixelFormat format) {
    return format == PixelFormat::kBgr24 || format == PixelFormat::kRgb24 ? 3 : 4;
}

ReadResult ReadRaw(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                   PixelFormat format, const Color* background) {
    ReadResult result;
    const unsigned pixelBytes = BytesPerPixel(format);
    const bool alpha = pixelBytes == 4;
    // Alpha is kept only when the format has it and no background was given; a 4-byte format with
    // a background yields a 24-bit frame.
    const bool keep = alpha && background == nullptr;
    result.error = AllocateDib(&result.dib, width, height, keep ? 32 : 24, false);
    if (!result.ok()) return result;
    result.dib.alpha = keep;
    // Computed in 64 bits: 640x480 kRgba expects 1,228,800 bytes, and any other size is refused.
    const std::uint64_t expected = std::uint64_t{width} * height * pixelBytes;
    if (size != expected) {
        char text[120];
        std::snprintf(text, sizeof text, "a raw %ux%u frame is %llu bytes, not %zu", width, height,
                      static_cast<unsigned long long>(expected), size);
        result.error = text;
        return result;
    }
    const bool bgr = format == PixelFormat::kBgr24 || format == PixelFormat::kBgra;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = data + std::size_t{y} * width * pixelBytes;
        std::uint8_t* out = result.dib.Row(y);
        // BGR input already has DIB byte order, so a row copies whole when pixel sizes match: 3 to
        // 3, or 4 to 4 with alpha kept.
        if (bgr && (!alpha || keep)) {
            std::memcpy(out, in, std::size_t{width} * pixelBytes);
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x, in += pixelBytes) {
            // RGB formats swap their first and third bytes.
            std::uint8_t b = bgr ? in[0] : in[2], g = in[1], r = bgr ? in[2] : in[0];
            std::uint8_t a = alpha ? in[3] : 255;
            if (keep) {
                *out++ = b, *out++ = g, *out++ = r, *out++ = a;
            } else if (alpha) {
                *out++ = Over(b, a, background->blue);
                *out++ = Over(g, a, background->green);
                *out++ = Over(r, a, background->red);
            } else {
                *out++ = b, *out++ = g, *out++ = r;
            }
        }
    }
    return result;
}

}  // namespace brisolent::tool
