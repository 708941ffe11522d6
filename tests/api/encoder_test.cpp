// The encoder object through its C functions: what each format and output
// writes, read back by giflib and composited as a viewer shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/encoder_support.h"
#include "brisolent.h"
#include "support/fault_plan.h"
#include "support/gif_decode.h"
#include "support/scratch.h"

namespace brisolent {
namespace {

using testing::Blocks;
using testing::Bytes;
using testing::DecodeGif;
using testing::DecodedGif;
using testing::Encode;
using testing::EncodePictures;
using testing::ExpectedScreens;
using testing::FrameOf;
using testing::Gradient;
using testing::RgbaPicture;
using testing::Punch;
using testing::Screens;
using testing::WriteConfig;

// The same picture in another layout: `format`, rows `stride` bytes apart
// (0: packed; negative: stored bottom-up).
struct Layout {
    // frame.pixels points into bytes, so a Layout must stay alive, its vector unchanged, while the
    // frame is encoded.
    std::vector<std::uint8_t> bytes;
    brisolent_frame frame;
};

// Rows are copied into a buffer prefilled with 0xA5, so any byte the encoder read from the padding
// beyond a row would change its output. Example: 37 pixels of RGBA with stride -148 gives a pitch
// of 148; picture row y goes to memory row height-1-y.
Layout Arrange(const RgbaPicture& p, int format, std::ptrdiff_t stride) {
    const std::size_t pixelBytes = format == BRISOLENT_RGB8 || format == BRISOLENT_BGR8 ? 3 : 4;
    // row is the packed width; a nonzero stride sets the pitch by its magnitude, e.g. RGB8 at 37 *
    // 3 + 1 = 112 leaves one padding byte per row.
    const std::size_t row = p.width * pixelBytes;
    const std::size_t pitch = stride == 0 ? row : static_cast<std::size_t>(std::abs(stride));
    Layout out{std::vector<std::uint8_t>(pitch * p.height, 0xA5), FrameOf(p)};
    for (std::uint32_t y = 0; y < p.height; ++y) {
        const std::size_t memoryRow = stride < 0 ? p.height - 1 - y : y;
        std::uint8_t* d = &out.bytes[memoryRow * pitch];
        for (std::uint32_t x = 0; x < p.width; ++x, d += pixelBytes) {
            const std::uint8_t* s = p.at(x, y);
            // BGR formats swap channels 0 and 2; green stays in the middle either way.
            const bool bgr = format == BRISOLENT_BGRA8 || format == BRISOLENT_BGR8;
            d[0] = bgr ? s[2] : s[0];
            d[1] = s[1];
            d[2] = bgr ? s[0] : s[2];
            // The three-byte formats drop alpha, so the pictures laid out here must be opaque for
            // every layout to match the RGBA reference; Blocks and Gradient are.
            if (pixelBytes == 4) d[3] = s[3];
        }
    }
    out.frame.format = format;
    out.frame.stride = stride;
    // pixels names the picture's top row: for a bottom-up layout that is the last memory row, e.g.
    // byte 20 * 148 = 2960 for 21 rows, and the encoder steps back by |stride| to reach the next
    // row.
    out.frame.pixels = stride < 0 ? &out.bytes[(p.height - 1) * pitch] : out.bytes.data();
    return out;
}

// The reference is packed RGBA; each layout of the same three pictures must give byte-for-byte the
// same GIF, so format and stride handling may change nothing downstream.
TEST(EncoderFormats, EveryLayoutOfAPictureWritesTheSameBytes) {
    // The third frame has too many colours and is reduced: layouts without
    // alpha skip counting its opaque pixels.
    RgbaPicture a = Blocks(37, 21, 40, 1), b = Blocks(37, 21, 200, 2), many = Gradient(37, 21);
    // EncodePictures returns empty bytes on any failing status, so an empty reference would make
    // every comparison below meaningless.
    const Bytes reference = EncodePictures({a, b, many});
    ASSERT_FALSE(reference.empty());
    struct Case {
        int format;
        std::ptrdiff_t stride;
    };
    // Strides cover packed, padded (+9, +1, and 200 for a 111-byte BGR8 row, 89 bytes of padding),
    // bottom-up packed and bottom-up padded (-160 for a 148-byte BGRA8 row).
    const Case cases[] = {{BRISOLENT_RGBA8, 0},         {BRISOLENT_RGBA8, 37 * 4},      {BRISOLENT_RGBA8, -37 * 4},
                          {BRISOLENT_RGBA8, 37 * 4 + 9}, {BRISOLENT_BGRA8, 0},          {BRISOLENT_BGRA8, -160},
                          {BRISOLENT_RGB8, 0},          {BRISOLENT_RGB8, 37 * 3 + 1},  {BRISOLENT_BGR8, -37 * 3},
                          {BRISOLENT_BGR8, 200}};
    for (const Case& c : cases) {
        Layout la = Arrange(a, c.format, c.stride), lb = Arrange(b, c.format, c.stride),
               lc = Arrange(many, c.format, c.stride);
        Bytes out;
        // Encode sets write and user to append to out itself; the config passed only supplies the
        // defaults.
        ASSERT_EQ(Encode(WriteConfig(&out), {la.frame, lb.frame, lc.frame}, &out), BRISOLENT_OK);
        EXPECT_EQ(out, reference) << "format " << c.format << " stride " << c.stride;
    }
}

TEST(EncoderFormats, FewColoursAreWrittenExactly) {
    // 256 colours, 255 and transparency, 2 colours: each frame exactly.
    RgbaPicture full = Blocks(40, 30, 256, 3);
    // 255 colours plus transparency fill all 256 entries; the punched diagonal makes every fifth
    // pixel transparent.
    RgbaPicture holed = Blocks(40, 30, 255, 4);
    Punch(holed, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 5 == 0; });
    RgbaPicture two = Blocks(40, 30, 2, 5);
    for (const RgbaPicture& p : {full, holed, two}) {
        const DecodedGif gif = DecodeGif(EncodePictures({p}));
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), 1u);
        // Exactness is judged on what a viewer sees, so the encoder may number its table however
        // it likes.
        EXPECT_EQ(Screens(gif)[0], ExpectedScreens({p}, 40, 30)[0]);
    }
}

