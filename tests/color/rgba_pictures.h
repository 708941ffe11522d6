// RGBA frames made in tests: a photograph-like picture with many colours,
// pictures of a few flat colours, and the nearest entry found the slow way.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "color/rgba_frame.h"

namespace brisolent::color::testing {

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;

    Picture(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 255) {}
    RgbaFrame frame() const { return RgbaFrame{rgba.data(), width, height}; }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    void Put(std::uint32_t x, std::uint32_t y, Rgb c, std::uint8_t alpha = 255) {
        std::uint8_t* p = at(x, y);
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = alpha;
    }
    Rgb Get(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        return Rgb{p[0], p[1], p[2]};
    }
};

// Smooth gradients, rings and a little seeded noise: thousands of colours.
inline Picture PhotoLike(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    Picture pic(w, h);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>((state >> 24) % 9) - 4;
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const double ring = std::sin(std::hypot(fx - 0.4, fy - 0.6) * 18.0);
            auto clamp = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            pic.Put(x, y, Rgb{clamp(255 * fx + noise), clamp(128 + 100 * ring + noise), clamp(255 * fy * (1 - fx) + 40 + noise)});
        }
    }
    return pic;
}

// `count` distinct colours (up to 512) in blocks, as a chart or a screen
// would have.
inline Picture FlatColors(std::uint32_t count, std::uint32_t w = 64, std::uint32_t h = 48) {
    Picture pic(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t i = ((y / 3) * 31 + (x / 2) * 7) % count;
            pic.Put(x, y, Rgb{static_cast<std::uint8_t>(i * 37 + (i >> 8) * 101), static_cast<std::uint8_t>(i * 91 + 3),
                              static_cast<std::uint8_t>(i)});
        }
    }
    return pic;
}

inline int SquaredDistance(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// The nearest entry by a plain scan, ties to the lowest index.
inline std::uint8_t ScanNearest(const Palette& palette, Rgb c) {
    int best = INT_MAX;
    std::uint8_t index = 0;
    for (std::uint32_t i = 0; i < palette.count; ++i) {
        const int d = SquaredDistance(c, palette.colors[i]);
        if (d < best) best = d, index = static_cast<std::uint8_t>(i);
    }
    return index;
}

// The mean squared error over the opaque pixels of `pic` drawn through
// `indices` (width bytes a row).
inline double MeanError(const Picture& pic, const Palette& palette, const std::vector<std::uint8_t>& indices) {
    double sum = 0;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < pic.height; ++y) {
        for (std::uint32_t x = 0; x < pic.width; ++x) {
            if (pic.rgba[(static_cast<std::size_t>(y) * pic.width + x) * 4 + 3] < kOpaqueAlpha) continue;
            sum += SquaredDistance(pic.Get(x, y), palette.colors[indices[static_cast<std::size_t>(y) * pic.width + x]]);
            ++n;
        }
    }
    return n == 0 ? 0 : sum / static_cast<double>(n);
}

}  // namespace brisolent::color::testing
