/*
 * Checks the packed-bitmap helpers against hand-worked numbers: colour counts, table sizes and row
 * offsets, row strides, 16-bit pixel widening, the cube palette, and how BuildOutputHeader copies
 * or replaces a header. Each test builds its own 40-byte header with Header() and compares the
 * results with literal sizes and bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/dib.h"

namespace brisolent::color {
namespace {

// Height is fixed at 3 and every field not set stays zero; colorsUsed 0 leaves the colour count to
// the bit depth.
BITMAPINFOHEADER Header(int bits, int width, std::uint32_t colorsUsed = 0) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = 3;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bits);
    h.biClrUsed = colorsUsed;
    return h;
}

// Rows start after the 40-byte header and 4 bytes per entry, e.g. 8 bits with 16 colours gives 40
// + 64 = 104. A 24-bit header that names 3 colours still gets a 3-entry table (52).
TEST(PackedDib, ColourCountsAndRowOffsets) {
    struct Case {
        int bits;
        std::uint32_t colorsUsed, count, rowsAt;
    } cases[] = {
        {8, 0, 256, 1064}, {8, 16, 16, 104}, {1, 0, 2, 48},   {4, 0, 16, 104},
        {2, 0, 4, 56},     {24, 0, 0, 40},   {24, 3, 3, 52},  {16, 0, 0, 40},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER h = Header(c.bits, 5, c.colorsUsed);
        EXPECT_EQ(DibColorCount(&h), c.count) << c.bits;
        EXPECT_EQ(DibColorTableBytes(&h), 4 * c.count);
        // The row pointer is compared by address only, as an offset from the header's start.
        EXPECT_EQ(DibPixelRows(&h) - reinterpret_cast<const std::uint8_t*>(&h), static_cast<long>(c.rowsAt));
    }
}

// Stride is width times bits, in whole bytes, rounded up to a multiple of 4: 1 bit x 33 is 5
// bytes, so 8; 24 x 5 is 15, so 16.
TEST(PackedDib, RowStridesRoundUpToFourBytes) {
    struct Case {
        int bits, width, stride;
    } cases[] = {{24, 5, 16}, {8, 5, 8}, {4, 3, 4}, {1, 33, 8}, {32, 3, 12}, {16, 1, 4}, {8, 65532, 65532}};
    for (const Case& c : cases) {
        BITMAPINFOHEADER h = Header(c.bits, c.width);
        EXPECT_EQ(DibRowStride(&h), c.stride) << c.bits << "x" << c.width;
        EXPECT_EQ(RowStride(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.bits)),
                  static_cast<std::uint32_t>(c.stride));
    }
}

// Little-endian 5-5-5 words: red in bits 10-14, green in bits 5-9, blue in bits 0-4. Each field is
// shifted left by 3, so 31 becomes 248, and bit 15 is ignored.
TEST(PackedDib, SixteenBitPixelsWidenToTheTopFiveBits) {
    const std::uint8_t white[2] = {0xFF, 0x7F}, onlyBit15[2] = {0x00, 0x80}, red[2] = {0x00, 0x7C};
    Bgr w = ReadPixel(white, 16), b = ReadPixel(onlyBit15, 16), r = ReadPixel(red, 16);
    EXPECT_EQ((std::vector<int>{w.blue, w.green, w.red}), (std::vector<int>{248, 248, 248}));
    EXPECT_EQ((std::vector<int>{b.blue, b.green, b.red}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ((std::vector<int>{r.blue, r.green, r.red}), (std::vector<int>{0, 0, 248}));
}

// Entry n = 36 x blue level + 6 x green level + red level, with each level 51 apart: 129 = 3 x 36
// + 3 x 6 + 3 is grey 153. Entries past 215 repeat white.
TEST(CubePalette, LevelsByEntryNumber) {
    const RGBQUAD* cube = CubePalette();
    auto bgr = [&](int n) { return std::vector<int>{cube[n].rgbBlue, cube[n].rgbGreen, cube[n].rgbRed, cube[n].rgbReserved}; };
    EXPECT_EQ(bgr(0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(bgr(1), (std::vector<int>{0, 0, 51, 0}));
    EXPECT_EQ(bgr(6), (std::vector<int>{0, 51, 0, 0}));
    EXPECT_EQ(bgr(36), (std::vector<int>{51, 0, 0, 0}));
    EXPECT_EQ(bgr(129), (std::vector<int>{153, 153, 153, 0}));
    EXPECT_EQ(bgr(41), (std::vector<int>{51, 0, 255, 0}));
    for (int n = 215; n < 256; ++n) EXPECT_EQ(bgr(n), (std::vector<int>{255, 255, 255, 0})) << n;
}

// Width and height are kept. Compression, image size and resolution are cleared, and the full
// 1024-byte cube follows the header.
TEST(BuildOutputHeader, DeepSourcesGetAnEightBitHeaderAndTheCube) {
    BITMAPINFOHEADER source = Header(24, 640);
    source.biHeight = 480;
    source.biCompression = 3;
    source.biSizeImage = 99;
    source.biXPelsPerMeter = 7;
    std::vector<std::uint8_t> out(kMaxHeaderBlock, 0xEE);
    ASSERT_EQ(BuildOutputHeader(&source, out.data()), 1);
    BITMAPINFOHEADER expected{};
    expected.biSize = 40;
    expected.biWidth = 640;
    expected.biHeight = 480;
    expected.biPlanes = 1;
    expected.biBitCount = 8;
    EXPECT_EQ(std::memcmp(out.data(), &expected, 40), 0);
    EXPECT_EQ(std::memcmp(out.data() + 40, CubePalette(), 1024), 0);
}

// Only the entries the table holds are read; the rest of the 2^bits are zeros.
TEST(BuildOutputHeader, IndexedSourcesAreCopiedWithTheEntriesTheyHold) {
    // Copied is 40 plus 4 per entry, with the count capped at 2^bits (4 bits with 200 colours
    // stops at 16). Filled always spans the full 2^bits table.
    struct Case {
        int bits;
        std::uint32_t colorsUsed;
        std::size_t copied;
        std::size_t filled;  // header and the full table
    } cases[] = {{8, 16, 104, 1064}, {8, 0, 1064, 1064}, {8, 256, 1064, 1064}, {4, 0, 104, 104},
                 {4, 3, 52, 104},    {4, 200, 104, 104}, {1, 0, 48, 48},       {1, 1, 44, 48},
                 {2, 0, 56, 56}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> source(kMaxHeaderBlock);
        // A nonzero pattern, so copied bytes differ from the zero fill.
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 1);
        BITMAPINFOHEADER h = Header(c.bits, 9, c.colorsUsed);
        std::memcpy(source.data(), &h, 40);
        std::vector<std::uint8_t> out(kMaxHeaderBlock + 1, 0xEE);
        // The caller's block ends where its table does.
        std::vector<std::uint8_t> exact(source.begin(), source.begin() + c.copied);
        ASSERT_EQ(BuildOutputHeader(reinterpret_cast<BITMAPINFOHEADER*>(exact.data()), out.data()), 1);
        EXPECT_EQ(std::memcmp(out.data(), source.data(), c.copied), 0) << c.bits;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + c.copied, out.begin() + c.filled),
                  std::vector<std::uint8_t>(c.filled - c.copied, 0));
        // The extra sentinel byte shows the write stops at the full table.
        EXPECT_EQ(out[c.filled], 0xEE) << "wrote past the table";
        EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER*>(out.data())->biClrUsed, c.colorsUsed);
    }
}

TEST(BuildOutputHeader, RefusesNullAndOtherHeaderSizes) {
    std::vector<std::uint8_t> out(kMaxHeaderBlock, 0xEE);
    BITMAPINFOHEADER h = Header(24, 4);
    // Only 40-byte headers are accepted; the refusals must leave the output untouched.
    h.biSize = 108;
    EXPECT_EQ(BuildOutputHeader(&h, out.data()), 0);
    EXPECT_EQ(BuildOutputHeader(nullptr, out.data()), 0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(kMaxHeaderBlock, 0xEE));
}

}  // namespace
}  // namespace brisolent::color