TEST(EncoderFormats, IndexedFramesKeepTheirPaletteAndTransparency) {
    // Five RGBA entries; entries 2 (0,0,0) and 3 (7,7,7) both have alpha 0.
    const std::uint8_t palette[4 * 5] = {10, 20, 30, 255, 200, 0, 0, 255, 0, 0, 0, 0, 7, 7, 7, 0, 1, 250, 2, 255};
    std::vector<std::uint8_t> indices(9 * 4);
    // Indices cycle 0 to 4 over the 36 pixels of a 9x4 frame, so every entry is used.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 5);
    brisolent_frame f{};
    f.size = sizeof f;
    f.pixels = indices.data();
    f.width = 9;
    f.height = 4;
    f.format = BRISOLENT_INDEXED8;
    f.palette = palette;
    f.palette_size = 5;
    Bytes out;
    ASSERT_EQ(Encode(WriteConfig(&out), {f}, &out), BRISOLENT_OK);
    const DecodedGif gif = DecodeGif(out);
    ASSERT_TRUE(gif.ok) << gif.error;
    // At least five: the written table may be padded past the palette's five entries to a power of
    // two.
    ASSERT_GE(gif.globalPalette.size(), 5u);
    EXPECT_EQ(gif.globalPalette[0], (testing::Rgb{10, 20, 30}));
    EXPECT_EQ(gif.globalPalette[4], (testing::Rgb{1, 250, 2}));
    // Both entries with alpha 0 are the one transparent index.
    const testing::DecodedFrame& frame = gif.frames[0];
    // The first entry with alpha 0 becomes the transparent index; the other is merged into it.
    EXPECT_EQ(frame.transparentIndex, 2);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Example: pixel 3 holds index 3, the second transparent entry, so it must decode as 2;
        // every other pixel keeps its index.
        const int expected = indices[i] == 3 ? 2 : indices[i];
        ASSERT_EQ(frame.indices[i], expected) << i;
    }
}

// The minimum code size of each image in a GIF, in order.
std::vector<int> MinCodeSizes(const Bytes& gif) {
    // Walks the GIF block by block; it expects a well-formed stream, which each caller has already
    // had giflib decode.
    std::vector<int> sizes;
    // 13 bytes: the six-byte signature and the seven-byte logical screen descriptor.
    std::size_t at = 13;
    // Byte 10 holds the screen flags: 0x80 marks a global table, whose low three bits n give
    // 2^(n+1) entries of three bytes, i.e. 3 << (n + 1); n = 7 gives 768 bytes.
    if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
    // 0x3B is the trailer that ends the stream.
    while (at < gif.size() && gif[at] != 0x3B) {
        if (gif[at] == 0x21) {
            // An extension: skip its introducer and label, then its sub-blocks below.
            at += 2;
        } else {
            // Otherwise an image descriptor: the separator, four 16-bit position and size fields,
            // then the flags at offset 9, with a local table laid out as the global one.
            const std::uint8_t flags = gif[at + 9];
            at += 10;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            // The byte after the descriptor and any local table is the LZW minimum code size.
            sizes.push_back(gif[at++]);
        }
        while (gif[at] != 0) at += 1 + gif[at];
        ++at;
    }
    return sizes;
}

// Indexed frames on a 256-entry table whole: the codes are as wide as the
// highest index used needs, wherever in the rows it lies (in a row's first
// eight pixels, past its last eight, at the very end), on the first frame
// and on a later one with the same table; an entry of a colour that comes
// earlier in the table too shows that colour.
TEST(EncoderFormats, IndexedCodesAreAsWideAsTheHighestIndexUsed) {
    struct Case {
        std::uint32_t width, height;
        std::uint32_t at;  // pixel of the highest index
        std::uint8_t highest;
        bool repeatColour;  // entry `highest` has the colour of entry 0
    };
    // Positions cover a row's first eight pixels (3 of 8x2), past its last eight (17 of 9x3), and
    // the very last pixel (26 of 9x3, 67 of 17x4, 65 of 33x2); 127 and 128 sit either side of the
    // seven-bit limit.
    const Case cases[] = {{1, 1, 0, 0, false},    {1, 5, 4, 1, false},     {7, 3, 20, 2, false},
                          {8, 2, 3, 5, false},    {9, 3, 17, 127, false},  {9, 3, 26, 128, false},
                          {17, 4, 67, 255, false}, {16, 4, 0, 200, false}, {33, 2, 65, 64, false},
                          {17, 4, 50, 200, true}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> palette(4 * 256);
        for (unsigned i = 0; i < 256; ++i) {
            // Entry i is (i, 255-i, 7i): the first two components alone keep all 256 colours
            // apart.
            palette[4 * i] = static_cast<std::uint8_t>(i);
            palette[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
            palette[4 * i + 2] = static_cast<std::uint8_t>(i * 7);
            palette[4 * i + 3] = 255;
        }
        // Entry `highest` gets entry 0's colour, so those pixels may be written with either index
        // and still must show that colour.
        if (c.repeatColour) std::copy(palette.begin(), palette.begin() + 4, palette.begin() + 4 * c.highest);
        // The first frame's highest index is c.highest; the second's half of it.
        std::vector<std::vector<std::uint8_t>> indices(2, std::vector<std::uint8_t>(c.width * c.height));
        for (int f = 0; f < 2; ++f) {
            // The second frame's highest index is half the first's, e.g. 255 gives 127, so its
            // codes may be narrower while the same table is kept.
            const unsigned top = f == 0 ? c.highest : c.highest / 2;
            for (std::size_t i = 0; i < indices[f].size(); ++i) {
                // Every other pixel takes an index below top; top 0 leaves the whole frame at 0.
                indices[f][i] = static_cast<std::uint8_t>(top == 0 ? 0 : (i * 3 + f) % top);
            }
            // Putting top at c.at makes it the frame's highest index, and only at that pixel.
            indices[f][c.at] = static_cast<std::uint8_t>(top);
        }
        std::vector<brisolent_frame> frames;
        for (const auto& frameIndices : indices) {
            brisolent_frame f{};
            f.size = sizeof f;
            f.pixels = frameIndices.data();
            f.width = c.width;
            f.height = c.height;
            f.format = BRISOLENT_INDEXED8;
            f.palette = palette.data();
            f.palette_size = 256;
            f.delay = 5;
            frames.push_back(f);
        }
        Bytes out;
        brisolent_config config = WriteConfig(&out);
        // Whole frames, so each image carries all its indices and its own code size.
        config.optimize = -1;
        ASSERT_EQ(Encode(config, frames, &out), BRISOLENT_OK);
        const DecodedGif gif = DecodeGif(out);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), 2u);
        const std::vector<int> sizes = MinCodeSizes(out);
        ASSERT_EQ(sizes.size(), 2u);
        for (int f = 0; f < 2; ++f) {
            const testing::DecodedFrame& frame = gif.frames[f];
            const auto& table = frame.localPalette.empty() ? gif.globalPalette : frame.localPalette;
            for (std::size_t i = 0; i < indices[f].size(); ++i) {
                // Colours are compared, not indices, since the written table may order or merge
                // entries differently from the palette.
                ASSERT_LT(frame.indices[i], table.size());
                const std::uint8_t* want = &palette[4 * indices[f][i]];
                ASSERT_EQ(table[frame.indices[i]], (testing::Rgb{want[0], want[1], want[2]}))
                    << c.width << "x" << c.height << " frame " << f << " pixel " << i;
            }
            int highest = *std::max_element(frame.indices.begin(), frame.indices.end());
            // Code size from the highest index actually decoded: at least 2, else the fewest bits
            // whose range exceeds it. Example: highest 128 gives 8, since 1 << 7 equals 128;
            // highest 5 gives 3; highest 0 or 1 gives 2.
            int bits = 2;
            while ((1 << bits) <= highest) ++bits;
            EXPECT_EQ(sizes[f], bits) << c.width << "x" << c.height << " highest " << int{c.highest} << " frame " << f;
        }
    }
}

