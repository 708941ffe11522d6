// The row loops of the two dithers, behind the checks of color/dither.h:
// `source` holds height rows of width 16-, 24- or 32-bit pixels, and
// `destination` takes height rows of the 8-bit stride.
#pragma once

#include <cstdint>

#include "color/simd.h"

namespace brisolent::color::dither {

// The ordered dither (dither_ordered.cpp).
void OrderedRows(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width, std::uint32_t height,
                 unsigned bitCount);

// The error diffusion, of which a build compiles one form (color/simd.h):
// dither_diffusion_sse2.cpp or dither_diffusion_portable.cpp. Both give the
// same indices. False when its error rows cannot be allocated.
bool DiffuseRows(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width, std::uint32_t height,
                 unsigned bitCount);

}  // namespace brisolent::color::dither
