// Pictures of packed RGBA8 pixels (top row first, alpha 0 or 255) with more
// than 256 colours, brought down to one table of at most 256 through the
// cube and the popularity palette that the five functions use.
//
// Those reductions read a pixel as blue, green, red. An RGBA pixel read that
// way has red and blue exchanged; as they treat the three components alike,
// their results are then right with red and blue exchanged, and the tables
// below are given in RGBA order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisolent::color {

struct ReducedTable {
    std::uint32_t colors[256];  // as LoadRgba reads them
    unsigned count = 0;
    int transparent = -1;       // the index of transparent pixels, -1 when there are none
};

enum class CubeMapping { kNearest, kOrdered, kDiffusion };

// Indices stride for these reductions: the width rounded up to a multiple of 4.
std::size_t ReducedStride(std::uint32_t width);

// Onto the 216 colours of the cube, entry 36r + 6g + b being (51r, 51g, 51b);
// transparent pixels get entry 216. `indices` holds height rows of
// ReducedStride(width) bytes. False when working memory cannot be had.
bool ReduceToCube(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, CubeMapping mapping,
                  std::uint8_t* indices, ReducedTable* table);

// Onto the picture's 256-entry popularity palette (255 entries and a
// transparent one when it has transparent pixels), each pixel to the nearest
// entry. False when working memory cannot be had.
bool ReduceByPopularity(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                        std::uint8_t* indices, ReducedTable* table);

}  // namespace brisolent::color
