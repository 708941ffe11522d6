// IndexRowEncoder, the encoder object's way into the LZW room: rows of one
// index byte, any stride. Its image data must be the five functions' for the
// same pixels, and decode to the pixels at depths they do not have.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lzw/lzw_encoder.h"
#include "lzw/lzw_test_support.h"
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

}  // namespace
}  // namespace brisolent::lzw