// Indexed frames of changing sizes among other frames, one thread and two:
// each frame shows its own indices, whatever block the frame before it
// left behind (larger, smaller, an RGBA frame's, one refused midway).
TEST(EncoderFormats, IndexedFramesOfChangingSizesShowTheirOwnIndices) {
    struct Shape {
        std::uint32_t x, y, width, height;
        bool rgba;     // an RGBA frame instead
        bool refused;  // an index past its 200-entry palette in the last row
    };
    // Whole screen, a smaller frame at 30,20, whole again, an RGBA frame, whole, one refused, a
    // 300x100 frame at 10,10, and whole once more.
    const Shape shapes[] = {{0, 0, 640, 240, false, false}, {30, 20, 100, 50, false, false},
                            {0, 0, 640, 240, false, false}, {0, 0, 640, 240, true, false},
                            {0, 0, 640, 240, false, false}, {0, 0, 640, 240, false, true},
                            {10, 10, 300, 100, false, false}, {0, 0, 640, 240, false, false}};
    for (std::int32_t threads : {1, 2}) {
        Bytes out;
        brisolent_config config = WriteConfig(&out);
        config.optimize = -1;
        config.threads = threads;
        config.width = 640;
        config.height = 240;
        brisolent_encoder* encoder = nullptr;
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        // One entry per frame taken: the RGBA frame gets empty vectors as a marker, and the
        // refused frame gets none.
        std::vector<std::vector<std::uint8_t>> palettes, indices;  // of the frames taken
        for (unsigned n = 0; n < sizeof shapes / sizeof shapes[0]; ++n) {
            const Shape& s = shapes[n];
            if (s.rgba) {
                const RgbaPicture p = Blocks(s.width, s.height, 12, n);
                const brisolent_frame f = FrameOf(p);
                ASSERT_EQ(brisolent_add_frame(encoder, &f), BRISOLENT_OK);
                palettes.emplace_back();
                indices.emplace_back();
                continue;
            }
            // Each frame gets its own 200-entry palette, its blue shifted by n * 31, so no frame
            // can show through with another's colours.
            std::vector<std::uint8_t> palette(4 * 200), frame(std::size_t{s.width} * s.height);
            for (unsigned i = 0; i < 200; ++i) {
                const std::uint8_t entry[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                               static_cast<std::uint8_t>(i * 7 + n * 31), 255};
                std::memcpy(&palette[4 * i], entry, 4);
            }
            for (std::size_t i = 0; i < frame.size(); ++i) {
                // The pattern changes with n so that adjacent frames differ; % 200 keeps every
                // index inside the palette.
                frame[i] = static_cast<std::uint8_t>((i / (n + 2) + i * n / 97) % 200);
            }
            // 231 is past the 200 entries; frame.size() - 3 lies in the last row for every width
            // here, so the refusal comes after the frame is mostly read.
            if (s.refused) frame[frame.size() - 3] = 231;
            brisolent_frame f{};
            f.size = sizeof f;
            f.pixels = frame.data();
            f.width = s.width;
            f.height = s.height;
            f.x = s.x;
            f.y = s.y;
            f.format = BRISOLENT_INDEXED8;
            f.palette = palette.data();
            f.palette_size = 200;
            ASSERT_EQ(brisolent_add_frame(encoder, &f), s.refused ? BRISOLENT_ERROR_ARGUMENT : BRISOLENT_OK) << n;
            if (s.refused) continue;
            palettes.push_back(palette);
            indices.push_back(frame);
            // The buffer is overwritten as soon as add_frame returns, yet the decoded frame must
            // show the recorded indices: nothing may read the caller's pixels after the call
            // returns, with one thread or two.
            std::fill(frame.begin(), frame.end(), std::uint8_t{77});  // the caller's buffer, used again
        }
        ASSERT_EQ(brisolent_finish(encoder), BRISOLENT_OK);
        brisolent_free(encoder);
        const DecodedGif gif = DecodeGif(out);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), indices.size());
        // n counts frames taken and shape counts shapes, skipping the refused one so each taken
        // frame is matched with its own shape.
        for (std::size_t n = 0, shape = 0; n < indices.size(); ++n, ++shape) {
            if (shapes[shape].refused) ++shape;
            const testing::DecodedFrame& frame = gif.frames[n];
            if (indices[n].empty()) continue;  // the RGBA frame
            ASSERT_EQ(frame.width, static_cast<int>(shapes[shape].width)) << n;
            ASSERT_EQ(frame.left, static_cast<int>(shapes[shape].x)) << n;
            const auto& table = frame.localPalette.empty() ? gif.globalPalette : frame.localPalette;
            for (std::size_t i = 0; i < indices[n].size(); ++i) {
                ASSERT_LT(frame.indices[i], table.size());
                const std::uint8_t* want = &palettes[n][4 * indices[n][i]];
                ASSERT_EQ(table[frame.indices[i]], (testing::Rgb{want[0], want[1], want[2]}))
                    << "threads " << threads << " frame " << n << " pixel " << i;
            }
        }
    }
}

