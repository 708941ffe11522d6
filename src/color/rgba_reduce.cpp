/*
 * Brings an RGBA picture down to 8-bit indices and a table of at most 256 entries, either on the
 * 216-colour cube or on the picture's popularity palette. Both paths fill `indices` first and then
 * write the table in RGBA order. Last, they move pixels with alpha 0 onto a trailing transparent
 * entry whose colour is 0. Rows of `indices` are ReducedStride(width) bytes apart throughout.
 */
#include "color/rgba_reduce.h"

#include <cstring>

#include "brisolent.h"
#include "color/dib.h"
#include "color/dither.h"
#include "color/exact_colors.h"
#include "color/nearest_color.h"
#include "color/popularity.h"

namespace brisolent::color {

namespace {

constexpr unsigned kCubeEntries = 216;

// Packs a table entry with red in the low byte and alpha 255 in the top one; entries set to 0
// instead have alpha 0 and mark transparency.
inline std::uint32_t Rgba(unsigned red, unsigned green, unsigned blue) {
    return red | (green << 8) | (blue << 16) | 0xFF000000u;
}

// Gives transparent pixels `index`; says whether there were any.
bool MarkTransparent(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* indices,
                     std::size_t stride, std::uint8_t index) {
    bool any = false;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* p = rgba + static_cast<std::size_t>(y) * width * 4;
        std::uint8_t* out = indices + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Only alpha exactly 0 counts as transparent here, so any other alpha is mapped like
            // an opaque pixel.
            if (p[4 * x + 3] == 0) {
                out[x] = index;
                any = true;
            }
        }
    }
    return any;
}

void NearestCube(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* indices,
                 std::size_t stride) {
    std::uint8_t level[256];
    // Rounds a component to the nearest of the six levels 0, 51, ..., 255: 25 gives (25 + 25) / 51
    // = 0, 26 gives 1, and 255 gives 5.
    for (unsigned v = 0; v < 256; ++v) level[v] = static_cast<std::uint8_t>((v + 25) / 51);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* p = rgba + static_cast<std::size_t>(y) * width * 4;
        std::uint8_t* out = indices + y * stride;
        for (std::uint32_t x = 0; x < width; ++x, p += 4) {
            // Red, the first byte, gets weight 36, matching the table's entry layout; the largest
            // index is 36 x 5 + 6 x 5 + 5 = 215.
            out[x] = static_cast<std::uint8_t>(36 * level[p[0]] + 6 * level[p[1]] + level[p[2]]);
        }
    }
}

}  // namespace

std::size_t ReducedStride(std::uint32_t width) { return RowStride(width, 8); }

bool ReduceToCube(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, CubeMapping mapping,
                  std::uint8_t* indices, ReducedTable* table) {
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    // Read as 32-bit blue, green, red rows, red sits where blue is read: the
    // index 36 x level + 6 x level + level weighs red by 36.
    switch (mapping) {
        case CubeMapping::kNearest:
            NearestCube(rgba, width, height, indices, ReducedStride(width));
            break;
        case CubeMapping::kOrdered:
            if (!OrderedDither(rgba, indices, w, h, 32)) return false;
            break;
        case CubeMapping::kDiffusion:
            if (!ErrorDiffusionDither(rgba, indices, w, h, 32)) return false;
            break;
    }
    // Entry 43, for example, is 43 / 36 = 1, 43 / 6 % 6 = 1 and 43 % 6 = 1, which gives (51, 51,
    // 51).
    for (unsigned i = 0; i < kCubeEntries; ++i) table->colors[i] = Rgba(51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6));
    table->count = kCubeEntries;
    table->transparent = -1;
    // Runs after whichever mapping was chosen, so transparent pixels end on entry 216 whatever the
    // dither gave them; the table then has 217 entries.
    if (MarkTransparent(rgba, width, height, indices, ReducedStride(width), kCubeEntries)) {
        table->colors[kCubeEntries] = 0;
        table->transparent = static_cast<int>(kCubeEntries);
        table->count = kCubeEntries + 1;
    }
    return true;
}

bool ReduceByPopularity(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                        std::uint8_t* indices, ReducedTable* table) {
    RGBQUAD swapped[256];
    PopularityPalette(rgba, static_cast<std::size_t>(width) * 4, width, height, 32, swapped);

    bool transparent = false;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Stops at the first alpha-0 pixel, since one is enough to reserve entry 255.
    for (std::size_t i = 0; i < pixels && !transparent; ++i) transparent = rgba[4 * i + 3] == 0;
    const unsigned entries = transparent ? 255 : 256;

    // With transparency the search sees only the first 255 entries, so no pixel is mapped onto
    // entry 255 by colour.
    NearestColor nearest(swapped, entries);
    if (!nearest.ok()) return false;
    const std::size_t stride = ReducedStride(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        nearest.FindRow(rgba + static_cast<std::size_t>(y) * width * 4, 4, width, indices + y * stride);
    }
    // Entries read back with red and blue exchanged again.
    for (unsigned i = 0; i < entries; ++i) {
        table->colors[i] = Rgba(swapped[i].rgbBlue, swapped[i].rgbGreen, swapped[i].rgbRed);
    }
    // The table always has 256 entries; with transparency, entry 255 becomes colour 0, and the
    // alpha-0 pixels are moved onto it after the search has mapped them.
    table->count = 256;
    table->transparent = -1;
    if (transparent) {
        table->colors[255] = 0;
        table->transparent = 255;
        MarkTransparent(rgba, width, height, indices, stride, 255);
    }
    return true;
}

}  // namespace brisolent::color
