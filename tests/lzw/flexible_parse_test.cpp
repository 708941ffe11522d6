// The flexible parse: its image data decodes, by the plain decoder of the
// tests and by giflib, to the pixels it was given, on content of every kind
// and depth, across table clears and at any stride; WriteShorter keeps the
// shorter of it and the greedy coding, and leaves the kept table fit for
// the next greedy frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lzw/lzw_encoder.h"
#include "lzw/lzw_test_support.h"
#include "support/gif_decode.h"
#include "support/memory_sink.h"

namespace brisolent::lzw {
namespace {

using brisolent::testing::MemorySink;

enum class Content { kRuns, kNoise, kGradient, kText, kTiles };

const char* NameOf(Content content) {
    switch (content) {
        case Content::kRuns: return "runs";
        case Content::kNoise: return "noise";
        case Content::kGradient: return "gradient";
        case Content::kText: return "text";
        case Content::kTiles: return "tiles";
    }
    return "";
}

// Indices below 2 to the power `depth`, top row first.
std::vector<std::uint8_t> Make(Content content, unsigned width, unsigned height, unsigned depth) {
    const unsigned levels = 1u << depth;
    std::mt19937 random(width * 131u + height * 17u + depth * 3u + static_cast<unsigned>(content));
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    unsigned value = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            switch (content) {
                // Runs of random lengths and values.
                case Content::kRuns:
                    if (random() % 23 == 0) value = random();
                    break;
                case Content::kNoise: value = random(); break;
                case Content::kGradient: value = (x * 3 + y) * levels / (3 * width + height + 1); break;
                // Glyph-like marks of a few colours on a plain ground,
                // repeated with small changes, as on a screen.
                case Content::kText: {
                    const unsigned cell = (x / 6) * 7 + (y / 9) * 3;
                    const unsigned glyph = (cell * 2654435761u) >> 28;
                    const bool ink = ((glyph >> ((x % 6 + y % 9) % 4)) & 1) != 0 && x % 6 != 5 && y % 9 < 7;
                    value = ink ? 1 + (glyph % 3) : 0;
                    break;
                }
                // A small pattern tiled, with a few pixels changed.
                case Content::kTiles:
                    value = (x % 7) * (y % 5) + (x / 7 + y / 5) % 3;
                    if (random() % 97 == 0) value = random();
                    break;
            }
            indices[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(value % levels);
        }
    }
    return indices;
}

struct Sizes {
    std::size_t flexible, greedy;
};

// Codes `indices` with the flexible parse at `stride` bytes a row (the gap
// filled with values no row holds) and checks what two decoders see.
// Returns its size and the greedy coding's.
Sizes CheckFlexible(const std::vector<std::uint8_t>& indices, unsigned width, unsigned height, unsigned depth,
                    std::ptrdiff_t stride) {
    const std::size_t pitch = static_cast<std::size_t>(stride < 0 ? -stride : stride);
    std::vector<std::uint8_t> memory(pitch * height, 0xFF);
    for (unsigned y = 0; y < height; ++y) {
        const std::size_t row = stride < 0 ? height - 1 - y : y;
        std::copy_n(&indices[std::size_t{y} * width], width, &memory[row * pitch]);
    }
    const std::uint8_t* top = stride < 0 ? &memory[(height - 1) * pitch] : memory.data();

    IndexRowEncoder encoder;
    EXPECT_TRUE(encoder.PrepareFlexible(depth, indices.size()));
    MemorySink flexible;
    encoder.WriteFlexible(flexible, top, stride, width, height);

    const test::ImageData parsed = test::ParseImageData(flexible.bytes);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.minCodeSize, std::max(depth, 2u));
    const test::DecodedStream decoded = test::DecodeCodeStream(parsed);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.clearsBeforeFull, 0);
    EXPECT_TRUE(decoded.pixels == indices);
    const testing::DecodedGif gif = testing::DecodeGif(test::WrapInGif(width, height, depth, false, flexible.bytes));
    EXPECT_TRUE(gif.ok) << gif.error;
    if (gif.ok) {
        EXPECT_EQ(gif.frames.size(), 1u);
        EXPECT_TRUE(!gif.frames.empty() && gif.frames[0].indices == indices);
    }

    // Greedy, then the shorter of the two: the one or the other, byte for
    // byte, the greedy one on a tie.
    MemorySink greedy, shorter;
    encoder.Write(greedy, top, stride, width, height, false);
    encoder.WriteShorter(shorter, top, stride, width, height);
    EXPECT_TRUE(shorter.bytes == (flexible.bytes.size() < greedy.bytes.size() ? flexible.bytes : greedy.bytes));
    return Sizes{flexible.bytes.size(), greedy.bytes.size()};
}

