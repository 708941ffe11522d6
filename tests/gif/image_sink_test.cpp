// Indices mapped in place, eight at a time where a word repeats the one
// before: the result is each index mapped on its own, whatever the runs,
// the width (words and a tail) and the stride (bytes past the width kept).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gif/image_sink.h"

namespace brisolent::gif {
namespace {

TEST(MapIndices, EachIndexMappedOnItsOwn) {
    std::uint8_t map[256];
    for (unsigned i = 0; i < 256; ++i) map[i] = static_cast<std::uint8_t>(255 - i * 7);
    const struct {
        std::uint32_t width, height, stride;
        unsigned run;  // pixels of one index in a row; 1 for every pixel different
    } cases[] = {
        {1, 3, 1, 1},    {7, 2, 9, 1},   {8, 4, 8, 8},     {16, 3, 20, 64},
        {21, 5, 24, 3},  {64, 4, 64, 1}, {100, 6, 128, 40}, {33, 9, 33, 1000},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> rows(std::size_t{c.stride} * c.height);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>((i / c.run) * 37 + 1);
        // A word of zeros after other words, and words of zeros first.
        if (rows.size() >= 16) std::fill(rows.begin(), rows.begin() + 8, 0);
        if (rows.size() >= 32) std::fill(rows.end() - 12, rows.end(), 0);
        std::vector<std::uint8_t> expected = rows;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                std::uint8_t& index = expected[std::size_t{y} * c.stride + x];
                index = map[index];
            }
        }
        MapIndices(rows.data(), c.stride, c.width, c.height, map);
        EXPECT_EQ(rows, expected) << c.width << "x" << c.height << " stride " << c.stride << " run " << c.run;
    }
}

}  // namespace
}  // namespace brisolent::gif
