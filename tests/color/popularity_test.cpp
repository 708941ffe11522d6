/*
 * Checks BuildPopularityPalette against whole 256-entry tables. Each picture is packed and its
 * header handed to the converter, and every entry is then read back. The tests expect colours to
 * share a bin when the top four bits of each component agree. Bins that rise above the threshold
 * are written first, as bin centres in ascending bin order, and the rest of the table becomes the
 * ramp {i, 256-i, i}. The table comes out all black when no bin is chosen, and is left as it was,
 * with result 0, for refused depths or negative heights.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "color/bitmap_converter.h"
#include "live_blocks.h"
#include "support/picture.h"

namespace brisolent::color {
namespace {

using brisolent::testing::BlankPicture;
using brisolent::testing::Picture;
using Entry = std::array<int, 4>;  // blue, green, red, reserved

// Fields are kept in blue, green, red order, the same order Put takes them in.
struct Pixel {
    std::uint8_t blue, green, red;
};

// A colour in bin `bin` (blue nibble in bits 8-11, green 4-7, red 0-3), with
// low bits that must not matter.
Pixel InBin(unsigned bin, unsigned salt = 0) {
    // Only the low nibble of each component varies. Green gets the complement, so InBin(0x7A1, 2)
    // gives blue 0x72, green 0xAD and red 0x12, all still in bin 0x7A1.
    const unsigned low = salt % 16;
    return Pixel{static_cast<std::uint8_t>(((bin >> 8) << 4) | low),
                 static_cast<std::uint8_t>((((bin >> 4) & 15) << 4) | (15 - low)),
                 static_cast<std::uint8_t>(((bin & 15) << 4) | low)};
}

// One row of 24-bit pixels; the row padding is filled with 0xFF, which
// would form a bin of its own if it were read.
Picture Row24(const std::vector<Pixel>& pixels) {
    Picture dib = BlankPicture(static_cast<int>(pixels.size()), 1, 24);
    for (std::size_t x = 0; x < pixels.size(); ++x) {
        dib.Put(static_cast<int>(x), 0, pixels[x].blue, pixels[x].green, pixels[x].red);
    }
    // Every byte from 3*width up to the stride is set. For width 7 that is 21 bytes of pixels,
    // leaving three bytes of 0xFF.
    for (std::size_t i = 3 * pixels.size(); i < dib.stride(); ++i) dib.row(0)[i] = 0xFF;
    return dib;
}

std::vector<Entry> Palette(Picture& dib, int expectedResult = 1) {
    // The 0xEE fill marks any entry the converter does not write, which is what
    // RefusedSourcesLeaveTheTableAlone relies on.
    std::vector<RGBQUAD> table(256, RGBQUAD{0xEE, 0xEE, 0xEE, 0xEE});
    const brisolent::testing::Bytes packed = dib.Packed();
    EXPECT_EQ(BitmapConverter().BuildPopularityPalette(brisolent::testing::HeaderOf(packed), table.data()),
              expectedResult);
    std::vector<Entry> entries;
    for (const RGBQUAD& e : table) entries.push_back(Entry{e.rgbBlue, e.rgbGreen, e.rgbRed, e.rgbReserved});
    return entries;
}

// The centre is nibble*16+8 for each component. Bin 0x7A1 gives blue 120, green 168 and red 24.
Entry Centre(unsigned bin) {
    return Entry{static_cast<int>((bin >> 8) * 16 + 8), static_cast<int>(((bin >> 4) & 15) * 16 + 8),
                 static_cast<int>((bin & 15) * 16 + 8), 0};
}

const std::vector<Entry> kAllBlack(256, Entry{0, 0, 0, 0});

TEST(PopularityPalette, OneRedColourThenTheRamp) {
    // Pure red, {0,0,255}, falls in bin 0x00F, whose centre is {8,8,248}.
    Picture dib = Row24(std::vector<Pixel>(7, Pixel{0, 0, 255}));  // width 7: 3 padding bytes
    std::vector<Entry> p = Palette(dib);
    EXPECT_EQ(p[0], (Entry{8, 8, 248, 0}));
    EXPECT_EQ(p[1], (Entry{1, 255, 1, 0}));
    EXPECT_EQ(p[128], (Entry{128, 128, 128, 0}));
    EXPECT_EQ(p[255], (Entry{255, 1, 255, 0}));
    for (int i = 1; i < 256; ++i) EXPECT_EQ(p[i], (Entry{i, 256 - i, i, 0})) << i;
}

TEST(PopularityPalette, ExactlyTwoHundredFiftyFiveBinsAreAllChosenInBinOrder) {
    // Bins 4095, 4079, ... placed in descending order, with varying counts.
    std::vector<Pixel> pixels;
    std::vector<unsigned> bins;
    // The bins run from 4095 down to 31 in steps of 16. Each bin gets 1 to 3 pixels, following
    // bin%3.
    for (unsigned i = 0; i < 255; ++i) bins.push_back(4095 - 16 * i);
    for (unsigned bin : bins)
        for (unsigned n = 0; n <= bin % 3; ++n) pixels.push_back(InBin(bin, n + bin));
    Picture dib = Row24(pixels);
    std::vector<Entry> p = Palette(dib);
    // The bins were pushed in descending order, so ascending bin order reads bins from the back.
    for (int i = 0; i < 255; ++i) EXPECT_EQ(p[i], Centre(bins[254 - i])) << i;
    EXPECT_EQ(p[255], (Entry{1, 255, 1, 0}));
}

TEST(PopularityPalette, BinsTiedAtTheThresholdAllFallOut) {
    std::vector<Pixel> single, doubled;
    // With 256 bins of one pixel each, every bin ties at the threshold and none rises above it.
    for (unsigned bin = 0; bin < 256; ++bin) single.push_back(InBin(0x300 + bin, bin));
    for (unsigned bin = 0; bin < 300; ++bin) {
        // bin*13 stays below 4096 for every bin up to 299 (299*13 = 3887), so there are 300
        // distinct bins with two pixels each.
        doubled.push_back(InBin(bin * 13, bin));
        doubled.push_back(InBin(bin * 13, bin + 5));
    }
    Picture singles = Row24(single), pairs = Row24(doubled);
    EXPECT_EQ(Palette(singles), kAllBlack) << "256 single-pixel bins";
    EXPECT_EQ(Palette(pairs), kAllBlack) << "300 bins of two pixels";
}

TEST(PopularityPalette, ChosenBinsStandInBinOrderNotFrequencyOrder) {
    // 256 bins of one pixel set T = 1; bin 0x7A1 (3 pixels) and bin 0x0C5
    // (2 pixels) rise above it and appear lower bin first.
    std::vector<Pixel> pixels;
    for (int n = 0; n < 3; ++n) pixels.push_back(InBin(0x7A1, n));
    for (unsigned bin = 0; bin < 256; ++bin) pixels.push_back(InBin(0x200 + bin, bin));
    for (int n = 0; n < 2; ++n) pixels.push_back(InBin(0x0C5, n));
    Picture dib = Row24(pixels);
    std::vector<Entry> p = Palette(dib);
    // Bin 0x0C5 has centre blue 8, green 12*16+8 = 200 and red 5*16+8 = 88. It comes before 0x7A1
    // even though it has fewer pixels.
    EXPECT_EQ(p[0], (Entry{8, 200, 88, 0}));
    EXPECT_EQ(p[1], (Entry{120, 168, 24, 0}));
    EXPECT_EQ(p[2], (Entry{2, 254, 2, 0}));  // 255 / 254 = 1: the ramp steps by one
}

TEST(PopularityPalette, ColoursAgreeingInTheTopFourBitsShareABin) {
    // The nibbles of both pixels are 1, 2 and 3, so the two pixels share bin 0x123.
    Picture dib = Row24({Pixel{0x10, 0x20, 0x3F}, Pixel{0x1F, 0x2F, 0x30}});
    std::vector<Entry> p = Palette(dib);
    EXPECT_EQ(p[0], (Entry{0x18, 0x28, 0x38, 0}));
    EXPECT_EQ(p[1], (Entry{1, 255, 1, 0}));
}

TEST(PopularityPalette, SixteenBitPixelsUseTheTopFourOfFiveBitsAndNeverBit15) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> words;
        Entry first;
    } cases[] = {
        {"white with and without bit 15", {0x7FFF, 0xFFFF, 0x7FFF}, Entry{248, 248, 248, 0}},
        // Blue 10110 -> nibble 1011, green 00111 -> 0011, red 00001 -> 0000.
        {"one nibble per component", {(1 << 10) | (7 << 5) | 22, 0x8000 | (1 << 10) | (7 << 5) | 22},
         Entry{11 * 16 + 8, 3 * 16 + 8, 8, 0}},
    };
    for (const Case& c : cases) {
        Picture dib = BlankPicture(static_cast<int>(c.words.size()), 1, 16);
        for (std::size_t x = 0; x < c.words.size(); ++x) {
            // Each word is written low byte first.
            dib.row(0)[2 * x] = static_cast<std::uint8_t>(c.words[x]);
            dib.row(0)[2 * x + 1] = static_cast<std::uint8_t>(c.words[x] >> 8);
        }
        std::vector<Entry> p = Palette(dib);
        EXPECT_EQ(p[0], c.first) << c.name;
        EXPECT_EQ(p[1], (Entry{1, 255, 1, 0})) << c.name << ": one bin only";
    }
}

TEST(PopularityPalette, TheFourthByteOfThirtyTwoBitPixelsIsNeverRead) {
    Picture dib = BlankPicture(64, 2, 32);
    dib.Fill(0x40, 0x80, 0xC0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 64; ++x) dib.row(y)[4 * x + 3] = static_cast<std::uint8_t>(4 * x + y);
    std::vector<Entry> p = Palette(dib);
    EXPECT_EQ(p[0], (Entry{0x48, 0x88, 0xC8, 0}));
    EXPECT_EQ(p[1], (Entry{1, 255, 1, 0}));
}

TEST(PopularityPalette, EmptyPicturesGiveAllBlack) {
    for (auto size : {std::pair<int, int>{0, 3}, std::pair<int, int>{3, 0}}) {
        Picture dib = BlankPicture(size.first, size.second, 24);
        EXPECT_EQ(Palette(dib), kAllBlack) << size.first << "x" << size.second;
    }
}

TEST(PopularityPalette, RefusedSourcesLeaveTheTableAlone) {
    const std::vector<Entry> untouched(256, Entry{0xEE, 0xEE, 0xEE, 0xEE});
    // None of these depths is 16, 24 or 32, so each should be refused.
    for (int bits : {1, 4, 8, 12, 48}) {
        Picture dib = BlankPicture(4, 2, bits);
        EXPECT_EQ(Palette(dib, 0), untouched) << bits << " bits";
    }
    Picture topDown = BlankPicture(4, 2, 24);
    // A negative biHeight marks a top-down picture, which the converter should refuse.
    topDown.block.header.biHeight = -2;
    EXPECT_EQ(Palette(topDown, 0), untouched) << "negative height";
}

}  // namespace
}  // namespace brisolent::color