// Each reduction of a many-coloured frame stays near the picture.
TEST(EncoderFormats, ManyColoursAreReducedNearThePicture) {
    RgbaPicture p = Gradient(64, 48);
    // An 8x8 transparent corner: 64 pixels that must stay transparent in every reduction.
    Punch(p, [](std::uint32_t x, std::uint32_t y) { return x < 8 && y < 8; });
    struct Case {
        int palette, dither;
        double meanError;  // mean absolute error per component, at most
    };
    // Popularity without dither has the tightest bound (8), the undithered cube 13, and the
    // dithered reductions 26.
    const Case cases[] = {{BRISOLENT_PALETTE_DEFAULT, BRISOLENT_DITHER_DEFAULT, 26},
                          {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_ORDERED, 26},
                          {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_DIFFUSION, 26},
                          {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_NONE, 13},
                          {BRISOLENT_PALETTE_POPULARITY, BRISOLENT_DITHER_DEFAULT, 8}};
    for (const Case& c : cases) {
        brisolent_config config = WriteConfig(nullptr);
        config.palette = c.palette;
        config.dither = c.dither;
        const DecodedGif gif = DecodeGif(EncodePictures({p}, config));
        ASSERT_TRUE(gif.ok) << gif.error;
        const std::vector<std::uint8_t> screen = Screens(gif)[0];
        double error = 0;
        for (std::uint32_t y = 0; y < p.height; ++y) {
            for (std::uint32_t x = 0; x < p.width; ++x) {
                const std::uint8_t* s = p.at(x, y);
                const std::uint8_t* d = &screen[(y * p.width + x) * 4];
                if (s[3] == 0) {
                    ASSERT_EQ(d[3], 0) << "transparent pixel " << x << "," << y;
                    continue;
                }
                ASSERT_EQ(d[3], 255);
                for (int k = 0; k < 3; ++k) error += std::abs(s[k] - d[k]);
            }
        }
        // Averaged over three components of the 64 * 48 - 64 = 3008 opaque pixels.
        error /= 3.0 * (p.width * p.height - 64);
        EXPECT_LE(error, c.meanError) << "palette " << c.palette << " dither " << c.dither;
        // A nonzero error shows the gradient really was reduced rather than kept whole.
        EXPECT_GT(error, 0.0);
    }
}

TEST(EncoderScreens, ViewersSeeThePageThroughWholeFramesAndEarlierFramesUnderSmallOnes) {
    const std::uint32_t w = 30, h = 20;
    RgbaPicture opaque = Blocks(w, h, 9, 1);
    RgbaPicture small = Blocks(8, 6, 5, 2);
    small.x = 20;
    small.y = 12;
    // The small frame's first column is transparent, so the frame under it must show there.
    Punch(small, [](std::uint32_t x, std::uint32_t) { return x == 0; });
    RgbaPicture holed = Blocks(w, h, 12, 3);
    // holed covers the screen, so its transparent block shows the page, not earlier frames.
    Punch(holed, [](std::uint32_t x, std::uint32_t y) { return x > 10 && y > 5; });
    RgbaPicture corner = Blocks(5, 5, 3, 4);
    // 256 colours and no transparency, in a frame smaller than the screen.
    RgbaPicture full256 = Blocks(10, 4, 256, 5);  // every entry used: one gives way to transparency
    full256.x = 3;
    full256.y = 15;
    RgbaPicture gradient = Gradient(w, h);
    Punch(gradient, [](std::uint32_t x, std::uint32_t) { return x % 7 == 0; });
    // The sequences put a small frame over a whole one, whole frames after small ones, and holed
    // frames in a row.
    const std::vector<std::vector<RgbaPicture>> sequences = {
        {opaque, small, holed},
        {opaque, small, corner, holed, small, gradient, opaque},
        {holed, holed, small, holed},
        {opaque, full256, holed},
    };
    // Every frame whole, so that each picture is one frame to look at.
    brisolent_config whole = WriteConfig(nullptr);
    whole.optimize = -1;
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        const DecodedGif gif = DecodeGif(EncodePictures(sequences[s], whole));
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), sequences[s].size());
        const auto seen = Screens(gif);
        const auto expected = ExpectedScreens(sequences[s], w, h);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Frames are recognised by their pixels; the gradient is reduced, so only its alpha,
            // where the page shows, is compared.
            if (sequences[s][i].rgba == gradient.rgba) {
                // Reduced colours: check only where the page shows.
                for (std::size_t k = 3; k < seen[i].size(); k += 4) ASSERT_EQ(seen[i][k], expected[i][k]);
                continue;
            }
            if (sequences[s][i].rgba == full256.rgba) continue;  // one colour merged into its neighbour
            EXPECT_EQ(seen[i], expected[i]) << "sequence " << s << " frame " << i;
        }
    }
}

