// The 4x4 ordered dither onto the cube palette.
#include <cstring>

#include "color/dib.h"
#include "color/dither_kernels.h"

namespace brisolent::color::dither {

namespace {

// The 4x4 Bayer index matrix times 51 / 16, truncated: thresholds below the
// level step of 51.
constexpr std::uint8_t kThreshold[4][4] = {
    {0, 25, 6, 31},
    {38, 12, 44, 19},
    {9, 35, 3, 28},
    {47, 22, 41, 15},
};

// For each threshold t and component value v, v / 51 plus one when
// v % 51 > t, already multiplied by the component's weight in the index
// (blue 36, green 6, red 1).
struct OrderedTables {
    std::uint8_t blue[16][256] = {}, green[16][256] = {}, red[16][256] = {};
    constexpr OrderedTables() {
        for (int t = 0; t < 16; ++t) {
            for (int v = 0; v < 256; ++v) {
                int level = v / 51 + (v % 51 > kThreshold[t >> 2][t & 3] ? 1 : 0);
                blue[t][v] = static_cast<std::uint8_t>(36 * level);
                green[t][v] = static_cast<std::uint8_t>(6 * level);
                red[t][v] = static_cast<std::uint8_t>(level);
            }
        }
    }
};

constexpr OrderedTables kOrdered{};

template <unsigned kBitCount>
void Rows(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width, std::uint32_t height) {
    const OrderedTables& tables = kOrdered;
    constexpr unsigned kPixelBytes = kBitCount / 8;
    const std::size_t sourceStride = RowStride(width, kBitCount);
    const std::size_t outputStride = RowStride(width, 8);
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t* cursor = source + r * sourceStride;
        std::uint8_t* out = destination + r * outputStride;
        const unsigned matrixRow = (r & 3) << 2;
        for (std::uint32_t c = 0; c < width; ++c, cursor += kPixelBytes) {
            const unsigned t = matrixRow | (c & 3);
            Bgr pixel = ReadPixel(cursor, kBitCount);
            out[c] = static_cast<std::uint8_t>(tables.blue[t][pixel.blue] + tables.green[t][pixel.green] +
                                               tables.red[t][pixel.red]);
        }
        // The encoder never reads the row padding.
        std::memset(out + width, 0, outputStride - width);
    }
}

}  // namespace

void OrderedRows(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width, std::uint32_t height,
                 unsigned bitCount) {
    if (bitCount == 16) Rows<16>(source, destination, width, height);
    else if (bitCount == 24) Rows<24>(source, destination, width, height);
    else Rows<32>(source, destination, width, height);
}

}  // namespace brisolent::color::dither
