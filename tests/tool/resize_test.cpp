// --width and --height: the resampler on its own, and through the tool.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "resample.h"
#include "support/scratch.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

using tool::PixelRows;

struct Size {
    std::uint32_t width, height;
};

// Resizes `pixels` to a packed picture of `channels` bytes a pixel and returns a top-row-first
// view of it; resizing may move the storage, so older views over the same vector go stale.
PixelRows Rows(std::vector<std::uint8_t>* pixels, Size size, unsigned channels) {
    pixels->resize(std::size_t{size.width} * size.height * channels);
    return PixelRows{pixels->data(), size.width, size.height, static_cast<std::ptrdiff_t>(size.width * channels)};
}

// A source and target size, named by PrintTo in failure messages.
struct ResizeCase {
    const char* name;
    Size from, to;
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class Resampler : public ::testing::TestWithParam<ResizeCase> {};

// A flat picture stays exactly flat; alpha weighting lets no colour of a
// transparent pixel reach its neighbours.
TEST_P(Resampler, KeepsFlatColourAndLendsNoColourFromTransparentPixels) {
    const ResizeCase& c = GetParam();
    std::vector<std::uint8_t> in, out;
    PixelRows from = Rows(&in, c.from, 3), to = Rows(&out, c.to, 3);
    // One colour everywhere: weights that add to one must give it back unchanged.
    for (std::size_t i = 0; i < in.size(); i += 3) in[i] = 17, in[i + 1] = 130, in[i + 2] = 250;
    tool::Resample(from, to, 3);
    for (std::size_t i = 0; i < out.size(); i += 3) {
        // Packing the channels lets one assertion cover the whole pixel, named by its index i / 3.
        ASSERT_EQ(out[i] << 16 | out[i + 1] << 8 | out[i + 2], 17 << 16 | 130 << 8 | 250) << i / 3;
    }

    // Transparent green and opaque or half-transparent red, in stripes.
    from = Rows(&in, c.from, 4);
    // Both views are made again because Rows resized the vectors to four channels, which can move
    // their storage.
    to = Rows(&out, c.to, 4);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        // i / 4 counts pixels; the remainder by the width is the column.
        const std::size_t x = i / 4 % c.from.width;
        const bool clear = x % 3 == 0;
        // Columns 0, 3, 6 and so on are green at alpha 0; the rest are red 200, with alpha 255 in
        // odd columns and 128 in even ones.
        in[i] = clear ? 0 : 200, in[i + 1] = clear ? 255 : 0, in[i + 2] = 0, in[i + 3] = clear ? 0 : x % 2 ? 255 : 128;
    }
    tool::Resample(from, to, 4);
    // Averaging may move the colour by a level in rounding; the growing
    // filter's negative lobes ring at the alpha edges.
    const bool grows = c.to.width > c.from.width || c.to.height > c.from.height;
    for (std::size_t i = 0; i < out.size(); i += 4) {
        if (out[i + 3] == 0) continue;
        EXPECT_NEAR(out[i], 200, grows ? 30 : 2) << i / 4;
        // Every green pixel has alpha 0, so any green here came from a transparent pixel's colour.
        EXPECT_EQ(out[i + 1], 0) << i / 4;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Resampler,
                         ::testing::Values(ResizeCase{"HalveBoth", {16, 12}, {8, 6}},
                                           ResizeCase{"ShrinkByAFraction", {13, 7}, {5, 3}},
                                           ResizeCase{"DoubleBoth", {7, 5}, {14, 10}},
                                           ResizeCase{"GrowByAFraction", {5, 3}, {13, 11}},
                                           ResizeCase{"ShrinkAcrossGrowDown", {17, 3}, {4, 9}},
                                           ResizeCase{"ToOnePixel", {9, 9}, {1, 1}},
                                           ResizeCase{"FromOnePixel", {1, 1}, {6, 4}}));

// Shrinking by whole factors gives each block's mean, rounded half up, rows
// stored either way up; blocks of very many pixels may be a rounding step off.
TEST(Resampler, ShrinksToTheMeanOfEachBlock) {
    struct Case {
        Size from, to;
        bool bottomUp;
    } cases[] = {{{12, 9}, {4, 3}, false}, {{8, 6}, {4, 3}, false},  {{8, 6}, {4, 3}, true},
                 {{18, 12}, {3, 2}, true}, {{10, 4}, {5, 4}, false}, {{7, 10}, {7, 2}, false},
                 {{64, 64}, {1, 1}, false}};
    // A fixed seed makes the random pixels, and so any failure, the same on each run.
    std::mt19937 random(5);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> in, out;
        PixelRows from = Rows(&in, c.from, 3), to = Rows(&out, c.to, 3);
        for (std::uint8_t& v : in) v = static_cast<std::uint8_t>(random());
        if (c.bottomUp) {
            // The same top row first as seen through a negative stride.
            from.top += static_cast<std::ptrdiff_t>(c.from.height - 1) * from.stride;
            from.stride = -from.stride;
        }
        tool::Resample(from, to, 3);
        // Each case divides evenly, so each output averages an fx by fy block: 18x12 to 3x2 gives
        // fx = fy = 6 and n = 36.
        const std::uint32_t fx = c.from.width / c.to.width, fy = c.from.height / c.to.height, n = fx * fy;
        for (std::uint32_t y = 0; y < c.to.height; ++y) {
            for (std::uint32_t x = 0; x < c.to.width; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    std::uint32_t sum = 0;
                    for (std::uint32_t dy = 0; dy < fy; ++dy) {
                        const std::uint8_t* row = from.top + static_cast<std::ptrdiff_t>(y * fy + dy) * from.stride;
                        for (std::uint32_t dx = 0; dx < fx; ++dx) sum += row[(x * fx + dx) * 3 + ch];
                    }
                    // Rounds half up: n = 4 and sum = 6 give (6 + 2) / 4 = 2 for a mean of 1.5.
                    const int got = out[(y * c.to.width + x) * 3 + ch], rounded = static_cast<int>((sum + n / 2) / n);
                    // Only the 64x64 to 1x1 case reaches n = 4096 and gets one step of leeway.
                    if (n < 4096) {
                        ASSERT_EQ(got, rounded) << c.from.width << "x" << c.from.height << " at " << x << "," << y;
                    } else {
                        ASSERT_NEAR(got, rounded, 1) << c.from.width << "x" << c.from.height;
                    }
                }
            }
        }
    }
}