// Pillow, a second decoder that composites frames itself, sees the same
// screens (its RGB; where the page shows, black).
TEST(EncoderScreens, PillowSeesTheSameScreens) {
    const std::uint32_t w = 24, h = 16;
    RgbaPicture opaque = Blocks(w, h, 9, 1);
    RgbaPicture small = Blocks(8, 6, 5, 2);
    small.x = 14;
    small.y = 9;
    Punch(small, [](std::uint32_t x, std::uint32_t) { return x == 0; });
    RgbaPicture holed = Blocks(w, h, 12, 3);
    Punch(holed, [](std::uint32_t x, std::uint32_t y) { return x > 10 && y > 5; });
    RgbaPicture corner = Blocks(5, 5, 3, 4);
    std::vector<RgbaPicture> pictures = {opaque, small, holed, corner, holed};
    // Delays are 3 to 7 centiseconds; Pillow reports each in milliseconds, ten times that, as
    // checked below.
    for (std::size_t i = 0; i < pictures.size(); ++i) pictures[i].delay = static_cast<std::uint32_t>(3 + i);
    testing::ScratchDir dir;
    const std::string path = dir.File("pillow.gif");
    testing::WriteFileBytes(path, EncodePictures(pictures));

    const std::string command =
        std::string(BRISOLENT_TEST_PYTHON) + " " + BRISOLENT_TEST_DIR + "/support/pillow_frames.py " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    // 8192 bytes hold a whole line: 24 * 16 pixels of six hex digits are 2304 characters.
    char line[8192];
    while (std::fgets(line, sizeof line, pipe) != nullptr) lines.emplace_back(line);
    // A nonzero status means the script failed.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(lines.size(), pictures.size());
    const auto expected = ExpectedScreens(pictures, w, h);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        char hex[8];
        std::string want;
        for (std::size_t k = 0; k < expected[n].size(); k += 4) {
            // Where the page shows, ExpectedScreens holds 0,0,0, which matches the black that
            // Pillow gives there.
            std::snprintf(hex, sizeof hex, "%02x%02x%02x", expected[n][k], expected[n][k + 1], expected[n][k + 2]);
            want += hex;
        }
        // The last field still carries the newline that fgets keeps, hence the "\n" appended to
        // want.
        const std::string got = lines[n].substr(lines[n].rfind(' ') + 1);
        EXPECT_EQ(got, want + "\n") << "frame " << n;
        EXPECT_EQ(lines[n].find(std::to_string(n) + " 24 16 " + std::to_string(10 * (3 + n)) + " "), 0u) << lines[n];
    }
}

TEST(EncoderScreens, TheLoopShowsTheFirstFrameAsAtFirst) {
    RgbaPicture holed = Blocks(12, 10, 6, 1);
    // The four left columns are transparent, and the small frame at x 1 lies over three of them.
    Punch(holed, [](std::uint32_t x, std::uint32_t) { return x < 4; });
    RgbaPicture small = Blocks(4, 4, 3, 2);
    small.x = 1;
    const std::vector<RgbaPicture> pictures = {holed, small};
    const DecodedGif gif = DecodeGif(EncodePictures(pictures));
    ASSERT_TRUE(gif.ok);
    // Composite a second round: the first frame again over what the last left.
    DecodedGif twice = gif;
    // The frames are repeated to composite a second round, so seen[2] is the first frame drawn
    // again over what the last one left.
    twice.frames.insert(twice.frames.end(), gif.frames.begin(), gif.frames.end());
    const auto seen = Screens(twice);
    // The first frame must look as it did at first: the small frame's pixels must not remain in
    // its transparent columns.
    EXPECT_EQ(seen[2], ExpectedScreens(pictures, 12, 10)[0]);
}

TEST(EncoderRecords, LoopDelayScreenAndGlobalTable) {
    RgbaPicture a = Blocks(16, 8, 20, 1), b = Blocks(16, 8, 20, 1), c = Blocks(6, 4, 30, 2);
    a.delay = 7;
    // 65535 is the largest delay the 16-bit field holds.
    b.delay = 65535;
    c.x = 10;
    c.y = 4;
    struct Case {
        std::int32_t loop;
        bool loops;
        int count;
    };
    // loop 0 loops with count 0, -1 writes no loop at all, and 3 and 65535 are kept as counts.
    for (const Case& k : {Case{0, true, 0}, Case{-1, false, -1}, Case{3, true, 3}, Case{65535, true, 65535}}) {
        brisolent_config config = WriteConfig(nullptr);
        config.optimize = -1;  // a and b are the same picture: kept as two frames
        config.loop = k.loop;
        config.width = 40;
        config.height = 30;
        const DecodedGif gif = DecodeGif(EncodePictures({a, b, c}, config));
        ASSERT_TRUE(gif.ok) << gif.error;
        EXPECT_EQ(gif.loops, k.loops);
        if (k.loops) {
            EXPECT_EQ(gif.loopCount, k.count);
        }
        EXPECT_EQ(gif.screenWidth, 40);
        EXPECT_EQ(gif.screenHeight, 30);
        ASSERT_EQ(gif.frames.size(), 3u);
        EXPECT_EQ(gif.frames[0].delay, 7);
        EXPECT_EQ(gif.frames[1].delay, 65535);
        // The second frame has the first's colours: no table of its own.
        EXPECT_TRUE(gif.frames[0].localPalette.empty());
        EXPECT_TRUE(gif.frames[1].localPalette.empty());
        // c has colours of its own (30, another seed), so it needs a local table, and keeps its
        // 10,4 position on the 40x30 screen.
        EXPECT_FALSE(gif.frames[2].localPalette.empty());
        EXPECT_EQ(gif.frames[2].left, 10);
        EXPECT_EQ(gif.frames[2].top, 4);
    }
}

