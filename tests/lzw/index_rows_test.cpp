// IndexRowEncoder, the encoder object's way into the LZW room: rows of one
// index byte, any stride. Its image data must be the five functions' for the
// same pixels, and decode to the pixels at depths they do not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "lzw/lzw_encoder.h"
#include "lzw/lzw_test_support.h"
#include "reference_encoder.h"
#include "support/memory_sink.h"

namespace brisolent::lzw {
namespace {

using testing::MemorySink;

std::vector<std::uint8_t> Indices(unsigned width, unsigned height, unsigned depth, bool noise) {
    std::mt19937 random(width * 31 + height * 7 + depth);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const unsigned value = noise ? random() : static_cast<unsigned>(i / 37 + (i % width) / 5);
        indices[i] = static_cast<std::uint8_t>(value & ((1u << depth) - 1));
    }
    return indices;
}

// `indices` laid out with `stride` bytes a row (negative: bottom-up), the
// gaps filled with values the encoder must not read; returns the top row.
const std::uint8_t* Lay(const std::vector<std::uint8_t>& indices, unsigned width, unsigned height,
                        std::ptrdiff_t stride, std::vector<std::uint8_t>* memory) {
    const std::size_t pitch = static_cast<std::size_t>(stride < 0 ? -stride : stride);
    memory->assign(pitch * height, 0xEE);
    for (unsigned y = 0; y < height; ++y) {
        const std::size_t row = stride < 0 ? height - 1 - y : y;
        std::copy(&indices[y * width], &indices[y * width] + width, &(*memory)[row * pitch]);
    }
    return stride < 0 ? &(*memory)[(height - 1) * pitch] : memory->data();
}

TEST(IndexRowEncoder, WritesTheImageDataOfThePackedRowsAtAnyStride) {
    const std::pair<unsigned, unsigned> sizes[] = {{1, 1}, {3, 2}, {255, 3}, {97, 61}, {640, 200}};
    for (unsigned depth : {1u, 2u, 4u, 8u}) {
        for (auto [width, height] : sizes) {
            for (bool noise : {false, true}) {
                for (bool interlaced : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "depth " << depth << ", " << width << "x" << height
                                                      << (noise ? " noise" : " runs") << (interlaced ? " interlaced" : ""));
                    const std::vector<std::uint8_t> indices = Indices(width, height, depth, noise);
                    MemorySink expected;
                    ASSERT_EQ(test::Encode(test::PackFrame(static_cast<std::uint16_t>(width),
                                                           static_cast<std::uint16_t>(height),
                                                           static_cast<std::uint16_t>(depth), indices),
                                           interlaced, expected),
                              1);
                    for (std::ptrdiff_t extra : {0, 3}) {
                        for (int sign : {1, -1}) {
                            const std::ptrdiff_t stride = sign * static_cast<std::ptrdiff_t>(width + extra);
                            std::vector<std::uint8_t> memory;
                            const std::uint8_t* top = Lay(indices, width, height, stride, &memory);
                            IndexRowEncoder encoder;
                            ASSERT_TRUE(encoder.Prepare(depth));
                            MemorySink sink;
                            encoder.Write(sink, top, stride, width, height, interlaced);
                            ASSERT_EQ(sink.bytes, expected.bytes) << "stride " << stride;
                        }
                    }
                }
            }
        }
    }
}

TEST(IndexRowEncoder, DepthsBetweenThePackedOnesDecodeToTheirPixels) {
    for (unsigned depth : {3u, 5u, 6u, 7u}) {
        const unsigned width = 300, height = 120;
        const std::vector<std::uint8_t> indices = Indices(width, height, depth, true);
        IndexRowEncoder encoder;
        ASSERT_TRUE(encoder.Prepare(depth));
        MemorySink sink;
        encoder.Write(sink, indices.data(), width, width, height, false);
        const test::ImageData parsed = test::ParseImageData(sink.bytes);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.minCodeSize, depth);
        const test::DecodedStream decoded = test::DecodeCodeStream(parsed);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_TRUE(decoded.pixels == indices) << "depth " << depth;
    }
}

// The image data the plain reference coder writes for `indices`, one byte a
// pixel, rows in order, at the minimum code size of `depth`.
std::vector<std::uint8_t> ReferenceImageData(const std::vector<std::uint8_t>& indices, unsigned depth) {
    MemorySink sink;
    std::vector<std::uint8_t> buffer(kOutputBufferSize);
    test::PackerState state;
    state.buffer = state.cursor = buffer.data();
    const std::uint8_t minCodeSize = static_cast<std::uint8_t>(std::max(depth, 2u));
    sink.Append(&minCodeSize, 1);
    test::reference::Compressor compressor(sink, &state, minCodeSize);
    for (std::uint8_t pixel : indices) compressor.Add(pixel);
    compressor.Finish();
    if (state.bufferedBytes != 0) sink.Append(state.buffer, state.bufferedBytes);
    const std::uint8_t terminator = 0;
    sink.Append(&terminator, 1);
    return sink.bytes;
}

