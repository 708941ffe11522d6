#include <cstdio>
#include <cstring>

#include "readers.h"

namespace brisolent::tool {

unsigned BytesPerPixel(PixelFormat format) {
    return format == PixelFormat::kBgr24 || format == PixelFormat::kRgb24 ? 3 : 4;
}

ReadResult ReadRaw(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                   PixelFormat format, Color background) {
    ReadResult result;
    result.error = AllocateDib(&result.dib, width, height, 24, false);
    if (!result.ok()) return result;
    const unsigned pixelBytes = BytesPerPixel(format);
    const std::uint64_t expected = std::uint64_t{width} * height * pixelBytes;
    if (size != expected) {
        char text[120];
        std::snprintf(text, sizeof text, "a raw %ux%u frame is %llu bytes, not %zu", width, height,
                      static_cast<unsigned long long>(expected), size);
        result.error = text;
        return result;
    }
    const bool bgr = format == PixelFormat::kBgr24 || format == PixelFormat::kBgra;
    const bool alpha = pixelBytes == 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = data + std::size_t{y} * width * pixelBytes;
        std::uint8_t* out = result.dib.Row(y);
        if (bgr && !alpha) {
            std::memcpy(out, in, std::size_t{width} * 3);
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x, in += pixelBytes, out += 3) {
            std::uint8_t b = bgr ? in[0] : in[2], g = in[1], r = bgr ? in[2] : in[0];
            std::uint8_t a = alpha ? in[3] : 255;
            out[0] = Over(b, a, background.blue);
            out[1] = Over(g, a, background.green);
            out[2] = Over(r, a, background.red);
        }
    }
    return result;
}

}  // namespace brisolent::tool