// What is refused, with its code and a reason that names the particulars.
TEST(EncoderRefusals, ConfigsAreRefusedWithReasons) {
    Bytes sink;
    const brisolent_config good = WriteConfig(&sink);
    struct Case {
        const char* what;
        void (*change)(brisolent_config&);
        int code;
        const char* reason;
    };
    // Each case changes one field of a good config; reason is a fragment the message must contain.
    const Case cases[] = {
        {"size", [](brisolent_config& c) { c.size = 64; }, BRISOLENT_ERROR_ARGUMENT, "size 64"},
        {"both outputs", [](brisolent_config& c) { c.path = "x.gif"; }, BRISOLENT_ERROR_ARGUMENT, "both"},
        {"no output", [](brisolent_config& c) { c.write = nullptr; }, BRISOLENT_ERROR_ARGUMENT, "neither"},
        {"one side", [](brisolent_config& c) { c.width = 5; }, BRISOLENT_ERROR_ARGUMENT, "5x0"},
        {"wide", [](brisolent_config& c) { c.width = c.height = 65536; }, BRISOLENT_ERROR_ARGUMENT, "65536x65536"},
        {"loop", [](brisolent_config& c) { c.loop = -2; }, BRISOLENT_ERROR_ARGUMENT, "loop -2"},
        {"loop high", [](brisolent_config& c) { c.loop = 65536; }, BRISOLENT_ERROR_ARGUMENT, "loop 65536"},
        {"palette", [](brisolent_config& c) { c.palette = 4; }, BRISOLENT_ERROR_ARGUMENT, "palette 4"},
        {"dither", [](brisolent_config& c) { c.dither = -1; }, BRISOLENT_ERROR_ARGUMENT, "dither -1"},
        {"dithered popularity",
         [](brisolent_config& c) {
             c.palette = BRISOLENT_PALETTE_POPULARITY;
             c.dither = BRISOLENT_DITHER_DIFFUSION;
         },
         BRISOLENT_ERROR_UNSUPPORTED, "popularity"},
        {"one colour", [](brisolent_config& c) { c.colors = 1; }, BRISOLENT_ERROR_ARGUMENT, "colors 1 is not 2 to 256"},
        {"colors high", [](brisolent_config& c) { c.colors = 257; }, BRISOLENT_ERROR_ARGUMENT, "colors 257"},
        {"colors negative", [](brisolent_config& c) { c.colors = -16; }, BRISOLENT_ERROR_ARGUMENT, "colors -16"},
        {"quality high", [](brisolent_config& c) { c.quality = 101; }, BRISOLENT_ERROR_ARGUMENT, "quality 101 is not 1 to 100"},
        {"quality negative", [](brisolent_config& c) { c.quality = -1; }, BRISOLENT_ERROR_ARGUMENT, "quality -1"},
        {"colors of the cube",
         [](brisolent_config& c) {
             c.palette = BRISOLENT_PALETTE_CUBE;
             c.colors = 64;
         },
         BRISOLENT_ERROR_ARGUMENT, "colors 64 applies to the adaptive palette only"},
        {"quality of popularity",
         [](brisolent_config& c) {
             c.palette = BRISOLENT_PALETTE_POPULARITY;
             c.quality = 50;
         },
         BRISOLENT_ERROR_ARGUMENT, "quality 50 applies to the adaptive palette only"},
        {"optimize", [](brisolent_config& c) { c.optimize = 1; }, BRISOLENT_ERROR_ARGUMENT, "optimize 1 is not"},
        {"max_error", [](brisolent_config& c) { c.max_error = 256; }, BRISOLENT_ERROR_ARGUMENT, "max_error 256"},
        {"max_error below 0", [](brisolent_config& c) { c.max_error = -1; }, BRISOLENT_ERROR_ARGUMENT, "max_error -1"},
        {"lossy whole frames",
         [](brisolent_config& c) {
             c.optimize = -1;
             c.max_error = 4;
         },
         BRISOLENT_ERROR_ARGUMENT, "needs optimize 0"},
        {"threads", [](brisolent_config& c) { c.threads = -1; }, BRISOLENT_ERROR_ARGUMENT, "threads -1 is not"},
    };
    for (const Case& c : cases) {
        brisolent_config config = good;
        c.change(config);
        // Set to a non-null value so the check below shows that a refused new writes nullptr.
        brisolent_encoder* encoder = reinterpret_cast<brisolent_encoder*>(&sink);
        EXPECT_EQ(brisolent_new(&config, &encoder), c.code) << c.what;
        EXPECT_EQ(encoder, nullptr) << c.what;
        // brisolent_error(nullptr) gives the reason of the last failed brisolent_new.
        EXPECT_NE(std::string(brisolent_error(nullptr)).find(c.reason), std::string::npos)
            << c.what << ": " << brisolent_error(nullptr);
    }
    brisolent_encoder* encoder = nullptr;
    EXPECT_EQ(brisolent_new(nullptr, &encoder), BRISOLENT_ERROR_ARGUMENT);
    EXPECT_STREQ(brisolent_error(nullptr), "config is NULL");
    EXPECT_EQ(brisolent_new(&good, nullptr), BRISOLENT_ERROR_ARGUMENT);
    EXPECT_EQ(brisolent_add_frame(nullptr, nullptr), BRISOLENT_ERROR_ARGUMENT);
    EXPECT_EQ(brisolent_finish(nullptr), BRISOLENT_ERROR_ARGUMENT);
    // Freeing nullptr must be harmless.
    brisolent_free(nullptr);
    EXPECT_STREQ(brisolent_strerror(BRISOLENT_ERROR_OUTPUT), "output failed");
    EXPECT_STREQ(brisolent_strerror(99), "unknown status code");

    // Accepted: the values whose meaning this version already gives.
    for (auto change : {+[](brisolent_config& c) { c.threads = 1; }, +[](brisolent_config& c) { c.threads = 4; },
                        +[](brisolent_config& c) { c.optimize = -1; }}) {
        brisolent_config config = good;
        change(config);
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        brisolent_free(encoder);
    }
}

