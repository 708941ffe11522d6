// A frame of few colours keeps exactly its colours, found in bands of rows:
// the table and indices are those of one pass over the whole frame, and a
// frame whose bands each have few colours but which has too many together
// is reduced.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/exact_colors.h"
#include "gif/frame_colors.h"

namespace brisolent::gif {
namespace {

// Pixels whose colour depends on the row band: each band's colours are
// `shift` further on than the band before's, so that with a shift below
// `perBand` bands share some colours, not all, and merging their lists
// matters. With `fewerLast`, the last band has only half of its colours.
NormalFrame Banded(std::uint32_t width, std::uint32_t height, unsigned perBand, unsigned bandRows, unsigned shift,
                   bool fewerLast) {
    NormalFrame frame;
    frame.width = width;
    frame.height = height;
    frame.capacity = std::size_t{width} * height * 4;
    frame.pixels = platform::Block(frame.capacity);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned band = y / bandRows;
            const unsigned colours = fewerLast && band == (height - 1) / bandRows ? perBand / 2 : perBand;
            const unsigned k = (x * 7 + y) % colours + band * shift;
            std::uint8_t* p = frame.pixels.get() + 4 * (std::size_t{y} * width + x);
            p[0] = static_cast<std::uint8_t>(k * 37);
            p[1] = static_cast<std::uint8_t>(k);
            p[2] = static_cast<std::uint8_t>(255 - k);
            p[3] = (x + y) % 11 == 0 ? 0 : 255;
            if (p[3] == 0) p[0] = p[1] = p[2] = 0;
        }
    }
    return frame;
}

TEST(ChooseColors, ExactColorsFoundInBandsAreThoseOfTheWholeFrame) {
    constexpr std::uint32_t kWidth = 640, kHeight = 420;  // four bands of 105 rows
    struct Case {
        unsigned perBand, shift;
        bool fewerLast, exact;
    };
    // Bands of partly shared colours; of the same colours, each met in its
    // own order; of the same but for the last band, which has half of them.
    for (const Case c : {Case{40, 20, false, true}, Case{100, 50, false, true}, Case{120, 60, false, false},
                         Case{40, 0, false, true}, Case{40, 0, true, true}}) {
        NormalFrame frame = Banded(kWidth, kHeight, c.perBand, 105, c.shift, c.fewerLast);
        std::vector<std::uint8_t> whole(std::size_t{kWidth} * kHeight);
        std::uint32_t wholeColors[256];
        const unsigned expected = color::ExactColors(frame.pixels.get(), whole.size(), 256, whole.data(), wholeColors);
        ASSERT_EQ(expected != 0, c.exact) << c.perBand;
        SerialRows rows;
        AdaptivePalette adaptive;
        IndexedFrame out;
        ASSERT_TRUE(ChooseColors(frame, Reduction::kAdaptive, adaptive, rows, &out));
        if (!c.exact) {
            EXPECT_EQ(adaptive.palettesMade(), 1u) << "reduced";
            continue;
        }
        EXPECT_EQ(adaptive.palettesMade(), 0u);
        ASSERT_EQ(out.count, expected);
        EXPECT_EQ(std::memcmp(out.colors, wholeColors, expected * sizeof *wholeColors), 0);
        EXPECT_EQ(out.transparent, 0);
        ASSERT_EQ(out.stride, kWidth);
        EXPECT_EQ(std::memcmp(out.indices.get(), whole.data(), whole.size()), 0) << c.perBand;
    }
}

}  // namespace
}  // namespace brisolent::gif
