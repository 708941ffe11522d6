// The library's encoder against the reference encoder (a hash-table encoder
// writing one code at a time): over a large seeded set of frames, at every
// depth, plain and interlaced, across table clears and in the case where the
// end code is widened, both must hand the sink the same bytes in the same
// loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lzw_test_support.h"
#include "reference_encoder.h"

namespace brisolent::lzw {
namespace {

using test::Frame;
using test::PackFrame;
using brisolent::testing::MemorySink;

// How the indices of a frame are drawn. Each kind stresses the dictionary
// differently: few long strings, many short ones, or strings that keep
// growing until the table fills.
enum class Content { kNoise, kFewColours, kRuns, kGradient, kRepeatingTile };

std::vector<std::uint8_t> MakeIndices(Content content, std::size_t count, unsigned bitsPerPixel,
                                      std::mt19937& random) {
    const unsigned colours = 1u << bitsPerPixel;
    std::vector<std::uint8_t> indices(count);
    switch (content) {
    case Content::kNoise:
        for (auto& index : indices) index = static_cast<std::uint8_t>(random() % colours);
        break;
    case Content::kFewColours: {
        const unsigned used = 1 + random() % (colours < 3 ? colours : 3);
        for (auto& index : indices) index = static_cast<std::uint8_t>(random() % used);
        break;
    }
    case Content::kRuns: {
        std::uint8_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (random() % 23 == 0) value = static_cast<std::uint8_t>(random() % colours);
            indices[i] = value;
        }
        break;
    }
    case Content::kGradient:
        for (std::size_t i = 0; i < count; ++i) {
            indices[i] = static_cast<std::uint8_t>(((i / 7) + (random() % 4 == 0 ? 1 : 0)) % colours);
        }
        break;
    case Content::kRepeatingTile: {
        std::vector<std::uint8_t> tile(1 + random() % 97);
        for (auto& index : tile) index = static_cast<std::uint8_t>(random() % colours);
        for (std::size_t i = 0; i < count; ++i) indices[i] = tile[i % tile.size()];
        break;
    }
    }
    return indices;
}

struct Outcome {
    MemorySink ours, reference;
};

Outcome EncodeBoth(const Frame& frame, bool interlaced) {
    Outcome outcome;
    EXPECT_EQ(test::Encode(frame, interlaced, outcome.ours), 1);
    test::ReferenceWriteImageData(outcome.reference, frame.rows.data(), frame.width, frame.height,
                                  frame.bitsPerPixel, frame.stride, interlaced);
    return outcome;
}

// True when the end code went one bit wider than the code before it.
bool EndCodeWidened(const std::vector<std::uint8_t>& imageData) {
    test::DecodedStream decoded = test::DecodeCodeStream(test::ParseImageData(imageData));
    const std::size_t n = decoded.codes.size();
    return decoded.ok && n >= 2 && decoded.codes[n - 1].width > decoded.codes[n - 2].width;
}

TEST(LzwDifferential, SameBytesAndLoadsAsTheReferenceOnSeededFrames) {
    const Content contents[] = {Content::kNoise, Content::kFewColours, Content::kRuns, Content::kGradient,
                                Content::kRepeatingTile};
    std::mt19937 random(20240613);
    int frames = 0, clears = 0, multiLoad = 0;
    for (unsigned bitsPerPixel : {1u, 2u, 4u, 8u}) {
        for (Content content : contents) {
            for (int round = 0; round < 6; ++round) {
                // Sizes from a single pixel to frames that fill the table
                // many times and take several 32512-byte loads.
                const std::uint16_t width = static_cast<std::uint16_t>(
                    round == 0 ? 1 + random() % 9 : round < 3 ? 1 + random() % 130 : 100 + random() % 700);
                const std::uint16_t height =
                    static_cast<std::uint16_t>(round == 0 ? 1 + random() % 17 : 1 + random() % 400);
                const auto indices =
                    MakeIndices(content, static_cast<std::size_t>(width) * height, bitsPerPixel, random);
                const Frame frame = PackFrame(width, height, static_cast<std::uint16_t>(bitsPerPixel), indices,
                                              static_cast<std::uint8_t>(random()));
                for (bool interlaced : {false, true}) {
                    SCOPED_TRACE(std::to_string(bitsPerPixel) + " bits, " + std::to_string(width) + "x" +
                                 std::to_string(height) + ", content " +
                                 std::to_string(static_cast<int>(content)) + (interlaced ? ", interlaced" : ""));
                    const Outcome outcome = EncodeBoth(frame, interlaced);
                    ASSERT_EQ(outcome.ours.bytes, outcome.reference.bytes);
                    ASSERT_EQ(outcome.ours.loads, outcome.reference.loads);
                    ++frames;
                    const auto decoded = test::DecodeCodeStream(test::ParseImageData(outcome.ours.bytes));
                    clears += decoded.clearsWhenFull;
                    if (outcome.ours.loads.size() > 3) ++multiLoad;
                }
            }
        }
    }
    // The set must reach what it is meant to cover.
    EXPECT_EQ(frames, 4 * 5 * 6 * 2);
    EXPECT_GT(clears, 100);
    EXPECT_GT(multiLoad, 10);
}

// Long runs of one value. The encoder matches a run of one value in one
// step, through the codes of that value's repeated strings, and keeps those
// codes only up to 1023 pixels long; rows end inside runs, and tables fill
// inside them. One value over 1.1 million pixels grows its strings to about
// 1480 pixels; runs of random length between stretches of noise at random
// row widths, down to one pixel, meet row ends and table clears anywhere in
// a run.
TEST(LzwDifferential, SameBytesOnLongRunsAcrossRowsAndClears) {
    std::mt19937 random(5150);
    for (unsigned bitsPerPixel : {1u, 2u, 4u, 8u}) {
        const unsigned colours = 1u << bitsPerPixel;
        for (int round = 0; round < 4; ++round) {
            const std::uint16_t width =
                static_cast<std::uint16_t>(round == 0 ? 1000 : round == 1 ? 1 + random() % 3 : 1 + random() % 1500);
            const std::size_t count = round == 0 ? 1100000 : 150000 + random() % 300000;
            const std::uint16_t height = static_cast<std::uint16_t>(std::min<std::size_t>(count / width, 65535));
            std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height,
                                              static_cast<std::uint8_t>(random() % colours));
            for (std::size_t i = 0; round != 0 && i < indices.size();) {
                const std::size_t noise = random() % 3 == 0 ? random() % 5000 : random() % 40;
                for (std::size_t k = 0; k < noise && i < indices.size(); ++k) {
                    indices[i++] = static_cast<std::uint8_t>(random() % colours);
                }
                const std::uint8_t value = static_cast<std::uint8_t>(random() % colours);
                const std::size_t run = 1 + random() % (random() % 2 == 0 ? 30 : 9000);
                for (std::size_t k = 0; k < run && i < indices.size(); ++k) indices[i++] = value;
            }
            const Frame frame = PackFrame(width, height, static_cast<std::uint16_t>(bitsPerPixel), indices,
                                          static_cast<std::uint8_t>(random()));
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE(std::to_string(bitsPerPixel) + " bits, " + std::to_string(width) + "x" +
                             std::to_string(height) + (interlaced ? ", interlaced" : ""));
                const Outcome outcome = EncodeBoth(frame, interlaced);
                ASSERT_EQ(outcome.ours.bytes, outcome.reference.bytes);
                ASSERT_EQ(outcome.ours.loads, outcome.reference.loads);
            }
        }
    }
}

