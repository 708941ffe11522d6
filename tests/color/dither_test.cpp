#include "color/dither.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "live_blocks.h"
#include "support/picture.h"
#include "support/fault_plan.h"

namespace brisolent::color {
namespace {

using brisolent::testing::BlankPicture;
using brisolent::testing::Picture;
using Rows = std::vector<std::vector<int>>;
using DitherFunction = int (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t, std::uint16_t);

// One colour everywhere; each expected row lists the picture columns of one
// row in memory order (bottom row first).
struct UniformCase {
    const char* name;
    int bits, width, height;
    std::uint8_t blue, green, red;
    Rows expected;
};

// Dithers `dib` into an output of exactly height x stride bytes followed by
// a sentinel, which must survive.
Rows Dither(DitherFunction dither, Picture& dib) {
    const BITMAPINFOHEADER& h = *dib.header();
    const std::size_t stride = RowStride(static_cast<std::uint32_t>(h.biWidth), 8);
    std::vector<std::uint8_t> out(stride * h.biHeight + 4, 0xEE);
    EXPECT_EQ(dither(dib.rows.data(), out.data(), h.biWidth, h.biHeight, h.biBitCount), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 4, out.end()), std::vector<std::uint8_t>(4, 0xEE));
    Rows rows(h.biHeight);
    for (int y = 0; y < h.biHeight; ++y) rows[y].assign(out.begin() + y * stride, out.begin() + y * stride + h.biWidth);
    return rows;
}

void CheckUniform(DitherFunction dither, const UniformCase& c) {
    Picture dib = BlankPicture(c.width, c.height, c.bits);
    dib.Fill(c.blue, c.green, c.red);
    if (c.bits == 16 && c.blue == 255) {
        // All fifteen colour bits set, and bit 15 too, which must not matter.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) dib.row(y)[2 * x + 1] = 0xFF;
    }
    if (c.bits == 32) {
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) dib.row(y)[4 * x + 3] = static_cast<std::uint8_t>(17 * x + y);
    }
    EXPECT_EQ(Dither(dither, dib), c.expected) << c.name;
}

Rows Repeat(const std::vector<int>& row, int height) { return Rows(height, row); }

TEST(OrderedDither, UniformPictures) {
    const UniformCase cases[] = {
        // 128 = 2 x 51 + 26: level 3 where the threshold is below 26. Width 5
        // and the fifth row wrap around to matrix column 0 and row 0.
        {"grey 128", 24, 5, 5, 128, 128, 128,
         {{129, 129, 129, 86, 129},
          {86, 129, 86, 129, 86},
          {129, 86, 129, 86, 129},
          {86, 129, 86, 129, 86},
          {129, 129, 129, 86, 129}}},
        {"grey 128, 32-bit, fourth byte varying", 32, 4, 2, 128, 128, 128,
         {{129, 129, 129, 86}, {86, 129, 86, 129}}},
        // 248 = 4 x 51 + 44: level 4 only under thresholds 44 and 47.
        {"16-bit white", 16, 4, 4, 255, 255, 255,
         {{215, 215, 215, 215}, {215, 215, 172, 215}, {215, 215, 215, 215}, {172, 215, 215, 215}}},
        {"black", 24, 3, 2, 0, 0, 0, Repeat({0, 0, 0}, 2)},
        {"white", 24, 3, 2, 255, 255, 255, Repeat({215, 215, 215}, 2)},
        // Blue 50 always steps up to level 1, green 51 never leaves it.
        {"50 and 51", 24, 4, 4, 50, 51, 255, Repeat({47, 47, 47, 47}, 4)},
        {"width 1", 24, 1, 3, 0, 0, 255, Repeat({5}, 3)},
    };
    for (const UniformCase& c : cases) CheckUniform(OrderedDither, c);
}

