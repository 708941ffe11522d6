// Frames as the palette code reads them, and the palettes it makes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisolent::color {

// A frame of packed 8-bit red, green, blue and alpha, top row first, width x 4
// bytes per row. A pixel whose alpha is below kOpaqueAlpha is transparent: it
// takes no part in a palette and is mapped to the caller's transparent index.
struct RgbaFrame {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

constexpr std::uint8_t kOpaqueAlpha = 128;

inline bool IsOpaque(const std::uint8_t* pixel) { return pixel[3] >= kOpaqueAlpha; }

struct Rgb {
    std::uint8_t r, g, b;
};
inline bool operator==(Rgb x, Rgb y) { return x.r == y.r && x.g == y.g && x.b == y.b; }
inline bool operator!=(Rgb x, Rgb y) { return !(x == y); }

// Up to 256 opaque colours; entries at and past `count` are unused.
struct Palette {
    Rgb colors[256] = {};
    std::uint32_t count = 0;
};

// width x height pixels of a frame, or false when the product does not fit.
inline bool PixelCount(const RgbaFrame& frame, std::size_t* count) {
    return !__builtin_mul_overflow(static_cast<std::size_t>(frame.width), static_cast<std::size_t>(frame.height),
                                   count);
}

}  // namespace brisolent::color