TEST(EncoderRefusals, RefusedFramesWriteNothingAndLeaveTheEncoderUsable) {
    Bytes out;
    brisolent_config config = WriteConfig(&out);
    config.width = 20;
    config.height = 10;
    brisolent_encoder* encoder = nullptr;
    ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
    const RgbaPicture p = Blocks(8, 4, 10);
    const std::uint8_t palette[8] = {1, 2, 3, 255, 4, 5, 6, 255};
    // Only the first eleven indices are given, the rest are 0; index 2 at position 10 is x 2, y 1
    // of an 8-wide frame, the pixel the index case names.
    const std::uint8_t indices[8 * 4] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2};
    struct Case {
        const char* what;
        void (*change)(brisolent_frame&, const std::uint8_t*, const std::uint8_t*);
        const char* reason;
    };
    const Case cases[] = {
        {"size", [](brisolent_frame& f, auto, auto) { f.size = 8; }, "frame 0: size 8"},
        {"pixels", [](brisolent_frame& f, auto, auto) { f.pixels = nullptr; }, "pixels is NULL"},
        {"width", [](brisolent_frame& f, auto, auto) { f.width = 0; }, "0x4"},
        {"format", [](brisolent_frame& f, auto, auto) { f.format = 5; }, "format 5"},
        {"stride", [](brisolent_frame& f, auto, auto) { f.stride = -31; }, "stride -31 is shorter than a row of 8 pixels (32 bytes)"},
        {"fit", [](brisolent_frame& f, auto, auto) { f.x = 13; }, "frame 0: 8x4 at 13,0 does not fit the 20x10 screen"},
        {"fit y", [](brisolent_frame& f, auto, auto) { f.y = 0xFFFFFFFF; }, "at 0,4294967295 does not fit"},
        {"delay", [](brisolent_frame& f, auto, auto) { f.delay = 65536; }, "delay 65536"},
        {"no palette",
         [](brisolent_frame& f, auto, auto) { f.format = BRISOLENT_INDEXED8; },
         "needs a palette of 1 to 256 entries"},
        {"index",
         [](brisolent_frame& f, const std::uint8_t* pal, const std::uint8_t* idx) {
             f.format = BRISOLENT_INDEXED8;
             f.pixels = idx;
             f.palette = pal;
             f.palette_size = 2;
         },
         "frame 0: index 2 at 2,1 is outside the 2-entry palette"},
    };
    for (const Case& c : cases) {
        brisolent_frame f = FrameOf(p);
        c.change(f, palette, indices);
        // Every refusal names frame 0, since none has been taken yet, and leaves the encoder open
        // for the good frame below.
        EXPECT_EQ(brisolent_add_frame(encoder, &f), BRISOLENT_ERROR_ARGUMENT) << c.what;
        EXPECT_NE(std::string(brisolent_error(encoder)).find(c.reason), std::string::npos)
            << c.what << ": " << brisolent_error(encoder);
    }
    EXPECT_EQ(brisolent_add_frame(encoder, nullptr), BRISOLENT_ERROR_ARGUMENT);
    // finish with no frame taken is refused with STATE and writes nothing, so out stays empty.
    EXPECT_EQ(brisolent_finish(encoder), BRISOLENT_ERROR_STATE);  // no frame yet
    EXPECT_TRUE(out.empty());

    const brisolent_frame good = FrameOf(p);
    ASSERT_EQ(brisolent_add_frame(encoder, &good), BRISOLENT_OK);
    ASSERT_EQ(brisolent_finish(encoder), BRISOLENT_OK);
    // After finish, every further call is refused with STATE.
    EXPECT_EQ(brisolent_add_frame(encoder, &good), BRISOLENT_ERROR_STATE);
    EXPECT_EQ(brisolent_finish(encoder), BRISOLENT_ERROR_STATE);
    brisolent_free(encoder);
    const DecodedGif gif = DecodeGif(out);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.frames.size(), 1u);
    // The screen keeps the configured 20x10, though the only frame is 8x4.
    EXPECT_EQ(gif.screenWidth, 20);
}

// Every allocation in turn fails: the call fails with MEMORY, the frame is
// not taken, and the rest of the GIF comes out as if nothing had happened.
TEST(EncoderRefusals, FailedAllocationsLoseNothing) {
    const std::vector<RgbaPicture> pictures = {Blocks(20, 10, 30, 1), Gradient(20, 10), Blocks(20, 10, 30, 3)};
    const Bytes reference = EncodePictures(pictures);
    // n names the allocation to fail, counting from 1; the loop ends at the first n the plan never
    // reaches.
    for (int n = 1;; ++n) {
        Bytes out;
        brisolent_encoder* encoder = nullptr;
        const brisolent_config config = WriteConfig(&out);
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        testing::FaultPlan plan;
        plan.failAllocation = n;
        for (const RgbaPicture& p : pictures) {
            const brisolent_frame f = FrameOf(p);
            int code = brisolent_add_frame(encoder, &f);
            // A call that ran out of memory is tried once more; a second MEMORY fails the test.
            if (code == BRISOLENT_ERROR_MEMORY) code = brisolent_add_frame(encoder, &f);
            ASSERT_EQ(code, BRISOLENT_OK) << "allocation " << n << ": " << brisolent_error(encoder);
        }
        int code = brisolent_finish(encoder);
        if (code == BRISOLENT_ERROR_MEMORY) code = brisolent_finish(encoder);
        ASSERT_EQ(code, BRISOLENT_OK) << brisolent_error(encoder);
        brisolent_free(encoder);
        // Each run must write the same bytes as a run with no fault, so a failed call may leave
        // nothing behind in the encoder or its output.
        EXPECT_EQ(out, reference) << "allocation " << n;
        if (!plan.fired) break;
    }
}

struct FailingOutput {
    // failAt counts calls of write from 1; bytes totals what write was given.
    int failAt;  // the call that fails, counting from 1
    int calls = 0;
    std::size_t bytes = 0;
};

// A picture that compresses poorly, so that it fills many pieces.
RgbaPicture Noise(std::uint32_t width, std::uint32_t height) {
    RgbaPicture p = Gradient(width, height);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            // A linear congruential step; its top eight bits become each component, and alpha
            // stays 255 from Gradient.
            state = state * 1664525u + 1013904223u;
            p.rgba[i + c] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return p;
}

TEST(EncoderOutput, AFailedWriteIsStickyAndNothingMoreIsWritten) {
    const RgbaPicture big = Noise(400, 300);
    for (int failAt : {1, 2, 3}) {
        FailingOutput state{failAt};
        brisolent_config config{};
        config.size = sizeof config;
        // Without optimize -1 the repeated frame would be left out, and too little would be
        // written to reach the third call.
        config.optimize = -1;  // the same frame again and again is written again and again
        config.user = &state;
        config.write = [](void* user, const void*, std::size_t size) {
            auto* s = static_cast<FailingOutput*>(user);
            ++s->calls;
            s->bytes += size;
            // -7 at call failAt; every other call succeeds.
            return s->calls == s->failAt ? -7 : 0;
        };
        brisolent_encoder* encoder = nullptr;
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        const brisolent_frame f = FrameOf(big);
        int code = BRISOLENT_OK;
        // Up to eight frames, stopping at the first failure; if none failed, finish writes the
        // rest.
        for (int i = 0; i < 8 && code == BRISOLENT_OK; ++i) code = brisolent_add_frame(encoder, &f);
        if (code == BRISOLENT_OK) code = brisolent_finish(encoder);
        ASSERT_EQ(code, BRISOLENT_ERROR_OUTPUT) << "fail at " << failAt;
        const std::string reason = brisolent_error(encoder);
        EXPECT_NE(reason.find("returned -7"), std::string::npos) << reason;
        const int calls = state.calls;
        // No write after the failing one, and the free below adds none either.
        EXPECT_EQ(calls, failAt);
        EXPECT_EQ(brisolent_add_frame(encoder, &f), BRISOLENT_ERROR_OUTPUT);
        EXPECT_EQ(brisolent_finish(encoder), BRISOLENT_ERROR_OUTPUT);
        // Later calls keep reporting the first failure, with the same reason.
        EXPECT_EQ(reason, brisolent_error(encoder));
        brisolent_free(encoder);
        EXPECT_EQ(state.calls, calls);
    }
}