TEST(ErrorDiffusionDither, UniformPictures) {
    const UniformCase cases[] = {
        // 140 = 2 x 51 + 38: the first pixel's lower-left share lands below
        // it, the last pixel's right share is dropped.
        {"grey 140", 24, 4, 2, 140, 140, 140, {{86, 129, 86, 129}, {129, 86, 129, 86}}},
        {"grey 128", 24, 4, 2, 128, 128, 128, {{86, 86, 86, 86}, {86, 129, 129, 86}}},
        {"grey 128, 32-bit, fourth byte varying", 32, 4, 2, 128, 128, 128, {{86, 86, 86, 86}, {86, 129, 129, 86}}},
        // The second pixel's 248 plus 19 received saturates at 255.
        {"16-bit white", 16, 4, 2, 255, 255, 255, {{172, 215, 172, 215}, {215, 215, 215, 172}}},
        {"height 1 passes right shares only", 24, 4, 1, 140, 140, 140, {{86, 129, 86, 129}}},
        {"black", 24, 3, 2, 0, 0, 0, Repeat({0, 0, 0}, 2)},
        {"white", 24, 5, 3, 255, 255, 255, Repeat({215, 215, 215, 215, 215}, 3)},
    };
    for (const UniformCase& c : cases) CheckUniform(ErrorDiffusionDither, c);
}

TEST(ErrorDiffusionDither, PaddingColumnsTakeTheBytesAfterEachRowAndTakePart) {
    // Width 3: one padding column per row, coloured by the row's three
    // padding bytes (blue, green, red). In the blue channel:
    //   row 0, column 2: 50 -> level 0, error 50: right 21 to the padding
    //     column, lower-right 3 to cell 3, below 15 to cell 2, lower-left 9 to cell 1.
    //   row 0, padding: 40 + 21 = 61 -> level 1, error 10: below 3 to cell 3,
    //     lower-left 1 to cell 2; its green 153 is level 3: index 36 + 18 = 54.
    //   row 1, column 1: 42 + 9 = 51 -> level 1 (index 36);
    //   column 2: 35 + 15 + 1 = 51 -> level 1 only with the padding column's share;
    //   padding: 0 + 3 + 3 = 6 -> level 0, red 102 -> level 2: index 2.
    Picture dib = BlankPicture(3, 2, 24);
    dib.Put(2, 0, 50, 0, 0);
    std::uint8_t* padding0 = dib.row(0) + 9;
    padding0[0] = 40, padding0[1] = 153, padding0[2] = 0;
    dib.Put(1, 1, 42, 0, 0);
    dib.Put(2, 1, 35, 0, 0);
    std::uint8_t* padding1 = dib.row(1) + 9;
    padding1[0] = 0, padding1[1] = 0, padding1[2] = 102;

    std::vector<std::uint8_t> out(8, 0xEE);
    ASSERT_EQ(ErrorDiffusionDither(dib.rows.data(), out.data(), 3, 2, 24), 1);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 54, 0, 36, 36, 2}));
}

TEST(ErrorDiffusionDither, SameFrameTwiceGivesTheSameOutput) {
    Picture dib = BlankPicture(37, 9, 24);
    std::mt19937 random(5);
    for (int y = 0; y < 9; ++y)
        for (std::size_t i = 0; i < dib.stride(); ++i) dib.row(y)[i] = static_cast<std::uint8_t>(random());
    const Rows first = Dither(ErrorDiffusionDither, dib);
    EXPECT_EQ(Dither(ErrorDiffusionDither, dib), first);
}