// A cut-short string teaches the table nothing, so the flexible parse can
// lose to greedy on a frame (WriteShorter then keeps greedy's); over the
// table it must win.
TEST(FlexibleParse, DecodesToItsPixelsAndSavesBytesOverAll) {
    const std::pair<unsigned, unsigned> sizes[] = {{1, 1}, {2, 1}, {1, 9}, {13, 11}, {97, 61}, {301, 203}};
    const Content contents[] = {Content::kRuns, Content::kNoise, Content::kGradient, Content::kText, Content::kTiles};
    std::size_t flexibleTotal = 0, greedyTotal = 0;
    for (unsigned depth = 1; depth <= 8; ++depth) {
        for (Content content : contents) {
            for (auto [width, height] : sizes) {
                SCOPED_TRACE(::testing::Message() << NameOf(content) << ", depth " << depth << ", " << width << "x"
                                                  << height);
                const std::vector<std::uint8_t> indices = Make(content, width, height, depth);
                const Sizes size = CheckFlexible(indices, width, height, depth, width);
                if (::testing::Test::HasFailure()) return;
                flexibleTotal += size.flexible;
                greedyTotal += size.greedy;
            }
        }
    }
    EXPECT_LT(flexibleTotal, greedyTotal) << flexibleTotal << " against " << greedyTotal;
}

// Frames long enough to fill the table several times, at the depths whose
// codes reach 12 bits soonest and latest: the table is cleared when full,
// with the end code's width right after a clear or at a width's last code.
TEST(FlexibleParse, ClearsAFullTableAsGreedyDoes) {
    for (unsigned depth : {1u, 2u, 4u, 8u}) {
        for (Content content : {Content::kNoise, Content::kText, Content::kTiles}) {
            SCOPED_TRACE(::testing::Message() << NameOf(content) << ", depth " << depth);
            const unsigned width = 640, height = 240;
            const std::vector<std::uint8_t> indices = Make(content, width, height, depth);
            CheckFlexible(indices, width, height, depth, width);
            MemorySink sink;
            IndexRowEncoder encoder;
            ASSERT_TRUE(encoder.PrepareFlexible(depth, indices.size()));
            encoder.WriteFlexible(sink, indices.data(), width, width, height);
            const test::DecodedStream decoded = test::DecodeCodeStream(test::ParseImageData(sink.bytes));
            EXPECT_GE(decoded.clearsWhenFull, 1);
            // Frames a few pixels narrower end at other places of a
            // generation.
            for (unsigned rows : {1u, 7u, 33u, 101u}) {
                for (unsigned narrower = 1; narrower <= 4; ++narrower) {
                    SCOPED_TRACE(::testing::Message() << rows << " rows, " << narrower << " narrower");
                    const unsigned w = width - narrower;
                    CheckFlexible(Make(content, w, rows, depth), w, rows, depth, w);
                }
            }
        }
    }
}

TEST(FlexibleParse, ReadsRowsAtAnyStrideAndKeepsTheGreedyTableFitForTheNextFrame) {
    const unsigned width = 97, height = 61, depth = 8;
    for (std::ptrdiff_t stride : {std::ptrdiff_t{100}, std::ptrdiff_t{-97}, std::ptrdiff_t{-120}}) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride);
        CheckFlexible(Make(Content::kText, width, height, depth), width, height, depth, stride);
    }
    // Frames through one coder, each greedy one the bytes of a fresh coder.
    IndexRowEncoder kept;
    std::size_t pixels = 0;
    for (Content content : {Content::kText, Content::kNoise, Content::kRuns, Content::kTiles, Content::kText}) {
        SCOPED_TRACE(NameOf(content));
        const unsigned w = 211, h = 150;
        const std::vector<std::uint8_t> indices = Make(content, w, h, depth);
        pixels = std::max(pixels, indices.size());
        ASSERT_TRUE(kept.PrepareFlexible(depth, pixels));
        MemorySink shorter, flexible, greedy, fresh;
        kept.WriteShorter(shorter, indices.data(), w, w, h);
        kept.WriteFlexible(flexible, indices.data(), w, w, h);
        kept.Write(greedy, indices.data(), w, w, h, false);
        IndexRowEncoder alone;
        ASSERT_TRUE(alone.Prepare(depth));
        alone.Write(fresh, indices.data(), w, w, h, false);
        EXPECT_TRUE(greedy.bytes == fresh.bytes);
        EXPECT_LE(shorter.bytes.size(), std::min(flexible.bytes.size(), greedy.bytes.size()));
    }
}

}  // namespace
}  // namespace brisolent::lzw