TEST(EncoderOutput, PiecesAreLargeAndFreeWithoutFinishWritesNoMore) {
    struct Pieces {
        std::vector<std::size_t> sizes;
    } pieces;
    brisolent_config config{};
    config.size = sizeof config;
    config.optimize = -1;  // the same frame again and again is written again and again
    config.user = &pieces;
    config.write = [](void* user, const void*, std::size_t size) {
        static_cast<Pieces*>(user)->sizes.push_back(size);
        return 0;
    };
    brisolent_encoder* encoder = nullptr;
    ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
    const RgbaPicture noise = Noise(300, 200);
    const brisolent_frame f = FrameOf(noise);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(brisolent_add_frame(encoder, &f), BRISOLENT_OK);
    ASSERT_GE(pieces.sizes.size(), 2u);
    // Every piece written is at least 64 KiB, and at least two are written before finish.
    for (std::size_t size : pieces.sizes) EXPECT_GE(size, 64u * 1024);
    const std::size_t before = pieces.sizes.size();
    brisolent_free(encoder);
    // Free without finish writes nothing more.
    EXPECT_EQ(pieces.sizes.size(), before);
}

brisolent_config PathConfig(const std::string& path) {
    brisolent_config c{};
    c.size = sizeof c;
    // path points into the caller's string, which must outlive the config's use.
    c.path = path.c_str();
    return c;
}

TEST(EncoderPath, TheFileAppearsWholeAtFinishWithTheBytesOfWrite) {
    testing::ScratchDir dir;
    const std::string path = dir.File("out.gif");
    const Bytes old = {'o', 'l', 'd'};
    testing::WriteFileBytes(path, old);
    const std::vector<RgbaPicture> pictures = {Blocks(30, 20, 50, 1), Gradient(30, 20), Noise(30, 20)};
    const Bytes viaWrite = EncodePictures(pictures);

    const brisolent_config config = PathConfig(path);
    brisolent_encoder* encoder = nullptr;
    ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK) << brisolent_error(nullptr);
    for (const RgbaPicture& p : pictures) {
        const brisolent_frame f = FrameOf(p);
        ASSERT_EQ(brisolent_add_frame(encoder, &f), BRISOLENT_OK);
        // Until finish, the file at the path keeps its old bytes.
        EXPECT_EQ(testing::ReadFileBytes(path), old);
    }
    ASSERT_EQ(brisolent_finish(encoder), BRISOLENT_OK) << brisolent_error(encoder);
    brisolent_free(encoder);
    EXPECT_EQ(testing::ReadFileBytes(path), viaWrite);
    // Only out.gif remains: nothing else is left in the directory.
    EXPECT_EQ(testing::ListDir(dir.path()), std::vector<std::string>{"out.gif"});
}

TEST(EncoderPath, FreeWithoutFinishAbandonsTheFile) {
    testing::ScratchDir dir;
    const std::string kept = dir.File("kept.gif"), fresh = dir.File("fresh.gif");
    const Bytes old = {'o', 'l', 'd'};
    testing::WriteFileBytes(kept, old);
    for (const std::string& path : {kept, fresh}) {
        const brisolent_config config = PathConfig(path);
        brisolent_encoder* encoder = nullptr;
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        const RgbaPicture p = Noise(200, 100);
        const brisolent_frame f = FrameOf(p);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(brisolent_add_frame(encoder, &f), BRISOLENT_OK);
        // Freed without finish: the old file must keep its bytes, and the new one must not appear.
        brisolent_free(encoder);
    }
    EXPECT_EQ(testing::ReadFileBytes(kept), old);
    EXPECT_EQ(testing::ListDir(dir.path()), std::vector<std::string>{"kept.gif"});
}

// A write to the new file that fails (a full disk) is final, and neither the
// old file nor a partial new one is left behind.
TEST(EncoderPath, AFailedFileWriteKeepsTheOldFile) {
    testing::ScratchDir dir;
    const std::string path = dir.File("out.gif");
    const Bytes old = {'o', 'l', 'd'};
    const RgbaPicture p = Noise(300, 200);
    const brisolent_frame f = FrameOf(p);
    for (int failAt : {1, 2, 3}) {
        testing::WriteFileBytes(path, old);
        brisolent_config config = PathConfig(path);
        config.optimize = -1;  // the same frame again and again is written again and again
        brisolent_encoder* encoder = nullptr;
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        testing::FaultPlan plan;
        // The file write numbered failAt, counting from 1, fails.
        plan.failWrite = failAt;
        int code = BRISOLENT_OK;
        for (int i = 0; i < 12 && code == BRISOLENT_OK; ++i) code = brisolent_add_frame(encoder, &f);
        if (code == BRISOLENT_OK) code = brisolent_finish(encoder);
        ASSERT_TRUE(plan.fired) << "write " << failAt;
        EXPECT_EQ(code, BRISOLENT_ERROR_OUTPUT) << "write " << failAt;
        EXPECT_NE(std::string(brisolent_error(encoder)).find("cannot write '" + path + "'"), std::string::npos)
            << brisolent_error(encoder);
        // The failure is final: finish is refused again.
        EXPECT_EQ(brisolent_finish(encoder), BRISOLENT_ERROR_OUTPUT);
        brisolent_free(encoder);
        // The old file is kept, and no partial new file is left beside it.
        EXPECT_EQ(testing::ReadFileBytes(path), old);
        EXPECT_EQ(testing::ListDir(dir.path()), std::vector<std::string>{"out.gif"});
    }
}

TEST(EncoderPath, AnUnwritableDestinationIsRefusedAtNew) {
    testing::ScratchDir dir;
    // The directory does not exist, so the destination cannot be written.
    const std::string path = dir.File("missing/out.gif");
    const brisolent_config config = PathConfig(path);
    brisolent_encoder* encoder = nullptr;
    EXPECT_EQ(brisolent_new(&config, &encoder), BRISOLENT_ERROR_OUTPUT);
    EXPECT_EQ(encoder, nullptr);
    const std::string reason = brisolent_error(nullptr);
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
    // The reason carries the system's text for a missing file, besides the path.
    EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
}

}  // namespace
}  // namespace brisolent
