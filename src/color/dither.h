// Reduction of 16-, 24- and 32-bit pixel rows onto the indices 0 to 215 of
// the cube palette. Rows of 8 bits or fewer are copied unchanged.
//
// `source` is the first byte of the source rows (height rows of the source
// stride), `destination` the first byte of the output rows (height rows of
// the 8-bit stride, that is the width rounded up to a multiple of 4). Width
// and height come from the source header. Both return 1, or 0 with nothing
// written for a null source, a zero width or height, or a bit count above 8
// other than 16, 24 and 32.
#pragma once

#include <cstdint>

namespace brisolent::color {

// 4x4 ordered dither.
int OrderedDither(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width, std::int32_t height,
                  std::uint16_t bitCount);

// Error diffusion with the Floyd-Steinberg weights, in SSE2 where the build
// has it and one pixel at a time otherwise (color/simd.h), with the same
// indices; also returns 0 when its error rows cannot be allocated.
int ErrorDiffusionDither(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                         std::int32_t height, std::uint16_t bitCount);

}  // namespace brisolent::color
