// A frame of few colours keeps exactly its colours, found in bands of rows:
// the table and indices are those of one pass over the whole frame, and a
// frame whose bands each have few colours but which has too many together
// is reduced. A frame after another of its size is indexed from what
// changed, straight from the caller's rows: its pixels look up the colours
// they are, and the colours its pixels use are those a pass over the whole
// frame finds.
#include <gtest/gtest.h>

#include <algorithm>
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


// A w x h frame of colour numbers: k (1 to 65535) becomes an opaque colour
// of its own, 0 a clear pixel.
NormalFrame Numbered(std::uint32_t w, std::uint32_t h, const std::vector<unsigned>& numbers) {
    NormalFrame frame;
    frame.width = w;
    frame.height = h;
    frame.capacity = std::size_t{w} * h * 4;
    frame.pixels = platform::Block(frame.capacity);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        std::uint8_t* p = frame.pixels.get() + 4 * i;
        const unsigned k = numbers[i];
        p[0] = static_cast<std::uint8_t>(k);
        p[1] = static_cast<std::uint8_t>(k >> 8);
        p[2] = static_cast<std::uint8_t>(k * 7);
        p[3] = k == 0 ? 0 : 255;
        if (k == 0) p[0] = p[1] = p[2] = 0;
    }
    return frame;
}

TEST(KeptColors, FramesAfterTheFirstAreIndexedFromWhatChanged) {
    constexpr std::uint32_t kW = 24, kH = 18;
    std::vector<unsigned> base(std::size_t{kW} * kH);
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = 1 + (i / 5) % 10;
    // `box` (left, top, right, bottom inclusive) painted with fill(x, y).
    auto painted = [&](const std::vector<unsigned>& from, unsigned l, unsigned t, unsigned r, unsigned b, auto fill) {
        std::vector<unsigned> out = from;
        for (unsigned y = t; y <= b; ++y) {
            for (unsigned x = l; x <= r; ++x) out[y * kW + x] = fill(x, y);
        }
        return out;
    };
    const auto holed = painted(base, 3, 2, 8, 5, [](unsigned, unsigned) { return 0u; });
    const auto twoNew = painted(base, 10, 8, 14, 12, [](unsigned x, unsigned) { return 100 + x % 2; });
    // 100 colours new each time: the table passes 256 entries on the third.
    auto hundred = [&](unsigned first) {
        return painted(base, 0, 0, 19, 4, [first](unsigned x, unsigned y) { return first + y * 20 + x; });
    };
    struct Step {
        const char* what;
        std::vector<unsigned> numbers;
        std::uint32_t width;
        unsigned limit;
        bool indexed;  // Index does it, rather than ChooseColors
    } steps[] = {
        {"first, with clear pixels", holed, kW, 256, false},
        {"the same again", holed, kW, 256, true},
        {"no clear pixel, two colours new", twoNew, kW, 256, true},
        {"clear pixels back, the two gone", holed, kW, 256, true},
        {"a hundred new", hundred(1000), kW, 256, true},
        {"another hundred", hundred(2000), kW, 256, true},
        {"a third hundred: the table would pass 256", hundred(3000), kW, 256, false},
        {"then from that frame on", hundred(3000), kW, 256, true},
        {"more colours than the limit", base, kW, 8, false},
        {"nothing kept", holed, kW, 256, false},
        {"another size", std::vector<unsigned>(base.begin(), base.end() - kH), kW - 1, 256, false},
    };
    KeptColors kept;
    SerialRows rows;
    AdaptivePalette adaptive;
    for (const Step& step : steps) {
        const std::uint32_t height = static_cast<std::uint32_t>(step.numbers.size() / step.width);
        NormalFrame frame = Numbered(step.width, height, step.numbers);
        const std::vector<std::uint8_t> rgba(frame.pixels.get(), frame.pixels.get() + frame.capacity);
        // What one pass over the whole frame finds.
        std::vector<std::uint8_t> wholeIndices(step.numbers.size());
        std::uint32_t wholeColors[256];
        const unsigned wholeCount =
            color::ExactColors(rgba.data(), step.numbers.size(), step.limit, wholeIndices.data(), wholeColors);
        // The caller's rows: BGRA, each padded past its last pixel.
        const std::size_t stride = std::size_t{step.width} * 4 + 8;
        std::vector<std::uint8_t> bgra(stride * height, 0xEE);
        for (std::size_t i = 0; i < step.numbers.size(); ++i) {
            std::uint8_t* p = &bgra[i / step.width * stride + i % step.width * 4];
            p[0] = rgba[4 * i + 2];
            p[1] = rgba[4 * i + 1];
            p[2] = rgba[4 * i];
            p[3] = rgba[4 * i + 3];
        }
        brisolent_frame caller{};
        caller.size = sizeof caller;
        caller.pixels = bgra.data();
        caller.width = step.width;
        caller.height = height;
        caller.stride = static_cast<std::ptrdiff_t>(stride);
        caller.format = BRISOLENT_BGRA8;
        IndexedFrame out;
        const bool indexed = kept.IndexRows(caller, step.limit, &out);
        ASSERT_EQ(indexed, step.indexed) << step.what;
        if (!indexed) {
            const Reduction reduction = step.limit == 256 ? Reduction::kCubeNearest : Reduction::kAdaptive;
            AdaptivePalette few(AdaptiveOptions{step.limit});
            ASSERT_TRUE(ChooseColors(frame, reduction, step.limit == 256 ? adaptive : few, rows, &out));
            ASSERT_EQ(out.exact, wholeCount != 0) << step.what;
            if (!out.exact) {
                kept.Drop();
                continue;
            }
            platform::Block before = kept.Keep(frame, out);
        }
        ASSERT_NE(wholeCount, 0u) << step.what;
        // Every pixel's entry is its colour; the entries used are the
        // frame's colours, and the stale ones are used by no pixel.
        ASSERT_EQ(out.stride, step.width);
        std::vector<bool> used(256);
        for (std::size_t i = 0; i < step.numbers.size(); ++i) {
            ASSERT_LT(out.indices.get()[i], out.count);
            ASSERT_EQ(out.colors[out.indices.get()[i]], color::LoadRgba(&rgba[4 * i])) << step.what << " pixel " << i;
            used[out.indices.get()[i]] = true;
        }
        EXPECT_EQ(out.count - out.stale, wholeCount) << step.what;
        EXPECT_EQ(static_cast<unsigned>(std::count(used.begin(), used.end(), true)), wholeCount) << step.what;
        EXPECT_EQ(out.transparent >= 0, wholeColors[0] == 0) << step.what;
        if (out.transparent >= 0) {
            EXPECT_EQ(out.colors[out.transparent], 0u) << step.what;
            EXPECT_TRUE(used[out.transparent]) << step.what;
        }
        kept.Return(out.indices);
    }
}