// The end code goes one bit wider when the last prefix's string took the
// limit. One row of noise is cut at every length up to 1100 pixels, so each
// depth meets that case at several code widths, and both encoders must
// agree on all of them.
TEST(LzwDifferential, SameBytesWhereTheEndCodeIsWidened) {
    std::mt19937 random(77);
    for (unsigned bitsPerPixel : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(bitsPerPixel);
        const auto indices = MakeIndices(Content::kNoise, 1100, bitsPerPixel, random);
        int widened = 0;
        for (std::uint16_t width = 1; width <= 1100; ++width) {
            const std::vector<std::uint8_t> prefix(indices.begin(), indices.begin() + width);
            const Frame frame = PackFrame(width, 1, static_cast<std::uint16_t>(bitsPerPixel), prefix);
            const Outcome outcome = EncodeBoth(frame, false);
            ASSERT_EQ(outcome.ours.bytes, outcome.reference.bytes) << width;
            ASSERT_EQ(outcome.ours.loads, outcome.reference.loads) << width;
            if (EndCodeWidened(outcome.ours.bytes)) ++widened;
        }
        EXPECT_GE(widened, 2);
    }
}

// The sink gets 32512 bytes each time a 128th sub-block begins in the
// buffer. Single rows of noise of growing length end just before, on and
// just after that point, including the case where the last, partial
// sub-block is the 128th and goes alone after the first load.
TEST(LzwDifferential, SameLoadsAroundTheFirstLoadBoundary) {
    std::mt19937 random(4242);
    const auto indices = MakeIndices(Content::kNoise, 40000, 8, random);
    int partialAlone = 0;
    for (std::uint16_t width = 18000; width < 40000 && partialAlone < 3; width = static_cast<std::uint16_t>(width + 23)) {
        const std::vector<std::uint8_t> row(indices.begin(), indices.begin() + width);
        const Outcome outcome = EncodeBoth(PackFrame(width, 1, 8, row), false);
        ASSERT_EQ(outcome.ours.bytes, outcome.reference.bytes) << width;
        ASSERT_EQ(outcome.ours.loads, outcome.reference.loads) << width;
        const auto& loads = outcome.reference.loads;
        if (loads.size() == 4 && loads[1] == kOutputLoad && loads[2] < kSubBlockBufferSize) ++partialAlone;
    }
    EXPECT_EQ(partialAlone, 3);
}

}  // namespace
}  // namespace brisolent::lzw