// Enlarging a ramp keeps it a ramp: Lanczos-3 reproduces straight lines away
// from the edges, where the taps run out.
TEST(Resampler, EnlargesARampIntoTheSameRamp) {
    std::vector<std::uint8_t> in, out;
    PixelRows from = Rows(&in, {32, 1}, 3), to = Rows(&out, {96, 1}, 3);
    // A grey ramp from 0 up to 248 in steps of 8, so every value fits a byte.
    for (std::uint32_t x = 0; x < 32; ++x) in[3 * x] = in[3 * x + 1] = in[3 * x + 2] = static_cast<std::uint8_t>(8 * x);
    tool::Resample(from, to, 3);
    // Nine outputs are skipped at each end: the filter's three-pixel radius at three outputs per
    // input pixel.
    for (std::uint32_t j = 9; j < 96 - 9; ++j) {
        // Output centre j maps to input position (j + 0.5) / 3 − 0.5; j = 9 gives 2.667, where the
        // ramp reads 21.3.
        const double x = (j + 0.5) / 3 - 0.5;
        EXPECT_NEAR(out[3 * j], 8 * x, 1.0) << j;
    }
}

// A zero side follows the other's aspect, so 640x480 at width 320 gives height 240; the cases
// expect 101x50 at height 25 to round 50.5 up to 51, and 1000x1 at width 10 to keep a height of 1.
TEST(TargetSize, KeepsTheAspectWhenOneSideIsGiven) {
    struct Case {
        std::uint32_t width, height, wantedWidth, wantedHeight, outWidth, outHeight;
    } cases[] = {{640, 480, 320, 0, 320, 240}, {640, 480, 0, 120, 160, 120}, {640, 480, 100, 100, 100, 100},
                 {1920, 1080, 320, 0, 320, 180}, {101, 50, 0, 25, 51, 25}, {1000, 1, 10, 0, 10, 1},
                 {640, 480, 0, 0, 640, 480}};
    for (const Case& c : cases) {
        std::uint32_t w = 0, h = 0;
        tool::TargetSize(c.width, c.height, c.wantedWidth, c.wantedHeight, &w, &h);
        EXPECT_EQ(w, c.outWidth) << c.width << "x" << c.height << " to " << c.wantedWidth << "x" << c.wantedHeight;
        EXPECT_EQ(h, c.outHeight) << c.width << "x" << c.height << " to " << c.wantedWidth << "x" << c.wantedHeight;
    }
}