// Runs of one index, long and short, a run that carries over from one row
// to the next, mixed pixels, rows of a width that is no multiple of eight
// and a stride past the width: the counts are those of a count pixel by
// pixel.
TEST(CountIndices, CountsEveryPixelOnceWhateverItsRuns) {
    const struct {
        const char* what;
        std::uint32_t width, height;
        std::size_t stride;
        unsigned (*index)(std::uint32_t x, std::uint32_t y);
    } cases[] = {
        {"one index", 64, 8, 64, [](std::uint32_t, std::uint32_t) { return 3u; }},
        {"runs of 13 across rows", 37, 9, 40, [](std::uint32_t x, std::uint32_t y) { return (y * 37 + x) / 13 % 5; }},
        {"runs and noise", 100, 7, 100,
         [](std::uint32_t x, std::uint32_t y) { return x < 48 ? y % 2 : (x * 2654435761u + y) >> 24; }},
        {"narrower than eight", 5, 6, 9, [](std::uint32_t x, std::uint32_t y) { return x == y ? 255u : 0u; }},
        {"every index", 256, 3, 256, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 256; }},
    };
    for (const auto& c : cases) {
        IndexedFrame frame;
        frame.width = c.width;
        frame.height = c.height;
        frame.stride = c.stride;
        frame.indices = platform::Block(c.stride * c.height);
        std::uint32_t expected[256] = {};
        for (std::uint32_t y = 0; y < c.height; ++y) {
            // What lies past the width is no pixel.
            std::fill(frame.indices.get() + y * c.stride, frame.indices.get() + (y + 1) * c.stride, 77);
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const unsigned index = c.index(x, y) & 255;
                frame.indices.get()[y * c.stride + x] = static_cast<std::uint8_t>(index);
                ++expected[index];
            }
        }
        std::uint32_t counts[256];
        CountIndices(frame, counts);
        for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(counts[i], expected[i]) << c.what << ", index " << i;
    }
}

}  // namespace
}  // namespace brisolent::gif
