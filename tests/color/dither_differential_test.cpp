// Both dithers against plain implementations written straight from their
// rules, over seeded pictures of every direct depth and of widths that give
// every number of padding columns: the optimised code must give the same
// index at every position of every output row, padding columns included.
// Pixels near the top of a level with errors added run past 255, so the
// saturation is reached too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "color/dib.h"
#include "color/dither.h"
#include "live_blocks.h"
#include "support/picture.h"

namespace brisolent::color {
namespace {

using brisolent::testing::BlankPicture;
using brisolent::testing::Picture;

constexpr int kThreshold[4][4] = {{0, 25, 6, 31}, {38, 12, 44, 19}, {9, 35, 3, 28}, {47, 22, 41, 15}};

// The pixel of column j of row i, read on past the row into its padding and
// the next row; bytes past the last row read as black.
Bgr ReferencePixel(const std::uint8_t* source, std::size_t size, std::size_t offset, unsigned bits) {
    if (offset + bits / 8 > size) return Bgr{0, 0, 0};
    return ReadPixel(source + offset, bits);
}

std::vector<std::uint8_t> ReferenceOrdered(const std::uint8_t* source, int width, int height, unsigned bits) {
    const std::size_t stride = RowStride(width, 8), sourceStride = RowStride(width, bits);
    std::vector<std::uint8_t> out(stride * height, 0);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const Bgr p = ReadPixel(source + r * sourceStride + c * (bits / 8), bits);
            const int t = kThreshold[r % 4][c % 4];
            auto level = [t](int v) { return v / 51 + (v % 51 > t ? 1 : 0); };
            out[r * stride + c] = static_cast<std::uint8_t>(36 * level(p.blue) + 6 * level(p.green) + level(p.red));
        }
    }
    return out;
}

std::vector<std::uint8_t> ReferenceDiffusion(const std::uint8_t* source, int width, int height, unsigned bits) {
    const std::size_t columns = RowStride(width, 8), sourceStride = RowStride(width, bits);
    const std::size_t size = sourceStride * height;
    std::vector<std::uint8_t> out(columns * height, 0);
    // Cells of W + 2 columns, one byte per component.
    std::vector<std::vector<int>> current(3, std::vector<int>(columns + 2)), next = current;
    for (int i = 0; i < height; ++i) {
        current = next;
        for (auto& component : next) std::fill(component.begin(), component.end(), 0);
        for (std::size_t j = 0; j < columns; ++j) {
            const Bgr p = ReferencePixel(source, size, i * sourceStride + j * (bits / 8), bits);
            const int values[3] = {p.blue, p.green, p.red};
            int levels[3];
            for (int k = 0; k < 3; ++k) {
                int x = values[k] + current[k][j];
                if (x > 255) x = 255;
                levels[k] = x / 51;
                const int e = x % 51;
                if (j + 1 < columns) current[k][j + 1] += (7 * e) >> 4;
                if (i + 1 < height) {
                    next[k][j + 1 < columns ? j + 1 : j] += e >> 4;
                    next[k][j] += (5 * e) >> 4;
                    next[k][j > 0 ? j - 1 : j] += (3 * e) >> 4;
                }
                EXPECT_LE(current[k][j], 48);
            }
            out[i * columns + j] = static_cast<std::uint8_t>(36 * levels[0] + 6 * levels[1] + levels[2]);
        }
    }
    return out;
}

TEST(DitherDifferential, SameIndicesAsThePlainRulesOnSeededPictures) {
    std::mt19937 random(9001);
    // Every width to 70 (4 to 72 columns: every remainder of the blocks of
    // four and sixteen columns) and some wider. The SSE2 path takes rows two
    // at a time and an odd last row alone, so the heights are one row, one
    // pair, a pair and a row, two pairs and a row, and tall pictures whose
    // padding columns read several rows ahead.
    std::vector<int> widths;
    for (int width = 1; width <= 70; ++width) widths.push_back(width);
    for (int width : {97, 130, 257}) widths.push_back(width);
    struct Size {
        int width, height;
    };
    std::vector<Size> sizes;
    for (int width : widths) {
        for (int height : {1, 2, 3, 5, 40}) sizes.push_back({width, height});
    }
    int pictures = 0;
    for (int bits : {16, 24, 32}) {
        for (const Size& size : sizes) {
            const int width = size.width, height = size.height;
            for (int kind = 0; kind < 3; ++kind) {
                Picture dib = BlankPicture(width, height, bits);
                // Noise, a smooth ramp with a little noise, and flat areas
                // near the level steps; the row padding is random too, since
                // padding columns read it.
                const unsigned base = random() % 256;
                for (int y = 0; y < height; ++y) {
                    for (std::size_t i = 0; i < dib.stride(); ++i) {
                        unsigned v = random() % 256;
                        if (kind == 1) v = (base + 3 * i + 5 * y + random() % 5) % 256;
                        if (kind == 2) v = 51 * (random() % 6) - (random() % 2);
                        dib.row(y)[i] = static_cast<std::uint8_t>(v);
                    }
                }
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + "x" +
                             std::to_string(height) + ", kind " + std::to_string(kind));
                const std::size_t outSize = RowStride(width, 8) * height;
                std::vector<std::uint8_t> ordered(outSize);
                ASSERT_EQ(OrderedDither(dib.rows.data(), ordered.data(), width, height, bits), 1);
                // Padding columns of the ordered output may hold anything.
                const std::vector<std::uint8_t> expectedOrdered = ReferenceOrdered(dib.rows.data(), width, height, bits);
                for (int y = 0; y < height; ++y) {
                    const std::size_t at = y * RowStride(width, 8);
                    ASSERT_EQ(std::memcmp(&ordered[at], &expectedOrdered[at], width), 0) << "row " << y;
                }
                const std::vector<std::uint8_t> expected = ReferenceDiffusion(dib.rows.data(), width, height, bits);
                // The build's own diffusion: SSE2 on x86-64, working four and
                // sixteen columns at a time, or the portable one.
                std::vector<std::uint8_t> diffused(outSize);
                ASSERT_EQ(ErrorDiffusionDither(dib.rows.data(), diffused.data(), width, height, bits), 1);
                ASSERT_EQ(diffused, expected);
                ++pictures;
            }
        }
    }
    EXPECT_EQ(pictures, 3 * 73 * 5 * 3);
}

}  // namespace
}  // namespace brisolent::color
