// Helpers for the encoder object's tests: frames built from RGBA pictures,
// encoding through `write` into memory, and what a viewer sees of a decoded
// GIF, screen by screen.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "brisolent.h"
#include "support/gif_decode.h"

namespace brisolent::testing {

using Bytes = std::vector<std::uint8_t>;

// A picture of RGBA pixels, top row first; alpha below 128 is transparent.
struct RgbaPicture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::uint32_t x = 0, y = 0, delay = 0;

    std::uint8_t* at(std::uint32_t px, std::uint32_t py) { return &rgba[(static_cast<std::size_t>(py) * width + px) * 4]; }
    const std::uint8_t* at(std::uint32_t px, std::uint32_t py) const {
        return &rgba[(static_cast<std::size_t>(py) * width + px) * 4];
    }
};

// A picture of at most `colours` colours (1 to 256) in blocks, opaque.
inline RgbaPicture Blocks(std::uint32_t width, std::uint32_t height, unsigned colours, unsigned seed = 1) {
    RgbaPicture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned k = ((x / 3) * 7 + (y / 2) * 13 + seed * 5) % colours;
            std::uint8_t* px = p.at(x, y);
            px[0] = static_cast<std::uint8_t>(k * 37 + seed);
            px[1] = static_cast<std::uint8_t>(k * 91 + 3);
            px[2] = static_cast<std::uint8_t>(k * 11 + seed * 40);
            px[3] = 255;
        }
    }
    return p;
}

// A smooth picture of far more than 256 colours.
inline RgbaPicture Gradient(std::uint32_t width, std::uint32_t height) {
    RgbaPicture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = p.at(x, y);
            px[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            px[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            px[2] = static_cast<std::uint8_t>((x + y) * 127 / (width + height));
            px[3] = 255;
        }
    }
    return p;
}

// Makes the pixels where `clear(x, y)` holds transparent.
template <typename Clear>
void Punch(RgbaPicture& p, Clear clear) {
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (clear(x, y)) p.at(x, y)[3] = 0;
        }
    }
}

inline brisolent_frame FrameOf(const RgbaPicture& p) {
    brisolent_frame f{};
    f.size = sizeof f;
    f.pixels = p.rgba.data();
    f.width = p.width;
    f.height = p.height;
    f.format = BRISOLENT_RGBA8;
    f.x = p.x;
    f.y = p.y;
    f.delay = p.delay;
    return f;
}

// A frame of `width` x `height` indices into a palette of `entries` RGBA
// entries, at the screen's top left corner.
inline brisolent_frame IndexedFrameOf(const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                                      const std::uint8_t* palette, std::uint32_t entries) {
    brisolent_frame f{};
    f.size = sizeof f;
    f.pixels = indices;
    f.width = width;
    f.height = height;
    f.format = BRISOLENT_INDEXED8;
    f.palette = palette;
    f.palette_size = entries;
    return f;
}

inline brisolent_config WriteConfig(Bytes* out) {
    brisolent_config c{};
    c.size = sizeof c;
    c.write = [](void* user, const void* data, std::size_t size) {
        auto* bytes = static_cast<Bytes*>(user);
        bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return 0;
    };
    c.user = out;
    return c;
}

// Encodes `frames` through `write`; returns the first failing status, or
// BRISOLENT_OK with the GIF in *out.
inline int Encode(brisolent_config config, const std::vector<brisolent_frame>& frames, Bytes* out) {
    brisolent_encoder* encoder = nullptr;
    config.write = WriteConfig(out).write;
    config.user = out;
    config.path = nullptr;
    int code = brisolent_new(&config, &encoder);
    for (const brisolent_frame& f : frames) {
        if (code == BRISOLENT_OK) code = brisolent_add_frame(encoder, &f);
    }
    if (code == BRISOLENT_OK) code = brisolent_finish(encoder);
    brisolent_free(encoder);
    return code;
}

inline Bytes EncodePictures(const std::vector<RgbaPicture>& pictures, brisolent_config config = WriteConfig(nullptr)) {
    std::vector<brisolent_frame> frames;
    for (const RgbaPicture& p : pictures) frames.push_back(FrameOf(p));
    Bytes out;
    const int code = Encode(config, frames, &out);
    return code == BRISOLENT_OK ? out : Bytes{};
}

// What a viewer shows while each frame is on screen: RGBA, top row first,
// transparent pixels (where the page shows) as 0, 0, 0, 0. Disposal 2 clears
// a frame's area to transparent, 3 restores what was there before it.
inline std::vector<std::vector<std::uint8_t>> Screens(const DecodedGif& gif) {
    std::vector<std::vector<std::uint8_t>> screens;
    const std::size_t w = static_cast<std::size_t>(gif.screenWidth), h = static_cast<std::size_t>(gif.screenHeight);
    std::vector<std::uint8_t> canvas(w * h * 4, 0);
    for (const DecodedFrame& f : gif.frames) {
        const std::vector<Rgb>& palette = f.localPalette.empty() ? gif.globalPalette : f.localPalette;
        const std::vector<std::uint8_t> before = canvas;
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                const int index = f.indices[static_cast<std::size_t>(y) * f.width + x];
                if (index == f.transparentIndex) continue;
                std::uint8_t* px = &canvas[((f.top + y) * w + f.left + x) * 4];
                const Rgb c = index < static_cast<int>(palette.size()) ? palette[index] : Rgb{1, 2, 3};
                px[0] = c.red;
                px[1] = c.green;
                px[2] = c.blue;
                px[3] = 255;
            }
        }
        screens.push_back(canvas);
        if (f.disposal == 2) {
            for (int y = 0; y < f.height; ++y) {
                std::memset(&canvas[((f.top + y) * w + f.left) * 4], 0, static_cast<std::size_t>(f.width) * 4);
            }
        } else if (f.disposal == 3) {
            canvas = before;
        }
    }
    return screens;
}

// What the contract says a viewer sees: a frame that covers the screen
// replaces it (its transparent pixels showing the page), a smaller one is
// drawn over it.
inline std::vector<std::vector<std::uint8_t>> ExpectedScreens(const std::vector<RgbaPicture>& pictures,
                                                              std::uint32_t width, std::uint32_t height) {
    std::vector<std::vector<std::uint8_t>> screens;
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width) * height * 4, 0);
    for (const RgbaPicture& p : pictures) {
        const bool covers = p.x == 0 && p.y == 0 && p.width == width && p.height == height;
        if (covers) std::fill(canvas.begin(), canvas.end(), 0);
        for (std::uint32_t y = 0; y < p.height; ++y) {
            for (std::uint32_t x = 0; x < p.width; ++x) {
                const std::uint8_t* s = p.at(x, y);
                if (s[3] < 128) continue;
                std::uint8_t* d = &canvas[((static_cast<std::size_t>(p.y) + y) * width + p.x + x) * 4];
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        }
        screens.push_back(canvas);
    }
    return screens;
}

}  // namespace brisolent::testing
