// Frames of every depth and several kinds of content, plain and interlaced,
// encoded, wrapped in a minimal GIF and decoded by giflib back to the same
// indices; the independent decoder checks the code stream on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "lzw/code_stream.h"
#include "lzw_test_support.h"
#include "support/gif_decode.h"

namespace brisolent::lzw {
namespace {

using brisolent::testing::MemorySink;

// Four kinds of picture. Each suite instance pairs one of them with one depth, and each instance
// runs every size, both plain and interlaced.
enum class Content { kNoise, kFlat, kGradient, kStripes };

// Gives the part of the generated test name after the depth, as in 4bitStripes. The empty string
// after the switch is reached only for a value outside the enum.
std::string ContentName(Content content) {
    switch (content) {
        case Content::kNoise: return "Noise";
        case Content::kFlat: return "Flat";
        case Content::kGradient: return "Gradient";
        case Content::kStripes: return "Stripes";
    }
    return "";
}

// Indices below 2 to the power bitsPerPixel, top row first.
std::vector<std::uint8_t> MakeIndices(Content content, unsigned width, unsigned height, unsigned bitsPerPixel) {
    // The palette size at this depth, for example 16 at 4 bits.
    const unsigned levels = 1u << bitsPerPixel;
    // The seed comes from the size and depth, so a case draws the same noise on every run, and
    // different sizes draw different noise.
    std::mt19937 random(width * 7919u + height * 104729u + bitsPerPixel);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            unsigned value = 0;
            switch (content) {
                case Content::kNoise: value = random(); break;
                // Large rectangles of a few colours, with a one-pixel frame.
                case Content::kFlat:
                    // Rectangle values step by 5 per block of 97 columns and by 3 per block of 53
                    // rows, and the modulo below wraps them. For example, x=200, y=60 gives
                    // 2*5+1*3=13, which becomes 1 at 2 bits.
                    value = (x % 97 == 0 || y % 53 == 0) ? levels - 1 : (x / 97 * 5 + y / 53 * 3);
                    break;
                // Runs from 0 at the top-left corner and stays below levels, because x+y <
                // width+height. For example, at 8 bits and 640x480, x+y=560 gives
                // 560*256/1120=128.
                case Content::kGradient: value = (x + y) * levels / (width + height); break;
                // Diagonal bands, six pixels across.
                case Content::kStripes: value = ((x + 2 * y) / 3) % 2 ? levels - 1 : levels / 3; break;
            }
            // Keeps every value within the depth. Noise keeps only the low bits of the 32-bit
            // draw.
            indices[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(value % levels);
        }
    }
    return indices;
}

// Rows top first, or in the four interlace passes.
std::vector<std::uint8_t> InEncodedOrder(const std::vector<std::uint8_t>& indices, unsigned width, unsigned height,
                                         bool interlaced) {
    // Interlaced order takes every eighth row from 0, then every eighth from 4, then every fourth
    // from 2, then every second from 1. A 9-row frame gives 0,8,4,2,6,1,3,5,7.
    std::vector<unsigned> rows;
    if (!interlaced) {
        for (unsigned r = 0; r < height; ++r) rows.push_back(r);
    } else {
        for (unsigned r = 0; r < height; r += 8) rows.push_back(r);
        for (unsigned r = 4; r < height; r += 8) rows.push_back(r);
        for (unsigned r = 2; r < height; r += 4) rows.push_back(r);
        for (unsigned r = 1; r < height; r += 2) rows.push_back(r);
    }
    std::vector<std::uint8_t> ordered;
    // The result is what DecodeCodeStream yields, since it reads pixels in code order and never
    // de-interlaces.
    for (unsigned r : rows) ordered.insert(ordered.end(), &indices[r * width], &indices[r * width] + width);
    return ordered;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<unsigned, Content>> {};

TEST_P(RoundTrip, GiflibDecodesTheSameIndices) {
    const unsigned bitsPerPixel = std::get<0>(GetParam());
    const Content content = std::get<1>(GetParam());
    // Single pixels, widths that leave padding bits after a row's last pixel, heights below 8
    // where later interlace passes are short or empty, and frames large enough to span several
    // loads.
    const std::vector<std::pair<unsigned, unsigned>> sizes = {
        {1, 1}, {2, 2}, {3, 1}, {1, 9}, {13, 11}, {255, 3}, {97, 61}, {640, 480}, {1920, 1080},
    };
    for (auto [width, height] : sizes) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + (interlaced ? " interlaced" : ""));
            const std::vector<std::uint8_t> indices = MakeIndices(content, width, height, bitsPerPixel);
            MemorySink sink;
            // Encode reports success as 1.
            ASSERT_EQ(test::Encode(test::PackFrame(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                                   static_cast<std::uint16_t>(bitsPerPixel), indices),
                                   interlaced, sink),
                      1);

            // Writes: the minimum code size, loads of exactly 32512, the
            // rest (2 to 32512 bytes), the terminator.
            ASSERT_GE(sink.loads.size(), 3u);
            // The minimum code size and the terminator are each written on their own.
            EXPECT_EQ(sink.loads.front(), 1u);
            EXPECT_EQ(sink.loads.back(), 1u);
            // The bound i + 2 skips the last two writes, the partial load and the terminator, so
            // only the writes between them must be full loads.
            for (std::size_t i = 1; i + 2 < sink.loads.size(); ++i) EXPECT_EQ(sink.loads[i], kOutputLoad);
            EXPECT_GE(sink.loads[sink.loads.size() - 2], 2u);
            EXPECT_LE(sink.loads[sink.loads.size() - 2], kOutputLoad);

            test::ImageData parsed = test::ParseImageData(sink.bytes);
            ASSERT_TRUE(parsed.ok) << parsed.error;
            // A 1-bit frame is still written with minimum code size 2, the smallest the reference
            // encoder uses.
            EXPECT_EQ(parsed.minCodeSize, bitsPerPixel < 2 ? 2u : bitsPerPixel);
            // Every sub-block but the last must hold 255 bytes.
            for (std::size_t i = 0; i + 1 < parsed.subBlockLengths.size(); ++i) {
                ASSERT_EQ(parsed.subBlockLengths[i], 255u) << "sub-block " << i;
            }
            test::DecodedStream decoded = test::DecodeCodeStream(parsed);
            ASSERT_TRUE(decoded.ok) << decoded.error;
            // A clear code is allowed only once the next free code has reached 4096.
            EXPECT_EQ(decoded.clearsBeforeFull, 0);
            EXPECT_TRUE(decoded.pixels == InEncodedOrder(indices, width, height, interlaced));

            // giflib receives a whole GIF and de-interlaces it itself, so its frame must match the
            // indices top row first.
            testing::DecodedGif gif = testing::DecodeGif(test::WrapInGif(width, height, bitsPerPixel, interlaced, sink.bytes));
            ASSERT_TRUE(gif.ok) << gif.error;
            ASSERT_EQ(gif.frames.size(), 1u);
            EXPECT_TRUE(gif.frames[0].indices == indices);
        }
    }
}

// Sixteen instances, one per pair of depth and content, named like 8bitNoise.
INSTANTIATE_TEST_SUITE_P(DepthsAndContent, RoundTrip,
                         ::testing::Combine(::testing::Values(1u, 2u, 4u, 8u),
                                            ::testing::Values(Content::kNoise, Content::kFlat, Content::kGradient,
                                                              Content::kStripes)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "bit" +
                                    ContentName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace brisolent::lzw