// The source ends exactly where an inaccessible page begins, so any read
// past the rows faults (for either dither, in the build's own form). The
// bytes past the end must read as black, which is what a copy followed by
// zeros gives.
TEST(ErrorDiffusionDither, NeverReadsPastTheSourceRows) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(mapping);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    std::mt19937 random(11);
    for (int bits : {16, 24, 32}) {
        // Widths past 6 have whole blocks of four columns near the end.
        for (int width : {1, 2, 3, 5, 6, 17, 30}) {
            const int height = 4;
            Picture dib = BlankPicture(width, height, bits);
            // Random pixels; the row padding stays zero.
            for (int y = 0; y < height; ++y)
                for (int i = 0; i < width * bits / 8; ++i) dib.row(y)[i] = static_cast<std::uint8_t>(random());
            const std::size_t size = dib.stride() * height;
            std::uint8_t* guarded = base + page - size;
            std::memcpy(guarded, dib.rows.data(), size);
            std::vector<std::uint8_t> padded(dib.rows.data(), dib.rows.data() + size);
            padded.resize(size + 16, 0);

            const std::size_t outSize = RowStride(width, 8) * height;
            std::vector<std::uint8_t> fromGuarded(outSize), fromPadded(outSize);
            ASSERT_EQ(ErrorDiffusionDither(guarded, fromGuarded.data(), width, height, bits), 1);
            ASSERT_EQ(ErrorDiffusionDither(padded.data(), fromPadded.data(), width, height, bits), 1);
            EXPECT_EQ(fromGuarded, fromPadded) << bits << " bits, width " << width;
            ASSERT_EQ(OrderedDither(guarded, fromGuarded.data(), width, height, bits), 1);
        }
    }
    munmap(mapping, 2 * page);
}

TEST(Dithers, IndexedRowsAreCopiedWholeStrides) {
    for (DitherFunction dither : {OrderedDither, ErrorDiffusionDither}) {
        for (int bits : {1, 4, 8}) {
            // Width 5 and height 3: 24 bytes at 8 bits, 12 at 1 and 4 bits.
            Picture dib = BlankPicture(5, 3, bits);
            for (int y = 0; y < 3; ++y)
                for (std::size_t i = 0; i < dib.stride(); ++i) dib.row(y)[i] = static_cast<std::uint8_t>(7 * i + y);
            const std::size_t size = dib.stride() * 3;
            std::vector<std::uint8_t> out(size + 4, 0xEE);
            ASSERT_EQ(dither(dib.rows.data(), out.data(), 5, 3, bits), 1);
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + size),
                      std::vector<std::uint8_t>(dib.rows.data(), dib.rows.data() + size));
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + size, out.end()), std::vector<std::uint8_t>(4, 0xEE));
        }
    }
}

TEST(Dithers, RefusalsWriteNothing) {
    std::vector<std::uint8_t> source(64, 0x80);
    struct Case {
        const char* name;
        const std::uint8_t* source;
        int width, height, bits;
    } cases[] = {
        {"null source", nullptr, 2, 2, 24}, {"zero width", source.data(), 0, 2, 24},
        {"zero height", source.data(), 2, 0, 24}, {"negative height", source.data(), 2, -2, 24},
        {"12 bits", source.data(), 2, 2, 12}, {"48 bits", source.data(), 2, 2, 48},
        {"row too long for a 32-bit stride", source.data(), 0x7FFFFFFF, 1, 24},
    };
    for (DitherFunction dither : {OrderedDither, ErrorDiffusionDither}) {
        for (const Case& c : cases) {
            std::vector<std::uint8_t> out(16, 0xEE);
            EXPECT_EQ(dither(c.source, out.data(), c.width, c.height, c.bits), 0) << c.name;
            EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0xEE)) << c.name;
        }
    }
}

TEST(ErrorDiffusionDither, FailedErrorRowsGiveZeroAndWriteNothing) {
    Picture dib = BlankPicture(4, 2, 24);
    dib.Fill(140, 140, 140);
    std::vector<std::uint8_t> out(8, 0xEE);
    {
        testing::LiveBlocks live;
        brisolent::testing::FaultPlan plan;
        plan.failAllocation = 1;
        EXPECT_EQ(ErrorDiffusionDither(dib.rows.data(), out.data(), 4, 2, 24), 0);
        EXPECT_TRUE(plan.fired);
        EXPECT_EQ(live.count(), 0);
    }
    EXPECT_EQ(out, std::vector<std::uint8_t>(8, 0xEE));
    testing::LiveBlocks live;
    EXPECT_EQ(ErrorDiffusionDither(dib.rows.data(), out.data(), 4, 2, 24), 1);
    if (live.available()) {
        EXPECT_EQ(live.count(), 0) << "the error rows are released";
    }
}

}  // namespace
}  // namespace brisolent::color