// Whether each table generation of the image data, as a decoder reads it,
// averaged under two pixels a code: its pixels over its codes.
std::vector<bool> ShortGenerations(const std::vector<std::uint8_t>& imageData) {
    const test::ImageData parsed = test::ParseImageData(imageData);
    const test::DecodedStream decoded = test::DecodeCodeStream(parsed);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    const unsigned clear = 1u << parsed.minCodeSize;
    std::vector<bool> shorts;
    std::vector<std::size_t> length;  // of each code's string
    std::size_t codes = 0, pixels = 0;
    unsigned previous = 0;
    auto close = [&] {
        if (codes != 0) shorts.push_back(pixels < 2 * codes);
        codes = pixels = 0;
        length.assign(clear + 2, 1);
    };
    close();
    for (const test::Code& code : decoded.codes) {
        if (code.value == clear || code.value == clear + 1) {
            close();
            continue;
        }
        // A code past the table is the previous string and its first pixel.
        const std::size_t own = code.value < length.size() ? length[code.value] : length[previous] + 1;
        if (codes != 0 && length.size() < 4096) length.push_back(length[previous] + 1);
        ++codes;
        pixels += own;
        previous = code.value;
    }
    return shorts;
}

// One encoder, its table kept, through frames of every depth whose content
// switches between noise, which makes strings of a pixel or two, and runs,
// which make long ones: within frames, from frame to frame, and from depth
// to depth. Each frame's bytes must be the reference coder's. The content
// must make the switches: at 8 bits, generations of short strings follow
// long ones and the other way round, and more than 15 short ones in a row.
TEST(IndexRowEncoder, SameBytesAsTheReferenceWhereStringLengthsSwitch) {
    enum Band { kNoise, kRuns };
    const std::vector<std::vector<Band>> frames = {
        {kNoise, kNoise, kNoise, kNoise}, {kRuns}, {kNoise, kRuns, kNoise}, {kNoise}, {kRuns, kNoise}};
    const unsigned width = 257, bandRows = 80;
    std::mt19937 random(1907);
    IndexRowEncoder encoder;
    std::vector<bool> shortsAt8;
    for (unsigned depth : {8u, 1u, 5u, 2u, 7u, 3u, 6u, 4u, 8u}) {
        const unsigned colours = 1u << depth;
        for (const std::vector<Band>& bands : frames) {
            std::vector<std::uint8_t> indices;
            std::uint8_t value = 0;
            for (Band band : bands) {
                for (unsigned i = 0; i < width * bandRows; ++i) {
                    if (band == kNoise || random() % 7 == 0) value = static_cast<std::uint8_t>(random() % colours);
                    indices.push_back(value);
                }
            }
            const unsigned height = static_cast<unsigned>(indices.size() / width);
            SCOPED_TRACE(::testing::Message() << "depth " << depth << ", " << bands.size() << " bands");
            ASSERT_TRUE(encoder.Prepare(depth));
            MemorySink sink;
            encoder.Write(sink, indices.data(), width, width, height, false);
            ASSERT_EQ(sink.bytes, ReferenceImageData(indices, depth));
            if (depth == 8) {
                const std::vector<bool> shorts = ShortGenerations(sink.bytes);
                shortsAt8.insert(shortsAt8.end(), shorts.begin(), shorts.end());
            }
        }
    }
    int shortToLong = 0, longToShort = 0, shortRun = 0, longestShortRun = 0;
    for (std::size_t g = 0; g < shortsAt8.size(); ++g) {
        shortRun = shortsAt8[g] ? shortRun + 1 : 0;
        longestShortRun = std::max(longestShortRun, shortRun);
        if (g != 0 && shortsAt8[g - 1] != shortsAt8[g]) ++(shortsAt8[g] ? longToShort : shortToLong);
    }
    EXPECT_GE(shortToLong, 4);
    EXPECT_GE(longToShort, 4);
    EXPECT_GT(longestShortRun, 15);
}

// Measure gives Write's byte count below its limit and 0 from the limit
// on, and a coding it stops early leaves the kept table as fit for the next
// frame as a whole one: each frame is measured, stopped at a fraction of
// its size, then written, through one coder, with noise and runs so that
// the stops fall in either kind of table and past the output buffer's load.
TEST(IndexRowEncoder, MeasureCountsWritesBytesAndStopsAtItsLimit) {
    const unsigned width = 257;
    std::mt19937 random(2411);
    IndexRowEncoder encoder;
    for (unsigned depth : {8u, 3u, 1u, 8u}) {
        for (bool noiseFirst : {true, false}) {
            std::vector<std::uint8_t> indices;
            std::uint8_t value = 0;
            for (int band = 0; band < 3; ++band) {
                const bool noise = (band % 2 == 0) == noiseFirst;
                for (unsigned i = 0; i < width * 100; ++i) {
                    if (noise || random() % 9 == 0) value = static_cast<std::uint8_t>(random() % (1u << depth));
                    indices.push_back(value);
                }
            }
            const unsigned height = static_cast<unsigned>(indices.size() / width);
            SCOPED_TRACE(::testing::Message() << "depth " << depth << (noiseFirst ? ", noise first" : ", runs first"));
            const std::vector<std::uint8_t> expected = ReferenceImageData(indices, depth);
            const std::size_t size = expected.size();
            ASSERT_TRUE(encoder.Prepare(depth));
            EXPECT_EQ(encoder.Measure(indices.data(), width, width, height, SIZE_MAX), size);
            EXPECT_EQ(encoder.Measure(indices.data(), width, width, height, size + 1), size);
            EXPECT_EQ(encoder.Measure(indices.data(), width, width, height, size), 0u);
            for (std::size_t limit : {std::size_t{1}, size / 3, size * 2 / 3, size - 1}) {
                EXPECT_EQ(encoder.Measure(indices.data(), width, width, height, limit), 0u) << "limit " << limit;
                MemorySink sink;
                encoder.Write(sink, indices.data(), width, width, height, false);
                ASSERT_EQ(sink.bytes, expected) << "after a stop at " << limit;
            }
        }
    }
}

}  // namespace
}  // namespace brisolent::lzw
