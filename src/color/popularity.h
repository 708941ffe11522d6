// The popularity palette of a deep picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brisolent.h"

namespace brisolent::color {

// Fills the 256 entries of `table` from `height` rows of `width` 16-, 24- or
// 32-bit pixels, `stride` bytes apart. Colours are counted after each
// component is cut to its top four bits (4096 bins; a 16-bit pixel's top four
// of five bits, bit 15 unread). Every bin strictly more frequent than the
// 256th most frequent one (so at most 255 bins) becomes an entry at the
// centre of its bin, in bin order (blue the highest digit, red the lowest);
// the entries left over are a fixed ramp, blue and red rising together as
// green falls.
void PopularityPalette(const std::uint8_t* rows, std::size_t stride, unsigned width, unsigned height,
                       unsigned bitCount, RGBQUAD* table);

}  // namespace brisolent::color