struct ToolResizeCase {
    const char* name;
    std::vector<std::string> arguments;
    int width, height;
};
void PrintTo(const ToolResizeCase& c, std::ostream* os) { *os << c.name; }

class ToolResize : public ::testing::TestWithParam<ToolResizeCase> {};

// A 48x24 picture of 8x8 blocks in the cube's corner colours (which the
// ordered dither keeps exact). Every output pixel whose footprint in the
// input lies inside one block shows that block's colour.
TEST_P(ToolResize, GivesTheAskedSizeAndTheBlocksColours) {
    const ToolResizeCase& c = GetParam();
    // A 6x3 grid of indices into the cube's eight corners, each index then spread over an 8x8
    // block.
    Picture blocks = MakePicture(6, 3, 8, 11);
    Picture picture = blocks;
    picture.width = 48;
    picture.height = 24;
    picture.indices.assign(48 * 24, 0);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 48; ++x) picture.indices[y * 48 + x] = blocks.indices[(y / 8) * 6 + x / 8];
    }
    ScratchDir dir;
    // Colour type 2 at 8 bits, so the tool reads RGB pixels rather than a palette.
    WriteFileBytes(dir.File("in.png"), MakePng(picture, 2, 8));
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-o", dir.File("out.gif"), dir.File("in.png")});
    ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.screenWidth, c.width);
    EXPECT_EQ(gif.screenHeight, c.height);
    ASSERT_EQ(gif.frames[0].width, c.width);
    ASSERT_EQ(gif.frames[0].height, c.height);

    // The input span [lo, hi] an output pixel reads along one axis.
    auto span = [](int j, int in, int out, int* lo, int* hi) {
        // Shrinking covers input j × scale up to (j + 1) × scale: 48 to 30 has scale 1.6, so j = 1
        // spans pixels 1 to 3.
        const double scale = static_cast<double>(in) / out;
        if (in >= out) {
            *lo = static_cast<int>(j * scale);
            *hi = static_cast<int>(std::ceil((j + 1) * scale)) - 1;
        } else {
            // Growing reads the six filter taps from floor(x) − 2 to floor(x) + 3 around the
            // mapped centre x.
            const double x = (j + 0.5) * scale - 0.5;
            *lo = static_cast<int>(std::floor(x)) - 2;
            *hi = static_cast<int>(std::floor(x)) + 3;
        }
        *lo = std::max(*lo, 0);
        *hi = std::min(*hi, in - 1);
    };
    std::vector<Rgb> colors = FrameColors(gif, 0);
    int checked = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            int x0, x1, y0, y1;
            span(x, 48, c.width, &x0, &x1);
            span(y, 24, c.height, &y0, &y1);
            // A span crossing a block edge may blend two colours, so that pixel is not checked.
            if (x0 / 8 != x1 / 8 || y0 / 8 != y1 / 8) continue;
            ++checked;
            // The whole span sits in one block, so its corner pixel has the block's colour.
            ASSERT_EQ(colors[y * c.width + x], picture.At(x0, y0)) << "pixel " << x << "," << y;
        }
    }
    // More than a quarter of the pixels must be checked, so the test cannot pass by skipping
    // nearly everything.
    EXPECT_GT(checked, c.width * c.height / 4);
}

// 48x24 gives 24x12 at width 24, 16x8 at height 8 and 96x48 at width 96; two given sides stretch.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolResize,
    ::testing::Values(ToolResizeCase{"WidthKeepsAspect", {"--width", "24"}, 24, 12},
                      ToolResizeCase{"HeightKeepsAspect", {"--height", "8"}, 16, 8},
                      ToolResizeCase{"WidthGrowsKeepingAspect", {"--width", "96"}, 96, 48},
                      ToolResizeCase{"BothGivenStretch", {"--width", "30", "--height", "40"}, 30, 40},
                      ToolResizeCase{"SameSize", {"--width", "48"}, 48, 24}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisolent::testing
