// The colours of pictures of packed RGBA8 pixels, when they have few enough
// to be written exactly: charts, user interfaces and screen recordings
// usually have far fewer than 256.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/rgba_frame.h"

namespace brisolent::color {

// A colour as it lies in memory, read little-endian: red in bits 0-7, green
// 8-15, blue 16-23, alpha 24-31.
inline std::uint32_t LoadRgba(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Counts the distinct colours of `count` pixels of `rgba`. When there are at
// most `limit` (1 to 256), writes each pixel's index into `indices`
// (`count` bytes), the colours in ascending order of their LoadRgba value
// into `colors`, and returns how many; otherwise returns 0, with `indices`
// holding partial results. Alpha takes part like any component, so a
// picture whose transparent pixels are all (0, 0, 0, 0) spends one colour on
// transparency, and it is the first.
unsigned ExactColors(const std::uint8_t* rgba, std::size_t count, unsigned limit, std::uint8_t* indices,
                     std::uint32_t* colors);

// ExactColors with the colours in order of first appearance, each pixel's
// index among them: for a caller that orders several lists at once.
unsigned ColorsInOrderOfUse(const std::uint8_t* rgba, std::size_t count, unsigned limit, std::uint8_t* indices,
                            std::uint32_t* colors);

// The opaque colours alone, as a palette for them: fills `palette` with the
// distinct opaque colours of `frames` in the order they first appear (frame
// by frame, rows top first), and returns true, when there are at most
// `maxColors` (1 to 256) of them. Returns false, with palette->count 0, when
// there are more. Frames with no opaque pixel give an empty palette.
bool CollectExactColors(const RgbaFrame* frames, std::size_t frameCount, std::uint32_t maxColors,
                        Palette* palette);

}  // namespace brisolent::color
